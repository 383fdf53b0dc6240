// The namespace table, capabilities, operation limits and state read from the server after
// activation.
#include <cstring>
#include <vector>

#include <opcua_identifiers.h>
#include <uabase/uastacksetup.h>
#include <uabase/uanumbertext.h>
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// Reads a fixed set of server nodes in two requests and turns the answers into the limits and
// namespace table the session works with. updateNamespaceTable drives it: the first read settles
// the array length and nodes per read, and the second brings everything else, with the array
// length in force as the ceiling for the per-service limits. Results are matched to nodes purely
// by position, so the node lists and the indexes in the adopting methods belong together. Values
// are judged and traced without sessionMutex, which is taken for short copies in and out of the
// shared fields. The namespace table finally goes to the channel.
const OpcUa_UInt32 kValueAttribute = 13;

// The ids keep the order of `nodes`, which is what lets the callers pick results by index. Only
// numeric ids of namespace 0, the standard OPC UA namespace, can be expressed here.
void fillReadIds(UaReadValueIds& ids, const OpcUa_UInt32* nodes, OpcUa_UInt32 count)
{
    ids.allocate(count);
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        ids[i].NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
        ids[i].NodeId.NamespaceIndex = 0;
        ids[i].NodeId.Identifier.Numeric = nodes[i];
        ids[i].AttributeId = kValueAttribute;
    }
}

// Trace line of one limit: the name padded to 31 characters, the value, the remark.
void traceLimit(const char* name, OpcUa_UInt32 value, const char* remark)
{
    // Two formats are used so that a null remark never reaches a %s.
    if (remark)
    {
        UaSdkTrace::logData("  %-31s = %u %s", name, value, remark);
    }
    else
    {
        UaSdkTrace::logData("  %-31s = %u", name, value);
    }
}

// Remarks for the trace only; a null remark means the server's value was adopted.
const char* kNotProvided = "(using default - not provided by server)";
const char* kInvalid = "(using default - invalid value from server)";
const char* kLower = "(using default - lower than server limit)";

// The limit in force: the server's value when it is Good, of the expected type, not 0 and not
// above the start value; otherwise the start value.
OpcUa_UInt32 adoptLimit(const char* name, const OpcUa_DataValue& value, OpcUa_UInt32 start, OpcUa_Byte expectedType)
{
    const char* remark = nullptr;
    // The start value is the answer unless the last branch replaces it, so each rejected value
    // falls back without further code.
    OpcUa_UInt32 result = start;
    if (!OpcUa_IsGood(value.StatusCode))
    {
        remark = kNotProvided;
    }
    else if (value.Value.Datatype != expectedType || value.Value.ArrayType != OpcUa_VariantArrayType_Scalar)
    {
        // This check must come before the union is read below: with another type or an array, the
        // UInt16 or UInt32 member would not be the one that was filled.
        remark = kInvalid;
    }
    else
    {
        OpcUa_UInt32 server = expectedType == OpcUaType_UInt16 ? value.Value.Value.UInt16 : value.Value.Value.UInt32;
        // With a start of 100, a server value of 50 gives 50, while 500 and 0 both give 100 with
        // the kLower remark. The result therefore never exceeds the start value, which callers
        // rely on when they narrow it.
        if (server != 0 && server <= start)
        {
            result = server;
        }
        else
        {
            remark = kLower;
        }
    }
    traceLimit(name, result, remark);
    return result;
}

} // namespace

