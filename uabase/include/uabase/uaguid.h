// UaGuid: one OpcUa_Guid held inline.
#ifndef UABASE_UAGUID_H
#define UABASE_UAGUID_H

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <uabase/uastring.h>

class UaGuid
{
public:
    UaGuid() : m_value(OpcUa_Guid_Null) {}
    UaGuid(const OpcUa_Guid& other) : m_value(other) {}
    UaGuid(const UaGuid& other) = default;
    UaGuid& operator=(const UaGuid& other) = default;
    UaGuid& operator=(const OpcUa_Guid& other)
    {
        m_value = other;
        return *this;
    }

    void clear() { m_value = OpcUa_Guid_Null; }
    bool isNull() const { return OpcUa_Guid_IsNull(&m_value) != OpcUa_False; }

    static UaGuid generate();

    bool operator==(const UaGuid& other) const { return OpcUa_Guid_IsEqual(&m_value, &other.m_value) != OpcUa_False; }
    bool operator==(const OpcUa_Guid& other) const { return OpcUa_Guid_IsEqual(&m_value, &other) != OpcUa_False; }
    bool operator!=(const UaGuid& other) const { return !(*this == other); }
    bool operator!=(const OpcUa_Guid& other) const { return !(*this == other); }

    operator const OpcUa_Guid*() const { return &m_value; }
    void copyOut(OpcUa_Guid* target) const
    {
        if (target)
        {
            *target = m_value;
        }
    }
    static void copyRaw(const OpcUa_Guid& source, OpcUa_Guid& target) { target = source; }
    void adoptRaw(const OpcUa_Guid* raw) { m_value = raw ? *raw : OpcUa_Guid_Null; }
    // A copy in a block from OpcUa_Memory_Alloc, owned by the caller; null on failure.
    OpcUa_Guid* clone() const;

    // The stack's text form.
    UaString displayText() const;
    // Resets to null, then parses; the stack's status (the GUID stays null on failure).
    OpcUa_StatusCode parseText(const UaString& text);

private:
    OpcUa_Guid m_value;
};

#endif
