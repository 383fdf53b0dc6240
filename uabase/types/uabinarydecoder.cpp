// UaBinaryDecoder.
#include <uabase/uabinarydecoder.h>

#include <string.h>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_proxystub.h>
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
#include "uagenericpacked_p.h"
#include "uagenericvalue_p.h"
#include "uastructurefielddata_p.h"

// Fewest bytes one value of a built-in type takes on the wire.
OpcUa_UInt32 uaMinBuiltInSize(int builtInType)
{
    // Where a type has several encodings the shortest counts. A String or ByteString can be a bare
    // four-byte length, a NodeId has a two-byte form, an ExtensionObject adds one encoding byte to
    // that (2 + 1 = 3), and a QualifiedName is a two-byte index before a string length (2 + 4 =
    // 6). A figure set too high makes readGenericCount() refuse valid arrays; one set too low
    // merely loosens its check.
    switch (builtInType)
    {
    case OpcUaType_Boolean:
    case OpcUaType_SByte:
    case OpcUaType_Byte:
    case OpcUaType_LocalizedText:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
    case OpcUaType_DiagnosticInfo:
        return 1;
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
        return 2;
    case OpcUaType_ExtensionObject:
        return 3;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode:
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        return 4;
    case OpcUaType_QualifiedName:
        return 6;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime:
        return 8;
    case OpcUaType_Guid:
        return 16;
    // Zero stands for "no known minimum", so an unknown type adds nothing to the bound of a
    // structure.
    default:
        return 0;
    }
}

namespace
{
// A lower bound of the encoded size of one structure value. A nested structure held in every value
// counts its own fields, a few levels deep; deeper ones count nothing.
OpcUa_UInt32 minStructureSize(const UaStructureDefinition& definition, int depth, int& visits)
{
    // The counter is shared by the whole recursion and limits the number of calls, while depth
    // limits a single chain. With four structure fields per level, eight levels down there would
    // otherwise be 4^8 = 65536 calls.
    if (++visits > 256)
    {
        return 0; // structures that hold many of the next: a bound, not the least size
    }
    // A union starts with a four-byte switch field and a structure with optional fields with a
    // four-byte mask. Nothing after that is certain to be present, so the fields are not added up.
    if (definition.isUnion() || definition.hasOptionalFields())
    {
        return 4;
    }
    // The node id of the abstract Structure type has the same number as the built-in type
    // ExtensionObject. A field declared with it holds an ExtensionObject, not an inline structure.
    static const UaNodeId s_structure(OpcUaType_ExtensionObject, 0);
    OpcUa_UInt32 size = 0;
    for (const UaStructureField& field : uaFieldsOf(definition))
    {
        const UaStructureFieldPrivate& f = *field.privateData();
        // An array may be empty or null, so its four-byte length is all that can be counted on,
        // whatever the element type.
        if (f.m_valueRank == 1)
        {
            size += 4;
        }
        else if (f.m_builtInType != OpcUaType_ExtensionObject || f.m_allowSubtypes || f.m_dataTypeId == s_structure)
        {
            // Built-in fields land here, and so do structures that travel inside an
            // ExtensionObject because subtypes are allowed or the type is abstract. The latter
            // count 3 bytes, not the size of their own fields.
            size += uaMinBuiltInSize(f.m_builtInType);
        }
        else if (!f.m_optionSetDefinition.isEmptyDefinition())
        {
            size += 8; // Value and ValidBits
        }
        else if (depth < 8 && !f.m_structureDefinition.isEmptyDefinition())
        {
            // An inline structure adds the bound of its fields. An Int32, a String and a nested
            // structure of two Doubles give 4 + 4 + 16 = 24. A nested definition that is empty or
            // too deep adds 0, which keeps the result a lower bound.
            size += minStructureSize(f.m_structureDefinition, depth + 1, visits);
        }
        // Stopping early still leaves a valid lower bound, and it keeps the sum far from the range
        // limit of 32 bits.
        if (size >= 0x10000)
        {
            break;
        }
    }
    return size;
}
OpcUa_UInt32 minStructureSize(const UaStructureDefinition& definition)
{
    // Each top-level call starts with a fresh count, so one large definition does not weaken the
    // bound of the next.
    int visits = 0;
    return minStructureSize(definition, 0, visits);
}
} // namespace

namespace
{
// Budget of the outermost scope alive on this thread, or null when there is none. The pointer is
// not owned.
thread_local UaDecodeBudget* t_budget = nullptr;
} // namespace

// Makes one budget current for the thread, so that all decoders opened while the scope lives draw
// on the same counters instead of having one allowance each. open() fetches it through current().
UaDecodeBudgetScope::UaDecodeBudgetScope() : m_outer(t_budget)
{
    // An inner scope draws from the outer one.
    if (m_outer == nullptr)
        t_budget = &m_budget;
}

