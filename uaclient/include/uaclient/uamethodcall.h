// The part that the proxies of method-driven server objects (file, trust list, server
// configuration, certificate directory) share: their private record's common fields and the
// steps of one synchronous method call with the check of its output count.
#ifndef UACLIENT_UAMETHODCALL_H
#define UACLIENT_UAMETHODCALL_H

#include <atomic>

#include <uabase/uamutex.h>
#include <uaclient/uasession.h>

namespace UaClientSdk {

class UaMethodCallRecord
{
public:
    // A share of the given session's connection, or a new unconnected session for null. The
    // object id is the next value of the class's counter (the first object gets 1).
    UaMethodCallRecord(UaSession* session, std::atomic<OpcUa_UInt32>& objectCounter);
    virtual ~UaMethodCallRecord();

    // True only in the status Connected. Callers hold the mutex.
    bool isConnected() const;

    // The exit line of a call refused because the session is not connected, as in
    // "<-- UaFileObject::open [ret=OpcUa_BadConnectionClosed] - Server not connected".
    static void traceNotConnected(const char* operation);
    // "<-- <operation> [ret=0x...]"
    static void traceExit(const char* operation, const UaStatus& status);

    // Steps of a counted call: the counter goes up under the mutex (which the caller holds)
    // and down again in endCall, which takes the mutex itself.
    void beginCall() { callsInProgress++; }
    void endCall();
    // Waits in steps of 10 ms until no call of this object is running.
    void waitForCalls();

    // One method call. The status is that of UaSession::call (the method's own status when the
    // service succeeded). When it is Good and expectedOutputs is not negative, an output count
    // other than expectedOutputs gives BadStructureMissing with the error line
    // "Error: <operation> - number of call output arguments does not match method definition".
    static UaStatus callMethod(UaSession* session, ServiceSettings& serviceSettings, const MethodCallInput& request,
                               MethodCallOutput& result, OpcUa_Int32 expectedOutputs, const char* operation);

    UaMutex mutex;
    OpcUa_UInt32 objectId;
    UaSession* session;
    OpcUa_Int32 callsInProgress;

private:
    UaMethodCallRecord(const UaMethodCallRecord&) = delete;
    UaMethodCallRecord& operator=(const UaMethodCallRecord&) = delete;
};

} // namespace UaClientSdk

#endif
