// The encoder and decoder interfaces through which values of the type system write themselves to
// an encoded stream and read themselves from one: one operation per built-in type, one per array
// of a built-in type, and operations for the generic structure, union and option set values.
// Every operation takes the field name first (OPC UA Binary ignores it) and returns a status.
#ifndef UABASE_UAABSTRACTCODER_H
#define UABASE_UAABSTRACTCODER_H

#include <vector>

#include <opcua_builtintypes.h>

// Declares the contract between typed values and an encoded stream: a decoder whose operations
// fill a caller's object and an encoder whose operations take a value, both reporting success
// through the returned status. A value runs through its fields in definition order and calls the
// matching operation for each one, so the sequence of calls determines the layout. Structure
// values bracket their fields with the namespace calls and, when decoding, with the nesting calls.
// Generic values are handed back to themselves with the coder, which makes the two sides mutually
// recursive. Forward declarations suffice because the signatures take these classes by reference;
// implementations need the full headers.
class UaString;
class UaByteString;
class UaByteBuffer;
class UaDataValue;
class UaDateTime;
class UaStatusPrivate;
class UaExpandedNodeId;
class UaGuid;
class UaLocalizedText;
class UaNodeId;
class UaQualifiedName;
class UaStatusCode;
class UaVariant;
class UaExtensionObjectValue;
class UaGenericStructureValue;
class UaGenericStructureValues;
class UaGenericUnionValue;
class UaGenericUnionValues;
class UaGenericOptionSetValue;
class UaGenericOptionSetValues;
class UaStructureDefinition;
class UaBooleanArray;
class UaByteStringArray;
class UaDataValues;
class UaDateTimeArray;
class UaDiagnosticInfos;
class UaExpandedNodeIdArray;
class UaGuidArray;
class UaLocalizedTextArray;
class UaNodeIdArray;
class UaDoubleArray;
class UaFloatArray;
class UaInt16Array;
class UaInt32Array;
class UaInt64Array;
class UaSByteArray;
class UaUInt16Array;
class UaUInt32Array;
class UaUInt64Array;
class UaQualifiedNameArray;
class UaStatusCodeArray;
class UaStringArray;
class UaVariantArray;
class UaExtensionObjectArray;

// What a coder produces or consumes; the answer of coderKind().
enum UaCoderKind
{
    // Zero is a real kind here, so a result of coderKind() has to be compared with this constant
    // and cannot be tested as a boolean for "no coder".
    UaCoderKind_Binary = 0 // OPC UA Binary
};

// Reading side. Results come back through the reference parameter and the return value carries
// only the status, so a caller has to check the status before using the value. OPC UA Binary has
// no field tags, so the reads must repeat the order and types of the writes; one wrong call shifts
// everything after it.
class UaAbstractDecoder
{
public:
    // Has to be spelled out: the deleted copy constructor below counts as a declared constructor
    // and suppresses the implicit default one, which derived decoders need.
    UaAbstractDecoder() {}
    virtual ~UaAbstractDecoder();

    // UaCoderKind of the encoding read.
    virtual OpcUa_Int32 coderKind() const = 0;

    // One more level of structure nesting; BadEncodingLimitsExceeded at the coder's limit.
    virtual OpcUa_StatusCode enterNestedLevel() = 0;
    // Undoes one enterNestedLevel(). It is needed on the error paths too: if ten sibling
    // structures each entered a level and none left it, the tenth would count as depth 10 instead
    // of 1 and could hit the limit although nothing is deeply nested.
    virtual void leaveNestedLevel() = 0;
    // The namespace of the structure about to be read.
    virtual void pushNamespace(const UaString& namespaceUri) = 0;
    // Ends the scope opened by the matching pushNamespace(). Pushes and pops nest like the
    // structures do, so an early return between them must still pop, or the outer structure's
    // remaining fields would be read under the inner namespace.
    virtual void popNamespace() = 0;

