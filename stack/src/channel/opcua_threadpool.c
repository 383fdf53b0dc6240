/* The stack's callback thread pool. Process wide; created on first use, shut down by
   OpcUa_StackPool_Shutdown and created again by a later job. */
#include "opcua_threadpool_int.h"
#include "opcua_proxystub.h"

#include "platform/opcua_p_sync_int.h"
#include <stdlib.h>

typedef struct _OpcUa_PoolJob
{
    OpcUa_PoolJobMain*     Main;
    OpcUa_Void*            Argument;
    struct _OpcUa_PoolJob* Next;
} OpcUa_PoolJob;

/* One worker thread; all fields under g_poolMutex. */
typedef struct _OpcUa_PoolWorker
{
    OpcUa_P_Worker            Thread;
    OpcUa_Boolean             Idle;     /* waiting for a job */
    OpcUa_Boolean             Stop;     /* leave once the queue is empty */
    OpcUa_Boolean             Detached; /* not joined: frees its own record */
    struct _OpcUa_PoolWorker* Next;
} OpcUa_PoolWorker;

static OpcUa_P_Lock      g_poolMutex = OPCUA_P_LOCK_INITIALIZER;
static OpcUa_P_Cond      g_poolCond = OPCUA_P_COND_INITIALIZER;
static OpcUa_PoolJob*    g_poolHead;
static OpcUa_PoolJob*    g_poolTail;
static OpcUa_PoolWorker* g_poolWorkers; /* the pool's threads (not the detached ones) */
static OpcUa_UInt32      g_poolThreads;
static OpcUa_UInt32      g_poolIdle;
static OpcUa_UInt32      g_poolQueued;

/* Callbacks may block (a caller's callback can wait for its own resources), so the pool keeps
   enough threads for that and never makes the adder wait. */
#define OPCUA_STACKPOOL_MIN_MAXTHREADS 32u

static OpcUa_UInt32 opcua_pool_max_threads(void)
{
    OpcUa_UInt32 configured = OpcUa_ProxyStub_g_Limits.ThreadPoolMaxThreads;
    return configured > OPCUA_STACKPOOL_MIN_MAXTHREADS ? configured : OPCUA_STACKPOOL_MIN_MAXTHREADS;
}

static OpcUa_Void opcua_pool_worker(OpcUa_Void* pArgument)
{
    OpcUa_PoolWorker* self = (OpcUa_PoolWorker*)pArgument;
    OpcUa_P_Lock_Enter(&g_poolMutex);
    for (;;)
    {
        OpcUa_PoolJob* job;
        while (g_poolHead == OpcUa_Null)
        {
            if (self->Stop)
            {
                if (self->Detached)
                    free(self);
                OpcUa_P_Lock_Leave(&g_poolMutex);
                return;
            }
            self->Idle = OpcUa_True;
            g_poolIdle++;
            OpcUa_P_Cond_Wait(&g_poolCond, &g_poolMutex);
            g_poolIdle--;
            self->Idle = OpcUa_False;
        }
        job = g_poolHead;
        g_poolHead = job->Next;
        if (g_poolHead == OpcUa_Null)
            g_poolTail = OpcUa_Null;
        g_poolQueued--;
        OpcUa_P_Lock_Leave(&g_poolMutex);
        job->Main(job->Argument);
        free(job);
        OpcUa_P_Lock_Enter(&g_poolMutex);
    }
}

/* Mutex held. Takes a queued job out of the queue. */
static void opcua_pool_unlink(OpcUa_PoolJob* job)
{
    OpcUa_PoolJob** link = &g_poolHead;
    OpcUa_PoolJob*  previous = OpcUa_Null;
    while (*link != OpcUa_Null && *link != job)
    {
        previous = *link;
        link = &(*link)->Next;
    }
    if (*link == OpcUa_Null)
        return;
    *link = job->Next;
    if (g_poolTail == job)
        g_poolTail = previous;
    g_poolQueued--;
}

OpcUa_StatusCode OpcUa_StackPool_Add(OpcUa_PoolJobMain* pfnJob, OpcUa_Void* pArgument)
{
    OpcUa_PoolJob* job = (OpcUa_PoolJob*)malloc(sizeof(OpcUa_PoolJob));
    if (job == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    job->Main = pfnJob;
    job->Argument = pArgument;
    job->Next = OpcUa_Null;

    OpcUa_P_Lock_Enter(&g_poolMutex);
    if (g_poolTail)
        g_poolTail->Next = job;
    else
        g_poolHead = job;
    g_poolTail = job;
    g_poolQueued++;
    if (g_poolIdle < g_poolQueued && g_poolThreads < opcua_pool_max_threads())
    {
        OpcUa_PoolWorker* worker = (OpcUa_PoolWorker*)calloc(1, sizeof(OpcUa_PoolWorker));
        if (worker != OpcUa_Null && OpcUa_IsGood(OpcUa_P_Worker_Start(&worker->Thread, opcua_pool_worker, worker, OpcUa_False)))
        {
            worker->Next = g_poolWorkers;
            g_poolWorkers = worker;
            g_poolThreads++;
        }
        else
        {
            free(worker);
        }
    }
    if (g_poolThreads == 0)
    {
        /* no thread could be started: take the job back */
        opcua_pool_unlink(job);
        OpcUa_P_Lock_Leave(&g_poolMutex);
        free(job);
        return OpcUa_BadInternalError;
    }
    OpcUa_P_Cond_Signal(&g_poolCond);
    OpcUa_P_Lock_Leave(&g_poolMutex);
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_StackPool_ThreadCount(void)
{
    OpcUa_UInt32 n;
    OpcUa_P_Lock_Enter(&g_poolMutex);
    n = g_poolThreads;
    OpcUa_P_Lock_Leave(&g_poolMutex);
    return n;
}

OpcUa_UInt32 OpcUa_StackPool_IdleCount(void)
{
    OpcUa_UInt32 n = 0;
    OpcUa_PoolWorker* worker;
    OpcUa_P_Lock_Enter(&g_poolMutex);
    for (worker = g_poolWorkers; worker != OpcUa_Null; worker = worker->Next)
        n += worker->Idle ? 1u : 0u;
    OpcUa_P_Lock_Leave(&g_poolMutex);
    return n;
}

OpcUa_Void OpcUa_StackPool_Shutdown(void)
{
    OpcUa_PoolWorker* worker;
    OpcUa_PoolWorker* joinList = OpcUa_Null;

    OpcUa_P_Lock_Enter(&g_poolMutex);
    worker = g_poolWorkers;
    g_poolWorkers = OpcUa_Null;
    g_poolThreads = 0;
    while (worker != OpcUa_Null)
    {
        OpcUa_PoolWorker* next = worker->Next;
        worker->Stop = OpcUa_True;
        if (worker->Idle && !OpcUa_P_Worker_IsCurrent(&worker->Thread))
        {
            worker->Next = joinList;
            joinList = worker;
        }
        else
        {
            /* inside a job (maybe this very call): it leaves when its job and the queue are done */
            worker->Detached = OpcUa_True;
            OpcUa_P_Worker_Detach(&worker->Thread);
        }
        worker = next;
    }
    OpcUa_P_Cond_Broadcast(&g_poolCond);
    OpcUa_P_Lock_Leave(&g_poolMutex);

    while (joinList != OpcUa_Null)
    {
        OpcUa_PoolWorker* next = joinList->Next;
        OpcUa_P_Worker_Join(&joinList->Thread);
        free(joinList);
        joinList = next;
    }
}
