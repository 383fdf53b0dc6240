// PubSubConfiguration and PublishedDataSet.
#include <uabase/uaguid.h>
#include <uabase/uanodeid.h>

#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_p.h"

namespace PubSubBase {

// ------------------------------------------------------------------------------ PublishedDataSet

PublishedDataSet::PublishedDataSet(PubSubResources* resources, OpcUa_PublishedDataSetDataType* entry, OpcUa_Int32 index)
    : PubSubObject(resources, 0, StatusLinked), m_entry(entry), m_index(index)
{
}

// The object takes over the heap structure. StatusNew records that ownership until relink() moves
// the structure into an array slot, and the index 0 means nothing before then.
PublishedDataSet::PublishedDataSet(PubSubResources* resources, OpcUa_PublishedDataSetDataType* ownStructure)
    : PubSubObject(resources, 0, StatusNew), m_entry(ownStructure), m_index(0)
{
}

PublishedDataSet::~PublishedDataSet()
{
    // There are two cases in which the entry is the object's own heap memory: a new structure that
    // never got a slot, and the copy taken by detach(). A linked entry lies inside the
    // configuration's array and is cleared with it, so freeing it here would break the array.
    if (m_status == StatusNew || m_ownsEntry)
    {
        deleteStructure(OpcUa_PublishedDataSetDataType_EncodeableType, m_entry);
    }
}

// A data set has no child objects, so only its own entry is copied. A second call changes nothing,
// because detachEntry stops once m_ownsEntry is set, and a new object simply keeps its structure.
void PublishedDataSet::detach()
{
    UaMutexGuard guard(mutex());
    detachEntry(this, m_entry, m_ownsEntry, OpcUa_PublishedDataSetDataType_EncodeableType);
}

UaString PublishedDataSet::name() const
{
    UaMutexGuard guard(mutex());
    return UaString(&m_entry->Name);
}

void PublishedDataSet::setName(const UaString& name)
{
    UaMutexGuard guard(mutex());
    markModified();
    assignString(m_entry->Name, name);
    // The name is stored twice, in the data set and in its metadata. fillDataType writes the same
    // pair, so both must change together.
    assignString(m_entry->DataSetMetaData.Name, name);
}

OpcUa_PublishedDataItemsDataType* PublishedDataSet::publishedDataItems() const
{
    // The result points into the entry, not to a copy, and is null when the source body has
    // another encoding id. A sync or load can move or clear the entry, so do not keep the pointer
    // across one.
    return static_cast<OpcUa_PublishedDataItemsDataType*>(decodedBody(m_entry->DataSetSource, EncodingPublishedDataItems));
}

void PublishedDataSet::relink(OpcUa_PublishedDataSetDataType* slot, OpcUa_Int32 index)
{
    // For a new object the bytes move into the slot and the old block is freed without a clear,
    // because the strings and arrays it pointed to now belong to the slot. For a linked object the
    // data already lies in the slot, so only the pointer and index are updated.
    relinkEntry(this, m_entry, m_index, slot, index);
}

OpcUa_PublishedDataSetDataType* PublishedDataSet::newDataType()
{
    return static_cast<OpcUa_PublishedDataSetDataType*>(newStructure(OpcUa_PublishedDataSetDataType_EncodeableType));
}

// The arrays run in parallel: element i of each one describes field i, and publishedVariables sets
// the count. Only fieldIds and dataTypes may be empty instead, which selects a default per field.
// Arguments are checked before anything is cleared, so a refused call leaves the structure as it
// was.
UaStatus PublishedDataSet::fillDataType(OpcUa_PublishedDataSetDataType* structure, const UaString& name,
                                        UaVersionTimeValue minorVersion, UaVersionTimeValue majorVersion,
                                        const UaStringArray& fieldNames, const UaGuidArray& fieldIds,
                                        const UaNodeIdArray& publishedVariables, const UaByteBuffer& builtInTypes,
                                        const UaNodeIdArray& dataTypes, const UaInt32Array& valueRanks)
{
    const OpcUa_UInt32 n = publishedVariables.length();
    if (structure == nullptr || static_cast<OpcUa_UInt32>(builtInTypes.size()) != n || valueRanks.length() != n ||
        fieldNames.length() != n || (fieldIds.length() != 0 && fieldIds.length() != n) ||
        (dataTypes.length() != 0 && dataTypes.length() != n))
    {
        return OpcUa_BadInvalidArgument;
    }
    // A field's dimensions are one UInt32 each: a rank whose array has no 32-bit size is refused.
    for (OpcUa_UInt32 i = 0; i < n; ++i)
    {
        // The product is formed in 64 bits so that it cannot wrap. Rank 0x3FFFFFFF gives
        // 0xFFFFFFFC bytes and passes; 0x40000000 gives 0x100000000 and is refused. Ranks of zero
        // or below carry no dimensions and skip the test.
        if (valueRanks[i] > 0 && sizeof(OpcUa_UInt32) * static_cast<OpcUa_UInt64>(valueRanks[i]) > 0xFFFFFFFFu)
        {
            return OpcUa_BadInvalidArgument;
        }
    }
    OpcUa_PublishedDataSetDataType_Clear(structure);
    name.copyOut(&structure->Name);
    name.copyOut(&structure->DataSetMetaData.Name);
    OpcUa_DataSetMetaDataType& metaData = structure->DataSetMetaData;
    metaData.ConfigurationVersion.MajorVersion = majorVersion.value();
    metaData.ConfigurationVersion.MinorVersion = minorVersion.value();
    // A null result is not handled at once: the branch for zero fields tests it directly, and
    // otherwise it is tested together with the field array.
    auto* items = static_cast<OpcUa_PublishedDataItemsDataType*>(
        createBody(structure->DataSetSource, OpcUa_PublishedDataItemsDataType_EncodeableType));
    // A data set without fields is valid. It keeps its empty items body, and both arrays stay
    // unallocated with a count of zero.
    if (n == 0)
    {
        return items != nullptr ? OpcUa_Good : OpcUa_BadOutOfMemory;
    }
    metaData.Fields = static_cast<OpcUa_FieldMetaData*>(OpcUa_Memory_Alloc(sizeof(OpcUa_FieldMetaData) * n));
    if (metaData.Fields == nullptr || items == nullptr)
    {
        OpcUa_PublishedDataSetDataType_Clear(structure);
        return OpcUa_BadOutOfMemory;
    }
    metaData.NoOfFields = static_cast<OpcUa_Int32>(n);
    // All fields are initialised before the next allocation can fail, since the clear on that path
    // walks NoOfFields entries and would otherwise read raw memory.
    for (OpcUa_UInt32 i = 0; i < n; ++i)
    {
        OpcUa_FieldMetaData_Initialize(&metaData.Fields[i]);
    }
    items->PublishedData =
        static_cast<OpcUa_PublishedVariableDataType*>(OpcUa_Memory_Alloc(sizeof(OpcUa_PublishedVariableDataType) * n));
    if (items->PublishedData == nullptr)
    {
        OpcUa_PublishedDataSetDataType_Clear(structure);
        return OpcUa_BadOutOfMemory;
    }
    items->NoOfPublishedData = static_cast<OpcUa_Int32>(n);
    for (OpcUa_UInt32 i = 0; i < n; ++i)
    {
        OpcUa_FieldMetaData& field = metaData.Fields[i];
        UaString(&fieldNames[i]).copyOut(&field.Name);
        field.BuiltInType = builtInTypes[static_cast<OpcUa_Int32>(i)];
        if (dataTypes.length() == 0)
        {
            // In OPC UA the number of a built-in type is also the numeric id of its data type node
            // in namespace 0. Built-in type 11, for example, becomes i=11, which is Double.
            UaNodeId(field.BuiltInType, 0).copyOut(&field.DataType);
        }
        else
        {
            UaNodeId(dataTypes[i]).copyOut(&field.DataType);
        }
        field.ValueRank = valueRanks[i];
        if (field.ValueRank > 0)
        {
            // The rank check at the top guarantees that this 32-bit product does not wrap. Rank 2
            // gives 8 bytes, that is two dimensions, both set to 0 below, which in OPC UA means
            // that the length is not fixed.
            const auto bytes = static_cast<OpcUa_UInt32>(sizeof(OpcUa_UInt32) * static_cast<OpcUa_UInt32>(field.ValueRank));
            field.ArrayDimensions = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(bytes));
            if (field.ArrayDimensions == nullptr)
            {
                OpcUa_PublishedDataSetDataType_Clear(structure);
                return OpcUa_BadOutOfMemory;
            }
            field.NoOfArrayDimensions = field.ValueRank;
            std::memset(field.ArrayDimensions, 0, bytes);
        }
        // Without given ids, each field gets a freshly generated one, so two data sets filled from
        // the same arguments still differ in their field ids.
        field.DataSetFieldId = fieldIds.length() != 0 ? fieldIds[i] : *static_cast<const OpcUa_Guid*>(UaGuid::generate());
        OpcUa_PublishedVariableDataType_Initialize(&items->PublishedData[i]);
        UaNodeId(publishedVariables[i]).copyOut(&items->PublishedData[i].PublishedVariable);
        items->PublishedData[i].AttributeId = 13;
    }
    return OpcUa_Good;
}

