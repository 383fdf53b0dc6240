// The binary schema reader: the constructs it supports, the ones it refuses, type names across
// namespaces, option set bits, and the standard's own types dictionary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opcua_statuscodes.h>
#include <uabase/uabsdreader.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uatypedictionarytables.h>
#include <uabase/uaxmltree.h>
#include "types_test_util.h"
#include "testpaths.h"

namespace
{
// The same URN is written out again as the `own` prefix in TypeNamesAcrossNamespaces, so the two
// must change together.
const char* const TestNamespace = "urn:kestrova:test:types";

// Wraps type definitions in a complete dictionary document. The tns prefix and TargetNamespace get
// the same URI, so a body refers to its own types as tns:Name. No default namespace is declared,
// which the case of the unprefixed type name depends on.
std::string dictionary(const std::string& body, const std::string& targetNamespace = TestNamespace)
{
    // The body and the namespace are pasted in without escaping, so both must already be valid XML
    // text.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<opc:TypeDictionary xmlns:opc=\"http://opcfoundation.org/BinarySchema/\" "
           "xmlns:ua=\"http://opcfoundation.org/UA/\" xmlns:tns=\"" +
           targetNamespace + "\" TargetNamespace=\"" + targetNamespace + "\">\n" + body + "</opc:TypeDictionary>\n";
}

// Both passes of the reader over one document, with the standard table (when given) beside it.
class BsdFixture
{
public:
    // Does all the reading, so anything that must see or influence it, such as a trace capture or
    // a filled standard table, has to exist before the fixture is constructed.
    explicit BsdFixture(const std::string& document, UaTypeDictionaryTable* standard = nullptr)
    {
        UaXmlTree::initLibrary();
        EXPECT_EQ(0, m_document.loadFromMemory(document.data(), static_cast<int>(document.size()), nullptr));
        if (standard)
            m_tables.insert(UaNodeId(7617, 0), standard);
        // The first pass creates the table of the document and hands it back through this pointer.
        // The second pass fills the definitions in, which is how a field can refer to a structure
        // that stands further down.
        UaTypeDictionaryTable* table = nullptr;
        {
            UaBsdReader reader;
            reader.readTypes(m_document, table);
        }
        m_table = table;
        // The table is registered before the second pass, which gets the whole set of tables to
        // look names up in as well as the one it has to fill. The destructor deletes neither
        // table; both pointers stay with m_tables.
        m_tables.insert(UaNodeId(1, 2), table);
        // A new reader for the second pass: only the document and the tables carry over from the
        // first.
        UaBsdReader reader;
        reader.readDictionary(m_document, m_tables, table);
    }
    ~BsdFixture()
    {
        // Members are destroyed after this body has run, which would be after the library's
        // cleanup. The document is therefore freed by hand first.
        m_document.freeDocument();
        UaXmlTree::cleanupLibrary();
    }
    UaTypeDictionaryTable& table() { return *m_table; }
    // The tests take an empty definition from this lookup to mean that the reader removed the
    // structure.
    UaStructureDefinition structure(const char* name) { return m_table->getStructureDefinition(UaString(name)); }

private:
    UaXmlTree m_document;
    UaTypeDictionaryTables m_tables;
    UaTypeDictionaryTable* m_table = nullptr;
};

// One field list the reader has to refuse, with the text that its trace must contain.
struct RefusedCase
{
    const char* what;
    // Only the Field elements. The loop wraps them in a structure named Refused, which is why one
    // case can name tns:Refused to make a structure hold itself.
    const char* fields;
    const char* message;
};
} // namespace

TEST(BsdReader, BitsAndSwitchFieldsGiveOptionalFields)
{
    // The bits at the start add up to 1 + 1 + 30 = 32, the width of the mask in front of a
    // structure with optional fields. Dropping one of them or changing the Length of Reserved1
    // would make the reader refuse the structure.
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="Optional">
    <opc:Documentation>Two optional fields</opc:Documentation>
    <opc:Field Name="ASpecified" TypeName="opc:Bit" />
    <opc:Field Name="BSpecified" TypeName="opc:Bit" />
    <opc:Field Name="Reserved1" TypeName="opc:Bit" Length="30" />
    <opc:Field Name="A" TypeName="opc:Int32" SwitchField="ASpecified" />
    <opc:Field Name="B" TypeName="opc:String" SwitchField="BSpecified" />
    <opc:Field Name="C" TypeName="opc:Double" />
  </opc:StructuredType>)"));
    const UaStructureDefinition s = bsd.structure("Optional");
    // Six Field elements give three children, since the bits only say which fields are present.
    // ASSERT is used because the getField calls below need all three.
    ASSERT_EQ(3, s.getChildCount());
    EXPECT_EQ(UaString("Two optional fields"), s.getDocumentation().text());
    EXPECT_EQ(UaString(TestNamespace), s.getNamespaceUri());
    EXPECT_TRUE(s.hasOptionalFields());
    EXPECT_FALSE(s.isUnion());
    EXPECT_EQ(UaString("A"), s.getField(0).getName());
    EXPECT_TRUE(s.getField(0).isOptional());
    // Int32 is number 6 both as a built-in type and as a data type node in namespace 0, so this
    // line and the next expect the same number; String is 12.
    EXPECT_EQ(6, s.getField(0).getBuiltInType());
    EXPECT_EQ(UaNodeId(6, 0), s.getField(0).getDataTypeId());
    EXPECT_TRUE(s.getField(1).isOptional());
    EXPECT_EQ(12, s.getField(1).getBuiltInType());
    // C names no switch field, so it stays mandatory although the structure has optional fields.
    EXPECT_FALSE(s.getField(2).isOptional());
}

