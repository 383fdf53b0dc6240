/*
 * Holds an event filter as C++ values and turns it into the stack's C structures. A filter owns
 * its select clauses and an optional where clause; the where clause owns elements and an element
 * owns operands, kept as raw pointers that their holder deletes and copies deeply. Setters take an
 * index together with the intended count, so entries can arrive in a different order, and they
 * grow the array when it is too short. Conversion runs from the filter down to the operands, and a
 * failure on the way clears the half-built target and returns the status.
 */
#include <uabase/uafilters.h>

#include <string.h>

#include <opcua_encodeableobject.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>

UaFilterOperand::~UaFilterOperand() {}
UaElementOperand::~UaElementOperand() {}
UaLiteralOperand::~UaLiteralOperand() {}

// ---------------------------------------------------------------------------------- UaSimpleAttributeOperand

UaSimpleAttributeOperand::UaSimpleAttributeOperand()
    : m_typeDefinitionId(OpcUaId_BaseEventType, 0), m_attributeId(13)
{
}

UaSimpleAttributeOperand::UaSimpleAttributeOperand(const UaSimpleAttributeOperand& other)
    : UaFilterOperand(), m_typeDefinitionId(other.m_typeDefinitionId), m_browsePath(other.m_browsePath),
      m_attributeId(other.m_attributeId), m_indexRange(other.m_indexRange)
{
}

UaSimpleAttributeOperand& UaSimpleAttributeOperand::operator=(const UaSimpleAttributeOperand& other)
{
    if (this != &other)
    {
        m_typeDefinitionId = other.m_typeDefinitionId;
        m_browsePath = other.m_browsePath;
        m_attributeId = other.m_attributeId;
        m_indexRange = other.m_indexRange;
    }
    return *this;
}

UaSimpleAttributeOperand::~UaSimpleAttributeOperand() {}

// Grows the path to pathLength when it is shorter and leaves a longer one at its length. On an
// empty path, index 1 with pathLength 3 gives three entries with the name in the middle; a later
// call with index 0 and pathLength 3 fills the first without resizing. An index of 3 would be
// refused.
bool UaSimpleAttributeOperand::setBrowsePathElement(OpcUa_UInt32 index, const UaQualifiedName& name,
                                                    OpcUa_UInt32 pathLength)
{
    if (index >= pathLength)
    {
        return false;
    }
    // The copy first: a failure leaves the path as it was, not grown.
    OpcUa_QualifiedName copy;
    OpcUa_QualifiedName_Initialize(&copy);
    if (!OpcUa_IsGood(OpcUa_QualifiedName_CopyTo(name, &copy)))
    {
        OpcUa_QualifiedName_Clear(&copy);
        return false;
    }
    if (m_browsePath.length() < pathLength && !OpcUa_IsGood(m_browsePath.setLength(pathLength)))
    {
        OpcUa_QualifiedName_Clear(&copy);
        return false;
    }
    // The old name is released before the slot is overwritten. The assignment below copies just
    // the structure with its pointers, so the array now owns the strings of copy; clearing copy
    // here as well would leave the slot pointing at freed memory.
    OpcUa_QualifiedName_Clear(&m_browsePath[index]);
    m_browsePath[index] = copy;
    return true;
}

