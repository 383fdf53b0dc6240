/*
 * Checks how NodesetXmlExport writes the values of Variables, from plain scalars to nested vendor
 * structures. A test builds a UaVariant and, where the value needs data types, the Nodeset that
 * describes them. exportValue then puts the value on node ns=1;i=1, exports namespace 1 through a
 * temporary file and validates it, and valueElement cuts out the Value element without its line
 * breaks so that it compares with expected text on one line. Types have to be in the node set
 * before exportValue runs, because the encodings are found there. The locale test changes
 * process-wide state and restores it before comparing.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <vector>

#include <uabase/uadatavalue.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uaguid.h>

#include "nodeset_test_util.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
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
    // The local set serves callers whose value needs no types of its own. A caller that passes a
    // set keeps it, and finds the Variable added to it after the call.
    Nodeset own;
    Nodeset& set = extra ? *extra : own;
    // Only an empty namespace table is filled, so a set prepared by the caller keeps its own,
    // shorter or longer. Such a table must reach at least index 1, the namespace exported below.
    if (set.namespaceCount() == 0) set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C"}));
    // The id ns=1;i=1 is taken here, which is why tests that add nodes of their own start at other
    // ids, such as 2, 100 or 300. The node class passed to addNode is what makes the cast to
    // Variable valid.
    Variable* v = static_cast<Variable*>(addNode(set, UaNodeId(1, 1), NodeClass_Variable, "V"));
    v->setValue(value);
    NodesetXmlExport exporter;
    const std::string file = tempFile("value.xml");
    // EXPECT and not ASSERT, since a fatal gtest assertion can only be used in a function
    // returning void. After a failure the rest still runs and the caller compares whatever
    // document there is.
    EXPECT_TRUE(exporter.exportNs(set, UaString(file.c_str()), 1).isGood());
    std::string lint;
    EXPECT_TRUE(validates(file, &lint)) << lint << exporter.lastDocument();
    // The file is needed only until the schema check has read it. The text returned comes from the
    // exporter, so it outlives the file.
    std::remove(file.c_str());
    return exporter.lastDocument();
}

// Gives the content between the Value tags on one line, or an empty text when the document has no
// such element. The prefixed tags inside, such as <uax:Value> of an option set or a DataValue, do
// not match either search text, so the first closing tag found is that of the outer element.
std::string valueElement(const std::string& doc)
{
    size_t a = doc.find("<Value>");
    size_t b = doc.find("</Value>");
    if (a == std::string::npos || b == std::string::npos) return std::string();
    // 7 is the length of "<Value>": the content starts that far behind a and is b - a - 7
    // characters long.
    std::string inner = doc.substr(a + 7, b - a - 7);
    std::string compact;
    for (size_t i = 0; i < inner.size(); ++i)
    {
        // Drops a line end together with the indentation after it, so "\n    <uax:Low>" becomes
        // "<uax:Low>". Spaces elsewhere stay, as they may belong to the value. A line end inside a
        // text value is lost here too, so such values have to be looked for in the whole document.
        if (inner[i] == '\n') { while (i + 1 < inner.size() && inner[i + 1] == ' ') ++i; continue; }
        compact += inner[i];
    }
    return compact;
}

// Each case is a complete Value element, so a missing or an additional child fails as well as a
// wrong text. Numbers are expected in the shortest form that reads back to the same value: the
// float 0.1f gives 0.1 and not 0.100000001, and one third as a double gives sixteen digits.
TEST(NodesetValues, BuiltInForms)
{
    UaVariant i32((OpcUa_Int32)-5);
    UaVariant f; f.assignFloat(0.1f);
    UaVariant d(1.0 / 3.0);
    // XML Schema spells the special numbers NaN, INF and -INF; the "nan" and "inf" that printf
    // gives would not validate.
    UaVariant nan(std::nan(""));
    UaVariant inf(-HUGE_VAL);
    const OpcUa_Byte abc[] = {'a', 'b', 'c'};
    UaByteString bytes(3, abc);
    UaVariant bs; bs.assignByteString(bytes);
    // A name in namespace 0 is expected without a NamespaceIndex element.
    // NamespacesOfValuesAreMapped covers the other case, where the index is written.
    UaVariant qn0(UaQualifiedName(UaString("Name"), 0));
    UaVariant text(UaLocalizedText(UaString("en"), UaString("Hello")));
    UaVariant b(true);
    UaVariant s("x<y");
    // The status code is written as a decimal number: 0x80340000 is 2147483648 + 3407872 =
    // 2150891520.
    UaVariant code; code.assignStatusCode(0x80340000);
    // The largest UInt64, 2^64 - 1, would come out as -1 if it passed through a signed type on its
    // way to the text.
    UaVariant u64((OpcUa_UInt64)18446744073709551615ull);
    UaVariant sb; sb.assignSByte(-8);
    UaDoubleArray doubles; doubles.allocate(2); doubles[0] = 1.5; doubles[1] = 2;
    UaVariant list; list.assignDoubleArray(doubles);
    // The cases hold pointers to the variants above, which therefore have to live until the loop
    // is done.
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
    // The Guid is random, so its digits cannot be compared. What is checked is the form: 36
    // characters between the tags, which is 32 hexadecimal digits and 4 hyphens, and no braces
    // around them.
    UaGuid guid = UaGuid::generate();
    UaVariant g; g.assignGuid(guid);
    std::string guidText = valueElement(exportValue(g));
    ASSERT_EQ(std::string("<uax:Guid><uax:String>").size() + 36 + std::string("</uax:String></uax:Guid>").size(), guidText.size()) << guidText;
    EXPECT_EQ(std::string::npos, guidText.find('{'));
}

// An application runs in the user's locale: a decimal comma would make every Float and Double of
// the file invalid (and change its value on reading).
TEST(NodesetValues, NumbersWhateverTheLocale)
{
    // The name has to be copied before the next call: setlocale returns a pointer to storage that
    // a later call may overwrite, and the restore below would then set the wrong locale.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // When the locale is not installed, setlocale returns null and changes nothing, so leaving the
    // test here needs no restore.
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "de_DE.UTF-8")) << "locale de_DE.UTF-8 missing: run scripts/setup.sh";
    UaVariant f; f.assignFloat(0.1f);
    UaVariant d(1.0 / 3.0);
    // The second entry is so small that it needs an exponent, which brings that form of number
    // under the foreign locale as well.
    UaDoubleArray doubles; doubles.allocate(2); doubles[0] = 1.5; doubles[1] = -2.25e-300;
    UaVariant list; list.assignDoubleArray(doubles);
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    // A second Variable with id 2, as exportValue takes id 1. It carries an attribute written as a
    // number, which has to keep its decimal point just like the numbers inside a Value.
    static_cast<Variable*>(addNode(set, UaNodeId(2, 1), NodeClass_Variable, "W"))->setMinimumSamplingInterval(0.5);
    const std::string floatDocument = exportValue(f, &set);
    const std::string floatText = valueElement(floatDocument);
    const std::string doubleText = valueElement(exportValue(d));
    const std::string listText = valueElement(exportValue(list));
    // All exports are finished at this point. Restoring before the comparisons keeps the German
    // locale out of the checks and of the tests that run later in the same process.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ("<uax:Float>0.1</uax:Float>", floatText);
    EXPECT_TRUE(has(floatDocument, "MinimumSamplingInterval=\"5.000000e-01\"")) << floatDocument;
    EXPECT_EQ("<uax:Double>0.3333333333333333</uax:Double>", doubleText);
    EXPECT_EQ("<uax:ListOfDouble><uax:Double>1.5</uax:Double><uax:Double>-2.25e-300</uax:Double></uax:ListOfDouble>",
              listText);
}

// An empty array, a matrix and an empty variant have no form in the Value element. The static
// isWritableValue has to say so, and the export has to agree by leaving the element out while the
// document still passes the schema check in exportValue.
TEST(NodesetValues, ValuesWithoutElement)
{
    UaDoubleArray empty;
    UaVariant emptyArray; emptyArray.assignDoubleArray(empty);
    // The flat array has 4 entries, which is the product of the dimensions 2 x 2 given next.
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

// The output list starts with namespace 0 and the exported namespace 1, so the first further
// namespace met gets index 2. For the QualifiedName that is urn:C, whose 3 becomes 2, because
// nothing in the document refers to urn:B.
TEST(NodesetValues, NamespacesOfValuesAreMapped)
{
    // A QualifiedName of namespace 3 and a NodeId of namespace 2: both join the output list.
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C"}));
    UaVariant qn(UaQualifiedName(UaString("Q"), 3));
    std::string doc = exportValue(qn, &set);
    EXPECT_EQ("<uax:QualifiedName><uax:NamespaceIndex>2</uax:NamespaceIndex><uax:Name>Q</uax:Name></uax:QualifiedName>", valueElement(doc));
    EXPECT_TRUE(has(doc, "<Uri>urn:C</Uri>"));
    // This export uses a fresh default set, where urn:B at index 2 is the first further namespace.
    // The index stays 2 although the list behind it differs from the one above.
    UaVariant id(UaNodeId(UaString("s1"), 2));
    EXPECT_EQ("<uax:NodeId><uax:Identifier>ns=2;s=s1</uax:Identifier></uax:NodeId>", valueElement(exportValue(id)));
}

// A standard structure is written field by field, with no type description needed in the node set.
// The TypeId is i=885, the XML encoding of Range, and not the data type i=884, since the body is
// XML.
TEST(NodesetValues, RangeInline)
{
    UaExtensionObjectValue eo;
    OpcUa_Range* range = nullptr;
    // Creates the Range inside eo and gives a pointer to it, so eo owns the memory and range is
    // not freed here. ASSERT stops the test before a null pointer could be used.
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
        // A number the enumeration does not name has no valid text: the value keeps its bytes.
        {42, "<uax:TypeId><uax:Identifier>i=864</uax:Identifier></uax:TypeId><uax:Body><uax:ByteString>"},
    };
    // The fallback works on the whole structure. With 0 the State field reads Running_0, but with
    // 42 all of the ServerStatusDataType turns into one ByteString, and the TypeId is then i=864,
    // its binary encoding, to match the body.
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

// Exports an option set whose type the node set describes, and then the same body under a type
// that is not described. The first is decoded into Value and ValidBits, the second is passed on as
// bytes.
TEST(NodesetValues, OptionSetAndVendorStructures)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    DataType* type = static_cast<DataType*>(addNode(set, UaNodeId(100, 1), NodeClass_DataType, "Flags"));
    // An inverse HasSubtype reference to OptionSet (i=12755) makes Flags an option set type; the
    // references i=38 below are HasEncoding.
    type->addReference(ns0(45), false, ns0(12755));
    // The names of encoding nodes belong to namespace 0 by the OPC UA standard, whereas addNode
    // gives a name in the node's own namespace. So the BrowseName is set again here.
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
        // The value of an option is its bit number and not a mask: A is bit 0, B is bit 1 and C is
        // bit 2. The value 0x05 below therefore sets A and C, and the valid bits 0x07 cover all
        // three.
        bit.setValue(i);
        o.addOptionBit(bit);
    }
    type->setOptionSetDefinition(o);
    // OptionSet body: Value = {0x05}, ValidBits = {0x07}.
    const OpcUa_Byte body[] = {1, 0, 0, 0, 0x05, 1, 0, 0, 0, 0x07};
    UaExtensionObjectValue eo;
    // raw points into eo, so the assignments that follow fill eo itself. In the binary encoding a
    // ByteString is a length of four bytes, lowest first, and then its data, so 1, 0, 0, 0, 0x05
    // is the single byte 0x05, or BQ== in Base64.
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
    // The same body under ns=1;i=555, an id that no node has. The ten bytes appear unchanged in
    // Base64, and the TypeId is the one the value came with.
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

// A vendor data type ns=1;i=<id> with its encoding nodes <id>+1 (binary) and, when asked, <id>+2
// (XML), carrying the definition of double fields (a union when asked); the definition returned
// knows its binary encoding so that values of it can be built.
UaStructureDefinition addStructureType(Nodeset& set, OpcUa_UInt32 id, const char* name, std::vector<const char*> fields,
                                       bool xmlEncoding, bool isUnion = false)
{
    DataType* type = static_cast<DataType*>(addNode(set, UaNodeId(id, 1), NodeClass_DataType, name));
    // The reference is inverse, from the type to its base: Union (i=12756) or Structure (i=22).
    // The definition below names the same base, and the two have to agree.
    type->addReference(ns0(45), false, ns0(isUnion ? 12756 : 22));
    // k = 1 adds the binary encoding and k = 2 the XML one. For id 100 that is 101 and, if asked
    // for, 102, so types in one set need ids at least three apart.
    for (OpcUa_UInt32 k = 1; k <= (xmlEncoding ? 2u : 1u); ++k)
    {
        const char* encoding = k == 1 ? "Default Binary" : "Default XML";
        addNode(set, UaNodeId(id + k, 1), NodeClass_Object, encoding)->setBrowseName(UaQualifiedName(UaString(encoding), 0));
        type->addReference(ns0(38), true, UaNodeId(id + k, 1));
    }
    UaStructureDefinition s;
    s.setDataTypeId(UaNodeId(id, 1));
    s.setName(UaString(name));
    s.setBaseTypeId(ns0(isUnion ? 12756 : 22));
    s.setUnion(isUnion);
    for (const char* fieldName : fields)
    {
        UaStructureField f;
        f.setName(UaString(fieldName));
        // The first letter of the name picks the type: "SText" becomes a String (i=12), "X" or
        // "Number" a Double (i=11). A new field whose name begins with S is a String as well.
        f.setDataTypeId(fieldName[0] == 'S' ? ns0(12) : ns0(11), nullptr);
        // Value rank -1 stands for a scalar; array fields use 1.
        f.setValueRank(-1);
        s.addField(f);
    }
    type->setStructureDefinition(s);
    s.setBinaryEncodingId(UaNodeId(id + 1, 1));
    return s;
}

// Sets only the first field, which has to be a Double; the others keep their default, so Point
// with 1.5 is {1.5, 0}. As bytes these are two doubles of 8 bytes each, lowest byte first, which
// gives the text AAAAAAAA+D8AAAAAAAAAAA== in the rows below.
UaVariant structureValue(const UaStructureDefinition& s, double first)
{
    UaGenericStructureValue value(s);
    EXPECT_EQ(0u, value.setFieldValue(0, UaVariant(first)));
    UaVariant v;
    EXPECT_EQ(0u, value.toVariant(v, 1));
    return v;
}

// Ticks are units of 100 ns since 1601-01-01, so 10000000 make one second. 132223104000000000 is
// the start of 2020, and 60 days of 86400 seconds more lead to March 1, since February has 29 days
// in that year.
UaVariant withTicks(OpcUa_Int64 ticks)
{
    UaVariant v;
    v.assignDateTime(UaDateTime(ticks));
    return v;
}

// A structure field whose nested definition names no encoding (a server's definition without
// DefaultEncodingId): its value has no TypeId of its own, so it is written inline by the field's
// definition, never under a null TypeId no loader can decode.
TEST(NodesetValues, NestedStructureWithoutEncodingId)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C"}));
    addStructureType(set, 100, "Point", {"X", "Y"}, true);
    // Built by hand and not taken from addStructureType, whose result carries the binary encoding
    // id. This one has the same data type and fields but no encoding id, which is the condition
    // under test.
    UaStructureDefinition inner;
    inner.setDataTypeId(UaNodeId(100, 1));
    inner.setName(UaString("Point"));
    inner.setBaseTypeId(ns0(22));
    for (const char* fieldName : {"X", "Y"})
    {
        UaStructureField f;
        f.setName(UaString(fieldName));
        f.setDataTypeId(ns0(11), nullptr);
        f.setValueRank(-1);
        inner.addField(f);
    }
    UaStructureDefinition holder = addStructureType(set, 200, "Holder", {"Gain"}, true);
    UaStructureField field;
    field.setName(UaString("Inner"));
    field.setDataTypeId(UaNodeId(100, 1), nullptr);
    field.setValueRank(-1);
    field.setStructureDefinition(inner);
    holder.addField(field);
    // addStructureType stored a definition with Gain alone. The extended one has to be set on the
    // DataType again, or the node set would describe Holder without its Inner field.
    static_cast<DataType*>(set.findNode(UaNodeId(200, 1)))->setStructureDefinition(holder);

    UaGenericStructureValue point(inner);
    EXPECT_EQ(0u, point.setFieldValue(0, UaVariant(1.5)));
    EXPECT_EQ(0u, point.setFieldValue(1, UaVariant(-2.0)));
    // Field 0 is Gain and field 1 is Inner, in the order they were added. Inner is expected under
    // the name of the field, not under that of its type Point.
    UaGenericStructureValue value(holder);
    EXPECT_EQ(0u, value.setFieldValue(0, UaVariant(3.0)));
    EXPECT_EQ(0u, value.setGenericValue(1, point));
    UaVariant v;
    EXPECT_EQ(0u, value.toVariant(v, 1));
    const std::string element = valueElement(exportValue(v, &set));
    EXPECT_FALSE(has(element, ">i=0</")) << element;
    EXPECT_TRUE(has(element, "<Gain>3</Gain><Inner xmlns=\"urn:A/Types.xsd\"><X>1.5</X><Y>-2</Y></Inner>")) << element;
}

// Values as loaders read them: every row is exported, checked against the schemas and
// searched for its expected parts (in the compacted Value element; namespace URIs and texts
// with line ends in the whole document).
TEST(NodesetValues, ExportsEveryLoaderReads)
{
    struct Row
    {
        const char* what;
        // Gets the set that is exported afterwards, so a row can add the types its value needs.
        // The result is kept and exported only once the function has returned.
        std::function<UaVariant(Nodeset&)> value;
        std::vector<std::string> expected;
    };
    // Structures fall back to bytes when a name cannot be an XML element: "3D.Point" starts with a
    // digit and "Measurement Series" has a space. The TypeId tells the two forms apart, 101 for
    // bytes and 102 for XML. The carriage return has to be a character reference, as an XML parser
    // turns a plain "\r\n" into "\n".
    const std::vector<Row> rows = {
        {"names that are no XML names keep the bytes",
         [](Nodeset& set) { return structureValue(addStructureType(set, 100, "3D.Point", {"X", "Y"}, true), 1.5); },
         {"<uax:ExtensionObject><uax:TypeId><uax:Identifier>ns=1;i=101</uax:Identifier></uax:TypeId><uax:Body>"
          "<uax:ByteString>AAAAAAAA+D8AAAAAAAAAAA==</uax:ByteString>"}},
        {"a field name with a space keeps the bytes",
         [](Nodeset& set) { return structureValue(addStructureType(set, 100, "Series", {"Measurement Series"}, true), 2); },
         {"<uax:Identifier>ns=1;i=101</uax:Identifier></uax:TypeId><uax:Body><uax:ByteString>"}},
        {"a structure with an XML encoding is written field by field",
         [](Nodeset& set) { return structureValue(addStructureType(set, 100, "Point", {"X", "Y"}, true), 1.5); },
         {"<uax:ExtensionObject><uax:TypeId><uax:Identifier>ns=1;i=102</uax:Identifier></uax:TypeId><uax:Body>"
          "<Point xmlns=\"urn:A/Types.xsd\"><X>1.5</X><Y>0</Y></Point></uax:Body></uax:ExtensionObject>"}},
        {"a structure without XML encoding keeps its bytes under the binary encoding",
         [](Nodeset& set) { return structureValue(addStructureType(set, 100, "Point", {"X", "Y"}, false), 1.5); },
         {"<uax:Identifier>ns=1;i=101</uax:Identifier></uax:TypeId><uax:Body><uax:ByteString>AAAAAAAA+D8AAAAAAAAAAA=="}},
        {"a union with its switch field and selected field",
         [](Nodeset& set) {
             UaGenericUnionValue u(addStructureType(set, 100, "Choice", {"Number", "SText"}, true, true));
             // The switch value counts fields from 1, so 2 selects SText, the String field. Only
             // the selected field follows the SwitchField element.
             EXPECT_EQ(0u, u.setValue(2, UaVariant("abc")));
             UaVariant v;
             EXPECT_EQ(0u, u.toVariant(v, 1));
             return v;
         },
         {"<uax:Body><Choice xmlns=\"urn:A/Types.xsd\"><SwitchField>2</SwitchField><SText>abc</SText></Choice></uax:Body>"}},
        {"a union with nothing selected",
         [](Nodeset& set) {
             // With no call of setValue the switch stays 0, and no field element is expected after
             // it.
             UaGenericUnionValue u(addStructureType(set, 100, "Choice", {"Number", "SText"}, true, true));
             UaVariant v;
             EXPECT_EQ(0u, u.toVariant(v, 1));
             return v;
         },
         {"<Choice xmlns=\"urn:A/Types.xsd\"><SwitchField>0</SwitchField></Choice>"}},
        {"a carriage return as a character reference", [](Nodeset&) { return UaVariant("a\r\nb"); },
         {"<uax:String>a&#13;\nb</uax:String>"}},
        {"a DateTime past 9999 clamped to the last valid one",
         [](Nodeset&) { return withTicks(0x7FFFFFFFFFFFFFFFLL); }, {"<uax:DateTime>9999-12-31T23:59:59.9999999Z</uax:DateTime>"}},
        {"a DateTime keeps its 100 ns ticks",
         [](Nodeset&) { return withTicks(132223104000000000LL + 1234567); }, {"<uax:DateTime>2020-01-01T00:00:00.1234567Z</uax:DateTime>"}},
        {"a DateTime on a whole second has no fraction",
         [](Nodeset&) { return withTicks(132223104000000000LL + 86400LL * 10000000 * 60); }, {"<uax:DateTime>2020-03-01T00:00:00Z</uax:DateTime>"}},
        {"a DateTime before 1601 clamped to it", [](Nodeset&) { return withTicks(-5); }, {"<uax:DateTime>1601-01-01T00:00:00Z</uax:DateTime>"}},
        {"a NodeId inside a structure brings its namespace",
         [](Nodeset&) {
             UaExtensionObjectValue eo;
             OpcUa_Argument* argument = nullptr;
             // EXPECT is used inside these functions because they return a value, which gtest's
             // fatal ASSERT does not allow.
             EXPECT_EQ(0u, OpcUa_EncodeableObject_CreateExtension(&OpcUa_Argument_EncodeableType, eo, (OpcUa_Void**)&argument));
             UaString("In").copyOut(&argument->Name);
             // Namespace 3 occurs nowhere but in this field. It has to be found inside the
             // structure, listed as urn:C and written with the output index 2.
             UaNodeId(6244, 3).copyOut(&argument->DataType);
             argument->ValueRank = -1;
             UaVariant v;
             v.assignExtensionObject(eo, true);
             return v;
         },
         {"<uax:DataType><uax:Identifier>ns=2;i=6244</uax:Identifier></uax:DataType>", "<Uri>urn:C</Uri>"}},
        {"an array of structures in a structure: one element per entry, named by its type",
         [](Nodeset&) {
             UaExtensionObjectValue eo;
             OpcUa_StructureDefinition* definition = nullptr;
             EXPECT_EQ(0u, OpcUa_EncodeableObject_CreateExtension(&OpcUa_StructureDefinition_EncodeableType, eo,
                                                                  (OpcUa_Void**)&definition));
             UaNodeId(14, 0).copyOut(&definition->BaseDataType);
             definition->NoOfFields = 2;
             // The array belongs to the structure in eo, which releases it with the stack's own
             // functions, hence OpcUa_Memory_Alloc and not new. The memory is raw: each entry has
             // to be initialized before anything is copied into it, and NoOfFields has to match
             // the number allocated.
             definition->Fields = (OpcUa_StructureField*)OpcUa_Memory_Alloc(2 * sizeof(OpcUa_StructureField));
             for (int i = 0; i < 2; ++i)
             {
                 OpcUa_StructureField_Initialize(&definition->Fields[i]);
                 UaString(i == 0 ? "X" : "Y").copyOut(&definition->Fields[i].Name);
                 UaNodeId(11, 0).copyOut(&definition->Fields[i].DataType);
                 definition->Fields[i].ValueRank = -1;
             }
             UaVariant v;
             v.assignExtensionObject(eo, true);
             return v;
         },
         {"<uax:Fields><uax:StructureField><uax:Name>X</uax:Name>"}},
        {"array fields of structures and enumerations in a vendor structure",
         [](Nodeset& set) {
             UaStructureDefinition point = addStructureType(set, 100, "Point", {"X", "Y"}, true);
             UaEnumDefinition state;
             state.setDataTypeId(ns0(852));
             state.setName(UaString("ServerState"));
             for (int k = 0; k < 2; ++k)
             {
                 UaEnumValue named;
                 named.setName(UaString(k == 0 ? "Running" : "Failed"));
                 named.setValue(k);
                 state.addEnumValue(named);
             }
             // Batch starts without fields because its two array fields need nested definitions,
             // which addStructureType cannot give. They are added below and the full definition is
             // then stored on the type again.
             UaStructureDefinition batch = addStructureType(set, 200, "Batch", {}, true);
             UaStructureField points;
             points.setName(UaString("Points"));
             points.setDataTypeId(UaNodeId(100, 1), nullptr);
             points.setValueRank(1);
             points.setStructureDefinition(point);
             UaStructureField states;
             states.setName(UaString("States"));
             states.setDataTypeId(ns0(852), nullptr);
             states.setValueRank(1);
             states.setEnumDefinition(state);
             batch.addField(points);
             batch.addField(states);
             static_cast<DataType*>(set.findNode(UaNodeId(200, 1)))->setStructureDefinition(batch);
             UaGenericStructureValue value(batch);
             // The entries are created from the definition held by the Points field, so that they
             // match what setGenericValueArray is given for that field. Only the second entry gets
             // a value; the first shows the defaults 0 and 0.
             UaGenericStructureValues entries(value.getDefinition().getField(0).getStructureDefinition());
             entries.create(2);
             EXPECT_EQ(0u, entries[1].setFieldValue(0, UaVariant(2.5)));
             EXPECT_EQ(0u, value.setGenericValueArray(0, entries));
             // Enumeration values travel as Int32, so the array for States is an Int32 array. The
             // names in the output come from the enumeration definition of the field: 0 is
             // Running_0 and 1 is Failed_1.
             UaInt32Array numbers;
             numbers.allocate(2);
             numbers[0] = 0;
             numbers[1] = 1;
             UaVariant stateValues;
             stateValues.assignInt32Array(numbers);
             EXPECT_EQ(0u, value.setFieldValue(1, stateValues));
             UaVariant v;
             EXPECT_EQ(0u, value.toVariant(v, 1));
             return v;
         },
         {"<Batch xmlns=\"urn:A/Types.xsd\"><Points><Point xmlns=\"urn:A/Types.xsd\"><X>0</X><Y>0</Y></Point>"
          "<Point xmlns=\"urn:A/Types.xsd\"><X>2.5</X><Y>0</Y></Point></Points>"
          "<States><uax:ServerState>Running_0</uax:ServerState><uax:ServerState>Failed_1</uax:ServerState></States></Batch>"}},
        {"an ExtensionObject without body keeps its TypeId",
         [](Nodeset&) {
             UaExtensionObjectValue eo;
             OpcUa_ExtensionObject* raw = eo;
             UaNodeId(555, 2).copyOut(&raw->TypeId.NodeId);
             // With no body at all the element ends after its TypeId, without an empty Body. The
             // id's namespace 2 still joins the list of URIs.
             raw->Encoding = OpcUa_ExtensionObjectEncoding_None;
             UaVariant v;
             v.assignExtensionObject(eo, true);
             return v;
         },
         {"<uax:ExtensionObject><uax:TypeId><uax:Identifier>ns=2;i=555</uax:Identifier></uax:TypeId></uax:ExtensionObject>",
          "<Uri>urn:B</Uri>"}},
        {"a DataValue with its timestamps and picoseconds",
         [](Nodeset&) {
             OpcUa_DataValue dv;
             OpcUa_DataValue_Initialize(&dv);
             dv.Value.Datatype = OpcUaType_Int32;
             dv.Value.Value.Int32 = 7;
             // 0x40000000 is 1073741824 in decimal. The 5 ticks added to the source time below are
             // 500 ns, written as .0000005, while the server time falls on a whole second and has
             // no fraction.
             dv.StatusCode = 0x40000000;
             dv.SourceTimestamp = UaDateTime(132223104000000000LL + 5);
             dv.SourcePicoseconds = 30;
             dv.ServerTimestamp = UaDateTime(132223104000000000LL);
             dv.ServerPicoseconds = 9;
             UaVariant v;
             v.assignDataValue(UaDataValue(dv));
             return v;
         },
         {"<uax:DataValue><uax:Value><uax:Value><uax:Int32>7</uax:Int32></uax:Value></uax:Value>"
          "<uax:StatusCode><uax:Code>1073741824</uax:Code></uax:StatusCode>"
          "<uax:SourceTimestamp>2020-01-01T00:00:00.0000005Z</uax:SourceTimestamp><uax:SourcePicoseconds>30</uax:SourcePicoseconds>"
          "<uax:ServerTimestamp>2020-01-01T00:00:00Z</uax:ServerTimestamp><uax:ServerPicoseconds>9</uax:ServerPicoseconds></uax:DataValue>"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new set for each row, as the rows use the same ids, such as 100, for different types.
        Nodeset set;
        set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C"}));
        // Has to come before the export, since building the value also adds its types to the set.
        const UaVariant value = row.value(set);
        const std::string doc = exportValue(value, &set);
        const std::string element = valueElement(doc);
        for (const std::string& part : row.expected)
        {
            // Parts that begin with "<Uri" lie outside the Value element, and parts with a line
            // end cannot occur in the compacted one. Both are looked for in the whole document.
            EXPECT_TRUE(has(part.compare(0, 4, "<Uri") == 0 || part.find('\n') != std::string::npos ? doc : element, part)) << part << "\n" << doc;
        }
    }
}

// Enumeration fields keep their descriptions in the data type's definition.
TEST(NodesetValues, EnumerationDefinitionKeepsDescriptions)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    DataType* type = static_cast<DataType*>(addNode(set, UaNodeId(300, 1), NodeClass_DataType, "Light"));
    type->addReference(ns0(45), false, ns0(29));
    UaEnumDefinition e;
    e.setDataTypeId(UaNodeId(300, 1));
    e.setName(UaString("Light"));
    const char* names[] = {"Red", "Green"};
    for (int i = 0; i < 2; ++i)
    {
        UaEnumValue value;
        value.setName(UaString(names[i]));
        value.setValue(i + 1);
        // Only Red gets a description, so both forms are seen: Red with a child element and an
        // escaped ampersand, Green as an empty element.
        if (i == 0) value.setDocumentation(UaLocalizedText(UaString("en"), UaString("stop & wait")));
        e.addEnumValue(value);
    }
    type->setEnumDefinition(e);
    // The value plays no part here. exportValue is used to export and validate the set, and the
    // text is searched in the whole document, so line ends and indentation count.
    const std::string doc = exportValue(UaVariant((OpcUa_Int32)1), &set);
    EXPECT_TRUE(has(doc, "<Field Name=\"Red\" Value=\"1\">\n        <Description Locale=\"en\">stop &amp; wait</Description>\n      </Field>\n"
                         "      <Field Name=\"Green\" Value=\"2\"/>")) << doc;
}

} // namespace
