/*
 * A copy-on-write handle around a reference-counted OpcUa_DataValue. Copying a handle shares the
 * record and raises its count; the setters call detach() first, which gives the handle a record of
 * its own when the count is above 1. Default handles share one static empty record, so creating
 * them allocates nothing. adoptRaw and releaseRaw move a raw structure in or out by bitwise copy,
 * while the static helpers make deep copies or compare.
 */
#include <uabase/uadatavalue.h>

#include <string.h>

#include <opcua_memory.h>
#include <uabase/uavariant.h>

// ---------------------------------------------------------------------------------- private record

UaDataValuePrivate::UaDataValuePrivate() : m_refCount(0)
{
    OpcUa_DataValue_Initialize(&m_dataValue);
}

UaDataValuePrivate::UaDataValuePrivate(const OpcUa_DataValue& source) : m_refCount(0)
{
    OpcUa_DataValue_Initialize(&m_dataValue);
    UaDataValue::assignRawDataValue(source, m_dataValue);
}

// Starts at 1 for the static object itself, so handles that come and go cannot bring the count to
// 0 and delete it.
UaDataValuePrivate::UaDataValuePrivate(SharedEmptyTag) : m_refCount(1)
{
    OpcUa_DataValue_Initialize(&m_dataValue);
}

UaDataValuePrivate::~UaDataValuePrivate()
{
    OpcUa_DataValue_Clear(&m_dataValue);
}

OpcUa_Int32 UaDataValuePrivate::decrementRefCount()
{
    // The count before the subtraction decides: the caller that saw 1 was the last owner.
    // Acquire-release order makes writes made through other handles visible before the delete.
    const OpcUa_Int32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
    {
        delete this;
        return 0;
    }
    return before - 1;
}

UaDataValuePrivate* UaDataValuePrivate::sharedEmpty()
{
    static UaDataValuePrivate empty{SharedEmptyTag()};
    return &empty;
}

// ---------------------------------------------------------------------------------- handle

UaDataValue::UaDataValue() : d(UaDataValuePrivate::sharedEmpty())
{
    d->incrementRefCount();
}

UaDataValue::UaDataValue(const UaDataValue& other) : d(other.d)
{
    d->incrementRefCount();
}

UaDataValue::UaDataValue(const OpcUa_DataValue& other) : d(new UaDataValuePrivate(other))
{
    d->incrementRefCount();
}

UaDataValue::~UaDataValue()
{
    d->decrementRefCount();
}

UaDataValue& UaDataValue::operator=(const UaDataValue& other)
{
    // Raised before the old record is let go, or self-assignment with a count of 1 would delete
    // the record it keeps.
    other.d->incrementRefCount();
    d->decrementRefCount();
    d = other.d;
    return *this;
}

void UaDataValue::detach()
{
    // The shared empty record has a count of at least 2 while a handle uses it (1 of its own), so
    // it is replaced here and not written to.
    if (d->refCount() > 1)
    {
        UaDataValuePrivate* copy = new UaDataValuePrivate();
        copyRawDataValue(d->m_dataValue, copy->m_dataValue);
        copy->incrementRefCount();
        d->decrementRefCount();
        d = copy;
    }
}

void UaDataValue::assignStatusCode(OpcUa_StatusCode statusCode)
{
    detach();
    d->m_dataValue.StatusCode = statusCode;
}

void UaDataValue::assignSourceTimestamp(OpcUa_DateTime timestamp)
{
    detach();
    d->m_dataValue.SourceTimestamp = timestamp;
}

void UaDataValue::assignServerTimestamp(OpcUa_DateTime timestamp)
{
    detach();
    d->m_dataValue.ServerTimestamp = timestamp;
}

void UaDataValue::assignSourcePicoseconds(OpcUa_UInt16 picoseconds)
{
    detach();
    d->m_dataValue.SourcePicoseconds = picoseconds;
}

void UaDataValue::assignServerPicoseconds(OpcUa_UInt16 picoseconds)
{
    detach();
    d->m_dataValue.ServerPicoseconds = picoseconds;
}

