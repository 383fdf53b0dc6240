// The links of one link folder of the gateway: one row per link with seven property rows below it
// and a last row that takes dropped nodes. Changes stay in the model until the editor applies them
// in one CallList; loading runs on a worker.
#pragma once

#include "qzendevicesworker.h"

#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <QVector>

class QzenApplicationInterface;
class QzenLinksWidget;
namespace UaClientSdk {
class UaSession;
}

struct LinkEntry {
    enum Flag : quint8 { Modified = 1, New = 2, Deleted = 4 };

    QString name;
    UaNodeId linkNode;
    UaNodeId source;
    UaNodeId target;
    UaVariant sourceValue;
    UaNodeId targetDataType;
    bool active = false;
    qint32 linkStatus = 0;
    quint32 writeStatus = 0x80320000u; // BadWaitingForInitialData
    double samplingInterval = 0;
    double actualSamplingInterval = 0;
    double deadband = 0;
    UaNodeId modifyMethod;
    UaNodeId removeMethod;
    UaNodeId linkStatusNode;
    UaNodeId writeStatusNode;
    UaNodeId sourceValueNode;
    quint8 flags = 0;
};

class QzenLinksModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // One method call of an Apply.
    struct ApplyRequest {
        UaNodeId object;
        UaNodeId method;
        bool withArguments = false;
        QString name;
        UaNodeId source;
        UaNodeId target;
        double samplingInterval = 0;
        double deadband = 0;
        bool active = false;
    };

    static const char* const configurationNamespaceUri;
    static const char* const linkNamespaceUri;

    // Loads the folder's links at once (on the worker). linksWidget gives the defaults of new links
    // and its worker; it may be null in tests (then new links take active true, 0 and 0, and the
    // model posts to a worker of its own).
    QzenLinksModel(quint32 projectServerId, const UaNodeId& linkFolder, const UaNodeId& addDaLinkMethod,
        const QStringList& namespaceUris, QzenLinksWidget* linksWidget, QObject* parent = nullptr);
    ~QzenLinksModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    bool dropMimeData(
        const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

    int linkCount() const { return m_links.size(); }
    const LinkEntry* linkAt(int row) const { return row >= 0 && row < m_links.size() ? m_links.at(row) : nullptr; }
    // The row of the link with this link node, -1 for none.
    int rowOfLinkNode(const UaNodeId& linkNode) const;
    const QList<LinkEntry*>& deletedLinks() const { return m_deleted; }
    QString nextLinkName() const;
    UaNodeId linkFolder() const { return m_folder; }

    // Discards every local change and loads the folder again (on the worker); reloaded() follows.
    void reload();
    // Work posted to the worker is left to run or to show (with the editor's worker: of any part
    // of the editor).
    bool loading() const { return m_worker->pending() > 0; }
    // The calls an Apply sends, in order: AddDaLink or Modify per new or changed link in row order,
    // then Remove per deleted link.
    QVector<ApplyRequest> pendingRequests() const;
    // A locked model takes no edit, drop, new or deleted link (while its changes are applied); nor
    // does it while its links are read (they would replace the edit unseen).
    void setLocked(bool locked) { m_locked = locked; }
    bool refusesEdits() const { return m_locked || m_reading; }

    // Worker side: the links of a folder, and one CallList of the requests (true when nothing failed).
    static QList<LinkEntry> loadLinks(QzenApplicationInterface* app, UaClientSdk::UaSession* session,
        quint32 projectServerId, const UaNodeId& linkFolder, const QStringList& namespaceUris);
    static bool applyChanges(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 projectServerId,
        const QVector<ApplyRequest>& requests);

signals:
    void sigModelChanged();
    void reloaded();

public slots:
    void sltCreateLink(const UaNodeId& source, const UaNodeId& target);
    void sltDeleteLink(const QModelIndex& index);
    void sltDeleteLinks(const QModelIndexList& indexes);
    void sltClicked(const QModelIndex& index);

private:
    bool isLinkRow(const QModelIndex& index) const;
    // A new link or a drop refused while the links are applied or read is told in the log.
    void logRefused() const;
    LinkEntry* newEntry() const;
    void removeRow(int row);
    void setLinks(const QList<LinkEntry>& links);
    QString namespaceText(const UaNodeId& node) const;

    QzenApplicationInterface* m_application;
    quint32 m_serverId;
    QzenLinksWidget* m_linksWidget;
    UaNodeId m_folder;
    UaNodeId m_addDaLink;
    QStringList m_namespaces;
    QList<LinkEntry*> m_links;
    QList<LinkEntry*> m_deleted;
    quint64 m_generation = 0;
    bool m_locked = false;
    bool m_reading = false;
    QzenDevicesWorkerRef m_worker;
};
