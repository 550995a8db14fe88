// The test front program on 127.0.0.1, over tcp:// or over ssl:// with the test
// certificates' server certificate, with further options of the program's own, started
// again on the same port when restarted. The program that includes this defines
// TESTFRONT_PROGRAM, the path of the testfront program. Plain system headers and OpenSSL
// only.
#ifndef TESTS_SUPPORT_FRONT_PROGRAM_H
#define TESTS_SUPPORT_FRONT_PROGRAM_H

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/RunningProgram.h"
#include "support/TestCertificates.h"
#include "support/WaitFor.h"

class CFrontProgram
{
public:
	// Over ssl://, the front serves the test certificates' certificate of that name
	// ("server", "server-other", ...).
	CFrontProgram(bool tls, const CTestCertificates *certificates, const std::vector<std::string> &options = {},
		const std::string &certificate = "server")
		: m_bTls(tls), m_pCertificates(certificates), m_Options(options), m_Certificate(certificate)
	{
	}

	bool Start(int port = 0)
	{
		std::vector<std::string> arguments = {TESTFRONT_PROGRAM, "--listen",
			std::string(m_bTls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(port)};
		if (m_bTls) {
			arguments.insert(arguments.end(), {"--cert", m_pCertificates->Path(m_Certificate + ".pem"), "--key",
												  m_pCertificates->Path(m_Certificate + ".key")});
		}
		arguments.insert(arguments.end(), m_Options.begin(), m_Options.end());
		m_pProgram.reset(new CProgram(arguments));
		if (!m_pProgram->IsRunning())
			return false;
		std::string portLine = m_pProgram->ReadLineStartingWith("port ");
		if (portLine.empty())
			return false;
		m_nPort = atoi(portLine.c_str() + 5);
		return true;
	}
	// Every session of the front ends; a new front listens on the same port.
	bool Restart()
	{
		m_pProgram->Stop(SIGTERM);
		return Start(m_nPort);
	}
	std::string Address() const
	{
		return std::string(m_bTls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(m_nPort);
	}
	std::string Output() const { return m_pProgram != nullptr ? m_pProgram->GetOutput() : ""; }
	// The front writes lines for every session: read them as they come.
	void ReadOutput()
	{
		if (m_pProgram != nullptr)
			m_pProgram->ReadAvailable();
	}
	// Reads the output until it holds the text; false when it did not within the bound.
	bool WaitForOutput(const std::string &text, int boundMs)
	{
		return WaitFor(
			[&] {
				ReadOutput();
				return Output().find(text) != std::string::npos;
			},
			boundMs);
	}

private:
	bool m_bTls;
	const CTestCertificates *m_pCertificates;
	std::vector<std::string> m_Options;
	std::string m_Certificate;
	std::unique_ptr<CProgram> m_pProgram;
	int m_nPort = 0;
};

#endif
