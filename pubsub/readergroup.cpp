// ReaderGroup and DataSetReader.
#include "pubsub_p.h"

namespace PubSubBase {

// Wraps an entry that already belongs to the configuration. StatusLinked keeps the destructor from
// freeing it unless m_ownsEntry gets set, and index must be its position in the connection's
// ReaderGroups, since createChildren checks it against that array.
ReaderGroup::ReaderGroup(PubSubConnection* connection, OpcUa_ReaderGroupDataType* entry, OpcUa_Int32 index,
                         OpcUa_Int32 stackHandle)
    : PubSubGroup(connection->resources(), connection->transportProfile(), StatusLinked), m_connection(connection),
      m_entry(entry), m_index(index)
{
    m_stackHandle = stackHandle;
}

// Takes over ownStructure, which the destructor deletes because of StatusNew. The group has no
// slot in the connection's array yet, so index 0 is only a starting value until relink supplies
// the real one.
ReaderGroup::ReaderGroup(PubSubConnection* connection, OpcUa_ReaderGroupDataType* ownStructure)
    : PubSubGroup(connection->resources(), connection->transportProfile(), StatusNew), m_connection(connection),
      m_entry(ownStructure), m_index(0)
{
}

// Children go before the entry because linked readers point into m_entry->DataSetReaders; freeing
// the entry first would leave them with dangling pointers during their own release. A linked group
// that does not own its entry leaves it to the configuration.
ReaderGroup::~ReaderGroup()
{
    releaseChildren(m_removedReaders);
    releaseChildren(m_readers);
    if (m_status == StatusNew || m_ownsEntry)
    {
        deleteStructure(OpcUa_ReaderGroupDataType_EncodeableType, m_entry);
    }
}

// The readers follow only when detachEntry reports success, since their entries depend on the
// group's entry. Removed readers are included because they stay in their list until syncArrays
// releases them.
void ReaderGroup::detach()
{
    UaMutexGuard guard(mutex());
    if (detachEntry(this, m_entry, m_ownsEntry, OpcUa_ReaderGroupDataType_EncodeableType))
    {
        detachAll(m_readers);
        detachAll(m_removedReaders);
    }
}

void ReaderGroup::detachHeldDescendants()
{
    detachHeld(m_readers);
    detachHeld(m_removedReaders);
}

OpcUa_ReaderGroupDataType* ReaderGroup::newDataType()
{
    return static_cast<OpcUa_ReaderGroupDataType*>(newStructure(OpcUa_ReaderGroupDataType_EncodeableType));
}

// Builds the DataSetReader objects in array order. A StatusNew group gives each reader its own
// copy of the entry, while a linked group lets the readers point straight into the configuration.
// Repeating the call is harmless: once either list has an object nothing more is built, so no
// entry gets two objects.
UaStatus ReaderGroup::createChildren()
{
    UaMutexGuard guard(mutex());
    if (m_status == StatusRemoved || m_connection == nullptr)
    {
        return OpcUa_BadInvalidState; // no longer in a tree
    }
    // The removed list counts as well. If the only reader was removed but not yet released,
    // m_readers is empty while its entry may still be in the array, and building again would bring
    // that reader back.
    if (!m_readers.empty() || !m_removedReaders.empty())
    {
        return OpcUa_Good; // built before: the entries have their objects
    }
    if (m_status == StatusNew)
    {
        for (OpcUa_Int32 i = 0; i < m_entry->NoOfDataSetReaders; ++i)
        {
            OpcUa_DataSetReaderDataType* copy = DataSetReader::newDataType();
            if (copy == nullptr || OpcUa_IsBad(OpcUa_DataSetReaderDataType_CopyTo(&m_entry->DataSetReaders[i], copy)))
            {
                deleteStructure(OpcUa_DataSetReaderDataType_EncodeableType, copy);
                continue;
            }
            m_readers.push_back(new DataSetReader(this, copy));
        }
        return OpcUa_Good;
    }
    OpcUa_PubSubConfigurationDataType* structure = m_resources->configuration();
    if (structure == nullptr)
    {
        return OpcUa_Good;
    }
    // The index tests come before anything is built. In a configuration with three connections, a
    // connection index of 3 is already out of range and gives BadInternalError.
    if (m_connection->index() >= structure->NoOfConnections)
    {
        traceError(10, "Error ReaderGroup::createChildren - index outside Connnection array");
        return OpcUa_BadInternalError;
    }
    if (m_index >= m_connection->entry()->NoOfReaderGroups)
    {
        traceError(10, "Error ReaderGroup::createChildren - index outside ReaderGroup array");
        return OpcUa_BadInternalError;
    }
    for (OpcUa_Int32 i = 0; i < m_entry->NoOfDataSetReaders; ++i)
    {
        OpcUa_DataSetReaderDataType* entry = &m_entry->DataSetReaders[i];
        // The reader keeps the address of its array element, so whatever moves or compacts
        // DataSetReaders has to call relink afterwards, as syncArrays does. Its handle is looked
        // up by name below this group's handle.
        m_readers.push_back(new DataSetReader(
            this, entry, i, m_resources->lookupStackHandle(TypeDataSetReader, m_stackHandle, entry->Name,
                                                           i)));
    }
    return OpcUa_Good;
}

void ReaderGroup::relink(OpcUa_ReaderGroupDataType* slot, OpcUa_Int32 index)
{
    relinkEntry(this, m_entry, m_index, slot, index);
}

// The length passed in comes from m_readers, which includes readers added since the last sync, and
// the slots to drop come from m_removedReaders. The removed readers must therefore still be in
// their list when this runs.
UaStatus ReaderGroup::compactArrays()
{
    return compactTypedArray(m_entry->DataSetReaders, m_entry->NoOfDataSetReaders,
                             OpcUa_DataSetReaderDataType_EncodeableType, m_readers.size(), indicesOf(m_removedReaders))
               ? OpcUa_Good
               : OpcUa_BadOutOfMemory;
}

// Brings the raw array into line with the object lists. The order matters: detachHeld runs while
// the old slots still exist, compaction then reads the indices of the removed readers, and only
// after that may those be released. Finally the remaining readers are pointed at their slots. For
// A, B, C with B removed, m_readers holds A and C, so C goes from index 2 to index 1.
UaStatus ReaderGroup::syncArrays()
{
    detachHeld(m_removedReaders);
    const UaStatus result = compactArrays();
    releaseAll(m_removedReaders);
    // The second bound covers a failed compaction, where the array may still be shorter than
    // m_readers. Readers beyond its end keep their former entry instead of being linked past the
    // array.
    for (size_t i = 0; i < m_readers.size() && static_cast<OpcUa_Int32>(i) < m_entry->NoOfDataSetReaders; ++i)
    {
        m_readers[i]->relink(&m_entry->DataSetReaders[i], static_cast<OpcUa_Int32>(i));
    }
    return result;
}

PUBSUB_STRING_ACCESSORS(ReaderGroup, name, setName, Name)
PUBSUB_BOOL_ACCESSORS(ReaderGroup, isEnabled, setEnabled, Enabled)
PUBSUB_SCALAR_ACCESSORS(ReaderGroup, maxNetworkMessageSize, setMaxNetworkMessageSize, OpcUa_UInt32, MaxNetworkMessageSize)

OpcUa_Int32 ReaderGroup::dataSetReaderCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_readers.size());
}

