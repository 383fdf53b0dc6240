// Variant, DataValue, ExtensionObject and the built-in element helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "value_table.h"

using namespace core_test;

namespace {

// ---------------------------------------------------------------- a decoded body type for the tests

struct FakeBody
{
    OpcUa_Int32 Number;
    OpcUa_String Text;
};

// Running count of fakeClear calls. Nothing resets it, so a test must take the value before its
// action and compare the difference.
int g_fakeClears = 0;

// Treats the target as raw memory: whatever text it held is overwritten, not freed. Call it only
// on a fresh block or on a body that owns nothing.
void fakeInitialize(OpcUa_Void* p)
{
    FakeBody* b = static_cast<FakeBody*>(p);
    b->Number = 0;
    OpcUa_String_Initialize(&b->Text);
}

// Releases what the body owns but not the FakeBody block itself. Freeing that block is left to
// whoever holds the pointer, here the extension object's Clear.
void fakeClear(OpcUa_Void* p)
{
    FakeBody* b = static_cast<FakeBody*>(p);
    g_fakeClears++;
    b->Number = 0;
    OpcUa_String_Clear(&b->Text);
}

OpcUa_StatusCode fakeCopyTo(const OpcUa_Void* s, OpcUa_Void* d)
{
    const FakeBody* src = static_cast<const FakeBody*>(s);
    FakeBody* dst = static_cast<FakeBody*>(d);
    // Initializing first means that a failed string copy leaves Number at 0 instead of stray
    // bytes. It also means that dst must not own a text on entry, since that text would be lost.
    fakeInitialize(dst);
    OpcUa_StatusCode status = OpcUa_String_StrnCpy(&dst->Text, &src->Text, OPCUA_STRING_LENDONTCARE);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    dst->Number = src->Number;
    return OpcUa_Good;
}

// Allocates the block and lets fakeCopyTo fill it. On success the caller owns the new body; on
// failure the caller gets a bad status and a null pointer, so there is nothing to release.
OpcUa_StatusCode fakeCopy(const OpcUa_Void* s, OpcUa_Void** pp)
{
    *pp = OpcUa_Memory_Alloc(sizeof(FakeBody));
    if (*pp == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode status = fakeCopyTo(s, *pp);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Memory_Free(*pp);
        *pp = nullptr;
    }
    return status;
}

// Orders by Number first and looks at the text only on a tie. {1, "one"} against {2, "one"}
// returns -1 at once, while {1, "one"} against {1, "uno"} is decided by the case-sensitive string
// comparison.
OpcUa_Int fakeCompare(const OpcUa_Void* a, const OpcUa_Void* b)
{
    const FakeBody* x = static_cast<const FakeBody*>(a);
    const FakeBody* y = static_cast<const FakeBody*>(b);
    if (x->Number != y->Number)
    {
        return x->Number < y->Number ? -1 : 1;
    }
    return OpcUa_String_StrnCmp(&x->Text, &y->Text, OPCUA_STRING_LENDONTCARE, OpcUa_False);
}

// The initializer is positional, so the entries must stay in the order of the struct's fields.
// setDecoded reads the binary encoding id, 5002, from here, and the binary samples use the same
// number to name this type.
OpcUa_EncodeableType g_fakeType = {
    const_cast<char*>("FakeBody"), 5001, 5002, 5003, const_cast<char*>("urn:kestrova:test"), sizeof(FakeBody),
    fakeInitialize, fakeClear, nullptr, nullptr, nullptr, fakeCompare, fakeCopy, fakeCopyTo
};
// The same body, copied only through Copy.
OpcUa_EncodeableType g_fakeCopyOnlyType = {
    const_cast<char*>("FakeBodyCopyOnly"), 5011, 5012, 5013, const_cast<char*>("urn:kestrova:test"), sizeof(FakeBody),
    fakeInitialize, fakeClear, nullptr, nullptr, nullptr, fakeCompare, fakeCopy, nullptr
};

// ---------------------------------------------------------------- builders

template <class T>
T* allocArray(int count)
{
    T* a = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(T) * count)));
    // Elements that a caller leaves untouched rely on this zeroing to be valid empty values. In
    // the NodeId array sample, for instance, element 0 sets only its number and keeps the zero
    // identifier type, which means numeric.
    std::memset(a, 0, sizeof(T) * count);
    return a;
}

// Expects an object that is already zeroed, because the rest of the TypeId is left as it is. The
// new body belongs to the object afterwards, but the type is only pointed to and must outlive it.
void setDecoded(OpcUa_ExtensionObject* e, OpcUa_EncodeableType* type, OpcUa_Int32 number, const char* text)
{
    e->TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    e->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    FakeBody* body = static_cast<FakeBody*>(OpcUa_Memory_Alloc(sizeof(FakeBody)));
    fakeInitialize(body);
    body->Number = number;
    setString(&body->Text, text);
    e->Body.EncodeableObject.Object = body;
    e->Body.EncodeableObject.Type = type;
}

