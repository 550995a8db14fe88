// Certificate, private-key and CA files come from the application and may hold anything:
// any bytes must be read and cut into PEM blocks without reading outside them, and either
// give a set that loads into a context or be refused with a file's code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "sslnetwork/SslCertificateCallback.h"
#include "sslnetwork/SslCertificateSet.h"

using namespace zelvo_zrk;

namespace {

// The bytes as a file of their own, named by its descriptor.
class CMemoryFile
{
public:
	CMemoryFile(const uint8_t *data, size_t size) : m_nFd(memfd_create("fuzz_certificate", MFD_CLOEXEC))
	{
		if (m_nFd >= 0 && size > 0 && write(m_nFd, data, size) != static_cast<ssize_t>(size)) {
			close(m_nFd);
			m_nFd = -1;
		}
	}
	~CMemoryFile()
	{
		if (m_nFd >= 0)
			close(m_nFd);
	}
	bool IsOpen() const { return m_nFd >= 0; }
	std::string Path() const { return "/proc/self/fd/" + std::to_string(m_nFd); }

private:
	int m_nFd;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte says where the rest goes: the CA file, or the certificate and key
	// files (one file for both, as an application may keep them).
	bool asCa = (data[0] & 1) != 0;
	CMemoryFile file(data + 1, size - 1);
	if (!file.IsOpen())
		return 0;
	std::string path = file.Path();
	CStaticSslCertificateCallback settings(true, asCa ? "/nonexistent/certificate.pem" : path.c_str(),
		asCa ? "/nonexistent/key.pem" : path.c_str(), asCa ? path.c_str() : "", "password");
	CSslCertificateSet set(&settings, !asCa);
	SSL_CTX *context = SSL_CTX_new(TLS_client_method());
	if (context == nullptr)
		return 0;
	set.AddAuthoritiesTo(SSL_CTX_get_cert_store(context));
	int result = set.LoadInto(context, SSL_VERIFY_PEER);
	if (result > 0 || result < -4)
		__builtin_trap();
	// The CA's file, once read, never fails the certificate's place for it.
	if (asCa && set.HasAuthorities() && result != -2)
		__builtin_trap();
	SSL_CTX_free(context);
	return 0;
}