TEST(BsdReader, OptionalArraySharesTheBitOfItsLengthField)
{
    // NoOfX and X name the same bit because they are present or absent together. Y uses the next
    // bit, so the shared one must count once when the order of the bits is checked. Y also spells
    // out SwitchValue 1 and operand Equal, the only values accepted for an optional field.
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="OptionalArray">
    <opc:Field Name="XSpecified" TypeName="opc:Bit" />
    <opc:Field Name="YSpecified" TypeName="opc:Bit" />
    <opc:Field Name="Reserved1" TypeName="opc:Bit" Length="30" />
    <opc:Field Name="NoOfX" TypeName="opc:Int32" SwitchField="XSpecified" />
    <opc:Field Name="X" TypeName="opc:Int32" LengthField="NoOfX" SwitchField="XSpecified" />
    <opc:Field Name="Y" TypeName="opc:Byte" SwitchField="YSpecified" SwitchValue="1" SwitchOperand="Equal" />
  </opc:StructuredType>)"));
    const UaStructureDefinition s = bsd.structure("OptionalArray");
    // Three bits and the length field are left out of the six elements, which leaves X at index 0
    // and Y at index 1.
    ASSERT_EQ(2, s.getChildCount());
    EXPECT_EQ(UaString("X"), s.getField(0).getName());
    EXPECT_TRUE(s.getField(0).isArrayField());
    EXPECT_TRUE(s.getField(0).isOptional());
    EXPECT_EQ(UaString("Y"), s.getField(1).getName());
    EXPECT_TRUE(s.getField(1).isOptional());
    EXPECT_TRUE(s.hasOptionalFields());
}

TEST(BsdReader, UnionWithConsecutiveSwitchValues)
{
    // The UInt32 in front makes Choice a union. NoOfValues and Values share switch value 3, since
    // an array and its length are one member; the values therefore still run 1, 2, 3 without a
    // gap.
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="Choice" BaseType="ua:Union">
    <opc:Field Name="SwitchField" TypeName="opc:UInt32" />
    <opc:Field Name="Number" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="1" />
    <opc:Field Name="Text" TypeName="opc:String" SwitchField="SwitchField" SwitchValue="2" />
    <opc:Field Name="NoOfValues" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="3" />
    <opc:Field Name="Values" TypeName="opc:Double" LengthField="NoOfValues" SwitchField="SwitchField" SwitchValue="3" />
  </opc:StructuredType>
  <opc:StructuredType Name="Gap">
    <opc:Field Name="SwitchField" TypeName="opc:UInt32" />
    <opc:Field Name="One" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="1" />
    <opc:Field Name="Three" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="3" />
  </opc:StructuredType>)"));
    const UaStructureDefinition s = bsd.structure("Choice");
    // Neither the switch field nor the length field becomes a child, so the child at index i is
    // selected by switch value i + 1: Values, at index 2, by 3.
    ASSERT_EQ(3, s.getChildCount());
    EXPECT_TRUE(s.isUnion());
    EXPECT_EQ(UaNodeId(12756, 0), s.getBaseTypeId());
    EXPECT_EQ(UaString("Number"), s.getField(0).getName());
    EXPECT_EQ(UaString("Text"), s.getField(1).getName());
    EXPECT_EQ(UaString("Values"), s.getField(2).getName());
    EXPECT_TRUE(s.getField(2).isArrayField());
    EXPECT_TRUE(bsd.structure("Gap").isEmptyDefinition()) << "switch values 1 then 3 are refused";
}

