// The module's cryptographic functions on OpenSSL 3: MD5, base64 without line breaks,
// 2048-bit RSA key pairs in PKCS#1 PEM form, PEM key loading, and RSA block encryption
// and decryption with the four paddings of DS_ENCRYPT_TYPE.
#ifndef DS_RSA_CRYPTO_H
#define DS_RSA_CRYPTO_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace zelvo_deep_supervise {

const int RSA_KEY_BITS = 2048;
// Every ciphertext block: the size of a 2048-bit modulus.
const int RSA_BLOCK_SIZE = 256;
// Plain bytes per block: the most PKCS#1 v1.5 padding takes with a 2048-bit key.
const int RSA_CHUNK_SIZE = 245;
const int MD5_DIGEST_SIZE = 16;

// True for the characters '1' to '4'.
bool IsSupportedEncryptType(int type);

void Md5Digest(const void *bytes, size_t length, unsigned char digest[MD5_DIGEST_SIZE]);

// Standard alphabet with "=" padding, no line breaks.
std::string Base64Encode(const unsigned char *bytes, size_t length);
// False when the text is not well-formed base64 (its length a multiple of 4, padding
// only at the end).
bool Base64Decode(const char *text, size_t length, std::vector<unsigned char> &bytes);

// A fresh RSA key pair (2048 bits, public exponent 3): the public half in the PKCS#1
// "RSA PUBLIC KEY" PEM form and the private half in the PKCS#1 "RSA PRIVATE KEY" PEM
// form without encryption, each zero-terminated. False when no key can be made or a
// text does not fit its buffer. On its way the private text passes through a memory
// BIO that OpenSSL wipes when it is freed (ordinary heap memory: the library sets up no
// secure heap); the caller wipes its own buffer when done with it. The generation runs
// in the fork gate but lets a fork go ahead between its steps, so the caller must not
// hold a section of its own around it (platform/ForkGate.h).
bool GenerateRsaKeyPair(char *publicPem, size_t publicCapacity, char *privatePem, size_t privateCapacity);

// Frees the key inside the fork gate (the last reference's free reaches OpenSSL's shared
// state).
struct CPKeyDeleter
{
	void operator()(EVP_PKEY *key) const;
};
typedef std::unique_ptr<EVP_PKEY, CPKeyDeleter> TRsaKey;

// An RSA key from zero-terminated PEM text. A public key is read from the
// SubjectPublicKeyInfo form ("BEGIN PUBLIC KEY") when the text holds that marker, else
// from the PKCS#1 form ("BEGIN RSA PUBLIC KEY"); a private key from the PKCS#1 form.
// Null when nothing loads or the key is not RSA.
TRsaKey LoadRsaKey(const char *pem, bool bPrivate);

// A public key usable as the source key: it loads and has a 2048-bit modulus.
bool IsUsableSourceKey(const char *pem);

// Encrypts length bytes into one 256-byte block with the type's padding. The number of
// bytes written (256), or -1 when the key is not a 2048-bit RSA key, the type is not
// '1' to '4', or the padding does not take the data.
int RsaPublicEncrypt(const unsigned char *bytes, int length, EVP_PKEY *key, unsigned char out[RSA_BLOCK_SIZE], int type);

// Decrypts one 256-byte block with the type's padding. The number of plain bytes
// written to out, or -1 on the same failures or a block whose padding is wrong.
int RsaPrivateDecrypt(const unsigned char block[RSA_BLOCK_SIZE], EVP_PKEY *key, unsigned char out[RSA_BLOCK_SIZE], int type);

} // namespace zelvo_deep_supervise

#endif
