// The dictionary reader's service calls on its session.
#include <uaclient/uadictionaryreader.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <opcua_types.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uasdktrace.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>

namespace UaClientSdk {

namespace {

// Applied by callTimeout() as long as no timeout has been set, that is while m_callTimeout is 0.
const OpcUa_UInt32 DefaultCallTimeout = 10000;
// This and the next constant are attribute ids fixed by the OPC UA standard, so they must match
// what servers expect and are not free to change.
const OpcUa_UInt32 AttributeValue = 13;
const OpcUa_UInt32 AttributeDescription = 5;

// Good means that the two top bits are both clear. An uncertain code such as 0x40000000 is neither
// good nor bad here: isGood gives false because bit 30 is set, and isBad gives false because bit
// 31 is clear. Swapping !isGood for isBad at a call site therefore changes how uncertain results
// are treated.
inline bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }
inline bool isBad(OpcUa_StatusCode status) { return (status & 0x80000000u) != 0; }

// The returned pointer refers to text kept in `holder`, so it is valid only while the holder lives
// and is not assigned again. One holder can serve many log calls in turn, but not two statuses
// within the same call.
const char* statusText(OpcUa_StatusCode status, UaString& holder)
{
    holder = UaStatusCode::displayText(status);
    return holder.utf8Text();
}

// Moves the references of `source` to the end of `target` (no element is copied).
OpcUa_StatusCode appendMoved(UaReferenceDescriptions& target, UaReferenceDescriptions& source)
{
    // If growing the target fails, the source still owns its elements and nothing has been moved.
    // On success the source is left empty.
    const OpcUa_UInt32 count = source.length();
    if (count == 0)
        return OpcUa_Good;
    if (target.length() == 0)
    {
        // With an empty target the whole array changes hands, which saves the allocation and the
        // copying of structures.
        target = std::move(source);
        return OpcUa_Good;
    }
    const OpcUa_UInt32 start = target.length();
    const OpcUa_StatusCode grown = target.setLength(start + count);
    if (!isGood(grown))
        return grown;
    // This is a shallow copy: the strings and node ids inside the structures now belong to the
    // target. With 3 references in the target and 2 in the source, the target grows to 5 and the
    // two land at indexes 3 and 4.
    std::memcpy(target.rawData() + start, source.rawData(), sizeof(OpcUa_ReferenceDescription) * count);
    // Frees the array block alone. The contents of its elements must not be cleared, since the
    // target now points to the same memory. releaseRaw makes the source forget the block, so its
    // destructor does not free it again.
    OpcUa_Memory_Free(source.releaseRaw());
    return OpcUa_Good;
}

// Moves the references of `source` to the end of the browse result's references.
OpcUa_StatusCode appendMoved(OpcUa_BrowseResult& target, OpcUa_BrowseResult& source)
{
    // The count is signed in the stack's structure, so zero and negative counts both mean that
    // there is nothing to move.
    if (source.NoOfReferences <= 0 || !source.References)
        return OpcUa_Good;
    // The raw arrays are lent to wrapper objects so that the array version above can do the work.
    // While that happens the results are set to empty, which leaves exactly one owner for each
    // array.
    UaReferenceDescriptions into;
    if (target.NoOfReferences > 0 && target.References)
        into.adoptRaw(target.NoOfReferences, target.References);
    target.NoOfReferences = 0;
    target.References = nullptr;
    UaReferenceDescriptions from;
    from.adoptRaw(source.NoOfReferences, source.References);
    source.NoOfReferences = 0;
    source.References = nullptr;
    const OpcUa_StatusCode status = appendMoved(into, from);
    // The target gets its array back on failure too, so the references it had before are kept.
    // Those of the source are then freed along with `from`, as the source has already given them
    // up.
    target.NoOfReferences = static_cast<OpcUa_Int32>(into.length());
    target.References = into.releaseRaw();
    return status;
}

// Both the length and the pointer are tested, so a null or an empty point counts as the end of the
// node's references.
bool hasContinuationPoint(const OpcUa_BrowseResult& result)
{
    return result.ContinuationPoint.Length > 0 && result.ContinuationPoint.Data;
}

} // namespace

// ================================================================================================
// Construction and settings

UaDictionaryReader::UaDictionaryReader(UaSession* session, OpcUa_UInt32 maxByteStringLength)
    : m_session(session), m_byteBudget(maxByteStringLength), m_callTimeout(0)
{
    // The budget becomes the smaller of the caller's value and the session's limit, where a
    // session limit of 0 sets no bound. For example, 65536 with a session limit of 16384 gives
    // 16384. A caller's value of 0 stays 0, and readDictionaryValues then reads the values whole.
    // The limit is taken once here, so a later change in the session does not reach this reader.
    if (m_session)
    {
        const OpcUa_UInt32 sessionLimit = m_session->effectiveMaxByteStringLength();
        if (sessionLimit != 0 && sessionLimit < m_byteBudget)
            m_byteBudget = sessionLimit;
    }
    UaSdkTrace::logCtorDtor("Ctor UaDictionaryReader [budget=%u]", m_byteBudget);
}

UaDictionaryReader::~UaDictionaryReader() { UaSdkTrace::logCtorDtor("Dtor UaDictionaryReader"); }

// Passing 0 goes back to the default timeout. The new value takes effect with the next operation,
// since each one fills its own settings through initSettings.
void UaDictionaryReader::setCallTimeout(OpcUa_UInt32 milliseconds) { m_callTimeout = milliseconds; }

