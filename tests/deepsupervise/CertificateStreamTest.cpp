// The request and answer streams and their text form, against bytes written by hand.
#include "DeepSuperviseTestSupport.h"
#include "deepsupervise/CertificateStream.h"

using namespace zelvo_deep_supervise;

namespace {

// Key "KEY", type '1', AppID "app", digest 00 01 ... 0f.
const char GOLDEN_REQUEST_TEXT[] = "HwAAAAMAS0VZAQAxAwBhcHAQAAABAgMEBQYHCAkKCwwNDg8=";
// AppID "ab", types '1' and '2', version "v1", digest a0 ... af, digest type '6',
// data "xyz".
const char GOLDEN_ANSWER_TEXT[] = "KAAAAAIAYWIBADEBADICAHYxEACgoaKjpKWmp6ipqqusra6vAQA2AwB4eXo=";

DSUserCertRequest GoldenRequest()
{
	DSUserCertRequest request;
	// Zero-filling first makes every byte the fields don't set zero, the tails of strings and any
	// padding included. The whole-structure memcmp comparisons against read-back structures depend
	// on this.
	memset(&request, 0, sizeof(request));
	strcpy(request.PubKey, "KEY");
	request.EncryptType = '1';
	strcpy(request.AppID, "app");
	for (int i = 0; i < 16; i++)
	{
		request.AuthCodeDigest[i] = static_cast<unsigned char>(i);
	}
	request.DigestLen = 16;
	return request;
}

// Builds the answer that the golden answer text encodes: a 16-byte digest and three bytes of data.
// DigestLen and DataLen are the lengths the reader must report for them.
DSUserCertResponse GoldenAnswer()
{
	DSUserCertResponse answer;
	memset(&answer, 0, sizeof(answer));
	strcpy(answer.AppID, "ab");
	answer.UserKeyType = '1';
	answer.SourceKeyType = '2';
	strcpy(answer.KeyVersion, "v1");
	for (int i = 0; i < 16; i++)
	{
		answer.Digest[i] = static_cast<char>(0xa0 + i);
	}
	answer.DigestLen = 16;
	answer.DigestType = '6';
	memcpy(answer.EncryptedData, "xyz", 3);
	answer.DataLen = 3;
	return answer;
}

// Decodes a golden text into its stream bytes. It uses EXPECT_TRUE rather than ASSERT_TRUE because
// gtest's fatal assertions only compile in functions returning void.
std::vector<unsigned char> StreamOf(const char *text)
{
	std::vector<unsigned char> stream;
	EXPECT_TRUE(TextToStream(text, strlen(text), stream));
	return stream;
}

} // namespace

TEST(CertificateStream, RequestMatchesHandWrittenBytes)
{
	DSUserCertRequest request = GoldenRequest();
	// 31 bytes are four items, each a 16-bit length followed by its bytes: key 2+3, type 2+1,
	// AppID 2+3, digest 2+16. This matches the offsets 0, 8 and 13 used in the width cases below.
	EXPECT_EQ(31u, RequestStreamLength(request));
	std::vector<unsigned char> stream;
	WriteRequestStream(request, stream);
	std::string text;
	ASSERT_TRUE(StreamToText(stream.data(), stream.size(), text));
	EXPECT_EQ(GOLDEN_REQUEST_TEXT, text);

	DSUserCertRequest read;
	std::vector<unsigned char> golden = StreamOf(GOLDEN_REQUEST_TEXT);
	ASSERT_TRUE(ReadRequestStream(golden.data(), golden.size(), read));
	// A mismatch anywhere in the structure, even past a string's terminator, fails here. So the
	// reader must leave the unused rest of each member zero, as GoldenRequest does.
	EXPECT_EQ(0, memcmp(&request, &read, sizeof(read)));
}

TEST(CertificateStream, AnswerMatchesHandWrittenBytes)
{
	DSUserCertResponse answer = GoldenAnswer();
	// 40 bytes are seven items: AppID 2+2, each key type 2+1, version 2+2, digest 2+16, digest
	// type 2+1 and data 2+3. Their lengths sit at offsets 0, 4, 7, 10, 14, 32 and 35.
	EXPECT_EQ(40u, AnswerStreamLength(answer));
	std::vector<unsigned char> stream;
	WriteAnswerStream(answer, stream);
	std::string text;
	ASSERT_TRUE(StreamToText(stream.data(), stream.size(), text));
	EXPECT_EQ(GOLDEN_ANSWER_TEXT, text);

	DSUserCertResponse read;
	std::vector<unsigned char> golden = StreamOf(GOLDEN_ANSWER_TEXT);
	ASSERT_TRUE(ReadAnswerStream(golden.data(), golden.size(), read));
	EXPECT_EQ(0, memcmp(&answer, &read, sizeof(read)));
}

TEST(CertificateStream, EveryTruncationIsRefused)
{
	std::vector<unsigned char> request = StreamOf(GOLDEN_REQUEST_TEXT);
	// Every prefix, from empty up to one byte short of the whole stream, must be refused, so no
	// item may be read past the given length.
	for (size_t length = 0; length < request.size(); length++)
	{
		DSUserCertRequest read;
		EXPECT_FALSE(ReadRequestStream(request.data(), length, read)) << length;
	}
	std::vector<unsigned char> answer = StreamOf(GOLDEN_ANSWER_TEXT);
	for (size_t length = 0; length < answer.size(); length++)
	{
		DSUserCertResponse read;
		EXPECT_FALSE(ReadAnswerStream(answer.data(), length, read)) << length;
	}
}

