// UaStatusCode: a plain status code; UaStatus: a code with optional shared diagnostics.
#ifndef UABASE_UASTATUSCODE_H
#define UABASE_UASTATUSCODE_H

#include <atomic>

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <opcua_statuscodes.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uastring.h>

class UaStatusCode
{
public:
    UaStatusCode() : m_code(0) {}
    UaStatusCode(const OpcUa_StatusCode& code) : m_code(code) {}
    UaStatusCode(const UaStatusCode& other) = default;
    UaStatusCode& operator=(const OpcUa_StatusCode& code)
    {
        m_code = code;
        return *this;
    }
    UaStatusCode& operator=(const UaStatusCode& other) = default;

    bool operator==(const UaStatusCode& other) const { return m_code == other.m_code; }
    bool operator!=(const UaStatusCode& other) const { return m_code != other.m_code; }

    OpcUa_StatusCode code() const { return m_code; }
    bool isGood() const { return m_code < 0x40000000u; }
    bool isNotGood() const { return m_code > 0x3FFFFFFFu; }
    bool isUncertain() const { return (m_code & 0xC0000000u) == 0x40000000u; }
    bool isBad() const { return (m_code & 0x80000000u) != 0; }

    // The symbolic name; with info bits set the name and the whole code ("BadTimeout
    // (0x800a0001)"); an unknown code as "0x" and eight hex digits.
    UaString displayText() const { return displayText(m_code); }
    static UaString displayText(OpcUa_StatusCode code);

private:
    OpcUa_StatusCode m_code;
};

class UaStatusPrivate;

class UaStatus
{
public:
    UaStatus() : m_code(0), m_diagnostics(nullptr) {}
    UaStatus(const OpcUa_StatusCode& code) : m_code(code), m_diagnostics(nullptr) {}
    UaStatus(const UaStatusCode& code) : m_code(code.code()), m_diagnostics(nullptr) {}
    UaStatus(const UaStatus& other);
    ~UaStatus();

    UaStatus& operator=(const OpcUa_StatusCode& code);
    UaStatus& operator=(const UaStatusCode& code);
    UaStatus& operator=(const UaStatus& other);

    OpcUa_StatusCode statusCode() const { return m_code; }
    operator OpcUa_StatusCode() const { return m_code; }
    bool isGood() const { return m_code < 0x40000000u; }
    bool isNotGood() const { return m_code > 0x3FFFFFFFu; }
    bool isUncertain() const { return (m_code & 0xC0000000u) == 0x40000000u; }
    bool isBad() const { return (m_code & 0x80000000u) != 0; }
    UaString displayText() const { return UaStatusCode::displayText(m_code); }

    // Takes over the caller's reference to the record (no increment); null removes the diagnostics.
    void setDiagnostics(UaStatusPrivate* diagnostics);
    // The diagnostics record, or null.
    const UaStatusPrivate* diagnostics() const { return m_diagnostics; }

private:
    OpcUa_StatusCode m_code;
    UaStatusPrivate* m_diagnostics;
};

// The diagnostics of a status, shared between copies; never changed once attached.
class UaStatusPrivate
{
public:
    UaString namespaceUri;
    UaString symbolicId;
    UaLocalizedText localizedText;
    UaString additionalInfo;
    UaStatus innerStatus;

    // Count 1: the creator owns that reference.
    UaStatusPrivate() : m_refCount(1) {}

    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    OpcUa_Int32 decrementRefCount()
    {
        OpcUa_Int32 count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
        {
            delete this;
        }
        return count;
    }
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_relaxed); }

    // A record from a DiagnosticInfo whose indexes point into a string table of 'count' entries
    // (owned by the caller, count 1), or null when it carries nothing or the table is missing.
    static UaStatusPrivate* fromDiagnosticInfo(const OpcUa_DiagnosticInfo* info, OpcUa_Int32 count,
                                               const OpcUa_String* strings);

private:
    UaStatusPrivate(const UaStatusPrivate&) = delete;
    UaStatusPrivate& operator=(const UaStatusPrivate&) = delete;

    std::atomic<OpcUa_Int32> m_refCount;
};

#endif
