/*
 * Runs one discovery request for one tree node and turns the answer into child nodes. targetOf
 * first copies what the request needs from the node, execute then picks the service call by the
 * node's kind, and the run functions collect new nodes in m_results. The nodes are moved to the
 * model's thread while being collected, and a queued signal finally hands the list to the model,
 * which owns it from then on. If a discovery or server node yields nothing, a text row giving the
 * reason takes the place of the children.
 */
#include "qzendiscoveryjob_p.h"

#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzendiscoverymodel.h>
#include <uabase/uastructurecore.h>
#include <uawidgets/qzentracecbinterface.h>

#include <uabase/uanetworkbrowser.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uadiscovery.h>

#include <opcua_crypto.h>
#include <opcua_channel.h>

#include <QMessageBox>
#include <QUrl>

using namespace UaClientSdk;

namespace {

QString statusText(OpcUa_StatusCode code)
{
    return QString::fromUtf8(UaStatus(code).displayText().utf8Text());
}

// Compares the bare prefix, case included. An empty URL matches none of them, which is how records
// without an address get dropped by the callers.
bool hasServerScheme(const QString& url)
{
    return url.startsWith("opc.tcp:") || url.startsWith("https:") || url.startsWith("http:");
}

// Transport profiles accepted for URLs that are not opc.tcp; runGetEndpoints drops such an
// endpoint when its profile is not listed.
const char* const kHttpsProfiles[] = {"http://opcfoundation.org/UA-Profile/Transport/https-uabinary",
    "http://opcfoundation.org/UA-Profile/Transport/https-uasoapxml-uabinary"};
// Policy URIs that runGetEndpoints lets through. An endpoint with a policy outside this list gets
// no node, so support for a further policy has to start here.
const char* const kPolicies[] = {OpcUa_SecurityPolicy_None, OpcUa_SecurityPolicy_Basic128Rsa15,
    OpcUa_SecurityPolicy_Basic256, OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecurityPolicy_Aes128Sha256RsaOaep,
    OpcUa_SecurityPolicy_Aes256Sha256RsaPss};

// BadInternalError without a discovery object, Bad without a URL, else Good (0).
OpcUa_StatusCode precheck(const QString& url, const UaDiscovery* discovery)
{
    if (!discovery)
        return OpcUa_BadInternalError;
    return url.isEmpty() ? OpcUa_Bad : OpcUa_Good;
}

QStringList capabilitiesOf(const OpcUa_ServerOnNetwork& record)
{
    QStringList capabilities;
    // The pointer is tested along with the count: a record that states a count but has no array
    // gives an empty list.
    for (OpcUa_Int32 k = 0; k < record.NoOfServerCapabilities && record.ServerCapabilities; k++)
        capabilities << Qzen::toQString(record.ServerCapabilities[k]);
    return capabilities;
}

// N is deduced from the array, so the tables above can grow without a count to keep in step.
template <size_t N>
bool oneOf(const QString& value, const char* const (&list)[N])
{
    for (const char* item : list)
    {
        if (value == QLatin1String(item))
            return true;
    }
    return false;
}

} // namespace

// Picks the token type preset in a new endpoint setting. Anonymous wins if offered, then the order
// of the list below decides: Certificate and UserName together give UserName. An empty list, or
// one with none of the known types, ends at Anonymous.
OpcUa_UInt32 QzenDiscoveryJob::chooseUserTokenType(const QList<OpcUa_UserTokenType>& types)
{
    if (types.isEmpty() || types.contains(OpcUa_UserTokenType_Anonymous))
        return OpcUa_UserTokenType_Anonymous;
    for (OpcUa_UserTokenType type :
        {OpcUa_UserTokenType_UserName, OpcUa_UserTokenType_Certificate, OpcUa_UserTokenType_IssuedToken})
    {
        if (types.contains(type))
            return type;
    }
    return OpcUa_UserTokenType_Anonymous;
}

namespace {

// Failures to reach the URL at all: trying the same URL as a server would fail the same way.
bool unreachable(OpcUa_StatusCode status)
{
    switch (status)
    {
    case OpcUa_BadTimeout:
    case OpcUa_BadCommunicationError:
    case OpcUa_BadConnectionRejected:
    case OpcUa_BadConnectionClosed:
    case OpcUa_BadNotConnected:
        return true;
    // Other bad codes count as a sign that something answered, so execute goes on to try
    // GetEndpoints on the same URL.
    default:
        return false;
    }
}

} // namespace

