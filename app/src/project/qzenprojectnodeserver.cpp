#include "qzenprojectnodeserver.h"
#include "qzensessionuse_p.h"

#include "qzenendpointchoice.h"
#include "qzentypecache.h"
#include "qzenuserpassworddlg.h"

#include <uawidgets/qzenuastring.h>
#include <app/qzenaddressspacemodel.h>
#include <app/qzenapplicationinterface.h>
#include <app/qzencertificatedialog.h>
#include <app/qzenlog.h>
#include <app/qzenpkistoremanager.h>
#include <opcua_identifiers.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uastructurecore.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uafilters.h>
#include <uabase/uastatuscode.h>
#include <uabase/uauseridentitytoken.h>
#include <uabase/uavariant.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenwait.h>

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QPainter>
#include <QPushButton>
#include <QRecursiveMutex>
#include <QSet>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cstring>
#include <memory>
#include <thread>

using UaClientSdk::UaClient;

namespace {

std::atomic<unsigned int> g_nextProjectServerId{0};
QzenServerCertificateCheck* g_certificateCheck = nullptr;

const OpcUa_UInt32 ModelChangeSubscriptionHandle = 0xFFFFFFFE;
const OpcUa_UInt32 ServerObject = 2253;
const OpcUa_UInt32 AttributeEventNotifier = 12;
const OpcUa_UInt32 AttributeValue = 13;

// Asks through the question seam when the stores do not validate the certificate.
class DefaultCertificateCheck : public QzenServerCertificateCheck
{
public:
    Answer check(const QzenServerCertificateQuestion& question) override
    {
        OpcUa_StatusCode error = question.validationError;
        if (!question.tls) {
            UaStatus result(OpcUa_BadInvalidState);
            if (question.securityInfo) {
                UaClientSdk::SessionSecurityInfo info(*question.securityInfo);
                info.ServerCertificate = question.certificate;
                result = info.verifyServerCertificate(nullptr);
            }
            if (result.isGood())
                return Trusted;
            error = result.statusCode();
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (question.duringConnect)
            buttons |= QMessageBox::YesToAll;
        const QString text = QCoreApplication::translate("QzenProjectNodeServer",
            "The certificate of the server '%1' (%2) could not be validated: %3.\n\nUse it anyway? 'Yes to All' "
            "accepts it until the next disconnect.")
                                 .arg(question.serverApplicationName, question.endpointUrl,
                                     Qzen::toQString(UaStatusCode::displayText(error)));
        switch (Qzen::warning(nullptr,
            QCoreApplication::translate("QzenProjectNodeServer", "Untrusted Server Certificate"), text, buttons,
            QMessageBox::No)) {
        case QMessageBox::Yes: return Accepted;
        case QMessageBox::YesToAll: return AcceptedForSession;
        default: return Rejected;
        }
    }
};

} // namespace

// ------------------------------------------------------------------------------------------------
// What outlives the node while its background work runs

namespace {

std::atomic<int> g_endingSessions{0};

QVariant applicationSetting(const char* key)
{
    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    return app ? app->setting(QLatin1String(key), QVariant()) : QVariant();
}

QString nodeText(const char* text)
{
    return QCoreApplication::translate("QzenProjectNodeServer", text);
}

} // namespace

// The session's and the model change subscription's callbacks reach the node through it, only while
// the node lives; the server's worker runs its jobs on it. The node's destructor hands it (with the
// session and, when still busy, the type cache) to a clean-up thread when its work outlives the
// node's bounded wait: nothing of the node is touched after it went.
struct QzenProjectNodeServer::Core : public UaClientSdk::UaSessionCallback, public UaClientSdk::UaSubscriptionCallback
{
    explicit Core(QzenProjectNodeServer* owner) : node(owner), serverId(owner->m_projectServerId) {}

    // Callbacks (SDK threads): forwarded while the node lives. The node closes its questions before
    // it detaches, so a callback waiting for the GUI thread ends at once.
    void connectionStatusChanged(OpcUa_UInt32 id, UaClient::ServerStatus status) override
    {
        QMutexLocker lock(&relayMutex);
        if (node)
            node->connectionStatusChanged(id, status);
    }
    bool connectError(OpcUa_UInt32 id, UaClient::ConnectServiceType type, const UaStatus& error, bool clientSide) override
    {
        QMutexLocker lock(&relayMutex);
        return node && node->connectError(id, type, error, clientSide);
    }
    bool confirmServerCertificateChange(OpcUa_UInt32 id, UaClientSdk::SessionSecurityInfo& info) override
    {
        QMutexLocker lock(&relayMutex);
        return node && node->confirmServerCertificateChange(id, info);
    }
    bool confirmServerCertificate(OpcUa_UInt32 id, const UaByteString& certificate, bool force) override
    {
        QMutexLocker lock(&relayMutex);
        return node && node->confirmServerCertificate(id, certificate, force);
    }
    bool sslCertificateValidationFailed(OpcUa_UInt32 id, const UaStatusCode& status, const UaByteString& certificate) override
    {
        QMutexLocker lock(&relayMutex);
        return node && node->sslCertificateValidationFailed(id, status, certificate);
    }
    void subscriptionStatusChanged(OpcUa_UInt32 handle, const UaStatus& status) override
    {
        QMutexLocker lock(&relayMutex);
        if (node)
            node->subscriptionStatusChanged(handle, status);
    }
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32 handle, UaEventFieldLists& events) override
    {
        QMutexLocker lock(&relayMutex);
        if (node)
            node->newEvents(handle, events);
    }

    // GUI thread, from the node's destructor: no callback reaches the node after it returns.
    void detach()
    {
        closing = true;
        QMutexLocker lock(&relayMutex);
        node = nullptr;
    }

    // Any thread: a job on the server's worker (one thread, in order), none once the node went.
    void start(std::function<void()> job)
    {
        QMutexLocker lock(&workerMutex);
        if (!closing)
            worker.get()->start(std::move(job));
    }

    // Any thread: runs on the GUI thread later, while the node lives.
    static void onGui(Core* core, std::function<void(QzenProjectNodeServer*)> job)
    {
        QCoreApplication* app = QCoreApplication::instance();
        std::weak_ptr<Core> weak = core->self;
        if (app)
            QMetaObject::invokeMethod(app, [weak, job] {
                const std::shared_ptr<Core> alive = weak.lock();
                if (alive && alive->node && !alive->closing)
                    job(alive->node);
            }, Qt::QueuedConnection);
    }

    void log(int level, const QString& text, const QString& source = QString()) const
    {
        logMessage(level, text, source.isEmpty() ? nodeText("Server Node") : source, int(serverId));
    }

    static QString statusText(OpcUa_StatusCode code)
    {
        if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
            return app->statusCodeText(code);
        return Qzen::toQString(UaStatusCode::displayText(code));
    }

    // Without the lock: a registration holds it through its calls.
    bool hasModelChangeSubscription() const { return subscribed; }
    void registerModelChangeEvents();
    void unregisterModelChangeEvents();
    void reloadAddressSpace();

    // The node's destructor, after its bounded wait: ends what is left on a thread of its own.
    static void end(std::shared_ptr<Core> core, int callTimeout);

    // GUI thread only (the relay reads it under its lock).
    QzenProjectNodeServer* node;
    const unsigned int serverId;
    UaClientSdk::UaSession* session = nullptr;
    // Let go by the node when idle in time, else by the clean-up; work that holds a share of it
    // (a browse) deletes it when it ends.
    std::shared_ptr<QzenTypeCache> typeCache;
    std::weak_ptr<Core> self;
    std::atomic<bool> closing{false};
    QRecursiveMutex relayMutex;
    QMutex workerMutex;
    // The model change subscription (a registration may run while SDK threads look at it).
    mutable QMutex mutex;
    UaClientSdk::UaSubscription* modelChangeSubscription = nullptr;
    std::atomic<bool> subscribed{false};
    // Declared last: destroyed (joined) first.
    QzenLazyPool worker;
};

struct QzenProjectNodeServer::EndpointQuery
{
    unsigned int serverId = 0;
    UaString url;
    // The setting's DiscoveryUrls, tried when the endpoint URL does not answer.
    QStringList discoveryUrls;
    int timeoutMs = 0;
    bool disableCertificateUsage = false;
    // Results: the endpoints, the endpoint URL's failure (empty when it answered) and the URL whose
    // endpoints were taken.
    UaEndpointDescriptions endpoints;
    QString urlFailure;
    QString from;
    QFuture<UaStatus> future;
};

