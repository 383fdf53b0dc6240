// UaAbstractGenericValue (ExtensionObject forms, per-field codec) and
// UaAbstractGenericStructureValue (field checks, conversion and defaults).
#include <uabase/uagenericvalue.h>
#include "uagenericvalue_p.h"
#include "uastructurefielddata_p.h"

#include <string.h>

#include <algorithm>
#include <typeinfo>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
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
#include <uabase/uaqualifiedname.h>
#include <uabase/uastring.h>

namespace
{
OpcUa_Byte arrayKindOfField(const UaStructureField& field)
{
    return field.isArrayField() ? OpcUa_VariantArrayType_Array : OpcUa_VariantArrayType_Scalar;
}

// ------------------------------------------------------------------ decoding plain fields

// Reads a typed array and moves it into the variant on Good.
template <class A>
OpcUa_StatusCode readArrayInto(UaAbstractDecoder& decoder, OpcUa_StatusCode (UaAbstractDecoder::*read)(const UaString&, A&),
                               const UaString& name, OpcUa_Byte type, UaVariant& out)
{
    A values;
    OpcUa_StatusCode status = (decoder.*read)(name, values);
    if (OpcUa_IsGood(status))
    {
        const OpcUa_UInt32 count = values.length();
        typename A::ElementType* buffer = values.releaseRaw();
        OpcUa_Variant raw;
        OpcUa_Variant_Initialize(&raw);
        raw.Datatype = type;
        raw.ArrayType = OpcUa_VariantArrayType_Array;
        raw.Value.Array.Length = (OpcUa_Int32)count;
        raw.Value.Array.Value.Array = buffer;
        out.adoptRaw(raw);
    }
    return status;
}

// The binary coders are read and written straight from and into the variants' storage; any other
// coder goes through its typed operations.
inline UaBinaryDecoder* binaryDecoder(UaAbstractDecoder& decoder)
{
    return typeid(decoder) == typeid(UaBinaryDecoder) ? static_cast<UaBinaryDecoder*>(&decoder) : nullptr;
}

inline UaBinaryEncoder* binaryEncoder(UaAbstractEncoder& encoder)
{
    return typeid(encoder) == typeid(UaBinaryEncoder) ? static_cast<UaBinaryEncoder*>(&encoder) : nullptr;
}

OpcUa_StatusCode readBinary(UaBinaryDecoder& decoder, int type, bool isArray, UaVariant& out)
{
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    OpcUa_StatusCode status = decoder.readBuiltInValue((OpcUa_Byte)type, isArray, raw);
    if (OpcUa_IsGood(status))
    {
        out.adoptRaw(raw);
    }
    return status;
}

OpcUa_StatusCode readPlainArray(UaAbstractDecoder& decoder, const UaString& name, int type, UaVariant& out)
{
    if (type >= OpcUaType_Boolean && type <= OpcUaType_DiagnosticInfo)
    {
        if (UaBinaryDecoder* binary = binaryDecoder(decoder))
        {
            return readBinary(*binary, type, true, out);
        }
    }
    switch (type)
    {
    case OpcUaType_Boolean:
        return readArrayInto<UaBooleanArray>(decoder, &UaAbstractDecoder::readBooleanArray, name, OpcUaType_Boolean, out);
    case OpcUaType_SByte:
        return readArrayInto<UaSByteArray>(decoder, &UaAbstractDecoder::readSByteArray, name, OpcUaType_SByte, out);
    case OpcUaType_Byte:
    {
        UaByteBuffer values;
        OpcUa_StatusCode status = decoder.readByteArray(name, values);
        if (OpcUa_IsGood(status))
        {
            out.assignByteArray(values, true);
        }
        return status;
    }
    case OpcUaType_Int16:
        return readArrayInto<UaInt16Array>(decoder, &UaAbstractDecoder::readInt16Array, name, OpcUaType_Int16, out);
    case OpcUaType_UInt16:
        return readArrayInto<UaUInt16Array>(decoder, &UaAbstractDecoder::readUInt16Array, name, OpcUaType_UInt16, out);
    case OpcUaType_Int32:
        return readArrayInto<UaInt32Array>(decoder, &UaAbstractDecoder::readInt32Array, name, OpcUaType_Int32, out);
    case OpcUaType_UInt32:
        return readArrayInto<UaUInt32Array>(decoder, &UaAbstractDecoder::readUInt32Array, name, OpcUaType_UInt32, out);
    case OpcUaType_Int64:
        return readArrayInto<UaInt64Array>(decoder, &UaAbstractDecoder::readInt64Array, name, OpcUaType_Int64, out);
    case OpcUaType_UInt64:
        return readArrayInto<UaUInt64Array>(decoder, &UaAbstractDecoder::readUInt64Array, name, OpcUaType_UInt64, out);
    case OpcUaType_Float:
        return readArrayInto<UaFloatArray>(decoder, &UaAbstractDecoder::readFloatArray, name, OpcUaType_Float, out);
    case OpcUaType_Double:
        return readArrayInto<UaDoubleArray>(decoder, &UaAbstractDecoder::readDoubleArray, name, OpcUaType_Double, out);
    case OpcUaType_String:
        return readArrayInto<UaStringArray>(decoder, &UaAbstractDecoder::readStringArray, name, OpcUaType_String, out);
    case OpcUaType_DateTime:
        return readArrayInto<UaDateTimeArray>(decoder, &UaAbstractDecoder::readDateTimeArray, name, OpcUaType_DateTime, out);
    case OpcUaType_Guid:
        return readArrayInto<UaGuidArray>(decoder, &UaAbstractDecoder::readGuidArray, name, OpcUaType_Guid, out);
    case OpcUaType_ByteString:
        return readArrayInto<UaByteStringArray>(decoder, &UaAbstractDecoder::readByteStringArray, name, OpcUaType_ByteString, out);
    case OpcUaType_XmlElement:
        return readArrayInto<UaByteStringArray>(decoder, &UaAbstractDecoder::readXmlElementArray, name, OpcUaType_XmlElement, out);
    case OpcUaType_NodeId:
        return readArrayInto<UaNodeIdArray>(decoder, &UaAbstractDecoder::readNodeIdArray, name, OpcUaType_NodeId, out);
    case OpcUaType_ExpandedNodeId:
        return readArrayInto<UaExpandedNodeIdArray>(decoder, &UaAbstractDecoder::readExpandedNodeIdArray, name,
                                                    OpcUaType_ExpandedNodeId, out);
    case OpcUaType_StatusCode:
        return readArrayInto<UaStatusCodeArray>(decoder, &UaAbstractDecoder::readStatusCodeArray, name, OpcUaType_StatusCode, out);
    case OpcUaType_QualifiedName:
        return readArrayInto<UaQualifiedNameArray>(decoder, &UaAbstractDecoder::readQualifiedNameArray, name,
                                                   OpcUaType_QualifiedName, out);
    case OpcUaType_LocalizedText:
        return readArrayInto<UaLocalizedTextArray>(decoder, &UaAbstractDecoder::readLocalizedTextArray, name,
                                                   OpcUaType_LocalizedText, out);
    case OpcUaType_ExtensionObject:
        return readArrayInto<UaExtensionObjectArray>(decoder, &UaAbstractDecoder::readExtensionObjectArray, name,
                                                     OpcUaType_ExtensionObject, out);
    case OpcUaType_DataValue:
        return readArrayInto<UaDataValues>(decoder, &UaAbstractDecoder::readDataValueArray, name, OpcUaType_DataValue, out);
    case OpcUaType_Variant:
        return readArrayInto<UaVariantArray>(decoder, &UaAbstractDecoder::readVariantArray, name, OpcUaType_Variant, out);
    case OpcUaType_DiagnosticInfo:
    {
        // Read and dropped: the field holds an empty variant.
        UaDiagnosticInfos values;
        return decoder.readDiagnosticInfoArray(name, values);
    }
    default:
        return OpcUa_Good;
    }
}

// A decoded DiagnosticInfo field without content: an empty record, or an empty array.
bool isEmptyDiagnostics(const OpcUa_Variant& value)
{
    if (value.ArrayType == OpcUa_VariantArrayType_Array)
    {
        return value.Value.Array.Length <= 0;
    }
    const OpcUa_DiagnosticInfo* info = value.Value.DiagnosticInfo;
    return info == nullptr ||
           (info->SymbolicId == -1 && info->NamespaceUri == -1 && info->LocalizedText == -1 && info->Locale == -1 &&
            OpcUa_String_IsNull(&info->AdditionalInfo) && info->InnerStatusCode == OpcUa_Good &&
            info->InnerDiagnosticInfo == nullptr);
}

// A node id structure for a variant: the decoded one moved when possible.
OpcUa_Void* newNodeId(UaNodeId& value)
{
    OpcUa_NodeId* p = (OpcUa_NodeId*)OpcUa_Memory_Alloc(sizeof(OpcUa_NodeId));
    if (p != nullptr)
    {
        OpcUa_NodeId_Initialize(p);
        if (value.releaseRaw(p) == nullptr)
        {
            value.copyOut(p);
        }
    }
    return p;
}

OpcUa_StatusCode readPlainScalar(UaAbstractDecoder& decoder, const UaString& name, int type, UaVariant& out)
{
    if (type >= OpcUaType_Boolean && type <= OpcUaType_DiagnosticInfo)
    {
        if (UaBinaryDecoder* binary = binaryDecoder(decoder))
        {
            return readBinary(*binary, type, false, out);
        }
    }
    OpcUa_StatusCode status = OpcUa_Good;
    switch (type)
    {
    case OpcUaType_Boolean:
    {
        OpcUa_Boolean v = OpcUa_False;
        status = decoder.readBoolean(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignBoolean(v);
        }
        break;
    }
    case OpcUaType_SByte:
    {
        OpcUa_SByte v = 0;
        status = decoder.readSByte(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignSByte(v);
        }
        break;
    }
    case OpcUaType_Byte:
    {
        OpcUa_Byte v = 0;
        status = decoder.readByte(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignByte(v);
        }
        break;
    }
    case OpcUaType_Int16:
    {
        OpcUa_Int16 v = 0;
        status = decoder.readInt16(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignInt16(v);
        }
        break;
    }
    case OpcUaType_UInt16:
    {
        OpcUa_UInt16 v = 0;
        status = decoder.readUInt16(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignUInt16(v);
        }
        break;
    }
    case OpcUaType_Int32:
    {
        OpcUa_Int32 v = 0;
        status = decoder.readInt32(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignInt32(v);
        }
        break;
    }
    case OpcUaType_UInt32:
    {
        OpcUa_UInt32 v = 0;
        status = decoder.readUInt32(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignUInt32(v);
        }
        break;
    }
    case OpcUaType_Int64:
    {
        OpcUa_Int64 v = 0;
        status = decoder.readInt64(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignInt64(v);
        }
        break;
    }
    case OpcUaType_UInt64:
    {
        OpcUa_UInt64 v = 0;
        status = decoder.readUInt64(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignUInt64(v);
        }
        break;
    }
    case OpcUaType_Float:
    {
        OpcUa_Float v = 0;
        status = decoder.readFloat(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignFloat(v);
        }
        break;
    }
    case OpcUaType_Double:
    {
        OpcUa_Double v = 0;
        status = decoder.readDouble(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignDouble(v);
        }
        break;
    }
    case OpcUaType_String:
    {
        UaString v;
        status = decoder.readString(name, v);
        if (OpcUa_IsGood(status))
        {
            OpcUa_Variant raw;
            OpcUa_Variant_Initialize(&raw);
            v.copyToVariant(&raw, true);
            out.adoptRaw(raw);
        }
        break;
    }
    case OpcUaType_DateTime:
    {
        UaDateTime v;
        status = decoder.readDateTime(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignDateTime(v);
        }
        break;
    }
    case OpcUaType_Guid:
    {
        UaGuid v;
        status = decoder.readGuid(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignGuid(v);
        }
        break;
    }
    case OpcUaType_ByteString:
    {
        UaByteString v;
        status = decoder.readByteString(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignByteString(v, true);
        }
        break;
    }
    case OpcUaType_XmlElement:
    {
        UaByteString v;
        status = decoder.readXmlElement(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignXmlElement(v, true);
        }
        break;
    }
    case OpcUaType_NodeId:
    {
        UaNodeId v;
        status = decoder.readNodeId(name, v);
        if (OpcUa_IsGood(status))
        {
            OpcUa_Void* p = newNodeId(v);
            if (p == nullptr)
            {
                return OpcUa_BadOutOfMemory;
            }
            OpcUa_Variant raw;
            OpcUa_Variant_Initialize(&raw);
            raw.Datatype = OpcUaType_NodeId;
            raw.Value.NodeId = (OpcUa_NodeId*)p;
            out.adoptRaw(raw);
        }
        break;
    }
    case OpcUaType_ExpandedNodeId:
    {
        UaExpandedNodeId v;
        status = decoder.readExpandedNodeId(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignExpandedNodeId(v);
        }
        break;
    }
    case OpcUaType_StatusCode:
    {
        UaStatusCode v;
        status = decoder.readStatusCode(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignStatusCode(v.code());
        }
        break;
    }
    case OpcUaType_QualifiedName:
    {
        UaQualifiedName v;
        status = decoder.readQualifiedName(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignQualifiedName(v);
        }
        break;
    }
    case OpcUaType_LocalizedText:
    {
        UaLocalizedText v;
        status = decoder.readLocalizedText(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignLocalizedText(v);
        }
        break;
    }
    case OpcUaType_ExtensionObject:
    {
        UaExtensionObjectValue v;
        status = decoder.readExtensionObject(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignExtensionObject(v, true);
        }
        break;
    }
    case OpcUaType_DataValue:
    {
        UaDataValue v;
        status = decoder.readDataValue(name, v);
        if (OpcUa_IsGood(status))
        {
            out.assignDataValue(v, true);
        }
        break;
    }
    case OpcUaType_Variant:
        status = decoder.readVariant(name, out);
        break;
    default:
        break;
    }
    return status;
}

// ------------------------------------------------------------------ encoding plain fields

// Hands the variant's own array buffer to the encoder through a typed array that only borrows it.
template <class A>
OpcUa_StatusCode writeOverBuffer(UaAbstractEncoder& encoder, OpcUa_StatusCode (UaAbstractEncoder::*write)(const UaString&, const A&),
                                 const UaString& name, const OpcUa_Variant& value)
{
    A borrowed;
    borrowed.adoptRaw(value.Value.Array.Length, (typename A::ElementType*)value.Value.Array.Value.Array);
    OpcUa_StatusCode status = (encoder.*write)(name, borrowed);
    (void)borrowed.releaseRaw();
    return status;
}

OpcUa_StatusCode writePlainArray(UaAbstractEncoder& encoder, const UaString& name, int type, const OpcUa_Variant& value)
{
    if (type >= OpcUaType_Boolean && type <= OpcUaType_DiagnosticInfo)
    {
        if (UaBinaryEncoder* binary = binaryEncoder(encoder))
        {
            return binary->writeBuiltInValue((OpcUa_Byte)type, true, value);
        }
    }
    switch (type)
    {
    case OpcUaType_Boolean:
        return writeOverBuffer<UaBooleanArray>(encoder, &UaAbstractEncoder::writeBooleanArray, name, value);
    case OpcUaType_SByte:
        return writeOverBuffer<UaSByteArray>(encoder, &UaAbstractEncoder::writeSByteArray, name, value);
    case OpcUaType_Byte:
    {
        UaByteBuffer copy(value.Value.Array.Value.ByteArray, value.Value.Array.Length);
        return encoder.writeByteArray(name, copy);
    }
    case OpcUaType_Int16:
        return writeOverBuffer<UaInt16Array>(encoder, &UaAbstractEncoder::writeInt16Array, name, value);
    case OpcUaType_UInt16:
        return writeOverBuffer<UaUInt16Array>(encoder, &UaAbstractEncoder::writeUInt16Array, name, value);
    case OpcUaType_Int32:
        return writeOverBuffer<UaInt32Array>(encoder, &UaAbstractEncoder::writeInt32Array, name, value);
    case OpcUaType_UInt32:
        return writeOverBuffer<UaUInt32Array>(encoder, &UaAbstractEncoder::writeUInt32Array, name, value);
    case OpcUaType_Int64:
        return writeOverBuffer<UaInt64Array>(encoder, &UaAbstractEncoder::writeInt64Array, name, value);
    case OpcUaType_UInt64:
        return writeOverBuffer<UaUInt64Array>(encoder, &UaAbstractEncoder::writeUInt64Array, name, value);
    case OpcUaType_Float:
        return writeOverBuffer<UaFloatArray>(encoder, &UaAbstractEncoder::writeFloatArray, name, value);
    case OpcUaType_Double:
        return writeOverBuffer<UaDoubleArray>(encoder, &UaAbstractEncoder::writeDoubleArray, name, value);
    case OpcUaType_String:
        return writeOverBuffer<UaStringArray>(encoder, &UaAbstractEncoder::writeStringArray, name, value);
    case OpcUaType_DateTime:
        return writeOverBuffer<UaDateTimeArray>(encoder, &UaAbstractEncoder::writeDateTimeArray, name, value);
    case OpcUaType_Guid:
        return writeOverBuffer<UaGuidArray>(encoder, &UaAbstractEncoder::writeGuidArray, name, value);
    case OpcUaType_ByteString:
        return writeOverBuffer<UaByteStringArray>(encoder, &UaAbstractEncoder::writeByteStringArray, name, value);
    case OpcUaType_XmlElement:
        return writeOverBuffer<UaByteStringArray>(encoder, &UaAbstractEncoder::writeXmlElementArray, name, value);
    case OpcUaType_NodeId:
        return writeOverBuffer<UaNodeIdArray>(encoder, &UaAbstractEncoder::writeNodeIdArray, name, value);
    case OpcUaType_ExpandedNodeId:
        return writeOverBuffer<UaExpandedNodeIdArray>(encoder, &UaAbstractEncoder::writeExpandedNodeIdArray, name, value);
    case OpcUaType_StatusCode:
        return writeOverBuffer<UaStatusCodeArray>(encoder, &UaAbstractEncoder::writeStatusCodeArray, name, value);
    case OpcUaType_QualifiedName:
        return writeOverBuffer<UaQualifiedNameArray>(encoder, &UaAbstractEncoder::writeQualifiedNameArray, name, value);
    case OpcUaType_LocalizedText:
        return writeOverBuffer<UaLocalizedTextArray>(encoder, &UaAbstractEncoder::writeLocalizedTextArray, name, value);
    case OpcUaType_ExtensionObject:
        return writeOverBuffer<UaExtensionObjectArray>(encoder, &UaAbstractEncoder::writeExtensionObjectArray, name, value);
    case OpcUaType_DataValue:
        return writeOverBuffer<UaDataValues>(encoder, &UaAbstractEncoder::writeDataValueArray, name, value);
    case OpcUaType_Variant:
        return writeOverBuffer<UaVariantArray>(encoder, &UaAbstractEncoder::writeVariantArray, name, value);
    case OpcUaType_DiagnosticInfo:
        return encoder.writeDiagnosticInfoArray(name, UaDiagnosticInfos());
    default:
        return OpcUa_Good;
    }
}

// A string lent to the encoder: the text's bytes are not copied and the variant is not touched.
OpcUa_StatusCode writeLentString(UaAbstractEncoder& encoder, const UaString& name, const OpcUa_String& value)
{
    OpcUa_String lent = value;
    lent.flags = (OpcUa_UInt16)(lent.flags & ~OPCUA_STRING_FLAG_HEAP_STRUCT);
    UaString text;
    text.adoptRaw(lent);
    OpcUa_StatusCode status = encoder.writeString(name, text);
    OpcUa_String back;
    OpcUa_String_Initialize(&back);
    if (text.releaseRaw(&back) != nullptr && back.strContent != value.strContent)
    {
        OpcUa_String_Clear(&back); // a copy was made of bytes the variant did not own
    }
    return status;
}

OpcUa_StatusCode writeLentByteString(UaAbstractEncoder& encoder, const UaString& name, const OpcUa_ByteString& value, bool xml)
{
    OpcUa_ByteString lent = value;
    UaByteString bytes;
    bytes.adoptRaw(&lent);
    OpcUa_StatusCode status = xml ? encoder.writeXmlElement(name, bytes) : encoder.writeByteString(name, bytes);
    bytes.forgetContent();
    return status;
}

OpcUa_StatusCode writeLentExtensionObject(UaAbstractEncoder& encoder, const UaString& name, const OpcUa_ExtensionObject* value)
{
    if (value == nullptr)
    {
        return encoder.writeExtensionObject(name, UaExtensionObjectValue());
    }
    OpcUa_ExtensionObject lent = *value;
    UaExtensionObjectValue object;
    object.adoptRaw(&lent);
    OpcUa_StatusCode status = encoder.writeExtensionObject(name, object);
    object.forgetContent();
    return status;
}

OpcUa_StatusCode writePlainScalar(UaAbstractEncoder& encoder, const UaString& name, int type, const UaVariant& variant)
{
    const OpcUa_Variant& value = *(const OpcUa_Variant*)variant;
    if (type >= OpcUaType_Boolean && type <= OpcUaType_DiagnosticInfo)
    {
        if (UaBinaryEncoder* binary = binaryEncoder(encoder))
        {
            return binary->writeBuiltInValue((OpcUa_Byte)type, false, value);
        }
    }
    switch (type)
    {
    case OpcUaType_Boolean:
        return encoder.writeBoolean(name, value.Value.Boolean);
    case OpcUaType_SByte:
        return encoder.writeSByte(name, value.Value.SByte);
    case OpcUaType_Byte:
        return encoder.writeByte(name, value.Value.Byte);
    case OpcUaType_Int16:
        return encoder.writeInt16(name, value.Value.Int16);
    case OpcUaType_UInt16:
        return encoder.writeUInt16(name, value.Value.UInt16);
    case OpcUaType_Int32:
        return encoder.writeInt32(name, value.Value.Int32);
    case OpcUaType_UInt32:
        return encoder.writeUInt32(name, value.Value.UInt32);
    case OpcUaType_Int64:
        return encoder.writeInt64(name, value.Value.Int64);
    case OpcUaType_UInt64:
        return encoder.writeUInt64(name, value.Value.UInt64);
    case OpcUaType_Float:
        return encoder.writeFloat(name, value.Value.Float);
    case OpcUaType_Double:
        return encoder.writeDouble(name, value.Value.Double);
    case OpcUaType_String:
        return writeLentString(encoder, name, value.Value.String);
    case OpcUaType_DateTime:
        return encoder.writeDateTime(name, UaDateTime(value.Value.DateTime));
    case OpcUaType_Guid:
    {
        UaGuid guid;
        guid.adoptRaw(value.Value.Guid);
        return encoder.writeGuid(name, guid);
    }
    case OpcUaType_ByteString:
        return writeLentByteString(encoder, name, value.Value.ByteString, false);
    case OpcUaType_XmlElement:
        return writeLentByteString(encoder, name, value.Value.XmlElement, true);
    case OpcUaType_NodeId:
    {
        UaNodeId nodeId;
        if (value.Value.NodeId != nullptr)
        {
            nodeId = UaNodeId(*value.Value.NodeId);
        }
        return encoder.writeNodeId(name, nodeId);
    }
    case OpcUaType_ExpandedNodeId:
    {
        UaExpandedNodeId nodeId;
        if (value.Value.ExpandedNodeId != nullptr)
        {
            nodeId = UaExpandedNodeId(*value.Value.ExpandedNodeId);
        }
        return encoder.writeExpandedNodeId(name, nodeId);
    }
    case OpcUaType_StatusCode:
        return encoder.writeStatusCode(name, UaStatusCode(value.Value.StatusCode));
    case OpcUaType_QualifiedName:
    {
        UaQualifiedName qualifiedName;
        if (value.Value.QualifiedName != nullptr)
        {
            qualifiedName = *value.Value.QualifiedName;
        }
        return encoder.writeQualifiedName(name, qualifiedName);
    }
    case OpcUaType_LocalizedText:
    {
        UaLocalizedText text;
        if (value.Value.LocalizedText != nullptr)
        {
            text = *value.Value.LocalizedText;
        }
        return encoder.writeLocalizedText(name, text);
    }
    case OpcUaType_ExtensionObject:
        return writeLentExtensionObject(encoder, name, value.Value.ExtensionObject);
    case OpcUaType_DataValue:
    {
        UaDataValue dataValue;
        if (value.Value.DataValue != nullptr)
        {
            dataValue = UaDataValue(*value.Value.DataValue);
        }
        return encoder.writeDataValue(name, dataValue);
    }
    case OpcUaType_Variant:
        return encoder.writeVariant(name, variant);
    case OpcUaType_DiagnosticInfo:
        // An empty DiagnosticInfo: its encoding mask alone.
        return encoder.writeByte(name, 0);
    default:
        return OpcUa_Good;
    }
}

// The binary encoding id of an ExtensionObject's body: its TypeId for binary and XML bodies, the
// decoded type's binary encoding id for a decoded body; null otherwise.
UaNodeId bodyEncodingId(const OpcUa_ExtensionObject& object)
{
    if (object.Encoding == OpcUa_ExtensionObjectEncoding_Binary || object.Encoding == OpcUa_ExtensionObjectEncoding_Xml)
    {
        return UaNodeId(object.TypeId.NodeId);
    }
    if (object.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && object.Body.EncodeableObject.Type != nullptr)
    {
        const OpcUa_EncodeableType* type = object.Body.EncodeableObject.Type;
        const OpcUa_UInt16 ns = (type->NamespaceUri == nullptr || type->NamespaceUri[0] == '\0') ? 0 : object.TypeId.NodeId.NamespaceIndex;
        return UaNodeId(type->BinaryEncodingTypeId, ns);
    }
    return UaNodeId();
}
} // namespace

