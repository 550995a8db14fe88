#include "qorvuserapi/NsPackage.h"

#include <cstring>

namespace zelvo_zrk {

int CNsPackage::ValidPackage()
{
	SetHeaderLength(0);
	int length = Length();
	if (length > NS_MAX_PACKAGE_SIZE)
		return -2;
	if (length <= 0)
		return -1;
	const void *end = memchr(Address(), '\0', static_cast<size_t>(length));
	if (end == nullptr)
		return -1;
	int message = static_cast<int>(static_cast<const char *>(end) - Address()) + 1;
	// Bytes after the NUL are not part of the message: the reader sees up to it only.
	Truncate(message);
	return message;
}

CNsProtocol::CNsProtocol(CReactor *reactor) : CProtocol(reactor, 0, new CNsPackage, new CNsPackage)
{
}

} // namespace zelvo_zrk
