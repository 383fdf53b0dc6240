// The curves of a trend view, one row per node of a project server (server, display name, node id,
// colour). A node joins only when its UserAccessLevel allows history reads; whether its history is
// stepped is read from its historical configuration. Both checks run on the model's worker; the row
// is added on the GUI thread when they come back. Colours come from a palette shared by all models.
#pragma once

#include <app/qzenconnectionstatus.h>
#include <app/qzenpluginlog.h>
#include <uabase/uanodeid.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QTreeView>
#include <qwt_plot_curve.h>

#include <memory>

class QzenApplicationInterface;
class QzenWorker;
namespace UaClientSdk {
class UaSession;
}
#include <vector>

class QzenApplicationInterface;

struct QzenTrendItem
{
    int id = 0; // unique in the process, stable while the item lives
    QString displayName;
    int serverId = 0;
    int status = 2;
    UaNodeId nodeId;
    QString color;
    bool stepped = false;
    QwtPlotCurve* curve = nullptr;
    QTreeView* valueTable = nullptr;
};

// Outcome of the checks of one node (worker side).
struct QzenTrendNodeCheck
{
    bool historizing = false;
    bool stepped = false;
    QString displayName;
};

class QzenTrendItemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // The server id of items restored for a server the project no longer has: never read.
    static constexpr int NoServer = -1;

    explicit QzenTrendItemModel(QObject* parent = nullptr);
    ~QzenTrendItemModel() override;

    // Checks the node on the worker and appends it when it may be read; addFinished follows.
    void addNode(int serverId, const UaNodeId& nodeId);
    void restoreItem(int serverId, const QString& displayName, const UaNodeId& nodeId, const QString& color,
        bool stepped);
    // The "Items" group of a saved document: every item in the order of its row number.
    void restoreItems(QSettings* settings, const QMap<int, int>& serverMap);
    QzenTrendItem* item(int row) const;
    QzenTrendItem* itemById(int id) const;
    int pendingChecks() const { return int(m_pending.size()); }
    void sessionStatusChanged(int serverId, int status, const NamespaceMap& namespaces);
    void serverRemoved(int serverId);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // The shared palette: colour name -> in use.
    static QMap<QString, bool>& usedColors();
    // The synchronous checks of one node with the server's session; logs as the model does.
    static QzenTrendNodeCheck checkNode(
        QzenApplicationInterface* app, UaClientSdk::UaSession& session, int serverId, const UaNodeId& nodeId);

signals:
    void addFinished(bool added);
    // Emitted before items leave the model (removal, namespace loss, server removal).
    void itemsAboutToBeRemoved(const QList<int>& ids);

private:
    void finishAdd(int serverId, const UaNodeId& nodeId, QzenTrendNodeCheck check);
    QString takeColor();
    void removeItemAt(int row);

    QzenApplicationInterface* m_app;
    QzenPluginLog m_log;
    std::vector<std::unique_ptr<QzenTrendItem>> m_items;
    // A node whose check runs: the id it was asked with, the id after the namespace changes that
    // came since (gone: its namespace went).
    struct PendingCheck {
        int serverId;
        UaNodeId asked;
        UaNodeId current;
        bool gone;
    };
    QList<PendingCheck> m_pending;
    // Made with the first check; last, so that its running check ends (bounded) before the rest goes.
    std::unique_ptr<QzenWorker> m_worker;
};

Q_DECLARE_METATYPE(QwtPlotCurve*)
Q_DECLARE_METATYPE(QTreeView*)

// The editor of the colour column: every colour name Qt knows, each with its swatch.
class QzenColorListEditor : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QString color READ color WRITE setColor USER true)
public:
    explicit QzenColorListEditor(QWidget* parent = nullptr);
    QString color() const;
    void setColor(const QString& name);

private:
    void fillColorNames();
};
