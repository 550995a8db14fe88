// A TCP channel that reads and writes through a TLS connection.
#ifndef ZRK_SSL_CHANNEL_H
#define ZRK_SSL_CHANNEL_H

#include <cstddef>

#include <openssl/ssl.h>

#include "tcpnetwork/TcpChannel.h"

namespace zelvo_zrk {

// Reads a client's channel makes at most after a failed write, to find the alert that
// ended the session behind what the peer sent before it (16 KiB each).
const int SSL_READS_AFTER_FAILED_WRITE = 256;

class CSslChannel : public CTcpChannel
{
public:
	// Takes the TLS connection (handshake done) and the socket under it; keeps a copy
	// of the peer certificate's common name (null when the peer was not verified).
	CSslChannel(SSL *ssl, const char *commonName, int fd);
	// Frees the TLS connection (no close alert), then closes the socket.
	~CSslChannel() override;

	const char *GetCommonName() override { return m_pszCommonName; }

	// One SSL_read / SSL_write: the bytes moved, 0 when TLS wants the socket ready
	// first, -1 on every other outcome (peer closed, alert, socket error). A write may
	// move part of the data, and may be repeated from a moved buffer. The socket is
	// written with MSG_NOSIGNAL (SslSocketBio): a peer that has gone gives -1, never a
	// SIGPIPE, on whichever thread writes. A write that fails reads what the peer sent
	// before the end, to say why it ended (SetServiceLocation).
	int ReadImp(int size, char *buffer) override;
	int WriteImp(int length, const char *data) override;
	// Decrypted bytes waiting inside the TLS connection.
	bool HasBufferedInput() override;
	// A TLS read returns one record at most: a short one says nothing about the socket.
	bool ShortReadEmptiesSocket() override { return false; }

	SSL *GetSsl() const { return m_pSsl; }

	// A client's channel: the service name it connected to. A read that fails on an
	// alert from the peer then prints, once for the channel, "TLS session ended by the
	// peer: <OpenSSL's reason>, ServiceName string: <location>" (flushed) and reports it
	// at level 4 under "sslnetwork"; so does a write that fails where the peer's alert had
	// arrived but was not read yet. A channel without it (a server's) says nothing.
	void SetServiceLocation(const char *location);

private:
	int ChannelResult(int result);
	// Whether the failed read's error is an alert the peer sent (and the line above is
	// still to be printed for this channel): then OpenSSL's reason into reason.
	bool DescribePeerAlert(char *reason, size_t size);
	// After a failed write: reads what the peer sent before the end, and tells whether an
	// alert of the peer's ended it (the line above still to be printed), its reason then in
	// reason.
	bool TakeInPeerAlert(char *reason, size_t size);
	// The line above.
	void ReportPeerAlert(const char *reason);

	SSL *m_pSsl;
	char *m_pszCommonName;
	char *m_pszLocation;
	bool m_bAlertReported;
};

} // namespace zelvo_zrk

#endif
