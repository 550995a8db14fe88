#include "qorvuserapi/UserFlow.h"

#include <climits>
#include <cstring>
#include <unistd.h>

#include "datastruct/Utility.h"
#include "event/FatalStop.h"
#include "platform/PlatformFile.h"
#include "platform/RecordWrite.h"

using namespace zelvo_zrk;

namespace {

// The length of the line while both numbers fit their widths.
const int USER_FLOW_LINE_LENGTH = 17;

// value as "%<width>d" writes it: right-aligned in at least width characters.
int FormatRightAligned(int value, int width, char *out)
{
	char digits[12];
	int n = 0;
	unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
	do {
		digits[n++] = static_cast<char>('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude != 0);
	if (value < 0)
		digits[n++] = '-';
	int pad = width > n ? width - n : 0;
	memset(out, ' ', static_cast<size_t>(pad));
	for (int i = 0; i < n; i++)
		out[pad + i] = digits[n - 1 - i];
	return pad + n;
}

} // namespace

int FormatUserFlowLine(int phase, int count, char *out)
{
	int length = FormatRightAligned(phase, 5, out);
	out[length++] = ',';
	length += FormatRightAligned(count, 10, out + length);
	out[length++] = '\n';
	return length;
}

CUserFlow::CUserFlow()
	: m_pFile(nullptr), m_pMappedLine(nullptr), m_nMappedLength(0), m_bMapRefused(false), m_nCount(0), m_nCommPhaseNo(0)
{
}

CUserFlow::~CUserFlow()
{
	UnmapLine();
	if (m_pFile != nullptr)
		fclose(m_pFile);
}

void CUserFlow::MapLine(bool afterWrite)
{
	UnmapLine();
	if (m_pFile == nullptr || m_bMapRefused)
		return;
	int fd = fileno(m_pFile);
	long long size = PlatformFileSize(fd);
	if (size >= USER_FLOW_LINE_LENGTH) {
		long page = sysconf(_SC_PAGESIZE);
		size_t length = static_cast<size_t>(page > 0 && size > page ? page : size);
		m_pMappedLine = PlatformMapFileShared(fd, length);
		if (m_pMappedLine != nullptr) {
			m_nMappedLength = length;
			return;
		}
	}
	// A file that holds a line and still cannot be mapped is written with the stream.
	m_bMapRefused = afterWrite;
}

void CUserFlow::UnmapLine()
{
	PlatformUnmapFile(m_pMappedLine, m_nMappedLength);
	m_pMappedLine = nullptr;
	m_nMappedLength = 0;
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
	char line[USER_FLOW_LINE_MAX];
	int length = FormatUserFlowLine(static_cast<int>(m_nCommPhaseNo), GetCount(), line);
	{
		// The process's exit never finds the line half stored.
		CRecordWrite write;
		if (!write.Allowed())
			return true; // the process is ending: the file keeps the last whole line
		if (m_pMappedLine != nullptr && static_cast<size_t>(length) <= m_nMappedLength) {
			memcpy(m_pMappedLine, line, static_cast<size_t>(length));
			return true;
		}
		// One system call for the whole line.
		if (pwrite(fileno(m_pFile), line, static_cast<size_t>(length), 0) != static_cast<ssize_t>(length))
			return false;
	}
	// The file holds the line now (a longer one, when it outgrew the mapped part).
	MapLine(true);
	return true;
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
	// A count at the largest int cannot grow (a front may set any count with a
	// dissemination notice): the package is refused and the count stays.
	int old = GetCount();
	if (old == INT_MAX)
		return -1;
	int count = old + 1;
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
	UnmapLine();
	m_bMapRefused = false;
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
		// A line shorter than 17 bytes is mapped once the first count has written it.
		MapLine(false);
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
