// The configurations of one editor document and what ties them together: the domains (one per
// network address) with one application per connection, the published and subscribed data set
// records of each application, and the configurations changed since their last save.
#pragma once

#include "pubsubconfigurationdata.h"

#include <app/qzenini.h>
#include <uabase/uauserdatabase.h>
#include <uabase/uavariant.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace PubSubBase {
class DataSetReader;
class DataSetWriter;
}

class PubSubApp;
class QObject;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;

class PubSubDomain
{
public:
    PubSubDomain(const UaString& address, OpcUa_Int32 transportProfile);
    QString displayName() const;
    // 1 UDP, 3 MQTT, 0 any other transport.
    int domainType() const;
    unsigned int appCount() const { return unsigned(apps.size()); }
    PubSubApp* appAt(int index) const { return index >= 0 && index < apps.size() ? apps.at(index) : nullptr; }
    // Appends the application (the domain owns it then); BadInvalidArgument for null.
    UaStatus addApp(PubSubApp* app);
    // Removes and deletes the application; BadInvalidArgument when it is not in the domain.
    UaStatus removeApp(PubSubApp* app);
    UaString addressUrl() const { return address; }
    // A different address sets the address changed flag.
    void setAddressUrl(const UaString& url);
    bool takeAddressChanged(bool reset);
    UaString address;
    OpcUa_Int32 transportProfile;
    bool addressChanged = false;
    QList<PubSubApp*> apps;
};

class PubDataSet
{
public:
    void setWriter(PubSubBase::DataSetWriter* newWriter) { writer = newWriter; }
    PubSubApp* app = nullptr;
    PubSubBase::DataSetWriter* writer = nullptr;
};

class SubDataSet
{
public:
    void setReader(PubSubBase::DataSetReader* newReader) { reader = newReader; }
    PubSubApp* app = nullptr;
    PubSubBase::DataSetReader* reader = nullptr;
};

class PubSubApp
{
public:
    PubSubApp(PubSubDomain* domain, PubSubConfigurationData* configuration);
    ~PubSubApp();
    QString displayName() const;
    // Takes a reference to the connection and tags it with this application.
    void setConnection(PubSubBase::PubSubConnection* connection);
    void releaseConnection();
    // Lets go of the connection and deletes the data set records; the configuration stays.
    void clear();
    unsigned int pubDataSetCount() const { return unsigned(pubDataSets.size()); }
    PubDataSet* pubDataSetAt(int index) const;
    // The first published data set whose writer has the id.
    PubDataSet* findPubDataSet(OpcUa_UInt16 dataSetWriterId) const;
    // The list owns the records added; BadInvalidArgument for null or a record not in the list.
    UaStatus addPubDataSet(PubDataSet* dataSet);
    UaStatus removePubDataSet(PubDataSet* dataSet);
    unsigned int subDataSetCount() const { return unsigned(subDataSets.size()); }
    SubDataSet* subDataSetAt(int index) const;
    UaStatus addSubDataSet(SubDataSet* dataSet);
    UaStatus removeSubDataSet(SubDataSet* dataSet);

    PubSubDomain* domain;
    PubSubConfigurationData* configuration;
    PubSubBase::PubSubConnection* connection = nullptr;
    QList<PubDataSet*> pubDataSets;
    QList<SubDataSet*> subDataSets;
};

// User data of a registered connection: its application.
class ConnectionToAppUserData : public UserDataBase
{
public:
    explicit ConnectionToAppUserData(PubSubApp* app) : app(app) {}
    PubSubApp* app;
};

class QzenPubSubConfigProject
{
public:
    // Item types of the trees; the same numbers are used by addObject, removeObject and friends.
    enum ItemType {
        ItemConfiguration = 1, ItemConnection = 2, ItemReaderGroup = 3, ItemWriterGroup = 4, ItemReader = 5,
        ItemWriter = 6, ItemDomain = 9, ItemApp = 10, ItemPubDataSet = 11, ItemSubDataSet = 12
    };

    explicit QzenPubSubConfigProject(QzenPubSubConfigOwner* owner);
    ~QzenPubSubConfigProject();

