// Shared pieces of the type system tests: stack set-up, trace capture and an in-memory address
// space behind the dictionary reader.
#ifndef TESTS_UABASE_TYPES_TYPES_TEST_UTIL_H
#define TESTS_UABASE_TYPES_TYPES_TEST_UTIL_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opcua_types.h>
#include <uabase/uaabstractdictionaryreader.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uatracehook.h>
#include <uabase/uavariant.h>

namespace typestest
{
// Collects the error, warning and info lines of the trace while it lives.
class TraceCapture : public UaTraceHook
{
public:
    TraceCapture();
    ~TraceCapture() override;
    void traceOutput(int level, const char* text, unsigned int module) override;
    std::vector<std::string> lines(int level) const;
    bool contains(int level, const std::string& part) const;
    size_t count(int level) const { return lines(level).size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

std::string readFile(const std::string& path);

// An address space in memory: nodes with a browse name, a value and a description, and typed
// references between them. Browsing follows the exact reference type only.
class FakeAddressSpace : public UaAbstractDictionaryReader
{
public:
    struct Node
    {
        UaQualifiedName browseName;
        OpcUa_Int32 nodeClass = OpcUa_NodeClass_Variable;
        UaNodeId typeDefinition;
        UaVariant value;
        OpcUa_StatusCode valueStatus = OpcUa_Good;
        UaLocalizedText description;
    };

    // Adds (or replaces) a node.
    Node& addNode(const UaNodeId& id, const char* browseName, OpcUa_UInt16 browseNamespace, OpcUa_Int32 nodeClass = OpcUa_NodeClass_Variable);
    void addReference(const UaNodeId& source, OpcUa_UInt32 referenceType, const UaNodeId& target);
    Node* node(const UaNodeId& id);
    // The node of the named property of a node.
    Node* property(const UaNodeId& id, const char* name);
    // Browsing this node fails with the status.
    void failBrowse(const UaNodeId& id, OpcUa_StatusCode status) { m_browseFailures[id] = status; }
    // How often each pure operation ran.
    int browseCalls = 0;
    int readCalls = 0;

    UaStatus browseNode(const UaNodeId& node, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references) override;
    UaStatus browseNodeInverse(const UaNodeId& node, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references) override;
    UaStatus readValue(const UaNodeId& node, UaVariant& value) override;
    UaStatus readValues(const UaNodeIdArray& nodes, UaDataValues& values) override;
    UaStatus readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions) override;

    // The pieces of a binary type dictionary: the types system folder, a dictionary variable with
    // the document, and for each structure its DataType, Default Binary encoding and description.
    void addDictionary(const UaNodeId& dictionaryId, const std::string& document);
    void addStructureType(const UaNodeId& dictionaryId, const char* name, const UaNodeId& dataTypeId, const UaNodeId& encodingId,
                          const UaNodeId& descriptionId);
    // An enumeration type below Enumeration with an EnumStrings property.
    void addEnumStrings(const UaNodeId& dataTypeId, const char* name, const std::vector<std::string>& texts, const UaNodeId& parent = UaNodeId(29, 0));
    // An enumeration type with an EnumValues property of (value, text) pairs.
    void addEnumValues(const UaNodeId& dataTypeId, const char* name, const std::vector<std::pair<OpcUa_Int64, std::string>>& values);
    // An option set type below the base type with an OptionSetValues property.
    void addOptionSetType(const UaNodeId& dataTypeId, const char* name, OpcUa_UInt32 baseType, const std::vector<std::string>& bits,
                          const char* description = nullptr, const UaNodeId& encodingId = UaNodeId());

private:
    UaStatus browse(const UaNodeId& node, const UaNodeId& referenceTypeId, bool forward, UaReferenceDescriptions& references);
    struct Reference
    {
        UaNodeId source;
        OpcUa_UInt32 type;
        UaNodeId target;
    };
    std::map<UaNodeId, Node> m_nodes;
    std::vector<Reference> m_references;
    std::map<UaNodeId, OpcUa_StatusCode> m_browseFailures;
    OpcUa_UInt32 m_nextPropertyId = 900000;
};

UaLocalizedTextArray localizedTexts(const std::vector<std::string>& texts);
UaStringArray strings(const std::vector<std::string>& texts);
UaNodeIdArray nodeIds(const std::vector<UaNodeId>& ids);
} // namespace typestest

#endif
