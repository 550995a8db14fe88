#include "sslnetwork/SslNetworkFactory.h"

#include <openssl/err.h>

#include "event/EventMonitor.h"
#include "platform/ForkGate.h"
#include "sslnetwork/SslCertificateCallback.h"
#include "sslnetwork/SslCertificateSet.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslServer.h"

namespace zelvo_zrk {

int SslPasswordCallback(char *buffer, int size, int, void *factory)
{
	const char *password = "";
	if (factory != nullptr)
		password = static_cast<CSslNetworkFactory *>(factory)->GetKeyPassword();
	return CopySslKeyPassword(buffer, size, password);
}

CSslNetworkFactory::CSslNetworkFactory()
	: m_pClientContext(nullptr), m_pServerContext(nullptr), m_pAuthorities(nullptr), m_pCallback(nullptr),
	  m_bVerifiesPeers(false)
{
	// Without OpenSSL's own clean-up at exit: a process may end with API objects' threads
	// in a handshake or a read, and OpenSSL's state must outlive them. (An application
	// that initialised OpenSSL itself before keeps what it chose.)
	OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
	CForkGateSection gate;
	m_pAuthorities = X509_STORE_new();
}

CSslNetworkFactory::~CSslNetworkFactory()
{
	{
		CForkGateSection gate;
		SSL_CTX_free(m_pClientContext);
		SSL_CTX_free(m_pServerContext);
		X509_STORE_free(m_pAuthorities);
	}
	m_pCertificates.reset();
	delete m_pCallback;
}

CSslNetworkFactory *CSslNetworkFactory::GetInstance()
{
	return &g_SslNetworkFactory;
}

const char *CSslNetworkFactory::GetKeyPassword()
{
	return m_pCallback != nullptr ? m_pCallback->GetKeyPassword() : "";
}

SSL_CTX *CSslNetworkFactory::NewContext(bool server, const char *operation)
{
	ERR_clear_error();
	SSL_CTX *context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
	if (context == nullptr) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "%s, SSL_CTX_new error", operation);
		return nullptr;
	}
	SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
	// The channel protocol writes what the socket takes and repeats the rest later,
	// from a cache whose first bytes may have moved.
	SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
	return context;
}

SSL_CTX *CSslNetworkFactory::MakeContext(bool server, const CSslCertificateSet *certificates, const char *operation,
	int *loaded)
{
	*loaded = 0;
	SSL_CTX *context = NewContext(server, operation);
	if (context == nullptr)
		return nullptr;
	// Before any handshake can see the context: its own empty store goes.
	if (m_pAuthorities != nullptr)
		SSL_CTX_set1_cert_store(context, m_pAuthorities);
	if (certificates != nullptr)
		*loaded = certificates->LoadInto(context, SSL_VERIFY_PEER);
	return context;
}

SSL_CTX *CSslNetworkFactory::AcquireContext(bool server)
{
	SSL_CTX *context;
	int loaded = 0;
	std::shared_ptr<const CSslCertificateSet> certificates;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		SSL_CTX *&slot = server ? m_pServerContext : m_pClientContext;
		CForkGateSection gate;
		if (slot == nullptr) {
			certificates = m_pCertificates;
			slot = MakeContext(server, certificates.get(), "zelvo_zrk::CSslNetworkFactory::CreateContext", &loaded);
		}
		context = slot;
		if (context != nullptr)
			SSL_CTX_up_ref(context);
	}
	if (loaded != 0)
		certificates->Report(loaded);
	return context;
}

