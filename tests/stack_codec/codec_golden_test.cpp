// Byte-exact agreement with node-opcua: tests/server/golden/encodings.js prints node-opcua's
// encoding of a table of values; here the same values are built, encoded with our encoder and
// compared byte for byte, and node-opcua's bytes are decoded back to equal values.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "codec_util.h"
#include "missing_tool.h"
#include "testpaths.h"

using namespace codectest;

namespace {

// Runs the node script on the first call and keeps its output as a table from case name to hex
// text, which later calls reuse. cases() builds C values under the same names, so the name is what
// ties a value to its expected bytes. To check encoding, a built Value goes through writeValue and
// the Coder, and its hex is compared with the table. To check decoding, the table's hex goes
// through readValue into a Value from emptyLike, and compareValues judges the result. Further
// tests decode structures and whole messages straight from the table.
const std::map<std::string, std::string>& golden()
{
    static std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        std::string cmd = std::string("node '") + KESTROVA_SOURCE_DIR + "/tests/server/golden/encodings.js' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        // popen returns null when no pipe or process could be created; the table then stays empty,
        // which is the state Golden::SetUp looks for.
        if (p == nullptr)
        {
            return t;
        }
        std::string all;
        char buf[65536];
        size_t n;
        // The length of the output is not known in advance and a line may straddle two reads, so
        // everything is gathered first and split into lines afterwards.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        {
            all.append(buf, n);
        }
        pclose(p);
        size_t pos = 0;
        while (pos < all.size())
        {
            size_t end = all.find('\n', pos);
            // The last line may lack its newline. Taking the end of the text instead keeps that
            // entry, and pos = end + 1 then lies past the size and ends the loop.
            if (end == std::string::npos)
            {
                end = all.size();
            }
            std::string line = all.substr(pos, end - pos);
            size_t space = line.find(' ');
            // Only the first space separates: "x 01 02" would give key "x" and value "01 02". A
            // line without a space adds nothing, and a repeated name keeps its last value.
            if (space != std::string::npos)
            {
                t[line.substr(0, space)] = line.substr(space + 1);
            }
            pos = end + 1;
        }
        return t;
    }();
    return table;
}

// One value of a built-in type or of an encodeable type, owned and cleared here.
struct Value
{
    OpcUa_Byte type = 0;                        // built-in type id, or 0 with encodeable set
    OpcUa_EncodeableType* encodeable = nullptr; // structure type
    // Raw room for whichever C structure the case needs, aligned to 16 so that any of them can be
    // placed here. make() checks the size at compile time; a structure built directly through
    // ptr() has to fit in the 512 bytes as well.
    alignas(16) unsigned char storage[512];

    Value() { std::memset(storage, 0, sizeof storage); }
    // The structure type takes precedence over the built-in id, and a Value with neither set
    // clears nothing. Values are handed around by unique_ptr because a plain copy would share the
    // heap pointers in storage and clear them twice.
    ~Value()
    {
        if (encodeable != nullptr)
        {
            encodeable->Clear(storage);
        }
        else if (type != 0)
        {
            OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)type, storage);
        }
    }
    void* ptr() { return storage; }
};

// Copies v byte by byte, so strings and arrays it points to now belong to the returned Value and
// the caller must not clear v. Nothing checks that T is the C type of the given id; a mismatch
// would make encoding, comparing and clearing misread the storage.
template <typename T>
std::unique_ptr<Value> make(OpcUa_Byte type, const T& v)
{
    // The bound repeats the size of Value::storage, so the two numbers have to change together.
    static_assert(sizeof(T) <= 512, "too big");
    auto value = std::make_unique<Value>();
    value->type = type;
    std::memcpy(value->storage, &v, sizeof(T));
    return value;
}

// Gives the decoder a target of the same type as the expected value. The target is initialised
// before use, so its destructor has a valid value to clear even if decoding stops early.
std::unique_ptr<Value> emptyLike(const Value& v)
{
    auto value = std::make_unique<Value>();
    value->type = v.type;
    value->encodeable = v.encodeable;
    if (v.encodeable != nullptr)
    {
        v.encodeable->Initialize(value->storage);
    }
    else
    {
        OpcUa_BuiltInType_InitializeElement((OpcUa_BuiltInType)v.type, value->storage);
    }
    return value;
}

