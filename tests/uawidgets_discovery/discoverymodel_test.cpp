// The discovery tree against node-opcua servers: nodes, jobs and the model.
#include "discoverysupport.h"
#include "qzendiscoveryjob_p.h"
#include "guitest.h"
#include "scriptedquestions.h"

#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzendiscoverynode.h>
#include <uawidgets/qzenuastring.h>
#include <uaclient/uadiscovery.h>

#include <future>

#include <opcua_crypto.h>
#include <opcua_memory.h>
#include <opcua_channel.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>

using namespace discoverytest;
using kestrova::test::ScriptedQuestions;

namespace {

// Releases the old value first, since attaching a copy merely overwrites the fields. The string
// then owns its text, and the clear function of the surrounding structure can free it.
void setText(OpcUa_String& s, const char* text)
{
    OpcUa_String_Clear(&s);
    OpcUa_String_AttachCopy(&s, text);
}

// Builds a setting from a temporary stack description. The setting keeps its own copy, because the
// description is cleared before returning. The server name also becomes the name shown in Recently
// Used, which is why the conflict tests vary it.
QzenDiscoverySetting settingFor(const char* url, const char* policy, OpcUa_MessageSecurityMode mode,
    const char* name = "Server")
{
    OpcUa_EndpointDescription e;
    OpcUa_EndpointDescription_Initialize(&e);
    setText(e.EndpointUrl, url);
    setText(e.SecurityPolicyUri, policy);
    setText(e.Server.ApplicationName.Text, name);
    e.SecurityMode = mode;
    QzenDiscoverySetting setting;
    setting.setEndpointDescription(e);
    OpcUa_EndpointDescription_Clear(&e);
    return setting;
}

// The children's texts in row order, so one comparison checks content, count and order together.
QStringList texts(QzenDiscoveryNode* parent)
{
    QStringList result;
    for (QzenDiscoveryNode* child : parent->children)
        result << child->text;
    return result;
}

} // namespace

// Each function and row gets its own settings file and log from init(), while two servers are
// started on first use and shared. Models are local to the functions; a function that needs a
// restart destroys one model and creates another on the same settings.
class DiscoveryModelTest : public QObject
{
    Q_OBJECT

private:
    // Creates a model on the current settings and log and attaches a model tester. The tester also
    // fetches nodes by itself, so a node may already be busy or fetched when a function reaches
    // it: callers either ask canFetchMore() first or drop m_tester. A second call moves the tester
    // to the newer model.
    std::unique_ptr<QzenDiscoveryModel> makeModel(QzenDiscoveryModel::RootFlags flags,
        const QList<OpcUa_MessageSecurityMode>& modes = {}, int timeout = 20000,
        const QVector<QzenGdsStore>& stores = {})
    {
        auto model = std::make_unique<QzenDiscoveryModel>(
            m_settings.get(), m_log.get(), timeout, "Session", flags, modes, nullptr, stores);
        m_tester = std::make_unique<QAbstractItemModelTester>(model.get());
        return model;
    }

    // The suite's plain test server, started by the first function that needs it and kept for the
    // others of the process; empty when it did not start. Its users only browse it: a function that
    // stops or alters a server starts its own.
    QString suiteUrl()
    {
        // A failed start leaves the URL empty, so the next caller tries again; callers have to
        // check for the empty string.
        if (m_url.isEmpty())
            m_url = startSuiteServer(m_server);
        return m_url;
    }

    // A discovery server whose registered server B names an unreachable host; it keeps no state
    // of the calls, so the host-name functions and their rows share it.
    QString unreachableHostLdsUrl()
    {
        // A start that failed leaves the pointer null, which gives an empty URL here and a new
        // attempt at the next call.
        if (!m_unreachableHostLds)
            m_unreachableHostLds = startDiscoveryServer(true);
        return m_unreachableHostLds ? QString::fromStdString(m_unreachableHostLds->endpointUrl()) : QString();
    }

    // Holds the settings files of the whole run and removes them when the test object goes.
    QTemporaryDir m_dir;
    // Path of the current settings file, kept so that a function can also read or prepare it with
    // a plain QSettings.
    QString m_file;
    // Models get this and the log as raw pointers, so a model must be gone before init() replaces
    // them for the next function.
    std::unique_ptr<IniSettings> m_settings;
    std::unique_ptr<TraceLog> m_log;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<kestrova::test::TestServer> m_unreachableHostLds;
    QString m_url;

private slots:
    void initTestCase() { initStack(); }

    void init()
    {
        // One file per function and row, with spaces replaced: the row "2 at 0" of dragReorder
        // uses "dragReorder-2_at_0.ini". Entries stored by one row thus cannot appear in another,
        // while two models within one function share the file.
        m_file = m_dir.filePath(
            QString("%1-%2.ini").arg(QTest::currentTestFunction(), QString(QTest::currentDataTag()).replace(' ', '_')));
        m_settings = std::make_unique<IniSettings>(m_file);
        m_log = std::make_unique<TraceLog>();
    }

    // The function's local model is gone by now, so its tester is dropped before the next function
    // starts.
    void cleanup() { m_tester.reset(); }

