// Runs of a configuration on the PubSub stack over loopback UDP, shared by the runtime tests: the
// held ports of the UDP tests, a reader hook that collects the rows received, and a writer fed until
// they came.
#pragma once

#include "../pubsub_udp/udp_ports.h"

#include <embeddedstack/pubsub.h>
#include <pubsub/pubsubgroups.h>

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestrova::test {

// The Int32 values of every DataSet message the reader receives, a row a message.
class RowCollector : public PubSubBase::DataSetReaderHook
{
public:
    void dataSetMessageReceived(PubSubBase::DataSetReader* reader, const pubsub_dsm_context&) override
    {
        std::vector<int> values;
        for (OpcUa_UInt32 i = 0; i < reader->fieldCount(); ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_read(reader->fieldItem(i), nullptr);
            values.push_back(value && value->value.type == UA_VT_INT32 ? value->value.value.i32 : 0);
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (values.empty() || values[0] == 0) return; // sent before the first values were written
        rows.push_back(values);
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<int>> rows;
};

// Writes step * (i + 1) into field i of the running writer, step after step, until `wanted` rows have
// arrived or 30 s have passed; `received` is the number of rows then. The caller checks
// QTest::currentTestFailed() afterwards.
inline void feedUntilReceived(PubSubBase::DataSetWriter* writer, OpcUa_UInt32 fields, RowCollector& collector,
                              size_t wanted, size_t* received)
{
    const pubsub_handle handle = static_cast<pubsub_handle>(writer->stackHandle());
    QElapsedTimer timer;
    timer.start();
    *received = 0;
    for (int step = 1; timer.elapsed() < 30000 && *received < wanted; ++step)
    {
        QCOMPARE(pubsub_fields_lock(handle), 0);
        for (OpcUa_UInt32 i = 0; i < fields; ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_begin_write(writer->fieldItem(i));
            ua_datavalue_clear(value);
            value->value.type = UA_VT_INT32;
            value->value.value.i32 = step * int32_t(i + 1);
            pubsub_samplingitem_commit(writer->fieldItem(i));
        }
        QCOMPARE(pubsub_fields_unlock(handle), 0);
        std::unique_lock<std::mutex> lock(collector.mutex);
        collector.arrived.wait_for(lock, std::chrono::milliseconds(5));
        *received = collector.rows.size();
    }
}

} // namespace kestrova::test
