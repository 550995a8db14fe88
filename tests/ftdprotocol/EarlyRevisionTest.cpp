/*
 * Exercises packages of the early revisions, the ones below version 10. The vorlan reader decodes
 * their 20-byte header and checks lengths against it. The version-10 ValidPackage accepts any
 * version below 10 as early, leaves the bytes in place and fills a provisional decoded header.
 * FtdcPackageVersionTrans converts up to a new version-10 package with a 32-byte header and back
 * down to an early package. The active early revision, set through
 * SetActiveEarlyRevisionForTesting, decides how long the early header is and where its extra word
 * goes. Unknown revisions end the process, and log lines are captured by CRecordingSink.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "event/FatalStop.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FtdcPackageVersionTrans.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"
#include "support/RecordingSink.h"

using namespace zelvo_zrk;
using namespace zelvo_zrk::early_revision;

namespace {

// The line of the only report, or a note of how many there were.
std::string OnlyLine(CRecordingSink &sink)
{
	std::vector<CRecordingSink::TReport> reports = sink.Reports();
	if (reports.size() != 1)
		return "<" + std::to_string(reports.size()) + " reports>";
	return reports[0].line;
}

std::string Hex(const std::string &text)
{
	std::string bytes;
	// Reads two hex digits at every third position, so "30 01 " gives the bytes 0x30 and 0x01.
	for (size_t i = 0; i + 1 < text.size(); i += 3)
		bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
	return bytes;
}

// The vorlan header of the examples: Version 1, Chain 'L', series 3, TID 0x5031,
// SequenceNo 7, FieldCount 2, ContentLength 12, RequestId 42.
const std::string VORLAN_HEADER = Hex("01 4C 00 03 00 00 50 31 00 00 00 07 00 02 00 0C 00 00 00 2A ");
// Two fields: 0x3001 of 2 bytes and 0x3002 of 2 bytes.
const std::string CONTENT = Hex("30 01 00 02 41 42 30 02 00 02 43 44 ");

// Restores the vorlan revision in its destructor, so a test that returns early on a failed
// assertion still leaves the default for later tests.
class ScopedRevision
{
public:
	explicit ScopedRevision(int revision) { SetActiveEarlyRevisionForTesting(revision); }
	~ScopedRevision() { SetActiveEarlyRevisionForTesting(EARLY_REVISION_VORLAN); }
};

// Received bytes that stay in place while a package views them.
class Received
{
public:
	explicit Received(const std::string &bytes) : m_bytes(bytes) {}
	CFTDCPackage &Package()
	{
		// Every call reattaches the package to the whole stored bytes. Each view therefore starts
		// afresh, and the package never outlives the bytes it views.
		m_package.AttachBuffer(&m_bytes[0], static_cast<int>(m_bytes.size()));
		return m_package;
	}
	const std::string &Bytes() const { return m_bytes; }

private:
	std::string m_bytes;
	CFTDCPackage m_package;
};

std::string View(CPackage *package)
{
	// Copies the bytes the package views right now, from Address for Length, so a view advanced
	// past a header shows only what follows.
	return std::string(package->Address(), package->Length());
}

} // namespace

TEST(EarlyRevision, VorlanReaderDecodesTheExampleHeader)
{
	std::string bytes = VORLAN_HEADER + CONTENT;
	vorlan_revision::CFTDCPackage package;
	package.AttachBuffer(&bytes[0], static_cast<int>(bytes.size()));
	// The result is 32, the 20-byte header plus the 12 content bytes. A valid view then advances
	// past the header, which is why it holds only CONTENT.
	EXPECT_EQ(32, package.ValidPackage());
	const TEarlyFTDCHeader &h = package.GetEarlyHeader();
	EXPECT_EQ(1, h.Version);
	EXPECT_EQ('L', h.Chain);
	EXPECT_EQ(3, h.SequenceSeries);
	EXPECT_EQ(0x5031u, h.TransactionId);
	EXPECT_EQ(7u, h.SequenceNo);
	EXPECT_EQ(2, h.FieldCount);
	EXPECT_EQ(12, h.ContentLength);
	EXPECT_EQ(42u, h.RequestId);
	EXPECT_EQ(CONTENT, View(&package)) << "the view holds the content";
}

TEST(EarlyRevision, ReaderRefusesWrongLengths)
{
	struct TCase
	{
		int length;
		int result;
		const char *line;
	} cases[] = {
		{31, -2,
			"zrk_frame 5 FTDPackage Length Inconsistent: TransactionId=00005031,Length()-FTDCHLEN=11 "
			"m_FTDCHeader.ContentLength=12"},
		{33, -2,
			"zrk_frame 5 FTDPackage Length Inconsistent: TransactionId=00005031,Length()-FTDCHLEN=13 "
			"m_FTDCHeader.ContentLength=12"},
		{19, -1, nullptr},
		{0, -1, nullptr},
	};
	for (const TCase &c : cases) {
		// The trailing "x" makes a 33-byte view possible. Lengths 31 and 33 disagree with
		// ContentLength 12 by one byte and are refused with -2 and a report. Lengths 19 and 0 are
		// shorter than the header and give -1 without a report.
		std::string bytes = VORLAN_HEADER + CONTENT + "x";
		CRecordingSink reports;
		vorlan_revision::CFTDCPackage package;
		package.AttachBuffer(&bytes[0], c.length);
		EXPECT_EQ(c.result, package.ValidPackage()) << c.length;
		// The refused view keeps its length: the reader has not moved past anything.
		EXPECT_EQ(c.length, package.Length()) << "a refused view is not advanced";
		if (c.line != nullptr)
			EXPECT_EQ(c.line, OnlyLine(reports));
		else
			EXPECT_EQ(0u, reports.Reports().size());
	}
}

TEST(EarlyRevision, FTDCValidPackageLeavesTheBytesAndSetsAProvisionalHeader)
{
	Received received(VORLAN_HEADER + CONTENT);
	CFTDCPackage &package = received.Package();
	package.SetHeaderLength(99);
	EXPECT_EQ(32, package.ValidPackage());
	EXPECT_EQ(0, package.GetHeaderLength());
	// Unlike the vorlan reader, the view is not advanced, and the header is decoded into its own
	// area rather than over the bytes.
	EXPECT_EQ(received.Bytes(), View(&package));
	ASSERT_NE(nullptr, package.GetHeader());
	EXPECT_EQ(reinterpret_cast<TFTDCHeader *>(package.GetDecodedHeaderArea()), package.GetHeader());
	// The early header's series 3 becomes the active id, and its SequenceNo and Version read
	// through the version-10 accessors.
	EXPECT_EQ(3, package.GetActiveId());
	EXPECT_EQ(7u, package.GetSequenceNo());
	EXPECT_EQ(1, package.GetVersion());
	EXPECT_EQ(0, package.GetHeader()->HeaderLength);
}

TEST(EarlyRevision, FTDCValidPackageTable)
{
	struct TCase
	{
		const char *name;
		std::string bytes;
		int result;
	} cases[] = {
		{"version 0 with nothing else", std::string(1, '\0'), -1},
		{"version 9 short of the 20 bytes", Hex("09 4C 00 03 ") , -1},
		{"length mismatch", VORLAN_HEADER + CONTENT + "z", -2},
		{"header only", VORLAN_HEADER.substr(0, 14) + Hex("00 00 00 00 00 2A "), 20},
		// Whatever the other bytes hold, a version below 10 is an early package: here
		// bytes that would read as a 32-byte header length.
		{"version 9 with a version-10 look", Hex("09 00 20 4C 00 00 00 01 00 00 50 20 00 05 00 00 00 00 00 00 "), 20},
		{"content longer than the converter carries",
			Hex("01 4C 00 03 00 00 50 31 00 00 00 07 00 00 0F A1 00 00 00 2A ") + std::string(4001, 'c'), -2},
		{"content the converter carries",
			Hex("01 4C 00 03 00 00 50 31 00 00 00 07 00 00 0F A0 00 00 00 2A ") + std::string(4000, 'c'), 4020},
	};
	for (const TCase &c : cases) {
		Received received(c.bytes);
		EXPECT_EQ(c.result, received.Package().ValidPackage()) << c.name;
		// The header length reads 0 in every case, refused ones included.
		EXPECT_EQ(0, received.Package().GetHeaderLength()) << c.name;
	}
}

TEST(EarlyRevision, UnknownActiveRevisionMakesEveryEarlyPackageInvalid)
{
	// Revision 4 is unknown, so ValidPackage refuses every early package with -2. It does not stop
	// the process the way the converter does.
	ScopedRevision revision(4);
	Received received(VORLAN_HEADER + CONTENT);
	EXPECT_EQ(-2, received.Package().ValidPackage());
}

TEST(EarlyRevision, UpConversionOfAVorlanPackage)
{
	Received received(VORLAN_HEADER + CONTENT);
	CFTDCPackage &package = received.Package();
	ASSERT_EQ(32, package.ValidPackage());
	CRecordingSink reports;
	FtdcPackageVersionTrans trans;
	// The result is a new package. The 0x77 passed in appears only in the log line, while the
	// converted package keeps SessionId 0, as the vorlan header has none.
	CFTDCPackage *up = trans.ExecUpFtdcPackageChange(&package, 0x77);
	ASSERT_NE(nullptr, up);
	EXPECT_NE(&package, up);
	EXPECT_EQ(10, up->GetVersion());
	EXPECT_EQ('E', up->GetType());
	EXPECT_EQ(32, up->GetHeader()->HeaderLength);
	EXPECT_EQ('L', up->GetChain());
	EXPECT_EQ(3, up->GetSequenceSeries());
	EXPECT_EQ(7u, up->GetSequenceNo());
	EXPECT_EQ(0x5031u, up->GetTID());
	EXPECT_EQ(42u, up->GetRequestId());
	EXPECT_EQ(0u, up->GetSessionId());
	EXPECT_EQ(12, up->GetContentLength());
	EXPECT_EQ(32, up->GetHeaderLength());
	// The content follows the 32-byte header unchanged.
	EXPECT_EQ(CONTENT, View(up).substr(32));
	EXPECT_EQ("zrk_frame 5 zelvo_zrk::FtdcPackageVersionTrans::ExecUpFtdcPackageChange, receive vorlan ftdc "
			  "package. myVersion[10], pkg version[1], SessionId[0x00000077], pkg SessionId[0x00000000]",
		OnlyLine(reports));

	// The converted package passes the version-10 check, and the log line is written once.
	Received copy(View(up));
	// The result is 44, the 32-byte header plus the 12 content bytes.
	EXPECT_EQ(44, copy.Package().ValidPackage());
	Received second(VORLAN_HEADER + CONTENT);
	ASSERT_EQ(32, second.Package().ValidPackage());
	EXPECT_NE(nullptr, trans.ExecUpFtdcPackageChange(&second.Package(), 0x77));
	// A second vorlan conversion with the same converter still succeeds but adds no report.
	EXPECT_EQ(1u, reports.Reports().size());
}

TEST(EarlyRevision, UpConversionLeavesVersion10Alone)
{
	CFTDCPackage package;
	package.Allocate(100, 50);
	package.PreparePackage(0x5020, 'L');
	package.MakePackage();
	ASSERT_EQ(32, package.ValidPackage());
	FtdcPackageVersionTrans trans;
	// A version-10 package comes back as the same pointer. A package never validated, or a null
	// one, gives nullptr.
	EXPECT_EQ(&package, trans.ExecUpFtdcPackageChange(&package, 0));
	CFTDCPackage notValidated;
	EXPECT_EQ(nullptr, trans.ExecUpFtdcPackageChange(&notValidated, 0));
	EXPECT_EQ(nullptr, trans.ExecUpFtdcPackageChange(nullptr, 0));
}

TEST(EarlyRevision, UpConversionCutsANewerHeader)
{
	// Builds a 40-byte version-11 header: byte 2 holds the header length 40, byte 5 the content
	// length 5, and bytes 32 to 39 are filler the converter must drop.
	std::string header(40, '\0');
	header[0] = 11;
	header[1] = 'R';
	header[2] = 40;
	header[3] = 'C';
	header[5] = 5;
	header[7] = 2;    // series 2
	header[11] = 9;   // TID 9
	header[23] = 0x33; // SessionId 0x33
	for (int i = 32; i < 40; i++)
		header[i] = '#'; // the newer peer's extra header bytes
	Received received(header + "fghij");
	CFTDCPackage &package = received.Package();
	// The result is 45, the 40-byte header plus the 5 content bytes.
	ASSERT_EQ(45, package.ValidPackage());
	EXPECT_EQ(40, package.GetHeaderLength());

	CRecordingSink reports;
	FtdcPackageVersionTrans trans;
	CFTDCPackage *up = trans.ExecUpFtdcPackageChange(&package, 1);
	ASSERT_NE(nullptr, up);
	std::string expected = header.substr(0, 32);
	expected[0] = 10;
	expected[2] = 32;
	// The converted package keeps the first 32 header bytes, with the version rewritten to 10 and
	// the header length to 32, and then the content.
	EXPECT_EQ(expected + "fghij", View(up));
	EXPECT_EQ(32, up->GetHeaderLength());
	EXPECT_EQ("zrk_frame 5 zelvo_zrk::FtdcPackageVersionTrans::ExecUpFtdcPackageChange, receive newer ftdc "
			  "package. myVersion[10], pkg version[11], SessionId[0x00000001], pkg SessionId[0x00000033]",
		OnlyLine(reports));
	// Converting the same package again still succeeds, and no second report is written.
	EXPECT_NE(nullptr, trans.ExecUpFtdcPackageChange(&package, 1));
	EXPECT_EQ(1u, reports.Reports().size()) << "logged for the first newer package only";
}

TEST(EarlyRevision, DownConversionToVorlan)
{
	CFTDCPackage package;
	package.Allocate(4032 - 32, 1000);
	package.PreparePackage(0x5020, 'C');
	package.SetRequestId(42);
	package.SetSequenceSeries(1);
	package.SetSequenceNo(9);
	// The three fields are 15 bytes in all, so the early header written below carries FieldCount 3
	// and ContentLength 15.
	const std::string fields = Hex("30 07 00 01 61 30 08 00 00 30 09 00 02 62 63 ");
	ASSERT_TRUE(package.Append(fields.data(), static_cast<int>(fields.size())));
	ASSERT_EQ(0, package.MakePackage());
	std::string before = View(&package);

	FtdcPackageVersionTrans trans;
	CEarlyFTDCPackage *early = trans.ExecDownFtdcPackageChange(&package);
	ASSERT_NE(nullptr, early);
	EXPECT_EQ(before, View(&package)) << "the version-10 package is left as it was";
	// Before MakePackage, the early package views only the fields. MakePackage then writes the
	// 20-byte header in front of them from the version-10 values: TID 0x5020, chain 'C', series 1,
	// SequenceNo 9 and RequestId 42.
	EXPECT_EQ(fields, View(early));
	ASSERT_EQ(0, early->MakePackage());
	EXPECT_EQ(Hex("01 43 00 01 00 00 50 20 00 00 00 09 00 03 00 0F 00 00 00 2A ") + fields, View(early));

	// Read back by an old peer's reader.
	std::string wire = View(early);
	vorlan_revision::CFTDCPackage reader;
	reader.AttachBuffer(&wire[0], static_cast<int>(wire.size()));
	// The result is 35, the 20-byte header plus the 15 bytes of fields.
	EXPECT_EQ(35, reader.ValidPackage());
	EXPECT_EQ(3, reader.GetEarlyHeader().FieldCount);
}

TEST(EarlyRevision, WriterNeedsRoomForItsHeader)
{
	vorlan_revision::CFTDCPackage package;
	package.Allocate(50, 19);
	package.Reset();
	package.Truncate(0);
	// A reserve of 19 bytes has no room for the 20-byte early header, so MakePackage returns -1. A
	// reserve of 20 succeeds.
	EXPECT_EQ(-1, package.MakePackage());
	package.Allocate(50, 20);
	package.Reset();
	package.Truncate(0);
	EXPECT_EQ(0, package.MakePackage());
	EXPECT_EQ(Hex("00 4C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "), View(&package))
		<< "a fresh package: Version 0, Chain 'L', the rest 0";
}

TEST(EarlyRevision, StockAndMdCarryTheExtraWord)
{
	struct TCase
	{
		int revision;
		uint32_t sessionId;
		uint32_t reserved1;
	} cases[] = {{EARLY_REVISION_STOCK, 0xA1B2C3D4, 0}, {EARLY_REVISION_MD, 0, 0xA1B2C3D4}};
	for (const TCase &c : cases) {
		ScopedRevision revision(c.revision);
		std::string bytes = VORLAN_HEADER + Hex("A1 B2 C3 D4 ") + CONTENT;
		Received received(bytes);
		CFTDCPackage &package = received.Package();
		// The result is 36, the 24-byte header plus the 12 content bytes.
		ASSERT_EQ(36, package.ValidPackage()) << c.revision;
		FtdcPackageVersionTrans trans;
		CFTDCPackage *up = trans.ExecUpFtdcPackageChange(&package, 0);
		ASSERT_NE(nullptr, up);
		EXPECT_EQ(c.sessionId, up->GetSessionId()) << c.revision;
		EXPECT_EQ(c.reserved1, up->GetReserved1()) << c.revision;
		EXPECT_EQ(CONTENT, View(up).substr(32));

		// And back down: the extra word comes from the same header field.
		CEarlyFTDCPackage *down = trans.ExecDownFtdcPackageChange(up);
		ASSERT_NE(nullptr, down);
		EXPECT_EQ(24, down->GetEarlyHeaderLength());
		ASSERT_EQ(0, down->MakePackage());
		// Converting back down rebuilds the original bytes exactly, the extra word included.
		EXPECT_EQ(bytes, View(down)) << c.revision;
	}
}

TEST(EarlyRevision, DownConversionRefusesWhatItCannotCarry)
{
	FtdcPackageVersionTrans trans;
	CFTDCPackage empty;
	EXPECT_EQ(nullptr, trans.ExecDownFtdcPackageChange(&empty));
	EXPECT_EQ(nullptr, trans.ExecDownFtdcPackageChange(nullptr));
	CFTDCPackage big;
	big.Allocate(5000, 64);
	big.PreparePackage(0x5020, 'L');
	std::string content(4001, 'x');
	ASSERT_TRUE(big.Append(content.data(), 4001));
	EXPECT_EQ(nullptr, trans.ExecDownFtdcPackageChange(&big));
}

TEST(EarlyRevisionDeathTest, ConverterStopsOnAnUnknownRevision)
{
	// Each block runs in a child process, so its revision change cannot reach later tests.
	// ValidPackage runs while vorlan is still active, so the stop comes from the converter meeting
	// revision 7. The second block shows that revision 0 stops down conversion as well.
	EXPECT_EXIT(
		{
			Received received(VORLAN_HEADER + CONTENT);
			received.Package().ValidPackage();
			SetActiveEarlyRevisionForTesting(7);
			FtdcPackageVersionTrans trans;
			trans.ExecUpFtdcPackageChange(&received.Package(), 0);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "EmergencyExit:Error early revision !!");
	EXPECT_EXIT(
		{
			SetActiveEarlyRevisionForTesting(0);
			FtdcPackageVersionTrans trans;
			CFTDCPackage package;
			trans.ExecDownFtdcPackageChange(&package);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "EmergencyExit:Error early revision !!");
}
