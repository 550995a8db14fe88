#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressprotocol/CompressProtocol.h"
#include "compressprotocol/CompressUtil.h"
#include "event/EventIds.h"
#include "event/FatalStop.h"
#include "platform/Random.h"
#include "support/TestReactor.h"
#include "support/WireBytes.h"

using namespace zelvo_zrk;

namespace {

// Codes the bytes with plenty of room; the coded bytes.
std::string Compress(const std::string &plain)
{
	std::vector<unsigned char> out(plain.size() * 2 + 1);
	unsigned int capacity = static_cast<unsigned int>(out.size());
	EXPECT_EQ(ZeroRunLength::Compress(reinterpret_cast<const unsigned char *>(plain.data()),
				  static_cast<unsigned int>(plain.size()), out.data(), &capacity),
		0);
	return std::string(reinterpret_cast<char *>(out.data()), capacity);
}

// Expands into exactly capacity bytes of room (an exact-size buffer, so an overrun
// shows under the sanitizers); the result and the expanded bytes.
int Decompress(const std::string &coded, unsigned int capacity, std::string *plain)
{
	std::vector<unsigned char> out(capacity > 0 ? capacity : 1);
	// The coded bytes too get an exact-size copy: a read past them shows.
	std::vector<unsigned char> in(coded.begin(), coded.end());
	unsigned int room = capacity;
	int rc = ZeroRunLength::Decompress(in.data(), static_cast<unsigned int>(in.size()), out.data(), &room);
	if (rc == 0)
		plain->assign(reinterpret_cast<char *>(out.data()), room);
	else
		EXPECT_EQ(room, capacity); // unchanged on failure
	return rc;
}

class CEventRecorder : public CEventHandler
{
public:
	explicit CEventRecorder(CReactor *reactor) : CEventHandler(reactor) {}
	int HandleEvent(int id, uint32_t, void *) override
	{
		m_events.push_back(id);
		return 0;
	}
	std::vector<int> m_events;
};

// The lower of the compress layer in these tests: records what is pushed to it.
class CLowerLayer : public CProtocol
{
public:
	explicit CLowerLayer(CReactor *reactor) : CProtocol(reactor, 6, nullptr, nullptr) {}
	int Push(CPackage *package, CProtocol *) override
	{
		m_pushed.push_back(std::string(package->Address(), package->Length()));
		return 0;
	}
	std::vector<std::string> m_pushed;
};

class CUpperLayer : public CProtocol
{
public:
	explicit CUpperLayer(CReactor *reactor) : CProtocol(reactor, 32, nullptr, nullptr) {}
	int HandlePackage(CPackage *package, CProtocol *) override
	{
		m_received.push_back(std::string(package->Address(), package->Length()));
		return 0;
	}
	std::vector<std::string> m_received;
};

class CompressProtocolTest : public ::testing::Test
{
protected:
	CompressProtocolTest()
	{
		m_compress.AttachLower(&m_lower, 2);
		m_upper.AttachLower(&m_compress, 1);
		m_compress.SetEventTarget(&m_target);
	}
	// A received XMP content, handed to the compress layer as XMP does.
	int Receive(const std::string &content)
	{
		std::string bytes = content;
		CPackage view;
		view.AttachBuffer(&bytes[0], static_cast<int>(bytes.size()));
		return m_compress.HandlePackage(&view, &m_lower);
	}
	// What the upper sends, with the front room a real upper has.
	void SendFromUpper(const std::string &bytes)
	{
		CPackage package;
		package.Allocate(static_cast<int>(bytes.size()), 64);
		package.Reset();
		package.Truncate(0);
		package.Append(bytes.data(), static_cast<int>(bytes.size()));
		EXPECT_EQ(m_compress.Push(&package, &m_upper), 0);
		EXPECT_EQ(std::string(package.Address(), package.Length()), bytes); // the upper's view stays
	}

	CTestReactor m_reactor;
	CLowerLayer m_lower{&m_reactor};
	CCompressProtocol m_compress{&m_reactor};
	CUpperLayer m_upper{&m_reactor};
	CEventRecorder m_target{&m_reactor};
};

} // namespace

TEST(ZeroRunLength, CodingTable)
{
	struct TCase
	{
		std::string plain;
		std::string coded;
	};
	const TCase cases[] = {
		{Bytes({0x00, 0x00, 0x00, 0x41, 0xE5}), Bytes({0xE3, 0x41, 0xE0, 0xE5})},
		{std::string(20, '\0'), Bytes({0xEF, 0xE5})},
		{std::string(15, '\0'), Bytes({0xEF})},
		{std::string(30, '\0'), Bytes({0xEF, 0xEF})},
		{std::string(1, '\0'), Bytes({0xE1})},
		{Bytes({0xE0, 0xEF, 0xF0, 0xDF}), Bytes({0xE0, 0xE0, 0xE0, 0xEF, 0xF0, 0xDF})},
		{"", ""},
	};
	for (const TCase &c : cases) {
		EXPECT_EQ(Hex(Compress(c.plain)), Hex(c.coded)) << Hex(c.plain);
		std::string plain;
		EXPECT_EQ(Decompress(c.coded, 4096, &plain), 0);
		EXPECT_EQ(Hex(plain), Hex(c.plain));
	}
}

TEST(ZeroRunLength, DecodingEdges)
{
	std::string plain;
	// Bytes outside E0..EF stand for themselves, zero included.
	EXPECT_EQ(Decompress(Bytes({0xF0, 0x00, 0xDF}), 64, &plain), 0);
	EXPECT_EQ(Hex(plain), "F0 00 DF");
	// A unit starts only while 16 bytes of room are left.
	EXPECT_EQ(Decompress("A", 16, &plain), 0);
	EXPECT_EQ(Decompress("A", 15, &plain), -1);
	EXPECT_EQ(Decompress("AB", 16, &plain), -1);
	EXPECT_EQ(Decompress("AB", 17, &plain), 0);
	// A lone escape at the end has no byte behind it: invalid, nothing read past the input.
	EXPECT_EQ(Decompress(Bytes({0x41, 0xE0}), 64, &plain), -2);
	EXPECT_EQ(Decompress(Bytes({0xE0}), 64, &plain), -2);
}

