#include <cstdio>
#include <dlfcn.h>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "multinetwork/MultiNetworkFactory.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "support/StdoutCapture.h"
#include "tcpnetwork/TcpClient.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"
#include "udpnetwork/UdpNetworkFactory.h"

using namespace zelvo_zrk;

namespace {

// A client that never connects; tells which factory made it.
class CMarkClient : public CClientBase
{
public:
	explicit CMarkClient(const char *word) : m_pszWord(word) {}
	CChannel *Connect(CServiceName *) override { return nullptr; }
	const char *m_pszWord;
};

// A factory of one channel word, as the UDP and multicast factories will be.
class CWordFactory : public CNetworkFactory
{
public:
	explicit CWordFactory(const char *word) : m_pszWord(word) {}
	CClientBase *CreateClient(CServiceName *serviceName) override
	{
		if (!IsChannel(serviceName, m_pszWord))
			return PassClient(serviceName);
		return new CMarkClient(m_pszWord);
	}
	CServerBase *CreateServer(CServiceName *serviceName) override
	{
		if (!IsChannel(serviceName, m_pszWord))
			return PassServer(serviceName);
		return nullptr;
	}
	const char *m_pszWord;
};

} // namespace

TEST(NetworkFactoryTest, TheLibraryChainIsMultiUdpTcpSslThenTheDefaultTail)
{
	CNetworkFactory *head = CNetworkFactory::GetInstance();
	ASSERT_EQ(head, CMultiNetworkFactory::GetInstance());
	ASSERT_EQ(head->GetNext(), CUdpNetworkFactory::GetInstance());
	CNetworkFactory *tcp = head->GetNext()->GetNext();
	ASSERT_EQ(tcp, CTcpNetworkFactory::GetInstance());
	ASSERT_EQ(tcp->GetNext(), CSslNetworkFactory::GetInstance());
	CNetworkFactory *tail = tcp->GetNext()->GetNext();
	ASSERT_NE(tail, nullptr);
	EXPECT_EQ(typeid(*tail), typeid(CNetworkFactory));
	EXPECT_EQ(tail->GetNext(), nullptr); // the default tail ends the chain
}

TEST(NetworkFactoryTest, EachRegistrationGoesToTheHead)
{
	// Factories registered later are asked first: two more factories of the words
	// "udp" and "multi" put on top of the library's chain take those names, and
	// "tcp" names still reach the TCP factory below them.
	static CWordFactory udp("udp");
	static CWordFactory multi("multi");
	CNetworkFactory *previous = CNetworkFactory::GetInstance();
	udp.Register();
	multi.Register();
	ASSERT_EQ(CNetworkFactory::GetInstance(), &multi);
	EXPECT_EQ(multi.GetNext(), &udp);
	EXPECT_EQ(udp.GetNext(), previous);

	for (const char *word : {"multi", "udp"}) {
		std::string location = std::string(word) + "://239.1.1.1:301";
		CServiceName name(location.c_str());
		CClientBase *client = CNetworkFactory::GetInstance()->CreateClient(&name);
		CMarkClient *mark = dynamic_cast<CMarkClient *>(client);
		ASSERT_NE(mark, nullptr) << word;
		EXPECT_STREQ(mark->m_pszWord, word);
		delete client;
	}
	CServiceName name("tcp://127.0.0.1:1");
	CClientBase *client = CNetworkFactory::GetInstance()->CreateClient(&name);
	EXPECT_NE(dynamic_cast<CTcpClient *>(client), nullptr);
	delete client;
}

TEST(NetworkFactoryTest, ASecondRegistrationOfAFactoryInTheChainIsIgnored)
{
	// The chain from the head, cut off after 100 (a loop would have no end).
	auto chain = [] {
		std::vector<CNetworkFactory *> factories;
		for (CNetworkFactory *factory = CNetworkFactory::GetInstance(); factory != nullptr && factories.size() < 100;
			 factory = factory->GetNext())
			factories.push_back(factory);
		return factories;
	};
	std::vector<CNetworkFactory *> before = chain();
	ASSERT_GE(before.size(), 5u);
	// The head again (it would point at itself), and one further down (a loop through
	// the factories above it).
	CNetworkFactory::GetInstance()->Register();
	CSslNetworkFactory::GetInstance()->Register();
	EXPECT_EQ(chain(), before);

	// Names still walk the chain to its end: a tcp name below the loop point, an
	// unknown one to the tail.
	CServiceName tcp("tcp://127.0.0.1:1");
	std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&tcp));
	EXPECT_NE(dynamic_cast<CTcpClient *>(client.get()), nullptr);
	CServiceName unknown("ftp://127.0.0.1:1");
	CStdoutCapture capture;
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateClient(&unknown), nullptr);
	EXPECT_EQ(capture.Finish(), "Unknown channel in CServiceName, refused: ftp://127.0.0.1:1\n");
}

