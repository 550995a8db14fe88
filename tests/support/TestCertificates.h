// Certificates for TLS tests, made at run time in a private temporary folder: two CAs,
// server certificates (good: for 127.0.0.1 and localhost; from the other CA, with a wrong
// name, without a common name) and a client certificate with an encrypted key. EC P-256 keys, so making them
// takes milliseconds.
#ifndef TESTS_SUPPORT_TEST_CERTIFICATES_H
#define TESTS_SUPPORT_TEST_CERTIFICATES_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

class CTestCertificates
{
public:
	// The password of the client's encrypted key.
	static constexpr const char *KEY_PASSWORD = "front-secret";

	CTestCertificates()
	{
		char folder[] = "/tmp/qorv_certs_XXXXXX";
		m_folder = mkdtemp(folder) != nullptr ? folder : "/tmp";

		EVP_PKEY *caKey = NewKey();
		X509 *ca = MakeCertificate(caKey, nullptr, nullptr, "Test Root CA", nullptr, true, 1);
		EVP_PKEY *otherKey = NewKey();
		X509 *other = MakeCertificate(otherKey, nullptr, nullptr, "Other Root CA", nullptr, true, 2);
		WriteCertificate("ca.pem", ca);
		WriteCertificate("other-ca.pem", other);

		MakeLeaf("server", ca, caKey, "front.test", "IP:127.0.0.1,DNS:localhost", 10, nullptr);
		MakeLeaf("server-other", other, otherKey, "front.test", "IP:127.0.0.1", 11, nullptr);
		MakeLeaf("server-wrongname", ca, caKey, "front.test", "IP:10.9.8.7,DNS:elsewhere.test", 12, nullptr);
		MakeLeaf("server-nocn", ca, caKey, nullptr, "IP:127.0.0.1", 13, nullptr);
		MakeLeaf("client", ca, caKey, "trader-client", nullptr, 14, KEY_PASSWORD);
		MakeLeaf("client-plain", ca, caKey, "plain-client", nullptr, 15, nullptr);

		EVP_PKEY *otherType = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
		WriteKey("other-type.key", otherType, nullptr);
		EVP_PKEY_free(otherType);

		X509_free(ca);
		X509_free(other);
		EVP_PKEY_free(caKey);
		EVP_PKEY_free(otherKey);
	}

	~CTestCertificates()
	{
		std::string command = "rm -rf '" + m_folder + "'";
		if (m_folder.rfind("/tmp/qorv_certs_", 0) == 0 && system(command.c_str()) != 0)
			fprintf(stderr, "could not remove %s\n", m_folder.c_str());
	}

	// The path of a file made here: "ca.pem", "other-ca.pem", and for each of "server",
	// "server-other", "server-wrongname", "server-nocn", "client", "client-plain" the
	// certificate "<name>.pem" and the key "<name>.key" ("client.key" is encrypted), and
	// "other-type.key", an Ed25519 key that belongs to no certificate.
	std::string Path(const std::string &name) const { return m_folder + "/" + name; }

private:
	static EVP_PKEY *NewKey() { return EVP_EC_gen("P-256"); }

	static void AddExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
	{
		X509V3_CTX context;
		X509V3_set_ctx_nodb(&context);
		X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
		X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
		if (extension != nullptr) {
			X509_add_ext(certificate, extension, -1);
			X509_EXTENSION_free(extension);
		}
	}

	// A certificate for the key, signed by the issuer's key (self-signed without issuer).
	static X509 *MakeCertificate(EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey, const char *commonName,
		const char *altNames, bool isCa, long serial)
	{
		X509 *certificate = X509_new();
		X509_set_version(certificate, 2);
		ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
		X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
		X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24 * 30);
		X509_set_pubkey(certificate, key);
		X509_NAME *name = X509_get_subject_name(certificate);
		X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Qorv Tests"), -1,
			-1, 0);
		if (commonName != nullptr)
			X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
				-1, -1, 0);
		X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
		if (isCa) {
			AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
			AddExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
		} else {
			AddExtension(certificate, issuer, NID_basic_constraints, "CA:FALSE");
		}
		AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
		if (issuer != nullptr)
			AddExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
		if (altNames != nullptr)
			AddExtension(certificate, issuer, NID_subject_alt_name, altNames);
		X509_sign(certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
		return certificate;
	}

	void WriteCertificate(const std::string &name, X509 *certificate)
	{
		FILE *file = fopen(Path(name).c_str(), "w");
		if (file == nullptr)
			return;
		PEM_write_X509(file, certificate);
		fclose(file);
	}

	void WriteKey(const std::string &name, EVP_PKEY *key, const char *password)
	{
		FILE *file = fopen(Path(name).c_str(), "w");
		if (file == nullptr)
			return;
		if (password != nullptr)
			PEM_write_PrivateKey(file, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char *>(password));
		else
			PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
		fclose(file);
	}

	void MakeLeaf(const std::string &name, X509 *issuer, EVP_PKEY *issuerKey, const char *commonName,
		const char *altNames, long serial, const char *password)
	{
		EVP_PKEY *key = NewKey();
		X509 *certificate = MakeCertificate(key, issuer, issuerKey, commonName, altNames, false, serial);
		WriteCertificate(name + ".pem", certificate);
		WriteKey(name + ".key", key, password);
		X509_free(certificate);
		EVP_PKEY_free(key);
	}

	std::string m_folder;
};

#endif
