// The performance document's runs against the node-opcua test server: the result tabs, curves,
// colours and log lines, unreadable nodes, stop, server removal and closing during a run; a
// recursive drop answered after the start.
#include "guitest.h"
#include "plainsession.h"
#include "performance_testsupport.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzennodemodel.h>
#include <qzenperformancejob.h>
#include <qzenperformancedocument.h>
#include <qzenperformanceplots.h>

#include <app/qzennodedragdata.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <qwt_plot.h>
#include <qwt_symbol.h>

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

class RunApp : public TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    UaSession* m_session = nullptr;
};

// Holds the server's answers for a scope: paused at once, resumed at the end (also after a failed check).
struct HeldServer
{
    explicit HeldServer(TestServer* held) : server(held) { server->pause(); }
    ~HeldServer()
    {
        if (server->paused())
            server->resume();
    }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;
    TestServer* server;
};

QList<UaNodeId> perfNodes(int count)
{
    return numberedNodes(QStringLiteral("Perf."), 1, count);
}

QStringList tabTitles(QTabWidget* tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

QList<const QwtPlotItem*> items(QwtPlot* plot, int rtti)
{
    QList<const QwtPlotItem*> found;
    for (const QwtPlotItem* item : plot->itemList())
        if (item->rtti() == rtti)
            found.append(item);
    return found;
}

} // namespace

class PerformanceRunTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    std::unique_ptr<RunApp> m_app;

    std::unique_ptr<QzenPerformanceDocument> newDocument(const QList<UaNodeId>& nodes, const QString& counts,
                                                         const char* test)
    {
        auto document = std::make_unique<QzenPerformanceDocument>(m_app.get());
        document->nodeModel()->addNodes(0, nodes);
        child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->setText(counts);
        child<QCheckBox>(document.get(), test)->setChecked(true);
        return document;
    }

    QStringList logged(const QRegularExpression& pattern) const
    {
        QStringList found;
        for (const auto& line : m_app->lines())
            if (pattern.match(line.text).hasMatch())
                found << line.text;
        return found;
    }

    // Starts a long run and returns when its first test is under way.
    void startLongRun(QzenPerformanceDocument* document)
    {
        child<QSpinBox>(document, "m_pSpinBox_Cycles")->setValue(999999);
        child<QPushButton>(document, "m_pPushButton_Start")->click();
        auto* status = child<QLabel>(document, "label_status");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("Nodes")), 60000);
        QVERIFY(document->isRunning());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/perf_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "perfdocument").isGood());
    }

    void init()
    {
        m_app = std::make_unique<RunApp>();
        m_app->m_session = m_session.get();
        m_app->addServer(0, QStringLiteral("Test Server"));
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), true);
    }

    void cleanup() { m_app.reset(); }

    void cleanupTestCase()
    {
        if (m_session)
        {
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // Read only, "100,250", 10 cycles over the 150 nodes (reused), twice in one document.
    void readRunShowsTabsCurvesAndLogLines()
    {
        auto document = newDocument(perfNodes(150), QStringLiteral("100,250"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(10);
        auto* tabs = child<QTabWidget>(document.get(), "m_pTabWidget");
        auto* bar = child<QProgressBar>(document.get(), "m_pProgressBar");
        auto* read = child<QwtPlot>(document.get(), "m_pPlot_Read");
        auto* cumulative = child<QwtPlot>(document.get(), "m_pPlot_Cumulative");
        QCOMPARE(tabTitles(tabs), QStringList{QStringLiteral("Cumulative")});

        const QStringList colours[] = {{QStringLiteral("black"), QStringLiteral("crimson")},
                                       {QStringLiteral("blueviolet"), QStringLiteral("tomato")}};
        for (int run = 0; run < 2; ++run)
        {
            child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
            QVERIFY(document->isRunning());
            QVERIFY(child<QPushButton>(document.get(), "m_pPushButton_Stop")->isEnabled());
            QCOMPARE(bar->maximum(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
            QCOMPARE(bar->value(), 2);
            QCOMPARE(tabTitles(tabs), (QStringList{QStringLiteral("Cumulative"), QStringLiteral("Read")}));

            const QList<const QwtPlotItem*> perCount = items(read, QzenPlotCurve::Rtti);
            QCOMPARE(perCount.size(), 2);
            for (int i = 0; i < 2; ++i)
            {
                const auto* curve = static_cast<const QzenPlotCurve*>(perCount.at(i));
                QCOMPARE(curve->title().text(), i == 0 ? QStringLiteral("Read (100 Nodes)") : QStringLiteral("Read (250 Nodes)"));
                QCOMPARE(curve->pen().color(), QColor(colours[run].at(i)));
                QCOMPARE(int(curve->dataSize()), 10);
                QCOMPARE(curve->sample(0).x(), 1.0);
                QCOMPARE(curve->sample(9).x(), 10.0);
            }
            QCOMPARE(items(read, QwtPlotItem::Rtti_PlotCurve).size(), 0);

            const QList<const QwtPlotItem*> averages = items(cumulative, QwtPlotItem::Rtti_PlotCurve);
            QCOMPARE(averages.size(), 1);
            const auto* average = static_cast<const QwtPlotCurve*>(averages.first());
            QCOMPARE(average->title().text(), QStringLiteral("Read"));
            QCOMPARE(average->pen().color(), QColor("blue"));
            QVERIFY(average->testItemAttribute(QwtPlotItem::Legend));
            QCOMPARE(int(average->dataSize()), 2);
            QCOMPARE(average->sample(0).x(), 100.0);
            QCOMPARE(average->sample(1).x(), 250.0);
            const QList<const QwtPlotItem*> strokes = items(cumulative, QzenPlotCurve::Rtti);
            QCOMPARE(strokes.size(), 2);
            for (int i = 0; i < 2; ++i)
            {
                const auto* stroke = static_cast<const QzenPlotCurve*>(strokes.at(i));
                QCOMPARE(stroke->title().text(), QStringLiteral("Read"));
                QCOMPARE(stroke->pen().color(), QColor("blue"));
                QCOMPARE(stroke->pen().style(), Qt::DotLine);
                QVERIFY(!stroke->testItemAttribute(QwtPlotItem::Legend));
                QCOMPARE(stroke->symbol()->style(), QwtSymbol::Cross);
                QCOMPARE(stroke->nodeCount(), i == 0 ? 100 : 250);
                QVERIFY(stroke->minimum() <= stroke->average() && stroke->average() <= stroke->maximum());
                QCOMPARE(stroke->average(), average->sample(i).y());
            }

            const QStringList lines = logged(QRegularExpression(
                QStringLiteral("^Read \\(NodeCount=(100|250), Cycles=10\\): Avg=\\S+ Min=\\S+ Max=\\S+$")));
            QCOMPARE(lines.size(), 2 * (run + 1));
            QVERIFY(lines.at(2 * run).contains(QStringLiteral("NodeCount=100")));
            QVERIFY(lines.at(2 * run + 1).contains(QStringLiteral("NodeCount=250")));
            for (const auto& line : m_app->lines())
                if (line.text.startsWith(QStringLiteral("Read (NodeCount")))
                {
                    QCOMPARE(line.level, int(LogInformation));
                    QCOMPARE(line.projectServerId, 0);
                    QCOMPARE(line.source, QStringLiteral("Performance Plugin"));
                }
        }
        QCOMPARE(child<QLabel>(document.get(), "label_status")->text(), QStringLiteral("Ready"));
    }

    // Duration mode: one "Create + Delete Monitored Items" tab; Subscribe shows beside it.
    void durationRunOfMonitoredItemsAndSubscribe()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.EnableSubscribeTest"), true);
        auto document = newDocument(perfNodes(20), QStringLiteral("10"), "m_pCheckBox_Monitored");
        child<QCheckBox>(document.get(), "m_pCheckBox_Subscribe")->setChecked(true);
        child<QRadioButton>(document.get(), "m_pRadioButton_Duration")->setChecked(true);
        child<QTimeEdit>(document.get(), "m_pTimeEdit_Time")->setTime(QTime(0, 0, 1));
        child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(tabTitles(child<QTabWidget>(document.get(), "m_pTabWidget")),
                 (QStringList{QStringLiteral("Cumulative"), QStringLiteral("Create + Delete Monitored Items"),
                              QStringLiteral("Subscribe")}));
        auto* created = child<QwtPlot>(document.get(), "m_pPlot_CreateMonitored");
        const QList<const QwtPlotItem*> perTest = items(created, QzenPlotCurve::Rtti);
        QCOMPARE(perTest.size(), 1);
        QCOMPARE(static_cast<const QzenPlotCurve*>(perTest.first())->mode(), 1);
        QCOMPARE(static_cast<const QzenPlotCurve*>(perTest.first())->pen().color(), QColor("lightseagreen"));
        QCOMPARE(logged(QRegularExpression(QStringLiteral(
                            "^Create \\+ Delete Monitored Items \\(NodeCount=10, Time=\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\): Service Calls=\\d+$")))
                     .size(),
                 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral(
                            "^Subscribe \\(NodeCount=10, Cycles=\\d+, Total Values=\\d+\\): Avg=\\S+ Min=\\S+ Max=\\S+$")))
                     .size(),
                 1);
        const QList<const QwtPlotItem*> subscribe =
            items(child<QwtPlot>(document.get(), "m_pPlot_Subscribe"), QzenPlotCurveSubscribe::Rtti);
        QCOMPARE(subscribe.size(), 1);
        const auto* curve = static_cast<const QzenPlotCurveSubscribe*>(subscribe.first());
        QCOMPARE(curve->title().text(), QStringLiteral("Subscribe (10 Nodes)"));
        QCOMPARE(curve->notificationCounts().size(), int(curve->dataSize()));
        QCOMPARE(child<QwtPlot>(document.get(), "m_pPlot_Read")->axisTitle(QwtPlot::xBottom).text(),
                 QStringLiteral("<b>Node Count</b>"));
    }

    // A node that cannot be read leaves the list before the job gets the nodes.
    void unreadableNodeLeavesBeforeTheRun()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), false);
        QList<UaNodeId> nodes = perfNodes(4);
        nodes.insert(2, UaNodeId(UaString("Perf.Missing"), 1));
        auto document = newDocument(nodes, QStringLiteral("4"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(document->nodeModel()->rowCount(), 4);
        QCOMPARE(child<QLabel>(document.get(), "m_pLabel_NodeCount")->text(), QStringLiteral("Nodes in List: 4"));
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Could not read value attribute"))).size(), 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=4, Cycles=2\\)"))).size(), 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Configuration error"))).size(), 0);
    }

    // Refresh Values still on its way (the server held) when a node is added and the test is
    // started: the run waits for the start's own read, so the node added since leaves when it
    // cannot be read instead of being run unread.
    void startWhileARefreshIsOnItsWay()
    {
        auto document = newDocument(perfNodes(3), QStringLiteral("4"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        QSignalSpy refreshed(document->nodeModel(), &QzenNodeModel::sigRefreshFinished);
        {
            const HeldServer held(m_server.get());
            child<QPushButton>(document.get(), "m_pPushButton_RefreshValues")->click();
            child<QPushButton>(document.get(), "m_pPushButton_RefreshValues")->click();
            document->nodeModel()->addNodes(0, {UaNodeId(UaString("Perf.Missing"), 1)});
            QCOMPARE(document->nodeModel()->rowCount(), 4);
            child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
            QVERIFY(document->isRunning());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(refreshed.count(), 3);
        QCOMPARE(document->nodeModel()->rowCount(), 3);
        // Left before the run began, not after it.
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^(Could not read value attribute|Start performance test)"))),
                 (QStringList{QStringLiteral("Could not read value attribute of node Unknown Server "
                                             "(NS1|String|Perf.Missing), removing it"),
                              QStringLiteral("Start performance test")}));
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=4, Cycles=2\\)"))).size(), 1);
    }

    // Closing while a read of the node values is held by the server, from Refresh Values or from a
    // start that waits for it: the close ends within its bound, and the session serves the next run.
    void closingWhileTheValuesAreRead_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("refresh") << false;
        QTest::newRow("start") << true;
    }
    void closingWhileTheValuesAreRead()
    {
        QFETCH(bool, started);
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 2000);
        {
            auto document = newDocument(perfNodes(3), QStringLiteral("3"), "m_pCheckBox_Write");
            const HeldServer held(m_server.get());
            child<QPushButton>(document.get(), started ? "m_pPushButton_Start" : "m_pPushButton_RefreshValues")->click();
            QVERIFY(document->nodeModel()->isBusy());
            QElapsedTimer closing;
            closing.start();
            document.reset();
            QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
        }
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        auto next = newDocument(perfNodes(3), QStringLiteral("3"), "m_pCheckBox_Read");
        child<QSpinBox>(next.get(), "m_pSpinBox_Cycles")->setValue(2);
        child<QPushButton>(next.get(), "m_pPushButton_Start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!next->isRunning(), 120000);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=3, Cycles=2\\)"))).size(), 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Write"))).size(), 0);
    }

    // Refresh Values on a server that does not answer until the call times out: the rows and an
    // edit of the form not yet used stay as they were, the failure is logged for the server.
    void refreshThatTimesOutKeepsRowsAndForm()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        auto document = newDocument(perfNodes(3), QStringLiteral("3"), "m_pCheckBox_Read");
        auto* counts = child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts");
        counts->setText(QStringLiteral("1,2,"));
        QSignalSpy refreshed(document->nodeModel(), &QzenNodeModel::sigRefreshFinished);
        {
            const HeldServer held(m_server.get());
            child<QPushButton>(document.get(), "m_pPushButton_RefreshValues")->click();
            QVERIFY(refreshed.wait(30000));
        }
        QCOMPARE(document->nodeModel()->rowCount(), 3);
        QCOMPARE(counts->text(), QStringLiteral("1,2,"));
        QVERIFY(child<QPushButton>(document.get(), "m_pPushButton_Start")->isEnabled());
        int errors = 0;
        for (const auto& line : m_app->lines())
            if (line.text.startsWith(QStringLiteral("UaSession::read() returned error (BadTimeout")))
                errors += line.projectServerId == 0 ? 1 : 100;
        QCOMPARE(errors, 1);
    }

    // A recursive drop whose browse answers after Start, the server held between the two: the
    // nodes it found would be shown without being run, so they are not added, and that is told.
    void recursiveDropAnsweredAfterTheStart()
    {
        auto document = newDocument(perfNodes(4), QStringLiteral("4"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Recursively Add Nodes"));
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(0, {{UaNodeId(UaString("PerfGroup"), 1), QStringLiteral("PerfGroup"), 1}}));
        QSignalSpy dropped(document->nodeModel(), &QzenNodeModel::sigDropFinished);
        {
            const HeldServer held(m_server.get());
            QVERIFY(document->nodeModel()->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
            child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
            QVERIFY(document->isRunning());
        }
        QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(document->nodeModel()->rowCount(), 4);
        QCOMPARE(logged(QRegularExpression(QStringLiteral(
                            "^A test was started before the variables below 'NS1\\|String\\|PerfGroup' were found, "
                            "3 nodes not added$")))
                     .size(),
                 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=4, Cycles=2\\)"))).size(), 1);
        // Once the run ended, the same drop adds them.
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Recursively Add Nodes"));
        QVERIFY(document->nodeModel()->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 2, 60000);
        QCOMPARE(document->nodeModel()->rowCount(), 7);
    }

    void stopEndsTheRun()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Write");
        startLongRun(document.get());
        if (QTest::currentTestFailed())
            return;
        child<QPushButton>(document.get(), "m_pPushButton_Stop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 60000);
        QVERIFY(child<QPushButton>(document.get(), "m_pPushButton_Start")->isEnabled());
        QVERIFY(!child<QPushButton>(document.get(), "m_pPushButton_Stop")->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Config")->isEnabled());
        QCOMPARE(document->nodeModel()->rowCount(), 10);
        // What was measured before the stop is shown.
        QCOMPARE(tabTitles(child<QTabWidget>(document.get(), "m_pTabWidget")),
                 (QStringList{QStringLiteral("Cumulative"), QStringLiteral("Write")}));
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Write \\(NodeCount=10, Cycles=\\d+\\): Avg="))).size(), 1);
        QCOMPARE(child<QLabel>(document.get(), "label_status")->text(), QStringLiteral("Ready"));
    }

    // A project whose saved server is gone: its nodes come back without a server, and no run goes
    // to another server of the project (here server 0) with them.
    void nodesOfAServerThatIsGoneDoNotRun()
    {
        QTemporaryDir dir;
        QSettings file(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
        {
            auto saved = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Write");
            saved->saveDocument(&file);
        }
        auto document = std::make_unique<QzenPerformanceDocument>(m_app.get());
        document->restoreDocument(&file, {{5, 0}}); // the saved server 0 is not in the project
        QCOMPARE(document->serverId(), -1);
        QCOMPARE(document->nodeModel()->rowCount(), 10);
        auto* start = child<QPushButton>(document.get(), "m_pPushButton_Start");
        QVERIFY(!start->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(document.get(), "sltStart"));
        QVERIFY(!document->isRunning());
        QCoreApplication::processEvents();
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Start performance test"))).size(), 0);
        QCOMPARE(tabTitles(child<QTabWidget>(document.get(), "m_pTabWidget")), QStringList{QStringLiteral("Cumulative")});
        // Nodes dropped from a server give the list that server again, and it can start.
        document->nodeModel()->removeRows(0, 10);
        document->nodeModel()->addNodes(0, perfNodes(10));
        QVERIFY(start->isEnabled());
    }

    // One node count fails (its third node cannot be written): the count before it is shown, and
    // the failure is told.
    void failedNodeCountLeavesTheOthersShown()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), false);
        QList<UaNodeId> nodes = perfNodes(2);
        nodes.append(UaNodeId(UaString("Perf.ReadOnly"), 1));
        auto document = newDocument(nodes, QStringLiteral("2,3"), "m_pCheckBox_Write");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(3);
        child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(tabTitles(child<QTabWidget>(document.get(), "m_pTabWidget")),
                 (QStringList{QStringLiteral("Cumulative"), QStringLiteral("Write")}));
        const QList<const QwtPlotItem*> curves = items(child<QwtPlot>(document.get(), "m_pPlot_Write"), QzenPlotCurve::Rtti);
        QCOMPARE(curves.size(), 1);
        QCOMPARE(curves.first()->title().text(), QStringLiteral("Write (2 Nodes)"));
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Write \\(NodeCount=2, Cycles=3\\): Avg="))).size(), 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Write \\(NodeCount=3"))).size(), 0);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("BadNotWritable.*Perf.ReadOnly.*Test will be aborted"))).size(), 1);
        QCOMPARE(document->nodeModel()->rowCount(), 3);
    }

    // A stop before the job has begun (the values are still being read) is kept: nothing runs.
    void stopBeforeTheRunBegins()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
        child<QPushButton>(document.get(), "m_pPushButton_Stop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 60000);
        QCOMPARE(tabTitles(child<QTabWidget>(document.get(), "m_pTabWidget")), QStringList{QStringLiteral("Cumulative")});
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount"))).size(), 0);
        QVERIFY(child<QPushButton>(document.get(), "m_pPushButton_Start")->isEnabled());
    }

    // Node counts the run cannot use (0, or too big for an int) are refused by Start with a
    // warning naming them: nothing is read or run, the form stays as it was.
    void startRefusesNodeCountsTheRunCannotUse_data()
    {
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("item");
        QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("0");
        QTest::newRow("zero among others") << QStringLiteral("10,,0,5") << QStringLiteral("0");
        QTest::newRow("too big for an int") << QStringLiteral("99999999999") << QStringLiteral("99999999999");
        QTest::newRow("leading zeros, too big") << QStringLiteral("5,002147483648") << QStringLiteral("002147483648");
    }
    void startRefusesNodeCountsTheRunCannotUse()
    {
        QFETCH(QString, counts);
        QFETCH(QString, item);
        auto document = newDocument(perfNodes(10), counts, "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        auto* start = child<QPushButton>(document.get(), "m_pPushButton_Start");
        auto* bar = child<QProgressBar>(document.get(), "m_pProgressBar");
        const int maximum = bar->maximum();
        const int value = bar->value();
        QVERIFY(start->isEnabled());
        QSignalSpy refreshed(document->nodeModel(), &QzenNodeModel::sigRefreshFinished);
        start->click();
        QVERIFY(!document->isRunning());
        QVERIFY(!document->nodeModel()->isBusy());
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.count(), 0);
        QVERIFY(start->isEnabled());
        QVERIFY(!child<QPushButton>(document.get(), "m_pPushButton_Stop")->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Config")->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Nodes")->isEnabled());
        QCOMPARE(child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->text(), counts);
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), value);
        QCOMPARE(document->nodeModel()->rowCount(), 10);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^(Reading current node values|Start performance test)"))).size(), 0);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^The node counts '%1' hold '%2', which is not a node count "
                                                          "from 1 to 2147483647; the test is not started$")
                                               .arg(QRegularExpression::escape(counts), QRegularExpression::escape(item))))
                     .size(),
                 1);
    }

    // The start's own read of the node values times out (the server held): the run does not start
    // on values it could not read; the failure is told for the server, the form is idle again and
    // the rows, counts and progress bar are as before. The next start runs.
    void startWhoseReadFailsDoesNotRun()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        auto document = newDocument(perfNodes(3), QStringLiteral("3"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        auto* start = child<QPushButton>(document.get(), "m_pPushButton_Start");
        auto* stop = child<QPushButton>(document.get(), "m_pPushButton_Stop");
        auto* bar = child<QProgressBar>(document.get(), "m_pProgressBar");
        auto* status = child<QLabel>(document.get(), "label_status");
        const int maximum = bar->maximum();
        const int value = bar->value();
        const QString statusText = status->text();
        QSignalSpy refreshed(document->nodeModel(), &QzenNodeModel::sigRefreshFinished);
        {
            const HeldServer held(m_server.get());
            start->click();
            QVERIFY(document->isRunning());
            QVERIFY(stop->isEnabled());
            QVERIFY(refreshed.wait(30000));
        }
        QVERIFY(!document->isRunning());
        QVERIFY(!document->nodeModel()->isLocked());
        QVERIFY(start->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Config")->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Nodes")->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Actions")->isEnabled());
        QCOMPARE(document->nodeModel()->rowCount(), 3);
        QCOMPARE(child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->text(), QStringLiteral("3"));
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), value);
        QCOMPARE(status->text(), statusText);
        QCOMPARE(tabTitles(child<QTabWidget>(document.get(), "m_pTabWidget")), QStringList{QStringLiteral("Cumulative")});
        QCoreApplication::processEvents();
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Start performance test"))).size(), 0);
        int told = 0;
        for (const auto& line : m_app->lines())
            if (line.text.startsWith(QStringLiteral("The node values could not be read (BadTimeout"))
                && line.text.endsWith(QStringLiteral("); the test is not started")))
                told += line.projectServerId == 0 ? 1 : 100;
        QCOMPARE(told, 1);
        // The dropped job is out of reach: a status change of the session and a Stop pass it by.
        document->sessionStatusChanged(QzenConnected, NamespaceMap());
        document->sltStop();
        QVERIFY(!document->isRunning());

        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=3, Cycles=2\\)"))).size(), 1);
    }

    // A second Start, and Stop twice, before the answer of the start's read (the server held): one
    // read, no run after the stop, the form idle again; without the stop, one run.
    void secondClickBeforeTheStartsRead_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("second start") << false;
        QTest::newRow("stop twice") << true;
    }
    void secondClickBeforeTheStartsRead()
    {
        QFETCH(bool, stopped);
        auto document = newDocument(perfNodes(4), QStringLiteral("4"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        const quint64 before = document->nodeModel()->lastRefresh();
        QSignalSpy refreshed(document->nodeModel(), &QzenNodeModel::sigRefreshFinished);
        {
            const HeldServer held(m_server.get());
            child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
            QVERIFY(QMetaObject::invokeMethod(document.get(), "sltStart"));
            if (stopped) {
                child<QPushButton>(document.get(), "m_pPushButton_Stop")->click();
                QVERIFY(QMetaObject::invokeMethod(document.get(), "sltStop"));
            }
            QVERIFY(document->isRunning());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        QCOMPARE(document->nodeModel()->lastRefresh(), before + 1);
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=4, Cycles=2\\)"))).size(), stopped ? 0 : 1);
        QVERIFY(child<QPushButton>(document.get(), "m_pPushButton_Start")->isEnabled());
        QVERIFY(!child<QPushButton>(document.get(), "m_pPushButton_Stop")->isEnabled());
        QCOMPARE(document->nodeModel()->rowCount(), 4);
    }

    // Stop, twice, while the server holds the running call: the run ends within the call time-out,
    // the form is idle, the rows stay and the results before the stop are shown, with no deviation
    // warning.
    void stopWhileTheServerIsHeld()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 2000);
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        startLongRun(document.get());
        if (QTest::currentTestFailed())
            return;
        {
            const HeldServer held(m_server.get());
            child<QPushButton>(document.get(), "m_pPushButton_Stop")->click();
            QVERIFY(QMetaObject::invokeMethod(document.get(), "sltStop"));
            QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 30000);
        }
        QVERIFY(child<QPushButton>(document.get(), "m_pPushButton_Start")->isEnabled());
        QVERIFY(!child<QPushButton>(document.get(), "m_pPushButton_Stop")->isEnabled());
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Config")->isEnabled());
        QCOMPARE(document->nodeModel()->rowCount(), 10);
        QCOMPARE(child<QLabel>(document.get(), "label_status")->text(), QStringLiteral("Ready"));
        // What was measured before the stop is shown, once.
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=10, Cycles=\\d+\\): Avg="))).size(), 1);
        // The held call is in the loop's time but in no measured value: a stopped loop is not compared.
        QCOMPARE(logged(QRegularExpression(QStringLiteral("Deviation to reference measure"))), QStringList());
    }

    // A namespace change during a run waits for its end (the run shares the node records); a
    // disconnection ends the run.
    void namespaceChangeWaitsAndDisconnectionEndsTheRun()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        startLongRun(document.get());
        if (QTest::currentTestFailed())
            return;
        document->sessionStatusChanged(QzenConnected, NamespaceMap{{1, 3}});
        QCOMPARE(document->nodeModel()->nodes().at(0)->nodeId.nsIndex(), OpcUa_UInt16(1));
        document->sessionStatusChanged(QzenDisconnected, NamespaceMap{});
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 60000);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Server is disconnected - Test will be aborted!"))).size(), 1);
        QCOMPARE(document->nodeModel()->rowCount(), 10);
        for (const QzenPerformanceNode* node : document->nodeModel()->nodes())
            QCOMPARE(node->nodeId.nsIndex(), OpcUa_UInt16(3));
    }

    // The removal waits for the run's end, then empties the list.
    void serverRemovedDuringRun()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        startLongRun(document.get());
        if (QTest::currentTestFailed())
            return;
        document->serverRemoved();
        QVERIFY(!document->isRunning());
        QCOMPARE(document->nodeModel()->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(logged(QRegularExpression(QStringLiteral("^Server removed - Test will be aborted!"))).size(),
                                  1, 30000);
    }

    // The server removed while the values of a Start are read (the server held): the run never
    // began, so the results of the run before, the progress and the status stay as they were; the
    // list is emptied as for any removal.
    void serverRemovedWhileTheStartsValuesAreRead()
    {
        auto document = newDocument(perfNodes(3), QStringLiteral("3"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(2);
        auto* start = child<QPushButton>(document.get(), "m_pPushButton_Start");
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 120000);
        auto* tabs = child<QTabWidget>(document.get(), "m_pTabWidget");
        auto* bar = child<QProgressBar>(document.get(), "m_pProgressBar");
        auto* status = child<QLabel>(document.get(), "label_status");
        auto* readPlot = child<QwtPlot>(document.get(), "m_pPlot_Read");
        const QStringList shown = tabTitles(tabs);
        QCOMPARE(shown, (QStringList{QStringLiteral("Cumulative"), QStringLiteral("Read")}));
        const int curves = items(readPlot, QzenPlotCurve::Rtti).size();
        QVERIFY(curves > 0);
        const int maximum = bar->maximum();
        const int value = bar->value();
        const QString statusText = status->text();
        {
            const HeldServer held(m_server.get());
            child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(3);
            start->click();
            QVERIFY(document->isRunning());
            QVERIFY(document->serverRemoved());
        }
        QVERIFY(!document->isRunning());
        QCOMPARE(document->nodeModel()->rowCount(), 0);
        QCOMPARE(tabTitles(tabs), shown);
        QCOMPARE(items(readPlot, QzenPlotCurve::Rtti).size(), curves);
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), value);
        QCOMPARE(status->text(), statusText);
        QVERIFY(child<QWidget>(document.get(), "m_pFrame_Config")->isEnabled());
        QVERIFY(!child<QPushButton>(document.get(), "m_pPushButton_Stop")->isEnabled());
    }

    // The removal's wait answers the calls posted to the document; one of them asking for the
    // removal again is refused at once, and the first still returns only after the run's end.
    void serverRemovedRefusesReentry()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        startLongRun(document.get());
        if (QTest::currentTestFailed())
            return;
        int inner = -1;
        bool innerDuringTheWait = false;
        QMetaObject::invokeMethod(
            document.get(),
            [&] {
                innerDuringTheWait = document->isWaiting() && document->isRunning();
                inner = document->serverRemoved() ? 1 : 0;
            },
            Qt::QueuedConnection);
        QVERIFY(document->serverRemoved());
        QVERIFY(innerDuringTheWait);
        QCOMPARE(inner, 0);
        QVERIFY(!document->isRunning());
        QVERIFY(!document->isWaiting());
        QCOMPARE(document->nodeModel()->rowCount(), 0);
    }

    // Closing a document during a run stops the run and returns (no wait on a blocked run).
    void closingDuringRun()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_ReadReg");
        startLongRun(document.get());
        if (QTest::currentTestFailed())
            return;
        document.reset();
        // The session is free for the next run.
        auto next = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        child<QSpinBox>(next.get(), "m_pSpinBox_Cycles")->setValue(2);
        child<QPushButton>(next.get(), "m_pPushButton_Start")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!next->isRunning(), 120000);
        QCOMPARE(logged(QRegularExpression(QStringLiteral("^Read \\(NodeCount=10, Cycles=2\\)"))).size(), 1);
    }

    // The run has ended and waits for this thread to take its results when the document closes.
    void closingWhileTheRunHandsOverItsResults()
    {
        auto document = newDocument(perfNodes(10), QStringLiteral("10"), "m_pCheckBox_Read");
        child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(300);
        child<QPushButton>(document.get(), "m_pPushButton_Start")->click();
        // The job exists from the start and is queued when the values are read.
        QVERIFY(document->job());
        QAtomicInt ended;
        connect(document->job(), &QzenPerformanceJob::sigTrace, document->job(),
                [&ended](QzenLogLevel, const QString& text, uint) {
                    if (text.startsWith(QStringLiteral("End performance test")))
                        ended.storeRelease(1);
                },
                Qt::DirectConnection);
        QDeadlineTimer deadline(120000);
        while (!document->nodeModel()->isLocked() && document->isRunning() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QVERIFY(document->isRunning());
        // No event processing from here: the end of the run cannot be delivered before the close.
        while (!ended.loadAcquire() && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(ended.loadAcquire());
        document.reset();
    }
};

KESTROVA_GUI_TEST_MAIN(PerformanceRunTest)
#include "performancerun_test.moc"