// Picks the encoder method from the type the Value carries. With size null the value is written;
// with a size pointer the encoder reports the length there instead. Plain scalars such as Int32
// have no branch because the table wraps them in a Variant; an id without a branch returns
// BadNotSupported and fails the calling test.
OpcUa_StatusCode writeValue(OpcUa_Encoder* e, Value& v, OpcUa_Int32* size = nullptr)
{
    void* p = v.ptr();
    if (v.encodeable != nullptr)
    {
        return e->WriteEncodeable(e, nullptr, p, v.encodeable, size);
    }
    switch (v.type)
    {
    case OpcUaType_NodeId: return e->WriteNodeId(e, nullptr, (OpcUa_NodeId*)p, size);
    case OpcUaType_ExpandedNodeId: return e->WriteExpandedNodeId(e, nullptr, (OpcUa_ExpandedNodeId*)p, size);
    case OpcUaType_QualifiedName: return e->WriteQualifiedName(e, nullptr, (OpcUa_QualifiedName*)p, size);
    case OpcUaType_LocalizedText: return e->WriteLocalizedText(e, nullptr, (OpcUa_LocalizedText*)p, size);
    case OpcUaType_ExtensionObject: return e->WriteExtensionObject(e, nullptr, (OpcUa_ExtensionObject*)p, size);
    case OpcUaType_DataValue: return e->WriteDataValue(e, nullptr, (OpcUa_DataValue*)p, size);
    case OpcUaType_Variant: return e->WriteVariant(e, nullptr, (OpcUa_Variant*)p, size);
    case OpcUaType_DiagnosticInfo: return e->WriteDiagnosticInfo(e, nullptr, (OpcUa_DiagnosticInfo*)p, size);
    default: return OpcUa_BadNotSupported;
    }
}

// The mirror of writeValue: a type added to one switch is needed in the other too, otherwise its
// case passes one direction and gets BadNotSupported in the other.
OpcUa_StatusCode readValue(OpcUa_Decoder* d, Value& v)
{
    void* p = v.ptr();
    if (v.encodeable != nullptr)
    {
        return d->ReadEncodeable(d, nullptr, v.encodeable, p);
    }
    switch (v.type)
    {
    case OpcUaType_NodeId: return d->ReadNodeId(d, nullptr, (OpcUa_NodeId*)p);
    case OpcUaType_ExpandedNodeId: return d->ReadExpandedNodeId(d, nullptr, (OpcUa_ExpandedNodeId*)p);
    case OpcUaType_QualifiedName: return d->ReadQualifiedName(d, nullptr, (OpcUa_QualifiedName*)p);
    case OpcUaType_LocalizedText: return d->ReadLocalizedText(d, nullptr, (OpcUa_LocalizedText*)p);
    case OpcUaType_ExtensionObject: return d->ReadExtensionObject(d, nullptr, (OpcUa_ExtensionObject*)p);
    case OpcUaType_DataValue: return d->ReadDataValue(d, nullptr, (OpcUa_DataValue*)p);
    case OpcUaType_Variant: return d->ReadVariant(d, nullptr, (OpcUa_Variant*)p);
    case OpcUaType_DiagnosticInfo: return d->ReadDiagnosticInfo(d, nullptr, (OpcUa_DiagnosticInfo*)p);
    default: return OpcUa_BadNotSupported;
    }
}

// Returns 0 for equal values. The type is taken from a alone, so b must hold the same type, which
// emptyLike ensures for decoded values.
int compareValues(Value& a, Value& b)
{
    if (a.encodeable != nullptr)
    {
        return a.encodeable->Compare(a.ptr(), b.ptr());
    }
    return OpcUa_BuiltInType_CompareElement((OpcUa_BuiltInType)a.type, a.ptr(), b.ptr());
}

// ---------------------------------------------------------------- the values of the table

const OpcUa_Guid kGuid = guid("72962B91-FA75-4AE6-8D28-B404DC7DAF63");
// Used by the date cases, several data values and both structure headers, so a change here alters
// the bytes of many cases and needs the same change in the script.
const OpcUa_DateTime kDate = dateTime(2024, 1, 2, 3, 4, 5, 678);
const OpcUa_DateTime kDate2 = dateTime(1999, 12, 31, 23, 59, 59, 1);

// Wraps a scalar in a Variant, so the case covers the type byte as well as the value: v_boolean
// becomes 01 (Boolean) followed by 01 (true).
template <typename T>
std::unique_ptr<Value> var(OpcUa_Byte type, const T& v) { return make(OpcUaType_Variant, scalarOf(type, v)); }
// Wraps an array in a Variant. Callers name T explicitly because it cannot be deduced from a
// braced list. For a_byte the bytes are 83 (Byte, 3, plus the array flag 80), the length 03000000,
// then 01 02 ff.
template <typename T>
std::unique_ptr<Value> arr(OpcUa_Byte type, const std::vector<T>& v) { return make(OpcUaType_Variant, arrayOf(type, v)); }

// Builds an extension object whose body is a live Range. CreateExtension hands back a pointer into
// the body it attached to eo, so the values written through r end up in the returned object, which
// also carries the ownership.
OpcUa_ExtensionObject rangeObject(double low, double high)
{
    OpcUa_ExtensionObject eo;
    OpcUa_ExtensionObject_Initialize(&eo);
    OpcUa_Range* r = nullptr;
    OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, &eo, (OpcUa_Void**)&r);
    r->Low = low;
    r->High = high;
    return eo;
}

// Takes over the contents of v by plain assignment, so the caller must not clear v afterwards. The
// default status 0 is Good; timestamps and picoseconds keep their initial values unless a case
// sets them.
OpcUa_DataValue dataValue(OpcUa_Variant v, OpcUa_StatusCode status = 0)
{
    OpcUa_DataValue dv;
    OpcUa_DataValue_Initialize(&dv);
    dv.Value = v;
    dv.StatusCode = status;
    return dv;
}