// Takes sessionMutex itself for short copies. A failure of either read is logged, not returned,
// and the session goes on with the values it has.
void UaSessionPrivate::updateNamespaceTable()
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::updateNamespaceTable [Session=%u]", sessionNumber);
    // The table read before stays until a read gives a new one: a failed read tells nothing new.
    sessionMutex.lock();
    // Copied under the lock so that the mutex is not held by this method while it waits for the
    // server.
    OpcUa_UInt32 timeout = internalServiceTimeout;
    sessionMutex.unlock();

    UaSession session(this);
    ServiceSettings settings;
    settings.CallTimeout = timeout;

    // The limits every later request depends on.
    static const OpcUa_UInt32 firstNodes[] = {OpcUaId_Server_ServerCapabilities_MaxArrayLength,
                                              OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerRead};
    UaReadValueIds ids;
    fillReadIds(ids, firstNodes, 2);
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    // adoptReadLimits uses indexes 0 and 1 unchecked, so the count is verified here. After a
    // failure both limits keep their earlier values and the second read is still made.
    if (status.isGood() && values.length() == 2)
    {
        adoptReadLimits(values);
    }
    else
    {
        UaSdkTrace::logError("Reading the read limits returned status %s", UA_SESSION_TEXT(status.statusCode()));
    }

    // The position in this list is the index adoptServerValues uses: 0 is the namespace table, 1
    // to 6 the capabilities, 7 to 17 the per-service limits and 18 the server state. A node
    // inserted in the middle shifts all that follow.
    static const OpcUa_UInt32 nodes[] = {
        OpcUaId_Server_NamespaceArray,
        OpcUaId_Server_ServerCapabilities_MaxBrowseContinuationPoints,
        OpcUaId_Server_ServerCapabilities_MaxByteStringLength,
        OpcUaId_Server_ServerCapabilities_MaxHistoryContinuationPoints,
        OpcUaId_Server_ServerCapabilities_MaxQueryContinuationPoints,
        OpcUaId_Server_ServerCapabilities_MaxStringLength,
        OpcUaId_Server_ServerCapabilities_MinSupportedSampleRate,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxMonitoredItemsPerCall,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerBrowse,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryReadData,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryReadEvents,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryUpdateData,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryUpdateEvents,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerMethodCall,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerNodeManagement,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerRegisterNodes,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerTranslateBrowsePathsToNodeIds,
        OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerWrite,
        OpcUaId_Server_ServerStatus_State};
    const OpcUa_UInt32 count = (OpcUa_UInt32)(sizeof(nodes) / sizeof(nodes[0]));
    fillReadIds(ids, nodes, count);
    status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    // A wrong number of results is refused as a whole, because the indexes up to 18 are used
    // without further checks.
    if (status.isBad() || values.length() != count)
    {
        // A Good status with the wrong count would be logged as a success, so BadStructureMissing
        // stands in for it.
        UaSdkTrace::logError("Reading the namespace table and limits returned status %s",
                             UA_SESSION_TEXT(status.isGood() ? (OpcUa_StatusCode)OpcUa_BadStructureMissing
                                                             : status.statusCode()));
        // The channel may be a new one (a reconnect): it gets the table kept.
        handNamespacesToChannel();
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::updateNamespaceTable");
        return;
    }
    adoptServerValues(values);
    // Comes after adoptServerValues, since it takes the table from the namespaceTable field and
    // not from the answer.
    handNamespacesToChannel();
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::updateNamespaceTable");
}

// Works on a copy of the table, so the mutex is free during the stack call. Without a channel or
// with an empty table it does nothing.
void UaSessionPrivate::handNamespacesToChannel()
{
    sessionMutex.lock();
    UaStringArray table = namespaceTable;
    OpcUa_Channel hChannel = channel;
    sessionMutex.unlock();
    if (!hChannel || table.length() == 0)
    {
        return;
    }
    // The pointers borrow the strings of the local `table`, which must stay alive and unchanged
    // until the call below returns. The extra element leaves a null after the last URI and is not
    // counted in the length passed on.
    std::vector<OpcUa_StringA> uris(table.length() + 1, nullptr);
    for (OpcUa_UInt32 i = 0; i < table.length(); i++)
    {
        const OpcUa_String& uri = table[i];
        bool empty = uri.strContent == nullptr || uri.uLength == 0;
        // An empty URI keeps its place as a null pointer; leaving it out would shift the namespace
        // index of every later entry.
        uris[i] = empty ? nullptr : uri.strContent;
    }
    OpcUa_Channel_SetNamespaceUrisEx(hChannel, uris.data(), table.length());
}

void UaSessionPrivate::adoptReadLimits(const UaDataValues& values)
{
    OpcUa_UInt32 arrayLength = adoptLimit("MaxArrayLength", values[0], UaStackSetup::maxArrayLength(), OpcUaType_UInt32);
    // The array length just adopted is the ceiling here, so the order of these two lines matters.
    // If the server gives an array length of 10000 and 20000 nodes per read, and the first is
    // accepted, both limits become 10000.
    OpcUa_UInt32 nodesPerRead = adoptLimit("MaxNodesPerRead", values[1], arrayLength, OpcUaType_UInt32);
    // Taken only after the values are judged and traced; both fields change under one lock.
    UaMutexGuard guard(&sessionMutex);
    maxArrayLength = arrayLength;
    maxNodesPerRead = nodesPerRead;
}

