/*
 * Runs whole imports from one in-memory node set into another and checks the rules for limits,
 * batches, failures and namespace selection. Each test builds a source with addNode and link, sets
 * limits or injected failures on a FakeImport, imports into an empty target, and compares the
 * nodes found with the batch sizes the fake recorded. Limits must be set before import, which does
 * all the browsing and reading. An importer is used for one import only, so the recorded sizes
 * belong to that run.
 */
#include <gtest/gtest.h>

#include "fake_source.h"
#include "nodeset_test_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// Root with `children` objects of namespace 1 organized below it.
void buildFlat(Nodeset& source, OpcUa_UInt32 children)
{
    // Gives children + 1 nodes, with the ids 1 to children in namespace 1 and one reference from
    // Root to each.
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:one"}));
    addNode(source, ns0(84), NodeClass_Object, "Root");
    for (OpcUa_UInt32 i = 1; i <= children; ++i)
    {
        addNode(source, UaNodeId(i, 1), NodeClass_Object, "Child");
        link(source, ns0(84), 35, UaNodeId(i, 1));
    }
}

TEST(NodesetImportRules, LimitSetters)
{
    Nodeset source;
    FakeImport import(source);
    struct Case { OpcUa_UInt32 in; OpcUa_UInt32 out; };
    // The rows go through the same importer in order: 2000 is cut to 1000, 700 comes after 500 and
    // still gives 500, and 0 brings back 1000.
    const Case cases[] = {{2000, 1000}, {500, 500}, {700, 500}, {0, 1000}};
    for (const Case& c : cases)
    {
        import.setMaxNodesPerBrowse(c.in);
        EXPECT_EQ(c.out, import.maxNodesPerBrowse()) << c.in;
        import.setMaxNodesPerRead(c.in);
        EXPECT_EQ(c.out, import.maxNodesPerRead()) << c.in;
    }
    import.setMaxTotalNodes(0);
    // Unlike the two limits per call, a total of 0 is kept as 0 and not replaced by a default.
    EXPECT_EQ(0u, import.maxTotalNodes());
}

TEST(NodesetImportRules, TotalLimitAndBrowseBatches)
{
    struct Case
    {
        OpcUa_UInt32 children, maxTotal, perBrowse;
        size_t nodes, rootReferences;
        bool incomplete;
        std::vector<OpcUa_UInt32> browseSizes;
    };
    // With 4 children and a total of 3, Root and two children are kept and no second browse
    // follows. A total of 0 still lets one child in. With 25 children and 10 per browse, Root goes
    // alone and the children follow as 10, 10 and 5.
    const Case cases[] = {
        {4, 3, 1000, 3, 2, true, {1}},
        {4, 0, 1000, 2, 1, true, {1}},
        {4, 500000, 1000, 5, 4, false, {1, 4}},
        {25, 500000, 10, 26, 25, false, {1, 10, 10, 5}},
        {25, 12, 10, 12, 11, true, {1}},
    };
    for (const Case& c : cases)
    {
        Nodeset source;
        buildFlat(source, c.children);
        FakeImport import(source);
        import.setMaxTotalNodes(c.maxTotal);
        import.setMaxNodesPerBrowse(c.perBrowse);
        Nodeset target;
        EXPECT_TRUE(import.import(target).isGood());
        EXPECT_EQ(c.nodes, target.nodes().size()) << c.children << "/" << c.maxTotal;
        // References to nodes beyond the limit are left out as well, so Root has one reference for
        // each child that was imported.
        EXPECT_EQ(c.rootReferences, target.findNode(ns0(84))->references().size());
        EXPECT_EQ(c.incomplete, import.isIncomplete());
        EXPECT_EQ(c.browseSizes, import.browseSizes);
        // Every node got its attributes: the browse name read back.
        for (const auto& entry : target.nodes())
            EXPECT_FALSE(entry.second->browseName().name().isZeroLength());
    }
}