    // In OPC UA Binary a Boolean takes a whole byte, so consecutive Booleans are not packed into
    // bits.
    virtual OpcUa_StatusCode readBoolean(const UaString& fieldName, OpcUa_Boolean& value) = 0;
    // A ByteString is length-prefixed in OPC UA Binary, and length -1 means null, which is
    // distinct from length 0, an empty value.
    virtual OpcUa_StatusCode readByteString(const UaString& fieldName, UaByteString& value) = 0;
    // A DataValue starts with a mask byte in OPC UA Binary that tells which parts follow, so its
    // encoded size varies and absent parts take no space.
    virtual OpcUa_StatusCode readDataValue(const UaString& fieldName, UaDataValue& value) = 0;
    virtual OpcUa_StatusCode readDateTime(const UaString& fieldName, UaDateTime& value) = 0;
    // The target is the private status class, not a public handle. A DiagnosticInfo may contain an
    // inner DiagnosticInfo, so reading one can recurse.
    virtual OpcUa_StatusCode readDiagnosticInfo(const UaString& fieldName, UaStatusPrivate& value) = 0;
    virtual OpcUa_StatusCode readExpandedNodeId(const UaString& fieldName, UaExpandedNodeId& value) = 0;
    virtual OpcUa_StatusCode readGuid(const UaString& fieldName, UaGuid& value) = 0;
    virtual OpcUa_StatusCode readLocalizedText(const UaString& fieldName, UaLocalizedText& value) = 0;
    virtual OpcUa_StatusCode readNodeId(const UaString& fieldName, UaNodeId& value) = 0;
    // The operation fixes the width consumed: 8 bytes for a Double and 4 for a Float in OPC UA
    // Binary. Reading one as the other leaves the stream 4 bytes off for every later field.
    virtual OpcUa_StatusCode readDouble(const UaString& fieldName, OpcUa_Double& value) = 0;
    virtual OpcUa_StatusCode readFloat(const UaString& fieldName, OpcUa_Float& value) = 0;
    virtual OpcUa_StatusCode readInt16(const UaString& fieldName, OpcUa_Int16& value) = 0;
    virtual OpcUa_StatusCode readInt32(const UaString& fieldName, OpcUa_Int32& value) = 0;
    virtual OpcUa_StatusCode readInt64(const UaString& fieldName, OpcUa_Int64& value) = 0;
    virtual OpcUa_StatusCode readSByte(const UaString& fieldName, OpcUa_SByte& value) = 0;
    // Unsigned counterpart of readSByte(). Both consume one byte, so mixing them up keeps the
    // stream aligned but turns 0xFF into 255 instead of -1.
    virtual OpcUa_StatusCode readByte(const UaString& fieldName, OpcUa_Byte& value) = 0;
    virtual OpcUa_StatusCode readUInt16(const UaString& fieldName, OpcUa_UInt16& value) = 0;
    virtual OpcUa_StatusCode readUInt32(const UaString& fieldName, OpcUa_UInt32& value) = 0;
    virtual OpcUa_StatusCode readUInt64(const UaString& fieldName, OpcUa_UInt64& value) = 0;
    virtual OpcUa_StatusCode readQualifiedName(const UaString& fieldName, UaQualifiedName& value) = 0;
    // Two statuses are involved: the return value says whether decoding worked, while value
    // receives the code that was in the stream. A Bad code read successfully is not a failure of
    // the call.
    virtual OpcUa_StatusCode readStatusCode(const UaString& fieldName, UaStatusCode& value) = 0;
    virtual OpcUa_StatusCode readString(const UaString& fieldName, UaString& value) = 0;
    // A Variant names its own content type in the stream and may hold an array of Variants, so
    // this call can recurse without any structure being involved.
    virtual OpcUa_StatusCode readVariant(const UaString& fieldName, UaVariant& value) = 0;
    // The stream carries a type id ahead of the body, so unlike the generic reads below the type
    // need not be known before the call.
    virtual OpcUa_StatusCode readExtensionObject(const UaString& fieldName, UaExtensionObjectValue& value) = 0;
    // The value carries its definition; it decodes itself with this decoder.
    virtual OpcUa_StatusCode readGenericStructure(const UaString& fieldName, UaGenericStructureValue& value) = 0;
    // As for a structure, the definition must be in the value beforehand. In OPC UA Binary a
    // UInt32 switch field precedes the single selected member; 0 means that no member follows.
    virtual OpcUa_StatusCode readGenericUnion(const UaString& fieldName, UaGenericUnionValue& value) = 0;
    // The definition has to be set beforehand here too, because the bytes alone do not tell how
    // the option set is represented.
    virtual OpcUa_StatusCode readGenericOptionSet(const UaString& fieldName, UaGenericOptionSetValue& value) = 0;
    // Shares its target type with readByteString(), so the type of the variable does not show
    // which of the two is meant; the choice of operation does.
    virtual OpcUa_StatusCode readXmlElement(const UaString& fieldName, UaByteString& value) = 0;

