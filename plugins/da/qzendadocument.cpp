/*
 * Shows the monitored items as a table and lets the user change them and their subscriptions
 * through context menu actions. An action typically opens a dialog on what the model has been
 * asked for, works out what the user really changed and hands just that to the model, with a
 * callback that marks the project modified. The slots need a QzenDaModel set through setModel()
 * and return early without one. Column layout is kept twice, as a user default and in the project.
 * Saving and restoring share one key layout, in which server ids are translated through a map on
 * the way back.
 */
#include "qzendadocument.h"
#include "qzendadialogs.h"
#include "qzendamodel.h"

#include <app/qzenpluginlog.h>
#include <app/qzenlayout.h>
#include <app/qzenapplicationinterface.h>
#include <uawidgets/qzenquestions.h>

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QSet>
#include <QSettings>
#include <app/qzenusersettings.h>

#include <memory>

namespace {

// Serves both as the object name and as the user settings group of the default header state; with
// another text, defaults already saved would no longer be found.
const char* const kGroup = "QzenDaDocument";

// Group names of server ids and client handles: at least three digits.
QString padded(quint32 number)
{
    // 7 gives "007" and 1234 stays "1234". restoreSettings() reads such a name back with toInt(),
    // which ignores the leading zeros.
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

bool sameSettings(const UaClientSdk::SubscriptionParameters& a, const UaClientSdk::SubscriptionParameters& b)
{
    // The interval is compared exactly, without a tolerance. That works because the dialog gives
    // the original value back for an untouched field instead of its rounded display.
    return a.publishingInterval == b.publishingInterval && a.lifetimeCount == b.lifetimeCount
        && a.maxKeepAliveCount == b.maxKeepAliveCount && a.maxNotificationsPerPublish == b.maxNotificationsPerPublish
        && a.priority == b.priority;
}

// Compares just what the item dialog can change. Node, server and monitoring mode are left out, so
// different rows can count as equal and share one request.
bool sameParameters(const QzenDaItem& a, const QzenDaItem& b)
{
    if (a.samplingInterval != b.samplingInterval || a.queueSize != b.queueSize || a.discardOldest != b.discardOldest
        || a.hasFilter != b.hasFilter)
        return false;
    // Trigger and deadband count only when there is a filter: two rows without one are equal
    // whatever values remain in those fields.
    return !a.hasFilter
        || (a.filterTrigger == b.filterTrigger && a.deadbandType == b.deadbandType && a.deadbandValue == b.deadbandValue);
}

} // namespace

QzenDaDocument::QzenDaDocument(QzenApplicationInterface* app, QWidget* parent)
    : QTableView(parent), m_app(app)
{
    setObjectName(QLatin1String(kGroup));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWhatsThis(tr("<b>DA View</b><br>This sheet displays values from UA variables that are transmitted via the UA "
                    "Publish mechanism.<br> You can drop multiple items from different servers onto this sheet. The "
                    "sheet creates a single subscription for each server you are using."));
    // selectedRows() relies on whole-row selection, because Qt reports a row as selected only when
    // all its columns are.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_remove = new QAction(tr("Remove selected nodes"), this);
    m_subscriptionSettings = new QAction(tr("Subscription Settings..."), this);
    m_itemSettings = new QAction(tr("Monitored Item Settings..."), this);
    m_publishingMode = new QAction(tr("Set Publishing Mode..."), this);
    m_monitoringMode = new QAction(tr("Set Monitoring Mode..."), this);
    m_addNode = new QAction(tr("Add custom node..."), this);
    addActions({m_remove, m_subscriptionSettings, m_itemSettings, m_publishingMode, m_monitoringMode, m_addNode});
    connect(m_remove, &QAction::triggered, this, &QzenDaDocument::sltRemove);
    connect(m_subscriptionSettings, &QAction::triggered, this, &QzenDaDocument::sltConfigureSubscriptionProperties);
    connect(m_itemSettings, &QAction::triggered, this, &QzenDaDocument::sltConfigureMonitoredItemProperties);
    connect(m_publishingMode, &QAction::triggered, this, &QzenDaDocument::sltSetPublishingMode);
    connect(m_monitoringMode, &QAction::triggered, this, &QzenDaDocument::sltSetMonitoringMode);
    connect(m_addNode, &QAction::triggered, this, &QzenDaDocument::sltAddNode);
    // These three act on selected rows, so they stay off until selectionChangedTo() sees a
    // selection. The other actions concern the whole document and remain enabled.
    for (QAction* action : {m_remove, m_itemSettings, m_monitoringMode})
        action->setEnabled(false);
    m_contextMenu = new QMenu(this);
    m_contextMenu->addAction(m_remove);
    m_contextMenu->addAction(m_addNode);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_subscriptionSettings);
    m_contextMenu->addAction(m_publishingMode);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_itemSettings);
    m_contextMenu->addAction(m_monitoringMode);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area Qt gives this position in viewport coordinates, so it is mapped through
    // the viewport; mapping through the view itself would shift the menu by the size of the
    // headers.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        m_contextMenu->popup(viewport()->mapToGlobal(position));
    });
}

