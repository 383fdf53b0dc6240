/*
 * Browses nodes and reads their attributes over a session in batches, falling back to smaller
 * requests when the server cannot serve a batch whole. Browsing takes three stages: the call
 * itself, repeated once with a lower reference limit if it fails; BrowseNext until no continuation
 * point is left; and new browses for nodes refused for lack of points. A failed read is split into
 * one read per node, and then repeated with the value blanked. Results keep the order of the
 * request throughout, so they are matched by index. Failures are recorded in m_lastStatus and
 * m_errorText, which a successful fallback clears.
 */
#include "uanodeset/nodesetbrowseimport.h"

#include <utility>
#include <vector>

#include <opcua_statuscodes.h>

#include <uabase/uatrace.h>
#include <uaclient/uasession.h>

#include "opcua_types.h"

namespace UaClientSdk
{
namespace
{
const OpcUa_StatusCode BadInternalError = 0x80020000;

UaString messageText(const char* pattern, const UaStatus& status)
{
    return UaString(pattern).replacePlaceholder(status.displayText());
}

// Frees with the server the given points and those still held by the results: nothing follows
// them, and each one left open counts against the session's limit.
void releasePoints(UaSession* session, ServiceSettings& settings, const UaByteStringArray& given,
                   const UaBrowseResults& results)
{
    // Counting first gives the exact array size and avoids a server call when there is nothing to
    // free. Empty entries are normal here: a point that was moved elsewhere leaves a length of 0
    // behind.
    OpcUa_UInt32 count = 0;
    for (OpcUa_UInt32 i = 0; i < given.length(); ++i)
        count += given[i].Length > 0 ? 1 : 0;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
        count += results[i].ContinuationPoint.Length > 0 ? 1 : 0;
    UaByteStringArray points;
    if (count == 0 || session == nullptr || points.allocate(count) != 0)
        return;
    OpcUa_UInt32 k = 0;
    // The points are copied because given and results are const and still own theirs; the copies
    // go away with the local array.
    for (OpcUa_UInt32 i = 0; i < given.length(); ++i)
        if (given[i].Length > 0)
            OpcUa_ByteString_CopyTo(&given[i], &points[k++]);
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
        if (results[i].ContinuationPoint.Length > 0)
            OpcUa_ByteString_CopyTo(&results[i].ContinuationPoint, &points[k++]);
    // The outcome of the release is dropped: callers have already recorded the failure that led
    // here, and it must not be overwritten.
    UaBrowseResults ignored;
    UaDiagnosticInfos diagnostics;
    session->browseListNext(settings, OpcUa_True, points, ignored, diagnostics);
}
} // namespace

// Records and logs a failure but does not end the operation; the caller decides whether to fall
// back or return false. The next text goes only to the log, to tell which of the two follows. Pass
// node only with a pattern that has a second placeholder.
void NodesetBrowseImport::failCall(UaStatus status, const char* pattern, const char* next, const UaString* node)
{
    // A good status with a wrong number of results is no success either.
    if (status.isGood())
    {
        status = UaStatus(BadInternalError);
    }
    m_lastStatus = status;
    m_errorText = messageText(pattern, status);
    // The node goes in after the status, matching patterns such as "Read failed with %1 for node
    // %2".
    if (node != nullptr)
    {
        m_errorText = m_errorText.replacePlaceholder(*node);
    }
    UaTraceLog::logError("Nodeset Import: %s - %s", m_errorText.utf8Text(), next);
}

NodesetBrowseImport::NodesetBrowseImport(UaSession* session)
    : m_session(session), m_readTimeout(10000), m_maxReferencesToReturn(0), m_haveNamespaces(false)
{
    m_browseSettings.CallTimeout = 10000;
    OpcUa_UInt32 browse = session ? session->maxNodesPerBrowse() : 0;
    OpcUa_UInt32 read = session ? session->maxNodesPerRead() : 0;
    // A limit of 0, which is also what a missing session yields, becomes a batch of 1000 nodes.
    // m_maxAttributesPerRead below keeps the 0 instead, so its users have to handle that value
    // themselves.
    m_maxNodesPerBrowse = browse == 0 ? 1000 : browse;
    m_maxNodesPerRead = read == 0 ? 1000 : read;
    // The server's limit counts attribute reads, not nodes.
    m_maxAttributesPerRead = read;
}

NodesetBrowseImport::~NodesetBrowseImport() {}

void NodesetBrowseImport::setBrowseTimeout(OpcUa_UInt32 milliseconds)
{
    m_browseSettings.CallTimeout = milliseconds;
    UaTraceLog::logProgramFlow("NodesetBrowseImport browseTimeout set to %i", (int)milliseconds);
}

void NodesetBrowseImport::setReadTimeout(OpcUa_UInt32 milliseconds)
{
    m_readTimeout = milliseconds;
    UaTraceLog::logProgramFlow("NodesetBrowseImport readTimeout set to %i", (int)milliseconds);
}

void NodesetBrowseImport::setMaxReferencesToReturn(OpcUa_UInt32 count)
{
    m_maxReferencesToReturn = count;
    UaTraceLog::logProgramFlow("NodesetBrowseImport maxReferencesToReturn set to %i", (int)count);
}

UaStringArray NodesetBrowseImport::namespaceArray()
{
    // The table is fetched once and then served from m_namespaces, so later changes in the
    // session's table do not show up here. The separate flag lets an empty table count as fetched
    // too; without a session it stays unset and the next call tries again.
    if (!m_haveNamespaces && m_session)
    {
        m_namespaces = m_session->namespaceTable();
        m_haveNamespaces = true;
    }
    return m_namespaces;
}

namespace
{
// The browse descriptions of the given entries of nodes (all of them when none are given).
UaBrowseDescriptions describe(const UaNodeIdArray& nodes, const std::vector<OpcUa_UInt32>* which = nullptr)
{
    // The entries of which are indexes into nodes, and description i belongs to nodes[which[i]].
    // With which = {2, 5} two descriptions result, and the second one is for nodes[5].
    const OpcUa_UInt32 count = which ? (OpcUa_UInt32)which->size() : nodes.length();
    UaBrowseDescriptions descriptions;
    descriptions.allocate(count);
    for (OpcUa_UInt32 i = 0; i < count; ++i)
    {
        OpcUa_BrowseDescription& d = descriptions[i];
        UaNodeId::copyRawNodeId(nodes[which ? (*which)[i] : i], d.NodeId);
        d.BrowseDirection = OpcUa_BrowseDirection_Both;
        // Type 31 is References, the root of the reference types, so together with IncludeSubtypes
        // and both directions no reference is filtered out by its type. A NodeClassMask of 0
        // likewise lets targets of every node class through.
        d.ReferenceTypeId.Identifier.Numeric = 31;
        d.IncludeSubtypes = OpcUa_True;
        d.NodeClassMask = 0;
        d.ResultMask = 15;
    }
    return descriptions;
}
} // namespace

// Needs a session, although the constructor accepts a null one. A return of true means that the
// calls went through, not that each node was browsed: results[i].StatusCode still has to be
// checked for nodes[i].
bool NodesetBrowseImport::browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results)
{
    const UaBrowseDescriptions descriptions = describe(nodes);
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    UaDiagnosticInfos diagnostics;
    OpcUa_UInt32 maxReferences = m_maxReferencesToReturn;
    UaStatus status = m_session->browseList(m_browseSettings, view, maxReferences, descriptions, results, diagnostics);
    if (status.isNotGood() || results.length() != nodes.length())
    {
        failCall(status, "Browse failed with %1", "try again with reduced number of maxReferencesToReturn");
        // An answer with the wrong number of results may still carry points. They have to be freed
        // before the retry, which needs points of its own, and before removeAll drops them.
        releasePoints(m_session, m_browseSettings, UaByteStringArray(), results);
        // The retry limit depends on the configured one: 1000 gives 10, 7 gives 3, and 0 gives 2.
        // The later browses in browseRefused use the same reduced value.
        maxReferences = m_maxReferencesToReturn > 10 ? 10 : (m_maxReferencesToReturn >= 4 ? 3 : 2);
        results.removeAll();
        status = m_session->browseList(m_browseSettings, view, maxReferences, descriptions, results, diagnostics);
        if (status.isNotGood() || results.length() != nodes.length())
        {
            failCall(status, "Browse failed with %1", "check settings for MaxStartingNodes and MaxReferencesToReturn");
            releasePoints(m_session, m_browseSettings, UaByteStringArray(), results);
            return false;
        }
        m_lastStatus = UaStatus();
        m_errorText = UaString();
    }
    // The order matters: following the points to their end uses them up on the server, which makes
    // room for the nodes that were refused.
    return followContinuationPoints(results) && browseRefused(nodes, view, maxReferences, results);
}

