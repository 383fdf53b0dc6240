// WriterGroup and its fixed UADP layout.
#include <uabase/uadatetime.h>

#include "pubsub_p.h"

namespace PubSubBase {

// Builds a group over an entry that already sits in the configuration structure. The object does
// not own that memory unless m_ownsEntry is set later, so the destructor leaves a linked entry
// alone.
WriterGroup::WriterGroup(PubSubConnection* connection, OpcUa_WriterGroupDataType* entry, OpcUa_Int32 index,
                         OpcUa_Int32 stackHandle)
    : PubSubGroup(connection->resources(), connection->transportProfile(), StatusLinked), m_connection(connection),
      m_entry(entry), m_index(index)
{
    m_stackHandle = stackHandle;
    // A handle of -1 means there is no stack object to register with. Any other value ties this
    // object to its handle as user data.
    if (stackHandle != -1)
    {
        m_resources->setUserDataForHandle(static_cast<OpcUa_UInt32>(stackHandle), this);
    }
}

// Takes over ownStructure: the group starts as StatusNew, and as long as it keeps that status the
// destructor deletes the structure. The index 0 is only a starting value, since the entry has no
// slot in an array until relink() supplies one.
WriterGroup::WriterGroup(PubSubConnection* connection, OpcUa_WriterGroupDataType* ownStructure)
    : PubSubGroup(connection->resources(), connection->transportProfile(), StatusNew), m_connection(connection),
      m_entry(ownStructure), m_index(0)
{
}

WriterGroup::~WriterGroup()
{
    // Writers built from a linked entry point into m_entry->DataSetWriters, so they have to go
    // before the structure itself can be deleted.
    releaseChildren(m_removedWriters);
    releaseChildren(m_writers);
    if (m_status == StatusNew || m_ownsEntry)
    {
        deleteStructure(OpcUa_WriterGroupDataType_EncodeableType, m_entry);
    }
}

// The writers are detached only when detachEntry() returns true for the group's own entry;
// otherwise they are left as they are. Removed writers are included because they can still refer
// to their old entries.
void WriterGroup::detach()
{
    UaMutexGuard guard(mutex());
    if (detachEntry(this, m_entry, m_ownsEntry, OpcUa_WriterGroupDataType_EncodeableType))
    {
        detachAll(m_writers);
        detachAll(m_removedWriters);
    }
}

void WriterGroup::detachHeldDescendants()
{
    detachHeld(m_writers);
    detachHeld(m_removedWriters);
}

OpcUa_WriterGroupDataType* WriterGroup::newDataType()
{
    return static_cast<OpcUa_WriterGroupDataType*>(newStructure(OpcUa_WriterGroupDataType_EncodeableType));
}

// Fills a structure supplied by the caller and keeps no reference to it. On an error return it may
// be half filled, and it still belongs to the caller, who has to delete it. A header layout other
// than the two named ones leaves HeaderLayoutUri untouched.
UaStatus WriterGroup::fillDataType(OpcUa_WriterGroupDataType* structure, const UaString& name, bool enabled,
                                   OpcUa_UInt16 writerGroupId, OpcUa_Int32 headerLayout, OpcUa_Double publishingInterval,
                                   OpcUa_Double keepAliveTime, OpcUa_Double publishingOffset, OpcUa_Double samplingOffset,
                                   OpcUa_Int32 transportProfile, OpcUa_UInt32 maxNetworkMessageSize)
{
    if (structure == nullptr)
    {
        return OpcUa_BadInvalidArgument;
    }
    name.copyOut(&structure->Name);
    structure->Enabled = enabled ? OpcUa_True : OpcUa_False;
    structure->SecurityMode = OpcUa_MessageSecurityMode_None;
    structure->WriterGroupId = writerGroupId;
    structure->PublishingInterval = publishingInterval;
    structure->KeepAliveTime = keepAliveTime;
    structure->MaxNetworkMessageSize = maxNetworkMessageSize;
    if (headerLayout == HeaderLayoutPeriodicFixed)
    {
        UaString(HeaderLayoutUriPeriodicFixed).copyOut(&structure->HeaderLayoutUri);
    }
    else if (headerLayout == HeaderLayoutDynamic)
    {
        UaString(HeaderLayoutUriDynamic).copyOut(&structure->HeaderLayoutUri);
    }
    // The transport body has to match the profile: UDP and Ethernet get datagram settings, and
    // every other profile gets broker settings.
    if (transportProfile == TransportUdpUadp || transportProfile == TransportEthUadp)
    {
        if (createBody(structure->TransportSettings, OpcUa_DatagramWriterGroupTransportDataType_EncodeableType) == nullptr)
        {
            return OpcUa_BadOutOfMemory;
        }
    }
    else
    {
        auto* broker = static_cast<OpcUa_BrokerWriterGroupTransportDataType*>(
            createBody(structure->TransportSettings, OpcUa_BrokerWriterGroupTransportDataType_EncodeableType));
        if (broker == nullptr)
        {
            return OpcUa_BadOutOfMemory;
        }
        broker->RequestedDeliveryGuarantee = OpcUa_BrokerTransportQualityOfService_BestEffort;
    }
    auto* message = static_cast<OpcUa_UadpWriterGroupMessageDataType*>(
        createBody(structure->MessageSettings, OpcUa_UadpWriterGroupMessageDataType_EncodeableType));
    if (message == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    message->GroupVersion = UaVersionTimeValue::currentVersionTime();
    // The masks are sums of the Mask bits further down. 0x3F is 0x1 + 0x2 + 0x4 + 0x8 + 0x10 +
    // 0x20, the publisher id and the complete group header. 0x41 is 0x1 + 0x40, the publisher id
    // and the payload header. setUadpMessageSettings() insists on the same two values, so both
    // places must change together.
    if (headerLayout == HeaderLayoutPeriodicFixed)
    {
        message->DataSetOrdering = OpcUa_DataSetOrderingType_AscendingWriterId;
        message->NetworkMessageContentMask = static_cast<OpcUa_UadpNetworkMessageContentMask>(0x3F);
    }
    else
    {
        message->DataSetOrdering = OpcUa_DataSetOrderingType_Undefined;
        message->NetworkMessageContentMask = static_cast<OpcUa_UadpNetworkMessageContentMask>(0x41);
    }
    // Offsets below -1 are raised to -1: -5 is stored as -1, while -0.5 is kept.
    message->SamplingOffset = samplingOffset < -1.0 ? -1.0 : samplingOffset;
    message->PublishingOffset = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Double)));
    if (message->PublishingOffset == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    // The count is set only once the buffer exists, so a failed allocation never leaves a count of
    // 1 with a null array.
    message->NoOfPublishingOffset = 1;
    message->PublishingOffset[0] = publishingOffset < -1.0 ? -1.0 : publishingOffset;
    return OpcUa_Good;
}

