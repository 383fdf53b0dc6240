// Content and event filters and their conversion into the stack's structures.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <uabase/uafilters.h>
#include "codec_util.h"
#include "structures_test_util.h"

using st::text;

namespace {

// Builds content and event filters, converts them into the stack's structures and checks contents,
// ownership and behaviour when memory runs out. fieldOperand, whereClause and eventFilter produce
// the shared input: three select clauses and, on request, a where clause of four elements with one
// null element and one null operand. The tests change these through setters that take an index and
// a count, then convert with copyTo, which keeps the filter, or toExtensionObject, which moves the
// select clauses out. Stack structures filled by a test own memory, which the test clears at its
// end.
UaSimpleAttributeOperand fieldOperand(const char* name)
{
    UaSimpleAttributeOperand operand;
    operand.setBrowsePathElement(0, UaQualifiedName(name, 0), 1);
    return operand;
}

// Severity > 500 AND SourceName == "Pump" AND (element 3 left empty).
UaContentFilterValue* whereClause()
{
    // The caller gets ownership of the returned tree: eventFilter hands it to setWhereClause, and
    // the ElementsAndOperands test deletes it. Inside, each setElement and setOperand call takes
    // over the pointer it is given.
    UaContentFilterValue* filter = new UaContentFilterValue;
    UaContentFilterElement* andElement = new UaContentFilterElement;
    andElement->setFilterOperator(OpcUa_FilterOperator_And);
    // The operands of the And are element numbers: 1 is the greater-than comparison and 2 the
    // equality added below. Changing the order of the elements means changing these too.
    andElement->setOperand(0, new UaElementOperand(1), 2);
    andElement->setOperand(1, new UaElementOperand(2), 2);
    // The count 4 sizes the filter at the first call, so slot 3 exists as null although nothing is
    // ever put there.
    filter->setElement(0, andElement, 4);

    UaContentFilterElement* greater = new UaContentFilterElement;
    greater->setFilterOperator(OpcUa_FilterOperator_GreaterThan);
    greater->setOperand(0, new UaSimpleAttributeOperand(fieldOperand("Severity")), 2);
    greater->setOperand(1, new UaLiteralOperand(UaVariant(static_cast<OpcUa_UInt32>(500))), 2);
    filter->setElement(1, greater, 4);

    UaContentFilterElement* equals = new UaContentFilterElement;
    equals->setFilterOperator(OpcUa_FilterOperator_Equals);
    // The count is 3 for two operands, which leaves slot 2 null; the conversion test expects an
    // extension object with encoding None for it.
    equals->setOperand(0, new UaSimpleAttributeOperand(fieldOperand("SourceName")), 3);
    equals->setOperand(1, new UaLiteralOperand(UaVariant("Pump")), 3);
    // operand 2 stays null
    filter->setElement(2, equals, 4);
    // element 3 stays null
    return filter;
}

// Without withWhere the filter's whereClause() is null, which the assignment tests rely on. Three
// select clauses are there in both cases, and the tests compare against that number.
UaEventFilterValue eventFilter(bool withWhere)
{
    UaEventFilterValue filter;
    filter.setSelectClause(0, fieldOperand("EventId"), 3);
    filter.setSelectClause(1, fieldOperand("Message"), 3);
    filter.setSelectClause(2, fieldOperand("Severity"), 3);
    if (withWhere)
    {
        filter.setWhereClause(whereClause());
    }
    return filter;
}

} // namespace

