// Builds the variant tree model of large arrays and reads the value back; prints times and the
// resident memory that the tree costs per element. Then opens the values in the variant dialog
// and prints how long that takes and how many widgets it made.
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenvariantmodel.h>

#include <QApplication>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <opcua_memory.h>

namespace {

// Knows one structure: a sample of {Name String, Value Double, Quality UInt32, Time DateTime}.
class SampleTypeCache : public QzenDataTypeSource
{
public:
    // Builds the definition once. The order of the fields array fixes the indexes that main uses
    // in setFieldValue: 0 Name, 1 Value, 2 Quality, 3 Time.
    SampleTypeCache()
    {
        definition.setName(UaString("Sample"));
        definition.setDataTypeId(UaNodeId(5000u, 2));
        definition.setBinaryEncodingId(UaNodeId(5001u, 2));
        const struct
        {
            const char* name;
            int type;
        } fields[] = {{"Name", OpcUaType_String}, {"Value", OpcUaType_Double}, {"Quality", OpcUaType_UInt32},
                      {"Time", OpcUaType_DateTime}};
        for (const auto& f : fields)
        {
            UaStructureField field;
            field.setName(UaString(f.name));
            // Works because the built-in types have their type number as numeric node id in
            // namespace 0.
            field.setDataTypeId(UaNodeId(static_cast<OpcUa_UInt32>(f.type), 0), nullptr);
            field.setBuiltInType(f.type);
            // A value rank of -1 means a scalar.
            field.setValueRank(-1);
            definition.addField(field);
        }
    }
    // Must agree with getStructureDefinition: both go by known(), so an id reported as 1 also has
    // a definition to fetch.
    int getDefinitionKind(const UaNodeId& id) override { return known(id) ? 1 : 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
    {
        return known(id) ? definition : UaStructureDefinition();
    }
    // Accepts the data type id and the binary encoding id, since an encoded structure carries the
    // latter while a data type attribute names the former.
    bool known(const UaNodeId& id) const
    {
        return id == definition.getDataTypeId() || id == definition.getBinaryEncodingId();
    }

    UaStructureDefinition definition;
};

// Created on the first call and kept until the program ends, so the pointers handed to the models
// and dialogs stay valid, and main builds its samples from the same definition.
SampleTypeCache& typeCache()
{
    static SampleTypeCache cache;
    return cache;
}

// Reads the first two numbers of statm, total and resident pages, and needs only the second; 500
// pages of 4096 bytes give 2,048,000. If the file cannot be opened or parsed the result is 0.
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

// Measures three rounds with a fresh model each. The first round tells most about memory: later
// ones may reuse what the allocator kept from the deleted model, so their growth can be close to
// 0. count is a divisor and must not be 0.
void run(const char* label, const UaVariant& value, const UaNodeId& dataType, int count)
{
    for (int round = 0; round < 3; ++round)
    {
        const long before = residentBytes();
        auto start = std::chrono::steady_clock::now();
        auto model = new QzenVariantModel(value, dataType, &typeCache());
        const double buildMs = msSince(start);
        // Taken before value() is called, so the variant read back does not count as memory of the
        // tree.
        const long after = residentBytes();
        start = std::chrono::steady_clock::now();
        const UaVariant back = model->value();
        const double readMs = msSince(start);
        // Compared outside the timers, so the read time covers only the rebuilding of the value
        // from the tree.
        const bool equal = back == value;
        start = std::chrono::steady_clock::now();
        delete model;
        const double deleteMs = msSince(start);
        // Times are in ms, so x 1e6 / count gives ns per element: 50 ms for 100,000 elements are
        // 500 ns. The memory figure is an integer division and drops fractions of a byte.
        std::printf("%-28s n=%d build %8.2f ms (%6.0f ns/elem)  read %7.2f ms (%5.0f ns/elem)  delete %6.2f ms  "
                    "mem ~%4ld B/elem  %s\n",
                    label, count, buildMs, buildMs * 1e6 / count, readMs, readMs * 1e6 / count, deleteMs,
                    (after - before) / count, equal ? "equal" : "DIFFERENT");
    }
}

// The dialog over the value: time to open and show it, and the widgets it holds.
void open(const char* label, const UaVariant& value, const UaNodeId& dataType, int count)
{
    auto start = std::chrono::steady_clock::now();
    QzenDialogWidgetVariant dialog(0, &typeCache());
    dialog.setTypedValue(value, dataType);
    dialog.show();
    // show() leaves part of the work to the event loop; handling the pending events here brings it
    // into the measured time.
    QApplication::processEvents();
    const double openMs = msSince(start);
    // Searches all levels below the dialog; the dialog itself is not counted.
    const int widgets = dialog.findChildren<QWidget*>().size();
    bool ok = false;
    start = std::chrono::steady_clock::now();
    // Unlike in run, the comparison is inside the timed span, so the two read times are not
    // directly comparable.
    const bool equal = dialog.value(&ok) == value;
    const double readMs = msSince(start);
    std::printf("%-28s n=%d dialog open %8.2f ms  read %7.2f ms  %d widgets  %s\n", label, count, openMs, readMs,
                widgets, equal ? "equal" : "DIFFERENT");
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before any widget is created, so it comes first even though the model runs need
    // no window.
    QApplication application(argc, argv);
    const int doubles = 100000;
    auto* buffer = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(doubles * sizeof(OpcUa_Double)));
    for (int i = 0; i < doubles; ++i)
        buffer[i] = i * 0.25;
    UaVariant doubleArray;
    doubleArray.assignRawArray(OpcUaType_Double, doubles, buffer, true);
    run("Double array", doubleArray, UaNodeId(OpcUaType_Double, 0), doubles);

