#include "sslnetwork/SslCertificateSet.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "event/EventMonitor.h"
#include "platform/ForkGate.h"
#include "sslnetwork/SslCertificateCallback.h"

namespace zelvo_zrk {

namespace {

const char *Text(const char *text)
{
	return text != nullptr ? text : "";
}

// A file's bytes in memory, read up to a bound. The memory is wiped whenever it is given
// back (when it grows, and at the end): the file may be a private key.
class CFileText
{
public:
	CFileText() : m_pData(nullptr), m_nSize(0), m_nCapacity(0) {}
	~CFileText() { Free(); }
	CFileText(const CFileText &) = delete;
	CFileText &operator=(const CFileText &) = delete;

	// Reads the whole file, outside every lock and section: it may wait for the file as
	// long as the file takes. False when it cannot be opened or read, when it holds more
	// than limit bytes (it is read no further than one byte past the bound), or when no
	// memory is to be had.
	bool Read(const std::string &path, size_t limit)
	{
		Free();
		int fd;
		do {
			fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
		} while (fd < 0 && errno == EINTR);
		if (fd < 0)
			return false;
		// A file of known size is read into memory of that size; anything else (a pipe, a
		// device) into memory that grows as it comes.
		struct stat status;
		size_t expected = 64 * 1024;
		if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0)
			expected = static_cast<unsigned long long>(status.st_size) < limit ? static_cast<size_t>(status.st_size) + 1
																			   : limit + 1;
		bool ok = Reserve(expected);
		while (ok) {
			if (m_nSize == m_nCapacity && !Reserve(m_nCapacity < (limit + 1) / 2 ? m_nCapacity * 2 : limit + 1)) {
				ok = false;
				break;
			}
			ssize_t n = read(fd, m_pData + m_nSize, m_nCapacity - m_nSize);
			if (n > 0) {
				m_nSize += static_cast<size_t>(n);
				if (m_nSize > limit)
					ok = false;
			} else if (n == 0) {
				break;
			} else if (errno != EINTR) {
				ok = false;
			}
		}
		close(fd);
		if (!ok)
			Free();
		return ok;
	}

	const char *Data() const { return m_pData; }
	size_t Size() const { return m_nSize; }

private:
	// Room for capacity bytes (never less than there is); false when none is to be had.
	bool Reserve(size_t capacity)
	{
		if (capacity <= m_nCapacity)
			return true;
		char *data = static_cast<char *>(malloc(capacity));
		if (data == nullptr)
			return false;
		if (m_nSize > 0)
			memcpy(data, m_pData, m_nSize);
		Free();
		m_pData = data;
		m_nCapacity = capacity;
		return true;
	}
	void Free()
	{
		if (m_pData != nullptr) {
			OPENSSL_cleanse(m_pData, m_nCapacity);
			free(m_pData);
		}
		m_pData = nullptr;
		m_nSize = 0;
		m_nCapacity = 0;
	}

	char *m_pData;
	size_t m_nSize;
	size_t m_nCapacity;
};

// Whether the text at at starts a line and goes on with the marker.
bool IsLineWith(const char *text, size_t size, size_t at, const char *marker, size_t length)
{
	return (at == 0 || text[at - 1] == '\n') && size - at >= length && memcmp(text + at, marker, length) == 0;
}

// The first line from from on that starts with the marker; size when there is none.
size_t FindLine(const char *text, size_t size, size_t from, const char *marker)
{
	size_t length = strlen(marker);
	while (from < size) {
		const void *found = memmem(text + from, size - from, marker, length);
		if (found == nullptr)
			return size;
		size_t at = static_cast<size_t>(static_cast<const char *>(found) - text);
		if (IsLineWith(text, size, at, marker, length))
			return at;
		from = at + 1;
	}
	return size;
}

// The PEM blocks of a text, one after another, found outside every section: each runs
// from a line that starts with "-----BEGIN " to the end of the next line that starts
// with "-----END " (or the text's end). What lies between the blocks is passed over here,
// as OpenSSL's PEM reader passes it over.
class CPemBlocks
{
public:
	explicit CPemBlocks(const CFileText &text) : m_pText(text.Data()), m_nSize(text.Size()), m_nAt(0) {}

