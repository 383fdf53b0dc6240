// Root of a PubSub object tree, its published data sets and its connections.
#ifndef PUBSUB_PUBSUBCONFIGURATION_H
#define PUBSUB_PUBSUBCONFIGURATION_H

#include <functional>
#include <vector>

#include <pubsub/pubsubobject.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>
#include <uabase/uabytestring.h>
#include <uabase/uadatetime.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uavariant.h>

namespace PubSubBase {

// Declares the upper levels of the object tree laid over a PubSub configuration structure: the
// root holds published data sets and connections, and a connection holds writer and reader groups.
// Each data set and connection works through a pointer to its entry in that structure rather than
// keeping its own fields. A sync can move entries, after which relink() gives an object its new
// slot and index, so entry pointers must not be kept across one. Objects that outlive the tree are
// detached with their own copy of the entry and lose their parent pointer.
class PubSubConfiguration;
class PubSubConnection;
class PubSubNetworkBackendInterface;
class ReaderGroup;
class WriterGroup;

// Shared by reference count: each DataSetWriter using it holds a reference, so it can outlive its
// removal from the configuration. Once its status is StatusRemoved, writers let go of it in their
// own relink().
class PublishedDataSet : public PubSubObject
{
public:
    PublishedDataSet(PubSubResources* resources, OpcUa_PublishedDataSetDataType* entry, OpcUa_Int32 index);
    PublishedDataSet(PubSubResources* resources, OpcUa_PublishedDataSetDataType* ownStructure);
    ~PublishedDataSet() override;
    PubSubObjectType type() const override { return TypePublishedDataSet; }

    UaString name() const;
    // Also renames the metadata.
    void setName(const UaString& name);
    // Pointers into the entry, valid until the next sync or removal.
    OpcUa_DataSetMetaDataType* dataSetMetaData() const { return &m_entry->DataSetMetaData; }
    // Like dataSetMetaData(), this reads the entry without taking the mutex, so a caller that can
    // race with a sync has to hold it, as DataSetWriter::dataSetMessageSize() does.
    UaDataSetMetaDataValue metaData() const { return UaDataSetMetaDataValue(m_entry->DataSetMetaData); }
    OpcUa_PublishedDataItemsDataType* publishedDataItems() const;
    OpcUa_Int32 index() const { return m_index; }
    const OpcUa_PublishedDataSetDataType* entry() const { return m_entry; }

    // DataSetWriter::relink() reads status() and name() from here, so a data set has to be up to
    // date before the writers that use it are relinked.
    void relink(OpcUa_PublishedDataSetDataType* slot, OpcUa_Int32 index);
    static OpcUa_PublishedDataSetDataType* newDataType();
    // The minor version comes before the major one. Both have the same type, so swapped arguments
    // compile without a warning.
    static UaStatus fillDataType(OpcUa_PublishedDataSetDataType* structure, const UaString& name,
                                 UaVersionTimeValue minorVersion, UaVersionTimeValue majorVersion,
                                 const UaStringArray& fieldNames, const UaGuidArray& fieldIds,
                                 const UaNodeIdArray& publishedVariables, const UaByteBuffer& builtInTypes,
                                 const UaNodeIdArray& dataTypes, const UaInt32Array& valueRanks);

private:
    // Leaving the tree while still held: a copy of the entry of its own (see pubsub_p.h).
    friend struct PubSubTreeAccess;
    void detach();
    // Empty because a data set has no children in the tree.
    void detachHeldDescendants() {}
    // Empty because no parent pointer is stored here, unlike in PubSubConnection.
    void forgetParent() {}
    OpcUa_PublishedDataSetDataType* m_entry;
    // Set when detach() gives the object a copy of its own; until then a linked entry belongs to
    // the configuration structure.
    bool m_ownsEntry = false;
    // Position in the array of the structure, not an identity: relink() may change it after a
    // sync.
    OpcUa_Int32 m_index;
};

// Middle level of the tree. Live groups and removed ones are kept in separate lists, and the
// connection may itself outlive the configuration when someone still holds it.
class PubSubConnection : public PubSubObject
{
public:
    PubSubConnection(PubSubConfiguration* configuration, OpcUa_Int32 transportProfile,
                     OpcUa_PubSubConnectionDataType* entry, OpcUa_Int32 index, OpcUa_Int32 stackHandle);
    PubSubConnection(PubSubConfiguration* configuration, OpcUa_Int32 transportProfile,
                     OpcUa_PubSubConnectionDataType* ownStructure);
    ~PubSubConnection() override;
    PubSubObjectType type() const override { return TypeConnection; }

