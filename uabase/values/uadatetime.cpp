/*
 * Converts timestamps between the stack's 100-nanosecond ticks since 1601, Unix seconds and ISO
 * text, and derives a version time in seconds since the year 2000. The three text getters share
 * isoTextOf, and two of them cut its result at the 'T'; a failure there gives a default string.
 */
#include <uabase/uadatetime.h>

#include <cstring>

namespace
{

// The stack's ISO text into 'buffer'; its length, or -1.
int isoTextOf(const OpcUa_DateTime& value, char (&buffer)[100])
{
    buffer[0] = 0;
    if (OpcUa_IsNotGood(OpcUa_DateTime_GetStringFromDateTime(value, buffer, sizeof(buffer))))
    {
        return -1;
    }
    buffer[sizeof(buffer) - 1] = 0;
    return (int)strlen(buffer);
}

} // namespace

UaDateTime UaDateTime::utcNow()
{
    return UaDateTime(OpcUa_DateTime_UtcNow());
}

UaDateTime UaDateTime::fromUnixSeconds(OpcUa_Int64 seconds)
{
    // 11644473600 seconds lie between 1601 and 1970, so 0 gives 116444736000000000 ticks. Unsigned
    // arithmetic wraps where a signed overflow would be undefined.
    return UaDateTime((OpcUa_Int64)(((OpcUa_UInt64)seconds + 11644473600ULL) * 10000000ULL));
}

UaDateTime UaDateTime::parseIsoText(const UaString& text)
{
    OpcUa_DateTime value{0, 0};
    if (OpcUa_IsNotGood(OpcUa_DateTime_GetDateTimeFromString(text.utf8Text(), &value)))
    {
        return UaDateTime();
    }
    return UaDateTime(value);
}

UaString UaDateTime::isoText() const
{
    char buffer[100];
    const int length = isoTextOf(m_value, buffer);
    return length < 0 ? UaString() : UaString(buffer, length);
}

UaString UaDateTime::isoDateText() const
{
    char buffer[100];
    const int length = isoTextOf(m_value, buffer);
    if (length < 0)
    {
        return UaString();
    }
    const char* t = static_cast<const char*>(memchr(buffer, 'T', (size_t)length));
    return UaString(buffer, t ? (OpcUa_Int32)(t - buffer) : length);
}

UaString UaDateTime::isoTimeText() const
{
    char buffer[100];
    const int length = isoTextOf(m_value, buffer);
    if (length < 0)
    {
        return UaString();
    }
    const char* t = static_cast<const char*>(memchr(buffer, 'T', (size_t)length));
    if (!t)
    {
        return UaString(buffer, length);
    }
    // With a ten-character date the 'T' is at offset 10, so of 20 characters 20 - 11 = 9 remain,
    // such as "03:04:05Z".
    return UaString(t + 1, (OpcUa_Int32)(length - (t + 1 - buffer)));
}

// A negative argument converts to a large unsigned number, and the wrapping sum then moves the
// time back.
void UaDateTime::addSeconds(OpcUa_Int32 seconds)
{
    *this = UaDateTime((OpcUa_Int64)(bits() + (OpcUa_UInt64)((OpcUa_Int64)seconds * TicksPerSecond)));
}

void UaDateTime::addMilliseconds(OpcUa_Int64 milliseconds)
{
    *this = UaDateTime((OpcUa_Int64)(bits() + (OpcUa_UInt64)milliseconds * (OpcUa_UInt64)TicksPerMillisecond));
}

OpcUa_UInt32 UaVersionTimeValue::currentVersionTime()
{
    const OpcUa_Int64 seconds = UaDateTime(UaDateTime::Year2000).secondsTo(UaDateTime::utcNow());
    // A clock set before 2000 gives the distance as a positive number.
    return (OpcUa_UInt32)(seconds < 0 ? -seconds : seconds);
}

UaDateTime UaVersionTimeValue::toDateTime() const
{
    UaDateTime result(UaDateTime::Year2000);
    result.addSeconds((OpcUa_Int32)m_value);
    return result;
}
