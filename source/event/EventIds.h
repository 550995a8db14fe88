// Every event id of the framework. The ids from 0x1001 to 0xA001 are also the reasons
// a session passes on when it ends.
#ifndef ZRK_EVENT_IDS_H
#define ZRK_EVENT_IDS_H

namespace zelvo_zrk {

// The dispatcher's own events (no handler).
const int EVENT_DISPATCHER_STOP = static_cast<int>(0xff000001u);
const int EVENT_DISPATCHER_SET_TIMER = static_cast<int>(0xff000002u);
const int EVENT_DISPATCHER_KILL_TIMER = static_cast<int>(0xff000003u);

// Channel protocol: reading or writing the channel failed.
const int EVENT_CHANNEL_READ_ERROR = 0x1001;
const int EVENT_CHANNEL_WRITE_ERROR = 0x1002;
// A session's disconnect, posted to itself; dwParam is the reason.
const int EVENT_SESSION_DISCONNECTED = 0x1003;
// A session made on another thread, sent to itself so that it registers with its
// reactor on the reactor's thread.
const int EVENT_SESSION_REGISTER_IO = 0x1004;

// XMP protocol.
const int EVENT_HEARTBEAT_TIMEOUT = 0x2001;
const int EVENT_HEARTBEAT_SEND_ERROR = 0x2002;
const int EVENT_XMP_PACKAGE_ERROR = 0x2003;
const int EVENT_HEARTBEAT_WARNING = 0x2101;

// FTDC protocol: an invalid package.
const int EVENT_FTDC_PACKAGE_ERROR = 0xA001;

// Session factory and connecter manager.
const int EVENT_CHANNEL_ACCEPTED = 0x41901;
const int EVENT_CONNECT_RESULT = 0x41902;
const int EVENT_TRY_CONNECT = 0x41903;
const int EVENT_CONNECT_ROUND_END = 0x41904;
// To a session factory on its own reactor: start a connect round now (Start,
// EnableConnect), or stop connecting for good (StopConnecting).
const int EVENT_CONNECT_START = 0x41905;
const int EVENT_CONNECT_STOP = 0x41906;
// To a connecter manager on the connect reactor: delete yourself. Posted once the
// manager is detached from its factory, so nobody waits for it behind other connects
// (with the reactor's queue full, the manager is parked for that thread instead).
const int EVENT_CONNECTER_RELEASE = 0x41907;

// Timer ids.
const int TIMER_ID_DEFAULT = 1;	// reconnect, flush, heartbeat, multicast server heartbeat
const int TIMER_ID_CHECK = 2;	// multicast client check

} // namespace zelvo_zrk

#endif
