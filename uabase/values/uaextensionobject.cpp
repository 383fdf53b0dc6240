// UaExtensionObjectValue: deep copy, hand-over and conversion of the body between binary and
// decoded form.
#include <uabase/uaextensionobject.h>

#include <string.h>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <opcua_stream.h>

namespace
{
bool hasText(const OpcUa_CharA* text) { return text && text[0] != '\0'; }

// The namespace URI a binary body's type id stands for: its own URI, else the URI of its
// namespace index in the process table. False when a non-zero index is not in the table: such
// an id must never match a namespace 0 type.
bool typeIdNamespaceUri(const OpcUa_ExpandedNodeId& typeId, const OpcUa_CharA*& uri)
{
    // A null URI stands for namespace 0, so it is the result for index 0 without a URI. A returned
    // pointer belongs to the type id or the process table; the caller must not free it.
    uri = OpcUa_Null;
    if (!OpcUa_String_IsEmpty(&typeId.NamespaceUri))
    {
        uri = OpcUa_String_GetRawString(&typeId.NamespaceUri);
        return true;
    }
    if (typeId.NodeId.NamespaceIndex == 0)
    {
        return true;
    }
    OpcUa_String* entry = OpcUa_Null;
    if (OpcUa_IsBad(OpcUa_StringTable_FindString(&OpcUa_ProxyStub_g_NamespaceUris, typeId.NodeId.NamespaceIndex,
                                                 &entry)) ||
        OpcUa_String_IsEmpty(entry))
    {
        return false;
    }
    uri = OpcUa_String_GetRawString(entry);
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------- copy and hand-over

UaExtensionObjectValue::UaExtensionObjectValue(const OpcUa_ExtensionObject& other)
{
    OpcUa_ExtensionObject_Initialize(&m_value);
    OpcUa_ExtensionObject_CopyTo(&other, &m_value);
}

UaExtensionObjectValue::UaExtensionObjectValue(const UaExtensionObjectValue& other)
{
    OpcUa_ExtensionObject_Initialize(&m_value);
    OpcUa_ExtensionObject_CopyTo(&other.m_value, &m_value);
}

UaExtensionObjectValue::UaExtensionObjectValue(UaExtensionObjectValue&& other) noexcept
{
    memcpy(&m_value, &other.m_value, sizeof(m_value));
    // The bitwise copy moved the body, so the source must forget it.
    OpcUa_ExtensionObject_Initialize(&other.m_value);
}

UaExtensionObjectValue& UaExtensionObjectValue::operator=(const UaExtensionObjectValue& other)
{
    // The raw overload handles self-assignment, as other.m_value is then m_value itself.
    return *this = other.m_value;
}

UaExtensionObjectValue& UaExtensionObjectValue::operator=(UaExtensionObjectValue&& other) noexcept
{
    if (this != &other)
    {
        OpcUa_ExtensionObject_Clear(&m_value);
        memcpy(&m_value, &other.m_value, sizeof(m_value));
        OpcUa_ExtensionObject_Initialize(&other.m_value);
    }
    return *this;
}

UaExtensionObjectValue& UaExtensionObjectValue::operator=(const OpcUa_ExtensionObject& other)
{
    if (&other == &m_value)
    {
        return *this;
    }
    // Copied first: `other` may be part of what this object owns (a nested body).
    OpcUa_ExtensionObject copy;
    OpcUa_ExtensionObject_Initialize(&copy);
    OpcUa_ExtensionObject_CopyTo(&other, &copy);
    OpcUa_ExtensionObject_Clear(&m_value);
    // Hands the pointers over; copy must not be cleared after this.
    memcpy(&m_value, &copy, sizeof(m_value));
    return *this;
}

OpcUa_StatusCode UaExtensionObjectValue::copyOut(OpcUa_ExtensionObject& target) const
{
    OpcUa_ExtensionObject_Initialize(&target);
    const OpcUa_StatusCode status = OpcUa_ExtensionObject_CopyTo(&m_value, &target);
    if (OpcUa_IsBad(status))
    {
        // A failed copy leaves the caller an initialised structure with nothing to clear.
        OpcUa_ExtensionObject_Initialize(&target);
    }
    return status;
}

OpcUa_StatusCode UaExtensionObjectValue::copyOut(OpcUa_ExtensionObject* target) const
{
    return target ? copyOut(*target) : OpcUa_BadInvalidArgument;
}

OpcUa_ExtensionObject* UaExtensionObjectValue::clone() const
{
    OpcUa_ExtensionObject* copy = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    // Just the structure itself is freed, because copyOut has reset its contents after a failure.
    if (copy && OpcUa_IsBad(copyOut(*copy)))
    {
        OpcUa_Memory_Free(copy);
        copy = OpcUa_Null;
    }
    return copy;
}

void UaExtensionObjectValue::adoptRaw(OpcUa_ExtensionObject* source)
{
    // Clearing first would destroy the value that is to be adopted.
    if (source == &m_value)
    {
        return;
    }
    OpcUa_ExtensionObject_Clear(&m_value);
    if (source)
    {
        memcpy(&m_value, source, sizeof(m_value));
    }
}

// ---------------------------------------------------------------------------------- body conversion

UaStatus UaExtensionObjectValue::changeEncoding(OpcUa_Int32 targetEncoding)
{
    // Both directions build the new form in a local structure and replace m_value at the end, so
    // an error leaves the object as it was. A body that already has the wanted form is a success
    // without work. The way to binary comes first: encode to a memory stream, then detach its
    // buffer.
    if (targetEncoding == OpcUa_ExtensionObjectEncoding_Binary)
    {
        if (m_value.Encoding == OpcUa_ExtensionObjectEncoding_Binary)
        {
            return OpcUa_Good;
        }
        if (m_value.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject)
        {
            return OpcUa_BadNotSupported;
        }
        OpcUa_EncodeableType* type = m_value.Body.EncodeableObject.Type;
        // Encoding needs both the type description and the object; a decoded body lacking either
        // is reported as a bad state.
        if (!type || !m_value.Body.EncodeableObject.Object)
        {
            return OpcUa_BadInvalidState;
        }
        OpcUa_OutputStream* stream = OpcUa_Null;
        OpcUa_StatusCode status = OpcUa_MemoryStream_CreateWriteable(0, 0, &stream);
        if (OpcUa_IsGood(status))
        {
            status = OpcUa_EncodeableObject_Encode(type, m_value.Body.EncodeableObject.Object, OpcUa_Null, stream);
        }
        OpcUa_ExtensionObject binary;
        // Initialised before the status is looked at, so that the failure path can clear it in
        // each case.
        OpcUa_ExtensionObject_Initialize(&binary);
        if (OpcUa_IsGood(status))
        {
            // A fresh type id: the binary encoding id, in the type's namespace. The old id is a
            // DataType id and may be of any identifier kind.
            binary.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            binary.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
            binary.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
            binary.TypeId.ServerIndex = m_value.TypeId.ServerIndex;
            // A type without a namespace URI belongs to namespace 0, and the initialised index and
            // URI already say so.
            if (hasText(type->NamespaceUri))
            {
                binary.TypeId.NodeId.NamespaceIndex = m_value.TypeId.NodeId.NamespaceIndex;
                status = OpcUa_String_AttachCopy(&binary.TypeId.NamespaceUri, type->NamespaceUri);
            }
        }
        if (OpcUa_IsGood(status))
        {
            // Closed before the buffer is detached; from then on the bytes belong to this method
            // until binary.Body takes them.
            OpcUa_Stream_Close(stream);
            OpcUa_Byte* bytes = OpcUa_Null;
            OpcUa_UInt32 length = 0;
            status = OpcUa_MemoryStream_DetachBuffer(stream, &bytes, &length);
            // The body length is a signed 32-bit field: 2147483648 bytes would turn negative.
            if (OpcUa_IsGood(status) && length > 0x7FFFFFFFu)
            {
                OpcUa_Memory_Free(bytes);
                status = OpcUa_BadEncodingLimitsExceeded;
            }
            if (OpcUa_IsGood(status))
            {
                binary.Body.Binary.Data = bytes;
                binary.Body.Binary.Length = static_cast<OpcUa_Int32>(length);
                binary.BodySize = static_cast<OpcUa_Int32>(length);
            }
        }
        // The detached buffer is no longer part of the stream and outlives it.
        if (stream)
        {
            OpcUa_Stream_Delete(&stream);
        }
        if (!OpcUa_IsGood(status))
        {
            // Uncertain counts as a failure too: the object stays decoded.
            OpcUa_ExtensionObject_Clear(&binary);
            return status;
        }
        OpcUa_ExtensionObject_Clear(&m_value);
        // The type id and body of binary now belong to m_value, so binary is not cleared.
        memcpy(&m_value, &binary, sizeof(m_value));
        return OpcUa_Good;
    }

    if (targetEncoding != OpcUa_ExtensionObjectEncoding_EncodeableObject)
    {
        return OpcUa_BadNotSupported;
    }
    if (m_value.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    {
        return OpcUa_Good;
    }
    if (m_value.Encoding != OpcUa_ExtensionObjectEncoding_Binary)
    {
        return OpcUa_BadNotSupported;
    }

    // Only a numeric id can name an encoding in the table.
    const OpcUa_ExpandedNodeId& typeId = m_value.TypeId;
    const OpcUa_CharA* uri = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    // The tests run from left to right, so uri is set before the table lookup reads it. An index
    // that the process table does not know ends here too, and does not fall back to namespace 0.
    if (typeId.NodeId.IdentifierType != OpcUa_IdentifierType_Numeric || !typeIdNamespaceUri(typeId, uri) ||
        OpcUa_IsBad(OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes, typeId.NodeId.Identifier.Numeric,
                                                   uri, &type)) ||
        !type)
    {
        return OpcUa_BadNotFound;
    }

    static const OpcUa_Byte noBytes = 0;
    const OpcUa_ByteString& body = m_value.Body.Binary;
    // A null or empty body is decoded as 0 bytes; noBytes just provides a non-null address for the
    // stream.
    const OpcUa_UInt32 length = body.Length > 0 && body.Data ? static_cast<OpcUa_UInt32>(body.Length) : 0;
    OpcUa_InputStream* stream = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_MemoryStream_CreateReadable(length > 0 ? body.Data : &noBytes, length, 0, &stream);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    OpcUa_ExtensionObject decoded;
    OpcUa_ExtensionObject_Initialize(&decoded);
    OpcUa_Void* object = OpcUa_Null;
    // The new object is attached to decoded, so clearing decoded also frees the object, whether or
    // not decoding succeeded.
    status = OpcUa_EncodeableObject_CreateExtension(type, &decoded, &object);
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_EncodeableObject_Decode(type, stream, &OpcUa_ProxyStub_g_NamespaceUris, object);
    }
    if (OpcUa_IsGood(status))
    {
        // Keep the namespace index the value came with, so that dataTypeId names the server's
        // namespace.
        if (hasText(type->NamespaceUri))
        {
            // typeId refers into m_value, so the index must be read before m_value is cleared.
            decoded.TypeId.NodeId.NamespaceIndex = typeId.NodeId.NamespaceIndex;
        }
        // Keeps the size of the binary body that the object was decoded from.
        decoded.BodySize = static_cast<OpcUa_Int32>(length);
        OpcUa_ExtensionObject_Clear(&m_value);
        memcpy(&m_value, &decoded, sizeof(m_value));
        // m_value owns the object now; without this the clear below would free it under m_value.
        OpcUa_ExtensionObject_Initialize(&decoded);
    }
    // Frees a half-decoded object.
    OpcUa_ExtensionObject_Clear(&decoded);
    OpcUa_Stream_Close(stream);
    OpcUa_Stream_Delete(&stream);
    // Good codes with extra bits are reduced to plain OpcUa_Good; other codes pass unchanged.
    return OpcUa_IsGood(status) ? OpcUa_Good : status;
}

// ---------------------------------------------------------------------------------- queries

UaNodeId UaExtensionObjectValue::encodingTypeId() const { return UaNodeId(m_value.TypeId.NodeId); }

UaNodeId UaExtensionObjectValue::dataTypeId() const
{
    const OpcUa_EncodeableType* type = decodedType();
    // Just a decoded body has a type description, so a binary body gives a default id until
    // changeEncoding has decoded it.
    if (!type)
    {
        return UaNodeId();
    }
    if (!hasText(type->NamespaceUri))
    {
        return UaNodeId(type->TypeId, 0);
    }
    // A type with its own namespace needs the index from the type id. If that id is null, the
    // index would be 0 and name the wrong namespace, so a default id is returned.
    if (OpcUa_ExpandedNodeId_IsNull(&m_value.TypeId))
    {
        return UaNodeId();
    }
    return UaNodeId(type->TypeId, m_value.TypeId.NodeId.NamespaceIndex);
}

OpcUa_Void* UaExtensionObjectValue::decodedObject() const
{
    // The pointer stays owned by this object and ends with the next clear, assignment or change of
    // encoding.
    return m_value.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject ? m_value.Body.EncodeableObject.Object
                                                                            : OpcUa_Null;
}

const OpcUa_EncodeableType* UaExtensionObjectValue::decodedType() const
{
    return m_value.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject ? m_value.Body.EncodeableObject.Type
                                                                            : OpcUa_Null;
}

OpcUa_ByteString* UaExtensionObjectValue::binaryBody()
{
    // Points into m_value, so it becomes meaningless once the encoding changes; a decoded body
    // gives null, since the union then holds other fields.
    return m_value.Encoding == OpcUa_ExtensionObjectEncoding_Binary ? &m_value.Body.Binary : OpcUa_Null;
}

const OpcUa_ByteString* UaExtensionObjectValue::binaryBody() const
{
    return m_value.Encoding == OpcUa_ExtensionObjectEncoding_Binary ? &m_value.Body.Binary : OpcUa_Null;
}

bool UaExtensionObjectValue::operator==(const UaExtensionObjectValue& other) const
{
    return OpcUa_ExtensionObject_Compare(&m_value, &other.m_value) == 0;
}
