#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "sslnetwork/SslCertificateCallback.h"
#include "sslnetwork/SslCertificateSet.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"

using namespace zelvo_zrk;

namespace {

// An empty revocation list of a CA of its own, in PEM form.
std::string RevocationList()
{
	EVP_PKEY *key = EVP_EC_gen("P-256");
	X509_CRL *list = X509_CRL_new();
	X509_NAME *issuer = X509_NAME_new();
	X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("List CA"), -1, -1,
		0);
	X509_CRL_set_version(list, X509_CRL_VERSION_2);
	X509_CRL_set_issuer_name(list, issuer);
	ASN1_TIME *now = ASN1_TIME_set(nullptr, time(nullptr));
	X509_CRL_set1_lastUpdate(list, now);
	X509_CRL_set1_nextUpdate(list, now);
	X509_CRL_sign(list, key, EVP_sha256());
	BIO *bio = BIO_new(BIO_s_mem());
	PEM_write_bio_X509_CRL(bio, list);
	char *data = nullptr;
	long length = BIO_get_mem_data(bio, &data);
	std::string text(data, static_cast<size_t>(length));
	BIO_free(bio);
	ASN1_TIME_free(now);
	X509_NAME_free(issuer);
	X509_CRL_free(list);
	EVP_PKEY_free(key);
	return text;
}

std::string WithCrLf(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

int StoreObjects(SSL_CTX *context)
{
	return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
}

} // namespace

// A CA file is read block by block, yet taken or refused as OpenSSL takes or refuses it
// when it reads the whole file itself (SSL_CTX_load_verify_locations), with the same
// certificates and revocation lists in the store.
TEST(SslCertificateSetTest, ReadsACaFileAsOpenSslReadsIt)
{
	CTestCertificates certificates;
	CScratchFolder folder;
	const std::string a = ReadWholeFile(certificates.Path("ca.pem"));
	const std::string b = ReadWholeFile(certificates.Path("other-ca.pem"));
	const std::string list = RevocationList();
	const std::string key = ReadWholeFile(certificates.Path("client-plain.key"));
	const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
	struct TCase
	{
		const char *name;
		std::string text;
		bool taken;
	};
	const TCase cases[] = {
		{"one certificate", a, true},
		{"two", a + b, true},
		{"text around and between the blocks", "a bundle\n" + a + "\nbetween\n" + b + "and no end of line", true},
		{"CR LF line ends", WithCrLf(a + b), true},
		{"no end of line after the last block", a + b.substr(0, b.size() - 1), true},
		{"the same certificates twice", a + b + a + b, true},
		{"a certificate and a revocation list", a + list, true},
		{"a revocation list alone", list, true},
		{"a private key beside a certificate", key + a, true},
		{"an END marker inside a line of text", "see -----END CERTIFICATE----- here\n" + a, true},
		{"empty", "", false},
		{"no block", "nothing to see\n", false},
		{"a private key alone", key, false},
		{"a block that does not parse between good ones", a + broken + b, false},
		{"a last block cut short", a + b.substr(0, b.size() / 2), false},
	};
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.name);
		std::string path = folder.File("bundle.pem");
		ASSERT_TRUE(WriteWholeFile(path, item.text));

		SSL_CTX *own = SSL_CTX_new(TLS_client_method());
		bool opensslTakes = SSL_CTX_load_verify_locations(own, path.c_str(), nullptr) == 1;
		EXPECT_EQ(opensslTakes, item.taken);

		CStaticSslCertificateCallback settings(true, certificates.Path("client-plain.pem").c_str(),
			certificates.Path("client-plain.key").c_str(), path.c_str(), "");
		CSslCertificateSet set(&settings, false);
		SSL_CTX *context = SSL_CTX_new(TLS_client_method());
		set.AddAuthoritiesTo(SSL_CTX_get_cert_store(context));
		EXPECT_EQ(set.LoadInto(context, SSL_VERIFY_PEER), item.taken ? 0 : -1);
		if (item.taken) {
			EXPECT_EQ(StoreObjects(context), StoreObjects(own));
		}
		SSL_CTX_free(context);
		SSL_CTX_free(own);
	}
	// A file that is not there.
	CStaticSslCertificateCallback missing(true, certificates.Path("client-plain.pem").c_str(),
		certificates.Path("client-plain.key").c_str(), folder.File("missing.pem").c_str(), "");
	CSslCertificateSet set(&missing, false);
	SSL_CTX *context = SSL_CTX_new(TLS_client_method());
	EXPECT_EQ(set.LoadInto(context, SSL_VERIFY_PEER), -1);
	SSL_CTX_free(context);
}