// Cases start from the initialised state and set just the fields they want on the wire. Zeroing by
// hand would not be the same, because 0 is a real string table index here, as di_all shows.
OpcUa_DiagnosticInfo diag()
{
    OpcUa_DiagnosticInfo di;
    OpcUa_DiagnosticInfo_Initialize(&di);
    return di;
}

// Pads the number to six digits so that names have equal length: padded(1) gives
// "Demo.Static.Scalar.Node000001", 29 characters, well within buf.
std::string padded(int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Demo.Static.Scalar.Node%06d", i);
    return buf;
}

// Fields not assigned here keep their initial values and are still part of the encoding. The
// token's memory passes to whichever request the header is assigned to.
OpcUa_RequestHeader requestHeader()
{
    OpcUa_RequestHeader h;
    OpcUa_RequestHeader_Initialize(&h);
    h.AuthenticationToken = opaqueId(0, {'t', 'o', 'k', 'e', 'n'});
    h.Timestamp = kDate;
    h.RequestHandle = 7;
    h.TimeoutHint = 10000;
    return h;
}

// Builds the request in place inside v. The encodeable type is set first, so from then on the
// destructor of v clears the whole request, nested arrays included. The returned pointer refers to
// storage in v and is valid only as long as v.
OpcUa_ReadRequest* readRequest(Value& v)
{
    v.encodeable = &OpcUa_ReadRequest_EncodeableType;
    auto* r = (OpcUa_ReadRequest*)v.ptr();
    OpcUa_ReadRequest_Initialize(r);
    r->RequestHeader = requestHeader();
    r->TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
    // The count must match the allocation on the next line, since encoding and clearing walk the
    // array by this count.
    r->NoOfNodesToRead = 2;
    r->NodesToRead = (OpcUa_ReadValueId*)OpcUa_Memory_Alloc(2 * sizeof(OpcUa_ReadValueId));
    for (int i = 0; i < 2; i++)
    {
        // Freshly allocated memory has no defined content, so each element is initialised before
        // any field is set; otherwise clearing could follow stray pointers.
        OpcUa_ReadValueId_Initialize(&r->NodesToRead[i]);
        r->NodesToRead[i].AttributeId = 13;
    }
    r->NodesToRead[0].NodeId = stringId(2, "Demo.Static.Scalar.Double");
    r->NodesToRead[1].NodeId = numericId(0, 2258);
    // Only the second node gets a range and a data encoding. The first leaves them at their
    // initial values, so one request covers both the unset and the filled form.
    r->NodesToRead[1].IndexRange = str("1:2");
    r->NodesToRead[1].DataEncoding = qname(0, "Default Binary");
    return r;
}

// Builds a response in place with two levels of arrays, one result that holds three references. As
// in readRequest, v owns everything from the moment its type is set.
OpcUa_BrowseResponse* browseResponse(Value& v)
{
    v.encodeable = &OpcUa_BrowseResponse_EncodeableType;
    auto* r = (OpcUa_BrowseResponse*)v.ptr();
    OpcUa_BrowseResponse_Initialize(r);
    r->ResponseHeader.Timestamp = kDate;
    r->ResponseHeader.RequestHandle = 8;
    r->NoOfResults = 1;
    r->Results = (OpcUa_BrowseResult*)OpcUa_Memory_Alloc(sizeof(OpcUa_BrowseResult));
    OpcUa_BrowseResult_Initialize(r->Results);
    r->Results->NoOfReferences = 3;
    // NoOfReferences, this allocation and the loop bound below all use 3 and have to stay in step.
    r->Results->References = (OpcUa_ReferenceDescription*)OpcUa_Memory_Alloc(3 * sizeof(OpcUa_ReferenceDescription));
    for (int i = 0; i < 3; i++)
    {
        OpcUa_ReferenceDescription* ref = &r->Results->References[i];
        OpcUa_ReferenceDescription_Initialize(ref);
        // The names end in 000001 to 000003. The string lives for one iteration only, so nothing
        // stored in the reference may keep pointing at it.
        std::string text = padded(i + 1);
        ref->ReferenceTypeId = numericId(0, 47);
        ref->IsForward = OpcUa_True;
        ref->NodeId = expandedId(stringId(2, text.c_str()), nullptr, 0);
        ref->BrowseName = qname(2, text.c_str());
        ref->DisplayName = ltext("en", text.c_str());
        ref->NodeClass = OpcUa_NodeClass_Variable;
        ref->TypeDefinition = expandedId(numericId(0, 63), nullptr, 0);
    }
    return r;
}

using Builder = std::function<std::unique_ptr<Value>()>;

