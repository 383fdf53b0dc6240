// The diagnostics service layer against the node-opcua test server with server diagnostics:
// rows read and kept live, failure marks of missing nodes and failed items, browse-path
// translation with the namespace-index-1 fallback, browsing, the session count item, and the
// reset. Every service call must leave the GUI thread (the harness fails a test otherwise).
#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendiagnosticrows.h>
#include <qzendiagnosticservice.h>

#include <app/qzenworker.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenuastring.h>
#include <uabase/uavariant.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

class DiagAppInterface : public TestAppInterface
{
public:
    // Server 0 is the test server.
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    UaSession* m_session = nullptr;
};

QList<UaNodeId> ns0(std::initializer_list<quint32> ids)
{
    QList<UaNodeId> nodes;
    for (quint32 id : ids)
        nodes.append(UaNodeId(id, 0));
    return nodes;
}

// Top-level rows with these labels in a tree that owns them.
QList<QTreeWidgetItem*> addRows(QTreeWidget& tree, const QStringList& labels)
{
    QList<QTreeWidgetItem*> rows;
    for (const QString& label : labels)
        rows.append(new QTreeWidgetItem(&tree, QStringList{label, QString()}));
    return rows;
}

bool waitIdle(const QzenDiagnosticService& service)
{
    QElapsedTimer timer;
    timer.start();
    while (!service.idle() && timer.elapsed() < 30000)
        QTest::qWait(10);
    return service.idle();
}

} // namespace

class DiagnosticServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    DiagAppInterface m_app;

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/diagnostics_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "diagservice").isGood());
        m_app.m_session = m_session.get();
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
    }

    void cleanupTestCase()
    {
        if (m_session) {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_app.m_session = nullptr;
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    void buildInfoStateAndMissingRedundancyNodes()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        QTreeWidget tree;
        const QList<QTreeWidgetItem*> build = addRows(tree, {"ProductUri", "ManufacturerName", "ProductName",
                                                             "SoftwareVersion", "BuildNumber", "BuildDate"});
        service.readItems(ns0({2262, 2263, 2261, 2264, 2265, 2266}), build);
        QTreeWidgetItem* state = addRows(tree, {"State"}).first();
        service.enumDefinition(UaNodeId(852, 0), [state](const UaEnumDefinition& definition) {
            state->setData(1, Qt::UserRole, QVariant::fromValue(definition));
        });
        service.readItems(ns0({2259}), {state});
        const QList<QTreeWidgetItem*> redundancy =
            addRows(tree, {"CurrentServerId", "RedundantServerArray", "ServerUriArray"});
        service.readItems(ns0({11312, 11313, 11314}), redundancy);
        QVERIFY(waitIdle(service));

        QCOMPARE(build[0]->text(1), QStringLiteral("urn:kestrova:testserver"));
        QCOMPARE(build[1]->text(1), QStringLiteral("Kestrova"));
        QCOMPARE(build[2]->text(1), QStringLiteral("Kestrova Test Server"));
        for (QTreeWidgetItem* row : build)
            QVERIFY2(!qzendiagnostic::isMarked(row), qPrintable(row->text(0)));
        QCOMPARE(state->text(1), QStringLiteral("Running"));
        for (QTreeWidgetItem* row : redundancy) {
            QCOMPARE(row->text(1), QStringLiteral("N/A"));
            QVERIFY(qzendiagnostic::isMarked(row));
            QVERIFY2(row->toolTip(1).startsWith(QStringLiteral("Node could not be read (")), qPrintable(row->toolTip(1)));
        }
    }

    void liveRowsAndFailedItems()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        bool created = false;
        service.createDiagnosticSubscription([&created](bool ok) { created = ok; });
        QVERIFY(waitIdle(service));
        QVERIFY(created);
        QVERIFY(service.subscriptionId() != 0);

        QTreeWidget tree;
        const QList<QTreeWidgetItem*> rows = addRows(tree, {"CurrentTime", "Missing", "CumulatedSessionCount"});
        const QList<UaNodeId> nodes{UaNodeId(2258, 0), UaNodeId(UaString("Nope"), 1), UaNodeId(2278, 0)};
        QMap<quint32, quint32> items;
        service.readItems(nodes, rows);
        service.subscribeItems(nodes, rows, &items);
        QVERIFY(waitIdle(service));
        // The first and the last item are the caller's; the missing node is marked, all three stay bound.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.values(), (QList<quint32>{1u, 3u}));
        QCOMPARE(service.boundRowCount(), 3);
        QVERIFY(qzendiagnostic::isMarked(rows[1]));
        QCOMPARE(rows[1]->text(1), QStringLiteral("N/A"));

        const QString first = rows[0]->text(1);
        QVERIFY(!first.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rows[0]->text(1) != first, 10000);

        // Ending the items unbinds their rows; the next reset restarts the handles.
        service.unsubscribeItems(&items);
        QVERIFY(items.isEmpty());
        QCOMPARE(service.boundRowCount(), 1);
        service.reset();
        QCOMPARE(service.nextClientHandle(), 1u);
        QCOMPARE(service.boundRowCount(), 0);
        QVERIFY(!service.hasSubscription());
        QVERIFY(waitIdle(service));
    }

    // The service goes while the server holds the creation of its subscription, longer than the
    // service's bounded waits: the creation goes on past the service and ends on the state and the
    // callback proxy it holds, never on the freed service (shows under valgrind or a sanitizer).
    void aCreateRunningPastTheServiceEndsOnItsOwnState()
    {
        const QMap<QString, QVariant> settings = m_app.m_settings;
        const auto restore = qScopeGuard([this, settings] {
            m_server->resume();
            m_app.m_settings = settings;
        });
        // The creation keeps the call time-out it was posted with; the destructor waits 1 s.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        // On the heap: a freed stack frame would hide a late read.
        auto service = std::make_unique<QzenDiagnosticService>(&m_app);
        service->setServer(0);
        m_server->pause();
        service->createDiagnosticSubscription();
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        service.reset();
        // The service's worker gave up on the held call: it still runs.
        QVERIFY(!QzenWorker::waitForGivenUp(0));
        m_server->resume();
        QVERIFY(QzenWorker::waitForGivenUp(60000));
    }

    void notificationsOfAnEarlierSubscriptionAreDropped()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        service.createDiagnosticSubscription();
        QVERIFY(waitIdle(service));
        QTreeWidget tree;
        QTreeWidgetItem* row = addRows(tree, {"A"}).first();
        QMap<quint32, quint32> items;
        // Bound to handle 1 without a server item (an unknown node), so only our notifications reach it.
        service.subscribeItems({UaNodeId(UaString("Nope"), 1)}, {row}, &items);
        QVERIFY(waitIdle(service));
        row->setText(1, QStringLiteral("kept"));

        auto notify = [&service](quint32 subscriptionHandle, quint32 clientHandle) {
            UaMonitoredItemNotifications notifications;
            notifications.allocate(1);
            notifications[0].ClientHandle = clientHandle;
            notifications[0].Value.Value.Datatype = OpcUaType_Int32;
            notifications[0].Value.Value.Value.Int32 = 42;
            service.dataChange(subscriptionHandle, notifications, UaDiagnosticInfos());
        };
        const quint32 current = service.clientSubscriptionHandle();
        // A handle in no map and no count handle: ignored.
        notify(current, 99);
        // A notification from before the last reset, for a handle that is reused now: ignored.
        notify(current - 1, 1);
        QTest::qWait(50);
        QCOMPARE(row->text(1), QStringLiteral("kept"));
        // The same handle from the current subscription reaches the row.
        notify(current, 1);
        QTRY_COMPARE_WITH_TIMEOUT(row->text(1), QStringLiteral("42"), 60000);
        service.reset();
        QVERIFY(waitIdle(service));
    }

    void emptyNodeListsMarkRowsMissing()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        QTreeWidget tree;
        const QList<QTreeWidgetItem*> rows = addRows(tree, {"A", "B"});
        QMap<quint32, quint32> items{{7, 7}};
        service.subscribeItems({}, rows, &items);
        QCOMPARE(items.size(), 1);
        for (QTreeWidgetItem* row : rows) {
            QCOMPARE(row->text(1), QStringLiteral("N/A"));
            QCOMPARE(row->toolTip(1), QStringLiteral("Node does not exist"));
        }
        QVERIFY(service.idle());
    }

    void translateWithNamespaceFallback()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        const UaNodeId diag(UaString("Diag"), 1);
        struct Case {
            QList<QStringList> paths;
            QList<UaNodeId> starts;
            int expectedCount;
            bool expectedNs1;
            int resolved;
        };
        const QList<Case> cases{
            // Names only in namespace 1: the second pass finds one, the other path stays null.
            {{{"Applications"}, {"Missing"}}, {diag, diag}, 2, true, 1},
            // Nothing anywhere: empty and false.
            {{{"Missing"}}, {diag}, 0, false, 0},
            // Standard names resolve at once.
            {{{"ServerStatus", "CurrentTime"}}, {UaNodeId(2253, 0)}, 1, false, 1},
            // Mismatched lists: no call at all.
            {{{"A"}, {"B"}, {"C"}}, {diag, diag}, 0, false, 0},
        };
        for (const Case& c : cases) {
            QList<UaNodeId> nodes{UaNodeId(1, 0)};
            bool ns1 = true;
            bool called = false;
            service.translateBrowsePaths(c.starts, c.paths, [&](const QList<UaNodeId>& result, bool fallback,
                                                                 OpcUa_StatusCode) {
                nodes = result;
                ns1 = fallback;
                called = true;
            });
            QVERIFY(waitIdle(service));
            QVERIFY(called);
            QCOMPARE(nodes.size(), c.expectedCount);
            QCOMPARE(ns1, c.expectedNs1);
            int resolved = 0;
            for (const UaNodeId& node : nodes)
                resolved += node.isNullId() ? 0 : 1;
            QCOMPARE(resolved, c.resolved);
        }
    }

    void browseObjects()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        QStringList names;
        service.browseChildren(UaNodeId(85, 0), 1, [&names](const QVector<QzenDiagnosticReference>& references,
                                                            OpcUa_StatusCode) {
            for (const auto& reference : references)
                names << reference.displayName;
        });
        QVERIFY(waitIdle(service));
        QVERIFY2(names.contains(QStringLiteral("Server")) && names.contains(QStringLiteral("Diag")), qPrintable(names.join(',')));
    }

    void secondSessionChangesTheCount()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        service.createDiagnosticSubscription();
        QVERIFY(waitIdle(service));
        // Watched before the items exist: their first notification may arrive while the test waits.
        QSignalSpy sessions(&service, &QzenDiagnosticService::sessionCountChanged);
        service.monitorSessionAndSubscriptionCounts();
        QVERIFY(waitIdle(service));
        // The first notification carries the current count.
        QVERIFY(sessions.count() > 0 || sessions.wait(10000));
        sessions.clear();
        UaSession second;
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            QVERIFY(connectPlainSession(second, m_server->endpointUrl(), "diagsecond").isGood());
        }
        QVERIFY(sessions.count() > 0 || sessions.wait(10000));
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            second.disconnect(settings, OpcUa_True);
        }
    }

    void unreachableDiscoveryHostIsRetriedWithTheConnectedHost()
    {
        QzenDiagnosticService service(&m_app);
        service.setServer(0);
        // The server listens on 127.0.0.1 only: 127.0.0.2 refuses, and the retry goes to the connected host.
        const QString unreachable =
            QStringLiteral("opc.tcp://127.0.0.2:%1/kestrova").arg(m_server->port());
        QVector<QVector<UaEndpointDescription>> endpoints;
        QList<QPair<QString, QString>> replaced;
        service.endpointsOf({unreachable, QString::fromStdString(m_server->endpointUrl())}, QStringLiteral("127.0.0.1"),
                            [&](const QVector<QVector<UaEndpointDescription>>& e, const QList<QPair<QString, QString>>& r) {
                                endpoints = e;
                                replaced = r;
                            });
        QVERIFY(waitIdle(service));
        QCOMPARE(endpoints.size(), 2);
        QVERIFY(!endpoints[0].isEmpty());
        QCOMPARE(endpoints[0].size(), endpoints[1].size());
        QCOMPARE(replaced, (QList<QPair<QString, QString>>{{"127.0.0.2", "127.0.0.1"}}));
        // Without another host to try, nothing is retried.
        service.endpointsOf({unreachable}, QStringLiteral("127.0.0.2"),
                            [&](const QVector<QVector<UaEndpointDescription>>& e, const QList<QPair<QString, QString>>& r) {
                                endpoints = e;
                                replaced = r;
                            });
        QVERIFY(waitIdle(service));
        QCOMPARE(endpoints.size(), 1);
        QVERIFY(endpoints[0].isEmpty());
        QVERIFY(replaced.isEmpty());
    }

    void withoutSessionNothingIsCalled()
    {
        QzenDiagnosticService service(&m_app);
        QTreeWidget tree;
        const QList<QTreeWidgetItem*> rows = addRows(tree, {"A"});
        service.readItems(ns0({2258}), rows);
        bool browsed = false;
        service.browseChildren(UaNodeId(85, 0), 1, [&browsed](const QVector<QzenDiagnosticReference>& r,
                                                              OpcUa_StatusCode) {
            browsed = r.isEmpty();
        });
        bool translated = false;
        service.translateBrowsePaths({UaNodeId(2253, 0)}, {{"ServerStatus"}},
                                     [&](const QList<UaNodeId>& n, bool f, OpcUa_StatusCode) {
            translated = n.isEmpty() && !f;
        });
        service.createDiagnosticSubscription();
        QVERIFY(service.idle());
        QVERIFY(browsed);
        QVERIFY(translated);
        QVERIFY(rows[0]->text(1).isEmpty());
        QVERIFY(!service.hasSubscription());
    }
};

KESTROVA_GUI_TEST_MAIN(DiagnosticServiceTest)
#include "diagnosticservice_test.moc"
