// Linux layer for what a login reports of the machine it runs on: the network adapters
// with their IPv4 and hardware addresses (getifaddrs), and the running program's file
// (/proc/self/exe and stat).
#ifndef ZRK_PLATFORM_HOST_H
#define ZRK_PLATFORM_HOST_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelvo_zrk {

// Bytes of a hardware address an adapter record keeps (a link-layer address has at most 8).
const int PLATFORM_HARDWARE_ADDRESS_MAX = 8;

// The link that names the running program's file.
const char *const PLATFORM_SELF_EXECUTABLE_LINK = "/proc/self/exe";

// One network adapter as the system lists it. Entries of an address label ("eth0:1")
// belong to their interface ("eth0").
struct TPlatformAdapter
{
	std::string Name;
	// Up and running.
	bool bUp;
	bool bLoopback;
	// Its IPv4 addresses as dotted text, in the order the system lists them.
	std::vector<std::string> Addresses;
	// Its hardware address (the packet entry's link-layer address), and how many bytes
	// of it there are: 0 when the adapter has none.
	unsigned char HardwareAddress[PLATFORM_HARDWARE_ADDRESS_MAX];
	int HardwareAddressLength;
};

// The adapters in the order the system lists them (an adapter stands where its first
// entry does). False when the system cannot list them.
bool PlatformListAdapters(std::vector<TPlatformAdapter> *adapters);

// The hardware address of the first adapter, in list order, whose first IPv4 address is
// the local address text: two uppercase hexadecimal digits per byte, bytes joined by ':'
// (six bytes give 17 characters), written into out (terminated; cut to its size). The
// result is the text's length: 0 when no adapter matched or the one that matched has no
// hardware address. Addresses after an adapter's first one are not compared, and
// loopback adapters are passed over: the loopback interface has no hardware address of
// its own, so a connection over 127.0.0.1 gives 0.
int FormatAdapterHardwareAddress(const std::vector<TPlatformAdapter> &adapters, const char *localAddress, char *out,
	size_t size);

// The target of a symbolic link (the running program's path for
// PLATFORM_SELF_EXECUTABLE_LINK). False with the system's error number.
bool PlatformReadLink(const char *link, std::string *target, int *error);

// The size of a file in bytes. False with the system's error number.
bool PlatformFileSize(const char *path, long long *size, int *error);

} // namespace zelvo_zrk

#endif
