// The data access model's subscription settings, publishing state and dropped nodes.
#include "qzendamodel_p.h"

using namespace QzenDaModelPrivate;
using namespace UaClientSdk;

// Changes to subscription settings and publishing go to the servers that have a subscription, as
// one worker job per server, and the answers are gathered in an OpenCall until the last one is in.
// takeAnswers then folds them into one value for the view plus own values for servers that differ
// from it. Subscriptions are identified by pointer and generation, read under the mutex and
// checked again on the worker. Dropped nodes become items with default parameters; for a single
// object the variables below it can be browsed on the worker instead, with node ids remapped when
// the namespace table changed on the way.
bool QzenDaModel::currentSubscription(quint32 serverId, UaSubscription** subscription, quint32* generation) const
{
    QMutexLocker lock(&m_subscriptionsMutex);
    auto entry = m_subscriptions.constFind(serverId);
    if (entry == m_subscriptions.constEnd() || !entry->subscription)
        return false;
    *subscription = entry->subscription;
    *generation = entry->generation;
    return true;
}

// The generation is compared as well as the pointer, because a new subscription can be allocated
// at the address of a deleted one. It works on the shared state, which a job keeps alive through
// its own shared_ptr.
bool QzenDaModel::isCurrent(SubscriptionState& state, quint32 serverId, UaSubscription* subscription, quint32 generation)
{
    QMutexLocker lock(&state.mutex);
    auto entry = state.subscriptions.constFind(serverId);
    return entry != state.subscriptions.constEnd() && entry->subscription == subscription
        && entry->generation == generation;
}

// `answered` runs once, after the last server is done. With no subscription at all it runs before
// this method returns, with an empty map, so callers must have their own state ready beforehand.
void QzenDaModel::callEverySubscription(
    const SubscriptionCall& call, const std::function<void(const QMap<quint32, quint32>&)>& answered)
{
    QMap<quint32, SubscriptionEntry> entries;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        // Copied so that the mutex is not held while jobs are submitted.
        entries = m_subscriptions;
    }
    auto open = std::make_shared<OpenCall>();
    open->answered = answered;
    // The waiting set is complete before the first job goes out. If servers were added one by one,
    // an early answer could find the set empty and finish the call without the others.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it->subscription)
            open->waiting.insert(it.key());
    if (open->waiting.isEmpty()) {
        answered({});
        return;
    }
    m_openCalls.append(open);
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        UaSubscription* subscription = it->subscription;
        if (!subscription)
            continue;
        const quint32 serverId = it.key();
        const quint32 generation = it->generation;
        submitWork(serverId,
            [=, log = m_log.forServer(int(serverId))](UaSession&, ServiceSettings& service) -> QzenWorker::Apply {
                // The worker alone deletes subscriptions, so one still listed stays valid for this job.
                quint32 status = OpcUa_Good;
                // A subscription that is no longer current is not called and reports Good, so
                // takeAnswers counts its server among those that took the change.
                if (isCurrent(*state, serverId, subscription, generation))
                    status = call(subscription, service, log);
                return [this, open, serverId, status]() { answerCall(open, serverId, &status); };
            });
    }
}

// Takes one server off the waiting set and finishes the call when the set is empty. A null status
// removes the server without recording an answer, so takeAnswers then treats it as not asked.
void QzenDaModel::answerCall(const std::shared_ptr<OpenCall>& open, quint32 serverId, const quint32* status)
{
    // A second answer for the same server ends here, which keeps `answered` from running twice.
    if (!open->waiting.remove(serverId))
        return;
    if (status)
        open->statuses.insert(serverId, *status);
    if (!open->waiting.isEmpty())
        return;
    // Taken off the list before the callback, which may itself start another call.
    m_openCalls.removeOne(open);
    open->answered(open->statuses);
}

void QzenDaModel::forgetServerSettings(quint32 serverId)
{
    // Without entries of its own the server follows the view's settings and publishing state.
    m_serverSettings.remove(serverId);
    m_serverPublishing.remove(serverId);
}

void QzenDaModel::setServerSettings(quint32 serverId, const SubscriptionParameters& settings)
{
    // Only differences from the view are stored. A server given the view's own values loses its
    // entry and follows later changes of the view again.
    if (sameSubscriptionSettings(settings, m_settings))
        m_serverSettings.remove(serverId);
    else
        m_serverSettings.insert(serverId, settings);
}

