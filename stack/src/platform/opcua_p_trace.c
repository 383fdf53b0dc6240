/* The stack's trace: a level mask, an on/off switch and an optional hook. */
#include <stdatomic.h>
#include <stdio.h>

#include "opcua_platform.h"

/* While this is null, trace output goes to stderr. */
OpcUa_P_TraceHook* g_OpcUa_P_TraceHook = OpcUa_Null;

static atomic_uint s_traceMask = OPCUA_TRACE_OUTPUT_LEVEL_ERROR | OPCUA_TRACE_LEVEL_WARNING;
/* Off at start: nothing is written, whatever the mask, until OpcUa_Trace_Toggle turns it on. */
static atomic_int  s_traceActive = 0;

OpcUa_Boolean OpcUa_Trace_Imp(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, ...)
{
    OpcUa_P_TraceHook* hook;
    va_list args;
    /* Returns false when nothing was emitted. One shared bit between level and mask is enough to
       pass. */
    if (sFormat == OpcUa_Null || !atomic_load_explicit(&s_traceActive, memory_order_relaxed) ||
        (uTraceLevel & atomic_load_explicit(&s_traceMask, memory_order_relaxed)) == 0)
    {
        return OpcUa_False;
    }
    /* Read once into a local, so the null test and the call use the same pointer even if the hook
       is changed meanwhile. */
    hook = __atomic_load_n(&g_OpcUa_P_TraceHook, __ATOMIC_ACQUIRE);
    va_start(args, sFormat);
    if (hook != OpcUa_Null)
    {
        hook(uTraceLevel, sFormat, args);
    }
    else
    {
        vfprintf(stderr, sFormat, args);
    }
    va_end(args);
    return OpcUa_True;
}

OpcUa_Void OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uNewTraceLevel)
{
    atomic_store_explicit(&s_traceMask, uNewTraceLevel, memory_order_relaxed);
}

OpcUa_UInt32 OpcUa_Trace_GetTraceLevel(void)
{
    return atomic_load_explicit(&s_traceMask, memory_order_relaxed);
}

OpcUa_Void OpcUa_Trace_Toggle(OpcUa_Boolean bActive)
{
    atomic_store_explicit(&s_traceActive, bActive ? 1 : 0, memory_order_relaxed);
}
