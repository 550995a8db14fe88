// A server listens on a service name and hands out channels.
#ifndef ZRK_SERVER_BASE_H
#define ZRK_SERVER_BASE_H

namespace zelvo_zrk {

class CChannel;
class CServiceName;

class CServerBase
{
public:
	// The service name is not owned and must outlive the server.
	explicit CServerBase(CServiceName *serviceName) : m_pServiceName(serviceName), m_pszReason(nullptr) {}
	virtual ~CServerBase() {}
	CServerBase(const CServerBase &) = delete;
	CServerBase &operator=(const CServerBase &) = delete;

	// A new channel owned by the caller, or null when none is pending.
	virtual CChannel *Accept() = 0;
	virtual int GetId() = 0;

	CServiceName *GetServiceName() const { return m_pServiceName; }
	// The last failure (also of the construction); null when there was none.
	const char *GetReason() const { return m_pszReason; }
	// What went wrong with the last connection that was accepted but gave no channel
	// (a TLS handshake, in OpenSSL's words); null when there is nothing to add.
	virtual const char *GetFailureDetail() const { return nullptr; }

protected:
	CServiceName *m_pServiceName;
	const char *m_pszReason;
};

} // namespace zelvo_zrk

#endif
