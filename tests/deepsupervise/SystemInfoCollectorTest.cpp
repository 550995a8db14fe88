// The terminal collector on recorded answers, the facade's terminal-information
// operations, and one run of the running system's probe.
#include <memory>

#include "DeepSuperviseTestSupport.h"
#include "deepsupervise/DeepSuperviseSettings.h"
#include "deepsupervise/DeepSuperviseUserApiImpl.h"
#include "deepsupervise/RecordSerialiser.h"
#include "deepsupervise/SystemInfoCollector.h"

using namespace zelvo_deep_supervise;
using namespace ds_test;

namespace {

TAdapterRecord Adapter(const char *name, bool bUp, const char *address, unsigned char macByte)
{
	TAdapterRecord adapter;
	adapter.Name = name;
	adapter.bUp = bUp;
	adapter.Address = address;
	memset(adapter.Mac, 0, sizeof(adapter.Mac));
	if (macByte != 0)
	{
		adapter.Mac[0] = 0x02;
		adapter.Mac[5] = macByte;
	}
	return adapter;
}

// A probe answering from what the test recorded in it; a query without an answer
// fails.
class CFakeProbe : public CTerminalProbe
{
public:
	CFakeProbe()
		: m_bTime(true), m_Now(1700000000), m_bOs(true), m_Os("6.1.0-18-amd64"), m_bHost(true), m_Host("trader01"),
		  m_bAdapters(true), m_bBios(true), m_Bios("BIOS-SN-1"), m_bDisk(true), m_Disk("DISK-SN-1"), m_bCpu(true),
		  m_Cpu("BFEBFBFF000906EA"), m_bDrive(true)
	{
		m_Adapters.push_back(Adapter("lo", true, "127.0.0.1", 0));
		m_Adapters.push_back(Adapter("eth0", true, "192.168.5.10", 0x11));
		m_Drive.Root = "/";
		m_Drive.VolumeSerial = 0x1A2B3C4D;
		m_Drive.FileSystem = "ext4";
		m_Drive.SizeBytes = 100ull << 30;
	}

	bool GetTime(time_t *now) override
	{
		*now = m_Now;
		return m_bTime;
	}
	bool GetOsVersion(std::string &version) override
	{
		version = m_Os;
		return m_bOs;
	}
	bool GetHostName(char name[256]) override
	{
		memset(name, 0, 256);
		memcpy(name, m_Host.data(), std::min<size_t>(m_Host.size(), 255));
		return m_bHost;
	}
	bool ListAdapters(std::vector<TAdapterRecord> &adapters) override
	{
		adapters = m_Adapters;
		return m_bAdapters;
	}
	bool GetBiosSerial(std::string &serial) override
	{
		serial = m_Bios;
		return m_bBios;
	}
	bool GetDiskSerial(std::string &serial) override
	{
		serial = m_Disk;
		return m_bDisk;
	}
	bool GetProcessorId(std::string &id) override
	{
		id = m_Cpu;
		return m_bCpu;
	}
	bool GetSystemDrive(TSystemDriveRecord &drive) override
	{
		drive = m_Drive;
		return m_bDrive;
	}

	bool m_bTime;
	time_t m_Now;
	bool m_bOs;
	std::string m_Os;
	bool m_bHost;
	std::string m_Host;
	bool m_bAdapters;
	std::vector<TAdapterRecord> m_Adapters;
	bool m_bBios;
	std::string m_Bios;
	bool m_bDisk;
	std::string m_Disk;
	bool m_bCpu;
	std::string m_Cpu;
	bool m_bDrive;
	TSystemDriveRecord m_Drive;
};

DSWindowsSystemInfo Collect(CFakeProbe &probe)
{
	DSWindowsSystemInfo record;
	memset(&record, 0x55, sizeof(record));
	CollectLocalSystemInfo(&probe, &record);
	return record;
}

std::string LocalTimeText(time_t when)
{
	struct tm local;
	localtime_r(&when, &local);
	char text[32];
	strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
	return text;
}

} // namespace