OpcUa_UInt32 UaDictionaryReader::callTimeout() const { return m_callTimeout == 0 ? DefaultCallTimeout : m_callTimeout; }

void UaDictionaryReader::initSettings(ServiceSettings& settings) const { settings.CallTimeout = callTimeout(); }

OpcUa_UInt32 UaDictionaryReader::browsePartSize() const
{
    // 0 would mean no limit.
    const OpcUa_UInt32 limit = m_session ? m_session->maxNodesPerBrowse() : 0;
    // The result is never 0, which the loops rely on: they advance by this size and would not end
    // with a step of 0. The largest 32-bit value stands for no limit, so any list fits into a
    // single part.
    return limit == 0 ? 0xFFFFFFFFu : limit;
}

// ================================================================================================
// One node

UaStatus UaDictionaryReader::browseNode(const UaNodeId& node, const UaNodeId& referenceTypeId,
                                        UaReferenceDescriptions& references)
{
    return browseOne(node, referenceTypeId, OpcUa_BrowseDirection_Forward, references);
}

UaStatus UaDictionaryReader::browseNodeInverse(const UaNodeId& node, const UaNodeId& referenceTypeId,
                                               UaReferenceDescriptions& references)
{
    return browseOne(node, referenceTypeId, OpcUa_BrowseDirection_Inverse, references);
}

// Browses one node and gathers its references over as many BrowseNext calls as the server needs.
// The first call fills `references` directly and the later ones are appended. The loop ends when
// the server returns an empty continuation point or a call does not give a good status.
UaStatus UaDictionaryReader::browseOne(const UaNodeId& node, const UaNodeId& referenceTypeId,
                                       OpcUa_BrowseDirection direction, UaReferenceDescriptions& references)
{
    // Cleared before the session check, so that a caller never sees references of an earlier
    // browse next to an error.
    references.removeAll();
    if (!m_session)
        return OpcUa_BadInvalidState;
    ServiceSettings settings;
    initSettings(settings);
    BrowseParameters context;
    context.browseDirection = direction;
    context.referenceTypeId = referenceTypeId;
    UaByteString continuationPoint;
    UaStatus status = m_session->browse(settings, node, context, continuationPoint, references);
    OpcUa_UInt32 rounds = 0;
    while (status.isGood() && continuationPoint.length() > 0)
    {
        // The counter is raised before the test, so MaxBrowseNextRounds calls are made and the
        // round after them gives up. That is why the message prints rounds - 1.
        if (++rounds > MaxBrowseNextRounds)
        {
            // A server that never ends its continuation points.
            UaReferenceDescriptions ignored;
            // OpcUa_True asks the server to free the point instead of continuing. Servers hold a
            // limited number of points per session, so an abandoned one could make later browses
            // fail.
            m_session->browseNext(settings, OpcUa_True, continuationPoint, ignored);
            UaSdkTrace::logWarning("Browse of %s given up after %u BrowseNext calls", node.xmlText().utf8Text(), rounds - 1);
            references.removeAll();
            return OpcUa_BadTooManyMatches;
        }
        UaReferenceDescriptions more;
        // browseNext writes the next point into the same variable it reads the current one from.
        // The copy keeps the point that was asked for, which is needed to release it when the call
        // fails.
        UaByteString asked = continuationPoint;
        status = m_session->browseNext(settings, OpcUa_False, continuationPoint, more);
        if (!status.isGood() && asked.length() > 0)
        {
            // The server may still hold the point it was asked for (a time-out, a refused call).
            UaReferenceDescriptions ignored;
            m_session->browseNext(settings, OpcUa_True, asked, ignored);
        }
        if (status.isGood())
        {
            const OpcUa_StatusCode appended = appendMoved(references, more);
            if (!isGood(appended))
            {
                // The answer that could not be appended may have brought a further point, and
                // nobody will follow it once this method returns.
                if (continuationPoint.length() > 0)
                    m_session->browseNext(settings, OpcUa_True, continuationPoint, more);
                references.removeAll();
                return appended;
            }
        }
    }
    return status;
}

// ================================================================================================
// Lists

