/*
 * Exercises the Nodeset as a small server: browsing with filters and masks, paging through
 * continuation points, reading attributes and managing nodes. Most tests share a fixture whose
 * object 1 has eight outgoing references, and the expected lists follow the order in which these
 * were added. A browse that cannot return everything leaves an open continuation point, which
 * later calls must use up or release. Errors are checked both as the status of a call and as the
 * status of a single item.
 */
#include <gtest/gtest.h>

#include "opcua_types.h"

#include "nodeset_test_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// Root-like object 1 with five references of different types to five targets, a vendor
// reference type chain 100 -> 101 -> HasComponent, and a HasSubtype cycle 200 <-> 201.
class NodesetServices : public ::testing::Test
{
protected:
    // The order of the references on node 1 matters: an unfiltered browse gives targets 2, 3, 58,
    // 4, 5, 6, 3, and the filter and paging tests rely on it.
    void SetUp() override
    {
        set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:a"}));
        addNode(set, UaNodeId(1, 1), NodeClass_Object, "Source");
        // Only node 6 is a Variable, which lets the node class mask pick it out.
        for (OpcUa_UInt32 i = 2; i <= 6; ++i) addNode(set, UaNodeId(i, 1), i == 6 ? NodeClass_Variable : NodeClass_Object, "T");
        addNode(set, ns0(58), NodeClass_ObjectType, "BaseObjectType");
        link(set, UaNodeId(1, 1), 47, UaNodeId(2, 1));     // HasComponent
        link(set, UaNodeId(1, 1), 46, UaNodeId(3, 1));     // HasProperty
        link(set, UaNodeId(1, 1), 40, ns0(58));            // HasTypeDefinition
        link(set, UaNodeId(1, 1), 49, UaNodeId(4, 1));     // HasOrderedComponent
        set.findNode(UaNodeId(1, 1))->addReference(UaNodeId(100, 1), true, UaNodeId(5, 1));
        link(set, UaNodeId(1, 1), 35, UaNodeId(6, 1));     // Organizes
        // This reference must not show up in a browse, so seven of the eight are returned.
        set.findNode(UaNodeId(1, 1))->addReference(ns0(35), true, UaNodeId(99, 1)); // missing target
        // A second way to node 3, through a type whose supertypes form a loop. It passes only when
        // no type filter applies.
        set.findNode(UaNodeId(1, 1))->addReference(UaNodeId(200, 1), true, UaNodeId(3, 1));
        // The type nodes carry just the inverse HasSubtype reference, so a supertype is found by
        // walking upwards from the subtype.
        addNode(set, UaNodeId(100, 1), NodeClass_ReferenceType, "Vendor")->addReference(ns0(45), false, UaNodeId(101, 1));
        addNode(set, UaNodeId(101, 1), NodeClass_ReferenceType, "VendorBase")->addReference(ns0(45), false, ns0(47));
        addNode(set, UaNodeId(200, 1), NodeClass_ReferenceType, "Loop1")->addReference(ns0(45), false, UaNodeId(201, 1));
        addNode(set, UaNodeId(201, 1), NodeClass_ReferenceType, "Loop2")->addReference(ns0(45), false, UaNodeId(200, 1));
        // The type definition 63 has no node in the set; a browse can still report it from this
        // reference.
        set.findNode(UaNodeId(6, 1))->addReference(ns0(40), true, ns0(63));
    }

    // Browses node 1 with all node classes (mask 0), all result fields (63) and no page limit (0),
    // so one call gives the full list. Direction 0 is forward. Reading Identifier.Numeric is valid
    // because the fixture uses numeric ids only.
    std::vector<OpcUa_UInt32> browseTargets(const UaNodeId& filter, bool subtypes, OpcUa_UInt32 direction = 0)
    {
        UaByteString cp;
        UaReferenceDescriptions refs;
        EXPECT_TRUE(set.browse(UaNodeId(1, 1), direction, filter, subtypes, 0, 63, 0, cp, refs).isGood());
        std::vector<OpcUa_UInt32> ids;
        for (OpcUa_UInt32 i = 0; i < refs.length(); ++i) ids.push_back(refs[i].NodeId.NodeId.Identifier.Numeric);
        return ids;
    }

    Nodeset set;
};

