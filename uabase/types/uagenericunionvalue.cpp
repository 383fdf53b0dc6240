// UaGenericUnionValue and UaGenericUnionValues.
#include <uabase/uagenericunionvalue.h>

#include <opcua_statuscodes.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include "uagenericvalue_p.h"

// Holds a union value whose layout is given at run time by a structure definition, and arrays of
// such values, both as reference-counted handles whose copies share one private block. A switch
// field picks the active field, with 0 meaning none, and the data stored beside it belongs to that
// field. Typed setters check their arguments and go through store(), which gives the handle its
// own block before writing. Extension object bodies take another path: the definition is installed
// first, then decode() reads the body against it. encode() writes the switch field, then the
// selected field.
class UaGenericUnionValuePrivate
{
public:
    // The count starts at 0, so each new block must go through addRef() before a handle owns it.
    UaGenericUnionValuePrivate() : m_refCount(0), m_switchField(0) {}
    std::atomic<OpcUa_Int32> m_refCount;
    UaStructureDefinition m_definition;
    // Counts fields from 1, while getField() counts from 0; 0 means no field is selected.
    OpcUa_Int32 m_switchField;
    UaStructureFieldData m_data;
};

// Shared block behind an array handle. The definition lives here as well as in the elements, so an
// array of length 0 still knows its type.
class UaGenericUnionValuesPrivate
{
public:
    explicit UaGenericUnionValuesPrivate(const UaStructureDefinition& definition)
        : m_definition(definition), m_refCount(0), m_count(0), m_elements(nullptr)
    {
    }
    // Deleting the elements drops each one's reference to its own block, so element values copied
    // elsewhere survive the array.
    ~UaGenericUnionValuesPrivate() { delete[] m_elements; }
    UaStructureDefinition m_definition;
    std::atomic<OpcUa_Int32> m_refCount;
    OpcUa_UInt32 m_count;
    // Null while m_count is 0; the two are set together.
    UaGenericUnionValue* m_elements;
};

