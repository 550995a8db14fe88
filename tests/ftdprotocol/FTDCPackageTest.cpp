/*
 * Covers the version-10 CFTDCPackage. PreparePackage writes a 32-byte header into the reserve
 * before the data. Append and AddField add content, MakePackage fills the lengths, and the header
 * accessors read and write fixed big-endian offsets. ValidPackage judges received views. It gives
 * -1 while too few bytes are in, -2 with a warning report when the lengths disagree or the header
 * is too short, and the total length otherwise. Newer versions are accepted unless switched off. A
 * missing header buffer ends the process.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestFields.h"
#include "event/FatalStop.h"
#include "ftdprotocol/FTDCPackage.h"
#include "support/RecordingSink.h"

using namespace zelvo_zrk;

namespace {

// The line of the only report, or a note of how many there were.
std::string OnlyLine(CRecordingSink &sink)
{
	std::vector<CRecordingSink::TReport> reports = sink.Reports();
	if (reports.size() != 1)
		return "<" + std::to_string(reports.size()) + " reports>";
	return reports[0].line;
}

std::vector<unsigned char> Bytes(const char *data, int length)
{
	return std::vector<unsigned char>(data, data + length);
}

// A 32-byte version-10-style header with the given bytes, then content bytes.
std::string Header(int version, int headerLength, int contentLength, int series = 0)
{
	// Lengths above 3 size the string to the header length, and smaller ones give 32 bytes, so
	// bytes 0 to 7 always exist. Byte 0 is the version, byte 2 the one-byte header length, bytes 4
	// and 5 the big-endian content length, and bytes 6 and 7 the series. For example, Header(10,
	// 20, 12) is 20 bytes long.
	std::string bytes(headerLength > 3 ? headerLength : 32, '\0');
	bytes[0] = static_cast<char>(version);
	bytes[1] = 'O';
	bytes[2] = static_cast<char>(headerLength);
	bytes[3] = 'L';
	bytes[4] = static_cast<char>(contentLength >> 8);
	bytes[5] = static_cast<char>(contentLength & 0xFF);
	bytes[6] = static_cast<char>(series >> 8);
	bytes[7] = static_cast<char>(series & 0xFF);
	return bytes;
}

// A received view: the package is attached to a copy of the bytes.
class ReceivedPackage
{
public:
	explicit ReceivedPackage(const std::string &bytes) : m_bytes(bytes) {}
	CFTDCPackage &Package()
	{
		// Empty bytes are attached as a null pointer with length 0.
		m_package.AttachBuffer(m_bytes.empty() ? nullptr : &m_bytes[0], static_cast<int>(m_bytes.size()));
		return m_package;
	}

private:
	std::string m_bytes;
	CFTDCPackage m_package;
};

} // namespace

TEST(FTDCPackage, PrepareAndMakeGiveTheGoldenHeader)
{
	CFTDCPackage package;
	package.Allocate(4000, 1000);
	TFTDCHeader *header = package.PreparePackage(0x5020, 'L');
	ASSERT_NE(nullptr, header);
	// The header is written at the start of the view, so Address points at it and Length counts
	// just its 32 bytes.
	EXPECT_EQ(reinterpret_cast<char *>(header), package.Address());
	EXPECT_EQ(32, package.Length());
	ASSERT_TRUE(package.Append("0123456789", 10));
	EXPECT_EQ(0, package.MakePackage());

	// The expected bytes are version 10, header length 32 and chain 'L', then content length 10
	// from the Append (big-endian in bytes 4 and 5) and TID 0x5020 in bytes 8 to 11. The rest is
	// zero.
	std::vector<unsigned char> expected = {0x0A, 0x00, 0x20, 0x4C, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x50, 0x20};
	expected.resize(32, 0);
	EXPECT_EQ(expected, Bytes(package.Address(), 32));
	EXPECT_EQ(10, package.GetContentLength());
	EXPECT_EQ(0x5020u, package.GetTID());
	EXPECT_EQ('L', package.GetChain());
}

TEST(FTDCPackage, PrepareDiscardsThePreviousPackage)
{
	CFTDCPackage package;
	package.Allocate(200, 40);
	package.PreparePackage(0x5001, 'C');
	package.SetRequestId(77);
	TTextField record{};
	ASSERT_TRUE(package.AddField(&TTextField::m_Describe, &record));
	char *first = package.Address();

	package.PreparePackage(0x5003, 'L');
	// Preparing again puts the header at the same place and drops the field and the request id. Of
	// the 40 reserve bytes, the header takes 32.
	EXPECT_EQ(first, package.Address()) << "the header sits just before the reserve's end";
	EXPECT_EQ(32, package.Length());
	EXPECT_EQ(0u, package.GetRequestId());
	EXPECT_EQ(0x5003u, package.GetTID());
	// The 8 bytes of reserve left are room for lower layers.
	EXPECT_NE(nullptr, package.Push(8));
	EXPECT_EQ(nullptr, package.Push(1));
}

TEST(FTDCPackage, HeaderAccessorsUseBigEndian)
{
	CFTDCPackage package;
	package.Allocate(100, 32);
	package.PreparePackage(0x12345678, 'L');
	package.SetRequestId(0x01020304);
	package.SetSequenceSeries(4);
	package.SetSequenceNo(0x0A0B0C0D);
	package.SetChain('C');
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(package.Address());
	// TID sits at offset 8, SequenceNo at 12, RequestId at 16 and the series at bytes 6 and 7,
	// each most significant byte first.
	EXPECT_EQ(std::vector<unsigned char>({0x12, 0x34, 0x56, 0x78}), Bytes(package.Address() + 8, 4));
	EXPECT_EQ(std::vector<unsigned char>({0x0A, 0x0B, 0x0C, 0x0D}), Bytes(package.Address() + 12, 4));
	EXPECT_EQ(std::vector<unsigned char>({0x01, 0x02, 0x03, 0x04}), Bytes(package.Address() + 16, 4));
	EXPECT_EQ(0x00, bytes[6]);
	EXPECT_EQ(0x04, bytes[7]);
	EXPECT_EQ('C', bytes[3]);
	EXPECT_EQ(4, package.GetActiveId());
	EXPECT_EQ(0x01020304u, package.GetRequestId());
	EXPECT_EQ(0x0A0B0C0Du, package.GetSequenceNo());
}

TEST(FTDCPackage, MakePackageNeedsAHeader)
{
	CFTDCPackage package;
	// Without Allocate and PreparePackage there is no header: MakePackage returns -1, the getters
	// return 0 and the setters change nothing.
	EXPECT_EQ(-1, package.MakePackage());
	EXPECT_EQ(0, package.GetActiveId());
	EXPECT_EQ(0u, package.GetTID());
	package.SetRequestId(1); // nothing to write to: ignored
}

TEST(FTDCPackage, ValidPackageTable)
{
	struct TCase
	{
		const char *name;
		std::string bytes;
		int result;
		int reportLevel; // 0: no report
	} cases[] = {
		{"exact package", Header(10, 32, 8) + "12345678", 40, 0},
		{"one byte short", Header(10, 32, 8) + "1234567", -2, LOG_WARNING},
		{"one byte more", Header(10, 32, 8) + "123456789", -2, LOG_WARNING},
		{"header only, no content", Header(10, 32, 0), 32, 0},
		{"header cut to 20 bytes", Header(10, 32, 8).substr(0, 20), -1, 0},
		{"empty view", "", -1, 0},
		{"two bytes", Header(10, 32, 0).substr(0, 2), -1, 0},
		{"header length 0", Header(10, 0, 0), -2, LOG_WARNING},
		{"header length 20", Header(10, 20, 12), -2, LOG_WARNING},
		{"header length 31", Header(10, 31, 1), -2, LOG_WARNING},
		{"header length 31, three bytes only", Header(10, 31, 1).substr(0, 3), -2, LOG_WARNING},
		{"content length 0xFFFF", Header(10, 32, 0xFFFF) + "abc", -2, LOG_WARNING},
		{"newer version, longer header", Header(11, 40, 5) + "abcde", 45, 0},
		{"newer version, header length 255", Header(200, 255, 0), 255, 0},
		{"newer version, content the converter cannot hold", Header(11, 32, 4001) + std::string(4001, 'x'), -2,
			LOG_WARNING},
		{"newer version, content the converter holds", Header(11, 32, 4000) + std::string(4000, 'x'), 4032, 0},
	};
	for (const TCase &c : cases) {
		CRecordingSink reports;
		ReceivedPackage received(c.bytes);
		CFTDCPackage &package = received.Package();
		EXPECT_EQ(c.result, package.ValidPackage()) << c.name;
		if (c.reportLevel == 0) {
			EXPECT_EQ(0u, reports.Reports().size()) << c.name;
		} else {
			ASSERT_EQ(1u, reports.Reports().size()) << c.name;
			EXPECT_EQ(c.reportLevel, reports.Reports()[0].level) << c.name;
		}
		if (c.result > 0) {
			// On success the header sits at the start of the view, and its length is byte 2 of the
			// bytes.
			EXPECT_EQ(reinterpret_cast<TFTDCHeader *>(package.Address()), package.GetHeader()) << c.name;
			EXPECT_EQ(static_cast<unsigned char>(c.bytes[2]), package.GetHeaderLength()) << c.name;
		}
	}
}

TEST(FTDCPackage, BodyLengthReportText)
{
	CRecordingSink reports;
	ReceivedPackage received(Header(10, 32, 8) + "1234567");
	EXPECT_EQ(-2, received.Package().ValidPackage());
	// Len 39 is the 32-byte header plus the 7 content bytes, against the ContentLength of 8.
	EXPECT_EQ("zrk_frame 4 FTDCPackage::zelvo_zrk::CFTDCPackage::ValidPackage...error body length. "
			  "ContentLen [8], Len [39], HdrLen [32]",
		OnlyLine(reports));
}

TEST(FTDCPackage, NewerVersionRefusedWhenSwitchedOff)
{
	SetAcceptNewerFtdcVersionForTesting(false);
	CRecordingSink reports;
	ReceivedPackage received(Header(11, 40, 2) + "ab");
	EXPECT_EQ(-2, received.Package().ValidPackage());
	// Newer versions are switched back on right after the call, so later tests see the default.
	// The second view is then accepted at 42, the 40-byte header plus 2 content bytes.
	SetAcceptNewerFtdcVersionForTesting(true);
	EXPECT_EQ("zrk_frame 2 FTDCPACKAGE::zelvo_zrk::CFTDCPackage::ValidPackage...receive newer package, "
			  "verson [11], myVersion [10]",
		OnlyLine(reports));
	ReceivedPackage again(Header(11, 40, 2) + "ab");
	EXPECT_EQ(42, again.Package().ValidPackage());
}

TEST(FTDCPackage, ActiveIdIsTheSeries)
{
	ReceivedPackage received(Header(10, 32, 0, 4));
	CFTDCPackage &package = received.Package();
	ASSERT_EQ(32, package.ValidPackage());
	// The series in bytes 6 and 7 comes back as the active id.
	EXPECT_EQ(4, package.GetActiveId());
}

TEST(FTDCPackage, FieldsFollowTheHeader)
{
	CFTDCPackage sender;
	sender.Allocate(500, 100);
	sender.PreparePackage(0x5003, 'L');
	TTextField record{};
	strcpy(record.BrokerID, "8888");
	strcpy(record.UserID, "trader");
	ASSERT_TRUE(sender.AddField(&TTextField::m_Describe, &record));
	ASSERT_EQ(0, sender.MakePackage());

	ReceivedPackage received(std::string(sender.Address(), sender.Length()));
	CFTDCPackage &package = received.Package();
	// The total is the 32-byte header, the 4-byte field prefix and the 27-byte record.
	ASSERT_EQ(32 + 4 + 27, package.ValidPackage());
	TTextField out{};
	EXPECT_EQ(27, package.GetSingleField(&TTextField::m_Describe, &out));
	EXPECT_STREQ("trader", out.UserID);
}

TEST(FTDCPackage, ValidPackageAfterMoreBytesArrive)
{
	std::string whole = Header(10, 32, 4) + "abcd";
	CFTDCPackage package;
	package.AttachBuffer(&whole[0], 30);
	// Thirty bytes are short of the 32-byte header, so ValidPackage gives -1 and sets no header. A
	// caller can attach again once more bytes are in.
	EXPECT_EQ(-1, package.ValidPackage());
	EXPECT_EQ(nullptr, package.GetHeader());
	package.AttachBuffer(&whole[0], 36);
	EXPECT_EQ(36, package.ValidPackage());
}

TEST(FTDCPackageDeathTest, NoRoomForTheHeaderStops)
{
	// A reserve of 10 bytes cannot hold the 32-byte header, so PreparePackage ends the process.
	// DecodeHeader with a null buffer ends it too. The brackets in the first message are escaped
	// for the death-test regular expression.
	EXPECT_EXIT(
		{
			CFTDCPackage package;
			package.Allocate(100, 10);
			package.PreparePackage(0x5020, 'L');
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "EmergencyExit:\\[rzk_frame\\] Error: EncodeHeader, pBuf is NULL !");
	EXPECT_EXIT(
		{
			CFTDCPackage package;
			package.DecodeHeader(nullptr);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "Error: DecodeHeader, pBuf is NULL !");
}