TEST_F(NodesetServices, ReferenceTypeFilter)
{
    typedef std::vector<OpcUa_UInt32> Ids;
    struct Case { UaNodeId filter; bool subtypes; Ids expected; };
    // A null filter and References (31) let everything pass, the latter even without subtypes. A
    // filter also matches its own type: 101 reaches target 5 through the reference type 100 below
    // it. The looping type 200 fits none of the narrower filters, so the second 3 is missing
    // there.
    const Case cases[] = {
        {UaNodeId(), true, Ids{2, 3, 58, 4, 5, 6, 3}},
        {ns0(31), false, Ids{2, 3, 58, 4, 5, 6, 3}},
        {ns0(33), true, Ids{2, 3, 4, 5, 6}},           // no HasTypeDefinition; the vendor chain ends in HasComponent
        {ns0(47), true, Ids{2, 4, 5}},                // HasOrderedComponent and the vendor chain
        {ns0(47), false, Ids{2}},
        {UaNodeId(101, 1), true, Ids{5}},
        {ns0(32), true, Ids{58}},
        {ns0(34), true, Ids{2, 3, 4, 5}},
        {ns0(44), true, Ids{2, 3, 4, 5}},
        {ns0(46), true, Ids{3}},
        {UaNodeId(999, 1), true, Ids{}},               // the cycle 200 <-> 201 ends
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, browseTargets(c.filter, c.subtypes)) << c.filter.xmlText().utf8Text() << " " << c.subtypes;
    }
    // Asked directly, the loop has to end with false instead of running on.
    EXPECT_FALSE(set.isReferenceSubtype(UaNodeId(200, 1), ns0(33)));
    // Type 131 has no node here, so the answer comes from the built-in table.
    EXPECT_TRUE(set.isReferenceSubtype(ns0(131), ns0(47)));
    EXPECT_FALSE(set.isReferenceSubtype(UaNodeId(), ns0(31)));
    // Inverse browse of a target sees the inverse references only.
    UaByteString cp;
    UaReferenceDescriptions refs;
    // Direction 1 is inverse. Node 2 has one such reference, added by link() together with the
    // forward one.
    ASSERT_TRUE(set.browse(UaNodeId(2, 1), 1, UaNodeId(), true, 0, 63, 0, cp, refs).isGood());
    ASSERT_EQ(1u, refs.length());
    EXPECT_FALSE(refs[0].IsForward);
}

// Standard reference types newer than the built-in table (HasStructuredComponent, the
// HasPhysicalComponent chain, AlarmGroupMember) are subtypes through their nodes in the set.
TEST(NodesetReferenceTypes, StandardTypesMissingFromTheTable)
{
    Nodeset set;
    addNode(set, UaNodeId(1, 1), NodeClass_Object, "Source");
    struct NewType { OpcUa_UInt32 id; OpcUa_UInt32 super; };
    // Each entry is a type and its direct supertype. 25263 reaches HasComponent (47) by way of
    // 25262, and 32059 reaches Organizes (35) by way of 16362. The types 47, 35 and 32 have no
    // nodes, so a walk starts in the set and ends in the table.
    const NewType types[] = {{24136, 47}, {25262, 47}, {25263, 25262}, {16362, 35}, {32059, 16362}, {24137, 32}};
    OpcUa_UInt32 target = 10;
    for (const NewType& t : types)
    {
        addNode(set, ns0(t.id), NodeClass_ReferenceType, "New")->addReference(ns0(45), false, ns0(t.super));
        addNode(set, UaNodeId(target, 1), NodeClass_Object, "T");
        // The increment comes after use, so the reference points at the node just added, and the
        // types get targets 10 to 15 in table order.
        set.findNode(UaNodeId(1, 1))->addReference(ns0(t.id), true, UaNodeId(target++, 1));
    }
    // A standard type neither in the table nor in the set stays unknown.
    addNode(set, UaNodeId(20, 1), NodeClass_Object, "T");
    set.findNode(UaNodeId(1, 1))->addReference(ns0(32633), true, UaNodeId(20, 1));

    typedef std::vector<OpcUa_UInt32> Ids;
    struct Case { OpcUa_UInt32 filter; Ids expected; };
    // Target 12 shows the chain: its type 25263 is found under 25262, under 47 and under 33.
    // Target 20, with the unknown type, appears only under 31.
    const Case cases[] = {
        {33, Ids{10, 11, 12, 13, 14}},
        {47, Ids{10, 11, 12}},
        {25262, Ids{11, 12}},
        {35, Ids{13, 14}},
        {16362, Ids{13, 14}},
        {32, Ids{15}},
        {31, Ids{10, 11, 12, 13, 14, 15, 20}},
    };
    for (const Case& c : cases)
    {
        UaByteString cp;
        UaReferenceDescriptions refs;
        ASSERT_TRUE(set.browse(UaNodeId(1, 1), 0, ns0(c.filter), true, 0, 63, 0, cp, refs).isGood());
        Ids ids;
        for (OpcUa_UInt32 i = 0; i < refs.length(); ++i) ids.push_back(refs[i].NodeId.NodeId.Identifier.Numeric);
        EXPECT_EQ(c.expected, ids) << "filter i=" << c.filter;
    }
    // The relation runs one way: a supertype is not a subtype of its own subtype.
    EXPECT_FALSE(set.isReferenceSubtype(ns0(47), ns0(25262)));
    EXPECT_FALSE(set.isReferenceSubtype(ns0(32633), ns0(32)));
}