namespace
{
// One block shared by all values without a definition, so a default-constructed value allocates
// nothing of its own. It is never deleted, so handles destroyed late in program shutdown can still
// compare against it. It must never be written to: code that stores something first replaces d
// with a new block.
UaGenericUnionValuePrivate* emptyPrivate()
{
    static UaGenericUnionValuePrivate* const s_empty = new UaGenericUnionValuePrivate();
    return s_empty;
}

inline UaGenericUnionValuePrivate* addRef(UaGenericUnionValuePrivate* p)
{
    // The shared empty block is not counted, here or in release(); both must skip it, or its count
    // would drift and it could be deleted.
    if (p != emptyPrivate())
    {
        // Relaxed order is enough for taking a reference, because the caller already holds one
        // that keeps the block alive.
        p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

inline void release(UaGenericUnionValuePrivate* p)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes done through other handles visible before the block
    // is deleted.
    if (p != emptyPrivate() && p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        delete p;
    }
}

// Array blocks have no shared empty instance, so every one of them is counted.
inline UaGenericUnionValuesPrivate* addRef(UaGenericUnionValuesPrivate* p)
{
    p->m_refCount.fetch_add(1, std::memory_order_relaxed);
    return p;
}

inline void release(UaGenericUnionValuesPrivate* p)
{
    if (p->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        delete p;
    }
}

} // namespace

// ================================================================== UaGenericUnionValue

UaGenericUnionValue::UaGenericUnionValue() : d(emptyPrivate()) {}

UaGenericUnionValue::UaGenericUnionValue(const UaGenericUnionValue& other) : d(addRef(other.d)) {}

// A definition that is not a union is ignored and the value stays empty. Otherwise the new value
// has the type but no selected field.
UaGenericUnionValue::UaGenericUnionValue(const UaStructureDefinition& definition) : d(emptyPrivate())
{
    if (definition.isUnion())
    {
        d = addRef(new UaGenericUnionValuePrivate());
        d->m_definition = definition;
    }
}

// The status is dropped here; call setGenericUnion() directly to learn why a value came out empty.
UaGenericUnionValue::UaGenericUnionValue(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition)
    : d(emptyPrivate())
{
    (void)setGenericUnion(extensionObject, definition);
}

// Takes a body that has already been extracted. With an encoding other than binary nothing is
// read, and the value keeps the definition with switch field 0.
UaGenericUnionValue::UaGenericUnionValue(const UaByteString& body, int encoding, const UaStructureDefinition& definition)
    : d(emptyPrivate())
{
    if (!definition.isUnion())
    {
        return;
    }
    d = addRef(new UaGenericUnionValuePrivate());
    // decode() takes the type from d, so the definition has to be in place before it runs.
    d->m_definition = definition;
    if (encoding == OpcUa_ExtensionObjectEncoding_Binary)
    {
        UaBinaryDecoder decoder;
        if (decoder.open(body).isGood() && OpcUa_IsBad(decode(decoder)))
        {
            // A body that fails to decode leaves a value without a definition, not a typed one
            // with nothing selected.
            clear();
        }
    }
}

UaGenericUnionValue::~UaGenericUnionValue()
{
    release(d);
}

UaGenericUnionValue& UaGenericUnionValue::operator=(const UaGenericUnionValue& other)
{
    // The new reference is taken before the old one is dropped. In a self-assignment with count 1
    // the count goes 1, 2, 1; the other order would reach 0 and delete the block still in use.
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

// Drops the definition along with the data, unlike clear() on the array class, which keeps its
// definition.
void UaGenericUnionValue::clear()
{
    release(d);
    d = emptyPrivate();
}

// Gives this handle a block of its own before a write, so that copies sharing the old one do not
// change. Only the definition is carried over; the switch field starts at 0 and the data is
// default-constructed.
void UaGenericUnionValue::detach()
{
    // The caller sets switch field and data afterwards.
    if (d == emptyPrivate() || d->m_refCount.load(std::memory_order_acquire) > 1)
    {
        UaGenericUnionValuePrivate* p = addRef(new UaGenericUnionValuePrivate());
        // Must come before release(d), which may delete the block being read.
        p->m_definition = d->m_definition;
        release(d);
        d = p;
    }
}

UaStructureDefinition UaGenericUnionValue::getDefinition() const
{
    return d->m_definition;
}

int UaGenericUnionValue::getSwitchField() const
{
    return d->m_switchField;
}

UaStructureField UaGenericUnionValue::getSelectedField() const
{
    // Switch field 1 maps to getField(0). With nothing selected a default-constructed field is
    // returned.
    if (d->m_switchField >= 1)
    {
        return d->m_definition.getField(d->m_switchField - 1);
    }
    return UaStructureField();
}

// Dispatches on the kind of the stored data, not on the switch field. Nested structures, unions
// and option sets are converted with binary encoding; a kind without a case gives an empty
// variant.
UaVariant UaGenericUnionValue::getValueAsVariant() const
{
    UaVariant result;
    const UaStructureFieldData& data = d->m_data;
    switch (data.kind())
    {
    case FieldDataKind_Variant:
        result = data.variant();
        break;
    case FieldDataKind_GenericValue:
        data.genericValuePtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
        break;
    case FieldDataKind_GenericValueArray:
        data.genericValueArray().toVariant(result);
        break;
    case FieldDataKind_GenericUnion:
        data.genericUnionPtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
        break;
    case FieldDataKind_GenericUnionArray:
        data.genericUnionArrayPtr()->toVariant(result);
        break;
    case FieldDataKind_GenericOptionSet:
        data.genericOptionSetPtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
        break;
    case FieldDataKind_GenericOptionSetArray:
        data.genericOptionSetArrayPtr()->toVariant(result, OpcUa_ExtensionObjectEncoding_Binary);
        break;
    default:
        break;
    }
    return result;
}

// Validates without touching the value, so a caller can still keep its old content on failure.
// body is a raw pointer, so the caller must keep both extensionObject and converted alive while
// reading it.
OpcUa_StatusCode UaGenericUnionValue::checkExtensionObject(const UaExtensionObjectValue& extensionObject,
                                                           const UaStructureDefinition& definition,
                                                           UaExtensionObjectValue& converted, const OpcUa_ByteString*& body)
{
    body = nullptr;
    if (!definition.isUnion())
    {
        return OpcUa_BadInvalidArgument;
    }
    return uaGenericBinaryBody(extensionObject, definition.getBinaryEncodingId(), converted, body);
}

// Failure has two outcomes. If the extension object or the definition is rejected, the old value
// stays; once the check has passed, the old content is gone and a decoding failure leaves the
// value empty.
OpcUa_StatusCode UaGenericUnionValue::setGenericUnion(const UaExtensionObjectValue& extensionObject, const UaStructureDefinition& definition)
{
    UaExtensionObjectValue converted;
    const OpcUa_ByteString* body = nullptr;
    OpcUa_StatusCode status = checkExtensionObject(extensionObject, definition, converted, body);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // A fresh block is used instead of detach() because the definition is replaced too.
    release(d);
    d = addRef(new UaGenericUnionValuePrivate());
    d->m_definition = definition;
    UaBinaryDecoder decoder;
    status = decoder.open(*body).statusCode();
    if (OpcUa_IsGood(status))
    {
        status = decode(decoder);
    }
    if (OpcUa_IsBad(status))
    {
        clear();
        return uaMaskedDecodeStatus(status);
    }
    return OpcUa_Good;
}

// Shared first step of the setters. With three fields, 0 to 3 are accepted, 3 yields getField(2),
// and -1 or 4 gives BadInvalidArgument. For 0, field is left untouched, so callers must not check
// their value against it.
OpcUa_StatusCode UaGenericUnionValue::selectField(int switchField, UaStructureField& field) const
{
    if (switchField < 0 || switchField > d->m_definition.getChildCount())
    {
        return OpcUa_BadInvalidArgument;
    }
    if (switchField > 0)
    {
        field = d->m_definition.getField(switchField - 1);
    }
    return OpcUa_Good;
}

// Switch field and data are replaced together, so data never stays behind from a previously
// selected field. Callers validate first; nothing is checked here.
void UaGenericUnionValue::store(int switchField, const UaStructureFieldData& data)
{
    detach();
    d->m_switchField = switchField;
    d->m_data = data;
}

// Switch field 0 deselects and ignores the value. All checks and the conversion finish before
// store(), so any error leaves the union unchanged.
OpcUa_StatusCode UaGenericUnionValue::setValue(int switchField, const UaVariant& value)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    UaStructureFieldData data;
    if (switchField > 0)
    {
        if (!isValidFieldValue(field, value))
        {
            return OpcUa_BadTypeMismatch;
        }
        // The conversion works on a copy, so the caller's variant stays as it was.
        UaVariant copy(value);
        status = variantToFieldData(field, copy, data);
        if (OpcUa_IsBad(status))
        {
            return status;
        }
    }
    store(switchField, data);
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericUnionValue::setGenericValueArray(int switchField, const UaGenericStructureValues& values)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // The array must carry exactly the field's definition, even when it has no elements. The test
    // is skipped for 0 because no field was looked up.
    if (switchField > 0 && (!isNestedArrayField(field) || values.getDefinition() != field.getStructureDefinition()))
    {
        return OpcUa_BadTypeMismatch;
    }
    // Switch field 0 stores default data and drops the passed array.
    store(switchField, switchField > 0 ? UaStructureFieldData(values) : UaStructureFieldData());
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericUnionValue::setGenericUnionArray(int switchField, const UaGenericUnionValues& values)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // A nested union's definition is also a structure definition, so the test is the same as for
    // structure arrays.
    if (switchField > 0 && (!isNestedArrayField(field) || values.getDefinition() != field.getStructureDefinition()))
    {
        return OpcUa_BadTypeMismatch;
    }
    store(switchField, switchField > 0 ? UaStructureFieldData(values) : UaStructureFieldData());
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericUnionValue::setGenericOptionSetArray(int switchField, const UaGenericOptionSetValues& values)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    if (switchField > 0 && values.getDefinition() != field.getOptionSetDefinition())
    {
        return OpcUa_BadTypeMismatch;
    }
    store(switchField, switchField > 0 ? UaStructureFieldData(values) : UaStructureFieldData());
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericUnionValue::setGenericValue(int switchField, const UaGenericStructureValue& value)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // Requires a scalar nested field; a single structure is not accepted for an array field.
    if (switchField > 0 && (!isNestedScalarField(field) || value.getDefinition() != field.getStructureDefinition()))
    {
        return OpcUa_BadTypeMismatch;
    }
    store(switchField, switchField > 0 ? UaStructureFieldData(value) : UaStructureFieldData());
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericUnionValue::setGenericUnion(int switchField, const UaGenericUnionValue& value)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // An empty value has a default definition, so it is refused unless the field's definition
    // equals that.
    if (switchField > 0 && (!isNestedScalarField(field) || value.getDefinition() != field.getStructureDefinition()))
    {
        return OpcUa_BadTypeMismatch;
    }
    store(switchField, switchField > 0 ? UaStructureFieldData(value) : UaStructureFieldData());
    return OpcUa_Good;
}

OpcUa_StatusCode UaGenericUnionValue::setGenericOptionSet(int switchField, const UaGenericOptionSetValue& value)
{
    UaStructureField field;
    OpcUa_StatusCode status = selectField(switchField, field);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // The empty-definition test is needed on its own: a field without an option set and a value
    // without a definition could otherwise compare equal and pass.
    if (switchField > 0 && (field.isArrayField() || field.getOptionSetDefinition().isEmptyDefinition() ||
                            value.getDefinition() != field.getOptionSetDefinition()))
    {
        return OpcUa_BadTypeMismatch;
    }
    store(switchField, switchField > 0 ? UaStructureFieldData(value) : UaStructureFieldData());
    return OpcUa_Good;
}

// Generates one typed getter. The stored kind decides; on a mismatch the caller gets the fallback
// value, and BadTypeMismatch if a status pointer was passed. status may be null.
#define UA_UNION_GETTER(Method, Type, KindWanted, Getter, EmptyValue)        \
    Type UaGenericUnionValue::Method(OpcUa_StatusCode* status) const          \
    {                                                                         \
        const bool ok = d->m_data.kind() == (KindWanted);                     \
        if (status != nullptr)                                                \
        {                                                                     \
            *status = ok ? OpcUa_Good : OpcUa_BadTypeMismatch;                \
        }                                                                     \
        return ok ? d->m_data.Getter() : EmptyValue;                          \
    }

// After setGenericValue() with a field selected, getGenericValue() returns the structure, while
// getGenericUnion() returns an empty union with BadTypeMismatch.
UA_UNION_GETTER(getGenericValue, UaGenericStructureValue, FieldDataKind_GenericValue, genericValue, UaGenericStructureValue())
UA_UNION_GETTER(getGenericValueArray, UaGenericStructureValues, FieldDataKind_GenericValueArray, genericValueArray,
                UaGenericStructureValues(UaStructureDefinition()))
UA_UNION_GETTER(getGenericUnion, UaGenericUnionValue, FieldDataKind_GenericUnion, genericUnion, UaGenericUnionValue())
UA_UNION_GETTER(getGenericUnionArray, UaGenericUnionValues, FieldDataKind_GenericUnionArray, genericUnionArray,
                UaGenericUnionValues(UaStructureDefinition()))
UA_UNION_GETTER(getGenericOptionSet, UaGenericOptionSetValue, FieldDataKind_GenericOptionSet, genericOptionSet, UaGenericOptionSetValue())
UA_UNION_GETTER(getGenericOptionSetArray, UaGenericOptionSetValues, FieldDataKind_GenericOptionSetArray, genericOptionSetArray,
                UaGenericOptionSetValues(UaOptionSetDefinition()))

OpcUa_StatusCode UaGenericUnionValue::decode(UaAbstractDecoder& decoder)
{
    const UaStructureDefinition definition = d->m_definition;
    // An unsupported definition is refused before anything is read, so the decoder has not moved.
    const OpcUa_StatusCode support = definition.supportStatus();
    if (OpcUa_IsNotGood(support))
    {
        return support;
    }
    // Unions can contain unions, so each one counts as a nesting level. If entering fails there is
    // no level to leave; after it succeeds, every path reaches leaveNestedLevel().
    OpcUa_StatusCode status = decoder.enterNestedLevel();
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    OpcUa_UInt32 switchField = 0;
    status = decoder.readUInt32(UaString(), switchField);
    // Compared as unsigned, before any cast to int. A value of 4294967295 is rejected here,
    // whereas cast first it would become -1.
    if (OpcUa_IsGood(status) && switchField > (OpcUa_UInt32)definition.getChildCount())
    {
        // The field's encoding is unknown, so nothing after it can be read in step.
        status = OpcUa_BadDecodingError;
    }
    UaStructureFieldData data;
    if (OpcUa_IsGood(status) && switchField > 0)
    {
        // decodeField() reports failure through status, so data must not be used until that has
        // been checked below.
        data = decodeField(decoder, definition.getField((int)switchField - 1), status);
    }
    decoder.leaveNestedLevel();
    // A failed decode leaves the value as it was; a good one keeps no stale data.
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // Done last, so copies sharing the old block keep their content and this handle gets a new one
    // when needed.
    detach();
    d->m_switchField = (OpcUa_Int32)switchField;
    d->m_data = data;
    return status;
}

// Writes the switch field as an unsigned 32-bit number, then the selected field. With nothing
// selected, the 0 is the whole encoding.
OpcUa_StatusCode UaGenericUnionValue::encode(UaAbstractEncoder& encoder) const
{
    if (d->m_definition.isEmptyDefinition())
    {
        return OpcUa_BadInvalidState; // no type: nothing a reader could tell apart from another
    }
    const OpcUa_StatusCode support = d->m_definition.supportStatus();
    if (OpcUa_IsNotGood(support))
    {
        return support;
    }
    const OpcUa_Int32 switchField = d->m_switchField;
    OpcUa_StatusCode status = encoder.writeUInt32(UaString("SwitchField"), switchField > 0 ? (OpcUa_UInt32)switchField : 0);
    // Returning here for 0 also keeps getField() from being called with -1.
    if (OpcUa_IsNotGood(status) || switchField <= 0)
    {
        return status;
    }
    return encodeField(encoder, d->m_definition.getField(switchField - 1), d->m_data);
}

bool UaGenericUnionValue::operator==(const UaGenericUnionValue& other) const
{
    // Handles on the same block are equal without a deep comparison; this also covers two empty
    // values.
    if (d == other.d)
    {
        return true;
    }
    return d->m_definition == other.d->m_definition && d->m_switchField == other.d->m_switchField &&
           uaFieldDataEqual(d->m_data, other.d->m_data);
}

// ================================================================== UaGenericUnionValues

UaGenericUnionValues::UaGenericUnionValues(const UaStructureDefinition& definition)
    : d(addRef(new UaGenericUnionValuesPrivate(definition.isUnion() ? definition : UaStructureDefinition())))
{
}

// The result has one element per extension object, so indexes match the input. An entry with no
// usable body stays a default-constructed, empty union instead of shortening the array or failing
// it.
UaGenericUnionValues::UaGenericUnionValues(const UaExtensionObjectArray& extensionObjects, const UaStructureDefinition& definition)
    : d(addRef(new UaGenericUnionValuesPrivate(UaStructureDefinition())))
{
    if (!definition.isUnion())
    {
        return;
    }
    d->m_definition = definition;
    const OpcUa_UInt32 count = extensionObjects.length();
    if (count == 0)
    {
        return;
    }
    d->m_elements = new UaGenericUnionValue[count];
    d->m_count = count;
    const UaNodeId encodingId = definition.getBinaryEncodingId();
    const UaDecodeBudgetScope budget; // the bodies together
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        // Declared inside the loop so that it outlives body, which is copied into a UaByteString
        // below.
        UaExtensionObjectValue converted;
        if (const OpcUa_ByteString* body = uaGenericElementBody(extensionObjects[i], encodingId, converted))
        {
            d->m_elements[i] = UaGenericUnionValue(UaByteString(*body), OpcUa_ExtensionObjectEncoding_Binary, definition);
        }
    }
}

