// UaGenericUnionValue: one value of a union DataType described by a union UaStructureDefinition:
// the switch field (0 none, n the n-th field) and the datum of the selected field. It codes itself
// in OPC UA Binary as a UInt32 switch field followed by the selected field. Values are handles on
// a shared private (copy on write); UaGenericUnionValues is an array of them sharing one
// definition.
#ifndef UABASE_UAGENERICUNIONVALUE_H
#define UABASE_UAGENERICUNIONVALUE_H

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericvalue.h>

class UaGenericStructureValue;
class UaGenericStructureValues;
class UaGenericOptionSetValue;
class UaGenericOptionSetValues;
class UaGenericUnionValuePrivate;
class UaGenericUnionValuesPrivate;

class UaGenericUnionValue : public UaAbstractGenericStructureValue
{
public:
    // No definition, switch field 0.
    UaGenericUnionValue();
    UaGenericUnionValue(const UaGenericUnionValue& other);
    // A definition that is not a union is refused (the value stays without definition).
    explicit UaGenericUnionValue(const UaStructureDefinition& definition);
    // Decodes the ExtensionObject as setGenericUnion does; the status is not reported.
    UaGenericUnionValue(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition);
    // Decodes a body of the encoding (1: binary); a Bad decode leaves the value without definition.
    UaGenericUnionValue(const UaByteString& body, int encoding, const UaStructureDefinition& definition);
    ~UaGenericUnionValue() override;
    UaGenericUnionValue& operator=(const UaGenericUnionValue& other);

    using UaAbstractGenericValue::toVariant;

    void clear() override;
    UaStructureDefinition getDefinition() const override;
    int getSwitchField() const;
    // The selected field; an empty field when none is selected.
    UaStructureField getSelectedField() const;
    // The selected field's value as a variant (nested values as ExtensionObjects with binary
    // bodies); empty when none is selected.
    UaVariant getValueAsVariant() const;

    // As UaGenericStructureValue::setGenericValue, for a union definition.
    OpcUa_StatusCode setGenericUnion(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition);
    // Selects the field (1..field count) with the value, or none with 0. BadInvalidArgument for a
    // switch field out of range, BadTypeMismatch for a value that does not fit the field.
    OpcUa_StatusCode setValue(int switchField, const UaVariant& value);
    OpcUa_StatusCode setGenericValueArray(int switchField, const UaGenericStructureValues& values);
    OpcUa_StatusCode setGenericUnionArray(int switchField, const UaGenericUnionValues& values);
    OpcUa_StatusCode setGenericOptionSetArray(int switchField, const UaGenericOptionSetValues& values);
    // A nested value of the selected field's own definition; else BadTypeMismatch.
    OpcUa_StatusCode setGenericValue(int switchField, const UaGenericStructureValue& value);
    OpcUa_StatusCode setGenericUnion(int switchField, const UaGenericUnionValue& value);
    OpcUa_StatusCode setGenericOptionSet(int switchField, const UaGenericOptionSetValue& value);

    // The selected field's nested value; an empty one with BadTypeMismatch for another kind.
    UaGenericStructureValue getGenericValue(OpcUa_StatusCode* status = nullptr) const;
    UaGenericStructureValues getGenericValueArray(OpcUa_StatusCode* status = nullptr) const;
    UaGenericUnionValue getGenericUnion(OpcUa_StatusCode* status = nullptr) const;
    UaGenericUnionValues getGenericUnionArray(OpcUa_StatusCode* status = nullptr) const;
    UaGenericOptionSetValue getGenericOptionSet(OpcUa_StatusCode* status = nullptr) const;
    UaGenericOptionSetValues getGenericOptionSetArray(OpcUa_StatusCode* status = nullptr) const;

    // A switch field beyond the field count is BadDecodingError.
    OpcUa_StatusCode decode(UaAbstractDecoder& decoder) override;
    OpcUa_StatusCode encode(UaAbstractEncoder& encoder) const override;

    // Same definition record, switch field and equal data.
    bool operator==(const UaGenericUnionValue& other) const;
    bool operator!=(const UaGenericUnionValue& other) const { return !(*this == other); }

    const UaGenericUnionValuePrivate* privateData() const { return d; }

private:
    friend class UaStructureFieldData;
    void detach();
    // Checks the switch field and gives the selected field; Good with an empty field for 0.
    OpcUa_StatusCode selectField(int switchField, UaStructureField& field) const;
    void store(int switchField, const UaStructureFieldData& data);
    // The body to decode (pointing into extensionObject or into converted), or the refusal.
    static OpcUa_StatusCode checkExtensionObject(const UaExtensionObjectValue& extensionObject,
                                                 const UaStructureDefinition& definition,
                                                 UaExtensionObjectValue& converted, const OpcUa_ByteString*& body);
    UaGenericUnionValuePrivate* d; // never null
};

class UaGenericUnionValues
{
public:
    // An empty array; a definition that is not a union is refused.
    explicit UaGenericUnionValues(const UaStructureDefinition& definition);
    UaGenericUnionValues(const UaExtensionObjectArray& extensionObjects, const UaStructureDefinition& definition);
    UaGenericUnionValues(const UaGenericUnionValues& other);
    ~UaGenericUnionValues();
    UaGenericUnionValues& operator=(const UaGenericUnionValues& other);

    UaStructureDefinition getDefinition() const;
    OpcUa_UInt32 length() const;
    // No bounds check and no copy of a shared array.
    UaGenericUnionValue& operator[](OpcUa_UInt32 index);
    const UaGenericUnionValue& operator[](OpcUa_UInt32 index) const;
    void create(OpcUa_UInt32 count);
    void clear();
    OpcUa_StatusCode toVariant(UaVariant& out) const;

    bool operator==(const UaGenericUnionValues& other) const;
    bool operator!=(const UaGenericUnionValues& other) const { return !(*this == other); }

private:
    friend class UaBinaryDecoder;
    // `count` elements without definition, for a decoder that replaces each of them.
    void allocateEmpty(OpcUa_UInt32 count);
    UaGenericUnionValuesPrivate* d; // never null
};

#endif