void QzenDaModel::setServerPublishingEnabled(quint32 serverId, bool enabled)
{
    // With the view publishing, `true` removes the server's entry and `false` stores one.
    if (enabled == m_publishingEnabled)
        m_serverPublishing.remove(serverId);
    else
        m_serverPublishing.insert(serverId, enabled);
}

namespace {

// What the servers that answered a change to every subscription did: those that took it run `wanted`,
// those that refused keep what they ran (`own`, else the view's `current`). Once the change is the
// newest taken, it becomes the view's (`current`), and servers not asked (no subscription then) follow
// it. Own values equal to the view's are no longer own. False when every server refused.
template <typename Value, typename Same>
bool takeAnswers(const QMap<quint32, quint32>& statuses, const Value& wanted, bool newest, Value& current,
    QMap<quint32, Value>& own, Same same)
{
    // No answers at all count as taken: there was no server to refuse, and the view's value can
    // change.
    bool anyTook = statuses.isEmpty();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        anyTook = anyTook || !OpcUa_IsBad(it.value());
    if (!anyTook)
        return false;
    // `current` must still be the former value here, since it is what a refusing server keeps.
    // Example: the view runs 500, 1000 is wanted, server 1 accepts and server 2 refuses. `own`
    // becomes 1=1000 and 2=500, `current` becomes 1000, and the last loop removes server 1,
    // leaving 2=500.
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        if (OpcUa_IsBad(it.value())) {
            if (!own.contains(it.key()))
                own.insert(it.key(), current);
        } else {
            own.insert(it.key(), wanted);
        }
    }
    // An answer to an older change, arriving after a newer one was taken, alters the servers that
    // answered it but neither the view's value nor the own values of other servers.
    if (newest) {
        for (auto it = own.begin(); it != own.end();)
            it = statuses.contains(it.key()) ? std::next(it) : own.erase(it);
        current = wanted;
    }
    // Runs for older changes too, as an answer may have brought a server back to the view's value.
    for (auto it = own.begin(); it != own.end();)
        it = same(it.value(), current) ? own.erase(it) : std::next(it);
    return true;
}

} // namespace

void QzenDaModel::setSubscriptionSettings(const SubscriptionParameters& settings, std::function<void()> taken)
{
    // Requests are numbered so that answers can arrive out of order. If request 2 is taken first,
    // request 1 later finds 1 > 2 false and leaves the view's settings alone.
    const quint64 request = ++m_settingsRequests;
    const auto modify = [settings](UaSubscription* subscription, ServiceSettings& service, const QzenPluginLog& log) {
        // Each server gets the user's request; its revision stays its own.
        SubscriptionParameters parameters = settings;
        log.information(tr("Modifying subscription id=%1: LifeTimeCount=%2, MaxKeepAliveCount=%3, Priority=%4, "
                           "PublishingInterval=%5, MaxNotificationsPerPublish=%6")
                            .arg(subscription->subscriptionIdentifier())
                            .arg(parameters.lifetimeCount)
                            .arg(parameters.maxKeepAliveCount)
                            .arg(parameters.priority)
                            .arg(Qzen::doubleText(parameters.publishingInterval))
                            .arg(parameters.maxNotificationsPerPublish));
        // The call leaves the server's revised values in `parameters`, which the lines below log.
        // `settings` keeps what was requested, and that is what takeAnswers stores.
        const UaStatus status = subscription->modifySubscription(service, parameters);
        logServiceResult(log, QStringLiteral("ModifySubscription"), status.statusCode());
        if (status.isGood())
            log.information(tr("Revised values: LifeTimeCount=%1, MaxKeepAliveCount=%2, Priority=%3, "
                               "PublishingInterval=%4")
                                .arg(parameters.lifetimeCount)
                                .arg(parameters.maxKeepAliveCount)
                                .arg(parameters.priority)
                                .arg(Qzen::doubleText(parameters.publishingInterval)));
        return quint32(status.statusCode());
    };
    // Both members are set before the call, because the callback runs inside it when no server has
    // a subscription, and it counts m_settingsUnanswered down again.
    m_requestedSettings = settings;
    ++m_settingsUnanswered;
    callEverySubscription(modify, [this, settings, request, taken](const QMap<quint32, quint32>& statuses) {
        --m_settingsUnanswered;
        const bool newest = request > m_settingsTaken;
        const bool took
            = takeAnswers(statuses, settings, newest, m_settings, m_serverSettings, &sameSubscriptionSettings);
        // A request refused by every server is not recorded, so an earlier one still unanswered
        // can become the view's settings.
        if (took && newest)
            m_settingsTaken = request;
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            if (!OpcUa_IsBad(it.value()))
                continue;
            const SubscriptionParameters kept = serverSettings(it.key());
            m_log.forServer(int(it.key()))
                .warning(tr("The server refused the subscription settings; its subscription keeps "
                            "PublishingInterval=%1, LifeTimeCount=%2, MaxKeepAliveCount=%3, "
                            "MaxNotificationsPerPublish=%4, Priority=%5")
                             .arg(Qzen::doubleText(kept.publishingInterval))
                             .arg(kept.lifetimeCount)
                             .arg(kept.maxKeepAliveCount)
                             .arg(kept.maxNotificationsPerPublish)
                             .arg(kept.priority));
        }
        // When every server refused, the warnings above are the whole outcome: no change is
        // signalled and `taken` is not called.
        if (!took)
            return;
        emitServerSettingsChanged();
        if (taken)
            taken();
    });
}