UaStatus UaDictionaryReader::browseListInParts(ServiceSettings& settings, const OpcUa_ViewDescription& view,
                                               OpcUa_UInt32 maxReferencesToReturn, const UaBrowseDescriptions& nodesToBrowse,
                                               UaBrowseResults& results)
{
    // Splits the list so that no Browse request names more nodes than the server allows, and puts
    // the results back in the order of the input. With n = 2500 and a limit of 1000, the parts
    // hold 1000, 1000 and 500 nodes at offsets 0, 1000 and 2000. The continuation points of one
    // part are followed to their end before the next part is sent, which keeps the number of open
    // points low.
    const OpcUa_UInt32 n = nodesToBrowse.length();
    const OpcUa_UInt32 m = browsePartSize();
    if (n <= m)
        return browseListWithNext(settings, view, maxReferencesToReturn, nodesToBrowse, results);

    results.removeAll();
    // All slots are made up front, so that result i belongs to node i whichever part it came from.
    OpcUa_StatusCode allocated = results.allocate(n);
    if (!isGood(allocated))
        return allocated;
    UaStatus status;
    // The counter has 64 bits because n can lie close to the 32-bit maximum, where adding the part
    // size to a 32-bit counter would wrap round and the loop would start again.
    for (OpcUa_UInt64 start = 0; start < n; start += m)
    {
        const OpcUa_UInt32 offset = static_cast<OpcUa_UInt32>(start);
        const OpcUa_UInt32 count = (n - offset < m) ? n - offset : m;
        UaBrowseDescriptions part;
        allocated = part.copyFromRaw(static_cast<OpcUa_Int32>(count), nodesToBrowse.rawData() + offset);
        if (!isGood(allocated))
            return allocated;
        UaBrowseResults partResults;
        status = browseListWithNext(settings, view, maxReferencesToReturn, part, partResults);
        if (status.isGood())
        {
            // The part's results move into place (nothing is copied).
            for (OpcUa_UInt32 i = 0; i < count && i < partResults.length(); ++i)
            {
                // The order of these three steps matters. Clear frees what the slot holds, the
                // assignment takes over the pointers, and Initialize makes the part forget them.
                // Without the last step both arrays would free the same memory.
                OpcUa_BrowseResult_Clear(&results[offset + i]);
                results[offset + i] = partResults[i];
                OpcUa_BrowseResult_Initialize(&partResults[i]);
            }
        }
        else
        {
            // The first part that fails ends the whole browse, and its status is returned. Slots
            // from this part onwards stay as they were allocated.
            break;
        }
    }
    return status;
}

// Sends one Browse request for a list that must already fit the server's limit, then completes the
// results through followContinuationPoints. If the server ran out of continuation points for any
// node, the result of the batch is dropped and the nodes go to the base class's browseList.
UaStatus UaDictionaryReader::browseListWithNext(ServiceSettings& settings, const OpcUa_ViewDescription& view,
                                                OpcUa_UInt32 maxReferencesToReturn, const UaBrowseDescriptions& nodesToBrowse,
                                                UaBrowseResults& results)
{
    if (!m_session)
        return OpcUa_BadInvalidState;
    UaDiagnosticInfos diagnosticInfos;
    UaStatus status = m_session->browseList(settings, view, maxReferencesToReturn, nodesToBrowse, results, diagnosticInfos);
    if (!status.isGood())
        return status;
    // A single node with this status is enough to give up the batch: its references are
    // incomplete, and it has no point with which to fetch the rest.
    bool noContinuationPoints = false;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
    {
        if (results[i].StatusCode == OpcUa_BadNoContinuationPoints)
        {
            noContinuationPoints = true;
            break;
        }
    }
    if (noContinuationPoints)
    {
        // The points the server did hand out are of no use now.
        releaseContinuationPoints(settings, results);
        UaSdkTrace::logInfo("Browse ran out of continuation points: the nodes are browsed one by one");
        // The qualified name is essential. An unqualified call would pick this class's browseList,
        // which leads through browseListInParts back to this method.
        return UaAbstractDictionaryReader::browseList(nodesToBrowse, results);
    }
    return followContinuationPoints(settings, results);
}

// Completes results that still carry continuation points, one round at a time. Each round asks for
// the next piece of every marked result, in parts no larger than the browse limit, and keeps those
// that received a new point for the next round. If no result has a point, no call is made.
UaStatus UaDictionaryReader::followContinuationPoints(ServiceSettings& settings, UaBrowseResults& results)
{
    if (!m_session)
        return OpcUa_BadInvalidState;
    // Holds indexes into `results`, as the answers come back in the order of the request and not
    // of the results. If results 1 and 4 have points, `marked` is {1, 4}: answer 0 belongs to
    // result 1 and answer 1 to result 4. If just result 4 gets a new point, the next round starts
    // with {4}.
    std::vector<OpcUa_UInt32> marked;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
    {
        if (hasContinuationPoint(results[i]))
            marked.push_back(i);
    }
    const OpcUa_UInt32 partSize = browsePartSize();
    OpcUa_UInt32 rounds = 0;
    UaStatus status;
    while (!marked.empty())
    {
        // A round is one pass over all the marked results and may take several calls, so the limit
        // bounds the number of pieces per node and not the number of requests.
        if (++rounds > MaxBrowseNextRounds)
        {
            UaSdkTrace::logWarning("BrowseNext given up after %u rounds", rounds - 1);
            releaseContinuationPoints(settings, results);
            return OpcUa_BadTooManyMatches;
        }
        std::vector<OpcUa_UInt32> still;
        for (size_t begin = 0; begin < marked.size(); begin += partSize)
        {
            const size_t end = (marked.size() - begin < partSize) ? marked.size() : begin + partSize;
            UaByteStringArray points;
            OpcUa_StatusCode allocated = points.allocate(static_cast<OpcUa_UInt32>(end - begin));
            if (!isGood(allocated))
            {
                // The points are still in the results at this stage, as moving them starts below,
                // so one release over the results reaches them.
                releaseContinuationPoints(settings, results);
                return allocated;
            }
            for (size_t k = begin; k < end; ++k)
            {
                // The result's point moves into the request; the result gets the next one.
                OpcUa_BrowseResult& result = results[marked[k]];
                // The structure is copied without its data and the result's copy is then reset, so
                // `points` is the sole owner. From here on a release over `results` no longer
                // finds these points.
                points[static_cast<OpcUa_UInt32>(k - begin)] = result.ContinuationPoint;
                OpcUa_ByteString_Initialize(&result.ContinuationPoint);
            }
            UaBrowseResults next;
            UaDiagnosticInfos diagnosticInfos;
            status = m_session->browseListNext(settings, OpcUa_False, points, next, diagnosticInfos);
            // The lengths must agree because the loop below indexes `next` by position in the
            // request. A shorter answer would be read past its end, and a longer one could not be
            // matched to the results.
            if (!status.isGood() || next.length() != points.length())
            {
                // A call that failed as a whole left this part's points open; an answer that does
                // not fit may carry new ones. Nothing follows them, nor the other results' points.
                if (!status.isGood())
                {
                    UaBrowseResults ignored;
                    // This part's points live in `points` alone since the move above, so they need
                    // a release call of their own. The call over `results` further down covers the
                    // points of other parts.
                    m_session->browseListNext(settings, OpcUa_True, points, ignored, diagnosticInfos);
                }
                releaseContinuationPoints(settings, next);
                releaseContinuationPoints(settings, results);
                // The call as a whole may have succeeded while its answer had the wrong size. That
                // case is turned into an error, so the caller does not take incomplete results for
                // finished ones.
                return status.isGood() ? UaStatus(OpcUa_BadStructureMissing) : status;
            }
            for (size_t k = begin; k < end; ++k)
            {
                OpcUa_BrowseResult& result = results[marked[k]];
                OpcUa_BrowseResult& more = next[static_cast<OpcUa_UInt32>(k - begin)];
                const OpcUa_StatusCode appended = appendMoved(result, more);
                // The status of the newest piece replaces the earlier one, so a node whose
                // continuation failed on the server shows that in its own result while the other
                // nodes go on.
                result.StatusCode = isGood(appended) ? more.StatusCode : appended;
                // Plain assignment leaks nothing, because the result's own point was reset when it
                // moved into the request. Resetting the point in `more` then leaves the result as
                // the one owner.
                result.ContinuationPoint = more.ContinuationPoint;
                OpcUa_ByteString_Initialize(&more.ContinuationPoint);
                if (hasContinuationPoint(result))
                    still.push_back(marked[k]);
            }
        }
        marked.swap(still);
    }
    return status;
}

