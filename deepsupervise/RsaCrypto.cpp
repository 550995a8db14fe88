#include "deepsupervise/RsaCrypto.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "platform/ForkGate.h"

namespace zelvo_deep_supervise {

namespace {

// A failed OpenSSL call leaves entries in the thread's error queue; they are cleared
// so that the TLS code on the same thread never reads them as its own. (Inside the fork
// gate: a thread's first use of its error queue registers the thread with OpenSSL.)
int FailWith(int result)
{
	zelvo_zrk::CForkGateSection gate;
	ERR_clear_error();
	return result;
}

bool FailFalse()
{
	FailWith(0);
	return false;
}

struct CBioDeleter
{
	void operator()(BIO *bio) const { BIO_free(bio); }
};
typedef std::unique_ptr<BIO, CBioDeleter> TBio;

struct CPKeyCtxDeleter
{
	void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
typedef std::unique_ptr<EVP_PKEY_CTX, CPKeyCtxDeleter> TPKeyCtx;

// Writes the key in the PKCS#1 PEM form of the selection into bio.
bool WritePkcs1Pem(EVP_PKEY *key, int selection, BIO *bio)
{
	OSSL_ENCODER_CTX *ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr);
	bool ok = ctx != nullptr && OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 && OSSL_ENCODER_to_bio(ctx, bio) == 1;
	OSSL_ENCODER_CTX_free(ctx);
	return ok;
}

// Moves what bio holds into out as a zero-terminated text.
bool TakeBioText(BIO *bio, char *out, size_t capacity)
{
	int pending = BIO_pending(bio);
	if (pending <= 0 || static_cast<size_t>(pending) >= capacity)
	{
		return false;
	}
	if (BIO_read(bio, out, pending) != pending)
	{
		return false;
	}
	out[pending] = '\0';
	return true;
}

// Called by OpenSSL between the steps of a key generation's search for primes (each
// candidate, each round of its primality test), where the generating thread holds no lock
// of OpenSSL's: a fork that waits for the gate meanwhile goes ahead (see ForkGateYield).
int KeyGenerationStep(EVP_PKEY_CTX *)
{
	zelvo_zrk::ForkGateYield();
	return 1;
}

bool IsUsableRsaKey(EVP_PKEY *key)
{
	return key != nullptr && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_size(key) == RSA_BLOCK_SIZE;
}

int PaddingOf(int type)
{
	switch (type)
	{
	case '1':
		return RSA_PKCS1_PADDING;
	case '2':
		return RSA_PKCS1_OAEP_PADDING;
	default:
		// '3' is built and checked here over raw RSA; '4' is raw RSA.
		return RSA_NO_PADDING;
	}
}

// PKCS#1 v1.5 encryption padding whose last eight padding bytes are 3 (the SSLv23
// marker): 00 02, at least eight non-zero random bytes, 00, the data.
bool PadSslv23(const unsigned char *bytes, int length, unsigned char block[RSA_BLOCK_SIZE])
{
	if (length < 0 || length > RSA_BLOCK_SIZE - 11)
	{
		return false;
	}
	int paddingLength = RSA_BLOCK_SIZE - 3 - length;
	block[0] = 0;
	block[1] = 2;
	unsigned char *padding = block + 2;
	if (RAND_bytes(padding, paddingLength) != 1)
	{
		return false;
	}
	for (int i = 0; i < paddingLength; i++)
	{
		while (padding[i] == 0)
		{
			if (RAND_bytes(padding + i, 1) != 1)
			{
				return false;
			}
		}
	}
	memset(padding + paddingLength - 8, 3, 8);
	padding[paddingLength] = 0;
	if (length > 0)
	{
		memcpy(padding + paddingLength + 1, bytes, length);
	}
	return true;
}

// Reads the data out of an SSLv23-padded block: 00 02, at least eight non-zero bytes,
// 00, the data. The rollback marker in the last eight padding bytes is accepted: this
// padding always carries it. -1 for a malformed block.
int UnpadSslv23(const unsigned char block[RSA_BLOCK_SIZE], unsigned char out[RSA_BLOCK_SIZE])
{
	if (block[0] != 0 || block[1] != 2)
	{
		return -1;
	}
	int zeroIndex = 2;
	while (zeroIndex < RSA_BLOCK_SIZE && block[zeroIndex] != 0)
	{
		zeroIndex++;
	}
	if (zeroIndex >= RSA_BLOCK_SIZE || zeroIndex < 2 + 8)
	{
		return -1;
	}
	int length = RSA_BLOCK_SIZE - zeroIndex - 1;
	memmove(out, block + zeroIndex + 1, length);
	return length;
}

} // namespace

bool IsSupportedEncryptType(int type)
{
	return type >= '1' && type <= '4';
}

void CPKeyDeleter::operator()(EVP_PKEY *key) const
{
	zelvo_zrk::CForkGateSection gate;
	EVP_PKEY_free(key);
}

void Md5Digest(const void *bytes, size_t length, unsigned char digest[MD5_DIGEST_SIZE])
{
	zelvo_zrk::CForkGateSection gate;
	unsigned int digestLength = 0;
	static const unsigned char empty = 0;
	if (EVP_Digest(bytes != nullptr ? bytes : &empty, length, digest, &digestLength, EVP_md5(), nullptr) != 1)
	{
		memset(digest, 0, MD5_DIGEST_SIZE);
		ERR_clear_error();
	}
}

std::string Base64Encode(const unsigned char *bytes, size_t length)
{
	std::string text;
	if (length == 0)
	{
		return text;
	}
	text.resize(4 * ((length + 2) / 3) + 1);
	int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]), bytes, static_cast<int>(length));
	text.resize(written > 0 ? static_cast<size_t>(written) : 0);
	return text;
}

