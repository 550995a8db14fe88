#include "sslnetwork/SslCertificateSet.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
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

// The whole file into text; false when it cannot be opened or read. Outside every lock
// and section: it may wait for the file as long as the file takes.
bool ReadWholeFile(const std::string &path, std::string *text)
{
	text->clear();
	int fd;
	do {
		fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return false;
	char buffer[65536];
	bool ok = true;
	for (;;) {
		ssize_t n = read(fd, buffer, sizeof(buffer));
		if (n > 0) {
			text->append(buffer, static_cast<size_t>(n));
		} else if (n == 0) {
			break;
		} else if (errno != EINTR) {
			ok = false;
			break;
		}
	}
	close(fd);
	return ok;
}

// A memory BIO over part of a text; null when OpenSSL gives none or the part is too long
// for one.
BIO *TextBio(const std::string &text, size_t from, size_t to)
{
	if (to - from > static_cast<size_t>(INT_MAX))
		return nullptr;
	return BIO_new_mem_buf(text.data() + from, static_cast<int>(to - from));
}

// Where the PEM block that goes on after from ends: after the next line that starts
// with "-----END ", or the text's end.
size_t NextBlockEnd(const std::string &text, size_t from)
{
	for (size_t at = text.find("-----END ", from); at != std::string::npos; at = text.find("-----END ", at + 1)) {
		if (at != 0 && text[at - 1] != '\n')
			continue;
		size_t line = text.find('\n', at);
		return line == std::string::npos ? text.size() : line + 1;
	}
	return text.size();
}

// The file read whole, then parsed from memory in one section; null when it cannot be
// read or does not parse. The text is wiped afterwards: it may be a private key.
template <class TParse>
auto ParseFile(const std::string &path, TParse parse) -> decltype(parse(nullptr))
{
	decltype(parse(nullptr)) parsed = nullptr;
	std::string text;
	if (ReadWholeFile(path, &text)) {
		CForkGateSection gate;
		ERR_clear_error();
		BIO *bio = TextBio(text, 0, text.size());
		if (bio != nullptr)
			parsed = parse(bio);
		BIO_free(bio);
		ERR_clear_error();
	}
	OPENSSL_cleanse(&text[0], text.size());
	return parsed;
}

// No password for what is not a private key: nothing encrypted is read without one, and
// nobody is asked.
int NoPassword(char *, int, int, void *)
{
	return 0;
}

// The CA certificates and revocation lists of the PEM text into the store, one block per
// section, as OpenSSL reads a CA file itself: a block that does not parse fails the
// whole, and so does a text without a certificate or list.
bool ParseCAText(const std::string &text, X509_STORE *store)
{
	int count = 0;
	for (size_t at = 0; at < text.size();) {
		size_t end = NextBlockEnd(text, at);
		CForkGateSection gate;
		ERR_clear_error();
		BIO *bio = TextBio(text, at, end);
		STACK_OF(X509_INFO) *infos =
			bio != nullptr ? PEM_X509_INFO_read_bio_ex(bio, nullptr, nullptr, nullptr, nullptr, nullptr) : nullptr;
		BIO_free(bio);
		bool ok = infos != nullptr;
		for (int i = 0; ok && i < sk_X509_INFO_num(infos); i++) {
			X509_INFO *info = sk_X509_INFO_value(infos, i);
			if (info->x509 != nullptr) {
				ok = X509_STORE_add_cert(store, info->x509) == 1;
				count++;
			}
			if (ok && info->crl != nullptr) {
				ok = X509_STORE_add_crl(store, info->crl) == 1;
				count++;
			}
		}
		sk_X509_INFO_pop_free(infos, X509_INFO_free);
		ERR_clear_error();
		if (!ok)
			return false;
		at = end;
	}
	return count > 0;
}

} // namespace

CSslCertificateSet::CSslCertificateSet(CSslCertificateCallback *settings, bool caOptional)
	: m_bVerifyPeer(settings->IsVerifyPeer()), m_bLoadCA(!caOptional || Text(settings->GetCAFile())[0] != '\0'),
	  m_nReadFailure(0), m_CAFile(Text(settings->GetCAFile())), m_CertificateFile(Text(settings->GetCertificateFile())),
	  m_PrivateKeyFile(Text(settings->GetPrivateKeyFile())), m_pStore(nullptr), m_pCertificate(nullptr),
	  m_pPrivateKey(nullptr)
{
	if (m_bLoadCA) {
		std::string text;
		{
			CForkGateSection gate;
			m_pStore = X509_STORE_new();
		}
		if (m_pStore == nullptr || !ReadWholeFile(m_CAFile, &text) || !ParseCAText(text, m_pStore)) {
			m_nReadFailure = -1;
			return;
		}
	}

	m_pCertificate = ParseFile(
		m_CertificateFile, [](BIO *bio) { return PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr); });
	if (m_pCertificate == nullptr) {
		m_nReadFailure = -2;
		return;
	}

	// Read once with the password, which is then wiped.
	m_pPrivateKey = ParseFile(m_PrivateKeyFile, [settings](BIO *bio) {
		return PEM_read_bio_PrivateKey(bio, nullptr, SslSettingsPasswordCallback, settings);
	});
	settings->ForgetKeyPassword();
	if (m_pPrivateKey == nullptr)
		m_nReadFailure = -3;
}

CSslCertificateSet::~CSslCertificateSet()
{
	CForkGateSection gate;
	X509_STORE_free(m_pStore);
	X509_free(m_pCertificate);
	EVP_PKEY_free(m_pPrivateKey);
}

int CSslCertificateSet::LoadInto(SSL_CTX *context, int verifyMode) const
{
	if (m_bVerifyPeer && m_bLoadCA)
		SSL_CTX_set_verify(context, verifyMode, nullptr);
	if (m_bLoadCA) {
		if (m_nReadFailure == -1)
			return -1;
		SSL_CTX_set1_cert_store(context, m_pStore);
	}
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