// Tells the server to free the points still held in `results`, in parts of the browse limit. It is
// a best effort: the outcome of the calls is not looked at, since callers are already on a failure
// or fallback path and have their own status to return. The session must not be null, which both
// callers check first.
void UaDictionaryReader::releaseContinuationPoints(ServiceSettings& settings, const UaBrowseResults& results)
{
    // The pointers refer into `results`, so the array must not change until the loop below has
    // copied the points.
    std::vector<const OpcUa_ByteString*> found;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
    {
        if (hasContinuationPoint(results[i]))
            found.push_back(&results[i].ContinuationPoint);
    }
    const OpcUa_UInt32 partSize = browsePartSize();
    for (size_t begin = 0; begin < found.size(); begin += partSize)
    {
        const size_t end = (found.size() - begin < partSize) ? found.size() : begin + partSize;
        UaByteStringArray points;
        if (!isGood(points.allocate(static_cast<OpcUa_UInt32>(end - begin))))
            return;
        // The points are copied and not moved, as `results` is const and keeps owning its data.
        for (size_t k = begin; k < end; ++k)
            OpcUa_ByteString_CopyTo(found[k], &points[static_cast<OpcUa_UInt32>(k - begin)]);
        UaBrowseResults ignored;
        UaDiagnosticInfos diagnosticInfos;
        m_session->browseListNext(settings, OpcUa_True, points, ignored, diagnosticInfos);
    }
}

UaStatus UaDictionaryReader::browseList(const UaBrowseDescriptions& nodesToBrowse, UaBrowseResults& results)
{
    UaSdkTrace::logProgramFlow("--> UaDictionaryReader::browseList");
    ServiceSettings settings;
    initSettings(settings);
    BrowseParameters defaults;
    // The 0 is the maximum number of references per node, which in OPC UA leaves the piece size to
    // the server. Continuation points can still occur, because the server may apply its own limit.
    UaStatus status = browseListInParts(settings, defaults.view, 0, nodesToBrowse, results);
    // Results whose points were already followed inside browseListInParts cause no further calls
    // here, as none of them is marked.
    if (status.isGood())
        status = followContinuationPoints(settings, results);
    if (status.isGood())
    {
        UaString text;
        for (OpcUa_UInt32 i = 0; i < results.length() && i < nodesToBrowse.length(); ++i)
        {
            // A bad status of a single node is logged and does not change the returned status.
            // Callers must therefore check the StatusCode of each result even when the call as a
            // whole was good.
            if (isBad(results[i].StatusCode))
            {
                UaSdkTrace::logWarning("Could not find DataTypeDescription for %s. Status %s",
                                       UaNodeId(nodesToBrowse[i].NodeId).xmlText().utf8Text(),
                                       statusText(results[i].StatusCode, text));
            }
        }
    }
    UaSdkTrace::logProgramFlow("<-- UaDictionaryReader::browseList [status=0x%08x]", (unsigned)status.statusCode());
    return status;
}