    QzenPubSubConfigOwner* owner() const { return m_owner; }
    const QList<PubSubConfigurationData*>& configurations() const { return m_configurations; }
    const QMap<QString, PubSubDomain*>& domains() const { return m_domains; }
    PubSubDomain* domain(const QString& address) const { return m_domains.value(address); }
    bool isModified(PubSubConfigurationData* configuration) const { return m_modified.contains(configuration); }
    // Grows with every markModified of the configuration: a write that started before an edit
    // does not end the configuration's modified state.
    quint64 editCount(PubSubConfigurationData* configuration) const { return m_editCounts.value(configuration); }
    // Grows whenever elements or domain records may have been deleted: a page that holds elements
    // across a question compares it before and after.
    quint64 dropCount() const { return m_drops; }
    // As dropCount, for the elements of one configuration: changes with its own reloads and its
    // connections leaving their domains, with its removal from the project, and with every removal
    // through removeObject. Never given back again for another configuration at the same address.
    quint64 dropCount(const PubSubBase::PubSubConfiguration* configuration) const;

    // Takes over the caller's reference.
    UaStatus addConfiguration(PubSubConfigurationData* configuration);
    // The name of a new configuration: "Configuration_<n>" followed by `suffix`, n the first number
    // from `number` on that no configuration of the project is named with.
    QString freeConfigurationName(int number, const QString& suffix = QString()) const;
    void removeConfiguration(PubSubConfigurationData* configuration);
    UaStatus addConnectionToDomain(PubSubBase::PubSubConnection* connection);
    UaStatus removeConnectionFromDomain(PubSubBase::PubSubConnection* connection);
    UaStatus removeDomain(PubSubDomain* domain);
    PubSubApp* appOfConnection(PubSubBase::PubSubConnection* connection) const;
    UaStatus addPubDataSetOfWriter(PubSubBase::DataSetWriter* writer);
    UaStatus removePubDataSetOfWriter(PubSubBase::DataSetWriter* writer);
    UaStatus addSubDataSetOfReader(PubSubBase::DataSetReader* reader);
    UaStatus removeSubDataSetOfReader(PubSubBase::DataSetReader* reader);

    // The object is the element's pointer of the item type (a domain, application or record the
    // document made for types 9 to 11: the project takes it over when the answer is true). A UDP
    // domain at an address the project has is that domain and is not taken; only the new multicast
    // group's address is moved to a free group.
    bool addObject(int type, void* object);
    void removeObject(int type, void* object);
    void objectChanged(int type, void* object);
    void markModified(int type, void* object);
    void clearModified(PubSubConfigurationData* configuration);
    // Marks again a configuration whose "*" a save took away that then did not happen; no edit.
    void restoreModified(PubSubConfigurationData* configuration);

    // Removes the last server configuration of the server; false when there is none.
    bool removeServerConfiguration(quint32 projectServerId);
    // A server's session connected: its configurations join the server configurations, or, when it
    // has none, its configuration is read (on a worker) and added; `added` is then called with it.
    // True when a read was started. While a read of the server runs, a connect starts none (nor
    // adds a second configuration); should that read end without one, the server is read again.
    bool serverConnected(quint32 projectServerId, std::function<void(PubSubConfigurationData*)> added = {});
    // True while a read started by serverConnected for the server runs.
    bool isReadingServer(quint32 projectServerId) const { return !m_serverReads.value(projectServerId).expired(); }
    // Reads a server configuration again (on a worker), its connections leaving and re-entering the
    // domains; `done` is called when it finished. A reload asked for while one of the configuration
    // runs is that one: its `done` follows the running one's.
    void reloadConfiguration(PubSubConfigurationData* configuration, std::function<void()> done = {});
    // The same, and done hears the read's status.
    void reloadConfigurationThen(PubSubConfigurationData* configuration, std::function<void(const UaStatus&)> done);

    UaVariant proposePublisherId(PubSubConfigurationData* configuration, OpcUa_Int32 transportProfile) const;
    // The next free id (1 for none); 0 when every id is taken.
    static int nextWriterGroupId(const PubSubBase::PubSubConnection* connection);
    static int nextDataSetWriterId(const PubSubBase::PubSubConnection* connection);
    QList<SubDataSet*> subscribedDataSetsOf(const PubDataSet* pub) const;
    // Moves a writer into another group of its configuration; the record that held the writer
    // holds the new one. Null (and nothing moved) when the target refuses the copy.
    PubSubBase::DataSetWriter* moveDataSetWriter(PubSubBase::DataSetWriter* writer, PubSubBase::WriterGroup* target);

