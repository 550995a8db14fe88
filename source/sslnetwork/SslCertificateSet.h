// Certificate settings read from their files and parsed once, ready to go into any
// number of TLS contexts.
//
// Reading and parsing are the long part: a file may be slow to come (a named pipe, a
// network file system), a CA bundle may hold thousands of certificates. They happen when
// the set is made, under no lock. Each file is read into memory first, outside the fork
// gate, up to MAX_FILE_BYTES: a file that holds more (a device that never ends, a file
// that is no certificate) is refused as soon as the bound is passed. The text is then
// cut into its PEM blocks outside the gate, the text between them skipped there, and each
// block, at most MAX_BLOCK_BYTES long, is parsed in one section of the gate: a fork waits
// for one short parse at most. Loading the set into a context is short: no file and no
// parse, only references to what was parsed.
//
// What a set holds is never changed once it is made: contexts and stores take references
// of their own to its certificates and key, so the set may be freed while they live on.
#ifndef ZRK_SSL_CERTIFICATE_SET_H
#define ZRK_SSL_CERTIFICATE_SET_H

#include <cstddef>
#include <string>

#include <openssl/ssl.h>

namespace zelvo_zrk {

class CSslCertificateCallback;

class CSslCertificateSet
{
public:
	// The most a certificate, private-key or CA file may hold: a system's whole CA bundle
	// is a few hundred kilobytes.
	static const size_t MAX_FILE_BYTES = 16 * 1024 * 1024;
	// The most one PEM block may hold, from its BEGIN line to its END line: a certificate
	// or a key takes a few kilobytes, one naming very many hosts some tens.
	static const size_t MAX_BLOCK_BYTES = 256 * 1024;

	// Reads the settings' files in order, the CA file, the certificate file (its first
	// certificate) and the private-key file (its first key, with the settings' password,
	// which is then wiped), up to the first that fails; files after it are not read. With
	// caOptional and no CA file named, no CA is read and the set verifies no peer. Throws
	// nothing: a file that cannot be read whole within the bound, or for which no memory
	// is to be had, fails like a file that does not parse.
	CSslCertificateSet(CSslCertificateCallback *settings, bool caOptional);
	~CSslCertificateSet();
	CSslCertificateSet(const CSslCertificateSet &) = delete;
	CSslCertificateSet &operator=(const CSslCertificateSet &) = delete;

	// Whether contexts of this set verify their peers: the settings ask for it and a CA
	// file was named (whether it could be read or not).
	bool VerifiesPeers() const { return m_bVerifyPeer && m_bLoadCA; }
	// Whether a CA file was named and read; its certificates and revocation lists then go
	// into a store with AddAuthoritiesTo.
	bool HasAuthorities() const { return m_bLoadCA && m_nReadFailure != -1; }

	// Adds the CA file's certificates and revocation lists to the store, each in a
	// section of its own and under no lock of the library's: OpenSSL's store takes its own
	// lock for each, so a handshake may be verifying with the store meanwhile. Nothing
	// when no CA was read. What the store held before stays.
	void AddAuthoritiesTo(X509_STORE *store) const;

	// Loads the set into the context, inside a section of the caller's: peers verified
	// with the mode given when VerifiesPeers, the certificate, the private key, and the
	// check that they match. The CA certificates are not loaded here: the context's store
	// takes them through AddAuthoritiesTo. 0, or -1 (CA file), -2 (certificate file), -3
	// (private-key file, its password, or a key that does not match the certificate), -4
	// (the check failed). Reports nothing: the caller reports a failure with Report once
	// out of its sections and locks.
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
	// The CA file's certificates and revocation lists (null when none was read).
	X509_STORE *m_pAuthorities;
	X509 *m_pCertificate;
	EVP_PKEY *m_pPrivateKey;
};

} // namespace zelvo_zrk

#endif
