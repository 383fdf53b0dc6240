// Nodes of the in-memory node set: one class per node class, holding the attributes of a node,
// its references as a server reported them, resolved node links and vendor extensions.
#ifndef UANODESET_UANODES_H
#define UANODESET_UANODES_H

#include <map>
#include <vector>

#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uauserdatabase.h>
#include <uabase/uavariant.h>

namespace UaBase
{
// Nodes record their relations in two layers. The ReferenceList keeps what was reported, by NodeId
// alone, so a reference can name a target that is not held as a node. The NodeLink list holds
// direct pointers, which need both nodes to exist in memory. linkInverseReferences and
// linkToParent take a NodeMap because an id can be turned into a node only by lookup, so the map
// has to be filled before they are called. Attribute access goes through the virtual readAttribute
// and writeAttribute, which the node classes override where they hold more fields.
class BaseNode;
// The map holds plain pointers: erasing an entry or destroying the map deletes no node. The key is
// a copy of the id, separate from the one inside the node.
typedef std::map<UaNodeId, BaseNode*> NodeMap;

// Each value is a single bit, so classes can be combined into a mask: Object and Variable together
// are 1 | 2 = 3, and a node passes when its nodeClass() ANDed with the mask is not zero.
enum NodeClassValue
{
    NodeClass_Object = 1,
    NodeClass_Variable = 2,
    NodeClass_Method = 4,
    NodeClass_ObjectType = 8,
    NodeClass_VariableType = 16,
    NodeClass_ReferenceType = 32,
    NodeClass_DataType = 64,
    NodeClass_View = 128
};

// One reference as a server reports it.
class Reference
{
public:
    // A default reference is forward with two null ids, so both ids must be set before it means
    // anything.
    Reference() : m_isForward(true) {}
    // The direction stands between the two ids in the parameter list, so the first id is the
    // reference type and the last one the target. The source is not stored: it is the node whose
    // list holds the reference.
    Reference(const UaNodeId& referenceTypeId, bool isForward, const UaNodeId& targetNodeId)
        : m_referenceTypeId(referenceTypeId), m_targetNodeId(targetNodeId), m_isForward(isForward) {}
    const UaNodeId& referenceTypeId() const { return m_referenceTypeId; }
    void setReferenceTypeId(const UaNodeId& id) { m_referenceTypeId = id; }
    bool isForward() const { return m_isForward; }
    void setIsForward(bool isForward) { m_isForward = isForward; }
    const UaNodeId& targetNodeId() const { return m_targetNodeId; }
    void setTargetNodeId(const UaNodeId& id) { m_targetNodeId = id; }
    // Direction is part of the identity: a forward and an inverse reference of the same type to
    // the same target are different. The cheap bool is compared first, so ids are compared only
    // when it matches.
    bool operator==(const Reference& other) const
    {
        return m_isForward == other.m_isForward && m_referenceTypeId == other.m_referenceTypeId &&
               m_targetNodeId == other.m_targetNodeId;
    }

private:
    UaNodeId m_referenceTypeId;
    UaNodeId m_targetNodeId;
    bool m_isForward;
};
typedef std::vector<Reference> ReferenceList;

// A reference resolved to two nodes of the same node set (pointers not owned).
class NodeLink
{
public:
    NodeLink() : m_sourceNode(nullptr), m_targetNode(nullptr) {}
    // The pointers are stored unchecked and are not cleared when a node is deleted, so a link must
    // be dropped before either of its nodes goes away.
    NodeLink(const UaNodeId& referenceTypeId, BaseNode* source, BaseNode* target)
        : m_referenceTypeId(referenceTypeId), m_sourceNode(source), m_targetNode(target) {}
    const UaNodeId& referenceTypeId() const { return m_referenceTypeId; }
    BaseNode* sourceNode() const { return m_sourceNode; }
    BaseNode* targetNode() const { return m_targetNode; }
    // Ends are compared by address, not by NodeId: links to two separate node objects that carry
    // the same id are unequal. The pointer tests come first and spare the id comparison in most
    // mismatches.
    bool operator==(const NodeLink& other) const
    {
        return m_sourceNode == other.m_sourceNode && m_targetNode == other.m_targetNode &&
               m_referenceTypeId == other.m_referenceTypeId;
    }

private:
    UaNodeId m_referenceTypeId;
    BaseNode* m_sourceNode;
    BaseNode* m_targetNode;
};

// A vendor extension of a node: an element name, its XML namespace and its bytes.
class NodeExtension
{
public:
    NodeExtension() {}
    NodeExtension(const UaString& name, const UaByteString& content, const UaString& namespaceUri)
        : m_name(name), m_content(content), m_namespaceUri(namespaceUri) {}
    UaString name() const { return m_name; }
    UaByteString content() const { return m_content; }
    UaString namespaceUri() const { return m_namespaceUri; }

private:
    UaString m_name;
    UaByteString m_content;
    UaString m_namespaceUri;
};

// Carries one integer, 0 until setValue is called. defaultQuery answers 0 whatever that integer
// is, so the value has to be fetched with value().
class BaseNodeStandardUserData : public UserDataBase
{
public:
    BaseNodeStandardUserData() : m_value(0) {}
    int defaultQuery() override { return 0; }
    OpcUa_Int32 value() const { return m_value; }
    void setValue(OpcUa_Int32 value) { m_value = value; }

private:
    OpcUa_Int32 m_value;
};

// Abstract through nodeClass(), so just the concrete node classes can be created. The references,
// the node links, the parent id and the extensions are separate members, and the inline setters
// here change one of them without updating the others.
class BaseNode
{
public:
    explicit BaseNode(const UaNodeId& nodeId);
    // Virtual because nodes are handled as BaseNode pointers, as in NodeMap; deleting one that way
    // must also destroy the members of the derived class.
    virtual ~BaseNode();
    // Changes the id inside the node only. A NodeMap entry stays under its old key and references
    // in other nodes still name the old id, so a caller that renames a node must refile it and
    // update those references.
    virtual void setNodeId(const UaNodeId& nodeId) { m_nodeId = nodeId; }
    // Fixed for each concrete class, so the result tells which derived type a BaseNode pointer may
    // be cast to. TypeNode leaves it pure and so cannot be created itself.
    virtual OpcUa_UInt32 nodeClass() const = 0;
    virtual void linkInverseReferences(const NodeMap& nodes);
    virtual void linkToParent(const NodeMap& nodes);
    // A new BaseNodeStandardUserData from the "UserData" extension, or null; the caller owns it.
    virtual UserDataBase* createUserData();
    // There is no return status, so success or failure has to be carried by the UaDataValue.
    // ObjectType has no override of its own and answers through TypeNode.
    virtual void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result);
    // Of the classes here only Variable overrides this; the others take the base behaviour.
    virtual UaStatus writeAttribute(OpcUa_UInt32 attributeId, const UaDataValue& value);

