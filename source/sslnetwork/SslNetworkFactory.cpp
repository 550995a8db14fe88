#include "sslnetwork/SslNetworkFactory.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "event/EventMonitor.h"
#include "platform/ForkGate.h"
#include "sslnetwork/SslCertificateCallback.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslServer.h"

namespace zelvo_zrk {

namespace {

const char *Text(const char *text)
{
	return text != nullptr ? text : "";
}

// Copies at most size - 1 characters of the password and a NUL into the buffer.
int CopyPassword(char *buffer, int size, const char *password)
{
	if (buffer == nullptr || size <= 0)
		return 0;
	size_t length = strnlen(Text(password), static_cast<size_t>(size) - 1);
	memcpy(buffer, Text(password), length);
	buffer[length] = '\0';
	return static_cast<int>(length);
}

// The key reader's password callback for a settings object of its own.
int SettingsPasswordCallback(char *buffer, int size, int, void *settings)
{
	const char *password = "";
	if (settings != nullptr)
		password = static_cast<CSslCertificateCallback *>(settings)->GetKeyPassword();
	return CopyPassword(buffer, size, password);
}

} // namespace

int SslPasswordCallback(char *buffer, int size, int, void *factory)
{
	const char *password = "";
	if (factory != nullptr)
		password = static_cast<CSslNetworkFactory *>(factory)->GetKeyPassword();
	return CopyPassword(buffer, size, password);
}

CSslNetworkFactory::CSslNetworkFactory()
	: m_pClientContext(nullptr), m_pServerContext(nullptr), m_pCallback(nullptr), m_pPrivateKey(nullptr)
{
	// Without OpenSSL's own clean-up at exit: a process may end with API objects' threads
	// in a handshake or a read, and OpenSSL's state must outlive them. (An application
	// that initialised OpenSSL itself before keeps what it chose.)
	OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

CSslNetworkFactory::~CSslNetworkFactory()
{
	SSL_CTX_free(m_pClientContext);
	SSL_CTX_free(m_pServerContext);
	EVP_PKEY_free(m_pPrivateKey);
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

SSL_CTX *CSslNetworkFactory::CreateContext(bool server)
{
	SSL_CTX *context = NewContext(server, "zelvo_zrk::CSslNetworkFactory::CreateContext");
	if (context != nullptr)
		LoadCertificate(context);
	return context;
}

int CSslNetworkFactory::LoadCertificate(SSL_CTX *context)
{
	if (m_pCallback == nullptr)
		return 0;
	return LoadSettings(context, m_pCallback, &m_pPrivateKey, SSL_VERIFY_PEER, false);
}

int CSslNetworkFactory::LoadSettings(SSL_CTX *context, CSslCertificateCallback *settings, EVP_PKEY **key,
	int verifyMode, bool caOptional)
{
	const char *caFile = Text(settings->GetCAFile());
	bool loadCa = !caOptional || caFile[0] != '\0';
	if (settings->IsVerifyPeer() && loadCa)
		SSL_CTX_set_verify(context, verifyMode, nullptr);

	ERR_clear_error();
	if (loadCa && SSL_CTX_load_verify_locations(context, caFile, nullptr) < 1) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_load_verify_locations [%s] error\n", caFile);
		return -1;
	}
	const char *certificateFile = Text(settings->GetCertificateFile());
	ERR_clear_error();
	if (SSL_CTX_use_certificate_file(context, certificateFile, SSL_FILETYPE_PEM) < 1) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_use_certificate_file [%s] error\n",
			certificateFile);
		return -2;
	}
	const char *keyFile = Text(settings->GetPrivateKeyFile());
	if (*key == nullptr) {
		// Read once with the password, which is then wiped; later contexts take the key
		// already read.
		ERR_clear_error();
		BIO *file = BIO_new_file(keyFile, "r");
		if (file != nullptr) {
			*key = PEM_read_bio_PrivateKey(file, nullptr, SettingsPasswordCallback, settings);
			BIO_free(file);
		}
		settings->ForgetKeyPassword();
	}
	ERR_clear_error();
	if (*key == nullptr || SSL_CTX_use_PrivateKey(context, *key) < 1) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_use_PrivateKey_file [%s] error\n", keyFile);
		return -3;
	}
	ERR_clear_error();
	if (SSL_CTX_check_private_key(context) != 1) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_check_private_key error\n");
		return -4;
	}
	ERR_clear_error();
	return 0;
}

int CSslNetworkFactory::RegisterStaticCertificate(bool verifyPeer, const char *certificateFile,
	const char *privateKeyFile, const char *caFile, const char *keyPassword)
{
	std::lock_guard<std::mutex> guard(m_lock);
	CForkGateSection gate;
	delete m_pCallback;
	m_pCallback = new CStaticSslCertificateCallback(verifyPeer, certificateFile, privateKeyFile, caFile, keyPassword);
	EVP_PKEY_free(m_pPrivateKey);
	m_pPrivateKey = nullptr;

	if (m_pClientContext == nullptr && m_pServerContext == nullptr) {
		ERR_clear_error();
		SSL_CTX *trial = SSL_CTX_new(TLS_client_method());
		if (trial == nullptr) {
			g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "%s, SSL_CTX_new error",
				"zelvo_zrk::CSslNetworkFactory::RegisterStaticCertificate");
			return -1;
		}
		SSL_CTX_set_min_proto_version(trial, TLS1_2_VERSION);
		int result = LoadCertificate(trial);
		SSL_CTX_free(trial);
		return result;
	}
	int result = 0;
	SSL_CTX *contexts[2] = {m_pClientContext, m_pServerContext};
	for (SSL_CTX *context : contexts) {
		if (context == nullptr)
			continue;
		int loaded = LoadCertificate(context);
		if (result == 0)
			result = loaded;
	}
	return result;
}

CServerBase *CSslNetworkFactory::CreateServer(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "ssl"))
		return PassServer(serviceName);
	SSL_CTX *context;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		CForkGateSection gate;
		if (m_pServerContext == nullptr)
			m_pServerContext = CreateContext(true);
		context = m_pServerContext;
	}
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
	SSL_CTX *context;
	{
		CForkGateSection gate;
		context = NewContext(true, "zelvo_zrk::CSslNetworkFactory::CreateServer");
		if (context == nullptr)
			return nullptr;
		CStaticSslCertificateCallback settings(caFile != nullptr && caFile[0] != '\0', certificateFile,
			privateKeyFile, caFile, keyPassword);
		EVP_PKEY *key = nullptr;
		// A client without a certificate is refused in the handshake itself, which then
		// says so.
		*result = LoadSettings(context, &settings, &key, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, true);
		// Sessions a client resumes belong to this server alone.
		static const unsigned char SESSION_CONTEXT[] = "zrk ssl server";
		SSL_CTX_set_session_id_context(context, SESSION_CONTEXT, sizeof(SESSION_CONTEXT) - 1);
		EVP_PKEY_free(key);
	}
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
	SSL_CTX *context;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		CForkGateSection gate;
		if (m_pClientContext == nullptr)
			m_pClientContext = CreateContext(false);
		context = m_pClientContext;
	}
	if (context == nullptr)
		return nullptr;
	return new CSslClient(context);
}

} // namespace zelvo_zrk