void setBinary(OpcUa_ExtensionObject* e, OpcUa_UInt32 typeId, const char* bytes, int length)
{
    e->TypeId.NodeId.Identifier.Numeric = typeId;
    e->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    setByteString(&e->Body.Binary, bytes, length);
    // The size follows the length as given, so a null body passed with length -1 also records -1
    // here.
    e->BodySize = length;
}

void setInt32Array(OpcUa_Variant* v, std::initializer_list<OpcUa_Int32> values)
{
    v->Datatype = OpcUaType_Int32;
    v->ArrayType = OpcUa_VariantArrayType_Array;
    v->Value.Array.Length = static_cast<OpcUa_Int32>(values.size());
    // An empty list yields length 0 with a null element pointer, so no block is allocated. The
    // array stays consistent because there are no elements to point to.
    v->Value.Array.Value.Int32Array = values.size() ? allocArray<OpcUa_Int32>(static_cast<int>(values.size())) : nullptr;
    int i = 0;
    for (OpcUa_Int32 x : values)
    {
        v->Value.Array.Value.Int32Array[i++] = x;
    }
}

// Entries may be null pointers, which are handed on to setString as they are. This lets a sample
// place a null string between two filled ones.
void setStringArray(OpcUa_Variant* v, std::initializer_list<const char*> values)
{
    v->Datatype = OpcUaType_String;
    v->ArrayType = OpcUa_VariantArrayType_Array;
    v->Value.Array.Length = static_cast<OpcUa_Int32>(values.size());
    v->Value.Array.Value.StringArray = allocArray<OpcUa_String>(static_cast<int>(values.size()));
    int i = 0;
    for (const char* x : values)
    {
        setString(&v->Value.Array.Value.StringArray[i++], x);
    }
}

// Sets the type and the dimensions but no elements. The caller must attach a block with as many
// elements as the product of the dimensions: { 2, 1, 2 } needs 4, while { 0, 4 } needs none and
// may keep the null pointer. The refusal test uses the same gap to build a matrix without
// elements.
void setMatrixDims(OpcUa_Variant* v, OpcUa_Byte type, std::initializer_list<OpcUa_Int32> dims)
{
    v->Datatype = type;
    v->ArrayType = OpcUa_VariantArrayType_Matrix;
    v->Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dims.size());
    v->Value.Matrix.Dimensions = allocArray<OpcUa_Int32>(static_cast<int>(dims.size()));
    int i = 0;
    for (OpcUa_Int32 d : dims)
    {
        v->Value.Matrix.Dimensions[i++] = d;
    }
}

void setScalarDouble(OpcUa_Variant* v, double d)
{
    v->Datatype = OpcUaType_Double;
    v->Value.Double = d;
}

OpcUa_DataValue* newDataValue(OpcUa_Int32 value, OpcUa_StatusCode status)
{
    OpcUa_DataValue* dv = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue)));
    OpcUa_DataValue_Initialize(dv);
    dv->Value.Datatype = OpcUaType_Int32;
    dv->Value.Value.Int32 = value;
    dv->StatusCode = status;
    // A fixed timestamp instead of the clock makes two calls with the same arguments produce equal
    // values.
    dv->SourceTimestamp = OpcUa_DateTime_FromInt64(125911584000000000LL);
    return dv;
}

template <class T>
T* newScalar()
{
    T* p = static_cast<T*>(OpcUa_Memory_Alloc(sizeof(T)));
    // Zero bytes serve as the initial state here. That suits the types this is used for, but not
    // one whose Initialize sets something else, such as OpcUa_DiagnosticInfo, whose SymbolicId
    // starts at -1.
    std::memset(p, 0, sizeof(T));
    return p;
}

// A diagnostic info with an inner chain of `depth` more records.
OpcUa_DiagnosticInfo* newDiagnosticInfo(OpcUa_Int32 symbolicId, const char* info, int depth)
{
    OpcUa_DiagnosticInfo* d = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
    OpcUa_DiagnosticInfo_Initialize(d);
    d->SymbolicId = symbolicId;
    setString(&d->AdditionalInfo, info);
    // Recursion builds the chain and stops at depth 0. With symbolicId 3 and depth 2 the records
    // carry 3, 4 and 5; the first has the caller's text and the others "inner". Only a record that
    // has a successor gets an inner status code.
    if (depth > 0)
    {
        d->InnerStatusCode = OpcUa_BadNotFound;
        d->InnerDiagnosticInfo = newDiagnosticInfo(symbolicId + 1, "inner", depth - 1);
    }
    return d;
}

