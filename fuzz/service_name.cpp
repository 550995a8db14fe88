// Service names come from applications and name-server replies: any text must parse
// without reading outside it, and the parts must lie inside the parsed copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"

using namespace zelvo_zrk;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// The refusal lines would flood the run's output.
	if (freopen("/dev/null", "w", stdout) == nullptr)
		return 0;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	bool quiet = size > 0 && (data[0] & 1) != 0;
	CServiceName name(text.c_str(), quiet);
	size_t length = strlen(name.GetLocation());
	if (length != strlen(text.c_str()))
		__builtin_trap();
	// Every part is a terminated text no longer than the location.
	if (strlen(name.GetChannel()) > length || strlen(name.GetHost()) > length || strlen(name.GetPath()) > length)
		__builtin_trap();
	// A valid name's port fits 16 bits; nothing wraps round.
	if (name.IsValid() && (name.GetPort() < 0 || name.GetPort() > 65535))
		__builtin_trap();
	if (name.IsValid()) {
		// The library's channels get a client; names of unknown channels are refused by
		// the chain, never fatal.
		bool known = false;
		for (const char *word : {"tcp", "udp", "multi", "ssl"})
			known = known || strcmp(name.GetChannel(), word) == 0;
		CClientBase *client = CNetworkFactory::GetInstance()->CreateClient(&name);
		if ((client != nullptr) != known)
			__builtin_trap();
		delete client;
	}
	return 0;
}
