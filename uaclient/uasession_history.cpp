// History reads of a session (raw or modified values, events) and the completion routines of
// asynchronous responses that report to the session callback.
#include <uaclient/uasession_history.h>

#include <opcua_clientapi.h>
#include <opcua_encodeableobject.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include "ualaterelease_p.h"
#include "uasession_p.h"

namespace UaClientSdk {

// Default bodies of the history completions of the session callback.
void UaSessionCallback::historyReadRawModifiedComplete(OpcUa_UInt32, const UaStatus&, const HistoryReadDataResults&,
                                                       const UaDiagnosticInfos&)
{
}

void UaSessionCallback::historyReadProcessedComplete(OpcUa_UInt32, const UaStatus&, const HistoryReadDataResults&,
                                                     const UaDiagnosticInfos&)
{
}

void UaSessionCallback::historyReadAtTimeComplete(OpcUa_UInt32, const UaStatus&, const HistoryReadDataResults&,
                                                  const UaDiagnosticInfos&)
{
}

void UaSessionCallback::historyReadEventComplete(OpcUa_UInt32, const UaStatus&, const HistoryReadEventResults&,
                                                 const UaDiagnosticInfos&)
{
}

namespace {

// True when the stack has decoded the body into a structure. The callers read Type->TypeId and
// cast Object right after this test, so both pointers have to be non-null as well as the encoding
// being right.
bool isDecodedBody(const OpcUa_ExtensionObject& object)
{
    return object.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && object.Body.EncodeableObject.Object &&
           object.Body.EncodeableObject.Type;
}

// A body the client could not read (still encoded, or of an unexpected type) gives a node
// result without data: its status says so rather than a Good one.
void markUnreadable(UaStatus& status, const OpcUa_ExtensionObject& object)
{
    // An extension object with no body is a valid answer, for example for a node without values in
    // the range, so it keeps the status the server gave.
    bool empty = object.Encoding == OpcUa_ExtensionObjectEncoding_None;
    // A status that is already not Good is kept, because the server's own reason tells more than a
    // decoding error. Example: a Good result with a body that is still binary becomes
    // OpcUa_BadDecodingError, while a bad result with the same body stays as it was.
    if (!empty && status.isGood())
    {
        status = OpcUa_BadDecodingError;
    }
}

// Moves the history data of one node result into a record.
void takeHistoryData(OpcUa_HistoryReadResult& source, HistoryReadDataResult& target)
{
    // Status and continuation point are taken before the body is looked at, so the caller gets
    // them even when the body is missing or unreadable.
    target.status = source.StatusCode;
    // The length is signed and a null byte string may carry -1, so the test for greater than zero
    // covers both null and empty and leaves the target's continuation point as it was created.
    if (source.ContinuationPoint.Length > 0)
    {
        target.continuationPoint = UaByteString(source.ContinuationPoint);
    }
    OpcUa_ExtensionObject& object = source.HistoryData;
    if (!isDecodedBody(object))
    {
        markUnreadable(target.status, object);
        return;
    }
    // The type id decides which structure the untyped Object pointer is cast to. The casts below
    // are valid only behind this comparison, so a further history type needs its own branch.
    OpcUa_UInt32 typeId = object.Body.EncodeableObject.Type->TypeId;
    if (typeId == OpcUaId_HistoryData)
    {
        OpcUa_HistoryData* data = static_cast<OpcUa_HistoryData*>(object.Body.EncodeableObject.Object);
        target.dataValues.adoptRaw(data->NoOfDataValues, data->DataValues);
        // The array now belongs to the target. The source result is still cleared later by its
        // owner, so pointer and count are reset here; otherwise the same values would be freed
        // twice.
        data->DataValues = nullptr;
        data->NoOfDataValues = 0;
    }
    else if (typeId == OpcUaId_HistoryModifiedData)
    {
        OpcUa_HistoryModifiedData* data = static_cast<OpcUa_HistoryModifiedData*>(object.Body.EncodeableObject.Object);
        target.dataValues.adoptRaw(data->NoOfDataValues, data->DataValues);
        data->DataValues = nullptr;
        data->NoOfDataValues = 0;
        // Modified reads carry a second array beside the values, with its own count. It is moved
        // and reset in the same way, and the two counts are not compared here.
        target.modificationInformation.adoptRaw(data->NoOfModificationInfos, data->ModificationInfos);
        data->ModificationInfos = nullptr;
        data->NoOfModificationInfos = 0;
    }
    else
    {
        // The body was decoded but is neither of the two data types, for example an event body. A
        // Good status is turned into a decoding error, so that the empty record is not mistaken
        // for a node without history.
        markUnreadable(target.status, object);
    }
}

// Event counterpart of takeHistoryData, with the same order: status and continuation point first,
// then the body. The event array is moved rather than copied, so the source result is left without
// events but can still be cleared normally.
void takeHistoryEvents(OpcUa_HistoryReadResult& source, HistoryReadEventResult& target)
{
    target.status = source.StatusCode;
    if (source.ContinuationPoint.Length > 0)
    {
        target.continuationPoint = UaByteString(source.ContinuationPoint);
    }
    OpcUa_ExtensionObject& object = source.HistoryData;
    if (!isDecodedBody(object))
    {
        markUnreadable(target.status, object);
        return;
    }
    if (object.Body.EncodeableObject.Type->TypeId == OpcUaId_HistoryEvent)
    {
        OpcUa_HistoryEvent* events = static_cast<OpcUa_HistoryEvent*>(object.Body.EncodeableObject.Object);
        target.events.adoptRaw(events->NoOfEvents, events->Events);
        // Ownership has passed to the target, so the source must forget the array before its
        // result is cleared.
        events->Events = nullptr;
        events->NoOfEvents = 0;
    }
    else
    {
        markUnreadable(target.status, object);
    }
}

// Frees what is left of a response's node results: first the contents of each element, then the
// array itself. Arrays moved out by takeHistoryData or takeHistoryEvents were reset to null there
// and are not touched. A null array is accepted, which is the case when the call failed before
// results arrived.
void freeHistoryResults(OpcUa_Int32 count, OpcUa_HistoryReadResult* results)
{
    if (!results)
    {
        return;
    }
    for (OpcUa_Int32 i = 0; i < count; i++)
    {
        OpcUa_HistoryReadResult_Clear(&results[i]);
    }
    OpcUa_Memory_Free(results);
}

void freeDiagnostics(OpcUa_Int32 count, OpcUa_DiagnosticInfo* infos)
{
    // After takeDiagnostics has moved the array, the pointer is null and nothing happens here. A
    // negative count is treated as 0 so that it is not passed on as a length.
    if (infos)
    {
        OpcUa_BuiltInType_ClearArray(OpcUaType_DiagnosticInfo, infos, count > 0 ? count : 0);
    }
}

// Per-operation diagnostic infos of a response into the caller's array (0 or one per node).
void takeDiagnostics(const char* name, UaStatus& status, OpcUa_Int32 expected, OpcUa_Int32& count,
                     OpcUa_DiagnosticInfo*& infos, const OpcUa_ResponseHeader& header, UaDiagnosticInfos& target)
{
    // A response without diagnostic infos is normal, since the server sends them on request; the
    // target then stays empty and the status is unchanged.
    if (count > 0 && infos)
    {
        // The infos are matched to the nodes by index, so a partial array cannot be assigned. With
        // 3 nodes and 2 infos the status becomes OpcUa_BadStructureMissing, and the array stays
        // with the caller, who still has to free it.
        if (count != expected)
        {
            UaSdkTrace::logError("Error: UaSession::%s - number of diagnostic infos does not match number of requests", name);
            status = OpcUa_BadStructureMissing;
            return;
        }
        target.adoptRaw(count, infos);
        // Count and pointer are references to the caller's variables or response fields; resetting
        // them tells the owner that there is nothing left to free.
        infos = nullptr;
        count = 0;
        if (header.NoOfStringTable > 0)
        {
            // Diagnostic infos refer to their texts by index into the string table of the response
            // header, so the table has to travel with them to remain readable after the header is
            // cleared.
            target.stringTable().copyFromRaw(header.NoOfStringTable, header.StringTable);
        }
    }
}

// History reads share everything but the details and the unpacking of the node results.
struct HistoryReadCall
{
    // Method name without the class, used in the trace lines and in the error text for mismatched
    // counts.
    const char* name;
    // Selects the type of the details object that is created. It must agree with the parameter
    // pointer handed to historyRead: true with event, false with raw, because the body is cast
    // according to that pointer.
    bool events;
    // Pointer to the member that holds the limit, not its value, so that historyRead can read the
    // limit while it holds the session mutex.
    OpcUa_UInt32 UaSessionPrivate::*limit;
};

// Shared synchronous path of both history reads. The caller passes one of raw and event, and the
// matching one of dataResults and eventResults, with null for the others. The session mutex is
// held while the state is checked and the request is built, released during the service call, and
// taken again to end the transaction. The results are unpacked into the caller's arrays without
// the lock.
UaStatus historyRead(UaSessionPrivate* d, ServiceSettings& settings, const HistoryReadCall& call,
                     const UaHistoryReadValueIds& nodesToRead, OpcUa_TimestampsToReturn timestamps,
                     bool releaseContinuationPoints, const HistoryReadRawModifiedParameters* raw,
                     const HistoryReadEventParameters* event, HistoryReadDataResults* dataResults,
                     HistoryReadEventResults* eventResults, UaDiagnosticInfos& diagnosticInfos)
{
    UaMutexGuard guard(&d->sessionMutex);
    // The outputs are emptied before the first check, so an early error return cannot leave the
    // results of a previous call in the caller's arrays.
    if (dataResults)
    {
        dataResults->clear();
    }
    if (eventResults)
    {
        eventResults->clear();
    }
    diagnosticInfos.removeAll();
    diagnosticInfos.stringTable().removeAll();
    if (!d->active)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadConnectionClosed] - Server not connected", call.name);
        return OpcUa_BadConnectionClosed;
    }
    if (!d->channelConnected)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadConnectionClosed] - Channel not connected", call.name);
        return OpcUa_BadConnectionClosed;
    }
    OpcUa_UInt32 count = nodesToRead.length();
    if (count == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadNothingToDo] - Empty read array passed", call.name);
        return OpcUa_BadNothingToDo;
    }
    // A limit of 0 means that none is set. With a limit of 100, a request for 100 nodes goes out
    // and one for 101 is refused here without contacting the server; the request is not split.
    OpcUa_UInt32 limit = d->*call.limit;
    if (limit != 0 && limit < count)
    {
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadTooManyOperations] - NoOfNodesToRead=%d exceeds "
                                   "configured maximum of %d",
                                   call.name, (int)count, (int)limit);
        return OpcUa_BadTooManyOperations;
    }

    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    OpcUa_RequestHeader_Initialize(&requestHeader);
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    d->fillRequestHeader(settings, requestHeader);
    OpcUa_ExtensionObject details;
    OpcUa_ExtensionObject_Initialize(&details);
    OpcUa_Void* body = nullptr;
    // The new body belongs to the details extension object, so clearing details also frees the
    // body and whatever is copied into it.
    OpcUa_StatusCode created =
        OpcUa_EncodeableObject_CreateExtension(call.events ? &OpcUa_ReadEventDetails_EncodeableType
                                                           : &OpcUa_ReadRawModifiedDetails_EncodeableType,
                                               &details, &body);
    if (OpcUa_IsBad(created) || !body)
    {
        OpcUa_RequestHeader_Clear(&requestHeader);
        UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=OpcUa_BadInternalError] - extension object creation failed",
                                   call.name);
        return OpcUa_BadInternalError;
    }
    // From here on body is cast to the type chosen by call.events above.
    if (raw)
    {
        OpcUa_ReadRawModifiedDetails* rawDetails = static_cast<OpcUa_ReadRawModifiedDetails*>(body);
        rawDetails->IsReadModified = raw->isReadModified ? OpcUa_True : OpcUa_False;
        rawDetails->StartTime = raw->startTime;
        rawDetails->EndTime = raw->endTime;
        rawDetails->NumValuesPerNode = raw->numValuesPerNode;
        rawDetails->ReturnBounds = raw->returnBounds ? OpcUa_True : OpcUa_False;
    }
    else if (event)
    {
        OpcUa_ReadEventDetails* eventDetails = static_cast<OpcUa_ReadEventDetails*>(body);
        eventDetails->NumValuesPerNode = event->numValuesPerNode;
        eventDetails->StartTime = event->startTime;
        eventDetails->EndTime = event->endTime;
        // Copying the filter can fail, for example for lack of memory. The partly filled details
        // and the request header are then cleared, and the return happens before the transaction
        // is counted, so there is no count to take back.
        OpcUa_StatusCode copied = event->eventFilter.copyTo(eventDetails->Filter);
        if (OpcUa_IsBad(copied))
        {
            OpcUa_ExtensionObject_Clear(&details);
            OpcUa_RequestHeader_Clear(&requestHeader);
            UaSdkTrace::logProgramFlow("<-- UaSession::%s [ret=0x%lx] - event filter not copied", call.name,
                                       (unsigned long)copied);
            return copied;
        }
    }
    // Counts the call as running while the lock is still held. The matching decrement is at the
    // end of the function, and there must be no return between the two, or the count would stay
    // too high.
    d->transactionCount++;
    // The channel handle is copied under the lock, because the session members may change once the
    // mutex is released for the blocking call.
    OpcUa_Channel hChannel = d->channel;
    guard.unlock();

    OpcUa_Int32 noOfResults = 0;
    OpcUa_HistoryReadResult* results = nullptr;
    OpcUa_Int32 noOfDiagnostics = 0;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    UaSdkTrace::logInterfaceCall("CALL OpcUa_ClientApi_HistoryRead [Session=%u]", d->sessionNumber);
    // A late answer's continuation points are released (a release itself makes none).
    LateRelease late(requestHeader);
    // Armed before the request is sent, since afterwards it would be too late to cover an answer
    // that arrives after the call has given up.
    if (!releaseContinuationPoints)
    {
        late.historyRead(details, nodesToRead.rawData(), (OpcUa_Int32)count).arm();
    }
    // The service call is evaluated first; settle then receives its status and returns the one
    // that counts from here on.
    OpcUa_StatusCode ret = late.settle(OpcUa_ClientApi_HistoryRead(
        hChannel, &requestHeader, &details, timestamps, releaseContinuationPoints ? OpcUa_True : OpcUa_False,
        (OpcUa_Int32)count, nodesToRead.rawData(), &responseHeader, &noOfResults, &results, &noOfDiagnostics,
        &diagnostics));
    UaSdkTrace::logInterfaceCall("DONE OpcUa_ClientApi_HistoryRead [ret=0x%lx,status=0x%lx]", (unsigned long)ret,
                                 (unsigned long)responseHeader.ServiceResult);
    // The request details are no longer needed once the call has returned. This also frees the
    // copied event filter.
    OpcUa_ExtensionObject_Clear(&details);

    // A failure of the call itself takes precedence, because the response header is meaningful
    // only when the call succeeded. If ret is Good, the service result decides, so a server that
    // rejects the whole request is reported with its own code.
    UaStatus status = OpcUa_IsGood(ret) ? UaStatus(responseHeader.ServiceResult) : UaStatus(ret);
    // Counts are checked only for a Good service result, as a failed service normally returns no
    // results. The check must come before the loop below, which indexes results up to count.
    if (status.isGood() && !resultCountMatches("UaSession", call.name, count, noOfResults, results))
    {
        status = OpcUa_BadStructureMissing;
    }
    if (status.isGood())
    {
        bool allocated = dataResults ? dataResults->create(count) : eventResults->create(count);
        if (!allocated)
        {
            status = OpcUa_BadOutOfMemory;
        }
        // Result i belongs to node i of the request. A bad status of a single node stays in its
        // record and does not change the status of the call.
        for (OpcUa_UInt32 i = 0; allocated && i < count; i++)
        {
            if (dataResults)
            {
                takeHistoryData(results[i], (*dataResults)[i]);
            }
            else
            {
                takeHistoryEvents(results[i], (*eventResults)[i]);
            }
        }
        // This can still turn a Good status into OpcUa_BadStructureMissing; the node results
        // unpacked above then remain in the caller's array.
        takeDiagnostics(call.name, status, (OpcUa_Int32)count, noOfDiagnostics, diagnostics, responseHeader,
                        diagnosticInfos);
    }
    // Both arrays are freed on success and on failure alike. It has to happen after unpacking,
    // when the moved parts have already been detached from them.
    freeHistoryResults(noOfResults, results);
    freeDiagnostics(noOfDiagnostics, diagnostics);

    // Service diagnostics are added when the caller asked for diagnostics and the status has none
    // yet. They are read from the response header and its string table, so this must precede the
    // clearing of that header.
    if (settings.ReturnDiagnostics != 0 && !status.diagnostics())
    {
        status.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&responseHeader.ServiceDiagnostics,
                                                                   responseHeader.NoOfStringTable,
                                                                   responseHeader.StringTable));
    }
    if (responseHeader.NoOfStringTable > 0)
    {
        settings.StringTable.copyFromRaw(responseHeader.NoOfStringTable, responseHeader.StringTable);
    }
    // The server's timestamp is passed on for a Good status; otherwise the field is reset, so that
    // a time from an earlier call does not remain in the settings.
    settings.ResponseTimestamp = status.isGood() ? UaDateTime(responseHeader.Timestamp) : UaDateTime();
    OpcUa_RequestHeader_Clear(&requestHeader);
    OpcUa_ResponseHeader_Clear(&responseHeader);

    // The mutex was released before the service call, so it is taken again for the shared counter.
    guard.lock(&d->sessionMutex);
    d->transactionCount--;
    guard.unlock();
    return status;
}

} // namespace