// Bundles the four variant operations with the sample and equality tables. Two tests use it: one
// passes it to checkValueType, the other runs each sample through Clear and checks the bytes.
ValueType<OpcUa_Variant> variantType()
{
    ValueType<OpcUa_Variant> type{ OpcUa_Variant_Initialize, OpcUa_Variant_Clear, OpcUa_Variant_CopyTo,
                                   OpcUa_Variant_Compare, {}, {} };
    // Each entry expects a zeroed variant and writes only the fields it needs; scalars, for
    // example, leave ArrayType at 0. The unary plus turns each lambda, which captures nothing,
    // into a plain function pointer.
    type.samples = {
        +[](OpcUa_Variant*) {},
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Boolean; v->Value.Boolean = OpcUa_True; },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_SByte; v->Value.SByte = -3; },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Int32; v->Value.Int32 = -5; },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Int32; v->Value.Int32 = 7; },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_UInt64; v->Value.UInt64 = UINT64_MAX; },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Float; v->Value.Float = 0.25f; },
        +[](OpcUa_Variant* v) { setScalarDouble(v, 1.5); },
        +[](OpcUa_Variant* v) { setScalarDouble(v, std::numeric_limits<double>::quiet_NaN()); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_String; setString(&v->Value.String, "text"); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_String; setString(&v->Value.String, "other text"); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_DateTime; v->Value.DateTime = OpcUa_DateTime_FromInt64(1); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Guid; v->Value.Guid = newGuid(77); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_ByteString; setByteString(&v->Value.ByteString, "\x00\x01", 2); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_ByteString; setByteString(&v->Value.ByteString, "", 0); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_XmlElement; setByteString(&v->Value.XmlElement, "<a/>", 4); },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_NodeId;
            // Structured scalars sit behind a pointer in the variant. The block has to come from
            // the stack's own allocator, as newScalar does it, because OpcUa_Variant_Clear
            // releases it.
            v->Value.NodeId = newScalar<OpcUa_NodeId>();
            v->Value.NodeId->IdentifierType = OpcUa_IdentifierType_String;
            v->Value.NodeId->NamespaceIndex = 2;
            setString(&v->Value.NodeId->Identifier.String, "Demo.Node");
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_ExpandedNodeId;
            v->Value.ExpandedNodeId = newScalar<OpcUa_ExpandedNodeId>();
            v->Value.ExpandedNodeId->NodeId.Identifier.Numeric = 85;
            setString(&v->Value.ExpandedNodeId->NamespaceUri, "urn:x");
        },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_StatusCode; v->Value.StatusCode = OpcUa_BadTimeout; },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_QualifiedName;
            v->Value.QualifiedName = newScalar<OpcUa_QualifiedName>();
            setString(&v->Value.QualifiedName->Name, "Objects");
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_LocalizedText;
            v->Value.LocalizedText = newScalar<OpcUa_LocalizedText>();
            setString(&v->Value.LocalizedText->Locale, "en");
            setString(&v->Value.LocalizedText->Text, "Objects");
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_ExtensionObject;
            v->Value.ExtensionObject = newScalar<OpcUa_ExtensionObject>();
            setBinary(v->Value.ExtensionObject, 5002, "\x01\x00\x00\x00", 4);
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_ExtensionObject;
            v->Value.ExtensionObject = newScalar<OpcUa_ExtensionObject>();
            // Carries the same type id, 5002, as the binary sample above, so the two are told
            // apart by encoding and body and not by TypeId.
            setDecoded(v->Value.ExtensionObject, &g_fakeType, 1, "one");
        },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_DataValue; v->Value.DataValue = newDataValue(3, OpcUa_Good); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_DiagnosticInfo; v->Value.DiagnosticInfo = newDiagnosticInfo(3, "info", 0); },
        +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_DiagnosticInfo; v->Value.DiagnosticInfo = newDiagnosticInfo(3, "info", 2); },
        +[](OpcUa_Variant* v) { setInt32Array(v, { 1, 2, 3 }); },
        +[](OpcUa_Variant* v) { setInt32Array(v, { 1, 2, 4 }); },
        +[](OpcUa_Variant* v) { setInt32Array(v, {}); },
        +[](OpcUa_Variant* v) { setStringArray(v, { "a", nullptr, "c" }); },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_ByteString;
            v->ArrayType = OpcUa_VariantArrayType_Array;
            v->Value.Array.Length = 2;
            v->Value.Array.Value.ByteStringArray = allocArray<OpcUa_ByteString>(2);
            setByteString(&v->Value.Array.Value.ByteStringArray[0], "\x05", 1);
            // Pairs a null byte string, with length -1, with a filled one in the same array, so
            // element handling has to cope with a negative length.
            setByteString(&v->Value.Array.Value.ByteStringArray[1], nullptr, -1);
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_NodeId;
            v->ArrayType = OpcUa_VariantArrayType_Array;
            v->Value.Array.Length = 3;
            OpcUa_NodeId* a = allocArray<OpcUa_NodeId>(3);
            a[0].Identifier.Numeric = 2253;
            a[1].IdentifierType = OpcUa_IdentifierType_Guid;
            a[1].Identifier.Guid = newGuid(9);
            a[2].IdentifierType = OpcUa_IdentifierType_String;
            setString(&a[2].Identifier.String, "s");
            v->Value.Array.Value.NodeIdArray = a;
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_ExtensionObject;
            v->ArrayType = OpcUa_VariantArrayType_Array;
            v->Value.Array.Length = 2;
            OpcUa_ExtensionObject* a = allocArray<OpcUa_ExtensionObject>(2);
            // Mixes a binary and a decoded body in one array, so each element must be handled by
            // its own encoding.
            setBinary(&a[0], 5002, "\x02", 1);
            setDecoded(&a[1], &g_fakeType, 2, "two");
            v->Value.Array.Value.ExtensionObjectArray = a;
        },
        +[](OpcUa_Variant* v) {
            v->Datatype = OpcUaType_DataValue;
            v->ArrayType = OpcUa_VariantArrayType_Array;
            v->Value.Array.Length = 2;
            OpcUa_DataValue* a = allocArray<OpcUa_DataValue>(2);
            OpcUa_DataValue* one = newDataValue(1, OpcUa_BadNoData);
            a[0] = *one; // moved bytewise
            // Only the outer block is freed. Calling Clear on it would also release anything that
            // the bytewise copy in a[0] now owns.
            OpcUa_Memory_Free(one);
            a[1].Value.Datatype = OpcUaType_String;
            setString(&a[1].Value.Value.String, "in a data value");
            v->Value.Array.Value.DataValueArray = a;
        },
        +[](OpcUa_Variant* v) {
            // Variants in a variant array, nested two levels.
            v->Datatype = OpcUaType_Variant;
            v->ArrayType = OpcUa_VariantArrayType_Array;
            v->Value.Array.Length = 3;
            OpcUa_Variant* a = allocArray<OpcUa_Variant>(3);
            a[0].Datatype = OpcUaType_Int32;
            a[0].Value.Int32 = 5;
            setStringArray(&a[1], { "x", "y" });
            // The second level is again an array, because a variant holding a single variant is
            // refused, as the "scalar variant" row of the copy test shows.
            a[2].Datatype = OpcUaType_Variant;
            a[2].ArrayType = OpcUa_VariantArrayType_Array;
            a[2].Value.Array.Length = 1;
            a[2].Value.Array.Value.VariantArray = allocArray<OpcUa_Variant>(1);
            setScalarDouble(&a[2].Value.Array.Value.VariantArray[0], 2.5);
            v->Value.Array.Value.VariantArray = a;
        },
        +[](OpcUa_Variant* v) {
            setMatrixDims(v, OpcUaType_Double, { 2, 3 });
            v->Value.Matrix.Value.DoubleArray = allocArray<OpcUa_Double>(6);
            for (int i = 0; i < 6; i++) v->Value.Matrix.Value.DoubleArray[i] = i * 0.5;
        },
        +[](OpcUa_Variant* v) {
            // Same six elements, 0 to 2.5, as the { 2, 3 } matrix above. Only the dimensions
            // differ, so a comparison of the elements alone would take the two for equal.
            setMatrixDims(v, OpcUaType_Double, { 3, 2 });
            v->Value.Matrix.Value.DoubleArray = allocArray<OpcUa_Double>(6);
            for (int i = 0; i < 6; i++) v->Value.Matrix.Value.DoubleArray[i] = i * 0.5;
        },
        +[](OpcUa_Variant* v) {
            setMatrixDims(v, OpcUaType_String, { 2, 1, 2 });
            // 2 * 1 * 2 gives four strings. Elements 1 and 2 are left as zeroed, empty strings
            // between the two filled ones.
            OpcUa_String* a = allocArray<OpcUa_String>(4);
            setString(&a[0], "m0");
            setString(&a[3], "m3");
            v->Value.Matrix.Value.StringArray = a;
        },
        +[](OpcUa_Variant* v) { setMatrixDims(v, OpcUaType_Int32, { 0, 4 }); },
    };
    // Pairs that differ in their stored bytes but have to compare as equal: NaN with either sign,
    // 0.0 and -0.0, and the Booleans 1 and 2, which both count as true. A bytewise comparison
    // would fail on them.
    type.equalPairs = {
        { +[](OpcUa_Variant* v) { setScalarDouble(v, std::numeric_limits<double>::quiet_NaN()); },
          +[](OpcUa_Variant* v) { setScalarDouble(v, -std::numeric_limits<double>::quiet_NaN()); } },
        { +[](OpcUa_Variant* v) { setScalarDouble(v, 0.0); }, +[](OpcUa_Variant* v) { setScalarDouble(v, -0.0); } },
        { +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Boolean; v->Value.Boolean = 1; },
          +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Boolean; v->Value.Boolean = 2; } },
        { +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_String; },
          +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_String; setString(&v->Value.String, ""); } },
    };
    return type;
}

} // namespace

