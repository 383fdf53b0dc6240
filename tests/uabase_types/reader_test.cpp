// The dictionary reader over an address space in memory: its default operations, the discovery
// of enumerations and option sets, and the reading of binary type dictionaries.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <opcua_statuscodes.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatatypedictionary.h>
#include "types_test_util.h"

using typestest::FakeAddressSpace;
using typestest::TraceCapture;

namespace
{
// These URIs have to equal the TargetNamespace texts in the dictionaries below. In namespaceTable
// they stand at index 2 and 3, which is why their nodes are made with ns2 and ns3.
const char* const TypesUri = "urn:kestrova:test:types";
const char* const OtherUri = "urn:kestrova:test:other";

UaNodeId ns2(OpcUa_UInt32 id) { return UaNodeId(id, 2); }
UaNodeId ns3(OpcUa_UInt32 id) { return UaNodeId(id, 3); }

// The standard definitions a session holds before it reads a server's dictionaries.
void addStandardTypes(UaDataTypeDictionaryBase& dictionary)
{
    // Range is the target of the field Limits in the dictionary text below, so it has to be
    // registered before the server is read.
    UaStructureDefinition* range = new UaStructureDefinition();
    range->setName(UaString("Range"));
    range->setDataTypeId(UaNodeId(884, 0));
    range->setBinaryEncodingId(UaNodeId(886, 0));
    // This is the URI that the prefix ua is bound to in the dictionary texts, where the field type
    // is written as ua:Range.
    range->setNamespaceUri(UaString("http://opcfoundation.org/UA/"));
    for (const char* name : {"Low", "High"})
    {
        UaStructureField field;
        field.setName(UaString(name));
        field.setDataTypeId(UaNodeId(11, 0), nullptr);
        range->addField(field);
    }
    // Range has an encoding id, so it fills two entries, 884 and 886; NodeClass below fills one. A
    // dictionary prepared by this function therefore starts with three.
    dictionary.addDefinition(range, true);
    UaEnumDefinition* nodeClass = new UaEnumDefinition();
    nodeClass->setName(UaString("NodeClass"));
    nodeClass->setDataTypeId(UaNodeId(257, 0));
    dictionary.addDefinition(nodeClass, true);
}

// Reading uses WideFlags before the text defines it, and TreeNode uses itself, so references
// cannot be resolved in one pass from top to bottom. Undescribed is given no nodes in buildServer,
// so there is no DataType id to register it under. The enumeration values carry no documentation,
// which lets the tests tell whether a definition came from this text or from the address space.
const char* const TypesDictionary = R"(<?xml version="1.0" encoding="utf-8"?>
<opc:TypeDictionary xmlns:opc="http://opcfoundation.org/BinarySchema/" xmlns:ua="http://opcfoundation.org/UA/"
    xmlns:tns="urn:kestrova:test:types" TargetNamespace="urn:kestrova:test:types">
  <opc:Import Namespace="http://opcfoundation.org/UA/" />
  <opc:EnumeratedType Name="Colour" LengthInBits="32">
    <opc:EnumeratedValue Name="Red" Value="0" />
    <opc:EnumeratedValue Name="Green" Value="1" />
    <opc:EnumeratedValue Name="Blue" Value="2" />
  </opc:EnumeratedType>
  <opc:EnumeratedType Name="Mode" LengthInBits="32">
    <opc:EnumeratedValue Name="Off" Value="1" />
    <opc:EnumeratedValue Name="On" Value="5" />
    <opc:EnumeratedValue Name="Auto" Value="7" />
  </opc:EnumeratedType>
  <opc:EnumeratedType Name="Flags" LengthInBits="32" IsOptionSet="true">
    <opc:EnumeratedValue Name="None" Value="0" />
    <opc:EnumeratedValue Name="A" Value="1" />
    <opc:EnumeratedValue Name="B" Value="2" />
    <opc:EnumeratedValue Name="C" Value="4" />
  </opc:EnumeratedType>
  <opc:StructuredType Name="Point" BaseType="ua:ExtensionObject">
    <opc:Field Name="X" TypeName="opc:Double" />
    <opc:Field Name="Y" TypeName="opc:Double" />
  </opc:StructuredType>
  <opc:StructuredType Name="Reading" BaseType="ua:ExtensionObject">
    <opc:Documentation>One measurement</opc:Documentation>
    <opc:Field Name="ValueSpecified" TypeName="opc:Bit" />
    <opc:Field Name="UnitSpecified" TypeName="opc:Bit" />
    <opc:Field Name="Reserved1" TypeName="opc:Bit" Length="30" />
    <opc:Field Name="Id" TypeName="opc:Int32" />
    <opc:Field Name="Value" TypeName="opc:Double" SwitchField="ValueSpecified" />
    <opc:Field Name="Unit" TypeName="opc:String" SwitchField="UnitSpecified" />
    <opc:Field Name="Colour" TypeName="tns:Colour" />
    <opc:Field Name="Mode" TypeName="tns:Mode" />
    <opc:Field Name="Where" TypeName="tns:Point" />
    <opc:Field Name="NoOfSamples" TypeName="opc:Int32" />
    <opc:Field Name="Samples" TypeName="opc:Int32" LengthField="NoOfSamples" />
    <opc:Field Name="Flags" TypeName="tns:Flags" />
    <opc:Field Name="Wide" TypeName="tns:WideFlags" />
    <opc:Field Name="Limits" TypeName="ua:Range" />
  </opc:StructuredType>
  <opc:StructuredType Name="Choice" BaseType="ua:Union">
    <opc:Field Name="SwitchField" TypeName="opc:UInt32" />
    <opc:Field Name="Number" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="1" />
    <opc:Field Name="Text" TypeName="opc:String" SwitchField="SwitchField" SwitchValue="2" />
    <opc:Field Name="NoOfPoints" TypeName="opc:Int32" SwitchField="SwitchField" SwitchValue="3" />
    <opc:Field Name="Points" TypeName="tns:Point" LengthField="NoOfPoints" SwitchField="SwitchField" SwitchValue="3" />
  </opc:StructuredType>
  <opc:StructuredType Name="WideFlags" BaseType="ua:OptionSet">
    <opc:Field Name="Value" TypeName="opc:ByteString" />
    <opc:Field Name="ValidBits" TypeName="opc:ByteString" />
  </opc:StructuredType>
  <opc:StructuredType Name="TreeNode" BaseType="ua:ExtensionObject">
    <opc:Field Name="Name" TypeName="opc:String" />
    <opc:Field Name="NoOfChildren" TypeName="opc:Int32" />
    <opc:Field Name="Children" TypeName="tns:TreeNode" LengthField="NoOfChildren" />
  </opc:StructuredType>
  <opc:StructuredType Name="Undescribed" BaseType="ua:ExtensionObject">
    <opc:Field Name="V" TypeName="opc:Int32" />
  </opc:StructuredType>
</opc:TypeDictionary>
)";

