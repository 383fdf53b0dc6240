// Copies, comparisons and text forms of UaString and UaNodeId, as values flow in volume.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include <uabase/uabytebuffer.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>

// Measures the C++ value classes in the operations that run once per value: construction, copying,
// comparison, map lookup and conversion to text and back. Sources are built ahead of the loop,
// while the objects under test are created inside it, so their destruction is timed as well.
static void StringCopy(benchmark::State& state)
{
    const UaString source("Objects/Server/ServerStatus/CurrentTime");
    for (auto _ : state)
    {
        UaString copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(StringCopy);

static void StringDefault(benchmark::State& state)
{
    for (auto _ : state)
    {
        UaString s;
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(StringDefault);

static void StringFromText(benchmark::State& state)
{
    for (auto _ : state)
    {
        UaString s("Objects/Server/ServerStatus/CurrentTime");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(StringFromText);

static void StringCompareEqualContent(benchmark::State& state)
{
    // Built separately and not copied from each other, so equality cannot be a matter of comparing
    // a copy with its source. Equal content also makes both operators go through the full text.
    const UaString a("Objects/Server/ServerStatus/CurrentTime");
    const UaString b("Objects/Server/ServerStatus/CurrentTime");
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(a == b);
        benchmark::DoNotOptimize(a < b);
    }
}
BENCHMARK(StringCompareEqualContent);

static void NodeIdCopyAndCompare(benchmark::State& state)
{
    const UaNodeId a(UaString("Demo.Static.Scalar.Double"), 2);
    for (auto _ : state)
    {
        UaNodeId copy(a);
        benchmark::DoNotOptimize(copy == a);
    }
}
BENCHMARK(NodeIdCopyAndCompare);

static void NodeIdMapLookup(benchmark::State& state)
{
    std::map<UaNodeId, int> map;
    std::vector<UaNodeId> keys;
    for (int i = 0; i < 10000; ++i)
    {
        // Odd i gives a numeric id in namespace 2, even i a string id in namespace 3, so all
        // 10,000 keys differ and the map has to order both kinds together.
        keys.push_back(i % 2 ? UaNodeId((OpcUa_UInt32)i, 2) : UaNodeId(UaString(std::to_string(i).c_str()), 3));
        map[keys.back()] = i;
    }
    size_t n = 0;
    for (auto _ : state)
    {
        // Each lookup finds its key. The index wraps after 10,000, so the keys are visited in
        // insertion order, not in map order.
        benchmark::DoNotOptimize(map.find(keys[n++ % keys.size()]));
    }
}
BENCHMARK(NodeIdMapLookup);

static void NodeIdXmlTextRoundTrip(benchmark::State& state)
{
    const UaNodeId id(UaString("Demo.Static.Scalar.Double"), 2);
    for (auto _ : state)
    {
        UaNodeId back = UaNodeId::parseXmlText(id.xmlText());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(NodeIdXmlTextRoundTrip);

static void Utf16RoundTrip(benchmark::State& state)
{
    // Mixes plain ASCII with UTF-8 sequences of two, three and four bytes; the last one needs a
    // surrogate pair in UTF-16. The literal is split before "ber" because b and e are hex digits
    // and would otherwise be read as part of the escape.
    const UaString text("Temperatur \xC3\xBC" "ber Sollwert \xE2\x82\xAC \xF0\x9F\x98\x80");
    for (auto _ : state)
    {
        UaByteBuffer units = text.utf16Buffer();
        UaString back(units.utf16Data());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(Utf16RoundTrip);
