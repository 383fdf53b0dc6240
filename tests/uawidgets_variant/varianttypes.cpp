/*
 * Builds OPC UA type definitions and matching sample values for the variant tests. Small helpers
 * make the fields, structure() and optionSet() assemble them, and each type function keeps its
 * definition in a function-local static and returns it by value, so a type that nests another has
 * that one built first, on demand. TypeCache puts copies of the definitions into a dictionary that
 * answers lookups by type id. The value functions fill generic values by field index, switch
 * number or bit position, so a change to the order in a type function must be matched in the
 * function that fills it.
 */
#include "varianttypes.h"

#include "hardvalues.h"

#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>

#include <opcua_memory.h>

#include <cstring>

namespace varianttypes {

namespace {

// The built-in type number doubles as the data type id in namespace 0, because OPC UA gives both
// the same number, for example 11 for Double. Value rank 1 is a one-dimensional array, -1 a
// scalar.
UaStructureField field(const char* name, int type, bool array = false, bool optional = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setDataTypeId(UaNodeId(static_cast<OpcUa_UInt32>(type), 0), nullptr);
    f.setBuiltInType(type);
    f.setValueRank(array ? 1 : -1);
    f.setOptional(optional);
    return f;
}

UaStructureField nested(const char* name, const UaStructureDefinition& d, bool array = false, bool optional = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setStructureDefinition(d);
    f.setValueRank(array ? 1 : -1);
    f.setOptional(optional);
    return f;
}

UaStructureField optionSetField(const char* name, const UaOptionSetDefinition& d)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setOptionSetDefinition(d);
    f.setValueRank(-1);
    return f;
}

// Takes two ids per type: `id` for the data type and `id + 1` for its binary encoding, both in
// namespace 2. Point uses 3001 and 3002, so the next free id is 3003; reusing an encoding id would
// make two types indistinguishable in a body.
UaStructureDefinition structure(const char* name, OpcUa_UInt32 id, const std::vector<UaStructureField>& fields,
                                bool isUnion = false)
{
    UaStructureDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    d.setNamespaceUri(UaString("urn:kestrova:generic"));
    d.setUnion(isUnion);
    for (const UaStructureField& f : fields)
        d.addField(f);
    return d;
}

// The int of each pair is a bit position, not a mask: position 2 stands for the number 4 in the
// value. The encoding id is again `id + 1`.
UaOptionSetDefinition optionSet(const char* name, OpcUa_UInt32 id, int code, const std::vector<std::pair<const char*, int>>& bits)
{
    UaOptionSetDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    d.setBaseTypeCode(code);
    for (const auto& b : bits)
    {
        UaEnumValue bit;
        bit.setName(UaString(b.first));
        bit.setValue(b.second);
        d.addOptionBit(bit);
    }
    return d;
}

UaVariant encoded(const UaAbstractGenericValue& value)
{
    UaVariant v;
    value.toVariant(v, 1);
    return v;
}

// The ExtensionObject of `value` with another binary body.
UaVariant withBody(const UaVariant& value, const QByteArray& body)
{
    UaExtensionObjectValue object = objectOf(value);
    OpcUa_ByteString* raw = object.binaryBody();
    // Releases the old bytes before copyOut() overwrites the pointer and length, otherwise they
    // would leak. Only the body changes, so the object still announces the type of `value`;
    // nothing here checks that the new bytes fit that type.
    OpcUa_ByteString_Clear(raw);
    UaByteString(body.size(), reinterpret_cast<const OpcUa_Byte*>(body.constData())).copyOut(raw);
    UaVariant v;
    v.assignExtensionObject(object);
    return v;
}

} // namespace