void QzenProjectNodeServer::Core::end(std::shared_ptr<Core> core, int callTimeout)
{
    ++g_endingSessions;
    // Nothing of the application is read here: the window may be gone before this ends.
    std::thread([core, callTimeout] {
        // Blocking here is fine: this thread is the clean-up's own.
        core->worker.waitForDone();
        core->typeCache.reset(); // stopped: its running read is the last
        UaClientSdk::UaSession* session = core->session;
        core->session = nullptr;
        if (session) {
            UaClientSdk::ServiceSettings settings;
            settings.CallTimeout = callTimeout;
            if (session->connectionStatus() != UaClient::Disconnected)
                session->disconnect(settings, OpcUa_True);
            // Deleted now, or by the last document work that still uses it.
            Qzen::retireSession(session);
        }
        --g_endingSessions;
    }).detach();
}

int QzenProjectNodeServer::endingSessions()
{
    return g_endingSessions;
}

bool QzenProjectNodeServer::waitForEndedSessions(int timeoutMs)
{
    return Qzen::waitUntil([] { return g_endingSessions == 0; }, timeoutMs);
}

QzenServerCertificateCheck* QzenServerCertificateCheck::instance()
{
    static DefaultCertificateCheck defaultCheck;
    return g_certificateCheck ? g_certificateCheck : &defaultCheck;
}

void QzenServerCertificateCheck::install(QzenServerCertificateCheck* check)
{
    g_certificateCheck = check;
}

// ------------------------------------------------------------------------------------------------
// Construction

QzenProjectNodeServer::QzenProjectNodeServer(const QzenDiscoverySetting& setting)
    : QzenProjectNode(setting.displayName)
    , m_setting(setting)
    , m_projectServerId(g_nextProjectServerId++)
    , m_sessionAcceptance(std::make_unique<QzenTemporaryCertificateAcceptance>())
{
    m_core = std::make_shared<Core>(this);
    m_core->self = m_core;
    m_session = m_core->session = new UaClientSdk::UaSession();
    m_retrieveIcons = this->setting(QStringLiteral("General.RetrieveIcons")).toBool();
    m_core->typeCache = std::make_shared<QzenTypeCache>(int(m_projectServerId), m_session);
    m_typeCache = m_core->typeCache.get();

    // Once per process: each registration normalizes its name, which adds up over thousands of servers.
    static const bool registered = [] {
        qRegisterMetaType<UaStatusCode>("UaStatusCode");
        qRegisterMetaType<UaByteString>("UaByteString");
        qRegisterMetaType<UaClient::ConnectServiceType>("UaClientSdk::UaClient::ConnectServiceType");
        qRegisterMetaType<UaClient::ServerStatus>("UaClientSdk::UaClient::ServerStatus");
        qRegisterMetaType<UaStatus>("UaStatus");
        qRegisterMetaType<UaPkiCertificate>("UaPkiCertificate");
        qRegisterMetaType<OpcUa_UInt32>("OpcUa_UInt32");
        qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
        qRegisterMetaType<NamespaceMap>("NamespaceMap");
        qRegisterMetaType<UaNodeId>("UaNodeId");
        qRegisterMetaType<OpcUa_Byte>("OpcUa_Byte");
        // Item models hand the node out as the application's interface; value editors take its base.
        return QMetaType::registerConverter<QzenTypeCacheInterface*, QzenDataTypeSource*>(
            [](QzenTypeCacheInterface* types) -> QzenDataTypeSource* { return types; });
    }();
    Q_UNUSED(registered);

    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &QzenProjectNodeServer::sltRetryConnect);
    connect(&m_endpointWatcher, &QFutureWatcherBase::finished, this, &QzenProjectNodeServer::sltConnectServerContinue);
}

QzenProjectNodeServer::~QzenProjectNodeServer()
{
    // From here on callbacks answer without asking and no longer reach this node; those already
    // waiting for this thread are answered at once.
    m_closing = true;
    m_questions.close();
    m_retryTimer.stop();
    // A running endpoint query owns its state; its end is no longer watched.
    m_endpointWatcher.disconnect(this);
    m_core->detach();
    m_core->worker.clear();
    m_typeCache->stop();
    // The worker's and the cache's running calls end within the call time-out; what outlives that
    // wait ends on the clean-up's thread, which owns the session, the worker and the cache by then.
    const std::shared_ptr<Core> core = m_core;
    const int timeout = qMax(0, callTimeout());
    // Deleted here unless work of another thread (a browse) still holds it.
    if (Qzen::waitAnsweringCalls([core] { return core->worker.idle() && core->typeCache->isIdle(); }, this, timeout))
        core->typeCache.reset();
    m_typeCache = nullptr;
    m_session = nullptr;
    Core::end(core, timeout);
    m_core.reset();
}

std::shared_ptr<QzenTypeCache> QzenProjectNodeServer::typeCacheShare() const
{
    return m_core ? m_core->typeCache : nullptr;
}

bool QzenProjectNodeServer::onGuiThread() const
{
    return QThread::currentThread() == thread();
}

void QzenProjectNodeServer::onWorker(std::function<void()> job)
{
    if (!m_closing)
        m_core->start(std::move(job));
}

int QzenProjectNodeServer::callTimeout() const
{
    return setting(QStringLiteral("General.CallTimeout")).toInt();
}

// ------------------------------------------------------------------------------------------------
// Helpers

QVariant QzenProjectNodeServer::setting(const QString& key) const
{
    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    return app ? app->setting(key, QVariant()) : QVariant();
}

void QzenProjectNodeServer::log(int level, const QString& text, const QString& source) const
{
    logMessage(level, text, source.isEmpty() ? tr("Server Node") : source, int(m_projectServerId));
}

QString QzenProjectNodeServer::statusText(OpcUa_StatusCode code) const
{
    if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
        return app->statusCodeText(code);
    return Qzen::toQString(UaStatusCode::displayText(code));
}

void QzenProjectNodeServer::emitChanged(const NamespaceMap& map)
{
    emit serverNodeChanged(this, m_widget, m_status, m_projectServerId, map);
}

unsigned QzenProjectNodeServer::step(Qzen::ConnectionEvent event)
{
    Qzen::ConnectionFacts facts;
    facts.automatic = m_automaticConnect;
    facts.cancelled = m_connectCancelled;
    facts.modelChangeSubscribed = hasModelChangeSubscription();
    facts.sessionActive = sessionActive();
    const Qzen::ConnectionStep next = Qzen::connectionStep(m_status, event, facts);
    NamespaceMap map;
    if (next.actions & Qzen::ClearTypeCache)
        m_typeCache->clear();
    if (next.actions & Qzen::RegisterModelChange) {
        Core* core = m_core.get();
        onWorker([core] { core->registerModelChangeEvents(); });
    }
    if (next.actions & Qzen::RenewNamespaceTable)
        map = renewNamespaceTable();
    if (next.actions & Qzen::StopRetryTimer)
        m_retryTimer.stop();
    if ((next.actions & Qzen::StartRetryTimer) && !m_retryTimer.isActive())
        m_retryTimer.start(int(setting(QStringLiteral("General.WatchdogTime")).toUInt()));
    if (next.actions & Qzen::RetrySoon) {
        // The stored password stays until a typed one was taken by the server.
        m_passwordRefused = true;
        m_retryTimer.start(1);
    }
    // A certificate accepted for a session ends with it, also when the connect ended without one.
    if (next.status == QzenDisconnected || next.status == QzenConnectionError) {
        m_certificateAcceptedForSession = false;
        m_sessionAcceptance->clear();
    }
    m_status = next.status;
    if (next.actions & Qzen::EmitChanged)
        emitChanged(map);
    return next.actions;
}

QzenPkiStoreManager* QzenProjectNodeServer::pkiStore(int storeIndex) const
{
    QzenPkiStoreManager* own = QzenPkiStoreManager::store(0);
    if (own && storeIndex > 0 && storeIndex <= own->gdsStores().size() && own->gdsStores().at(storeIndex - 1))
        return own->gdsStores().at(storeIndex - 1);
    return own;
}

QStringList QzenProjectNodeServer::namespaceTable() const
{
    QMutexLocker lock(&m_namespaceMutex);
    return m_namespaceTable;
}

void QzenProjectNodeServer::setNamespaceTable(const QStringList& table)
{
    QMutexLocker lock(&m_namespaceMutex);
    m_namespaceTable = table;
}

int QzenProjectNodeServer::namespaceIndex(const QString& namespaceUri) const
{
    QMutexLocker lock(&m_namespaceMutex);
    return m_namespaceTable.indexOf(namespaceUri);
}

