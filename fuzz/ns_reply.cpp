// A name server's message comes from the network: the message rule must never read past
// the bytes received, and the addresses split from it must lie within the message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "network/ServiceName.h"
#include "qorvuserapi/NsPackage.h"
#include "qorvuserapi/NsSessionFactory.h"

using namespace zelvo_zrk;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// The refusal lines of bad addresses would flood the run's output.
	if (freopen("/dev/null", "w", stdout) == nullptr)
		return 0;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The read buffer of a name-server session holds at most 1024 bytes; a little more
	// shows the over-long rule.
	if (size > 2048)
		return 0;
	std::vector<char> bytes(data, data + size);
	CNsPackage package;
	package.AttachBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
	int length = package.ValidPackage();
	if (length == -1 || length == -2) {
		if (length == -2 && size <= static_cast<size_t>(NS_MAX_PACKAGE_SIZE))
			__builtin_trap();
		return 0;
	}
	if (length < 1 || length > NS_MAX_PACKAGE_SIZE || static_cast<size_t>(length) > size || bytes[length - 1] != '\0')
		__builtin_trap();

	size_t total = 0;
	for (const std::string &address : SplitNameServerReply(bytes.data(), length)) {
		if (address.empty() || address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
			__builtin_trap();
		total += address.size();
		// Each address is parsed quietly, as a reply's addresses are.
		CServiceName name(address.c_str(), true);
		if (strlen(name.GetLocation()) != address.size())
			__builtin_trap();
	}
	if (total >= static_cast<size_t>(length))
		__builtin_trap();
	return 0;
}