UaDecodeBudgetScope::~UaDecodeBudgetScope()
{
    // The outermost scope puts null back; for an inner one this changes nothing. Scopes have to
    // end in reverse order of their creation and on the thread that created them, or t_budget
    // would be left pointing at a budget that is gone.
    t_budget = m_outer;
}

UaDecodeBudget* UaDecodeBudgetScope::current() { return t_budget; }

// m_budget refers to the decoder's own budget from the start and is never set to null here, which
// is why the other methods use it without a test.
UaBinaryDecoder::UaBinaryDecoder() : m_stream(nullptr), m_decoder(nullptr), m_context(nullptr), m_length(0), m_budget(&m_ownBudget)
{
    OpcUa_MessageContext_Initialize(&m_messageContext);
}

UaBinaryDecoder::~UaBinaryDecoder()
{
    // close() returns at once for a decoder that was not opened or is already closed, so no state
    // has to be tested here.
    close();
}

UaStatus UaBinaryDecoder::open(const OpcUa_ByteString& data)
{
    // A decoder may be opened repeatedly; whatever was open before is given up first. If a later
    // step fails, m_decoder is null again and the read methods answer OpcUa_BadInvalidState.
    close();
    OpcUa_MessageContext_Initialize(&m_messageContext);
    OpcUa_StatusCode status = OpcUa_BinaryDecoder_Create(&m_decoder);
    if (OpcUa_IsBad(status))
    {
        m_decoder = nullptr;
        return status;
    }
    // A null ByteString has the length -1, which would become 4294967295 as an unsigned number. It
    // is treated as empty input instead.
    const OpcUa_UInt32 length = data.Length > 0 ? (OpcUa_UInt32)data.Length : 0;
    status = OpcUa_MemoryStream_CreateReadable(data.Data, length, 0, &m_stream);
    if (OpcUa_IsBad(status))
    {
        OpcUa_Decoder_Delete(&m_decoder);
        m_decoder = nullptr;
        m_stream = nullptr;
        return status;
    }
    // The context has to be filled before Open, which is given its address. The type table is what
    // lets the stack recognise the bodies of extension objects while it reads.
    m_messageContext.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    m_messageContext.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    m_context = nullptr;
    status = m_decoder->Open(m_decoder, m_stream, &m_messageContext, &m_context);
    if (OpcUa_IsBad(status))
    {
        // Open did not succeed, so there is no decoder context to close; both objects are just
        // deleted and the pointers reset to the closed state.
        OpcUa_Decoder_Delete(&m_decoder);
        OpcUa_Stream_Delete(&m_stream);
        m_decoder = nullptr;
        m_stream = nullptr;
        m_context = nullptr;
        return status;
    }
    m_length = length;
    // The own budget starts from zero with every open, so the use made of it for earlier input
    // does not count against this one.
    m_ownBudget = UaDecodeBudget();
    // The choice is made once, here, and the pointer kept. A scope that is active now must
    // therefore outlive the reads made through this decoder.
    m_budget = UaDecodeBudgetScope::current() != nullptr ? UaDecodeBudgetScope::current() : &m_ownBudget;
    // Added, not assigned, because a shared budget covers several inputs: decoders opened on 100
    // and then 40 bytes in one scope leave a length of 140.
    m_budget->length += length;
    return OpcUa_Good;
}

UaStatus UaBinaryDecoder::open(const UaByteString& data)
{
    OpcUa_ByteString raw;
    raw.Length = data.length();
    // The raw structure has no const pointer, hence the cast. It is a mere view of the caller's
    // bytes and must not be cleared here.
    raw.Data = const_cast<OpcUa_Byte*>(data.data());
    return open(raw);
}

void UaBinaryDecoder::close()
{
    // A null m_decoder is the mark of the closed state throughout the class; stream and context
    // are valid just when it is set.
    if (m_decoder == nullptr)
    {
        return;
    }
    // The decoder is closed and deleted before the stream it reads from.
    OpcUa_Decoder_Close(m_decoder, &m_context);
    OpcUa_Decoder_Delete(&m_decoder);
    OpcUa_Stream_Close(m_stream);
    OpcUa_Stream_Delete(&m_stream);
    m_decoder = nullptr;
    m_stream = nullptr;
    m_context = nullptr;
    // The length goes with the stream: readGenericCount() measures the remaining input against it.
    m_length = 0;
    OpcUa_MessageContext_Clear(&m_messageContext);
}

OpcUa_StatusCode UaBinaryDecoder::getPosition(OpcUa_UInt32& position)
{
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // Bytes consumed so far, counted from the start of the input; readGenericCount() subtracts
    // them from m_length.
    return m_stream->GetPosition(m_stream, &position);
}

OpcUa_Int32 UaBinaryDecoder::coderKind() const
{
    return UaCoderKind_Binary;
}

