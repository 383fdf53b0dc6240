// Fields of structure definitions.
#include <uabase/uastructurefield.h>

#include <uabase/uadatatypedictionary.h>
#include <uabase/uatrace.h>
#include "uadefinitions_p.h"

// -------------------------------------------------------------------------------- the private

UaStructureFieldPrivate::UaStructureFieldPrivate()
    : m_builtInType(0),
      m_isOptional(false),
      m_allowSubtypes(false),
      m_valueRank(-1),
      m_maxStringLength(0),
      m_mayBeCyclic(false),
      m_refCount(0)
{
}

// The count and the cycle mark belong to the record, not to its content, so a copy starts with
// neither. Whoever creates the copy must take the first reference, as detach() does right after
// construction.
UaStructureFieldPrivate::UaStructureFieldPrivate(const UaStructureFieldPrivate& other)
    : m_name(other.m_name),
      m_documentation(other.m_documentation),
      m_builtInType(other.m_builtInType),
      m_dataTypeId(other.m_dataTypeId),
      m_enumDefinition(other.m_enumDefinition),
      m_structureDefinition(other.m_structureDefinition),
      m_optionSetDefinition(other.m_optionSetDefinition),
      m_isOptional(other.m_isOptional),
      m_allowSubtypes(other.m_allowSubtypes),
      m_valueRank(other.m_valueRank),
      m_arrayDimensions(other.m_arrayDimensions),
      m_maxStringLength(other.m_maxStringLength),
      m_mayBeCyclic(false),
      m_refCount(0)
{
}

UaStructureFieldPrivate::~UaStructureFieldPrivate() {}

// Returns the number of references left. Handles must release through here and not through
// plainDecrement(), since only this method looks at the cycle mark.
OpcUa_Int32 UaStructureFieldPrivate::decrementRefCount()
{
    // The acquire load pairs with the release store in setStructureDefinitionInPlace(), so a
    // thread that sees the mark also sees the definition written before it.
    if (m_mayBeCyclic.load(std::memory_order_acquire))
    {
        return UaStructureDefinitionPrivate::releaseCyclicNode(nullptr, this);
    }
    return plainDecrement();
}

// Drops one reference with no regard to cycles. With two holders, fetch_sub yields 2 and the
// result is 1; with one holder it yields 1, the record deletes itself and the result is 0.
OpcUa_Int32 UaStructureFieldPrivate::plainDecrement()
{
    // The decision rests on the value fetch_sub returned. Reading m_refCount again could let two
    // threads both see zero, or touch a record another thread has already freed.
    const OpcUa_Int32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
    {
        delete this;
        // The record is gone at this point, so the result is a constant and no member may be read.
        return 0;
    }
    return before - 1;
}

// ---------------------------------------------------------------------------------- the handle

UaStructureField::UaStructureField() : d(new UaStructureFieldPrivate()) { d->incrementRefCount(); }

// Copying shares the record. The two handles part only when a setter calls detach() on one of
// them.
UaStructureField::UaStructureField(const UaStructureField& other) : d(other.d) { d->incrementRefCount(); }

UaStructureField::~UaStructureField() { d->decrementRefCount(); }

// Taking the new reference before dropping the old one makes self-assignment work: a count of 1
// goes to 2 and back to 1. In the reverse order it would reach 0 and the record would be deleted
// while still needed.
UaStructureField& UaStructureField::operator=(const UaStructureField& other)
{
    other.d->incrementRefCount();
    UaStructureFieldPrivate* old = d;
    d = other.d;
    old->decrementRefCount();
    return *this;
}

// Copy on write: gives this handle a record of its own before a change. Setters call it before
// their first write through d, because d may point to a different record afterwards. The change is
// announced even if no copy is needed.
void UaStructureField::detach()
{
    uaDefinitionsChanged();
    // With a count of 1 the record is written directly. With 3, the copy gets a count of 1 and the
    // old record drops to 2, its content untouched for the other handles.
    if (d->refCount() > 1)
    {
        UaStructureFieldPrivate* copy = new UaStructureFieldPrivate(*d);
        copy->incrementRefCount();
        UaStructureFieldPrivate* old = d;
        d = copy;
        old->decrementRefCount();
    }
}

UaString UaStructureField::getName() const { return d->m_name; }
UaLocalizedText UaStructureField::getDocumentation() const { return d->m_documentation; }
UaNodeId UaStructureField::getDataTypeId() const { return d->m_dataTypeId; }
int UaStructureField::getBuiltInType() const { return d->m_builtInType; }
int UaStructureField::getValueRank() const { return d->m_valueRank; }
UaUInt32Array UaStructureField::getArrayDimensions() const { return d->m_arrayDimensions; }
OpcUa_UInt32 UaStructureField::getMaxStringLength() const { return d->m_maxStringLength; }
bool UaStructureField::isOptional() const { return d->m_isOptional; }
bool UaStructureField::isAllowSubtypes() const { return d->m_allowSubtypes; }
UaEnumDefinition UaStructureField::getEnumDefinition() const { return d->m_enumDefinition; }
UaStructureDefinition UaStructureField::getStructureDefinition() const { return d->m_structureDefinition; }
UaOptionSetDefinition UaStructureField::getOptionSetDefinition() const { return d->m_optionSetDefinition; }
// The name alone decides: a field with a data type but no name still counts as null.
bool UaStructureField::isNull() const { return d->m_name.isZeroLength(); }

