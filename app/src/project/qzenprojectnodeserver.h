// The project node of one server: stored connection settings, the session and its connect,
// reconnect and disconnect, the namespace table, the type cache and the model change events.
// Lives on the GUI thread; session callbacks from SDK threads are asked on it while they wait.
#pragma once

#include "qzenconnectionstate.h"
#include "qzenlazypool.h"
#include "qzenprojectnode.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzentypecacheinterface.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasessioncallback.h>
#include <uaclient/uasubscription.h>
#include <uapkicpp/uapkicertificate.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzenworkerquestions.h>

#include <QFuture>
#include <QFutureWatcher>
#include <QMutex>
#include <QPixmap>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QzenTypeCache;
class QzenPkiStoreManager;
class QzenTemporaryCertificateAcceptance;
class UaLocalizedText;
class UaUInt32Array;
class UaUserIdentityToken;
struct _OpcUa_ReferenceDescription;

namespace UaClientSdk {
class UaSession;
class UaSubscription;
}

// What the user is asked about an untrusted server certificate.
struct QzenServerCertificateQuestion {
    QString endpointUrl;
    QString serverApplicationName;
    QString serverApplicationUri;
    UaByteString certificate;
    // The session's store and flags the certificate is validated with.
    const UaClientSdk::SessionSecurityInfo* securityInfo = nullptr;
    // Asked during a connect: "accept for this session" may be offered.
    bool duringConnect = false;
    // The TLS certificate of an https server (accepting it adds it to the TLS trust folder).
    bool tls = false;
    OpcUa_StatusCode validationError = 0;
    // The node's certificates accepted "for this session"; they end with its disconnect.
    QzenTemporaryCertificateAcceptance* sessionAcceptance = nullptr;
};

// The seam between server nodes and the certificate validation dialog. The default validates
// against the node's stores and asks through QzenQuestions when that fails.
class QzenServerCertificateCheck
{
public:
    enum Answer { Trusted, Rejected, Accepted, AcceptedForSession };
    virtual ~QzenServerCertificateCheck() = default;
    virtual Answer check(const QzenServerCertificateQuestion& question) = 0;

    // The installed check (the default one when none is installed); not owned.
    static QzenServerCertificateCheck* instance();
    static void install(QzenServerCertificateCheck* check);
};

class QzenProjectNodeServer : public QzenProjectNode,
                              public UaClientSdk::UaSessionCallback,
                              public UaClientSdk::UaSubscriptionCallback,
                              public QzenTypeCacheInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenTypeCacheInterface)
