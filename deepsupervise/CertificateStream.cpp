/*
 * Turns the certification request and answer records into byte streams and back, and wraps any
 * stream in a length-prefixed base64 text. Each Write function emits the members as items: a
 * 16-bit little-endian length followed by that many bytes. The matching Read function walks the
 * same items in the same order through CStreamReader, so the two orders must stay identical.
 * Readers zero the record first and keep one byte free in each text member, so every string read
 * back is terminated. StreamToText adds the outer 4-byte length after writing, and TextToStream
 * removes it before reading.
 */
#include "deepsupervise/CertificateStream.h"

#include <cstdint>
#include <cstring>

#include "deepsupervise/RsaCrypto.h"

namespace zelvo_deep_supervise {

namespace {

// Counts the text's characters up to its first zero, but never more than width - 1, so a 31-byte
// AppID member with no zero still yields at most 30.
size_t BoundedLength(const char *text, size_t width)
{
	return strnlen(text, width - 1);
}

// Low byte first. Every length written in this file is at most 2048, well under the 65535 that two
// bytes can hold.
void PutLength(std::vector<unsigned char> &stream, size_t length)
{
	stream.push_back(static_cast<unsigned char>(length & 0xff));
	stream.push_back(static_cast<unsigned char>((length >> 8) & 0xff));
}

// A 5-character AppID becomes the bytes 05 00 followed by its 5 characters.
void PutItem(std::vector<unsigned char> &stream, const void *bytes, size_t length)
{
	PutLength(stream, length);
	const unsigned char *p = static_cast<const unsigned char *>(bytes);
	stream.insert(stream.end(), p, p + length);
}

// Reads a stream item by item, never past its end.
class CStreamReader
{
public:
	// m_nPos starts at 0, and each advance is first checked against the bytes left, so m_nPos
	// never passes m_nLength and m_nLength - m_nPos cannot wrap.
	CStreamReader(const unsigned char *stream, size_t length) : m_pStream(stream), m_nLength(length), m_nPos(0) {}

	bool ReadLength(size_t &length)
	{
		// With fewer than two bytes left there is no whole length, so this returns false and the
		// position stays put.
		if (m_nLength - m_nPos < 2)
		{
			return false;
		}
		length = static_cast<size_t>(m_pStream[m_nPos]) | (static_cast<size_t>(m_pStream[m_nPos + 1]) << 8);
		m_nPos += 2;
		return true;
	}

	// An item of at most width bytes, copied into member.
	bool ReadItem(void *member, size_t width, size_t *itemLength)
	{
		size_t length = 0;
		// The item is refused when its length exceeds the member's width or the bytes left, and
		// nothing is copied then.
		if (!ReadLength(length) || length > width || length > m_nLength - m_nPos)
		{
			return false;
		}
		// A zero-length item copies nothing and leaves the zero-filled member as it was.
		if (length > 0)
		{
			memcpy(member, m_pStream + m_nPos, length);
		}
		m_nPos += length;
		if (itemLength != nullptr)
		{
			*itemLength = length;
		}
		return true;
	}

