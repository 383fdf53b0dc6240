/*
 * Builds the event document, with its configuration tree, event log, alarm list, history table and
 * details, and wires them to their models. New events leave the monitored item model through one
 * signal that feeds the alarm list, the log and the condition dialogs; history comes separately
 * from a reader on the worker. Selecting a row emits eventSelected, which fills the details. The
 * worker is shared by several models, the condition calls, the dialogs and the history reader, so
 * it is created first, closed first on destruction and drained first when a server goes.
 */
#include "qzeneventwidget.h"

#include "constants.h"
#include "qzenalarmmodel.h"
#include "qzenconditiondialog.h"
#include "qzenconditionmethods.h"
#include "qzendetailsmodel.h"
#include "qzeneventdelegate.h"
#include "qzeneventhistory.h"
#include "qzeneventmodel.h"
#include "qzeneventplugin.h"
#include "qzenmonitoreditemmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uawidgets/qzentoolbox.h>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Format for local time; the constructor replaces it when timestamps are shown in UTC.
const char* const TimeFormat = "dd.MM.yy HH:mm:ss.zzz";

// A negative spacing leaves the distance given by the style, while 0 really sets it to none.
QVBoxLayout* plainColumn(QWidget* parent, int spacing = -1)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
    {
        layout->setSpacing(spacing);
    }
    return layout;
}

QTreeView* treeView(QWidget* parent, const QString& name, bool alternating, bool rootDecorated, bool allColumnsFocus,
                    bool expandOnDoubleClick)
{
    auto* view = new QTreeView(parent);
    view->setObjectName(name);
    view->setAlternatingRowColors(alternating);
    view->setRootIsDecorated(rootDecorated);
    view->setAllColumnsShowFocus(allColumnsFocus);
    view->setExpandsOnDoubleClick(expandOnDoubleClick);
    return view;
}

// Gives a null id both when the field is missing and when its value is no node id. selectLogRows
// takes null as "belongs to no condition".
UaNodeId conditionId(const EventFieldMap& fields)
{
    UaNodeId id;
    const auto it = fields.constFind(QString());
    if (it != fields.constEnd() && OpcUa_IsBad(it->value.convertToNodeId(id)))
    {
        // Drops whatever a failed conversion may have left in id.
        id = UaNodeId();
    }
    return id;
}

// True only if the field exists, converts to a boolean and is false. A missing flag therefore
// counts as "not false", which keeps the menu entry that depends on it disabled.
bool isFalseFlag(const EventFieldMap& fields, const QString& key)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd())
    {
        return false;
    }
    OpcUa_Boolean value = OpcUa_False;
    return OpcUa_IsGood(it->value.convertToBoolean(value)) && !value;
}

} // namespace

