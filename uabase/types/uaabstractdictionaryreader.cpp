// The default operations of the dictionary reader, built on its browse and read operations.
#include <uabase/uaabstractdictionaryreader.h>

#include <set>
#include <vector>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <opcua_types.h>
#include <uabase/uatrace.h>
#include <uabase/uaxmltree.h>

namespace
{
// Both ids are used with namespace index 0: the first leads from a data type to its encodings, the
// second from an encoding to its description.
const OpcUa_UInt32 HasEncodingId = 38;
const OpcUa_UInt32 HasDescriptionId = 39;

// Traces the entry when constructed and the exit when destroyed, so early returns are traced too.
// Only the pointer is kept: the name must outlive the object, as a string literal does.
struct FlowTrace
{
    explicit FlowTrace(const char* name) : m_name(name) { UaTraceLog::logProgramFlow("--> %s", m_name); }
    ~FlowTrace() { UaTraceLog::logProgramFlow("<-- %s", m_name); }
    const char* m_name;
};

// The two top bits hold the severity. An uncertain status such as 0x40000000 is neither bad nor
// good, so these tests are not opposites, and it matters which one a caller uses.
inline bool isBad(OpcUa_StatusCode status) { return (status & 0x80000000u) != 0; }
inline bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }

// Appends deep copies of the references.
OpcUa_StatusCode appendCopies(UaReferenceDescriptions& target, const UaReferenceDescriptions& source)
{
    if (source.length() == 0)
        return OpcUa_Good;
    // The old length is where the new entries begin: with 3 entries in target and 2 in source,
    // indexes 3 and 4 are written.
    const OpcUa_UInt32 start = target.length();
    const OpcUa_StatusCode status = target.setLength(start + source.length());
    if (!isGood(status))
        return status;
    for (OpcUa_UInt32 i = 0; i < source.length(); ++i)
    {
        OpcUa_ReferenceDescription_CopyTo(&source[i], &target[start + i]);
    }
    return OpcUa_Good;
}

// The browse result takes the references' buffer.
void moveInto(UaReferenceDescriptions& references, OpcUa_BrowseResult& result)
{
    // Initialize overwrites the result without freeing anything, so the callers pass freshly
    // allocated entries that own nothing yet.
    OpcUa_BrowseResult_Initialize(&result);
    // Read before releaseRaw gives the buffer away, as the result needs the length along with the
    // pointer.
    const OpcUa_UInt32 count = references.length();
    if (count > 0)
    {
        result.NoOfReferences = static_cast<OpcUa_Int32>(count);
        result.References = references.releaseRaw();
    }
}

bool sameName(const OpcUa_QualifiedName& a, const UaQualifiedName& b) { return b == a; }

// browseNode or browseNodeInverse.
typedef UaStatus (UaAbstractDictionaryReader::*BrowseOne)(const UaNodeId&, const UaNodeId&, UaReferenceDescriptions&);

// One result per node; a node whose browse fails keeps an empty result.
UaStatus browseEach(UaAbstractDictionaryReader& reader, BrowseOne browse, const UaNodeIdArray& nodes,
                    const UaNodeId& referenceTypeId, UaBrowseResults& results)
{
    results.removeAll();
    const OpcUa_StatusCode allocated = results.allocate(nodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        UaReferenceDescriptions references;
        const UaStatus status = (reader.*browse)(UaNodeId(nodes[i]), referenceTypeId, references);
        // An uncertain status is treated as a failure too, and its references are dropped. The
        // status itself is not passed on: the caller sees only an entry without references, and
        // the call still returns good.
        if (status.isGood())
            moveInto(references, results[i]);
    }
    return OpcUa_Good;
}

// The target of the first reference with the browse name; BadNotFound without one.
UaStatus translateWith(UaAbstractDictionaryReader& reader, BrowseOne browse, const UaNodeId& startNode,
                       const UaQualifiedName& browseName, const UaNodeId& referenceTypeId, UaNodeId& target)
{
    UaReferenceDescriptions references;
    const UaStatus status = (reader.*browse)(startNode, referenceTypeId, references);
    // Only a bad status ends the search; references that came with an uncertain one are still
    // looked through.
    if (status.isBad())
        return status;
    for (OpcUa_UInt32 i = 0; i < references.length(); ++i)
    {
        if (sameName(references[i].BrowseName, browseName))
        {
            // Only the node id is taken from the expanded id; its server index and namespace URI
            // are dropped.
            target = UaNodeId(references[i].NodeId.NodeId);
            return OpcUa_Good;
        }
    }
    // target is not written on this way out, so it still holds what the caller passed in.
    return OpcUa_BadNotFound;
}

