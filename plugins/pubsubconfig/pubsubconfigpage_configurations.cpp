/*
 * Shows the project's configurations as a flat list, one row each, and turns clicks, the Delete
 * key, tool buttons and menu entries into calls on the project, its document or the configuration.
 * refill takes a snapshot of the project's list, and addPendingRows makes rows from it in batches
 * spread over events; code that needs all the rows calls finishPendingRows first. Old rows are
 * deleted in batches too. Connection states are kept by server id, apart from the rows, so a row
 * built later still finds its state. Transfers to a server end in callbacks, which check the
 * project again before they touch it.
 */
#include "pubsubconfigpage_configurations.h"

#include "constants.h"
#include "pubsubconfigdocument.h"
#include "pubsubconfigproject.h"
#include "pubsubconfigtree.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenusersettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

PubSubConfigurationData* configurationOf(const QTreeWidgetItem* item)
{
    return PubSubTree::itemObject<PubSubConfigurationData>(item);
}

// Paints the overlay on top of the server picture, both at 16 by 16, and returns the result as one
// icon.
QIcon overlaid(const char* overlay)
{
    QPixmap pixmap = QIcon(QStringLiteral(":/images/serverconnect.png")).pixmap(16, 16);
    // A null pixmap cannot be painted on. If the base picture does not load, a transparent one
    // takes its place and the overlay still shows; the fill is needed because a new pixmap's
    // content is undefined.
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.drawPixmap(0, 0, QIcon(QLatin1String(overlay)).pixmap(16, 16));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

// Filled once, by the first call of addPendingRows that has a project, and const from then on. The
// shared_ptr keeps it alive for as long as a row still answers from it, retired rows included.
struct QzenPubSubConfigurationsPage::RowLook {
    QIcon save, download, upload, details;
    QString enableTip, saveTip, downloadTip, uploadTip, detailsTip;
};

// A configuration's row. The icons and tips of the store, upload and details columns, the same in
// every row, are answered from the shared look instead of being stored in each of many rows.
class QzenPubSubConfigurationsPage::Row : public QTreeWidgetItem
{
public:
    // The mode is fixed when the row is built. A configuration whose mode changes needs a new row,
    // as refill makes, or its icons and tips stay those of the old mode.
    Row(std::shared_ptr<const RowLook> look, bool server) : m_look(std::move(look)), m_server(server) { }
    QVariant data(int column, int role) const override
    {
        if (role == Qt::DecorationRole) {
            switch (column) {
            case StoreColumn:
                return m_server ? m_look->download : m_look->save;
            case UploadColumn:
                // An invalid QVariant means no icon, so this cell stays blank for a configuration
                // that is not a server's; activate ignores clicks on it as well.
                return m_server ? QVariant(m_look->upload) : QVariant();
            case DetailsColumn:
                return m_look->details;
            default:
                break;
            }
        } else if (role == Qt::ToolTipRole) {
            switch (column) {
            case EnableColumn:
                return m_look->enableTip;
            case StoreColumn:
                return m_server ? m_look->downloadTip : m_look->saveTip;
            case UploadColumn:
                return m_server ? m_look->uploadTip : QString();
            case DetailsColumn:
                return m_look->detailsTip;
            default:
                break;
            }
        }
        // What differs from row to row, such as the name, the state icon in column 0 and the
        // on/off icon, is stored in the item and comes from the base class.
        return QTreeWidgetItem::data(column, role);
    }

private:
    const std::shared_ptr<const RowLook> m_look;
    const bool m_server;
};

QzenPubSubConfigurationsPage::QzenPubSubConfigurationsPage(QWidget* parent) : QWidget(parent)
{
    PubSubTree::registerTypes();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    const struct {
        const char* icon;
        const char* tip;
        // The slots in the table take no argument, so connect drops the checked flag that clicked
        // carries.
        void (QzenPubSubConfigurationsPage::*slot)();
    } tools[] = {
        {":/images/serveradd.png", "Add UA Application", &QzenPubSubConfigurationsPage::sltAddServer},
        {":/images/filenew.png", "Add new configuration", &QzenPubSubConfigurationsPage::sltAddConfig},
        {":/images/fileopen.png", "Load configuration", &QzenPubSubConfigurationsPage::sltLoadConfig},
        {":/images/filesave.png", "Save selected configuration", &QzenPubSubConfigurationsPage::sltSaveToFile},
        {":/images/baseline_download_black_24dp.png", "Download configurations to servers",
            &QzenPubSubConfigurationsPage::sltWriteAllConfig},
        {":/images/baseline_upload_black_24dp.png", "Upload configurations from servers",
            &QzenPubSubConfigurationsPage::sltUpdateFromAllServers},
    };
    for (const auto& tool : tools) {
        auto* button = new QToolButton(this);
        button->setIcon(QIcon(QLatin1String(tool.icon)));
        button->setToolTip(QLatin1String(tool.tip));
        connect(button, &QToolButton::clicked, this, tool.slot);
        row->addWidget(button);
        m_toolButtons.append(button);
    }
    row->addStretch();
    layout->addLayout(row);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(6);
    m_tree->setHeaderHidden(true);
    m_tree->setAlternatingRowColors(true);
    // Lets eventFilter see the Delete key before the tree handles it.
    m_tree->installEventFilter(this);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &QzenPubSubConfigurationsPage::sltContextMenu);
    connect(m_tree, &QTreeWidget::itemClicked, this, &QzenPubSubConfigurationsPage::activate);
    // Every row is one line of icons and a name: the view neither measures each row's height nor
    // more than a few rows for the icon columns' widths.
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setResizeContentsPrecision(100);
    // Only the name in column 1 takes up spare width. With the last section stretching too, the
    // rightmost icon column would grow along with it.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int column : {0, 2, 3, 4, 5})
        m_tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    layout->addWidget(m_tree);
}

