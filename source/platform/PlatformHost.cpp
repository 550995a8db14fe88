/*
 * Reads what the system tells of the machine: getifaddrs entries folded into one record per
 * interface, an adapter's hardware address as text chosen by its first IPv4 address, a symbolic
 * link's target and a file's size. PlatformListAdapters builds the records that
 * FormatAdapterHardwareAddress searches; the link and size helpers report failures through an
 * error number argument instead of errno.
 */
#include "platform/PlatformHost.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelvo_zrk {

namespace {

// The interface an entry belongs to: an address label "eth0:1" is eth0's.
std::string InterfaceName(const char *name)
{
	// Only the first colon cuts: "eth0:1" gives "eth0", and a name without one is kept whole.
	std::string text(name);
	size_t colon = text.find(':');
	return colon == std::string::npos ? text : text.substr(0, colon);
}

} // namespace

bool PlatformListAdapters(std::vector<TPlatformAdapter> *adapters)
{
	adapters->clear();
	struct ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0)
		return false;
	for (struct ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
		if (entry->ifa_name == nullptr)
			continue;
		std::string name = InterfaceName(entry->ifa_name);
		TPlatformAdapter *adapter = nullptr;
		// A linear search by name keeps one record per interface, placed where its first entry
		// appears; later entries of it only add addresses.
		for (TPlatformAdapter &known : *adapters) {
			if (known.Name == name) {
				adapter = &known;
				break;
			}
		}
		if (adapter == nullptr) {
			TPlatformAdapter added;
			added.Name = name;
			// Flags come from the interface's first entry only; later entries of the same
			// interface do not change them.
			added.bUp = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
			added.bLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
			memset(added.HardwareAddress, 0, sizeof(added.HardwareAddress));
			added.HardwareAddressLength = 0;
			adapters->push_back(added);
			adapter = &adapters->back();
		}
		if (entry->ifa_addr == nullptr)
			continue;
		if (entry->ifa_addr->sa_family == AF_PACKET) {
			struct sockaddr_ll link;
			memcpy(&link, entry->ifa_addr, sizeof(link));
			size_t length = link.sll_halen;
			if (length > sizeof(adapter->HardwareAddress))
				length = sizeof(adapter->HardwareAddress);
			memset(adapter->HardwareAddress, 0, sizeof(adapter->HardwareAddress));
			memcpy(adapter->HardwareAddress, link.sll_addr, length);
			adapter->HardwareAddressLength = static_cast<int>(length);
		} else if (entry->ifa_addr->sa_family == AF_INET) {
			struct sockaddr_in inet;
			memcpy(&inet, entry->ifa_addr, sizeof(inet));
			char text[INET_ADDRSTRLEN];
			if (inet_ntop(AF_INET, &inet.sin_addr, text, sizeof(text)) != nullptr)
				adapter->Addresses.push_back(text);
		}
	}
	freeifaddrs(list);
	return true;
}

int FormatAdapterHardwareAddress(const std::vector<TPlatformAdapter> &adapters, const char *localAddress, char *out,
	size_t size)
{
	if (out == nullptr || size == 0)
		return 0;
	out[0] = '\0';
	if (localAddress == nullptr)
		return 0;
	for (const TPlatformAdapter &adapter : adapters) {
		if (adapter.bLoopback || adapter.Addresses.empty() || adapter.Addresses.front() != localAddress)
			continue;
		char text[PLATFORM_HARDWARE_ADDRESS_MAX * 3 + 1];
		size_t length = 0;
		// Each byte after the first takes three characters: six bytes give 2 + 5 × 3 = 17, within
		// the 25-byte buffer.
		for (int i = 0; i < adapter.HardwareAddressLength && i < PLATFORM_HARDWARE_ADDRESS_MAX; i++)
			length += static_cast<size_t>(snprintf(text + length, sizeof(text) - length, i == 0 ? "%02X" : ":%02X",
				adapter.HardwareAddress[i]));
		text[length] = '\0';
		snprintf(out, size, "%s", text);
		// The length of what out holds after snprintf cut it to size - 1, not of the full text.
		return static_cast<int>(strlen(out));
	}
	return 0;
}

bool PlatformReadLink(const char *link, std::string *target, int *error)
{
	*error = 0;
	target->clear();
	if (link == nullptr) {
		*error = EINVAL;
		return false;
	}
	// A path that fills the buffer may have been cut: a larger buffer is tried.
	std::vector<char> buffer(256);
	// Sizes double from 256 bytes up to 1 MiB (1 << 20); a target that still fills 1 MiB fails
	// with ENAMETOOLONG. The target is taken by length because readlink writes no terminating
	// zero.
	for (;;) {
		ssize_t length = readlink(link, buffer.data(), buffer.size());
		if (length < 0) {
			*error = errno;
			return false;
		}
		if (static_cast<size_t>(length) < buffer.size()) {
			target->assign(buffer.data(), static_cast<size_t>(length));
			return true;
		}
		if (buffer.size() >= (1u << 20)) {
			*error = ENAMETOOLONG;
			return false;
		}
		buffer.resize(buffer.size() * 2);
	}
}

bool PlatformFileSize(const char *path, long long *size, int *error)
{
	*error = 0;
	*size = 0;
	struct stat info;
	// stat follows links, so a link gives its target's size; a null path fails with EINVAL.
	if (path == nullptr || stat(path, &info) != 0) {
		*error = path == nullptr ? EINVAL : errno;
		return false;
	}
	*size = static_cast<long long>(info.st_size);
	return true;
}

} // namespace zelvo_zrk