UaGenericUnionValues::UaGenericUnionValues(const UaGenericUnionValues& other) : d(addRef(other.d)) {}

UaGenericUnionValues::~UaGenericUnionValues()
{
    release(d);
}

UaGenericUnionValues& UaGenericUnionValues::operator=(const UaGenericUnionValues& other)
{
    addRef(other.d);
    release(d);
    d = other.d;
    return *this;
}

UaStructureDefinition UaGenericUnionValues::getDefinition() const
{
    return d->m_definition;
}

// Valid indexes run from 0 to this value minus 1; at 0 there is no element storage at all.
OpcUa_UInt32 UaGenericUnionValues::length() const
{
    return d->m_count;
}

UaGenericUnionValue& UaGenericUnionValues::operator[](OpcUa_UInt32 index)
{
    return d->m_elements[index];
}

const UaGenericUnionValue& UaGenericUnionValues::operator[](OpcUa_UInt32 index) const
{
    return d->m_elements[index];
}

// Replaces the content with count elements that have the array's definition and nothing selected.
// Other handles on the old block keep their elements.
void UaGenericUnionValues::create(OpcUa_UInt32 count)
{
    UaGenericUnionValuesPrivate* p = addRef(new UaGenericUnionValuesPrivate(d->m_definition));
    if (count != 0)
    {
        p->m_elements = new UaGenericUnionValue[count];
        p->m_count = count;
        // All elements start out sharing this one block, so creating 1000 of them allocates one
        // union block, not 1000. Each element separates from it at its first store().
        const UaGenericUnionValue initial(d->m_definition);
        for (OpcUa_UInt32 i = 0; i < count; ++i)
        {
            p->m_elements[i] = initial;
        }
    }
    // Released only now because the new block was built from the old one's definition.
    release(d);
    d = p;
}

