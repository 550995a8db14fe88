// The TLS handshake of the SSL client and server on a connected socket.
#ifndef ZRK_SSL_HANDSHAKE_H
#define ZRK_SSL_HANDSHAKE_H

#include <cstddef>

#include <openssl/ssl.h>

namespace zelvo_zrk {

class CChannel;
class CConnectCancel;

// The whole handshake must be done within this time, however the peer spreads its
// steps, so one slow peer cannot hold the connect thread longer.
const int SSL_HANDSHAKE_TIMEOUT_MS = 5000;

// Shortens the handshake deadline for tests; 0 or below brings the default back.
void SetSslHandshakeTimeoutForTesting(int timeoutMs);
int GetSslHandshakeTimeout();

// Runs the client (SSL_connect) or server (SSL_accept) handshake on the non-blocking
// socket. When the context verifies peers, a client checks the peer certificate's
// name against expectedHost (an IPv4 text is checked as an address), and the peer's
// certificate and common name are required. Returns a new CSslChannel, or null with
// *reason set and the socket closed:
//   "client SSL_new error"                          no TLS object, or the handshake failed
//   "Can not connect to SSL server due to timeout"  client deadline passed
//   "Can not accpet SSL client due to timeout"      server deadline passed
//   "Get perr certificate error"                    the peer sent no certificate
//   "Get certificate common name error"             its subject has no common name
//   "Connect cancelled"                             the cancel was set
// When failure is given it receives, on a failure, what went wrong in OpenSSL's words
// ("certificate verify failed [unable to get local issuer certificate]", "tlsv1 alert
// unknown ca", ...; the reason above where OpenSSL has nothing to say, such as a
// timeout), and an empty text after a success or a cancel.
CChannel *SslHandshake(SSL_CTX *context, int fd, bool server, const char *expectedHost, CConnectCancel *cancel,
	const char **reason, char *failure = nullptr, size_t failureSize = 0);
// What a client or server says of a failed handshake: "TLS handshake failed: " and the
// failure text above into out; an empty text when the failure text is empty.
void FormatHandshakeFailure(char *out, size_t size, const char *failure);
// What a client says of a session whose read ended on the peer's alert (after the
// handshake, such as a front that refuses the client's certificate once it has checked
// it): "TLS session ended by the peer: " and OpenSSL's reason ("tlsv13 alert certificate
// required", ...) into out; an empty text when the reason is empty.
void FormatPeerAlert(char *out, size_t size, const char *reason);

} // namespace zelvo_zrk

#endif