bool NodesetBrowseImport::browseRefused(const UaNodeIdArray& nodes, const OpcUa_ViewDescription& view,
                                        OpcUa_UInt32 maxReferences, UaBrowseResults& results)
{
    // A server out of continuation points refuses the nodes beyond its limit; with the points of
    // the batch used up, those are browsed again, fewer at a time when none gets through.
    size_t group = 0;
    // Each pass either lowers the number of refused nodes or, when nothing was gained, shrinks the
    // group, so the loop ends. Five refused nodes without any gain are tried as 5, 3, 2 and
    // finally 1. A reduced group size is not raised again.
    for (;;)
    {
        std::vector<OpcUa_UInt32> refused;
        for (OpcUa_UInt32 i = 0; i < results.length() && i < nodes.length(); ++i)
        {
            if (results[i].StatusCode == OpcUa_BadNoContinuationPoints)
            {
                refused.push_back(i);
            }
        }
        if (refused.empty())
        {
            return true;
        }
        if (group == 0 || group > refused.size())
        {
            group = refused.size();
        }
        // Only the first group entries are browsed now. The others keep their refused status in
        // results and are collected again in the next pass.
        refused.resize(group);
        UaBrowseResults again;
        UaDiagnosticInfos diagnostics;
        const UaStatus status =
            m_session->browseList(m_browseSettings, view, maxReferences, describe(nodes, &refused), again, diagnostics);
        if (status.isNotGood() || again.length() != group)
        {
            failCall(status, "Browse failed with %1", "check settings for MaxStartingNodes and MaxReferencesToReturn");
            releasePoints(m_session, m_browseSettings, UaByteStringArray(), again);
            return false;
        }
        if (!followContinuationPoints(again))
        {
            return false;
        }
        size_t gained = 0;
        for (size_t k = 0; k < group; ++k)
        {
            OpcUa_BrowseResult& fresh = again[(OpcUa_UInt32)k];
            gained += fresh.StatusCode != OpcUa_BadNoContinuationPoints ? 1 : 0;
            // Swapping hands the new references to results and leaves the old entry in again,
            // which frees it at the end of the pass.
            std::swap(results[refused[k]], fresh);
        }
        if (gained == 0)
        {
            if (group == 1)
            {
                // Still refused one by one: those nodes stay without references.
                return true;
            }
            group = (group + 1) / 2;
        }
    }
}

