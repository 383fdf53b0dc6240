// Tells a test that a thread of its own has begun a synchronous service call (through the stack's
// service call check), so that it goes on once the call is on its way, e.g. held by a paused
// server, instead of sleeping and hoping. Install it before the channels and sessions it watches
// exist and remove it after they went (the check is one process-wide pointer). Not for GUI tests:
// their harness has its check installed (serviceCallsOffGuiThread() in guitest.h).
#pragma once

#include <opcua_channel.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::test {

class ServiceCallWatch
{
public:
    ServiceCallWatch()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_calls = 0;
        OpcUa_Channel_SetServiceCallCheck(&ServiceCallWatch::check);
    }
    ~ServiceCallWatch() { OpcUa_Channel_SetServiceCallCheck(nullptr); }
    ServiceCallWatch(const ServiceCallWatch&) = delete;
    ServiceCallWatch& operator=(const ServiceCallWatch&) = delete;

    // Called on a thread whose calls are to count (the calls of every other thread don't).
    static void countThisThread() { s_counted = true; }

    // Calls the counted threads began so far.
    int calls() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_calls;
    }

    // Waits until the counted threads began at least `n` calls.
    bool waitForCalls(int n, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        return s_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [n] { return s_calls >= n; });
    }

private:
    static void check(const OpcUa_CharA*)
    {
        if (!s_counted)
            return;
        std::lock_guard<std::mutex> lock(s_mutex);
        ++s_calls;
        s_changed.notify_all();
    }

    static inline thread_local bool s_counted = false;
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline int s_calls = 0;
};

}  // namespace kestrova::test
