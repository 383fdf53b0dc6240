// UaGenericOptionSetValue: one value of an option set DataType known from its
// UaOptionSetDefinition: a Boolean per named bit and, for the structure form (the OptionSet
// structure of Value and ValidBits), a valid flag per bit. Bits are addressed by their bit number
// in the definition (gaps allowed), which is their position in the integer or in the byte
// strings. Values are handles on a shared private (copy on write);
// UaGenericOptionSetValues is an array of them sharing one definition.
#ifndef UABASE_UAGENERICOPTIONSETVALUE_H
#define UABASE_UAGENERICOPTIONSETVALUE_H

#include <uabase/uaarraytemplates.h>
#include <uabase/uagenericvalue.h>
#include <uabase/uaoptionsetdefinition.h>

class UaGenericOptionSetValuePrivate;
class UaGenericOptionSetValuesPrivate;
class UaFieldBlock;

class UaGenericOptionSetValue : public UaAbstractGenericValue
{
public:
    // No definition, no bits.
    UaGenericOptionSetValue();
    // All bits false; for the structure form all valid flags true.
    explicit UaGenericOptionSetValue(const UaOptionSetDefinition& definition);
    // setVariant; a value that does not convert leaves the value without definition and bits.
    UaGenericOptionSetValue(const UaVariant& value, const UaOptionSetDefinition& definition);
    UaGenericOptionSetValue(const UaGenericOptionSetValue& other);
    ~UaGenericOptionSetValue() override;
    UaGenericOptionSetValue& operator=(const UaGenericOptionSetValue& other);

    void clear() override;
    void setDefinition(const UaOptionSetDefinition& definition);
    // From an integer of the storage width (storage codes 0 to 3) or an ExtensionObject of the
    // OptionSet structure (code 4). BadInvalidArgument for a value of another shape or type,
    // BadInvalidState for an ExtensionObject without usable body: the value is then unchanged.
    // BadTypeMismatch for a body whose type id is neither the set's binary encoding id nor the
    // OptionSet structure's. A binary body that does not decode gives the decoder's status, also
    // unchanged.
    OpcUa_StatusCode setVariant(const UaVariant& value, const UaOptionSetDefinition& definition);

    // By bit number: BadInvalidArgument (and false) for a bit the definition does not name.
    bool getBitValue(int bit, OpcUa_StatusCode* status = nullptr) const;
    // BadTypeMismatch for an integer option set.
    bool getValidBit(int bit, OpcUa_StatusCode* status = nullptr) const;
    OpcUa_StatusCode setBitValue(int bit, bool value);
    OpcUa_StatusCode setValidBit(int bit, bool value);
    // Number of named bits.
    int bitCount() const;
    UaOptionSetDefinition getDefinition() const;
    UaNodeId getBinaryEncodingId() const override;

    // Integer forms: a scalar of the storage type. Structure form: an ExtensionObject (see
    // UaAbstractGenericValue::toVariant). BadInvalidState without definition or for a storage
    // code of no form; the variant is then empty.
    OpcUa_StatusCode toVariant(UaVariant& out, int encoding) const override;
    OpcUa_StatusCode toVariant(OpcUa_Variant& out, int encoding) const override;
    // The structure form's fields Value and ValidBits.
    OpcUa_StatusCode decode(UaAbstractDecoder& decoder) override;
    OpcUa_StatusCode encode(UaAbstractEncoder& encoder) const override;

    // Same definition record and equal bits.
    bool operator==(const UaGenericOptionSetValue& other) const;
    bool operator!=(const UaGenericOptionSetValue& other) const { return !(*this == other); }

private:
    friend class UaAbstractGenericValue;
    void detach();
    // The bytes of a private, for a decoder that places it in a block of a decoded value.
    static size_t privateSize();
    // The definition (of an integer storage code) and the bits of the integer; the private is
    // made at `where` in the block (taking one reference of it) when `where` is not null.
    void setInteger(OpcUa_UInt64 integer, const UaOptionSetDefinition& definition, UaFieldBlock* block, void* where);
    UaGenericOptionSetValuePrivate* d; // never null
};

class UaGenericOptionSetValues
{
public:
    explicit UaGenericOptionSetValues(const UaOptionSetDefinition& definition);
    // setVariant; a value that does not convert leaves no element.
    UaGenericOptionSetValues(const UaVariant& value, const UaOptionSetDefinition& definition);
    UaGenericOptionSetValues(const UaGenericOptionSetValues& other);
    ~UaGenericOptionSetValues();
    UaGenericOptionSetValues& operator=(const UaGenericOptionSetValues& other);

    UaOptionSetDefinition getDefinition() const;
    OpcUa_UInt32 length() const;
    // No bounds check and no copy of a shared array.
    UaGenericOptionSetValue& operator[](OpcUa_UInt32 index);
    const UaGenericOptionSetValue& operator[](OpcUa_UInt32 index) const;
    void clear();
    // `count` independent elements with the definition's default bits; earlier ones go.
    void create(OpcUa_UInt32 count);
    // From a one-dimensional array (BadInvalidArgument otherwise); the first element that does not
    // convert gives its status and leaves the array as it was.
    OpcUa_StatusCode setVariant(const UaVariant& value);
    // An array of the storage integers, or of ExtensionObjects for the structure form; the first
    // element that does not convert gives its status and an empty variant.
    OpcUa_StatusCode toVariant(UaVariant& out, int encoding) const;

    bool operator==(const UaGenericOptionSetValues& other) const;
    bool operator!=(const UaGenericOptionSetValues& other) const { return !(*this == other); }

private:
    friend class UaBinaryDecoder;
    // `count` elements without definition, for a decoder that replaces each of them.
    void allocateEmpty(OpcUa_UInt32 count);
    UaGenericOptionSetValuesPrivate* d; // never null
};

#endif