QString QzenProjectNodeServer::namespaceUri(int namespaceIndex) const
{
    QMutexLocker lock(&m_namespaceMutex);
    return namespaceIndex >= 0 && namespaceIndex < m_namespaceTable.size() ? m_namespaceTable.at(namespaceIndex)
                                                                           : QString();
}

QIcon QzenProjectNodeServer::icon() const
{
    auto overlaid = [](const char* overlay) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, QIcon(QStringLiteral(":/images/serverconnect.png")).pixmap(16, 16));
        painter.drawPixmap(0, 0, QIcon(QString::fromLatin1(overlay)).pixmap(16, 16));
        painter.end();
        return QIcon(pixmap);
    };
    switch (m_status) {
    case QzenDisconnected: return QIcon(QStringLiteral(":/images/serverconnect.png"));
    case QzenConnecting: return QIcon(QStringLiteral(":/images/serverconnect_creating.png"));
    case QzenConnected:
    case QzenNewSessionCreated: return QIcon(QStringLiteral(":/images/serverconnect_established.png"));
    case QzenConnectionError: return overlaid(":/images/contact_busy_overlay.png");
    case QzenConnectionInterrupted: return overlaid(":/images/status_unknown_overlay.png");
    }
    return QIcon();
}

int QzenProjectNodeServer::nodeType() const
{
    return ServerNode;
}

// ------------------------------------------------------------------------------------------------
// Connect

struct QzenProjectNodeServer::DisconnectOutcome
{
    std::atomic<bool> done{false};
    UaStatus result;
};

bool QzenProjectNodeServer::sessionActive() const
{
    return (m_pendingDisconnect && !m_pendingDisconnect->done.load()) || (m_session && m_session->isServerConnected());
}

void QzenProjectNodeServer::connectServer(bool automatic)
{
    // A disconnect that was given up on still ends the old session: a connect now would be
    // refused by it, or ended by it. It is waited for first.
    if ((m_status == QzenConnectionError || m_status == QzenDisconnected) && sessionActive()) {
        disconnectServer();
        if (sessionActive()) {
            log(QzenLogError, tr("The previous session has not ended yet; connect again later."));
            if (!automatic)
                Qzen::warning(nullptr, tr("Connection failed"),
                    tr("The previous session of this server has not ended yet (its server does not answer).\n"
                       "Connect again later."));
            return;
        }
    }
    // The session already connects or is connected: it would refuse a second connect, and the
    // node would show an error over the session that runs.
    if (m_status != QzenConnectionError && m_status != QzenDisconnected && m_session->isServerConnected()) {
        log(QzenLogInformation, tr("The server is already connected or connecting."));
        return;
    }
    // A query that a disconnect cancelled may still run: it was for that connect, not this one.
    const bool queryCancelled = m_connectCancelled;
    m_connectCancelled = false;
    m_lastConnectError.clear();
    m_connectUrl = UaString(m_setting.endpoint().EndpointUrl);
    m_automaticConnect = automatic;
    if (!(step(Qzen::ConnectionEvent::ConnectRequested) & Qzen::StartConnect))
        return;
    if (m_setting.reverseConnect) {
        sltConnectServerContinue();
        return;
    }
    // A query still running for a connect not cancelled continues this connect; a cancelled one
    // ends on its own, unwatched.
    if (m_endpointWatcher.isRunning() && !queryCancelled)
        return;
    // The query owns what it reads and writes: it may outlive this node.
    auto query = std::make_shared<EndpointQuery>();
    query->serverId = m_projectServerId;
    query->url = m_connectUrl;
    const OpcUa_ApplicationDescription& server = m_setting.endpoint().Server;
    for (OpcUa_Int32 i = 0; i < server.NoOfDiscoveryUrls; ++i)
        query->discoveryUrls << Qzen::toQString(server.DiscoveryUrls[i]);
    query->timeoutMs = setting(QStringLiteral("General.ConnectTimeout")).toInt();
    query->disableCertificateUsage = setting(QStringLiteral("General.DisableError.CertificateUsage")).toBool();
    query->future = QtConcurrent::run([query] { return queryEndpoints(*query); });
    m_query = query;
    m_endpointWatcher.setFuture(query->future);
}

UaStatus QzenProjectNodeServer::queryEndpoints(EndpointQuery& query)
{
    UaClientSdk::ServiceSettings serviceSettings;
    serviceSettings.CallTimeout = query.timeoutMs;
    UaClientSdk::SessionSecurityInfo securityInfo;
    if (query.disableCertificateUsage)
        securityInfo.DisableErrorCertificateUsage = true;
    UaStatus result;
    query.urlFailure.clear();
    query.from = Qzen::toQString(query.url);
    {
        UaClientSdk::UaDiscovery discovery;
        result = discovery.getEndpoints(serviceSettings, query.url, securityInfo, query.endpoints);
    }
    if (result.isGood())
        return result;
    query.urlFailure = Qzen::toQString(UaStatusCode::displayText(result.statusCode()));
    if (query.discoveryUrls.isEmpty())
        return result;
    logMessage(QzenLogInformation, tr("GetEndpoints on EndpointUrl failed with '%1', retrying on all DiscoveryUrls")
                                       .arg(Qzen::toQString(UaStatusCode::displayText(result.statusCode()))),
        tr("Server Node"), int(query.serverId));
    for (const QString& url : query.discoveryUrls) {
        UaClientSdk::UaDiscovery discovery;
        result = discovery.getEndpoints(serviceSettings, Qzen::toUaString(url), securityInfo, query.endpoints);
        if (result.isGood()) {
            query.from = url;
            return result;
        }
    }
    // The failure at the endpoint URL is the one the user asked for.
    return result;
}

