// Shared pieces of the type system tests.
#include "types_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabytestring.h>
#include <uabase/uastacksetup.h>
#include <uabase/uatrace.h>

namespace typestest
{
namespace
{
// Starts the stack once before the first test and cleans it up after the last. The registration
// below runs during static initialisation, and GoogleTest takes ownership of the object, so
// nothing here deletes it.
class StackEnvironment : public ::testing::Environment
{
public:
    // A fatal assertion, because the tests depend on an initialised stack.
    void SetUp() override { ASSERT_EQ(0, UaStackSetup::initialize()); }
    void TearDown() override { UaStackSetup::cleanup(); }
};
::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

// Fills one browse result. The node may be null when a reference leads to an id that was never
// added; the result then carries only the reference type, direction and target id.
void fillReference(OpcUa_ReferenceDescription& reference, OpcUa_UInt32 type, bool forward, const UaNodeId& target,
                   const FakeAddressSpace::Node* node)
{
    // Gives every member a defined empty value first, so the ones skipped for a null node can
    // still be read and cleared.
    OpcUa_ReferenceDescription_Initialize(&reference);
    UaNodeId(type, 0).copyOut(&reference.ReferenceTypeId);
    reference.IsForward = forward ? OpcUa_True : OpcUa_False;
    target.copyOut(&reference.NodeId.NodeId);
    if (node)
    {
        node->browseName.copyOut(&reference.BrowseName);
        UaLocalizedText(UaString(), node->browseName.name()).copyOut(&reference.DisplayName);
        reference.NodeClass = static_cast<OpcUa_NodeClass>(node->nodeClass);
        node->typeDefinition.copyOut(&reference.TypeDefinition.NodeId);
    }
}
} // namespace

// Registers this object as the trace hook. Use one capture at a time, because the destructor sets
// the hook to null and does not restore an earlier one.
TraceCapture::TraceCapture() { UaTraceLog::setTraceHook(this); }

// Without this reset the trace would keep calling an object that no longer exists.
TraceCapture::~TraceCapture() { UaTraceLog::setTraceHook(nullptr); }

// The mutex lets threads trace while a test reads the lines. A null text is stored as an empty
// string, because building a std::string from null is undefined.
void TraceCapture::traceOutput(int level, const char* text, unsigned int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.emplace_back(level, text ? text : "");
}

// Returns copies in order of arrival, so the result stays valid while more lines come in. The
// level must match exactly; more severe or less severe lines are not included.
std::vector<std::string> TraceCapture::lines(int level) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& line : m_lines)
    {
        if (line.first == level)
            result.push_back(line.second);
    }
    return result;
}

