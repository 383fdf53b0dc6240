/*
 * Feeds hand-built attribute values to the node set importer and checks what lands in the nodes
 * and in the trace. NodeValues holds one value per attribute of a node class, a case overwrites
 * the few it is about, and apply hands them to setAttributes in the same order. The source's
 * namespace array decides which namespace indices count as known. TraceCapture is created before
 * the values are applied, since the checks look for lines written from then on. The last test runs
 * a complete import instead, because following supertypes needs a whole node set.
 */
#include <gtest/gtest.h>

#include <uabase/uaexpandednodeid.h>
#include <uabase/uaextensionobject.h>

#include "fake_source.h"
#include "nodeset_test_util.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// The status a server returns for an attribute that the node does not support; on optional
// attributes the mapping has to accept it without a trace line.
const OpcUa_StatusCode BadAttributeIdInvalid = 0x80350000;

// The values of one node's attribute list, all Good with empty values to begin with.
struct NodeValues
{
    // Entry i of values belongs to list.ids[i]. The resize is in the body because it needs the
    // count of the finished list.
    explicit NodeValues(OpcUa_UInt32 nodeClass) : list(attributesToRead(nodeClass)) { values.resize(list.count); }
    UaDataValue& at(OpcUa_UInt32 attribute)
    {
        // A linear search from attribute id to position, because the ids of a class are not its
        // indices.
        for (OpcUa_UInt32 i = 0; i < list.count; ++i)
            if (list.ids[i] == attribute) return values[i];
        // An id that the class's list lacks ends up on the first entry and would overwrite that
        // attribute, so a case has to use ids of its own node class.
        return values[0];
    }
    // The variant is taken by value, so the assignment works on a copy and the caller's variant
    // can be used again.
    void set(OpcUa_UInt32 attribute, UaVariant v) { at(attribute).assignValue(v, true, false); }
    // Only the status changes here. After an earlier set the value stays in place, which is how a
    // case gets a value and a non-Good status together.
    void bad(OpcUa_UInt32 attribute, OpcUa_StatusCode code) { at(attribute).assignStatusCode(code); }
    NodeAttributeList list;
    std::vector<UaDataValue> values;
};

// Runs setAttributes over one node with the given values.
void apply(Nodeset& source, BaseNode* node, NodeValues& v)
{
    FakeImport import(source);
    // The importer takes the SDK's own array type, so the vector is copied over entry by entry,
    // keeping the order of the attribute list.
    UaDataValues values;
    values.allocate((OpcUa_UInt32)v.values.size());
    for (size_t i = 0; i < v.values.size(); ++i) v.values[i].copyOut(values[(OpcUa_UInt32)i]);
    // The null entry ends the node list; setAttributes gets no separate node count.
    BaseNode* nodes[2] = {node, nullptr};
    EXPECT_TRUE(import.setAttributes(nodes, values));
}

UaVariant nodeIdValue(OpcUa_UInt16 ns)
{
    // The identifier is the same for every caller, as the cases vary only the namespace index.
    UaVariant v;
    v.assignNodeId(UaNodeId(1, ns));
    return v;
}

UaVariant enumDefinitionValue()
{
    // Builds an extension object holding an EnumDefinition with the single field First = 1. The
    // same record serves for enumerations and option sets, so the importer has to tell them apart
    // by the supertype of the DataType.
    UaExtensionObjectValue eo;
    OpcUa_EnumDefinition* record = nullptr;
    OpcUa_EncodeableObject_CreateExtension(&OpcUa_EnumDefinition_EncodeableType, eo, (OpcUa_Void**)&record);
    record->NoOfFields = 1;
    // The field array comes from the stack's allocator because the record owns it and the stack
    // releases it when the record is cleared. It must be initialized before the name is copied in,
    // since the allocation leaves it undefined.
    record->Fields = (OpcUa_EnumField*)OpcUa_Memory_Alloc(sizeof(OpcUa_EnumField));
    OpcUa_EnumField_Initialize(&record->Fields[0]);
    record->Fields[0].Value = 1;
    UaString("First").copyOut(&record->Fields[0].Name);
    UaVariant v;
    v.assignExtensionObject(eo, true);
    return v;
}

