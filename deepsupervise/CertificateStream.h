// The certification request and answer: their records, their byte streams (every item
// preceded by its length as an unsigned 16-bit little-endian number) and the text form
// in which every stream crosses the module's interface (base64 of a 4-byte
// little-endian length followed by the stream).
#ifndef DS_CERTIFICATE_STREAM_H
#define DS_CERTIFICATE_STREAM_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelvo_deep_supervise {

// The certification request in memory.
struct DSUserCertRequest
{
	char PubKey[2048];                  // requester's public key, PKCS#1 PEM text
	char EncryptType;                   // DS_ENCRYPT_TYPE asked for
	char AppID[31];
	unsigned char AuthCodeDigest[16];   // MD5 of the AuthCode text
	int DigestLen;                      // 16
};

// The certification answer in memory.
struct DSUserCertResponse
{
	char AppID[31];
	char UserKeyType;          // the requester's EncryptType: padding of EncryptedData
	char SourceKeyType;        // type of the source key carried
	char KeyVersion[64];
	char Digest[35];           // MD5 of the encrypted data in the first 16 bytes
	int DigestLen;
	char DigestType;           // '6' for MD5
	int DataLen;
	char EncryptedData[2048];  // the source key text encrypted in 256-byte blocks
};

// Request stream: key, type, AppID, digest. Its length is K + A + D + 9.
size_t RequestStreamLength(const DSUserCertRequest &request);
void WriteRequestStream(const DSUserCertRequest &request, std::vector<unsigned char> &stream);
// Reads a request stream into a zero-filled record. The type is the byte after the type
// length, whatever that length says. False when an item passes the stream's end or its
// member's width (key 2047, AppID 30, digest 16).
bool ReadRequestStream(const unsigned char *stream, size_t length, DSUserCertRequest &request);

// Answer stream: AppID, user key type, source key type, version, digest, digest type,
// data. Its length is A + V + D + N + 17.
size_t AnswerStreamLength(const DSUserCertResponse &answer);
void WriteAnswerStream(const DSUserCertResponse &answer, std::vector<unsigned char> &stream);
// Reads an answer stream into a zero-filled record, every item by the length before it.
// False when an item passes the stream's end or its member's width (AppID 30, one-byte
// items 1, version 63, digest 35, data 2048).
bool ReadAnswerStream(const unsigned char *stream, size_t length, DSUserCertResponse &answer);

// The text form of a stream. False when it cannot be made.
bool StreamToText(const unsigned char *stream, size_t length, std::string &text);
// The stream of a text form. False when the text is null or shorter than 5 characters,
// is not base64, or its length N is negative or more than the bytes after it.
bool TextToStream(const char *text, size_t textLength, std::vector<unsigned char> &stream);

} // namespace zelvo_deep_supervise

#endif