QzenEventWidget::QzenEventWidget(QzenApplicationInterface* app, bool showDate, QWidget* parent)
    : QWidget(parent), m_app(app), m_showDate(showDate), m_worker(new QzenWorker(app, this))
{
    // Must come first: the views, actions and edits used from here on are created in it.
    buildForm();

    m_monitoredItemModel = new QzenMonitoredItemModel(app, this);
    m_tvMonitoredItems->setModel(m_monitoredItemModel);
    m_tvMonitoredItems->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tvMonitoredItems->setContextMenuPolicy(Qt::CustomContextMenu);

    // The log and the history table are two objects of the same model class. Only this one is
    // connected to newEvents; the other gets its rows from sltEventHistoryRead.
    m_eventModel = new QzenEventModel(app, showDate, this, m_worker);
    m_tvEvents->setModel(m_eventModel);
    m_tvEvents->setItemDelegateForColumn(3, new QzenEventDelegate(m_tvEvents));

    m_alarmModel = new QzenAlarmModel(app, showDate, this);
    m_tvAlarms->setModel(m_alarmModel);
    m_tvAlarms->setItemDelegateForColumn(3, new QzenEventDelegate(m_tvAlarms));
    m_tvAlarms->setContextMenuPolicy(Qt::CustomContextMenu);

    m_historyModel = new QzenEventModel(app, showDate, this, m_worker);
    m_tvEventsHistory->setModel(m_historyModel);
    m_tvEventsHistory->setItemDelegateForColumn(3, new QzenEventDelegate(m_tvEventsHistory));

    const QDate today = QDate::currentDate();
    // Defaults to today from 08:00 to 20:00. The edits are connected to sltModified only further
    // down, so setting them here does not mark the project as modified.
    m_dateTimeStart->setDateTime(QDateTime(today, QTime(8, 0)));
    m_dateTimeEnd->setDateTime(QDateTime(today, QTime(20, 0)));
    if (app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps), QVariant()).toBool())
    {
        for (QDateTimeEdit* edit : {m_dateTimeStart, m_dateTimeEnd})
        {
            edit->setDateTime(edit->dateTime().toUTC());
            edit->setTimeSpec(Qt::UTC);
            edit->setDisplayFormat(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
        }
    }

    m_detailsModel = new QzenDetailsModel(app, showDate, this, m_worker);
    m_tvDetails->setModel(m_detailsModel);
    // Shown again once the definitions of its structures were read: opened as a selection opens it.
    connect(m_detailsModel, &QAbstractItemModel::modelReset, m_tvDetails, [this] { m_tvDetails->expandToDepth(1); });

    // Selected rows keep the active highlight when their view loses focus.
    QPalette highlight = palette();
    highlight.setBrush(QPalette::Inactive, QPalette::Highlight, QBrush(highlight.color(QPalette::Active, QPalette::Highlight)));
    highlight.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                       QBrush(highlight.color(QPalette::Active, QPalette::HighlightedText)));
    for (QTreeView* view : {m_tvEvents, m_tvAlarms, m_tvEventsHistory})
    {
        view->setPalette(highlight);
    }

    m_conditionMethods = new QzenConditionMethods(app, m_alarmModel, m_worker, this, this);
    // QTreeView::setModel gives the view a new selection model. This call and the connections to
    // selectionModel() below therefore have to follow the setModel calls above, or they would hold
    // on to an object no longer in use.
    m_conditionMethods->setSelectionModel(m_tvAlarms->selectionModel());
    m_conditionDialogs = new QzenConditionDialogs(app, m_worker, this, this);
    m_historyReader = new QzenEventHistoryReader(app, m_worker, this);
    connect(m_historyReader, &QzenEventHistoryReader::eventHistoryRead, this, &QzenEventWidget::sltEventHistoryRead);

    // Qt runs the slots of a signal in the order they were connected, so the alarm list knows a
    // new event before the log and the dialogs do.
    connect(m_monitoredItemModel, &QzenMonitoredItemModel::newEvents, m_alarmModel, &QzenAlarmModel::sltNewEvents);
    connect(m_monitoredItemModel, &QzenMonitoredItemModel::newEvents, m_eventModel, &QzenEventModel::sltNewEvents);
    connect(m_monitoredItemModel, &QzenMonitoredItemModel::newEvents, m_conditionDialogs,
            &QzenConditionDialogs::sltNewEvents);
    connect(m_tvEvents->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &QzenEventWidget::sltEvents_CurrentChanged);
    connect(m_tvAlarms->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &QzenEventWidget::sltAlarms_CurrentChanged);
    connect(m_tvEventsHistory->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &QzenEventWidget::sltEventsHistory_CurrentChanged);
    // Lets the details follow a selected alarm whose state changes without a new selection.
    connect(m_alarmModel, &QAbstractItemModel::dataChanged, this, &QzenEventWidget::sltAlarms_DataChanged);
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &QzenEventWidget::sltTabWidget_CurrentChanged);
    // publishRow relies on this connection being direct: it expands the details right after the
    // signal and needs them filled by then.
    connect(this, &QzenEventWidget::eventSelected, m_detailsModel, &QzenDetailsModel::sltSetEvent);
    connect(m_monitoredItemModel, &QzenMonitoredItemModel::eventFieldsChanged, this,
            &QzenEventWidget::sltEventFieldsChanged);
    connect(m_monitoredItemModel, &QzenMonitoredItemModel::modified, this, &QzenEventWidget::sltModified);
    connect(m_eventModel, &QAbstractItemModel::rowsInserted, this, &QzenEventWidget::sltEvents_NewEvents);
    connect(m_pbApply, &QPushButton::clicked, this, &QzenEventWidget::sltApply);
    connect(m_action_Refresh, &QAction::triggered, this, &QzenEventWidget::sltRefresh);
    connect(m_action_RefreshHistory, &QAction::triggered, this, &QzenEventWidget::sltReadEventHistory);
    connect(m_actionEvents_Clear, &QAction::triggered, m_eventModel, &QzenEventModel::clear);
    connect(m_actionAlarms_ShowRetain, &QAction::toggled, m_alarmModel, &QzenAlarmModel::sltShowRetainIfFalse);
    connect(m_actionAlarms_AckAll, &QAction::triggered, m_conditionMethods, &QzenConditionMethods::sltAcknowledgeAll);
    connect(m_actionAlarms_ConfirmAll, &QAction::triggered, m_conditionMethods, &QzenConditionMethods::sltConfirmAll);
    // These toggles and times are written by saveDocument, so a change to one of them has to mark
    // the project as modified.
    connect(m_actionAlarms_ShowRetain, &QAction::toggled, this, &QzenEventWidget::sltModified);
    connect(m_actionEvents_Autoscroll, &QAction::toggled, this, &QzenEventWidget::sltModified);
    connect(m_dateTimeStart, &QDateTimeEdit::dateTimeChanged, this, &QzenEventWidget::sltModified);
    connect(m_dateTimeEnd, &QDateTimeEdit::dateTimeChanged, this, &QzenEventWidget::sltModified);
    connect(m_tvMonitoredItems, &QWidget::customContextMenuRequested, this,
            &QzenEventWidget::sltMonitoredItemsContextMenu);
    connect(m_tvAlarms, &QWidget::customContextMenuRequested, this, &QzenEventWidget::sltAlarmViewContextMenu);
    connect(m_monitoredItemModel, &QzenMonitoredItemModel::itemRemoved, m_alarmModel, &QzenAlarmModel::sltRemoveItem);

    for (QTreeView* view : {m_tvMonitoredItems, m_tvEvents, m_tvAlarms, m_tvEventsHistory})
    {
        // Mouse presses reach the viewport of an item view, not the view itself, so the filter has
        // to sit there.
        view->viewport()->installEventFilter(this);
    }
    // Key presses go to the view that has the focus, hence a second filter on the tree itself for
    // the Delete key.
    m_tvMonitoredItems->installEventFilter(this);

    // The menus are built once and reused; which entries are shown or enabled is decided each time
    // before they pop up.
    m_notifierMenu = new QMenu(this);
    m_removeAction = m_notifierMenu->addAction(tr("Remove Monitored Item"));
    m_addCustomAction = m_notifierMenu->addAction(tr("Add custom node..."));
    connect(m_removeAction, &QAction::triggered, this, &QzenEventWidget::sltRemoveMonitoredItem);
    connect(m_addCustomAction, &QAction::triggered, this, &QzenEventWidget::sltAddCustomNode);
    m_alarmMenu = new QMenu(this);
    m_acknowledgeAction = m_alarmMenu->addAction(QIcon(QStringLiteral(":/images/ackall.png")), tr("Acknowledge"));
    m_confirmAction = m_alarmMenu->addAction(QIcon(QStringLiteral(":/images/confirmall.png")), tr("Confirm"));
    m_addCommentAction = m_alarmMenu->addAction(QIcon(QStringLiteral(":/images/addcomment.png")), tr("Add Comment"));
    connect(m_acknowledgeAction, &QAction::triggered, m_conditionMethods, &QzenConditionMethods::sltAcknowledge);
    connect(m_confirmAction, &QAction::triggered, m_conditionMethods, &QzenConditionMethods::sltConfirm);
    connect(m_addCommentAction, &QAction::triggered, m_conditionMethods, &QzenConditionMethods::sltAddComment);

    for (QTreeView* view : {m_tvEvents, m_tvAlarms, m_tvEventsHistory})
    {
        for (int column : {0, 1, 3})
        {
            view->resizeColumnToContents(column);
        }
    }
}

