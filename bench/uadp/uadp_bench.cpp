// UADP benchmarks of the embedded PubSub stack, for a writer group of 10 writers x 10 Double fields
// (Variant encoding, one network message of 10 data set messages):
//  U1: network messages encoded per second (items_per_second).
//  U2: the same messages received and stored into 10 readers' field queues, per second; the
//      counter ns_per_field is the receive path's cost per field.
//  U3: U2 with the fields in RawData encoding.
#include "uadp_config.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace uadptest;

namespace {

constexpr int kWriters = 10, kFields = 10;

struct Stack {
    MemoryBackend backend;
    Queues queues;
    std::unique_ptr<ConfigBuilder> config;
    pubsub_handle group = PUBSUB_HANDLE_NONE;

    explicit Stack(uint32_t fieldMask)
    {
        backend.loopback = false;
        if (pubsub_init() != 0 || pubsub_register_backend(&backend.descriptor) != 0 ||
            pubsub_register_callback(Queues::resolver) != 0)
            std::abort();
        std::vector<FieldDef> fields;
        for (int f = 0; f < kFields; ++f) fields.push_back({"F" + std::to_string(f), UA_VT_DOUBLE});
        ConfigDef c;
        c.dataSets.push_back({"DS", fields});
        ConnectionDef conn;
        WriterGroupDef g;
        ReaderGroupDef rg;
        for (uint16_t w = 1; w <= kWriters; ++w) {
            g.writers.push_back({"W" + std::to_string(w), w, "DS", fieldMask});
            ReaderDef r;
            r.name = "R" + std::to_string(w);
            r.writerId = w;
            r.fields = fields;
            r.fieldMask = fieldMask;
            rg.readers.push_back(r);
        }
        conn.groups.push_back(g);
        conn.readerGroups.push_back(rg);
        c.connections.push_back(conn);
        config = std::make_unique<ConfigBuilder>(c);
        if (pubsub_set_configuration_struct(&config->variant()) < 0 || pubsub_apply_configuration(0) != 0 ||
            pubsub_startup(0) != 0)
            std::abort();
        pubsub_connection_start_receive(pubsub_connection_first(0));
        group = pubsub_writergroup_first(pubsub_connection_first(0));
        int n = 0;
        for (pubsub_handle w = pubsub_writer_first(group); w != PUBSUB_HANDLE_NONE; w = pubsub_writer_next(w), ++n) {
            pubsub_sampling_item* q = queues.of(w);
            for (int f = 0; f < kFields; ++f) {
                ua_variant v;
                ua_variant_init(&v);
                v.type = UA_VT_DOUBLE;
                v.value.d = n * 100 + f + 0.25;
                produce(&q[f], v, 0);
            }
        }
    }
    ~Stack()
    {
        pubsub_shutdown(0);
        pubsub_cleanup();
    }
    std::vector<uint8_t> message()
    {
        backend.sent.clear();
        if (pubsub_writergroup_message(group, nullptr, 0) != 0 || pubsub_writergroup_send(group) != 0) std::abort();
        return backend.sent.at(0);
    }
};

void U1_Encode(benchmark::State& state)
{
    Stack s(0);
    for (auto _ : state) {
        if (pubsub_writergroup_message(s.group, nullptr, 0) != 0) std::abort();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = (double)s.message().size();
}

void receive(benchmark::State& state, uint32_t fieldMask)
{
    Stack s(fieldMask);
    std::vector<uint8_t> msg = s.message();
    for (auto _ : state) s.backend.deliver(msg);
    // Every reader got its fields.
    pubsub_handle r = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
    if (pubsub_samplingitem_read(&s.queues.of(r)[kFields - 1], nullptr)->value.value.d != kFields - 1 + 0.25)
        std::abort();
    state.SetItemsProcessed(state.iterations());
    // Seconds per field (printed with an SI prefix, "n" for nanoseconds).
    state.counters["per_field"] = benchmark::Counter((double)state.iterations() * kWriters * kFields,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void U2_Receive(benchmark::State& state) { receive(state, 0); }
void U3_ReceiveRaw(benchmark::State& state) { receive(state, 0x20); }

BENCHMARK(U1_Encode);
BENCHMARK(U2_Receive);
BENCHMARK(U3_ReceiveRaw);

} // namespace

BENCHMARK_MAIN();