QzenDiscoveryJob::QzenDiscoveryJob(QzenDiscoveryModel* model, QzenTraceCBInterface* traceCallback, quint64 id,
    const Target& target, UaNetworkBrowser* networkBrowser, int timeout, const QString& defaultSessionName,
    const QList<OpcUa_MessageSecurityMode>& securityModes)
    : m_model(model), m_traceCallback(traceCallback), m_id(id), m_target(target), m_networkBrowser(networkBrowser),
      m_timeout(timeout), m_defaultSessionName(defaultSessionName), m_securityModes(securityModes)
{
    // A queued signal stores copies of its arguments, which Qt can do only for registered types;
    // without this the delivery of newChildren would fail at run time.
    qRegisterMetaType<QList<QzenDiscoveryNode*>>("QList<QzenDiscoveryNode*>");
}

QzenDiscoveryJob::~QzenDiscoveryJob()
{
    // Results never handed over (the pool dropped the job) die with it.
    if (!m_delivered)
        qDeleteAll(m_results);
}

// Takes a snapshot of the node, so that execute has no need to touch it while the job runs. It
// reads the node and its parent directly and therefore belongs in the thread that owns them.
QzenDiscoveryJob::Target QzenDiscoveryJob::targetOf(const QzenDiscoveryNode* node)
{
    Target t;
    t.kind = node->kind();
    t.text = node->text;
    t.discovery = node->discovery();
    if (auto d = qobject_cast<const QzenDiscoveryNodeDiscovery*>(node))
    {
        t.url = d->url;
        t.useFindServersOnNetwork = d->useFindServersOnNetwork;
    }
    else if (auto s = qobject_cast<const QzenDiscoveryNodeServer*>(node))
    {
        t.url = s->discoveryUrl;
        t.hasDescription = s->hasDescription;
        // A deep copy: the job's copy is not shared with the node across threads.
        if (s->hasDescription)
            t.description = UaApplicationDescription(*static_cast<const OpcUa_ApplicationDescription*>(s->description));
    }
    else if (auto g = qobject_cast<const QzenDiscoveryNodeGds*>(node))
    {
        t.url = g->url;
    }
    if (node->parent)
    {
        t.parentKind = node->parent->kind();
        if (auto pd = qobject_cast<const QzenDiscoveryNodeDiscovery*>(node->parent))
            t.parentUrl = pd->url;
        if (auto pg = qobject_cast<const QzenDiscoveryNodeGds*>(node->parent))
        {
            // Servers below a GDS that comes from the certificate manager inherit its PKI store.
            // In other cases storeIndex keeps its default, and runGetEndpoints applies only values
            // of 0 or more.
            if (pg->fromCertificateManager)
                t.storeIndex = pg->pkiStoreIndex;
        }
    }
    return t;
}

void QzenDiscoveryJob::trace(int kind, const QString& text) const
{
    if (m_traceCallback)
        m_traceCallback->trace(kind, text);
}

void QzenDiscoveryJob::explainNothingFound(OpcUa_StatusCode status)
{
    // A row that says why the discovery node stays empty (it has no children of its own).
    const QString text = UaStatus(status).isNotGood()
        ? tr("No discovery server answers at %1 (%2). A server that runs without one is added under Custom "
             "Discovery by its URL.")
              .arg(m_target.url, statusText(status))
        : tr("The discovery server at %1 knows no servers.").arg(m_target.url);
    auto* note = new QzenDiscoveryNode(text, m_model);
    // A text row has nothing to look up, so it counts as loaded from the start.
    note->fetched = true;
    addResult(note);
}

void QzenDiscoveryJob::explainNoEndpoints()
{
    // Speaks of the latest runGetEndpoints call: after a retry with another host, the row names
    // the retry URL and its status, not the first one.
    const QString text = UaStatus(m_endpointsStatus).isNotGood()
        ? tr("GetEndpoints on %1 failed (%2).").arg(m_endpointsUrl, statusText(m_endpointsStatus))
        : tr("The server at %1 offers no endpoint that can be used here.").arg(m_endpointsUrl);
    auto* note = new QzenDiscoveryNode(text, m_model);
    note->fetched = true;
    addResult(note);
}

