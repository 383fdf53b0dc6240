// The reference window: rows of a browse (250 children, BrowseNext limit), following references
// and going back, and targets named by namespace URI or on another server.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include "project/qzentypecache.h"

#include "qzenreferencemodel.h"
#include "qzenreferenceplugin.h"

#include <opcua_identifiers.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QAbstractItemModelTester>
#include <QMainWindow>
#include <QTimer>

#include <future>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTreeView>
#include <QFile>
#include <QIcon>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using kestrova::test::TestServer;

namespace {

// One server whose session the test owns; a current-node change goes to the plug-in, as the
// application's director does.
class App : public kestrova::test::TestAppInterface
{
public:
    // Server 2 is a second project server on the same test server.
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 || id == 2 ? m_session : nullptr; }
    QMainWindow* mainWindow() const override { return m_window; }
    // Names from a type cache over the test's session, as a server node gives them: read by the
    // plug-in's job, known when the GUI thread asks.
    QString nodeDisplayName(unsigned int, const UaNodeId& nodeId, bool inverse) const override
    {
        return m_types ? m_types->displayName(nodeId, inverse) : QString();
    }
    void notifyCurrentNodeChanged(unsigned int id, const UaNodeId& nodeId, int nodeClass) override
    {
        m_notified.append(nodeId);
        m_notifiedServers.append(id);
        if (m_plugin)
            m_plugin->currentNodeChanged(id, nodeId, nodeClass, UaNodeId());
    }
    void setProjectModified() override { ++m_modified; }
    void selectNode(unsigned int, const UaNodeId& nodeId) override { m_selected = nodeId; }

    UaClientSdk::UaSession* m_session = nullptr;
    std::unique_ptr<QzenTypeCache> m_types;
    QMainWindow* m_window = nullptr;
    QzenReferencePlugin* m_plugin = nullptr;
    QList<UaNodeId> m_notified;
    QList<unsigned int> m_notifiedServers;
    UaNodeId m_selected;
    int m_modified = 0;
};

void setString(OpcUa_String& target, const char* text)
{
    OpcUa_String_AttachCopy(&target, text);
}

} // namespace

class ReferencePluginTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    std::unique_ptr<App> m_app;
    std::unique_ptr<QMainWindow> m_window;
    QzenReferencePlugin* m_plugin = nullptr;
    OpcUa_UInt16 m_ns = 0;

    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }

    QStringList targets() const
    {
        QStringList names;
        for (int r = 0; r < m_plugin->model()->rowCount(); ++r)
            names.append(m_plugin->model()->index(r, 1).data().toString());
        return names;
    }

    // Runs the action and waits for the browse result it leads to.
    template <typename F>
    void andWait(F action)
    {
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        action();
        QVERIFY(reset.wait(30000));
    }

    void select(const UaNodeId& nodeId, int nodeClass)
    {
        andWait([&] { m_plugin->currentNodeChanged(1, nodeId, nodeClass, UaNodeId()); });
    }

    // Refs.Chain shown by a selection, the bar empty, whatever the test before left.
    void selectChain()
    {
        if (!(m_plugin->shownNode() == node("Refs")) || m_plugin->model()->rowCount() == 0)
            select(node("Refs"), 1);
        select(node("Refs.Chain"), 1);
    }

    QModelIndex rowOf(const QString& target) const
    {
        const int r = targets().indexOf(target);
        return r < 0 ? QModelIndex() : m_plugin->model()->index(r, 1);
    }

    QStringList buttonTexts() const
    {
        QStringList texts;
        for (QWidget* w : m_plugin->historyButtons())
            texts.append(qobject_cast<QAbstractButton*>(w)->text());
        return texts;
    }

    // BrowseNext requests the server received.
    int browseNextCalls()
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;  // the test reads the server's request log itself
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("Inspect.RequestLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return -1;
        const UaVariant value(values[0].Value);
        int count = 0;
        for (OpcUa_Int32 i = 0; i < value.arrayElementCount(); ++i)
            count += QString::fromUtf8(value.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text())
                         .startsWith(QStringLiteral("BrowseNext"));
        return count;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start(
            {"--inspect", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/inspection_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "references-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
                m_ns = OpcUa_UInt16(i);
        QVERIFY(m_ns > 0);
        m_window = std::make_unique<QMainWindow>();
        m_app = std::make_unique<App>();
        m_app->addServer(1, QStringLiteral("Test Server"));
        m_app->m_session = m_session.get();
        m_app->m_types = std::make_unique<QzenTypeCache>(1, m_session.get());
        m_app->m_window = m_window.get();
        m_plugin = new QzenReferencePlugin;
        m_plugin->initialize(m_app.get());
        new QAbstractItemModelTester(m_plugin->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
            m_plugin->model());
        m_app->m_plugin = m_plugin;
    }

    void cleanupTestCase()
    {
        if (m_plugin) {
            m_plugin->cleanup();
            delete m_plugin;
        }
        if (m_app)
            m_app->m_types.reset();
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_app.reset();
        m_window.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // Each action's icon is the picture of its resource, row by row.
    void actionIcons()
    {
        const auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
        QList<QAction*> actions = m_plugin->findChildren<QAction*>();
        actions += m_plugin->dock()->findChildren<QAction*>();
        const auto action = [&](const QString& text) -> QAction* {
            for (QAction* a : actions)
                if (a->text() == text)
                    return a;
            return nullptr;
        };
        const struct {
            const char* text;
            const char* icon;
        } rows[] = {{"On/Off", ":/images/on.png"}, {"Refresh", ":/images/refresh.png"},
            {"Show Hierarchical References", ":/images/hierarchy.png"},
            {"Show Non Hierarchical References", ":/images/nonhierarchy.png"},
            {"Set Custom NodeId", ":/images/addtab.png"}};
        for (const auto& row : rows) {
            QAction* a = action(QLatin1String(row.text));
            QVERIFY2(a, row.text);
            QVERIFY2(QFile::exists(QLatin1String(row.icon)), row.icon);
            QVERIFY2(image(a->icon()) == image(QIcon(QLatin1String(row.icon))), row.text);
        }
        // On/Off: on.png in both states.
        QAction* onOff = m_plugin->onOffAction();
        const auto restore = qScopeGuard([onOff] { onOff->setChecked(true); });
        QVERIFY(onOff->isChecked());
        onOff->setChecked(false);
        QCOMPARE(image(onOff->icon()), image(QIcon(QStringLiteral(":/images/on.png"))));
        onOff->setChecked(true);
        QCOMPARE(image(onOff->icon()), image(QIcon(QStringLiteral(":/images/on.png"))));
    }

    void init() { m_app->m_settings.clear(); }

    void manyChildrenWithTheDefaults()
    {
        QCOMPARE(m_window->dockWidgetArea(m_plugin->dock()), Qt::RightDockWidgetArea);
        select(node("Refs.Many"), 1);
        const QStringList children = targets().filter(QRegularExpression(QStringLiteral("^C\\d{3}$")));
        QCOMPARE(children.size(), 250);
        QCOMPARE(children.first(), QStringLiteral("C000"));
        QCOMPARE(children.last(), QStringLiteral("C249"));
        const QModelIndex first = rowOf(QStringLiteral("C000"));
        QCOMPARE(first.data(QzenReferenceModel::IdRole).value<UaNodeId>(), node("Refs.Many.0"));
        QCOMPARE(first.data(QzenReferenceModel::NodeClassRole).toInt(), 2);
        QCOMPARE(m_plugin->model()->index(first.row(), 0).data().toString(), QStringLiteral("HasComponent"));
        QVERIFY(first.data(Qt::ToolTipRole).toString().contains(QStringLiteral("<td>Variable</td>")));
    }

    // A server that does not answer leaves the window answering: the browse waits on the plug-in's
    // job while the GUI thread handles its events and keeps the last list; the answer arrives later.
    void silentServerLeavesTheWindowAnswering()
    {
        select(node("Refs.Chain"), 1);
        const QStringList before = targets();
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Refs.Many"), 1, UaNodeId());
        int answered = 0;
        QTimer ticks;
        connect(&ticks, &QTimer::timeout, this, [&answered] { ++answered; });
        ticks.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(answered >= 20, 30000);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(targets(), before);
        m_server->resume();
        QVERIFY(reset.count() > 0 || reset.wait(30000));
        QCOMPARE(targets().filter(QRegularExpression(QStringLiteral("^C\\d{3}$"))).size(), 250);
    }

    // Another server's removal leaves the window and its pool alone: a browse waiting for the paused
    // server is not cut off. The shown server's removal takes its rows and its history with it, so
    // that nothing of a server that is gone can be followed or shown.
    void serverRemovedTakesOnlyItsOwnRows()
    {
        select(node("Refs.Chain"), 1);
        m_app->m_settings.insert(QStringLiteral("General.BrowseTimeout"), 5000);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Refs.Many"), 1, UaNodeId());
        m_plugin->serverRemoved(2);
        m_server->resume();
        QVERIFY(reset.count() > 0 || reset.wait(30000));
        QCOMPARE(targets().filter(QRegularExpression(QStringLiteral("^C\\d{3}$"))).size(), 250);
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("C001"))); });
        QCOMPARE(buttonTexts().size(), 2);
        m_plugin->view()->setCurrentIndex(m_plugin->model()->index(0, 1));
        m_app->m_notified.clear();
        m_app->m_selected = UaNodeId();

        m_plugin->serverRemoved(1);
        QVERIFY(targets().isEmpty());
        QVERIFY(buttonTexts().isEmpty());
        QVERIFY(m_plugin->shownNode().isNullId());
        m_plugin->sltItemActivated(m_plugin->view()->currentIndex());
        m_plugin->sltBrowseReference();
        m_plugin->sltShowInAddressSpace();
        QVERIFY(m_app->m_notified.isEmpty());
        QVERIFY(m_app->m_selected.isNullId());
    }

    // The session lost while a browse waits for the paused server: the emptied table stays empty when
    // that browse ends; a browse queued after the loss is shown.
    void browseEndingAfterTheSessionWasLost()
    {
        select(node("Refs.Chain"), 1);
        const QStringList chain = targets();
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        m_plugin->currentNodeChanged(1, node("Refs.Many"), 1, UaNodeId());
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->sessionStatusChanged(1, QzenConnectionInterrupted, {});
        QCOMPARE(m_plugin->model()->rowCount(), 0);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        // Queued behind the running browse: its result comes after that one's.
        m_plugin->currentNodeChanged(1, node("Refs.Chain"), 1, UaNodeId());
        m_server->resume();
        QVERIFY(reset.wait(30000));
        QCOMPARE(targets(), chain);
        QCOMPARE(reset.count(), 1);
    }

    void browseNextLimitReleasesTheContinuationPoint()
    {
        m_app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), 1);
        m_app->m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), 100);
        select(node("Refs.Many.0"), 2);
        const int before = browseNextCalls();
        select(node("Refs.Many"), 1);
        QCOMPARE(m_plugin->model()->rowCount(), 200);
        // One BrowseNext fetched, one released the point.
        QCOMPARE(browseNextCalls() - before, 2);
        const auto lines = m_app->lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.level == 100 && line.source == QStringLiteral("Reference Plugin")
                && line.text.contains(QStringLiteral("'General.MaxBrowseNextCalls'. Releasing current ContinuationPoint."));
        }));
    }

    void followAndGoBack()
    {
        select(node("Refs.Chain"), 1);
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1"))); });
        QVERIFY(targets().contains(QStringLiteral("Link2")));
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain"), QStringLiteral("Link1")}));
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link2"))); });
        QCOMPARE(buttonTexts().size(), 3);
        // The bar shows its buttons whole above its scroll bar, also in a low window.
        {
            QWidget* button = m_plugin->historyButtons().first();
            auto* bar = qobject_cast<QAbstractScrollArea*>(button->parentWidget()->parentWidget()->parentWidget());
            QVERIFY(bar);
            QWidget* dockContents = bar->parentWidget();
            QWidget* window = dockContents->window();
            window->resize(400, 160);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCoreApplication::processEvents();
            QVERIFY2(bar->viewport()->height() >= button->sizeHint().height(),
                qPrintable(QStringLiteral("viewport %1, button %2").arg(bar->viewport()->height()).arg(button->sizeHint().height())));
        }
        // Back to the start: one button left, the start browsed again.
        andWait([&] { qobject_cast<QAbstractButton*>(m_plugin->historyButtons().first())->click(); });
        QCOMPARE(buttonTexts().size(), 1);
        QVERIFY(targets().contains(QStringLiteral("Link1")));
        QCOMPARE(m_app->m_notified.last(), node("Refs.Chain"));
        // A selection in the address space empties the bar; a Refresh would keep it.
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1"))); });
        andWait([&] { m_plugin->sltRefreshTriggered(); });
        QCOMPARE(buttonTexts().size(), 2);
        select(node("Refs"), 1);
        QVERIFY(m_plugin->historyButtons().isEmpty());
    }

    // A history of more than ten nodes: a click on the twelfth button goes back to the
    // twelfth node and keeps the buttons before it.
    void longHistory()
    {
        m_plugin->directionBox()->setCurrentIndex(2);
        const auto restore = qScopeGuard([this] { m_plugin->directionBox()->setCurrentIndex(0); });
        select(node("Refs.Chain"), 1);
        for (int i = 0; i < 12; ++i)
        {
            const QString next = i % 2 ? QStringLiteral("Chain") : QStringLiteral("Link1");
            QVERIFY2(rowOf(next).isValid(), qPrintable(next));
            andWait([&] { m_plugin->sltItemActivated(rowOf(next)); });
        }
        QCOMPARE(buttonTexts().size(), 13);
        m_app->m_notified.clear();
        andWait([&] { qobject_cast<QAbstractButton*>(m_plugin->historyButtons().at(11))->click(); });
        QCOMPARE(buttonTexts().size(), 12);
        QCOMPARE(buttonTexts().last(), QStringLiteral("Link1"));
        QCOMPARE(m_app->m_notified.last(), node("Refs.Link1"));
        QCOMPARE(m_plugin->shownNode(), node("Refs.Link1"));
    }

    // A second reference followed while the first one's browse is on the way: the table still
    // shows the node left behind, whose targets are no targets of the node now current. Nothing
    // is followed, and the history names only the nodes really passed.
    void secondFollowBeforeTheRowsArrive()
    {
        select(node("Refs.Chain"), 1);
        const QStringList chain = targets();
        QVERIFY(chain.size() >= 2);
        const QString other = chain.at(chain.indexOf(QStringLiteral("Link1")) == 0 ? 1 : 0);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1")));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_app->m_notified.clear();
        m_plugin->sltItemActivated(rowOf(other));
        QVERIFY(m_app->m_notified.isEmpty());
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain"), QStringLiteral("Link1")}));
        m_server->resume();
        QVERIFY(reset.count() > 0 || reset.wait(30000));
        QVERIFY(targets().contains(QStringLiteral("Link2")));
        QCOMPARE(m_plugin->shownNode(), node("Refs.Link1"));
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain"), QStringLiteral("Link1")}));
    }

    // Back to the start before the followed node's rows arrive: each browse's rows keep or empty
    // the bar by what started it. The followed node's rows are not the last: the start's rows come
    // after them and leave the bar with the start's button.
    void backBeforeTheFollowedRowsArrive()
    {
        selectChain();
        const QStringList chain = targets();
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        const auto restore = qScopeGuard([this] { m_server->resume(); });
        m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1")));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain"), QStringLiteral("Link1")}));
        qobject_cast<QAbstractButton*>(m_plugin->historyButtons().first())->click();
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain")}));
        m_server->resume();
        QVERIFY(QTest::qWaitFor([&] { return reset.count() >= 2; }, 30000));
        QCOMPARE(m_plugin->model()->shownNode(), node("Refs.Chain"));
        QCOMPARE(targets(), chain);
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain")}));
        // A selection in the address space still empties the bar.
        select(node("Refs"), 1);
        QVERIFY(m_plugin->historyButtons().isEmpty());
    }

    // A node of another server selected while the bar still shows the history of the first: a
    // click on a history button before that node's rows arrive announces the node under the
    // server it belongs to, and the bar keeps that button once all rows have come.
    void historyButtonWhileAnotherServersBrowseRuns()
    {
        selectChain();
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1"))); });
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain"), QStringLiteral("Link1")}));
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        auto restore = qScopeGuard([this] { m_server->resume(); });
        m_plugin->currentNodeChanged(2, node("Refs"), 1, UaNodeId());
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_app->m_notified.clear();
        m_app->m_notifiedServers.clear();
        qobject_cast<QAbstractButton*>(m_plugin->historyButtons().first())->click();
        QCOMPARE(m_app->m_notified, QList<UaNodeId>({node("Refs.Chain")}));
        QCOMPARE(m_app->m_notifiedServers, QList<unsigned int>({1u}));
        m_server->resume();
        QVERIFY(QTest::qWaitFor([&] { return reset.count() >= 2; }, 30000));
        QCOMPARE(m_plugin->model()->shownServer(), 1u);
        QCOMPARE(m_plugin->model()->shownNode(), node("Refs.Chain"));
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain")}));
        select(node("Refs"), 1);
        QVERIFY(m_plugin->historyButtons().isEmpty());
    }

    // A selection in the address space and then Refresh, both before the selection's rows arrive:
    // the selection empties the bar, and the Refresh after it keeps it empty.
    void refreshAfterASelectionBeforeItsRows()
    {
        selectChain();
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1"))); });
        QCOMPARE(buttonTexts().size(), 2);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        auto restore = qScopeGuard([this] { m_server->resume(); });
        m_plugin->currentNodeChanged(1, node("Refs"), 1, UaNodeId());
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_plugin->sltRefreshTriggered();
        m_server->resume();
        QVERIFY(QTest::qWaitFor([&] { return reset.count() >= 2; }, 30000));
        QCOMPARE(m_plugin->model()->shownNode(), node("Refs"));
        QVERIFY(m_plugin->historyButtons().isEmpty());
    }

    // Refresh while the server is silent until the browse times out, with a filter and the
    // direction changed but not yet used: the failure is logged under the shown server, the
    // changed filter and direction stay as the user set them, and the bar keeps its history.
    void refreshTimingOutKeepsTheUnusedChoices()
    {
        selectChain();
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1"))); });
        QCOMPARE(buttonTexts().size(), 2);
        m_app->m_settings.insert(QStringLiteral("General.BrowseTimeout"), 1000);
        auto restore = qScopeGuard([this] {
            m_server->resume();
            m_plugin->nonHierarchicalAction()->setChecked(true);
            m_plugin->directionBox()->setCurrentIndex(0);
            // A timed-out call may close the connection: later tests need it back.
            QVERIFY(QTest::qWaitFor([this] {
                return m_session->connectionStatus() == UaClientSdk::UaClient::Connected && browseNextCalls() >= 0;
            }, 60000));
        });
        m_plugin->nonHierarchicalAction()->setChecked(false);
        m_plugin->directionBox()->setCurrentIndex(1);
        const int logged = m_app->lines().size();
        m_server->pause();
        andWait([&] { m_plugin->sltRefreshTriggered(); });
        const auto lines = m_app->lines();
        QVERIFY(std::any_of(lines.begin() + qMin(logged, lines.size()), lines.end(), [](const auto& line) {
            return line.projectServerId == 1 && line.source == QStringLiteral("Reference Plugin")
                && line.text.startsWith(QStringLiteral("Browse failed with error"));
        }));
        QVERIFY(!m_plugin->nonHierarchicalAction()->isChecked());
        QVERIFY(m_plugin->hierarchicalAction()->isChecked());
        QCOMPARE(m_plugin->directionBox()->currentIndex(), 1);
        QCOMPARE(buttonTexts(), QStringList({QStringLiteral("Chain"), QStringLiteral("Link1")}));
        QCOMPARE(m_plugin->shownNode(), node("Refs.Link1"));
    }

    // A browse that times out on a silent server ends there: no read of the node's name follows,
    // which would hold the window's worker for a call time-out more and log its failure.
    void timedOutBrowseReadsNothingMore()
    {
        select(node("Refs.Chain"), 1);
        m_app->m_settings.insert(QStringLiteral("General.BrowseTimeout"), 1000);
        auto restore = qScopeGuard([this] {
            m_server->resume();
            QVERIFY(QTest::qWaitFor([this] {
                return m_session->connectionStatus() == UaClientSdk::UaClient::Connected && browseNextCalls() >= 0;
            }, 60000));
        });
        const int logged = m_app->lines().size();
        m_server->pause();
        // A node whose name no test asked for before.
        andWait([&] { m_plugin->currentNodeChanged(1, node("Refs.Many.7"), 2, UaNodeId()); });
        const auto lines = m_app->lines();
        QStringList texts;
        for (auto line = lines.begin() + qMin(logged, lines.size()); line != lines.end(); ++line)
            texts.append(line->text);
        QVERIFY2(texts.filter(QStringLiteral("Browse failed with error")).size() == 1, qPrintable(texts.join('\n')));
        QVERIFY2(texts.filter(QStringLiteral("Reading type info failed")).isEmpty(), qPrintable(texts.join('\n')));
    }

    // The last button names the shown node: nothing is browsed, and the next selection in the
    // address space still empties the bar.
    void lastButtonThenSelectionEmptiesTheBar()
    {
        select(node("Refs.Chain"), 1);
        andWait([&] { m_plugin->sltItemActivated(rowOf(QStringLiteral("Link1"))); });
        QCOMPARE(buttonTexts().size(), 2);
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        qobject_cast<QAbstractButton*>(m_plugin->historyButtons().last())->click();
        QCOMPARE(buttonTexts().size(), 2);
        QCOMPARE(m_app->m_notified.last(), node("Refs.Link1"));
        select(node("Refs"), 1);
        QCOMPARE(reset.count(), 1);
        QVERIFY(m_plugin->historyButtons().isEmpty());
    }

    // The context menu's commands work on the current row.
    void browseReferenceTypeAndShowInAddressSpace()
    {
        select(node("Refs.Chain"), 1);
        const QModelIndex link = rowOf(QStringLiteral("Link1"));
        m_plugin->view()->setCurrentIndex(link);
        andWait([&] { m_plugin->sltBrowseReference(); });
        QCOMPARE(m_plugin->shownNode(), UaNodeId(OpcUaId_HasComponent, 0));
        QVERIFY(targets().contains(QStringLiteral("HasOrderedComponent")));
        m_plugin->view()->setCurrentIndex(m_plugin->model()->index(0, 0));
        const UaNodeId target = m_plugin->model()->index(0, 1).data(QzenReferenceModel::IdRole).value<UaNodeId>();
        m_plugin->sltShowInAddressSpace();
        QCOMPARE(m_app->m_selected, target);
    }

    void filtersAndDirection_data()
    {
        QTest::addColumn<bool>("hierarchical");
        QTest::addColumn<bool>("nonHierarchical");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("filter");
        QTest::addColumn<bool>("hasTypeDefinition");
        QTest::addColumn<bool>("hasParent");
        QTest::newRow("all forward") << true << true << 0 << 31 << true << false;
        QTest::newRow("hierarchical forward") << true << false << 0 << 33 << false << false;
        QTest::newRow("non-hierarchical forward") << false << true << 0 << 32 << true << false;
        QTest::newRow("none, both directions") << false << false << 2 << 0 << true << true;
        QTest::newRow("hierarchical inverse") << true << false << 1 << 33 << false << true;
    }

    void filtersAndDirection()
    {
        QFETCH(bool, hierarchical);
        QFETCH(bool, nonHierarchical);
        QFETCH(int, direction);
        QFETCH(int, filter);
        QFETCH(bool, hasTypeDefinition);
        QFETCH(bool, hasParent);
        if (m_plugin->shownNode() != node("Refs.Link2"))
            select(node("Refs.Link2"), 1);
        const int modified = m_app->m_modified;
        m_plugin->hierarchicalAction()->setChecked(hierarchical);
        m_plugin->nonHierarchicalAction()->setChecked(nonHierarchical);
        m_plugin->directionBox()->setCurrentIndex(direction);
        QCOMPARE(m_plugin->referenceTypeFilter(), filter);
        // A filter or direction change alone browses nothing; Refresh does.
        QVERIFY(m_app->m_modified > modified || (hierarchical && nonHierarchical && direction == 0));
        andWait([&] { m_plugin->sltRefreshTriggered(); });
        QCOMPARE(targets().contains(QStringLiteral("BaseObjectType")), hasTypeDefinition);
        QCOMPARE(targets().contains(QStringLiteral("Link1")), hasParent);
        m_plugin->hierarchicalAction()->setChecked(true);
        m_plugin->nonHierarchicalAction()->setChecked(true);
        m_plugin->directionBox()->setCurrentIndex(0);
    }

    // A target named by namespace URI is looked up in the server's table; one on another server or
    // in an unknown namespace is not followed.
    void expandedTargets()
    {
        QzenBrowseJob job(m_app.get(), 1, UaNodeId(), 31, 0, nullptr);
        const QStringList namespaces{QStringLiteral("http://opcfoundation.org/UA/"), QStringLiteral("urn:a"),
            QStringLiteral("urn:b")};
        struct Case {
            const char* uri;
            quint32 serverIndex;
            UaNodeId expected;
        };
        const Case cases[] = {{"", 0, UaNodeId(UaString("X"), 5)}, {"urn:b", 0, UaNodeId(UaString("X"), 2)},
            {"urn:unknown", 0, UaNodeId()}, {"urn:a", 3, UaNodeId()}};
        for (const Case& c : cases) {
            OpcUa_ReferenceDescription reference;
            OpcUa_ReferenceDescription_Initialize(&reference);
            reference.ReferenceTypeId.Identifier.Numeric = 35;
            reference.IsForward = OpcUa_True;
            UaNodeId(UaString("X"), 5).copyOut(&reference.NodeId.NodeId);
            setString(reference.NodeId.NamespaceUri, c.uri);
            reference.NodeId.ServerIndex = c.serverIndex;
            setString(reference.DisplayName.Text, "Target");
            reference.NodeClass = OpcUa_NodeClass_Object;
            // On a worker, as the job runs it: names missing from the type cache are read there.
            const ReferenceRow row = std::async(std::launch::async, [&] { return job.describe(reference, namespaces); }).get();
            OpcUa_ReferenceDescription_Clear(&reference);
            QCOMPARE(row.targetId, c.expected);
            QCOMPARE(row.targetNamespaceUri, QString::fromLatin1(c.uri));
            QCOMPARE(row.targetServerIndex, c.serverIndex);
            QCOMPARE(row.referenceName, QStringLiteral("Organizes"));
        }

        // Such a row is not followed: a log line, no navigation.
        ReferenceRow remote;
        remote.targetName = QStringLiteral("Remote");
        remote.targetServerIndex = 3;
        ReferenceRow unknown;
        unknown.targetName = QStringLiteral("Unknown");
        unknown.targetNamespaceUri = QStringLiteral("urn:unknown");
        // In place of the shown node's own rows.
        select(node("Refs.Chain"), 1);
        m_plugin->model()->setReferences({remote, unknown}, 1, node("Refs.Chain"));
        const int notified = m_app->m_notified.size();
        m_plugin->sltItemActivated(m_plugin->model()->index(0, 1));
        QCOMPARE(m_app->lines().last().text, QStringLiteral("The target of the reference is on another server (server index 3)."));
        m_plugin->sltItemActivated(m_plugin->model()->index(1, 1));
        QVERIFY(m_app->lines().last().text.contains(QStringLiteral("urn:unknown")));
        QCOMPARE(m_app->m_notified.size(), notified);
        QVERIFY(m_plugin->historyButtons().isEmpty());
    }

    // An inverse reference is named by its type's InverseName as the server gives it ("FedBy" of
    // the Feeds type) and followed back to its source.
    void inverseReference()
    {
        select(node("Refs.Classes.Access"), 2);
        m_plugin->directionBox()->setCurrentIndex(1);
        andWait([&] { m_plugin->sltRefreshTriggered(); });
        const QModelIndex source = rowOf(QStringLiteral("Object"));
        QVERIFY2(source.isValid(), qPrintable(targets().join(QLatin1Char(','))));
        QCOMPARE(m_plugin->model()->index(source.row(), 0).data().toString(), QStringLiteral("FedBy"));
        QVERIFY(source.data(Qt::ToolTipRole).toString().contains(QStringLiteral("<td>false</td>")));
        andWait([&] { m_plugin->sltItemActivated(source); });
        QCOMPARE(m_plugin->shownNode(), node("Refs.Classes.Object"));
        m_plugin->directionBox()->setCurrentIndex(0);
        andWait([&] { m_plugin->sltRefreshTriggered(); });
        // Forward, the same reference is named by the type's display name.
        const QModelIndex target = rowOf(QStringLiteral("Access"));
        QVERIFY2(target.isValid(), qPrintable(targets().join(QLatin1Char(','))));
        QCOMPARE(m_plugin->model()->index(target.row(), 0).data().toString(), QStringLiteral("Feeds"));
    }

    // The node class names of the tool tip; a value that is no node class shows its number.
    void toolTipNodeClassNames()
    {
        const struct
        {
            int nodeClass;
            const char* name;
        } rows[] = {{0, "Unspecified"}, {1, "Object"}, {16, "VariableType"}, {128, "View"}, {3, "Invalid (3)"},
            {256, "Invalid (256)"}};
        for (const auto& row : rows)
            QCOMPARE(QzenBrowseJob::nodeClassName(row.nodeClass), QString::fromLatin1(row.name));
    }

    // A target named by the server's namespace URI is found under the index the session knows.
    void targetByNamespaceUri()
    {
        select(node("Refs"), 1);
        QzenBrowseJob job(m_app.get(), 1, UaNodeId(), 31, 0, nullptr);
        QStringList namespaces;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            namespaces.append(QString::fromUtf8(UaString(&table[i]).utf8Text()));
        OpcUa_ReferenceDescription reference;
        OpcUa_ReferenceDescription_Initialize(&reference);
        reference.ReferenceTypeId.Identifier.Numeric = OpcUaId_Organizes;
        reference.IsForward = OpcUa_True;
        UaNodeId(UaString("Refs.Link1"), 0).copyOut(&reference.NodeId.NodeId);
        setString(reference.NodeId.NamespaceUri, TestServer::kNamespaceUri);
        setString(reference.DisplayName.Text, "Link1");
        reference.NodeClass = OpcUa_NodeClass_Object;
        const ReferenceRow row = job.describe(reference, namespaces);
        OpcUa_ReferenceDescription_Clear(&reference);
        m_plugin->model()->setReferences({row}, 1, node("Refs"));
        andWait([&] { m_plugin->sltItemActivated(m_plugin->model()->index(0, 1)); });
        QCOMPARE(m_app->m_notified.last(), node("Refs.Link1"));
        QCOMPARE(m_plugin->shownNode(), node("Refs.Link1"));
        QVERIFY(targets().contains(QStringLiteral("Link2")));
    }

    // Set Custom NodeId: the shown node preset, the node given browsed; nothing asked without servers.
    void setCustomNodeId()
    {
        kestrova::test::ScriptedQuestions questions;
        select(node("Refs.Chain"), 1);
        UaNodeId preset;
        questions.answerDialog([&](QDialog* dialog) {
            auto* nodeId = dialog->findChild<QzenWidgetNodeId*>();
            if (!nodeId)
                return int(QDialog::Rejected);
            preset = nodeId->nodeId(nullptr);
            nodeId->setNodeId(node("Refs.Link1"));
            return int(QDialog::Accepted);
        }, QStringLiteral("Set Custom NodeId"));
        andWait([&] { m_plugin->setCustomNodeIdAction()->trigger(); });
        QCOMPARE(preset, node("Refs.Chain"));
        QCOMPARE(m_plugin->shownNode(), node("Refs.Link1"));
        QVERIFY(targets().contains(QStringLiteral("Link2")));

        // Cancelled: nothing announced, nothing browsed, the table as it was.
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Set Custom NodeId"));
        const QStringList shown = targets();
        m_app->m_notified.clear();
        QSignalSpy reset(m_plugin->model(), &QAbstractItemModel::modelReset);
        m_plugin->setCustomNodeIdAction()->trigger();
        QCoreApplication::processEvents();
        QVERIFY(m_app->m_notified.isEmpty());
        QCOMPARE(reset.count(), 0);
        QCOMPARE(m_plugin->shownNode(), node("Refs.Link1"));
        QCOMPARE(targets(), shown);

        App empty;
        QzenReferencePlugin plugin;
        plugin.initialize(&empty);
        plugin.setCustomNodeIdAction()->trigger();
        QVERIFY(questions.asked().size() == 2);
    }

    // The table emptied by a session loss no longer shows its node: selecting that node again, as
    // the user does in the address space rebuilt after the reconnect, browses it again.
    void shownNodeSelectedAgainAfterTheSessionLoss()
    {
        if (!(m_plugin->shownNode() == node("Refs.Chain")) || m_plugin->model()->rowCount() == 0)
            select(node("Refs.Chain"), 1);
        const QStringList chain = targets();
        QVERIFY(!chain.isEmpty());
        m_plugin->sessionStatusChanged(1, QzenConnectionInterrupted, {});
        QCOMPARE(m_plugin->model()->rowCount(), 0);
        m_plugin->sessionStatusChanged(1, QzenConnected, {});
        select(node("Refs.Chain"), 1);
        QCOMPARE(targets(), chain);
    }

    // Switched off, the window ignores selections and keeps its table; switched on, it shows the
    // node selected last (the shown one again when that was it). Each switch marks the project.
    void onOffFollowsTheSelection()
    {
        const auto restore = qScopeGuard([this] { m_plugin->onOffAction()->setChecked(true); });
        if (!(m_plugin->shownNode() == node("Refs.Chain")) || m_plugin->model()->rowCount() == 0)
            select(node("Refs.Chain"), 1);
        const QStringList chain = targets();
        const int modified = m_app->m_modified;
        m_plugin->onOffAction()->setChecked(false);
        QCOMPARE(m_app->m_modified, modified + 1);
        m_plugin->currentNodeChanged(1, node("Refs.Many"), 1, UaNodeId());
        QCOMPARE(m_plugin->shownNode(), node("Refs.Chain"));
        QCOMPARE(targets(), chain);
        andWait([&] { m_plugin->onOffAction()->setChecked(true); });
        QCOMPARE(m_app->m_modified, modified + 2);
        QCOMPARE(m_plugin->shownNode(), node("Refs.Many"));
        QCOMPARE(targets().filter(QRegularExpression(QStringLiteral("^C\\d{3}$"))).size(), 250);

        // Away and back while off: the shown node is browsed again.
        m_plugin->onOffAction()->setChecked(false);
        m_plugin->currentNodeChanged(1, node("Refs.Chain"), 1, UaNodeId());
        m_plugin->currentNodeChanged(1, node("Refs.Many"), 1, UaNodeId());
        andWait([&] { m_plugin->onOffAction()->setChecked(true); });
        QCOMPARE(m_plugin->shownNode(), node("Refs.Many"));
        QCOMPARE(targets().filter(QRegularExpression(QStringLiteral("^C\\d{3}$"))).size(), 250);
    }

    void sessionLossAndProject()
    {
        if (!(m_plugin->shownNode() == node("Refs.Chain")) || m_plugin->model()->rowCount() == 0)
            select(node("Refs.Chain"), 1);
        m_plugin->sessionStatusChanged(2, QzenDisconnected, {});
        QVERIFY(m_plugin->model()->rowCount() > 0);
        m_plugin->sessionStatusChanged(1, QzenConnectionInterrupted, {});
        QCOMPARE(m_plugin->model()->rowCount(), 0);

        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        m_plugin->nonHierarchicalAction()->setChecked(false);
        m_plugin->directionBox()->setCurrentIndex(2);
        m_plugin->saveProject(&settings);
        m_plugin->nonHierarchicalAction()->setChecked(true);
        m_plugin->directionBox()->setCurrentIndex(0);
        m_plugin->loadProject(&settings, {});
        QVERIFY(!m_plugin->nonHierarchicalAction()->isChecked());
        QCOMPARE(m_plugin->directionBox()->currentIndex(), 2);
        QVERIFY(m_plugin->onOffAction()->isChecked());
    }
};

KESTROVA_GUI_TEST_MAIN(ReferencePluginTest)
#include "referenceplugin_test.moc"
