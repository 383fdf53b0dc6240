// Option set definitions.
#include <uabase/uaoptionsetdefinition.h>

#include <opcua_types.h>
#include "uadefinitions_p.h"

// Implements option set definitions as handles over a private record that holds the bits, the
// encoding ids and the base type code. New and cleared handles point at one shared empty record
// and copies take the record of their source, so the setters call detach() before they write. Bits
// are kept in a map under their value and are read back by position. A definition can be filled
// from a standard EnumDefinition record, written to one, or presented as a structure of two byte
// strings.
UaOptionSetDefinitionPrivate* UaOptionSetDefinitionPrivate::sharedEmpty()
{
    // Lives as long as the process: handles may still release it during static destruction.
    static UaOptionSetDefinitionPrivate* s_empty = new UaOptionSetDefinitionPrivate();
    return s_empty;
}

namespace
{
// The cast is unchecked. It holds because the constructors admit nothing but option set records,
// with optionSetPrivateOf() filtering other kinds.
inline UaOptionSetDefinitionPrivate* optionSetPrivate(UaAbstractDefinitionPrivate* d)
{
    return static_cast<UaOptionSetDefinitionPrivate*>(d);
}

// Converting a definition of another kind gives the shared empty record rather than an error, so
// callers detect a mismatch with isEmptyDefinition().
UaAbstractDefinitionPrivate* optionSetPrivateOf(const UaAbstractDefinition& other)
{
    return other.getDefinitionKind() == DefinitionKind_OptionSet ? const_cast<UaAbstractDefinitionPrivate*>(other.privateData())
                                                                 : UaOptionSetDefinitionPrivate::sharedEmpty();
}
} // namespace

UaOptionSetDefinition::UaOptionSetDefinition() : UaAbstractDefinition(UaOptionSetDefinitionPrivate::sharedEmpty()) {}

UaOptionSetDefinition::UaOptionSetDefinition(const UaOptionSetDefinition& other) : UaAbstractDefinition(other.d_ptr) {}

UaOptionSetDefinition::UaOptionSetDefinition(const UaAbstractDefinition& other) : UaAbstractDefinition(optionSetPrivateOf(other)) {}

UaOptionSetDefinition::UaOptionSetDefinition(const OpcUa_EnumDefinition& record, const UaNodeId& dataTypeId)
    : UaAbstractDefinition(UaOptionSetDefinitionPrivate::sharedEmpty())
{
    setDataTypeId(dataTypeId);
    // The name is a fixed text; the record's own fields supply only the bits.
    setName(UaString("OptionSet"));
    // A null Fields pointer or a count of zero or less leaves the definition without bits.
    for (OpcUa_Int32 i = 0; record.Fields && i < record.NoOfFields; ++i)
    {
        const OpcUa_EnumField& field = record.Fields[i];
        UaEnumValue bit;
        bit.setName(UaString(&field.Name));
        bit.setDocumentation(UaLocalizedText(field.Description));
        // The unsigned casts keep the low 32 bits of the 64-bit value: 5 stays 5, -1 stays -1, and
        // 0x80000000 becomes the smallest OpcUa_Int32.
        bit.setValue(static_cast<OpcUa_Int32>(static_cast<OpcUa_UInt32>(static_cast<OpcUa_UInt64>(field.Value))));
        addOptionBit(bit);
    }
}

UaOptionSetDefinition::~UaOptionSetDefinition() {}

UaOptionSetDefinition& UaOptionSetDefinition::operator=(const UaOptionSetDefinition& other)
{
    attachPrivate(other.d_ptr);
    return *this;
}

UaAbstractDefinitionPrivate* UaOptionSetDefinition::copyPrivateData() const
{
    return new UaOptionSetDefinitionPrivate(*optionSetPrivate(d_ptr));
}

int UaOptionSetDefinition::getChildCount() const { return static_cast<int>(optionSetPrivate(d_ptr)->m_bits.size()); }

void UaOptionSetDefinition::clear() { attachPrivate(UaOptionSetDefinitionPrivate::sharedEmpty()); }

// The base type code and the encoding ids do not count: a definition with nothing else set is
// still empty.
bool UaOptionSetDefinition::isEmptyDefinition() const
{
    return d_ptr->m_dataTypeId.isNullId() && optionSetPrivate(d_ptr)->m_bits.empty() && d_ptr->m_name.isZeroLength();
}

void UaOptionSetDefinition::setBaseTypeCode(int code)
{
    detach();
    optionSetPrivate(d_ptr)->m_baseTypeCode = code;
}

int UaOptionSetDefinition::getBaseTypeCode() const { return optionSetPrivate(d_ptr)->m_baseTypeCode; }

void UaOptionSetDefinition::setBinaryEncodingId(const UaNodeId& encodingId)
{
    detach();
    optionSetPrivate(d_ptr)->m_binaryEncodingId = encodingId;
}

UaNodeId UaOptionSetDefinition::getBinaryEncodingId() const { return optionSetPrivate(d_ptr)->m_binaryEncodingId; }

void UaOptionSetDefinition::setXmlEncodingId(const UaNodeId& encodingId)
{
    detach();
    optionSetPrivate(d_ptr)->m_xmlEncodingId = encodingId;
}

UaNodeId UaOptionSetDefinition::getXmlEncodingId() const { return optionSetPrivate(d_ptr)->m_xmlEncodingId; }

void UaOptionSetDefinition::addOptionBit(const UaEnumValue& bit)
{
    detach();
    // The value is the key, so adding a second bit with the same value replaces the first and
    // leaves the child count unchanged.
    optionSetPrivate(d_ptr)->m_bits[bit.getValue()] = bit;
}

UaEnumValue UaOptionSetDefinition::getOptionBit(int index) const
{
    const auto& bits = optionSetPrivate(d_ptr)->m_bits;
    // With three bits the valid indexes are 0 to 2; -1 or 3 gives a default value.
    if (index < 0 || static_cast<size_t>(index) >= bits.size())
    {
        return UaEnumValue();
    }
    auto it = bits.begin();
    // The index follows the map's iteration order, not the order of addOptionBit() calls, and the
    // cost of a lookup grows with the index.
    std::advance(it, index);
    return it->second;
}

OpcUa_StatusCode UaOptionSetDefinition::getEnumDefinitionDataType(OpcUa_EnumDefinition& record) const
{
    return uaFillEnumDefinitionRecord(optionSetPrivate(d_ptr)->m_bits, record);
}

UaStructureDefinition UaOptionSetDefinition::toStructureDefinition() const
{
    UaStructureDefinition structure;
    structure.setName(getName());
    structure.setDataTypeId(getDataTypeId());
    structure.setBinaryEncodingId(getBinaryEncodingId());
    static const char* const names[2] = {"Value", "ValidBits"};
    for (const char* name : names)
    {
        UaStructureField field;
        field.setName(UaString(name));
        field.setValueRank(0);
        // No dictionary is passed to look the type up, so the built-in type is set explicitly
        // afterwards.
        field.setDataTypeId(UaNodeId(OpcUaType_ByteString, 0), nullptr);
        field.setBuiltInType(OpcUaType_ByteString);
        structure.addField(field);
    }
    return structure;
}
