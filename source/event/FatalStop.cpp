/*
 * Prints a fixed line for the chosen form: to standard output for design and runtime errors, to
 * standard error for emergency exits and channel errors. It reports the form at LOG_EMERGENCY
 * through the event monitor, then flushes and ends the process with status 70.
 */
#include "event/FatalStop.h"

#include <cstdio>
#include <unistd.h>

#include "event/EventMonitor.h"

namespace zelvo_zrk {

void FatalStop(EFatalForm form, const char *message, const char *file, int line)
{
	// A null message or file becomes an empty string, so the format calls never receive a null %s.
	if (message == nullptr)
		message = "";
	if (file == nullptr)
		file = "";
	switch (form) {
	case FATAL_DESIGN_ERROR:
		printf("DesignError:%s in line %d of file %s\n", message, line, file);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_EMERGENCY, "DesignError", "%s in line %d of file %s", message, line, file);
		break;
	case FATAL_RUNTIME_ERROR:
		printf("RuntimeError:%s in line %d of file %s\n", message, line, file);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_EMERGENCY, "RuntimeError", "%s in line %d of file %s", message, line, file);
		break;
	case FATAL_EMERGENCY_EXIT:
		g_EventMonitor.ReportEvent(LOG_EMERGENCY, "EmergencyExit", ":%s in line %d of file %s\n", message, line, file);
		// Nothing reaches standard output for this form; one line on standard error
		// tells the user why the process ended.
		fprintf(stderr, "EmergencyExit:%s in line %d of file %s\n", message, line, file);
		break;
	case FATAL_CHANNEL_ERROR:
		g_EventMonitor.ReportEvent(LOG_EMERGENCY, "ChannelError", "%s in line %d of file %s\n", message, line, file);
		fprintf(stderr, "ChannelError:%s in line %d of file %s\n", message, line, file);
		break;
	}
	// _exit skips the stdio flushing that exit would do, so every open output stream is flushed
	// here first.
	fflush(nullptr);
	_exit(FATAL_EXIT_STATUS);
}

} // namespace zelvo_zrk
