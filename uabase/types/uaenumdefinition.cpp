// Enumeration definitions and their values.
#include <uabase/uaenumdefinition.h>

#include <opcua_memory.h>
#include <opcua_types.h>
#include "uadefinitions_p.h"

// ------------------------------------------------------------------------------------ UaEnumValue

UaEnumValue::UaEnumValue() : d(new UaEnumValuePrivate()) { d->incrementRefCount(); }

// Copies share one reference-counted private; only the count changes here, and the data is cloned
// later by detach() if a copy is written to.
UaEnumValue::UaEnumValue(const UaEnumValue& other) : d(other.d) { d->incrementRefCount(); }

UaEnumValue::~UaEnumValue() { d->decrementRefCount(); }

UaEnumValue& UaEnumValue::operator=(const UaEnumValue& other)
{
    // Taking the new reference first keeps self-assignment working: with a count of 1, releasing
    // first would drop the last reference before it is taken again.
    other.d->incrementRefCount();
    d->decrementRefCount();
    d = other.d;
    return *this;
}

void UaEnumValue::detach()
{
    // Copy-on-write: each setter calls this before writing, so other handles on the same private
    // keep their old contents. A sole owner writes in place.
    if (d->refCount() > 1)
    {
        UaEnumValuePrivate* copy = new UaEnumValuePrivate(*d);
        copy->incrementRefCount();
        d->decrementRefCount();
        d = copy;
    }
}

void UaEnumValue::setName(const UaString& name)
{
    detach();
    d->m_name = name;
}

UaString UaEnumValue::getName() const { return d->m_name; }

void UaEnumValue::setDocumentation(const UaLocalizedText& documentation)
{
    detach();
    d->m_documentation = documentation;
}

UaLocalizedText UaEnumValue::getDocumentation() const { return d->m_documentation; }

void UaEnumValue::setValue(int value)
{
    detach();
    d->m_value = value;
}

int UaEnumValue::getValue() const { return d->m_value; }

// ------------------------------------------------------------------------------- UaEnumDefinition

UaEnumDefinitionPrivate* UaEnumDefinitionPrivate::sharedEmpty()
{
    // Lives as long as the process: handles may still release it during static destruction.
    static UaEnumDefinitionPrivate* s_empty = new UaEnumDefinitionPrivate();
    return s_empty;
}

namespace
{
// An unchecked downcast, valid only for the private of an enumeration definition; enumPrivateOf()
// keeps other kinds out when converting from the base class.
inline UaEnumDefinitionPrivate* enumPrivate(UaAbstractDefinitionPrivate* d) { return static_cast<UaEnumDefinitionPrivate*>(d); }

// A definition of another kind yields the shared empty private, so the conversion gives an empty
// enumeration instead of a wrongly cast one.
UaAbstractDefinitionPrivate* enumPrivateOf(const UaAbstractDefinition& other)
{
    return other.getDefinitionKind() == DefinitionKind_Enumeration
               ? const_cast<UaAbstractDefinitionPrivate*>(other.privateData())
               : UaEnumDefinitionPrivate::sharedEmpty();
}

// Fills one EnumField record from a value (the record is initialised).
void fillEnumField(const UaEnumValue& value, OpcUa_EnumField& field)
{
    field.Value = static_cast<OpcUa_Int64>(value.getValue());
    const UaString name = value.getName();
    // The display name is built from the value's name, as UaEnumValue holds no separate one.
    UaLocalizedText(UaString(), name).copyOut(&field.DisplayName);
    value.getDocumentation().copyOut(&field.Description);
    name.copyOut(&field.Name);
}
} // namespace

// Shared by enumerations and option sets: the values in ascending order as EnumField records.
OpcUa_StatusCode uaFillEnumDefinitionRecord(const std::map<OpcUa_Int32, UaEnumValue>& values, OpcUa_EnumDefinition& record)
{
    // Clear releases what the record held before, so the caller must pass an initialised record.
    OpcUa_EnumDefinition_Clear(&record);
    OpcUa_EnumDefinition_Initialize(&record);
    // With no values the record stays as initialised, without a field array, and that counts as
    // success.
    if (values.empty())
    {
        return OpcUa_Good;
    }
    OpcUa_EnumField* fields =
        static_cast<OpcUa_EnumField*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(values.size() * sizeof(OpcUa_EnumField))));
    if (!fields)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_Int32 i = 0;
    for (const auto& entry : values)
    {
        // The allocated memory is raw, so each record must be initialised before strings are
        // copied into it.
        OpcUa_EnumField_Initialize(&fields[i]);
        fillEnumField(entry.second, fields[i]);
        ++i;
    }
    // The count and the array are set together at the end; from here on the record owns the array.
    record.NoOfFields = i;
    record.Fields = fields;
    return OpcUa_Good;
}