	// The next block into *begin and *length: 1; 0 when there are no more; -1 when a
	// block has no END line or is longer than a certificate or key can be.
	int Next(const char **begin, size_t *length)
	{
		size_t start = FindLine(m_pText, m_nSize, m_nAt, "-----BEGIN ");
		if (start == m_nSize) {
			m_nAt = m_nSize;
			return 0;
		}
		size_t end = FindLine(m_pText, m_nSize, start + 1, "-----END ");
		if (end == m_nSize)
			return -1;
		const void *lineEnd = memchr(m_pText + end, '\n', m_nSize - end);
		end = lineEnd != nullptr ? static_cast<size_t>(static_cast<const char *>(lineEnd) - m_pText) + 1 : m_nSize;
		if (end - start > CSslCertificateSet::MAX_BLOCK_BYTES)
			return -1;
		*begin = m_pText + start;
		*length = end - start;
		m_nAt = end;
		return 1;
	}

private:
	const char *m_pText;
	size_t m_nSize;
	size_t m_nAt;
};

// What parsing one block gave.
enum EBlockResult
{
	BLOCK_TAKEN,   // the block gave what was sought
	BLOCK_SKIPPED, // not what is sought here: go on with the next block
	BLOCK_FAILED,  // the file is refused
};

// Reads the file, then hands each of its blocks, as a memory BIO, to parse inside a
// section of its own, until parse takes one or fails; false when the file cannot be read
// within the bound, a block is malformed or too long, parse fails, or (with untilTaken)
// no block was taken.
template <class TParse>
bool ParseBlocks(const std::string &path, bool untilTaken, TParse parse)
{
	CFileText text;
	if (!text.Read(path, CSslCertificateSet::MAX_FILE_BYTES))
		return false;
	CPemBlocks blocks(text);
	bool taken = false;
	const char *block;
	size_t length;
	for (int found = blocks.Next(&block, &length); found != 0; found = blocks.Next(&block, &length)) {
		if (found < 0)
			return false;
		EBlockResult result;
		{
			CForkGateSection gate;
			ERR_clear_error();
			BIO *bio = BIO_new_mem_buf(block, static_cast<int>(length));
			result = bio != nullptr ? parse(bio) : BLOCK_FAILED;
			BIO_free(bio);
			ERR_clear_error();
		}
		if (result == BLOCK_FAILED)
			return false;
		if (result == BLOCK_TAKEN) {
			taken = true;
			if (untilTaken)
				return true;
		}
	}
	return !untilTaken || taken;
}

// No password for what is not a private key: nothing encrypted is read without one, and
// nobody is asked.
int NoPassword(char *, int, int, void *)
{
	return 0;
}

// Whether the last error of a read of one block says only that it held no block of the
// kind sought.
bool NoBlockOfTheKind()
{
	unsigned long error = ERR_peek_last_error();
	return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

} // namespace

CSslCertificateSet::CSslCertificateSet(CSslCertificateCallback *settings, bool caOptional)
	: m_bVerifyPeer(settings->IsVerifyPeer()), m_bLoadCA(!caOptional || Text(settings->GetCAFile())[0] != '\0'),
	  m_nReadFailure(-1), m_pAuthorities(nullptr), m_pCertificate(nullptr), m_pPrivateKey(nullptr)
{
	try {
		m_CAFile = Text(settings->GetCAFile());
		m_CertificateFile = Text(settings->GetCertificateFile());
		m_PrivateKeyFile = Text(settings->GetPrivateKeyFile());

		// The CA certificates and revocation lists, as OpenSSL reads a CA file itself: a
		// block that does not parse fails the whole, and so does a text without a
		// certificate or list.
		if (m_bLoadCA) {
			{
				CForkGateSection gate;
				m_pAuthorities = X509_STORE_new();
			}
			bool taken = false;
			bool ok = m_pAuthorities != nullptr && ParseBlocks(m_CAFile, false, [this, &taken](BIO *bio) {
				STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio_ex(bio, nullptr, nullptr, nullptr, nullptr, nullptr);
				if (infos == nullptr)
					return BLOCK_FAILED;
				// The store keeps the same certificate once: a bundle that repeats itself
				// holds each in memory once.
				EBlockResult result = BLOCK_SKIPPED;
				for (int i = 0; result != BLOCK_FAILED && i < sk_X509_INFO_num(infos); i++) {
					X509_INFO *info = sk_X509_INFO_value(infos, i);
					if (info->x509 != nullptr)
						result = X509_STORE_add_cert(m_pAuthorities, info->x509) == 1 ? BLOCK_TAKEN : BLOCK_FAILED;
					if (result != BLOCK_FAILED && info->crl != nullptr)
						result = X509_STORE_add_crl(m_pAuthorities, info->crl) == 1 ? BLOCK_TAKEN : BLOCK_FAILED;
				}
				sk_X509_INFO_pop_free(infos, X509_INFO_free);
				taken = taken || result == BLOCK_TAKEN;
				return result;
			});
			if (!ok || !taken) {
				m_nReadFailure = -1;
				return;
			}
		}

		// The first certificate. A block of another kind is passed over; one of the kind
		// that does not parse fails the file.
		m_nReadFailure = -2;
		if (!ParseBlocks(m_CertificateFile, true, [this](BIO *bio) {
				m_pCertificate = PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr);
				if (m_pCertificate != nullptr)
					return BLOCK_TAKEN;
				return NoBlockOfTheKind() ? BLOCK_SKIPPED : BLOCK_FAILED;
			}))
			return;

		// The first block that gives a private key, read with the password.
		m_nReadFailure = -3;
		bool key = ParseBlocks(m_PrivateKeyFile, true, [this, settings](BIO *bio) {
			m_pPrivateKey = PEM_read_bio_PrivateKey(bio, nullptr, SslSettingsPasswordCallback, settings);
			return m_pPrivateKey != nullptr ? BLOCK_TAKEN : BLOCK_SKIPPED;
		});
		settings->ForgetKeyPassword();
		if (key)
			m_nReadFailure = 0;
	} catch (const std::bad_alloc &) {
		// The failure of the file being read stays.
	}
}