TEST(NetworkFactoryTest, TcpNamesMakeTcpClientsAndServers)
{
	CServiceName clientName("tcp://127.0.0.1:1");
	CClientBase *client = CNetworkFactory::GetInstance()->CreateClient(&clientName);
	EXPECT_NE(dynamic_cast<CTcpClient *>(client), nullptr);
	delete client;

	CServiceName serverName("tcp://127.0.0.1:0", true);
	CServerBase *server = CNetworkFactory::GetInstance()->CreateServer(&serverName);
	ASSERT_NE(dynamic_cast<CTcpServer *>(server), nullptr);
	EXPECT_GT(server->GetId(), 2);
	EXPECT_NE(serverName.GetPort(), 0);
	delete server;
}

TEST(NetworkFactoryTest, UnknownChannelsAreRefusedWithALine)
{
	// Case-sensitive: "TCP" is no channel word.
	for (const char *location : {"ftp://h:1", "TCP://h:1", "tcp2://h:1"}) {
		SCOPED_TRACE(location);
		CServiceName name(location);
		std::string expected = std::string("Unknown channel in CServiceName, refused: ") + location + "\n";

		CStdoutCapture capture;
		EXPECT_EQ(CNetworkFactory::GetInstance()->CreateClient(&name), nullptr);
		EXPECT_EQ(capture.Finish(), expected);

		CStdoutCapture capture2;
		EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&name), nullptr);
		EXPECT_EQ(capture2.Finish(), expected);

		CStdoutCapture capture3;
		EXPECT_EQ(CNetworkFactory::GetInstance()->Connect(&name), nullptr);
		EXPECT_EQ(capture3.Finish(), expected);
	}
}

TEST(NetworkFactoryTest, RefusedNamesAndNullGetNothingMore)
{
	CStdoutCapture parse;
	CServiceName invalid("tcp:10.0.0.1:80");
	parse.Finish();
	ASSERT_FALSE(invalid.IsValid());

	CStdoutCapture capture;
	CNetworkFactory *head = CNetworkFactory::GetInstance();
	EXPECT_EQ(head->CreateClient(&invalid), nullptr);
	EXPECT_EQ(head->CreateServer(&invalid), nullptr);
	EXPECT_EQ(head->Connect(&invalid), nullptr);
	EXPECT_EQ(head->CreateClient(nullptr), nullptr);
	EXPECT_EQ(head->CreateServer(nullptr), nullptr);
	EXPECT_EQ(head->Connect(nullptr), nullptr);
	// The refusal was said once, when the text was parsed.
	EXPECT_EQ(capture.Finish(), "");
}

TEST(NetworkFactoryTest, TheLoadLineIsPrintedOnceBeforeAnythingElse)
{
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(length, 0);
	self[length] = '\0';
	std::string command = std::string("'") + self + "' --gtest_list_tests 2>/dev/null";
	FILE *child = popen(command.c_str(), "r");
	ASSERT_NE(child, nullptr);
	std::string text;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), child)) > 0)
		text.append(buffer, n);
	EXPECT_EQ(pclose(child), 0);
	const std::string line = "CZrkRegister.....Init...\n";
	ASSERT_EQ(text.compare(0, line.size(), line), 0) << text.substr(0, 200);
	EXPECT_EQ(text.find(line, 1), std::string::npos);
}

TEST(NetworkFactoryDeathTest, EachLoadedLibraryPrintsTheLineOnce)
{
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(length, 0);
	self[length] = '\0';
	std::string dir(self);
	dir = dir.substr(0, dir.rfind('/')) + "/../";
	std::string trader = dir + "libqorvtraderapi.so";
	std::string mduser = dir + "libqorvmduserapi.so";
	if (access(trader.c_str(), R_OK) != 0 || access(mduser.c_str(), R_OK) != 0)
		GTEST_SKIP() << "the shared libraries are not built beside the tests";
	// Each library keeps its own statics, so each prints the line at its load.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			bool loaded = dlopen(trader.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr &&
				dlopen(mduser.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
			fflush(stdout);
			_exit(loaded ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "^CZrkRegister\\.\\.\\.\\.\\.Init\\.\\.\\.\nCZrkRegister\\.\\.\\.\\.\\.Init\\.\\.\\.\n$");
}
