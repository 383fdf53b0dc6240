// Writer and reader groups of a PubSub connection and their data set writers and readers.
#ifndef PUBSUB_PUBSUBGROUPS_H
#define PUBSUB_PUBSUBGROUPS_H

#include <atomic>
#include <vector>

#include <pubsub/pubsubconfiguration.h>
#include <uabase/uastructurearrays.h>

// Puts an object layer over the configuration structure: groups hold their child writers or
// readers, and an object reaches its settings through an entry pointer that leads either into a
// shared array or to a structure of its own. Changed and removed objects wait for the next
// structure sync; when array elements move, relink gives an object its new slot and index. An
// object still held when it leaves the tree gets its own entry copy and loses its parent pointer.
// At run time the stack's sampling items are bound to writers and readers, and a reader's hook
// hears of stored messages.
struct pubsub_sampling_item;
struct pubsub_dsm_context;

namespace PubSubBase {

class DataSetWriter;
class DataSetReader;

// Told about every data set message a reader stored (on the stack's receive thread).
class DataSetReaderHook
{
public:
    virtual ~DataSetReaderHook() {}
    // The call occupies the receive thread, so a slow hook delays the messages behind it. Shared
    // state that other threads also use needs its own protection here.
    virtual void dataSetMessageReceived(DataSetReader* reader, const pubsub_dsm_context& header) = 0;
};

// The sampling items of a writer's or reader's field queue that the stack handed over.
class PubSubFieldHandles
{
public:
    void bindFields(pubsub_sampling_item* first, OpcUa_UInt32 count);
    // Drops only the pointers; the items themselves are not freed. Afterwards fieldCount() is 0
    // and fieldItem() gives null for whatever index is asked.
    void unbindFields() { m_items.clear(); }
    OpcUa_UInt32 fieldCount() const { return static_cast<OpcUa_UInt32>(m_items.size()); }
    // Null past the end.
    pubsub_sampling_item* fieldItem(OpcUa_UInt32 index) const
    {
        // The unsigned comparison also covers a negative index from a caller: -1 arrives as
        // 4294967295, is not below the size, and gives null.
        return index < m_items.size() ? m_items[index] : nullptr;
    }

private:
    std::vector<pubsub_sampling_item*> m_items;
};

class WriterGroup : public PubSubGroup
{
public:
    // Form for an entry that already lies in the connection's array: the caller supplies its
    // position and the handle of the matching stack element, which is -1 when the stack has none.
    WriterGroup(PubSubConnection* connection, OpcUa_WriterGroupDataType* entry, OpcUa_Int32 index,
                OpcUa_Int32 stackHandle);
    // Form for a structure made apart from the shared array, hence without index or stack handle;
    // relink later supplies a slot and an index.
    WriterGroup(PubSubConnection* connection, OpcUa_WriterGroupDataType* ownStructure);
    ~WriterGroup() override;
    PubSubObjectType type() const override { return TypeWriterGroup; }

    static OpcUa_WriterGroupDataType* newDataType();
    // The four OpcUa_Double arguments stand side by side, so exchanged values compile without a
    // warning: keep the order interval, keep-alive time, publishing offset, sampling offset. The
    // layout takes a PubSubHeaderLayout value and the profile a PubSubTransportProfile value, both
    // passed as plain integers.
    static UaStatus fillDataType(OpcUa_WriterGroupDataType* structure, const UaString& name, bool enabled,
                                 OpcUa_UInt16 writerGroupId, OpcUa_Int32 headerLayout,
                                 OpcUa_Double publishingInterval, OpcUa_Double keepAliveTime,
                                 OpcUa_Double publishingOffset, OpcUa_Double samplingOffset,
                                 OpcUa_Int32 transportProfile, OpcUa_UInt32 maxNetworkMessageSize);
    PubSubConnection* connection() const { return m_connection; }
    OpcUa_Int32 index() const { return m_index; }
    // Const because a direct write would leave both the object's status and the structure's dirty
    // flag unchanged, and the sync would not learn of it. Do not keep the pointer across a relink
    // or detach, which change the entry behind it.
    const OpcUa_WriterGroupDataType* entry() const { return m_entry; }
    // Separate from the constructor, which has no status to return, so a failure while building
    // the child objects can reach the caller.
    UaStatus createChildren();
    // Needed whenever the array element moves, since the old entry pointer would no longer lead to
    // this group. For example, when entry 1 of three is dropped, the entry at index 2 moves to
    // index 1, and both the address and the index must follow.
    void relink(OpcUa_WriterGroupDataType* slot, OpcUa_Int32 index);
    UaStatus compactArrays();
    UaStatus syncArrays();

