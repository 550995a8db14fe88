// The "GM" password form worked out here, with OpenSSL's SM3: the digest of the user id
// and the password joined, each byte modulo 62 picking a digit, a lowercase or an
// uppercase letter.
#ifndef TESTS_SUPPORT_GM_PASSWORD_H
#define TESTS_SUPPORT_GM_PASSWORD_H

#include <openssl/evp.h>
#include <string>

inline std::string GmPassword(const std::string &userID, const std::string &password)
{
	const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
	std::string joined = userID + password;
	unsigned char digest[32];
	unsigned int size = 0;
	EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sm3(), nullptr);
	std::string text;
	for (unsigned char byte : digest)
		text.push_back(alphabet[byte % 62]);
	return text;
}

#endif
