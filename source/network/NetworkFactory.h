// The chain of network factories: each factory takes the service names of its channel
// word and passes the others on. The library registers them at load so that a name is
// offered to "multi", "udp", "tcp" and "ssl" in that order; the default tail at the end
// refuses the names no factory takes.
#ifndef ZRK_NETWORK_FACTORY_H
#define ZRK_NETWORK_FACTORY_H

namespace zelvo_zrk {

class CChannel;
class CClientBase;
class CServerBase;
class CServiceName;

class CNetworkFactory
{
public:
	CNetworkFactory() : m_pNext(nullptr) {}
	virtual ~CNetworkFactory() {}
	CNetworkFactory(const CNetworkFactory &) = delete;
	CNetworkFactory &operator=(const CNetworkFactory &) = delete;

	// A new server on the name (owned by the caller), or null. In the base class (the
	// default tail): the name's channel is unknown; a diagnostic line, then null.
	virtual CServerBase *CreateServer(CServiceName *serviceName);
	// Asks the chain for a client, connects it once and deletes it: a connected channel
	// owned by the caller, or null.
	virtual CChannel *Connect(CServiceName *serviceName);
	// A new client, not yet connected (owned by the caller), or null as CreateServer.
	virtual CClientBase *CreateClient(CServiceName *serviceName);

	// Puts this factory at the head of the chain; load-time only. A factory already in
	// the chain is left where it is.
	void Register();
	// The head of the chain (the default tail while nothing is registered).
	static CNetworkFactory *GetInstance();

	CNetworkFactory *GetNext() const { return m_pNext; }

protected:
	// True when the name is valid and its channel is the word (case-sensitive).
	static bool IsChannel(CServiceName *serviceName, const char *word);
	// The next factory's answer for a name this one does not take.
	CServerBase *PassServer(CServiceName *serviceName);
	CClientBase *PassClient(CServiceName *serviceName);

	CNetworkFactory *m_pNext;
};

} // namespace zelvo_zrk

#endif
