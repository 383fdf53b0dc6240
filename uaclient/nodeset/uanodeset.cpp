/*
 * Keeps an address space in memory as a map from node id to owned node and answers browse and read
 * calls from it. browse filters the references of one node; when more match than the caller wants,
 * the whole result is parked in m_continuations under an 8-byte key, and browseNext hands out the
 * rest page by page. Filtering by reference type climbs from a type to its supertypes, through a
 * built-in table for standard types and through the stored nodes for others. The namespace array
 * has to be set before mapNamespaceUris can find a URI.
 */
#include "uanodeset/uanodeset.h"

#include <cstring>
#include <set>

#include <uabase/uatrace.h>

#include "opcua_types.h"

namespace UaBase
{
namespace
{
const OpcUa_StatusCode BadNodeIdUnknown = 0x80340000;
const OpcUa_StatusCode BadOutOfMemory = 0x80030000;
const OpcUa_StatusCode BadContinuationPointInvalid = 0x804A0000;
const OpcUa_StatusCode BadAttributeIdInvalid = 0x80350000;

// Direct supertype of a standard reference type; 0 when it has none.
OpcUa_UInt32 standardSuperType(OpcUa_UInt32 id)
{
    // Each group of labels shares one parent, and a full chain comes from repeated calls: 49 gives
    // 47, then 44, 34, 33, 31 and at last 0. The table must stay free of cycles, since
    // isReferenceSubtype loops on it until it meets 0.
    switch (id)
    {
    case 32: case 33: return 31;
    case 34: case 35: case 36: case 14936: return 33;
    case 37: case 38: case 39: case 40: case 41: case 51: case 52: case 53: case 54: case 117:
    case 9004: case 9005: case 9006: case 17597: case 17603: case 23469: return 32;
    case 44: case 45: return 34;
    case 46: case 47: case 56: return 44;
    case 48: return 36;
    case 49: case 129: case 14476: case 15112: case 15296: case 15297: case 16361: case 17604:
    case 18804: case 18805: return 47;
    case 131: return 129;
    case 3065: return 41;
    case 17276: case 17983: case 17984: case 17985: return 54;
    default: return 0;
    }
}

// Has to be asked before numericIdentifier() is used with the table, which knows numeric ids of
// namespace 0 only.
bool isNumericNs0(const UaNodeId& id)
{
    return id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric;
}
} // namespace

Nodeset::Nodeset() : m_factory(new BaseNodeFactory()), m_nextContinuation(1) {}

// The nodeset owns its nodes and the factory, so pointers from newNode and findNode end with it.
Nodeset::~Nodeset()
{
    for (auto& entry : m_nodes)
    {
        delete entry.second;
    }
    m_nodes.clear();
    delete m_factory;
}

BaseNode* Nodeset::newNode(const UaNodeId& id, OpcUa_UInt32 nodeClass)
{
    BaseNode* node = nullptr;
    switch (nodeClass)
    {
    case NodeClass_Object: node = m_factory->createObject(id); break;
    case NodeClass_Variable: node = m_factory->createVariable(id); break;
    case NodeClass_Method: node = m_factory->createMethod(id); break;
    case NodeClass_ObjectType: node = m_factory->createObjectType(id); break;
    case NodeClass_VariableType: node = m_factory->createVariableType(id); break;
    case NodeClass_ReferenceType: node = m_factory->createReferenceType(id); break;
    case NodeClass_DataType: node = m_factory->createDataType(id); break;
    case NodeClass_View: node = m_factory->createView(id); break;
    default:
        UaTraceLog::logError("Nodeset::newNode: invalid NodeClass %i passed for NodeId '%s'", (int)nodeClass,
                             id.xmlText().utf8Text());
        return nullptr;
    }
    // An id already in the map gets the new node and the old one is deleted, so pointers to it
    // taken earlier must not be used any more.
    auto result = m_nodes.emplace(id, node);
    if (!result.second)
    {
        delete result.first->second;
        result.first->second = node;
    }
    return node;
}

bool Nodeset::removeNode(const UaNodeId& id)
{
    auto it = m_nodes.find(id);
    if (it == m_nodes.end())
    {
        return false;
    }
    delete it->second;
    m_nodes.erase(it);
    return true;
}

BaseNode* Nodeset::findNode(const UaNodeId& id) const
{
    auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : it->second;
}

UaUInt16Array Nodeset::mapNamespaceUris(const UaStringArray& uris) const
{
    UaUInt16Array result;
    result.allocate(uris.length());
    for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
    {
        // The bound on k keeps the cast to 16 bits exact. A URI without a match leaves its entry
        // as allocate made it, so a caller that must tell this from a real index checks
        // beforehand, as the importer does.
        for (OpcUa_UInt32 k = 0; k < m_namespaces.length() && k <= 0xFFFF; ++k)
        {
            if (UaString(uris[i]) == UaString(m_namespaces[k]))
            {
                result[i] = (OpcUa_UInt16)k;
                break;
            }
        }
    }
    return result;
}

bool Nodeset::matchesReferenceFilter(const UaNodeId& type, const UaNodeId& filter, bool includeSubtypes) const
{
    // These two filters accept any reference type and includeSubtypes plays no part: 31 is where
    // the chains of standardSuperType end.
    if (filter.isNullId() || (isNumericNs0(filter) && filter.numericIdentifier() == 31))
    {
        return true;
    }
    if (!includeSubtypes)
    {
        return type == filter;
    }
    return isReferenceSubtype(type, filter);
}

// Compares before each step up, so a type counts as its own subtype. With filter 33, type 47
// passes through 44 and 34 to 33 and matches; with filter 32 it runs on to 31 and 0 and fails.
bool Nodeset::isReferenceSubtype(const UaNodeId& type, const UaNodeId& filter) const
{
    UaNodeId current = type;
    // Server types climb through their HasSubtype references; a cycle ends at a type seen before.
    std::set<UaNodeId> seen;
    while (true)
    {
        if (current.isNullId())
        {
            return false;
        }
        if (current == filter)
        {
            return true;
        }
        // Standard types of the table answer from it; newer standard types (a server of a later
        // version) climb through their nodes like server types.
        if (isNumericNs0(current) &&
            (current.numericIdentifier() == 31 || standardSuperType(current.numericIdentifier()) != 0))
        {
            // The chain of a table type never leaves namespace 0, so a filter from another
            // namespace cannot be met.
            if (!isNumericNs0(filter))
            {
                return false;
            }
            for (OpcUa_UInt32 t = standardSuperType(current.numericIdentifier()); t != 0; t = standardSuperType(t))
            {
                if (t == filter.numericIdentifier())
                {
                    return true;
                }
            }
            return false;
        }
        if (!seen.insert(current).second)
        {
            return false;
        }
        BaseNode* node = findNode(current);
        // A type that is not in the nodeset, or is stored as another node class, ends the climb
        // without a match.
        if (!node || node->nodeClass() != NodeClass_ReferenceType)
        {
            return false;
        }
        current = TypeNode::superTypeOf(node);
    }
}

UaStatus Nodeset::browse(const UaNodeId& nodeId, OpcUa_UInt32 browseDirection, const UaNodeId& referenceTypeId,
                         bool includeSubtypes, OpcUa_UInt32 nodeClassMask, OpcUa_UInt32 resultMask,
                         OpcUa_UInt32 maxReferences, UaByteString& continuationPoint,
                         UaReferenceDescriptions& references)
{
    BaseNode* node = findNode(nodeId);
    // An unknown node returns before the output arguments are touched; after this point both are
    // reset first.
    if (!node)
    {
        return UaStatus(BadNodeIdUnknown);
    }
    const ReferenceList& list = node->references();
    references.removeAll();
    continuationPoint.clear();
    if (list.empty())
    {
        return UaStatus();
    }
    // Sized for the case that all references pass the filters; setLength later cuts it to the
    // number that did.
    UaReferenceDescriptions all;
    if (all.allocate((OpcUa_UInt32)list.size()) != 0)
    {
        return UaStatus(BadOutOfMemory);
    }
    OpcUa_UInt32 count = 0;
    for (const Reference& r : list)
    {
        // Direction 0 keeps forward references, 1 keeps inverse ones, and other values keep both.
        if ((browseDirection == 0 && !r.isForward()) || (browseDirection == 1 && r.isForward()))
        {
            continue;
        }
        BaseNode* target = findNode(r.targetNodeId());
        // A reference may name a node that is not in the map, for example after an import removed
        // unselected namespaces. It is left out of the result.
        if (!target)
        {
            continue;
        }
        if (nodeClassMask != 0 && (nodeClassMask & target->nodeClass()) == 0)
        {
            continue;
        }
        if (!matchesReferenceFilter(r.referenceTypeId(), referenceTypeId, includeSubtypes))
        {
            continue;
        }
        OpcUa_ReferenceDescription& d = all[count++];
        r.targetNodeId().copyOut(&d.NodeId.NodeId);
        // Each bit switches on one field, while the target id is filled in regardless. A mask of
        // 0x09 adds the reference type and the browse name.
        if (resultMask & 0x01) r.referenceTypeId().copyOut(&d.ReferenceTypeId);
        if (resultMask & 0x02) d.IsForward = r.isForward();
        if (resultMask & 0x04) d.NodeClass = (OpcUa_NodeClass)target->nodeClass();
        if (resultMask & 0x08) target->browseName().copyOut(&d.BrowseName);
        if (resultMask & 0x10) target->displayName().copyOut(&d.DisplayName);
        if ((resultMask & 0x20) &&
            (target->nodeClass() == NodeClass_Object || target->nodeClass() == NodeClass_Variable))
        {
            target->typeDefinitionId().copyOut(&d.TypeDefinition.NodeId);
        }
    }
    all.setLength(count);
    // With 25 matches and maxReferences 10, the caller gets 10 now and the record starts at next =
    // 10. It holds finished descriptions, so later pages do not look at the nodes again.
    if (maxReferences != 0 && maxReferences < count)
    {
        references.copyFromRaw((OpcUa_Int32)maxReferences, all.rawData());
        std::unique_ptr<BrowseContinuation> record(new BrowseContinuation());
        record->total = (OpcUa_Int32)count;
        record->next = (OpcUa_Int32)maxReferences;
        record->perCall = (OpcUa_Int32)maxReferences;
        record->references = std::move(all);
        OpcUa_UInt64 key = m_nextContinuation++;
        m_continuations[key] = std::move(record);
        // The point is the raw memory of the key, which browseNext copies back. The counter only
        // goes up, so the key of a finished browse is not handed out again.
        continuationPoint = UaByteString(8, reinterpret_cast<const OpcUa_Byte*>(&key));
        return UaStatus();
    }
    references = std::move(all);
    return UaStatus();
}

UaStatus Nodeset::browseNext(bool releaseContinuationPoint, UaByteString& continuationPoint,
                             UaReferenceDescriptions& references)
{
    references.removeAll();
    OpcUa_UInt64 key = 0;
    auto it = m_continuations.end();
    // A point of another length cannot hold a key and is reported as invalid, just like a key
    // already released or used up.
    if (continuationPoint.length() == 8)
    {
        std::memcpy(&key, continuationPoint.data(), 8);
        it = m_continuations.find(key);
    }
    if (it == m_continuations.end())
    {
        continuationPoint.clear();
        return UaStatus(BadContinuationPointInvalid);
    }
    if (releaseContinuationPoint)
    {
        continuationPoint.clear();
        m_continuations.erase(it);
        return UaStatus();
    }
    BrowseContinuation& record = *it->second;
    OpcUa_Int32 remaining = record.total - record.next;
    // Continuing the example of 25 by 10, the second page moves next to 20 and leaves the point as
    // it is; the third sends the last 5 and drops point and record. Exactly perCall remaining also
    // counts as the last page, so no empty page follows.
    if (remaining > record.perCall)
    {
        references.copyFromRaw(record.perCall, record.references.rawData() + record.next);
        record.next += record.perCall;
        return UaStatus();
    }
    references.copyFromRaw(remaining, record.references.rawData() + record.next);
    continuationPoint.clear();
    m_continuations.erase(it);
    return UaStatus();
}

UaStatus Nodeset::read(OpcUa_UInt32, const UaReadValueIds& nodesToRead, UaDataValues& results,
                       UaDiagnosticInfos& diagnosticInfos)
{
    results.allocate(nodesToRead.length());
    diagnosticInfos.removeAll();
    // Each item carries its own status: an unknown node or attribute does not stop the others, and
    // the call itself returns good.
    for (OpcUa_UInt32 i = 0; i < nodesToRead.length(); ++i)
    {
        const OpcUa_ReadValueId& item = nodesToRead[i];
        OpcUa_DataValue& out = results[i];
        BaseNode* node = findNode(UaNodeId(item.NodeId));
        if (!node)
        {
            out.StatusCode = BadNodeIdUnknown;
            continue;
        }
        const OpcUa_UInt32 id = item.AttributeId;
        const OpcUa_UInt32 nc = node->nodeClass();
        // Ids 1 to 7 are answered for any node class and the switch adds those of the class. A
        // Method also answers 21 and 22, but 13 gives BadAttributeIdInvalid.
        bool answered = id >= 1 && id <= 7;
        switch (nc)
        {
        case NodeClass_Object: answered = answered || id == 12; break;
        case NodeClass_Variable: answered = answered || (id >= 13 && id <= 20); break;
        case NodeClass_Method: answered = answered || id == 21 || id == 22; break;
        case NodeClass_ObjectType: answered = answered || id == 8; break;
        case NodeClass_VariableType: answered = answered || (id >= 13 && id <= 16) || id == 8; break;
        case NodeClass_ReferenceType: answered = answered || (id >= 8 && id <= 10); break;
        case NodeClass_DataType: answered = answered || id == 8; break;
        case NodeClass_View: answered = answered || id == 11 || id == 12; break;
        default: break;
        }
        if (!answered)
        {
            out.StatusCode = BadAttributeIdInvalid;
            continue;
        }
        UaDataValue dv;
        node->readAttribute(id, dv);
        out.StatusCode = dv.statusCode();
        UaVariant::copyRawVariant(*dv.value(), out.Value);
    }
    return UaStatus();
}

} // namespace UaBase