// The prefix t2 is bound to the namespace of the first dictionary, so Wrapper can name both
// Colours. The Colour of this text has three values, whereas the EnumStrings that buildServer
// gives the same type have two; the tests use that difference to see which source a definition
// came from.
const char* const OtherDictionary = R"(<?xml version="1.0" encoding="utf-8"?>
<opc:TypeDictionary xmlns:opc="http://opcfoundation.org/BinarySchema/" xmlns:ua="http://opcfoundation.org/UA/"
    xmlns:tns="urn:kestrova:test:other" xmlns:t2="urn:kestrova:test:types" TargetNamespace="urn:kestrova:test:other">
  <opc:EnumeratedType Name="Colour" LengthInBits="32">
    <opc:EnumeratedValue Name="Cyan" Value="0" />
    <opc:EnumeratedValue Name="Magenta" Value="1" />
    <opc:EnumeratedValue Name="Yellow" Value="2" />
  </opc:EnumeratedType>
  <opc:StructuredType Name="Wrapper" BaseType="ua:ExtensionObject">
    <opc:Field Name="Inner" TypeName="t2:Reading" />
    <opc:Field Name="Tint" TypeName="tns:Colour" />
    <opc:Field Name="Shade" TypeName="t2:Colour" />
  </opc:StructuredType>
</opc:TypeDictionary>
)";

// The address space of a server with types in two namespaces.
void buildServer(FakeAddressSpace& server)
{
    // Same-named enumerations in two namespaces; the other namespace's comes first in browse order.
    server.addEnumStrings(ns3(3001), "Colour", {"Cyan", "Magenta"});
    // Both Colours also share the numeric id 3001, so a lookup that ignored the namespace would
    // pick the wrong one.
    server.addEnumStrings(ns2(3001), "Colour", {"Red", "Green", "Blue"});
    // The values 1, 5 and 7 have gaps, so mixing up an index and a value shows: index 1 is On,
    // whose value is 5.
    server.addEnumValues(ns2(3002), "Mode", {{1, "Off"}, {5, "On"}, {7, "Auto"}});
    // The number after the name is the id of the supertype, and it decides the base type that the
    // reader reports: 7 leads to UInt32, 3 to Byte. The type 12755 stands for option sets that are
    // encoded as a structure, which is why WideFlags alone is given an encoding id.
    server.addOptionSetType(ns2(3003), "Flags", 7, {"A", "B", "C"}, "Some flags");
    server.addOptionSetType(ns2(3005), "SmallFlags", 3, {"X", "Y"});
    server.addOptionSetType(ns2(3004), "WideFlags", 12755, {"P", "Q"}, nullptr, ns2(3104));
    server.addOptionSetType(ns2(3006), "BadValues", 5, {"Z"});
    // The property is overwritten with a plain text where an array of texts is needed, so no
    // definition may be made for this type.
    server.property(ns2(3006), "OptionSetValues")->value = UaVariant("not texts");

    // The standard dictionary (not read without readNamespaceZero) and a folder that is none.
    server.addDictionary(UaNodeId(7617, 0), "<not read/>");
    // The value is a string and not a byte string. Any attempt to read this dictionary would leave
    // a trace with its node id, and the test checks that there is none.
    server.node(UaNodeId(7617, 0))->value = UaVariant("would not parse as a dictionary");
    // The folder hangs below the type system by the same reference type as a dictionary does, so
    // only its type definition tells the two apart.
    server.addNode(ns2(5009), "Other", 2).typeDefinition = UaNodeId(61, 0);
    server.addReference(UaNodeId(93, 0), 47, ns2(5009));

    server.addDictionary(ns2(5000), TypesDictionary);
    // The ids are, in order, those of the DataType, of its binary encoding and of its description
    // in the dictionary: 4001, 4101 and 4201 for Point. The other structures keep to the same
    // spacing, apart from WideFlags.
    server.addStructureType(ns2(5000), "Point", ns2(4001), ns2(4101), ns2(4201));
    // A description whose value is a number cannot name a type. It is added between Point and
    // Reading, so the reader has to skip it without losing the structures that come after it.
    server.addNode(ns2(4299), "Bogus", 2).value = UaVariant(OpcUa_Int32(7));
    server.addReference(ns2(5000), 47, ns2(4299));
    server.addStructureType(ns2(5000), "Reading", ns2(4002), ns2(4102), ns2(4202));
    server.addStructureType(ns2(5000), "Choice", ns2(4003), ns2(4103), ns2(4203));
    // The DataType 3004 and the encoding 3104 are those of the option set added above, so the
    // reader meets this type twice: as an option set and as a structure of the dictionary.
    server.addStructureType(ns2(5000), "WideFlags", ns2(3004), ns2(3104), ns2(4204));
    server.addStructureType(ns2(5000), "TreeNode", ns2(4005), ns2(4105), ns2(4205));
    // The nodes exist but the text has no type of this name, so the reader can only report it.
    server.addStructureType(ns2(5000), "Missing", ns2(4006), ns2(4106), ns2(4206));

    // It stands between two readable dictionaries, so that one failing to parse must not end the
    // read.
    server.addDictionary(ns2(5001), "this is no XML");

    server.addDictionary(ns3(6000), OtherDictionary);
    // Wrapper has the same numbers as Point in the other namespace, a further check that ids are
    // compared with their namespace.
    server.addStructureType(ns3(6000), "Wrapper", ns3(4001), ns3(4101), ns3(4201));
}