// --------------------------------------------------------------------------- PubSubConfiguration

PubSubConfiguration::PubSubConfiguration() : PubSubObject(new PubSubResources(), 0, StatusNone)
{
}

PubSubConfiguration::~PubSubConfiguration()
{
    // The backend points to one configuration at a time. It is reset only when that is this
    // object, so another configuration that has registered itself keeps its place.
    if (PubSubNetworkBackendUdp::configuration() == this)
    {
        PubSubNetworkBackendUdp::setConfiguration(nullptr);
    }
    {
        // The inner block ends the lock before the reference to the resources is dropped, because
        // the mutex belongs to those resources.
        UaMutexGuard guard(mutex());
        clearObjects();
    }
    // The creation reference; the base releases its own.
    m_resources->decrementRefCount();
}

void PubSubConfiguration::clearObjects()
{
    // The destructor and loadWith() already hold this mutex when they call in, so it has to be one
    // that the same thread can take again.
    UaMutexGuard guard(mutex());
    // Objects held elsewhere take their data before the structure goes.
    detachHeld(m_removedConnections, true);
    // Connections are created with a pointer to this configuration and must forget it here. Data
    // sets receive only the resources, so the calls below do not ask for that.
    detachHeld(m_connections, true);
    detachHeld(m_removedDataSets);
    detachHeld(m_dataSets);
    // The stack goes first: its clean-up still calls back into the objects.
    m_resources->clear();
    releaseAll(m_removedConnections);
    releaseAll(m_connections);
    releaseAll(m_removedDataSets);
    releaseAll(m_dataSets);
    // These are indices into the connection array that has just been cleared, so they must not
    // survive into the next tree.
    m_skippedConnections.clear();
}

