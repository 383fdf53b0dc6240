// PubSubConnection.
#include "pubsub_p.h"

namespace PubSubBase {

// Wraps a connection that already has an element in the configuration's array: m_entry points at
// that element, index is its position and the object starts as StatusLinked. Nothing is copied, so
// the pointer holds only while the array stays in place; after a reallocation relink() has to
// supply the new slot. The configuration must not be null, because its resources are fetched for
// the base class.
PubSubConnection::PubSubConnection(PubSubConfiguration* configuration, OpcUa_Int32 transportProfile,
                                   OpcUa_PubSubConnectionDataType* entry, OpcUa_Int32 index, OpcUa_Int32 stackHandle)
    : PubSubObject(configuration->resources(), transportProfile, StatusLinked), m_configuration(configuration),
      m_entry(entry), m_index(index)
{
    // The base constructor has set -1, so a known handle has to be stored afterwards.
    m_stackHandle = stackHandle;
}

// Wraps a structure that has no array element yet. StatusNew makes this object its owner, so the
// destructor frees it. The index 0 is no real position, and createChildren() does not read it in
// this status.
PubSubConnection::PubSubConnection(PubSubConfiguration* configuration, OpcUa_Int32 transportProfile,
                                   OpcUa_PubSubConnectionDataType* ownStructure)
    : PubSubObject(configuration->resources(), transportProfile, StatusNew), m_configuration(configuration),
      m_entry(ownStructure), m_index(0)
{
}

PubSubConnection::~PubSubConnection()
{
    // Groups go before the entry: those built for a linked entry point into its WriterGroups and
    // ReaderGroups arrays, which deleteStructure() below would free under them. The base
    // destructor gives up the reference on the resources only after this body has run.
    releaseChildren(m_removedWriterGroups);
    releaseChildren(m_writerGroups);
    releaseChildren(m_removedReaderGroups);
    releaseChildren(m_readerGroups);
    // A linked entry belongs to the configuration structure and is freed with it, so only an own
    // structure is deleted here.
    if (m_status == StatusNew || m_ownsEntry)
    {
        deleteStructure(OpcUa_PubSubConnectionDataType_EncodeableType, m_entry);
    }
}

// Runs under the tree's mutex and goes on to the groups only if detachEntry() returns true.
// Removed groups are included, since they stay alive until syncArrays() releases them.
void PubSubConnection::detach()
{
    UaMutexGuard guard(mutex());
    if (detachEntry(this, m_entry, m_ownsEntry, OpcUa_PubSubConnectionDataType_EncodeableType))
    {
        detachAll(m_writerGroups);
        detachAll(m_removedWriterGroups);
        detachAll(m_readerGroups);
        detachAll(m_removedReaderGroups);
    }
}

void PubSubConnection::detachHeldDescendants()
{
    detachHeld(m_writerGroups);
    detachHeld(m_removedWriterGroups);
    detachHeld(m_readerGroups);
    detachHeld(m_removedReaderGroups);
}

OpcUa_PubSubConnectionDataType* PubSubConnection::newDataType()
{
    return static_cast<OpcUa_PubSubConnectionDataType*>(newStructure(OpcUa_PubSubConnectionDataType_EncodeableType));
}

// Builds the group objects from the entry's arrays, then lets each group build its own children.
// There are two ways to do it: a new connection gives each group a copy of its structure, a linked
// one gives it a pointer into the entry plus a stack handle.
UaStatus PubSubConnection::createChildren()
{
    UaMutexGuard guard(mutex());
    if (m_status == StatusRemoved || m_configuration == nullptr)
    {
        return OpcUa_BadInvalidState; // no longer in a tree
    }
    // The removed lists count too: if all groups were removed but not yet synchronised, the live
    // lists are empty while the arrays still hold the entries, and a second build would bring the
    // removed groups back. An entry without groups passes this check on each call and again builds
    // nothing.
    if (!m_writerGroups.empty() || !m_removedWriterGroups.empty() || !m_readerGroups.empty() ||
        !m_removedReaderGroups.empty())
    {
        return OpcUa_Good; // built before: the entries have their objects
    }
    if (m_status == StatusNew)
    {
        for (OpcUa_Int32 j = 0; j < m_entry->NoOfWriterGroups; ++j)
        {
            // The group gets a deep copy because it owns the structure it is constructed with; a
            // pointer into m_entry would be freed twice.
            OpcUa_WriterGroupDataType* copy = WriterGroup::newDataType();
            if (copy == nullptr || OpcUa_IsBad(OpcUa_WriterGroupDataType_CopyTo(&m_entry->WriterGroups[j], copy)))
            {
                // Reached both when the allocation and when the copy failed; deleteStructure()
                // ignores a null pointer, so one branch serves both.
                deleteStructure(OpcUa_WriterGroupDataType_EncodeableType, copy);
                continue;
            }
            m_writerGroups.push_back(new WriterGroup(this, copy));
        }
        for (OpcUa_Int32 j = 0; j < m_entry->NoOfReaderGroups; ++j)
        {
            OpcUa_ReaderGroupDataType* copy = ReaderGroup::newDataType();
            if (copy == nullptr || OpcUa_IsBad(OpcUa_ReaderGroupDataType_CopyTo(&m_entry->ReaderGroups[j], copy)))
            {
                deleteStructure(OpcUa_ReaderGroupDataType_EncodeableType, copy);
                continue;
            }
            m_readerGroups.push_back(new ReaderGroup(this, copy));
        }
    }
    else
    {
        OpcUa_PubSubConfigurationDataType* configuration = m_resources->configuration();
        if (configuration == nullptr)
        {
            return OpcUa_Good;
        }
        // A linked connection must still have a valid position in the configuration before its
        // entry is read.
        if (m_index >= configuration->NoOfConnections)
        {
            traceError(10, "Error PubSubConnection::createChildren - index outside connnection array");
            return OpcUa_BadInternalError;
        }
        for (OpcUa_Int32 j = 0; j < m_entry->NoOfWriterGroups; ++j)
        {
            OpcUa_WriterGroupDataType* entry = &m_entry->WriterGroups[j];
            // The position j is both the group's index and part of the handle lookup, next to the
            // parent's handle and the name. The object keeps the address of the array element, so
            // it needs a relink() whenever this array is rebuilt.
            m_writerGroups.push_back(new WriterGroup(
                this, entry, j, m_resources->lookupStackHandle(TypeWriterGroup, m_stackHandle, entry->Name,
                                                               j)));
        }
        for (OpcUa_Int32 j = 0; j < m_entry->NoOfReaderGroups; ++j)
        {
            OpcUa_ReaderGroupDataType* entry = &m_entry->ReaderGroups[j];
            m_readerGroups.push_back(new ReaderGroup(
                this, entry, j, m_resources->lookupStackHandle(TypeReaderGroup, m_stackHandle, entry->Name,
                                                               j)));
        }
    }
    // The connection's own lists are complete here. The lock is given back before the groups build
    // their children.
    guard.unlock();
    for (WriterGroup* group : m_writerGroups)
    {
        group->createChildren();
    }
    for (ReaderGroup* group : m_readerGroups)
    {
        group->createChildren();
    }
    return OpcUa_Good;
}

// The parent calls for this after its array was compacted or moved, because the old m_entry may
// then point to another element or to released memory.
void PubSubConnection::relink(OpcUa_PubSubConnectionDataType* slot, OpcUa_Int32 index)
{
    relinkEntry(this, m_entry, m_index, slot, index);
}

// Brings both arrays to the number of live groups and drops the elements of removed ones. The two
// results are computed before they are combined, so a failure for the writer groups does not keep
// the reader groups from being compacted. The group objects still hold their old pointers
// afterwards; syncArrays() relinks them.
UaStatus PubSubConnection::compactArrays()
{
    const bool writers = compactTypedArray(m_entry->WriterGroups, m_entry->NoOfWriterGroups,
                                           OpcUa_WriterGroupDataType_EncodeableType, m_writerGroups.size(),
                                           indicesOf(m_removedWriterGroups));
    const bool readers = compactTypedArray(m_entry->ReaderGroups, m_entry->NoOfReaderGroups,
                                           OpcUa_ReaderGroupDataType_EncodeableType, m_readerGroups.size(),
                                           indicesOf(m_removedReaderGroups));
    return writers && readers ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

// Brings the arrays in line with the object lists, in a fixed order: removed groups let go of
// their entries, the arrays are compacted, the removed objects are released, and the live ones are
// relinked. For example, with live groups A, C, D and removed index 1, compaction clears slot 1,
// moves C into it and leaves slot 2 empty; relinking then assigns A to 0, C to 1 and D to 2.
UaStatus PubSubConnection::syncArrays()
{
    // Must come before compactArrays(), which clears the array elements that removed groups may
    // still point to.
    detachHeld(m_removedWriterGroups);
    detachHeld(m_removedReaderGroups);
    UaStatus result = compactArrays();
    // Only now, as compactArrays() reads the indices of the removed groups from these lists.
    releaseAll(m_removedWriterGroups);
    releaseAll(m_removedReaderGroups);
    // The second bound matters when growing the array failed: with 3 live groups and 2 elements,
    // the loop stops after the second group instead of indexing past the end.
    for (size_t i = 0; i < m_writerGroups.size() && static_cast<OpcUa_Int32>(i) < m_entry->NoOfWriterGroups; ++i)
    {
        // Relinking precedes the group's own syncArrays(), which has to work on the new slot and
        // not on the old address.
        m_writerGroups[i]->relink(&m_entry->WriterGroups[i], static_cast<OpcUa_Int32>(i));
        result = firstBad(result, m_writerGroups[i]->syncArrays());
    }
    for (size_t i = 0; i < m_readerGroups.size() && static_cast<OpcUa_Int32>(i) < m_entry->NoOfReaderGroups; ++i)
    {
        m_readerGroups[i]->relink(&m_entry->ReaderGroups[i], static_cast<OpcUa_Int32>(i));
        result = firstBad(result, m_readerGroups[i]->syncArrays());
    }
    return result;
}

// Creates a group with its own structure and appends it to the live list; the connection's array
// gets its element only in syncArrays(). Returns null for a name already in use, for a transport
// profile outside the four UADP ones and when the structure cannot be allocated or filled.
WriterGroup* PubSubConnection::addWriterGroup(const UaString& name, bool enabled, OpcUa_UInt16 writerGroupId,
                                              OpcUa_Double publishingInterval, OpcUa_Double keepAliveTime,
                                              OpcUa_Double publishingOffset, OpcUa_Double samplingOffset,
                                              OpcUa_Int32 headerLayout, OpcUa_UInt32 maxNetworkMessageSize)
{
    UaMutexGuard guard(mutex());
    if (hasChildNamed(m_writerGroups, name))
    {
        traceProgramFlow(2, "Error PubSubConnection::addWriterGroup - WriterGroup with name %s already exists", name.utf8Text());
        return nullptr;
    }
    if (!hasUadpTransportProfile())
    {
        return nullptr;
    }
    OpcUa_WriterGroupDataType* structure = WriterGroup::newDataType();
    if (structure == nullptr ||
        WriterGroup::fillDataType(structure, name, enabled, writerGroupId, headerLayout, publishingInterval,
                                  keepAliveTime, publishingOffset, samplingOffset, m_transportProfile,
                                  maxNetworkMessageSize)
            .isBad())
    {
        // Until a WriterGroup takes the structure, this method owns it and has to free it on
        // failure.
        deleteStructure(OpcUa_WriterGroupDataType_EncodeableType, structure);
        return nullptr;
    }
    // Set after the last check, so a refused call does not mark the configuration as changed.
    m_resources->structureDirty = true;
    auto* group = new WriterGroup(this, structure);
    m_writerGroups.push_back(group);
    return group;
}

OpcUa_Int32 PubSubConnection::writerGroupCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_writerGroups.size());
}