// Creates the writer objects for the entries in m_entry. A new group gives each writer its own
// copy of the entry, whereas a linked group hands out pointers into the array together with index
// and stack handle. Calling it again once writers exist changes nothing.
UaStatus WriterGroup::createChildren()
{
    UaMutexGuard guard(mutex());
    if (m_status == StatusRemoved || m_connection == nullptr || m_connection->configuration() == nullptr)
    {
        return OpcUa_BadInvalidState; // no longer in a tree
    }
    // Removed writers count as well: a group whose writers have all been removed must not have
    // them created a second time from entries that are still in the array.
    if (!m_writers.empty() || !m_removedWriters.empty())
    {
        return OpcUa_Good; // built before: the entries have their objects
    }
    PubSubConfiguration* configuration = m_connection->configuration();
    if (m_status == StatusNew)
    {
        for (OpcUa_Int32 j = 0; j < m_entry->NoOfDataSetWriters; ++j)
        {
            OpcUa_DataSetWriterDataType* copy = DataSetWriter::newDataType();
            if (copy == nullptr || OpcUa_IsBad(OpcUa_DataSetWriterDataType_CopyTo(&m_entry->DataSetWriters[j], copy)))
            {
                deleteStructure(OpcUa_DataSetWriterDataType_EncodeableType, copy);
                continue;
            }
            m_writers.push_back(new DataSetWriter(this, copy, configuration->findDataSet(UaString(&copy->DataSetName))));
        }
        return OpcUa_Good;
    }
    // With no configuration structure to link to, the call succeeds and creates no writers.
    OpcUa_PubSubConfigurationDataType* structure = m_resources->configuration();
    if (structure == nullptr)
    {
        return OpcUa_Good;
    }
    // The stored indices are checked against the current array lengths before any entry is linked,
    // so a group whose position no longer exists is reported as an internal error.
    if (m_connection->index() >= structure->NoOfConnections)
    {
        traceError(10, "Error WriterGroup::createChildren - index outside Connnection array");
        return OpcUa_BadInternalError;
    }
    if (m_index >= m_connection->entry()->NoOfWriterGroups)
    {
        traceError(10, "Error WriterGroup::createChildren - index outside WriterGroup array");
        return OpcUa_BadInternalError;
    }
    for (OpcUa_Int32 j = 0; j < m_entry->NoOfDataSetWriters; ++j)
    {
        OpcUa_DataSetWriterDataType* entry = &m_entry->DataSetWriters[j];
        // The writer keeps a pointer to its array element, not a copy. Anything that moves or
        // shrinks DataSetWriters must therefore be followed by relink(), as syncArrays() does.
        m_writers.push_back(new DataSetWriter(this, entry, j,
                                              m_resources->lookupStackHandle(TypeDataSetWriter, m_stackHandle, entry->Name,
                                                                                j),
                                              configuration->findDataSet(UaString(&entry->DataSetName))));
    }
    return OpcUa_Good;
}