// Repaints just the visible cells of a changed block. Single cells, invalid indexes, an open
// editor and active accessibility go to the base class, which does more than paint.
void QzenDaDocument::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    // An open editor takes the new value and assistive tools hear of the change through the base class.
    if (state() == EditingState || QAccessible::isActive() || !topLeft.isValid() || !bottomRight.isValid()
        || topLeft == bottomRight)
    {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // A hidden view needs no update, as it is painted in full when it is shown again.
    if (!isVisible())
        return;
    // rowAt() gives -1 where there is no row. For the first row the maximum absorbs that; for the
    // last it means the rows end above the lower edge, so the changed range sets the limit. With
    // rows 20 to 39 in view, a change of rows 0 to 99 repaints 20 to 39, and a change of rows 50
    // to 60 leaves top above bottom and returns.
    const int firstShown = rowAt(0);
    const int lastShown = rowAt(viewport()->height() - 1);
    const int top = std::max(topLeft.row(), firstShown);
    const int bottom = lastShown < 0 ? bottomRight.row() : std::min(bottomRight.row(), lastShown);
    if (top > bottom)
        return;
    const int y = rowViewportPosition(top);
    // From the upper edge of the first row to the lower edge of the last: rows at 40 and 100, each
    // 20 high, give 100 + 20 - 40 = 80.
    const int height = rowViewportPosition(bottom) + rowHeight(bottom) - y;
    QRegion region;
    // The columns are added one by one because the user can move them: neighbours by logical index
    // may lie apart on screen, and one rectangle from first to last could miss some.
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
    {
        if (!isColumnHidden(column))
            region += QRect(columnViewportPosition(column), y, columnWidth(column), height);
    }
    viewport()->update(region);
}

QzenDaModel* QzenDaDocument::daModel() const
{
    // Null when no model is set or the model is of another type, which is why callers test the
    // result.
    return qobject_cast<QzenDaModel*>(model());
}

void QzenDaDocument::setModel(QAbstractItemModel* newModel)
{
    // Comes first, since the header has sections to restore, size and list only once the model is
    // attached.
    QTableView::setModel(newModel);
    QzenSettings user;
    user.beginGroup(QLatin1String(kGroup));
    const QByteArray state = user.value(QStringLiteral("headerState")).toByteArray();
    user.endGroup();
    QHeaderView* header = horizontalHeader();
    // The user's saved default wins over fitted widths. A project's own header state replaces
    // either one later, in restoreSettings().
    if (!state.isEmpty())
        header->restoreState(state);
    else
        Qzen::fitColumnsToContents(this);
    // Set after restoreState() because the saved state carries these two flags as well and would
    // overwrite them.
    header->setSectionsClickable(false);
    header->setSectionsMovable(true);

    // The menu is rebuilt for the new model's columns. The old Columns submenu is a child of the
    // deleted menu and goes with it, so m_columns is assigned again right away.
    delete m_headerMenu;
    m_headerMenu = new QMenu(this);
    m_columns = m_headerMenu->addMenu(tr("Columns"));
    for (int section = 0; newModel && section < header->count(); ++section)
    {
        QAction* action = m_columns->addAction(newModel->headerData(section, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(section));
        // The logical index, which stays with the column when the user drags it elsewhere;
        // sltToggleColumn() and restoreSettings() both find the column by it.
        action->setData(section);
        connect(action, &QAction::triggered, this, &QzenDaDocument::sltToggleColumn);
    }
    m_headerMenu->addAction(tr("Save as default"), this, &QzenDaDocument::sltSetAsDefaultHeader);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& position) {
        m_headerMenu->popup(header->mapToGlobal(position));
    }, Qt::UniqueConnection);
    // Setting a model gives the view a new selection model, so the connection has to be made here,
    // after the base class call, and not once in the constructor.
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection& selected, const QItemSelection&) { selectionChangedTo(selected); });
}