TEST(NodesetImportRules, SharedTargetsAndFailures)
{
    // Two nodes reference the same new node: it is created and browsed once.
    Nodeset source;
    buildFlat(source, 2);
    addNode(source, UaNodeId(50, 1), NodeClass_Variable, "Shared");
    link(source, UaNodeId(1, 1), 47, UaNodeId(50, 1));
    link(source, UaNodeId(2, 1), 47, UaNodeId(50, 1));
    {
        FakeImport import(source);
        Nodeset target;
        ASSERT_TRUE(import.import(target).isGood());
        EXPECT_EQ(4u, target.nodes().size());
        // Root, then its two children, then the shared Variable once, although both children refer
        // to it.
        EXPECT_EQ((std::vector<OpcUa_UInt32>{1, 2, 1}), import.browseSizes);
        EXPECT_EQ(4u, import.nodeCount());
        EXPECT_EQ(0u, import.unbrowsedNodeCount());
    }
    // A Bad result for Root: Root alone, read once, Good, and the refused browse is counted.
    {
        FakeImport import(source);
        import.badResultFor = ns0(84);
        Nodeset target;
        EXPECT_TRUE(import.import(target).isGood());
        EXPECT_EQ(1u, target.nodes().size());
        // Root is created before its browse result is known, so its attributes are still read.
        EXPECT_EQ(1u, import.readCalls);
        EXPECT_EQ(1u, import.unbrowsedNodeCount());
    }
    struct Case { OpcUa_StatusCode lastStatus; OpcUa_StatusCode result; bool trace; };
    // A failed browse with a Good last status must not pass as success: it becomes the general Bad
    // code with a trace line. A Bad last status is returned as it is, without that line.
    const Case cases[] = {{0, 0x80000000, true}, {0x80AB0000, 0x80AB0000, false}};
    for (const Case& c : cases)
    {
        TraceCapture trace;
        FakeImport import(source);
        import.failBrowse = true;
        import.failStatus = c.lastStatus;
        Nodeset target;
        EXPECT_EQ(c.result, import.import(target).statusCode());
        EXPECT_EQ(c.trace, trace.contains("Unexptected error when browsing nodes"));
    }
}

// A server's reference with a NodeClass outside the enumeration (or Unspecified): that target is
// left out, the rest is imported.
TEST(NodesetImportRules, ReferenceWithANodeClassOutsideTheEnumeration)
{
    // The valid classes are the single bits from 1 to 128. The values cover a negative one,
    // Unspecified, a mix of two bits, the next bit after the last class, and the largest integer.
    const OpcUa_Int32 oddClasses[] = {-1, 0, 3, 256, 0x7FFFFFFF};
    for (OpcUa_Int32 oddClass : oddClasses)
    {
        Nodeset source;
        buildFlat(source, 3);
        FakeImport import(source);
        import.oddClassFor = UaNodeId(2, 1);
        import.oddClass = oddClass;
        Nodeset target;
        EXPECT_TRUE(import.import(target).isGood()) << oddClass;
        // Root and the children 1 and 3; leaving out child 2 must not end the handling of the
        // references after it.
        EXPECT_EQ(3u, target.nodes().size()) << oddClass;
        EXPECT_EQ(nullptr, target.findNode(UaNodeId(2, 1))) << oddClass;
        ASSERT_NE(nullptr, target.findNode(UaNodeId(3, 1))) << oddClass;
        EXPECT_EQ(NodeClass_Object, target.findNode(UaNodeId(3, 1))->nodeClass()) << oddClass;
    }
}

