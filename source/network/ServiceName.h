// The address of a network endpoint, written channel://host:port/path (a front, for
// example, is tcp://10.0.0.1:701), split into its parts.
#ifndef ZRK_SERVICE_NAME_H
#define ZRK_SERVICE_NAME_H

namespace zelvo_zrk {

// The largest port a service name may give.
const int MAX_PORT = 65535;

class CServiceName
{
public:
	// Parses the location. Unless quiet, a port of 0 (missing, 0 or not a number) prints
	// "Invalid port！ ServiceName string: ..." and the name is still built. A location
	// that is null, empty, whose ':' is not followed by "//", or whose port is negative
	// or above 65535 comes from outside (an application's address, a name server's
	// reply): it is refused with a diagnostic line and the name is not valid (IsValid
	// is false, the port 0; every factory refuses it).
	CServiceName(const char *location, bool quiet = false);
	virtual ~CServiceName();
	CServiceName(const CServiceName &) = delete;
	CServiceName &operator=(const CServiceName &) = delete;

	bool IsValid() const { return m_bValid; }
	const char *GetLocation() const { return m_pszLocation; }
	const char *GetChannel() const { return m_pszChannel; }
	const char *GetHost() const { return m_pszHost; }
	int GetPort() const { return m_nPort; }
	const char *GetPath() const { return m_pszPath; }
	// A TCP server stores here the port the system chose when the name asked for 0.
	void SetPort(int port) { m_nPort = port; }

private:
	char *m_pszLocation;
	char *m_pszWork;
	const char *m_pszChannel;
	const char *m_pszHost;
	int m_nPort;
	const char *m_pszPath;
	bool m_bValid;
};

} // namespace zelvo_zrk

#endif
