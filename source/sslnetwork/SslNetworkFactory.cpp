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
	: m_pClientContext(nullptr), m_pServerContext(nullptr), m_pCallback(nullptr)
{
	// Without OpenSSL's own clean-up at exit: a process may end with API objects' threads
	// in a handshake or a read, and OpenSSL's state must outlive them. (An application
	// that initialised OpenSSL itself before keeps what it chose.)
	OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

CSslNetworkFactory::~CSslNetworkFactory()
{
	{
		CForkGateSection gate;
		SSL_CTX_free(m_pClientContext);
		SSL_CTX_free(m_pServerContext);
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

SSL_CTX *CSslNetworkFactory::GetContext(bool server)
{
	SSL_CTX *context;
	int loaded = 0;
	std::shared_ptr<const CSslCertificateSet> certificates;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		SSL_CTX *&slot = server ? m_pServerContext : m_pClientContext;
		if (slot == nullptr) {
			CForkGateSection gate;
			slot = NewContext(server, "zelvo_zrk::CSslNetworkFactory::CreateContext");
			certificates = m_pCertificates;
			if (slot != nullptr && certificates != nullptr)
				loaded = certificates->LoadInto(slot, SSL_VERIFY_PEER);
		}
		context = slot;
	}
	if (loaded != 0)
		certificates->Report(loaded);
	return context;
}

int CSslNetworkFactory::RegisterStaticCertificate(bool verifyPeer, const char *certificateFile,
	const char *privateKeyFile, const char *caFile, const char *keyPassword)
{
	// The files are read and parsed first, under no lock; the lock is held only to put
	// what was read in place and into the contexts.
	CSslCertificateCallback *settings =
		new CStaticSslCertificateCallback(verifyPeer, certificateFile, privateKeyFile, caFile, keyPassword);
	std::shared_ptr<const CSslCertificateSet> certificates = std::make_shared<const CSslCertificateSet>(settings, false);
	std::shared_ptr<const CSslCertificateSet> replaced;
	int loaded[2] = {0, 0};
	{
		std::lock_guard<std::mutex> guard(m_lock);
		delete m_pCallback;
		m_pCallback = settings;
		replaced = m_pCertificates;
		m_pCertificates = certificates;

		CForkGateSection gate;
		if (m_pClientContext == nullptr && m_pServerContext == nullptr) {
			SSL_CTX *trial = NewContext(false, "zelvo_zrk::CSslNetworkFactory::RegisterStaticCertificate");
			if (trial == nullptr)
				return -1;
			loaded[0] = certificates->LoadInto(trial, SSL_VERIFY_PEER);
			SSL_CTX_free(trial);
		} else {
			SSL_CTX *contexts[2] = {m_pClientContext, m_pServerContext};
			for (int i = 0; i < 2; i++) {
				if (contexts[i] != nullptr)
					loaded[i] = certificates->LoadInto(contexts[i], SSL_VERIFY_PEER);
			}
		}
	}
	int result = 0;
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
	SSL_CTX *context = GetContext(true);
	if (context == nullptr)
		return nullptr;
	CSslServer *server = new CSslServer(serviceName, context);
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
	SSL_CTX *context = GetContext(false);
	if (context == nullptr)
		return nullptr;
	return new CSslClient(context);
}

} // namespace zelvo_zrk