// ================================================================== UaAbstractGenericValue

UaAbstractGenericValue::~UaAbstractGenericValue() {}

OpcUa_StatusCode UaAbstractGenericValue::toExtensionObject(OpcUa_ExtensionObject& out, int encoding) const
{
    OpcUa_ExtensionObject_Clear(&out);
    if (encoding != OpcUa_ExtensionObjectEncoding_Binary)
    {
        return OpcUa_Good;
    }
    UaBinaryEncoder encoder;
    OpcUa_StatusCode status = encoder.open(0).statusCode();
    if (OpcUa_IsGood(status))
    {
        status = encode(encoder);
    }
    if (OpcUa_IsGood(status))
    {
        UaByteString body;
        status = encoder.detachBuffer(body).statusCode();
        if (OpcUa_IsGood(status))
        {
            getBinaryEncodingId().copyOut(&out.TypeId.NodeId);
            out.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            OpcUa_Memory_MemCpy(&out.Body.Binary, sizeof(OpcUa_ByteString), (const OpcUa_ByteString*)body, sizeof(OpcUa_ByteString));
            body.forgetContent();
        }
    }
    encoder.close();
    return status;
}

OpcUa_StatusCode UaAbstractGenericValue::toExtensionObject(UaExtensionObjectValue& out, int encoding) const
{
    return toExtensionObject(*(OpcUa_ExtensionObject*)out, encoding);
}

