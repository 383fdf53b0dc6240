// A server of the project: the session's reports and questions, on the GUI thread.
#include "qzenprojectnodeserver_p.h"

using namespace QzenProjectNodeServerPrivate;

// The session's reports and questions run on the GUI thread while the session thread waits.
void QzenProjectNodeServer::connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClient::ServerStatus serverStatus)
{
    if (m_closing)
        return;
    // A status report has no answer, so the lambda returns a 0 that is not used here. The captures
    // by reference rely on the caller being held until the handler has finished.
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
    // While closing, the answer is no without a question, so the session thread does not wait for
    // a GUI thread that is busy taking the server down.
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
    // The flag is inverted: with no acceptance noted for the session, the check is forced.
    // sltNewServerCertificate asks a question only for a forced check.
    return confirmServerCertificate(clientConnectionId, info.ServerCertificate, !m_certificateAcceptedForSession);
}

bool QzenProjectNodeServer::confirmServerCertificate(
    OpcUa_UInt32 clientConnectionId, const UaByteString& newServerCertificate, bool forceCertificateCheck)
{
    if (m_closing)
        return false;
    // The DER bytes are parsed before the question is queued. The local certificate outlives the
    // handler because askYesNo returns only with the answer.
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
    // The raw bytes are passed on unparsed; the handler parses them itself and refuses when they
    // give no certificate.
    return m_questions.askYesNo([&](bool* answer) {
        sltSSLCertificateValidationFailed(clientConnectionId, uaStatus, bsSSLCertificate, answer);
    });
}

// Maps each old index to the place of the same URI in the new table. Entries merely appended are
// no change: from [A, B] to [A, B, C] leaves changed false and the map empty. From [A, B, C] to
// [A, C] sets changed and gives 0 to 0 and 2 to 1; B has no entry, so a caller must expect indices
// without a mapping. An empty old table never counts as changed.
NamespaceMap QzenProjectNodeServer::namespaceMap(const QStringList& oldTable, const QStringList& newTable, bool* changed)
{
    NamespaceMap map;
    *changed = !oldTable.isEmpty() && newTable.mid(0, oldTable.size()) != oldTable;
    if (!*changed)
        return map;
    // Namespace indices have 16 bits, so positions above 0xFFFF are left out on both sides instead
    // of being cut off by the quint16 casts.
    for (int i = 0; i < oldTable.size() && i <= 0xFFFF; ++i) {
        const int index = newTable.indexOf(oldTable.at(i));
        if (index >= 0 && index <= 0xFFFF)
            map.insert(quint16(i), quint16(index));
    }
    return map;
}

