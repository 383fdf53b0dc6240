// Reading a server's type dictionaries, and its enumeration and option set types.
#include <memory>
#include <set>
#include <vector>

#include <opcua_statuscodes.h>
#include <opcua_types.h>
#include <uabase/uaabstractdictionaryreader.h>
#include <uabase/uabase_constants.h>
#include <uabase/uabsdreader.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uatrace.h>
#include <uabase/uatypedictionarytables.h>
#include <uabase/uavariant.h>
#include <uabase/uaxmltree.h>

namespace
{
// Numeric identifiers of standard nodes. They mean these nodes only together with namespace index
// 0, so each use below pairs them with that index, either in a UaNodeId or through isNumericNs0.
// StandardDictionaryId doubles as the table key under which readDictionaries files the types it
// copies from the dictionary's own namespace 0.
const OpcUa_UInt32 EnumerationId = 29;
const OpcUa_UInt32 OptionSetId = 12755;
const OpcUa_UInt32 HasSubtypeId = 45;
const OpcUa_UInt32 HasPropertyId = 46;
const OpcUa_UInt32 HasComponentId = 47;
const OpcUa_UInt32 HasEncodingId = 38;
const OpcUa_UInt32 DataTypeDictionaryTypeId = 72;
const OpcUa_UInt32 OpcBinarySchemaTypeSystemId = 93;
const OpcUa_UInt32 StandardDictionaryId = 7617;

// Logs the entry and exit of a method. The exit line comes from the destructor, so every return
// path writes it without extra code. Entry is a separate call, which lets a method construct the
// object with an exit text first and then call start().
struct FlowTrace
{
    explicit FlowTrace(const char* name, const char* exitText = nullptr) : m_name(name), m_exitText(exitText) {}
    void start() { UaTraceLog::logProgramFlow("--> %s", m_name); }
    ~FlowTrace()
    {
        if (m_exitText)
            UaTraceLog::logProgramFlow("<-- %s%s", m_name, m_exitText);
        else
            UaTraceLog::logProgramFlow("<-- %s", m_name);
    }
    // Both pointers are kept without copying the text, so they must outlive the object; the
    // callers pass string literals. A null m_exitText means the plain exit line.
    const char* m_name;
    const char* m_exitText;
};

// The top two bits of a status code carry its severity, and the two tests are not opposites. An
// uncertain code such as 0x40000000 is neither good (0x40000000 & 0xC0000000 is not 0) nor bad
// (0x40000000 & 0x80000000 is 0). Choosing isGood or !isBad therefore decides whether uncertain
// results are used.
inline bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }
inline bool isBad(OpcUa_StatusCode status) { return (status & 0x80000000u) != 0; }

// The node id of a reference target on this server; null for a target on another server.
UaNodeId localTarget(const OpcUa_ExpandedNodeId& target)
{
    // A target that names its namespace by URI gives null too, even with server index 0, because
    // the URI is not resolved to an index here. Callers that need a usable node have to test
    // isNullId().
    if (target.ServerIndex != 0 || !OpcUa_String_IsNull(&target.NamespaceUri))
        return UaNodeId();
    return UaNodeId(target.NodeId);
}

UaNodeIdArray toNodeIdArray(const std::vector<UaNodeId>& nodes)
{
    // The result has either as many entries as the vector, in the same order, or none: an empty
    // input and a failed allocation both give an empty array. Callers depend on the order, since
    // they match service results to their own lists by position.
    UaNodeIdArray array;
    if (!nodes.empty() && isGood(array.allocate(static_cast<OpcUa_UInt32>(nodes.size()))))
    {
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i].copyOut(&array[static_cast<OpcUa_UInt32>(i)]);
    }
    return array;
}

bool isNumericNs0(const OpcUa_ExpandedNodeId& id, OpcUa_UInt32 numeric)
{
    // The identifier type is tested before Numeric is read because Identifier is a union; for a
    // string or GUID identifier the numeric member would be meaningless.
    return id.ServerIndex == 0 && id.NodeId.NamespaceIndex == 0 && id.NodeId.IdentifierType == OpcUa_IdentifierType_Numeric &&
           id.NodeId.Identifier.Numeric == numeric;
}

bool isOneDimensional(const OpcUa_Variant& value, OpcUa_Byte type)
{
    // Scalars and matrices are both refused. Callers need this test before they touch
    // value.Value.Array, which is a valid union member just for this array type.
    return value.Datatype == type && value.ArrayType == OpcUa_VariantArrayType_Array;
}

// Texts of a LocalizedText array variant.
std::vector<UaString> textsOf(const OpcUa_Variant& value)
{
    // Reads the union without checking it, so isOneDimensional with OpcUaType_LocalizedText must
    // have succeeded first. The locale is dropped and just the text kept. A null item pointer, or
    // a length of 0 or -1, gives an empty list. Positions are preserved, because callers turn the
    // index into an enumeration value or a bit number.
    std::vector<UaString> texts;
    const OpcUa_Int32 count = value.Value.Array.Length;
    const OpcUa_LocalizedText* items = value.Value.Array.Value.LocalizedTextArray;
    for (OpcUa_Int32 j = 0; items && j < count; ++j)
        texts.push_back(UaString(&items[j].Text));
    return texts;
}

// The DataType id a name map holds for a table: the one of the table's namespace, else the one
// of the dictionary variable's namespace, else the only one of that name.
bool typeIdFor(const std::map<OpcUa_UInt16, UaNodeId>& byNamespace, const UaNodeId& last, int tableNamespace,
               OpcUa_UInt16 dictionaryNamespace, UaNodeId& id)
{
    // A negative namespace means the table's URI is not in the namespace table. It has to be
    // skipped here, since the cast would turn -1 into index 65535.
    if (tableNamespace >= 0)
    {
        const auto it = byNamespace.find(static_cast<OpcUa_UInt16>(tableNamespace));
        if (it != byNamespace.end())
        {
            id = it->second;
            return true;
        }
    }
    const auto it = byNamespace.find(dictionaryNamespace);
    if (it != byNamespace.end())
    {
        id = it->second;
        return true;
    }
    // With a single namespace in the map, last is that namespace's id. With several, a guess could
    // pick another type of the same name, so the function gives up and leaves id as it was. For
    // example, with entries for namespaces 2 and 4, a table in 3 and a dictionary variable in 5,
    // the result is false; with a variable in 2 it is the id from namespace 2.
    if (byNamespace.size() == 1)
    {
        id = last;
        return true;
    }
    return false;
}