// Creates the structure on first use, for a configuration that was never loaded. The callers hold
// the mutex, so two threads cannot both find it uninitialised.
void PubSubConfiguration::ensureStructure() const
{
    if (!m_resources->isInitialized)
    {
        m_resources->init();
    }
}

UaStatus PubSubConfiguration::loadConfiguration(const UaString& filePath, bool initStack)
{
    // loadWith() runs the lambda before it returns, so capturing the arguments by reference is
    // enough.
    return loadWith(initStack, [&] { return m_resources->loadConfiguration(filePath, initStack); });
}

UaStatus PubSubConfiguration::loadConfiguration(const OpcUa_ByteString& blob, bool initStack,
                                                const UaStringArray& targetNamespaces)
{
    return loadWith(initStack,
                    [&] { return m_resources->loadConfiguration(UaByteString(blob), initStack, targetNamespaces); });
}

// The common path of all loads: release the old tree, run the given load, then build objects over
// the loaded structure. The mutex is held throughout, so other threads that take it never see a
// half-built tree. As the old tree goes first, a failed load leaves the configuration without
// objects, not with the previous ones.
UaStatus PubSubConfiguration::loadWith(bool initStack, const std::function<UaStatus()>& load)
{
    UaMutexGuard guard(mutex());
    clearObjects();
    // The edits of the released tree went with it; the loaded tree is what the structure holds.
    m_resources->structureDirty = false;
    // Remembered before it is overwritten, so that a failed load can put it back, even when it was
    // null. If this object was already registered, there is nothing to restore.
    PubSubConfiguration* const current = PubSubNetworkBackendUdp::configuration();
    if (initStack)
    {
        PubSubNetworkBackendUdp::setConfiguration(this);
    }
    const UaStatus result = buildTree(load());
    if (initStack && result.isBad() && current != this)
    {
        PubSubNetworkBackendUdp::setConfiguration(current); // the stack's holder keeps its backend
    }
    return result;
}