// Stores builders rather than values, so each call yields a fresh Value that a test may own and
// destroy without affecting another test. Names starting with v_ are mostly scalars in a Variant,
// a_ arrays and m_ matrices; the rest encode a type directly or, with s_, a whole structure. A new
// entry needs a line of the same name from the script.
const std::vector<std::pair<std::string, Builder>>& cases()
{
    static const std::vector<std::pair<std::string, Builder>> table = {
        {"v_boolean", [] { return var(OpcUaType_Boolean, (OpcUa_Boolean)1); }},
        {"v_sbyte", [] { return var(OpcUaType_SByte, (OpcUa_SByte)-5); }},
        {"v_byte", [] { return var(OpcUaType_Byte, (OpcUa_Byte)200); }},
        {"v_int16", [] { return var(OpcUaType_Int16, (OpcUa_Int16)-1234); }},
        {"v_uint16", [] { return var(OpcUaType_UInt16, (OpcUa_UInt16)54321); }},
        {"v_int32", [] { return var(OpcUaType_Int32, (OpcUa_Int32)-123456789); }},
        {"v_uint32", [] { return var(OpcUaType_UInt32, (OpcUa_UInt32)4000000000u); }},
        {"v_int64", [] { return var(OpcUaType_Int64, (OpcUa_Int64)-1234567890123LL); }},
        {"v_uint64", [] { return var(OpcUaType_UInt64, (OpcUa_UInt64)0xfedcba9876543210ULL); }},
        {"v_float", [] { return var(OpcUaType_Float, (OpcUa_Float)3.5f); }},
        {"v_double", [] { return var(OpcUaType_Double, (OpcUa_Double)3.141592653589793); }},
        {"v_string", [] { return var(OpcUaType_String, str("h\xc3\xa9llo w\xc3\xb6rld")); }},
        {"v_string_null", [] { return var(OpcUaType_String, str(nullptr)); }},
        {"v_datetime", [] { return var(OpcUaType_DateTime, kDate); }},
        {"v_guid", [] { return var(OpcUaType_Guid, kGuid); }},
        {"v_bytestring", [] { return var(OpcUaType_ByteString, bytes({0, 1, 2, 255})); }},
        {"v_xmlelement", [] { return var(OpcUaType_XmlElement, bytes({'<', 'a', '>', 'b', '<', '/', 'a', '>'})); }},
        {"v_nodeid", [] { return var(OpcUaType_NodeId, stringId(2, "Demo.Node")); }},
        {"v_expandednodeid", [] { return var(OpcUaType_ExpandedNodeId, expandedId(numericId(0, 77), "urn:example:ns", 2)); }},
        {"v_statuscode", [] { return var(OpcUaType_StatusCode, (OpcUa_StatusCode)0x80340000u); }},
        {"v_qualifiedname", [] { return var(OpcUaType_QualifiedName, qname(3, "Browse")); }},
        {"v_localizedtext", [] { return var(OpcUaType_LocalizedText, ltext("de", "Hallo")); }},
        {"v_extensionobject", [] { return var(OpcUaType_ExtensionObject, rangeObject(1.5, 99)); }},
        {"v_datavalue", [] { return var(OpcUaType_DataValue, dataValue(scalarOf(OpcUaType_Double, 2.25), 0x40000000u)); }},
        {"v_diagnosticinfo", [] {
             OpcUa_DiagnosticInfo di = diag();
             di.SymbolicId = 3;
             di.AdditionalInfo = str("info");
             // The inner info is allocated with the stack's allocator because clearing the outer
             // info also disposes of the inner one; a pointer to a local would break that.
             di.InnerDiagnosticInfo = (OpcUa_DiagnosticInfo*)OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo));
             *di.InnerDiagnosticInfo = diag();
             di.InnerDiagnosticInfo->LocalizedText = 1;
             return var(OpcUaType_DiagnosticInfo, di);
         }},
        {"a_boolean", [] { return arr<OpcUa_Boolean>(OpcUaType_Boolean, {1, 0, 1}); }},
        {"a_sbyte", [] { return arr<OpcUa_SByte>(OpcUaType_SByte, {-1, 2, -128}); }},
        {"a_byte", [] { return arr<OpcUa_Byte>(OpcUaType_Byte, {1, 2, 255}); }},
        {"a_int16", [] { return arr<OpcUa_Int16>(OpcUaType_Int16, {-1, 2, 32767}); }},
        {"a_uint16", [] { return arr<OpcUa_UInt16>(OpcUaType_UInt16, {1, 65535}); }},
        {"a_int32", [] { return arr<OpcUa_Int32>(OpcUaType_Int32, {-1, 0, 2147483647}); }},
        {"a_uint32", [] { return arr<OpcUa_UInt32>(OpcUaType_UInt32, {1, 4294967295u}); }},
        {"a_int64", [] { return arr<OpcUa_Int64>(OpcUaType_Int64, {-1, 1LL << 40}); }},
        {"a_uint64", [] { return arr<OpcUa_UInt64>(OpcUaType_UInt64, {0, ~0ULL}); }},
        {"a_float", [] { return arr<OpcUa_Float>(OpcUaType_Float, {1.5f, -2.25f}); }},
        {"a_double", [] { return arr<OpcUa_Double>(OpcUaType_Double, {1e300, -0.5, 0}); }},
        {"a_string", [] { return arr<OpcUa_String>(OpcUaType_String, {str("a"), str(nullptr), str(""), str("\xe2\x82\xac")}); }},
        {"a_datetime", [] { return arr<OpcUa_DateTime>(OpcUaType_DateTime, {kDate, kDate2}); }},
        {"a_guid", [] { return arr<OpcUa_Guid>(OpcUaType_Guid, {kGuid, guid("00000000-0000-0000-0000-000000000001")}); }},
        {"a_bytestring", [] {
             // A null byte string beside a filled one: {9, 8} is written as 02000000 09 08, the
             // null one as length -1, ffffffff, with no bytes after it.
             OpcUa_ByteString null;
             OpcUa_ByteString_Initialize(&null);
             return arr<OpcUa_ByteString>(OpcUaType_ByteString, {bytes({9, 8}), null});
         }},
        {"a_xmlelement", [] { return arr<OpcUa_XmlElement>(OpcUaType_XmlElement, {bytes({'<', 'x', '/', '>'}), bytes({'<', 'y', '>', 'z', '<', '/', 'y', '>'})}); }},
        {"a_nodeid", [] {
             // Covers each NodeId form in one array. (0, 42) fits the two-byte form 00 2a and (3,
             // 1000) the four-byte form 01 03 e803. In (300, 70000) the namespace exceeds one byte
             // and the identifier two, so it takes the full form 02 2c01 70110100.
             return arr<OpcUa_NodeId>(OpcUaType_NodeId, {numericId(0, 42), numericId(3, 1000), numericId(300, 70000), stringId(1, "Hello"),
                                                         guidId(4, kGuid), opaqueId(5, {1, 2, 3})});
         }},
        {"a_expandednodeid", [] {
             // The first element has a namespace URI and server index 0, the second no URI and
             // server index 3. Flag 80 marks the URI and 40 the server index, so the encodings
             // begin with 80 05 and 41 02.
             return arr<OpcUa_ExpandedNodeId>(OpcUaType_ExpandedNodeId, {expandedId(numericId(0, 5), "urn:x", 0), expandedId(numericId(2, 9), nullptr, 3)});
         }},
        {"a_statuscode", [] { return arr<OpcUa_StatusCode>(OpcUaType_StatusCode, {0, 0x80340000u, 0x40000000u}); }},
        {"a_qualifiedname", [] { return arr<OpcUa_QualifiedName>(OpcUaType_QualifiedName, {qname(0, "A"), qname(7, "Bee")}); }},
        {"a_localizedtext", [] { return arr<OpcUa_LocalizedText>(OpcUaType_LocalizedText, {ltext("en", "one"), ltext(nullptr, "two"), ltext(nullptr, nullptr)}); }},
        {"a_extensionobject", [] { return arr<OpcUa_ExtensionObject>(OpcUaType_ExtensionObject, {rangeObject(0, 1), rangeObject(-5, 5)}); }},
        {"a_datavalue", [] {
             // With a null Variant, just the status (02) and server timestamp (08) are present, so
             // this element starts with mask 0a, while the first one, holding only a value, starts
             // with 01.
             OpcUa_DataValue second = dataValue(OpcUa_Variant{}, 0x80340000u);
             second.ServerTimestamp = kDate;
             return arr<OpcUa_DataValue>(OpcUaType_DataValue, {dataValue(scalarOf(OpcUaType_Int32, (OpcUa_Int32)7)), second});
         }},
        {"a_variant", [] {
             // The last element is itself an array, so its type byte is 8b (Double, 0b, plus 80)
             // and a length follows, unlike the scalars before it.
             return arr<OpcUa_Variant>(OpcUaType_Variant, {scalarOf(OpcUaType_Int32, (OpcUa_Int32)1), scalarOf(OpcUaType_String, str("two")),
                                                           arrayOf<OpcUa_Double>(OpcUaType_Double, {3, 4})});
         }},
        {"a_empty", [] { return arr<OpcUa_Int32>(OpcUaType_Int32, {}); }},
        {"m_int32", [] { return make(OpcUaType_Variant, matrix(arrayOf<OpcUa_Int32>(OpcUaType_Int32, {1, 2, 3, 4, 5, 6}), {2, 3})); }},
        {"m_string", [] {
             // The dimensions multiply to 1 * 2 * 2 = 4, the number of strings. The type byte is
             // cc: String (0c) with the array (80) and dimensions (40) flags.
             return make(OpcUaType_Variant, matrix(arrayOf<OpcUa_String>(OpcUaType_String, {str("a"), str("b"), str("c"), str("d")}), {1, 2, 2}));
         }},
        {"v_null", [] { return make(OpcUaType_Variant, OpcUa_Variant{}); }},
        {"nid_twobyte", [] { return make(OpcUaType_NodeId, numericId(0, 42)); }},
        {"nid_fourbyte", [] { return make(OpcUaType_NodeId, numericId(3, 1000)); }},
        {"nid_numeric", [] { return make(OpcUaType_NodeId, numericId(300, 70000)); }},
        {"nid_string", [] { return make(OpcUaType_NodeId, stringId(1, "Hello")); }},
        {"nid_guid", [] { return make(OpcUaType_NodeId, guidId(4, kGuid)); }},
        {"nid_opaque", [] { return make(OpcUaType_NodeId, opaqueId(5, {1, 2, 3})); }},
        {"exp_uri", [] { return make(OpcUaType_ExpandedNodeId, expandedId(numericId(0, 5), "urn:x", 0)); }},
        {"exp_uri_server", [] { return make(OpcUaType_ExpandedNodeId, expandedId(stringId(0, "S"), "urn:y", 7)); }},
        {"exp_server", [] { return make(OpcUaType_ExpandedNodeId, expandedId(numericId(2, 9), nullptr, 3)); }},
        {"qn", [] { return make(OpcUaType_QualifiedName, qname(2, "Name")); }},
        {"lt_none", [] { return make(OpcUaType_LocalizedText, ltext(nullptr, nullptr)); }},
        {"lt_locale", [] { return make(OpcUaType_LocalizedText, ltext("fr", nullptr)); }},
        {"lt_text", [] { return make(OpcUaType_LocalizedText, ltext(nullptr, "only")); }},
        {"lt_both", [] { return make(OpcUaType_LocalizedText, ltext("en-US", "both")); }},
        {"dv_empty", [] { return make(OpcUaType_DataValue, dataValue(OpcUa_Variant{})); }},
        {"dv_value", [] { return make(OpcUaType_DataValue, dataValue(scalarOf(OpcUaType_Double, 1.0))); }},
        {"dv_status", [] { return make(OpcUaType_DataValue, dataValue(OpcUa_Variant{}, 0x80340000u)); }},
        {"dv_source", [] {
             // Neither value nor status is set, so the mask is 14: source timestamp (04) and
             // source picoseconds (10).
             OpcUa_DataValue dv = dataValue(OpcUa_Variant{});
             dv.SourceTimestamp = kDate;
             dv.SourcePicoseconds = 1234;
             return make(OpcUaType_DataValue, dv);
         }},
        {"dv_server", [] {
             // The server counterpart of dv_source, with mask 28: server timestamp (08) and server
             // picoseconds (20).
             OpcUa_DataValue dv = dataValue(OpcUa_Variant{});
             dv.ServerTimestamp = kDate2;
             dv.ServerPicoseconds = 5;
             return make(OpcUaType_DataValue, dv);
         }},
        {"dv_all", [] {
             // Sets the six optional parts together, mask 3f. The two dates and the two picosecond
             // values differ, so mixing up source and server would change the bytes.
             OpcUa_DataValue dv = dataValue(scalarOf(OpcUaType_String, str("x")), 0x40920000u);
             dv.SourceTimestamp = kDate;
             dv.SourcePicoseconds = 1;
             dv.ServerTimestamp = kDate2;
             dv.ServerPicoseconds = 9999;
             return make(OpcUaType_DataValue, dv);
         }},
        {"di_empty", [] { return make(OpcUaType_DiagnosticInfo, diag()); }},
        {"di_symbolic", [] {
             // Just one field is present: mask 01, then 03000000.
             OpcUa_DiagnosticInfo di = diag();
             di.SymbolicId = 3;
             return make(OpcUaType_DiagnosticInfo, di);
         }},
        {"di_all", [] {
             // The four indexes get different values so that a swap between fields shows up in the
             // bytes.
             OpcUa_DiagnosticInfo di = diag();
             di.SymbolicId = 1;
             di.NamespaceUri = 2;
             di.Locale = 3;
             di.LocalizedText = 4;
             di.AdditionalInfo = str("more");
             di.InnerStatusCode = 0x80340000u;
             auto* inner = (OpcUa_DiagnosticInfo*)OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo));
             *inner = diag();
             // Index 0 must still be written, because an index counts as absent by its initial
             // value and not by being zero.
             inner->LocalizedText = 0;
             inner->InnerDiagnosticInfo = (OpcUa_DiagnosticInfo*)OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo));
             *inner->InnerDiagnosticInfo = diag();
             // A third level: this info carries only a text, so it ends the chain with mask 10.
             inner->InnerDiagnosticInfo->AdditionalInfo = str("deep");
             // Attaches the finished chain; from here di owns both inner levels, and the Value
             // made from it clears them.
             di.InnerDiagnosticInfo = inner;
             return make(OpcUaType_DiagnosticInfo, di);
         }},
        {"eo_null", [] {
             // An untouched extension object: no type id and no body.
             OpcUa_ExtensionObject eo;
             OpcUa_ExtensionObject_Initialize(&eo);
             return make(OpcUaType_ExtensionObject, eo);
         }},
        {"eo_range", [] { return make(OpcUaType_ExtensionObject, rangeObject(2, 3)); }},
        {"eo_unknown", [] {
             OpcUa_ExtensionObject eo;
             OpcUa_ExtensionObject_Initialize(&eo);
             eo.TypeId.NodeId = numericId(2, 5001);
             eo.TypeId.NamespaceUri = str("urn:example:ns"); // the decoder records the URI of index 2
             eo.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
             eo.Body.Binary = bytes({1, 2, 3, 4, 5});
             // The size has to agree with the five bytes of the body set above.
             eo.BodySize = 5;
             return make(OpcUaType_ExtensionObject, eo);
         }},
        {"s_readrequest", [] {
             auto v = std::make_unique<Value>();
             // The returned pointer can be dropped because the request lives inside *v.
             readRequest(*v);
             return v;
         }},
        {"s_browseresponse", [] {
             auto v = std::make_unique<Value>();
             browseResponse(*v);
             return v;
         }},
    };
    return table;
}

