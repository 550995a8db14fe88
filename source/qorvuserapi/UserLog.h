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
// A line is formatted through a stream of the log's own that reaches no file: its buffer
// is the log's, and what it empties goes into the log's text in memory, which grows to
// the longest line and is kept. The text reaches the file with one write call (more
// only after a short write), so a process forked meanwhile, whose exit flushes the
// streams it inherited, only ever empties that stream into its own copy of the memory.
#ifndef QORV_USER_LOG_H
#define QORV_USER_LOG_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <sys/types.h>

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
	// stays open until the line ends. File() is the log's stream, emptied for the line
	// (null when no file is open, or when no memory was to be had); the line is written
	// to the file when it ends. A line the memory could not hold whole is dropped.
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

	// The size of the stream's buffer: a line up to this long is copied once, from the
	// buffer into the text; a longer one passes through the buffer in parts.
	static const size_t STREAM_BUFFER_SIZE = 4096;

private:
	// The stream's write function: appends what the stream empties to the text. Called
	// by the line's own calls (a full buffer, the flush at its end), or in a child forked
	// in the middle of a line by the child's flush of every stream, into its own copy.
	static ssize_t TextWritten(void *cookie, const char *data, size_t size);
	// Makes the stream and its buffer; false when no memory was to be had.
	bool MakeStream();

	std::mutex m_Mutex;
	// The open file's descriptor, -1 when none is open.
	int m_nFd;
	// The stream lines are formatted through and its buffer, made for the first line.
	FILE *m_pText;
	char *m_pStreamBuffer;
	// The line's text as the stream has emptied it, under the log's lock.
	char *m_pBuffer;
	size_t m_nLength;
	size_t m_nCapacity;
	std::atomic<bool> m_bOpen;
};

#endif