TEST(BsdReader, UnsupportedConstructsRemoveOnlyTheirStructure)
{
    // Each entry is meant to break one rule, so that its message can be matched. That is why the
    // later bit cases pad their bits to 32 (1 + 31, or 1 + 1 + 30): a wrong total would be refused
    // for that reason instead. In the case of bits out of order, V takes the second bit and W the
    // first, and the error is reported at V. In the last case A stands just before X and is an
    // Int32, but it is an array and cannot give a length.
    const RefusedCase cases[] = {
        {"bits adding up to 16",
         R"(<opc:Field Name="A" TypeName="opc:Bit" /><opc:Field Name="R" TypeName="opc:Bit" Length="15" />
            <opc:Field Name="V" TypeName="opc:Int32" SwitchField="A" />)",
         "Invalid number of bits"},
        {"terminator", R"(<opc:Field Name="T" TypeName="opc:Byte" Terminator="0" />)", "\"Terminator\""},
        {"length in bytes", R"(<opc:Field Name="T" TypeName="opc:Byte" IsLengthInBytes="true" />)", "\"IsLengthInBytes\""},
        {"length on a non-bit", R"(<opc:Field Name="T" TypeName="opc:Byte" Length="4" />)", "attribute \"Length\" in field T"},
        {"unknown type", R"(<opc:Field Name="T" TypeName="tns:Nothing" />)", "could not interpret type tns:Nothing in field T"},
        {"bit after a field", R"(<opc:Field Name="V" TypeName="opc:Int32" /><opc:Field Name="B" TypeName="opc:Bit" />)",
         "only supports the DataType Bit at the beginning"},
        {"switch field not the first field",
         R"(<opc:Field Name="K" TypeName="opc:UInt32" /><opc:Field Name="V" TypeName="opc:Int32" SwitchField="Other" SwitchValue="1" />)",
         "should be first field"},
        {"switch field not UInt32",
         R"(<opc:Field Name="K" TypeName="opc:Int32" /><opc:Field Name="V" TypeName="opc:Int32" SwitchField="K" SwitchValue="1" />)",
         "should be UInt32"},
        {"union member without switch field",
         R"(<opc:Field Name="K" TypeName="opc:UInt32" /><opc:Field Name="V" TypeName="opc:Int32" SwitchField="K" SwitchValue="1" />
            <opc:Field Name="W" TypeName="opc:Int32" />)",
         "All fields of a union"},
        {"switch operand",
         R"(<opc:Field Name="A" TypeName="opc:Bit" /><opc:Field Name="R" TypeName="opc:Bit" Length="31" />
            <opc:Field Name="V" TypeName="opc:Int32" SwitchField="A" SwitchOperand="NotEqual" />)",
         "other values than \"Equal\""},
        {"switch value of an optional field",
         R"(<opc:Field Name="A" TypeName="opc:Bit" /><opc:Field Name="R" TypeName="opc:Bit" Length="31" />
            <opc:Field Name="V" TypeName="opc:Int32" SwitchField="A" SwitchValue="2" />)",
         "must be 1"},
        {"switch bits out of order",
         R"(<opc:Field Name="A" TypeName="opc:Bit" /><opc:Field Name="B" TypeName="opc:Bit" /><opc:Field Name="R" TypeName="opc:Bit" Length="30" />
            <opc:Field Name="V" TypeName="opc:Int32" SwitchField="B" /><opc:Field Name="W" TypeName="opc:Int32" SwitchField="A" />)",
         "\"SwitchField\" in field V"},
        {"a structure holding itself once", R"(<opc:Field Name="Self" TypeName="tns:Refused" />)",
         "Field Self holds its own structure Refused"},
        {"bit in a union",
         R"(<opc:Field Name="K" TypeName="opc:UInt32" /><opc:Field Name="V" TypeName="opc:Int32" SwitchField="K" SwitchValue="1" />
            <opc:Field Name="B" TypeName="opc:Bit" />)",
         "within unions"},
        {"length field naming no field", R"(<opc:Field Name="X" TypeName="opc:Int32" LengthField="NoOfX" />)",
         "\"LengthField\" NoOfX of field X"},
        {"length field that is not an Int32",
         R"(<opc:Field Name="Name" TypeName="opc:String" /><opc:Field Name="X" TypeName="opc:Int32" LengthField="Name" />)",
         "\"LengthField\" Name of field X"},
        {"length field not just before its array",
         R"(<opc:Field Name="NoOfX" TypeName="opc:Int32" /><opc:Field Name="Y" TypeName="opc:Double" />
            <opc:Field Name="X" TypeName="opc:Int32" LengthField="NoOfX" />)",
         "\"LengthField\" NoOfX of field X"},
        {"length field that is an array itself",
         R"(<opc:Field Name="NoOfA" TypeName="opc:Int32" /><opc:Field Name="A" TypeName="opc:Int32" LengthField="NoOfA" />
            <opc:Field Name="X" TypeName="opc:Int32" LengthField="A" />)",
         "\"LengthField\" A of field X"},
    };
    for (const RefusedCase& c : cases)
    {
        // A new capture for each case, so that a message left by an earlier one cannot satisfy the
        // checks. It must precede the fixture, whose constructor does the reading.
        typestest::TraceCapture trace;
        // Fine follows the refused structure, so finding its field below shows that reading went
        // on after the refusal.
        BsdFixture bsd(dictionary(std::string("<opc:StructuredType Name=\"Refused\">") + c.fields +
                                  "</opc:StructuredType><opc:StructuredType Name=\"Fine\"><opc:Field Name=\"F\" TypeName=\"opc:Float\" />"
                                  "</opc:StructuredType>"));
        EXPECT_TRUE(bsd.structure("Refused").isEmptyDefinition()) << c.what;
        // Two messages are expected for a refusal: this one gives the cause, the next names the
        // structure that was removed.
        EXPECT_TRUE(trace.contains(2, c.message)) << c.what;
        EXPECT_TRUE(trace.contains(2, "Structure Refused is removed from dictionary")) << c.what;
        EXPECT_EQ(1, bsd.structure("Fine").getChildCount()) << c.what;
    }
}

