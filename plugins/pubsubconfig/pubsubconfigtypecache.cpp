/*
 * Fills the dictionary once, at construction, with the standard type definitions; the four local
 * lists serve only that call.
 */
#include "pubsubconfigtypecache.h"

#include <uabase/uastandarddictionary.h>

QzenPubSubConfigTypeCache::QzenPubSubConfigTypeCache()
{
    UaStandardStructureList structures;
    UaStandardEnumList enumerations;
    UaStandardOptionSetList optionSets;
    UaStandardSimpleList simpleTypes;
    addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, &m_dictionary);
}
