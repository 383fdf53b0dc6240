// Event filters in the base library's own classes: the select clauses (simple attribute
// operands) and the optional where clause (a content filter of elements, each an operator with
// its operands), turned into the stack's structures when a request is sent.
#ifndef UABASE_UAFILTERS_H
#define UABASE_UAFILTERS_H

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uanodeid.h>
#include <uabase/uapointerarray.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>

// The operand kinds.
#define UaFilterOperand_Element 0
#define UaFilterOperand_Literal 1
#define UaFilterOperand_SimpleAttribute 2

class UaFilterOperand
{
public:
    UaFilterOperand() {}
    virtual ~UaFilterOperand();
    // 0 element operand, 1 literal operand, 2 simple attribute operand.
    virtual OpcUa_Int32 getOperandType() const = 0;
};

// Refers to another element of the same content filter.
class UaElementOperand : public UaFilterOperand
{
public:
    UaElementOperand() : m_index(0) {}
    explicit UaElementOperand(OpcUa_UInt32 index) : m_index(index) {}
    ~UaElementOperand() override;
    OpcUa_Int32 getOperandType() const override { return UaFilterOperand_Element; }

    OpcUa_UInt32 index() const { return m_index; }
    void setIndex(OpcUa_UInt32 index) { m_index = index; }

private:
    OpcUa_UInt32 m_index;
};

class UaLiteralOperand : public UaFilterOperand
{
public:
    UaLiteralOperand() {}
    explicit UaLiteralOperand(const UaVariant& value) : m_value(value) {}
    ~UaLiteralOperand() override;
    OpcUa_Int32 getOperandType() const override { return UaFilterOperand_Literal; }

    UaVariant value() const { return m_value; }
    const OpcUa_Variant* rawValue() const { return m_value; }
    void setValue(const UaVariant& value) { m_value = value; }

private:
    UaVariant m_value;
};

// An event field: a browse path from an event type, an attribute and an index range. A new
// operand names the Value (13) of BaseEventType (i=2041) with an empty path.
class UaSimpleAttributeOperand : public UaFilterOperand
{
public:
    UaSimpleAttributeOperand();
    UaSimpleAttributeOperand(const UaSimpleAttributeOperand& other);
    UaSimpleAttributeOperand& operator=(const UaSimpleAttributeOperand& other);
    ~UaSimpleAttributeOperand() override;
    OpcUa_Int32 getOperandType() const override { return UaFilterOperand_SimpleAttribute; }

    UaNodeId typeDefinitionId() const { return m_typeDefinitionId; }
    void setTypeDefinitionId(const UaNodeId& typeDefinitionId) { m_typeDefinitionId = typeDefinitionId; }
    const UaQualifiedNameArray& browsePath() const { return m_browsePath; }
    // Sets one element of the browse path. Nothing when `index` is not below `pathLength`; a
    // shorter path is first grown to `pathLength` (never shrunk). False when nothing was set.
    bool setBrowsePathElement(OpcUa_UInt32 index, const UaQualifiedName& name, OpcUa_UInt32 pathLength);
    OpcUa_UInt32 attributeId() const { return m_attributeId; }
    void setAttributeId(OpcUa_UInt32 attributeId) { m_attributeId = attributeId; }
    UaString indexRange() const { return m_indexRange; }
    void setIndexRange(const UaString& indexRange) { m_indexRange = indexRange; }

    // Initialises the target, then deep-copies the operand into it. Without memory the target is
    // left initialised and BadOutOfMemory returned.
    OpcUa_StatusCode copyOut(OpcUa_SimpleAttributeOperand& target) const;

private:
    UaNodeId m_typeDefinitionId;
    UaQualifiedNameArray m_browsePath;
    OpcUa_UInt32 m_attributeId;
    UaString m_indexRange;
};

// One element of a content filter: an operator and the operands it owns (an entry may be null).
class UaContentFilterElement
{
public:
    UaContentFilterElement() : m_filterOperator(OpcUa_FilterOperator_Equals) {}
    // Deep copies: every operand is re-created by its kind.
    UaContentFilterElement(const UaContentFilterElement& other);
    UaContentFilterElement& operator=(const UaContentFilterElement& other);
    ~UaContentFilterElement();