void QzenDaDocument::selectionChangedTo(const QItemSelection&)
{
    // By the whole selection, not the part just selected: a row deselected among others leaves
    // the actions on for the rows still selected.
    const bool any = selectionModel() && selectionModel()->hasSelection();
    for (QAction* action : {m_remove, m_itemSettings, m_monitoringMode})
        action->setEnabled(any);
}

// Builds the callback that the slots pass to the model along with a change, so that marking the
// project is left to the callback and does not happen when the dialog closes.
std::function<void()> QzenDaDocument::projectChanged()
{
    // Once, however many of its copies run.
    const auto done = std::make_shared<bool>(false);
    // The callback may outlive the view; the guarded pointer turns to null then and the call does
    // nothing. The flag is held by a shared pointer because copying a std::function would
    // otherwise copy the flag too.
    QPointer<QzenDaDocument> self(this);
    return [self, done]() {
        if (self && !*done)
            self->m_app->setProjectModified();
        *done = true;
    };
}

// Row numbers come in no promised order and hold only for the moment: sltRemove() sorts them, and
// the dialog slots turn them into persistent indexes before they wait for the user.
QList<int> QzenDaDocument::selectedRows() const
{
    QList<int> rows;
    if (selectionModel())
    {
        for (const QModelIndex& index : selectionModel()->selectedRows(0))
            rows.append(index.row());
    }
    return rows;
}

namespace {

// The rows a dialog was opened on, followed while it runs: answers that arrive meanwhile may remove
// rows above them. Rows that went themselves are left out.
QList<QPersistentModelIndex> persistentRows(QAbstractItemModel* model, const QList<int>& rows)
{
    QList<QPersistentModelIndex> kept;
    for (int row : rows)
        kept.append(QPersistentModelIndex(model->index(row, 0)));
    return kept;
}

QList<int> currentRows(const QList<QPersistentModelIndex>& kept)
{
    QList<int> rows;
    // If rows 2 and 5 were kept and row 3 is removed meanwhile, the result is 2 and 4; if row 5
    // itself goes, its index turns invalid and just 2 is left.
    for (const QPersistentModelIndex& index : kept)
        if (index.isValid())
            rows.append(index.row());
    return rows;
}

} // namespace

void QzenDaDocument::sltAddNode()
{
    // Also guards the first() below, which must not be called on an empty list.
    if (m_app->projectServerIds().isEmpty())
    {
        QzenPluginLog(QCoreApplication::translate("global", "DA Plugin"))
            .warning(tr("No server configured, cannot add custom node"));
        return;
    }
    // The first project server is the preset; the question can replace it through the pointer, so
    // the value is used only after the call has succeeded.
    unsigned int serverId = m_app->projectServerIds().first();
    UaNodeId nodeId;
    QzenDaModel* da = daModel();
    if (!m_app->askCustomNodeId(tr("Add Custom Node"), &serverId, &nodeId) || !da)
        return;
    // Sampling, queue and the other parameters come from the model's default item; the user
    // supplies just the node and the server.
    QzenDaItem item = da->defaultItem();
    item.nodeId = nodeId;
    da->addItemWithName(serverId, item);
}

QString QzenDaDocument::settingsText(const UaClientSdk::SubscriptionParameters& settings)
{
    return tr("Publishing Interval %1 ms, Life Time Count %2, Max Keep Alive Count %3, Max Notifications Per "
              "Publish %4, Priority %5")
        .arg(settings.publishingInterval)
        .arg(settings.lifetimeCount)
        .arg(settings.maxKeepAliveCount)
        .arg(settings.maxNotificationsPerPublish)
        .arg(settings.priority);
}