TEST(ZeroRunLength, RandomRoundTrips)
{
	ZrkSeedRandom(20240601u);
	auto next = [] { return static_cast<uint32_t>(ZrkRandom()) * 32768u + static_cast<uint32_t>(ZrkRandom()); };
	for (int round = 0; round < 2000; round++) {
		int length = static_cast<int>(next() % 600);
		std::string plain(static_cast<size_t>(length), '\0');
		int style = round % 3;
		for (int i = 0; i < length; i++) {
			uint32_t r = next();
			if (style == 0)
				plain[i] = static_cast<char>(r); // any byte
			else if (style == 1)
				plain[i] = (r % 4 == 0) ? static_cast<char>(0xE0 + (r >> 8) % 16) : '\0'; // escapes and runs
			else
				plain[i] = (r % 3 == 0) ? static_cast<char>(r >> 8) : '\0'; // FTDC-like padding
		}
		std::string coded = Compress(plain);
		EXPECT_LE(coded.size(), plain.size() * 2);
		std::string back;
		ASSERT_EQ(Decompress(coded, static_cast<unsigned int>(plain.size()) + 16, &back), 0) << round;
		ASSERT_EQ(back, plain) << round;
	}
}

TEST(ZeroRunLengthDeathTest, CodingWithoutRoomIsAFatalStop)
{
	// The last unit is two bytes and only one byte of room is left.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			unsigned char out[2];
			unsigned int capacity = 2;
			ZeroRunLength::Compress(reinterpret_cast<const unsigned char *>("\x41\xE5"), 2, out, &capacity);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "DesignError:iteratorOut < outputNumBytes");
	EXPECT_EXIT(
		{
			dup2(2, 1);
			unsigned int capacity = 8;
			ZeroRunLength::Decompress(reinterpret_cast<const unsigned char *>("A"), 1, nullptr, &capacity);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "DesignError:NULL != outputBuffer");
}

TEST_F(CompressProtocolTest, PlainPackagesGetTheHeaderInTheirOwnFrontRoom)
{
	SendFromUpper("FTDC");
	ASSERT_EQ(m_lower.m_pushed.size(), 1u);
	EXPECT_EQ(Hex(m_lower.m_pushed[0]), Hex(Bytes({0x01, 0x00}) + "FTDC"));
	EXPECT_EQ(m_compress.GetHeaderReserve(), 8);
}

TEST_F(CompressProtocolTest, ZeroRunLengthIsSentOnlyWhenShorter)
{
	m_compress.AddCompressMethod(COMPRESS_METHOD_ZERO_RUN_LENGTH, 1);
	EXPECT_EQ(m_compress.GetCompressMethod(1), COMPRESS_METHOD_ZERO_RUN_LENGTH);
	EXPECT_EQ(m_compress.GetCompressMethod(2), COMPRESS_METHOD_NONE);

	SendFromUpper(std::string(3, '\0') + "A" + std::string(20, '\0'));
	SendFromUpper("ABCD");								   // coding gains nothing
	SendFromUpper(Bytes({0xE1, 0xE2, 0x00, 0x00, 0x00})); // coding makes it longer (E0 E1 E0 E2 E3)
	ASSERT_EQ(m_lower.m_pushed.size(), 3u);
	EXPECT_EQ(Hex(m_lower.m_pushed[0]), Hex(Bytes({0x01, 0x03, 0xE3, 0x41, 0xEF, 0xE5})));
	EXPECT_EQ(Hex(m_lower.m_pushed[1]), Hex(Bytes({0x01, 0x00}) + "ABCD"));
	EXPECT_EQ(Hex(m_lower.m_pushed[2]), Hex(Bytes({0x01, 0x00, 0xE1, 0xE2, 0x00, 0x00, 0x00})));
}

TEST_F(CompressProtocolTest, ReceivedContentsAreExpandedBeforeTheyGoUp)
{
	EXPECT_EQ(Receive(Bytes({0x01, 0x03, 0xE3, 0x41})), 0);
	EXPECT_EQ(Receive(Bytes({0x01, 0x00, 0xE3, 0x41})), 0);
	ASSERT_EQ(m_upper.m_received.size(), 2u);
	EXPECT_EQ(Hex(m_upper.m_received[0]), "00 00 00 41");
	EXPECT_EQ(Hex(m_upper.m_received[1]), "E3 41"); // method 0: as it came
	EXPECT_TRUE(m_target.m_events.empty());

	// A single byte is no compress package: dropped.
	EXPECT_EQ(Receive(Bytes({0x01})), 0);
	EXPECT_EQ(m_upper.m_received.size(), 2u);
}

TEST_F(CompressProtocolTest, ContentThatCannotBeExpandedEndsTheSessionAndGoesNowhere)
{
	// A lone escape at the end, and a content that expands beyond the 8192 bytes of room.
	const std::string bad[] = {Bytes({0x01, 0x03, 0x41, 0xE0}), Bytes({0x01, 0x03}) + std::string(600, '\xEF')};
	for (const std::string &content : bad) {
		m_target.m_events.clear();
		EXPECT_LT(Receive(content), 0);
		EXPECT_EQ(m_target.m_events, std::vector<int>{EVENT_FTDC_PACKAGE_ERROR});
	}
	EXPECT_TRUE(m_upper.m_received.empty());
}
