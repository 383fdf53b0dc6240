// Generic values: instances of structure, union and option set DataTypes known only at run time
// from their definitions. The base classes give them their ExtensionObject and variant forms and
// the per-field codec through which they decode and encode themselves field by field.
#ifndef UABASE_UAGENERICVALUE_H
#define UABASE_UAGENERICVALUE_H

#include <opcua_builtintypes.h>
#include <uabase/uaabstractcoder.h>
#include <uabase/uanodeid.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefielddata.h>
#include <uabase/uavariant.h>

class UaExtensionObjectValue;
struct UaFieldSpace;

class UaAbstractGenericValue
{
public:
    UaAbstractGenericValue() {}
    virtual ~UaAbstractGenericValue();
    virtual void clear() = 0;
    // The value as an ExtensionObject scalar; encoding 1 (binary) is the only one that gives a
    // body, any other gives Good and an ExtensionObject without body. A failed encode leaves the
    // UaVariant unchanged and the raw variant empty.
    virtual OpcUa_StatusCode toVariant(UaVariant& out, int encoding) const;
    virtual OpcUa_StatusCode toVariant(OpcUa_Variant& out, int encoding) const;
    // A Bad decode leaves the value as it was.
    virtual OpcUa_StatusCode decode(UaAbstractDecoder& decoder) = 0;
    virtual OpcUa_StatusCode encode(UaAbstractEncoder& encoder) const = 0;
    virtual UaNodeId getBinaryEncodingId() const = 0;

    // The value as an ExtensionObject: its binary encoding with the binary encoding id as TypeId.
    // The output is cleared first and stays empty when the encode fails or encoding is not 1.
    OpcUa_StatusCode toExtensionObject(OpcUa_ExtensionObject& out, int encoding) const;
    OpcUa_StatusCode toExtensionObject(UaExtensionObjectValue& out, int encoding) const;

protected:
    // Reads one field. `status` receives the decoder's result and is left alone where nothing is
    // read; the result holds no data after a read that is not Good.
    UaStructureFieldData decodeField(UaAbstractDecoder& decoder, const UaStructureField& field, OpcUa_StatusCode& status) const;
    // Checks the data against the field (BadUnexpectedError, nothing written) and writes it.
    OpcUa_StatusCode encodeField(UaAbstractEncoder& encoder, const UaStructureField& field, const UaStructureFieldData& data) const;

    // As decodeField into `data` (which must have no data), placing the slot's private in `space`
    // (of fieldSpaceSize bytes) when it fits.
    void decodeField(UaAbstractDecoder& decoder, const UaStructureField& field, OpcUa_StatusCode& status,
                     const UaFieldSpace* space, UaStructureFieldData& data) const;
    // The bytes a slot of the field takes in a block of a decoded value (0: it holds no data).
    static OpcUa_UInt32 fieldSpaceSize(const UaStructureField& field);
};

// The common base of structure and union values.
class UaAbstractGenericStructureValue : public UaAbstractGenericValue
{
public:
    // The definition's binary encoding id; null without a definition.
    UaNodeId getBinaryEncodingId() const override;
    virtual UaStructureDefinition getDefinition() const = 0;

protected:
    // Whether the variant may be stored as the value of the field.
    bool isValidFieldValue(const UaStructureField& field, const UaVariant& value) const;
    // Converts the variant into field data for the field: ExtensionObjects of the field's
    // structure type become nested values, integers and OptionSet structures option set values.
    // The variant's content is consumed. An ExtensionObject that does not decode gives its
    // status, and `data` keeps what it held.
    OpcUa_StatusCode variantToFieldData(const UaStructureField& field, UaVariant& value, UaStructureFieldData& data) const;
    // The starting value of a field without structure or option set definition.
    UaVariant defaultFieldValue(const UaStructureField& field) const;
};

#endif
