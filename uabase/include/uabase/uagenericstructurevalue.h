// UaGenericStructureValue: one value of a structure DataType described by a UaStructureDefinition,
// with one field datum per field (optional fields may be absent). It codes itself in OPC UA
// Binary (with the EncodingMask of structures with optional fields). Values are handles on a
// shared private (copy on write); UaGenericStructureValues is an array of values sharing one
// definition.
#ifndef UABASE_UAGENERICSTRUCTUREVALUE_H
#define UABASE_UAGENERICSTRUCTUREVALUE_H

#include <atomic>

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericvalue.h>

class UaGenericUnionValue;
class UaGenericUnionValues;
class UaGenericOptionSetValue;
class UaGenericOptionSetValues;
class UaGenericStructureValuePrivate;
class UaGenericStructureValuesPrivate;
class UaFieldBlock;
class UaPackedBlock;
class UaBinaryDecoder;
struct UaPackedLayout;
struct UaPackedArray;

class UaGenericStructureValue : public UaAbstractGenericStructureValue
{
public:
    // No definition, no fields.
    UaGenericStructureValue();
    UaGenericStructureValue(const UaGenericStructureValue& other);
    // The definition with every non-optional field at its default (nested structures with their
    // own defaults, up to 100 levels and 65536 nested values; past that they stay without data);
    // a union definition is refused (the value stays without definition).
    explicit UaGenericStructureValue(const UaStructureDefinition& definition);
    // Decodes the ExtensionObject as setGenericValue does; the status is not reported.
    UaGenericStructureValue(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition);
    // Decodes a body of the encoding (1: binary). A Bad decode leaves the value without
    // definition; another encoding keeps the definition without fields.
    UaGenericStructureValue(const UaByteString& body, int encoding, const UaStructureDefinition& definition);
    ~UaGenericStructureValue() override;
    UaGenericStructureValue& operator=(const UaGenericStructureValue& other);

    using UaAbstractGenericValue::toVariant;

    // No definition, no fields.
    void clear() override;
    UaStructureDefinition getDefinition() const override;
    // Drops the content and takes the definition (no union check); with createDefaults the
    // fields get their defaults, else the value has no fields until it is decoded.
    void setDefinition(const UaStructureDefinition& definition, bool createDefaults);

    // Decodes an ExtensionObject with a binary body (a decoded body is encoded first) of the
    // definition's type. BadInvalidArgument for a union definition, BadNotSupported for other
    // bodies, BadTypeMismatch for another TypeId: the value is then unchanged. A decode that
    // fails clears the value and returns its status.
    OpcUa_StatusCode setGenericValue(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition);

    // BadInvalidArgument for an index outside the fields, BadTypeMismatch for a value that does
    // not fit the field.
    OpcUa_StatusCode setFieldValue(int index, const UaVariant& value);
    // The array must be of the field's own definition (the same record) and the field an
    // ExtensionObject array; else BadTypeMismatch.
    OpcUa_StatusCode setGenericValueArray(int index, const UaGenericStructureValues& values);
    OpcUa_StatusCode setGenericUnionArray(int index, const UaGenericUnionValues& values);
    OpcUa_StatusCode setGenericOptionSetArray(int index, const UaGenericOptionSetValues& values);
    // A nested structure, union or option set of the field's own definition; else BadTypeMismatch.
    OpcUa_StatusCode setGenericValue(int index, const UaGenericStructureValue& value);
    OpcUa_StatusCode setGenericUnion(int index, const UaGenericUnionValue& value);
    OpcUa_StatusCode setGenericOptionSet(int index, const UaGenericOptionSetValue& value);

    // The field as a variant (nested values as ExtensionObjects with binary bodies).
    // BadInvalidArgument outside the fields, BadNoData for an optional field without data.
    UaVariant getFieldValue(int index, OpcUa_StatusCode* status = nullptr) const;
    // The nested value of the field; an empty one with BadTypeMismatch when the field holds
    // another kind.
    UaGenericStructureValue getGenericValue(int index, OpcUa_StatusCode* status = nullptr) const;
    UaGenericStructureValues getGenericValueArray(int index, OpcUa_StatusCode* status = nullptr) const;
    UaGenericUnionValue getGenericUnion(int index, OpcUa_StatusCode* status = nullptr) const;
    UaGenericUnionValues getGenericUnionArray(int index, OpcUa_StatusCode* status = nullptr) const;
    UaGenericOptionSetValue getGenericOptionSet(int index, OpcUa_StatusCode* status = nullptr) const;
    UaGenericOptionSetValues getGenericOptionSetArray(int index, OpcUa_StatusCode* status = nullptr) const;
    bool hasFieldData(int index) const;
    // Drops the data of an optional field; BadInvalidArgument for other fields.
    OpcUa_StatusCode unsetField(int index);
    // Number of field entries (the definition's field count once created or decoded).
    int fieldCount() const;

    // With a union definition (set through setDefinition or a decoder's array) the one field with
    // data is the selected one: the switch field and that field are coded, 0 alone for none.
    OpcUa_StatusCode decode(UaAbstractDecoder& decoder) override;
    // BadInvalidState when the value has fewer field entries than its definition has fields, or
    // for a union with data in more than one field.
    OpcUa_StatusCode encode(UaAbstractEncoder& encoder) const override;

