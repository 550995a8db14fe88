// The certificate exchange between a terminal object and a checking object, and the
// ways a source key comes to be held.
#include <algorithm>
#include <memory>

#include "DeepSuperviseTestSupport.h"
#include "deepsupervise/CertificateStream.h"
#include "deepsupervise/DeepSuperviseSettings.h"
#include "deepsupervise/DeepSuperviseUserApiImpl.h"

using namespace zelvo_deep_supervise;
using namespace ds_test;

namespace {

// The API object is owned by a unique_ptr, so each test releases it when the test ends.
typedef std::unique_ptr<CDeepSuperviseUserApi> TApi;

TApi NewApi()
{
	return TApi(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
}

// A checking object that holds the test source key.
TApi NewChecker(char keyType = '1', const char *version = "V7")
{
	// Registers the test source public key; a checking object needs a held key before it can
	// answer a request.
	TApi checker = NewApi();
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), keyType, version);
	EXPECT_EQ(0, checker->RegisterSourcePubKey(&key));
	return checker;
}

std::string Prepare(CDeepSuperviseUserApi *api, const DSUserInfo &info)
{
	// The reported length must equal strlen of the text, so it excludes the terminator.
	std::vector<char> out(10240);
	int length = -1;
	EXPECT_EQ(0, api->PrepareUserCertificate(&info, out.data(), static_cast<int>(out.size()), &length));
	EXPECT_EQ(static_cast<int>(strlen(out.data())), length);
	return out.data();
}

std::string Answer(CDeepSuperviseUserApi *checker, const DSUserInfo &info, const std::string &request, int expected = 0)
{
	// expected lets refusal cases reuse this helper; the returned text is out read up to its first
	// null.
	std::vector<char> out(4097);
	int length = -1;
	EXPECT_EQ(expected, checker->CheckProxyUserCertificate(&info, request.c_str(), out.data(), static_cast<int>(out.size()), &length));
	return out.data();
}

// What EncryptData makes of a text, decrypted with the test source private key.
std::string RoundTrip(CDeepSuperviseUserApi *api, const std::string &data, DS_ENCRYPT_TYPE type)
{
	// length receives the ciphertext byte count, and DecryptBlocks gets the same type as a char,
	// so it removes the same padding block by block.
	std::vector<char> out(4096);
	int length = 0;
	EXPECT_EQ(0, api->EncryptData(data.data(), static_cast<int>(data.size()), type, out.data(), static_cast<int>(out.size()), length));
	std::string plain;
	EXPECT_TRUE(DecryptBlocks(TestSourcePrivateKey(), reinterpret_cast<unsigned char *>(out.data()), static_cast<size_t>(length),
		static_cast<char>(type), plain));
	return plain;
}

// Rewrites an answer text through its record.
template <class TEdit>
std::string EditAnswer(const std::string &text, TEdit edit)
{
	// The text is decoded to its byte stream, read into the record, edited, written back and
	// encoded again. An edit that leaves the digest alone therefore gives a well-formed answer
	// whose digest no longer matches.
	std::vector<unsigned char> stream;
	EXPECT_TRUE(TextToStream(text.c_str(), text.size(), stream));
	DSUserCertResponse answer;
	EXPECT_TRUE(ReadAnswerStream(stream.data(), stream.size(), answer));
	edit(answer);
	WriteAnswerStream(answer, stream);
	std::string edited;
	EXPECT_TRUE(StreamToText(stream.data(), stream.size(), edited));
	return edited;
}

void ResealDigest(DSUserCertResponse &answer)
{
	// Recomputes the MD5 over the first DataLen bytes of EncryptedData, so an edited answer passes
	// the digest check and fails at a later step.
	Md5Digest(answer.EncryptedData, static_cast<size_t>(answer.DataLen), reinterpret_cast<unsigned char *>(answer.Digest));
}

} // namespace

// Parameterized by the encrypt type character carried in the user information.
class CertificateLoopback : public ::testing::TestWithParam<char>
{
};