QzenEventWidget::~QzenEventWidget()
{
    // The worker of the condition calls, dialogs and history ends (bounded) before what it reports to.
    m_worker->close();
    // Both are children of this widget and would be deleted by QWidget anyway, but only after this
    // body. Deleting them here fixes the order; a deleted child removes itself from its parent, so
    // it is not deleted twice.
    delete m_conditionDialogs;
    delete m_conditionMethods;
}

// The button takes its text, icon, tooltip and check state from the action. One action can thus
// serve several buttons, as Refresh does on the Events and Alarms tabs.
QToolButton* QzenEventWidget::toolButton(QWidget* parent, const QString& name, QAction* action)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setDefaultAction(action);
    return button;
}

// Creates the actions, pages and views without any model or connection; the constructor adds those
// afterwards.
void QzenEventWidget::buildForm()
{
    setObjectName(QStringLiteral("EventWidget"));
    setWindowTitle(QCoreApplication::translate("EventWidget", "Event Widget"));
    resize(558, 649);
    // Hides QObject::tr within this method, so the texts are looked up in the context
    // "EventWidget" and not in that of the class.
    auto tr = [](const char* text) { return QCoreApplication::translate("EventWidget", text); };
    auto action = [this, &tr](const char* name, const char* text, const char* tip, const char* icon) {
        auto* a = new QAction(QIcon(QString::fromLatin1(icon)), tr(text), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(tr(tip));
        return a;
    };
    m_action_Refresh = action("action_Refresh", "Refresh", "Call Refresh", ":/images/refresh.png");
    m_actionEvents_Clear = action("actionEvents_Clear", "Clear", "Clear", ":/images/clear.png");
    m_actionEvents_Autoscroll =
        action("actionEvents_Autoscroll", "Autoscroll", "Switch Autoscrolling on/off", ":/images/autoscroll.png");
    m_actionEvents_Autoscroll->setCheckable(true);
    // Autoscroll starts switched on and ShowRetain off; restoreDocument overrides either one if
    // the saved document has a value for it.
    m_actionEvents_Autoscroll->setChecked(true);
    m_actionAlarms_ShowRetain = action("actionAlarms_ShowRetain", "ShowRetain", "Show Conditions with Retain == false",
                                       ":/images/shownotretain.png");
    m_actionAlarms_ShowRetain->setCheckable(true);
    m_actionAlarms_AckAll = action("actionAlarms_AckAll", "AckAll", "Acknowledge All", ":/images/ackall.png");
    m_actionAlarms_ConfirmAll = action("actionAlarms_ConfirmAll", "ConfirmAll", "Confirm All", ":/images/confirmall.png");
    m_action_RefreshHistory = action("action_RefreshHistory", "Refresh", "Read Event History", ":/images/refresh.png");

    auto* layout = new QVBoxLayout(this);
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    layout->addWidget(m_toolBox);

    auto* configuration = new QWidget;
    configuration->setObjectName(QStringLiteral("configuration"));
    configuration->setWindowTitle(tr("Configuration"));
    auto* configurationLayout = new QHBoxLayout(configuration);
    configurationLayout->setContentsMargins(0, 0, 0, 0);
    m_tvMonitoredItems = treeView(configuration, QStringLiteral("tvMonitoredItems"), false, true, false, true);
    m_tvMonitoredItems->setAcceptDrops(true);
    m_tvMonitoredItems->setDragDropMode(QAbstractItemView::DropOnly);
    m_tvMonitoredItems->setToolTip(tr("Drop event notifiers here from the Address Space window."));
    configurationLayout->addWidget(m_tvMonitoredItems);
    auto* buttons = new QVBoxLayout;
    buttons->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_pbApply = new QPushButton(tr("Apply"), configuration);
    m_pbApply->setObjectName(QStringLiteral("pbApply"));
    // Enabled by sltEventFieldsChanged and disabled again by sltApply, so it shows whether a field
    // selection is still waiting to be applied.
    m_pbApply->setEnabled(false);
    buttons->addWidget(m_pbApply);
    configurationLayout->addLayout(buttons);

    auto* events = new QWidget;
    events->setObjectName(QStringLiteral("events"));
    events->setWindowTitle(tr("Events"));
    m_tabWidget = new QTabWidget(events);
    m_tabWidget->setObjectName(QStringLiteral("tabWidget"));
    plainColumn(events)->addWidget(m_tabWidget);
    // Adds a page with an empty tool row on top and hands that row back through the pointer; the
    // caller fills it and then puts its view below. The order of the calls sets the tab indexes:
    // Events 0, Alarms 1, Event History 2. sltTabWidget_CurrentChanged and sltAlarms_DataChanged
    // compare with these numbers, so a new tab in front of them needs changes there.
    auto tab = [&](const char* name, const char* title, QHBoxLayout** row) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        QVBoxLayout* column = plainColumn(page, 0);
        *row = new QHBoxLayout;
        column->addLayout(*row);
        m_tabWidget->addTab(page, tr(title));
        return page;
    };
    // Points to the tool row of the tab created last, so each row must be filled before the next
    // call of tab.
    QHBoxLayout* row = nullptr;
    QWidget* eventsTab = tab("tab_Events", "Events", &row);
    row->addWidget(toolButton(eventsTab, QStringLiteral("tbEvents_Clear"), m_actionEvents_Clear));
    row->addWidget(toolButton(eventsTab, QStringLiteral("tbEvents_Refresh"), m_action_Refresh));
    row->addWidget(toolButton(eventsTab, QStringLiteral("tbEvents_Autoscroll"), m_actionEvents_Autoscroll));
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_tvEvents = treeView(eventsTab, QStringLiteral("tvEvents"), true, false, true, false);
    eventsTab->layout()->addWidget(m_tvEvents);

    QWidget* alarmsTab = tab("tab_Alarms", "Alarms", &row);
    row->addWidget(toolButton(alarmsTab, QStringLiteral("tbAlarms_Refresh"), m_action_Refresh));
    row->addWidget(toolButton(alarmsTab, QStringLiteral("tbAlarms_AckAll"), m_actionAlarms_AckAll));
    row->addWidget(toolButton(alarmsTab, QStringLiteral("tbAlarms_ConfirmAll"), m_actionAlarms_ConfirmAll));
    row->addWidget(toolButton(alarmsTab, QStringLiteral("tbAlarms_ShowRetain"), m_actionAlarms_ShowRetain));
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_tvAlarms = treeView(alarmsTab, QStringLiteral("tvAlarms"), false, false, true, false);
    alarmsTab->layout()->addWidget(m_tvAlarms);

    QWidget* historyTab = tab("tab", "Event History", &row);
    // Start and end one above the other: in one line they need more width than a document beside
    // the default docks has.
    auto* range = new QGridLayout;
    range->addWidget(toolButton(historyTab, QStringLiteral("tbEventHistory_Refresh"), m_action_RefreshHistory), 0, 0);
    auto* startLabel = new QLabel(tr("Start Time:"), historyTab);
    startLabel->setObjectName(QStringLiteral("label"));
    range->addWidget(startLabel, 0, 1);
    m_dateTimeStart = new QDateTimeEdit(historyTab);
    m_dateTimeStart->setObjectName(QStringLiteral("dateTimeStart"));
    range->addWidget(m_dateTimeStart, 0, 2);
    auto* endLabel = new QLabel(tr("End Time:"), historyTab);
    endLabel->setObjectName(QStringLiteral("label_2"));
    range->addWidget(endLabel, 1, 1);
    m_dateTimeEnd = new QDateTimeEdit(historyTab);
    m_dateTimeEnd->setObjectName(QStringLiteral("dateTimeEnd"));
    range->addWidget(m_dateTimeEnd, 1, 2);
    row->addLayout(range);
    for (QDateTimeEdit* edit : {m_dateTimeStart, m_dateTimeEnd})
    {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QString::fromLatin1(TimeFormat));
    }
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_tvEventsHistory = treeView(historyTab, QStringLiteral("tvEventsHistory"), true, false, true, false);
    historyTab->layout()->addWidget(m_tvEventsHistory);

    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("details"));
    details->setWindowTitle(tr("Details"));
    m_tvDetails = treeView(details, QStringLiteral("tvDetails"), true, true, true, true);
    plainColumn(details)->addWidget(m_tvDetails);

    m_toolBox->addPage(configuration);
    m_toolBox->addPage(events);
    m_toolBox->addPage(details);
    // The titles stand in one string, in the order in which the pages were added above.
    m_toolBox->setItemTexts(tr("Configuration|Events|Details"));
    m_toolBox->setCurrentIndex(0);
    m_tabWidget->setCurrentIndex(0);
}