void QzenDaDocument::sltConfigureSubscriptionProperties()
{
    QzenDaModel* da = daModel();
    if (!da)
        return;
    // Settings asked for and not yet answered count as the current ones: a second change keeps them.
    const UaClientSdk::SubscriptionParameters current = da->requestedSubscriptionSettings();
    QzenSubscriptionDialog dialog(m_app, current);
    // Servers that refused an earlier change run settings of their own: the dialog says so, and OK
    // asks them again.
    const QList<quint32> own = da->settingsChangePending() ? QList<quint32>() : da->serversWithOwnSettings();
    // While a change is still unanswered the list is left empty, so no note appears and accepting
    // the dialog untouched sends nothing.
    if (!own.isEmpty())
    {
        QStringList lines{tr("Not every server runs these settings:")};
        // Both texts go into a single arg() call: with two chained calls, a server name containing
        // "%2" would be taken for a placeholder.
        for (quint32 serverId : own)
            lines << tr("%1: %2").arg(m_app->serverName(serverId), settingsText(da->serverSettings(serverId)));
        lines << tr("OK asks every server for the settings shown.");
        dialog.setNote(lines.join(QLatin1Char('\n')));
    }
    // Accepted unchanged while every server runs them: nothing is sent and the project stays as it was.
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted
        || (own.isEmpty() && sameSettings(dialog.subscriptionSettings(), current)))
        return;
    da->setSubscriptionSettings(dialog.subscriptionSettings(), projectChanged());
}

void QzenDaDocument::sltConfigureMonitoredItemProperties()
{
    QzenDaModel* da = daModel();
    if (!da)
        return;
    const QList<int> shown = selectedRows();
    // Taken before the dialog runs, as its event loop lets answers and removals in, after which
    // the plain row numbers may point at other rows.
    const QList<QPersistentModelIndex> kept = persistentRows(da, shown);
    QzenItemDialog dialog(m_app, da, shown);
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    // Only the rows whose settings the dialog changes, grouped by the settings each row gets.
    QList<QPair<QzenDaItem, QList<int>>> changed;
    for (int row : currentRows(kept))
    {
        if (row >= da->rowCount())
            continue;
        // Parameters asked for and not yet answered count as the row's: a second change keeps them.
        const QzenDaItem current = da->requestedItem(row);
        const QzenDaItem parameters = dialog.parametersFor(current);
        if (sameParameters(current, parameters))
            continue;
        // Rows that end up with equal parameters share one request. If the user edits just the
        // queue size on rows 1, 2 and 3, whose sampling intervals are 500, 500 and 1000, the rows
        // keep their intervals and form two groups: 1 with 2, and 3 alone.
        auto group = std::find_if(changed.begin(), changed.end(),
            [&parameters](const QPair<QzenDaItem, QList<int>>& g) { return sameParameters(g.first, parameters); });
        if (group == changed.end())
            changed.append({parameters, {row}});
        else
            group->second.append(row);
    }
    if (changed.isEmpty())
        return;
    // One callback for all groups: its copies share the flag, so the project is marked once,
    // however many groups there are.
    const std::function<void()> modified = projectChanged();
    for (const auto& group : qAsConst(changed))
        da->setMonitoringParameters(group.second, group.first, modified);
}