DataSetReader* ReaderGroup::dataSetReaderAt(OpcUa_Int32 index) const
{
    UaMutexGuard guard(mutex());
    return childAt(m_readers, index);
}

// The reader goes to m_removedReaders instead of being dropped at once, because compactArrays
// still needs its index to find the slot that has to leave the array.
UaStatus ReaderGroup::removeDataSetReader(DataSetReader* reader)
{
    UaMutexGuard guard(mutex());
    return removeChild(m_resources, m_readers, m_removedReaders, reader);
}

// Creates a reader that matches a given writer. The settings are checked against this group's
// transport profile, the name against the existing readers, and createDataSetReader then fills a
// new structure. A refusal returns null and leaves m_readers unchanged. The new reader owns its
// structure until it is linked to a slot.
DataSetReader* ReaderGroup::addDataSetReader(const UaString& name, bool enabled, const UaVariant& publisherId,
                                             const OpcUa_WriterGroupDataType* writerGroup,
                                             const OpcUa_DataSetWriterDataType* writer, OpcUa_Double messageReceiveTimeout,
                                             OpcUa_Double receiveOffset, OpcUa_Double processingOffset,
                                             const OpcUa_DataSetMetaDataType* metaData)
{
    UaMutexGuard guard(mutex());
    if (writerGroup == nullptr || writer == nullptr)
    {
        return nullptr;
    }
    const bool messageMatch = decodedBody(writerGroup->MessageSettings, EncodingUadpWriterGroupMessage) != nullptr &&
                              decodedBody(writer->MessageSettings, EncodingUadpDataSetWriterMessage) != nullptr;
    const bool groupBroker = decodedBody(writerGroup->TransportSettings, EncodingBrokerWriterGroupTransport) != nullptr;
    const bool writerBroker = decodedBody(writer->TransportSettings, EncodingBrokerDataSetWriterTransport) != nullptr;
    // Datagram profiles accept no broker transport settings, so having them on either side is
    // enough to refuse. The message error is traced before the transport test can return, so a
    // writer wrong in both respects leaves both errors in the trace.
    if (m_transportProfile == TransportUdpUadp || m_transportProfile == TransportEthUadp)
    {
        if (!messageMatch)
        {
            traceError(10, "Error ReaderGroup::addDataSetReader - message settings of writer do not match Datagram UADP of reader group");
        }
        if (groupBroker || writerBroker)
        {
            traceError(10, "Error ReaderGroup::addDataSetReader - transport settings of writer do not match Datagram UADP of reader group");
            return nullptr;
        }
        if (!messageMatch)
        {
            return nullptr;
        }
    }
    else if (m_transportProfile == TransportAmqpUadp || m_transportProfile == TransportMqttUadp)
    {
        if (!messageMatch)
        {
            traceError(10, "Error ReaderGroup::addDataSetReader - message settings of writer do not match Broker UADP of reader group");
        }
        if (!(groupBroker && writerBroker))
        {
            traceError(10, "Error ReaderGroup::addDataSetReader - transport settings of writer do not match Broker UADP of reader group");
            return nullptr;
        }
        if (!messageMatch)
        {
            return nullptr;
        }
    }
    // Stack handles are found by name: a second reader of the same name is refused.
    if (hasChildNamed(m_readers, name))
    {
        traceProgramFlow(2, "Error ReaderGroup::addDataSetReader - DataSetReader with name %s already exists", name.utf8Text());
        return nullptr;
    }
    OpcUa_DataSetReaderDataType* structure = DataSetReader::newDataType();
    if (structure == nullptr ||
        DataSetReader::createDataSetReader(structure, name, enabled, publisherId, writerGroup, messageReceiveTimeout,
                                           receiveOffset, processingOffset, writer, metaData)
            .isBad())
    {
        deleteStructure(OpcUa_DataSetReaderDataType_EncodeableType, structure);
        return nullptr;
    }
    m_resources->structureDirty = true;
    auto* reader = new DataSetReader(this, structure);
    m_readers.push_back(reader);
    return reader;
}