// Uses the same signal as a selected row, so the details are cleared the way they are filled. The
// empty map goes with 0xFFFFFFFF in place of a server id.
void QzenEventWidget::publishNothing()
{
    emit eventSelected(EventFieldMap(), 0xFFFFFFFFu);
}

// A template because the log and alarm models are used alike here: it needs only eventFields and
// projectServerId. The row must be valid; the callers check the index first.
template <class Model>
static void publishRow(QzenEventWidget* widget, Model* model, int row, QTreeView* details)
{
    emit widget->eventSelected(model->eventFields(row), model->projectServerId(row));
    details->expandToDepth(1);
    details->resizeColumnToContents(0);
}

// Shared by the log and the history table. Publishes the current row and highlights it together
// with the other rows of the same condition.
void QzenEventWidget::selectLogRows(QzenEventModel* model, const QModelIndex& current)
{
    if (!current.isValid())
    {
        publishNothing();
        // Without a current row no highlight may stay behind from the last selection.
        for (int i = 0; i < model->rowCount(); ++i)
        {
            model->setRowSelected(i, false);
        }
        return;
    }
    publishRow(this, model, current.row(), m_tvDetails);
    // A condition is its id on its own server: another server may use the same id for another one.
    const UaNodeId condition = conditionId(model->eventFields(current.row()));
    const quint32 server = model->projectServerId(current.row());
    for (int i = 0; i < model->rowCount(); ++i)
    {
        // The null check keeps plain events apart: they all have a null id and would otherwise
        // light up together. If rows 1 and 3 hold one condition of server 0 and row 2 the same id
        // on server 1, selecting row 1 marks rows 1 and 3. A row without a condition marks only
        // itself.
        model->setRowSelected(i, i == current.row()
                                     || (!condition.isNullId() && model->projectServerId(i) == server
                                         && conditionId(model->eventFields(i)) == condition));
    }
}

