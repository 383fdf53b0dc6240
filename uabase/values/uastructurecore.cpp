/*
 * Keeps C structures in reference-counted blocks and copies them into extension objects, variants,
 * data values and structure members. A block holds the count followed by the structure, and the
 * encodeable type passed to each call supplies the size and the initialize, copy and clear
 * functions. Handles share a block until one wants to write; detach or reset then gives that
 * handle a block of its own. The conversions build on each other, from extension object to variant
 * to data value, and each passes on the status of the one before.
 */
#include <uabase/uastructurecore.h>

#include <new>

#include <opcua_encodeableobject.h>
#include <opcua_statuscodes.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uavariant.h>

// operator new returns storage aligned for max_align_t, so a header whose size is a multiple of
// that alignment keeps the structure behind it aligned too.
static_assert(UaStructureData::HeaderSize >= sizeof(std::atomic<OpcUa_Int32>) &&
                  UaStructureData::HeaderSize % alignof(std::max_align_t) == 0,
              "the structure must follow the count, aligned");

// The count starts at 0, so the caller must add a reference before any release. Lack of memory
// throws here, unlike in detach.
UaStructureData* UaStructureData::create(OpcUa_EncodeableType& type, const OpcUa_Void* source)
{
    void* block = ::operator new(HeaderSize + type.AllocationSize);
    UaStructureData* d = new (block) UaStructureData(0);
    type.Initialize(d->structure());
    if (source)
    {
        // CopyTo leaves the target cleared when it fails.
        type.CopyTo(source, d->structure());
    }
    return d;
}

void UaStructureData::release(OpcUa_EncodeableType& type)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes writes by other threads visible before the structure is
    // cleared.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        type.Clear(structure());
        this->~UaStructureData();
        ::operator delete(this);
    }
}

// Gives the caller a structure it may write to. On failure it returns null and d still refers to
// the old, shared block.
OpcUa_Void* UaStructureData::detach(OpcUa_EncodeableType& type, UaStructureData*& d)
{
    if (d->isShared())
    {
        void* block = ::operator new(HeaderSize + type.AllocationSize, std::nothrow);
        if (!block)
        {
            return OpcUa_Null;
        }
        // Starts at 1 because d takes over this reference directly; it also lets the failure path
        // dispose of the copy through release.
        UaStructureData* copy = new (block) UaStructureData(1);
        type.Initialize(copy->structure());
        if (OpcUa_IsBad(type.CopyTo(d->structure(), copy->structure())))
        {
            copy->release(type);
            return OpcUa_Null;
        }
        // The old block is given up only once the copy is complete.
        d->release(type);
        d = copy;
    }
    return d->structure();
}

// Like detach, but the content is dropped, so a shared block is replaced by a fresh one without
// copying.
OpcUa_Void* UaStructureData::reset(OpcUa_EncodeableType& type, UaStructureData*& d)
{
    if (d->isShared())
    {
        UaStructureData* fresh = create(type, OpcUa_Null);
        fresh->addRef();
        d->release(type);
        d = fresh;
    }
    else
    {
        type.Clear(d->structure());
    }
    return d->structure();
}

UaStructureEmpty::UaStructureEmpty(OpcUa_EncodeableType& type) : m_type(type), m_data(UaStructureData::create(type, OpcUa_Null))
{
    // The holder's own reference keeps the count above zero, however many handles take and release
    // theirs.
    m_data->addRef();
}

UaStructureEmpty::~UaStructureEmpty()
{
    // Never freed: handles in other static objects may still release it later.
    m_type.Clear(m_data->structure());
}

// The target is initialized without being cleared, so anything it owned before must have been
// released by the caller.
OpcUa_StatusCode UaStructureCore::copyOut(OpcUa_EncodeableType& type, const OpcUa_Void* structure, OpcUa_Void* target)
{
    if (!target)
    {
        return OpcUa_BadInvalidArgument;
    }
    type.Initialize(target);
    return type.CopyTo(structure, target);
}

OpcUa_StatusCode UaStructureCore::toExtensionObject(OpcUa_EncodeableType& type, const OpcUa_Void* structure,
                                                    OpcUa_ExtensionObject& target)
{
    // The old content goes first, so structure must not point into target.
    OpcUa_ExtensionObject_Clear(&target);
    OpcUa_Void* body = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_EncodeableObject_CreateExtension(&type, &target, &body);
    if (OpcUa_IsGood(status) && body)
    {
        status = type.CopyTo(structure, body);
    }
    else if (OpcUa_IsGood(status))
    {
        status = OpcUa_BadOutOfMemory;
    }
    if (!OpcUa_IsGood(status))
    {
        // The body belongs to the target by now, so clearing the target also drops a partly made
        // copy.
        OpcUa_ExtensionObject_Clear(&target);
    }
    return status;
}