// googletest creates a new fixture for each test, so every test gets its own coder, while the
// cases looped over within one test share it.
class Golden : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (golden().empty())
        {
            KESTROVA_SKIP_MISSING_TOOL("node or node-opcua missing (run scripts/setup.sh)");
        }
    }
    Coder coder;
};

// Lists each name missing from the script's output, where the other tests would stop at the first
// one because at() throws. The check runs one way: script entries without a case here go
// unnoticed.
TEST_F(Golden, TableCoversEveryCase)
{
    for (auto& c : cases())
    {
        EXPECT_TRUE(golden().count(c.first)) << c.first;
    }
}

// Encodes each case twice from the same Value, once for the bytes and once for the size.
TEST_F(Golden, OurEncodingMatchesNodeOpcua)
{
    for (auto& c : cases())
    {
        SCOPED_TRACE(c.first);
        auto value = c.second();
        Bytes out;
        ASSERT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return writeValue(e, *value); }));
        EXPECT_EQ(golden().at(c.first), toHex(out));
        // size mode measures the same without writing
        OpcUa_Int32 size = -1;
        Bytes none;
        ASSERT_EQ(OpcUa_Good, coder.encode(none, [&](OpcUa_Encoder* e) { return writeValue(e, *value, &size); }));
        EXPECT_TRUE(none.empty());
        // size started at -1, so a call that returned Good without setting it would fail here.
        EXPECT_EQ((OpcUa_Int32)out.size(), size);
    }
}