// ------------------------------------------------------------------------------- DataSetReader

DataSetReader::DataSetReader(ReaderGroup* group, OpcUa_DataSetReaderDataType* entry, OpcUa_Int32 index,
                             OpcUa_Int32 stackHandle)
    : PubSubObject(group->resources(), group->transportProfile(), StatusLinked), m_group(group), m_entry(entry),
      m_index(index)
{
    m_stackHandle = stackHandle;
    // With -1 there is no handle to register. Otherwise the object becomes the handle's user data,
    // so that the stack's handle leads back to this reader.
    if (stackHandle != -1)
    {
        m_resources->setUserDataForHandle(static_cast<OpcUa_UInt32>(stackHandle), this);
    }
}

DataSetReader::DataSetReader(ReaderGroup* group, OpcUa_DataSetReaderDataType* ownStructure)
    : PubSubObject(group->resources(), group->transportProfile(), StatusNew), m_group(group), m_entry(ownStructure),
      m_index(0)
{
}

// Follows the same ownership rule as the group. A linked entry is an element inside the group's
// array and could not be freed on its own.
DataSetReader::~DataSetReader()
{
    if (m_status == StatusNew || m_ownsEntry)
    {
        deleteStructure(OpcUa_DataSetReaderDataType_EncodeableType, m_entry);
    }
}

