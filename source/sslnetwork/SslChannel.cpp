#include "sslnetwork/SslChannel.h"

#include <cstdio>
#include <cstring>

#include <openssl/err.h>

#include "event/EventMonitor.h"
#include "platform/ForkGate.h"
#include "sslnetwork/SslHandshake.h"

namespace zelvo_zrk {

CSslChannel::CSslChannel(SSL *ssl, const char *commonName, int fd)
	: CTcpChannel(fd), m_pSsl(ssl), m_pszCommonName(nullptr), m_pszLocation(nullptr), m_bAlertReported(false)
{
	if (commonName != nullptr) {
		size_t length = strlen(commonName);
		m_pszCommonName = new char[length + 1];
		memcpy(m_pszCommonName, commonName, length + 1);
	}
}

CSslChannel::~CSslChannel()
{
	{
		CForkGateSection gate;
		SSL_free(m_pSsl);
	}
	m_pSsl = nullptr;
	delete[] m_pszCommonName;
	m_pszCommonName = nullptr;
	delete[] m_pszLocation;
	m_pszLocation = nullptr;
}

void CSslChannel::SetServiceLocation(const char *location)
{
	delete[] m_pszLocation;
	m_pszLocation = nullptr;
	if (location != nullptr) {
		size_t length = strlen(location);
		m_pszLocation = new char[length + 1];
		memcpy(m_pszLocation, location, length + 1);
	}
}

bool CSslChannel::DescribePeerAlert(char *reason, size_t size)
{
	if (m_pszLocation == nullptr || m_bAlertReported)
		return false;
	// A fatal alert that arrives is queued as an SSL error whose reason is the alert's
	// number past SSL_AD_REASON_OFFSET; errors of this side's own are not the peer's.
	unsigned long error = ERR_peek_last_error();
	if (error == 0 || ERR_GET_LIB(error) != ERR_LIB_SSL || ERR_GET_REASON(error) < SSL_AD_REASON_OFFSET)
		return false;
	const char *text = ERR_reason_error_string(error);
	if (text != nullptr)
		snprintf(reason, size, "%s", text);
	else
		snprintf(reason, size, "alert number %d", ERR_GET_REASON(error) - SSL_AD_REASON_OFFSET);
	return true;
}

void CSslChannel::ReportPeerAlert(const char *reason)
{
	char line[200];
	FormatPeerAlert(line, sizeof(line), reason);
	m_bAlertReported = true;
	printf("%s, ServiceName string: %s\n", line, m_pszLocation);
	fflush(stdout);
	g_EventMonitor.ReportEvent(LOG_WARNING, "sslnetwork", "%s, ServiceName string: %s", line, m_pszLocation);
}

// An SSL read or write result as a channel result: the bytes moved, 0 when the
// connection waits for the socket, -1 when it is closed or failed.
int CSslChannel::ChannelResult(int result)
{
	if (result > 0)
		return result;
	int error = SSL_get_error(m_pSsl, result);
	if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
		return 0;
	return -1;
}

int CSslChannel::ReadImp(int size, char *buffer)
{
	// A read of nothing means a full read buffer: seen as closed, as on a TCP channel.
	if (size <= 0 || buffer == nullptr)
		return -1;
	int result;
	char alert[160];
	bool alerted = false;
	{
		CForkGateSection gate;
		ERR_clear_error();
		result = SSL_read(m_pSsl, buffer, size);
		if (result <= 0 && SSL_get_error(m_pSsl, result) == SSL_ERROR_SSL)
			alerted = DescribePeerAlert(alert, sizeof(alert));
		result = ChannelResult(result);
	}
	// Printed outside the gate: a blocked standard output holds up no fork.
	if (alerted)
		ReportPeerAlert(alert);
	return result;
}

int CSslChannel::WriteImp(int length, const char *data)
{
	if (length <= 0 || data == nullptr)
		return 0;
	int result;
	{
		CForkGateSection gate;
		ERR_clear_error();
		result = ChannelResult(SSL_write(m_pSsl, data, length));
	}
	// A peer that ends the session with an alert and closes may have reset the
	// connection by the time this side writes again, before its read has taken the alert
	// in: the session then ends on the write, and says why all the same.
	char alert[160];
	if (result < 0 && TakeInPeerAlert(alert, sizeof(alert)))
		ReportPeerAlert(alert);
	return result;
}

bool CSslChannel::TakeInPeerAlert(char *reason, size_t size)
{
	if (m_pszLocation == nullptr || m_bAlertReported)
		return false;
	// What was received is read out up to its end (the system still hands over what
	// arrived before a reset), and what it carries is dropped: the session ends on the
	// failed write, which would have dropped it unread. A bound keeps a peer that goes on
	// sending from holding this thread.
	char scratch[16384];
	for (int reads = 0; reads < SSL_READS_AFTER_FAILED_WRITE; reads++) {
		CForkGateSection gate;
		ERR_clear_error();
		int result = SSL_read(m_pSsl, scratch, sizeof(scratch));
		if (result > 0)
			continue;
		return SSL_get_error(m_pSsl, result) == SSL_ERROR_SSL && DescribePeerAlert(reason, size);
	}
	return false;
}

bool CSslChannel::HasBufferedInput()
{
	return m_bConnected && SSL_pending(m_pSsl) > 0;
}

} // namespace zelvo_zrk