// A set is read once and may go into any number of contexts; each verifies peers with
// the CA, and a set that failed fails the same way in each.
TEST(SslCertificateSetTest, OneReadingGoesIntoEveryContext)
{
	CTestCertificates certificates;
	CStaticSslCertificateCallback settings(true, certificates.Path("client.pem").c_str(),
		certificates.Path("client.key").c_str(), certificates.Path("ca.pem").c_str(), CTestCertificates::KEY_PASSWORD);
	CSslCertificateSet set(&settings, false);
	// The key was read, and its password is gone.
	EXPECT_STREQ(settings.GetKeyPassword(), "");
	for (int i = 0; i < 3; i++) {
		SSL_CTX *context = SSL_CTX_new(TLS_client_method());
		set.AddAuthoritiesTo(SSL_CTX_get_cert_store(context));
		EXPECT_EQ(set.LoadInto(context, SSL_VERIFY_PEER), 0);
		EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER);
		EXPECT_EQ(StoreObjects(context), 1);
		EXPECT_NE(SSL_CTX_get0_certificate(context), nullptr);
		SSL_CTX_free(context);
	}

	CStaticSslCertificateCallback mismatched(true, certificates.Path("client.pem").c_str(),
		certificates.Path("client-plain.key").c_str(), certificates.Path("ca.pem").c_str(), "");
	CSslCertificateSet failed(&mismatched, false);
	for (int i = 0; i < 2; i++) {
		SSL_CTX *context = SSL_CTX_new(TLS_client_method());
		EXPECT_EQ(failed.LoadInto(context, SSL_VERIFY_PEER), -3);
		SSL_CTX_free(context);
	}

	// Without a CA, where one is not required, nothing is verified.
	CStaticSslCertificateCallback server(false, certificates.Path("server.pem").c_str(),
		certificates.Path("server.key").c_str(), "", "");
	CSslCertificateSet withoutCa(&server, true);
	SSL_CTX *context = SSL_CTX_new(TLS_server_method());
	EXPECT_EQ(withoutCa.LoadInto(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT), 0);
	EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_NONE);
	SSL_CTX_free(context);
}

// The certificate and private-key files are read block by block too, each taken or
// refused as OpenSSL takes or refuses it reading the whole file itself
// (SSL_CTX_use_certificate_file, SSL_CTX_use_PrivateKey_file): the first certificate and
// the first key count, blocks of other kinds are passed over.
TEST(SslCertificateSetTest, ReadsCertificateAndKeyFilesAsOpenSslReadsThem)
{
	CTestCertificates certificates;
	CScratchFolder folder;
	const std::string certificate = ReadWholeFile(certificates.Path("client-plain.pem"));
	const std::string key = ReadWholeFile(certificates.Path("client-plain.key"));
	const std::string other = ReadWholeFile(certificates.Path("client.pem"));
	const std::string otherKey = ReadWholeFile(certificates.Path("other-type.key"));
	const std::string ca = ReadWholeFile(certificates.Path("ca.pem"));
	const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
	const std::string brokenKey = "-----BEGIN PRIVATE KEY-----\nnot base64 at all!\n-----END PRIVATE KEY-----\n";
	const std::string unknown = "-----BEGIN SOMETHING ELSE-----\nAAAA\n-----END SOMETHING ELSE-----\n";
	struct TCase
	{
		const char *name;
		std::string certificateText;
		std::string keyText;
	};
	const TCase cases[] = {
		{"each alone", certificate, key},
		{"both in one file, each way round", key + certificate, certificate + key},
		{"text and blocks of other kinds first", "a note\n" + unknown + ca + certificate, unknown + certificate + key},
		{"the first certificate counts", certificate + other, key},
		{"the first key counts", certificate, otherKey + key},
		{"a broken certificate before a good one", broken + certificate, key},
		{"a broken key before a good one", certificate, brokenKey + key},
		{"CR LF line ends", WithCrLf(certificate), WithCrLf(key)},
		{"no certificate", key, key},
		{"no key", certificate, certificate},
		{"empty files", "", ""},
		{"a certificate cut short", certificate.substr(0, certificate.size() / 2), key},
	};
	const std::string certificatePath = folder.File("certificate.pem");
	const std::string keyPath = folder.File("key.pem");
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.name);
		ASSERT_TRUE(WriteWholeFile(certificatePath, item.certificateText));
		ASSERT_TRUE(WriteWholeFile(keyPath, item.keyText));

		// OpenSSL's verdict on the files: 0, -2, -3 or -4 as the set reports them.
		SSL_CTX *own = SSL_CTX_new(TLS_client_method());
		int expected = 0;
		if (SSL_CTX_use_certificate_file(own, certificatePath.c_str(), SSL_FILETYPE_PEM) != 1)
			expected = -2;
		else if (SSL_CTX_use_PrivateKey_file(own, keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
			expected = -3;
		else if (SSL_CTX_check_private_key(own) != 1)
			expected = -4;
		SSL_CTX_free(own);

		CStaticSslCertificateCallback settings(false, certificatePath.c_str(), keyPath.c_str(), "", "");
		CSslCertificateSet set(&settings, true);
		SSL_CTX *context = SSL_CTX_new(TLS_client_method());
		EXPECT_EQ(set.LoadInto(context, SSL_VERIFY_PEER), expected);
		SSL_CTX_free(context);
	}
}
