// DataSetWriter.
#include "pubsub_p.h"

namespace PubSubBase {

// Wraps one data set writer entry of the configuration structure and answers for its settings and
// its encoded message size. A writer starts either on an entry already in the tree (StatusLinked)
// or on a structure of its own (StatusNew), and that status, with m_ownsEntry, decides who frees
// the entry. It holds a counted reference to its data set from construction until the destructor
// or relink() drops it. Accessors lock the shared mutex, the mask setters check the header layout
// of the group, and dataSetMessageSize() combines both masks with the metadata of the data set.
DataSetWriter::DataSetWriter(WriterGroup* group, OpcUa_DataSetWriterDataType* entry, OpcUa_Int32 index,
                             OpcUa_Int32 stackHandle, PublishedDataSet* dataSet)
    : PubSubObject(group->resources(), group->transportProfile(), StatusLinked), m_group(group), m_entry(entry),
      m_index(index), m_dataSet(dataSet)
{
    m_stackHandle = stackHandle;
    // A handle of -1 means there is no stack object; without the test the cast would register this
    // writer under 0xFFFFFFFF.
    if (stackHandle != -1)
    {
        m_resources->setUserDataForHandle(static_cast<OpcUa_UInt32>(stackHandle), this);
    }
    if (m_dataSet != nullptr)
    {
        m_dataSet->incrementRefCount();
    }
}

// For a writer not yet in the tree: StatusNew makes the destructor free ownStructure, and index 0
// is only a placeholder until relink() supplies the real slot.
DataSetWriter::DataSetWriter(WriterGroup* group, OpcUa_DataSetWriterDataType* ownStructure, PublishedDataSet* dataSet)
    : PubSubObject(group->resources(), group->transportProfile(), StatusNew), m_group(group), m_entry(ownStructure),
      m_index(0), m_dataSet(dataSet)
{
    if (m_dataSet != nullptr)
    {
        m_dataSet->incrementRefCount();
    }
}

DataSetWriter::~DataSetWriter()
{
    // A linked entry belongs to the configuration structure and must not be freed here. Only a
    // structure that never joined the tree, or the copy taken in detach(), is this object's own.
    if (m_status == StatusNew || m_ownsEntry)
    {
        deleteStructure(OpcUa_DataSetWriterDataType_EncodeableType, m_entry);
    }
    if (m_dataSet != nullptr)
    {
        // Gives back the reference taken in the constructor. relink() nulls the pointer when it
        // has already done so, which prevents a second decrement.
        m_dataSet->decrementRefCount();
    }
}

// Passes m_ownsEntry along with the entry because the destructor later reads that flag to decide
// whether to free the structure.
void DataSetWriter::detach()
{
    UaMutexGuard guard(mutex());
    detachEntry(this, m_entry, m_ownsEntry, OpcUa_DataSetWriterDataType_EncodeableType);
}

OpcUa_DataSetWriterDataType* DataSetWriter::newDataType()
{
    return static_cast<OpcUa_DataSetWriterDataType*>(newStructure(OpcUa_DataSetWriterDataType_EncodeableType));
}

// Fills a structure with defaults that match the header layout, so that the checks in the two mask
// setters accept them. For the periodic fixed layout the message mask is 36 (0x20 sequence number
// + 0x04 status); any other layout gets 53, which adds 0x10 minor version and 0x01 timestamp.
UaStatus DataSetWriter::fillDataType(OpcUa_DataSetWriterDataType* structure, const UaString& name, bool enabled,
                                     OpcUa_UInt16 dataSetWriterId, const UaString& dataSetName, OpcUa_Int32 headerLayout,
                                     OpcUa_Int32 transportProfile)
{
    if (structure == nullptr)
    {
        return OpcUa_BadInvalidArgument;
    }
    assignString(structure->Name, name);
    structure->Enabled = enabled ? OpcUa_True : OpcUa_False;
    structure->DataSetWriterId = dataSetWriterId;
    structure->DataSetFieldContentMask = static_cast<OpcUa_DataSetFieldContentMask>(headerLayout == HeaderLayoutPeriodicFixed ? 32 : 0);
    // With a count of 1 each message is a key frame. dataSetMessageSize() needs that for raw
    // fields and reports an error for any other count.
    structure->KeyFrameCount = 1;
    assignString(structure->DataSetName, dataSetName);
    // Only profiles other than the two UADP ones over UDP and Ethernet get a broker transport
    // body.
    if (transportProfile != TransportUdpUadp && transportProfile != TransportEthUadp)
    {
        createBody(structure->TransportSettings, OpcUa_BrokerDataSetWriterTransportDataType_EncodeableType);
    }
    auto* message = static_cast<OpcUa_UadpDataSetWriterMessageDataType*>(
        createBody(structure->MessageSettings, OpcUa_UadpDataSetWriterMessageDataType_EncodeableType));
    if (message != nullptr)
    {
        message->DataSetMessageContentMask =
            static_cast<OpcUa_UadpDataSetMessageContentMask>(headerLayout == HeaderLayoutPeriodicFixed ? 36 : 53);
    }
    return OpcUa_Good;
}

void DataSetWriter::relink(OpcUa_DataSetWriterDataType* slot, OpcUa_Int32 index)
{
    // Must come first: the name written below has to land in the new slot, not in the entry the
    // writer had before the sync.
    relinkEntry(this, m_entry, m_index, slot, index);
    // A removed data set's entry went with this sync: the writer keeps the name it had.
    if (m_dataSet != nullptr && m_dataSet->status() == StatusRemoved)
    {
        m_dataSet->decrementRefCount();
        // Cleared so that neither the destructor nor dataSetMessageSize() touches a data set that
        // the decrement may have destroyed.
        m_dataSet = nullptr;
    }
    // Every writer, loaded ones too: its data set may have been renamed since.
    if (m_dataSet != nullptr)
    {
        assignString(m_entry->DataSetName, m_dataSet->name());
    }
}

PUBSUB_STRING_ACCESSORS(DataSetWriter, name, setName, Name)
PUBSUB_BOOL_ACCESSORS(DataSetWriter, isEnabled, setEnabled, Enabled)
PUBSUB_SCALAR_ACCESSORS(DataSetWriter, dataSetWriterId, setDataSetWriterId, OpcUa_UInt16, DataSetWriterId)
PUBSUB_SCALAR_ACCESSORS(DataSetWriter, keyFrameCount, setKeyFrameCount, OpcUa_UInt32, KeyFrameCount)

OpcUa_UInt32 DataSetWriter::dataSetFieldContentMask() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_UInt32>(enumValue(m_entry->DataSetFieldContentMask));
}

