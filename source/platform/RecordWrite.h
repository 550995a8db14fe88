// Records that the end of the process must find whole: the line of a counter file, the
// resume file. Each is written inside a CRecordWrite. When the process ends by exit (or
// by returning from main) with API objects still running, an at-exit step waits for the
// writes under way and lets no new one start, so the threads that go on until the
// process is gone never leave half a record behind.
#ifndef ZRK_PLATFORM_RECORD_WRITE_H
#define ZRK_PLATFORM_RECORD_WRITE_H

#include <cstdint>

namespace zelvo_zrk {

class CRecordWrite
{
public:
	CRecordWrite();
	~CRecordWrite();
	CRecordWrite(const CRecordWrite &) = delete;
	CRecordWrite &operator=(const CRecordWrite &) = delete;

	// False once the process is ending: the record is left as it is.
	bool Allowed() const { return m_bAllowed; }

private:
	bool m_bAllowed;
	// The process whose count this write is in (part of its identity).
	uint64_t m_nProcess;
};

// Registers the at-exit step. Called once by the library's statics at load. A forked
// child counts its own writes only (the writing threads it inherited stayed behind), and
// goes on writing when it was forked while its parent ended.
bool RegisterRecordWriteStopAtExit();

} // namespace zelvo_zrk

#endif