// Must run in the thread that created the node, because moveToThread can push an object to another
// thread but not pull it from one. From here until delivery the job's destructor is responsible
// for the node.
void QzenDiscoveryJob::addResult(QzenDiscoveryNode* node)
{
    node->moveToThread(m_model->thread());
    m_results.append(node);
}

void QzenDiscoveryJob::execute()
{
    UaDiscovery* discovery = m_target.discovery.get();
    switch (m_target.kind)
    {
    case QzenDiscoveryNode::Discovery:
    {
        OpcUa_StatusCode status = m_target.useFindServersOnNetwork ? runFindServersOnNetwork(m_target.url, discovery)
                                                                   : runFindServers(m_target.url, discovery);
        // The URL may belong to a plain server that lacks the discovery service, so a failure that
        // does not point to a dead connection is followed by GetEndpoints. BadServiceUnsupported
        // leads to this second call, while BadTimeout goes straight to the explaining row.
        const bool triedAsServer = UaStatus(status).isNotGood() && !unreachable(status);
        if (triedAsServer)
            runGetEndpoints(m_target.url, discovery, true, QString());
        // A server that answered GetEndpoints with nothing usable is no missing discovery server.
        if (m_results.isEmpty() && triedAsServer && UaStatus(m_endpointsStatus).isGood())
            explainNoEndpoints();
        else if (m_results.isEmpty())
            explainNothingFound(status);
        break;
    }
    case QzenDiscoveryNode::Server:
    {
        OpcUa_StatusCode status = runGetEndpoints(m_target.url, discovery, false, QString());
        // The server may have reported a host name that does not work from here, so the host of
        // the parent discovery server is offered instead. Only the host changes: host plc with
        // port 4841, found through host gateway, is retried as gateway with port 4841. An answer
        // whose endpoints were all filtered out returns Good and raises no question.
        if (UaStatus(status).isBad() && m_target.parentKind == QzenDiscoveryNode::Discovery)
        {
            const QString host = QUrl(m_target.parentUrl).host();
            QUrl retry(m_target.url);
            // On the host that already failed the retry would repeat the same call: nobody is asked.
            if (!host.isEmpty() && host.compare(retry.host(), Qt::CaseInsensitive) != 0)
            {
                retry.setHost(host);
                const QString retryUrl = retry.toString();
                // The host is handed on as well, so that the settings built from the retry carry
                // it as discoveryHost.
                if (m_model->askReplaceHostName(m_target.url, retryUrl) == QMessageBox::Yes)
                    runGetEndpoints(retryUrl, discovery, false, host);
            }
        }
        if (m_results.isEmpty())
            explainNoEndpoints();
        break;
    }
    case QzenDiscoveryNode::Network:
        runNetworkBrowse(m_target.text);
        break;
    case QzenDiscoveryNode::Gds:
        runGdsQuery(m_target.url, discovery);
        break;
    default:
        break;
    }
    // Queued, so the slot runs in the model's thread and the tree is not changed from the thread
    // running this job.
    connect(this, &QzenDiscoveryJob::newChildren, m_model, &QzenDiscoveryModel::sltAddChildren,
        Qt::QueuedConnection);
    // The nodes now belong to the model. Were this left false, the destructor would delete objects
    // that the queued call still points to.
    m_delivered = true;
    // Sent with an empty list too, for instance after a failed network browse, so the model
    // receives an answer for every id that gets this far.
    emit newChildren(m_id, m_results);
}

