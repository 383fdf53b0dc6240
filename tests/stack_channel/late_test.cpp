// Late responses: a call armed with OpcUa_Channel_SetLateResponseCallback that times out hands the
// response the paused server sends after all to that callback, exactly once; without one it comes
// with a Bad status (the channel's end, or too many kept already).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "channel_fixture.h"

using namespace chantest;

namespace {

// Counts the callbacks of the calls armed with it.
struct LateLog
{
    std::mutex mutex;
    std::condition_variable cond;
    int withResponse = 0;
    int withoutResponse = 0;
    std::vector<OpcUa_StatusCode> statuses;
    std::vector<OpcUa_UInt32> types;

    static OpcUa_StatusCode callback(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                                     OpcUa_StatusCode status)
    {
        LateLog* log = static_cast<LateLog*>(data);
        std::lock_guard<std::mutex> lock(log->mutex);
        (response ? log->withResponse : log->withoutResponse)++;
        log->statuses.push_back(status);
        log->types.push_back(type ? type->TypeId : 0u);
        if (response)
            OpcUa_EncodeableObject_Delete(type, &response);
        log->cond.notify_all();
        return OpcUa_Good;
    }
    int total() { std::lock_guard<std::mutex> lock(mutex); return withResponse + withoutResponse; }
    bool waitForTotal(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(20), [&] { return withResponse + withoutResponse >= n; });
    }
};

OpcUa_StatusCode armedRead(Session& s, LateLog& log, OpcUa_UInt32 timeoutHint)
{
    OpcUa_Channel_SetLateResponseCallback(LateLog::callback, &log);
    OpcUa_DataValue v;
    OpcUa_StatusCode status = readValue(s, numericId(0, 2258), &v, timeoutHint);
    OpcUa_DataValue_Clear(&v);
    return status;
}

struct Fixture
{
    std::unique_ptr<kestrova::test::TestServer> server;
    Channel ch;
    Session s;
    bool open()
    {
        std::string error;
        server = kestrova::test::TestServer::start({}, &error);
        EXPECT_TRUE(server) << error;
        return server && ch.connect(server->endpointUrl()) == OpcUa_Good && s.open(ch, server->endpointUrl()) == OpcUa_Good;
    }
    ~Fixture()
    {
        if (server && server->paused())
            server->resume();
    }
};

} // namespace

TEST(LateResponse, ArrivesOnceAtTheCallbackAndTheChannelGoesOn)
{
    Fixture f;
    ASSERT_TRUE(f.open());
    LateLog log;
    // answered in time: the callback never fires
    EXPECT_EQ(OpcUa_Good, armedRead(f.s, log, 10000));
    f.server->pause();
    EXPECT_EQ(OpcUa_BadTimeout, armedRead(f.s, log, 300));
    f.server->resume();
    ASSERT_TRUE(log.waitForTotal(1));
    OpcUa_DataValue v;
    EXPECT_EQ(OpcUa_Good, readValue(f.s, numericId(0, 2258), &v, 10000));
    OpcUa_DataValue_Clear(&v);
    // a call after the armed one is not armed: its time-out tells nobody
    f.server->pause();
    EXPECT_EQ(OpcUa_BadTimeout, readValue(f.s, numericId(0, 2258), &v, 300));
    f.server->resume();
    EXPECT_EQ(OpcUa_Good, readValue(f.s, numericId(0, 2258), &v, 10000));
    OpcUa_DataValue_Clear(&v);
    f.s.close();
    OpcUa_Channel_Delete(&f.ch.handle); // no callback after this
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(1, log.withResponse);
    EXPECT_EQ(0, log.withoutResponse);
    EXPECT_EQ(std::vector<OpcUa_UInt32>{OpcUa_ReadResponse_EncodeableType.TypeId}, log.types);
}

// The channel is closed before the late response came: the callback hears of it, without one.
TEST(LateResponse, DisconnectEndsTheWaitWithABadStatus)
{
    Fixture f;
    ASSERT_TRUE(f.open());
    LateLog log;
    f.server->pause();
    EXPECT_EQ(OpcUa_BadTimeout, armedRead(f.s, log, 300));
    EXPECT_EQ(0, log.total());
    OpcUa_Channel_Disconnect(f.ch);
    ASSERT_TRUE(log.waitForTotal(1));
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(0, log.withResponse);
    EXPECT_EQ(std::vector<OpcUa_StatusCode>{OpcUa_BadSecureChannelClosed}, log.statuses);
}

// The channel keeps a bounded number of timed-out calls: one more is told at once, without response.
TEST(LateResponse, TheChannelKeepsABoundedNumber)
{
    Fixture f;
    ASSERT_TRUE(f.open());
    LateLog log;
    const int kept = 64; // the channel's bound
    f.server->pause();
    std::vector<std::thread> threads;
    std::vector<OpcUa_StatusCode> results(kept + 1, OpcUa_Good);
    for (int i = 0; i <= kept; i++)
        threads.emplace_back([&, i] { results[(size_t)i] = armedRead(f.s, log, 1000); });
    for (auto& t : threads)
        t.join();
    for (OpcUa_StatusCode r : results)
        EXPECT_EQ(OpcUa_BadTimeout, r);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(0, log.withResponse);
        EXPECT_EQ(1, log.withoutResponse);
    }
    f.server->resume();
    ASSERT_TRUE(log.waitForTotal(kept + 1));
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(kept, log.withResponse);
    EXPECT_EQ(1, log.withoutResponse);
}
