// UaVariant with typed arrays and extension object values: the array and matrix setters, the
// array getters and the extension object setter and getter.
#include <string.h>

#include <utility>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uavariant.h>

namespace
{
// Moves typed arrays, matrices and extension objects into and out of a variant. The setters pass
// the caller's buffer to assignRawArray or assignRawMatrix, either to be copied or to be taken
// over, and in the second case the caller's array lets go of it only after a good status. The
// getters build a deep copy or a converted array first and then hand that buffer to the output, so
// the variant they read stays unchanged. A status counts as good only when its two top bits are
// clear, so an uncertain status is handled as a failure.
bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }

// Hands a one-dimensional array variant's buffer to a typed array; the variant is left empty.
template <class A>
void takeArray(UaVariant& array, A& out)
{
    // This is a reference into the variant, not a copy, so the length and the buffer pointer have
    // to be read before releaseRaw makes the variant let go of them. Read afterwards, they would
    // no longer describe the buffer and it would be lost.
    const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(array);
    const OpcUa_Int32 count = raw.Value.Array.Length;
    typename A::ElementType* buffer = static_cast<typename A::ElementType*>(raw.Value.Array.Value.Array);
    array.releaseRaw();
    // An array without a buffer is a legal empty or null array. The output is emptied explicitly
    // so that it doesn't keep its earlier elements.
    if (!buffer)
    {
        out.removeAll();
        return;
    }
    // From here the output owns the buffer and will free it. A negative length, which marks a null
    // array, is clamped to 0 because the typed arrays count without a sign.
    out.adoptRaw(count > 0 ? count : 0, buffer);
}

// The array getters: the empty variant gives an empty output; a one-dimensional array of the
// type a copy; with `readsText`, a String scalar holding array text ("{1,2,3}") its elements
// converted to the type. Anything else is BadOutOfRange and leaves the output as it was.
template <class A>
OpcUa_StatusCode getArray(const OpcUa_Variant& v, OpcUa_Byte type, bool readsText, A& out)
{
    // The empty variant is a success, not a type error: a caller that reads an unset value gets an
    // empty array and a good status.
    if (v.Datatype == OpcUaType_Null)
    {
        out.removeAll();
        return OpcUa_Good;
    }
    if (readsText && v.ArrayType == OpcUa_VariantArrayType_Scalar && v.Datatype == OpcUaType_String)
    {
        // The conversion works in place, so it runs on a private copy and the variant behind v
        // keeps its text. For "{1,2,3}" and Int32 the copy becomes an Int32 array of three
        // elements, which is then moved to the output.
        UaVariant converted(v);
        // Every failure is folded into BadOutOfRange, whether the braces are missing or one
        // element doesn't fit the type. The output hasn't been touched at this point.
        if (!isGood(converted.convertInPlace(static_cast<OpcUa_BuiltInType>(type), true)))
        {
            return OpcUa_BadOutOfRange;
        }
        const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(converted);
        // takeArray casts the buffer to the element type without looking at it, so both the type
        // and the array form are confirmed before the cast.
        if (raw.Datatype != type || raw.ArrayType != OpcUa_VariantArrayType_Array)
        {
            return OpcUa_BadOutOfRange;
        }
        takeArray(converted, out);
        return OpcUa_Good;
    }
    if (v.ArrayType != OpcUa_VariantArrayType_Array || v.Datatype != type)
    {
        return OpcUa_BadOutOfRange;
    }
    const OpcUa_Int32 count = v.Value.Array.Length;
    // A positive length without a buffer is inconsistent and is refused before anything tries to
    // copy from it.
    if (count > 0 && !v.Value.Array.Value.Array)
    {
        return OpcUa_BadOutOfRange;
    }
    // Zero and negative lengths both end here. An empty array and a null array therefore look the
    // same to the caller, and no copy is made for either.
    if (count <= 0)
    {
        out.removeAll();
        return OpcUa_Good;
    }
    OpcUa_Variant copy;
    // The copy is deep, so strings and other element contents get their own memory. It is made
    // before the output changes, which keeps the old output intact when memory runs out.
    UaVariant::copyRawVariant(v, copy);
    // The copy call gives no status here, so its result is judged by what it left behind: another
    // type or a missing buffer means that it failed. Clearing releases whatever part was
    // allocated.
    if (copy.Datatype != type || !copy.Value.Array.Value.Array)
    {
        OpcUa_Variant_Clear(&copy);
        return OpcUa_BadOutOfMemory;
    }
    UaVariant holder;
    // The raw copy goes through a holder variant so that takeArray can be used for it too. The
    // holder is empty after the handover, so its destructor doesn't free the elements that now
    // belong to the output.
    holder.adoptRaw(copy);
    takeArray(holder, out);
    return OpcUa_Good;
}
} // namespace