OpcUa_StatusCode UaAbstractGenericValue::toVariant(OpcUa_Variant& out, int encoding) const
{
    OpcUa_Variant_Clear(&out);
    OpcUa_ExtensionObject* object = (OpcUa_ExtensionObject*)OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject));
    if (object == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_ExtensionObject_Initialize(object);
    out.Datatype = OpcUaType_ExtensionObject;
    out.ArrayType = OpcUa_VariantArrayType_Scalar;
    out.Value.ExtensionObject = object;
    OpcUa_StatusCode status = toExtensionObject(*object, encoding);
    if (OpcUa_IsNotGood(status))
    {
        OpcUa_Variant_Clear(&out);
    }
    return status;
}

OpcUa_StatusCode UaAbstractGenericValue::toVariant(UaVariant& out, int encoding) const
{
    UaExtensionObjectValue object;
    OpcUa_StatusCode status = toExtensionObject(object, encoding);
    if (OpcUa_IsGood(status))
    {
        out.assignExtensionObject(object, true);
    }
    return status;
}

UaStructureFieldData UaAbstractGenericValue::decodeField(UaAbstractDecoder& decoder, const UaStructureField& field,
                                                         OpcUa_StatusCode& status) const
{
    UaStructureFieldData data;
    decodeField(decoder, field, status, nullptr, data);
    return data;
}