int CSslNetworkFactory::RegisterStaticCertificate(bool verifyPeer, const char *certificateFile,
	const char *privateKeyFile, const char *caFile, const char *keyPassword)
{
	// The files are read and parsed first, and the CA certificates added to the shared
	// store, under no lock; the lock is held only to put the new settings and contexts in
	// place.
	std::unique_ptr<CSslCertificateCallback> settings(
		new CStaticSslCertificateCallback(verifyPeer, certificateFile, privateKeyFile, caFile, keyPassword));
	std::shared_ptr<const CSslCertificateSet> certificates =
		std::make_shared<const CSslCertificateSet>(settings.get(), false);
	// What the CA file held stays trusted whatever the rest of the files give.
	certificates->AddAuthoritiesTo(m_pAuthorities);

	const char *operation = "zelvo_zrk::CSslNetworkFactory::RegisterStaticCertificate";
	std::shared_ptr<const CSslCertificateSet> replaced;
	SSL_CTX *made[2] = {nullptr, nullptr};
	int loaded[2] = {0, 0};
	int result = 0;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		CForkGateSection gate;
		SSL_CTX **slots[2] = {&m_pClientContext, &m_pServerContext};
		bool inUse = *slots[0] != nullptr || *slots[1] != nullptr;
		if (!inUse) {
			// No connect made yet: the settings are the library's whatever they give, and
			// are tried on a throw-away client context (the contexts made later load them,
			// and report a failure again).
			made[0] = MakeContext(false, certificates.get(), operation, &loaded[0]);
			if (made[0] == nullptr)
				result = -1;
		} else {
			// New contexts take the place of those in use only when every one of them was
			// made and took the settings whole. Otherwise the connects and reconnects of
			// every object go on with the contexts and settings of before: a registration
			// that fails (a wrong path or password, a certificate whose key is not yet in
			// place, memory that cannot be had) cuts nothing that worked.
			for (int i = 0; i < 2; i++) {
				if (*slots[i] == nullptr)
					continue;
				made[i] = MakeContext(i == 1, certificates.get(), operation, &loaded[i]);
				if (made[i] == nullptr && loaded[i] == 0)
					loaded[i] = -1;
			}
		}
		bool whole = loaded[0] == 0 && loaded[1] == 0;
		if (!inUse || whole) {
			delete m_pCallback;
			m_pCallback = settings.release();
			replaced = m_pCertificates;
			m_pCertificates = certificates;
			m_bVerifiesPeers.store(certificates->VerifiesPeers(), std::memory_order_release);
		}
		for (int i = 0; i < 2; i++) {
			// The trial context, a context that did not take the settings, or the context
			// replaced: the handshakes and connections that hold the replaced one keep it
			// until they are done.
			if (inUse && whole && made[i] != nullptr)
				std::swap(*slots[i], made[i]);
			SSL_CTX_free(made[i]);
		}
	}
	for (int one : loaded) {
		certificates->Report(one);
		if (result == 0)
			result = one;
	}
	return result;
}

CServerBase *CSslNetworkFactory::CreateServer(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "ssl"))
		return PassServer(serviceName);
	// The context is made now, so that a server that could never shake hands is not
	// made; each accept then takes the context of its moment.
	SSL_CTX *context = AcquireContext(true);
	if (context == nullptr)
		return nullptr;
	{
		CForkGateSection gate;
		SSL_CTX_free(context);
	}
	CSslServer *server = new CSslServer(serviceName, this);
	if (server->GetId() <= 0) {
		// The server already wrote its diagnostic line.
		delete server;
		return nullptr;
	}
	return server;
}

CServerBase *CSslNetworkFactory::CreateServer(CServiceName *serviceName, const char *certificateFile,
	const char *privateKeyFile, const char *caFile, const char *keyPassword, int *result)
{
	int ignored = 0;
	if (result == nullptr)
		result = &ignored;
	*result = 0;
	if (!IsChannel(serviceName, "ssl"))
		return nullptr;
	CStaticSslCertificateCallback settings(caFile != nullptr && caFile[0] != '\0', certificateFile, privateKeyFile,
		caFile, keyPassword);
	CSslCertificateSet certificates(&settings, true);
	SSL_CTX *context;
	{
		CForkGateSection gate;
		context = NewContext(true, "zelvo_zrk::CSslNetworkFactory::CreateServer");
		if (context == nullptr)
			return nullptr;
	}
	// The server's own store, which no handshake uses yet, takes the CA certificates.
	certificates.AddAuthoritiesTo(SSL_CTX_get_cert_store(context));
	{
		CForkGateSection gate;
		// A client without a certificate is refused in the handshake itself, which then
		// says so.
		*result = certificates.LoadInto(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
		// Sessions a client resumes belong to this server alone.
		static const unsigned char SESSION_CONTEXT[] = "zrk ssl server";
		SSL_CTX_set_session_id_context(context, SESSION_CONTEXT, sizeof(SESSION_CONTEXT) - 1);
	}
	certificates.Report(*result);
	CSslServer *server = nullptr;
	if (*result == 0) {
		server = new CSslServer(serviceName, context);
		if (server->GetId() <= 0) {
			// The server already wrote its diagnostic line.
			delete server;
			server = nullptr;
		}
	}
	// The server holds its own reference.
	CForkGateSection gate;
	SSL_CTX_free(context);
	return server;
}

CClientBase *CSslNetworkFactory::CreateClient(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "ssl"))
		return PassClient(serviceName);
	// The context is made with the first client, as it always was (a failure to load the
	// settings into it is reported then); each connect takes the context of its moment.
	SSL_CTX *context = AcquireContext(false);
	if (context == nullptr)
		return nullptr;
	{
		CForkGateSection gate;
		SSL_CTX_free(context);
	}
	return new CSslClient(this);
}

} // namespace zelvo_zrk
