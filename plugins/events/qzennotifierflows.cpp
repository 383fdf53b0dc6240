// The server side of the notifier model: subscriptions, monitored items, status changes.
#include "constants.h"
#include "qzeneventsettings.h"
#include "qzeneventsubscription.h"
#include "qzeneventtypes.h"
#include "qzenmonitoreditemmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uawidgets/qzenwait.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <opcua_identifiers.h>

#include <QMimeData>
#include <QSet>
#include <uawidgets/qzenuastring.h>

#include <algorithm>
#include <utility>

using namespace UaClientSdk;

namespace {

QString statusText(QzenApplicationInterface* app, OpcUa_StatusCode code)
{
    return app->statusCodeText(code);
}

QString displayText(const UaStatus& status)
{
    return QString::fromUtf8(status.displayText().utf8Text());
}

// DisplayName of each node, in one Read; a node that cannot be read keeps an empty name.
QStringList readDisplayNames(UaSession& session, ServiceSettings& settings, const QList<UaNodeId>& nodeIds)
{
    QStringList names;
    // One empty name per node is laid down first, so every early return still gives a list as long
    // as nodeIds. createItems indexes its requests by position in this list, so a shorter one
    // would shift names onto other notifiers.
    for (int i = 0; i < nodeIds.size(); ++i) {
        names.append(QString());
    }
    if (nodeIds.isEmpty()) {
        return names;
    }
    UaReadValueIds toRead;
    toRead.allocate(OpcUa_UInt32(nodeIds.size()));
    for (int i = 0; i < nodeIds.size(); ++i) {
        // copyOut makes a deep copy into the request array, which then owns it and frees it with
        // the other read ids.
        nodeIds.at(i).copyOut(&toRead[OpcUa_UInt32(i)].NodeId);
        toRead[OpcUa_UInt32(i)].AttributeId = QzenAttribute::DisplayName;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // A maximum age of 0 asks the server for a fresh value instead of a cached one. Timestamps are
    // not requested because just the text is used.
    if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics).isBad()) {
        return names;
    }
    for (OpcUa_UInt32 i = 0; i < values.length() && int(i) < names.size(); ++i) {
        if (OpcUa_IsGood(values[i].StatusCode)) {
            names[int(i)] = QString::fromUtf8(UaVariant(values[i].Value).displayText().utf8Text());
        }
    }
    return names;
}

} // namespace

QzenMonitoredItemModel::QzenMonitoredItemModel(QzenApplicationInterface* app, QObject* parent)
    : QAbstractItemModel(parent), m_app(app), m_worker(std::make_unique<QzenWorker>(app)),
      m_log(QLatin1String(QzenEventsLog::Source))
{
    // Qt must know this type by name before a queued signal can carry it between threads.
    // eventsReceived is emitted on the SDK's thread and connected here with a queued connection,
    // so its argument is copied through the meta type system.
    qRegisterMetaType<QList<QzenEvent>>("QList<QzenEvent>");
}

namespace {
// The last holder of a subscription deletes it, on whatever thread it lets go. One still on the
// server then goes without a service call (its work was dropped, or its model went while a call
// ran): its session deletes it on the server, so the session keeps the detached callback.
std::shared_ptr<QzenEventSubscription> sharedSubscription(QzenEventSubscription* subscription)
{
    return std::shared_ptr<QzenEventSubscription>(subscription, [](QzenEventSubscription* s) {
        if (s->exists()) {
            s->retire();
        }
        delete s;
    });
}
} // namespace

// Wraps each job in the same two steps: the work runs with the session and hands back an optional
// apply, and the outer apply runs that one and then emits jobDone. A work with nothing to report
// may return an empty apply; jobDone is still emitted. Without a worker the job is silently not
// queued.
void QzenMonitoredItemModel::post(quint32 serverId, Work work)
{
    if (!m_worker) {
        return;
    }
    m_worker->post(m_results.get(), serverId,
        [this, work = std::move(work)](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            const QzenWorker::Apply apply = work(session, settings);
            return [this, apply] {
                if (apply) {
                    apply();
                }
                emit jobDone();
            };
        });
}

bool QzenMonitoredItemModel::isIdle() const
{
    return !m_worker || m_worker->pending() == 0;
}

// The pointer is borrowed from the server's entry: it does not keep the subscription alive, and
// dropSubscription can end it. constFind avoids creating an entry for an unknown server.
QzenEventSubscription* QzenMonitoredItemModel::subscription(quint32 serverId) const
{
    const auto it = m_servers.constFind(serverId);
    return it == m_servers.constEnd() ? nullptr : it->subscription.get();
}

// Builds a separate list in row order, so a caller can walk it while rows are added or removed.
// The pointers in it stay valid only until removeRows deletes the notifier.
QVector<QzenEventNodeMonitored*> QzenMonitoredItemModel::notifiersOf(quint32 serverId) const
{
    QVector<QzenEventNodeMonitored*> list;
    for (QzenEventNodeMonitored* notifier : m_notifiers) {
        if (notifier->serverId == serverId) {
            list.append(notifier);
        }
    }
    return list;
}

void QzenMonitoredItemModel::insertRow(QzenEventNodeMonitored* notifier)
{
    const int row = m_notifiers.size();
    beginInsertRows(QModelIndex(), row, row);
    m_notifiers.append(notifier);
    endInsertRows();
}

// Replaces the tree below a notifier and then puts the notifier's stored selection onto the new
// tree. Row signals are sent only if the notifier is in the model. With 3 templates rows 0 to 2
// are announced, so setEventTypeTrees has to produce one child per template.
void QzenMonitoredItemModel::setTrees(QzenEventNodeMonitored* notifier, const QList<QzenEventNode*>& templates)
{
    const QModelIndex index = indexOf(notifier);
    if (index.isValid() && !notifier->children.isEmpty()) {
        beginRemoveRows(index, 0, notifier->children.size() - 1);
        qDeleteAll(notifier->children);
        notifier->children.clear();
        endRemoveRows();
    }
    if (index.isValid() && !templates.isEmpty()) {
        beginInsertRows(index, 0, templates.size() - 1);
    }
    notifier->setEventTypeTrees(templates);
    if (index.isValid() && !templates.isEmpty()) {
        endInsertRows();
    }
    notifier->applySelection([this](QzenEventNode* item) { emitItemChanged(item); });
}

