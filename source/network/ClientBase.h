// A client connects to a service name and hands out the connected channel.
#ifndef ZRK_CLIENT_BASE_H
#define ZRK_CLIENT_BASE_H

namespace zelvo_zrk {

class CChannel;
class CConnectCancel;
class CServiceName;

class CClientBase
{
public:
	CClientBase() : m_pszReason(nullptr), m_pCancel(nullptr) {}
	virtual ~CClientBase() {}
	CClientBase(const CClientBase &) = delete;
	CClientBase &operator=(const CClientBase &) = delete;

	// A connected channel owned by the caller, or null (GetReason tells why).
	virtual CChannel *Connect(CServiceName *serviceName) = 0;

	// The last connect failure; null after a success.
	const char *GetReason() const { return m_pszReason; }
	// A caution about connects made by this client, which the connect rounds print
	// once per round (a TLS client that does not verify its peer); null when none.
	virtual const char *GetConnectWarning() const { return nullptr; }
	// What the peer or the security layer said when the last connect failed after the
	// connection was made (a TLS handshake refused, and why), which the connect rounds
	// print; null when there is nothing to add to GetReason (a refused TCP connect).
	virtual const char *GetFailureDetail() const { return nullptr; }

	// A cancel (not owned; null for none) that ends the connect's waits early.
	void SetCancel(CConnectCancel *cancel) { m_pCancel = cancel; }

protected:
	const char *m_pszReason;
	CConnectCancel *m_pCancel;
};

} // namespace zelvo_zrk

#endif
