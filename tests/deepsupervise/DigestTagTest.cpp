// The digest tag and the key-information trailer.
#include <memory>

#include "DeepSuperviseTestSupport.h"
#include "deepsupervise/DeepSuperviseSettings.h"
#include "deepsupervise/DigestTag.h"
#include "deepsupervise/DeepSuperviseImpl.h"

using namespace zelvo_deep_supervise;
using namespace ds_test;

namespace {

// Every message the core prints starts with this prefix, so whole-output comparisons below prepend
// it.
const std::string TAG_PREFIX = "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::";

bool IsTagCharacter(char c)
{
	// strchr also matches the alphabet's terminating zero, so '\0' has to be excluded by hand.
	return strchr(DS_TAG_ALPHABET, c) != nullptr && c != '\0';
}

} // namespace

TEST(DigestTag, SixteenAlphabetCharactersThatDependOnTheSelection)
{
	// The text is long enough that the first selected position lies well inside it.
	std::string text(DS_TAG_FIRST_POSITION + 200, 'a');
	char tag[16];
	ComputeDigestTag(text.data(), text.size(), tag);
	// The tag is 16 characters with no terminating zero, and each one must come from the alphabet.
	for (char c : tag)
	{
		EXPECT_TRUE(IsTagCharacter(c)) << c;
	}
	char again[16];
	ComputeDigestTag(text.data(), text.size(), again);
	// The same text always gives the same tag.
	EXPECT_EQ(0, memcmp(tag, again, 16));

	// A selected character changes the tag.
	std::string changed = text;
	changed[DS_TAG_FIRST_POSITION] = 'b';
	ComputeDigestTag(changed.data(), changed.size(), again);
	EXPECT_NE(0, memcmp(tag, again, 16));
	// With a step of 1 the next position is itself selected, so the case of an unselected
	// character only exists for a larger step.
	if (DS_TAG_POSITION_STEP > 1)
	{
		// A character between two selected ones does not.
		changed = text;
		changed[DS_TAG_FIRST_POSITION + 1] = 'b';
		ComputeDigestTag(changed.data(), changed.size(), again);
		EXPECT_EQ(0, memcmp(tag, again, 16));
	}
	// The selection buffer is zero-filled: a short text and the same text followed by
	// zero bytes give one tag.
	char shortTag[16];
	ComputeDigestTag("ab", 2, shortTag);
	// The literal holds six explicit bytes, four of them zero, and gives the same tag as "ab"
	// alone.
	ComputeDigestTag("ab\0\0\0\0", 6, again);
	EXPECT_EQ(0, memcmp(shortTag, again, 16));
}

TEST(DigestTag, SealNeedsRoomForTagAndZero)
{
	CDeepSuperviseImpl core;
	char text[64] = "0123456789";
	{
		CStdoutCapture capture;
		// "0123456789" is 10 characters. Adding 16 for the tag and 1 for the zero needs 27, so 26
		// is refused with a message and the text is left as it was.
		EXPECT_EQ(-1, core.AddAdditionalEncryptedInfo(text, 26));
		EXPECT_EQ(TAG_PREFIX + "AddAdditionalEncryptedInfo,OutBuf too small,cannot add additional encrypted info!\n", capture.Finish());
		EXPECT_STREQ("0123456789", text);
	}
	ASSERT_EQ(0, core.AddAdditionalEncryptedInfo(text, 27));
	EXPECT_EQ(26u, strlen(text));
	char expected[16];
	ComputeDigestTag("0123456789", 10, expected);
	// The tag goes straight after the text and is computed from the 10 characters before it.
	EXPECT_EQ(0, memcmp(expected, text + 10, 16));

	// A text without its zero inside the capacity never fits.
	char full[8];
	memset(full, 'f', sizeof(full));
	CStdoutCapture quiet;
	// Eight 'f' bytes with no zero are refused with -1, and so is a null text.
	EXPECT_EQ(-1, core.AddAdditionalEncryptedInfo(full, sizeof(full)));
	EXPECT_EQ(-1, core.AddAdditionalEncryptedInfo(nullptr, 100));
}

TEST(DigestTag, KeyInfoTrailerNeedsLengthPlusSeven)
{
	CDeepSuperviseImpl core;
	char text[64] = "abcdefghij";
	int length = 0;
	{
		CStdoutCapture capture;
		// With version "1" the trailer "@1@1@3" is six characters. 10 plus 6 plus the zero makes
		// 17, so capacity 16 fails.
		EXPECT_EQ(-1, core.AddAdditionalKeyInfo(text, 16, &length, "0"));
		EXPECT_EQ(TAG_PREFIX + "AddAdditionalKeyInfo,OutBuf too small,cannot add version info!\n", capture.Finish());
	}
	ASSERT_EQ(0, core.AddAdditionalKeyInfo(text, 17, &length, "3x"));
	// Only the first character of the status argument is used: "3x" gives status '3'. The key type
	// '1' and version "1" are what a core with no registered key writes.
	EXPECT_STREQ("abcdefghij@1@1@3", text);
	// The returned length leaves out the terminating zero.
	EXPECT_EQ(16, length);
}

