// A server of the project: connecting (endpoints, security, the session's creation and activation).
#include "qzenprojectnodeserver_p.h"

using namespace QzenProjectNodeServerPrivate;

// A disconnect that was given up on counts only until its done flag is set. The worker sets the
// flag first and the pointer is reset later on the GUI thread, so a pointer that is still set does
// not by itself mean that the session is still ending.
bool QzenProjectNodeServer::sessionActive() const
{
    return (m_pendingDisconnect && !m_pendingDisconnect->done.load()) || (m_session && m_session->isServerConnected());
}

// Does the first half of a connect on the GUI thread: it ends an old session, lets the state table
// decide and starts the endpoint query on a pool thread. It returns without waiting for the query;
// sltConnectServerContinue picks up the result and starts the session.
void QzenProjectNodeServer::connectServer(bool automatic)
{
    // A disconnect that was given up on still ends the old session: a connect now would be
    // refused by it, or ended by it. It is waited for first.
    if ((m_status == QzenConnectionError || m_status == QzenDisconnected) && sessionActive()) {
        disconnectServer();
        // Asked again instead of using the return value: disconnectServer also returns false when
        // another disconnect is already waiting or the table refuses, and what counts here is
        // whether the old session is gone.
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
    // Cleared only after the old value was kept above. runDisconnect sets this flag, also in the
    // call made a few lines up, and the kept value decides below whether a running query may serve
    // this connect.
    m_connectCancelled = false;
    m_lastConnectError.clear();
    // The URL is fixed for this connect: the continuation uses this copy for its messages, the
    // endpoint choice and beginConnect. Policy and mode are read from the setting only when the
    // continuation runs.
    m_connectUrl = UaString(m_setting.endpoint().EndpointUrl);
    m_automaticConnect = automatic;
    if (!(step(Qzen::ConnectionEvent::ConnectRequested) & Qzen::StartConnect))
        return;
    // In a reverse connect the server opens the connection to the client, so there is no endpoint
    // URL to query first. The continuation runs at once, inside this call.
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
    // Copied here on the GUI thread, because queryEndpoints runs on a pool thread and must not
    // read the node's setting, which may be edited or deleted meanwhile.
    for (OpcUa_Int32 i = 0; i < server.NoOfDiscoveryUrls; ++i)
        query->discoveryUrls << Qzen::toQString(server.DiscoveryUrls[i]);
    query->timeoutMs = setting(QStringLiteral("General.ConnectTimeout")).toInt();
    applyCertificateErrorSettings(query->securityInfo);
    query->future = QtConcurrent::run([query] { return queryEndpoints(*query); });
    // Set before the watcher gets the future, so that the continuation finds the query whose
    // result it was called for. Giving the watcher a new future also makes it drop a cancelled
    // one.
    m_query = query;
    m_endpointWatcher.setFuture(query->future);
}

// Writes each flag in both directions, so a switch that was turned off again also reaches an info
// used before. For example, the key CertificateUsage reads
// "General.DisableError.CertificateUsage". Without an application interface all five flags become
// false.
void QzenProjectNodeServer::applyCertificateErrorSettings(UaClientSdk::SessionSecurityInfo& info)
{
    const QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    const auto on = [app](const char* key) {
        return app && app->setting(QLatin1String("General.DisableError.") + QLatin1String(key), QVariant()).toBool();
    };
    info.DisableErrorCertificateTimeInvalid = on("CertificateTimeInvalid");
    info.DisableErrorCertificateIssuerTimeInvalid = on("CertificateIssuerTimeInvalid");
    info.DisableErrorCertificateRevocationUnknown = on("CertificateRevocationUnknown");
    info.DisableErrorCertificateIssuerRevocationUnknown = on("CertificateIssuerRevocationUnknown");
    info.DisableErrorCertificateUsage = on("CertificateUsage");
}

// Runs on a pool thread and touches nothing but the query. It tries the endpoint URL first, then
// the discovery URLs in their order until one answers. The time-out applies to each call: with
// 5000 ms and three discovery URLs, four silent addresses can take about 20 seconds.
UaStatus QzenProjectNodeServer::queryEndpoints(EndpointQuery& query)
{
    UaClientSdk::ServiceSettings serviceSettings;
    serviceSettings.CallTimeout = query.timeoutMs;
    UaClientSdk::SessionSecurityInfo securityInfo = query.securityInfo;
    UaStatus result;
    // An empty urlFailure tells the continuation that the endpoint URL itself answered; otherwise
    // it holds that URL's error, and "from" names the address the endpoints were read from.
    query.urlFailure.clear();
    query.from = Qzen::toQString(query.url);
    {
        UaClientSdk::UaDiscovery discovery;
        result = discovery.getEndpoints(serviceSettings, query.url, securityInfo, query.endpoints);
    }
    if (result.isGood())
        return result;
    // Kept as text now, because the loop below overwrites the result with that of each discovery
    // URL.
    query.urlFailure = Qzen::toQString(UaStatusCode::displayText(result.statusCode()));
    if (query.discoveryUrls.isEmpty())
        return result;
    // The free log function with the copied server id is used because this static function has no
    // node to log through.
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

// Second half of a connect, on the GUI thread: it judges the endpoints, makes the user identity,
// loads stores and own certificate, has the server certificate checked and starts the session.
// Once the table has granted ContinueConnect, each early return must first report an event
// (abortConnect or a failure step), or the node would stay in its connecting state.
void QzenProjectNodeServer::sltConnectServerContinue()
{
    // Also reached at once for reverse connect.
    if (m_closing || !(step(Qzen::ConnectionEvent::EndpointsArrived) & Qzen::ContinueConnect))
        return;
    QzenPkiStoreManager* store = pkiStore(m_setting.pkiStoreIndex);
    const QString urlText = Qzen::toQString(m_connectUrl);
    const OpcUa_EndpointDescription& endpoint = m_setting.endpoint();
    const QString policy = Qzen::toQString(endpoint.SecurityPolicyUri);
    // Read as a plain number, since a stored setting may hold a value outside the enumeration. 0
    // to 3 pass the check below; -1 or 4 ends the connect before the value is cast back to the
    // enumeration.
    const OpcUa_Int32 securityMode = UaStructureCore::enumValue(endpoint.SecurityMode);
    if (securityMode < OpcUa_MessageSecurityMode_Invalid || securityMode > OpcUa_MessageSecurityMode_SignAndEncrypt) {
        log(QzenLogError, tr("Invalid MessageSecurityMode %1 in the server settings.").arg(securityMode));
        abortConnect();
        return;
    }
    UaByteString serverCertificate;
    QString serverApplicationUri;

    if (m_setting.reverseConnect) {
        // No query ran for a reverse connect, so the certificate comes from the stored endpoint
        // and the endpoint choice below is skipped.
        serverCertificate = UaByteString(endpoint.ServerCertificate);
    } else {
        if (!m_query) {
            abortConnect();
            return;
        }
        const EndpointQuery& query = *m_query;
        // result() would block on a query that still runs; the continuation is therefore meant to
        // be entered only once the query's future has finished.
        const UaStatus result = query.future.result();
        if (!result.isGood()) {
            log(QzenLogError, tr("Could not connect to server: ") + statusText(result.statusCode()));
            // Built from urlFailure and not from the result, which may belong to the last
            // discovery URL tried instead of the address the user entered.
            m_lastConnectError = tr("GetEndpoints at %1 failed: %2").arg(urlText, query.urlFailure);
            // An automatic connect retries quietly; the user's own connect is told what failed.
            if (!m_automaticConnect)
                Qzen::warning(nullptr, tr("Connection failed"),
                    tr("The server could not be reached.\n%1").arg(m_lastConnectError));
            step(Qzen::ConnectionEvent::EndpointQueryFailed);
            return;
        }
        // Several servers may connect at once (a project opening): each question names its server.
        const QString serverLine = tr("\n\nServer: %1 (%2)").arg(m_setting.displayName, urlText);
        // The choice is used in two steps. Without a matching policy and mode the user must agree
        // to go on; without an exact certificate the first one found takes its place. If there is
        // neither, the certificate stays empty and the check further down is skipped with a
        // warning.
        const QzenEndpointChoice choice = qzenChooseEndpoint(query.endpoints, urlText, policy, int(securityMode));
        for (const QString& line : choice.debugLines)
            log(10, line);
        serverApplicationUri = choice.applicationUri;
        m_serverApplicationName = choice.applicationName;
        serverCertificate = choice.exactCertificate;
        log(10, tr("ApplicationUri: '%1'").arg(serverApplicationUri));
        if (!choice.policyAndModeFound) {
            log(QzenLogError, tr("The server does not support the configured security policy '%1'.").arg(policy));
            // Ok is the default button and ends the connect. Ignore goes on with the policy and
            // mode of the setting, not with one the server offered.
            if (Qzen::warning(nullptr, tr("Unsupported Security Policy"),
                    tr("The connection cannot be established, because the server does not support the configured "
                       "security policy.\nPlease try another configuration or press 'Ignore' to force trying to "
                       "connect.") + serverLine,
                    QMessageBox::Ok | QMessageBox::Ignore, QMessageBox::Ok)
                != QMessageBox::Ignore) {
                abortConnect();
                return;
            }
        }
        // Also when the matching endpoint carries no certificate: the server's certificate of another
        // endpoint is checked instead of none.
        if (choice.exactCertificate.length() <= 0 && choice.firstCertificate.length() > 0) {
            // Endpoints of a DiscoveryUrl: the endpoint URL's own failure comes first.
            const QString cause = query.urlFailure.isEmpty()
                ? QString()
                : tr("GetEndpoints at %1 failed: %2. The endpoints were read from %3.\n")
                      .arg(urlText, query.urlFailure, query.from);
            // Both messages announce the same substitute certificate. The second is reached only
            // after the user pressed Ignore above, since any other answer has already returned.
            if (choice.policyAndModeFound)
                Qzen::warning(nullptr, tr("URL not found"),
                    cause + tr("There was no exact match for the specified URL in the server's endpoints, using the first "
                       "server certificate found for connecting.") + serverLine);
            else
                Qzen::warning(nullptr, tr("Endpoint not found"),
                    cause + tr("There was no match for the specified SecurityPolicy / MessageSecurityMode in the server's "
                       "endpoints, using the first server certificate found for connecting.") + serverLine);
            serverCertificate = choice.firstCertificate;
        }
    }

    // User identity
    bool cancelled = false;
    // A connect hands over the node's own setting, which is not changed by it: what the user types
    // goes to the m_typed members. The call may open a dialog and return only after it closes.
    UaUserIdentityToken* token = userIdentityToken(m_setting, true, &cancelled);
    if (!token) {
        // A null token without cancellation has already been logged where the certificate or key
        // file failed to load, so only the cancellation is logged here.
        if (cancelled)
            log(QzenLogInformation, tr("Aborting connection attempt"));
        abortConnect();
        return;
    }
    // The casts rely on the type each token reports about itself: 1 goes with the user name class
    // and 2 with the certificate class. The anonymous token takes the default branch.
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
        // The folders are fixed names below the store's path, such as "/trusted/certs". They must
        // be set before the certificate check below, which gets this same security info.
        const QString base = store->pkiPath();
        m_securityInfo.setupOpenSslCertificateStore(Qzen::toUaString(base + QStringLiteral("/trusted/crl")),
            Qzen::toUaString(base + QStringLiteral("/trusted/certs")), Qzen::toUaString(base + QStringLiteral("/issuers/crl")),
            Qzen::toUaString(base + QStringLiteral("/issuers/certs")));
        m_securityInfo.setupTlsIssuerStore(
            Qzen::toUaString(base + QStringLiteral("/tls_issuers/crl")), Qzen::toUaString(base + QStringLiteral("/tls_issuers/certs")));
    }
    // With mode None and no forced sending, the own certificate files are not read at all, so such
    // a connect also works without a certificate store.
    if (securityMode != OpcUa_MessageSecurityMode_None
        || setting(QStringLiteral("General.ForceSendClientCertificate")).toBool()) {
        // A missing store is turned into a bad status, so that it takes the same way out as
        // unreadable files.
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
    // The query worked on its own copy of these flags. The session's info gets them here, before
    // the check below validates with it, so switches changed since the last connect count.
    applyCertificateErrorSettings(m_securityInfo);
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
        // The question only borrows the security info and the session acceptance, so a check must
        // not keep these pointers beyond its call. Stores, flags and certificate have to be in the
        // info by now.
        QzenServerCertificateQuestion question;
        question.endpointUrl = m_endpointUrlText;
        question.serverApplicationName = m_serverApplicationName;
        question.serverApplicationUri = m_serverApplicationUri;
        question.certificate = serverCertificate;
        question.securityInfo = &m_securityInfo;
        question.sessionAcceptance = m_sessionAcceptance.get();
        question.duringConnect = true;
        // The check answers before the session starts, so a rejection leaves nothing to
        // disconnect. Trusted and Accepted simply go on. The flag for AcceptedForSession lasts
        // until runDisconnect clears it together with the list of accepted certificates.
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
    // The URI is taken from the own certificate because OPC UA servers compare the application URI
    // a client states with the one in its certificate and may refuse a mismatch.
    if (store && store->status() == QzenPkiStoreManager::Ok)
        info.ApplicationUri = store->certificate().extensionInfo().uri;
    info.ApplicationName = Qzen::toUaString(tr("Kestrova@%1").arg(QHostInfo::localHostName()));
    info.ProductUri = Qzen::toUaString(tr("urn:Tessvale:Kestrova"));
    info.SessionName = Qzen::toUaString(m_setting.sessionName);
    info.AutomaticReconnect = setting(QStringLiteral("General.AutomaticReconnect")).toBool();
    info.WatchdogTime = setting(QStringLiteral("General.WatchdogTime")).toUInt();
    info.WatchdogTimeout = setting(QStringLiteral("General.WatchdogTimeout")).toUInt();
    // Only an automatic connect lets the SDK repeat the first attempt. AutomaticReconnect above is
    // a separate setting and applies to both kinds of connect.
    info.RetryInitialConnect = m_automaticConnect;
    info.MaxOperationsPerServiceCall = setting(QStringLiteral("General.MaxOperationsPerServiceCall")).toUInt();
    const QString dictionaryMode = setting(QStringLiteral("General.TypeDictionaryMode")).toString();
    // The comparison is exact and case-sensitive. "Off" selects Manual, and any text other than
    // the three names, including "connect" in lower case or a missing setting, ends up as
    // Reconnect.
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
    // A good status only means that the connect has begun; no step is made here, because the
    // outcome arrives later through the session's callbacks. A refusal brings no such report, so
    // it is told to the table at once.
    if (!result.isGood()) {
        log(QzenLogError, tr("Connecting failed with error '%1'").arg(statusText(result.statusCode())));
        step(Qzen::ConnectionEvent::BeginConnectRefused);
    }
}

// Has three outcomes: a token the caller owns, null with *cancelled set when the user closed the
// prompt, and null alone when a file could not be loaded or the type is not supported for a change
// of user. "connecting" also decides where typed credentials are kept.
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
            // Takes the name typed at the previous connect and empties the member in one step.
            // With the password reset too, a connect that needs no prompt cannot leave old input
            // behind to be stored as accepted.
            typedBefore.swap(m_typedUserName);
            m_typedPassword.reset();
        }
        // A stored, non-empty password is used without asking, except in a connect after the
        // server refused it. That mark is removed by setDiscoverySetting once user name or
        // password differ, so an edited password is tried without a prompt.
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
            // A connect leaves the setting alone until the server has accepted the input. A change
            // of user writes into the caller's copy, which changeUser stores only on success.
            // Either way the password is kept only if the setting says to store it.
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
        // Only a connect passes the callback that asks for the password of an encrypted key; the
        // node goes along as its user data, to name the server in the dialog.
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
        // The file's own bytes replace the parsed certificate, so whatever follows the first
        // certificate in the file, such as a chain, is sent as well, up to 65535 bytes in all. If
        // the file cannot be opened or read, the parsed certificate stays.
        QFile file(setting.certificateFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(65535);
            if (!bytes.isEmpty())
                token->userCertificate = UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.data()));
        }
        return token;
    }
    default:
        // A connect treats any other token type as anonymous. A change of user refuses it with
        // null instead, so that the session is not silently switched to anonymous.
        if (!connecting && setting.userTokenType != OpcUa_UserTokenType_Anonymous)
            return nullptr;
        log(QzenLogInformation, prefix.arg(QStringLiteral("Anonymous")));
        return new UaUserIdentityTokenAnonymous();
    }
}

