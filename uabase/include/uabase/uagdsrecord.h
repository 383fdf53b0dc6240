// The GDS ApplicationRecordDataType: the stack structure with its encodeable type, the
// registration of that type with the stack, the value class and the array class.
#ifndef UABASE_UAGDSRECORD_H
#define UABASE_UAGDSRECORD_H

#include <opcua_types.h>
#include <uabase/uastring.h>
#include <uabase/uastructurecore.h>

class UaStringArray;
class UaLocalizedTextArray;
class UaNodeId;

// The namespace of the Global Discovery Server's types.
#define OpcUaGds_NamespaceUri "http://opcfoundation.org/UA/GDS/"
// Numeric ids in that namespace.
#define OpcUaGdsId_ApplicationRecordDataType 1
#define OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary 134
#define OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultXml 127

// Arrays come from the stack's allocator; a count of 0 goes with a null pointer.
typedef struct _OpcUaGds_ApplicationRecordDataType
{
    OpcUa_NodeId ApplicationId;
    OpcUa_String ApplicationUri;
    OpcUa_ApplicationType ApplicationType;
    OpcUa_Int32 NoOfApplicationNames;
    OpcUa_LocalizedText* ApplicationNames;
    OpcUa_String ProductUri;
    OpcUa_Int32 NoOfDiscoveryUrls;
    OpcUa_String* DiscoveryUrls;
    OpcUa_Int32 NoOfServerCapabilities;
    OpcUa_String* ServerCapabilities;
} OpcUaGds_ApplicationRecordDataType;

// The structure functions of the encodeable type. Null pointers give BadInvalidArgument, except
// in Initialize and Clear, which then do nothing. CopyTo expects an initialised target, whose old
// content it frees; a failed CopyTo or Decode leaves the target cleared.
OpcUa_Void OpcUaGds_ApplicationRecordDataType_Initialize(OpcUaGds_ApplicationRecordDataType* value);
OpcUa_Void OpcUaGds_ApplicationRecordDataType_Clear(OpcUaGds_ApplicationRecordDataType* value);
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_GetSize(OpcUaGds_ApplicationRecordDataType* value,
                                                            struct _OpcUa_Encoder* encoder, OpcUa_Int32* size);
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_Encode(OpcUaGds_ApplicationRecordDataType* value,
                                                           struct _OpcUa_Encoder* encoder);
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_Decode(OpcUaGds_ApplicationRecordDataType* value,
                                                           struct _OpcUa_Decoder* decoder);
// 0 when equal; the first difference decides (see the source for the order).
OpcUa_Int OpcUaGds_ApplicationRecordDataType_Compare(const OpcUaGds_ApplicationRecordDataType* a,
                                                     const OpcUaGds_ApplicationRecordDataType* b);
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_Copy(const OpcUaGds_ApplicationRecordDataType* source,
                                                         OpcUaGds_ApplicationRecordDataType** copy);
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_CopyTo(const OpcUaGds_ApplicationRecordDataType* source,
                                                           OpcUaGds_ApplicationRecordDataType* target);

extern OpcUa_EncodeableType OpcUaGds_ApplicationRecordDataType_EncodeableType;

class UaExtensionObjectValue;
class UaVariant;

namespace OpcUaGds
{
typedef OpcUa_StatusCode (*AddTypesFunction)(OpcUa_EncodeableType** types);

// Makes the GDS types known to the stack's table of encodeable types (through `addTypes`), so that
// the stack encodes and decodes ExtensionObject bodies of them. Later calls do nothing while the
// table still knows them (it is emptied when the stack is released). Good, or the stack's status.
OpcUa_StatusCode registerTypes(AddTypesFunction addTypes = OpcUa_Null);

// One application record, shared by copies (copy on write). Setters detach first and return
// Good, or BadOutOfMemory when they could not (the value is then unchanged).
class ApplicationRecordDataType
{
    UA_STRUCTURE_VALUE(ApplicationRecordDataType, OpcUaGds_ApplicationRecordDataType)