TEST(StackVariant, ValueTable)
{
    checkValueType(variantType());
}

TEST(StackVariant, InitializeAndClearLeaveAllBytesZero)
{
    OpcUa_Variant v;
    // Filling with a nonzero pattern first makes sure the zeros checked below were written by
    // Initialize and were not there by chance.
    std::memset(&v, 0xAB, sizeof(v));
    OpcUa_Variant_Initialize(&v);
    EXPECT_TRUE(allZero(v));
    ValueType<OpcUa_Variant> type = variantType();
    for (size_t i = 0; i < type.samples.size(); i++)
    {
        // The same variant is reused for every sample without a new Initialize, so each sample
        // depends on the Clear before it having left zero bytes.
        type.samples[i](&v);
        OpcUa_Variant_Clear(&v);
        EXPECT_TRUE(allZero(v)) << "sample " << i;
    }
    // Also for what a variant cannot hold: the bytes are zeroed, nothing is freed.
    v.Datatype = 40;
    // Sets all bits of the value. If Clear took the value of an unknown type for a pointer and
    // freed it, this would be an invalid address.
    v.Value.Int64 = -1;
    OpcUa_Variant_Clear(&v);
    EXPECT_TRUE(allZero(v));
}

TEST(StackVariant, CopyRefusesInconsistentMatricesAndArrays)
{
    // One malformed source per row: fill runs on an initialized variant, and what names the row in
    // a failure message.
    struct Row { const char* what; void (*fill)(OpcUa_Variant*); };
    const Row rows[] = {
        { "dimension product overflows", +[](OpcUa_Variant* v) {
              // 65536 * 65536 is 2^32, which becomes 0 when cut to 32 bits and would then pass for
              // an empty matrix. The block of four elements keeps the pointer non-null, so the
              // refusal has to come from the dimensions.
              setMatrixDims(v, OpcUaType_Int32, { 65536, 65536 });
              v->Value.Matrix.Value.Int32Array = allocArray<OpcUa_Int32>(4);
          } },
        { "three dimensions overflow", +[](OpcUa_Variant* v) {
              // The first two dimensions give 4,000,000, which still fits; the third raises it to
              // 8,000,000,000, beyond a 32-bit count. The check therefore has to cover every
              // multiplication, not just the first.
              setMatrixDims(v, OpcUaType_String, { 2000, 2000, 2000 });
              v->Value.Matrix.Value.StringArray = allocArray<OpcUa_String>(4);
          } },
        { "negative dimension", +[](OpcUa_Variant* v) {
              setMatrixDims(v, OpcUaType_Int32, { 2, -2 });
              v->Value.Matrix.Value.Int32Array = allocArray<OpcUa_Int32>(4);
          } },
        { "dimensions missing", +[](OpcUa_Variant* v) {
              v->Datatype = OpcUaType_Int32;
              v->ArrayType = OpcUa_VariantArrayType_Matrix;
              // Claims two dimensions while the Dimensions pointer stays null. The elements are
              // present, so this row isolates the missing dimension list.
              v->Value.Matrix.NoOfDimensions = 2;
              v->Value.Matrix.Value.Int32Array = allocArray<OpcUa_Int32>(4);
          } },
        { "elements missing", +[](OpcUa_Variant* v) { setMatrixDims(v, OpcUaType_Int32, { 2, 2 }); } },
        { "negative dimension count", +[](OpcUa_Variant* v) {
              v->Datatype = OpcUaType_Int32;
              v->ArrayType = OpcUa_VariantArrayType_Matrix;
              v->Value.Matrix.NoOfDimensions = -1;
          } },
        { "array length without elements", +[](OpcUa_Variant* v) {
              v->Datatype = OpcUaType_Int32;
              v->ArrayType = OpcUa_VariantArrayType_Array;
              v->Value.Array.Length = 10;
          } },
        { "array too large to address", +[](OpcUa_Variant* v) {
              v->Datatype = OpcUaType_Int64;
              v->ArrayType = OpcUa_VariantArrayType_Array;
              // 2147483647 elements of 8 bytes need 17179869176 bytes, more than a 32-bit size can
              // express. The block holds just one element, so an attempted copy would read far
              // past its end.
              v->Value.Array.Length = OpcUa_Int32_Max;
              v->Value.Array.Value.Int64Array = allocArray<OpcUa_Int64>(1);
          } },
        { "unknown array kind", +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Int32; v->ArrayType = 3; } },
        { "unknown type", +[](OpcUa_Variant* v) { v->Datatype = 26; v->Value.Int32 = 1; } },
        { "scalar variant", +[](OpcUa_Variant* v) { v->Datatype = OpcUaType_Variant; } },
    };
    for (const Row& row : rows)
    {
        OpcUa_Variant source, copy;
        OpcUa_Variant_Initialize(&source);
        row.fill(&source);
        // CopyTo has to treat its destination as raw memory. The pattern shows that a refused copy
        // still overwrites it with zeros, so the caller is not left with stray pointers.
        std::memset(&copy, 0x5A, sizeof(copy));
        EXPECT_TRUE(OpcUa_IsBad(OpcUa_Variant_CopyTo(&source, &copy))) << row.what;
        EXPECT_TRUE(allZero(copy)) << row.what;
        // The failed copy is now a null variant and each source has a nonzero type, so they must
        // differ. This also runs Compare on the malformed source itself.
        EXPECT_NE(0, OpcUa_Variant_Compare(&source, &copy)) << row.what;
        OpcUa_Variant_Clear(&source); // frees the blocks without walking missing elements
        EXPECT_TRUE(allZero(source)) << row.what;
    }
}