// Shared by the overloads that take node ids. It turns the ids into browse descriptions with one
// direction and one reference type, so that result i answers node i.
UaStatus UaDictionaryReader::browseNodeList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                            OpcUa_BrowseDirection direction, UaBrowseResults& results)
{
    results.removeAll();
    UaBrowseDescriptions descriptions;
    const OpcUa_StatusCode allocated = descriptions.allocate(nodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        OpcUa_BrowseDescription& description = descriptions[i];
        OpcUa_NodeId_CopyTo(&nodes[i], &description.NodeId);
        description.BrowseDirection = direction;
        referenceTypeId.copyOut(&description.ReferenceTypeId);
        // References of types derived from the given reference type are returned as well. In the
        // next lines, a class mask of 0 does not filter by node class, and 63 sets all six bits of
        // the result mask, so every field of the reference descriptions is filled in.
        description.IncludeSubtypes = OpcUa_True;
        description.NodeClassMask = 0;
        description.ResultMask = 63;
    }
    // An empty list is a success with empty results. It is not sent, because a server answers a
    // Browse request without nodes with an error.
    if (nodes.length() == 0)
        return OpcUa_Good;
    ServiceSettings settings;
    initSettings(settings);
    BrowseParameters defaults;
    UaStatus status = browseListInParts(settings, defaults.view, 0, descriptions, results);
    if (status.isGood())
        status = followContinuationPoints(settings, results);
    return status;
}

UaStatus UaDictionaryReader::browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaBrowseResults& results)
{
    return browseNodeList(nodes, referenceTypeId, OpcUa_BrowseDirection_Forward, results);
}

UaStatus UaDictionaryReader::browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                               UaBrowseResults& results)
{
    return browseNodeList(nodes, referenceTypeId, OpcUa_BrowseDirection_Inverse, results);
}

// Joins the references of all the nodes into one flat list, so which node a reference came from is
// lost. New entries are added after those already in `references`. Nodes whose own status is not
// good contribute nothing and are not reported.
UaStatus UaDictionaryReader::browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                        UaReferenceDescriptions& references)
{
    UaBrowseResults results;
    const UaStatus status = browseNodeList(nodes, referenceTypeId, OpcUa_BrowseDirection_Forward, results);
    if (status.isBad())
        return status;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
    {
        if (!isGood(results[i].StatusCode) || results[i].NoOfReferences <= 0 || !results[i].References)
            continue;
        UaReferenceDescriptions found;
        // Ownership goes to `found`, and the next two lines empty the result. Without them the
        // array would be freed a second time when `results` is destroyed.
        found.adoptRaw(results[i].NoOfReferences, results[i].References);
        results[i].NoOfReferences = 0;
        results[i].References = nullptr;
        const OpcUa_StatusCode appended = appendMoved(references, found);
        if (!isGood(appended))
        {
            // Clears the whole list, including entries the caller had in it before the call.
            references.removeAll();
            return appended;
        }
    }
    return status;
}

// Unlike the forward overload, this one adds exactly one entry per node, in the order of `nodes`.
// It takes the first inverse reference and drops any others. With 2 entries present and 3 nodes
// asked for, the list grows to 5, and the reference of node 1 is at index 3.
UaStatus UaDictionaryReader::browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                               UaReferenceDescriptions& references)
{
    UaBrowseResults results;
    const UaStatus status = browseNodeList(nodes, referenceTypeId, OpcUa_BrowseDirection_Inverse, results);
    if (status.isBad())
        return status;
    // One entry per node, as the readers of the inverse list index it by node.
    const OpcUa_UInt32 start = references.length();
    const OpcUa_StatusCode grown = references.setLength(start + nodes.length());
    if (!isGood(grown))
        return grown;
    // A node without a usable reference keeps its entry as setLength made it. Skipping the entry
    // instead would shift the ones after it and break the lookup by node.
    for (OpcUa_UInt32 i = 0; i < results.length() && i < nodes.length(); ++i)
    {
        OpcUa_BrowseResult& result = results[i];
        if (isGood(result.StatusCode) && result.NoOfReferences > 0 && result.References)
        {
            references[start + i] = result.References[0];
            // The description's contents now belong to `references`. Resetting the source keeps
            // `results` from freeing them, while the remaining references of the node are still
            // cleaned up with it.
            OpcUa_ReferenceDescription_Initialize(&result.References[0]);
        }
    }
    return status;
}

// ================================================================================================
// Translations

UaStatus UaDictionaryReader::translatePaths(const OpcUa_NodeId* const* startNodes, OpcUa_UInt32 count,
                                            const UaNodeId& referenceTypeId, const UaQualifiedName& browseName, bool inverse,
                                            UaBrowsePathResults& results)
{
    // Builds one browse path per start node, each with a single step: the same reference type,
    // direction and target name for all of them. The node ids are copied into the request, so the
    // pointers need to be valid only during this call. Callers handle an empty list themselves and
    // do not come here with a count of 0.
    results.removeAll();
    if (!m_session)
        return OpcUa_BadInvalidState;
    UaBrowsePaths paths;
    OpcUa_StatusCode allocated = paths.allocate(count);
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        OpcUa_BrowsePath& path = paths[i];
        OpcUa_NodeId_CopyTo(startNodes[i], &path.StartingNode);
        // The element is taken from the stack's allocator because the browse path owns it and has
        // it freed by the stack's own clear function. Memory from new would not match that.
        OpcUa_RelativePathElement* element =
            static_cast<OpcUa_RelativePathElement*>(OpcUa_Memory_Alloc(sizeof(OpcUa_RelativePathElement)));
        if (!element)
            return OpcUa_BadOutOfMemory;
        OpcUa_RelativePathElement_Initialize(element);
        referenceTypeId.copyOut(&element->ReferenceTypeId);
        element->IsInverse = inverse ? OpcUa_True : OpcUa_False;
        element->IncludeSubtypes = OpcUa_True;
        browseName.copyOut(&element->TargetName);
        // The count and the pointer are set last, when the element is complete, so that `paths`
        // never refers to a half-filled element.
        path.RelativePath.NoOfElements = 1;
        path.RelativePath.Elements = element;
    }
    ServiceSettings settings;
    initSettings(settings);
    UaDiagnosticInfos diagnosticInfos;
    return m_session->translateBrowsePathsToNodeIds(settings, paths, results, diagnosticInfos);
}