void WriterGroup::relink(OpcUa_WriterGroupDataType* slot, OpcUa_Int32 index)
{
    relinkEntry(this, m_entry, m_index, slot, index);
}

// Squeezes the removed writers' slots out of the DataSetWriters array, given the number of
// remaining writers and the indices of the removed ones. It must run while m_removedWriters still
// holds those objects. Any failure is reported as out of memory.
UaStatus WriterGroup::compactArrays()
{
    return compactTypedArray(m_entry->DataSetWriters, m_entry->NoOfDataSetWriters,
                             OpcUa_DataSetWriterDataType_EncodeableType, m_writers.size(), indicesOf(m_removedWriters))
               ? OpcUa_Good
               : OpcUa_BadOutOfMemory;
}

// Brings the entry array back in line with m_writers after removals. The order matters: removed
// writers held elsewhere are detached while their entries still exist, compaction then reads the
// removed indices, and only after that are the removed objects released.
UaStatus WriterGroup::syncArrays()
{
    detachHeld(m_removedWriters);
    const UaStatus result = compactArrays();
    releaseAll(m_removedWriters);
    // Compaction can move entries, so each writer gets its new address and index. If writers 0, 1
    // and 2 exist and 1 was removed, the former writer 2 now belongs to slot 1. The second bound
    // keeps the loop inside the array when it holds fewer entries than there are writers.
    for (size_t i = 0; i < m_writers.size() && static_cast<OpcUa_Int32>(i) < m_entry->NoOfDataSetWriters; ++i)
    {
        m_writers[i]->relink(&m_entry->DataSetWriters[i], static_cast<OpcUa_Int32>(i));
    }
    return result;
}

OpcUa_Int32 WriterGroup::dataSetWriterCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_writers.size());
}

DataSetWriter* WriterGroup::dataSetWriterAt(OpcUa_Int32 index) const
{
    UaMutexGuard guard(mutex());
    return childAt(m_writers, index);
}

// The writer goes through m_removedWriters instead of just being dropped, because compactArrays()
// needs its index later to take the entry out of the array.
UaStatus WriterGroup::removeDataSetWriter(DataSetWriter* writer)
{
    UaMutexGuard guard(mutex());
    return removeChild(m_resources, m_writers, m_removedWriters, writer);
}

// Takes no lock itself; both callers already hold the mutex. Only m_writers is searched, so the
// name of a removed writer can be used again.
bool WriterGroup::hasWriterNamed(const UaString& name) const
{
    if (hasChildNamed(m_writers, name))
    {
        traceProgramFlow(2, "Error WriterGroup::addDataSetWriter - DataSetWriter with name %s already exists", name.utf8Text());
        return true;
    }
    return false;
}

// Adds a writer from a copy of the caller's settings, which stay with the caller. Returns null for
// null settings, a name already in use or a failed copy. The data set is looked up by name and is
// null when the group has no configuration.
DataSetWriter* WriterGroup::addDataSetWriter(const OpcUa_DataSetWriterDataType* settings)
{
    UaMutexGuard guard(mutex());
    if (settings == nullptr || hasWriterNamed(UaString(&settings->Name)))
    {
        return nullptr;
    }
    PubSubConfiguration* configuration = m_connection != nullptr ? m_connection->configuration() : nullptr;
    PublishedDataSet* dataSet =
        configuration != nullptr ? configuration->findDataSet(UaString(&settings->DataSetName)) : nullptr;
    OpcUa_DataSetWriterDataType* copy = DataSetWriter::newDataType();
    if (copy == nullptr || OpcUa_IsBad(OpcUa_DataSetWriterDataType_CopyTo(settings, copy)))
    {
        deleteStructure(OpcUa_DataSetWriterDataType_EncodeableType, copy);
        return nullptr;
    }
    m_resources->structureDirty = true;
    auto* writer = new DataSetWriter(this, copy, dataSet);
    m_writers.push_back(writer);
    const OpcUa_Int32 layout = headerLayout();
    // With one of the two named layouts the content masks from the settings are overwritten, so
    // that the writer's messages match the group's header layout. With any other layout the
    // supplied masks stay. Message number and offset are not computed here, unlike in
    // createDataSetWriter().
    if (layout == HeaderLayoutPeriodicFixed || layout == HeaderLayoutDynamic)
    {
        writer->setDataSetFieldContentMask(layout == HeaderLayoutPeriodicFixed ? 0x20 : 0);
        UaUadpDataSetWriterMessageValue message;
        if (writer->getUadpMessageSettings(message).isGood())
        {
            message.assignDataSetMessageContentMask(
                static_cast<OpcUa_UadpDataSetMessageContentMask>(layout == HeaderLayoutPeriodicFixed ? 0x24 : 0x35));
            writer->setUadpMessageSettings(message);
        }
    }
    return writer;
}