namespace
{
UaStructureFieldPrivateVariant* makeVariantPrivate(const UaFieldSpace* space)
{
    typedef UaStructureFieldPrivateVariant P;
    if (space != nullptr && space->where != nullptr && !space->consumed && space->size >= sizeof(P))
    {
        const OpcUa_UInt32 capacity = space->size > P::InlineOffset ? space->size - (OpcUa_UInt32)P::InlineOffset : 0;
        P* p = new (space->where) P(capacity);
        p->m_block = space->block;
        space->consumed = true;
        p->m_refCount.store(1, std::memory_order_relaxed);
        return p;
    }
    P* p = new P();
    p->m_refCount.store(1, std::memory_order_relaxed);
    return p;
}

// A scalar option set carried as an unsigned integer, whose value a decode keeps in the block.
inline bool isBlockOptionSetField(const UaStructureFieldPrivate& f)
{
    return f.m_valueRank != 1 && isIntegerOptionSetType(f.m_builtInType) && !uaIsEmptyOptionSet(f.m_optionSetDefinition);
}

// The integer of a scalar of an option set's storage type; false for another type.
bool optionSetInteger(const OpcUa_Variant& raw, int code, OpcUa_UInt64& integer)
{
    if (raw.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        return false;
    }
    switch (code)
    {
    case UaOptionSetDefinition::BaseType_Byte:
        integer = raw.Value.Byte;
        return raw.Datatype == OpcUaType_Byte;
    case UaOptionSetDefinition::BaseType_UInt16:
        integer = raw.Value.UInt16;
        return raw.Datatype == OpcUaType_UInt16;
    case UaOptionSetDefinition::BaseType_UInt32:
        integer = raw.Value.UInt32;
        return raw.Datatype == OpcUaType_UInt32;
    case UaOptionSetDefinition::BaseType_UInt64:
        integer = raw.Value.UInt64;
        return raw.Datatype == OpcUaType_UInt64;
    default:
        return false;
    }
}

// Frees a private no slot has taken.
void discardPrivate(UaStructureFieldDataPrivate* p)
{
    UaFieldBlock* block = p->m_block;
    if (block != nullptr)
    {
        p->~UaStructureFieldDataPrivate();
        block->release();
    }
    else
    {
        delete p;
    }
}
} // namespace