// Decodes foreign bytes instead of our own output, so an error made the same way in our encoder
// and decoder cannot cancel out.
TEST_F(Golden, NodeOpcuaEncodingDecodesToEqualValue)
{
    for (auto& c : cases())
    {
        SCOPED_TRACE(c.first);
        auto expected = c.second();
        auto decoded = emptyLike(*expected);
        Bytes in = fromHex(golden().at(c.first));
        OpcUa_UInt32 consumed = 0;
        ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return readValue(d, *decoded); }, &consumed));
        // The whole input has to be used up; a decoder that stops early could otherwise still
        // produce an equal value.
        EXPECT_EQ(in.size(), consumed);
        EXPECT_EQ(0, compareValues(*expected, *decoded));
    }
}

// Checks the in-memory form that a byte comparison cannot see: a body of a known type becomes a
// structure at once, one of an unknown type stays as raw bytes.
TEST_F(Golden, KnownBodiesDecodeEagerlyKeepingTheWireTypeId)
{
    OpcUa_ExtensionObject eo;
    ASSERT_EQ(OpcUa_Good, coder.decode(fromHex(golden().at("eo_range")), [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, eo.Encoding);
    EXPECT_EQ(&OpcUa_Range_EncodeableType, eo.Body.EncodeableObject.Type);
    // The type id remains the id of the binary encoding as received and is not replaced by another
    // id of the same type.
    EXPECT_EQ(OpcUa_Range_EncodeableType.BinaryEncodingTypeId, eo.TypeId.NodeId.Identifier.Numeric);
    EXPECT_EQ(2.0, ((OpcUa_Range*)eo.Body.EncodeableObject.Object)->Low);
    EXPECT_EQ(3.0, ((OpcUa_Range*)eo.Body.EncodeableObject.Object)->High);
    // eo is reused for the next decode, so the Range it owns is released first.
    OpcUa_ExtensionObject_Clear(&eo);

    ASSERT_EQ(OpcUa_Good, coder.decode(fromHex(golden().at("eo_unknown")), [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, nullptr, &eo); }));
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_Binary, eo.Encoding);
    EXPECT_EQ(2, eo.TypeId.NodeId.NamespaceIndex);
    EXPECT_EQ(5, eo.BodySize);
    OpcUa_ExtensionObject_Clear(&eo);
}

