/*
 * Starts the platform socket layer on construction and raises ZRK_RUNTIME_ERROR when it cannot.
 */
#include "network/SocketInit.h"

#include "event/FatalStop.h"
#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

CSocketInit::CSocketInit()
{
	if (!PlatformSocketStartup())
		ZRK_RUNTIME_ERROR("Can not init socket");
}

} // namespace zelvo_zrk