bool Base64Decode(const char *text, size_t length, std::vector<unsigned char> &bytes)
{
	bytes.clear();
	if (text == nullptr || length % 4 != 0)
	{
		return false;
	}
	size_t padding = 0;
	for (size_t i = 0; i < length; i++)
	{
		char c = text[i];
		bool bAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
		if (c == '=')
		{
			// Padding: one or two characters, only at the very end.
			if (i + 2 < length || padding == 2)
			{
				return false;
			}
			padding++;
		}
		else if (!bAlphabet || padding > 0)
		{
			return false;
		}
	}
	if (length == 0)
	{
		return true;
	}
	bytes.resize(length / 4 * 3);
	int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char *>(text), static_cast<int>(length));
	if (decoded < 0 || static_cast<size_t>(decoded) != bytes.size())
	{
		bytes.clear();
		return FailFalse();
	}
	bytes.resize(bytes.size() - padding);
	return true;
}

bool GenerateRsaKeyPair(char *publicPem, size_t publicCapacity, char *privatePem, size_t privateCapacity)
{
	zelvo_zrk::CForkGateSection gate;
	TPKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
	if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), RSA_KEY_BITS) <= 0)
	{
		return FailFalse();
	}
	BIGNUM *exponent = BN_new();
	bool bExponent = exponent != nullptr && BN_set_word(exponent, 3) == 1 &&
		EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent) > 0;
	BN_free(exponent);
	// The generation takes a few hundred milliseconds, all inside this section: it lets a
	// fork go ahead between its steps.
	EVP_PKEY_CTX_set_cb(ctx.get(), KeyGenerationStep);
	EVP_PKEY *generated = nullptr;
	if (!bExponent || EVP_PKEY_generate(ctx.get(), &generated) <= 0)
	{
		return FailFalse();
	}
	TRsaKey key(generated);

	TBio publicBio(BIO_new(BIO_s_mem()));
	TBio privateBio(BIO_new(BIO_s_secmem()));
	bool ok = publicBio && privateBio &&
		WritePkcs1Pem(key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, publicBio.get()) &&
		WritePkcs1Pem(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, privateBio.get()) &&
		TakeBioText(publicBio.get(), publicPem, publicCapacity) &&
		TakeBioText(privateBio.get(), privatePem, privateCapacity);
	if (!ok)
	{
		OPENSSL_cleanse(privatePem, privateCapacity);
		return FailFalse();
	}
	return true;
}