void QzenDaDocument::sltSetPublishingMode()
{
    QzenDaModel* da = daModel();
    if (!da)
        return;
    // A change asked for and not yet answered counts as the current state: the dialog shows it,
    // and accepting it untouched sends nothing.
    bool current = da->requestedPublishingEnabled();
    // Servers that refused an earlier change publish otherwise: the dialog shows what the servers of
    // the rows do, undecided (with a note of which does what) when they differ.
    QStringList enabled;
    QStringList disabled;
    if (!da->publishingChangePending() && !da->serversWithOwnPublishing().isEmpty())
    {
        // Just the servers that have rows here are asked. The ids are sorted afterwards because a
        // set has no fixed order and the names in the note would otherwise change places.
        QSet<quint32> servers;
        for (int row = 0; row < da->rowCount(); ++row)
            servers.insert(da->item(row).serverId);
        QList<quint32> sorted = servers.values();
        std::sort(sorted.begin(), sorted.end());
        for (quint32 serverId : qAsConst(sorted))
            (da->serverPublishingEnabled(serverId) ? enabled : disabled) << m_app->serverName(serverId);
        // True when exactly one list is empty, so the servers agree and their common state
        // replaces the requested one. With no rows both lists are empty and the requested state
        // stands.
        if (enabled.isEmpty() != disabled.isEmpty())
            current = disabled.isEmpty();
    }
    const bool mixed = !enabled.isEmpty() && !disabled.isEmpty();
    QzenPublishingModeDialog dialog(current);
    // The two-argument arg() fills both places at once, so a percent sign in a server name is not
    // taken for a placeholder.
    if (mixed)
        dialog.setMixed(tr("Publishing is enabled on: %1\nPublishing is disabled on: %2")
                            .arg(enabled.join(QStringLiteral(", ")), disabled.join(QStringLiteral(", "))));
    // With mixed servers a definite choice is sent even if it equals the current value, since at
    // least one server does otherwise. A box left partially checked sends nothing.
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted
        || dialog.publishingState() == Qt::PartiallyChecked || (!mixed && dialog.publishingEnabled() == current))
        return;
    da->setPublishingEnabled(dialog.publishingEnabled(), projectChanged());
}

void QzenDaDocument::sltSetMonitoringMode()
{
    QzenDaModel* da = daModel();
    if (!da)
        return;
    const QList<int> shown = selectedRows();
    const QList<QPersistentModelIndex> kept = persistentRows(da, shown);
    QzenMonitoringModeDialog dialog(da, shown);
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    const int mode = dialog.monitoringMode();
    // No mode was checked, which is possible when the rows started with different modes; they keep
    // them.
    if (mode < 0)
        return;
    QList<int> changed;
    // Rows already in the chosen mode, or asked to go there, are skipped: choosing 2 for rows in
    // modes 0, 2 and 2 sends a request for the first one alone.
    for (int row : currentRows(kept))
        if (row < da->rowCount() && da->requestedItem(row).monitoringMode != mode)
            changed.append(row);
    if (changed.isEmpty())
        return;
    da->setMonitoringMode(changed, mode, projectChanged());
}

void QzenDaDocument::sltToggleColumn()
{
    // Works only as a slot of a column action: called directly, sender() is null and nothing
    // happens.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !action->data().isValid())
        return;
    // The action has already switched its check mark when triggered arrives, so isChecked() is the
    // state the user wants.
    horizontalHeader()->setSectionHidden(action->data().toInt(), !action->isChecked());
    m_app->setProjectModified();
}

void QzenDaDocument::sltSetAsDefaultHeader()
{
    // Goes to the user's settings and not to the project; setModel() reads it back as the starting
    // layout.
    QzenSettings user;
    user.beginGroup(QLatin1String(kGroup));
    user.setValue(QStringLiteral("headerState"), horizontalHeader()->saveState());
    user.endGroup();
}

void QzenDaDocument::sltRemove()
{
    if (!selectionModel() || !model())
        return;
    QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The search for runs below needs ascending rows without duplicates.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of consecutive rows, the last run first.
    int end = rows.size() - 1;
    // Working from the end keeps the smaller row numbers valid while rows disappear. For 1, 2, 3,
    // 7, 8 the first pass removes two rows from 7 and the second removes three rows from 1.
    while (end >= 0)
    {
        int start = end;
        while (start > 0 && rows.at(start - 1) == rows.at(start) - 1)
            --start;
        model()->removeRows(rows.at(start), rows.at(end) - rows.at(start) + 1);
        end = start - 1;
    }
    m_app->setProjectModified();
}