TEST(NodesetAttributeMapping, VariableRules)
{
    Nodeset source;
    // Five entries make the indices 0 to 4 known, so a NodeId in namespace 4 is accepted and one
    // in namespace 5 is the first to be refused.
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "a", "b", "c", "d"}));
    struct Case
    {
        const char* what;
        std::function<void(NodeValues&)> fill;
        std::function<void(const Variable&)> check;
        const char* trace; // expected part of a trace line, or null for no line at all
    };
    // The first row fills every attribute the mapping wants, or marks it as unsupported, and so
    // expects silence. The other rows leave BrowseName Good but empty, which is itself traced.
    // Rows whose own subject gives no trace line, such as 0x103 from AccessLevelEx winning over 3
    // from AccessLevel, therefore expect the BrowseName line.
    const Case cases[] = {
        {"optional attributes BadAttributeIdInvalid",
         [](NodeValues& v) { v.bad(5, BadAttributeIdInvalid); v.bad(16, BadAttributeIdInvalid); v.bad(19, BadAttributeIdInvalid); v.bad(27, BadAttributeIdInvalid);
                             v.set(3, UaVariant(UaQualifiedName(UaString("N"), 1))); v.set(4, UaVariant(UaLocalizedText(UaString("en"), UaString("N"))));
                             v.set(6, UaVariant((OpcUa_UInt32)0)); v.set(7, UaVariant((OpcUa_UInt32)0)); v.set(14, nodeIdValue(0)); v.set(15, UaVariant((OpcUa_Int32)-1));
                             UaVariant b; b.assignByte(3); v.set(17, b); UaVariant u; u.assignByte(1); v.set(18, u); v.set(20, UaVariant(false)); },
         [](const Variable& n) { EXPECT_EQ(3u, n.accessLevel()); EXPECT_EQ(0.0, n.minimumSamplingInterval()); EXPECT_EQ(UaString("N"), n.browseName().name()); },
         nullptr},
        {"AccessLevelEx over AccessLevel",
         [](NodeValues& v) { UaVariant b; b.assignByte(3); v.set(17, b); v.set(27, UaVariant((OpcUa_UInt32)0x103)); },
         [](const Variable& n) { EXPECT_EQ(0x103u, n.accessLevel()); }, "attribute BrowseName"},
        {"NodeId in an unknown namespace",
         [](NodeValues& v) { v.set(13, nodeIdValue(5)); },
         [](const Variable& n) { EXPECT_TRUE(n.value().isNullValue()); }, "has invalid NameSpaceIndex '5'"},
        {"NodeId in a known namespace",
         [](NodeValues& v) { v.set(13, nodeIdValue(4)); },
         [](const Variable& n) { EXPECT_EQ(OpcUaType_NodeId, n.value().builtInTypeId()); }, "attribute BrowseName"},
        {"bad value status",
         [](NodeValues& v) { v.bad(13, 0x80310000); },
         [](const Variable& n) { EXPECT_TRUE(n.value().isNullValue()); }, "Value of Variable 'ns=1;i=7' has bad status"},
        {"ArrayDimensions empty for rank 1",
         [](NodeValues& v) { v.set(15, UaVariant((OpcUa_Int32)1)); },
         [](const Variable& n) { EXPECT_EQ(1, n.valueRank()); }, "attribute ArrayDimensions of Variable 'ns=1;i=7' has unexpected data type 0"},
        {"WriteMask as Int32",
         [](NodeValues& v) { v.set(6, UaVariant((OpcUa_Int32)5)); },
         [](const Variable& n) { EXPECT_EQ(0u, n.writeMask()); }, "attribute WriteMask of Node 'ns=1;i=7' has unexpected data type 6"},
        {"DataType names",
         [](NodeValues& v) { v.set(14, UaVariant((OpcUa_Int32)5)); },
         [](const Variable& n) { EXPECT_TRUE(n.dataType().isNullId()); }, "attribute DataTypeId of Variable"},
    };
    for (const Case& c : cases)
    {
        TraceCapture trace;
        // Node, values and trace are new for each row, so nothing stored or traced by one row can
        // satisfy the next. The id 7 in namespace 1 is the 'ns=1;i=7' of the expected lines.
        Variable node(UaNodeId(7, 1));
        NodeValues v(NodeClass_Variable);
        c.fill(v);
        apply(source, &node, v);
        c.check(node);
        if (c.trace)
        {
            EXPECT_TRUE(trace.contains(c.trace)) << c.what;
        }
        else
        {
            EXPECT_TRUE(trace.lines().empty()) << c.what << ": " << (trace.lines().empty() ? "" : trace.lines()[0]);
        }
    }
}

