// Terminal-information records: the field rule, the serialisers, and their encryption
// into tagged texts.
#include <algorithm>
#include <memory>
#include <utility>

#include "DeepSuperviseTestSupport.h"
#include "deepsupervise/DeepSuperviseImpl.h"
#include "deepsupervise/DeepSuperviseUserApiImpl.h"
#include "deepsupervise/RecordSerialiser.h"
#include "platform/Clock.h"

using namespace zelvo_deep_supervise;
using namespace ds_test;

namespace {

// The prefix the core prints before each of its messages.
const std::string CORE = "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::";

// A core holding the test source key with the given type.
std::unique_ptr<CDeepSuperviseImpl> KeyedCore(char type = '1')
{
	// The key is registered with version "V". The type sets which padding decryption must use, so
	// OpenSealed has to be given the same type.
	std::unique_ptr<CDeepSuperviseImpl> core(new CDeepSuperviseImpl());
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), type, "V");
	EXPECT_EQ(0, core->RegisterSourcePubKey(&key));
	return core;
}

// Checks the tag of a sealed text and returns its plain text.
std::string OpenSealed(CDeepSuperviseImpl &core, const char *text, char type = '1')
{
	// The check rewrites the text in place, so it works on a copy that includes the terminating
	// zero.
	std::vector<char> copy(text, text + strlen(text) + 1);
	int length = 0;
	EXPECT_TRUE(core.CheckAdditionalEncryptedInfo(copy.data(), &length, nullptr));
	std::string plain;
	// After the check, length counts only the base64 body, without tag or trailer. That body is
	// decoded and decrypted with the test private key.
	EXPECT_TRUE(DecryptText(TestSourcePrivateKey(), std::string(copy.data(), static_cast<size_t>(length)), type, plain));
	return plain;
}

// Zero-fills the member and copies at most WIDTH-1 characters, so a terminator always remains and
// longer texts are cut.
template <size_t WIDTH>
void Set(char (&member)[WIDTH], const std::string &text)
{
	memset(member, 0, WIDTH);
	memcpy(member, text.data(), std::min(text.size(), WIDTH - 1));
}

} // namespace

TEST(FieldRule, TrimAndEscape)
{
	// Runs of spaces become one and leading and trailing spaces go. '@' becomes "&at" while tabs
	// stay. Every field ends with '@', so an empty field is a lone '@'.
	const struct
	{
		const char *Field;
		const char *Result;
	} cases[] = {
		{"ab  cd", "ab cd@"},
		{"  ab  ", "ab@"},
		{"   ", "@"},
		{"a     b c", "a b c@"},
		{"x@y", "x&aty@"},
		{"@", "&at@"},
		{"@ @", "&at &at@"},
		{"a\tb", "a\tb@"},
		{"", "@"},
	};
	for (const auto &c : cases)
	{
		char text[64] = "";
		EXPECT_EQ(0, AppendField(text, sizeof(text), c.Field, strlen(c.Field))) << c.Field;
		EXPECT_STREQ(c.Result, text) << c.Field;
	}
}

TEST(FieldRule, RoomCountsTheSeparatorAndZero)
{
	// "ab@" uses 3 of the 8 bytes, leaving room for 5.
	char text[8] = "ab@";
	// Room 5: a field of 3 fits ("xyz@" and zero), one of 4 does not.
	EXPECT_EQ(-2, AppendField(text, sizeof(text), "wxyz", 4));
	EXPECT_STREQ("ab@", text);
	EXPECT_EQ(0, AppendField(text, sizeof(text), "xyz", 3));
	EXPECT_STREQ("ab@xyz@", text);
	// Room 1: not even an empty field.
	EXPECT_EQ(-2, AppendField(text, sizeof(text), "", 0));
	// The escaped length is what counts.
	char small[5] = "";
	// "a@" escapes to "a&at", four characters, which with '@' and the zero needs 6 of the 5 bytes.
	// With length 1 only "a" is taken, which needs 3.
	EXPECT_EQ(-2, AppendField(small, sizeof(small), "a@", 2));
	EXPECT_EQ(0, AppendField(small, sizeof(small), "a@", 1));
}

