// The "Data Access View" document: a table over one QzenDaModel with a context menu for removing
// rows, a header menu for the columns and their default layout, and the view's part of the
// project file (header layout, subscription settings, all items).
#pragma once

#include <app/qzendocumentwidgetinterface.h>

#include <QTableView>
#include <uaclient/uasubscription.h>

#include <functional>

class QMenu;
class QzenApplicationInterface;
class QzenDaModel;

class QzenDaDocument : public QTableView, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    explicit QzenDaDocument(QzenApplicationInterface* app, QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;
    // The rows from the file's keys, appended in parts after the call.
    void restoreDocumentFromKeys(QSettings* settings, const QzenDocumentKeys& keys, const QMap<int, int>& serverMap) override;

    QAction* removeAction() const { return m_remove; }
    QAction* itemSettingsAction() const { return m_itemSettings; }
    QAction* monitoringModeAction() const { return m_monitoringMode; }
    QAction* addNodeAction() const { return m_addNode; }
    QMenu* columnsMenu() const { return m_columns; }

public slots:
    void sltRemove();
    void sltSetAsDefaultHeader();
    void sltConfigureSubscriptionProperties();
    void sltConfigureMonitoredItemProperties();
    void sltSetPublishingMode();
    void sltSetMonitoringMode();
    // Asks for a server and a node id and adds the node with the default item settings.
    void sltAddNode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Repaints only the changed cells in sight, not the whole viewport.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;

private:
    void sltToggleColumn();
    void selectionChangedTo(const QItemSelection& selected);
    QzenDaModel* daModel() const;
    // The header and the subscription settings; the model (null without one).
    QzenDaModel* restoreSettings(QSettings* settings, const QMap<int, int>& serverMap);
    // The five subscription settings of the current group, `defaults` for those it lacks.
    static UaClientSdk::SubscriptionParameters readSettings(
        QSettings* settings, const UaClientSdk::SubscriptionParameters& defaults);
    static QString settingsText(const UaClientSdk::SubscriptionParameters& settings);
    QList<int> selectedRows() const;
    // Marks the project modified once; handed to the model, which runs it when the server took a change.
    std::function<void()> projectChanged();

    QzenApplicationInterface* m_app;
    QAction* m_remove;
    QAction* m_subscriptionSettings;
    QAction* m_itemSettings;
    QAction* m_publishingMode;
    QAction* m_monitoringMode;
    QAction* m_addNode;
    QMenu* m_contextMenu;
    QMenu* m_headerMenu = nullptr;
    QMenu* m_columns = nullptr;
};