TEST(CertificateStream, ItemsWiderThanTheirMembersAreRefused)
{
	struct TCase
	{
		const char *Name;
		size_t Offset;  // where the 16-bit length to raise sits
		int Length;     // the length written there
		// Picks the golden answer text and ReadAnswerStream instead of the request ones.
		bool bAnswer;
	};
	// Each item is padded out to the length it claims, so only the width check fails.
	const TCase cases[] = {
		{"request key 2048", 0, 2048, false},
		{"request AppID 31", 8, 31, false},
		{"request digest 17", 13, 17, false},
		{"answer AppID 31", 0, 31, true},
		{"answer user key type 2", 4, 2, true},
		{"answer source key type 2", 7, 2, true},
		{"answer version 64", 10, 64, true},
		{"answer digest 36", 14, 36, true},
		{"answer digest type 2", 32, 2, true},
		{"answer data 2049", 35, 2049, true},
	};
	for (const TCase &c : cases)
	{
		std::vector<unsigned char> stream = StreamOf(c.bAnswer ? GOLDEN_ANSWER_TEXT : GOLDEN_REQUEST_TEXT);
		// The length is read low byte first, the same order in which the new length is written
		// back just below.
		size_t old = stream[c.Offset] | (stream[c.Offset + 1] << 8);
		stream[c.Offset] = static_cast<unsigned char>(c.Length & 0xff);
		stream[c.Offset + 1] = static_cast<unsigned char>(c.Length >> 8);
		// Pads the item from its old length to the claimed one, right after its old bytes. For
		// "request AppID 31" old is 3, so 28 'z' bytes go in at 8+2+3=13 and every later item
		// keeps a correct length.
		stream.insert(stream.begin() + static_cast<long>(c.Offset + 2 + old), static_cast<size_t>(c.Length) - old, 'z');
		if (c.bAnswer)
		{
			DSUserCertResponse read;
			EXPECT_FALSE(ReadAnswerStream(stream.data(), stream.size(), read)) << c.Name;
		}
		else
		{
			DSUserCertRequest read;
			EXPECT_FALSE(ReadRequestStream(stream.data(), stream.size(), read)) << c.Name;
		}
	}
}

TEST(CertificateStream, ItemsAtTheirWidthsAreRead)
{
	DSUserCertResponse answer = GoldenAnswer();
	// These are the widest values accepted: 30 AppID characters, 63 version characters, 35 digest
	// bytes and 2048 data bytes. Each is one less than the length refused in the test before.
	memset(answer.AppID, 'a', 30);
	memset(answer.KeyVersion, 'v', 63);
	memset(answer.Digest, 'd', 35);
	answer.DigestLen = 35;
	memset(answer.EncryptedData, 'e', 2048);
	answer.DataLen = 2048;
	std::vector<unsigned char> stream;
	WriteAnswerStream(answer, stream);
	EXPECT_EQ(AnswerStreamLength(answer), stream.size());
	DSUserCertResponse read;
	ASSERT_TRUE(ReadAnswerStream(stream.data(), stream.size(), read));
	EXPECT_EQ(0, memcmp(&answer, &read, sizeof(read)));
	EXPECT_EQ(35, read.DigestLen);
	EXPECT_EQ(2048, read.DataLen);
}

TEST(CertificateStream, RequestTypeIsTheByteAfterItsLength)
{
	// A type item that claims 3 bytes: the first is the type, the item is skipped whole.
	std::vector<unsigned char> stream = StreamOf(GOLDEN_REQUEST_TEXT);
	// stream[5] is the low byte of the type item's length. Raising it to 3 and inserting two bytes
	// at 8, just after the type byte, moves the AppID item to offset 10.
	stream[5] = 3;
	stream.insert(stream.begin() + 8, {'x', 'y'});
	DSUserCertRequest read;
	ASSERT_TRUE(ReadRequestStream(stream.data(), stream.size(), read));
	EXPECT_EQ('1', read.EncryptType);
	EXPECT_STREQ("app", read.AppID);
}

TEST(CertificateStream, TextFormRefusals)
{
	std::vector<unsigned char> stream;
	// Null, short, not base64, a negative length, a length past the bytes.
	EXPECT_FALSE(TextToStream(nullptr, 10, stream));
	// "AAAA" decodes to three bytes, too few for the four-byte length that leads the text form.
	EXPECT_FALSE(TextToStream("AAAA", 4, stream));
	EXPECT_FALSE(TextToStream("A*AAAAAA", 8, stream));
	// The four leading bytes are the length; all 0xff makes it negative.
	std::string negative = Base64Encode(reinterpret_cast<const unsigned char *>("\xff\xff\xff\xff" "abc"), 7);
	EXPECT_FALSE(TextToStream(negative.c_str(), negative.size(), stream));
	// A length of 4 with only three bytes after it.
	std::string tooLong = Base64Encode(reinterpret_cast<const unsigned char *>("\x04\x00\x00\x00" "abc"), 7);
	EXPECT_FALSE(TextToStream(tooLong.c_str(), tooLong.size(), stream));
	// A length shorter than the bytes after it takes that many.
	std::string shorter = Base64Encode(reinterpret_cast<const unsigned char *>("\x02\x00\x00\x00" "abc"), 7);
	ASSERT_TRUE(TextToStream(shorter.c_str(), shorter.size(), stream));
	// Length 2 keeps "ab" and drops the trailing "c".
	EXPECT_EQ(std::string("ab"), std::string(stream.begin(), stream.end()));
}
