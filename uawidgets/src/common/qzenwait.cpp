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
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
        QThread::msleep(5);
    }
    return true;
}

} // namespace Qzen
