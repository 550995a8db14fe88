#include "sslnetwork/SslHandshake.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "event/EventMonitor.h"
#include "network/ConnectCancel.h"
#include "platform/ForkGate.h"
#include "platform/PlatformSocket.h"
#include "platform/PlatformThread.h"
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

// What OpenSSL says about the failed handshake: the certificate check's verdict, else
// the reason of its last error.
void DescribeFailure(SSL *ssl, char *text, size_t size)
{
	long verify = SSL_get_verify_result(ssl);
	if (verify != X509_V_OK) {
		snprintf(text, size, "certificate verify failed [%s]", X509_verify_cert_error_string(verify));
		return;
	}
	unsigned long error = ERR_peek_last_error();
	const char *reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
	if (reason != nullptr)
		snprintf(text, size, "%s", reason);
	else if (error != 0)
		ERR_error_string_n(error, text, size);
	else
		snprintf(text, size, "connection closed");
}

// The failure text a caller asked for, set once per handshake.
struct TFailureText
{
	char *Text;
	size_t Size;

	void Set(const char *text) const
	{
		if (Text != nullptr && Size > 0 && Text[0] == '\0')
			snprintf(Text, Size, "%s", text);
	}
};

// Reports the failure and hands its description to the caller.
void ReportFailure(SSL *ssl, const char *operation, const TFailureText &failure)
{
	char text[256];
	DescribeFailure(ssl, text, sizeof(text));
	g_EventMonitor.ReportEvent(LOG_WARNING, "sslnetwork", "%s, handshake failed: %s", operation, text);
	failure.Set(text);
}

// Frees what the handshake holds, ends the connection and gives its reason; the caller's
// failure text, when OpenSSL has not set it, is the reason (a cancel leaves it empty).
// The handshake runs on a thread of the process that owns the socket, so the connection
// ends for the peer even where a child forked meanwhile holds a copy.
CChannel *Fail(SSL *ssl, int fd, const char **reason, const char *text, const TFailureText &failure)
{
	{
		CForkGateSection gate;
		SSL_free(ssl);
		ERR_clear_error();
	}
	PlatformEndConnection(fd, PlatformProcessIdentity());
	*reason = text;
	if (text != CONNECT_REASON_CANCELLED)
		failure.Set(text);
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
	const char **reason, char *failureText, size_t failureSize)
{
	TFailureText failure = {failureText, failureSize};
	if (failureText != nullptr && failureSize > 0)
		failureText[0] = '\0';
	const char *operation = server ? "zelvo_zrk::CSslServer::CreateChannel" : "zelvo_zrk::CSslClient::CreateChannel";
	// Each call into OpenSSL inside the fork gate; the waits for the socket outside it.
	SSL *ssl;
	bool verify;
	{
		CForkGateSection gate;
		ERR_clear_error();
		ssl = context != nullptr ? SSL_new(context) : nullptr;
		if (ssl == nullptr)
			return Fail(nullptr, fd, reason, REASON_FAILED, failure);
		// Writes through this BIO raise no SIGPIPE, whichever thread makes them.
		BIO *bio = NewSslSocketBio(fd);
		if (bio == nullptr)
			return Fail(ssl, fd, reason, REASON_FAILED, failure);
		SSL_set_bio(ssl, bio, bio);
		// What the connection took of the context when it was made.
		verify = SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE;
		if (!server && verify && !ExpectHost(ssl, expectedHost))
			return Fail(ssl, fd, reason, REASON_FAILED, failure);
	}

	int64_t deadline = NowMs() + GetSslHandshakeTimeout();
	int cancelFd = cancel != nullptr ? cancel->GetWaitId() : 0;
	for (;;) {
		if (cancel != nullptr && cancel->IsCancelled())
			return Fail(ssl, fd, reason, CONNECT_REASON_CANCELLED, failure);
		int error;
		{
			CForkGateSection gate;
			ERR_clear_error();
			int result = server ? SSL_accept(ssl) : SSL_connect(ssl);
			if (result == 1)
				break;
			error = SSL_get_error(ssl, result);
			if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
				ReportFailure(ssl, operation, failure);
				return Fail(ssl, fd, reason, REASON_FAILED, failure);
			}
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
			return Fail(ssl, fd, reason, CONNECT_REASON_CANCELLED, failure);
		if (ready == 0)
			return Fail(ssl, fd, reason, server ? REASON_SERVER_TIMEOUT : REASON_CLIENT_TIMEOUT, failure);
		if (ready < 0)
			return Fail(ssl, fd, reason, REASON_FAILED, failure);
	}

	char commonName[COMMON_NAME_LENGTH];
	{
		CForkGateSection gate;
		g_EventMonitor.ReportEvent(LOG_INFO, "sslnetwork",
			server ? "%s SSL Server Version[%s]" : "%s SSL Client Version[%s]", operation, SSL_get_version(ssl));
		if (verify) {
			X509 *certificate = SSL_get1_peer_certificate(ssl);
			if (certificate == nullptr)
				return Fail(ssl, fd, reason, REASON_NO_CERTIFICATE, failure);
			int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, commonName,
				sizeof(commonName));
			X509_free(certificate);
			if (length < 0)
				return Fail(ssl, fd, reason, REASON_NO_COMMON_NAME, failure);
		}
	}
	*reason = nullptr;
	return new CSslChannel(ssl, verify ? commonName : nullptr, fd);
}

void FormatHandshakeFailure(char *out, size_t size, const char *failure)
{
	if (out == nullptr || size == 0)
		return;
	out[0] = '\0';
	if (failure != nullptr && failure[0] != '\0')
		snprintf(out, size, "TLS handshake failed: %s", failure);
}

void FormatPeerAlert(char *out, size_t size, const char *reason)
{
	if (out == nullptr || size == 0)
		return;
	out[0] = '\0';
	if (reason != nullptr && reason[0] != '\0')
		snprintf(out, size, "TLS session ended by the peer: %s", reason);
}

} // namespace zelvo_zrk