TEST(FieldRule, SubmitInfoToStream)
{
	CDeepSuperviseImpl core;
	char text[32] = "";
	// Length 14 covers the whole text, and trimming and collapsing leave "first field".
	EXPECT_EQ(0, core.SubmitInfoToStream(text, sizeof(text), " first  field ", 14));
	EXPECT_EQ(0, core.SubmitInfoToStream(text, sizeof(text), "a@bXXXX", 3));
	// A length past a terminating zero stops at the zero.
	EXPECT_EQ(0, core.SubmitInfoToStream(text, sizeof(text), "z\0hidden", 8));
	EXPECT_STREQ("first field@a&atb@z@", text);
	// After "first field@a&atb@z@", 20 characters, 12 bytes remain. The 13 characters plus '@'
	// plus the zero need 15.
	EXPECT_EQ(-2, core.SubmitInfoToStream(text, sizeof(text), "0123456789abc", 13));
	CStdoutCapture capture;
	EXPECT_EQ(-1, core.SubmitInfoToStream(nullptr, 10, "a", 1));
	EXPECT_EQ(-1, core.SubmitInfoToStream(text, 10, nullptr, 1));
	// Each null argument prints this message once and returns -1.
	EXPECT_EQ(CORE + "SubmitInfoToStream, input param is NULL !\n" + CORE + "SubmitInfoToStream, input param is NULL !\n", capture.Finish());
}

TEST(Serialise, RecordsInTheirFieldOrder)
{
	char text[1024];

	DSWindowsSystemInfo windows;
	memset(&windows, 0, sizeof(windows));
	windows.InfoType = '1';
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), windows));
	// An all-zero record with InfoType '1' gives the type followed by eleven empty members, each
	// closed by '@', so twelve separators in all.
	EXPECT_EQ("1" + std::string(12, '@'), text);

	Set(windows.CollectTime, "2024-01-02 03:04:05");
	Set(windows.IPAddress1, "10.1.2.3");
	Set(windows.IPAddress2, "10.1.2.4");
	Set(windows.MacAddress1, "AABBCCDDEEFF");
	Set(windows.MacAddress2, "112233445566");
	Set(windows.HostName, "host");
	Set(windows.OSVersion, "6.1.0");
	Set(windows.DiskSerial, "DISK");
	Set(windows.CpuID, "CPU");
	Set(windows.BiosSerial, "BIOS");
	Set(windows.SystemDriveInfo, "/,1,ext4,9");
	windows.CollectStatus = '0';
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), windows));
	// The expected text ends with SystemDriveInfo; the CollectStatus value '0' appears nowhere in
	// it.
	EXPECT_STREQ("1@2024-01-02 03:04:05@10.1.2.3@10.1.2.4@AABBCCDDEEFF@112233445566@host@6.1.0@DISK@CPU@BIOS@/,1,ext4,9@", text);

	DSOfflineRecord offline;
	memset(&offline, 0, sizeof(offline));
	offline.InfoType = '6';
	Set(offline.FirstText, "one");
	Set(offline.SecondText, "two");
	offline.EndMark = '2';
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), offline));
	// The empty second field is the collection time that GetOfflineInfo fills in.
	EXPECT_STREQ("6@@one@two@2@", text);

	DSTenFieldInfo ten;
	memset(&ten, 0, sizeof(ten));
	ten.InfoType = 'T';
	Set(ten.CpuID, "cpu");
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), ten));
	// CpuID is the tenth field, so eight empty fields sit between 'T' and it.
	EXPECT_STREQ("T@@@@@@@@@cpu@", text);

	DSElevenFieldInfo eleven;
	memset(&eleven, 0, sizeof(eleven));
	eleven.InfoType = 'E';
	Set(eleven.BiosSerial, "bios");
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), eleven));
	EXPECT_STREQ("E@@@@@@@@@@bios@", text);

	DSNineFieldInfo nine;
	memset(&nine, 0, sizeof(nine));
	nine.InfoType = 'N';
	Set(nine.IPAddress, "ip");
	Set(nine.Field9, "last");
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), nine));
	// IPAddress is the third field and Field9 the ninth.
	EXPECT_STREQ("N@@ip@@@@@@last@", text);

	DSFifteenFieldInfo fifteen;
	memset(&fifteen, 0, sizeof(fifteen));
	fifteen.InfoType = 'F';
	Set(fifteen.Field4, "4");
	Set(fifteen.Field15, "15");
	text[0] = '\0';
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), fifteen));
	EXPECT_STREQ("F@@@4@@@@@@@@@@@15@", text);
}

