// The diagnostic of a client or server whose set-up was refused. Service names come
// from outside (an application's address, a name server's reply), so a name that
// cannot be bound, joined or parsed fails that one set-up and the process goes on.
#ifndef ZRK_SETUP_REFUSAL_H
#define ZRK_SETUP_REFUSAL_H

namespace zelvo_zrk {

// Prints "zrk_frame, <function>, <reason>. errorno [<error>], ServiceName string:
// <location>" on standard output (flushed) and reports the same at level 4 (LOG_WARNING)
// under "zrk_frame". A null location is written as an empty text.
void ReportSetupRefusal(const char *function, const char *reason, int error, const char *location);

} // namespace zelvo_zrk

#endif
