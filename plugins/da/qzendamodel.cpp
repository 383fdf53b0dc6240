// The data access model: construction, the teardown of its subscriptions, and its worker.
#include "qzendamodel_p.h"

using namespace QzenDaModelPrivate;
using namespace UaClientSdk;

QzenDaModel::QzenDaModel(QzenApplicationInterface* app, bool showDate, QObject* parent)
    : QAbstractItemModel(parent), m_app(app), m_log(logSource()), m_callback(new QzenSubscriptionProxy(this)),
      m_worker(app), m_results(std::make_unique<QObject>())
{
    // 0 (or less) asks the server for its fastest rate; only a missing or unreadable setting keeps 1000.
    bool intervalRead = false;
    const double interval
        = m_app->setting(QLatin1String(QzenDaKey::PublishingIntervalDefault)).toDouble(&intervalRead);
    m_settings.publishingInterval = intervalRead ? interval : 1000.0;
    m_settings.maxNotificationsPerPublish
        = m_app->setting(QLatin1String(QzenDaKey::MaxNotificationsPerPublishDefault)).toUInt();
    if (interval > 0) {
        const double sessionTimeout = m_app->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toInt();
        const double lifetime = sessionTimeout / interval;
        m_settings.lifetimeCount = lifetime < 3 ? 3u : static_cast<quint32>(std::min(lifetime, 4294967295.0));
        const double publishTimeout = m_app->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toUInt();
        const quint32 keepAlive = static_cast<quint32>(std::min(5000.0, publishTimeout / 3.0) / interval);
        m_settings.maxKeepAliveCount = keepAlive == 0 ? 1 : keepAlive;
    }
    const QVariant enabled = m_app->setting(QLatin1String(QzenDaKey::PublishingEnabledDefault));
    m_publishingEnabled = enabled.isValid() ? enabled.toBool() : true;
    m_showUtc = m_app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps)).toBool();
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Compiled once: a project restores a model per view.
    static const QRegularExpression minutes(QStringLiteral(":m+(:s+(.z+)?)?"));
    format.replace(minutes, QStringLiteral(":mm:ss.zzz"));
    if (showDate)
        format = QStringLiteral("%1 ").arg(QLocale::system().dateFormat(QLocale::ShortFormat)) + format;
    m_timeFormat = format;
}

QzenDaModel::~QzenDaModel()
{
    // No notification reaches the model from now on, nor a result of its work.
    m_callback->detach();
    m_results.reset();
    // The work queued so far first (bounded): the deletions among it may leave orphans.
    bool settled = m_worker.wait();
    QMap<quint32, SubscriptionEntry> entries;
    QMap<quint32, QList<UaSubscription*>> orphans;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        entries.swap(m_subscriptions);
        orphans.swap(m_orphans);
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->subscription)
            orphans[it.key()].append(it->subscription);
    }
    // Deletions that did not end (or were refused) leave subscriptions naming the proxy: it stays.
    auto left = std::make_shared<QAtomicInt>(0);
    for (const RemovedOrphan& removed : qAsConst(m_removedOrphans)) {
        // Of a removed server: deleted only in the very session it was made in.
        if (removed.session && m_app->session(removed.serverId) == removed.session)
            orphans[removed.serverId].append(removed.subscription);
        else
            left->ref();
    }
    m_removedOrphans.clear();
    for (auto it = orphans.cbegin(); it != orphans.cend(); ++it) {
        if (!m_app->session(it.key())) {
            // Gone with its server node, or going: its subscriptions may still name the proxy.
            left->ref();
            continue;
        }
        const QzenPluginLog log = m_log.forServer(int(it.key()));
        for (UaSubscription* subscription : it.value()) {
            left->ref();
            m_worker.post(
                this, it.key(), [subscription, log, left](UaSession& session, ServiceSettings& settings) mutable {
                    noteServiceCall();
                    const UaStatus status = session.deleteSubscription(settings, &subscription, 0);
                    logServiceResult(log, QStringLiteral("Deleting subscription"), status.statusCode());
                    if (status.statusCode() != OpcUa_BadConnectionClosed)
                        left->deref();
                    return QzenWorker::Apply();
                });
        }
    }
    settled = m_worker.wait() && settled;
    m_worker.close();
    if (settled && left->loadAcquire() == 0)
        delete m_callback;
}

void QzenDaModel::submitWork(quint32 serverId, QzenWorker::Work work)
{
    m_worker.post(m_results.get(), serverId,
        [work = std::move(work)](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            noteServiceCall();
            return work(session, settings);
        });
}

bool QzenDaModel::idle() const
{
    return m_worker.pending() == 0;
}

bool QzenDaModel::waitForWork()
{
    return m_worker.wait();
}

int QzenDaModel::guiThreadServiceCalls()
{
    return g_guiThreadServiceCalls.loadRelaxed();
}

// ---- table
// ---- rows
// ---- SDK callbacks
// ---- settings and drops
// ---- monitoring parameters and modes