// One browse path result with one target, or the failure's status and no target.
void fillPathResult(OpcUa_BrowsePathResult& result, OpcUa_StatusCode status, const UaNodeId& target)
{
    OpcUa_BrowsePathResult_Initialize(&result);
    if (!isGood(status))
    {
        // An uncertain status would leave a result that does not look bad but has no target, so it
        // becomes BadNotFound.
        result.StatusCode = isBad(status) ? status : OpcUa_BadNotFound;
        return;
    }
    // Allocated with the stack's own allocator, because the result owns the array and its clear
    // function releases it there.
    OpcUa_BrowsePathTarget* targets = static_cast<OpcUa_BrowsePathTarget*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BrowsePathTarget)));
    if (!targets)
    {
        result.StatusCode = OpcUa_BadOutOfMemory;
        return;
    }
    // The memory comes without defined values, so the fields that are not set below need this.
    OpcUa_BrowsePathTarget_Initialize(targets);
    target.copyOut(&targets->TargetId.NodeId);
    result.NoOfTargets = 1;
    result.Targets = targets;
}
} // namespace

// Each reader holds one use of the XML library for its lifetime, and the destructor gives it back.
UaAbstractDictionaryReader::UaAbstractDictionaryReader() { UaXmlTree::initLibrary(); }

UaAbstractDictionaryReader::~UaAbstractDictionaryReader() { UaXmlTree::cleanupLibrary(); }

UaStatus UaAbstractDictionaryReader::browseList(const UaBrowseDescriptions& nodesToBrowse, UaBrowseResults& results)
{
    FlowTrace trace("UaAbstractDictionaryReader::browseList");
    results.removeAll();
    const OpcUa_StatusCode allocated = results.allocate(nodesToBrowse.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < nodesToBrowse.length(); ++i)
    {
        UaReferenceDescriptions references;
        // Only the node and the reference type of a description are passed on; its direction,
        // subtype flag and masks have no effect here.
        const UaStatus status = browseNode(UaNodeId(nodesToBrowse[i].NodeId), UaNodeId(nodesToBrowse[i].ReferenceTypeId), references);
        // The first bad status ends the call, unlike in browseEach; entries filled so far stay in
        // results. An uncertain status does not stop it, and its references are kept.
        if (status.isBad())
            return status;
        moveInto(references, results[i]);
    }
    return OpcUa_Good;
}

UaStatus UaAbstractDictionaryReader::browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                                UaReferenceDescriptions& references)
{
    FlowTrace trace("UaAbstractDictionaryReader::browseList");
    UaStatus status;
    // references is not emptied at the start, so the finds are appended to what the caller passed
    // in. On a failure it is emptied completely, the caller's own entries included.
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        UaReferenceDescriptions found;
        status = browseNode(UaNodeId(nodes[i]), referenceTypeId, found);
        if (!status.isGood())
        {
            references.removeAll();
            return status;
        }
        const OpcUa_StatusCode appended = appendCopies(references, found);
        if (!isGood(appended))
        {
            references.removeAll();
            return appended;
        }
    }
    return status;
}

UaStatus UaAbstractDictionaryReader::browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaBrowseResults& results)
{
    FlowTrace trace("UaAbstractDictionaryReader::browseList");
    return browseEach(*this, &UaAbstractDictionaryReader::browseNode, nodes, referenceTypeId, results);
}

UaStatus UaAbstractDictionaryReader::browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                                       UaReferenceDescriptions& references)
{
    FlowTrace trace("UaAbstractDictionaryReader::browseListInverse");
    UaStatus status;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        UaReferenceDescriptions found;
        status = browseNodeInverse(UaNodeId(nodes[i]), referenceTypeId, found);
        if (!status.isGood())
        {
            references.removeAll();
            return status;
        }
        const OpcUa_UInt32 index = references.length();
        // Grows by one entry for each node, even if nothing was found, so the entry of node i sits
        // at the old length plus i. With three nodes of which the second has no inverse reference,
        // three entries are added and the second is not filled.
        const OpcUa_StatusCode grown = references.setLength(index + 1);
        if (!isGood(grown))
        {
            references.removeAll();
            return grown;
        }
        // Only the first inverse reference is kept; the overload with browse results gives all of
        // them.
        if (found.length() > 0)
            OpcUa_ReferenceDescription_CopyTo(&found[0], &references[index]);
    }
    return status;
}

