// The core interface of the deep-supervise module: the operations the exported facade
// forwards to, and the encryptions of the terminal-information records.
#ifndef DS_DEEP_SUPERVISE_API_H
#define DS_DEEP_SUPERVISE_API_H

#include "DeepSuperviseUserApi.h"
#include "deepsupervise/SystemInfoRecords.h"

namespace zelvo_deep_supervise {

// Abstract interface in which every operation is pure virtual, implemented by CDeepSuperviseImpl.
// A new method here needs an override in every concrete subclass.
class CDeepSuperviseApi
{
public:
	// Writes the requester's certification request into out as text and sets textLength to its
	// length.
	virtual int PrepareUserCertificate(const DSUserInfo *userInfo, char *out, int outLength, int *textLength) = 0;
	// Takes the answer text made by one of the Check methods and keeps the source key it carries.
	virtual int RegisterRspUserCertificate(const char *answerText) = 0;
	virtual void RegisterDefaultSourcePubKey() = 0;
	virtual int AddAdditionalKeyInfo(char *text, int capacity, int *textLength, const char *status) = 0;
	// Both Check methods read a request text and write an answer text. In CDeepSuperviseImpl only
	// the proxy variant demands a held source key up front.
	virtual int CheckProxyUserCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) = 0;
	virtual int CheckSourceEncryptCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) = 0;
	virtual int RegisterSourcePubKey(const DSSourcePubKey *key) = 0;
	virtual const char *GetReservedInfo() = 0;
	virtual int EncryptData(const char *data, int dataLength, DS_ENCRYPT_TYPE type, char *out, int outLength, int *resultLength) = 0;
	// One overload per record type, chosen by the pointer's static type.
	virtual int EncryptLocalSysInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptLocalSysInfo(const DSNineFieldInfo *record, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptLocalSysInfo(const DSFifteenFieldInfo *record, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptLocalSysInfo(const DSTenFieldInfo *record, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptLocalSysInfo(const DSWindowsSystemInfo *record, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptLocalSysInfo(const DSElevenFieldInfo *record, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptAdditionalInfo(const DSAdditionalInfo *info, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptOfflineInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength) = 0;
	virtual int SubmitInfoToStream(char *text, int capacity, const char *field, int fieldLength) = 0;
	virtual int AddAdditionalEncryptedInfo(char *text, int capacity) = 0;
	// Returns true when the text's digest tag matches.
	virtual bool CheckAdditionalEncryptedInfo(char *text, int *textLength, DSAdditionalKeyInfo *keyInfo) = 0;

	// Virtual, so deleting through this interface runs the implementation's destructor, which in
	// CDeepSuperviseImpl wipes the private key.
	virtual ~CDeepSuperviseApi() {}
};

} // namespace zelvo_deep_supervise

#endif
