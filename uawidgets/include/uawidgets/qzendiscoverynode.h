// The rows of the discovery tree: folders, discovery servers, servers, endpoints, networks,
// reverse discovery listeners and Global Discovery Servers. A node owns its children; the model
// owns the root.
#ifndef QZENDISCOVERYNODE_H
#define QZENDISCOVERYNODE_H

#include <uawidgets/qzendiscoverysetting.h>

#include <uabase/uastructures.h>
#include <uaclient/uasessioncallback.h>

#include <QIcon>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

namespace UaClientSdk {
class UaDiscovery;
}
class QzenDiscoveryModel;

using QzenDiscoveryPtr = std::shared_ptr<UaClientSdk::UaDiscovery>;

class QzenDiscoveryNode : public QObject
{
    Q_OBJECT
public:
    enum NodeKind { Folder = 0, Discovery = 1, Server = 2, Endpoint = 3, Network = 4, Reverse = 5, Gds = 6 };

    QzenDiscoveryNode(const QString& text, QzenDiscoveryModel* model);
    ~QzenDiscoveryNode() override;

    virtual int kind() const { return Folder; }
    virtual QIcon icon() const { return QIcon(); }
    virtual Qt::ItemFlags flags() const { return Qt::ItemIsSelectable | Qt::ItemIsEnabled; }
    virtual bool setData(const QVariant& value, int role);
    // The discovery object a job uses for this node: its own, else the nearest ancestor's, else
    // null. Shared, so that a running job keeps it when the node goes.
    virtual QzenDiscoveryPtr discovery() const;

    QzenDiscoveryModel* model;
    QList<QzenDiscoveryNode*> children;
    QzenDiscoveryNode* parent = nullptr;
    QString text;
    bool fetched = false;
    bool busy = false;
};

class QzenDiscoveryNodeDiscovery : public QzenDiscoveryNode
{
    Q_OBJECT
public:
    QzenDiscoveryNodeDiscovery(const QString& text, const QString& url, QzenDiscoveryModel* model);
    int kind() const override { return Discovery; }
    QIcon icon() const override;
    QzenDiscoveryPtr discovery() const override { return m_discovery; }

    QString url;
    bool useFindServersOnNetwork = false;

private:
    QzenDiscoveryPtr m_discovery;
};

class QzenDiscoveryNodeServer : public QzenDiscoveryNode
{
    Q_OBJECT
public:
    // description may be null.
    QzenDiscoveryNodeServer(const QString& text, const QString& discoveryUrl,
        const OpcUa_ApplicationDescription* description, QzenDiscoveryModel* model);
    QzenDiscoveryNodeServer(const QString& text, const QString& discoveryUrl, const QStringList& capabilities,
        QzenDiscoveryModel* model);
    int kind() const override { return Server; }
    QIcon icon() const override;

    QString discoveryUrl;
    bool hasDescription = false;
    UaApplicationDescription description;
    QStringList capabilities;
};

class QzenDiscoveryNodeEndpoint : public QzenDiscoveryNode
{
    Q_OBJECT
public:
    QzenDiscoveryNodeEndpoint(const QString& text, QzenDiscoveryModel* model);
    int kind() const override { return Endpoint; }
    QIcon icon() const override;
    // Resource name of the icon by transport and security; empty for none.
    static QString iconName(const OpcUa_EndpointDescription& endpoint);

    QzenDiscoverySetting setting;
};

class QzenDiscoveryNodeNetwork : public QzenDiscoveryNode
{
    Q_OBJECT
public:
    QzenDiscoveryNodeNetwork(const QString& text, int networkType, QzenDiscoveryModel* model);
    int kind() const override { return Network; }
    QIcon icon() const override;

    int networkType;
};

class QzenDiscoveryNodeReverse : public QzenDiscoveryNode, public UaClientSdk::UaReverseDiscoveryCallback
{
    Q_OBJECT
public:
    // Starts listening at once.
    QzenDiscoveryNodeReverse(const QString& listenUrl, QzenDiscoveryModel* model);
    ~QzenDiscoveryNodeReverse() override;
    int kind() const override { return Reverse; }
    QIcon icon() const override;
    QzenDiscoveryPtr discovery() const override { return m_discovery; }

    QString reverseUrl() const;
    void changeUrl(const QString& url);
    // Called on a stack thread.
    void reverseHelloReceived(const UaString& serverUri, const UaString& endpointUrl) override;
    // Identity of this listener for hand-overs from other threads (never reused).
    quint64 id() const { return m_id; }

signals:
    // The model resolves the listener by id on its own thread and appends the server below it.
    void sigReceivedReverseConnect(quint64 reverseId, QzenDiscoveryNode* server);

private:
    QzenDiscoveryPtr m_discovery;
    quint64 m_id;
};

class QzenDiscoveryNodeGds : public QzenDiscoveryNode
{
    Q_OBJECT
public:
    QzenDiscoveryNodeGds(const QString& text, const QString& url, QzenDiscoveryModel* model);
    int kind() const override { return Gds; }
    QIcon icon() const override;
    QzenDiscoveryPtr discovery() const override { return m_discovery; }

    QString url;
    bool fromCertificateManager = false;
    int pkiStoreIndex = -1;

private:
    QzenDiscoveryPtr m_discovery;
};

Q_DECLARE_METATYPE(QzenDiscoveryNode*)

#endif
