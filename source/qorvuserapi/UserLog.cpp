#include "qorvuserapi/UserLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "datastruct/Utility.h"
#include "platform/PlatformFile.h"

CUserLog::CUserLog()
	: m_nFd(-1), m_pText(nullptr), m_pStreamBuffer(nullptr), m_pBuffer(nullptr), m_nLength(0), m_nCapacity(0),
	  m_bOpen(false)
{
}

CUserLog::~CUserLog()
{
	if (m_nFd >= 0)
		close(m_nFd);
	if (m_pText != nullptr)
		fclose(m_pText);
	free(m_pStreamBuffer);
	free(m_pBuffer);
}

int CUserLog::Open(const char *path)
{
	// The new file is opened before the lock is taken: a line being written meanwhile
	// finishes in the old one.
	int fd = path != nullptr ? zelvo_zrk::NormalizedOpen(path, O_WRONLY | O_APPEND | O_CREAT) : -1;
	int old;
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		old = m_nFd;
		m_nFd = fd;
		m_bOpen.store(fd >= 0, std::memory_order_release);
	}
	if (old >= 0)
		close(old);
	if (fd < 0) {
		printf("Can't open request log file [%s]\n", path != nullptr ? path : "");
		fflush(stdout);
		return -1;
	}
	return 0;
}

ssize_t CUserLog::TextWritten(void *cookie, const char *data, size_t size)
{
	CUserLog *log = static_cast<CUserLog *>(cookie);
	if (size > log->m_nCapacity - log->m_nLength) {
		if (size > SIZE_MAX / 2 - log->m_nLength) {
			errno = ENOMEM;
			return -1;
		}
		size_t capacity = log->m_nCapacity < STREAM_BUFFER_SIZE ? STREAM_BUFFER_SIZE : log->m_nCapacity;
		while (capacity < log->m_nLength + size)
			capacity *= 2;
		char *grown = static_cast<char *>(realloc(log->m_pBuffer, capacity));
		if (grown == nullptr) {
			errno = ENOMEM;
			return -1;
		}
		log->m_pBuffer = grown;
		log->m_nCapacity = capacity;
	}
	memcpy(log->m_pBuffer + log->m_nLength, data, size);
	log->m_nLength += size;
	return static_cast<ssize_t>(size);
}

bool CUserLog::MakeStream()
{
	char *buffer = static_cast<char *>(malloc(STREAM_BUFFER_SIZE));
	if (buffer == nullptr)
		return false;
	cookie_io_functions_t functions;
	memset(&functions, 0, sizeof(functions));
	functions.write = &TextWritten;
	FILE *text = fopencookie(this, "w", functions);
	// The buffer is the log's: the stream makes none of its own.
	if (text == nullptr || setvbuf(text, buffer, _IOFBF, STREAM_BUFFER_SIZE) != 0) {
		if (text != nullptr)
			fclose(text);
		free(buffer);
		return false;
	}
	m_pText = text;
	m_pStreamBuffer = buffer;
	return true;
}

CUserLog::CLine::CLine(CUserLog *log) : m_Guard(log->m_Mutex), m_pLog(log), m_pText(nullptr)
{
	if (log->m_nFd < 0)
		return;
	if (log->m_pText == nullptr && !log->MakeStream())
		return;
	// The stream's own lock is held for the whole line (the formatting calls take it
	// again, as a lock its holder may take). A flush of every stream of the process on
	// another thread, the application's fflush(NULL), takes it too, so it waits for the
	// line's end, when the stream is empty again: the text is only ever written by this
	// line, under the log's lock. The stream and the text are empty: the line before
	// left them so.
	flockfile(log->m_pText);
	m_pText = log->m_pText;
}

CUserLog::CLine::~CLine()
{
	if (m_pText == nullptr)
		return;
	CUserLog *log = m_pLog;
	// A line the memory could not hold whole is dropped, with what the stream still
	// holds of it, so that the next line starts empty.
	bool whole = fflush_unlocked(m_pText) == 0 && !ferror_unlocked(m_pText);
	if (!whole) {
		__fpurge(m_pText);
		clearerr_unlocked(m_pText);
	}
	funlockfile(m_pText);
	size_t length = log->m_nLength;
	log->m_nLength = 0;
	if (whole && length > 0)
		zelvo_zrk::PlatformWriteWhole(log->m_nFd, log->m_pBuffer, length);
}
