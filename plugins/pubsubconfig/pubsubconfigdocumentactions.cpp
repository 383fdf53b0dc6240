// The document's actions: tool buttons, context menu, keys and add items of the trees (adding and
// removing elements), and the actions on whole configurations (new, load, save, write, show).
#include "pubsubconfigdocument.h"
#include "constants.h"

#include "pubsubconfigpagebase.h"
#include "pubsubconfigtree.h"
#include "pubsubconfigtypecache.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenlog.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uaextensionobject.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

using namespace PubSubBase;
using PubSubTree::ancestor;
using PubSubTree::itemObject;
using PubSubTree::itemType;

namespace {

// Turns clicks, keys and menu choices on two trees into edits of the project's records. A typical
// add takes a tree item, reads the record behind it, asks the user where a choice is needed,
// creates the new record, registers it with m_project, then adds a row and makes it current.
// m_treeOld runs from configurations down to writers and readers, m_treeNew from domains down to
// applications and data sets, and both views share m_project. Questions and server calls can
// outlast the rows they began with, so several steps recheck or look up their target before using
// it.
const OpcUa_Int32 TransportProfiles[] = {TransportUdpUadp, TransportMqttUadp, TransportEthUadp};

// The choice among items. When the tree of `watched` is cleared or loses rows while the question is
// open (a server connects or goes and the tree is rebuilt), the item and whatever was read beside it
// before the question may be gone: the answer then counts as no choice. The project's count of
// dropped records would not do here: a rebuild for a server's configuration that arrived drops no
// record, yet deletes the item.
QString askItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items, bool* ok,
                QTreeWidgetItem* watched = nullptr)
{
    // Set from the model's signals while the question runs its own event loop. The lambda holds
    // this local by reference, so the connections made below have to be gone before the function
    // returns; a later signal would write to a dead stack variable.
    bool changed = false;
    QList<QMetaObject::Connection> connections;
    // Without a watched item, or with one that is in no tree, nothing is connected and the answer
    // stands as given.
    if (QTreeWidget* tree = watched ? watched->treeWidget() : nullptr)
    {
        const auto mark = [&changed] { changed = true; };
        // Both signals are needed: clearing the tree resets its model, while deleting a row
        // announces a removal. Neither handler looks at which row goes, so the loss of an
        // unrelated row voids the answer too.
        connections << QObject::connect(tree->model(), &QAbstractItemModel::modelAboutToBeReset, mark)
                    << QObject::connect(tree->model(), &QAbstractItemModel::rowsAboutToBeRemoved, mark);
    }
    const QString choice = QzenQuestions::instance()->item(parent, title, label, items, 0, false, ok);
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    // Overrides an accepted answer while the chosen text is still returned, so callers must test
    // ok before they touch the item or a pointer collected before the question.
    if (changed) *ok = false;
    return choice;
}

// The entry chosen from labels that may repeat (two configurations of one file name, writers of one
// name): repeats are numbered so that the answer names one entry. -1 when nothing was chosen.
int askIndex(QWidget* parent, const QString& title, const QString& label, const QStringList& labels,
             QTreeWidgetItem* watched)
{
    // Stays parallel to labels, one text per position, which is what lets the answer be turned
    // back into a position at the end.
    QStringList items;
    for (int i = 0; i < labels.size(); ++i)
    {
        const QString& text = labels.at(i);
        // The number is the count of equal labels up to and including this one. Labels A, B, A
        // become "A (1)", "B", "A (2)": the first A counts one in its prefix, the last one counts
        // two, and B is left as it is because it occurs once.
        items << (labels.count(text) > 1 ? QStringLiteral("%1 (%2)").arg(text, QString::number(labels.mid(0, i + 1).count(text)))
                                         : text);
    }
    bool ok = false;
    const QString choice = askItem(parent, title, label, items, &ok, watched);
    // The index is valid for labels and also for the caller's own list built in the same order,
    // such as the writers or configurations the labels describe.
    return ok ? int(items.indexOf(choice)) : -1;
}

// The PublisherId of a new connection of the configuration at `address`. The project's proposal
// reuses the configuration's own PublisherId; where a connection of the configuration at the same
// address has it, the two would publish under one id there, so the next id in use neither there nor
// by another configuration of the transport is taken.
UaVariant newConnectionPublisherId(const QzenPubSubConfigProject* project, PubSubConfigurationData* configuration,
                                   OpcUa_Int32 profile, const QString& address)
{
    const UaVariant proposed = project->proposePublisherId(configuration, profile);
    OpcUa_UInt64 candidate = 0;
    // An id that does not convert to a number cannot be counted upwards, so such a proposal is
    // returned unchanged and no clash is looked for.
    if (proposed.convertToUInt64(candidate) != OpcUa_Good) return proposed;
    // Holds the ids a replacement must avoid. It is filled completely before it is used, since a
    // clash may be found before the last configuration has been visited.
    QSet<OpcUa_UInt64> used;
    bool clash = false;
    for (PubSubConfigurationData* each : project->configurations())
    {
        for (OpcUa_Int32 i = 0; i < each->connectionCount(); ++i)
        {
            PubSubConnection* connection = each->connectionAt(i);
            OpcUa_UInt64 value = 0;
            // Ids are compared within one transport profile; connections of another transport or
            // with a non-numeric id take no part.
            if (connection->transportProfile() != profile || connection->publisherId().convertToUInt64(value) != OpcUa_Good)
                continue;
            const bool sameAddress = Qzen::toQString(connection->addressUrl()) == address;
            // A connection of this configuration at another address is left out, because sharing
            // the configuration's id there is intended. Those of other configurations count
            // whatever their address.
            if (each != configuration || sameAddress) used.insert(value);
            // Only the configuration's own connection at the same address forces a new id. A match
            // in another configuration does not, so the project's proposal then stands.
            if (each == configuration && sameAddress && value == candidate) clash = true;
        }
    }
    // Example: the proposal is 5, this configuration already uses 5 at the address and another
    // configuration uses 6. The set holds 5 and 6, so the search goes 5, 6, 7 and returns 7.
    // Without the clash, 5 is returned in the type the project gave it.
    if (!clash) return proposed;
    while (used.contains(candidate)) ++candidate;
    UaVariant result;
    // A replaced id is stored as UInt64, whatever numeric type the proposal had.
    result.assignUInt64(candidate);
    return result;
}

} // namespace