void UaStructureField::setName(const UaString& name)
{
    detach();
    d->m_name = name;
}

void UaStructureField::setDocumentation(const UaLocalizedText& documentation)
{
    detach();
    d->m_documentation = documentation;
}

void UaStructureField::setArrayDimensions(const UaUInt32Array& arrayDimensions)
{
    detach();
    d->m_arrayDimensions = arrayDimensions;
}

// Just two ranks are stored: 1 stays 1, and any other value, such as 0 or 2, becomes -1. The array
// dimensions are not adjusted.
void UaStructureField::setValueRank(int valueRank)
{
    detach();
    d->m_valueRank = valueRank == 1 ? 1 : -1;
}

void UaStructureField::setBuiltInType(int builtInType)
{
    detach();
    d->m_builtInType = builtInType;
    // A data type id that is already set stays. On a field with a null id, passing 12 also stores
    // numeric id 12 in namespace 0, which is String.
    if (d->m_dataTypeId.isNullId())
    {
        d->m_dataTypeId = UaNodeId(static_cast<OpcUa_UInt32>(builtInType), 0);
    }
}

// The id is stored even when it can't be resolved; the built-in type then keeps its earlier value
// and a warning is logged. The dictionary may be null, which limits the lookup to the known ids of
// namespace 0.
void UaStructureField::setDataTypeId(const UaNodeId& dataTypeId, UaDataTypeDictionary* dictionary)
{
    detach();
    d->m_dataTypeId = dataTypeId;
    const int builtInType = builtInTypeFromDataTypeId(dataTypeId, dictionary);
    if (builtInType != 0)
    {
        d->m_builtInType = builtInType;
    }
    else
    {
        UaTraceLog::logWarning("UaStructureField::setDataTypeId: not able to get BuiltInType for DataType %s\n",
                               dataTypeId.xmlText().utf8Text());
    }
}

// Optional and allowSubtypes exclude each other, and the flag set to true last wins. Passing false
// leaves the other flag alone.
void UaStructureField::setOptional(bool isOptional)
{
    detach();
    d->m_isOptional = isOptional;
    if (isOptional && d->m_allowSubtypes)
    {
        UaTraceLog::logWarning("UaStructureField::setOptional: Reset allowSubtypes because isOptional is set\n");
        d->m_allowSubtypes = false;
    }
}

void UaStructureField::setAllowSubtypes(bool allowSubtypes)
{
    detach();
    d->m_allowSubtypes = allowSubtypes;
    if (allowSubtypes && d->m_isOptional)
    {
        UaTraceLog::logWarning("UaStructureField::setAllowSubtypes: Reset isOptional because allowSubtypes is set\n");
        d->m_isOptional = false;
    }
}

void UaStructureField::setStructureDefinition(const UaStructureDefinition& definition)
{
    detach();
    attachStructure(definition);
}

void UaStructureField::setEnumDefinition(const UaEnumDefinition& definition)
{
    detach();
    d->m_enumDefinition = definition;
    // A field refers to at most one kind of definition, so setting one clears the other two.
    d->m_structureDefinition.clear();
    d->m_optionSetDefinition.clear();
    d->m_dataTypeId = definition.getDataTypeId();
    d->m_builtInType = OpcUaType_Int32;
}

void UaStructureField::setOptionSetDefinition(const UaOptionSetDefinition& definition)
{
    detach();
    setOptionSetDefinitionInPlace(definition);
}

// Skips detach(), so every handle that shares this record sees the change. As detach() normally
// announces changes, this method has to do it itself.
void UaStructureField::setOptionSetDefinitionInPlace(const UaOptionSetDefinition& definition)
{
    uaDefinitionsChanged();
    // Keep a reference to the old structure definition until the record is consistent again:
    // releasing it may free records that this field belongs to.
    UaStructureDefinition previous = d->m_structureDefinition;
    d->m_optionSetDefinition = definition;
    d->m_enumDefinition.clear();
    d->m_structureDefinition.clear();
    d->m_dataTypeId = definition.getDataTypeId();
    const int builtInType = builtInTypeOfOptionSetCode(definition.getBaseTypeCode());
    // A base type code without a mapping leaves the previous built-in type in place.
    if (builtInType != 0)
    {
        d->m_builtInType = builtInType;
    }
}

