// A server of the project: change of user, client certificate and settings; disconnect.
#include "qzenprojectnodeserver_p.h"

using namespace QzenProjectNodeServerPrivate;

bool QzenProjectNodeServer::changeUser(const QzenDiscoverySetting& newSetting, std::function<void(bool)> done)
{
    if (!(step(Qzen::ConnectionEvent::ChangeUserRequested) & Qzen::RunChangeUser)) {
        log(QzenLogError, tr("The user can only be changed while the session is connected."));
        return false;
    }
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
    // A session that is not connected has nothing to change: its next connect reads the files itself.
    if (pkiStoreIndex != m_setting.pkiStoreIndex || !m_session->isServerConnected())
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
    // The session closes its session on the server before it reconnects: on the server's worker,
    // after what runs there, never on the GUI thread.
    Core* core = m_core.get();
    onWorker([core, security = m_securityInfo]() mutable { core->session->changeClientCertificate(security); });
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