// Gets a subscription for the server and then calls the callback with the outcome. The callback
// can run before this method returns, when a subscription exists or the server has no session, or
// later from the worker's apply. Callers must therefore not rely on work they do after the call
// coming first.
void QzenMonitoredItemModel::ensureSubscription(quint32 serverId, const std::function<void(bool)>& then)
{
    Server& server = m_servers[serverId];
    if (server.subscription) {
        m_log.forServer(int(serverId)).information(tr("Found existing subscription for ServerId %1").arg(serverId));
        then(true);
        return;
    }
    // Requests that arrive during a creation share it. If two drops for one server come in
    // quickly, both callbacks are queued, the second call returns at the creating check, and both
    // run in order when the single CreateSubscription is answered.
    server.waiting.append(then);
    if (server.creating) {
        return;
    }
    m_log.forServer(int(serverId)).information(tr("No subscription available for ServerId %1").arg(serverId));
    // Asked each time: a server without session now may have one later.
    UaSession* session = m_app ? m_app->session(serverId) : nullptr;
    auto finish = [this, serverId](bool ok) {
        Server& s = m_servers[serverId];
        s.creating = false;
        m_log.forServer(int(serverId)).information(tr("Created subscription for ServerId %1").arg(serverId));
        // The list is copied and cleared, and creating reset, before any callback runs. A callback
        // may ask for a subscription again; it then joins a new round instead of changing the list
        // being walked.
        const QList<std::function<void(bool)>> waiting = s.waiting;
        s.waiting.clear();
        for (const auto& next : waiting) {
            next(ok);
        }
    };
    if (!session) {
        finish(false);
        return;
    }
    server.creating = true;
    // The counter gives each subscription of this model its own client handle, shared by all
    // servers, so log lines of an old and a new subscription can be told apart.
    ++m_subscriptionCounter;
    QzenEventSettings::SubscriptionParameters parameters = QzenEventSettings::subscriptionParameters(
        m_app->setting(QLatin1String(QzenEventsKey::PublishingInterval), QVariant()).toDouble(),
        m_app->setting(QLatin1String(QzenSettingKey::SessionTimeout), QVariant()).toLongLong(),
        m_app->setting(QLatin1String(QzenSettingKey::PublishTimeout), QVariant()).toLongLong());
    m_log.forServer(int(serverId))
        .information(tr(
            "Creating new subscription: ClientHandle=%1, PublishingEnable=%2, LifeTimeCount=%3, MaxKeepAliveCount=%4, "
            "Priority=%5, PublishingInterval=%6")
                         .arg(m_subscriptionCounter)
                         .arg(1)
                         .arg(parameters.lifetimeCount)
                         .arg(parameters.maxKeepAliveCount)
                         .arg(parameters.priority)
                         .arg(Qzen::doubleText(parameters.publishingInterval)));
    // Until the apply stores it in the server's entry, this holder lives in the queued work alone.
    // If that work is dropped, the last copy goes and the deleter above retires and deletes the
    // subscription.
    const std::shared_ptr<QzenEventSubscription> subscription
        = sharedSubscription(new QzenEventSubscription(session, serverId, m_subscriptionCounter));
    // The connections name it by address: a copy of the holder would keep it for ever.
    QzenEventSubscription* const created = subscription.get();
    // Events leave on the SDK's thread; on the GUI thread those of notifiers still in the model go on.
    connect(
        created, &QzenEventSubscription::eventsReceived, this,
        [this](const QList<QzenEvent>& events) { passEvents(events); }, Qt::QueuedConnection);
    connect(
        created, &QzenEventSubscription::refreshRequired, this,
        [this](quint32 id) {
            m_log.forServer(int(id)).information(tr("Received RefreshRequiredEvent, calling ConditionRefresh"));
            conditionRefresh(int(id));
        },
        Qt::QueuedConnection);
    // The handle is copied now because the counter may have moved on to another subscription by
    // the time a status change is delivered.
    const quint32 handle = m_subscriptionCounter;
    connect(
        created, &QzenEventSubscription::statusChanged, this,
        [this, created, handle](quint32 id, quint32 code) { onSubscriptionStatus(id, created, handle, code); },
        Qt::QueuedConnection);
    QzenEventTypeBrowseSettings browse;
    browse.maxReferencesToReturn
        = m_app->setting(QLatin1String(QzenSettingKey::MaxReferencesToReturn), QVariant()).toInt();
    const QVariant maxNext = m_app->setting(QLatin1String(QzenSettingKey::MaxBrowseNextCalls), QVariant());
    // An unset limit becomes -1 and an unset time-out 10000. Converting the invalid variants
    // directly would give 0 for both, which is a different setting from "not configured".
    browse.maxBrowseNextCalls = maxNext.isValid() ? maxNext.toInt() : -1;
    const QVariant browseTimeout = m_app->setting(QLatin1String(QzenSettingKey::BrowseTimeout), QVariant());
    browse.browseTimeout = browseTimeout.isValid() ? browseTimeout.toInt() : 10000;
    const QzenPluginLog serverLog = m_log.forServer(int(serverId));
    // The lambda is mutable so that create can write to its own copy of the parameters. The apply
    // is built after create has returned and copies them at that point, which is how the values it
    // logs as revised get there.
    post(serverId, [=](UaSession& session, ServiceSettings& settings) mutable -> QzenWorker::Apply {
        const UaStatus status = subscription->create(parameters, int(settings.CallTimeout));
        // Deleted with the last holder unless the apply took them.
        std::shared_ptr<QList<QzenEventNode*>> templates(
            new QList<QzenEventNode*>(browseEventTypes(&session, browse,
                [serverLog](int level, const QString& text) {
                    logMessage(level, text, serverLog.source(), serverLog.projectServerId());
                })),
            [](QList<QzenEventNode*>* list) {
                qDeleteAll(*list);
                delete list;
            });
        return [=]() {
            Server& s = m_servers[serverId];
            qDeleteAll(s.templates);
            // Ownership of the type trees moves from the shared list to the server's entry. The
            // shared list is cleared straight afterwards, otherwise its deleter would delete the
            // same nodes again. The move happens before the status check, so freshly browsed types
            // replace the old ones even if creating the subscription failed.
            s.templates = *templates;
            templates->clear();
            if (status.isBad()) {
                m_log.forServer(int(serverId))
                    .error(tr("CreateSubscription failed with error %1.").arg(displayText(status)));
                finish(false);
                return;
            }
            m_log.forServer(int(serverId)).information(tr("CreateSubscription succeeded."));
            m_log.forServer(int(serverId))
                .information(
                    tr("Revised values: LifeTimeCount=%1, MaxKeepAliveCount=%2, Priority=%3, PublishingInterval=%4, "
                       "SubscriptionId=%5")
                        .arg(parameters.lifetimeCount)
                        .arg(parameters.maxKeepAliveCount)
                        .arg(parameters.priority)
                        .arg(Qzen::doubleText(parameters.publishingInterval))
                        .arg(subscription->subscriptionId()));
            // The subscription has to be stored before finish(true), because the waiting callbacks
            // look it up in m_servers, for instance when createItems fetches it.
            s.subscription = subscription;
            finish(true);
        };
    });
}

void QzenMonitoredItemModel::passEvents(const QList<QzenEvent>& events)
{
    // A notifier removed after the SDK delivered its events is gone: its events would bring back
    // rows the removal took (an alarm that no refresh of it removes again).
    QSet<quint64> living;
    for (const QzenEventNodeMonitored* notifier : qAsConst(m_notifiers)) {
        // Server and notifier ids are packed into one 64-bit key, the server in the upper half.
        // Server 2 with notifier 7 gives 2 * 4294967296 + 7 = 8589934599. The cast must come
        // before the shift, or the server id would be shifted within 32 bits.
        living.insert(quint64(notifier->serverId) << 32 | notifier->notifierId);
    }
    QList<QzenEvent> current;
    current.reserve(events.size());
    for (const QzenEvent& event : events) {
        if (living.contains(quint64(event.serverId) << 32 | event.notifierId)) {
            current.append(event);
        }
    }
    if (!current.isEmpty()) {
        emit newEvents(current);
    }
}