OpcUa_UInt32 UaAbstractGenericValue::fieldSpaceSize(const UaStructureField& field)
{
    // Every slot private fits the room of a variant private (checked below), so the field's path
    // need not be known: only a scalar structure kept behind a variant needs more.
    static_assert(sizeof(UaStructureFieldPrivateValue) <= sizeof(UaStructureFieldPrivateVariant) &&
                      sizeof(UaStructureFieldPrivateValueArray) <= sizeof(UaStructureFieldPrivateVariant) &&
                      sizeof(UaStructureFieldPrivateUnion) <= sizeof(UaStructureFieldPrivateVariant) &&
                      sizeof(UaStructureFieldPrivateUnionArray) <= sizeof(UaStructureFieldPrivateVariant) &&
                      sizeof(UaStructureFieldPrivateOptionSet) <= sizeof(UaStructureFieldPrivateVariant) &&
                      sizeof(UaStructureFieldPrivateOptionSetArray) <= sizeof(UaStructureFieldPrivateVariant),
                  "slot privates larger than a variant private");
    const UaStructureFieldPrivate& f = *field.privateData();
    const OpcUa_UInt32 element = f.m_valueRank == 1 ? 0 : inlineElementSize(f.m_builtInType);
    if (element == 0 && isBlockOptionSetField(f))
    {
        // The option set value's own private goes behind the slot's.
        static const OpcUa_UInt32 s_optionSetSpace =
            (OpcUa_UInt32)(uaFieldAlign(sizeof(UaStructureFieldPrivateVariant)) + uaFieldAlign(UaGenericOptionSetValue::privateSize()));
        return s_optionSetSpace;
    }
    return (OpcUa_UInt32)uaFieldAlign(element == 0 ? sizeof(UaStructureFieldPrivateVariant)
                                                   : UaStructureFieldPrivateVariant::InlineOffset + element);
}

