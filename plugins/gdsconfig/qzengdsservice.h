// The service side of the GDS configuration document: every call to the GDS (and to a server the
// push flow updates) runs on the document's worker with the current project server's session;
// results come back to the GUI thread and are dropped when another server was chosen meanwhile.
#pragma once

#include <uabase/uagdsrecord.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uavariant.h>

#include <app/qzenlog.h>
#include <app/qzenworker.h>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QzenApplicationInterface;
class UaDataTypeDictionary;

namespace UaClientSdk {
class UaSession;
class UaSessionCallback;
} // namespace UaClientSdk

// What the certificate group page shows of a group.
enum QzenGdsGroupKind {
    GdsGroupStandard = 0, // a standard group (and every group when the extension is ignored)
    GdsGroupApplication = 1, // a group of an application object of the extension
    GdsGroupCa = 2, // a CA group of the extension
    GdsGroupSigningCa = 3 // a signing CA group of the extension
};

// A certificate group of the GDS or of one application.
struct QzenGdsGroup {
    UaNodeId nodeId;
    QString name;
    int kind = GdsGroupStandard;
};

// A registered application: from the standard GDS methods (applicationId its ApplicationId, the
// record read) or from the extension's address space (applicationId its application object).
struct QzenGdsApplication {
    QString name;
    UaNodeId applicationId;
    OpcUaGds::ApplicationRecordDataType record;
    bool hasRecord = false;
    bool pushModel = false; // extension: the object is of the push type
    QVector<QzenGdsGroup> groups;
};

// What one refresh read from the GDS.
struct QzenGdsContents {
    UaStatus status; // Bad: no GDS shown (not connected, no GDS namespace)
    UaStatus applicationsStatus; // of the first failed step listing the applications
    UaStatus groupsStatus; // of the browse of the certificate groups
    int nsGds = -1;
    int nsTypes = 0; // 0: the server has no extension types namespace
    bool extension = false; // the applications and groups come from the extension
    bool applicationsOnly = false;
    QVector<QzenGdsGroup> certificateGroups;
    QVector<QzenGdsApplication> applications;
    int queryRequests = 0; // QueryApplications requests made
};

// What a refresh reads and how.
struct QzenGdsLoadOptions {
    int maxQueryRequests = 21;
    bool ignoreExtension = false;
    bool applicationsOnly = false;
};

// One log line of a flow: level QzenLogInformation or QzenLogError; gds true when it concerns the GDS server.
struct QzenGdsLogLine {
    int level;
    QString text;
    bool gds;
};

// What the local-agent push flow needs: the server to update and the agent's files.
struct QzenGdsPushRequest {
    QString endpointUrl;
    QString securityPolicyUri; // empty: None
    int securityMode = 1; // OpcUa_MessageSecurityMode
    // The client's certificate store (trusted/..., issuers/...) and its certificate and key, used
    // unless the security mode is None.
    QString clientPkiFolder;
    QString clientCertificateFile;
    QString clientKeyFile;
    bool userNameIdentity = true; // false: anonymous
    QString user;
    QString password;
    OpcUa_ApplicationType applicationType = OpcUa_ApplicationType_Server;
    QString applicationUri;
    QString applicationName;
    QString productUri;
    QStringList discoveryUrls;
    QString agentSettingsFile;
    QString agentPkiFolder; // with a trailing slash
    int finishRepeats = 10; // FinishRequest repeats while the GDS answers BadNothingToDo
    int repeatPauseMs = 500;
    int lockTimeoutMs = 10000;
    // Of the server to update; the run holds it (a run may outlast its document).
    std::shared_ptr<UaClientSdk::UaSessionCallback> sessionCallback;
    // Picks one of the server's several certificate types by name (called on the worker): its
    // index, -1 to cancel the run. Unset: the first.
    std::function<int(const QStringList&)> chooseCertificateType;
};

// A certificate type of a group, with the GDS's GetCertificateStatus answer.
struct QzenGdsCertificateType {
    UaNodeId id;
    QString name; // standard type name, else the NodeId text
    bool updateRequired = false;
};

// What the certificate group page shows of one group.
struct QzenGdsGroupDetails {
    UaStatus status;
    bool typesRead = false; // the CertificateTypes value was an array of NodeId
    QVector<QzenGdsCertificateType> types;
    bool noTypeUpdateRequired = false; // GetCertificateStatus with a null type (no types listed)
    UaStatus certificateStatus; // a group of an application: the first refused GetCertificateStatus
    UaNodeId trustList; // null when the group has none
    bool signedWithRead = false; // kind 1: the GdsCertificateGroup value was read
    QString signedWith; // its browse name; empty for a null NodeId
    QString signedValidity; // kind 3
    QString renewCa; // kind 3: RenewCaStartTimeBeforeLifeTimeEnd; kind 2: RenewStart…
    QString renewStart; // kind 3
};

// The record page of an application object of the extension.
struct QzenGdsApplicationDetails {
    UaStatus status;
    bool hasRecord = false;
    OpcUaGds::ApplicationRecordDataType record;
    QString updateDuration; // shown for push applications
};

// One row of a pending list: the two columns and the id Accept and Reject send.
struct QzenGdsPendingRow {
    QString name;
    QString second;
    UaNodeId id;
};

// The pending lists of the extension.
struct QzenGdsPending {
    bool applicationMode = false;
    bool requestMode = false;
    QVector<QzenGdsPendingRow> applications;
    QVector<QzenGdsPendingRow> requests;
    QVector<QzenGdsLogLine> log;
};