// Looks up a single child by its browse name. `target` is written only on success, and if the
// server finds several matches the first is taken.
UaStatus UaDictionaryReader::translate(const UaNodeId& startNode, const UaQualifiedName& browseName,
                                       const UaNodeId& referenceTypeId, UaNodeId& target)
{
    const OpcUa_NodeId* start = startNode;
    UaBrowsePathResults results;
    UaStatus status = translatePaths(&start, 1, referenceTypeId, browseName, false, results);
    if (status.isBad())
        return status;
    // A good call without any result must be caught before results[0] is touched.
    if (results.length() < 1)
        return OpcUa_BadStructureMissing;
    // From here on the status of the path itself counts. A good path status without a target is
    // reported as BadNotFound, so a good return value means that `target` has been set.
    status = results[0].StatusCode;
    if (status.isGood())
    {
        if (results[0].NoOfTargets >= 1 && results[0].Targets)
            target = UaNodeId(results[0].Targets[0].TargetId.NodeId);
        else
            status = OpcUa_BadNotFound;
    }
    return status;
}

// Collects pointers to the ids and leaves the request to translatePaths. Nothing is copied here,
// so `startNodes` has to stay unchanged until that call returns. The status of each path is left
// in `results` for the caller to check.
UaStatus UaDictionaryReader::translateBrowsePaths(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                                  const UaQualifiedName& browseName, UaBrowsePathResults& results)
{
    std::vector<const OpcUa_NodeId*> starts(startNodes.length());
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
        starts[i] = &startNodes[i];
    if (starts.empty())
    {
        results.removeAll();
        return OpcUa_Good;
    }
    return translatePaths(starts.data(), startNodes.length(), referenceTypeId, browseName, false, results);
}

UaStatus UaDictionaryReader::translateBrowsePaths(const UaReferenceDescriptions& startNodes, const UaNodeId& referenceTypeId,
                                                  const UaQualifiedName& browseName, UaBrowsePathResults& results)
{
    std::vector<const OpcUa_NodeId*> starts(startNodes.length());
    // Takes the plain node id out of the expanded one. A namespace URI or server index in the
    // reference plays no part in the lookup.
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
        starts[i] = &startNodes[i].NodeId.NodeId;
    if (starts.empty())
    {
        results.removeAll();
        return OpcUa_Good;
    }
    return translatePaths(starts.data(), startNodes.length(), referenceTypeId, browseName, false, results);
}

// Follows the reference backwards from each start node and returns one target per node at the same
// index. A node without a match leaves its entry as allocated and is logged, while the returned
// status stays good, so callers must test each entry.
UaStatus UaDictionaryReader::translateBrowsePathsInverse(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                                         const UaQualifiedName& browseName, UaNodeIdArray& targets)
{
    targets.removeAll();
    if (startNodes.length() == 0)
        return OpcUa_Good;
    std::vector<const OpcUa_NodeId*> starts(startNodes.length());
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
        starts[i] = &startNodes[i];
    UaBrowsePathResults results;
    const UaStatus status = translatePaths(starts.data(), startNodes.length(), referenceTypeId, browseName, true, results);
    if (!status.isGood())
        return status;
    const OpcUa_StatusCode allocated = targets.allocate(startNodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
    {
        // The index is checked against the answer's length as well, so a short answer is treated
        // as a failed lookup for the nodes it leaves out.
        if (i < results.length() && isGood(results[i].StatusCode) && results[i].NoOfTargets >= 1 && results[i].Targets)
        {
            OpcUa_NodeId_CopyTo(&results[i].Targets[0].TargetId.NodeId, &targets[i]);
        }
        else
        {
            UaSdkTrace::logInfo("TranslateBrowsePathsToNodeIds failed for startingNode: %s",
                                UaNodeId(startNodes[i]).identifierText().utf8Text());
        }
    }
    return status;
}

// ================================================================================================
// Reads

UaStatus UaDictionaryReader::readValue(const UaNodeId& node, UaVariant& value)
{
    // Wraps the node in a list of one and uses readValues. The status returned is that of the
    // value itself once the call has succeeded, and `value` keeps its old content unless that
    // status is good.
    UaNodeIdArray nodes;
    const OpcUa_StatusCode allocated = nodes.allocate(1);
    if (!isGood(allocated))
        return allocated;
    node.copyOut(&nodes[0]);
    UaDataValues values;
    UaStatus status = readValues(nodes, values);
    if (status.isBad())
        return status;
    if (values.length() < 1)
        return OpcUa_BadStructureMissing;
    status = values[0].StatusCode;
    if (status.isGood())
        value = values[0].Value;
    return status;
}

// Reads the values of all the nodes in one request. The returned status covers the call alone;
// each entry of `values` carries its own status.
UaStatus UaDictionaryReader::readValues(const UaNodeIdArray& nodes, UaDataValues& values)
{
    values.removeAll();
    if (!m_session)
        return OpcUa_BadInvalidState;
    UaReadValueIds toRead;
    const OpcUa_StatusCode allocated = toRead.allocate(nodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        OpcUa_NodeId_CopyTo(&nodes[i], &toRead[i].NodeId);
        toRead[i].AttributeId = AttributeValue;
    }
    ServiceSettings settings;
    initSettings(settings);
    UaDiagnosticInfos diagnosticInfos;
    // The 0 is the maximum age, which asks the server for a current value and not a cached one.
    // Timestamps are turned off because only the value and its status are of interest.
    return m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnosticInfos);
}