TEST(Collector, CompleteAnswersGiveACompleteRecord)
{
	CFakeProbe probe;
	DSWindowsSystemInfo record = Collect(probe);
	EXPECT_EQ('1', record.InfoType);
	EXPECT_EQ(LocalTimeText(probe.m_Now), record.CollectTime);
	EXPECT_STREQ("192.168.5.10", record.IPAddress1);
	EXPECT_STREQ("020000000011", record.MacAddress1);
	EXPECT_STREQ("", record.IPAddress2);
	EXPECT_STREQ("", record.MacAddress2);
	EXPECT_STREQ("trader01", record.HostName);
	EXPECT_STREQ("6.1.0", record.OSVersion);
	EXPECT_STREQ("DISK-SN-1", record.DiskSerial);
	EXPECT_STREQ("BFEBFBFF000906EA", record.CpuID);
	EXPECT_STREQ("BIOS-SN-1", record.BiosSerial);
	EXPECT_STREQ("/,1A2B3C4D,ext4,100", record.SystemDriveInfo);
	EXPECT_EQ('0', record.CollectStatus);
}

TEST(Collector, AdaptersAreCollectedWhateverTheVersion)
{
	// A kernel 6.2.9 is a Linux release like any other: its adapters are listed.
	CFakeProbe probe;
	probe.m_Os = "6.2.9";
	DSWindowsSystemInfo record = Collect(probe);
	EXPECT_STREQ("6.2.9", record.OSVersion);
	EXPECT_STREQ("192.168.5.10", record.IPAddress1);
	EXPECT_EQ('0', record.CollectStatus);
}

TEST(Collector, EachMissingCountedMemberMakesTheStatusThree)
{
	struct TCase
	{
		const char *Name;
		void (*Break)(CFakeProbe &);
	};
	const TCase cases[] = {
		{"time", [](CFakeProbe &p) { p.m_bTime = false; }},
		{"version", [](CFakeProbe &p) { p.m_bOs = false; }},
		{"empty version", [](CFakeProbe &p) { p.m_Os = ""; }},
		{"host name", [](CFakeProbe &p) { p.m_bHost = false; }},
		{"adapter listing", [](CFakeProbe &p) { p.m_bAdapters = false; }},
		{"no adapter", [](CFakeProbe &p) { p.m_Adapters.clear(); }},
		{"bios", [](CFakeProbe &p) { p.m_bBios = false; }},
		{"blank bios", [](CFakeProbe &p) { p.m_Bios = " \r\n "; }},
		{"disk", [](CFakeProbe &p) { p.m_bDisk = false; }},
		{"processor", [](CFakeProbe &p) { p.m_bCpu = false; }},
		{"drive", [](CFakeProbe &p) { p.m_bDrive = false; }},
	};
	for (const TCase &c : cases)
	{
		CFakeProbe probe;
		c.Break(probe);
		CStdoutCapture quiet;
		DSWindowsSystemInfo record = Collect(probe);
		EXPECT_EQ('3', record.CollectStatus) << c.Name;
	}
	// The second adapter does not count.
	CFakeProbe probe;
	DSWindowsSystemInfo record = Collect(probe);
	EXPECT_STREQ("", record.IPAddress2);
	EXPECT_EQ('0', record.CollectStatus);
}

TEST(Collector, FailedAdapterListingPrintsItsLine)
{
	CFakeProbe probe;
	probe.m_bAdapters = false;
	CStdoutCapture capture;
	DSWindowsSystemInfo record = Collect(probe);
	EXPECT_EQ("Call to GetAdaptersAddresses failed.\n", capture.Finish());
	EXPECT_STREQ("", record.IPAddress1);
	EXPECT_STREQ("", record.MacAddress1);
	EXPECT_STREQ("trader01", record.HostName);
}

TEST(Collector, HostNameCuts)
{
	const struct
	{
		const char *Name;
		const char *Stored;
	} cases[] = {
		{"abcdefghijkl", "abcdefghi"},
		{"short", "short"},
		// One high byte among the first nine: the ninth is half a character.
		{"abcdefgh\xb0\xa1xyz", "abcdefgh"},
		// Two high bytes: a whole character, nine bytes kept.
		{"abcdefg\xb0\xa1xyz", "abcdefg\xb0\xa1"},
	};
	for (const auto &c : cases)
	{
		CFakeProbe probe;
		probe.m_Host = c.Name;
		DSWindowsSystemInfo record = Collect(probe);
		EXPECT_STREQ(c.Stored, record.HostName) << c.Name;
	}
}