QString QzenPubSubConfigDocument::domainName() const
{
    return QStringLiteral("<domain name>");
}

// ---- dispatch -----------------------------------------------------------------------------------

void QzenPubSubConfigDocument::sltToolButtonClicked()
{
    // sender() is null when the slot is called directly rather than through a signal, and the call
    // then ends here.
    auto* button = qobject_cast<QToolButton*>(sender());
    if (!button) return;
    // One slot serves the whole set of buttons: the button itself carries the action number and
    // the row it belongs to. The case numbers below must match the values set as ButtonType;
    // renumbering on one side alone would run a different action.
    const QVariant typeValue = button->property("ButtonType");
    const QVariant itemValue = button->property("TreeWidgetItem");
    if (!typeValue.isValid() || !itemValue.isValid()) return;
    // A plain pointer without ownership. The button must not stay clickable after its row is
    // deleted, as nothing here can tell that the item is gone.
    auto* item = itemValue.value<QTreeWidgetItem*>();
    switch (typeValue.toInt())
    {
    case 1: newConfiguration(item); break;
    case 2: loadConfigurationFromFile(item); break;
    case 3: loadConfigurationFromServer(item); break;
    case 4: sltSaveToFile(item); break;
    case 5: sltWriteToServer(item); break;
    // Passes the record instead of the item. If the row has no configuration, the null makes
    // sltShowConfiguration fall back to the current row of m_treeOld.
    case 6: sltShowConfiguration(itemObject<PubSubConfigurationData>(item)); break;
    case 7: addConnection(item); break;
    case 8: addReaderGroup(item); break;
    case 9: addWriterGroup(item); break;
    case 10: addDataSetReader(item); break;
    case 11: addDataSetWriter(item); break;
    case 12: sltAddDomainMulticast(item); break;
    case 13: sltAddDomainMqtt(item); break;
    case 14: sltAddDomainOthers(item); break;
    case 15: sltAddApp(item); break;
    case 16: sltAddPubDataSet(item); break;
    case 17: sltAddSubDataSet(item); break;
    case 18: sltRemoveItem(item); break;
    default: break;
    }
}

// The row that offers an add is a child of the element it adds to, so the parent is handed on as
// the target. The Return key takes this same path through eventFilter.
void QzenPubSubConfigDocument::sltTreeDoubleClicked(QTreeWidgetItem* item)
{
    if (!item) return;
    QTreeWidgetItem* parent = item->parent();
    switch (item->data(0, PubSubAddActionRole).toInt())
    {
    case AddMulticastDomain: sltAddDomainMulticast(parent); break;
    case AddMqttDomain: sltAddDomainMqtt(parent); break;
    case AddApplication: sltAddApp(parent); break;
    case AddPubDataSet: sltAddPubDataSet(parent); break;
    case AddSubDataSet: sltAddSubDataSet(parent); break;
    default: break;
    }
}

bool QzenPubSubConfigDocument::eventFilter(QObject* object, QEvent* event)
{
    if (object == m_treeNew && event->type() == QEvent::KeyPress)
    {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return on the main keyboard is meant. The keypad's Enter has another key code and goes
        // on to the base class, as do both keys when a modifier is held.
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Return))
        {
            if (QTreeWidgetItem* current = m_treeNew->currentItem())
            {
                if (key->key() == Qt::Key_Delete)
                    sltRemoveItem(current);
                else
                    sltTreeDoubleClicked(current);
            }
            // Consumed even when no row is current, so the tree's own handling of these two keys
            // does not run.
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}