// Takes the subscription out of the model at once and deletes it on the server later, on the
// worker. The result is null if there was nothing to drop; otherwise it is a flag that turns true
// when the worker has let the subscription go. removeServer waits on the flag, and
// sessionStatusChanged just tests it for null.
std::shared_ptr<std::atomic<bool>> QzenMonitoredItemModel::dropSubscription(quint32 serverId)
{
    auto it = m_servers.find(serverId);
    if (it == m_servers.end() || !it->subscription) {
        return nullptr;
    }
    // From here on the server's entry holds no subscription, so answers still under way find that
    // the address they compare no longer matches and leave the rows alone.
    std::shared_ptr<QzenEventSubscription> subscription = std::move(it->subscription);
    it->subscription.reset();
    it->dropWhenAdded = false;
    for (QzenEventNodeMonitored* notifier : notifiersOf(serverId)) {
        // Monitored items end with their subscription, so the stored item ids mean nothing any
        // more. Clearing the flag is what makes a later makeItems or createItems treat these
        // notifiers as missing an item.
        notifier->hasMonitoredItem = false;
    }
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    post(serverId, [=](UaSession&, ServiceSettings& settings) mutable -> QzenWorker::Apply {
        const UaStatus status = subscription->remove(int(settings.CallTimeout));
        // The works before this one have ended and let it go: it is deleted here.
        subscription.reset();
        *deleted = true;
        return [=]() {
            const QString text = tr("DeleteSubscription %1 [ret = %2]")
                                     .arg(status.isGood() ? QStringLiteral("succeeded") : QStringLiteral("failed"))
                                     .arg(statusText(m_app, status.statusCode()));
            if (status.isGood()) {
                m_log.forServer(int(serverId)).information(text);
            } else {
                m_log.forServer(int(serverId)).error(text);
            }
        };
    });
    return deleted;
}

// Read before a job is posted, so the worker gets a plain copy and does not touch the
// application's settings. An unset sampling interval becomes 0, an unset queue size the largest
// 32-bit value, and an unset discard option true. The call time-out is filled in by the work
// itself.
static QzenEventItemSettings itemSettings(QzenApplicationInterface* app)
{
    QzenEventItemSettings settings;
    settings.samplingInterval = app->setting(QLatin1String(QzenEventsKey::SamplingInterval), QVariant()).toDouble();
    const QVariant queue = app->setting(QLatin1String(QzenEventsKey::QueueSize), QVariant());
    settings.queueSize = queue.isValid() ? queue.toUInt() : 0xFFFFFFFFu;
    const QVariant discard = app->setting(QLatin1String(QzenEventsKey::DiscardOldest), QVariant());
    settings.discardOldest = discard.isValid() ? discard.toBool() : true;
    return settings;
}

void QzenMonitoredItemModel::logRequests(quint32 serverId, const QVector<QzenItemRequest>& requests) const
{
    const QzenEventItemSettings settings = itemSettings(m_app);
    // The number logged here is the position in the request list. The result lines use the same
    // position, so "Item 2" in both places is the same notifier.
    for (int k = 0; k < requests.size(); ++k) {
        m_log.forServer(int(serverId))
            .information(tr("Item %1: QueueSize=%2, SamplingInterval=%3")
                             .arg(k)
                             .arg(settings.queueSize)
                             .arg(Qzen::doubleText(settings.samplingInterval)));
        for (const QString& line : selectClauseLogLines(buildEventFilter(requests.at(k).paths))) {
            logMessage(QzenEventsLog::Data, line, m_log.source(), int(serverId));
        }
    }
}

void QzenMonitoredItemModel::logFilterResult(quint32 serverId, const QzenItemResult& result) const
{
    const auto text = [this](OpcUa_StatusCode code) { return statusText(m_app, code); };
    for (const QString& line : filterResultLogLines(result, text)) {
        logMessage(QzenEventsLog::Data, line, m_log.source(), int(serverId));
    }
}

// Changes the state shown in the row and nothing else. Whether an item exists on the server is
// kept apart in hasMonitoredItem, so a caller that creates or loses an item has to set both.
void QzenMonitoredItemModel::setNotifierStatus(QzenEventNodeMonitored* notifier, int status)
{
    notifier->status = status;
    const QModelIndex index = indexOf(notifier);
    emit dataChanged(index, index);
}

// Shared by adding, restoring and re-creating notifiers; the server must already have a
// subscription. Notifiers passed with Add are not in the model yet: they belong to this flow until
// finishCreate inserts or deletes them. For the other modes they are model rows, which the user
// may remove while the worker runs.
void QzenMonitoredItemModel::createItems(quint32 serverId, const QVector<QzenEventNodeMonitored*>& asked,
    CreateMode mode, const std::function<void(bool)>& done)
{
    // The work holds it; the apply only compares its address.
    const std::shared_ptr<QzenEventSubscription> subscription = m_servers.value(serverId).subscription;
    QzenEventSubscription* const used = subscription.get();
    QVector<QzenEventNodeMonitored*> notifiers;
    QVector<quint32> making;
    for (QzenEventNodeMonitored* notifier : asked) {
        if (mode == CreateMode::Add) {
            notifiers.append(notifier);
        } else if (!notifier->hasMonitoredItem && !(used && m_creatingItems.value(notifier->notifierId) == used)) {
            notifiers.append(notifier);
            making.append(notifier->notifierId);
            m_creatingItems.insert(notifier->notifierId, used);
        }
    }
    if (notifiers.isEmpty()) {
        // Made by the flow that asked first; it also calls the refresh.
        if (done) {
            done(false);
        }
        return;
    }
    QVector<QzenItemRequest> requests;
    QList<UaNodeId> unnamed;
    for (QzenEventNodeMonitored* notifier : notifiers) {
        // The selection is read from the tree before the request is built from it. Requests are
        // copies, so the work itself does not read the notifiers, which the GUI thread could
        // change or delete meanwhile.
        notifier->collectSelection();
        requests.append(QzenItemRequest::of(notifier));
        if (mode == CreateMode::Add) {
            unnamed.append(notifier->nodeId);
        }
    }
    logRequests(serverId, requests);
    const QzenEventItemSettings itemDefaults = itemSettings(m_app);
    const QString serverName = m_app->serverName(serverId);
    post(serverId, [=](UaSession& session, ServiceSettings& service) mutable -> QzenWorker::Apply {
        QzenEventItemSettings settings = itemDefaults;
        settings.callTimeout = int(service.CallTimeout);
        // New notifiers are named from the server before their items exist.
        const QStringList names = readDisplayNames(session, service, unnamed);
        // Names are read just for added notifiers, where there is one per request; in the other
        // modes the list is empty and the loop does nothing. Server "Plant" and node "Boiler" give
        // "Plant / Boiler". Passing both texts in one arg call keeps a percent sign in a server
        // name from being taken as a placeholder.
        for (int i = 0; i < names.size(); ++i) {
            requests[i].name = QStringLiteral("%1 / %2").arg(serverName, names.at(i));
        }
        QVector<QzenItemResult> results;
        const UaStatus status = subscription->createItems(requests, settings, &results);
        return [=]() {
            for (int i = 0; i < names.size(); ++i) {
                // Safe to dereference here: names exist for Add alone, and those notifiers are not
                // in the model, so no row removal can have deleted them.
                notifiers.at(i)->name = requests.at(i).name;
            }
            // Rows removed while their items were made: the items they got go too.
            QVector<quint32> orphans;
            QVector<quint32> orphanHandles;
            for (int i = 0; i < making.size(); ++i) {
                const quint32 id = making.at(i);
                // The mark is cleared only if it still names this subscription. A creation started
                // later on a new subscription may have replaced it, and that one clears its own.
                if (m_creatingItems.value(id) == used) {
                    m_creatingItems.remove(id);
                }
                // Finds items made for rows that are gone. With ids 4, 5 and 6 and row 5 removed
                // during the call, results 0 and 2 are used as usual, while the item id in result
                // 1 goes to the orphan list. The positions match because making, notifiers and
                // requests were filled in the same order.
                if (status.isGood() && i < results.size() && OpcUa_IsGood(results.at(i).status) && !notifierForId(id)) {
                    orphans.append(results.at(i).monitoredItemId);
                    orphanHandles.append(id);
                }
            }
            finishCreate(serverId, used, notifiers, mode, status, results);
            // If the subscription has been replaced or dropped, its items went with it and there
            // is nothing left to delete one by one.
            if (!orphans.isEmpty() && m_servers.value(serverId).subscription.get() == used) {
                post(serverId, [=](UaSession&, ServiceSettings& service) -> QzenWorker::Apply {
                    subscription->deleteItems(orphans, orphanHandles, int(service.CallTimeout), nullptr);
                    return {};
                });
            }
            if (mode == CreateMode::Add) {
                // Has to follow finishCreate: addFinished checks whether the server has notifiers,
                // and the new rows count only after they were inserted.
                addFinished(serverId);
            }
            if (done) {
                done(status.isGood());
            }
        };
    });
}