OpcUa_StatusCode UaStructureCore::toExtensionObject(OpcUa_EncodeableType& type, const OpcUa_Void* structure,
                                                    UaExtensionObjectValue& target)
{
    return toExtensionObject(type, structure, *static_cast<OpcUa_ExtensionObject*>(target));
}

OpcUa_StatusCode UaStructureCore::toVariant(OpcUa_EncodeableType& type, const OpcUa_Void* structure, UaVariant& target)
{
    UaExtensionObjectValue value;
    const OpcUa_StatusCode status = toExtensionObject(type, structure, value);
    if (!OpcUa_IsGood(status))
    {
        target.makeEmpty();
        return status;
    }
    // The flag asks for the content to be moved out of value. An emptied value is therefore the
    // sign of success tested below.
    target.assignExtensionObject(value, true);
    // Without memory for the variant's block the value keeps its content.
    return value.encoding() == OpcUa_ExtensionObjectEncoding_None ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

OpcUa_StatusCode UaStructureCore::toDataValue(OpcUa_EncodeableType& type, const OpcUa_Void* structure,
                                              UaDataValue& target, OpcUa_Boolean updateTimestamps)
{
    UaVariant value;
    const OpcUa_StatusCode status = toVariant(type, structure, value);
    // Runs whatever the status is. If the extension object couldn't be built, the target receives
    // an empty variant.
    target.assignValue(value, true, updateTimestamps != OpcUa_False);
    return status;
}

OpcUa_StatusCode UaStructureCore::assignArray(const UaArrayElementType& elementType, OpcUa_Int32& count,
                                              OpcUa_Void** data, OpcUa_UInt32 sourceCount, const OpcUa_Void* source)
{
    // The member's count is a signed 32-bit number, so larger arrays can't be represented.
    if (sourceCount > 0x7FFFFFFFu || (sourceCount > 0 && !source))
    {
        return OpcUa_BadOutOfMemory;
    }
    // The copy is made aside, so a failed one leaves the member as it was.
    OpcUa_UInt32 copyCount = 0;
    OpcUa_Void* copy = OpcUa_Null;
    if (sourceCount > 0)
    {
        const OpcUa_StatusCode status = UaArrayCore::copyFrom(elementType, copyCount, copy, sourceCount, source);
        if (!OpcUa_IsGood(status))
        {
            return status;
        }
    }
    // A count of zero or below is treated as an empty array.
    OpcUa_UInt32 n = count > 0 ? static_cast<OpcUa_UInt32>(count) : 0;
    OpcUa_Void* old = *data;
    UaArrayCore::removeAll(elementType, n, old);
    count = static_cast<OpcUa_Int32>(copyCount);
    *data = copy;
    return OpcUa_Good;
}

OpcUa_StatusCode UaStructureCore::assignString(OpcUa_String& member, const OpcUa_String* value)
{
    // The length constant asks for the whole string rather than a prefix.
    return OpcUa_String_StrnCpy(&member, value, OPCUA_STRING_LENDONTCARE);
}

// Copies aside first, so a failed copy leaves the member as it was and value may even be the
// member itself.
OpcUa_StatusCode UaStructureCore::assignLocalizedText(OpcUa_LocalizedText& member, const OpcUa_LocalizedText* value)
{
    OpcUa_LocalizedText copy;
    OpcUa_LocalizedText_Initialize(&copy);
    const OpcUa_StatusCode status = OpcUa_LocalizedText_CopyTo(value, &copy);
    if (!OpcUa_IsGood(status))
    {
        OpcUa_LocalizedText_Clear(&copy);
        return status;
    }
    OpcUa_LocalizedText_Clear(&member);
    // A plain struct assignment hands the copy's memory to the member; clearing the copy
    // afterwards would free it twice.
    member = copy;
    return OpcUa_Good;
}

// Follows the same order as assignLocalizedText: copy, clear the member, then hand over the
// memory.
OpcUa_StatusCode UaStructureCore::assignNodeId(OpcUa_NodeId& member, const OpcUa_NodeId* value)
{
    OpcUa_NodeId copy;
    OpcUa_NodeId_Initialize(&copy);
    const OpcUa_StatusCode status = OpcUa_NodeId_CopyTo(value, &copy);
    if (!OpcUa_IsGood(status))
    {
        OpcUa_NodeId_Clear(&copy);
        return status;
    }
    OpcUa_NodeId_Clear(&member);
    member = copy;
    return OpcUa_Good;
}