UaStringArray namespaceTable()
{
    // The position of a URI is its namespace index. The reader needs the table to get from the
    // TargetNamespace of a dictionary to the namespace of its nodes.
    return typestest::strings({"http://opcfoundation.org/UA/", "urn:kestrova:test:server", TypesUri, OtherUri});
}
} // namespace

TEST(DictionaryReader, ReadsEnumerationsOptionSetsAndStructuresOfAServer)
{
    FakeAddressSpace server;
    buildServer(server);
    UaDataTypeDictionaryBase dictionary;
    addStandardTypes(dictionary);
    // The capture has to exist before the read starts, or the messages checked at the end of the
    // test would be missed.
    TraceCapture trace;

    // The result is good although the server has an unreadable dictionary, a bogus description and
    // a missing type: such pieces are traced and skipped. The last argument leaves namespace 0
    // unread.
    ASSERT_TRUE(server.readDictionaries(namespaceTable(), &dictionary, false).isGood());

    // Enumerations of the address space.
    const UaEnumDefinition colour = dictionary.getEnumDefinition(ns2(3001));
    ASSERT_EQ(3, colour.getChildCount());
    EXPECT_EQ(UaString("Colour"), colour.getName());
    // findEnumValue takes a value and getEnumValue takes an index. For Colour the two agree; for
    // Mode below, index 1 holds the value 5.
    EXPECT_EQ(UaString("Blue"), colour.findEnumValue(2).getName());
    const UaEnumDefinition mode = dictionary.getEnumDefinition(ns2(3002));
    ASSERT_EQ(3, mode.getChildCount());
    EXPECT_EQ(5, mode.getEnumValue(1).getValue());
    EXPECT_EQ(UaString("On"), mode.getEnumValue(1).getName());
    EXPECT_EQ(UaString("On state"), mode.getEnumValue(1).getDocumentation().text());
    // The registered Colour of namespace 3 has the two values of its EnumStrings, not the three of
    // the dictionary text.
    EXPECT_EQ(2, dictionary.getEnumDefinition(ns3(3001)).getChildCount());
    // The enumeration that was registered before the read is still there afterwards.
    EXPECT_EQ(UaString("NodeClass"), dictionary.getEnumDefinition(UaNodeId(257, 0)).getName());

    // Option sets of the address space.
    const UaOptionSetDefinition flags = dictionary.getOptionSetDefinition(ns2(3003));
    EXPECT_EQ(UaOptionSetDefinition::BaseType_UInt32, flags.getBaseTypeCode());
    ASSERT_EQ(3, flags.getChildCount());
    EXPECT_EQ(UaString("C"), flags.getOptionBit(2).getName());
    // The value of an option bit is its position and not its mask: C is the third text and so bit
    // 2, while the dictionary text writes it as 4, which is 1 << 2.
    EXPECT_EQ(2, flags.getOptionBit(2).getValue());
    EXPECT_EQ(UaString("Some flags"), flags.getDocumentation().text());
    EXPECT_EQ(UaOptionSetDefinition::BaseType_Byte, dictionary.getOptionSetDefinition(ns2(3005)).getBaseTypeCode());
    EXPECT_EQ(DefinitionKind_Unknown, dictionary.getDefinitionKind(ns2(3006))) << "OptionSetValues of the wrong type";

    // A subtype of OptionSet that the dictionary also describes as a structure stays an option
    // set, under its DataType id and its encoding id.
    EXPECT_EQ(DefinitionKind_OptionSet, dictionary.getDefinitionKind(ns2(3004)));
    EXPECT_EQ(DefinitionKind_OptionSet, dictionary.getDefinitionKind(ns2(3104)));
    const UaOptionSetDefinition wideFlags = dictionary.getOptionSetDefinition(ns2(3104));
    EXPECT_TRUE(wideFlags.isStructureBased());
    // For an option set encoded as a structure the encoding id has to be kept, since values on the
    // wire are identified by it.
    EXPECT_EQ(ns2(3104), wideFlags.getBinaryEncodingId());
    EXPECT_EQ(UaString(TypesUri), wideFlags.getNamespaceUri());

    // Structures of the dictionaries, by DataType id and by encoding id.
    const UaStructureDefinition point = dictionary.getStructureDefinition(ns2(4001));
    ASSERT_EQ(2, point.getChildCount());
    EXPECT_EQ(ns2(4101), point.getBinaryEncodingId());
    // Both ids lead to one definition, so a decoder that knows only the encoding id gets the same
    // type as a caller with the DataType id.
    EXPECT_TRUE(dictionary.getStructureDefinition(ns2(4101)) == point);
    EXPECT_EQ(UaString(TypesUri), point.getNamespaceUri());
    // The base written as ua:ExtensionObject in the text becomes the standard type Structure, id
    // 22.
    EXPECT_EQ(UaNodeId(22, 0), point.getBaseTypeId());

    const UaStructureDefinition reading = dictionary.getStructureDefinition(ns2(4002));
    EXPECT_EQ(UaString("One measurement"), reading.getDocumentation().text());
    // The switch bits at the head of the structure do not become fields, but they are what makes
    // Value and Unit optional.
    EXPECT_TRUE(reading.hasOptionalFields());
    const struct
    {
        // builtInType tells how a field is encoded, dataType which type it has. Colour and Mode
        // are encoded as Int32, 6, and Flags as its base type UInt32, 7, yet they keep their own
        // DataType ids. Where, Wide and Limits are structures in the encoding, 22.
        const char* name;
        int builtInType;
        UaNodeId dataType;
        bool optional;
        bool array;
    } fields[] = {{"Id", 6, UaNodeId(6, 0), false, false},       {"Value", 11, UaNodeId(11, 0), true, false},
                  {"Unit", 12, UaNodeId(12, 0), true, false},    {"Colour", 6, ns2(3001), false, false},
                  {"Mode", 6, ns2(3002), false, false},          {"Where", 22, ns2(4001), false, false},
                  {"Samples", 6, UaNodeId(6, 0), false, true},   {"Flags", 7, ns2(3003), false, false},
                  {"Wide", 22, ns2(3004), false, false},         {"Limits", 22, UaNodeId(884, 0), false, false}};
    // The text lists 14 fields. The two switch bits and the reserved bits fall away, and
    // NoOfSamples is merged into the array Samples, which leaves 10.
    ASSERT_EQ(10, reading.getChildCount());
    for (int i = 0; i < 10; ++i)
    {
        const UaStructureField field = reading.getField(i);
        EXPECT_EQ(UaString(fields[i].name), field.getName()) << i;
        EXPECT_EQ(fields[i].builtInType, field.getBuiltInType()) << fields[i].name;
        EXPECT_EQ(fields[i].dataType, field.getDataTypeId()) << fields[i].name;
        EXPECT_EQ(fields[i].optional, field.isOptional()) << fields[i].name;
        EXPECT_EQ(fields[i].array, field.isArrayField()) << fields[i].name;
    }
    // The attached definitions are the dictionary's own.
    EXPECT_TRUE(reading.getField(3).getEnumDefinition().privateData() == colour.privateData());
    // This documentation can only come from the address space, as the dictionary text has none for
    // Mode. The field therefore uses the definition found there.
    EXPECT_EQ(UaString("On state"), reading.getField(4).getEnumDefinition().findEnumValue(5).getDocumentation().text());
    // Where refers to Point, and the field carries the registered definition itself, so equality
    // holds without comparing members.
    EXPECT_TRUE(reading.getField(5).getStructureDefinition() == point);
    EXPECT_TRUE(reading.getField(7).getOptionSetDefinition().privateData() == flags.privateData());
    // Wide has the built-in type of a structure, but its definition is an option set. Code that
    // walks fields of type 22 has to ask for both kinds, or it will find nothing here.
    EXPECT_TRUE(reading.getField(8).getStructureDefinition().isEmptyDefinition());
    EXPECT_EQ(UaString("WideFlags"), reading.getField(8).getOptionSetDefinition().getName());
    EXPECT_TRUE(reading.getField(9).getStructureDefinition() == dictionary.getStructureDefinition(UaNodeId(884, 0)));

    const UaStructureDefinition choice = dictionary.getStructureDefinition(ns2(4003));
    EXPECT_TRUE(choice.isUnion());
    // The text lists five fields. SwitchField only selects the member, and NoOfPoints, which has
    // the switch value 3 just like Points, is merged into the array, so three members remain.
    ASSERT_EQ(3, choice.getChildCount());
    EXPECT_EQ(UaString("Points"), choice.getField(2).getName());
    EXPECT_TRUE(choice.getField(2).isArrayField());
    EXPECT_TRUE(choice.getField(2).getStructureDefinition() == point);

    const UaStructureDefinition tree = dictionary.getStructureDefinition(ns2(4005));
    // The field Children leads back to TreeNode itself. A recursive walk over definitions needs a
    // stop condition, or it never ends on such a type.
    EXPECT_TRUE(tree.getField(1).getStructureDefinition() == tree);

    // References across namespaces: the other dictionary's structure uses this one's Reading and
    // both Colours, each with the DataType id of its own namespace.
    const UaStructureDefinition wrapper = dictionary.getStructureDefinition(ns3(4001));
    ASSERT_EQ(3, wrapper.getChildCount());
    EXPECT_EQ(UaString(OtherUri), wrapper.getNamespaceUri());
    // Inner is resolved across dictionaries: Wrapper is in namespace 3 and refers to the structure
    // registered for namespace 2.
    EXPECT_TRUE(wrapper.getField(0).getStructureDefinition() == reading);
    EXPECT_EQ(ns3(3001), wrapper.getField(1).getDataTypeId());
    // The definition attached to this field has the three values of the text, while the one
    // registered under the same id has two. For Colour of namespace 2 both sources agree, and
    // there the field shares the registered definition.
    EXPECT_EQ(3, wrapper.getField(1).getEnumDefinition().getChildCount()) << "the dictionary's own Colour";
    EXPECT_EQ(ns2(3001), wrapper.getField(2).getDataTypeId());

    // Nothing under a null id; nothing of namespace 0 read; the broken pieces reported.
    EXPECT_EQ(DefinitionKind_Unknown, dictionary.getDefinitionKind(UaNodeId()));
    EXPECT_EQ(2u, dictionary.getStructureDefinitions(0).size()) << "only Range, under its id and its encoding id";
    // The message names the node, so that the faulty dictionary can be found on a server that has
    // several.
    EXPECT_TRUE(trace.contains(1, "Not able do load dictionary as XML document. Dictionary from variable ns=2;i=5001 skipped."));
    EXPECT_TRUE(trace.contains(2, "DataType Missing not found in dictionary with NamespaceUri urn:kestrova:test:types"));
    // Bogus has no usable type name, so its node id is the only thing that can identify it in the
    // trace.
    EXPECT_TRUE(trace.contains(2, "ns=2;i=4299"));
    EXPECT_FALSE(trace.contains(1, "7617"));
}

