// UaVariant: the stack's OpcUa_Variant with value semantics. It holds a scalar, a one-dimensional
// array or a matrix of any built-in type, owns everything it points to and copies deeply.
#ifndef UABASE_UAVARIANT_H
#define UABASE_UAVARIANT_H

#include <string.h>

#include <vector>

#include <opcua_builtintypes.h>

class UaString;
class UaByteString;
class UaByteBuffer;
class UaGuid;
class UaNodeId;
class UaExpandedNodeId;
class UaQualifiedName;
class UaLocalizedText;
class UaDateTime;
class UaDataValue;
class UaExtensionObjectValue;
class UaBooleanArray;
class UaSByteArray;
class UaInt16Array;
class UaUInt16Array;
class UaInt32Array;
class UaUInt32Array;
class UaInt64Array;
class UaUInt64Array;
class UaFloatArray;
class UaDoubleArray;
class UaDateTimeArray;
class UaGuidArray;
class UaStatusCodeArray;
class UaStringArray;
class UaByteStringArray;
class UaNodeIdArray;
class UaExpandedNodeIdArray;
class UaQualifiedNameArray;
class UaLocalizedTextArray;
class UaExtensionObjectArray;
class UaDataValues;
class UaVariantArray;

// The typed array setters and getters of one element type (uavariant_arrays.cpp): takeOver moves
// the array's buffer into the variant (the array is left empty), else a deep copy.
#define UAVARIANT_TYPED_ARRAY_MEMBERS(Name, ArrayClass)                                            \
    void assign##Name##Array(ArrayClass& value, bool takeOver);                                    \
    void assign##Name##Array(const ArrayClass& value);                                             \
    OpcUa_StatusCode assign##Name##Matrix(ArrayClass& value, const UaInt32Array& dimensions, bool takeOver); \
    OpcUa_StatusCode assign##Name##Matrix(const ArrayClass& value, const UaInt32Array& dimensions); \
    OpcUa_StatusCode convertTo##Name##Array(ArrayClass& value) const;

class UaVariant
{
public:
    // ---------------------------------------------------------------- construction
    UaVariant() { clearBytes(); }
    UaVariant(const UaVariant& other)
    {
        if (isPlainScalar(other.m_value))
        {
            m_value = other.m_value;
        }
        else
        {
            copyRawVariant(other.m_value, m_value);
        }
    }
    UaVariant(UaVariant&& other) noexcept : m_value(other.m_value) { other.clearBytes(); }
    UaVariant(const OpcUa_Variant& other) { copyRawVariant(other, m_value); }
    // Deep copy; a null pointer gives the empty variant.
    UaVariant(const OpcUa_Variant* other)
    {
        clearBytes();
        if (other)
        {
            copyRawVariant(*other, m_value);
        }
    }
    // takeOver: the content moves and `other` is left empty; else a deep copy.
    UaVariant(OpcUa_Variant& other, bool takeOver);
    UaVariant(bool value);
    UaVariant(OpcUa_Int32 value);
    UaVariant(OpcUa_Int64 value);
    UaVariant(OpcUa_UInt32 value);
    UaVariant(OpcUa_UInt64 value);
    UaVariant(OpcUa_Double value);
    UaVariant(const char* utf8Text); // a String
    // Other pointers would silently become Booleans.
    template <class T>
    UaVariant(const T*) = delete;
    UaVariant(const UaString& value);
    UaVariant(const UaNodeId& value);
    UaVariant(const UaQualifiedName& value);
    UaVariant(const UaLocalizedText& value);
    UaVariant(UaByteString& value, bool takeOver);

    ~UaVariant()
    {
        if (!isPlainScalar(m_value))
        {
            OpcUa_Variant_Clear(&m_value);
        }
    }

    UaVariant& operator=(const UaVariant& other);
    UaVariant& operator=(UaVariant&& other) noexcept;
    UaVariant& operator=(const OpcUa_Variant& other);
    UaVariant& operator=(const UaString& value);
    UaVariant& operator=(const char* utf8Text);

    void makeEmpty() { OpcUa_Variant_Clear(&m_value); }

    // ---------------------------------------------------------------- raw access and hand-over
    operator const OpcUa_Variant*() const { return &m_value; }

