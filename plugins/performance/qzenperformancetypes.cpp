/*
 * Converts a duration to milliseconds: 00:01:30.500 gives 90500, an invalid time 0.
 */
#include "qzenperformancetypes.h"

int durationMs(const QTime& duration)
{
    return duration.isValid() ? QTime(0, 0).msecsTo(duration) : 0;
}