TEST_P(CertificateLoopback, TerminalRegistersTheCheckersKeyAndEncryptsWithIt)
{
	// Full exchange: the terminal prepares a request, the checker answers it with its held key,
	// and the terminal registers the answer; after that, EncryptData on the terminal produces data
	// the test private key decrypts.
	char type = GetParam();
	TApi terminal = NewApi();
	TApi checker = NewChecker('1', "V7");
	DSUserInfo info = MakeUserInfo("app-01", "auth-code", type);

	std::string request = Prepare(terminal.get(), info);
	std::string answer = Answer(checker.get(), info, request);
	ASSERT_EQ(0, terminal->RegisterRspUserCertificate(answer.c_str()));

	EXPECT_EQ("terminal data", RoundTrip(terminal.get(), "terminal data", DS_ENCRYPT_RSA_PKCS1));
	// 600 bytes exceed one 245-byte chunk, so this goes through the multi-block path.
	std::string large(600, 'q');
	EXPECT_EQ(large, RoundTrip(terminal.get(), large, DS_ENCRYPT_RSA_PKCS1));

	// The registered key's type and version travel into the key-information trailer
	// only through the default key; the held type chooses the record encryption.
	std::vector<char> out(4096);
	int length = 0;
	// CheckAdditionalEncryptedInfo takes length by pointer; the decrypted range uses the value it
	// leaves there. Decryption uses type '1' for both parameters, because the checker's key was
	// registered as type '1'.
	ASSERT_EQ(0, terminal->GetOfflineInfo(out.data(), static_cast<int>(out.size()), &length, "first", "second"));
	ASSERT_TRUE(terminal->CheckAdditionalEncryptedInfo(out.data(), &length, nullptr));
	std::string plain;
	ASSERT_TRUE(DecryptText(TestSourcePrivateKey(), std::string(out.data(), static_cast<size_t>(length)), '1', plain));
	EXPECT_EQ(0u, plain.find("6@"));
	EXPECT_EQ(plain.size() - strlen("@first@second@2"), plain.find("@first@second@2"));
}

// Names the instances "type1" and "type3" from the parameter character.
INSTANTIATE_TEST_SUITE_P(UsableTypes, CertificateLoopback, ::testing::Values('1', '3'),
	[](const ::testing::TestParamInfo<char> &info) { return std::string("type") + info.param; });

TEST(CertificateExchange, OaepAndNoPaddingCannotCarryTheKey)
{
	// A source key text is at least one full 245-byte chunk, which neither takes.
	TApi checker = NewChecker();
	// Types '2' and '4' make the checker's public encryption of the key text fail, so it answers
	// -1 with two log lines and no answer.
	for (char type : {'2', '4'})
	{
		TApi terminal = NewApi();
		DSUserInfo info = MakeUserInfo("app", "code", type);
		std::string request = Prepare(terminal.get(), info);
		CStdoutCapture capture;
		Answer(checker.get(), info, request, -1);
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckKernelUserCertificate, public_encrypt faield\n"
				  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckProxyUserCertificate, check certificate failed. retVal [-1]\n",
			capture.Finish());
	}
}

TEST(CertificateExchange, RequestTextHasTheDocumentedLayout)
{
	TApi terminal = NewApi();
	DSUserInfo info = MakeUserInfo("my-app", "secret", '1');
	std::string text = Prepare(terminal.get(), info);
	std::vector<unsigned char> stream;
	ASSERT_TRUE(TextToStream(text.c_str(), text.size(), stream));
	DSUserCertRequest request;
	ASSERT_TRUE(ReadRequestStream(stream.data(), stream.size(), request));
	// strstr returns PubKey itself only when the key text starts with the RSA public key header.
	EXPECT_EQ(request.PubKey, strstr(request.PubKey, "-----BEGIN RSA PUBLIC KEY-----"));
	EXPECT_EQ('1', request.EncryptType);
	EXPECT_STREQ("my-app", request.AppID);
	unsigned char digest[16];
	// AuthCodeDigest must be the MD5 of the 6-byte auth code, with DigestLen 16.
	Md5Digest("secret", 6, digest);
	EXPECT_EQ(0, memcmp(digest, request.AuthCodeDigest, 16));
	EXPECT_EQ(16, request.DigestLen);
	EXPECT_EQ(strlen(request.PubKey) + 6 + 16 + 9, stream.size());
}

