// The page of the "Configurations" entry: all configurations of the project with their state, and
// actions on one or all of them (save, download to and upload from their servers).
#pragma once

#include <QHash>
#include <QIcon>
#include <QMap>
#include <QPair>
#include <QWidget>

#include <memory>

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QzenApplicationInterface;
class QzenPubSubConfigProject;
class PubSubConfigurationData;

class QzenPubSubConfigurationsPage : public QWidget
{
    Q_OBJECT
public:
    // The columns of a row: state icon, name, then the actions a click on their icon runs.
    enum Column {
        StateColumn = 0,
        NameColumn = 1,
        EnableColumn = 2,
        StoreColumn = 3,
        UploadColumn = 4,
        DetailsColumn = 5
    };

    explicit QzenPubSubConfigurationsPage(QWidget* parent = nullptr);
    ~QzenPubSubConfigurationsPage() override;

    // Keeps both and refills the list.
    void setProject(QzenApplicationInterface* app, QzenPubSubConfigProject* project);
    void setServerStatus(int projectServerId, int status);
    void updateItemIcon(QTreeWidgetItem* item);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QTreeWidget* tree() const { return m_tree; }
    // The tool row: add server, add configuration, load, save, download all, upload all.
    QList<QToolButton*> toolButtons() const { return m_toolButtons; }
    // The state icon's status for a server (0 when none was reported).
    int serverStatus(int projectServerId) const { return m_serverStatus.value(quint32(projectServerId)); }

signals:
    void saveToFile(QTreeWidgetItem* item);
    void configsChanged();

public slots:
    void sltContextMenu(const QPoint& point);
    // Runs the action of the row's column: enable/disable, save or download, upload, details.
    void activate(QTreeWidgetItem* item, int column);
    void sltWriteAllConfig();
    void sltSaveToFile();
    void sltLoadConfig();
    void sltAddConfig();
    void sltAddServer();
    void sltUpdateFromServer(QTreeWidgetItem* item);
    void sltUpdateFromServer() { sltUpdateFromServer(nullptr); }
    void sltRemoveItem(QTreeWidgetItem* item);
    void sltRemoveItem() { sltRemoveItem(nullptr); }
    void sltUpdateFromAllServers();
    void sltWriteToServer();

private:
    // What the action columns of every row show alike, kept once, and the rows that answer it.
    struct RowLook;
    class Row;
    void refill();
    // Rows join the list kRowsPerEvent per event; whatever walks all rows first adds the rest.
    void addPendingRows(int count);
    void finishPendingRows();
    static constexpr int kRowsPerEvent = 5000;
    // Rows taken out of the list are deleted kRowsPerEvent per event, not all in the event that
    // refills the list.
    void deleteRetiredRows();
    void toggleEnabled(QTreeWidgetItem* item);
    void setEnabledIcon(QTreeWidgetItem* item, bool enabled);
    // One icon object per image (overServer: drawn over the server icon), shared by all rows, so
    // that each image is loaded once.
    QIcon icon(const char* name, bool overServer = false);
    // Asks which of the configurations to take; empty when cancelled.
    QList<PubSubConfigurationData*> choose(const QString& title, const QList<PubSubConfigurationData*>& configurations);

    QzenApplicationInterface* m_app = nullptr;
    QzenPubSubConfigProject* m_project = nullptr;
    QTreeWidget* m_tree;
    QList<QToolButton*> m_toolButtons;
    QMap<quint32, int> m_serverStatus;
    // By the image name's text (the literal's address: no key built per lookup).
    QHash<QPair<const char*, bool>, QIcon> m_icons;
    std::shared_ptr<const RowLook> m_rowLook;
    // Configurations not yet in the list, from m_pendingNext on.
    QList<PubSubConfigurationData*> m_pending;
    int m_pendingNext = 0;
    bool m_pendingQueued = false;
    // Rows out of the list, not yet deleted.
    QList<QTreeWidgetItem*> m_retired;
    bool m_retiredQueued = false;
};