TEST(StackVariant, ScalarPointerTypesMayBeNull)
{
    // A decoded variant may carry a null pointer for a structured scalar.
    OpcUa_Variant a, b;
    OpcUa_Variant_Initialize(&a);
    a.Datatype = OpcUaType_LocalizedText;
    // b has not been initialized at this point; CopyTo writes all of it without reading or freeing
    // what was there.
    ASSERT_EQ(OpcUa_Good, OpcUa_Variant_CopyTo(&a, &b));
    EXPECT_EQ(nullptr, b.Value.LocalizedText);
    EXPECT_EQ(0, OpcUa_Variant_Compare(&a, &b));
    // A null pointer and an allocated but empty text are different values to Compare. The new
    // block belongs to b and is released by its Clear below.
    b.Value.LocalizedText = newScalar<OpcUa_LocalizedText>();
    EXPECT_NE(0, OpcUa_Variant_Compare(&a, &b));
    OpcUa_Variant_Clear(&a);
    OpcUa_Variant_Clear(&b);

    // The Clear above left a zeroed, so setting the type is enough to get a null diagnostic info.
    // It owns no memory and needs no further Clear.
    a.Datatype = OpcUaType_DiagnosticInfo;
    ASSERT_EQ(OpcUa_Good, OpcUa_Variant_CopyTo(&a, &b));
    // The type must survive the copy even though there is no value, so the result does not turn
    // into a null variant.
    EXPECT_EQ(OpcUaType_DiagnosticInfo, b.Datatype);
    EXPECT_EQ(nullptr, b.Value.DiagnosticInfo);
    EXPECT_EQ(0, OpcUa_Variant_Compare(&a, &b));
    OpcUa_Variant_Clear(&b);
    EXPECT_TRUE(allZero(b));
}