UaStatus UaAbstractDictionaryReader::browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                                       UaBrowseResults& results)
{
    FlowTrace trace("UaAbstractDictionaryReader::browseListInverse");
    return browseEach(*this, &UaAbstractDictionaryReader::browseNodeInverse, nodes, referenceTypeId, results);
}

UaStatus UaAbstractDictionaryReader::translate(const UaNodeId& startNode, const UaQualifiedName& browseName,
                                               const UaNodeId& referenceTypeId, UaNodeId& target)
{
    FlowTrace trace("UaAbstractDictionaryReader::translate");
    return translateWith(*this, &UaAbstractDictionaryReader::browseNode, startNode, browseName, referenceTypeId, target);
}

UaStatus UaAbstractDictionaryReader::translateInverse(const UaNodeId& startNode, const UaQualifiedName& browseName,
                                                      const UaNodeId& referenceTypeId, UaNodeId& target)
{
    FlowTrace trace("UaAbstractDictionaryReader::translateInverse");
    return translateWith(*this, &UaAbstractDictionaryReader::browseNodeInverse, startNode, browseName, referenceTypeId, target);
}

UaStatus UaAbstractDictionaryReader::translateBrowsePaths(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                                          const UaQualifiedName& browseName, UaBrowsePathResults& results)
{
    FlowTrace trace("UaAbstractDictionaryReader::translateBrowsePaths");
    results.removeAll();
    const OpcUa_StatusCode allocated = results.allocate(startNodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
    {
        // Declared inside the loop, so no target is carried over from the node before.
        UaNodeId target;
        const UaStatus status = translate(UaNodeId(startNodes[i]), browseName, referenceTypeId, target);
        // The outcome of a node goes into its own entry: the call returns good even if no start
        // node led to a target, so callers have to check each entry.
        fillPathResult(results[i], status.statusCode(), target);
    }
    return OpcUa_Good;
}

UaStatus UaAbstractDictionaryReader::translateBrowsePathsInverse(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                                                 const UaQualifiedName& browseName, UaNodeIdArray& targets)
{
    FlowTrace trace("UaAbstractDictionaryReader::translateBrowsePathsInverse");
    targets.removeAll();
    const OpcUa_StatusCode allocated = targets.allocate(startNodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
    {
        UaNodeId target;
        // The status is not looked at: without a match target stays a null id, which is then
        // stored at index i, so the later entries keep their places.
        translateInverse(UaNodeId(startNodes[i]), browseName, referenceTypeId, target);
        target.copyOut(&targets[i]);
    }
    return OpcUa_Good;
}

UaStatus UaAbstractDictionaryReader::translateBrowsePaths(const UaReferenceDescriptions& startNodes, const UaNodeId& referenceTypeId,
                                                          const UaQualifiedName& browseName, UaBrowsePathResults& results)
{
    FlowTrace trace("UaAbstractDictionaryReader::translateBrowsePaths");
    results.removeAll();
    const OpcUa_StatusCode allocated = results.allocate(startNodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < startNodes.length(); ++i)
    {
        UaNodeId target;
        // Each path starts at the target node of the reference; the server index of its expanded
        // id is not used.
        const UaStatus status = translate(UaNodeId(startNodes[i].NodeId.NodeId), browseName, referenceTypeId, target);
        fillPathResult(results[i], status.statusCode(), target);
    }
    return OpcUa_Good;
}

UaStatus UaAbstractDictionaryReader::readDictionaryValues(const UaNodeIdArray& dictionaryNodes, UaByteStringArray& dictionaries)
{
    FlowTrace trace("UaAbstractDictionaryReader::readDictionaryValues");
    dictionaries.removeAll();
    UaDataValues values;
    const UaStatus status = readValues(dictionaryNodes, values);
    // After a status that is not good the caller gets an empty array, not one entry per node.
    if (!status.isGood())
        return status;
    // One entry per node, so that entry i belongs to node i whatever came back.
    const OpcUa_StatusCode allocated = dictionaries.allocate(dictionaryNodes.length());
    if (!isGood(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < dictionaryNodes.length(); ++i)
    {
        const UaString nodeText = UaNodeId(dictionaryNodes[i]).xmlText();
        // values may be shorter than the node list, so the index is tested before the entry is
        // read. A skipped node keeps its entry as allocate made it.
        if (i >= values.length() || !isGood(values[i].StatusCode))
        {
            UaTraceLog::logInfo("Could not read value for dictionary variable %s. Dictionary skipped.", nodeText.utf8Text());
            continue;
        }
        OpcUa_Variant& value = values[i].Value;
        if (value.Datatype == OpcUaType_ByteString && value.ArrayType == OpcUa_VariantArrayType_Scalar)
        {
            // The byte string's buffer moves into the result without a copy. The variant has to be
            // reset right after, or values would free the same buffer when it goes out of scope.
            dictionaries[i] = value.Value.ByteString;
            OpcUa_Variant_Initialize(&value);
        }
        else if (value.Datatype == OpcUaType_ByteString)
        {
            UaTraceLog::logInfo("Invalid Array of dictionary variable %s. Dictionary skipped.", nodeText.utf8Text());
        }
        else
        {
            UaTraceLog::logInfo("Invalid ValueType of dictionary variable %s. Dictionary skipped.", nodeText.utf8Text());
        }
    }
    return status;
}

UaStatus UaAbstractDictionaryReader::getEncoding(const UaReferenceDescriptions& dataTypes, const UaQualifiedName& encodingName,
                                                 UaBrowsePathResults& results)
{
    FlowTrace trace("UaAbstractDictionaryReader::getEncoding");
    const UaStatus status = translateBrowsePaths(dataTypes, UaNodeId(HasEncodingId, 0), encodingName, results);
    if (status.isGood())
    {
        // This loop only traces. A data type without the encoding keeps its bad entry, which
        // getDescriptions then passes over.
        for (OpcUa_UInt32 i = 0; i < results.length() && i < dataTypes.length(); ++i)
        {
            if (isBad(results[i].StatusCode))
            {
                UaTraceLog::logInfo("Could not find %s encoding for %s", encodingName.name().utf8Text(),
                                    UaNodeId(dataTypes[i].NodeId.NodeId).xmlText().utf8Text());
            }
        }
    }
    return status;
}

UaStatus UaAbstractDictionaryReader::getBinaryEncodings(const UaReferenceDescriptions& dataTypes, UaBrowsePathResults& results)
{
    return getEncoding(dataTypes, UaQualifiedName(UaString("Default Binary"), 0), results);
}

UaStatus UaAbstractDictionaryReader::getDescriptions(const UaBrowsePathResults& encodings, UaBrowseResults& descriptions)
{
    FlowTrace trace("UaAbstractDictionaryReader::getDescriptions");
    // Only encodings that were found are browsed; an entry without a target counts as failed.
    std::vector<OpcUa_UInt32> found;
    // found maps the shorter browse list back to the encodings: if encodings 0 and 2 of three have
    // a target, found holds 0 and 2, and browse result 1 belongs to description 2.
    for (OpcUa_UInt32 i = 0; i < encodings.length(); ++i)
    {
        if (!isBad(encodings[i].StatusCode) && encodings[i].NoOfTargets >= 1 && encodings[i].Targets)
            found.push_back(i);
    }
    UaBrowseDescriptions toBrowse;
    OpcUa_StatusCode allocated = toBrowse.allocate(static_cast<OpcUa_UInt32>(found.size()));
    if (!isGood(allocated))
        return allocated;
    for (size_t k = 0; k < found.size(); ++k)
    {
        OpcUa_BrowseDescription& description = toBrowse[static_cast<OpcUa_UInt32>(k)];
        // Only the first target of an encoding is followed. The id is copied deeply, since
        // toBrowse and encodings each own theirs.
        OpcUa_NodeId_CopyTo(&encodings[found[k]].Targets[0].TargetId.NodeId, &description.NodeId);
        description.BrowseDirection = OpcUa_BrowseDirection_Forward;
        UaNodeId(HasDescriptionId, 0).copyOut(&description.ReferenceTypeId);
        description.IncludeSubtypes = OpcUa_False;
        description.NodeClassMask = 3;
        description.ResultMask = 0;
    }
    UaBrowseResults browsed;
    // A bad status does not return at once: descriptions still gets one entry per encoding, with
    // the results that did arrive, and the status is returned at the end.
    const UaStatus status = browseList(toBrowse, browsed);
    descriptions.removeAll();
    allocated = descriptions.allocate(encodings.length());
    if (!isGood(allocated))
        return allocated;
    // Set for all entries first; the loop below replaces those of the encodings that were browsed,
    // so the others stay marked as not found.
    for (OpcUa_UInt32 i = 0; i < encodings.length(); ++i)
        descriptions[i].StatusCode = OpcUa_BadNotFound;
    for (size_t k = 0; k < found.size() && k < browsed.length(); ++k)
    {
        OpcUa_BrowseResult& source = browsed[static_cast<OpcUa_UInt32>(k)];
        OpcUa_BrowseResult& target = descriptions[found[k]];
        // This plain assignment hands over the reference buffer. The source is initialized next,
        // so that browsed does not free what descriptions now owns.
        target = source;
        OpcUa_BrowseResult_Initialize(&source);
        if (status.isGood() && isBad(target.StatusCode))
        {
            UaTraceLog::logInfo("Could not find DataTypeDescription for %s",
                                UaNodeId(toBrowse[static_cast<OpcUa_UInt32>(k)].NodeId).xmlText().utf8Text());
        }
    }
    return status;
}

UaStatus UaAbstractDictionaryReader::readDescriptionValues(const UaNodeIdArray& descriptionNodes, UaDataValues& values)
{
    FlowTrace trace("UaAbstractDictionaryReader::readDescriptionValues");
    return readValues(descriptionNodes, values);
}

UaStatus UaAbstractDictionaryReader::getBinaryEncodingsOfDescriptions(const UaNodeIdArray& descriptionNodes, UaNodeIdArray& encodingNodes)
{
    // Follows the description reference backwards, from a description to the encoding that points
    // to it. A description without such an encoding gets a null id at its index.
    return translateBrowsePathsInverse(descriptionNodes, UaNodeId(HasDescriptionId, 0), UaQualifiedName(UaString("Default Binary"), 0),
                                       encodingNodes);
}

UaStatus UaAbstractDictionaryReader::getXmlEncodings(const UaNodeIdArray& dataTypes, UaBrowsePathResults& results)
{
    return translateBrowsePaths(dataTypes, UaNodeId(HasEncodingId, 0), UaQualifiedName(UaString("Default XML"), 0), results);
}

UaStatus UaAbstractDictionaryReader::getDataTypesOfEncodings(const UaNodeIdArray& encodingNodes, UaBrowseResults& results)
{
    // The encoding reference points from the data type to the encoding, so the way back is an
    // inverse browse. Entry i belongs to encoding node i.
    return browseListInverse(encodingNodes, UaNodeId(HasEncodingId, 0), results);
}

void UaAbstractDictionaryReader::browseListRec(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                               UaReferenceDescriptions& references)
{
    FlowTrace trace("UaAbstractDictionaryReader::browseListRec");
    // Level by level; every node is followed once, so a reference cycle of a faulty address
    // space ends.
    std::set<UaNodeId> seen;
    // The start nodes count as seen, so a reference back to one of them is not reported.
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
        seen.insert(UaNodeId(nodes[i]));
    UaNodeIdArray level(nodes);
    // If A refers to B and B back to A, a walk from A adds B in the first pass; the second pass
    // finds only A, fresh stays empty and the loop ends.
    while (level.length() > 0)
    {
        UaReferenceDescriptions found;
        // The status is not used: if a node of this level fails, browseList empties found, so the
        // walk ends here and keeps the levels gathered before.
        browseList(level, referenceTypeId, found);
        std::vector<OpcUa_UInt32> fresh;
        for (OpcUa_UInt32 i = 0; i < found.length(); ++i)
        {
            // insert tells through second whether the id is new. A node reached on two ways is
            // added once, with the reference that was found first.
            if (seen.insert(UaNodeId(found[i].NodeId.NodeId)).second)
                fresh.push_back(i);
        }
        // New references go behind those already there, the caller's own entries included, as
        // references is not emptied at the start.
        const OpcUa_UInt32 start = references.length();
        level.removeAll();
        // The order of the tests matters: a pass without new nodes ends the walk before anything
        // is resized.
        if (fresh.empty() || !isGood(references.setLength(start + static_cast<OpcUa_UInt32>(fresh.size()))) ||
            !isGood(level.allocate(static_cast<OpcUa_UInt32>(fresh.size()))))
        {
            break;
        }
        for (size_t k = 0; k < fresh.size(); ++k)
        {
            const OpcUa_ReferenceDescription& reference = found[fresh[k]];
            OpcUa_ReferenceDescription_CopyTo(&reference, &references[start + static_cast<OpcUa_UInt32>(k)]);
            // The next level needs its own copy of the id, because found is destroyed at the end
            // of this pass.
            OpcUa_NodeId_CopyTo(&reference.NodeId.NodeId, &level[static_cast<OpcUa_UInt32>(k)]);
        }
    }
}
