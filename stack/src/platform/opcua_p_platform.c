/* Set-up of the platform layer and its version and configuration texts. */
#include <stdatomic.h>

#include "opcua_platform.h"
#include "opcua_statuscodes.h"
#include "platform/opcua_p_version.h"

static atomic_uint s_platformUsers = 0;

OpcUa_StatusCode OpcUa_P_Initialize(void)
{
    /* Nothing process-wide needs setting up yet beyond the count; a second call only counts. */
    atomic_fetch_add_explicit(&s_platformUsers, 1, memory_order_acq_rel);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_Clean(void)
{
    unsigned users = atomic_load_explicit(&s_platformUsers, memory_order_acquire);
    while (users > 0 &&
           !atomic_compare_exchange_weak_explicit(&s_platformUsers, &users, users - 1,
                                                  memory_order_acq_rel, memory_order_acquire))
    {
    }
}

const OpcUa_CharA* OpcUa_P_GetVersion(void)
{
    return OPCUA_P_VERSION_STRING("Kestrova OPC UA platform layer for Linux");
}

const OpcUa_CharA* OpcUa_P_GetConfigString(void)
{
    return "Platform=Linux"
           "\\Threads=POSIX threads"
           "\\Mutex=recursive"
           "\\Guid=libuuid (version 4)"
           "\\Clock=CLOCK_REALTIME, CLOCK_MONOTONIC"
           "\\TraceOutput=hook or stderr";
}