void QzenDaModel::setPublishingEnabled(bool enabled, std::function<void()> taken)
{
    // Numbered separately from the settings requests, so the two kinds of change do not outdate
    // each other.
    const quint64 request = ++m_publishingRequests;
    const auto set = [enabled](UaSubscription* subscription, ServiceSettings& service, const QzenPluginLog& log) {
        log.information(tr("Set PublishingMode of subscription id=%1: PublishingEnabled=%2")
                            .arg(subscription->subscriptionIdentifier())
                            .arg(enabled ? tr("true") : tr("false")));
        const UaStatus status = subscription->setPublishingMode(service, enabled);
        logServiceResult(log, QStringLiteral("Set PublishingMode"), status.statusCode());
        return quint32(status.statusCode());
    };
    m_requestedPublishing = enabled;
    // Counted before the call for the same reason as the settings: the callback may run at once.
    ++m_publishingUnanswered;
    callEverySubscription(set, [this, enabled, request, taken](const QMap<quint32, quint32>& statuses) {
        --m_publishingUnanswered;
        const bool newest = request > m_publishingTaken;
        const bool took = takeAnswers(statuses, enabled, newest, m_publishingEnabled, m_serverPublishing,
            [](bool a, bool b) { return a == b; });
        if (took && newest)
            m_publishingTaken = request;
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            if (OpcUa_IsBad(it.value()))
                m_log.forServer(int(it.key()))
                    .warning(serverPublishingEnabled(it.key())
                            ? tr("The server refused the publishing mode; publishing stays enabled")
                            : tr("The server refused the publishing mode; publishing stays disabled"));
        }
        if (!took)
            return;
        emitServerSettingsChanged();
        if (taken)
            taken();
    });
}

QzenDaItem QzenDaModel::defaultItem() const
{
    QzenDaItem item;
    const QVariant sampling = m_app->setting(QLatin1String(QzenDaKey::SamplingIntervalDefault));
    // The fallbacks for missing settings are an interval of 250 milliseconds, a queue of one value
    // and discarding the oldest.
    item.samplingInterval = sampling.isValid() ? sampling.toDouble() : 250.0;
    const QVariant queue = m_app->setting(QLatin1String(QzenDaKey::QueueSizeDefault));
    item.queueSize = queue.isValid() ? queue.toUInt() : 1u;
    const QVariant discard = m_app->setting(QLatin1String(QzenDaKey::DiscardPolicyDefault));
    item.discardOldest = discard.isValid() ? discard.toBool() : true;
    const QString mode = m_app->setting(QLatin1String(QzenDaKey::MonitoringModeDefault)).toString();
    // The numbers are those of the OPC UA monitoring modes: 0 disabled, 1 sampling, 2 reporting. A
    // missing or unknown text gives 2.
    item.monitoringMode = mode == QLatin1String("Disabled") ? 0 : mode == QLatin1String("Sampling") ? 1 : 2;
    return item;
}

QStringList QzenDaModel::mimeTypes() const
{
    return {QString::fromLatin1(QzenNodeInformationMimeType)};
}

