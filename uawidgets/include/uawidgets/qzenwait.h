// The one way the GUI thread waits for work of other threads: it keeps answering events (rounds
// of at most 10 ms) so that a worker handing something to the GUI thread is answered meanwhile.
#pragma once

#include <QEventLoop>

#include <functional>

class QObject;

namespace Qzen {

// Until done() or timeoutMs ran out (a negative time-out: until done(), for work that is bounded
// by its own time-outs). False when the time ran out first.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = -1,
    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

// The same, delivering only the queued calls posted to the receiver (while it is being deleted).
bool waitAnsweringCalls(const std::function<bool()>& done, QObject* receiver, int timeoutMs = -1);

} // namespace Qzen