void QzenEventWidget::sltEvents_CurrentChanged(const QModelIndex& current)
{
    selectLogRows(m_eventModel, current);
}

void QzenEventWidget::sltEventsHistory_CurrentChanged(const QModelIndex& current)
{
    selectLogRows(m_historyModel, current);
}

// Unlike in the logs, only the current row is highlighted here, without looking for others of the
// same condition.
void QzenEventWidget::sltAlarms_CurrentChanged(const QModelIndex& current)
{
    if (current.isValid())
    {
        publishRow(this, m_alarmModel, current.row(), m_tvDetails);
    }
    else
    {
        publishNothing();
    }
    // The highlight change is no state change of the condition: the details stay as published.
    m_markingAlarms = true;
    // Changing the mark of a row can make the model emit dataChanged, which would lead back into
    // sltAlarms_DataChanged and publish the row again. The flag is set around the whole loop for
    // that reason.
    for (int i = 0; i < m_alarmModel->rowCount(); ++i)
    {
        m_alarmModel->setRowSelected(i, current.isValid() && i == current.row());
    }
    m_markingAlarms = false;
}

void QzenEventWidget::sltAlarms_DataChanged(const QModelIndex& topLeft, const QModelIndex&)
{
    const QModelIndex current = m_tvAlarms->currentIndex();
    // Publishes only while the Alarms tab is in front. On another tab the details may belong to a
    // row of that tab, and a changing alarm must not replace them.
    if (!m_markingAlarms && m_tabWidget->currentIndex() == 1 && current.isValid() && topLeft.row() == current.row()
        && m_tvAlarms->selectionModel()->isSelected(topLeft))
    {
        publishRow(this, m_alarmModel, topLeft.row(), m_tvDetails);
    }
}

