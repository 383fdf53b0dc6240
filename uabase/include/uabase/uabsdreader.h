// Reader of OPC binary schema type dictionaries.
#ifndef UABASE_UABSDREADER_H
#define UABASE_UABSDREADER_H

#include <uabase/uaenumdefinition.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefield.h>
#include <uabase/uatypedictionarytables.h>

class UaXmlTree;

// Reads one dictionary document in two passes: readTypes makes its table with an empty structure
// for every StructuredType and a complete enumeration or option set for every EnumeratedType;
// readDictionary, once the tables know their node ids, fills the structures' fields. A structure
// using a construct that the generic coders cannot follow is removed from its table.
class UaBsdReader
{
public:
    UaBsdReader();
    virtual ~UaBsdReader();

    // The document's current node must be its root element. The new table belongs to the caller.
    void readTypes(UaXmlTree& document, UaTypeDictionaryTable*& table);
    // Fills the structures of the table (found by the document's target namespace when null).
    void readDictionary(UaXmlTree& document, UaTypeDictionaryTables& tables, UaTypeDictionaryTable* table);

private:
    UaBsdReader(const UaBsdReader&) = delete;
    UaBsdReader& operator=(const UaBsdReader&) = delete;

    // These work on the document's current element.
    UaEnumDefinition readEnumeration(UaXmlTree& document);
    UaOptionSetDefinition readOptionSet(UaXmlTree& document);
    bool isOptionSet(UaXmlTree& document);
    UaStructureDefinition createStructureDefinition(UaXmlTree& document);
    UaStatusCode fillStructure(UaStructureDefinition& structure, UaXmlTree& document, UaTypeDictionaryTables& tables,
                               UaTypeDictionaryTable* table);
    UaStatus evaluateTypeName(const UaString& typeName, UaXmlTree& document, UaTypeDictionaryTables& tables,
                              UaTypeDictionaryTable* table, bool& isBit, UaStructureField& field);
    // The StructuredTypes of the standard dictionary that describe the encodings of built-in types.
    bool isBuiltInEncoding(const UaString& targetNamespace, const UaString& name) const;

    UaString binarySchemaNamespaceUri;
    UaString typesDictionaryNamespaceUri;
    UaString uaNamespaceUri;
};

#endif