UaStatus PubSubConfiguration::loadConfiguration(const OpcUa_ByteString& blob, bool initStack)
{
    return loadConfiguration(blob, initStack, UaStringArray());
}

UaStatus PubSubConfiguration::buildTree(const UaStatus& loadResult)
{
    OpcUa_PubSubConfigurationDataType* configuration = m_resources->configuration();
    // Only a Good result builds objects; an uncertain one is passed back with an empty tree.
    if (!loadResult.isGood() || configuration == nullptr)
    {
        return loadResult;
    }
    // Must be set before the connection loop, which passes it to lookupStackHandle().
    m_stackHandle = m_resources->configurationHandle();
    for (OpcUa_Int32 i = 0; i < configuration->NoOfPublishedDataSets; ++i)
    {
        m_dataSets.push_back(new PublishedDataSet(m_resources, &configuration->PublishedDataSets[i], i));
    }
    // Maps each supported profile URI to the transport code of the object and to the number that
    // selects its network backend. The backend numbers do not follow the order of the rows: AMQP
    // has 3 and MQTT has 2.
    static const struct
    {
        const char* const* uri;
        OpcUa_Int32 code;
        OpcUa_UInt32 kind;
    } profiles[] = {{&ProfileUriUdpUadp, TransportUdpUadp, 0},
                    {&ProfileUriEthUadp, TransportEthUadp, 1},
                    {&ProfileUriAmqpUadp, TransportAmqpUadp, 3},
                    {&ProfileUriMqttUadp, TransportMqttUadp, 2}};
    for (OpcUa_Int32 i = 0; i < configuration->NoOfConnections; ++i)
    {
        OpcUa_PubSubConnectionDataType& entry = configuration->Connections[i];
        const auto* match = std::find_if(std::begin(profiles), std::end(profiles),
                                         [&entry](const auto& p) { return sameString(entry.TransportProfileUri, *p.uri); });
        if (match == std::end(profiles))
        {
            traceError(10, "Error PubSubConfiguration::loadConfiguration - Skipped connection with unsupported TransportProfileUri=%s",
                       UaString(&entry.TransportProfileUri).utf8Text());
            // The entry gets no object but stays in the structure, so a later save still contains
            // it. Indices are not closed up: with three entries of which the middle one is
            // unsupported, the objects get 0 and 2 and this list holds 1.
            m_skippedConnections.push_back(i);
            continue;
        }
        auto* connection = new PubSubConnection(
            this, match->code, &entry, i, m_resources->lookupStackHandle(TypeConnection, m_stackHandle, entry.Name,
                                                                   i));
        connection->setNetworkBackend(m_resources->networkBackend(match->kind));
        m_connections.push_back(connection);
    }
    // This is a second pass, so every connection is in the list and has its backend before the
    // first one creates its children.
    for (PubSubConnection* connection : m_connections)
    {
        connection->createChildren();
    }
    return loadResult;
}