OpcUa_StatusCode UaBinaryDecoder::enterNestedLevel()
{
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // A value that takes bytes is bounded by the input; those that take none (empty structures,
    // or structures of them) share one budget, so that a type holding several of the next cannot
    // make exponentially many.
    if (++m_budget->nestedValues > m_budget->length + OPCUA_SERIALIZER_MAXARRAYLENGTH_DEFAULT)
    {
        // nestedValues is not lowered when a level is left, so this limits the total number of
        // nested values, whereas the test below limits how deep they lie at one time.
        return OpcUa_BadEncodingLimitsExceeded;
    }
    // The stack's own counter is used, so levels entered here and levels the stack enters itself
    // count towards one limit. A Good result must be paired with one leaveNestedLevel(); a failed
    // call must not be, as it raised no depth.
    if (m_decoder->RecursionDepth < m_decoder->MaxRecursionDepth)
    {
        m_decoder->RecursionDepth++;
        return OpcUa_Good;
    }
    return OpcUa_BadEncodingLimitsExceeded;
}

void UaBinaryDecoder::leaveNestedLevel()
{
    // The test for zero keeps an unpaired call from wrapping the counter round, which would block
    // all further nesting.
    if (m_decoder != nullptr && m_decoder->RecursionDepth > 0)
    {
        m_decoder->RecursionDepth--;
    }
}

// The binary encoding carries neither field names nor namespaces. For the same reason the read
// methods ignore their name argument.
void UaBinaryDecoder::pushNamespace(const UaString&) {}

void UaBinaryDecoder::popNamespace() {}

// Opens the body of a read method: it returns early on a closed decoder and otherwise declares
// dec, the handle that Open stored in m_context. Since it declares a variable, it can stand only
// once in a block.
#define UA_DEC_OPEN()                 \
    if (m_decoder == nullptr)         \
    {                                 \
        return OpcUa_BadInvalidState; \
    }                                 \
    OpcUa_Decoder* dec = (OpcUa_Decoder*)m_context

// Fixed-size numbers: the stack writes straight into the caller's variable.
#define UA_DEC_PLAIN(Method, T, Reader)                                 \
    OpcUa_StatusCode UaBinaryDecoder::Method(const UaString&, T& value) \
    {                                                                   \
        UA_DEC_OPEN();                                                  \
        return dec->Reader(dec, nullptr, &value);                       \
    }

// Numbers own no memory, so these need neither the temporary nor the clean-up of the class values
// further down.
UA_DEC_PLAIN(readBoolean, OpcUa_Boolean, ReadBoolean)
UA_DEC_PLAIN(readDouble, OpcUa_Double, ReadDouble)
UA_DEC_PLAIN(readFloat, OpcUa_Float, ReadFloat)
UA_DEC_PLAIN(readInt16, OpcUa_Int16, ReadInt16)
UA_DEC_PLAIN(readInt32, OpcUa_Int32, ReadInt32)
UA_DEC_PLAIN(readInt64, OpcUa_Int64, ReadInt64)
UA_DEC_PLAIN(readSByte, OpcUa_SByte, ReadSByte)
UA_DEC_PLAIN(readByte, OpcUa_Byte, ReadByte)
UA_DEC_PLAIN(readUInt16, OpcUa_UInt16, ReadUInt16)
UA_DEC_PLAIN(readUInt32, OpcUa_UInt32, ReadUInt32)
UA_DEC_PLAIN(readUInt64, OpcUa_UInt64, ReadUInt64)

// Class values: read into a temporary raw structure that the class takes over on Good only.
#define UA_DEC_ADOPT(Method, Class, Raw, Reader, ...)                         \
    OpcUa_StatusCode UaBinaryDecoder::Method(const UaString&, Class& value)   \
    {                                                                         \
        UA_DEC_OPEN();                                                        \
        Raw raw;                                                              \
        Raw##_Initialize(&raw);                                               \
        OpcUa_StatusCode status = dec->Reader(dec, nullptr, &raw);            \
        if (OpcUa_IsGood(status))                                             \
        {                                                                     \
            value.adoptRaw(__VA_ARGS__);                                      \
        }                                                                     \
        else                                                                  \
        {                                                                     \
            Raw##_Clear(&raw);                                                \
        }                                                                     \
        return status;                                                        \
    }