    UaNodeId applicationId() const;
    UaString applicationUri() const { return UaString(&raw().ApplicationUri); }
    OpcUa_Int32 applicationType() const { return UaStructureCore::enumValue(raw().ApplicationType); }
    // Each empties `out`, then copies the member into it.
    void applicationNames(UaLocalizedTextArray& out) const;
    UaString productUri() const { return UaString(&raw().ProductUri); }
    void discoveryUrls(UaStringArray& out) const;
    void serverCapabilities(UaStringArray& out) const;

    OpcUa_StatusCode assignApplicationId(const UaNodeId& value);
    OpcUa_StatusCode assignApplicationUri(const UaString& value);
    OpcUa_StatusCode assignApplicationType(OpcUa_ApplicationType value);
    // Array setters: without memory for the new array the member is left empty.
    OpcUa_StatusCode assignApplicationNames(const UaLocalizedTextArray& value);
    OpcUa_StatusCode assignProductUri(const UaString& value);
    OpcUa_StatusCode assignDiscoveryUrls(const UaStringArray& value);
    OpcUa_StatusCode assignServerCapabilities(const UaStringArray& value);

    // Clears the target and hangs the record in it as a decoded body. With `detach` the value
    // gives its content up and is empty afterwards: moved when this handle is the only owner,
    // copied when shared (the other handles keep it). When the body cannot be made the target is
    // left cleared, the value unchanged, and the status returned.
    OpcUa_StatusCode toExtensionObject(OpcUa_ExtensionObject& target, bool detachValue = false);
    OpcUa_StatusCode toExtensionObject(UaExtensionObjectValue& target, bool detachValue = false);
    // The variant becomes an ExtensionObject scalar holding the record.
    OpcUa_StatusCode toVariant(UaVariant& target, bool detachValue = false);
};

// An array of records, the sole owner of its buffer (from the stack's allocator).
class ApplicationRecordDataTypes
{
public:
    ApplicationRecordDataTypes() : m_noOfElements(0), m_data(OpcUa_Null) {}
    ApplicationRecordDataTypes(const ApplicationRecordDataTypes& other);
    virtual ~ApplicationRecordDataTypes();
    // Deep copy; without memory the array is left empty.
    ApplicationRecordDataTypes& operator=(const ApplicationRecordDataTypes& other);

    // No bounds check.
    OpcUaGds_ApplicationRecordDataType& operator[](OpcUa_UInt32 index) { return m_data[index]; }
    const OpcUaGds_ApplicationRecordDataType& operator[](OpcUa_UInt32 index) const { return m_data[index]; }
    OpcUa_UInt32 length() const { return m_noOfElements; }
    const OpcUaGds_ApplicationRecordDataType* rawData() const { return m_data; }

    // Clears every element and frees the buffer.
    void removeAll();
    // Growing initialises the new elements; without memory nothing changes (BadOutOfMemory).
    // Shrinking clears the dropped elements and takes the new count once the smaller buffer is
    // had; without it the old count stays, the dropped elements empty (BadOutOfMemory).
    OpcUa_StatusCode setLength(OpcUa_UInt32 count);

    // Reads a one-dimensional ExtensionObject array whose elements all hold decoded application
    // records. BadTypeMismatch, with this array as it was and the variant untouched, for anything
    // else. takeOver moves each record out of the variant (which keeps empty records), once every
    // element has been checked; otherwise they are copied. BadOutOfMemory: both as they were.
    OpcUa_StatusCode copyFromVariant(const OpcUa_Variant& source, OpcUa_Boolean takeOver = OpcUa_False);
    OpcUa_StatusCode copyFromVariant(const UaVariant& source, OpcUa_Boolean takeOver = OpcUa_False);

private:
    OpcUa_UInt32 m_noOfElements;
    OpcUaGds_ApplicationRecordDataType* m_data;
};
} // namespace OpcUaGds

#endif