// Each definition is copied to the heap for the dictionary, apart from the static one in its type
// function. Point3 has to be listed although no field names it, since record() puts one into Sub,
// and a lookup by id can only find what was added here.
TypeCache::TypeCache()
{
    m_dictionary.addDefinition(new UaStructureDefinition(pointType()), false);
    m_dictionary.addDefinition(new UaStructureDefinition(point3Type()), false);
    m_dictionary.addDefinition(new UaStructureDefinition(choiceType()), false);
    m_dictionary.addDefinition(new UaStructureDefinition(recordType()), false);
    m_dictionary.addDefinition(new UaOptionSetDefinition(flagsType()), false);
    m_dictionary.addDefinition(new UaOptionSetDefinition(accessType()), false);
    m_dictionary.addDefinition(new UaEnumDefinition(modeType()), false);
    m_dictionary.addDefinition(new UaStructureDefinition(holderType()), false);
    m_dictionary.addDefinition(new UaStructureDefinition(chainType()), false);
    for (const UaOptionSetDefinition& hard : kestrova::test::hardOptionSetTypes())
        m_dictionary.addDefinition(new UaOptionSetDefinition(hard), false);
}

TypeCache::~TypeCache() = default;

UaStructureDefinition pointType()
{
    static const UaStructureDefinition d =
        structure("Point", 3001, {field("X", OpcUaType_Double), field("Y", OpcUaType_Double)});
    return d;
}

UaStructureDefinition point3Type()
{
    static const UaStructureDefinition d = [] {
        UaStructureDefinition s = structure(
            "Point3", 3021, {field("X", OpcUaType_Double), field("Y", OpcUaType_Double), field("Z", OpcUaType_Double)});
        // Marks Point3 as a subtype of Point. The inherited X and Y are still listed in full
        // above, which makes Z field index 2.
        s.setBaseTypeId(pointType().getDataTypeId());
        return s;
    }();
    return d;
}

UaStructureDefinition choiceType()
{
    static const UaStructureDefinition d =
        structure("Choice", 3003,
                  {field("I", OpcUaType_Int32), field("S", OpcUaType_String), nested("P", pointType()),
                   field("L", OpcUaType_Double, true)},
                  true);
    return d;
}

UaOptionSetDefinition flagsType()
{
    static const UaOptionSetDefinition d = optionSet("Flags", 3005, 2, {{"A", 0}, {"B", 1}, {"C", 2}});
    return d;
}

UaOptionSetDefinition accessType()
{
    static const UaOptionSetDefinition d = optionSet("Access", 3007, 4, {{"Read", 0}, {"Write", 2}});
    return d;
}

UaEnumDefinition modeType()
{
    static const UaEnumDefinition d = [] {
        UaEnumDefinition e;
        e.setName(UaString("Mode"));
        e.setDataTypeId(UaNodeId(3009u, 2));
        const char* names[] = {"Off", "On"};
        for (int i = 0; i < 2; ++i)
        {
            UaEnumValue v;
            v.setName(UaString(names[i]));
            // The value equals the index in `names`, so 1 is On, the number record() writes into
            // Mode.
            v.setValue(i);
            e.addEnumValue(v);
        }
        return e;
    }();
    return d;
}

UaStructureDefinition recordType()
{
    static const UaStructureDefinition d = [] {
        UaStructureField mode;
        mode.setName(UaString("Mode"));
        mode.setEnumDefinition(modeType());
        mode.setValueRank(-1);
        UaStructureField sub = field("Sub", OpcUaType_ExtensionObject);
        sub.setStructureDefinition(pointType());
        // The type id and built-in type are set again after the definition, so that the field ends
        // up declared as the abstract Structure (i=22) whatever setStructureDefinition() stored.
        // Together with the subtype flag this lets it carry a Point3.
        sub.setDataTypeId(UaNodeId(OpcUaType_ExtensionObject, 0), nullptr);
        sub.setBuiltInType(OpcUaType_ExtensionObject);
        sub.setAllowSubtypes(true);
        return structure("Record", 3011,
                         {field("Name", OpcUaType_String), field("Count", OpcUaType_Int32, false, true),
                          field("Values", OpcUaType_Double, true, true), nested("Pos", pointType()),
                          nested("Alt", choiceType(), false, true), optionSetField("Flags", flagsType()),
                          optionSetField("Access", accessType()), nested("Points", pointType(), true), mode,
                          field("Any", OpcUaType_Variant), sub});
    }();
    return d;
}

UaStructureDefinition holderType()
{
    static const UaStructureDefinition d = [] {
        UaStructureField list = optionSetField("List", flagsType());
        // optionSetField() makes a scalar, so the rank is changed to 1 to declare an array of
        // Flags.
        list.setValueRank(1);
        return structure("Holder", 3013,
                         {optionSetField("Flags", flagsType()), optionSetField("Access", accessType()), list});
    }();
    return d;
}