    // Called when a configuration enters (true) or leaves (false) the set of modified configurations.
    void setModifiedHandler(std::function<void(PubSubConfigurationData*, bool)> handler) { m_modifiedHandler = std::move(handler); }
    // Called with the configuration when its reload let go of its domain records (at the start) or
    // ended (before the callers hear of it); `replaced` when the read replaced its elements: tree
    // items may point at deleted objects. A read that failed leaves them as they were.
    void setReleasedHandler(std::function<void(PubSubConfigurationData*, bool replaced)> handler)
    {
        m_releasedHandler = std::move(handler);
    }
    QList<PubSubConfigurationData*> modifiedConfigurations() const;
    QList<PubSubConfigurationData*> serverConfigurations() const;

    // The trees of the editor document (pubsubconfigprojecttree.cpp). The tool buttons of the items
    // are connected to the slot sltToolButtonClicked() of the document.
    void setDocument(QObject* document) { m_document = document; }
    QObject* document() const { return m_document; }
    // Fills the network view; returns the "UDP Multicast" and "MQTT" folders.
    QList<QTreeWidgetItem*> buildDomainTree(QTreeWidget* tree);
    // Fills the configuration view; returns its "Configurations" item.
    QTreeWidgetItem* buildConfigurationTree(QTreeWidget* tree);
    QTreeWidgetItem* createConfigurationItem(QTreeWidgetItem* parent, PubSubConfigurationData* configuration);
    QTreeWidgetItem* createConnectionItem(QTreeWidgetItem* parent, PubSubBase::PubSubConnection* connection);
    QTreeWidgetItem* createReaderGroupItem(QTreeWidgetItem* parent, PubSubBase::ReaderGroup* group);
    QTreeWidgetItem* createWriterGroupItem(QTreeWidgetItem* parent, PubSubBase::WriterGroup* group);
    QTreeWidgetItem* createDataSetReaderItem(QTreeWidgetItem* parent, PubSubBase::DataSetReader* reader);
    QTreeWidgetItem* createDataSetWriterItem(QTreeWidgetItem* parent, PubSubBase::DataSetWriter* writer);
    QTreeWidgetItem* createDomainItem(QTreeWidgetItem* folder, PubSubDomain* domain);
    // Without a parent the item stays alone and gets no add items.
    QTreeWidgetItem* createAppItem(QTreeWidgetItem* parent, PubSubApp* app);
    QTreeWidgetItem* createPubDataSetItem(QTreeWidgetItem* parent, PubDataSet* dataSet);
    QTreeWidgetItem* createSubDataSetItem(QTreeWidgetItem* parent, SubDataSet* dataSet);
    // The item below root (of the other view) that shows the element of the item; null when none.
    QTreeWidgetItem* findItemInOtherView(QTreeWidgetItem* item, QTreeWidgetItem* root) const;
    // The domains in address order (shorter addresses first).
    QList<PubSubDomain*> orderedDomains() const;

    QList<PubSubConfigurationData*> configurationsNotInDomain(PubSubDomain* domain) const;
    QList<PubDataSet*> publishedDataSetsOf(const SubDataSet* sub) const;

    // The configurations in the project file: group "Configurations" with 000, 001, ... (as many
    // digits as the last number needs, so that the names sort in list order). A configuration that
    // could not be saved keeps its modified mark; the returned texts say which and why.
    QStringList saveProject(QSettings& settings);
    // Reads them from a project file's keys ("<prefix><group>/<setting>", in the order of the groups'
    // names) in parts: loadSome() adds configurations until the budget is spent (0: all of them) and
    // answers whether some are left. A load started drops the rest of an earlier one.
    void beginLoad(const QVariantMap& keys, const QString& prefix, const QMap<quint32, quint32>& serverMap);
    bool loadSome(qint64 budgetNanoseconds);
    bool isLoading() const { return m_load != nullptr; }
    // The duplicate publisher ids a load found (title and text of each report): a load asks no
    // question in its parts, the caller reports them once it is over.
    QList<std::pair<QString, QString>> takeDuplicateReports();
    // The address-space model of the configuration's server; null without server.
    QObject* addressSpaceModel(PubSubConfigurationData* configuration);

