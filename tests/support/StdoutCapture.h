// Captures what the process writes on standard output while the object lives.
#ifndef TESTS_SUPPORT_STDOUT_CAPTURE_H
#define TESTS_SUPPORT_STDOUT_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

class CStdoutCapture
{
public:
	CStdoutCapture()
	{
		fflush(stdout);
		char path[] = "/tmp/qorv_stdout_XXXXXX";
		m_fd = mkstemp(path);
		unlink(path);
		m_saved = dup(STDOUT_FILENO);
		dup2(m_fd, STDOUT_FILENO);
	}

	~CStdoutCapture() { Restore(); }

	// Everything written since construction from that byte on, the capture going on (for
	// a test that waits for a line).
	std::string Text(size_t from = 0)
	{
		fflush(stdout);
		std::string text;
		char buffer[4096];
		ssize_t n;
		off_t offset = static_cast<off_t>(from);
		while ((n = pread(m_fd, buffer, sizeof(buffer), offset)) > 0) {
			text.append(buffer, static_cast<size_t>(n));
			offset += n;
		}
		return text;
	}

	// Stops capturing and returns everything written since construction.
	std::string Finish()
	{
		Restore();
		std::string text;
		lseek(m_fd, 0, SEEK_SET);
		char buffer[4096];
		ssize_t n;
		while ((n = read(m_fd, buffer, sizeof(buffer))) > 0)
			text.append(buffer, static_cast<size_t>(n));
		return text;
	}

	// As Finish, without the lines the library's threads write on their own at any
	// moment (a thread naming itself when it starts, the connect reactor's start, a
	// thread object going): for tests that capture while an API object runs.
	std::string FinishWithoutThreadLines()
	{
		std::string all = Finish();
		std::string kept;
		size_t start = 0;
		while (start < all.size()) {
			size_t end = all.find('\n', start);
			end = end == std::string::npos ? all.size() : end + 1;
			std::string line = all.substr(start, end - start);
			if (line.compare(0, 9, "ThreadId[") != 0 && line != "static connect reactor start. \n" &&
				line != "win CloseHandle(m_hThread)\n")
				kept += line;
			start = end;
		}
		return kept;
	}

private:
	void Restore()
	{
		if (m_saved < 0)
			return;
		fflush(stdout);
		dup2(m_saved, STDOUT_FILENO);
		close(m_saved);
		m_saved = -1;
	}

	int m_fd;
	int m_saved;
};

#endif
