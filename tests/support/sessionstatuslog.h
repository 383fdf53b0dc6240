// The connection statuses a session reported through its callback, in order. A test that kills,
// pauses or restarts a server waits here for the report it needs: right after the server went the
// session still says Connected until its watchdog notices (a read after WatchdogTime), so reading
// connectionStatus() then sees a stale state.
#pragma once

#include <uaclient/uasessioncallback.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

class SessionStatusLog : public UaClientSdk::UaSessionCallback
{
public:
    using Status = UaClientSdk::UaClient::ServerStatus;

    void connectionStatusChanged(OpcUa_UInt32, Status status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(status);
        m_changed.notify_all();
    }

    // The number of reports so far: the mark a later wait starts from.
    size_t mark() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }

    std::vector<Status> reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

    // "Connected, ConnectionErrorApiReconnect, ..." for failure messages.
    std::string text() const
    {
        std::string result;
        for (Status status : reports())
            result += (result.empty() ? "" : ", ") + std::string(UaClientSdk::UaClient::serverStatusText(status).utf8Text());
        return result.empty() ? "(none)" : result;
    }

    // Waits until a report at or after `from` matches. Returns the mark just after that report (for
    // a following wait), or 0 when none came within timeoutMs. `pump`, if given, runs between short
    // waits (a Qt test passes one that processes events).
    size_t waitUntil(size_t from, const std::function<bool(Status)>& match, int timeoutMs,
                     const std::function<void()>& pump = {}) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            for (size_t i = from; i < m_reports.size(); ++i)
                if (match(m_reports[i]))
                    return i + 1;
            from = std::max(from, m_reports.size());
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return 0;
            if (!pump) {
                m_changed.wait_until(lock, deadline);
                continue;
            }
            m_changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(10)));
            lock.unlock();
            pump();
            lock.lock();
        }
    }

    // The session reported `status` (at or after `from`).
    size_t waitFor(Status status, size_t from, int timeoutMs, const std::function<void()>& pump = {}) const
    {
        return waitUntil(from, [status](Status s) { return s == status; }, timeoutMs, pump);
    }

    // The session reported a status other than `status` (at or after `from`): e.g. the loss of a
    // killed server, as the session noticed it.
    size_t waitForOtherThan(Status status, size_t from, int timeoutMs, const std::function<void()>& pump = {}) const
    {
        return waitUntil(from, [status](Status s) { return s != status; }, timeoutMs, pump);
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Status> m_reports;
};

}  // namespace kestrova::test