void QzenProjectNodeServer::sltConnectServerContinue()
{
    // Also reached at once for reverse connect.
    if (m_closing || !(step(Qzen::ConnectionEvent::EndpointsArrived) & Qzen::ContinueConnect))
        return;
    QzenPkiStoreManager* store = pkiStore(m_setting.pkiStoreIndex);
    const QString urlText = Qzen::toQString(m_connectUrl);
    const OpcUa_EndpointDescription& endpoint = m_setting.endpoint();
    const QString policy = Qzen::toQString(endpoint.SecurityPolicyUri);
    const OpcUa_Int32 securityMode = UaStructureCore::enumValue(endpoint.SecurityMode);
    if (securityMode < OpcUa_MessageSecurityMode_Invalid || securityMode > OpcUa_MessageSecurityMode_SignAndEncrypt) {
        log(QzenLogError, tr("Invalid MessageSecurityMode %1 in the server settings.").arg(securityMode));
        abortConnect();
        return;
    }
    UaByteString serverCertificate;
    QString serverApplicationUri;

    if (m_setting.reverseConnect) {
        serverCertificate = UaByteString(endpoint.ServerCertificate);
    } else {
        if (!m_query) {
            abortConnect();
            return;
        }
        const EndpointQuery& query = *m_query;
        const UaStatus result = query.future.result();
        if (!result.isGood()) {
            log(QzenLogError, tr("Could not connect to server: ") + statusText(result.statusCode()));
            m_lastConnectError = tr("GetEndpoints at %1 failed: %2").arg(urlText, query.urlFailure);
            // An automatic connect retries quietly; the user's own connect is told what failed.
            if (!m_automaticConnect)
                Qzen::warning(nullptr, tr("Connection failed"),
                    tr("The server could not be reached.\n%1").arg(m_lastConnectError));
            step(Qzen::ConnectionEvent::EndpointQueryFailed);
            return;
        }
        const QzenEndpointChoice choice = qzenChooseEndpoint(query.endpoints, urlText, policy, int(securityMode));
        for (const QString& line : choice.debugLines)
            log(10, line);
        serverApplicationUri = choice.applicationUri;
        m_serverApplicationName = choice.applicationName;
        serverCertificate = choice.exactCertificate;
        log(10, tr("ApplicationUri: '%1'").arg(serverApplicationUri));
        if (!choice.policyAndModeFound) {
            log(QzenLogError, tr("The server does not support the configured security policy '%1'.").arg(policy));
            if (Qzen::warning(nullptr, tr("Unsupported Security Policy"),
                    tr("The connection cannot be established, because the server does not support the configured "
                       "security policy.\nPlease try another configuration or press 'Ignore' to force trying to "
                       "connect."),
                    QMessageBox::Ok | QMessageBox::Ignore, QMessageBox::Ok)
                != QMessageBox::Ignore) {
                abortConnect();
                return;
            }
        }
        if (!choice.exactFound && choice.firstCertificate.length() > 0) {
            // Endpoints of a DiscoveryUrl: the endpoint URL's own failure comes first.
            const QString cause = query.urlFailure.isEmpty()
                ? QString()
                : tr("GetEndpoints at %1 failed: %2. The endpoints were read from %3.\n")
                      .arg(urlText, query.urlFailure, query.from);
            if (choice.policyAndModeFound)
                Qzen::warning(nullptr, tr("URL not found"),
                    cause + tr("There was no exact match for the specified URL in the server's endpoints, using the first "
                       "server certificate found for connecting."));
            else
                Qzen::warning(nullptr, tr("Endpoint not found"),
                    cause + tr("There was no match for the specified SecurityPolicy / MessageSecurityMode in the server's "
                       "endpoints, using the first server certificate found for connecting."));
            serverCertificate = choice.firstCertificate;
        }
    }

    // User identity
    bool cancelled = false;
    UaUserIdentityToken* token = userIdentityToken(m_setting, true, &cancelled);
    if (!token) {
        if (cancelled)
            log(QzenLogInformation, tr("Aborting connection attempt"));
        abortConnect();
        return;
    }
    switch (token->getTokenType()) {
    case 1: {
        auto* user = static_cast<UaUserIdentityTokenUserPassword*>(token);
        m_securityInfo.useUserNameIdentity(user->userName, user->password);
        break;
    }
    case 2: {
        auto* certificate = static_cast<UaUserIdentityTokenCertificate*>(token);
        m_securityInfo.useCertificateIdentity(certificate->userCertificate, certificate->privateKey);
        break;
    }
    default: m_securityInfo.useAnonymousIdentity(); break;
    }
    delete token;

    // Stores and the own certificate
    if (store) {
        const QString base = store->pkiPath();
        m_securityInfo.setupOpenSslCertificateStore(Qzen::toUaString(base + QStringLiteral("/trusted/crl")),
            Qzen::toUaString(base + QStringLiteral("/trusted/certs")), Qzen::toUaString(base + QStringLiteral("/issuers/crl")),
            Qzen::toUaString(base + QStringLiteral("/issuers/certs")));
        m_securityInfo.setupTlsIssuerStore(
            Qzen::toUaString(base + QStringLiteral("/tls_issuers/crl")), Qzen::toUaString(base + QStringLiteral("/tls_issuers/certs")));
    }
    if (securityMode != OpcUa_MessageSecurityMode_None
        || setting(QStringLiteral("General.ForceSendClientCertificate")).toBool()) {
        const UaStatus result = store ? m_securityInfo.readClientCertificateFiles(Qzen::toUaString(store->certificateFile()),
                                            Qzen::toUaString(store->privateKeyFile()), Qzen::toUaString(store->privateKeyPassword()))
                                      : UaStatus(OpcUa_BadConfigurationError);
        if (!result.isGood()) {
            log(QzenLogError, tr("Loading application instance certificate and private key failed."));
            abortConnect();
            return;
        }
    }

    // Security of the session
    m_securityInfo.ServerCertificate = serverCertificate;
    if (setting(QStringLiteral("General.DisableError.CertificateUsage")).toBool())
        m_securityInfo.DisableErrorCertificateUsage = true;
    qDebug() << QStringLiteral("Try connect using SecurityPolicy '%1', MessageSecurityMode '%2'")
                    .arg(policy)
                    .arg(int(securityMode));
    m_securityInfo.SecurityPolicy = endpoint.SecurityPolicyUri;
    m_securityInfo.MessageSecurityMode = OpcUa_MessageSecurityMode(securityMode);
    m_securityInfo.CheckServerCertificate = false;

    // The server certificate
    if (serverCertificate.length() <= 0) {
        log(QzenLogWarning, tr("The server returned no certificate, all certificate checks will be skipped."));
    } else {
        m_serverApplicationUri = serverApplicationUri;
        m_endpointUrlText = urlText;
        QzenServerCertificateQuestion question;
        question.endpointUrl = m_endpointUrlText;
        question.serverApplicationName = m_serverApplicationName;
        question.serverApplicationUri = m_serverApplicationUri;
        question.certificate = serverCertificate;
        question.securityInfo = &m_securityInfo;
        question.sessionAcceptance = m_sessionAcceptance.get();
        question.duringConnect = true;
        switch (QzenServerCertificateCheck::instance()->check(question)) {
        case QzenServerCertificateCheck::Rejected:
            log(QzenLogError, tr("Connecting cancelled by user."));
            abortConnect();
            return;
        case QzenServerCertificateCheck::AcceptedForSession: m_certificateAcceptedForSession = true; break;
        default: break;
        }
    }

    // Session settings
    UaClientSdk::SessionConnectInfo info;
    info.ConnectTimeout = setting(QStringLiteral("General.ConnectTimeout")).toUInt();
    info.SessionTimeout = setting(QStringLiteral("General.SessionTimeout")).toDouble();
    info.PublishTimeout = setting(QStringLiteral("General.PublishTimeout")).toUInt();
    info.SecureChannelLifetime = setting(QStringLiteral("General.SecureChannelLifetime")).toUInt();
    info.LocaleId = Qzen::toUaString(setting(QStringLiteral("General.LocaleId")).toString());
    if (store && store->status() == QzenPkiStoreManager::Ok)
        info.ApplicationUri = store->certificate().extensionInfo().uri;
    info.ApplicationName = Qzen::toUaString(tr("Kestrova@%1").arg(QHostInfo::localHostName()));
    info.ProductUri = Qzen::toUaString(tr("urn:Tessvale:Kestrova"));
    info.SessionName = Qzen::toUaString(m_setting.sessionName);
    info.AutomaticReconnect = setting(QStringLiteral("General.AutomaticReconnect")).toBool();
    info.WatchdogTime = setting(QStringLiteral("General.WatchdogTime")).toUInt();
    info.WatchdogTimeout = setting(QStringLiteral("General.WatchdogTimeout")).toUInt();
    info.RetryInitialConnect = m_automaticConnect;
    info.MaxOperationsPerServiceCall = setting(QStringLiteral("General.MaxOperationsPerServiceCall")).toUInt();
    const QString dictionaryMode = setting(QStringLiteral("General.TypeDictionaryMode")).toString();
    info.TypeDictionaryMode = dictionaryMode == QLatin1String("FirstUse")
        ? UaClientSdk::SessionConnectInfo::TypeDictionaryMode_FirstUse
        : dictionaryMode == QLatin1String("Off")   ? UaClientSdk::SessionConnectInfo::TypeDictionaryMode_Manual
        : dictionaryMode == QLatin1String("Connect") ? UaClientSdk::SessionConnectInfo::TypeDictionaryMode_Connect
                                                     : UaClientSdk::SessionConnectInfo::TypeDictionaryMode_Reconnect;
    info.InternalServiceCallTimeout = setting(QStringLiteral("General.InternalServiceCallTimeout")).toUInt();
    info.UseReverseConnect = m_setting.reverseConnect;
    if (m_setting.reverseConnect)
        info.ReverseConnectUrl = Qzen::toUaString(m_setting.clientEndpointUrl);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The session's callbacks reach this node through its core, only while it lives.
    const UaStatus result = m_session->beginConnect(m_connectUrl, info, m_securityInfo, m_core.get());
    QApplication::restoreOverrideCursor();
    if (!result.isGood()) {
        log(QzenLogError, tr("Connecting failed with error '%1'").arg(statusText(result.statusCode())));
        step(Qzen::ConnectionEvent::BeginConnectRefused);
    }
}

