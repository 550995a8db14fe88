// The framework's statics of one library, in their load order. They all live in this
// one file so the order is fixed (C++ orders statics only within a translation unit);
// static destructors run in the reverse order at unload. Registries that other statics
// need earlier are function-local statics of their own.
#include "event/EventMonitor.h"
#include "event/Logger.h"
#include "event/Thread.h"

// 0. The field dictionary: the 89 field descriptions, each filled and registered in the
//    FieldID registry by its constructor, then the package catalogue map. The registry
//    itself is a function-local static, created by the first registration.
#include "ftdfield/FtdDataStatics.inc"

namespace zelvo_zrk {

// 1. The thread table's mutex.
CMutex g_ThreadTableMutex;

// 2. The event monitor, then the standard-output logger.
CEventMonitor g_EventMonitor;
CStdLogger g_StdLogger;

} // namespace zelvo_zrk