void UaAbstractGenericValue::decodeField(UaAbstractDecoder& decoder, const UaStructureField& field, OpcUa_StatusCode& status,
                                         const UaFieldSpace* space, UaStructureFieldData& data) const
{
    const UaStructureFieldPrivate& f = *field.privateData();
    const int type = f.m_builtInType;
    const bool isArray = f.m_valueRank == 1;
    const UaString& name = f.m_name;
    UaBinaryDecoder* const binary = space != nullptr ? space->binary : binaryDecoder(decoder);

    if (type == OpcUaType_ExtensionObject && !isFreeExtensionObjectField(f))
    {
        // A nested value coded inline.
        const UaStructureDefinition& structure = f.m_structureDefinition;
        OpcUa_StatusCode readStatus;
        if (uaIsEmptyStructure(structure))
        {
            const UaOptionSetDefinition& optionSet = f.m_optionSetDefinition;
            if (isArray)
            {
                UaGenericOptionSetValues values(optionSet);
                readStatus = decoder.readGenericOptionSetArray(name, values);
                if (OpcUa_IsGood(readStatus))
                {
                    data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateOptionSetArray>(space, values));
                }
            }
            else
            {
                UaGenericOptionSetValue value(optionSet);
                readStatus = decoder.readGenericOptionSet(name, value);
                if (OpcUa_IsGood(readStatus))
                {
                    data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateOptionSet>(space, value));
                }
            }
        }
        else if (OpcUa_IsNotGood(readStatus = structure.supportStatus()))
        {
            // A layout the coders cannot follow: nothing of the field is read.
        }
        else if (structure.isUnion())
        {
            if (isArray)
            {
                UaGenericUnionValues values(structure);
                readStatus = decoder.readGenericUnionArray(name, values);
                if (OpcUa_IsGood(readStatus))
                {
                    data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateUnionArray>(space, values));
                }
            }
            else
            {
                UaGenericUnionValue value(structure);
                readStatus = decoder.readGenericUnion(name, value);
                if (OpcUa_IsGood(readStatus))
                {
                    data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateUnion>(space, value));
                }
            }
        }
        else if (isArray)
        {
            UaGenericStructureValues values;
            if (binary != nullptr)
            {
                // What the binary decoder's readGenericStructureArray does, without a first private.
                readStatus = binary->readStructureArray(values, structure);
            }
            else
            {
                values = UaGenericStructureValues(structure);
                readStatus = decoder.readGenericStructureArray(name, values);
            }
            if (OpcUa_IsGood(readStatus))
            {
                data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateValueArray>(space, values));
            }
        }
        else
        {
            UaGenericStructureValue value;
            if (binary != nullptr)
            {
                // What the binary decoder's readGenericStructure does, without a first private.
                readStatus = value.decodeWith(*binary, structure);
            }
            else
            {
                // The decode replaces every field, so the defaults are not built first.
                value.setDefinition(structure, false);
                readStatus = decoder.readGenericStructure(name, value);
            }
            if (OpcUa_IsGood(readStatus))
            {
                data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateValue>(space, value));
            }
        }
        status = readStatus;
        return;
    }

    if (type != OpcUaType_ExtensionObject)
    {
        const UaOptionSetDefinition& optionSet = f.m_optionSetDefinition;
        if (!uaIsEmptyOptionSet(optionSet))
        {
            // An option set carried as an unsigned integer: a value (or array) whatever the read gave.
            if (binary != nullptr && isBlockOptionSetField(f))
            {
                OpcUa_Variant raw;
                OpcUa_Variant_Initialize(&raw);
                status = binary->readBuiltInValue((OpcUa_Byte)type, false, raw);
                OpcUa_UInt64 bits = 0;
                if (OpcUa_IsGood(status) && optionSetInteger(raw, optionSet.getBaseTypeCode(), bits))
                {
                    // The slot's private and the value's in the field's space, when there is one.
                    const size_t slotSize = uaFieldAlign(sizeof(UaStructureFieldPrivateOptionSet));
                    const bool inBlock = space != nullptr && space->where != nullptr && !space->consumed &&
                                         space->size >= slotSize + UaGenericOptionSetValue::privateSize();
                    UaGenericOptionSetValue value;
                    value.setInteger(bits, optionSet, inBlock ? space->block : nullptr,
                                     inBlock ? static_cast<char*>(space->where) + slotSize : nullptr);
                    data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateOptionSet>(space, value));
                    return;
                }
                UaVariant integer;
                if (OpcUa_IsGood(status))
                {
                    integer.adoptRaw(raw);
                }
                data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateOptionSet>(space, UaGenericOptionSetValue(integer, optionSet)));
                return;
            }
            UaVariant integer;
            if (isIntegerOptionSetType(type))
            {
                status = binary != nullptr ? readBinary(*binary, type, isArray, integer)
                         : isArray         ? readPlainArray(decoder, name, type, integer)
                                           : readPlainScalar(decoder, name, type, integer);
                if (OpcUa_IsNotGood(status))
                {
                    integer.makeEmpty();
                }
            }
            if (isArray)
            {
                data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateOptionSetArray>(space, UaGenericOptionSetValues(integer, optionSet)));
            }
            else
            {
                data.adoptPrivate(uaMakeFieldPrivate<UaStructureFieldPrivateOptionSet>(space, UaGenericOptionSetValue(integer, optionSet)));
            }
            return;
        }
    }

    if (type == 0 || type > OpcUaType_DiagnosticInfo)
    {
        return; // nothing is read
    }

    // Plain built-in types and free ExtensionObjects.
    if (binary != nullptr)
    {
        // Straight into the variant of the slot's new private.
        UaStructureFieldPrivateVariant* p = makeVariantPrivate(space);
        OpcUa_Variant& raw = const_cast<OpcUa_Variant&>(*(const OpcUa_Variant*)p->m_value);
        const OpcUa_UInt32 element = isArray ? 0 : inlineElementSize(type);
        status = binary->readBuiltInValue((OpcUa_Byte)type, isArray, raw, element != 0 ? p->inlineElement(element) : nullptr,
                                          element != 0 ? p->m_inlineCapacity : 0);
        if (OpcUa_IsGood(status) && type == OpcUaType_DiagnosticInfo && isEmptyDiagnostics(raw))
        {
            // Held as the field's default (no value), which encodes to the same bytes.
            discardPrivate(p);
            UaVariant none;
            data.setVariant(none);
        }
        else if (OpcUa_IsGood(status))
        {
            data.adoptPrivate(p);
        }
        else
        {
            discardPrivate(p);
        }
        return;
    }
    UaVariant value;
    OpcUa_StatusCode readStatus;
    if (isArray)
    {
        readStatus = readPlainArray(decoder, name, type, value);
    }
    else if (type == OpcUaType_DiagnosticInfo)
    {
        // A coder without raw values: read and dropped; the field holds an empty variant, which
        // encodes as an empty DiagnosticInfo again.
        UaStatusPrivate diagnostics;
        readStatus = decoder.readDiagnosticInfo(name, diagnostics);
    }
    else
    {
        readStatus = readPlainScalar(decoder, name, type, value);
    }
    status = readStatus;
    if (OpcUa_IsGood(readStatus))
    {
        data.setVariant(value);
    }
    return;
}

