// Embedded stack benchmarks, figures in ns per element:
//  E1: a Variant array of 1,000 DataValues (Double, status, two timestamps), encoded and decoded.
//  E2: a Variant array of 1,000 Strings of 16 bytes, decoded (each string is a heap block).
//  E3: heap pool: allocation and free of mixed sizes (32 to 2,048 bytes), 1,000 live blocks.
#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_memory.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Sets up the memory pool and the encoding tables that every benchmark here needs. cfg points into
// the object's own pools array, so a copy would still refer to the original; keep it as the single
// static instance.
struct Layout {
    memory_pool_entry pools[1] = {{1, 0, 0, 1, "heap"}};
    memory_layout_config cfg{};
    Layout()
    {
        // 64 MiB, a multiple of the 64 byte alignment, as aligned_alloc expects.
        cfg.size = 64u << 20;
        cfg.baseaddr = std::aligned_alloc(64, cfg.size);
        cfg.num_pools = 1;
        cfg.pools = pools;
        if (memory_layout_init(&cfg) != 0 || ua_encoding_init() != 0) std::abort();
    }
};

void layout()
{
    // A function static is built on the first call and never again. The library may call a
    // benchmark function several times to settle the iteration count, and a filter may skip some,
    // so each one calls this first.
    static Layout l;
}

constexpr int kCount = 1000;

std::vector<uint8_t> encodeVariant(const ua_variant& v)
{
    std::vector<uint8_t> out(1 << 20);
    ua_buffer b;
    ua_buffer_attach(&b, out.data(), (uint32_t)out.size());
    ua_encoder e;
    ua_encoder_attach(&e, &b);
    if (ua_encode_variant(&e, &v) != 0) std::abort();
    // After encoding, the position is the number of bytes written, so the 1 MiB scratch buffer
    // shrinks to the message.
    out.resize(b.pos);
    return out;
}

void E1_DataValues(benchmark::State& state)
{
    layout();
    std::vector<ua_datavalue> values(kCount);
    for (int i = 0; i < kCount; ++i) {
        std::memset(&values[i], 0, sizeof values[i]);
        values[i].value.type = UA_VT_DOUBLE;
        values[i].value.value.d = i * 0.5;
        values[i].status = 0x00960000u;
        values[i].source_timestamp = 133000000000000000LL + i;
        values[i].server_timestamp = 133000000000000001LL + i;
    }
    ua_variant v;
    ua_variant_init(&v);
    v.type = UA_VT_DATAVALUE | UA_VARIANT_ARRAY;
    v.value.array.len = kCount;
    // The variant borrows the vector's storage. It must therefore not be cleared, unlike the
    // decoded one in the loop.
    v.value.array.data = values.data();
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : state) {
        ua_buffer b;
        ua_buffer_attach(&b, buf.data(), (uint32_t)buf.size());
        ua_encoder e;
        ua_encoder_attach(&e, &b);
        if (ua_encode_variant(&e, &v) != 0) std::abort();
        // Turns the written buffer into input: the length becomes the bytes written, then the
        // position goes back to the start. In the opposite order the length would be 0.
        b.len = b.pos;
        b.pos = 0;
        ua_decoder d;
        ua_decoder_attach(&d, &b);
        ua_variant back;
        if (ua_decode_variant(&d, &back) != 0) std::abort();
        // Releases what the decode allocated; otherwise every iteration would leave its array
        // behind until memory ran out.
        ua_variant_clear(&back);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    // Rate plus invert yields time per element, here for encode and decode together. For example,
    // 2,000 iterations in 0.1 s are 2,000,000 values, or 20,000,000 per second, shown as 50 ns.
    state.counters["ns/value"] =
        benchmark::Counter(double(state.iterations()) * kCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void E2_Strings(benchmark::State& state)
{
    layout();
    std::vector<ua_string> strings(kCount);
    for (auto& s : strings) ua_string_attach_const(&s, "0123456789abcdef");
    ua_variant v;
    ua_variant_init(&v);
    v.type = UA_VT_STRING | UA_VARIANT_ARRAY;
    v.value.array.len = kCount;
    v.value.array.data = strings.data();
    // Encoded once ahead of the timed loop, so the figure covers decoding and clearing.
    std::vector<uint8_t> bytes = encodeVariant(v);
    for (auto _ : state) {
        ua_buffer b;
        ua_buffer_attach(&b, bytes.data(), (uint32_t)bytes.size());
        ua_decoder d;
        ua_decoder_attach(&d, &b);
        ua_variant back;
        if (ua_decode_variant(&d, &back) != 0) std::abort();
        ua_variant_clear(&back);
    }
    state.counters["ns/string"] =
        benchmark::Counter(double(state.iterations()) * kCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void E3_HeapPool(benchmark::State& state)
{
    layout();
    // The slots start as null, so the first pass relies on mem_heap_free accepting null.
    std::vector<void*> live(kCount, nullptr);
    // The fixed seed gives the same sequence of sizes in every call.
    unsigned seed = 1;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The remainder is 0 to 6, giving 32 to 2,048 bytes. The first seed is 1103527590;
            // shifted it is 16838, the remainder is 3, and the size is 256.
            size_t size = 32u << ((seed >> 16) % 7);
            // Each slot's old block goes before its new one is taken, so at most 1,000 blocks are
            // live.
            mem_heap_free(live[i]);
            live[i] = mem_heap_alloc(size);
            benchmark::DoNotOptimize(live[i]);
        }
    }
    // Empties the pool again for the next benchmark or the next call of this one.
    for (void* p : live) mem_heap_free(p);
    state.counters["ns/alloc+free"] =
        benchmark::Counter(double(state.iterations()) * kCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(E1_DataValues);
BENCHMARK(E2_Strings);
BENCHMARK(E3_HeapPool);
BENCHMARK_MAIN();