TEST(CertificateExchange, PrepareRefusals)
{
	TApi terminal = NewApi();
	DSUserInfo info = MakeUserInfo("app", "code", '1');
	char out[4096];
	int length = 0;
	{
		CStdoutCapture capture;
		// A null user information pointer and a null out buffer are each refused with -1 and one
		// line.
		EXPECT_EQ(-1, terminal->PrepareUserCertificate(nullptr, out, sizeof(out), &length));
		EXPECT_EQ(-1, terminal->PrepareUserCertificate(&info, nullptr, sizeof(out), &length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate, input param is NULL !\n"
				  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate, input param is NULL !\n",
			capture.Finish());
	}
	{
		// The log prints the type as its character code, 53 for '5'.
		DSUserInfo bad = MakeUserInfo("app", "code", '5');
		CStdoutCapture capture;
		EXPECT_EQ(-1, terminal->PrepareUserCertificate(&bad, out, sizeof(out), &length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate, Encryptype [53] not support !\n"
				  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate, prepare failed. retVal [-1]\n",
			capture.Finish());
	}
	{
		// Less room than the stream: -2 with its line. Room for the stream but not its
		// text form: -2 without one.
		CStdoutCapture capture;
		// Only the 100-byte call prints the line, because its room is less than the stream. The
		// 500-byte call has room for the stream but not for its text form, so it returns -2
		// silently.
		EXPECT_EQ(-2, terminal->PrepareUserCertificate(&info, out, 100, &length));
		EXPECT_EQ(-2, terminal->PrepareUserCertificate(&info, out, 500, &length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::PrepareUserCertificate, struct to stream failed. retVal [-2]\n",
			capture.Finish());
	}
}

TEST(CertificateExchange, AnswerNeedsTheRequestersCurrentKey)
{
	// An answer is registered with the private key that prepared its request: after a
	// new PrepareUserCertificate the old answer no longer decrypts.
	TApi terminal = NewApi();
	TApi checker = NewChecker();
	DSUserInfo info = MakeUserInfo("app", "code", '1');
	// The answer is made for the key pair of the first Prepare; the second Prepare replaces that
	// pair, so registering the old answer fails at private_decrypt.
	std::string answer = Answer(checker.get(), info, Prepare(terminal.get(), info));
	Prepare(terminal.get(), info);
	CStdoutCapture capture;
	EXPECT_EQ(-1, terminal->RegisterRspUserCertificate(answer.c_str()));
	EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::RegisterRspUserCertificate, private_decrypt failed !\n"
			  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::RegisterRspUserCertificate, register certificate failed. retVal [-1]\n",
		capture.Finish());
}

struct TNegativeCase
{
	const char *Name;
	int Result;
	const char *Output;
};

// Every refusal, on the checking side or the registering side, with its lines. The
// terminal keeps no key afterwards.
TEST(CertificateExchange, NegativeTable)
{
	// Refusal lines start with this prefix; most failures add the general failed line afterwards.
	const char *const registerPrefix = "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::RegisterRspUserCertificate, ";
	const std::string registerFailed = std::string(registerPrefix) + "register certificate failed. retVal [-1]\n";

	DSUserInfo info = MakeUserInfo("app-01", "auth", '1');
	TApi checker = NewChecker();
	TApi terminal = NewApi();
	// One request and its good answer serve every case below, so each case differs from a valid
	// exchange in a single respect.
	std::string request = Prepare(terminal.get(), info);
	std::string goodAnswer = Answer(checker.get(), info, request);

	struct TCheckCase
	{
		const char *Name;
		DSUserInfo Expected;
		int Result;
		std::string Output;
	};
	const std::string kernel = "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckKernelUserCertificate, ";
	const std::string proxy = "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckProxyUserCertificate, ";
	// A wrong AppID gives -1, and the kernel line names both IDs. A wrong auth code gives -3
	// through the MD5 comparison.
	const TCheckCase checks[] = {
		{"wrong AppID", MakeUserInfo("app-02", "auth", '1'), -1,
			kernel + "appId check failed. UserAppID[app-02], UserCert AppID[app-01] !\n" + proxy + "check certificate failed. retVal [-1]\n"},
		{"wrong AuthCode", MakeUserInfo("app-01", "other", '1'), -3,
			kernel + "md5 check faield\n" + proxy + "check certificate failed. retVal [-3]\n"},
	};
	for (const TCheckCase &c : checks)
	{
		char out[4097];
		int length = 0;
		CStdoutCapture capture;
		EXPECT_EQ(c.Result, checker->CheckProxyUserCertificate(&c.Expected, request.c_str(), out, sizeof(out), &length)) << c.Name;
		EXPECT_EQ(c.Output, capture.Finish()) << c.Name;
	}

	TApi other = NewApi();
	// An answer made for another terminal's key is well formed, but this terminal cannot decrypt
	// it.
	std::string otherAnswer = Answer(checker.get(), info, Prepare(other.get(), info));
	struct TRegisterCase
	{
		const char *Name;
		std::string Answer;
		std::string Output;
	};
	// A flipped data byte fails the MD5 check; once resealed, the same flip passes MD5 and fails
	// at private_decrypt, as do a DataLen shorter than a 256-byte block and a DataLen of 0. The
	// digest type case is compared only up to the start of its variable digest bytes. An empty
	// Output compares nothing, so the base64 and truncated cases check only the -1.
	const TRegisterCase registrations[] = {
		{"digest type 5", EditAnswer(goodAnswer, [](DSUserCertResponse &a) { a.DigestType = '5'; }),
			std::string(registerPrefix) + "DgstType [54] not support \n And SourceDgstType is [53]\n srcdgstrlt is[" },
		{"flipped data byte", EditAnswer(goodAnswer, [](DSUserCertResponse &a) { a.EncryptedData[100] ^= 0x01; }),
			std::string(registerPrefix) + "MD5 check failed !\n" + registerFailed},
		{"flipped data byte, digest made to match", EditAnswer(goodAnswer, [](DSUserCertResponse &a) {
			 a.EncryptedData[100] ^= 0x01;
			 ResealDigest(a);
		 }),
			std::string(registerPrefix) + "private_decrypt failed !\n" + registerFailed},
		{"user key type 7", EditAnswer(goodAnswer, [](DSUserCertResponse &a) { a.UserKeyType = '7'; }),
			std::string(registerPrefix) + "pub key type[55] not support !\n" + registerFailed},
		{"answer for another key", otherAnswer, std::string(registerPrefix) + "private_decrypt failed !\n" + registerFailed},
		{"data shorter than a block", EditAnswer(goodAnswer, [](DSUserCertResponse &a) {
			 a.DataLen = 200;
			 ResealDigest(a);
		 }),
			std::string(registerPrefix) + "private_decrypt failed !\n" + registerFailed},
		{"no data", EditAnswer(goodAnswer, [](DSUserCertResponse &a) {
			 a.DataLen = 0;
			 ResealDigest(a);
		 }),
			std::string(registerPrefix) + "private_decrypt failed !\n" + registerFailed},
		{"not base64", "@@@@@@@@", ""},
		{"truncated stream", goodAnswer.substr(0, 40), ""},
	};
	for (const TRegisterCase &c : registrations)
	{
		CStdoutCapture capture;
		EXPECT_EQ(-1, terminal->RegisterRspUserCertificate(c.Answer.c_str())) << c.Name;
		std::string output = capture.Finish();
		EXPECT_EQ(c.Output, output.substr(0, c.Output.size())) << c.Name;
		char data[1024];
		int length = 0;
		CStdoutCapture quiet;
		// Each failed registration leaves the terminal without a key, which EncryptData reports as
		// -3; the quiet capture keeps its line out of the test output.
		EXPECT_EQ(-3, terminal->EncryptData("x", 1, DS_ENCRYPT_RSA_PKCS1, data, sizeof(data), length)) << c.Name;
	}
	{
		// The digest type line ends with the digest length and the failed line.
		CStdoutCapture capture;
		// Runs the digest type case again to check the tail that follows the variable digest
		// bytes.
		terminal->RegisterRspUserCertificate(registrations[0].Answer.c_str());
		std::string output = capture.Finish();
		EXPECT_NE(std::string::npos, output.find("]\n srcdgstlen is[16]\n" + registerFailed)) << output;
	}
	{
		CStdoutCapture capture;
		EXPECT_EQ(-1, terminal->RegisterRspUserCertificate(nullptr));
		EXPECT_EQ(std::string(registerPrefix) + "input param is NULL !\n", capture.Finish());
	}

	// The good answer still registers, and a failing one afterwards keeps its key.
	ASSERT_EQ(0, terminal->RegisterRspUserCertificate(goodAnswer.c_str()));
	{
		CStdoutCapture quiet;
		EXPECT_EQ(-1, terminal->RegisterRspUserCertificate(otherAnswer.c_str()));
	}
	EXPECT_EQ("still held", RoundTrip(terminal.get(), "still held", DS_ENCRYPT_RSA_PKCS1));
}

TEST(CertificateExchange, CheckingSideRefusals)
{
	DSUserInfo info = MakeUserInfo("app", "code", '1');
	TApi terminal = NewApi();
	std::string request = Prepare(terminal.get(), info);
	char out[4097];
	int length = 0;

	// Without a source key the proxy check answers -3 silently; the source check refuses
	// to answer with an empty key.
	TApi empty = NewApi();
	{
		CStdoutCapture capture;
		// With no held key, the proxy check returns -3 and prints nothing.
		EXPECT_EQ(-3, empty->CheckProxyUserCertificate(&info, request.c_str(), out, sizeof(out), &length));
		EXPECT_EQ("", capture.Finish());
	}
	{
		CStdoutCapture capture;
		// The source check instead goes on with an empty key and fails at public encryption with
		// -1.
		EXPECT_EQ(-1, empty->CheckSourceEncryptCertificate(&info, request.c_str(), out, sizeof(out), &length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckKernelUserCertificate, public_encrypt faield\n"
				  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckSourceEncryptCertificate, check kernel certificate failed. retVal [-1]\n",
			capture.Finish());
	}

	// A held key that is no key, or too long for the answer's 2048 data bytes.
	for (const std::string &pem : {std::string("not a key"), TestSourcePublicPem() + std::string(1600, '\n')})
	{
		TApi checker = NewApi();
		DSSourcePubKey key = MakeSourceKey(pem, '1', "1");
		// Registration accepts any non-empty text; an unusable key shows only when an answer is
		// attempted.
		ASSERT_EQ(0, checker->RegisterSourcePubKey(&key));
		CStdoutCapture capture;
		EXPECT_EQ(-1, checker->CheckProxyUserCertificate(&info, request.c_str(), out, sizeof(out), &length));
		EXPECT_NE(std::string::npos, capture.Finish().find("public_encrypt faield\n"));
	}

	// Bad request texts and null arguments.
	TApi checker = NewChecker();
	{
		CStdoutCapture capture;
		// An empty request, a non-base64 request and a truncated request are each refused with -1
		// and no output.
		EXPECT_EQ(-1, checker->CheckProxyUserCertificate(&info, "", out, sizeof(out), &length));
		EXPECT_EQ(-1, checker->CheckProxyUserCertificate(&info, "not base64!", out, sizeof(out), &length));
		EXPECT_EQ(-1, checker->CheckProxyUserCertificate(&info, request.substr(0, 100).c_str(), out, sizeof(out), &length));
		EXPECT_EQ("", capture.Finish());
	}
	{
		CStdoutCapture capture;
		EXPECT_EQ(-1, checker->CheckProxyUserCertificate(nullptr, request.c_str(), out, sizeof(out), &length));
		EXPECT_EQ(-1, checker->CheckSourceEncryptCertificate(&info, nullptr, out, sizeof(out), &length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckProxyUserCertificate, input param is NULL !\n"
				  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckSourceEncryptCertificate, input param is NULL !\n",
			capture.Finish());
	}
	{
		// An out buffer smaller than the answer stream.
		CStdoutCapture capture;
		// 300 bytes is less than the answer stream, so the call returns -2 with a line.
		EXPECT_EQ(-2, checker->CheckProxyUserCertificate(&info, request.c_str(), out, 300, &length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::CheckProxyUserCertificate, struct to stream failed. retVal [-2]\n",
			capture.Finish());
		// Room for the stream, not for its text.
		EXPECT_EQ(-2, checker->CheckProxyUserCertificate(&info, request.c_str(), out, 600, &length));
	}
	// The source check answers like the proxy check when a key is held.
	EXPECT_EQ(0, checker->CheckSourceEncryptCertificate(&info, request.c_str(), out, sizeof(out), &length));
	EXPECT_EQ(0, terminal->RegisterRspUserCertificate(out));
}

TEST(CertificateExchange, AnswerCarriesTypeVersionAndDigest)
{
	DSUserInfo info = MakeUserInfo("app", "code", '3');
	TApi terminal = NewApi();
	// The checker's key type '2' and version "version-9" are carried into the answer.
	TApi checker = NewChecker('2', "version-9");
	std::string answer = Answer(checker.get(), info, Prepare(terminal.get(), info));
	std::vector<unsigned char> stream;
	ASSERT_TRUE(TextToStream(answer.c_str(), answer.size(), stream));
	DSUserCertResponse record;
	ASSERT_TRUE(ReadAnswerStream(stream.data(), stream.size(), record));
	EXPECT_STREQ("app", record.AppID);
	EXPECT_EQ('3', record.UserKeyType);
	EXPECT_EQ('2', record.SourceKeyType);
	EXPECT_STREQ("version-9", record.KeyVersion);
	// Digest type '6' goes with a 16-byte MD5 digest over the encrypted data.
	EXPECT_EQ('6', record.DigestType);
	EXPECT_EQ(16, record.DigestLen);
	size_t keyLength = TestSourcePublicPem().size();
	// The key text is split into 245-byte chunks, each encrypted to 256 bytes: a 451-character key
	// gives (451 + 244) / 245 = 2 chunks, so DataLen is 512.
	EXPECT_EQ(static_cast<int>((keyLength + 244) / 245 * 256), record.DataLen);
	unsigned char digest[16];
	Md5Digest(record.EncryptedData, static_cast<size_t>(record.DataLen), digest);
	EXPECT_EQ(0, memcmp(digest, record.Digest, 16));

	// Registered, the held type is the answer's source key type: the record encryption
	// then uses OAEP, whose short texts the test key decrypts.
	ASSERT_EQ(0, terminal->RegisterRspUserCertificate(answer.c_str()));
	// Decrypting with type '2' shows that the record encryption followed the held type, not the
	// user type '3'.
	std::vector<char> out(4096);
	int length = 0;
	ASSERT_EQ(0, terminal->GetOfflineInfo(out.data(), static_cast<int>(out.size()), &length, "a", "b"));
	ASSERT_TRUE(terminal->CheckAdditionalEncryptedInfo(out.data(), &length, nullptr));
	std::string plain;
	ASSERT_TRUE(DecryptText(TestSourcePrivateKey(), std::string(out.data(), static_cast<size_t>(length)), '2', plain));
	EXPECT_EQ(plain.size() - strlen("@a@b@2"), plain.find("@a@b@2"));
}

TEST(SourceKey, RegisterOnceThenDefaultReplaces)
{
	// Only the first RegisterSourcePubKey on an object succeeds. A second one is refused even with
	// a different key, and the first key stays in use.
	TApi api = NewApi();
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '1', "V1");
	ASSERT_EQ(0, api->RegisterSourcePubKey(&key));
	{
		DSSourcePubKey second = MakeSourceKey("-----BEGIN PUBLIC KEY-----\nother\n-----END PUBLIC KEY-----\n", '1', "V2");
		CStdoutCapture capture;
		EXPECT_EQ(-1, api->RegisterSourcePubKey(&second));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::RegisterSourcePubKey, RegisterSourcePubKey can only be used one time.\n",
			capture.Finish());
	}
	EXPECT_EQ("first key", RoundTrip(api.get(), "first key", DS_ENCRYPT_RSA_PKCS1));

	// GetCore reaches the implementation's core, which installs the default key as type '1',
	// replacing the registered one.
	CDeepSuperviseImpl *core = static_cast<CDeepSuperviseUserApiImpl *>(api.get())->GetCore();
	core->RegisterDefaultSourcePubKey();
	EXPECT_TRUE(core->HasSourceKey());
	EXPECT_EQ('1', core->GetSourceKeyType());

	// A default key installed first leaves the one registration open.
	TApi fresh = NewApi();
	// Installing the default key first does not use up the single registration.
	static_cast<CDeepSuperviseUserApiImpl *>(fresh.get())->GetCore()->RegisterDefaultSourcePubKey();
	EXPECT_EQ(0, fresh->RegisterSourcePubKey(&key));

	{
		CStdoutCapture capture;
		// Both an empty key text and a null pointer are reported as a null input.
		DSSourcePubKey emptyKey = MakeSourceKey("", '1', "V");
		EXPECT_EQ(-1, NewApi()->RegisterSourcePubKey(&emptyKey));
		EXPECT_EQ(-1, NewApi()->RegisterSourcePubKey(nullptr));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::RegisterSourcePubKey, input param is NULL !\n"
				  "CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::RegisterSourcePubKey, input param is NULL !\n",
			capture.Finish());
	}
}

TEST(SourceKey, DefaultKeyIsAPemPublicKeyOf451Characters)
{
	// The default key is a 451-character PEM that IsUsableSourceKey accepts.
	std::string pem = DS_DEFAULT_SOURCE_PUBLIC_KEY;
	EXPECT_EQ(451u, pem.size());
	EXPECT_EQ(0u, pem.find("-----BEGIN PUBLIC KEY-----\n"));
	EXPECT_TRUE(IsUsableSourceKey(pem.c_str()));

	TApi api = NewApi();
	static_cast<CDeepSuperviseUserApiImpl *>(api.get())->GetCore()->RegisterDefaultSourcePubKey();
	// The round trip means something only when the default key is the test key's public half, so
	// any other default skips it.
	if (pem != TestSourcePublicPem())
	{
		GTEST_SKIP() << "the default source key is set to another key than the test key";
	}
	// The default checked in is the test key pair's public half.
	EXPECT_EQ("probe", RoundTrip(api.get(), "probe", DS_ENCRYPT_RSA_PKCS1));
}

// OutLength 0 gives a 4096-byte buffer; ResultLength -1 means length keeps its starting value of
// -1.
struct TEncryptCase
{
	const char *Name;
	DS_ENCRYPT_TYPE Type;
	int DataLength;
	int OutLength;   // 0: enough
	int Result;
	int ResultLength;
};

TEST(EncryptData, EdgeCases)
{
	TApi api = NewApi();
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '2', "V");
	ASSERT_EQ(0, api->RegisterSourcePubKey(&key));
	// Data is cut into 245-byte chunks with 256 output bytes each: 245 bytes give 256, and 246
	// give 512. The out buffer must exceed 256 times the block count, so 513 works and 512 fails
	// with -2. OAEP fits 214 bytes in a block, so 215 fails. No padding accepts only a full block,
	// so 1 byte fails. Empty input gives 0 bytes for any type, even with out of size 1.
	const TEncryptCase cases[] = {
		{"245 bytes, one block", DS_ENCRYPT_RSA_PKCS1, 245, 0, 0, 256},
		{"246 bytes, two blocks", DS_ENCRYPT_RSA_PKCS1, 246, 0, 0, 512},
		{"out 256C + 1 is enough", DS_ENCRYPT_RSA_PKCS1, 246, 513, 0, 512},
		{"out 256C is not", DS_ENCRYPT_RSA_PKCS1, 246, 512, -2, -1},
		{"OAEP 214", DS_ENCRYPT_RSA_OAEP, 214, 0, 0, 256},
		{"OAEP 215", DS_ENCRYPT_RSA_OAEP, 215, 0, -1, -1},
		{"SSLv23 490", DS_ENCRYPT_RSA_SSLV23, 490, 0, 0, 512},
		{"no padding 1", DS_ENCRYPT_RSA_NO_PADDING, 1, 0, -1, -1},
		{"no padding 0", DS_ENCRYPT_RSA_NO_PADDING, 0, 0, 0, 0},
		{"OAEP 0", DS_ENCRYPT_RSA_OAEP, 0, 0, 0, 0},
		{"PKCS1 0 with out of 1", DS_ENCRYPT_RSA_PKCS1, 0, 1, 0, 0},
		{"type 5", static_cast<DS_ENCRYPT_TYPE>('5'), 10, 0, -1, -1},
	};
	for (const TEncryptCase &c : cases)
	{
		// One byte more than DataLength keeps data() pointing at storage when DataLength is 0.
		std::vector<char> data(static_cast<size_t>(c.DataLength) + 1, 'd');
		std::vector<char> out(c.OutLength > 0 ? static_cast<size_t>(c.OutLength) : 4096, 'x');
		int length = -1;
		CStdoutCapture quiet;
		EXPECT_EQ(c.Result, api->EncryptData(data.data(), c.DataLength, c.Type, out.data(), static_cast<int>(out.size()), length)) << c.Name;
		EXPECT_EQ(c.ResultLength, length) << c.Name;
		if (c.Result == 0)
		{
			std::string plain;
			EXPECT_TRUE(DecryptBlocks(TestSourcePrivateKey(), reinterpret_cast<unsigned char *>(out.data()), static_cast<size_t>(length),
				static_cast<char>(c.Type), plain)) << c.Name;
			EXPECT_EQ(std::string(static_cast<size_t>(c.DataLength), 'd'), plain) << c.Name;
		}
	}
}

TEST(EncryptData, Messages)
{
	TApi api = NewApi();
	char out[1024];
	memset(out, 'x', sizeof(out));
	int length = -1;
	{
		// No key: -3, out untouched.
		CStdoutCapture capture;
		// With no key the call returns -3 before writing, so every byte of out is still 'x'.
		EXPECT_EQ(-3, api->EncryptData("abc", 3, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
		EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::EncryptData, public key is not registerd !\n", capture.Finish());
		EXPECT_EQ(std::string(sizeof(out), 'x'), std::string(out, sizeof(out)));
	}
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '1', "V");
	ASSERT_EQ(0, api->RegisterSourcePubKey(&key));
	// '0' is logged as code 48. 300 PKCS#1 bytes need 2 blocks, so 512 bytes of out are not more
	// than 2 × 256. Three bytes with no padding fail at encryption.
	const struct
	{
		DS_ENCRYPT_TYPE Type;
		int DataLength;
		int OutLength;
		const char *Line;
	} cases[] = {
		{static_cast<DS_ENCRYPT_TYPE>('0'), 3, 1024, "encrypt type[48] not support !\n"},
		{DS_ENCRYPT_RSA_PKCS1, 300, 512, "outbufLen is not bigger enough !\n"},
		{DS_ENCRYPT_RSA_NO_PADDING, 3, 1024, "public_encrypt failed !\n"},
	};
	for (const auto &c : cases)
	{
		CStdoutCapture capture;
		std::string data(static_cast<size_t>(c.DataLength), 'a');
		api->EncryptData(data.data(), c.DataLength, c.Type, out, c.OutLength, length);
		EXPECT_EQ(std::string("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::EncryptData, ") + c.Line, capture.Finish());
	}
	{
		CStdoutCapture capture;
		// A null data pointer, a negative length and a null out buffer each fail with -1 and one
		// line, which makes three lines in all.
		EXPECT_EQ(-1, api->EncryptData(nullptr, 3, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
		EXPECT_EQ(-1, api->EncryptData("abc", -1, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
		EXPECT_EQ(-1, api->EncryptData("abc", 3, DS_ENCRYPT_RSA_PKCS1, nullptr, sizeof(out), length));
		std::string output = capture.Finish();
		EXPECT_EQ(3, std::count(output.begin(), output.end(), '\n'));
		EXPECT_EQ(0u, output.find("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::EncryptData, input param is NULL !\n"));
	}
}

TEST(EncryptData, UsesItsTypeArgumentNotTheHeldType)
{
	// Held type OAEP, whose limit is 214: a 245-byte chunk still goes with PKCS#1.
	TApi api = NewApi();
	// The key is held as type '2', yet a 245-byte chunk over OAEP's 214 limit still encrypts,
	// because EncryptData uses its type argument.
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '2', "V");
	ASSERT_EQ(0, api->RegisterSourcePubKey(&key));
	std::string data(245, 'k');
	EXPECT_EQ(data, RoundTrip(api.get(), data, DS_ENCRYPT_RSA_PKCS1));
}
