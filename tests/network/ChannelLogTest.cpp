/*
 * Tests the binary record a CChannel logs for each call, using a channel whose Read and Write
 * results are scripted and a manual clock that fixes the timestamps. Each record is a 16-byte
 * big-endian header holding the descriptor, seconds, milliseconds, a 16-bit event and a 16-bit
 * length, followed by that many data bytes. Records reads the temporary log file back and splits
 * it along those headers. A log flow receives each header and its data as separate entries.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/CachedFlow.h"
#include "network/Channel.h"
#include "platform/Clock.h"

using namespace zelvo_zrk;

namespace {

// A channel whose reads and writes return what the test scripts.
class CScriptedChannel : public CChannel
{
public:
	// The descriptor given to the base has four different bytes, so any byte-order mistake in a
	// header's fd field shows.
	CScriptedChannel() : CChannel(CT_STREAM, 0x01020304), m_nResult(0), m_nDisconnects(0) {}
	~CScriptedChannel() override { Disconnect(); }
	int ReadImp(int size, char *buffer) override
	{
		// Only min(size, result) bytes are filled, with letters from 'a', but the scripted result
		// is returned unchanged.
		int n = m_nResult > size ? size : m_nResult;
		for (int i = 0; i < n; i++)
			buffer[i] = static_cast<char>('a' + i % 26);
		return m_nResult;
	}
	int WriteImp(int, const char *) override { return m_nResult; }
	bool AvailableImp(int *, int *) override { return true; }
	// The counter lets a test check how many times the base called through to the disconnect.
	bool DisconnectImp() override
	{
		m_nDisconnects++;
		return false;
	}
	bool CheckConnectionImp() override { return true; }

	int m_nResult;
	int m_nDisconnects;
};

struct TRecord
{
	uint32_t fd, seconds, milliseconds;
	uint16_t event, length;
	std::string data;
};

uint32_t U32(const unsigned char *p)
{
	// Reads four bytes as big-endian: 01 02 03 04 gives 0x01020304.
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

class ChannelLogTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		SetClockForTesting(&m_clock);
		m_clock.Advance(1234); // real time 1700000001.234
		m_pFile = tmpfile();
		ASSERT_NE(m_pFile, nullptr);
		m_channel.SetLogFile(m_pFile);
	}
	void TearDown() override
	{
		// Detaching first keeps the Disconnect in the channel's destructor, which runs after
		// TearDown, from writing to the closed file.
		m_channel.SetLogFile(nullptr);
		fclose(m_pFile);
		SetClockForTesting(nullptr);
	}

	// Every record in the file, checking that the headers and the data add up exactly.
	std::vector<TRecord> Records()
	{
		// Records still buffered in the FILE must reach the file before it is read back from the
		// start.
		fflush(m_pFile);
		std::vector<unsigned char> bytes;
		rewind(m_pFile);
		int c;
		while ((c = fgetc(m_pFile)) != EOF)
			bytes.push_back(static_cast<unsigned char>(c));
		std::vector<TRecord> records;
		size_t at = 0;
		while (at < bytes.size()) {
			// A header cut short, or a length running past the end of the file, fails the test and
			// stops parsing.
			EXPECT_LE(at + 16, bytes.size());
			if (at + 16 > bytes.size())
				break;
			TRecord r;
			r.fd = U32(&bytes[at]);
			r.seconds = U32(&bytes[at + 4]);
			r.milliseconds = U32(&bytes[at + 8]);
			r.event = static_cast<uint16_t>((bytes[at + 12] << 8) | bytes[at + 13]);
			r.length = static_cast<uint16_t>((bytes[at + 14] << 8) | bytes[at + 15]);
			at += 16;
			EXPECT_LE(at + r.length, bytes.size());
			if (at + r.length > bytes.size())
				break;
			r.data.assign(reinterpret_cast<const char *>(&bytes[at]), r.length);
			at += r.length;
			records.push_back(r);
		}
		return records;
	}

	CManualClock m_clock;
	FILE *m_pFile = nullptr;
	CScriptedChannel m_channel;
};

} // namespace

TEST_F(ChannelLogTest, EveryCallLeavesItsRecord)
{
	char buffer[8];
	m_channel.m_nResult = 0;
	EXPECT_EQ(m_channel.Read(sizeof(buffer), buffer), 0); // nothing there: event 1, length 0
	m_channel.m_nResult = 3;
	EXPECT_EQ(m_channel.Read(sizeof(buffer), buffer), 3);
	EXPECT_EQ(m_channel.Write(3, "xyz"), 3);
	m_channel.m_nResult = -1;
	EXPECT_EQ(m_channel.Read(sizeof(buffer), buffer), -1);
	EXPECT_EQ(m_channel.Write(3, "xyz"), -1);
	EXPECT_FALSE(m_channel.Disconnect());
	EXPECT_FALSE(m_channel.Disconnect()); // once only
	EXPECT_EQ(m_channel.Read(sizeof(buffer), buffer), -1);
	EXPECT_EQ(m_channel.Write(3, "xyz"), -1);
	EXPECT_FALSE(m_channel.CheckConnection());
	EXPECT_FALSE(m_channel.Available(nullptr, nullptr));
	// Two Disconnect calls reached DisconnectImp only once.
	EXPECT_EQ(m_channel.m_nDisconnects, 1);

	struct
	{
		uint16_t event;
		std::string data;
	} expected[] = {{1, ""}, {1, "abc"}, {2, "xyz"}, {3, ""}, {4, ""}, {5, ""}, {6, ""}, {7, ""}};
	std::vector<TRecord> records = Records();
	ASSERT_EQ(records.size(), sizeof(expected) / sizeof(expected[0]));
	for (size_t i = 0; i < records.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(records[i].fd, 0x01020304u);
		EXPECT_EQ(records[i].seconds, 1700000001u);
		EXPECT_EQ(records[i].milliseconds, 234u);
		EXPECT_EQ(records[i].event, expected[i].event);
		EXPECT_EQ(records[i].data, expected[i].data);
	}
}

TEST_F(ChannelLogTest, AWriteLongerThanTheLengthFieldIsSplit)
{
	std::string data(70000, 'q');
	// The length field holds at most 65535, so the 70000-byte write becomes records of 65535 and
	// 4465 bytes; the 'r' at index 65535 must open the second record.
	data[65535] = 'r';
	m_channel.m_nResult = 70000;
	EXPECT_EQ(m_channel.Write(70000, data.data()), 70000);
	std::vector<TRecord> records = Records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].event, 2);
	EXPECT_EQ(records[0].length, 65535);
	EXPECT_EQ(records[1].event, 2);
	EXPECT_EQ(records[1].length, 70000 - 65535);
	EXPECT_EQ(records[0].data + records[1].data, data);
}

TEST_F(ChannelLogTest, NoLogNoRecord)
{
	m_channel.SetLogFile(nullptr);
	m_channel.m_nResult = 2;
	EXPECT_EQ(m_channel.Write(2, "ab"), 2);
	m_channel.SetLogFile(m_pFile);
	// The file is attached again only to read it back: the write made while detached added
	// nothing.
	EXPECT_TRUE(Records().empty());
}

TEST_F(ChannelLogTest, ALogFlowTakesTheHeaderAndTheDataAsTwoRecords)
{
	m_channel.SetLogFile(nullptr);
	CCachedFlow flow(false, 0, 0x40000, 1);
	m_channel.SetLogFlow(&flow);
	m_channel.m_nResult = 4;
	EXPECT_EQ(m_channel.Write(4, "abcd"), 4);
	m_channel.m_nResult = 0;
	char buffer[4];
	EXPECT_EQ(m_channel.Read(sizeof(buffer), buffer), 0); // header only
	std::string big(70000, 'z');
	m_channel.m_nResult = 70000;
	EXPECT_EQ(m_channel.Write(70000, big.data()), 70000);
	m_channel.SetLogFlow(nullptr);

	// Seven entries: a header and data for the 4-byte write, a lone header for the empty read, and
	// two header-and-data pairs for the 70000 bytes split at 65535.
	ASSERT_EQ(flow.GetCount(), 7);
	const void *record = nullptr;
	ASSERT_EQ(flow.Get(0, &record), 16);
	const unsigned char *header = static_cast<const unsigned char *>(record);
	EXPECT_EQ(U32(header), 0x01020304u);
	EXPECT_EQ(U32(header + 4), 1700000001u);
	EXPECT_EQ(U32(header + 8), 234u);
	EXPECT_EQ(header[12] * 256 + header[13], 2);
	EXPECT_EQ(header[14] * 256 + header[15], 4);
	ASSERT_EQ(flow.Get(1, &record), 4);
	EXPECT_EQ(std::string(static_cast<const char *>(record), 4), "abcd");
	ASSERT_EQ(flow.Get(2, &record), 16);
	header = static_cast<const unsigned char *>(record);
	EXPECT_EQ(header[12] * 256 + header[13], 1);
	EXPECT_EQ(header[14] * 256 + header[15], 0);
	EXPECT_EQ(flow.Get(3, &record), 16);
	EXPECT_EQ(flow.Get(4, &record), 65535);
	EXPECT_EQ(flow.Get(5, &record), 16);
	EXPECT_EQ(flow.Get(6, &record), 70000 - 65535);
}