void UaDataValue::assignValue(UaVariant& value, bool takeOver, bool stamp)
{
    // A value that lies inside this record (value() of this data value) is copied out first.
    const OpcUa_Variant* source = value;
    const char* begin = reinterpret_cast<const char*>(&d->m_dataValue);
    const char* at = reinterpret_cast<const char*>(source);
    // Clearing the record's value below would destroy such a source. The copy lies outside the
    // record, so the nested call does not come back here.
    if (at >= begin && at < begin + sizeof(OpcUa_DataValue))
    {
        UaVariant copy(value);
        assignValue(copy, true, stamp);
        return;
    }
    detach();
    OpcUa_Variant_Clear(&d->m_dataValue.Value);
    if (takeOver)
    {
        // The contents move bitwise, and value must then give them up to avoid two owners.
        memcpy(&d->m_dataValue.Value, source, sizeof(OpcUa_Variant));
        value.releaseRaw();
    }
    else
    {
        value.copyOut(d->m_dataValue.Value);
    }
    // Each assignment resets the status to good, so assignStatusCode has to come after it.
    d->m_dataValue.StatusCode = 0;
    if (stamp)
    {
        const OpcUa_DateTime now = OpcUa_DateTime_UtcNow();
        d->m_dataValue.SourceTimestamp = now;
        d->m_dataValue.ServerTimestamp = now;
    }
}

void UaDataValue::copyOut(OpcUa_DataValue& target) const
{
    copyRawDataValue(d->m_dataValue, target);
}

void UaDataValue::adoptRaw(const OpcUa_DataValue& source)
{
    if (&source == &d->m_dataValue)
    {
        return;
    }
    UaDataValuePrivate* adopted = new UaDataValuePrivate();
    // Takes over the pointers inside source; the caller must not clear it afterwards.
    memcpy(&adopted->m_dataValue, &source, sizeof(OpcUa_DataValue));
    adopted->incrementRefCount();
    d->decrementRefCount();
    d = adopted;
}

OpcUa_DataValue* UaDataValue::releaseRaw(OpcUa_DataValue& target)
{
    // Other handles still use a shared record, so nothing is moved: the caller gets null and
    // target is untouched.
    if (d->refCount() > 1)
    {
        return OpcUa_Null;
    }
    memcpy(&target, &d->m_dataValue, sizeof(OpcUa_DataValue));
    // Emptied first, because dropping the last reference runs OpcUa_DataValue_Clear on the record.
    OpcUa_DataValue_Initialize(&d->m_dataValue);
    d->decrementRefCount();
    d = UaDataValuePrivate::sharedEmpty();
    d->incrementRefCount();
    return &target;
}

OpcUa_DataValue* UaDataValue::clone(const OpcUa_DataValue& source)
{
    OpcUa_DataValue* copy = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue)));
    if (copy)
    {
        copyRawDataValue(source, *copy);
    }
    return copy;
}

void UaDataValue::copyRawDataValue(const OpcUa_DataValue& source, OpcUa_DataValue& target)
{
    if (&source == &target)
    {
        return;
    }
    // Earlier contents of target are not freed; assignRawDataValue is the variant for a target
    // that holds a value.
    OpcUa_DataValue_Initialize(&target);
    target.StatusCode = source.StatusCode;
    target.SourceTimestamp = source.SourceTimestamp;
    target.ServerTimestamp = source.ServerTimestamp;
    target.SourcePicoseconds = source.SourcePicoseconds;
    target.ServerPicoseconds = source.ServerPicoseconds;
    UaVariant::copyRawVariant(source.Value, target.Value);
}

void UaDataValue::assignRawDataValue(const OpcUa_DataValue& source, OpcUa_DataValue& target)
{
    if (&source == &target)
    {
        return;
    }
    // Copy before clearing: the source may lie inside the target's value.
    OpcUa_DataValue copy;
    copyRawDataValue(source, copy);
    OpcUa_DataValue_Clear(&target);
    memcpy(&target, &copy, sizeof(OpcUa_DataValue));
}

bool UaDataValue::isEqualRaw(const OpcUa_DataValue& a, const OpcUa_DataValue& b, bool timestamps)
{
    if (a.StatusCode != b.StatusCode)
    {
        return false;
    }
    // The picoseconds count as part of the timestamps and are skipped with them.
    if (timestamps &&
        (a.SourceTimestamp.dwLowDateTime != b.SourceTimestamp.dwLowDateTime ||
         a.SourceTimestamp.dwHighDateTime != b.SourceTimestamp.dwHighDateTime ||
         a.ServerTimestamp.dwLowDateTime != b.ServerTimestamp.dwLowDateTime ||
         a.ServerTimestamp.dwHighDateTime != b.ServerTimestamp.dwHighDateTime ||
         a.SourcePicoseconds != b.SourcePicoseconds || a.ServerPicoseconds != b.ServerPicoseconds))
    {
        return false;
    }
    return UaVariant::isEqualRaw(a.Value, b.Value);
}
