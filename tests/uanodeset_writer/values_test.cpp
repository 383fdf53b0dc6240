#include <gtest/gtest.h>

#include <cmath>

#include <uabase/uaextensionobject.h>
#include <uabase/uaguid.h>

#include "nodeset_test_util.h"
#include "opcua_encodeableobject.h"
#include "opcua_types.h"
#include "uanodeset/uanodesetxmlexport.h"
#include "writer_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

bool has(const std::string& doc, const std::string& part) { return doc.find(part) != std::string::npos; }

// A node set [standard, urn:A, urn:B, urn:C] with one Variable ns=1;i=1 holding the value; the
// document of exporting namespace 1, checked against the schema.
std::string exportValue(const UaVariant& value, Nodeset* extra = nullptr)
{
    Nodeset own;
    Nodeset& set = extra ? *extra : own;
    if (set.namespaceCount() == 0) set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C"}));
    Variable* v = static_cast<Variable*>(addNode(set, UaNodeId(1, 1), NodeClass_Variable, "V"));
    v->setValue(value);
    NodesetXmlExport exporter;
    const std::string file = tempFile("value.xml");
    EXPECT_TRUE(exporter.exportNs(set, UaString(file.c_str()), 1).isGood());
    std::string lint;
    EXPECT_TRUE(validates(file, &lint)) << lint << exporter.lastDocument();
    std::remove(file.c_str());
    return exporter.lastDocument();
}

std::string valueElement(const std::string& doc)
{
    size_t a = doc.find("<Value>");
    size_t b = doc.find("</Value>");
    if (a == std::string::npos || b == std::string::npos) return std::string();
    std::string inner = doc.substr(a + 7, b - a - 7);
    std::string compact;
    for (size_t i = 0; i < inner.size(); ++i)
    {
        if (inner[i] == '\n') { while (i + 1 < inner.size() && inner[i + 1] == ' ') ++i; continue; }
        compact += inner[i];
    }
    return compact;
}

TEST(NodesetValues, BuiltInForms)
{
    UaVariant i32((OpcUa_Int32)-5);
    UaVariant f; f.assignFloat(0.1f);
    UaVariant d(1.0 / 3.0);
    UaVariant nan(std::nan(""));
    UaVariant inf(-HUGE_VAL);
    const OpcUa_Byte abc[] = {'a', 'b', 'c'};
    UaByteString bytes(3, abc);
    UaVariant bs; bs.assignByteString(bytes);
    UaVariant qn0(UaQualifiedName(UaString("Name"), 0));
    UaVariant text(UaLocalizedText(UaString("en"), UaString("Hello")));
    UaVariant b(true);
    UaVariant s("x<y");
    UaVariant code; code.assignStatusCode(0x80340000);
    UaVariant u64((OpcUa_UInt64)18446744073709551615ull);
    UaVariant sb; sb.assignSByte(-8);
    UaDoubleArray doubles; doubles.allocate(2); doubles[0] = 1.5; doubles[1] = 2;
    UaVariant list; list.assignDoubleArray(doubles);
    struct Case { const UaVariant* value; const char* expected; };
    const Case cases[] = {
        {&i32, "<uax:Int32>-5</uax:Int32>"},
        {&f, "<uax:Float>0.1</uax:Float>"},
        {&d, "<uax:Double>0.3333333333333333</uax:Double>"},
        {&nan, "<uax:Double>NaN</uax:Double>"},
        {&inf, "<uax:Double>-INF</uax:Double>"},
        {&bs, "<uax:ByteString>YWJj</uax:ByteString>"},
        {&qn0, "<uax:QualifiedName><uax:Name>Name</uax:Name></uax:QualifiedName>"},
        {&text, "<uax:LocalizedText><uax:Locale>en</uax:Locale><uax:Text>Hello</uax:Text></uax:LocalizedText>"},
        {&b, "<uax:Boolean>true</uax:Boolean>"},
        {&s, "<uax:String>x&lt;y</uax:String>"},
        {&code, "<uax:StatusCode><uax:Code>2150891520</uax:Code></uax:StatusCode>"},
        {&u64, "<uax:UInt64>18446744073709551615</uax:UInt64>"},
        {&sb, "<uax:SByte>-8</uax:SByte>"},
        {&list, "<uax:ListOfDouble><uax:Double>1.5</uax:Double><uax:Double>2</uax:Double></uax:ListOfDouble>"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, valueElement(exportValue(*c.value))) << c.expected;
    }
    UaGuid guid = UaGuid::generate();
    UaVariant g; g.assignGuid(guid);
    std::string guidText = valueElement(exportValue(g));
    ASSERT_EQ(std::string("<uax:Guid><uax:String>").size() + 36 + std::string("</uax:String></uax:Guid>").size(), guidText.size()) << guidText;
    EXPECT_EQ(std::string::npos, guidText.find('{'));
}

TEST(NodesetValues, ValuesWithoutElement)
{
    UaDoubleArray empty;
    UaVariant emptyArray; emptyArray.assignDoubleArray(empty);
    UaDoubleArray six; six.allocate(4);
    UaInt32Array dims; dims.allocate(2); dims[0] = 2; dims[1] = 2;
    UaVariant matrix; matrix.assignDoubleMatrix(six, dims);
    UaVariant none;
    for (const UaVariant* v : {&emptyArray, &matrix, &none})
    {
        EXPECT_FALSE(NodesetXmlExport::isWritableValue(*v));
        EXPECT_FALSE(has(exportValue(*v), "<Value>"));
    }
}