TEST(SimpleAttributeOperand, DefaultsBrowsePathAndCopyOut)
{
    UaSimpleAttributeOperand operand;
    EXPECT_EQ(UaNodeId(2041, 0), operand.typeDefinitionId());
    EXPECT_EQ(13u, operand.attributeId());
    EXPECT_EQ(0u, operand.browsePath().length());
    EXPECT_TRUE(operand.indexRange().isNull());
    EXPECT_EQ(UaFilterOperand_SimpleAttribute, operand.getOperandType());

    // Index 2 does not fit in a count of 2, so the call returns false and the path stays empty.
    EXPECT_FALSE(operand.setBrowsePathElement(2, UaQualifiedName("x", 0), 2));
    EXPECT_EQ(0u, operand.browsePath().length());
    // A count of 3 grows the empty path to three elements and fills only slot 1; slot 0 is set by
    // the next call and slot 2 keeps a null name.
    EXPECT_TRUE(operand.setBrowsePathElement(1, UaQualifiedName("B", 1), 3));
    ASSERT_EQ(3u, operand.browsePath().length());
    EXPECT_TRUE(operand.setBrowsePathElement(0, UaQualifiedName("A", 1), 1));
    EXPECT_EQ(3u, operand.browsePath().length()); // never shrunk
    EXPECT_EQ("A", text(operand.browsePath()[0].Name));
    EXPECT_EQ("B", text(operand.browsePath()[1].Name));
    EXPECT_TRUE(operand.browsePath()[2].Name.strContent == nullptr);

    operand.setAttributeId(4);
    operand.setIndexRange("1:2");
    operand.setTypeDefinitionId(UaNodeId(9000, 3));
    UaSimpleAttributeOperand copy(operand);
    // Changing the copy's first element to Z must leave A in the original, so the two cannot end
    // up writing to one path array.
    copy.setBrowsePathElement(0, UaQualifiedName("Z", 1), 1);
    EXPECT_EQ("A", text(operand.browsePath()[0].Name));

    // out is not initialized before the call, so copyOut has to write it without releasing or
    // reading old content. copyTo is different: it replaces old content and needs an initialized
    // target.
    OpcUa_SimpleAttributeOperand out;
    ASSERT_EQ(OpcUa_Good, operand.copyOut(out));
    EXPECT_EQ(3, out.NoOfBrowsePath);
    EXPECT_EQ("B", text(out.BrowsePath[1].Name));
    EXPECT_EQ(1, out.BrowsePath[1].NamespaceIndex);
    EXPECT_EQ(4u, out.AttributeId);
    EXPECT_EQ("1:2", text(out.IndexRange));
    EXPECT_EQ(9000u, out.TypeDefinitionId.Identifier.Numeric);
    EXPECT_EQ(3, out.TypeDefinitionId.NamespaceIndex);
    OpcUa_SimpleAttributeOperand_Clear(&out);
}

