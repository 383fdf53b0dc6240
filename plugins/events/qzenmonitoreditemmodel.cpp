/*
 * Serves a two-kind tree to the view: root rows are notifiers from m_notifiers, and the rows below
 * them are type-tree nodes reached through each node's children. Every index carries its node
 * pointer, which data, setData, flags and parent cast back, so a node must stay alive while
 * indexes to it are in use. A click on a check box goes through setData to QzenEventChecks, which
 * reports each changed node back for dataChanged. Destruction ends the server subscriptions before
 * the nodes are freed.
 */
#include "qzenmonitoreditemmodel.h"

#include "constants.h"
#include "qzeneventsettings.h"
#include "qzeneventsubscription.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>

#include <QApplication>
#include <QColor>
#include <QPalette>

QzenMonitoredItemModel::QzenMonitoredItemModel(QObject* parent)
    : QAbstractItemModel(parent), m_log(QLatin1String(QzenEventsLog::Source))
{
}

QzenMonitoredItemModel::~QzenMonitoredItemModel()
{
    // No result of the work reaches the model from now on.
    m_results.reset();
    // The worker exists only with an application interface, so m_app can be used inside this
    // block.
    if (m_worker) {
        for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
            if (!it->subscription) {
                continue;
            }
            // No event reaches this model any more.
            it->subscription->detach();
            // A subscription whose session is gone went with it.
            if (m_app->session(it.key())) {
                // Needs a live session, as the deletion is a service call on the worker; without
                // one the subscription is only abandoned and released here.
                dropSubscription(it.key());
            } else {
                it->subscription->abandon();
                it->subscription.reset();
            }
        }
        // The deletions run, bounded; what is left when the time is up goes with its session.
        m_worker->wait();
        // Closed only after the wait, so that the deletions queued above get their chance to run;
        // the templates are freed after that.
        m_worker->close();
        for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
            qDeleteAll(it->templates);
        }
    }
    qDeleteAll(m_notifiers);
}

QModelIndex QzenMonitoredItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) {
        return QModelIndex();
    }
    if (!parent.isValid()) {
        return row < m_notifiers.size() ? createIndex(row, 0, m_notifiers.at(row)) : QModelIndex();
    }
    auto* item = static_cast<QzenEventNode*>(parent.internalPointer());
    return row < item->children.size() ? createIndex(row, 0, item->children.at(row)) : QModelIndex();
}

QModelIndex QzenMonitoredItemModel::indexOf(QzenEventNode* item) const
{
    if (!item) {
        return QModelIndex();
    }
    // A node without a parent is looked up among the notifiers. One that is not in the list gives
    // row -1 and so an invalid index. The search is linear in the number of siblings.
    const int row = item->parent ? item->parent->children.indexOf(item)
                                 : m_notifiers.indexOf(static_cast<QzenEventNodeMonitored*>(item));
    return row < 0 ? QModelIndex() : createIndex(row, 0, item);
}

QModelIndex QzenMonitoredItemModel::parent(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return QModelIndex();
    }
    // A notifier has a null parent, which indexOf turns into the invalid index that marks a root
    // row.
    return indexOf(static_cast<QzenEventNode*>(index.internalPointer())->parent);
}

int QzenMonitoredItemModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return m_notifiers.size();
    }
    return parent.column() == 0 ? static_cast<QzenEventNode*>(parent.internalPointer())->children.size() : 0;
}

int QzenMonitoredItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant QzenMonitoredItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return QVariant();
    }
    auto* item = static_cast<QzenEventNode*>(index.internalPointer());
    if (role == Qt::DisplayRole) {
        return item->name;
    }
    // Notifiers leave here for every role but the text colour, so the casts to
    // QzenEventNodeTypeTree further down only meet nodes below them.
    if (item->type == QzenEventNode::Notifier) {
        if (role != Qt::ForegroundRole) {
            return QVariant();
        }
        QColor text = QApplication::palette().color(QPalette::Current, QPalette::Text);
        switch (static_cast<QzenEventNodeMonitored*>(item)->status) {
        case 2:
        case 5:
            return text;
        case 0:
        case 1:
        case 3:
            // Fades the palette's text colour: an alpha of 255 becomes 105, and one below 150
            // stops at 0.
            text.setAlpha(qMax(0, text.alpha() - 150));
            return text;
        case 4:
            return QColor(Qt::red);
        default:
            return QVariant();
        }
    }
    if (role == Qt::DecorationRole) {
        return item->icon();
    }
    if (role == Qt::CheckStateRole) {
        return static_cast<QzenEventNodeTypeTree*>(item)->checkState;
    }
    return QVariant();
}

bool QzenMonitoredItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole) {
        return false;
    }
    auto* item = static_cast<QzenEventNode*>(index.internalPointer());
    if (item->type == QzenEventNode::Notifier) {
        return false;
    }
    bool ok = false;
    const uint state = value.toUInt(&ok);
    // The callback announces each node that the check changes. When the value is no number or the
    // change is refused, eventFieldsChanged is not emitted.
    if (!ok
        || !QzenEventChecks::setUserCheckState(static_cast<QzenEventNodeTypeTree*>(item), int(state),
            [this](QzenEventNode* changed) { emitItemChanged(changed); })) {
        return false;
    }
    emit eventFieldsChanged();
    return true;
}

QVariant QzenMonitoredItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) {
        return tr("Server/Object");
    }
    return QVariant();
}

Qt::ItemFlags QzenMonitoredItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        // The invalid index stands for the empty area of the view, so nodes can be dropped there
        // too.
        return Qt::ItemIsDropEnabled;
    }
    auto* item = static_cast<QzenEventNode*>(index.internalPointer());
    if (item->type == QzenEventNode::Notifier) {
        return Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    }
    if (static_cast<QzenEventNodeTypeTree*>(item)->mandatory) {
        // Without the enabled and checkable flags the view shows a mandatory field greyed and does
        // not let the user toggle it.
        return Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

QStringList QzenMonitoredItemModel::mimeTypes() const
{
    return {QStringLiteral("application/UaNodeInformation")};
}

void QzenMonitoredItemModel::appendNotifier(QzenEventNodeMonitored* notifier)
{
    // The new row's number is the size before the append: with three notifiers it is 3. The list
    // may change only between the begin and end calls, or attached views lose track of the rows.
    // The destructor deletes the notifier.
    const int row = m_notifiers.size();
    beginInsertRows(QModelIndex(), row, row);
    m_notifiers.append(notifier);
    endInsertRows();
}

QzenEventNodeMonitored* QzenMonitoredItemModel::notifierForId(quint32 notifierId) const
{
    for (QzenEventNodeMonitored* notifier : m_notifiers) {
        if (notifier->notifierId == notifierId) {
            return notifier;
        }
    }
    return nullptr;
}

void QzenMonitoredItemModel::saveSettings(QSettings* settings) const
{
    QzenEventSettings::saveNotifiers(settings, m_notifiers);
}

void QzenMonitoredItemModel::emitItemChanged(QzenEventNode* item)
{
    if (!item || !item->parent) {
        return;
    }
    const QModelIndex index = indexOf(item);
    emit dataChanged(index, index);
}
