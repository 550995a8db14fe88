// A request or response log of the user API object: a file opened for appending at the
// application's request, written one line at a time.
//
// The application may open another log at any moment and on any thread, also from a
// callback while the reactor thread is writing a line for the same package (an
// application moving its log to the new trading day in the login callback). Each line is
// therefore written whole under the log's lock to the file open at that moment, and a
// file is closed only under that lock: no line goes through a closed file, and none is
// split between two files.
#ifndef QORV_USER_LOG_H
#define QORV_USER_LOG_H

#include <atomic>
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
	// is created with mode 0600). 0, or -1 with one line when the path cannot be opened:
	// the log then stays closed.
	int Open(const char *path);
	// Whether a file is open now (a hint: it may change before the line is written).
	bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }

	// Holds the log for one line: the file open when the line began (or null), which
	// stays open until the line ends. The line is flushed when it ends.
	class CLine
	{
	public:
		explicit CLine(CUserLog *log);
		~CLine();
		CLine(const CLine &) = delete;
		CLine &operator=(const CLine &) = delete;
		FILE *File() const { return m_pFile; }

	private:
		std::lock_guard<std::mutex> m_Guard;
		FILE *m_pFile;
	};

private:
	std::mutex m_Mutex;
	FILE *m_pFile;
	std::atomic<bool> m_bOpen;
};

#endif