void QzenMonitoredItemModel::finishCreate(quint32 serverId, QzenEventSubscription* subscription,
    QVector<QzenEventNodeMonitored*> notifiers, CreateMode mode, const UaStatus& status,
    const QVector<QzenItemResult>& results)
{
    // Rows of an earlier restore or re-creation may have gone while the worker ran.
    if (mode != CreateMode::Add) {
        for (QzenEventNodeMonitored*& notifier : notifiers) {
            // Compares addresses without following the pointer, since the notifier may already be
            // deleted. The slot is set to null and not removed, so that position k still belongs
            // to result k in the loop below.
            if (!m_notifiers.contains(notifier)) {
                notifier = nullptr;
            }
        }
    }
    if (m_servers.value(serverId).subscription.get() != subscription) {
        // The subscription went (disconnect, removal) while the items were created; they went
        // with it. Restored rows stay, disconnected, until the server connects again; added ones
        // never were shown, and are told.
        if (mode == CreateMode::Add) {
            for (const QzenEventNodeMonitored* notifier : qAsConst(notifiers)) {
                m_log.forServer(int(serverId))
                    .warning(tr("Notifier '%1' was not added: the server's subscription ended while its item was created")
                                 .arg(notifier->name.isEmpty() ? QString::fromUtf8(notifier->nodeId.fullText().utf8Text())
                                                               : notifier->name));
            }
            qDeleteAll(notifiers);
        }
        return;
    }
    if (status.isBad()) {
        if (mode == CreateMode::Recreate) {
            m_log.forServer(int(serverId))
                .error(tr("CreateMonitoredItems failed with error '%1'").arg(statusText(m_app, status.statusCode())));
        } else {
            m_log.forServer(int(serverId))
                .error(tr("CreateMonitoredItems failed with error %1.").arg(displayText(status)));
        }
        if (mode == CreateMode::Add) {
            // Added notifiers were not inserted into the model, so no one else owns them and they
            // are freed here.
            qDeleteAll(notifiers);
            return;
        }
        // The rows stay for the next save and connect; nothing monitors them.
        for (QzenEventNodeMonitored* notifier : notifiers) {
            if (notifier && !notifier->hasMonitoredItem) {
                setNotifierStatus(notifier, 4);
            }
        }
        return;
    }
    m_log.forServer(int(serverId))
        .information(mode == CreateMode::Recreate ? tr("CreateMonitoredItems succeeded")
                                                  : tr("CreateMonitoredItems succeeded."));
    for (int k = 0; k < notifiers.size(); ++k) {
        QzenEventNodeMonitored* notifier = notifiers.at(k);
        const QzenItemResult& result = results.at(k);
        if (OpcUa_IsGood(result.status)) {
            m_log.forServer(int(serverId))
                .information(tr("Item %1 succeeded: RevisedQueueSize=%2, RevisedSamplingInterval=%3 [ret = %4]")
                                 .arg(k)
                                 .arg(result.revisedQueueSize)
                                 .arg(Qzen::doubleText(result.revisedSamplingInterval))
                                 .arg(statusText(m_app, result.status)));
            logFilterResult(serverId, result);
            // The row went while its item was being made. The result is still logged; createItems
            // deletes the item itself through its orphan list.
            if (!notifier) {
                continue;
            }
            notifier->monitoredItemId = result.monitoredItemId;
            notifier->hasMonitoredItem = true;
            if (mode == CreateMode::Add) {
                // The status is set before the row is inserted, so views see the notifier as
                // connected from the start and need no second update.
                notifier->status = 2;
                insertRow(notifier);
            } else if (mode == CreateMode::Restore) {
                emitItemChanged(notifier);
                setNotifierStatus(notifier, 2);
            } else if (notifier->status == 4) {
                setNotifierStatus(notifier, 2);
            }
        } else {
            if (mode == CreateMode::Recreate) {
                m_log.forServer(int(serverId))
                    .information(tr("Item %1 failed [ret = %4]").arg(k).arg(statusText(m_app, result.status)));
            } else {
                m_log.forServer(int(serverId))
                    .error(tr("Item %1 failed with error %2.").arg(k).arg(statusText(m_app, result.status)));
            }
            if (mode == CreateMode::Add) {
                delete notifier;
            } else if (notifier) {
                // The row stays, so the next save keeps it, in the error state until the next
                // connect creates its item.
                setNotifierStatus(notifier, 4);
            }
        }
        if (mode == CreateMode::Add) {
            emit modified();
        }
    }
    // After a re-creation the refresh is left to makeItems, which knows whether one is wanted and
    // which note to log first. Calling it here as well would refresh twice.
    if (mode != CreateMode::Recreate) {
        conditionRefresh(int(serverId));
    }
}

// The drop position plays no part, because new notifiers are appended at the end. The server id
// starts at -1 so that data which names no server adds nothing.
bool QzenMonitoredItemModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    if (!m_app || !data) {
        return true;
    }
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    QStringList names;
    m_app->decodeNodeInformation(data, &serverId, &nodeIds, &names, nullptr);
    if (!nodeIds.isEmpty() && serverId >= 0) {
        addNotifiers(quint32(serverId), nodeIds);
    }
    return true;
}