TEST_F(NodesetServices, ResultMaskAndNodeClassMask)
{
    UaByteString cp;
    UaReferenceDescriptions refs;
    // Two Organizes references start at node 1, but one target is missing, so only the Variable 6
    // is left.
    ASSERT_TRUE(set.browse(UaNodeId(1, 1), 0, ns0(35), false, NodeClass_Variable, 0x3F, 0, cp, refs).isGood());
    ASSERT_EQ(1u, refs.length());
    EXPECT_EQ(NodeClass_Variable, (OpcUa_UInt32)refs[0].NodeClass);
    EXPECT_EQ(63u, refs[0].TypeDefinition.NodeId.Identifier.Numeric);
    // Result mask 0x01 asks for the reference type alone; the name therefore stays empty. The
    // reused refs hold only the new result.
    ASSERT_TRUE(set.browse(UaNodeId(1, 1), 0, ns0(40), false, 0, 0x01, 0, cp, refs).isGood());
    ASSERT_EQ(1u, refs.length());
    EXPECT_EQ(40u, refs[0].ReferenceTypeId.Identifier.Numeric);
    EXPECT_EQ(0u, refs[0].TypeDefinition.NodeId.Identifier.Numeric); // an ObjectType has none
    EXPECT_EQ(0, refs[0].BrowseName.Name.uLength);                  // not asked for
    EXPECT_EQ(0x80340000u, set.browse(UaNodeId(77, 1), 0, UaNodeId(), true, 0, 63, 0, cp, refs).statusCode());
}

TEST_F(NodesetServices, BrowseNextPaging)
{
    // One browseNext call: whether it releases the point, how many references it must give,
    // whether a point remains, and its status.
    struct Step { bool release; OpcUa_UInt32 count; bool more; OpcUa_StatusCode status; };
    struct Case { OpcUa_UInt32 maxReferences; OpcUa_UInt32 first; std::vector<Step> steps; };
    // Seven references are visible, so pages of 2 give 2, 2, 2, 1 and pages of 3 give 3, 3, 1. A
    // limit of exactly 7 leaves no point behind, so no empty last page follows. After the last
    // page or a release, the point is refused with 0x804A0000.
    const Case cases[] = {
        {2, 2, {{false, 2, true, 0}, {false, 2, true, 0}, {false, 1, false, 0}, {false, 0, false, 0x804A0000}}},
        {3, 3, {{false, 3, true, 0}, {false, 1, false, 0}}},
        {2, 2, {{true, 0, false, 0}, {false, 0, false, 0x804A0000}}},
        {0, 7, {}},
        {7, 7, {}},
    };
    for (const Case& c : cases)
    {
        UaByteString cp;
        UaReferenceDescriptions refs;
        ASSERT_TRUE(set.browse(UaNodeId(1, 1), 2, UaNodeId(), true, 0, 63, c.maxReferences, cp, refs).isGood());
        EXPECT_EQ(c.first, refs.length());
        EXPECT_EQ(!c.steps.empty(), cp.length() == 8);
        // browseNext empties cp when the paging ends; the copy allows the old point to be
        // presented again.
        UaByteString saved = cp;
        for (const Step& s : c.steps)
        {
            if (s.status != 0) cp = saved; // a point that was used up
            UaStatus status = set.browseNext(s.release, cp, refs);
            EXPECT_EQ(s.status, status.statusCode());
            EXPECT_EQ(s.count, refs.length());
            EXPECT_EQ(s.more, cp.length() == 8);
        }
        // However the paging ended, no point may stay open.
        EXPECT_EQ(0u, set.openContinuationCount());
    }
    // A point of the wrong length gets the same status as a used one, and is emptied too.
    UaByteString bad(3, reinterpret_cast<const OpcUa_Byte*>("abc"));
    UaReferenceDescriptions refs;
    EXPECT_EQ(0x804A0000u, set.browseNext(false, bad, refs).statusCode());
    EXPECT_LE(bad.length(), 0);
}