TEST(Serialise, AdditionalInfoBySelector)
{
	DSAdditionalInfo info;
	memset(&info, 0, sizeof(info));
	Set(info.RelayIPAddress, "r-ip");
	Set(info.RelayPort, "r-p");
	Set(info.RelayTime, "r-t");
	info.InfoType = 'A';
	Set(info.RelayAppID, "r-app");
	Set(info.AppID, "app");
	Set(info.IPAddress, "ip");
	Set(info.Port, "p");
	Set(info.LoginTime, "t");
	Set(info.TerminalIPAddress, "t-ip");
	Set(info.TerminalPort, "t-p");
	Set(info.TerminalInfo, "t-info");
	Set(info.Remark, "rem");
	info.EndMark = 'Z';

	char text[1024] = "";
	// With Selector 1, the seven slots after AppID carry the relay IP, port, time and AppID, then
	// the terminal IP, port and information.
	info.Selector = 1;
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), info));
	EXPECT_STREQ("A@app@r-ip@r-p@r-t@r-app@t-ip@t-p@t-info@rem@Z@", text);

	text[0] = '\0';
	info.Selector = 0;
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), info));
	// With Selector 0, those seven slots take IPAddress, Port and LoginTime followed by four empty
	// fields. Remark and EndMark follow in both cases.
	EXPECT_STREQ("A@app@ip@p@t@@@@@rem@Z@", text);
}

TEST(Serialise, MembersAreReadWithinTheirWidths)
{
	// A member filled to its width without a zero gives its width's characters.
	DSOfflineRecord offline;
	memset(&offline, 'x', sizeof(offline));
	char text[256] = "";
	ASSERT_EQ(0, SerialiseRecord(text, sizeof(text), offline));
	// With no zero inside, the three text members give 20, 21 and 19 characters, their full
	// widths.
	EXPECT_EQ("x@" + std::string(20, 'x') + "@" + std::string(21, 'x') + "@" + std::string(19, 'x') + "@x@", text);

	// The first field that does not fit is the result; the ones before it stay.
	text[0] = '\0';
	// "x@" plus 20 characters and '@' uses 23 of the 30 bytes. The next field needs 21 + '@' +
	// zero = 23 more, so it fails with -2 and the first two fields stay.
	EXPECT_EQ(-2, SerialiseRecord(text, 30, offline));
	EXPECT_EQ("x@" + std::string(20, 'x') + "@", text);
}

TEST(EncryptLocalSysInfo, OnlyInfoTypeGivesOneAndElevenSeparators)
{
	std::unique_ptr<CDeepSuperviseImpl> core = KeyedCore();
	DSWindowsSystemInfo record;
	memset(&record, 0, sizeof(record));
	record.InfoType = '1';
	char out[4096];
	int length = 0;
	ASSERT_EQ(0, core->EncryptLocalSysInfo(&record, out, sizeof(out), &length));
	// One 256-byte block becomes 344 base64 characters, and the 16-character tag brings it to 360.
	EXPECT_EQ(360, length);
	// The separator after the last field is not encrypted, so the text is "1" and eleven '@', one
	// fewer than SerialiseRecord writes.
	EXPECT_EQ("1" + std::string(11, '@'), OpenSealed(*core, out));
}