OpcUa_StatusCode QzenDiscoveryJob::runFindServers(const QString& url, UaDiscovery* discovery)
{
    if (OpcUa_StatusCode refused = precheck(url, discovery))
        return refused;
    ServiceSettings settings = serviceSettings();
    ChannelSecurityInfo security;
    UaApplicationDescriptions servers;
    UaStatus status = discovery->findServers(settings, UaString(url.toUtf8().constData()), security, servers);
    if (status.isNotGood())
    {
        trace(0, tr("Discovery FindServers on %1 failed (%2)").arg(url, statusText(status.statusCode())));
        return status.statusCode();
    }
    for (OpcUa_UInt32 i = 0; i < servers.length(); i++)
    {
        const OpcUa_ApplicationDescription& server = servers[i];
        const QString name = Qzen::toQString(server.ApplicationName.Text);
        // Makes one node per discovery URL, so a server listing an opc.tcp and an https URL
        // appears twice. Discovery servers and clients are only traced.
        for (OpcUa_Int32 k = 0; k < server.NoOfDiscoveryUrls && server.DiscoveryUrls; k++)
        {
            const QString serverUrl = Qzen::toQString(server.DiscoveryUrls[k]);
            if (UaStructureCore::enumValue(server.ApplicationType) == OpcUa_ApplicationType_DiscoveryServer)
                trace(0, QString("Discarding DiscoveryServer %1 with URL %2").arg(name, serverUrl));
            else if (UaStructureCore::enumValue(server.ApplicationType) == OpcUa_ApplicationType_Client)
                trace(0, QString("Discarding Client %1 with URL %2").arg(name, serverUrl));
            else if (hasServerScheme(serverUrl))
            {
                // The description goes along so that a later job on this node can compare it with
                // the one GetEndpoints returns.
                addServer(name, serverUrl, &server);
            }
        }
    }
    return OpcUa_Good;
}

OpcUa_StatusCode QzenDiscoveryJob::runFindServersOnNetwork(const QString& url, UaDiscovery* discovery)
{
    if (OpcUa_StatusCode refused = precheck(url, discovery))
        return refused;
    ServiceSettings settings = serviceSettings();
    ChannelSecurityInfo security;
    UaDateTime resetTime;
    UaServerOnNetworks servers;
    // The two zeros and the empty filter ask for the whole list: from the first record, without a
    // maximum, whatever the capabilities.
    UaStatus status = discovery->findServersOnNetwork(
        settings, UaString(url.toUtf8().constData()), security, 0, UaStringArray(), 0, resetTime, servers);
    if (status.isNotGood())
    {
        trace(0, tr("Discovery FindServersOnNetwork on %1 failed (%2)").arg(url, statusText(status.statusCode())));
        return status.statusCode();
    }
    if (servers.length() == 0)
    {
        trace(0, tr("Discovery FindServersOnNetwork on %1 returned no results").arg(url));
        // An empty list counts as a failure here, which makes execute try the URL as a server.
        // runFindServers returns Good for an empty answer and gets no such second try.
        return OpcUa_Bad;
    }
    addServersOnNetwork(servers, true);
    return OpcUa_Good;
}

void QzenDiscoveryJob::addServer(const QString& name, const QString& url, const OpcUa_ApplicationDescription* description)
{
    trace(0, QString("Adding Server %1 with URL %2").arg(name, url));
    addResult(new QzenDiscoveryNodeServer(QString("%1 (%2)").arg(name, url), url, description, m_model));
}

void QzenDiscoveryJob::addServersOnNetwork(const UaServerOnNetworks& servers, bool dropDiscoveryServers)
{
    for (OpcUa_UInt32 i = 0; i < servers.length(); i++)
    {
        const OpcUa_ServerOnNetwork& record = servers[i];
        const QString name = Qzen::toQString(record.ServerName);
        const QString serverUrl = Qzen::toQString(record.DiscoveryUrl);
        const QStringList capabilities = capabilitiesOf(record);
        // Drops a record only if LDS is its sole capability; one listing LDS and DA stays, as it
        // offers more than discovery. The GDS fallback passes false and keeps both.
        if (dropDiscoveryServers && capabilities == QStringList{"LDS"})
            trace(0, QString("Discarding LDS %1 with URL %2").arg(name, serverUrl));
        else if (hasServerScheme(serverUrl))
        {
            trace(0, QString("Adding Server %1 with URL %2").arg(name, serverUrl));
            // A network record has no application description, so the node is given the
            // capabilities instead.
            addResult(new QzenDiscoveryNodeServer(
                QString("%1 (%2)").arg(name, serverUrl), serverUrl, capabilities, m_model));
        }
    }
}

ServiceSettings QzenDiscoveryJob::serviceSettings() const
{
    ServiceSettings settings;
    // The cast turns a negative value into a huge one, -1 into 4294967295, so m_timeout has to be
    // zero or more.
    settings.CallTimeout = (OpcUa_UInt32)m_timeout;
    return settings;
}