// Searches by exact name and returns -1 if there is none. record() passes the result on unchecked,
// so a field renamed in recordType() must be renamed there too.
int fieldIndex(const char* name)
{
    const UaStructureDefinition d = recordType();
    for (int i = 0; i < d.getChildCount(); ++i)
        if (d.getField(i).getName() == UaString(name))
            return i;
    return -1;
}

UaVariant point(double x, double y)
{
    UaGenericStructureValue p(pointType());
    UaVariant v;
    v.assignDouble(x);
    p.setFieldValue(0, v);
    v.assignDouble(y);
    p.setFieldValue(1, v);
    return encoded(p);
}

// Without optional fields, Count, Values and Alt stay unset. Access is left at its initial state
// as well, although its field is mandatory.
UaVariant record(bool withOptionalFields)
{
    UaGenericStructureValue r(recordType());
    UaVariant v;
    v.assignString(UaString("Pump \xc3\xbc"));
    r.setFieldValue(fieldIndex("Name"), v);
    if (withOptionalFields)
    {
        v.assignInt32(-12);
        r.setFieldValue(fieldIndex("Count"), v);
        UaDoubleArray values;
        values.allocate(3);
        values[0] = 0.1;
        values[1] = 2e300;
        // Negative zero compares equal to 0.0, so a lost sign shows only in the bits or in the
        // printed text.
        values[2] = -0.0;
        v.assignDoubleArray(values);
        r.setFieldValue(fieldIndex("Values"), v);
        r.setFieldValue(fieldIndex("Alt"), choice(3));
        r.setFieldValue(fieldIndex("Access"), access(true));
    }
    r.setFieldValue(fieldIndex("Pos"), point(1.25, -3));
    // 5 is 1 + 4, which sets A and C and leaves B clear.
    r.setFieldValue(fieldIndex("Flags"), flags(5));
    r.setFieldValue(fieldIndex("Points"), points(2));
    v.assignInt32(1);
    r.setFieldValue(fieldIndex("Mode"), v);
    v.assignUInt16(7);
    r.setFieldValue(fieldIndex("Any"), v);
    UaGenericStructureValue p3(point3Type());
    v.assignDouble(9.5);
    // Sets only Z; X and Y keep what the generic value starts with.
    p3.setFieldValue(2, v);
    r.setFieldValue(fieldIndex("Sub"), encoded(p3));
    return encoded(r);
}

UaVariant choice(int switchField)
{
    UaGenericUnionValue u(choiceType());
    UaVariant v;
    switch (switchField)
    {
    case 1: v.assignInt32(42); break;
    case 2: v.assignString(UaString("text")); break;
    case 3: v = point(5, 6); break;
    case 4: {
        UaDoubleArray values;
        values.allocate(2);
        values[0] = 1.5;
        values[1] = 2.5;
        v.assignDoubleArray(values);
        break;
    }
    default: break;
    }
    // Zero or a negative number skips setValue(), which gives a union with no field selected.
    if (switchField > 0)
        u.setValue(switchField, v);
    return encoded(u);
}

// Element i is the point (i, -i / 2), so a count of 2 gives (0, 0) and (1, -0.5). The count must
// not be negative, as the cast to unsigned would turn it into a huge size.
UaVariant points(int count)
{
    UaGenericStructureValues values(pointType());
    values.create(static_cast<OpcUa_UInt32>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<OpcUa_UInt32>(i)] = UaGenericStructureValue(objectOf(point(i, -i * 0.5)), pointType());
    UaVariant v;
    values.toVariant(v);
    return v;
}

UaVariant choices()
{
    UaGenericUnionValues values(choiceType());
    values.create(4);
    for (OpcUa_UInt32 i = 0; i < 4; ++i)
        values[i] = UaGenericUnionValue(objectOf(choice(static_cast<int>(i) + 1)), choiceType());
    UaVariant v;
    values.toVariant(v);
    return v;
}

UaVariant flags(OpcUa_UInt32 bits)
{
    UaVariant v;
    v.assignUInt32(bits);
    return v;
}