    // The array reads take one target container per element type. In OPC UA Binary an Int32 count
    // comes first, with -1 for a null array: three Int32 elements occupy 4 + 3 * 4 = 16 bytes, a
    // null array just 4.
    virtual OpcUa_StatusCode readBooleanArray(const UaString& fieldName, UaBooleanArray& values) = 0;
    virtual OpcUa_StatusCode readByteStringArray(const UaString& fieldName, UaByteStringArray& values) = 0;
    virtual OpcUa_StatusCode readDataValueArray(const UaString& fieldName, UaDataValues& values) = 0;
    virtual OpcUa_StatusCode readDateTimeArray(const UaString& fieldName, UaDateTimeArray& values) = 0;
    // Like the scalar form, this uses a status-related container rather than one named after the
    // OPC UA type.
    virtual OpcUa_StatusCode readDiagnosticInfoArray(const UaString& fieldName, UaDiagnosticInfos& values) = 0;
    virtual OpcUa_StatusCode readExpandedNodeIdArray(const UaString& fieldName, UaExpandedNodeIdArray& values) = 0;
    virtual OpcUa_StatusCode readGuidArray(const UaString& fieldName, UaGuidArray& values) = 0;
    virtual OpcUa_StatusCode readLocalizedTextArray(const UaString& fieldName, UaLocalizedTextArray& values) = 0;
    virtual OpcUa_StatusCode readNodeIdArray(const UaString& fieldName, UaNodeIdArray& values) = 0;
    virtual OpcUa_StatusCode readDoubleArray(const UaString& fieldName, UaDoubleArray& values) = 0;
    virtual OpcUa_StatusCode readFloatArray(const UaString& fieldName, UaFloatArray& values) = 0;
    virtual OpcUa_StatusCode readInt16Array(const UaString& fieldName, UaInt16Array& values) = 0;
    virtual OpcUa_StatusCode readInt32Array(const UaString& fieldName, UaInt32Array& values) = 0;
    virtual OpcUa_StatusCode readInt64Array(const UaString& fieldName, UaInt64Array& values) = 0;
    virtual OpcUa_StatusCode readSByteArray(const UaString& fieldName, UaSByteArray& values) = 0;
    // Bytes go into UaByteBuffer, not into an array class named like its neighbours. In OPC UA
    // Binary a Byte array and a ByteString have the same layout, a length followed by the raw
    // bytes.
    virtual OpcUa_StatusCode readByteArray(const UaString& fieldName, UaByteBuffer& values) = 0;
    virtual OpcUa_StatusCode readUInt16Array(const UaString& fieldName, UaUInt16Array& values) = 0;
    virtual OpcUa_StatusCode readUInt32Array(const UaString& fieldName, UaUInt32Array& values) = 0;
    virtual OpcUa_StatusCode readUInt64Array(const UaString& fieldName, UaUInt64Array& values) = 0;
    virtual OpcUa_StatusCode readQualifiedNameArray(const UaString& fieldName, UaQualifiedNameArray& values) = 0;
    virtual OpcUa_StatusCode readStatusCodeArray(const UaString& fieldName, UaStatusCodeArray& values) = 0;
    virtual OpcUa_StatusCode readStringArray(const UaString& fieldName, UaStringArray& values) = 0;
    virtual OpcUa_StatusCode readVariantArray(const UaString& fieldName, UaVariantArray& values) = 0;
    virtual OpcUa_StatusCode readExtensionObjectArray(const UaString& fieldName, UaExtensionObjectArray& values) = 0;

    // Generic arrays: an Int32 count, then each element decoded by a fresh value of the definition
    // (the vector form's argument, else the array's own). A failure leaves the target empty.
    virtual OpcUa_StatusCode readGenericStructureArray(const UaString& fieldName, std::vector<UaGenericStructureValue>& values,
                                                       const UaStructureDefinition& definition) = 0;
    // With no definition parameter, the array must already hold its definition when the call is
    // made. A derived class that overrides just one of the two overloads hides the other from
    // calls made through the derived type.
    virtual OpcUa_StatusCode readGenericStructureArray(const UaString& fieldName, UaGenericStructureValues& values) = 0;
    virtual OpcUa_StatusCode readGenericUnionArray(const UaString& fieldName, UaGenericUnionValues& values) = 0;
    virtual OpcUa_StatusCode readGenericOptionSetArray(const UaString& fieldName, UaGenericOptionSetValues& values) = 0;
    // Uses the same container as readByteStringArray(), so only the operation name records that
    // the elements are XML.
    virtual OpcUa_StatusCode readXmlElementArray(const UaString& fieldName, UaByteStringArray& values) = 0;

private:
    // Copying is ruled out for derived decoders as well, unless they define it themselves: a copy
    // taken in mid-stream would duplicate nesting and namespace scopes that are meant to be closed
    // once.
    UaAbstractDecoder(const UaAbstractDecoder&) = delete;
    UaAbstractDecoder& operator=(const UaAbstractDecoder&) = delete;
};

