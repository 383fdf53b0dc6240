/*
 * Sends two sources of messages to the trace log: the SDK's own log functions and the lines the
 * OPC UA stack passes to a hook. SDK messages must pass the enabled flag and the active level
 * before they are formatted. Stack lines are selected beforehand by a mask given to the stack, so
 * they are written as forced lines without either test. Both paths take the same trace mutex
 * around writing.
 */
#include <uabase/uasdktrace.h>

#include <atomic>
#include <cstring>

#include <opcua_platform.h>
#include <opcua_string.h>
#include <uabase/uamutex.h>

namespace
{
std::atomic<bool> g_sdkTraceEnabled{false};

const int TextBufferSize = 1900;
const int StackBufferSize = 1800;
const char StackPrefix[] = "[uastack] ";
const size_t StackPrefixLength = sizeof(StackPrefix) - 1;

void vlog(int level, const char* format, va_list args)
{
    // Held from formatting through writing, so lines from different threads go out one after
    // another.
    UaMutexGuard guard(UaTraceLog::traceMutex());
    char text[TextBufferSize];
    text[0] = 0;
    OpcUa_StringA_vsnprintf(text, TextBufferSize, format, args);
    text[TextBufferSize - 1] = 0;
    UaTraceLog::dropCutCharacter(text);
    UaTraceLog::writeLine(level, text, 0, false);
}

bool enabledFor(int level)
{
    // A higher number means more detail: active level 2 lets levels 1 and 2 pass but not 3.
    // Relaxed order is enough, as the flag publishes no other data.
    return g_sdkTraceEnabled.load(std::memory_order_relaxed) && UaTraceLog::activeLevel() >= level;
}

extern "C" void stackTraceHookEntry(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, va_list args)
{
    UaSdkTrace::stackTraceHook(uTraceLevel, sFormat, args);
}
} // namespace

void UaSdkTrace::setSdkTraceEnabled(bool enabled)
{
    g_sdkTraceEnabled = enabled;
}

bool UaSdkTrace::isSdkTraceEnabled()
{
    return g_sdkTraceEnabled.load();
}

void UaSdkTrace::setStackTraceEnabled(bool enabled)
{
    if (enabled)
    {
        // The mask reflects the active level at the time of this call. The hook is in place before
        // tracing is switched on, and the other branch switches tracing off before it removes the
        // hook.
        OpcUa_UInt32 mask = stackMaskForLevel(UaTraceLog::activeLevel());
        g_OpcUa_P_TraceHook = &stackTraceHookEntry;
        OpcUa_Trace_ChangeTraceLevel(mask);
        OpcUa_Trace_Toggle(OpcUa_True);
    }
    else
    {
        OpcUa_Trace_Toggle(OpcUa_False);
        g_OpcUa_P_TraceHook = nullptr;
    }
}

// The level test precedes va_start, so a suppressed message costs neither formatting nor the
// mutex.
#define UA_SDK_TRACE_FUNCTION(name, level)                                                                     \
    void UaSdkTrace::name(const char* format, ...)                                                             \
    {                                                                                                          \
        if (!enabledFor(level))                                                                                \
            return;                                                                                            \
        va_list args;                                                                                          \
        va_start(args, format);                                                                                \
        vlog(level, format, args);                                                                             \
        va_end(args);                                                                                          \
    }

UA_SDK_TRACE_FUNCTION(logError, UaTraceLog::Errors)
UA_SDK_TRACE_FUNCTION(logWarning, UaTraceLog::Warning)
UA_SDK_TRACE_FUNCTION(logInfo, UaTraceLog::Info)
UA_SDK_TRACE_FUNCTION(logInterfaceCall, UaTraceLog::InterfaceCall)
UA_SDK_TRACE_FUNCTION(logCtorDtor, UaTraceLog::CtorDtor)
UA_SDK_TRACE_FUNCTION(logProgramFlow, UaTraceLog::ProgramFlow)
UA_SDK_TRACE_FUNCTION(logData, UaTraceLog::Data)

#undef UA_SDK_TRACE_FUNCTION

void UaSdkTrace::writeForced(int level, const char* text)
{
    UaMutexGuard guard(UaTraceLog::traceMutex());
    UaTraceLog::writeLine(level, text, 0, true);
}

void UaSdkTrace::stackTraceHook(OpcUa_UInt32 stackLevel, const char* format, va_list args)
{
    char buffer[StackBufferSize];
    // With a null format the zeroed buffer still holds a terminated string, the bare prefix.
    memset(buffer, 0, sizeof(buffer));
    memcpy(buffer, StackPrefix, StackPrefixLength);
    // The prefix takes 10 of the 1800 bytes, which leaves 1790 for the message and its terminator.
    if (format)
        OpcUa_StringA_vsnprintf(buffer + StackPrefixLength, StackBufferSize - StackPrefixLength, format, args);
    buffer[StackBufferSize - 1] = 0;
    // The stack ends its lines with a line end; the trace adds its own.
    size_t length = strlen(buffer);
    if (length > StackPrefixLength && buffer[length - 1] == '\n')
        buffer[length - 1] = 0;
    UaTraceLog::dropCutCharacter(buffer + StackPrefixLength);
    writeForced(levelForStackLevel(stackLevel), buffer);
}

OpcUa_UInt32 UaSdkTrace::stackMaskForLevel(int level)
{
    // Level 2 gives 0x30, the bits 32 and 16; levelForStackLevel() turns these back into levels 1
    // and 2. Levels outside 1 to 7 select nothing.
    switch (level)
    {
    case 1: return 0x20;
    case 2: return 0x30;
    case 3: return 0x3C;
    case 4: return 0x3E;
    case 5: return 0x3E;
    case 6: return 0x3F;
    case 7: return 0xFFFFFFFFu;
    default: return 0;
    }
}

int UaSdkTrace::levelForStackLevel(OpcUa_UInt32 stackLevel)
{
    switch (stackLevel)
    {
    case 1: return 7;
    case 2: return 6;
    case 4: return 4;
    case 8: return 4;
    case 16: return 2;
    default: return 1;
    }
}