// Notifiers are built only once the subscription exists, since their trees come from the event
// types browsed along with it. The rows appear later, when the server has accepted the items.
void QzenMonitoredItemModel::addNotifiers(quint32 serverId, const QList<UaNodeId>& nodeIds)
{
    if (!m_app) {
        return;
    }
    ensureSubscription(serverId, [this, serverId, nodeIds](bool ok) {
        if (!ok || nodeIds.isEmpty()) {
            return;
        }
        const QList<QzenEventNode*>& templates = m_servers[serverId].templates;
        QVector<QzenEventNodeMonitored*> created;
        for (const UaNodeId& nodeId : nodeIds) {
            auto* notifier = new QzenEventNodeMonitored;
            // The id identifies the notifier in events, pending modifications and pending
            // creations. It is taken from a growing counter and not from the row, because rows
            // shift when others are removed.
            notifier->notifierId = m_nextNotifierId++;
            notifier->serverId = serverId;
            notifier->nodeId = nodeId;
            notifier->setEventTypeTrees(templates);
            created.append(notifier);
        }
        // Counts adds under way. While it is above zero, removeRows does not drop the subscription
        // even if the last visible notifier goes, because the new ones are not rows yet.
        // addFinished takes the count down again.
        ++m_servers[serverId].adding;
        createItems(serverId, created, CreateMode::Add);
    });
}

void QzenMonitoredItemModel::addFinished(quint32 serverId)
{
    const auto it = m_servers.find(serverId);
    // Continues only when the last add under way has ended. With two adds the count goes from 2 to
    // 1 and returns; the second call brings it to 0 and decides.
    if (it == m_servers.end() || it->adding == 0 || --it->adding > 0) {
        return;
    }
    // The request to drop is consumed either way. If the add brought in a row, the subscription is
    // in use again and stays.
    if (std::exchange(it->dropWhenAdded, false) && notifiersOf(serverId).isEmpty()) {
        dropSubscription(serverId);
    }
}

void QzenMonitoredItemModel::restoreSettings(QSettings* settings, const QMap<int, int>& serverMap)
{
    QzenEventSettings::RestoredNotifiers restored
        = QzenEventSettings::restoreNotifiers(settings, serverMap, m_nextNotifierId);
    // Carries on after the highest id the restore used, so a notifier added later cannot share an
    // id with a restored one.
    m_nextNotifierId = restored.nextNotifierId;
    QList<quint32> servers;
    for (QzenEventNodeMonitored* notifier : restored.notifiers) {
        notifier->status = 0;
        insertRow(notifier);
        // Rows without a server are shown but not connected. Each remaining server is listed once,
        // so it goes through the connection step below a single time.
        if (notifier->serverId != QzenEventNodeMonitored::NoServer && !servers.contains(notifier->serverId)) {
            servers.append(notifier->serverId);
        }
    }
    if (!m_app) {
        return;
    }
    for (quint32 serverId : servers) {
        UaSession* session = m_app->session(serverId);
        // Servers not connected yet are passed over. Their rows stay at status 0 until
        // sessionStatusChanged reports the connection and makeItems creates the items.
        if (!session || !session->isServerConnected()) {
            continue;
        }
        ensureSubscription(serverId, [this, serverId](bool ok) {
            if (!ok) {
                return;
            }
            const QList<QzenEventNode*>& templates = m_servers[serverId].templates;
            // The list is fetched inside the callback and not captured, because rows may have been
            // removed while the subscription was being created.
            const QVector<QzenEventNodeMonitored*> list = notifiersOf(serverId);
            for (QzenEventNodeMonitored* notifier : list) {
                setTrees(notifier, templates);
            }
            createItems(serverId, list, CreateMode::Restore);
        });
    }
}

// Calls done once in every branch that starts nothing, and otherwise hands it to createItems. The
// false result for a missing subscription or an empty list means no item was made.
void QzenMonitoredItemModel::recreateMonitoredItems(quint32 serverId, const std::function<void(bool)>& done)
{
    const QVector<QzenEventNodeMonitored*> list = notifiersOf(serverId);
    if (!m_servers.value(serverId).subscription || list.isEmpty()) {
        done(false);
        return;
    }
    const QList<QzenEventNode*>& templates = m_servers[serverId].templates;
    for (QzenEventNodeMonitored* notifier : list) {
        // Trees that exist are kept, along with their check boxes. An empty one belongs to a
        // notifier restored while offline or cleared by remapNamespaces.
        if (notifier->children.isEmpty()) {
            setTrees(notifier, templates);
        }
    }
    createItems(serverId, list, CreateMode::Recreate, done);
}

// Every event type and field below a notifier.
template <typename F>
static void eachTreeItem(QzenEventNode* item, const F& visit)
{
    for (QzenEventNode* child : item->children) {
        if (auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(child)) {
            visit(tree);
        }
        eachTreeItem(child, visit);
    }
}