    const UaNodeId& nodeId() const { return m_nodeId; }
    const UaQualifiedName& browseName() const { return m_browseName; }
    void setBrowseName(const UaQualifiedName& name) { m_browseName = name; }
    const UaLocalizedText& displayName() const { return m_displayName; }
    void setDisplayName(const UaLocalizedText& text) { m_displayName = text; }
    const UaLocalizedText& description() const { return m_description; }
    void setDescription(const UaLocalizedText& text) { m_description = text; }
    OpcUa_UInt32 writeMask() const { return m_writeMask; }
    void setWriteMask(OpcUa_UInt32 mask) { m_writeMask = mask; }
    OpcUa_UInt32 userWriteMask() const { return m_userWriteMask; }
    void setUserWriteMask(OpcUa_UInt32 mask) { m_userWriteMask = mask; }
    const UaNodeId& parentNodeId() const { return m_parentNodeId; }
    // Stores the id alone. No reference or node link is added, so the parent set here can differ
    // from what the reference list says.
    void setParentNodeId(const UaNodeId& id) { m_parentNodeId = id; }

    const ReferenceList& references() const { return m_references; }
    // The count is the total capacity, not the number to be added: with 10 references held and 5
    // to come, pass 15, as passing 5 changes nothing. Growing the vector invalidates iterators
    // into references().
    void reserveReferences(size_t count) { m_references.reserve(count); }
    // Appends without looking for an equal entry, so adding the same reference twice stores it
    // twice.
    void addReference(const Reference& reference) { m_references.push_back(reference); }
    // Builds the reference in place, without a temporary. Like the overload above, it does not
    // look for duplicates.
    void addReference(const UaNodeId& type, bool isForward, const UaNodeId& target)
    {
        m_references.emplace_back(type, isForward, target);
    }
    void addReferenceUnique(const Reference& reference);
    void removeReference(const Reference& reference);
    const std::vector<NodeLink>& nodeLinks() const { return m_nodeLinks; }
    void addNodeLink(const NodeLink& link);
    // The modifiable list is how extensions are added or removed, as the class has no separate
    // method for it. Changing the list can invalidate pointers and iterators to its elements.
    std::vector<NodeExtension>& extensions() { return m_extensions; }
    const std::vector<NodeExtension>& extensions() const { return m_extensions; }
    const NodeExtension* findExtension(const UaString& name) const;
    // Returns nothing, so whether a parent was found can be told only from the two output ids.
    void findParent(UaNodeId& parent, UaNodeId& referenceTypeId) const;