// Structures without a C twin here: node-opcua's bytes decode, and our encoder writes them back
// unchanged.
TEST_F(Golden, StructuresRoundTripByteExact)
{
    struct S
    {
        const char* name;
        OpcUa_EncodeableType* type;
    };
    const S structures[] = {
        {"s_readrequest", &OpcUa_ReadRequest_EncodeableType},
        {"s_browseresponse", &OpcUa_BrowseResponse_EncodeableType},
        {"s_createsessionrequest", &OpcUa_CreateSessionRequest_EncodeableType},
        {"s_endpointdescription", &OpcUa_EndpointDescription_EncodeableType},
        {"s_pubsubconfiguration", &OpcUa_PubSubConfigurationDataType_EncodeableType},
        {"s_uabinaryfile", &OpcUa_UABinaryFileDataType_EncodeableType},
    };
    for (const S& s : structures)
    {
        SCOPED_TRACE(s.name);
        // Some of these names are not in cases(), so TableCoversEveryCase does not vouch for them;
        // checking here gives a clear failure before at() could throw.
        ASSERT_TRUE(golden().count(s.name));
        Bytes in = fromHex(golden().at(s.name));
        // The type is known only at run time, so the object lives in a buffer of the size the type
        // description gives.
        std::vector<unsigned char> object(s.type->AllocationSize);
        OpcUa_UInt32 consumed = 0;
        ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadEncodeable(d, nullptr, s.type, object.data()); }, &consumed));
        EXPECT_EQ(in.size(), consumed);
        Bytes out;
        // A non-fatal check, so that a failed encoding still reaches Clear below.
        EXPECT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteEncodeable(e, nullptr, object.data(), s.type, nullptr); }));
        EXPECT_EQ(golden().at(s.name), toHex(out));
        // The vector frees only its own bytes; strings and arrays that decoding attached to the
        // object have to be released through the type.
        s.type->Clear(object.data());
    }
}