// Index of the URI in the namespace table, or -1.
int namespaceIndexOf(const UaStringArray& namespaceTable, const UaString& uri)
{
    // The bound of 0xFFFF keeps the result within the 16 bits of a namespace index, as callers
    // cast it to OpcUa_UInt16. The first match wins, and -1 keeps "not found" apart from the valid
    // index 0.
    for (OpcUa_UInt32 j = 0; j < namespaceTable.length() && j <= 0xFFFF; ++j)
    {
        if (UaString(&namespaceTable[j]) == uri)
            return static_cast<int>(j);
    }
    return -1;
}

// Removes, until nothing changes, every structure of the tables that holds a structure which
// could not be read: its values could not be laid out either.
void removeStructuresUsingUnsupported(UaTypeDictionaryTables& tables)
{
    // Repeats because being unreadable spreads outwards by one level of nesting at a time. Say A
    // holds B, B holds C, and C is unsupported, visited in that order in one table: the first pass
    // still sees B as good and keeps A, but removes B and C; the second finds B marked and removes
    // A; the third changes nothing and ends the loop. It ends only if removeStructureDefinition
    // really takes the entry out of structures().
    bool changed = true;
    while (changed)
    {
        changed = false;
        for (const auto& entry : tables.tables())
        {
            UaTypeDictionaryTable* table = entry.second;
            // Collected first and removed after the scan, because removing an entry would change
            // the container that the loop is walking. The handles held here also keep each
            // definition usable for the log line after its removal.
            std::vector<UaStructureDefinition> broken;
            for (const auto& structure : table->structures())
            {
                if (structure.second.supportStatus() != OpcUa_Good)
                {
                    broken.push_back(structure.second);
                    continue;
                }
                for (int i = 0; i < structure.second.getChildCount(); ++i)
                {
                    const UaStructureDefinition nested = structure.second.getField(i).getStructureDefinition();
                    if (!nested.isEmptyDefinition() && nested.supportStatus() != OpcUa_Good)
                    {
                        broken.push_back(structure.second);
                        break;
                    }
                }
            }
            for (UaStructureDefinition& structure : broken)
            {
                // A good status here means the structure was caught through one of its fields. It
                // is marked in place so that structures sharing this record through their fields
                // see the mark when they are next checked. A structure that already had a bad
                // status keeps its own code.
                if (structure.supportStatus() == OpcUa_Good)
                {
                    structure.setSupportStatusInPlace(OpcUa_BadNotSupported);
                    UaTraceLog::logWarning("Structure %s uses a structure that could not be read", structure.getName().utf8Text());
                }
                table->removeStructureDefinition(structure);
                UaTraceLog::logWarning("Structure %s is removed from dictionary", structure.getName().utf8Text());
                changed = true;
            }
        }
    }
}
} // namespace

// ----------------------------------------------------------------------------- readDictionaries

