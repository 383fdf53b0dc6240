// UaDataValue: an OPC UA DataValue (value, status, timestamps) in a shared record with copy on
// write. Copying a handle costs one atomic increment.
#ifndef UABASE_UADATAVALUE_H
#define UABASE_UADATAVALUE_H

#include <atomic>

#include <opcua_builtintypes.h>

class UaVariant;

class UaDataValuePrivate
{
public:
    UaDataValuePrivate();
    // Deep copy of `source`, count 0.
    explicit UaDataValuePrivate(const OpcUa_DataValue& source);

    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Clears and deletes the record when the last reference goes; returns the new count.
    OpcUa_Int32 decrementRefCount();
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    // The one shared empty record (count 1 held by itself, never deleted).
    static UaDataValuePrivate* sharedEmpty();

    OpcUa_DataValue m_dataValue;

private:
    friend class UaDataValue;
    struct SharedEmptyTag {};
    explicit UaDataValuePrivate(SharedEmptyTag);
    ~UaDataValuePrivate();
    UaDataValuePrivate(const UaDataValuePrivate&) = delete;
    UaDataValuePrivate& operator=(const UaDataValuePrivate&) = delete;

    std::atomic<OpcUa_Int32> m_refCount;
};

class UaDataValue
{
public:
    UaDataValue();
    UaDataValue(const UaDataValue& other);
    // Deep copy of the stack structure.
    UaDataValue(const OpcUa_DataValue& other);
    ~UaDataValue();
    UaDataValue& operator=(const UaDataValue& other);

    operator const OpcUa_DataValue*() const { return &d->m_dataValue; }
    const OpcUa_Variant* value() const { return &d->m_dataValue.Value; }
    OpcUa_StatusCode statusCode() const { return d->m_dataValue.StatusCode; }
    OpcUa_DateTime sourceTimestamp() const { return d->m_dataValue.SourceTimestamp; }
    OpcUa_DateTime serverTimestamp() const { return d->m_dataValue.ServerTimestamp; }
    OpcUa_UInt16 sourcePicoseconds() const { return d->m_dataValue.SourcePicoseconds; }
    OpcUa_UInt16 serverPicoseconds() const { return d->m_dataValue.ServerPicoseconds; }

    // Each setter detaches from other handles first.
    void assignStatusCode(OpcUa_StatusCode statusCode);
    void assignSourceTimestamp(OpcUa_DateTime timestamp);
    void assignServerTimestamp(OpcUa_DateTime timestamp);
    void assignSourcePicoseconds(OpcUa_UInt16 picoseconds);
    void assignServerPicoseconds(OpcUa_UInt16 picoseconds);
    // Sets the value and the status Good. takeOver moves the variant's content in and leaves the
    // variant empty; stamp sets both timestamps to the current time (picoseconds unchanged).
    void assignValue(UaVariant& value, bool takeOver, bool stamp);

    // Deep copy into the caller's structure (initialised first, what it held is not freed).
    void copyOut(OpcUa_DataValue& target) const;
    // Takes the caller's structure over bit for bit; the caller must not clear it afterwards.
    void adoptRaw(const OpcUa_DataValue& source);
    // Moves the content into `target` when this handle is the only owner and returns &target;
    // returns null and changes nothing when the record is shared.
    OpcUa_DataValue* releaseRaw(OpcUa_DataValue& target);

    // A newly allocated deep copy (OpcUa_Memory_Alloc), or null.
    OpcUa_DataValue* clone() const { return clone(d->m_dataValue); }
    static OpcUa_DataValue* clone(const OpcUa_DataValue& source);
    // Deep copy; the target is initialised first, what it held is not freed.
    static void copyRawDataValue(const OpcUa_DataValue& source, OpcUa_DataValue& target);
    // Deep copy over an existing value, which is cleared first.
    static void assignRawDataValue(const OpcUa_DataValue& source, OpcUa_DataValue& target);
    // Status and value equal; with `timestamps` also both timestamps and picosecond fields.
    static bool isEqualRaw(const OpcUa_DataValue& a, const OpcUa_DataValue& b, bool timestamps);

private:
    void detach();

    UaDataValuePrivate* d;
};

#endif