void QzenEventWidget::sltTabWidget_CurrentChanged(int index)
{
    // Changing to the history tab leaves the details as they are; they change once a row is
    // selected there.
    if (index != 0 && index != 1)
    {
        return;
    }
    QTreeView* view = index == 0 ? m_tvEvents : m_tvAlarms;
    const QModelIndex current = view->currentIndex();
    // A view can have a current index that is not selected, so both are checked before its row
    // counts as chosen.
    if (!current.isValid() || !view->selectionModel()->isSelected(current))
    {
        publishNothing();
    }
    else if (index == 0)
    {
        publishRow(this, m_eventModel, current.row(), m_tvDetails);
    }
    else
    {
        publishRow(this, m_alarmModel, current.row(), m_tvDetails);
    }
}

void QzenEventWidget::sltMonitoredItemsContextMenu(const QPoint& position)
{
    // A click beside the items leaves only the entry for adding a custom node.
    m_removeAction->setVisible(m_tvMonitoredItems->indexAt(position).isValid());
    m_notifierMenu->popup(QCursor::pos());
}

// Sets the entries for the row under the mouse and returns false if there is none, in which case
// no menu opens. With AckedState/Id false and no ConfirmedState/Id in the event, Acknowledge is
// enabled and Confirm is not.
bool QzenEventWidget::prepareAlarmMenu(const QPoint& position)
{
    const QModelIndex index = m_tvAlarms->indexAt(position);
    if (!index.isValid())
    {
        return false;
    }
    const EventFieldMap fields = m_alarmModel->eventFields(index.row());
    m_acknowledgeAction->setEnabled(isFalseFlag(fields, QStringLiteral("AckedState/Id")));
    m_confirmAction->setEnabled(isFalseFlag(fields, QStringLiteral("ConfirmedState/Id")));
    m_addCommentAction->setEnabled(true);
    return true;
}