// The mutex is held for this one lookup, so a count read earlier with writerGroupCount() may be
// outdated by now.
WriterGroup* PubSubConnection::writerGroupAt(OpcUa_Int32 index) const
{
    UaMutexGuard guard(mutex());
    return childAt(m_writerGroups, index);
}

// Hands both lists to removeChild(); the removed list is what compactArrays() later uses to find
// the array elements to drop.
UaStatus PubSubConnection::removeWriterGroup(WriterGroup* group)
{
    UaMutexGuard guard(mutex());
    return removeChild(m_resources, m_writerGroups, m_removedWriterGroups, group);
}

// Works like addWriterGroup(), but fills the structure directly here. The new group is in the
// object list at once and in the entry's array after the next syncArrays().
ReaderGroup* PubSubConnection::addReaderGroup(const UaString& name, bool enabled, OpcUa_UInt32 maxNetworkMessageSize)
{
    UaMutexGuard guard(mutex());
    if (hasChildNamed(m_readerGroups, name))
    {
        traceProgramFlow(2, "Error PubSubConnection::addReaderGroup - ReaderGroup with name %s already exists", name.utf8Text());
        return nullptr;
    }
    OpcUa_ReaderGroupDataType* structure = ReaderGroup::newDataType();
    if (structure == nullptr)
    {
        return nullptr;
    }
    name.copyOut(&structure->Name);
    structure->Enabled = enabled ? OpcUa_True : OpcUa_False;
    // The caller has no parameter for security, so each group made here starts with mode None.
    structure->SecurityMode = OpcUa_MessageSecurityMode_None;
    structure->MaxNetworkMessageSize = maxNetworkMessageSize;
    m_resources->structureDirty = true;
    auto* group = new ReaderGroup(this, structure);
    m_readerGroups.push_back(group);
    return group;
}