UaStatus UaAbstractDictionaryReader::readDictionaries(const UaStringArray& namespaceTable, UaDataTypeDictionaryBase* dictionary,
                                                      bool readNamespaceZero)
{
    // Types pass through three stores: the server's address space, one table per dictionary
    // document, and the caller's dictionary. Enumerations and option sets go into the dictionary
    // first, because the parsed tables are then compared with them. Structures stay in the tables
    // until their ids, fields and option set references are settled, and are published last. A bad
    // status after the first stage publishes no structures, yet the enumerations and option sets
    // already added remain in the dictionary.
    FlowTrace trace("UaAbstractDictionaryReader::readDictionaries");
    trace.start();
    if (!dictionary)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Kept as a member because addTypeNodeIds later needs it to turn a table's namespace URI into
    // an index.
    m_namespaceTable = namespaceTable;
    UaTypeDictionaryTables tables;

    // 1. The dictionary's namespace-0 types, for references from other dictionaries.
    const bool haveStandardTypes = !readNamespaceZero && dictionary->definitionCount() > 0;
    // This flag has three effects: the known namespace 0 types are offered to the parser as a
    // table, a failed browse for dictionaries is tolerated, and that table is left out of the set
    // of new structures further down.
    if (haveStandardTypes)
    {
        UaTypeDictionaryTable* standard = new UaTypeDictionaryTable(UaBaseConstants::standardNamespaceUri());
        for (const UaStructureDefinition& d : dictionary->getStructureDefinitions(0))
            standard->setStructureDefinition(d);
        for (const UaEnumDefinition& d : dictionary->getEnumDefinitions(0))
            standard->setEnumDefinition(d);
        for (const UaOptionSetDefinition& d : dictionary->getOptionSetDefinitions(0))
            standard->setOptionSetDefinition(d);
        // The fixed key lets the later loop recognise this table. Its structures come from the
        // caller's dictionary and are already visible to others, so they must not be changed in
        // place.
        tables.insert(UaNodeId(StandardDictionaryId, 0), standard);
    }

    // 2. and 3. Enumerations and option sets of the address space.
    UaStatus status = addEnumDefinitions(dictionary, readNamespaceZero);
    if (status.isBad())
    {
        UaTraceLog::logError("Adding enum definitions failed.");
        return status;
    }
    status = addOptionSets(dictionary);
    if (status.isBad())
    {
        UaTraceLog::logError("Adding OptionSet DataTypes failed.");
        return status;
    }

    // 4. to 6. The dictionary variables.
    UaReferenceDescriptions references;
    status = browseNode(UaNodeId(OpcBinarySchemaTypeSystemId, 0), UaNodeId(HasComponentId, 0), references);
    if (status.isBad())
    {
        // With the standard types at hand, a failed browse counts as a server without
        // dictionaries. Any partial result is cleared, so the list of kept nodes stays empty and
        // the method returns good below. Without standard types the bad status goes back to the
        // caller.
        if (haveStandardTypes)
        {
            UaTraceLog::logWarning("Browsing binary DataTypeSystem failed - no dictionaries found.");
            references.removeAll();
            status = OpcUa_Good;
        }
        else
        {
            UaTraceLog::logError("Browsing binary DataTypeSystem failed - no dictionaries found.");
            return status;
        }
    }
    // The level is tested up front so that the node id and name texts are not built when nobody
    // would see them.
    if (UaTraceLog::activeLevel() > 6)
    {
        UaTraceLog::logData("%u DataTypeDictionaries found", references.length());
        for (OpcUa_UInt32 i = 0; i < references.length(); ++i)
        {
            UaTraceLog::logData("    %s [NodeId = %s]", UaString(&references[i].BrowseName.Name).utf8Text(),
                                UaNodeId(references[i].NodeId.NodeId).xmlText().utf8Text());
        }
    }
    std::vector<UaNodeId> kept;
    for (OpcUa_UInt32 i = 0; i < references.length(); ++i)
    {
        const UaNodeId target = localTarget(references[i].NodeId);
        // The type system node may have other components than dictionaries, so the type definition
        // is checked as well as the target being local.
        if (target.isNullId() || !isNumericNs0(references[i].TypeDefinition, DataTypeDictionaryTypeId))
            continue;
        if (!readNamespaceZero && target.nsIndex() == 0)
            continue;
        kept.push_back(target);
    }
    // Nothing to parse is a normal outcome. The enumerations and option sets found above are
    // already in the dictionary, so the call still succeeds.
    if (kept.empty())
    {
        UaTraceLog::logData("No dictionaries found.");
        return OpcUa_Good;
    }
    const UaNodeIdArray dictionaryNodeIds = toNodeIdArray(kept);

    // 7. Their values.
    UaByteStringArray dictionaryValues;
    // The values are matched to dictionaryNodeIds by position from here on.
    status = readDictionaryValues(dictionaryNodeIds, dictionaryValues);
    if (status.isBad())
    {
        UaTraceLog::logError("Reading dictionary values failed.");
        return status;
    }

    // 8. Parse them and collect their types.
    std::vector<std::unique_ptr<UaXmlTree>> documents;
    std::vector<UaTypeDictionaryTable*> documentTables;
    for (OpcUa_UInt32 i = 0; i < dictionaryNodeIds.length() && i < dictionaryValues.length(); ++i)
    {
        const OpcUa_ByteString& value = dictionaryValues[i];
        if (value.Length <= 0 || !value.Data)
            continue;
        const UaNodeId dictionaryNodeId(dictionaryNodeIds[i]);
        std::unique_ptr<UaXmlTree> document(new UaXmlTree());
        // One unreadable document costs just its own types. It gets no table, and the node id
        // steps later skip its node when tables.find returns null.
        if (document->loadFromMemory(reinterpret_cast<const char*>(value.Data), value.Length, nullptr) != 0)
        {
            UaTraceLog::logError("Not able do load dictionary as XML document. Dictionary from variable %s skipped.",
                                 dictionaryNodeId.xmlText().utf8Text());
            continue;
        }
        UaTypeDictionaryTable* table = nullptr;
        {
            UaBsdReader reader;
            UaTraceLog::logInterfaceCall("CALL UaBsdReader::readTypes");
            // First of two passes over the documents: this one collects the types of one document
            // into a new table. The fields are read in the second pass, once every document has
            // its table, so that a structure can refer to a type from a document that comes later
            // in the list.
            reader.readTypes(*document, table);
            UaTraceLog::logInterfaceCall("DONE UaBsdReader::readTypes");
        }
        tables.insert(dictionaryNodeId, table);
        // documents and documentTables grow together, so index j names the same dictionary in
        // both. The XML trees have to stay alive until the second pass has read them.
        documents.push_back(std::move(document));
        documentTables.push_back(table);

        // Types the address space already described replace the table's when they agree.
        const int j = namespaceIndexOf(namespaceTable, table->namespaceUri());
        // A URI outside the namespace table has no index to ask the dictionary with, so the table
        // keeps its own definitions.
        if (j >= 0)
        {
            for (const UaEnumDefinition& known : dictionary->getEnumDefinitions(static_cast<OpcUa_UInt16>(j)))
            {
                const UaEnumDefinition read = table->getEnumDefinition(known.getName());
                // Agreement means the same number of values and, position by position, the same
                // name and number. With known values Off=0, On=1 and read values Off=0, On=2 the
                // counts match, but the comparison fails at k = 1 and the table keeps what it
                // read. Where they agree, the table takes over the registered definition together
                // with its DataType id.
                if (read.isEmptyDefinition() || read.getChildCount() != known.getChildCount())
                    continue;
                bool same = true;
                for (int k = 0; same && k < known.getChildCount(); ++k)
                {
                    const UaEnumValue a = read.getEnumValue(k);
                    const UaEnumValue b = known.getEnumValue(k);
                    same = a.getName() == b.getName() && a.getValue() == b.getValue();
                }
                if (same)
                    table->setEnumDefinition(known);
            }
            for (const UaOptionSetDefinition& known : dictionary->getOptionSetDefinitions(static_cast<OpcUa_UInt16>(j)))
            {
                const UaOptionSetDefinition read = table->getOptionSetDefinition(known.getName());
                if (read.isEmptyDefinition() || read.getChildCount() != known.getChildCount())
                    continue;
                bool same = true;
                // For option sets just the bit numbers are compared, not the names as for
                // enumerations. Two sets with bits 0, 1 and 2 agree even if a bit is named
                // differently, and the registered names then win.
                for (int k = 0; same && k < known.getChildCount(); ++k)
                    same = read.getOptionBit(k).getValue() == known.getOptionBit(k).getValue();
                if (same)
                    table->setOptionSetDefinition(known);
            }
        }
    }

    // 9. and 10. Node ids of the types, then the structures' fields.
    if (addEnumerationNodeIds(tables, dictionaryNodeIds).isBad())
        UaTraceLog::logError("Getting enumeration DataType nodes failed.");
    if (addOptionSetNodeIds(tables, dictionaryNodeIds).isBad())
        UaTraceLog::logError("Getting optionset DataType nodes failed.");
    status = addStructureNodeIds(tables, dictionaryNodeIds);
    if (status.isBad())
    {
        UaTraceLog::logError("Getting structure DataType nodes failed.");
    }
    else
    {
        for (size_t j = 0; j < documents.size(); ++j)
        {
            UaBsdReader reader;
            UaTraceLog::logInterfaceCall("CALL UaBsdReader::readDictionary");
            // Second pass. It receives all tables, not just its own, so that fields can refer to
            // types of other dictionaries, and it runs after the node ids are assigned.
            reader.readDictionary(*documents[j], tables, documentTables[j]);
            UaTraceLog::logInterfaceCall("DONE UaBsdReader::readDictionary");
        }
        // Has to wait until every document has been read, since a structure can be broken by one
        // from another dictionary. Run inside the loop, it would judge structures whose nested
        // types are not filled in yet.
        removeStructuresUsingUnsupported(tables);
    }

    // 11.
    documents.clear();
    // Returning here leaves the caller's dictionary without any of the new structures; they are
    // dropped together with the local tables.
    if (status.isBad())
    {
        return status;
    }

    // The new structures are still private to this call: the option set changes below are made
    // before they are published, so that no reader of the dictionary sees a definition change.
    std::set<const UaAbstractDefinitionPrivate*> newStructures;
    // The set identifies definitions by the address of their shared record, not by name or id. The
    // tables keep these records alive while the set is in use. Membership means that a record may
    // be changed in place, which is why the standard table with its already published structures
    // is passed over.
    for (const auto& entry : tables.tables())
    {
        if (entry.first == UaNodeId(StandardDictionaryId, 0) && haveStandardTypes)
            continue;
        for (const auto& structure : entry.second->structures())
            newStructures.insert(structure.second.privateData());
    }

    // 13. Option sets that a dictionary describes as structures (subtypes of OptionSet) take the
    // structure's ids and its place.
    std::set<const UaAbstractDefinitionPrivate*> seen;
    for (UaOptionSetDefinition optionSet : dictionary->getOptionSetDefinitions())
    {
        // The list can contain the same record more than once, for instance if it is registered
        // under both its DataType id and its encoding id. The set makes sure each record is
        // handled once.
        if (!seen.insert(optionSet.privateData()).second)
            continue;
        const UaNodeId dataTypeId = optionSet.getDataTypeId();
        // Structures that are already registered are asked first, then the new ones that still
        // exist only in the tables. A null DataType id does not search the tables, because it
        // would match any structure that got no id.
        UaStructureDefinition structure = dictionary->getStructureDefinition(dataTypeId);
        if (structure.isEmptyDefinition() && !dataTypeId.isNullId())
        {
            for (const auto& entry : tables.tables())
            {
                for (const auto& candidate : entry.second->structures())
                {
                    if (newStructures.count(candidate.second.privateData()) && candidate.second.getDataTypeId() == dataTypeId)
                    {
                        structure = candidate.second;
                        break;
                    }
                }
                // The inner break leaves just one table's loop; this second one stops the search
                // through the other tables.
                if (!structure.isEmptyDefinition())
                    break;
            }
        }
        if (structure.isEmptyDefinition())
            continue;
        optionSet.setDataTypeId(structure.getDataTypeId());
        optionSet.setBinaryEncodingId(structure.getBinaryEncodingId());
        optionSet.setXmlEncodingId(structure.getXmlEncodingId());
        optionSet.setNamespaceUri(structure.getNamespaceUri());
        // An option set is put back only if the structure supplied at least one encoding id.
        // Otherwise the registered entry stays as it is. This must happen before the fields are
        // treated below, because they fetch their option set from the dictionary and should
        // receive the one that carries the encoding ids.
        if (!optionSet.getBinaryEncodingId().isNullId() || !optionSet.getXmlEncodingId().isNullId())
        {
            dictionary->addDefinition(new UaOptionSetDefinition(optionSet), true);
        }
    }

    // 14. Fields typed by an option set carry its definition instead of a structure one.
    if (!dictionary->getOptionSetDefinitions().empty())
    {
        for (const auto& entry : tables.tables())
        {
            for (const auto& structure : entry.second->structures())
            {
                if (!newStructures.count(structure.second.privateData()))
                    continue;
                for (int i = 0; i < structure.second.getChildCount(); ++i)
                {
                    UaStructureField field = structure.second.getField(i);
                    // Just fields that the parser gave a structure definition are of interest,
                    // since an option set described as a structure shows up that way.
                    if (field.getStructureDefinition().isEmptyDefinition())
                        continue;
                    const UaOptionSetDefinition optionSet = dictionary->getOptionSetDefinition(field.getDataTypeId());
                    if (!optionSet.isEmptyDefinition())
                        field.setOptionSetDefinitionInPlace(optionSet);
                }
            }
        }
        // Structures registered before: a changed copy takes their place.
        std::set<const UaAbstractDefinitionPrivate*> done;
        for (const UaStructureDefinition& registered : dictionary->getStructureDefinitions())
        {
            if (!done.insert(registered.privateData()).second)
                continue;
            // Published structures may be in use elsewhere, so the ordinary setters are used here
            // instead of the in-place one. The changed field must be written back with setField,
            // and the result is registered as a definition of its own.
            UaStructureDefinition changed = registered;
            bool anyChange = false;
            for (int i = 0; i < registered.getChildCount(); ++i)
            {
                UaStructureField field = registered.getField(i);
                if (field.getStructureDefinition().isEmptyDefinition())
                    continue;
                const UaOptionSetDefinition optionSet = dictionary->getOptionSetDefinition(field.getDataTypeId());
                if (optionSet.isEmptyDefinition())
                    continue;
                field.setOptionSetDefinition(optionSet);
                changed.setField(i, field);
                anyChange = true;
            }
            // A structure without such a field is left alone, so that unaffected definitions keep
            // their registered record.
            if (anyChange)
            {
                dictionary->addDefinition(new UaStructureDefinition(changed), true);
            }
        }
    }

    // 12. The structures of all dictionaries, without replacing registered definitions.
    tables.addStructuresTo(*dictionary);
    return status;
}