TEST(DigestTag, SealedTextWithTrailerChecksAndComesBackAsBefore)
{
	CDeepSuperviseImpl core;
	const std::string original = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=base64text";
	char text[256];
	strcpy(text, original.c_str());
	ASSERT_EQ(0, core.AddAdditionalEncryptedInfo(text, sizeof(text)));
	int length = 0;
	ASSERT_EQ(0, core.AddAdditionalKeyInfo(text, sizeof(text), &length, "0"));
	// The 16 tag characters and the six of "@1@1@0" add 22 to the original length.
	EXPECT_EQ(static_cast<int>(original.size()) + 22, length);

	char copy[256];
	strcpy(copy, text);
	DSAdditionalKeyInfo info;
	// Filling with 'z' shows that the check writes each reported field, including KeyVersion's
	// terminator.
	memset(&info, 'z', sizeof(info));
	ASSERT_TRUE(core.CheckAdditionalEncryptedInfo(copy, &length, &info));
	EXPECT_EQ(original, copy);
	EXPECT_EQ(static_cast<int>(original.size()), length);
	EXPECT_EQ('1', info.KeyType);
	EXPECT_STREQ("1", info.KeyVersion);
	EXPECT_EQ('0', info.Status);

	// Without key information wanted the trailer still goes.
	strcpy(copy, text);
	// Null length and info pointers are accepted, and the tag and trailer are still removed.
	ASSERT_TRUE(core.CheckAdditionalEncryptedInfo(copy, nullptr, nullptr));
	EXPECT_EQ(original, copy);

	// A changed selected character fails the check; the trailer stays removed.
	if (static_cast<size_t>(DS_TAG_FIRST_POSITION) < original.size())
	{
		strcpy(copy, text);
		// Swapping between 'Q' and 'R' always gives a different character from the one that was
		// there.
		copy[DS_TAG_FIRST_POSITION] = copy[DS_TAG_FIRST_POSITION] == 'Q' ? 'R' : 'Q';
		EXPECT_FALSE(core.CheckAdditionalEncryptedInfo(copy, &length, nullptr));
		// The failed check has already cut the six trailer characters, so only the 16 tag
		// characters remain after the original.
		EXPECT_EQ(original.size() + 16, strlen(copy));
	}
}

TEST(DigestTag, TrailerForms)
{
	CDeepSuperviseImpl core;
	const std::string body = "body-of-some-text";
	char sealed[256];
	strcpy(sealed, body.c_str());
	ASSERT_EQ(0, core.AddAdditionalEncryptedInfo(sealed, sizeof(sealed)));
	const std::string tagged = sealed;

	struct TCase
	{
		const char *Name;
		std::string Trailer;
		bool bResult;
		char KeyType;
		const char *Version;
		char Status;
	};
	// A version may be empty or up to 63 characters long. A trailer outside these forms is left in
	// place and fails the tag check, so info stays zeroed.
	const TCase cases[] = {
		{"no trailer", "", true, 0, "", 0},
		{"long version", "@2@version-42@9", true, '2', "version-42", '9'},
		{"empty version", "@5@@1", true, '5', "", '1'},
		{"version of 63", "@1@" + std::string(63, 'v') + "@0", true, '1', "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", '0'},
		// Not trailers: the tag check then sees the whole text and fails.
		{"version of 64", "@1@" + std::string(64, 'v') + "@0", false, 0, "", 0},
		{"no @ before the key type", "x1@1@0", false, 0, "", 0},
	};
	for (const TCase &c : cases)
	{
		char text[512];
		snprintf(text, sizeof(text), "%s%s", tagged.c_str(), c.Trailer.c_str());
		DSAdditionalKeyInfo info;
		memset(&info, 0, sizeof(info));
		// Set to -1 so that a success must overwrite it with the body length.
		int length = -1;
		EXPECT_EQ(c.bResult, core.CheckAdditionalEncryptedInfo(text, &length, &info)) << c.Name;
		EXPECT_EQ(c.KeyType, info.KeyType) << c.Name;
		EXPECT_STREQ(c.Version, info.KeyVersion) << c.Name;
		EXPECT_EQ(c.Status, info.Status) << c.Name;
		if (c.bResult)
		{
			EXPECT_EQ(body, text) << c.Name;
			EXPECT_EQ(static_cast<int>(body.size()), length) << c.Name;
		}
	}
}

TEST(DigestTag, ShortTextsFail)
{
	CDeepSuperviseImpl core;
	char empty[1] = "";
	char fifteen[] = "123456789012345";
	char trailerOnly[] = "0123456789abc@1@1@0";  // 13 characters left: too few for a tag
	EXPECT_FALSE(core.CheckAdditionalEncryptedInfo(nullptr, nullptr, nullptr));
	// An empty text and one of 15 characters are both too short to hold a 16-character tag.
	EXPECT_FALSE(core.CheckAdditionalEncryptedInfo(empty, nullptr, nullptr));
	EXPECT_FALSE(core.CheckAdditionalEncryptedInfo(fifteen, nullptr, nullptr));
	// The trailer comes off before the length check fails, as the next line shows.
	EXPECT_FALSE(core.CheckAdditionalEncryptedInfo(trailerOnly, nullptr, nullptr));
	EXPECT_STREQ("0123456789abc", trailerOnly);
}