TEST(BsdReader, AStructureNamedTwiceIsRefused)
{
    typestest::TraceCapture trace;
    // The two definitions differ in both the name and the type of their field, so neither could
    // pass for a harmless repetition. Fine stands between them and must survive.
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="Twice">
    <opc:Field Name="A" TypeName="opc:Int32" />
  </opc:StructuredType>
  <opc:StructuredType Name="Fine">
    <opc:Field Name="F" TypeName="opc:Float" />
  </opc:StructuredType>
  <opc:StructuredType Name="Twice">
    <opc:Field Name="B" TypeName="opc:String" />
  </opc:StructuredType>)"));
    // Neither layout can be told to be the server's; the fields of both were one structure.
    EXPECT_TRUE(bsd.structure("Twice").isEmptyDefinition());
    EXPECT_TRUE(trace.contains(2, "Structure Twice is defined more than once"));
    EXPECT_EQ(1, bsd.structure("Fine").getChildCount());
}

TEST(BsdReader, TypeNamesAcrossNamespaces)
{
    // The standard namespace's table, as the reader of a server's dictionaries builds it from the
    // dictionary's namespace-0 definitions.
    UaTypeDictionaryTable* standard = new UaTypeDictionaryTable(UaString("http://opcfoundation.org/UA/"));
    // One field is enough here: the test looks at which definition the Limits field ends up with,
    // not at the full layout of Range.
    UaStructureDefinition range;
    range.setName(UaString("Range"));
    // The data type of the Limits field is expected to be this id, so it has to be set on the
    // definition by hand.
    range.setDataTypeId(UaNodeId(884, 0));
    UaStructureField low;
    low.setName(UaString("Low"));
    low.setBuiltInType(11);
    range.addField(low);
    // The definition has to be in the table before the fixture is built, as both passes run in its
    // constructor.
    standard->setStructureDefinition(range);

    // The prefixes own and tns stand for one URI, and so do std and ua. A name must therefore be
    // resolved through the namespace its prefix is bound to, not by the prefix text. The bindings
    // of own and std are declared on the structure element only, so the lookup has to honour
    // declarations below the root.
    BsdFixture bsd(dictionary(R"(
  <opc:EnumeratedType Name="Colour" LengthInBits="32">
    <opc:EnumeratedValue Name="Red" Value="0" />
    <opc:EnumeratedValue Name="Green" Value="1" />
  </opc:EnumeratedType>
  <opc:StructuredType Name="Uses" xmlns:own="urn:kestrova:test:types" xmlns:std="http://opcfoundation.org/UA/">
    <opc:Field Name="Colour" TypeName="own:Colour" />
    <opc:Field Name="Limits" TypeName="std:Range" />
    <opc:Field Name="Id" TypeName="ua:NodeId" />
    <opc:Field Name="Any" TypeName="ua:Variant" />
    <opc:Field Name="Flags" TypeName="ua:OptionSet" />
    <opc:Field Name="Later" TypeName="tns:Later" />
    <opc:Field Name="Plain" TypeName="Int32" />
  </opc:StructuredType>
  <opc:StructuredType Name="Later">
    <opc:Field Name="Value" TypeName="opc:CharArray" />
  </opc:StructuredType>)"),
                   standard);
    const UaStructureDefinition s = bsd.structure("Uses");
    ASSERT_EQ(7, s.getChildCount());
    // An enumeration is encoded as an Int32, so the field has built-in type 6 and carries the
    // enumeration's definition beside it.
    EXPECT_EQ(6, s.getField(0).getBuiltInType());
    EXPECT_EQ(UaString("Colour"), s.getField(0).getEnumDefinition().getName());
    EXPECT_EQ(2, s.getField(0).getEnumDefinition().getChildCount());
    // Structures are given the number of ExtensionObject, 22, as their built-in type; the data
    // type id and the nested definition tell which structure it is.
    EXPECT_EQ(22, s.getField(1).getBuiltInType());
    EXPECT_EQ(UaNodeId(884, 0), s.getField(1).getDataTypeId());
    // Equal private data means that the field shares the definition put into the standard table
    // and has no copy of its own.
    EXPECT_EQ(range.privateData(), s.getField(1).getStructureDefinition().privateData());
    // NodeId (17) and Variant (24) are written with the ua prefix but are built-in types, so they
    // resolve although the hand-made standard table holds only Range.
    EXPECT_EQ(17, s.getField(2).getBuiltInType());
    EXPECT_EQ(24, s.getField(3).getBuiltInType());
    EXPECT_EQ(22, s.getField(4).getBuiltInType());
    // OptionSet has no entry in the hand-made table either, yet the field must get its standard
    // data type id.
    EXPECT_EQ(UaNodeId(12755, 0), s.getField(4).getDataTypeId());
    // A structure defined further down is the table's entry, filled in place afterwards.
    EXPECT_EQ(1, s.getField(5).getStructureDefinition().getChildCount());
    // The schema's CharArray is read as String, number 12.
    EXPECT_EQ(12, s.getField(5).getStructureDefinition().getField(0).getBuiltInType());
    // The element is opc:Field, so the bare Int32 is looked up as opc:Int32.
    EXPECT_EQ(6, s.getField(6).getBuiltInType()) << "an unprefixed name is in the namespace of the Field element";
}