    OpcUa_Int32 dataSetWriterCount() const;
    DataSetWriter* dataSetWriterAt(OpcUa_Int32 index) const;
    UaStatus removeDataSetWriter(DataSetWriter* writer);
    // A copy of the caller's settings; null when a writer of that name exists.
    DataSetWriter* addDataSetWriter(const OpcUa_DataSetWriterDataType* settings);
    // Defaults of the header layout; null when a writer of that name exists.
    DataSetWriter* createDataSetWriter(const UaString& name, bool enabled, OpcUa_UInt16 dataSetWriterId,
                                       PublishedDataSet* dataSet);

    UaString name() const;
    void setName(const UaString& name);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    OpcUa_Int32 securityMode() const;
    void setSecurityMode(OpcUa_Int32 mode);
    UaString securityGroupId() const;
    void setSecurityGroupId(const UaString& id);
    UaEndpointDescriptions securityKeyServices() const;
    OpcUa_UInt32 maxNetworkMessageSize() const;
    void setMaxNetworkMessageSize(OpcUa_UInt32 size);
    OpcUa_UInt16 writerGroupId() const;
    void setWriterGroupId(OpcUa_UInt16 id);
    OpcUa_Double publishingInterval() const;
    void setPublishingInterval(OpcUa_Double interval);
    OpcUa_Double keepAliveTime() const;
    void setKeepAliveTime(OpcUa_Double time);
    UaString headerLayoutUri() const;
    void setHeaderLayoutUri(const UaString& uri);
    OpcUa_Int32 headerLayout() const;
    // A writer group entry has a single transport settings body, so it holds datagram or broker
    // settings, not both. The returned status must be checked before the values are used.
    UaStatus getDatagramTransportSettings(UaDatagramWriterGroupTransportValue& settings) const;
    UaStatus setDatagramTransportSettings(const UaDatagramWriterGroupTransportValue& settings);
    UaStatus getBrokerTransportSettings(UaBrokerWriterGroupTransportValue& settings) const;
    UaStatus setBrokerTransportSettings(const UaBrokerWriterGroupTransportValue& settings);
    UaStatus getUadpMessageSettings(UaUadpWriterGroupMessageValue& settings) const;
    UaStatus setUadpMessageSettings(const UaUadpWriterGroupMessageValue& settings);

    // Fixed UADP layout of the group's network messages.
    UaStatus networkMessageHeaderSize(OpcUa_UInt16& headerSize, bool& fixedSize) const;
    // The total is 32 bits wide while the header size and the data set offset are 16 bits wide, so
    // a total can exceed 65535 although an offset cannot. Read fixedSize as well as the status
    // before building on the size.
    UaStatus networkMessageSize(OpcUa_UInt32& totalSize, bool& fixedSize) const;
    // There is no fixedSize output here, so the status is the only sign that the two positions may
    // not be used.
    UaStatus dataSetMessagePosition(DataSetWriter* writer, OpcUa_UInt16& networkMessageNumber,
                                    OpcUa_UInt16& dataSetOffset) const;

private:
    // Leaving the tree while still held: a copy of the entry of its own (see pubsub_p.h).
    friend struct PubSubTreeAccess;
    void detach();
    void detachHeldDescendants();
    // The pointer is cleared without releasing a reference, as the link to the parent is not a
    // counted one. From then on connection() returns null, so callers that hold a group beyond its
    // removal must check it.
    void forgetParent() { m_connection = nullptr; }
    // Names are refused as duplicates when writers are added, yet the stack handle lookup allows
    // for siblings of equal name. Do not treat a name as a unique key; the index tells such
    // siblings apart.
    bool hasWriterNamed(const UaString& name) const;

