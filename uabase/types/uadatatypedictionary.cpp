// The dictionary of data type definitions.
#include <uabase/uadatatypedictionary.h>
#include <uabase/uatrace.h>

// Keeps data type definitions in a map keyed by node id, guarded by one mutex, and hands them out
// as copies so that callers hold no pointer into the map. The map owns its objects: adding passes
// ownership in, and replacing or removing an entry deletes the object. Structures and option sets
// can be stored a second time under their binary encoding id, as a separate copy, so a lookup
// works with either id. Lookups check the stored kind before casting and return a
// default-constructed definition when nothing matches. The default here ignores the id and returns
// an empty definition.
UaSimpleDefinition UaDataTypeDictionary::getSimpleDefinition(const UaNodeId&) { return UaSimpleDefinition(); }

UaDataTypeDictionaryBase::UaDataTypeDictionaryBase() {}

UaDataTypeDictionaryBase::~UaDataTypeDictionaryBase() { removeAllDefinitions(); }

// The caller must hold m_mutex and keep it while using the result, because a replace or remove on
// another thread may delete the object. An id stored under a different kind gives null, just like
// an unknown id, which is what makes the static_cast in the getters valid.
const UaAbstractDefinition* UaDataTypeDictionaryBase::findLocked(const UaNodeId& id, DefinitionKind kind) const
{
    const auto it = m_definitions.find(id);
    if (it == m_definitions.end() || it->second->getDefinitionKind() != kind)
    {
        return nullptr;
    }
    return it->second;
}

int UaDataTypeDictionaryBase::getDefinitionKind(const UaNodeId& dataTypeId)
{
    UaMutexGuard guard(&m_mutex);
    const auto it = m_definitions.find(dataTypeId);
    return it == m_definitions.end() ? DefinitionKind_Unknown : it->second->getDefinitionKind();
}

UaEnumDefinition UaDataTypeDictionaryBase::getEnumDefinition(const UaNodeId& dataTypeId)
{
    UaMutexGuard guard(&m_mutex);
    const UaAbstractDefinition* found = findLocked(dataTypeId, DefinitionKind_Enumeration);
    // The return value is copied before the guard is destroyed, so the object cannot be deleted
    // halfway through the copy.
    return found ? UaEnumDefinition(*static_cast<const UaEnumDefinition*>(found)) : UaEnumDefinition();
}

UaOptionSetDefinition UaDataTypeDictionaryBase::getOptionSetDefinition(const UaNodeId& dataTypeId)
{
    UaMutexGuard guard(&m_mutex);
    const UaAbstractDefinition* found = findLocked(dataTypeId, DefinitionKind_OptionSet);
    return found ? UaOptionSetDefinition(*static_cast<const UaOptionSetDefinition*>(found)) : UaOptionSetDefinition();
}

UaStructureDefinition UaDataTypeDictionaryBase::getStructureDefinition(const UaNodeId& dataTypeId)
{
    UaMutexGuard guard(&m_mutex);
    const UaAbstractDefinition* found = findLocked(dataTypeId, DefinitionKind_Structure);
    return found ? UaStructureDefinition(*static_cast<const UaStructureDefinition*>(found)) : UaStructureDefinition();
}

UaSimpleDefinition UaDataTypeDictionaryBase::getSimpleDefinition(const UaNodeId& dataTypeId)
{
    UaMutexGuard guard(&m_mutex);
    const UaAbstractDefinition* found = findLocked(dataTypeId, DefinitionKind_Simple);
    return found ? UaSimpleDefinition(*static_cast<const UaSimpleDefinition*>(found)) : UaSimpleDefinition();
}

namespace
{
// Call with the mutex held, since it walks the live map. Definition must be the class that belongs
// to kind, as the cast relies on the kind test alone. The separate filter flag is needed because 0
// is itself a valid namespace index.
template <class Definition>
std::vector<Definition> listOf(const std::map<UaNodeId, UaAbstractDefinition*>& definitions, DefinitionKind kind,
                               bool filter, OpcUa_UInt16 namespaceIndex)
{
    std::vector<Definition> result;
    for (const auto& entry : definitions)
    {
        if (entry.second->getDefinitionKind() != kind)
            continue;
        // The namespace comes from the definition's DataType id, not from the map key, so an entry
        // stored under an encoding id is still filtered by its type's namespace.
        if (filter && entry.second->getDataTypeId().nsIndex() != namespaceIndex)
            continue;
        result.push_back(*static_cast<const Definition*>(entry.second));
    }
    return result;
}
} // namespace

UaEnumDefinitionList UaDataTypeDictionaryBase::getEnumDefinitions()
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaEnumDefinition>(m_definitions, DefinitionKind_Enumeration, false, 0);
}

UaEnumDefinitionList UaDataTypeDictionaryBase::getEnumDefinitions(OpcUa_UInt16 namespaceIndex)
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaEnumDefinition>(m_definitions, DefinitionKind_Enumeration, true, namespaceIndex);
}

UaOptionSetDefinitionList UaDataTypeDictionaryBase::getOptionSetDefinitions()
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaOptionSetDefinition>(m_definitions, DefinitionKind_OptionSet, false, 0);
}

UaOptionSetDefinitionList UaDataTypeDictionaryBase::getOptionSetDefinitions(OpcUa_UInt16 namespaceIndex)
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaOptionSetDefinition>(m_definitions, DefinitionKind_OptionSet, true, namespaceIndex);
}