QzenPubSubConfigurationsPage::~QzenPubSubConfigurationsPage()
{
    // Rows taken out of the tree have no other owner. The queued deletion has this page as its
    // context and does not run once the page is gone, so the rest goes here.
    qDeleteAll(m_retired);
}

// The application is stored before refill, because building the rows asks it for the servers'
// sessions. A null project leaves the list empty.
void QzenPubSubConfigurationsPage::setProject(QzenApplicationInterface* app, QzenPubSubConfigProject* project)
{
    m_app = app;
    m_project = project;
    refill();
}

void QzenPubSubConfigurationsPage::refill()
{
    // takeChildren hands the rows over to this page instead of deleting them at once, so that
    // clearing a long list does not block the window.
    m_retired += m_tree->invisibleRootItem()->takeChildren();
    deleteRetiredRows();
    // A batch queued by an earlier fill is not cancelled. m_pendingQueued stays set, so no second
    // timer starts, and the queued one carries on with the new list.
    m_pending.clear();
    m_pendingNext = 0;
    if (!m_project)
        return;
    m_pending = m_project->configurations();
    addPendingRows(kRowsPerEvent);
    for (int column : {0, 2, 3, 4, 5})
        m_tree->resizeColumnToContents(column);
}

void QzenPubSubConfigurationsPage::addPendingRows(int count)
{
    if (!m_project)
        return;
    // A configuration removed since the list was taken is left out. While the project's list is
    // still the one taken (shared, so unchanged), every configuration in it is live.
    const QList<PubSubConfigurationData*>& liveList = m_project->configurations();
    const bool unchanged = m_pending.isSharedWith(liveList);
    QSet<PubSubConfigurationData*> live;
    if (!unchanged)
        live = QSet<PubSubConfigurationData*>(liveList.cbegin(), liveList.cend());
    // Added as qint64 because finishPendingRows passes INT_MAX: with 100 rows done the sum is
    // 2147483747, which overflows an int. The result is then capped at the list's size, so 250
    // entries taken 100 at a time end at 100, 200 and 250.
    const int end = int(qMin<qint64>(m_pending.size(), qint64(m_pendingNext) + count));
    QList<QTreeWidgetItem*> items;
    items.reserve(end - m_pendingNext);
    if (!m_rowLook) {
        auto look = std::make_shared<RowLook>();
        look->save = icon(":/images/filesave.png");
        look->download = icon(":/images/baseline_download_black_24dp.png");
        look->upload = icon(":/images/baseline_upload_black_24dp.png");
        look->details = icon(":/images/view.png");
        look->enableTip = tr("Enable/Disable Configuration");
        look->saveTip = tr("Save configuration to file");
        look->downloadTip = tr("Download configuration to server");
        look->uploadTip = tr("Upload configuration from server");
        look->detailsTip = QCoreApplication::translate("QObject", "Details");
        m_rowLook = look;
    }
    for (; m_pendingNext < end; ++m_pendingNext) {
        PubSubConfigurationData* configuration = m_pending.at(m_pendingNext);
        // Only the pointer is compared. The object behind a removed entry may no longer exist, so
        // nothing is read from it before this test.
        if (!unchanged && !live.contains(configuration))
            continue;
        const bool server = configuration->configMode() == PubSubConfigurationData::ModeServer;
        auto* item = new Row(m_rowLook, server);
        item->setData(0, PubSubItemTypeRole, ConfigurationsItem);
        item->setData(0, PubSubObjectRole, QVariant::fromValue(configuration));
        // A live session's state replaces the stored one, and does so before updateItemIcon reads
        // it. The two connected states are tested first and give 2; any other value from 2 to 4
        // gives 3, the rest 0. Without a session the stored state stands.
        if (server && m_app) {
            if (UaClientSdk::UaSession* session = m_app->session(configuration->projectServerId())) {
                const int status = session->connectionStatus();
                m_serverStatus[configuration->projectServerId()]
                    = (status == UaClientSdk::UaClient::Connected || status == UaClientSdk::UaClient::NewSessionCreated)
                    ? 2
                    : (status >= 2 && status <= 4) ? 3
                                                   : 0;
            }
        }
        updateItemIcon(item);
        item->setText(
            1, configuration->name() + (m_project->isModified(configuration) ? QStringLiteral("*") : QString()));
        // The row's actions are icons of the item, run by a click on their column (activate): no
        // widget per row, so that long lists open fast.
        setEnabledIcon(item, configuration->isEnabled());
        items.append(item);
    }
    // One insertion for the whole batch, so the view is not notified for each row.
    m_tree->addTopLevelItems(items);
    if (m_pendingNext >= m_pending.size()) {
        // Dropping the snapshot also ends the sharing with the project's list, and an empty list
        // tells finishPendingRows that nothing is left to do.
        m_pending.clear();
        m_pendingNext = 0;
        return;
    }
    // The rest follows in later events, so that the window stays responsive.
    if (!m_pendingQueued) {
        m_pendingQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_pendingQueued = false;
            addPendingRows(kRowsPerEvent);
        });
    }
}