TEST(NodesetImportRules, NamespaceSelectionAndPruning)
{
    Nodeset source;
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "urn:1", "urn:2", "urn:3"}));
    addNode(source, ns0(84), NodeClass_Object, "Root");
    addNode(source, ns0(85), NodeClass_Object, "Objects");
    link(source, ns0(84), 35, ns0(85));
    // Each namespace gets the same four nodes, so one table can show which kinds survive when
    // their namespace is not selected.
    for (OpcUa_UInt16 ns = 1; ns <= 3; ++ns)
    {
        addNode(source, UaNodeId(1, ns), NodeClass_Object, "Obj");
        addNode(source, UaNodeId(2, ns), NodeClass_DataType, "Type");
        addNode(source, UaNodeId(3, ns), NodeClass_Variable, "EnumStrings")->setBrowseName(UaQualifiedName(UaString("EnumStrings"), 0));
        addNode(source, UaNodeId(4, ns), NodeClass_Variable, "EnumStrings"); // own namespace: not kept
        for (OpcUa_UInt32 i = 1; i <= 4; ++i) link(source, ns0(85), 35, UaNodeId(i, ns));
    }
    struct Keep { UaNodeId id; bool kept; };
    {
        FakeImport import(source);
        Nodeset target;
        ASSERT_TRUE(import.import(target, (OpcUa_UInt16)2).isGood());
        // Namespace 2 is selected and keeps all its nodes, and the nodes of namespace 0 stay too.
        // From 1 and 3 only the DataType and the EnumStrings Variable named in namespace 0 remain,
        // as ids 2 and 3.
        const Keep keeps[] = {
            {ns0(84), true}, {ns0(85), true}, {UaNodeId(1, 2), true}, {UaNodeId(4, 2), true},
            {UaNodeId(1, 1), false}, {UaNodeId(2, 1), true}, {UaNodeId(3, 1), true}, {UaNodeId(4, 1), false},
            {UaNodeId(1, 3), false}, {UaNodeId(2, 3), true}, {UaNodeId(3, 3), true}, {UaNodeId(4, 3), false},
        };
        for (const Keep& k : keeps) EXPECT_EQ(k.kept, target.findNode(k.id) != nullptr) << k.id.xmlText().utf8Text();
    }
    {
        FakeImport import(source);
        Nodeset target;
        ASSERT_TRUE(import.import(target).isGood());
        // Without a selection nothing is pruned.
        EXPECT_EQ(source.nodes().size(), target.nodes().size());
    }
    {
        FakeImport import(source);
        Nodeset target;
        ASSERT_TRUE(import.import(target, uris({"urn:3"})).isGood());
        EXPECT_TRUE(target.findNode(UaNodeId(1, 3)) != nullptr);
        EXPECT_TRUE(target.findNode(UaNodeId(1, 2)) == nullptr);
    }
    {
        // A URI the source does not list is refused, not taken as namespace 0.
        FakeImport import(source);
        Nodeset target;
        // One unknown URI refuses the whole call, even though urn:3 is known, and it does so
        // before the first browse.
        EXPECT_EQ(0x806F0000u, import.import(target, uris({"urn:3", "urn:missing"})).statusCode());
        EXPECT_TRUE(target.nodes().empty());
        EXPECT_TRUE(import.browseSizes.empty());
    }
    {
        FakeImport import(source);
        Nodeset target;
        // The source has four namespaces, so 3 is the last valid index and 4 the first one
        // refused.
        EXPECT_EQ(0x803C0000u, import.import(target, (OpcUa_UInt16)4).statusCode());
        EXPECT_TRUE(target.nodes().empty());
    }
    {
        // A table already in place and no selection yet: every index is out of range.
        FakeImport import(source);
        Nodeset target;
        target.setNamespaceArray(source.namespaceArray());
        EXPECT_EQ(0x803C0000u, import.import(target, (OpcUa_UInt16)0).statusCode());
    }
}

TEST(NodesetImportRules, ReadBatchesFollowAttributeLimit)
{
    Nodeset source;
    buildFlat(source, 10);
    for (OpcUa_UInt32 i = 1; i <= 10; ++i)
    {
        addNode(source, UaNodeId(100 + i, 1), NodeClass_Variable, "V");
        link(source, UaNodeId(i, 1), 47, UaNodeId(100 + i, 1));
    }
    struct Case { OpcUa_UInt32 perRead, attributeLimit; OpcUa_UInt32 largest; size_t calls; };
    // An Object has 6 attributes to read and a Variable 14, so the 11 Objects and 10 Variables
    // need 206 in one read. Three Variables make 42. With a limit of 14 two Objects fit as 12 and
    // a third would make 18, so there are 6 reads for the Objects and 10 for the Variables, 16 in
    // all.
    const Case cases[] = {
        {1000, 0, 6 * 11 + 14 * 10, 1},
        {1000, 30, 30, 0},  // each batch within 30 ReadValueIds
        {3, 0, 42, 0},
        {3, 14, 14, 16},    // a Variable alone, two Objects together
    };
    for (const Case& c : cases)
    {
        FakeImport import(source);
        import.forceLimits(1000, c.perRead);
        import.setMaxAttributesPerRead(c.attributeLimit);
        Nodeset target;
        ASSERT_TRUE(import.import(target).isGood());
        EXPECT_EQ(21u, target.nodes().size());
        OpcUa_UInt32 largest = 0;
        for (OpcUa_UInt32 n : import.readSizes) largest = std::max(largest, n);
        // An upper bound only, as how full a batch gets depends on the mix of nodes in it.
        EXPECT_LE(largest, c.largest);
        // A row with 0 calls leaves the number of reads unchecked.
        if (c.calls)
        {
            EXPECT_EQ(c.calls, import.readSizes.size());
        }
        // Checks a node from the middle, whose name would be wrong or missing if values slipped
        // between batches.
        EXPECT_EQ(UaString("V"), target.findNode(UaNodeId(105, 1))->browseName().name());
    }
}

} // namespace