TEST(EventFilter, SetSelectClauseRows)
{
    struct Row
    {
        const char* name;
        OpcUa_Int32 index;
        OpcUa_Int32 count;
        bool set;
        OpcUa_UInt32 lengthAfter;
    };
    // The index must be from 0 to count - 1; a refused call leaves the filter empty. An accepted
    // one sizes the empty filter to count, so index 1 of 3 gives a length of 3.
    const Row rows[] = {
        {"index equal to the count", 2, 2, false, 0},
        {"negative count", 0, -1, false, 0},
        {"negative index", -1, 2, false, 0},
        {"second of three on an empty filter", 1, 3, true, 3},
        {"first of one", 0, 1, true, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        UaEventFilterValue filter;
        EXPECT_EQ(row.set, filter.setSelectClause(row.index, fieldOperand("Message"), row.count));
        ASSERT_EQ(row.lengthAfter, filter.selectClauses().length());
        for (OpcUa_UInt32 i = 0; i < row.lengthAfter; ++i)
        {
            const OpcUa_SimpleAttributeOperand& clause = filter.selectClauses()[i];
            if (static_cast<OpcUa_Int32>(i) == row.index)
            {
                ASSERT_EQ(1, clause.NoOfBrowsePath);
                EXPECT_EQ("Message", text(clause.BrowsePath[0].Name));
                EXPECT_EQ(13u, clause.AttributeId);
            }
            else
            {
                // Slots created only by growing hold a zero attribute id, not the 13 that a
                // default UaSimpleAttributeOperand has.
                EXPECT_EQ(0, clause.NoOfBrowsePath);
                EXPECT_EQ(0u, clause.AttributeId);
            }
        }
    }

    // Fewer clauses grow, more are never shrunk; a clause is replaced.
    UaEventFilterValue filter = eventFilter(false);
    // Count 1 is less than the present 3, so only clause 0 changes and the length stays 3; index 4
    // with count 5 then grows it to 5.
    EXPECT_TRUE(filter.setSelectClause(0, fieldOperand("Time"), 1));
    ASSERT_EQ(3u, filter.selectClauses().length());
    EXPECT_EQ("Time", text(filter.selectClauses()[0].BrowsePath[0].Name));
    EXPECT_TRUE(filter.setSelectClause(4, fieldOperand("Last"), 5));
    EXPECT_EQ(5u, filter.selectClauses().length());
}

TEST(EventFilter, ToExtensionObjectMovesTheSelectClausesAndDecodesBack)
{
    UaEventFilterValue filter = eventFilter(true);
    OpcUa_EventFilter expected;
    OpcUa_EventFilter_Initialize(&expected);
    // The reference copy has to be made first, because toExtensionObject takes the select clauses
    // out of filter and a later copyTo would find none.
    ASSERT_EQ(OpcUa_Good, filter.copyTo(expected));
    EXPECT_EQ(3u, filter.selectClauses().length()); // copyTo keeps them
    ASSERT_EQ(3, expected.NoOfSelectClauses);
    ASSERT_EQ(4, expected.WhereClause.NoOfElements);

    UaExtensionObjectValue eo;
    ASSERT_EQ(OpcUa_Good, filter.toExtensionObject(*static_cast<OpcUa_ExtensionObject*>(eo)));
    EXPECT_EQ(0u, filter.selectClauses().length()); // moved out
    // The where clause is converted, not moved, so the filter still has its tree.
    EXPECT_NE(nullptr, filter.whereClause());
    ASSERT_EQ(&OpcUa_EventFilter_EncodeableType, eo.decodedType());
    EXPECT_EQ(0, OpcUa_EventFilter_Compare(static_cast<const OpcUa_EventFilter*>(eo.decodedObject()), &expected));

    const OpcUa_EventFilter* decoded =
        static_cast<const OpcUa_EventFilter*>(st::binaryRoundTrip(eo, OpcUa_EventFilter_EncodeableType));
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(0, OpcUa_EventFilter_Compare(decoded, &expected));

    // What the elements hold after the round trip.
    const OpcUa_ContentFilter& where = decoded->WhereClause;
    EXPECT_EQ(OpcUa_FilterOperator_And, where.Elements[0].FilterOperator);
    ASSERT_EQ(2, where.Elements[0].NoOfFilterOperands);
    // The type is checked before the cast below, since the body's object pointer carries no type
    // of its own.
    ASSERT_EQ(&OpcUa_ElementOperand_EncodeableType, where.Elements[0].FilterOperands[1].Body.EncodeableObject.Type);
    EXPECT_EQ(2u, static_cast<OpcUa_ElementOperand*>(where.Elements[0].FilterOperands[1].Body.EncodeableObject.Object)->Index);
    const OpcUa_ExtensionObject& literal = where.Elements[1].FilterOperands[1];
    ASSERT_EQ(&OpcUa_LiteralOperand_EncodeableType, literal.Body.EncodeableObject.Type);
    const OpcUa_Variant& literalValue = static_cast<OpcUa_LiteralOperand*>(literal.Body.EncodeableObject.Object)->Value;
    EXPECT_EQ(OpcUaType_UInt32, literalValue.Datatype);
    EXPECT_EQ(500u, literalValue.Value.UInt32);
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, where.Elements[2].FilterOperands[2].Encoding); // null operand
    // A null element: operator 0, no operands.
    EXPECT_EQ(0, where.Elements[3].FilterOperator);
    EXPECT_EQ(0, where.Elements[3].NoOfFilterOperands);
    EXPECT_EQ(nullptr, where.Elements[3].FilterOperands);

    OpcUa_EventFilter_Clear(&expected);
}