// ------------------------------------------------------------------------- addStructureNodeIds

UaStatus UaAbstractDictionaryReader::addStructureNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds)
{
    // Follows the chain from each dictionary variable to its description nodes, from each
    // description to its binary encoding, and from each encoding to its DataType. The descriptions
    // of all dictionaries are handled in one flat list, so each of these steps takes the whole
    // list in one call. The ids found end up in the tables; the caller's dictionary is not
    // touched.
    FlowTrace trace("UaAbstractDictionaryReader::addStructureNodeIds");
    trace.start();
    UaBrowseResults browseResults;
    UaStatus status = browseList(dictionaryNodeIds, UaNodeId(HasComponentId, 0), browseResults);
    if (status.isBad())
    {
        UaTraceLog::logError("Browsing for DataTypeDescriptions failed.");
        return status;
    }
    // Remembers how many descriptions each dictionary added to the flat list. With counts of 2, 0
    // and 3, entries 0 and 1 belong to the first dictionary and entries 2 to 4 to the third. A
    // dictionary whose browse failed or found nothing keeps 0.
    std::vector<OpcUa_UInt32> counts(dictionaryNodeIds.length(), 0);
    std::vector<UaNodeId> descriptions;
    for (OpcUa_UInt32 i = 0; i < dictionaryNodeIds.length() && i < browseResults.length(); ++i)
    {
        const OpcUa_BrowseResult& result = browseResults[i];
        if (isBad(result.StatusCode) || result.NoOfReferences <= 0 || !result.References)
            continue;
        counts[i] = static_cast<OpcUa_UInt32>(result.NoOfReferences);
        // Every reference is added without filtering, since the number of entries pushed has to
        // equal counts[i]. Skipping one here would shift all descriptions after it to the wrong
        // type.
        for (OpcUa_Int32 k = 0; k < result.NoOfReferences; ++k)
            descriptions.push_back(UaNodeId(result.References[k].NodeId.NodeId));
    }
    const UaNodeIdArray descriptionNodeIds = toNodeIdArray(descriptions);

    UaDataValues values;
    // values, encodingNodeIds and dataTypes are all read by the position of the description. A bad
    // status from any of the three calls ends the method before a table is changed.
    status = readDescriptionValues(descriptionNodeIds, values);
    if (status.isBad())
    {
        UaTraceLog::logError("Reading DataTypeDescriptions failed.");
        return status;
    }
    UaNodeIdArray encodingNodeIds;
    status = getBinaryEncodingsOfDescriptions(descriptionNodeIds, encodingNodeIds);
    if (status.isBad())
    {
        UaTraceLog::logError("Translate for binary encoding nodes failed.");
        return status;
    }
    UaBrowseResults dataTypes;
    status = getDataTypesOfEncodings(UaNodeIdArray(encodingNodeIds), dataTypes);
    if (status.isBad())
    {
        UaTraceLog::logError("Browsing for structures failed.");
        return status;
    }

    // Position in the flat list, running on across all dictionaries instead of restarting with
    // each one.
    OpcUa_UInt32 d = 0;
    for (OpcUa_UInt32 i = 0; i < dictionaryNodeIds.length(); ++i)
    {
        UaTypeDictionaryTable* table = tables.find(UaNodeId(dictionaryNodeIds[i]));
        if (!table)
        {
            // A dictionary without a table still owns its stretch of the list. With counts of 2, 0
            // and 3 and no table for the first, d moves to 2, so the third dictionary starts at
            // its own first description.
            d += counts[i];
            continue;
        }
        // d advances in the loop header, so the continue statements below cannot leave it behind.
        for (OpcUa_UInt32 k = 0; k < counts[i]; ++k, ++d)
        {
            const bool haveValue = d < values.length();
            const OpcUa_Variant* value = haveValue ? &values[d].Value : nullptr;
            // The value of a description is the name of its type inside the dictionary document,
            // hence a scalar string. Any other value loses just this one type its ids; the loop
            // goes on.
            if (!value || !isGood(values[d].StatusCode) || value->Datatype != OpcUaType_String ||
                value->ArrayType != OpcUa_VariantArrayType_Scalar)
            {
                UaTraceLog::logWarning("Value of DataTypeDescription %s is invalid. DataType ignored.",
                                       UaNodeId(descriptionNodeIds[d]).xmlText().utf8Text());
                continue;
            }
            const UaString name(&value->Value.String);
            UaStructureDefinition structure = table->getStructureDefinition(name);
            if (structure.isEmptyDefinition())
            {
                UaTraceLog::logWarning("DataType %s not found in dictionary with NamespaceUri %s. Ignoring DataType.", name.utf8Text(),
                                       table->namespaceUri().utf8Text());
                continue;
            }
            UaNodeId dataTypeId;
            // Takes the first DataType that refers to the encoding. With no reference, or a target
            // on another server, the id stays null and the structure is stored all the same.
            if (d < dataTypes.length() && dataTypes[d].NoOfReferences > 0 && dataTypes[d].References)
                dataTypeId = localTarget(dataTypes[d].References[0].NodeId);
            structure.setDataTypeId(dataTypeId);
            structure.setBinaryEncodingId(d < encodingNodeIds.length() ? UaNodeId(encodingNodeIds[d]) : UaNodeId());
            // The ids were set on a local handle, so the definition is stored again for the
            // table's entry to carry them.
            table->setStructureDefinition(structure);
        }
    }
    return OpcUa_Good;
}