// Deletes one batch per event and queues itself again until no row is left; m_retiredQueued keeps
// it to one timer at a time. Batches come off the end, where erasing moves no other entries. Were
// a batch 100 rows, 250 rows would go as 100, 100 and 50.
void QzenPubSubConfigurationsPage::deleteRetiredRows()
{
    if (m_retiredQueued || m_retired.isEmpty())
        return;
    m_retiredQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_retiredQueued = false;
        const int count = qMin(int(m_retired.size()), kRowsPerEvent);
        for (int i = m_retired.size() - count; i < m_retired.size(); ++i)
            delete m_retired.at(i);
        m_retired.erase(m_retired.end() - count, m_retired.end());
        deleteRetiredRows();
    });
}

// Builds the remaining rows at once, for callers that walk the whole tree. A batch still queued
// then finds an empty list and adds nothing.
void QzenPubSubConfigurationsPage::finishPendingRows()
{
    if (!m_pending.isEmpty())
        addPendingRows(INT_MAX);
}

// Picks the icon of column 0 from the mode and the stored state. States 3 and 4 are drawn over the
// server picture, and a state outside 0 to 4 leaves the row's icon as it is.
void QzenPubSubConfigurationsPage::updateItemIcon(QTreeWidgetItem* item)
{
    PubSubConfigurationData* configuration = configurationOf(item);
    if (!configuration)
        return;
    if (configuration->configMode() != PubSubConfigurationData::ModeServer) {
        item->setIcon(0, icon(":/images/document.png"));
        return;
    }
    const int status = m_serverStatus.value(configuration->projectServerId(), 0);
    // Writes the default back, so a server without a known state gets an entry of 0.
    m_serverStatus.insert(configuration->projectServerId(), status);
    switch (status) {
    case 0:
        item->setIcon(0, icon(":/images/serverconnect.png"));
        break;
    case 1:
        item->setIcon(0, icon(":/images/serverconnect_creating.png"));
        break;
    case 2:
        item->setIcon(0, icon(":/images/serverconnect_established.png"));
        break;
    case 3:
        item->setIcon(0, icon(":/images/contact_busy_overlay.png", true));
        break;
    case 4:
        item->setIcon(0, icon(":/images/status_unknown_overlay.png", true));
        break;
    default:
        break;
    }
}