TEST(EventFilter, ThroughAMessageEncoding)
{
    UaEventFilterValue filter = eventFilter(true);
    OpcUa_ExtensionObject eo;
    OpcUa_ExtensionObject_Initialize(&eo);
    ASSERT_EQ(OpcUa_Good, filter.toExtensionObject(eo));

    codectest::Coder coder;
    codectest::Bytes bytes;
    ASSERT_EQ(OpcUa_Good, coder.encode(bytes, [&](OpcUa_Encoder* e) { return e->WriteExtensionObject(e, "Filter", &eo, nullptr); }));
    OpcUa_ExtensionObject back;
    OpcUa_ExtensionObject_Initialize(&back);
    ASSERT_EQ(OpcUa_Good, coder.decode(bytes, [&](OpcUa_Decoder* d) { return d->ReadExtensionObject(d, "Filter", &back); }));
    // This encoding shows that the decoder recognised the type and built the structure; for an
    // unknown type it would keep the raw body instead.
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_EncodeableObject, back.Encoding);
    EXPECT_EQ(0, OpcUa_ExtensionObject_Compare(&eo, &back));
    OpcUa_ExtensionObject_Clear(&back);
    OpcUa_ExtensionObject_Clear(&eo);
}

TEST(EventFilter, AssignmentAndCopies)
{
    UaEventFilterValue target = eventFilter(true);
    ASSERT_NE(nullptr, target.whereClause());
    target = eventFilter(false);
    EXPECT_EQ(nullptr, target.whereClause());
    EXPECT_EQ(3u, target.selectClauses().length());

    UaEventFilterValue source = eventFilter(true);
    target = source;
    // Self-assignment must not delete the where clause before copying from it.
    target = target;
    ASSERT_NE(nullptr, target.whereClause());
    // target needs an element tree of its own, because source.clear() below drops the one in
    // source.
    EXPECT_NE(source.whereClause(), target.whereClause());
    UaEventFilterValue copy(target);
    source.clear();
    EXPECT_EQ(nullptr, source.whereClause());
    EXPECT_EQ(0u, source.selectClauses().length());

    // The copies are deep: each converts to the same stack filter.
    OpcUa_EventFilter a;
    OpcUa_EventFilter b;
    OpcUa_EventFilter_Initialize(&a);
    OpcUa_EventFilter_Initialize(&b);
    ASSERT_EQ(OpcUa_Good, target.copyTo(a));
    ASSERT_EQ(OpcUa_Good, copy.copyTo(b));
    EXPECT_EQ(0, OpcUa_EventFilter_Compare(&a, &b));
    // copyTo replaces what the target held.
    ASSERT_EQ(OpcUa_Good, eventFilter(false).copyTo(a));
    EXPECT_EQ(0, a.WhereClause.NoOfElements);
    OpcUa_EventFilter_Clear(&a);
    OpcUa_EventFilter_Clear(&b);
}

TEST(ContentFilter, ElementsAndOperands)
{
    UaContentFilterValue* filter = whereClause();
    EXPECT_EQ(4u, filter->elementCount());
    EXPECT_EQ(nullptr, filter->element(3));
    // Index 4 is past the end and gives null just like the unset slot 3, so only elementCount
    // tells the two apart.
    EXPECT_EQ(nullptr, filter->element(4));
    const UaContentFilterElement* equals = filter->element(2);
    ASSERT_NE(nullptr, equals);
    EXPECT_EQ(3u, equals->operandCount());
    EXPECT_EQ(nullptr, equals->operand(2));
    EXPECT_EQ(nullptr, equals->operand(3));
    ASSERT_NE(nullptr, equals->operand(1));
    EXPECT_EQ(UaFilterOperand_Literal, equals->operand(1)->getOperandType());
    EXPECT_EQ(UaVariant("Pump"), static_cast<const UaLiteralOperand*>(equals->operand(1))->value());

    // A refused operand or element is deleted, not leaked.
    UaContentFilterElement element;
    EXPECT_FALSE(element.setOperand(2, new UaLiteralOperand, 2));
    EXPECT_EQ(0u, element.operandCount());
    EXPECT_FALSE(filter->setElement(5, new UaContentFilterElement, 5 - 1));
    // Replacing deletes the old one.
    EXPECT_TRUE(filter->setElement(1, new UaContentFilterElement(*filter->element(0)), 2));
    EXPECT_EQ(4u, filter->elementCount());

    UaContentFilterValue copy(*filter);
    // The original goes away before the copy is read, so the copy has to hold elements and
    // operands of its own.
    delete filter;
    ASSERT_EQ(4u, copy.elementCount());
    // Element 1 was replaced by a copy of element 0 above, so it is now an And whose second
    // operand points to element 2.
    EXPECT_EQ(OpcUa_FilterOperator_And, copy.element(1)->filterOperator());
    const UaFilterOperand* operand = copy.element(1)->operand(1);
    ASSERT_NE(nullptr, operand);
    EXPECT_EQ(2u, static_cast<const UaElementOperand*>(operand)->index());
    copy = copy;
    EXPECT_EQ(4u, copy.elementCount());
    copy.clear();
    EXPECT_EQ(0u, copy.elementCount());

    OpcUa_ContentFilter empty;
    OpcUa_ContentFilter_Initialize(&empty);
    ASSERT_EQ(OpcUa_Good, copy.toContentFilter(empty));
    EXPECT_EQ(0, empty.NoOfElements);
    EXPECT_EQ(nullptr, empty.Elements);
}

