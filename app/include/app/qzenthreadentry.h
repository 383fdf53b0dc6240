// The entry of every worker thread of a plug-in: an exception that would leave the thread (and so
// end the whole process) is caught there and reported instead, to the log and, through `onFailure`,
// to whatever shows the work's status.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace Qzen {

// Logs "<source>: the work on a worker thread failed (<what>)." at error level and returns that
// text; `what` null for an exception that is no std::exception. Any thread.
QString reportThreadFailure(const QString& source, const char* what);

// Runs the work; false when it threw (reported, then `onFailure` is called with the text).
template <typename Work>
bool runGuarded(const QString& source, Work&& work, const std::function<void(const QString&)>& onFailure = {}) noexcept
{
    const char* what = nullptr;
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    try {
        const QString text = reportThreadFailure(source, what);
        if (onFailure)
            onFailure(text);
    } catch (...) {
        // Nothing more can be said without memory.
    }
    return false;
}

// The work wrapped for a thread entry (QThreadPool::start, QThread::create, std::thread,
// QtConcurrent::run).
template <typename Work>
auto guarded(const QString& source, Work work, std::function<void(const QString&)> onFailure = {})
{
    return [source, work = std::move(work), onFailure = std::move(onFailure)]() mutable {
        runGuarded(source, work, onFailure);
    };
}

// The same for work that returns a value (QtConcurrent::run): `onFailure` is returned when it threw.
template <typename Work, typename Result = decltype(std::declval<Work&>()())>
auto guardedValue(const QString& source, Work work, Result onFailure)
{
    return [source, work = std::move(work), onFailure = std::move(onFailure)]() mutable -> Result {
        Result result = onFailure;
        runGuarded(source, [&result, &work] { result = work(); });
        return result;
    };
}

} // namespace Qzen