TEST(Collector, AdapterChoice)
{
	const struct
	{
		const char *Name;
		std::vector<TAdapterRecord> Adapters;
		const char *Ip1;
		const char *Mac1;
		const char *Ip2;
		const char *Mac2;
	} cases[] = {
		{"three up", {Adapter("a", true, "10.0.0.1", 1), Adapter("b", true, "10.0.0.2", 2), Adapter("c", true, "10.0.0.3", 3)},
			"10.0.0.1", "020000000001", "10.0.0.2", "020000000002"},
		{"one up, two down", {Adapter("a", false, "10.0.0.1", 1), Adapter("b", true, "10.0.0.2", 2), Adapter("c", false, "10.0.0.3", 3)},
			"10.0.0.2", "020000000002", "10.0.0.1", "020000000001"},
		{"two down", {Adapter("a", false, "10.0.0.1", 1), Adapter("b", false, "", 2)},
			"10.0.0.1", "020000000001", "", "020000000002"},
		{"up without a physical address", {Adapter("lo", true, "127.0.0.1", 0), Adapter("d", false, "", 0)},
			"", "000000000000", "", ""},
		{"only loopback", {Adapter("lo", true, "127.0.0.1", 0)}, "", "", "", ""},
	};
	for (const auto &c : cases)
	{
		CFakeProbe probe;
		probe.m_Adapters = c.Adapters;
		DSWindowsSystemInfo record = Collect(probe);
		EXPECT_STREQ(c.Ip1, record.IPAddress1) << c.Name;
		EXPECT_STREQ(c.Mac1, record.MacAddress1) << c.Name;
		EXPECT_STREQ(c.Ip2, record.IPAddress2) << c.Name;
		EXPECT_STREQ(c.Mac2, record.MacAddress2) << c.Name;
	}
}

TEST(Collector, SerialValuesAreCleanedAndCut)
{
	CFakeProbe probe;
	probe.m_Bios = " \r\n  BIOS-14-CHARS!  \r\nsecond line\r\n";
	probe.m_Disk = "  0123456789ABCDEFGHIJ\n";
	probe.m_Cpu = "\n\nID";
	DSWindowsSystemInfo record = Collect(probe);
	EXPECT_STREQ("BIOS-14-CH", record.BiosSerial);
	EXPECT_STREQ("0123456789ABCDEF", record.DiskSerial);
	EXPECT_STREQ("ID", record.CpuID);

	EXPECT_EQ("value", CleanProbeValue(" \r\n value  \r\nmore", 100));
	EXPECT_EQ("a b", CleanProbeValue("a b   ", 100));
	EXPECT_EQ("", CleanProbeValue("   \r\n", 100));
	EXPECT_EQ("ab", CleanProbeValue(std::string("ab\0cd", 5), 100));
}

TEST(Collector, SystemDriveText)
{
	CFakeProbe probe;
	probe.m_Drive.SizeBytes = 0;
	EXPECT_STREQ("/,1A2B3C4D,ext4,0", Collect(probe).SystemDriveInfo);
	probe.m_Drive.SizeBytes = (3ull << 30) - 1;
	EXPECT_STREQ("/,1A2B3C4D,ext4,2", Collect(probe).SystemDriveInfo);
	probe.m_Drive.VolumeSerial = 0;
	probe.m_Drive.FileSystem = "";
	EXPECT_STREQ("/,0,,2", Collect(probe).SystemDriveInfo);
	// At most 24 characters.
	probe.m_Drive.VolumeSerial = 0xFFFFFFFF;
	probe.m_Drive.FileSystem = "fuse.some-long-type";
	probe.m_Drive.SizeBytes = 12345ull << 30;
	EXPECT_STREQ("/,FFFFFFFF,fuse.some-lon", Collect(probe).SystemDriveInfo);
}

TEST(Collector, RecordIsZeroedAfterItsFirstByte)
{
	CFakeProbe probe;
	probe.m_bBios = probe.m_bDisk = probe.m_bCpu = probe.m_bDrive = probe.m_bHost = false;
	probe.m_Adapters.clear();
	DSWindowsSystemInfo record = Collect(probe);
	EXPECT_STREQ("", record.BiosSerial);
	EXPECT_STREQ("", record.HostName);
	EXPECT_STREQ("", record.SystemDriveInfo);
	EXPECT_STREQ("", record.MacAddress2);
}

TEST(TerminalInfo, NewObjectReportsMinusThreeAndStillTheStatus)
{
	CFakeProbe probe;
	CDeepSuperviseUserApiImpl api(new CDeepSuperviseImpl(), &probe);
	char out[4096];
	int length = 0;
	char status = 'x';
	CStdoutCapture capture;
	EXPECT_EQ(-3, api.GetUserLocalSystemInfo(out, sizeof(out), &length, &status));
	EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::EncryptLocalSysInfo, public key is not registerd !\n"
			  "zelvo_deep_supervise::CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo failed. retVal [-3]\n",
		capture.Finish());
	EXPECT_EQ('0', status);
}

