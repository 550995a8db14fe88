// The deep-supervise core: the object's keys and every cryptographic operation on them.
#ifndef DS_DEEP_SUPERVISE_IMPL_H
#define DS_DEEP_SUPERVISE_IMPL_H

#include "deepsupervise/CertificateStream.h"
#include "deepsupervise/DeepSuperviseApi.h"
#include "event/Mutex.h"

namespace zelvo_deep_supervise {

const int DS_KEY_TEXT_SIZE = 4096;
const int DS_KEY_VERSION_SIZE = 64;

class CDeepSuperviseImpl : public CDeepSuperviseApi
{
public:
	CDeepSuperviseImpl();
	~CDeepSuperviseImpl() override;
	CDeepSuperviseImpl(const CDeepSuperviseImpl &) = delete;
	CDeepSuperviseImpl &operator=(const CDeepSuperviseImpl &) = delete;

	int PrepareUserCertificate(const DSUserInfo *userInfo, char *out, int outLength, int *textLength) override;
	int RegisterRspUserCertificate(const char *answerText) override;
	void RegisterDefaultSourcePubKey() override;
	int AddAdditionalKeyInfo(char *text, int capacity, int *textLength, const char *status) override;
	int CheckProxyUserCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) override;
	int CheckSourceEncryptCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) override;
	int RegisterSourcePubKey(const DSSourcePubKey *key) override;
	const char *GetReservedInfo() override;
	int EncryptData(const char *data, int dataLength, DS_ENCRYPT_TYPE type, char *out, int outLength, int *resultLength) override;
	int EncryptLocalSysInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength) override;
	int EncryptLocalSysInfo(const DSNineFieldInfo *record, char *out, int outLength, int *textLength) override;
	int EncryptLocalSysInfo(const DSFifteenFieldInfo *record, char *out, int outLength, int *textLength) override;
	int EncryptLocalSysInfo(const DSTenFieldInfo *record, char *out, int outLength, int *textLength) override;
	int EncryptLocalSysInfo(const DSWindowsSystemInfo *record, char *out, int outLength, int *textLength) override;
	int EncryptLocalSysInfo(const DSElevenFieldInfo *record, char *out, int outLength, int *textLength) override;
	int EncryptAdditionalInfo(const DSAdditionalInfo *info, char *out, int outLength, int *textLength) override;
	int EncryptOfflineInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength) override;
	int SubmitInfoToStream(char *text, int capacity, const char *field, int fieldLength) override;
	int AddAdditionalEncryptedInfo(char *text, int capacity) override;
	bool CheckAdditionalEncryptedInfo(char *text, int *textLength, DSAdditionalKeyInfo *keyInfo) override;

	// Checks a parsed request against the user information and answers with the held
	// key encrypted under the requester's public key.
	int CheckKernelUserCertificate(const DSUserInfo *userInfo, const DSUserCertRequest &request, const char *sourceKey,
		char sourceKeyType, const char *sourceKeyVersion, DSUserCertResponse &answer);

	// The object's own lock: every operation holds it, and the facade holds it across
	// the operations it combines. It is recursive.
	zelvo_zrk::CBaseLock *GetLock() { return &m_Mutex; }

	// What the object holds, for its owner's checks.
	bool HasSourceKey();
	char GetSourceKeyType();

private:
	int CheckCertificate(const char *method, bool bNeedSourceKey, const DSUserInfo *userInfo, const char *requestText,
		char *out, int outLength, int *textLength);
	template <class TRecord>
	int EncryptRecord(const char *method, const TRecord *record, char *out, int outLength, int *textLength, bool bSeal);

	zelvo_zrk::CMutex m_Mutex;
	char m_szOwnPublicKey[DS_KEY_TEXT_SIZE];
	// The private half of the own key pair (PEM text). An ordinary member array, not
	// OpenSSL's secure heap nor memory locked against swapping: it is only wiped
	// (OPENSSL_cleanse) when a new pair replaces it and when the object is destroyed.
	char m_szOwnPrivateKey[DS_KEY_TEXT_SIZE];
	char m_szSourcePublicKey[DS_KEY_TEXT_SIZE];
	char m_chSourceKeyType;
	char m_szSourceKeyVersion[DS_KEY_VERSION_SIZE];
	int m_nRegisterCount;
	int m_nChunkSize;
};

} // namespace zelvo_deep_supervise

#endif