    // Same definition record and equal field data (variants by value, nested values by content).
    bool operator==(const UaGenericStructureValue& other) const;
    bool operator!=(const UaGenericStructureValue& other) const { return !(*this == other); }

    // The shared private, for tests of sharing.
    const UaGenericStructureValuePrivate* privateData() const { return d; }

private:
    friend class UaStructureFieldData;
    friend class UaAbstractGenericValue;
    friend class UaBinaryDecoder;
    friend class UaGenericStructureValues;
    // decode with that definition, the value's private, slots and slot privates placed in one
    // block: a new one, or blockSize(definition) bytes at `at` in a shared block.
    OpcUa_StatusCode decodeWith(UaAbstractDecoder& decoder, const UaStructureDefinition& definition,
                                UaFieldBlock* shared = nullptr, char* at = nullptr);
    static size_t blockSize(const UaStructureDefinition& definition);
    // decodeWith for a definition with a record layout: the value keeps the compact form.
    OpcUa_StatusCode decodePacked(UaBinaryDecoder& decoder, const UaStructureDefinition& definition, const UaPackedLayout& layout);
    // A value in compact form on the record of the block (which it keeps a reference of).
    static UaGenericStructureValue packedValue(const UaStructureDefinition& definition, const UaPackedLayout& layout,
                                               UaPackedBlock* block, char* record);
    // Makes the slots of a value in compact form, once; concurrent readers may call it.
    void unpack() const
    {
        if (isPackedOnly())
        {
            unpackSlow();
        }
    }
    bool isPackedOnly() const;
    void unpackSlow() const;
    void detach();
    // For the setters: the field at the index, with the slots made; false outside the fields.
    bool fieldAt(int index, UaStructureField& field);
    // The slot at the index, of this handle's own (detached) private.
    UaStructureFieldData& slotToWrite(int index);
    void createDefaultFieldValues();
    OpcUa_UInt32 encodingMask() const;
    // The body to decode (pointing into extensionObject or into converted), or the refusal.
    static OpcUa_StatusCode checkExtensionObject(const UaExtensionObjectValue& extensionObject,
                                                 const UaStructureDefinition& definition,
                                                 UaExtensionObjectValue& converted, const OpcUa_ByteString*& body);
    // Decodes a binary body into this value with the definition; a failure clears the value.
    OpcUa_StatusCode decodeBody(const OpcUa_ByteString& body, const UaStructureDefinition& definition);
    UaGenericStructureValuePrivate* d; // never null
};

class UaGenericStructureValues
{
public:
    // An empty array; a union definition is refused (the array keeps an empty definition).
    explicit UaGenericStructureValues(const UaStructureDefinition& definition);
    // One element per ExtensionObject; elements whose body is binary and of the definition's type
    // are decoded, the others stay empty.
    UaGenericStructureValues(const UaExtensionObjectArray& extensionObjects, const UaStructureDefinition& definition);
    UaGenericStructureValues(const UaGenericStructureValues& other);
    ~UaGenericStructureValues();
    UaGenericStructureValues& operator=(const UaGenericStructureValues& other);

    UaStructureDefinition getDefinition() const;
    OpcUa_UInt32 length() const;
    // No bounds check and no copy of a shared array: a change is seen by every handle sharing it.
    UaGenericStructureValue& operator[](OpcUa_UInt32 index);
    const UaGenericStructureValue& operator[](OpcUa_UInt32 index) const;
    // `count` elements at their defaults (sharing one value until changed); earlier ones go.
    void create(OpcUa_UInt32 count);
    // Drops every element, keeps the definition.
    void clear();
    // An ExtensionObject array with a binary body per element; a failing element empties the
    // variant and gives its status.
    OpcUa_StatusCode toVariant(UaVariant& out) const;

    bool operator==(const UaGenericStructureValues& other) const;
    bool operator!=(const UaGenericStructureValues& other) const { return !(*this == other); }

private:
    friend class UaBinaryDecoder;
    friend class UaAbstractGenericValue;
    // No definition and no elements, for a decoder that fills the array.
    UaGenericStructureValues();
    // `count` elements without definition in place of the current ones, for a decoder that
    // replaces each of them.
    void allocateEmpty(OpcUa_UInt32 count, const UaStructureDefinition& definition);
    // As allocateEmpty, with `extra` bytes for the elements' decoded data in the array's own block;
    // gives the block (the array holds its reference) and where the bytes start, or null without
    // memory for them (the elements then get blocks of their own).
    char* allocateForDecode(OpcUa_UInt32 count, const UaStructureDefinition& definition, size_t extra, UaFieldBlock*& block);
    // Elements in compact form on the records of the array (each keeps a reference of its block).
    void adoptPacked(const UaPackedArray& array, const UaStructureDefinition& definition, const UaPackedLayout& layout);
    friend class UaGenericStructureValue;
    const UaStructureDefinition& definitionRef() const;
    UaGenericStructureValuesPrivate* d; // never null
};

#endif