TEST(TerminalInfo, EncryptsTheCollectedRecordWithTheHeldKey)
{
	CFakeProbe probe;
	probe.m_bDisk = false;
	CDeepSuperviseImpl *core = new CDeepSuperviseImpl();
	CDeepSuperviseUserApiImpl api(core, &probe);
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '1', "V");
	ASSERT_EQ(0, api.RegisterSourcePubKey(&key));
	char out[4096];
	int length = 0;
	char status = 'x';
	ASSERT_EQ(0, api.GetUserLocalSystemInfo(out, sizeof(out), &length, &status));
	EXPECT_EQ('3', status);
	EXPECT_EQ(360, length);
	ASSERT_TRUE(api.CheckAdditionalEncryptedInfo(out, &length, nullptr));
	std::string plain;
	ASSERT_TRUE(DecryptText(TestSourcePrivateKey(), std::string(out, static_cast<size_t>(length)), '1', plain));
	EXPECT_EQ("1@" + LocalTimeText(probe.m_Now) + "@192.168.5.10@@020000000011@@trader01@6.1.0@@BFEBFBFF000906EA@BIOS-SN-1@/,1A2B3C4D,ext4,100",
		plain);
}

TEST(TerminalInfo, WithKeyInfoInstallsTheDefaultKeyAndAppendsTheTrailer)
{
	CFakeProbe probe;
	CDeepSuperviseUserApiImpl api(new CDeepSuperviseImpl(), &probe);
	char out[4096];
	int length = 0;
	char status = 'x';
	ASSERT_EQ(0, api.GetUserLocalSystemInfoWithKeyInfo(out, sizeof(out), &length, &status));
	EXPECT_EQ('0', status);
	EXPECT_EQ(366, length);
	EXPECT_EQ(366u, strlen(out));
	EXPECT_STREQ("@1@1@0", out + 360);

	DSAdditionalKeyInfo info;
	ASSERT_TRUE(api.CheckAdditionalEncryptedInfo(out, &length, &info));
	EXPECT_EQ('1', info.KeyType);
	EXPECT_STREQ("1", info.KeyVersion);
	EXPECT_EQ('0', info.Status);
	EXPECT_EQ(344, length);
	if (std::string(DS_DEFAULT_SOURCE_PUBLIC_KEY) == TestSourcePublicPem())
	{
		std::string plain;
		ASSERT_TRUE(DecryptText(TestSourcePrivateKey(), out, '1', plain));
		EXPECT_EQ(0u, plain.find("1@"));
	}

	// Too little room for the trailer after the tag: -1 with its line.
	CStdoutCapture capture;
	EXPECT_EQ(-1, api.GetUserLocalSystemInfoWithKeyInfo(out, 365, &length, &status));
	EXPECT_EQ("CDeepSuperviseImpl::zelvo_deep_supervise::CDeepSuperviseImpl::AddAdditionalKeyInfo,OutBuf too small,cannot add version info!\n",
		capture.Finish());
}

TEST(LinuxProbe, CollectsFromTheRunningSystem)
{
	DSWindowsSystemInfo record;
	memset(&record, 0, sizeof(record));
	CollectLocalSystemInfo(GetLinuxTerminalProbe(), &record);
	printf("collected: time [%s] ip1 [%s] mac1 [%s] ip2 [%s] mac2 [%s] host [%s] os [%s] disk [%s] cpu [%s] bios [%s] drive [%s] status [%c]\n",
		record.CollectTime, record.IPAddress1, record.MacAddress1, record.IPAddress2, record.MacAddress2, record.HostName,
		record.OSVersion, record.DiskSerial, record.CpuID, record.BiosSerial, record.SystemDriveInfo, record.CollectStatus);
	EXPECT_EQ('1', record.InfoType);
	EXPECT_EQ(19u, strlen(record.CollectTime));
	EXPECT_NE('\0', record.OSVersion[0]);
	EXPECT_NE('\0', record.HostName[0]);
	EXPECT_EQ(0, strncmp(record.SystemDriveInfo, "/,", 2));
#if defined(__x86_64__)
	EXPECT_EQ(16u, strlen(record.CpuID));
#endif
	EXPECT_TRUE(record.CollectStatus == '0' || record.CollectStatus == '3');
	if (record.MacAddress1[0] != '\0')
	{
		EXPECT_EQ(12u, strlen(record.MacAddress1));
		EXPECT_NE(std::string("000000000000"), record.MacAddress1);
	}
}