UaStructureDefinitionList UaDataTypeDictionaryBase::getStructureDefinitions()
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaStructureDefinition>(m_definitions, DefinitionKind_Structure, false, 0);
}

UaStructureDefinitionList UaDataTypeDictionaryBase::getStructureDefinitions(OpcUa_UInt16 namespaceIndex)
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaStructureDefinition>(m_definitions, DefinitionKind_Structure, true, namespaceIndex);
}

UaSimpleDefinitionList UaDataTypeDictionaryBase::getSimpleDefinitions()
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaSimpleDefinition>(m_definitions, DefinitionKind_Simple, false, 0);
}

UaSimpleDefinitionList UaDataTypeDictionaryBase::getSimpleDefinitions(OpcUa_UInt16 namespaceIndex)
{
    UaMutexGuard guard(&m_mutex);
    return listOf<UaSimpleDefinition>(m_definitions, DefinitionKind_Simple, true, namespaceIndex);
}

// Takes ownership of definition and returns whether the key was already in use. The caller must
// hold m_mutex.
bool UaDataTypeDictionaryBase::storeLocked(const UaNodeId& key, UaAbstractDefinition* definition)
{
    auto it = m_definitions.find(key);
    if (it == m_definitions.end())
    {
        m_definitions.emplace(key, definition);
        return false;
    }
    UaAbstractDefinition* old = it->second;
    // Storing the same pointer again must not reach the delete below, which would free the object
    // the map still refers to.
    if (old == definition)
    {
        return true;
    }
    it->second = definition;
    delete old;
    return true;
}

// Takes ownership of a non-null definition, so the caller must not use the pointer afterwards:
// with replace false and the id already present, it is deleted at once. Returns true if an entry
// existed under the DataType id or was overwritten under the encoding id; null gives false.
bool UaDataTypeDictionaryBase::addDefinition(UaAbstractDefinition* definition, bool replace)
{
    if (!definition)
    {
        return false;
    }
    UaMutexGuard guard(&m_mutex);
    // Held by value, so the id does not depend on the lifetime of the definition object.
    const UaNodeId dataTypeId = definition->getDataTypeId();
    if (!replace && m_definitions.find(dataTypeId) != m_definitions.end())
    {
        delete definition;
        return true;
    }
    bool existed = storeLocked(dataTypeId, definition);
    UaNodeId encodingId;
    UaAbstractDefinition* encodingEntry = nullptr;
    if (definition->getDefinitionKind() == DefinitionKind_Structure)
    {
        const UaStructureDefinition* structure = static_cast<const UaStructureDefinition*>(definition);
        encodingId = structure->getBinaryEncodingId();
        // The second key gets its own copy because each map entry deletes its object separately;
        // sharing one pointer would free it twice.
        if (!encodingId.isNullId())
            encodingEntry = new UaStructureDefinition(*structure);
    }
    else if (definition->getDefinitionKind() == DefinitionKind_OptionSet)
    {
        const UaOptionSetDefinition* optionSet = static_cast<const UaOptionSetDefinition*>(definition);
        encodingId = optionSet->getBinaryEncodingId();
        if (!encodingId.isNullId())
            encodingEntry = new UaOptionSetDefinition(*optionSet);
    }
    if (encodingEntry)
    {
        // An encoding id is the key of this type's own entry only: an entry of another type
        // (its DataType id, or an encoding id it claims as well) stays.
        const auto it = m_definitions.find(encodingId);
        // Example: type ns=2;i=10 has encoding id ns=2;i=11. If key 11 is free or already holds
        // type 10, the copy is stored there. If it holds type ns=2;i=20, that entry stays, the
        // copy is deleted, and type 10 remains reachable through key 10.
        if (it == m_definitions.end() || it->second->getDataTypeId() == dataTypeId)
        {
            existed = storeLocked(encodingId, encodingEntry) || existed;
        }
        else
        {
            UaTraceLog::logWarning("DataType %s: its encoding id %s belongs to DataType %s and is not taken over",
                                   dataTypeId.xmlText().utf8Text(), encodingId.xmlText().utf8Text(),
                                   it->second->getDataTypeId().xmlText().utf8Text());
            delete encodingEntry;
        }
    }
    return existed;
}

bool UaDataTypeDictionaryBase::removeDefinition(const UaNodeId& id)
{
    UaAbstractDefinition* removed = nullptr;
    {
        UaMutexGuard guard(&m_mutex);
        auto it = m_definitions.find(id);
        if (it == m_definitions.end())
        {
            return false;
        }
        removed = it->second;
        m_definitions.erase(it);
    }
    // The entry has left the map, so the delete can run after the lock is released, and no other
    // key refers to this object.
    delete removed;
    return true;
}

void UaDataTypeDictionaryBase::removeAllDefinitions()
{
    std::map<UaNodeId, UaAbstractDefinition*> removed;
    {
        UaMutexGuard guard(&m_mutex);
        // The swap empties the shared map in one short step under the lock; the objects are then
        // deleted without blocking other threads. A call on an empty map does nothing.
        removed.swap(m_definitions);
    }
    for (auto& entry : removed)
    {
        delete entry.second;
    }
}

int UaDataTypeDictionaryBase::definitionCount()
{
    UaMutexGuard guard(&m_mutex);
    // Counts map keys, so a structure stored under both its DataType id and its encoding id adds
    // two.
    return static_cast<int>(m_definitions.size());
}
