// UaBinaryDecoder: OPC UA Binary over the stack's binary decoder and a memory stream that reads
// the caller's bytes in place. Decoded values reach the caller's objects without a second copy
// where the class allows it; only a Good read changes the target. Structure nesting is counted
// in the stack decoder, against its maximum depth. Every operation on a decoder that is not open
// returns BadInvalidState.
#ifndef UABASE_UABINARYDECODER_H
#define UABASE_UABINARYDECODER_H

#include <opcua_decoder.h>
#include <opcua_messagecontext.h>
#include <uabase/uaabstractcoder.h>
#include <uabase/uastatuscode.h>

struct UaPackedLayout;
struct UaPackedArray;

// What the decoders have read that the input does not bound: values that take no bytes.
struct UaDecodeBudget
{
    OpcUa_UInt64 length = 0;          // bytes of the inputs
    OpcUa_UInt32 sizelessElements = 0; // generic array elements that may take no bytes
    OpcUa_UInt64 nestedValues = 0;     // structure and union values entered
};

// While one lives, the decoders opened on this thread share its budget: the bodies of one array
// of ExtensionObjects, each read by a decoder of its own, are bounded together. A decoder opened
// in a scope is closed before the scope ends.
class UaDecodeBudgetScope
{
public:
    UaDecodeBudgetScope();
    ~UaDecodeBudgetScope();
    UaDecodeBudgetScope(const UaDecodeBudgetScope&) = delete;
    UaDecodeBudgetScope& operator=(const UaDecodeBudgetScope&) = delete;
    static UaDecodeBudget* current();

private:
    UaDecodeBudget m_budget;
    UaDecodeBudget* m_outer;
};

class UaBinaryDecoder : public UaAbstractDecoder
{
public:
    UaBinaryDecoder();
    ~UaBinaryDecoder() override;

    // Reads the bytes in place: they must stay unchanged until close. Closes first when open; a
    // failure leaves the decoder closed.
    UaStatus open(const OpcUa_ByteString& data);
    UaStatus open(const UaByteString& data);
    void close();
    bool isOpen() const { return m_decoder != nullptr; }
    // The read position in bytes.
    OpcUa_StatusCode getPosition(OpcUa_UInt32& position);
    // The context handed to the stack's readers (valid while open): its MaxArrayLength (0: no
    // limit) also bounds the generic arrays.
    OpcUa_MessageContext& messageContext() { return m_messageContext; }

    OpcUa_Int32 coderKind() const override;
    OpcUa_StatusCode enterNestedLevel() override;
    void leaveNestedLevel() override;
    void pushNamespace(const UaString& namespaceUri) override;
    void popNamespace() override;

    OpcUa_StatusCode readBoolean(const UaString& fieldName, OpcUa_Boolean& value) override;
    OpcUa_StatusCode readByteString(const UaString& fieldName, UaByteString& value) override;
    OpcUa_StatusCode readDataValue(const UaString& fieldName, UaDataValue& value) override;
    OpcUa_StatusCode readDateTime(const UaString& fieldName, UaDateTime& value) override;
    // Keeps the additional info and the inner status code.
    OpcUa_StatusCode readDiagnosticInfo(const UaString& fieldName, UaStatusPrivate& value) override;
    OpcUa_StatusCode readExpandedNodeId(const UaString& fieldName, UaExpandedNodeId& value) override;
    OpcUa_StatusCode readGuid(const UaString& fieldName, UaGuid& value) override;
    OpcUa_StatusCode readLocalizedText(const UaString& fieldName, UaLocalizedText& value) override;
    OpcUa_StatusCode readNodeId(const UaString& fieldName, UaNodeId& value) override;
    OpcUa_StatusCode readDouble(const UaString& fieldName, OpcUa_Double& value) override;
    OpcUa_StatusCode readFloat(const UaString& fieldName, OpcUa_Float& value) override;
    OpcUa_StatusCode readInt16(const UaString& fieldName, OpcUa_Int16& value) override;
    OpcUa_StatusCode readInt32(const UaString& fieldName, OpcUa_Int32& value) override;
    OpcUa_StatusCode readInt64(const UaString& fieldName, OpcUa_Int64& value) override;
    OpcUa_StatusCode readSByte(const UaString& fieldName, OpcUa_SByte& value) override;
    OpcUa_StatusCode readByte(const UaString& fieldName, OpcUa_Byte& value) override;
    OpcUa_StatusCode readUInt16(const UaString& fieldName, OpcUa_UInt16& value) override;
    OpcUa_StatusCode readUInt32(const UaString& fieldName, OpcUa_UInt32& value) override;
    OpcUa_StatusCode readUInt64(const UaString& fieldName, OpcUa_UInt64& value) override;
    OpcUa_StatusCode readQualifiedName(const UaString& fieldName, UaQualifiedName& value) override;
    OpcUa_StatusCode readStatusCode(const UaString& fieldName, UaStatusCode& value) override;
    OpcUa_StatusCode readString(const UaString& fieldName, UaString& value) override;
    OpcUa_StatusCode readVariant(const UaString& fieldName, UaVariant& value) override;
    OpcUa_StatusCode readExtensionObject(const UaString& fieldName, UaExtensionObjectValue& value) override;
    // The value's own decode; BadInvalidArgument for a value without definition.
    OpcUa_StatusCode readGenericStructure(const UaString& fieldName, UaGenericStructureValue& value) override;
    OpcUa_StatusCode readGenericUnion(const UaString& fieldName, UaGenericUnionValue& value) override;
    OpcUa_StatusCode readGenericOptionSet(const UaString& fieldName, UaGenericOptionSetValue& value) override;
    OpcUa_StatusCode readXmlElement(const UaString& fieldName, UaByteString& value) override;

