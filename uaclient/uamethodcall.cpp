/*
 * Wraps a private copy of a session with a unique id and a count of running calls. The count and
 * its mutex let an owner hold back, through waitForCalls, until endCall has brought the count to
 * zero.
 */
#include <uaclient/uamethodcall.h>

#include <uabase/uasdktrace.h>
#include <uabase/uathread.h>

namespace UaClientSdk {

// fetch_add returns the value before the addition, so a counter at 0 gives the id 1. Without a
// session a default one is made, so the member is never null.
UaMethodCallRecord::UaMethodCallRecord(UaSession* pSession, std::atomic<OpcUa_UInt32>& objectCounter)
    : objectId(objectCounter.fetch_add(1, std::memory_order_relaxed) + 1),
      session(pSession ? new UaSession(*pSession) : new UaSession()),
      callsInProgress(0)
{
}

UaMethodCallRecord::~UaMethodCallRecord()
{
    delete session;
}

bool UaMethodCallRecord::isConnected() const
{
    return session->connectionStatus() == UaClient::Connected;
}

void UaMethodCallRecord::traceNotConnected(const char* operation)
{
    UaSdkTrace::logProgramFlow("<-- %s [ret=OpcUa_BadConnectionClosed] - Server not connected", operation);
}

void UaMethodCallRecord::traceExit(const char* operation, const UaStatus& status)
{
    UaSdkTrace::logProgramFlow("<-- %s [ret=0x%lx]", operation, (unsigned long)status.statusCode());
}

void UaMethodCallRecord::endCall()
{
    UaMutexGuard lock(&mutex);
    callsInProgress--;
}

void UaMethodCallRecord::waitForCalls()
{
    mutex.lock();
    // The mutex is free during the sleep, otherwise endCall could never lower the count. There is
    // no timeout.
    while (callsInProgress != 0)
    {
        mutex.unlock();
        UaThread::sleepMilliseconds(10);
        mutex.lock();
    }
    mutex.unlock();
}

// A negative expectedOutputs skips the count check. With 2 expected and 3 returned, the status
// turns bad although result still holds the 3 values.
UaStatus UaMethodCallRecord::callMethod(UaSession* session, ServiceSettings& serviceSettings,
                                        const MethodCallInput& request, MethodCallOutput& result,
                                        OpcUa_Int32 expectedOutputs, const char* operation)
{
    UaStatus status = session->call(serviceSettings, request, result);
    if (status.isGood() && expectedOutputs >= 0 &&
        result.outputArguments.length() != (OpcUa_UInt32)expectedOutputs)
    {
        UaSdkTrace::logError("Error: %s - number of call output arguments does not match method definition",
                             operation);
        status = OpcUa_BadStructureMissing;
    }
    return status;
}

} // namespace UaClientSdk