    // Deep copy into the caller's structure, which is initialised (not cleared) first.
    void copyOut(OpcUa_Variant* pTarget) const;
    void copyOut(OpcUa_Variant& target) const { copyOut(&target); }
    // Takes the caller's structure over bit for bit; the caller must not clear it afterwards.
    void adoptRaw(const OpcUa_Variant& source);
    // Forgets the content without freeing it (after a caller took the bytes over).
    void releaseRaw() { clearBytes(); }

    // Deep copy; the target is initialised first, what it held is not freed. Arrays whose
    // count is positive but whose buffer is missing, matrices whose element count overflows and
    // types that cannot be copied give the empty variant.
    static void copyRawVariant(const OpcUa_Variant& source, OpcUa_Variant& target);

    // ---------------------------------------------------------------- queries
    OpcUa_Byte builtInTypeId() const { return m_value.Datatype; }
    OpcUa_Byte dimensionKind() const { return m_value.ArrayType; }
    bool isArray() const { return m_value.ArrayType == OpcUa_VariantArrayType_Array; }
    bool isMatrix() const { return m_value.ArrayType == OpcUa_VariantArrayType_Matrix; }
    bool isNullValue() const { return m_value.Datatype == OpcUaType_Null; }
    // Element count of an array, -1 for anything else.
    OpcUa_Int32 arrayElementCount() const;
    // Dimension lengths in a buffer from OpcUa_Memory_Alloc owned by the caller (null when there
    // are none): the element count of an array, the lengths of a matrix.
    OpcUa_UInt32* arrayDimensionsRaw(OpcUa_UInt32& count) const;
    // The element at the index as a scalar; the byte at the index of a ByteString scalar.
    UaVariant arrayElement(OpcUa_UInt32 index) const;
    // The element at the flat index (last dimension fastest) of an array or matrix as a scalar; an
    // element of a Variant array or matrix is the held variant as it is (scalar, array or matrix).
    // Empty for a scalar or an index out of range.
    UaVariant element(OpcUa_UInt32 index) const;
    // An array (dimensions null) or matrix of the type from the elements, copied: a scalar of the
    // type fills its slot, anything else leaves the slot at its default; for the Variant type each
    // element is stored as it is. BadInvalidArgument for a type outside 1..25, BadOutOfMemory.
    OpcUa_StatusCode assignElements(OpcUa_BuiltInType type, const std::vector<UaVariant>& elements,
                                    const UaInt32Array* dimensions = nullptr);
    // The same, taking the elements' content over (they are empty afterwards): no copies.
    OpcUa_StatusCode assignElements(OpcUa_BuiltInType type, std::vector<UaVariant>&& elements,
                                    const UaInt32Array* dimensions = nullptr);
    UaNodeId dataTypeId() const;
    UaNodeId encodingTypeId() const;

    // Size of one array element of the type as the stack lays it out; 0 for type 0 and
    // for ids outside 0..25.
    static OpcUa_UInt32 builtInTypeSize(OpcUa_Byte builtInType);

    // Element count of a matrix: the product of its lengths, 0 when there are no dimensions or a
    // length is not positive, -1 when the product does not fit a signed 32-bit count.
    static OpcUa_Int32 matrixElementCount(OpcUa_Int32 noOfDimensions, const OpcUa_Int32* dimensions);

    // ---------------------------------------------------------------- scalar setters
    void assignBoolean(bool value);
    void assignBoolean(OpcUa_Boolean value);
    void assignSByte(OpcUa_SByte value);
    void assignByte(OpcUa_Byte value);
    void assignInt16(OpcUa_Int16 value);
    void assignUInt16(OpcUa_UInt16 value);
    void assignInt32(OpcUa_Int32 value);
    void assignUInt32(OpcUa_UInt32 value);
    void assignInt64(OpcUa_Int64 value);
    void assignUInt64(OpcUa_UInt64 value);
    void assignFloat(OpcUa_Float value);
    void assignDouble(OpcUa_Double value);
    void assignString(const UaString& value);
    void assignDateTime(const UaDateTime& value);
    void assignGuid(const UaGuid& value);
    void assignNodeId(const UaNodeId& value);
    void assignExpandedNodeId(const UaExpandedNodeId& value);
    void assignStatusCode(OpcUa_StatusCode value);
    void assignQualifiedName(const UaQualifiedName& value);
    void assignLocalizedText(const UaLocalizedText& value);
    void assignByteString(UaByteString& value, bool takeOver);
    void assignByteString(const UaByteString& value);
    void assignXmlElement(UaByteString& value, bool takeOver);
    void assignXmlElement(const UaString& value);
    // takeOver moves the content out when the data value is its only owner; else a deep copy.
    void assignDataValue(UaDataValue& value, bool takeOver);
    void assignDataValue(const UaDataValue& value);

