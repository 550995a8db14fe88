/*
 * Exposes the exported API by wrapping each call to the owned core in Guarded, so an exception
 * becomes one printed line and a failure value (-1, false or null) instead of leaving the library.
 * CreateDeepSuperviseUserApi builds the core and this wrapper together, and the wrapper deletes
 * the core with itself. The two system-information operations first fill a record through the
 * terminal probe and then have the core encrypt it. The keyed variant also holds the core's lock
 * across registering the default key, encrypting and appending the key trailer.
 */
#include "deepsupervise/DeepSuperviseUserApiImpl.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <new>

#include "deepsupervise/SystemInfoCollector.h"
#include "platform/Clock.h"
#include "platform/ForkGate.h"

namespace zelvo_deep_supervise {

namespace {

// Flushes at once so the line is not left in stdout's buffer; the callers still return the failed
// result unchanged.
void PrintFailed(const char *method, int result)
{
	printf("%s failed. retVal [%d]\n", method, result);
	fflush(stdout);
}

// At most maxLength characters of a text (a null text is empty) into a member.
template <size_t WIDTH>
void CopyBounded(char (&member)[WIDTH], const char *text, size_t maxLength)
{
	// Clearing the whole member first leaves every byte past the copied text zero; a 25-character
	// text with maxLength 20 copies only its first 20, and strnlen reads no further than that.
	memset(member, 0, WIDTH);
	if (text != nullptr)
	{
		memcpy(member, text, strnlen(text, maxLength));
	}
}

// The exception in hand, named in one line with the exported operation it came out of:
// a standard exception by its what(), any other as such. Nothing is allocated.
void ReportFailure(const char *operation) noexcept
{
	try
	{
		// Rethrows the exception currently being handled, so this must be called only from inside
		// a catch block; with none in hand the bare throw calls std::terminate.
		throw;
	}
	catch (const std::exception &error)
	{
		printf("zelvo_deep_supervise::CDeepSuperviseUserApi::%s failed: %s\n", operation, error.what());
	}
	catch (...)
	{
		printf("zelvo_deep_supervise::CDeepSuperviseUserApi::%s failed: an exception of another kind\n", operation);
	}
	fflush(stdout);
}

// The boundary of every exported operation: the work's result, or, when an exception
// comes out of the work (memory that cannot be had, say), one line and the failure
// result. The try block costs nothing while nothing throws; a thread's cancellation
// unwinds on.
template <class TResult, class TWork>
TResult Guarded(const char *operation, TResult failure, TWork work)
{
	try
	{
		return work();
	}
	catch (abi::__forced_unwind &)
	{
		throw;
	}
	catch (...)
	{
		ReportFailure(operation);
		// Each caller chooses its own failure value: -1 for int results, false for the check and
		// null for the factory.
		return failure;
	}
}

} // namespace

CDeepSuperviseUserApi *CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()
{
	return Guarded("CreateDeepSuperviseUserApi", static_cast<CDeepSuperviseUserApi *>(nullptr),
		[]() -> CDeepSuperviseUserApi * {
			// With nothrow, a shortage of memory yields null instead of an exception, so it
			// becomes an ordinary null result; an exception from the core's constructor still
			// reaches Guarded.
			CDeepSuperviseImpl *core = new (std::nothrow) CDeepSuperviseImpl();
			if (core == nullptr)
			{
				return nullptr;
			}
			// The factory passes a null probe, which selects the running Linux system's probe.
			CDeepSuperviseUserApiImpl *api = new (std::nothrow) CDeepSuperviseUserApiImpl(core, nullptr);
			if (api == nullptr)
			{
				// The wrapper was never built, so nothing owns the core yet and it is deleted
				// here; the factory then returns null.
				delete core;
			}
			return api;
		});
}

CDeepSuperviseUserApiImpl::CDeepSuperviseUserApiImpl(CDeepSuperviseImpl *core, CTerminalProbe *probe)
	: m_pCore(core), m_pProbe(probe != nullptr ? probe : GetLinuxTerminalProbe())
{
}

CDeepSuperviseUserApiImpl::~CDeepSuperviseUserApiImpl()
{
	// Only the core is owned; the probe is not deleted.
	delete m_pCore;
}

int CDeepSuperviseUserApiImpl::PrepareUserCertificate(const DSUserInfo *userInfo, char *out, int outLength, int *textLength)
{
	return Guarded("PrepareUserCertificate", -1, [&]() -> int {
		return m_pCore->PrepareUserCertificate(userInfo, out, outLength, textLength);
	});
}

int CDeepSuperviseUserApiImpl::RegisterRspUserCertificate(const char *answerText)
{
	return Guarded("RegisterRspUserCertificate", -1, [&]() -> int {
		return m_pCore->RegisterRspUserCertificate(answerText);
	});
}

int CDeepSuperviseUserApiImpl::EncryptCollected(const DSWindowsSystemInfo &record, char *out, int outLength, int *textLength, char *status)
{
	// The status is reported even when encryption fails, so the caller sees CollectStatus in
	// either case.
	int result = m_pCore->EncryptLocalSysInfo(&record, out, outLength, textLength);
	if (result != 0)
	{
		PrintFailed("zelvo_deep_supervise::CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo", result);
	}
	if (status != nullptr)
	{
		*status = record.CollectStatus;
	}
	return result;
}

int CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo(char *out, int outLength, int *textLength, char *status)
{
	return Guarded("GetUserLocalSystemInfo", -1, [&]() -> int {
		DSWindowsSystemInfo record;
		// Zeroing first leaves every field the probe does not fill empty.
		memset(&record, 0, sizeof(record));
		CollectLocalSystemInfo(m_pProbe, &record);
		return EncryptCollected(record, out, outLength, textLength, status);
	});
}

int CDeepSuperviseUserApiImpl::GetUserLocalSystemInfoWithKeyInfo(char *out, int outLength, int *textLength, char *status)
{
	return Guarded("GetUserLocalSystemInfoWithKeyInfo", -1, [&]() -> int {
		DSWindowsSystemInfo record;
		memset(&record, 0, sizeof(record));
		CollectLocalSystemInfo(m_pProbe, &record);

		// The default key, the encryption and the trailer form one step on this object.
		zelvo_zrk::CLockGuard guard(m_pCore->GetLock());
		// The guard is taken after collection, so reading the system runs unlocked. It is released
		// when the lambda returns, after AddAdditionalKeyInfo, and the core's own locking nests
		// inside it because the lock is recursive.
		m_pCore->RegisterDefaultSourcePubKey();
		// EncryptCollected always receives this non-null pointer, so it overwrites the starting
		// value with the record's CollectStatus.
		char collected = '3';
		int result = EncryptCollected(record, out, outLength, textLength, &collected);
		if (status != nullptr)
		{
			*status = collected;
		}
		// Only a negative result skips the trailer. Zero or a positive result goes on to
		// AddAdditionalKeyInfo, and its result is returned instead.
		if (result < 0)
		{
			return result;
		}
		return m_pCore->AddAdditionalKeyInfo(out, outLength, textLength, &collected);
	});
}

int CDeepSuperviseUserApiImpl::GetOfflineInfo(char *out, int outLength, int *textLength, const char *firstText, const char *secondText)
{
	return Guarded("GetOfflineInfo", -1, [&]() -> int {
		DSOfflineRecord record;
		memset(&record, 0, sizeof(record));
		record.InfoType = '6';
		time_t now = 0;
		int milliseconds = 0;
		// The milliseconds are read but not used, so CollectTime has whole-second precision as a
		// 19-character year-month-day hour:minute:second text.
		zelvo_zrk::GetClock()->RealTime(&now, &milliseconds);
		if (!zelvo_zrk::PlatformFormatLocalTime(now, "%Y-%m-%d %H:%M:%S", record.CollectTime,
				sizeof(record.CollectTime)))
		{
			// A time that cannot be formatted leaves CollectTime all zero rather than partly
			// written.
			memset(record.CollectTime, 0, sizeof(record.CollectTime));
		}
		// Texts longer than 20 and 18 characters are cut to those lengths, and a null text leaves
		// its field zero.
		CopyBounded(record.FirstText, firstText, 20);
		CopyBounded(record.SecondText, secondText, 18);
		record.EndMark = '2';

		// This goes through the offline-record overload of EncryptLocalSysInfo, not the one
		// GetUserLocalSystemInfo uses.
		int result = m_pCore->EncryptLocalSysInfo(&record, out, outLength, textLength);
		if (result != 0)
		{
			PrintFailed("zelvo_deep_supervise::CDeepSuperviseUserApiImpl::GetOfflineInfo", result);
		}
		return result;
	});
}

int CDeepSuperviseUserApiImpl::EncryptAdditionalInfo(const DSAdditionalInfo *info, char *out, int outLength, int *textLength)
{
	return Guarded("EncryptAdditionalInfo", -1, [&]() -> int {
		return m_pCore->EncryptAdditionalInfo(info, out, outLength, textLength);
	});
}

int CDeepSuperviseUserApiImpl::EncryptOfflineInfo(const DSOfflineRecord *record, char *out, int outLength, int *textLength)
{
	return Guarded("EncryptOfflineInfo", -1, [&]() -> int {
		return m_pCore->EncryptOfflineInfo(record, out, outLength, textLength);
	});
}

int CDeepSuperviseUserApiImpl::SubmitInfoToStream(char *text, int capacity, const char *field, int fieldLength)
{
	return Guarded("SubmitInfoToStream", -1, [&]() -> int {
		return m_pCore->SubmitInfoToStream(text, capacity, field, fieldLength);
	});
}

bool CDeepSuperviseUserApiImpl::CheckAdditionalEncryptedInfo(char *text, int *textLength, DSAdditionalKeyInfo *keyInfo)
{
	return Guarded("CheckAdditionalEncryptedInfo", false, [&]() -> bool {
		return m_pCore->CheckAdditionalEncryptedInfo(text, textLength, keyInfo);
	});
}

int CDeepSuperviseUserApiImpl::CheckProxyUserCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength)
{
	return Guarded("CheckProxyUserCertificate", -1, [&]() -> int {
		return m_pCore->CheckProxyUserCertificate(userInfo, requestText, out, outLength, textLength);
	});
}

