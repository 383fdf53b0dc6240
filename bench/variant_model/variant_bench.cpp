// Builds the variant tree model of large arrays and reads the value back; prints times and the
// resident memory that the tree costs per element.
#include <uawidgets/qzenvariantmodel.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <opcua_memory.h>

namespace {

class EmptyTypeCache : public QzenTypeCacheInterface
{
public:
    int getDefinitionKind(const UaNodeId&) override { return 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId&) override { return UaStructureDefinition(); }
};

long residentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f)
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void run(const char* label, const UaVariant& value, int count)
{
    EmptyTypeCache cache;
    for (int round = 0; round < 3; ++round)
    {
        const long before = residentBytes();
        auto start = std::chrono::steady_clock::now();
        auto model = new QzenVariantModel(value, UaNodeId(value.builtInTypeId(), 0), &cache);
        const double buildMs = msSince(start);
        const long after = residentBytes();
        start = std::chrono::steady_clock::now();
        const UaVariant back = model->value();
        const double readMs = msSince(start);
        const bool equal = back == value;
        start = std::chrono::steady_clock::now();
        delete model;
        const double deleteMs = msSince(start);
        std::printf("%-28s n=%d build %8.2f ms (%6.0f ns/elem)  read %7.2f ms (%5.0f ns/elem)  delete %6.2f ms  "
                    "mem ~%4ld B/elem  %s\n",
                    label, count, buildMs, buildMs * 1e6 / count, readMs, readMs * 1e6 / count, deleteMs,
                    (after - before) / count, equal ? "equal" : "DIFFERENT");
    }
}

} // namespace

int main()
{
    const int doubles = 100000;
    auto* buffer = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(doubles * sizeof(OpcUa_Double)));
    for (int i = 0; i < doubles; ++i)
        buffer[i] = i * 0.25;
    UaVariant doubleArray;
    doubleArray.assignRawArray(OpcUaType_Double, doubles, buffer, true);
    run("Double array", doubleArray, doubles);

    const int variants = 10000;
    auto* elements = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(variants * sizeof(OpcUa_Variant)));
    std::memset(elements, 0, variants * sizeof(OpcUa_Variant));
    for (int i = 0; i < variants; ++i)
    {
        UaVariant element;
        if (i % 2)
            element.assignString(UaString("element text"));
        else
            element.assignInt32(i);
        element.copyOut(elements[i]);
    }
    UaVariant variantArray;
    variantArray.assignRawArray(OpcUaType_Variant, variants, elements, true);
    run("Variant array", variantArray, variants);
    return 0;
}
