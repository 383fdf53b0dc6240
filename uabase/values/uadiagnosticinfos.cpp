// UaDiagnosticInfos: a typed array of diagnostic infos plus their string table.
#include <uabase/uadiagnosticinfos.h>

#include <utility>

#include "uaarrays_p.h"

namespace
{
// Size and built-in type by which the shared array helpers handle the elements.
const UaArrayElementType DiagnosticInfoElement = {sizeof(OpcUa_DiagnosticInfo), OpcUaType_DiagnosticInfo, OpcUa_Null};
} // namespace

UA_TYPED_ARRAY_IMPLEMENT_MEMBERS(UaDiagnosticInfos, OpcUa_DiagnosticInfo, DiagnosticInfoElement)

UaDiagnosticInfos::UaDiagnosticInfos(const UaDiagnosticInfos& other) : m_noOfElements(0), m_data(nullptr)
{
    *this = other;
}

UaDiagnosticInfos::UaDiagnosticInfos(UaDiagnosticInfos&& other) noexcept
    : m_noOfElements(other.m_noOfElements), m_data(other.m_data), m_stringTable(std::move(other.m_stringTable))
{
    // The elements now belong to this object; the source's destructor calls removeAll() and must
    // find an empty array.
    other.m_noOfElements = 0;
    other.m_data = nullptr;
}

UaDiagnosticInfos::~UaDiagnosticInfos() { removeAll(); }

UaDiagnosticInfos& UaDiagnosticInfos::operator=(const UaDiagnosticInfos& other)
{
    if (this == &other)
    {
        return *this;
    }
    const OpcUa_StatusCode status = copyFromRaw(static_cast<OpcUa_Int32>(other.m_noOfElements), other.m_data);
    if (UaArrayDetail::isGood(status))
    {
        m_stringTable = other.m_stringTable;
    }
    // A table copy that stopped early shows up as a different length: with 3 of 5 strings, index 4
    // would point nowhere. In that case both parts are dropped, so the result is complete or
    // empty.
    if (!UaArrayDetail::isGood(status) || m_stringTable.length() != other.m_stringTable.length())
    {
        // Indexes without their table (or the reverse) would mislead.
        removeAll();
        m_stringTable.removeAll();
    }
    return *this;
}

UaDiagnosticInfos& UaDiagnosticInfos::operator=(UaDiagnosticInfos&& other) noexcept
{
    if (this != &other)
    {
        // Own elements are released before their pointer is overwritten. The source is emptied as
        // in the move constructor.
        removeAll();
        m_noOfElements = other.m_noOfElements;
        m_data = other.m_data;
        other.m_noOfElements = 0;
        other.m_data = nullptr;
        m_stringTable = std::move(other.m_stringTable);
    }
    return *this;
}
