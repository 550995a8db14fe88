// Error objects that a thread body may raise (by pointer); the thread start routine
// catches them, prints them and ends the process.
#ifndef ZRK_ERROR_OBJECTS_H
#define ZRK_ERROR_OBJECTS_H

#include <string>

namespace zelvo_zrk {

class CDesignError
{
public:
	CDesignError(const char *message, const char *file, int line)
		: m_message(message != nullptr ? message : ""), m_file(file != nullptr ? file : ""), m_nLine(line)
	{
	}
	const char *GetMessage() const { return m_message.c_str(); }
	const char *GetFile() const { return m_file.c_str(); }
	int GetLine() const { return m_nLine; }

private:
	std::string m_message;
	std::string m_file;
	int m_nLine;
};

class CRuntimeError
{
public:
	CRuntimeError(const char *message, const char *file, int line)
		: m_message(message != nullptr ? message : ""), m_pszFile(file != nullptr ? file : ""), m_nLine(line)
	{
	}
	const char *GetMessage() const { return m_message.c_str(); }
	const char *GetFile() const { return m_pszFile; }
	int GetLine() const { return m_nLine; }

private:
	std::string m_message;
	const char *m_pszFile;
	int m_nLine;
};

} // namespace zelvo_zrk

#endif