// Unlike create(), the elements get no definition. They have to be assigned typed values before
// encoding, since encode() answers BadInvalidState for a value without one.
void UaGenericUnionValues::allocateEmpty(OpcUa_UInt32 count)
{
    // An unshared array that is still empty can be filled in place; in every other case a new
    // block is needed, because the old one is shared or already owns elements.
    if (d->m_refCount.load(std::memory_order_acquire) <= 1 && d->m_count == 0)
    {
        if (count != 0)
        {
            d->m_elements = new UaGenericUnionValue[count];
            d->m_count = count;
        }
        return;
    }
    UaGenericUnionValuesPrivate* p = addRef(new UaGenericUnionValuesPrivate(d->m_definition));
    if (count != 0)
    {
        p->m_elements = new UaGenericUnionValue[count];
        p->m_count = count;
    }
    release(d);
    d = p;
}

// Keeps the definition, so create() can be called again for the same type. An array that is
// already empty and unshared is left alone, which saves an allocation.
void UaGenericUnionValues::clear()
{
    if (d->m_refCount.load(std::memory_order_acquire) <= 1 && d->m_count == 0)
    {
        return;
    }
    UaGenericUnionValuesPrivate* p = addRef(new UaGenericUnionValuesPrivate(d->m_definition));
    release(d);
    d = p;
}

