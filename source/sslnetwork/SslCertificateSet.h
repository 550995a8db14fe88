// Certificate settings read from their files and parsed once, ready to go into any
// number of TLS contexts.
//
// Reading and parsing are the long part: a file may be slow to come (a named pipe, a
// network file system), a CA bundle may hold thousands of certificates. They happen when
// the set is made, under no lock: each file is read whole into memory first, outside the
// fork gate, then parsed in short steps, each one section of the gate (one PEM block of
// the CA file, the certificate, the private key), so a fork waits for one step at most.
// Loading the set into a context is short: no file and no parse, only references to what
// was parsed.
#ifndef ZRK_SSL_CERTIFICATE_SET_H
#define ZRK_SSL_CERTIFICATE_SET_H

#include <string>

#include <openssl/ssl.h>

namespace zelvo_zrk {

class CSslCertificateCallback;

class CSslCertificateSet
{
public:
	// Reads the settings' files in order, the CA file, the certificate file (its first
	// certificate) and the private-key file (with the settings' password, which is then
	// wiped), up to the first that fails; files after it are not read. With caOptional
	// and no CA file named, no CA is read and the set verifies no peer.
	CSslCertificateSet(CSslCertificateCallback *settings, bool caOptional);
	~CSslCertificateSet();
	CSslCertificateSet(const CSslCertificateSet &) = delete;
	CSslCertificateSet &operator=(const CSslCertificateSet &) = delete;

	// Loads the set into the context, inside a section of the caller's: peers verified
	// with the mode given when the settings ask for it and a CA was named, the CA
	// certificates, the certificate, the private key, and the check that they match.
	// 0, or -1 (CA file), -2 (certificate file), -3 (private-key file, its password, or a
	// key that does not match the certificate), -4 (the check failed). Reports nothing:
	// the caller reports a failure with Report once out of its sections and locks.
	int LoadInto(SSL_CTX *context, int verifyMode) const;
	// The line of a failure of LoadInto, at level 2 (nothing for 0).
	void Report(int result) const;

private:
	bool m_bVerifyPeer;
	bool m_bLoadCA;
	// 0, or -1 to -3: the first file that could not be read or parsed.
	int m_nReadFailure;
	std::string m_CAFile;
	std::string m_CertificateFile;
	std::string m_PrivateKeyFile;
	X509_STORE *m_pStore;
	X509 *m_pCertificate;
	EVP_PKEY *m_pPrivateKey;
};

} // namespace zelvo_zrk

#endif