UA_DEC_ADOPT(readByteString, UaByteString, OpcUa_ByteString, ReadByteString, &raw)
UA_DEC_ADOPT(readXmlElement, UaByteString, OpcUa_XmlElement, ReadXmlElement, &raw)
UA_DEC_ADOPT(readString, UaString, OpcUa_String, ReadString, raw)
UA_DEC_ADOPT(readDataValue, UaDataValue, OpcUa_DataValue, ReadDataValue, raw)
UA_DEC_ADOPT(readNodeId, UaNodeId, OpcUa_NodeId, ReadNodeId, &raw)
UA_DEC_ADOPT(readLocalizedText, UaLocalizedText, OpcUa_LocalizedText, ReadLocalizedText, &raw)
UA_DEC_ADOPT(readQualifiedName, UaQualifiedName, OpcUa_QualifiedName, ReadQualifiedName, &raw)
UA_DEC_ADOPT(readVariant, UaVariant, OpcUa_Variant, ReadVariant, raw)
UA_DEC_ADOPT(readExtensionObject, UaExtensionObjectValue, OpcUa_ExtensionObject, ReadExtensionObject, &raw)
UA_DEC_ADOPT(readExpandedNodeId, UaExpandedNodeId, OpcUa_ExpandedNodeId, ReadExpandedNodeId, &raw)