// Follows OpenSSL's password callback convention: the password goes into the buffer and its length
// is returned, with 0 meaning that there is none. It opens a dialog, so it must run on the GUI
// thread, as it does during a connect.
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
    // Counts UTF-8 bytes, not characters, and leaves room for the terminating zero. With a size of
    // 1024, a password of 1023 bytes fits; one of 1024 bytes is not cut short but answered with 0
    // and a zeroed buffer.
    if (password.size() < size) {
        std::memcpy(buffer, password.constData(), size_t(password.size()));
        buffer[password.size()] = '\0';
        length = password.size();
    } else {
        std::memset(buffer, 0, size_t(size));
    }
    // Overwrites this copy of the password before its memory is released.
    password.fill('\0');
    return length;
}

// The table is asked again when the retry falls due, because the node may have been connected or
// disconnected by hand since the timer was started.
void QzenProjectNodeServer::sltRetryConnect()
{
    if (!(step(Qzen::ConnectionEvent::RetryDue) & Qzen::Reconnect))
        return;
    // A session that is still partly up would refuse a new connect. The disconnect also marks a
    // running endpoint query as cancelled, so the connect below starts a fresh one.
    if (m_session->connectionStatus() != UaClient::Disconnected)
        disconnectServer();
    // Called whatever the disconnect returned: connectServer checks for a session that is still
    // ending itself and, being automatic, only logs it instead of opening a dialog.
    connectServer(true);
}