TEST(EncryptLocalSysInfo, TextLengthsByBlockCount)
{
	std::unique_ptr<CDeepSuperviseImpl> core = KeyedCore();
	struct
	{
		int PlainLength;
		int Sealed;
	} cases[] = {{15, 360}, {245, 360}, {246, 700}, {490, 700}, {491, 1040}};
	for (const auto &c : cases)
	{
		// A fifteen-field record whose fields join to the wanted length: "F", fourteen
		// separators, and members of "@" (three characters once escaped) and "m".
		DSFifteenFieldInfo record;
		memset(&record, 0, sizeof(record));
		record.InfoType = 'F';
		const std::pair<char *, size_t> members[] = {{record.CollectTime, sizeof(record.CollectTime)},
			{record.IPAddress, sizeof(record.IPAddress)}, {record.Field4, sizeof(record.Field4)},
			{record.Field5, sizeof(record.Field5)}, {record.Field6, sizeof(record.Field6)},
			{record.Field7, sizeof(record.Field7)}, {record.Field8, sizeof(record.Field8)},
			{record.Field9, sizeof(record.Field9)}, {record.Field10, sizeof(record.Field10)},
			{record.Field11, sizeof(record.Field11)}, {record.Field12, sizeof(record.Field12)},
			{record.Field13, sizeof(record.Field13)}, {record.Field14, sizeof(record.Field14)},
			{record.Field15, sizeof(record.Field15)}};
		// "F" and fourteen separators make 15 characters. The rest is built from escaped '@',
		// worth 3 each, and 'm', worth 1; for 246, left is 231, which is 77 escaped '@'.
		int left = c.PlainLength - 15;
		std::string expected = "F";
		for (const auto &member : members)
		{
			expected += '@';
			// Each member takes at most its width less one, so its zero stays.
			for (size_t i = 0; i + 1 < member.second && left > 0; i++)
			{
				bool bAt = left >= 3;
				member.first[i] = bAt ? '@' : 'm';
				expected += bAt ? "&at" : "m";
				left -= bAt ? 3 : 1;
			}
		}
		// Nothing left over shows the members had room for the whole wanted length.
		ASSERT_EQ(0, left);
		std::vector<char> out(4096);
		int length = 0;
		ASSERT_EQ(0, core->EncryptLocalSysInfo(&record, out.data(), static_cast<int>(out.size()), &length)) << c.PlainLength;
		std::string plain = OpenSealed(*core, out.data());
		EXPECT_EQ(expected, plain);
		EXPECT_EQ(c.PlainLength, static_cast<int>(plain.size()));
		EXPECT_EQ(c.Sealed, length) << c.PlainLength;
	}
}

TEST(EncryptLocalSysInfo, CapacityFailures)
{
	std::unique_ptr<CDeepSuperviseImpl> core = KeyedCore();
	DSOfflineRecord record;
	memset(&record, 0, sizeof(record));
	record.InfoType = '6';
	Set(record.FirstText, "first");
	record.EndMark = '2';
	struct
	{
		int Capacity;
		int Result;
	} cases[] = {
		{5, -2},    // the serialised text does not fit
		{256, -2},  // EncryptData needs 257
		{300, -2},  // the 344 base64 characters do not fit
		{360, -2},  // the tag does not fit with the zero
		{361, 0},
	};
	for (const auto &c : cases)
	{
		std::vector<char> out(static_cast<size_t>(c.Capacity));
		int length = -1;
		// The capture keeps any printed message out of the test output.
		CStdoutCapture quiet;
		EXPECT_EQ(c.Result, core->EncryptLocalSysInfo(&record, out.data(), c.Capacity, &length)) << c.Capacity;
	}
}

TEST(EncryptLocalSysInfo, NoKeyBadTypeAndNullArguments)
{
	CDeepSuperviseImpl empty;
	DSOfflineRecord record;
	memset(&record, 0, sizeof(record));
	char out[1024];
	memset(out, 'x', sizeof(out));
	int length = 0;
	{
		CStdoutCapture capture;
		// With no key registered, each encryptor returns -3 and prints its own message, and out is
		// left untouched.
		EXPECT_EQ(-3, empty.EncryptLocalSysInfo(&record, out, sizeof(out), &length));
		EXPECT_EQ(-3, empty.EncryptAdditionalInfo(reinterpret_cast<DSAdditionalInfo *>(out), out, sizeof(out), &length));
		EXPECT_EQ(-3, empty.EncryptOfflineInfo(&record, out, sizeof(out), &length));
		EXPECT_EQ(CORE + "EncryptLocalSysInfo, public key is not registerd !\n" + CORE +
				"EncryptAdditionalInfo, public key is not registerd !\n" + CORE + "EncryptOfflineInfo, public key is not registerd !\n",
			capture.Finish());
		EXPECT_EQ(std::string(sizeof(out), 'x'), std::string(out, sizeof(out)));
	}
	{
		std::unique_ptr<CDeepSuperviseImpl> core = KeyedCore('9');
		CStdoutCapture capture;
		EXPECT_EQ(-1, core->EncryptLocalSysInfo(&record, out, sizeof(out), &length));
		// 57 is the character code of '9'; an unsupported type gives -1.
		EXPECT_EQ(CORE + "EncryptLocalSysInfo, encrypt type [57] not support \n", capture.Finish());
	}
	{
		CStdoutCapture capture;
		// A null record or null output gives -1 even on a core without a key, so the null check
		// comes before the key check.
		EXPECT_EQ(-1, empty.EncryptLocalSysInfo(static_cast<const DSOfflineRecord *>(nullptr), out, sizeof(out), &length));
		EXPECT_EQ(-1, empty.EncryptLocalSysInfo(&record, nullptr, sizeof(out), &length));
		EXPECT_EQ(CORE + "EncryptLocalSysInfo, input param is NULL !\n" + CORE + "EncryptLocalSysInfo, input param is NULL !\n", capture.Finish());
	}
}

