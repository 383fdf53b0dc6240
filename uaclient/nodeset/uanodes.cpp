/*
 * Holds the nodes of an address space in memory, links them to each other and answers attribute
 * reads from their members. A class handles the attribute ids it adds and passes the others to its
 * base, down to BaseNode, which refuses those it does not know. Linking works on a map of nodes by
 * id: linkInverseReferences gives each reference its counterpart at the target, and linkToParent
 * then turns the pair between a node and its parent into one NodeLink held by both. Type nodes
 * also work out their supertype while linking, and data types the ids of their encodings.
 */
#include "uanodeset/uanodes.h"

#include <algorithm>
#include <cstdlib>

#include <uabase/uadatetime.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uatrace.h>
#include <uabase/uaxmltree.h>

#include "opcua_encodeableobject.h"
#include "opcua_types.h"

namespace UaBase
{
namespace
{
const OpcUa_StatusCode BadAttributeIdInvalid = 0x80350000;
const OpcUa_StatusCode BadNotWritable = 0x803B0000;

// The kind is tested first because a numeric identifier has a meaning only for numeric ids.
bool isNs0(const UaNodeId& id, OpcUa_UInt32 numeric)
{
    return id.identifierKind() == OpcUa_IdentifierType_Numeric && id.nsIndex() == 0 && id.numericIdentifier() == numeric;
}
} // namespace

BaseNode::BaseNode(const UaNodeId& nodeId) : m_nodeId(nodeId), m_writeMask(0), m_userWriteMask(0) {}

BaseNode::~BaseNode() {}

// Searches the whole list for each addition, so the cost grows with the number of references.
// Linking relies on the check: a counterpart that the target already lists is not added twice.
void BaseNode::addReferenceUnique(const Reference& reference)
{
    if (std::find(m_references.begin(), m_references.end(), reference) == m_references.end())
    {
        m_references.push_back(reference);
    }
}

// Removes the first match only and does nothing if there is none, so linkToParent may call it for
// a parent that never listed the child.
void BaseNode::removeReference(const Reference& reference)
{
    auto it = std::find(m_references.begin(), m_references.end(), reference);
    if (it != m_references.end())
    {
        m_references.erase(it);
    }
}

void BaseNode::addNodeLink(const NodeLink& link)
{
    if (std::find(m_nodeLinks.begin(), m_nodeLinks.end(), link) == m_nodeLinks.end())
    {
        m_nodeLinks.push_back(link);
    }
}

// The pointer leads into m_extensions, so it must not be kept beyond a change of that list.
const NodeExtension* BaseNode::findExtension(const UaString& name) const
{
    for (const NodeExtension& e : m_extensions)
    {
        if (e.name() == name)
        {
            return &e;
        }
    }
    return nullptr;
}

void BaseNode::linkInverseReferences(const NodeMap& nodes)
{
    // The loop may reach this node itself through a self reference: iterate by index.
    for (size_t i = 0; i < m_references.size(); ++i)
    {
        // A copy is needed because adding to this same node may move the elements of m_references.
        // With a self reference the loop later reaches the added counterpart, whose own
        // counterpart is the first entry, so nothing more is added and the loop ends.
        Reference r = m_references[i];
        auto it = nodes.find(r.targetNodeId());
        if (it != nodes.end() && it->second)
        {
            it->second->addReferenceUnique(Reference(r.referenceTypeId(), !r.isForward(), m_nodeId));
        }
    }
}

// Looks for an inverse reference to m_parentNodeId. If only the parent lists the relation, that
// entry comes from the parent's linkInverseReferences, which therefore has to run first. Without a
// parent id or a matching reference the node stays as it is.
void BaseNode::linkToParent(const NodeMap& nodes)
{
    if (m_parentNodeId.isNullId())
    {
        return;
    }
    for (size_t i = 0; i < m_references.size(); ++i)
    {
        const Reference r = m_references[i];
        if (r.isForward() || r.targetNodeId() != m_parentNodeId)
        {
            continue;
        }
        auto it = nodes.find(r.targetNodeId());
        if (it == nodes.end())
        {
            continue;
        }
        BaseNode* parent = it->second;
        // The parent is the source and this node the target. Both store an equal link, and
        // findParent tells a node's own parent from its children by the target.
        NodeLink link(r.referenceTypeId(), parent, this);
        addNodeLink(link);
        if (parent)
        {
            // The link now stands for both directions, so the forward entry at the parent and the
            // inverse one here are removed. Otherwise the relation would be held twice.
            parent->removeReference(Reference(r.referenceTypeId(), true, m_nodeId));
            parent->addNodeLink(link);
        }
        // Since r is a copy, it stays valid while its entry is erased. Only the first matching
        // reference is converted.
        removeReference(r);
        return;
    }
}

// Links take precedence over plain references. Among links, one whose source is m_parentNodeId
// ends the search, otherwise the last one found is used. When nothing fits, both arguments keep
// their old values, so callers should pass in null ids.
void BaseNode::findParent(UaNodeId& parent, UaNodeId& referenceTypeId) const
{
    bool matched = false;
    for (const NodeLink& link : m_nodeLinks)
    {
        if (link.targetNode() == this && link.sourceNode())
        {
            parent = link.sourceNode()->nodeId();
            referenceTypeId = link.referenceTypeId();
            matched = true;
            if (parent == m_parentNodeId)
            {
                return;
            }
        }
    }
    if (matched)
    {
        return;
    }
    for (const Reference& r : m_references)
    {
        const UaNodeId& type = r.referenceTypeId();
        if (r.isForward() || type.nsIndex() != 0 || type.identifierKind() != OpcUa_IdentifierType_Numeric)
        {
            continue;
        }
        // Inverse references of these types in namespace 0 count as pointing to a parent. Type 45
        // ends the search at once, while for the others the last one wins: 35 to A followed by 47
        // to B yields B, and a 45 to C anywhere in the list yields C.
        switch (type.numericIdentifier())
        {
        case 45:
            parent = r.targetNodeId();
            referenceTypeId = type;
            return;
        case 34: case 35: case 44: case 46: case 47: case 49: case 56: case 129: case 131:
        case 14476: case 15112: case 15296: case 15297: case 16361: case 17604:
            parent = r.targetNodeId();
            referenceTypeId = type;
            break;
        default:
            break;
        }
    }
}

// Returns the target of the first forward reference of type 40. If there is none, it logs an error
// and returns a null id, which callers have to expect.
UaNodeId BaseNode::typeDefinitionId() const
{
    for (const Reference& r : m_references)
    {
        if (r.isForward() && isNs0(r.referenceTypeId(), 40))
        {
            return r.targetNodeId();
        }
    }
    UaTraceLog::logError("Variable::typeDefinitionId: Could not find TypeDefinitionId for node '%s'",
                         m_nodeId.xmlText().utf8Text());
    return UaNodeId();
}

// Returns null if there is no "UserData" extension, otherwise a new object that the caller has to
// take over. Empty or unreadable content still gives an object, just without a value set from it.
UserDataBase* BaseNode::createUserData()
{
    const NodeExtension* extension = findExtension(UaString("UserData"));
    if (!extension)
    {
        return nullptr;
    }
    BaseNodeStandardUserData* data = new BaseNodeStandardUserData();
    UaByteString content = extension->content();
    if (content.length() > 0)
    {
        UaXmlTree::initLibrary();
        {
            // The inner block makes sure that the tree and the text are destroyed before
            // cleanupLibrary runs.
            UaXmlTree tree;
            if (tree.loadFromMemory(reinterpret_cast<const char*>(content.data()), content.length(), nullptr) == 0)
            {
                UaXmlOwnedString text;
                if (tree.content(text) == 0 && !text.isNull())
                {
                    // strtol stops at the first character that is no digit: "42 abc" gives 42, and
                    // text without a leading number gives 0.
                    data->setValue((OpcUa_Int32)std::strtol(text.text(), nullptr, 10));
                }
            }
        }
        UaXmlTree::cleanupLibrary();
    }
    return data;
}

// The variant is not const, so callers pass a local one and do not use it afterwards. They set the
// server timestamp themselves before the call.
void BaseNode::storeValue(UaDataValue& result, UaVariant& value)
{
    result.assignValue(value, true, false);
}

void BaseNode::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    // Set before the switch so that the answer for an unknown attribute has a timestamp as well.
    result.assignServerTimestamp(UaDateTime::utcNow());
    UaVariant v;
    switch (attributeId)
    {
    case 1: v.assignNodeId(m_nodeId); break;
    case 2: v.assignInt32((OpcUa_Int32)nodeClass()); break;
    case 3: v.assignQualifiedName(m_browseName); break;
    case 4: v.assignLocalizedText(m_displayName); break;
    case 5: v.assignLocalizedText(m_description); break;
    case 6: v.assignUInt32(m_writeMask); break;
    case 7: v.assignUInt32(m_userWriteMask); break;
    default:
        result.assignStatusCode(BadAttributeIdInvalid);
        return;
    }
    storeValue(result, v);
}