// Builds a writer from single values, for UADP transport profiles only. A null dataSet is accepted
// and gives an empty data set name. Returns null if the profile or name is refused or the
// structure cannot be filled.
DataSetWriter* WriterGroup::createDataSetWriter(const UaString& name, bool enabled, OpcUa_UInt16 dataSetWriterId,
                                                PublishedDataSet* dataSet)
{
    UaMutexGuard guard(mutex());
    // Stack handles are found by name: a second writer of the same name is refused.
    if (!hasUadpTransportProfile() || hasWriterNamed(name))
    {
        return nullptr;
    }
    const OpcUa_Int32 layout = headerLayout();
    OpcUa_DataSetWriterDataType* structure = DataSetWriter::newDataType();
    if (structure == nullptr ||
        DataSetWriter::fillDataType(structure, name, enabled, dataSetWriterId,
                                    dataSet != nullptr ? dataSet->name() : UaString(), layout, m_transportProfile)
            .isBad())
    {
        // fillDataType() can fail halfway, so the partly filled structure is deleted here, before
        // any writer has taken it over.
        deleteStructure(OpcUa_DataSetWriterDataType_EncodeableType, structure);
        return nullptr;
    }
    m_resources->structureDirty = true;
    auto* writer = new DataSetWriter(this, structure, dataSet);
    m_writers.push_back(writer);
    // In the periodic fixed layout a writer stores its place in the network message. This has to
    // follow the push_back, because dataSetMessagePosition() looks for the writer in m_writers. If
    // no position can be computed, number and offset keep the values from fillDataType().
    if (layout == HeaderLayoutPeriodicFixed)
    {
        UaUadpDataSetWriterMessageValue message;
        writer->getUadpMessageSettings(message);
        OpcUa_UInt16 number = 0;
        OpcUa_UInt16 offset = 0;
        if (dataSetMessagePosition(writer, number, offset).isGood())
        {
            message.assignNetworkMessageNumber(number);
            message.assignDataSetOffset(offset);
        }
        writer->setUadpMessageSettings(message);
    }
    return writer;
}

// headerLayout() reads the headerLayoutUri getter generated here, so the stored URI decides which
// content masks setUadpMessageSettings() accepts.
PUBSUB_STRING_ACCESSORS(WriterGroup, name, setName, Name)
PUBSUB_BOOL_ACCESSORS(WriterGroup, isEnabled, setEnabled, Enabled)
PUBSUB_STRING_ACCESSORS(WriterGroup, securityGroupId, setSecurityGroupId, SecurityGroupId)
PUBSUB_SCALAR_ACCESSORS(WriterGroup, maxNetworkMessageSize, setMaxNetworkMessageSize, OpcUa_UInt32, MaxNetworkMessageSize)
PUBSUB_SCALAR_ACCESSORS(WriterGroup, writerGroupId, setWriterGroupId, OpcUa_UInt16, WriterGroupId)
PUBSUB_SCALAR_ACCESSORS(WriterGroup, publishingInterval, setPublishingInterval, OpcUa_Double, PublishingInterval)
PUBSUB_SCALAR_ACCESSORS(WriterGroup, keepAliveTime, setKeepAliveTime, OpcUa_Double, KeepAliveTime)
PUBSUB_STRING_ACCESSORS(WriterGroup, headerLayoutUri, setHeaderLayoutUri, HeaderLayoutUri)

OpcUa_Int32 WriterGroup::securityMode() const
{
    UaMutexGuard guard(mutex());
    return enumValue(m_entry->SecurityMode);
}