void QzenPubSubConfigDocument::sltContextMenu(const QPoint& point)
{
    // The menu is built for the current row, not for the row under point; point only decides where
    // the menu opens.
    QTreeWidgetItem* item = m_treeNew->currentItem();
    if (!item) return;
    QMenu menu;
    // The slots take no item and read the current item again when triggered, through the overloads
    // without arguments. Capturing the menu by reference is enough because the lambda is used only
    // within this call.
    auto add = [&menu](const char* text, const char* icon, auto slot) {
        QAction* action = menu.addAction(QIcon(QLatin1String(icon)), QLatin1String(text));
        QObject::connect(action, &QAction::triggered, slot);
    };
    switch (itemType(item))
    {
    case DomainItem:
        add("Add UA Application", ":/images/serveradd.png", [this] { sltAddApp(); });
        add("Remove", ":/images/serverremove.png", [this] { sltRemoveItem(); });
        break;
    case AppItem:
        add("Add DataSet Writer", ":/images/baseline_logout_black_24dp.png", [this] { sltAddPubDataSet(); });
        add("Add DataSet Reader", ":/images/baseline_login_black_24dp.png", [this] { sltAddSubDataSet(); });
        add("Remove", ":/images/serverremove.png", [this] { sltRemoveItem(); });
        break;
    case PubDataSetItem:
    case SubDataSetItem:
        add("Remove", ":/images/serverremove.png", [this] { sltRemoveItem(); });
        break;
    case ConfigurationsItem:
        break;
    default:
        // The folders are told apart by their displayed text, not by an item type. The translation
        // context and source text must therefore equal those used where the folder gets its label;
        // otherwise the entry silently disappears from the menu.
        if (item->text(0) == QCoreApplication::translate("QzenPubSubConfigProject", "UDP Multicast"))
            add("Add UDP Multicast Group", ":/images/serveradd.png", [this] { sltAddDomainMulticast(); });
        else if (item->text(0) == QCoreApplication::translate("QzenPubSubConfigProject", "MQTT"))
            add("Add MQTT Broker", ":/images/serveradd.png", [this] { sltAddDomainMqtt(); });
        break;
    }
    // Rows without an action, such as the configurations root or an unmatched folder, would
    // otherwise open an empty popup.
    if (menu.isEmpty()) return;
    // exec blocks until the menu closes, so the local menu and its actions are alive when a slot
    // runs.
    menu.exec(m_treeNew->viewport()->mapToGlobal(point));
}

// ---- adds of the configuration view -------------------------------------------------------------

void QzenPubSubConfigDocument::addConnection(QTreeWidgetItem* item)
{
    // The position in this list is the key for the whole function: it also indexes
    // TransportProfiles and urls. Choice 1 gives the MQTT entry, TransportMqttUadp and the mqtts
    // address, so a new transport has to be inserted at the same place in the three lists.
    const QStringList entries{tr("UDP_UADP (UDP transport with UADP messages)"),
                              tr("MQTT_UADP (MQTT transport with UADP messages)"),
                              tr("ETH_UADP (Ethernet transport with UADP messages)")};
    bool ok = false;
    const int choice = entries.indexOf(askItem(this, tr("Select Connection Type"),
                                               tr("Select the type of transport and message mapping for the PubSub connection:"),
                                               entries, &ok, item));
    if (!ok || choice < 0) return;
    // Read after the question on purpose: once askItem has reported ok, the item is known to have
    // survived it.
    auto* configuration = itemObject<PubSubConfigurationData>(item);
    if (!configuration) return;
    const OpcUa_Int32 profile = TransportProfiles[choice];
    const QString urls[] = {QStringLiteral("opc.udp://239.0.0.1:4840"), QStringLiteral("mqtts://%1:8883").arg(domainName()),
                            QStringLiteral("opc.eth://<MAC address>")};
    // Name and PublisherId are taken before the connection exists: the first one is Connection_1.
    const UaString name = configuration->defaultConnectionName();
    const UaVariant publisherId = newConnectionPublisherId(m_project.get(), configuration, profile, urls[choice]);
    PubSubConnection* connection = configuration->addConnection(profile);
    if (!connection) return;
    connection->setEnabled(true);
    connection->setName(name);
    connection->setPublisherId(publisherId);
    connection->setAddressUrl(Qzen::toUaString(urls[choice]));
    // The record is registered before its row is built, and the row is marked modified last, once
    // it exists and is current. The other adds of this view keep the same order.
    m_project->addObject(ConnectionItem, connection);
    QTreeWidgetItem* child = m_project->createConnectionItem(item, connection);
    makeCurrent(m_treeOld, child);
    markItemModified(child);
}

void QzenPubSubConfigDocument::addReaderGroup(QTreeWidgetItem* item)
{
    // The item is the folder between a connection and its groups, so one step up is the connection
    // and two steps up the configuration. The configuration is not used further; requiring it
    // rejects an item from another place in the tree.
    auto* configuration = itemObject<PubSubConfigurationData>(ancestor(item, 2));
    auto* connection = itemObject<PubSubConnection>(ancestor(item, 1));
    if (!configuration || !connection) return;
    ReaderGroup* group =
        connection->addReaderGroup(PubSubConfigurationData::defaultReaderGroupName(connection), true, 1400);
    if (!group) return;
    m_project->addObject(ReaderGroupItem, group);
    QTreeWidgetItem* child = m_project->createReaderGroupItem(item, group);
    makeCurrent(m_treeOld, child);
    markItemModified(child);
}

void QzenPubSubConfigDocument::addWriterGroup(QTreeWidgetItem* item)
{
    auto* configuration = itemObject<PubSubConfigurationData>(ancestor(item, 2));
    auto* connection = itemObject<PubSubConnection>(ancestor(item, 1));
    if (!configuration || !connection) return;
    // Zero means that the connection has no free group id. It is tested before anything is
    // created, so there is nothing to undo.
    const int groupId = QzenPubSubConfigProject::nextWriterGroupId(connection);
    if (groupId == 0) return;
    WriterGroup* group = connection->addWriterGroup(PubSubConfigurationData::defaultWriterGroupName(connection), true,
                                                    OpcUa_UInt16(groupId), 100, 1000, -1, -1, HeaderLayoutDynamic, 1400);
    if (!group) return;
    m_project->addObject(WriterGroupItem, group);
    QTreeWidgetItem* child = m_project->createWriterGroupItem(item, group);
    makeCurrent(m_treeOld, child);
    markItemModified(child);
}

