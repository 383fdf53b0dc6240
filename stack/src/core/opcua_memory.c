/* The stack's allocator over the C heap. */
#include <stdlib.h>
#include <string.h>
#include <stdatomic.h>

#include "opcua_memory.h"
#include "opcua_statuscodes.h"

/* -1: off; otherwise the number of allocations that still succeed. */
static atomic_int s_failureCountdown = -1;

/* True when the fault injection says this allocation must fail. */
static int opcua_memory_injected_failure(void)
{
    int n = atomic_load_explicit(&s_failureCountdown, memory_order_relaxed);
    while (n >= 0)
    {
        if (n == 0)
        {
            return 1;
        }
        if (atomic_compare_exchange_weak_explicit(&s_failureCountdown, &n, n - 1,
                                                  memory_order_relaxed, memory_order_relaxed))
        {
            return 0;
        }
    }
    return 0;
}

OpcUa_Void OpcUa_Memory_SetFailureCountdown(OpcUa_Int32 nSuccesses)
{
    atomic_store_explicit(&s_failureCountdown, nSuccesses < 0 ? -1 : (int)nSuccesses, memory_order_relaxed);
}

OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize)
{
    if (nSize == 0 || opcua_memory_injected_failure())
    {
        return OpcUa_Null;
    }
    return malloc(nSize);
}

OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_Memory_Alloc(nSize);
    }
    /* Size 0 counts as a failure: the caller keeps its block. */
    if (nSize == 0 || opcua_memory_injected_failure())
    {
        return OpcUa_Null;
    }
    return realloc(pBuffer, nSize); /* null on failure, old block untouched */
}

OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* pBuffer)
{
    free(pBuffer);
}

OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes,
                                     const OpcUa_Void* pSource, OpcUa_UInt32 nCount)
{
    if (pBuffer == OpcUa_Null || pSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (nCount > nSizeInBytes)
    {
        return OpcUa_BadOutOfRange;
    }
    if (nCount > 0)
    {
        memmove(pBuffer, pSource, nCount);
    }
    return OpcUa_Good;
}
