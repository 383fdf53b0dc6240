// PubSubResources: the structure, the namespace table, compaction and namespace mapping.
#include <functional>
#include <map>
#include <string>

#include <uabase/uanodeid.h>
#include <uabase/uaqualifiedname.h>

#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_p.h"

namespace PubSubBase {

namespace {

// OPC UA reserves namespace index 0 for this URI. m_namespaces is kept without it, so entry i
// there stands for index i + 1.
const char* const StandardNamespaceUri = "http://opcfoundation.org/UA/";

// Calls `visit` for every namespace index the mapping rewrites: published variables and their
// metadata properties, and the target variables of every reader.
void forEachMappedIndex(OpcUa_PubSubConfigurationDataType& configuration,
                        const std::function<void(OpcUa_UInt16& index, const char* what, const UaString& text)>& visit)
{
    for (OpcUa_Int32 d = 0; d < configuration.NoOfPublishedDataSets; ++d)
    {
        auto* items = static_cast<OpcUa_PublishedDataItemsDataType*>(
            decodedBody(configuration.PublishedDataSets[d].DataSetSource, EncodingPublishedDataItems));
        // Data sets with another kind of source give a null pointer here and are skipped by the
        // loop condition.
        for (OpcUa_Int32 v = 0; items != nullptr && v < items->NoOfPublishedData; ++v)
        {
            OpcUa_PublishedVariableDataType& variable = items->PublishedData[v];
            // Index 0 means the standard namespace in every table and needs no mapping. The
            // visitors rely on this filter, since they subtract 1 from the index.
            if (variable.PublishedVariable.NamespaceIndex != 0)
            {
                // The index is passed by reference so that a visitor can rewrite it in place; the
                // text is built beforehand and shows the old index.
                visit(variable.PublishedVariable.NamespaceIndex, "source NodeId",
                      UaNodeId(variable.PublishedVariable).xmlText());
            }
            for (OpcUa_Int32 q = 0; q < variable.NoOfMetaDataProperties; ++q)
            {
                if (variable.MetaDataProperties[q].NamespaceIndex != 0)
                {
                    visit(variable.MetaDataProperties[q].NamespaceIndex, "MetaDataProperty QualifiedName",
                          UaQualifiedName(variable.MetaDataProperties[q]).toString());
                }
            }
        }
    }
    for (OpcUa_Int32 c = 0; c < configuration.NoOfConnections; ++c)
    {
        OpcUa_PubSubConnectionDataType& connection = configuration.Connections[c];
        for (OpcUa_Int32 g = 0; g < connection.NoOfReaderGroups; ++g)
        {
            OpcUa_ReaderGroupDataType& group = connection.ReaderGroups[g];
            for (OpcUa_Int32 r = 0; r < group.NoOfDataSetReaders; ++r)
            {
                // Null for readers whose subscribed data set is not a list of target variables.
                auto* targets = static_cast<OpcUa_TargetVariablesDataType*>(
                    decodedBody(group.DataSetReaders[r].SubscribedDataSet, EncodingTargetVariables));
                for (OpcUa_Int32 t = 0; targets != nullptr && t < targets->NoOfTargetVariables; ++t)
                {
                    OpcUa_NodeId& id = targets->TargetVariables[t].TargetNodeId;
                    if (id.NamespaceIndex != 0)
                    {
                        visit(id.NamespaceIndex, "target NodeId", UaNodeId(id).xmlText());
                    }
                }
            }
        }
    }
}

} // namespace

PubSubResources::PubSubResources() : m_mutex(new UaMutex())
{
    traceCtorDtor(3, "Ctor PubSubResources");
}

PubSubResources::~PubSubResources()
{
    traceCtorDtor(3, "--> Dtor PubSubResources");
    clear();
    // Deleted after clear(), which locks this mutex.
    delete m_mutex;
    delete m_backends[0];
    traceCtorDtor(3, "<-- Dtor PubSubResources");
}

// Creates the empty configuration structure once. A second call returns OpcUa_BadInvalidState
// until clear() has reset the state.
UaStatus PubSubResources::init()
{
    UaMutexGuard guard(m_mutex);
    traceProgramFlow(10, "--> PubSubResources::init");
    if (isInitialized)
    {
        traceProgramFlow(10, "<-- PubSubResources::init [ret=BadInvalidState] - already initialized");
        return OpcUa_BadInvalidState;
    }
    m_configuration = static_cast<OpcUa_PubSubConfigurationDataType*>(
        newStructure(OpcUa_PubSubConfigurationDataType_EncodeableType));
    if (m_configuration == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Set only after the allocation succeeded, so a failed init() can be repeated.
    isInitialized = true;
    traceProgramFlow(10, "<-- PubSubResources::init [ret=Good]");
    return OpcUa_Good;
}

// Returns to the state before init(), so init() may be called again. The stack is released and its
// flags are reset even if no structure was ever created.
void PubSubResources::clear()
{
    UaMutexGuard guard(m_mutex);
    traceProgramFlow(10, "--> PubSubResources::clear");
    // Comes before the configuration structure is freed further down.
    releaseStack();
    stackStarted = false;
    stackInitialized = false;
    if (isInitialized)
    {
        m_namespaces.removeAll();
        m_structureDataTypes.removeAll();
        m_enumDataTypes.removeAll();
        m_simpleDataTypes.removeAll();
        m_schemaLocation = UaString();
        m_fileHeader.removeAll();
        m_fileNulls = FileNulls();
        m_loadedContent = UaByteString();
        m_loadedForm = UaByteString();
        m_mappedLoadForm = UaByteString();
        m_mappedTarget.removeAll();
        deleteStructure(OpcUa_PubSubConfigurationDataType_EncodeableType, m_configuration);
        m_configuration = nullptr;
        isInitialized = false;
    }
    traceProgramFlow(10, "<-- PubSubResources::clear");
}

// Resizes the two top-level arrays and drops the removed elements. Elements may move, so pointers
// into the arrays are outdated afterwards and the objects holding them need a relink.
UaStatus PubSubResources::reallocStructures(OpcUa_UInt32 connectionCount, const std::vector<OpcUa_Int32>& removedConnections,
                                            OpcUa_UInt32 dataSetCount, const std::vector<OpcUa_Int32>& removedDataSets)
{
    UaMutexGuard guard(m_mutex);
    traceProgramFlow(10, "--> PubSubResources::reallocStructures");
    if (!isInitialized)
    {
        // init() locks the mutex that is already held here, so this relies on UaMutex being
        // recursive.
        UaStatus status = init();
        if (status.isBad())
        {
            return status;
        }
    }
    const bool connections = compactTypedArray(m_configuration->Connections, m_configuration->NoOfConnections,
                                               OpcUa_PubSubConnectionDataType_EncodeableType, connectionCount,
                                               removedConnections);
    const bool dataSets = compactTypedArray(m_configuration->PublishedDataSets, m_configuration->NoOfPublishedDataSets,
                                            OpcUa_PublishedDataSetDataType_EncodeableType, dataSetCount, removedDataSets);
    traceProgramFlow(10, "<-- PubSubResources::reallocStructures");
    // Both arrays have been processed by now, even if the first one failed.
    return connections && dataSets ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

// Rewrites the namespace indices of the configuration to match the target table. It first builds
// an index map, then checks every used index, and changes something only if all can be mapped.
// m_namespaces keeps the configuration's own table; mappedBack() needs it together with
// m_mappedTarget to undo the mapping.
UaStatus PubSubResources::mapNamespaceTable(const UaStringArray& target)
{
    traceProgramFlow(10, "--> PubSubResources::mapNamespaceTable");
    m_missingNamespaces.removeAll();
    if (target.length() == 0)
    {
        traceProgramFlow(10, "<-- PubSubResources::mapNamespaceTable [ret=BadInvalidArgument] - passed namespace table is empty");
        return OpcUa_BadInvalidArgument;
    }
    if (m_namespaces.length() == 0 || m_configuration == nullptr)
    {
        traceProgramFlow(10, "<-- PubSubResources::mapNamespaceTable [ret=BadInvalidState] - no namespaces configured");
        return OpcUa_BadInvalidState;
    }
    // With pending changes the structure does not yet match the objects, for example because added
    // groups have no array element, so their indices would be missed.
    if (structureDirty)
    {
        traceProgramFlow(10, "<-- PubSubResources::mapNamespaceTable [ret=BadInvalidState] - configuration is dirty");
        return OpcUa_BadInvalidState;
    }

    // Index of a URI in the target: the table holds index 0 when it starts with the standard URI.
    const UaString standardUri(StandardNamespaceUri);
    const bool targetHasStandard = UaString(&target[0]) == standardUri;
    auto targetIndexOf = [&](const UaString& uri, OpcUa_Int32& index) {
        if (uri == standardUri)
        {
            index = 0;
            return true;
        }
        for (OpcUa_UInt32 j = targetHasStandard ? 1 : 0; j < target.length(); ++j)
        {
            if (UaString(&target[j]) == uri)
            {
                // Both forms of the table lead to the same index: B is 2 in {standard, A, B},
                // where j is 2, and also in {A, B}, where j is 1.
                index = static_cast<OpcUa_Int32>(targetHasStandard ? j : j + 1);
                return true;
            }
        }
        return false;
    };

    // Configuration index i+1 is the URI of entry i.
    std::map<OpcUa_UInt16, OpcUa_UInt16> map;
    bool necessary = false;
    // The limit keeps i + 1 within the 16 bits of a namespace index.
    for (OpcUa_UInt32 i = 0; i < m_namespaces.length() && i < 0xFFFF; ++i)
    {
        OpcUa_Int32 index = -1;
        if (targetIndexOf(UaString(&m_namespaces[i]), index) && index <= 0xFFFF)
        {
            // With own entries {A, B} and the target {standard, B, A}, the map becomes 1 to 2 and
            // 2 to 1.
            map[static_cast<OpcUa_UInt16>(i + 1)] = static_cast<OpcUa_UInt16>(index);
            necessary = necessary || index != static_cast<OpcUa_Int32>(i + 1);
        }
        else
        {
            // A URI the target lacks is no error yet; the pass below finds out whether its index
            // is used at all.
            necessary = true;
        }
    }

    // A used index without a target is reported; nothing is changed then.
    std::vector<UaString> missing;
    forEachMappedIndex(*m_configuration, [&](OpcUa_UInt16& index, const char* what, const UaString& text) {
        if (map.count(index) != 0)
        {
            return;
        }
        traceError(10, "Error PubSubResources::mapNamespaceTable - cannot map %s %s", what, text.utf8Text());
        // An index beyond the own table has no URI and is reported by number, such as "ns=7".
        UaString uri = index <= m_namespaces.length() ? UaString(&m_namespaces[index - 1u])
                                                       : UaString(("ns=" + std::to_string(index)).c_str());
        // Many nodes can share a namespace, but each missing one is listed once.
        if (std::find(missing.begin(), missing.end(), uri) == missing.end())
        {
            missing.push_back(uri);
        }
    });
    if (!missing.empty())
    {
        m_missingNamespaces.allocate(static_cast<OpcUa_UInt32>(missing.size()));
        for (size_t i = 0; i < missing.size(); ++i)
        {
            missing[i].copyOut(&m_missingNamespaces[static_cast<OpcUa_UInt32>(i)]);
        }
        traceProgramFlow(10, "<-- PubSubResources::mapNamespaceTable [ret=BadNotFound] - namespaces missing in the target");
        return OpcUa_BadNotFound;
    }
    // All indices stay the same, so nothing is rewritten and m_mappedTarget is left as it was.
    if (!necessary)
    {
        traceProgramFlow(10, "<-- PubSubResources::mapNamespaceTable [ret=Good] - no mapping necessary");
        return OpcUa_Good;
    }
    // The pass above has proved that each index is in the map; otherwise the [] operator would
    // insert 0 and move the node to the standard namespace. Each index is looked up once from its
    // old value, so swapped pairs come out right.
    forEachMappedIndex(*m_configuration,
                       [&](OpcUa_UInt16& index, const char*, const UaString&) { index = map[index]; });
    m_mappedTarget = target;
    traceProgramFlow(10, "<-- PubSubResources::mapNamespaceTable [ret=0x%lx]", 0ul);
    return OpcUa_Good;
}

// Reverses the mapping on a copy, leaving the live configuration as it is. Returns false if no
// mapping was recorded or the copy fails. With own entries {A, B} and the mapped target {standard,
// B, A}, index 2 leads to A in the target and becomes 1 again.
bool PubSubResources::mappedBack(OpcUa_PubSubConfigurationDataType& copy, UaStringArray& namespaces) const
{
    if (m_mappedTarget.length() == 0 || m_configuration == nullptr ||
        OpcUa_IsBad(OpcUa_PubSubConfigurationDataType_CopyTo(m_configuration, &copy)))
    {
        return false;
    }
    const UaString standardUri(StandardNamespaceUri);
    const bool targetHasStandard = UaString(&m_mappedTarget[0]) == standardUri;
    std::vector<UaString> table;
    for (OpcUa_UInt32 i = 0; i < m_namespaces.length(); ++i)
    {
        table.push_back(UaString(&m_namespaces[i]));
    }
    forEachMappedIndex(copy, [&](OpcUa_UInt16& index, const char*, const UaString&) {
        // The target's URI of the index; an index the target does not have stays as it is.
        const OpcUa_UInt32 position = targetHasStandard ? index : index - 1u;
        if (position >= m_mappedTarget.length())
        {
            return;
        }
        const UaString uri(&m_mappedTarget[position]);
        if (uri == standardUri)
        {
            index = 0;
            return;
        }
        auto found = std::find(table.begin(), table.end(), uri);
        if (found == table.end())
        {
            // A namespace known only to the target is appended, so with {A, B} in the table a
            // further URI C gets index 3.
            found = table.insert(table.end(), uri);
        }
        index = static_cast<OpcUa_UInt16>(found - table.begin() + 1);
    });
    // The result follows the layout of m_namespaces: entry i belongs to index i + 1, and the
    // standard URI is not listed.
    namespaces.allocate(static_cast<OpcUa_UInt32>(table.size()));
    for (size_t i = 0; i < table.size(); ++i)
    {
        table[i].copyOut(&namespaces[static_cast<OpcUa_UInt32>(i)]);
    }
    return true;
}

// Accepts tables with or without the leading standard URI and stores them without it: {standard,
// A} and {A} both become {A}, with A at index 1.
void PubSubResources::setNamespaceArray(const UaStringArray& namespaces)
{
    if (namespaces.length() > 0 && UaString(&namespaces[0]) == UaString(StandardNamespaceUri))
    {
        m_namespaces = UaStringArray(static_cast<OpcUa_Int32>(namespaces.length() - 1), namespaces.rawData() + 1);
    }
    else
    {
        m_namespaces = namespaces;
    }
}

// Kinds 0 to 3 are used directly as array positions. Kind 5 is stored at position 4, and kind 4,
// like any higher one, gives null.
PubSubNetworkBackendInterface* PubSubResources::networkBackend(OpcUa_UInt32 kind) const
{
    if (kind < 4)
    {
        return m_backends[kind];
    }
    return kind == 5 ? m_backends[4] : nullptr;
}

} // namespace PubSubBase
