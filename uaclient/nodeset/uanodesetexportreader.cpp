// The dictionary reader's browse and read operations of the exporter, answered from the node set
// whose type dictionaries loadTypeDictionaries reads.
#include "uanodeset/uanodesetxmlexport.h"

#include <uabase/ualocalizedtext.h>
#include <uabase/uavariant.h>

#include "opcua_statuscodes.h"

namespace UaBase
{
namespace
{
const OpcUa_UInt32 AttributeDescription = 5;
const OpcUa_UInt32 AttributeValue = 13;
const OpcUa_UInt32 TimestampsNeither = 3;
// Every field of a reference description.
const OpcUa_UInt32 AllResultFields = 0x3F;
// BrowseNext rounds of one browse before the rest is given up; a browse without a limit needs none.
const OpcUa_UInt32 MaxBrowseNextRounds = 100000;

// Tests the two severity bits only: 0x80000000 (bad) and 0x40000000 (uncertain) both fail, so
// "good" here is stricter than "not bad". Code and info bits below them play no part.
bool isGoodStatus(OpcUa_StatusCode status) { return (status & 0xC0000000) == 0; }

// One read of the attribute for every node.
UaStatus readAttribute(Nodeset& nodeset, const UaNodeIdArray& nodes, OpcUa_UInt32 attributeId, UaDataValues& values)
{
    UaReadValueIds toRead;
    const OpcUa_StatusCode allocated = toRead.allocate(nodes.length());
    if (!isGoodStatus(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        OpcUa_NodeId_CopyTo(&nodes[i], &toRead[i].NodeId);
        toRead[i].AttributeId = attributeId;
    }
    UaDiagnosticInfos diagnosticInfos;
    return nodeset.read(TimestampsNeither, toRead, values, diagnosticInfos);
}
} // namespace

// Collects all references of one direction into a single array by following continuation points.
// It works only while loadTypeDictionaries has m_sourceNodeset set; at other times the callers get
// BadInvalidState and an empty array.
UaStatus AbstractNodesetExport::browseSource(const UaNodeId& node, OpcUa_UInt32 direction, const UaNodeId& referenceTypeId,
                                             UaReferenceDescriptions& references)
{
    references.removeAll();
    if (!m_sourceNodeset)
        return OpcUa_BadInvalidState;
    UaByteString continuationPoint;
    UaStatus status = m_sourceNodeset->browse(node, direction, referenceTypeId, true, 0, AllResultFields, 0,
                                              continuationPoint, references);
    for (OpcUa_UInt32 round = 0; status.isGood() && continuationPoint.length() > 0; ++round)
    {
        if (round == MaxBrowseNextRounds)
        {
            // Passing true releases the continuation point instead of fetching more. The
            // references gathered so far are dropped as well, so a caller sees either a finished
            // browse or none, not a silent part of one.
            m_sourceNodeset->browseNext(true, continuationPoint, references);
            references.removeAll();
            return OpcUa_BadTooManyOperations;
        }
        UaReferenceDescriptions next;
        status = m_sourceNodeset->browseNext(false, continuationPoint, next);
        // The batch is appended behind what is there: with 100 references held and 20 new ones,
        // the array grows to 120 and next[0] lands at index 100.
        const OpcUa_UInt32 start = references.length();
        if (next.length() > 0 && isGoodStatus(references.setLength(start + next.length())))
        {
            for (OpcUa_UInt32 i = 0; i < next.length(); ++i)
                OpcUa_ReferenceDescription_CopyTo(&next[i], &references[start + i]);
        }
    }
    return status;
}

UaStatus AbstractNodesetExport::browseNode(const UaNodeId& node, const UaNodeId& referenceTypeId,
                                           UaReferenceDescriptions& references)
{
    return browseSource(node, 0, referenceTypeId, references);
}

UaStatus AbstractNodesetExport::browseNodeInverse(const UaNodeId& node, const UaNodeId& referenceTypeId,
                                                  UaReferenceDescriptions& references)
{
    return browseSource(node, 1, referenceTypeId, references);
}

// The returned status is the node's own read status once the service call worked. The output is
// assigned only for a good status, so on failure the caller's variant keeps what it held.
UaStatus AbstractNodesetExport::readValue(const UaNodeId& node, UaVariant& value)
{
    if (!m_sourceNodeset)
        return OpcUa_BadInvalidState;
    UaNodeIdArray nodes;
    const OpcUa_StatusCode allocated = nodes.allocate(1);
    if (!isGoodStatus(allocated))
        return allocated;
    node.copyOut(&nodes[0]);
    UaDataValues values;
    const UaStatus status = readAttribute(*m_sourceNodeset, nodes, AttributeValue, values);
    // An uncertain service result passes this check; the status of the single value then decides.
    if (status.isBad())
        return status;
    if (values.length() < 1)
        return OpcUa_BadUnexpectedError;
    if (isGoodStatus(values[0].StatusCode))
        value = values[0].Value;
    return values[0].StatusCode;
}

// Reads the nodes one by one through readValue, so one failing node doesn't stop the rest. Entry i
// belongs to node i and carries its own status; the returned status is that of the last node that
// was not good, or good when none failed.
UaStatus AbstractNodesetExport::readValues(const UaNodeIdArray& nodes, UaDataValues& values)
{
    values.removeAll();
    const OpcUa_StatusCode allocated = values.allocate(nodes.length());
    if (!isGoodStatus(allocated))
        return allocated;
    UaStatus result;
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        UaVariant value;
        const UaStatus status = readValue(UaNodeId(nodes[i]), value);
        values[i].StatusCode = status.statusCode();
        if (status.isGood())
            UaVariant::copyRawVariant(*static_cast<const OpcUa_Variant*>(value), values[i].Value);
        else
            result = status;
    }
    return result;
}

// The result is parallel to the nodes read: entry i stays as allocated when node i has no readable
// description, so callers can index both arrays alike.
UaStatus AbstractNodesetExport::readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions)
{
    descriptions.removeAll();
    if (!m_sourceNodeset)
        return OpcUa_BadInvalidState;
    UaDataValues values;
    const UaStatus status = readAttribute(*m_sourceNodeset, nodes, AttributeDescription, values);
    if (!status.isGood())
        return status;
    const OpcUa_StatusCode allocated = descriptions.allocate(values.length());
    if (!isGoodStatus(allocated))
        return allocated;
    for (OpcUa_UInt32 i = 0; i < values.length(); ++i)
    {
        // A node without the attribute is normal and must not fail the batch; skipping it leaves
        // its slot empty and keeps the later indexes in step.
        if (!isGoodStatus(values[i].StatusCode))
            continue;
        UaLocalizedText text;
        if (isGoodStatus(UaVariant(values[i].Value).convertToLocalizedText(text)) && !text.isNull())
            text.copyOut(&descriptions[i]);
    }
    return status;
}

} // namespace UaBase