TEST(BsdReader, StructureUsingARemovedStructureIsNotLeftHalfRead)
{
    typestest::TraceCapture trace;
    // Outer stands first, so its field is bound to Inner before Inner's own fields have been read
    // and refused.
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="Outer">
    <opc:Field Name="Inner" TypeName="tns:Inner" />
  </opc:StructuredType>
  <opc:StructuredType Name="Inner">
    <opc:Field Name="Broken" TypeName="opc:Byte" Terminator="0" />
  </opc:StructuredType>)"));
    EXPECT_TRUE(bsd.structure("Inner").isEmptyDefinition());
    // The reader of one document leaves Outer to the check that runs over all dictionaries; its
    // nested definition already says that no value of it can be read.
    const UaStructureDefinition outer = bsd.structure("Outer");
    // Outer keeps its child, so testing a structure for emptiness does not tell whether its values
    // can be read. The support status of the nested definitions has to be looked at as well.
    ASSERT_EQ(1, outer.getChildCount());
    EXPECT_EQ(OpcUa_BadNotSupported, outer.getField(0).getStructureDefinition().supportStatus());
}

TEST(BsdReader, EnumerationsAndOptionSets)
{
    typestest::TraceCapture trace;
    // The document mixes valid types with near misses. The values of Mode must be dropped one by
    // one without losing the enumeration, and the option sets differ in their LengthInBits, in how
    // IsOptionSet is spelled, and in whether they have values at all.
    BsdFixture bsd(dictionary(R"(
  <opc:EnumeratedType Name="Mode" LengthInBits="32">
    <opc:Documentation>Modes</opc:Documentation>
    <opc:EnumeratedValue Name="Off" Value="1" />
    <opc:EnumeratedValue Name="On" Value="5" />
    <opc:EnumeratedValue Name="Again" Value="5" />
    <opc:EnumeratedValue Name="NoValue" />
    <opc:EnumeratedValue Name="NotANumber" Value="x" />
    <opc:EnumeratedValue Name="TooBig" Value="4294967296" />
  </opc:EnumeratedType>
  <opc:EnumeratedType Name="Access" LengthInBits="8" IsOptionSet="true">
    <opc:EnumeratedValue Name="None" Value="0" />
    <opc:EnumeratedValue Name="Read" Value="1" />
    <opc:EnumeratedValue Name="Write" Value="2" />
    <opc:EnumeratedValue Name="History" Value="16" />
    <opc:EnumeratedValue Name="ReadWrite" Value="3" />
  </opc:EnumeratedType>
  <opc:EnumeratedType Name="NotAnOptionSet" LengthInBits="32" IsOptionSet="True">
    <opc:EnumeratedValue Name="A" Value="1" />
  </opc:EnumeratedType>
  <opc:EnumeratedType Name="Odd" LengthInBits="24" IsOptionSet="true">
    <opc:EnumeratedValue Name="A" Value="1" />
  </opc:EnumeratedType>
  <opc:EnumeratedType Name="Codes16" LengthInBits="16" IsOptionSet="true" />
  <opc:EnumeratedType Name="Codes64" LengthInBits="64" IsOptionSet="true" />
  <opc:EnumeratedType Name="Big" LengthInBits="128" IsOptionSet="true" />
  <opc:EnumeratedType Name="NoLength" IsOptionSet="true" />
  <opc:StructuredType Name="UsesOdd">
    <opc:Field Name="O" TypeName="tns:Odd" />
  </opc:StructuredType>)"));
    const UaEnumDefinition mode = bsd.table().getEnumDefinition(UaString("Mode"));
    // Of the six values three have no usable number, and On and Again share 5, so only the numbers
    // 1 and 5 remain.
    ASSERT_EQ(2, mode.getChildCount());
    EXPECT_EQ(UaString("Again"), mode.findEnumValue(5).getName()) << "a repeated number keeps the later name";
    EXPECT_EQ(UaString("Modes"), mode.getDocumentation().text());
    EXPECT_TRUE(trace.contains(2, "NoValue")) << "a value without its number is left out";
    EXPECT_TRUE(trace.contains(2, "NotANumber")) << "a value whose number does not read is left out";
    // 4294967296 is 2 to the power of 32, one more than the largest number that fits into 32 bits.
    EXPECT_TRUE(trace.contains(2, "TooBig")) << "a number beyond 32 bits is left out";

    const UaOptionSetDefinition access = bsd.table().getOptionSetDefinition(UaString("Access"));
    EXPECT_EQ(UaOptionSetDefinition::BaseType_Byte, access.getBaseTypeCode());
    // The schema gives masks, the definition holds bit numbers: 1 becomes bit 0, 2 bit 1, and 16
    // bit 4. None (0) sets no bit and ReadWrite (3 = 1 + 2) sets two, so neither names a single
    // bit and both are left out.
    ASSERT_EQ(3, access.getChildCount()) << "one bit per single-bit mask";
    EXPECT_EQ(0, access.getOptionBit(0).getValue());
    EXPECT_EQ(UaString("Read"), access.getOptionBit(0).getName());
    EXPECT_EQ(1, access.getOptionBit(1).getValue());
    // The child index and the bit number differ here: History is the third child but stands for
    // bit 4, because bits 2 and 3 have no name.
    EXPECT_EQ(4, access.getOptionBit(2).getValue());
    EXPECT_EQ(UaString("History"), access.getOptionBit(2).getName());

    // IsOptionSet is written "True" with a capital letter, which does not count as true, so the
    // type goes to the enumerations and not to the option sets.
    EXPECT_EQ(1, bsd.table().getEnumDefinition(UaString("NotAnOptionSet")).getChildCount());
    EXPECT_TRUE(bsd.table().getOptionSetDefinition(UaString("NotAnOptionSet")).isEmptyDefinition());
    // These types have no values, so the base type can come only from LengthInBits: 16 gives code
    // 1, 64 gives 3, and 128 gives 4. They are also found in the table without any bits.
    EXPECT_EQ(1, bsd.table().getOptionSetDefinition(UaString("Codes16")).getBaseTypeCode());
    EXPECT_EQ(3, bsd.table().getOptionSetDefinition(UaString("Codes64")).getBaseTypeCode());
    EXPECT_EQ(4, bsd.table().getOptionSetDefinition(UaString("Big")).getBaseTypeCode());
    // No integer of 24 bits, and none given: values of it cannot be read, so the structure
    // using it is refused instead of taking it for an OptionSet structure.
    EXPECT_EQ(-1, bsd.table().getOptionSetDefinition(UaString("Odd")).getBaseTypeCode());
    EXPECT_EQ(-1, bsd.table().getOptionSetDefinition(UaString("NoLength")).getBaseTypeCode());
    // The bad length does not remove Odd itself; the refusal falls on the structure with a field
    // of that type.
    EXPECT_TRUE(bsd.structure("UsesOdd").isEmptyDefinition());
}

TEST(BsdReader, SelfContainingStructure)
{
    // The array is what makes this legal: an empty Children ends the nesting. The same reference
    // as a plain field is refused, as the case "a structure holding itself once" shows.
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="TreeNode">
    <opc:Field Name="Name" TypeName="opc:String" />
    <opc:Field Name="NoOfChildren" TypeName="opc:Int32" />
    <opc:Field Name="Children" TypeName="tns:TreeNode" LengthField="NoOfChildren" />
  </opc:StructuredType>)"));
    const UaStructureDefinition s = bsd.structure("TreeNode");
    // NoOfChildren is absorbed into the array, so Children is at index 1.
    ASSERT_EQ(2, s.getChildCount());
    EXPECT_TRUE(s.getField(1).isArrayField());
    // The field leads back to the very definition it belongs to, not to a copy, which could never
    // be completed for a type that contains itself.
    EXPECT_EQ(s.privateData(), s.getField(1).getStructureDefinition().privateData());
    // Only the Children field refers back to the structure, hence a count of one.
    EXPECT_EQ(1, s.selfReferenceCount());
}