TEST(ContentFilter, ConversionWithoutMemoryLeavesTheTargetCleared)
{
    UaEventFilterValue filter = eventFilter(true);
    bool converted = false;
    // Each round lets one more allocation succeed than the last, so the point of failure moves
    // step by step through the conversion until it completes. The limit of 200 only stops a
    // conversion that never succeeds, which the check after the loop reports.
    for (int successes = 0; successes < 200 && !converted; ++successes)
    {
        SCOPED_TRACE(successes);
        OpcUa_ContentFilter target;
        OpcUa_ContentFilter_Initialize(&target);
        OpcUa_StatusCode status;
        {
            st::AllocationFailure failure(successes);
            status = filter.whereClause()->toContentFilter(target);
        }
        if (OpcUa_IsGood(status))
        {
            EXPECT_EQ(4, target.NoOfElements);
            converted = true;
        }
        else
        {
            EXPECT_EQ(0, target.NoOfElements);
            EXPECT_EQ(nullptr, target.Elements);
        }
        OpcUa_ContentFilter_Clear(&target);

        // The event filter keeps its select clauses when its conversion fails.
        UaEventFilterValue copy(filter);
        UaExtensionObjectValue eo;
        {
            st::AllocationFailure failure(successes);
            status = copy.toExtensionObject(*static_cast<OpcUa_ExtensionObject*>(eo));
        }
        if (OpcUa_IsGood(status))
        {
            EXPECT_EQ(0u, copy.selectClauses().length());
        }
        else
        {
            // The clauses may be moved only once nothing can fail any more; a move before the last
            // allocation would lose them here.
            EXPECT_EQ(3u, copy.selectClauses().length());
            EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, eo.encoding());
        }
    }
    EXPECT_TRUE(converted);
}

// A setter that fails for want of memory, at any of its allocations, leaves the filter or the
// operand as it was: no clause or path element added.
TEST(EventFilter, FailedSettersLeaveTheValueAsItWas)
{
    bool eventDone = false;
    bool operandDone = false;
    // Both setters run in every round with the same number of allowed allocations. They may need
    // different numbers to succeed, so each has its own flag and the loop goes on until both are
    // set.
    for (int successes = 0; successes < 100 && !(eventDone && operandDone); ++successes)
    {
        SCOPED_TRACE(successes);
        UaEventFilterValue filter = eventFilter(false);
        // Made outside the forced failure, so that building the argument uses up none of the
        // allowed allocations.
        const UaSimpleAttributeOperand operand = fieldOperand("Time");
        bool set;
        {
            st::AllocationFailure failure(successes);
            set = filter.setSelectClause(4, operand, 5);
        }
        if (set)
        {
            EXPECT_EQ(5u, filter.selectClauses().length());
            eventDone = true;
        }
        else
        {
            // A failed growth from 3 to 5 must not leave a longer array with empty clauses.
            EXPECT_EQ(3u, filter.selectClauses().length());
        }

        UaSimpleAttributeOperand path = fieldOperand("Pump");
        {
            st::AllocationFailure failure(successes);
            set = path.setBrowsePathElement(2, UaQualifiedName("Level", 0), 3);
        }
        if (set)
        {
            EXPECT_EQ(3u, path.browsePath().length());
            operandDone = true;
        }
        else
        {
            EXPECT_EQ(1u, path.browsePath().length());
        }
    }
    EXPECT_TRUE(eventDone);
    EXPECT_TRUE(operandDone);
}