OpcUa_StatusCode UaAbstractGenericValue::encodeField(UaAbstractEncoder& encoder, const UaStructureField& field,
                                                     const UaStructureFieldData& data) const
{
    const UaStructureFieldPrivate& f = *field.privateData();
    const int type = f.m_builtInType;
    const bool isArray = f.m_valueRank == 1;
    const int kind = data.kind();

    if (type == OpcUaType_ExtensionObject)
    {
        if (isFreeExtensionObjectField(f))
        {
            const UaVariant& variant = data.variant();
            if (kind != FieldDataKind_Variant || variant.dimensionKind() != (isArray ? OpcUa_VariantArrayType_Array : OpcUa_VariantArrayType_Scalar) ||
                variant.builtInTypeId() != OpcUaType_ExtensionObject)
            {
                return OpcUa_BadUnexpectedError;
            }
            const OpcUa_Variant& raw = *(const OpcUa_Variant*)variant;
            const UaString& name = f.m_name;
            if (isArray)
            {
                return writePlainArray(encoder, name, OpcUaType_ExtensionObject, raw);
            }
            return writePlainScalar(encoder, name, OpcUaType_ExtensionObject, variant);
        }
        if (!uaIsEmptyStructure(f.m_structureDefinition) && OpcUa_IsNotGood(f.m_structureDefinition.supportStatus()))
        {
            return f.m_structureDefinition.supportStatus(); // a layout the coders cannot follow: nothing is written
        }
        switch (kind)
        {
        case FieldDataKind_GenericValue:
            return isArray ? OpcUa_BadUnexpectedError : encoder.writeGenericStructure(f.m_name, *data.genericValuePtr());
        case FieldDataKind_GenericUnion:
            return isArray ? OpcUa_BadUnexpectedError : encoder.writeGenericUnion(f.m_name, *data.genericUnionPtr());
        case FieldDataKind_GenericOptionSet:
            return isArray ? OpcUa_BadUnexpectedError : encoder.writeGenericOptionSet(f.m_name, *data.genericOptionSetPtr());
        case FieldDataKind_GenericValueArray:
            return isArray ? encoder.writeGenericStructureArray(f.m_name, data.genericValueArray()) : OpcUa_BadUnexpectedError;
        case FieldDataKind_GenericUnionArray:
            return isArray ? encoder.writeGenericUnionArray(f.m_name, *data.genericUnionArrayPtr()) : OpcUa_BadUnexpectedError;
        case FieldDataKind_GenericOptionSetArray:
            return isArray ? encoder.writeGenericOptionSetArray(f.m_name, *data.genericOptionSetArrayPtr())
                           : OpcUa_BadUnexpectedError;
        default:
            return OpcUa_BadUnexpectedError;
        }
    }

    if (!uaIsEmptyOptionSet(f.m_optionSetDefinition))
    {
        // An option set carried as an unsigned integer of the field's type, which its storage code
        // must give exactly.
        if (kind != (isArray ? FieldDataKind_GenericOptionSetArray : FieldDataKind_GenericOptionSet))
        {
            return OpcUa_BadUnexpectedError;
        }
        const int code = isArray ? data.genericOptionSetArrayPtr()->getDefinition().getBaseTypeCode()
                                 : data.genericOptionSetPtr()->getDefinition().getBaseTypeCode();
        if (!isIntegerOptionSetType(type) || integerTypeOfCode(code) != type)
        {
            return OpcUa_BadUnexpectedError;
        }
        UaVariant integer;
        OpcUa_StatusCode status = isArray ? data.genericOptionSetArrayPtr()->toVariant(integer, OpcUa_ExtensionObjectEncoding_Binary)
                                          : data.genericOptionSetPtr()->toVariant(integer, OpcUa_ExtensionObjectEncoding_Binary);
        if (OpcUa_IsNotGood(status))
        {
            return status;
        }
        if (integer.builtInTypeId() != type || integer.dimensionKind() != (isArray ? OpcUa_VariantArrayType_Array : OpcUa_VariantArrayType_Scalar))
        {
            return OpcUa_BadUnexpectedError;
        }
        const UaString& name = f.m_name;
        return isArray ? writePlainArray(encoder, name, type, *(const OpcUa_Variant*)integer)
                       : writePlainScalar(encoder, name, type, integer);
    }

    if (kind != FieldDataKind_Variant && !(type == OpcUaType_DiagnosticInfo && kind == FieldDataKind_Empty))
    {
        return OpcUa_BadUnexpectedError;
    }
    const UaVariant& variant = data.variant();
    const UaString& name = f.m_name;
    if (type == OpcUaType_Variant)
    {
        if (!isArray)
        {
            return encoder.writeVariant(name, variant);
        }
        if (variant.dimensionKind() != OpcUa_VariantArrayType_Array)
        {
            return OpcUa_BadUnexpectedError;
        }
        if (variant.builtInTypeId() == OpcUaType_Variant)
        {
            return writePlainArray(encoder, name, OpcUaType_Variant, *(const OpcUa_Variant*)variant);
        }
        // An array of another type: each element becomes one Variant of the array.
        const OpcUa_Int32 count = variant.arrayElementCount();
        UaVariantArray elements;
        OpcUa_StatusCode status = elements.allocate(count > 0 ? (OpcUa_UInt32)count : 0);
        for (OpcUa_Int32 i = 0; i < count && OpcUa_IsGood(status); ++i)
        {
            variant.arrayElement((OpcUa_UInt32)i).copyOut(elements[(OpcUa_UInt32)i]);
        }
        return OpcUa_IsGood(status) ? encoder.writeVariantArray(name, elements) : status;
    }
    if (type == OpcUaType_DiagnosticInfo && variant.isNullValue())
    {
        // Written as an empty DiagnosticInfo (array).
    }
    else if (variant.dimensionKind() != (isArray ? OpcUa_VariantArrayType_Array : OpcUa_VariantArrayType_Scalar) || variant.builtInTypeId() != type)
    {
        return OpcUa_BadUnexpectedError;
    }
    if (type == 0 || type > OpcUaType_DiagnosticInfo)
    {
        return OpcUa_Good; // nothing is written
    }
    if (isArray)
    {
        if (type == OpcUaType_DiagnosticInfo && variant.isNullValue())
        {
            return encoder.writeDiagnosticInfoArray(name, UaDiagnosticInfos());
        }
        return writePlainArray(encoder, name, type, *(const OpcUa_Variant*)variant);
    }
    return writePlainScalar(encoder, name, type, variant);
}