TEST(DictionaryReader, LookupsWhileTheDictionariesAreRead)
{
    // Definitions are complete before they are registered, and registered ones are replaced, not
    // changed: other threads may look types up and walk them meanwhile.
    FakeAddressSpace server;
    buildServer(server);
    UaDataTypeDictionaryBase dictionary;
    addStandardTypes(dictionary);
    // The flag ends the readers' loop. It is atomic because the main thread writes it while the
    // readers poll it.
    std::atomic<bool> done(false);
    std::atomic<int> incomplete(0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
    {
        // The threads start before the read does, so they can see the dictionary in its first
        // state, with Range only, and then as it fills up. They use the locals of this test by
        // reference and have to be joined before it returns.
        readers.emplace_back([&]() {
            while (!done)
            {
                // The list holds its own definitions, so the loop can go on over a type that is
                // being replaced in the dictionary at the same time.
                for (const UaStructureDefinition& s : dictionary.getStructureDefinitions())
                {
                    for (int i = 0; i < s.getChildCount(); ++i)
                    {
                        const UaStructureField f = s.getField(i);
                        // A built-in type of 0 means a field whose type has not been resolved.
                        // Seeing one would show that a definition was registered too early.
                        if (f.getBuiltInType() == 0)
                            ++incomplete;
                        (void)f.getStructureDefinition().getChildCount();
                        (void)f.getOptionSetDefinition().getChildCount();
                    }
                }
            }
        });
    }
    // The status is stored and checked only after the joins. Leaving the test in between, as a
    // failed ASSERT does, would destroy running threads, and std::thread then ends the whole
    // program.
    const UaStatus status = server.readDictionaries(namespaceTable(), &dictionary, false);
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(status.isGood());
    EXPECT_EQ(0, incomplete.load());
    EXPECT_EQ(10, dictionary.getStructureDefinition(ns2(4002)).getChildCount());
}

TEST(DictionaryReader, WithoutDictionariesOnlyEnumerationsAndOptionSetsAreAdded)
{
    FakeAddressSpace server;
    server.addEnumStrings(ns2(3001), "Colour", {"Red"});
    // A dictionary of namespace 0 exists, so the type system is found, but with the last argument
    // false there is nothing to read from it.
    server.addDictionary(UaNodeId(7617, 0), "<standard/>");
    UaDataTypeDictionaryBase dictionary;
    addStandardTypes(dictionary);
    const int before = dictionary.definitionCount();
    EXPECT_TRUE(server.readDictionaries(namespaceTable(), &dictionary, false).isGood());
    // Exactly one entry is added: Colour, which has no encoding id. The dictionary of namespace 0
    // adds none.
    EXPECT_EQ(before + 1, dictionary.definitionCount());

    // No binary type system at all: fine when the standard types are known, else an error.
    FakeAddressSpace bare;
    // The root of the enumerations is the only node, so browsing for enumerations has a place to
    // start and finds nothing.
    bare.addNode(UaNodeId(29, 0), "Enumeration", 0);
    TraceCapture trace;
    EXPECT_TRUE(bare.readDictionaries(namespaceTable(), &dictionary, false).isGood());
    // The same message is traced under 2 when the dictionary already holds the standard types and
    // under 1 when it is empty. The status follows that: good in the first case, bad in the
    // second.
    EXPECT_TRUE(trace.contains(2, "Browsing binary DataTypeSystem failed - no dictionaries found."));
    UaDataTypeDictionaryBase empty;
    EXPECT_TRUE(bare.readDictionaries(namespaceTable(), &empty, false).isBad());
    EXPECT_TRUE(trace.contains(1, "Browsing binary DataTypeSystem failed - no dictionaries found."));
    // A null dictionary has to be answered with a bad status before anything is written to it.
    EXPECT_TRUE(bare.readDictionaries(namespaceTable(), nullptr, false).isBad());
}

TEST(DictionaryReader, StructureWithoutNodeIdsStructuresFailOnTheirOwn)
{
    // A dictionary whose structure uses one that cannot be read: neither reaches the dictionary.
    FakeAddressSpace server;
    // Inner cannot be read because of the Terminator on its field. Outer comes first in the text,
    // so its reference looks sound until Inner has failed; the reader has to take Outer out again
    // afterwards. Fine uses neither of them and has to survive.
    server.addDictionary(ns2(5000), R"(<opc:TypeDictionary xmlns:opc="http://opcfoundation.org/BinarySchema/"
        xmlns:tns="urn:kestrova:test:types" TargetNamespace="urn:kestrova:test:types">
      <opc:StructuredType Name="Outer"><opc:Field Name="Inner" TypeName="tns:Inner" /></opc:StructuredType>
      <opc:StructuredType Name="Inner"><opc:Field Name="T" TypeName="opc:CharArray" Terminator="0" /></opc:StructuredType>
      <opc:StructuredType Name="Fine"><opc:Field Name="F" TypeName="opc:Float" /></opc:StructuredType>
    </opc:TypeDictionary>)");
    server.addStructureType(ns2(5000), "Outer", ns2(4001), ns2(4101), ns2(4201));
    server.addStructureType(ns2(5000), "Inner", ns2(4002), ns2(4102), ns2(4202));
    server.addStructureType(ns2(5000), "Fine", ns2(4003), ns2(4103), ns2(4203));
    UaDataTypeDictionaryBase dictionary;
    addStandardTypes(dictionary);
    TraceCapture trace;
    // Failing structures do not make the whole read fail, so a caller learns of them through the
    // trace and through the missing definitions.
    EXPECT_TRUE(server.readDictionaries(namespaceTable(), &dictionary, false).isGood());
    EXPECT_EQ(DefinitionKind_Unknown, dictionary.getDefinitionKind(ns2(4002)));
    EXPECT_EQ(DefinitionKind_Unknown, dictionary.getDefinitionKind(ns2(4001)));
    EXPECT_EQ(DefinitionKind_Structure, dictionary.getDefinitionKind(ns2(4003)));
    EXPECT_TRUE(trace.contains(2, "Structure Outer is removed from dictionary"));
}

// ----------------------------------------------------------------------------- default operations

TEST(DictionaryReaderDefaults, BrowseListForms)
{
    FakeAddressSpace server;
    server.addNode(ns2(1), "One", 2);
    server.addNode(ns2(2), "Two", 2);
    server.addNode(ns2(3), "Three", 2);
    server.addNode(ns2(10), "Child", 2);
    server.addNode(ns2(11), "Other", 2);
    server.addReference(ns2(1), 47, ns2(10));
    server.addReference(ns2(3), 47, ns2(10));
    server.addReference(ns2(3), 47, ns2(11));
    // The failing node is the middle one of three, so the tests can see what happens to the
    // results before it and after it.
    server.failBrowse(ns2(2), OpcUa_BadNodeIdUnknown);
    const UaNodeIdArray nodes = typestest::nodeIds({ns2(1), ns2(2), ns2(3)});

    UaBrowseResults results;
    // This form gives one result per node, in the order of the input. The failure of the second
    // node shows neither in the overall status nor in its own result.
    EXPECT_TRUE(server.browseList(nodes, UaNodeId(47, 0), results).isGood());
    ASSERT_EQ(3u, results.length());
    EXPECT_EQ(1, results[0].NoOfReferences);
    EXPECT_EQ(0, results[1].NoOfReferences);
    EXPECT_EQ(OpcUa_Good, results[1].StatusCode) << "a node that cannot be browsed looks like one without references";
    EXPECT_EQ(2, results[2].NoOfReferences);

    UaReferenceDescriptions references;
    // The flat list has no place for a failure per node, so this form returns the error of the
    // node and leaves the list empty.
    EXPECT_EQ(OpcUa_BadNodeIdUnknown, server.browseList(nodes, UaNodeId(47, 0), references).statusCode());
    EXPECT_EQ(0u, references.length());
    EXPECT_TRUE(server.browseList(typestest::nodeIds({ns2(1), ns2(3)}), UaNodeId(47, 0), references).isGood());
    // One reference from the first node and two from the other make 3. Child is reached from both
    // and is listed twice, as duplicates are not removed.
    EXPECT_EQ(3u, references.length());

    UaBrowseDescriptions descriptions;
    descriptions.allocate(3);
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        // The ids are copied into the elements, so the descriptions do not share memory with the
        // nodes array.
        OpcUa_NodeId_CopyTo(&nodes[i], &descriptions[i].NodeId);
        UaNodeId(47, 0).copyOut(&descriptions[i].ReferenceTypeId);
    }
    // Unlike the form with a plain list of nodes, this one stops at the first failure and returns
    // it, keeping the results obtained so far.
    EXPECT_EQ(OpcUa_BadNodeIdUnknown, server.browseList(descriptions, results).statusCode());
    ASSERT_EQ(3u, results.length());
    EXPECT_EQ(1, results[0].NoOfReferences);
    // The same variable held 2 references at this index after the first call, so 0 also shows that
    // old results are cleared on reuse.
    EXPECT_EQ(0, results[2].NoOfReferences) << "left as initialised after the failure";

    UaReferenceDescriptions parents;
    // The result has one entry per input node, not one per reference. Child has two parents, 1 and
    // 3, and only the first is given; a node without a parent keeps its place with a null id, so
    // index i of the output belongs to index i of the input.
    EXPECT_TRUE(server.browseListInverse(typestest::nodeIds({ns2(10), ns2(1)}), UaNodeId(47, 0), parents).isGood());
    ASSERT_EQ(2u, parents.length());
    EXPECT_EQ(ns2(1), UaNodeId(parents[0].NodeId.NodeId));
    EXPECT_TRUE(UaNodeId(parents[1].NodeId.NodeId).isNullId());
}

