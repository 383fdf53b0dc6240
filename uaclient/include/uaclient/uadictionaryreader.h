// UaDictionaryReader: reads a server's data type dictionaries and type nodes through a session.
// It carries out the browse, translate and read operations of UaAbstractDictionaryReader with
// the session's synchronous services, many nodes per request, following continuation points,
// and reads large dictionary values in pieces so that no response exceeds its byte budget.
#ifndef UACLIENT_UADICTIONARYREADER_H
#define UACLIENT_UADICTIONARYREADER_H

#include <uabase/uaabstractdictionaryreader.h>
#include <uaclient/uaclientsettings.h>

namespace UaClientSdk {

class UaSession;

class UaDictionaryReader : public UaAbstractDictionaryReader
{
public:
    // The byte budget of one dictionary read is the smaller of maxByteStringLength and the
    // session's effective MaxByteStringLength. The session must outlive the reader.
    UaDictionaryReader(UaSession* session, OpcUa_UInt32 maxByteStringLength);
    ~UaDictionaryReader() override;

    // Call time-out of every service call in ms; 0 restores the default of 10000 ms.
    void setCallTimeout(OpcUa_UInt32 milliseconds);
    OpcUa_UInt32 callTimeout() const;
    OpcUa_UInt32 byteBudget() const { return m_byteBudget; }

    UaStatus browseNode(const UaNodeId& node, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references) override;
    UaStatus browseNodeInverse(const UaNodeId& node, const UaNodeId& referenceTypeId,
                               UaReferenceDescriptions& references) override;

    // Browses with each description's own settings, in requests of at most MaxNodesPerBrowse
    // nodes. A result the server could not browse keeps its Bad status; the operation stays Good.
    UaStatus browseList(const UaBrowseDescriptions& nodesToBrowse, UaBrowseResults& results) override;
    // The references of every node whose result is Good, in node order.
    UaStatus browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references) override;
    // One result per node (forward, subtypes of the reference type included).
    UaStatus browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaBrowseResults& results) override;
    // One entry per node: its first inverse reference, an empty entry when it has none.
    UaStatus browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                               UaReferenceDescriptions& references) override;
    UaStatus browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaBrowseResults& results) override;

    // The first target of the path; a path without target gives BadNotFound (target unchanged).
    UaStatus translate(const UaNodeId& startNode, const UaQualifiedName& browseName, const UaNodeId& referenceTypeId,
                       UaNodeId& target) override;
    UaStatus translateBrowsePaths(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                  const UaQualifiedName& browseName, UaBrowsePathResults& results) override;
    UaStatus translateBrowsePathsInverse(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                         const UaQualifiedName& browseName, UaNodeIdArray& targets) override;
    UaStatus translateBrowsePaths(const UaReferenceDescriptions& startNodes, const UaNodeId& referenceTypeId,
                                  const UaQualifiedName& browseName, UaBrowsePathResults& results) override;

    UaStatus readValue(const UaNodeId& node, UaVariant& value) override;
    UaStatus readValues(const UaNodeIdArray& nodes, UaDataValues& values) override;
    // Reads the values in pieces of budget / (n + 1) bytes by index range until every value is
    // complete. A dictionary that cannot be read completely stays empty.
    UaStatus readDictionaryValues(const UaNodeIdArray& dictionaryNodes, UaByteStringArray& dictionaries) override;
    UaStatus readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions) override;

    // Browse in requests of at most MaxNodesPerBrowse descriptions, each completed with BrowseNext.
    virtual UaStatus browseListInParts(ServiceSettings& settings, const OpcUa_ViewDescription& view,
                                       OpcUa_UInt32 maxReferencesToReturn, const UaBrowseDescriptions& nodesToBrowse,
                                       UaBrowseResults& results);
    // One Browse request completed with BrowseNext; when the server has run out of continuation
    // points, the nodes are browsed one by one instead.
    virtual UaStatus browseListWithNext(ServiceSettings& settings, const OpcUa_ViewDescription& view,
                                        OpcUa_UInt32 maxReferencesToReturn, const UaBrowseDescriptions& nodesToBrowse,
                                        UaBrowseResults& results);

    // Largest dictionary value accepted (bytes); a larger one is skipped.
    static const OpcUa_UInt32 MaxDictionarySize = 64u * 1024u * 1024u;
    // Most BrowseNext rounds for one browse before it is given up.
    static const OpcUa_UInt32 MaxBrowseNextRounds = 100000u;

private:
    UaDictionaryReader(const UaDictionaryReader&) = delete;
    UaDictionaryReader& operator=(const UaDictionaryReader&) = delete;

    void initSettings(ServiceSettings& settings) const;
    UaStatus browseOne(const UaNodeId& node, const UaNodeId& referenceTypeId, OpcUa_BrowseDirection direction,
                       UaReferenceDescriptions& references);
    // Follows the continuation points left in the results and appends what BrowseNext returns.
    UaStatus followContinuationPoints(ServiceSettings& settings, UaBrowseResults& results);
    // Releases the continuation points left in the results (the results are not changed).
    void releaseContinuationPoints(ServiceSettings& settings, const UaBrowseResults& results);
    UaStatus browseNodeList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, OpcUa_BrowseDirection direction,
                            UaBrowseResults& results);
    UaStatus translatePaths(const OpcUa_NodeId* const* startNodes, OpcUa_UInt32 count, const UaNodeId& referenceTypeId,
                            const UaQualifiedName& browseName, bool inverse, UaBrowsePathResults& results);
    OpcUa_UInt32 browsePartSize() const;

    UaSession* m_session;
    OpcUa_UInt32 m_byteBudget;
    OpcUa_UInt32 m_callTimeout;
};

} // namespace UaClientSdk

#endif
