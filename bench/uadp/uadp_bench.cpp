// UADP benchmarks of the embedded PubSub stack. Three message shapes, each one network message:
//   7xVariant    one writer of 7 fields of mixed types, Variant field encoding
//   7xDataValue  the same fields as DataValues (StatusCode and SourceTimestamp)
//   10x10Double  10 writers x 10 Double fields, Variant field encoding
// Encode/<shape>: ns per network message encoded (pubsub_writergroup_message).
// Decode/<shape>: ns per network message received and stored into the readers' field queues.
// Publish/<shape>: network messages per second of a publisher that encodes and sends each one
//   over a UDP socket to 127.0.0.1 (items_per_second).
// ReceiveRaw: 10x10Double in RawData encoding, ns per field (per_field).
#include "uadp_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace uadptest;

namespace {

// Runs the publisher and the subscriber side of the PubSub stack in one process, with a Shape
// describing the traffic. Each benchmark builds a Stack, which configures matching writers and
// readers, starts them and fills the writers' queues with samples. Encoding then works from these
// queues, decoding feeds one captured message in again and again, and publishing adds a real UDP
// send. The stack's state is global, so only one Stack may exist at a time.
struct Shape {
    int writers;
    std::vector<FieldDef> fields;
    // 0 selects Variant fields, 0x03 DataValues with status and source timestamp, 0x20 RawData.
    // Writers and readers get the same mask, so both sides agree on the layout.
    uint32_t fieldMask;
};

const Shape kMixed7{1, {{"B", UA_VT_BOOLEAN}, {"I16", UA_VT_INT16}, {"I32", UA_VT_INT32}, {"U32", UA_VT_UINT32},
                        {"I64", UA_VT_INT64}, {"D", UA_VT_DOUBLE}, {"S", UA_VT_STRING}},
                    0x00};
// Takes the shape by value, so the shared kMixed7 stays as it is.
Shape withMask(Shape s, uint32_t mask)
{
    s.fieldMask = mask;
    return s;
}
// Ten writers with the fields F0 to F9 each, which makes 100 fields per network message.
Shape doubles(uint32_t mask)
{
    Shape s{10, {}, mask};
    for (int f = 0; f < 10; ++f) s.fields.push_back({"F" + std::to_string(f), UA_VT_DOUBLE});
    return s;
}

// Derives a value from n for the types used in the shapes; another type keeps its initial content.
// n = 3 gives true, 3000 for Int32, 21 for UInt32 and 3.25 for Double. The Int64 is shifted by 33
// bits, so from n = 1 on it does not fit into 32 bits.
ua_variant sampleValue(uint8_t type, int n)
{
    ua_variant v;
    ua_variant_init(&v);
    v.type = type;
    switch (type) {
    case UA_VT_BOOLEAN: v.value.boolean = (uint8_t)(n & 1); break;
    case UA_VT_INT16: v.value.i16 = (int16_t)n; break;
    case UA_VT_INT32: v.value.i32 = n * 1000; break;
    case UA_VT_UINT32: v.value.ui32 = (uint32_t)n * 7u; break;
    case UA_VT_INT64: v.value.i64 = (int64_t)n << 33; break;
    case UA_VT_DOUBLE: v.value.d = n + 0.25; break;
    case UA_VT_STRING: ua_string_attach_const(&v.value.string, "temperature in hall 3"); break;
    }
    return v;
}

// Kept outside Stack because udpSend is a plain function whose arguments do not lead to the Stack.
int s_udp = -1;
sockaddr_in s_target{};

// Succeeds only if the whole datagram was accepted; a failed or short send returns -1.
int32_t udpSend(pubsub_backend_context* ctx, uint32_t length)
{
    return sendto(s_udp, ctx->data, length, 0, reinterpret_cast<sockaddr*>(&s_target), sizeof(s_target)) ==
                   (ssize_t)length
               ? 0
               : -1;
}

struct Stack {
    MemoryBackend backend;
    Queues queues;
    // Held as a member so that the configuration outlives the calls in the destructor: members are
    // destroyed after its body has run.
    std::unique_ptr<ConfigBuilder> config;
    pubsub_handle group = PUBSUB_HANDLE_NONE;
    int sink = -1;

