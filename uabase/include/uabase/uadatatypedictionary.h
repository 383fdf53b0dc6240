// Lookup of data type definitions by node id, and its thread-safe implementation.
#ifndef UABASE_UADATATYPEDICTIONARY_H
#define UABASE_UADATATYPEDICTIONARY_H

#include <map>
#include <vector>

#include <uabase/uaenumdefinition.h>
#include <uabase/uamutex.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uasimpledefinition.h>
#include <uabase/uastructuredefinition.h>

typedef std::vector<UaEnumDefinition> UaEnumDefinitionList;
typedef std::vector<UaOptionSetDefinition> UaOptionSetDefinitionList;
typedef std::vector<UaStructureDefinition> UaStructureDefinitionList;
typedef std::vector<UaSimpleDefinition> UaSimpleDefinitionList;

// Answers with copies that share the registered definition; an id that is not registered, or one
// of another kind, gives an empty definition of the asked class.
class UaDataTypeDictionary
{
public:
    virtual ~UaDataTypeDictionary() {}
    // DefinitionKind; DefinitionKind_Unknown (0) when the id is not registered.
    virtual int getDefinitionKind(const UaNodeId& dataTypeId) = 0;
    virtual UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) = 0;
    virtual UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) = 0;
    virtual UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) = 0;
    virtual UaSimpleDefinition getSimpleDefinition(const UaNodeId& dataTypeId);
};

// Owns heap definitions keyed by DataType id. Structures and option sets with a binary encoding
// id are registered under that id as well, so that the body of an extension object finds its
// definition. Every operation holds the dictionary's mutex: several threads may add and look up
// at once.
class UaDataTypeDictionaryBase : public UaDataTypeDictionary
{
public:
    UaDataTypeDictionaryBase();
    ~UaDataTypeDictionaryBase() override;

    int getDefinitionKind(const UaNodeId& dataTypeId) override;
    UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) override;
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) override;
    UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) override;
    UaSimpleDefinition getSimpleDefinition(const UaNodeId& dataTypeId) override;

    // In key order; a definition registered under its encoding id as well is listed twice.
    virtual UaEnumDefinitionList getEnumDefinitions();
    virtual UaEnumDefinitionList getEnumDefinitions(OpcUa_UInt16 namespaceIndex);
    virtual UaOptionSetDefinitionList getOptionSetDefinitions();
    virtual UaOptionSetDefinitionList getOptionSetDefinitions(OpcUa_UInt16 namespaceIndex);
    virtual UaStructureDefinitionList getStructureDefinitions();
    virtual UaStructureDefinitionList getStructureDefinitions(OpcUa_UInt16 namespaceIndex);
    virtual UaSimpleDefinitionList getSimpleDefinitions();
    virtual UaSimpleDefinitionList getSimpleDefinitions(OpcUa_UInt16 namespaceIndex);

    // Takes ownership of a heap definition in every case (the caller must not use it afterwards).
    // An existing entry under its DataType id is kept (the new definition is deleted) unless
    // replace is set. A structure or option set is found under its binary encoding id as well,
    // unless that id is the key of another DataType's entry, which stays. Returns true when an
    // entry already existed under one of the keys touched.
    bool addDefinition(UaAbstractDefinition* definition, bool replace);
    // Deletes the entry of that key; an encoding id entry of the same definition stays.
    bool removeDefinition(const UaNodeId& id);
    void removeAllDefinitions();
    // Number of keys.
    int definitionCount();

private:
    UaDataTypeDictionaryBase(const UaDataTypeDictionaryBase&) = delete;
    UaDataTypeDictionaryBase& operator=(const UaDataTypeDictionaryBase&) = delete;
    // Stores under the key; a definition there is deleted. Returns whether one was there.
    bool storeLocked(const UaNodeId& key, UaAbstractDefinition* definition);
    const UaAbstractDefinition* findLocked(const UaNodeId& id, DefinitionKind kind) const;

    UaMutex m_mutex;
    std::map<UaNodeId, UaAbstractDefinition*> m_definitions;
};

#endif