// Refuses each attribute by default; a class that allows writing has to override this, as Variable
// does for its value.
UaStatus BaseNode::writeAttribute(OpcUa_UInt32, const UaDataValue&)
{
    return UaStatus(BadNotWritable);
}

void Object::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    if (attributeId == 12)
    {
        result.assignServerTimestamp(UaDateTime::utcNow());
        UaVariant v;
        v.assignByte(m_eventNotifier);
        storeValue(result, v);
        return;
    }
    BaseNode::readAttribute(attributeId, result);
}

Variable::Variable(const UaNodeId& id)
    : BaseNode(id), m_accessLevel(0), m_userAccessLevel(0), m_historizing(false), m_valueRank(-1),
      m_minimumSamplingInterval(0)
{
}

void Variable::linkToParent(const NodeMap& nodes)
{
    // Properties stay plain references.
    if (isNs0(typeDefinitionId(), 68))
    {
        return;
    }
    BaseNode::linkToParent(nodes);
}

void Variable::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    UaVariant v;
    switch (attributeId)
    {
    // The value is copied into the local variant, because storeValue must not be given the member
    // itself.
    case 13: v = m_value; break;
    case 14: v.assignNodeId(m_dataType); break;
    case 15: v.assignInt32(m_valueRank); break;
    case 16: v.assignUInt32Array(m_arrayDimensions); break;
    // Attribute 17 carries only the low 8 bits of the level, attribute 27 all 32: with
    // m_accessLevel 0x105 the first reads as 0x05 and the second as 0x105.
    case 17: v.assignByte((OpcUa_Byte)(m_accessLevel & 0xFF)); break;
    case 18: v.assignByte(m_userAccessLevel); break;
    case 19: v.assignDouble(m_minimumSamplingInterval); break;
    case 20: v.assignBoolean(m_historizing); break;
    case 27: v.assignUInt32(m_accessLevel); break;
    default:
        BaseNode::readAttribute(attributeId, result);
        return;
    }
    result.assignServerTimestamp(UaDateTime::utcNow());
    storeValue(result, v);
}