// The answer of a method call.
struct QzenGdsCallResult {
    UaStatus status;
    QVector<UaVariant> outputs;
};

struct QzenGdsPushResult {
    UaStatus status;
    UaNodeId applicationId;
    bool newlyRegistered = false;
    bool unregistered = false; // the run removed its new registration again
    bool serverUpdated = false; // the server took the certificate the GDS issued
    int finishCalls = 0;
    QString pushServerEntry; // the agent file entry written ("PushServer1"…)
    QVector<QzenGdsLogLine> log;
};

Q_DECLARE_METATYPE(QzenGdsPushResult)

class QzenGdsService : public QObject
{
    Q_OBJECT
public:
    static const char* const GdsNamespaceUri;
    static constexpr int MaxQueryRequests = 21;

    // Sessions and settings from app (the process-wide interface when null).
    explicit QzenGdsService(QzenApplicationInterface* app = nullptr, QObject* parent = nullptr);
    ~QzenGdsService() override;

    // The project server the calls go to from now on (-1: none); results of another one are dropped,
    // each with a log line under the server it came from.
    void setServer(int projectServerId);
    // The source of those log lines.
    void setLogSource(const QString& source) { m_logSource = source; }
    int server() const { return m_server; }
    // The current server's session; null without one.
    UaClientSdk::UaSession* session() const;
    // Before a server's session goes: its waiting calls are dropped, its running one waited for
    // (bounded by the call time-out).
    bool drain(unsigned int projectServerId) { return m_worker.drain(projectServerId); }
    // The document closes: open questions get their fallback, the rest is dropped (bounded wait).
    void close() { m_worker.close(); }

    // Certificate groups of the Directory and the registered applications with their groups.
    void load(const QzenGdsLoadOptions& options, std::function<void(const QzenGdsContents&)> done);
    // The page of a certificate group (`applicationId` null for a group of the GDS itself).
    void groupDetails(const UaNodeId& applicationId, const UaNodeId& group, int kind, int nsGds, int nsTypes,
        std::function<void(const QzenGdsGroupDetails&)> done);
    // The record page of an application object of the extension.
    void applicationDetails(const UaNodeId& applicationObject, int nsTypes, bool push,
        std::function<void(const QzenGdsApplicationDetails&)> done);
    // The pending lists; at most `maxCalls` ApplicationPendingGetList calls are kept (0: no limit).
    void pendingLists(int nsGds, int nsTypes, quint32 maxCalls, std::function<void(const QzenGdsPending&)> done);
    void call(const UaNodeId& object, const UaNodeId& method, const QVector<UaVariant>& inputs,
        std::function<void(const QzenGdsCallResult&)> done);
    // Makes a data type's definition (its fields and super types) known to `types`, read on the
    // worker, so that lookups on the GUI thread find it; then `done`.
    void readTypeAhead(UaDataTypeDictionary* types, const UaNodeId& dataType, std::function<void()> done);
    // Work without the GDS session (the agent file); `done` runs on the GUI thread unless the
    // service is gone.
    void runLocal(std::function<std::function<void()>()> job);
    // `settled` gets the GDS's answer on the worker thread as soon as it came, even when the
    // service is gone or serves another server by then; `done`, on the GUI thread, only while it
    // serves this one.
    void unregisterApplication(const UaNodeId& applicationId, std::function<void(const UaStatus&)> settled,
        std::function<void(const UaStatus&)> done);
    // The record of one application (FindApplications by URI is not needed: by id through the list).
    void findApplications(const QString& applicationUri,
        std::function<void(const UaStatus&, const QVector<OpcUaGds::ApplicationRecordDataType>&)> done);
    // Registers the server, has its new certificate signed by the GDS, writes the GDS trust list and
    // the certificate into the server, registers the agent and records both in the agent file.
    void pushServer(const QzenGdsPushRequest& request, std::function<void(const QzenGdsPushResult&)> done);
    // Only registers the application (unless it is registered already).
    void registerOnly(const QzenGdsPushRequest& request, std::function<void(const QzenGdsPushResult&)> done);

    // The same on the calling thread (never the GUI thread).
    static QzenGdsContents loadNow(UaClientSdk::UaSession* session, quint32 timeout, const QzenGdsLoadOptions& options);
    static QzenGdsGroupDetails groupDetailsNow(UaClientSdk::UaSession* session, quint32 timeout,
        const UaNodeId& applicationId, const UaNodeId& group, int kind, int nsGds, int nsTypes);
    static QzenGdsPending pendingNow(
        UaClientSdk::UaSession* session, quint32 timeout, int nsGds, int nsTypes, quint32 maxCalls);
    static QzenGdsCallResult callNow(UaClientSdk::UaSession* session, quint32 timeout, const UaNodeId& object,
        const UaNodeId& method, const QVector<UaVariant>& inputs);
    static QzenGdsPushResult pushServerNow(
        UaClientSdk::UaSession* gdsSession, quint32 timeout, const QzenGdsPushRequest& request);

    // No call or local work is waiting, running or has its result still to show.
    bool idle() const { return m_worker.pending() == 0; }

private:
    // Work on the current server: job gets its session and call time-out; what it returns runs on
    // the GUI thread while that server is still the current one, else the answer to `what` is
    // logged as not shown under the server it came from (nothing for an empty `what`).
    void postCall(const QString& what, std::function<std::function<void()>(UaClientSdk::UaSession*, quint32)> job);

    QzenApplicationInterface* m_app;
    QString m_logSource;
    int m_server = -1;
    QzenWorker m_worker;
};
