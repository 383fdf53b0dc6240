// The trend view against two test servers: curves and value tables of a run, a failing server
// that leaves the other server's curves alone, Cancel while a long read runs, items removed while
// their read runs, bounded curve points for a large history, cyclic updates, the project round
// trip and the plug-in's settings and document types.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenhistoryplugin.h>
#include "shell/qzencustomnodeiddialog.h"
#include <qzentrenditemmodel.h>
#include <qzentrendplot.h>
#include <qzentrendviewdocument.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_widget.h>

#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTreeView>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

const qint64 kT0 = 1767225600000LL; // 2026-01-01T00:00:00Z

class TrendAppInterface : public TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    void setProjectModified() override { ++modified; }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const LogLine& line : lines())
            n += line.text.startsWith(prefix) ? 1 : 0;
        return n;
    }
    int modified = 0;
    QMap<unsigned int, UaSession*> m_sessions;
};

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

class TrendViewTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_first;
    std::unique_ptr<TestServer> m_second;
    std::unique_ptr<UaSession> m_session1;
    std::unique_ptr<UaSession> m_session2;
    TrendAppInterface* m_app = nullptr;
    QzenHistoryPlugin* m_plugin = nullptr;

    static UaNodeId node(const char* id) { return UaNodeId(UaString(id), 1); }

    std::unique_ptr<QzenTrendViewDocument> newDocument()
    {
        return std::unique_ptr<QzenTrendViewDocument>(
            qobject_cast<QzenTrendViewDocument*>(m_plugin->createDocument(QStringLiteral("History Trend View"), nullptr)));
    }

    static bool runAndWait(QzenTrendViewDocument& document, const QDateTime& start, const QDateTime& end)
    {
        QSignalSpy finished(&document, &QzenTrendViewDocument::updateFinished);
        document.sltUpdateTrendData(true, start, end);
        return finished.wait(60000);
    }

    static QwtPlotCurve* curveOf(QzenTrendViewDocument& document, int row)
    {
        return document.model()->item(row)->curve;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        const std::string extension = KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js";
        m_first = TestServer::start({"--extension", extension, "--extension-arg", "history-large=200000"}, &error);
        QVERIFY2(m_first, error.c_str());
        m_second = TestServer::start(
            {"--extension", extension, "--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_history/nosource_history.js"},
            &error);
        QVERIFY2(m_second, error.c_str());
        m_session1 = std::make_unique<UaSession>();
        m_session2 = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session1, m_first->endpointUrl(), "trend1").isGood());
        QVERIFY(connectPlainSession(*m_session2, m_second->endpointUrl(), "trend2").isGood());
    }

    void init()
    {
        freshHome();
        m_app = new TrendAppInterface;
        m_app->addServer(0, QStringLiteral("First"));
        m_app->addServer(1, QStringLiteral("Second"));
        m_app->m_sessions.insert(0, m_session1.get());
        m_app->m_sessions.insert(1, m_session2.get());
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 7);
        m_plugin = new QzenHistoryPlugin;
        m_plugin->initialize(m_app);
    }

    void cleanup()
    {
        delete m_plugin;
        delete m_app;
    }

    void cleanupTestCase()
    {
        m_session1.reset();
        m_session2.reset();
        m_first.reset();
        m_second.reset();
    }

    void pluginSettingsAndTypes()
    {
        QCOMPARE(m_app->m_settings.value(QStringLiteral("HistoryPlugin.NumValuesPerNode")), QVariant(7));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls")), QVariant(1000));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("HistoryPlugin.ReturnBounds")), QVariant(true));
        // A value edited by hand into something else than the setting's type is kept as it was.
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), QStringLiteral("many"));
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.ReadModified"), QStringLiteral("true"));
        QzenHistoryPlugin again;
        again.initialize(m_app);
        QCOMPARE(m_app->m_settings.value(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls")), QVariant("many"));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("HistoryPlugin.ReadModified")), QVariant(true));
        QCOMPARE(m_plugin->documentTypes(), QStringList({"History Trend View"}));
        std::unique_ptr<QWidget> table(m_plugin->createDocument(QStringLiteral("History Table View"), nullptr));
        QCOMPARE(qobject_cast<QPushButton*>(table.get())->text(), QStringLiteral("Not yet implemented"));
        QVERIFY(!m_plugin->createDocument(QStringLiteral("Other"), nullptr));
        auto document = newDocument();
        QVERIFY(document->demoCurvesShown());
        QCOMPARE(document->curveCount(), 3);
    }

    // Stored values equal to a type's default (false, 0) stay as the user set them; missing keys get
    // the plug-in's defaults.
    void pluginKeepsStoredFalseAndZero()
    {
        TrendAppInterface app;
        app.m_settings.insert(QStringLiteral("HistoryPlugin.ReturnBounds"), false);
        app.m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 0);
        app.m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), 0);
        app.m_settings.insert(QStringLiteral("HistoryPlugin.RequestServerTimestamp"), QStringLiteral("false"));
        QzenHistoryPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("HistoryPlugin.ReadModified")), QVariant(false));
        QCOMPARE(app.m_settings.value(QStringLiteral("HistoryPlugin.ReturnBounds")), QVariant(false));
        QCOMPARE(app.m_settings.value(QStringLiteral("HistoryPlugin.NumValuesPerNode")), QVariant(0));
        QCOMPARE(app.m_settings.value(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls")), QVariant(0));
        QCOMPARE(app.m_settings.value(QStringLiteral("HistoryPlugin.RequestServerTimestamp")), QVariant(false));
        QCOMPARE(plugin.name(), QStringLiteral("History Plugin"));
    }

    void runPlotsCurvesAndTablesOfTwoServers()
    {
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        model->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        model->restoreItem(0, QStringLiteral("s"), node("History.String"), QStringLiteral("red"), false);
        model->restoreItem(1, QStringLiteral("i"), node("History.Int32"), QStringLiteral("green"), true);
        model->restoreItem(1, QStringLiteral("e"), node("History.Empty"), QStringLiteral("cyan"), false);
        QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 60000)));
        QVERIFY(!document->demoCurvesShown());
        QCOMPARE(document->curveCount(), 4);
        QCOMPARE(document->tabWidget()->count(), 5);
        QwtPlotCurve* doubles = curveOf(*document, 0);
        QCOMPARE(int(doubles->dataSize()), 18);
        QCOMPARE(doubles->sample(0), QPointF(double(kT0), 0.25));
        QCOMPARE(doubles->sample(17), QPointF(double(kT0 + 19000), 19.25));
        QCOMPARE(doubles->pen().color(), QColor(QStringLiteral("blue")));
        QCOMPARE(doubles->title().text(), QString::fromUtf8(node("History.Double").fullText().utf8Text()));
        QCOMPARE(int(curveOf(*document, 1)->dataSize()), 0);
        QTreeView* strings = model->item(1)->valueTable;
        QCOMPARE(strings->model()->rowCount(), 7); // six values and the Bad end bound
        QVERIFY(strings->model()->index(6, 3).data().toString().startsWith(QStringLiteral("BadBoundNotFound")));
        QCOMPARE(strings->model()->index(2, 2).data().toString(), QStringLiteral("text 2"));
        QVERIFY(!strings->isColumnHidden(1)); // server timestamps asked for by default
        QwtPlotCurve* stepped = curveOf(*document, 2);
        QCOMPARE(stepped->style(), QwtPlotCurve::Steps);
        QVERIFY(stepped->testCurveAttribute(QwtPlotCurve::Inverted));
        QCOMPARE(int(stepped->dataSize()), 15);
        QCOMPARE(m_app->count(QStringLiteral("No history values received for node '")), 1);
        QCOMPARE(m_app->count(QStringLiteral("Found session for ServerId")), 2);

        // Removing an item takes its curve and tab with it.
        model->removeRows(0, 1);
        QCOMPARE(document->curveCount(), 3);
        QCOMPARE(document->tabWidget()->count(), 4);
    }

    // Items of two servers in mixed rows, ten of them: the value tables' tabs follow the item list,
    // whichever server answers first, in every run.
    void valueTabsFollowTheItemOrder()
    {
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        const char* nodes[] = {"History.Double", "History.Int32", "History.String", "History.Boolean", "History.Empty"};
        for (int i = 0; i < 10; ++i)
            model->restoreItem((i + 1) % 2, QStringLiteral("n%1").arg(i), node(nodes[i / 2]), QStringLiteral("blue"), false);
        QCOMPARE(model->rowCount(), 10);
        for (int run = 0; run < 2; ++run) {
            QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 60000)));
            QCOMPARE(document->tabWidget()->count(), 11);
            for (int row = 0; row < model->rowCount(); ++row)
                QCOMPARE(document->tabWidget()->widget(row + 1), static_cast<QWidget*>(model->item(row)->valueTable));
        }
    }

    // A range read backwards (end before start) comes newest first: the curve holds the same points
    // in time order.
    void rangeReadBackwardsPlotsInTimeOrder()
    {
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        QVERIFY(runAndWait(*document, at(kT0 + 60000), at(kT0)));
        QwtPlotCurve* doubles = curveOf(*document, 0);
        QCOMPARE(int(doubles->dataSize()), 18);
        QCOMPARE(doubles->sample(0), QPointF(double(kT0), 0.25));
        QCOMPARE(doubles->sample(17), QPointF(double(kT0 + 19000), 19.25));
        for (size_t i = 1; i < doubles->dataSize(); ++i)
            QVERIFY(doubles->sample(i - 1).x() < doubles->sample(i).x());
    }

    void failingServerLeavesTheOtherServersCurves()
    {
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        model->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        model->restoreItem(1, QStringLiteral("i"), node("History.Int32"), QStringLiteral("green"), false);
        QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 60000)));
        QwtPlotCurve* second = curveOf(*document, 1);
        QCOMPARE(int(second->dataSize()), 15);

        // One update reads both servers with this time-out: long enough for the first server's read
        // on a loaded machine, short enough that the paused server's read ends well within the wait.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 8000);
        m_second->pause();
        const bool finished = runAndWait(*document, at(kT0), at(kT0 + 5000));
        m_second->resume();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QVERIFY(finished);
        QCOMPARE(m_app->count(QStringLiteral("HistoryReadRawModified has bad status")), 1);
        QCOMPARE(int(curveOf(*document, 0)->dataSize()), 5); // the first server's new range
        QCOMPARE(curveOf(*document, 1), second);               // the second server's curve untouched
        QCOMPARE(int(second->dataSize()), 15);
    }

    void cancelIsReachableWhileALongReadRuns()
    {
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 500);
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), 0);
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("l"), node("History.Large"), QStringLiteral("blue"), false);
        auto* update = document->findChild<QPushButton*>(QStringLiteral("btnUpdate"));
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        document->sltUpdateTrendData(true, at(kT0), at(kT0 + 10000000));
        QCOMPARE(update->text(), QStringLiteral("Cancel"));
        QTest::qWait(10);
        QVERIFY(document->reading());
        update->click(); // the GUI thread is free: the click arrives while the read runs
        QVERIFY(finished.wait(60000));
        QCOMPARE(update->text(), QStringLiteral("Update"));
        QCOMPARE(m_app->count(QStringLiteral("HistoryRead was cancelled. Releasing current ContinuationPoints.")), 1);
        const size_t samples = document->sampleCount(document->model()->item(0)->id);
        QVERIFY(samples > 0);
        QVERIFY(samples < 200000);
    }

    // The server goes while its read runs: the read stops at its next call and is waited for, so
    // the session can go right after; the other server's read of the same run goes on.
    void serverRemovedDuringItsReadStopsIt()
    {
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, m_first->endpointUrl(), "trend-removed").isGood());
        }
        // Server 0 is read first; here it has a session of its own that goes with it.
        m_app->m_sessions.insert(0, session.get());
        // The removal waits for the running read within the call time-out: the session goes only after.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 500);
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), 0);
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("l"), node("History.Large"), QStringLiteral("blue"), false);
        document->model()->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("red"), false);
        // The continuation points open on the first server, through the test's own session.
        const auto openPoints = [this] {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            UaReadValueIds ids;
            ids.allocate(1);
            node("History.OpenContinuationPoints").copyOut(&ids[0].NodeId);
            ids[0].AttributeId = 13;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            const bool good = m_session1->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
                && values.length() == 1;
            return good ? qint64(values[0].Value.Value.UInt32) : qint64(-1);
        };
        const qint64 pointsBefore = openPoints();
        QVERIFY(pointsBefore >= 0);
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        document->sltUpdateTrendData(true, at(kT0), at(kT0 + 10000000));
        // The read runs, not only waits in the queue: its first page left a continuation point.
        QTRY_VERIFY_WITH_TIMEOUT(openPoints() > pointsBefore, 60000);
        QVERIFY(document->reading());
        document->serverRemoved(0);
        // The application lets the session go right after the removal.
        m_app->m_sessions.remove(0);
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
        }
        session.reset();
        // The removal runs the applies handed back while it waits: the other server's read and the
        // end of the run may have come within it. Counted, not waited for a second time.
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_app->count(QStringLiteral("HistoryRead was cancelled. Releasing current ContinuationPoints.")), 1);
        QCOMPARE(document->model()->rowCount(), 1);
        QCOMPARE(document->model()->item(0)->serverId, 1);
        QVERIFY(document->sampleCount(document->model()->item(0)->id) > 0);
    }

    void itemRemovedDuringItsReadIsNotTouched()
    {
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 2000);
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("l"), node("History.Large"), QStringLiteral("blue"), false);
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        document->sltUpdateTrendData(true, at(kT0), at(kT0 + 10000000));
        QVERIFY(document->reading());
        document->model()->removeRows(0, 1);
        QVERIFY(finished.wait(60000));
        QCOMPARE(document->curveCount(), 0);
        QCOMPARE(document->tabWidget()->count(), 1);

        // A document closed during a read started by the button gives the cursor back.
        document->model()->restoreItem(0, QStringLiteral("l"), node("History.Large"), QStringLiteral("blue"), false);
        document->sltUpdateTrendData();
        QVERIFY(QApplication::overrideCursor());
        document.reset();
        QVERIFY(!QApplication::overrideCursor());
    }

    void largeHistoryPlotsABoundedNumberOfPoints()
    {
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 10000);
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), 0);
        auto document = newDocument();
        document->resize(800, 600);
        document->model()->restoreItem(0, QStringLiteral("l"), node("History.Large"), QStringLiteral("blue"), false);
        QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 10000000)));
        QCOMPARE(document->sampleCount(document->model()->item(0)->id), size_t(200000));
        const int columns = std::max(200, document->plot()->canvas()->width());
        QVERIFY(document->plottedPoints() <= size_t(columns) * 4 + 2);
        // Zooming into the time axis plots the samples of the shown range.
        document->plot()->setAxisScale(QwtPlot::xBottom, double(kT0), double(kT0 + 1000));
        document->plot()->replot();
        QTRY_VERIFY_WITH_TIMEOUT(document->plottedPoints() <= 103 && document->plottedPoints() >= 100, 60000);
    }

    void cyclicUpdatesAndStop()
    {
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        document->findChild<QRadioButton*>(QStringLiteral("rbtnCyclic"))->setChecked(true);
        auto* button = document->findChild<QPushButton*>(QStringLiteral("btnCyclic"));
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        button->setChecked(true);
        QCOMPARE(button->text(), QStringLiteral("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2, 20000);
        QwtPlotCurve* curve = curveOf(*document, 0);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 3, 20000);
        QCOMPARE(curveOf(*document, 0), curve); // cyclic runs reuse the curve
        document->findChild<QRadioButton*>(QStringLiteral("rbtnSingle"))->setChecked(true);
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("Start"));
        QTRY_VERIFY_WITH_TIMEOUT(!document->reading(), 30000);
    }

    // Start clicked again while the read of the stopped cyclic update still runs: once that read
    // ends, the new start's own read follows (it was dropped, and nothing was read until the next
    // tick of the interval).
    void cyclicRestartWhileTheStoppedReadRunsReadsAgain()
    {
        auto document = newDocument();
        document->model()->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        document->findChild<QRadioButton*>(QStringLiteral("rbtnCyclic"))->setChecked(true);
        document->findChild<QTimeEdit*>(QStringLiteral("timeUpdateInterval"))->setTime(QTime(1, 0, 0));
        auto* button = document->findChild<QPushButton*>(QStringLiteral("btnCyclic"));
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        m_second->pause();
        button->setChecked(true);
        QVERIFY(document->reading());
        button->setChecked(false);
        button->setChecked(true);
        m_second->resume();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!document->reading(), 30000);
        button->setChecked(false);
    }

    // The item table's colours by the item's connection status, row by row; the colour column shows
    // the curve's colour whatever the status.
    void itemColoursByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind"); // 0 none, 1 faded text colour, 2 red
        QTest::newRow("disconnected") << 0 << 1;
        QTest::newRow("connecting") << 1 << 1;
        QTest::newRow("connected") << 2 << 0;
        QTest::newRow("3") << 3 << 0;
        QTest::newRow("interrupted") << 4 << 2;
        QTest::newRow("new session") << 5 << 0;
        QTest::newRow("unknown") << 9 << 0;
    }

    void itemColoursByStatus()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        model->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("olive"), false);
        QCOMPARE(model->rowCount(), 1);
        model->item(0)->status = status;
        QColor faded = QApplication::palette().color(QPalette::Current, QPalette::Text);
        faded.setAlpha(std::max(0, faded.alpha() - 150));
        const QVariant expected = kind == 1 ? QVariant(faded) : kind == 2 ? QVariant(QColor(Qt::red)) : QVariant();
        for (int column = 0; column < 3; ++column)
            QCOMPARE(model->index(0, column).data(Qt::ForegroundRole), expected);
        QCOMPARE(model->index(0, 3).data(Qt::ForegroundRole), QVariant(QColor(QStringLiteral("olive"))));
        QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("olive"));
    }

    void projectRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.ini"));
        {
            auto document = newDocument();
            document->model()->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
            document->model()->restoreItem(1, QStringLiteral("i"), node("History.Int32"), QStringLiteral("olive"), true);
            document->findChild<QTimeEdit*>(QStringLiteral("timeTimespan"))->setTime(QTime(0, 5, 0));
            QSettings settings(path, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            document->saveDocument(&settings);
        }
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Doc"));
        auto restored = newDocument();
        restored->restoreDocument(&settings, {{0, 4}});
        QzenTrendItemModel* model = restored->model();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->item(0)->serverId, 4);
        QCOMPARE(model->item(0)->nodeId, node("History.Double"));
        // A server the project no longer has: bound to no server, never to server 0, shown faded.
        QCOMPARE(model->item(1)->serverId, QzenTrendItemModel::NoServer);
        QCOMPARE(model->item(1)->status, 0);
        QCOMPARE(model->item(0)->status, 2);
        QCOMPARE(model->item(1)->color, QStringLiteral("olive"));
        QVERIFY(model->item(1)->stepped);
        QCOMPARE(restored->findChild<QTimeEdit*>(QStringLiteral("timeTimespan"))->time(), QTime(0, 5, 0));
        QVERIFY(restored->findChild<QRadioButton*>(QStringLiteral("rbtnSingle"))->isChecked());
        QVERIFY(!restored->findChild<QPushButton*>(QStringLiteral("btnCyclic"))->isChecked());
        // A damaged colour name stays the item's own and never joins the palette.
        model->restoreItem(4, QStringLiteral("s"), node("History.String"), QStringLiteral("no colour"), false);
        QCOMPARE(model->item(2)->color, QStringLiteral("no colour"));
        QVERIFY(!QzenTrendItemModel::usedColors().contains(QStringLiteral("no colour")));
    }

    // More than ten items of two servers, interleaved: the restored list has the saved order, not
    // the order of the row numbers as text nor server by server.
    void projectRoundTripKeepsTheOrderOfManyItems()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.ini"));
        {
            auto document = newDocument();
            for (int i = 0; i < 23; ++i)
                document->model()->restoreItem(i % 2, QString::number(i), UaNodeId(UaString(QStringLiteral("Order.%1").arg(i).toUtf8().constData()), 1),
                    QStringLiteral("blue"), false);
            QSettings settings(path, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            document->saveDocument(&settings);
        }
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Doc"));
        auto restored = newDocument();
        restored->restoreDocument(&settings, {{0, 0}, {1, 1}});
        QzenTrendItemModel* model = restored->model();
        QCOMPARE(model->rowCount(), 23);
        for (int i = 0; i < 23; ++i)
        {
            QCOMPARE(model->item(i)->displayName, QString::number(i));
            QCOMPARE(model->item(i)->nodeId, UaNodeId(UaString(QStringLiteral("Order.%1").arg(i).toUtf8().constData()), 1));
            QCOMPARE(model->item(i)->serverId, i % 2);
        }
    }

    // The colour cell's editor: opened and accepted (Return) or closed (Escape) without a choice,
    // it writes nothing, also for a restored name it does not list; a choice changes the item's
    // colour and marks the project modified, without joining the palette.
    void colourEditorLookWritesNothing()
    {
        auto document = newDocument();
        document->show();
        QVERIFY(QTest::qWaitForWindowExposed(document.get()));
        QzenTrendItemModel* model = document->model();
        const QStringList names = {QStringLiteral("no colour"), QStringLiteral("Blue"), QStringLiteral("#00ff00"),
            QStringLiteral("blue")};
        const char* ids[] = {"History.Double", "History.Int32", "History.String", "History.Boolean"};
        for (int i = 0; i < names.size(); ++i)
            model->restoreItem(0, names[i], node(ids[i]), names[i], false);
        auto* view = document->findChild<QTreeView*>(QStringLiteral("tvTrends"));
        QVERIFY(view);
        const auto openEditor = [&](int row) -> QzenColorListEditor* {
            const QModelIndex cell = model->index(row, 3);
            view->setCurrentIndex(cell);
            view->edit(cell);
            return qobject_cast<QzenColorListEditor*>(view->indexWidget(cell));
        };
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
            for (int row = 0; row < names.size(); ++row) {
                const QMap<QString, bool> palette = QzenTrendItemModel::usedColors();
                const int modified = m_app->modified;
                QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
                QzenColorListEditor* editor = openEditor(row);
                QVERIFY2(editor, qPrintable(names[row]));
                QTest::keyClick(editor, Qt::Key(key));
                QTRY_VERIFY_WITH_TIMEOUT(!view->indexWidget(model->index(row, 3)), 60000);
                QCOMPARE(model->item(row)->color, names[row]);
                QCOMPARE(changed.count(), 0);
                QCOMPARE(m_app->modified, modified);
                QCOMPARE(QzenTrendItemModel::usedColors(), palette);
            }
        }
        // A choice: the item's colour, once modified, the palette as it was.
        const QMap<QString, bool> palette = QzenTrendItemModel::usedColors();
        const int modified = m_app->modified;
        QzenColorListEditor* editor = openEditor(1);
        QVERIFY(editor);
        editor->setColor(QStringLiteral("olive"));
        QCOMPARE(editor->color(), QStringLiteral("olive"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!view->indexWidget(model->index(1, 3)), 60000);
        QCOMPARE(model->item(1)->color, QStringLiteral("olive"));
        QCOMPARE(m_app->modified, modified + 1);
        QCOMPARE(QzenTrendItemModel::usedColors(), palette);

        // A name the editor does not list selects nothing and reads back empty.
        QzenColorListEditor unknown;
        unknown.setColor(QStringLiteral("olive"));
        unknown.setColor(QStringLiteral("no colour"));
        QCOMPARE(unknown.currentIndex(), -1);
        QCOMPARE(unknown.color(), QString());
        QCOMPARE(unknown.count(), QColor::colorNames().size());
    }

    // The server comes back with another namespace table while a node's check has not answered:
    // the node is added under its new namespace index, or not at all when its namespace went, as
    // the rows already there are.
    void namespaceChangeBeforeTheChecksAnswer_data()
    {
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("added");
        QTest::newRow("namespace moved") << 2 << true;
        QTest::newRow("namespace gone") << -1 << false;
    }

    void namespaceChangeBeforeTheChecksAnswer()
    {
        QFETCH(int, to);
        QFETCH(bool, added);
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        NamespaceMap namespaces;
        namespaces.insert(0, 0);
        if (to >= 0)
            namespaces.insert(1, OpcUa_UInt16(to));
        QSignalSpy finished(model, &QzenTrendItemModel::addFinished);
        m_second->pause();
        struct Resume {
            TestServer* server;
            ~Resume() { server->resume(); }
        } resume{m_second.get()};
        model->addNode(1, node("History.Double"));
        model->sessionStatusChanged(1, 2, namespaces);
        m_second->resume();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), added);
        QCOMPARE(model->rowCount(QModelIndex()), added ? 1 : 0);
        if (added)
            QCOMPARE(model->item(0)->nodeId, UaNodeId(UaString("History.Double"), OpcUa_UInt16(to)));
    }

    // A saved item of the same node restored while the node's check runs: the check's answer adds
    // no second row of it.
    void restoredWhileItsCheckRunsIsShownOnce()
    {
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        QSignalSpy finished(model, &QzenTrendItemModel::addFinished);
        m_second->pause();
        struct Resume {
            TestServer* server;
            ~Resume() { server->resume(); }
        } resume{m_second.get()};
        model->addNode(1, node("History.Double"));
        model->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("red"), false);
        m_second->resume();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(model->rowCount(QModelIndex()), 1);
        QCOMPARE(model->item(0)->color, QStringLiteral("red"));
    }

    // Two trend views share the palette: one closed while its check and the other's run takes no
    // colour and frees none; the other goes on with the next free colour.
    void twoViewsShareThePaletteWhenOneCloses()
    {
        // The nine of the start, all free (other cases restored names that joined).
        QMap<QString, bool>& colors = QzenTrendItemModel::usedColors();
        colors.clear();
        for (const char* name : {"red", "green", "blue", "cyan", "magenta", "yellow", "darkorange", "darkslategrey",
                 "greenyellow"})
            colors.insert(QLatin1String(name), false);
        auto first = newDocument();
        auto second = newDocument();
        const auto added = [](QzenTrendItemModel* model) {
            QSignalSpy finished(model, &QzenTrendItemModel::addFinished);
            return finished.wait(20000) && finished.first().first().toBool();
        };
        first->model()->addNode(0, node("History.Double"));
        QVERIFY(added(first->model()));
        QCOMPARE(first->model()->item(0)->color, QStringLiteral("blue"));

        QSignalSpy secondFinished(second->model(), &QzenTrendItemModel::addFinished);
        second->model()->addNode(1, node("History.Double"));
        first->model()->addNode(0, node("History.Int32"));
        first.reset(); // closed while both checks may run
        QVERIFY(secondFinished.wait(20000));
        QCOMPARE(second->model()->item(0)->color, QStringLiteral("cyan"));
        second->model()->addNode(1, node("History.Int32"));
        QVERIFY(added(second->model()));
        QCOMPARE(second->model()->item(1)->color, QStringLiteral("darkorange"));
        QStringList inUse;
        for (auto it = colors.cbegin(); it != colors.cend(); ++it)
            if (it.value())
                inUse << it.key();
        QCOMPARE(inUse, (QStringList{"blue", "cyan", "darkorange"}));
    }

    // A view closed while an earlier one handles a forwarded removal is not called any more; the
    // views after it still are.
    void viewClosedDuringTheRemovalIsNotCalled()
    {
        auto first = newDocument();
        QPointer<QzenTrendViewDocument> second = newDocument().release();
        auto third = newDocument();
        for (QzenTrendViewDocument* document : {first.get(), second.data(), third.get()})
            document->model()->restoreItem(1, QStringLiteral("b"), node("History.Double"), QStringLiteral("red"), false);
        connect(first->model(), &QAbstractItemModel::rowsRemoved, this, [&second] { delete second.data(); });
        m_plugin->serverRemoved(1);
        QVERIFY(second.isNull());
        QCOMPARE(third->model()->rowCount(), 0);
        QCOMPARE(m_plugin->documents(), (QList<QzenTrendViewDocument*>{first.get(), third.get()}));
    }

    // A removed server reaches every open trend view, also past one closed between them; each keeps
    // the other server's items.
    void serverRemovalReachesEveryOpenView()
    {
        auto first = newDocument();
        auto closed = newDocument();
        auto last = newDocument();
        for (QzenTrendViewDocument* document : {first.get(), closed.get(), last.get()})
        {
            document->model()->restoreItem(0, QStringLiteral("a"), node("History.Double"), QStringLiteral("blue"), false);
            document->model()->restoreItem(1, QStringLiteral("b"), node("History.Double"), QStringLiteral("red"), false);
        }
        closed.reset();
        QCOMPARE(m_plugin->documents(), (QList<QzenTrendViewDocument*>{first.get(), last.get()}));
        m_plugin->serverRemoved(1);
        for (QzenTrendViewDocument* document : {first.get(), last.get()})
        {
            QCOMPARE(document->model()->rowCount(), 1);
            QCOMPARE(document->model()->item(0)->serverId, 0);
        }
    }

    // A status reaches the open views past a closed one; the same removal again, and a status
    // for the removed server, change nothing more.
    void repeatedRemovalAndLateStatusChangeNothing()
    {
        auto first = newDocument();
        auto closed = newDocument();
        auto last = newDocument();
        for (QzenTrendViewDocument* document : {first.get(), closed.get(), last.get()})
        {
            document->model()->restoreItem(0, QStringLiteral("a"), node("History.Double"), QStringLiteral("blue"), false);
            document->model()->restoreItem(1, QStringLiteral("b"), node("History.Double"), QStringLiteral("red"), false);
        }
        closed.reset();
        NamespaceMap map;
        m_plugin->sessionStatusChanged(1, QzenConnectionStatus(0), map);
        QCOMPARE(m_plugin->documents().size(), 2);
        for (QzenTrendViewDocument* document : {first.get(), last.get()})
            QCOMPARE(document->model()->item(1)->status, 0);
        m_plugin->serverRemoved(1);
        m_plugin->serverRemoved(1);
        m_plugin->sessionStatusChanged(1, QzenConnectionStatus(2), map);
        QCOMPARE(first->model()->rowCount(), 1);
        QCOMPARE(last->model()->rowCount(), 1);
        QCOMPARE(m_plugin->documentDescription(QStringLiteral("Other")), QString());
        QVERIFY(m_plugin->documentDescription(QStringLiteral("History Table View")).startsWith(QStringLiteral("Shows")));
    }

    void startTimeIsTheEarliestOfAllServers()
    {
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("b"), node("History.Boolean"), QStringLiteral("blue"), false);
        document->model()->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("red"), false);
        document->model()->restoreItem(1, QStringLiteral("e"), node("History.Empty"), QStringLiteral("cyan"), false);
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        document->sltReadStartTime();
        QVERIFY(finished.wait(30000));
        QCOMPARE(document->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeStart"))->dateTime().toMSecsSinceEpoch(), kT0);
        QCOMPARE(m_app->count(QStringLiteral("Found start time: ")), 1);
        QCOMPARE(m_app->count(QStringLiteral("HistoryReadDataResults[1] contains no values")), 1);
        // Only the first value of each node was read; the rest was released on the server.
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("History.OpenContinuationPoints").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QVERIFY(m_session2->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood());
        QCOMPARE(values[0].Value.Value.UInt32, 0u);
    }

    // A node whose first value has no source timestamp gives no start time: the earliest of the
    // others is found, whatever the order of the items.
    void startTimeSkipsAFirstValueWithoutSourceTimestamp()
    {
        auto document = newDocument();
        document->model()->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("red"), false);
        document->model()->restoreItem(1, QStringLiteral("n"), node("History.NoSource"), QStringLiteral("blue"), false);
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        document->sltReadStartTime();
        QVERIFY(finished.wait(30000));
        QCOMPARE(document->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeStart"))->dateTime().toMSecsSinceEpoch(), kT0);
        QCOMPARE(m_app->count(QStringLiteral("Found start time: ")), 1);
        QCOMPARE(m_app->count(QStringLiteral("No start time was found")), 0);
    }

    // "Get Start Time" against a server that does not answer within the call time-out: the failure is
    // told under that server with its status; the start field the user set stays, unless the other
    // server answered.
    void startTimeReadThatTimesOutTellsItsError_data()
    {
        QTest::addColumn<bool>("otherServer");
        QTest::newRow("the only server") << false;
        QTest::newRow("one of two servers") << true;
    }

    void startTimeReadThatTimesOutTellsItsError()
    {
        QFETCH(bool, otherServer);
        auto document = newDocument();
        document->model()->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("red"), false);
        if (otherServer)
            document->model()->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        auto* start = document->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeStart"));
        start->setDateTime(at(kT0 + 123000));
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 2000);
        m_second->pause();
        document->sltReadStartTime();
        const bool ended = finished.wait(30000);
        m_second->resume();
        QVERIFY(ended);
        QCOMPARE(start->dateTime().toMSecsSinceEpoch(), otherServer ? kT0 : kT0 + 123000);
        QCOMPARE(m_app->count(QStringLiteral("No start time was found")), otherServer ? 0 : 1);
        QCOMPARE(m_app->count(QStringLiteral("Found start time: ")), otherServer ? 1 : 0);
        const QString failed = QStringLiteral("HistoryReadRawModified failed with error '%1' (%2)")
                                   .arg(QStringLiteral("BadTimeout"), QString::number(OpcUa_BadTimeout));
        QStringList told;
        for (const auto& line : m_app->lines())
            if (line.text.startsWith(QStringLiteral("HistoryReadRawModified")))
                told.append(QStringLiteral("%1: %2").arg(line.projectServerId).arg(line.text));
        QCOMPARE(told, QStringList{QStringLiteral("1: ") + failed});
    }

    // The mode switched while a read runs: back in single mode the buttons show the read until it
    // ends ("Get Start Time" off, "Update" reading "Cancel"), then both are as before.
    void modeSwitchedWhileAReadRunsShowsTheRead_data()
    {
        QTest::addColumn<bool>("startedCyclic");
        QTest::newRow("single read, cyclic and back") << false;
        QTest::newRow("cyclic read, then single") << true;
    }

    void modeSwitchedWhileAReadRunsShowsTheRead()
    {
        QFETCH(bool, startedCyclic);
        auto document = newDocument();
        document->model()->restoreItem(1, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        auto* single = document->findChild<QRadioButton*>(QStringLiteral("rbtnSingle"));
        auto* cyclic = document->findChild<QRadioButton*>(QStringLiteral("rbtnCyclic"));
        auto* update = document->findChild<QPushButton*>(QStringLiteral("btnUpdate"));
        auto* readStartTime = document->findChild<QPushButton*>(QStringLiteral("btnReadStartTime"));
        document->findChild<QTimeEdit*>(QStringLiteral("timeUpdateInterval"))->setTime(QTime(1, 0, 0));
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        m_second->pause();
        auto resume = qScopeGuard([this] { m_second->resume(); });
        if (startedCyclic) {
            cyclic->setChecked(true);
            document->findChild<QPushButton*>(QStringLiteral("btnCyclic"))->setChecked(true);
        } else {
            document->sltUpdateTrendData(true, at(kT0), at(kT0 + 60000));
            cyclic->setChecked(true);
        }
        QVERIFY(document->reading());
        single->setChecked(true);
        QVERIFY(document->reading());
        QVERIFY(!readStartTime->isEnabled());
        QCOMPARE(update->text(), QStringLiteral("Cancel"));
        resume.dismiss();
        m_second->resume();
        QVERIFY(finished.wait(30000));
        QVERIFY(readStartTime->isEnabled());
        QVERIFY(update->isEnabled());
        QCOMPARE(update->text(), QStringLiteral("Update"));
    }

    // Update clicked while the start time is read: the click does not count as the Cancel of a
    // later read, which runs to its end.
    void updateClickedWhileTheStartTimeIsReadCancelsNothingLater()
    {
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), 500);
        m_app->m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), 0);
        auto document = newDocument();
        document->model()->restoreItem(0, QStringLiteral("l"), node("History.Large"), QStringLiteral("blue"), false);
        auto* update = document->findChild<QPushButton*>(QStringLiteral("btnUpdate"));
        QSignalSpy finished(document.get(), &QzenTrendViewDocument::updateFinished);
        document->sltReadStartTime();
        QVERIFY(document->reading());
        update->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(m_app->count(QStringLiteral("Found start time: ")), 1);
        QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 20000)));
        QCOMPARE(m_app->count(QStringLiteral("HistoryRead was cancelled.")), 0);
        QVERIFY(document->sampleCount(document->model()->item(0)->id) > 500);
    }

    // The value under the marker: the shortest text that reads back to the sample's Float or Double.
    void markerShowsTheValueOfItsType_data()
    {
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("Float 0.1") << true << double(0.1f) << "0.1";
        QTest::newRow("Float 21.3") << true << double(21.3f) << "21.3";
        QTest::newRow("Float 1/3") << true << double(1.0f / 3.0f) << "0.33333334";
        QTest::newRow("Double 0.1") << false << 0.1 << "0.1";
        QTest::newRow("Double 1/3") << false << 1.0 / 3.0 << "0.3333333333333333";
        QTest::newRow("Double of Float 0.1") << false << double(0.1f) << "0.10000000149011612";
    }

    void markerShowsTheValueOfItsType()
    {
        QFETCH(bool, isFloat);
        QFETCH(double, value);
        QFETCH(QString, text);
        QwtPlot plot;
        auto* picker = new QzenPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                          QwtPicker::AlwaysOn, plot.canvas());
        auto* curve = new QwtPlotCurve(QStringLiteral("values"));
        const double x[1] = {double(kT0)};
        const double y[1] = {value};
        curve->setSamples(x, y, 1);
        curve->attach(&plot);
        plot.resize(400, 300);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.replot();
        picker->setFloatCurve(curve, isFloat);
        const QString shown = picker->trackerText(QPoint(1, 1)).text();
        QVERIFY2(shown.contains(QStringLiteral("&nbsp;%1&nbsp;</font>").arg(text)), qPrintable(shown));
    }

    // The marker names its curve as it is called, whatever the name holds; the same nearest point
    // again does not move it; without curves it stands at (0, 0) in black without a name.
    void markerNamesItsCurveAndMovesOnlyForAnotherPoint()
    {
        QwtPlot plot;
        auto* picker = new QzenPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                          QwtPicker::AlwaysOn, plot.canvas());
        QSignalSpy moved(picker, &QzenPlotPicker::markerChanged);
        plot.resize(400, 300);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        const QString empty = picker->trackerText(QPoint(1, 1)).text();
        QVERIFY2(empty.contains(QStringLiteral("<font color=\"#000000\">&nbsp;&nbsp;</font>")), qPrintable(empty));
        QVERIFY2(empty.contains(QStringLiteral("<br>&nbsp;%1&nbsp;<br>&nbsp;0&nbsp;</font>").arg(qzenTrendTime(0).toString(
                     qzenTrendFormat(QLocale::system().dateTimeFormat(QLocale::ShortFormat))))),
            qPrintable(empty));
        QCOMPARE(moved.size(), 0);

        auto* curve = new QwtPlotCurve(QStringLiteral("Tank %1 <level> %2"));
        curve->setPen(QColor(0x12, 0xab, 0x05));
        const double x[1] = {double(kT0)};
        const double y[1] = {42.5};
        curve->setSamples(x, y, 1);
        curve->attach(&plot);
        plot.replot();
        const QString shown = picker->trackerText(QPoint(1, 1)).text();
        QVERIFY2(shown.startsWith(QStringLiteral(
                     "<font style=\"background-color:#FFFFFF;\"><font color=\"#12ab05\">&nbsp;Tank %1 &lt;level&gt; %2&nbsp;</font>")),
            qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("<br>&nbsp;42.5&nbsp;</font>")), qPrintable(shown));
        QCOMPARE(moved.size(), 1);
        picker->trackerText(QPoint(2, 2));
        QCOMPARE(moved.size(), 1);
    }

    // The item list's own commands: "Add custom node..." cancelled adds and marks nothing, accepted
    // adds the node; Delete without a selected row does nothing, with one removes the row and its
    // curve and marks the project modified.
    void itemListAddAndDelete()
    {
        ScriptedQuestions scripted;
        auto document = newDocument();
        auto* list = document->findChild<QTreeView*>(QStringLiteral("tvTrends"));
        QAction* add = nullptr;
        for (QAction* action : document->findChildren<QAction*>())
            add = action->text() == QStringLiteral("Add custom node...") ? action : add;
        QVERIFY(add);
        QzenTrendItemModel* model = document->model();
        scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("QzenCustomNodeIdDialog"));
        add->trigger();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(m_app->modified, 0);
        scripted.answerDialog(
            [](QDialog* dialog) {
                static_cast<QzenCustomNodeIdDialog*>(dialog)->setNodeId(node("History.Double"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenCustomNodeIdDialog"));
        add->trigger();
        QCOMPARE(scripted.pending(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 30000);
        QCOMPARE(model->item(0)->nodeId, node("History.Double"));
        QCOMPARE(model->item(0)->serverId, 0);
        QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 60000)));
        QCOMPARE(document->curveCount(), 1);
        const int modified = m_app->modified;

        list->clearSelection();
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(m_app->modified, modified);
        list->setCurrentIndex(model->index(0, 0));
        list->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(document->curveCount(), 0);
        QCOMPARE(m_app->modified, modified + 1);
    }

    // A removed server takes its items' curves and value tables with its rows; the other
    // server's stay.
    void serverRemovedTakesItsCurvesAndTables()
    {
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        model->restoreItem(0, QStringLiteral("d"), node("History.Double"), QStringLiteral("blue"), false);
        model->restoreItem(1, QStringLiteral("i"), node("History.Int32"), QStringLiteral("green"), false);
        model->restoreItem(1, QStringLiteral("s"), node("History.String"), QStringLiteral("red"), false);
        QVERIFY(runAndWait(*document, at(kT0), at(kT0 + 60000)));
        QCOMPARE(document->curveCount(), 3);
        QCOMPARE(document->tabWidget()->count(), 4); // the plot and one table per item
        document->serverRemoved(1);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(document->curveCount(), 1);
        QCOMPARE(document->tabWidget()->count(), 2);
        QCOMPARE(curveOf(*document, 0)->pen().color(), QColor(QStringLiteral("blue")));
    }

    // The wheel over an axis zooms it about its centre, 10 % per notch; many notches in one event
    // compound and never collapse or turn the axis over; "Reset View" gives both axes back to
    // auto-scale.
    void wheelZoomsAnAxisAboutItsCentre()
    {
        auto document = newDocument();
        auto* plot = document->findChild<QwtPlot*>(QStringLiteral("pPlot"));
        QVERIFY(plot);
        struct Case { int delta; double expected; };
        const Case cases[] = {{120, 110.0}, {-120, 90.0}, {-1200, 100.0 * std::pow(0.9, 10)},
            {-1440, 100.0 * std::pow(0.9, 12)}, {-12000, 100.0 * std::pow(0.9, 100)}, {2400, 100.0 * std::pow(1.1, 20)}};
        for (int axis : {int(QwtPlot::xBottom), int(QwtPlot::yLeft)})
        {
            for (const Case& c : cases)
            {
                plot->setAxisScale(axis, 1000.0, 1100.0);
                plot->replot();
                QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
                QVERIFY(QApplication::sendEvent(plot->axisWidget(axis), &wheel));
                const QwtInterval shown = plot->axisInterval(axis);
                const QString where = QStringLiteral("axis %1, delta %2: %3 .. %4").arg(axis).arg(c.delta)
                    .arg(shown.minValue()).arg(shown.maxValue());
                QVERIFY2(shown.maxValue() > shown.minValue(), qPrintable(where));
                QVERIFY2(qAbs(shown.width() - c.expected) < 1e-6 * c.expected, qPrintable(where));
                QVERIFY2(qAbs((shown.minValue() + shown.maxValue()) / 2 - 1050.0) < 1e-6, qPrintable(where));
            }
        }
        document->findChild<QPushButton*>(QStringLiteral("btnResetView"))->click();
        QVERIFY(plot->axisAutoScale(QwtPlot::xBottom));
        QVERIFY(plot->axisAutoScale(QwtPlot::yLeft));
    }

    // The wheel over an item list longer than its view scrolls the list; the plot (on the other
    // page) keeps its axes.
    void wheelOverTheItemListScrollsIt()
    {
        auto document = newDocument();
        QzenTrendItemModel* model = document->model();
        for (int i = 0; i < 60; ++i)
            model->restoreItem(QzenTrendItemModel::NoServer, QString::number(i), node("History.Double"),
                QStringLiteral("blue"), false);
        auto* list = document->findChild<QTreeView*>(QStringLiteral("tvTrends"));
        auto* plot = document->findChild<QwtPlot*>(QStringLiteral("pPlot"));
        QVERIFY(list && plot);
        document->resize(600, 400);
        document->show();
        QVERIFY(QTest::qWaitForWindowExposed(document.get()));
        plot->setAxisScale(QwtPlot::yLeft, 1000.0, 1100.0);
        plot->replot();
        QScrollBar* bar = list->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        const QPoint at = list->viewport()->rect().center();
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        QVERIFY(bar->value() > 0);
        QCOMPARE(plot->axisInterval(QwtPlot::yLeft).minValue(), 1000.0);
        QCOMPARE(plot->axisInterval(QwtPlot::yLeft).maxValue(), 1100.0);
    }

    // Catching switched off hides the marker and shows the time and value under the mouse; switched
    // on again the marker shows where it was, and the same point does not move it.
    void catchValuesOffAndOnKeepsTheMarker()
    {
        QwtPlot plot;
        auto* picker = new QzenPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                          QwtPicker::AlwaysOn, plot.canvas());
        QSignalSpy moved(picker, &QzenPlotPicker::markerChanged);
        auto* curve = new QwtPlotCurve(QStringLiteral("values"));
        const double x[1] = {double(kT0)};
        const double y[1] = {7.25};
        curve->setSamples(x, y, 1);
        curve->attach(&plot);
        plot.resize(400, 300);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.replot();
        picker->trackerText(QPoint(1, 1));
        QCOMPARE(moved.size(), 1);
        QVERIFY(picker->marker()->isVisible());
        QCOMPARE(picker->marker()->value(), QPointF(double(kT0), 7.25));

        picker->setCatchValues(false);
        const QPoint at(200, 150);
        const QString free = picker->trackerText(at).text();
        QVERIFY(!picker->marker()->isVisible());
        const QPointF value(plot.invTransform(QwtPlot::xBottom, at.x()), plot.invTransform(QwtPlot::yLeft, at.y()));
        QCOMPARE(free, QStringLiteral("<font style=\"background-color:#FFFFFF;\">&nbsp;%1&nbsp;<br>&nbsp;%2&nbsp;</font>")
                           .arg(qzenTrendTime(value.x()).toString(qzenTrendFormat(QLocale::system().dateTimeFormat(QLocale::ShortFormat))))
                           .arg(value.y(), 0, 'g'));

        picker->setCatchValues(true);
        picker->trackerText(QPoint(1, 1));
        QVERIFY(picker->marker()->isVisible());
        QCOMPARE(picker->marker()->value(), QPointF(double(kT0), 7.25));
        QCOMPARE(moved.size(), 1);

        // The view's check box is what switches it.
        auto document = newDocument();
        auto* box = document->findChild<QCheckBox*>(QStringLiteral("checkBox_CatchValues"));
        QVERIFY(box->isChecked() && document->picker()->catchValues());
        box->click();
        QVERIFY(!document->picker()->catchValues());
        box->click();
        QVERIFY(document->picker()->catchValues());
    }

    void timeTexts()
    {
        QCOMPARE(qzenTrendFormat(QStringLiteral("HH:mm")), QStringLiteral("HH:mm:ss.zzz"));
        QCOMPARE(qzenTrendFormat(QStringLiteral("h:mm:ss AP")), QStringLiteral("h:mm:ss.zzz AP"));
        QCOMPARE(qzenTrendTime(-5), qzenTrendTime(0));
        // Axis values past the last time a server can send (9999-12-31T23:59:59.999Z), as a zoomed
        // out axis has them, are labelled with that time.
        const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
        for (double beyond : {253402300800000.0, 1e20, 1e300, std::numeric_limits<double>::infinity()})
            QCOMPARE(qzenTrendTime(beyond).toUTC(), last);
        QCOMPARE(qzenTrendTime(253402300799999.0).toUTC(), last);
        m_app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), true);
        QzenTimeScaleDraw draw;
        QCOMPARE(draw.text(double(kT0 + 1500)), QStringLiteral("2026-01-01T00:00:01Z"));
        // The time fields start on today from 08:00 to 20:00 local time, in UTC when times are shown so.
        for (bool utc : {false, true})
        {
            m_app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), utc);
            auto document = newDocument();
            auto* start = document->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeStart"));
            auto* end = document->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEnd"));
            QCOMPARE(start->dateTime().toLocalTime(), QDateTime(QDate::currentDate(), QTime(8, 0)));
            QCOMPARE(end->dateTime().toLocalTime(), QDateTime(QDate::currentDate(), QTime(20, 0)));
            QCOMPARE(start->timeSpec(), utc ? Qt::UTC : Qt::LocalTime);
            QCOMPARE(end->displayFormat(), utc ? QStringLiteral("yyyy-MM-ddTHH:mm:ssZ") : QStringLiteral("dd.MM.yy HH:mm:ss.zzz"));
        }
    }
};

KESTROVA_GUI_TEST_MAIN(TrendViewTest)
#include "trendview_test.moc"