OpcUa_StatusCode UaBinaryDecoder::readGuid(const UaString&, UaGuid& value)
{
    UA_DEC_OPEN();
    // A Guid holds no allocated memory, so nothing has to be cleared. The temporary keeps the
    // caller's value unchanged when the read fails; readDateTime() and readStatusCode() work the
    // same way.
    OpcUa_Guid raw = OpcUa_Guid_Null;
    OpcUa_StatusCode status = dec->ReadGuid(dec, nullptr, &raw);
    if (OpcUa_IsGood(status))
    {
        value = raw;
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readDateTime(const UaString&, UaDateTime& value)
{
    UA_DEC_OPEN();
    OpcUa_DateTime raw = {0, 0};
    OpcUa_StatusCode status = dec->ReadDateTime(dec, nullptr, &raw);
    if (OpcUa_IsGood(status))
    {
        value = UaDateTime(raw);
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readStatusCode(const UaString&, UaStatusCode& value)
{
    UA_DEC_OPEN();
    OpcUa_StatusCode raw = 0;
    OpcUa_StatusCode status = dec->ReadStatusCode(dec, nullptr, &raw);
    if (OpcUa_IsGood(status))
    {
        value = raw;
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readDiagnosticInfo(const UaString&, UaStatusPrivate& value)
{
    UA_DEC_OPEN();
    OpcUa_DiagnosticInfo raw;
    OpcUa_DiagnosticInfo_Initialize(&raw);
    OpcUa_StatusCode status = dec->ReadDiagnosticInfo(dec, nullptr, &raw);
    if (OpcUa_IsGood(status))
    {
        // The complete structure is consumed, so the stream stands behind it afterwards, but just
        // these two members are passed on.
        value.additionalInfo = UaString(raw.AdditionalInfo);
        value.innerStatus = UaStatus(raw.InnerStatusCode);
    }
    // Nothing was adopted from the raw structure, so unlike in the adopting readers it is cleared
    // after success as well.
    OpcUa_DiagnosticInfo_Clear(&raw);
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readGenericStructure(const UaString&, UaGenericStructureValue& value)
{
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // Without a definition nothing would be read, and the next field read from the wrong place.
    if (value.getDefinition().isEmptyDefinition())
    {
        return OpcUa_BadInvalidArgument;
    }
    // The value must have been given its definition beforehand, as the encoding does not describe
    // its own fields. The value leads the decoding and gets this decoder as its source.
    return value.decode(*this);
}

OpcUa_StatusCode UaBinaryDecoder::readGenericUnion(const UaString&, UaGenericUnionValue& value)
{
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // Without a definition nothing would be read, and the next field read from the wrong place.
    if (value.getDefinition().isEmptyDefinition())
    {
        return OpcUa_BadInvalidArgument;
    }
    return value.decode(*this);
}

OpcUa_StatusCode UaBinaryDecoder::readGenericOptionSet(const UaString&, UaGenericOptionSetValue& value)
{
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // Without a definition nothing would be read, and the next field read from the wrong place.
    if (value.getDefinition().isEmptyDefinition())
    {
        return OpcUa_BadInvalidArgument;
    }
    return value.decode(*this);
}

// Arrays: the typed array takes over whatever buffer and count the stack returned.
#define UA_DEC_ARRAY(Method, ArrayClass, Reader)                                  \
    OpcUa_StatusCode UaBinaryDecoder::Method(const UaString&, ArrayClass& values) \
    {                                                                             \
        UA_DEC_OPEN();                                                            \
        ArrayClass::ElementType* data = nullptr;                                  \
        OpcUa_Int32 count = 0;                                                    \
        OpcUa_StatusCode status = dec->Reader(dec, nullptr, &data, &count);       \
        values.adoptRaw(count, data);                                             \
        return status;                                                            \
    }

// The array takes over the result whatever the status, which is why buffer and count start as null
// and 0. Even a failed read thus replaces what the caller's array held before.
UA_DEC_ARRAY(readBooleanArray, UaBooleanArray, ReadBooleanArray)
UA_DEC_ARRAY(readByteStringArray, UaByteStringArray, ReadByteStringArray)
UA_DEC_ARRAY(readDataValueArray, UaDataValues, ReadDataValueArray)
UA_DEC_ARRAY(readDateTimeArray, UaDateTimeArray, ReadDateTimeArray)
UA_DEC_ARRAY(readDiagnosticInfoArray, UaDiagnosticInfos, ReadDiagnosticInfoArray)
UA_DEC_ARRAY(readExpandedNodeIdArray, UaExpandedNodeIdArray, ReadExpandedNodeIdArray)
UA_DEC_ARRAY(readGuidArray, UaGuidArray, ReadGuidArray)
UA_DEC_ARRAY(readLocalizedTextArray, UaLocalizedTextArray, ReadLocalizedTextArray)
UA_DEC_ARRAY(readNodeIdArray, UaNodeIdArray, ReadNodeIdArray)
UA_DEC_ARRAY(readDoubleArray, UaDoubleArray, ReadDoubleArray)
UA_DEC_ARRAY(readFloatArray, UaFloatArray, ReadFloatArray)
UA_DEC_ARRAY(readInt16Array, UaInt16Array, ReadInt16Array)
UA_DEC_ARRAY(readInt32Array, UaInt32Array, ReadInt32Array)
UA_DEC_ARRAY(readInt64Array, UaInt64Array, ReadInt64Array)
UA_DEC_ARRAY(readSByteArray, UaSByteArray, ReadSByteArray)
UA_DEC_ARRAY(readUInt16Array, UaUInt16Array, ReadUInt16Array)
UA_DEC_ARRAY(readUInt32Array, UaUInt32Array, ReadUInt32Array)
UA_DEC_ARRAY(readUInt64Array, UaUInt64Array, ReadUInt64Array)
UA_DEC_ARRAY(readQualifiedNameArray, UaQualifiedNameArray, ReadQualifiedNameArray)
UA_DEC_ARRAY(readStatusCodeArray, UaStatusCodeArray, ReadStatusCodeArray)
UA_DEC_ARRAY(readStringArray, UaStringArray, ReadStringArray)
UA_DEC_ARRAY(readVariantArray, UaVariantArray, ReadVariantArray)
UA_DEC_ARRAY(readExtensionObjectArray, UaExtensionObjectArray, ReadExtensionObjectArray)
// The XmlElement array has the encoding of a ByteString array.
UA_DEC_ARRAY(readXmlElementArray, UaByteStringArray, ReadByteStringArray)

OpcUa_StatusCode UaBinaryDecoder::readByteArray(const UaString&, UaByteBuffer& values)
{
    UA_DEC_OPEN();
    OpcUa_Byte* data = nullptr;
    OpcUa_Int32 count = 0;
    OpcUa_StatusCode status = dec->ReadByteArray(dec, nullptr, &data, &count);
    // A null array arrives with the count -1 and an empty one with 0. Both end as an empty buffer,
    // so the caller cannot tell them apart, and a buffer that came with them is freed here because
    // nobody adopts it.
    if (count > 0)
    {
        values.adoptRaw(count, data);
    }
    else
    {
        OpcUa_Memory_Free(data);
        values = UaByteBuffer();
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readGenericCount(OpcUa_UInt32 minElementSize, OpcUa_Int32& count)
{
    // Reads the length in front of an array and decides, before anything is allocated, whether to
    // believe it. The count stays 0 unless all tests pass; null (-1) and empty arrays return Good
    // with 0, so callers must test the count as well as the status.
    count = 0;
    OpcUa_Int32 n = 0;
    OpcUa_StatusCode status = readInt32(UaString(), n);
    if (OpcUa_IsBad(status) || n <= 0)
    {
        return status;
    }
    // A configured maximum of 0 means no limit. The cast cannot change the number, since values of
    // zero or less have already returned.
    if (m_messageContext.MaxArrayLength != 0 && (OpcUa_UInt32)n > m_messageContext.MaxArrayLength)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    // Never more elements than the rest of the input can hold.
    OpcUa_UInt32 position = 0;
    // The position lies behind the length just read. Were it beyond m_length, the unsigned
    // subtraction below would wrap to a huge remainder and let nearly any count pass.
    if (OpcUa_IsBad(getPosition(position)) || position > m_length)
    {
        return OpcUa_BadDecodingError;
    }
    const OpcUa_UInt64 remaining = m_length - position;
    if (minElementSize == 0)
    {
        // Elements that may take no bytes are not bounded by the input: one budget for all of
        // them, so that arrays of them nested in arrays cannot make values without end.
        if ((OpcUa_UInt32)n > OPCUA_SERIALIZER_MAXARRAYLENGTH_DEFAULT - m_budget->sizelessElements)
        {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        // Used budget is not given back when an array is finished; it holds for the whole input,
        // or for all inputs of a scope.
        m_budget->sizelessElements += (OpcUa_UInt32)n;
    }
    else if ((OpcUa_UInt64)(OpcUa_UInt32)n * minElementSize > remaining)
    {
        // The product is formed in 64 bits and cannot overflow. With 100 bytes left and at least
        // 24 per element, 4 elements need 96 and pass, while 5 need 120 and are refused.
        return OpcUa_BadDecodingError;
    }
    count = n;
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readGenericStructureArray(const UaString&, std::vector<UaGenericStructureValue>& values,
                                                            const UaStructureDefinition& definition)
{
    // Cleared before any test, so each early return leaves an empty vector and not the previous
    // content.
    values.clear();
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    if (definition.isEmptyDefinition())
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Int32 count = 0;
    OpcUa_StatusCode status = readGenericCount(minStructureSize(definition), count);
    if (OpcUa_IsBad(status) || count <= 0)
    {
        return status;
    }
    // Sized in one step, which is acceptable because readGenericCount() has already held the count
    // against the input or the budget.
    values.resize((size_t)count);
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // A union's element holds data in the selected field only.
        UaGenericStructureValue element;
        // The definition is passed along, so the new element needs none of its own beforehand.
        status = element.decodeWith(*this, definition);
        if (OpcUa_IsBad(status))
        {
            // A partly decoded array is not handed out; the caller gets either all elements or
            // none.
            values.clear();
            return status;
        }
        values[(size_t)i] = element;
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readGenericStructureArray(const UaString&, UaGenericStructureValues& values)
{
    // Held in a local object because readStructureArray() resets and refills values while it still
    // uses the definition.
    const UaStructureDefinition definition = values.definitionRef();
    return readStructureArray(values, definition);
}

OpcUa_StatusCode UaBinaryDecoder::readStructureArray(UaGenericStructureValues& values, const UaStructureDefinition& definition)
{
    if (m_decoder == nullptr)
    {
        // Failures leave an array of no elements that still knows its definition, here and on the
        // other paths of this method.
        values.allocateEmpty(0, definition);
        return OpcUa_BadInvalidState;
    }
    // A null layout means that the definition has no compact form; such arrays take the general
    // path below.
    if (const UaPackedLayout* layout = uaPackedLayout(*static_cast<const UaStructureDefinitionPrivate*>(definition.privateData())))
    {
        // The elements keep the compact form, their records in one block.
        UaPackedArray array = {0, nullptr};
        OpcUa_StatusCode status = uaDecodePackedArray(*this, *layout, definition, array);
        if (OpcUa_IsBad(status))
        {
            values.allocateEmpty(0, definition);
        }
        else
        {
            values.adoptPacked(array, definition, *layout);
        }
        // Gives up the local reference after success and failure alike, so an array that adopted
        // the records must hold its own by then. The block is null when decoding did not get as
        // far as creating one.
        if (array.block != nullptr)
        {
            array.block->release();
        }
        return status;
    }
    OpcUa_Int32 count = 0;
    OpcUa_StatusCode status = readGenericCount(minStructureSize(definition), count);
    if (OpcUa_IsBad(status) || count <= 0)
    {
        // Reached for null and empty arrays too; the status is then Good and the result simply has
        // no elements.
        values.allocateEmpty(0, definition);
        return status;
    }
    // The elements, just made and the array's own, are decoded in place: the array, its elements
    // and their data share one block.
    const size_t elementSize = UaGenericStructureValue::blockSize(definition);
    UaFieldBlock* block = nullptr;
    char* at = values.allocateForDecode((OpcUa_UInt32)count, definition, (size_t)count * elementSize, block);
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // Element i gets the piece that starts i * elementSize bytes into the storage: with 48
        // bytes each, the third (i = 2) starts at 96. If no storage was provided, a null position
        // is passed, since an offset from null would not be valid.
        status = values[(OpcUa_UInt32)i].decodeWith(*this, definition, block, at != nullptr ? at + (size_t)i * elementSize : nullptr);
        if (OpcUa_IsBad(status))
        {
            // Drops the elements decoded so far; the loop ends and the bad status is returned.
            values.allocateEmpty(0, definition);
            break;
        }
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readGenericUnionArray(const UaString&, UaGenericUnionValues& values)
{
    values.clear();
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // Fetched after clear(), so this relies on clearing the elements without losing the
    // definition.
    const UaStructureDefinition definition = values.getDefinition();
    OpcUa_Int32 count = 0;
    // The smallest union is its four-byte switch field with no member selected.
    OpcUa_StatusCode status = readGenericCount(4, count);
    if (OpcUa_IsBad(status) || count <= 0)
    {
        return status;
    }
    values.allocateEmpty((OpcUa_UInt32)count);
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        // A new value for every pass, so that the member selected in one element cannot show up in
        // the next.
        UaGenericUnionValue element(definition);
        // An array without a definition is refused here, at its first element, by the test in
        // readGenericUnion().
        status = readGenericUnion(UaString(), element);
        if (OpcUa_IsBad(status))
        {
            values.clear();
            return status;
        }
        values[(OpcUa_UInt32)i] = element;
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readGenericOptionSetArray(const UaString&, UaGenericOptionSetValues& values)
{
    values.clear();
    if (m_decoder == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    const UaOptionSetDefinition definition = values.getDefinition();
    OpcUa_Int32 count = 0;
    // Value and ValidBits: two byte strings.
    OpcUa_StatusCode status = readGenericCount(8, count);
    if (OpcUa_IsBad(status) || count <= 0)
    {
        return status;
    }
    // From here on each position is assigned exactly once, or the whole array is cleared on the
    // first failure.
    values.allocateEmpty((OpcUa_UInt32)count);
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        UaGenericOptionSetValue element(definition);
        status = readGenericOptionSet(UaString(), element);
        if (OpcUa_IsBad(status))
        {
            values.clear();
            return status;
        }
        values[(OpcUa_UInt32)i] = element;
    }
    return status;
}

OpcUa_StatusCode UaBinaryDecoder::readBuiltInValue(OpcUa_Byte builtInType, bool isArray, OpcUa_Variant& target,
                                                   void* elementStorage, OpcUa_UInt32 storageSize)
{
    UA_DEC_OPEN();
    // The target has to be empty, because the code below overwrites it without releasing anything.
    // The range test admits the built-in types from Boolean to DiagnosticInfo, so Null and larger
    // numbers are refused before any input is consumed.
    if (target.Datatype != OpcUaType_Null || builtInType < OpcUaType_Boolean || builtInType > OpcUaType_DiagnosticInfo)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (isArray)
    {
        // One untyped pointer serves all element types; the case labels below cast it for the
        // matching reader.
        OpcUa_Void* data = nullptr;
        OpcUa_Int32 count = 0;
        OpcUa_StatusCode status;
        switch (builtInType)
        {
#define UA_DEC_RAW_ARRAY(Type)                                                                  \
    case OpcUaType_##Type:                                                                      \
        status = dec->Read##Type##Array(dec, nullptr, (OpcUa_##Type**)&data, &count);           \
        break;
            UA_DEC_RAW_ARRAY(Boolean)
            UA_DEC_RAW_ARRAY(SByte)
            UA_DEC_RAW_ARRAY(Byte)
            UA_DEC_RAW_ARRAY(Int16)
            UA_DEC_RAW_ARRAY(UInt16)
            UA_DEC_RAW_ARRAY(Int32)
            UA_DEC_RAW_ARRAY(UInt32)
            UA_DEC_RAW_ARRAY(Int64)
            UA_DEC_RAW_ARRAY(UInt64)
            UA_DEC_RAW_ARRAY(Float)
            UA_DEC_RAW_ARRAY(Double)
            UA_DEC_RAW_ARRAY(String)
            UA_DEC_RAW_ARRAY(DateTime)
            UA_DEC_RAW_ARRAY(Guid)
            UA_DEC_RAW_ARRAY(ByteString)
            UA_DEC_RAW_ARRAY(NodeId)
            UA_DEC_RAW_ARRAY(ExpandedNodeId)
            UA_DEC_RAW_ARRAY(StatusCode)
            UA_DEC_RAW_ARRAY(QualifiedName)
            UA_DEC_RAW_ARRAY(LocalizedText)
            UA_DEC_RAW_ARRAY(ExtensionObject)
            UA_DEC_RAW_ARRAY(DataValue)
            UA_DEC_RAW_ARRAY(Variant)
            UA_DEC_RAW_ARRAY(DiagnosticInfo)
#undef UA_DEC_RAW_ARRAY
        case OpcUaType_XmlElement:
            // The encoding of a ByteString array.
            status = dec->ReadByteStringArray(dec, nullptr, (OpcUa_ByteString**)&data, &count);
            break;
        default:
            return OpcUa_BadInvalidArgument;
        }
        if (OpcUa_IsGood(status))
        {
            // The variant now owns the buffer. The count is stored as the stack returned it, so a
            // null array keeps a length that differs from that of an empty one.
            target.Datatype = builtInType;
            target.ArrayType = OpcUa_VariantArrayType_Array;
            target.Value.Array.Length = count;
            target.Value.Array.Value.Array = data;
        }
        else
        {
            // Elements may own memory themselves, so type and count are needed to release a partly
            // read array; freeing the buffer alone would leak strings and the like.
            OpcUa_BuiltInType_ClearArray((OpcUa_BuiltInType)builtInType, data, count);
        }
        return status;
    }

    // The target is empty: the value is read straight into it and the type set on Good only.
    OpcUa_StatusCode status;
    switch (builtInType)
    {
#define UA_DEC_RAW_INLINE(Type)                                          \
    case OpcUaType_##Type:                                               \
        status = dec->Read##Type(dec, nullptr, &target.Value.Type);      \
        break;
        UA_DEC_RAW_INLINE(Boolean)
        UA_DEC_RAW_INLINE(SByte)
        UA_DEC_RAW_INLINE(Byte)
        UA_DEC_RAW_INLINE(Int16)
        UA_DEC_RAW_INLINE(UInt16)
        UA_DEC_RAW_INLINE(Int32)
        UA_DEC_RAW_INLINE(UInt32)
        UA_DEC_RAW_INLINE(Int64)
        UA_DEC_RAW_INLINE(UInt64)
        UA_DEC_RAW_INLINE(Float)
        UA_DEC_RAW_INLINE(Double)
        UA_DEC_RAW_INLINE(String)
        UA_DEC_RAW_INLINE(DateTime)
        UA_DEC_RAW_INLINE(ByteString)
        UA_DEC_RAW_INLINE(XmlElement)
        UA_DEC_RAW_INLINE(StatusCode)
#undef UA_DEC_RAW_INLINE
    case OpcUaType_Variant:
        // The variant itself; the stack's reader leaves it cleared on failure.
        return dec->ReadVariant(dec, nullptr, &target);
    default:
    {
        // Structures a variant holds through a pointer; each is initialised by zero bytes.
        OpcUa_UInt32 size;
        // Yields the size to be allocated and compared with the caller's storage; types not named
        // here get theirs from the stack's lookup.
        switch (builtInType)
        {
        case OpcUaType_Guid:
            size = sizeof(OpcUa_Guid);
            break;
        case OpcUaType_NodeId:
            size = sizeof(OpcUa_NodeId);
            break;
        case OpcUaType_ExpandedNodeId:
            size = sizeof(OpcUa_ExpandedNodeId);
            break;
        case OpcUaType_QualifiedName:
            size = sizeof(OpcUa_QualifiedName);
            break;
        case OpcUaType_LocalizedText:
            size = sizeof(OpcUa_LocalizedText);
            break;
        default:
            size = OpcUa_BuiltInType_GetSize((OpcUa_BuiltInType)builtInType);
            break;
        }
        // Caller storage saves an allocation when the structure fits: a 16-byte Guid fits in 16
        // bytes, anything larger goes to the heap. The target then points into memory the caller
        // owns, which must live as long as the target and must not be freed with it as a heap
        // element.
        const bool inPlace = elementStorage != nullptr && size <= storageSize;
        void* element = inPlace ? elementStorage : OpcUa_Memory_Alloc(size);
        if (element == nullptr)
        {
            return OpcUa_BadOutOfMemory;
        }
        // The types handled by name go through the stack's own initialisers, and this must happen
        // before the read, since the failure path clears the element.
        if (builtInType == OpcUaType_DiagnosticInfo)
        {
            OpcUa_DiagnosticInfo_Initialize((OpcUa_DiagnosticInfo*)element);
        }
        else if (builtInType == OpcUaType_ExtensionObject || builtInType == OpcUaType_DataValue)
        {
            OpcUa_BuiltInType_InitializeElement((OpcUa_BuiltInType)builtInType, element);
        }
        else
        {
            memset(element, 0, size);
        }
        switch (builtInType)
        {
#define UA_DEC_RAW_POINTER(Type)                                                \
    case OpcUaType_##Type:                                                      \
        status = dec->Read##Type(dec, nullptr, (OpcUa_##Type*)element);         \
        break;
            UA_DEC_RAW_POINTER(Guid)
            UA_DEC_RAW_POINTER(NodeId)
            UA_DEC_RAW_POINTER(ExpandedNodeId)
            UA_DEC_RAW_POINTER(QualifiedName)
            UA_DEC_RAW_POINTER(LocalizedText)
            UA_DEC_RAW_POINTER(ExtensionObject)
            UA_DEC_RAW_POINTER(DataValue)
            UA_DEC_RAW_POINTER(DiagnosticInfo)
#undef UA_DEC_RAW_POINTER
        default:
            status = OpcUa_BadInvalidArgument;
            break;
        }
        if (OpcUa_IsBad(status))
        {
            // What the structure owns is released in either case, but its memory is freed only if
            // it was allocated above. The target has not been touched yet and remains empty.
            OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)builtInType, element);
            if (!inPlace)
            {
                OpcUa_Memory_Free(element);
            }
            return status;
        }
        // The pointer members of the value union share the same storage, so storing through Guid
        // also sets the pointer for a NodeId, a DataValue and the others.
        target.Value.Guid = (OpcUa_Guid*)element;
        break;
    }
    }
    if (OpcUa_IsGood(status))
    {
        // The type is set last, so that a target never claims a value that was not completely
        // read; after a failure it is still Null and can be used again.
        target.Datatype = builtInType;
    }
    else
    {
        // What a failed read left behind (the readers clear strings themselves).
        memset(&target.Value, 0, sizeof(target.Value));
    }
    return status;
}