    PubSubConnection* m_connection;
    std::vector<DataSetWriter*> m_writers;
    // Kept apart from m_writers because a removed object has to wait for the next structure sync,
    // while it should no longer count as a child.
    std::vector<DataSetWriter*> m_removedWriters;
    OpcUa_WriterGroupDataType* m_entry;
    // Tells whether m_entry is a structure of its own or an element of the shared array. It must
    // change together with m_entry: freeing an array element as if it were a separate structure
    // would corrupt the heap.
    bool m_ownsEntry = false;
    OpcUa_Int32 m_index;
};

class ReaderGroup : public PubSubGroup
{
public:
    ReaderGroup(PubSubConnection* connection, OpcUa_ReaderGroupDataType* entry, OpcUa_Int32 index,
                OpcUa_Int32 stackHandle);
    ReaderGroup(PubSubConnection* connection, OpcUa_ReaderGroupDataType* ownStructure);
    ~ReaderGroup() override;
    PubSubObjectType type() const override { return TypeReaderGroup; }

    static OpcUa_ReaderGroupDataType* newDataType();
    PubSubConnection* connection() const { return m_connection; }
    OpcUa_Int32 index() const { return m_index; }
    const OpcUa_ReaderGroupDataType* entry() const { return m_entry; }
    UaStatus createChildren();
    // The readers' own entry pointers lead into memory reached through this group's entry, so a
    // move of the reader array calls for relinking them too.
    void relink(OpcUa_ReaderGroupDataType* slot, OpcUa_Int32 index);
    UaStatus compactArrays();
    UaStatus syncArrays();

    UaString name() const;
    void setName(const UaString& name);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    OpcUa_UInt32 maxNetworkMessageSize() const;
    void setMaxNetworkMessageSize(OpcUa_UInt32 size);

    OpcUa_Int32 dataSetReaderCount() const;
    DataSetReader* dataSetReaderAt(OpcUa_Int32 index) const;
    // A reader that receives what the writer of the writer group publishes; null when the
    // settings do not suit this group's transport or a reader of that name exists.
    DataSetReader* addDataSetReader(const UaString& name, bool enabled, const UaVariant& publisherId,
                                    const OpcUa_WriterGroupDataType* writerGroup,
                                    const OpcUa_DataSetWriterDataType* writer, OpcUa_Double messageReceiveTimeout,
                                    OpcUa_Double receiveOffset, OpcUa_Double processingOffset,
                                    const OpcUa_DataSetMetaDataType* metaData);
    UaStatus removeDataSetReader(DataSetReader* reader);

private:
    // Leaving the tree while still held: a copy of the entry of its own (see pubsub_p.h).
    friend struct PubSubTreeAccess;
    void detach();
    void detachHeldDescendants();
    void forgetParent() { m_connection = nullptr; }
    PubSubConnection* m_connection;
    std::vector<DataSetReader*> m_readers;
    // Counterpart of the removed writers: readers that wait here for the next structure sync.
    std::vector<DataSetReader*> m_removedReaders;
    OpcUa_ReaderGroupDataType* m_entry;
    bool m_ownsEntry = false;
    OpcUa_Int32 m_index;
};

// PubSubFieldHandles has no virtual destructor, so a writer must not be deleted through a pointer
// to that base. Its lifetime runs through the reference count of PubSubObject.
class DataSetWriter : public PubSubObject, public PubSubFieldHandles
{
public:
    DataSetWriter(WriterGroup* group, OpcUa_DataSetWriterDataType* entry, OpcUa_Int32 index,
                  OpcUa_Int32 stackHandle, PublishedDataSet* dataSet);
    DataSetWriter(WriterGroup* group, OpcUa_DataSetWriterDataType* ownStructure, PublishedDataSet* dataSet);
    ~DataSetWriter() override;
    PubSubObjectType type() const override { return TypeDataSetWriter; }