// ---------------------------------------------------------------------------------- typed arrays

#define UAVARIANT_TYPED_ARRAY_IMPLEMENT(Name, ArrayClass, typeId, readsText)                               \
    void UaVariant::assign##Name##Array(ArrayClass& value, bool takeOver)                                   \
    {                                                                                                       \
        if (!takeOver)                                                                                      \
        {                                                                                                   \
            assign##Name##Array(static_cast<const ArrayClass&>(value));                                     \
        }                                                                                                   \
        else if (isGood(assignRawArray(typeId, value.length(), value.rawData(), true)))                     \
        {                                                                                                   \
            value.releaseRaw();                                                                             \
        }                                                                                                   \
    }                                                                                                       \
    void UaVariant::assign##Name##Array(const ArrayClass& value)                                            \
    {                                                                                                       \
        assignRawArray(typeId, value.length(), const_cast<ArrayClass::ElementType*>(value.rawData()), false); \
    }                                                                                                       \
    OpcUa_StatusCode UaVariant::assign##Name##Matrix(ArrayClass& value, const UaInt32Array& dimensions,     \
                                                     bool takeOver)                                         \
    {                                                                                                       \
        if (!takeOver)                                                                                      \
        {                                                                                                   \
            return assign##Name##Matrix(static_cast<const ArrayClass&>(value), dimensions);                 \
        }                                                                                                   \
        const OpcUa_StatusCode status = assignRawMatrix(typeId, value.length(), value.rawData(),            \
                                                        dimensions.length(), dimensions.rawData(), true);   \
        if (isGood(status))                                                                                 \
        {                                                                                                   \
            value.releaseRaw();                                                                             \
        }                                                                                                   \
        return status;                                                                                      \
    }                                                                                                       \
    OpcUa_StatusCode UaVariant::assign##Name##Matrix(const ArrayClass& value, const UaInt32Array& dimensions) \
    {                                                                                                       \
        return assignRawMatrix(typeId, value.length(), const_cast<ArrayClass::ElementType*>(value.rawData()), \
                               dimensions.length(), dimensions.rawData(), false);                           \
    }                                                                                                       \
    OpcUa_StatusCode UaVariant::convertTo##Name##Array(ArrayClass& value) const                             \
    {                                                                                                       \
        return getArray(m_value, typeId, readsText, value);                                                 \
    }

