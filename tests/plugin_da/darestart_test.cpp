// The data access model behind real server nodes: one server is stopped and started again on the
// same port, its namespaces registered in another order and one of them gone, while a second server
// keeps running. Rows stay (those of the vanished namespace go), node ids follow the new namespace
// table, and values resume fresh through one new subscription.
#include "guitest.h"
#include "serverfixture.h"
#include "withoutnumbers.h"

#include <qzendamodel.h>

#include <project/qzenprojectmodel.h>
#include <uabase/uadatetime.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <QAbstractItemModelTester>
#include <QSet>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

class NodeAppInterface : public TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override
    {
        for (QzenProjectNodeServer* node : nodes)
        {
            if (node->projectServerId() == id)
                return node->session();
        }
        return nullptr;
    }
    void setProjectModified() override {}
    QList<QzenProjectNodeServer*> nodes;
};

const std::string DaNodes = KESTROVA_SOURCE_DIR + "/tests/server/da_nodes.js";

std::unique_ptr<TestServer> startServer(const std::string& namespaces, int port = 0)
{
    std::vector<std::string> options = {"--inspect", "--extension", DaNodes, "--extension-arg", "da-nodes=3",
                                        "--extension-arg", "da-ns=" + namespaces};
    if (port > 0)
        options.insert(options.end(), {"--port", std::to_string(port)});
    std::string error;
    auto server = TestServer::start(options, &error);
    if (!server)
        qWarning("%s", error.c_str());
    return server;
}

QString uri(char name)
{
    return QStringLiteral("urn:kestrova:da:%1").arg(QLatin1Char(name));
}

} // namespace

class DaRestartTest : public QObject
{
    Q_OBJECT
private:
    NodeAppInterface m_app;
    TrustingCertificateCheck m_trusting;
    std::unique_ptr<TestServer> m_first;
    std::unique_ptr<TestServer> m_second;
    QzenProjectModel* m_project = nullptr;
    QzenProjectNodeServer* m_nodeA = nullptr;
    QzenProjectNodeServer* m_nodeB = nullptr;