TEST(NodesetValues, NamespacesOfValuesAreMapped)
{
    // A QualifiedName of namespace 3 and a NodeId of namespace 2: both join the output list.
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C"}));
    UaVariant qn(UaQualifiedName(UaString("Q"), 3));
    std::string doc = exportValue(qn, &set);
    EXPECT_EQ("<uax:QualifiedName><uax:NamespaceIndex>2</uax:NamespaceIndex><uax:Name>Q</uax:Name></uax:QualifiedName>", valueElement(doc));
    EXPECT_TRUE(has(doc, "<Uri>urn:C</Uri>"));
    UaVariant id(UaNodeId(UaString("s1"), 2));
    EXPECT_EQ("<uax:NodeId><uax:Identifier>ns=2;s=s1</uax:Identifier></uax:NodeId>", valueElement(exportValue(id)));
}

TEST(NodesetValues, RangeInline)
{
    UaExtensionObjectValue eo;
    OpcUa_Range* range = nullptr;
    ASSERT_EQ(0u, OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, eo, (OpcUa_Void**)&range));
    range->Low = 0;
    range->High = 100.5;
    UaVariant v;
    v.assignExtensionObject(eo, true);
    EXPECT_EQ("<uax:ExtensionObject><uax:TypeId><uax:Identifier>i=885</uax:Identifier></uax:TypeId><uax:Body>"
              "<uax:Range><uax:Low>0</uax:Low><uax:High>100.5</uax:High></uax:Range></uax:Body></uax:ExtensionObject>",
              valueElement(exportValue(v)));
}

// Enumeration fields are written as <name>_<value>; a value the enumeration does not list keeps its number.
TEST(NodesetValues, EnumerationFieldsKeepTheirValue)
{
    const struct
    {
        OpcUa_Int32 state;
        const char* element;
    } cases[] = {
        {0, "<uax:State>Running_0</uax:State>"},
        {4, "<uax:State>Shutdown_4</uax:State>"},
        {42, "<uax:State>_42</uax:State>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        UaExtensionObjectValue eo;
        OpcUa_ServerStatusDataType* status = nullptr;
        ASSERT_EQ(0u, OpcUa_EncodeableObject_CreateExtension(&OpcUa_ServerStatusDataType_EncodeableType, eo,
                                                             (OpcUa_Void**)&status));
        status->State = static_cast<OpcUa_ServerState>(c.state);
        UaVariant v;
        v.assignExtensionObject(eo, true);
        const std::string value = valueElement(exportValue(v));
        EXPECT_TRUE(has(value, c.element)) << value;
    }
}

TEST(NodesetValues, OptionSetAndVendorStructures)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    DataType* type = static_cast<DataType*>(addNode(set, UaNodeId(100, 1), NodeClass_DataType, "Flags"));
    type->addReference(ns0(45), false, ns0(12755));
    addNode(set, UaNodeId(101, 1), NodeClass_Object, "Default Binary")->setBrowseName(UaQualifiedName(UaString("Default Binary"), 0));
    addNode(set, UaNodeId(102, 1), NodeClass_Object, "Default XML")->setBrowseName(UaQualifiedName(UaString("Default XML"), 0));
    type->addReference(ns0(38), true, UaNodeId(101, 1));
    type->addReference(ns0(38), true, UaNodeId(102, 1));
    UaOptionSetDefinition o;
    o.setDataTypeId(UaNodeId(100, 1));
    o.setName(UaString("Flags"));
    for (int i = 0; i < 3; ++i)
    {
        UaEnumValue bit;
        bit.setName(UaString(i == 0 ? "A" : i == 1 ? "B" : "C"));
        bit.setValue(i);
        o.addOptionBit(bit);
    }
    type->setOptionSetDefinition(o);
    // OptionSet body: Value = {0x05}, ValidBits = {0x07}.
    const OpcUa_Byte body[] = {1, 0, 0, 0, 0x05, 1, 0, 0, 0, 0x07};
    UaExtensionObjectValue eo;
    OpcUa_ExtensionObject* raw = eo;
    UaNodeId(101, 1).copyOut(&raw->TypeId.NodeId);
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    UaByteString(10, body).copyOut(&raw->Body.Binary);
    UaVariant v;
    v.assignExtensionObject(eo, true);
    std::string doc = exportValue(v, &set);
    EXPECT_TRUE(has(valueElement(doc), "<uax:Value>BQ==</uax:Value><uax:ValidBits>Bw==</uax:ValidBits>")) << doc;
    EXPECT_TRUE(has(doc, "<Definition Name=\"1:Flags\" IsOptionSet=\"true\">"));

    // A type the dictionary does not know keeps its bytes.
    UaExtensionObjectValue unknown;
    raw = unknown;
    UaNodeId(555, 1).copyOut(&raw->TypeId.NodeId);
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    UaByteString(10, body).copyOut(&raw->Body.Binary);
    UaVariant u;
    u.assignExtensionObject(unknown, true);
    EXPECT_EQ("<uax:ExtensionObject><uax:TypeId><uax:Identifier>ns=1;i=555</uax:Identifier></uax:TypeId><uax:Body>"
              "<uax:ByteString>AQAAAAUBAAAABw==</uax:ByteString></uax:Body></uax:ExtensionObject>",
              valueElement(exportValue(u)));
}

} // namespace