// The namespace check of a Variable's value over every NodeId-like type and shape, a value of
// Uncertain status, an array where a scalar is expected, and a read that delivered too few values.
TEST(NodesetAttributeMapping, ValueShapesAndShortReads)
{
    Nodeset source;
    // Three entries, so the known indices are 0 to 2; the rows use 3, 6, 7 and 9 as unknown ones.
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "a", "b"}));
    const auto nodeIds = [](std::initializer_list<OpcUa_UInt16> namespaces) {
        UaNodeIdArray ids;
        ids.allocate((OpcUa_UInt32)namespaces.size());
        OpcUa_UInt32 i = 0;
        // Each element gets its own deep copy of the temporary id, which is gone at the end of the
        // statement.
        for (OpcUa_UInt16 ns : namespaces) UaNodeId(1, ns).copyOut(&ids[i++]);
        return ids;
    };
    struct Case
    {
        const char* what;
        std::function<void(NodeValues&)> fill;
        bool valueStored;
        const char* trace;
    };
    // In the array {1, 6, 9} index 1 is known, 6 fails first and is the one in the trace. A single
    // failing element drops the whole value, not just that element.
    const Case cases[] = {
        {"QualifiedName in an unknown namespace",
         [](NodeValues& v) { UaVariant q; q.assignQualifiedName(UaQualifiedName(UaString("Q"), 3)); v.set(13, q); },
         false, "has invalid NameSpaceIndex '3'"},
        {"ExpandedNodeId in an unknown namespace",
         [](NodeValues& v) { UaVariant e; e.assignExpandedNodeId(UaExpandedNodeId(UaNodeId(1, 7), UaString(), 0)); v.set(13, e); },
         false, "has invalid NameSpaceIndex '7'"},
        {"array: the first failing element is named",
         [&](NodeValues& v) { UaVariant a; a.assignNodeIdArray(nodeIds({1, 6, 9})); v.set(13, a); },
         false, "has invalid NameSpaceIndex '6'"},
        {"array in known namespaces",
         [&](NodeValues& v) { UaVariant a; a.assignNodeIdArray(nodeIds({0, 2})); v.set(13, a); },
         true, nullptr},
        {"matrix stored unchanged",
         [&](NodeValues& v) {
             // Both elements are in the unknown namespace 9 and the matrix is still stored: the
             // namespace check covers scalars and one-dimensional arrays. The dimensions 1 and 2
             // multiply to the two elements given.
             UaVariant m;
             UaInt32Array dims;
             dims.allocate(2);
             dims[0] = 1;
             dims[1] = 2;
             EXPECT_EQ(0u, (OpcUa_UInt32)m.assignNodeIdMatrix(nodeIds({9, 9}), dims));
             v.set(13, m);
         },
         true, nullptr},
        {"Uncertain value status",
         [](NodeValues& v) { v.set(13, UaVariant((OpcUa_Int32)5)); v.at(13).assignStatusCode(0x40000000); },
         false, "Value of Variable 'ns=1;i=7' has bad status"},
    };
    for (const Case& c : cases)
    {
        TraceCapture trace;
        Variable node(UaNodeId(7, 1));
        NodeValues v(NodeClass_Variable);
        c.fill(v);
        apply(source, &node, v);
        // Compares presence only: a refused value must leave the node's value null.
        EXPECT_EQ(c.valueStored, !node.value().isNullValue()) << c.what;
        if (c.trace)
        {
            EXPECT_TRUE(trace.contains(c.trace)) << c.what;
        }
        else
        {
            // Weaker than the null case of VariableRules, which wants no line at all. The
            // attributes left empty here are traced too, so only lines about the value are ruled
            // out.
            EXPECT_FALSE(trace.contains("Value of Variable")) << c.what;
        }
    }

    // Historizing as an array of Booleans: the array-type trace, the flag stays false.
    {
        TraceCapture trace;
        Variable node(UaNodeId(7, 1));
        NodeValues v(NodeClass_Variable);
        UaBooleanArray flags;
        flags.allocate(1);
        // The element is True on purpose: were the array taken as a scalar, the flag could turn
        // true and the check below would notice.
        flags[0] = OpcUa_True;
        UaVariant a;
        a.assignBooleanArray(flags);
        v.set(20, a);
        apply(source, &node, v);
        EXPECT_FALSE(node.historizing());
        EXPECT_TRUE(trace.contains("attribute Historizing of Variable 'ns=1;i=7' has unexpected array type 1"));
    }

    // A read that delivered the values of the first node only: the first is stored, the second
    // keeps its initial values, nothing is read past the end.
    {
        TraceCapture trace;
        FakeImport import(source);
        Object first(UaNodeId(1, 1));
        Object second(UaNodeId(2, 1));
        NodeValues v(NodeClass_Object);
        v.set(3, UaVariant(UaQualifiedName(UaString("First"), 1)));
        UaDataValues values;
        // Sized for one Object although two are passed below. With n attributes per Object the
        // second node's values would begin at index n, which is just past the end.
        values.allocate((OpcUa_UInt32)v.values.size());
        for (size_t i = 0; i < v.values.size(); ++i) v.values[i].copyOut(values[(OpcUa_UInt32)i]);
        BaseNode* nodes[3] = {&first, &second, nullptr};
        // The short read is not reported as a failure; the call returns true and keeps what it
        // could map.
        EXPECT_TRUE(import.setAttributes(nodes, values));
        EXPECT_EQ(UaString("First"), first.browseName().name());
        EXPECT_TRUE(second.browseName().name().isZeroLength());
    }
}

