// Test peer over UDP: loads a *.uabinary with the embedded stack and starts it.
//   pubsub_udp_run publish <file> <seconds>            writes (n, 2n, 3n) into the first writer's
//                                                  fields every 10 ms (as one update) until
//                                                  SIGTERM or the time
//   pubsub_udp_run subscribe <file> <count> <seconds>  prints one line per data set message of the
//                                                  first reader: "message seq=S values=A,B,C"
// Both print "ready" once the stack runs. Exit 0 when done, 2 on time-out, 1 on a failure.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <embeddedstack/pubsub.h>
#include <pubsub/pubsubgroups.h>
#include <pubsub/pubsubresources.h>
#include <uabase/uastacksetup.h>
#include <uabase/uathread.h>

using namespace PubSubBase;

namespace {

// The signal handler may write only this kind of object. The main loop tests it before each step,
// so a SIGTERM ends the run after the current step, and the stack is still stopped in order.
volatile std::sig_atomic_t s_stop = 0;

void onSignal(int)
{
    s_stop = 1;
}

// The hook and the main loop share `count`, both under `mutex`, because messages may arrive on a
// thread other than the one that polls.
class Printer : public DataSetReaderHook
{
public:
    void dataSetMessageReceived(DataSetReader* reader, const pubsub_dsm_context& header) override
    {
        std::string values;
        for (OpcUa_UInt32 i = 0; i < reader->fieldCount(); ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_read(reader->fieldItem(i), nullptr);
            values += i > 0 ? "," : "";
            // A field that has no value yet or is not Int32 prints as "?", so a message sent
            // before the first write reads "?,?,?" instead of being dropped.
            values += value != nullptr && value->value.type == UA_VT_INT32 ? std::to_string(value->value.value.i32) : "?";
        }
        std::lock_guard<std::mutex> lock(mutex);
        std::printf("message seq=%u values=%s\n", static_cast<unsigned>(header.sequence_number), values.c_str());
        // Stdout is fully buffered on a pipe; without the flush a parent reading line by line
        // would not see the message in time.
        std::fflush(stdout);
        ++count;
    }
    std::mutex mutex;
    int count = 0;
};

int fail(const char* what, const UaStatus& status)
{
    std::printf("failed %s 0x%08X\n", what, static_cast<unsigned>(status.statusCode()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: pubsub_udp_run publish <file> <seconds> | subscribe <file> <count> <seconds>\n");
        return 1;
    }
    const std::string mode = argv[1];
    const bool publish = mode == "publish";
    const int count = publish ? 0 : std::atoi(argv[3]);
    // The seconds follow the count in subscribe mode, hence the two positions. Text that is no
    // number gives 0, and the main loop then makes no pass.
    const int seconds = std::atoi(argv[publish ? 3 : 4]);
    std::signal(SIGTERM, onSignal);
    if (UaStackSetup::initialize() != 0)
    {
        return 1;
    }
    // The inner block destroys the configuration before the stack set-up is cleaned up below.
    int exitCode = 0;
    {
        PubSubConfiguration configuration;
        UaStatus status = configuration.loadConfiguration(UaString(argv[2]), true);
        if (status.isBad())
        {
            return fail("load", status);
        }
        PubSubConnection* connection = configuration.connectionAt(0);
        Printer printer;
        DataSetWriter* writer = nullptr;
        if (connection == nullptr)
        {
            return fail("no connection", OpcUa_BadNotFound);
        }
        if (publish)
        {
            writer = connection->writerGroupAt(0) != nullptr ? connection->writerGroupAt(0)->dataSetWriterAt(0) : nullptr;
        }
        else if (connection->readerGroupAt(0) != nullptr && connection->readerGroupAt(0)->dataSetReaderAt(0) != nullptr)
        {
            // The hook is set before the start so that the first message is counted too.
            connection->readerGroupAt(0)->dataSetReaderAt(0)->setDataHook(&printer);
        }
        status = configuration.resources()->startStack();
        if (status.isBad())
        {
            return fail("start", status);
        }
        // The loop below writes fields 0 to 2 without further checks, so it needs exactly three.
        if (publish && (writer == nullptr || writer->fieldCount() != 3))
        {
            return fail("writer fields", OpcUa_BadNotFound);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        // Time-out is the assumed result; a subscriber changes it only by reaching its count, so
        // SIGTERM before that also gives 2.
        exitCode = 2;
        for (int step = 0; step < seconds * 100 && s_stop == 0; ++step)
        {
            if (publish)
            {
                // The three fields change as one: no message may mix two steps.
                const pubsub_handle handle = static_cast<pubsub_handle>(writer->stackHandle());
                pubsub_fields_lock(handle);
                for (OpcUa_UInt32 i = 0; i < 3; ++i)
                {
                    ua_datavalue* value = pubsub_samplingitem_begin_write(writer->fieldItem(i));
                    ua_datavalue_clear(value);
                    value->value.type = UA_VT_INT32;
                    // Steps count from 0 but values from 1: step 0 writes 1,2,3 and step 4 writes
                    // 5,10,15.
                    value->value.value.i32 = (step + 1) * static_cast<int32_t>(i + 1);
                    pubsub_samplingitem_commit(writer->fieldItem(i));
                }
                pubsub_fields_unlock(handle);
            }
            else
            {
                std::lock_guard<std::mutex> lock(printer.mutex);
                // Several messages may arrive during one sleep, so the count can pass the target
                // between two checks.
                if (printer.count >= count)
                {
                    exitCode = 0;
                    break;
                }
            }
            UaThread::sleepMilliseconds(10);
        }
        if (publish)
        {
            exitCode = 0;
        }
        configuration.resources()->stopStack();
        if (!publish)
        {
            // The printer is a local of this block, so the reader must let go of it before it is
            // destroyed, and only once the stack has stopped.
            connection->readerGroupAt(0)->dataSetReaderAt(0)->setDataHook(nullptr);
        }
    }
    UaStackSetup::cleanup();
    return exitCode;
}
