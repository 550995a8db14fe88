// The four fatal stops: a fixed report, then the process ends at once with a non-zero
// status. Reserved for the library's own design errors; input from the network or the
// application is refused instead.
#ifndef ZRK_FATAL_STOP_H
#define ZRK_FATAL_STOP_H

namespace zelvo_zrk {

enum EFatalForm
{
	FATAL_DESIGN_ERROR,
	FATAL_RUNTIME_ERROR,
	FATAL_EMERGENCY_EXIT,
	FATAL_CHANNEL_ERROR
};

// Exit status of a fatal stop and of a thread body that raised an error object.
const int FATAL_EXIT_STATUS = 70;

// Writes the form's lines and ends the process with _exit after flushing, so no static
// destructor runs while other threads still use the statics.
[[noreturn]] void FatalStop(EFatalForm form, const char *message, const char *file, int line);

} // namespace zelvo_zrk

#define ZRK_DESIGN_ERROR(message) \
	::zelvo_zrk::FatalStop(::zelvo_zrk::FATAL_DESIGN_ERROR, (message), __FILE__, __LINE__)
#define ZRK_RUNTIME_ERROR(message) \
	::zelvo_zrk::FatalStop(::zelvo_zrk::FATAL_RUNTIME_ERROR, (message), __FILE__, __LINE__)
#define ZRK_EMERGENCY_EXIT(message) \
	::zelvo_zrk::FatalStop(::zelvo_zrk::FATAL_EMERGENCY_EXIT, (message), __FILE__, __LINE__)
#define ZRK_CHANNEL_ERROR(message) \
	::zelvo_zrk::FatalStop(::zelvo_zrk::FATAL_CHANNEL_ERROR, (message), __FILE__, __LINE__)

#endif
