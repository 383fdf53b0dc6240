// Typed arrays: one class per element type, each the sole owner of a plain buffer of the
// stack's structures (count + pointer, exactly as the stack's requests and responses carry
// arrays). Buffers come from OpcUa_Memory_Alloc, so they move to and from the stack and the
// variants without copying (adoptRaw, releaseRaw).
//
// Every class offers the same operations (see UA_TYPED_ARRAY_MEMBERS); they differ only in the
// element type and in a few extras declared with the class. The arrays of the standard
// structures are in uastructurearrays.h.
#ifndef UABASE_UAARRAYTEMPLATES_H
#define UABASE_UAARRAYTEMPLATES_H

#include <opcua_builtintypes.h>

class UaVariant;

// What the shared code needs to know of an element type.
struct UaArrayElementType
{
    OpcUa_UInt32 size;
    // OpcUaType_* of a built-in element; OpcUaType_Null for a structure element.
    OpcUa_Byte builtInType;
    // The structure's descriptor (its Initialize, Clear, CopyTo and Compare); null for built-ins.
    const OpcUa_EncodeableType* structure;
};

// The shared implementation of the typed arrays, on untyped buffers. Counts are element counts;
// byte sizes beyond 32 bits count as an allocation failure.
namespace UaArrayCore
{
// Clears every element (when the type owns memory) and frees the buffer; count 0, null pointer.
void removeAll(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data);
// removeAll, then a buffer of `newCount` initialised elements. BadOutOfMemory leaves it empty.
OpcUa_StatusCode allocate(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                          OpcUa_UInt32 newCount);
// Resizes keeping the first elements. Growing without memory leaves the array as it was
// (BadOutOfMemory); shrinking always drops the tail.
OpcUa_StatusCode setLength(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                           OpcUa_UInt32 newCount);
// removeAll, then a deep copy of `sourceCount` elements. BadOutOfMemory leaves it empty.
OpcUa_StatusCode copyFrom(const UaArrayElementType& type, OpcUa_UInt32& count, OpcUa_Void*& data,
                          OpcUa_UInt32 sourceCount, const OpcUa_Void* source);
// Equal counts and equal elements.
bool isEqual(const UaArrayElementType& type, OpcUa_UInt32 countA, const OpcUa_Void* a, OpcUa_UInt32 countB,
             const OpcUa_Void* b);
// Element operations by type.
void initializeElements(const UaArrayElementType& type, OpcUa_Void* elements, OpcUa_UInt32 count);
void clearElements(const UaArrayElementType& type, OpcUa_Void* elements, OpcUa_UInt32 count);
OpcUa_StatusCode copyElement(const UaArrayElementType& type, const OpcUa_Void* source, OpcUa_Void* target);
} // namespace UaArrayCore

// The operations every typed array has (T: the element type). Indexes are not checked.
#define UA_TYPED_ARRAY_MEMBERS(Name, T)                                                               \
public:                                                                                               \
    typedef T ElementType;                                                                            \
    T& operator[](OpcUa_UInt32 index) { return m_data[index]; }                                       \
    const T& operator[](OpcUa_UInt32 index) const { return m_data[index]; }                           \
    /* Element count and buffer, as the stack takes them; rawData is null when empty. */              \
    OpcUa_UInt32 length() const { return m_noOfElements; }                                            \
    T* rawData() { return m_data; }                                                                   \
    const T* rawData() const { return m_data; }                                                       \
    /* Clears every element and frees the buffer. */                                                 \
    void removeAll();                                                                                 \
    /* A new buffer of initialised elements; old contents are dropped. BadOutOfMemory: empty. */     \
    OpcUa_StatusCode allocate(OpcUa_UInt32 count);                                                    \
    /* Keeps the first elements, initialises new ones. Growing without memory changes nothing. */    \
    OpcUa_StatusCode setLength(OpcUa_UInt32 count);                                                   \
    /* Takes over a buffer from OpcUa_Memory_Alloc holding `count` initialised elements. A negative   \
       count takes nothing (the caller keeps the buffer) and leaves the array empty. */               \
    void adoptRaw(OpcUa_Int32 count, T* buffer);                                                      \
    void adoptRaw(OpcUa_UInt32 count, T* buffer);                                                     \
    /* Hands the buffer and its elements to the caller (read length() first); the array is empty. */ \
    T* releaseRaw();                                                                                  \
    /* Deep copy of `count` elements; 0 or less, or a null source, give an empty array and Good.      \
       BadOutOfMemory leaves the array empty. */                                                      \
    OpcUa_StatusCode copyFromRaw(OpcUa_Int32 count, const T* source);                                 \
    bool operator==(const Name& other) const;                                                         \
    bool operator!=(const Name& other) const { return !(*this == other); }                            \
                                                                                                      \
private:                                                                                              \
    OpcUa_UInt32 m_noOfElements;                                                                      \
    T* m_data;                                                                                        \
                                                                                                      \
public:

