/* The stack's callback thread pool: runs completion and state callbacks off the socket readers.
   Adding never blocks; the pool grows up to its maximum while every thread is busy. */
#ifndef OPCUA_THREADPOOL_INT_H
#define OPCUA_THREADPOOL_INT_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void (OpcUa_PoolJobMain)(OpcUa_Void* pArgument);

/* Queues a job; BadOutOfMemory or BadInternalError when the pool cannot take it. */
OpcUa_StatusCode OpcUa_StackPool_Add(OpcUa_PoolJobMain* pfnJob, OpcUa_Void* pArgument);
/* Threads now in the pool (for tests). */
OpcUa_UInt32     OpcUa_StackPool_ThreadCount(void);
/* Threads of the pool waiting for a job (for tests). */
OpcUa_UInt32     OpcUa_StackPool_IdleCount(void);
/* Ends the pool: idle threads run what is queued and are joined; a thread inside a job leaves
   by itself when its job and the queue are done. Safe when the pool was never used; the next
   job starts a new pool. */
OpcUa_Void       OpcUa_StackPool_Shutdown(void);

OPCUA_END_EXTERN_C
#endif