// Asks the GDS for its applications with QueryApplications and falls back to QueryServers if that
// call fails. Failures of the calls themselves are only traced and still return Good; execute
// ignores the result, so an empty GDS node gets no explaining row.
OpcUa_StatusCode QzenDiscoveryJob::runGdsQuery(const QString& url, UaDiscovery* discovery)
{
    if (!discovery)
        return OpcUa_BadInternalError;
    if (url.isEmpty())
        return OpcUa_Good;
    ServiceSettings settings = serviceSettings();
    const UaString gdsUrl(url.toUtf8().constData());
    trace(0, QString("Calling QueryApplications on URL %1").arg(url));
    UaDateTime resetTime;
    OpcUa_UInt32 nextRecord = 0;
    UaApplicationDescriptions apps;
    // ClientAndServer asks for every application: no filter.
    UaStatus status = discovery->queryDirectoryForUaApps(
        settings, gdsUrl, 0, OpcUa_ApplicationType_ClientAndServer, resetTime, nextRecord, apps);
    if (status.isGood())
    {
        if (apps.length() == 0)
            trace(0, tr("Discovery QueryApplications on %1 returned no results").arg(url));
        for (OpcUa_UInt32 i = 0; i < apps.length(); i++)
        {
            const OpcUa_ApplicationDescription& app = apps[i];
            const QString name = Qzen::toQString(app.ApplicationName.Text);
            // Only the first discovery URL is used, unlike in runFindServers. An application
            // without one gives an empty string and ends in the discard branch below.
            const QString appUrl = app.NoOfDiscoveryUrls > 0 && app.DiscoveryUrls ? Qzen::toQString(app.DiscoveryUrls[0]) : QString();
            if (hasServerScheme(appUrl))
            {
                addServer(name, appUrl, &app);
            }
            else
                trace(0, QString("Discarding Server %1 with invalid URL %2").arg(name, appUrl));
        }
        return OpcUa_Good;
    }
    trace(0, tr("Discovery QueryApplications on %1 failed (%2), try QueryServers")
                 .arg(url, statusText(status.statusCode())));
    trace(0, QString("Calling QueryServers on URL %1").arg(url));
    UaServerOnNetworks servers;
    status = discovery->queryDirectory(settings, gdsUrl, 0, resetTime, servers);
    if (status.isNotGood())
    {
        trace(0, tr("Discovery QueryServers on %1 failed (%2)").arg(url, statusText(status.statusCode())));
        return OpcUa_Good;
    }
    if (servers.length() == 0)
        trace(0, tr("Discovery QueryServers on %1 returned no results").arg(url));
    addServersOnNetwork(servers, false);
    return OpcUa_Good;
}

// Checks what FindServers said about a server against what one of its endpoints says. Only a
// different ApplicationUri sets skip, because that URI identifies the application and the endpoint
// then belongs to another one. Other differences are traced and the endpoint is kept.
void QzenDiscoveryJob::compareDescriptions(
    const OpcUa_ApplicationDescription& found, const OpcUa_ApplicationDescription& got, bool& skip) const
{
    const QString differs("%1 of FindServers (%2) differs from the one received in GetEndpoints (%3)");
    skip = false;
    if (Qzen::toQString(found.ApplicationUri) != Qzen::toQString(got.ApplicationUri))
    {
        trace(2, QString("Skip Endpoint - ApplicationUri of FindServers (%1) differs from the one received in "
                         "GetEndpoints (%2)")
                     .arg(Qzen::toQString(found.ApplicationUri), Qzen::toQString(got.ApplicationUri)));
        skip = true;
        return;
    }
    auto check = [&](const char* what, const QString& a, const QString& b) {
        // The three values go in with a single arg call, so a %1 inside a text sent by the server
        // is not replaced in turn.
        if (a != b)
            trace(1, differs.arg(QLatin1String(what), a, b));
    };
    check("ProductUri", Qzen::toQString(found.ProductUri), Qzen::toQString(got.ProductUri));
    check("ApplicationName", QString::fromUtf8(UaLocalizedText(found.ApplicationName).fullText().utf8Text()),
        QString::fromUtf8(UaLocalizedText(got.ApplicationName).fullText().utf8Text()));
    check("ApplicationType", QString::number(UaStructureCore::enumValue(found.ApplicationType)), QString::number(UaStructureCore::enumValue(got.ApplicationType)));
    check("GatewayServerUri", Qzen::toQString(found.GatewayServerUri), Qzen::toQString(got.GatewayServerUri));
    check("DiscoveryProfileUri", Qzen::toQString(found.DiscoveryProfileUri), Qzen::toQString(got.DiscoveryProfileUri));
    // Lists of different length are not compared item by item, which lets the loop below use one
    // index for both. It compares by position: the same URLs in another order are traced as
    // differences.
    if (found.NoOfDiscoveryUrls != got.NoOfDiscoveryUrls)
    {
        check("NoOfDiscoveryUrls", QString::number(found.NoOfDiscoveryUrls), QString::number(got.NoOfDiscoveryUrls));
        return;
    }
    for (OpcUa_Int32 k = 0; k < found.NoOfDiscoveryUrls && found.DiscoveryUrls && got.DiscoveryUrls; k++)
    {
        const QString a = Qzen::toQString(found.DiscoveryUrls[k]);
        const QString b = Qzen::toQString(got.DiscoveryUrls[k]);
        if (a != b)
            trace(1, QString("DiscoveryUrl[%1] of FindServers (%2) differs from the one received in GetEndpoints (%3)")
                         .arg(k)
                         .arg(a, b));
    }
}

