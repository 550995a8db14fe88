// The object CreateDeepSuperviseUserApi returns: it forwards to its core and collects
// the terminal's information itself.
#ifndef DS_DEEP_SUPERVISE_USER_API_IMPL_H
#define DS_DEEP_SUPERVISE_USER_API_IMPL_H

#include "DeepSuperviseUserApi.h"
#include "deepsupervise/DeepSuperviseImpl.h"
#include "deepsupervise/TerminalProbe.h"

namespace zelvo_deep_supervise {

// Adapts the exported interface to a CDeepSuperviseImpl core. Most calls forward one to one, while
// the system-information calls gather data through the probe before the core encrypts it.
class CDeepSuperviseUserApiImpl : public CDeepSuperviseUserApi
{
public:
	// Takes ownership of the core. A null probe means the running system's.
	CDeepSuperviseUserApiImpl(CDeepSuperviseImpl *core, CTerminalProbe *probe);
	// Deletes the core it was given; the probe stays alive.
	~CDeepSuperviseUserApiImpl() override;
	CDeepSuperviseUserApiImpl(const CDeepSuperviseUserApiImpl &) = delete;
	CDeepSuperviseUserApiImpl &operator=(const CDeepSuperviseUserApiImpl &) = delete;

	int PrepareUserCertificate(const DSUserInfo *userInfo, char *out, int outLength, int *textLength) override;
	int RegisterRspUserCertificate(const char *answerText) override;
	int GetUserLocalSystemInfo(char *out, int outLength, int *textLength, char *status) override;
	int GetOfflineInfo(char *out, int outLength, int *textLength, const char *firstText, const char *secondText) override;
	int GetUserLocalSystemInfoWithKeyInfo(char *out, int outLength, int *textLength, char *status) override;
	int EncryptAdditionalInfo(const DSAdditionalInfo *info, char *out, int outLength, int *textLength) override;
	int EncryptOfflineInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength) override;
	int SubmitInfoToStream(char *text, int capacity, const char *field, int fieldLength) override;
	bool CheckAdditionalEncryptedInfo(char *text, int *textLength, DSAdditionalKeyInfo *keyInfo) override;
	int CheckProxyUserCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) override;
	int CheckSourceEncryptCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) override;
	int RegisterSourcePubKey(const DSSourcePubKey *key) override;
	int Reserved() override;
	int EncryptData(const char *data, int dataLength, DS_ENCRYPT_TYPE type, char *out, int outLength, int &resultLength) override;

	// Hands out the owned core without giving up ownership, so the pointer is valid only while
	// this object lives.
	CDeepSuperviseImpl *GetCore() { return m_pCore; }

private:
	// Encrypts a collected record and reports the collection status.
	int EncryptCollected(const DSWindowsSystemInfo &record, char *out, int outLength, int *textLength, char *status);

	// Owned: set once in the constructor and deleted in the destructor; never null when built by
	// CreateDeepSuperviseUserApi.
	CDeepSuperviseImpl *m_pCore;
	// Not owned, and never null after construction, since a null argument is replaced by the Linux
	// probe.
	CTerminalProbe *m_pProbe;
};

} // namespace zelvo_deep_supervise

#endif