// Sends the checked fields and types of each notifier to its server as a modification of the
// existing item. The new selection is taken over at once, and the last accepted one is kept in
// m_modifying so that a refusal can put it back.
void QzenMonitoredItemModel::applyFieldSelection()
{
    if (!m_app) {
        return;
    }
    QMap<quint32, QVector<QzenEventNodeMonitored*>> byServer;
    for (QzenEventNodeMonitored* notifier : m_notifiers) {
        // A notifier without an item (its server is not connected) takes the selection now: it is
        // saved with the project and made with the item.
        if (!notifier->hasMonitoredItem) {
            notifier->collectSelection();
        }
        byServer[notifier->serverId].append(notifier);
    }
    for (auto it = byServer.cbegin(); it != byServer.cend(); ++it) {
        const quint32 serverId = it.key();
        // The work holds it; the apply uses it only while it is still the server's.
        const std::shared_ptr<QzenEventSubscription> subscription = m_servers.value(serverId).subscription;
        QzenEventSubscription* const used = subscription.get();
        if (!used) {
            continue;
        }
        m_log.forServer(int(serverId)).information(tr("Found existing subscription for ServerId %1").arg(serverId));
        struct Sent {
            quint32 notifierId;
            QList<QzenBrowsePath> paths;
            QList<UaNodeId> types;
        };
        QVector<Sent> sent;
        QVector<QzenItemRequest> requests;
        for (QzenEventNodeMonitored* notifier : it.value()) {
            if (!notifier->hasMonitoredItem) {
                continue;
            }
            Modifying& modifying = m_modifying[notifier->notifierId];
            // The selection to fall back to is saved only when no modification is pending, and
            // before collectSelection overwrites it. Example: A is active, then B and C are sent.
            // A is saved with B, and C just raises the count to 2. If B is accepted it replaces A
            // as the fallback, so a refused C returns to B.
            if (modifying.pending++ == 0) {
                modifying.paths = notifier->selectedPaths;
                modifying.types = notifier->selectedEventTypes;
            }
            notifier->collectSelection();
            sent.append({notifier->notifierId, notifier->selectedPaths, notifier->selectedEventTypes});
            requests.append(QzenItemRequest::of(notifier));
        }
        if (requests.isEmpty()) {
            continue;
        }
        logRequests(serverId, requests);
        const QzenEventItemSettings itemDefaults = itemSettings(m_app);
        post(serverId, [=](UaSession&, ServiceSettings& service) -> QzenWorker::Apply {
            QzenEventItemSettings settings = itemDefaults;
            settings.callTimeout = int(service.CallTimeout);
            QVector<QzenItemResult> results;
            const UaStatus status = subscription->modifyItems(requests, settings, &results);
            return [=]() {
                // The address is compared before used is followed. If the subscription was dropped
                // meanwhile, the pointer may be dangling, and neither tracking nor a refresh makes
                // sense.
                const bool current = m_servers.value(serverId).subscription.get() == used;
                // The server keeps the selection it took last. A refused one is put back only when
                // no later selection of the notifier is on its way: that one's answer decides.
                auto settleItem = [&](const Sent& item, bool good) {
                    const auto modifying = m_modifying.find(item.notifierId);
                    // removeRows erases the entry along with its notifier, so an answer that
                    // arrives after the removal ends here.
                    if (modifying == m_modifying.end()) {
                        return;
                    }
                    if (good) {
                        modifying->paths = item.paths;
                        modifying->types = item.types;
                    }
                    if (--modifying->pending > 0) {
                        return;
                    }
                    // Copied before the erase, which invalidates the iterator.
                    const Modifying accepted = *modifying;
                    m_modifying.erase(modifying);
                    QzenEventNodeMonitored* notifier = notifierForId(item.notifierId);
                    if (good || !notifier) {
                        return;
                    }
                    // A box changed since this was sent is the user's unapplied edit: the tree
                    // keeps it, only the selection the server runs goes back.
                    QVector<QPair<QzenEventNodeTypeTree*, int>> shown;
                    eachTreeItem(notifier, [&](QzenEventNodeTypeTree* node) { shown.append({node, node->checkState}); });
                    // Reads the boxes as they are now and compares them with what was sent. A
                    // difference means the user clicked something after applying, and those clicks
                    // must survive putting the old selection back.
                    notifier->collectSelection();
                    const bool editedSince
                        = notifier->selectedPaths != item.paths || notifier->selectedEventTypes != item.types;
                    notifier->selectedPaths = accepted.paths;
                    notifier->selectedEventTypes = accepted.types;
                    if (editedSince) {
                        // No change signals here: the tree holds the old selection just for a
                        // moment, and the saved check states are put back a few lines below.
                        notifier->applySelection();
                    } else {
                        notifier->applySelection([this](QzenEventNode* node) { emitItemChanged(node); });
                    }
                    // The tree now shows the old selection: collecting it again restores the
                    // field definitions that go with it; then the user's edit is shown again.
                    notifier->collectSelection();
                    if (editedSince) {
                        for (const auto& state : shown) {
                            state.first->checkState = state.second;
                        }
                    }
                    if (current) {
                        // The notifier was tracked with the refused selection, so the subscription
                        // is given it again with the one that is in force.
                        used->trackNotifier(notifier);
                    }
                };
                if (status.isBad()) {
                    // When the whole call fails there are no item results to go by, so each
                    // notifier sent counts as refused and its pending count still goes down.
                    for (const Sent& item : sent) {
                        settleItem(item, false);
                    }
                    m_log.forServer(int(serverId))
                        .error(tr("ModifyMonitoredItems failed with error %1.").arg(displayText(status)));
                    return;
                }
                m_log.forServer(int(serverId)).information(tr("ModifyMonitoredItems succeeded."));
                for (int j = 0; j < results.size(); ++j) {
                    // Results, requests and sent share their positions: notifiers without an item
                    // were skipped before either list was filled.
                    const QzenItemResult& result = results.at(j);
                    if (OpcUa_IsGood(result.status)) {
                        m_log.forServer(int(serverId))
                            .information(
                                tr("Item %1 succeeded: RevisedQueueSize=%2, RevisedSamplingInterval=%3 [ret = %4]")
                                    .arg(j)
                                    .arg(result.revisedQueueSize)
                                    .arg(Qzen::doubleText(result.revisedSamplingInterval))
                                    .arg(statusText(m_app, result.status)));
                        logFilterResult(serverId, result);
                        settleItem(sent.at(j), true);
                        emit modified();
                    } else {
                        m_log.forServer(int(serverId))
                            .error(tr("Item %1 failed with error %2.").arg(j).arg(statusText(m_app, result.status)));
                        settleItem(sent.at(j), false);
                    }
                }
                if (current) {
                    conditionRefresh(int(serverId));
                }
            };
        });
    }
}

// Works in three passes: note per server what must be deleted, remove and free the rows, then post
// the service calls. The first pass is needed because the notifiers no longer exist when the calls
// are made. Only top-level rows can be removed this way.
bool QzenMonitoredItemModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || count < 1 || row < 0 || row + count > m_notifiers.size()) {
        return false;
    }
    struct Removal {
        QVector<quint32> ids;
        QVector<quint32> handles;
        QList<UaNodeId> nodeIds;
        bool hadConnected = false;
    };
    QMap<quint32, Removal> byServer;
    for (int r = row; r < row + count; ++r) {
        QzenEventNodeMonitored* notifier = m_notifiers.at(r);
        Removal& removal = byServer[notifier->serverId];
        // Handles are noted for every removed notifier, item ids only for those connected with an
        // item. The two lists can therefore differ in length and must not be matched by position.
        removal.handles.append(notifier->notifierId);
        if ((notifier->status == 2 || notifier->status == 5) && notifier->hasMonitoredItem) {
            removal.ids.append(notifier->monitoredItemId);
            removal.nodeIds.append(notifier->nodeId);
            removal.hadConnected = true;
        }
    }
    // Goes from the last row to the first so the remaining row numbers stay valid: rows 2 to 4 are
    // removed as 4, 3, 2.
    for (int r = row + count - 1; r >= row; --r) {
        QzenEventNodeMonitored* notifier = m_notifiers.at(r);
        m_modifying.remove(notifier->notifierId);
        m_creatingItems.remove(notifier->notifierId);
        // Listeners are told while the notifier is still alive and still in the list; it is
        // deleted a few lines further on.
        emit itemRemoved(notifier);
        beginRemoveRows(QModelIndex(), r, r);
        m_notifiers.remove(r);
        endRemoveRows();
        delete notifier;
    }
    for (auto it = byServer.cbegin(); it != byServer.cend(); ++it) {
        const quint32 serverId = it.key();
        const Removal removal = it.value();
        const std::shared_ptr<QzenEventSubscription> subscription = m_servers.value(serverId).subscription;
        if (!subscription) {
            continue;
        }
        post(serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            QVector<OpcUa_StatusCode> results;
            const UaStatus status
                = subscription->deleteItems(removal.ids, removal.handles, int(settings.CallTimeout), &results);
            // The call is still made without item ids, so the subscription learns which handles
            // are gone, but there is nothing to report.
            if (removal.ids.isEmpty()) {
                return {};
            }
            return [=]() {
                if (status.isBad()) {
                    m_log.forServer(int(serverId))
                        .error(tr("DeleteMonitoredItem failed [ret = %1]").arg(statusText(m_app, status.statusCode())));
                    return;
                }
                m_log.forServer(int(serverId))
                    .information(
                        tr("DeleteMonitoredItems succeeded [ret = %1]").arg(statusText(m_app, status.statusCode())));
                for (int k = 0; k < results.size(); ++k) {
                    const bool good = OpcUa_IsGood(results.at(k));
                    const QString text = tr("Removing item '%1' %2 [ret = %3]")
                                             .arg(QString::fromUtf8(removal.nodeIds.value(k).fullText().utf8Text()),
                                                 good ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                                                 statusText(m_app, results.at(k)));
                    if (good) {
                        m_log.forServer(int(serverId)).information(text);
                    } else {
                        m_log.forServer(int(serverId)).error(text);
                    }
                }
            };
        });
        // The drop is posted after the item deletion above, so that one still has its
        // subscription. Removing rows that had no connected item neither drops nor refreshes
        // anything.
        if (removal.hadConnected && notifiersOf(serverId).isEmpty()) {
            Server& server = m_servers[serverId];
            // A notifier being added needs the subscription; it goes after the add if still unused.
            if (server.adding > 0) {
                server.dropWhenAdded = true;
            } else {
                dropSubscription(serverId);
            }
        } else if (removal.hadConnected) {
            // An alarm row belongs to the notifier that reported it first and went with it; the
            // notifiers left report theirs again.
            conditionRefresh(int(serverId));
        }
    }
    return true;
}

