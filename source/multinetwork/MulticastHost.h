// The host of a "multi" service name: a local-address prefix, an at sign and a group
// address (192.168.1@239.1.1.1). The prefix chooses the local interface: the first of
// this computer's IPv4 addresses whose dotted text begins with it in whole octets.
#ifndef ZRK_MULTICAST_HOST_H
#define ZRK_MULTICAST_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

// Texts of the steps that can refuse a multicast host.
extern const char *const MULTICAST_REASON_PARSE;	 // "parse hostip failed"
extern const char *const MULTICAST_REASON_HOSTNAME; // "gethostbyname error"
extern const char *const MULTICAST_REASON_NO_LOCAL; // "get hostip failed"

struct TMulticastHost
{
	std::string prefix;
	std::string group;
	// The chosen local address (network order) and its dotted text.
	uint32_t nLocalAddress;
	char szLocalAddress[PLATFORM_ADDRESS_TEXT_LENGTH];
};

// Splits at the first at sign: false (nothing set) when there is none.
bool SplitMulticastHost(const char *host, std::string *prefix, std::string *group);

// Whether the dotted text begins with the prefix and the prefix ends on an octet
// boundary: "192.168.1" and "192.168.1." take 192.168.1.7, not 192.168.10.5; the empty
// prefix takes every address.
bool MatchesAddressPrefix(const char *prefix, const char *addressText);

// The first of the addresses (network order) that matches the prefix; false when none.
bool ChooseLocalAddress(const char *prefix, const std::vector<uint32_t> &addresses, uint32_t *chosen);

// Splits the host and chooses the local address among this computer's addresses. Null
// on success, else the reason: MULTICAST_REASON_PARSE (no at sign),
// MULTICAST_REASON_HOSTNAME (the addresses cannot be listed), MULTICAST_REASON_NO_LOCAL
// (no address matches). Nothing ends the process.
const char *ResolveMulticastHost(const char *host, TMulticastHost *result);

} // namespace zelvo_zrk

#endif
