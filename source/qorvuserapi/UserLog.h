// A request or response log of the user API object: a file opened for appending at the
// application's request, written one line at a time.
//
// The application may open another log at any moment and on any thread, also from a
// callback while the reactor thread is writing a line for the same package (an
// application moving its log to the new trading day in the login callback). Each line is
// therefore written whole under the log's lock to the file open at that moment, and a
// file is closed only under that lock: no line goes through a closed file, and none is
// split between two files.
//
// A line is formatted in a stream in memory of the log's own and reaches the file with
// one write call (more only after a short write): no part of it ever waits in a stream
// of the file, so a process forked meanwhile, whose exit flushes the streams it
// inherited, never writes it again. The memory grows to the longest line and is kept.
#ifndef QORV_USER_LOG_H
#define QORV_USER_LOG_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>

class CUserLog
{
public:
	CUserLog();
	~CUserLog();
	CUserLog(const CUserLog &) = delete;
	CUserLog &operator=(const CUserLog &) = delete;

	// Closes the log that is open, then opens the path for appending (a file of its own
	// is created with mode 0600, and is not inherited by programs the process executes).
	// 0, or -1 with one line when the path cannot be opened: the log then stays closed.
	int Open(const char *path);
	// Whether a file is open now (a hint: it may change before the line is written).
	bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }

	// Holds the log for one line: the file open when the line began (or none), which
	// stays open until the line ends. File() is the log's stream in memory, emptied for
	// the line (null when no file is open, or when no memory was to be had); the line is
	// written to the file when it ends.
	class CLine
	{
	public:
		explicit CLine(CUserLog *log);
		~CLine();
		CLine(const CLine &) = delete;
		CLine &operator=(const CLine &) = delete;
		FILE *File() const { return m_pText; }

	private:
		std::lock_guard<std::mutex> m_Guard;
		CUserLog *m_pLog;
		FILE *m_pText;
	};

private:
	std::mutex m_Mutex;
	// The open file's descriptor, -1 when none is open.
	int m_nFd;
	// The stream in memory lines are formatted into (made for the first line), and where
	// it keeps its text: the buffer and, after a flush, the length of the line.
	FILE *m_pText;
	char *m_pBuffer;
	size_t m_nLength;
	std::atomic<bool> m_bOpen;
};

#endif