OpcUa_Int32 PubSubConnection::readerGroupCount() const
{
    UaMutexGuard guard(mutex());
    return static_cast<OpcUa_Int32>(m_readerGroups.size());
}

ReaderGroup* PubSubConnection::readerGroupAt(OpcUa_Int32 index) const
{
    UaMutexGuard guard(mutex());
    return childAt(m_readerGroups, index);
}

UaStatus PubSubConnection::removeReaderGroup(ReaderGroup* group)
{
    UaMutexGuard guard(mutex());
    return removeChild(m_resources, m_readerGroups, m_removedReaderGroups, group);
}

PUBSUB_STRING_ACCESSORS(PubSubConnection, name, setName, Name)
PUBSUB_BOOL_ACCESSORS(PubSubConnection, isEnabled, setEnabled, Enabled)
PUBSUB_VARIANT_ACCESSORS(PubSubConnection, publisherId, setPublisherId, PublisherId)

namespace {

// Returns a pointer into the extension object and not a copy, which is why the setters below can
// write through it. It is null unless the body is a decoded network address URL.
OpcUa_NetworkAddressUrlDataType* addressBody(const OpcUa_ExtensionObject& field)
{
    return static_cast<OpcUa_NetworkAddressUrlDataType*>(decodedBody(field, EncodingNetworkAddressUrl));
}

// Follows two nested extension objects: the transport settings must be datagram settings, and
// their discovery address must be a URL address. If either does not match, the result is null.
OpcUa_NetworkAddressUrlDataType* discoveryBody(const OpcUa_ExtensionObject& transport)
{
    auto* datagram = static_cast<OpcUa_DatagramConnectionTransportDataType*>(
        decodedBody(transport, EncodingDatagramConnectionTransport));
    return datagram != nullptr ? addressBody(datagram->DiscoveryAddress) : nullptr;
}

} // namespace

