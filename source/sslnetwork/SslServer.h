// A TCP server whose accepted connections run the TLS server handshake. Its listening
// socket is blocking: Accept waits for the next connection, then for its handshake.
#ifndef ZRK_SSL_SERVER_H
#define ZRK_SSL_SERVER_H

#include <openssl/ssl.h>

#include "tcpnetwork/TcpServer.h"

namespace zelvo_zrk {

class CSslServer : public CTcpServer
{
public:
	// Binds and listens as the TCP server does. The server holds a reference of its own
	// to the context (the caller may free its reference at once).
	CSslServer(CServiceName *serviceName, SSL_CTX *context);
	~CSslServer() override;

	// The TCP accept and the handshake on the accepted socket.
	CChannel *Accept() override;
	// The handshake on the accepted socket; a CSslChannel, or null with GetReason
	// telling why (the socket is closed then).
	CChannel *CreateChannel(int fd) override;
	// "TLS handshake failed: <OpenSSL's reason>" after the last accepted connection's
	// handshake failed; null otherwise.
	const char *GetFailureDetail() const override;

private:
	SSL_CTX *m_pContext;
	char m_szFailure[300];
};

} // namespace zelvo_zrk

#endif