UaStatus Variable::writeAttribute(OpcUa_UInt32 attributeId, const UaDataValue& value)
{
    if (attributeId != 13)
    {
        return UaStatus(BadNotWritable);
    }
    // Only the variant is kept. The status and timestamps of the written data value are dropped,
    // and a later read stamps the current time.
    m_value = UaVariant(value.value());
    return UaStatus();
}

void Method::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    if (attributeId == 21 || attributeId == 22)
    {
        result.assignServerTimestamp(UaDateTime::utcNow());
        UaVariant v;
        v.assignBoolean(attributeId == 21 ? m_executable : m_userExecutable);
        storeValue(result, v);
        return;
    }
    BaseNode::readAttribute(attributeId, result);
}

void View::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    UaVariant v;
    if (attributeId == 11)
    {
        v.assignBoolean(m_containsNoLoops);
    }
    else if (attributeId == 12)
    {
        v.assignByte(m_eventNotifier);
    }
    else
    {
        BaseNode::readAttribute(attributeId, result);
        return;
    }
    result.assignServerTimestamp(UaDateTime::utcNow());
    storeValue(result, v);
}

// Looks only at plain references. An inverse subtype reference that BaseNode::linkToParent has
// turned into a link is no longer found here.
UaNodeId TypeNode::superTypeOf(const BaseNode* node)
{
    for (const Reference& r : node->references())
    {
        if (!r.isForward() && isNs0(r.referenceTypeId(), 45))
        {
            return r.targetNodeId();
        }
    }
    return UaNodeId();
}