TEST_F(NodesetServices, ReadErrorsPerItem)
{
    struct Case { UaNodeId node; OpcUa_UInt32 attribute; OpcUa_StatusCode status; OpcUa_Byte type; };
    // The call as a whole is good even though single items fail; each result carries its own
    // status, in the order of the requests. An empty Value is good with a null type, unlike an
    // attribute the node does not have.
    const Case cases[] = {
        {UaNodeId(6, 1), 13, 0, OpcUaType_Null},           // empty value, Good
        {UaNodeId(6, 1), 17, 0, OpcUaType_Byte},
        {UaNodeId(6, 1), 27, 0x80350000, OpcUaType_Null},  // AccessLevelEx is not answered
        {UaNodeId(2, 1), 12, 0, OpcUaType_Byte},
        {UaNodeId(2, 1), 13, 0x80350000, OpcUaType_Null},
        {UaNodeId(77, 1), 1, 0x80340000, OpcUaType_Null},
        {UaNodeId(100, 1), 9, 0, OpcUaType_Boolean},
        {UaNodeId(1, 1), 3, 0, OpcUaType_QualifiedName},
    };
    UaReadValueIds ids;
    ids.allocate(sizeof(cases) / sizeof(cases[0]));
    for (OpcUa_UInt32 i = 0; i < ids.length(); ++i)
    {
        cases[i].node.copyOut(&ids[i].NodeId);
        ids[i].AttributeId = cases[i].attribute;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(set.read(0, ids, values, diagnostics).isGood());
    ASSERT_EQ(ids.length(), values.length());
    for (OpcUa_UInt32 i = 0; i < ids.length(); ++i)
    {
        EXPECT_EQ(cases[i].status, values[i].StatusCode) << i;
        EXPECT_EQ(cases[i].type, values[i].Value.Datatype) << i;
    }
}

TEST(NodesetManagement, NewNodeRemoveNodeAndUris)
{
    TraceCapture trace;
    Nodeset set;
    // Class 0 is refused: no node is created, and the trace names the id.
    EXPECT_EQ(nullptr, set.newNode(UaNodeId(1, 1), 0));
    EXPECT_TRUE(trace.contains("Nodeset::newNode: invalid NodeClass 0 passed for NodeId 'ns=1;i=1'"));
    EXPECT_TRUE(set.nodes().empty());
    set.newNode(UaNodeId(1, 1), NodeClass_Object);
    // Creating a node under an id already in use replaces the earlier one, so the set still holds
    // one node and finds the second.
    BaseNode* second = set.newNode(UaNodeId(1, 1), NodeClass_Variable);
    EXPECT_EQ(1u, set.nodes().size());
    EXPECT_EQ(second, set.findNode(UaNodeId(1, 1)));
    EXPECT_TRUE(set.removeNode(UaNodeId(1, 1)));
    EXPECT_FALSE(set.removeNode(UaNodeId(1, 1)));
    set.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:A", "urn:b"}));
    // The result follows the order of the argument. Case counts: "urn:A" is found at 1, while
    // "urn:a" is unknown and gives 0, the same index as the standard namespace.
    UaUInt16Array mapped = set.mapNamespaceUris(uris({"urn:b", "urn:a", "urn:A"}));
    ASSERT_EQ(3u, mapped.length());
    EXPECT_EQ(2, mapped[0]);
    EXPECT_EQ(0, mapped[1]);
    EXPECT_EQ(1, mapped[2]);
}

// Two browses of one node at once page independently; releasing one leaves the other; the
// descriptions already taken stay when their target leaves the set.
TEST_F(NodesetServices, TwoContinuationPointsAtOnce)
{
    UaByteString first;
    UaByteString second;
    UaReferenceDescriptions refs;
    // The seven targets are 2, 3, 58, 4, 5, 6, 3. This call takes the first three, the next one
    // its own first two.
    ASSERT_TRUE(set.browse(UaNodeId(1, 1), 2, UaNodeId(), true, 0, 63, 3, first, refs).isGood());
    ASSERT_TRUE(set.browse(UaNodeId(1, 1), 2, UaNodeId(), true, 0, 63, 2, second, refs).isGood());
    ASSERT_EQ(8, first.length());
    ASSERT_EQ(8, second.length());
    EXPECT_FALSE(first == second);
    EXPECT_EQ(2u, set.openContinuationCount());
    // The second paging goes on with 58 and 4, unaffected by the larger page of the first.
    ASSERT_TRUE(set.browseNext(false, second, refs).isGood());
    EXPECT_EQ(2u, refs.length());
    EXPECT_EQ(4u, refs[1].NodeId.NodeId.Identifier.Numeric);
    // Node 6 leaves before the first paging reaches it, yet the next page still holds 4, 5 and 6.
    EXPECT_TRUE(set.removeNode(UaNodeId(6, 1)));
    ASSERT_TRUE(set.browseNext(false, first, refs).isGood());
    ASSERT_EQ(3u, refs.length());
    EXPECT_EQ(4u, refs[0].NodeId.NodeId.Identifier.Numeric);
    EXPECT_EQ(6u, refs[2].NodeId.NodeId.Identifier.Numeric);
    ASSERT_TRUE(set.browseNext(true, second, refs).isGood());
    EXPECT_EQ(0u, refs.length());
    EXPECT_LE(second.length(), 0);
    // The release of the other point left this one usable; it gives the one reference that remains
    // of 3 + 3 + 1.
    ASSERT_TRUE(set.browseNext(false, first, refs).isGood());
    EXPECT_EQ(1u, refs.length());
    EXPECT_LE(first.length(), 0);
    EXPECT_EQ(0u, set.openContinuationCount());
}

// More than 999 references and nodes: pages keep the list order, the map keeps numeric order,
// and a result mask of 0 gives the NodeIds only.
TEST(NodesetOrder, ThousandsOfReferencesAndNodes)
{
    Nodeset set;
    BaseNode* folder = addNode(set, UaNodeId(5000, 1), NodeClass_Object, "Folder");
    std::vector<OpcUa_UInt32> expected;
    // Counting down makes the list order the reverse of the numeric order, so the two cannot be
    // confused in the checks below.
    for (OpcUa_UInt32 i = 1203; i >= 1; --i)
    {
        addNode(set, UaNodeId(i, 1), NodeClass_Variable, "V");
        folder->addReference(ns0(47), true, UaNodeId(i, 1));
        expected.push_back(i);
    }
    std::vector<OpcUa_UInt32> seen;
    UaByteString cp;
    UaReferenceDescriptions refs;
    // HasComponent passes the filter 33 without any type node in the set. At 100 per page, 1203
    // references need 13 pages, the last with 3.
    ASSERT_TRUE(set.browse(UaNodeId(5000, 1), 0, ns0(33), true, 0, 0, 100, cp, refs).isGood());
    // The bound of 20 is above the 13 pages needed and keeps a point that would not end from
    // hanging the test.
    for (int calls = 0; calls < 20; ++calls)
    {
        for (OpcUa_UInt32 k = 0; k < refs.length(); ++k)
        {
            seen.push_back(refs[k].NodeId.NodeId.Identifier.Numeric);
            EXPECT_EQ(0, refs[k].BrowseName.Name.uLength);
            EXPECT_EQ(0u, refs[k].ReferenceTypeId.Identifier.Numeric);
        }
        if (cp.length() <= 0) break;
        ASSERT_TRUE(set.browseNext(false, cp, refs).isGood());
    }
    EXPECT_EQ(expected, seen);
    // The ids start at 1, so 0 is below the first; the strict comparison also rules out repeats.
    OpcUa_UInt32 previous = 0;
    for (const auto& entry : set.nodes())
    {
        EXPECT_LT(previous, entry.first.numericIdentifier());
        previous = entry.first.numericIdentifier();
    }
}

// Results of an earlier read in the same array are replaced, never left standing.
TEST_F(NodesetServices, ReadReusingTheResultArray)
{
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaReadValueIds ids;
    ids.allocate(2);
    UaNodeId(1, 1).copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 3;
    UaNodeId(6, 1).copyOut(&ids[1].NodeId);
    ids[1].AttributeId = 17;
    ASSERT_TRUE(set.read(0, ids, values, diagnostics).isGood());
    ASSERT_EQ(2u, values.length());
    UaReadValueIds one;
    one.allocate(1);
    UaNodeId(77, 1).copyOut(&one[0].NodeId);
    one[0].AttributeId = 3;
    // The array still holds two good values from the first read. It has to shrink to one, and the
    // earlier browse name must give way to a null value with the error status.
    ASSERT_TRUE(set.read(0, one, values, diagnostics).isGood());
    ASSERT_EQ(1u, values.length());
    EXPECT_EQ(0x80340000u, values[0].StatusCode);
    EXPECT_EQ(OpcUaType_Null, values[0].Value.Datatype);
    EXPECT_EQ(0u, diagnostics.length());
}

} // namespace