    // ---------------------------------------------------------------- array and matrix setters
    // A one-dimensional array of `count` elements of the type (1..24). takeOver: the variant
    // takes the buffer (from OpcUa_Memory_Alloc) and the elements; else they are deep-copied.
    // BadInvalidArgument for an unusable type or count (the variant unchanged), BadOutOfMemory
    // (the variant empty); on failure a buffer given with takeOver still belongs to the caller.
    OpcUa_StatusCode assignRawArray(OpcUa_BuiltInType type, OpcUa_UInt32 count, OpcUa_Void* elements, bool takeOver);
    // A matrix: the lengths are checked against the count first (checkMatrixDimensions); a
    // refusal leaves the variant unchanged.
    OpcUa_StatusCode assignRawMatrix(OpcUa_BuiltInType type, OpcUa_UInt32 count, OpcUa_Void* elements,
                                     OpcUa_UInt32 noOfDimensions, const OpcUa_Int32* dimensions, bool takeOver);
    void assignByteArray(UaByteBuffer& value, bool takeOver);
    void assignByteArray(const UaByteBuffer& value);

    // Good when the lengths describe `elementCount` elements: all -1 or all 0 (count 0), or all
    // positive with a product equal to the count and at most 2147483647; else BadInvalidArgument.
    static OpcUa_StatusCode checkMatrixDimensions(OpcUa_UInt32 elementCount, const OpcUa_Int32* dimensions,
                                                  OpcUa_UInt32 noOfDimensions);

    // ---------------------------------------------------------------- scalar getters
    // Each writes its output only on Good, except convertToDateTime, which gives the empty
    // variant's null time with BadOutOfRange. Arrays, matrices and unconvertible types give
    // BadOutOfRange (convertToBoolean: BadTypeMismatch for scalars outside Boolean..String).
    // convertToBoolean reads only the texts true/false (any case) and 1/0; other texts give BadOutOfRange.
    OpcUa_StatusCode convertToBoolean(OpcUa_Boolean& value) const;
    OpcUa_StatusCode convertToBoolean(bool& value) const;
    OpcUa_StatusCode convertToSByte(OpcUa_SByte& value) const;
    OpcUa_StatusCode convertToByte(OpcUa_Byte& value) const;
    OpcUa_StatusCode convertToInt16(OpcUa_Int16& value) const;
    OpcUa_StatusCode convertToUInt16(OpcUa_UInt16& value) const;
    OpcUa_StatusCode convertToInt32(OpcUa_Int32& value) const;
    OpcUa_StatusCode convertToUInt32(OpcUa_UInt32& value) const;
    OpcUa_StatusCode convertToInt64(OpcUa_Int64& value) const;
    OpcUa_StatusCode convertToUInt64(OpcUa_UInt64& value) const;
    OpcUa_StatusCode convertToFloat(OpcUa_Float& value) const;
    OpcUa_StatusCode convertToDouble(OpcUa_Double& value) const;
    OpcUa_StatusCode convertToDateTime(UaDateTime& value) const;
    OpcUa_StatusCode convertToGuid(UaGuid& value) const;
    OpcUa_StatusCode convertToNodeId(UaNodeId& value) const;
    OpcUa_StatusCode convertToExpandedNodeId(UaExpandedNodeId& value) const;
    OpcUa_StatusCode convertToStatusCode(OpcUa_StatusCode& value) const;
    OpcUa_StatusCode convertToQualifiedName(UaQualifiedName& value) const;
    OpcUa_StatusCode convertToLocalizedText(UaLocalizedText& value) const;
    OpcUa_StatusCode convertToDataValue(UaDataValue* pValue) const;
    OpcUa_StatusCode convertToByteString(UaByteString& value) const;

    // ---------------------------------------------------------------- array getters
    OpcUa_StatusCode convertToByteArray(UaByteBuffer& value) const;