TEST(NodesetAttributeMapping, ArrayDimensionsQuietForScalarsAndVariableTypeValues)
{
    Nodeset source;
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "a"}));
    TraceCapture trace;
    Variable node(UaNodeId(7, 1));
    NodeValues v(NodeClass_Variable);
    // Rank -1 means a scalar, for which an empty ArrayDimensions is normal. The same empty
    // attribute with rank 1 is traced in VariableRules.
    v.set(15, UaVariant((OpcUa_Int32)-1));
    apply(source, &node, v);
    EXPECT_FALSE(trace.contains("ArrayDimensions"));

    VariableType type(UaNodeId(8, 1));
    NodeValues t(NodeClass_VariableType);
    // Namespace 9 is unknown here, as the source lists only 0 and 1. The value is stored all the
    // same, because the namespace check applies to Variables and not to VariableTypes.
    t.set(13, nodeIdValue(9));
    apply(source, &type, t);
    EXPECT_EQ(OpcUaType_NodeId, type.value().builtInTypeId());
}

TEST(NodesetAttributeMapping, EnumDefinitionClassifiedBySupertype)
{
    Nodeset source;
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "a"}));
    struct Case { OpcUa_UInt32 super; int kind; bool trace; };
    // Supertypes 7, 3 and 12755 give an option set, 29 gives an enumeration, and 22 is neither, so
    // the definition is dropped with a trace. The kind is this test's own code, worked out below:
    // 3 for an option set, 2 for an enumeration, 0 for no definition.
    const Case cases[] = {{7, 3, false}, {3, 3, false}, {12755, 3, false}, {29, 2, false}, {22, 0, true}};
    for (const Case& c : cases)
    {
        TraceCapture trace;
        DataType node(UaNodeId(10, 1));
        node.setBrowseName(UaQualifiedName(UaString("T"), 1));
        // The reference is inverse: it points from the type up to its supertype. It has to be
        // there before apply, because the classification looks for it on the node.
        node.addReference(ns0(45), false, ns0(c.super));
        NodeValues v(NodeClass_DataType);
        v.set(23, enumDefinitionValue());
        apply(source, &node, v);
        int kind = !node.optionSetDefinition().isEmptyDefinition() ? 3 : !node.enumDefinition().isEmptyDefinition() ? 2 : 0;
        EXPECT_EQ(c.kind, kind) << c.super;
        // The text names i=22, so the rows with another supertype check that this very line is
        // absent.
        EXPECT_EQ(c.trace, trace.contains("has unexpected base type i=22 when checking EnumDefinition")) << c.super;
    }
}

