// UaDiagnosticInfos: the diagnostic infos a service returns next to its results, one per
// operation, with the string table their indexes point into. The two parts are owned and
// handed over independently; the class does not interpret the indexes.
#ifndef UABASE_UADIAGNOSTICINFOS_H
#define UABASE_UADIAGNOSTICINFOS_H

#include <uabase/uaarraytemplates.h>

class UaDiagnosticInfos
{
    UA_TYPED_ARRAY_MEMBERS(UaDiagnosticInfos, OpcUa_DiagnosticInfo)

public:
    UaDiagnosticInfos() : m_noOfElements(0), m_data(nullptr) {}
    // Deep copies of both parts, for keeping diagnostics beyond a callback.
    UaDiagnosticInfos(const UaDiagnosticInfos& other);
    UaDiagnosticInfos(UaDiagnosticInfos&& other) noexcept;
    // removeAll; the string table goes with the object.
    virtual ~UaDiagnosticInfos();
    // Deep copy of both parts; without memory both are left empty.
    UaDiagnosticInfos& operator=(const UaDiagnosticInfos& other);
    UaDiagnosticInfos& operator=(UaDiagnosticInfos&& other) noexcept;

    // The string table: adoptRaw / releaseRaw of its array (a negative count takes nothing).
    void adoptStringTable(OpcUa_Int32 count, OpcUa_String* strings) { m_stringTable.adoptRaw(count, strings); }
    OpcUa_String* releaseStringTable() { return m_stringTable.releaseRaw(); }
    const UaStringArray& stringTable() const { return m_stringTable; }
    UaStringArray& stringTable() { return m_stringTable; }

private:
    UaStringArray m_stringTable;
};

#endif