// Construction, copy (deep), move and destruction.
#define UA_TYPED_ARRAY_VALUE_MEMBERS(Name, T)                                                         \
public:                                                                                               \
    Name() : m_noOfElements(0), m_data(nullptr) {}                                                    \
    Name(const Name& other);                                                                          \
    Name(Name&& other) noexcept : m_noOfElements(other.m_noOfElements), m_data(other.m_data)          \
    {                                                                                                 \
        other.m_noOfElements = 0;                                                                     \
        other.m_data = nullptr;                                                                       \
    }                                                                                                 \
    /* A deep copy of `count` elements; 0 or less or a null source give an empty array. */           \
    Name(OpcUa_Int32 count, const T* source);                                                         \
    virtual ~Name();                                                                                  \
    /* Deep copy; without memory the array is left empty. */                                         \
    Name& operator=(const Name& other);                                                               \
    Name& operator=(Name&& other) noexcept;

#define UA_TYPED_ARRAY(Name, T)           \
    UA_TYPED_ARRAY_VALUE_MEMBERS(Name, T) \
    UA_TYPED_ARRAY_MEMBERS(Name, T)

// The variant operations of the built-in element arrays.
#define UA_TYPED_ARRAY_FROM_VARIANT                                                                   \
    /* Reads a one-dimensional variant array of the element type; BadTypeMismatch for anything        \
       else, the array then as it was (as after BadOutOfMemory). takeOver: the array takes the        \
       variant's buffer, which the caller must then forget (re-initialise the variant, never          \
       clear it). */                                                                                  \
    OpcUa_StatusCode copyFromVariant(const OpcUa_Variant& source, OpcUa_Boolean takeOver);            \
    OpcUa_StatusCode copyFromVariant(const OpcUa_Variant& source);                                    \
    OpcUa_StatusCode copyFromVariant(const UaVariant& source);

// ---------------------------------------------------------------------------------- plain elements

class UaBooleanArray
{
    UA_TYPED_ARRAY(UaBooleanArray, OpcUa_Boolean)
};

class UaSByteArray
{
    UA_TYPED_ARRAY(UaSByteArray, OpcUa_SByte)
};

class UaInt16Array
{
    UA_TYPED_ARRAY(UaInt16Array, OpcUa_Int16)
};

class UaUInt16Array
{
    UA_TYPED_ARRAY(UaUInt16Array, OpcUa_UInt16)
};

class UaInt32Array
{
    UA_TYPED_ARRAY(UaInt32Array, OpcUa_Int32)
};

class UaUInt32Array
{
    UA_TYPED_ARRAY(UaUInt32Array, OpcUa_UInt32)
    // Clears the target and makes it a UInt32 array: takeOver moves the buffer (this array is
    // left empty), else a copy. BadOutOfMemory leaves the target empty and this array unchanged.
    OpcUa_StatusCode copyToVariant(OpcUa_Variant& target, OpcUa_Boolean takeOver);
};

class UaInt64Array
{
    UA_TYPED_ARRAY(UaInt64Array, OpcUa_Int64)
};

class UaUInt64Array
{
    UA_TYPED_ARRAY(UaUInt64Array, OpcUa_UInt64)
};

class UaFloatArray
{
    UA_TYPED_ARRAY(UaFloatArray, OpcUa_Float)
};

class UaDoubleArray
{
    UA_TYPED_ARRAY(UaDoubleArray, OpcUa_Double)
};

class UaDateTimeArray
{
    UA_TYPED_ARRAY(UaDateTimeArray, OpcUa_DateTime)
    UA_TYPED_ARRAY_FROM_VARIANT
};

class UaGuidArray
{
    UA_TYPED_ARRAY(UaGuidArray, OpcUa_Guid)
};

class UaStatusCodeArray
{
    UA_TYPED_ARRAY(UaStatusCodeArray, OpcUa_StatusCode)
};

// ---------------------------------------------------------------------------------- structured elements

class UaStringArray
{
    UA_TYPED_ARRAY(UaStringArray, OpcUa_String)
};

class UaByteStringArray
{
    UA_TYPED_ARRAY(UaByteStringArray, OpcUa_ByteString)
    UA_TYPED_ARRAY_FROM_VARIANT
};

class UaNodeIdArray
{
    UA_TYPED_ARRAY(UaNodeIdArray, OpcUa_NodeId)
    UA_TYPED_ARRAY_FROM_VARIANT
    // Clears the target and makes it a NodeId array holding copies; this array keeps its
    // contents. BadOutOfMemory leaves the target empty.
    OpcUa_StatusCode copyToVariant(OpcUa_Variant& target) const;
};

class UaExpandedNodeIdArray
{
    UA_TYPED_ARRAY(UaExpandedNodeIdArray, OpcUa_ExpandedNodeId)
};

class UaQualifiedNameArray
{
    UA_TYPED_ARRAY(UaQualifiedNameArray, OpcUa_QualifiedName)
};

class UaLocalizedTextArray
{
    UA_TYPED_ARRAY(UaLocalizedTextArray, OpcUa_LocalizedText)
};

class UaExtensionObjectArray
{
    UA_TYPED_ARRAY(UaExtensionObjectArray, OpcUa_ExtensionObject)
};

class UaVariantArray
{
    UA_TYPED_ARRAY(UaVariantArray, OpcUa_Variant)
};

class UaDataValues
{
    UA_TYPED_ARRAY(UaDataValues, OpcUa_DataValue)
};

#endif