// Builds a deep copy that the caller owns and has to clear. The target is initialised, not
// cleared, so it must own nothing on entry. On failure it comes back cleared, which lets callers
// return at once.
OpcUa_StatusCode UaSimpleAttributeOperand::copyOut(OpcUa_SimpleAttributeOperand& target) const
{
    OpcUa_SimpleAttributeOperand_Initialize(&target);
    OpcUa_StatusCode status = OpcUa_NodeId_CopyTo(m_typeDefinitionId, &target.TypeDefinitionId);
    const OpcUa_UInt32 pathLength = m_browsePath.length();
    if (OpcUa_IsGood(status) && pathLength > 0)
    {
        // Formed in 64 bits because a 32-bit product could wrap and lead to a block that is too
        // small. The length has a limit of its own, as it is stored as a signed 32-bit count.
        const OpcUa_UInt64 bytes = static_cast<OpcUa_UInt64>(pathLength) * sizeof(OpcUa_QualifiedName);
        target.BrowsePath = bytes <= 0x7FFFFFFFu && pathLength <= 0x7FFFFFFFu
                                ? static_cast<OpcUa_QualifiedName*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes)))
                                : OpcUa_Null;
        if (!target.BrowsePath)
        {
            status = OpcUa_BadOutOfMemory;
        }
        else
        {
            // Zeroed entries and a count set before the loop let the clear at the end walk the
            // whole array when a copy stops halfway. If the second of three names fails, the first
            // is freed and the third is still zero.
            memset(target.BrowsePath, 0, static_cast<size_t>(bytes));
            target.NoOfBrowsePath = static_cast<OpcUa_Int32>(pathLength);
            for (OpcUa_UInt32 i = 0; i < pathLength && OpcUa_IsGood(status); ++i)
            {
                OpcUa_QualifiedName_Initialize(&target.BrowsePath[i]);
                status = OpcUa_QualifiedName_CopyTo(&m_browsePath[i], &target.BrowsePath[i]);
            }
        }
    }
    target.AttributeId = m_attributeId;
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_String_StrnCpy(&target.IndexRange, m_indexRange, OPCUA_STRING_LENDONTCARE);
    }
    if (!OpcUa_IsGood(status))
    {
        OpcUa_SimpleAttributeOperand_Clear(&target);
    }
    return status;
}

// ---------------------------------------------------------------------------------- UaContentFilterElement

namespace
{
// A new operand of the same kind holding a copy; null for a null operand or an unknown kind.
UaFilterOperand* copyOperand(const UaFilterOperand* operand)
{
    if (!operand)
    {
        return OpcUa_Null;
    }
    // The kind decides the downcast, so getOperandType has to agree with the real class of the
    // object. A new kind needs a case here and in operandToExtensionObject; without one here, a
    // copied element gets null in that place.
    switch (operand->getOperandType())
    {
    case UaFilterOperand_Element:
        return new UaElementOperand(static_cast<const UaElementOperand*>(operand)->index());
    case UaFilterOperand_Literal:
        return new UaLiteralOperand(static_cast<const UaLiteralOperand*>(operand)->value());
    case UaFilterOperand_SimpleAttribute:
        return new UaSimpleAttributeOperand(*static_cast<const UaSimpleAttributeOperand*>(operand));
    default:
        return OpcUa_Null;
    }
}
} // namespace

UaContentFilterElement::UaContentFilterElement(const UaContentFilterElement& other)
    : m_filterOperator(other.m_filterOperator)
{
    copyOperands(other);
}

// The old operands go first because copyOperands overwrites entries without deleting what they
// point to. The self check belongs to this: clearing would destroy the source before it is copied.
UaContentFilterElement& UaContentFilterElement::operator=(const UaContentFilterElement& other)
{
    if (this != &other)
    {
        clearOperands();
        m_filterOperator = other.m_filterOperator;
        copyOperands(other);
    }
    return *this;
}

UaContentFilterElement::~UaContentFilterElement() { clearOperands(); }

// The array holds plain pointers, so the operands are deleted before it is emptied. Places that
// are null need no test, since deleting null does nothing.
void UaContentFilterElement::clearOperands()
{
    for (OpcUa_UInt32 i = 0; i < m_operands.length(); ++i)
    {
        delete m_operands[i];
    }
    m_operands.clear();
}

// Expects an element without operands, as in the copy constructor or after clearOperands. A null
// operand is copied as null, so the others keep their positions.
void UaContentFilterElement::copyOperands(const UaContentFilterElement& other)
{
    if (other.m_operands.length() == 0 || !m_operands.create(other.m_operands.length()))
    {
        return;
    }
    for (OpcUa_UInt32 i = 0; i < other.m_operands.length(); ++i)
    {
        m_operands[i] = copyOperand(other.m_operands[i]);
    }
}

// The element keeps ownership, so the pointer is good until that operand is replaced or the
// element is assigned to or destroyed. Null means an index past the end or a place that holds no
// operand.
const UaFilterOperand* UaContentFilterElement::operand(OpcUa_UInt32 index) const
{
    return index < m_operands.length() ? m_operands[index] : OpcUa_Null;
}