    OpcUa_FilterOperator filterOperator() const { return m_filterOperator; }
    void setFilterOperator(OpcUa_FilterOperator filterOperator) { m_filterOperator = filterOperator; }
    OpcUa_UInt32 operandCount() const { return m_operands.length(); }
    // Null when `index` is not below the count.
    const UaFilterOperand* operand(OpcUa_UInt32 index) const;
    // Takes the operand (made with new) over as operand `index`, deleting the one it replaces; a
    // list shorter than `operandCount` is first grown to it (never shrunk). When `index` is not
    // below `operandCount` or memory runs out, the operand is deleted and false returned.
    bool setOperand(OpcUa_UInt32 index, UaFilterOperand* operand, OpcUa_UInt32 operandCount);

private:
    void clearOperands();
    void copyOperands(const UaContentFilterElement& other);

    OpcUa_FilterOperator m_filterOperator;
    UaPointerArray<UaFilterOperand> m_operands;
};

// A where clause: a list of elements that the filter owns (an entry may be null).
class UaContentFilterValue
{
public:
    UaContentFilterValue() {}
    UaContentFilterValue(const UaContentFilterValue& other);
    UaContentFilterValue& operator=(const UaContentFilterValue& other);
    ~UaContentFilterValue() { clear(); }

    // Deletes every element; no elements afterwards.
    void clear();
    OpcUa_UInt32 elementCount() const { return m_elements.length(); }
    // Null when `index` is not below the count.
    const UaContentFilterElement* element(OpcUa_UInt32 index) const;
    // As UaContentFilterElement::setOperand, for elements.
    bool setElement(OpcUa_UInt32 index, UaContentFilterElement* element, OpcUa_UInt32 elementCount);

    // Clears the target, then fills it with copies: a null element becomes operator 0 without
    // operands, a null operand an empty ExtensionObject, every other operand a decoded body of
    // its kind. Without memory the target is left cleared and BadOutOfMemory returned.
    OpcUa_StatusCode toContentFilter(OpcUa_ContentFilter& target) const;

private:
    UaPointerArray<UaContentFilterElement> m_elements;
};

class UaEventFilterValue
{
public:
    UaEventFilterValue() : m_whereClause(OpcUa_Null) {}
    UaEventFilterValue(const UaEventFilterValue& other);
    // Deep copy; without a where clause in `other` this one has none afterwards.
    UaEventFilterValue& operator=(const UaEventFilterValue& other);
    ~UaEventFilterValue() { clear(); }

    // Deletes the where clause and empties the select clauses.
    void clear();

    const UaSimpleAttributeOperands& selectClauses() const { return m_selectClauses; }
    // Sets select clause `index` to a copy of `operand`. Nothing when `clauseCount` is negative
    // or `index` not below it; fewer clauses are first grown to `clauseCount` (never shrunk).
    // False when nothing was set.
    bool setSelectClause(OpcUa_Int32 index, const UaSimpleAttributeOperand& operand, OpcUa_Int32 clauseCount);

    // Null when there is none.
    const UaContentFilterValue* whereClause() const { return m_whereClause; }
    // Takes the where clause (made with new) over, deleting the old one; null removes it.
    void setWhereClause(UaContentFilterValue* whereClause);

    // Clears the target and hangs a decoded EventFilter in it. The select clauses move into it:
    // this filter has none afterwards. On failure (status returned) the target is left cleared
    // and this filter unchanged.
    OpcUa_StatusCode toExtensionObject(OpcUa_ExtensionObject& target);
    // Deep copy into an initialised stack filter, whose old content is freed; this filter stays
    // as it was. On failure the target is left cleared.
    OpcUa_StatusCode copyTo(OpcUa_EventFilter& target) const;

private:
    UaSimpleAttributeOperands m_selectClauses;
    UaContentFilterValue* m_whereClause;
};

#endif