void QzenEventWidget::sltAlarmViewContextMenu(const QPoint& position)
{
    if (prepareAlarmMenu(position))
    {
        m_alarmMenu->popup(QCursor::pos());
    }
}

void QzenEventWidget::sltRemoveMonitoredItem()
{
    const QModelIndex current = m_tvMonitoredItems->currentIndex();
    // Only top-level rows can be removed; a row with a parent lies inside a notifier's tree. The
    // check is needed here because the Delete key arrives without passing through the menu.
    if (!current.isValid() || current.parent().isValid() || !m_tvMonitoredItems->selectionModel()->isSelected(current))
    {
        return;
    }
    // The project counts as modified only if the model really removed the row.
    if (m_monitoredItemModel->removeRows(current.row(), 1, QModelIndex()))
    {
        m_app->setProjectModified();
    }
}

void QzenEventWidget::sltAddCustomNode()
{
    if (m_app->serverIds().isEmpty())
    {
        QzenPluginLog(QLatin1String(QzenEventsLog::Source)).warning(tr("No server configured, cannot add custom node"));
        return;
    }
    unsigned int serverId = 0;
    UaNodeId nodeId;
    // A false return means that there is no node to add, so serverId and nodeId are used only
    // inside the branch.
    if (m_app->askCustomNodeId(tr("Add Custom Node"), &serverId, &nodeId))
    {
        m_monitoredItemModel->addNotifiers(serverId, {nodeId});
    }
}

void QzenEventWidget::sltApply()
{
    m_monitoredItemModel->applyFieldSelection();
    // Disabled after applying, so the button ends up disabled even if applying reports changed
    // fields once more.
    m_pbApply->setEnabled(false);
}

void QzenEventWidget::sltEventFieldsChanged()
{
    m_pbApply->setEnabled(true);
}

void QzenEventWidget::sltModified()
{
    m_app->setProjectModified();
}

void QzenEventWidget::sltRefresh()
{
    m_monitoredItemModel->conditionRefresh(-1);
}

void QzenEventWidget::sltEvents_NewEvents()
{
    // Connected to rowsInserted of the log model, so the new rows already exist when the view
    // scrolls.
    if (m_actionEvents_Autoscroll->isChecked())
    {
        m_tvEvents->scrollToBottom();
    }
}

// Runs one read at a time. A request during a read is only remembered, and several of them become
// one: three clicks while reading lead to a single further read, with the range that the edits
// show when it starts.
void QzenEventWidget::sltReadEventHistory()
{
    if (m_historyReader->isReading())
    {
        m_historyAgain = true;
        return;
    }
    // Emptied before the read starts, so events of the old range do not stand beside those of the
    // new one.
    m_historyModel->clear();
    // The read runs on the worker; the events arrive through eventHistoryRead.
    m_historyReader->readEventHistory(m_monitoredItemModel, m_dateTimeStart->dateTime(), m_dateTimeEnd->dateTime());
}

void QzenEventWidget::sltEventHistoryRead(const QList<QzenEvent>& events)
{
    if (m_historyAgain)
    {
        // The table shows the read of the range asked last.
        m_historyAgain = false;
        sltReadEventHistory();
        return;
    }
    m_historyModel->sltNewEvents(events);
}

