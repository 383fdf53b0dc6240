// The service side of the GDS configuration document: every call to the GDS (and to a server the
// push flow updates) runs on the object's one-thread worker; results come back to the GUI thread by
// queued calls and are dropped when the session was changed in between.
#pragma once

#include <uabase/uagdsrecord.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <functional>

namespace UaClientSdk {
class UaSession;
class UaSessionCallback;
} // namespace UaClientSdk

// A certificate group of the GDS or of one application.
struct QzenGdsGroup
{
    UaNodeId nodeId;
    QString name;
};

// A registered application as the standard GDS methods give it.
struct QzenGdsApplication
{
    QString name;
    UaNodeId applicationId;
    OpcUaGds::ApplicationRecordDataType record;
    QVector<QzenGdsGroup> groups;
};

// What one refresh read from the GDS.
struct QzenGdsContents
{
    UaStatus status;              // of the first step that failed as a whole (Good otherwise)
    QVector<QzenGdsGroup> certificateGroups;
    QVector<QzenGdsApplication> applications;
    int queryRequests = 0;        // QueryApplications requests made
};

// One log line of a flow: level 30 information, 100 error; gds true when it concerns the GDS server.
struct QzenGdsLogLine
{
    int level;
    QString text;
    bool gds;
};

// What the local-agent push flow needs: the server to update and the agent's files.
struct QzenGdsPushRequest
{
    QString endpointUrl;
    QString securityPolicyUri;           // empty: None
    int securityMode = 1;                // OpcUa_MessageSecurityMode
    // The client's certificate store (trusted/..., issuers/...) and its certificate and key, used
    // unless the security mode is None.
    QString clientPkiFolder;
    QString clientCertificateFile;
    QString clientKeyFile;
    bool userNameIdentity = true;        // false: anonymous
    QString user;
    QString password;
    OpcUa_ApplicationType applicationType = OpcUa_ApplicationType_Server;
    QString applicationUri;
    QString applicationName;
    QString productUri;
    QStringList discoveryUrls;
    QString agentSettingsFile;
    QString agentPkiFolder;              // with a trailing slash
    int finishRepeats = 10;              // FinishRequest repeats while the GDS answers BadNothingToDo
    int repeatPauseMs = 500;
    int lockTimeoutMs = 10000;
    UaClientSdk::UaSessionCallback* sessionCallback = nullptr; // of the server to update
};

// What the certificate group page shows of one group.
struct QzenGdsGroupDetails
{
    UaStatus status;
    QStringList certificateTypes;    // standard type names, else NodeId texts
    UaNodeId trustList;              // null when the group has none
};

struct QzenGdsPushResult
{
    UaStatus status;
    UaNodeId applicationId;
    bool newlyRegistered = false;
    bool unregistered = false;           // the run removed its new registration again
    int finishCalls = 0;
    QString pushServerEntry;             // the agent file entry written ("PushServer1"…)
    QVector<QzenGdsLogLine> log;
};

Q_DECLARE_METATYPE(QzenGdsPushResult)

class QzenGdsService : public QObject
{
    Q_OBJECT
public:
    static const char* const GdsNamespaceUri;
    static constexpr int MaxQueryRequests = 21;

    explicit QzenGdsService(QObject* parent = nullptr);
    ~QzenGdsService() override;

    // The GDS session from now on (null: none); waits until the worker no longer uses the old one.
    void setSession(UaClientSdk::UaSession* session);
    UaClientSdk::UaSession* session() const { return m_session; }
    void setCallTimeout(quint32 ms) { m_callTimeout = ms; }

    // Certificate groups of the Directory and the registered applications with their groups.
    void load(std::function<void(const QzenGdsContents&)> done);
    void unregisterApplication(const UaNodeId& applicationId, std::function<void(const UaStatus&)> done);
    // The certificate types and the trust list of a certificate group.
    void groupDetails(const UaNodeId& group, std::function<void(const QzenGdsGroupDetails&)> done);
    // The record of one application (FindApplications by URI is not needed: by id through the list).
    void findApplications(const QString& applicationUri,
                          std::function<void(const UaStatus&, const QVector<OpcUaGds::ApplicationRecordDataType>&)> done);
    // Registers the server, has its new certificate signed by the GDS, writes the GDS trust list and
    // the certificate into the server, registers the agent and records both in the agent file.
    void pushServer(const QzenGdsPushRequest& request, std::function<void(const QzenGdsPushResult&)> done);
    // Only registers the application (unless it is registered already).
    void registerOnly(const QzenGdsPushRequest& request, std::function<void(const QzenGdsPushResult&)> done);

    // The same on the calling thread (never the GUI thread).
    static QzenGdsContents loadNow(UaClientSdk::UaSession* session, quint32 timeout, int maxQueryRequests);
    static QzenGdsPushResult pushServerNow(UaClientSdk::UaSession* gdsSession, quint32 timeout,
                                           const QzenGdsPushRequest& request);

    bool idle() const { return m_pending == 0; }

signals:
    void jobDone();

private:
    void run(std::function<void()> job);
    void post(quint64 generation, std::function<void()> apply);
    // Runs the job on the worker with the session and call timeout of now; what it returns is posted
    // for this generation.
    void runCall(std::function<std::function<void()>(UaClientSdk::UaSession*, quint32)> job);

    UaClientSdk::UaSession* m_session = nullptr;
    quint32 m_callTimeout = 10000;
    quint64 m_generation = 0;
    int m_pending = 0;
    QThreadPool m_worker;
};