    static OpcUa_DataSetWriterDataType* newDataType();
    // The structure refers to its data set by name, while the object holds a pointer; both have to
    // mean the same data set. Layout and profile are neighbouring integers: a periodic fixed
    // layout over UDP is 1, then 0x11.
    static UaStatus fillDataType(OpcUa_DataSetWriterDataType* structure, const UaString& name, bool enabled,
                                 OpcUa_UInt16 dataSetWriterId, const UaString& dataSetName,
                                 OpcUa_Int32 headerLayout, OpcUa_Int32 transportProfile);
    void relink(OpcUa_DataSetWriterDataType* slot, OpcUa_Int32 index);
    WriterGroup* writerGroup() const { return m_group; }
    OpcUa_Int32 index() const { return m_index; }
    // The entry; ReaderGroup::addDataSetReader is given it.
    const OpcUa_DataSetWriterDataType* entry() const { return m_entry; }
    PublishedDataSet* publishedDataSet() const { return m_dataSet; }

    UaString name() const;
    void setName(const UaString& name);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    OpcUa_UInt16 dataSetWriterId() const;
    void setDataSetWriterId(OpcUa_UInt16 id);
    OpcUa_UInt32 dataSetFieldContentMask() const;
    UaStatus setDataSetFieldContentMask(OpcUa_UInt32 mask);
    OpcUa_UInt32 keyFrameCount() const;
    void setKeyFrameCount(OpcUa_UInt32 count);
    UaStatus getBrokerTransportSettings(UaBrokerDataSetWriterTransportValue& settings) const;
    UaStatus setBrokerTransportSettings(const UaBrokerDataSetWriterTransportValue& settings);
    UaStatus getUadpMessageSettings(UaUadpDataSetWriterMessageValue& settings) const;
    UaStatus setUadpMessageSettings(const UaUadpDataSetWriterMessageValue& settings);
    // Byte size of the writer's UADP data set message; fixedSize false when it varies.
    UaStatus dataSetMessageSize(OpcUa_UInt16& size, bool& fixedSize) const;

private:
    // Leaving the tree while still held: a copy of the entry of its own (see pubsub_p.h).
    friend struct PubSubTreeAccess;
    void detach();
    // A writer has no child objects, so there is nothing to do. The name exists because the tree's
    // four group, writer and reader classes offer PubSubTreeAccess the same three steps.
    void detachHeldDescendants() {}
    void forgetParent() { m_group = nullptr; }
    // The layout is a property of the group, not of the writer's own entry, so it depends on
    // m_group, which forgetParent clears.
    OpcUa_Int32 groupLayout() const;
    WriterGroup* m_group;
    OpcUa_DataSetWriterDataType* m_entry;
    bool m_ownsEntry = false;
    OpcUa_Int32 m_index;
    PublishedDataSet* m_dataSet;
};

class DataSetReader : public PubSubObject, public PubSubFieldHandles
{
public:
    // As with the writers, this form refers to an existing array entry, and the one below takes a
    // structure of the reader's own.
    DataSetReader(ReaderGroup* group, OpcUa_DataSetReaderDataType* entry, OpcUa_Int32 index,
                  OpcUa_Int32 stackHandle);
    DataSetReader(ReaderGroup* group, OpcUa_DataSetReaderDataType* ownStructure);
    ~DataSetReader() override;
    PubSubObjectType type() const override { return TypeDataSetReader; }