// Takes ownership of the operand whatever the outcome: it is stored, or deleted when the index is
// out of range or the array can't grow. With index 2 and operandCount 2 it is deleted, so the
// caller must not touch it after false. An operandCount below the present length does not shrink
// the array.
bool UaContentFilterElement::setOperand(OpcUa_UInt32 index, UaFilterOperand* operand, OpcUa_UInt32 operandCount)
{
    if (index >= operandCount || (m_operands.length() < operandCount && !m_operands.resize(operandCount)))
    {
        delete operand;
        return false;
    }
    // Setting the pointer that is already held must do nothing, or the operand would be deleted
    // and then stored. After growing, the delete relies on resize having filled the new entries
    // with null.
    if (m_operands[index] != operand)
    {
        delete m_operands[index];
        m_operands[index] = operand;
    }
    return true;
}

// ---------------------------------------------------------------------------------- UaContentFilterValue

UaContentFilterValue::UaContentFilterValue(const UaContentFilterValue& other) { *this = other; }

// Places that are null in the source are not written, so this relies on create filling the new
// array with null.
UaContentFilterValue& UaContentFilterValue::operator=(const UaContentFilterValue& other)
{
    if (this == &other)
    {
        return *this;
    }
    clear();
    if (other.m_elements.length() == 0 || !m_elements.create(other.m_elements.length()))
    {
        return *this;
    }
    for (OpcUa_UInt32 i = 0; i < other.m_elements.length(); ++i)
    {
        if (other.m_elements[i])
        {
            m_elements[i] = new UaContentFilterElement(*other.m_elements[i]);
        }
    }
    return *this;
}

void UaContentFilterValue::clear()
{
    for (OpcUa_UInt32 i = 0; i < m_elements.length(); ++i)
    {
        delete m_elements[i];
    }
    m_elements.clear();
}

const UaContentFilterElement* UaContentFilterValue::element(OpcUa_UInt32 index) const
{
    return index < m_elements.length() ? m_elements[index] : OpcUa_Null;
}

// Follows the ownership rule of setOperand: the filter owns the element on success and deletes it
// on failure. An elementCount below the present length leaves the array as long as it is.
bool UaContentFilterValue::setElement(OpcUa_UInt32 index, UaContentFilterElement* element, OpcUa_UInt32 elementCount)
{
    if (index >= elementCount || (m_elements.length() < elementCount && !m_elements.resize(elementCount)))
    {
        delete element;
        return false;
    }
    if (m_elements[index] != element)
    {
        delete m_elements[index];
        m_elements[index] = element;
    }
    return true;
}

namespace
{
// A zero-filled array of `count` initialised structures from the stack's allocator; null when
// there is no memory or the count does not fit the stack's 32-bit counts.
OpcUa_Void* newStructures(OpcUa_UInt32 count, OpcUa_UInt32 size, OpcUa_EncodeableObject_PfnInitialize* initialize)
{
    // As an example, 0x10000000 structures of 16 bytes need 0x100000000 bytes, which would turn
    // into 0 in 32 bits. Here such a request is refused.
    const OpcUa_UInt64 bytes = static_cast<OpcUa_UInt64>(count) * size;
    if (count > 0x7FFFFFFFu || bytes > 0xFFFFFFFFu)
    {
        return OpcUa_Null;
    }
    char* block = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes)));
    if (block)
    {
        memset(block, 0, static_cast<size_t>(bytes));
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            initialize(block + static_cast<size_t>(i) * size);
        }
    }
    return block;
}

// Has the untyped signature that newStructures expects, so the typed initialiser is not called
// through a cast function pointer.
void initializeExtensionObject(OpcUa_Void* value)
{
    OpcUa_ExtensionObject_Initialize(static_cast<OpcUa_ExtensionObject*>(value));
}

void initializeFilterElement(OpcUa_Void* value)
{
    OpcUa_ContentFilterElement_Initialize(static_cast<OpcUa_ContentFilterElement*>(value));
}

