/*
 * Owns a stack localized text, a locale string and a text string, and moves it between C++ objects
 * and raw stack structures. Copies go through deepCopy, so both sides end up with their own
 * strings, while move assignment and adoptRaw take the strings over and reset the source so that
 * they are not freed twice.
 */
#include <uabase/ualocalizedtext.h>

#include <opcua_memory.h>

namespace
{

// Overwrites the target without freeing it, so callers must pass a structure that is uninitialized
// or already cleared; strings it still owned would leak.
void deepCopy(const OpcUa_LocalizedText& source, OpcUa_LocalizedText& target)
{
    OpcUa_LocalizedText_Initialize(&target);
    OpcUa_String_StrnCpy(&target.Locale, &source.Locale, OPCUA_STRING_LENDONTCARE);
    OpcUa_String_StrnCpy(&target.Text, &source.Text, OPCUA_STRING_LENDONTCARE);
}

bool sameText(const OpcUa_String& a, const OpcUa_String& b)
{
    return a.uLength == b.uLength && OpcUa_String_StrnCmp(&a, &b, OPCUA_STRING_LENDONTCARE, OpcUa_False) == 0;
}

} // namespace

UaLocalizedText::UaLocalizedText(const UaString& locale, const UaString& text)
{
    OpcUa_LocalizedText_Initialize(&m_value);
    locale.copyOut(&m_value.Locale);
    text.copyOut(&m_value.Text);
}

UaLocalizedText::UaLocalizedText(const OpcUa_LocalizedText& other)
{
    deepCopy(other, m_value);
}

UaLocalizedText::UaLocalizedText(const UaLocalizedText& other)
{
    deepCopy(other.m_value, m_value);
}

UaLocalizedText& UaLocalizedText::operator=(const UaLocalizedText& other)
{
    if (this != &other)
    {
        *this = other.m_value;
    }
    return *this;
}

UaLocalizedText& UaLocalizedText::operator=(UaLocalizedText&& other) noexcept
{
    if (this != &other)
    {
        OpcUa_LocalizedText_Clear(&m_value);
        m_value = other.m_value;
        OpcUa_LocalizedText_Initialize(&other.m_value);
    }
    return *this;
}

// The copy is finished before the old strings are cleared, so a source that refers to this
// object's own strings is still intact while it is read.
UaLocalizedText& UaLocalizedText::operator=(const OpcUa_LocalizedText& other)
{
    OpcUa_LocalizedText copy;
    deepCopy(other, copy);
    OpcUa_LocalizedText_Clear(&m_value);
    m_value = copy;
    return *this;
}

// Clearing the whole value also drops the old locale, so the result has a text without a locale.
void UaLocalizedText::setFromText(const UaString& text)
{
    OpcUa_LocalizedText_Clear(&m_value);
    text.copyOut(&m_value.Text);
}

bool UaLocalizedText::isNull() const
{
    return OpcUa_String_StrLen(&m_value.Locale) == 0 && OpcUa_String_StrLen(&m_value.Text) == 0;
}

bool UaLocalizedText::operator==(const UaLocalizedText& other) const
{
    return sameText(m_value.Locale, other.m_value.Locale) && sameText(m_value.Text, other.m_value.Text);
}

void UaLocalizedText::copyOut(OpcUa_LocalizedText* target) const
{
    if (target && target != &m_value)
    {
        deepCopy(m_value, *target);
    }
}

void UaLocalizedText::copyRaw(const OpcUa_LocalizedText& source, OpcUa_LocalizedText& target)
{
    if (&source != &target)
    {
        deepCopy(source, target);
    }
}

// Passing null clears this object. Its own structure is left alone, because the clear below would
// free the very strings that are to be adopted.
void UaLocalizedText::adoptRaw(OpcUa_LocalizedText* raw)
{
    if (raw == &m_value)
    {
        return;
    }
    OpcUa_LocalizedText_Clear(&m_value);
    if (raw)
    {
        m_value = *raw;
        OpcUa_LocalizedText_Initialize(raw);
    }
}

// Both the structure and its strings belong to the caller; null means the structure could not be
// allocated.
OpcUa_LocalizedText* UaLocalizedText::clone() const
{
    OpcUa_LocalizedText* copy = static_cast<OpcUa_LocalizedText*>(OpcUa_Memory_Alloc(sizeof(OpcUa_LocalizedText)));
    if (copy)
    {
        deepCopy(m_value, *copy);
    }
    return copy;
}

UaString UaLocalizedText::fullText() const
{
    return locale() + UaString("|") + text();
}
