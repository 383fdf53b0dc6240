/* DateTime: 100 ns intervals since 1601-01-01 UTC; ISO 8601 text both ways. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"

/* Converts between the two 32-bit halves of a DateTime, a signed 64-bit tick count, calendar
   fields and ISO 8601 text. Arithmetic is done on the 64-bit count; the calendar helpers work in
   days since 1970 and are shifted by a fixed number of days to the 1601 epoch. Formatting splits
   the ticks into days and a rest within the day, while parsing checks syntax, then ranges, and
   then puts the same parts together with overflow checks. Text may carry a zone offset on input,
   but output is in UTC with milliseconds. */
#define TICKS_PER_SECOND  10000000LL
#define TICKS_PER_MINUTE  (60LL * TICKS_PER_SECOND)
#define TICKS_PER_HOUR    (60LL * TICKS_PER_MINUTE)
#define TICKS_PER_DAY     (24LL * TICKS_PER_HOUR)
#define SECONDS_1601_TO_1970 11644473600LL
/* Must agree with the seconds above: 134774 days * 86400 = 11644473600. */
#define DAYS_1601_TO_1970    134774LL

OpcUa_DateTime OpcUa_DateTime_FromInt64(OpcUa_Int64 iValue)
{
    OpcUa_DateTime dt;
    /* The value is made unsigned before it is split, so the shift for the high half is well
       defined for negative counts too; -1 gives FFFFFFFF in both halves. */
    dt.dwLowDateTime = (OpcUa_UInt32)((OpcUa_UInt64)iValue & 0xFFFFFFFFu);
    dt.dwHighDateTime = (OpcUa_UInt32)((OpcUa_UInt64)iValue >> 32);
    return dt;
}

OpcUa_Void OpcUa_DateTime_Initialize(OpcUa_DateTime* pValue)
{
    if (pValue != OpcUa_Null)
    {
        pValue->dwLowDateTime = 0;
        pValue->dwHighDateTime = 0;
    }
}

OpcUa_Void OpcUa_DateTime_Clear(OpcUa_DateTime* pValue)
{
    OpcUa_DateTime_Initialize(pValue);
}

OpcUa_Int OpcUa_DateTime_Compare(const OpcUa_DateTime* pValue1, const OpcUa_DateTime* pValue2)
{
    OpcUa_Int64 a, b;
    if (pValue1 == OpcUa_Null || pValue2 == OpcUa_Null)
    {
        return pValue1 == pValue2 ? 0 : (pValue1 == OpcUa_Null ? -1 : 1);
    }
    /* The halves are joined before comparing, since the low half means nothing on its own when the
       high halves differ. */
    a = OpcUa_DateTime_ToInt64(*pValue1);
    b = OpcUa_DateTime_ToInt64(*pValue2);
    return a == b ? 0 : (a < b ? -1 : 1);
}

OpcUa_DateTime OpcUa_DateTime_UtcNow(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* Moves the Unix seconds to the 1601 epoch before scaling to ticks; nanoseconds are cut down
       to 100 ns steps. */
    return OpcUa_DateTime_FromInt64(((OpcUa_Int64)ts.tv_sec + SECONDS_1601_TO_1970) * TICKS_PER_SECOND +
                                    (OpcUa_Int64)ts.tv_nsec / 100);
}

/* Days since 1970-01-01 of a proleptic Gregorian date (valid for any year). */
static OpcUa_Int64 opcua_days_from_civil(OpcUa_Int64 y, unsigned m, unsigned d)
{
    OpcUa_Int64 era;
    unsigned yoe, doy, doe;
    /* Counts the year from March, so January and February belong to the year before and a leap day
       falls at its very end. For 1970-01-01 this gives year 1969, day of year 306, and a final
       result of 0. */
    y -= m <= 2;
    /* Rounds down to a 400-year block of 146097 days for negative years as well, which keeps yoe
       within 0 to 399. */
    era = (y >= 0 ? y : y - 399) / 400;
    yoe = (unsigned)(y - era * 400);
    doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (OpcUa_Int64)doe - 719468;
}

/* Inverse of opcua_days_from_civil, with the same March-based year. Day 0 gives day 306 of year
   1969, month index 10, and so 1970-01-01. */
static void opcua_civil_from_days(OpcUa_Int64 z, OpcUa_Int64* py, unsigned* pm, unsigned* pd)
{
    OpcUa_Int64 era;
    unsigned doe, yoe, doy, mp;
    z += 719468;
    era = (z >= 0 ? z : z - 146096) / 146097;
    doe = (unsigned)(z - era * 146097);
    /* Takes the leap days out of the day count before dividing by 365, so the last day of a leap
       year does not spill into the next year. */
    yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    mp = (5 * doy + 2) / 153;
    *pd = doy - (153 * mp + 2) / 5 + 1;
    *pm = mp < 10 ? mp + 3 : mp - 9;
    *py = (OpcUa_Int64)yoe + era * 400 + (*pm <= 2);
}