TEST(DictionaryReaderDefaults, TranslationsReportWhatFailed)
{
    FakeAddressSpace server;
    server.addNode(ns2(1), "Type", 2);
    server.addNode(ns2(2), "Default Binary", 0);
    server.addNode(ns2(3), "Bare", 2);
    server.addReference(ns2(1), 38, ns2(2));
    // The browse name carries namespace 0, as the node of the encoding does, although the type
    // itself is in namespace 2.
    const UaQualifiedName binary(UaString("Default Binary"), 0);

    // The target starts with an id that no node here has, to show that a failed translation leaves
    // the variable as it was. Callers therefore have to look at the status and not at the target.
    UaNodeId target(ns2(77));
    EXPECT_EQ(OpcUa_BadNotFound, server.translate(ns2(3), binary, UaNodeId(38, 0), target).statusCode());
    EXPECT_EQ(ns2(77), target);
    EXPECT_TRUE(server.translate(ns2(1), binary, UaNodeId(38, 0), target).isGood());
    EXPECT_EQ(ns2(2), target);
    EXPECT_EQ(OpcUa_BadNotFound, server.translate(ns2(1), UaQualifiedName(UaString("Default Binary"), 2), UaNodeId(38, 0), target).statusCode())
        << "the namespace of the browse name counts";
    // The inverse form follows the reference backwards, so the name to match is that of the type
    // and not that of the encoding.
    EXPECT_TRUE(server.translateInverse(ns2(2), UaQualifiedName(UaString("Type"), 2), UaNodeId(38, 0), target).isGood());
    EXPECT_EQ(ns2(1), target);

    // A failed translation is an entry with the failure and no target, in both forms.
    UaBrowsePathResults paths;
    // The overall status is good although two of the three paths fail; callers have to check each
    // entry. The reasons differ: node 3 exists but has no such encoding, while node 99 does not
    // exist.
    EXPECT_TRUE(server.translateBrowsePaths(typestest::nodeIds({ns2(1), ns2(3), ns2(99)}), UaNodeId(38, 0), binary, paths).isGood());
    ASSERT_EQ(3u, paths.length());
    EXPECT_EQ(OpcUa_Good, paths[0].StatusCode);
    ASSERT_EQ(1, paths[0].NoOfTargets);
    EXPECT_EQ(ns2(2), UaNodeId(paths[0].Targets[0].TargetId.NodeId));
    EXPECT_EQ(OpcUa_BadNotFound, paths[1].StatusCode);
    EXPECT_EQ(0, paths[1].NoOfTargets);
    EXPECT_EQ(OpcUa_BadNodeIdUnknown, paths[2].StatusCode);
    EXPECT_EQ(0, paths[2].NoOfTargets);

    UaReferenceDescriptions types;
    server.browseList(typestest::nodeIds({ns2(1)}), UaNodeId(38, 0), types); // gives the encoding node as a start
    TraceCapture trace;
    UaReferenceDescriptions starts;
    // getBinaryEncodings takes references as a browse returns them, so the ids are filled into the
    // nested NodeId of each. Only the id is set here.
    starts.allocate(2);
    ns2(1).copyOut(&starts[0].NodeId.NodeId);
    ns2(3).copyOut(&starts[1].NodeId.NodeId);
    // The result object still holds three entries from the call before and now has to describe the
    // two new starts.
    EXPECT_TRUE(server.getBinaryEncodings(starts, paths).isGood());
    EXPECT_EQ(1, paths[0].NoOfTargets);
    EXPECT_EQ(0, paths[1].NoOfTargets);
    EXPECT_TRUE(trace.contains(3, "Could not find Default Binary encoding for ns=2;i=3"));

    UaNodeIdArray inverse;
    // This form returns bare ids without a status per entry, so a null id is the only sign that
    // node 3 has no match.
    EXPECT_TRUE(server.translateBrowsePathsInverse(typestest::nodeIds({ns2(2), ns2(3)}), UaNodeId(38, 0), UaQualifiedName(UaString("Type"), 2), inverse).isGood());
    ASSERT_EQ(2u, inverse.length());
    EXPECT_EQ(ns2(1), UaNodeId(inverse[0]));
    EXPECT_TRUE(UaNodeId(inverse[1]).isNullId());
}

