/* Platform layer for the stack's own code: locks, condition variables, read-write locks and
   joinable threads that live inside the records using them (no allocation). Deadlines are
   monotonic milliseconds (OpcUa_P_GetTickCount). Internal to the stack. */
#ifndef OPCUA_P_SYNC_INT_H
#define OPCUA_P_SYNC_INT_H

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"

#include <pthread.h>

OPCUA_BEGIN_EXTERN_C

/* A non-recursive lock. */
typedef struct _OpcUa_P_Lock
{
    pthread_mutex_t Mutex;
} OpcUa_P_Lock;

/* A lock of static storage, ready without Init. */
#define OPCUA_P_LOCK_INITIALIZER { PTHREAD_MUTEX_INITIALIZER }

/* bErrorCheck: a second Enter by the holder fails (see OpcUa_P_Lock_EnterChecked). */
OpcUa_StatusCode OpcUa_P_Lock_Init(OpcUa_P_Lock* pLock, OpcUa_Boolean bErrorCheck);
OpcUa_Void       OpcUa_P_Lock_Destroy(OpcUa_P_Lock* pLock);
static inline OpcUa_Void OpcUa_P_Lock_Enter(OpcUa_P_Lock* pLock) { pthread_mutex_lock(&pLock->Mutex); }
static inline OpcUa_Void OpcUa_P_Lock_Leave(OpcUa_P_Lock* pLock) { pthread_mutex_unlock(&pLock->Mutex); }
/* BadInvalidState when this thread holds it already (error-checking locks only). */
OpcUa_StatusCode OpcUa_P_Lock_EnterChecked(OpcUa_P_Lock* pLock);
/* Waits for the lock until nDeadline (0: no limit); BadTimeout when it passed. */
OpcUa_StatusCode OpcUa_P_Lock_EnterUntil(OpcUa_P_Lock* pLock, OpcUa_UInt64 nDeadline);

/* A condition variable over monotonic time. */
typedef struct _OpcUa_P_Cond
{
    pthread_cond_t Cond;
} OpcUa_P_Cond;

/* A condition of static storage, ready without Init: for untimed waits only. */
#define OPCUA_P_COND_INITIALIZER { PTHREAD_COND_INITIALIZER }

OpcUa_StatusCode OpcUa_P_Cond_Init(OpcUa_P_Cond* pCond);
OpcUa_Void       OpcUa_P_Cond_Destroy(OpcUa_P_Cond* pCond);
static inline OpcUa_Void OpcUa_P_Cond_Wait(OpcUa_P_Cond* pCond, OpcUa_P_Lock* pLock)
{
    pthread_cond_wait(&pCond->Cond, &pLock->Mutex);
}
/* Waits until signalled or nDeadline (0: no limit); false once the deadline passed. */
OpcUa_Boolean    OpcUa_P_Cond_WaitUntil(OpcUa_P_Cond* pCond, OpcUa_P_Lock* pLock, OpcUa_UInt64 nDeadline);
static inline OpcUa_Void OpcUa_P_Cond_Signal(OpcUa_P_Cond* pCond) { pthread_cond_signal(&pCond->Cond); }
static inline OpcUa_Void OpcUa_P_Cond_Broadcast(OpcUa_P_Cond* pCond) { pthread_cond_broadcast(&pCond->Cond); }

/* A read-write lock. */
typedef struct _OpcUa_P_RwLock
{
    pthread_rwlock_t Lock;
} OpcUa_P_RwLock;

OpcUa_StatusCode OpcUa_P_RwLock_Init(OpcUa_P_RwLock* pLock);
OpcUa_Void       OpcUa_P_RwLock_Destroy(OpcUa_P_RwLock* pLock);
static inline OpcUa_Void OpcUa_P_RwLock_Read(OpcUa_P_RwLock* pLock) { pthread_rwlock_rdlock(&pLock->Lock); }
static inline OpcUa_Void OpcUa_P_RwLock_Write(OpcUa_P_RwLock* pLock) { pthread_rwlock_wrlock(&pLock->Lock); }
static inline OpcUa_Void OpcUa_P_RwLock_Leave(OpcUa_P_RwLock* pLock) { pthread_rwlock_unlock(&pLock->Lock); }

/* A thread started at once: joinable (OpcUa_P_Worker_Join) or detached. */
typedef OpcUa_Void (OpcUa_P_WorkerMain)(OpcUa_Void* pArgument);
typedef struct _OpcUa_P_Worker
{
    pthread_t           Thread;
    OpcUa_P_WorkerMain* Main;     /* read by the new thread as it starts */
    OpcUa_Void*         Argument;
} OpcUa_P_Worker;

/* BadResourceUnavailable when no thread could be made. */
OpcUa_StatusCode OpcUa_P_Worker_Start(OpcUa_P_Worker* pWorker, OpcUa_P_WorkerMain* pfnMain, OpcUa_Void* pArgument,
                                      OpcUa_Boolean bDetached);
OpcUa_Void       OpcUa_P_Worker_Join(OpcUa_P_Worker* pWorker);
/* Lets a joinable worker end on its own (it is not joined then). */
OpcUa_Void       OpcUa_P_Worker_Detach(OpcUa_P_Worker* pWorker);
/* True on the worker's own thread. */
OpcUa_Boolean    OpcUa_P_Worker_IsCurrent(const OpcUa_P_Worker* pWorker);

OPCUA_END_EXTERN_C
#endif