UaStatus PubSubConfiguration::saveConfiguration(const UaString& filePath)
{
    // A structure that could not take every object is not saved: the file would lack them.
    const UaStatus synced = syncStructure();
    return synced.isBad() ? synced : m_resources->saveConfiguration(filePath);
}

UaStatus PubSubConfiguration::saveConfiguration(UaByteString& blob)
{
    const UaStatus synced = syncStructure();
    return synced.isBad() ? synced : m_resources->saveConfiguration(blob);
}

UaStatus PubSubConfiguration::syncStructure()
{
    UaMutexGuard guard(mutex());
    // addConnection, addDataSet and removeChild set this flag. Without such a change the arrays
    // already match the object lists, and entries need not be moved.
    if (!m_resources->structureDirty)
    {
        return OpcUa_Good;
    }
    // Objects whose slot could not be allocated stay new; the next sync places them.
    const UaStatus result = syncArrays();
    if (result.isBad())
    {
        traceError(10, "Error PubSubConfiguration::syncStructure - not every object has a place in the structure [ret=0x%lx]",
                   static_cast<unsigned long>(result.statusCode()));
        // The flag stays set here, so the next save tries again to place the remaining objects.
        return result;
    }
    m_resources->structureDirty = false;
    return OpcUa_Good;
}

UaStatus PubSubConfiguration::syncArrays()
{
    // Entries left out at load stay in the array (moved down past removed entries) and keep
    // their slots; the objects take the other slots in order.
    detachHeld(m_removedConnections);
    detachHeld(m_removedDataSets);
    // The indices are collected before the removed objects are released, since the release may
    // destroy them.
    const std::vector<OpcUa_Int32> removedConnections = indicesOf(m_removedConnections);
    std::vector<OpcUa_Int32> skipped;
    for (OpcUa_Int32 index : m_skippedConnections)
    {
        // Each skipped entry moves down by the number of removed entries before it. With skipped 1
        // and 4 and removed 0 and 2, entry 1 moves to 0 and entry 4 to 2, which leaves slot 1 for
        // the connection that was at 3.
        const auto below = std::lower_bound(removedConnections.begin(), removedConnections.end(), index);
        skipped.push_back(index - static_cast<OpcUa_Int32>(below - removedConnections.begin()));
    }
    // Skipped entries count towards the new size, otherwise the array would be too short for both
    // them and the objects.
    UaStatus result = m_resources->reallocStructures(static_cast<OpcUa_UInt32>(m_connections.size() + skipped.size()),
                                                     removedConnections, static_cast<OpcUa_UInt32>(m_dataSets.size()),
                                                     indicesOf(m_removedDataSets));
    // Released only after the entries have been cleared. Objects held elsewhere live on with the
    // copy they took above; the others are destroyed without touching their old entry.
    releaseAll(m_removedConnections);
    releaseAll(m_removedDataSets);
    m_skippedConnections = skipped;

    OpcUa_PubSubConfigurationDataType* configuration = m_resources->configuration();
    // Loading and adding append to the list and removing keeps its order, so the list order equals
    // the entry order after compaction. Reordering m_dataSets would tie objects to the wrong
    // entries. If the array could not grow, the objects past its end are the newest ones and stay
    // unlinked.
    for (size_t i = 0; i < m_dataSets.size() && static_cast<OpcUa_Int32>(i) < configuration->NoOfPublishedDataSets; ++i)
    {
        m_dataSets[i]->relink(&configuration->PublishedDataSets[i], static_cast<OpcUa_Int32>(i));
    }
    OpcUa_Int32 slot = 0;
    size_t nextSkipped = 0;
    for (PubSubConnection* connection : m_connections)
    {
        // Steps over slots kept by skipped entries; a loop is needed because several may be
        // adjacent. With slots 0 and 2 skipped, the first connection takes slot 1 and the second
        // takes slot 3.
        while (nextSkipped < skipped.size() && skipped[nextSkipped] == slot)
        {
            ++slot;
            ++nextSkipped;
        }
        if (slot >= configuration->NoOfConnections)
        {
            break;
        }
        connection->relink(&configuration->Connections[slot], slot);
        // The connection is linked first, so that its child arrays are changed in their final
        // slot. An error does not stop the loop: the other connections are still synced and the
        // first bad status is reported.
        result = firstBad(result, connection->syncArrays());
        ++slot;
    }
    return result;
}

