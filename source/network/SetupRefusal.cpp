/*
 * Writes one refusal line to standard output, flushed, and reports the same refusal as a warning
 * to the event monitor.
 */
#include "network/SetupRefusal.h"

#include <cstdio>

#include "event/EventMonitor.h"

namespace zelvo_zrk {

void ReportSetupRefusal(const char *function, const char *reason, int error, const char *location)
{
	// A null location becomes empty, so neither format is given a null text.
	if (location == nullptr)
		location = "";
	printf("zrk_frame, %s, %s. errorno [%d], ServiceName string: %s\n", function, reason, error, location);
	fflush(stdout);
	g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "%s, %s, errno [%d], ServiceName string: %s", function, reason,
		error, location);
}

} // namespace zelvo_zrk
