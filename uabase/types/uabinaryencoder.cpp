// UaBinaryEncoder and the out-of-line parts of the coder interfaces.
#include <uabase/uabinaryencoder.h>

#include <opcua_encodeableobject.h>
#include <opcua_statuscodes.h>
#include <opcua_stream.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uaguid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastring.h>
#include <uabase/uavariant.h>

UaAbstractDecoder::~UaAbstractDecoder() {}
UaAbstractEncoder::~UaAbstractEncoder() {}

// A null m_encoder marks the closed state: close, detachBuffer and the writers test that pointer
// before they touch the stream or the context handle. A new object therefore answers writes with
// OpcUa_BadInvalidState until open succeeds.
UaBinaryEncoder::UaBinaryEncoder() : m_encoder(nullptr), m_stream(nullptr), m_context(nullptr)
{
    OpcUa_MessageContext_Initialize(&m_messageContext);
}

UaBinaryEncoder::~UaBinaryEncoder()
{
    // Releases the stack objects if the caller has not done so. A second close returns at once,
    // because the first one set m_encoder to null.
    close();
}

// Builds what the writers need in a fixed order: encoder, memory stream, context handle from Open,
// then a buffer attached to the stream. A failing step undoes the steps before it and leaves
// m_encoder null, so the object is closed again and open can be repeated.
UaStatus UaBinaryEncoder::open(OpcUa_UInt32 blockSize)
{
    // Reopening drops whatever was written and not yet detached, since the old stream is deleted
    // here.
    close();
    OpcUa_MessageContext_Initialize(&m_messageContext);
    OpcUa_StatusCode status = OpcUa_BinaryEncoder_Create(&m_encoder);
    if (OpcUa_IsBad(status))
    {
        m_encoder = nullptr;
        return status;
    }
    status = OpcUa_MemoryStream_CreateWriteable(blockSize, 0, &m_stream);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Encoder_Delete(&m_encoder);
        m_encoder = nullptr;
        m_stream = nullptr;
        return status;
    }
    m_context = nullptr;
    // The context points to the stack's global tables and holds no copy, so they must outlive the
    // encoder. They are set before Open, which is given the address of the context.
    m_messageContext.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    m_messageContext.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    status = m_encoder->Open(m_encoder, m_stream, &m_messageContext, &m_context);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Stream_Delete(&m_stream);
        OpcUa_Encoder_Delete(&m_encoder);
        m_encoder = nullptr;
        m_stream = nullptr;
        m_context = nullptr;
        return status;
    }
    OpcUa_Buffer buffer;
    // The buffer starts with no data and size 0. Its free-on-clear flag is set, so its memory is
    // released with it unless detachBuffer hands the bytes on.
    status = OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 0, OpcUa_True);
    if (OpcUa_IsGood(status))
    {
        status = m_stream->AttachBuffer(m_stream, &buffer);
    }
    // Either the initialisation or the attachment may have failed, hence one shared cleanup. The
    // encoder is already open at this point, so it is closed with its handle before it is deleted,
    // unlike in the branches above.
    if (OpcUa_IsBad(status))
    {
        OpcUa_Buffer_Clear(&buffer);
        OpcUa_Encoder_Close(m_encoder, &m_context);
        OpcUa_Encoder_Delete(&m_encoder);
        OpcUa_Stream_Delete(&m_stream);
        m_encoder = nullptr;
        m_stream = nullptr;
        m_context = nullptr;
        return status;
    }
    return OpcUa_Good;
}

// Call this after the last write and before close, which deletes the stream with its content. On
// failure target keeps its old value, because it is touched in the good branch alone. The encoder
// itself is not closed here.
UaStatus UaBinaryEncoder::detachBuffer(UaByteString& target)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Buffer buffer;
    OpcUa_StatusCode status = m_stream->DetachBuffer(m_stream, &buffer, nullptr);
    if (OpcUa_IsGood(status))
    {
        OpcUa_ByteString bytes;
        bytes.Length = (OpcUa_Int32)buffer.Size;
        bytes.Data = buffer.Data;
        target.adoptRaw(&bytes);
        // The memory at buffer.Data now belongs to target. With the flag left set,
        // OpcUa_Buffer_Clear would free it and target would point to released memory.
        buffer.FreeOnClear = OpcUa_False;
        OpcUa_Buffer_Clear(&buffer);
    }
    return status;
}