void DataSetReader::detach()
{
    UaMutexGuard guard(mutex());
    detachEntry(this, m_entry, m_ownsEntry, OpcUa_DataSetReaderDataType_EncodeableType);
}

OpcUa_DataSetReaderDataType* DataSetReader::newDataType()
{
    return static_cast<OpcUa_DataSetReaderDataType*>(newStructure(OpcUa_DataSetReaderDataType_EncodeableType));
}

// Fills reader as the receiving counterpart of a writer group and one of its writers; timeout and
// offsets come from the caller. reader must be an initialised structure, since it is cleared
// first. Errors are collected in result, and a bad result clears the structure again at the end,
// so a failed call leaves no half-filled reader.
UaStatus DataSetReader::createDataSetReader(OpcUa_DataSetReaderDataType* reader, const UaString& name, bool enabled,
                                            const UaVariant& publisherId, const OpcUa_WriterGroupDataType* writerGroup,
                                            OpcUa_Double messageReceiveTimeout, OpcUa_Double receiveOffset,
                                            OpcUa_Double processingOffset, const OpcUa_DataSetWriterDataType* writer,
                                            const OpcUa_DataSetMetaDataType* metaData)
{
    if (reader == nullptr || writerGroup == nullptr || writer == nullptr)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_DataSetReaderDataType_Clear(reader);
    UaStatus result;
    name.copyOut(&reader->Name);
    reader->Enabled = enabled ? OpcUa_True : OpcUa_False;
    publisherId.copyOut(&reader->PublisherId);
    reader->WriterGroupId = writerGroup->WriterGroupId;
    copyEnum(reader->SecurityMode, writerGroup->SecurityMode);
    // Security group and key services are copied only for signing modes. With None, the value 1,
    // or Invalid, 0, both stay empty, in line with setSecurityMode.
    if (enumValue(writerGroup->SecurityMode) > OpcUa_MessageSecurityMode_None)
    {
        UaString(&writerGroup->SecurityGroupId).copyOut(&reader->SecurityGroupId);
        // services holds a copy of the group's array, and releaseRaw hands that copy to reader.
        // The length is read first, while the container still has its elements.
        UaEndpointDescriptions services(writerGroup->NoOfSecurityKeyServices, writerGroup->SecurityKeyServices);
        reader->NoOfSecurityKeyServices = static_cast<OpcUa_Int32>(services.length());
        reader->SecurityKeyServices = services.releaseRaw();
    }
    reader->DataSetWriterId = writer->DataSetWriterId;
    if (metaData != nullptr && OpcUa_IsBad(OpcUa_DataSetMetaDataType_CopyTo(metaData, &reader->DataSetMetaData)))
    {
        result = OpcUa_BadOutOfMemory;
    }
    copyEnum(reader->DataSetFieldContentMask, writer->DataSetFieldContentMask);
    reader->MessageReceiveTimeout = messageReceiveTimeout;
    reader->KeyFrameCount = writer->KeyFrameCount;
    UaString(&writerGroup->HeaderLayoutUri).copyOut(&reader->HeaderLayoutUri);

    const auto* groupMessage = static_cast<const OpcUa_UadpWriterGroupMessageDataType*>(
        decodedBody(writerGroup->MessageSettings, EncodingUadpWriterGroupMessage));
    const auto* writerMessage = static_cast<const OpcUa_UadpDataSetWriterMessageDataType*>(
        decodedBody(writer->MessageSettings, EncodingUadpDataSetWriterMessage));
    // The reader's settings combine both sides, so group and writer must each have UADP settings.
    // If either lacks them, the call fails with BadInvalidArgument.
    if (groupMessage != nullptr && writerMessage != nullptr)
    {
        auto* message = static_cast<OpcUa_UadpDataSetReaderMessageDataType*>(
            createBody(reader->MessageSettings, OpcUa_UadpDataSetReaderMessageDataType_EncodeableType));
        if (message != nullptr)
        {
            message->GroupVersion = groupMessage->GroupVersion;
            message->NetworkMessageNumber = writerMessage->NetworkMessageNumber;
            message->DataSetOffset = writerMessage->DataSetOffset;
            copyEnum(message->NetworkMessageContentMask, groupMessage->NetworkMessageContentMask);
            copyEnum(message->DataSetMessageContentMask, writerMessage->DataSetMessageContentMask);
            message->PublishingInterval = writerGroup->PublishingInterval;
            message->ReceiveOffset = receiveOffset;
            message->ProcessingOffset = processingOffset;
        }
    }
    else
    {
        traceError(10, "Error DataSetReader::createDataSetReader - pWriterGroup->MessageSettings do not match pDataSetWriter->MessageSettings");
        result = OpcUa_BadInvalidArgument;
    }

    const auto* groupBroker = static_cast<const OpcUa_BrokerWriterGroupTransportDataType*>(
        decodedBody(writerGroup->TransportSettings, EncodingBrokerWriterGroupTransport));
    const auto* writerBroker = static_cast<const OpcUa_BrokerDataSetWriterTransportDataType*>(
        decodedBody(writer->TransportSettings, EncodingBrokerDataSetWriterTransport));
    if (groupBroker != nullptr && writerBroker != nullptr)
    {
        auto* transport = static_cast<OpcUa_BrokerDataSetReaderTransportDataType*>(
            createBody(reader->TransportSettings, OpcUa_BrokerDataSetReaderTransportDataType_EncodeableType));
        if (transport != nullptr)
        {
            // The writer's own queue wins and the group's queue is the fallback: an empty
            // QueueName at the writer and "line1" at the group give a reader on "line1".
            const UaString writerQueue(&writerBroker->QueueName);
            (writerQueue.byteSize() > 0 ? writerQueue : UaString(&groupBroker->QueueName)).copyOut(&transport->QueueName);
            // The value 0 means not specified, so the choice goes from writer to group to
            // BestEffort. With 0 at the writer and AtLeastOnce at the group the reader gets
            // AtLeastOnce; with 0 at both it gets BestEffort.
            if (enumValue(writerBroker->RequestedDeliveryGuarantee) != 0)
            {
                copyEnum(transport->RequestedDeliveryGuarantee, writerBroker->RequestedDeliveryGuarantee);
            }
            else if (enumValue(groupBroker->RequestedDeliveryGuarantee) != 0)
            {
                copyEnum(transport->RequestedDeliveryGuarantee, groupBroker->RequestedDeliveryGuarantee);
            }
            else
            {
                transport->RequestedDeliveryGuarantee = OpcUa_BrokerTransportQualityOfService_BestEffort;
            }
            UaString(&writerBroker->MetaDataQueueName).copyOut(&transport->MetaDataQueueName);
        }
    }
    else if (groupBroker != nullptr)
    {
        // Reached when only the group has broker settings. When neither side has them, as with
        // datagram transport, the reader's TransportSettings simply stay cleared.
        traceError(10, "Error DataSetReader::createDataSetReader - pWriterGroup->TransportSettings do not match pDataSetWriter->TransportSettings");
        result = OpcUa_BadInvalidArgument;
    }
    if (result.isBad())
    {
        OpcUa_DataSetReaderDataType_Clear(reader);
    }
    return result;
}

