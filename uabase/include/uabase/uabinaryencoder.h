// UaBinaryEncoder: OPC UA Binary over the stack's binary encoder and a growable memory stream.
// Each write goes straight to the stack's writer for the type; the finished bytes leave through
// detachBuffer without a copy. Every operation on an encoder that is not open returns
// BadInvalidState.
#ifndef UABASE_UABINARYENCODER_H
#define UABASE_UABINARYENCODER_H

#include <opcua_encoder.h>
#include <opcua_messagecontext.h>
#include <uabase/uaabstractcoder.h>
#include <uabase/uastatuscode.h>

struct UaPackedLayout;

class UaBinaryEncoder : public UaAbstractEncoder
{
public:
    UaBinaryEncoder();
    ~UaBinaryEncoder() override;

    // Creates the stack encoder and a memory stream growing by blockSize (0: the stack's default).
    // Closes first when open; a failure leaves the encoder closed.
    UaStatus open(OpcUa_UInt32 blockSize);
    // Hands the bytes written so far to the target without copying; the stream then holds no
    // buffer. A failure leaves the target as it was.
    UaStatus detachBuffer(UaByteString& target);
    void close();
    bool isOpen() const { return m_encoder != nullptr; }
    // The context handed to the stack's writers (valid while open): its MaxArrayLength (0: no
    // limit) also bounds the generic arrays.
    OpcUa_MessageContext& messageContext() { return m_messageContext; }

    OpcUa_Int32 coderKind() const override;
    void pushNamespace(const UaString& namespaceUri) override;
    void popNamespace() override;

    OpcUa_StatusCode writeBoolean(const UaString& fieldName, OpcUa_Boolean value) override;
    OpcUa_StatusCode writeByteString(const UaString& fieldName, const UaByteString& value) override;
    OpcUa_StatusCode writeDataValue(const UaString& fieldName, const UaDataValue& value) override;
    OpcUa_StatusCode writeDateTime(const UaString& fieldName, const UaDateTime& value) override;
    // Not supported: BadNotImplemented, nothing written.
    OpcUa_StatusCode writeDiagnosticInfo(const UaString& fieldName, const UaStatusPrivate& value) override;
    OpcUa_StatusCode writeExpandedNodeId(const UaString& fieldName, const UaExpandedNodeId& value) override;
    OpcUa_StatusCode writeGuid(const UaString& fieldName, const UaGuid& value) override;
    OpcUa_StatusCode writeLocalizedText(const UaString& fieldName, const UaLocalizedText& value) override;
    OpcUa_StatusCode writeNodeId(const UaString& fieldName, const UaNodeId& value) override;
    OpcUa_StatusCode writeDouble(const UaString& fieldName, OpcUa_Double value) override;
    OpcUa_StatusCode writeFloat(const UaString& fieldName, OpcUa_Float value) override;
    OpcUa_StatusCode writeInt16(const UaString& fieldName, OpcUa_Int16 value) override;
    OpcUa_StatusCode writeInt32(const UaString& fieldName, OpcUa_Int32 value) override;
    OpcUa_StatusCode writeInt64(const UaString& fieldName, OpcUa_Int64 value) override;
    OpcUa_StatusCode writeSByte(const UaString& fieldName, OpcUa_SByte value) override;
    OpcUa_StatusCode writeByte(const UaString& fieldName, OpcUa_Byte value) override;
    OpcUa_StatusCode writeUInt16(const UaString& fieldName, OpcUa_UInt16 value) override;
    OpcUa_StatusCode writeUInt32(const UaString& fieldName, OpcUa_UInt32 value) override;
    OpcUa_StatusCode writeUInt64(const UaString& fieldName, OpcUa_UInt64 value) override;
    OpcUa_StatusCode writeQualifiedName(const UaString& fieldName, const UaQualifiedName& value) override;
    OpcUa_StatusCode writeStatusCode(const UaString& fieldName, const UaStatusCode& value) override;
    OpcUa_StatusCode writeString(const UaString& fieldName, const UaString& value) override;
    OpcUa_StatusCode writeVariant(const UaString& fieldName, const UaVariant& value) override;
    OpcUa_StatusCode writeExtensionObject(const UaString& fieldName, const UaExtensionObjectValue& value) override;
    OpcUa_StatusCode writeGenericStructure(const UaString& fieldName, const UaGenericStructureValue& value) override;
    OpcUa_StatusCode writeGenericUnion(const UaString& fieldName, const UaGenericUnionValue& value) override;
    OpcUa_StatusCode writeGenericOptionSet(const UaString& fieldName, const UaGenericOptionSetValue& value) override;
    OpcUa_StatusCode writeXmlElement(const UaString& fieldName, const UaByteString& value) override;

