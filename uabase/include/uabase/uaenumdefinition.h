// Enumerated data types: named integer values.
#ifndef UABASE_UAENUMDEFINITION_H
#define UABASE_UAENUMDEFINITION_H

#include <uabase/uaabstractdefinition.h>

struct _OpcUa_EnumDefinition;
typedef struct _OpcUa_EnumDefinition OpcUa_EnumDefinition;

class UaEnumValuePrivate;

// One named value of an enumeration, or one named bit of an option set (value = bit number).
class UaEnumValue
{
public:
    UaEnumValue();
    UaEnumValue(const UaEnumValue& other);
    virtual ~UaEnumValue();
    UaEnumValue& operator=(const UaEnumValue& other);

    void setName(const UaString& name);
    UaString getName() const;
    void setDocumentation(const UaLocalizedText& documentation);
    UaLocalizedText getDocumentation() const;
    void setValue(int value);
    int getValue() const;

private:
    void detach();
    UaEnumValuePrivate* d;
};

class UaEnumDefinition : public UaAbstractDefinition
{
public:
    UaEnumDefinition();
    UaEnumDefinition(const UaEnumDefinition& other);
    // Shares the other definition's record when it is an enumeration; otherwise this one is empty.
    explicit UaEnumDefinition(const UaAbstractDefinition& other);
    // From the standard EnumDefinition record; the name is "DataTypeDefinition" until the caller
    // sets the browse name. Values beyond 32 bits are cut to their low 32 bits.
    UaEnumDefinition(const OpcUa_EnumDefinition& record, const UaNodeId& dataTypeId);
    ~UaEnumDefinition() override;
    UaEnumDefinition& operator=(const UaEnumDefinition& other);

    UaAbstractDefinitionPrivate* copyPrivateData() const override;
    DefinitionKind getDefinitionKind() const override { return DefinitionKind_Enumeration; }
    int getChildCount() const override;
    void clear() override;
    // No DataType id, no values and no name.
    bool isEmptyDefinition() const override;

    // Adds a value; one with the same number is replaced.
    void addEnumValue(const UaEnumValue& value);
    // The value with that number, or an empty value (empty name, number 0).
    UaEnumValue findEnumValue(int value) const;
    // The index-th value in ascending order; an empty value for an index out of range.
    UaEnumValue getEnumValue(int index) const;

    // Fills an initialised record (its old content is cleared) with one EnumField per value in
    // ascending order. BadOutOfMemory leaves it empty.
    OpcUa_StatusCode getEnumDefinitionDataType(OpcUa_EnumDefinition& record) const;
};

#endif
