// The project tree: "Project" with the folders "Servers" and "Documents". Owns every node and
// forwards the change signals of all server and document nodes.
#pragma once

#include "qzenprojectnode.h"

#include <app/qzenconnectionstatus.h>
#include <opcua_builtintypes.h>

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QMutex>

#include <functional>
#include <memory>

class QzenDiscoverySetting;
class QzenProjectNodeServer;
class QzenTypeCache;
namespace UaClientSdk {
class UaSession;
}
class QSettings;
class UaNodeId;

// Objects that could be written to and read from a project file; nothing calls these.
class QzenStorableObject
{
public:
    virtual ~QzenStorableObject() = default;
    virtual void saveToSettings(QSettings* settings) const = 0;
    virtual void loadFromSettings(QSettings* settings) = 0;
};

class QzenProjectModel : public QAbstractItemModel, public QzenStorableObject
{
    Q_OBJECT
public:
    explicit QzenProjectModel(QObject* parent = nullptr);
    ~QzenProjectModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void saveToSettings(QSettings*) const override {}
    void loadFromSettings(QSettings*) override {}

    QzenProjectNodeServer* addServer(const QzenDiscoverySetting& setting);
    void addDocument(QzenProjectNodeDocument* node);
    // Take the node out of the tree; the caller deletes it.
    void removeServer(QzenProjectNodeServer* node);
    // Removes every server row at once; the caller owns (and deletes) the servers.
    QList<QzenProjectNodeServer*> takeServers();
    void removeDocument(QzenProjectNodeDocument* node);
    // Any thread (the list of servers is locked); the node itself lives on the GUI thread and is
    // deleted there after its removal.
    QzenProjectNodeServer* findServer(unsigned int projectServerId) const;
    // Any thread: the session of the server with this id, null when no server has it. Off the GUI
    // thread the session may go once the server is removed: take a use to keep it.
    UaClientSdk::UaSession* session(unsigned int projectServerId) const;
    // Any thread: the session with a use that keeps it from deletion while a copy lives (see
    // Qzen::useSession); null when no server has the id.
    std::shared_ptr<void> useSession(unsigned int projectServerId, UaClientSdk::UaSession** session) const;
    // Any thread: a share of the server's type cache, which stays usable after the server went;
    // null when no server has the id.
    std::shared_ptr<QzenTypeCache> typeCache(unsigned int projectServerId) const;
    QzenProjectNodeDocument* findDocument(const QString& name) const;
    // Names a rename must not take although no listed document has them (entries of the project
    // file kept for documents that were not opened).
    void setDocumentNameReserved(std::function<bool(const QString&)> reserved) { m_nameReserved = std::move(reserved); }
    QModelIndex nodeIndex(QzenProjectNode* node) const;
    QzenProjectNode* serversNode() const { return m_servers; }
    QzenProjectNode* documentsNode() const { return m_documents; }
    QzenProjectNode* rootNode() const { return m_root; }

signals:
    void documentNodeChanged(QzenProjectNode* node, QWidget* widget, const QString& name);
    void serverNodeChanged(QzenProjectNode* node, QWidget* widget, QzenConnectionStatus status,
        unsigned int projectServerId, const NamespaceMap& namespaces);
    void serverModelChanged(unsigned int projectServerId, const UaNodeId& node, OpcUa_Byte verb);
    void serverAddressSpaceChanged(unsigned int projectServerId);

public slots:
    void sltNodeChanged(QzenProjectNode* node);

private:
    QIcon icon(QzenProjectNode* node) const;
    void removeChild(QzenProjectNode* folder, QzenProjectNode* node);

    QzenProjectNode* m_root;
    QzenProjectNode* m_servers;
    QzenProjectNode* m_documents;
    mutable QHash<int, QIcon> m_serverIcons;  // by connection state
    // The servers by id, for look-ups from other threads; written on the GUI thread under the lock.
    mutable QMutex m_serversLock;
    QHash<unsigned int, QzenProjectNodeServer*> m_serversById;
    std::function<bool(const QString&)> m_nameReserved;
};