// Each use defines five methods for one element type: two array setters, two matrix setters and
// the getter. In the setters with takeOver, value.releaseRaw follows only a good status; without
// it two owners would free the same buffer, and after a failure it would leak. The last argument
// decides about text: convertToInt32Array reads the String scalar "{1,2,3}" as three elements,
// while convertToNodeIdArray refuses any String scalar. ByteString and XmlElement share one array
// class and differ just in the type id, so a getter for one refuses an array of the other.
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Boolean, UaBooleanArray, OpcUaType_Boolean, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(SByte, UaSByteArray, OpcUaType_SByte, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Int16, UaInt16Array, OpcUaType_Int16, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(UInt16, UaUInt16Array, OpcUaType_UInt16, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Int32, UaInt32Array, OpcUaType_Int32, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(UInt32, UaUInt32Array, OpcUaType_UInt32, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Int64, UaInt64Array, OpcUaType_Int64, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(UInt64, UaUInt64Array, OpcUaType_UInt64, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Float, UaFloatArray, OpcUaType_Float, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Double, UaDoubleArray, OpcUaType_Double, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(DateTime, UaDateTimeArray, OpcUaType_DateTime, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Guid, UaGuidArray, OpcUaType_Guid, true)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(StatusCode, UaStatusCodeArray, OpcUaType_StatusCode, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(ByteString, UaByteStringArray, OpcUaType_ByteString, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(XmlElement, UaByteStringArray, OpcUaType_XmlElement, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(NodeId, UaNodeIdArray, OpcUaType_NodeId, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(ExpandedNodeId, UaExpandedNodeIdArray, OpcUaType_ExpandedNodeId, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(QualifiedName, UaQualifiedNameArray, OpcUaType_QualifiedName, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(LocalizedText, UaLocalizedTextArray, OpcUaType_LocalizedText, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(ExtensionObject, UaExtensionObjectArray, OpcUaType_ExtensionObject, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(DataValue, UaDataValues, OpcUaType_DataValue, false)
UAVARIANT_TYPED_ARRAY_IMPLEMENT(Variant, UaVariantArray, OpcUaType_Variant, false)

// Strings: the setters as above; the getter reads array text into the output directly.
void UaVariant::assignStringArray(UaStringArray& value, bool takeOver)
{
    // The cast to const selects the copying overload. Without it the call would not reach that
    // overload by its type.
    if (!takeOver)
    {
        assignStringArray(static_cast<const UaStringArray&>(value));
    }
    else if (isGood(assignRawArray(OpcUaType_String, value.length(), value.rawData(), true)))
    {
        // The array gives up its buffer only once the variant has accepted it. After a failed
        // assignment the caller still owns the strings.
        value.releaseRaw();
    }
}

void UaVariant::assignStringArray(const UaStringArray& value)
{
    // The const_cast is needed because one raw setter serves both modes. The last argument, false,
    // asks for a copy, so the caller's strings remain its own.
    assignRawArray(OpcUaType_String, value.length(), const_cast<OpcUa_String*>(value.rawData()), false);
}

OpcUa_StatusCode UaVariant::assignStringMatrix(UaStringArray& value, const UaInt32Array& dimensions, bool takeOver)
{
    if (!takeOver)
    {
        return assignStringMatrix(static_cast<const UaStringArray&>(value), dimensions);
    }
    // The element count and the dimensions travel together, so the raw setter can compare them:
    // six strings go with dimensions {2,3}. Only the elements are taken over; the dimensions array
    // is const and stays with the caller.
    const OpcUa_StatusCode status = assignRawMatrix(OpcUaType_String, value.length(), value.rawData(),
                                                    dimensions.length(), dimensions.rawData(), true);
    // The setter returns its status, unlike the array setters, so a caller can tell that a refused
    // matrix is still in its own array.
    if (isGood(status))
    {
        value.releaseRaw();
    }
    return status;
}

OpcUa_StatusCode UaVariant::assignStringMatrix(const UaStringArray& value, const UaInt32Array& dimensions)
{
    // As with the string array, the elements are copied from a buffer that is const for the
    // caller.
    return assignRawMatrix(OpcUaType_String, value.length(), const_cast<OpcUa_String*>(value.rawData()),
                           dimensions.length(), dimensions.rawData(), false);
}

OpcUa_StatusCode UaVariant::convertToStringArray(UaStringArray& value) const
{
    // Text is parsed straight into the output, because its elements are wanted as strings and need
    // no conversion. This branch also differs from the other getters on failure: the output is
    // emptied and the parser's own status is returned, for example BadTypeMismatch for "abc".
    if (m_value.ArrayType == OpcUa_VariantArrayType_Scalar && m_value.Datatype == OpcUaType_String)
    {
        return parseArrayText(m_value.Value.String, value);
    }
    // String scalars were handled above, so the text option is off. Only the empty variant and
    // real String arrays can succeed from here.
    return getArray(m_value, OpcUaType_String, false, value);
}

OpcUa_StatusCode UaVariant::parseArrayText(const OpcUa_String& text, UaStringArray& strings)
{
    // Parsed before the output is emptied: the text may be one of its elements.
    UaVariant parsed;
    const OpcUa_StatusCode status = parseArrayText(text, parsed);
    if (!isGood(status))
    {
        // A refused text leaves an empty array, never the previous strings, so a caller that
        // ignores the status can't mistake old elements for parsed ones.
        strings.removeAll();
        return status;
    }
    // Adopting the new buffer replaces the strings the output held, and with them possibly the
    // text itself. That is why this step comes last and nothing reads the text afterwards.
    takeArray(parsed, strings);
    return OpcUa_Good;
}

OpcUa_StatusCode UaVariant::assignByteMatrix(const UaByteBuffer& value, const UaInt32Array& dimensions)
{
    // A buffer size is signed and may be zero or below; such a size becomes 0 elements. Without
    // the check a size of -1 would turn into 4294967295 when cast to unsigned.
    const OpcUa_Int32 size = value.size();
    return assignRawMatrix(OpcUaType_Byte, size > 0 ? static_cast<OpcUa_UInt32>(size) : 0,
                           const_cast<OpcUa_Byte*>(value.data()), dimensions.length(), dimensions.rawData(), false);
}

// ---------------------------------------------------------------------------------- dimensions

void UaVariant::arrayDimensions(UaUInt32Array& dimensions) const
{
    OpcUa_UInt32 count = 0;
    // The lengths come back as a new buffer that the output adopts, so it isn't freed here. A null
    // result means there are no dimensions to report, and the output is then emptied.
    OpcUa_UInt32* lengths = arrayDimensionsRaw(count);
    if (lengths)
    {
        dimensions.adoptRaw(count, lengths);
    }
    else
    {
        dimensions.removeAll();
    }
}

OpcUa_StatusCode UaVariant::checkMatrixDimensions(OpcUa_UInt32 elementCount, const UaInt32Array& dimensions)
{
    // The typed array is only unpacked here; the raw overload applies the rules, so both forms
    // accept and refuse the same dimensions.
    return checkMatrixDimensions(elementCount, dimensions.rawData(), dimensions.length());
}

OpcUa_StatusCode UaVariant::convertToExtensionObjectMatrix(UaExtensionObjectArray& elements,
                                                           UaInt32Array& dimensions) const
{
    // The empty variant empties both outputs and succeeds, as it does in the array getters. Beyond
    // this point the outputs change only together and only on success.
    if (m_value.Datatype == OpcUaType_Null)
    {
        elements.removeAll();
        dimensions.removeAll();
        return OpcUa_Good;
    }
    const OpcUa_VariantMatrixValue& matrix = m_value.Value.Matrix;
    // The datatype alone doesn't tell a matrix from an array or a scalar, and reading the matrix
    // member of another form would misread the union. The reference above only names the member;
    // its fields are read after the form has been checked, thanks to the short-circuit order.
    if (m_value.ArrayType != OpcUa_VariantArrayType_Matrix || m_value.Datatype != OpcUaType_ExtensionObject ||
        matrix.NoOfDimensions < 0 || (matrix.NoOfDimensions > 0 && !matrix.Dimensions))
    {
        return OpcUa_BadTypeMismatch;
    }
    const OpcUa_Int32 count = matrixElementCount(matrix.NoOfDimensions, matrix.Dimensions);
    if (count < 0)
    {
        return OpcUa_BadTypeMismatch; // more elements than a count can hold
    }
    // A matrix can have a shape without elements: dimensions {0,3} give a count of 0. The shape is
    // still reported, so the elements come back empty and the dimensions as {0,3}.
    if (count == 0)
    {
        UaInt32Array lengths;
        // The lengths are copied into a local array first. If that fails, both outputs still hold
        // what they had before.
        const OpcUa_StatusCode status = lengths.copyFromRaw(matrix.NoOfDimensions, matrix.Dimensions);
        if (!isGood(status))
        {
            return status;
        }
        elements.removeAll();
        dimensions = std::move(lengths);
        return OpcUa_Good;
    }
    if (!matrix.Value.Array)
    {
        return OpcUa_BadTypeMismatch;
    }
    OpcUa_Variant copy;
    // One deep copy supplies both outputs, the element buffer and the dimension buffer, so either
    // both are available or neither is used.
    copyRawVariant(m_value, copy);
    // The copy is checked for both buffers because each is handed to a different owner below. An
    // incomplete copy is cleared and reported as lack of memory.
    if (copy.ArrayType != OpcUa_VariantArrayType_Matrix || !copy.Value.Matrix.Value.Array || !copy.Value.Matrix.Dimensions)
    {
        OpcUa_Variant_Clear(&copy);
        return OpcUa_BadOutOfMemory;
    }
    // The two outputs divide the copy between them. It must not be cleared after this, since its
    // pointers now refer to memory owned by the output arrays.
    elements.adoptRaw(count, copy.Value.Matrix.Value.ExtensionObjectArray);
    dimensions.adoptRaw(copy.Value.Matrix.NoOfDimensions, copy.Value.Matrix.Dimensions);
    return OpcUa_Good;
}

// ---------------------------------------------------------------------------------- extension objects

void UaVariant::assignExtensionObject(UaExtensionObjectValue& value, bool takeOver)
{
    if (!takeOver)
    {
        assignExtensionObject(static_cast<const UaExtensionObjectValue&>(value));
        return;
    }
    // The new structure is allocated before any content moves. If the allocation fails, the
    // variant ends up empty and the wrapper still owns its object, so nothing is lost or shared.
    OpcUa_ExtensionObject* moved =
        static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    // Setting the empty value first drops what the variant held. Writing the union below without
    // this step would leak the old content.
    setScalar(OpcUaType_Null);
    if (!moved)
    {
        return; // the value keeps its content
    }
    // This copies the structure bit by bit, so for a moment both sides point to the same body.
    // forgetContent must follow at once, without a clear in between, or the body would be freed
    // under the variant.
    memcpy(moved, static_cast<OpcUa_ExtensionObject*>(value), sizeof(OpcUa_ExtensionObject));
    value.forgetContent();
    m_value.Datatype = OpcUaType_ExtensionObject;
    m_value.ArrayType = OpcUa_VariantArrayType_Scalar;
    m_value.Value.ExtensionObject = moved;
}

void UaVariant::assignExtensionObject(const UaExtensionObjectValue& value)
{
    // The clone is made while the variant still has its old value, and only then is the variant
    // emptied. A null clone leaves it empty, and as there is no status the caller can notice that
    // only by looking at the variant.
    OpcUa_ExtensionObject* copy = value.clone();
    setScalar(OpcUaType_Null);
    if (copy)
    {
        m_value.Datatype = OpcUaType_ExtensionObject;
        m_value.ArrayType = OpcUa_VariantArrayType_Scalar;
        m_value.Value.ExtensionObject = copy;
    }
}

OpcUa_StatusCode UaVariant::convertToExtensionObject(UaExtensionObjectValue& value) const
{
    // The empty variant is refused here, in contrast to the array getters, and so is a scalar
    // whose object pointer is null.
    if (m_value.ArrayType != OpcUa_VariantArrayType_Scalar || m_value.Datatype != OpcUaType_ExtensionObject ||
        !m_value.Value.ExtensionObject)
    {
        return OpcUa_BadOutOfRange;
    }
    // The object is copied into a local wrapper and moved out only after success. A failed copy
    // leaves the caller's value as it was, and the local wrapper disposes of any partial content.
    UaExtensionObjectValue copy;
    const OpcUa_StatusCode status =
        OpcUa_ExtensionObject_CopyTo(m_value.Value.ExtensionObject, static_cast<OpcUa_ExtensionObject*>(copy));
    if (!isGood(status))
    {
        return status;
    }
    value = std::move(copy);
    return OpcUa_Good;
}