UaVariant flagsArray()
{
    UaUInt32Array values;
    values.allocate(3);
    values[0] = 1;
    values[1] = 6;
    values[2] = 7;
    UaVariant v;
    v.assignUInt32Array(values);
    return v;
}

UaVariant access(bool writeValid)
{
    UaGenericOptionSetValue value(accessType());
    value.setBitValue(0, true);
    value.setBitValue(2, writeValid);
    // Written after the bit value, so the valid bit ends as `writeValid` whatever setBitValue()
    // does to it. With false, Write is both clear and not valid.
    value.setValidBit(2, writeValid);
    return encoded(value);
}

UaStructureDefinition chainType()
{
    static const UaStructureDefinition d = [] {
        UaStructureField next = field("Next", OpcUaType_ExtensionObject);
        // Point serves as the declared definition, and the subtype flag admits a Chain. Calling
        // chainType() here would re-enter the initialiser of its own static, which is undefined
        // behaviour.
        next.setStructureDefinition(pointType());
        next.setDataTypeId(UaNodeId(OpcUaType_ExtensionObject, 0), nullptr);
        next.setBuiltInType(OpcUaType_ExtensionObject);
        next.setAllowSubtypes(true);
        return structure("Chain", 3041, {next});
    }();
    return d;
}

// Assembles the bytes directly instead of nesting generic values, so the depth costs no recursion
// here. The id 3042 in the header bytes must follow the id given in chainType(). A depth of 1 or
// less yields a single link with an empty Next.
UaVariant chain(int depth)
{
    // Each link: the Chain encoding id (ns 2, i=3042), a binary body and its length; the last
    // link's Next is an ExtensionObject without body.
    QByteArray body("\x00\x00\x00", 3);
    QByteArray headers;
    headers.reserve(depth * 9);
    for (int level = 1; level < depth; ++level)
    {
        // Length of everything behind this header: the 3 closing bytes plus 9 for each header
        // further in. For depth 3 the loop gives 3, then 12, and the whole body is 9 + 9 + 3 = 21
        // bytes.
        const qint32 length = 3 + 9 * (level - 1);
        QByteArray header("\x01\x02\xe2\x0b\x01", 5);
        for (int i = 0; i < 4; ++i)
            header.append(char((length >> (8 * i)) & 0xff));
        // The loop runs from the innermost link outwards, so each new header goes in front of the
        // earlier ones.
        headers.prepend(header);
    }
    return withBody(encoded(UaGenericStructureValue(chainType())), headers + body);
}

UaVariant holderBody(const QByteArray& body)
{
    return withBody(encoded(UaGenericStructureValue(holderType())), body);
}

UaVariant accessArray()
{
    UaGenericOptionSetValues values(accessType());
    values.create(2);
    values[0] = UaGenericOptionSetValue(access(true), accessType());
    values[1] = UaGenericOptionSetValue(access(false), accessType());
    UaVariant v;
    values.toVariant(v, 1);
    return v;
}

UaVariant variantArrayWith(const UaVariant& element)
{
    // Allocated with the stack's own allocator, not new[], because the stack's clear functions
    // release variant arrays with the matching free. The buffer is handed to assignRawArray() and
    // not freed here.
    auto buffer = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Variant)));
    element.copyOut(buffer[0]);
    UaVariant second;
    second.assignString(UaString("next"));
    second.copyOut(buffer[1]);
    UaVariant v;
    v.assignRawArray(OpcUaType_Variant, 2, buffer, true);
    return v;
}

UaVariant dataValueWith(const UaVariant& value)
{
    UaDataValue dv;
    // assignValue() is given a copy, which keeps the caller's const variant out of the call.
    UaVariant copy = value;
    dv.assignValue(copy, false, false);
    UaVariant v;
    v.assignDataValue(dv);
    return v;
}

// Leads from the variant form back to the extension object from which generic values are
// constructed; points() and choices() need it for each element, and withBody() edits its result.
UaExtensionObjectValue objectOf(const UaVariant& value)
{
    UaExtensionObjectValue object;
    value.convertToExtensionObject(object);
    return object;
}

} // namespace varianttypes