// Writing side, mirroring the decoder operation by operation so that a value can use the same
// sequence for both directions. It has no nesting calls: the depth limit is part of the decoder
// interface only. The operations are not const although they leave the value untouched, since
// writing changes the encoder.
class UaAbstractEncoder
{
public:
    UaAbstractEncoder() {}
    virtual ~UaAbstractEncoder();

    // UaCoderKind of the encoding written.
    virtual OpcUa_Int32 coderKind() const = 0;

    // Opens the namespace scope for the structure about to be written, at the same point where the
    // decoder's pushNamespace() is called when reading.
    virtual void pushNamespace(const UaString& namespaceUri) = 0;
    virtual void popNamespace() = 0;

    // Plain C numbers and Booleans are passed by value, class types by const reference. A status
    // that is not Good has to be passed up, since a skipped field would leave the following ones
    // misplaced for the reader.
    virtual OpcUa_StatusCode writeBoolean(const UaString& fieldName, OpcUa_Boolean value) = 0;
    virtual OpcUa_StatusCode writeByteString(const UaString& fieldName, const UaByteString& value) = 0;
    virtual OpcUa_StatusCode writeDataValue(const UaString& fieldName, const UaDataValue& value) = 0;
    virtual OpcUa_StatusCode writeDateTime(const UaString& fieldName, const UaDateTime& value) = 0;
    virtual OpcUa_StatusCode writeDiagnosticInfo(const UaString& fieldName, const UaStatusPrivate& value) = 0;
    virtual OpcUa_StatusCode writeExpandedNodeId(const UaString& fieldName, const UaExpandedNodeId& value) = 0;
    virtual OpcUa_StatusCode writeGuid(const UaString& fieldName, const UaGuid& value) = 0;
    virtual OpcUa_StatusCode writeLocalizedText(const UaString& fieldName, const UaLocalizedText& value) = 0;
    virtual OpcUa_StatusCode writeNodeId(const UaString& fieldName, const UaNodeId& value) = 0;
    virtual OpcUa_StatusCode writeDouble(const UaString& fieldName, OpcUa_Double value) = 0;
    virtual OpcUa_StatusCode writeFloat(const UaString& fieldName, OpcUa_Float value) = 0;
    virtual OpcUa_StatusCode writeInt16(const UaString& fieldName, OpcUa_Int16 value) = 0;
    virtual OpcUa_StatusCode writeInt32(const UaString& fieldName, OpcUa_Int32 value) = 0;
    virtual OpcUa_StatusCode writeInt64(const UaString& fieldName, OpcUa_Int64 value) = 0;
    virtual OpcUa_StatusCode writeSByte(const UaString& fieldName, OpcUa_SByte value) = 0;
    virtual OpcUa_StatusCode writeByte(const UaString& fieldName, OpcUa_Byte value) = 0;
    virtual OpcUa_StatusCode writeUInt16(const UaString& fieldName, OpcUa_UInt16 value) = 0;
    virtual OpcUa_StatusCode writeUInt32(const UaString& fieldName, OpcUa_UInt32 value) = 0;
    virtual OpcUa_StatusCode writeUInt64(const UaString& fieldName, OpcUa_UInt64 value) = 0;
    virtual OpcUa_StatusCode writeQualifiedName(const UaString& fieldName, const UaQualifiedName& value) = 0;
    // The code in value is payload; writing a Bad code successfully still returns a Good status.
    virtual OpcUa_StatusCode writeStatusCode(const UaString& fieldName, const UaStatusCode& value) = 0;
    virtual OpcUa_StatusCode writeString(const UaString& fieldName, const UaString& value) = 0;
    virtual OpcUa_StatusCode writeVariant(const UaString& fieldName, const UaVariant& value) = 0;
    virtual OpcUa_StatusCode writeExtensionObject(const UaString& fieldName, const UaExtensionObjectValue& value) = 0;
    // The value encodes itself with this encoder.
    virtual OpcUa_StatusCode writeGenericStructure(const UaString& fieldName, const UaGenericStructureValue& value) = 0;
    // The selected member is part of the value, so the switch field and the member written after
    // it come from the same object and stay consistent.
    virtual OpcUa_StatusCode writeGenericUnion(const UaString& fieldName, const UaGenericUnionValue& value) = 0;
    virtual OpcUa_StatusCode writeGenericOptionSet(const UaString& fieldName, const UaGenericOptionSetValue& value) = 0;
    virtual OpcUa_StatusCode writeXmlElement(const UaString& fieldName, const UaByteString& value) = 0;