void QzenMonitoredItemModel::removeServer(quint32 serverId)
{
    // The server's session was disconnected before (a subscription work still holds then refuses
    // its calls) and goes next: its work still waiting is dropped, the running one waited for. The
    // subscription is deleted on the server within the call time-out, else left to the session;
    // nothing of the server waits or runs afterwards.
    if (m_worker && m_worker->drain(serverId)) {
        // The flag is waited for with a time limit, since the server may not answer. The second
        // drain then clears whatever is left of this server's work.
        if (const auto deleted = dropSubscription(serverId)) {
            Qzen::waitAnsweringCalls([deleted] { return deleted->load(); }, this, qzenCallTimeout(m_app));
            m_worker->drain(serverId);
        }
    } else if (QzenEventSubscription* subscription = m_servers.value(serverId).subscription.get()) {
        // A call of the server still runs with it: it only stops reporting here, and goes with the
        // work that holds it.
        subscription->detach();
        m_servers[serverId].subscription.reset();
    }
    const auto it = m_servers.find(serverId);
    if (it != m_servers.end()) {
        // The type trees belong to the server's entry, so they are freed before the entry is
        // erased.
        qDeleteAll(it->templates);
        m_servers.erase(it);
    }
    // Removes the server's rows one unbroken run at a time. With rows of servers 1, 2, 2, 1, 2 and
    // server 2 leaving, rows 1 and 2 go first, then row 2 of the remaining 1, 1, 2; the third pass
    // finds none and ends. As the subscription is already gone, removeRows only removes rows and
    // posts no calls.
    for (;;) {
        int first = -1;
        int length = 0;
        for (int r = 0; r < m_notifiers.size(); ++r) {
            if (m_notifiers.at(r)->serverId == serverId) {
                if (first < 0) {
                    first = r;
                }
                ++length;
            } else if (first >= 0) {
                break;
            }
        }
        if (first < 0) {
            break;
        }
        removeRows(first, length);
    }
    m_servers.remove(serverId);
}

// Asks one server, or with -1 all that qualify, to report its current conditions again. A server
// named directly is not filtered, so one without a subscription gets the warning below.
void QzenMonitoredItemModel::conditionRefresh(int serverId)
{
    if (!m_app) {
        return;
    }
    QList<quint32> servers;
    if (serverId == -1) {
        for (auto it = m_servers.cbegin(); it != m_servers.cend(); ++it) {
            // Also a server whose notifiers have no subscription, since it could not be made: the
            // refresh tells it instead of passing it over. A disconnected, connecting or failed
            // server has none to make yet.
            const bool waiting = it->status == 0 || it->status == 1 || it->status == 3 || it->creating;
            if (it->subscription || (!waiting && !notifiersOf(it.key()).isEmpty())) {
                servers.append(it.key());
            }
        }
    } else {
        servers.append(quint32(serverId));
    }
    for (quint32 id : servers) {
        const QString name = m_app->serverName(id);
        // The copy goes into the posted work and keeps the subscription alive until the call has
        // run, even if the server drops it in the meantime.
        const std::shared_ptr<QzenEventSubscription> subscription = m_servers.value(id).subscription;
        if (!subscription) {
            m_log.forServer(int(id)).warning(
                tr("No subscription exists for server %1, skip calling refresh.").arg(name));
            continue;
        }
        // The subscription's session may be gone with its server.
        if (!m_app->session(id)) {
            m_log.forServer(int(id)).warning(tr("No session exists for server %1, skip calling refresh.").arg(name));
            continue;
        }
        post(id, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            const UaStatus status = subscription->conditionRefresh(int(settings.CallTimeout));
            return [=]() {
                const QString text = tr("Call ConditionRefresh returned %1 for ServerId %2.")
                                         .arg(statusText(m_app, status.statusCode()), name);
                // A refresh the server refused or never answered is a failure, not a note.
                if (status.isGood()) {
                    m_log.forServer(int(id)).information(text);
                } else {
                    m_log.forServer(int(id)).error(text);
                }
            };
        });
    }
}

// Reacts to a bad status of the current subscription by dropping it and building a new one with
// its items, followed by a refresh. Signals are queued, so one from a subscription already
// replaced can still arrive; it is logged and nothing more.
void QzenMonitoredItemModel::onSubscriptionStatus(
    quint32 serverId, QzenEventSubscription* subscription, quint32 clientHandle, quint32 statusCode)
{
    // A subscription no longer ours may be gone: only its pointer value is compared.
    const bool ours = m_servers.value(serverId).subscription.get() == subscription;
    // The value 0xFFFFFFFF becomes -1 as an int, so a message from a subscription that is no
    // longer current is not filed under the server.
    m_log.forServer(int(ours ? serverId : 0xFFFFFFFFu))
        .information(
            tr("Status of subscription %1 changed to %2").arg(clientHandle).arg(statusText(m_app, statusCode)));
    if (!ours || !OpcUa_IsBad(statusCode)) {
        return;
    }
    dropSubscription(serverId);
    if (notifiersOf(serverId).isEmpty()) {
        return;
    }
    makeItems(serverId, true, QString());
}

// Brings the items of a server back, making the subscription first if needed, with one run per
// server at a time. A call during a run is only noted and starts another pass when the run ends.
// The optional note is logged right before the refresh.
void QzenMonitoredItemModel::makeItems(quint32 serverId, bool refresh, const QString& note)
{
    Server& server = m_servers[serverId];
    if (server.recreating) {
        server.recreateAgain = true;
        // A wish for a refresh is kept even if a later call does not want one; the note of the
        // last call that wanted one is used.
        if (refresh) {
            server.againRefresh = true;
            server.againNote = note;
        }
        return;
    }
    server.recreating = true;
    auto finished = [this, serverId, refresh, note](bool created) {
        const auto it = m_servers.find(serverId);
        // The server may have been removed while the items were made. Looking it up with find
        // keeps the entry from being created again.
        if (it == m_servers.end()) {
            return;
        }
        it->recreating = false;
        // The three notes are taken and reset together before anything is started, so the next run
        // begins with a clean slate. They are also used up if the server is no longer in a state
        // to repeat the run.
        const bool again = std::exchange(it->recreateAgain, false);
        const bool laterRefresh = std::exchange(it->againRefresh, false);
        const QString laterNote = std::exchange(it->againNote, QString());
        if (again && (it->status == 2 || it->status == -1)) {
            // The repeated pass takes over this run's refresh, so skipping the one below loses
            // nothing. Example: a first run with refresh and a second call without one still end
            // in a refresh after the second pass.
            makeItems(serverId, refresh || laterRefresh, laterRefresh ? laterNote : note);
            return;
        }
        if (created && refresh) {
            if (!note.isEmpty()) {
                m_log.forServer(int(serverId)).information(note);
            }
            conditionRefresh(int(serverId));
        }
    };
    if (server.subscription) {
        QVector<QzenEventNodeMonitored*> missing;
        for (QzenEventNodeMonitored* notifier : notifiersOf(serverId)) {
            if (!notifier->hasMonitoredItem) {
                missing.append(notifier);
            }
        }
        if (missing.isEmpty()) {
            // Nothing was missing, but the refresh still has to happen, which is why this counts
            // as success.
            finished(true);
            return;
        }
        const QList<QzenEventNode*>& templates = server.templates;
        for (QzenEventNodeMonitored* notifier : missing) {
            if (notifier->children.isEmpty()) {
                setTrees(notifier, templates);
            }
        }
        // The creation's own outcome is ignored: notifiers that kept their items still need the
        // refresh when another one's item was refused.
        createItems(serverId, missing, CreateMode::Recreate, [finished](bool) { finished(true); });
        return;
    }
    ensureSubscription(serverId, [this, serverId, finished](bool ok) {
        if (!ok) {
            // Nothing monitors them: they show the error state, not connected.
            for (QzenEventNodeMonitored* notifier : notifiersOf(serverId)) {
                if (!notifier->hasMonitoredItem && (notifier->status == 2 || notifier->status == 5)) {
                    setNotifierStatus(notifier, 4);
                }
            }
            finished(false);
            return;
        }
        // Disconnected while it was made: the subscription goes again; the next connect makes it.
        if (m_servers.value(serverId).status == 0) {
            dropSubscription(serverId);
            finished(false);
            return;
        }
        recreateMonitoredItems(serverId, [finished](bool) { finished(true); });
    });
}

