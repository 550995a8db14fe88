// The socket under a TLS connection. OpenSSL's own socket BIO writes with plain write
// calls, which raise SIGPIPE when the peer has gone; this one sends with MSG_NOSIGNAL
// (as the TCP channel does), so a TLS channel may be written, flushed or closed on any
// thread, the application's included.
#ifndef ZRK_SSL_SOCKET_BIO_H
#define ZRK_SSL_SOCKET_BIO_H

#include <openssl/bio.h>

namespace zelvo_zrk {

// A new BIO over the connected socket; the socket stays the caller's (freeing the BIO
// does not close it). Null when OpenSSL gives none.
BIO *NewSslSocketBio(int fd);

// Makes the BIO's method, once for the process: called by the library's statics when it
// loads, so that no thread can be making it when another forks. False when OpenSSL
// gives none (each BIO then fails).
bool MakeSslSocketBioMethod();

} // namespace zelvo_zrk

#endif
