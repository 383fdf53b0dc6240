// Type tables of the dictionary reader.
#include <uabase/uatypedictionarytables.h>

#include <uabase/uadatatypedictionary.h>
#include <uabase/uatrace.h>

// Keeps the type definitions read from dictionaries: a table maps names to structures,
// enumerations and option sets, and the collection maps dictionary node ids to tables. Tables are
// handed to the collection through insert(), which makes it their owner, while the lookups return
// plain pointers into it. addStructuresTo() finally copies the structures that have a DataType id
// into a dictionary.
UaTypeDictionaryTable::UaTypeDictionaryTable(const UaString& namespaceUri) : m_namespaceUri(namespaceUri) {}

namespace
{
template <class Definition>
Definition entryOf(const std::map<UaString, Definition>& map, const UaString& name)
{
    const auto it = map.find(name);
    // An unknown name gives a default-constructed definition, so the caller has to check the
    // result rather than expect a failure.
    return it != map.end() ? it->second : Definition();
}

template <class Definition>
void storeByName(std::map<UaString, Definition>& map, const Definition& definition)
{
    const UaString name = definition.getName();
    auto it = map.find(name);
    if (it == map.end())
        map.emplace(name, definition);
    else
        it->second = definition;
}
} // namespace

UaStructureDefinition UaTypeDictionaryTable::getStructureDefinition(const UaString& name) const { return entryOf(m_structures, name); }

UaEnumDefinition UaTypeDictionaryTable::getEnumDefinition(const UaString& name) const { return entryOf(m_enumerations, name); }

UaOptionSetDefinition UaTypeDictionaryTable::getOptionSetDefinition(const UaString& name) const { return entryOf(m_optionSets, name); }

void UaTypeDictionaryTable::setStructureDefinition(const UaStructureDefinition& definition) { storeByName(m_structures, definition); }

void UaTypeDictionaryTable::setEnumDefinition(const UaEnumDefinition& definition) { storeByName(m_enumerations, definition); }

void UaTypeDictionaryTable::setOptionSetDefinition(const UaOptionSetDefinition& definition) { storeByName(m_optionSets, definition); }

// Matches by name alone: a stored definition with the same name goes even if its content differs,
// and an unknown name changes nothing.
void UaTypeDictionaryTable::removeStructureDefinition(const UaStructureDefinition& definition)
{
    const auto it = m_structures.find(definition.getName());
    if (it != m_structures.end())
    {
        // Released after the entry is gone.
        UaStructureDefinition removed = it->second;
        m_structures.erase(it);
    }
}

UaTypeDictionaryTables::UaTypeDictionaryTables() {}

UaTypeDictionaryTables::~UaTypeDictionaryTables()
{
    for (auto& entry : m_tables)
    {
        delete entry.second;
    }
}

UaTypeDictionaryTable* UaTypeDictionaryTables::find(const UaNodeId& dictionaryNodeId) const
{
    const auto it = m_tables.find(dictionaryNodeId);
    return it != m_tables.end() ? it->second : nullptr;
}

// Walks the tables one by one, since they are keyed by node id; if several share the URI, the
// first one met is returned.
UaTypeDictionaryTable* UaTypeDictionaryTables::findByNamespaceUri(const UaString& uri) const
{
    for (const auto& entry : m_tables)
    {
        if (entry.second->namespaceUri() == uri)
            return entry.second;
    }
    return nullptr;
}

// Takes ownership of `table`, which must not be null because the other methods dereference it.
// Replacing a table deletes the old one, so pointers to it from earlier lookups become invalid.
void UaTypeDictionaryTables::insert(const UaNodeId& dictionaryNodeId, UaTypeDictionaryTable* table)
{
    auto it = m_tables.find(dictionaryNodeId);
    if (it == m_tables.end())
    {
        m_tables.emplace(dictionaryNodeId, table);
        return;
    }
    // Inserting the same table again must do nothing, or the entry would point to a deleted table.
    if (it->second != table)
    {
        delete it->second;
        it->second = table;
    }
}

void UaTypeDictionaryTables::addStructuresTo(UaDataTypeDictionaryBase& dictionary) const
{
    for (const auto& table : m_tables)
    {
        // Enumerations and option sets are not passed on here.
        for (const auto& structure : table.second->structures())
        {
            if (structure.second.getDataTypeId().isNullId())
            {
                // Without its DataType node the structure has no id to be found by; under the
                // null id it would be taken for the type of every unresolved field.
                UaTraceLog::logInfo("Structure %s has no DataType node and is not added", structure.first.utf8Text());
                continue;
            }
            dictionary.addDefinition(new UaStructureDefinition(structure.second), false);
        }
    }
}