void DataSetReader::relink(OpcUa_DataSetReaderDataType* slot, OpcUa_Int32 index)
{
    relinkEntry(this, m_entry, m_index, slot, index);
}

PUBSUB_STRING_ACCESSORS(DataSetReader, name, setName, Name)
PUBSUB_BOOL_ACCESSORS(DataSetReader, isEnabled, setEnabled, Enabled)
PUBSUB_VARIANT_ACCESSORS(DataSetReader, publisherId, setPublisherId, PublisherId)
PUBSUB_SCALAR_ACCESSORS(DataSetReader, writerGroupId, setWriterGroupId, OpcUa_UInt16, WriterGroupId)
PUBSUB_SCALAR_ACCESSORS(DataSetReader, dataSetWriterId, setDataSetWriterId, OpcUa_UInt16, DataSetWriterId)
PUBSUB_SCALAR_ACCESSORS(DataSetReader, messageReceiveTimeout, setMessageReceiveTimeout, OpcUa_Double, MessageReceiveTimeout)
PUBSUB_SCALAR_ACCESSORS(DataSetReader, keyFrameCount, setKeyFrameCount, OpcUa_UInt32, KeyFrameCount)
PUBSUB_STRING_ACCESSORS(DataSetReader, headerLayoutUri, setHeaderLayoutUri, HeaderLayoutUri)
PUBSUB_STRING_ACCESSORS(DataSetReader, securityGroupId, setSecurityGroupId, SecurityGroupId)

