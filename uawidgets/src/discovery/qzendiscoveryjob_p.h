// One fetch of a discovery tree node, run on the model's thread pool. Everything it needs from the
// tree is copied on the GUI thread when it is made, so the tree may change while it runs.
#pragma once

#include <uawidgets/qzendiscoverynode.h>

#include <uabase/uastructurearrays.h>
#include <uabase/uathreadpooljob.h>
#include <uaclient/uaclientsettings.h>

#include <QList>
#include <QObject>
#include <QString>

class QzenTraceCBInterface;
class UaNetworkBrowser;

class QzenDiscoveryJob : public QObject, public UaThreadPoolJob
{
    Q_OBJECT
public:
    // What the job reads of the node it fetches and of that node's parent.
    struct Target
    {
        int kind = QzenDiscoveryNode::Folder;
        QString url;  // Discovery and Gds url, Server discoveryUrl
        QString text;
        bool useFindServersOnNetwork = false;
        bool hasDescription = false;
        UaApplicationDescription description;
        QzenDiscoveryPtr discovery;
        int parentKind = -1;
        QString parentUrl;  // url of a parent discovery-server node
        int storeIndex = -1;  // pkiStoreIndex of a parent GDS node from a certificate manager
    };

    QzenDiscoveryJob(QzenDiscoveryModel* model, QzenTraceCBInterface* traceCallback, quint64 id,
        const Target& target, UaNetworkBrowser* networkBrowser, int timeout, const QString& defaultSessionName,
        const QList<OpcUa_MessageSecurityMode>& securityModes);
    ~QzenDiscoveryJob() override;

    // Makes the target from a node (GUI thread).
    static Target targetOf(const QzenDiscoveryNode* node);
    quint64 id() const { return m_id; }
    void execute() override;

    OpcUa_StatusCode runFindServers(const QString& url, UaClientSdk::UaDiscovery* discovery);
    OpcUa_StatusCode runFindServersOnNetwork(const QString& url, UaClientSdk::UaDiscovery* discovery);
    OpcUa_StatusCode runGdsQuery(const QString& url, UaClientSdk::UaDiscovery* discovery);
    OpcUa_StatusCode runGetEndpoints(const QString& url, UaClientSdk::UaDiscovery* discovery, bool makeServerNode,
        const QString& replacementHost);
    OpcUa_StatusCode runNetworkBrowse(const QString& containerName);

    const QList<QzenDiscoveryNode*>& results() const { return m_results; }
    // Anonymous when offered or nothing is listed, else the first offered of user name, certificate
    // and issued token.
    static OpcUa_UInt32 chooseUserTokenType(const QList<OpcUa_UserTokenType>& types);

signals:
    void newChildren(quint64 jobId, const QList<QzenDiscoveryNode*>& children);

private:
    void trace(int kind, const QString& text) const;
    // Moves a node made on this thread to the model's thread and keeps it as a result.
    void explainNothingFound(OpcUa_StatusCode status);
    // A row below a server that lists no endpoint: why (the call failed, or nothing was usable).
    void explainNoEndpoints();
    void addResult(QzenDiscoveryNode* node);
    void addServer(const QString& name, const QString& url, const OpcUa_ApplicationDescription* description);
    // Server nodes of the records with a usable URL; discovery servers dropped when asked.
    void addServersOnNetwork(const UaServerOnNetworks& servers, bool dropDiscoveryServers);
    UaClientSdk::ServiceSettings serviceSettings() const;
    void compareDescriptions(const OpcUa_ApplicationDescription& found, const OpcUa_ApplicationDescription& got,
        bool& skip) const;

    QzenDiscoveryModel* m_model;
    QzenTraceCBInterface* m_traceCallback;
    quint64 m_id;
    Target m_target;
    UaNetworkBrowser* m_networkBrowser;
    QList<QzenDiscoveryNode*> m_results;
    int m_timeout;
    QString m_defaultSessionName;
    QList<OpcUa_MessageSecurityMode> m_securityModes;
    bool m_delivered = false;
    // The last GetEndpoints call: its URL and its status.
    QString m_endpointsUrl;
    OpcUa_StatusCode m_endpointsStatus = OpcUa_Good;
};
