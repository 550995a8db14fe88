/*
 * Turns a prefix@group host text into the group text and a local IPv4 address. The address chosen
 * is the first local one whose dotted form starts with the prefix at a component boundary.
 * ResolveMulticastHost splits, lists and chooses in that order, and returns the static reason text
 * of the first step that fails, or null on success.
 */
#include "multinetwork/MulticastHost.h"

#include <cstring>

#include "platform/PlatformDatagram.h"

namespace zelvo_zrk {

const char *const MULTICAST_REASON_PARSE = "parse hostip failed";
const char *const MULTICAST_REASON_HOSTNAME = "gethostbyname error";
const char *const MULTICAST_REASON_NO_LOCAL = "get hostip failed";

bool SplitMulticastHost(const char *host, std::string *prefix, std::string *group)
{
	if (host == nullptr)
		return false;
	const char *at = strchr(host, '@');
	if (at == nullptr)
		return false;
	prefix->assign(host, static_cast<size_t>(at - host));
	group->assign(at + 1);
	return true;
}

bool MatchesAddressPrefix(const char *prefix, const char *addressText)
{
	size_t length = strlen(prefix);
	if (strncmp(addressText, prefix, length) != 0)
		return false;
	// An empty prefix, or one that ends in a dot, matches as it stands.
	if (length == 0 || prefix[length - 1] == '.')
		return true;
	char next = addressText[length];
	return next == '\0' || next == '.';
}

bool ChooseLocalAddress(const char *prefix, const std::vector<uint32_t> &addresses, uint32_t *chosen)
{
	// The first matching address, in listed order, wins.
	for (uint32_t address : addresses) {
		char text[PLATFORM_ADDRESS_TEXT_LENGTH];
		PlatformFormatAddress(address, text, sizeof(text));
		if (MatchesAddressPrefix(prefix, text)) {
			*chosen = address;
			return true;
		}
	}
	return false;
}

const char *ResolveMulticastHost(const char *host, TMulticastHost *result)
{
	// Cleared first, so a failure leaves address 0 and an empty text.
	result->nLocalAddress = 0;
	result->szLocalAddress[0] = '\0';
	if (!SplitMulticastHost(host, &result->prefix, &result->group))
		return MULTICAST_REASON_PARSE;
	std::vector<uint32_t> addresses;
	if (!PlatformListLocalAddresses(&addresses))
		return MULTICAST_REASON_HOSTNAME;
	if (!ChooseLocalAddress(result->prefix.c_str(), addresses, &result->nLocalAddress))
		return MULTICAST_REASON_NO_LOCAL;
	PlatformFormatAddress(result->nLocalAddress, result->szLocalAddress, sizeof(result->szLocalAddress));
	return nullptr;
}

} // namespace zelvo_zrk
