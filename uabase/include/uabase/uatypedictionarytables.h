// The definitions of the type dictionaries of one reading, by name and by dictionary.
#ifndef UABASE_UATYPEDICTIONARYTABLES_H
#define UABASE_UATYPEDICTIONARYTABLES_H

#include <map>

#include <uabase/uaenumdefinition.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uastring.h>
#include <uabase/uastructuredefinition.h>

class UaDataTypeDictionaryBase;

// The types of one dictionary document, by name, within its target namespace.
class UaTypeDictionaryTable
{
public:
    explicit UaTypeDictionaryTable(const UaString& namespaceUri);
    UaString namespaceUri() const { return m_namespaceUri; }

    // A copy of the entry of that name (sharing its record), or an empty definition.
    UaStructureDefinition getStructureDefinition(const UaString& name) const;
    UaEnumDefinition getEnumDefinition(const UaString& name) const;
    UaOptionSetDefinition getOptionSetDefinition(const UaString& name) const;
    // Store the definition under its own name; an entry of that name is replaced.
    void setStructureDefinition(const UaStructureDefinition& definition);
    void setEnumDefinition(const UaEnumDefinition& definition);
    void setOptionSetDefinition(const UaOptionSetDefinition& definition);
    void removeStructureDefinition(const UaStructureDefinition& definition);

    const std::map<UaString, UaStructureDefinition>& structures() const { return m_structures; }
    const std::map<UaString, UaEnumDefinition>& enumerations() const { return m_enumerations; }
    const std::map<UaString, UaOptionSetDefinition>& optionSets() const { return m_optionSets; }

private:
    UaString m_namespaceUri;
    std::map<UaString, UaStructureDefinition> m_structures;
    std::map<UaString, UaEnumDefinition> m_enumerations;
    std::map<UaString, UaOptionSetDefinition> m_optionSets;
};

// The tables of all dictionaries of one reading, keyed by the dictionary variable's node id.
class UaTypeDictionaryTables
{
public:
    UaTypeDictionaryTables();
    // Deletes every table.
    ~UaTypeDictionaryTables();

    // The table of that dictionary, or null.
    UaTypeDictionaryTable* find(const UaNodeId& dictionaryNodeId) const;
    // The first table, in node id order, of that namespace, or null.
    UaTypeDictionaryTable* findByNamespaceUri(const UaString& uri) const;
    // Takes ownership; a table already stored under the node id is deleted.
    void insert(const UaNodeId& dictionaryNodeId, UaTypeDictionaryTable* table);
    // Hands a copy of every structure with a DataType id to the dictionary without replacing
    // registered ones.
    void addStructuresTo(UaDataTypeDictionaryBase& dictionary) const;

    const std::map<UaNodeId, UaTypeDictionaryTable*>& tables() const { return m_tables; }

private:
    UaTypeDictionaryTables(const UaTypeDictionaryTables&) = delete;
    UaTypeDictionaryTables& operator=(const UaTypeDictionaryTables&) = delete;
    std::map<UaNodeId, UaTypeDictionaryTable*> m_tables;
};

#endif
