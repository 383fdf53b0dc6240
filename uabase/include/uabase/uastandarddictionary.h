// The definitions of the standard namespace-0 data types (simple types, option sets, enumerations
// and structures), built without a server and registered in a dictionary.
#ifndef UABASE_UASTANDARDDICTIONARY_H
#define UABASE_UASTANDARDDICTIONARY_H

#include <list>

#include <uabase/uadatatypedictionary.h>

typedef std::list<UaStructureDefinition> UaStandardStructureList;
typedef std::list<UaEnumDefinition> UaStandardEnumList;
typedef std::list<UaOptionSetDefinition> UaStandardOptionSetList;
typedef std::list<UaSimpleDefinition> UaStandardSimpleList;

// Registers every standard definition in the dictionary (replacing one with the same DataType id)
// and appends a copy of each to the list of its kind, in registration order: the simple types, the
// option sets, the enumerations, then the structures, each after every structure its fields name.
// Elements the lists already hold stay in front. The dictionary must not be null.
void addStandardTypeDefinitions(UaStandardStructureList& structures, UaStandardEnumList& enumerations,
                                UaStandardOptionSetList& optionSets, UaStandardSimpleList& simpleTypes,
                                UaDataTypeDictionaryBase* dictionary);

// The address of the standard's online reference that the documentation texts link to.
extern const char* const UaStandardReferenceBase;

#endif
