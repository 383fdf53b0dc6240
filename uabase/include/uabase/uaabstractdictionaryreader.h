// Reading of a server's own data types: its binary type dictionaries and the type nodes of its
// address space, into a dictionary of definitions.
#ifndef UABASE_UAABSTRACTDICTIONARYREADER_H
#define UABASE_UAABSTRACTDICTIONARYREADER_H

#include <map>

#include <uabase/uaarraytemplates.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructurearrays.h>

class UaVariant;
class UaDataTypeDictionaryBase;
class UaTypeDictionaryTables;

// Reaches the address space only through the pure operations; the other operations are built on
// them and may be replaced by faster ones. A reader is used by one thread at a time.
class UaAbstractDictionaryReader
{
public:
    UaAbstractDictionaryReader();
    virtual ~UaAbstractDictionaryReader();

    // All references of the node, forward (inverse), of the reference type or a subtype, every
    // field filled, continuation points followed; the array is replaced.
    virtual UaStatus browseNode(const UaNodeId& node, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references) = 0;
    virtual UaStatus browseNodeInverse(const UaNodeId& node, const UaNodeId& referenceTypeId,
                                       UaReferenceDescriptions& references) = 0;

    // One result per description, browsed with the description's node and reference type; the first
    // Bad browse ends the operation with its status.
    virtual UaStatus browseList(const UaBrowseDescriptions& nodesToBrowse, UaBrowseResults& results);
    // The references of all nodes appended; the first status that is not Good empties them and is
    // returned.
    virtual UaStatus browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references);
    // One result per node; a node that cannot be browsed gives an empty result. Always Good.
    virtual UaStatus browseList(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaBrowseResults& results);
    // The first inverse reference of every node appended (an empty entry for a node without one).
    virtual UaStatus browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId,
                                       UaReferenceDescriptions& references);
    virtual UaStatus browseListInverse(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaBrowseResults& results);
    // The target of the first reference of that browse name; BadNotFound leaves target unchanged.
    virtual UaStatus translate(const UaNodeId& startNode, const UaQualifiedName& browseName, const UaNodeId& referenceTypeId,
                               UaNodeId& target);
    virtual UaStatus translateInverse(const UaNodeId& startNode, const UaQualifiedName& browseName,
                                      const UaNodeId& referenceTypeId, UaNodeId& target);
    // One result per start node: Good with one target, or the failure's status and no target.
    virtual UaStatus translateBrowsePaths(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                          const UaQualifiedName& browseName, UaBrowsePathResults& results);
    // One node id per start node, null where nothing matched.
    virtual UaStatus translateBrowsePathsInverse(const UaNodeIdArray& startNodes, const UaNodeId& referenceTypeId,
                                                 const UaQualifiedName& browseName, UaNodeIdArray& targets);
    // As above, from the target nodes of references.
    virtual UaStatus translateBrowsePaths(const UaReferenceDescriptions& startNodes, const UaNodeId& referenceTypeId,
                                          const UaQualifiedName& browseName, UaBrowsePathResults& results);
    // The Value attribute of one node; the status is that of the value.
    virtual UaStatus readValue(const UaNodeId& node, UaVariant& value) = 0;
    // The Value attribute of every node, one data value per node in order.
    virtual UaStatus readValues(const UaNodeIdArray& nodes, UaDataValues& values) = 0;
    // One byte string per node; an entry stays empty when the value is not a scalar ByteString.
    virtual UaStatus readDictionaryValues(const UaNodeIdArray& dictionaryNodes, UaByteStringArray& dictionaries);
    // The Description attribute of every node; on Good exactly one entry per node.
    virtual UaStatus readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions) = 0;
    virtual UaStatus getEncoding(const UaReferenceDescriptions& dataTypes, const UaQualifiedName& encodingName,
                                 UaBrowsePathResults& results);
    virtual UaStatus getBinaryEncodings(const UaReferenceDescriptions& dataTypes, UaBrowsePathResults& results);
    virtual UaStatus getDescriptions(const UaBrowsePathResults& encodings, UaBrowseResults& descriptions);
    virtual UaStatus readDescriptionValues(const UaNodeIdArray& descriptionNodes, UaDataValues& values);
    virtual UaStatus getBinaryEncodingsOfDescriptions(const UaNodeIdArray& descriptionNodes, UaNodeIdArray& encodingNodes);
    virtual UaStatus getXmlEncodings(const UaNodeIdArray& dataTypes, UaBrowsePathResults& results);
    virtual UaStatus getDataTypesOfEncodings(const UaNodeIdArray& encodingNodes, UaBrowseResults& results);

    // Reads the binary type dictionaries of the address space (namespace table: the server's
    // namespace array) and adds their structures, and the enumerations and option sets of the
    // address space, to the dictionary. Without readNamespaceZero the dictionary's definitions
    // stand for namespace 0. Readers of the dictionary must not run during the call.
    UaStatus readDictionaries(const UaStringArray& namespaceTable, UaDataTypeDictionaryBase* dictionary, bool readNamespaceZero);

    UaStatus addEnumDefinitions(UaDataTypeDictionaryBase* dictionary, bool readNamespaceZero);
    UaStatus addOptionSets(UaDataTypeDictionaryBase* dictionary);
    UaStatus addEnumerationNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds);
    UaStatus addOptionSetNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds);
    UaStatus addStructureNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds);
    // Appends every node reachable from the nodes through forward references of the type, level
    // by level, each node once (a reference cycle ends).
    void browseListRec(const UaNodeIdArray& nodes, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references);

protected:
    // The DataType node ids of enumeration and option set types outside namespace 0, by browse
    // name and namespace index; `last` is the last one of that name in browse order.
    struct TypeNodeIds
    {
        std::map<OpcUa_UInt16, UaNodeId> byNamespace;
        UaNodeId last;
    };
    std::map<UaString, TypeNodeIds> enumerationTypeIds;
    std::map<UaString, TypeNodeIds> optionSetTypeIds;

private:
    UaAbstractDictionaryReader(const UaAbstractDictionaryReader&) = delete;
    UaAbstractDictionaryReader& operator=(const UaAbstractDictionaryReader&) = delete;

    UaStatus addTypeNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds, bool enumerations);
    // The namespace table of the current readDictionaries call.
    UaStringArray m_namespaceTable;
};

#endif
