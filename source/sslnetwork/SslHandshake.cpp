#include "sslnetwork/SslHandshake.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "event/EventMonitor.h"
#include "network/ConnectCancel.h"
#include "platform/PlatformSocket.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslSocketBio.h"

namespace zelvo_zrk {

namespace {

std::atomic<int> g_nHandshakeTimeoutMs{SSL_HANDSHAKE_TIMEOUT_MS};

const char *const REASON_FAILED = "client SSL_new error";
const char *const REASON_CLIENT_TIMEOUT = "Can not connect to SSL server due to timeout";
const char *const REASON_SERVER_TIMEOUT = "Can not accpet SSL client due to timeout";
const char *const REASON_NO_CERTIFICATE = "Get perr certificate error";
const char *const REASON_NO_COMMON_NAME = "Get certificate common name error";

// Room for the common name, as the certificate check has always read it.
const int COMMON_NAME_LENGTH = 200;

int64_t NowMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// Says why the handshake failed: the certificate check's verdict, else OpenSSL's error.
void ReportFailure(SSL *ssl, const char *operation)
{
	long verify = SSL_get_verify_result(ssl);
	char text[256];
	if (verify != X509_V_OK) {
		g_EventMonitor.ReportEvent(LOG_WARNING, "sslnetwork", "%s, handshake failed: certificate verify failed [%s]",
			operation, X509_verify_cert_error_string(verify));
		return;
	}
	unsigned long error = ERR_peek_last_error();
	if (error != 0)
		ERR_error_string_n(error, text, sizeof(text));
	else
		snprintf(text, sizeof(text), "connection closed");
	g_EventMonitor.ReportEvent(LOG_WARNING, "sslnetwork", "%s, handshake failed [%s]", operation, text);
}

CChannel *Fail(SSL *ssl, int fd, const char **reason, const char *text)
{
	SSL_free(ssl);
	PlatformCloseSocket(fd);
	*reason = text;
	ERR_clear_error();
	return nullptr;
}

// Asks the handshake to check the peer certificate's name against the host.
bool ExpectHost(SSL *ssl, const char *host)
{
	if (host == nullptr || host[0] == '\0')
		return true;
	uint32_t address = 0;
	if (PlatformParseAddress(host, &address))
		return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
	return SSL_set1_host(ssl, host) == 1;
}

} // namespace

void SetSslHandshakeTimeoutForTesting(int timeoutMs)
{
	g_nHandshakeTimeoutMs.store(timeoutMs > 0 ? timeoutMs : SSL_HANDSHAKE_TIMEOUT_MS);
}

int GetSslHandshakeTimeout()
{
	return g_nHandshakeTimeoutMs.load();
}

CChannel *SslHandshake(SSL_CTX *context, int fd, bool server, const char *expectedHost, CConnectCancel *cancel,
	const char **reason)
{
	const char *operation = server ? "zelvo_zrk::CSslServer::CreateChannel" : "zelvo_zrk::CSslClient::CreateChannel";
	ERR_clear_error();
	SSL *ssl = context != nullptr ? SSL_new(context) : nullptr;
	if (ssl == nullptr)
		return Fail(nullptr, fd, reason, REASON_FAILED);
	// Writes through this BIO raise no SIGPIPE, whichever thread makes them.
	BIO *bio = NewSslSocketBio(fd);
	if (bio == nullptr)
		return Fail(ssl, fd, reason, REASON_FAILED);
	SSL_set_bio(ssl, bio, bio);
	bool verify = SSL_CTX_get_verify_mode(context) != SSL_VERIFY_NONE;
	if (!server && verify && !ExpectHost(ssl, expectedHost))
		return Fail(ssl, fd, reason, REASON_FAILED);

	int64_t deadline = NowMs() + GetSslHandshakeTimeout();
	int cancelFd = cancel != nullptr ? cancel->GetWaitId() : 0;
	for (;;) {
		if (cancel != nullptr && cancel->IsCancelled())
			return Fail(ssl, fd, reason, CONNECT_REASON_CANCELLED);
		ERR_clear_error();
		int result = server ? SSL_accept(ssl) : SSL_connect(ssl);
		if (result == 1)
			break;
		int error = SSL_get_error(ssl, result);
		if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
			ReportFailure(ssl, operation);
			return Fail(ssl, fd, reason, REASON_FAILED);
		}
		int64_t left = deadline - NowMs();
		int ready = 0;
		if (left > 0) {
			if (error == SSL_ERROR_WANT_READ)
				ready = PlatformWaitReadableUnless(fd, cancelFd, static_cast<int>(left));
			else
				ready = PlatformWaitWritableUnless(fd, cancelFd, static_cast<int>(left));
		}
		if (ready == -2)
			return Fail(ssl, fd, reason, CONNECT_REASON_CANCELLED);
		if (ready == 0)
			return Fail(ssl, fd, reason, server ? REASON_SERVER_TIMEOUT : REASON_CLIENT_TIMEOUT);
		if (ready < 0)
			return Fail(ssl, fd, reason, REASON_FAILED);
	}

	g_EventMonitor.ReportEvent(LOG_INFO, "sslnetwork", server ? "%s SSL Server Version[%s]" : "%s SSL Client Version[%s]",
		operation, SSL_get_version(ssl));

	if (!verify) {
		*reason = nullptr;
		return new CSslChannel(ssl, nullptr, fd);
	}
	X509 *certificate = SSL_get1_peer_certificate(ssl);
	if (certificate == nullptr)
		return Fail(ssl, fd, reason, REASON_NO_CERTIFICATE);
	char commonName[COMMON_NAME_LENGTH];
	int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, commonName,
		sizeof(commonName));
	X509_free(certificate);
	if (length < 0)
		return Fail(ssl, fd, reason, REASON_NO_COMMON_NAME);
	*reason = nullptr;
	return new CSslChannel(ssl, commonName, fd);
}

} // namespace zelvo_zrk