TRsaKey LoadRsaKey(const char *pem, bool bPrivate)
{
	zelvo_zrk::CForkGateSection gate;
	if (pem == nullptr)
	{
		return TRsaKey();
	}
	const char *structure = nullptr;
	int selection = OSSL_KEYMGMT_SELECT_PUBLIC_KEY;
	if (bPrivate)
	{
		structure = "type-specific";
		selection = OSSL_KEYMGMT_SELECT_KEYPAIR;
	}
	else if (strstr(pem, "-----BEGIN PUBLIC KEY-----") != nullptr)
	{
		structure = "SubjectPublicKeyInfo";
	}
	else if (strstr(pem, "-----BEGIN RSA PUBLIC KEY-----") != nullptr)
	{
		structure = "type-specific";
	}
	else
	{
		return TRsaKey();
	}

	EVP_PKEY *loaded = nullptr;
	OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&loaded, "PEM", structure, "RSA", selection, nullptr, nullptr);
	TBio bio(BIO_new_mem_buf(pem, -1));
	bool ok = ctx != nullptr && bio && OSSL_DECODER_CTX_get_num_decoders(ctx) > 0 &&
		OSSL_DECODER_from_bio(ctx, bio.get()) == 1;
	OSSL_DECODER_CTX_free(ctx);
	TRsaKey key(loaded);
	if (!ok || !key || !EVP_PKEY_is_a(key.get(), "RSA"))
	{
		ERR_clear_error();
		return TRsaKey();
	}
	return key;
}

bool IsUsableSourceKey(const char *pem)
{
	zelvo_zrk::CForkGateSection gate;
	TRsaKey key = LoadRsaKey(pem, false);
	return IsUsableRsaKey(key.get());
}

int RsaPublicEncrypt(const unsigned char *bytes, int length, EVP_PKEY *key, unsigned char out[RSA_BLOCK_SIZE], int type)
{
	zelvo_zrk::CForkGateSection gate;
	if (!IsUsableRsaKey(key) || !IsSupportedEncryptType(type) || length < 0 || (bytes == nullptr && length > 0))
	{
		return -1;
	}
	unsigned char padded[RSA_BLOCK_SIZE];
	const unsigned char *input = bytes;
	size_t inputLength = static_cast<size_t>(length);
	if (type == '3')
	{
		if (!PadSslv23(bytes, length, padded))
		{
			return FailWith(-1);
		}
		input = padded;
		inputLength = RSA_BLOCK_SIZE;
	}
	static const unsigned char empty = 0;
	if (input == nullptr)
	{
		input = &empty;
	}
	TPKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
	size_t written = RSA_BLOCK_SIZE;
	if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
		EVP_PKEY_CTX_set_rsa_padding(ctx.get(), PaddingOf(type)) <= 0 ||
		EVP_PKEY_encrypt(ctx.get(), out, &written, input, inputLength) <= 0 ||
		written != RSA_BLOCK_SIZE)
	{
		return FailWith(-1);
	}
	return static_cast<int>(written);
}

int RsaPrivateDecrypt(const unsigned char block[RSA_BLOCK_SIZE], EVP_PKEY *key, unsigned char out[RSA_BLOCK_SIZE], int type)
{
	zelvo_zrk::CForkGateSection gate;
	if (block == nullptr || !IsUsableRsaKey(key) || !IsSupportedEncryptType(type))
	{
		return -1;
	}
	TPKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
	if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
		EVP_PKEY_CTX_set_rsa_padding(ctx.get(), PaddingOf(type)) <= 0)
	{
		return FailWith(-1);
	}
	if (type == '1')
	{
		// A wrong PKCS#1 v1.5 padding must fail, not decrypt to random bytes: newer
		// OpenSSL releases reject implicitly unless told otherwise (older ones ignore
		// the parameter and always fail explicitly).
		unsigned int implicitRejection = 0;
		OSSL_PARAM params[] = {
			OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
			OSSL_PARAM_construct_end()};
		EVP_PKEY_CTX_set_params(ctx.get(), params);
		ERR_clear_error();
	}
	unsigned char plain[RSA_BLOCK_SIZE];
	size_t written = RSA_BLOCK_SIZE;
	if (EVP_PKEY_decrypt(ctx.get(), plain, &written, block, RSA_BLOCK_SIZE) <= 0 || written > RSA_BLOCK_SIZE)
	{
		OPENSSL_cleanse(plain, sizeof(plain));
		return FailWith(-1);
	}
	int length = static_cast<int>(written);
	if (type == '3')
	{
		if (written != RSA_BLOCK_SIZE)
		{
			return -1;
		}
		length = UnpadSslv23(plain, out);
	}
	else
	{
		memcpy(out, plain, written);
	}
	OPENSSL_cleanse(plain, sizeof(plain));
	return length;
}

} // namespace zelvo_deep_supervise
