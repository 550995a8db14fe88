// The factory of the channel word "ssl": TLS over TCP through OpenSSL. Clients and
// servers have separate TLS contexts, each made on first use with TLS 1.2 at least and
// loaded with the registered certificate settings. Every call into OpenSSL is made inside
// the fork gate (platform/ForkGate.h). The certificate files are read and parsed before
// the factory's lock is taken (CSslCertificateSet): the lock, which the library's fork
// handler takes, is held only for short calls.
//
// A context is never changed once a handshake may use it. A registration made while
// contexts exist makes new ones with the new settings and, when every one of them took
// the settings whole, puts them in the old ones' place (else the old ones stay); every
// handshake takes a reference of its own to the context of the moment (and its
// connection holds one for its life), so a replaced context lives until the last
// handshake and connection made with it are done. The CA certificates of every
// registration go into one store that all the factory's contexts share: a registration
// adds to what the contexts trust, and the store is only ever added to (OpenSSL locks it
// for each addition and each look-up), never replaced or freed while the factory lives.
#ifndef ZRK_SSL_NETWORK_FACTORY_H
#define ZRK_SSL_NETWORK_FACTORY_H

#include <atomic>
#include <memory>
#include <mutex>

#include <openssl/ssl.h>

#include "network/NetworkFactory.h"

namespace zelvo_zrk {

class CSslCertificateCallback;
class CSslCertificateSet;

class CSslNetworkFactory : public CNetworkFactory
{
public:
	// Initialises the SSL library; no context and no certificates yet. Not registered
	// in the chain (the library's object is registered at load).
	CSslNetworkFactory();
	// Frees the contexts, the certificate settings and the private key.
	~CSslNetworkFactory() override;

	// A CSslServer on the server context for "ssl" names (null when the server could
	// not be set up); other names go down the chain.
	CServerBase *CreateServer(CServiceName *serviceName) override;
	// A CSslClient on the client context for "ssl" names; other names go down the chain.
	CClientBase *CreateClient(CServiceName *serviceName) override;

	// Replaces the certificate settings (peers verified when verifyPeer is set; the
	// certificate, private key and CA files in PEM form, the key's password): the CA
	// file's certificates are added to those of earlier registrations, which stay
	// trusted; the certificate and key take the place of earlier ones. Contexts made so
	// far are replaced by new ones with the settings, but only when each new one took
	// them whole: a registration that fails once contexts exist changes nothing but the
	// CA certificates it could read, and every later connect uses what it used before.
	// Without a context yet the settings become the library's whatever they give, and are
	// tried on a throw-away client context. The files are read and parsed once, here,
	// under no lock; contexts made later take what was read. The key's password is wiped
	// once the key was read. Returns 0, or -1 (CA file), -2 (certificate file), -3
	// (private-key file or its password), -4 (the key does not match the certificate),
	// each reported at level 2 (again for each context made later).
	int RegisterStaticCertificate(bool verifyPeer, const char *certificateFile, const char *privateKeyFile,
		const char *caFile, const char *keyPassword);

	// A CSslServer for an "ssl" name with a certificate of its own, apart from the
	// registered settings: a server context of its own with the certificate and private
	// key (PEM files; the key's password may be empty) and, when a CA file is given,
	// client certificates required and checked against it (without one, clients are not
	// asked for a certificate). *result is 0, or -1 to -4 as for RegisterStaticCertificate
	// (reported likewise), and the server is null then; null with 0 when the name is not
	// an "ssl" name or the server could not be set up (its line says why). result may be
	// null.
	CServerBase *CreateServer(CServiceName *serviceName, const char *certificateFile, const char *privateKeyFile,
		const char *caFile, const char *keyPassword, int *result);

	// The password of the current settings, as the key reader asks for it.
	const char *GetKeyPassword();

	// A reference of the caller's own to the role's context of the moment, made on first
	// use; the caller frees it (SSL_CTX_free, in a section of the fork gate) once its
	// connection is made (the connection holds a reference of its own). Null when OpenSSL
	// gives none.
	SSL_CTX *AcquireContext(bool server);
	// Whether the client context of the moment verifies its peers: certificate settings
	// with a CA were registered.
	bool VerifiesPeers() const { return m_bVerifiesPeers.load(std::memory_order_acquire); }

	// The library's SSL factory.
	static CSslNetworkFactory *GetInstance();

	// The factory's lock, taken by the library's fork handler before a fork (a context
	// made under it is finished first) and released after it in both processes (a plain
	// mutex: the child's thread may release it). Held only for short calls: no file is
	// read under it.
	void LockForFork() { m_lock.lock(); }
	void UnlockAfterFork() { m_lock.unlock(); }

private:
	// A new context for the role, without settings, inside the caller's section; null
	// (reported for the operation) when OpenSSL gives none.
	static SSL_CTX *NewContext(bool server, const char *operation);
	// A new context for the role on the shared store with the settings loaded (when
	// there are any), inside the caller's section and under the lock; *loaded is the
	// result of loading them (a failure is not reported here, and the context kept).
	SSL_CTX *MakeContext(bool server, const CSslCertificateSet *certificates, const char *operation, int *loaded);

	std::mutex m_lock;
	// The contexts of the moment, null until first used.
	SSL_CTX *m_pClientContext;
	SSL_CTX *m_pServerContext;
	// The CA certificates of every registration, shared by the factory's contexts (null
	// only when OpenSSL gave none).
	X509_STORE *m_pAuthorities;
	CSslCertificateCallback *m_pCallback;
	// The current settings as read from their files (null before any registration):
	// shared, so that a thread that loaded them into a new context under the lock can
	// report a failure after it, while a registration may replace them.
	std::shared_ptr<const CSslCertificateSet> m_pCertificates;
	std::atomic<bool> m_bVerifiesPeers;
};

// The password callback of the key reader: copies at most size - 1 characters of the
// factory's key password and a NUL into the buffer; returns the characters copied.
int SslPasswordCallback(char *buffer, int size, int rwflag, void *factory);

// The library's object, defined with the other load-time statics (never destroyed).
extern CSslNetworkFactory &g_SslNetworkFactory;

} // namespace zelvo_zrk

#endif