UaUserIdentityToken* QzenProjectNodeServer::userIdentityToken(
    QzenDiscoverySetting& setting, bool connecting, bool* cancelled)
{
    *cancelled = false;
    const QString prefix = connecting ? tr("Used UserTokenType: %1") : tr("ChangeUser with UserTokenType: %1");
    switch (setting.userTokenType) {
    case OpcUa_UserTokenType_UserName: {
        log(QzenLogInformation, prefix.arg(QStringLiteral("UserName")));
        auto* token = new UaUserIdentityTokenUserPassword();
        QString userName = setting.userName;
        QString password = setting.password;
        // What a connect's prompt took is stored once the server accepted it; a prompt after a
        // refusal starts with the name typed before.
        std::optional<QString> typedBefore;
        if (connecting) {
            typedBefore.swap(m_typedUserName);
            m_typedPassword.reset();
        }
        if (!setting.storePassword || password.isEmpty() || (connecting && m_passwordRefused)) {
            QzenUserPasswordDlg dialog(setting.displayName);
            dialog.setUserName(typedBefore && m_passwordRefused ? *typedBefore : setting.userName);
            if (Qzen::exec(&dialog) != QDialog::Accepted) {
                delete token;
                *cancelled = true;
                return nullptr;
            }
            userName = dialog.userName();
            password = dialog.password();
            if (connecting) {
                m_typedUserName = userName;
                if (setting.storePassword)
                    m_typedPassword = password;
            } else {
                setting.userName = userName;
                if (setting.storePassword)
                    setting.password = password;
            }
        }
        token->userName = Qzen::toUaString(userName);
        token->password = Qzen::toUaString(password);
        return token;
    }
    case OpcUa_UserTokenType_Certificate: {
        log(QzenLogInformation, prefix.arg(QStringLiteral("Certificate")));
        const UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(Qzen::toUaString(setting.certificateFile));
        if (certificate.isNull()) {
            log(QzenLogError,
                tr("Could not load certificate for X509 user token from file '%1'").arg(setting.certificateFile));
            return nullptr;
        }
        const UaPkiRsaKey key = connecting
            ? UaPkiRsaKey::fromPEMFile(Qzen::toUaString(setting.privateKeyFile), nullptr, &privateKeyPasswordCallback, this)
            : UaPkiRsaKey::fromPEMFile(Qzen::toUaString(setting.privateKeyFile), nullptr);
        if (!key.isValid()) {
            log(QzenLogError,
                tr("Could not load private key for X509 user token from file '%1'").arg(setting.privateKeyFile));
            return nullptr;
        }
        auto* token = new UaUserIdentityTokenCertificate();
        token->userCertificate = certificate.derByteString();
        token->privateKey = UaByteString(key.derBytes());
        QFile file(setting.certificateFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(65535);
            if (!bytes.isEmpty())
                token->userCertificate = UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.data()));
        }
        return token;
    }
    default:
        if (!connecting && setting.userTokenType != OpcUa_UserTokenType_Anonymous)
            return nullptr;
        log(QzenLogInformation, prefix.arg(QStringLiteral("Anonymous")));
        return new UaUserIdentityTokenAnonymous();
    }
}

int QzenProjectNodeServer::privateKeyPasswordCallback(char* buffer, int size, int, void* userData)
{
    auto* node = static_cast<QzenProjectNodeServer*>(userData);
    if (!node || size <= 0)
        return 0;
    QzenX509PasswordDlg dialog(node->m_setting.displayName);
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return 0;
    QByteArray password = dialog.password().toUtf8();
    int length = 0;
    if (password.size() < size) {
        std::memcpy(buffer, password.constData(), size_t(password.size()));
        buffer[password.size()] = '\0';
        length = password.size();
    } else {
        std::memset(buffer, 0, size_t(size));
    }
    password.fill('\0');
    return length;
}

void QzenProjectNodeServer::sltRetryConnect()
{
    if (!(step(Qzen::ConnectionEvent::RetryDue) & Qzen::Reconnect))
        return;
    if (m_session->connectionStatus() != UaClient::Disconnected)
        disconnectServer();
    connectServer(true);
}

// ------------------------------------------------------------------------------------------------
// Session reports

// The session's reports and questions run on the GUI thread while the session thread waits.
void QzenProjectNodeServer::connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus)
{
    if (m_closing)
        return;
    m_questions.ask(
        [&] {
            sltConnectionStatusChanged(clientConnectionId, serverStatus);
            return 0;
        },
        0);
}

bool QzenProjectNodeServer::connectError(OpcUa_UInt32 clientConnectionId, UaClient::ConnectServiceType serviceType,
    const UaStatus& error, bool clientSideError)
{
    if (m_closing)
        return false;
    return m_questions.askYesNo([&](bool* answer) {
        sltConnectError(clientConnectionId, serviceType, error, clientSideError, answer);
    });
}

bool QzenProjectNodeServer::confirmServerCertificateChange(
    OpcUa_UInt32 clientConnectionId, UaClientSdk::SessionSecurityInfo& info)
{
    if (m_closing)
        return false;
    return confirmServerCertificate(clientConnectionId, info.ServerCertificate, !m_certificateAcceptedForSession);
}

bool QzenProjectNodeServer::confirmServerCertificate(
    OpcUa_UInt32 clientConnectionId, const UaByteString& newServerCertificate, bool forceCertificateCheck)
{
    if (m_closing)
        return false;
    const UaPkiCertificate certificate = UaPkiCertificate::fromDER(newServerCertificate);
    return m_questions.askYesNo([&](bool* answer) {
        sltNewServerCertificate(clientConnectionId, certificate, forceCertificateCheck, answer);
    });
}

bool QzenProjectNodeServer::sslCertificateValidationFailed(
    OpcUa_UInt32 clientConnectionId, const UaStatusCode& uaStatus, const UaByteString& bsSSLCertificate)
{
    if (m_closing)
        return false;
    return m_questions.askYesNo([&](bool* answer) {
        sltSSLCertificateValidationFailed(clientConnectionId, uaStatus, bsSSLCertificate, answer);
    });
}

NamespaceMap QzenProjectNodeServer::namespaceMap(const QStringList& oldTable, const QStringList& newTable, bool* changed)
{
    NamespaceMap map;
    *changed = !oldTable.isEmpty() && newTable.mid(0, oldTable.size()) != oldTable;
    if (!*changed)
        return map;
    for (int i = 0; i < oldTable.size() && i <= 0xFFFF; ++i) {
        const int index = newTable.indexOf(oldTable.at(i));
        if (index >= 0 && index <= 0xFFFF)
            map.insert(quint16(i), quint16(index));
    }
    return map;
}

NamespaceMap QzenProjectNodeServer::renewNamespaceTable()
{
    const UaStringArray table = m_session->namespaceTable();
    QStringList renewed;
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
        renewed << Qzen::toQString(table[i]);
    if (renewed.isEmpty()) {
        // A server always has namespace 0: the session could not read its table. The known one
        // (from the project or an earlier connect) stays rather than being lost at the next save.
        log(QzenLogWarning, tr("The namespace table of the server could not be read, the known table is kept"));
        return NamespaceMap();
    }
    QMutexLocker lock(&m_namespaceMutex);
    bool changed = false;
    const NamespaceMap map = namespaceMap(m_namespaceTable, renewed, &changed);
    if (changed)
        log(QzenLogInformation, tr("Namespace table changed, mapping old to new namespace indices"));
    m_namespaceTable = renewed;
    return map;
}

void QzenProjectNodeServer::sltConnectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus serverStatus)
{
    if (m_closing)
        return;
    static const char* const texts[] = {QT_TR_NOOP("Disconnected"), QT_TR_NOOP("Connected"),
        QT_TR_NOOP("ConnectionWarningWatchdogTimeout"), QT_TR_NOOP("ConnectionErrorApiReconnect"),
        QT_TR_NOOP("ServerShutdown"), QT_TR_NOOP("NewSessionCreated")};
    const unsigned int value = unsigned(serverStatus);
    const QString text = value <= 5 ? tr(texts[value]) : QString();
    log(QzenLogInformation, tr("Connection status of server '%1' changed to '%2'.").arg(m_setting.displayName, text));
    switch (serverStatus) {
    case UaClient::Disconnected: step(Qzen::ConnectionEvent::SessionDisconnected); break;
    case UaClient::Connected:
        if (m_typedUserName && *m_typedUserName != m_setting.userName) {
            // The user name is saved with the project; the password never is.
            m_setting.userName = *m_typedUserName;
            if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
                app->setProjectModified();
        }
        if (m_typedPassword && m_setting.storePassword)
            m_setting.password = *m_typedPassword;
        m_typedUserName.reset();
        m_typedPassword.reset();
        m_passwordRefused = false;
        step(Qzen::ConnectionEvent::SessionConnected);
        break;
    case UaClient::ConnectionWarningWatchdogTimeout:
    case UaClient::ConnectionErrorApiReconnect:
    case UaClient::ServerShutdown: step(Qzen::ConnectionEvent::SessionInterrupted); break;
    case UaClient::NewSessionCreated: step(Qzen::ConnectionEvent::SessionNewSessionCreated); break;
    }
}

// ------------------------------------------------------------------------------------------------
// Questions of the session