    static OpcUa_PubSubConnectionDataType* newDataType();
    // Stores the pointer and nothing more: a backend set earlier is not released here, and no lock
    // is taken.
    void setNetworkBackend(PubSubNetworkBackendInterface* backend) { m_backend = backend; }
    PubSubNetworkBackendInterface* networkBackend() const { return m_backend; }
    // Null once forgetParent() has run, so code holding a connection beyond the life of its tree
    // has to test the result.
    PubSubConfiguration* configuration() const { return m_configuration; }
    OpcUa_Int32 index() const { return m_index; }
    // Points into the configuration structure while the connection is linked; fetch it again after
    // a sync instead of storing it.
    const OpcUa_PubSubConnectionDataType* entry() const { return m_entry; }

    UaStatus createChildren();
    void relink(OpcUa_PubSubConnectionDataType* slot, OpcUa_Int32 index);
    UaStatus compactArrays();
    UaStatus syncArrays();

    WriterGroup* addWriterGroup(const UaString& name, bool enabled, OpcUa_UInt16 writerGroupId,
                                OpcUa_Double publishingInterval, OpcUa_Double keepAliveTime,
                                OpcUa_Double publishingOffset, OpcUa_Double samplingOffset,
                                OpcUa_Int32 headerLayout, OpcUa_UInt32 maxNetworkMessageSize);
    OpcUa_Int32 writerGroupCount() const;
    WriterGroup* writerGroupAt(OpcUa_Int32 index) const;
    UaStatus removeWriterGroup(WriterGroup* group);
    ReaderGroup* addReaderGroup(const UaString& name, bool enabled, OpcUa_UInt32 maxNetworkMessageSize);
    OpcUa_Int32 readerGroupCount() const;
    ReaderGroup* readerGroupAt(OpcUa_Int32 index) const;
    UaStatus removeReaderGroup(ReaderGroup* group);

    UaString name() const;
    void setName(const UaString& name);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    UaVariant publisherId() const;
    void setPublisherId(const UaVariant& publisherId);
    UaString addressUrl() const;
    void setAddressUrl(const UaString& url);
    UaString networkInterface() const;
    void setNetworkInterface(const UaString& networkInterface);
    UaString discoveryAddressUrl() const;
    UaString discoveryNetworkInterface() const;
    UaStatus getBrokerTransportSettings(UaBrokerConnectionTransportValue& settings) const;

private:
    // Leaving the tree while still held: a copy of the entry of its own (see pubsub_p.h).
    friend struct PubSubTreeAccess;
    void detach();
    void detachHeldDescendants();
    // Clears the back pointer so that a connection still held elsewhere does not refer to a
    // destroyed configuration.
    void forgetParent() { m_configuration = nullptr; }
    PubSubConfiguration* m_configuration;
    OpcUa_PubSubConnectionDataType* m_entry;
    bool m_ownsEntry = false;
    OpcUa_Int32 m_index;
    // Stays null until setNetworkBackend() is called, so networkBackend() can return null.
    PubSubNetworkBackendInterface* m_backend = nullptr;
    std::vector<WriterGroup*> m_writerGroups;
    // Kept apart from the live list, so a removed group no longer takes up a position among the
    // groups in use.
    std::vector<WriterGroup*> m_removedWriterGroups;
    std::vector<ReaderGroup*> m_readerGroups;
    std::vector<ReaderGroup*> m_removedReaderGroups;
};

// Root of the tree and the place where loading, saving and syncing start. Data sets hang directly
// below it rather than below a connection, so writers of different connections can share one.
class PubSubConfiguration : public PubSubObject
{
public:
    PubSubConfiguration();
    ~PubSubConfiguration() override;
    PubSubObjectType type() const override { return TypeConfiguration; }