static unsigned opcua_days_in_month(OpcUa_Int64 y, unsigned m)
{
    static const unsigned char days[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (m == 2)
    {
        /* 2000 is a leap year, 1900 is not. */
        int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return leap ? 29u : 28u;
    }
    /* Needs m within 1 to 12; the parser checks the month before it calls this. */
    return days[m - 1];
}

OpcUa_StatusCode OpcUa_DateTime_GetStringFromDateTime(OpcUa_DateTime dateTime, OpcUa_StringA strBuffer, OpcUa_UInt32 uLength)
{
    OpcUa_Int64 v = OpcUa_DateTime_ToInt64(dateTime);
    OpcUa_Int64 days, rem, year;
    unsigned month, day, hour, minute, second, millis;
    char yearText[16];
    int n;

    OpcUa_ReturnErrorIfArgumentNull(strBuffer);
    /* The shortest result has 24 characters plus the terminator. Signed years need more and are
       caught after formatting. */
    if (uLength < 25)
    {
        return OpcUa_BadInvalidArgument;
    }
    days = v / TICKS_PER_DAY;
    rem = v % TICKS_PER_DAY;
    /* Division rounds toward zero, so times before 1601 leave a negative rest. One tick before the
       epoch becomes day -1 with rest 863999999999, shown as 1600-12-31T23:59:59.999Z. */
    if (rem < 0)
    {
        rem += TICKS_PER_DAY;
        days -= 1;
    }
    opcua_civil_from_days(days - DAYS_1601_TO_1970, &year, &month, &day);
    hour = (unsigned)(rem / TICKS_PER_HOUR);
    rem %= TICKS_PER_HOUR;
    minute = (unsigned)(rem / TICKS_PER_MINUTE);
    rem %= TICKS_PER_MINUTE;
    second = (unsigned)(rem / TICKS_PER_SECOND);
    rem %= TICKS_PER_SECOND;
    /* 10000 ticks make a millisecond; the finer part is cut off, not rounded. */
    millis = (unsigned)(rem / 10000);

    /* Years outside 0000-9999 use the expanded form with a sign. */
    if (year >= 0 && year <= 9999)
    {
        snprintf(yearText, sizeof(yearText), "%04d", (int)year);
    }
    else if (year > 9999)
    {
        snprintf(yearText, sizeof(yearText), "+%d", (int)year);
    }
    else
    {
        snprintf(yearText, sizeof(yearText), "-%04d", (int)-year);
    }
    n = snprintf(strBuffer, uLength, "%s-%02u-%02uT%02u:%02u:%02u.%03uZ",
                 yearText, month, day, hour, minute, second, millis);
    if (n < 0 || (OpcUa_UInt32)n >= uLength)
    {
        /* A truncated date could pass for a real one, so the buffer is emptied instead. */
        strBuffer[0] = 0;
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_Good;
}

/* Reads exactly nDigits decimal digits. */
static int opcua_read_digits(const char** pp, int nDigits, unsigned* pValue)
{
    const char* p = *pp;
    unsigned v = 0;
    int i;
    for (i = 0; i < nDigits; i++)
    {
        /* The terminator is not a digit either, so a short string stops the loop before it reads
           past the end. Neither output is changed on failure. */
        if (p[i] < '0' || p[i] > '9')
        {
            return -1;
        }
        v = v * 10 + (unsigned)(p[i] - '0');
    }
    *pp = p + nDigits;
    *pValue = v;
    return 0;
}

/* Writes pDateTime only on success. Syntax errors and well-formed but impossible values get
   different status codes. */
OpcUa_StatusCode OpcUa_DateTime_GetDateTimeFromString(const OpcUa_CharA* strDateTime, OpcUa_DateTime* pDateTime)
{
    const char* p = strDateTime;
    OpcUa_Int64 year = 0, days, ticks, fraction = 0, offset = 0;
    unsigned month, day, hour, minute, second, v;
    int negativeYear = 0, yearDigits = 0;

    OpcUa_ReturnErrorIfArgumentNull(strDateTime);
    OpcUa_ReturnErrorIfArgumentNull(pDateTime);

    /* Year: four digits, or a sign and four to six digits. */
    if (*p == '+' || *p == '-')
    {
        negativeYear = *p == '-';
        p++;
        /* Counts up to seven digits, one more than allowed, so that a longer year is noticed and
           refused. */
        while (p[yearDigits] >= '0' && p[yearDigits] <= '9' && yearDigits < 7)
        {
            yearDigits++;
        }
        if (yearDigits < 4 || yearDigits > 6)
        {
            return OpcUa_BadSyntaxError;
        }
    }
    else
    {
        yearDigits = 4;
    }
    if (opcua_read_digits(&p, yearDigits, &v) < 0)
    {
        return OpcUa_BadSyntaxError;
    }
    year = negativeYear ? -(OpcUa_Int64)v : (OpcUa_Int64)v;

    if (*p++ != '-' || opcua_read_digits(&p, 2, &month) < 0 ||
        *p++ != '-' || opcua_read_digits(&p, 2, &day) < 0)
    {
        return OpcUa_BadSyntaxError;
    }
    if (*p != 'T' && *p != 't' && *p != ' ')
    {
        return OpcUa_BadSyntaxError;
    }
    p++;
    if (opcua_read_digits(&p, 2, &hour) < 0 || *p++ != ':' ||
        opcua_read_digits(&p, 2, &minute) < 0 || *p++ != ':' ||
        opcua_read_digits(&p, 2, &second) < 0)
    {
        return OpcUa_BadSyntaxError;
    }
    if (*p == '.' || *p == ',')
    {
        int digits = 0;
        p++;
        if (*p < '0' || *p > '9')
        {
            return OpcUa_BadSyntaxError;
        }
        /* 100 ns resolution: digits past the seventh are read and dropped. */
        while (*p >= '0' && *p <= '9')
        {
            if (digits < 7)
            {
                fraction = fraction * 10 + (*p - '0');
            }
            digits++;
            p++;
        }
        /* Fills up to seven places: ".5" is read as 5 with one digit and becomes 5000000 ticks,
           half a second. */
        for (; digits < 7; digits++)
        {
            fraction *= 10;
        }
    }
    if (*p == 'Z' || *p == 'z')
    {
        p++;
    }
    else if (*p == '+' || *p == '-')
    {
        int sign = *p == '-' ? -1 : 1;
        unsigned oh, om = 0;
        p++;
        if (opcua_read_digits(&p, 2, &oh) < 0)
        {
            return OpcUa_BadSyntaxError;
        }
        /* Accepts "+05:30", "+0530" and "+05"; without minutes om stays 0. */
        if (*p == ':')
        {
            p++;
            if (opcua_read_digits(&p, 2, &om) < 0)
            {
                return OpcUa_BadSyntaxError;
            }
        }
        else if (*p >= '0' && *p <= '9')
        {
            if (opcua_read_digits(&p, 2, &om) < 0)
            {
                return OpcUa_BadSyntaxError;
            }
        }
        if (oh > 23 || om > 59)
        {
            return OpcUa_BadOutOfRange;
        }
        offset = sign * ((OpcUa_Int64)oh * TICKS_PER_HOUR + (OpcUa_Int64)om * TICKS_PER_MINUTE);
    }
    /* No zone mark: read as UTC. */
    if (*p != 0)
    {
        return OpcUa_BadSyntaxError;
    }
    /* The month is tested first because it indexes the day table. Second 60 is refused, so leap
       seconds cannot be read. */
    if (month < 1 || month > 12 || day < 1 || day > opcua_days_in_month(year, month) ||
        hour > 23 || minute > 59 || second > 59)
    {
        return OpcUa_BadOutOfRange;
    }

    days = opcua_days_from_civil(year, month, day) + DAYS_1601_TO_1970;
    /* A six-digit year can exceed 64 bits of ticks, so each step is checked. The offset is
       subtracted because local time runs ahead of UTC for a plus sign: 12:00+02:00 is 10:00 UTC. */
    if (__builtin_mul_overflow(days, TICKS_PER_DAY, &ticks) ||
        __builtin_add_overflow(ticks, (OpcUa_Int64)hour * TICKS_PER_HOUR + (OpcUa_Int64)minute * TICKS_PER_MINUTE +
                                          (OpcUa_Int64)second * TICKS_PER_SECOND + fraction, &ticks) ||
        __builtin_sub_overflow(ticks, offset, &ticks))
    {
        return OpcUa_BadOutOfRange;
    }
    /* A DateTime counts from 1601-01-01 UTC: earlier times (and negative years) have no value. */
    if (ticks < 0)
    {
        return OpcUa_BadOutOfRange;
    }
    *pDateTime = OpcUa_DateTime_FromInt64(ticks);
    return OpcUa_Good;
}
