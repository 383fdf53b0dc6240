// The in-memory node set: nodes keyed by NodeId, the namespace table their indices refer to, and
// Browse, BrowseNext and Read over its own nodes.
#ifndef UANODESET_UANODESET_H
#define UANODESET_UANODESET_H

#include <map>
#include <memory>

#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>

#include "uanodeset/uanodes.h"

namespace UaBase
{
class AbstractNodesetServices
{
public:
    AbstractNodesetServices() {}
    virtual ~AbstractNodesetServices() {}
    // direction 0 Forward, 1 Inverse, 2 Both.
    virtual UaStatus browse(const UaNodeId& node, OpcUa_UInt32 browseDirection, const UaNodeId& referenceTypeId,
                            bool includeSubtypes, OpcUa_UInt32 nodeClassMask, OpcUa_UInt32 resultMask,
                            OpcUa_UInt32 maxReferences, UaByteString& continuationPoint,
                            UaReferenceDescriptions& references) = 0;
    virtual UaStatus browseNext(bool releaseContinuationPoint, UaByteString& continuationPoint,
                                UaReferenceDescriptions& references) = 0;
    virtual UaStatus read(OpcUa_UInt32 timestampsToReturn, const UaReadValueIds& nodesToRead, UaDataValues& results,
                          UaDiagnosticInfos& diagnosticInfos) = 0;
    virtual UaStatus noOperation() { return UaStatus(); }
};

// The rest of a browse that did not fit into one answer.
struct BrowseContinuation
{
    OpcUa_Int32 total;
    OpcUa_Int32 next;
    OpcUa_Int32 perCall;
    UaReferenceDescriptions references;
};

class Nodeset : public AbstractNodesetServices
{
public:
    Nodeset();
    ~Nodeset() override;

    // A new node of that class under the id, replacing a node held there; null (and a trace) for
    // an invalid node class.
    BaseNode* newNode(const UaNodeId& id, OpcUa_UInt32 nodeClass);
    bool removeNode(const UaNodeId& id);
    BaseNode* findNode(const UaNodeId& id) const;
    NodeMap& nodes() { return m_nodes; }
    const NodeMap& nodes() const { return m_nodes; }

    void setNamespaceArray(const UaStringArray& uris) { m_namespaces = uris; }
    const UaStringArray& namespaceArray() const { return m_namespaces; }
    OpcUa_UInt32 namespaceCount() const { return m_namespaces.length(); }
    // Index of the first entry equal to each URI (byte for byte); 0 when none.
    UaUInt16Array mapNamespaceUris(const UaStringArray& uris) const;

    UaStatus browse(const UaNodeId& node, OpcUa_UInt32 browseDirection, const UaNodeId& referenceTypeId,
                    bool includeSubtypes, OpcUa_UInt32 nodeClassMask, OpcUa_UInt32 resultMask,
                    OpcUa_UInt32 maxReferences, UaByteString& continuationPoint,
                    UaReferenceDescriptions& references) override;
    UaStatus browseNext(bool releaseContinuationPoint, UaByteString& continuationPoint,
                        UaReferenceDescriptions& references) override;
    UaStatus read(OpcUa_UInt32 timestampsToReturn, const UaReadValueIds& nodesToRead, UaDataValues& results,
                  UaDiagnosticInfos& diagnosticInfos) override;

    bool matchesReferenceFilter(const UaNodeId& type, const UaNodeId& filter, bool includeSubtypes) const;
    bool isReferenceSubtype(const UaNodeId& type, const UaNodeId& filter) const;
    // Continuation records still open.
    size_t openContinuationCount() const { return m_continuations.size(); }

private:
    Nodeset(const Nodeset&) = delete;
    Nodeset& operator=(const Nodeset&) = delete;

    NodeMap m_nodes;
    UaStringArray m_namespaces;
    BaseNodeFactory* m_factory;
    OpcUa_UInt64 m_nextContinuation;
    std::map<OpcUa_UInt64, std::unique_ptr<BrowseContinuation>> m_continuations;
};

} // namespace UaBase

#endif