int CDeepSuperviseUserApiImpl::CheckSourceEncryptCertificate(const DSUserInfo *userInfo, const char *requestText, char *out, int outLength, int *textLength)
{
	return Guarded("CheckSourceEncryptCertificate", -1, [&]() -> int {
		return m_pCore->CheckSourceEncryptCertificate(userInfo, requestText, out, outLength, textLength);
	});
}

int CDeepSuperviseUserApiImpl::RegisterSourcePubKey(const DSSourcePubKey *key)
{
	return Guarded("RegisterSourcePubKey", -1, [&]() -> int {
		return m_pCore->RegisterSourcePubKey(key);
	});
}

int CDeepSuperviseUserApiImpl::Reserved()
{
	return Guarded("Reserved", -1, [&]() -> int {
		// It does nothing but report success, so only the boundary's failure value could ever
		// differ.
		return 0;
	});
}

int CDeepSuperviseUserApiImpl::EncryptData(const char *data, int dataLength, DS_ENCRYPT_TYPE type, char *out, int outLength, int &resultLength)
{
	return Guarded("EncryptData", -1, [&]() -> int {
		// The reference parameter reaches the core as a pointer.
		return m_pCore->EncryptData(data, dataLength, type, out, outLength, &resultLength);
	});
}

} // namespace zelvo_deep_supervise