// Structures that hold each other in every value (no array or optional field on the way) could
// never be encoded: the structure that closes the chain is refused. Through an array or an
// optional field the chain ends, and both structures stay.
TEST(BsdReader, ChainsOfStructuresHoldingEachOther)
{
    // One set of types, with the structures that must stay and the one, if any, that must go.
    struct Case
    {
        const char* what;
        const char* types;
        // Kept means only that the definition is not empty. In the first case A stays although its
        // field B names a structure that was removed.
        std::vector<const char*> kept;
        const char* refused; // null: nothing refused
        // Null together with `refused`; the loop then expects no message at all.
        const char* message;
    };
    // The structure refused is the one read last in the ring, since only there is the chain
    // complete. With A holding B and B holding A, A is read while B has no fields yet, so B closes
    // the chain and is removed. In the ring of three it is C, and A and B stay. The message names
    // the field that closes the chain and the structure through which it leads back.
    const Case cases[] = {
        {"two holding each other",
         R"(<opc:StructuredType Name="A"><opc:Field Name="I" TypeName="opc:Int32" /><opc:Field Name="B" TypeName="tns:B" /></opc:StructuredType>
            <opc:StructuredType Name="B"><opc:Field Name="J" TypeName="opc:Int32" /><opc:Field Name="A" TypeName="tns:A" /></opc:StructuredType>)",
         {"A"}, "B", "Field A holds its own structure B through A"},
        {"three in a ring",
         R"(<opc:StructuredType Name="A"><opc:Field Name="B" TypeName="tns:B" /></opc:StructuredType>
            <opc:StructuredType Name="B"><opc:Field Name="C" TypeName="tns:C" /></opc:StructuredType>
            <opc:StructuredType Name="C"><opc:Field Name="I" TypeName="opc:Int32" /><opc:Field Name="A" TypeName="tns:A" /></opc:StructuredType>)",
         {"A", "B"}, "C", "Field A holds its own structure C through A"},
        {"through an array",
         R"(<opc:StructuredType Name="A"><opc:Field Name="B" TypeName="tns:B" /></opc:StructuredType>
            <opc:StructuredType Name="B"><opc:Field Name="N" TypeName="opc:Int32" /><opc:Field Name="A" TypeName="tns:A" LengthField="N" /></opc:StructuredType>)",
         {"A", "B"}, nullptr, nullptr},
        {"through an optional field",
         R"(<opc:StructuredType Name="A"><opc:Field Name="B" TypeName="tns:B" /></opc:StructuredType>
            <opc:StructuredType Name="B"><opc:Field Name="HasA" TypeName="opc:Bit" /><opc:Field Name="R" TypeName="opc:Bit" Length="31" />
              <opc:Field Name="A" TypeName="tns:A" SwitchField="HasA" /></opc:StructuredType>)",
         {"A", "B"}, nullptr, nullptr},
        // A union holds only the field it selects, and may select none.
        {"through a union",
         R"(<opc:StructuredType Name="A"><opc:Field Name="I" TypeName="opc:Int32" /><opc:Field Name="U" TypeName="tns:U" /></opc:StructuredType>
            <opc:StructuredType Name="U"><opc:Field Name="SwitchField" TypeName="opc:UInt32" />
              <opc:Field Name="A" TypeName="tns:A" SwitchField="SwitchField" SwitchValue="1" />
              <opc:Field Name="End" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="2" /></opc:StructuredType>)",
         {"A", "U"}, nullptr, nullptr},
        {"a union holding itself",
         R"(<opc:StructuredType Name="U"><opc:Field Name="SwitchField" TypeName="opc:UInt32" />
              <opc:Field Name="Next" TypeName="tns:U" SwitchField="SwitchField" SwitchValue="1" />
              <opc:Field Name="End" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="2" /></opc:StructuredType>)",
         {"U"}, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        typestest::TraceCapture trace;
        {
            // The inner block destroys the fixture, and with it the document and tables, while the
            // capture is still alive.
            BsdFixture bsd(dictionary(c.types));
            for (const char* name : c.kept)
                EXPECT_FALSE(bsd.structure(name).isEmptyDefinition()) << c.what << ": " << name;
            if (c.refused)
            {
                EXPECT_TRUE(bsd.structure(c.refused).isEmptyDefinition()) << c.what;
                EXPECT_TRUE(trace.contains(2, c.message)) << c.what;
            }
            else
            {
                // Checking for silence as well as for the kept names catches a structure that is
                // reported but not listed in the case.
                EXPECT_EQ(0u, trace.count(2)) << c.what << ": " << (trace.count(2) ? trace.lines(2)[0] : std::string());
            }
        }
        // The leak check of the sanitizer build sees whether the records of the chain were freed.
    }
}