void QzenProjectNodeServer::sltConnectError(OpcUa_UInt32, UaClient::ConnectServiceType serviceType,
    const UaStatus& error, bool clientSideError, bool* pbRet)
{
    *pbRet = false;
    if (m_closing)
        return;
    const OpcUa_StatusCode code = error.statusCode();
    const QString errorText = Qzen::toQString(UaStatusCode::displayText(code));
    const QString serviceText = Qzen::toQString(UaClient::connectServiceTypeText(serviceType));
    if (clientSideError) {
        if (serviceType == UaClient::CreateSession && code == OpcUa_BadCertificateHostNameInvalid
            && setting(QStringLiteral("General.DisableError.CertificateHostNameInvalid")).toBool()) {
            *pbRet = true;
            return;
        }
        const bool cursor = QApplication::overrideCursor() != nullptr;
        if (cursor)
            QApplication::restoreOverrideCursor();
        *pbRet = Qzen::warning(m_widget, tr("Connect Error"),
                     tr("Error '%1' was returned during %2, press 'Ignore' to suppress the error and continue "
                        "connecting.")
                         .arg(errorText, serviceText),
                     QMessageBox::Ignore | QMessageBox::Abort)
            == QMessageBox::Ignore;
        if (cursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    log(QzenLogError, tr("Error '%1' was returned during %2").arg(errorText, serviceText));
    if (serviceType == UaClient::ActivateSession
        && (code == OpcUa_BadUserAccessDenied || code == OpcUa_BadIdentityTokenInvalid
            || code == OpcUa_BadIdentityTokenRejected))
        step(Qzen::ConnectionEvent::IdentityRejected);
}

void QzenProjectNodeServer::sltSSLCertificateValidationFailed(
    OpcUa_UInt32, const UaStatusCode& uaStatus, const UaByteString& bsSSLCertificate, bool* pbRet)
{
    *pbRet = false;
    if (m_closing)
        return;
    const UaPkiCertificate certificate = UaPkiCertificate::fromDER(bsSSLCertificate);
    if (certificate.isNull())
        return;
    QDir folder(applicationSettingsDirectory());
    const QString trustFolder = tr("PKI/tls_issuers/certs");
    QDir().mkpath(folder.filePath(trustFolder));
    if (!folder.cd(trustFolder)) {
        log(QzenLogError, tr("Could not create the TLS trust folder '%1'").arg(folder.filePath(trustFolder)));
        return;
    }
    const QString hash = QStringLiteral("%1").arg(qulonglong(certificate.subjectNameHash()), 8, 16, QLatin1Char('0'));
    auto candidate = [&](int k) { return folder.absoluteFilePath(QStringLiteral("%1.%2").arg(hash).arg(k)); };
    for (int k = 0;; ++k) {
        const QString path = candidate(k);
        if (!QFile::exists(path))
            break;
        if (UaPkiCertificate::fromPEMFile(Qzen::toUaString(path)) == certificate) {
            Qzen::critical(m_widget, tr("TLS Certificate Already Trusted"),
                tr("The TLS certificate of server '%1' is already in Kestrova's trust list but validation still fails. "
                   "Please check Kestrova's log files for details about the reason for this error.\n\nThe "
                   "certificate location is: %2")
                    .arg(m_serverApplicationName, path));
            return;
        }
    }
    QzenServerCertificateQuestion question;
    question.endpointUrl = m_endpointUrlText;
    question.serverApplicationName = m_serverApplicationName;
    question.certificate = bsSSLCertificate;
    question.tls = true;
    question.validationError = uaStatus.code();
    const bool cursor = QApplication::overrideCursor() != nullptr;
    if (cursor)
        QApplication::restoreOverrideCursor();
    const QzenServerCertificateCheck::Answer answer = QzenServerCertificateCheck::instance()->check(question);
    if (cursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    if (answer == QzenServerCertificateCheck::Rejected)
        return;
    int k = 0;
    while (QFile::exists(candidate(k)))
        ++k;
    // A certificate that could not be stored would fail the same way again.
    if (certificate.toPEMFile(Qzen::toUaString(candidate(k))) != 0) {
        log(QzenLogError, tr("Could not write the TLS certificate to '%1'").arg(candidate(k)));
        return;
    }
    *pbRet = true;
}

void QzenProjectNodeServer::sltNewServerCertificate(
    OpcUa_UInt32, const UaPkiCertificate& newServerCertificate, bool forceCertificateCheck, bool* pbRet)
{
    *pbRet = false;
    if (m_closing)
        return;
    if (!forceCertificateCheck) {
        *pbRet = true;
        return;
    }
    QzenServerCertificateQuestion question;
    question.endpointUrl = m_endpointUrlText;
    question.serverApplicationName = m_serverApplicationName;
    question.serverApplicationUri = m_serverApplicationUri;
    question.certificate = newServerCertificate.derByteString();
    question.securityInfo = &m_securityInfo;
    question.sessionAcceptance = m_sessionAcceptance.get();
    *pbRet = QzenServerCertificateCheck::instance()->check(question) != QzenServerCertificateCheck::Rejected;
}

// ------------------------------------------------------------------------------------------------
// Change of user, client certificate, settings; disconnect

bool QzenProjectNodeServer::changeUser(const QzenDiscoverySetting& newSetting, std::function<void(bool)> done)
{
    if (!(step(Qzen::ConnectionEvent::ChangeUserRequested) & Qzen::RunChangeUser))
        return false;
    QzenDiscoverySetting edited = newSetting;
    bool cancelled = false;
    // A token that could not be made is refused by the session without a call.
    std::shared_ptr<UaUserIdentityToken> token(userIdentityToken(edited, false, &cancelled));
    if (cancelled) {
        log(QzenLogInformation, tr("Aborting changing user of current session"));
        return false;
    }
    QzenDiscoverySetting stored = newSetting;
    stored.userName = edited.userName;
    stored.password = edited.password;
    const int timeout = callTimeout();
    Core* core = m_core.get();
    onWorker([core, token, stored, timeout, done] {
        UaClientSdk::ServiceSettings serviceSettings;
        serviceSettings.CallTimeout = timeout;
        const UaStatus result = core->session->changeUser(serviceSettings, token.get());
        Core::onGui(core, [result, stored, done](QzenProjectNodeServer* node) {
            if (!result.isGood()) {
                node->log(QzenLogError, tr("ChangeUser failed with error '%1'").arg(node->statusText(result.statusCode())));
                if (done)
                    done(false);
                emit node->userChanged(false);
                return;
            }
            node->log(QzenLogInformation, tr("ChangeUser succeeded."));
            // The identity is what changed; edits made to the setting meanwhile stay.
            QzenDiscoverySetting setting = node->m_setting;
            setting.userTokenType = stored.userTokenType;
            setting.userName = stored.userName;
            setting.password = stored.password;
            setting.storePassword = stored.storePassword;
            setting.certificateFile = stored.certificateFile;
            setting.privateKeyFile = stored.privateKeyFile;
            node->setDiscoverySetting(setting);
            if (done)
                done(true);
            emit node->userChanged(true);
        });
    });
    return true;
}

void QzenProjectNodeServer::changeClientCertificate(int pkiStoreIndex)
{
    if (pkiStoreIndex != m_setting.pkiStoreIndex)
        return;
    QzenPkiStoreManager* store = pkiStore(pkiStoreIndex);
    if (!store)
        return;
    const UaStatus result = m_securityInfo.readClientCertificateFiles(
        Qzen::toUaString(store->certificateFile()), Qzen::toUaString(store->privateKeyFile()), Qzen::toUaString(store->privateKeyPassword()));
    if (!result.isGood()) {
        // The session keeps running with the old certificate: its status stays as it is.
        log(QzenLogError, tr("Loading new application instance certificate and private key failed."));
        return;
    }
    if (m_session->isServerConnected())
        m_session->changeClientCertificate(m_securityInfo);
}

void QzenProjectNodeServer::setDiscoverySetting(const QzenDiscoverySetting& newSetting)
{
    if (newSetting.password != m_setting.password || newSetting.userName != m_setting.userName)
        m_passwordRefused = false;
    m_setting = newSetting;
    setName(newSetting.displayName);
    step(Qzen::ConnectionEvent::SettingChanged);
}

bool QzenProjectNodeServer::disconnectServer()
{
    if (m_disconnecting)
        return false;
    m_disconnecting = true;
    const bool done = runDisconnect();
    m_disconnecting = false;
    return done;
}

bool QzenProjectNodeServer::runDisconnect()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_connectCancelled = true;
    // A running endpoint query ends within its own time-out; past it, it runs on by itself (it owns
    // its state) and its continuation does nothing.
    Qzen::waitUntil([this] { return !m_endpointWatcher.isRunning(); },
        qMax(0, setting(QStringLiteral("General.ConnectTimeout")).toInt()));
    QApplication::restoreOverrideCursor();
    m_certificateAcceptedForSession = false;
    m_sessionAcceptance->clear();
    if (m_pendingDisconnect && m_pendingDisconnect->done.load())
        m_pendingDisconnect.reset();
    if (!(step(Qzen::ConnectionEvent::DisconnectRequested) & Qzen::RunDisconnect))
        return false;
    // The disconnect runs on the server's worker after what runs there; its result is shared with
    // it, so that a wait that gives up leaves the disconnect nothing of this function's to touch.
    // One that was given up on is waited for again rather than started twice.
    std::shared_ptr<DisconnectOutcome> outcome = m_pendingDisconnect;
    if (!outcome) {
        UaClientSdk::ServiceSettings serviceSettings;
        serviceSettings.CallTimeout = callTimeout();
        outcome = std::make_shared<DisconnectOutcome>();
        Core* core = m_core.get();
        m_core->start([core, outcome, serviceSettings]() mutable {
            core->unregisterModelChangeEvents();
            outcome->result = core->session->disconnect(serviceSettings, OpcUa_True);
            outcome->done = true;
            // Ended after the wait gave up: the node says so again (a Disconnect is no longer offered).
            Core::onGui(core, [outcome](QzenProjectNodeServer* node) {
                if (node->m_pendingDisconnect != outcome)
                    return;
                node->m_pendingDisconnect.reset();
                node->emitChanged();
            });
        });
    }
    const bool givenUpBefore = outcome == m_pendingDisconnect;
    if (!Qzen::waitUntil([outcome] { return outcome->done.load(); }, qMax(0, callTimeout()))) {
        // The session still ends on the worker; its Disconnected report comes later.
        m_pendingDisconnect = outcome;
        log(QzenLogError, tr("Disconnecting failed with error '%1'").arg(statusText(OpcUa_BadTimeout)));
        step(Qzen::ConnectionEvent::DisconnectFailed);
        return false;
    }
    m_pendingDisconnect.reset();
    const UaStatus result = outcome->result;
    // A connect that never reached the server (the session was not started) ends as cancelled.
    if (!result.isGood() && m_session->connectionStatus() != UaClient::Disconnected) {
        log(QzenLogError, tr("Disconnecting failed with error '%1'").arg(statusText(result.statusCode())));
        step(Qzen::ConnectionEvent::DisconnectFailed);
        return false;
    }
    log(QzenLogInformation, tr("Disconnect succeeded."));
    const QzenConnectionStatus before = m_status;
    step(Qzen::ConnectionEvent::DisconnectSucceeded);
    // The session's report came while it still ended: its end is told now.
    if (givenUpBefore && m_status == before)
        emitChanged();
    return true;
}

// ------------------------------------------------------------------------------------------------
// Model change events

bool QzenProjectNodeServer::hasModelChangeSubscription() const
{
    return m_core->hasModelChangeSubscription();
}

void QzenProjectNodeServer::registerModelChangeEvents()
{
    m_core->registerModelChangeEvents();
}

void QzenProjectNodeServer::Core::registerModelChangeEvents()
{
    if (!applicationSetting("General.SubscribeForModelChangeEvents").toBool())
        return;
    const QString source = nodeText("AddressSpaceModel");
    UaClientSdk::ServiceSettings serviceSettings;
    serviceSettings.CallTimeout = applicationSetting("General.CallTimeout").toInt();

    UaReadValueIds nodes;
    nodes.allocate(1);
    UaNodeId(ServerObject, 0).copyOut(&nodes[0].NodeId);
    nodes[0].AttributeId = AttributeEventNotifier;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const UaStatus read = session->read(serviceSettings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics);
    if (read.isGood() && values.length() == 1 && OpcUa_IsGood(values[0].StatusCode)
        && values[0].Value.Datatype == OpcUaType_Byte && values[0].Value.ArrayType == OpcUa_VariantArrayType_Scalar
        && values[0].Value.Value.Byte == 0) {
        log(QzenLogInformation,
            nodeText("Not able to register for ModelChangeEvents, EventNotifier not set for Server object"), source);
        return;
    }

    UaClientSdk::SubscriptionParameters parameters = modelChangeParameters(
        applicationSetting("General.SessionTimeout").toInt(), applicationSetting("General.PublishTimeout").toUInt());

    QMutexLocker lock(&mutex);
    if (modelChangeSubscription)
        return;
    UaStatus result = session->createSubscription(serviceSettings, this, ModelChangeSubscriptionHandle, parameters,
        OpcUa_True, &modelChangeSubscription);
    if (!result.isGood()) {
        modelChangeSubscription = nullptr;
        subscribed = false;
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: createSubscription returned %1").arg(statusText(result.statusCode())),
            source);
        return;
    }

    UaMonitoredItemCreateRequests requests;
    requests.allocate(1);
    OpcUa_MonitoredItemCreateRequest& item = requests[0];
    UaNodeId(ServerObject, 0).copyOut(&item.ItemToMonitor.NodeId);
    item.ItemToMonitor.AttributeId = AttributeEventNotifier;
    item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    item.RequestedParameters.ClientHandle = 0;
    item.RequestedParameters.SamplingInterval = 0;
    item.RequestedParameters.QueueSize = 0;
    item.RequestedParameters.DiscardOldest = OpcUa_False;
    UaEventFilterValue filter;
    const char* const fields[] = {"Changes", "EventType", "SourceNode"};
    for (int i = 0; i < 3; ++i) {
        UaSimpleAttributeOperand operand;
        operand.setTypeDefinitionId(UaNodeId(OpcUaId_BaseEventType, 0));
        operand.setAttributeId(AttributeValue);
        operand.setBrowsePathElement(0, UaQualifiedName(fields[i], 0), 1);
        filter.setSelectClause(i, operand, 3);
    }
    auto* where = new UaContentFilterValue();
    auto* element = new UaContentFilterElement();
    element->setFilterOperator(OpcUa_FilterOperator_OfType);
    auto* literal = new UaLiteralOperand();
    literal->setValue(UaVariant(UaNodeId(OpcUaId_BaseModelChangeEventType, 0)));
    element->setOperand(0, literal, 1);
    where->setElement(0, element, 1);
    filter.setWhereClause(where);
    filter.toExtensionObject(item.RequestedParameters.Filter);

    UaMonitoredItemCreateResults results;
    result = modelChangeSubscription->createMonitoredItems(
        serviceSettings, OpcUa_TimestampsToReturn_Neither, requests, results);
    const bool itemGood = result.isGood() && results.length() == 1 && OpcUa_IsGood(results[0].StatusCode);
    if (itemGood) {
        log(QzenLogInformation, nodeText("Registered for ModelChangeEvents"), source);
        // Seen once the registration is complete, as while the lock was held through it.
        subscribed = true;
        return;
    }
    if (result.isGood())
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: createMonitoredItems returned %1 for item 0")
                .arg(statusText(results.length() == 1 ? results[0].StatusCode : OpcUa_BadStructureMissing)),
            source);
    else
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: createMonitoredItems returned %1").arg(statusText(result.statusCode())),
            source);
    result = session->deleteSubscription(serviceSettings, &modelChangeSubscription, 500);
    modelChangeSubscription = nullptr;
    subscribed = false;
    if (!result.isGood())
        log(QzenLogError,
            nodeText("Register for ModelChangeEvents failed: deleteSubscription returned %1").arg(statusText(result.statusCode())),
            source);
}

