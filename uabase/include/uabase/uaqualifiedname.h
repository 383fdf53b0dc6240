// UaQualifiedName: one OpcUa_QualifiedName (namespace index and name) held inline, copied deeply.
#ifndef UABASE_UAQUALIFIEDNAME_H
#define UABASE_UAQUALIFIEDNAME_H

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <uabase/uastring.h>

// Manages the lifetime of a qualified name: construction initialises or copies the stack
// structure, destruction clears it, and a move hands the name over. Every comparison ends in the
// operator== that takes the stack structure, so equality is decided in one place. The raw
// functions and the pointer conversion serve code that works with stack structures directly.
class UaQualifiedName
{
public:
    UaQualifiedName() { OpcUa_QualifiedName_Initialize(&m_value); }
    UaQualifiedName(const UaString& name, OpcUa_UInt16 namespaceIndex);
    UaQualifiedName(const OpcUa_QualifiedName& other);
    UaQualifiedName(const UaQualifiedName& other);
    // The structure is copied bitwise, so for a moment both objects refer to the same name buffer.
    // Initialising the source without clearing it leaves one owner; otherwise both destructors
    // would free the buffer.
    UaQualifiedName(UaQualifiedName&& other) noexcept : m_value(other.m_value) { OpcUa_QualifiedName_Initialize(&other.m_value); }
    ~UaQualifiedName() { OpcUa_QualifiedName_Clear(&m_value); }

    UaQualifiedName& operator=(const UaQualifiedName& other);
    UaQualifiedName& operator=(UaQualifiedName&& other) noexcept;
    // Safe also when 'other' is this object's own structure.
    UaQualifiedName& operator=(const OpcUa_QualifiedName& other);

    void clear() { OpcUa_QualifiedName_Clear(&m_value); }
    void assign(const UaString& name, OpcUa_UInt16 namespaceIndex);
    void setNamespaceIndex(OpcUa_UInt16 namespaceIndex) { m_value.NamespaceIndex = namespaceIndex; }
    UaString name() const { return UaString(&m_value.Name); }
    OpcUa_UInt16 namespaceIndex() const { return m_value.NamespaceIndex; }

    // Passing m_value selects the overload for the stack structure; passing `other` itself would
    // recurse without end.
    bool operator==(const UaQualifiedName& other) const { return *this == other.m_value; }
    bool operator==(const OpcUa_QualifiedName& other) const;
    bool operator!=(const UaQualifiedName& other) const { return !(*this == other); }
    bool operator!=(const OpcUa_QualifiedName& other) const { return !(*this == other); }

    // The pointer is borrowed: it is valid only while this object lives, and the receiver must not
    // clear it.
    operator const OpcUa_QualifiedName*() const { return &m_value; }
    void copyOut(OpcUa_QualifiedName* target) const;
    static void copyRaw(const OpcUa_QualifiedName& source, OpcUa_QualifiedName& target);
    void adoptRaw(OpcUa_QualifiedName* raw);
    OpcUa_QualifiedName* clone() const;

    // "ns=2|Pump"
    UaString fullText() const;
    // Browse-name form: "2:Pump"; the name alone in namespace 0 unless it holds a ':' ("0:a:b").
    UaString toString() const;

private:
    OpcUa_QualifiedName m_value;
};

#endif
