/*
 * Connect records the host and the service name's text, then the TCP connect hands the socket to
 * CreateChannel. CreateChannel takes a reference on the factory's current client context, shakes
 * hands, and releases that reference. It then keeps the failure text and names the service on a
 * new channel.
 */
#include "sslnetwork/SslClient.h"

#include <cstring>

#include "network/ServiceName.h"
#include "platform/ForkGate.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslHandshake.h"
#include "sslnetwork/SslNetworkFactory.h"

namespace zelvo_zrk {

CSslClient::CSslClient(CSslNetworkFactory *factory) : m_pFactory(factory)
{
	m_szHost[0] = '\0';
	m_szFailure[0] = '\0';
}

CChannel *CSslClient::Connect(CServiceName *serviceName)
{
	// Cleared on each connect: with an invalid name the host stays empty, and the handshake then
	// checks no name.
	m_szHost[0] = '\0';
	m_szFailure[0] = '\0';
	m_Location.clear();
	if (serviceName != nullptr && serviceName->IsValid()) {
		strncpy(m_szHost, serviceName->GetHost(), sizeof(m_szHost) - 1);
		m_szHost[sizeof(m_szHost) - 1] = '\0';
		m_Location = serviceName->GetLocation();
	}
	return CTcpClient::Connect(serviceName);
}

const char *CSslClient::GetConnectWarning() const
{
	if (!m_pFactory->VerifiesPeers())
		return "peer not verified: no CA registered";
	return nullptr;
}

const char *CSslClient::GetFailureDetail() const
{
	return m_szFailure[0] != '\0' ? m_szFailure : nullptr;
}

CChannel *CSslClient::CreateChannel(int fd)
{
	char failure[256];
	SSL_CTX *context = m_pFactory->AcquireContext(false);
	CChannel *channel =
		SslHandshake(context, fd, false, m_szHost, m_pCancel, &m_pszReason, failure, sizeof(failure));
	// Only AcquireContext's reference goes; the handshake's SSL object holds its own.
	if (context != nullptr) {
		CForkGateSection gate;
		SSL_CTX_free(context);
	}
	// A success or a cancel leaves m_szFailure empty, so GetFailureDetail returns null.
	FormatHandshakeFailure(m_szFailure, sizeof(m_szFailure), channel == nullptr ? failure : "");
	if (channel != nullptr)
		static_cast<CSslChannel *>(channel)->SetServiceLocation(m_Location.c_str());
	return channel;
}

} // namespace zelvo_zrk
