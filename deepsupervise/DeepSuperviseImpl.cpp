/*
 * Keeps the module's key state under one mutex and runs the certification handshake and the record
 * encryptions on it. That state is an own RSA key pair plus a held source public key with its type
 * and version. A requester's PrepareUserCertificate makes a new pair and returns a request text;
 * the provider's CheckCertificate checks it and answers with the held source key encrypted under
 * the requester's public key. RegisterRspUserCertificate then decrypts that answer with the
 * private key and keeps the source key. The encryption methods return -3 until some source key is
 * held. Several methods call others that lock m_Mutex again while holding it, relying on the lock
 * being re-entrant.
 */
#include "deepsupervise/DeepSuperviseImpl.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "deepsupervise/DeepSuperviseSettings.h"
#include "deepsupervise/DigestTag.h"
#include "deepsupervise/RecordSerialiser.h"
#include "deepsupervise/RsaCrypto.h"

namespace zelvo_deep_supervise {

// sizeof counts the literal's terminating zero, so this guarantees the key text plus its zero is
// under DS_KEY_TEXT_SIZE bytes.
static_assert(sizeof(DS_DEFAULT_SOURCE_PUBLIC_KEY) < DS_KEY_TEXT_SIZE, "the default source key fits the key buffer");

namespace {

// Every core message has this level and is printed when it is at most the threshold.
const int DS_MESSAGE_LEVEL = 3;
// Since level 3 is not above 5, every message is printed. Raising DS_MESSAGE_LEVEL above the
// threshold would silence them all.
const int DS_LOG_THRESHOLD = 5;

// Most chunks an answer's 2048 data bytes hold.
const int MAX_ANSWER_CHUNKS = 2048 / RSA_BLOCK_SIZE;

// Built by literal concatenation, so name must be a string literal. DS_METHOD("EncryptData")
// yields the fully qualified method name.
#define DS_METHOD(name) "zelvo_deep_supervise::CDeepSuperviseImpl::" name

// The format attribute lets the compiler check arguments against the format. The flush makes each
// message appear at once even when stdout is buffered.
__attribute__((format(printf, 1, 2))) void DsPrint(const char *format, ...)
{
	if (DS_MESSAGE_LEVEL > DS_LOG_THRESHOLD)
	{
		return;
	}
	va_list args;
	va_start(args, format);
	vprintf(format, args);
	va_end(args);
	fflush(stdout);
}

void PrintNullParam(const char *method)
{
	DsPrint("CDeepSuperviseImpl::%s, input param is NULL !\n", method);
}

// The text of a member: its characters before the terminating zero, never more than
// the width allows.
template <size_t WIDTH>
size_t MemberLength(const char (&member)[WIDTH])
{
	return strnlen(member, WIDTH - 1);
}

template <size_t WIDTH>
void CopyMember(char (&member)[WIDTH], const char *text, size_t length)
{
	// A text longer than the member is cut to WIDTH - 1 characters, which always leaves room for
	// the zero.
	if (length > WIDTH - 1)
	{
		length = WIDTH - 1;
	}
	// Zeroing the whole member first terminates the text and clears any bytes left by an earlier,
	// longer value.
	memset(member, 0, WIDTH);
	memcpy(member, text, length);
}

// Writes a stream's text form into out: -1 when it cannot be made, -2 when it does not
// fit with its zero, else 0 with out zeroed and holding the text.
int WriteStreamText(const std::vector<unsigned char> &stream, char *out, int outLength, int *textLength)
{
	std::string text;
	if (!StreamToText(stream.data(), stream.size(), text))
	{
		return -1;
	}
	// The +1 keeps room for the terminating zero, so a 648-character text needs outLength of at
	// least 649.
	if (text.size() + 1 > static_cast<size_t>(outLength))
	{
		return -2;
	}
	// Every caller has already refused a negative outLength before this cast.
	memset(out, 0, static_cast<size_t>(outLength));
	memcpy(out, text.data(), text.size());
	*textLength = static_cast<int>(text.size());
	return 0;
}

} // namespace

// Starts with no keys and no registration. m_nChunkSize is the number of plaintext bytes
// EncryptData puts into each RSA block.
CDeepSuperviseImpl::CDeepSuperviseImpl()
	: m_chSourceKeyType(0), m_nRegisterCount(0), m_nChunkSize(RSA_CHUNK_SIZE)
{
	memset(m_szOwnPublicKey, 0, sizeof(m_szOwnPublicKey));
	memset(m_szOwnPrivateKey, 0, sizeof(m_szOwnPrivateKey));
	memset(m_szSourcePublicKey, 0, sizeof(m_szSourcePublicKey));
	memset(m_szSourceKeyVersion, 0, sizeof(m_szSourceKeyVersion));
}

CDeepSuperviseImpl::~CDeepSuperviseImpl()
{
	// OPENSSL_cleanse is used instead of memset so the wipe of the private key cannot be optimised
	// away.
	OPENSSL_cleanse(m_szOwnPrivateKey, sizeof(m_szOwnPrivateKey));
}

// A key counts as held when its text is non-empty.
bool CDeepSuperviseImpl::HasSourceKey()
{
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	return m_szSourcePublicKey[0] != '\0';
}

char CDeepSuperviseImpl::GetSourceKeyType()
{
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	return m_chSourceKeyType;
}

int CDeepSuperviseImpl::PrepareUserCertificate(const DSUserInfo *userInfo, char *out, int outLength, int *textLength)
{
	const char *method = DS_METHOD("PrepareUserCertificate");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (userInfo == nullptr || out == nullptr || textLength == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	// The type is checked before any key is made, so an unsupported type leaves the held pair
	// unchanged.
	if (!IsSupportedEncryptType(userInfo->EncryptType))
	{
		DsPrint("CDeepSuperviseImpl::%s, Encryptype [%d] not support !\n", method, userInfo->EncryptType);
		DsPrint("CDeepSuperviseImpl::%s, prepare failed. retVal [%d]\n", method, -1);
		return -1;
	}

	// The new pair replaces the held one; the old private text is wiped.
	char publicPem[DS_KEY_TEXT_SIZE];
	char privatePem[DS_KEY_TEXT_SIZE];
	if (!GenerateRsaKeyPair(publicPem, sizeof(publicPem), privatePem, sizeof(privatePem)))
	{
		OPENSSL_cleanse(privatePem, sizeof(privatePem));
		DsPrint("CDeepSuperviseImpl::%s, prepare failed. retVal [%d]\n", method, -1);
		return -1;
	}
	// From here on the held pair is the new one, even if a later step returns -1 or -2, so an
	// answer to any earlier request can no longer be decrypted.
	OPENSSL_cleanse(m_szOwnPrivateKey, sizeof(m_szOwnPrivateKey));
	memcpy(m_szOwnPrivateKey, privatePem, sizeof(m_szOwnPrivateKey));
	OPENSSL_cleanse(privatePem, sizeof(privatePem));
	memcpy(m_szOwnPublicKey, publicPem, sizeof(m_szOwnPublicKey));

	DSUserCertRequest request;
	memset(&request, 0, sizeof(request));
	size_t publicLength = strlen(m_szOwnPublicKey);
	// The request's key member must keep one byte for its zero.
	if (publicLength >= sizeof(request.PubKey))
	{
		DsPrint("CDeepSuperviseImpl::%s, prepare failed. retVal [%d]\n", method, -1);
		return -1;
	}
	memcpy(request.PubKey, m_szOwnPublicKey, publicLength);
	request.EncryptType = userInfo->EncryptType;
	CopyMember(request.AppID, userInfo->AppID, MemberLength(userInfo->AppID));
	// Only the MD5 of the AuthCode travels, and CheckKernelUserCertificate compares it with the
	// digest of its own AuthCode.
	Md5Digest(userInfo->AuthCode, MemberLength(userInfo->AuthCode), request.AuthCodeDigest);
	request.DigestLen = MD5_DIGEST_SIZE;

	// This checks the stream's byte length only. The text, base64 of the stream plus its 4-byte
	// prefix, is about a third longer, and WriteStreamText checks it next, also returning -2.
	if (outLength < 0 || static_cast<size_t>(outLength) < RequestStreamLength(request))
	{
		DsPrint("CDeepSuperviseImpl::%s, struct to stream failed. retVal [%d]\n", method, -2);
		return -2;
	}
	std::vector<unsigned char> stream;
	WriteRequestStream(request, stream);
	return WriteStreamText(stream, out, outLength, textLength);
}

int CDeepSuperviseImpl::RegisterRspUserCertificate(const char *answerText)
{
	const char *method = DS_METHOD("RegisterRspUserCertificate");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (answerText == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	std::vector<unsigned char> stream;
	DSUserCertResponse answer;
	// Both the text form and every item of the answer must parse, and a malformed answer returns
	// -1 without a message.
	if (!TextToStream(answerText, strlen(answerText), stream) || !ReadAnswerStream(stream.data(), stream.size(), answer))
	{
		return -1;
	}

	bool ok = false;
	std::string sourceKey;
	// '6' marks MD5, and any other digest type is refused.
	if (answer.DigestType != '6')
	{
		DsPrint("CDeepSuperviseImpl::%s, DgstType [%d] not support \n And SourceDgstType is [%d]\n srcdgstrlt is[%.*s]\n srcdgstlen is[%d]\n",
			method, '6', answer.DigestType, static_cast<int>(sizeof(answer.Digest)), answer.Digest, answer.DigestLen);
	}
	else
	{
		unsigned char digest[MD5_DIGEST_SIZE];
		// After ReadAnswerStream, DataLen is at most 2048. Only the first 16 of Digest's 35 bytes
		// are compared.
		Md5Digest(answer.EncryptedData, static_cast<size_t>(answer.DataLen), digest);
		if (memcmp(digest, answer.Digest, MD5_DIGEST_SIZE) != 0)
		{
			DsPrint("CDeepSuperviseImpl::%s, MD5 check failed !\n", method);
		}
		else if (!IsSupportedEncryptType(answer.UserKeyType))
		{
			DsPrint("CDeepSuperviseImpl::%s, pub key type[%d] not support !\n", method, answer.UserKeyType);
		}
		else
		{
			// Whole blocks in order; a shorter rest is ignored.
			char plain[2048 + 1];
			memset(plain, 0, sizeof(plain));
			size_t plainLength = 0;
			// UserKeyType chooses the padding each block is decrypted with, which is why it had to
			// be a supported type.
			TRsaKey privateKey = LoadRsaKey(m_szOwnPrivateKey, true);
			ok = true;
			// With DataLen 600 and 256-byte blocks, 2 blocks are decrypted and the last 88 bytes
			// are skipped.
			for (int block = 0; block < answer.DataLen / RSA_BLOCK_SIZE; block++)
			{
				unsigned char bytes[RSA_BLOCK_SIZE];
				int length = RsaPrivateDecrypt(reinterpret_cast<const unsigned char *>(answer.EncryptedData) + block * RSA_BLOCK_SIZE,
					privateKey.get(), bytes, answer.UserKeyType);
				// A failed block, or output that would leave no room for the zero, aborts the
				// whole answer.
				if (length < 0 || plainLength + static_cast<size_t>(length) > sizeof(plain) - 1)
				{
					ok = false;
					break;
				}
				memcpy(plain + plainLength, bytes, static_cast<size_t>(length));
				plainLength += static_cast<size_t>(length);
			}
			// The answer must carry a key that can be used: an empty or unreadable
			// text (no whole block, another requester's key) is refused.
			if (ok)
			{
				// The text ends at its first zero, which drops the zero bytes the sender used to
				// pad its last chunk.
				sourceKey.assign(plain, strnlen(plain, sizeof(plain) - 1));
				ok = !sourceKey.empty() && IsUsableSourceKey(sourceKey.c_str());
			}
			if (!ok)
			{
				DsPrint("CDeepSuperviseImpl::%s, private_decrypt failed !\n", method);
			}
		}
	}
	if (!ok)
	{
		DsPrint("CDeepSuperviseImpl::%s, register certificate failed. retVal [%d]\n", method, -1);
		return -1;
	}
	// The held key, type and version change only here, after every check has passed, so a failing
	// answer leaves them as they were. Unlike RegisterSourcePubKey, this neither checks nor raises
	// m_nRegisterCount.
	CopyMember(m_szSourcePublicKey, sourceKey.data(), sourceKey.size());
	m_chSourceKeyType = answer.SourceKeyType;
	CopyMember(m_szSourceKeyVersion, answer.KeyVersion, MemberLength(answer.KeyVersion));
	return 0;
}

void CDeepSuperviseImpl::RegisterDefaultSourcePubKey()
{
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	// Type '1' and version "1" go with the built-in key. m_nRegisterCount is left alone, so
	// RegisterSourcePubKey still works afterwards.
	CopyMember(m_szSourcePublicKey, DS_DEFAULT_SOURCE_PUBLIC_KEY, strlen(DS_DEFAULT_SOURCE_PUBLIC_KEY));
	m_chSourceKeyType = '1';
	CopyMember(m_szSourceKeyVersion, "1", 1);
}

int CDeepSuperviseImpl::AddAdditionalKeyInfo(char *text, int capacity, int *textLength, const char *status)
{
	const char *method = DS_METHOD("AddAdditionalKeyInfo");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (text == nullptr || status == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	// With a capacity of 0 or less, or no zero within capacity, the check below fails and text is
	// left unchanged.
	size_t length = capacity > 0 ? strnlen(text, static_cast<size_t>(capacity)) : 0;
	// Needs room for six trailer characters plus the zero: a 10-character text needs capacity 17
	// and becomes 16 characters.
	if (static_cast<int64_t>(capacity) < static_cast<int64_t>(length) + 7)
	{
		DsPrint("CDeepSuperviseImpl::%s,OutBuf too small,cannot add version info!\n", method);
		return -1;
	}
	// The trailer has the form "@<type>@<version>@<status>", here with type '1' and version "1".
	// This is the layout CheckAdditionalEncryptedInfo strips off.
	memcpy(text + length, "@1@1@", 5);
	text[length + 5] = status[0];
	text[length + 6] = '\0';
	if (textLength != nullptr)
	{
		*textLength = static_cast<int>(length + 6);
	}
	return 0;
}

int CDeepSuperviseImpl::CheckProxyUserCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength)
{
	return CheckCertificate(DS_METHOD("CheckProxyUserCertificate"), true, userInfo, requestText, out, outLength, textLength);
}

int CDeepSuperviseImpl::CheckSourceEncryptCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength)
{
	return CheckCertificate(DS_METHOD("CheckSourceEncryptCertificate"), false, userInfo, requestText, out, outLength, textLength);
}

// Shared body of both Check methods. bNeedSourceKey also chooses which failure message is printed.
int CDeepSuperviseImpl::CheckCertificate(const char *method, bool bNeedSourceKey, const DSUserInfo *userInfo,
	const char *requestText, char *out, int outLength, int *textLength)
{
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (userInfo == nullptr || requestText == nullptr || out == nullptr || textLength == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	// Only the proxy check demands a held key up front. The other reaches
	// CheckKernelUserCertificate, which refuses an empty key with -1.
	if (bNeedSourceKey && m_szSourcePublicKey[0] == '\0')
	{
		return -3;
	}
	std::vector<unsigned char> stream;
	DSUserCertRequest request;
	if (!TextToStream(requestText, strlen(requestText), stream) || !ReadRequestStream(stream.data(), stream.size(), request))
	{
		return -1;
	}
	DSUserCertResponse answer;
	memset(&answer, 0, sizeof(answer));
	// The held key, type and version are read under the lock already taken, so they cannot change
	// between the check and the answer.
	int result = CheckKernelUserCertificate(userInfo, request, m_szSourcePublicKey, m_chSourceKeyType, m_szSourceKeyVersion, answer);
	if (result != 0)
	{
		if (bNeedSourceKey)
		{
			DsPrint("CDeepSuperviseImpl::%s, check certificate failed. retVal [%d]\n", method, result);
		}
		else
		{
			DsPrint("CDeepSuperviseImpl::%s, check kernel certificate failed. retVal [%d]\n", method, result);
		}
		return result;
	}
	// This is checked against the answer stream's byte length, and WriteStreamText then checks the
	// longer text.
	if (outLength < 0 || static_cast<size_t>(outLength) < AnswerStreamLength(answer))
	{
		DsPrint("CDeepSuperviseImpl::%s, struct to stream failed. retVal [%d]\n", method, -2);
		return -2;
	}
	// WriteAnswerStream clears the vector first, so reusing the request's stream is harmless.
	WriteAnswerStream(answer, stream);
	return WriteStreamText(stream, out, outLength, textLength);
}

int CDeepSuperviseImpl::CheckKernelUserCertificate(const DSUserInfo *userInfo, const DSUserCertRequest &request,
	const char *sourceKey, char sourceKeyType, const char *sourceKeyVersion, DSUserCertResponse &answer)
{
	const char *method = DS_METHOD("CheckKernelUserCertificate");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	size_t appIdLength = MemberLength(userInfo->AppID);
	// Lengths are compared first, so "ab" against "abc" fails even though the shorter one is a
	// prefix of the longer.
	if (appIdLength != MemberLength(request.AppID) || memcmp(userInfo->AppID, request.AppID, appIdLength) != 0)
	{
		DsPrint("CDeepSuperviseImpl::%s, appId check failed. UserAppID[%.*s], UserCert AppID[%s] !\n", method,
			static_cast<int>(appIdLength), userInfo->AppID, request.AppID);
		return -1;
	}
	if (!IsSupportedEncryptType(request.EncryptType))
	{
		DsPrint("CDeepSuperviseImpl::%s, encrypt type [%d] not support\n", method, request.EncryptType);
		return -1;
	}
	unsigned char digest[MD5_DIGEST_SIZE];
	Md5Digest(userInfo->AuthCode, MemberLength(userInfo->AuthCode), digest);
	// A wrong AuthCode returns -3, which callers can tell apart from the -1 of the other refusals.
	if (memcmp(digest, request.AuthCodeDigest, MD5_DIGEST_SIZE) != 0)
	{
		DsPrint("CDeepSuperviseImpl::%s, md5 check faield\n", method);
		return -3;
	}

	// The held key is sent in 245-byte chunks, the last one filled up with zero bytes.
	// A key that is empty, unreadable or longer than the answer's data holds is not
	// sent: the requester could not register it.
	size_t keyLength = strnlen(sourceKey, DS_KEY_TEXT_SIZE - 1);
	// Ceiling division: a 451-character key needs 2 chunks of 245 bytes, and so 512 bytes of data.
	int chunks = static_cast<int>((keyLength + RSA_CHUNK_SIZE - 1) / RSA_CHUNK_SIZE);
	TRsaKey requesterKey = LoadRsaKey(request.PubKey, false);
	// Encryption needs 1 to MAX_ANSWER_CHUNKS chunks (8 blocks of 256, so keys up to 1960
	// characters), a usable source key and a requester key that loaded.
	bool ok = chunks >= 1 && chunks <= MAX_ANSWER_CHUNKS && IsUsableSourceKey(sourceKey) && requesterKey;
	for (int i = 0; ok && i < chunks; i++)
	{
		unsigned char chunk[RSA_CHUNK_SIZE];
		memset(chunk, 0, sizeof(chunk));
		size_t offset = static_cast<size_t>(i) * RSA_CHUNK_SIZE;
		size_t length = keyLength - offset < static_cast<size_t>(RSA_CHUNK_SIZE) ? keyLength - offset : RSA_CHUNK_SIZE;
		memcpy(chunk, sourceKey + offset, length);
		unsigned char *block = reinterpret_cast<unsigned char *>(answer.EncryptedData) + static_cast<size_t>(i) * RSA_BLOCK_SIZE;
		// Each chunk goes in at full size, zero padding included, and must yield exactly one
		// block, so block i sits at offset i * RSA_BLOCK_SIZE.
		ok = RsaPublicEncrypt(chunk, RSA_CHUNK_SIZE, requesterKey.get(), block, request.EncryptType) == RSA_BLOCK_SIZE;
	}
	if (!ok)
	{
		DsPrint("CDeepSuperviseImpl::%s, public_encrypt faield\n", method);
		return -1;
	}

	// answer arrives zeroed from CheckCertificate, and its other members are filled only after
	// every block has succeeded.
	CopyMember(answer.AppID, userInfo->AppID, appIdLength);
	answer.UserKeyType = request.EncryptType;
	answer.SourceKeyType = sourceKeyType;
	CopyMember(answer.KeyVersion, sourceKeyVersion, strnlen(sourceKeyVersion, DS_KEY_VERSION_SIZE - 1));
	answer.DigestType = '6';
	answer.DataLen = chunks * RSA_BLOCK_SIZE;
	// The digest covers exactly the DataLen encrypted bytes and fills the first 16 bytes of
	// Digest, which is what RegisterRspUserCertificate recomputes.
	Md5Digest(answer.EncryptedData, static_cast<size_t>(answer.DataLen), reinterpret_cast<unsigned char *>(answer.Digest));
	answer.DigestLen = MD5_DIGEST_SIZE;
	return 0;
}

int CDeepSuperviseImpl::RegisterSourcePubKey(const DSSourcePubKey *key)
{
	const char *method = DS_METHOD("RegisterSourcePubKey");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	// An empty key counts as a missing parameter.
	if (key == nullptr || key->PubKey[0] == '\0')
	{
		PrintNullParam(method);
		return -1;
	}
	// Only the first successful call registers; later calls return -1 without touching the held
	// key.
	if (m_nRegisterCount >= 1)
	{
		DsPrint("CDeepSuperviseImpl::%s, RegisterSourcePubKey can only be used one time.\n", method);
		return -1;
	}
	CopyMember(m_szSourcePublicKey, key->PubKey, MemberLength(key->PubKey));
	CopyMember(m_szSourceKeyVersion, key->KeyVersion, MemberLength(key->KeyVersion));
	m_chSourceKeyType = key->EncryptType;
	m_nRegisterCount = 1;
	return 0;
}

const char *CDeepSuperviseImpl::GetReservedInfo()
{
	return "";
}

int CDeepSuperviseImpl::EncryptData(const char *data, int dataLength, DS_ENCRYPT_TYPE type, char *out, int outLength, int *resultLength)
{
	const char *method = DS_METHOD("EncryptData");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	// data may be null only when dataLength is 0, and negative lengths are refused.
	if (out == nullptr || resultLength == nullptr || dataLength < 0 || outLength < 0 || (data == nullptr && dataLength > 0))
	{
		PrintNullParam(method);
		return -1;
	}
	if (m_szSourcePublicKey[0] == '\0')
	{
		DsPrint("CDeepSuperviseImpl::%s, public key is not registerd !\n", method);
		return -3;
	}
	// out is zeroed from here on, even when the type is then refused.
	memset(out, 0, static_cast<size_t>(outLength));
	if (!IsSupportedEncryptType(type))
	{
		DsPrint("CDeepSuperviseImpl::%s, encrypt type[%d] not support !\n", method, static_cast<int>(type));
		return -1;
	}
	// Computed in 64 bits so the ceiling division cannot overflow. 500 bytes in 245-byte chunks
	// make 3 blocks and need outLength of at least 769.
	int64_t chunks = (static_cast<int64_t>(dataLength) + m_nChunkSize - 1) / m_nChunkSize;
	if (static_cast<int64_t>(outLength) < chunks * RSA_BLOCK_SIZE + 1)
	{
		DsPrint("CDeepSuperviseImpl::%s, outbufLen is not bigger enough !\n", method);
		return -2;
	}
	// With no data no key is loaded: chunks is 0, out stays zeroed and resultLength becomes 0.
	TRsaKey sourceKey = chunks > 0 ? LoadRsaKey(m_szSourcePublicKey, false) : TRsaKey();
	for (int64_t i = 0; i < chunks; i++)
	{
		int64_t offset = i * m_nChunkSize;
		// Every chunk is m_nChunkSize bytes except the last, which takes whatever is left.
		int length = static_cast<int>(dataLength - offset < m_nChunkSize ? dataLength - offset : m_nChunkSize);
		unsigned char block[RSA_BLOCK_SIZE];
		memset(block, 0, sizeof(block));
		if (RsaPublicEncrypt(reinterpret_cast<const unsigned char *>(data) + offset, length, sourceKey.get(), block, type) != RSA_BLOCK_SIZE)
		{
			DsPrint("CDeepSuperviseImpl::%s, public_encrypt failed !\n", method);
			return -1;
		}
		// Blocks are laid end to end. The output is binary and may contain zeros, so its length
		// comes only through resultLength, not strlen.
		memcpy(out + i * RSA_BLOCK_SIZE, block, sizeof(block));
	}
	*resultLength = static_cast<int>(chunks * RSA_BLOCK_SIZE);
	return 0;
}

template <class TRecord>
int CDeepSuperviseImpl::EncryptRecord(const char *method, const TRecord *record, char *out, int outLength, int *textLength, bool bSeal)
{
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (record == nullptr || out == nullptr || textLength == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	if (m_szSourcePublicKey[0] == '\0')
	{
		DsPrint("CDeepSuperviseImpl::%s, public key is not registerd !\n", method);
		return -3;
	}
	// A negative outLength is treated as 0, so the memsets below write nothing.
	if (outLength < 0)
	{
		outLength = 0;
	}
	memset(out, 0, static_cast<size_t>(outLength));
	// The held source key's type also serves as the encryption type passed to EncryptData.
	if (!IsSupportedEncryptType(m_chSourceKeyType))
	{
		DsPrint("CDeepSuperviseImpl::%s, encrypt type [%d] not support \n", method, m_chSourceKeyType);
		return -1;
	}
	// out holds in turn the serialised text, the encrypted blocks and the base64 result. A nonzero
	// result from SerialiseRecord is returned as is.
	int result = SerialiseRecord(out, outLength, *record);
	if (result != 0)
	{
		return result;
	}
	// The fields joined by "@": the last separator goes.
	std::string plain(out, strnlen(out, static_cast<size_t>(outLength)));
	// The plain text is copied into a string because EncryptData writes over out. For example,
	// "a@b@" becomes "a@b".
	if (!plain.empty() && plain.back() == '@')
	{
		plain.pop_back();
	}
	memset(out, 0, static_cast<size_t>(outLength));

	int encryptedLength = 0;
	result = EncryptData(plain.data(), static_cast<int>(plain.size()), static_cast<DS_ENCRYPT_TYPE>(m_chSourceKeyType), out, outLength,
		&encryptedLength);
	if (result != 0)
	{
		return result;
	}
	// The blocks are base64-encoded and out is zeroed again, so it must hold the text plus its
	// zero or the call returns -2.
	std::string text = Base64Encode(reinterpret_cast<const unsigned char *>(out), static_cast<size_t>(encryptedLength));
	memset(out, 0, static_cast<size_t>(outLength));
	if (text.size() + 1 > static_cast<size_t>(outLength))
	{
		return -2;
	}
	memcpy(out, text.data(), text.size());
	// Sealing appends the digest tag. When there is no room, -2 is returned and out holds the
	// unsealed text.
	if (bSeal && AddAdditionalEncryptedInfo(out, outLength) != 0)
	{
		return -2;
	}
	*textLength = static_cast<int>(strlen(out));
	return 0;
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptLocalSysInfo"), record, out, outLength, textLength, true);
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(const DSNineFieldInfo *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptLocalSysInfo"), record, out, outLength, textLength, true);
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(const DSFifteenFieldInfo *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptLocalSysInfo"), record, out, outLength, textLength, true);
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(const DSTenFieldInfo *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptLocalSysInfo"), record, out, outLength, textLength, true);
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(const DSWindowsSystemInfo *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptLocalSysInfo"), record, out, outLength, textLength, true);
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(const DSElevenFieldInfo *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptLocalSysInfo"), record, out, outLength, textLength, true);
}

// Unlike the EncryptLocalSysInfo overloads, no digest tag is appended.
int CDeepSuperviseImpl::EncryptAdditionalInfo(const DSAdditionalInfo *info, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptAdditionalInfo"), info, out, outLength, textLength, false);
}

// Takes the same record as the DSOfflineRecord overload of EncryptLocalSysInfo, but without the
// digest tag.
int CDeepSuperviseImpl::EncryptOfflineInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength)
{
	return EncryptRecord(DS_METHOD("EncryptOfflineInfo"), record, out, outLength, textLength, false);
}

int CDeepSuperviseImpl::SubmitInfoToStream(char *text, int capacity, const char *field, int fieldLength)
{
	const char *method = DS_METHOD("SubmitInfoToStream");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (text == nullptr || field == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	// A negative fieldLength is refused silently, before it could turn into a huge size_t for
	// strnlen.
	if (fieldLength < 0)
	{
		return -1;
	}
	// The field's characters, never past a terminating zero inside them.
	return AppendField(text, capacity, field, strnlen(field, static_cast<size_t>(fieldLength)));
}

int CDeepSuperviseImpl::AddAdditionalEncryptedInfo(char *text, int capacity)
{
	const char *method = DS_METHOD("AddAdditionalEncryptedInfo");
	zelvo_zrk::CLockGuard guard(&m_Mutex);
	if (text == nullptr)
	{
		PrintNullParam(method);
		return -1;
	}
	// As in AddAdditionalKeyInfo, a capacity of 0 or less, or a text without a zero inside
	// capacity, fails the check below.
	size_t length = capacity > 0 ? strnlen(text, static_cast<size_t>(capacity)) : 0;
	// The tag follows the text directly, and one more byte holds the zero.
	if (static_cast<int64_t>(capacity) < static_cast<int64_t>(length) + DIGEST_TAG_LENGTH + 1)
	{
		DsPrint("CDeepSuperviseImpl::%s,OutBuf too small,cannot add additional encrypted info!\n", method);
		return -1;
	}
	// The tag is computed over the text alone and written right after it.
	ComputeDigestTag(text, length, text + length);
	text[length + DIGEST_TAG_LENGTH] = '\0';
	return 0;
}

// Reverses the sealing in place. An optional key-information trailer from AddAdditionalKeyInfo is
// cut off first, then the digest tag at the end is checked and removed. Unlike the other methods,
// it takes no lock.
bool CDeepSuperviseImpl::CheckAdditionalEncryptedInfo(char *text, int *textLength, DSAdditionalKeyInfo *keyInfo)
{
	if (text == nullptr)
	{
		return false;
	}
	size_t length = strlen(text);
	if (length < static_cast<size_t>(DIGEST_TAG_LENGTH))
	{
		return false;
	}
	// The key-information trailer "@<type>@<version>@<status>", when there is one.
	if (length >= 6 && text[length - 2] == '@')
	{
		// Scans back from just before "@<status>" for the '@' that starts the version. For
		// "...@1@1@S" it stops at the '@' before the version "1", giving versionLength 1, with the
		// type '1' one place further back.
		size_t at = length - 3;
		bool bFound = false;
		while (true)
		{
			if (text[at] == '@')
			{
				bFound = true;
				break;
			}
			if (at == 0)
			{
				break;
			}
			at--;
		}
		size_t versionLength = bFound ? length - 2 - at - 1 : 0;
		// No trailer is taken when there is no '@' before the type or the version is longer than
		// DS_KEY_VERSION_SIZE - 1, and the text is left as it is.
		if (bFound && versionLength <= DS_KEY_VERSION_SIZE - 1 && at >= 2 && text[at - 2] == '@')
		{
			if (keyInfo != nullptr)
			{
				// keyInfo is written only when a trailer is found; otherwise it keeps its
				// contents.
				memset(keyInfo, 0, sizeof(*keyInfo));
				keyInfo->KeyType = text[at - 1];
				memcpy(keyInfo->KeyVersion, text + at + 1, versionLength);
				keyInfo->Status = text[length - 1];
			}
			// The trailer is zeroed from its first '@' and no longer counts toward length.
			memset(text + at - 2, 0, length - (at - 2));
			length = at - 2;
		}
	}
	// A text left shorter than the tag after trimming fails here, with its trailer already cut
	// off.
	if (length < static_cast<size_t>(DIGEST_TAG_LENGTH))
	{
		return false;
	}
	size_t bodyLength = length - DIGEST_TAG_LENGTH;
	char tag[DIGEST_TAG_LENGTH];
	ComputeDigestTag(text, bodyLength, tag);
	// On a mismatch, false is returned and the tag stays in text. On a match the tag is zeroed and
	// textLength gets the body's length.
	if (memcmp(tag, text + bodyLength, DIGEST_TAG_LENGTH) != 0)
	{
		return false;
	}
	memset(text + bodyLength, 0, DIGEST_TAG_LENGTH);
	if (textLength != nullptr)
	{
		*textLength = static_cast<int>(bodyLength);
	}
	return true;
}

} // namespace zelvo_deep_supervise