// Reads the description attribute of the nodes and returns one text per node at the same index. A
// node that has no description or cannot be read leaves an empty entry, and the call still counts
// as good.
UaStatus UaDictionaryReader::readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions)
{
    descriptions.removeAll();
    if (!m_session)
        return OpcUa_BadInvalidState;
    UaReadValueIds toRead;
    OpcUa_StatusCode allocated = toRead.allocate(nodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        OpcUa_NodeId_CopyTo(&nodes[i], &toRead[i].NodeId);
        toRead[i].AttributeId = AttributeDescription;
    }
    ServiceSettings settings;
    initSettings(settings);
    UaDiagnosticInfos diagnosticInfos;
    UaDataValues values;
    const UaStatus status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnosticInfos);
    if (!status.isGood())
        return status;
    // Allocated for the number of nodes and not of values, so a short answer still gives a list
    // that callers can index by node.
    allocated = descriptions.allocate(nodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < values.length() && i < nodes.length(); ++i)
    {
        if (!isGood(values[i].StatusCode))
            continue;
        UaLocalizedText text;
        // The conversion guards against a value that is not a localized text, and such an entry
        // simply stays empty.
        if (isGood(UaVariant(values[i].Value).convertToLocalizedText(text)) && !text.isNull())
            text.copyOut(&descriptions[i]);
    }
    return status;
}