// ------------------------------------------------------------------ enumerations and option sets

UaStatus UaAbstractDictionaryReader::addEnumDefinitions(UaDataTypeDictionaryBase* dictionary, bool readNamespaceZero)
{
    // Works in four steps: collect all enumeration types below the base type, browse their
    // properties, read the one property that lists the values, and build a definition from it. On
    // the way it records type ids by name in enumerationTypeIds, which addEnumerationNodeIds needs
    // later, so it has to run before that method.
    FlowTrace trace("UaAbstractDictionaryReader::addEnumDefinitions");
    trace.start();
    if (!dictionary)
        return OpcUa_BadInvalidArgument;
    UaNodeIdArray root;
    root.allocate(1);
    UaNodeId(EnumerationId, 0).copyOut(&root[0]);
    UaReferenceDescriptions subtypes;
    browseListRec(root, UaNodeId(HasSubtypeId, 0), subtypes);
    UaTraceLog::logInfo("%u Enumerations found in address space", subtypes.length());
    if (UaTraceLog::activeLevel() > 6)
    {
        for (OpcUa_UInt32 i = 0; i < subtypes.length(); ++i)
            UaTraceLog::logData("    %s [DataTypeId: %s]", UaString(&subtypes[i].BrowseName.Name).utf8Text(),
                                UaNodeId(subtypes[i].NodeId.NodeId).xmlText().utf8Text());
    }

    std::vector<UaNodeId> selected;
    std::vector<UaString> selectedNames;
    for (OpcUa_UInt32 i = 0; i < subtypes.length(); ++i)
    {
        const UaNodeId id = localTarget(subtypes[i].NodeId);
        if (id.isNullId())
            continue;
        const UaString name(&subtypes[i].BrowseName.Name);
        if (!readNamespaceZero)
        {
            if (id.nsIndex() == 0)
                continue;
            // The same browse name can exist in several namespaces, so an id is kept for each of
            // them. last holds the id stored most recently and serves typeIdFor when there is just
            // one namespace.
            TypeNodeIds& ids = enumerationTypeIds[name];
            ids.byNamespace[id.nsIndex()] = id;
            ids.last = id;
        }
        // selected and selectedNames stay parallel; owners below holds indexes into both.
        selected.push_back(id);
        selectedNames.push_back(name);
    }
    if (selected.empty())
    {
        UaTraceLog::logData("All EnumDefinitions are already known.");
        return OpcUa_Good;
    }

    UaBrowseResults properties;
    UaStatus status = browseList(toNodeIdArray(selected), UaNodeId(HasPropertyId, 0), properties);
    if (status.isBad())
        return status;
    const UaQualifiedName enumStrings(UaString("EnumStrings"), 0);
    const UaQualifiedName enumValues(UaString("EnumValues"), 0);
    std::vector<UaNodeId> propertyIds;
    // Maps each property back to its enumeration, since types without a suitable property leave
    // gaps. If the second of three enumerations has none, propertyIds has two entries and owners
    // is {0, 2}.
    std::vector<size_t> owners;
    for (size_t k = 0; k < selected.size() && k < properties.length(); ++k)
    {
        const OpcUa_BrowseResult& result = properties[static_cast<OpcUa_UInt32>(k)];
        if (!isGood(result.StatusCode) || result.NoOfReferences < 1 || !result.References)
            continue;
        for (OpcUa_Int32 r = 0; r < result.NoOfReferences; ++r)
        {
            const OpcUa_ReferenceDescription& reference = result.References[r];
            // The first of the two properties found decides and the loop stops there, so an
            // enumeration contributes at most one property and is not built twice.
            if (enumStrings == reference.BrowseName || enumValues == reference.BrowseName)
            {
                const UaNodeId propertyId = localTarget(reference.NodeId);
                if (!propertyId.isNullId())
                {
                    propertyIds.push_back(propertyId);
                    owners.push_back(k);
                }
                break;
            }
        }
    }

    status = OpcUa_Good;
    if (!propertyIds.empty())
    {
        UaDataValues values;
        status = readValues(toNodeIdArray(propertyIds), values);
        // Values are paired with properties by position, so a list of another length cannot be
        // used at all and no enumeration is added. An uncertain status also ends up here, but
        // readDictionaries stops only on a bad one.
        if (!status.isGood() || values.length() != propertyIds.size())
        {
            UaTraceLog::logError("Reading values of Enum PropertyIds failed with error 0x%08X.", static_cast<unsigned int>(status.statusCode()));
        }
        else
        {
            for (size_t i = 0; i < propertyIds.size(); ++i)
            {
                const OpcUa_DataValue& dataValue = values[static_cast<OpcUa_UInt32>(i)];
                // Just bad values are skipped; one with an uncertain status is still used.
                if (isBad(dataValue.StatusCode))
                    continue;
                const OpcUa_Variant& value = dataValue.Value;
                UaEnumDefinition definition;
                // A plain list of texts carries no numbers, so the position is the value: the
                // texts Off and On become Off=0 and On=1.
                if (isOneDimensional(value, OpcUaType_LocalizedText))
                {
                    const std::vector<UaString> texts = textsOf(value);
                    for (size_t j = 0; j < texts.size(); ++j)
                    {
                        UaEnumValue item;
                        item.setName(texts[j]);
                        item.setValue(static_cast<int>(j));
                        definition.addEnumValue(item);
                    }
                }
                else if (isOneDimensional(value, OpcUaType_ExtensionObject))
                {
                    // Here each entry brings its own number, so gaps are possible. If the entries
                    // cannot be decoded, this enumeration is left out and the others continue.
                    UaEnumValueTypes enumValueTypes;
                    if (!isGood(enumValueTypes.copyFromVariant(value)))
                        continue;
                    for (OpcUa_UInt32 j = 0; j < enumValueTypes.length(); ++j)
                    {
                        UaEnumValue item;
                        item.setName(UaString(&enumValueTypes[j].DisplayName.Text));
                        item.setDocumentation(UaLocalizedText(enumValueTypes[j].Description));
                        // The value has 64 bits while an enumeration value holds 32, so the low 32
                        // bits are kept. The detour through unsigned types makes the cut well
                        // defined: 4294967297 becomes 1, and -1 passes through 0xFFFFFFFF and
                        // comes out as -1 again.
                        item.setValue(static_cast<int>(static_cast<OpcUa_UInt32>(static_cast<OpcUa_UInt64>(enumValueTypes[j].Value))));
                        definition.addEnumValue(item);
                    }
                }
                else
                {
                    continue;
                }
                // i counts properties, not enumerations, so name and id have to be looked up
                // through owners.
                definition.setName(selectedNames[owners[i]]);
                definition.setDataTypeId(selected[owners[i]]);
                dictionary->addDefinition(new UaEnumDefinition(definition), false);
            }
        }
    }

    if (UaTraceLog::activeLevel() > 6)
    {
        for (const UaEnumDefinition& definition : dictionary->getEnumDefinitions())
        {
            UaTraceLog::logData("Enum %s [DataTypeId: %s]", definition.getName().utf8Text(), definition.getDataTypeId().xmlText().utf8Text());
            for (int k = 0; k < definition.getChildCount(); ++k)
            {
                const UaEnumValue item = definition.getEnumValue(k);
                UaTraceLog::logData("    %s: Value %i", item.getName().utf8Text(), item.getValue());
            }
        }
    }
    return status;
}

