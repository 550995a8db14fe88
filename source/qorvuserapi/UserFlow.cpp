#include "qorvuserapi/UserFlow.h"

#include "datastruct/Utility.h"
#include "event/FatalStop.h"

using namespace zelvo_zrk;

CUserFlow::CUserFlow() : m_pFile(nullptr), m_nCount(0), m_nCommPhaseNo(0)
{
}

CUserFlow::~CUserFlow()
{
	if (m_pFile != nullptr)
		fclose(m_pFile);
}

int CUserFlow::GetCount()
{
	return __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
}

uint16_t CUserFlow::GetCommPhaseNo()
{
	return m_nCommPhaseNo;
}

int CUserFlow::Get(int, const void **)
{
	ZRK_RUNTIME_ERROR("Can't use this function - CUserFlow::Get\n");
}

int CUserFlow::Get(int, void *, int)
{
	ZRK_RUNTIME_ERROR("Can't use this function - CUserFlow::Get\n");
}

bool CUserFlow::WriteLine()
{
	if (m_pFile == nullptr)
		return false;
	if (fseek(m_pFile, 0, SEEK_SET) != 0)
		return false;
	if (fprintf(m_pFile, "%5d,%10d\n", static_cast<int>(m_nCommPhaseNo), GetCount()) <= 0)
		return false;
	return fflush(m_pFile) == 0;
}

void CUserFlow::SetCommPhaseNo(uint16_t phase)
{
	if (phase == m_nCommPhaseNo)
		return;
	m_nCommPhaseNo = phase;
	SetCount(0);
	WriteLine();
}

bool CUserFlow::Truncate(int count)
{
	SetCount(count);
	return WriteLine();
}

int CUserFlow::Append(const void *, int)
{
	int count = GetCount() + 1;
	SetCount(count);
	WriteLine();
	return count - 1;
}

int *CUserFlow::GetCountAddress()
{
	return &m_nCount;
}

void CUserFlow::Open(const char *name, const char *flowPath, bool resume)
{
	SetCount(0);
	if (m_pFile != nullptr) {
		fclose(m_pFile);
		m_pFile = nullptr;
	}
	m_Path = std::string(flowPath != nullptr ? flowPath : "") + (name != nullptr ? name : "") + ".con";
	m_pFile = NormalizedFopen(m_Path.c_str(), "r+b");
	if (m_pFile == nullptr)
		m_pFile = NormalizedFopen(m_Path.c_str(), "w+b");
	if (m_pFile == nullptr) {
		// The stop's own text is fixed; this line says which file it was.
		printf("CUserFlow::Open, counter file [%s] can be neither opened nor created\n", m_Path.c_str());
		fflush(stdout);
		ZRK_RUNTIME_ERROR("can not open CFlow file");
	}
	fseek(m_pFile, 0, SEEK_SET);
	int phase = 0;
	int count = 0;
	if (resume && fscanf(m_pFile, "%d,%d\n", &phase, &count) == 2) {
		m_nCommPhaseNo = static_cast<uint16_t>(phase);
		SetCount(count);
		return;
	}
	if (!WriteLine()) {
		fclose(m_pFile);
		m_pFile = nullptr;
		printf("CUserFlow::Open, counter file [%s] can not be written\n", m_Path.c_str());
		fflush(stdout);
		ZRK_RUNTIME_ERROR("can not init CFlow file");
	}
}