// Takes no lock itself; both setters that use it already hold the mutex.
OpcUa_Int32 DataSetWriter::groupLayout() const
{
    return m_group != nullptr ? m_group->headerLayout() : 0; // a writer that outlived its group
}

UaStatus DataSetWriter::setDataSetFieldContentMask(OpcUa_UInt32 mask)
{
    UaMutexGuard guard(mutex());
    // The periodic fixed layout accepts raw fields (32) and nothing else, so mask 0 is refused
    // there. The test precedes markModified(), so a refused mask leaves the writer unmarked.
    if (groupLayout() == HeaderLayoutPeriodicFixed && mask != 32)
    {
        return OpcUa_BadInvalidArgument;
    }
    markModified();
    m_entry->DataSetFieldContentMask = static_cast<OpcUa_DataSetFieldContentMask>(mask);
    return OpcUa_Good;
}

UaStatus DataSetWriter::getBrokerTransportSettings(UaBrokerDataSetWriterTransportValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaBrokerDataSetWriterTransportValue, OpcUa_BrokerDataSetWriterTransportDataType>(
        m_entry->TransportSettings, EncodingBrokerDataSetWriterTransport, settings);
}

UaStatus DataSetWriter::setBrokerTransportSettings(const UaBrokerDataSetWriterTransportValue& settings)
{
    UaMutexGuard guard(mutex());
    return setSettings<UaBrokerDataSetWriterTransportValue, OpcUa_BrokerDataSetWriterTransportDataType>(
        this, m_entry->TransportSettings, EncodingBrokerDataSetWriterTransport, settings, OpcUa_BadInvalidState);
}