OpcUa_UInt32 DataSetReader::dataSetFieldContentMask() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_UInt32>(enumValue(m_entry->DataSetFieldContentMask));
}

void DataSetReader::setDataSetFieldContentMask(OpcUa_UInt32 mask)
{
    UaMutexGuard guard(mutex());
    markModified();
    m_entry->DataSetFieldContentMask = static_cast<OpcUa_DataSetFieldContentMask>(mask);
}

void DataSetReader::setDataSetMetaData(const UaDataSetMetaDataValue& metaData)
{
    // Under the lock like every other writer of the entry.
    UaMutexGuard guard(mutex());
    OpcUa_DataSetMetaDataType_Clear(&m_entry->DataSetMetaData);
    metaData.copyOut(&m_entry->DataSetMetaData);
}

OpcUa_Int32 DataSetReader::securityMode() const
{
    UaMutexGuard guard(mutex());
    return enumValue(m_entry->SecurityMode);
}

// A mode below Sign also drops the security group and the key services. None, 1, is less than
// Sign, 2, so both are cleared; going back to Sign later does not restore them, and the caller has
// to set them again.
void DataSetReader::setSecurityMode(OpcUa_Int32 mode)
{
    UaMutexGuard guard(mutex());
    markModified();
    m_entry->SecurityMode = static_cast<OpcUa_MessageSecurityMode>(mode);
    if (mode < OpcUa_MessageSecurityMode_Sign)
    {
        OpcUa_String_Clear(&m_entry->SecurityGroupId);
        // The temporary adopts the raw array and frees it at the end of the statement. Count and
        // pointer are reset right after, or the entry would still refer to freed memory.
        UaEndpointDescriptions().adoptRaw(m_entry->NoOfSecurityKeyServices, m_entry->SecurityKeyServices);
        m_entry->NoOfSecurityKeyServices = 0;
        m_entry->SecurityKeyServices = nullptr;
    }
}

void DataSetReader::setSecurityKeyServices(const UaEndpointDescriptions& services)
{
    UaMutexGuard guard(mutex());
    markModified();
    UaEndpointDescriptions().adoptRaw(m_entry->NoOfSecurityKeyServices, m_entry->SecurityKeyServices);
    UaEndpointDescriptions copy(services);
    m_entry->NoOfSecurityKeyServices = static_cast<OpcUa_Int32>(copy.length());
    m_entry->SecurityKeyServices = copy.releaseRaw();
}