UaClientSdk::SubscriptionParameters QzenProjectNodeServer::modelChangeParameters(
    int sessionTimeout, unsigned int publishTimeout)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = 100;
    parameters.lifetimeCount = OpcUa_UInt32(qMax(3, sessionTimeout / 100));
    // A keep-alive at least every 5 s, and within a third of the publish time-out.
    const OpcUa_UInt32 keepAlive = qMin(5000u, publishTimeout / 3) / 100;
    parameters.maxKeepAliveCount = keepAlive == 0 ? 1 : keepAlive;
    parameters.maxNotificationsPerPublish = 0;
    parameters.priority = 0;
    return parameters;
}

void QzenProjectNodeServer::unregisterModelChangeEvents()
{
    m_core->unregisterModelChangeEvents();
}

void QzenProjectNodeServer::Core::unregisterModelChangeEvents()
{
    QMutexLocker lock(&mutex);
    if (!modelChangeSubscription)
        return;
    UaClientSdk::ServiceSettings serviceSettings;
    serviceSettings.CallTimeout = applicationSetting("General.CallTimeout").toInt();
    const UaStatus result = session->deleteSubscription(serviceSettings, &modelChangeSubscription, 500);
    modelChangeSubscription = nullptr;
    subscribed = false;
    log(result.isGood() ? QzenLogInformation : QzenLogError,
        nodeText("Unregister for ModelChangeEvents returned %1").arg(statusText(result.statusCode())),
        nodeText("AddressSpaceModel"));
}