UaStatus DataSetWriter::getUadpMessageSettings(UaUadpDataSetWriterMessageValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaUadpDataSetWriterMessageValue, OpcUa_UadpDataSetWriterMessageDataType>(
        m_entry->MessageSettings, EncodingUadpDataSetWriterMessage, settings);
}

UaStatus DataSetWriter::setUadpMessageSettings(const UaUadpDataSetWriterMessageValue& settings)
{
    UaMutexGuard guard(mutex());
    // Without a decoded UADP body there is nothing to replace, and the caller gets this state
    // error before the mask is judged.
    if (decodedBody(m_entry->MessageSettings, EncodingUadpDataSetWriterMessage) == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_Int32 layout = groupLayout();
    const auto mask = static_cast<OpcUa_UInt32>(
        enumValue(static_cast<const OpcUa_UadpDataSetWriterMessageDataType*>(settings)->DataSetMessageContentMask));
    // Each of the two named layouts permits exactly the mask that fillDataType() writes for it;
    // other layouts accept any mask.
    if ((layout == HeaderLayoutPeriodicFixed && mask != 36) || (layout == HeaderLayoutDynamic && mask != 53))
    {
        return OpcUa_BadInvalidArgument;
    }
    return setSettings<UaUadpDataSetWriterMessageValue, OpcUa_UadpDataSetWriterMessageDataType>(
        this, m_entry->MessageSettings, EncodingUadpDataSetWriterMessage, settings, OpcUa_BadInvalidState);
}

// Adds up the header and then each field. Masks 36 and 32 with an Int32 and a Double give 1 + 2 +
// 2 header bytes plus 4 + 8, so 17. Masks 53 and 0 give 18, 2 for the field count, then 5 and 9,
// so 34. On failure size stays 0, but fixedSize may already be false.
UaStatus DataSetWriter::dataSetMessageSize(OpcUa_UInt16& size, bool& fixedSize) const
{
    UaMutexGuard guard(mutex());
    size = 0;
    fixedSize = true;
    UaUadpDataSetWriterMessageValue message;
    // Locks the same mutex a second time, so it has to be recursive.
    UaStatus status = getUadpMessageSettings(message);
    if (status.isBad())
    {
        return status;
    }
    const auto f = static_cast<OpcUa_UInt32>(enumValue(m_entry->DataSetFieldContentMask));
    const auto m = static_cast<OpcUa_UInt32>(
        enumValue(static_cast<const OpcUa_UadpDataSetWriterMessageDataType*>(message)->DataSetMessageContentMask));
    OpcUa_UInt64 total = 0;
    if (m_entry->KeyFrameCount == 1)
    {
        // The second flags byte is needed only when a timestamp or picoseconds follow; without it
        // the message counts as a key frame.
        total = (m & 0x3) ? 2 : 1;
    }
    else
    {
        // Delta frames carry only changed fields, so the length varies, and the second flags byte
        // is needed to tell the frame type.
        fixedSize = false;
        total = 2;
    }
    total += (m & 0x20) ? 2 : 0; // SequenceNumber
    total += (m & 0x01) ? 8 : 0; // Timestamp
    total += (m & 0x02) ? 2 : 0; // PicoSeconds
    total += (m & 0x04) ? 2 : 0; // Status
    total += (m & 0x08) ? 4 : 0; // MajorVersion
    total += (m & 0x10) ? 4 : 0; // MinorVersion
    enum { Variant, DataValue, Raw } encoding = Variant;
    // The raw bit wins over the others: 33 is still raw. Any other nonzero mask means DataValue,
    // and 0 means Variant.
    if (f & 32)
    {
        if (!fixedSize)
        {
            return OpcUa_BadConfigurationError;
        }
        encoding = Raw;
    }
    else if (f != 0)
    {
        encoding = DataValue;
    }
    if (encoding != Raw)
    {
        total += 2; // FieldCount, also written for DataValue fields
    }
    // A writer without a data set skips the loop and reports the header size alone, with a good
    // status.
    const OpcUa_DataSetMetaDataType* metaData = m_dataSet != nullptr ? m_dataSet->dataSetMetaData() : nullptr;
    for (OpcUa_Int32 i = 0; metaData != nullptr && i < metaData->NoOfFields; ++i)
    {
        const OpcUa_FieldMetaData& field = metaData->Fields[i];
        OpcUa_UInt64 count = 0;
        if (field.ValueRank == -1)
        {
            count = 1;
        }
        else if (field.ValueRank > 0)
        {
            // One dimension adds 4 bytes, two add 4 + 8 = 12. The 4ull widens the product so that
            // a huge rank cannot wrap at 32 bits.
            total += 4 + (field.ValueRank > 1 ? 4ull * static_cast<OpcUa_UInt32>(field.ValueRank) : 0);
            // The loop below runs over the dimensions, so their number has to agree with the rank
            // first.
            if (field.NoOfArrayDimensions != field.ValueRank)
            {
                return OpcUa_BadConfigurationError;
            }
            // The element count of a matrix is the product of its dimensions.
            count = 1;
            for (OpcUa_Int32 d = 0; d < field.NoOfArrayDimensions; ++d)
            {
                const OpcUa_UInt32 dimension = field.ArrayDimensions[d];
                if (dimension == 0)
                {
                    // A zero dimension leaves the length open, which raw encoding cannot express;
                    // the others merely lose the fixed size.
                    if (encoding == Raw)
                    {
                        return OpcUa_BadConfigurationError;
                    }
                    fixedSize = false;
                }
                else if (encoding != Raw)
                {
                    // Outside raw encoding a given dimension does not pin the length, because the
                    // array sent may be shorter.
                    fixedSize = false;
                }
                count *= dimension;
                // Checked after each factor, so the next 32-bit factor cannot overflow 64 bits. A
                // 3 x 4 matrix gives 12; 65536 x 65536 is refused.
                if (count > 0xFFFFFFFFull)
                {
                    return OpcUa_BadConfigurationError;
                }
            }
        }
        if (encoding == Variant)
        {
            total += 1;
        }
        else if (encoding == DataValue)
        {
            // Two encoding bytes, one for the DataValue and one for its Variant, plus 4 for a
            // status code. Mask 3 therefore gives 6 + 8 = 14 with the source timestamp.
            total += (f & 0x1) ? 6 : 2;
            total += (f & 0x2) ? 8 : 0;
            total += (f & 0x4) ? 8 : 0;
            total += (f & 0x8) ? 2 : 0;
            total += (f & 0x10) ? 2 : 0;
        }
        switch (field.BuiltInType)
        {
        case OpcUaType_Boolean:
        case OpcUaType_SByte:
        case OpcUaType_Byte: total += count; break;
        case OpcUaType_Int16:
        case OpcUaType_UInt16: total += 2 * count; break;
        case OpcUaType_Int32:
        case OpcUaType_UInt32:
        case OpcUaType_Float:
        case OpcUaType_StatusCode: total += 4 * count; break;
        case OpcUaType_Int64:
        case OpcUaType_UInt64:
        case OpcUaType_Double:
        case OpcUaType_DateTime: total += 8 * count; break;
        case OpcUaType_Guid: total += 16 * count; break;
        case OpcUaType_String:
        case OpcUaType_ByteString:
        case OpcUaType_XmlElement:
            // Raw strings need a declared maximum length to occupy a fixed space, and XML elements
            // are refused in raw encoding altogether.
            if (encoding == Raw && (field.BuiltInType == OpcUaType_XmlElement || field.MaxStringLength == 0))
            {
                return OpcUa_BadConfigurationError;
            }
            if (encoding != Raw)
            {
                fixedSize = false;
            }
            // Each element has a 4-byte length prefix: a maximum of 20 counts as 24. An undeclared
            // maximum counts as the prefix alone.
            total += count * (field.MaxStringLength + 4ull);
            break;
        // One field of a type not listed above fails the whole calculation, whatever the encoding.
        default: return OpcUa_BadInternalError;
        }
        // The result has to fit 16 bits; testing after each field also stops the sum from growing
        // across many fields.
        if (total > 0xFFFF)
        {
            return OpcUa_BadConfigurationError;
        }
    }
    if (total > 0xFFFF)
    {
        return OpcUa_BadConfigurationError;
    }
    size = static_cast<OpcUa_UInt16>(total);
    return OpcUa_Good;
}

} // namespace PubSubBase
