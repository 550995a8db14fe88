// A TCP client that runs the TLS client handshake on the connected socket.
#ifndef ZRK_SSL_CLIENT_H
#define ZRK_SSL_CLIENT_H

#include <string>

#include <openssl/ssl.h>

#include "tcpnetwork/TcpClient.h"

namespace zelvo_zrk {

class CSslNetworkFactory;

class CSslClient : public CTcpClient
{
public:
	// Each connect shakes hands on the factory's client context of its moment.
	explicit CSslClient(CSslNetworkFactory *factory);
	~CSslClient() override {}

	// The TCP connect, then the handshake. Besides the TCP reasons GetReason tells the
	// handshake's (see SslHandshake). With peer verification the server certificate
	// must name the service name's host.
	CChannel *Connect(CServiceName *serviceName) override;
	// The handshake on the connected socket; a CSslChannel (which names the service
	// name if the peer later ends the session with an alert) or null.
	CChannel *CreateChannel(int fd) override;
	// "peer not verified: no CA registered" while the factory's contexts verify no peer
	// (no certificate settings were registered): the handshake then accepts any server.
	const char *GetConnectWarning() const override;
	// "TLS handshake failed: <OpenSSL's reason>" after a handshake that failed (not
	// after a cancel); null otherwise.
	const char *GetFailureDetail() const override;

private:
	CSslNetworkFactory *m_pFactory;
	// The host the peer certificate must name, from the service name being connected.
	char m_szHost[256];
	// That service name's whole text, which the channel names when the peer ends the
	// session with an alert.
	std::string m_Location;
	// The last handshake's failure, "" when there was none.
	char m_szFailure[300];
};

} // namespace zelvo_zrk

#endif