    // The target of the first forward HasTypeDefinition reference (null and a trace when none).
    UaNodeId typeDefinitionId() const;

protected:
    // The value is taken by non-const reference, so the call is free to alter it; do not rely on
    // its content afterwards.
    void storeValue(UaDataValue& result, UaVariant& value);

private:
    UaNodeId m_nodeId;
    UaQualifiedName m_browseName;
    UaLocalizedText m_displayName;
    UaLocalizedText m_description;
    OpcUa_UInt32 m_writeMask;
    OpcUa_UInt32 m_userWriteMask;
    UaNodeId m_parentNodeId;
    ReferenceList m_references;
    std::vector<NodeLink> m_nodeLinks;
    std::vector<NodeExtension> m_extensions;
};

class Object : public BaseNode
{
public:
    // An event notifier of 0 has no bit set, so the object offers no events until a value is
    // stored.
    explicit Object(const UaNodeId& id) : BaseNode(id), m_eventNotifier(0) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_Object; }
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    OpcUa_Byte eventNotifier() const { return m_eventNotifier; }
    void setEventNotifier(OpcUa_Byte value) { m_eventNotifier = value; }

private:
    OpcUa_Byte m_eventNotifier;
};

class Variable : public BaseNode
{
public:
    explicit Variable(const UaNodeId& id);
    OpcUa_UInt32 nodeClass() const override { return NodeClass_Variable; }
    // Variable is the one class here with its own way of linking to a parent; the rest use the
    // BaseNode version.
    void linkToParent(const NodeMap& nodes) override;
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    UaStatus writeAttribute(OpcUa_UInt32 attributeId, const UaDataValue& value) override;
    const UaVariant& value() const { return m_value; }
    void setValue(const UaVariant& value) { m_value = value; }
    // Chosen for temporaries and std::move arguments. Treat the source variant as having no
    // defined content after the call.
    void setValue(UaVariant&& value) { m_value = std::move(value); }
    const UaNodeId& dataType() const { return m_dataType; }
    void setDataType(const UaNodeId& id) { m_dataType = id; }
    OpcUa_Int32 valueRank() const { return m_valueRank; }
    // Rank and array dimensions are stored independently, so the caller keeps them in step: a rank
    // of 2 goes with two dimension entries.
    void setValueRank(OpcUa_Int32 rank) { m_valueRank = rank; }
    const UaUInt32Array& arrayDimensions() const { return m_arrayDimensions; }
    void setArrayDimensions(const UaUInt32Array& dims) { m_arrayDimensions = dims; }
    // The AccessLevel byte in the low 8 bits; the whole word is AccessLevelEx.
    OpcUa_UInt32 accessLevel() const { return m_accessLevel; }
    // Keeps all 32 bits: after storing 0x103, accessLevel() returns 0x103, and a caller that wants
    // the AccessLevel byte must mask it with 0xFF to get 0x03, read and write.
    void setAccessLevel(OpcUa_UInt32 level) { m_accessLevel = level; }
    OpcUa_Byte userAccessLevel() const { return m_userAccessLevel; }
    // Just 8 bits wide, unlike the access level above: passing 0x103 would narrow to 0x03.
    void setUserAccessLevel(OpcUa_Byte level) { m_userAccessLevel = level; }
    OpcUa_Double minimumSamplingInterval() const { return m_minimumSamplingInterval; }
    void setMinimumSamplingInterval(OpcUa_Double value) { m_minimumSamplingInterval = value; }
    bool historizing() const { return m_historizing; }
    void setHistorizing(bool value) { m_historizing = value; }

private:
    OpcUa_UInt32 m_accessLevel;
    OpcUa_Byte m_userAccessLevel;
    bool m_historizing;
    OpcUa_Int32 m_valueRank;
    UaNodeId m_dataType;
    UaUInt32Array m_arrayDimensions;
    UaVariant m_value;
    OpcUa_Double m_minimumSamplingInterval;
};

