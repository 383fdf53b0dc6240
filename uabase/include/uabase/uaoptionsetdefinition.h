// Option set data types: named bits of an unsigned integer or of the OptionSet structure.
#ifndef UABASE_UAOPTIONSETDEFINITION_H
#define UABASE_UAOPTIONSETDEFINITION_H

#include <uabase/uaabstractdefinition.h>
#include <uabase/uaenumdefinition.h>

class UaStructureDefinition;

class UaOptionSetDefinition : public UaAbstractDefinition
{
public:
    // How values of the option set are carried.
    enum BaseType
    {
        BaseType_Byte = 0,
        BaseType_UInt16 = 1,
        BaseType_UInt32 = 2,
        BaseType_UInt64 = 3,
        BaseType_OptionSet = 4 // the OptionSet structure (Value and ValidBits byte strings)
    };

    UaOptionSetDefinition();
    UaOptionSetDefinition(const UaOptionSetDefinition& other);
    // Shares the other definition's record when it is an option set; otherwise this one is empty.
    explicit UaOptionSetDefinition(const UaAbstractDefinition& other);
    // From the standard EnumDefinition record (Value = bit number); the name is "OptionSet" until
    // the caller sets the browse name.
    UaOptionSetDefinition(const OpcUa_EnumDefinition& record, const UaNodeId& dataTypeId);
    ~UaOptionSetDefinition() override;
    UaOptionSetDefinition& operator=(const UaOptionSetDefinition& other);
    // True when the two do not share one record (identity, not content).
    bool operator!=(const UaOptionSetDefinition& other) const { return d_ptr != other.d_ptr; }
    bool operator==(const UaOptionSetDefinition& other) const { return d_ptr == other.d_ptr; }

    UaAbstractDefinitionPrivate* copyPrivateData() const override;
    DefinitionKind getDefinitionKind() const override { return DefinitionKind_OptionSet; }
    int getChildCount() const override;
    void clear() override;
    // No DataType id, no bits and no name.
    bool isEmptyDefinition() const override;

    // One of BaseType; other codes are stored as given.
    void setBaseTypeCode(int code);
    int getBaseTypeCode() const;
    bool isStructureBased() const { return getBaseTypeCode() == BaseType_OptionSet; }

    void setBinaryEncodingId(const UaNodeId& encodingId);
    UaNodeId getBinaryEncodingId() const;
    void setXmlEncodingId(const UaNodeId& encodingId);
    UaNodeId getXmlEncodingId() const;

    // Adds a bit (UaEnumValue::getValue is the bit number); one with the same number is replaced.
    void addOptionBit(const UaEnumValue& bit);
    // The index-th bit in ascending bit order; an empty value for an index out of range.
    UaEnumValue getOptionBit(int index) const;

    // The bits as a standard EnumDefinition record (see UaEnumDefinition).
    OpcUa_StatusCode getEnumDefinitionDataType(OpcUa_EnumDefinition& record) const;
    // The structure form: two scalar ByteString fields "Value" and "ValidBits".
    UaStructureDefinition toStructureDefinition() const;
};

#endif
