// The name server's one message: front addresses separated by CR or LF, ended by one
// NUL byte, at most 1024 bytes with the NUL. The client sends nothing.
#ifndef QORV_NS_PACKAGE_H
#define QORV_NS_PACKAGE_H

#include "channelprotocol/Package.h"
#include "channelprotocol/Protocol.h"

namespace zelvo_zrk {

// The longest message, its NUL included; also the name-server session's read buffer.
const int NS_MAX_PACKAGE_SIZE = 1024;

class CNsPackage : public CPackage
{
public:
	CNsPackage() {}
	~CNsPackage() override {}

	int GetActiveId() override { return 0; }
	// More than 1024 bytes waiting: invalid (-2). Else the bytes up to and including
	// the first NUL, to which the view is cut; without a NUL, -1 (more bytes needed).
	int ValidPackage() override;
	int MakePackage() override { return 0; }
};

// The name-server layer: no header, CNsPackage views; an invalid message gets the base's
// handling (nothing).
class CNsProtocol : public CProtocol
{
public:
	explicit CNsProtocol(CReactor *reactor);
	~CNsProtocol() override {}
};

} // namespace zelvo_zrk

#endif
