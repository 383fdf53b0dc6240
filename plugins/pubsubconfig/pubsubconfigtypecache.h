// The standard data types as a type cache, for showing configurations that have no server.
#pragma once

#include <app/qzentypecacheinterface.h>
#include <uabase/uadatatypedictionary.h>

// Definition lookups are answered from the dictionary alone, so its content after construction
// decides what can be resolved and no session is involved.
class QzenPubSubConfigTypeCache : public QzenTypeCacheInterface
{
public:
    QzenPubSubConfigTypeCache();

    int getDefinitionKind(const UaNodeId& dataTypeId) override { return m_dictionary.getDefinitionKind(dataTypeId); }
    UaEnumDefinition getEnumDefinition(const UaNodeId& id) override { return m_dictionary.getEnumDefinition(id); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& id) override
    {
        return m_dictionary.getOptionSetDefinition(id);
    }
    UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
    {
        return m_dictionary.getStructureDefinition(id);
    }
    // The argument is ignored: an id the dictionary knows gets 0 as well.
    int builtInType(const UaNodeId&) override { return 0; }
    // Offers no selection and returns a default node id, whatever is passed.
    UaNodeId selectDataType(const UaNodeId&) override { return UaNodeId(); }

private:
    UaDataTypeDictionaryBase m_dictionary;
};
