// The process-wide standard-output logger: whole lines, never interleaved.
#ifndef ZRK_LOGGER_H
#define ZRK_LOGGER_H

#include <mutex>

namespace zelvo_zrk {

class CLogger
{
public:
	virtual void Output(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;
	virtual ~CLogger() {}
};

class CStdLogger : public CLogger
{
public:
	CStdLogger();
	~CStdLogger() override;
	void Output(const char *format, ...) override __attribute__((format(printf, 2, 3)));

private:
	std::mutex m_lock;
};

// The library's logger (never destroyed), and the pointer the framework writes through
// (set when the logger is constructed at load).
extern CStdLogger &g_StdLogger;
extern CLogger *g_pLogger;

} // namespace zelvo_zrk

#endif
