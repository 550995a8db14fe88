// Where the SSL network factory takes its certificate settings from: whether peers are
// verified, the certificate file, the private-key file, the CA file and the key's
// password.
#ifndef ZRK_SSL_CERTIFICATE_CALLBACK_H
#define ZRK_SSL_CERTIFICATE_CALLBACK_H

#include <memory>

namespace zelvo_zrk {

class CSslCertificateCallback
{
public:
	virtual ~CSslCertificateCallback() {}
	virtual bool IsVerifyPeer() = 0;
	virtual const char *GetCertificateFile() = 0;
	virtual const char *GetPrivateKeyFile() = 0;
	virtual const char *GetCAFile() = 0;
	virtual const char *GetKeyPassword() = 0;
	// Called once the private key has been read: the password is not needed any more
	// and should not stay in memory.
	virtual void ForgetKeyPassword() {}
};

// The settings as given, kept in owned copies. The password is wiped (overwritten,
// then empty) by ForgetKeyPassword and by the destructor.
class CStaticSslCertificateCallback : public CSslCertificateCallback
{
public:
	// Null texts are kept as empty texts.
	CStaticSslCertificateCallback(bool verifyPeer, const char *certificateFile, const char *privateKeyFile,
		const char *caFile, const char *keyPassword);
	~CStaticSslCertificateCallback() override;
	CStaticSslCertificateCallback(const CStaticSslCertificateCallback &) = delete;
	CStaticSslCertificateCallback &operator=(const CStaticSslCertificateCallback &) = delete;

	bool IsVerifyPeer() override { return m_bVerifyPeer; }
	const char *GetCertificateFile() override { return m_pszCertificateFile.get(); }
	const char *GetPrivateKeyFile() override { return m_pszPrivateKeyFile.get(); }
	const char *GetCAFile() override { return m_pszCAFile.get(); }
	const char *GetKeyPassword() override { return m_pszKeyPassword.get(); }
	void ForgetKeyPassword() override;

private:
	bool m_bVerifyPeer;
	std::unique_ptr<char[]> m_pszCertificateFile;
	std::unique_ptr<char[]> m_pszPrivateKeyFile;
	std::unique_ptr<char[]> m_pszCAFile;
	std::unique_ptr<char[]> m_pszKeyPassword;
	int m_nKeyPasswordSize;
};

// Copies at most size - 1 characters of the password (null as empty) and a NUL into the
// buffer; the characters copied (0 for a null buffer or a size of 0 or less).
int CopySslKeyPassword(char *buffer, int size, const char *password);

// The key reader's password callback for a settings object (a CSslCertificateCallback,
// or null for none): its password, copied as above.
int SslSettingsPasswordCallback(char *buffer, int size, int rwflag, void *settings);

} // namespace zelvo_zrk

#endif