// Reads large byte strings in pieces, so that an answer stays within the byte budget. Each round
// reads the same index range from all the values that are not yet complete and appends the pieces
// to one buffer per dictionary. At the end the complete buffers are copied to `dictionaries`, at
// the index of their node. Dictionaries that were skipped leave an empty entry.
UaStatus UaDictionaryReader::readDictionaryValues(const UaNodeIdArray& dictionaryNodes, UaByteStringArray& dictionaries)
{
    UaSdkTrace::logProgramFlow("--> UaDictionaryReader::readDictionaryValues");
    const OpcUa_UInt32 n = dictionaryNodes.length();
    if (n == 0)
    {
        UaSdkTrace::logProgramFlow("<-- UaDictionaryReader::readDictionaryValues - no dictionaries");
        return OpcUa_BadNothingToDo;
    }
    dictionaries.removeAll();
    if (!m_session)
        return OpcUa_BadInvalidState;
    // Dividing by n + 1 leaves one share of the budget unused by the values, as room for the rest
    // of the message. A budget of 65536 and 3 dictionaries gives pieces of 16384 bytes, so a full
    // round carries 49152 bytes of data.
    const OpcUa_UInt32 pieceSize = m_byteBudget / (n + 1);
    if (pieceSize == 0)
    {
        // No budget (or one too small to share): every value in one read.
        const UaStatus status = UaAbstractDictionaryReader::readDictionaryValues(dictionaryNodes, dictionaries);
        UaSdkTrace::logProgramFlow("<-- UaDictionaryReader::readDictionaryValues [status=0x%08x]", (unsigned)status.statusCode());
        return status;
    }

    // A dictionary starts as Reading and moves once, either to Complete or to Skipped. Both are
    // final and take it out of the following rounds.
    enum State
    {
        Reading,
        Complete,
        Skipped
    };
    std::vector<State> states(n, Reading);
    std::vector<std::vector<OpcUa_Byte>> buffers(n);
    UaString text;
    UaStatus status;
    // Shared by all the dictionaries. Those still in Reading have returned nothing but full
    // pieces, so each of their buffers holds exactly `offset` bytes at the start of a round. It
    // has 64 bits so that the end of the range cannot wrap.
    OpcUa_UInt64 offset = 0;
    ServiceSettings settings;
    initSettings(settings);
    for (;;)
    {
        // Only the values not yet complete are read again.
        std::vector<OpcUa_UInt32> pending;
        for (OpcUa_UInt32 i = 0; i < n; ++i)
        {
            if (states[i] == Reading)
                pending.push_back(i);
        }
        // This end is reached for any server: in each round a pending dictionary either leaves the
        // Reading state or grows by a full piece, and its growth is stopped by MaxDictionarySize.
        if (pending.empty())
            break;
        // Two 64-bit numbers of up to 20 digits, the colon and the terminating zero need 42
        // characters. Both ends of an index range are inclusive, hence the - 1: pieces of 16384
        // bytes are asked for as 0:16383, then 16384:32767.
        char range[48];
        std::snprintf(range, sizeof(range), "%llu:%llu", (unsigned long long)offset,
                      (unsigned long long)(offset + pieceSize - 1));
        const UaString indexRange(range);
        UaReadValueIds toRead;
        const OpcUa_StatusCode allocated = toRead.allocate(static_cast<OpcUa_UInt32>(pending.size()));
        if (!isGood(allocated))
        {
            status = allocated;
            break;
        }
        for (size_t k = 0; k < pending.size(); ++k)
        {
            OpcUa_ReadValueId& id = toRead[static_cast<OpcUa_UInt32>(k)];
            OpcUa_NodeId_CopyTo(&dictionaryNodes[pending[k]], &id.NodeId);
            id.AttributeId = AttributeValue;
            indexRange.copyOut(&id.IndexRange);
        }
        UaDataValues values;
        UaDiagnosticInfos diagnosticInfos;
        status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnosticInfos);
        // The answers are matched to `pending` by position, so a different count makes all of them
        // unusable. Leaving the loop keeps the dictionaries completed in earlier rounds, and the
        // error is still returned.
        if (!status.isGood() || values.length() != pending.size())
        {
            if (status.isGood())
                status = OpcUa_BadStructureMissing;
            UaSdkTrace::logWarning("Read for DataType dictionary variable values failed with Status %s. Dictionaries skipped.",
                                   statusText(status.statusCode(), text));
            break;
        }
        for (size_t k = 0; k < pending.size(); ++k)
        {
            const OpcUa_UInt32 i = pending[k];
            const OpcUa_DataValue& value = values[static_cast<OpcUa_UInt32>(k)];
            const UaString node = UaNodeId(dictionaryNodes[i]).xmlText();
            // This is the normal end of a value whose size is a multiple of the piece size. With
            // pieces of 1000 bytes, a value of 2000 gives two full pieces, and the third request,
            // 2000:2999, finds no data. A value of 2500 ends earlier, as its third piece has just
            // 500 bytes.
            if (value.StatusCode == OpcUa_BadIndexRangeNoData)
            {
                states[i] = Complete;
                continue;
            }
            if (!isGood(value.StatusCode))
            {
                UaSdkTrace::logWarning("Could not read value for dictionary variable %s. Status %s. Dictionary skipped.",
                                       node.utf8Text(), statusText(value.StatusCode, text));
                states[i] = Skipped;
                continue;
            }
            // The type and array checks must come before the union is read as a ByteString below,
            // because the union's other members have a different layout.
            if (value.Value.Datatype != OpcUaType_ByteString)
            {
                UaSdkTrace::logWarning("Invalid ValueType of dictionary variable %s. Status %s. Dictionary skipped.",
                                       node.utf8Text(), statusText(value.StatusCode, text));
                states[i] = Skipped;
                continue;
            }
            if (value.Value.ArrayType != OpcUa_VariantArrayType_Scalar)
            {
                UaSdkTrace::logWarning("Invalid Array of dictionary variable %s. Status %s. Dictionary skipped.",
                                       node.utf8Text(), statusText(value.StatusCode, text));
                states[i] = Skipped;
                continue;
            }
            const OpcUa_ByteString& piece = value.Value.Value.ByteString;
            // A null byte string can have a negative length. It counts as 0 bytes here, which is
            // shorter than a piece and so completes the dictionary.
            const OpcUa_UInt32 length = (piece.Length > 0 && piece.Data) ? static_cast<OpcUa_UInt32>(piece.Length) : 0;
            if (length > pieceSize && offset != 0)
            {
                // More than asked for, after the first piece: the pieces do not fit together.
                UaSdkTrace::logWarning("Dictionary variable %s returned more than the requested range. Dictionary skipped.",
                                       node.utf8Text());
                states[i] = Skipped;
                continue;
            }
            // Checked before the bytes are added, so a buffer never exceeds the limit, even when a
            // server ignores the range and sends a huge value at once.
            if (buffers[i].size() + length > MaxDictionarySize)
            {
                UaSdkTrace::logWarning("Dictionary variable %s is larger than %u bytes. Dictionary skipped.", node.utf8Text(),
                                       MaxDictionarySize);
                states[i] = Skipped;
                continue;
            }
            buffers[i].insert(buffers[i].end(), piece.Data, piece.Data + length);
            // A shorter piece is the last; a longer first piece is the whole value (the range
            // was not applied).
            if (length != pieceSize)
                states[i] = Complete;
        }
        // Moves on by the size that was asked for, which is also what each dictionary still being
        // read has received.
        offset += pieceSize;
    }

    // The list gets one entry per node even after a failed read, so callers can match dictionaries
    // to nodes by index.
    const OpcUa_StatusCode allocated = dictionaries.allocate(n);
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < n; ++i)
    {
        // Only complete values are handed on; an incomplete one would parse as a broken document.
        if (states[i] != Complete || buffers[i].empty())
            continue;
        OpcUa_ByteString& target = dictionaries[i];
        // The stack's allocator is used because the array frees the data as part of its byte
        // strings.
        target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(buffers[i].size())));
        if (!target.Data)
        {
            // Running out of memory drops the entries already filled, so the caller gets an error
            // and an empty list.
            dictionaries.removeAll();
            return OpcUa_BadOutOfMemory;
        }
        std::memcpy(target.Data, buffers[i].data(), buffers[i].size());
        target.Length = static_cast<OpcUa_Int32>(buffers[i].size());
    }
    UaSdkTrace::logProgramFlow("<-- UaDictionaryReader::readDictionaryValues [status=0x%08x]", (unsigned)status.statusCode());
    return status;
}

} // namespace UaClientSdk
