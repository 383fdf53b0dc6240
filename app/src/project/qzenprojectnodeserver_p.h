// What the server node's source files share: the node's core that outlives it, the endpoint query,
// the disconnect's outcome and the certificate check.
#pragma once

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

namespace QzenProjectNodeServerPrivate {

inline std::atomic<unsigned int> g_nextProjectServerId{0};
inline QzenServerCertificateCheck* g_certificateCheck = nullptr;

const OpcUa_UInt32 ModelChangeSubscriptionHandle = 0xFFFFFFFE;
const OpcUa_UInt32 ServerObject = 2253;
const OpcUa_UInt32 AttributeEventNotifier = 12;
const OpcUa_UInt32 AttributeValue = 13;

// Accepts the verification errors the session's DisableError flags switch off.
class DisabledErrorsAccepted : public UaClientSdk::CertificateValidationCallback
{
public:
    bool certificateVerificationError(const UaClientSdk::SessionSecurityInfo& info, OpcUa_Void*, const UaByteString&,
        OpcUa_StatusCode error, OpcUa_UInt32) override
    {
        return info.isCertificateErrorDisabled(error & 0xCFFF0000);
    }
};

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
                DisabledErrorsAccepted accepted;
                result = info.verifyServerCertificate(&accepted);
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

} // namespace QzenProjectNodeServerPrivate

namespace QzenProjectNodeServerPrivate {

inline std::atomic<int> g_endingSessions{0};

inline QVariant applicationSetting(const char* key)
{
    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    return app ? app->setting(QLatin1String(key), QVariant()) : QVariant();
}

inline QString nodeText(const char* text)
{
    return QCoreApplication::translate("QzenProjectNodeServer", text);
}

} // namespace QzenProjectNodeServerPrivate

using namespace QzenProjectNodeServerPrivate;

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
    // True when the registration timed out (the server may answer later, so it is worth a retry).
    bool registerModelChangeEvents();
    // Worker: registers on a session that is not disconnected; one that timed out is tried again.
    void registerAgain();
    void unregisterModelChangeEvents();
    void reloadAddressSpace();
    // One event of a standard model change type (its fields Changes and SourceNode); a null type
    // or one outside namespace 0 is told as invalid. On the thread that delivers it, or the GUI.
    void modelChangeEvent(QzenProjectNodeServer* node, const UaNodeId& eventType, const OpcUa_Variant& changes,
        const OpcUa_Variant& sourceNode);
    // Worker: an event of a type outside namespace 0, handled as the standard model change type it
    // derives from (as invalid when neither).
    void ownModelChangeEvent(const UaNodeId& eventType, const UaVariant& changes, const UaVariant& sourceNode);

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
    // Its DisableError flags, read from the settings on the GUI thread.
    UaClientSdk::SessionSecurityInfo securityInfo;
    // Results: the endpoints, the endpoint URL's failure (empty when it answered) and the URL whose
    // endpoints were taken.
    UaEndpointDescriptions endpoints;
    QString urlFailure;
    QString from;
    QFuture<UaStatus> future;
};

struct QzenProjectNodeServer::DisconnectOutcome
{
    std::atomic<bool> done{false};
    UaStatus result;
};
