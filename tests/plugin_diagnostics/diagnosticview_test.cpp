// The "Server Diagnostics View" against the node-opcua test server with server diagnostics: the
// information pages, the session list with the client's own session and its detail pages, a second
// session appearing, the subscription list with the view's own subscription, and the plug-in object.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendiagnosticrows.h>
#include <qzenserverdiagnosticplugin.h>
#include <qzenserverdiagnosticwidget.h>

#include <app/qzenattributeids.h>
#include <uabase/uastacksetup.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenuastring.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;
using Qzen::toQString;

namespace {

// Gives the view under test its servers and sessions. The inherited part keeps the project
// servers, the settings and the log lines the tests read back through lines(); this class adds the
// lookup from project server id to client session. One instance is shared by the whole fixture,
// and tests that need other servers or settings build their own.
class ViewAppInterface : public TestAppInterface
{
public:
    // An id without an entry yields null and adds nothing to the map. Tests use that on purpose:
    // server 5 in anotherServersEventLeavesTheShownOne is a listed project server with no session
    // behind it.
    UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    // The pointers are borrowed. The sessions belong to the fixture, to an OwnServer or to the
    // test function, and have to outlive a view that looks them up here.
    QMap<unsigned int, UaSession*> m_sessions;
};

// A server of the test's own with a session to it, shown as one project server of an application
// interface that stands in for the fixture's while this lives. The server is resumed and the session
// closed at the end.
struct OwnServer
{
    // Keeps a reference, so the fixture's interface has to outlive this object. Nothing is started
    // here; until start() succeeds the process-wide interface stays the fixture's.
    explicit OwnServer(ViewAppInterface& fixtureApp) : fixture(fixtureApp) {}
    ~OwnServer()
    {
        // The interface is put back before the early return below, so the process no longer points
        // at `app`, a member about to be destroyed, whichever way the destructor is left.
        QzenLogTarget::setProcessTarget(&fixture);
        QzenApplicationInterface::setProcessInterface(&fixture);
        if (!server)
            return;
        // A test that stops at a failed check may leave the server paused. Closing the session
        // needs an answer from the server, so it has to run again before the disconnect below.
        if (server->paused())
            server->resume();
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        // The second argument asks for the session's subscriptions to be deleted along with it.
        // This happens in the destructor's body, before the members are destroyed, so the server
        // is still running when the request reaches it.
        session.disconnect(settings, OpcUa_True);
    }
    // A copy would restore the interface and disconnect a second time, and the session pointer
    // stored in its `app` would still lead to the session of the first object.
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    // Starts the server with `options`, connects as `sessionName` and makes `app` (the fixture's
    // settings, the server as project server `id` called `name`) the process's interface.
    bool start(const std::vector<std::string>& options, const char* sessionName, unsigned int id, const QString& name)
    {
        // On failure start() returns false and leaves the reason in `error`, which callers hand to
        // QVERIFY2 as the message. `server` stays null in that case, and the destructor uses that
        // to skip the disconnect.
        server = TestServer::start(options, &error);
        if (!server)
            return false;
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own set-up
            if (!connectPlainSession(session, server->endpointUrl(), sessionName).isGood()) {
                error = "no session to the server";
                return false;
            }
        }
        // `app` is filled completely before it becomes the process's interface. Its settings are a
        // copy, so a test that shortens General.CallTimeout for its own server leaves the
        // fixture's value of 10000 alone.
        app.addServer(id, name);
        app.m_sessions.insert(id, &session);
        app.m_settings = fixture.m_settings;
        // Reached only once server and session both exist, so a failed start leaves logging and
        // lookups with the fixture. From here on log lines land in `app`, which is why tests with
        // an OwnServer search app.lines() and not the fixture's.
        QzenLogTarget::setProcessTarget(&app);
        QzenApplicationInterface::setProcessInterface(&app);
        return true;
    }

    // Needed again in the destructor, which hands the process-wide roles back to it.
    ViewAppInterface& fixture;
    std::unique_ptr<TestServer> server;
    // Held by value, with its address stored in app.m_sessions. Members are destroyed in reverse
    // order, so `app` goes first, then the session, then the server.
    UaSession session;
    ViewAppInterface app;
    std::string error;
};

// Collects column 0 of the top-level rows from top to bottom; child rows are left out. Because the
// order is kept, comparing two results also detects rows that moved.
QStringList labels(const QTreeWidget* tree)
{
    QStringList result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        result << tree->topLevelItem(i)->text(0);
    return result;
}

// Finds the first top-level row whose label matches exactly, or null. Rows whose label carries a
// count, such as "RoleSet[3]", are therefore searched by prefix in the tests that need them,
// because the number is not known beforehand.
QTreeWidgetItem* row(const QTreeWidget* tree, const QString& label)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == label)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// Searches the whole tree, nested rows included, in the order the rows stand in it. That matters
// for the subscription tree, where subscriptions are children of their session's row. The suffix
// "]" finds groups that already have their count, such as "ModellingRules[4]".
QList<QTreeWidgetItem*> rowsEndingWith(const QTreeWidget* tree, const QString& suffix)
{
    QList<QTreeWidgetItem*> found;
    // The iterator takes a non-const tree although walking it changes nothing, hence the cast.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) {
        if ((*it)->text(0).endsWith(suffix))
            found << *it;
    }
    return found;
}

// CurrentSubscriptionCount of the server's diagnostics summary; ~0u when it could not be read.
quint32 subscriptionCount(UaSession& session)
{
    ServiceCallsOnGuiThreadAllowed allowed;
    ServiceSettings settings;
    UaReadValueIds nodes;
    nodes.allocate(1);
    // The request array owns its node ids and frees them itself, so the id is copied into it; the
    // UaNodeId is a temporary that is gone after this statement.
    UaNodeId(2285, 0)
        .copyOut(&nodes[0].NodeId);
    nodes[0].AttributeId = QzenAttribute::Value;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // Stays at ~0u unless the read delivers a usable number. A caller that waits for 0 therefore
    // does not take a failed read for a server without subscriptions and simply tries again.
    OpcUa_UInt32 count = ~0u;
    // The service can succeed while the single value fails, so the call's result, the number of
    // values and the value's own status are checked in that order. The length check comes before
    // the access to values[0].
    if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics).isGood() &&
        values.length() == 1 && OpcUa_IsGood(values[0].StatusCode))
        UaVariant(values[0].Value).convertToUInt32(count);
    return count;
}

} // namespace

// Qt Test runs the private slots in declaration order: initTestCase once at the start, init before
// each test, cleanupTestCase at the end, and a slot ending in _data supplies the rows of the test
// it is named after. The tests share one server and one session named "diagview"; those that need
// a refusing, silent or otherwise special server start their own, mostly through OwnServer. Nearly
// everything the view shows arrives asynchronously, so the checks run the event loop with the QTRY
// macros, and many tests end by waiting for service()->idle().
class DiagnosticViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    // Declared after the server, so that without an explicit reset it would still be destroyed
    // before it.
    std::unique_ptr<UaSession> m_session;
    // Lives through all tests, so its log lines add up from one test to the next.
    // subscriptionPathsAgree therefore remembers how many warnings there were before it made its
    // view.
    ViewAppInterface m_app;

