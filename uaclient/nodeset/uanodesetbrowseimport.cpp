/*
 * Fills a Nodeset by walking the address space of a source from one root node. The import
 * overloads end in the one taking a list of namespace indices, which marks the wanted namespaces
 * in namespaceSelection and calls browseRecursive. That browses through browseNodes, drops nodes
 * of unselected namespaces, then fetches attributes in batches through readNodeAttributes and has
 * setAttributes store them. attributesToRead fixes the attributes of each node class and their
 * order, so values are matched to nodes by position alone. Limits have to be set before import,
 * and m_lastStatus carries the reason when a browse or read fails.
 */
#include "uanodeset/uanodesetbrowseimport.h"

#include <uabase/uaexpandednodeid.h>
#include <uabase/uastructurecore.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uatrace.h>

#include "opcua_types.h"

namespace UaBase
{
namespace
{
const OpcUa_StatusCode BadAttributeIdInvalid = 0x80350000;
const OpcUa_StatusCode BadOutOfRange = 0x803C0000;
const OpcUa_StatusCode BadNoMatch = 0x806F0000;

// The order inside these lists matters to setAttributes: 3 stands before 23 because a definition
// takes its name from the browse name, 15 before 16 because the rank decides whether missing
// dimensions are an error, and 17 before 27 because the later value replaces the earlier one.
const OpcUa_UInt32 objectAttributes[] = {3, 4, 5, 6, 7, 12};
const OpcUa_UInt32 variableAttributes[] = {3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18, 19, 20, 27};
const OpcUa_UInt32 methodAttributes[] = {3, 4, 5, 6, 7, 21, 22};
const OpcUa_UInt32 objectTypeAttributes[] = {3, 4, 5, 6, 7, 8};
const OpcUa_UInt32 variableTypeAttributes[] = {3, 4, 5, 6, 7, 13, 14, 15, 16, 8};
const OpcUa_UInt32 referenceTypeAttributes[] = {3, 4, 5, 6, 7, 8, 9, 10};
const OpcUa_UInt32 dataTypeAttributes[] = {3, 4, 5, 6, 7, 8, 23};
const OpcUa_UInt32 viewAttributes[] = {3, 4, 5, 6, 7, 12, 11};

// Supplies words for log messages; id 14 is the one case where the node class changes the answer.
const char* attributeName(OpcUa_UInt32 nodeClass, OpcUa_UInt32 id)
{
    switch (id)
    {
    case 3: return "BrowseName";
    case 4: return "DisplayName";
    case 5: return "Description";
    case 6: return "WriteMask";
    case 7: return "UserWriteMask";
    case 8: return "IsAbstract";
    case 9: return "Symmetric";
    case 10: return "InverseName";
    case 11: return "ContainsNoLoops";
    case 12: return "EventNotifier";
    case 13: return "Value";
    case 14: return nodeClass == NodeClass_Variable ? "DataTypeId" : "DataType";
    case 15: return "ValueRank";
    case 16: return "ArrayDimensions";
    case 17: return "AccessLevel";
    case 18: return "UserAccessLevel";
    case 19: return "MinimumSamplingInterval";
    case 20: return "Historizing";
    case 21: return "Executable";
    case 22: return "UserExecutable";
    case 23: return "DataTypeDefinition";
    case 27: return "AccessLevelEx";
    default: return "Unknown";
    }
}

const char* classWord(OpcUa_UInt32 nodeClass)
{
    switch (nodeClass)
    {
    case NodeClass_Object: return "Object";
    case NodeClass_Variable: return "Variable";
    case NodeClass_Method: return "Method";
    case NodeClass_ObjectType: return "ObjectType";
    case NodeClass_VariableType: return "VariableType";
    case NodeClass_ReferenceType: return "ReferenceType";
    case NodeClass_DataType: return "DataType";
    case NodeClass_View: return "View";
    default: return "Node";
    }
}

// Attributes a source may leave out. For these setAttributes passes over BadAttributeIdInvalid
// without a log entry, while for other ids it logs an error.
bool isOptional(OpcUa_UInt32 id)
{
    return id == 5 || id == 16 || id == 19 || id == 27 || id == 10 || id == 23;
}

bool isStatusBadOrUncertain(OpcUa_StatusCode code)
{
    // The top two bits hold the severity: 0x80000000 is bad, 0x40000000 is uncertain, and both
    // clear means good.
    return (code & 0xC0000000u) != 0;
}

// True marks a variable that browseRecursive keeps even if its namespace is not selected. The
// browse name itself must be in namespace 0, so a name EnumStrings qualified with namespace 2 does
// not count.
bool isPrunableVariableName(const BaseNode* node)
{
    if (node->nodeClass() != NodeClass_Variable || node->browseName().namespaceIndex() != 0)
    {
        return false;
    }
    UaString name = node->browseName().name();
    return name == UaString("EnumStrings") || name == UaString("EnumValues") || name == UaString("OptionSetValues");
}

// Namespace indices named by a value must exist at the source; the first failing index or -1.
int firstUnknownNamespace(const OpcUa_Variant& v, OpcUa_UInt32 count)
{
    // With a count of 3, index 2 gives -1 and index 5 gives 5.
    auto check = [count](OpcUa_UInt16 ns) { return ns < count ? -1 : (int)ns; };
    if (v.ArrayType == OpcUa_VariantArrayType_Scalar)
    {
        switch (v.Datatype)
        {
        // A scalar of these types is held by pointer; a null pointer names no namespace and
        // passes.
        case OpcUaType_NodeId: return v.Value.NodeId ? check(v.Value.NodeId->NamespaceIndex) : -1;
        case OpcUaType_ExpandedNodeId: return v.Value.ExpandedNodeId ? check(v.Value.ExpandedNodeId->NodeId.NamespaceIndex) : -1;
        case OpcUaType_QualifiedName: return v.Value.QualifiedName ? check(v.Value.QualifiedName->NamespaceIndex) : -1;
        default: return -1;
        }
    }
    if (v.ArrayType != OpcUa_VariantArrayType_Array)
    {
        return -1;
    }
    for (OpcUa_Int32 i = 0; i < v.Value.Array.Length; ++i)
    {
        int r = -1;
        switch (v.Datatype)
        {
        case OpcUaType_NodeId: r = check(v.Value.Array.Value.NodeIdArray[i].NamespaceIndex); break;
        case OpcUaType_ExpandedNodeId: r = check(v.Value.Array.Value.ExpandedNodeIdArray[i].NodeId.NamespaceIndex); break;
        case OpcUaType_QualifiedName: r = check(v.Value.Array.Value.QualifiedNameArray[i].NamespaceIndex); break;
        // The whole array shares one data type, so a type without namespace indices is settled at
        // the first element.
        default: return -1;
        }
        if (r >= 0)
        {
            return r;
        }
    }
    return -1;
}

// A limit only goes down; zero falls back to the default of 1000.
void lowerLimit(OpcUa_UInt32& limit, OpcUa_UInt32 n, const char* name)
{
    // Starting from 1000, a call with 500 gives 500, a following 800 changes nothing, and a
    // following 0 passes this test and is then turned into 1000 again.
    if (n < limit)
    {
        limit = n;
    }
    if (limit == 0)
    {
        limit = 1000;
    }
    UaTraceLog::logProgramFlow("NodesetBrowseImport %s set to %u", name, limit);
}
} // namespace

// Used on both sides of a read: the count tells browseRecursive how many values a node costs and
// setAttributes how far to move on. The numbers must equal the lengths of the arrays above. An
// unknown class takes the first five object ids, which leaves out 12.
NodeAttributeList attributesToRead(OpcUa_UInt32 nodeClass)
{
    switch (nodeClass)
    {
    case NodeClass_Object: return {objectAttributes, 6};
    case NodeClass_Variable: return {variableAttributes, 14};
    case NodeClass_Method: return {methodAttributes, 7};
    case NodeClass_ObjectType: return {objectTypeAttributes, 6};
    case NodeClass_VariableType: return {variableTypeAttributes, 10};
    case NodeClass_ReferenceType: return {referenceTypeAttributes, 8};
    case NodeClass_DataType: return {dataTypeAttributes, 7};
    case NodeClass_View: return {viewAttributes, 7};
    default: return {objectAttributes, 5};
    }
}

// A value of 0 for m_maxAttributesPerRead means that a read batch is limited by its number of
// nodes alone.
AbstractNodesetBrowseImport::AbstractNodesetBrowseImport()
    : m_maxNodesPerBrowse(1000), m_maxNodesPerRead(1000), m_maxTotalNodes(500000), m_maxAttributesPerRead(0),
      m_nodeCount(0), m_incomplete(false)
{
}

AbstractNodesetBrowseImport::~AbstractNodesetBrowseImport() {}

void AbstractNodesetBrowseImport::setMaxNodesPerBrowse(OpcUa_UInt32 n)
{
    lowerLimit(m_maxNodesPerBrowse, n, "maxNodesPerBrowse");
}

void AbstractNodesetBrowseImport::setMaxNodesPerRead(OpcUa_UInt32 n)
{
    lowerLimit(m_maxNodesPerRead, n, "maxNodesPerRead");
}

// Unlike the two setters above, this one takes the number as it is and can also raise the limit.
// Zero does not mean unlimited: the first stored reference would already meet it and end the
// browse.
void AbstractNodesetBrowseImport::setMaxTotalNodes(OpcUa_UInt32 n)
{
    m_maxTotalNodes = n;
    UaTraceLog::logProgramFlow("NodesetBrowseImport maxTotalNodes set to %u", m_maxTotalNodes);
}

UaStatus AbstractNodesetBrowseImport::import(Nodeset& nodeset)
{
    nodeset.setNamespaceArray(namespaceArray());
    namespaceSelection.allocate(nodeset.namespaceCount());
    UaUInt16Array indices;
    // Indices are 16 bits wide; without the cap at 0x10000 the cast in the loop would start again
    // at 0.
    indices.allocate(nodeset.namespaceCount() > 0x10000 ? 0x10000 : nodeset.namespaceCount());
    for (OpcUa_UInt32 i = 0; i < indices.length(); ++i)
    {
        indices[i] = (OpcUa_UInt16)i;
    }
    return import(nodeset, indices);
}

UaStatus AbstractNodesetBrowseImport::import(Nodeset& nodeset, const UaStringArray& namespaceUris)
{
    // The namespace array must be in place before URIs are compared and mapped, and the flags must
    // be sized before the index overload checks against their length.
    nodeset.setNamespaceArray(namespaceArray());
    namespaceSelection.allocate(nodeset.namespaceCount());
    // A URI the source does not list would map to namespace 0 and import that instead.
    for (OpcUa_UInt32 i = 0; i < namespaceUris.length(); ++i)
    {
        bool listed = false;
        for (OpcUa_UInt32 k = 0; !listed && k < nodeset.namespaceCount(); ++k)
        {
            listed = UaString(namespaceUris[i]) == UaString(nodeset.namespaceArray()[k]);
        }
        if (!listed)
        {
            // One unlisted URI rejects the whole call before anything is browsed.
            return UaStatus(BadNoMatch);
        }
    }
    return import(nodeset, nodeset.mapNamespaceUris(namespaceUris));
}

// Goes through the list overload, so the check for unlisted URIs applies here as well.
UaStatus AbstractNodesetBrowseImport::import(Nodeset& nodeset, const UaString& namespaceUri)
{
    UaStringArray uris;
    uris.allocate(1);
    namespaceUri.copyOut(&uris[0]);
    return import(nodeset, uris);
}

UaStatus AbstractNodesetBrowseImport::import(Nodeset& nodeset, OpcUa_UInt16 namespaceIndex)
{
    UaUInt16Array indices;
    indices.allocate(1);
    indices[0] = namespaceIndex;
    return import(nodeset, indices);
}

UaStatus AbstractNodesetBrowseImport::import(Nodeset& nodeset, const UaUInt16Array& namespaceIndices)
{
    UaTraceLog::logProgramFlow("--> NodesetBrowseImport::import");
    // The overloads for all namespaces and for URIs have already done this; a call with plain
    // indices and an empty nodeset gets its namespaces and flags here.
    if (nodeset.namespaceCount() == 0)
    {
        nodeset.setNamespaceArray(namespaceArray());
        namespaceSelection.allocate(nodeset.namespaceCount());
    }
    for (OpcUa_UInt32 i = 0; i < namespaceIndices.length(); ++i)
    {
        // Keeps the write below inside the flags; an index beyond them ends the import before any
        // browsing.
        if (namespaceIndices[i] >= namespaceSelection.length())
        {
            return UaStatus(BadOutOfRange);
        }
        namespaceSelection[namespaceIndices[i]] = OpcUa_True;
    }
    bool removeUnselected = false;
    // One clear flag is enough to ask for the removal pass. Importing only index 2 of 4 namespaces
    // into an empty nodeset leaves 0, 1 and 3 clear, so the pass runs, though it spares namespace
    // 0 itself.
    for (OpcUa_UInt32 i = 0; i < namespaceSelection.length(); ++i)
    {
        if (!namespaceSelection[i])
        {
            removeUnselected = true;
        }
    }
    UaStatus ret = browseRecursive(nodeset, removeUnselected);
    UaTraceLog::logProgramFlow("<-- NodesetBrowseImport::import [ret=0x%lx]", (unsigned long)ret.statusCode());
    return ret;
}

// Works in three stages whose order counts. Removal comes after the browse because the path to a
// selected node may lead through unselected ones, and before the read so that no values are
// fetched for nodes about to go. The walk uses a queue instead of recursion, so a deep address
// space costs no stack.
UaStatus AbstractNodesetBrowseImport::browseRecursive(Nodeset& nodeset, bool removeUnselected)
{
    // setAttributes has to look up base types but does not receive the nodeset, so m_target lends
    // it for the length of this call. The destructor clears the pointer on every return path,
    // which keeps it from outliving the nodeset.
    struct TargetScope
    {
        const Nodeset*& target;
        TargetScope(const Nodeset*& t, const Nodeset& n) : target(t) { target = &n; }
        ~TargetScope() { target = nullptr; }
    } scope(m_target, nodeset);
    // Ids from head onward are waiting, those before it are done. An id is queued only when its
    // node is created, so being in the nodeset also marks a node as seen, and cycles of references
    // come to an end.
    std::vector<UaNodeId> queue;
    size_t head = 0;
    const UaNodeId root(84, 0);
    nodeset.newNode(root, NodeClass_Object);
    ++m_nodeCount;
    queue.push_back(root);
    // Reference types repeat: keep one shared id per type.
    std::map<UaNodeId, UaNodeId> typeIds;
    UaNodeIdArray request;
    UaBrowseResults results;

    while (head < queue.size() && !m_incomplete)
    {
        size_t n = queue.size() - head;
        // With 2500 ids waiting and a limit of 1000, this round takes 1000. Ids found meanwhile
        // join the end, so the other 1500 are browsed before them.
        if (m_maxNodesPerBrowse != 0 && m_maxNodesPerBrowse < n)
        {
            n = m_maxNodesPerBrowse;
        }
        request.allocate((OpcUa_UInt32)n);
        for (size_t i = 0; i < n; ++i)
        {
            queue[head + i].copyOut(&request[(OpcUa_UInt32)i]);
        }
        // Result i belongs to queue[first + i]. The queue grows while results are handled, so
        // positions are kept rather than iterators, which a push_back could invalidate.
        const size_t first = head;
        head += n;
        results.removeAll();
        // A failing browseNodes is expected to leave its reason in m_lastStatus. If that still
        // reads good, a general bad code is returned so that the caller sees the failure anyway.
        if (!browseNodes(request, results))
        {
            if (isStatusBadOrUncertain(m_lastStatus.statusCode()))
            {
                return m_lastStatus;
            }
            UaTraceLog::logError("AbstractNodesetBrowseImport::browseRecursive: Unexptected error when browsing nodes");
            return UaStatus(0x80000000);
        }
        for (size_t i = 0; i < n && i < results.length() && !m_incomplete; ++i)
        {
            const OpcUa_BrowseResult& result = results[(OpcUa_UInt32)i];
            BaseNode* browsed = nodeset.findNode(queue[first + i]);
            if (!browsed)
            {
                continue;
            }
            // A node that cannot be browsed stays in the nodeset without new references. Bad
            // results are counted and logged, uncertain ones are passed over quietly, and neither
            // stops the import.
            if (result.StatusCode != 0)
            {
                if (OpcUa_IsBad(result.StatusCode))
                {
                    ++m_unbrowsed;
                    UaTraceLog::logWarning("AbstractNodesetBrowseImport::browseRecursive: browsing node '%s' returned 0x%08lx",
                                           browsed->nodeId().xmlText().utf8Text(), (unsigned long)result.StatusCode);
                }
                continue;
            }
            // NoOfReferences may be negative for a null array; cast directly to size_t, -1 would
            // become a huge number.
            browsed->reserveReferences(browsed->references().size() + (size_t)(result.NoOfReferences > 0 ? result.NoOfReferences : 0));
            for (OpcUa_Int32 k = 0; k < result.NoOfReferences; ++k)
            {
                const OpcUa_ReferenceDescription& d = result.References[k];
                UaNodeId target(d.NodeId.NodeId);
                BaseNode* targetNode = nodeset.findNode(target);
                if (!targetNode)
                {
                    targetNode = nodeset.newNode(target, (OpcUa_UInt32)UaStructureCore::enumValue(d.NodeClass));
                    // newNode returns null for a node class it does not know, and the reference is
                    // then dropped together with the node.
                    if (!targetNode)
                    {
                        continue;
                    }
                    ++m_nodeCount;
                    // The name is set now, ahead of the attribute read, because
                    // isPrunableVariableName needs it during removal.
                    targetNode->setBrowseName(UaQualifiedName(d.BrowseName));
                    queue.push_back(targetNode->nodeId());
                }
                UaNodeId type(d.ReferenceTypeId);
                auto t = typeIds.find(type);
                if (t == typeIds.end())
                {
                    t = typeIds.emplace(type, type).first;
                }
                // Stores the browsed node's side only; the opposite direction comes from the
                // target's own browse result.
                browsed->addReference(t->second, d.IsForward != OpcUa_False, targetNode->nodeId());
                // Reaching the limit ends all three loops: break leaves this one and m_incomplete
                // stops the outer two. The reference to the last node is already stored, and the
                // nodes found so far still go through removal and reading, so m_incomplete, not
                // the returned status, tells a cut import from a full one.
                if (m_nodeCount >= m_maxTotalNodes)
                {
                    m_incomplete = true;
                    break;
                }
            }
        }
    }
    queue.clear();
    queue.shrink_to_fit();

    if (removeUnselected)
    {
        NodeMap& nodes = nodeset.nodes();
        for (auto it = nodes.begin(); it != nodes.end();)
        {
            BaseNode* node = it->second;
            const OpcUa_UInt16 ns = it->first.nsIndex();
            // Namespace 0, data types and the variables named above stay whatever was selected.
            // setAttributes climbs through data types of other namespaces to find a standard base,
            // which would fail if they were gone.
            bool remove = ns != 0 && node && node->nodeClass() != NodeClass_DataType && !isPrunableVariableName(node);
            // A namespace the source does not list has no flag: such nodes go too.
            if (remove && ns < namespaceSelection.length() && namespaceSelection[ns])
            {
                remove = false;
            }
            if (remove)
            {
                delete node;
                // Erasing invalidates the current iterator, so the loop goes on from the returned
                // one. References from remaining nodes to a removed node stay in place, and
                // Nodeset::browse skips them.
                it = nodes.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Attribute read in batches of map order.
    const OpcUa_UInt32 batchSize = m_maxNodesPerRead;
    // The size is fixed by the node limit and unused slots are null, which is how setAttributes
    // finds the end of a short batch.
    std::vector<BaseNode*> batch(batchSize > 0 ? batchSize : 1, nullptr);
    UaDataValues values;
    auto it = nodeset.nodes().begin();
    const auto end = nodeset.nodes().end();
    while (it != end && batchSize > 0)
    {
        std::fill(batch.begin(), batch.end(), nullptr);
        OpcUa_UInt32 count = 0;
        OpcUa_UInt32 attributes = 0;
        for (; it != end && count < batchSize; ++it)
        {
            if (!it->second)
            {
                continue;
            }
            OpcUa_UInt32 need = attributesToRead(it->second->nodeClass()).count;
            // With a limit of 20, a Variable (14) and an Object (6) fill the batch; a Method (7)
            // would make 27, so it opens the next batch, as the iterator has not moved on. Testing
            // count lets a single node through even if it exceeds the limit alone; otherwise the
            // outer loop would never advance.
            if (m_maxAttributesPerRead != 0 && count > 0 && attributes + need > m_maxAttributesPerRead)
            {
                break;
            }
            attributes += need;
            batch[count++] = it->second;
        }
        // Only null entries were left, so the iterator is at the end and the outer loop stops too.
        if (count == 0)
        {
            continue;
        }
        // Follows the same failure rule as browseNodes. Batches stored before the failing one
        // remain in the nodeset.
        if (!readNodeAttributes(batch.data(), values))
        {
            if (isStatusBadOrUncertain(m_lastStatus.statusCode()))
            {
                return m_lastStatus;
            }
            UaTraceLog::logError("AbstractNodesetBrowseImport::browseRecursive: Unexptected error when reading attributes");
            return UaStatus(0x80000000);
        }
        setAttributes(batch.data(), values);
    }
    return UaStatus();
}

// Finds values by position: p is the index of the current node's first value. For an Object
// followed by a Variable, the Object uses values 0 to 5 and the Variable 6 to 19. An attribute
// that fails a check is skipped and leaves the node's member as it was, while the remaining ones
// are still stored.
bool AbstractNodesetBrowseImport::setAttributes(BaseNode** nodes, const UaDataValues& values)
{
    OpcUa_UInt32 p = 0;
    OpcUa_Int64 namespaceCount = -1;
    // A full batch has no closing null, so the index must be tested before nodes[b] is read.
    for (OpcUa_UInt32 b = 0; b < m_maxNodesPerRead && nodes[b]; ++b)
    {
        BaseNode* node = nodes[b];
        const OpcUa_UInt32 nc = node->nodeClass();
        const NodeAttributeList list = attributesToRead(nc);
        if (p + list.count > values.length())
        {
            // A read that delivered fewer values than asked for: nothing more to store.
            UaTraceLog::logError("AbstractNodesetBrowseImport::setAttributes: too few values for node '%s'",
                                 node->nodeId().xmlText().utf8Text());
            return true;
        }
        for (OpcUa_UInt32 a = 0; a < list.count; ++a)
        {
            const OpcUa_UInt32 id = list.ids[a];
            const OpcUa_DataValue& dv = values[p + a];
            const OpcUa_Variant& v = dv.Value;
            const char* word = id <= 7 ? "Node" : classWord(nc);
            // A value may have any data type and shape, so it is handled before the type checks
            // that the other attributes go through.
            if (id == 13)
            {
                if (isStatusBadOrUncertain(dv.StatusCode))
                {
                    UaTraceLog::logInfo("AbstractNodesetBrowseImport::setAttributes: Value of %s '%s' has bad status '%s'",
                                        classWord(nc), node->nodeId().xmlText().utf8Text(),
                                        UaStatusCode::displayText(dv.StatusCode).utf8Text());
                    continue;
                }
                if (nc == NodeClass_Variable)
                {
                    // The count is fetched at most once per call, and only when a Variable arrives
                    // with a usable value; -1 means not fetched yet.
                    if (namespaceCount < 0)
                    {
                        namespaceCount = namespaceArray().length();
                    }
                    int bad = firstUnknownNamespace(v, (OpcUa_UInt32)namespaceCount);
                    if (bad >= 0)
                    {
                        UaTraceLog::logInfo("AbstractNodesetBrowseImport::setAttributes: Value of Variable '%s' has invalid NameSpaceIndex '%d'",
                                            node->nodeId().xmlText().utf8Text(), bad);
                        continue;
                    }
                    static_cast<Variable*>(node)->setValue(UaVariant(v));
                }
                else
                {
                    static_cast<VariableType*>(node)->setValue(UaVariant(v));
                }
                continue;
            }
            // Has to come before the general status test, which would log the absence of an
            // optional attribute as an error.
            if (dv.StatusCode == BadAttributeIdInvalid && isOptional(id))
            {
                continue;
            }
            if (isStatusBadOrUncertain(dv.StatusCode))
            {
                UaTraceLog::logError("AbstractNodesetBrowseImport::setAttributes: attribute %s of %s '%s' has bad status '%s'",
                                     attributeName(nc, id), word, node->nodeId().xmlText().utf8Text(),
                                     UaStatusCode::displayText(dv.StatusCode).utf8Text());
                continue;
            }
            // Names the data type that the storing switch further down relies on when it picks a
            // member of the value union. An id added there needs its entry here, or its value is
            // rejected as unexpected.
            OpcUa_Byte expected = OpcUaType_Null;
            switch (id)
            {
            case 3: expected = OpcUaType_QualifiedName; break;
            case 4: case 5: case 10: expected = OpcUaType_LocalizedText; break;
            case 6: case 7: case 16: case 27: expected = OpcUaType_UInt32; break;
            case 12: case 17: case 18: expected = OpcUaType_Byte; break;
            case 14: expected = OpcUaType_NodeId; break;
            case 15: expected = OpcUaType_Int32; break;
            case 19: expected = OpcUaType_Double; break;
            case 8: case 9: case 11: case 20: case 21: case 22: expected = OpcUaType_Boolean; break;
            case 23: expected = OpcUaType_ExtensionObject; break;
            default: break;
            }
            const bool wantArray = id == 16;
            if (v.Datatype != expected)
            {
                if (id == 16)
                {
                    // The rank was stored a moment ago, since 15 precedes 16 in the lists. A rank
                    // of 0 or less fixes no number of dimensions, so an empty variant is normal
                    // there; with a rank of 1 or more it is logged.
                    OpcUa_Int32 rank = nc == NodeClass_Variable ? static_cast<Variable*>(node)->valueRank()
                                                                : static_cast<VariableType*>(node)->valueRank();
                    if (rank <= 0 && v.Datatype == OpcUaType_Null)
                    {
                        continue;
                    }
                }
                UaTraceLog::logError("AbstractNodesetBrowseImport::setAttributes: attribute %s of %s '%s' has unexpected data type %hu",
                                     attributeName(nc, id), word, node->nodeId().xmlText().utf8Text(), (unsigned short)v.Datatype);
                continue;
            }
            // The second half catches a matrix where a scalar is wanted: neither is a plain array,
            // so the first comparison alone would let it through.
            if ((v.ArrayType == OpcUa_VariantArrayType_Array) != wantArray || v.ArrayType == OpcUa_VariantArrayType_Matrix)
            {
                UaTraceLog::logError("AbstractNodesetBrowseImport::setAttributes: attribute %s of %s '%s' has unexpected array type %hu",
                                     attributeName(nc, id), word, node->nodeId().xmlText().utf8Text(), (unsigned short)v.ArrayType);
                continue;
            }
            // The casts hold because the id lists tie ids to classes: 9 and 10 are listed only for
            // ReferenceType, 21 and 22 only for Method, 23 only for DataType. Adding an id to
            // another list means adapting its case here.
            switch (id)
            {
            case 3: node->setBrowseName(UaQualifiedName(*v.Value.QualifiedName)); break;
            case 4: node->setDisplayName(UaLocalizedText(*v.Value.LocalizedText)); break;
            case 5: node->setDescription(UaLocalizedText(*v.Value.LocalizedText)); break;
            case 6: node->setWriteMask(v.Value.UInt32); break;
            case 7: node->setUserWriteMask(v.Value.UInt32); break;
            // Id 8 is listed for object, variable, reference and data types, so the cast goes to
            // their common base.
            case 8: static_cast<TypeNode*>(node)->setIsAbstract(v.Value.Boolean != OpcUa_False); break;
            case 9: static_cast<ReferenceType*>(node)->setSymmetric(v.Value.Boolean != OpcUa_False); break;
            case 10: static_cast<ReferenceType*>(node)->setInverseName(UaLocalizedText(*v.Value.LocalizedText)); break;
            case 11: static_cast<View*>(node)->setContainsNoLoops(v.Value.Boolean != OpcUa_False); break;
            case 12:
                // Only the Object and View lists contain id 12, so whatever is not an Object is a
                // View.
                if (nc == NodeClass_Object) static_cast<Object*>(node)->setEventNotifier(v.Value.Byte);
                else static_cast<View*>(node)->setEventNotifier(v.Value.Byte);
                break;
            case 14:
                if (nc == NodeClass_Variable) static_cast<Variable*>(node)->setDataType(UaNodeId(*v.Value.NodeId));
                else static_cast<VariableType*>(node)->setDataType(UaNodeId(*v.Value.NodeId));
                break;
            case 15:
                if (nc == NodeClass_Variable) static_cast<Variable*>(node)->setValueRank(v.Value.Int32);
                else static_cast<VariableType*>(node)->setValueRank(v.Value.Int32);
                break;
            case 16:
            {
                UaUInt32Array dims;
                dims.copyFromRaw(v.Value.Array.Length, v.Value.Array.Value.UInt32Array);
                if (nc == NodeClass_Variable) static_cast<Variable*>(node)->setArrayDimensions(dims);
                else static_cast<VariableType*>(node)->setArrayDimensions(dims);
                break;
            }
            // Both ids write the same member. Where the source offers 27, its 32-bit value
            // replaces the byte from 17; where it does not, the byte stays.
            case 17: case 27: static_cast<Variable*>(node)->setAccessLevel(id == 17 ? v.Value.Byte : v.Value.UInt32); break;
            case 18: static_cast<Variable*>(node)->setUserAccessLevel(v.Value.Byte); break;
            case 19: static_cast<Variable*>(node)->setMinimumSamplingInterval(v.Value.Double); break;
            case 20: static_cast<Variable*>(node)->setHistorizing(v.Value.Boolean != OpcUa_False); break;
            case 21: static_cast<Method*>(node)->setExecutable(v.Value.Boolean != OpcUa_False); break;
            case 22: static_cast<Method*>(node)->setUserExecutable(v.Value.Boolean != OpcUa_False); break;
            case 23:
            {
                const OpcUa_ExtensionObject* eo = v.Value.ExtensionObject;
                // Only a body already decoded into a typed object can be read as a structure. With
                // anything else the data type is left without a definition and nothing is logged.
                if (!eo || eo->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !eo->Body.EncodeableObject.Type)
                {
                    break;
                }
                DataType* dt = static_cast<DataType*>(node);
                // The type id decides which structure the untyped Object pointer is cast to, so
                // each cast must stay under its matching id.
                const OpcUa_UInt32 typeId = eo->Body.EncodeableObject.Type->TypeId;
                if (typeId == 99)
                {
                    UaStructureDefinition def(*(const OpcUa_StructureDefinition*)eo->Body.EncodeableObject.Object, node->nodeId());
                    def.setName(node->browseName().name());
                    dt->setStructureDefinition(def);
                }
                else if (typeId == 100)
                {
                    const OpcUa_EnumDefinition& record = *(const OpcUa_EnumDefinition*)eo->Body.EncodeableObject.Object;
                    UaNodeId parent;
                    UaNodeId referenceType;
                    node->findParent(parent, referenceType);
                    // A server's own types between this one and the standard base are followed.
                    UaNodeId standard = parent;
                    // If the parent is a type in namespace 2 whose own parent is i=29, one step
                    // moves standard to i=29 and the loop ends, as namespace 0 is reached. The
                    // step limit ends a cycle of parents, and without m_target no step is taken. A
                    // missing node or a null parent leaves standard where it is.
                    for (size_t step = 0; m_target && step < 1000 && standard.nsIndex() != 0; ++step)
                    {
                        const BaseNode* super = m_target->findNode(standard);
                        if (!super || super->nodeClass() != NodeClass_DataType)
                        {
                            break;
                        }
                        UaNodeId next;
                        UaNodeId nextType;
                        super->findParent(next, nextType);
                        if (next.isNullId())
                        {
                            break;
                        }
                        standard = next;
                    }
                    // An id that is not numeric gives 0, which matches no base below and ends in
                    // the log entry.
                    const OpcUa_UInt32 base = standard.identifierKind() == OpcUa_IdentifierType_Numeric
                        && (standard.nsIndex() == 0 || standard == parent) ? standard.numericIdentifier() : 0;
                    // The same record serves for two kinds of definition, and only the base type
                    // tells an option set from an enumeration.
                    if (base == 3 || base == 5 || base == 7 || base == 9 || base == 12755)
                    {
                        UaOptionSetDefinition def(record, node->nodeId());
                        def.setName(node->browseName().name());
                        dt->setOptionSetDefinition(def);
                    }
                    else if (base == 29)
                    {
                        UaEnumDefinition def(record, node->nodeId());
                        def.setName(node->browseName().name());
                        dt->setEnumDefinition(def);
                    }
                    else
                    {
                        // The data type stays in the nodeset without a definition, and the import
                        // goes on.
                        UaTraceLog::logError("AbstractNodesetBrowseImport::setAttributes: Datatype %s has unexpected base type %s when checking EnumDefinition",
                                             node->nodeId().xmlText().utf8Text(), parent.xmlText().utf8Text());
                    }
                }
                break;
            }
            default:
                break;
            }
        }
        // Moves on by the full list even if attributes were skipped; otherwise the next node would
        // read values that belong to this one.
        p += list.count;
    }
    return true;
}

} // namespace UaBase