    // The array forms write the count themselves. A caller that also wrote it with writeInt32()
    // would make the reader take the second count as the first element.
    virtual OpcUa_StatusCode writeBooleanArray(const UaString& fieldName, const UaBooleanArray& values) = 0;
    virtual OpcUa_StatusCode writeByteStringArray(const UaString& fieldName, const UaByteStringArray& values) = 0;
    virtual OpcUa_StatusCode writeDataValueArray(const UaString& fieldName, const UaDataValues& values) = 0;
    virtual OpcUa_StatusCode writeDateTimeArray(const UaString& fieldName, const UaDateTimeArray& values) = 0;
    virtual OpcUa_StatusCode writeDiagnosticInfoArray(const UaString& fieldName, const UaDiagnosticInfos& values) = 0;
    virtual OpcUa_StatusCode writeExpandedNodeIdArray(const UaString& fieldName, const UaExpandedNodeIdArray& values) = 0;
    virtual OpcUa_StatusCode writeGuidArray(const UaString& fieldName, const UaGuidArray& values) = 0;
    virtual OpcUa_StatusCode writeLocalizedTextArray(const UaString& fieldName, const UaLocalizedTextArray& values) = 0;
    virtual OpcUa_StatusCode writeNodeIdArray(const UaString& fieldName, const UaNodeIdArray& values) = 0;
    virtual OpcUa_StatusCode writeDoubleArray(const UaString& fieldName, const UaDoubleArray& values) = 0;
    virtual OpcUa_StatusCode writeFloatArray(const UaString& fieldName, const UaFloatArray& values) = 0;
    virtual OpcUa_StatusCode writeInt16Array(const UaString& fieldName, const UaInt16Array& values) = 0;
    virtual OpcUa_StatusCode writeInt32Array(const UaString& fieldName, const UaInt32Array& values) = 0;
    virtual OpcUa_StatusCode writeInt64Array(const UaString& fieldName, const UaInt64Array& values) = 0;
    virtual OpcUa_StatusCode writeSByteArray(const UaString& fieldName, const UaSByteArray& values) = 0;
    virtual OpcUa_StatusCode writeByteArray(const UaString& fieldName, const UaByteBuffer& values) = 0;
    virtual OpcUa_StatusCode writeUInt16Array(const UaString& fieldName, const UaUInt16Array& values) = 0;
    virtual OpcUa_StatusCode writeUInt32Array(const UaString& fieldName, const UaUInt32Array& values) = 0;
    virtual OpcUa_StatusCode writeUInt64Array(const UaString& fieldName, const UaUInt64Array& values) = 0;
    virtual OpcUa_StatusCode writeQualifiedNameArray(const UaString& fieldName, const UaQualifiedNameArray& values) = 0;
    virtual OpcUa_StatusCode writeStatusCodeArray(const UaString& fieldName, const UaStatusCodeArray& values) = 0;
    virtual OpcUa_StatusCode writeStringArray(const UaString& fieldName, const UaStringArray& values) = 0;
    virtual OpcUa_StatusCode writeVariantArray(const UaString& fieldName, const UaVariantArray& values) = 0;
    virtual OpcUa_StatusCode writeExtensionObjectArray(const UaString& fieldName, const UaExtensionObjectArray& values) = 0;

    // Generic arrays: an Int32 count, then each element's own encode.
    virtual OpcUa_StatusCode writeGenericStructureArray(const UaString& fieldName, const std::vector<UaGenericStructureValue>& values) = 0;
    // Counterpart of the read with the array's own definition. Both overloads describe the same
    // layout, a count and then the elements, so the choice depends on the container at hand and
    // the reader may use either form.
    virtual OpcUa_StatusCode writeGenericStructureArray(const UaString& fieldName, const UaGenericStructureValues& values) = 0;
    virtual OpcUa_StatusCode writeGenericUnionArray(const UaString& fieldName, const UaGenericUnionValues& values) = 0;
    virtual OpcUa_StatusCode writeGenericOptionSetArray(const UaString& fieldName, const UaGenericOptionSetValues& values) = 0;
    virtual OpcUa_StatusCode writeXmlElementArray(const UaString& fieldName, const UaByteStringArray& values) = 0;

private:
    // Non-copyable for the same reason as the decoder: open namespace scopes belong to one encoder
    // and one position in its output.
    UaAbstractEncoder(const UaAbstractEncoder&) = delete;
    UaAbstractEncoder& operator=(const UaAbstractEncoder&) = delete;
};

#endif
