#include "sslnetwork/SslCertificateCallback.h"

#include <cstring>
#include <memory>

#include <openssl/crypto.h>

namespace zelvo_zrk {

namespace {

// An owned copy of the text (null as empty); *size, when asked, its size with the NUL.
std::unique_ptr<char[]> CopyText(const char *text, int *size = nullptr)
{
	if (text == nullptr)
		text = "";
	size_t length = strlen(text);
	std::unique_ptr<char[]> copy(new char[length + 1]);
	memcpy(copy.get(), text, length + 1);
	if (size != nullptr)
		*size = static_cast<int>(length + 1);
	return copy;
}

} // namespace

// Each copy is owned as it is made: when memory for a later one cannot be had, those made
// before are freed with the exception.
CStaticSslCertificateCallback::CStaticSslCertificateCallback(bool verifyPeer, const char *certificateFile,
	const char *privateKeyFile, const char *caFile, const char *keyPassword)
	: m_bVerifyPeer(verifyPeer), m_pszCertificateFile(CopyText(certificateFile)),
	  m_pszPrivateKeyFile(CopyText(privateKeyFile)), m_pszCAFile(CopyText(caFile)), m_nKeyPasswordSize(0)
{
	m_pszKeyPassword = CopyText(keyPassword, &m_nKeyPasswordSize);
}

CStaticSslCertificateCallback::~CStaticSslCertificateCallback()
{
	ForgetKeyPassword();
}

int CopySslKeyPassword(char *buffer, int size, const char *password)
{
	if (buffer == nullptr || size <= 0)
		return 0;
	if (password == nullptr)
		password = "";
	size_t length = strnlen(password, static_cast<size_t>(size) - 1);
	memcpy(buffer, password, length);
	buffer[length] = '\0';
	return static_cast<int>(length);
}

int SslSettingsPasswordCallback(char *buffer, int size, int, void *settings)
{
	const char *password = "";
	if (settings != nullptr)
		password = static_cast<CSslCertificateCallback *>(settings)->GetKeyPassword();
	return CopySslKeyPassword(buffer, size, password);
}

void CStaticSslCertificateCallback::ForgetKeyPassword()
{
	// OPENSSL_cleanse is not optimised away like a plain memset before a free.
	if (m_pszKeyPassword != nullptr)
		OPENSSL_cleanse(m_pszKeyPassword.get(), static_cast<size_t>(m_nKeyPasswordSize));
}

} // namespace zelvo_zrk
