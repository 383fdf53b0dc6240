// Fills a node set by browsing a source breadth-first from Root within limits, then reads the
// attributes of every node found. The source is reached through three operations that a concrete
// importer supplies.
#ifndef UANODESET_UANODESETBROWSEIMPORT_H
#define UANODESET_UANODESETBROWSEIMPORT_H

#include <vector>

#include "uanodeset/uanodeset.h"

namespace UaBase
{
class AbstractNodesetImport
{
public:
    AbstractNodesetImport() {}
    virtual ~AbstractNodesetImport() {}
    virtual UaStatus import(Nodeset& nodeset) = 0;

protected:
    UaBooleanArray namespaceSelection;
};

// Attributes read per node class, in the order the values come back.
struct NodeAttributeList
{
    const OpcUa_UInt32* ids;
    OpcUa_UInt32 count;
};
NodeAttributeList attributesToRead(OpcUa_UInt32 nodeClass);

class AbstractNodesetBrowseImport : public AbstractNodesetImport
{
public:
    AbstractNodesetBrowseImport();
    ~AbstractNodesetBrowseImport() override;

    UaStatus import(Nodeset& nodeset) override;
    virtual UaStatus import(Nodeset& nodeset, const UaStringArray& namespaceUris);
    virtual UaStatus import(Nodeset& nodeset, const UaString& namespaceUri);
    virtual UaStatus import(Nodeset& nodeset, const UaUInt16Array& namespaceIndices);
    virtual UaStatus import(Nodeset& nodeset, OpcUa_UInt16 namespaceIndex);

    // The per-request limits only go down; 0 asks for 1000.
    void setMaxNodesPerBrowse(OpcUa_UInt32 n);
    void setMaxNodesPerRead(OpcUa_UInt32 n);
    void setMaxTotalNodes(OpcUa_UInt32 n);
    OpcUa_UInt32 maxNodesPerBrowse() const { return m_maxNodesPerBrowse; }
    OpcUa_UInt32 maxNodesPerRead() const { return m_maxNodesPerRead; }
    OpcUa_UInt32 maxTotalNodes() const { return m_maxTotalNodes; }
    // A read batch never holds more attribute reads than this (0: no limit of its own).
    void setMaxAttributesPerRead(OpcUa_UInt32 n) { m_maxAttributesPerRead = n; }
    OpcUa_UInt32 maxAttributesPerRead() const { return m_maxAttributesPerRead; }

    bool isIncomplete() const { return m_incomplete; }
    UaString errorText() const { return m_errorText; }
    OpcUa_UInt32 nodeCount() const { return m_nodeCount; }
    // Nodes whose Browse the server answered with a Bad status: their references and the nodes
    // only reached through them are missing from the node set.
    OpcUa_UInt32 unbrowsedNodeCount() const { return m_unbrowsed; }
    UaStatus lastStatus() const { return m_lastStatus; }

    // Stores the values of one read batch in its nodes (the list ends at the first null entry or
    // after maxNodesPerRead entries). Problems are traced per attribute; always true.
    bool setAttributes(BaseNode** nodes, const UaDataValues& values);

protected:
    // One BrowseResult per node, in order, each with all of the node's references.
    virtual bool browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results) = 0;
    // nodes holds maxNodesPerRead pointers, the batch first and nulls after it.
    virtual bool readNodeAttributes(BaseNode** nodes, UaDataValues& values) = 0;
    virtual UaStringArray namespaceArray() = 0;

    UaStatus browseRecursive(Nodeset& nodeset, bool removeUnselected);

    OpcUa_UInt32 m_maxNodesPerBrowse;
    OpcUa_UInt32 m_maxNodesPerRead;
    OpcUa_UInt32 m_maxTotalNodes;
    OpcUa_UInt32 m_maxAttributesPerRead;
    // The node set being filled, while an import runs: a DataType's supertypes are looked up in it.
    const Nodeset* m_target = nullptr;
    OpcUa_UInt32 m_nodeCount;
    OpcUa_UInt32 m_unbrowsed = 0;
    bool m_incomplete;
    UaStatus m_lastStatus;
    UaString m_errorText;
};

} // namespace UaBase

#endif