// ================================================================== UaAbstractGenericStructureValue

UaNodeId UaAbstractGenericStructureValue::getBinaryEncodingId() const
{
    return getDefinition().getBinaryEncodingId();
}

bool UaAbstractGenericStructureValue::isValidFieldValue(const UaStructureField& field, const UaVariant& value) const
{
    const UaOptionSetDefinition optionSet = field.getOptionSetDefinition();
    if (!optionSet.isEmptyDefinition())
    {
        UaGenericOptionSetValue single;
        if (field.isArrayField())
        {
            // Every element must convert: one that does not would be stored without bits.
            if (value.dimensionKind() != OpcUa_VariantArrayType_Array)
            {
                return false;
            }
            const OpcUa_Int32 count = value.arrayElementCount();
            for (OpcUa_Int32 i = 0; i < count; ++i)
            {
                if (OpcUa_IsNotGood(single.setVariant(value.arrayElement((OpcUa_UInt32)i), optionSet)))
                {
                    return false;
                }
            }
            return true;
        }
        return OpcUa_IsGood(single.setVariant(value, optionSet));
    }
    const int type = field.getBuiltInType();
    const OpcUa_Byte arrayKind = arrayKindOfField(field);
    if (type == OpcUaType_ExtensionObject)
    {
        if (value.builtInTypeId() != OpcUaType_ExtensionObject || value.dimensionKind() != arrayKind)
        {
            return false;
        }
        if (isFreeExtensionObjectField(field))
        {
            return true;
        }
        const OpcUa_Variant& raw = *(const OpcUa_Variant*)value;
        const OpcUa_ExtensionObject* first = nullptr;
        if (field.isArrayField())
        {
            if (raw.Value.Array.Length <= 0)
            {
                return true;
            }
            first = raw.Value.Array.Value.ExtensionObjectArray;
        }
        else
        {
            first = raw.Value.ExtensionObject;
        }
        const UaNodeId typeId = first != nullptr ? bodyEncodingId(*first) : UaNodeId();
        return typeId == field.getStructureDefinition().getBinaryEncodingId();
    }
    if (type == OpcUaType_Variant)
    {
        return field.isArrayField() ? value.dimensionKind() == OpcUa_VariantArrayType_Array : true;
    }
    return value.builtInTypeId() == type && value.dimensionKind() == arrayKind;
}

OpcUa_StatusCode UaAbstractGenericStructureValue::variantToFieldData(const UaStructureField& field, UaVariant& value,
                                                                     UaStructureFieldData& data) const
{
    const UaOptionSetDefinition optionSet = field.getOptionSetDefinition();
    if (!optionSet.isEmptyDefinition())
    {
        if (field.isArrayField())
        {
            data.setGenericOptionSetArray(UaGenericOptionSetValues(value, optionSet));
        }
        else
        {
            data.setGenericOptionSet(UaGenericOptionSetValue(value, optionSet));
        }
        value.makeEmpty();
        return OpcUa_Good;
    }
    if (field.getBuiltInType() == OpcUaType_ExtensionObject && !isFreeExtensionObjectField(field))
    {
        const UaStructureDefinition structure = field.getStructureDefinition();
        const bool isUnion = structure.isUnion();
        if (!field.isArrayField())
        {
            UaExtensionObjectValue object;
            value.convertToExtensionObject(object);
            OpcUa_StatusCode status;
            if (isUnion)
            {
                UaGenericUnionValue nested;
                status = nested.setGenericUnion(object, structure);
                if (OpcUa_IsGood(status))
                {
                    data.setGenericUnion(nested);
                }
            }
            else
            {
                UaGenericStructureValue nested;
                status = nested.setGenericValue(object, structure);
                if (OpcUa_IsGood(status))
                {
                    data.setGenericValue(nested);
                }
            }
            if (OpcUa_IsGood(status))
            {
                value.makeEmpty();
            }
            return status;
        }
        // Every element must decode before the field changes; the bodies share one budget.
        const UaDecodeBudgetScope budget;
        const OpcUa_Variant& raw = *(const OpcUa_Variant*)value;
        const OpcUa_UInt32 count = raw.Value.Array.Length > 0 ? (OpcUa_UInt32)raw.Value.Array.Length : 0;
        OpcUa_StatusCode status = OpcUa_Good;
        if (isUnion)
        {
            UaGenericUnionValues values(structure);
            values.create(count);
            for (OpcUa_UInt32 i = 0; i < count && OpcUa_IsGood(status); ++i)
            {
                UaGenericUnionValue element;
                status = element.setGenericUnion(UaExtensionObjectValue(raw.Value.Array.Value.ExtensionObjectArray[i]), structure);
                values[i] = element;
            }
            if (OpcUa_IsGood(status))
            {
                data.setGenericUnionArray(values);
            }
        }
        else
        {
            UaGenericStructureValues values(structure);
            values.create(count);
            for (OpcUa_UInt32 i = 0; i < count && OpcUa_IsGood(status); ++i)
            {
                UaGenericStructureValue element;
                status = element.setGenericValue(UaExtensionObjectValue(raw.Value.Array.Value.ExtensionObjectArray[i]), structure);
                values[i] = element;
            }
            if (OpcUa_IsGood(status))
            {
                data.setGenericValueArray(values);
            }
        }
        if (OpcUa_IsGood(status))
        {
            value.makeEmpty();
        }
        return status;
    }
    data.setVariant(value);
    return OpcUa_Good;
}

UaVariant UaAbstractGenericStructureValue::defaultFieldValue(const UaStructureField& field) const
{
    const int type = field.getBuiltInType();
    if (field.isArrayField())
    {
        if (type < OpcUaType_Boolean || type > OpcUaType_Variant)
        {
            return UaVariant();
        }
        return UaVariant::defaultValue((OpcUa_BuiltInType)type, 1);
    }
    if (type == OpcUaType_Int32)
    {
        UaVariant value;
        const UaEnumDefinition enumeration = field.getEnumDefinition();
        value.assignInt32(enumeration.getChildCount() > 0 ? enumeration.getEnumValue(0).getValue() : 0);
        return value;
    }
    if (type == OpcUaType_ExtensionObject)
    {
        // An ExtensionObject without body: for the abstract Structure type, for subtyped fields
        // and for a concrete type of which no definition is known alike.
        UaVariant value;
        UaExtensionObjectValue object;
        value.assignExtensionObject(object, true);
        return value;
    }
    if (type < OpcUaType_Boolean || type >= OpcUaType_Variant)
    {
        return UaVariant();
    }
    return UaVariant::defaultValue((OpcUa_BuiltInType)type, -1);
}
