/*
 * Owns an OpcUa_ExpandedNodeId: a node id with an optional namespace URI and a server index.
 * Constructors and assignments from existing ids pass through deepCopy, while moves and adoptRaw
 * take the pointers and re-initialise the source. Text output and comparison are mostly left to
 * UaNodeId, with the URI and server index handled here.
 */
#include <uabase/uaexpandednodeid.h>

#include <cstring>

#include <opcua_memory.h>

namespace
{

void deepCopy(const OpcUa_ExpandedNodeId& source, OpcUa_ExpandedNodeId& target)
{
    // Overwrites target without freeing it, so a target that holds a value has to be cleared
    // first.
    OpcUa_ExpandedNodeId_Initialize(&target);
    UaNodeId::copyRawNodeId(source.NodeId, target.NodeId);
    OpcUa_String_StrnCpy(&target.NamespaceUri, &source.NamespaceUri, OPCUA_STRING_LENDONTCARE);
    target.ServerIndex = source.ServerIndex;
}

} // namespace

UaExpandedNodeId::UaExpandedNodeId(const UaNodeId& nodeId, const UaString& namespaceUri, OpcUa_UInt32 serverIndex)
{
    OpcUa_ExpandedNodeId_Initialize(&m_value);
    nodeId.copyOut(&m_value.NodeId);
    namespaceUri.copyOut(&m_value.NamespaceUri);
    m_value.ServerIndex = serverIndex;
}

UaExpandedNodeId::UaExpandedNodeId(const OpcUa_ExpandedNodeId& other)
{
    deepCopy(other, m_value);
}

UaExpandedNodeId::UaExpandedNodeId(const UaExpandedNodeId& other)
{
    deepCopy(other.m_value, m_value);
}

UaExpandedNodeId& UaExpandedNodeId::operator=(const UaExpandedNodeId& other)
{
    if (this != &other)
    {
        // deepCopy does not free the old contents, and self-assignment must not get here, since it
        // would clear its own source.
        OpcUa_ExpandedNodeId_Clear(&m_value);
        deepCopy(other.m_value, m_value);
    }
    return *this;
}

UaExpandedNodeId& UaExpandedNodeId::operator=(UaExpandedNodeId&& other) noexcept
{
    if (this != &other)
    {
        OpcUa_ExpandedNodeId_Clear(&m_value);
        m_value = other.m_value;
        OpcUa_ExpandedNodeId_Initialize(&other.m_value);
    }
    return *this;
}

void UaExpandedNodeId::assign(const UaNodeId& nodeId, const UaString& namespaceUri, OpcUa_UInt32 serverIndex)
{
    OpcUa_ExpandedNodeId copy;
    OpcUa_ExpandedNodeId_Initialize(&copy);
    nodeId.copyOut(&copy.NodeId);
    namespaceUri.copyOut(&copy.NamespaceUri);
    copy.ServerIndex = serverIndex;
    OpcUa_ExpandedNodeId_Clear(&m_value);
    // The new value is complete before the old one is cleared; its pointers pass to m_value, so
    // copy is not cleared.
    m_value = copy;
}

void UaExpandedNodeId::copyOut(OpcUa_ExpandedNodeId* target) const
{
    if (target && target != &m_value)
    {
        deepCopy(m_value, *target);
    }
}

void UaExpandedNodeId::copyRaw(const OpcUa_ExpandedNodeId& source, OpcUa_ExpandedNodeId& target)
{
    if (&source != &target)
    {
        deepCopy(source, target);
    }
}

void UaExpandedNodeId::adoptRaw(OpcUa_ExpandedNodeId* raw)
{
    if (raw == &m_value)
    {
        return;
    }
    OpcUa_ExpandedNodeId_Clear(&m_value);
    if (raw)
    {
        m_value = *raw;
        OpcUa_ExpandedNodeId_Initialize(raw);
    }
}

OpcUa_ExpandedNodeId* UaExpandedNodeId::clone() const
{
    OpcUa_ExpandedNodeId* copy = static_cast<OpcUa_ExpandedNodeId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExpandedNodeId)));
    if (copy)
    {
        // The caller owns both the structure and its contents.
        deepCopy(m_value, *copy);
    }
    return copy;
}

bool UaExpandedNodeId::operator==(const UaExpandedNodeId& other) const
{
    const OpcUa_String& a = m_value.NamespaceUri;
    const OpcUa_String& b = other.m_value.NamespaceUri;
    // Cheap tests come first. Two empty URIs are equal without memcmp, whose pointers could be
    // null then. The namespace URI is compared byte by byte, so case matters.
    return m_value.ServerIndex == other.m_value.ServerIndex && a.uLength == b.uLength &&
           (a.uLength == 0 || memcmp(a.strContent, b.strContent, a.uLength) == 0) &&
           UaNodeId::equalIds(m_value.NodeId, other.m_value.NodeId);
}

UaString UaExpandedNodeId::nodeIdIdentifierText() const
{
    return UaNodeId(m_value.NodeId).identifierText();
}

UaString UaExpandedNodeId::nodeIdFullText() const
{
    return UaNodeId(m_value.NodeId).fullText();
}

UaString UaExpandedNodeId::xmlText() const
{
    UaString result;
    if (m_value.ServerIndex != 0)
    {
        char prefix[24];
        OpcUa_StringA_snprintf(prefix, sizeof(prefix), "svr=%u;", (unsigned)m_value.ServerIndex);
        result = UaString(prefix);
    }
    // Without a URI the namespace index is what names the namespace, so the plain node id text is
    // used.
    if (m_value.NamespaceUri.uLength == 0)
    {
        return result + UaNodeId(m_value.NodeId).xmlText();
    }
    const UaString identifier = UaNodeId::identifierXmlText(m_value.NodeId);
    if (identifier.isZeroLength())
    {
        return result; // unknown identifier type
    }
    // The URI replaces the namespace index: server 1 and URI "urn:a" give "svr=1;nsu=urn:a;" and
    // then the identifier.
    return result + UaString("nsu=") + UaString(&m_value.NamespaceUri) + UaString(";") + identifier;
}
