#include "qorvuserapi/UserLog.h"

#include "datastruct/Utility.h"

CUserLog::CUserLog() : m_pFile(nullptr), m_bOpen(false)
{
}

CUserLog::~CUserLog()
{
	if (m_pFile != nullptr)
		fclose(m_pFile);
}

int CUserLog::Open(const char *path)
{
	// The new file is opened before the lock is taken: a line being written meanwhile
	// finishes in the old one.
	FILE *file = path != nullptr ? zelvo_zrk::NormalizedFopen(path, "ab") : nullptr;
	FILE *old;
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		old = m_pFile;
		m_pFile = file;
		m_bOpen.store(file != nullptr, std::memory_order_release);
	}
	if (old != nullptr)
		fclose(old);
	if (file == nullptr) {
		printf("Can't open request log file [%s]\n", path != nullptr ? path : "");
		fflush(stdout);
		return -1;
	}
	return 0;
}

CUserLog::CLine::CLine(CUserLog *log) : m_Guard(log->m_Mutex), m_pFile(log->m_pFile)
{
}

CUserLog::CLine::~CLine()
{
	if (m_pFile != nullptr)
		fflush(m_pFile);
}
