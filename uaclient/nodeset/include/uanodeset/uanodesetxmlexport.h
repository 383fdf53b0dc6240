// Export of one namespace of a node set as a UANodeSet XML file.
#ifndef UANODESET_UANODESETXMLEXPORT_H
#define UANODESET_UANODESETXMLEXPORT_H

#include <map>
#include <string>
#include <vector>

#include <uabase/uaabstractdictionaryreader.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uadatetime.h>

#include "uanodeset/uanodeset.h"

class UaExtensionObjectValue;
class UaGenericStructureValue;
class UaGenericOptionSetValue;
class UaGenericUnionValue;

namespace UaBase
{
// What does not depend on the output format: the output namespace list of one exported
// namespace, the namespace metadata and a type dictionary of the node set's data types. The
// exporter is a dictionary reader whose browse and read operations answer from the node set, so
// that the binary type dictionaries a node set holds describe its structures.
class AbstractNodesetExport : private UaAbstractDictionaryReader
{
public:
    AbstractNodesetExport();
    virtual ~AbstractNodesetExport();

    // Output position 0 holds namespace 0, position 1 the exported namespace, then every namespace
    // its nodes depend on (references, browse names, data types, values) in order of discovery.
    bool buildNamespaceMap(const Nodeset& nodeset, OpcUa_UInt16 exported);
    // The output position of a node-set index; the index itself (and a warning) when unmapped.
    OpcUa_UInt16 mapIndex(OpcUa_UInt16 index);
    bool lastMapSucceeded() const { return m_lastMapSucceeded; }
    bool getMappedUris(const Nodeset& nodeset, UaStringArray& uris) const;
    const UaUInt16Array& namespaceMap() const { return m_namespaceMap; }

    bool readNamespaceMetadata(const Nodeset& nodeset);
    // The standard definitions, the definitions the DataType nodes of the set carry, then the
    // types of the set's binary type dictionaries that have none of their own. False when the
    // dictionaries could not be read (the definitions found so far stay).
    bool loadTypeDictionaries(const Nodeset& nodeset);
    bool isStructureType(const UaNodeId& id);
    bool isEnumType(const UaNodeId& id);
    bool isOptionSetType(const UaNodeId& id);
    UaStructureDefinition getStructureDefinition(const UaNodeId& id);
    UaEnumDefinition getEnumDefinition(const UaNodeId& id);
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& id);

    virtual UaStatus exportNodeset(const Nodeset& nodeset, const UaString& target) = 0;

protected:
    // The reader's operations over the source node set (uanodesetexportreader.cpp); they answer
    // only while loadTypeDictionaries runs.
    UaStatus browseNode(const UaNodeId& node, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references) override;
    UaStatus browseNodeInverse(const UaNodeId& node, const UaNodeId& referenceTypeId,
                               UaReferenceDescriptions& references) override;
    UaStatus readValue(const UaNodeId& node, UaVariant& value) override;
    UaStatus readValues(const UaNodeIdArray& nodes, UaDataValues& values) override;
    UaStatus readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions) override;

    UaUInt16Array m_namespaceMap;
    std::map<OpcUa_UInt16, UaDateTime> m_publicationDates;
    std::map<OpcUa_UInt16, UaString> m_namespaceVersions;
    bool m_lastMapSucceeded;
    UaDataTypeDictionaryBase m_typeDictionary;
    // Output position per node-set index; -1 when not in the list.
    std::vector<OpcUa_Int32> m_positions;

private:
    void addNamespace(OpcUa_UInt16 index);
    void addValueNamespaces(const OpcUa_Variant& value, int depth);
    void addExtensionObjectNamespaces(const OpcUa_ExtensionObject& eo, int depth);
    UaStatus browseSource(const UaNodeId& node, OpcUa_UInt32 direction, const UaNodeId& referenceTypeId,
                          UaReferenceDescriptions& references);
    bool m_standardLoaded;
    // The node set the reader's operations answer from; set only while loadTypeDictionaries runs.
    Nodeset* m_sourceNodeset;
};

class XmlOutput;

class NodesetXmlExport : public AbstractNodesetExport
{
public:
    NodesetXmlExport();
    ~NodesetXmlExport() override;

