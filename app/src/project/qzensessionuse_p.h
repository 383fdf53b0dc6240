// Who still works on a server's session. The document workers hold a use for each work item
// posted on it, from the post until the item ended or was dropped; the server node retires its
// session when it goes, and the session is deleted once the last use is gone. A call that drain()
// gave up on thus never runs on a deleted session.
#pragma once

#include <memory>

namespace UaClientSdk {
class UaSession;
}

namespace Qzen {

// A use of the session, released when the last copy goes (on any thread).
std::shared_ptr<void> useSession(UaClientSdk::UaSession* session);

// The owner gives the session up (it was disconnected): deleted now when nothing uses it, else by
// the thread that releases its last use. True when it was deleted now.
bool retireSession(UaClientSdk::UaSession* session);

} // namespace Qzen
