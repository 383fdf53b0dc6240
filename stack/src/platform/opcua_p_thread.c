/* Mutexes, semaphores, threads and time over POSIX threads. */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "opcua_memory.h"
#include "opcua_platform.h"
#include "opcua_statuscodes.h"

/* Absolute CLOCK_MONOTONIC time msec from now. */
static void opcua_p_deadline(OpcUa_UInt32 msec, struct timespec* pDeadline)
{
    clock_gettime(CLOCK_MONOTONIC, pDeadline);
    pDeadline->tv_sec += (time_t)(msec / 1000u);
    pDeadline->tv_nsec += (long)(msec % 1000u) * 1000000L;
    /* Both parts are below one second, so their sum stays under two and a single carry is enough.
       With 1500 ms asked at tv_nsec 700000000, the sum is 1200000000, which becomes one more
       second and 200000000. */
    if (pDeadline->tv_nsec >= 1000000000L)
    {
        pDeadline->tv_sec += 1;
        pDeadline->tv_nsec -= 1000000000L;
    }
}

/* Returns 0 or the pthread error number. Conditions made here measure timed waits on the clock
   opcua_p_deadline reads; the default would be CLOCK_REALTIME, and the two would not match. */
static int opcua_p_cond_init_monotonic(pthread_cond_t* pCond)
{
    pthread_condattr_t attr;
    int r = pthread_condattr_init(&attr);
    if (r != 0)
    {
        return r;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    r = pthread_cond_init(pCond, &attr);
    pthread_condattr_destroy(&attr);
    return r;
}

/* ---------------------------------------------------------------- Mutex */

OpcUa_StatusCode OpcUa_Mutex_Create(OpcUa_Mutex* phMutex)
{
    pthread_mutex_t* m;
    pthread_mutexattr_t attr;
    OpcUa_ReturnErrorIfArgumentNull(phMutex);
    *phMutex = OpcUa_Null;
    m = (pthread_mutex_t*)OpcUa_Memory_Alloc(sizeof(pthread_mutex_t));
    if (m == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    if (pthread_mutexattr_init(&attr) != 0)
    {
        OpcUa_Memory_Free(m);
        return OpcUa_BadInternalError;
    }
    /* Recursive: the holder may lock again, and the mutex is free for others only after as many
       unlocks as locks. */
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(m, &attr) != 0)
    {
        pthread_mutexattr_destroy(&attr);
        OpcUa_Memory_Free(m);
        return OpcUa_BadInternalError;
    }
    pthread_mutexattr_destroy(&attr);
    *phMutex = m;
    return OpcUa_Good;
}

/* Clears the caller's handle, so a second call through the same variable does nothing. No thread
   may hold the mutex or wait for it at this point. */
OpcUa_Void OpcUa_Mutex_Delete(OpcUa_Mutex* phMutex)
{
    if (phMutex == OpcUa_Null || *phMutex == OpcUa_Null)
    {
        return;
    }
    pthread_mutex_destroy((pthread_mutex_t*)*phMutex);
    OpcUa_Memory_Free(*phMutex);
    *phMutex = OpcUa_Null;
}

OpcUa_Void OpcUa_Mutex_Lock(OpcUa_Mutex hMutex)
{
    if (hMutex != OpcUa_Null)
    {
        pthread_mutex_lock((pthread_mutex_t*)hMutex);
    }
}

OpcUa_Void OpcUa_Mutex_Unlock(OpcUa_Mutex hMutex)
{
    if (hMutex != OpcUa_Null)
    {
        pthread_mutex_unlock((pthread_mutex_t*)hMutex);
    }
}

/* ---------------------------------------------------------------- Semaphore */

typedef struct _OpcUa_P_Semaphore
{
    /* Guards Count; a waiter gives it up while it sleeps on Available. */
    pthread_mutex_t Lock;
    pthread_cond_t  Available;
    /* Stays between 0 and Maximum: Create checks the start value, TimedWait takes one only when
       Count is above 0, and Post refuses what would not fit. */
    OpcUa_UInt32    Count;
    OpcUa_UInt32    Maximum;
} OpcUa_P_Semaphore;

OpcUa_StatusCode OpcUa_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue, OpcUa_UInt32 uMaxRange)
{
    OpcUa_P_Semaphore* s;
    OpcUa_ReturnErrorIfArgumentNull(phSemaphore);
    *phSemaphore = OpcUa_Null;
    if (uMaxRange == 0 || uInitalValue > uMaxRange)
    {
        return OpcUa_BadInvalidArgument;
    }
    s = (OpcUa_P_Semaphore*)OpcUa_Memory_Alloc(sizeof(OpcUa_P_Semaphore));
    if (s == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    if (pthread_mutex_init(&s->Lock, OpcUa_Null) != 0)
    {
        OpcUa_Memory_Free(s);
        return OpcUa_BadInternalError;
    }
    /* From here on each failure has to undo the steps before it, in reverse order, as the handle
       is stored only once everything is ready. */
    if (opcua_p_cond_init_monotonic(&s->Available) != 0)
    {
        pthread_mutex_destroy(&s->Lock);
        OpcUa_Memory_Free(s);
        return OpcUa_BadInternalError;
    }
    s->Count = uInitalValue;
    s->Maximum = uMaxRange;
    *phSemaphore = s;
    return OpcUa_Good;
}

/* No thread may still be waiting or posting: the lock and condition are destroyed and the record
   is freed without any check for users. */
OpcUa_Void OpcUa_Semaphore_Delete(OpcUa_Semaphore* phSemaphore)
{
    OpcUa_P_Semaphore* s;
    if (phSemaphore == OpcUa_Null || *phSemaphore == OpcUa_Null)
    {
        return;
    }
    s = (OpcUa_P_Semaphore*)*phSemaphore;
    pthread_cond_destroy(&s->Available);
    pthread_mutex_destroy(&s->Lock);
    OpcUa_Memory_Free(s);
    *phSemaphore = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_Semaphore_Wait(OpcUa_Semaphore hSemaphore)
{
    return OpcUa_Semaphore_TimedWait(hSemaphore, OpcUa_Infinite);
}

/* Takes one unit, waiting up to msecTimeout for it. A timeout of 0 works as a poll: the deadline
   is already reached, so an empty semaphore gives BadTimeout at once. */
OpcUa_StatusCode OpcUa_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout)
{
    OpcUa_P_Semaphore* s = (OpcUa_P_Semaphore*)hSemaphore;
    struct timespec deadline;
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_ReturnErrorIfArgumentNull(hSemaphore);
    /* The deadline is absolute and computed once, so waking early and waiting again does not
       lengthen the total wait. For OpcUa_Infinite it stays unset and is not read. */
    if (msecTimeout != OpcUa_Infinite)
    {
        opcua_p_deadline(msecTimeout, &deadline);
    }
    pthread_mutex_lock(&s->Lock);
    /* A loop, because a wake-up can be spurious or another thread may have taken the unit first. A
       timeout counts only if Count is still 0; a unit posted just as time ran out is still taken. */
    while (s->Count == 0)
    {
        if (msecTimeout == OpcUa_Infinite)
        {
            pthread_cond_wait(&s->Available, &s->Lock);
        }
        else if (pthread_cond_timedwait(&s->Available, &s->Lock, &deadline) == ETIMEDOUT && s->Count == 0)
        {
            status = OpcUa_BadTimeout;
            break;
        }
    }
    if (OpcUa_IsGood(status))
    {
        s->Count--;
    }
    pthread_mutex_unlock(&s->Lock);
    return status;
}

/* Adds all of uReleaseCount or nothing. With Maximum 5 and Count 3, posting 3 fails with
   BadTooManyPosts and Count stays 3, while posting 2 fills it to 5. */
OpcUa_StatusCode OpcUa_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount)
{
    OpcUa_P_Semaphore* s = (OpcUa_P_Semaphore*)hSemaphore;
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_ReturnErrorIfArgumentNull(hSemaphore);
    if (uReleaseCount == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    pthread_mutex_lock(&s->Lock);
    /* Compared by subtraction, as Count + uReleaseCount could wrap around; Maximum - Count cannot,
       since Count never exceeds Maximum. */
    if (uReleaseCount > s->Maximum - s->Count)
    {
        status = OpcUa_BadTooManyPosts;
    }
    else
    {
        s->Count += uReleaseCount;
        /* One unit can satisfy one waiter, so one is woken. Several units may serve several
           waiters, so all wake, and those that find Count at 0 again go back to waiting. */
        if (uReleaseCount == 1)
        {
            pthread_cond_signal(&s->Available);
        }
        else
        {
            pthread_cond_broadcast(&s->Available);
        }
    }
    pthread_mutex_unlock(&s->Lock);
    return status;
}

/* ---------------------------------------------------------------- Thread */

#define OPCUA_P_THREAD_CREATED 0
#define OPCUA_P_THREAD_RUNNING 1
#define OPCUA_P_THREAD_ENDED   2

/* Shared by the handle and the running thread; the last of the two frees it. */
typedef struct _OpcUa_P_Thread
{
    /* Guards State and Joined, and is held by Start while the thread is being made. */
    pthread_mutex_t      Lock;
    pthread_cond_t       Ended;
    pthread_t            Thread;
    OpcUa_PfnThreadMain* Main;
    OpcUa_Void*          Argument;
    /* One reference for the handle from Create to Delete, and one for the thread from Start until
       its entry function is done. */
    atomic_int           References;
    /* Moves from CREATED to RUNNING to ENDED, and back to CREATED only when pthread_create fails.
       An ended thread cannot be started again. */
    int                  State;
    int                  Joined;   /* pthread_join done or thread detached */
} OpcUa_P_Thread;

/* Drops one reference. The caller must not hold Lock or touch t afterwards, since the record may
   be gone. Acquire-release ordering makes the other side's last writes visible before the record
   is freed. */
static void opcua_p_thread_release(OpcUa_P_Thread* t)
{
    if (atomic_fetch_sub_explicit(&t->References, 1, memory_order_acq_rel) == 1)
    {
        pthread_cond_destroy(&t->Ended);
        pthread_mutex_destroy(&t->Lock);
        OpcUa_Memory_Free(t);
    }
}

/* A new thread takes its creator's name; ours get their own, so a thread of the stack started from
   a named application thread is never counted or shown as one of that thread's kind. */
static void opcua_p_name_thread(const char* name)
{
    (void)pthread_setname_np(pthread_self(), name);
}

/* Runs the user's function, then marks the thread as ended and wakes the waiters. Its own
   reference keeps t valid throughout, even if the handle was deleted while Main was still running. */
static void* opcua_p_thread_entry(void* pArgument)
{
    OpcUa_P_Thread* t = (OpcUa_P_Thread*)pArgument;
    opcua_p_name_thread("ua thread");
    t->Main(t->Argument);
    pthread_mutex_lock(&t->Lock);
    t->State = OPCUA_P_THREAD_ENDED;
    pthread_cond_broadcast(&t->Ended);
    pthread_mutex_unlock(&t->Lock);
    /* Comes after the unlock, because this may destroy Lock and free t. */
    opcua_p_thread_release(t);
    return OpcUa_Null;
}

/* Only prepares the record; no system thread exists until OpcUa_Thread_Start. The handle must be
   given to OpcUa_Thread_Delete even if it is never started. */
OpcUa_StatusCode OpcUa_Thread_Create(OpcUa_Thread* phThread, OpcUa_PfnThreadMain* pfnStartFunction, OpcUa_Void* pArgument)
{
    OpcUa_P_Thread* t;
    OpcUa_ReturnErrorIfArgumentNull(phThread);
    *phThread = OpcUa_Null;
    OpcUa_ReturnErrorIfArgumentNull(pfnStartFunction);
    t = (OpcUa_P_Thread*)OpcUa_Memory_Alloc(sizeof(OpcUa_P_Thread));
    if (t == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* Also sets Joined to 0, meaning that the thread is still to be joined or detached once
       started. */
    memset(t, 0, sizeof(*t));
    if (pthread_mutex_init(&t->Lock, OpcUa_Null) != 0)
    {
        OpcUa_Memory_Free(t);
        return OpcUa_BadInternalError;
    }
    if (opcua_p_cond_init_monotonic(&t->Ended) != 0)
    {
        pthread_mutex_destroy(&t->Lock);
        OpcUa_Memory_Free(t);
        return OpcUa_BadInternalError;
    }
    t->Main = pfnStartFunction;
    t->Argument = pArgument;
    atomic_init(&t->References, 1);
    t->State = OPCUA_P_THREAD_CREATED;
    *phThread = t;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Thread_Start(OpcUa_Thread hThread)
{
    OpcUa_P_Thread* t = (OpcUa_P_Thread*)hThread;
    OpcUa_ReturnErrorIfArgumentNull(hThread);
    pthread_mutex_lock(&t->Lock);
    if (t->State != OPCUA_P_THREAD_CREATED)
    {
        pthread_mutex_unlock(&t->Lock);
        return OpcUa_BadInvalidState;
    }
    /* Running from here on, so IsRunning is true when Start returns. */
    t->State = OPCUA_P_THREAD_RUNNING;
    /* The new thread's reference is taken before it exists, since it could otherwise finish and
       release a reference nobody had counted. Relaxed order is enough because the caller's handle
       already keeps the record alive. */
    atomic_fetch_add_explicit(&t->References, 1, memory_order_relaxed);
    if (pthread_create(&t->Thread, OpcUa_Null, opcua_p_thread_entry, t) != 0)
    {
        /* No thread was made, so both changes are taken back and Start can be tried again. Lock
           has been held since the state check, so no other caller saw RUNNING. */
        t->State = OPCUA_P_THREAD_CREATED;
        atomic_fetch_sub_explicit(&t->References, 1, memory_order_relaxed);
        pthread_mutex_unlock(&t->Lock);
        return OpcUa_BadResourceUnavailable;
    }
    pthread_mutex_unlock(&t->Lock);
    return OpcUa_Good;
}

/* Waits for the start function to end; it does not ask it to stop. Several threads may wait at
   once, and a later call on an ended thread returns Good again. */
OpcUa_StatusCode OpcUa_Thread_WaitForShutdown(OpcUa_Thread hThread, OpcUa_UInt32 msecTimeout)
{
    OpcUa_P_Thread* t = (OpcUa_P_Thread*)hThread;
    struct timespec deadline;
    int join = 0;
    OpcUa_ReturnErrorIfArgumentNull(hThread);
    if (msecTimeout != OpcUa_Infinite)
    {
        opcua_p_deadline(msecTimeout, &deadline);
    }
    pthread_mutex_lock(&t->Lock);
    /* Never started, so there is nothing to wait for or to join. */
    if (t->State == OPCUA_P_THREAD_CREATED)
    {
        pthread_mutex_unlock(&t->Lock);
        return OpcUa_Good;
    }
    /* With a timeout of 0 the call cannot block, so a thread may poll itself and gets BadTimeout
       below. Thread is valid here, as Start stores it before giving up Lock. */
    if (t->State == OPCUA_P_THREAD_RUNNING && msecTimeout != 0 && pthread_equal(pthread_self(), t->Thread))
    {
        /* A thread waiting for its own end would wait forever. */
        pthread_mutex_unlock(&t->Lock);
        return OpcUa_BadInvalidState;
    }
    while (t->State == OPCUA_P_THREAD_RUNNING)
    {
        if (msecTimeout == OpcUa_Infinite)
        {
            pthread_cond_wait(&t->Ended, &t->Lock);
        }
        else if (msecTimeout == 0 ||
                 (pthread_cond_timedwait(&t->Ended, &t->Lock, &deadline) == ETIMEDOUT &&
                  t->State == OPCUA_P_THREAD_RUNNING))
        {
            pthread_mutex_unlock(&t->Lock);
            return OpcUa_BadTimeout;
        }
    }
    /* A pthread may be joined only once. The flag is claimed under Lock, so one waiter does the
       join and the others skip it; joining after the unlock keeps Lock free meanwhile. */
    if (!t->Joined)
    {
        t->Joined = 1;
        join = 1;
    }
    pthread_mutex_unlock(&t->Lock);
    if (join)
    {
        /* The entry function has returned; this only reaps the thread. */
        pthread_join(t->Thread, OpcUa_Null);
    }
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_Thread_IsRunning(OpcUa_Thread hThread)
{
    OpcUa_P_Thread* t = (OpcUa_P_Thread*)hThread;
    OpcUa_Boolean running;
    if (t == OpcUa_Null)
    {
        return OpcUa_False;
    }
    pthread_mutex_lock(&t->Lock);
    running = t->State == OPCUA_P_THREAD_RUNNING ? OpcUa_True : OpcUa_False;
    pthread_mutex_unlock(&t->Lock);
    return running;
}

/* Gives up the handle without waiting. A running thread carries on with its own reference and
   frees the record when it ends; otherwise the release below does so. */
OpcUa_Void OpcUa_Thread_Delete(OpcUa_Thread* phThread)
{
    OpcUa_P_Thread* t;
    if (phThread == OpcUa_Null || *phThread == OpcUa_Null)
    {
        return;
    }
    t = (OpcUa_P_Thread*)*phThread;
    *phThread = OpcUa_Null;
    pthread_mutex_lock(&t->Lock);
    /* A thread that was never started has no pthread to detach, and one already joined must not be
       detached. */
    if (t->State != OPCUA_P_THREAD_CREATED && !t->Joined)
    {
        /* Nobody waits for it any more: let the system reap it. */
        t->Joined = 1;
        pthread_detach(t->Thread);
    }
    pthread_mutex_unlock(&t->Lock);
    opcua_p_thread_release(t);
}

OpcUa_Void OpcUa_Thread_Sleep(OpcUa_UInt32 msecTimeout)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(msecTimeout / 1000u);
    ts.tv_nsec = (long)(msecTimeout % 1000u) * 1000000L;
    /* When a signal interrupts the sleep, nanosleep writes the time left into ts, so the next
       round sleeps only the remainder. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

/* Gives the kernel's thread id, not the pthread_t, which is an opaque handle with meaning only
   inside the process. */
OpcUa_UInt32 OpcUa_Thread_GetCurrentThreadId(void)
{
    return (OpcUa_UInt32)syscall(SYS_gettid);
}

/* Milliseconds from a fixed but arbitrary start, so only differences and deadlines built from it
   have meaning. Fractions are cut off: 12 s and 345678901 ns give 12345. */
OpcUa_UInt64 OpcUa_P_GetTickCount(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (OpcUa_UInt64)ts.tv_sec * 1000u + (OpcUa_UInt64)(ts.tv_nsec / 1000000L);
}

/* ---------------------------------------------------------------- embedded locks, conditions, workers */

#include "opcua_p_sync_int.h"

/* Without bErrorCheck, a holder that enters again may block itself forever, so EnterChecked needs
   a lock made with it. */
OpcUa_StatusCode OpcUa_P_Lock_Init(OpcUa_P_Lock* pLock, OpcUa_Boolean bErrorCheck)
{
    pthread_mutexattr_t attr;
    int r;
    if (pthread_mutexattr_init(&attr) != 0)
        return OpcUa_BadInternalError;
    pthread_mutexattr_settype(&attr, bErrorCheck ? PTHREAD_MUTEX_ERRORCHECK : PTHREAD_MUTEX_DEFAULT);
    r = pthread_mutex_init(&pLock->Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return r == 0 ? OpcUa_Good : OpcUa_BadInternalError;
}

OpcUa_Void OpcUa_P_Lock_Destroy(OpcUa_P_Lock* pLock)
{
    pthread_mutex_destroy(&pLock->Mutex);
}

OpcUa_StatusCode OpcUa_P_Lock_EnterChecked(OpcUa_P_Lock* pLock)
{
    return pthread_mutex_lock(&pLock->Mutex) == 0 ? OpcUa_Good : OpcUa_BadInvalidState;
}

/* The CLOCK_REALTIME time nDeadline (monotonic ms) stands for: timed mutex waits use that clock. */
static void opcua_p_realtime_deadline(OpcUa_UInt64 nDeadline, struct timespec* pTs)
{
    OpcUa_UInt64 now = OpcUa_P_GetTickCount();
    /* A deadline already passed gives 0 rather than a wrapped, huge difference. With nDeadline
       10000 and now 7500, 2500 ms are left: 2 s and 500000000 ns are added. */
    OpcUa_UInt64 left = nDeadline > now ? nDeadline - now : 0;
    clock_gettime(CLOCK_REALTIME, pTs);
    pTs->tv_sec += (time_t)(left / 1000u);
    pTs->tv_nsec += (long)((left % 1000u) * 1000000u);
    if (pTs->tv_nsec >= 1000000000L)
    {
        pTs->tv_sec += 1;
        pTs->tv_nsec -= 1000000000L;
    }
}

/* A deadline in the past still gets the lock if it is free. */
OpcUa_StatusCode OpcUa_P_Lock_EnterUntil(OpcUa_P_Lock* pLock, OpcUa_UInt64 nDeadline)
{
    struct timespec ts;
    if (nDeadline == 0)
    {
        pthread_mutex_lock(&pLock->Mutex);
        return OpcUa_Good;
    }
    /* The common case of a free lock needs no clock reads. */
    if (pthread_mutex_trylock(&pLock->Mutex) == 0)
        return OpcUa_Good;
    opcua_p_realtime_deadline(nDeadline, &ts);
    return pthread_mutex_timedlock(&pLock->Mutex, &ts) == 0 ? OpcUa_Good : OpcUa_BadTimeout;
}

OpcUa_StatusCode OpcUa_P_Cond_Init(OpcUa_P_Cond* pCond)
{
    return opcua_p_cond_init_monotonic(&pCond->Cond) == 0 ? OpcUa_Good : OpcUa_BadInternalError;
}

OpcUa_Void OpcUa_P_Cond_Destroy(OpcUa_P_Cond* pCond)
{
    pthread_cond_destroy(&pCond->Cond);
}

/* The caller must hold pLock, and holds it again on return whatever the result. True does not
   prove a signal, so the awaited state has to be checked in a loop. */
OpcUa_Boolean OpcUa_P_Cond_WaitUntil(OpcUa_P_Cond* pCond, OpcUa_P_Lock* pLock, OpcUa_UInt64 nDeadline)
{
    struct timespec ts;
    OpcUa_UInt64 now;
    if (nDeadline == 0)
    {
        pthread_cond_wait(&pCond->Cond, &pLock->Mutex);
        return OpcUa_True;
    }
    now = OpcUa_P_GetTickCount();
    /* Returns without giving up pLock, so the caller's state cannot have changed during this call. */
    if (now >= nDeadline)
        return OpcUa_False;
    /* Capped so that the 64-bit difference fits the 32-bit argument. If 3000000000 ms are left,
       the wait ends after 2147483647, and the tick check below returns true, so the caller's loop
       waits for the rest. */
    opcua_p_deadline((OpcUa_UInt32)(nDeadline - now > 0x7FFFFFFFu ? 0x7FFFFFFFu : nDeadline - now), &ts);
    return pthread_cond_timedwait(&pCond->Cond, &pLock->Mutex, &ts) != ETIMEDOUT || OpcUa_P_GetTickCount() < nDeadline;
}

OpcUa_StatusCode OpcUa_P_RwLock_Init(OpcUa_P_RwLock* pLock)
{
    return pthread_rwlock_init(&pLock->Lock, OpcUa_Null) == 0 ? OpcUa_Good : OpcUa_BadInternalError;
}

OpcUa_Void OpcUa_P_RwLock_Destroy(OpcUa_P_RwLock* pLock)
{
    pthread_rwlock_destroy(&pLock->Lock);
}

static void* opcua_p_worker_entry(void* pArgument)
{
    OpcUa_P_Worker* worker = (OpcUa_P_Worker*)pArgument;
    opcua_p_name_thread("ua stack");
    worker->Main(worker->Argument);
    return OpcUa_Null;
}

/* The record itself is handed to the new thread, not a copy, so it must stay in place until the
   thread has read Main and Argument, and for a joinable worker until it is joined or detached. */
OpcUa_StatusCode OpcUa_P_Worker_Start(OpcUa_P_Worker* pWorker, OpcUa_P_WorkerMain* pfnMain, OpcUa_Void* pArgument,
                                      OpcUa_Boolean bDetached)
{
    pthread_attr_t attr;
    int r;
    /* Filled in before pthread_create, as the new thread may run before that call returns. */
    pWorker->Main = pfnMain;
    pWorker->Argument = pArgument;
    if (pthread_attr_init(&attr) != 0)
        return OpcUa_BadResourceUnavailable;
    if (bDetached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    r = pthread_create(&pWorker->Thread, &attr, opcua_p_worker_entry, pWorker);
    pthread_attr_destroy(&attr);
    return r == 0 ? OpcUa_Good : OpcUa_BadResourceUnavailable;
}

/* Blocks until Main has returned. Call it once at most, and not for a worker that was detached or
   failed to start. */
OpcUa_Void OpcUa_P_Worker_Join(OpcUa_P_Worker* pWorker)
{
    pthread_join(pWorker->Thread, OpcUa_Null);
}

OpcUa_Void OpcUa_P_Worker_Detach(OpcUa_P_Worker* pWorker)
{
    pthread_detach(pWorker->Thread);
}

/* Needs a worker that was started, since Thread has no meaning before. It lets code that may run
   on the worker avoid joining itself. */
OpcUa_Boolean OpcUa_P_Worker_IsCurrent(const OpcUa_P_Worker* pWorker)
{
    return pthread_equal(pWorker->Thread, pthread_self()) ? OpcUa_True : OpcUa_False;
}