void QzenDaDocument::keyPressEvent(QKeyEvent* event)
{
    // Bypasses the action and its enabled state; sltRemove() itself returns when nothing is
    // selected.
    if (event->key() == Qt::Key_Delete)
    {
        sltRemove();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Expects the settings to be in the document's group already, as all keys are relative to it. Each
// beginGroup() needs its own endGroup(), or the keys that follow land in the wrong place.
void QzenDaDocument::saveDocument(QSettings* settings)
{
    settings->setValue(QStringLiteral("headerState"), horizontalHeader()->saveState());
    QzenDaModel* da = daModel();
    // Must come before the reads below, so that settings and rows are taken from the model after
    // its restore is finished.
    if (da)
        da->finishRestore();
    if (da)
    {
        const UaClientSdk::SubscriptionParameters& parameters = da->subscriptionSettings();
        settings->beginGroup(QStringLiteral("SubscriptionSettings"));
        settings->setValue(QStringLiteral("publishingInterval"), parameters.publishingInterval);
        settings->setValue(QStringLiteral("lifetimeCount"), parameters.lifetimeCount);
        settings->setValue(QStringLiteral("maxKeepAliveCount"), parameters.maxKeepAliveCount);
        settings->setValue(QStringLiteral("maxNotificationsPerPublish"), parameters.maxNotificationsPerPublish);
        settings->setValue(QStringLiteral("priority"), int(parameters.priority));
        settings->setValue(QStringLiteral("publishingEnabled"), da->publishingEnabled());
        // Servers that refused a change keep their own, also in the project.
        settings->remove(QStringLiteral("Servers"));
        // The group was emptied first, so that a server which has since taken the common settings
        // does not get its old ones back at the next restore.
        for (quint32 serverId : da->serversWithOwnSettings())
        {
            const UaClientSdk::SubscriptionParameters own = da->serverSettings(serverId);
            // One beginGroup() with a slash opens both levels, and a single endGroup() closes
            // both.
            settings->beginGroup(QStringLiteral("Servers/") + padded(serverId));
            settings->setValue(QStringLiteral("publishingInterval"), own.publishingInterval);
            settings->setValue(QStringLiteral("lifetimeCount"), own.lifetimeCount);
            settings->setValue(QStringLiteral("maxKeepAliveCount"), own.maxKeepAliveCount);
            settings->setValue(QStringLiteral("maxNotificationsPerPublish"), own.maxNotificationsPerPublish);
            settings->setValue(QStringLiteral("priority"), int(own.priority));
            settings->endGroup();
        }
        // A server may differ in publishing alone, so its group can hold this key without the five
        // settings; restoreSettings() therefore tests for the two parts separately.
        for (quint32 serverId : da->serversWithOwnPublishing())
            settings->setValue(QStringLiteral("Servers/%1/publishingEnabled").arg(padded(serverId)),
                da->serverPublishingEnabled(serverId));
        settings->endGroup();
    }
    settings->beginGroup(QStringLiteral("Items"));
    for (int row = 0; da && row < da->rowCount(); ++row)
    {
        const QzenDaItem& item = da->item(row);
        // Server and client handle together name the group: handle 12 on server 1 is stored under
        // "Items/001/012".
        settings->beginGroup(padded(item.serverId));
        settings->beginGroup(padded(item.clientHandle));
        settings->setValue(QStringLiteral("DisplayName"), item.displayName);
        settings->setValue(QStringLiteral("NodeId"), QString::fromUtf8(item.nodeId.xmlText().utf8Text()));
        settings->setValue(QStringLiteral("Status"), item.connectionStatus);
        settings->setValue(QStringLiteral("MonitoringMode"), item.monitoringMode);
        settings->beginGroup(QStringLiteral("MonitoringParameters"));
        settings->setValue(QStringLiteral("DiscardOldest"), item.discardOldest ? 1 : 0);
        settings->setValue(QStringLiteral("QueueSize"), item.queueSize);
        settings->setValue(QStringLiteral("SamplingInterval"), item.samplingInterval);
        settings->endGroup();
        // A row without a filter writes no Filter group at all, instead of one with default
        // values.
        if (item.hasFilter)
        {
            settings->beginGroup(QStringLiteral("Filter"));
            settings->setValue(QStringLiteral("Trigger"), item.filterTrigger);
            settings->setValue(QStringLiteral("DeadbandType"), item.deadbandType);
            settings->setValue(QStringLiteral("DeadbandValue"), item.deadbandValue);
            settings->endGroup();
        }
        settings->endGroup();
        settings->endGroup();
    }
    settings->endGroup();
}

void QzenDaDocument::restoreDocumentFromKeys(QSettings* settings, const QzenDocumentKeys& keys,
    const QMap<int, int>& serverMap)
{
    // The subscription settings are in the model before the items are added. Without a model the
    // result is null and the items are skipped.
    if (QzenDaModel* da = restoreSettings(settings, serverMap))
        da->restoreItems(keys.file, keys.prefix + QStringLiteral("Items/"), serverMap);
}

void QzenDaDocument::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    // The same reading as from a file's keys: the group's keys taken from the settings.
    QVariantMap keys;
    // allKeys() includes subgroups and gives names relative to the current group, such as
    // "Items/001/012/NodeId", which is why the prefix passed below is empty.
    for (const QString& key : settings->allKeys())
        keys.insert(key, settings->value(key));
    restoreDocumentFromKeys(settings, {keys, QString()}, serverMap);
}

UaClientSdk::SubscriptionParameters QzenDaDocument::readSettings(
    QSettings* settings, const UaClientSdk::SubscriptionParameters& defaults)
{
    // A missing key keeps the value from the defaults; a key whose text is no number gives 0, not
    // the default.
    UaClientSdk::SubscriptionParameters parameters = defaults;
    parameters.publishingInterval = settings->value(QStringLiteral("publishingInterval"), parameters.publishingInterval).toDouble();
    parameters.lifetimeCount = settings->value(QStringLiteral("lifetimeCount"), parameters.lifetimeCount).toUInt();
    parameters.maxKeepAliveCount = settings->value(QStringLiteral("maxKeepAliveCount"), parameters.maxKeepAliveCount).toUInt();
    parameters.maxNotificationsPerPublish =
        settings->value(QStringLiteral("maxNotificationsPerPublish"), parameters.maxNotificationsPerPublish).toUInt();
    // Cut to the low eight bits because the priority is one byte: a stored 300 becomes 44.
    parameters.priority = OpcUa_Byte(settings->value(QStringLiteral("priority"), defaults.priority).toUInt() & 0xFF);
    return parameters;
}

QzenDaModel* QzenDaDocument::restoreSettings(QSettings* settings, const QMap<int, int>& serverMap)
{
    QHeaderView* header = horizontalHeader();
    // Without a stored state the array is empty, restoreState() refuses it and the header keeps
    // the layout from setModel().
    header->restoreState(settings->value(QStringLiteral("headerState")).toByteArray());
    header->setSectionsClickable(false);
    header->setSectionsMovable(true);
    if (m_columns)
    {
        // Brings the check marks in line with the restored columns. setChecked() does not emit
        // triggered, so sltToggleColumn() does not run and the project is not marked as modified.
        for (QAction* action : m_columns->actions())
            action->setChecked(!header->isSectionHidden(action->data().toInt()));
    }
    QzenDaModel* da = daModel();
    if (!da)
        return nullptr;
    settings->beginGroup(QStringLiteral("SubscriptionSettings"));
    const UaClientSdk::SubscriptionParameters parameters = readSettings(settings, UaClientSdk::SubscriptionParameters());
    // No callback is passed here or below, as restoring is not a change by the user. The common
    // settings are read first because they are the defaults for the servers' own.
    da->setSubscriptionSettings(parameters);
    if (settings->contains(QStringLiteral("publishingEnabled")))
        da->setPublishingEnabled(settings->value(QStringLiteral("publishingEnabled")).toBool());
    // The own settings of servers that refused a change; those of a server the project lost are dropped.
    settings->beginGroup(QStringLiteral("Servers"));
    for (const QString& group : settings->childGroups())
    {
        bool ok = false;
        // Group "007" is saved id 7; if the map leads from 7 to 3, the settings go to server 3.
        // Skipping happens before beginGroup(), so the groups stay balanced.
        const int saved = group.toInt(&ok);
        if (!ok || !serverMap.contains(saved))
            continue;
        const quint32 serverId = quint32(serverMap.value(saved));
        settings->beginGroup(group);
        // This key stands for all five settings, which saveDocument() writes together. Without the
        // test, a server that differs only in publishing would be given settings of its own too.
        if (settings->contains(QStringLiteral("publishingInterval")))
            da->setServerSettings(serverId, readSettings(settings, parameters));
        if (settings->contains(QStringLiteral("publishingEnabled")))
            da->setServerPublishingEnabled(serverId, settings->value(QStringLiteral("publishingEnabled")).toBool());
        settings->endGroup();
    }
    // Closes Servers, and the next call closes SubscriptionSettings, which leaves the caller in
    // the group it came with.
    settings->endGroup();
    settings->endGroup();
    return da;
}