TEST(StackDataValue, ValueTable)
{
    ValueType<OpcUa_DataValue> type{ OpcUa_DataValue_Initialize, OpcUa_DataValue_Clear, OpcUa_DataValue_CopyTo,
                                     OpcUa_DataValue_Compare, {}, {} };
    // Most samples change one field of an empty data value. Source and server fields get the same
    // numbers, 5 and 10, so mixing up the two sides would make different samples look alike.
    type.samples = {
        +[](OpcUa_DataValue*) {},
        +[](OpcUa_DataValue* d) { d->StatusCode = OpcUa_BadNoData; },
        +[](OpcUa_DataValue* d) { d->SourceTimestamp = OpcUa_DateTime_FromInt64(5); },
        +[](OpcUa_DataValue* d) { d->ServerTimestamp = OpcUa_DateTime_FromInt64(5); },
        +[](OpcUa_DataValue* d) { d->SourcePicoseconds = 10; },
        +[](OpcUa_DataValue* d) { d->ServerPicoseconds = 10; },
        +[](OpcUa_DataValue* d) { setStringArray(&d->Value, { "a", "b" }); },
        +[](OpcUa_DataValue* d) {
            d->Value.Datatype = OpcUaType_DataValue;
            d->Value.Value.DataValue = newDataValue(1, OpcUa_Good);
            d->ServerTimestamp = OpcUa_DateTime_FromInt64(125911584000000000LL);
        },
    };
    checkValueType(type);

    OpcUa_DataValue dv;
    std::memset(&dv, 0xAB, sizeof(dv));
    OpcUa_DataValue_Initialize(&dv);
    EXPECT_TRUE(allZero(dv));
    setStringArray(&dv.Value, { "x" });
    dv.StatusCode = OpcUa_BadTimeout;
    OpcUa_DataValue_Clear(&dv);
    EXPECT_TRUE(allZero(dv));
}