void WriterGroup::setSecurityMode(OpcUa_Int32 mode)
{
    UaMutexGuard guard(mutex());
    markModified();
    // Invalid is stored as None but keeps the security group.
    m_entry->SecurityMode = mode == OpcUa_MessageSecurityMode_Invalid ? OpcUa_MessageSecurityMode_None
                                                                       : static_cast<OpcUa_MessageSecurityMode>(mode);
    // Switching to None also drops the security group and the key services, so a later change back
    // to Sign or SignAndEncrypt needs them set again.
    if (mode == OpcUa_MessageSecurityMode_None)
    {
        OpcUa_String_Clear(&m_entry->SecurityGroupId);
        // The temporary takes over the array and ends with this statement. Count and pointer must
        // then be reset, or the entry would go on referring to an array it no longer owns.
        UaEndpointDescriptions().adoptRaw(m_entry->NoOfSecurityKeyServices, m_entry->SecurityKeyServices);
        m_entry->NoOfSecurityKeyServices = 0;
        m_entry->SecurityKeyServices = nullptr;
    }
}

UaEndpointDescriptions WriterGroup::securityKeyServices() const
{
    UaMutexGuard guard(mutex());
    return UaEndpointDescriptions(m_entry->NoOfSecurityKeyServices, m_entry->SecurityKeyServices);
}

// Derives the layout from the stored URI on each call instead of caching it. A URI that matches
// neither constant gives HeaderLayoutOther, for which no content mask is enforced.
OpcUa_Int32 WriterGroup::headerLayout() const
{
    const UaString uri = headerLayoutUri();
    if (uri == UaString(HeaderLayoutUriPeriodicFixed))
    {
        return HeaderLayoutPeriodicFixed;
    }
    return uri == UaString(HeaderLayoutUriDynamic) ? HeaderLayoutDynamic : HeaderLayoutOther;
}

// TransportSettings holds one body at a time. fillDataType() creates the datagram kind for UDP and
// Ethernet and the broker kind otherwise, so only one of the two getter and setter pairs fits a
// given group.
UaStatus WriterGroup::getDatagramTransportSettings(UaDatagramWriterGroupTransportValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaDatagramWriterGroupTransportValue, OpcUa_DatagramWriterGroupTransportDataType>(
        m_entry->TransportSettings, EncodingDatagramWriterGroupTransport, settings);
}

UaStatus WriterGroup::setDatagramTransportSettings(const UaDatagramWriterGroupTransportValue& settings)
{
    UaMutexGuard guard(mutex());
    return setSettings<UaDatagramWriterGroupTransportValue, OpcUa_DatagramWriterGroupTransportDataType>(
        this, m_entry->TransportSettings, EncodingDatagramWriterGroupTransport, settings, OpcUa_BadInvalidArgument);
}

UaStatus WriterGroup::getBrokerTransportSettings(UaBrokerWriterGroupTransportValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaBrokerWriterGroupTransportValue, OpcUa_BrokerWriterGroupTransportDataType>(
        m_entry->TransportSettings, EncodingBrokerWriterGroupTransport, settings);
}

UaStatus WriterGroup::setBrokerTransportSettings(const UaBrokerWriterGroupTransportValue& settings)
{
    UaMutexGuard guard(mutex());
    return setSettings<UaBrokerWriterGroupTransportValue, OpcUa_BrokerWriterGroupTransportDataType>(
        this, m_entry->TransportSettings, EncodingBrokerWriterGroupTransport, settings, OpcUa_BadInvalidState);
}

UaStatus WriterGroup::getUadpMessageSettings(UaUadpWriterGroupMessageValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType>(
        m_entry->MessageSettings, EncodingUadpWriterGroupMessage, settings);
}