    UaStatus exportNodeset(const Nodeset& nodeset, const UaString& target) override;
    // Writes the nodes of namespace n into the file (UTF-8 path, used unchanged).
    virtual UaStatus exportNs(const Nodeset& nodeset, const UaString& fileName, OpcUa_UInt16 namespaceIndex);
    // The document of namespace n as exportNs makes it, without writing a file: lastDocument()
    // then holds it (a caller that replaces several files at once writes them itself).
    UaStatus buildNs(const Nodeset& nodeset, OpcUa_UInt16 namespaceIndex);
    // Every node of every namespace into one file.
    virtual UaStatus exportNsAll(const Nodeset& nodeset, const UaString& fileName);

    // Values with a UANodeSet form: not empty, not XmlElement, not an empty array, not a matrix.
    static bool isWritableValue(const UaVariant& value);
    // The document made by the last export or buildNs.
    std::string lastDocument() const;
    // Values left out because they had no XML form in the last export (XmlElement values and
    // matrices included).
    OpcUa_UInt32 skippedValueCount() const { return m_skippedValues; }
    // Characters of names and texts that XML cannot hold (control characters, bytes that are not
    // UTF-8), written as U+FFFD in the last export.
    OpcUa_UInt32 replacedCharacterCount() const;

    // The value writers, usable on their own: the value's elements are appended to `out`.
    bool writeValueTo(const UaVariant& value, std::string& out);

private:
    // save false: the document is made (lastDocument()) and no file is written.
    UaStatus exportImpl(const Nodeset& nodeset, const UaString& fileName, OpcUa_UInt16 namespaceIndex, bool all,
                        bool save = true);
    bool writeNamespaceUris(const Nodeset& nodeset, OpcUa_UInt16 n);
    void collectTypesNamespaces(const Nodeset& nodeset);
    bool writeModels(const Nodeset& nodeset, OpcUa_UInt16 n);
    void collectAliases(const Nodeset& nodeset);
    bool writeNode(const BaseNode* node);
    void writeNodeCommon(const BaseNode* node);
    bool writeDataTypeDefinition(const DataType* node);
    bool writeStructureFields(const UaStructureDefinition& definition);
    bool writeEnumFields(const UaEnumDefinition& definition);
    bool writeOptionSetFields(const UaOptionSetDefinition& definition);
    // One <Field Name= Value=> of an enumeration or option set.
    void writeValueField(const UaEnumValue& value);
    void writeDescription(const UaLocalizedText& text);
    void writeAliases(std::string& out);

    std::string nodeIdText(const UaNodeId& id);
    std::string typeReference(const UaNodeId& id);
    std::string qualifiedNameText(const UaQualifiedName& name);

    bool writeValue(const OpcUa_Variant& value, const char* name, const char* prefix);
    bool writeScalar(OpcUa_Byte type, const void* element, const char* name, const char* prefix);
    // fieldDefinition: the definition a structure field gives its value, for a value whose own
    // encoding id names no type.
    bool writeExtensionObject(const OpcUa_ExtensionObject& eo, const char* name, const char* prefix, bool wrapped,
                              const UaStructureDefinition* fieldDefinition = nullptr);
    bool writeStructureBody(const UaStructureDefinition& definition, const UaGenericStructureValue& value,
                            const char* name, const char* prefix);
    bool writeUnionValue(const UaStructureDefinition& definition, const UaGenericUnionValue& value, const char* name,
                         const char* prefix);
    bool writeFieldValue(const UaVariant& value, const std::string& fieldName, const std::string& prefix,
                         const UaStructureDefinition& fieldDefinition);
    bool writeArrayField(const UaStructureField& field, const UaGenericStructureValue& value, int index,
                         const std::string& prefix);
    std::string startStructureElement(const UaStructureDefinition& definition, const char* name, const char* prefix);
    // Whether the structure's element name and its field names (nested ones too) are XML names.
    bool hasElementNames(const UaStructureDefinition& definition, const char* name, int level);
    bool writeOptionSetValue(const UaOptionSetDefinition& definition, const UaGenericOptionSetValue& value,
                             const char* name, const char* prefix);
    void setTypesNamespace(OpcUa_UInt16 index);

    XmlOutput* m_out;
    std::string m_nodesText;
    std::map<OpcUa_UInt16, UaString> m_typesNamespaces;
    std::map<UaNodeId, UaString> m_aliases;
    std::map<UaNodeId, UaString> m_usedAliases;
    OpcUa_UInt32 m_skippedValues;
    int m_depthGuard;
};

} // namespace UaBase

#endif
