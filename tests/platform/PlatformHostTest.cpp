// The platform layer's view of the host: the adapter listing, the hardware address of
// the adapter a local address belongs to, and the running program's file.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformHost.h"

using namespace zelvo_zrk;

namespace {

TPlatformAdapter Adapter(const char *name, std::vector<std::string> addresses, std::vector<int> hardware,
	bool loopback = false)
{
	TPlatformAdapter adapter;
	adapter.Name = name;
	adapter.bUp = true;
	adapter.bLoopback = loopback;
	adapter.Addresses = addresses;
	memset(adapter.HardwareAddress, 0, sizeof(adapter.HardwareAddress));
	adapter.HardwareAddressLength = static_cast<int>(hardware.size());
	for (size_t i = 0; i < hardware.size(); i++)
		adapter.HardwareAddress[i] = static_cast<unsigned char>(hardware[i]);
	return adapter;
}

} // namespace

TEST(PlatformHostTest, TheHardwareAddressOfTheAdapterWhoseFirstAddressIsTheLocalOne)
{
	const std::vector<TPlatformAdapter> adapters = {
		Adapter("lo", {"127.0.0.1"}, {0, 0, 0, 0, 0, 0}, true),
		Adapter("eth0", {"192.168.1.7", "10.0.0.5"}, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xef}),
		Adapter("eth1", {"10.0.0.5"}, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}),
		Adapter("tun0", {"172.16.0.2"}, {}),
		Adapter("eth2", {"192.168.1.7"}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
	};
	struct TCase
	{
		const char *local;
		const char *mac;
	};
	const TCase cases[] = {
		// The first adapter in list order whose first address matches, uppercase.
		{"192.168.1.7", "00:1A:2B:3C:4D:EF"},
		// An adapter's second address is not compared: eth1 has it first.
		{"10.0.0.5", "DE:AD:BE:EF:00:01"},
		// Loopback has no hardware address: nothing matches a loopback connection.
		{"127.0.0.1", ""},
		// An adapter without a hardware address gives an empty text.
		{"172.16.0.2", ""},
		{"8.8.8.8", ""},
		{"", ""},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.local);
		char out[50];
		memset(out, 'x', sizeof(out));
		EXPECT_EQ(FormatAdapterHardwareAddress(adapters, c.local, out, sizeof(out)), static_cast<int>(strlen(c.mac)));
		EXPECT_STREQ(out, c.mac);
	}
	// Only the second address of eth0 matches: no adapter.
	char out[50];
	EXPECT_EQ(FormatAdapterHardwareAddress({adapters[1]}, "10.0.0.5", out, sizeof(out)), 0);
	// Cut to the buffer.
	char small[6];
	EXPECT_EQ(FormatAdapterHardwareAddress(adapters, "192.168.1.7", small, sizeof(small)), 5);
	EXPECT_STREQ(small, "00:1A");
	EXPECT_EQ(FormatAdapterHardwareAddress(adapters, nullptr, out, sizeof(out)), 0);
}

TEST(PlatformHostTest, TheSystemsListingHoldsTheLoopbackAdapter)
{
	std::vector<TPlatformAdapter> adapters;
	ASSERT_TRUE(PlatformListAdapters(&adapters));
	bool loopback = false;
	for (const TPlatformAdapter &adapter : adapters) {
		EXPECT_LE(adapter.HardwareAddressLength, PLATFORM_HARDWARE_ADDRESS_MAX);
		EXPECT_EQ(adapter.Name.find(':'), std::string::npos) << adapter.Name;
		if (adapter.bLoopback && !adapter.Addresses.empty() && adapter.Addresses.front() == "127.0.0.1")
			loopback = true;
	}
	EXPECT_TRUE(loopback);
	char out[50];
	EXPECT_EQ(FormatAdapterHardwareAddress(adapters, "127.0.0.1", out, sizeof(out)), 0);
}

TEST(PlatformHostTest, TheRunningProgramsFile)
{
	std::string path;
	int error = -1;
	ASSERT_TRUE(PlatformReadLink(PLATFORM_SELF_EXECUTABLE_LINK, &path, &error));
	EXPECT_EQ(error, 0);
	long long size = 0;
	ASSERT_TRUE(PlatformFileSize(path.c_str(), &size, &error));
	struct stat info;
	ASSERT_EQ(stat(PLATFORM_SELF_EXECUTABLE_LINK, &info), 0);
	EXPECT_EQ(size, static_cast<long long>(info.st_size));

	EXPECT_FALSE(PlatformReadLink("/nonexistent/qorv/link", &path, &error));
	EXPECT_EQ(error, ENOENT);
	EXPECT_FALSE(PlatformReadLink("/", &path, &error));
	EXPECT_EQ(error, EINVAL);
	EXPECT_FALSE(PlatformFileSize("/nonexistent/qorv/file", &size, &error));
	EXPECT_EQ(error, ENOENT);
	EXPECT_EQ(size, 0);
}