private slots:
    // A test's own interface, gone, cleared the process-wide log target: the view logs there.
    void init()
    {
        QzenLogTarget::setProcessTarget(&m_app);
        QzenApplicationInterface::setProcessInterface(&m_app);
    }

    // The client stack has to be initialized before the first session is made. A failed check in
    // here keeps Qt Test from running the test functions, so they can rely on the server and the
    // session being there.
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/diagnostics_nodes.js",
                                       "--extension-arg", "diagnostics-wrong-session"},
                                      &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "diagview").isGood());
        m_app.addServer(0, QStringLiteral("Test Server"));
        m_app.m_sessions.insert(0, m_session.get());
        // The time-out is in milliseconds, so a call may take 10 s. The waits in the tests are
        // chosen around this value; tests with a silent server lower it to 1000 in their own copy
        // of the settings.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
    }

    // Tears down in the reverse order of initTestCase: disconnect while the server still answers,
    // drop the session, stop the server, and only then clean up the stack they both relied on.
    void cleanupTestCase()
    {
        // Null when initTestCase stopped before it made the session.
        if (m_session) {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // Walks through the five trees of the information page in one view. Rows are created first and
    // values follow with the answers, so labels are compared directly once the rows exist, while
    // values are waited for.
    void informationPages()
    {
        QzenServerDiagnosticWidget view(&m_app);
        // The view picks a server in its constructor, here the one listed under id 0, without the
        // event loop having run.
        QCOMPARE(view.currentServerId(), 0);
        QTreeWidget* build = view.tree("treeWidget_buildInfo");
        QTreeWidget* status = view.tree("treeWidget_serverStatus");
        QTreeWidget* summary = view.tree("treeWidget_serverDiagnostics");
        QTreeWidget* redundancy = view.tree("treeWidget_serverRedundancy");
        QTreeWidget* capabilities = view.tree("treeWidget_serverCapabilities");
        // The pages are built once the diagnostic subscription exists.
        QTRY_COMPARE_WITH_TIMEOUT(build->topLevelItemCount(), 6, 10000);
        QCOMPARE(labels(build), (QStringList{"ProductUri", "ManufacturerName", "ProductName", "SoftwareVersion",
                                             "BuildNumber", "BuildDate"}));
        QTRY_COMPARE_WITH_TIMEOUT(row(build, "ProductName")->text(1), QStringLiteral("Kestrova Test Server"), 10000);
        QCOMPARE(row(build, "ManufacturerName")->text(1), QStringLiteral("Kestrova"));
        // Compared without another wait: by the time the build page has its six rows, the other
        // information pages are expected to have theirs as well.
        QCOMPARE(labels(status), (QStringList{"StartTime", "CurrentTime", "State", "BuildInfo", "SecondsTillShutdown",
                                              "ShutdownReason"}));
        // BuildInfo is a structure inside the server status. Its fields hang below the row as
        // children, the same six that the build page shows at top level.
        QCOMPARE(row(status, "BuildInfo")->childCount(), 6);
        QTRY_COMPARE_WITH_TIMEOUT(row(status, "State")->text(1), QStringLiteral("Running"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!row(status, "CurrentTime")->text(1).isEmpty(), 10000);
        // The first value could come from a single read. Seeing the text change within 5 s shows
        // that the view is kept up to date by its subscription.
        const QString time = row(status, "CurrentTime")->text(1);
        QTRY_VERIFY_WITH_TIMEOUT(row(status, "CurrentTime")->text(1) != time, 5000);
        QCOMPARE(summary->topLevelItemCount(), 12);
        QTRY_VERIFY_WITH_TIMEOUT(!row(summary, "CumulatedSessionCount")->text(1).isEmpty(), 10000);

        // These three rows stand for nodes the test server does not deliver. The row still exists,
        // shows "N/A" instead of an empty cell, carries the mark and gives the reason in the tool
        // tip of the value column.
        for (const char* label : {"CurrentServerId", "RedundantServerArray", "ServerUriArray"}) {
            QTreeWidgetItem* r = row(redundancy, label);
            QTRY_COMPARE_WITH_TIMEOUT(r->text(1), QStringLiteral("N/A"), 10000);
            QVERIFY(qzendiagnostic::isMarked(r));
            QVERIFY2(r->toolTip(1).startsWith(QStringLiteral("Node could not be read (")), qPrintable(r->toolTip(1)));
        }

        // The limits are a fixed list, so names and order are compared exactly, unlike the browsed
        // groups further down, whose content is up to the server.
        QTreeWidgetItem* limits = row(capabilities, "OperationLimits");
        QVERIFY(limits);
        QStringList limitLabels;
        for (int i = 0; i < limits->childCount(); ++i)
            limitLabels << limits->child(i)->text(0);
        QCOMPARE(limitLabels,
                 (QStringList{"MaxNodesPerRead", "MaxNodesPerHistoryReadData", "MaxNodesPerHistoryReadEvents",
                              "MaxNodesPerWrite", "MaxNodesPerHistoryUpdateData", "MaxNodesPerHistoryUpdateEvents",
                              "MaxNodesPerMethodCall", "MaxNodesPerBrowse", "MaxNodesPerRegisterNodes",
                              "MaxNodesPerTranslateBrowsePathsToNodeIds", "MaxNodesPerNodeManagement",
                              "MaxMonitoredItemsPerCall"}));
        // Browsed groups get their count once the browse is back.
        QTRY_VERIFY_WITH_TIMEOUT(rowsEndingWith(capabilities, "]").size() >= 3, 10000);
        // The loops below compare counts in labels with numbers of children. Waiting until no
        // request is open keeps them from looking at a group that is half filled.
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        bool rules = false;
        // The number in the label has to agree with the rows below it: a group with four children
        // reads "ModellingRules[4]".
        for (int i = 0; i < capabilities->topLevelItemCount(); ++i) {
            QTreeWidgetItem* r = capabilities->topLevelItem(i);
            if (r->text(0).startsWith(QStringLiteral("ModellingRules["))) {
                rules = true;
                QCOMPARE(r->text(0), QStringLiteral("ModellingRules[%1]").arg(r->childCount()));
            }
        }
        // Without this flag the loop above would also pass if the group did not exist at all.
        QVERIFY(rules);
        // Every role gets its five property rows (the RoleSet content depends on the server's version).
        for (int i = 0; i < capabilities->topLevelItemCount(); ++i) {
            QTreeWidgetItem* roles = capabilities->topLevelItem(i);
            if (!roles->text(0).startsWith(QStringLiteral("RoleSet[")))
                continue;
            // Same rule as for ModellingRules, but no flag is kept: a server without a RoleSet
            // group passes this loop with nothing to check.
            QCOMPARE(roles->text(0), QStringLiteral("RoleSet[%1]").arg(roles->childCount()));
            for (int r = 0; r < roles->childCount(); ++r) {
                QStringList properties;
                for (int p = 0; p < roles->child(r)->childCount(); ++p)
                    properties << roles->child(r)->child(p)->text(0);
                QCOMPARE(properties, (QStringList{"Identities", "ApplicationsExclude", "Applications",
                                                  "EndpointsExclude", "Endpoints"}));
                // Found and read: a value, or a mark with its reason (the test server answers
                // BadSecurityModeInsufficient on an unsecured channel).
                for (int p = 0; p < roles->child(r)->childCount(); ++p) {
                    // An array value can appear as child rows with an empty value cell, so either
                    // text or children count as a result. The tip about a node that does not exist
                    // would mean that the property was not found below its role.
                    QTreeWidgetItem* property = roles->child(r)->child(p);
                    QVERIFY2(!property->text(1).isEmpty() || property->childCount() > 0, qPrintable(property->text(0)));
                    QVERIFY(property->toolTip(1) != QStringLiteral("Node does not exist"));
                }
            }
        }
    }

    // The discovery asks every URL FindServers names (unreachable ones up to the call time-out,
    // twice): the information pages are read before it, not behind it.
    void pagesBeforeDiscovery()
    {
        QzenServerDiagnosticWidget view(&m_app);
        QStringList order;
        // pagesFilled may be emitted more than once, so only its first occurrence is noted. The
        // list then begins with whichever of the two signals came first, and that is all the test
        // compares.
        connect(&view, &QzenServerDiagnosticWidget::pagesFilled, &view, [&order] {
            if (!order.contains(QStringLiteral("pages")))
                order << QStringLiteral("pages");
        });
        connect(&view, &QzenServerDiagnosticWidget::discoveryListed, &view,
                [&order] { order << QStringLiteral("discovery"); });
        // Once the discovery has been noted, the order is settled: had the pages come later, the
        // first entry would read "discovery".
        QTRY_VERIFY_WITH_TIMEOUT(order.contains(QStringLiteral("discovery")), 30000);
        QCOMPARE(order.first(), QStringLiteral("pages"));
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // Checks the texts of the discovery tree and what the details tree shows for an application
    // row and for an endpoint row. Application rows are the top level, their endpoints the
    // children.
    void discoveryRows()
    {
        QzenServerDiagnosticWidget view(&m_app);
        // Connected right after the view is made and before the event loop runs again, so a signal
        // that comes from a server's answer cannot be missed.
        QSignalSpy listed(&view, &QzenServerDiagnosticWidget::discoveryListed);
        QVERIFY(listed.wait(20000));
        QTreeWidget* discovery = view.tree("treeWidget_discovery");
        QVERIFY(discovery->topLevelItemCount() >= 1);
        QTreeWidgetItem* application = discovery->topLevelItem(0);
        // The label joins the application's name with the scheme of its URL.
        QCOMPARE(application->text(0), QStringLiteral("Kestrova Test Server (opc.tcp)"));
        QCOMPARE(application->data(0, Qt::UserRole + 1).toInt(), 0);
        QVERIFY(application->childCount() > 0);
        // The order of the endpoints is the server's choice, so the test asks for two labels by
        // name. A label is built from security policy, message security mode and transport; on
        // failure the joined list shows what was there instead.
        QStringList endpoints;
        for (int i = 0; i < application->childCount(); ++i)
            endpoints << application->child(i)->text(0);
        QVERIFY2(endpoints.contains(QStringLiteral("None - None (uatcp-uasc-uabinary)")), qPrintable(endpoints.join('|')));
        QVERIFY2(endpoints.contains(QStringLiteral("Basic256Sha256 - Sign & Encrypt (uatcp-uasc-uabinary)")),
                 qPrintable(endpoints.join('|')));

        QTreeWidget* details = view.tree("treeWidget_discoveryDetails");
        // Changing the current row fills the details tree during the call itself, so the labels
        // can be compared on the next line without a wait. The number in "DiscoveryUrls[1]" is the
        // count of URLs, as in the other array rows.
        discovery->setCurrentItem(application);
        QCOMPARE(labels(details), (QStringList{"ApplicationUri", "ProductUri", "ApplicationName", "ApplicationType",
                                               "GatewayServerUri", "DiscoveryProfileUri", "DiscoveryUrls[1]"}));
        // An endpoint replaces the application's rows in the same tree. The application
        // description is then nested under "Server" with seven children, matching the seven rows
        // shown for the application itself.
        discovery->setCurrentItem(application->child(0));
        QCOMPARE(labels(details).first(), QStringLiteral("EndpointUrl"));
        QTreeWidgetItem* server = row(details, "Server");
        QVERIFY(server);
        QCOMPARE(server->childCount(), 7);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // A discovery URL that FindServers names but that does not answer GetEndpoints: its row stays
    // without endpoints, and the log says which URL failed and why; the other rows are kept.
    void failedGetEndpointsIsTold()
    {
        // The URL is made before the server starts because the server receives it as an argument
        // and names it in its FindServers answer. The port comes from freePort(), so that nobody
        // is expected to listen there.
        const QString unreachable = QStringLiteral("opc.tcp://127.0.0.1:%1/nobody").arg(TestServer::freePort());
        OwnServer own(m_app);
        QVERIFY2(own.start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/unreachable_discovery.js", "--extension-arg",
                           "unreachable-discovery=" + unreachable.toStdString()},
                           "diagendpoints", 0, QStringLiteral("Test Server")),
            own.error.c_str());
        ViewAppInterface& app = own.app;
        {
            QzenServerDiagnosticWidget view(&app);
            QSignalSpy listed(&view, &QzenServerDiagnosticWidget::discoveryListed);
            // The unreachable URL may hold up the discovery for the call time-out twice, 2 x 10 s
            // with the fixture's settings. The wait of 60 s leaves room for that.
            QVERIFY(listed.wait(60000));
            QTreeWidget* discovery = view.tree("treeWidget_discovery");
            QCOMPARE(discovery->topLevelItemCount(), 2);
            int withEndpoints = 0;
            for (int i = 0; i < discovery->topLevelItemCount(); ++i) {
                // Each application row carries its discovery URL in Qt::UserRole, which tells the
                // two rows apart whatever their order. The unreachable one has to be empty, and
                // exactly one other row has to have endpoints.
                QTreeWidgetItem* application = discovery->topLevelItem(i);
                if (application->data(0, Qt::UserRole).toString() == unreachable)
                    QCOMPARE(application->childCount(), 0);
                else
                    withEndpoints += application->childCount() > 0 ? 1 : 0;
            }
            QCOMPARE(withEndpoints, 1);
            // Taken once into a local, so that begin() and end() below belong to the same list.
            const auto lines = app.lines();
            // The text stops after "Bad" because the exact status depends on how the connection
            // attempt fails on the machine.
            const QString told = QStringLiteral("GetEndpoints of '%1' failed (Bad").arg(unreachable);
            QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
                return line.text.startsWith(told) && line.level == 50;
            }));
            QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        }
    }

    // Another server chosen while the first one's pages are read (that server paused until then):
    // nothing its answers tell (here the failed GetEndpoints of a discovery URL) names the server
    // chosen since.
    void answersOfTheServerLeftNameNoOther()
    {
        const QString unreachable = QStringLiteral("opc.tcp://127.0.0.1:%1/nobody").arg(TestServer::freePort());
        OwnServer own(m_app);
        QVERIFY2(own.start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/unreachable_discovery.js", "--extension-arg",
                           "unreachable-discovery=" + unreachable.toStdString()},
                           "diagleft", 0, QStringLiteral("Test Server")),
            own.error.c_str());
        TestServer* server = own.server.get();
        ViewAppInterface& app = own.app;
        app.addServer(1, QStringLiteral("Other"));
        // Paused before the view exists, so the view's first requests to server 0 are still open
        // when the other server is chosen.
        server->pause();
        {
            QzenServerDiagnosticWidget view(&app);
            QCOMPARE(view.currentServerId(), 0);
            auto* servers = view.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"));
            QVERIFY(servers);
            // The box keeps the project server id as item data. Looking up the id instead of a
            // position keeps the test independent of the order of the entries. Server 1 has no
            // session, so choosing it brings no answers of its own.
            servers->setCurrentIndex(servers->findData(1u));
            QCOMPARE(view.currentServerId(), 1);
            // Now the answers for server 0 arrive while server 1 is the current one, which is the
            // situation under test.
            server->resume();
            QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
            // A line about server 0 logged under the id of the current server would carry 1. The
            // check covers every line in this test's log, not just the one about GetEndpoints.
            for (const auto& line : app.lines())
                QVERIFY2(line.projectServerId != 1, qPrintable(line.text));
        }
    }

    // The details tree's context menu offers the certificate actions only while the certificate
    // row is current (the row under the mouse does not count), and its first action shows it.
    void certificateMenu()
    {
        QzenServerDiagnosticWidget view(&m_app);
        QString opened;
        // Stands in for opening the file with the desktop's program. The path is recorded, and no
        // other program is started by the test.
        view.setFileOpener([&opened](const QString& path) { opened = path; });
        QSignalSpy listed(&view, &QzenServerDiagnosticWidget::discoveryListed);
        QVERIFY(listed.wait(20000));
        QTreeWidget* discovery = view.tree("treeWidget_discovery");
        QVERIFY(discovery->topLevelItemCount() > 0 && discovery->topLevelItem(0)->childCount() > 0);
        discovery->setCurrentItem(discovery->topLevelItem(0)->child(0));
        QTreeWidget* details = view.tree("treeWidget_discoveryDetails");
        QTreeWidgetItem* certificateRow = nullptr;
        // Matched by prefix, since the label of a chain carries a count, such as
        // "ServerCertificate[2]".
        for (int i = 0; i < details->topLevelItemCount(); ++i) {
            if (details->topLevelItem(i)->text(0).startsWith(QStringLiteral("ServerCertificate")))
                certificateRow = details->topLevelItem(i);
        }
        QVERIFY(certificateRow);
        auto* menu = view.findChild<QMenu*>();
        QVERIFY(menu);
        // Used for both mouse requests below. The first is made with the mouse on the certificate
        // row while another row is current, so a menu that went by the position would open there
        // and fail the test.
        const QPoint onCertificate = details->visualItemRect(certificateRow).center();
        details->setCurrentItem(row(details, QStringLiteral("EndpointUrl")));
        // Emitting the signal takes the place of a right click, which would also change the
        // current row before the menu is asked for.
        emit details->customContextMenuRequested(onCertificate);
        QVERIFY(!menu->isVisible());
        details->setCurrentItem(certificateRow);
        emit details->customContextMenuRequested(onCertificate);
        // The emit above has returned and the menu is open, so it is shown without blocking. A
        // menu run with exec() would hold the test at the emit until somebody closed it.
        QVERIFY(menu->isVisible());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        QCOMPARE(texts, (QStringList{"Show Certificate...", "Save Certificate..."}));
        menu->hide();
        // The menu key (the desktop turns it into a keyboard context-menu request) asks the same of
        // the current row.
        const auto menuKey = [details]() {
            // A keyboard request has no meaningful mouse position, so the point is arbitrary. What
            // decides is the current row.
            QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(5, 5));
            QApplication::sendEvent(details, &request);
        };
        details->setCurrentItem(row(details, QStringLiteral("EndpointUrl")));
        menuKey();
        QVERIFY(!menu->isVisible());
        details->setCurrentItem(certificateRow);
        menuKey();
        QVERIFY(menu->isVisible());
        menu->hide();
        // The action is triggered with the menu already hidden and acts on the current row, which
        // is still the certificate.
        menu->actions().first()->trigger();
        QVERIFY(!opened.isEmpty());
        QFile shown(opened);
        QVERIFY(shown.open(QIODevice::ReadOnly));
        // The row keeps the certificate's raw bytes in Qt::UserRole. The file handed to the opener
        // has to hold exactly these bytes and not the shortened text from the value column.
        const UaByteString bytes = certificateRow->data(0, Qt::UserRole).value<UaByteString>();
        QCOMPARE(shown.readAll(), QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // Follows one certificate through showing and saving, then repeats both for a chain of two.
    // Dialogs are answered from a script, so each save first queues its answer and then calls the
    // slot.
    void certificateShownFromAPrivateFolderAndSaved()
    {
        // Created outside the view's block, so the saved files stay there until the test function
        // ends.
        QTemporaryDir target;
        QString opened;
        {
            QzenServerDiagnosticWidget view(&m_app);
            view.setFileOpener([&opened](const QString& path) { opened = path; });
            QSignalSpy listed(&view, &QzenServerDiagnosticWidget::discoveryListed);
            QVERIFY(listed.wait(20000));
            QTreeWidget* discovery = view.tree("treeWidget_discovery");
            // Any secured endpoint will do; if several match, the last one is taken. A null result
            // is caught by the check after the loop.
            QTreeWidgetItem* secured = nullptr;
            for (int i = 0; i < discovery->topLevelItem(0)->childCount(); ++i) {
                if (discovery->topLevelItem(0)->child(i)->text(0).contains(QStringLiteral("Sign & Encrypt")))
                    secured = discovery->topLevelItem(0)->child(i);
            }
            QVERIFY(secured);
            discovery->setCurrentItem(secured);
            QTreeWidget* details = view.tree("treeWidget_discoveryDetails");
            QTreeWidgetItem* certificateRow = nullptr;
            for (int i = 0; i < details->topLevelItemCount(); ++i) {
                if (details->topLevelItem(i)->text(0).startsWith(QStringLiteral("ServerCertificate")))
                    certificateRow = details->topLevelItem(i);
            }
            QVERIFY(certificateRow);
            const UaByteString bytes = certificateRow->data(0, Qt::UserRole).value<UaByteString>();
            QVERIFY(bytes.length() > 0);
            const QByteArray expected(reinterpret_cast<const char*>(bytes.data()), bytes.length());
            // The cell shows the length and the beginning of the bytes in hex: a certificate of
            // 900 bytes would start with "len=900, 0x".
            QVERIFY(certificateRow->text(1).startsWith(QStringLiteral("len=%1, 0x").arg(bytes.length())));
            details->setCurrentItem(certificateRow);

            // Calls the slot behind the menu's first action directly. It works on the current row,
            // hence the setCurrentItem() before it.
            view.sltShowCert();
            QVERIFY(!opened.isEmpty());
            // The file must not lie under a fixed, predictable "Kestrova..." name directly in the
            // shared temporary directory.
            QVERIFY(!opened.startsWith(QDir::tempPath() + QStringLiteral("/Kestrova")));
            QFile shown(opened);
            QVERIFY(shown.open(QIODevice::ReadOnly));
            QCOMPARE(shown.readAll(), expected);

            // Holds the queued answers and records what was asked. pending() tells how many
            // answers are still unused, asked() gives the questions in order.
            ScriptedQuestions questions;
            const QString saved = target.filePath(QStringLiteral("server.der"));
            questions.answerFiles(ScriptedQuestions::Kind::SaveFile, {saved});
            view.sltSaveCert();
            QFile file(saved);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), expected);
            // Cancelled: nothing asked beyond the file name, nothing written. The question starts
            // in the folder of the last save.
            questions.answerFiles(ScriptedQuestions::Kind::SaveFile, {});
            view.sltSaveCert();
            // Zero pending answers proves that the file question really was asked; a slot that
            // returned early would leave the queued one behind.
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(questions.asked().last().text, QFileInfo(saved).absolutePath());
            // A folder that cannot take the file: a warning, and the next question starts again
            // in the folder of the last good save.
            const QString nowhere = target.filePath(QStringLiteral("missing/server.der"));
            questions.answerFiles(ScriptedQuestions::Kind::SaveFile, {nowhere});
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Save Certificate"));
            view.sltSaveCert();
            QVERIFY(!QFile::exists(nowhere));
            // Cancelled again, just to see where the question starts. It has to be the folder of
            // server.der; if the failed attempt had been remembered, it would be the folder
            // "missing".
            questions.answerFiles(ScriptedQuestions::Kind::SaveFile, {});
            view.sltSaveCert();
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(questions.asked().last().text, QFileInfo(saved).absolutePath());

            // The server's certificate followed by a CA of our own: each one of the chain is shown
            // and saved by itself.
            const UaPkiRsaKey key(2048);
            // Describes a short-lived certificate made for this test, signed with the key
            // generated above and marked as a CA by the `true` below.
            UaPkiExtensionInfo info;
            info.validTime = 3600;
            UaPkiDistinguishedName name;
            name.commonName = "Diagnostics Test CA";
            const UaByteString ca = UaPkiCertificate(info, name, key, true, UaPkiCertificate::Signature_Sha256)
                                        .derByteString();
            QVERIFY(ca.length() > 0);
            // A certificate chain is sent as the DER encodings one after the other, the server's
            // own first. Appending to a copy leaves `bytes` as the single certificate.
            UaByteString chain = bytes;
            chain.append(ca);
            QTreeWidgetItem* chainRow = qzendiagnostic::serverCertificateItem(chain);
            // The tree takes ownership of the row, so the test does not delete it. The row has to
            // be in the tree before its children can be made current.
            details->addTopLevelItem(chainRow);
            QCOMPARE(chainRow->text(0), QStringLiteral("ServerCertificate[2]"));
            // The expected content of the two parts in chain order. Index 0 is the server's
            // certificate alone, so showing or saving the whole chain for a child would fail the
            // comparison.
            const QByteArray parts[] = {expected, QByteArray(reinterpret_cast<const char*>(ca.data()), ca.length())};
            for (int i = 0; i < 2; ++i) {
                details->setCurrentItem(chainRow->child(i));
                // Cleared first, so that a path left from the round before cannot be taken for
                // this one's.
                opened.clear();
                view.sltShowCert();
                QFile part(opened);
                QVERIFY(part.open(QIODevice::ReadOnly));
                QCOMPARE(part.readAll(), parts[i]);
                const QString partSaved = target.filePath(QStringLiteral("chain%1.der").arg(i));
                questions.answerFiles(ScriptedQuestions::Kind::SaveFile, {partSaved});
                view.sltSaveCert();
                QFile partFile(partSaved);
                QVERIFY(partFile.open(QIODevice::ReadOnly));
                QCOMPARE(partFile.readAll(), parts[i]);
            }
            // A detail row of a chain certificate carries nothing to show.
            details->setCurrentItem(chainRow->child(1)->child(0));
            opened.clear();
            view.sltShowCert();
            QVERIFY(opened.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        }
        // The document's own folder goes with it.
        QVERIFY(!QFileInfo::exists(opened));
    }

    // A server whose capability arrays lie (tests/server/hostile_nodes.js): a million profiles
    // show as 1000 rows and a note, Doubles where Strings belong as a message.
    void hostileArrays()
    {
        // Sets up its server by hand instead of through OwnServer. The view receives `app` as its
        // interface, while the process-wide log target and interface remain the fixture's, as
        // init() set them.
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/hostile_nodes.js", "--extension-arg", "hostile-diagnostics"},
            &error);
        QVERIFY2(server, error.c_str());
        UaSession session;
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own set-up
            QVERIFY(connectPlainSession(session, server->endpointUrl(), "diaghostile").isGood());
        }
        ViewAppInterface app;
        app.addServer(0, QStringLiteral("Hostile Server"));
        app.m_sessions.insert(0, &session);
        app.m_settings = m_app.m_settings;
        // The server encodes and the view decodes a million strings: on a busy machine that took
        // more than the usual 10 s, and the read then timed out.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 120000);
        {
            QzenServerDiagnosticWidget view(&app);
            QTreeWidget* capabilities = view.tree("treeWidget_serverCapabilities");
            // Looks up rows by prefix, because a label changes once its value is in:
            // "ServerProfileArray" becomes "ServerProfileArray[1000000]". The tests keep the
            // item's pointer afterwards, which stays valid across the change of text.
            const auto startingWith = [capabilities](const QString& label) -> QTreeWidgetItem* {
                for (int i = 0; i < capabilities->topLevelItemCount(); ++i)
                    if (capabilities->topLevelItem(i)->text(0).startsWith(label))
                        return capabilities->topLevelItem(i);
                return nullptr;
            };
            QTRY_VERIFY_WITH_TIMEOUT(startingWith(QStringLiteral("LocaleIdArray")), 10000);
            QTreeWidgetItem* profiles = startingWith(QStringLiteral("ServerProfileArray"));
            QTreeWidgetItem* locales = startingWith(QStringLiteral("LocaleIdArray"));
            // Waits 10 s longer than the call time-out of 120 s set above, so a slow but
            // successful read still passes.
            QTRY_COMPARE_WITH_TIMEOUT(profiles->text(0), QStringLiteral("ServerProfileArray[1000000]"), 130000);
            // 1000 elements plus one note make 1001 rows. Elements count from zero, so row 999 is
            // the thousandth and shows "p999"; row 1000 is the note, with 1000000 - 1000 = 999000
            // elements left out. The label still tells the full count.
            QCOMPARE(profiles->childCount(), 1001);
            QCOMPARE(profiles->child(999)->text(1), QStringLiteral("p999"));
            QCOMPARE(profiles->child(1000)->text(1), QStringLiteral("999000 more elements not shown"));
            // 11 is the OPC UA built-in type id of Double. The row reports the type in its value
            // cell and gets no child rows for the elements.
            QTRY_COMPARE_WITH_TIMEOUT(locales->text(1), QStringLiteral("Unexpected data type 11"), 10000);
            QCOMPARE(locales->childCount(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        }
        // Only now, with the view destroyed at the end of the block, is the session closed that
        // the view used.
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }

    // A server that refuses the view's subscription: the pages are read once and shown, and the log
    // tells that they are not kept up to date.
    void refusedSubscriptionIsTold()
    {
        OwnServer own(m_app);
        QVERIFY2(own.start({"--max-subscriptions", "1"},
                           "diagrefused", 0, QStringLiteral("Small Server")),
            own.error.c_str());
        ViewAppInterface& app = own.app;
        const QString refused = QStringLiteral("The server refused the diagnostic subscription: the values shown are not updated.");
        {
            // The first view takes the server's only subscription.
            QzenServerDiagnosticWidget first(&app);
            // The second view is made after the first one holds the subscription. Made together,
            // either of them could be the one that is refused.
            QTRY_VERIFY_WITH_TIMEOUT(first.service()->hasSubscription(), 10000);
            QzenServerDiagnosticWidget second(&app);
            QTreeWidget* build = second.tree("treeWidget_buildInfo");
            QTRY_COMPARE_WITH_TIMEOUT(build->topLevelItemCount(), 6, 10000);
            // Values still appear, so they come from a plain read that does not depend on the
            // subscription.
            QTRY_COMPARE_WITH_TIMEOUT(row(build, "ProductName")->text(1), QStringLiteral("Kestrova Test Server"), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(second.service()->idle(), 30000);
            QVERIFY(!second.service()->hasSubscription());
            const auto lines = app.lines();
            // Counts instead of asking whether the line exists: it has to be logged once, under
            // server 0. The first view shares this log, so a line from it would also raise the
            // count.
            const int told = int(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
                return line.text == refused && line.level == 50 && line.projectServerId == 0;
            }));
            QCOMPARE(told, 1);
            QTRY_VERIFY_WITH_TIMEOUT(first.service()->idle(), 30000);
        }
    }

    // A server that refuses CreateMonitoredItems as a whole: every subscribed row says it could not
    // be subscribed and why, and no handle waits for values that never come.
    void refusedItemsAreMarked()
    {
        OwnServer own(m_app);
        QVERIFY2(own.start({"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_performance/refusing_server.js", "--extension-arg",
                           "refuse=CreateMonitoredItems:0"},
                           "diagitemsrefused", 0, QStringLiteral("Refusing Server")),
            own.error.c_str());
        ViewAppInterface& app = own.app;
        QzenServerDiagnosticWidget view(&app);
        QTreeWidget* status = view.tree("treeWidget_serverStatus");
        QTRY_COMPARE_WITH_TIMEOUT(status->topLevelItemCount(), 6, 30000);
        // Rows exist before the server's refusal has come back. The mark and the tool tip are
        // final once no request is open.
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QTreeWidgetItem* current = row(status, "CurrentTime");
        QVERIFY(current);
        QVERIFY(qzendiagnostic::isMarked(current));
        // The prefix ends after the status name, whatever the rest of the tip says. The wording
        // differs from "Node could not be read", which is what a failed read gives.
        QVERIFY2(current->toolTip(1).startsWith(QStringLiteral("Could not subscribe to item (BadOutOfService")),
                 qPrintable(current->toolTip(1)));
        // A bound row is one waiting for values of a monitored item. With the whole service
        // refused, none may be left.
        QCOMPARE(view.service()->boundRowCount(), 0);
    }

    // A server that refuses TranslateBrowsePathsToNodeIds: the property rows of every role say why
    // they have no value, instead of staying blank as if the server had sent nothing.
    void refusedRoleTranslationIsMarked()
    {
        OwnServer own(m_app);
        QVERIFY2(own.start({"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_performance/refusing_server.js", "--extension-arg",
                           "refuse=TranslateBrowsePathsToNodeIds:1"},
                           "diagtranslaterefused", 0, QStringLiteral("Refusing Server")),
            own.error.c_str());
        QzenServerDiagnosticWidget view(&own.app);
        QTreeWidget* capabilities = view.tree("treeWidget_serverCapabilities");
        // A label ending in "]" shows that a browse has come back. Waiting for it first keeps
        // idle() from being asked before the loading got that far.
        QTRY_VERIFY_WITH_TIMEOUT(!rowsEndingWith(capabilities, QStringLiteral("]")).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QTreeWidgetItem* roles = nullptr;
        for (int i = 0; i < capabilities->topLevelItemCount(); ++i) {
            if (capabilities->topLevelItem(i)->text(0).startsWith(QStringLiteral("RoleSet[")))
                roles = capabilities->topLevelItem(i);
        }
        QVERIFY(roles);
        // Required here, unlike in informationPages: without roles the loops below would check
        // nothing and the test would pass empty.
        QVERIFY(roles->childCount() > 0);
        for (int r = 0; r < roles->childCount(); ++r) {
            for (int p = 0; p < roles->child(r)->childCount(); ++p) {
                QTreeWidgetItem* property = roles->child(r)->child(p);
                QVERIFY2(qzendiagnostic::isMarked(property), qPrintable(property->text(0)));
                QVERIFY2(property->toolTip(1).startsWith(QStringLiteral("Node could not be read (BadOutOfService")),
                         qPrintable(property->toolTip(1)));
            }
        }
    }

    // A server that answers nothing in time: every row of a page says it could not be read, and
    // why, instead of staying blank as if the server had sent nothing; the failed FindServers is
    // told beside its empty tree.
    void unansweredReadIsTold()
    {
        OwnServer own(m_app);
        QVERIFY2(own.start({}, "diagunanswered", 0, QStringLiteral("Silent Server")), own.error.c_str());
        TestServer* server = own.server.get();
        ViewAppInterface& app = own.app;
        // Lowered to 1 s so that each unanswered call ends quickly. The session is already
        // connected at this point, and the view made below reads the changed settings.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        server->pause();
        {
            QzenServerDiagnosticWidget view(&app);
            QSignalSpy listed(&view, &QzenServerDiagnosticWidget::discoveryListed);
            QTreeWidget* build = view.tree("treeWidget_buildInfo");
            // The six rows appear although the server is silent, so building them does not depend
            // on an answer.
            QTRY_COMPARE_WITH_TIMEOUT(build->topLevelItemCount(), 6, 30000);
            // The first row getting any text means that the read has ended; with the server paused
            // that can only be by failure. The loop then requires the same result in all six rows.
            QTRY_VERIFY_WITH_TIMEOUT(!build->topLevelItem(0)->text(1).isEmpty(), 60000);
            for (int i = 0; i < build->topLevelItemCount(); ++i) {
                QTreeWidgetItem* r = build->topLevelItem(i);
                QCOMPARE(r->text(1), QStringLiteral("N/A"));
                QVERIFY(qzendiagnostic::isMarked(r));
                QVERIFY2(r->toolTip(1).startsWith(QStringLiteral("Node could not be read (Bad")), qPrintable(r->toolTip(1)));
            }
            // the discovery comes last: its failure is told, not an empty tree alone
            QVERIFY(listed.count() > 0 || listed.wait(60000));
            // An empty tree by itself could also mean that no server was found, so the log line
            // checked next has to accompany it.
            QCOMPARE(view.tree("treeWidget_discovery")->topLevelItemCount(), 0);
            const auto lines = app.lines();
            QVERIFY(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
                return line.text.startsWith(QStringLiteral("FindServers failed (Bad")) && line.level == 50;
            }));
            // the session list that could not be browsed is told too
            QVERIFY(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
                return line.text.startsWith(QStringLiteral("Browsing the children of 'i=3706' failed (Bad")) &&
                       line.level == 50;
            }));
            // Resumed inside the block, while the view still exists, so late answers arrive at a
            // live view before it goes idle and is destroyed.
            server->resume();
            QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 120000);
        }
    }

    // The user picks another server while the shown one's first request hangs past the time-out;
    // then the hanging server answers late. The picked server's pages load, and nothing of the
    // first server (rows, a refusal, a log line) lands on them or under the picked server's name.
    void serverPickedWhileTheFirstHangs()
    {
        OwnServer own(m_app);
        QVERIFY2(own.start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/diagnostics_nodes.js"}, "diaghanging", 3,
                           QStringLiteral("Hanging Server")),
                 own.error.c_str());
        ViewAppInterface& app = own.app;
        // Added after server 3, which start() has already entered, so the view begins with the
        // hanging one. The second entry uses the fixture's session, whose server keeps answering.
        app.addServer(0, QStringLiteral("Test Server"));
        app.m_sessions.insert(0, m_session.get());
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        // Paused after connecting but before the view exists: the session is good, yet the first
        // request of the view gets no answer.
        own.server->pause();
        QzenServerDiagnosticWidget view(&app);
        QCOMPARE(view.currentServerId(), 3);
        auto* box = view.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"));
        // Chosen right after the view was made, while the request to server 3 is still open.
        box->setCurrentIndex(box->findData(0u));
        QCOMPARE(view.currentServerId(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 30000);
        // The picked server has to finish loading with the other one still paused. Resuming
        // earlier would let the late answers mix with the normal loading and hide which of them
        // caused a wrong row.
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        own.server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QCOMPARE(view.currentServerId(), 0);
        QCOMPARE(box->currentData().toUInt(), 0u);
        QTreeWidget* build = view.tree("treeWidget_buildInfo");
        // Exactly six: rows added by a late answer of server 3 would raise the count, and a late
        // failure would show as a mark in the loop below.
        QCOMPARE(build->topLevelItemCount(), 6);
        for (int i = 0; i < build->topLevelItemCount(); ++i)
            QVERIFY2(!qzendiagnostic::isMarked(build->topLevelItem(i)), qPrintable(build->topLevelItem(i)->text(0)));
        QVERIFY(view.tree("treeWidget_sessions")->topLevelItemCount() > 0);
        // the subscription the hanging server made from the late request is gone again
        QTRY_COMPARE_WITH_TIMEOUT(subscriptionCount(own.session), 0u, 30000);
        // the hanging server's failures are its own (the picked one answers everything in time)
        for (const auto& line : app.lines()) {
            if (line.projectServerId == 0)
                QVERIFY2(!line.text.contains(QLatin1String("Timeout")) && !line.text.contains(QLatin1String("refused")),
                         qPrintable(line.text));
        }
    }

    // Goes from the session list to one session's pages, then watches the list grow and shrink
    // with a second session, and finally finds the view's own subscription.
    void sessionsAndSubscriptions()
    {
        QzenServerDiagnosticWidget view(&m_app);
        QTreeWidget* sessions = view.tree("treeWidget_sessions");
        QSignalSpy listed(&view, &QzenServerDiagnosticWidget::sessionsListed);
        QVERIFY(listed.wait(10000));
        // The suffix is given to the session the view itself uses. Exactly one row may have it,
        // also after other sessions have joined.
        const QList<QTreeWidgetItem*> own = rowsEndingWith(sessions, QStringLiteral(" (Current session)"));
        QCOMPARE(own.size(), 1);
        // The row keeps the session's node id in Qt::UserRole + 1. Comparing it with the client's
        // session id shows that the right row was labelled, whatever its text says.
        QCOMPARE(own.first()->data(0, Qt::UserRole + 1).value<UaNodeId>(), m_session->sessionId());
        // The server may list other sessions besides this one, so later checks compare with this
        // count and not with a fixed number.
        const int before = sessions->topLevelItemCount();

        QSignalSpy filled(&view, &QzenServerDiagnosticWidget::pagesFilled);
        // Picking the row creates the rows of both pages during the call, 43 and 9, and their
        // values follow. sessionPickOvertaken expects the sum, 52, as the number of bound rows.
        sessions->setCurrentItem(own.first());
        QTreeWidget* details = view.tree("treeWidget_sessionDiagnostics");
        QTreeWidget* security = view.tree("treeWidget_sessionSecurityDiagnostics");
        QCOMPARE(details->topLevelItemCount(), 43);
        QCOMPARE(security->topLevelItemCount(), 9);
        QTRY_COMPARE_WITH_TIMEOUT(row(details, "SessionName")->text(1), QStringLiteral("diagview"), 10000);
        // Counters are structures, shown in one cell as text that begins with "Total ".
        QTRY_VERIFY_WITH_TIMEOUT(row(details, "ReadCount")->text(1).startsWith(QStringLiteral("Total ")), 10000);

        // A second session shows after the count changed.
        UaSession second;
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            QVERIFY(connectPlainSession(second, m_server->endpointUrl(), "diagsecond").isGood());
        }
        // No refresh is requested here; the view has to notice the new session by itself.
        QTRY_VERIFY_WITH_TIMEOUT(sessions->topLevelItemCount() == before + 1, 10000);
        QCOMPARE(rowsEndingWith(sessions, QStringLiteral(" (Current session)")).size(), 1);
        // The pages keep showing the session that was picked.
        QCOMPARE(details->topLevelItemCount(), 43);

        QTreeWidget* subscriptions = view.tree("treeWidget_subscriptions");
        QTRY_COMPARE_WITH_TIMEOUT(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).size(), 1,
                                  10000);
        QTreeWidgetItem* mine = rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).first();
        subscriptions->setCurrentItem(mine);
        QTreeWidget* subscription = view.tree("treeWidget_subscriptionDiagnostics");
        // The subscription page has its 31 rows at once as well; the next check waits for a value.
        QCOMPARE(subscription->topLevelItemCount(), 31);
        // The service knows the id the server gave its subscription. Reading the same number from
        // the page proves that the labelled row is the view's own.
        QTRY_COMPARE_WITH_TIMEOUT(row(subscription, "SubscriptionId")->text(1),
                                  QString::number(view.service()->subscriptionId()), 10000);
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            second.disconnect(settings, OpcUa_True);
        }
        // Back to the count from before the second session, again without a refresh by hand.
        QTRY_VERIFY_WITH_TIMEOUT(sessions->topLevelItemCount() == before, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // Every page tree is as tall as its shown rows: the tool box's scroll area scrolls, no page
    // scrolls in a box of its own; collapsing and expanding a row fits the page again.
    void pageTreesShowAllTheirRows()
    {
        QzenServerDiagnosticWidget view(&m_app);
        // Small on purpose, so the pages cannot fit together. The widget has to be shown because
        // layout and scroll bar ranges are only settled for visible widgets.
        view.resize(700, 500);
        view.show();
        QTreeWidget* sessions = view.tree("treeWidget_sessions");
        QTreeWidget* subscriptions = view.tree("treeWidget_subscriptions");
        QTRY_VERIFY_WITH_TIMEOUT(!rowsEndingWith(sessions, QStringLiteral(" (Current session)")).isEmpty(), 10000);
        sessions->setCurrentItem(rowsEndingWith(sessions, QStringLiteral(" (Current session)")).first());
        QTRY_VERIFY_WITH_TIMEOUT(!rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).isEmpty(),
                                 10000);
        // With a session and a subscription picked, the detail pages on the other tabs have rows
        // to measure too.
        subscriptions->setCurrentItem(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).first());
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // The browsed groups change the number of rows. Measuring before they are filled would
        // compare heights that are about to change.
        QTRY_VERIFY_WITH_TIMEOUT(rowsEndingWith(view.tree("treeWidget_serverCapabilities"), "]").size() >= 3, 10000);

        // Names each tree with the index of the tab that holds it. That tab has to be current
        // while its tree is measured, or the tree would not be laid out.
        const struct
        {
            const char* tree;
            int tab;
        } pages[] = {{"treeWidget_buildInfo", 1},          {"treeWidget_serverDiagnostics", 1},
                     {"treeWidget_serverStatus", 1},       {"treeWidget_serverRedundancy", 1},
                     {"treeWidget_serverCapabilities", 1}, {"treeWidget_sessionDiagnostics", 2},
                     {"treeWidget_sessionSecurityDiagnostics", 2}, {"treeWidget_subscriptionDiagnostics", 3}};
        // Follows the last child as long as the row is expanded. If the last top-level row is
        // expanded with five children, the fifth is the answer; if it is collapsed, the row
        // itself. The tree needs at least one row, which the loop below checks before calling
        // this.
        auto lastShownRow = [](QTreeWidget* tree) {
            QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
            while (last->isExpanded() && last->childCount() > 0)
                last = last->child(last->childCount() - 1);
            return last;
        };
        // Two conditions: the tree has nothing to scroll, and its lowest visible row lies
        // completely inside the viewport. The second one catches a tree that is cut off although
        // its scroll range is zero.
        auto showsAll = [&](QTreeWidget* tree) {
            return tree->verticalScrollBar()->maximum() == 0
                && tree->viewport()->rect().contains(tree->visualItemRect(lastShownRow(tree)));
        };
        for (const auto& page : pages) {
            QTreeWidget* tree = view.tree(page.tree);
            view.tabs()->setCurrentIndex(page.tab);
            QVERIFY2(tree->topLevelItemCount() > 0, page.tree);
            // Changing the tab triggers layout through later events, so the condition is retried
            // instead of checked once.
            QTRY_VERIFY2_WITH_TIMEOUT(showsAll(tree), page.tree, 5000);
        }
        // The capabilities are far taller than the tab: the tool box scrolls instead.
        view.tabs()->setCurrentIndex(1);
        QTreeWidget* capabilities = view.tree("treeWidget_serverCapabilities");
        auto* box = view.findChild<QWidget*>(QStringLiteral("qzentoolbox"));
        auto* area = box->findChild<QScrollArea*>();
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT(area->verticalScrollBar()->maximum() > 0, 5000);

        QTreeWidgetItem* limits = row(capabilities, "OperationLimits");
        // The minimum height is what makes the tree as tall as its rows. It has to drop during
        // collapseItem() and return to the same number after expandItem(), while the scroll range
        // follows with the next layout.
        const int tall = capabilities->minimumHeight();
        capabilities->collapseItem(limits);
        QVERIFY(capabilities->minimumHeight() < tall);
        QTRY_VERIFY_WITH_TIMEOUT(showsAll(capabilities), 5000);
        capabilities->expandItem(limits);
        QCOMPARE(capabilities->minimumHeight(), tall);
        QTRY_VERIFY_WITH_TIMEOUT(showsAll(capabilities), 5000);
    }

    // A value wider than its column is cut on screen: its tool tip shows it whole. A short value has
    // none, and a marked row keeps its reason.
    void longValueReadWhole()
    {
        QzenServerDiagnosticWidget view(&m_app);
        view.resize(700, 500);
        view.show();
        QTreeWidget* build = view.tree("treeWidget_buildInfo");
        QTRY_COMPARE_WITH_TIMEOUT(build->topLevelItemCount(), 6, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(row(build, "ProductName")->text(1), QStringLiteral("Kestrova Test Server"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // Tool tips and cell rectangles need a visible tree, and the build page lies on tab 1.
        view.tabs()->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(build->isVisible(), 5000);

        // Returns the tool tip shown for the value cell of `item`, or an empty string if there is
        // none. A tip may linger after hideText(), so the helper waits until it is gone; otherwise
        // the text of the previous call could be returned. If it stays, the text returned matches
        // none of the expectations.
        auto tipAt = [build](QTreeWidgetItem* item) {
            QToolTip::hideText();
            if (!QTest::qWaitFor([]() { return !QToolTip::isVisible(); }, 5000))
                return QStringLiteral("(an earlier tip stayed)");
            // visualItemRect() covers the row across all columns. Cutting it with the horizontal
            // range of column 1 leaves the value cell, so the event's position falls on the value
            // and not on the label.
            const QRect cell = build->visualItemRect(item).intersected(
                QRect(build->header()->sectionViewportPosition(1), 0, build->header()->sectionSize(1),
                      build->viewport()->height()));
            QHelpEvent event(QEvent::ToolTip, cell.center(), build->viewport()->mapToGlobal(cell.center()));
            // Sent straight to the viewport and handled before the call returns, which is why the
            // tip can be read on the next line.
            QApplication::sendEvent(build->viewport(), &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };

        QTreeWidgetItem* uri = row(build, "ProductUri");
        // 13 + 400 + 4 = 417 characters, far wider than the column. The different beginning and
        // end show whether a tip was cut at either side.
        const QString whole = QStringLiteral("urn:kestrova:") + QString(400, QLatin1Char('x')) + QStringLiteral(":end");
        // The server's own value fits its cell, so a long one is put in by hand. The temporaries
        // live until the call ends, long enough for showValue() to read the variant. The wait for
        // idle() above comes first, as a read still on its way could overwrite this text.
        qzendiagnostic::showValue(uri, *static_cast<const OpcUa_Variant*>(UaVariant(UaString(whole.toUtf8().constData()))));
        // The item holds the full text; shortening happens when the cell is painted.
        QCOMPARE(uri->text(1), whole);
        QVERIFY2(tipAt(uri).contains(whole), qPrintable(tipAt(uri).left(80)));

        QTreeWidgetItem* name = row(build, "ProductName");
        QCOMPARE(tipAt(name), QString());
        // The cell stays short, yet there is a tip now: the reason of a mark is shown whether or
        // not the text fits.
        qzendiagnostic::markUnreadable(name, OpcUa_BadNotReadable);
        QVERIFY(tipAt(name).startsWith(QStringLiteral("Node could not be read (")));
    }

    // The refresh buttons: the pages of the session or subscription that was shown go grey with
    // their last values, the lists come back with no row current; picking a row fills them again.
    void refreshButtons()
    {
        QzenServerDiagnosticWidget view(&m_app);
        QTreeWidget* sessions = view.tree("treeWidget_sessions");
        QSignalSpy sessionsListed(&view, &QzenServerDiagnosticWidget::sessionsListed);
        QVERIFY(sessionsListed.wait(10000));
        QTreeWidget* details = view.tree("treeWidget_sessionDiagnostics");
        QTreeWidget* security = view.tree("treeWidget_sessionSecurityDiagnostics");
        sessions->setCurrentItem(rowsEndingWith(sessions, QStringLiteral(" (Current session)")).first());
        QTRY_COMPARE_WITH_TIMEOUT(row(details, "SessionName")->text(1), QStringLiteral("diagview"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // Forgets the signal of the first loading, so the check after the click counts only what
        // the refresh caused.
        sessionsListed.clear();
        view.findChild<QToolButton*>(QStringLiteral("toolButton_refreshSessions"))->click();
        // The signal may be emitted during click() already, and wait() would then look for another
        // one in vain. The count is therefore checked first.
        QVERIFY(sessionsListed.count() > 0 || sessionsListed.wait(10000));
        // Disabled but not emptied: the rows and the last values have to be there still, as the
        // next checks require.
        QVERIFY(!details->isEnabled());
        QVERIFY(!security->isEnabled());
        QCOMPARE(details->topLevelItemCount(), 43);
        QCOMPARE(row(details, "SessionName")->text(1), QStringLiteral("diagview"));
        QVERIFY(sessions->topLevelItemCount() > 0);
        // The rows were built anew, so pointers to earlier rows are not used again; the test looks
        // the session up once more before picking it.
        QVERIFY(!sessions->currentItem());
        sessions->setCurrentItem(rowsEndingWith(sessions, QStringLiteral(" (Current session)")).first());
        QVERIFY(details->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(row(details, "SessionName")->text(1), QStringLiteral("diagview"), 10000);

        QTreeWidget* subscriptions = view.tree("treeWidget_subscriptions");
        QTreeWidget* page = view.tree("treeWidget_subscriptionDiagnostics");
        QTRY_COMPARE_WITH_TIMEOUT(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).size(), 1,
                                  10000);
        subscriptions->setCurrentItem(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).first());
        // Remembered here and compared again after the refresh, when the disabled page has to show
        // the same id.
        const QString id = QString::number(view.service()->subscriptionId());
        QTRY_COMPARE_WITH_TIMEOUT(row(page, "SubscriptionId")->text(1), id, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        QSignalSpy subscriptionsListed(&view, &QzenServerDiagnosticWidget::subscriptionsListed);
        view.findChild<QToolButton*>(QStringLiteral("toolButton_refreshSubscriptions"))->click();
        QVERIFY(subscriptionsListed.count() > 0 || subscriptionsListed.wait(10000));
        QVERIFY(!page->isEnabled());
        QCOMPARE(row(page, "SubscriptionId")->text(1), id);
        QVERIFY(!subscriptions->currentItem());
        // One row again, not two: the refreshed list replaces the former one.
        QCOMPARE(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // Refresh Session List on a server that answers nothing in time: the list stays as it was
    // (a look loses no rows) and the failure is told under that server.
    void unansweredSessionRefreshAndPick()
    {
        OwnServer own(m_app);
        QVERIFY2(own.start({}, "diagrefresh", 4, QStringLiteral("Held Server")), own.error.c_str());
        TestServer* server = own.server.get();
        ViewAppInterface& app = own.app;
        QzenServerDiagnosticWidget view(&app);
        QTreeWidget* sessions = view.tree("treeWidget_sessions");
        QTRY_VERIFY_WITH_TIMEOUT(!rowsEndingWith(sessions, QStringLiteral(" (Current session)")).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // The label lists are taken only after the pages are loaded and the service is idle, so a
        // later difference can come only from the refresh.
        const QStringList before = labels(sessions);
        QTreeWidget* subscriptions = view.tree("treeWidget_subscriptions");
        QTRY_VERIFY_WITH_TIMEOUT(!labels(subscriptions).isEmpty(), 10000);
        const QStringList subscriptionsBefore = labels(subscriptions);
        // Changed after the normal loading, which still had the longer time-out. From here on the
        // calls to the paused server are meant to fail within about a second.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        server->pause();
        QSignalSpy listed(&view, &QzenServerDiagnosticWidget::sessionsListed);
        view.findChild<QToolButton*>(QStringLiteral("toolButton_refreshSessions"))->click();
        // The signal also ends a refresh that failed, so it can be waited for although no list
        // came back.
        QVERIFY(listed.wait(30000));
        QCOMPARE(labels(sessions), before);
        // Counts the browse failures logged under server 4. The lambda fetches the log anew at
        // each call, so the count can be asked before and after a further step.
        const auto told = [&app] {
            const auto lines = app.lines();
            return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
                return line.text.startsWith(QStringLiteral("Browsing the children of 'i=3706' failed (Bad"))
                    && line.level == 50 && line.projectServerId == 4;
            });
        };
        QCOMPARE(told(), 1);
        // The same for the subscription list.
        QSignalSpy subscriptionsListed(&view, &QzenServerDiagnosticWidget::subscriptionsListed);
        view.findChild<QToolButton*>(QStringLiteral("toolButton_refreshSubscriptions"))->click();
        QVERIFY(subscriptionsListed.wait(30000));
        QCOMPARE(labels(subscriptions), subscriptionsBefore);
        // Two now: refreshing the subscriptions browses the same node, i=3706, and logs its
        // failure as well.
        QCOMPARE(told(), 2);

        // A session picked while the server stays silent: its rows say they could not be read
        // and why, not that the session's nodes do not exist.
        QTreeWidget* details = view.tree("treeWidget_sessionDiagnostics");
        QSignalSpy filled(&view, &QzenServerDiagnosticWidget::pagesFilled);
        sessions->setCurrentItem(rowsEndingWith(sessions, QStringLiteral(" (Current session)")).first());
        // The rows are there at once but blank. Text appears when the read has timed out, and the
        // loop then checks what it says.
        QTRY_VERIFY_WITH_TIMEOUT(!row(details, "SessionName")->text(1).isEmpty(), 30000);
        for (const QString& label : {QStringLiteral("SessionId"), QStringLiteral("SessionName")}) {
            QTreeWidgetItem* r = row(details, label);
            QCOMPARE(r->text(1), QStringLiteral("N/A"));
            QVERIFY2(r->toolTip(1).startsWith(QStringLiteral("Node could not be read (Bad")), qPrintable(r->toolTip(1)));
        }
        server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // A second action on the session pages before the pick's answers came (the server held until
    // then, or right after the pick's paths were resolved): a refresh or an emptied pick leaves no
    // item of the pick monitored, a pick again leaves one set of items, not two.
    void sessionPickOvertaken_data()
    {
        // Three actions times two moments give six rows, named for example "refresh, server held".
        // `bound` is the number of rows expected to stay bound because of the pick: none when it
        // was dropped, 52 when a session remains picked, which is the 43 session rows plus the 9
        // security rows.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<int>("bound");
        for (bool resolved : {false, true}) {
            const char* when = resolved ? "paths resolved" : "server held";
            QTest::addRow("refresh, %s", when) << QStringLiteral("refresh") << resolved << 0;
            QTest::addRow("no row, %s", when) << QStringLiteral("none") << resolved << 0;
            QTest::addRow("picked again, %s", when) << QStringLiteral("again") << resolved << 52;
        }
    }
    void sessionPickOvertaken()
    {
        QFETCH(QString, action);
        QFETCH(bool, resolved);
        QFETCH(int, bound);
        QzenServerDiagnosticWidget view(&m_app);
        QTreeWidget* sessions = view.tree("treeWidget_sessions");
        QTreeWidget* details = view.tree("treeWidget_sessionDiagnostics");
        QTRY_VERIFY_WITH_TIMEOUT(!rowsEndingWith(sessions, QStringLiteral(" (Current session)")).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // Rows bound by the information pages are counted here, so the final comparison sees only
        // what the pick added.
        const int before = view.service()->boundRowCount();
        // A failed check returns from the function at once. The guard resumes the shared server in
        // that case too; left paused, it would make the tests after this one time out. It is
        // declared after the view and so runs before the view is destroyed.
        const auto resume = qScopeGuard([&] { m_server->resume(); });
        // In this variant the pause comes before the pick, so not even the first answer to the
        // pick arrives before the second action.
        if (!resolved)
            m_server->pause();
        QTreeWidgetItem* own = rowsEndingWith(sessions, QStringLiteral(" (Current session)")).first();
        sessions->setCurrentItem(own);
        if (resolved) {
            // The pick's items are bound once its paths came back, and acted on in that same turn of
            // the event loop: their creation is still on its way (the answer comes in a later turn).
            const QDeadlineTimer deadline(10000);
            // Goes round one processEvents() at a time and stops as soon as the count moves. A
            // QTRY macro could run several more turns, and the answer to the creation might then
            // already be in. The deadline ends the loop if nothing gets bound.
            while (view.service()->boundRowCount() == before && !deadline.hasExpired())
                QCoreApplication::processEvents();
            QVERIFY(view.service()->boundRowCount() > before);
            // Holds back the answer to the creation of the items while the second action is
            // carried out.
            m_server->pause();
        }
        // The last branch calls the slot directly, because setting the row that is already current
        // would emit no signal.
        if (action == QLatin1String("refresh"))
            view.findChild<QToolButton*>(QStringLiteral("toolButton_refreshSessions"))->click();
        else if (action == QLatin1String("none"))
            sessions->setCurrentItem(nullptr);
        else
            view.sltCurrentSessionNodeChanged(own);
        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // With two overlapping picks a double set would give 104 instead of 52; items left from a
        // dropped pick would give more than 0.
        QCOMPARE(view.service()->boundRowCount() - before, bound);
        QCOMPARE(details->isEnabled(), bound > 0);
        if (bound > 0)
            QTRY_COMPARE_WITH_TIMEOUT(row(details, "SessionName")->text(1), QStringLiteral("diagview"), 10000);
    }

    // Subscriptions found per session through its SubscriptionDiagnosticsArray give the same rows as
    // the server-wide array; a session whose array is named in namespace 1 is warned about and
    // still listed (the server-wide array does not hold its subscription).
    void subscriptionPathsAgree()
    {
        // This session is left out of the comparison below and checked by itself, since the two
        // ways of finding subscriptions are expected to differ for it.
        const QString wrongSession = QStringLiteral("WrongNamespaceSession");
        QStringList rows;
        // Rebuilds `rows` as "session / subscription" texts and sorts them, so the order in which
        // the sessions were listed does not matter. A failed QVERIFY in here returns from the
        // lambda only, though the test still counts as failed.
        auto listing = [&](const QTreeWidget* tree) {
            rows.clear();
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* session = tree->topLevelItem(i);
                if (session->text(0) == wrongSession)
                    continue;
                for (int k = 0; k < session->childCount(); ++k) {
                    // The server may expose one subscription through two different variables,
                    // so only the texts are compared.
                    QVERIFY(!session->child(k)->data(0, Qt::UserRole + 2).value<UaNodeId>().isNullId());
                    rows << session->text(0) + " / " + session->child(k)->text(0);
                }
            }
            rows.sort();
        };
        // Puts the level in front of the text, for example "50 The BrowsePath's ...", so one
        // string comparison later covers both.
        auto warnings = [this]() {
            QStringList found;
            for (const auto& line : m_app.lines()) {
                if (line.text.contains(QStringLiteral("SubscriptionDiagnosticsArray child of session node")))
                    found << QString::number(line.level) + " " + line.text;
            }
            return found;
        };
        // The fixture's log also holds the warnings of views made by earlier tests.
        // mid(warningsBefore) later cuts those off.
        const int warningsBefore = warnings().size();
        QzenServerDiagnosticWidget view(&m_app);
        QTreeWidget* subscriptions = view.tree("treeWidget_subscriptions");
        QTRY_COMPARE_WITH_TIMEOUT(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).size(), 1,
                                  15000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        listing(subscriptions);
        // A copy, because the second call of listing() refills `rows`.
        const QStringList perSession = rows;
        QVERIFY(!perSession.isEmpty());
        // The view's subscription has to hang below the session that made it, not merely exist
        // somewhere in the tree.
        QVERIFY(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)"))
                    .first()->parent()->text(0).endsWith(QStringLiteral(" (Current session)")));
        QTreeWidgetItem* wrong = row(subscriptions, wrongSession);
        QVERIFY(wrong);
        QStringList wrongRows;
        for (int k = 0; k < wrong->childCount(); ++k)
            wrongRows << wrong->child(k)->text(0);
        QCOMPARE(wrongRows, (QStringList{"4242", "4343"}));
        bool typeWarned = false;
        for (const auto& line : m_app.lines())
            typeWarned |= line.level == 50
                          && line.text == QStringLiteral("The TypeDefinition of SubscriptionDiagnostics node "
                                                         "'NS1|String|Diag.Session.DataTypeSub' is wrong, should be "
                                                         "SubscriptionDiagnosticsType instead of "
                                                         "SubscriptionDiagnosticsDataType");
        QVERIFY(typeWarned);
        // The page of a subscription found per session reads through that session's variable.
        QTreeWidget* page = view.tree("treeWidget_subscriptionDiagnostics");
        subscriptions->setCurrentItem(rowsEndingWith(subscriptions, QStringLiteral(" (Diagnostic subscription)")).first());
        QTRY_COMPARE_WITH_TIMEOUT(row(page, "SubscriptionId")->text(1), QString::number(view.service()->subscriptionId()),
                                  10000);
        const QStringList logged = warnings().mid(warningsBefore);
        QVERIFY2(!logged.isEmpty(), "no namespace warning");
        // There may be several such warnings, as the session list can be gone through more than
        // once. They all have to be this same text about the one session.
        for (const QString& line : logged)
            QCOMPARE(line, QStringLiteral("50 The BrowsePath's NamespaceIndex of the SubscriptionDiagnosticsArray child of "
                                          "session node 'NS1|String|Diag.Session' is wrong, should be 0 instead of 1"));

        // Switches to the second way, the server-wide array. The list is fetched again and has to
        // give the same texts as before.
        view.setSessionPathLookup(false);
        QSignalSpy listed(&view, &QzenServerDiagnosticWidget::subscriptionsListed);
        view.sltRefreshSubscriptions();
        QVERIFY(listed.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        listing(subscriptions);
        QCOMPARE(rows, perSession);
        // The session stays listed because sessions are browsed either way; only its two
        // subscriptions are absent from the server-wide array.
        QVERIFY(row(subscriptions, wrongSession));
        QCOMPARE(row(subscriptions, wrongSession)->childCount(), 0);
    }

    // Statuses again before the loading of the first ended (a session that drops and comes back):
    // the server pages hold their rows once, with one diagnostics subscription.
    void statusAgainWhileLoading_data()
    {
        // The statuses of a row are sent in this order. The view is already connected when they
        // start, so the first row repeats a status it has and the others go through a loss in
        // between.
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("connected twice") << QList<int>{QzenConnected, QzenConnected};
        QTest::newRow("interrupted and back") << QList<int>{QzenConnected, QzenConnectionInterrupted, QzenConnected};
        QTest::newRow("disconnected and back twice")
            << QList<int>{QzenDisconnected, QzenConnected, QzenDisconnected, QzenConnected};
    }
    void statusAgainWhileLoading()
    {
        QFETCH(QList<int>, statuses);
        QzenServerDiagnosticWidget view(&m_app);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // Three trees that are filled in different ways: plain fields, a nested structure and
        // browsed groups.
        const char* const trees[] = {"treeWidget_buildInfo", "treeWidget_serverStatus", "treeWidget_serverCapabilities"};
        QList<int> rows;
        for (const char* tree : trees) rows << view.tree(tree)->topLevelItemCount();
        QVERIFY(rows.at(0) > 0);
        // Sent one after the other without returning to the event loop, so no answer to one status
        // can arrive before the next is handled.
        for (int status : statuses) view.sessionStatusChanged(0, QzenConnectionStatus(status));
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // Rows loaded twice would show here, for example 12 instead of 6 in the build page.
        for (int i = 0; i < 3; ++i) QCOMPARE(view.tree(trees[i])->topLevelItemCount(), rows.at(i));
    }

    // Takes one view through the states of its connection. An interruption keeps the subscription,
    // a disconnect drops it, greys the pages and empties the session list, a new connection brings
    // it back, and removing the server leaves the view with none.
    void statusChangesAndRemoval()
    {
        QzenServerDiagnosticWidget view(&m_app);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        view.sessionStatusChanged(0, QzenConnectionInterrupted);
        QVERIFY(view.service()->hasSubscription());
        // The effects of a disconnect are checked without a wait, so they have to take place
        // during the call.
        view.sessionStatusChanged(0, QzenDisconnected);
        QVERIFY(!view.service()->hasSubscription());
        QVERIFY(!view.tree("treeWidget_buildInfo")->isEnabled());
        QCOMPARE(view.tree("treeWidget_sessions")->topLevelItemCount(), 0);
        view.sessionStatusChanged(0, QzenConnected);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        view.serverRemoved(0);
        // -1 stands for no server, in the view as well as in its service.
        QCOMPARE(view.currentServerId(), -1);
        QVERIFY(!view.service()->hasSubscription());
        QCOMPARE(view.service()->serverId(), -1);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // An event of a server that is not shown leaves the shown server's pages and subscription as
    // they are, whether the other server is listed before or after it.
    void anotherServersEventLeavesTheShownOne_data()
    {
        // Two positions in the list times seven events make 14 rows, named for example "removed,
        // listed after".
        QTest::addColumn<bool>("listedBefore");
        QTest::addColumn<int>("status"); // -1: the server is removed from the project
        const QList<QPair<const char*, int>> events{{"disconnected", QzenDisconnected}, {"connecting", QzenConnecting},
            {"connected", QzenConnected}, {"connection error", QzenConnectionError},
            {"interrupted", QzenConnectionInterrupted}, {"new session", QzenNewSessionCreated}, {"removed", -1}};
        for (const bool before : {true, false}) {
            for (const auto& event : events) {
                QTest::newRow(qPrintable(QStringLiteral("%1, listed %2").arg(QLatin1String(event.first),
                                  before ? QStringLiteral("before") : QStringLiteral("after"))))
                    << before << event.second;
            }
        }
    }

    // Server 5 has an entry but no session. The test records what is shown for server 0, sends one
    // event for server 5 and requires the same picture afterwards.
    void anotherServersEventLeavesTheShownOne()
    {
        QFETCH(bool, listedBefore);
        QFETCH(int, status);
        ViewAppInterface app;
        app.m_settings = m_app.m_settings;
        // The order of these calls decides the order of the entries in the server box. With server
        // 5 first, an event of it concerns the entry before the shown one, and removing it moves
        // the shown entry to another index.
        if (listedBefore)
            app.addServer(5, QStringLiteral("Other"));
        app.addServer(0, QStringLiteral("Test Server"));
        if (!listedBefore)
            app.addServer(5, QStringLiteral("Other"));
        app.m_sessions.insert(0, m_session.get());
        QzenServerDiagnosticWidget view(&app);
        auto* box = view.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"));
        // Chosen explicitly, since the view may start with server 5 when that is listed first.
        box->setCurrentIndex(box->findData(0u));
        QCOMPARE(view.currentServerId(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        // An unchanged id at the end proves that the subscription was kept and not deleted and
        // made again.
        const quint32 subscription = view.service()->subscriptionId();
        const int sessions = view.tree("treeWidget_sessions")->topLevelItemCount();
        const int buildInfo = view.tree("treeWidget_buildInfo")->topLevelItemCount();
        QVERIFY(sessions > 0 && buildInfo > 0);

        if (status < 0)
            view.serverRemoved(5);
        else
            view.sessionStatusChanged(5, QzenConnectionStatus(status));
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);

        QCOMPARE(view.currentServerId(), 0);
        QCOMPARE(box->currentData().toUInt(), 0u);
        // Removing server 5 leaves one entry; after the other events both are still there.
        QCOMPARE(box->count(), status < 0 ? 1 : 2);
        QVERIFY(view.service()->hasSubscription());
        QCOMPARE(view.service()->subscriptionId(), subscription);
        QCOMPARE(view.service()->serverId(), 0);
        QVERIFY(view.tree("treeWidget_buildInfo")->isEnabled());
        QCOMPARE(view.tree("treeWidget_buildInfo")->topLevelItemCount(), buildInfo);
        QCOMPARE(view.tree("treeWidget_sessions")->topLevelItemCount(), sessions);
    }

    // The server box follows the project: a server that reports a status gets an entry (and is
    // loaded when the box was empty); removing the shown server shows the entry the box then shows;
    // choosing the shown server again reloads nothing.
    void serverBoxFollowsTheProject()
    {
        // Begins with a project that has no server, so the view has nothing to select and reports
        // -1.
        ViewAppInterface empty;
        empty.m_settings = m_app.m_settings;
        QzenServerDiagnosticWidget fresh(&empty);
        QCOMPARE(fresh.currentServerId(), -1);
        // Adding the server to the interface alone does not reach the view. The status reported
        // below makes the entry, and as the box was empty the server is shown and loaded too.
        empty.addServer(4, QStringLiteral("Late Server"));
        empty.m_sessions.insert(4, m_session.get());
        fresh.sessionStatusChanged(4, QzenConnected);
        auto* box = fresh.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"));
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->itemText(0), QStringLiteral("Late Server"));
        QCOMPARE(fresh.currentServerId(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(fresh.service()->hasSubscription(), 10000);
        // Another new server is appended but not shown.
        fresh.sessionStatusChanged(9, QzenDisconnected);
        // Id 9 was not even added to the interface; the reported status is enough for an entry.
        QCOMPARE(box->count(), 2);
        QCOMPARE(fresh.currentServerId(), 4);
        QVERIFY(fresh.service()->hasSubscription());
        QTRY_VERIFY_WITH_TIMEOUT(fresh.service()->idle(), 30000);

        ViewAppInterface two;
        two.m_settings = m_app.m_settings;
        two.addServer(0, QStringLiteral("Test Server"));
        two.addServer(5, QStringLiteral("Other"));
        two.m_sessions.insert(0, m_session.get());
        QzenServerDiagnosticWidget view(&two);
        box = view.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"));
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        const quint32 subscription = view.service()->subscriptionId();
        // The slot of the box is called with the choice unchanged. The same subscription id
        // afterwards shows that nothing was loaded again.
        view.sltComboBoxChanged();
        QVERIFY(view.service()->hasSubscription());
        QCOMPARE(view.service()->subscriptionId(), subscription);
        // Index 1 is server 5, which has no session, so the view ends up without a subscription.
        box->setCurrentIndex(1);
        QCOMPARE(view.currentServerId(), 5);
        QVERIFY(!view.service()->hasSubscription());
        // Removing the shown entry makes the box fall back to server 0. The view has to follow and
        // load that server again.
        view.serverRemoved(5);
        QCOMPARE(box->count(), 1);
        QCOMPARE(view.currentServerId(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->hasSubscription(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
    }

    // Saves a view that shows server 0 and restores it into a project where the same server has
    // another id.
    void projectKeepsTheServer()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
        {
            QzenServerDiagnosticWidget view(&m_app);
            view.saveDocument(&settings);
            QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 30000);
        }
        // Id 0 is taken by a different server here. A restore that used the saved id unchanged
        // would stay on "Other".
        ViewAppInterface other;
        other.addServer(0, QStringLiteral("Other"));
        other.addServer(7, QStringLiteral("Test Server"));
        other.m_sessions.insert(7, m_session.get());
        QzenServerDiagnosticWidget restored(&other);
        QCOMPARE(restored.currentServerId(), 0);
        // The map leads from the id in the saved file to the id in the present project: the saved
        // 0 becomes 7.
        restored.restoreDocument(&settings, {{0, 7}});
        QCOMPARE(restored.currentServerId(), 7);
        QTRY_VERIFY_WITH_TIMEOUT(restored.service()->hasSubscription(), 10000);
        // A saved server the project no longer has changes nothing.
        restored.restoreDocument(&settings, {{3, 0}});
        QCOMPARE(restored.currentServerId(), 7);
        QTRY_VERIFY_WITH_TIMEOUT(restored.service()->idle(), 30000);
    }

    // Checks the factory side of the plug-in: the document type it offers, null for a type it does
    // not know, and the list of documents it keeps. The tests own the widgets they ask for, as no
    // parent is passed.
    void pluginObject()
    {
        QzenServerDiagnosticPlugin plugin;
        plugin.initialize(&m_app);
        QCOMPARE(plugin.documentTypes(), QStringList{"Server Diagnostics View"});
        QVERIFY(plugin.createDocument(QStringLiteral("Event View"), nullptr) == nullptr);
        QVERIFY(plugin.documentDescription(QStringLiteral("Event View")).isEmpty());
        QVERIFY(!plugin.documentDescription(QStringLiteral("Server Diagnostics View")).isEmpty());
        QWidget* first = plugin.createDocument(QStringLiteral("Server Diagnostics View"), nullptr);
        std::unique_ptr<QWidget> second(plugin.createDocument(QStringLiteral("Server Diagnostics View"), nullptr));
        QVERIFY(first && second);
        QCOMPARE(plugin.documents().size(), 2);
        // Deleted without a word to the plug-in. The status passed on next has to skip this
        // document, and the list has to be one shorter.
        delete first;
        plugin.sessionStatusChanged(0, QzenDisconnected, {});
        QCOMPARE(plugin.documents().size(), 1);
        // The plug-in returns a plain QWidget; for this document type it is the diagnostics
        // widget, which the cast relies on.
        auto* remaining = static_cast<QzenServerDiagnosticWidget*>(second.get());
        QVERIFY(!remaining->service()->hasSubscription());
        QTRY_VERIFY_WITH_TIMEOUT(remaining->service()->idle(), 30000);
    }

    // More than nine documents, some closed: the rest stay in the order they were made.
    void pluginKeepsTheDocumentsInCreationOrder()
    {
        QzenServerDiagnosticPlugin plugin;
        plugin.initialize(&m_app);
        std::vector<std::unique_ptr<QWidget>> made;
        for (int i = 0; i < 12; ++i)
            made.emplace_back(plugin.createDocument(QStringLiteral("Server Diagnostics View"), nullptr));
        // Closes the second and the eleventh of twelve, so ten remain with gaps on both sides of
        // the step from one digit to two. Sorted as text, 11 would come before 2.
        made[1].reset();
        made[10].reset();
        // Built from creation order, skipping the closed ones. The final comparison is between
        // lists of pointers, so order and identity both count.
        QList<QzenServerDiagnosticWidget*> expected;
        for (const auto& document : made)
            if (document)
                expected.append(static_cast<QzenServerDiagnosticWidget*>(document.get()));
        // No view shows a server 99, so the event changes nothing in them; it just makes the
        // plug-in go through its documents after two were closed.
        plugin.serverRemoved(99);
        QCOMPARE(plugin.documents(), expected);
        for (QzenServerDiagnosticWidget* document : expected)
            QTRY_VERIFY_WITH_TIMEOUT(document->service()->idle(), 30000);
    }
};

// The test class is declared in a source file, so the moc output has to be included here, after
// the class. Without it the class's meta-object code would be undefined when linking.
KESTROVA_GUI_TEST_MAIN(DiagnosticViewTest)
#include "diagnosticview_test.moc"