TEST(BsdReader, StandardTypesDictionary)
{
    const std::string document = typestest::readFile(std::string(KESTROVA_SOURCE_DIR) + "/stack/schema/Opc.Ua.Types.bsd");
    // An unreadable or empty schema has to stop the test here: with no structures found, the
    // unsigned subtraction of the built-in types below would wrap round.
    ASSERT_FALSE(document.empty());
    size_t structures = 0;
    size_t enumerated = 0;
    // Counts the definitions in the plain text, independently of the reader under test. The blank
    // at the end of the pattern matches opening tags that carry attributes, and closing tags start
    // with "</", so each definition counts once. Searching on from at + 1 steps past the match
    // just found.
    for (size_t at = document.find("<opc:StructuredType "); at != std::string::npos; at = document.find("<opc:StructuredType ", at + 1))
        ++structures;
    for (size_t at = document.find("<opc:EnumeratedType "); at != std::string::npos; at = document.find("<opc:EnumeratedType ", at + 1))
        ++enumerated;

    typestest::TraceCapture trace;
    // No standard table is passed, because this document defines the standard types itself and
    // finds them in its own table.
    BsdFixture bsd(document);
    // The structures that describe the encodings of built-in types are built-in types, not
    // definitions: NodeId, ExpandedNodeId, DiagnosticInfo, QualifiedName, LocalizedText,
    // DataValue, ExtensionObject, Variant and XmlElement.
    const size_t builtIns = 9;
    EXPECT_EQ(structures - builtIns, bsd.table().structures().size());
    // The schema has one element for both kinds, so the enumerations and the option sets have to
    // be added together to match its count.
    EXPECT_EQ(enumerated, bsd.table().enumerations().size() + bsd.table().optionSets().size());
    EXPECT_EQ(0u, trace.count(1)) << (trace.count(1) ? trace.lines(1)[0] : std::string());
    EXPECT_EQ(0u, trace.count(2)) << (trace.count(2) ? trace.lines(2)[0] : std::string());

    const UaStructureDefinition argument = bsd.structure("Argument");
    ASSERT_EQ(5, argument.getChildCount());
    // The length field in front of ArrayDimensions is not a child, which puts the array at index 3
    // and the description at index 4.
    EXPECT_EQ(UaString("ArrayDimensions"), argument.getField(3).getName());
    EXPECT_TRUE(argument.getField(3).isArrayField());
    // 7 is UInt32 and 21 is LocalizedText.
    EXPECT_EQ(7, argument.getField(3).getBuiltInType());
    EXPECT_EQ(21, argument.getField(4).getBuiltInType());
    const UaStructureDefinition readRequest = bsd.structure("ReadRequest");
    // The first field of a request must share the one RequestHeader definition of the table
    // instead of holding a copy.
    EXPECT_EQ(bsd.structure("RequestHeader").privateData(), readRequest.getField(0).getStructureDefinition().privateData());
    EXPECT_EQ(UaString("TimestampsToReturn"), readRequest.getField(2).getEnumDefinition().getName());
    const UaOptionSetDefinition mask = bsd.table().getOptionSetDefinition(UaString("DataSetFieldContentMask"));
    EXPECT_EQ(UaOptionSetDefinition::BaseType_UInt32, mask.getBaseTypeCode());
    EXPECT_EQ(UaString("StatusCode"), mask.getOptionBit(0).getName());
    // Bit 0 comes from mask value 1, by the same conversion as in EnumerationsAndOptionSets.
    EXPECT_EQ(0, mask.getOptionBit(0).getValue());
}