// A server's enumeration or option set derived from another of its own types: the supertypes in
// the imported node set are followed to the standard base; a loop or a structure base gives the
// trace and no definition.
TEST(NodesetAttributeMapping, EnumDefinitionBelowTheServersOwnTypes)
{
    Nodeset source;
    source.setNamespaceArray(uris({"http://opcfoundation.org/UA/", "a"}));
    // The import starts from Root and finds nodes by their references, so each type needs a path
    // from here.
    addNode(source, ns0(84), NodeClass_Object, "Root");
    struct Chain { OpcUa_UInt32 standard, base, derived; int kind; };
    // In the first row i=29 is the supertype of ns=1;i=20, which is the supertype of ns=1;i=21.
    // Only the outer end is a standard type, so a look at the direct supertype alone could not
    // classify 21.
    const Chain chains[] = {{29, 20, 21, 2}, {7, 30, 31, 3}, {22, 40, 41, 0}};
    for (const Chain& c : chains)
    {
        addNode(source, ns0(c.standard), NodeClass_DataType, "Standard");
        link(source, ns0(84), 35, ns0(c.standard));
        addNode(source, UaNodeId(c.base, 1), NodeClass_DataType, "Base");
        link(source, ns0(c.standard), 45, UaNodeId(c.base, 1));
        addNode(source, UaNodeId(c.derived, 1), NodeClass_DataType, "Derived");
        link(source, UaNodeId(c.base, 1), 45, UaNodeId(c.derived, 1));
    }
    // Two types each the other's supertype.
    addNode(source, UaNodeId(50, 1), NodeClass_DataType, "LoopA");
    addNode(source, UaNodeId(51, 1), NodeClass_DataType, "LoopB");
    // Organized under Root so that the loop can be reached; its two types have no other link to
    // the rest.
    link(source, ns0(84), 35, UaNodeId(50, 1));
    link(source, UaNodeId(50, 1), 45, UaNodeId(51, 1));
    link(source, UaNodeId(51, 1), 45, UaNodeId(50, 1));
    FakeImport import(source);
    // Only the derived type of each chain and one type of the loop get a definition, so the base
    // types stay out of the trace.
    for (OpcUa_UInt32 id : {21u, 31u, 41u, 51u})
        import.definitions.emplace_back(UaNodeId(id, 1), enumDefinitionValue());
    Nodeset target;
    TraceCapture trace;
    ASSERT_TRUE(import.import(target).isGood());
    auto kind = [&](OpcUa_UInt32 id) {
        const DataType* node = static_cast<const DataType*>(target.findNode(UaNodeId(id, 1)));
        // A missing node gives -1, which keeps a type that was never imported from passing as one
        // without a definition.
        if (!node) return -1;
        return !node->optionSetDefinition().isEmptyDefinition() ? 3 : !node->enumDefinition().isEmptyDefinition() ? 2 : 0;
    };
    for (const Chain& c : chains)
        EXPECT_EQ(c.kind, kind(c.derived)) << c.derived;
    EXPECT_EQ(0, kind(51));
    // The line names the direct supertype, i=40, and not the standard type i=22 where the search
    // ended.
    EXPECT_TRUE(trace.contains("Datatype ns=1;i=41 has unexpected base type ns=1;i=40 when checking EnumDefinition"));
    EXPECT_TRUE(trace.contains("Datatype ns=1;i=51 has unexpected base type"));
    EXPECT_FALSE(trace.contains("Datatype ns=1;i=21 has unexpected"));
    EXPECT_FALSE(trace.contains("Datatype ns=1;i=31 has unexpected"));
}

} // namespace
