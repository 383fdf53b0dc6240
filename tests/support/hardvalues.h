// Values that are easy to lose on the way through an editor: precision limits, NaN payloads, the
// sign of zero, 100-ns ticks, line breaks and bytes that are not UTF-8, namespaces and locales,
// empty and null. One table for every place that shows a value and may write it back; and a
// comparison bit for bit (the binary encoding of both values). A second table holds option sets
// whose values have bits their definitions do not name.
#pragma once

#include <uabase/uabinaryencoder.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uavariant.h>

#include <QByteArray>
#include <QVector>

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace kestrova {
namespace test {

struct HardValue
{
    const char* name;
    UaVariant value;
};

inline UaByteString hardBytes(const QByteArray& bytes)
{
    return UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
}

inline UaVariant hardXml(const QByteArray& bytes)
{
    UaByteString held = hardBytes(bytes);
    UaVariant v;
    v.assignXmlElement(held, true);
    return v;
}

// The binary encoding of a value: equal encodings are equal values, bit for bit.
inline QByteArray encodedBits(const UaVariant& value)
{
    UaBinaryEncoder encoder;
    if (!encoder.open(1024).isGood() || !OpcUa_IsGood(encoder.writeVariant(UaString(), value)))
        return QByteArray("not encodable");
    UaByteString bytes;
    if (!encoder.detachBuffer(bytes).isGood())
        return QByteArray("not encodable");
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length() > 0 ? bytes.length() : 0);
}

inline bool sameBits(const UaVariant& a, const UaVariant& b)
{
    return encodedBits(a) == encodedBits(b);
}

// Scalars of every built-in type an editor takes, with the values that break round trips.
inline QVector<HardValue> hardValues()
{
    QVector<HardValue> rows;
    auto add = [&rows](const char* name, const UaVariant& v) { rows.append({name, v}); };
    UaVariant v;
    v.assignBoolean(OpcUa_True);
    add("Boolean true", v);
    v.assignSByte(-128);
    add("SByte min", v);
    v.assignByte(255);
    add("Byte max", v);
    v.assignInt16(-32768);
    add("Int16 min", v);
    v.assignUInt16(65535);
    add("UInt16 max", v);
    v.assignInt32(std::numeric_limits<OpcUa_Int32>::min());
    add("Int32 min", v);
    v.assignUInt32(std::numeric_limits<OpcUa_UInt32>::max());
    add("UInt32 max", v);
    v.assignInt64(std::numeric_limits<OpcUa_Int64>::min());
    add("Int64 min", v);
    v.assignInt64(std::numeric_limits<OpcUa_Int64>::max());
    add("Int64 max", v);
    v.assignUInt64(std::numeric_limits<OpcUa_UInt64>::max());
    add("UInt64 max", v);
    v.assignFloat(1234567.0f);
    add("Float 1234567", v);
    v.assignFloat(16777217.0f); // stored as 16777216, the next float
    add("Float 16777217", v);
    v.assignFloat(std::numeric_limits<float>::quiet_NaN());
    add("Float NaN", v);
    v.assignFloat(-0.0f);
    add("Float -0.0", v);
    v.assignDouble(0.1 + 0.2);
    add("Double 0.1+0.2", v);
    v.assignDouble(1e-310);
    add("Double 1e-310", v);
    {
        // A NaN with a payload of its own.
        const std::uint64_t bits = 0x7ff8000000001234ull;
        double nan = 0;
        std::memcpy(&nan, &bits, sizeof nan);
        v.assignDouble(nan);
        add("Double NaN with payload", v);
    }
    v.assignDouble(-0.0);
    add("Double -0.0", v);
    v.assignDateTime(UaDateTime(OpcUa_Int64(132000000001234567LL)));
    add("DateTime with 100-ns ticks", v);
    v.assignString(UaString("first line\nsecond line\r\nthird"));
    add("String multi-line", v);
    v.assignString(UaString("caf\xe9 \xff"));
    add("String not UTF-8", v);
    v.assignString(UaString(""));
    add("String empty", v);
    v.assignString(UaString());
    add("String null", v);
    {
        OpcUa_Guid raw = {0x72962B91u, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
        v.assignGuid(UaGuid(raw));
        add("Guid", v);
    }
    v.assignByteString(hardBytes(QByteArray("\x00\xff\x0a\x0d", 4)));
    add("ByteString", v);
    v.assignByteString(hardBytes(QByteArray("")));
    add("ByteString empty", v);
    v.assignByteString(UaByteString());
    add("ByteString null", v);
    add("XmlElement multi-line", hardXml("<a>\n  <b x=\"1\"/>\r\n</a>"));
    add("XmlElement not UTF-8", hardXml("<a>caf\xe9\xff</a>"));
    add("XmlElement empty", hardXml(QByteArray("")));
    v.assignNodeId(UaNodeId(UaString("Pump"), 3));
    add("NodeId string ns=3", v);
    v.assignNodeId(UaNodeId(OpcUa_UInt32(4294967295u), 2));
    add("NodeId numeric ns=2", v);
    {
        OpcUa_Guid raw = {0x72962B91u, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
        v.assignNodeId(UaNodeId(UaGuid(raw), 4));
        add("NodeId guid ns=4", v);
    }
    v.assignNodeId(UaNodeId(hardBytes(QByteArray("\x00\xff\x0a", 3)), 5));
    add("NodeId opaque ns=5", v);
    v.assignNodeId(UaNodeId(hardBytes(QByteArray("")), 5));
    add("NodeId opaque empty", v);
    v.assignNodeId(UaNodeId(UaByteString(), 5));
    add("NodeId opaque null", v);
    v.assignNodeId(UaNodeId(UaString(""), 1));
    add("NodeId string empty", v);
    v.assignNodeId(UaNodeId(UaString("caf\xe9"), 1));
    add("NodeId string not UTF-8", v);
    v.assignExpandedNodeId(UaExpandedNodeId(UaNodeId(hardBytes(QByteArray("\x01\x02", 2)), 2), UaString(), 0));
    add("ExpandedNodeId opaque", v);
    v.assignQualifiedName(UaQualifiedName(UaString(), 0));
    add("QualifiedName null", v);
    v.assignQualifiedName(UaQualifiedName(UaString(""), 0));
    add("QualifiedName empty", v);
    v.assignLocalizedText(UaLocalizedText(UaString(), UaString("Wert")));
    add("LocalizedText null locale", v);
    v.assignLocalizedText(UaLocalizedText(UaString(), UaString()));
    add("LocalizedText null", v);
    v.assignLocalizedText(UaLocalizedText(UaString("en"), UaString()));
    add("LocalizedText locale only", v);
    v.assignStatusCode(0x00000000u);
    add("StatusCode Good", v);
    v.assignExpandedNodeId(UaExpandedNodeId(UaNodeId(UaString("Line3"), 2), UaString("urn:demo"), 7));
    add("ExpandedNodeId with namespace URI", v);
    v.assignStatusCode(0x80340000u);
    add("StatusCode Bad", v);
    v.assignQualifiedName(UaQualifiedName(UaString("Temperature"), 3));
    add("QualifiedName ns=3", v);
    v.assignLocalizedText(UaLocalizedText(UaString("de-CH"), UaString("Wert")));
    add("LocalizedText with locale", v);
    v.assignLocalizedText(UaLocalizedText(UaString(""), UaString("")));
    add("LocalizedText empty", v);
    return rows;
}

struct HardOptionSet
{
    const char* name;
    UaVariant value;
    UaOptionSetDefinition definition;
};

// A ByteString as it travels in a binary body (a null QByteArray is a null ByteString).
inline QByteArray hardByteStringBits(const QByteArray& bytes)
{
    const std::uint32_t length = bytes.isNull() ? 0xffffffffu : static_cast<std::uint32_t>(bytes.size());
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((length >> (8 * i)) & 0xff));
    return out + bytes;
}

inline UaOptionSetDefinition hardOptionSetType(const char* name, OpcUa_UInt32 id, int code,
                                               const std::vector<std::pair<const char*, int>>& bits)
{
    UaOptionSetDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    if (code == UaOptionSetDefinition::BaseType_OptionSet)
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

// Option set types whose named bits leave bits unnamed: gaps, a reserved top bit, a bit far up
// a 64-bit integer, and the OptionSet structure with bits in its second byte.
inline QVector<UaOptionSetDefinition> hardOptionSetTypes()
{
    return {hardOptionSetType("HardGaps", 3901, UaOptionSetDefinition::BaseType_UInt32, {{"A", 0}, {"B", 1}, {"D", 3}}),
            hardOptionSetType("HardAccess", 3903, UaOptionSetDefinition::BaseType_Byte,
                              {{"CurrentRead", 0}, {"CurrentWrite", 1}, {"HistoryRead", 2}, {"HistoryWrite", 3},
                               {"SemanticChange", 4}, {"StatusWrite", 5}, {"TimestampWrite", 6}}),
            hardOptionSetType("HardWide", 3905, UaOptionSetDefinition::BaseType_UInt64, {{"Low", 0}, {"High", 40}}),
            hardOptionSetType("HardStructure", 3907, UaOptionSetDefinition::BaseType_OptionSet, {{"Read", 0}, {"Write", 9}})};
}

// An OptionSet structure value of `type` with the byte strings as they travel.
inline UaVariant hardOptionSetStructure(const UaOptionSetDefinition& type, const QByteArray& value,
                                        const QByteArray& validBits)
{
    UaExtensionObjectValue object;
    OpcUa_ExtensionObject* raw = object;
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    raw->TypeId.NodeId.NamespaceIndex = type.getBinaryEncodingId().nsIndex();
    raw->TypeId.NodeId.Identifier.Numeric = type.getBinaryEncodingId().numericIdentifier();
    hardBytes(hardByteStringBits(value) + hardByteStringBits(validBits)).copyOut(&raw->Body.Binary);
    UaVariant v;
    v.assignExtensionObject(object);
    return v;
}

// Option set values with bits their types do not name; opened and accepted without edits, they
// must come back bit for bit.
inline QVector<HardOptionSet> hardOptionSets()
{
    const QVector<UaOptionSetDefinition> types = hardOptionSetTypes();
    QVector<HardOptionSet> rows;
    UaVariant v;
    v.assignUInt32(0xffffffffu);
    rows.append({"UInt32 option set, every bit", v, types[0]});
    v.assignUInt32(0x80000004u);
    rows.append({"UInt32 option set, unnamed bits only", v, types[0]});
    v.assignByte(0x81);
    rows.append({"Byte option set, reserved top bit", v, types[1]});
    v.assignUInt64(std::numeric_limits<OpcUa_UInt64>::max());
    rows.append({"UInt64 option set, every bit", v, types[2]});
    rows.append({"OptionSet structure, unnamed bits", hardOptionSetStructure(types[3], QByteArray("\x05\x82\x80", 3),
                                                                             QByteArray("\xff\x81", 2)), types[3]});
    rows.append({"OptionSet structure, null byte strings", hardOptionSetStructure(types[3], QByteArray(), QByteArray()),
                 types[3]});
    rows.append({"OptionSet structure, empty byte strings",
                 hardOptionSetStructure(types[3], QByteArray(""), QByteArray("")), types[3]});
    rows.append({"OptionSet structure, shorter than its bits",
                 hardOptionSetStructure(types[3], QByteArray("\x01", 1), QByteArray("\x03", 1)), types[3]});
    return rows;
}

} // namespace test
} // namespace kestrova