// Counts the loaded entries that have no object because of their transport profile;
// connectionCount() does not include them.
OpcUa_Int32 PubSubConfiguration::skippedConnectionCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_skippedConnections.size());
}

UaStringArray PubSubConfiguration::namespaceArray() const
{
    UaMutexGuard guard(mutex());
    ensureStructure();
    return m_resources->namespaceArray();
}

void PubSubConfiguration::setNamespaceArray(const UaStringArray& namespaces)
{
    UaMutexGuard guard(mutex());
    ensureStructure();
    m_resources->setNamespaceArray(namespaces);
}

bool PubSubConfiguration::isEnabled() const
{
    UaMutexGuard guard(mutex());
    ensureStructure();
    // A structure that could not be created reads as disabled, and setEnabled() has no effect in
    // that case.
    return m_resources->configuration() != nullptr && m_resources->configuration()->Enabled != OpcUa_False;
}

void PubSubConfiguration::setEnabled(bool enabled)
{
    UaMutexGuard guard(mutex());
    ensureStructure();
    if (m_resources->configuration() != nullptr)
    {
        m_resources->configuration()->Enabled = enabled ? OpcUa_True : OpcUa_False;
    }
}

// Builds a complete structure outside the array; the next sync moves it into a slot. Null means an
// unknown profile or no memory. The creation reference belongs to the tree, so a caller who wants
// to keep the object after its removal needs a reference of its own.
PubSubConnection* PubSubConfiguration::addConnection(OpcUa_Int32 transportProfile)
{
    UaMutexGuard guard(mutex());
    const char* uri = nullptr;
    switch (transportProfile)
    {
    case TransportUdpUadp: uri = ProfileUriUdpUadp; break;
    case TransportEthUadp: uri = ProfileUriEthUadp; break;
    case TransportAmqpUadp: uri = ProfileUriAmqpUadp; break;
    case TransportMqttUadp: uri = ProfileUriMqttUadp; break;
    default: return nullptr;
    }
    OpcUa_PubSubConnectionDataType* structure = PubSubConnection::newDataType();
    if (structure == nullptr)
    {
        return nullptr;
    }
    bool ok = createBody(structure->Address, OpcUa_NetworkAddressUrlDataType_EncodeableType) != nullptr;
    UaString(uri).copyOut(&structure->TransportProfileUri);
    if (transportProfile == TransportUdpUadp || transportProfile == TransportEthUadp)
    {
        auto* datagram = static_cast<OpcUa_DatagramConnectionTransportDataType*>(
            createBody(structure->TransportSettings, OpcUa_DatagramConnectionTransportDataType_EncodeableType));
        // Evaluation stops at the first failure, so the discovery address is created only when the
        // datagram body exists. Failures collect in `ok`, which leaves a single clean-up path
        // below.
        ok = ok && datagram != nullptr &&
             createBody(datagram->DiscoveryAddress, OpcUa_NetworkAddressUrlDataType_EncodeableType) != nullptr;
    }
    else
    {
        ok = ok && createBody(structure->TransportSettings, OpcUa_BrokerConnectionTransportDataType_EncodeableType) != nullptr;
    }
    if (!ok)
    {
        deleteStructure(OpcUa_PubSubConnectionDataType_EncodeableType, structure);
        return nullptr;
    }
    m_resources->structureDirty = true;
    auto* connection = new PubSubConnection(this, transportProfile, structure);
    m_connections.push_back(connection);
    return connection;
}

