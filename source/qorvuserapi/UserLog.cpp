#include "qorvuserapi/UserLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "datastruct/Utility.h"
#include "platform/PlatformFile.h"

CUserLog::CUserLog() : m_nFd(-1), m_bOpen(false)
{
}

CUserLog::~CUserLog()
{
	if (m_nFd >= 0)
		close(m_nFd);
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

CUserLog::CLine::CLine(CUserLog *log)
	: m_Guard(log->m_Mutex), m_nFd(log->m_nFd), m_pText(nullptr), m_pBuffer(nullptr), m_nLength(0)
{
	if (m_nFd >= 0)
		m_pText = open_memstream(&m_pBuffer, &m_nLength);
}

CUserLog::CLine::~CLine()
{
	if (m_pText == nullptr)
		return;
	// Closing the stream leaves the whole line in the buffer (it fails only when the
	// line's memory could not be had: the line is then dropped).
	if (fclose(m_pText) == 0 && m_nLength > 0)
		zelvo_zrk::PlatformWriteWhole(m_nFd, m_pBuffer, m_nLength);
	free(m_pBuffer);
}
