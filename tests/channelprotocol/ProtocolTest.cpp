#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channelprotocol/Protocol.h"
#include "support/TestReactor.h"
#include "support/WireBytes.h"

using namespace zelvo_zrk;

namespace {

// A test package: [length][id][payload], the length counting the whole package. A
// length below 2 is invalid.
class CLengthPackage : public CPackage
{
public:
	int GetActiveId() override { return m_nId; }
	int ValidPackage() override
	{
		if (Length() < 1)
			return -1;
		int length = static_cast<unsigned char>(m_pHead[0]);
		if (length < 2)
			return -2;
		if (Length() < length)
			return -1;
		m_nId = static_cast<unsigned char>(m_pHead[1]);
		SetHeaderLength(2);
		m_pTail = m_pHead + length;
		return length;
	}
	int MakePackage() override { return m_nMakeResult; }
	int m_nId = 0;
	int m_nMakeResult = 0;
};

// A layer that cuts with CLengthPackage and records what the protocol machinery does.
class CCuttingLayer : public CProtocol
{
public:
	CCuttingLayer(CReactor *reactor, int reserve = 0)
		: CProtocol(reactor, reserve, new CLengthPackage, new CLengthPackage)
	{
	}
	int OnRecvErrorPackage(CPackage *package) override
	{
		m_errors.push_back(std::string(package->Address(), package->Length()));
		return 0;
	}
	int Push(CPackage *package, CProtocol *upper) override
	{
		m_pushed.push_back(std::string(package->Address(), package->Length()));
		m_pushers.push_back(upper);
		return -7; // never looked at by Send
	}
	std::vector<std::string> m_errors;
	std::vector<std::string> m_pushed;
	std::vector<CProtocol *> m_pushers;
};

// An upper layer that records each package it is handed and answers with a result.
class CSinkLayer : public CProtocol
{
public:
	CSinkLayer(CReactor *reactor, int reserve = 0) : CProtocol(reactor, reserve, nullptr, nullptr) {}
	int HandlePackage(CPackage *package, CProtocol *from) override
	{
		m_received.push_back(std::string(package->Address(), package->Length()));
		m_pFrom = from;
		int result = m_results.empty() ? 0 : m_results.front();
		if (!m_results.empty())
			m_results.erase(m_results.begin());
		return result;
	}
	std::vector<std::string> m_received;
	std::vector<int> m_results;
	CProtocol *m_pFrom = nullptr;
};

class CRecordingCallback : public CProtocolCallback
{
public:
	int HandlePackage(CPackage *package, CProtocol *) override
	{
		m_received.push_back(std::string(package->Address(), package->Length()));
		return 5;
	}
	std::vector<std::string> m_received;
};

// A view over a copy of the bytes, as a lower layer hands it up.
struct TView
{
	explicit TView(const std::string &bytes) : data(bytes) { package.AttachBuffer(&data[0], static_cast<int>(data.size())); }
	std::string Rest() const { return std::string(package.Address(), package.Length()); }
	std::string data;
	CPackage package;
};

class ProtocolTest : public ::testing::Test
{
protected:
	CTestReactor m_reactor;
};

} // namespace

TEST_F(ProtocolTest, RouterPicksTheUpperByIdElseTheDefaultCallbackElseDrops)
{
	CCuttingLayer lower(&m_reactor);
	CSinkLayer first(&m_reactor), second(&m_reactor);
	first.AttachLower(&lower, 1);
	second.AttachLower(&lower, 2);
	EXPECT_EQ(lower.GetFirstUpper(), &first);
	EXPECT_EQ(first.GetNextUpper(), &second);

	TView toSecond(Bytes({4, 2, 'a', 'b'}));
	EXPECT_EQ(lower.HandlePackage(&toSecond.package, nullptr), 0);
	ASSERT_EQ(second.m_received.size(), 1u);
	EXPECT_EQ(second.m_received[0], "ab"); // the 2-byte header is popped
	EXPECT_EQ(second.m_pFrom, &lower);
	EXPECT_TRUE(first.m_received.empty());

	// No upper of id 3 and no default callback: dropped with result 0.
	TView unknown(Bytes({3, 3, 'x'}));
	EXPECT_EQ(lower.HandlePackage(&unknown.package, nullptr), 0);
	EXPECT_EQ(unknown.package.Length(), 0);

	// With a default callback it gets the package, header still in front.
	CRecordingCallback callback;
	lower.SetDefaultCallback(&callback);
	TView toDefault(Bytes({3, 3, 'x'}));
	EXPECT_EQ(lower.HandlePackage(&toDefault.package, nullptr), 5);
	ASSERT_EQ(callback.m_received.size(), 1u);
	EXPECT_EQ(callback.m_received[0], Bytes({3, 3, 'x'}));
}