    static OpcUa_DataSetReaderDataType* newDataType();
    // Fills `reader` from a writer group and one of its writers.
    static UaStatus createDataSetReader(OpcUa_DataSetReaderDataType* reader, const UaString& name, bool enabled,
                                        const UaVariant& publisherId, const OpcUa_WriterGroupDataType* writerGroup,
                                        OpcUa_Double messageReceiveTimeout, OpcUa_Double receiveOffset,
                                        OpcUa_Double processingOffset, const OpcUa_DataSetWriterDataType* writer,
                                        const OpcUa_DataSetMetaDataType* metaData);
    void relink(OpcUa_DataSetReaderDataType* slot, OpcUa_Int32 index);
    ReaderGroup* readerGroup() const { return m_group; }
    OpcUa_Int32 index() const { return m_index; }
    const OpcUa_DataSetReaderDataType* entry() const { return m_entry; }

    UaString name() const;
    void setName(const UaString& name);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    UaVariant publisherId() const;
    void setPublisherId(const UaVariant& publisherId);
    OpcUa_UInt16 writerGroupId() const;
    void setWriterGroupId(OpcUa_UInt16 id);
    OpcUa_UInt16 dataSetWriterId() const;
    void setDataSetWriterId(OpcUa_UInt16 id);
    // Gives the address of a member inside the entry, so it needs a non-null entry and goes stale
    // when relink or detach changes m_entry. Writing through it does not mark the reader as
    // modified; setDataSetMetaData is the way to replace the metadata.
    OpcUa_DataSetMetaDataType* dataSetMetaData() const { return &m_entry->DataSetMetaData; }
    void setDataSetMetaData(const UaDataSetMetaDataValue& metaData);
    OpcUa_UInt32 dataSetFieldContentMask() const;
    void setDataSetFieldContentMask(OpcUa_UInt32 mask);
    OpcUa_Double messageReceiveTimeout() const;
    void setMessageReceiveTimeout(OpcUa_Double timeout);
    OpcUa_UInt32 keyFrameCount() const;
    void setKeyFrameCount(OpcUa_UInt32 count);
    UaString headerLayoutUri() const;
    void setHeaderLayoutUri(const UaString& uri);
    OpcUa_Int32 securityMode() const;
    void setSecurityMode(OpcUa_Int32 mode);
    UaString securityGroupId() const;
    void setSecurityGroupId(const UaString& id);
    void setSecurityKeyServices(const UaEndpointDescriptions& services);
    UaStatus getBrokerTransportSettings(UaBrokerDataSetReaderTransportValue& settings) const;
    UaStatus setBrokerTransportSettings(const UaBrokerDataSetReaderTransportValue& settings);
    UaStatus getUadpMessageSettings(UaUadpDataSetReaderMessageValue& settings) const;
    UaStatus setUadpMessageSettings(const UaUadpDataSetReaderMessageValue& settings);
    OpcUa_TargetVariablesDataType* targetVariables() const;
    UaStatus getTargetVariables(UaFieldTargetDataTypes& targets) const;
    // With takeOver the array's buffer moves into the entry and `targets` is left empty.
    void setTargetVariables(UaFieldTargetDataTypes& targets, bool takeOver);
    // A reader entry has one subscribed data set body, which holds either target variables or a
    // mirror, so setting one kind displaces the other.
    OpcUa_SubscribedDataSetMirrorDataType* subscribedDataSetMirror() const;
    void setSubscribedDataSetMirror(const UaString& parentNodeName);

    // Not owned; null for none. May be changed while the stack runs: the stack's receive thread
    // calls the hook it reads at each message.
    void setDataHook(DataSetReaderHook* hook) { m_hook.store(hook); }
    DataSetReaderHook* dataHook() const { return m_hook.load(); }

private:
    // Leaving the tree while still held: a copy of the entry of its own (see pubsub_p.h).
    friend struct PubSubTreeAccess;
    void detach();
    void detachHeldDescendants() {}
    void forgetParent() { m_group = nullptr; }
    // Atomic because the setter and the receive thread use it without a common lock; a reader
    // starts with no hook.
    std::atomic<DataSetReaderHook*> m_hook{nullptr};
    ReaderGroup* m_group;
    OpcUa_DataSetReaderDataType* m_entry;
    bool m_ownsEntry = false;
    OpcUa_Int32 m_index;
};

} // namespace PubSubBase

#endif
