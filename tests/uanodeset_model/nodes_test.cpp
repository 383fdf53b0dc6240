/*
 * Checks single nodes of the model: attribute reads and writes, reference lists, data type
 * definitions, and the links between nodes. Simple cases build a node on the stack, while linking
 * cases put nodes in a Nodeset and pass its map, through which target ids are resolved. Linking to
 * a parent needs the parent id set first; it then turns plain references on both nodes into links
 * held by the child. Several checks repeat a call to show that the second run changes nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include <uabase/uadatavalue.h>

#include "nodeset_test_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// Returns the value as its own variant and hands out the status of the data value on request. The
// result of readAttribute itself is not looked at, so the tests judge what a client would find in
// the data value.
UaVariant readOf(BaseNode& node, OpcUa_UInt32 attribute, OpcUa_StatusCode* status = nullptr)
{
    UaDataValue dv;
    node.readAttribute(attribute, dv);
    if (status) *status = dv.statusCode();
    return UaVariant(dv.value());
}

TEST(NodesetNodes, AttributeReadsByClass)
{
    Variable v(UaNodeId(1, 1));
    // 0x105 does not fit in a byte: attribute 17 (AccessLevel) gives the low byte, 5, and
    // attribute 27 (AccessLevelEx) gives the full 0x105.
    v.setAccessLevel(0x105);
    EXPECT_EQ(OpcUaType_Byte, readOf(v, 17).builtInTypeId());
    OpcUa_Byte level = 0;
    readOf(v, 17).convertToByte(level);
    EXPECT_EQ(5, level);
    OpcUa_UInt32 ex = 0;
    readOf(v, 27).convertToUInt32(ex);
    EXPECT_EQ(0x105u, ex);

    struct Case { BaseNode* node; OpcUa_UInt32 attribute; OpcUa_StatusCode status; OpcUa_Byte type; };
    Object o(UaNodeId(2, 1));
    Method m(UaNodeId(3, 1));
    View w(UaNodeId(4, 1));
    ReferenceType r(UaNodeId(5, 1));
    DataType d(UaNodeId(6, 1));
    // 0x80350000 with a null value covers three situations: an attribute the class does not have
    // (13, Value, on an Object), an id that does not exist (99), and a definition that has not
    // been set (23).
    const Case cases[] = {
        {&o, 12, 0, OpcUaType_Byte},
        {&o, 13, 0x80350000, OpcUaType_Null},
        {&m, 21, 0, OpcUaType_Boolean},
        {&w, 11, 0, OpcUaType_Boolean},
        {&r, 10, 0, OpcUaType_LocalizedText},
        {&r, 8, 0, OpcUaType_Boolean},
        {&d, 23, 0x80350000, OpcUaType_Null}, // no definition yet
        {&v, 2, 0, OpcUaType_Int32},
        {&v, 99, 0x80350000, OpcUaType_Null},
    };
    for (const Case& c : cases)
    {
        OpcUa_StatusCode status = 0;
        UaVariant value = readOf(*c.node, c.attribute, &status);
        EXPECT_EQ(c.status, status) << c.attribute;
        EXPECT_EQ(c.type, value.builtInTypeId()) << c.attribute;
    }
    // Writing is refused with 0x803B0000 both for Value on an Object and, below, for DataType (14)
    // on a Variable, where the same data value was accepted for attribute 13.
    EXPECT_EQ(0x803B0000u, o.writeAttribute(13, UaDataValue()).statusCode());
    UaDataValue dv;
    UaVariant seven((OpcUa_Int32)7);
    dv.assignValue(seven, false, false);
    EXPECT_TRUE(v.writeAttribute(13, dv).isGood());
    EXPECT_EQ(OpcUaType_Int32, v.value().builtInTypeId());
    EXPECT_EQ(0x803B0000u, v.writeAttribute(14, dv).statusCode());
}

TEST(NodesetNodes, ReferenceListsAndDefinitions)
{
    Object o(UaNodeId(1, 1));
    Reference forward(ns0(35), true, UaNodeId(2, 1));
    o.addReferenceUnique(forward);
    o.addReferenceUnique(forward);
    o.addReferenceUnique(Reference(ns0(35), false, UaNodeId(2, 1)));
    // Direction is part of what makes a reference unique: the repeated forward one is dropped, the
    // inverse one to the same target is kept.
    EXPECT_EQ(2u, o.references().size());
    // addReference does not look for duplicates, so the list grows to three; removeReference then
    // takes out just one of the two equal entries.
    o.addReference(forward);
    EXPECT_EQ(3u, o.references().size());
    o.removeReference(forward);
    EXPECT_EQ(2u, o.references().size());

    DataType d(UaNodeId(6, 1));
    UaStructureDefinition s;
    s.setName(UaString("S"));
    s.setDataTypeId(UaNodeId(6, 1));
    UaStructureField f;
    f.setName(UaString("A"));
    s.addField(f);
    d.setStructureDefinition(s);
    EXPECT_FALSE(d.structureDefinition().isEmptyDefinition());
    // Starts as nonzero so that the 0 below proves the read set it.
    OpcUa_StatusCode status = 1;
    readOf(d, 23, &status);
    EXPECT_EQ(0u, status);
    UaEnumDefinition e;
    e.setDataTypeId(UaNodeId(6, 1));
    UaEnumValue ev;
    ev.setName(UaString("Red"));
    ev.setValue(1);
    e.addEnumValue(ev);
    // A data type holds one kind of definition at a time: setting the enum definition empties the
    // structure definition.
    d.setEnumDefinition(e);
    EXPECT_TRUE(d.structureDefinition().isEmptyDefinition());
    EXPECT_FALSE(d.enumDefinition().isEmptyDefinition());
}

TEST(NodesetNodes, LinkingParentsAndUserData)
{
    Nodeset set;
    addNode(set, UaNodeId(1, 1), NodeClass_Object, "A");
    addNode(set, UaNodeId(2, 1), NodeClass_Object, "B");
    set.findNode(UaNodeId(1, 1))->addReference(ns0(35), true, UaNodeId(2, 1));
    set.findNode(UaNodeId(1, 1))->addReference(ns0(35), true, UaNodeId(9, 1)); // not in the set
    // The second round must find the inverse reference already there and add no other; the target
    // that is not in the set is passed over.
    for (int i = 0; i < 2; ++i)
        set.findNode(UaNodeId(1, 1))->linkInverseReferences(set.nodes());
    ASSERT_EQ(1u, set.findNode(UaNodeId(2, 1))->references().size());
    EXPECT_FALSE(set.findNode(UaNodeId(2, 1))->references()[0].isForward());

    // findParent: the inverse HasSubtype wins over an earlier Organizes.
    Object child(UaNodeId(3, 1));
    // The child is not in the set, so findParent has only these references to work from. The
    // HasComponent (47) added last loses to HasSubtype (45) as well.
    child.addReference(ns0(35), false, UaNodeId(1, 1));
    child.addReference(ns0(45), false, UaNodeId(2, 1));
    child.addReference(ns0(47), false, UaNodeId(4, 1));
    UaNodeId parent;
    UaNodeId type;
    child.findParent(parent, type);
    EXPECT_EQ(UaNodeId(2, 1), parent);
    EXPECT_EQ(ns0(45), type);

    // linkToParent: nothing without a parent id, a link and no plain reference with one.
    BaseNode* b = set.findNode(UaNodeId(2, 1));
    b->linkToParent(set.nodes());
    EXPECT_TRUE(b->nodeLinks().empty());
    b->setParentNodeId(UaNodeId(1, 1));
    b->linkToParent(set.nodes());
    // The one link stands for both halves of the relation: the inverse reference leaves B and the
    // matching forward one leaves A.
    ASSERT_EQ(1u, b->nodeLinks().size());
    EXPECT_TRUE(b->references().empty());
    EXPECT_EQ(1u, set.findNode(UaNodeId(1, 1))->references().size()); // the one to the missing node

    // A property keeps its plain references even with a parent.
    Variable* property = static_cast<Variable*>(addNode(set, UaNodeId(8, 1), NodeClass_Variable, "P"));
    property->addReference(ns0(40), true, ns0(68));
    property->addReference(ns0(46), false, UaNodeId(1, 1));
    property->setParentNodeId(UaNodeId(1, 1));
    property->linkToParent(set.nodes());
    EXPECT_TRUE(property->nodeLinks().empty());
    EXPECT_EQ(2u, property->references().size());

    struct Case { const char* content; bool present; OpcUa_Int32 value; };
    // Leading digits are enough, so "42abc" gives 42. Content that cannot be parsed still yields a
    // user data object with value 0; only a node without the extension yields null.
    const Case cases[] = {{"<UserData>42abc</UserData>", true, 42}, {"not xml <", true, 0}, {nullptr, false, 0}};
    for (const Case& c : cases)
    {
        Object n(UaNodeId(7, 1));
        if (c.content)
        {
            UaByteString bytes((OpcUa_Int32)strlen(c.content), reinterpret_cast<const OpcUa_Byte*>(c.content));
            n.extensions().push_back(NodeExtension(UaString("UserData"), bytes, UaString()));
        }
        // The caller owns the object that createUserData returns.
        std::unique_ptr<UserDataBase> data(n.createUserData());
        EXPECT_EQ(c.present, data != nullptr);
        if (data)
        {
            EXPECT_EQ(c.value, static_cast<BaseNodeStandardUserData*>(data.get())->value());
        }
    }
}

TEST(NodesetNodes, DataTypeLinksEncodingsAndOptionSetStorage)
{
    Nodeset set;
    DataType* d = static_cast<DataType*>(addNode(set, UaNodeId(10, 1), NodeClass_DataType, "Flags"));
    // addNode puts the browse name into the namespace of the node id, here 1. The standard
    // encoding names belong to namespace 0, so the name is set again.
    addNode(set, UaNodeId(11, 1), NodeClass_Object, "Default Binary")->setBrowseName(UaQualifiedName(UaString("Default Binary"), 0));
    addNode(set, UaNodeId(12, 1), NodeClass_Object, "Default XML")->setBrowseName(UaQualifiedName(UaString("Default XML"), 0));
    d->addReference(ns0(38), true, UaNodeId(11, 1));
    d->addReference(ns0(38), true, UaNodeId(12, 1));
    // The supertype has no node in this set; superTypeId has to come from the reference alone.
    d->addReference(ns0(45), false, ns0(7));
    UaOptionSetDefinition o;
    o.setDataTypeId(UaNodeId(10, 1));
    UaEnumValue bit;
    bit.setName(UaString("A"));
    bit.setValue(0);
    o.addOptionBit(bit);
    // The definition is stored without encoding ids. linkInverseReferences fills them in from the
    // HasEncoding (38) targets, telling binary and XML apart, so the definition and both nodes
    // must exist before it runs.
    d->setOptionSetDefinition(o);
    d->linkInverseReferences(set.nodes());
    EXPECT_EQ(ns0(7), d->superTypeId());
    EXPECT_EQ(UaNodeId(11, 1), d->optionSetDefinition().getBinaryEncodingId());
    EXPECT_EQ(UaNodeId(12, 1), d->optionSetDefinition().getXmlEncodingId());
}

// Reading every attribute changes nothing; the type's defaults (0, false, empty) are stored.
TEST(NodesetNodes, ReadsWriteNothingAndDefaultsAreStored)
{
    Variable v(UaNodeId(1, 1));
    UaStringArray texts;
    texts.allocate(2);
    UaString("a").copyOut(&texts[0]);
    UaString("b").copyOut(&texts[1]);
    UaVariant array;
    array.assignStringArray(texts);
    v.setValue(array);
    DataType d(UaNodeId(2, 1));
    UaStructureDefinition s;
    s.setName(UaString("S"));
    s.setDataTypeId(UaNodeId(2, 1));
    UaStructureField f;
    f.setName(UaString("A"));
    f.setDataTypeId(ns0(6), nullptr);
    s.addField(f);
    d.setStructureDefinition(s);
    // The ids include attributes that one or both classes lack. The second pass reads whatever the
    // first might have moved out or altered.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (OpcUa_UInt32 id = 1; id <= 27; ++id)
        {
            readOf(v, id);
            readOf(d, id);
        }
    }
    EXPECT_EQ(array, v.value());
    ASSERT_EQ(1, d.structureDefinition().getChildCount());
    EXPECT_EQ(UaString("A"), d.structureDefinition().getField(0).getName());
    EXPECT_EQ(ns0(6), d.structureDefinition().getField(0).getDataTypeId());

    UaVariant no;
    no.assignBoolean(OpcUa_False);
    struct Case { UaVariant value; OpcUa_Byte type; };
    // Each of these could be mistaken for "no value given"; a write must store it with its type
    // all the same.
    const Case cases[] = {
        {UaVariant((OpcUa_Int32)0), OpcUaType_Int32},
        {no, OpcUaType_Boolean},
        {UaVariant(""), OpcUaType_String},
        {UaVariant(), OpcUaType_Null},
    };
    for (const Case& c : cases)
    {
        // Starting from the array each time shows that the write replaces it, including its array
        // flag.
        v.setValue(array);
        UaDataValue dv;
        UaVariant copy = c.value;
        dv.assignValue(copy, false, false);
        ASSERT_TRUE(v.writeAttribute(13, dv).isGood());
        EXPECT_EQ(c.type, v.value().builtInTypeId());
        EXPECT_EQ(c.type, readOf(v, 13).builtInTypeId());
        EXPECT_FALSE(v.value().isArray());
    }
    // Doubles come back with the same bits.
    v.setMinimumSamplingInterval(0.1);
    OpcUa_Double interval = 0;
    ASSERT_TRUE(OpcUa_IsGood(readOf(v, 19).convertToDouble(interval)));
    EXPECT_EQ(0.1, interval);
    v.setAccessLevel(0);
    // Starts at 9 so that a 0 must come from the conversion.
    OpcUa_Byte level = 9;
    ASSERT_TRUE(OpcUa_IsGood(readOf(v, 17).convertToByte(level)));
    EXPECT_EQ(0, level);
}

// Linking to the parent a second time adds no second link and removes nothing more.
TEST(NodesetNodes, LinkingToParentTwice)
{
    Nodeset set;
    addNode(set, UaNodeId(1, 1), NodeClass_Object, "Parent");
    BaseNode* child = addNode(set, UaNodeId(2, 1), NodeClass_Object, "Child");
    // Two relations of different type to the same parent: each becomes a link of its own, in the
    // order added.
    link(set, UaNodeId(1, 1), 35, UaNodeId(2, 1));
    link(set, UaNodeId(1, 1), 47, UaNodeId(2, 1));
    child->setParentNodeId(UaNodeId(1, 1));
    child->linkToParent(set.nodes());
    child->linkToParent(set.nodes());
    ASSERT_EQ(2u, child->nodeLinks().size());
    EXPECT_EQ(ns0(35), child->nodeLinks()[0].referenceTypeId());
    EXPECT_EQ(ns0(47), child->nodeLinks()[1].referenceTypeId());
    EXPECT_TRUE(child->references().empty());
    EXPECT_TRUE(set.findNode(UaNodeId(1, 1))->references().empty());
    UaNodeId parent;
    UaNodeId type;
    // No plain references are left on either node, so findParent has to answer from what linking
    // stored.
    child->findParent(parent, type);
    EXPECT_EQ(UaNodeId(1, 1), parent);
    EXPECT_EQ(ns0(35), type);
}

} // namespace