class Method : public BaseNode
{
public:
    // Both flags start true, so a method counts as executable until a setter says otherwise.
    explicit Method(const UaNodeId& id) : BaseNode(id), m_executable(true), m_userExecutable(true) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_Method; }
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    bool executable() const { return m_executable; }
    void setExecutable(bool value) { m_executable = value; }
    bool userExecutable() const { return m_userExecutable; }
    void setUserExecutable(bool value) { m_userExecutable = value; }

private:
    bool m_executable;
    bool m_userExecutable;
};

class View : public BaseNode
{
public:
    // Starts as false, which promises nothing: code walking the view must expect loops until the
    // flag is set.
    explicit View(const UaNodeId& id) : BaseNode(id), m_containsNoLoops(false), m_eventNotifier(0) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_View; }
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    bool containsNoLoops() const { return m_containsNoLoops; }
    void setContainsNoLoops(bool value) { m_containsNoLoops = value; }
    OpcUa_Byte eventNotifier() const { return m_eventNotifier; }
    void setEventNotifier(OpcUa_Byte value) { m_eventNotifier = value; }

private:
    bool m_containsNoLoops;
    OpcUa_Byte m_eventNotifier;
};

// Common part of the four type classes: the abstract flag and the supertype id.
class TypeNode : public BaseNode
{
public:
    explicit TypeNode(const UaNodeId& id) : BaseNode(id), m_isAbstract(false) {}
    void linkInverseReferences(const NodeMap& nodes) override;
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    bool isAbstract() const { return m_isAbstract; }
    void setIsAbstract(bool value) { m_isAbstract = value; }
    const UaNodeId& superTypeId() const { return m_superTypeId; }
    // Stores the id only; the inverse HasSubtype reference that superTypeOf looks for is not added
    // to the reference list.
    void setSuperTypeId(const UaNodeId& id) { m_superTypeId = id; }
    // The target of the first inverse HasSubtype reference of any node, or null.
    static UaNodeId superTypeOf(const BaseNode* node);

private:
    bool m_isAbstract;
    UaNodeId m_superTypeId;
};

class ObjectType : public TypeNode
{
public:
    explicit ObjectType(const UaNodeId& id) : TypeNode(id) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_ObjectType; }
};