public:
    explicit QzenProjectNodeServer(const QzenDiscoverySetting& setting);
    ~QzenProjectNodeServer() override;

    // QzenProjectNode
    QIcon icon() const override;
    int nodeType() const override;

    // Connect road
    void connectServer(bool automatic);
    bool disconnectServer();
    // Asks for a password when needed, then changes the user on the server's worker and reports
    // with userChanged and to done, which answers this request only; false (and no report) when the
    // node is not connected or the user cancelled.
    bool changeUser(const QzenDiscoverySetting& newSetting, std::function<void(bool succeeded)> done = {});
    void changeClientCertificate(int pkiStoreIndex);
    void setDiscoverySetting(const QzenDiscoverySetting& newSetting);
    // Service calls: on the server's worker (or another thread that is not the GUI thread).
    void registerModelChangeEvents();
    void unregisterModelChangeEvents();

    // Accessors
    UaClientSdk::UaSession* session() const { return m_session; }
    unsigned int projectServerId() const { return m_projectServerId; }
    QzenConnectionStatus connectionStatus() const { return m_status; }
    // The session runs, or a disconnect that was given up on still ends it: a disconnect has
    // something to end, also in the error status.
    bool sessionActive() const;
    // What the last connect that failed before its session started failed at, and where; empty
    // once a connect starts again.
    QString lastConnectError() const { return m_lastConnectError; }
    QzenDiscoverySetting discoverySetting() const { return m_setting; }
    QStringList namespaceTable() const;
    // The stored table of a loaded project, until the next connect renews it.
    void setNamespaceTable(const QStringList& table);
    QzenTypeCache* typeCache() const { return m_typeCache; }
    // A share of the type cache for work of other threads that may outlive the node.
    std::shared_ptr<QzenTypeCache> typeCacheShare() const;
    QWidget* widget() const { return m_widget; }
    void setWidget(QWidget* widget) { m_widget = widget; }
    void setRetrieveIcons(bool retrieve) { m_retrieveIcons = retrieve; }
    bool hasModelChangeSubscription() const;
    // Stops a pending automatic connect retry.
    void stopRetryTimer() { m_retryTimer.stop(); }
    bool isRetryPending() const { return m_retryTimer.isActive(); }
    // The endpoint query the node waits for still runs.
    bool isEndpointQueryRunning() const { return m_endpointWatcher.isRunning(); }

    // Node information from the type cache and the namespace table
    bool isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId);
    QString nodeDisplayName(const UaNodeId& nodeId, bool inverseName);
    UaNodeId nodeTypeDefinition(const UaNodeId& nodeId);
    void nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataType, OpcUa_Int32* valueRank,
        UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description,
        OpcUa_UInt32* nodeClass, OpcUa_UInt32* accessLevel);
    void preloadNodeInfos(const QList<UaNodeId>& nodeIds);
    bool hasNodeIcon(const UaNodeId& nodeId);
    QPixmap nodeIcon(const UaNodeId& nodeId);
    void addReferenceInfo(const _OpcUa_ReferenceDescription& reference);
    int namespaceIndex(const QString& namespaceUri) const;
    QString namespaceUri(int namespaceIndex) const;

    // UaSessionCallback (SDK threads)
    void connectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ServerStatus serverStatus) override;
    bool connectError(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ConnectServiceType serviceType,
        const UaStatus& error, bool clientSideError) override;
    bool confirmServerCertificateChange(OpcUa_UInt32 clientConnectionId, UaClientSdk::SessionSecurityInfo& info) override;
    bool confirmServerCertificate(OpcUa_UInt32 clientConnectionId, const UaByteString& newServerCertificate,
        bool forceCertificateCheck) override;
    bool sslCertificateValidationFailed(OpcUa_UInt32 clientConnectionId, const UaStatusCode& uaStatus,
        const UaByteString& bsSSLCertificate) override;

    // UaSubscriptionCallback (SDK threads)
    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32 clientSubscriptionHandle, UaEventFieldLists& eventFieldList) override;

    // QzenTypeCacheInterface: from the type cache; on the GUI thread an unknown type answers as
    // unknown and is read on the cache's worker.
    int getDefinitionKind(const UaNodeId& dataTypeId) override;
    UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) override;
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) override;
    UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) override;
    UaSimpleDefinition getSimpleDefinition(const UaNodeId& dataTypeId) override;
    int builtInType(const UaNodeId& dataTypeId) override;
    UaNodeId selectDataType(const UaNodeId& startTypeId) override;

    static int privateKeyPasswordCallback(char* buffer, int size, int rwflag, void* userData);
    // Old -> new index of every URI of the old table still in the new one, when the new table is
    // not the old one or an extension of it (*changed then true); an empty map otherwise.
    static NamespaceMap namespaceMap(const QStringList& oldTable, const QStringList& newTable, bool* changed);
    // The model change subscription's parameters for these session and publish time-outs (ms).
    static UaClientSdk::SubscriptionParameters modelChangeParameters(int sessionTimeout, unsigned int publishTimeout);
    // The application's "General.DisableError.*" switches of the certificate checks (expired,
    // revocation unknown, certificate usage) as they are now, set into the session's flags.
    static void applyCertificateErrorSettings(UaClientSdk::SessionSecurityInfo& info);

signals:
    void sigConnectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ServerStatus serverStatus);
    void sigConnectError(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ConnectServiceType serviceType,
        const UaStatus& error, bool clientSideError, bool* pbRet);
    void sigSSLCertificateValidationFailed(OpcUa_UInt32 clientConnectionId, const UaStatusCode& uaStatus,
        const UaByteString& bsSSLCertificate, bool* pbRet);
    void sigNewServerCertificate(OpcUa_UInt32 clientConnectionId, const UaPkiCertificate& newServerCertificate,
        bool forceCertificateCheck, bool* pbRet);

    void serverNodeChanged(QzenProjectNode* pNode, QWidget* pWidget, QzenConnectionStatus status,
        unsigned int iProjectServerId, const NamespaceMap& mapNamespaces = NamespaceMap());
    // Emitted on an SDK thread: connect with an automatic or queued connection.
    void serverModelChanged(unsigned int iProjectServerId, const UaNodeId& affectedNode, OpcUa_Byte verb);
    // Emitted on the GUI thread after the type cache was cleared.
    void serverAddressSpaceChanged(unsigned int iProjectServerId);
    // The end of changeUser; on success the new setting is stored.
    void userChanged(bool succeeded);