// Looks at the direct subtypes of the four unsigned integer types and of OptionSet, and keeps
// those with an OptionSetValues property. Each new one is first registered without bits and
// queued; then the property values are read in one call and the entry is either completed or
// removed. It also fills optionSetTypeIds for addOptionSetNodeIds.
UaStatus UaAbstractDictionaryReader::addOptionSets(UaDataTypeDictionaryBase* dictionary)
{
    FlowTrace trace("UaAbstractDictionaryReader::addOptionSets");
    trace.start();
    if (!dictionary)
        return OpcUa_BadInvalidArgument;
    // The two arrays belong together by position, and browse results come back in the same order:
    // results[1] holds the subtypes of type 5, which get BaseType_UInt16. A new base type needs an
    // entry in both arrays and a larger bound in the loop below.
    static const OpcUa_UInt32 baseTypes[5] = {3, 5, 7, 9, OptionSetId};
    static const int codes[5] = {UaOptionSetDefinition::BaseType_Byte, UaOptionSetDefinition::BaseType_UInt16,
                                 UaOptionSetDefinition::BaseType_UInt32, UaOptionSetDefinition::BaseType_UInt64,
                                 UaOptionSetDefinition::BaseType_OptionSet};
    std::vector<UaNodeId> bases;
    for (OpcUa_UInt32 id : baseTypes)
        bases.push_back(UaNodeId(id, 0));
    UaBrowseResults results;
    UaStatus status = browseList(toNodeIdArray(bases), UaNodeId(HasSubtypeId, 0), results);
    if (status.isBad())
        return status;

    // Three parallel lists; index k stands for the same subtype in all of them and in the two
    // translate results further down.
    std::vector<UaNodeId> subtypes;
    std::vector<UaString> names;
    std::vector<int> subtypeCodes;
    for (OpcUa_UInt32 b = 0; b < 5 && b < results.length(); ++b)
    {
        const OpcUa_BrowseResult& result = results[b];
        for (OpcUa_Int32 r = 0; result.References && r < result.NoOfReferences; ++r)
        {
            const UaNodeId id = localTarget(result.References[r].NodeId);
            if (id.isNullId())
                continue;
            subtypes.push_back(id);
            names.push_back(UaString(&result.References[r].BrowseName.Name));
            subtypeCodes.push_back(codes[b]);
        }
    }
    if (subtypes.empty())
    {
        UaTraceLog::logData("0 OptionSet DataTypes found in address space.");
        return OpcUa_Good;
    }
    for (size_t k = 0; k < subtypes.size(); ++k)
    {
        // Types of namespace 0 are not recorded by name, so addOptionSetNodeIds will not assign
        // their ids to table entries. They can still be registered as option sets below.
        if (subtypes[k].nsIndex() != 0)
        {
            TypeNodeIds& ids = optionSetTypeIds[names[k]];
            ids.byNamespace[subtypes[k].nsIndex()] = subtypes[k];
            ids.last = subtypes[k];
        }
    }

    // One array serves both translate calls, which keeps their results aligned with subtypes.
    const UaNodeIdArray subtypeIds = toNodeIdArray(subtypes);
    UaBrowsePathResults propertyPaths;
    status = translateBrowsePaths(subtypeIds, UaNodeId(HasPropertyId, 0), UaQualifiedName(UaString("OptionSetValues"), 0), propertyPaths);
    if (status.isBad())
        return status;
    UaBrowsePathResults encodingPaths;
    status = translateBrowsePaths(subtypeIds, UaNodeId(HasEncodingId, 0), UaQualifiedName(UaString("Default Binary"), 0), encodingPaths);
    if (status.isBad())
    {
        UaTraceLog::logError("Translate for binary encoding nodes failed.");
        return status;
    }

    std::vector<UaNodeId> queuedTypes;
    std::vector<UaNodeId> queuedProperties;
    for (size_t k = 0; k < subtypes.size() && k < propertyPaths.length(); ++k)
    {
        const OpcUa_BrowsePathResult& path = propertyPaths[static_cast<OpcUa_UInt32>(k)];
        // This is where option sets are told apart from ordinary subtypes: a type derived from an
        // unsigned integer without the property is simply another number type and is passed over.
        if (!isGood(path.StatusCode) || path.NoOfTargets < 1 || !path.Targets)
            continue;
        UaOptionSetDefinition optionSet;
        optionSet.setDataTypeId(subtypes[k]);
        if (k < encodingPaths.length())
        {
            const OpcUa_BrowsePathResult& encoding = encodingPaths[static_cast<OpcUa_UInt32>(k)];
            // The encoding is optional. Without a usable target the binary encoding id stays null
            // and the option set is still registered.
            if (isGood(encoding.StatusCode) && encoding.NoOfTargets >= 1 && encoding.Targets)
                optionSet.setBinaryEncodingId(localTarget(encoding.Targets[0].TargetId));
        }
        optionSet.setName(names[k]);
        optionSet.setBaseTypeCode(subtypeCodes[k]);
        // An option set that is already registered is neither overwritten nor queued, so its
        // values are not read again. The entry added here has no bits yet; being queued means the
        // code below must either fill it or take it out.
        if (dictionary->getOptionSetDefinition(subtypes[k]).isEmptyDefinition())
        {
            dictionary->addDefinition(new UaOptionSetDefinition(optionSet), true);
            queuedTypes.push_back(subtypes[k]);
            queuedProperties.push_back(localTarget(path.Targets[0].TargetId));
        }
    }

    status = OpcUa_Good;
    if (!queuedTypes.empty())
    {
        UaDataValues values;
        status = readValues(toNodeIdArray(queuedProperties), values);
        if (!status.isGood() || values.length() != queuedProperties.size())
        {
            UaTraceLog::logError("Reading values of OptionSetProperties failed with error 0x%08X.",
                                 static_cast<unsigned int>(status.statusCode()));
            // The definitions added above have no bits: they go again.
            for (const UaNodeId& id : queuedTypes)
                dictionary->removeDefinition(id);
        }
        else
        {
            const UaNodeIdArray typeIds = toNodeIdArray(queuedTypes);
            UaLocalizedTextArray descriptions;
            const UaStatus described = readNodeDescriptions(typeIds, descriptions);
            // Descriptions are extra information, so a failure does not cost the option sets. The
            // array is cleared and allocated at the expected length to keep the positions valid,
            // and partial results are not mixed in.
            if (!described.isGood() || descriptions.length() != queuedTypes.size())
            {
                UaTraceLog::logError("Reading descriptions of OptionSets failed with error 0x%08X. Ignoring descriptions",
                                     static_cast<unsigned int>(described.statusCode()));
                descriptions.removeAll();
                descriptions.allocate(static_cast<OpcUa_UInt32>(queuedTypes.size()));
            }
            for (size_t i = 0; i < queuedTypes.size(); ++i)
            {
                const OpcUa_DataValue& dataValue = values[static_cast<OpcUa_UInt32>(i)];
                // Fetches the entry registered above, completes this handle and adds it again in
                // place of the one without bits.
                UaOptionSetDefinition optionSet = dictionary->getOptionSetDefinition(queuedTypes[i]);
                if (isGood(dataValue.StatusCode) && isOneDimensional(dataValue.Value, OpcUaType_LocalizedText) &&
                    !optionSet.isEmptyDefinition())
                {
                    const std::vector<UaString> texts = textsOf(dataValue.Value);
                    // The position in the list is the bit number: the texts Read and Write become
                    // bits 0 and 1.
                    for (size_t j = 0; j < texts.size(); ++j)
                    {
                        UaEnumValue bit;
                        bit.setName(texts[j]);
                        bit.setValue(static_cast<int>(j));
                        optionSet.addOptionBit(bit);
                    }
                    if (i < descriptions.length())
                        optionSet.setDocumentation(UaLocalizedText(descriptions[static_cast<OpcUa_UInt32>(i)]));
                    dictionary->addDefinition(new UaOptionSetDefinition(optionSet), true);
                }
                else
                {
                    // Without usable texts the entry would stay behind with no bits, so it is
                    // removed. The DataType id is compared before the encoding entry is removed as
                    // well, so that a definition of another type found under that id stays.
                    const UaNodeId encodingId = optionSet.getBinaryEncodingId();
                    dictionary->removeDefinition(queuedTypes[i]);
                    // Its encoding id entry goes as well when it is the same definition.
                    if (!encodingId.isNullId() && dictionary->getOptionSetDefinition(encodingId).getDataTypeId() == queuedTypes[i])
                        dictionary->removeDefinition(encodingId);
                    UaTraceLog::logData("Skip OptionSet [DataTypeId: %s] - OptionSet property not provided",
                                        queuedTypes[i].xmlText().utf8Text());
                }
            }
        }
    }

    if (UaTraceLog::activeLevel() > 6)
    {
        const UaOptionSetDefinitionList all = dictionary->getOptionSetDefinitions();
        UaTraceLog::logData("%i OptionSet DataTypes found in address space.", static_cast<int>(all.size()));
        for (const UaOptionSetDefinition& definition : all)
        {
            UaTraceLog::logData("    %s [DataTypeId: %s]", definition.getName().utf8Text(), definition.getDataTypeId().xmlText().utf8Text());
            for (int k = 0; k < definition.getChildCount(); ++k)
                UaTraceLog::logData("        Bit %i: %s", k, definition.getOptionBit(k).getName().utf8Text());
        }
    }
    return status;
}