    // The array readers replace the array's content with what the stack returned, also on failure.
    OpcUa_StatusCode readBooleanArray(const UaString& fieldName, UaBooleanArray& values) override;
    OpcUa_StatusCode readByteStringArray(const UaString& fieldName, UaByteStringArray& values) override;
    OpcUa_StatusCode readDataValueArray(const UaString& fieldName, UaDataValues& values) override;
    OpcUa_StatusCode readDateTimeArray(const UaString& fieldName, UaDateTimeArray& values) override;
    OpcUa_StatusCode readDiagnosticInfoArray(const UaString& fieldName, UaDiagnosticInfos& values) override;
    OpcUa_StatusCode readExpandedNodeIdArray(const UaString& fieldName, UaExpandedNodeIdArray& values) override;
    OpcUa_StatusCode readGuidArray(const UaString& fieldName, UaGuidArray& values) override;
    OpcUa_StatusCode readLocalizedTextArray(const UaString& fieldName, UaLocalizedTextArray& values) override;
    OpcUa_StatusCode readNodeIdArray(const UaString& fieldName, UaNodeIdArray& values) override;
    OpcUa_StatusCode readDoubleArray(const UaString& fieldName, UaDoubleArray& values) override;
    OpcUa_StatusCode readFloatArray(const UaString& fieldName, UaFloatArray& values) override;
    OpcUa_StatusCode readInt16Array(const UaString& fieldName, UaInt16Array& values) override;
    OpcUa_StatusCode readInt32Array(const UaString& fieldName, UaInt32Array& values) override;
    OpcUa_StatusCode readInt64Array(const UaString& fieldName, UaInt64Array& values) override;
    OpcUa_StatusCode readSByteArray(const UaString& fieldName, UaSByteArray& values) override;
    OpcUa_StatusCode readByteArray(const UaString& fieldName, UaByteBuffer& values) override;
    OpcUa_StatusCode readUInt16Array(const UaString& fieldName, UaUInt16Array& values) override;
    OpcUa_StatusCode readUInt32Array(const UaString& fieldName, UaUInt32Array& values) override;
    OpcUa_StatusCode readUInt64Array(const UaString& fieldName, UaUInt64Array& values) override;
    OpcUa_StatusCode readQualifiedNameArray(const UaString& fieldName, UaQualifiedNameArray& values) override;
    OpcUa_StatusCode readStatusCodeArray(const UaString& fieldName, UaStatusCodeArray& values) override;
    OpcUa_StatusCode readStringArray(const UaString& fieldName, UaStringArray& values) override;
    OpcUa_StatusCode readVariantArray(const UaString& fieldName, UaVariantArray& values) override;
    OpcUa_StatusCode readExtensionObjectArray(const UaString& fieldName, UaExtensionObjectArray& values) override;

    // Counts beyond the context's MaxArrayLength give BadEncodingLimitsExceeded; counts the
    // remaining input cannot hold give BadDecodingError. Either way nothing is allocated. A
    // definition that is empty gives BadInvalidArgument before anything is read; in the vector
    // form a union's elements hold data in the selected field only.
    OpcUa_StatusCode readGenericStructureArray(const UaString& fieldName, std::vector<UaGenericStructureValue>& values,
                                               const UaStructureDefinition& definition) override;
    OpcUa_StatusCode readGenericStructureArray(const UaString& fieldName, UaGenericStructureValues& values) override;
    OpcUa_StatusCode readGenericUnionArray(const UaString& fieldName, UaGenericUnionValues& values) override;
    OpcUa_StatusCode readGenericOptionSetArray(const UaString& fieldName, UaGenericOptionSetValues& values) override;
    OpcUa_StatusCode readXmlElementArray(const UaString& fieldName, UaByteStringArray& values) override;

    // One value of a built-in type (1..24) straight into the storage of an empty variant: a scalar,
    // or with isArray a one-dimensional array. Type 24 reads the variant itself (scalar) or an array
    // of variants. A scalar structure that a variant holds through a pointer goes into
    // elementStorage when that holds storageSize >= its size bytes (the caller then owns that
    // memory and clears the structure in place), else onto the heap. The variant holds the value on
    // Good and stays empty otherwise (BadInvalidArgument for a variant that is not empty or another
    // type). The generic values read their plain fields this way.
    OpcUa_StatusCode readBuiltInValue(OpcUa_Byte builtInType, bool isArray, OpcUa_Variant& target,
                                      void* elementStorage = nullptr, OpcUa_UInt32 storageSize = 0);

    // readGenericStructureArray with the elements' definition given: the array is replaced.
    OpcUa_StatusCode readStructureArray(UaGenericStructureValues& values, const UaStructureDefinition& definition);

private:
    friend OpcUa_StatusCode uaDecodePackedArray(UaBinaryDecoder& decoder, const UaPackedLayout& layout,
                                                const UaStructureDefinition& definition, UaPackedArray& array);
    // Reads and checks the count of a generic array whose elements take at least minElementSize
    // bytes each. Good with count 0 ends the read.
    OpcUa_StatusCode readGenericCount(OpcUa_UInt32 minElementSize, OpcUa_Int32& count);

    OpcUa_InputStream* m_stream;
    OpcUa_Decoder* m_decoder;
    OpcUa_Handle m_context;
    OpcUa_MessageContext m_messageContext;
    OpcUa_UInt32 m_length;
    // This decoder's own budget, or that of the scope it was opened in.
    UaDecodeBudget m_ownBudget;
    UaDecodeBudget* m_budget;
};

#endif
