/*
 * Builds and tears down the nodes of a discovery tree: servers, endpoints, network entries,
 * reverse listeners and GDS entries. A node owns its children, and the base class asks the parent
 * when a discovery object is wanted. The reverse listener is the active part: it listens from
 * construction on, wraps an incoming hello in a new server node and passes that to the model
 * through a queued signal.
 */
#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzenuastring.h>
#include <uabase/uastructurecore.h>
#include <uawidgets/qzendiscoverynode.h>

#include <uaclient/uadiscovery.h>

#include <opcua_crypto.h>

#include <atomic>

using namespace UaClientSdk;

namespace {

QIcon image(const char* name)
{
    return QIcon(QString(":/uawidgets/images/%1").arg(QLatin1String(name)));
}

} // namespace

QzenDiscoveryNode::QzenDiscoveryNode(const QString& text, QzenDiscoveryModel* model) : model(model), text(text) {}

QzenDiscoveryNode::~QzenDiscoveryNode()
{
    // The model drops its busy entry first, while this object still exists. Deleting the children
    // then repeats the same steps down the subtree.
    if (model)
        model->removeBusyNode(this);
    qDeleteAll(children);
    children.clear();
}

bool QzenDiscoveryNode::setData(const QVariant&, int)
{
    return false;
}

QzenDiscoveryPtr QzenDiscoveryNode::discovery() const
{
    return parent ? parent->discovery() : QzenDiscoveryPtr();
}

QzenDiscoveryNodeDiscovery::QzenDiscoveryNodeDiscovery(
    const QString& text, const QString& url, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(text, model), url(url), m_discovery(std::make_shared<UaDiscovery>())
{
}

QIcon QzenDiscoveryNodeDiscovery::icon() const
{
    return image("view.png");
}

QzenDiscoveryNodeServer::QzenDiscoveryNodeServer(const QString& text, const QString& discoveryUrl,
    const OpcUa_ApplicationDescription* description, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(text, model), discoveryUrl(discoveryUrl)
{
    // The description may be null, as in reverseHelloReceived, where a hello brings just two
    // strings. Check hasDescription before reading description.
    if (description)
    {
        hasDescription = true;
        this->description = UaApplicationDescription(*description);
    }
}

QzenDiscoveryNodeServer::QzenDiscoveryNodeServer(const QString& text, const QString& discoveryUrl,
    const QStringList& capabilities, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(text, model), discoveryUrl(discoveryUrl), capabilities(capabilities)
{
}

QIcon QzenDiscoveryNodeServer::icon() const
{
    return image("server.png");
}

QzenDiscoveryNodeEndpoint::QzenDiscoveryNodeEndpoint(const QString& text, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(text, model)
{
    fetched = true;
}

// The URL scheme decides first, so http: and https: get their icon whatever the policy says. Next
// the None policy wins over the mode. With another scheme, Basic256 and SignAndEncrypt give
// encrypted_deprecated.png. A mode that neither signs nor encrypts gives an empty string, which
// icon() turns into a null icon.
QString QzenDiscoveryNodeEndpoint::iconName(const OpcUa_EndpointDescription& endpoint)
{
    const QString url = Qzen::toQString(UaString(&endpoint.EndpointUrl));
    const QString policy = Qzen::toQString(UaString(&endpoint.SecurityPolicyUri));
    const QString prefix(":/uawidgets/images/");
    if (url.startsWith("http:"))
        return prefix + "unencrypted.png";
    if (url.startsWith("https:"))
        return prefix + "encrypted.png";
    if (policy == QLatin1String(OpcUa_SecurityPolicy_None))
        return prefix + "unencrypted.png";
    const bool deprecated = policy == QLatin1String(OpcUa_SecurityPolicy_Basic128Rsa15) ||
                            policy == QLatin1String(OpcUa_SecurityPolicy_Basic256);
    if (UaStructureCore::enumValue(endpoint.SecurityMode) == OpcUa_MessageSecurityMode_Sign)
        return prefix + (deprecated ? "signed_deprecated.png" : "signed.png");
    if (UaStructureCore::enumValue(endpoint.SecurityMode) == OpcUa_MessageSecurityMode_SignAndEncrypt)
        return prefix + (deprecated ? "encrypted_deprecated.png" : "encrypted.png");
    return QString();
}

QIcon QzenDiscoveryNodeEndpoint::icon() const
{
    const QString name = iconName(setting.endpoint());
    return name.isEmpty() ? QIcon() : QIcon(name);
}

QzenDiscoveryNodeNetwork::QzenDiscoveryNodeNetwork(const QString& text, int networkType, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(text, model), networkType(networkType)
{
}

QIcon QzenDiscoveryNodeNetwork::icon() const
{
    if (networkType == 1)
        return image("domain.png");
    if (networkType == 2)
        return image("server.png");
    return image("network.png");
}

QzenDiscoveryNodeReverse::QzenDiscoveryNodeReverse(const QString& listenUrl, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(listenUrl, model), m_discovery(std::make_shared<UaDiscovery>())
{
    // Ids start at 1 and are unique across listeners. The signal carries the id, not a pointer to
    // the listener, so a hello still queued when its listener is deleted refers to nothing freed.
    static std::atomic<quint64> nextId{1};
    m_id = nextId++;
    fetched = true;
    qRegisterMetaType<QzenDiscoveryNode*>("QzenDiscoveryNode*");
    if (model)
        connect(this, &QzenDiscoveryNodeReverse::sigReceivedReverseConnect, model, &QzenDiscoveryModel::sltAddChild,
            Qt::QueuedConnection);
    // Listening starts last: from here on a hello can arrive, and m_id and the connection must be
    // ready for it.
    m_discovery->startReverseDiscovery(UaString(listenUrl.toUtf8().constData()), this);
}

QzenDiscoveryNodeReverse::~QzenDiscoveryNodeReverse()
{
    // No callback runs after this returns; a job may still hold the discovery object.
    m_discovery->stopReverseDiscovery();
}

QIcon QzenDiscoveryNodeReverse::icon() const
{
    return image("network.png");
}

QString QzenDiscoveryNodeReverse::reverseUrl() const
{
    return Qzen::toQString(m_discovery->reverseDiscoveryUrl());
}

void QzenDiscoveryNodeReverse::changeUrl(const QString& url)
{
    // Stopping first keeps callbacks away while text changes. m_id stays, so hellos already queued
    // still belong to this listener. text holds the wanted URL even if listening does not start,
    // and the URL dialog falls back on it.
    m_discovery->stopReverseDiscovery();
    text = url;
    m_discovery->startReverseDiscovery(UaString(url.toUtf8().constData()), this);
}

void QzenDiscoveryNodeReverse::reverseHelloReceived(const UaString& serverUri, const UaString& endpointUrl)
{
    // moveToThread has to be called from the thread that owns the object, so the node is moved
    // here, before the signal hands it over.
    auto server = new QzenDiscoveryNodeServer(Qzen::toQString(serverUri), Qzen::toQString(endpointUrl), nullptr, model);
    if (model)
        server->moveToThread(model->thread());
    // The tree is not read here: the model finds this listener by id on its own thread.
    emit sigReceivedReverseConnect(m_id, server);
}

QzenDiscoveryNodeGds::QzenDiscoveryNodeGds(const QString& text, const QString& url, QzenDiscoveryModel* model)
    : QzenDiscoveryNode(text, model), url(url), m_discovery(std::make_shared<UaDiscovery>())
{
}

QIcon QzenDiscoveryNodeGds::icon() const
{
    return image("view.png");
}