TEST(DictionaryReaderDefaults, DictionaryValuesOfEveryKind)
{
    FakeAddressSpace server;
    server.addNode(ns2(1), "Good", 2).value = UaVariant("ignored");
    // The length is given as 3 because a byte string has no terminator; the three characters are
    // the whole content.
    UaByteString bytes(3, reinterpret_cast<const OpcUa_Byte*>("<a>"));
    server.node(ns2(1))->value.assignByteString(bytes);
    server.addNode(ns2(2), "Text", 2).value = UaVariant("<a/>");
    server.addNode(ns2(3), "Unreadable", 2).valueStatus = OpcUa_BadNotReadable;
    UaByteStringArray array;
    array.allocate(1);
    // An array of byte strings is not a single byte string, even with just one element, so it is
    // refused with a message of its own.
    server.addNode(ns2(4), "Array", 2).value.assignByteStringArray(array);

    TraceCapture trace;
    UaByteStringArray values;
    // Node 5 was never added. Together with the three other failures it shows that bad values do
    // not fail the call, and that the output keeps one entry per input so that indexes still match
    // the nodes.
    EXPECT_TRUE(server.readDictionaryValues(typestest::nodeIds({ns2(1), ns2(2), ns2(3), ns2(4), ns2(5)}), values).isGood());
    ASSERT_EQ(5u, values.length());
    // The skipped values may be null or empty, so callers should test for a length above 0 and not
    // for one particular value.
    EXPECT_EQ(3, values[0].Length);
    for (OpcUa_UInt32 i = 1; i < 5; ++i)
        EXPECT_LE(values[i].Length, 0) << i;
    EXPECT_TRUE(trace.contains(3, "Invalid ValueType of dictionary variable ns=2;i=2. Dictionary skipped."));
    EXPECT_TRUE(trace.contains(3, "Could not read value for dictionary variable ns=2;i=3. Dictionary skipped."));
    EXPECT_TRUE(trace.contains(3, "Invalid Array of dictionary variable ns=2;i=4. Dictionary skipped."));
}