// Takes no lock itself: lines() locks and releases the mutex, and locking it here as well would
// deadlock, as std::mutex is not recursive.
bool TraceCapture::contains(int level, const std::string& part) const
{
    for (const std::string& line : lines(level))
    {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Binary mode keeps line endings and other bytes unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Each text gets the locale "en" and keeps its position in the array.
UaLocalizedTextArray localizedTexts(const std::vector<std::string>& texts)
{
    UaLocalizedTextArray array;
    array.allocate(static_cast<OpcUa_UInt32>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i)
        UaLocalizedText(UaString("en"), UaString(texts[i].c_str())).copyOut(&array[static_cast<OpcUa_UInt32>(i)]);
    return array;
}

UaStringArray strings(const std::vector<std::string>& texts)
{
    UaStringArray array;
    array.allocate(static_cast<OpcUa_UInt32>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i)
        UaString(texts[i].c_str()).copyOut(&array[static_cast<OpcUa_UInt32>(i)]);
    return array;
}

UaNodeIdArray nodeIds(const std::vector<UaNodeId>& ids)
{
    UaNodeIdArray array;
    array.allocate(static_cast<OpcUa_UInt32>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i].copyOut(&array[static_cast<OpcUa_UInt32>(i)]);
    return array;
}

// Adding an id that already exists reuses its node: browse name and node class are overwritten,
// while value, description and type definition stay. The returned reference lets the caller fill
// in the rest.
FakeAddressSpace::Node& FakeAddressSpace::addNode(const UaNodeId& id, const char* browseName, OpcUa_UInt16 browseNamespace,
                                                  OpcUa_Int32 nodeClass)
{
    Node& node = m_nodes[id];
    node.browseName = UaQualifiedName(UaString(browseName), browseNamespace);
    node.nodeClass = nodeClass;
    return node;
}

// Stored once, from source to target; browse() reads the same entry for both directions. Neither
// end has to exist as a node.
void FakeAddressSpace::addReference(const UaNodeId& source, OpcUa_UInt32 referenceType, const UaNodeId& target)
{
    m_references.push_back(Reference{source, referenceType, target});
}

// Returns null for an unknown id. The pointer refers to the stored node, so changes through it
// show in later reads.
FakeAddressSpace::Node* FakeAddressSpace::node(const UaNodeId& id)
{
    auto it = m_nodes.find(id);
    return it != m_nodes.end() ? &it->second : nullptr;
}

// Follows references of type 46, the type the add functions use to attach their property nodes.
// The first match in order of insertion wins, and null means that no such property exists.
FakeAddressSpace::Node* FakeAddressSpace::property(const UaNodeId& id, const char* name)
{
    for (const Reference& reference : m_references)
    {
        if (reference.type == 46 && reference.source == id)
        {
            Node* n = node(reference.target);
            if (n && n->browseName.name() == UaString(name))
                return n;
        }
    }
    return nullptr;
}

// Common part of both browse directions. Every call is counted, including those that fail, and the
// old results are dropped first so that a failure leaves the output empty.
UaStatus FakeAddressSpace::browse(const UaNodeId& nodeId, const UaNodeId& referenceTypeId, bool forward, UaReferenceDescriptions& references)
{
    ++browseCalls;
    references.removeAll();
    // A configured failure comes before the check for the node, so it also applies to ids that
    // were never added.
    const auto failure = m_browseFailures.find(nodeId);
    if (failure != m_browseFailures.end())
        return failure->second;
    if (!node(nodeId))
        return OpcUa_BadNodeIdUnknown;
    std::vector<const Reference*> found;
    for (const Reference& reference : m_references)
    {
        // Only the exact type matches; subtypes of the requested reference type are not
        // considered.
        if (UaNodeId(reference.type, 0) != referenceTypeId)
            continue;
        // The direction decides which end must be the browsed node. With a reference from P to T,
        // an inverse browse of T finds the entry and reports P.
        if ((forward ? reference.source : reference.target) == nodeId)
            found.push_back(&reference);
    }
    // A known node without matching references is a success with an empty result.
    if (found.empty())
        return OpcUa_Good;
    references.allocate(static_cast<OpcUa_UInt32>(found.size()));
    for (size_t i = 0; i < found.size(); ++i)
    {
        const UaNodeId& other = forward ? found[i]->target : found[i]->source;
        fillReference(references[static_cast<OpcUa_UInt32>(i)], found[i]->type, forward, other, node(other));
    }
    return OpcUa_Good;
}

UaStatus FakeAddressSpace::browseNode(const UaNodeId& nodeId, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references)
{
    return browse(nodeId, referenceTypeId, true, references);
}

UaStatus FakeAddressSpace::browseNodeInverse(const UaNodeId& nodeId, const UaNodeId& referenceTypeId, UaReferenceDescriptions& references)
{
    return browse(nodeId, referenceTypeId, false, references);
}

// An unknown node and a bad status both leave the caller's value untouched.
UaStatus FakeAddressSpace::readValue(const UaNodeId& nodeId, UaVariant& value)
{
    ++readCalls;
    Node* n = node(nodeId);
    if (!n)
        return OpcUa_BadNodeIdUnknown;
    // The top bit of a status code marks it as bad. For 0x40000000 (uncertain) the test gives 0
    // and the value is delivered; for 0x80000000 it does not.
    if ((n->valueStatus & 0x80000000u) == 0)
        value = n->value;
    return n->valueStatus;
}

// Counts as one read however many nodes are asked for. Results keep the order of the ids, and an
// unknown node is reported in its own entry while the call as a whole returns good.
UaStatus FakeAddressSpace::readValues(const UaNodeIdArray& nodes, UaDataValues& values)
{
    ++readCalls;
    values.removeAll();
    values.allocate(nodes.length());
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        Node* n = node(UaNodeId(nodes[i]));
        if (!n)
        {
            values[i].StatusCode = OpcUa_BadNodeIdUnknown;
            continue;
        }
        values[i].StatusCode = n->valueStatus;
        n->value.copyOut(&values[i].Value);
    }
    return OpcUa_Good;
}

// An unknown node is not reported as an error: its entry stays as allocated, so that positions
// still match the ids.
UaStatus FakeAddressSpace::readNodeDescriptions(const UaNodeIdArray& nodes, UaLocalizedTextArray& descriptions)
{
    ++readCalls;
    descriptions.removeAll();
    descriptions.allocate(nodes.length());
    for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
    {
        Node* n = node(UaNodeId(nodes[i]));
        if (n)
            n->description.copyOut(&descriptions[i]);
    }
    return OpcUa_Good;
}

void FakeAddressSpace::addDictionary(const UaNodeId& dictionaryId, const std::string& document)
{
    // Several dictionaries share this parent. The check keeps a node that a test has set up itself
    // from being overwritten.
    if (!node(UaNodeId(93, 0)))
        addNode(UaNodeId(93, 0), "OPC Binary", 0, OpcUa_NodeClass_Object);
    Node& dictionary = addNode(dictionaryId, "TypeDictionary", dictionaryId.nsIndex());
    dictionary.typeDefinition = UaNodeId(72, 0);
    // The document is stored as raw bytes with an explicit length, so it may contain zero bytes.
    UaByteString bytes(static_cast<OpcUa_Int32>(document.size()), reinterpret_cast<const OpcUa_Byte*>(document.data()));
    dictionary.value.assignByteString(bytes);
    addReference(UaNodeId(93, 0), 47, dictionaryId);
}

// Builds the chain from data type over reference 38 to the encoding and over 39 to the
// description. The dictionary points to the same description with 47, so it can be reached from
// both sides. The dictionary node itself is not created here.
void FakeAddressSpace::addStructureType(const UaNodeId& dictionaryId, const char* name, const UaNodeId& dataTypeId,
                                        const UaNodeId& encodingId, const UaNodeId& descriptionId)
{
    addNode(dataTypeId, name, dataTypeId.nsIndex(), OpcUa_NodeClass_DataType);
    addNode(encodingId, "Default Binary", 0, OpcUa_NodeClass_Object);
    Node& description = addNode(descriptionId, name, descriptionId.nsIndex());
    // The description's value is the type name, matching its browse name.
    description.value = UaVariant(name);
    addReference(dataTypeId, 38, encodingId);
    addReference(encodingId, 39, descriptionId);
    addReference(dictionaryId, 47, descriptionId);
}

// Places the type below the given parent, which is created if missing, and attaches the texts as a
// property node.
void FakeAddressSpace::addEnumStrings(const UaNodeId& dataTypeId, const char* name, const std::vector<std::string>& texts,
                                      const UaNodeId& parent)
{
    if (!node(parent))
        addNode(parent, "Enumeration", 0, OpcUa_NodeClass_DataType);
    addNode(dataTypeId, name, dataTypeId.nsIndex(), OpcUa_NodeClass_DataType);
    addReference(parent, 45, dataTypeId);
    // The running counter gives each generated property its own id within the namespace of the
    // data type.
    const UaNodeId propertyId(m_nextPropertyId++, dataTypeId.nsIndex());
    Node& property = addNode(propertyId, "EnumStrings", 0);
    UaLocalizedTextArray array = localizedTexts(texts);
    property.value.assignLocalizedTextArray(array, true);
    addReference(dataTypeId, 46, propertyId);
}

// Differs from addEnumStrings in that each entry carries its own numeric value, so values may have
// gaps or be negative. The parent is fixed.
void FakeAddressSpace::addEnumValues(const UaNodeId& dataTypeId, const char* name,
                                     const std::vector<std::pair<OpcUa_Int64, std::string>>& values)
{
    if (!node(UaNodeId(29, 0)))
        addNode(UaNodeId(29, 0), "Enumeration", 0, OpcUa_NodeClass_DataType);
    addNode(dataTypeId, name, dataTypeId.nsIndex(), OpcUa_NodeClass_DataType);
    addReference(UaNodeId(29, 0), 45, dataTypeId);
    const UaNodeId propertyId(m_nextPropertyId++, dataTypeId.nsIndex());
    Node& property = addNode(propertyId, "EnumValues", 0);
    // The array comes from the stack's allocator because it is handed to the variant below; this
    // function does not free it.
    OpcUa_ExtensionObject* elements =
        static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(values.size() * sizeof(OpcUa_ExtensionObject))));
    for (size_t i = 0; i < values.size(); ++i)
    {
        // The allocated memory is not initialised, so each element needs this before it is used.
        OpcUa_ExtensionObject_Initialize(&elements[i]);
        OpcUa_Void* body = nullptr;
        // Creates the body inside the extension object and returns a pointer to it. Writing
        // through that pointer therefore fills the array element directly.
        EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_EnumValueType_EncodeableType, &elements[i], &body));
        OpcUa_EnumValueType* item = static_cast<OpcUa_EnumValueType*>(body);
        item->Value = values[i].first;
        UaLocalizedText(UaString("en"), UaString(values[i].second.c_str())).copyOut(&item->DisplayName);
        // Derived from the display name so that tests can tell the two apart: "Idle" gets the
        // description "Idle state".
        UaLocalizedText(UaString("en"), UaString((values[i].second + " state").c_str())).copyOut(&item->Description);
    }
    EXPECT_EQ(OpcUa_Good, property.value.assignRawArray(OpcUaType_ExtensionObject, static_cast<OpcUa_UInt32>(values.size()), elements, true));
    addReference(dataTypeId, 46, propertyId);
}