UaEnumDefinition::UaEnumDefinition() : UaAbstractDefinition(UaEnumDefinitionPrivate::sharedEmpty()) {}

UaEnumDefinition::UaEnumDefinition(const UaEnumDefinition& other) : UaAbstractDefinition(other.d_ptr) {}

UaEnumDefinition::UaEnumDefinition(const UaAbstractDefinition& other) : UaAbstractDefinition(enumPrivateOf(other)) {}

UaEnumDefinition::UaEnumDefinition(const OpcUa_EnumDefinition& record, const UaNodeId& dataTypeId)
    : UaAbstractDefinition(UaEnumDefinitionPrivate::sharedEmpty())
{
    setDataTypeId(dataTypeId);
    setName(UaString("DataTypeDefinition"));
    // A null array gives no values, whatever the count says.
    for (OpcUa_Int32 i = 0; record.Fields && i < record.NoOfFields; ++i)
    {
        const OpcUa_EnumField& field = record.Fields[i];
        UaEnumValue value;
        value.setName(UaString(&field.Name));
        value.setDocumentation(UaLocalizedText(field.Description));
        // Only the low 32 bits are kept: 4294967295 becomes -1 and 4294967297 becomes 1.
        value.setValue(static_cast<OpcUa_Int32>(static_cast<OpcUa_UInt32>(static_cast<OpcUa_UInt64>(field.Value))));
        // Values are keyed by number, so of two fields with the same number the later one wins.
        addEnumValue(value);
    }
}

UaEnumDefinition::~UaEnumDefinition() {}

UaEnumDefinition& UaEnumDefinition::operator=(const UaEnumDefinition& other)
{
    attachPrivate(other.d_ptr);
    return *this;
}

UaAbstractDefinitionPrivate* UaEnumDefinition::copyPrivateData() const { return new UaEnumDefinitionPrivate(*enumPrivate(d_ptr)); }

int UaEnumDefinition::getChildCount() const { return static_cast<int>(enumPrivate(d_ptr)->m_values.size()); }

void UaEnumDefinition::clear() { attachPrivate(UaEnumDefinitionPrivate::sharedEmpty()); }

bool UaEnumDefinition::isEmptyDefinition() const
{
    // All three must be missing: a name or a data type id alone already makes the definition
    // non-empty.
    return d_ptr->m_dataTypeId.isNullId() && enumPrivate(d_ptr)->m_values.empty() && d_ptr->m_name.isZeroLength();
}

void UaEnumDefinition::addEnumValue(const UaEnumValue& value)
{
    detach();
    // The number is the key, so adding a value whose number exists replaces that value.
    enumPrivate(d_ptr)->m_values[value.getValue()] = value;
}

// Looks up by number, unlike getEnumValue(), which takes a position. An unknown number gives a
// default-constructed value.
UaEnumValue UaEnumDefinition::findEnumValue(int value) const
{
    const auto& values = enumPrivate(d_ptr)->m_values;
    const auto it = values.find(value);
    return it != values.end() ? it->second : UaEnumValue();
}

// The index counts in ascending order of number, not of insertion: with 10, 1 and 5 added, index 1
// gives 5.
UaEnumValue UaEnumDefinition::getEnumValue(int index) const
{
    const auto& values = enumPrivate(d_ptr)->m_values;
    if (index < 0 || static_cast<size_t>(index) >= values.size())
    {
        return UaEnumValue();
    }
    auto it = values.begin();
    // Map iterators advance step by step, so the cost grows with the index.
    std::advance(it, index);
    return it->second;
}

OpcUa_StatusCode UaEnumDefinition::getEnumDefinitionDataType(OpcUa_EnumDefinition& record) const
{
    return uaFillEnumDefinitionRecord(enumPrivate(d_ptr)->m_values, record);
}