void QzenPubSubConfigurationsPage::setServerStatus(int projectServerId, int status)
{
    if (status == 5)
        return;
    // The order matters: building rows may store a state taken from the session, so the reported
    // one is inserted afterwards and wins.
    finishPendingRows();
    m_serverStatus.insert(quint32(projectServerId), status);
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        updateItemIcon(m_tree->topLevelItem(i));
}

void QzenPubSubConfigurationsPage::setEnabledIcon(QTreeWidgetItem* item, bool enabled)
{
    item->setIcon(EnableColumn, icon(enabled ? ":/images/on.png" : ":/images/clearlog.png"));
}

// Loads or paints each icon once and then answers from the cache. The key holds the address of the
// name, not its text, so pass string literals: a reused buffer would bring back the icon of an
// earlier name.
QIcon QzenPubSubConfigurationsPage::icon(const char* name, bool overServer)
{
    const QPair<const char*, bool> key(name, overServer);
    auto it = m_icons.find(key);
    if (it == m_icons.end())
        it = m_icons.insert(key, overServer ? overlaid(name) : QIcon(QLatin1String(name)));
    return it.value();
}

void QzenPubSubConfigurationsPage::activate(QTreeWidgetItem* item, int column)
{
    PubSubConfigurationData* configuration = configurationOf(item);
    if (!configuration || !m_project)
        return;
    const bool server = configuration->configMode() == PubSubConfigurationData::ModeServer;
    // Null when the project's document is of another type. Storing and details then do nothing,
    // while the on/off switch and the upload need only the project.
    auto* document = qobject_cast<QzenPubSubConfigDocument*>(m_project->document());
    switch (column) {
    case EnableColumn:
        toggleEnabled(item);
        break;
    case StoreColumn:
        if (!document)
            break;
        if (server)
            document->sltWriteToServer(item);
        else
            document->sltSaveToFile(item);
        break;
    case UploadColumn:
        if (server)
            sltUpdateFromServer(item);
        break;
    case DetailsColumn:
        if (document)
            document->sltShowConfiguration(configuration);
        break;
    default:
        break;
    }
}

// Updates this one row in place, without a refill. The icon is set from the flag read back from
// the configuration, not from the value asked for.
void QzenPubSubConfigurationsPage::toggleEnabled(QTreeWidgetItem* item)
{
    PubSubConfigurationData* configuration = configurationOf(item);
    if (!configuration || !m_project)
        return;
    configuration->setEnabled(!configuration->isEnabled());
    setEnabledIcon(item, configuration->isEnabled());
    item->setText(1, configuration->name() + QLatin1Char('*'));
    m_project->markModified(ConfigurationItem, configuration);
}

void QzenPubSubConfigurationsPage::sltAddServer()
{
    if (m_app)
        m_app->triggerAction(0);
}

void QzenPubSubConfigurationsPage::sltAddConfig()
{
    if (!m_project)
        return;
    // Numbered after every entry, also those the list has not shown yet, and past a name still in use.
    const int entries = m_project->configurations().size();
    auto* configuration = new PubSubConfigurationData(m_project->owner());
    configuration->setEnabled(true);
    // With three entries the number passed is 4. If the name is refused, the new object is
    // released through its reference count and the project never sees it.
    if (configuration->setName(m_project->freeConfigurationName(entries + 1, QStringLiteral("*"))).isNotGood()) {
        configuration->decrementRefCount();
        return;
    }
    m_project->addObject(ConfigurationItem, configuration);
    if (m_app)
        m_app->setProjectModified();
    refill();
}

void QzenPubSubConfigurationsPage::sltLoadConfig()
{
    if (!m_project)
        return;
    QzenSettings settings;
    settings.beginGroup(objectName());
    const QString path = QzenQuestions::instance()->openFileName(nullptr, tr("Load PubSub Configuration"),
        settings.value(QLatin1String(QzenPubSubConfigKey::LastOpenPath)).toString(),
        QStringLiteral("OPC UA Binary Files (*.uabinary);;All Files (*)"), nullptr);
    // An empty path means the user cancelled the dialog.
    if (path.isEmpty())
        return;
    auto* configuration = new PubSubConfigurationData(m_project->owner());
    // Read before it is added, so a file that fails to load leaves the project and the list
    // untouched.
    if (configuration->loadFromFile(path).isNotGood()) {
        configuration->decrementRefCount();
        return;
    }
    // Remembered only once the file was read: a refused file leaves the settings as they were.
    settings.setValue(QLatin1String(QzenPubSubConfigKey::LastOpenPath), path);
    m_project->addObject(ConfigurationItem, configuration);
    if (m_app)
        m_app->setProjectModified();
    refill();
    emit configsChanged();
}