// The description may be null, which leaves the node's description as it is, and a null encoding
// id gives a type without an encoding node.
void FakeAddressSpace::addOptionSetType(const UaNodeId& dataTypeId, const char* name, OpcUa_UInt32 baseType,
                                        const std::vector<std::string>& bits, const char* description, const UaNodeId& encodingId)
{
    if (!node(UaNodeId(baseType, 0)))
        addNode(UaNodeId(baseType, 0), "Base", 0, OpcUa_NodeClass_DataType);
    Node& type = addNode(dataTypeId, name, dataTypeId.nsIndex(), OpcUa_NodeClass_DataType);
    if (description)
        type.description = UaLocalizedText(UaString("en"), UaString(description));
    addReference(UaNodeId(baseType, 0), 45, dataTypeId);
    const UaNodeId propertyId(m_nextPropertyId++, dataTypeId.nsIndex());
    Node& property = addNode(propertyId, "OptionSetValues", 0);
    UaLocalizedTextArray array = localizedTexts(bits);
    property.value.assignLocalizedTextArray(array, true);
    addReference(dataTypeId, 46, propertyId);
    if (!encodingId.isNullId())
    {
        // An encoding node that already exists is kept and only referenced.
        if (!node(encodingId))
            addNode(encodingId, "Default Binary", 0, OpcUa_NodeClass_Object);
        addReference(dataTypeId, 38, encodingId);
    }
}
} // namespace typestest