    OpcUa_StatusCode writeBooleanArray(const UaString& fieldName, const UaBooleanArray& values) override;
    OpcUa_StatusCode writeByteStringArray(const UaString& fieldName, const UaByteStringArray& values) override;
    OpcUa_StatusCode writeDataValueArray(const UaString& fieldName, const UaDataValues& values) override;
    OpcUa_StatusCode writeDateTimeArray(const UaString& fieldName, const UaDateTimeArray& values) override;
    OpcUa_StatusCode writeDiagnosticInfoArray(const UaString& fieldName, const UaDiagnosticInfos& values) override;
    OpcUa_StatusCode writeExpandedNodeIdArray(const UaString& fieldName, const UaExpandedNodeIdArray& values) override;
    OpcUa_StatusCode writeGuidArray(const UaString& fieldName, const UaGuidArray& values) override;
    OpcUa_StatusCode writeLocalizedTextArray(const UaString& fieldName, const UaLocalizedTextArray& values) override;
    OpcUa_StatusCode writeNodeIdArray(const UaString& fieldName, const UaNodeIdArray& values) override;
    OpcUa_StatusCode writeDoubleArray(const UaString& fieldName, const UaDoubleArray& values) override;
    OpcUa_StatusCode writeFloatArray(const UaString& fieldName, const UaFloatArray& values) override;
    OpcUa_StatusCode writeInt16Array(const UaString& fieldName, const UaInt16Array& values) override;
    OpcUa_StatusCode writeInt32Array(const UaString& fieldName, const UaInt32Array& values) override;
    OpcUa_StatusCode writeInt64Array(const UaString& fieldName, const UaInt64Array& values) override;
    OpcUa_StatusCode writeSByteArray(const UaString& fieldName, const UaSByteArray& values) override;
    OpcUa_StatusCode writeByteArray(const UaString& fieldName, const UaByteBuffer& values) override;
    OpcUa_StatusCode writeUInt16Array(const UaString& fieldName, const UaUInt16Array& values) override;
    OpcUa_StatusCode writeUInt32Array(const UaString& fieldName, const UaUInt32Array& values) override;
    OpcUa_StatusCode writeUInt64Array(const UaString& fieldName, const UaUInt64Array& values) override;
    OpcUa_StatusCode writeQualifiedNameArray(const UaString& fieldName, const UaQualifiedNameArray& values) override;
    OpcUa_StatusCode writeStatusCodeArray(const UaString& fieldName, const UaStatusCodeArray& values) override;
    OpcUa_StatusCode writeStringArray(const UaString& fieldName, const UaStringArray& values) override;
    OpcUa_StatusCode writeVariantArray(const UaString& fieldName, const UaVariantArray& values) override;
    OpcUa_StatusCode writeExtensionObjectArray(const UaString& fieldName, const UaExtensionObjectArray& values) override;

    // No length limit applies to the vector form.
    OpcUa_StatusCode writeGenericStructureArray(const UaString& fieldName, const std::vector<UaGenericStructureValue>& values) override;
    // BadEncodingError after the count when it exceeds the context's MaxArrayLength.
    OpcUa_StatusCode writeGenericStructureArray(const UaString& fieldName, const UaGenericStructureValues& values) override;
    OpcUa_StatusCode writeGenericUnionArray(const UaString& fieldName, const UaGenericUnionValues& values) override;
    OpcUa_StatusCode writeGenericOptionSetArray(const UaString& fieldName, const UaGenericOptionSetValues& values) override;
    OpcUa_StatusCode writeXmlElementArray(const UaString& fieldName, const UaByteStringArray& values) override;

    // Writes the variant's value of a built-in type (1..24) from its own storage, without a copy:
    // the scalar (a missing structure as its empty form) or, with isArray, the one-dimensional
    // array. The variant must hold that type in that form. Type 24 as a scalar writes the variant
    // itself. The generic values write their plain fields this way.
    OpcUa_StatusCode writeBuiltInValue(OpcUa_Byte builtInType, bool isArray, const OpcUa_Variant& source);

private:
    friend OpcUa_StatusCode uaEncodePackedRecord(UaBinaryEncoder& encoder, const UaPackedLayout& layout, const char* record);
    // The count, then the limit check; Good when the elements may follow.
    OpcUa_StatusCode writeGenericCount(OpcUa_UInt32 count);

    OpcUa_Encoder* m_encoder;
    OpcUa_OutputStream* m_stream;
    OpcUa_Handle m_context;
    OpcUa_MessageContext m_messageContext;
};

#endif