    void endpointIcons_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("policy");
        // The numbers are the standard message security modes: 0 Invalid, 1 None, 2 Sign, 3
        // SignAndEncrypt.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("icon");
        QTest::newRow("None") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_None << 1 << "unencrypted.png";
        QTest::newRow("Sha256 Sign") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic256Sha256 << 2 << "signed.png";
        QTest::newRow("Sha256 Encrypt") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic256Sha256 << 3 << "encrypted.png";
        QTest::newRow("Basic256 Encrypt") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic256 << 3
                                          << "encrypted_deprecated.png";
        QTest::newRow("Rsa15 Sign") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic128Rsa15 << 2
                                    << "signed_deprecated.png";
        QTest::newRow("Basic256 Sign") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic256 << 2
                                       << "signed_deprecated.png";
        QTest::newRow("Rsa15 Encrypt") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic128Rsa15 << 3
                                       << "encrypted_deprecated.png";
        QTest::newRow("Aes256 Sign") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Aes256Sha256RsaPss << 2 << "signed.png";
        QTest::newRow("Sha256, mode Invalid") << "opc.tcp://h:1" << OpcUa_SecurityPolicy_Basic256Sha256 << 0 << "";
        // Mode None alone does not give the "unencrypted" picture: with a policy that is not
        // known, there is no icon.
        QTest::newRow("unknown policy, mode None") << "opc.tcp://h:1" << "urn:other" << 1 << "";
        // The scheme is compared case-sensitively, so "HTTP:" is not taken for http and the policy
        // and mode decide.
        QTest::newRow("HTTP: is no http scheme") << "HTTP://h:1" << OpcUa_SecurityPolicy_Basic256Sha256 << 3
                                                 << "encrypted.png";
        // For the http schemes the URL alone decides: https shows as encrypted despite policy
        // None, and http as unencrypted despite SignAndEncrypt.
        QTest::newRow("https whatever") << "https://h:1" << OpcUa_SecurityPolicy_None << 1 << "encrypted.png";
        QTest::newRow("http whatever") << "http://h:1" << OpcUa_SecurityPolicy_Basic256Sha256 << 3 << "unencrypted.png";
    }

    void endpointIcons()
    {
        QFETCH(QString, url);
        QFETCH(QString, policy);
        QFETCH(int, mode);
        QFETCH(QString, icon);
        // The temporary byte arrays live until the end of this statement, which is long enough
        // because settingFor copies the texts.
        QzenDiscoverySetting setting = settingFor(url.toUtf8().constData(), policy.toUtf8().constData(),
            OpcUa_MessageSecurityMode(mode));
        const QString name = QzenDiscoveryNodeEndpoint::iconName(setting.endpoint());
        QCOMPARE(name, icon.isEmpty() ? QString() : ":/uawidgets/images/" + icon);
        // Every named picture is in the resources.
        QzenDiscoveryNodeEndpoint node("e", nullptr);
        // The same setting goes through a node, so the icon is checked as well as the name: no
        // name must give a null icon.
        node.setting = setting;
        QCOMPARE(node.icon().isNull(), icon.isEmpty());
        // An icon made from a file name is not null even when the file does not exist. Asking for
        // a pixmap is what proves that the picture is there.
        if (!icon.isEmpty())
            QVERIFY(!node.icon().pixmap(16, 16).isNull());
    }

    // The identity chosen for a new endpoint is always one it offers.
    void chosenUserTokenType_data()
    {
        // The numbers are the standard user token types: 0 anonymous, 1 user name, 2 certificate,
        // 3 issued token.
        QTest::addColumn<QList<int>>("offered");
        QTest::addColumn<int>("chosen");
        QTest::newRow("nothing listed") << QList<int>{} << 0;
        // The order of preference counts, not the order in the list: {1, 2, 0} gives 0, and {2, 1}
        // below gives 1.
        QTest::newRow("anonymous among others") << QList<int>{1, 2, 0} << 0;
        QTest::newRow("user name and certificate") << QList<int>{2, 1} << 1;
        QTest::newRow("certificate") << QList<int>{2} << 2;
        QTest::newRow("issued token only") << QList<int>{3} << 3;
    }

    void chosenUserTokenType()
    {
        QFETCH(QList<int>, offered);
        QFETCH(int, chosen);
        QList<OpcUa_UserTokenType> types;
        for (int t : offered)
            types << OpcUa_UserTokenType(t);
        // With an empty list this is 0, anonymous, although no type was offered.
        QCOMPARE(int(QzenDiscoveryJob::chooseUserTokenType(types)), chosen);
    }

    // Which discovery object a job would use, and the kinds' fixed answers.
    void nodeDiscoveryObjects()
    {
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowRecentlyUsed |
                               QzenDiscoveryModel::ShowLocalNetwork);
        // Nothing is expected to answer on this address; the entry just has to exist as a node.
        QVERIFY(model->addDiscoveryServer("opc.tcp://127.0.0.1:1"));
        QzenDiscoveryNode* custom = model->customRoot()->children.last();
        auto server = new QzenDiscoveryNodeServer("s", "opc.tcp://x", QStringList(), model.get());
        server->parent = custom;
        custom->children.append(server);  // outside the model's knowledge: read only, removed below
        QVERIFY(custom->discovery());
        // A server node has no discovery object of its own here but uses its parent's: both calls
        // return the same pointer.
        QCOMPARE(server->discovery().get(), custom->discovery().get());
        // Unlinked before the delete, and before the model is used further, so neither the model
        // nor its tester meets a row that was never announced.
        custom->children.removeLast();
        delete server;
        // Folders have no discovery object, and neither has the endpoint in Recently Used checked
        // below.
        QVERIFY(!model->customRoot()->discovery());
        QVERIFY(!model->localNetworkRoot()->discovery());
        bool saved = false;
        model->addRecentServer(settingFor("opc.tcp://h:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None),
            QModelIndex(), saved);
        QVERIFY(!model->recentRoot()->children.first()->discovery());
        QVERIFY(!model->recentRoot()->children.first()->setData(QVariant(1), Qt::EditRole));
        // Texts are not editable through the model's setData(); the unchanged text afterwards
        // confirms that the refusal had no side effect.
        QVERIFY(!model->setData(model->indexForNode(custom), "x", Qt::EditRole));
        QCOMPARE(custom->text, QString("opc.tcp://127.0.0.1:1"));
        QzenDiscoveryNodeNetwork domain("d", 1, nullptr), host("h", 2, nullptr), local("l", 3, nullptr);
        QVERIFY(!domain.icon().isNull());
        QCOMPARE(host.icon().cacheKey() == local.icon().cacheKey(), false);
        // The local network is never browsed into anything on this platform.
        QVERIFY(fetchAndWait(model.get(), model->localNetworkRoot()));
        QVERIFY(model->localNetworkRoot()->children.isEmpty());
    }

    // Custom discovery on the server's URL: FindServers gives "name (url)", its GetEndpoints the
    // endpoints with their icons, texts and chosen identity; the mode filter drops the others.
    void customDiscoveryToEndpoints_data()
    {
        // The first column is the filter given to the model, the second the modes that must
        // remain. An empty filter lets everything through.
        QTest::addColumn<QList<OpcUa_MessageSecurityMode>>("modes");
        QTest::addColumn<QList<int>>("expectedModes");
        QTest::newRow("all") << QList<OpcUa_MessageSecurityMode>() << QList<int>{1, 2, 3};
        QTest::newRow("SignAndEncrypt only") << QList<OpcUa_MessageSecurityMode>{OpcUa_MessageSecurityMode_SignAndEncrypt}
                                             << QList<int>{3};
    }

    void customDiscoveryToEndpoints()
    {
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        QFETCH(QList<OpcUa_MessageSecurityMode>, modes);
        QFETCH(QList<int>, expectedModes);
        // While this object lives, questions go to it, so one that nobody expected cannot open a
        // real modal box and block the run.
        ScriptedQuestions questions;
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, modes);
        QzenDiscoveryNode* discovery = addCustomAndFetch(model.get(), url);
        QVERIFY(discovery);
        // The server's own FindServers lists just itself.
        QCOMPARE(discovery->children.size(), 1);
        auto server = qobject_cast<QzenDiscoveryNodeServer*>(discovery->children.first());
        QVERIFY(server);
        QVERIFY(server->text.startsWith("Kestrova Test Server ("));
        QCOMPARE(server->text, QString("Kestrova Test Server (%1)").arg(server->discoveryUrl));
        QVERIFY(server->hasDescription);
        QVERIFY(model->data(model->indexForNode(server), Qt::ToolTipRole).toString().contains("Application URI: <b>urn:kestrova:testserver</b>"));
        // Exactly one line: the server was added once, even though the tester may have started the
        // fetch before the test did.
        QCOMPARE(m_log->matching("Adding Server Kestrova Test Server").size(), 1);

        QVERIFY(fetchAndWait(model.get(), server));
        // Collects the distinct modes. Several endpoints can share a mode, since they may differ
        // in their policy.
        QList<int> seenModes;
        for (QzenDiscoveryNode* child : server->children)
        {
            auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(child);
            QVERIFY(endpoint);
            const OpcUa_EndpointDescription& e = endpoint->setting.endpoint();
            if (!seenModes.contains(e.SecurityMode))
                seenModes << e.SecurityMode;
            // "Session" is the name makeModel passes to the model.
            QCOMPARE(endpoint->setting.sessionName, QString("Session"));
            QCOMPARE(endpoint->setting.userTokenType, 0u);  // anonymous is offered
            QCOMPARE(endpoint->text, QString("Kestrova Test Server"));
            const QModelIndex index = model->indexForNode(endpoint);
            // What the model displays is the setting's endpoint text, which differs from the
            // node's own text: that is the plain server name.
            QCOMPARE(model->data(index).toString(), endpoint->setting.endpointText());
            QCOMPARE(model->data(index, Qt::UserRole).toString(), QString("opc.tcp"));
            QVERIFY(!model->data(index, Qt::DecorationRole).value<QIcon>().isNull());
            QVERIFY(model->data(index, Qt::ToolTipRole).toString().contains("Certificate Key Size: <b>"));
        }
        // Sorted because the server decides the order of its endpoints, while the expected list is
        // ascending.
        std::sort(seenModes.begin(), seenModes.end());
        QCOMPARE(seenModes, expectedModes);
        // An endpoint is a leaf; the view must not offer to expand it.
        QVERIFY(!model->canFetchMore(model->indexForNode(server->children.first())));
    }

    // The model's icons by row, row by row: a busy row's sand glass before any other.
    void decorations()
    {
        // Without the model tester: nothing is fetched, so no row is busy at first.
        auto model = std::make_unique<QzenDiscoveryModel>(m_settings.get(), m_log.get(), 20000, "Session",
            QzenDiscoveryModel::RootFlags(0x7F), QList<OpcUa_MessageSecurityMode>(), nullptr, QVector<QzenGdsStore>());
        // Icons have no equality operator, so they are rendered at one size and compared as
        // images.
        auto image = [](const QVariant& icon) { return icon.value<QIcon>().pixmap(16).toImage(); };
        auto shown = [&](QzenDiscoveryNode* node) { return image(model->data(model->indexForNode(node), Qt::DecorationRole)); };
        // QVERIFY2 contains a bare return, which a lambda returning an image cannot have. It
        // therefore sits in an inner lambda of its own; a failure there is recorded, and the outer
        // lambda goes on.
        auto resource = [&](const char* path) {
            [&] { QVERIFY2(QFile::exists(QLatin1String(path)), path); }();
            return image(QIcon(QLatin1String(path)));
        };
        // The first eight rows have a picture chosen by the model; the last two show the icon of
        // the node itself.
        const struct {
            QzenDiscoveryNode* node;
            const char* icon; // null: the node's own icon
        } rows[] = {
            {model->customRoot(), ":/images/globe.png"},
            {model->gdsRoot(), ":/images/globe.png"},
            {model->reverseRoot(), ":/images/globe.png"},
            {model->localNetworkRoot(), ":/images/globe.png"},
            {model->addServerPlaceholder(), ":/images/serveradd.png"},
            {model->addReversePlaceholder(), ":/images/serveradd.png"},
            {model->addGdsPlaceholder(), ":/images/serveradd.png"},
            {model->recentRoot(), ":/images/clock.png"},
            {model->localRoot(), nullptr},
            {model->serversOnNetworkRoot(), nullptr},
        };
        for (const auto& row : rows) {
            QVERIFY(row.node);
            QVERIFY(!row.node->busy);
            const QImage expected = row.icon ? resource(row.icon) : image(QVariant::fromValue(row.node->icon()));
            QVERIFY2(shown(row.node) == expected, qPrintable(row.node->text));
            // The flag is set by hand, without a job, to show that the sand glass replaces the
            // row's icon. It is cleared again so the row is left as it was found.
            row.node->busy = true;
            QCOMPARE(shown(row.node), resource(":/images/sandglass.png"));
            row.node->busy = false;
        }
    }

    // What a discovery server said of a server against what the server says of itself in
    // GetEndpoints: another ApplicationUri drops every endpoint with an error line, any other
    // difference is a warning and the endpoints stay.
    void descriptionComparison_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("kept");
        // Each expected line starts with the level: 2 for the error that drops the endpoints, 1
        // for the warnings that keep them.
        QTest::newRow("ApplicationUri") << "ApplicationUri"
                                        << "2 Skip Endpoint - ApplicationUri of FindServers (urn:other) differs from "
                                           "the one received in GetEndpoints (urn:kestrova:testserver)"
                                        << false;
        QTest::newRow("ProductUri") << "ProductUri"
                                    << "1 ProductUri of FindServers (urn:other) differs from the one received in "
                                       "GetEndpoints (urn:kestrova:testserver)"
                                    << true;
        QTest::newRow("ApplicationName") << "ApplicationName"
                                         << "1 ApplicationName of FindServers (de|Anlage) differs from the one "
                                            "received in GetEndpoints (en|Kestrova Test Server)"
                                         << true;
        // The types appear as numbers: 2 is ClientAndServer, set by the test, and 0 is Server,
        // reported by the server itself.
        QTest::newRow("ApplicationType") << "ApplicationType"
                                         << "1 ApplicationType of FindServers (2) differs from the one received in "
                                            "GetEndpoints (0)"
                                         << true;
        // The empty parentheses stand for the server's own empty gateway URI.
        QTest::newRow("GatewayServerUri") << "GatewayServerUri"
                                          << "1 GatewayServerUri of FindServers (urn:gw) differs from the one "
                                             "received in GetEndpoints ()"
                                          << true;
        QTest::newRow("NoOfDiscoveryUrls") << "NoOfDiscoveryUrls"
                                           << "1 NoOfDiscoveryUrls of FindServers (0) differs from the one received "
                                              "in GetEndpoints (1)"
                                           << true;
        // The expected text stops at the open parenthesis because the server's real URL is not
        // known before it runs.
        QTest::newRow("DiscoveryUrl[0]") << "DiscoveryUrl"
                                         << "1 DiscoveryUrl[0] of FindServers (opc.tcp://elsewhere:1) differs from "
                                            "the one received in GetEndpoints ("
                                         << true;
    }

    void descriptionComparison()
    {
        QFETCH(QString, field);
        QFETCH(QString, line);
        QFETCH(bool, kept);
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery);
        auto discovery = std::make_shared<UaClientSdk::UaDiscovery>();
        // The server's own description, as FindServers gives it; then one field changed.
        UaApplicationDescriptions found;
        // The lambda works on local variables by reference. That holds because get() waits for the
        // other thread to finish before the function goes on and reads them.
        const UaStatus status = std::async(std::launch::async, [&] {
            UaClientSdk::ServiceSettings settings;
            UaClientSdk::ChannelSecurityInfo security;
            return discovery->findServers(settings, UaString(url.toUtf8().constData()), security, found);
        }).get();
        QVERIFY(status.isGood());
        QCOMPARE(found.length(), 1u);
        OpcUa_ApplicationDescription& d = found[0];
        // The test changes or frees DiscoveryUrls[0] below, so there must be exactly one entry.
        QCOMPARE(d.NoOfDiscoveryUrls, 1);
        if (field == "ApplicationUri" || field == "ProductUri")
            setText(field == "ApplicationUri" ? d.ApplicationUri : d.ProductUri, "urn:other");
        else if (field == "ApplicationName")
        {
            setText(d.ApplicationName.Locale, "de");
            setText(d.ApplicationName.Text, "Anlage");
        }
        else if (field == "ApplicationType")
            d.ApplicationType = OpcUa_ApplicationType_ClientAndServer;
        else if (field == "GatewayServerUri")
            setText(d.GatewayServerUri, "urn:gw");
        else if (field == "NoOfDiscoveryUrls")
        {
            // The array belongs to the description, so the string inside is cleared first, then
            // the array is freed with the stack's own function. The null pointer and the count of
            // 0 keep the later cleanup of "found" from freeing it a second time.
            OpcUa_String_Clear(&d.DiscoveryUrls[0]);
            OpcUa_Memory_Free(d.DiscoveryUrls);
            d.DiscoveryUrls = nullptr;
            d.NoOfDiscoveryUrls = 0;
        }
        else
            setText(d.DiscoveryUrls[0], "opc.tcp://elsewhere:1");

        // Filled by hand with what a server node would hand to its job, including the changed
        // description the endpoints will be compared with.
        QzenDiscoveryJob::Target target;
        target.kind = QzenDiscoveryNode::Server;
        target.url = url;
        target.hasDescription = true;
        target.description = UaApplicationDescription(d);
        target.discovery = discovery;
        // The job is not started through the model: its method is called directly, so the results
        // can be examined without any tree.
        QzenDiscoveryJob job(model.get(), m_log.get(), 0, target, nullptr, 10000, "Session", {});
        const OpcUa_StatusCode result = std::async(std::launch::async, [&] {
            return job.runGetEndpoints(url, discovery.get(), false, QString());
        }).get();
        // The call counts as good even where the comparison drops the endpoints: a difference in
        // the description is not a failure of the service.
        QCOMPARE(result, OpcUa_StatusCode(OpcUa_Good));
        const int endpoints = m_log->matching("Adding Url ").size();
        // Every result has its "Adding Url" line, so the log can serve as a count of the endpoints
        // kept.
        QCOMPARE(job.results().size(), endpoints);
        QVERIFY2(m_log->matching(line).size() > 0, qPrintable(m_log->lines().join('\n')));
        if (kept)
        {
            QVERIFY(endpoints > 0);
            // The warning is repeated for each endpoint kept, not given once per server.
            QCOMPARE(m_log->matching(line).size(), endpoints);
        }
        else
        {
            QCOMPARE(endpoints, 0);
            QVERIFY(m_log->matching(line).size() > 1);  // one per endpoint the server offers
        }
    }

    // The icon of each node kind, row by row.
    void nodeKindIcons()
    {
        auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
        // As with the model's icons, the existence check sits in an inner lambda, because QVERIFY2
        // returns without a value.
        auto resource = [](const char* name) {
            const QString path = QStringLiteral(":/uawidgets/images/%1").arg(QLatin1String(name));
            [&] { QVERIFY2(QFile::exists(path), qPrintable(path)); }();
            return QIcon(path).pixmap(16).toImage();
        };
        // The plain node kind has no icon of its own.
        QzenDiscoveryNode folder(QStringLiteral("Folder"), nullptr);
        QVERIFY(folder.icon().isNull());
        QzenDiscoveryNodeDiscovery discovery(QStringLiteral("D"), QStringLiteral("opc.tcp://localhost:4840"), nullptr);
        QCOMPARE(image(discovery.icon()), resource("view.png"));
        QzenDiscoveryNodeServer server(QStringLiteral("S"), QStringLiteral("opc.tcp://localhost:4840"), QStringList(), nullptr);
        QCOMPARE(image(server.icon()), resource("server.png"));
        // Type 1 is a domain and type 2 a host. Values outside these two, here 0 and 3, get the
        // general network picture.
        const struct {
            int type;
            const char* icon;
        } networks[] = {{1, "domain.png"}, {2, "server.png"}, {0, "network.png"}, {3, "network.png"}};
        for (const auto& n : networks) {
            QzenDiscoveryNodeNetwork network(QStringLiteral("N"), n.type, nullptr);
            QCOMPARE(image(network.icon()), resource(n.icon));
        }
        QzenDiscoveryNodeGds gds(QStringLiteral("G"), QStringLiteral("opc.tcp://localhost:4840"), nullptr);
        QCOMPARE(image(gds.icon()), resource("view.png"));
        QzenDiscoveryNodeReverse reverse(QStringLiteral("opc.tcp://127.0.0.1:1"), nullptr);
        QCOMPARE(image(reverse.icon()), resource("network.png"));
        // Endpoints and listeners are never fetched; the other kinds are until the model fetches them.
        QVERIFY(reverse.fetched);
        QVERIFY(QzenDiscoveryNodeEndpoint(QStringLiteral("E"), nullptr).fetched);
        QVERIFY(!discovery.fetched && !server.fetched && !gds.fetched && !folder.fetched);
    }

    // Texts a server chose are shown as they are in the rich-text tool tips, markup characters
    // included: nothing of them is taken for markup and lost.
    void toolTipsShowServerTextsWhole()
    {
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowRecentlyUsed);
        m_tester.reset();  // the server below is attached outside the model's knowledge
        QVERIFY(model->addDiscoveryServer("opc.tcp://127.0.0.1:1"));
        QzenDiscoveryNode* custom = model->customRoot()->children.last();
        // Renders the tool tip the way a view does and reads it back as plain text. A "<b>" that
        // was not escaped would be taken for markup and be missing from the result.
        const auto plain = [&](QzenDiscoveryNode* node) {
            QTextDocument document;
            document.setHtml(model->data(model->indexForNode(node), Qt::ToolTipRole).toString());
            return document.toPlainText();
        };

        OpcUa_ApplicationDescription description;
        OpcUa_ApplicationDescription_Initialize(&description);
        setText(description.ApplicationName.Text, "Line <b>3</b> & <Press>");
        setText(description.ApplicationUri, "urn:a<b>");
        // Here the text itself contains an entity. It must come back as "&amp;" and not be
        // shortened to "&", which is what happens if the ampersand is not escaped.
        setText(description.ProductUri, "urn:p&amp;");
        // The node copies what it needs from the description, since the description is cleared on
        // the next line.
        auto server = new QzenDiscoveryNodeServer("s", "opc.tcp://h:1/<x>", &description, model.get());
        OpcUa_ApplicationDescription_Clear(&description);
        // Linked in both directions by hand, so that indexForNode() can find the row.
        server->parent = custom;
        custom->children.append(server);
        // The tip is taken and the node removed before the checks. A failing check returns at once
        // and would otherwise leave the hand-made row in the model.
        const QString serverTip = plain(server);
        custom->children.removeLast();
        delete server;
        QVERIFY2(serverTip.contains("Application Name: Line <b>3</b> & <Press>"), qPrintable(serverTip));
        QVERIFY2(serverTip.contains("Application URI: urn:a<b>"), qPrintable(serverTip));
        QVERIFY2(serverTip.contains("Product URI: urn:p&amp;"), qPrintable(serverTip));
        QVERIFY2(serverTip.contains("Discovery URL: opc.tcp://h:1/<x>"), qPrintable(serverTip));

        bool saved = false;
        // An endpoint tool tip must treat the URL and the policy in the same way, including the
        // "&c" in the query, which could be read as the start of an entity.
        model->addRecentServer(
            settingFor("opc.tcp://h:1/a?b=1&c=<2>", "urn:policy<1>", OpcUa_MessageSecurityMode_None), QModelIndex(),
            saved);
        const QString endpointTip = plain(model->recentRoot()->children.first());
        QVERIFY2(endpointTip.contains("Endpoint URL: opc.tcp://h:1/a?b=1&c=<2>"), qPrintable(endpointTip));
        QVERIFY2(endpointTip.contains("Security Policy: urn:policy<1>"), qPrintable(endpointTip));
    }

    void rootsAndPlaceholders()
    {
        auto model = makeModel(QzenDiscoveryModel::ShowRecentlyUsed);
        QCOMPARE(texts(model->rootNode()), QStringList{"Recently Used"});
        // The accessors of roots that were not asked for return null, so callers have to test
        // them.
        QVERIFY(!model->customRoot() && !model->localRoot() && !model->gdsRoot());

        // 0x7F sets the seven lowest bits, one for each of the seven roots listed below.
        auto all = makeModel(QzenDiscoveryModel::RootFlags(0x7F));
        // The roots appear in this fixed order.
        QCOMPARE(texts(all->rootNode()), (QStringList{"Local", "ServersOnNetwork", "Local Network",
                                             "Global Discovery Server", "Reverse Discovery", "Custom Discovery",
                                             "Recently Used"}));
        QCOMPARE(all->addServerPlaceholder()->text, QString("< Double click to Add Server... >"));
        // Folders for the user's own entries, and the placeholder rows, have nothing to fetch from
        // a server.
        QVERIFY(!all->canFetchMore(all->indexForNode(all->customRoot())));
        QVERIFY(!all->canFetchMore(all->indexForNode(all->addServerPlaceholder())));
        QVERIFY(all->localRoot()->fetched);  // the tester fetched it: only unfetched nodes can be
        // The placeholder is painted in the palette's link colour, which marks it as something to
        // click.
        QCOMPARE(all->data(all->indexForNode(all->addGdsPlaceholder()), Qt::ForegroundRole).value<QBrush>(),
            QGuiApplication::palette().brush(QPalette::Current, QPalette::Link));
        QCOMPARE(all->headerData(0, Qt::Horizontal), QVariant("Item"));
    }

    // A closed port fails with a communication error or time-out and is not tried as a server;
    // FindServersOnNetwork refused by a plain server falls back to GetEndpoints on the same URL,
    // whose endpoints come wrapped in a server node named after the server.
    void findServersFailures()
    {
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        ScriptedQuestions questions;
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowServersOnNetwork);
        // Nothing listens on this port, so the call fails without waiting for an answer.
        const QString closed = closedPortUrl();
        QzenDiscoveryNode* node = addCustomAndFetch(model.get(), closed);
        QVERIFY(node);
        // One row says why nothing was found; it has no children of its own.
        QCOMPARE(node->children.size(), 1);
        // The message row is a Folder node, which tells it apart from a found server.
        QCOMPARE(node->children.first()->kind(), int(QzenDiscoveryNode::Folder));
        // The text is compared up to "(Bad" because the status code can differ; the log check
        // below accepts three codes.
        QVERIFY2(node->children.first()->text.startsWith(QString("No discovery server answers at %1 (Bad").arg(closed)),
            qPrintable(node->children.first()->text));
        QVERIFY(!model->hasChildren(model->indexForNode(node->children.first())));
        const QStringList failed = m_log->matching(QString("Discovery FindServers on %1 failed").arg(closed));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().contains("BadCommunicationError") || failed.first().contains("BadTimeout") ||
                     failed.first().contains("BadConnectionRejected"),
            qPrintable(failed.first()));
        // No GetEndpoints follows a failure to connect. The fallback tested below is for servers
        // that answer but refuse the service.
        QVERIFY(m_log->matching(QString("GetEndpoints on %1").arg(closed)).isEmpty());

        QzenDiscoveryNode* son = model->serversOnNetworkRoot();
        // Editing changes the address behind the node, while its text stays "ServersOnNetwork".
        QVERIFY(model->editUrl(model->indexForNode(son), url));
        QCOMPARE(son->text, QString("ServersOnNetwork"));
        QVERIFY(fetchAndWait(model.get(), son));
        QCOMPARE(m_log->matching(QString("Discovery FindServersOnNetwork on %1 failed").arg(url)).size(), 1);
        QCOMPARE(texts(son), QStringList{"Kestrova Test Server"});
        QzenDiscoveryNode* wrapped = son->children.first();
        // The endpoints arrived together with this server node, so it already counts as fetched
        // and is not asked for them again.
        QVERIFY(wrapped->fetched);
        QVERIFY(!wrapped->children.isEmpty());
        QCOMPARE(wrapped->children.first()->kind(), int(QzenDiscoveryNode::Endpoint));
    }

    // A server that refuses FindServersOnNetwork answers the GetEndpoints tried instead; when the
    // mode filter drops each of its endpoints, the row says so and does not claim nobody answered.
    void fallbackWithEveryEndpointFiltered()
    {
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        ScriptedQuestions questions;
        // Invalid is the single mode let through. No endpoint of the server has it, so the filter
        // removes them all.
        auto model = makeModel(QzenDiscoveryModel::ShowServersOnNetwork, {OpcUa_MessageSecurityMode_Invalid});
        QzenDiscoveryNode* son = model->serversOnNetworkRoot();
        QVERIFY(model->editUrl(model->indexForNode(son), url));
        QVERIFY(fetchAndWait(model.get(), son));
        QCOMPARE(m_log->matching(QString("Discovery FindServersOnNetwork on %1 failed").arg(url)).size(), 1);
        QVERIFY(!m_log->matching("due to its SecurityMode being filtered out").isEmpty());
        // The message must differ from "No discovery server answers": the server did answer, and
        // the user should look at the filter rather than at the network.
        QCOMPARE(texts(son), QStringList{QString("The server at %1 offers no endpoint that can be used here.").arg(url)});
        QCOMPARE(son->children.first()->kind(), int(QzenDiscoveryNode::Folder));
    }

    // A local discovery server lists the two servers registered with it and drops itself; each
    // registered server expands to its endpoints.
    void discoveryServerListsRegisteredServers()
    {
        ScriptedQuestions questions;
        auto lds = startDiscoveryServer();
        QVERIFY(lds);
        const QString url = QString::fromStdString(lds->endpointUrl());
        auto model = makeModel(QzenDiscoveryModel::ShowLocal | QzenDiscoveryModel::ShowCustomDiscovery);
        // Points the Local node at the test's own discovery server instead of its default address.
        QVERIFY(model->editUrl(model->indexForNode(model->localRoot()), url));
        QzenDiscoveryNode* local = model->localRoot();
        QVERIFY(fetchAndWait(model.get(), local));
        QStringList names = texts(local);
        // Sorted because the order in which the registered servers are listed is not fixed.
        names.sort();
        QCOMPARE(names.size(), 2);
        QVERIFY2(names.at(0).startsWith("Kestrova Registered A (opc.tcp://"), qPrintable(names.join('|')));
        QVERIFY(names.at(1).startsWith("Kestrova Registered B (opc.tcp://"));
        // The discovery server is part of its own answer; the log shows that it was dropped on
        // purpose, which leaves the two names.
        QCOMPARE(m_log->matching("Discarding DiscoveryServer Kestrova LDS").size(), 1);
        // Either of the two registered servers will do here.
        QzenDiscoveryNode* registered = local->children.first();
        QVERIFY(fetchAndWait(model.get(), registered));
        QVERIFY(!registered->children.isEmpty());
        QCOMPARE(registered->children.first()->kind(), int(QzenDiscoveryNode::Endpoint));
    }

    // A registered server whose URL names a host that cannot be reached: the user is asked to
    // try the discovery server's host, and then whether the endpoint URLs should name it too.
    void hostNameRetry_data()
    {
        QTest::addColumn<bool>("replaceEndpointHosts");
        QTest::newRow("endpoint hosts replaced") << true;
        QTest::newRow("endpoint hosts kept") << false;
    }

    void hostNameRetry()
    {
        QFETCH(bool, replaceEndpointHosts);
        ScriptedQuestions questions;
        const QString url = unreachableHostLdsUrl();
        QVERIFY(!url.isEmpty());
        // The call time-out is 10 seconds instead of the usual 20, since the first attempt at the
        // unreachable host has to fail before anything is asked.
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, {}, 10000);
        // Answered ahead: the model tester may expand the server as soon as it is inserted.
        questions.answerMessage(QMessageBox::Yes, "Replace Hostname");
        // This second question decides whether the host is also replaced in the endpoint URLs.
        questions.answerMessage(replaceEndpointHosts ? QMessageBox::Yes : QMessageBox::No, "Replaced Hostname");
        QzenDiscoveryNode* discovery = addCustomAndFetch(model.get(), url);
        QVERIFY(discovery);
        QzenDiscoveryNode* b = childWithText(discovery, "Kestrova Registered B");
        QVERIFY(b);
        // The ending ".invalid" is reserved and does not resolve, so the failure does not depend
        // on the network the test runs in.
        QVERIFY(b->text.contains("kestrova-unreachable.invalid"));
        QVERIFY(fetchAndWait(model.get(), b));
        // The count falls to 0 when both questions have been asked. Looking at the endpoints
        // before that could find the server still without children.
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 60000);
        QVERIFY(fetchAndWait(model.get(), b));
        QVERIFY(questions.asked().at(0).text.contains("Do you want to try the URL opc.tcp://127.0.0.1:"));
        QVERIFY(!b->children.isEmpty());
        for (QzenDiscoveryNode* child : b->children)
        {
            auto endpoint = static_cast<QzenDiscoveryNodeEndpoint*>(child);
            // The host that worked is remembered in the setting in both rows, whatever was
            // answered about the endpoint URLs.
            QCOMPARE(endpoint->setting.discoveryHost, QString("127.0.0.1"));
            const QString endpointUrl = QString::fromUtf8(UaString(&endpoint->setting.endpoint().EndpointUrl).utf8Text());
            // Both sides are booleans: the URL contains the address exactly when the replacement
            // was accepted.
            QCOMPARE(endpointUrl.contains("127.0.0.1"), replaceEndpointHosts);
            QCOMPARE(endpoint->text, QString("Kestrova Registered B"));
        }
    }

    // A server found on the discovery server's own host stops answering: trying its URL "with the
    // host of the discovery server" would repeat the same call, so nobody is asked.
    void deadServerOnTheDiscoveryHost()
    {
        ScriptedQuestions questions;
        // A server of its own, because it is stopped halfway through; the shared one must keep
        // running for other functions.
        auto server = startServer();
        QVERIFY(server);
        const QString url = QString::fromStdString(server->endpointUrl());
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, {}, 10000);
        m_tester.reset();  // it would expand the server by itself
        QzenDiscoveryNode* discovery = addCustomAndFetch(model.get(), url);
        QVERIFY(discovery);
        QCOMPARE(discovery->children.size(), 1);
        auto found = qobject_cast<QzenDiscoveryNodeServer*>(discovery->children.first());
        QVERIFY(found);
        // The precondition of this test: both URLs name the same host. With different hosts, the
        // question about the host name would be justified.
        QCOMPARE(QUrl(found->discoveryUrl).host(), QUrl(url).host());
        {
            // Every endpoint filtered out: a row says so, also without a log.
            QzenDiscoveryModel filtered(nullptr, nullptr, 10000, "S", QzenDiscoveryModel::ShowCustomDiscovery,
                {OpcUa_MessageSecurityMode_Invalid});
            // This second model was given null for both settings and log, so the whole path from
            // adding to fetching has to work without them.
            QzenDiscoveryNode* entry = addCustomAndFetch(&filtered, url);
            QVERIFY(entry && !entry->children.isEmpty());
            QzenDiscoveryNode* same = entry->children.first();
            QVERIFY(fetchAndWait(&filtered, same));
            QCOMPARE(texts(same), QStringList{
                QString("The server at %1 offers no endpoint that can be used here.").arg(found->discoveryUrl)});
            QCOMPARE(same->children.first()->kind(), int(QzenDiscoveryNode::Folder));
        }
        // Stops the server after it was listed, so the node remains in the tree with a URL that no
        // longer answers.
        server.reset();
        QVERIFY(fetchAndWait(model.get(), found));
        QCOMPARE(questions.asked().size(), 0);
        // One line means one attempt: the same call was not repeated.
        QCOMPARE(m_log->matching(QString("Discovery GetEndpoints on %1 failed").arg(found->discoveryUrl)).size(), 1);
        // The failure is told in the tree as well: the application may have no log.
        QCOMPARE(found->children.size(), 1);
        QVERIFY(found->children.first()->text.startsWith(
            QString("GetEndpoints on %1 failed (Bad").arg(found->discoveryUrl)));
        QVERIFY(!found->busy);
    }

    // The host-name question declined, or the model ending while the job waits for it: no retry,
    // no second question, the server stays empty and not busy; the ending model does not wait.
    void hostNameRetryRefused_data()
    {
        QTest::addColumn<bool>("closeWhileAsking");
        QTest::newRow("answered No") << false;
        QTest::newRow("model ends while asking") << true;
    }

    void hostNameRetryRefused()
    {
        QFETCH(bool, closeWhileAsking);
        ScriptedQuestions questions;
        const QString url = unreachableHostLdsUrl();
        QVERIFY(!url.isEmpty());
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, {}, 10000);
        m_tester.reset();  // it would expand the servers by itself
        QzenDiscoveryNode* discovery = addCustomAndFetch(model.get(), url);
        QVERIFY(discovery);
        QzenDiscoveryNode* b = childWithText(discovery, "Kestrova Registered B");
        QVERIFY(b);
        // The log line of the failed first call. It is compared in one row and serves as the
        // signal to go on in the other.
        const QString failed = QString("Discovery GetEndpoints on %1 failed").arg(
            static_cast<QzenDiscoveryNodeServer*>(b)->discoveryUrl);
        if (!closeWhileAsking)
        {
            questions.answerMessage(QMessageBox::No, "Replace Hostname");
            QVERIFY(fetchAndWait(model.get(), b));
            // The single answer was used and nothing else was asked: after a No, the question
            // about the endpoint URLs does not follow.
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(questions.asked().size(), 1);
            // The one child is the row that tells of the failure, not an endpoint.
            QCOMPARE(b->children.size(), 1);
            QVERIFY(b->children.first()->text.startsWith(
                QString("GetEndpoints on %1 failed (").arg(static_cast<QzenDiscoveryNodeServer*>(b)->discoveryUrl)));
            QVERIFY(!b->busy);
            QCOMPARE(m_log->matching(failed).size(), 1);
            QCOMPARE(model->runningJobs(), 0);
            return;
        }
        // No answer is scripted in this row, so a question that did come through would be noticed.
        model->fetchMore(model->indexForNode(b));
        // The job has failed and now waits for the GUI thread, which does not take events here.
        QElapsedTimer waited;
        waited.start();
        // Sleeps instead of handling events: that keeps the worker's question undelivered. A loop
        // that processed events would let it be asked and miss the state under test.
        while (m_log->matching(failed).isEmpty() && waited.elapsed() < 60000)
            QThread::msleep(5);
        QCOMPARE(m_log->matching(failed).size(), 1);
        // Has to return although the worker is waiting for this very thread. A model that waited
        // for its job without cancelling the question first would block here for good.
        model.reset();
        // Delivers whatever is still posted, so that a question which outlived the model would
        // show up in the next check.
        QCoreApplication::processEvents();
        QCOMPARE(questions.asked().size(), 0);
        // The busy cursor of the job must be taken back even though its result never reached a
        // node.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // The GDS mock's registry: QueryApplications answers, so QueryServers is not called; a
    // client without URL is logged and dropped.
    void gdsQuery()
    {
        ScriptedQuestions questions;
        auto gds = startGdsMock();
        QVERIFY(gds);
        const QString url = QString::fromStdString(gds->endpointUrl());
        QVector<QzenGdsStore> stores(2);
        // The first field decides whether the store is listed: this one is, the next is not. With
        // an empty name the URL serves as the text.
        stores[0] = {true, "", url, 1};
        stores[1] = {false, "Unused", "opc.tcp://unused:1", 2};
        auto model = makeModel(QzenDiscoveryModel::ShowGds | QzenDiscoveryModel::ShowServersOnNetwork, {}, 20000, stores);
        // The placeholder comes first, so the listed store is child 1.
        QCOMPARE(texts(model->gdsRoot()), (QStringList{"< Double click to Add GDS Server... >", url}));
        auto node = qobject_cast<QzenDiscoveryNodeGds*>(model->gdsRoot()->children.at(1));
        QVERIFY(node->fromCertificateManager);
        // The node carries the store's index from the list given to the model.
        QCOMPARE(node->pkiStoreIndex, 1);
        QVERIFY(fetchAndWait(model.get(), node));
        QStringList names = texts(node);
        QVERIFY2(names.contains("Line 1 Press (opc.tcp://press.line1:4840)"), qPrintable(names.join('|')));
        QVERIFY(names.contains("Line 1 Gateway (opc.tcp://gateway.line1:48010)"));
        // The entry without a URL leaves a trace in the log instead of a row.
        QCOMPARE(m_log->matching("Discarding Server Line 1 Panel with invalid URL").size(), 1);
        // The second method is a fallback; since the first one answered, it must not be called.
        QVERIFY(m_log->matching("Calling QueryServers").isEmpty());
        QCOMPARE(model->data(model->indexForNode(node), Qt::ToolTipRole).toString(), url);

        // The same registry through FindServersOnNetwork: servers with their capabilities, the
        // discovery server (capability LDS alone) dropped. The tester goes first: it would expand
        // these made-up hosts, and each failure asks the host-name question.
        m_tester.reset();
        QzenDiscoveryNode* son = model->serversOnNetworkRoot();
        // The mock also serves FindServersOnNetwork, so the other root is simply pointed at the
        // same URL.
        QVERIFY(model->editUrl(model->indexForNode(son), url));
        QVERIFY(fetchAndWait(model.get(), son));
        QCOMPARE(m_log->matching("Discarding LDS Line 1 Discovery").size(), 1);
        // The opening parenthesis in the search text makes sure that the whole name was matched.
        auto press = qobject_cast<QzenDiscoveryNodeServer*>(childWithText(son, "Line 1 Press ("));
        QVERIFY2(press, qPrintable(texts(son).join('|')));
        // The capabilities are kept as a list and joined with a comma for the tool tip below.
        QCOMPARE(press->capabilities, (QStringList{"DA", "HD"}));
        QVERIFY(model->data(model->indexForNode(press), Qt::ToolTipRole).toString().contains("Capabilities: <b>DA, HD</b>"));
        QVERIFY(!childWithText(son, "Line 1 Discovery"));
    }

    // A GDS whose methods answer with the wrong number or type of outputs: both queries are
    // logged as failed, nothing is listed and the node is not left busy.
    void gdsQueryWrongAnswers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("output count") << "count";
        QTest::newRow("output type") << "type";
    }

    void gdsQueryWrongAnswers()
    {
        QFETCH(QString, fault);
        ScriptedQuestions questions;
        // The fault name tells the mock how to distort its answers: a wrong count of outputs or a
        // wrong type.
        auto gds = startGdsMock(fault.toStdString());
        QVERIFY(gds);
        const QString url = QString::fromStdString(gds->endpointUrl());
        auto model = makeModel(QzenDiscoveryModel::ShowGds);
        QVERIFY(model->addGdsServer(url));
        QzenDiscoveryNode* node = model->gdsRoot()->children.last();
        QVERIFY(fetchAndWait(model.get(), node));
        // Unlike a failed FindServers, this failure leaves no message row below the node; it is
        // told in the log.
        QVERIFY(node->children.isEmpty());
        // One failure line for each method: the first failed, the fallback was tried and failed
        // too, and neither was repeated.
        QCOMPARE(m_log->matching(QString("Discovery QueryApplications on %1 failed (Bad").arg(url)).size(), 1);
        QCOMPARE(m_log->matching(QString("Discovery QueryServers on %1 failed (Bad").arg(url)).size(), 1);
        QVERIFY(!node->busy);
        QCOMPARE(model->runningJobs(), 0);
    }

    // A server that dials in is listed below the listener; its endpoints come over the reverse
    // connection and are marked for reverse connect.
    void reverseDiscovery()
    {
        ScriptedQuestions questions;
        auto model = makeModel(QzenDiscoveryModel::ShowReverseDiscovery);
        // The port is chosen in advance because two sides need it: the listener in the model and
        // the server that dials in.
        const QString listen = QString("opc.tcp://127.0.0.1:%1").arg(kestrova::test::TestServer::freePort());
        QVERIFY(model->addReverseDiscovery(listen));
        auto reverse = qobject_cast<QzenDiscoveryNodeReverse*>(model->reverseRoot()->children.last());
        QCOMPARE(reverse->reverseUrl(), listen);
        // The listener is already open when the server starts, and the server is told to dial its
        // address.
        auto server = startServer({"--reverse-connect", listen.toStdString(), "--reverse-connect-delay", "200"});
        QVERIFY(server);
        // The row appears when the server's hello arrives, some time after the process has
        // started, so it has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!reverse->children.isEmpty(), 60000);
        QzenDiscoveryNode* found = reverse->children.first();
        // The row is named after the application URI; a name like those from FindServers is not
        // known at this point.
        QCOMPARE(found->text, QString("urn:kestrova:testserver"));
        QVERIFY(fetchAndWait(model.get(), found));
        QVERIFY(!found->children.isEmpty());
        for (QzenDiscoveryNode* child : found->children)
        {
            auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(child);
            QVERIFY(endpoint->setting.reverseConnect);
            // The listen address is stored with the endpoint, since a later session has to wait
            // for the server there instead of dialling it.
            QCOMPARE(endpoint->setting.clientEndpointUrl, listen);
            QVERIFY(endpoint->text.startsWith("(R) "));
        }
        // The listener goes while the server is connected to it.
        model->removeNode(model->indexForNode(reverse));
        // The placeholder is what remains.
        QCOMPARE(model->reverseRoot()->children.size(), 1);
    }

    // The listener of a closed model frees its port: the next model, restoring the same listen
    // URL, is dialled again by the same server.
    void reverseListenerAfterRestart()
    {
        ScriptedQuestions questions;
        const QString listen = QString("opc.tcp://127.0.0.1:%1").arg(kestrova::test::TestServer::freePort());
        // Here the server runs before any listener exists and keeps running across both models, so
        // it has to go on dialling until someone listens.
        auto server = startServer({"--reverse-connect", listen.toStdString(), "--reverse-connect-delay", "200"});
        QVERIFY(server);
        {
            auto model = makeModel(QzenDiscoveryModel::ShowReverseDiscovery);
            QVERIFY(model->addReverseDiscovery(listen));
            QzenDiscoveryNode* reverse = model->reverseRoot()->children.last();
            QTRY_VERIFY_WITH_TIMEOUT(!reverse->children.isEmpty(), 60000);
            // The tester goes before the model it watches, which is destroyed at the end of this
            // scope.
            m_tester.reset();
        }
        // Nothing is added this time: the listener comes from the settings file the first model
        // left.
        auto model = makeModel(QzenDiscoveryModel::ShowReverseDiscovery);
        QzenDiscoveryNode* reverse = model->reverseRoot()->children.last();
        QCOMPARE(static_cast<QzenDiscoveryNodeReverse*>(reverse)->reverseUrl(), listen);
        // Children can appear just if the port could be opened again, so this also shows that the
        // first listener let go of it.
        QTRY_VERIFY_WITH_TIMEOUT(!reverse->children.isEmpty(), 60000);
        QVERIFY(fetchAndWait(model.get(), reverse->children.first()));
        QVERIFY(!reverse->children.first()->children.isEmpty());
    }

    // A hello that reaches the model after its listener was removed finds no node: no row, and the
    // server node made for it goes.
    void reverseHelloForARemovedListener()
    {
        auto model = makeModel(QzenDiscoveryModel::ShowReverseDiscovery);
        const QString listen = QString("opc.tcp://127.0.0.1:%1").arg(kestrova::test::TestServer::freePort());
        QVERIFY(model->addReverseDiscovery(listen));
        auto reverse = qobject_cast<QzenDiscoveryNodeReverse*>(model->reverseRoot()->children.last());
        QVERIFY(reverse);
        const int rows = model->reverseRoot()->children.size();
        // Counts inserted rows from here on; the listener's own row was added before and is not
        // included.
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        // Guarded pointers, which turn null when the object they point to is deleted. That makes
        // the node's end visible without touching freed memory.
        QList<QPointer<QObject>> made;
        QObject::connect(reverse, &QzenDiscoveryNodeReverse::sigReceivedReverseConnect, model.get(),
            [&made](quint64, QzenDiscoveryNode* child) { made << QPointer<QObject>(child); }, Qt::DirectConnection);
        // Stands in for a server that dials in. The direct connection above records the node
        // within this call, while the model's own handling is still waiting in the event queue.
        reverse->reverseHelloReceived(UaString("urn:gone"), UaString("opc.tcp://127.0.0.1:1"));
        // Removing the listener before events run creates the order under test: the hello is on
        // its way, its node is gone.
        model->removeNode(model->indexForNode(reverse));
        QCOMPARE(model->reverseRoot()->children.size(), rows - 1);
        QCoreApplication::sendPostedEvents();
        // Objects released with deleteLater() are not sure to go with the ordinary events outside
        // an event loop, so this kind is asked for by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(model->reverseRoot()->children.size(), rows - 1);
        // Exactly one node was made, so the null pointer checked next really speaks of a deletion
        // and not of an empty run.
        QCOMPARE(made.size(), 1);
        QVERIFY(made.first().isNull());
    }

    // Removing a node whose job still waits on a silent port drops its late results.
    void removeNodeWhileJobRuns()
    {
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        ScriptedQuestions questions;
        // Accepts connections at the system level but gives no answer, so the job stays in its
        // call.
        SilentPort silent;
        // With 1.5 seconds per call, the abandoned job ends soon by itself.
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, {}, 1500);
        QVERIFY(model->addDiscoveryServer(silent.url()));
        QzenDiscoveryNode* node = model->customRoot()->children.last();
        // The tester may have started the fetch already. A second fetchMore() would start a second
        // job, and the count below would be 2.
        if (model->canFetchMore(model->indexForNode(node)))
            model->fetchMore(model->indexForNode(node));
        QVERIFY(node->busy);
        QCOMPARE(model->runningJobs(), 1);
        model->removeNode(model->indexForNode(node));
        QCOMPARE(model->customRoot()->children.size(), 1);
        // The count drops with the node, although the call on the worker thread is still waiting
        // for its time-out.
        QCOMPARE(model->runningJobs(), 0);
        // The job ends on its time-out; its (empty) result finds no node.
        QTRY_VERIFY_WITH_TIMEOUT(!m_log->matching(QString("FindServers on %1 failed").arg(silent.url())).isEmpty(), 60000);
        // After the time-out the job did not go on to a further service call for the removed node.
        QVERIFY(m_log->matching(QString("GetEndpoints on %1").arg(silent.url())).isEmpty());
        // Handing over the dropped result restores the busy cursor of its job.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::overrideCursor(), 60000);
        QCOMPARE(model->customRoot()->children.size(), 1);
        // Re-browsing an ancestor of a running job's node, and destroying the model meanwhile.
        QVERIFY(model->addDiscoveryServer(url));
        // The second part uses a live server, so that there is a child with a job of its own.
        QzenDiscoveryNode* live = model->customRoot()->children.last();
        QVERIFY(fetchAndWait(model.get(), live));
        QzenDiscoveryNode* server = live->children.first();
        // Starts a job on the child; the next line starts one on its parent and deletes the child.
        // The pointer "server" must not be used after that.
        model->fetchMore(model->indexForNode(server));
        model->fetchMore(model->indexForNode(live));  // deletes `server` under its job
        QVERIFY(live->busy);
        // Destroys the model with jobs outstanding. They must neither touch the deleted nodes nor
        // the model afterwards.
        model.reset();
    }

    // More fetches than the pool has threads (30), each on a port that stays silent until the test
    // closes it: fetchMore returns at once for every one; the jobs beyond the pool's threads wait in
    // the model and run as threads come free.
    void moreFetchesThanThreadsWaitInTheModel()
    {
        ScriptedQuestions questions;
        std::vector<std::unique_ptr<SilentPort>> ports;
        // The call time-out outlasts the test's own bound: only closing the ports ends the calls.
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, {}, 600000);
        // The nodes are remembered in the order they were added; the last one belongs to the jobs
        // that cannot start at once.
        QList<QzenDiscoveryNode*> nodes;
        // 35 jobs against 30 threads leave five that have to wait.
        for (int i = 0; i < 35; i++)
        {
            ports.push_back(std::make_unique<SilentPort>());
            QVERIFY(model->addDiscoveryServer(ports.back()->url()));
            nodes << model->customRoot()->children.last();
        }
        for (QzenDiscoveryNode* node : nodes)
        {
            const QModelIndex index = model->indexForNode(node);
            if (model->canFetchMore(index))
                model->fetchMore(index);
        }
        // No call has reported a result yet, so the jobs counted below are all unfinished.
        QVERIFY(m_log->matching(QStringLiteral("FindServers on ")).isEmpty());
        // The count includes the waiting jobs; counting just those on threads would give 30.
        QCOMPARE(model->runningJobs(), 35);
        for (QzenDiscoveryNode* node : nodes)
            QVERIFY(node->busy);
        // Closed listening ports reset the connections they had not accepted: every call fails.
        ports.clear();
        // The bound of two minutes is far below the call time-out of ten, so passing shows that
        // the closed ports ended the calls.
        for (QzenDiscoveryNode* node : nodes)
            QTRY_VERIFY_WITH_TIMEOUT(!node->busy, 120000);
        QCOMPARE(model->runningJobs(), 0);
        // The last node was beyond the pool's threads, so its message proves that the waiting jobs
        // were run as well.
        QVERIFY(nodes.last()->children.first()->text.startsWith("No discovery server answers at "));
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A re-browse while the previous job runs: only the latest job's results are inserted.
    void rebrowseWhileRunning()
    {
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        ScriptedQuestions questions;
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery);
        QVERIFY(model->addDiscoveryServer(url));
        QzenDiscoveryNode* node = model->customRoot()->children.last();
        const QModelIndex index = model->indexForNode(node);
        // After this there is exactly one job, started either here or by the tester.
        if (model->canFetchMore(index))
            model->fetchMore(index);
        // A direct fetchMore() on a node that is already being fetched starts a new browse, which
        // makes two jobs.
        model->fetchMore(index);
        QCOMPARE(model->runningJobs(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(model->runningJobs(), 0, 60000);
        QVERIFY(!node->busy);
        // Had the results of both jobs been inserted, the server would be listed twice.
        QCOMPARE(texts(node).size(), 1);
        // Each job's busy cursor is taken back, also that of the job whose results were dropped.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void urlRules()
    {
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowGds |
                               QzenDiscoveryModel::ShowReverseDiscovery | QzenDiscoveryModel::ShowLocal);
        // Spaces around the URL are removed before it is stored and shown.
        QVERIFY(model->addDiscoveryServer("  opc.tcp://127.0.0.1:1/host  "));
        QCOMPARE(model->customRoot()->children.last()->text, QString("opc.tcp://127.0.0.1:1/host"));
        // The same URL in different case counts as a duplicate of the entry above and is refused.
        QVERIFY(!model->addDiscoveryServer("OPC.TCP://127.0.0.1:1/host"));
        // For custom discovery, opc.udp is refused while http on the next line is accepted.
        QVERIFY(!model->addDiscoveryServer("opc.udp://127.0.0.1:1/host"));
        QVERIFY(model->addDiscoveryServer("http://127.0.0.1:1/host"));
        // The lists differ in what they take: an https URL for a GDS and an http URL for a
        // listener are both refused on adding.
        QVERIFY(!model->addGdsServer("https://gds"));
        QVERIFY(!model->addReverseDiscovery("http://host:1"));
        QVERIFY(model->addGdsServer("opc.tcp://127.0.0.1:1"));
        QzenDiscoveryNode* gds = model->gdsRoot()->children.last();
        // Editing an existing GDS entry does take an https URL, unlike adding one above.
        QVERIFY(model->editUrl(model->indexForNode(gds), "https://127.0.0.1:2"));
        QCOMPARE(gds->text, QString("https://127.0.0.1:2"));
        QVERIFY(!model->editUrl(model->indexForNode(model->addServerPlaceholder()), "opc.tcp://x"));
        // Nothing of these goes: Local, a placeholder, the folders.
        const int roots = model->rootNode()->children.size();
        model->removeNode(model->indexForNode(model->localRoot()));
        model->removeNode(model->indexForNode(model->addServerPlaceholder()));
        model->removeNode(model->indexForNode(model->customRoot()));
        QCOMPARE(model->rootNode()->children.size(), roots);
        // The placeholder and the two URLs accepted above; the refused ones left no row.
        QCOMPARE(model->customRoot()->children.size(), 3);
        // The counterpart to the refusals: an entry the user added can be removed.
        model->removeNode(model->indexForNode(model->customRoot()->children.last()));
        QCOMPARE(model->customRoot()->children.size(), 2);
    }

    // Conflicts of names in Recently Used go through the question seam.
    void recentlyUsedConflicts()
    {
        ScriptedQuestions questions;
        auto model = makeModel(QzenDiscoveryModel::ShowRecentlyUsed);
        // Entries are told apart by their shown name, here "A" and "B", and not by their URL.
        QzenDiscoverySetting a = settingFor("opc.tcp://a:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None, "A");
        QzenDiscoverySetting b = settingFor("opc.tcp://b:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None, "B");
        bool saved = false;
        // An invalid index means "add"; passing an existing one, as further down, means "edit that
        // entry". The flag reports whether it was stored.
        const QModelIndex ia = model->addRecentServer(a, QModelIndex(), saved);
        QVERIFY(saved && ia.isValid());
        const QModelIndex ib = model->addRecentServer(b, QModelIndex(), saved);
        QVERIFY(saved);
        // The same setting again: no question, same entry.
        QCOMPARE(model->addRecentServer(a, QModelIndex(), saved), ia);
        // Saving an identical setting counts as success, although nothing had to be changed.
        QVERIFY(saved);

        // The same name with another URL: this is the conflict the user has to decide.
        QzenDiscoverySetting a2 = settingFor("opc.tcp://other:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None, "A");
        questions.answerMessage(QMessageBox::Cancel, "Configuration already existing");
        QVERIFY(!model->addRecentServer(a2, QModelIndex(), saved).isValid());
        QVERIFY(!saved);
        // After Cancel the old entry is untouched.
        QCOMPARE(static_cast<QzenDiscoveryNodeEndpoint*>(model->nodeForIndex(ia))->setting, a);
        questions.answerMessage(QMessageBox::Ok, "Configuration already existing");
        // After OK the entry keeps its row and index, and just its setting is replaced.
        QCOMPARE(model->addRecentServer(a2, QModelIndex(), saved), ia);
        QVERIFY(saved);
        QCOMPARE(static_cast<QzenDiscoveryNodeEndpoint*>(model->nodeForIndex(ia))->setting, a2);
        QVERIFY(questions.asked().last().text.contains("Press OK to overwrite it"));

        // Editing entry B to the name A: warned, nothing saved.
        QzenDiscoverySetting renamed = b;
        // The copy keeps the endpoint of B and takes a name that belongs to another row.
        renamed.displayName = "A";
        // OK here merely confirms the notice. It does not overwrite A, unlike the OK to the
        // question above.
        questions.answerMessage(QMessageBox::Ok, "Configuration already existing");
        QVERIFY(!model->addRecentServer(renamed, ib, saved).isValid());
        QVERIFY(!saved);
        QVERIFY(questions.asked().last().text.contains("will not be saved"));
        QCOMPARE(texts(model->recentRoot()), (QStringList{"A", "B"}));
        renamed.displayName = "C";
        // With a free name the edit goes through without a question, and the entry stays in its
        // row.
        QCOMPARE(model->addRecentServer(renamed, ib, saved), ib);
        QCOMPARE(texts(model->recentRoot()), (QStringList{"A", "C"}));
        QCOMPARE(questions.pending(), 0);
    }

    // What an entry cannot keep across a restart is no difference: saving the same
    // configuration again (its password typed again, its empty certificate) asks nothing.
    void recentlyUsedSavedAgain_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("emptyCertificate");
        QTest::newRow("password") << true << false;
        QTest::newRow("empty server certificate") << false << true;
    }

    void recentlyUsedSavedAgain()
    {
        QFETCH(bool, password);
        QFETCH(bool, emptyCertificate);
        ScriptedQuestions questions;
        QzenDiscoverySetting s = settingFor("opc.tcp://p:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None, "Plant");
        // Both rows use a user name; the one with a password adds the part that is not kept in the
        // file.
        s.userTokenType = OpcUa_UserTokenType_UserName;
        s.userName = "operator";
        if (password)
            s.password = "secret";
        if (emptyCertificate)
        {
            OpcUa_EndpointDescription e;
            OpcUa_EndpointDescription_Initialize(&e);
            // Takes a full copy of the description out of the setting, so it can be changed and
            // cleared here without affecting the original.
            UaEndpointDescription(s.endpoint()).copyOut(&e);
            OpcUa_ByteString_Clear(&e.ServerCertificate);
            // OPC UA tells a null byte string (length -1) from an empty one (length 0). Clearing
            // gives the null kind, so the 0 is set to get the empty one, which must still compare
            // as equal after the restart.
            e.ServerCertificate.Length = 0;
            // The name is put back after the new description is set, so that the entry is found
            // under the same name.
            const QString name = s.displayName;
            s.setEndpointDescription(e);
            s.displayName = name;
            OpcUa_EndpointDescription_Clear(&e);
        }
        bool saved = false;
        {
            // This first model stores the entry and ends with the scope. The second one below
            // reads it from the same file, which is the restart of this test.
            auto model = makeModel(QzenDiscoveryModel::ShowRecentlyUsed);
            QVERIFY(model->addRecentServer(s, QModelIndex(), saved).isValid());
            QVERIFY(saved);
            m_tester.reset();
        }
        auto model = makeModel(QzenDiscoveryModel::ShowRecentlyUsed);
        QCOMPARE(texts(model->recentRoot()), QStringList{"Plant"});
        // Saves the setting in its original form against the entry that was read back from the
        // file.
        const QModelIndex index = model->addRecentServer(s, QModelIndex(), saved);
        QVERIFY(saved);
        // The index must be that of the existing row, not of a second entry.
        QCOMPARE(index, model->indexForNode(model->recentRoot()->children.first()));
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(texts(model->recentRoot()), QStringList{"Plant"});
        // A real difference still asks.
        QzenDiscoverySetting other = s;
        // The user name is kept in the file, so a different one is a real conflict, and Cancel
        // leaves it unsaved.
        other.userName = "admin";
        questions.answerMessage(QMessageBox::Cancel, "Configuration already existing");
        QVERIFY(!model->addRecentServer(other, QModelIndex(), saved).isValid());
        QVERIFY(!saved);
        QCOMPARE(questions.pending(), 0);
    }

    void dragReorder_data()
    {
        QTest::addColumn<int>("source");
        // The row is the gap in the list as it was before the move: 0 is before the first entry
        // and 5 after the last.
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("order");
        // Dropping entry 2 into the gap before itself (2) or the one after itself (3) is accepted
        // and changes nothing.
        QTest::newRow("2 at 2") << 2 << 2 << true << "01234";
        QTest::newRow("2 at 3") << 2 << 3 << true << "01234";
        QTest::newRow("2 at 0") << 2 << 0 << true << "20134";
        // Taking 2 out of 01234 and putting it at the end gives 01342, although the entry's new
        // row is 4 and not 5.
        QTest::newRow("2 at 5") << 2 << 5 << true << "01342";
        // Moving upwards, the gap number is also the new row: 4 goes to row 1 and pushes 1, 2 and
        // 3 down.
        QTest::newRow("4 at 1") << 4 << 1 << true << "04123";
        // A source row the list does not have must be refused without moving anything.
        QTest::newRow("foreign row 7") << 7 << 0 << false << "01234";
        // -1 is what Qt passes when something is dropped on the parent itself and not between its
        // rows.
        QTest::newRow("no row") << 2 << -1 << false << "01234";
    }

    void dragReorder()
    {
        QFETCH(int, source);
        QFETCH(int, row);
        QFETCH(bool, result);
        QFETCH(QString, order);
        auto model = makeModel(QzenDiscoveryModel::ShowRecentlyUsed | QzenDiscoveryModel::ShowCustomDiscovery);
        bool saved = false;
        for (int i = 0; i < 5; i++)
        {
            // The five entries share one URL and differ by name alone, which is enough for them to
            // be added without a question.
            const QByteArray name = QByteArray::number(i);
            model->addRecentServer(settingFor("opc.tcp://h:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None,
                                       name.constData()),
                QModelIndex(), saved);
        }
        const QModelIndex recent = model->indexForNode(model->recentRoot());
        QVERIFY(model->flags(recent) & Qt::ItemIsDropEnabled);
        QVERIFY(model->flags(model->index(0, 0, recent)) & Qt::ItemIsDragEnabled);
        QVERIFY(!(model->flags(model->indexForNode(model->customRoot())) & (Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled)));
        // mimeData() needs a row that exists, so the source is limited to 4; the caller owns the
        // returned object.
        std::unique_ptr<QMimeData> data(model->mimeData({model->index(qMin(source, 4), 0, recent)}));
        if (source > 4)
        {
            // For the foreign row, the payload is replaced by one in the same format but with the
            // row number 7.
            QByteArray payload;
            QDataStream(&payload, QIODevice::WriteOnly) << qint32(source);
            data->setData(QzenDiscoveryModel::MimeType, payload);
        }
        // A qint32 written by QDataStream takes four bytes, so the hand-made payload and the
        // model's own have the same size.
        QCOMPARE(data->data(QzenDiscoveryModel::MimeType).size(), 4);
        QCOMPARE(model->dropMimeData(data.get(), Qt::MoveAction, row, 0, recent), result);
        QCOMPARE(texts(model->recentRoot()).join(QString()), order);
        // Drops elsewhere or as copies are refused.
        QVERIFY(!model->dropMimeData(data.get(), Qt::CopyAction, 0, 0, recent));
        // Row and data are usable here; it is the target folder that makes the model refuse.
        QVERIFY(!model->dropMimeData(data.get(), Qt::MoveAction, 0, 0, model->indexForNode(model->customRoot())));
    }

    // User entries survive the model; certificate-manager GDS nodes are not stored.
    void persistence()
    {
        ScriptedQuestions questions;
        // This entry is passed to both models, so it appears again without being in the file.
        QVector<QzenGdsStore> stores{{true, "Managed", "opc.tcp://127.0.0.1:1/managed", 1}};
        const auto flags = QzenDiscoveryModel::RootFlags(0x7F);
        QzenDiscoverySetting s;
        QString reverseUrl = QString("opc.tcp://127.0.0.1:%1").arg(kestrova::test::TestServer::freePort());
        {
            // The short time-out of 500 ms keeps the fetches started by the tester from delaying
            // the end of the model.
            auto model = makeModel(flags, {}, 500, stores);
            QVERIFY(model->addDiscoveryServer("opc.tcp://127.0.0.1:1/one"));
            QVERIFY(model->addDiscoveryServer("http://127.0.0.1:2/two"));
            QVERIFY(model->addGdsServer("opc.tcp://127.0.0.1:1/gds1"));
            QVERIFY(model->addGdsServer("opc.tcp://127.0.0.1:2/gds2"));
            QVERIFY(model->addReverseDiscovery(reverseUrl));
            // A listener that cannot start keeps the URL the user gave.
            QVERIFY(model->addReverseDiscovery("opc.tcp:no-host"));
            bool saved = false;
            s = settingFor("opc.tcp://r:1", OpcUa_SecurityPolicy_Basic256Sha256,
                OpcUa_MessageSecurityMode_Sign, "Recent");
            s.userName = "user1";
            model->addRecentServer(s, QModelIndex(), saved);
            // Local keeps its name when its URL is edited, so just the address can tell after the
            // restart whether the change was stored.
            QVERIFY(model->editUrl(model->indexForNode(model->localRoot()), closedPortUrl()));
            QCOMPARE(model->localRoot()->text, QString("Local"));
            m_tester.reset();
        }
        auto model = makeModel(flags, {}, 500, stores);
        // mid(1) skips the placeholder row.
        QCOMPARE(texts(model->customRoot()).mid(1), (QStringList{"opc.tcp://127.0.0.1:1/one", "http://127.0.0.1:2/two"}));
        QCOMPARE(texts(model->gdsRoot()).mid(1), (QStringList{"Managed", "opc.tcp://127.0.0.1:1/gds1", "opc.tcp://127.0.0.1:2/gds2"}));
        QCOMPARE(texts(model->reverseRoot()).mid(1), (QStringList{reverseUrl, "opc.tcp:no-host"}));
        QCOMPARE(texts(model->recentRoot()), QStringList{"Recent"});
        auto recent = static_cast<QzenDiscoveryNodeEndpoint*>(model->recentRoot()->children.first());
        QCOMPARE(recent->setting.userName, QString("user1"));
        // Compares the whole setting, so a field lost on the way through the file is noticed as
        // well.
        QVERIFY(recent->setting == s);
        QCOMPARE(recent->setting.endpoint().SecurityMode, OpcUa_MessageSecurityMode_Sign);
        // Just the start of the URL is compared, as the port was picked while the test ran.
        QVERIFY(static_cast<QzenDiscoveryNodeDiscovery*>(model->localRoot())->url.startsWith("opc.tcp://127.0.0.1:"));
        {
            QSettings file(m_file, QSettings::IniFormat);
            // Two and not three: the managed entry shown in the list is not counted in the file.
            QCOMPARE(file.value("DiscoveryWidget/NoOfGdsDiscoveries").toInt(), 2);
            QCOMPARE(file.value("DiscoveryWidget/RecentServer0.ServerUrl").toString(), QString("opc.tcp://r:1"));
        }
        // A model opened and closed again without changes leaves the file as it was, bit for bit.
        m_tester.reset();
        // The model is destroyed before the file is read, so nothing it still has to write can be
        // missing from the first reading.
        model.reset();
        QFile stored(m_file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray before = stored.readAll();
        stored.close();
        {
            // Opens and closes a model without any action of the user; the tester's own fetches
            // count as no change either.
            auto again = makeModel(flags, {}, 500, stores);
            m_tester.reset();
        }
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), before);
    }

    // More than ten entries of each list come back in their order after a restart; a drag from
    // row 11 to row 0 is kept. Here and elsewhere made-up servers are paths on a loopback port
    // nobody listens on: the fetches the model tester starts fail at once, without a name lookup.
    void manyEntriesKeepTheirOrder()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::ShowRecentlyUsed | QzenDiscoveryModel::ShowCustomDiscovery |
                           QzenDiscoveryModel::ShowGds;
        // The orders seen by the first model are kept as texts, because its nodes do not outlive
        // the scope.
        QStringList recent, custom, gds;
        {
            auto model = makeModel(flags);
            bool saved = false;
            // Twelve, because problems start with the second digit: sorted as text, 10 and 11 come
            // before 2.
            for (int i = 0; i < 12; i++)
            {
                const QByteArray name = "R" + QByteArray::number(i);
                // Entry "R" plus i gets port i + 1, so R11 has port 12. The last check uses this
                // to see that name and URL were moved together.
                model->addRecentServer(settingFor(QByteArray("opc.tcp://h:" + QByteArray::number(i + 1)).constData(),
                                           OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None, name.constData()),
                    QModelIndex(), saved);
                QVERIFY(saved);
                QVERIFY(model->addDiscoveryServer(QString("opc.tcp://127.0.0.1:1/c%1").arg(i)));
                QVERIFY(model->addGdsServer(QString("opc.tcp://127.0.0.1:1/g%1").arg(i)));
            }
            const QModelIndex root = model->indexForNode(model->recentRoot());
            std::unique_ptr<QMimeData> data(model->mimeData({model->index(11, 0, root)}));
            QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 0, 0, root));
            recent = texts(model->recentRoot());
            QCOMPARE(recent.first(), QString("R11"));
            // R11 moved to the front and pushed the others down by one, so row 10 now holds R9.
            QCOMPARE(recent.at(10), QString("R9"));
            custom = texts(model->customRoot());
            gds = texts(model->gdsRoot());
            m_tester.reset();
        }
        auto model = makeModel(flags);
        QCOMPARE(texts(model->recentRoot()), recent);
        QCOMPARE(texts(model->customRoot()), custom);
        QCOMPARE(texts(model->gdsRoot()), gds);
        auto first = static_cast<QzenDiscoveryNodeEndpoint*>(model->recentRoot()->children.first());
        // The restored first row still has the URL of R11, not that of the entry that used to be
        // first.
        QCOMPARE(Qzen::toQString(first->setting.endpoint().EndpointUrl), QString("opc.tcp://h:12"));
    }

    // Counts in the settings file that promise more entries than it holds (a damaged or edited
    // file): the entries it holds come back, no empty rows, a look leaves the file alone and the
    // next change writes true counts.
    void storedCountsBeyondTheirEntries()
    {
        const QzenDiscoverySetting recent =
            settingFor("opc.tcp://r:1", OpcUa_SecurityPolicy_None, OpcUa_MessageSecurityMode_None, "Kept");
        {
            QSettings file(m_file, QSettings::IniFormat);
            // The counts claim 3, 4, 5 and 2 entries, while the file will hold one, one, one and
            // none.
            file.setValue("DiscoveryWidget/NoOfRecentServers", 3);
            file.setValue("DiscoveryWidget/NoOfDiscoveryServers", 4);
            file.setValue("DiscoveryWidget/DiscoveryServer0", "opc.tcp://127.0.0.1:1/one");
            file.setValue("DiscoveryWidget/NoOfGdsDiscoveries", 5);
            file.setValue("DiscoveryWidget/GdsDiscovery0", "opc.tcp://127.0.0.1:1/gds");
            file.setValue("DiscoveryWidget/NoOfReverseDiscoveries", 2);
        }
        // The settings object comes from the factory and has to be given back to it through
        // deleteSettings(), which must happen before a model reads the file.
        QSettings* s = m_settings->createSettings();
        recent.writeWithCallback(m_settings.get(), s, "RecentServer0.");
        m_settings->deleteSettings(s);
        {
            auto model = makeModel(QzenDiscoveryModel::RootFlags(0x7F));
            QCOMPARE(texts(model->recentRoot()), QStringList{"Kept"});
            QVERIFY(static_cast<QzenDiscoveryNodeEndpoint*>(model->recentRoot()->children.first())->setting == recent);
            QCOMPARE(texts(model->customRoot()).mid(1), QStringList{"opc.tcp://127.0.0.1:1/one"});
            QCOMPARE(texts(model->gdsRoot()).mid(1), QStringList{"opc.tcp://127.0.0.1:1/gds"});
            // Just the placeholder: the two promised listeners do not exist.
            QCOMPARE(model->reverseRoot()->children.size(), 1);
            m_tester.reset();
        }
        // The wrong count is still there after the first model, so opening and closing did not
        // rewrite the file.
        QCOMPARE(QSettings(m_file, QSettings::IniFormat).value("DiscoveryWidget/NoOfRecentServers").toInt(), 3);
        {
            auto model = makeModel(QzenDiscoveryModel::RootFlags(0x7F));
            // A change in one list is enough to correct the counts of all four.
            QVERIFY(model->addDiscoveryServer("opc.tcp://127.0.0.1:1/two"));
            m_tester.reset();
        }
        QSettings file(m_file, QSettings::IniFormat);
        QCOMPARE(file.value("DiscoveryWidget/NoOfRecentServers").toInt(), 1);
        // The entry that was there and the one just added.
        QCOMPARE(file.value("DiscoveryWidget/NoOfDiscoveryServers").toInt(), 2);
        QCOMPARE(file.value("DiscoveryWidget/NoOfGdsDiscoveries").toInt(), 1);
        QCOMPARE(file.value("DiscoveryWidget/NoOfReverseDiscoveries").toInt(), 0);
    }

    // Ten URLs that never give an answer (closed ports and a port that accepts and stays silent)
    // and one live server: the live endpoints arrive while the silent port still waits, and the
    // GUI thread keeps handling events meanwhile.
    void unreachableDoNotHoldTheTree()
    {
        const QString url = suiteUrl();
        QVERIFY(!url.isEmpty());
        ScriptedQuestions questions;
        // Held by a pointer so that the port can be closed in the middle of the test; the
        // reference below is valid until then.
        auto silentPort = std::make_unique<SilentPort>();
        SilentPort& silent = *silentPort;
        // The call time-out outlasts the test's own bounds: only closing the port ends the silent call.
        auto model = makeModel(QzenDiscoveryModel::ShowCustomDiscovery, {}, 600000);
        QList<QzenDiscoveryNode*> dead;
        // Nine closed ports plus the silent one make the ten dead addresses.
        for (int i = 0; i < 9; i++)
        {
            QVERIFY(model->addDiscoveryServer(closedPortUrl()));
            dead << model->customRoot()->children.last();
        }
        QVERIFY(model->addDiscoveryServer(silent.url()));
        QzenDiscoveryNode* silentNode = model->customRoot()->children.last();
        QVERIFY(model->addDiscoveryServer(url));
        QzenDiscoveryNode* live = model->customRoot()->children.last();
        // The timer ticks just while this thread handles events, so a growing count shows that it
        // was not blocked.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ticks++; });
        ticker.start(10);
        // Works on a copy of the list without the placeholder.
        for (QzenDiscoveryNode* node : model->customRoot()->children.mid(1))
        {
            const QModelIndex index = model->indexForNode(node);
            if (model->canFetchMore(index))
                model->fetchMore(index);
        }
        QVERIFY(silentNode->busy);
        QTRY_VERIFY_WITH_TIMEOUT(!live->busy && !live->children.isEmpty(), 30000);
        QzenDiscoveryNode* server = live->children.first();
        // The live server's node may already have been fetched by the tester; a second job is not
        // wanted.
        if (model->canFetchMore(model->indexForNode(server)))
            model->fetchMore(model->indexForNode(server));
        QTRY_VERIFY_WITH_TIMEOUT(!server->busy && !server->children.isEmpty(), 30000);
        QVERIFY(!server->children.isEmpty());
        // This is the point of the test: the live server was browsed to its endpoints while the
        // silent call was still open.
        QVERIFY2(silentNode->busy, "the silent port answered before the live server's endpoints arrived");
        QVERIFY(ticks > 0);
        for (QzenDiscoveryNode* node : dead)
            QTRY_VERIFY_WITH_TIMEOUT(!node->busy, 30000);
        // The count is taken anew, so the later comparison covers the time in which the silent
        // call ends.
        const int before = ticks;
        // Destroying the port resets its connections, which fails the waiting call long before its
        // ten-minute time-out.
        silentPort.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!silentNode->busy, 120000);
        QVERIFY(ticks > before);
        QCOMPARE(silentNode->children.size(), 1);
        QVERIFY(silentNode->children.first()->text.startsWith("No discovery server answers at "));
        // No job may be left over, neither of the dead addresses nor of the live server.
        QCOMPARE(model->runningJobs(), 0);
    }

    // The URL the user gave "ServersOnNetwork" comes back after a restart, as that of "Local" does;
    // each keeps its own.
    void serversOnNetworkUrlAfterRestart()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::ShowLocal | QzenDiscoveryModel::ShowServersOnNetwork;
        // The different paths keep the two URLs apart even if both calls should pick the same
        // port, so a mix-up of the stored values would be seen.
        const QString local = closedPortUrl() + "/local";
        const QString onNetwork = closedPortUrl() + "/lds";
        {
            auto model = makeModel(flags, {}, 500);
            QVERIFY(model->editUrl(model->indexForNode(model->serversOnNetworkRoot()), onNetwork));
            QVERIFY(model->editUrl(model->indexForNode(model->localRoot()), local));
            // Lets the fetches started by the tester finish, so the first model ends without
            // running jobs.
            QTRY_VERIFY_WITH_TIMEOUT(model->runningJobs() == 0, 60000);
            m_tester.reset();
        }
        auto model = makeModel(flags, {}, 500);
        // The text must be the fixed name and not the restored URL.
        QCOMPARE(model->serversOnNetworkRoot()->text, QString("ServersOnNetwork"));
        // The two URLs are compared separately, since storing both under one key would bring back
        // the same value twice.
        QCOMPARE(static_cast<QzenDiscoveryNodeDiscovery*>(model->serversOnNetworkRoot())->url, onNetwork);
        QCOMPARE(static_cast<QzenDiscoveryNodeDiscovery*>(model->localRoot())->url, local);
    }
};

KESTROVA_GUI_TEST_MAIN(DiscoveryModelTest)
#include "discoverymodel_test.moc"