TEST(EncryptLocalSysInfo, AdditionalAndOfflineAreNotSealed)
{
	std::unique_ptr<CDeepSuperviseImpl> core = KeyedCore();
	DSAdditionalInfo info;
	memset(&info, 0, sizeof(info));
	info.InfoType = 'A';
	Set(info.AppID, "app");
	Set(info.RelayAppID, "hidden with selector 0");
	info.EndMark = 'Z';
	char out[4096];
	int length = 0;
	// Selector is 0 after the memset, so RelayAppID stays out of the text.
	ASSERT_EQ(0, core->EncryptAdditionalInfo(&info, out, sizeof(out), &length));
	// 344 is one block's base64 with no tag, and the plain text has no trailing '@'.
	EXPECT_EQ(344, length);
	std::string plain;
	ASSERT_TRUE(DecryptText(TestSourcePrivateKey(), out, '1', plain));
	EXPECT_EQ("A@app@@@@@@@@@Z", plain);

	DSOfflineRecord record;
	memset(&record, 0, sizeof(record));
	record.InfoType = '6';
	record.EndMark = '2';
	ASSERT_EQ(0, core->EncryptOfflineInfo(&record, out, sizeof(out), &length));
	EXPECT_EQ(344, length);
	ASSERT_TRUE(DecryptText(TestSourcePrivateKey(), out, '1', plain));
	// Only type and end mark are set, so the time and both texts are empty fields.
	EXPECT_EQ("6@@@@2", plain);
}

TEST(GetOfflineInfo, BuildsTheRecordAndCutsTheTexts)
{
	zelvo_zrk::CManualClock clock;
	// The manual clock fixes the collection time, so the expected text can be built from the same
	// clock below.
	zelvo_zrk::SetClockForTesting(&clock);
	CDeepSuperviseImpl *core = new CDeepSuperviseImpl();
	CDeepSuperviseUserApiImpl api(core, nullptr);
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '1', "V");
	ASSERT_EQ(0, api.RegisterSourcePubKey(&key));

	char out[4096];
	int length = 0;
	// Both texts are 25 characters. The record keeps 20 of the first and 18 of the second, one
	// less than the widths 21 and 19 seen earlier.
	ASSERT_EQ(0, api.GetOfflineInfo(out, sizeof(out), &length, "ABCDEFGHIJKLMNOPQRSTUVWXY", "abcdefghijklmnopqrstuvwxy"));
	EXPECT_EQ(360, length);
	time_t seconds = 0;
	int milliseconds = 0;
	clock.RealTime(&seconds, &milliseconds);
	struct tm local;
	// The time is expected in local time, formatted as "%Y-%m-%d %H:%M:%S".
	localtime_r(&seconds, &local);
	char time[32];
	strftime(time, sizeof(time), "%Y-%m-%d %H:%M:%S", &local);
	EXPECT_EQ(std::string("6@") + time + "@ABCDEFGHIJKLMNOPQRST@abcdefghijklmnopqr@2", OpenSealed(*core, out));

	// Null texts become empty fields.
	ASSERT_EQ(0, api.GetOfflineInfo(out, sizeof(out), &length, nullptr, nullptr));
	EXPECT_EQ(std::string("6@") + time + "@@@2", OpenSealed(*core, out));
	// Puts the real clock back for later tests.
	zelvo_zrk::SetClockForTesting(nullptr);
}

TEST(GetOfflineInfo, NewObjectReportsMinusThree)
{
	std::unique_ptr<CDeepSuperviseUserApi> api(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	char out[4096];
	int length = 0;
	CStdoutCapture capture;
	EXPECT_EQ(-3, api->GetOfflineInfo(out, sizeof(out), &length, "a", "b"));
	// Two messages are printed: the core's EncryptLocalSysInfo message, then the API's failure
	// report carrying -3.
	EXPECT_EQ(CORE + "EncryptLocalSysInfo, public key is not registerd !\n"
			"zelvo_deep_supervise::CDeepSuperviseUserApiImpl::GetOfflineInfo failed. retVal [-3]\n",
		capture.Finish());
}