// Takes over the session's current table and returns the map for indices stored under the previous
// one. An empty map is also the result when nothing changed or the table could not be read.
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
    // Locked only after the session has been read, so the mutex is not held during that call.
    // Comparison and replacement share one lock, so no other holder of the mutex sees the table
    // between them.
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
    // The texts are indexed by the status value, so their order must follow the enum. The unsigned
    // cast turns a negative value into a huge one, and the single comparison then covers both
    // ends; an unknown status is logged with an empty text.
    const unsigned int value = unsigned(serverStatus);
    const QString text = value <= 5 ? tr(texts[value]) : QString();
    log(QzenLogInformation, tr("Connection status of server '%1' changed to '%2'.").arg(m_setting.displayName, text));
    switch (serverStatus) {
    case UaClient::Disconnected: step(Qzen::ConnectionEvent::SessionDisconnected); break;
    case UaClient::Connected:
        // Typed credentials are taken into the setting only here, once a connect has succeeded, so
        // a mistyped name or password does not replace the stored one. The project is marked
        // modified only if the name really differs.
        if (m_typedUserName && *m_typedUserName != m_setting.userName) {
            // The user name is saved with the project; the password never is.
            m_setting.userName = *m_typedUserName;
            if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
                app->setProjectModified();
        }
        if (m_typedPassword && m_setting.storePassword)
            m_setting.password = *m_typedPassword;
        // Cleared before the step, so that whatever the step sets off no longer finds typed
        // credentials or an old refusal.
        m_typedUserName.reset();
        m_typedPassword.reset();
        m_passwordRefused = false;
        step(Qzen::ConnectionEvent::SessionConnected);
        break;
    // These three states are treated alike, as an interruption and not as a disconnect.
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
        // The setting silences just this one code, and only during CreateSession; other client
        // side errors still bring up the box.
        if (serviceType == UaClient::CreateSession && code == OpcUa_BadCertificateHostNameInvalid
            && setting(QStringLiteral("General.DisableError.CertificateHostNameInvalid")).toBool()) {
            *pbRet = true;
            return;
        }
        // A wait cursor would also lie over the message box. One override is popped and one pushed
        // afterwards, which keeps the cursor stack balanced.
        const bool cursor = QApplication::overrideCursor() != nullptr;
        if (cursor)
            QApplication::restoreOverrideCursor();
        // Abort is the default: a box without one takes Ignore, and a bare Return would accept the error.
        *pbRet = Qzen::warning(m_widget, tr("Connect Error"),
                     tr("Error '%1' was returned during %2, press 'Ignore' to suppress the error and continue "
                        "connecting.")
                         .arg(errorText, serviceText),
                     QMessageBox::Ignore | QMessageBox::Abort, QMessageBox::Abort)
            == QMessageBox::Ignore;
        if (cursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    log(QzenLogError, tr("Error '%1' was returned during %2").arg(errorText, serviceText));
    // Only a refusal of the user identity during ActivateSession leads to this event; the same
    // codes from another service are just logged.
    if (serviceType == UaClient::ActivateSession
        && (code == OpcUa_BadUserAccessDenied || code == OpcUa_BadIdentityTokenInvalid
            || code == OpcUa_BadIdentityTokenRejected))
        step(Qzen::ConnectionEvent::IdentityRejected);
}

// Looks for the certificate in the TLS trust folder, asks the user if it is not there, and stores
// it on acceptance. The answer is true only after the file has been written.
void QzenProjectNodeServer::sltSSLCertificateValidationFailed(
    OpcUa_UInt32, const UaStatusCode& uaStatus, const UaByteString& bsSSLCertificate, bool* pbRet)
{
    *pbRet = false;
    if (m_closing)
        return;
    const UaPkiCertificate certificate = UaPkiCertificate::fromDER(bsSSLCertificate);
    if (certificate.isNull())
        return;
    // The TLS trust folder of the store the session validates with: the store of the node's index.
    const QzenPkiStoreManager* store = pkiStore(m_setting.pkiStoreIndex);
    QDir folder(store ? store->pkiPath() : applicationSettingsDirectory() + QStringLiteral("/PKI"));
    const QString trustFolder = QStringLiteral("tls_issuers/certs");
    QDir().mkpath(folder.filePath(trustFolder));
    // A failed cd leaves the folder unchanged, so the message can still build the full path from
    // it.
    if (!folder.cd(trustFolder)) {
        log(QzenLogError, tr("Could not create the TLS trust folder '%1'").arg(folder.filePath(trustFolder)));
        return;
    }
    // The file name is the subject hash as eight hex digits, padded with zeros, plus a number:
    // hash 0x1a2b3c gives 001a2b3c.0, then 001a2b3c.1. The number keeps apart certificates with
    // the same hash.
    const QString hash = QStringLiteral("%1").arg(qulonglong(certificate.subjectNameHash()), 8, 16, QLatin1Char('0'));
    auto candidate = [&](int k) { return folder.absoluteFilePath(QStringLiteral("%1.%2").arg(hash).arg(k)); };
    // The first free number ends the search, so the files of one hash must be numbered without
    // gaps. If the certificate is found, asking again would not help; the user is told where it
    // lies and the answer stays false.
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
    // Counted again from 0, because files may have been added while the question was open; an
    // existing one is not overwritten.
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
    // Without a forced check the answer is yes and no question appears.
    if (!forceCertificateCheck) {
        *pbRet = true;
        return;
    }
    QzenServerCertificateQuestion question;
    question.endpointUrl = m_endpointUrlText;
    question.serverApplicationName = m_serverApplicationName;
    question.serverApplicationUri = m_serverApplicationUri;
    question.certificate = newServerCertificate.derByteString();
    // Both pointers refer to members of this server, which must stay alive until check() returns.
    question.securityInfo = &m_securityInfo;
    question.sessionAcceptance = m_sessionAcceptance.get();
    *pbRet = QzenServerCertificateCheck::instance()->check(question) != QzenServerCertificateCheck::Rejected;
}