    UaStatus loadConfiguration(const UaString& filePath, bool initStack);
    UaStatus loadConfiguration(const OpcUa_ByteString& blob, bool initStack, const UaStringArray& targetNamespaces);
    UaStatus loadConfiguration(const OpcUa_ByteString& blob, bool initStack);
    UaStatus saveConfiguration(const UaString& filePath);
    UaStatus saveConfiguration(UaByteString& blob);
    // Treat every entry or metadata pointer obtained earlier as invalid after this call; objects
    // stay usable because they are relinked to their new slots.
    UaStatus syncStructure();
    void clearObjects();

    UaStringArray namespaceArray() const;
    void setNamespaceArray(const UaStringArray& namespaces);
    bool isEnabled() const;
    void setEnabled(bool enabled);

    // Takes the transport profile only; name, publisher id and address are set on the returned
    // connection.
    PubSubConnection* addConnection(OpcUa_Int32 transportProfile);
    OpcUa_Int32 connectionCount() const;
    PubSubConnection* connectionAt(OpcUa_Int32 index) const;
    UaStatus removeConnection(PubSubConnection* connection);

    // Has no parameters for versions, field ids or data types; use the longer overload when these
    // have to keep given values.
    PublishedDataSet* addDataSet(const UaString& name, const UaStringArray& fieldNames,
                                 const UaNodeIdArray& publishedVariables, const UaByteBuffer& builtInTypes,
                                 const UaInt32Array& valueRanks);
    // Minor version first, then major, in the same order as PublishedDataSet::fillDataType().
    PublishedDataSet* addDataSet(const UaString& name, UaVersionTimeValue minorVersion, UaVersionTimeValue majorVersion,
                                 const UaStringArray& fieldNames, const UaGuidArray& fieldIds,
                                 const UaNodeIdArray& publishedVariables, const UaByteBuffer& builtInTypes,
                                 const UaNodeIdArray& dataTypes, const UaInt32Array& valueRanks);
    OpcUa_Int32 dataSetCount() const;
    PublishedDataSet* dataSetAt(OpcUa_Int32 index) const;
    // Writers that use the data set are not removed with it. At their next relink() they drop
    // their reference, and their entries keep the last data set name.
    UaStatus removeDataSet(PublishedDataSet* dataSet);
    // Names matter beyond display: a writer's entry refers to its data set by DataSetName alone.
    PublishedDataSet* findDataSet(const UaString& name) const;

    // Connections whose transport profile has no object; their entries stay in the structure.
    OpcUa_Int32 skippedConnectionCount() const;

private:
    // Loads (with the stack when asked; a failed load leaves the stack's backend with its holder).
    UaStatus loadWith(bool initStack, const std::function<UaStatus()>& load);
    UaStatus buildTree(const UaStatus& loadResult);
    UaStatus syncArrays();
    // Being const, it can be called from const readers as well as from code that changes the tree.
    void ensureStructure() const;

    std::vector<PublishedDataSet*> m_dataSets;
    // Removed data sets lose their entries with the next sync, while writers may still hold
    // references to them.
    std::vector<PublishedDataSet*> m_removedDataSets;
    // Positions here can differ from indices in the structure, since skipped entries have no
    // object. With three entries and entry 1 skipped, the second connection in this list belongs
    // to entry 2.
    std::vector<PubSubConnection*> m_connections;
    std::vector<PubSubConnection*> m_removedConnections;
    // Ascending indices of the `Connections` entries left out at load.
    std::vector<OpcUa_Int32> m_skippedConnections;
};

} // namespace PubSubBase

#endif
