// Test helpers: a count-down latch and a hook that records trace lines.
#ifndef UABASE_RUNTIME_LATCH_H
#define UABASE_RUNTIME_LATCH_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <uabase/uatracehook.h>

// Opens when the count reaches 0 and stays open, as nothing raises the count again. A latch
// created with 0 is open from the start.
class Latch
{
public:
    explicit Latch(int count = 1) : m_count(count) {}
    void countDown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Calls after the count has reached 0 have no effect. With a count of 2, only the second
        // call wakes the waiting threads.
        if (m_count > 0 && --m_count == 0)
            m_cv.notify_all();
    }
    // False when the count did not reach 0 in time.
    bool wait(int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked before sleeping and after each wake-up, so a count that reached
        // 0 earlier returns true at once and a spurious wake-up doesn't end the wait.
        return m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_count == 0; });
    }
    bool waitMs(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_count == 0; });
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count == 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
};

class RecordingHook : public UaTraceHook
{
public:
    void traceOutput(int level, const char* text, unsigned int module) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The text is copied, so the caller's buffer may be reused afterwards. Line and module are
        // added under one lock, which keeps equal indexes in both lists together.
        m_lines.emplace_back(level, text);
        m_modules.push_back(module);
        m_cv.notify_all();
    }
    std::vector<std::pair<int, std::string>> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so a test can go through it while other threads keep tracing.
        return m_lines;
    }
    std::vector<unsigned int> modules()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_modules;
    }
    int count(int level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            n += (line.first == level && line.second == text) ? 1 : 0;
        return n;
    }
    bool waitFor(int level, const std::string& text, int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Lines recorded before the call count too, and the text must match in full.
        return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (const auto& line : m_lines)
                if (line.first == level && line.second == text)
                    return true;
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_modules.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<int, std::string>> m_lines;
    std::vector<unsigned int> m_modules;
};

#endif
