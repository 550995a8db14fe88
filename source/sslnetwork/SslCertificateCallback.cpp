#include "sslnetwork/SslCertificateCallback.h"

#include <cstring>

#include <openssl/crypto.h>

namespace zelvo_zrk {

namespace {

char *CopyText(const char *text, int *size = nullptr)
{
	if (text == nullptr)
		text = "";
	size_t length = strlen(text);
	char *copy = new char[length + 1];
	memcpy(copy, text, length + 1);
	if (size != nullptr)
		*size = static_cast<int>(length + 1);
	return copy;
}

} // namespace

CStaticSslCertificateCallback::CStaticSslCertificateCallback(bool verifyPeer, const char *certificateFile,
	const char *privateKeyFile, const char *caFile, const char *keyPassword)
	: m_bVerifyPeer(verifyPeer), m_pszCertificateFile(CopyText(certificateFile)),
	  m_pszPrivateKeyFile(CopyText(privateKeyFile)), m_pszCAFile(CopyText(caFile)),
	  m_pszKeyPassword(CopyText(keyPassword, &m_nKeyPasswordSize))
{
}

CStaticSslCertificateCallback::~CStaticSslCertificateCallback()
{
	ForgetKeyPassword();
	delete[] m_pszCertificateFile;
	delete[] m_pszPrivateKeyFile;
	delete[] m_pszCAFile;
	delete[] m_pszKeyPassword;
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
	OPENSSL_cleanse(m_pszKeyPassword, static_cast<size_t>(m_nKeyPasswordSize));
}

} // namespace zelvo_zrk
