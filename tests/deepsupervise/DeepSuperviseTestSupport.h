// Helpers of the deep-supervise tests: the test source key pair, and decryption of
// what the module encrypts.
#ifndef DS_TEST_SUPPORT_H
#define DS_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "DeepSuperviseUserApi.h"
#include "support/StdoutCapture.h"
#include "deepsupervise/RsaCrypto.h"

namespace ds_test {

using namespace zelvo_deep_supervise;

// The test source key pair checked in beside the default public key.
inline EVP_PKEY *TestSourcePrivateKey()
{
	static EVP_PKEY *key = [] {
		FILE *file = fopen(QORV_TEST_SOURCE_PRIVATE_KEY_FILE, "r");
		EVP_PKEY *loaded = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
		if (file != nullptr)
		{
			fclose(file);
		}
		return loaded;
	}();
	return key;
}

// The public half in the SubjectPublicKeyInfo PEM form.
inline std::string TestSourcePublicPem()
{
	BIO *bio = BIO_new(BIO_s_mem());
	PEM_write_bio_PUBKEY(bio, TestSourcePrivateKey());
	char *data = nullptr;
	long length = BIO_get_mem_data(bio, &data);
	std::string pem(data, static_cast<size_t>(length));
	BIO_free(bio);
	return pem;
}

inline DSSourcePubKey MakeSourceKey(const std::string &pem, char type, const char *version)
{
	DSSourcePubKey key;
	memset(&key, 0, sizeof(key));
	strncpy(key.PubKey, pem.c_str(), sizeof(key.PubKey) - 1);
	key.EncryptType = type;
	strncpy(key.KeyVersion, version, sizeof(key.KeyVersion) - 1);
	return key;
}

inline DSUserInfo MakeUserInfo(const char *appId, const char *authCode, char type)
{
	DSUserInfo info;
	memset(&info, 0, sizeof(info));
	strncpy(info.AppID, appId, sizeof(info.AppID) - 1);
	strncpy(info.AuthCode, authCode, sizeof(info.AuthCode) - 1);
	info.EncryptType = type;
	return info;
}

// Decrypts 256-byte blocks with a private key: PKCS#1 v1.5 and OAEP through OpenSSL
// directly, the SSLv23 form through the module's decryption. False on any failure.
inline bool DecryptBlocks(EVP_PKEY *key, const unsigned char *data, size_t length, char type, std::string &plain)
{
	plain.clear();
	if (length % RSA_BLOCK_SIZE != 0)
	{
		return false;
	}
	for (size_t offset = 0; offset < length; offset += RSA_BLOCK_SIZE)
	{
		unsigned char out[RSA_BLOCK_SIZE];
		size_t written = sizeof(out);
		if (type == '3')
		{
			int n = RsaPrivateDecrypt(data + offset, key, out, type);
			if (n < 0)
			{
				return false;
			}
			written = static_cast<size_t>(n);
		}
		else
		{
			EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
			bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) > 0 &&
				EVP_PKEY_CTX_set_rsa_padding(ctx, type == '2' ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) > 0 &&
				EVP_PKEY_decrypt(ctx, out, &written, data + offset, RSA_BLOCK_SIZE) > 0;
			EVP_PKEY_CTX_free(ctx);
			if (!ok)
			{
				return false;
			}
		}
		plain.append(reinterpret_cast<const char *>(out), written);
	}
	return true;
}

// The plain text of an encrypted base64 text (no tag).
inline bool DecryptText(EVP_PKEY *key, const std::string &text, char type, std::string &plain)
{
	std::vector<unsigned char> bytes;
	return Base64Decode(text.data(), text.size(), bytes) && DecryptBlocks(key, bytes.data(), bytes.size(), type, plain);
}

} // namespace ds_test

#endif