bool QzenEventWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Clears the old selection before the view handles the press, which then selects the row under
    // the mouse, if there is one. A click on empty space thus ends with nothing selected and, in
    // the event views, with cleared details. A click on the row that is already current counts as
    // a new selection and publishes it again.
    if (event->type() == QEvent::MouseButtonPress)
    {
        for (QTreeView* view : {m_tvMonitoredItems, m_tvEvents, m_tvAlarms, m_tvEventsHistory})
        {
            if (watched == view->viewport())
            {
                view->selectionModel()->clearSelection();
                // clearSelection leaves the current index alone, and it is the change of the
                // current row that the slots are connected to.
                view->setCurrentIndex(QModelIndex());
            }
        }
    }
    else if (event->type() == QEvent::KeyPress && watched == m_tvMonitoredItems
             && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
    {
        sltRemoveMonitoredItem();
        // The key is used up here even if there was nothing to remove, so the tree does not see
        // it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The keys have to match those read in restoreDocument.
void QzenEventWidget::saveDocument(QSettings* settings)
{
    settings->setValue(QStringLiteral("Autoscroll"), m_actionEvents_Autoscroll->isChecked());
    settings->setValue(QStringLiteral("ShowRetainIfFalse"), m_actionAlarms_ShowRetain->isChecked());
    settings->setValue(QStringLiteral("StartTime"), m_dateTimeStart->dateTime());
    settings->setValue(QStringLiteral("EndTime"), m_dateTimeEnd->dateTime());
    m_monitoredItemModel->saveSettings(settings);
}

void QzenEventWidget::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    // A missing key leaves the present value, so a document saved without it keeps the defaults of
    // the constructor.
    if (settings->contains(QStringLiteral("Autoscroll")))
    {
        m_actionEvents_Autoscroll->setChecked(settings->value(QStringLiteral("Autoscroll")).toBool());
    }
    if (settings->contains(QStringLiteral("ShowRetainIfFalse")))
    {
        m_actionAlarms_ShowRetain->setChecked(settings->value(QStringLiteral("ShowRetainIfFalse")).toBool());
    }
    for (auto [key, edit] : {std::make_pair("StartTime", m_dateTimeStart), std::make_pair("EndTime", m_dateTimeEnd)})
    {
        const QString name = QString::fromLatin1(key);
        if (!settings->contains(name))
        {
            continue;
        }
        const QDateTime time = settings->value(name).toDateTime();
        if (time.isValid())
        {
            // Converts the saved moment to the time the edit shows: 08:00 saved at two hours ahead
            // of UTC appears as 06:00 in an edit set to UTC. An unreadable time was sorted out by
            // the check above and changes nothing.
            edit->setDateTime(time.toTimeSpec(edit->timeSpec()));
        }
    }
    m_monitoredItemModel->restoreSettings(settings, serverMap);
}

void QzenEventWidget::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                           const NamespaceMap& namespaces)
{
    // The two tables are told about namespaces only once the server is connected and has delivered
    // some; the calls below pass on every change of status.
    if (status == QzenConnected && !namespaces.isEmpty())
    {
        m_eventModel->namespacesChanged(projectServerId);
        m_historyModel->namespacesChanged(projectServerId);
    }
    m_monitoredItemModel->sessionStatusChanged(projectServerId, int(status), namespaces);
    m_alarmModel->sessionStatusChanged(projectServerId, status);
    m_conditionDialogs->sessionStatusChanged(projectServerId, status);
}

void QzenEventWidget::serverRemoved(unsigned int projectServerId)
{
    // The server's session is deleted after this returns: its condition methods, Respond and
    // history reads still waiting are dropped, a running one is waited for (bounded).
    m_worker->drain(projectServerId);
    // Must follow the drain, so that no job of this server is still at work while its data is
    // taken away. The alarm list loses the server's rows, while the log and the history table are
    // not touched here.
    m_historyReader->serverRemoved(projectServerId);
    m_monitoredItemModel->removeServer(projectServerId);
    m_alarmModel->removeServerRows(projectServerId);
    m_conditionDialogs->serverRemoved(projectServerId);
}