OpcUa_Int32 PubSubConfiguration::connectionCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_connections.size());
}

PubSubConnection* PubSubConfiguration::connectionAt(OpcUa_Int32 index) const
{
    UaMutexGuard guard(mutex());
    return childAt(m_connections, index);
}

UaStatus PubSubConfiguration::removeConnection(PubSubConnection* connection)
{
    UaMutexGuard guard(mutex());
    // A connection that was never synced is dropped at once, and without another reference the
    // pointer is dead after the call. A linked one waits in the removed list until the next sync
    // clears its entry. Null or an unknown pointer gives BadInvalidArgument.
    return removeChild(m_resources, m_connections, m_removedConnections, connection);
}

PublishedDataSet* PubSubConfiguration::addDataSet(const UaString& name, const UaStringArray& fieldNames,
                                                  const UaNodeIdArray& publishedVariables, const UaByteBuffer& builtInTypes,
                                                  const UaInt32Array& valueRanks)
{
    // The time is read once, so the major and minor version start out equal. The empty arrays
    // passed below select generated field ids and data types derived from the built-in types.
    const UaVersionTimeValue now(UaVersionTimeValue::currentVersionTime());
    return addDataSet(name, now, now, fieldNames, UaGuidArray(), publishedVariables, builtInTypes, UaNodeIdArray(),
                      valueRanks);
}

PublishedDataSet* PubSubConfiguration::addDataSet(const UaString& name, UaVersionTimeValue minorVersion,
                                                  UaVersionTimeValue majorVersion, const UaStringArray& fieldNames,
                                                  const UaGuidArray& fieldIds, const UaNodeIdArray& publishedVariables,
                                                  const UaByteBuffer& builtInTypes, const UaNodeIdArray& dataTypes,
                                                  const UaInt32Array& valueRanks)
{
    UaMutexGuard guard(mutex());
    // Only current data sets are compared, so the name of a removed one can be used again before
    // the next sync.
    if (hasChildNamed(m_dataSets, name))
    {
        traceProgramFlow(2, "Error PubSubConfiguration::addDataSet - DataSet with name %s already exists", name.utf8Text());
        return nullptr;
    }
    OpcUa_PublishedDataSetDataType* structure = PublishedDataSet::newDataType();
    if (structure == nullptr ||
        PublishedDataSet::fillDataType(structure, name, minorVersion, majorVersion, fieldNames, fieldIds,
                                       publishedVariables, builtInTypes, dataTypes, valueRanks)
            .isBad())
    {
        deleteStructure(OpcUa_PublishedDataSetDataType_EncodeableType, structure);
        // The status is not passed on: null stands for a duplicate name, mismatched arrays or
        // missing memory alike.
        return nullptr;
    }
    m_resources->structureDirty = true;
    auto* dataSet = new PublishedDataSet(m_resources, structure);
    m_dataSets.push_back(dataSet);
    return dataSet;
}

OpcUa_Int32 PubSubConfiguration::dataSetCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_dataSets.size());
}

PublishedDataSet* PubSubConfiguration::dataSetAt(OpcUa_Int32 index) const
{
    UaMutexGuard guard(mutex());
    return childAt(m_dataSets, index);
}

UaStatus PubSubConfiguration::removeDataSet(PublishedDataSet* dataSet)
{
    UaMutexGuard guard(mutex());
    return removeChild(m_resources, m_dataSets, m_removedDataSets, dataSet);
}

// Removed data sets are not found, even while their entries still wait for the next sync. The
// result carries no extra reference.
PublishedDataSet* PubSubConfiguration::findDataSet(const UaString& name) const
{
    UaMutexGuard guard(mutex());
    for (PublishedDataSet* dataSet : m_dataSets)
    {
        if (dataSet->name() == name)
        {
            return dataSet;
        }
    }
    return nullptr;
}

} // namespace PubSubBase
