// Hot paths of the stack core: string copies, variant and data value copy + clear,
// date and guid text, encodeable type lookup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <opcua.h>
#include <opcua_types.h>

namespace {

// Times single operations of the C stack, with the input built before the timed loop and released
// after it where it owns memory. fillVariant makes the source values for the variant benchmark;
// the other benchmarks set up their own. Results go through DoNotOptimize so that the compiler
// cannot drop the work. In the string copy the target is not cleared between passes, so from the
// second pass on it overwrites a string that is already filled.
void BM_StringCopy(benchmark::State& state)
{
    std::string text(static_cast<size_t>(state.range(0)), 'x');
    OpcUa_String src, dst;
    OpcUa_String_Initialize(&src);
    OpcUa_String_Initialize(&dst);
    OpcUa_String_AttachCopy(&src, text.c_str());
    for (auto _ : state)
    {
        OpcUa_String_StrnCpy(&dst, &src, OPCUA_STRING_LENDONTCARE);
        benchmark::DoNotOptimize(dst.strContent);
    }
    OpcUa_String_Clear(&src);
    OpcUa_String_Clear(&dst);
}
BENCHMARK(BM_StringCopy)->Arg(8)->Arg(64)->Arg(1024);

void BM_StringCompare(benchmark::State& state)
{
    // The two texts have the same length and differ only in the last character, so neither the
    // length nor an early character settles the comparison.
    OpcUa_String a = OpcUa_String_FromCString("http://opcfoundation.org/UA/Diagnostics");
    OpcUa_String b = OpcUa_String_FromCString("http://opcfoundation.org/UA/Diagnostict");
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(OpcUa_String_StrnCmp(&a, &b, OPCUA_STRING_LENDONTCARE, OpcUa_False));
    }
}
BENCHMARK(BM_StringCompare);

// Accepts raw memory, since it initialises v first, and the caller must clear v afterwards. n is
// used by the array kinds only. Any kind outside 0 to 3 ends in the variant array.
void fillVariant(OpcUa_Variant* v, int kind, int n)
{
    OpcUa_Variant_Initialize(v);
    switch (kind)
    {
    case 0:
        v->Datatype = OpcUaType_Double;
        v->Value.Double = 1.5;
        break;
    case 1:
        v->Datatype = OpcUaType_String;
        OpcUa_String_AttachCopy(&v->Value.String, "a short string value");
        break;
    case 2:
        v->Datatype = OpcUaType_Double;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        v->Value.Array.Length = n;
        // Taken from the stack's allocator because OpcUa_Variant_Clear later releases the array
        // through the stack.
        v->Value.Array.Value.DoubleArray = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Double) * n));
        for (int i = 0; i < n; i++) v->Value.Array.Value.DoubleArray[i] = i;
        break;
    case 3:
        v->Datatype = OpcUaType_String;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        v->Value.Array.Length = n;
        v->Value.Array.Value.StringArray = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String) * n));
        for (int i = 0; i < n; i++)
        {
            // The allocated block is raw memory, so each string has to be initialised before text
            // is attached to it.
            OpcUa_String_Initialize(&v->Value.Array.Value.StringArray[i]);
            // The text comes from a temporary std::string that is gone after this statement, so
            // the element needs its own copy.
            OpcUa_String_AttachCopy(&v->Value.Array.Value.StringArray[i], ("element " + std::to_string(i)).c_str());
        }
        break;
    default:
        v->Datatype = OpcUaType_Variant;
        v->ArrayType = OpcUa_VariantArrayType_Array;
        v->Value.Array.Length = n;
        v->Value.Array.Value.VariantArray = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Variant) * n));
        // Elements alternate between double (even i) and string (odd i). These kinds do not
        // recurse, so the nesting stops at one level.
        for (int i = 0; i < n; i++) fillVariant(&v->Value.Array.Value.VariantArray[i], i % 2, 0);
        break;
    }
}

// Copy + clear of one variant; kinds: 0 double, 1 string, 2 double array, 3 string array, 4 variant array.
void BM_VariantCopyClear(benchmark::State& state)
{
    OpcUa_Variant src, dst;
    fillVariant(&src, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
    {
        OpcUa_Variant_CopyTo(&src, &dst);
        benchmark::DoNotOptimize(dst.Value.Array.Value.Array);
        // The clear belongs to the measured work: a copied string or array owns memory that would
        // otherwise pile up with each pass.
        OpcUa_Variant_Clear(&dst);
    }
    OpcUa_Variant_Clear(&src);
    // Counts elements, so the rate is comparable across lengths: {2, 1000} counts 1000 per pass,
    // while a scalar with length 0 counts as 1.
    state.SetItemsProcessed(state.iterations() * (state.range(1) ? state.range(1) : 1));
}
// Each pair is the kind and the array length passed to fillVariant.
BENCHMARK(BM_VariantCopyClear)->Args({ 0, 0 })->Args({ 1, 0 })->Args({ 2, 1000 })->Args({ 3, 1000 })->Args({ 4, 1000 });

void BM_DataValueCopyClear(benchmark::State& state)
{
    OpcUa_DataValue src, dst;
    OpcUa_DataValue_Initialize(&src);
    src.Value.Datatype = OpcUaType_Double;
    src.Value.Value.Double = 2.5;
    src.SourceTimestamp = OpcUa_DateTime_UtcNow();
    // Both timestamps are set, so the copy carries a value and two times. None of this owns heap
    // memory, which is why src is not cleared at the end.
    src.ServerTimestamp = src.SourceTimestamp;
    for (auto _ : state)
    {
        OpcUa_DataValue_CopyTo(&src, &dst);
        benchmark::DoNotOptimize(dst.Value.Value.Double);
        OpcUa_DataValue_Clear(&dst);
    }
}
BENCHMARK(BM_DataValueCopyClear);

void BM_DateTimeText(benchmark::State& state)
{
    OpcUa_DateTime now = OpcUa_DateTime_UtcNow();
    char buffer[100];
    for (auto _ : state)
    {
        OpcUa_DateTime_GetStringFromDateTime(now, buffer, sizeof(buffer));
        // Writes the parsed time back into now, so each pass formats what the previous one parsed
        // and both directions are part of the measured time.
        OpcUa_DateTime_GetDateTimeFromString(buffer, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_DateTimeText);

void BM_TypeTableFind(benchmark::State& state)
{
    OpcUa_EncodeableTypeTable table;
    OpcUa_EncodeableTypeTable_Create(&table);
    OpcUa_EncodeableTypeTable_AddTypes(&table, OpcUa_KnownEncodeableTypes);
    std::vector<OpcUa_UInt32> ids;
    // The list of known types ends with a null pointer. Its ids are collected beforehand, so the
    // timed loop does nothing but look up.
    for (int i = 0; OpcUa_KnownEncodeableTypes[i] != nullptr; i++)
    {
        ids.push_back(OpcUa_KnownEncodeableTypes[i]->BinaryEncodingTypeId);
    }
    size_t k = 0;
    for (auto _ : state)
    {
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_EncodeableTypeTable_Find(&table, ids[k], nullptr, &type);
        benchmark::DoNotOptimize(type);
        // Walks through the ids and starts again at the end: with three ids k goes 0, 1, 2, 0.
        // This spreads the lookups over the whole table instead of repeating one entry. It needs
        // at least one known type, as the modulo divides by the count.
        k = (k + 1) % ids.size();
    }
    OpcUa_EncodeableTypeTable_Delete(&table);
}
BENCHMARK(BM_TypeTableFind);

} // namespace