UaString PubSubConnection::addressUrl() const
{
    UaMutexGuard guard(mutex());
    const OpcUa_NetworkAddressUrlDataType* address = addressBody(m_entry->Address);
    return address != nullptr ? UaString(&address->Url) : UaString();
}

// Changes the URL only in an existing address body; no body is created if there is none. The
// object is marked as modified in both cases.
void PubSubConnection::setAddressUrl(const UaString& url)
{
    UaMutexGuard guard(mutex());
    markModified();
    if (OpcUa_NetworkAddressUrlDataType* address = addressBody(m_entry->Address))
    {
        assignString(address->Url, url);
    }
}

UaString PubSubConnection::networkInterface() const
{
    UaMutexGuard guard(mutex());
    const OpcUa_NetworkAddressUrlDataType* address = addressBody(m_entry->Address);
    return address != nullptr ? UaString(&address->NetworkInterface) : UaString();
}

void PubSubConnection::setNetworkInterface(const UaString& networkInterface)
{
    UaMutexGuard guard(mutex());
    markModified();
    if (OpcUa_NetworkAddressUrlDataType* address = addressBody(m_entry->Address))
    {
        assignString(address->NetworkInterface, networkInterface);
    }
}

// Gives an empty string if the connection has no datagram settings or no discovery URL, so callers
// cannot tell that from an empty URL.
UaString PubSubConnection::discoveryAddressUrl() const
{
    UaMutexGuard guard(mutex());
    const OpcUa_NetworkAddressUrlDataType* address = discoveryBody(m_entry->TransportSettings);
    return address != nullptr ? UaString(&address->Url) : UaString();
}

UaString PubSubConnection::discoveryNetworkInterface() const
{
    UaMutexGuard guard(mutex());
    const OpcUa_NetworkAddressUrlDataType* address = discoveryBody(m_entry->TransportSettings);
    return address != nullptr ? UaString(&address->NetworkInterface) : UaString();
}

// Reads the same TransportSettings field as the discovery getters. The field holds one body, so a
// connection with broker settings has no discovery address and the reverse.
UaStatus PubSubConnection::getBrokerTransportSettings(UaBrokerConnectionTransportValue& settings) const
{
    UaMutexGuard guard(mutex());
    return getSettings<UaBrokerConnectionTransportValue, OpcUa_BrokerConnectionTransportDataType>(
        m_entry->TransportSettings, EncodingBrokerConnectionTransport, settings);
}

} // namespace PubSubBase
