// The "Event View" document: notifiers and their event fields on the Configuration page, the
// event log, the alarm list and the event history on the Events page, the fields of the selected
// event on the Details page.
#pragma once

#include "qzenevent.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>

#include <QDateTime>
#include <QWidget>

class QAction;
class QDateTimeEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeView;
class QzenAlarmModel;
class QzenApplicationInterface;
class QzenConditionDialogs;
class QzenConditionMethods;
class QzenDetailsModel;
class QzenEventHistoryReader;
class QzenEventModel;
class QzenWorker;
class QzenMonitoredItemModel;
class QzenToolBox;

class QzenEventWidget : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    QzenEventWidget(QzenApplicationInterface* app, bool showDate, QWidget* parent = nullptr);
    ~QzenEventWidget() override;

    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;

    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(unsigned int projectServerId);

    // For tests and screenshots.
    QzenMonitoredItemModel* monitoredItemModel() const { return m_monitoredItemModel; }
    QzenEventModel* eventModel() const { return m_eventModel; }
    QzenEventModel* historyModel() const { return m_historyModel; }
    QzenAlarmModel* alarmModel() const { return m_alarmModel; }
    QzenDetailsModel* detailsModel() const { return m_detailsModel; }
    // Runs the condition calls, the history reads and the reads of event type names.
    QzenWorker* worker() const { return m_worker; }
    QzenConditionDialogs* conditionDialogs() const { return m_conditionDialogs; }
    QzenToolBox* toolBox() const { return m_toolBox; }
    QTabWidget* tabWidget() const { return m_tabWidget; }
    QTreeView* monitoredItemsView() const { return m_tvMonitoredItems; }
    QTreeView* eventsView() const { return m_tvEvents; }
    QTreeView* alarmsView() const { return m_tvAlarms; }
    QTreeView* historyView() const { return m_tvEventsHistory; }
    QTreeView* detailsView() const { return m_tvDetails; }
    QPushButton* applyButton() const { return m_pbApply; }
    QMenu* notifierMenu() const { return m_notifierMenu; }
    QMenu* alarmMenu() const { return m_alarmMenu; }
    QDateTimeEdit* startTimeEdit() const { return m_dateTimeStart; }
    QDateTimeEdit* endTimeEdit() const { return m_dateTimeEnd; }
    QAction* autoscrollAction() const { return m_actionEvents_Autoscroll; }
    QAction* showRetainAction() const { return m_actionAlarms_ShowRetain; }
    // Prepares the alarm menu for the row at the position of the alarm view; false when no row
    // is there (the menu then stays closed).
    bool prepareAlarmMenu(const QPoint& position);

signals:
    void eventSelected(const EventFieldMap& fields, unsigned int projectServerId);

public slots:
    void sltMonitoredItemsContextMenu(const QPoint& position);
    void sltRemoveMonitoredItem();
    void sltAddCustomNode();
    void sltAlarmViewContextMenu(const QPoint& position);
    void sltApply();
    void sltReadEventHistory();
    void sltEventHistoryRead(const QList<QzenEvent>& events);
    void sltEventFieldsChanged();
    void sltModified();
    void sltRefresh();
    void sltEvents_NewEvents();
    void sltEvents_CurrentChanged(const QModelIndex& current);
    void sltAlarms_CurrentChanged(const QModelIndex& current);
    void sltEventsHistory_CurrentChanged(const QModelIndex& current);
    void sltAlarms_DataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void sltTabWidget_CurrentChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    QToolButton* toolButton(QWidget* parent, const QString& name, QAction* action);
    void publishNothing();
    void selectLogRows(QzenEventModel* model, const QModelIndex& current);

    QzenApplicationInterface* m_app;
    bool m_showDate;
    QzenWorker* m_worker;
    QzenMonitoredItemModel* m_monitoredItemModel;
    QzenEventModel* m_eventModel;
    QzenAlarmModel* m_alarmModel;
    QzenEventModel* m_historyModel;
    QzenDetailsModel* m_detailsModel;
    QzenConditionMethods* m_conditionMethods;
    QzenConditionDialogs* m_conditionDialogs;
    QzenEventHistoryReader* m_historyReader;
    // Read history asked again while a read ran: that read's events are dropped and a new read
    // with the range then shown follows.
    bool m_historyAgain = false;
    bool m_markingAlarms = false;

    QzenToolBox* m_toolBox = nullptr;
    QTabWidget* m_tabWidget = nullptr;
    QTreeView* m_tvMonitoredItems = nullptr;
    QTreeView* m_tvEvents = nullptr;
    QTreeView* m_tvAlarms = nullptr;
    QTreeView* m_tvEventsHistory = nullptr;
    QTreeView* m_tvDetails = nullptr;
    QPushButton* m_pbApply = nullptr;
    QDateTimeEdit* m_dateTimeStart = nullptr;
    QDateTimeEdit* m_dateTimeEnd = nullptr;
    QAction* m_action_Refresh = nullptr;
    QAction* m_actionEvents_Clear = nullptr;
    QAction* m_actionEvents_Autoscroll = nullptr;
    QAction* m_actionAlarms_ShowRetain = nullptr;
    QAction* m_actionAlarms_AckAll = nullptr;
    QAction* m_actionAlarms_ConfirmAll = nullptr;
    QAction* m_action_RefreshHistory = nullptr;
    QMenu* m_notifierMenu = nullptr;
    QAction* m_removeAction = nullptr;
    QAction* m_addCustomAction = nullptr;
    QMenu* m_alarmMenu = nullptr;
    QAction* m_acknowledgeAction = nullptr;
    QAction* m_confirmAction = nullptr;
    QAction* m_addCommentAction = nullptr;
};
