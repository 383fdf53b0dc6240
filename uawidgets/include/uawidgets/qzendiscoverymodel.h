// The item model of the discovery tree. It builds the top-level entries asked for, fetches the
// children of a node on a job of its own thread pool when the view expands it, inserts the results
// on the GUI thread, and keeps the user's entries (custom discovery servers, GDS URLs, reverse
// listeners, recently used configurations) through the owner's settings callback.
#ifndef QZENDISCOVERYMODEL_H
#define QZENDISCOVERYMODEL_H

#include <uawidgets/qzendiscoverynode.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenworkerquestions.h>

#include <uabase/uanetworkbrowser.h>

#include <QAbstractItemModel>
#include <QMap>
#include <QVariant>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QVector>

#include <memory>

class QzenSettingsCBInterface;
class QzenTraceCBInterface;
class QzenDiscoveryJob;
class UaThreadPool;

// A GDS-managed certificate store as the certificate manager reports it.
struct QzenGdsStore
{
    bool hasCertificate = false;
    QString gdsName;
    QString gdsUrl;
    int pkiStoreIndex = -1;
};

class QzenDiscoveryModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum RootFlag {
        ShowLocal = 0x01,
        ShowLocalNetwork = 0x02,
        ShowReverseDiscovery = 0x04,
        ShowCustomDiscovery = 0x08,
        ShowRecentlyUsed = 0x10,
        ShowGds = 0x20,
        ShowServersOnNetwork = 0x40
    };
    Q_DECLARE_FLAGS(RootFlags, RootFlag)

    static const char* const MimeType;

    QzenDiscoveryModel(QzenSettingsCBInterface* settingsCallback, QzenTraceCBInterface* traceCallback, int timeout,
        const QString& defaultSessionName, RootFlags rootFlags, const QList<OpcUa_MessageSecurityMode>& securityModes,
        QObject* parent = nullptr, const QVector<QzenGdsStore>& gdsStores = QVector<QzenGdsStore>());
    ~QzenDiscoveryModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;
    virtual QModelIndex indexForNode(QzenDiscoveryNode* node) const;

    QzenDiscoveryNode* nodeForIndex(const QModelIndex& index) const;

    bool addDiscoveryServer(const QString& url);
    bool addReverseDiscovery(const QString& url);
    bool addGdsServer(const QString& url);
    bool editUrl(const QModelIndex& index, const QString& url);
    void removeNode(const QModelIndex& index);
    QModelIndex addRecentServer(const QzenDiscoverySetting& setting, const QModelIndex& current, bool& saved);
    void loadSettings();
    void saveSettings();
    void removeBusyNode(QzenDiscoveryNode* node);

    QzenDiscoveryNode* rootNode() const { return m_rootNode; }
    QzenDiscoveryNode* reverseRoot() const { return m_reverseRoot; }
    QzenDiscoveryNode* gdsRoot() const { return m_gdsRoot; }
    QzenDiscoveryNode* localRoot() const { return m_localRoot; }
    QzenDiscoveryNode* serversOnNetworkRoot() const { return m_serversOnNetworkRoot; }
    QzenDiscoveryNode* localNetworkRoot() const { return m_localNetworkRoot; }
    QzenDiscoveryNode* customRoot() const { return m_customRoot; }
    QzenDiscoveryNode* addServerPlaceholder() const { return m_addServerPlaceholder; }
    QzenDiscoveryNode* addReversePlaceholder() const { return m_addReversePlaceholder; }
    QzenDiscoveryNode* addGdsPlaceholder() const { return m_addGdsPlaceholder; }
    QzenDiscoveryNode* recentRoot() const { return m_recentRoot; }
    // Jobs started and not yet answered (running or waiting for a pool thread).
    int runningJobs() const;

    // Called by jobs on pool threads: asks the host-name question on the GUI thread and waits for
    // the answer; No when the model is going away.
    int askReplaceHostName(const QString& url, const QString& retryUrl);

public slots:
    void sltAddChildren(quint64 jobId, const QList<QzenDiscoveryNode*>& children);
    void sltAddChild(quint64 reverseId, QzenDiscoveryNode* child);
    void sltReplaceHostNameReq(const QString& url, const QString& retryUrl, int& answer);

private:
    friend class QzenDiscoveryNode;
    void appendChildren(QzenDiscoveryNode* parent, const QList<QzenDiscoveryNode*>& nodes);
    // The keys saveSettings stores, with their values as the tree holds them now.
    QMap<QString, QVariant> settingsValues() const;
    void startJob(QzenDiscoveryJob* job);
    void replaceHostNames(QzenDiscoveryNode* server, const QList<QzenDiscoveryNode*>& children);

    QzenDiscoveryNode* m_rootNode;
    QzenDiscoveryNode* m_reverseRoot = nullptr;
    QzenDiscoveryNode* m_gdsRoot = nullptr;
    QzenDiscoveryNode* m_localRoot = nullptr;
    QzenDiscoveryNode* m_serversOnNetworkRoot = nullptr;
    QzenDiscoveryNode* m_localNetworkRoot = nullptr;
    QzenDiscoveryNode* m_customRoot = nullptr;
    QzenDiscoveryNode* m_addServerPlaceholder = nullptr;
    QzenDiscoveryNode* m_addReversePlaceholder = nullptr;
    QzenDiscoveryNode* m_addGdsPlaceholder = nullptr;
    QzenDiscoveryNode* m_recentRoot = nullptr;
    UaNetworkBrowser m_networkBrowser;
    UaThreadPool* m_threadPool;
    mutable QMutex m_mutex;
    // Started jobs by id, with the node each fetches; a node's entries go when it is deleted.
    QHash<quint64, QzenDiscoveryNode*> m_busyNodes;
    // The latest job of every busy node: results of an earlier job of the same node are dropped.
    QHash<QzenDiscoveryNode*, quint64> m_latestJob;
    // Jobs the pool could not take yet, started as soon as an earlier job ends.
    QList<QzenDiscoveryJob*> m_pendingJobs;
    QzenWorkerQuestions m_questions{this};
    bool m_closing = false;
    // Busy cursors set and not yet restored (one per started job).
    int m_cursors = 0;
    quint64 m_nextJobId = 1;
    int m_timeout;
    QzenSettingsCBInterface* m_settingsCallback;
    // What the tree held after loadSettings: only keys that differ from it are written.
    QMap<QString, QVariant> m_loadedValues;
    QzenTraceCBInterface* m_traceCallback;
    QString m_defaultSessionName;
    QList<OpcUa_MessageSecurityMode> m_securityModes;
    QVector<QzenGdsStore> m_gdsStores;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(QzenDiscoveryModel::RootFlags)

#endif