void UaSessionPrivate::adoptServerValues(const UaDataValues& values)
{
    sessionMutex.lock();
    // The value adoptReadLimits stored or, if that read failed, the one in force before.
    const OpcUa_UInt32 currentArrayLength = maxArrayLength;
    sessionMutex.unlock();

    // The namespace table, also handed to the channel for the encodeable types. One that cannot
    // be read leaves the table read before.
    bool haveTable = false;
    UaStringArray table;
    const OpcUa_DataValue& ns = values[0];
    if (!OpcUa_IsGood(ns.StatusCode))
    {
        UaSdkTrace::logError("Reading the namespace table returned status %s", UA_SESSION_TEXT(ns.StatusCode));
    }
    else if (ns.Value.Datatype == OpcUaType_String && ns.Value.ArrayType == OpcUa_VariantArrayType_Array &&
             ns.Value.Value.Array.Length > 0 && ns.Value.Value.Array.Value.StringArray)
    {
        // Reached only for a non-empty String array; an empty one counts as unexpected and leaves
        // the old table in place.
        table.copyFromRaw(ns.Value.Value.Array.Length, ns.Value.Value.Array.Value.StringArray);
        haveTable = true;
        UaSdkTrace::logData("Namespaces returned by the server:");
        for (OpcUa_UInt32 i = 0; i < table.length(); i++)
        {
            const OpcUa_String& uri = table[i];
            bool empty = uri.strContent == nullptr || uri.uLength == 0;
            UaSdkTrace::logData("  Namespace [%u] %s", i, empty ? "NULL" : uri.strContent);
        }
    }
    else
    {
        UaSdkTrace::logError("Namespace table has unexpected data type");
    }

    UaSdkTrace::logData("Server capabilities:");
    // The continuation point limits are UInt16 on the server side and start at 100, unlike the
    // lengths, which start at the stack's process-wide settings.
    OpcUa_UInt32 browseCps = adoptLimit("MaxBrowseContinuationPoints", values[1], 100, OpcUaType_UInt16);
    OpcUa_UInt32 byteStringLength = adoptLimit("MaxByteStringLength", values[2], UaStackSetup::maxByteStringLength(),
                                               OpcUaType_UInt32);
    OpcUa_UInt32 historyCps = adoptLimit("MaxHistoryContinuationPoints", values[3], 100, OpcUaType_UInt16);
    OpcUa_UInt32 queryCps = adoptLimit("MaxQueryContinuationPoints", values[4], 100, OpcUaType_UInt16);
    OpcUa_UInt32 stringLength = adoptLimit("MaxStringLength", values[5], UaStackSetup::maxStringLength(), OpcUaType_UInt32);
    // Handled apart from adoptLimit because it is a Double and a minimum, so there is no ceiling
    // to compare with. It stays 0 when the value is not Good or not a scalar Double.
    OpcUa_Double sampleRate = 0;
    {
        const OpcUa_DataValue& rate = values[6];
        const char* remark = nullptr;
        if (!OpcUa_IsGood(rate.StatusCode))
        {
            remark = kNotProvided;
        }
        else if (rate.Value.Datatype != OpcUaType_Double || rate.Value.ArrayType != OpcUa_VariantArrayType_Scalar)
        {
            remark = kInvalid;
        }
        else
        {
            sampleRate = rate.Value.Value.Double;
        }
        UaSdkTrace::logData("  %-31s = %s%s%s", "MinSupportedSampleRate", UaNumberText::doubleText(sampleRate).c_str(), remark ? " " : "",
                            remark ? remark : "");
    }
    // Same order as nodes 7 to 17 of the second read and as the perService assignments below; all
    // three must change together.
    static const char* names[] = {"MaxMonitoredItemsPerCall",       "MaxNodesPerBrowse",
                                  "MaxNodesPerHistoryReadData",     "MaxNodesPerHistoryReadEvents",
                                  "MaxNodesPerHistoryUpdateData",   "MaxNodesPerHistoryUpdateEvents",
                                  "MaxNodesPerMethodCall",          "MaxNodesPerNodeManagement",
                                  "MaxNodesPerRegisterNodes",       "MaxNodesPerTranslateBrowsePathsToNodeIds",
                                  "MaxNodesPerWrite"};
    OpcUa_UInt32 perService[11];
    for (int i = 0; i < 11; i++)
    {
        // For example, i = 10 reads values[17], MaxNodesPerWrite.
        perService[i] = adoptLimit(names[i], values[(OpcUa_UInt32)(7 + i)], currentArrayLength, OpcUaType_UInt32);
    }

    // Everything is stored under one lock, so a reader holding the mutex does not see a mix of old
    // and new limits.
    sessionMutex.lock();
    if (haveTable)
    {
        namespaceTable = table;
    }
    // The narrowing loses nothing: adoptLimit returned at most its start value of 100. The same
    // holds for the two other casts.
    maxBrowseContinuationPoints = (OpcUa_UInt16)browseCps;
    maxByteStringLength = byteStringLength;
    maxHistoryContinuationPoints = (OpcUa_UInt16)historyCps;
    maxQueryContinuationPoints = (OpcUa_UInt16)queryCps;
    maxStringLength = stringLength;
    minSupportedSampleRate = sampleRate;
    maxMonitoredItemsPerCall = perService[0];
    maxNodesPerBrowse = perService[1];
    maxNodesPerHistoryReadData = perService[2];
    maxNodesPerHistoryReadEvents = perService[3];
    maxNodesPerHistoryUpdateData = perService[4];
    maxNodesPerHistoryUpdateEvents = perService[5];
    maxNodesPerMethodCall = perService[6];
    maxNodesPerNodeManagement = perService[7];
    maxNodesPerRegisterNodes = perService[8];
    maxNodesPerTranslateBrowsePathsToNodeIds = perService[9];
    maxNodesPerWrite = perService[10];
    // The state is an enumeration, which OPC UA transmits as Int32. Unlike the limits it has no
    // default: an unusable value leaves serverState as it was.
    const OpcUa_DataValue& state = values[18];
    if (OpcUa_IsGood(state.StatusCode) && state.Value.Datatype == OpcUaType_Int32 &&
        state.Value.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        serverState = state.Value.Value.Int32;
    }
    sessionMutex.unlock();
}

} // namespace UaClientSdk
