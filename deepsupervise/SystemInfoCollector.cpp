/*
 * Fills a DSWindowsSystemInfo from a CTerminalProbe. CollectLocalSystemInfo zeroes the record,
 * then asks the probe for each value in turn. Each helper leaves its member empty when the probe
 * call fails. Every text goes in through SetMember, which caps it by both a per-member limit and
 * the member's width and always writes the terminating zero. Probe texts are first reduced by
 * CleanProbeValue to their first trimmed line. Finally, CollectStatus records whether all nine
 * counted members came out non-empty.
 */
#include "deepsupervise/SystemInfoCollector.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/ForkGate.h"

namespace zelvo_deep_supervise {

namespace {

// Longest value a collection query keeps before the member's own limit.
const size_t MAX_QUERY_VALUE = 1023;

// Tab is not a blank here.
bool IsBlank(char c)
{
	return c == ' ' || c == '\r' || c == '\n';
}

// Copies at most maxLength characters of text (and never past its first zero) into a
// member of WIDTH bytes, zero-terminated.
template <size_t WIDTH>
void SetMember(char (&member)[WIDTH], const std::string &text, size_t maxLength)
{
	// The limit is the smaller of maxLength and WIDTH-1, and the copy also stops at an embedded
	// zero. For HostName (width 10, limit 9), at most 9 bytes are copied and the zero goes at
	// index 9.
	size_t length = strnlen(text.c_str(), maxLength < WIDTH - 1 ? maxLength : WIDTH - 1);
	memcpy(member, text.data(), length);
	member[length] = '\0';
}

void CollectTime(CTerminalProbe *probe, DSWindowsSystemInfo *record)
{
	time_t now = 0;
	if (!probe->GetTime(&now))
	{
		return;
	}
	if (!zelvo_zrk::PlatformFormatLocalTime(now, "%Y-%m-%d %H:%M:%S", record->CollectTime,
			sizeof(record->CollectTime)))
	{
		record->CollectTime[0] = '\0';
	}
}

void CollectHostName(CTerminalProbe *probe, DSWindowsSystemInfo *record)
{
	char name[256];
	// Zero-filling means the scan of the first nine bytes sees zeros, not high bytes, after a
	// short name.
	memset(name, 0, sizeof(name));
	if (!probe->GetHostName(name))
	{
		return;
	}
	name[sizeof(name) - 1] = '\0';
	// A double-byte character must not be cut in half: with an odd number of high bytes
	// among the first nine, the ninth byte is the first half of one.
	int highBytes = 0;
	// For example, "ab" followed by three double-byte characters and the first byte of a fourth
	// gives 7 high bytes among nine. That count is odd, so the name is cut to 8 bytes.
	for (int i = 0; i < 9; i++)
	{
		if (static_cast<unsigned char>(name[i]) >= 0x80)
		{
			highBytes++;
		}
	}
	SetMember(record->HostName, name, highBytes % 2 == 1 ? 8 : 9);
}

void CollectAdapters(CTerminalProbe *probe, DSWindowsSystemInfo *record)
{
	std::vector<TAdapterRecord> adapters;
	// On failure, both address pairs stay empty.
	if (!probe->ListAdapters(adapters))
	{
		printf("Call to GetAdaptersAddresses failed.\n");
		fflush(stdout);
		return;
	}
	std::vector<TAdapterRecord> chosen = ChooseAdapters(adapters);
	if (chosen.size() > 0)
	{
		SetMember(record->IPAddress1, chosen[0].Address, sizeof(record->IPAddress1) - 1);
		SetMember(record->MacAddress1, MacText(chosen[0].Mac), 12);
	}
	if (chosen.size() > 1)
	{
		SetMember(record->IPAddress2, chosen[1].Address, sizeof(record->IPAddress2) - 1);
		SetMember(record->MacAddress2, MacText(chosen[1].Mac), 12);
	}
}

// A pointer to a probe member function lets one helper serve all three serial queries. The limit
// is WIDTH-1, so BiosSerial (width 11) keeps at most 10 characters.
template <size_t WIDTH>
void CollectValue(bool (CTerminalProbe::*query)(std::string &), CTerminalProbe *probe, char (&member)[WIDTH])
{
	std::string raw;
	if ((probe->*query)(raw))
	{
		SetMember(member, CleanProbeValue(raw, WIDTH - 1), WIDTH - 1);
	}
}

void CollectSystemDrive(CTerminalProbe *probe, DSWindowsSystemInfo *record)
{
	TSystemDriveRecord drive;
	drive.VolumeSerial = 0;
	drive.SizeBytes = 0;
	if (!probe->GetSystemDrive(drive))
	{
		return;
	}
	// The shift turns bytes into whole GiB, rounding down: 256,060,514,304 bytes gives 238. The
	// clamp keeps the value printable with %d.
	unsigned long long gib = drive.SizeBytes >> 30;
	int sizeGib = gib > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(gib);
	char text[512];
	// For example "C:\,1A2B3C4D,NTFS,238" is 21 characters and fits the 24-character limit. A
	// longer root or file-system name pushes the size off the end.
	snprintf(text, sizeof(text), "%.64s,%X,%.64s,%d", drive.Root.c_str(), drive.VolumeSerial, drive.FileSystem.c_str(), sizeGib);
	SetMember(record->SystemDriveInfo, text, 24);
}

} // namespace

void TrimLeadingBlanks(std::string &text)
{
	size_t begin = 0;
	while (begin < text.size() && IsBlank(text[begin]))
	{
		begin++;
	}
	text.erase(0, begin);
}

void TrimTrailingBlanks(std::string &text)
{
	size_t end = text.size();
	while (end > 0 && IsBlank(text[end - 1]))
	{
		end--;
	}
	text.resize(end);
}

std::string CleanProbeValue(const std::string &raw, size_t maxLength)
{
	// Building from c_str drops everything after the first embedded zero.
	std::string value(raw.c_str());
	TrimLeadingBlanks(value);
	size_t lineEnd = value.find_first_of("\r\n");
	if (lineEnd != std::string::npos)
	{
		value.resize(lineEnd);
	}
	TrimLeadingBlanks(value);
	if (value.size() > MAX_QUERY_VALUE)
	{
		value.resize(MAX_QUERY_VALUE);
	}
	TrimTrailingBlanks(value);
	// The cut comes after the trailing trim, so it can leave a trailing blank: "AB  CD" with
	// maxLength 3 gives "AB ".
	if (value.size() > maxLength)
	{
		value.resize(maxLength);
	}
	return value;
}

std::string MacText(const unsigned char mac[6])
{
	char text[13];
	// 12 digits plus the zero fill the 13 bytes.
	snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
	return text;
}

std::vector<TAdapterRecord> ChooseAdapters(const std::vector<TAdapterRecord> &adapters)
{
	std::vector<TAdapterRecord> up;
	std::vector<TAdapterRecord> other;
	// For example, the list [down A, up B with MAC 000000000000, up C, up D, up E] gives up {C, D}
	// and other {A}, so C and D are chosen. Up adapters win regardless of their position in the
	// list.
	for (const TAdapterRecord &adapter : adapters)
	{
		if (adapter.bUp)
		{
			// An up adapter without a real physical address (loopback) is passed over.
			if (MacText(adapter.Mac) != "000000000000" && up.size() < 2)
			{
				up.push_back(adapter);
			}
		}
		else if (other.size() < 2)
		{
			other.push_back(adapter);
		}
	}
	up.insert(up.end(), other.begin(), other.end());
	if (up.size() > 2)
	{
		up.resize(2);
	}
	return up;
}

void CollectLocalSystemInfo(CTerminalProbe *probe, DSWindowsSystemInfo *record)
{
	// The first byte is InfoType, which is set just below.
	memset(reinterpret_cast<char *>(record) + 1, 0, sizeof(*record) - 1);
	record->InfoType = '1';

	std::string version;
	if (probe->GetOsVersion(version))
	{
		SetMember(record->OSVersion, version, 5);
	}
	// The adapters are listed on every kernel version.
	CollectTime(probe, record);
	CollectHostName(probe, record);
	CollectAdapters(probe, record);

	CollectValue(&CTerminalProbe::GetBiosSerial, probe, record->BiosSerial);
	CollectValue(&CTerminalProbe::GetDiskSerial, probe, record->DiskSerial);
	CollectValue(&CTerminalProbe::GetProcessorId, probe, record->CpuID);
	CollectSystemDrive(probe, record);

	// IPAddress2 and MacAddress2 are not counted, so a terminal with one adapter can still be
	// complete.
	bool bComplete = record->BiosSerial[0] != '\0' && record->CpuID[0] != '\0' && record->HostName[0] != '\0' &&
		record->DiskSerial[0] != '\0' && record->CollectTime[0] != '\0' && record->IPAddress1[0] != '\0' &&
		record->MacAddress1[0] != '\0' && record->OSVersion[0] != '\0' && record->SystemDriveInfo[0] != '\0';
	record->CollectStatus = bComplete ? '0' : '3';
}

} // namespace zelvo_deep_supervise