void UaBinaryEncoder::close()
{
    if (m_encoder == nullptr)
    {
        return;
    }
    // The encoder is closed while the stream it was opened on still exists. Closing needs the
    // handle, so m_context is reset only afterwards.
    OpcUa_Encoder_Close(m_encoder, &m_context);
    OpcUa_Encoder_Delete(&m_encoder);
    OpcUa_Stream_Close(m_stream);
    OpcUa_Stream_Delete(&m_stream);
    m_encoder = nullptr;
    m_stream = nullptr;
    m_context = nullptr;
    // Done last, as the encoder was opened with the address of this context and may refer to it
    // until it is deleted.
    OpcUa_MessageContext_Clear(&m_messageContext);
}

OpcUa_Int32 UaBinaryEncoder::coderKind() const
{
    return UaCoderKind_Binary;
}

// The binary encoding carries neither element names nor namespaces, so there is no scope to open
// or close. For the same reason the writers below ignore their name parameter.
void UaBinaryEncoder::pushNamespace(const UaString&) {}

void UaBinaryEncoder::popNamespace() {}

// The encoder object is the context handle the stack's writers take first.
#define UA_ENC_CALL(Writer, ...)                                                            \
    do                                                                                      \
    {                                                                                       \
        if (m_encoder == nullptr)                                                           \
        {                                                                                   \
            return OpcUa_BadInvalidState;                                                   \
        }                                                                                   \
        return m_encoder->Writer((OpcUa_Encoder*)m_context, nullptr, __VA_ARGS__, nullptr); \
    } while (0)

