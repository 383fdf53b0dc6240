#include <uawidgets/qzenwait.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace Qzen {

namespace {

QDeadlineTimer deadlineOf(int timeoutMs)
{
    return timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

} // namespace

bool waitUntil(const std::function<bool()>& done, int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    const QDeadlineTimer deadline = deadlineOf(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // A round sleeps until an event comes or 10 ms passed: no spinning.
        QEventLoop round;
        QTimer::singleShot(10, &round, &QEventLoop::quit);
        round.exec(flags);
    }
    return true;
}

bool waitAnsweringCalls(const std::function<bool()>& done, QObject* receiver, int timeoutMs)
{
    const QDeadlineTimer deadline = deadlineOf(timeoutMs);
    // Most waits end within microseconds (a session that never connected): start short, back off to 5 ms.
    unsigned long pauseUs = 50;
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
        QThread::usleep(pauseUs);
        pauseUs = qMin(pauseUs * 2, 5000UL);
    }
    return true;
}

} // namespace Qzen