UaStatus WriterGroup::setUadpMessageSettings(const UaUadpWriterGroupMessageValue& settings)
{
    UaMutexGuard guard(mutex());
    // The group must already carry a decoded UADP body; this setter replaces its content but does
    // not create one.
    if (decodedBody(m_entry->MessageSettings, EncodingUadpWriterGroupMessage) == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_Int32 layout = headerLayout();
    const auto mask = static_cast<OpcUa_UInt32>(
        enumValue(static_cast<const OpcUa_UadpWriterGroupMessageDataType*>(settings)->NetworkMessageContentMask));
    // A named layout fixes the content mask, so settings with a different mask are refused and
    // nothing is changed. With HeaderLayoutOther any mask passes.
    if ((layout == HeaderLayoutPeriodicFixed && mask != 0x3F) || (layout == HeaderLayoutDynamic && mask != 0x41))
    {
        return OpcUa_BadInvalidArgument;
    }
    return setSettings<UaUadpWriterGroupMessageValue, OpcUa_UadpWriterGroupMessageDataType>(
        this, m_entry->MessageSettings, EncodingUadpWriterGroupMessage, settings, OpcUa_BadInvalidState);
}

// ----------------------------------------------------------------------------- fixed UADP layout

namespace {

// Bits of the UADP NetworkMessageContentMask. The header size is worked out from these, so their
// values must stay those of the OPC UA standard.
enum : OpcUa_UInt32
{
    MaskPublisherId = 0x1,
    MaskGroupHeader = 0x2,
    MaskWriterGroupId = 0x4,
    MaskGroupVersion = 0x8,
    MaskNetworkMessageNumber = 0x10,
    MaskSequenceNumber = 0x20,
    MaskPayloadHeader = 0x40,
    MaskTimestamp = 0x80,
    MaskPicoSeconds = 0x100,
    MaskDataSetClassId = 0x200,
    MaskPromotedFields = 0x400
};

} // namespace

// Adds up the bytes in front of the first data set message, counting all enabled writers as if
// they shared one network message. With mask 0x3F and a UInt16 publisher id that is 2 flag bytes +
// 2 id bytes + 11 for the group header = 15. On failure headerSize stays 0.
UaStatus WriterGroup::networkMessageHeaderSize(OpcUa_UInt16& headerSize, bool& fixedSize) const
{
    UaMutexGuard guard(mutex());
    headerSize = 0;
    fixedSize = true;
    UaUadpWriterGroupMessageValue message;
    UaStatus status = getUadpMessageSettings(message);
    if (status.isBad())
    {
        return status;
    }
    const auto m = static_cast<OpcUa_UInt32>(
        enumValue(static_cast<const OpcUa_UadpWriterGroupMessageDataType*>(message)->NetworkMessageContentMask));
    if (m_connection == nullptr || m_connection->entry() == nullptr)
    {
        return OpcUa_BadConfigurationError;
    }
    const OpcUa_Variant& publisherId = m_connection->entry()->PublisherId;
    // Counts the flag bytes. The first is always present, the second is needed for timestamp,
    // picoseconds, class id or a publisher id that is not a Byte, and the third for promoted
    // fields. A Byte id is the default type and needs no extra flags.
    OpcUa_UInt32 n = 1;
    if (m & MaskPromotedFields)
    {
        n = 3;
    }
    else if (m & (MaskTimestamp | MaskPicoSeconds | MaskDataSetClassId))
    {
        n = 2;
    }
    else if (m & MaskPublisherId)
    {
        n = publisherId.Datatype == OpcUaType_Byte ? 1 : 2;
    }
    if (m & MaskPublisherId)
    {
        // Only scalar unsigned integer publisher ids have a length that is known here; arrays,
        // strings and other types are refused.
        if (publisherId.ArrayType != OpcUa_VariantArrayType_Scalar)
        {
            return OpcUa_BadInvalidArgument;
        }
        switch (publisherId.Datatype)
        {
        case OpcUaType_Byte: n += 1; break;
        case OpcUaType_UInt16: n += 2; break;
        case OpcUaType_UInt32: n += 4; break;
        case OpcUaType_UInt64: n += 8; break;
        default: return OpcUa_BadInvalidArgument;
        }
    }
    OpcUa_UInt32 k = 0;
    for (DataSetWriter* writer : m_writers)
    {
        k += writer->isEnabled() ? 1 : 0;
    }
    if (m & MaskDataSetClassId)
    {
        n += 16;
    }
    // The group header has one flag byte of its own, and the four fields count only when this
    // header is present. With all of them it takes 1 + 2 + 4 + 2 + 2 = 11 bytes.
    if (m & MaskGroupHeader)
    {
        n += 1;
        n += (m & MaskWriterGroupId) ? 2 : 0;
        n += (m & MaskGroupVersion) ? 4 : 0;
        n += (m & MaskNetworkMessageNumber) ? 2 : 0;
        n += (m & MaskSequenceNumber) ? 2 : 0;
    }
    if (m & MaskPayloadHeader)
    {
        // One byte for the number of messages and two for each writer id. The sizes are added
        // further down, as they exist only with more than one message.
        n += 1 + 2 * k;
    }
    n += (m & MaskTimestamp) ? 8 : 0;
    n += (m & MaskPicoSeconds) ? 2 : 0;
    const OpcUa_Int32 securityMode = enumValue(m_entry->SecurityMode);
    // Promoted fields and the security header are not part of this calculation, so such groups get
    // BadNotImplemented instead of a size that is too small.
    if ((m & MaskPromotedFields) || securityMode == OpcUa_MessageSecurityMode_Sign ||
        securityMode == OpcUa_MessageSecurityMode_SignAndEncrypt)
    {
        return OpcUa_BadNotImplemented;
    }
    // A single message needs no size entry. With three enabled writers the payload header takes 1
    // + 6 bytes and the sizes another 6, 13 in total.
    if ((m & MaskPayloadHeader) && k > 1)
    {
        n += 2 * k;
    }
    if (n > 0xFFFF)
    {
        return OpcUa_BadConfigurationError;
    }
    headerSize = static_cast<OpcUa_UInt16>(n);
    return OpcUa_Good;
}

// Size of one network message holding every enabled writer; MaxNetworkMessageSize is not
// considered. A header of 15 and two messages of 40 bytes give 95. fixedSize turns false as soon
// as one writer's size can vary. The mutex is taken again in networkMessageHeaderSize(), so it
// must be recursive.
UaStatus WriterGroup::networkMessageSize(OpcUa_UInt32& totalSize, bool& fixedSize) const
{
    UaMutexGuard guard(mutex());
    totalSize = 0;
    fixedSize = true;
    OpcUa_UInt16 header = 0;
    UaStatus status = networkMessageHeaderSize(header, fixedSize);
    if (status.isBad())
    {
        return status;
    }
    // The sum is kept in 64 bits so that the range check below sees the true total and not a
    // wrapped one.
    OpcUa_UInt64 total = header;
    for (DataSetWriter* writer : m_writers)
    {
        if (!writer->isEnabled())
        {
            continue;
        }
        OpcUa_UInt16 size = 0;
        bool fixed = true;
        status = writer->dataSetMessageSize(size, fixed);
        if (status.isBad())
        {
            return status;
        }
        fixedSize = fixedSize && fixed;
        total += size;
    }
    if (total > 0xFFFFFFFFull)
    {
        return OpcUa_BadConfigurationError;
    }
    totalSize = static_cast<OpcUa_UInt32>(total);
    return OpcUa_Good;
}

// Finds the network message that carries the writer's data set message and the byte offset inside
// it, by packing the messages in sending order up to MaxNetworkMessageSize. With a header of 15, a
// limit of 100 and three messages of 40, the second gets number 1, offset 55. The third would
// reach 135, so it gets number 2, offset 15.
UaStatus WriterGroup::dataSetMessagePosition(DataSetWriter* writer, OpcUa_UInt16& networkMessageNumber,
                                             OpcUa_UInt16& dataSetOffset) const
{
    UaMutexGuard guard(mutex());
    UaUadpWriterGroupMessageValue message;
    UaStatus status = getUadpMessageSettings(message);
    if (status.isBad())
    {
        return status;
    }
    networkMessageNumber = 0;
    dataSetOffset = 0;
    // Only a writer of this group has a place in its messages.
    if (writer == nullptr || writer->writerGroup() != this)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt16 header = 0;
    bool fixed = true;
    status = networkMessageHeaderSize(header, fixed);
    if (status.isBad())
    {
        return status;
    }
    const OpcUa_UInt32 limit = m_entry->MaxNetworkMessageSize;
    const OpcUa_Int32 ordering =
        enumValue(static_cast<const OpcUa_UadpWriterGroupMessageDataType*>(message)->DataSetOrdering);
    std::vector<DataSetWriter*> candidates;
    for (DataSetWriter* candidate : m_writers)
    {
        // For orderings 1 and 2 disabled and removed writers drop out here, the requested one
        // included, and asking for such a writer ends in BadInvalidState. For other orderings the
        // main loop does the filtering.
        if (ordering == 1 || ordering == 2)
        {
            if (candidate->isEnabled() && candidate->status() != StatusRemoved)
            {
                candidates.push_back(candidate);
            }
        }
        else
        {
            candidates.push_back(candidate);
        }
    }
    if (ordering == 1 || ordering == 2)
    {
        // Sorts the local list only, so m_writers keeps its order and stays aligned with the entry
        // array. Writers with equal ids stay in the order in which they were added.
        std::stable_sort(candidates.begin(), candidates.end(), [](DataSetWriter* a, DataSetWriter* b) {
            return a->dataSetWriterId() < b->dataSetWriterId();
        });
    }

    // The payload header lists the writer ids of the data set messages a network message carries,
    // and their sizes when there are several: each network message's header has its own size.
    const bool payloadHeader =
        (static_cast<OpcUa_UInt32>(enumValue(
             static_cast<const OpcUa_UadpWriterGroupMessageDataType*>(message)->NetworkMessageContentMask)) &
         MaskPayloadHeader) != 0;
    // Must count the same writers as networkMessageHeaderSize() does, because headerFor()
    // subtracts exactly this share from the header again.
    OpcUa_UInt32 enabled = 0;
    for (DataSetWriter* candidate : m_writers)
    {
        enabled += candidate->isEnabled() ? 1 : 0;
    }
    auto payloadPart = [](OpcUa_UInt32 count) { return 1 + 2 * count + (count > 1 ? 2 * count : 0); };
    // Swaps the payload header for all enabled writers for one sized for count messages. With
    // three enabled writers and a header of 17, two messages give 17 - 13 + 9 = 13. Without a
    // payload header the size is the same for every message.
    auto headerFor = [&](OpcUa_UInt32 count) {
        return payloadHeader ? header - payloadPart(enabled) + payloadPart(count) : OpcUa_UInt32(header);
    };

    OpcUa_UInt32 number = 1;
    OpcUa_UInt32 offset = 0;
    bool found = false;
    OpcUa_UInt32 used = 0;  // bytes of data set messages in the current network message
    OpcUa_UInt32 count = 0; // data set messages in the current network message
    OpcUa_UInt32 targetUsed = 0;
    for (DataSetWriter* candidate : candidates)
    {
        const bool isTarget = candidate == writer;
        // With these orderings a disabled or removed target is still given a place, as if it were
        // being sent, while the other inactive writers are passed over.
        if (ordering != 1 && ordering != 2 && !isTarget && (!candidate->isEnabled() || candidate->status() == StatusRemoved))
        {
            continue;
        }
        // Ordering 2 puts each data set message in its own network message, so the number is the
        // position in the sorted list and the offset is the header for one message. Sizes and the
        // limit play no part.
        if (ordering == 2)
        {
            if (isTarget)
            {
                found = true;
                count = 1;
                break;
            }
            ++number;
            continue;
        }
        OpcUa_UInt16 size = 0;
        bool candidateFixed = true;
        // One writer of unknown or varying size makes the positions after it unpredictable, so the
        // search stops and the call fails, even if the target was already found.
        if (candidate->dataSetMessageSize(size, candidateFixed).isBad() || !candidateFixed)
        {
            fixed = false;
            break;
        }
        OpcUa_UInt32 occupied = size;
        UaUadpDataSetWriterMessageValue candidateMessage;
        // A configured size larger than the actual one reserves its full length: size 30 with 40
        // configured occupies 40, while size 50 with 40 configured occupies 50.
        if (candidate->getUadpMessageSettings(candidateMessage).isGood() && candidateMessage.configuredSize() > occupied)
        {
            occupied = candidateMessage.configuredSize();
        }
        // The check uses the header as it would be with this message added, since a payload header
        // grows with each entry.
        if (headerFor(count + 1) + used + occupied > limit)
        {
            // This break must come before the counters are reset: count still describes the
            // target's network message, and the offset below depends on it.
            if (found)
            {
                break; // the target's network message is complete
            }
            // A message that does not fit even an empty network message has no place.
            if (count == 0 || headerFor(1) + occupied > limit)
            {
                return OpcUa_BadConfigurationError;
            }
            ++number;
            used = 0;
            count = 0;
        }
        if (isTarget)
        {
            found = true;
            // Only the bytes in front of the target are noted. The final offset has to wait,
            // because messages that follow can still enlarge the payload header.
            targetUsed = used;
        }
        used += occupied;
        ++count;
        // Without a payload header the messages after the target do not move it.
        if (found && !payloadHeader)
        {
            break;
        }
    }
    if (found)
    {
        // For ordering 2 targetUsed is still 0 and count is 1, so the offset is simply the header
        // for a single message.
        offset = headerFor(count) + targetUsed;
    }
    // Both results are 16-bit fields, so larger values are refused instead of being cut off. Until
    // this check passes the caller's outputs stay 0.
    if (!fixed || !found || number > 0xFFFF || offset > 0xFFFF)
    {
        return OpcUa_BadInvalidState;
    }
    networkMessageNumber = static_cast<OpcUa_UInt16>(number);
    dataSetOffset = static_cast<OpcUa_UInt16>(offset);
    return OpcUa_Good;
}

} // namespace PubSubBase
