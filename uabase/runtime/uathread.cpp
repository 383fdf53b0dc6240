/*
 * Runs the virtual run() of a derived class on a stack thread. start() creates a thread whose
 * entry function receives the object itself, so the object has to outlive run(). An ended thread
 * can be started again, because each new start replaces the handle.
 */
#include <uabase/uathread.h>

#include <opcua_platform.h>
#include <opcua_statuscodes.h>
#include <uabase/uatrace.h>

// The stack thread is created by start(), so a failure to create it is reported there.
UaThread::UaThread()
    : m_pRecord(new Record{nullptr, true})
{
}

UaThread::~UaThread()
{
    OpcUa_Thread_Delete(&m_pRecord->hThread);
    delete m_pRecord;
}

void UaThread::threadEntry(void* pArgument)
{
    static_cast<UaThread*>(pArgument)->run();
}

OpcUa_StatusCode UaThread::start()
{
    // Starting a running thread changes nothing and counts as success.
    if (m_pRecord->hThread && OpcUa_Thread_IsRunning(m_pRecord->hThread))
        return OpcUa_Good;
    // A stack thread starts only once: every start uses a fresh one.
    OpcUa_Thread_Delete(&m_pRecord->hThread);
    OpcUa_StatusCode status = OpcUa_Thread_Create(&m_pRecord->hThread, &UaThread::threadEntry, this);
    if (OpcUa_IsBad(status))
        return status;
    m_pRecord->neverStarted = false;
    return OpcUa_Thread_Start(m_pRecord->hThread);
}

bool UaThread::isRunning() const
{
    return m_pRecord->hThread && OpcUa_Thread_IsRunning(m_pRecord->hThread);
}

bool UaThread::joinWithTimeout(OpcUa_UInt32 milliseconds)
{
    if (m_pRecord->hThread)
    {
        OpcUa_StatusCode ret = OpcUa_Thread_WaitForShutdown(m_pRecord->hThread, milliseconds);
        if (OpcUa_IsNotGood(ret))
            UaTraceLog::logError("Error: OpcUa_Thread_WaitForShutdown returned error [ret=0x%lx]",
                                 static_cast<unsigned long>(ret));
    }
    // True means the thread still runs after the wait, false that it has ended or was not started.
    // A failed wait is traced but not returned.
    return isRunning();
}

void UaThread::sleepMilliseconds(OpcUa_UInt32 milliseconds)
{
    OpcUa_Thread_Sleep(milliseconds);
}
