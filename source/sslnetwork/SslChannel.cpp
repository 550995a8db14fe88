#include "sslnetwork/SslChannel.h"

#include <cstring>

#include <openssl/err.h>

namespace zelvo_zrk {

CSslChannel::CSslChannel(SSL *ssl, const char *commonName, int fd)
	: CTcpChannel(fd), m_pSsl(ssl), m_pszCommonName(nullptr)
{
	if (commonName != nullptr) {
		size_t length = strlen(commonName);
		m_pszCommonName = new char[length + 1];
		memcpy(m_pszCommonName, commonName, length + 1);
	}
}

CSslChannel::~CSslChannel()
{
	SSL_free(m_pSsl);
	m_pSsl = nullptr;
	delete[] m_pszCommonName;
	m_pszCommonName = nullptr;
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
	ERR_clear_error();
	return ChannelResult(SSL_read(m_pSsl, buffer, size));
}

int CSslChannel::WriteImp(int length, const char *data)
{
	if (length <= 0 || data == nullptr)
		return 0;
	ERR_clear_error();
	return ChannelResult(SSL_write(m_pSsl, data, length));
}

bool CSslChannel::HasBufferedInput()
{
	return m_bConnected && SSL_pending(m_pSsl) > 0;
}

} // namespace zelvo_zrk
