// The module's cryptographic functions: base64, MD5, key pairs and their PEM forms,
// and RSA blocks with each padding.
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "DeepSuperviseTestSupport.h"

using namespace zelvo_deep_supervise;
using namespace ds_test;

TEST(Base64, EncodesWithoutLineBreaksAndDecodesBack)
{
	std::vector<unsigned char> bytes(300);
	for (size_t i = 0; i < bytes.size(); i++)
	{
		bytes[i] = static_cast<unsigned char>(i * 7);
	}
	std::string text = Base64Encode(bytes.data(), bytes.size());
	EXPECT_EQ(400u, text.size());
	EXPECT_EQ(std::string::npos, text.find('\n'));
	std::vector<unsigned char> decoded;
	ASSERT_TRUE(Base64Decode(text.data(), text.size(), decoded));
	EXPECT_EQ(bytes, decoded);

	EXPECT_EQ("YQ==", Base64Encode(reinterpret_cast<const unsigned char *>("a"), 1));
	EXPECT_EQ("YWI=", Base64Encode(reinterpret_cast<const unsigned char *>("ab"), 2));
}

TEST(Base64, RefusesMalformedText)
{
	const char *const bad[] = {"YQ=", "Y===", "YQ==YQ==", "Y Q=", "YQ\n=", "Y*==", "=AAA"};
	for (const char *text : bad)
	{
		std::vector<unsigned char> decoded;
		EXPECT_FALSE(Base64Decode(text, strlen(text), decoded)) << text;
	}
	std::vector<unsigned char> decoded;
	ASSERT_TRUE(Base64Decode("YWI=", 4, decoded));
	EXPECT_EQ(std::string("ab"), std::string(decoded.begin(), decoded.end()));
}

TEST(Md5, KnownDigest)
{
	unsigned char digest[16];
	Md5Digest("abc", 3, digest);
	const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
		0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
	EXPECT_EQ(0, memcmp(expected, digest, 16));
}

TEST(RsaKeyPair, Pkcs1PemFormsWith2048BitsAndExponent3)
{
	char publicPem[4096];
	char privatePem[4096];
	ASSERT_TRUE(GenerateRsaKeyPair(publicPem, sizeof(publicPem), privatePem, sizeof(privatePem)));
	EXPECT_EQ(publicPem, strstr(publicPem, "-----BEGIN RSA PUBLIC KEY-----\n"));
	EXPECT_NE(nullptr, strstr(publicPem, "-----END RSA PUBLIC KEY-----\n"));
	EXPECT_EQ(privatePem, strstr(privatePem, "-----BEGIN RSA PRIVATE KEY-----\n"));
	EXPECT_EQ(nullptr, strstr(privatePem, "ENCRYPTED"));

	TRsaKey publicKey = LoadRsaKey(publicPem, false);
	TRsaKey privateKey = LoadRsaKey(privatePem, true);
	ASSERT_TRUE(publicKey);
	ASSERT_TRUE(privateKey);
	EXPECT_EQ(2048, EVP_PKEY_get_bits(publicKey.get()));
	BIGNUM *exponent = nullptr;
	ASSERT_EQ(1, EVP_PKEY_get_bn_param(publicKey.get(), OSSL_PKEY_PARAM_RSA_E, &exponent));
	EXPECT_TRUE(BN_is_word(exponent, 3));
	BN_free(exponent);

	// Too small a buffer for either text is a failure.
	EXPECT_FALSE(GenerateRsaKeyPair(publicPem, 100, privatePem, sizeof(privatePem)));
	EXPECT_FALSE(GenerateRsaKeyPair(publicPem, sizeof(publicPem), privatePem, 100));
}

TEST(RsaKeyPair, LoadsTheFormsByTheirMarkers)
{
	std::string spki = TestSourcePublicPem();
	EXPECT_TRUE(LoadRsaKey(spki.c_str(), false));
	EXPECT_TRUE(IsUsableSourceKey(spki.c_str()));

	// Without a begin marker nothing is read; a broken body is not a key; a public
	// text is no private key.
	std::string noMarker = spki.substr(spki.find('\n') + 1);
	EXPECT_FALSE(LoadRsaKey(noMarker.c_str(), false));
	std::string broken = spki;
	broken[40] = broken[40] == 'A' ? 'B' : 'A';
	broken[41] = '*';
	EXPECT_FALSE(LoadRsaKey(broken.c_str(), false));
	EXPECT_FALSE(LoadRsaKey(spki.c_str(), true));
	EXPECT_FALSE(LoadRsaKey("", false));
	EXPECT_FALSE(LoadRsaKey(nullptr, false));
	EXPECT_FALSE(IsUsableSourceKey("garbage"));
}

TEST(RsaKeyPair, RefusesKeysOfAnotherSize)
{
	EVP_PKEY *small = EVP_RSA_gen(1024);
	ASSERT_NE(nullptr, small);
	BIO *bio = BIO_new(BIO_s_mem());
	PEM_write_bio_PUBKEY(bio, small);
	char *data = nullptr;
	long length = BIO_get_mem_data(bio, &data);
	std::string pem(data, static_cast<size_t>(length));
	BIO_free(bio);

	EXPECT_TRUE(LoadRsaKey(pem.c_str(), false));
	EXPECT_FALSE(IsUsableSourceKey(pem.c_str()));
	unsigned char out[RSA_BLOCK_SIZE];
	EXPECT_EQ(-1, RsaPublicEncrypt(reinterpret_cast<const unsigned char *>("x"), 1, small, out, '1'));
	EVP_PKEY_free(small);
}

