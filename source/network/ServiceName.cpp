#include "network/ServiceName.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event/EventMonitor.h"

namespace zelvo_zrk {

namespace {

char g_szEmpty[] = "";

char *CopyText(const char *text)
{
	size_t length = strlen(text);
	char *copy = new char[length + 1];
	memcpy(copy, text, length + 1);
	return copy;
}

// The decimal value of a port text: leading blanks and a sign allowed, stops at the
// first non-digit, 0 without digits; kept within int.
int ParsePort(const char *text)
{
	long value = strtol(text, nullptr, 10);
	if (value > INT_MAX)
		return INT_MAX;
	if (value < INT_MIN)
		return INT_MIN;
	return static_cast<int>(value);
}

} // namespace

CServiceName::CServiceName(const char *location, bool quiet)
	: m_pszLocation(nullptr), m_pszWork(nullptr), m_pszChannel(g_szEmpty), m_pszHost(g_szEmpty), m_nPort(0),
	  m_pszPath(g_szEmpty), m_bValid(false)
{
	if (location == nullptr || location[0] == '\0') {
		m_pszLocation = CopyText("");
		m_pszWork = CopyText("");
		m_pszChannel = m_pszWork;
		printf("empty location for service name, refused\n");
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "empty location for service name, refused");
		return;
	}

	m_pszLocation = CopyText(location);
	m_pszWork = CopyText(location);
	m_pszChannel = m_pszWork;

	char *colon = strchr(m_pszWork, ':');
	if (colon == nullptr) {
		// The whole text is the channel.
		m_bValid = true;
		return;
	}
	*colon = '\0';
	if (colon[1] != '/' || colon[2] != '/') {
		printf("Invalid location, ServiceName string refused: %s\n", m_pszLocation);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "Invalid location, ServiceName string refused: %s",
			m_pszLocation);
		return;
	}

	char *host = colon + 3;
	m_pszHost = host;
	char *hostEnd = host + strcspn(host, ":/");
	const char *portText = g_szEmpty;
	if (*hostEnd == ':') {
		*hostEnd = '\0';
		char *port = hostEnd + 1;
		portText = port;
		char *portEnd = strchr(port, '/');
		if (portEnd != nullptr) {
			*portEnd = '\0';
			m_pszPath = portEnd + 1;
		}
	} else if (*hostEnd == '/') {
		*hostEnd = '\0';
		m_pszPath = hostEnd + 1;
	}
	m_nPort = ParsePort(portText);
	// A port must fit 16 bits: a larger one would wrap round to another port. Refused
	// like any other bad location (0 stays: it asks a server for a port of the system's
	// choice, and a client refuses it when it connects).
	if (m_nPort < 0 || m_nPort > MAX_PORT) {
		m_nPort = 0;
		printf("Invalid port, ServiceName string refused: %s\n", m_pszLocation);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "Invalid port, ServiceName string refused: %s",
			m_pszLocation);
		return;
	}
	m_bValid = true;

	// The exclamation mark is the full-width one of the GBK code page (0xA3 0xA1).
	if (!quiet && m_nPort == 0)
		printf("Invalid port\xA3\xA1 ServiceName string: %s\n", m_pszLocation);
}

CServiceName::~CServiceName()
{
	delete[] m_pszLocation;
	delete[] m_pszWork;
}

} // namespace zelvo_zrk