// Changes the shared record like setOptionSetDefinitionInPlace(), but also marks the field and the
// definition, which moves their later releases off the plain path.
void UaStructureField::setStructureDefinitionInPlace(const UaStructureDefinition& definition)
{
    uaDefinitionsChanged();
    attachStructure(definition);
    // The shared empty definition is left unmarked, and a field that receives it gets no new mark;
    // an earlier mark is not cleared.
    if (definition.privateData() != UaStructureDefinitionPrivate::sharedEmpty())
    {
        // Written into a shared record, the reference may close a cycle of structures: let the
        // releases of both ends check for it.
        d->m_mayBeCyclic.store(true, std::memory_order_release);
        const_cast<UaAbstractDefinitionPrivate*>(definition.privateData())->m_mayBeCyclic.store(true, std::memory_order_release);
    }
}

// Common part of both structure setters. It neither detaches nor announces the change, so the
// caller must have done what it needs of these first.
void UaStructureField::attachStructure(const UaStructureDefinition& definition)
{
    // Keep a reference to the old definition until the record is consistent again: releasing it
    // may free records that this field belongs to.
    UaStructureDefinition previous = d->m_structureDefinition;
    d->m_structureDefinition = definition;
    d->m_enumDefinition.clear();
    d->m_optionSetDefinition.clear();
    d->m_dataTypeId = definition.getDataTypeId();
    d->m_builtInType = OpcUaType_ExtensionObject;
}

// Returns 0 for a code it doesn't know, which callers take as "no built-in type".
int UaStructureField::builtInTypeOfOptionSetCode(int code)
{
    switch (code)
    {
    case UaOptionSetDefinition::BaseType_Byte:
        return OpcUaType_Byte;
    case UaOptionSetDefinition::BaseType_UInt16:
        return OpcUaType_UInt16;
    case UaOptionSetDefinition::BaseType_UInt32:
        return OpcUaType_UInt32;
    case UaOptionSetDefinition::BaseType_UInt64:
        return OpcUaType_UInt64;
    case UaOptionSetDefinition::BaseType_OptionSet:
        return OpcUaType_ExtensionObject;
    default:
        return 0;
    }
}

// Null ids are rejected first, then the fixed ids of namespace 0 are tried, and the dictionary
// comes last, so it can't override a listed id. Numeric id 290 in namespace 0 gives Double without
// a dictionary, while 290 in namespace 2 depends on one. A result of 0 means unresolved.
int UaStructureField::builtInTypeFromDataTypeId(const UaNodeId& dataTypeId, UaDataTypeDictionary* dictionary)
{
    // An unset DataType names no type, whatever a dictionary holds under the null id.
    if (dataTypeId.isNullId())
        return 0;
    if (dataTypeId.nsIndex() == 0 && dataTypeId.identifierKind() == OpcUa_IdentifierType_Numeric)
    {
        const OpcUa_UInt32 id = dataTypeId.numericIdentifier();
        // In this range the numeric id equals the built-in type number, so 12 gives 12, String.
        if (id >= 1 && id <= 25)
        {
            // Built-in types; BaseDataType (24) travels as a Variant.
            return static_cast<int>(id);
        }
        switch (id)
        {
        // These types are abstract, so a value has to carry its concrete type along, which a
        // Variant does.
        case 26: // Number
        case 27: // Integer
        case 28: // UInteger
            return OpcUaType_Variant;
        case 288: // IntegerId
        case 289: // Counter
            return OpcUaType_UInt32;
        case 290: // Duration
            return OpcUaType_Double;
        case 291: // NumericRange
        case 295: // LocaleId
        case 12878: // DecimalString
        case 12879: // DurationString
        case 12880: // TimeString
        case 12881: // DateString
            return OpcUaType_String;
        case 294: // UtcTime
            return OpcUaType_DateTime;
        case 30: // Image
        case 311: // ApplicationInstanceCertificate
        case 521: // ContinuationPoint
        case 2000: // ImageBMP
        case 2001: // ImageGIF
        case 2002: // ImageJPG
        case 2003: // ImagePNG
            return OpcUaType_ByteString;
        case 388: // SessionAuthenticationToken
            return OpcUaType_NodeId;
        case 11737: // BitFieldMaskDataType
            return OpcUaType_UInt64;
        case 12755: // OptionSet
        case 12756: // Union
            return OpcUaType_ExtensionObject;
        default:
            // Other ids of namespace 0 are not a failure yet: the dictionary may still define
            // them.
            break;
        }
    }
    if (!dictionary)
    {
        return 0;
    }
    switch (dictionary->getDefinitionKind(dataTypeId))
    {
    case DefinitionKind_Structure:
        return OpcUaType_ExtensionObject;
    case DefinitionKind_Enumeration:
        return OpcUaType_Int32;
    case DefinitionKind_OptionSet:
        // An option set takes the type of its base, so this can still give 0 if the base code has
        // no mapping.
        return builtInTypeOfOptionSetCode(dictionary->getOptionSetDefinition(dataTypeId).getBaseTypeCode());
    case DefinitionKind_Simple:
        return dictionary->getSimpleDefinition(dataTypeId).getBuiltInType();
    default:
        return 0;
    }
}