struct TPaddingCase
{
	char Type;
	int Length;
	bool bEncrypts;
};

void PrintTo(const TPaddingCase &c, std::ostream *os)
{
	*os << "type " << c.Type << ", " << c.Length << " bytes";
}

class RsaPadding : public ::testing::TestWithParam<TPaddingCase>
{
};

TEST_P(RsaPadding, EncryptsWithinItsLimitAndDecryptsBack)
{
	const TPaddingCase &c = GetParam();
	EVP_PKEY *key = TestSourcePrivateKey();
	ASSERT_NE(nullptr, key);
	std::vector<unsigned char> data(static_cast<size_t>(c.Length));
	for (size_t i = 0; i < data.size(); i++)
	{
		data[i] = static_cast<unsigned char>('a' + i % 26);
	}
	unsigned char block[RSA_BLOCK_SIZE];
	int written = RsaPublicEncrypt(data.data(), c.Length, key, block, c.Type);
	if (!c.bEncrypts)
	{
		EXPECT_EQ(-1, written);
		return;
	}
	ASSERT_EQ(RSA_BLOCK_SIZE, written);
	unsigned char plain[RSA_BLOCK_SIZE];
	int length = RsaPrivateDecrypt(block, key, plain, c.Type);
	ASSERT_EQ(c.Length, length);
	EXPECT_EQ(std::string(data.begin(), data.end()), std::string(reinterpret_cast<char *>(plain), static_cast<size_t>(length)));
}

INSTANTIATE_TEST_SUITE_P(Types, RsaPadding,
	::testing::Values(TPaddingCase{'1', 0, true}, TPaddingCase{'1', 245, true}, TPaddingCase{'1', 246, false},
		TPaddingCase{'2', 214, true}, TPaddingCase{'2', 215, false}, TPaddingCase{'3', 1, true},
		TPaddingCase{'3', 245, true}, TPaddingCase{'3', 246, false}, TPaddingCase{'4', 1, false},
		TPaddingCase{'4', 245, false}, TPaddingCase{'5', 10, false}, TPaddingCase{'0', 10, false}),
	[](const ::testing::TestParamInfo<TPaddingCase> &info) {
		return std::string("type") + info.param.Type + "_" + std::to_string(info.param.Length) + "_bytes";
	});

TEST(RsaSslv23, BlockCarriesTheMarkerAndPkcs1PaddingReadsIt)
{
	// The SSLv23 block is a PKCS#1 v1.5 block whose last eight padding bytes are 3.
	EVP_PKEY *key = TestSourcePrivateKey();
	unsigned char block[RSA_BLOCK_SIZE];
	ASSERT_EQ(RSA_BLOCK_SIZE, RsaPublicEncrypt(reinterpret_cast<const unsigned char *>("hello"), 5, key, block, '3'));

	unsigned char raw[RSA_BLOCK_SIZE];
	ASSERT_EQ(RSA_BLOCK_SIZE, RsaPrivateDecrypt(block, key, raw, '4'));
	EXPECT_EQ(0, raw[0]);
	EXPECT_EQ(2, raw[1]);
	size_t zero = RSA_BLOCK_SIZE - 6;
	EXPECT_EQ(0, raw[zero]);
	for (size_t i = zero - 8; i < zero; i++)
	{
		EXPECT_EQ(3, raw[i]) << i;
	}
	for (size_t i = 2; i < zero - 8; i++)
	{
		EXPECT_NE(0, raw[i]) << i;
	}
	unsigned char plain[RSA_BLOCK_SIZE];
	ASSERT_EQ(5, RsaPrivateDecrypt(block, key, plain, '1'));
	EXPECT_EQ(0, memcmp("hello", plain, 5));
}

TEST(RsaSslv23, MalformedBlocksFail)
{
	EVP_PKEY *key = TestSourcePrivateKey();
	unsigned char out[RSA_BLOCK_SIZE];
	// A raw block encrypted without padding: its first bytes are not 00 02.
	unsigned char raw[RSA_BLOCK_SIZE];
	memset(raw, 0x41, sizeof(raw));
	raw[0] = 0;
	unsigned char block[RSA_BLOCK_SIZE];
	ASSERT_EQ(RSA_BLOCK_SIZE, [&] {
		EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
		size_t written = sizeof(block);
		EVP_PKEY_encrypt_init(ctx);
		EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
		int ok = EVP_PKEY_encrypt(ctx, block, &written, raw, sizeof(raw));
		EVP_PKEY_CTX_free(ctx);
		return ok > 0 ? static_cast<int>(written) : -1;
	}());
	EXPECT_EQ(-1, RsaPrivateDecrypt(block, key, out, '3'));
	EXPECT_EQ(-1, RsaPrivateDecrypt(block, key, out, '1'));

	// Decryption with another key fails for every padding that can tell.
	char publicPem[4096], privatePem[4096];
	ASSERT_TRUE(GenerateRsaKeyPair(publicPem, sizeof(publicPem), privatePem, sizeof(privatePem)));
	TRsaKey other = LoadRsaKey(privatePem, true);
	for (char type : {'1', '2', '3'})
	{
		unsigned char encrypted[RSA_BLOCK_SIZE];
		ASSERT_EQ(RSA_BLOCK_SIZE, RsaPublicEncrypt(reinterpret_cast<const unsigned char *>("data"), 4, key, encrypted, type));
		EXPECT_EQ(-1, RsaPrivateDecrypt(encrypted, other.get(), out, type)) << type;
	}
}
