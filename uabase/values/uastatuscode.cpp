/*
 * Turns status codes into display text and keeps a status together with a reference-counted chain
 * of diagnostic records. Stack diagnostics refer to their texts by index into a string table;
 * buildDiagnostics resolves these recursively into records, each linked to the next through its
 * innerStatus. A new record carries one reference, which setDiagnostics takes over without adding
 * another.
 */
#include <uabase/uastatuscode.h>

#include <cstring>

namespace
{

// Nested diagnostics deeper than this are dropped (a chain from a server is untrusted).
const int s_maxDiagnosticDepth = 64;

bool usableIndex(OpcUa_Int32 index, OpcUa_Int32 count)
{
    return index >= 0 && index < count;
}

UaStatusPrivate* buildDiagnostics(const OpcUa_DiagnosticInfo* info, OpcUa_Int32 count,
                                  const OpcUa_String* strings, int depth)
{
    // A missing table with a positive count is rejected as inconsistent. Without a table and with
    // a count of 0 the record is still built, from the additional info and inner status alone.
    if (!info || (strings == nullptr && count > 0))
    {
        return nullptr;
    }
    if (count < 0 || !strings)
    {
        count = 0;
    }
    UaStatusPrivate* record = new UaStatusPrivate();
    bool content = false;
    if (usableIndex(info->NamespaceUri, count))
    {
        record->namespaceUri = UaString(&strings[info->NamespaceUri]);
        content = true;
    }
    if (usableIndex(info->SymbolicId, count))
    {
        record->symbolicId = UaString(&strings[info->SymbolicId]);
        content = true;
    }
    if (usableIndex(info->LocalizedText, count))
    {
        const UaString locale = usableIndex(info->Locale, count) ? UaString(&strings[info->Locale]) : UaString("");
        record->localizedText = UaLocalizedText(locale, UaString(&strings[info->LocalizedText]));
        content = true;
    }
    record->additionalInfo = UaString(&info->AdditionalInfo);
    if (!record->additionalInfo.isZeroLength())
    {
        content = true;
    }
    record->innerStatus = UaStatus(info->InnerStatusCode);
    // Depth starts at 0, so the record at depth 64 is the last one and a chain holds at most 65. A
    // record with a nested info is returned even if that info yields null.
    if (info->InnerDiagnosticInfo && depth < s_maxDiagnosticDepth)
    {
        record->innerStatus.setDiagnostics(buildDiagnostics(info->InnerDiagnosticInfo, count, strings, depth + 1));
        return record;
    }
    if (info->InnerStatusCode != 0 || content)
    {
        return record;
    }
    // Nothing usable was found, so the single reference from creation is dropped.
    record->decrementRefCount();
    return nullptr;
}

} // namespace

UaString UaStatusCode::displayText(OpcUa_StatusCode code)
{
    char buffer[16];
    // The name depends on the upper 16 bits only; when lower bits are set, the full code is
    // appended in hex.
    const char* name = OpcUa_StatusCode_GetName(code & 0xFFFF0000u);
    if (!name)
    {
        OpcUa_StringA_snprintf(buffer, 11, "0x%08x", (unsigned)code);
        return UaString(buffer);
    }
    if ((code & 0xFFFFu) == 0)
    {
        return UaString(name);
    }
    OpcUa_StringA_snprintf(buffer, 14, " (0x%08x)", (unsigned)code);
    return UaString(name) + UaString(buffer);
}

UaStatus::UaStatus(const UaStatus& other) : m_code(other.m_code), m_diagnostics(other.m_diagnostics)
{
    if (m_diagnostics)
    {
        m_diagnostics->incrementRefCount();
    }
}

UaStatus::~UaStatus()
{
    if (m_diagnostics)
    {
        m_diagnostics->decrementRefCount();
    }
}

UaStatus& UaStatus::operator=(const OpcUa_StatusCode& code)
{
    m_code = code;
    setDiagnostics(nullptr);
    return *this;
}

UaStatus& UaStatus::operator=(const UaStatusCode& code)
{
    m_code = code.code();
    setDiagnostics(nullptr);
    return *this;
}

UaStatus& UaStatus::operator=(const UaStatus& other)
{
    if (this != &other)
    {
        if (other.m_diagnostics)
        {
            other.m_diagnostics->incrementRefCount();
        }
        // The old record is released last, because other may be the innerStatus of a record in
        // that very chain.
        UaStatusPrivate* old = m_diagnostics;
        m_code = other.m_code;
        m_diagnostics = other.m_diagnostics;
        if (old)
        {
            old->decrementRefCount();
        }
    }
    return *this;
}

void UaStatus::setDiagnostics(UaStatusPrivate* diagnostics)
{
    // The caller hands over a reference of its own, also when it passes the record held already.
    UaStatusPrivate* old = m_diagnostics;
    m_diagnostics = diagnostics;
    if (old)
    {
        old->decrementRefCount();
    }
}

UaStatusPrivate* UaStatusPrivate::fromDiagnosticInfo(const OpcUa_DiagnosticInfo* info, OpcUa_Int32 count,
                                                     const OpcUa_String* strings)
{
    return buildDiagnostics(info, count, strings, 0);
}