TEST(StackExtensionObject, ValueTable)
{
    ValueType<OpcUa_ExtensionObject> type{ OpcUa_ExtensionObject_Initialize, OpcUa_ExtensionObject_Clear,
                                           OpcUa_ExtensionObject_CopyTo, OpcUa_ExtensionObject_Compare, {}, {} };
    // The binary samples vary one part at a time around type 5002 with bytes 01 02: a body byte,
    // the type id, the namespace URI, and a null body. The decoded ones do the same with number,
    // text and type.
    type.samples = {
        +[](OpcUa_ExtensionObject*) {},
        +[](OpcUa_ExtensionObject* e) { e->TypeId.NodeId.Identifier.Numeric = 5002; },
        +[](OpcUa_ExtensionObject* e) { setBinary(e, 5002, "\x01\x02", 2); },
        +[](OpcUa_ExtensionObject* e) { setBinary(e, 5002, "\x01\x03", 2); },
        +[](OpcUa_ExtensionObject* e) { setBinary(e, 5003, "\x01\x02", 2); },
        +[](OpcUa_ExtensionObject* e) { setBinary(e, 5002, "\x01\x02", 2); setString(&e->TypeId.NamespaceUri, "urn:x"); },
        +[](OpcUa_ExtensionObject* e) { setBinary(e, 5002, nullptr, -1); },
        +[](OpcUa_ExtensionObject* e) {
            e->TypeId.NodeId.Identifier.Numeric = 5003;
            e->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
            setByteString(&e->Body.Xml, "<Fake/>", 7);
        },
        +[](OpcUa_ExtensionObject* e) { setDecoded(e, &g_fakeType, 1, "one"); },
        +[](OpcUa_ExtensionObject* e) { setDecoded(e, &g_fakeType, 2, "one"); },
        +[](OpcUa_ExtensionObject* e) { setDecoded(e, &g_fakeType, 1, "uno"); },
        +[](OpcUa_ExtensionObject* e) { setDecoded(e, &g_fakeCopyOnlyType, 1, "one"); },
        +[](OpcUa_ExtensionObject* e) {
            // A decoded body that names its type but has no object, so the type's functions must
            // not be handed the null pointer.
            e->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
            e->Body.EncodeableObject.Type = &g_fakeType;
        },
    };
    type.equalPairs = {
        // A decoded body is its type's value, whichever of the type's ids the TypeId carries.
        { +[](OpcUa_ExtensionObject* e) { setDecoded(e, &g_fakeType, 4, "four"); },
          +[](OpcUa_ExtensionObject* e) {
              setDecoded(e, &g_fakeType, 4, "four");
              // The left side keeps 5002 from setDecoded and no namespace URI, while this side
              // carries 5001 with the type's URI. Both ids belong to g_fakeType, so the bodies
              // alone decide the comparison.
              e->TypeId.NodeId.Identifier.Numeric = g_fakeType.TypeId;
              setString(&e->TypeId.NamespaceUri, g_fakeType.NamespaceUri);
          } },
    };
    checkValueType(type);
}

TEST(StackExtensionObject, ClearFreesTheBodyThroughItsType)
{
    // The object itself must come from the heap, since Delete frees it as well as its contents and
    // then sets the pointer to null.
    OpcUa_ExtensionObject* e = newScalar<OpcUa_ExtensionObject>();
    setDecoded(e, &g_fakeType, 1, "owned text"); // a leak of the text would show under the sanitizer
    setString(&e->TypeId.NamespaceUri, "urn:kestrova:test");
    // Tests that ran earlier may already have raised the counter, so only the increase by one is
    // meaningful.
    int before = g_fakeClears;
    OpcUa_ExtensionObject_Delete(&e);
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(before + 1, g_fakeClears);
    OpcUa_ExtensionObject_Delete(&e); // harmless

    // A body whose type has no Clear is still freed.
    OpcUa_EncodeableType plain = g_fakeType;
    // Changes a local copy of the descriptor; altering g_fakeType itself would affect the other
    // tests that share it.
    plain.Clear = nullptr;
    OpcUa_ExtensionObject x;
    OpcUa_ExtensionObject_Initialize(&x);
    x.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    x.Body.EncodeableObject.Type = &plain;
    x.Body.EncodeableObject.Object = OpcUa_Memory_Alloc(sizeof(FakeBody));
    // A zeroed body owns no text. That matters because, without a Clear function, nothing would
    // release one.
    std::memset(x.Body.EncodeableObject.Object, 0, sizeof(FakeBody));
    OpcUa_ExtensionObject_Clear(&x);
    EXPECT_TRUE(allZero(x));
}