// The edge cases of the content and event filters in one table.
TEST(FilterEdges, Rows)
{
    struct Row
    {
        const char* name;
        // Returns void because the ASSERT macros need that; a failing one ends only its own row
        // and the loop goes on with the next.
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"setSelectClause index 2 of 2 does nothing; index 1 of 3 on an empty filter gives three clauses",
         [] {
             UaEventFilterValue filter;
             EXPECT_FALSE(filter.setSelectClause(2, fieldOperand("X"), 2));
             EXPECT_EQ(0u, filter.selectClauses().length());
             EXPECT_TRUE(filter.setSelectClause(1, fieldOperand("Message"), 3));
             ASSERT_EQ(3u, filter.selectClauses().length());
             EXPECT_EQ("Message", text(filter.selectClauses()[1].BrowsePath[0].Name));
             EXPECT_EQ(0, filter.selectClauses()[0].NoOfBrowsePath);
             EXPECT_EQ(0, filter.selectClauses()[2].NoOfBrowsePath);
         }},
        {"setBrowsePathElement with a shorter length changes the element, keeps the length",
         [] {
             UaSimpleAttributeOperand operand;
             // Sets the last slot first, so the length is already 3 when the next call passes a
             // count of 1.
             ASSERT_TRUE(operand.setBrowsePathElement(2, UaQualifiedName("C", 0), 3));
             ASSERT_TRUE(operand.setBrowsePathElement(0, UaQualifiedName("A", 0), 1));
             EXPECT_EQ(3u, operand.browsePath().length());
             EXPECT_EQ("A", text(operand.browsePath()[0].Name));
         }},
        {"toExtensionObject moves the select clauses out, copyTo keeps them",
         [] {
             UaEventFilterValue moved = eventFilter(false);
             UaExtensionObjectValue eo;
             ASSERT_EQ(OpcUa_Good, moved.toExtensionObject(*static_cast<OpcUa_ExtensionObject*>(eo)));
             EXPECT_EQ(0u, moved.selectClauses().length());
             UaEventFilterValue kept = eventFilter(false);
             OpcUa_EventFilter out;
             OpcUa_EventFilter_Initialize(&out);
             ASSERT_EQ(OpcUa_Good, kept.copyTo(out));
             EXPECT_EQ(3, out.NoOfSelectClauses);
             EXPECT_EQ(3u, kept.selectClauses().length());
             OpcUa_EventFilter_Clear(&out);
         }},
        {"a null element converts to operator 0 without operands",
         [] {
             UaContentFilterValue filter;
             // Filling only slot 1 of 2 leaves slot 0 null, and that is the element checked after
             // the conversion.
             filter.setElement(1, new UaContentFilterElement, 2);
             OpcUa_ContentFilter out;
             OpcUa_ContentFilter_Initialize(&out);
             ASSERT_EQ(OpcUa_Good, filter.toContentFilter(out));
             ASSERT_EQ(2, out.NoOfElements);
             EXPECT_EQ(0, out.Elements[0].FilterOperator);
             EXPECT_EQ(0, out.Elements[0].NoOfFilterOperands);
             EXPECT_EQ(nullptr, out.Elements[0].FilterOperands);
             OpcUa_ContentFilter_Clear(&out);
         }},
        {"assigning a filter without where clause removes the target's",
         [] {
             UaEventFilterValue target = eventFilter(true);
             ASSERT_NE(nullptr, target.whereClause());
             target = eventFilter(false);
             EXPECT_EQ(nullptr, target.whereClause());
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
    }
}