    explicit Stack(const Shape& shape, bool udp = false)
    {
        backend.loopback = false;
        if (udp) {
            // A socket that takes the datagrams and is never read: the kernel drops what overflows.
            sink = socket(AF_INET, SOCK_DGRAM, 0);
            s_udp = socket(AF_INET, SOCK_DGRAM, 0);
            s_target.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.1", &s_target.sin_addr);
            socklen_t n = sizeof(s_target);
            // With port 0 the kernel picks a free port, and getsockname writes it into s_target,
            // where udpSend takes its destination from. s_target keeps that port, so a later Stack
            // binds to it again after the earlier one closed its socket.
            if (bind(sink, reinterpret_cast<sockaddr*>(&s_target), sizeof(s_target)) != 0 ||
                getsockname(sink, reinterpret_cast<sockaddr*>(&s_target), &n) != 0)
                std::abort();
            backend.descriptor.send = udpSend;
        }
        // The order matters: the send function is replaced before the backend is registered, and
        // both registrations come before the configuration that uses them.
        if (pubsub_init() != 0 || pubsub_register_backend(&backend.descriptor) != 0 ||
            pubsub_register_callback(Queues::resolver) != 0)
            std::abort();
        ConfigDef c;
        c.dataSets.push_back({"DS", shape.fields});
        ConnectionDef conn;
        WriterGroupDef g;
        // Room for the largest shape in a single message: 100 Doubles as Variants take 9 bytes
        // each, 900 bytes plus headers.
        g.maxSize = 4000;
        ReaderGroupDef rg;
        rg.maxSize = 4000;
        // Writer w and reader w share the id, the fields and the mask, so each data set in a
        // message has one reader. All writers publish the same data set "DS" but have their own
        // queues.
        for (uint16_t w = 1; w <= shape.writers; ++w) {
            g.writers.push_back({"W" + std::to_string(w), w, "DS", shape.fieldMask});
            ReaderDef r;
            r.name = "R" + std::to_string(w);
            r.writerId = w;
            r.fields = shape.fields;
            r.fieldMask = shape.fieldMask;
            rg.readers.push_back(r);
        }
        conn.groups.push_back(g);
        conn.readerGroups.push_back(rg);
        c.connections.push_back(conn);
        config = std::make_unique<ConfigBuilder>(c);
        if (pubsub_set_configuration_struct(&config->variant()) < 0 || pubsub_apply_configuration(0) != 0 ||
            pubsub_startup(0) != 0)
            std::abort();
        // Started for each Stack, since decode and ReceiveRaw feed messages in after the same
        // constructor.
        pubsub_connection_start_receive(pubsub_connection_first(0));
        group = pubsub_writergroup_first(pubsub_connection_first(0));
        int n = 0;
        for (pubsub_handle w = pubsub_writer_first(group); w != PUBSUB_HANDLE_NONE; w = pubsub_writer_next(w), ++n) {
            pubsub_sampling_item* q = queues.of(w);
            for (size_t f = 0; f < shape.fields.size(); ++f) {
                ua_datavalue* dv = pubsub_samplingitem_begin_write(&q[f]);
                // Empties the slot before the copy, so content left there by an earlier write is
                // released and not overwritten.
                ua_datavalue_clear(dv);
                // n counts the writers from 0, so each field of the message has its own number:
                // field 3 of the second writer gets 103, as a Double 103.25.
                ua_variant v = sampleValue(shape.fields[f].type, n * 100 + (int)f);
                ua_variant_copy(&dv->value, &v);
                dv->source_timestamp = 133000000000000000 + n;
                pubsub_samplingitem_commit(&q[f]);
            }
        }
    }
    // Shuts the stack down before the sockets close, so nothing is sent on a closed descriptor.
    // Without UDP sink is still -1 and no socket is touched.
    ~Stack()
    {
        pubsub_shutdown(0);
        pubsub_cleanup();
        if (sink >= 0) close(sink), close(s_udp);
    }
    // Encodes and sends one message and returns the bytes that the memory backend recorded. The
    // list is cleared first, so entry 0 is the new message. Not for a Stack with UDP: udpSend
    // records nothing, and at(0) would throw.
    std::vector<uint8_t> message()
    {
        backend.sent.clear();
        if (pubsub_writergroup_message(group, nullptr, 0) != 0 || pubsub_writergroup_send(group) != 0) std::abort();
        return backend.sent.at(0);
    }
};

void encode(benchmark::State& state, const Shape& shape)
{
    Stack s(shape);
    for (auto _ : state) {
        if (pubsub_writergroup_message(s.group, nullptr, 0) != 0) std::abort();
        // Makes the compiler treat the encoded bytes as read, so the writes to the buffer stay in
        // the loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // Encodes once more after the timed loop, only to report the message size.
    state.counters["bytes"] = (double)s.message().size();
}

void decode(benchmark::State& state, const Shape& shape)
{
    Stack s(shape);
    std::vector<uint8_t> msg = s.message();
    for (auto _ : state) s.backend.deliver(msg);
    // The last reader got its last field.
    pubsub_handle r = pubsub_reader_first(pubsub_readergroup_first(pubsub_connection_first(0)));
    for (int w = 1; w < shape.writers; ++w) r = pubsub_reader_next(r);
    // Guards against timing messages that were dropped on the way: for 10x10Double it looks at
    // field 9 of the tenth reader and aborts if its status is not 0.
    if (pubsub_samplingitem_read(&s.queues.of(r)[shape.fields.size() - 1], nullptr)->status != 0) std::abort();
    state.SetItemsProcessed(state.iterations());
}

void publish(benchmark::State& state, const Shape& shape)
{
    Stack s(shape, true);
    for (auto _ : state) {
        // The send transmits what the call before it encoded, so the two must stay in this order.
        if (pubsub_writergroup_message(s.group, nullptr, 0) != 0 || pubsub_writergroup_send(s.group) != 0)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations());
}

void ReceiveRaw(benchmark::State& state)
{
    const Shape shape = doubles(0x20);
    Stack s(shape);
    std::vector<uint8_t> msg = s.message();
    for (auto _ : state) s.backend.deliver(msg);
    state.SetItemsProcessed(state.iterations());
    // Seconds per field (printed with an SI prefix, "n" for nanoseconds).
    state.counters["per_field"] = benchmark::Counter((double)state.iterations() * 100,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(encode, 7xVariant, kMixed7);
BENCHMARK_CAPTURE(encode, 7xDataValue, withMask(kMixed7, 0x03));
BENCHMARK_CAPTURE(encode, 10x10Double, doubles(0));
BENCHMARK_CAPTURE(decode, 7xVariant, kMixed7);
BENCHMARK_CAPTURE(decode, 7xDataValue, withMask(kMixed7, 0x03));
BENCHMARK_CAPTURE(decode, 10x10Double, doubles(0));
BENCHMARK_CAPTURE(publish, 7xVariant, kMixed7);
BENCHMARK_CAPTURE(publish, 10x10Double, doubles(0));
BENCHMARK(ReceiveRaw);

} // namespace

BENCHMARK_MAIN();