    const int variants = 10000;
    auto* elements = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(variants * sizeof(OpcUa_Variant)));
    // copyOut writes into existing variants, so the raw block is zeroed to make its elements empty
    // ones first.
    std::memset(elements, 0, variants * sizeof(OpcUa_Variant));
    for (int i = 0; i < variants; ++i)
    {
        UaVariant element;
        // Odd elements hold text and even ones an Int32, so the tree has to handle a type that
        // changes from row to row.
        if (i % 2)
            element.assignString(UaString("element text"));
        else
            element.assignInt32(i);
        element.copyOut(elements[i]);
    }
    UaVariant variantArray;
    variantArray.assignRawArray(OpcUaType_Variant, variants, elements, true);
    run("Variant array", variantArray, UaNodeId(OpcUaType_Variant, 0), variants);

    const int structures = 10000;
    UaGenericStructureValues samples(typeCache().definition);
    // Sets the length first; the loop then assigns to existing elements by index.
    samples.create(structures);
    for (int i = 0; i < structures; ++i)
    {
        UaGenericStructureValue sample(typeCache().definition);
        UaVariant field;
        field.assignString(UaString("sample"));
        // Indexes follow the order in which SampleTypeCache added the fields. Sample 3 becomes
        // "sample", 1.5 and 3; field 3, the time, is not set here.
        sample.setFieldValue(0, field);
        field.assignDouble(i * 0.5);
        sample.setFieldValue(1, field);
        field.assignUInt32(static_cast<OpcUa_UInt32>(i));
        sample.setFieldValue(2, field);
        samples[static_cast<OpcUa_UInt32>(i)] = sample;
    }
    UaVariant structureArray;
    samples.toVariant(structureArray);
    const UaNodeId sampleType = typeCache().definition.getDataTypeId();
    run("Structure array (4 fields)", structureArray, sampleType, structures);

    // Comes after all model runs, so the widgets of the dialogs do not affect the memory figures
    // above.
    open("Double array", doubleArray, UaNodeId(OpcUaType_Double, 0), doubles);
    open("Structure array (4 fields)", structureArray, sampleType, structures);
    // The exit code does not reflect the comparisons; a value that came back changed shows only as
    // DIFFERENT in the output.
    return 0;
}