// Hangs a decoded body of the operand's kind in `target` (cleared). An unknown kind leaves it empty.
OpcUa_StatusCode operandToExtensionObject(const UaFilterOperand& operand, OpcUa_ExtensionObject& target)
{
    OpcUa_Void* body = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_Good;
    // CreateExtension attaches the new body to target, so target owns it from then on. A later
    // failure needs no release here, because toContentFilter clears the whole filter, this operand
    // included.
    switch (operand.getOperandType())
    {
    case UaFilterOperand_Element:
        status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_ElementOperand_EncodeableType, &target, &body);
        if (OpcUa_IsGood(status) && body)
        {
            static_cast<OpcUa_ElementOperand*>(body)->Index = static_cast<const UaElementOperand&>(operand).index();
        }
        break;
    case UaFilterOperand_Literal:
        status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_LiteralOperand_EncodeableType, &target, &body);
        if (OpcUa_IsGood(status) && body)
        {
            status = OpcUa_Variant_CopyTo(static_cast<const UaLiteralOperand&>(operand).rawValue(),
                                          &static_cast<OpcUa_LiteralOperand*>(body)->Value);
        }
        break;
    case UaFilterOperand_SimpleAttribute:
        status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_SimpleAttributeOperand_EncodeableType, &target, &body);
        if (OpcUa_IsGood(status) && body)
        {
            // copyOut initialises its target without clearing it, which suits a body that was just
            // created and owns nothing yet.
            status = static_cast<const UaSimpleAttributeOperand&>(operand).copyOut(
                *static_cast<OpcUa_SimpleAttributeOperand*>(body));
        }
        break;
    default:
        return OpcUa_Good;
    }
    // A good status without a body is turned into an error, so that a missing body does not pass
    // as a converted operand.
    if (OpcUa_IsGood(status) && !body)
    {
        status = OpcUa_BadOutOfMemory;
    }
    return status;
}
} // namespace

// Replaces the content of target, which must be initialised because it is cleared first. A filter
// without elements gives a good status and an empty target.
OpcUa_StatusCode UaContentFilterValue::toContentFilter(OpcUa_ContentFilter& target) const
{
    OpcUa_ContentFilter_Clear(&target);
    const OpcUa_UInt32 count = m_elements.length();
    if (count == 0)
    {
        return OpcUa_Good;
    }
    target.Elements = static_cast<OpcUa_ContentFilterElement*>(
        newStructures(count, sizeof(OpcUa_ContentFilterElement), initializeFilterElement));
    if (!target.Elements)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Set before the loop, so that the clear on failure reaches the elements filled so far.
    // NoOfFilterOperands is set early for the same reason.
    target.NoOfElements = static_cast<OpcUa_Int32>(count);
    OpcUa_StatusCode status = OpcUa_Good;
    for (OpcUa_UInt32 i = 0; i < count && OpcUa_IsGood(status); ++i)
    {
        const UaContentFilterElement* element = m_elements[i];
        if (!element)
        {
            // A missing element keeps its slot in initialised form. Closing the gap would shift
            // the later elements, while element operands refer to elements by index.
            continue;
        }
        OpcUa_ContentFilterElement& out = target.Elements[i];
        out.FilterOperator = element->filterOperator();
        const OpcUa_UInt32 operands = element->operandCount();
        if (operands == 0)
        {
            continue;
        }
        out.FilterOperands = static_cast<OpcUa_ExtensionObject*>(
            newStructures(operands, sizeof(OpcUa_ExtensionObject), initializeExtensionObject));
        if (!out.FilterOperands)
        {
            status = OpcUa_BadOutOfMemory;
            // Leaves the element loop but still passes through the clear below; a return here
            // would hand out a partly filled target.
            break;
        }
        out.NoOfFilterOperands = static_cast<OpcUa_Int32>(operands);
        for (OpcUa_UInt32 k = 0; k < operands && OpcUa_IsGood(status); ++k)
        {
            const UaFilterOperand* operand = element->operand(k);
            if (operand)
            {
                status = operandToExtensionObject(*operand, out.FilterOperands[k]);
            }
        }
    }
    if (!OpcUa_IsGood(status))
    {
        OpcUa_ContentFilter_Clear(&target);
    }
    return status;
}

// ---------------------------------------------------------------------------------- UaEventFilterValue

UaEventFilterValue::UaEventFilterValue(const UaEventFilterValue& other)
    : m_selectClauses(other.m_selectClauses),
      m_whereClause(other.m_whereClause ? new UaContentFilterValue(*other.m_whereClause) : OpcUa_Null)
{
}