TEST(StackExtensionObject, CopyNeedsAWayToCopyTheBody)
{
    OpcUa_EncodeableType noCopy = g_fakeType;
    // Both entries have to go: g_fakeCopyOnlyType shows that Copy alone is still enough for the
    // body to be copied.
    noCopy.Copy = nullptr;
    noCopy.CopyTo = nullptr;
    OpcUa_ExtensionObject e, copy;
    OpcUa_ExtensionObject_Initialize(&e);
    setDecoded(&e, &noCopy, 1, "x");
    std::memset(&copy, 0x11, sizeof(copy));
    EXPECT_EQ(OpcUa_BadNotSupported, OpcUa_ExtensionObject_CopyTo(&e, &copy));
    EXPECT_TRUE(allZero(copy));
    e.Body.EncodeableObject.Type = &g_fakeType; // so that Clear frees the text
    OpcUa_ExtensionObject_Clear(&e);

    // The Clear above left the object empty, so the unknown encoding value is the only reason for
    // the refusal. It owns nothing here and can be dropped without another Clear.
    e.Encoding = static_cast<OpcUa_ExtensionObjectEncoding>(9);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_ExtensionObject_CopyTo(&e, &copy));
    EXPECT_TRUE(allZero(copy));
}

TEST(StackBuiltInHelpers, ElementOperations)
{
    OpcUa_ByteString b;
    std::memset(&b, 0x33, sizeof(b));
    OpcUa_BuiltInType_InitializeElement(OpcUaType_ByteString, &b);
    // The initial state of a byte string is the null value with length -1, not zero bytes, so a
    // memset cannot replace InitializeElement for this type.
    EXPECT_EQ(-1, b.Length);
    EXPECT_EQ(nullptr, b.Data);

    OpcUa_DiagnosticInfo d;
    OpcUa_BuiltInType_InitializeElement(OpcUaType_DiagnosticInfo, &d);
    EXPECT_EQ(-1, d.SymbolicId);

    OpcUa_String s, t;
    setString(&s, "element");
    ASSERT_EQ(OpcUa_Good, OpcUa_BuiltInType_CopyElement(OpcUaType_String, &s, &t));
    EXPECT_EQ(0, OpcUa_BuiltInType_CompareElement(OpcUaType_String, &s, &t));
    // Clearing the source before reading the copy shows that t has its own characters and does not
    // share those of s.
    OpcUa_BuiltInType_ClearElement(OpcUaType_String, &s);
    EXPECT_STREQ("element", OpcUa_String_GetRawString(&t));
    OpcUa_BuiltInType_ClearElement(OpcUaType_String, &t);

    double x = 1.0, y = 2.0;
    EXPECT_LT(OpcUa_BuiltInType_CompareElement(OpcUaType_Double, &x, &y), 0);
    // Overwrites the 2.0 in y with the 1.0 from x, the same call form as for strings but on a
    // plain value.
    EXPECT_EQ(OpcUa_Good, OpcUa_BuiltInType_CopyElement(OpcUaType_Double, &x, &y));
    EXPECT_EQ(1.0, y);
    // The null type has no element to copy, so it is refused instead of being treated as an empty
    // success.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_BuiltInType_CopyElement(OpcUaType_Null, &x, &y));

    // ClearArray clears every element and frees the block (leaks would show under the sanitizer).
    OpcUa_LocalizedText* texts = allocArray<OpcUa_LocalizedText>(3);
    // Element 1 stays empty and the filled ones use different fields, so ClearArray must get past
    // an empty element and release both Text and Locale.
    setString(&texts[0].Text, "a");
    setString(&texts[2].Locale, "en");
    OpcUa_BuiltInType_ClearArray(OpcUaType_LocalizedText, texts, 3);
    // A null array with a nonzero count must be accepted without touching the five elements it
    // claims to have.
    OpcUa_BuiltInType_ClearArray(OpcUaType_String, nullptr, 5);
}
