// UaDateTime: OPC UA time stamp (100 ns intervals since 1601-01-01 UTC); UaVersionTimeValue.
#ifndef UABASE_UADATETIME_H
#define UABASE_UADATETIME_H

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>
#include <uabase/uastring.h>

class UaDateTime
{
public:
    static constexpr OpcUa_Int64 UnixEpoch = 116444736000000000LL;       // 1970-01-01 00:00:00
    static constexpr OpcUa_Int64 Year2000 = 125911584000000000LL;        // 2000-01-01 00:00:00
    static constexpr OpcUa_Int64 TicksPerMillisecond = 10000LL;
    static constexpr OpcUa_Int64 TicksPerSecond = 10000000LL;
    static constexpr OpcUa_Int64 TicksPerDay = 864000000000LL;

    UaDateTime() : m_value{0, 0} {}
    UaDateTime(const OpcUa_DateTime& value) : m_value(value) {}
    UaDateTime(OpcUa_Int64 ticks) : m_value{(OpcUa_UInt32)((OpcUa_UInt64)ticks & 0xFFFFFFFFu), (OpcUa_UInt32)((OpcUa_UInt64)ticks >> 32)} {}

    OpcUa_Int64 asInt64() const { return (OpcUa_Int64)bits(); }
    operator OpcUa_DateTime() const { return m_value; }
    void copyOut(OpcUa_DateTime* target) const
    {
        if (target)
        {
            *target = m_value;
        }
    }
    bool isNull() const { return bits() == 0; }

    static UaDateTime utcNow();
    // (seconds + 11644473600) * 10,000,000
    static UaDateTime fromUnixSeconds(OpcUa_Int64 seconds);
    // The null time when the text cannot be read.
    static UaDateTime parseIsoText(const UaString& text);

    // ISO 8601 text of the stack ("2024-05-01T12:00:00.000Z"); empty when it fails.
    UaString isoText() const;
    // The part before the first "T" (the whole text when there is none).
    UaString isoDateText() const;
    // The part after the first "T" (the whole text when there is none).
    UaString isoTimeText() const;

    // (other - this), truncated toward zero.
    OpcUa_Int64 millisecondsTo(const UaDateTime& other) const { return difference(other) / TicksPerMillisecond; }
    OpcUa_Int64 secondsTo(const UaDateTime& other) const { return difference(other) / TicksPerSecond; }
    OpcUa_Int64 daysTo(const UaDateTime& other) const { return difference(other) / TicksPerDay; }
    void addSeconds(OpcUa_Int32 seconds);
    void addMilliseconds(OpcUa_Int64 milliseconds);

    // Unsigned order of the 64-bit values.
    bool operator<(const UaDateTime& other) const { return bits() < other.bits(); }
    bool operator>(const UaDateTime& other) const { return bits() > other.bits(); }
    bool operator==(const UaDateTime& other) const { return bits() == other.bits(); }
    bool operator!=(const UaDateTime& other) const { return bits() != other.bits(); }

private:
    OpcUa_UInt64 bits() const { return ((OpcUa_UInt64)m_value.dwHighDateTime << 32) | m_value.dwLowDateTime; }
    // Wraps instead of overflowing for values far apart.
    OpcUa_Int64 difference(const UaDateTime& other) const { return (OpcUa_Int64)(other.bits() - bits()); }

    OpcUa_DateTime m_value;
};

// OPC UA VersionTime: seconds since 2000-01-01 00:00:00 UTC.
class UaVersionTimeValue
{
public:
    UaVersionTimeValue() : m_value(0) {}
    explicit UaVersionTimeValue(OpcUa_UInt32 value) : m_value(value) {}
    void setValue(OpcUa_UInt32 value) { m_value = value; }
    OpcUa_UInt32 value() const { return m_value; }
    static OpcUa_UInt32 currentVersionTime();
    UaDateTime toDateTime() const;

private:
    OpcUa_UInt32 m_value;
};

#endif