// Collects the remaining references of each result that has a continuation point, asking for all
// open points in one call per round. On false no point is left in results, but the references
// gathered so far stay there.
bool NodesetBrowseImport::followContinuationPoints(UaBrowseResults& results)
{
    // Position k in marked, points and next belongs to the same node, results[marked[k]]. If
    // marked is {1, 4, 7} and only the second answer brings a new point, the next round sends that
    // one point with marked = {4}.
    std::vector<OpcUa_UInt32> marked;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
    {
        if (results[i].ContinuationPoint.Length > 0)
        {
            marked.push_back(i);
        }
    }
    while (!marked.empty())
    {
        UaByteStringArray points;
        points.allocate((OpcUa_UInt32)marked.size());
        for (size_t k = 0; k < marked.size(); ++k)
        {
            // The point moves into the request; the result keeps none.
            points[(OpcUa_UInt32)k] = results[marked[k]].ContinuationPoint;
            // Without this reset both the result and the request would free the same buffer, and a
            // later releasePoints on results would send a point that is already used.
            OpcUa_ByteString_Initialize(&results[marked[k]].ContinuationPoint);
        }
        UaBrowseResults next;
        UaDiagnosticInfos diagnostics;
        UaStatus status = m_session->browseListNext(m_browseSettings, OpcUa_False, points, next, diagnostics);
        if (status.isNotGood() || next.length() != marked.size())
        {
            failCall(status, "BrowseNext failed with %1", "check settings for MaxStartingNodes and MaxReferencesToReturn");
            // A call that failed as a whole left the sent points open; an answer that does not
            // fit may carry new ones. The other results' points are not followed either.
            releasePoints(m_session, m_browseSettings, status.isNotGood() ? points : UaByteStringArray(), next);
            releasePoints(m_session, m_browseSettings, UaByteStringArray(), results);
            return false;
        }
        std::vector<OpcUa_UInt32> again;
        for (size_t k = 0; k < marked.size(); ++k)
        {
            OpcUa_BrowseResult& target = results[marked[k]];
            OpcUa_BrowseResult& more = next[(OpcUa_UInt32)k];
            // The status of the latest round wins. If BrowseNext fails for one node, its earlier
            // references remain, but the node carries the bad status.
            target.StatusCode = more.StatusCode;
            if (more.StatusCode == 0 && more.NoOfReferences > 0)
            {
                UaReferenceDescriptions joined;
                // The array takes over the raw buffer so that it can grow. Each way out of this
                // block has to give it back with releaseRaw, otherwise the array would free it
                // while target still points to it.
                joined.adoptRaw(target.NoOfReferences, target.References);
                OpcUa_UInt32 old = joined.length();
                if (joined.setLength(old + (OpcUa_UInt32)more.NoOfReferences) != 0)
                {
                    target.References = joined.releaseRaw();
                    m_lastStatus = UaStatus(0x80030000);
                    m_errorText = messageText("BrowseNext failed with %1", m_lastStatus);
                    // Nodes handled earlier in this round already have their new points in
                    // results, while those from k on are still in next. Both have to be released.
                    releasePoints(m_session, m_browseSettings, UaByteStringArray(), next);
                    releasePoints(m_session, m_browseSettings, UaByteStringArray(), results);
                    return false;
                }
                // Moved bit for bit: the source elements are then forgotten.
                for (OpcUa_Int32 r = 0; r < more.NoOfReferences; ++r)
                {
                    // setLength has already set up this element, so it is cleared before being
                    // overwritten. Resetting the source afterwards keeps next from freeing strings
                    // and ids that joined now owns.
                    OpcUa_ReferenceDescription_Clear(&joined[old + (OpcUa_UInt32)r]);
                    joined[old + (OpcUa_UInt32)r] = more.References[r];
                    OpcUa_ReferenceDescription_Initialize(&more.References[r]);
                }
                target.NoOfReferences = (OpcUa_Int32)joined.length();
                target.References = joined.releaseRaw();
            }
            if (more.StatusCode == 0 && more.ContinuationPoint.Length > 0)
            {
                target.ContinuationPoint = more.ContinuationPoint;
                OpcUa_ByteString_Initialize(&more.ContinuationPoint);
                again.push_back(marked[k]);
            }
        }
        marked.swap(again);
    }
    return true;
}