// Rewrites the stored namespace indexes after the server's namespace table changed; the map leads
// from old index to new. With 2 mapped to 3, a node in namespace 2 moves to 3, while a node in a
// non-zero namespace missing from the map is removed. Namespace 0 is the OPC UA standard
// namespace, so its index stays. Rows are walked backwards because some are removed on the way.
void QzenMonitoredItemModel::remapNamespaces(quint32 serverId, const NamespaceMap& namespaces)
{
    for (int r = m_notifiers.size() - 1; r >= 0; --r) {
        QzenEventNodeMonitored* notifier = m_notifiers.at(r);
        if (notifier->serverId != serverId) {
            continue;
        }
        const quint16 ns = notifier->nodeId.nsIndex();
        if (ns != 0 && !namespaces.contains(ns)) {
            m_log.forServer(int(serverId))
                .warning(tr("Can't find namespace of node %1 in changed namespace table, removing it from view")
                             .arg(QString::fromUtf8(notifier->nodeId.fullText().utf8Text())));
            // Its item went with the old session; removeRows tells the alarm list and frees it.
            notifier->status = 0;
            // With status 0 and no item, removeRows counts the notifier as not connected. It then
            // sends no outdated item id, and neither drops the subscription nor asks for a
            // refresh.
            notifier->hasMonitoredItem = false;
            removeRows(r, 1);
            continue;
        }
        if (ns != 0) {
            notifier->nodeId.changeNamespaceIndex(namespaces.value(ns));
        }
        // Saved field paths and event types follow the server's new indexes; the tree is rebuilt
        // from the new templates when the items are created again. One whose namespace left the
        // table goes: its old index may now name another namespace's field or type.
        const auto gone = [&namespaces](quint16 ns) { return ns != 0 && !namespaces.contains(ns); };
        for (int p = notifier->selectedPaths.size() - 1; p >= 0; --p) {
            QzenBrowsePath& path = notifier->selectedPaths[p];
            // The whole path is checked before any element is changed. A path with one lost
            // element is dropped entirely, and the warning still shows it with its old indexes.
            if (std::any_of(path.cbegin(), path.cend(),
                    [&gone](const QzenBrowsePathElement& element) { return gone(element.namespaceIndex); })) {
                m_log.forServer(int(serverId))
                    .warning(tr("Can't find namespace of event field %1 in changed namespace table, removing it from "
                                "the selection of %2")
                                 .arg(browsePathText(path), notifier->name));
                notifier->selectedPaths.removeAt(p);
                continue;
            }
            for (QzenBrowsePathElement& element : path) {
                if (element.namespaceIndex != 0) {
                    element.namespaceIndex = namespaces.value(element.namespaceIndex);
                }
            }
        }
        for (int t = notifier->selectedEventTypes.size() - 1; t >= 0; --t) {
            UaNodeId& type = notifier->selectedEventTypes[t];
            if (gone(type.nsIndex())) {
                notifier->selectedEventTypes.removeAt(t);
            } else if (type.nsIndex() != 0) {
                type.changeNamespaceIndex(namespaces.value(type.nsIndex()));
            }
        }
        const QModelIndex index = indexOf(notifier);
        if (!notifier->children.isEmpty()) {
            // The tree still carries the old indexes. Leaving it empty is also the sign for
            // makeItems and recreateMonitoredItems to build a new one from the current templates.
            beginRemoveRows(index, 0, notifier->children.size() - 1);
            qDeleteAll(notifier->children);
            notifier->children.clear();
            endRemoveRows();
        }
        emit dataChanged(index, index);
    }
}

// Entry point for connection changes: it adjusts namespaces, updates the rows, records the status
// and then drops the subscription or makes the missing items. The namespace step must come first,
// since it may remove notifiers and ends the old subscription.
void QzenMonitoredItemModel::sessionStatusChanged(quint32 serverId, int status, const NamespaceMap& namespaces)
{
    if (!m_app) {
        return;
    }
    bool renewed = false;
    if (status == 2 && !namespaces.isEmpty()) {
        remapNamespaces(serverId, namespaces);
        // A subscription the session kept has items whose select clauses, and event types whose
        // fields, name the old indexes: the subscription, the types and the items are made anew.
        renewed = dropSubscription(serverId) != nullptr;
    }
    const QVector<QzenEventNodeMonitored*> list = notifiersOf(serverId);
    Server& server = m_servers[serverId];
    // Connected with the subscription kept: a notifier whose item is missing is not connected.
    for (QzenEventNodeMonitored* notifier : list) {
        // After a renewal the subscription is already gone, so the rows show the plain connected
        // status while their items are made anew. If that fails, makeItems or finishCreate puts
        // them into the error state.
        const bool itemMissing = status == 2 && server.subscription && !notifier->hasMonitoredItem;
        setNotifierStatus(notifier, itemMissing ? 4 : status);
    }
    const int previous = server.status;
    // Recorded even for a server without notifiers: conditionRefresh and the callbacks of
    // makeItems consult it later. The old value is read first because it decides on the refresh
    // below.
    server.status = status;
    if (status == 0) {
        // The rows and their selections stay, without items, for the next connect.
        dropSubscription(serverId);
        return;
    }
    if (status != 2 || list.isEmpty()) {
        return;
    }
    // Coming from status 5 with the subscription kept, missing items are made but no refresh is
    // asked for. If the namespaces changed, the subscription is new and the refresh is needed
    // after all. The note depends on the earlier status: -1 or 1 counts as a first connect, others
    // except 5 as a restored session.
    makeItems(serverId, previous != 5 || renewed,
        previous == 5                   ? QString()
        : previous == -1 || previous == 1 ? tr("Calling ConditionRefresh to get current conditions")
                                        : tr("Session could be restored, calling ConditionRefresh"));
}
