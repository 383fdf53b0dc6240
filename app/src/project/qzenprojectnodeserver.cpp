// A server of the project: its core's end, construction and helpers.
#include "qzenprojectnodeserver_p.h"

using namespace QzenProjectNodeServerPrivate;

// ------------------------------------------------------------------------------------------------
// What outlives the node while its background work runs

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
        onWorker([core] { core->registerAgain(); });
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
    // By its folder: stores may have been registered in another order than their indices.
    return QzenPkiStoreManager::store(storeIndex);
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

// ------------------------------------------------------------------------------------------------
// Session reports
// ------------------------------------------------------------------------------------------------
// Change of user, client certificate, settings; disconnect
// ------------------------------------------------------------------------------------------------
// Model change events
// ------------------------------------------------------------------------------------------------
// Node information