public slots:
    void sltConnectionStatusChanged(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ServerStatus serverStatus);
    void sltConnectError(OpcUa_UInt32 clientConnectionId, UaClientSdk::UaClient::ConnectServiceType serviceType,
        const UaStatus& error, bool clientSideError, bool* pbRet);
    void sltSSLCertificateValidationFailed(OpcUa_UInt32 clientConnectionId, const UaStatusCode& uaStatus,
        const UaByteString& bsSSLCertificate, bool* pbRet);
    void sltNewServerCertificate(OpcUa_UInt32 clientConnectionId, const UaPkiCertificate& newServerCertificate,
        bool forceCertificateCheck, bool* pbRet);
    void sltRetryConnect();
    void sltConnectServerContinue();

public:
    // Sessions of deleted nodes still ending on their own thread (their calls or disconnect
    // outlived the node's bounded wait).
    static int endingSessions();
    // Waits (bounded, answering events) until no deleted node's session is still ending.
    static bool waitForEndedSessions(int timeoutMs);

private:
    // What the node's background work uses: it outlives the node until that work has ended.
    struct Core;
    // The endpoint query of one connect: its input and result, owned by the query while it runs.
    struct EndpointQuery;
    // The result of a disconnect running on the worker.
    struct DisconnectOutcome;
    static UaStatus queryEndpoints(EndpointQuery& query);
    int callTimeout() const;
    bool runDisconnect();
    // Runs the event through the connect road's table: the node's own actions, the one write of
    // the status, the signal. Returns the actions, for the caller to run the rest.
    unsigned step(Qzen::ConnectionEvent event);
    void emitChanged(const NamespaceMap& map = NamespaceMap());
    void log(int level, const QString& text, const QString& source = QString()) const;
    QVariant setting(const QString& key) const;
    QzenPkiStoreManager* pkiStore(int storeIndex) const;
    NamespaceMap renewNamespaceTable();
    bool onGuiThread() const;
    // Runs the job on the server's worker road: one thread, jobs in the order given.
    void onWorker(std::function<void()> job);
    // GUI thread: a model change registration that timed out while the session stayed up is
    // made again a little later, while the node stays connected without one.
    void retryModelChangeRegistration();
    QString statusText(OpcUa_StatusCode code) const;
    void abortConnect() { step(Qzen::ConnectionEvent::ConnectAborted); }
    // The identity of the setting's user token type, asking for a password when needed; null when
    // none could be made (*cancelled: the user cancelled). The caller deletes it.
    UaUserIdentityToken* userIdentityToken(QzenDiscoverySetting& setting, bool connecting, bool* cancelled);

    QzenConnectionStatus m_status = QzenDisconnected;
    QzenDiscoverySetting m_setting;
    UaClientSdk::UaSession* m_session = nullptr;
    UaClientSdk::SessionSecurityInfo m_securityInfo;
    QString m_serverApplicationUri;
    QString m_endpointUrlText;
    QzenTypeCache* m_typeCache = nullptr;
    QStringList m_namespaceTable;
    QString m_serverApplicationName;
    unsigned int m_projectServerId = 0;
    QWidget* m_widget = nullptr;
    bool m_retrieveIcons = false;
    QTimer m_retryTimer;
    bool m_automaticConnect = false;
    bool m_passwordRefused = false; // the server refused the stored password: the next connect asks
    std::optional<QString> m_typedPassword; // typed into the prompt, stored once the server took it
    std::optional<QString> m_typedUserName; // the same for the user name
    bool m_connectCancelled = false;
    bool m_disconnecting = false; // a disconnect waits (handling events): another one is refused
    // A disconnect whose wait gave up: it still ends the session on the worker.
    std::shared_ptr<DisconnectOutcome> m_pendingDisconnect;
    std::atomic<bool> m_certificateAcceptedForSession{false};
    std::unique_ptr<QzenTemporaryCertificateAcceptance> m_sessionAcceptance;
    std::atomic<bool> m_closing{false};
    UaString m_connectUrl;
    QString m_lastConnectError;
    std::shared_ptr<EndpointQuery> m_query;
    QFutureWatcher<UaStatus> m_endpointWatcher;
    // The namespace table (read by plug-ins' pool jobs).
    mutable QMutex m_namespaceMutex;
    // The session's callbacks ask the GUI thread through it.
    QzenWorkerQuestions m_questions{this};
    std::shared_ptr<Core> m_core;
};