// A union that holds itself gives values of any finite depth: they encode and decode back.
TEST(BsdReader, UnionHoldingItselfGivesUsableValues)
{
    BsdFixture bsd(dictionary(R"(
  <opc:StructuredType Name="U"><opc:Field Name="SwitchField" TypeName="opc:UInt32" />
    <opc:Field Name="Next" TypeName="tns:U" SwitchField="SwitchField" SwitchValue="1" />
    <opc:Field Name="End" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="2" /></opc:StructuredType>)"));
    const UaStructureDefinition u = bsd.structure("U");
    // The setters below select members by switch value, so both must have been read: 1 for Next
    // and 2 for End.
    ASSERT_EQ(2, u.getChildCount());
    UaGenericUnionValue end(u);
    UaVariant five;
    five.assignInt32(5);
    // The first argument is the switch value, not the child index: 2 selects End, which is child
    // 1.
    ASSERT_EQ(OpcUa_Good, end.setValue(2, five));
    UaGenericUnionValue outer(u);
    // Switch value 1 selects Next, so the outer union holds the inner one, and the inner one ends
    // the nesting with an Int32.
    ASSERT_EQ(OpcUa_Good, outer.setGenericUnion(1, end));
    UaExtensionObjectValue object;
    ASSERT_EQ(OpcUa_Good, outer.toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary));
    const OpcUa_ExtensionObject& raw = *static_cast<const OpcUa_ExtensionObject*>(object);
    UaByteString body(raw.Body.Binary);
    // Three times four bytes: the nested union follows the outer switch value directly, with no
    // type id or length of its own. Any wrapper round it would make the body longer.
    EXPECT_EQ(12, body.length()); // switch 1, switch 2, Int32
    // The body carries no description of its layout, so the definition must be supplied again to
    // decode it.
    const UaGenericUnionValue back(body, OpcUa_ExtensionObjectEncoding_Binary, u);
    EXPECT_EQ(outer, back);
}