TEST(DictionaryReaderDefaults, RecursiveBrowseEndsOnCycles)
{
    FakeAddressSpace server;
    server.addNode(UaNodeId(29, 0), "Enumeration", 0);
    for (OpcUa_UInt32 i = 1; i <= 4; ++i)
        server.addNode(ns2(i), ("E" + std::to_string(i)).c_str(), 2);
    server.addReference(UaNodeId(29, 0), 45, ns2(1));
    server.addReference(UaNodeId(29, 0), 45, ns2(2));
    server.addReference(ns2(1), 45, ns2(3));
    server.addReference(ns2(3), 45, ns2(4));
    // A faulty server: a subtype of its own subtype.
    server.addReference(ns2(4), 45, ns2(1));
    // The second cycle leads back to the node where the browse starts, which has to count as
    // visited from the beginning.
    server.addReference(ns2(3), 45, UaNodeId(29, 0));

    UaReferenceDescriptions all;
    server.browseListRec(typestest::nodeIds({UaNodeId(29, 0)}), UaNodeId(45, 0), all);
    // The start node is not listed, and neither cycle adds an entry twice. The order is by level:
    // E1 and E2 below the start, then E3, then E4. Going down each branch first would give E1, E3,
    // E4, E2.
    ASSERT_EQ(4u, all.length());
    EXPECT_EQ(ns2(1), UaNodeId(all[0].NodeId.NodeId));
    EXPECT_EQ(ns2(2), UaNodeId(all[1].NodeId.NodeId));
    EXPECT_EQ(ns2(3), UaNodeId(all[2].NodeId.NodeId));
    EXPECT_EQ(ns2(4), UaNodeId(all[3].NodeId.NodeId));

    UaDataTypeDictionaryBase dictionary;
    // Discovery of enumerations runs over the same cyclic tree and has to end as well. The nodes
    // have no values to build definitions from, which is no error.
    EXPECT_TRUE(server.addEnumDefinitions(&dictionary, false).isGood());
}