UaStatus UaSession::historyReadRawModified(ServiceSettings& serviceSettings, const HistoryReadRawModifiedParameters& details,
                                           const UaHistoryReadValueIds& nodesToRead, HistoryReadDataResults& results,
                                           UaDiagnosticInfos& diagnosticInfos)
{
    UaSdkTrace::logProgramFlow("--> UaSession::historyReadRawModified count=%u [Session=%u]", nodesToRead.length(),
                               d->sessionNumber);
    HistoryReadCall call{"historyReadRawModified", false, &UaSessionPrivate::maxNodesPerHistoryReadData};
    // The null arguments stand for the event parameters and event results, which makes historyRead
    // build raw details and unpack data values. One method serves raw and modified reads;
    // isReadModified in the parameters makes the difference.
    UaStatus status = historyRead(d, serviceSettings, call, nodesToRead, details.timestampsToReturn,
                                  details.releaseContinuationPoints, &details, nullptr, &results, nullptr,
                                  diagnosticInfos);
    UaSdkTrace::logProgramFlow("<-- UaSession::historyReadRawModified [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

UaStatus UaSession::historyReadEvent(ServiceSettings& serviceSettings, const HistoryReadEventParameters& details,
                                     const UaHistoryReadValueIds& nodesToRead, HistoryReadEventResults& results,
                                     UaDiagnosticInfos& diagnosticInfos)
{
    UaSdkTrace::logProgramFlow("--> UaSession::historyReadEvent [Session=%u]", d->sessionNumber);
    // Events have a limit of their own, separate from the one for data reads.
    HistoryReadCall call{"historyReadEvent", true, &UaSessionPrivate::maxNodesPerHistoryReadEvents};
    // Here the raw parameters and data results are null, so historyRead fills event details,
    // including the filter, and unpacks event lists.
    UaStatus status = historyRead(d, serviceSettings, call, nodesToRead, details.timestampsToReturn,
                                  details.releaseContinuationPoints, nullptr, &details, nullptr, &results,
                                  diagnosticInfos);
    UaSdkTrace::logProgramFlow("<-- UaSession::historyReadEvent [ret=0x%lx]", (unsigned long)status.statusCode());
    return status;
}

// ================================================================================================
// Completion routines that report to the session callback

namespace {

// Steps 1, 2 and 7 of every completion routine around its body.
class Completion
{
public:
    // Takes a snapshot of the session state under the mutex. The guard ends with the constructor,
    // so the application's callback later runs without the lock. The routine then works with this
    // snapshot, even if the session is disconnected meanwhile.
    Completion(UaSessionPrivate* d, const char* name, OpcUa_StatusCode result) : m_d(d), m_name(name)
    {
        UaSdkTrace::logProgramFlow("--> UaSessionPrivate::%s [Session=%u, result=0x%lx]", name, d->sessionNumber,
                                   (unsigned long)result);
        UaMutexGuard guard(&d->sessionMutex);
        m_active = d->active;
        m_callback = d->callback;
    }
    // Ends the transaction that was counted when the request was sent. As the routines declare the
    // Completion first, it is destroyed last: the count drops after the callback has returned and
    // the local results are gone, and also on the early return of an inactive session. The session
    // object must still exist at that point.
    ~Completion()
    {
        UaMutexGuard guard(&m_d->sessionMutex);
        // Keeps the counter from falling below zero.
        if (m_d->transactionCount > 0)
        {
            m_d->transactionCount--;
        }
        guard.unlock();
        if (m_active)
        {
            UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::%s", m_name);
        }
        else
        {
            UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::%s - already disconnected", m_name);
        }
    }
    // The application's callback, or null when there is none or the session has gone.
    UaSessionCallback* callback() const { return m_active ? m_callback : nullptr; }
    bool active() const { return m_active; }

private:
    // Not owned; used again in the destructor for the mutex and the counter.
    UaSessionPrivate* m_d;
    const char* m_name;
    bool m_active;
    UaSessionCallback* m_callback;
};

// Adopts results and diagnostic infos of a response (given back before the job frees it).
template <class Array>
UaStatus adoptResults(const char* name, const OpcUa_ResponseHeader& header, OpcUa_UInt32 requestCount,
                      OpcUa_Int32 noOfResults, typename Array::ElementType* results, OpcUa_Int32 noOfDiagnostics,
                      OpcUa_DiagnosticInfo* diagnostics, Array& resultArray, UaDiagnosticInfos& diagnosticInfos)
{
    UaStatus status = header.ServiceResult;
    // On a mismatch nothing is adopted, so the application gets empty arrays together with
    // OpcUa_BadStructureMissing.
    if (status.isGood() && !resultCountMatches("UaSession", name, requestCount, noOfResults, results))
    {
        status = OpcUa_BadStructureMissing;
    }
    else if (status.isGood())
    {
        // The response keeps its pointers to the same memory, unlike in takeHistoryData, where
        // they are reset. Each caller therefore has to call releaseRaw on both arrays before it
        // returns; without that the memory would be freed by the array and again with the
        // response.
        resultArray.adoptRaw(noOfResults, results);
        // Either one info per result or none is accepted. With 3 results, 3 infos are adopted, 0
        // infos leave the array empty, and 2 infos give OpcUa_BadStructureMissing although the
        // results stay adopted.
        if (noOfDiagnostics == noOfResults)
        {
            diagnosticInfos.adoptRaw(noOfDiagnostics, diagnostics);
        }
        else if (noOfDiagnostics > 0)
        {
            UaSdkTrace::logError("Error: UaSession::%s - number of diagnostic infos does not match number of requests", name);
            status = OpcUa_BadStructureMissing;
        }
    }
    // Done for a bad status too, because the service diagnostics matter most when the whole
    // service failed.
    if (header.NoOfStringTable > 0)
    {
        diagnosticInfos.stringTable().copyFromRaw(header.NoOfStringTable, header.StringTable);
        status.setDiagnostics(
            UaStatusPrivate::fromDiagnosticInfo(&header.ServiceDiagnostics, header.NoOfStringTable, header.StringTable));
    }
    return status;
}

} // namespace

// Defines a completion routine for services that return one plain result per operation. Arguments
// are the routine, the response type, the array type whose elements match response->Results, and
// the callback method. The arrays only borrow the memory of the response during the callback and
// are detached by releaseRaw on the way out, also when no callback is set. The return value is
// Good in all cases, because errors reach the application through the status argument.
#define UA_SIMPLE_COMPLETION(Routine, ResponseType, ArrayType, CallbackName)                                         \
    OpcUa_StatusCode UaSessionPrivate::Routine(ResponseType* response, OpcUa_UInt32 transactionId,                  \
                                               OpcUa_UInt32 requestCount)                                            \
    {                                                                                                                \
        Completion completion(this, #Routine, response->ResponseHeader.ServiceResult);                              \
        if (!completion.active())                                                                                    \
        {                                                                                                            \
            return OpcUa_Good;                                                                                       \
        }                                                                                                            \
        ArrayType results;                                                                                           \
        UaDiagnosticInfos diagnosticInfos;                                                                           \
        UaStatus status = adoptResults(#Routine, response->ResponseHeader, requestCount, response->NoOfResults,      \
                                       response->Results, response->NoOfDiagnosticInfos, response->DiagnosticInfos,  \
                                       results, diagnosticInfos);                                                    \
        if (UaSessionCallback* pCallback = completion.callback())                                                    \
        {                                                                                                            \
            UaSdkTrace::logInterfaceCall("CALL SessionCallback::" #CallbackName " [Session=%u]", sessionNumber);    \
            pCallback->CallbackName(transactionId, status, results, diagnosticInfos);                               \
            UaSdkTrace::logInterfaceCall("DONE SessionCallback::" #CallbackName);                                    \
        }                                                                                                            \
        results.releaseRaw();                                                                                        \
        diagnosticInfos.releaseRaw();                                                                                \
        return OpcUa_Good;                                                                                           \
    }

// Services that report nothing but a status code per operation share UaStatusCodeArray; read and
// addNodes return richer results and have their own array types.
UA_SIMPLE_COMPLETION(readCallback, OpcUa_ReadResponse, UaDataValues, readComplete)
UA_SIMPLE_COMPLETION(writeCallback, OpcUa_WriteResponse, UaStatusCodeArray, writeComplete)
UA_SIMPLE_COMPLETION(addNodesCallback, OpcUa_AddNodesResponse, UaAddNodesResults, addNodesComplete)
UA_SIMPLE_COMPLETION(addReferencesCallback, OpcUa_AddReferencesResponse, UaStatusCodeArray, addReferencesComplete)
UA_SIMPLE_COMPLETION(deleteNodesCallback, OpcUa_DeleteNodesResponse, UaStatusCodeArray, deleteNodesComplete)
UA_SIMPLE_COMPLETION(deleteReferencesCallback, OpcUa_DeleteReferencesResponse, UaStatusCodeArray,
                     deleteReferencesComplete)

#undef UA_SIMPLE_COMPLETION

OpcUa_StatusCode UaSessionPrivate::callCallback(OpcUa_CallResponse* response, OpcUa_UInt32 transactionId)
{
    Completion completion(this, "callCallback", response->ResponseHeader.ServiceResult);
    if (!completion.active())
    {
        return OpcUa_Good;
    }
    const OpcUa_ResponseHeader& header = response->ResponseHeader;
    UaStatus status = header.ServiceResult;
    MethodCallOutput output;
    if (status.isGood())
    {
        // The routine handles a single method call per request, so exactly one result is expected
        // and no request count is passed in.
        if (response->NoOfResults != 1 || !response->Results)
        {
            UaSdkTrace::logError("Error: UaSessionPrivate::callCallback - number of results does not match number of requests");
            status = OpcUa_BadStructureMissing;
        }
        else
        {
            OpcUa_CallMethodResult& result = response->Results[0];
            // The status of the method replaces that of the service. If the service is Good but
            // the method returned a bad code, the callback sees the bad code both in status and in
            // output.status.
            status = result.StatusCode;
            output.status = result.StatusCode;
            output.inputArgumentResults.adoptRaw(result.NoOfInputArgumentResults, result.InputArgumentResults);
            // The arrays of the result are moved into output, which frees them when the routine
            // ends. Pointer and count are reset each time, because the response is still cleared
            // by its owner; this is why no releaseRaw is needed here.
            result.InputArgumentResults = nullptr;
            result.NoOfInputArgumentResults = 0;
            output.inputArgumentDiagnosticInfos.adoptRaw(result.NoOfInputArgumentDiagnosticInfos,
                                                         result.InputArgumentDiagnosticInfos);
            result.InputArgumentDiagnosticInfos = nullptr;
            result.NoOfInputArgumentDiagnosticInfos = 0;
            if (header.NoOfStringTable > 0)
            {
                output.inputArgumentDiagnosticInfos.stringTable().copyFromRaw(header.NoOfStringTable, header.StringTable);
            }
            output.outputArguments.adoptRaw(result.NoOfOutputArguments, result.OutputArguments);
            result.OutputArguments = nullptr;
            result.NoOfOutputArguments = 0;
            // Diagnostics of the single operation are attached to the status. More than one info
            // cannot belong to one call and turns the status into OpcUa_BadStructureMissing, while
            // the output arguments already taken stay in output.
            if (response->NoOfDiagnosticInfos == 1 && response->DiagnosticInfos)
            {
                status.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&response->DiagnosticInfos[0],
                                                                          header.NoOfStringTable, header.StringTable));
            }
            else if (response->NoOfDiagnosticInfos > 1)
            {
                UaSdkTrace::logError("Error: UaSession::callCallback - number of diagnostic infos does not match number of requests");
                status = OpcUa_BadStructureMissing;
            }
        }
    }
    // Service diagnostics are a fallback: they are used when the operation above has not set any,
    // so the more specific ones win.
    if (header.NoOfStringTable > 0 && !status.diagnostics())
    {
        status.setDiagnostics(
            UaStatusPrivate::fromDiagnosticInfo(&header.ServiceDiagnostics, header.NoOfStringTable, header.StringTable));
    }
    // The callback is invoked for failed calls too; output then holds no arguments if the service
    // failed or the result count was wrong.
    if (UaSessionCallback* pCallback = completion.callback())
    {
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::callComplete [Session=%u]", sessionNumber);
        pCallback->callComplete(transactionId, status, output);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::callComplete");
    }
    return OpcUa_Good;
}

OpcUa_StatusCode UaSessionPrivate::historyReadCallback(OpcUa_HistoryReadResponse* response, OpcUa_UInt32 transactionId,
                                                       OpcUa_UInt32 detailsTypeId, OpcUa_UInt32 requestCount)
{
    Completion completion(this, "historyReadCallback", response->ResponseHeader.ServiceResult);
    if (!completion.active())
    {
        return OpcUa_Good;
    }
    const OpcUa_ResponseHeader& header = response->ResponseHeader;
    UaStatus status = header.ServiceResult;
    HistoryReadDataResults dataResults;
    HistoryReadEventResults eventResults;
    UaDiagnosticInfos diagnosticInfos;
    // The details type of the request decides how the answer is unpacked. Event reads fill
    // eventResults; the other kinds fill dataResults, and the unused array stays empty.
    bool events = detailsTypeId == OpcUaId_ReadEventDetails;
    // Must precede the loop below, since the number of results in the response is used there as
    // the size of the arrays.
    if (status.isGood() &&
        !resultCountMatches("UaSession", "historyReadCallback", requestCount, response->NoOfResults, response->Results))
    {
        status = OpcUa_BadStructureMissing;
    }
    if (status.isGood() && response->NoOfResults > 0)
    {
        OpcUa_UInt32 count = (OpcUa_UInt32)response->NoOfResults;
        bool allocated = events ? eventResults.create(count) : dataResults.create(count);
        for (OpcUa_UInt32 i = 0; allocated && i < count; i++)
        {
            if (events)
            {
                // Moves the data out of the response, whose fields are reset, so the local arrays
                // own it and no releaseRaw follows at the end of this routine.
                takeHistoryEvents(response->Results[i], eventResults[i]);
            }
            else
            {
                takeHistoryData(response->Results[i], dataResults[i]);
            }
        }
        takeDiagnostics("historyReadCallback", status, response->NoOfResults, response->NoOfDiagnosticInfos,
                        response->DiagnosticInfos, header, diagnosticInfos);
    }
    // Applies to failed services as well, and leaves diagnostics that are already set in place.
    if (header.NoOfStringTable > 0 && !status.diagnostics())
    {
        status.setDiagnostics(
            UaStatusPrivate::fromDiagnosticInfo(&header.ServiceDiagnostics, header.NoOfStringTable, header.StringTable));
    }
    UaSessionCallback* pCallback = completion.callback();
    if (!pCallback)
    {
        return OpcUa_Good;
    }
    // Uses the same id as the unpacking above, so the event callback gets eventResults and the
    // others get dataResults.
    switch (detailsTypeId)
    {
    case OpcUaId_ReadEventDetails:
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::historyReadEventComplete [Session=%u]", sessionNumber);
        pCallback->historyReadEventComplete(transactionId, status, eventResults, diagnosticInfos);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::historyReadEventComplete");
        break;
    case OpcUaId_ReadProcessedDetails:
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::historyReadProcessedComplete [Session=%u]", sessionNumber);
        pCallback->historyReadProcessedComplete(transactionId, status, dataResults, diagnosticInfos);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::historyReadProcessedComplete");
        break;
    case OpcUaId_ReadAtTimeDetails:
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::historyReadAtTimeComplete [Session=%u]", sessionNumber);
        pCallback->historyReadAtTimeComplete(transactionId, status, dataResults, diagnosticInfos);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::historyReadAtTimeComplete");
        break;
    // Raw and modified reads arrive here, as does any details type without a case of its own. A
    // new kind of history read needs a case, or it is reported as a raw read.
    default:
        UaSdkTrace::logInterfaceCall("CALL SessionCallback::historyReadRawModifiedComplete [Session=%u]", sessionNumber);
        pCallback->historyReadRawModifiedComplete(transactionId, status, dataResults, diagnosticInfos);
        UaSdkTrace::logInterfaceCall("DONE SessionCallback::historyReadRawModifiedComplete");
        break;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode UaSessionPrivate::historyUpdateCallback(OpcUa_HistoryUpdateResponse* response,
                                                         OpcUa_UInt32 transactionId, OpcUa_UInt32 detailsTypeId,
                                                         OpcUa_UInt32 requestCount)
{
    Completion completion(this, "historyUpdateCallback", response->ResponseHeader.ServiceResult);
    if (!completion.active())
    {
        return OpcUa_Good;
    }
    UaHistoryUpdateResults results;
    UaDiagnosticInfos diagnosticInfos;
    // Update results are one plain structure per operation, so they are borrowed through
    // adoptResults instead of being unpacked node by node.
    UaStatus status = adoptResults("historyUpdateCallback", response->ResponseHeader, requestCount,
                                   response->NoOfResults, response->Results, response->NoOfDiagnosticInfos,
                                   response->DiagnosticInfos, results, diagnosticInfos);
    if (UaSessionCallback* pCallback = completion.callback())
    {
        // The update services share one response type, so the details type of the request is what
        // tells which callback method to call.
        switch (detailsTypeId)
        {
        case OpcUaId_UpdateEventDetails:
            pCallback->historyUpdateEventsComplete(transactionId, status, results, diagnosticInfos);
            break;
        case OpcUaId_DeleteRawModifiedDetails:
            pCallback->historyDeleteRawModifiedComplete(transactionId, status, results, diagnosticInfos);
            break;
        case OpcUaId_DeleteAtTimeDetails:
            pCallback->historyDeleteAtTimeComplete(transactionId, status, results, diagnosticInfos);
            break;
        case OpcUaId_DeleteEventDetails:
            pCallback->historyDeleteEventsComplete(transactionId, status, results, diagnosticInfos);
            break;
        // Any details type not listed above is reported as a data update.
        default:
            pCallback->historyUpdateDataComplete(transactionId, status, results, diagnosticInfos);
            break;
        }
    }
    // Runs after the callback and also when there is none. The memory still belongs to the
    // response, so both arrays must let go of it before they are destroyed at the end of the
    // routine.
    results.releaseRaw();
    diagnosticInfos.releaseRaw();
    return OpcUa_Good;
}

// Guards the code that indexes results by request position. The sign is tested before the cast,
// because -1 would otherwise become 4294967295. For 3 requests, 3 results with a valid pointer
// pass, while 2 results, or 3 with a null pointer, fail and are logged. For 0 requests, 0 results
// pass even with a null pointer.
bool resultCountMatches(const char* owner, const char* name, OpcUa_UInt32 requestCount, OpcUa_Int32 noOfResults,
                        const void* results)
{
    if (noOfResults >= 0 && (OpcUa_UInt32)noOfResults == requestCount && (results || noOfResults == 0))
    {
        return true;
    }
    UaSdkTrace::logError("Error: %s::%s - number of results does not match number of requests [%d/%u]", owner, name,
                         noOfResults, requestCount);
    return false;
}

} // namespace UaClientSdk