    // ---------------------------------------------------------------- array text, conversion, defaults
    // Reads "{a,b,c}" or "{a|b|c}" into a String array variant (emptied first, whatever the
    // result). BadOutOfRange for a text of fewer than three characters other than "{}",
    // BadTypeMismatch when the braces are missing.
    static OpcUa_StatusCode parseArrayText(const OpcUa_String& text, UaVariant& stringArray);
    // Converts between built-in types and between scalar and array form; the variant changes only
    // on success.
    OpcUa_StatusCode convertInPlace(OpcUa_BuiltInType targetType, bool toArray);
    // The starting value of a type: a scalar for a value rank below 0, an empty array for 0 and 1,
    // a matrix of zero lengths for 2 and more.
    static UaVariant defaultValue(OpcUa_BuiltInType type, OpcUa_Int32 valueRank);

    // ---------------------------------------------------------------- text and comparison
    UaString displayText() const;
    UaString fullText() const;
    static bool isEqualRaw(const OpcUa_Variant& a, const OpcUa_Variant& b);
    bool operator==(const UaVariant& other) const { return isEqualRaw(m_value, other.m_value); }
    bool operator!=(const UaVariant& other) const { return !isEqualRaw(m_value, other.m_value); }

    // ---------------------------------------------------------------- typed arrays and extension objects
    // (uavariant_arrays.cpp)
    void arrayDimensions(UaUInt32Array& dimensions) const;
    static OpcUa_StatusCode checkMatrixDimensions(OpcUa_UInt32 elementCount, const UaInt32Array& dimensions);
    // takeOver moves the wrapper's structure into the variant (the wrapper is left empty).
    void assignExtensionObject(UaExtensionObjectValue& value, bool takeOver);
    void assignExtensionObject(const UaExtensionObjectValue& value);
    OpcUa_StatusCode convertToExtensionObject(UaExtensionObjectValue& value) const;
    static OpcUa_StatusCode parseArrayText(const OpcUa_String& text, UaStringArray& strings);
    OpcUa_StatusCode convertToExtensionObjectMatrix(UaExtensionObjectArray& elements, UaInt32Array& dimensions) const;
    OpcUa_StatusCode assignByteMatrix(const UaByteBuffer& value, const UaInt32Array& dimensions);
    UAVARIANT_TYPED_ARRAY_MEMBERS(Boolean, UaBooleanArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(SByte, UaSByteArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Int16, UaInt16Array)
    UAVARIANT_TYPED_ARRAY_MEMBERS(UInt16, UaUInt16Array)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Int32, UaInt32Array)
    UAVARIANT_TYPED_ARRAY_MEMBERS(UInt32, UaUInt32Array)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Int64, UaInt64Array)
    UAVARIANT_TYPED_ARRAY_MEMBERS(UInt64, UaUInt64Array)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Float, UaFloatArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Double, UaDoubleArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(DateTime, UaDateTimeArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Guid, UaGuidArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(StatusCode, UaStatusCodeArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(String, UaStringArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(ByteString, UaByteStringArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(XmlElement, UaByteStringArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(NodeId, UaNodeIdArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(ExpandedNodeId, UaExpandedNodeIdArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(QualifiedName, UaQualifiedNameArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(LocalizedText, UaLocalizedTextArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(ExtensionObject, UaExtensionObjectArray)
    UAVARIANT_TYPED_ARRAY_MEMBERS(DataValue, UaDataValues)
    UAVARIANT_TYPED_ARRAY_MEMBERS(Variant, UaVariantArray)

private:
    // Scalars whose bytes are the whole value: copied and dropped without the stack.
    static bool isPlainScalar(const OpcUa_Variant& v)
    {
        return v.ArrayType == OpcUa_VariantArrayType_Scalar &&
               (v.Datatype <= OpcUaType_Double || v.Datatype == OpcUaType_DateTime || v.Datatype == OpcUaType_StatusCode);
    }
    void clearBytes() { memset(&m_value, 0, sizeof(m_value)); }
    void setScalar(OpcUa_Byte type)
    {
        if (isPlainScalar(m_value))
        {
            clearBytes();
        }
        else
        {
            OpcUa_Variant_Clear(&m_value);
        }
        m_value.Datatype = type;
    }

    OpcUa_Variant m_value;
};

#undef UAVARIANT_TYPED_ARRAY_MEMBERS

#endif