	// The request's type: the byte after the length, then the item skipped by its length.
	bool ReadTypeByte(char &type)
	{
		size_t length = 0;
		// At least one byte must follow the length, even when that length is 0, because the type
		// is always taken from that byte.
		if (!ReadLength(length) || m_nPos >= m_nLength || length > m_nLength - m_nPos)
		{
			return false;
		}
		type = static_cast<char>(m_pStream[m_nPos]);
		// The position moves by the declared length, not by one. With a length of 0 the type byte
		// stays in place and is read again as the start of the next item's length.
		m_nPos += length;
		return true;
	}

private:
	const unsigned char *m_pStream;
	size_t m_nLength;
	size_t m_nPos;
};

} // namespace

size_t RequestStreamLength(const DSUserCertRequest &request)
{
	// Four items carry 8 length bytes, plus the one type byte, giving 9. A 450-character key, a
	// 5-character AppID and a 16-byte digest give 480.
	return BoundedLength(request.PubKey, sizeof(request.PubKey)) + BoundedLength(request.AppID, sizeof(request.AppID)) +
		static_cast<size_t>(request.DigestLen) + 9;
}

void WriteRequestStream(const DSUserCertRequest &request, std::vector<unsigned char> &stream)
{
	stream.clear();
	// The digest length is held between 0 and the member's width, so a negative or oversized
	// DigestLen never reads outside AuthCodeDigest.
	int digestLength = request.DigestLen < 0 ? 0 : request.DigestLen;
	if (digestLength > static_cast<int>(sizeof(request.AuthCodeDigest)))
	{
		digestLength = sizeof(request.AuthCodeDigest);
	}
	// This order (key, type, AppID, digest) must match ReadRequestStream.
	PutItem(stream, request.PubKey, BoundedLength(request.PubKey, sizeof(request.PubKey)));
	PutItem(stream, &request.EncryptType, 1);
	PutItem(stream, request.AppID, BoundedLength(request.AppID, sizeof(request.AppID)));
	PutItem(stream, request.AuthCodeDigest, static_cast<size_t>(digestLength));
}

bool ReadRequestStream(const unsigned char *stream, size_t length, DSUserCertRequest &request)
{
	// The record is zeroed before anything is read, so even a null stream leaves an empty record.
	memset(&request, 0, sizeof(request));
	if (stream == nullptr)
	{
		return false;
	}
	CStreamReader reader(stream, length);
	size_t digestLength = 0;
	// Each width keeps one byte for the terminating zero, except the binary digest. The first
	// failing read ends the chain.
	if (!reader.ReadItem(request.PubKey, sizeof(request.PubKey) - 1, nullptr) ||
		!reader.ReadTypeByte(request.EncryptType) ||
		!reader.ReadItem(request.AppID, sizeof(request.AppID) - 1, nullptr) ||
		!reader.ReadItem(request.AuthCodeDigest, sizeof(request.AuthCodeDigest), &digestLength))
	{
		// A partly read record is wiped, so on false the caller never sees some members filled.
		memset(&request, 0, sizeof(request));
		return false;
	}
	request.DigestLen = static_cast<int>(digestLength);
	// Bytes left after the digest item are not checked and are ignored.
	return true;
}

size_t AnswerStreamLength(const DSUserCertResponse &answer)
{
	// Seven items carry 14 length bytes, plus the three one-byte items, giving 17.
	return BoundedLength(answer.AppID, sizeof(answer.AppID)) + BoundedLength(answer.KeyVersion, sizeof(answer.KeyVersion)) +
		static_cast<size_t>(answer.DigestLen) + static_cast<size_t>(answer.DataLen) + 17;
}

void WriteAnswerStream(const DSUserCertResponse &answer, std::vector<unsigned char> &stream)
{
	stream.clear();
	size_t digestLength = answer.DigestLen < 0 ? 0 : static_cast<size_t>(answer.DigestLen);
	if (digestLength > sizeof(answer.Digest))
	{
		digestLength = sizeof(answer.Digest);
	}
	size_t dataLength = answer.DataLen < 0 ? 0 : static_cast<size_t>(answer.DataLen);
	if (dataLength > sizeof(answer.EncryptedData))
	{
		dataLength = sizeof(answer.EncryptedData);
	}
	// This order must match ReadAnswerStream.
	PutItem(stream, answer.AppID, BoundedLength(answer.AppID, sizeof(answer.AppID)));
	PutItem(stream, &answer.UserKeyType, 1);
	PutItem(stream, &answer.SourceKeyType, 1);
	PutItem(stream, answer.KeyVersion, BoundedLength(answer.KeyVersion, sizeof(answer.KeyVersion)));
	PutItem(stream, answer.Digest, digestLength);
	PutItem(stream, &answer.DigestType, 1);
	PutItem(stream, answer.EncryptedData, dataLength);
}

bool ReadAnswerStream(const unsigned char *stream, size_t length, DSUserCertResponse &answer)
{
	memset(&answer, 0, sizeof(answer));
	if (stream == nullptr)
	{
		return false;
	}
	CStreamReader reader(stream, length);
	size_t digestLength = 0;
	size_t dataLength = 0;
	// Width 1 lets a one-byte member arrive as an empty item, which leaves it zero.
	if (!reader.ReadItem(answer.AppID, sizeof(answer.AppID) - 1, nullptr) ||
		!reader.ReadItem(&answer.UserKeyType, 1, nullptr) ||
		!reader.ReadItem(&answer.SourceKeyType, 1, nullptr) ||
		!reader.ReadItem(answer.KeyVersion, sizeof(answer.KeyVersion) - 1, nullptr) ||
		!reader.ReadItem(answer.Digest, sizeof(answer.Digest), &digestLength) ||
		!reader.ReadItem(&answer.DigestType, 1, nullptr) ||
		!reader.ReadItem(answer.EncryptedData, sizeof(answer.EncryptedData), &dataLength))
	{
		memset(&answer, 0, sizeof(answer));
		return false;
	}
	answer.DigestLen = static_cast<int>(digestLength);
	answer.DataLen = static_cast<int>(dataLength);
	return true;
}

bool StreamToText(const unsigned char *stream, size_t length, std::string &text)
{
	text.clear();
	// The limit keeps the length a non-negative 32-bit value, which TextToStream requires of the
	// prefix.
	if (stream == nullptr || length > 0x7fffffff)
	{
		return false;
	}
	// The framed bytes are the length as 4 little-endian bytes followed by the stream, so a 3-byte
	// stream becomes 7 bytes before encoding.
	std::vector<unsigned char> framed(length + 4);
	framed[0] = static_cast<unsigned char>(length & 0xff);
	framed[1] = static_cast<unsigned char>((length >> 8) & 0xff);
	framed[2] = static_cast<unsigned char>((length >> 16) & 0xff);
	framed[3] = static_cast<unsigned char>((length >> 24) & 0xff);
	if (length > 0)
	{
		memcpy(framed.data() + 4, stream, length);
	}
	text = Base64Encode(framed.data(), framed.size());
	// An empty encoding counts as failure.
	return !text.empty();
}

bool TextToStream(const char *text, size_t textLength, std::vector<unsigned char> &stream)
{
	stream.clear();
	if (text == nullptr || textLength < 5)
	{
		return false;
	}
	std::vector<unsigned char> decoded;
	if (!Base64Decode(text, textLength, decoded) || decoded.size() < 4)
	{
		return false;
	}
	uint32_t raw = static_cast<uint32_t>(decoded[0]) | (static_cast<uint32_t>(decoded[1]) << 8) |
		(static_cast<uint32_t>(decoded[2]) << 16) | (static_cast<uint32_t>(decoded[3]) << 24);
	int32_t length = static_cast<int32_t>(raw);
	// The prefix is read as signed, so a set top bit (FF FF FF FF reads as -1) fails, as does a
	// length past the decoded bytes. Bytes after the declared length are dropped.
	if (length < 0 || static_cast<size_t>(length) > decoded.size() - 4)
	{
		return false;
	}
	stream.assign(decoded.begin() + 4, decoded.begin() + 4 + length);
	return true;
}

} // namespace zelvo_deep_supervise