// The new where clause is complete before setWhereClause deletes the present one. A source without
// a where clause removes the one held here.
UaEventFilterValue& UaEventFilterValue::operator=(const UaEventFilterValue& other)
{
    if (this != &other)
    {
        m_selectClauses = other.m_selectClauses;
        setWhereClause(other.m_whereClause ? new UaContentFilterValue(*other.m_whereClause) : OpcUa_Null);
    }
    return *this;
}

void UaEventFilterValue::clear()
{
    setWhereClause(OpcUa_Null);
    m_selectClauses.removeAll();
}

bool UaEventFilterValue::setSelectClause(OpcUa_Int32 index, const UaSimpleAttributeOperand& operand,
                                         OpcUa_Int32 clauseCount)
{
    // Negative values are refused before the cast to unsigned, where -1 would become 4294967295
    // and ask for a huge array.
    if (clauseCount < 0 || index < 0 || index >= clauseCount)
    {
        return false;
    }
    const OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(clauseCount);
    // The copy first: a failure leaves the clauses as they were, not grown.
    OpcUa_SimpleAttributeOperand copy;
    // No clear is needed when this fails, as copyOut has already cleared the copy.
    if (!OpcUa_IsGood(operand.copyOut(copy)))
    {
        return false;
    }
    if (m_selectClauses.length() < count && !OpcUa_IsGood(m_selectClauses.setLength(count)))
    {
        OpcUa_SimpleAttributeOperand_Clear(&copy);
        return false;
    }
    // The slot's old content is freed and the copy moved in by plain assignment. The array then
    // owns the copy's memory, so the copy is not cleared.
    OpcUa_SimpleAttributeOperand& clause = m_selectClauses[static_cast<OpcUa_UInt32>(index)];
    OpcUa_SimpleAttributeOperand_Clear(&clause);
    clause = copy;
    return true;
}

// Takes ownership; null removes the present clause. Passing the clause already held changes
// nothing, as deleting it first would leave a dangling pointer.
void UaEventFilterValue::setWhereClause(UaContentFilterValue* whereClause)
{
    if (whereClause != m_whereClause)
    {
        delete m_whereClause;
        m_whereClause = whereClause;
    }
}

// Hands the select clauses over to target, while the where clause is copied and stays here. This
// is why the method is not const; copyTo leaves this filter unchanged.
OpcUa_StatusCode UaEventFilterValue::toExtensionObject(OpcUa_ExtensionObject& target)
{
    OpcUa_Void* body = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_EventFilter_EncodeableType, &target, &body);
    if (!OpcUa_IsGood(status) || !body)
    {
        OpcUa_ExtensionObject_Clear(&target);
        return OpcUa_IsGood(status) ? OpcUa_BadOutOfMemory : status;
    }
    OpcUa_EventFilter* filter = static_cast<OpcUa_EventFilter*>(body);
    OpcUa_EventFilter_Initialize(filter);
    // The where clause first: when it fails the select clauses are still here.
    if (m_whereClause)
    {
        status = m_whereClause->toContentFilter(filter->WhereClause);
        if (!OpcUa_IsGood(status))
        {
            OpcUa_ExtensionObject_Clear(&target);
            return status;
        }
    }
    // The length has to be read before releaseRaw gives the buffer away.
    filter->NoOfSelectClauses = static_cast<OpcUa_Int32>(m_selectClauses.length());
    filter->SelectClauses = m_selectClauses.releaseRaw();
    return OpcUa_Good;
}

OpcUa_StatusCode UaEventFilterValue::copyTo(OpcUa_EventFilter& target) const
{
    OpcUa_EventFilter_Clear(&target);
    UaSimpleAttributeOperands copy(m_selectClauses);
    // The array's copy constructor can't return a status, so a differing length is how a failed
    // copy is noticed.
    if (copy.length() != m_selectClauses.length())
    {
        return OpcUa_BadOutOfMemory;
    }
    target.NoOfSelectClauses = static_cast<OpcUa_Int32>(copy.length());
    // From here target owns the clauses, and the clear after a failed where clause frees them too.
    target.SelectClauses = copy.releaseRaw();
    if (m_whereClause)
    {
        const OpcUa_StatusCode status = m_whereClause->toContentFilter(target.WhereClause);
        if (!OpcUa_IsGood(status))
        {
            OpcUa_EventFilter_Clear(&target);
            return status;
        }
    }
    return OpcUa_Good;
}
