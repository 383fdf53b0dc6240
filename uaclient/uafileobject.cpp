/*
 * Calls the Open, Close, Read and Write methods of an OPC UA file object through the session and
 * keeps the returned handle for the calls that follow. Each call checks its state under the
 * private object's mutex, registers itself with beginCall, and releases the mutex before the
 * blocking server call. It reports endCall when it no longer needs the shared state, and the
 * destructor waits for such calls before deleting that state. A file is either opened here or
 * taken over with attachToOpenFile; reading, writing and closing are refused until then.
 */
#include <uaclient/uafileobject.h>

#include <opcua_identifiers.h>
#include <uabase/uasdktrace.h>
#include "uafileobject_p.h"

namespace UaClientSdk {

namespace {
// Shared by every file object in the process and atomic because objects may be created on
// different threads at once.
std::atomic<OpcUa_UInt32> g_fileObjectCount(0);
}

// isOpen alone decides whether a file is held; the initial handle 0 is a mere filler, and no check
// compares against it.
UaFileObjectPrivate::UaFileObjectPrivate(UaSession* pSession)
    : UaMethodCallRecord(pSession, g_fileObjectCount), fileHandle(0), isOpen(false)
{
}

UaFileObject::UaFileObject(UaSession* session) : d(new UaFileObjectPrivate(session))
{
    UaSdkTrace::logCtorDtor("Ctor UaFileObject");
}

// Closes a file still open, then waits for running calls before freeing the private part they use.
// The result of the close is dropped, so with the connection gone the handle is simply abandoned.
UaFileObject::~UaFileObject()
{
    UaSdkTrace::logCtorDtor("--> Dtor UaFileObject");
    d->mutex.lock();
    bool isOpen = d->isOpen;
    // Released before close, which locks the same mutex itself.
    d->mutex.unlock();
    if (isOpen)
    {
        ServiceSettings serviceSettings;
        close(serviceSettings);
    }
    d->waitForCalls();
    delete d;
    UaSdkTrace::logCtorDtor("<-- Dtor UaFileObject");
}

// Opens the file with the given mode byte, passed on unchecked. A lost connection is reported
// ahead of an already opened file. The object holds the file only after the server has answered
// and the handle was readable; on failure the stored node and handle stay as they were.
UaStatus UaFileObject::open(ServiceSettings& serviceSettings, const UaNodeId& fileNodeId, OpcUa_Byte mode)
{
    static const char* const op = "UaFileObject::open";
    UaSdkTrace::logProgramFlow("--> UaFileObject::open [FileObject=%u]", d->objectId);
    UaMutexGuard lock(&d->mutex);
    if (!d->isConnected())
    {
        UaMethodCallRecord::traceNotConnected(op);
        return OpcUa_BadConnectionClosed;
    }
    if (d->isOpen)
    {
        UaSdkTrace::logProgramFlow("<-- UaFileObject::open [ret=OpcUa_BadInvalidState] - File is already opened");
        return OpcUa_BadInvalidState;
    }
    // Registered while the mutex is still held, so no gap exists between the state check and the
    // moment the destructor can see the call. Every path after this must reach endCall, or
    // waitForCalls would not finish.
    d->beginCall();
    lock.unlock();

    MethodCallInput request;
    request.objectId = fileNodeId;
    request.methodId = UaNodeId(OpcUaId_FileType_Open, 0);
    request.inputArguments.allocate(1);
    request.inputArguments[0].Datatype = OpcUaType_Byte;
    request.inputArguments[0].Value.Byte = mode;
    MethodCallOutput result;
    UaStatus status = UaMethodCallRecord::callMethod(d->session, serviceSettings, request, result, 1, op);
    if (status.isGood())
    {
        OpcUa_UInt32 handle = 0;
        // The conversion status becomes the result of open, so an output that is no usable number
        // fails the call.
        status = UaVariant(result.outputArguments[0]).convertToUInt32(handle);
        if (status.isGood())
        {
            // Handle, node and flag change under one lock, so another thread cannot pair a new
            // handle with an old node.
            UaMutexGuard stateLock(&d->mutex);
            d->fileHandle = handle;
            d->fileNodeId = fileNodeId;
            d->isOpen = true;
        }
    }
    // Comes after the last use of d: a waiting destructor may delete it from here on, so the lines
    // below touch only locals and static functions.
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Closes the held file on the server. Only a good status clears the local state; after a failure
// the file still counts as open and close can be called again.
UaStatus UaFileObject::close(ServiceSettings& serviceSettings)
{
    static const char* const op = "UaFileObject::close";
    UaSdkTrace::logProgramFlow("--> UaFileObject::close [FileObject=%u]", d->objectId);
    UaMutexGuard lock(&d->mutex);
    if (!d->isConnected())
    {
        UaMethodCallRecord::traceNotConnected(op);
        return OpcUa_BadConnectionClosed;
    }
    if (!d->isOpen)
    {
        UaSdkTrace::logProgramFlow("<-- UaFileObject::close [ret=OpcUa_BadInvalidState] - File is not opened");
        return OpcUa_BadInvalidState;
    }
    d->beginCall();
    MethodCallInput request;
    // Node and handle are copied together under the mutex, since attachToOpenFile may replace both
    // while the request is under way.
    request.objectId = d->fileNodeId;
    OpcUa_UInt32 handle = d->fileHandle;
    lock.unlock();

    request.methodId = UaNodeId(OpcUaId_FileType_Close, 0);
    request.inputArguments.allocate(1);
    request.inputArguments[0].Datatype = OpcUaType_UInt32;
    request.inputArguments[0].Value.UInt32 = handle;
    MethodCallOutput result;
    UaStatus status = UaMethodCallRecord::callMethod(d->session, serviceSettings, request, result, -1, op);
    if (status.isGood())
    {
        UaMutexGuard stateLock(&d->mutex);
        d->markClosed();
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Requests up to length bytes, handing the number to the server as given. The caller's data is
// replaced only on success and otherwise left alone.
UaStatus UaFileObject::read(ServiceSettings& serviceSettings, OpcUa_Int32 length, UaByteString& data)
{
    static const char* const op = "UaFileObject::read";
    UaSdkTrace::logProgramFlow("--> UaFileObject::read [FileObject=%u]", d->objectId);
    UaMutexGuard lock(&d->mutex);
    if (!d->isConnected())
    {
        UaMethodCallRecord::traceNotConnected(op);
        return OpcUa_BadConnectionClosed;
    }
    if (!d->isOpen)
    {
        UaSdkTrace::logProgramFlow("<-- UaFileObject::read [ret=OpcUa_BadInvalidState] - File is not opened");
        return OpcUa_BadInvalidState;
    }
    d->beginCall();
    MethodCallInput request;
    request.objectId = d->fileNodeId;
    OpcUa_UInt32 handle = d->fileHandle;
    lock.unlock();

    request.methodId = UaNodeId(OpcUaId_FileType_Read, 0);
    request.inputArguments.allocate(2);
    request.inputArguments[0].Datatype = OpcUaType_UInt32;
    request.inputArguments[0].Value.UInt32 = handle;
    request.inputArguments[1].Datatype = OpcUaType_Int32;
    request.inputArguments[1].Value.Int32 = length;
    MethodCallOutput result;
    UaStatus status = UaMethodCallRecord::callMethod(d->session, serviceSettings, request, result, 1, op);
    if (status.isGood())
    {
        OpcUa_Variant& output = result.outputArguments[0];
        // The type is checked before the union is read, because taking another type's value as a
        // byte string would yield a bogus pointer and length. An array of byte strings is refused
        // too.
        if (output.Datatype != OpcUaType_ByteString || output.ArrayType != OpcUa_VariantArrayType_Scalar)
        {
            UaSdkTrace::logError("Error: UaFileObject::read - returned argument for data is not a ByteString");
            status = OpcUa_BadStructureMissing;
        }
        else
        {
            // The received bytes move into data; the variant keeps a null byte string.
            data.adoptRaw(&output.Value.ByteString);
        }
    }
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Sends the bytes without copying them, so data must stay unchanged until the call returns.
UaStatus UaFileObject::write(ServiceSettings& serviceSettings, UaByteString& data)
{
    static const char* const op = "UaFileObject::write";
    UaSdkTrace::logProgramFlow("--> UaFileObject::write [FileObject=%u]", d->objectId);
    UaMutexGuard lock(&d->mutex);
    if (!d->isConnected())
    {
        UaMethodCallRecord::traceNotConnected(op);
        return OpcUa_BadConnectionClosed;
    }
    if (!d->isOpen)
    {
        UaSdkTrace::logProgramFlow("<-- UaFileObject::write [ret=OpcUa_BadInvalidState] - File is not opened");
        return OpcUa_BadInvalidState;
    }
    d->beginCall();
    MethodCallInput request;
    request.objectId = d->fileNodeId;
    OpcUa_UInt32 handle = d->fileHandle;
    lock.unlock();

    request.methodId = UaNodeId(OpcUaId_FileType_Write, 0);
    request.inputArguments.allocate(2);
    request.inputArguments[0].Datatype = OpcUaType_UInt32;
    request.inputArguments[0].Value.UInt32 = handle;
    // The caller's bytes are lent to the request and taken back after the call.
    const OpcUa_ByteString* bytes = data;
    request.inputArguments[1].Datatype = OpcUaType_ByteString;
    request.inputArguments[1].Value.ByteString = *bytes;
    MethodCallOutput result;
    UaStatus status = UaMethodCallRecord::callMethod(d->session, serviceSettings, request, result, -1, op);
    // Initialize resets the variant without freeing it, unlike a clear. The request then has
    // nothing to release, and the buffer stays with the caller.
    OpcUa_Variant_Initialize(&request.inputArguments[1]);
    d->endCall();
    UaMethodCallRecord::traceExit(op, status);
    return status;
}

// Takes over a handle obtained elsewhere, without asking the server whether it is valid.
void UaFileObject::attachToOpenFile(const UaNodeId& fileNodeId, OpcUa_UInt32 fileHandle)
{
    UaSdkTrace::logProgramFlow("--> UaFileObject::attachToOpenFile [FileObject=%u]", d->objectId);
    d->mutex.lock();
    // Holding handle 5 on node A, attaching 5 on A closes nothing, while 7 on A or 5 on node B
    // closes the old handle first. Handles are compared together with their node.
    const bool replacesOpenFile = d->isOpen && !(d->fileHandle == fileHandle && d->fileNodeId == fileNodeId);
    d->mutex.unlock();
    if (replacesOpenFile)
    {
        // The handle held so far would stay open on the server for the session's lifetime:
        // close it first; its result is ignored, as on destruction.
        ServiceSettings serviceSettings;
        close(serviceSettings);
    }
    {
        UaMutexGuard lock(&d->mutex);
        d->fileHandle = fileHandle;
        d->fileNodeId = fileNodeId;
        d->isOpen = true;
    }
    UaSdkTrace::logProgramFlow("<-- UaFileObject::attachToOpenFile");
}

// Returns the stored value without checking isOpen; it is 0 before the first open or attach.
OpcUa_UInt32 UaFileObject::fileHandle() const
{
    UaMutexGuard lock(&d->mutex);
    return d->fileHandle;
}

// Returned by value, so a later attach does not alter what the caller got.
UaNodeId UaFileObject::fileNodeId() const
{
    UaMutexGuard lock(&d->mutex);
    return d->fileNodeId;
}

} // namespace UaClientSdk