// Makes a node for each endpoint that passes the filters. With makeServerNode they are put under a
// new server node, otherwise they become results themselves. Good means only that the server
// answered, even if no endpoint was left; the URL and the exact status stay in members for
// explainNoEndpoints.
OpcUa_StatusCode QzenDiscoveryJob::runGetEndpoints(
    const QString& url, UaDiscovery* discovery, bool makeServerNode, const QString& replacementHost)
{
    m_endpointsUrl = url;
    m_endpointsStatus = precheck(url, discovery);
    if (m_endpointsStatus != OpcUa_Good)
        return m_endpointsStatus;
    ServiceSettings settings = serviceSettings();
    ChannelSecurityInfo security;
    UaEndpointDescriptions endpoints;
    UaStatus status = discovery->getEndpoints(settings, UaString(url.toUtf8().constData()), security, endpoints);
    m_endpointsStatus = status.statusCode();
    const bool reverse = m_target.parentKind == QzenDiscoveryNode::Reverse;
    if (status.isNotGood())
    {
        trace(2, tr("Discovery GetEndpoints on %1 failed (%2)").arg(url, statusText(status.statusCode())));
        // The exact code is kept in m_endpointsStatus. Callers get plain Bad, for an uncertain
        // status too, so the isBad test in execute catches both.
        return OpcUa_Bad;
    }
    // Stays null unless the job runs on a server node that came with a description; the comparison
    // is then left out.
    const OpcUa_ApplicationDescription* found =
        m_target.kind == QzenDiscoveryNode::Server && m_target.hasDescription
            ? static_cast<const OpcUa_ApplicationDescription*>(m_target.description)
            : nullptr;
    QList<QzenDiscoveryNode*> added;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); i++)
    {
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        const QString endpointUrl = Qzen::toQString(endpoint.EndpointUrl);
        if (found)
        {
            bool skip = false;
            compareDescriptions(*found, endpoint.Server, skip);
            if (skip)
                continue;
        }
        if (!hasServerScheme(endpointUrl))
        {
            trace(2, QString("Discarding Url %1").arg(endpointUrl));
            continue;
        }
        const QString profile = Qzen::toQString(endpoint.TransportProfileUri);
        // A profile that does not fit is fatal only for http and https, where the URL does not
        // tell which encoding is spoken. An opc.tcp endpoint is traced and kept.
        if (!endpointUrl.startsWith("opc.tcp:") && !oneOf(profile, kHttpsProfiles))
        {
            trace(1, QString("Discarding Url %1 because of wrong transport profile %2").arg(endpointUrl, profile));
            continue;
        }
        if (endpointUrl.startsWith("opc.tcp:") && profile != QLatin1String(OpcUa_TransportProfile_UaTcp))
            trace(1, QString("Url %1 has wrong transport profile %2").arg(endpointUrl, profile));
        const QString policy = Qzen::toQString(endpoint.SecurityPolicyUri);
        if (!oneOf(policy, kPolicies))
        {
            trace(0, QString("Discarding Url %1 because of unsupported security policy URI %2").arg(endpointUrl, policy));
            continue;
        }
        const OpcUa_Int32 mode = UaStructureCore::enumValue(endpoint.SecurityMode);
        // The number comes from the server, so its range is checked before it is cast to the enum
        // below. Values 0 to 3 pass, 4 is discarded.
        if (mode < OpcUa_MessageSecurityMode_Invalid || mode > OpcUa_MessageSecurityMode_SignAndEncrypt)
        {
            trace(0, QString("Discarding Url %1 because of invalid SecurityMode %2").arg(endpointUrl).arg(mode));
            continue;
        }
        // An empty filter list lets all modes through.
        if (!m_securityModes.isEmpty() && !m_securityModes.contains(OpcUa_MessageSecurityMode(mode)))
        {
            trace(0, QString("Discarding Url %1 due to its SecurityMode being filtered out").arg(endpointUrl));
            continue;
        }
        trace(0, QString("Adding Url %1").arg(endpointUrl));
        QzenDiscoverySetting setting;
        setting.setEndpointDescription(endpoint);
        setting.sessionName = m_defaultSessionName;
        // Has to follow setEndpointDescription, which supplies the token types that are read here.
        setting.userTokenType = chooseUserTokenType(setting.userTokenTypes());
        if (!replacementHost.isEmpty())
            setting.discoveryHost = replacementHost;
        if (reverse)
        {
            // In a reverse connection the server connects to the client, so the setting must also
            // hold the URL on which the client listens.
            setting.reverseConnect = true;
            setting.clientEndpointUrl = QString::fromUtf8(discovery->reverseDiscoveryUrl().utf8Text());
            setting.displayName = QString("(R) %1").arg(setting.displayName);
        }
        if (m_target.storeIndex >= 0)
            setting.pkiStoreIndex = m_target.storeIndex;
        auto node = new QzenDiscoveryNodeEndpoint(setting.displayName, m_model);
        node->setting = setting;
        // Moved here and not through addResult, since the node may end up below a server node and
        // so never enter m_results by itself.
        node->moveToThread(m_model->thread());
        added.append(node);
    }
    if (makeServerNode && !added.isEmpty())
    {
        // Index 0 exists because added is not empty. The first endpoint supplies the server's data
        // even if it was itself filtered out.
        const OpcUa_ApplicationDescription& server = endpoints[0].Server;
        auto serverNode = new QzenDiscoveryNodeServer(Qzen::toQString(server.ApplicationName.Text), url, &server, m_model);
        // The endpoints are attached right below, so there is nothing left to load for this node.
        serverNode->fetched = true;
        for (QzenDiscoveryNode* child : added)
        {
            // The tree is linked through plain fields and needs both directions. This is not
            // QObject parenthood, so moving the server node does not take the children along; each
            // was moved on its own.
            child->parent = serverNode;
            serverNode->children.append(child);
        }
        // The server node replaces whatever was collected before. The list holds raw pointers that
        // the job still owns, so they are deleted before it is cleared.
        qDeleteAll(m_results);
        m_results.clear();
        addResult(serverNode);
    }
    else
    {
        // Appended directly: addResult would call moveToThread again, from a thread that no longer
        // owns the node.
        for (QzenDiscoveryNode* child : added)
            m_results.append(child);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode QzenDiscoveryJob::runNetworkBrowse(const QString& containerName)
{
    if (containerName.isEmpty() || !m_networkBrowser)
        return OpcUa_Bad;
    OpcUa_UInt32 count = 0;
    UaNetworkResource** records = nullptr;
    UaStatus status = m_networkBrowser->browse(UaString(containerName.toUtf8().constData()), count, records);
    if (status.isNotGood())
        return OpcUa_Bad;
    for (OpcUa_UInt32 i = 0; i < count && records; i++)
    {
        const QString name = QString::fromUtf8(records[i]->name.utf8Text());
        if (records[i]->type == 2)
        {
            const QString url = tr("opc.tcp://%1").arg(name);
            addResult(new QzenDiscoveryNodeDiscovery(url, url, m_model));
        }
        else
            addResult(new QzenDiscoveryNodeNetwork(name, records[i]->type, m_model));
        // The caller of browse owns the records as well as the array. Each is freed once its name
        // and type have been used, the array itself after the loop.
        delete records[i];
    }
    delete[] records;
    return OpcUa_Good;
}
