/*
 * Wraps a stack GUID for creation, copying and conversion to and from text, with the text
 * conversions going through the stack's own functions.
 */
#include <uabase/uaguid.h>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>

UaGuid UaGuid::generate()
{
    UaGuid guid;
    OpcUa_Guid_Create(&guid.m_value);
    return guid;
}

OpcUa_Guid* UaGuid::clone() const
{
    OpcUa_Guid* copy = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
    if (copy)
    {
        *copy = m_value;
    }
    return copy;
}

UaString UaGuid::displayText() const
{
    OpcUa_String* text = nullptr;
    UaString result;
    if (OpcUa_IsGood(OpcUa_Guid_ToString(&m_value, &text)) && text)
    {
        result = UaString(text);
    }
    // Tested apart from the status, so a text returned along with a bad status is released too.
    if (text)
    {
        OpcUa_String_Delete(&text);
    }
    return result;
}

OpcUa_StatusCode UaGuid::parseText(const UaString& text)
{
    // Cleared first, so a failed parse leaves the null GUID instead of the previous value.
    m_value = OpcUa_Guid_Null;
    OpcUa_Guid parsed = OpcUa_Guid_Null;
    const OpcUa_StatusCode status = OpcUa_Guid_FromString(text.utf8Text(), &parsed);
    if (OpcUa_IsGood(status))
    {
        m_value = parsed;
    }
    return status;
}