// Gives the enumerations in the tables their DataType ids. The ids come from enumerationTypeIds,
// so addEnumDefinitions has to run first. The exit text is chosen on entry, which is sufficient
// because addTypeNodeIds does not change the map.
UaStatus UaAbstractDictionaryReader::addEnumerationNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds)
{
    FlowTrace trace("UaAbstractDictionaryReader::addEnumerationNodeIds",
                    enumerationTypeIds.empty() ? " - Enumeration NodeIds are not found" : nullptr);
    trace.start();
    return addTypeNodeIds(tables, dictionaryNodeIds, true);
}

// The counterpart for option sets. It relies on addOptionSets having filled optionSetTypeIds; with
// an empty map it just logs that no ids were found.
UaStatus UaAbstractDictionaryReader::addOptionSetNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds)
{
    FlowTrace trace("UaAbstractDictionaryReader::addOptionSetNodeIds",
                    optionSetTypeIds.empty() ? " - OptionSet NodeIds are not found" : nullptr);
    trace.start();
    return addTypeNodeIds(tables, dictionaryNodeIds, false);
}

// Joins two sources by type name: the ids found in the address space and the definitions parsed
// from the documents. It walks the names of the map and looks each one up in every table, so a
// parsed type whose name is not in the map keeps the id it has. Just the tables are changed, and
// every path returns good.
UaStatus UaAbstractDictionaryReader::addTypeNodeIds(UaTypeDictionaryTables& tables, const UaNodeIdArray& dictionaryNodeIds, bool enumerations)
{
    const std::map<UaString, TypeNodeIds>& typeIds = enumerations ? enumerationTypeIds : optionSetTypeIds;
    if (typeIds.empty())
        return OpcUa_Good;
    for (OpcUa_UInt32 i = 0; i < dictionaryNodeIds.length(); ++i)
    {
        const UaNodeId dictionaryNodeId(dictionaryNodeIds[i]);
        UaTypeDictionaryTable* table = tables.find(dictionaryNodeId);
        // A dictionary whose value was empty or could not be parsed has no table.
        if (!table)
            continue;
        // Types of the same name in other namespaces are other types.
        const int tableNamespace = namespaceIndexOf(m_namespaceTable, table->namespaceUri());
        for (const auto& entry : typeIds)
        {
            UaNodeId id;
            if (enumerations)
            {
                UaEnumDefinition definition = table->getEnumDefinition(entry.first);
                if (definition.isEmptyDefinition())
                    continue;
                // Skips the type when no namespace fits, and also when the id is already right, as
                // it can be for a definition taken over from the address space. If Mode exists in
                // namespaces 2 and 3 and this table's URI has index 3, the id from namespace 3 is
                // chosen.
                if (!typeIdFor(entry.second.byNamespace, entry.second.last, tableNamespace, dictionaryNodeId.nsIndex(), id) ||
                    definition.getDataTypeId() == id)
                    continue;
                definition.setDataTypeId(id);
                table->setEnumDefinition(definition);
            }
            else
            {
                // Same steps as for enumerations, with the option set accessors of the table. A
                // change to the rules of one branch normally belongs in the other as well.
                UaOptionSetDefinition definition = table->getOptionSetDefinition(entry.first);
                if (definition.isEmptyDefinition())
                    continue;
                if (!typeIdFor(entry.second.byNamespace, entry.second.last, tableNamespace, dictionaryNodeId.nsIndex(), id) ||
                    definition.getDataTypeId() == id)
                    continue;
                definition.setDataTypeId(id);
                table->setOptionSetDefinition(definition);
            }
        }
    }
    return OpcUa_Good;
}
