/*
 * Holds a namespace index and a name in one stack structure, m_value, whose string this object
 * owns. Copies go through deepCopy, so no two objects share name bytes, while moving and adopting
 * transfer the structure as it is and reinitialise the source, so the bytes keep a single owner.
 */
#include <uabase/uaqualifiedname.h>

#include <opcua_memory.h>

namespace
{

// Overwrites target without releasing what it held, so callers pass fresh or already cleared
// memory.
void deepCopy(const OpcUa_QualifiedName& source, OpcUa_QualifiedName& target)
{
    OpcUa_QualifiedName_Initialize(&target);
    target.NamespaceIndex = source.NamespaceIndex;
    OpcUa_String_StrnCpy(&target.Name, &source.Name, OPCUA_STRING_LENDONTCARE);
}

} // namespace

UaQualifiedName::UaQualifiedName(const UaString& name, OpcUa_UInt16 namespaceIndex)
{
    OpcUa_QualifiedName_Initialize(&m_value);
    m_value.NamespaceIndex = namespaceIndex;
    name.copyOut(&m_value.Name);
}

UaQualifiedName::UaQualifiedName(const OpcUa_QualifiedName& other)
{
    deepCopy(other, m_value);
}

UaQualifiedName::UaQualifiedName(const UaQualifiedName& other)
{
    deepCopy(other.m_value, m_value);
}

UaQualifiedName& UaQualifiedName::operator=(const UaQualifiedName& other)
{
    if (this != &other)
    {
        *this = other.m_value;
    }
    return *this;
}

UaQualifiedName& UaQualifiedName::operator=(UaQualifiedName&& other) noexcept
{
    if (this != &other)
    {
        // The old name is released before the plain structure copy, which would otherwise lose its
        // only pointer.
        OpcUa_QualifiedName_Clear(&m_value);
        m_value = other.m_value;
        OpcUa_QualifiedName_Initialize(&other.m_value);
    }
    return *this;
}

UaQualifiedName& UaQualifiedName::operator=(const OpcUa_QualifiedName& other)
{
    // The copy is made before the old value is cleared, so other may be this object's own m_value.
    OpcUa_QualifiedName copy;
    deepCopy(other, copy);
    OpcUa_QualifiedName_Clear(&m_value);
    m_value = copy;
    return *this;
}

void UaQualifiedName::assign(const UaString& name, OpcUa_UInt16 namespaceIndex)
{
    OpcUa_QualifiedName_Clear(&m_value);
    m_value.NamespaceIndex = namespaceIndex;
    name.copyOut(&m_value.Name);
}

bool UaQualifiedName::operator==(const OpcUa_QualifiedName& other) const
{
    return m_value.NamespaceIndex == other.NamespaceIndex && m_value.Name.uLength == other.Name.uLength &&
           OpcUa_String_StrnCmp(&m_value.Name, &other.Name, OPCUA_STRING_LENDONTCARE, OpcUa_False) == 0;
}

void UaQualifiedName::copyOut(OpcUa_QualifiedName* target) const
{
    if (target && target != &m_value)
    {
        deepCopy(m_value, *target);
    }
}

void UaQualifiedName::copyRaw(const OpcUa_QualifiedName& source, OpcUa_QualifiedName& target)
{
    if (&source != &target)
    {
        deepCopy(source, target);
    }
}

// Takes over the contents of raw but not the structure itself, which stays with the caller,
// emptied. A null raw just clears this name.
void UaQualifiedName::adoptRaw(OpcUa_QualifiedName* raw)
{
    if (raw == &m_value)
    {
        return;
    }
    OpcUa_QualifiedName_Clear(&m_value);
    if (raw)
    {
        m_value = *raw;
        OpcUa_QualifiedName_Initialize(raw);
    }
}

// The caller owns the returned structure and its string; null means that the allocation failed.
OpcUa_QualifiedName* UaQualifiedName::clone() const
{
    OpcUa_QualifiedName* copy = static_cast<OpcUa_QualifiedName*>(OpcUa_Memory_Alloc(sizeof(OpcUa_QualifiedName)));
    if (copy)
    {
        deepCopy(m_value, *copy);
    }
    return copy;
}

UaString UaQualifiedName::fullText() const
{
    return UaString("ns=%1|%2").replacePlaceholder((OpcUa_UInt32)m_value.NamespaceIndex).replacePlaceholder(name());
}

UaString UaQualifiedName::toString() const
{
    const UaString n = name();
    // A colon in the name forces the prefix even in namespace 0: "a:b" becomes "0:a:b", so the
    // text before the first colon is then the index.
    if (m_value.NamespaceIndex == 0 && n.find(UaUtf8Char(':')) < 0)
    {
        return n;
    }
    return UaString::number((OpcUa_UInt32)m_value.NamespaceIndex) + UaString(":") + n;
}