CSslCertificateSet::~CSslCertificateSet()
{
	CForkGateSection gate;
	X509_STORE_free(m_pAuthorities);
	X509_free(m_pCertificate);
	EVP_PKEY_free(m_pPrivateKey);
}

void CSslCertificateSet::AddAuthoritiesTo(X509_STORE *store) const
{
	if (!HasAuthorities() || store == nullptr)
		return;
	// The set's own store is never changed once the set is made, and no handshake uses
	// it: its objects are read without its lock. The same certificate added again to the
	// store given is kept once.
	STACK_OF(X509_OBJECT) *objects;
	{
		CForkGateSection gate;
		objects = X509_STORE_get0_objects(m_pAuthorities);
	}
	for (int i = 0; i < sk_X509_OBJECT_num(objects); i++) {
		CForkGateSection gate;
		X509_OBJECT *object = sk_X509_OBJECT_value(objects, i);
		if (X509_OBJECT_get_type(object) == X509_LU_X509)
			X509_STORE_add_cert(store, X509_OBJECT_get0_X509(object));
		else if (X509_OBJECT_get_type(object) == X509_LU_CRL)
			X509_STORE_add_crl(store, X509_OBJECT_get0_X509_CRL(object));
		ERR_clear_error();
	}
}

int CSslCertificateSet::LoadInto(SSL_CTX *context, int verifyMode) const
{
	if (VerifiesPeers())
		SSL_CTX_set_verify(context, verifyMode, nullptr);
	if (m_bLoadCA && m_nReadFailure == -1)
		return -1;
	if (m_nReadFailure == -2)
		return -2;
	int result = 0;
	ERR_clear_error();
	if (SSL_CTX_use_certificate(context, m_pCertificate) < 1)
		result = -2;
	else if (m_nReadFailure == -3 || SSL_CTX_use_PrivateKey(context, m_pPrivateKey) < 1)
		result = -3;
	else if (SSL_CTX_check_private_key(context) != 1)
		result = -4;
	ERR_clear_error();
	return result;
}

void CSslCertificateSet::Report(int result) const
{
	switch (result) {
	case -1:
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_load_verify_locations [%s] error\n",
			m_CAFile.c_str());
		break;
	case -2:
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_use_certificate_file [%s] error\n",
			m_CertificateFile.c_str());
		break;
	case -3:
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_use_PrivateKey_file [%s] error\n",
			m_PrivateKeyFile.c_str());
		break;
	case -4:
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "SSL_CTX_check_private_key error\n");
		break;
	default:
		break;
	}
}

} // namespace zelvo_zrk
