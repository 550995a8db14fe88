#include "sslnetwork/SslSocketBio.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/socket.h>

namespace zelvo_zrk {

namespace {

// The socket is kept as the BIO's data: fd + 1, so that 0 means "none yet".
int BioSocket(BIO *bio)
{
	return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))) - 1;
}

void SetBioSocket(BIO *bio, int fd)
{
	BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1));
}

// Errors after which the same call may succeed later, as OpenSSL's socket BIO sees them.
bool Retryable(int error)
{
	return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS || error == EALREADY;
}

int SocketWrite(BIO *bio, const char *data, size_t length, size_t *written)
{
	*written = 0;
	BIO_clear_retry_flags(bio);
	int fd = BioSocket(bio);
	if (fd < 0 || data == nullptr) {
		errno = EBADF;
		return 0;
	}
	if (length > INT_MAX)
		length = INT_MAX;
	errno = 0;
	ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
	if (n > 0) {
		*written = static_cast<size_t>(n);
		return 1;
	}
	if (n < 0 && Retryable(errno))
		BIO_set_retry_write(bio);
	return 0;
}

int SocketRead(BIO *bio, char *buffer, size_t size, size_t *readBytes)
{
	*readBytes = 0;
	BIO_clear_retry_flags(bio);
	int fd = BioSocket(bio);
	if (fd < 0 || buffer == nullptr) {
		errno = EBADF;
		return 0;
	}
	if (size > INT_MAX)
		size = INT_MAX;
	errno = 0;
	ssize_t n = recv(fd, buffer, size, 0);
	if (n > 0) {
		*readBytes = static_cast<size_t>(n);
		return 1;
	}
	if (n < 0 && Retryable(errno))
		BIO_set_retry_read(bio);
	// 0: the peer closed (no retry flag), which the TLS layer reports as such.
	return 0;
}

int SocketPuts(BIO *bio, const char *text)
{
	size_t length = 0;
	while (text != nullptr && text[length] != '\0')
		length++;
	size_t written = 0;
	return SocketWrite(bio, text, length, &written) == 1 ? static_cast<int>(written) : -1;
}

long SocketControl(BIO *bio, int command, long number, void *pointer)
{
	switch (command) {
	case BIO_C_SET_FD:
		SetBioSocket(bio, *static_cast<int *>(pointer));
		BIO_set_shutdown(bio, static_cast<int>(number));
		BIO_set_init(bio, 1);
		return 1;
	case BIO_C_GET_FD:
		if (!BIO_get_init(bio))
			return -1;
		if (pointer != nullptr)
			*static_cast<int *>(pointer) = BioSocket(bio);
		return BioSocket(bio);
	case BIO_CTRL_GET_CLOSE:
		return BIO_get_shutdown(bio);
	case BIO_CTRL_SET_CLOSE:
		BIO_set_shutdown(bio, static_cast<int>(number));
		return 1;
	case BIO_CTRL_DUP:
	case BIO_CTRL_FLUSH:
		return 1;
	default:
		// Everything else (pending bytes, kernel TLS, ...) is "no" or "none".
		return 0;
	}
}

int SocketCreate(BIO *bio)
{
	BIO_set_data(bio, nullptr);
	BIO_set_init(bio, 0);
	return 1;
}

int SocketDestroy(BIO *bio)
{
	// The socket belongs to the channel, which closes it itself.
	BIO_set_data(bio, nullptr);
	BIO_set_init(bio, 0);
	return 1;
}

BIO_METHOD *MakeMethod()
{
	int type = BIO_get_new_index();
	if (type == -1)
		return nullptr;
	BIO_METHOD *method = BIO_meth_new(type | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zrk socket");
	if (method == nullptr)
		return nullptr;
	if (BIO_meth_set_write_ex(method, SocketWrite) != 1 || BIO_meth_set_read_ex(method, SocketRead) != 1 ||
		BIO_meth_set_puts(method, SocketPuts) != 1 || BIO_meth_set_ctrl(method, SocketControl) != 1 ||
		BIO_meth_set_create(method, SocketCreate) != 1 || BIO_meth_set_destroy(method, SocketDestroy) != 1) {
		BIO_meth_free(method);
		return nullptr;
	}
	return method;
}

// Made once, when the library loads (MakeSslSocketBioMethod), and kept for the life of
// the process: TLS connections may still be freed by static destructors at exit, after
// any destructor of ours could have freed it.
const BIO_METHOD *Method()
{
	static BIO_METHOD *method = MakeMethod();
	return method;
}

} // namespace

bool MakeSslSocketBioMethod()
{
	return Method() != nullptr;
}

BIO *NewSslSocketBio(int fd)
{
	const BIO_METHOD *method = Method();
	if (method == nullptr || fd < 0)
		return nullptr;
	BIO *bio = BIO_new(method);
	if (bio == nullptr)
		return nullptr;
	BIO_set_fd(bio, fd, BIO_NOCLOSE);
	return bio;
}

} // namespace zelvo_zrk