DataSetReader* QzenPubSubConfigDocument::createReaderFromWriter(DataSetWriter* writer, ReaderGroup* group)
{
    // Shared by both views: copies what a reader needs to find its writer, namely the publisher id
    // of the writer's connection, the group entry and the writer entry. These are values taken at
    // this moment, read from the writer's side and not from the reader's own connection.
    if (!writer || !group) return nullptr;
    WriterGroup* writerGroup = writer->writerGroup();
    // A writer without a published data set yields null metadata, and the reader is still
    // requested.
    const OpcUa_DataSetMetaDataType* metaData =
        writer->publishedDataSet() ? writer->publishedDataSet()->dataSetMetaData() : nullptr;
    // One argument is derived from the writer group's publishing interval, at four times its
    // value: an interval of 100 gives 400.
    return group->addDataSetReader(PubSubConfigurationData::defaultDataSetReaderName(group), true,
                                   writerGroup->connection()->publisherId(), writerGroup->entry(), writer->entry(),
                                   4 * writerGroup->publishingInterval(), 0, 0, metaData);
}

void QzenPubSubConfigDocument::addDataSetReader(QTreeWidgetItem* item)
{
    // Here the item is the group itself, one level deeper than in addReaderGroup, so the
    // configuration is three steps up: folder, connection, configuration.
    auto* configuration = itemObject<PubSubConfigurationData>(ancestor(item, 3));
    auto* group = itemObject<ReaderGroup>(item);
    if (!configuration || !group) return;
    // Filled in step, one label per writer, because the answer is a position used to index
    // writers.
    QStringList labels;
    QList<DataSetWriter*> writers;
    // Writers are collected from the rows of the tree, across the configurations and not just the
    // reader's own. The walk goes configuration, connection, folder, group, writer. A missing root
    // ends it at once, and the empty list then ends the action.
    QTreeWidgetItem* root = m_treeOld->topLevelItem(0);
    for (int c = 0; root && c < root->childCount(); ++c)
    {
        QTreeWidgetItem* configurationItem = root->child(c);
        for (int n = 0; n < configurationItem->childCount(); ++n)
        {
            QTreeWidgetItem* connectionItem = configurationItem->child(n);
            auto* connection = itemObject<PubSubConnection>(connectionItem);
            // Child 1 of a connection is its folder of writer groups. Rows that are not
            // connections or have fewer than two children are skipped, which keeps child(1) from
            // being null.
            if (!connection || connectionItem->childCount() < 2) continue;
            QTreeWidgetItem* folder = connectionItem->child(1);
            for (int g = 0; g < folder->childCount(); ++g)
            {
                QTreeWidgetItem* groupItem = folder->child(g);
                auto* writerGroup = itemObject<WriterGroup>(groupItem);
                for (int w = 0; writerGroup && w < groupItem->childCount(); ++w)
                {
                    auto* writer = itemObject<DataSetWriter>(groupItem->child(w));
                    // A reader can follow a writer of its own transport only, so the others are
                    // not offered.
                    if (!writer || writer->transportProfile() != group->transportProfile()) continue;
                    writers << writer;
                    labels << QStringLiteral("%1 / %2 / %3 / %4")
                                  .arg(configurationItem->text(0), Qzen::toQString(connection->name()),
                                       Qzen::toQString(writerGroup->name()), Qzen::toQString(writer->name()));
                }
            }
        }
    }
    if (writers.isEmpty()) return;
    const int choice = askIndex(this, tr("Select DataSetWriter"),
                                tr("Select the DataSetWriter to base the DataSetReader on:"), labels, item);
    // Also covers a tree that changed during the question. In that case the pointers in writers
    // may be stale and must not be used.
    if (choice < 0) return;
    DataSetReader* reader = createReaderFromWriter(writers.at(choice), group);
    if (!reader)
    {
        QzenQuestions::instance()->message(nullptr, QMessageBox::Warning, tr("Error during DataSetReader creation"),
                                           tr("It was not possible to create the DataSetReader with the selected DataSetWriter."),
                                           QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    m_project->addObject(DataSetReaderItem, reader);
    QTreeWidgetItem* child = m_project->createDataSetReaderItem(item, reader);
    makeCurrent(m_treeOld, child);
    markItemModified(child);
}

void QzenPubSubConfigDocument::addDataSetWriter(QTreeWidgetItem* item)
{
    auto* group = itemObject<WriterGroup>(item);
    auto* connection = itemObject<PubSubConnection>(ancestor(item, 2));
    auto* configuration = itemObject<PubSubConfigurationData>(ancestor(item, 3));
    if (!group || !connection || !configuration) return;
    // As with group ids, zero means none is free, and leaving here avoids creating a data set that
    // would have no writer.
    const int writerId = QzenPubSubConfigProject::nextDataSetWriterId(connection);
    if (writerId == 0) return;
    // The data set comes first because the writer is created on it. It starts with empty fields.
    PublishedDataSet* dataSet = configuration->addDataSet(configuration->defaultDataSetName(), UaStringArray(),
                                                          UaNodeIdArray(), UaByteBuffer(), UaInt32Array());
    if (!dataSet) return;
    DataSetWriter* writer = group->createDataSetWriter(PubSubConfigurationData::defaultDataSetWriterName(group), true,
                                                       OpcUa_UInt16(writerId), dataSet);
    if (!writer)
    {
        // Takes back the data set just added, so a failed writer leaves no unused data set in the
        // configuration.
        configuration->removeDataSet(dataSet);
        return;
    }
    m_project->addObject(DataSetWriterItem, writer);
    QTreeWidgetItem* child = m_project->createDataSetWriterItem(item, writer);
    makeCurrent(m_treeOld, child);
    markItemModified(child);
}

// ---- adds of the network view -------------------------------------------------------------------

void QzenPubSubConfigDocument::addDomain(QTreeWidgetItem* folder, const QString& url, int transportProfile)
{
    if (!folder) return;
    // A broker or a unicast address the project has is that domain: its item is chosen, as the
    // project would move the older domain's applications to a new one and leave its item behind.
    // A new multicast group is given a free address by the project.
    if (url != QLatin1String(QzenPubSubConfigKey::NewMulticastGroup))
    {
        if (PubSubDomain* existing = m_project->domains().value(url))
        {
            // The existing domain is known as a record, so its row is searched by comparing record
            // pointers. The loop ends at the first match; the function returns without adding even
            // when no row is found.
            for (QTreeWidgetItemIterator it(m_treeNew); *it; ++it)
            {
                if (itemType(*it) == DomainItem && itemObject<PubSubDomain>(*it) == existing)
                {
                    makeCurrent(m_treeNew, *it);
                    break;
                }
            }
            return;
        }
    }
    auto* domain = new PubSubDomain(Qzen::toUaString(url), transportProfile);
    // The project takes over the domain only when it accepts it. On refusal it is still owned here
    // and has to be deleted, and no row is made.
    if (!m_project->addObject(DomainItem, domain))
    {
        delete domain;
        return;
    }
    makeCurrent(m_treeNew, m_project->createDomainItem(folder, domain));
}

void QzenPubSubConfigDocument::sltAddDomainMulticast(QTreeWidgetItem* item)
{
    addDomain(item, QLatin1String(QzenPubSubConfigKey::NewMulticastGroup), TransportUdpUadp);
}

void QzenPubSubConfigDocument::sltAddDomainMulticast()
{
    sltAddDomainMulticast(m_treeNew->currentItem());
}

void QzenPubSubConfigDocument::sltAddDomainMqtt(QTreeWidgetItem* item)
{
    addDomain(item, QStringLiteral("mqtts://%1:8883").arg(domainName()), TransportMqttUadp);
}

void QzenPubSubConfigDocument::sltAddDomainMqtt()
{
    sltAddDomainMqtt(m_treeNew->currentItem());
}

void QzenPubSubConfigDocument::sltAddDomainOthers(QTreeWidgetItem* item)
{
    const QStringList entries{tr("UDP_UADP (UDP unicast transport with UADP messages)"),
                              tr("ETH_UADP (Ethernet transport with UADP messages)")};
    bool ok = false;
    const int choice = entries.indexOf(askItem(this, tr("Select Communication Type"),
                                               tr("Select the type of transport and message mapping for communication:"),
                                               entries, &ok, item));
    // Tested before the folder is used below, since the item may be gone if the tree changed while
    // the question was open.
    if (!ok || choice < 0) return;
    if (choice == 0)
        addDomain(item, QStringLiteral("opc.udp://%1:4840").arg(domainName()), TransportUdpUadp);
    else
        addDomain(item, QStringLiteral("opc.eth://<MAC address>"), TransportEthUadp);
}

void QzenPubSubConfigDocument::sltAddDomainOthers()
{
    sltAddDomainOthers(m_treeNew->currentItem());
}

void QzenPubSubConfigDocument::sltAddApp(QTreeWidgetItem* item)
{
    auto* domain = itemObject<PubSubDomain>(item);
    if (!domain) return;
    const QList<PubSubConfigurationData*> configurations = m_project->configurationsNotInDomain(domain);
    PubSubApp* app = nullptr;
    // With no configuration left to offer there is nothing to choose, so the application is
    // created without one and no question appears.
    if (configurations.isEmpty())
    {
        app = new PubSubApp(domain, nullptr);
    }
    else
    {
        // Chosen by position: two configurations may share a name.
        QStringList candidates;
        for (PubSubConfigurationData* configuration : configurations) candidates << configuration->name();
        candidates << tr("<Create new configuration>");
        const int choice = askIndex(this, tr("Select server or configuration"),
                                    tr("Select the server or configuration to add"), candidates, item);
        if (choice < 0) return;
        // The extra entry at the end is recognised by its position. With two configurations,
        // choices 0 and 1 pick one of them, and choice 2 equals the size and passes null, the same
        // as in the branch without a question.
        app = new PubSubApp(domain, choice < configurations.size() ? configurations.at(choice) : nullptr);
    }
    if (!m_project->addObject(AppItem, app))
    {
        // The domain's list must let go of the application before it is deleted, or it would keep
        // a dangling pointer that later walks over domain->apps follow.
        domain->apps.removeOne(app);
        delete app;
        return;
    }
    QTreeWidgetItem* child = m_project->createAppItem(item, app);
    makeCurrent(m_treeNew, child);
    markItemModified(child);
}

void QzenPubSubConfigDocument::sltAddApp()
{
    sltAddApp(m_treeNew->currentItem());
}

void QzenPubSubConfigDocument::sltAddPubDataSet(QTreeWidgetItem* item)
{
    auto* app = itemObject<PubSubApp>(item);
    if (!app) return;
    // Starts with just its application set; nothing is asked. As with applications, a refused
    // record is unlinked from its owner's list before it is deleted.
    auto* record = new PubDataSet;
    record->app = app;
    if (!m_project->addObject(PubDataSetItem, record))
    {
        app->pubDataSets.removeOne(record);
        delete record;
        return;
    }
    QTreeWidgetItem* child = m_project->createPubDataSetItem(item, record);
    makeCurrent(m_treeNew, child);
    markItemModified(child);
}

void QzenPubSubConfigDocument::sltAddPubDataSet()
{
    sltAddPubDataSet(m_treeNew->currentItem());
}

void QzenPubSubConfigDocument::sltAddSubDataSet(QTreeWidgetItem* item)
{
    auto* app = itemObject<PubSubApp>(item);
    // The reader is created in the application's connection, so an application that has no
    // connection or configuration yet cannot subscribe and the action ends quietly.
    if (!app || !app->domain || !app->connection || !app->configuration) return;
    QStringList labels;
    QList<DataSetWriter*> writers;
    // Offers the published data sets of the whole domain, including those of this application.
    // Entries without a writer are left out, because the reader is derived from the writer's ids.
    for (PubSubApp* other : app->domain->apps)
        for (PubDataSet* pub : other->pubDataSets)
            if (pub->writer)
            {
                writers << pub->writer;
                labels << QStringLiteral("%1 / %2").arg(other->displayName(), Qzen::toQString(pub->writer->name()));
            }
    if (writers.isEmpty()) return;
    const int choice = askIndex(this, tr("Select Published DataSet"),
                                tr("Select the published DataSet to subscribe for:"), labels, item);
    if (choice < 0) return;
    PubSubConnection* connection = app->connection;
    // The first reader group is reused, so repeated subscriptions gather in one group. A group is
    // created only when the connection has none, and only after the choice, so that a cancelled
    // question leaves the connection unchanged.
    ReaderGroup* group = connection->readerGroupCount() > 0 ? connection->readerGroupAt(0) : nullptr;
    if (!group)
    {
        group = connection->addReaderGroup(PubSubConfigurationData::defaultReaderGroupName(connection), true, 1400);
        if (!group) return;
    }
    auto* record = new SubDataSet;
    record->app = app;
    record->reader = createReaderFromWriter(writers.at(choice), group);
    app->subDataSets.append(record);
    m_project->addObject(SubDataSetItem, record);
    QTreeWidgetItem* child = m_project->createSubDataSetItem(item, record);
    makeCurrent(m_treeNew, child);
    markItemModified(child);
}

void QzenPubSubConfigDocument::sltAddSubDataSet()
{
    sltAddSubDataSet(m_treeNew->currentItem());
}

// ---- remove -------------------------------------------------------------------------------------

void QzenPubSubConfigDocument::sltRemoveItem(QTreeWidgetItem* item)
{
    const int type = itemType(item);
    if (!item || type == NoItem || type == ConfigurationsItem) return;
    // Has to come before the removal, while the item and its record still exist to tell which
    // configuration changed.
    markItemModified(item);
    QTreeWidget* tree = item->treeWidget();
    // The page of the element lets go of it before it goes.
    if (tree && tree->currentItem() == item)
    {
        // Only the page of the current row can be showing this element. Clearing its modified
        // state drops pending edits, which would otherwise refer to the record being removed.
        if (QzenPubSubAbstractPage* page = m_pages.value(type)) page->clearModified();
    }
    // The pointer is read from the item, so the record goes first and the row after it.
    m_project->removeObject(type, PubSubTree::itemObjectPointer(item));
    // A whole configuration takes another way: its row is not deleted here, and the tree is
    // rebuilt if it is the one on display. The item must not be used after this branch.
    if (type == ConfigurationItem)
    {
        if (currentTree() == m_treeOld) rebuildTree();
        return;
    }
    delete item;
}

void QzenPubSubConfigDocument::sltRemoveItem()
{
    sltRemoveItem(currentTree()->currentItem());
}

// ---- whole configurations -----------------------------------------------------------------------

void QzenPubSubConfigDocument::addConfigurationItem(QTreeWidgetItem* root, PubSubConfigurationData* configuration)
{
    m_project->addObject(ConfigurationItem, configuration);
    // Without a root the configuration still joins the project but gets no row. This happens when
    // a server load finishes while the other tree is shown.
    if (root) makeCurrent(m_treeOld, m_project->createConfigurationItem(root, configuration));
    if (m_app) m_app->setProjectModified();
}

void QzenPubSubConfigDocument::newConfiguration(QTreeWidgetItem* root)
{
    // Numbered by the count, or past it where a removal left that name in use.
    const QString name = m_project->freeConfigurationName((root ? root->childCount() : 0) + 1, QStringLiteral("*"));
    auto* configuration = new PubSubConfigurationData(this);
    configuration->setEnabled(true);
    if (configuration->setName(name).isNotGood())
    {
        // Gives up the reference held since creation, which nobody else has taken over yet. The
        // load from a file does the same on failure.
        configuration->decrementRefCount();
        return;
    }
    addConfigurationItem(root, configuration);
}

void QzenPubSubConfigDocument::loadConfigurationFromFile(QTreeWidgetItem* root)
{
    QzenSettings settings;
    // Settings are grouped by the document's object name, so the load and save paths are
    // remembered under the same group.
    settings.beginGroup(objectName());
    const QString start = settings.value(QLatin1String(QzenPubSubConfigKey::LastOpenPath)).toString();
    const QString path = QzenQuestions::instance()->openFileName(
        nullptr, tr("Load PubSub Configuration"), start, tr("OPC UA Binary Files (*.uabinary);;All Files (*)"), nullptr);
    if (path.isEmpty()) return;
    auto* configuration = new PubSubConfigurationData(this);
    if (configuration->loadFromFile(path).isNotGood())
    {
        configuration->decrementRefCount();
        return;
    }
    // Remembered only once the file was read: a refused file leaves the settings as they were.
    settings.setValue(QLatin1String(QzenPubSubConfigKey::LastOpenPath), path);
    addConfigurationItem(root, configuration);
}

void QzenPubSubConfigDocument::loadConfigurationFromServer(QTreeWidgetItem*)
{
    const QList<quint32> ids = m_app ? m_app->projectServerIds() : QList<quint32>();
    // Also the way out without an application interface, as the list is then empty.
    if (ids.isEmpty()) return;
    QStringList names;
    for (quint32 id : ids) names << m_app->serverName(id);
    // Servers of one name are told apart by their id.
    QStringList items;
    // ids, names and items share one order, so the chosen position leads back to the id. Two
    // servers named Line with ids 3 and 7 appear as "Line (3)" and "Line (7)".
    for (int i = 0; i < ids.size(); ++i)
        items << (names.count(names.at(i)) > 1 ? QStringLiteral("%1 (%2)").arg(names.at(i), QString::number(ids.at(i))) : names.at(i));
    bool ok = false;
    // No item is watched: nothing from the tree is used after the question, and the new row's
    // parent is looked up when the load completes.
    const int index = items.indexOf(askItem(this, tr("Select Server"),
                                            tr("Select the server to load the configuration from:"), items, &ok));
    if (!ok || index < 0) return;
    const quint32 id = ids.at(index);
    // One read of a server at a time: a second would add its configuration twice.
    if (!m_serverLoads.value(id).expired() || m_project->isReadingServer(id))
    {
        m_log.forServer(int(id)).information(
            tr("Loading config from server %1 skipped - a read of it is running").arg(names.at(index)));
        return;
    }
    // A token whose lifetime marks the load as running. The map does not keep it alive, but the
    // callback's capture does, so the entry expires once the callback is destroyed, on success and
    // failure alike, with no cleanup code.
    const std::shared_ptr<void> running = std::make_shared<int>(0);
    m_serverLoads.insert(id, running);
    // This reference keeps the record alive during the asynchronous load. If the load fails, the
    // callback returns without passing it to the project, and the reference goes with the
    // callback.
    const PubSubRecordRef configuration = pubSubRecordRef(new PubSubConfigurationData(this), true);
    configuration->loadFromServer(id, [this, configuration, running](const UaStatus& status) {
        if (status.isNotGood())
            return;
        // The tree may have been rebuilt meanwhile: the item goes below the current root.
        configuration->incrementRefCount(); // the project's own reference
        addConfigurationItem(currentTree() == m_treeOld ? m_treeOld->topLevelItem(0) : nullptr, configuration.get());
    });
}

PubSubConfigurationData* QzenPubSubConfigDocument::configurationOfAction(QTreeWidgetItem** item) const
{
    // The parameter works both ways: a null item is replaced by the current row of m_treeOld, and
    // the caller gets the row actually used.
    if (!*item) *item = m_treeOld->currentItem();
    return *item ? itemObject<PubSubConfigurationData>(*item) : nullptr;
}

void QzenPubSubConfigDocument::setItemName(QTreeWidgetItem* item, PubSubConfigurationData* configuration)
{
    if (!item) return;
    // The configurations row shows the configuration's name in its second column, other rows in
    // their first.
    item->setText(itemType(item) == ConfigurationsItem ? 1 : 0, configuration->name());
}

void QzenPubSubConfigDocument::sltSaveToFile(QTreeWidgetItem* item)
{
    saveToFile(item);
}

void QzenPubSubConfigDocument::saveToFile(QTreeWidgetItem* given)
{
    QTreeWidgetItem* item = given;
    PubSubConfigurationData* configuration = configurationOfAction(&item);
    if (!configuration) return;
    QzenSettings settings;
    settings.beginGroup(objectName());
    QString start = settings.value(QLatin1String(QzenPubSubConfigKey::LastSavePath)).toString();
    // A tooltip holding an absolute path is a better starting point than the remembered folder.
    // Any other tooltip text is ignored.
    const QString tip = item->toolTip(0);
    if (!tip.isEmpty() && QFileInfo(tip).isAbsolute()) start = tip;
    QString path;
    // Tests given, not item, because configurationOfAction has filled item by now. A call without
    // an item asks for a name even if the configuration has a file; a call with one writes
    // straight to filePath(), except for a configurations row whose configuration is not in file
    // mode.
    if (!given || (itemType(given) == ConfigurationsItem && configuration->configMode() != PubSubConfigurationData::ModeFile))
    {
        // Every name not ending in ".uabinary" gets it; the replace question names the completed file.
        path = QzenQuestions::instance()->saveFileName(this, tr("Save Configuration"), start,
                                                       tr("OPC UA Binary Files (*.uabinary)"), nullptr, {},
                                                       QStringLiteral("uabinary"), QzenQuestions::SuffixUnlessEndsIt);
        if (path.isEmpty()) return;
    }
    else
    {
        path = configuration->filePath();
    }
    if (path.isEmpty()) return;
    // The "*" and the remembered folder change only when the file was written; the record reported a failure.
    if (configuration->saveToFile(path).isNotGood()) return;
    // Stores the folder alone: saving to /data/a.uabinary remembers /data. The load action keeps
    // the full file path under its own key.
    settings.setValue(QLatin1String(QzenPubSubConfigKey::LastSavePath), QFileInfo(path).absolutePath());
    setItemName(item, configuration);
    m_project->clearModified(configuration);
}

void QzenPubSubConfigDocument::sltWriteToServer(QTreeWidgetItem* item)
{
    writeToServer(item);
}

void QzenPubSubConfigDocument::writeToServer(QTreeWidgetItem* given)
{
    QTreeWidgetItem* item = given;
    PubSubConfigurationData* configuration = configurationOfAction(&item);
    if (!configuration) return;
    // Taken before the write starts, to be compared when it ends. With a count of 4 now and 5 at
    // the end, an edit was made that the server may not have received, and the modified mark
    // stays.
    const quint64 edits = m_project->editCount(configuration);
    configuration->writeToServer(given == nullptr, [this, configuration, edits](const UaStatus& status) {
        // The "*" stays when the write failed (the record reported why) or an edit came after it began.
        if (status.isNotGood() || !m_project->configurations().contains(configuration)
            || m_project->editCount(configuration) != edits)
            return;
        m_project->clearModified(configuration);
        // The row is searched anew in the tree shown at this time, as the one the write began with
        // may have been deleted by a rebuild.
        for (QTreeWidgetItemIterator it(currentTree()); *it; ++it)
            if (itemType(*it) == ConfigurationItem && itemObject<PubSubConfigurationData>(*it) == configuration)
                (*it)->setText(0, configuration->name());
    });
}

void QzenPubSubConfigDocument::sltShowConfiguration(PubSubConfigurationData* configuration)
{
    if (!configuration) configuration = itemObject<PubSubConfigurationData>(m_treeOld->currentItem());
    if (!configuration) return;
    // Takes the untranslated reason and translates it here; QT_TR_NOOP at the calls marks the
    // texts for the translation tools without translating them.
    auto fail = [this](const char* reason) {
        m_log.error(tr("Show configuration failed - invalid configuration file content - %1").arg(tr(reason)));
    };
    // The configuration is encoded in memory and its header decoded again by hand, so what is
    // shown is the present state and not the content of a file.
    UaByteString blob;
    if (configuration->saveConfiguration(blob).isNotGood())
    {
        fail(QT_TR_NOOP("cannot encode"));
        return;
    }
    UaBinaryDecoder decoder;
    UaNodeId typeId;
    OpcUa_Byte encoding = 0;
    OpcUa_Int32 length = 0;
    OpcUa_UInt32 position = 0;
    // The reads follow the order in the stream: type id, encoding byte, length, body. Each one
    // moves the decoder on, so they cannot be rearranged.
    if (decoder.open(blob).isNotGood() || OpcUa_IsBad(decoder.readNodeId("TypeId", typeId)))
    {
        fail(QT_TR_NOOP("cannot get TypedId"));
        return;
    }
    if (OpcUa_IsBad(decoder.readByte("Encoding", encoding)))
    {
        fail(QT_TR_NOOP("cannot get Encoding"));
        return;
    }
    if (OpcUa_IsBad(decoder.readInt32("Length", length)) || OpcUa_IsBad(decoder.getPosition(position)))
    {
        fail(QT_TR_NOOP("cannot get Length"));
        return;
    }
    // The body must fill the rest of the data exactly. With a type id of 4 bytes the header takes
    // 4 + 1 + 4 = 9, so a length of 100 needs 109 bytes in total. The sum is made in 64 bits so
    // that a large length cannot overflow and pass.
    if (length < 0 || qint64(position) + length != qint64(blob.length()))
    {
        fail(QT_TR_NOOP("length invalid"));
        return;
    }
    if (typeId != UaNodeId(15422, 0))
    {
        fail(QT_TR_NOOP("type is not UABinaryFileDataType"));
        return;
    }
    if (encoding != 1)
    {
        fail(QT_TR_NOOP("wrong encoding"));
        return;
    }
    UaExtensionObjectValue object;
    // Points into object, so the fields set below fill the value that is assigned to the variant
    // afterwards.
    OpcUa_ExtensionObject* raw = object;
    UaNodeId(15422, 0).copyOut(&raw->TypeId.NodeId);
    raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    // The bytes from position onwards are the body alone. copyOut gives the extension object its
    // own copy, which does not depend on blob or on the temporary.
    UaByteString(length, blob.data() + position).copyOut(&raw->Body.Binary);
    raw->BodySize = length;
    UaVariant value;
    value.assignExtensionObject(object);

    // Owns the fallback type source. It is declared before the dialog and therefore destroyed
    // after it, so the pointer given to the dialog stays valid for the dialog's whole life.
    std::unique_ptr<QzenPubSubConfigTypeCache> standard;
    QzenDataTypeSource* types = nullptr;
    // A configuration tied to a server is shown with that server's types. The standard cache steps
    // in when no server is set, there is no application interface, or the interface returns none.
    if (configuration->isServerSet() && m_app) types = m_app->typeCacheInterface(configuration->projectServerId());
    if (!types)
    {
        standard = std::make_unique<QzenPubSubConfigTypeCache>();
        types = standard.get();
    }
    QzenDialogWidgetVariant dialog(1, types);
    dialog.setWindowTitle(tr("PubSub Configuration"));
    dialog.setOkButtonText(tr("Update"));
    dialog.setCancelButtonText(tr("Close"));
    dialog.setExpandMode(false, 2);
    dialog.setTypedValue(value, UaNodeId(15006, 0));
    Qzen::exec(&dialog);
}
