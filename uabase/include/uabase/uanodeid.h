// UaNodeId: shared node identifier over the stack's OpcUa_NodeId.
#ifndef UABASE_UANODEID_H
#define UABASE_UANODEID_H

#include <atomic>

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <uabase/uastring.h>

class UaGuid;
class UaByteString;

// Private of UaNodeId: one OpcUa_NodeId and the reference count.
class UaNodeIdPrivate
{
public:
    OpcUa_NodeId m_nodeId;

    UaNodeIdPrivate() : m_refCount(0) { OpcUa_NodeId_Initialize(&m_nodeId); }

    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    OpcUa_Int32 decrementRefCount()
    {
        OpcUa_Int32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1)
        {
            destroy();
            return 0;
        }
        return before - 1;
    }
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    // The one shared null node id (numeric 0 in namespace 0); constant-initialised, never destroyed.
    static UaNodeIdPrivate* sharedNull();

private:
    struct SharedTag {};
    constexpr explicit UaNodeIdPrivate(SharedTag) : m_nodeId{0, 0, {0}}, m_refCount(1) {}
    UaNodeIdPrivate(const UaNodeIdPrivate&) = delete;
    UaNodeIdPrivate& operator=(const UaNodeIdPrivate&) = delete;
    void destroy();

    std::atomic<OpcUa_Int32> m_refCount;
};

// Defined after the class so that the record is constant-initialised (no guard on each use).
inline UaNodeIdPrivate* UaNodeIdPrivate::sharedNull()
{
    static UaNodeIdPrivate s_null(SharedTag{});
    return &s_null;
}

class UaNodeId
{
public:
    // The null node id (shared, allocation-free).
    UaNodeId() : d(UaNodeIdPrivate::sharedNull()) { d->incrementRefCount(); }
    UaNodeId(const OpcUa_NodeId& other);
    UaNodeId(OpcUa_UInt32 numericId, OpcUa_UInt16 namespaceIndex);
    UaNodeId(const UaString& stringId, OpcUa_UInt16 namespaceIndex);
    UaNodeId(const UaGuid& guidId, OpcUa_UInt16 namespaceIndex);
    UaNodeId(const UaByteString& opaqueId, OpcUa_UInt16 namespaceIndex);
    UaNodeId(const UaNodeId& other) noexcept : d(other.d) { d->incrementRefCount(); }
    UaNodeId(UaNodeId&& other) noexcept : d(other.d)
    {
        other.d = UaNodeIdPrivate::sharedNull();
        other.d->incrementRefCount();
    }
    ~UaNodeId() { d->decrementRefCount(); }

    // Adds the reference first, so it is safe for self-assignment and shared privates.
    UaNodeId& operator=(const UaNodeId& other) noexcept
    {
        other.d->incrementRefCount();
        d->decrementRefCount();
        d = other.d;
        return *this;
    }
    UaNodeId& operator=(UaNodeId&& other) noexcept
    {
        UaNodeIdPrivate* p = d;
        d = other.d;
        other.d = p;
        return *this;
    }

    void assignNumeric(OpcUa_UInt32 numericId, OpcUa_UInt16 namespaceIndex);
    void assignString(const UaString& stringId, OpcUa_UInt16 namespaceIndex);
    void assignGuid(const UaGuid& guidId, OpcUa_UInt16 namespaceIndex);
    void assignOpaque(const UaByteString& opaqueId, OpcUa_UInt16 namespaceIndex);
    void resetToNull();
    void changeNamespaceIndex(OpcUa_UInt16 namespaceIndex);

    // Takes the caller's structure over without copying; the caller's structure is left null.
    void adoptRaw(OpcUa_NodeId* raw);
    // Moves the node id into 'target' (overwritten, not cleared) when this handle is the only owner
    // and returns target; this handle becomes null. Returns null and changes nothing when shared.
    OpcUa_NodeId* releaseRaw(OpcUa_NodeId* target);
    // Deep copy into the target (initialised first; its old content is not freed).
    void copyOut(OpcUa_NodeId* target) const;
    static void copyRawNodeId(const OpcUa_NodeId& source, OpcUa_NodeId& target);
    // A deep copy in a block from OpcUa_Memory_Alloc, owned by the caller; null on failure.
    OpcUa_NodeId* clone() const;

    operator const OpcUa_NodeId*() const { return &d->m_nodeId; }
    OpcUa_UInt16 identifierKind() const { return d->m_nodeId.IdentifierType; }
    OpcUa_UInt16 nsIndex() const { return d->m_nodeId.NamespaceIndex; }
    OpcUa_UInt32 numericIdentifier() const { return d->m_nodeId.Identifier.Numeric; }
    const OpcUa_String* stringIdentifier() const { return &d->m_nodeId.Identifier.String; }
    bool isNullId() const;

    bool operator==(const UaNodeId& other) const { return d == other.d || equalIds(d->m_nodeId, other.d->m_nodeId); }
    bool operator!=(const UaNodeId& other) const { return !(*this == other); }
    // Identifier type, then namespace, then identifier (strings and opaque ids shorter first).
    bool operator<(const UaNodeId& other) const;
    static bool equalIds(const OpcUa_NodeId& a, const OpcUa_NodeId& b);

    // The identifier alone ("85", "Pump1", GUID text, "0x0AFF").
    UaString identifierText() const;
    // Display form "NS2|Numeric|85" (at most 255 bytes).
    UaString fullText() const;
    // Standard string form "ns=2;i=85", "s=Pump1", "ns=0;b=YWJj".
    UaString xmlText() const;
    // Reads the standard string form; the null node id for a text it cannot read.
    static UaNodeId parseXmlText(const UaString& text);
    // The identifier part of the standard string form alone ("i=85", "g=...", "b=...").
    static UaString identifierXmlText(const OpcUa_NodeId& nodeId);

private:
    void setPrivate(UaNodeIdPrivate* p);

    UaNodeIdPrivate* d;
};

#endif
