// The deep-supervise API that both trading libraries export: the certificate exchange
// with the server, RSA encryption with the server's source public key, and the client
// terminal's information as an encrypted, tagged text.
//
// Results of the int operations: 0 success; -1 a null or invalid argument, an
// unsupported type, a malformed text or stream, a failed RSA operation; -2 an output
// buffer too small; -3 no source public key held, or an AuthCode digest that does not
// match. Text lengths are returned without the terminating zero.
//
// No C++ exception leaves an operation: one that fails inside (memory that cannot be
// had, say) prints one line naming itself and the failure and returns -1 (false from
// CheckAdditionalEncryptedInfo, null from CreateDeepSuperviseUserApi).
//
// One object may be called from several threads: it serialises its own operations.
// Objects made by CreateDeepSuperviseUserApi are freed with delete.
#ifndef DEEP_SUPERVISE_USER_API_H
#define DEEP_SUPERVISE_USER_API_H

#if defined(_WIN32)
#define DEEP_SUPERVISE_API_EXPORT __declspec(dllexport)
#else
#define DEEP_SUPERVISE_API_EXPORT __attribute__((visibility("default")))
#endif

namespace zelvo_deep_supervise {

// The RSA padding of an encryption, as a character code.
enum DS_ENCRYPT_TYPE
{
	DS_ENCRYPT_RSA_PKCS1 = '1',      // PKCS#1 v1.5
	DS_ENCRYPT_RSA_OAEP = '2',       // OAEP (SHA-1)
	DS_ENCRYPT_RSA_SSLV23 = '3',     // PKCS#1 v1.5 with the SSLv23 marker in its padding
	DS_ENCRYPT_RSA_NO_PADDING = '4'  // none
};

// Every record is zero-filled before it is filled; texts are zero-terminated within
// their width.

// The user information of the certificate operations.
struct DSUserInfo
{
	char AppID[31];     // application identity, at most 30 characters
	char AuthCode[17];  // authorisation code, at most 16 characters
	char EncryptType;   // the DS_ENCRYPT_TYPE character asked for
};

// A source public key given by the application (RegisterSourcePubKey).
struct DSSourcePubKey
{
	char PubKey[2048];   // PEM text of an RSA public key
	char EncryptType;    // DS_ENCRYPT_TYPE character used with it
	char KeyVersion[64]; // at most 63 characters
};

// The key-information trailer read back by CheckAdditionalEncryptedInfo.
struct DSAdditionalKeyInfo
{
	char KeyType;
	char KeyVersion[64];
	char Status;
};

// An offline record (EncryptOfflineInfo), fields serialised in member order.
struct DSOfflineRecord
{
	char InfoType;        // '6'
	char CollectTime[20]; // "%Y-%m-%d %H:%M:%S"
	char FirstText[21];
	char SecondText[19];
	char EndMark;         // '2'
};

// Additional information (EncryptAdditionalInfo). Which members are serialised, and
// where, depends on Selector: with a non-zero selector the eleven fields are InfoType,
// AppID, RelayIPAddress, RelayPort, RelayTime, RelayAppID, TerminalIPAddress,
// TerminalPort, TerminalInfo, Remark, EndMark; with selector 0 they are InfoType,
// AppID, IPAddress, Port, LoginTime, four empty fields, Remark, EndMark.
struct DSAdditionalInfo
{
	char Selector;
	char RelayIPAddress[40];
	char RelayPort[6];
	char RelayTime[20];
	char InfoType;
	char RelayAppID[31];
	char AppID[31];
	char IPAddress[40];
	char Port[6];
	char LoginTime[20];
	char TerminalIPAddress[40];
	char TerminalPort[6];
	char TerminalInfo[116];
	char Remark[19];
	char EndMark;
};

class DEEP_SUPERVISE_API_EXPORT CDeepSuperviseUserApi
{
public:
	// A new object holding no key, or null when it cannot be allocated.
	static CDeepSuperviseUserApi *CreateDeepSuperviseUserApi();

	// Makes a fresh RSA key pair and writes the certification request text into out.
	virtual int PrepareUserCertificate(const DSUserInfo *userInfo, char *out, int outLength, int *textLength) = 0;
	// Verifies the server's answer text and takes the source public key it carries.
	virtual int RegisterRspUserCertificate(const char *answerText) = 0;
	// Collects this terminal's information and writes it encrypted and tagged; status
	// receives '0' when the information is complete, '3' when something is missing.
	virtual int GetUserLocalSystemInfo(char *out, int outLength, int *textLength, char *status) = 0;
	// An offline record with the two texts (at most 20 and 18 characters), encrypted
	// and tagged.
	virtual int GetOfflineInfo(char *out, int outLength, int *textLength, const char *firstText, const char *secondText) = 0;
	// As GetUserLocalSystemInfo with the built-in source key, followed by the
	// key-information trailer "@1@1@" and the status character.
	virtual int GetUserLocalSystemInfoWithKeyInfo(char *out, int outLength, int *textLength, char *status) = 0;
	virtual int EncryptAdditionalInfo(const DSAdditionalInfo *info, char *out, int outLength, int *textLength) = 0;
	virtual int EncryptOfflineInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength) = 0;
	// Appends one field (trimmed, "@" escaped as "&at") and "@" to the text.
	virtual int SubmitInfoToStream(char *text, int capacity, const char *field, int fieldLength) = 0;
	// Checks and removes the key-information trailer and the digest tag of a text.
	virtual bool CheckAdditionalEncryptedInfo(char *text, int *textLength, DSAdditionalKeyInfo *keyInfo) = 0;
	// The checking side: verifies a request text and answers with the held source key.
	virtual int CheckProxyUserCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) = 0;
	virtual int CheckSourceEncryptCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength) = 0;
	// Sets the source public key; succeeds once per object.
	virtual int RegisterSourcePubKey(const DSSourcePubKey *key) = 0;
	virtual int Reserved() = 0;
	// Encrypts data with the source public key in 256-byte blocks of 245 plain bytes.
	virtual int EncryptData(const char *data, int dataLength, DS_ENCRYPT_TYPE type, char *out, int outLength, int &resultLength);

	virtual ~CDeepSuperviseUserApi();

	CDeepSuperviseUserApi();
	CDeepSuperviseUserApi(const CDeepSuperviseUserApi &other);
	CDeepSuperviseUserApi(CDeepSuperviseUserApi &&other);
	CDeepSuperviseUserApi &operator=(const CDeepSuperviseUserApi &other);
	CDeepSuperviseUserApi &operator=(CDeepSuperviseUserApi &&other);
};

} // namespace zelvo_deep_supervise

#endif
