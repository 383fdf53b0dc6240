/* The stack's callback thread pool. Process wide; threads live until the process ends. */
#include "opcua_threadpool_int.h"
#include "opcua_proxystub.h"

#include <pthread.h>
#include <stdlib.h>

typedef struct _OpcUa_PoolJob
{
    OpcUa_PoolJobMain*     Main;
    OpcUa_Void*            Argument;
    struct _OpcUa_PoolJob* Next;
} OpcUa_PoolJob;

static pthread_mutex_t g_poolMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t  g_poolCond = PTHREAD_COND_INITIALIZER;
static OpcUa_PoolJob*  g_poolHead;
static OpcUa_PoolJob*  g_poolTail;
static OpcUa_UInt32    g_poolThreads;
static OpcUa_UInt32    g_poolIdle;
static OpcUa_UInt32    g_poolQueued;

/* Callbacks may block (a caller's callback can wait for its own resources), so the pool keeps
   enough threads for that and never makes the adder wait. */
#define OPCUA_STACKPOOL_MIN_MAXTHREADS 32u

static OpcUa_UInt32 opcua_pool_max_threads(void)
{
    OpcUa_UInt32 configured = OpcUa_ProxyStub_g_Limits.ThreadPoolMaxThreads;
    return configured > OPCUA_STACKPOOL_MIN_MAXTHREADS ? configured : OPCUA_STACKPOOL_MIN_MAXTHREADS;
}

static void* opcua_pool_worker(void* pArgument)
{
    (void)pArgument;
    pthread_mutex_lock(&g_poolMutex);
    for (;;)
    {
        OpcUa_PoolJob* job;
        while (g_poolHead == OpcUa_Null)
        {
            g_poolIdle++;
            pthread_cond_wait(&g_poolCond, &g_poolMutex);
            g_poolIdle--;
        }
        job = g_poolHead;
        g_poolHead = job->Next;
        if (g_poolHead == OpcUa_Null)
            g_poolTail = OpcUa_Null;
        g_poolQueued--;
        pthread_mutex_unlock(&g_poolMutex);
        job->Main(job->Argument);
        free(job);
        pthread_mutex_lock(&g_poolMutex);
    }
    return OpcUa_Null;
}

OpcUa_StatusCode OpcUa_StackPool_Add(OpcUa_PoolJobMain* pfnJob, OpcUa_Void* pArgument)
{
    OpcUa_PoolJob* job = (OpcUa_PoolJob*)malloc(sizeof(OpcUa_PoolJob));
    if (job == OpcUa_Null)
        return OpcUa_BadOutOfMemory;
    job->Main = pfnJob;
    job->Argument = pArgument;
    job->Next = OpcUa_Null;

    pthread_mutex_lock(&g_poolMutex);
    if (g_poolTail)
        g_poolTail->Next = job;
    else
        g_poolHead = job;
    g_poolTail = job;
    g_poolQueued++;
    if (g_poolIdle < g_poolQueued && g_poolThreads < opcua_pool_max_threads())
    {
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&thread, &attr, opcua_pool_worker, OpcUa_Null) == 0)
            g_poolThreads++;
        pthread_attr_destroy(&attr);
    }
    if (g_poolThreads == 0)
    {
        /* no thread could be started: take the job back */
        g_poolHead = g_poolTail = OpcUa_Null;
        g_poolQueued = 0;
        pthread_mutex_unlock(&g_poolMutex);
        free(job);
        return OpcUa_BadInternalError;
    }
    pthread_cond_signal(&g_poolCond);
    pthread_mutex_unlock(&g_poolMutex);
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_StackPool_ThreadCount(void)
{
    OpcUa_UInt32 n;
    pthread_mutex_lock(&g_poolMutex);
    n = g_poolThreads;
    pthread_mutex_unlock(&g_poolMutex);
    return n;
}
