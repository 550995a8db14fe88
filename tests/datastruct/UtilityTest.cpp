/*
 * Checks the shared utility routines against fixed expectations: the CSV tokenizer over
 * table-driven lines, SM3 hashing and its text mapping, the day numbering of eight-digit dates
 * with its leap-year rule, and the path-normalizing open and whole-file replace. The Tokens helper
 * drains a parser until it returns null, so each CSV case checks both the token list and the state
 * the parser is left in. The fixture makes a fresh scratch directory before each file test and
 * removes it afterwards, so those tests never see each other's files.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "datastruct/CSVParser.h"
#include "datastruct/Utility.h"
#include "support/RecordingSink.h"

using namespace zelvo_zrk;

namespace {

// One tokenizer case: the input line, every token expected before the first null, and the state
// the parser must end in.
struct TCsvCase
{
	const char *line;
	std::vector<std::string> tokens;
	int finalState;
};

// Collects tokens up to the first null, which comes both at a normal end and after a failure; the
// caller tells these apart through GetState.
std::vector<std::string> Tokens(CCSVParser &parser)
{
	std::vector<std::string> tokens;
	while (char *token = parser.GetNextToken())
		tokens.push_back(token);
	return tokens;
}

} // namespace

TEST(CSVParser, Cases)
{
	// A failure such as an unclosed quote yields no further token, even after earlier good ones.
	// Parsing stops at the first \r or \n. An empty line still gives one empty token, and each
	// comma adds one more token, so ",," gives three.
	const TCsvCase cases[] = {
		{"a,\"b,c\",d", {"a", "b,c", "d"}, CSV_STATE_END},
		{"\"x\"\"y\"", {"x\"y"}, CSV_STATE_END},
		{"\"open", {}, CSV_STATE_UNCLOSED},
		{"a,\"open", {"a"}, CSV_STATE_UNCLOSED},
		{"a,b\r\nmore,text", {"a", "b"}, CSV_STATE_END},
		{"a,b\nc", {"a", "b"}, CSV_STATE_END},
		{"", {""}, CSV_STATE_END},
		{"a,", {"a", ""}, CSV_STATE_END},
		{",,", {"", "", ""}, CSV_STATE_END},
		{"x\"y,z", {"x\"y", "z"}, CSV_STATE_END}, // quotes inside an unquoted token
		{"\"q\"stray,z", {}, CSV_STATE_TOO_LONG}, // text after a closing quote
		{"20240102,TraderApi,17", {"20240102", "TraderApi", "17"}, CSV_STATE_END},
	};
	for (const TCsvCase &c : cases) {
		CCSVParser parser(c.line);
		EXPECT_EQ(Tokens(parser), c.tokens) << c.line;
		EXPECT_EQ(parser.GetState(), c.finalState) << c.line;
		EXPECT_EQ(parser.GetNextToken(), nullptr); // parsing has ended for good
	}
}

TEST(CSVParser, TokenLengthLimit)
{
	// 2048 characters is the longest token accepted; one more is refused, and the log line names
	// that limit.
	std::string fits(2048, 'k');
	std::string line = fits + ",z"; // the parser does not copy its line
	CCSVParser ok(line.c_str());
	EXPECT_EQ(Tokens(ok), (std::vector<std::string>{fits, "z"}));

	// The sink exists before the over-long parse, so the refusal line written during GetNextToken
	// is captured for the check below.
	CRecordingSink sink;
	std::string tooLong(2049, 'k');
	CCSVParser parser(tooLong.c_str());
	EXPECT_EQ(parser.GetNextToken(), nullptr);
	EXPECT_EQ(parser.GetState(), CSV_STATE_TOO_LONG);
	EXPECT_TRUE(sink.Saw("CCSVParser::zelvo_zrk::CCSVParser::GetNextToken, content too long. max support len [2048]"));
}

TEST(SM3DigestText, MapsTheStandardDigestOfTheJoinedTexts)
{
	// SM3("abc") from the standard's own example.
	const unsigned char expected[32] = {0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4, 0x6b, 0xdc,
		0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2, 0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
	// The digest is taken over exactly 3 bytes, so the terminator is not hashed.
	char message[] = "abc";
	unsigned char digest[32];
	SM3Digest(message, 3, digest);
	EXPECT_EQ(memcmp(digest, expected, 32), 0);

	// SM3DigestText hashes its two texts joined, here "ab" then "c", so it must agree with the
	// digest of "abc". Each of the 32 digest bytes becomes one character, alphabet[byte % 62], and
	// text[32] must stay a terminator.
	const char *alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
	char text[33] = {0};
	SM3DigestText(text, "ab", "c");
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(text[i], alphabet[expected[i] % 62]) << i;
	EXPECT_EQ(text[32], '\0');

	// Two empty texts give 32 '0' characters rather than the mapping of a digest.
	char empty[33] = {0};
	SM3DigestText(empty, "", "");
	EXPECT_STREQ(empty, "00000000000000000000000000000000");
}

TEST(DateToDayNumber, Cases)
{
	// Day 1 is 1 January 1980. A date counts the days of all whole years since 1980, then its
	// earlier months, then its day: 19800301 is 31 + 29 + 1 = 61, and 19810101 is 366 + 1 = 367.
	// 1980 to 1999 add 20 × 365 + 5 leap days = 7305. A month above 12 counts only the 12 months
	// of its year.
	struct
	{
		const char *date;
		int day;
	} cases[] = {
		{"19800101", 1},
		{"19800301", 61},	// 1980 is a leap year
		{"19810101", 367},
		{"20000301", 7366}, // 29 February 2000 counted
		{"21000301", 43890}, // 2100 is not a leap year
		{"19790505", 125},	// years before 1980 add nothing
		{"20001301", 7305 + 366 + 1}, // month 13: the 12 months of 2000, never past the table
		{"20009901", 7305 + 366 + 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(DateToDayNumber(c.date), c.day) << c.date;
	// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
	EXPECT_TRUE(IsLeapYear(2000));
	EXPECT_FALSE(IsLeapYear(1900));
	EXPECT_TRUE(IsLeapYear(1996));
	EXPECT_FALSE(IsLeapYear(2023));
}

class NormalizedFopenTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
		char dir[] = "/tmp/qorv_fopen_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		m_dir = dir;
	}
	void TearDown() override
	{
		// Single quotes keep the generated directory name as one shell argument; a failing removal
		// fails the test.
		std::string command = "rm -rf '" + m_dir + "'";
		ASSERT_EQ(system(command.c_str()), 0);
	}
	std::string m_dir;
};

TEST_F(NormalizedFopenTest, SeparatorsBecomeSlashes)
{
	// The subdirectory is made first because the normalized path leads into it. The backslash and
	// the '$' in the odd name both become '/'.
	std::string sub = m_dir + "/flow";
	ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
	std::string odd = m_dir + "\\flow$TraderApiresume.con";
	FILE *file = NormalizedFopen(odd.c_str(), "w+");
	ASSERT_NE(file, nullptr);
	fputs("1", file);
	fclose(file);
	struct stat st;
	std::string real = sub + "/TraderApiresume.con";
	ASSERT_EQ(stat(real.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u); // state files are private to the user
	// Opening again by the already-normalized path reaches the same file and reads back the byte
	// written.
	FILE *again = NormalizedFopen(real.c_str(), "r");
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(fgetc(again), '1');
	fclose(again);
}

TEST_F(NormalizedFopenTest, AReplacedFileIsFoundThroughTheSameSeparators)
{
	std::string sub = m_dir + "/flow";
	ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
	std::string odd = m_dir + "\\flow$TraderApiresume.con";
	// Two replacements in turn: the second's 13 bytes fully replace the first's 5, so the read
	// returns exactly 13 bytes and the mode stays 0600.
	ASSERT_TRUE(NormalizedReplaceWhole(odd.c_str(), "1,,0\n", 5));
	ASSERT_TRUE(NormalizedReplaceWhole(odd.c_str(), "1,20261214,3\n", 13));
	FILE *again = NormalizedFopen(odd.c_str(), "r");
	ASSERT_NE(again, nullptr);
	char line[32] = {};
	EXPECT_EQ(fread(line, 1, sizeof(line) - 1, again), 13u);
	fclose(again);
	EXPECT_STREQ(line, "1,20261214,3\n");
	struct stat st;
	ASSERT_EQ(stat((sub + "/TraderApiresume.con").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	// Refused as an open is: never cut.
	std::string path = m_dir + "/" + std::string(NORMALIZED_PATH_MAX, 'p');
	// errno is cleared so that ENAMETOOLONG can only come from this call; the path is longer than
	// NORMALIZED_PATH_MAX by the directory and slash.
	errno = 0;
	EXPECT_FALSE(NormalizedReplaceWhole(path.c_str(), "x", 1));
	EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(NormalizedFopenTest, MissingFileAndBadArguments)
{
	// A missing file opened for reading, a null path and an unknown mode letter each give null,
	// while "a" creates the file.
	EXPECT_EQ(NormalizedFopen((m_dir + "/absent").c_str(), "r"), nullptr);
	EXPECT_EQ(NormalizedFopen(nullptr, "r"), nullptr);
	EXPECT_EQ(NormalizedFopen((m_dir + "/x").c_str(), "q"), nullptr);
	FILE *append = NormalizedFopen((m_dir + "/log").c_str(), "a");
	ASSERT_NE(append, nullptr);
	fclose(append);
}

TEST_F(NormalizedFopenTest, OverLongPathIsRefusedNotCut)
{
	// Cutting would make two different long names open the same file.
	std::string path = m_dir + "/" + std::string(NORMALIZED_PATH_MAX, 'p');
	errno = 0;
	EXPECT_EQ(NormalizedFopen(path.c_str(), "w"), nullptr);
	EXPECT_EQ(errno, ENAMETOOLONG);
}