void TypeNode::linkInverseReferences(const NodeMap& nodes)
{
    // The counterparts have to be in place first, as the loop below reads this node's references.
    // With a parent id set, the supertype is not derived from them.
    BaseNode::linkInverseReferences(nodes);
    if (!parentNodeId().isNullId())
    {
        return;
    }
    for (const Reference& r : references())
    {
        if (!isNs0(r.referenceTypeId(), 45))
        {
            continue;
        }
        auto it = nodes.find(r.targetNodeId());
        if (it == nodes.end() || !it->second)
        {
            // The target is not among the nodes, but for an inverse reference its id is all that
            // is needed. In the forward direction there is no subtype node to update.
            if (!r.isForward())
            {
                m_superTypeId = r.targetNodeId();
            }
            continue;
        }
        // The mask covers the node classes 8, 16, 32 and 64, the four kinds of type node. It
        // guards the cast below: a variable has class 2, and 2 & 0x78 is 0, so it is skipped.
        if ((it->second->nodeClass() & 0x78) == 0)
        {
            continue;
        }
        if (r.isForward())
        {
            // A forward subtype reference makes this node the supertype of the target, so the id
            // is stored there and not here.
            static_cast<TypeNode*>(it->second)->setSuperTypeId(nodeId());
        }
        else
        {
            m_superTypeId = r.targetNodeId();
        }
    }
}

void TypeNode::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    if (attributeId == 8)
    {
        result.assignServerTimestamp(UaDateTime::utcNow());
        UaVariant v;
        v.assignBoolean(m_isAbstract);
        storeValue(result, v);
        return;
    }
    BaseNode::readAttribute(attributeId, result);
}

void VariableType::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    UaVariant v;
    switch (attributeId)
    {
    case 13: v = m_value; break;
    case 14: v.assignNodeId(m_dataType); break;
    case 15: v.assignInt32(m_valueRank); break;
    case 16: v.assignUInt32Array(m_arrayDimensions); break;
    default:
        // TypeNode answers attribute 8 and BaseNode 1 to 7. The ids 17 to 20, which Variable
        // knows, end up refused.
        TypeNode::readAttribute(attributeId, result);
        return;
    }
    result.assignServerTimestamp(UaDateTime::utcNow());
    storeValue(result, v);
}

void ReferenceType::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    UaVariant v;
    if (attributeId == 9)
    {
        v.assignBoolean(m_symmetric);
    }
    else if (attributeId == 10)
    {
        v.assignLocalizedText(m_inverseName);
    }
    else
    {
        TypeNode::readAttribute(attributeId, result);
        return;
    }
    result.assignServerTimestamp(UaDateTime::utcNow());
    storeValue(result, v);
}

// The three setters keep at most one kind of definition filled by clearing the other two. The
// linking and reading code tests the kinds in a fixed order, so a leftover one could hide the new
// one.
void DataType::setStructureDefinition(const UaStructureDefinition& definition)
{
    m_enumDefinition.clear();
    m_optionSetDefinition.clear();
    m_structureDefinition = definition;
}

void DataType::setEnumDefinition(const UaEnumDefinition& definition)
{
    m_structureDefinition.clear();
    m_optionSetDefinition.clear();
    m_enumDefinition = definition;
}

void DataType::setOptionSetDefinition(const UaOptionSetDefinition& definition)
{
    m_structureDefinition.clear();
    m_enumDefinition.clear();
    m_optionSetDefinition = definition;
}