UaStatus DataSetReader::getBrokerTransportSettings(UaBrokerDataSetReaderTransportValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaBrokerDataSetReaderTransportValue, OpcUa_BrokerDataSetReaderTransportDataType>(
        m_entry->TransportSettings, EncodingBrokerDataSetReaderTransport, settings);
}

UaStatus DataSetReader::setBrokerTransportSettings(const UaBrokerDataSetReaderTransportValue& settings)
{
    UaMutexGuard guard(mutex());
    return setSettings<UaBrokerDataSetReaderTransportValue, OpcUa_BrokerDataSetReaderTransportDataType>(
        this, m_entry->TransportSettings, EncodingBrokerDataSetReaderTransport, settings, OpcUa_BadInvalidState);
}

UaStatus DataSetReader::getUadpMessageSettings(UaUadpDataSetReaderMessageValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType>(
        m_entry->MessageSettings, EncodingUadpDataSetReaderMessage, settings, OpcUa_BadInvalidArgument);
}

UaStatus DataSetReader::setUadpMessageSettings(const UaUadpDataSetReaderMessageValue& settings)
{
    UaMutexGuard guard(mutex());
    return setSettings<UaUadpDataSetReaderMessageValue, OpcUa_UadpDataSetReaderMessageDataType>(
        this, m_entry->MessageSettings, EncodingUadpDataSetReaderMessage, settings, OpcUa_BadInvalidArgument);
}

// Returns a pointer into the entry and takes no lock, so the caller must hold the mutex while
// using it. The result is null when SubscribedDataSet holds something else, such as a mirror.
OpcUa_TargetVariablesDataType* DataSetReader::targetVariables() const
{
    return static_cast<OpcUa_TargetVariablesDataType*>(decodedBody(m_entry->SubscribedDataSet, EncodingTargetVariables));
}

UaStatus DataSetReader::getTargetVariables(UaFieldTargetDataTypes& targets) const
{
    UaMutexGuard guard(mutex()); // a copy, safe against a setter on another thread
    targets.removeAll();
    const OpcUa_TargetVariablesDataType* body = targetVariables();
    if (body == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    return targets.copyFromRaw(body->NoOfTargetVariables, body->TargetVariables);
}

// With takeOver the elements of targets move into the entry and targets is left empty; otherwise
// they are copied. If no body can be created, the call returns early and targets keeps its
// elements even with takeOver. The same field holds the mirror setting, so this and
// setSubscribedDataSetMirror replace each other.
void DataSetReader::setTargetVariables(UaFieldTargetDataTypes& targets, bool takeOver)
{
    UaMutexGuard guard(mutex());
    markModified();
    auto* body = static_cast<OpcUa_TargetVariablesDataType*>(
        createBody(m_entry->SubscribedDataSet, OpcUa_TargetVariablesDataType_EncodeableType));
    if (body == nullptr)
    {
        return;
    }
    UaFieldTargetDataTypes copy;
    UaFieldTargetDataTypes& source = takeOver ? targets : copy;
    if (!takeOver)
    {
        copy = targets;
    }
    body->NoOfTargetVariables = static_cast<OpcUa_Int32>(source.length());
    body->TargetVariables = source.releaseRaw();
}

OpcUa_SubscribedDataSetMirrorDataType* DataSetReader::subscribedDataSetMirror() const
{
    return static_cast<OpcUa_SubscribedDataSetMirrorDataType*>(
        decodedBody(m_entry->SubscribedDataSet, EncodingSubscribedDataSetMirror));
}

// Writes to the field that setTargetVariables uses, so target variables set earlier are gone
// afterwards and getTargetVariables returns BadInvalidState.
void DataSetReader::setSubscribedDataSetMirror(const UaString& parentNodeName)
{
    UaMutexGuard guard(mutex());
    markModified();
    auto* body = static_cast<OpcUa_SubscribedDataSetMirrorDataType*>(
        createBody(m_entry->SubscribedDataSet, OpcUa_SubscribedDataSetMirrorDataType_EncodeableType));
    if (body != nullptr)
    {
        parentNodeName.copyOut(&body->ParentNodeName);
    }
}

} // namespace PubSubBase