OpcUa_StatusCode UaBinaryEncoder::writeBoolean(const UaString&, OpcUa_Boolean value)
{
    // UA_ENC_CALL returns from the function it is used in, so a statement placed after it would
    // not run. The writer takes a pointer, and the by-value parameter supplies the address for the
    // length of the call.
    UA_ENC_CALL(WriteBoolean, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeByteString(const UaString&, const UaByteString& value)
{
    UA_ENC_CALL(WriteByteString, (const OpcUa_ByteString*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeDataValue(const UaString&, const UaDataValue& value)
{
    UA_ENC_CALL(WriteDataValue, (const OpcUa_DataValue*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeDateTime(const UaString&, const UaDateTime& value)
{
    // The writer needs the address of a plain OpcUa_DateTime, which this local copy provides.
    OpcUa_DateTime raw = value;
    UA_ENC_CALL(WriteDateTime, &raw);
}

OpcUa_StatusCode UaBinaryEncoder::writeDiagnosticInfo(const UaString&, const UaStatusPrivate&)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode UaBinaryEncoder::writeExpandedNodeId(const UaString&, const UaExpandedNodeId& value)
{
    UA_ENC_CALL(WriteExpandedNodeId, (const OpcUa_ExpandedNodeId*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeGuid(const UaString&, const UaGuid& value)
{
    UA_ENC_CALL(WriteGuid, (const OpcUa_Guid*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeLocalizedText(const UaString&, const UaLocalizedText& value)
{
    UA_ENC_CALL(WriteLocalizedText, (const OpcUa_LocalizedText*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeNodeId(const UaString&, const UaNodeId& value)
{
    UA_ENC_CALL(WriteNodeId, (const OpcUa_NodeId*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeDouble(const UaString&, OpcUa_Double value)
{
    UA_ENC_CALL(WriteDouble, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeFloat(const UaString&, OpcUa_Float value)
{
    UA_ENC_CALL(WriteFloat, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeInt16(const UaString&, OpcUa_Int16 value)
{
    UA_ENC_CALL(WriteInt16, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeInt32(const UaString&, OpcUa_Int32 value)
{
    UA_ENC_CALL(WriteInt32, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeInt64(const UaString&, OpcUa_Int64 value)
{
    UA_ENC_CALL(WriteInt64, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeSByte(const UaString&, OpcUa_SByte value)
{
    UA_ENC_CALL(WriteSByte, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeByte(const UaString&, OpcUa_Byte value)
{
    UA_ENC_CALL(WriteByte, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeUInt16(const UaString&, OpcUa_UInt16 value)
{
    UA_ENC_CALL(WriteUInt16, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeUInt32(const UaString&, OpcUa_UInt32 value)
{
    UA_ENC_CALL(WriteUInt32, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeUInt64(const UaString&, OpcUa_UInt64 value)
{
    UA_ENC_CALL(WriteUInt64, &value);
}

OpcUa_StatusCode UaBinaryEncoder::writeQualifiedName(const UaString&, const UaQualifiedName& value)
{
    UA_ENC_CALL(WriteQualifiedName, (const OpcUa_QualifiedName*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeStatusCode(const UaString&, const UaStatusCode& value)
{
    OpcUa_StatusCode raw = value.code();
    UA_ENC_CALL(WriteStatusCode, &raw);
}

OpcUa_StatusCode UaBinaryEncoder::writeString(const UaString&, const UaString& value)
{
    UA_ENC_CALL(WriteString, (const OpcUa_String*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeVariant(const UaString&, const UaVariant& value)
{
    UA_ENC_CALL(WriteVariant, (const OpcUa_Variant*)value);
}

OpcUa_StatusCode UaBinaryEncoder::writeExtensionObject(const UaString&, const UaExtensionObjectValue& value)
{
    UA_ENC_CALL(WriteExtensionObject, (const OpcUa_ExtensionObject*)value);
}

// The value writes itself through this encoder, so its content lands in the same stream as
// everything else. The test up front reports a closed encoder before encode is entered.
OpcUa_StatusCode UaBinaryEncoder::writeGenericStructure(const UaString&, const UaGenericStructureValue& value)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    return value.encode(*this);
}

OpcUa_StatusCode UaBinaryEncoder::writeGenericUnion(const UaString&, const UaGenericUnionValue& value)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    return value.encode(*this);
}

OpcUa_StatusCode UaBinaryEncoder::writeGenericOptionSet(const UaString&, const UaGenericOptionSetValue& value)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    return value.encode(*this);
}

OpcUa_StatusCode UaBinaryEncoder::writeXmlElement(const UaString&, const UaByteString& value)
{
    // The stack declares OpcUa_XmlElement with the layout of OpcUa_ByteString, so the outer cast
    // changes the type and not the data. The inner cast is the wrapper's own conversion to its raw
    // pointer and has to come first.
    UA_ENC_CALL(WriteXmlElement, (const OpcUa_XmlElement*)(const OpcUa_ByteString*)value);
}

// Defines one whole member function per use, with the null check coming from UA_ENC_CALL.
// writeInt32Array, for example, becomes a call of WriteInt32Array that passes the raw elements and
// their number.
#define UA_ENC_ARRAY(Method, ArrayClass, Writer)                                        \
    OpcUa_StatusCode UaBinaryEncoder::Method(const UaString&, const ArrayClass& values) \
    {                                                                                   \
        UA_ENC_CALL(Writer, values.rawData(), (OpcUa_Int32)values.length());            \
    }

// A new entry must name a writer that matches the element type of its array class.
// UaByteStringArray serves two entries, as XML elements are held as byte strings. Byte arrays go
// through writeByteArray, which takes a UaByteBuffer.
UA_ENC_ARRAY(writeBooleanArray, UaBooleanArray, WriteBooleanArray)
UA_ENC_ARRAY(writeByteStringArray, UaByteStringArray, WriteByteStringArray)
UA_ENC_ARRAY(writeDataValueArray, UaDataValues, WriteDataValueArray)
UA_ENC_ARRAY(writeDateTimeArray, UaDateTimeArray, WriteDateTimeArray)
UA_ENC_ARRAY(writeDiagnosticInfoArray, UaDiagnosticInfos, WriteDiagnosticInfoArray)
UA_ENC_ARRAY(writeExpandedNodeIdArray, UaExpandedNodeIdArray, WriteExpandedNodeIdArray)
UA_ENC_ARRAY(writeGuidArray, UaGuidArray, WriteGuidArray)
UA_ENC_ARRAY(writeLocalizedTextArray, UaLocalizedTextArray, WriteLocalizedTextArray)
UA_ENC_ARRAY(writeNodeIdArray, UaNodeIdArray, WriteNodeIdArray)
UA_ENC_ARRAY(writeDoubleArray, UaDoubleArray, WriteDoubleArray)
UA_ENC_ARRAY(writeFloatArray, UaFloatArray, WriteFloatArray)
UA_ENC_ARRAY(writeInt16Array, UaInt16Array, WriteInt16Array)
UA_ENC_ARRAY(writeInt32Array, UaInt32Array, WriteInt32Array)
UA_ENC_ARRAY(writeInt64Array, UaInt64Array, WriteInt64Array)
UA_ENC_ARRAY(writeSByteArray, UaSByteArray, WriteSByteArray)
UA_ENC_ARRAY(writeUInt16Array, UaUInt16Array, WriteUInt16Array)
UA_ENC_ARRAY(writeUInt32Array, UaUInt32Array, WriteUInt32Array)
UA_ENC_ARRAY(writeUInt64Array, UaUInt64Array, WriteUInt64Array)
UA_ENC_ARRAY(writeQualifiedNameArray, UaQualifiedNameArray, WriteQualifiedNameArray)
UA_ENC_ARRAY(writeStatusCodeArray, UaStatusCodeArray, WriteStatusCodeArray)
UA_ENC_ARRAY(writeStringArray, UaStringArray, WriteStringArray)
UA_ENC_ARRAY(writeVariantArray, UaVariantArray, WriteVariantArray)
UA_ENC_ARRAY(writeExtensionObjectArray, UaExtensionObjectArray, WriteExtensionObjectArray)
UA_ENC_ARRAY(writeXmlElementArray, UaByteStringArray, WriteXmlElementArray)

OpcUa_StatusCode UaBinaryEncoder::writeByteArray(const UaString&, const UaByteBuffer& values)
{
    UA_ENC_CALL(WriteByteArray, values.data(), values.size());
}

OpcUa_StatusCode UaBinaryEncoder::writeGenericStructureArray(const UaString&, const std::vector<UaGenericStructureValue>& values)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // The count goes out as a signed Int32, so 2147483647 is the largest number of elements it can
    // express. One more would turn negative and no longer read as a length.
    if (values.size() > 0x7FFFFFFFu)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    OpcUa_StatusCode status = writeInt32(UaString(), (OpcUa_Int32)values.size());
    // The status is tested before every step, so a failed count writes no element and the first
    // failing element ends the loop. An empty vector gives the count 0 and nothing more.
    for (size_t i = 0; i < values.size() && !OpcUa_IsBad(status); ++i)
    {
        status = values[i].encode(*this);
    }
    return status;
}

// Shared start of the three array writers below. Their loops test the returned status first, so a
// bad result here, a closed encoder included, means that no element is written.
OpcUa_StatusCode UaBinaryEncoder::writeGenericCount(OpcUa_UInt32 count)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    if (count > 0x7FFFFFFFu)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    OpcUa_StatusCode status = writeInt32(UaString(), (OpcUa_Int32)count);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    // A MaxArrayLength of 0 means no limit. With a limit of 100, a count of 100 passes and 101
    // gives OpcUa_BadEncodingError.
    if (m_messageContext.MaxArrayLength != 0 && count > m_messageContext.MaxArrayLength)
    {
        return OpcUa_BadEncodingError;
    }
    return status;
}

OpcUa_StatusCode UaBinaryEncoder::writeGenericStructureArray(const UaString&, const UaGenericStructureValues& values)
{
    const OpcUa_UInt32 count = values.length();
    OpcUa_StatusCode status = writeGenericCount(count);
    for (OpcUa_UInt32 i = 0; i < count && !OpcUa_IsBad(status); ++i)
    {
        status = values[i].encode(*this);
    }
    return status;
}

OpcUa_StatusCode UaBinaryEncoder::writeGenericUnionArray(const UaString&, const UaGenericUnionValues& values)
{
    const OpcUa_UInt32 count = values.length();
    OpcUa_StatusCode status = writeGenericCount(count);
    for (OpcUa_UInt32 i = 0; i < count && !OpcUa_IsBad(status); ++i)
    {
        status = values[i].encode(*this);
    }
    return status;
}

OpcUa_StatusCode UaBinaryEncoder::writeGenericOptionSetArray(const UaString&, const UaGenericOptionSetValues& values)
{
    const OpcUa_UInt32 count = values.length();
    OpcUa_StatusCode status = writeGenericCount(count);
    for (OpcUa_UInt32 i = 0; i < count && !OpcUa_IsBad(status); ++i)
    {
        status = values[i].encode(*this);
    }
    return status;
}

// Writes the bare content of a variant without the type byte that WriteVariant puts in front, so a
// reader has to know the type and the array flag by other means. Both arguments must agree with
// what source holds, since they alone choose the union member that is read.
OpcUa_StatusCode UaBinaryEncoder::writeBuiltInValue(OpcUa_Byte builtInType, bool isArray, const OpcUa_Variant& source)
{
    if (m_encoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Encoder* enc = (OpcUa_Encoder*)m_context;
    if (isArray)
    {
        const OpcUa_Int32 count = source.Value.Array.Length;
        const OpcUa_Void* data = source.Value.Array.Value.Array;
        switch (builtInType)
        {
// Makes one case per type name. Int32, for example, yields the case OpcUaType_Int32, a cast to
// const OpcUa_Int32* and the call of WriteInt32Array, so the name must be spelled as the stack
// spells it in all three.
#define UA_ENC_RAW_ARRAY(Type) \
    case OpcUaType_##Type:     \
        return enc->Write##Type##Array(enc, nullptr, (const OpcUa_##Type*)data, count, nullptr);
            UA_ENC_RAW_ARRAY(Boolean)
            UA_ENC_RAW_ARRAY(SByte)
            UA_ENC_RAW_ARRAY(Byte)
            UA_ENC_RAW_ARRAY(Int16)
            UA_ENC_RAW_ARRAY(UInt16)
            UA_ENC_RAW_ARRAY(Int32)
            UA_ENC_RAW_ARRAY(UInt32)
            UA_ENC_RAW_ARRAY(Int64)
            UA_ENC_RAW_ARRAY(UInt64)
            UA_ENC_RAW_ARRAY(Float)
            UA_ENC_RAW_ARRAY(Double)
            UA_ENC_RAW_ARRAY(String)
            UA_ENC_RAW_ARRAY(DateTime)
            UA_ENC_RAW_ARRAY(Guid)
            UA_ENC_RAW_ARRAY(ByteString)
            UA_ENC_RAW_ARRAY(XmlElement)
            UA_ENC_RAW_ARRAY(NodeId)
            UA_ENC_RAW_ARRAY(ExpandedNodeId)
            UA_ENC_RAW_ARRAY(StatusCode)
            UA_ENC_RAW_ARRAY(QualifiedName)
            UA_ENC_RAW_ARRAY(LocalizedText)
            UA_ENC_RAW_ARRAY(ExtensionObject)
            UA_ENC_RAW_ARRAY(DataValue)
            UA_ENC_RAW_ARRAY(Variant)
#undef UA_ENC_RAW_ARRAY
        default:
            // OpcUaType_DiagnosticInfo ends here, for one, as it has no case above. Nothing has
            // been written by then.
            return OpcUa_BadInvalidArgument;
        }
    }
    // These types lie directly in the variant's union, so the writer gets the address of the
    // member itself. Types kept behind a pointer leave through the default and are handled further
    // down.
    switch (builtInType)
    {
#define UA_ENC_RAW_INLINE(Type) \
    case OpcUaType_##Type:      \
        return enc->Write##Type(enc, nullptr, &source.Value.Type, nullptr);
        UA_ENC_RAW_INLINE(Boolean)
        UA_ENC_RAW_INLINE(SByte)
        UA_ENC_RAW_INLINE(Byte)
        UA_ENC_RAW_INLINE(Int16)
        UA_ENC_RAW_INLINE(UInt16)
        UA_ENC_RAW_INLINE(Int32)
        UA_ENC_RAW_INLINE(UInt32)
        UA_ENC_RAW_INLINE(Int64)
        UA_ENC_RAW_INLINE(UInt64)
        UA_ENC_RAW_INLINE(Float)
        UA_ENC_RAW_INLINE(Double)
        UA_ENC_RAW_INLINE(String)
        UA_ENC_RAW_INLINE(DateTime)
        UA_ENC_RAW_INLINE(ByteString)
        UA_ENC_RAW_INLINE(XmlElement)
        UA_ENC_RAW_INLINE(StatusCode)
#undef UA_ENC_RAW_INLINE
    case OpcUaType_Variant:
        // The whole variant is the value here, so its own type byte is written too.
        return enc->WriteVariant(enc, nullptr, &source, nullptr);
    default:
        break;
    }
    // Structures a variant holds through a pointer; a missing one is written in its empty form.
    const OpcUa_Void* element = source.Value.Guid;
    // Stack space for one empty structure. The pointer members of the union share their storage,
    // which is why reading the Guid member above serves the other pointer types as well.
    alignas(16) OpcUa_Byte empty[128];
    if (element == nullptr)
    {
        // The size is compared before the initialisation writes into the 128 bytes, as a larger
        // type would overrun them.
        if (OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)builtInType) > sizeof(empty))
        {
            return OpcUa_BadInvalidArgument;
        }
        OpcUa_BuiltInType_InitializeElement((OpcUa_BuiltInType)builtInType, empty);
        element = empty;
    }
    switch (builtInType)
    {
// The cast follows builtInType alone, whether element came from the variant or is the empty
// structure. A type with no case in either switch ends in the default with
// OpcUa_BadInvalidArgument.
#define UA_ENC_RAW_POINTER(Type) \
    case OpcUaType_##Type:       \
        return enc->Write##Type(enc, nullptr, (const OpcUa_##Type*)element, nullptr);
        UA_ENC_RAW_POINTER(Guid)
        UA_ENC_RAW_POINTER(NodeId)
        UA_ENC_RAW_POINTER(ExpandedNodeId)
        UA_ENC_RAW_POINTER(QualifiedName)
        UA_ENC_RAW_POINTER(LocalizedText)
        UA_ENC_RAW_POINTER(ExtensionObject)
        UA_ENC_RAW_POINTER(DataValue)
#undef UA_ENC_RAW_POINTER
    default:
        return OpcUa_BadInvalidArgument;
    }
}
