// Trace functions of the client SDK, and the bridge of the stack's own trace into the trace file.
#ifndef UASDKTRACE_H
#define UASDKTRACE_H

#include <cstdarg>

#include <opcua_platformdefs.h>
#include <uabase/uatrace.h>

class UaSdkTrace
{
public:
    // Switches all SDK lines on or off (off at start).
    static void setSdkTraceEnabled(bool enabled);
    static bool isSdkTraceEnabled();
    // On: installs the stack's trace hook with a mask derived from the active level.
    static void setStackTraceEnabled(bool enabled);

    // Each writes when the SDK trace is on and the active level is at least its level.
    static void logError(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logWarning(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logInfo(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logInterfaceCall(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logCtorDtor(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logProgramFlow(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logData(const char* format, ...) UA_PRINTF_FORMAT(1, 2);

    // Writes a line to the file whatever the active level.
    static void writeForced(int level, const char* text);

    // Receives one line of the stack's trace.
    static void stackTraceHook(OpcUa_UInt32 stackLevel, const char* format, va_list args);

    // Stack trace mask for a trace level; trace level for a stack trace level.
    static OpcUa_UInt32 stackMaskForLevel(int level);
    static int levelForStackLevel(OpcUa_UInt32 stackLevel);
};

#endif
