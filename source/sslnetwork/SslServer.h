// A TCP server whose accepted connections run the TLS server handshake. Its listening
// socket is blocking: Accept waits for the next connection, then for its handshake.
#ifndef ZRK_SSL_SERVER_H
#define ZRK_SSL_SERVER_H

#include <openssl/ssl.h>

#include "tcpnetwork/TcpServer.h"

namespace zelvo_zrk {

class CSslNetworkFactory;

class CSslServer : public CTcpServer
{
public:
	// Binds and listens as the TCP server does. The server holds a reference of its own
	// to the context (the caller may free its reference at once).
	CSslServer(CServiceName *serviceName, SSL_CTX *context);
	// The same, each accept shaking hands on the factory's server context of its moment.
	CSslServer(CServiceName *serviceName, CSslNetworkFactory *factory);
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
	// Switches the listening socket back to blocking mode.
	void ListenBlocking();

	// The context of the server's own (null when the factory's is taken).
	SSL_CTX *m_pContext;
	CSslNetworkFactory *m_pFactory;
	char m_szFailure[300];
};

} // namespace zelvo_zrk

#endif