OpcUa_StatusCode UaGenericUnionValues::toVariant(UaVariant& out) const
{
    // Emptied first, so on failure the caller sees an empty variant, not an old value or part of
    // the array.
    out.makeEmpty();
    UaExtensionObjectArray objects;
    OpcUa_StatusCode status = objects.allocate(d->m_count);
    // Stops at the first element that cannot be converted, and that element's status is returned.
    for (OpcUa_UInt32 i = 0; i < d->m_count && OpcUa_IsGood(status); ++i)
    {
        status = d->m_elements[i].toExtensionObject(objects[i], OpcUa_ExtensionObjectEncoding_Binary);
    }
    if (OpcUa_IsGood(status))
    {
        out.assignExtensionObjectArray(objects, true);
    }
    return status;
}

bool UaGenericUnionValues::operator==(const UaGenericUnionValues& other) const
{
    if (d == other.d)
    {
        return true;
    }
    // Definitions count as well, so two arrays of length 0 with different types are not equal.
    // Equal counts also keep the loop below within both arrays.
    if (d->m_definition != other.d->m_definition || d->m_count != other.d->m_count)
    {
        return false;
    }
    for (OpcUa_UInt32 i = 0; i < d->m_count; ++i)
    {
        if (d->m_elements[i] != other.d->m_elements[i])
        {
            return false;
        }
    }
    return true;
}