void DataType::linkInverseReferences(const NodeMap& nodes)
{
    // Runs first because it adds missing references and may set the supertype, and both are used
    // below.
    TypeNode::linkInverseReferences(nodes);
    UaNodeId binaryId;
    UaNodeId xmlId;
    const UaQualifiedName binaryName(UaString("Default Binary"), 0);
    const UaQualifiedName xmlName(UaString("Default XML"), 0);
    for (const Reference& r : references())
    {
        if (!r.isForward() || !isNs0(r.referenceTypeId(), 38))
        {
            continue;
        }
        // The browse name is what tells the two encodings apart, so an encoding node missing from
        // the map leaves its id null.
        auto it = nodes.find(r.targetNodeId());
        if (it == nodes.end() || !it->second)
        {
            continue;
        }
        if (it->second->browseName() == binaryName)
        {
            binaryId = r.targetNodeId();
        }
        else if (it->second->browseName() == xmlName)
        {
            xmlId = r.targetNodeId();
        }
    }
    if (m_structureDefinition.isEmptyDefinition() && !m_optionSetDefinition.isEmptyDefinition())
    {
        m_optionSetDefinition.setBinaryEncodingId(binaryId);
        m_optionSetDefinition.setXmlEncodingId(xmlId);
        // The base type code follows from the supertype, so that must be known by now. For
        // example, supertype 7 in namespace 0 gives code 2; a supertype not listed leaves the code
        // unchanged.
        const UaNodeId& super = superTypeId();
        if (super.nsIndex() == 0 && super.identifierKind() == OpcUa_IdentifierType_Numeric)
        {
            switch (super.numericIdentifier())
            {
            case 3: m_optionSetDefinition.setBaseTypeCode(0); break;
            case 5: m_optionSetDefinition.setBaseTypeCode(1); break;
            case 7: m_optionSetDefinition.setBaseTypeCode(2); break;
            case 9: m_optionSetDefinition.setBaseTypeCode(3); break;
            case 12755: m_optionSetDefinition.setBaseTypeCode(4); break;
            default: break;
            }
        }
    }
    else if (!m_structureDefinition.isEmptyDefinition())
    {
        m_structureDefinition.setBinaryEncodingId(binaryId);
        m_structureDefinition.setXmlEncodingId(xmlId);
        // The identity is filled in from this node only if the definition has none yet and at
        // least one encoding was found. A definition that already has a data type id keeps its own
        // name and documentation.
        if (m_structureDefinition.getDataTypeId().isNullId() && (!binaryId.isNullId() || !xmlId.isNullId()))
        {
            m_structureDefinition.setDataTypeId(nodeId());
            m_structureDefinition.setDocumentation(description());
            m_structureDefinition.setName(browseName().name());
        }
    }
}

void DataType::readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result)
{
    if (attributeId != 23)
    {
        TypeNode::readAttribute(attributeId, result);
        return;
    }
    UaExtensionObjectValue eo;
    // The raw pointer refers to the object inside eo, so the record created through it belongs to
    // eo and is filled in place.
    OpcUa_ExtensionObject* raw = eo;
    if (!m_structureDefinition.isEmptyDefinition())
    {
        OpcUa_StructureDefinition* record = nullptr;
        if (OpcUa_EncodeableObject_CreateExtension(&OpcUa_StructureDefinition_EncodeableType, raw, (OpcUa_Void**)&record) == 0)
        {
            m_structureDefinition.getStructureDefinitionDataType(*record);
        }
    }
    else if (!m_enumDefinition.isEmptyDefinition() || !m_optionSetDefinition.isEmptyDefinition())
    {
        OpcUa_EnumDefinition* record = nullptr;
        if (OpcUa_EncodeableObject_CreateExtension(&OpcUa_EnumDefinition_EncodeableType, raw, (OpcUa_Void**)&record) == 0)
        {
            if (!m_enumDefinition.isEmptyDefinition())
            {
                m_enumDefinition.getEnumDefinitionDataType(*record);
            }
            else
            {
                // An option set is returned in the same record type as an enumeration; this branch
                // is reached only when the enumeration is empty.
                m_optionSetDefinition.getEnumDefinitionDataType(*record);
            }
        }
    }
    else
    {
        result.assignServerTimestamp(UaDateTime::utcNow());
        result.assignStatusCode(BadAttributeIdInvalid);
        return;
    }
    UaVariant v;
    v.assignExtensionObject(eo, true);
    result.assignValue(v, true, true);
}

} // namespace UaBase