// A round trip alone would accept fields that are misplaced the same way in both directions, so
// selected fields are read here by name.
TEST_F(Golden, StructureContentsAsBuilt)
{
    // PubSub configuration: the data set source and the address are decoded bodies
    Bytes in = fromHex(golden().at("s_pubsubconfiguration"));
    // Passed in without being initialised, so ReadEncodeable has to set up the whole structure
    // itself.
    OpcUa_PubSubConfigurationDataType config;
    ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) {
        return d->ReadEncodeable(d, nullptr, &OpcUa_PubSubConfigurationDataType_EncodeableType, &config);
    }));
    ASSERT_EQ(1, config.NoOfPublishedDataSets);
    ASSERT_EQ(1, config.NoOfConnections);
    EXPECT_TRUE(config.Enabled);
    const OpcUa_ExtensionObject& source = config.PublishedDataSets[0].DataSetSource;
    // The encoding and type are asserted before the cast below, which would otherwise reinterpret
    // a body of another kind.
    ASSERT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, source.Encoding);
    ASSERT_EQ(&OpcUa_PublishedDataItemsDataType_EncodeableType, source.Body.EncodeableObject.Type);
    auto* items = (OpcUa_PublishedDataItemsDataType*)source.Body.EncodeableObject.Object;
    ASSERT_EQ(1, items->NoOfPublishedData);
    EXPECT_STREQ("Demo.Temperature", OpcUa_String_GetRawString(&items->PublishedData[0].PublishedVariable.Identifier.String));
    const OpcUa_ExtensionObject& address = config.Connections[0].Address;
    ASSERT_EQ(&OpcUa_NetworkAddressUrlDataType_EncodeableType, address.Body.EncodeableObject.Type);
    EXPECT_STREQ("opc.udp://239.0.0.1:4840",
                 OpcUa_String_GetRawString(&((OpcUa_NetworkAddressUrlDataType*)address.Body.EncodeableObject.Object)->Url));
    OpcUa_PubSubConfigurationDataType_Clear(&config);

    // binary file: header pairs and the body variant
    in = fromHex(golden().at("s_uabinaryfile"));
    OpcUa_UABinaryFileDataType file;
    ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) {
        return d->ReadEncodeable(d, nullptr, &OpcUa_UABinaryFileDataType_EncodeableType, &file);
    }));
    ASSERT_EQ(1, file.NoOfNamespaces);
    EXPECT_STREQ("schema.bsd", OpcUa_String_GetRawString(&file.SchemaLocation));
    ASSERT_EQ(1, file.NoOfFileHeader);
    EXPECT_EQ(OpcUaType_String, file.FileHeader[0].Value.Datatype);
    // Type, array kind and length are fatal checks because the line after them reads the Int32
    // array member and its third element directly.
    ASSERT_EQ(OpcUaType_Int32, file.Body.Datatype);
    ASSERT_EQ(OpcUa_VariantArrayType_Array, file.Body.ArrayType);
    ASSERT_EQ(3, file.Body.Value.Array.Length);
    EXPECT_EQ(30, file.Body.Value.Array.Value.Int32Array[2]);
    OpcUa_UABinaryFileDataType_Clear(&file);
}

// A message is the encoding id followed by the body. ReadMessage receives no type and must find it
// from that id, which is why the returned type is compared by address before it is used to write
// the message back.
TEST_F(Golden, MessagesWithTheirEncodingId)
{
    const struct
    {
        const char* name;
        OpcUa_EncodeableType* type;
    } messages[] = {{"msg_readrequest", &OpcUa_ReadRequest_EncodeableType},
                    {"msg_browseresponse", &OpcUa_BrowseResponse_EncodeableType},
                    {"msg_readresponse", &OpcUa_ReadResponse_EncodeableType}};
    for (auto& m : messages)
    {
        SCOPED_TRACE(m.name);
        Bytes in = fromHex(golden().at(m.name));
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadMessage(d, &type, &message); }));
        ASSERT_EQ(m.type, type);
        Bytes out;
        EXPECT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteMessage(e, message, type); }));
        EXPECT_EQ(golden().at(m.name), toHex(out));
        // ReadMessage allocated the object, so it is deleted together with its contents, using the
        // type that was returned with it.
        OpcUa_EncodeableObject_Delete(type, &message);
    }
}

} // namespace