void QzenProjectNodeServer::Core::reloadAddressSpace()
{
    session->updateNamespaceTable();
    session->loadDataTypeDictionaries();
    onGui(this, [](QzenProjectNodeServer* node) {
        node->m_typeCache->clear();
        emit node->serverAddressSpaceChanged(node->m_projectServerId);
    });
}

void QzenProjectNodeServer::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status)
{
    qDebug() << "subscriptionStatusChanged:" << Qzen::toQString(UaStatusCode::displayText(status.statusCode()));
    if (status.isBad()) {
        Core* core = m_core.get();
        onWorker([core] {
            core->unregisterModelChangeEvents();
            core->registerModelChangeEvents();
        });
    }
}

void QzenProjectNodeServer::dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&)
{
}

void QzenProjectNodeServer::newEvents(OpcUa_UInt32, UaEventFieldLists& eventFieldList)
{
    const QString source = tr("AddressSpaceModel");
    auto nodeIdOf = [](const OpcUa_Variant& field) {
        if (field.Datatype != OpcUaType_NodeId || field.ArrayType != OpcUa_VariantArrayType_Scalar || !field.Value.NodeId)
            return UaNodeId();
        return UaNodeId(*field.Value.NodeId);
    };
    for (OpcUa_UInt32 i = 0; i < eventFieldList.length(); ++i) {
        const OpcUa_EventFieldList& list = eventFieldList[i];
        if (list.NoOfEventFields != 3 || !list.EventFields)
            continue;
        const UaNodeId eventType = nodeIdOf(list.EventFields[1]);
        if (eventType.isNullId() || eventType.identifierKind() != OpcUa_IdentifierType_Numeric || eventType.nsIndex() != 0) {
            log(QzenLogWarning, tr("Invalid EventType value in ModelChangeEvent"), source);
            continue;
        }
        switch (eventType.numericIdentifier()) {
        case OpcUaId_BaseModelChangeEventType: {
            const UaNodeId sourceNode = nodeIdOf(list.EventFields[2]);
            if (sourceNode.isNullId()) {
                log(QzenLogWarning, tr("Invalid SourceNode value in BaseModelChangeEvent"), source);
            } else if (sourceNode == UaNodeId(ServerObject, 0)) {
                log(QzenLogInformation, tr("Received BaseModelChangeEvent, address space and type cache will be reloaded"),
                    source);
                Core* core = m_core.get();
                onWorker([core] { core->reloadAddressSpace(); });
            } else {
                log(QzenLogInformation,
                    tr("Ignoring BaseModelChangeEvent with SourceNode '%1'").arg(Qzen::toQString(sourceNode.xmlText())), source);
            }
            break;
        }
        case OpcUaId_GeneralModelChangeEventType: {
            const OpcUa_Variant& changes = list.EventFields[0];
            if (changes.Datatype != OpcUaType_ExtensionObject || changes.ArrayType != OpcUa_VariantArrayType_Array
                || changes.Value.Array.Length < 1 || !changes.Value.Array.Value.ExtensionObjectArray)
                break;
            for (OpcUa_Int32 k = 0; k < changes.Value.Array.Length; ++k) {
                const OpcUa_ExtensionObject& change = changes.Value.Array.Value.ExtensionObjectArray[k];
                if (change.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !change.Body.EncodeableObject.Type
                    || change.Body.EncodeableObject.Type->TypeId != OpcUaId_ModelChangeStructureDataType
                    || !change.Body.EncodeableObject.Object)
                    continue;
                const auto* value = static_cast<const OpcUa_ModelChangeStructureDataType*>(change.Body.EncodeableObject.Object);
                const UaNodeId affected(value->Affected);
                log(QzenLogInformation,
                    tr("Received GeneralModelChangeEvent for NodeId '%1'").arg(Qzen::toQString(affected.xmlText())), source);
                emit serverModelChanged(m_projectServerId, affected, value->Verb);
            }
            break;
        }
        case OpcUaId_RefreshStartEventType: log(QzenLogInformation, tr("Received RefreshStartEvent"), source); break;
        case OpcUaId_RefreshEndEventType: log(QzenLogInformation, tr("Received RefreshEndEvent"), source); break;
        case OpcUaId_RefreshRequiredEventType:
            log(QzenLogInformation, tr("Received RefreshRequiredEvent"), source);
            break;
        default:
            log(QzenLogWarning, tr("Unexpected EventType in ModelChangeEvent: '%1'").arg(Qzen::toQString(eventType.xmlText())),
                source);
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Node information

bool QzenProjectNodeServer::isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId)
{
    return m_typeCache->isSubtypeOf(typeId, baseTypeId);
}

QString QzenProjectNodeServer::nodeDisplayName(const UaNodeId& nodeId, bool inverseName)
{
    return m_typeCache->displayName(nodeId, inverseName);
}

UaNodeId QzenProjectNodeServer::nodeTypeDefinition(const UaNodeId& nodeId)
{
    return m_typeCache->typeDefinition(nodeId);
}

void QzenProjectNodeServer::nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataType, OpcUa_Int32* valueRank,
    UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description, OpcUa_UInt32* nodeClass,
    OpcUa_UInt32* accessLevel)
{
    m_typeCache->nodeAttributes(
        nodeId, dataType, valueRank, arrayDimensions, browseName, description, nodeClass, accessLevel);
}

void QzenProjectNodeServer::preloadNodeInfos(const QList<UaNodeId>& nodeIds)
{
    m_typeCache->preloadNodeInfos(nodeIds);
}

bool QzenProjectNodeServer::hasNodeIcon(const UaNodeId& nodeId)
{
    return m_retrieveIcons && m_typeCache->hasIcon(nodeId);
}

QPixmap QzenProjectNodeServer::nodeIcon(const UaNodeId& nodeId)
{
    return m_retrieveIcons ? m_typeCache->iconPixmap(nodeId) : QPixmap();
}

void QzenProjectNodeServer::addReferenceInfo(const _OpcUa_ReferenceDescription& reference)
{
    m_typeCache->addReferenceInfo(reference);
}

int QzenProjectNodeServer::getDefinitionKind(const UaNodeId& dataTypeId)
{
    return m_typeCache->getDefinitionKind(dataTypeId);
}

UaEnumDefinition QzenProjectNodeServer::getEnumDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getEnumDefinition(dataTypeId);
}

UaOptionSetDefinition QzenProjectNodeServer::getOptionSetDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getOptionSetDefinition(dataTypeId);
}

UaStructureDefinition QzenProjectNodeServer::getStructureDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getStructureDefinition(dataTypeId);
}

UaSimpleDefinition QzenProjectNodeServer::getSimpleDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getSimpleDefinition(dataTypeId);
}

int QzenProjectNodeServer::builtInType(const UaNodeId& dataTypeId)
{
    return m_typeCache->builtInType(dataTypeId);
}

UaNodeId QzenProjectNodeServer::selectDataType(const UaNodeId& startTypeId)
{
    QDialog dialog(m_widget);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTreeView(&dialog);
    auto* model = new QzenAddressSpaceModel(this, startTypeId, UaNodeId(OpcUaId_HierarchicalReferences, 0),
        OpcUa_NodeClass_DataType, 63, view, m_typeCache);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setColumnHidden(0, false);
    view->setHeaderHidden(true);
    view->setDragEnabled(false);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Rows arrive after the browse: expand the first top-level item once it is there.
    auto expandFirst = [view, model] {
        if (model->rowCount() > 0)
            view->expand(model->index(0, 0));
    };
    expandFirst();
    connect(model, &QAbstractItemModel::rowsInserted, view, [expandFirst](const QModelIndex& parent, int first) {
        if (!parent.isValid() && first == 0)
            expandFirst();
    });
    layout->addWidget(view);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(tr("OK"), &dialog);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* cancel = new QPushButton(tr("Cancel"), &dialog);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    dialog.setWindowTitle(tr("Select Data Type"));
    dialog.resize(300, 500);
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return UaNodeId();
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return UaNodeId();
    const QzenAddressSpaceNode* node = model->nodeFromIndex(selected.first());
    return node ? node->nodeId : UaNodeId();
}
