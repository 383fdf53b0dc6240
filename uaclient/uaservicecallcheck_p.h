// The SDK's own threads (a session's watchdog and reconnect) make service calls that are not the
// application's: the installed check does not hear them.
#pragma once

namespace UaClientSdk {

// Called at the start of such a thread: its calls pass the check by.
void markSdkThread();

} // namespace UaClientSdk