TEST(DictionaryReaderDefaults, EncodingsDescriptionsAndDataTypes)
{
    FakeAddressSpace server;
    server.addDictionary(ns2(5000), "<x/>");
    // The chain is DataType 1, encoding 2, description 3. The rest of the test walks it forwards
    // and then back.
    server.addStructureType(ns2(5000), "S", ns2(1), ns2(2), ns2(3));
    server.addNode(ns2(4), "NoEncoding", 2);

    UaBrowsePathResults encodings;
    // S has only a binary encoding. A missing XML encoding shows as an entry without targets,
    // while the call itself is good.
    EXPECT_TRUE(server.getXmlEncodings(typestest::nodeIds({ns2(1)}), encodings).isGood());
    EXPECT_EQ(0, encodings[0].NoOfTargets);
    UaReferenceDescriptions types;
    types.allocate(2);
    ns2(1).copyOut(&types[0].NodeId.NodeId);
    ns2(4).copyOut(&types[1].NodeId.NodeId);
    // The result feeds getDescriptions below: the first entry has the encoding of S as its target,
    // the second has none because node 4 lacks one.
    EXPECT_TRUE(server.getBinaryEncodings(types, encodings).isGood());

    UaBrowseResults descriptions;
    // The entry without a target is not dropped, so the two descriptions still line up with the
    // two types asked for.
    EXPECT_TRUE(server.getDescriptions(encodings, descriptions).isGood());
    ASSERT_EQ(2u, descriptions.length());
    ASSERT_EQ(1, descriptions[0].NoOfReferences);
    EXPECT_EQ(ns2(3), UaNodeId(descriptions[0].References[0].NodeId.NodeId));
    EXPECT_EQ(0, descriptions[1].NoOfReferences) << "no encoding: nothing browsed";

    UaNodeIdArray binary;
    // On the way back the description 3 leads to the encoding 2, and from there
    // getDataTypesOfEncodings reaches the DataType 1.
    EXPECT_TRUE(server.getBinaryEncodingsOfDescriptions(typestest::nodeIds({ns2(3)}), binary).isGood());
    EXPECT_EQ(ns2(2), UaNodeId(binary[0]));
    UaBrowseResults owners;
    EXPECT_TRUE(server.getDataTypesOfEncodings(binary, owners).isGood());
    ASSERT_EQ(1, owners[0].NoOfReferences);
    EXPECT_EQ(ns2(1), UaNodeId(owners[0].References[0].NodeId.NodeId));

    UaDataValues values;
    EXPECT_TRUE(server.readDescriptionValues(typestest::nodeIds({ns2(3)}), values).isGood());
    // The value of a description is a string that names the type within the dictionary; a value of
    // another kind, like that of Bogus in buildServer, cannot be matched to a type.
    EXPECT_EQ(OpcUaType_String, values[0].Value.Datatype);
}
