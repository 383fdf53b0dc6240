// An importer whose source is another in-memory node set.
#ifndef FAKE_SOURCE_H
#define FAKE_SOURCE_H

#include <functional>
#include <vector>

#include "opcua_types.h"
#include <uabase/uastructurecore.h>
#include "uanodeset/uanodesetbrowseimport.h"

namespace nodesettest {

// Browses and reads are answered from the source node set, while the batching and the mapping
// under test stay in the base class. Tests set the public fields before import to inject failures
// and look at the counters after it. The source is held by reference and must outlive the
// importer.
class FakeImport : public UaBase::AbstractNodesetBrowseImport
{
public:
    explicit FakeImport(UaBase::Nodeset& source) : source_(source) {}

    // One entry per browse call with its number of nodes, noted before any failure is injected.
    std::vector<OpcUa_UInt32> browseSizes;
    std::vector<OpcUa_UInt32> readSizes;     // ReadValueIds per read
    OpcUa_UInt32 readCalls = 0;
    bool failBrowse = false;
    // Left as the last status when failBrowse is set; 0 plays a source that fails without giving a
    // reason.
    OpcUa_StatusCode failStatus = 0;
    UaNodeId badResultFor;                   // this node's browse result is Bad
    UaNodeId oddClassFor;                    // references to this node carry oddClass
    // A plain integer, so that values outside the NodeClass enumeration can be injected.
    OpcUa_Int32 oddClass = 0;
    // DataTypeDefinition values answered for these DataTypes (the source node set has none).
    std::vector<std::pair<UaNodeId, UaVariant>> definitions;

    using UaBase::AbstractNodesetBrowseImport::setMaxNodesPerRead;
    void forceLimits(OpcUa_UInt32 browse, OpcUa_UInt32 read)
    {
        // Writes the base's fields directly, so the rules of the setters do not apply to these
        // limits.
        m_maxNodesPerBrowse = browse;
        m_maxNodesPerRead = read;
    }

protected:
    bool browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results) override
    {
        browseSizes.push_back(nodes.length());
        if (failBrowse)
        {
            m_lastStatus = UaStatus(failStatus);
            return false;
        }
        results.allocate(nodes.length());
        for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
        {
            UaNodeId id(nodes[i]);
            // A null badResultFor, the default, matches no ordinary node. The other nodes of the
            // batch are still answered.
            if (id == badResultFor)
            {
                results[i].StatusCode = 0x80340000;
                continue;
            }
            UaByteString cp;
            UaReferenceDescriptions refs;
            UaStatus status = source_.browse(id, 2, UaNodeId(), true, 0, 63, 0, cp, refs);
            results[i].StatusCode = status.statusCode();
            for (OpcUa_UInt32 k = 0; k < refs.length(); ++k)
            {
                if (UaNodeId(refs[k].NodeId.NodeId) == oddClassFor)
                    UaStructureCore::setEnumValue(refs[k].NodeClass, oddClass);
            }
            // The length is taken first, because releaseRaw gives the array away. The result owns
            // it from then on.
            results[i].NoOfReferences = (OpcUa_Int32)refs.length();
            results[i].References = refs.releaseRaw();
        }
        return true;
    }
    bool readNodeAttributes(UaBase::BaseNode** nodes, UaDataValues& values) override
    {
        ++readCalls;
        UaReadValueIds ids;
        std::vector<std::pair<UaNodeId, OpcUa_UInt32>> list;
        // The limit is tested before the entry is read, so a full batch needs no null at its end.
        for (OpcUa_UInt32 b = 0; b < maxNodesPerRead() && nodes[b]; ++b)
        {
            UaBase::NodeAttributeList a = UaBase::attributesToRead(nodes[b]->nodeClass());
            for (OpcUa_UInt32 k = 0; k < a.count; ++k) list.emplace_back(nodes[b]->nodeId(), a.ids[k]);
        }
        // The ids run node by node, in the order of each attribute list, and the values must come
        // back in that order to be mapped to the right node.
        ids.allocate((OpcUa_UInt32)list.size());
        for (size_t i = 0; i < list.size(); ++i)
        {
            list[i].first.copyOut(&ids[(OpcUa_UInt32)i].NodeId);
            ids[(OpcUa_UInt32)i].AttributeId = list[i].second;
        }
        readSizes.push_back(ids.length());
        UaDiagnosticInfos diagnostics;
        if (!source_.read(0, ids, values, diagnostics).isGood())
            return false;
        for (size_t i = 0; i < list.size(); ++i)
        {
            for (const auto& d : definitions)
            {
                if (list[i].second == 23 && list[i].first == d.first)
                {
                    OpcUa_DataValue& out = values[(OpcUa_UInt32)i];
                    // Whatever the source answered is released before the definition takes its
                    // place. The copy leaves the stored definition usable for further reads.
                    OpcUa_DataValue_Clear(&out);
                    out.StatusCode = 0;
                    d.second.copyOut(&out.Value);
                }
            }
        }
        return true;
    }
    UaStringArray namespaceArray() override { return source_.namespaceArray(); }

private:
    UaBase::Nodeset& source_;
};

} // namespace nodesettest

#endif
