// UaLocalizedText: one OpcUa_LocalizedText (locale and text) held inline and copied deeply.
#ifndef UABASE_UALOCALIZEDTEXT_H
#define UABASE_UALOCALIZEDTEXT_H

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <uabase/uastring.h>

class UaLocalizedText
{
public:
    UaLocalizedText() { OpcUa_LocalizedText_Initialize(&m_value); }
    UaLocalizedText(const UaString& locale, const UaString& text);
    UaLocalizedText(const OpcUa_LocalizedText& other);
    UaLocalizedText(const UaLocalizedText& other);
    UaLocalizedText(UaLocalizedText&& other) noexcept : m_value(other.m_value) { OpcUa_LocalizedText_Initialize(&other.m_value); }
    ~UaLocalizedText() { OpcUa_LocalizedText_Clear(&m_value); }

    UaLocalizedText& operator=(const UaLocalizedText& other);
    UaLocalizedText& operator=(UaLocalizedText&& other) noexcept;
    // Safe also when 'other' is this object's own structure.
    UaLocalizedText& operator=(const OpcUa_LocalizedText& other);

    void clear() { OpcUa_LocalizedText_Clear(&m_value); }
    // Empty locale, a copy of the text.
    void setFromText(const UaString& text);
    UaString text() const { return UaString(&m_value.Text); }
    UaString locale() const { return UaString(&m_value.Locale); }
    // Locale and text both of length 0.
    bool isNull() const;

    bool operator==(const UaLocalizedText& other) const;
    bool operator!=(const UaLocalizedText& other) const { return !(*this == other); }

    operator const OpcUa_LocalizedText*() const { return &m_value; }
    // Deep copy into the target (initialised first; its old content is not freed).
    void copyOut(OpcUa_LocalizedText* target) const;
    static void copyRaw(const OpcUa_LocalizedText& source, OpcUa_LocalizedText& target);
    // Takes the caller's structure over without copying; the caller's structure is left empty.
    void adoptRaw(OpcUa_LocalizedText* raw);
    // A deep copy in a block from OpcUa_Memory_Alloc, owned by the caller; null on failure.
    OpcUa_LocalizedText* clone() const;

    // "locale|text"
    UaString fullText() const;

private:
    OpcUa_LocalizedText m_value;
};

#endif