void QzenPubSubConfigurationsPage::sltSaveToFile()
{
    // With no current row this passes on a null item.
    emit saveToFile(m_tree->currentItem());
}

void QzenPubSubConfigurationsPage::sltContextMenu(const QPoint& point)
{
    QTreeWidgetItem* item = m_tree->itemAt(point);
    if (!item)
        return;
    // The actions carry no row. Their slots work on the tree's current item, which the press of
    // the right button has already set.
    QMenu menu;
    if (PubSubConfigurationData* configuration = configurationOf(item)) {
        if (configuration->configMode() == PubSubConfigurationData::ModeServer)
            connect(menu.addAction(QIcon(QStringLiteral(":/images/filesaveas.png")),
                        QStringLiteral("Export configuration to file")),
                &QAction::triggered, this, &QzenPubSubConfigurationsPage::sltSaveToFile);
        else
            connect(menu.addAction(QIcon(QStringLiteral(":/images/serversave.png")),
                        QStringLiteral("Transfer configuration to server")),
                &QAction::triggered, this, &QzenPubSubConfigurationsPage::sltWriteToServer);
    }
    // sltRemoveItem is overloaded, and the cast selects the form without an argument; without it
    // the connection would be ambiguous.
    connect(menu.addAction(QIcon(QStringLiteral(":/images/serverremove.png")), QStringLiteral("Remove")),
        &QAction::triggered, this,
        static_cast<void (QzenPubSubConfigurationsPage::*)()>(&QzenPubSubConfigurationsPage::sltRemoveItem));
    // The point is in viewport coordinates, as for every scroll area, so it is mapped through the
    // viewport and not the tree.
    menu.exec(m_tree->viewport()->mapToGlobal(point));
}

// Without an item the current row is meant, which is how the Delete key calls this. configsChanged
// follows the removal, so listeners do not run before it.
void QzenPubSubConfigurationsPage::sltRemoveItem(QTreeWidgetItem* item)
{
    if (!item)
        item = m_tree->currentItem();
    if (!item || !m_project)
        return;
    PubSubConfigurationData* configuration = configurationOf(item);
    if (!configuration)
        return;
    m_project->removeObject(ConfigurationItem, configuration);
    emit configsChanged();
}

bool QzenPubSubConfigurationsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (m_app && m_project && watched == m_tree && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a plain Delete is taken, and returning true keeps it from the tree; Shift+Delete,
        // for one, goes on to the tree.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            sltRemoveItem(nullptr);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QzenPubSubConfigurationsPage::sltUpdateFromServer(QTreeWidgetItem* item)
{
    if (!item)
        item = m_tree->currentItem();
    PubSubConfigurationData* configuration = configurationOf(item);
    if (!configuration || !m_project)
        return;
    // The project has the document's tree rebuilt when the read lets go of records and when it ends.
    m_project->reloadConfiguration(configuration);
}

void QzenPubSubConfigurationsPage::sltWriteToServer()
{
    finishPendingRows();
    PubSubConfigurationData* configuration = configurationOf(m_tree->currentItem());
    if (!configuration || !m_project)
        return;
    // The transfer keeps the record referenced while it leaves the project here.
    configuration->writeToServer(true, [this, configuration](const UaStatus& status) {
        if (status.isNotGood() || !m_project)
            return;
        // Read now, because the search for the server's own entry further down runs after the
        // configuration may have left the project.
        const quint32 id = configuration->projectServerId();
        QzenPubSubConfigProject* project = m_project;
        // The written configuration leaves the project; the server's own one is read again. Changes
        // not saved in the configuration's file would then be only on the server: the user decides.
        bool leave = true;
        // Not only while marked "*": a project save drops the mark, the file still lacks the changes.
        if (!configuration->filePath().isEmpty()
            && (project->isModified(configuration) || configuration->fileOutOfDate()))
            leave = Qzen::question(this, tr("Transfer configuration to server"),
                        tr("%1 was written to the server, but its changes are not saved in the file %2.\n\n"
                           "Remove it from the project? No keeps it here with its changes.")
                            .arg(configuration->name(), QDir::toNativeSeparators(configuration->filePath())),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                == QMessageBox::Yes;
        // If the user chose No, leave is false and the loop does not start. It stops at the match,
        // since a removal may change the rows being walked.
        for (int i = 0; leave && i < m_tree->topLevelItemCount(); ++i)
            if (configurationOf(m_tree->topLevelItem(i)) == configuration) {
                sltRemoveItem(m_tree->topLevelItem(i));
                break;
            }
        // Runs whether or not the configuration was removed. If it was written to server 7, say,
        // the first server entry with id 7 is read again, so that it shows what was written.
        for (PubSubConfigurationData* other : project->configurations()) {
            if (other->configMode() == PubSubConfigurationData::ModeServer && other->projectServerId() == id) {
                // The "*" goes only once the server's configuration is back in place.
                project->reloadConfigurationThen(other, [project, other](const UaStatus& read) {
                    if (read.isGood() && project->configurations().contains(other))
                        project->clearModified(other);
                });
                break;
            }
        }
    });
}

// Asks which of the given configurations to use, with all of them ticked at first, and returns the
// ticked ones in the given order. An empty result means either Cancel or nothing ticked. Box i
// belongs to entry i, so the list must not change while the dialog is open; the callers pass local
// lists.
QList<PubSubConfigurationData*> QzenPubSubConfigurationsPage::choose(
    const QString& title, const QList<PubSubConfigurationData*>& configurations)
{
    QDialog dialog;
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(500);
    auto* layout = new QVBoxLayout(&dialog);
    QList<QCheckBox*> boxes;
    for (PubSubConfigurationData* configuration : configurations) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(configuration->name(), &dialog));
        row->addStretch();
        auto* box = new QCheckBox(&dialog);
        box->setChecked(true);
        row->addWidget(box);
        boxes.append(box);
        layout->addLayout(row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QList<PubSubConfigurationData*> chosen;
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return chosen;
    for (int i = 0; i < boxes.size(); ++i)
        if (boxes.at(i)->isChecked())
            chosen.append(configurations.at(i));
    return chosen;
}

void QzenPubSubConfigurationsPage::sltWriteAllConfig()
{
    // The servers are collected from the rows below, so a row not built yet would be left out of
    // the dialog.
    finishPendingRows();
    if (!m_project || m_tree->topLevelItemCount() == 0)
        return;
    QList<PubSubConfigurationData*> servers;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        PubSubConfigurationData* configuration = configurationOf(m_tree->topLevelItem(i));
        if (configuration && configuration->configMode() == PubSubConfigurationData::ModeServer)
            servers.append(configuration);
    }
    const QList<PubSubConfigurationData*> chosen
        = choose(QStringLiteral("Download configurations to servers"), servers);
    // Of the ticked configurations only the modified ones are written: with three ticked and one
    // modified, a single transfer starts.
    const QList<PubSubConfigurationData*> modified = m_project->modifiedConfigurations();
    for (PubSubConfigurationData* configuration : chosen) {
        if (!modified.contains(configuration))
            continue;
        // Remembered to notice edits made during the transfer. If the count is 5 here and 6 when
        // the callback runs, the server holds an older state and the mark stays.
        const quint64 edits = m_project->editCount(configuration);
        configuration->writeToServer(false, [this, configuration, edits](const UaStatus& status) {
            // Only a configuration that reached its server, unedited since, loses its "*".
            if (!m_project || status.isNotGood() || !m_project->configurations().contains(configuration)
                || m_project->editCount(configuration) != edits)
                return;
            // The row is searched for by its configuration and not captured, because a refill
            // during the transfer replaces the row items.
            for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
                if (configurationOf(m_tree->topLevelItem(i)) == configuration)
                    m_tree->topLevelItem(i)->setText(1, configuration->name());
            m_project->clearModified(configuration);
        });
    }
}

void QzenPubSubConfigurationsPage::sltUpdateFromAllServers()
{
    if (!m_project)
        return;
    // Taken from the project and not from the rows, so this works while rows are still pending.
    const QList<PubSubConfigurationData*> servers = m_project->serverConfigurations();
    if (servers.isEmpty())
        return;
    const QList<PubSubConfigurationData*> chosen
        = choose(QStringLiteral("Upload configurations from servers"), servers);
    if (chosen.isEmpty())
        return;
    for (PubSubConfigurationData* configuration : chosen)
        m_project->reloadConfiguration(configuration);
}