// Writes one entry per attribute of the node's class, starting at position, and moves position
// past them. The caller must have sized ids from the same attribute lists, as there is no bounds
// check here.
void NodesetBrowseImport::appendReadValueIds(const UaBase::BaseNode* node, UaReadValueIds& ids, OpcUa_UInt32& position)
{
    const UaBase::NodeAttributeList list = UaBase::attributesToRead(node->nodeClass());
    for (OpcUa_UInt32 a = 0; a < list.count; ++a)
    {
        OpcUa_ReadValueId& id = ids[position++];
        node->nodeId().copyOut(&id.NodeId);
        id.AttributeId = list.ids[a];
    }
}

// Reads the nodes from the start of the array up to a null entry or m_maxNodesPerRead, whichever
// comes first. The values lie node after node in the order of attributesToRead: with 5 attributes
// for the first node and 7 for the second, values has 12 entries and the second node starts at
// index 5. On false values may be partly filled.
bool NodesetBrowseImport::readNodeAttributes(UaBase::BaseNode** nodes, UaDataValues& values)
{
    ServiceSettings settings;
    settings.CallTimeout = m_readTimeout;
    OpcUa_UInt32 batch = 0;
    OpcUa_UInt32 n = 0;
    for (; batch < m_maxNodesPerRead && nodes[batch]; ++batch)
    {
        n += UaBase::attributesToRead(nodes[batch]->nodeClass()).count;
    }
    UaReadValueIds ids;
    ids.allocate(n);
    OpcUa_UInt32 position = 0;
    for (OpcUa_UInt32 b = 0; b < batch; ++b)
    {
        appendReadValueIds(nodes[b], ids, position);
    }
    UaDiagnosticInfos diagnostics;
    values.removeAll();
    UaStatus status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (status.isGood() && values.length() == n)
    {
        return true;
    }
    failCall(status, "Read failed with %1", "try again with reduced number");
    values.allocate(n);
    OpcUa_UInt32 p = 0;
    for (OpcUa_UInt32 b = 0; b < batch; ++b)
    {
        const UaBase::NodeAttributeList list = UaBase::attributesToRead(nodes[b]->nodeClass());
        UaReadValueIds single;
        single.allocate(list.count);
        OpcUa_UInt32 pos = 0;
        appendReadValueIds(nodes[b], single, pos);
        // A node class without attributes would make an empty request, so the read stops here with
        // an error.
        if (pos == 0)
        {
            m_lastStatus = UaStatus(BadInternalError);
            m_errorText = UaString("Read failed with internal processing error nodes to read creation");
            return false;
        }
        UaDataValues local;
        status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, single, local, diagnostics);
        if (status.isNotGood() || local.length() != single.length())
        {
            const UaString node = nodes[b]->nodeId().xmlText();
            failCall(status, "Read failed with %1 for node %2", "try again without value", &node);
            // Taken after failCall, which has turned a good status with a wrong count into
            // BadInternalError, so the code stored for the skipped values is not a good one.
            const OpcUa_StatusCode refused = m_lastStatus.statusCode();
            std::vector<OpcUa_UInt32> reset;
            for (OpcUa_UInt32 k = 0; k < single.length(); ++k)
            {
                // Attribute 13 is the value. Its entry is blanked and not removed, so the answer
                // keeps its length and each index still matches the attribute list. A node without
                // that attribute gets the same request a second time.
                if (single[k].AttributeId == 13)
                {
                    OpcUa_ReadValueId_Clear(&single[k]);
                    OpcUa_ReadValueId_Initialize(&single[k]);
                    reset.push_back(k);
                }
            }
            local.removeAll();
            status = m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, single, local, diagnostics);
            if (status.isNotGood() || local.length() != single.length())
            {
                failCall(status, "Read failed with %1 for node %2", "stop import", &node);
                return false;
            }
            // The values left out were not read: they carry the refusal, so that they are not
            // taken for empty values.
            for (OpcUa_UInt32 k : reset)
            {
                OpcUa_DataValue_Clear(&local[k]);
                OpcUa_DataValue_Initialize(&local[k]);
                local[k].StatusCode = refused;
            }
        }
        if (p + local.length() > n)
        {
            m_lastStatus = UaStatus(BadInternalError);
            m_errorText = UaString("Read failed with internal processing error");
            return false;
        }
        for (OpcUa_UInt32 k = 0; k < local.length(); ++k)
        {
            // The content moves to values: the old entry is cleared, the structure is copied as it
            // is, and the source is reset so that local does not free what values now owns.
            OpcUa_DataValue_Clear(&values[p]);
            values[p++] = local[k];
            OpcUa_DataValue_Initialize(&local[k]);
        }
        // The node got through in the end, so the failure of the batch or of its first single read
        // no longer counts.
        m_lastStatus = UaStatus();
        m_errorText = UaString();
    }
    return true;
}

} // namespace UaClientSdk