    void checkFixedLayout(PubSubBase::WriterGroup* group, PubSubBase::DataSetWriter* writer, bool updateAll);
    // Brings the writer's readers in line and then tells the user about each reader changed.
    void updateReadersFromWriter(PubDataSet* pub);
    // Corrects the positions of the group's writers; corrected writers are appended to `updated`.
    // After each message box `stale` (when given) is asked: true ends the update at once.
    static void updateFixedLayoutOffsets(PubSubBase::WriterGroup* group, bool updateAll,
                                         QList<PubSubBase::DataSetWriter*>& updated,
                                         const std::function<bool()>& stale = {});
    // The version time of now, or one more than `old` when now is not later: a renewed version
    // differs from the old one even within the same second, and never goes back.
    static OpcUa_UInt32 renewedVersion(OpcUa_UInt32 old);

private:
    // A reader changed by a writer: warning (targets removed) or information, and its text.
    using ReaderNote = std::pair<bool, QString>;
    // The reader updates without a message box; what the user is to be told is appended to `notes`.
    void updateReadersFromWriter(PubDataSet* pub, QList<ReaderNote>& notes);
    static void tellReaderNotes(const QList<ReaderNote>& notes);
    // A load in parts: the file's keys (shared, not copied) and the first key not read yet.
    struct PendingLoad {
        QVariantMap keys;
        QString prefix;
        QMap<quint32, quint32> serverMap;
        // The configurations' groups in the order of their numbers, the next to load.
        QVector<QzenIni::GroupRange> groups;
        int next = 0;
        // Per domain address, the publisher ids of its applications (by their text) with the
        // applications' names: one lookup for each application the load adds.
        QHash<QString, QMultiHash<QString, std::pair<UaVariant, QString>>> publisherIds;
    };
    // A server's configuration read that has not ended: `again` when the server connected anew meanwhile.
    struct ServerRead {
        bool again = false;
    };
    // A reload that has not ended, with the callers waiting for it.
    struct Reload {
        QList<std::function<void(const UaStatus&)>> done;
    };
    // The configurations of the server join the server configurations; false when it has none.
    bool joinServerConfigurations(quint32 projectServerId);
    void removeWritersDataSets(PubSubBase::PubSubConnection* connection);
    void detachApp(PubSubApp* app);
    void reportDuplicates(PubSubApp* app);
    void markConfiguration(PubSubConfigurationData* configuration);

    QzenPubSubConfigOwner* m_owner;
    // Reset when the project goes, so that late results of server reads are dropped.
    QList<PubSubConfigurationData*> m_configurations;
    QSet<PubSubConfigurationData*> m_serverConfigurations;
    QMap<QString, PubSubDomain*> m_domains;
    QList<PubSubDomain*> m_retiredDomains;
    QSet<PubSubConfigurationData*> m_modified;
    QHash<PubSubConfigurationData*, quint64> m_editCounts;
    std::function<void(PubSubConfigurationData*, bool)> m_modifiedHandler;
    std::function<void(PubSubConfigurationData*, bool)> m_releasedHandler;
    QObject* m_document = nullptr;
    QMap<quint32, QObject*> m_addressSpaceModels;
    std::unique_ptr<PendingLoad> m_load;
    QList<std::pair<QString, QString>> m_duplicateReports;
    // Reads started by serverConnected, by server; expired once their result ran or was dropped.
    QHash<quint32, std::weak_ptr<ServerRead>> m_serverReads;
    // Reloads under way, by configuration; expired as m_serverReads.
    QHash<PubSubConfigurationData*, std::weak_ptr<Reload>> m_reloads;
    // Counts the times elements or domain records may have been deleted (a reload, a connection
    // leaving its domain, a removal): a change across a message box means held pointers may dangle.
    quint64 m_drops = 0;
    // For dropCount(configuration), serials of m_dropSerial: the last drop of each configuration of
    // the project (its entry goes with it), and the last removal of any element.
    void noteDrop(const PubSubBase::PubSubConfiguration* configuration);
    quint64 m_dropSerial = 0;
    QHash<const PubSubBase::PubSubConfiguration*, quint64> m_dropsOf;
    quint64 m_lastRemoval = 0;
};