TEST_F(ProtocolTest, AttachTwiceAddsTheReserveTwiceButLinksOnce)
{
	CCuttingLayer lower(&m_reactor, 10);
	CSinkLayer upper(&m_reactor, 3);
	upper.AttachLower(&lower, 4);
	upper.AttachLower(&lower, 4);
	EXPECT_EQ(upper.GetHeaderReserve(), 23);
	EXPECT_EQ(upper.GetProtocolId(), 4);
	EXPECT_EQ(upper.GetLowers().size(), 1u);
	EXPECT_EQ(lower.GetFirstUpper(), &upper);
	EXPECT_EQ(upper.GetNextUpper(), nullptr);

	upper.DetachLower(&lower);
	EXPECT_TRUE(upper.GetLowers().empty());
	EXPECT_EQ(lower.GetFirstUpper(), nullptr);
}

TEST_F(ProtocolTest, DestroyedLayersLeaveNoLinkBehind)
{
	CSinkLayer upper(&m_reactor);
	CSinkLayer other(&m_reactor);
	{
		CCuttingLayer lower(&m_reactor);
		upper.AttachLower(&lower, 1);
		other.AttachLower(&lower, 2);
		CSinkLayer *transient = new CSinkLayer(&m_reactor);
		transient->AttachLower(&lower, 3);
		delete transient; // unlinks itself from the chain
		EXPECT_EQ(other.GetNextUpper(), nullptr);
	}
	// The lower went first: the uppers no longer point at it.
	EXPECT_TRUE(upper.GetLowers().empty());
	EXPECT_TRUE(other.GetLowers().empty());
}

TEST_F(ProtocolTest, CutterPassesEveryCompletePackageAndKeepsAShortTail)
{
	CCuttingLayer lower(&m_reactor);
	CSinkLayer upper(&m_reactor);
	upper.AttachLower(&lower, 1);
	upper.m_results = {0, 9};

	TView view(Bytes({3, 1, 'a', 4, 1, 'b', 'c', 5, 1, 'd'}));
	// The result of the last package passed up comes back.
	EXPECT_EQ(lower.HandlePackage(&view.package, nullptr), 9);
	EXPECT_EQ(upper.m_received, (std::vector<std::string>{"a", "bc"}));
	EXPECT_EQ(view.Rest(), Bytes({5, 1, 'd'}));

	// Nothing complete at all: 0.
	TView shortOnly(Bytes({5, 1}));
	EXPECT_EQ(lower.HandlePackage(&shortOnly.package, nullptr), 0);
	EXPECT_EQ(shortOnly.Rest(), Bytes({5, 1}));
}

TEST_F(ProtocolTest, RefusedPackageStaysAtTheFrontAndInvalidOneStopsTheCutting)
{
	CCuttingLayer lower(&m_reactor);
	CSinkLayer upper(&m_reactor);
	upper.AttachLower(&lower, 1);

	upper.m_results = {0, -1};
	TView view(Bytes({3, 1, 'a', 3, 1, 'b', 3, 1, 'c'}));
	EXPECT_EQ(lower.HandlePackage(&view.package, nullptr), -1);
	EXPECT_EQ(view.Rest(), Bytes({3, 1, 'b', 3, 1, 'c'}));
	// The next call meets the refused package first.
	EXPECT_EQ(lower.HandlePackage(&view.package, nullptr), 0);
	EXPECT_EQ(upper.m_received, (std::vector<std::string>{"a", "b", "b", "c"}));

	TView invalid(Bytes({3, 1, 'a', 1, 9, 9}));
	EXPECT_EQ(lower.HandlePackage(&invalid.package, nullptr), -2);
	ASSERT_EQ(lower.m_errors.size(), 1u);
	EXPECT_EQ(lower.m_errors[0], Bytes({1, 9, 9}));
	EXPECT_EQ(invalid.Rest(), Bytes({1, 9, 9}));
}

TEST_F(ProtocolTest, SendMakesThePackageThenPushesToEveryLowerInOrder)
{
	CCuttingLayer lowerA(&m_reactor), lowerB(&m_reactor);
	CCuttingLayer upper(&m_reactor);
	upper.AttachLower(&lowerA, 1);
	upper.AttachLower(&lowerB, 1);

	CLengthPackage package;
	package.Allocate(8, 0);
	package.Reset();
	package.Truncate(0);
	package.Append("hi", 2);
	// The lowers' results are not looked at.
	EXPECT_EQ(upper.Send(&package), 0);
	EXPECT_EQ(lowerA.m_pushed, std::vector<std::string>{"hi"});
	EXPECT_EQ(lowerB.m_pushed, std::vector<std::string>{"hi"});
	EXPECT_EQ(lowerA.m_pushers[0], &upper);

	package.m_nMakeResult = -3;
	EXPECT_EQ(upper.Send(&package), -3);
	EXPECT_EQ(lowerA.m_pushed.size(), 1u);
}