bool QzenDaModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    m_log.debug(QStringLiteral("QzenDaModel::dropMimeData"));
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    QStringList names;
    QList<int> nodeClasses;
    m_app->decodeNodeInformation(data, &serverId, &nodeIds, &names, &nodeClasses);
    // The drop is reported as handled even when it holds no usable node; nothing is added then.
    if (serverId < 0 || nodeIds.isEmpty())
        return true;
    // One object: its variables instead, when the user wants them (found on the worker).
    if (nodeIds.size() == 1 && nodeClasses.value(0) == OpcUa_NodeClass_Object
        && Qzen::question(nullptr, tr("Recursively Add Nodes"),
               tr("This will recursively add all variables and variable types that are referenced hierarchically "
                  "by '%1' to the DA view.\nThis might take a long time, do you want to continue?")
                   .arg(fullText(nodeIds.first())),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes) {
        if (m_app->session(quint32(serverId)))
            addChildrenOf(quint32(serverId), nodeIds.first());
        return true;
    }
    QList<QzenDaItem> items;
    // A single object whose question was answered with No also comes here and is added as an item
    // itself.
    const QzenDaItem defaults = defaultItem();
    for (int i = 0; i < nodeIds.size(); ++i) {
        QzenDaItem item = defaults;
        item.nodeId = nodeIds.at(i);
        // value() gives an empty name when there are fewer names than node ids.
        item.displayName = names.value(i);
        items.append(item);
    }
    addItems(quint32(serverId), items);
    return true;
}

void QzenDaModel::addChildrenOf(quint32 serverId, const UaNodeId& object)
{
    bool ok = false;
    quint32 max = m_app->setting(QLatin1String(QzenSettingKey::MaxRecursiveChildNodes), 1000).toUInt(&ok);
    // Zero or a setting that is not a number lifts the limit; a missing setting gives 1000.
    if (!ok || max == 0)
        max = 0xFFFFFFFFu;
    const int maxBrowseNext = qzenMaxBrowseNextCalls(m_app);
    // As for addItemWithName: the object's id is of the namespace table of now, the ids found of the
    // table at the browse.
    int epoch = 0;
    // The list of changes is ignored here; the call serves to learn the present epoch, from which
    // the job looks for later changes.
    namespaceChangesSince(*m_state, serverId, 0, &epoch);
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(serverId,
        [this, serverId, object, max, maxBrowseNext, state, epoch](
            UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            UaNodeId start = object;
            int seen = epoch;
            // Moves the start node to the namespace table in force at the browse. `seen` then
            // holds the epoch the found ids belong to.
            if (!mapNamespace(namespaceChangesSince(*state, serverId, epoch, &seen), start))
                return [this, serverId, object]() { namespaceGone(serverId, object); };
            QzenVariablesBelow below = qzenVariablesBelow(session, settings, start, max, maxBrowseNext);
            return [this, serverId, object, below, seen]() mutable {
                // The table may have changed again between the browse and this step, so the ids
                // found are mapped once more, from `seen` on.
                const QVector<NamespaceMap> changes = namespaceChangesSince(*m_state, serverId, seen, nullptr);
                // Backwards, because removeAt shifts the entries behind it: removing index 2
                // leaves 1 and 0 where they were. Names are removed together with ids, as the two
                // lists are paired by index below.
                for (int i = below.nodes.size() - 1; i >= 0 && !changes.isEmpty(); --i) {
                    // Copied first, since mapNamespace changes the id in place and the message
                    // needs the former one.
                    const UaNodeId taken = below.nodes.at(i);
                    if (!mapNamespace(changes, below.nodes[i])) {
                        namespaceGone(serverId, taken);
                        below.nodes.removeAt(i);
                        below.displayNames.removeAt(i);
                    }
                }
                // A failed browse does not discard the rest: the variables found elsewhere are
                // still added.
                if (below.failedBrowses > 0)
                    m_log.forServer(int(serverId))
                        .error(tr("Browsing the variables below '%1' failed [ret = %2]")
                                   .arg(fullText(object), statusName(below.status)));
                if (below.limited)
                    m_log.forServer(int(serverId))
                        .information(tr("Maximum number of matching child nodes reached (setting '%1')")
                                         .arg(QLatin1String(QzenSettingKey::MaxRecursiveChildNodes)));
                QList<QzenDaItem> items;
                const QzenDaItem defaults = defaultItem();
                for (int i = 0; i < below.nodes.size(); ++i) {
                    QzenDaItem item = defaults;
                    item.nodeId = below.nodes.at(i);
                    item.displayName = below.displayNames.value(i);
                    items.append(item);
                }
                addItems(serverId, items);
            };
        });
}
