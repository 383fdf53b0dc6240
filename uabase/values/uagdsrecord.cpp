/*
 * Implements a record that describes an OPC UA application: C functions for its life cycle and
 * encoding, a type descriptor that hands them to the stack, and C++ value and array classes on
 * top. The record is a flat structure that owns its strings and arrays. registerTypes adds the
 * descriptor to the stack's type table, through which the stack finds a type by its id. The value
 * class works on a counted structure and can move its content into an extension object or variant;
 * the array class keeps records in one block. A move copies the bytes and then resets the source,
 * so one side owns the memory.
 */
#include <uabase/uagdsrecord.h>

#include <atomic>
#include <string.h>

#include <opcua_decoder.h>
#include <opcua_encodeableobject.h>
#include <opcua_encoder.h>
#include <opcua_memory.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>
#include "uastructurecore_p.h"

typedef OpcUaGds_ApplicationRecordDataType Record;

namespace
{
// Descriptors that tell UaArrayCore what kind of element it handles. Strings and localized texts
// go by their built-in type; a record has none, so it goes by its encodeable type.
const UaArrayElementType StringElement = {sizeof(OpcUa_String), OpcUaType_String, OpcUa_Null};
const UaArrayElementType LocalizedTextElement = {sizeof(OpcUa_LocalizedText), OpcUaType_LocalizedText, OpcUa_Null};
const UaArrayElementType RecordElement = {sizeof(Record), OpcUaType_Null,
                                          &OpcUaGds_ApplicationRecordDataType_EncodeableType};

// Elements an array member really holds: a negative count or a missing buffer hold none.
OpcUa_Int32 elementCount(OpcUa_Int32 count, const OpcUa_Void* data) { return data && count > 0 ? count : 0; }

// Takes the members by reference and resets both, so a second clear finds nothing to free.
void clearStrings(OpcUa_String*& data, OpcUa_Int32& count)
{
    const OpcUa_Int32 n = elementCount(count, data);
    for (OpcUa_Int32 i = 0; i < n; ++i)
    {
        OpcUa_String_Clear(&data[i]);
    }
    OpcUa_Memory_Free(data);
    data = OpcUa_Null;
    count = 0;
}

// Overwrites data and target without freeing them, so they must be empty, as they are in CopyTo
// after its clear. elementCount runs before the cast to unsigned: a count of -1 gives 0, where a
// direct cast would ask for 4294967295 strings.
OpcUa_StatusCode copyStrings(const OpcUa_String* source, OpcUa_Int32 count, OpcUa_String*& data, OpcUa_Int32& target)
{
    OpcUa_UInt32 n = 0;
    OpcUa_Void* buffer = OpcUa_Null;
    const OpcUa_StatusCode status =
        UaArrayCore::copyFrom(StringElement, n, buffer, static_cast<OpcUa_UInt32>(elementCount(count, source)), source);
    data = static_cast<OpcUa_String*>(buffer);
    target = static_cast<OpcUa_Int32>(n);
    return status;
}

// -1, 0 or 1 as a string comparison of the whole texts orders them.
OpcUa_Int compareText(const OpcUa_String& a, const OpcUa_String& b)
{
    const OpcUa_Int32 r = OpcUa_String_StrnCmp(&a, &b, OPCUA_STRING_LENDONTCARE, OpcUa_False);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A missing array equals an empty one: a null buffer with count 3 and a real buffer with count 0
// both hold 0 elements. Comparing the counts first also keeps the loop inside both arrays.
bool sameStrings(const OpcUa_String* a, OpcUa_Int32 countA, const OpcUa_String* b, OpcUa_Int32 countB)
{
    const OpcUa_Int32 n = elementCount(countA, a);
    if (n != elementCount(countB, b))
    {
        return false;
    }
    for (OpcUa_Int32 i = 0; i < n; ++i)
    {
        if (OpcUa_String_StrnCmp(&a[i], &b[i], OPCUA_STRING_LENDONTCARE, OpcUa_False) != 0)
        {
            return false;
        }
    }
    return true;
}

// The seven members through the encoder's writers; with a size pointer they only measure and
// the sizes are summed.
OpcUa_StatusCode writeRecord(const Record& v, OpcUa_Encoder& e, OpcUa_Int32* size)
{
    // Seven sizes of at most 0x7FFFFFFF can't overflow 64 bits, so the limit needs just one test
    // after the loop.
    OpcUa_Int64 total = 0;
    OpcUa_Int32 field = 0;
    // This pointer picks the mode: null makes the writers write, otherwise they put the size of
    // one member into field.
    OpcUa_Int32* measure = size ? &field : OpcUa_Null;
    const OpcUa_Int32 type = UaStructureCore::enumValue(v.ApplicationType);
    OpcUa_StatusCode status = OpcUa_Good;
    // The step order is the order on the wire and must match the reads in Decode. The binary
    // encoding carries no member names, so swapping two steps here alone would put values into the
    // wrong members on the reading side.
    for (int step = 0; step < 7; ++step)
    {
        switch (step)
        {
        case 0:
            status = e.WriteNodeId(&e, "ApplicationId", &v.ApplicationId, measure);
            break;
        case 1:
            status = e.WriteString(&e, "ApplicationUri", &v.ApplicationUri, measure);
            break;
        case 2:
            status = e.WriteEnumerated(&e, "ApplicationType", &type, &OpcUa_ApplicationType_EnumeratedType, measure);
            break;
        case 3:
            status = e.WriteLocalizedTextArray(&e, "ApplicationNames", v.ApplicationNames,
                                               elementCount(v.NoOfApplicationNames, v.ApplicationNames), measure);
            break;
        case 4:
            status = e.WriteString(&e, "ProductUri", &v.ProductUri, measure);
            break;
        case 5:
            status = e.WriteStringArray(&e, "DiscoveryUrls", v.DiscoveryUrls,
                                        elementCount(v.NoOfDiscoveryUrls, v.DiscoveryUrls), measure);
            break;
        default:
            status = e.WriteStringArray(&e, "ServerCapabilities", v.ServerCapabilities,
                                        elementCount(v.NoOfServerCapabilities, v.ServerCapabilities), measure);
            break;
        }
        if (OpcUa_IsBad(status))
        {
            return status;
        }
        if (size)
        {
            // A negative size would quietly lower the total, so measuring ends with an error.
            if (field < 0)
            {
                return OpcUa_BadEncodingError;
            }
            total += field;
        }
    }
    if (size)
    {
        // Two members of 0x40000000 bytes make 0x80000000, one more than a signed 32-bit size can
        // hold.
        if (total > 0x7FFFFFFF)
        {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        *size = static_cast<OpcUa_Int32>(total);
    }
    // Keeps severity and code in the upper half and drops the info bits, so 0x00000480 comes back
    // as 0. The status is that of the last step, as a bad one has returned earlier.
    return status & 0xFFFF0000u;
}
} // namespace

// ---------------------------------------------------------------------------------- structure functions

OpcUa_Void OpcUaGds_ApplicationRecordDataType_Initialize(Record* value)
{
    if (!value)
    {
        return;
    }
    // Overwrites without freeing, so this is for raw memory or for a record whose content has
    // moved elsewhere. It leaves the three arrays null with count 0 and the application type at 0.
    memset(value, 0, sizeof(*value));
    OpcUa_NodeId_Initialize(&value->ApplicationId);
    OpcUa_String_Initialize(&value->ApplicationUri);
    OpcUa_String_Initialize(&value->ProductUri);
}

// Frees what the record owns but not the record's own memory, which stays with the caller.
OpcUa_Void OpcUaGds_ApplicationRecordDataType_Clear(Record* value)
{
    if (!value)
    {
        return;
    }
    OpcUa_NodeId_Clear(&value->ApplicationId);
    OpcUa_String_Clear(&value->ApplicationUri);
    const OpcUa_Int32 names = elementCount(value->NoOfApplicationNames, value->ApplicationNames);
    for (OpcUa_Int32 i = 0; i < names; ++i)
    {
        OpcUa_LocalizedText_Clear(&value->ApplicationNames[i]);
    }
    OpcUa_Memory_Free(value->ApplicationNames);
    OpcUa_String_Clear(&value->ProductUri);
    clearStrings(value->DiscoveryUrls, value->NoOfDiscoveryUrls);
    clearStrings(value->ServerCapabilities, value->NoOfServerCapabilities);
    // Makes the record reusable and a second clear harmless. It also resets the names pointer and
    // count, which, unlike those of the two string arrays, still have their old values here.
    OpcUaGds_ApplicationRecordDataType_Initialize(value);
}

// Measures with the same steps that Encode writes with, so a change to the members in writeRecord
// reaches both. On failure size becomes -1 if it was given, also when the value or encoder is
// null.
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_GetSize(Record* value, OpcUa_Encoder* encoder, OpcUa_Int32* size)
{
    if (!value || !encoder || !size)
    {
        if (size)
        {
            *size = -1;
        }
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_StatusCode status = writeRecord(*value, *encoder, size);
    if (OpcUa_IsBad(status))
    {
        *size = -1;
    }
    return status;
}

OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_Encode(Record* value, OpcUa_Encoder* encoder)
{
    if (!value || !encoder)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The null size pointer switches writeRecord from measuring to writing.
    return writeRecord(*value, *encoder, OpcUa_Null);
}

// The record is initialised without being cleared, so it must own nothing on entry. After a bad
// status the remaining reads are skipped and the record is cleared, so the caller gets a fully
// read record or an empty one.
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_Decode(Record* value, OpcUa_Decoder* decoder)
{
    if (!value || !decoder)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaGds_ApplicationRecordDataType_Initialize(value);
    OpcUa_Decoder& d = *decoder;
    OpcUa_Int32 type = 0;
    OpcUa_StatusCode status = d.ReadNodeId(&d, "ApplicationId", &value->ApplicationId);
    if (!OpcUa_IsBad(status))
    {
        status = d.ReadString(&d, "ApplicationUri", &value->ApplicationUri);
    }
    if (!OpcUa_IsBad(status))
    {
        // Read into a plain 32-bit integer and then transferred to the member. When the read
        // fails, the value stored here is wiped by the clear at the end.
        status = d.ReadEnumerated(&d, "ApplicationType", &OpcUa_ApplicationType_EnumeratedType, &type);
        UaStructureCore::setEnumValue(value->ApplicationType, type);
    }
    if (!OpcUa_IsBad(status))
    {
        status = d.ReadLocalizedTextArray(&d, "ApplicationNames", &value->ApplicationNames, &value->NoOfApplicationNames);
    }
    if (!OpcUa_IsBad(status))
    {
        status = d.ReadString(&d, "ProductUri", &value->ProductUri);
    }
    if (!OpcUa_IsBad(status))
    {
        status = d.ReadStringArray(&d, "DiscoveryUrls", &value->DiscoveryUrls, &value->NoOfDiscoveryUrls);
    }
    if (!OpcUa_IsBad(status))
    {
        status = d.ReadStringArray(&d, "ServerCapabilities", &value->ServerCapabilities, &value->NoOfServerCapabilities);
    }
    if (OpcUa_IsBad(status))
    {
        OpcUaGds_ApplicationRecordDataType_Clear(value);
        return status;
    }
    return status & 0xFFFF0000u;
}

// Order: application id, application URI (string order), application type (difference), names,
// product URI (string order), discovery URLs, server capabilities; a difference in one of the
// three arrays (count or any element) gives 1.
OpcUa_Int OpcUaGds_ApplicationRecordDataType_Compare(const Record* a, const Record* b)
{
    // Two null pointers are equal and a null comes before a record, so both can be dereferenced
    // further down.
    if (a == b)
    {
        return 0;
    }
    if (!a)
    {
        return -1;
    }
    if (!b)
    {
        return 1;
    }
    OpcUa_Int r = OpcUa_NodeId_Compare(&a->ApplicationId, &b->ApplicationId);
    if (r != 0)
    {
        return r;
    }
    r = compareText(a->ApplicationUri, b->ApplicationUri);
    if (r != 0)
    {
        return r;
    }
    // Widened before subtracting, since two 32-bit values can lie further apart than 32 bits can
    // express: 0x7FFFFFFF minus -1 is 0x80000000, which is returned as 0x7FFFFFFF.
    const OpcUa_Int64 typeDifference =
        static_cast<OpcUa_Int64>(UaStructureCore::enumValue(a->ApplicationType)) -
        static_cast<OpcUa_Int64>(UaStructureCore::enumValue(b->ApplicationType));
    if (typeDifference != 0)
    {
        // Decoded values may be any 32-bit number: keep the sign where the difference overflows.
        return typeDifference > 0x7FFFFFFF ? 0x7FFFFFFF
                                           : (typeDifference < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<OpcUa_Int>(typeDifference));
    }
    // Counts pass through elementCount, so -1 and 0 are equal. The loop below reads both arrays
    // with one index and depends on the counts having matched.
    const OpcUa_Int32 names = elementCount(a->NoOfApplicationNames, a->ApplicationNames);
    if (names != elementCount(b->NoOfApplicationNames, b->ApplicationNames))
    {
        return 1;
    }
    for (OpcUa_Int32 i = 0; i < names; ++i)
    {
        if (OpcUa_LocalizedText_Compare(&a->ApplicationNames[i], &b->ApplicationNames[i]) != 0)
        {
            return 1;
        }
    }
    r = compareText(a->ProductUri, b->ProductUri);
    if (r != 0)
    {
        return r;
    }
    if (!sameStrings(a->DiscoveryUrls, a->NoOfDiscoveryUrls, b->DiscoveryUrls, b->NoOfDiscoveryUrls) ||
        !sameStrings(a->ServerCapabilities, a->NoOfServerCapabilities, b->ServerCapabilities, b->NoOfServerCapabilities))
    {
        return 1;
    }
    return 0;
}

// Makes a deep copy into an initialised target, whose old content is freed first. A target that
// fails halfway comes back cleared, not partly filled.
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_CopyTo(const Record* source, Record* target)
{
    if (!source || !target)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Copying a record onto itself has to stop here, because the clear below would wipe the
    // source.
    if (source == target)
    {
        return OpcUa_Good;
    }
    OpcUaGds_ApplicationRecordDataType_Clear(target);
    OpcUa_StatusCode status = OpcUa_NodeId_CopyTo(&source->ApplicationId, &target->ApplicationId);
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_String_StrnCpy(&target->ApplicationUri, &source->ApplicationUri, OPCUA_STRING_LENDONTCARE);
    }
    // Needs no status test: a plain value is copied without an allocation, and a failure elsewhere
    // clears it again.
    UaStructureCore::copyEnum(target->ApplicationType, source->ApplicationType);
    if (OpcUa_IsGood(status))
    {
        OpcUa_UInt32 n = 0;
        OpcUa_Void* buffer = OpcUa_Null;
        const OpcUa_Int32 names = elementCount(source->NoOfApplicationNames, source->ApplicationNames);
        status = UaArrayCore::copyFrom(LocalizedTextElement, n, buffer, static_cast<OpcUa_UInt32>(names),
                                       source->ApplicationNames);
        // Stored before the status is looked at, so that the clear on failure sees whatever the
        // helper left in the buffer.
        target->ApplicationNames = static_cast<OpcUa_LocalizedText*>(buffer);
        target->NoOfApplicationNames = static_cast<OpcUa_Int32>(n);
    }
    if (OpcUa_IsGood(status))
    {
        status = OpcUa_String_StrnCpy(&target->ProductUri, &source->ProductUri, OPCUA_STRING_LENDONTCARE);
    }
    if (OpcUa_IsGood(status))
    {
        status = copyStrings(source->DiscoveryUrls, source->NoOfDiscoveryUrls, target->DiscoveryUrls,
                             target->NoOfDiscoveryUrls);
    }
    if (OpcUa_IsGood(status))
    {
        status = copyStrings(source->ServerCapabilities, source->NoOfServerCapabilities, target->ServerCapabilities,
                             target->NoOfServerCapabilities);
    }
    if (!OpcUa_IsGood(status))
    {
        OpcUaGds_ApplicationRecordDataType_Clear(target);
        return status;
    }
    return OpcUa_Good;
}

// The block comes from the stack's allocator; the caller owns it and has to clear the record and
// free the block. When copy is given, it is null after a failure.
OpcUa_StatusCode OpcUaGds_ApplicationRecordDataType_Copy(const Record* source, Record** copy)
{
    if (!copy)
    {
        return OpcUa_BadInvalidArgument;
    }
    *copy = OpcUa_Null;
    if (!source)
    {
        return OpcUa_BadInvalidArgument;
    }
    Record* record = static_cast<Record*>(OpcUa_Memory_Alloc(sizeof(Record)));
    if (!record)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUaGds_ApplicationRecordDataType_Initialize(record);
    const OpcUa_StatusCode status = OpcUaGds_ApplicationRecordDataType_CopyTo(source, record);
    if (!OpcUa_IsGood(status))
    {
        // CopyTo has already cleared the record when it fails, so just the block is left to free.
        OpcUa_Memory_Free(record);
        return status;
    }
    *copy = record;
    return OpcUa_Good;
}

// The initialiser goes by position, so ids, namespace, size and callbacks must keep the order of
// the stack's structure. The functions take typed pointers and are cast to the stack's callback
// types, so the compiler won't notice one placed in the wrong slot. holdsRecord tests type id,
// namespace and allocation size against the same values.
OpcUa_EncodeableType OpcUaGds_ApplicationRecordDataType_EncodeableType = {
    const_cast<OpcUa_StringA>("OpcUaGds_ApplicationRecordDataType"),
    OpcUaGdsId_ApplicationRecordDataType,
    OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary,
    OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultXml,
    const_cast<OpcUa_StringA>(OpcUaGds_NamespaceUri),
    sizeof(Record),
    reinterpret_cast<OpcUa_EncodeableObject_PfnInitialize*>(OpcUaGds_ApplicationRecordDataType_Initialize),
    reinterpret_cast<OpcUa_EncodeableObject_PfnClear*>(OpcUaGds_ApplicationRecordDataType_Clear),
    reinterpret_cast<OpcUa_EncodeableObject_PfnGetSize*>(OpcUaGds_ApplicationRecordDataType_GetSize),
    reinterpret_cast<OpcUa_EncodeableObject_PfnEncode*>(OpcUaGds_ApplicationRecordDataType_Encode),
    reinterpret_cast<OpcUa_EncodeableObject_PfnDecode*>(OpcUaGds_ApplicationRecordDataType_Decode),
    reinterpret_cast<OpcUa_EncodeableObject_PfnCompare*>(OpcUaGds_ApplicationRecordDataType_Compare),
    reinterpret_cast<OpcUa_EncodeableObject_PfnCopy*>(OpcUaGds_ApplicationRecordDataType_Copy),
    reinterpret_cast<OpcUa_EncodeableObject_PfnCopyTo*>(OpcUaGds_ApplicationRecordDataType_CopyTo)};

// ---------------------------------------------------------------------------------- registration

namespace
{
// The null entry ends the list for AddTypes, so a further type has to go before it.
OpcUa_EncodeableType* g_gdsTypes[] = {&OpcUaGds_ApplicationRecordDataType_EncodeableType, OpcUa_Null};
std::atomic<bool> g_gdsTypesRegistered(false);

// Compares the address as well as looking up the id: an entry that belongs to another descriptor
// of the same type does not count as registered.
bool tableKnowsGdsTypes()
{
    OpcUa_EncodeableType* found = OpcUa_Null;
    return OpcUa_IsGood(OpcUa_EncodeableTypeTable_Find(&OpcUa_ProxyStub_g_EncodeableTypes,
                                                       OpcUaGdsId_ApplicationRecordDataType_Encoding_DefaultBinary,
                                                       OpcUaGds_NamespaceUri, &found)) &&
           found == &OpcUaGds_ApplicationRecordDataType_EncodeableType;
}
} // namespace

OpcUa_StatusCode OpcUaGds::registerTypes(AddTypesFunction addTypes)
{
    // The flag alone does not decide. If it is set but the stack's table no longer holds the
    // descriptor, the types are added again.
    if (g_gdsTypesRegistered.load(std::memory_order_acquire) && tableKnowsGdsTypes())
    {
        return OpcUa_Good;
    }
    // A null addTypes selects the stack's own function. The flag is set after success, so a failed
    // registration can be repeated.
    const OpcUa_StatusCode status = (addTypes ? addTypes : OpcUa_ProxyStub_AddTypes)(g_gdsTypes);
    if (OpcUa_IsGood(status))
    {
        g_gdsTypesRegistered.store(true, std::memory_order_release);
    }
    return status;
}

// ---------------------------------------------------------------------------------- ApplicationRecordDataType

namespace OpcUaGds
{
UA_STRUCTURE_VALUE_IMPLEMENT(ApplicationRecordDataType, OpcUaGds_ApplicationRecordDataType,
                             OpcUaGds_ApplicationRecordDataType_EncodeableType)

UaNodeId ApplicationRecordDataType::applicationId() const { return UaNodeId(raw().ApplicationId); }

void ApplicationRecordDataType::applicationNames(UaLocalizedTextArray& out) const
{
    out.copyFromRaw(raw().NoOfApplicationNames, raw().ApplicationNames);
}

void ApplicationRecordDataType::discoveryUrls(UaStringArray& out) const
{
    out.copyFromRaw(raw().NoOfDiscoveryUrls, raw().DiscoveryUrls);
}

void ApplicationRecordDataType::serverCapabilities(UaStringArray& out) const
{
    out.copyFromRaw(raw().NoOfServerCapabilities, raw().ServerCapabilities);
}

// The array setters are given the descriptor of their element kind, LocalizedTextElement for the
// names and StringElement for URLs and capabilities. A descriptor that doesn't fit the member's
// type would make the array helper work with the wrong element size.
UA_STRUCTURE_SET_NODEID(ApplicationRecordDataType, assignApplicationId, ApplicationId)
UA_STRUCTURE_SET_STRING(ApplicationRecordDataType, assignApplicationUri, ApplicationUri)
UA_STRUCTURE_SET_VALUE(ApplicationRecordDataType, assignApplicationType, OpcUa_ApplicationType, ApplicationType)
UA_STRUCTURE_SET_ARRAY(ApplicationRecordDataType, assignApplicationNames, UaLocalizedTextArray, NoOfApplicationNames,
                       ApplicationNames, LocalizedTextElement)
UA_STRUCTURE_SET_STRING(ApplicationRecordDataType, assignProductUri, ProductUri)
UA_STRUCTURE_SET_ARRAY(ApplicationRecordDataType, assignDiscoveryUrls, UaStringArray, NoOfDiscoveryUrls, DiscoveryUrls,
                       StringElement)
UA_STRUCTURE_SET_ARRAY(ApplicationRecordDataType, assignServerCapabilities, UaStringArray, NoOfServerCapabilities,
                       ServerCapabilities, StringElement)

OpcUa_StatusCode ApplicationRecordDataType::toExtensionObject(OpcUa_ExtensionObject& target, bool detachValue)
{
    // Without detachValue the structure is passed on and this object keeps pointing to it.
    if (!detachValue)
    {
        return UaStructureCore::toExtensionObject(stackType(), d->structure(), target);
    }
    OpcUa_StatusCode status = OpcUa_Good;
    // Moving the content out of a shared structure would empty the records of its other holders.
    // It is therefore passed on as in the plain case, and just this object's reference is dropped
    // further down.
    if (d->isShared())
    {
        status = UaStructureCore::toExtensionObject(stackType(), d->structure(), target);
    }
    else
    {
        OpcUa_ExtensionObject_Clear(&target);
        OpcUa_Void* body = OpcUa_Null;
        status = OpcUa_EncodeableObject_CreateExtension(&stackType(), &target, &body);
        // The structure is touched once the body exists, so a failure here leaves the record with
        // its content.
        if (OpcUa_IsGood(status) && body)
        {
            // The new body is initialised and owns nothing: a flat move.
            memcpy(body, d->structure(), sizeof(Record));
            // Without this reset the structure and the new body would point to the same strings
            // and arrays, and both would free them.
            OpcUaGds_ApplicationRecordDataType_Initialize(static_cast<Record*>(d->structure()));
        }
        else
        {
            OpcUa_ExtensionObject_Clear(&target);
            status = OpcUa_IsGood(status) ? OpcUa_BadOutOfMemory : status;
        }
    }
    if (OpcUa_IsGood(status))
    {
        // A detached record ends up on the common empty structure. Its count is raised before the
        // old one is released: if d already points there, the count can't drop to zero in between.
        UaStructureData* empty = sharedEmpty();
        empty->addRef();
        d->release(stackType());
        d = empty;
    }
    return status;
}

OpcUa_StatusCode ApplicationRecordDataType::toExtensionObject(UaExtensionObjectValue& target, bool detachValue)
{
    return toExtensionObject(*static_cast<OpcUa_ExtensionObject*>(target), detachValue);
}

// Goes through a temporary extension object, which holds the body until the variant takes it. If
// building that object fails, target is emptied and the record keeps its content.
OpcUa_StatusCode ApplicationRecordDataType::toVariant(UaVariant& target, bool detachValue)
{
    UaExtensionObjectValue value;
    const OpcUa_StatusCode status = toExtensionObject(value, detachValue);
    if (!OpcUa_IsGood(status))
    {
        target.makeEmpty();
        return status;
    }
    target.assignExtensionObject(value, true);
    // The result of the assignment is read from value itself: encoding None shows that the variant
    // has taken the body out of it.
    if (value.encoding() == OpcUa_ExtensionObjectEncoding_None)
    {
        return OpcUa_Good;
    }
    // The variant could not take it: a detached record gets its content back.
    Record* body = static_cast<Record*>(value.decodedObject());
    // Without detachValue the record did not lose its content, so there is nothing to put back and
    // the error alone is returned.
    if (detachValue && body)
    {
        // After detaching, d is the shared empty structure. Writing the content there would change
        // other empty records as well, so it goes into a structure of its own.
        UaStructureData* restored = UaStructureData::create(stackType(), OpcUa_Null);
        memcpy(restored->structure(), body, sizeof(Record));
        // The body still belongs to value. Once reset it owns nothing, so disposing of value can't
        // free the strings that restored now holds.
        OpcUaGds_ApplicationRecordDataType_Initialize(body);
        restored->addRef();
        d->release(stackType());
        d = restored;
    }
    return OpcUa_BadOutOfMemory;
}

// ---------------------------------------------------------------------------------- ApplicationRecordDataTypes

ApplicationRecordDataTypes::ApplicationRecordDataTypes(const ApplicationRecordDataTypes& other)
    : m_noOfElements(0), m_data(OpcUa_Null)
{
    *this = other;
}

ApplicationRecordDataTypes::~ApplicationRecordDataTypes() { removeAll(); }

// The array helper takes an untyped pointer by reference and may replace the buffer. A Record
// pointer can't be bound to that, so a local goes in and is written back. removeAll and setLength
// use the same pattern.
ApplicationRecordDataTypes& ApplicationRecordDataTypes::operator=(const ApplicationRecordDataTypes& other)
{
    if (this != &other)
    {
        OpcUa_Void* data = m_data;
        UaArrayCore::copyFrom(RecordElement, m_noOfElements, data, other.m_noOfElements, other.m_data);
        m_data = static_cast<Record*>(data);
    }
    return *this;
}

void ApplicationRecordDataTypes::removeAll()
{
    OpcUa_Void* data = m_data;
    UaArrayCore::removeAll(RecordElement, m_noOfElements, data);
    m_data = static_cast<Record*>(data);
}

// Growing, keeping the length and emptying go through the array helper; shrinking to a length
// above zero is done here. Going from 5 to 3 clears the two records at index 3 and 4 and then cuts
// the block to three.
OpcUa_StatusCode ApplicationRecordDataTypes::setLength(OpcUa_UInt32 count)
{
    if (count >= m_noOfElements || count == 0)
    {
        OpcUa_Void* data = m_data;
        const OpcUa_StatusCode status = UaArrayCore::setLength(RecordElement, m_noOfElements, data, count);
        m_data = static_cast<Record*>(data);
        return status;
    }
    // Has to come before the block is cut, because afterwards the tail is out of reach and the
    // memory its records own would leak.
    UaArrayCore::clearElements(RecordElement, &m_data[count], m_noOfElements - count);
    // The size can't be zero, as count 0 took the branch above, and it is smaller than that of the
    // present block.
    Record* smaller = static_cast<Record*>(OpcUa_Memory_ReAlloc(m_data, count * static_cast<OpcUa_UInt32>(sizeof(Record))));
    if (!smaller)
    {
        // The old block and the old length stay in place, with the records from count onwards
        // already cleared.
        return OpcUa_BadOutOfMemory;
    }
    m_data = smaller;
    m_noOfElements = count;
    return OpcUa_Good;
}

namespace
{
// Recognises a record by id, namespace and size, not by the descriptor's address. An id is unique
// just within its namespace, and the size test protects the flat copy in copyFromVariant. The
// encoding is tested before type is dereferenced, because the pointer has a meaning only for a
// decoded body.
bool holdsRecord(const OpcUa_ExtensionObject& element)
{
    const OpcUa_EncodeableType* type = element.Body.EncodeableObject.Type;
    return element.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && type &&
           element.Body.EncodeableObject.Object && type->TypeId == OpcUaGdsId_ApplicationRecordDataType &&
           type->NamespaceUri && strcmp(type->NamespaceUri, OpcUaGds_NamespaceUri) == 0 &&
           type->AllocationSize == sizeof(Record);
}
} // namespace

OpcUa_StatusCode ApplicationRecordDataTypes::copyFromVariant(const OpcUa_Variant& source, OpcUa_Boolean takeOver)
{
    // The array changes only on success: a refusal leaves the caller's records as they were.
    if (source.Datatype != OpcUaType_ExtensionObject || source.ArrayType != OpcUa_VariantArrayType_Array)
    {
        return OpcUa_BadTypeMismatch;
    }
    const OpcUa_Int32 length = source.Value.Array.Length;
    OpcUa_ExtensionObject* elements = source.Value.Array.Value.ExtensionObjectArray;
    // An empty array is a valid value and removes the present records; a length of -1 is treated
    // like 0.
    if (length <= 0)
    {
        removeAll();
        return OpcUa_Good;
    }
    if (!elements)
    {
        return OpcUa_BadTypeMismatch; // elements counted but none there
    }
    const OpcUa_UInt32 count = static_cast<OpcUa_UInt32>(length);
    // Every element is checked before anything is moved, so a refusal loses nothing.
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        if (!holdsRecord(elements[i]))
        {
            return OpcUa_BadTypeMismatch;
        }
    }
    // The new records are built in a separate buffer, with the old ones kept until the result is
    // complete.
    OpcUa_UInt32 newCount = 0;
    OpcUa_Void* buffer = OpcUa_Null;
    OpcUa_StatusCode status = UaArrayCore::allocate(RecordElement, newCount, buffer, count);
    if (!OpcUa_IsGood(status))
    {
        return status;
    }
    Record* records = static_cast<Record*>(buffer);
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        Record* body = static_cast<Record*>(elements[i].Body.EncodeableObject.Object);
        // With takeOver the content moves and the source body is reset, so one side owns it. The
        // variant keeps its emptied bodies: it is changed although the parameter is const.
        if (takeOver != OpcUa_False)
        {
            memcpy(&records[i], body, sizeof(Record));
            OpcUaGds_ApplicationRecordDataType_Initialize(body);
        }
        else
        {
            status = OpcUaGds_ApplicationRecordDataType_CopyTo(body, &records[i]);
            if (!OpcUa_IsGood(status))
            {
                // Just the copying branch can fail, so the source still has its content. Removing
                // the new buffer also frees the records copied so far.
                UaArrayCore::removeAll(RecordElement, newCount, buffer);
                return status;
            }
        }
    }
    // Nothing can fail from here on. The old records must go before the members are set, or
    // removeAll would free the new buffer.
    removeAll();
    m_data = records;
    m_noOfElements = newCount;
    return OpcUa_Good;
}

OpcUa_StatusCode ApplicationRecordDataTypes::copyFromVariant(const UaVariant& source, OpcUa_Boolean takeOver)
{
    return copyFromVariant(*static_cast<const OpcUa_Variant*>(source), takeOver);
}
} // namespace OpcUaGds
