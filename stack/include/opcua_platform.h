/* Platform layer: threads, locks, time, trace and process set-up. */
#ifndef OPCUA_PLATFORM_H
#define OPCUA_PLATFORM_H

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Recursive mutex. */
typedef OpcUa_Void* OpcUa_Mutex;
OpcUa_StatusCode OpcUa_Mutex_Create(OpcUa_Mutex* phMutex);
OpcUa_Void       OpcUa_Mutex_Delete(OpcUa_Mutex* phMutex);
OpcUa_Void       OpcUa_Mutex_Lock(OpcUa_Mutex hMutex);
OpcUa_Void       OpcUa_Mutex_Unlock(OpcUa_Mutex hMutex);

/* Counting semaphore with a maximum count. */
typedef OpcUa_Void* OpcUa_Semaphore;
OpcUa_StatusCode OpcUa_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue, OpcUa_UInt32 uMaxRange);
OpcUa_Void       OpcUa_Semaphore_Delete(OpcUa_Semaphore* phSemaphore);
OpcUa_StatusCode OpcUa_Semaphore_Wait(OpcUa_Semaphore hSemaphore);
/* BadTimeout when the time ran out. */
OpcUa_StatusCode OpcUa_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout);
/* BadTooManyPosts when the count would pass the maximum (nothing is posted then). */
OpcUa_StatusCode OpcUa_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount);

/* Threads: created stopped; Start returns with the thread running. A thread is started once. */
typedef OpcUa_Void* OpcUa_Thread;
typedef OpcUa_Void (OpcUa_PfnThreadMain)(OpcUa_Void* pArgument);
OpcUa_StatusCode OpcUa_Thread_Create(OpcUa_Thread* phThread, OpcUa_PfnThreadMain* pfnStartFunction, OpcUa_Void* pArgument);
/* Neither stops nor waits for the thread; frees the handle (joins or detaches internally). */
OpcUa_Void       OpcUa_Thread_Delete(OpcUa_Thread* phThread);
OpcUa_StatusCode OpcUa_Thread_Start(OpcUa_Thread hThread);
/* msecTimeout 0xFFFFFFFF: until the thread ended; 0: poll. BadTimeout when still running. */
OpcUa_StatusCode OpcUa_Thread_WaitForShutdown(OpcUa_Thread hThread, OpcUa_UInt32 msecTimeout);
OpcUa_Boolean    OpcUa_Thread_IsRunning(OpcUa_Thread hThread);
OpcUa_Void       OpcUa_Thread_Sleep(OpcUa_UInt32 msecTimeout);
OpcUa_UInt32     OpcUa_Thread_GetCurrentThreadId(void);

/* Monotonic milliseconds, for time-outs. */
OpcUa_UInt64     OpcUa_P_GetTickCount(void);

/* Trace. Levels are bits. */
#define OPCUA_TRACE_LEVEL_ERROR   0x00000020u
#define OPCUA_TRACE_LEVEL_WARNING 0x00000010u
#define OPCUA_TRACE_LEVEL_SYSTEM  0x00000008u
#define OPCUA_TRACE_LEVEL_INFO    0x00000004u
#define OPCUA_TRACE_LEVEL_DEBUG   0x00000002u
#define OPCUA_TRACE_LEVEL_CONTENT 0x00000001u

#define OPCUA_TRACE_OUTPUT_LEVEL_ERROR   0x00000020u
#define OPCUA_TRACE_OUTPUT_LEVEL_WARNING 0x00000030u
#define OPCUA_TRACE_OUTPUT_LEVEL_SYSTEM  0x00000038u
#define OPCUA_TRACE_OUTPUT_LEVEL_INFO    0x0000003Cu
#define OPCUA_TRACE_OUTPUT_LEVEL_DEBUG   0x0000003Eu
#define OPCUA_TRACE_OUTPUT_LEVEL_CONTENT 0x0000003Fu
#define OPCUA_TRACE_OUTPUT_LEVEL_ALL     0x000000FFu
#define OPCUA_TRACE_OUTPUT_LEVEL_NONE    0x00000000u

/* Receives every enabled trace line unformatted; stack lines end with a line end. */
typedef OpcUa_Void (OpcUa_P_TraceHook)(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, va_list ArgumentList);
extern OpcUa_P_TraceHook* g_OpcUa_P_TraceHook;

/* Returns true when the line passed the mask and the trace is on. */
OpcUa_Boolean OpcUa_Trace_Imp(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
OpcUa_Void    OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uNewTraceLevel);
OpcUa_UInt32  OpcUa_Trace_GetTraceLevel(void);
OpcUa_Void    OpcUa_Trace_Toggle(OpcUa_Boolean bActive);

#define OpcUa_Trace(level, ...) OpcUa_Trace_Imp((level), __VA_ARGS__)

/* Process set-up of the platform layer (random source, sockets, trace). */
OpcUa_StatusCode   OpcUa_P_Initialize(void);
OpcUa_Void         OpcUa_P_Clean(void);
/* Backslash-separated: version\source time stamp\build time stamp\vendor name\vendor info\compiler. */
const OpcUa_CharA* OpcUa_P_GetVersion(void);
/* Backslash-separated configuration text. */
const OpcUa_CharA* OpcUa_P_GetConfigString(void);

OPCUA_END_EXTERN_C
#endif