// Not derived from Variable although it repeats the value, data type, rank and dimensions, so code
// that handles a Variable does not cover it. It has no access levels.
class VariableType : public TypeNode
{
public:
    // A rank of -1 means scalar, which agrees with the array dimensions being empty at the start.
    explicit VariableType(const UaNodeId& id) : TypeNode(id), m_valueRank(-1) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_VariableType; }
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    const UaVariant& value() const { return m_value; }
    void setValue(const UaVariant& value) { m_value = value; }
    const UaNodeId& dataType() const { return m_dataType; }
    void setDataType(const UaNodeId& id) { m_dataType = id; }
    OpcUa_Int32 valueRank() const { return m_valueRank; }
    void setValueRank(OpcUa_Int32 rank) { m_valueRank = rank; }
    const UaUInt32Array& arrayDimensions() const { return m_arrayDimensions; }
    void setArrayDimensions(const UaUInt32Array& dims) { m_arrayDimensions = dims; }

private:
    UaNodeId m_dataType;
    OpcUa_Int32 m_valueRank;
    UaUInt32Array m_arrayDimensions;
    UaVariant m_value;
};

class ReferenceType : public TypeNode
{
public:
    explicit ReferenceType(const UaNodeId& id) : TypeNode(id), m_symmetric(false) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_ReferenceType; }
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    bool symmetric() const { return m_symmetric; }
    void setSymmetric(bool value) { m_symmetric = value; }
    const UaLocalizedText& inverseName() const { return m_inverseName; }
    void setInverseName(const UaLocalizedText& text) { m_inverseName = text; }

private:
    bool m_symmetric;
    UaLocalizedText m_inverseName;
};

// At most one of the three definitions is non-empty: each setter clears the other two.
class DataType : public TypeNode
{
public:
    explicit DataType(const UaNodeId& id) : TypeNode(id) {}
    OpcUa_UInt32 nodeClass() const override { return NodeClass_DataType; }
    // Replaces the TypeNode override, which itself replaces the BaseNode version, so a call
    // through a BaseNode pointer lands here for data types.
    void linkInverseReferences(const NodeMap& nodes) override;
    void readAttribute(OpcUa_UInt32 attributeId, UaDataValue& result) override;
    // Returned by value, as are the other two definitions: to change a definition, alter the copy
    // and pass it to the setter.
    UaStructureDefinition structureDefinition() const { return m_structureDefinition; }
    void setStructureDefinition(const UaStructureDefinition& definition);
    UaEnumDefinition enumDefinition() const { return m_enumDefinition; }
    void setEnumDefinition(const UaEnumDefinition& definition);
    UaOptionSetDefinition optionSetDefinition() const { return m_optionSetDefinition; }
    void setOptionSetDefinition(const UaOptionSetDefinition& definition);

private:
    UaStructureDefinition m_structureDefinition;
    UaEnumDefinition m_enumDefinition;
    UaOptionSetDefinition m_optionSetDefinition;
};

// Creation point for the concrete nodes. A derived factory can override single methods to supply
// its own subclasses, while the others keep making the standard classes.
class BaseNodeFactory
{
public:
    virtual ~BaseNodeFactory() {}
    // As with the other create methods, the new node is filed in no map and the caller receives
    // the only pointer to it, so the caller must store or delete it.
    virtual Object* createObject(const UaNodeId& id) { return new Object(id); }
    virtual Variable* createVariable(const UaNodeId& id) { return new Variable(id); }
    virtual Method* createMethod(const UaNodeId& id) { return new Method(id); }
    virtual DataType* createDataType(const UaNodeId& id) { return new DataType(id); }
    virtual ReferenceType* createReferenceType(const UaNodeId& id) { return new ReferenceType(id); }
    virtual ObjectType* createObjectType(const UaNodeId& id) { return new ObjectType(id); }
    virtual VariableType* createVariableType(const UaNodeId& id) { return new VariableType(id); }
    virtual View* createView(const UaNodeId& id) { return new View(id); }
};

} // namespace UaBase

#endif
