// UaExpandedNodeId: one OpcUa_ExpandedNodeId held inline and copied deeply.
#ifndef UABASE_UAEXPANDEDNODEID_H
#define UABASE_UAEXPANDEDNODEID_H

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>

class UaExpandedNodeId
{
public:
    UaExpandedNodeId() { OpcUa_ExpandedNodeId_Initialize(&m_value); }
    UaExpandedNodeId(const UaNodeId& nodeId, const UaString& namespaceUri, OpcUa_UInt32 serverIndex);
    UaExpandedNodeId(const OpcUa_ExpandedNodeId& other);
    UaExpandedNodeId(const UaExpandedNodeId& other);
    UaExpandedNodeId(UaExpandedNodeId&& other) noexcept : m_value(other.m_value)
    {
        OpcUa_ExpandedNodeId_Initialize(&other.m_value);
    }
    ~UaExpandedNodeId() { OpcUa_ExpandedNodeId_Clear(&m_value); }

    UaExpandedNodeId& operator=(const UaExpandedNodeId& other);
    UaExpandedNodeId& operator=(UaExpandedNodeId&& other) noexcept;

    void assign(const UaNodeId& nodeId, const UaString& namespaceUri, OpcUa_UInt32 serverIndex);
    void clear() { OpcUa_ExpandedNodeId_Clear(&m_value); }

    UaNodeId nodeId() const { return UaNodeId(m_value.NodeId); }
    UaString namespaceUri() const { return UaString(&m_value.NamespaceUri); }
    OpcUa_UInt32 serverIndex() const { return m_value.ServerIndex; }

    operator const OpcUa_ExpandedNodeId*() const { return &m_value; }
    // Deep copy into the target (initialised first; its old content is not freed).
    void copyOut(OpcUa_ExpandedNodeId* target) const;
    static void copyRaw(const OpcUa_ExpandedNodeId& source, OpcUa_ExpandedNodeId& target);
    // Takes the caller's structure over without copying; the caller's structure is left null.
    void adoptRaw(OpcUa_ExpandedNodeId* raw);
    // A deep copy in a block from OpcUa_Memory_Alloc, owned by the caller; null on failure.
    OpcUa_ExpandedNodeId* clone() const;

    bool operator==(const UaExpandedNodeId& other) const;
    bool operator!=(const UaExpandedNodeId& other) const { return !(*this == other); }

    UaString nodeIdIdentifierText() const;
    UaString nodeIdFullText() const;
    // Standard string form: "svr=2;ns=3;s=Pump1", "nsu=urn:a;i=85".
    UaString xmlText() const;

private:
    OpcUa_ExpandedNodeId m_value;
};

#endif
