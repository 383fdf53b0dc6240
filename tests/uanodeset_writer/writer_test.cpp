/*
 * Checks the documents that NodesetXmlExport writes for whole namespaces: the namespace list and
 * index mapping, model entries, attributes, aliases, type definitions and failures. A test fills a
 * Nodeset, exports one namespace through exportAndValidate and searches the returned text,
 * indentation included. The exporter belongs to the test, so its state after an export, such as
 * the namespace map or the count of replaced characters, can be read too. That state describes the
 * latest export, so it has to be read before the next one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <cmath>
#include <string>
#include <vector>

#include <uabase/uaextensionobject.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uavariant.h>

#include "nodeset_test_util.h"
#include "opcua_types.h"
#include "uanodeset/uanodesetxmlexport.h"
#include "writer_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// Finds exact text, so expected parts that span lines have to match the writer's line ends and
// indentation.
bool has(const std::string& doc, const std::string& part) { return doc.find(part) != std::string::npos; }

// Exports namespace n to a temporary file, checks it against the schema and returns the text.
std::string exportAndValidate(NodesetXmlExport& exporter, const Nodeset& set, OpcUa_UInt16 n, const char* name)
{
    const std::string file = tempFile(name);
    // n is an index into the set's own namespace table. In the document the exported namespace has
    // another index: 1, whatever n was, or 0 for namespace 0.
    EXPECT_TRUE(exporter.exportNs(set, UaString(file.c_str()), n).isGood());
    std::string lint;
    EXPECT_TRUE(validates(file, &lint)) << lint << exporter.lastDocument();
    // Removed once the schema check has read it. The returned text comes from the exporter and
    // does not need the file.
    std::remove(file.c_str());
    return exporter.lastDocument();
}

TEST(NodesetWriter, NamespaceMapInOrderOfDiscovery)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B", "urn:C", "urn:D"}));
    addNode(set, UaNodeId(1, 3), NodeClass_Object, "Node");
    BaseNode* node = set.findNode(UaNodeId(1, 3));
    // The three references bring in namespaces 2, 1 and 4 in this order, the second through its
    // reference type and not its target. None of these nodes is in the set; a reference only needs
    // a namespace index that the table holds.
    node->addReference(ns0(35), true, UaNodeId(1, 2));
    node->addReference(UaNodeId(5000, 1), true, ns0(85));
    node->addReference(ns0(40), true, UaNodeId(7, 4)); // a type of a higher namespace
    NodesetXmlExport exporter;
    std::string doc = exportAndValidate(exporter, set, 3, "map.xml");
    // The map leads from the output index to the index in the set. Namespace 0 comes first, the
    // exported namespace second, and the others follow in the order in which they were met, which
    // gives 0, 3, 2, 1, 4.
    const UaUInt16Array& map = exporter.namespaceMap();
    ASSERT_EQ(5u, map.length());
    const OpcUa_UInt16 expected[] = {0, 3, 2, 1, 4};
    for (OpcUa_UInt32 i = 0; i < 5; ++i) EXPECT_EQ(expected[i], map[i]) << i;
    struct Case { OpcUa_UInt16 in; OpcUa_UInt16 out; bool ok; };
    // mapIndex goes the other way: 3 was exported and becomes 1, while 1 was found third and
    // becomes 3. An index that is not in the map comes back unchanged, with lastMapSucceeded
    // false. The 4 after the 9 shows that a later success sets the flag again.
    const Case cases[] = {{3, 1, true}, {2, 2, true}, {0, 0, true}, {1, 3, true}, {9, 9, false}, {4, 4, true}};
    // Has to exist before the loop, since it is the lookup of 9 in there that writes the message.
    TraceCapture trace;
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.out, exporter.mapIndex(c.in));
        EXPECT_EQ(c.ok, exporter.lastMapSucceeded());
    }
    EXPECT_TRUE(trace.contains("unmappable NamespaceIndex 9 was passed"));
    // The reference into the higher namespace is kept, with that namespace listed.
    EXPECT_TRUE(has(doc, "<Reference ReferenceType=\"i=40\">ns=4;i=7</Reference>")) << doc;
    EXPECT_TRUE(has(doc, "<Uri>urn:D</Uri>"));
    EXPECT_TRUE(has(doc, "<Reference ReferenceType=\"ns=3;i=5000\">i=85</Reference>"));
}

TEST(NodesetWriter, ModelsAndNamespaceUris)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B"}));
    addNode(set, ns0(85), NodeClass_Object, "Objects");
    addNode(set, UaNodeId(1, 2), NodeClass_Object, "B1");
    // Both nodes get the reference, as the two documents show: namespace 0 has it forward to B1,
    // and namespace 2 has it inverse to Objects.
    link(set, ns0(85), 35, UaNodeId(1, 2));
    NodesetXmlExport exporter;
    std::string doc0 = exportAndValidate(exporter, set, 0, "ns0.xml");
    // Namespace 0 here refers to namespace 2 (the Organizes target), which is listed.
    EXPECT_TRUE(has(doc0, "<NamespaceUris>\n    <Uri>urn:B</Uri>")) << doc0;
    EXPECT_TRUE(has(doc0, "<Model ModelUri=\"http://opcfoundation.org/UA/\"/>")) << doc0;
    EXPECT_FALSE(has(doc0, "RequiredModel"));
    std::string lone0;
    UaStringArray mapped;
    // Two entries: the standard namespace and urn:B. urn:A is in the set's table, but nothing
    // exported refers to it.
    ASSERT_TRUE(exporter.getMappedUris(set, mapped));
    EXPECT_EQ(2u, mapped.length());

    Nodeset lone;
    lone.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    addNode(lone, ns0(85), NodeClass_Object, "Objects");
    lone0 = exportAndValidate(exporter, lone, 0, "lone.xml");
    EXPECT_FALSE(has(lone0, "NamespaceUris"));
    // Even with namespace 0 alone the list has two entries, the second with a null text. The
    // length by itself therefore does not tell whether another namespace was found.
    ASSERT_TRUE(exporter.getMappedUris(lone, mapped));
    ASSERT_EQ(2u, mapped.length());
    EXPECT_EQ(nullptr, mapped[1].strContent);

    // The same exporter with another namespace: the map is built anew, so namespace 2 now has
    // index 1 and B1 is written as ns=1;i=1. A model other than the standard one has to name that
    // one as required, which the namespace 0 document does not.
    std::string doc2 = exportAndValidate(exporter, set, 2, "ns2.xml");
    EXPECT_TRUE(has(doc2, "<NamespaceUris>\n    <Uri>urn:B</Uri>\n  </NamespaceUris>")) << doc2;
    EXPECT_TRUE(has(doc2, "<Model ModelUri=\"urn:B\">\n      <RequiredModel ModelUri=\"http://opcfoundation.org/UA/\"/>")) << doc2;
    EXPECT_TRUE(has(doc2, "<UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:B1\">"));
    EXPECT_TRUE(has(doc2, "<Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"));
}

TEST(NodesetWriter, NamespaceMetadataByItsUri)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B"}));
    addNode(set, ns0(11715), NodeClass_Object, "Namespaces");
    addNode(set, UaNodeId(1, 1), NodeClass_Object, "A1");
    addNode(set, UaNodeId(1, 2), NodeClass_Object, "B1");
    // This reference makes urn:B part of the document for urn:A, and so a RequiredModel that needs
    // a version.
    set.findNode(UaNodeId(1, 1))->addReference(ns0(35), true, UaNodeId(1, 2));
    // Metadata of urn:B, kept in namespace 1 as a server may do, and of urn:A in namespace 0.
    struct Meta { UaNodeId object; const char* uri; const char* version; };
    // The objects lie in namespaces that do not fit their URIs, so a lookup by the object's
    // namespace index would swap the versions. The right result comes from the value of the
    // NamespaceUri property.
    const Meta metas[] = {{UaNodeId(100, 1), "urn:B", "2.1"}, {ns0(15999), "urn:A", "1.3"}};
    OpcUa_UInt32 next = 200;
    for (const Meta& m : metas)
    {
        addNode(set, m.object, NodeClass_Object, "Meta");
        // Reference type 47 is HasComponent and ties the metadata object to Namespaces (i=11715);
        // 46 further down is HasProperty.
        link(set, ns0(11715), 47, m.object);
        const char* names[] = {"NamespaceUri", "NamespaceVersion", "NamespacePublicationDate"};
        for (int i = 0; i < 3; ++i)
        {
            // Properties share the namespace of their object, while the number runs on over both:
            // 200 to 202 in namespace 1, then 203 to 205 in namespace 0.
            UaNodeId id(next++, m.object.nsIndex());
            Variable* v = static_cast<Variable*>(addNode(set, id, NodeClass_Variable, names[i]));
            // The standard defines these property names in namespace 0, so the name that addNode
            // gave is replaced, also where the node itself is in namespace 1.
            v->setBrowseName(UaQualifiedName(UaString(names[i]), 0));
            UaVariant value;
            if (i == 0) value = UaVariant(m.uri);
            else if (i == 1) value = UaVariant(m.version);
            else value.assignDateTime(UaDateTime(OpcUa_Int64(132223104000000000LL)));
            v->setValue(value);
            link(set, m.object, 46, id);
        }
    }
    NodesetXmlExport exporter;
    std::string doc = exportAndValidate(exporter, set, 1, "meta.xml");
    EXPECT_TRUE(has(doc, "<Model ModelUri=\"urn:A\" Version=\"1.3\" PublicationDate=\"2020-01-01T00:00:00")) << doc;
    EXPECT_TRUE(has(doc, "<RequiredModel ModelUri=\"urn:B\" Version=\"2.1\"")) << doc;
}

TEST(NodesetWriter, AttributeDefaults)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    // The only data type node in the set. That is why Double can be written by its alias, while
    // i=24, which has no node here, stays a NodeId.
    addNode(set, ns0(11), NodeClass_DataType, "Double");
    struct Case
    {
        OpcUa_Int32 rank;
        std::vector<OpcUa_UInt32> dims;
        OpcUa_UInt32 access;
        double interval;
        UaNodeId dataType;
        // Ends with "/>", so an attribute that should have been left out makes the search fail.
        const char* attributes;  // the expected attribute text after the BrowseName
    };
    // Access level 1 and interval 0 are defaults and are left out. Dimensions follow the rank: a
    // scalar drops the {3} it was given, rank 1 without dimensions gives "0", rank 3 gives "0,0,0"
    // and -2 gives none. A null data type is written as i=24. An interval takes the exponent form
    // when that keeps its value, as 100 does, and otherwise as many digits as it needs, as
    // 0.123456789 does.
    const Case cases[] = {
        // DataType and ValueRank are written at their schema defaults too: loaders differ on them.
        {-1, {}, 1, 0, ns0(24), " DataType=\"i=24\" ValueRank=\"-1\"/>"},
        {-1, {}, 1, 0, UaNodeId(), " DataType=\"i=24\" ValueRank=\"-1\"/>"},
        {-1, {3}, 1, 0, ns0(11), " DataType=\"Double\" ValueRank=\"-1\"/>"},
        {1, {}, 1, 0, ns0(24), " DataType=\"i=24\" ValueRank=\"1\" ArrayDimensions=\"0\"/>"},
        {-2, {}, 1, 0, ns0(24), " DataType=\"i=24\" ValueRank=\"-2\"/>"},
        {2, {3, 4}, 3, 100, ns0(24), " DataType=\"i=24\" ValueRank=\"2\" ArrayDimensions=\"3,4\" AccessLevel=\"3\" MinimumSamplingInterval=\"1.000000e+02\"/>"},
        {-1, {}, 1, 0.123456789, ns0(24), " DataType=\"i=24\" ValueRank=\"-1\" MinimumSamplingInterval=\"0.123456789\"/>"},
        // A server's untrusted interval: never the C library's "inf" or "nan".
        {-1, {}, 1, HUGE_VAL, ns0(24), " DataType=\"i=24\" ValueRank=\"-1\" MinimumSamplingInterval=\"INF\"/>"},
        {-1, {}, 1, -HUGE_VAL, ns0(24), " DataType=\"i=24\" ValueRank=\"-1\" MinimumSamplingInterval=\"-INF\"/>"},
        {-1, {}, 1, std::nan(""), ns0(24), " DataType=\"i=24\" ValueRank=\"-1\" MinimumSamplingInterval=\"NaN\"/>"},
        {3, {}, 1, 0, ns0(24), " DataType=\"i=24\" ValueRank=\"3\" ArrayDimensions=\"0,0,0\"/>"},
        // A server's absurd rank: one 0, not a text of gigabytes.
        {2147483647, {}, 1, 0, ns0(24), " DataType=\"i=24\" ValueRank=\"2147483647\" ArrayDimensions=\"0\"/>"},
    };
    // Case i becomes node i + 1, and the search below relies on that. The methods start at 50, so
    // the cases have to stay below that number.
    OpcUa_UInt32 id = 1;
    for (const Case& c : cases)
    {
        Variable* v = static_cast<Variable*>(addNode(set, UaNodeId(id++, 1), NodeClass_Variable, "V"));
        v->setValueRank(c.rank);
        UaUInt32Array dims;
        dims.allocate((OpcUa_UInt32)c.dims.size());
        for (size_t i = 0; i < c.dims.size(); ++i) dims[(OpcUa_UInt32)i] = c.dims[i];
        v->setArrayDimensions(dims);
        v->setAccessLevel(c.access);
        v->setMinimumSamplingInterval(c.interval);
        v->setDataType(c.dataType);
    }
    Method* m1 = static_cast<Method*>(addNode(set, UaNodeId(50, 1), NodeClass_Method, "M1"));
    Method* m2 = static_cast<Method*>(addNode(set, UaNodeId(51, 1), NodeClass_Method, "M2"));
    // Executable is true by default: M1 is left as it was created and shows no attribute, M2 shows
    // the false.
    m2->setExecutable(false);
    (void)m1;
    NodesetXmlExport exporter;
    std::string doc = exportAndValidate(exporter, set, 1, "defaults.xml");
    for (OpcUa_UInt32 i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        // The quote after the number belongs to the search text; without it i=1 would also match
        // i=10.
        std::string head = "<UAVariable NodeId=\"ns=1;i=" + std::to_string(i + 1) + "\" BrowseName=\"1:V\"";
        EXPECT_TRUE(has(doc, head + cases[i].attributes)) << head << cases[i].attributes << "\n" << doc;
    }
    EXPECT_TRUE(has(doc, "<UAMethod NodeId=\"ns=1;i=50\" BrowseName=\"1:M1\"/>"));
    EXPECT_TRUE(has(doc, "<UAMethod NodeId=\"ns=1;i=51\" BrowseName=\"1:M2\" Executable=\"false\"/>"));
    EXPECT_TRUE(has(doc, "<Alias Alias=\"Double\">i=11</Alias>"));
}

TEST(NodesetWriter, DuplicateAliasesAndDefinitions)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B"}));
    addNode(set, ns0(22), NodeClass_DataType, "Structure");
    DataType* p1 = static_cast<DataType*>(addNode(set, UaNodeId(1, 1), NodeClass_DataType, "Point"));
    // Both types are called Point, and the second is derived from the first. An alias can stand
    // for one NodeId only, so the two compete for the name.
    DataType* p2 = static_cast<DataType*>(addNode(set, UaNodeId(1, 2), NodeClass_DataType, "Point"));
    p1->addReference(ns0(45), false, ns0(22));
    p2->addReference(ns0(45), false, UaNodeId(1, 1));
    // The lists given are complete, with the fields of the base included, as the {"X", "Y", "Z"}
    // of the derived type shows. The writer has to take the inherited ones out again.
    auto makeDefinition = [](const UaNodeId& id, const UaNodeId& base, std::vector<const char*> names) {
        UaStructureDefinition s;
        s.setDataTypeId(id);
        s.setName(UaString("Point"));
        s.setBaseTypeId(base);
        for (const char* name : names)
        {
            UaStructureField f;
            f.setName(UaString(name));
            f.setDataTypeId(UaNodeId(11, 0), nullptr);
            f.setValueRank(-1);
            s.addField(f);
        }
        return s;
    };
    p1->setStructureDefinition(makeDefinition(UaNodeId(1, 1), ns0(22), {"X", "Y"}));
    p2->setStructureDefinition(makeDefinition(UaNodeId(1, 2), UaNodeId(1, 1), {"X", "Y", "Z"}));
    Variable* v = static_cast<Variable*>(addNode(set, UaNodeId(5, 2), NodeClass_Variable, "V"));
    v->setDataType(UaNodeId(1, 2));
    Variable* w = static_cast<Variable*>(addNode(set, UaNodeId(6, 2), NodeClass_Variable, "W"));
    w->setDataType(UaNodeId(1, 1));
    NodesetXmlExport exporter;
    // In this document namespace 2 has index 1 and namespace 1 has index 2. The alias Point goes
    // to the type of namespace 1, written as ns=2;i=1, so W can use the name while V has to give
    // its type as ns=1;i=1.
    std::string doc = exportAndValidate(exporter, set, 2, "aliases.xml");
    EXPECT_TRUE(has(doc, "<UAVariable NodeId=\"ns=1;i=5\" BrowseName=\"1:V\" DataType=\"ns=1;i=1\"")) << doc;
    EXPECT_TRUE(has(doc, "<UAVariable NodeId=\"ns=1;i=6\" BrowseName=\"1:W\" DataType=\"Point\"")) << doc;
    EXPECT_TRUE(has(doc, "<Alias Alias=\"Point\">ns=2;i=1</Alias>")) << doc;
    // The derived structure lists only its own field.
    EXPECT_TRUE(has(doc, "<Definition Name=\"1:Point\">\n      <Field Name=\"Z\" DataType=\"i=11\" ValueRank=\"-1\"/>\n    </Definition>")) << doc;
    // The base type derives from Structure, which has no fields to inherit, so its own X has to be
    // there.
    std::string doc1 = exportAndValidate(exporter, set, 1, "aliases1.xml");
    EXPECT_TRUE(has(doc1, "<Field Name=\"X\" DataType=\"i=11\" ValueRank=\"-1\"/>")) << doc1;
}

TEST(NodesetWriter, Failures)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    addNode(set, UaNodeId(1, 1), NodeClass_Object, "A");
    NodesetXmlExport exporter;
    // Two failures before anything is written: a directory that does not exist, and a namespace
    // index 2 in a table that ends at 1. The same exporter goes on to work below.
    EXPECT_TRUE(exporter.exportNs(set, UaString("/nonexistent-dir/x.xml"), 1).isBad());
    EXPECT_TRUE(exporter.exportNs(set, UaString(tempFile("never.xml").c_str()), 2).isBad());
    // A structure definition of a server whose field names no data type cannot be written: the
    // export fails and the file that was there stays as it was.
    {
        Nodeset bad;
        bad.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
        addNode(bad, ns0(22), NodeClass_DataType, "Structure");
        DataType* type = static_cast<DataType*>(addNode(bad, UaNodeId(1, 1), NodeClass_DataType, "Broken"));
        type->addReference(ns0(45), false, ns0(22));
        UaStructureDefinition definition;
        definition.setDataTypeId(UaNodeId(1, 1));
        definition.setName(UaString("Broken"));
        definition.setBaseTypeId(ns0(22));
        // The field has a name and a rank but no call of setDataTypeId, which is the defect that
        // has to stop the export.
        UaStructureField field;
        field.setName(UaString("X"));
        field.setValueRank(-1);
        definition.addField(field);
        type->setStructureDefinition(definition);
        const std::string kept = tempFile("kept.xml");
        {
            std::ofstream out(kept, std::ios::binary);
            // Stands for an earlier export. The stream is closed at the end of the block, so the
            // text is on disk before the exporter gets the path.
            out << "<previous/>";
        }
        EXPECT_TRUE(exporter.exportNs(bad, UaString(kept.c_str()), 1).isBad());
        // Reading the file back shows that a failed export neither empties nor partly overwrites
        // its target.
        std::ifstream in(kept, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("<previous/>", content);
        std::remove(kept.c_str());
    }
    // Texts that are not UTF-8 and characters XML does not allow are replaced.
    set.findNode(UaNodeId(1, 1))->setDisplayName(UaLocalizedText(UaString(), UaString("a\xff\x01<&>")));
    // The byte 0xFF cannot occur in UTF-8, and U+0001 is not allowed in XML 1.0. Each becomes
    // U+FFFD, the bytes EF BF BD. The characters <, & and > are only escaped, so they do not add
    // to the count of 2.
    std::string doc = exportAndValidate(exporter, set, 1, "utf8.xml");
    EXPECT_TRUE(has(doc, "<DisplayName>a\xEF\xBF\xBD\xEF\xBF\xBD&lt;&amp;&gt;</DisplayName>")) << doc;
    // ... and counted, so that the change can be told.
    EXPECT_EQ(2u, exporter.replacedCharacterCount());
    set.findNode(UaNodeId(1, 1))->setDisplayName(UaLocalizedText(UaString(), UaString("plain")));
    // Run for its effect on the count, which starts from 0 with each export and does not add up
    // over several.
    exportAndValidate(exporter, set, 1, "plain.xml");
    EXPECT_EQ(0u, exporter.replacedCharacterCount());
}

} // namespace

// More than nine namespaces: positions, NamespaceUris and the indices written stay numeric, never
// ordered as texts (ns=10 after ns=9, ns=11 as position 1).
TEST(NodesetWriter, MoreThanNineNamespaces)
{
    std::vector<std::string> names{"http://opcfoundation.org/UA/"};
    // The number in the name equals the index in the table, so urn:N10 is namespace 10.
    for (int i = 1; i <= 11; ++i) names.push_back("urn:N" + std::to_string(i));
    // Holds pointers into the strings of names, so names must not change from here until the table
    // has been set.
    std::vector<const char*> list;
    for (const std::string& name : names) list.push_back(name.c_str());
    Nodeset set;
    set.setNamespaceArray(uris(list));
    addNode(set, UaNodeId(1, 11), NodeClass_Object, "Node");
    BaseNode* node = set.findNode(UaNodeId(1, 11));
    // The targets are in namespaces 10, 2 and 9, met in this order. Sorted as numbers they would
    // be 2, 9, 10 and as texts 10, 2, 9, so it is the NodeIds written below, with their two-digit
    // sources, that show the numeric handling.
    node->addReference(ns0(35), true, UaNodeId(5, 10));
    node->addReference(ns0(35), true, UaNodeId(6, 2));
    node->addReference(ns0(40), true, UaNodeId(7, 9));
    Variable* v = static_cast<Variable*>(addNode(set, UaNodeId(2, 11), NodeClass_Variable, "V"));
    // Namespace 10 already has an index from the first reference. The value uses that index 2 and
    // adds no entry, so the map stays at five.
    v->setValue(UaVariant(UaQualifiedName(UaString("Q"), 10)));
    NodesetXmlExport exporter;
    const std::string doc = exportAndValidate(exporter, set, 11, "eleven.xml");
    const UaUInt16Array& map = exporter.namespaceMap();
    ASSERT_EQ(5u, map.length());
    const OpcUa_UInt16 expected[] = {0, 11, 10, 2, 9};
    for (OpcUa_UInt32 i = 0; i < 5; ++i) EXPECT_EQ(expected[i], map[i]) << i;
    EXPECT_TRUE(has(doc, "<Uri>urn:N11</Uri>\n    <Uri>urn:N10</Uri>\n    <Uri>urn:N2</Uri>\n    <Uri>urn:N9</Uri>")) << doc;
    EXPECT_TRUE(has(doc, "<UAObject NodeId=\"ns=1;i=1\" BrowseName=\"1:Node\">")) << doc;
    EXPECT_TRUE(has(doc, ">ns=2;i=5</Reference>")) << doc;
    EXPECT_TRUE(has(doc, ">ns=3;i=6</Reference>")) << doc;
    EXPECT_TRUE(has(doc, ">ns=4;i=7</Reference>")) << doc;
    EXPECT_TRUE(has(doc, "<uax:NamespaceIndex>2</uax:NamespaceIndex>")) << doc;
}

// A namespace index the table does not hold: the export fails, names the index and keeps the
// file; the exporter still works for a sound namespace afterwards.
TEST(NodesetWriter, UnknownNamespaceIndexRefused)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    // Index 5 lies beyond the two entries of the table. Only the target of the reference brings it
    // into the export of namespace 1.
    addNode(set, UaNodeId(1, 1), NodeClass_Object, "A")->addReference(ns0(35), true, UaNodeId(3, 5));
    addNode(set, UaNodeId(3, 5), NodeClass_Object, "Lost");
    NodesetXmlExport exporter;
    // There is no map yet, so an index comes back as it is and counts as a success. After an
    // export the same call looks into the map.
    EXPECT_EQ(1, exporter.mapIndex(1)); // before any export: passed through
    EXPECT_TRUE(exporter.lastMapSucceeded());
    const std::string kept = tempFile("unknown-ns.xml");
    {
        // An earlier file in the place of the target, to show that the refused export leaves it
        // alone.
        std::ofstream out(kept, std::ios::binary);
        out << "<previous/>";
    }
    // Captures from here on, so the message found has to come from the export that fails.
    TraceCapture trace;
    EXPECT_TRUE(exporter.exportNs(set, UaString(kept.c_str()), 1).isBad());
    EXPECT_TRUE(trace.contains("NamespaceURI is null for NamespaceIndex 5"));
    {
        std::ifstream in(kept, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("<previous/>", content);
    }
    std::remove(kept.c_str());
    // Type, direction and target have to be those of the reference that was added. The node Lost
    // stays in the set: it belongs to another namespace and is not exported, so it does no harm to
    // this export once nothing refers to it.
    set.findNode(UaNodeId(1, 1))->removeReference(Reference(ns0(35), true, UaNodeId(3, 5)));
    exportAndValidate(exporter, set, 1, "unknown-ns-fixed.xml");
}

// Metadata: an empty date is left out, an empty version is kept, a date that is no date gives
// the time of the export, and metadata of a namespace outside the file gives nothing.
TEST(NodesetWriter, NamespaceMetadataDefaults)
{
    // absent is a text that must not occur, or null when there is nothing to rule out.
    struct Case { UaVariant date; UaVariant version; const char* expect; const char* absent; };
    UaVariant noDate;
    UaVariant notADate("yesterday");
    UaVariant emptyVersion("");
    const Case cases[] = {
        {noDate, emptyVersion, "<Model ModelUri=\"urn:A\" Version=\"\">", " PublicationDate="},
        {notADate, UaVariant("7"), "<Model ModelUri=\"urn:A\" Version=\"7\" PublicationDate=\"20", nullptr},
    };
    for (const Case& c : cases)
    {
        Nodeset set;
        set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:B"}));
        addNode(set, ns0(11715), NodeClass_Object, "Namespaces");
        addNode(set, UaNodeId(1, 1), NodeClass_Object, "A1");
        const char* metaUris[] = {"urn:A", "urn:B"};
        OpcUa_UInt32 next = 100;
        for (const char* uri : metaUris)
        {
            // The numbers run on: object 100 with properties 101 to 103, then 104 with 105 to 107.
            // All are in namespace 1, also the metadata of urn:B.
            const UaNodeId object(next++, 1);
            addNode(set, object, NodeClass_Object, uri);
            link(set, ns0(11715), 47, object);
            const char* names[] = {"NamespaceUri", "NamespaceVersion", "NamespacePublicationDate"};
            const UaVariant values[] = {UaVariant(uri), c.version, c.date};
            for (int i = 0; i < 3; ++i)
            {
                const UaNodeId id(next++, 1);
                Variable* v = static_cast<Variable*>(addNode(set, id, NodeClass_Variable, names[i]));
                v->setBrowseName(UaQualifiedName(UaString(names[i]), 0));
                v->setValue(values[i]);
                link(set, object, 46, id);
            }
        }
        NodesetXmlExport exporter;
        const std::string doc = exportAndValidate(exporter, set, 1, "meta-defaults.xml");
        EXPECT_TRUE(has(doc, c.expect)) << doc;
        if (c.absent)
        {
            EXPECT_FALSE(has(doc, c.absent)) << doc;
        }
        // The text urn:B does occur in the document, as a name and as a property value. Only a
        // model entry for it is ruled out, since no exported node refers to its namespace.
        EXPECT_FALSE(has(doc, "ModelUri=\"urn:B\"")) << doc;
    }
}

// Without definitions in the node set only the standard ones are known.
TEST(NodesetWriter, TypeQueriesWithoutDictionaries)
{
    Nodeset set;
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
    // Plain derives from Structure but has no definition. The queries below show that the subtype
    // reference is not enough: the type counts as a structure only when its fields are known.
    addNode(set, UaNodeId(1, 1), NodeClass_DataType, "Plain")->addReference(ns0(45), false, ns0(22));
    NodesetXmlExport exporter;
    // Having no dictionary to read is a success and not an error. The call also works without an
    // export before it.
    EXPECT_TRUE(exporter.loadTypeDictionaries(set));
    EXPECT_TRUE(exporter.isStructureType(ns0(884)));  // Range
    EXPECT_TRUE(exporter.isEnumType(ns0(256)));       // IdType
    EXPECT_FALSE(exporter.isStructureType(UaNodeId(1, 1)));
    EXPECT_FALSE(exporter.isEnumType(UaNodeId(1, 1)));
    EXPECT_FALSE(exporter.isOptionSetType(UaNodeId(1, 1)));
    // An unknown type gives an empty definition, so callers have to test for that before they use
    // its fields.
    EXPECT_TRUE(exporter.getStructureDefinition(UaNodeId(1, 1)).isEmptyDefinition());
}

namespace {

// A structure of a server that describes its types only in a binary type dictionary: the node set
// holds the dictionary variable under the binary type system, the type's description and its
// encodings, as the browse import copies them, and the DataType has no definition of its own.
// `ownFields` gives the DataType a definition of its own as well; a broken dictionary is no XML.
void addDictionaryType(Nodeset& set, const char* name, std::vector<const char*> ownFields, bool broken)
{
    // The broken text is a start tag that never ends, so no parser accepts it. The other describes
    // one structure under the given name with two Double fields, X and Y, and is the only place
    // that names them when ownFields is empty.
    const std::string dictionary = broken ? std::string("<opc:TypeDictionary") : std::string(
        "<opc:TypeDictionary xmlns:opc=\"http://opcfoundation.org/BinarySchema/\" xmlns:ua=\"http://opcfoundation.org/UA/\""
        " xmlns:tns=\"urn:A\" TargetNamespace=\"urn:A\"><opc:Import Namespace=\"http://opcfoundation.org/UA/\"/>"
        "<opc:StructuredType Name=\"") + name + "\" BaseType=\"ua:ExtensionObject\">"
        "<opc:Field Name=\"X\" TypeName=\"opc:Double\"/><opc:Field Name=\"Y\" TypeName=\"opc:Double\"/>"
        "</opc:StructuredType></opc:TypeDictionary>";
    // The chain from a type to its fields runs over several nodes: DataType 100 has the encoding
    // 101 (reference type 38), that has the description 201 (39), and the description is a
    // component (47) of the dictionary 200, which hangs under OPC Binary (i=93). A missing link
    // would leave the type without its fields.
    addNode(set, ns0(93), NodeClass_Object, "OPC Binary");
    Variable* dict = static_cast<Variable*>(addNode(set, UaNodeId(200, 1), NodeClass_Variable, "urn:A"));
    dict->setDataType(ns0(15));
    UaVariant bsd;
    bsd.assignByteString(UaByteString((OpcUa_Int32)dictionary.size(), (const OpcUa_Byte*)dictionary.data()));
    dict->setValue(bsd);
    dict->addReference(ns0(40), true, ns0(72));
    link(set, ns0(93), 47, UaNodeId(200, 1));
    Variable* description = static_cast<Variable*>(addNode(set, UaNodeId(201, 1), NodeClass_Variable, name));
    description->setDataType(ns0(12));
    // The value of the description is the name of the StructuredType in the dictionary. Both come
    // from the same parameter, so they match.
    description->setValue(UaVariant(name));
    description->addReference(ns0(40), true, ns0(69));
    link(set, UaNodeId(200, 1), 47, UaNodeId(201, 1));

    DataType* type = static_cast<DataType*>(addNode(set, UaNodeId(100, 1), NodeClass_DataType, name));
    type->addReference(ns0(45), false, ns0(22));
    // Two encodings: 101 is binary and 102 is XML. With the XML one the writer can give a
    // described value field by field under that id.
    for (OpcUa_UInt32 k = 1; k <= 2; ++k)
    {
        const char* encoding = k == 1 ? "Default Binary" : "Default XML";
        BaseNode* node = addNode(set, UaNodeId(100 + k, 1), NodeClass_Object, encoding);
        node->setBrowseName(UaQualifiedName(UaString(encoding), 0));
        node->addReference(ns0(40), true, ns0(76));
        link(set, UaNodeId(100, 1), 38, UaNodeId(100 + k, 1));
    }
    // Only the binary encoding gets a description, since the dictionary describes the binary form.
    link(set, UaNodeId(101, 1), 39, UaNodeId(201, 1));
    if (!ownFields.empty())
    {
        UaStructureDefinition s;
        s.setDataTypeId(UaNodeId(100, 1));
        s.setName(UaString(name));
        s.setBaseTypeId(ns0(22));
        for (const char* fieldName : ownFields)
        {
            UaStructureField f;
            f.setName(UaString(fieldName));
            f.setDataTypeId(ns0(11), nullptr);
            f.setValueRank(-1);
            s.addField(f);
        }
        type->setStructureDefinition(s);
    }

    // A Variable of the type holding {1.5, 0} in the binary encoding.
    const OpcUa_Byte body[16] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    UaExtensionObjectValue eo;
    OpcUa_ExtensionObject* raw = eo;
    // The value names its binary encoding, not the data type. The writer has to get from 101 to
    // the type 100 before it can decode the fields.
    UaNodeId(101, 1).copyOut(&raw->TypeId.NodeId);
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    UaByteString(16, body).copyOut(&raw->Body.Binary);
    UaVariant value;
    value.assignExtensionObject(eo, true);
    Variable* v = static_cast<Variable*>(addNode(set, UaNodeId(1, 1), NodeClass_Variable, "V"));
    v->setDataType(UaNodeId(100, 1));
    v->setValue(value);
}

} // namespace

// The node set's binary type dictionaries describe the structures that have no definition of
// their own; a definition of its own wins over the dictionary's.
TEST(NodesetWriter, StructuresOfTypeDictionaries)
{
    struct Row
    {
        const char* what;
        const char* name;
        std::vector<const char*> ownFields;
        bool broken;
        std::string definition; // empty: none is written
        std::string value;
    };
    // Decoded values appear under the XML encoding 102. In the second row the dictionary has X and
    // Y for Position as well, so Lat and Lon in the output prove which definition was used. In the
    // third row nothing can decode the body, and the same bytes appear under 101.
    const Row rows[] = {
        {"only the dictionary describes the type", "Point", {}, false,
         "<Definition Name=\"1:Point\">\n      <Field Name=\"X\" DataType=\"i=11\" ValueRank=\"-1\"/>\n"
         "      <Field Name=\"Y\" DataType=\"i=11\" ValueRank=\"-1\"/>\n    </Definition>",
         "<uax:Identifier>ns=1;i=102</uax:Identifier>\n        </uax:TypeId>\n        <uax:Body>\n"
         "          <Point xmlns=\"urn:A/Types.xsd\">\n            <X>1.5</X>\n            <Y>0</Y>"},
        {"the type's own definition wins", "Position", {"Lat", "Lon"}, false,
         "<Definition Name=\"1:Position\">\n      <Field Name=\"Lat\" DataType=\"i=11\" ValueRank=\"-1\"/>\n"
         "      <Field Name=\"Lon\" DataType=\"i=11\" ValueRank=\"-1\"/>\n    </Definition>",
         "<Position xmlns=\"urn:A/Types.xsd\">\n            <Lat>1.5</Lat>\n            <Lon>0</Lon>"},
        {"a dictionary that is no XML describes nothing", "Point", {}, true, "",
         "<uax:Identifier>ns=1;i=101</uax:Identifier>\n        </uax:TypeId>\n        <uax:Body>\n"
         "          <uax:ByteString>AAAAAAAA+D8AAAAAAAAAAA==</uax:ByteString>"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Nodeset set;
        set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
        // Has to run before the export, which reads the dictionary from the set on its own: there
        // is no call of loadTypeDictionaries here.
        addDictionaryType(set, row.name, row.ownFields, row.broken);
        NodesetXmlExport exporter;
        const std::string doc = exportAndValidate(exporter, set, 1, "dictionary.xml");
        // The search in the next line finds an empty text in any document, so this comparison is
        // the one that shows that no Definition was written in the last row.
        EXPECT_EQ(!row.definition.empty(), has(doc, "<Definition")) << doc;
        EXPECT_TRUE(has(doc, row.definition)) << doc;
        EXPECT_TRUE(has(doc, row.value)) << doc;
        // The type is asked for by its own id and then by that of its binary encoding, and both
        // have to give the same answer.
        EXPECT_EQ(!row.definition.empty(), exporter.isStructureType(UaNodeId(100, 1)));
        EXPECT_EQ(!row.definition.empty(), exporter.isStructureType(UaNodeId(101, 1)));
    }
}

// An enumeration of a server before DataTypeDefinition: only its EnumStrings property describes it,
// and the export writes the Definition from it; a definition of its own wins.
TEST(NodesetWriter, EnumerationsDescribedByTheirEnumStrings)
{
    for (bool own : {false, true})
    {
        SCOPED_TRACE(own ? "own definition" : "EnumStrings only");
        Nodeset set;
        set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A"}));
        addNode(set, ns0(29), NodeClass_DataType, "Enumeration");
        DataType* type = static_cast<DataType*>(addNode(set, UaNodeId(300, 1), NodeClass_DataType, "Mode"));
        // Makes Mode a subtype of Enumeration. The reference type is 45, HasSubtype, and link
        // takes the base type first.
        link(set, ns0(29), 45, UaNodeId(300, 1));
        Variable* strings = static_cast<Variable*>(addNode(set, UaNodeId(301, 1), NodeClass_Variable, "EnumStrings"));
        strings->setBrowseName(UaQualifiedName(UaString("EnumStrings"), 0));
        strings->addReference(ns0(40), true, ns0(68));
        UaLocalizedTextArray texts;
        // The position in EnumStrings is the value: Off at 0 and On at 1 become Value="0" and
        // Value="1" in the Definition.
        texts.allocate(2);
        UaLocalizedText(UaString(""), UaString("Off")).copyOut(&texts[0]);
        UaLocalizedText(UaString(""), UaString("On")).copyOut(&texts[1]);
        UaVariant value;
        value.assignLocalizedTextArray(texts);
        strings->setValue(value);
        // EnumStrings is found as a property (46) of the data type, under a BrowseName in
        // namespace 0.
        link(set, UaNodeId(300, 1), 46, UaNodeId(301, 1));
        if (own)
        {
            UaEnumDefinition e;
            e.setDataTypeId(UaNodeId(300, 1));
            e.setName(UaString("Mode"));
            UaEnumValue v;
            v.setName(UaString("Auto"));
            // 7 is not a position in the two EnumStrings, so Auto with this value can only come
            // from the type's own definition. The expected text also holds the closing tag, which
            // rules out Off and On being added to it.
            v.setValue(7);
            e.addEnumValue(v);
            type->setEnumDefinition(e);
        }
        NodesetXmlExport exporter;
        const std::string doc = exportAndValidate(exporter, set, 1, "enumstrings.xml");
        const std::string expected = own ? "<Definition Name=\"1:Mode\">\n      <Field Name=\"Auto\" Value=\"7\"/>\n    </Definition>"
                                         : "<Definition Name=\"1:Mode\">\n      <Field Name=\"Off\" Value=\"0\"/>\n"
                                           "      <Field Name=\"On\" Value=\"1\"/>\n    </Definition>";
        EXPECT_TRUE(has(doc, expected)) << doc;
        EXPECT_TRUE(exporter.isEnumType(UaNodeId(300, 1)));
    }
}
