#include "qorvuserapi/UserLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "datastruct/Utility.h"
#include "platform/PlatformFile.h"

CUserLog::CUserLog() : m_nFd(-1), m_pText(nullptr), m_pBuffer(nullptr), m_nLength(0), m_bOpen(false)
{
}

CUserLog::~CUserLog()
{
	if (m_nFd >= 0)
		close(m_nFd);
	if (m_pText != nullptr)
		fclose(m_pText);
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

CUserLog::CLine::CLine(CUserLog *log) : m_Guard(log->m_Mutex), m_pLog(log), m_pText(nullptr)
{
	if (log->m_nFd < 0)
		return;
	if (log->m_pText == nullptr)
		log->m_pText = open_memstream(&log->m_pBuffer, &log->m_nLength);
	if (log->m_pText == nullptr)
		return;
	// Each line starts at the start of the memory: after the line's flush the length is
	// the position, the line's own length.
	clearerr(log->m_pText);
	if (fseeko(log->m_pText, 0, SEEK_SET) == 0)
		m_pText = log->m_pText;
}

CUserLog::CLine::~CLine()
{
	if (m_pText == nullptr)
		return;
	// The stream's own lock is held from its flush until its text is written: the
	// application's fflush(NULL), which flushes every stream of the process, also sets the
	// buffer and length this reads. A line the memory could not hold whole is dropped.
	flockfile(m_pText);
	if (fflush_unlocked(m_pText) == 0 && !ferror_unlocked(m_pText) && m_pLog->m_nLength > 0)
		zelvo_zrk::PlatformWriteWhole(m_pLog->m_nFd, m_pLog->m_pBuffer, m_pLog->m_nLength);
	funlockfile(m_pText);
}