    // Requests of `service` the server behind `node` received since it started.
    static int requests(QzenProjectNodeServer* node, const QString& service)
    {
        ServiceCallsOnGuiThreadAllowed direct; // the test reads the request log itself
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        const int ns = node->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri));
        UaNodeId(UaString("Inspect.RequestLog"), OpcUa_UInt16(ns)).copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!node->session()->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return -1;
        const UaVariant log(values[0].Value);
        int count = 0;
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
        {
            const QString entry = QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text());
            if (entry.startsWith(service + QLatin1Char(' ')))
                ++count;
        }
        return count;
    }

    // Log lines of a server that start with `text`.
    int linesOf(quint32 serverId, const QString& text) const
    {
        int count = 0;
        for (const auto& line : m_app.lines())
        {
            if (line.projectServerId == int(serverId) && line.text.startsWith(text))
                ++count;
        }
        return count;
    }

    // Subscriptions the view created for a server.
    int creations(quint32 serverId) const { return linesOf(serverId, QStringLiteral("Creating new subscription")); }

    // Model change registrations of a server's node that the server answered.
    int registrations(quint32 serverId) const { return linesOf(serverId, QStringLiteral("Registered for ModelChangeEvents")); }

    static QzenDaItem item(const UaNodeId& node)
    {
        QzenDaItem result;
        result.nodeId = node;
        result.displayName = QString::fromUtf8(node.identifierText().utf8Text());
        result.samplingInterval = 100;
        return result;
    }

    static double number(const QzenDaItem& item)
    {
        double value = -1;
        UaVariant(item.value.value()).convertToDouble(value);
        return value;
    }

    // Every row of `serverId` carries a Good value of its own node whose source timestamp is after
    // `after`: a Da.<i> node's value ends in i, a namespace's value in its letter's number.
    static bool freshAndOwn(const QzenDaModel& model, quint32 serverId, const UaDateTime& after,
                            const QMap<quint16, char>& letters, quint16 ownNamespace)
    {
        for (int row = 0; row < model.rowCount(); ++row)
        {
            const QzenDaItem& item = model.item(row);
            if (item.serverId != serverId)
                continue;
            if (item.value.statusCode() != OpcUa_Good || !(after < UaDateTime(item.value.sourceTimestamp())))
                return false;
            const qint64 value = qint64(number(item));
            const QString id = QString::fromUtf8(item.nodeId.identifierText().utf8Text());
            if (item.nodeId.nsIndex() == ownNamespace)
            {
                if (value < 100000 || value % 100000 != id.mid(3).toInt())
                    return false;
            }
            else if (!letters.contains(item.nodeId.nsIndex()) || value < 100
                     || value % 100 != letters.value(item.nodeId.nsIndex()) - 'a' + 1)
            {
                return false;
            }
        }
        return true;
    }

    static QMap<quint16, char> letters(QzenProjectNodeServer* node, const char* names)
    {
        QMap<quint16, char> result;
        for (const char* name = names; *name; ++name)
        {
            const int index = node->namespaceIndex(uri(*name));
            if (index > 0)
                result.insert(quint16(index), *name);
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        QzenServerCertificateCheck::install(&m_trusting);
        m_first = startServer("a,b,c");
        m_second = startServer("a");
        QVERIFY(m_first && m_second);
        m_project = new QzenProjectModel(this);
        m_nodeA = m_project->addServer(serverSetting(m_first->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        m_nodeB = m_project->addServer(serverSetting(m_second->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        m_app.nodes = {m_nodeA, m_nodeB};
        m_nodeA->connectServer(false);
        m_nodeB->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_nodeA->connectionStatus(), QzenConnected, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_nodeB->connectionStatus(), QzenConnected, 30000);
    }

    void cleanupTestCase()
    {
        for (QzenProjectNodeServer* node : {m_nodeA, m_nodeB})
        {
            if (node)
                node->disconnectServer();
        }
        QzenServerCertificateCheck::install(nullptr);
        m_first.reset();
        m_second.reset();
    }

    void itemsSurviveARestartWithNamespacesInAnotherOrder()
    {
        QzenDaModel model(&m_app, false);
        WithoutNumbers numbers(&model);
        QAbstractItemModelTester tester(&numbers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The node's status changes reach the model as the application's plug-in director hands them on.
        connect(m_project, &QzenProjectModel::serverNodeChanged, &model,
                [&model](QzenProjectNode*, QWidget*, QzenConnectionStatus status, unsigned int id,
                         const NamespaceMap& map) { model.sessionStatusChanged(id, status, map); });

        const quint32 idA = m_nodeA->projectServerId();
        const quint32 idB = m_nodeB->projectServerId();
        const quint16 ownA = quint16(m_nodeA->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri)));
        const quint16 ownB = quint16(m_nodeB->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri)));
        const auto nsA = [this](char name) { return OpcUa_UInt16(m_nodeA->namespaceIndex(uri(name))); };
        QVERIFY(nsA('a') > 0 && nsA('b') > nsA('a') && nsA('c') > nsA('b'));
        const UaNodeId aOfA(UaString("Ns.Value"), nsA('a'));
        const UaNodeId bOfA(UaString("Ns.Value"), nsA('b'));
        const UaNodeId cOfA(UaString("Ns.Value"), nsA('c'));
        model.addItems(idA, {item(UaNodeId(UaString("Da.0"), ownA)), item(aOfA), item(bOfA), item(cOfA),
                             item(UaNodeId(UaString("Da.2"), ownA))});
        model.addItems(idB, {item(UaNodeId(UaString("Da.1"), ownB)),
                             item(UaNodeId(UaString("Ns.Value"), OpcUa_UInt16(m_nodeB->namespaceIndex(uri('a')))))});
        QCOMPARE(model.rowCount(), 7);
        const UaDateTime start = UaDateTime::fromUnixSeconds(0);
        QTRY_VERIFY_WITH_TIMEOUT(freshAndOwn(model, idA, start, letters(m_nodeA, "abc"), ownA), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(freshAndOwn(model, idB, start, letters(m_nodeB, "a"), ownB), 30000);
        const QSet<quint32> handlesBefore = [&model] {
            QSet<quint32> handles;
            for (int row = 0; row < model.rowCount(); ++row)
                handles.insert(model.item(row).clientHandle);
            return handles;
        }();

        const int createdBefore = creations(idA);
        QCOMPARE(createdBefore, 1);
        QTRY_VERIFY_WITH_TIMEOUT(registrations(idA) >= 1 && registrations(idB) >= 1, 30000);
        const int registeredBefore = registrations(idA);
        // Stopped; the node notices the outage; started again with b before a and without c.
        const int port = m_first->port();
        m_first->kill();
        QTRY_VERIFY_WITH_TIMEOUT(m_nodeA->connectionStatus() != QzenConnected, 60000);
        const UaDateTime stopped = UaDateTime::utcNow();
        m_first = startServer("b,a", port);
        QVERIFY(m_first);
        QTRY_COMPARE_WITH_TIMEOUT(m_nodeA->connectionStatus(), QzenConnected, 90000);
        QVERIFY(m_nodeA->namespaceIndex(uri('b')) < m_nodeA->namespaceIndex(uri('a')));
        QCOMPARE(m_nodeA->namespaceIndex(uri('c')), -1);

        // The row of c went; a and b follow their namespaces; values are newer than the stop.
        QTRY_VERIFY_WITH_TIMEOUT(freshAndOwn(model, idA, stopped, letters(m_nodeA, "ab"), ownA), 60000);
        QCOMPARE(model.rowCount(), 6);
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row)
        {
            QCOMPARE(model.item(row).serverId, row < 4 ? idA : idB);
            QVERIFY(handlesBefore.contains(model.item(row).clientHandle));
            ids << QStringLiteral("%1 %2").arg(model.item(row).serverId).arg(QString::fromUtf8(model.item(row).nodeId.xmlText().utf8Text()));
        }
        QCOMPARE(model.item(1).nodeId, UaNodeId(UaString("Ns.Value"), OpcUa_UInt16(m_nodeA->namespaceIndex(uri('a')))));
        QCOMPARE(model.item(2).nodeId, UaNodeId(UaString("Ns.Value"), OpcUa_UInt16(m_nodeA->namespaceIndex(uri('b')))));
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        QVERIFY(logged(m_app, QStringLiteral("Can't find namespace of node %1 in changed namespace table, removing it from view")
                                  .arg(QString::fromUtf8(cOfA.fullText().utf8Text()))));

        // The restarted server got one new subscription of the view with all rows in one request:
        // as many subscriptions and requests as the server that ran on (the node's own model change
        // subscription and the view's).
        QTRY_VERIFY_WITH_TIMEOUT(model.idle(), 30000);
        // The node registers again on its own worker, apart from the view: its calls are in the
        // server's log once it said so.
        QTRY_VERIFY_WITH_TIMEOUT(registrations(idA) > registeredBefore, 30000);
        QCOMPARE(creations(idA), createdBefore + 1);
        QCOMPARE(creations(idB), 1);
        QCOMPARE(requests(m_nodeA, QStringLiteral("CreateSubscription")), requests(m_nodeB, QStringLiteral("CreateSubscription")));
        QCOMPARE(requests(m_nodeA, QStringLiteral("CreateMonitoredItems")),
                 requests(m_nodeB, QStringLiteral("CreateMonitoredItems")));

        // The other server's rows kept flowing through it all.
        QTRY_VERIFY_WITH_TIMEOUT(freshAndOwn(model, idB, stopped, letters(m_nodeB, "a"), ownB), 30000);
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
    }
};

KESTROVA_GUI_TEST_MAIN(DaRestartTest)
#include "darestart_test.moc"
