// The performance document without a server: statistics, start conditions and the box linkage,
// progress maximum, row removal, wheel zoom, tracker labels, the project round trip and the plug-in
// object (settings registration, document factory, event forwarding).
#include "guitest.h"
#include "performance_testsupport.h"
#include "testappinterface.h"

#include <qzennodemodel.h>
#include <qzenperformancedocument.h>
#include <qzenperformanceplots.h>
#include <qzenperformanceplugin.h>

#include <qwt_plot.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_widget.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace kestrova::test;

namespace {

// Stands in for the host application and records what the document and the plug-in report to it.
// Settings go into m_settings, the map the tests fill beforehand, while the other overrides keep a
// count or the setting's key so that a test can check whether a call came at all.
class DocApp : public TestAppInterface
{
public:
    // Writes to the same map the tests prefill, so pluginSettings can store a value, run
    // initialize() and read back what the plug-in left there.
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    void setProjectModified() override { ++m_modified; }
    // The limits are dropped and only the key is kept, because the one test that looks here checks
    // that the list stays empty.
    void setSettingRange(const QString& key, double, double) override { m_ranged.append(key); }
    void setSettingDescription(const QString& key, const QString&) override { m_described.append(key); }
    int m_modified = 0;
    QStringList m_ranged;
    QStringList m_described;
};

// Equal counts give equal ids, so a test can call this again for the expected list instead of
// keeping the first one. With 12 the ids run from N0 to N11 in namespace 2; sorted as text, N10
// would come before N2, which makes lost ordering visible.
QList<UaNodeId> someNodes(int count)
{
    return numberedNodes(QStringLiteral("N"), 2, count);
}

// Builds one entry of a result map by hand. Cycle results leave the duration at the null QTime;
// duration results pass a time, a cycle count of 0 and the number of service calls as the single
// value.
QzenActionResult record(int nodeCount, const QVector<double>& values, int cycles, const QTime& duration = QTime())
{
    QzenActionResult r;
    r.nodeCount = nodeCount;
    r.values = values;
    r.cycleCount = cycles;
    r.duration = duration;
    return r;
}

// A plot with a known size, so that plot values map to fixed canvas pixels.
struct PickerPlot {
    // The struct holds the plot by value, and the two pickers are plain pointers that it does not
    // delete itself. Both sit on the same canvas, so one pixel position can be put to either of
    // them.
    QwtPlot plot;
    QzenPlotPickerCumulative* cumulative;
    QzenPlotPickerService* service;
    PickerPlot()
    {
        // The size and both axis ranges are fixed before the plot is shown. setAxisScale also
        // turns autoscaling off, so curves attached later do not change the mapping; the samples
        // used by the tests, up to x 1500.9 and y 180, lie inside the ranges.
        plot.resize(600, 400);
        plot.setAxisScale(QwtPlot::xBottom, 0, 2000);
        plot.setAxisScale(QwtPlot::yLeft, 0, 200);
        cumulative = new QzenPlotPickerCumulative(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                                  QwtPicker::AlwaysOn, plot.canvas());
        service = new QzenPlotPickerService(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                            QwtPicker::AlwaysOn, plot.canvas());
        plot.show();
        // Brings the axes up to date with the scales set above, so that at() converts with these
        // ranges and not with the default ones.
        plot.replot();
    }
    QPoint at(double x, double y) const
    {
        // Rounding to whole pixels loses precision: 2000 units on a canvas at most 600 pixels wide
        // make one pixel more than 3 units. An exact number in an expected label must therefore
        // come from the nearest sample, not from the pixel converted back.
        return QPoint(qRound(plot.transform(QwtPlot::xBottom, x)), qRound(plot.transform(QwtPlot::yLeft, y)));
    }
};

} // namespace

// Drives the document as a user would, through its widgets found by object name, and checks the
// widgets, the node model and the log lines afterwards. Slots ending in _data supply the rows for
// the slot of the same name. No session is opened, so results are handed in directly, or a run is
// started that ends early for lack of nodes.
class PerformanceDocumentTest : public QObject
{
    Q_OBJECT
private:
    // The documents and plug-ins get a raw pointer to this object, so it has to outlive them. They
    // are locals of the test slots and are gone before cleanup() resets it.
    std::unique_ptr<DocApp> m_app;

    // The nodes belong to server 1. With 0 nodes addNodes is not called at all, so the document
    // has had no server given to it, which addCustomNodeWithoutServer relies on.
    std::unique_ptr<QzenPerformanceDocument> newDocument(int nodes = 0)
    {
        auto document = std::make_unique<QzenPerformanceDocument>(m_app.get());
        if (nodes > 0)
            document->nodeModel()->addNodes(1, someNodes(nodes));
        return document;
    }

    // The application object is new for each data row, so the count covers just the lines logged
    // since that row began.
    int logged(const QString& prefix) const { return loggedCount(*m_app, prefix); }

private slots:
    // Qt Test calls init() and cleanup() around each data row, so settings, log lines and the
    // modified counter of one row cannot leak into the next.
    void init() { m_app = std::make_unique<DocApp>(); }
    void cleanup() { m_app.reset(); }

    // The column "first" is the index of the first value that counts. In the subscribe row it is
    // 1, so 100 is skipped and the average is (40 + 60) / 2 = 50, with 40 as minimum and 60 as
    // maximum.
    void seriesStatistics_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<int>("first");
        QTest::addColumn<double>("avg");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        // A zero is a real minimum, wherever it stands.
        QTest::newRow("zero first") << QVector<double>{0, 5, 3} << 0 << 8.0 / 3 << 0.0 << 5.0;
        QTest::newRow("zero inside") << QVector<double>{5, 0, 3} << 0 << 8.0 / 3 << 0.0 << 5.0;
        QTest::newRow("zero last") << QVector<double>{4, 2, 0} << 0 << 2.0 << 0.0 << 4.0;
        QTest::newRow("one value") << QVector<double>{7.5} << 0 << 7.5 << 7.5 << 7.5;
        // An empty series has to give three zeros, since dividing its sum by a count of 0 would
        // put NaN into labels and plots.
        QTest::newRow("no values") << QVector<double>{} << 0 << 0.0 << 0.0 << 0.0;
        // Subscribe: the first interval is the revised publishing interval and is left out.
        QTest::newRow("subscribe") << QVector<double>{100, 40, 60} << 1 << 50.0 << 40.0 << 60.0;
        // The same result as for an empty series, reached another way: the list has one value, but
        // starting at index 1 leaves none of it.
        QTest::newRow("subscribe one sample") << QVector<double>{100} << 1 << 0.0 << 0.0 << 0.0;
    }
    void seriesStatistics()
    {
        QFETCH(QVector<double>, values);
        QFETCH(int, first);
        QFETCH(double, avg);
        QFETCH(double, min);
        QFETCH(double, max);
        const QzenSeriesStatistics s = qzenSeriesStatistics(values, first);
        // The average can be inexact, as in 8 / 3, so it is compared loosely. qFuzzyCompare does
        // not work against zero, hence the 1 added to both sides. Minimum and maximum are taken
        // unchanged from the values and need no such shift.
        QVERIFY(qFuzzyCompare(1 + s.avg, 1 + avg));
        QCOMPARE(s.min, min);
        QCOMPARE(s.max, max);
    }

    // Start needs three things at once: nodes in the list, at least one number in the count field
    // and at least one test that can run. The rows take these away one at a time. An empty box
    // name means that no test box is checked.
    void startConditions_data()
    {
        QTest::addColumn<int>("nodes");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<bool>("subscribeEnabled");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("duration");
        QTest::addColumn<bool>("start");
        QTest::newRow("ready") << 3 << "100,250" << false << "m_pCheckBox_Read" << false << true;
        QTest::newRow("duration") << 3 << "100" << false << "m_pCheckBox_Monitored" << true << true;
        // The field accepts a text of bare commas, but it holds no number, so Start stays off.
        QTest::newRow("commas only") << 3 << ",,," << false << "m_pCheckBox_Read" << false << false;
        // Zero is a number like any other at this point: the start condition asks whether a count
        // is given, not whether it is useful.
        QTest::newRow("node count 0") << 3 << "0" << false << "m_pCheckBox_Read" << false << true;
        QTest::newRow("empty list") << 0 << "100" << false << "m_pCheckBox_Read" << false << false;
        QTest::newRow("no test") << 3 << "100" << false << "" << false << false;
        QTest::newRow("subscribe shown") << 3 << "100" << true << "m_pCheckBox_Subscribe" << false << true;
        // A Subscribe box checked while the subscribe test is off does not run invisibly.
        QTest::newRow("subscribe hidden") << 3 << "100" << false << "m_pCheckBox_Subscribe" << false << false;
    }
    void startConditions()
    {
        QFETCH(int, nodes);
        QFETCH(QString, counts);
        QFETCH(bool, subscribeEnabled);
        QFETCH(QString, box);
        QFETCH(bool, duration);
        QFETCH(bool, start);
        // Stored before the document is built, so the setting is already there if the constructor
        // reads it. The other tests that use a plug-in setting keep the same order.
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.EnableSubscribeTest"), subscribeEnabled);
        auto document = newDocument(nodes);
        auto* startButton = child<QPushButton>(document.get(), "m_pPushButton_Start");
        // Nothing is evaluated before the first change.
        QVERIFY(!startButton->isEnabled());
        child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->setText(counts);
        if (duration)
            child<QRadioButton>(document.get(), "m_pRadioButton_Duration")->setChecked(true);
        if (!box.isEmpty())
            child<QCheckBox>(document.get(), box.toLatin1().constData())->setChecked(true);
        // Checked after the last change, so the button must have followed each edit up to here. In
        // the "no test" row the last edit is the text of the count field.
        QCOMPARE(startButton->isEnabled(), start);
        QVERIFY(m_app->m_modified > 0);
        // The document is not shown in this test, so isVisible() would be false for every box.
        // isHidden() tells whether the box itself was hidden on purpose.
        QCOMPARE(child<QCheckBox>(document.get(), "m_pCheckBox_Subscribe")->isHidden(), !subscribeEnabled);
    }

    void allLinkage_data()
    {
        QTest::addColumn<bool>("subscribeEnabled");
        QTest::newRow("subscribe test on") << true;
        QTest::newRow("subscribe test off") << false;
    }
    // The linkage runs both ways: the All box sets the single boxes, and the single boxes decide
    // whether All is checked. The danger is a loop between the two, where clearing one box clears
    // All and All then clears the rest.
    void allLinkage()
    {
        QFETCH(bool, subscribeEnabled);
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.EnableSubscribeTest"), subscribeEnabled);
        auto document = newDocument(1);
        auto* all = child<QCheckBox>(document.get(), "m_pCheckBox_All");
        // The five boxes that take part whatever the setting says. Index 2, the ReadReg box, is
        // the one cleared and set again below; Subscribe is kept apart because its part depends on
        // the setting.
        const QList<QCheckBox*> tests = {
            child<QCheckBox>(document.get(), "m_pCheckBox_Read"), child<QCheckBox>(document.get(), "m_pCheckBox_Write"),
            child<QCheckBox>(document.get(), "m_pCheckBox_ReadReg"),
            child<QCheckBox>(document.get(), "m_pCheckBox_WriteReg"),
            child<QCheckBox>(document.get(), "m_pCheckBox_Monitored")};
        auto* subscribe = child<QCheckBox>(document.get(), "m_pCheckBox_Subscribe");
        all->setChecked(true);
        for (QCheckBox* box : tests)
            QVERIFY(box->isChecked());
        // With the subscribe test off, All must leave the hidden Subscribe box unchecked, so that
        // no test is chosen that the user cannot see.
        QCOMPARE(subscribe->isChecked(), subscribeEnabled);
        // Clearing one box has to clear All without passing that on to the other four, which the
        // loop below checks box by box.
        tests.at(2)->setChecked(false);
        QVERIFY(!all->isChecked());
        for (QCheckBox* box : tests)
            QCOMPARE(box->isChecked(), box != tests.at(2));
        // Setting the last missing box completes the set, so All comes back without being clicked.
        // With the subscribe test on, this works because Subscribe is still checked from the first
        // step.
        tests.at(2)->setChecked(true);
        QVERIFY(all->isChecked());
        if (subscribeEnabled)
        {
            // With the subscribe test on, Subscribe counts like the other five, so clearing it
            // alone is enough to clear All.
            subscribe->setChecked(false);
            QVERIFY(!all->isChecked());
        }
        else
        {
            // A hidden Subscribe box takes no part in the linkage.
            subscribe->setChecked(true);
            QVERIFY(all->isChecked());
        }
    }

    // Without a session the run ends at once; the bar still reaches its maximum.
    void progressMaximum_data()
    {
        QTest::addColumn<bool>("sequential");
        QTest::addColumn<bool>("duration");
        QTest::addColumn<int>("maximum");
        // In normal mode a step is one test with one node count: Read and Write times the four
        // default counts 100, 250, 500 and 1000 make 8.
        QTest::newRow("two tests, four counts") << false << false << 8;
        // The test does not set a cycle number, so the 100 comes from the document's own defaults.
        // The two tests and four counts do not multiply it in sequential mode.
        QTest::newRow("sequential cycles") << true << false << 100;
        // A sequential run by time counts in seconds: 1 minute 30 gives 90, again whatever the
        // number of tests and counts.
        QTest::newRow("sequential duration 00:01:30") << true << true << 90;
    }
    void progressMaximum()
    {
        QFETCH(bool, sequential);
        QFETCH(bool, duration);
        QFETCH(int, maximum);
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.SequentialMode"), sequential);
        // Three nodes are enough to enable Start but fewer than the smallest default count of 100.
        // That makes the job stop with its configuration error, which is expected once in the log
        // and not once per test or count.
        auto document = newDocument(3);
        child<QCheckBox>(document.get(), "m_pCheckBox_Read")->setChecked(true);
        child<QCheckBox>(document.get(), "m_pCheckBox_Write")->setChecked(true);
        if (duration)
        {
            child<QRadioButton>(document.get(), "m_pRadioButton_Duration")->setChecked(true);
            child<QTimeEdit>(document.get(), "m_pTimeEdit_Time")->setTime(QTime(0, 1, 30));
        }
        auto* startButton = child<QPushButton>(document.get(), "m_pPushButton_Start");
        auto* stopButton = child<QPushButton>(document.get(), "m_pPushButton_Stop");
        QVERIFY(startButton->isEnabled());
        // The click runs the start handler before it returns, so the maximum can be read straight
        // away, while the end of the run has to be waited for.
        startButton->click();
        auto* bar = child<QProgressBar>(document.get(), "m_pProgressBar");
        QCOMPARE(bar->maximum(), maximum);
        // The end of the run arrives through the event loop, which this macro keeps turning. The
        // 30 seconds are an upper limit; the wait ends as soon as isRunning() is false.
        QTRY_VERIFY_WITH_TIMEOUT(!document->isRunning(), 30000);
        QCOMPARE(bar->value(), maximum);
        // The buttons have to return to their idle state even though the run failed, or the user
        // could not start again.
        QVERIFY(startButton->isEnabled());
        QVERIFY(!stopButton->isEnabled());
        QCOMPARE(child<QLabel>(document.get(), "label_status")->text(), QStringLiteral("Ready"));
        // The job's lines reach the log (here: too few nodes for the counts).
        QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Configuration error: Not enough nodes available")), 1, 30000);
    }

    // A result map as the run hands it over: tabs in key order, log lines, and no NaN or infinity in
    // any plot (no values, zero calls).
    void resultPresentation_data()
    {
        QTest::addColumn<QzenPerformanceResults>("results");
        QTest::addColumn<bool>("duration");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("lines");
        QzenPerformanceResults writeAndSubscribe;
        // Subscribe hands over two records: the intervals and then the notification counts. The
        // intervals give Avg=50 because the leading 100 is left out. The counts add up to 6.9, and
        // the log line shows 6, without the fraction.
        writeAndSubscribe[ActionSubscribe] = {record(10, {100, 40, 60}, 3), record(10, {2, 1.9, 3}, 3)};
        // Filled in after Subscribe, yet its tab and log line are expected first: the order
        // follows the keys of the map, not the order of insertion.
        writeAndSubscribe[ActionWrite] = {record(100, {1, 2, 3}, 3)};
        QTest::newRow("write and subscribe")
            << writeAndSubscribe << false << QStringList{"Cumulative", "Write", "Subscribe"}
            << QStringList{"Write (NodeCount=100, Cycles=3): Avg=2 Min=1 Max=3",
                           "Subscribe (NodeCount=10, Cycles=3, Total Values=6): Avg=50 Min=40 Max=60"};
        QzenPerformanceResults monitored;
        // In cycle mode the records come in pairs, create and then delete, one pair for each node
        // count. The pairs for 10 and 20 nodes give four log lines but only two tabs, since each
        // tab collects both node counts.
        monitored[ActionMonitoredItems] = {record(10, {4, 2, 0}, 3), record(10, {1, 1}, 2), record(20, {5}, 1),
                                           record(20, {6}, 1)};
        QTest::newRow("monitored items, cycles")
            << monitored << false << QStringList{"Cumulative", "Create Monitored Items", "Delete Monitored Items"}
            << QStringList{"Create Monitored Items (NodeCount=10, Cycles=3): Avg=2 Min=0 Max=4",
                           "Delete Monitored Items (NodeCount=10, Cycles=2): Avg=1 Min=1 Max=1",
                           "Create Monitored Items (NodeCount=20, Cycles=1): Avg=5 Min=5 Max=5",
                           "Delete Monitored Items (NodeCount=20, Cycles=1): Avg=6 Min=6 Max=6"};
        QzenPerformanceResults monitoredDuration;
        // By time, create and delete are counted together and both records of the pair carry the
        // same 250. One tab and one log line are expected, so the second record must not be shown
        // as a result of its own.
        monitoredDuration[ActionMonitoredItems] = {record(10, {250}, 0, QTime(0, 0, 5)), record(10, {250}, 0, QTime(0, 0, 5))};
        QTest::newRow("monitored items, duration")
            << monitoredDuration << true << QStringList{"Cumulative", "Create + Delete Monitored Items"}
            << QStringList{"Create + Delete Monitored Items (NodeCount=10, Time=00:00:05.000): Service Calls=250"};
        QzenPerformanceResults empty;
        // A record with a node count but no values, as when no cycle was completed. It still gets
        // its tab and a log line, with zeros in place of an average.
        empty[ActionRead] = {record(100, {}, 0)};
        // The only interval is the first one, which the statistics leave out, so average, minimum
        // and maximum are 0. Total Values still counts the one notification.
        empty[ActionSubscribe] = {record(10, {100}, 1), record(10, {1}, 1)};
        QTest::newRow("no values") << empty << false << QStringList{"Cumulative", "Read", "Subscribe"}
                                   << QStringList{"Read (NodeCount=100, Cycles=0): Avg=0 Min=0 Max=0",
                                                  "Subscribe (NodeCount=10, Cycles=1, Total Values=1): Avg=0 Min=0 Max=0"};
        QzenPerformanceResults zeroCalls;
        // A time per call would be 1000 ms / 40 = 25 ms for the second record, but a division by
        // zero for the first. The check for finite curve points below catches an infinity from
        // that.
        zeroCalls[ActionReadRegistered] = {record(100, {0}, 0, QTime(0, 0, 1)), record(200, {40}, 0, QTime(0, 0, 1))};
        QTest::newRow("zero calls") << zeroCalls << true << QStringList{"Cumulative", "Read Registered"}
                                    << QStringList{"Read Registered (NodeCount=100, Time=00:00:01.000): Service Calls=0",
                                                   "Read Registered (NodeCount=200, Time=00:00:01.000): Service Calls=40"};
    }
    void resultPresentation()
    {
        QFETCH(QzenPerformanceResults, results);
        QFETCH(bool, duration);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, lines);
        auto document = newDocument(1);
        if (duration)
            child<QRadioButton>(document.get(), "m_pRadioButton_Duration")->setChecked(true);
        // Calls the slot directly with a finished map, so no job is involved and the result is on
        // screen when the call returns. The duration button is set before it so that the
        // document's mode agrees with the records.
        document->sltJobFinished(results);
        auto* tabWidget = child<QTabWidget>(document.get(), "m_pTabWidget");
        QStringList titles;
        for (int i = 0; i < tabWidget->count(); ++i)
            titles << tabWidget->tabText(i);
        QCOMPARE(titles, tabs);
        QStringList logged;
        for (const auto& line : m_app->lines())
            logged << line.text;
        // Compares the whole log and not just single lines, so an extra, missing or reordered line
        // fails as well.
        QCOMPARE(logged, lines);
        for (QwtPlot* plot : document->findChildren<QwtPlot*>())
            for (const QwtPlotItem* item : plot->itemList())
                if (item->rtti() == QwtPlotItem::Rtti_PlotCurve || item->rtti() == QzenPlotCurve::Rtti
                    || item->rtti() == QzenPlotCurveSubscribe::Rtti)
                {
                    // The type check before this cast lists three ids because the document's own
                    // curve classes report an id of their own instead of Rtti_PlotCurve. A new
                    // curve class would have to be added there, or its points would go unchecked.
                    const auto* curve = static_cast<const QwtPlotCurve*>(item);
                    for (size_t i = 0; i < curve->dataSize(); ++i)
                        QVERIFY2(qIsFinite(curve->sample(i).x()) && qIsFinite(curve->sample(i).y()),
                                 qPrintable(curve->title().text()));
                }
        // A new result replaces the curves and tabs of the last one.
        document->sltJobFinished(QzenPerformanceResults());
        // The Cumulative tab stays when there are no results; only the tabs of the single tests
        // go.
        QCOMPARE(tabWidget->count(), 1);
        for (QwtPlot* plot : document->findChildren<QwtPlot*>())
            for (const QwtPlotItem* item : plot->itemList())
                QVERIFY(item->rtti() != QwtPlotItem::Rtti_PlotCurve && item->rtti() != QzenPlotCurve::Rtti);
    }

    void rowRuns()
    {
        // Each entry maps the first row of a run to its last. The rows are taken in the order
        // given, which need not be sorted: 7 stands alone, then 1, 2, 3 join to {1, 3}.
        QCOMPARE(qzenRowRuns({7, 1, 2, 3}), (QMap<int, int>{{1, 3}, {7, 7}}));
        QCOMPARE(qzenRowRuns({2, 3, 4, 7}), (QMap<int, int>{{2, 4}, {7, 7}}));
        // Only a step up by one extends a run, so rows given downwards become three runs of one
        // row each. The rows are still all covered, just with more removals.
        QCOMPARE(qzenRowRuns({3, 2, 1}), (QMap<int, int>{{1, 1}, {2, 2}, {3, 3}}));
        QCOMPARE(qzenRowRuns({}), (QMap<int, int>{}));
    }

    // The remove action and the Delete key take the highest run first, one removal per run.
    void removeSelectedRows_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("action") << false;
        QTest::newRow("delete key") << true;
    }
    void removeSelectedRows()
    {
        QFETCH(bool, byKey);
        auto document = newDocument(10);
        auto* view = child<QTreeView>(document.get(), "m_pTreeView_Nodes");
        // The spy keeps the arguments of each signal: index 0 is the parent, 1 the first row and 2
        // the last row. The checks below read the removed ranges from there.
        QSignalSpy removed(document->nodeModel(), &QAbstractItemModel::rowsAboutToBeRemoved);
        for (int row : {7, 1, 2, 3})
            view->selectionModel()->select(document->nodeModel()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Both ways of removing go through this lambda, so each data row runs the same checks.
        // Action 0 of the view removes the selection; action 1 adds a custom node and is used by
        // another test.
        auto removeNow = [&]() {
            if (byKey)
                QTest::keyClick(view, Qt::Key_Delete);
            else
                view->actions().at(0)->trigger();
        };
        // Not in the active window: nothing happens.
        removeNow();
        QCOMPARE(removed.count(), 0);
        // The document has to be shown and activated before the second attempt. Activation is up
        // to the window system and may come later, so the state is waited for rather than assumed.
        document->show();
        QApplication::setActiveWindow(document.get());
        QTRY_VERIFY_WITH_TIMEOUT(view->isActiveWindow(), 30000);
        removeNow();
        QCOMPARE(removed.count(), 2);
        // Row 7 goes first because a removal shifts the rows below it. Had 1 to 3 gone first, the
        // old row 7 would have become row 4 and the stored number would remove the wrong node or
        // none.
        QCOMPARE(removed.at(0).at(1).toInt(), 7);
        QCOMPARE(removed.at(0).at(2).toInt(), 7);
        QCOMPARE(removed.at(1).at(1).toInt(), 1);
        QCOMPARE(removed.at(1).at(2).toInt(), 3);
        // Two removals took 1 + 3 = 4 of the 10 rows, and the label below the list has to follow
        // the model.
        QCOMPARE(document->nodeModel()->rowCount(), 6);
        QCOMPARE(child<QLabel>(document.get(), "m_pLabel_NodeCount")->text(), QStringLiteral("Nodes in List: 6"));
    }

    void wheelZoomAndReset()
    {
        auto document = newDocument();
        auto* plot = child<QwtPlot>(document.get(), "m_pPlot_Cumulative");
        auto* other = child<QwtPlot>(document.get(), "m_pPlot_Read");
        // Starts from a fixed range with round numbers, which also turns autoscaling off. The
        // second plot is given the same state to show later that the reset leaves it alone.
        plot->setAxisScale(QwtPlot::yLeft, 0, 10);
        plot->replot();
        other->setAxisScale(QwtPlot::yLeft, 0, 10);
        QWidget* axis = plot->axisWidget(QwtPlot::yLeft);
        // An angle delta of 120 is one notch of an ordinary wheel. The event goes to the axis
        // widget and not to the canvas, so only that axis is expected to zoom.
        QWheelEvent forward(QPointF(5, 5), axis->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(axis, &forward);
        // One notch forward moves each end outwards by 5 percent of the range: 0.05 * 10 = 0.5,
        // which gives -0.5 to 10.5.
        QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -0.5);
        QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 10.5);
        QWheelEvent backward(QPointF(5, 5), axis->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(axis, &backward);
        // The step is taken from the current range, now 11 wide: 0.05 * 11 = 0.55, so the ends
        // become 0.05 and 9.95. One notch out and one in therefore do not lead back to exactly 0
        // to 10.
        QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).lowerBound(), 0.05);
        QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 9.95);
        QVERIFY(!plot->axisAutoScale(QwtPlot::yLeft));
        // The cumulative reset rescales only its own plot.
        child<QPushButton>(document.get(), "m_pPushButton_resetCumulative")->click();
        QVERIFY(plot->axisAutoScale(QwtPlot::yLeft));
        QVERIFY(plot->axisAutoScale(QwtPlot::xBottom));
        QVERIFY(!other->axisAutoScale(QwtPlot::yLeft));
    }

    // A fast spin can come as one wheel event of ten or more notches: backward it zooms in as far
    // as a tenth of the range, and never collapses or turns the axis over.
    void fastWheelSpinKeepsTheAxisTheRightWayRound_data()
    {
        QTest::addColumn<int>("delta");
        // Ten notches at 5 percent take 50 percent off each end, so without a limit both ends
        // would meet at 5 and the axis would have no width.
        QTest::newRow("ten notches back") << -1200;
        // Twenty notches would take the whole range off each end and turn 0 to 10 into 10 to 0.
        // Both rows expect the same limited result.
        QTest::newRow("twenty notches back") << -2400;
    }
    void fastWheelSpinKeepsTheAxisTheRightWayRound()
    {
        QFETCH(int, delta);
        auto document = newDocument();
        auto* plot = child<QwtPlot>(document.get(), "m_pPlot_Cumulative");
        plot->setAxisScale(QwtPlot::yLeft, 0, 10);
        plot->replot();
        QWidget* axis = plot->axisWidget(QwtPlot::yLeft);
        QWheelEvent spin(QPointF(5, 5), axis->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(axis, &spin);
        // The limit leaves a tenth of the range, 1 of 10, around the old centre 5: from 4.5 to
        // 5.5.
        QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).lowerBound(), 4.5);
        QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 5.5);
    }

    // Each of the eight reset buttons rescales its own tab's plot and no other.
    void everyResetButtonResetsItsOwnPlot()
    {
        // Each pair holds the object name of a reset button and that of the plot it belongs to.
        const char* const pairs[][2] = {{"m_pPushButton_resetCumulative", "m_pPlot_Cumulative"},
            {"m_pPushButton_resetRead", "m_pPlot_Read"}, {"m_pPushButton_resetWrite", "m_pPlot_Write"},
            {"m_pPushButton_resetReadReg", "m_pPlot_ReadReg"}, {"m_pPushButton_resetWriteReg", "m_pPlot_WriteReg"},
            {"m_pPushButton_resetCreateMonitored", "m_pPlot_CreateMonitored"},
            {"m_pPushButton_resetDeleteMonitored", "m_pPlot_DeleteMonitored"},
            {"m_pPushButton_resetSubscribe", "m_pPlot_Subscribe"}};
        auto document = newDocument();
        for (const auto& pressed : pairs)
        {
            // All plots are given a fixed scale again before each press, since the previous press
            // left one of them autoscaled and would spoil the check for the others.
            for (const auto& pair : pairs)
            {
                auto* plot = child<QwtPlot>(document.get(), pair[1]);
                plot->setAxisScale(QwtPlot::xBottom, 0, 10);
                plot->setAxisScale(QwtPlot::yLeft, 0, 10);
            }
            child<QPushButton>(document.get(), pressed[0])->click();
            for (const auto& pair : pairs)
            {
                auto* plot = child<QwtPlot>(document.get(), pair[1]);
                // Compares the names by content, as equal pointers are not guaranteed for equal
                // literals. The result is the expected autoscale state: true for the plot of the
                // pressed button, false for the other seven.
                const bool own = qstrcmp(pair[1], pressed[1]) == 0;
                QVERIFY2(plot->axisAutoScale(QwtPlot::xBottom) == own, pressed[0]);
                QVERIFY2(plot->axisAutoScale(QwtPlot::yLeft) == own, pressed[0]);
            }
        }
    }

    void cumulativeTracker()
    {
        PickerPlot p;
        auto* read = new QzenPlotCurve(QStringLiteral("Read"), 0);
        read->setPen(QPen(QColor("blue")));
        // Node count 100, with minimum and average both 5 and the maximum 9.25. The equal values
        // put two points on the same spot.
        read->setValues(100, 5, 5, 9.25);
        // Once attached, the curve belongs to the plot, which deletes its attached items by
        // default; that is why the curves in these tests are created with new and not freed.
        read->attach(&p.plot);
        auto* duration = new QzenPlotCurve(QStringLiteral("Write"), 1);
        duration->setPen(QPen(QColor("orange")));
        // A curve filled with plain samples has no minimum or maximum, so its label carries a
        // single value line instead of three.
        duration->setSamples(QVector<QPointF>{QPointF(1000.7, 120.5)});
        duration->attach(&p.plot);
        p.plot.replot();
        // Minimum and average equal: with the mouse on that point both lines are bold.
        QCOMPARE(p.cumulative->trackerText(p.at(100, 5)).text(),
                 QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#0000ff\">&nbsp;Read (100 Nodes)"
                                "&nbsp;</font><br>&nbsp;Max: 9.25 ms&nbsp;<br><b>&nbsp;Avg: 5 ms&nbsp;</b>"
                                "<br><b>&nbsp;Min: 5 ms&nbsp;</b></font>"));
        // The maximum lies 4.25 above the other two points, at most 8.5 pixels on this canvas, so
        // the nearest point has to be chosen exactly. All three lines stay in the label and only
        // the bold one changes.
        QCOMPARE(p.cumulative->trackerText(p.at(100, 9.25)).text(),
                 QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#0000ff\">&nbsp;Read (100 Nodes)"
                                "&nbsp;</font><br><b>&nbsp;Max: 9.25 ms&nbsp;</b><br>&nbsp;Avg: 5 ms&nbsp;"
                                "<br>&nbsp;Min: 5 ms&nbsp;</font>"));
        // Duration mode: the node count is the picked x, truncated.
        QCOMPARE(p.cumulative->trackerText(p.at(1000.7, 120.5)).text(),
                 QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#ffa500\">&nbsp;Write (1000 Nodes)"
                                "&nbsp;</font><br><b>&nbsp;Avg.: 120.5 ms&nbsp;</b></font>"));
    }

    void serviceTracker()
    {
        PickerPlot p;
        auto* subscribe = new QzenPlotCurveSubscribe(QStringLiteral("Subscribe (100 Nodes)"), 0);
        subscribe->setPen(QPen(QColor("black")));
        // The x value is the cycle number, counted from 1, and the y value is the interval in
        // milliseconds.
        subscribe->setSamples(QVector<QPointF>{QPointF(1, 100), QPointF(2, 40)});
        // Matched with the samples by position: 3 belongs to cycle 1 and 2.9 to cycle 2, where the
        // label shows 2 because the fraction is cut off, not rounded.
        subscribe->setNotificationCounts({3, 2.9});
        subscribe->attach(&p.plot);
        auto* calls = new QzenPlotCurve(QStringLiteral("Read"), 1);
        calls->setPen(QPen(QColor("crimson")));
        calls->setSamples(QVector<QPointF>{QPointF(1500.9, 180)});
        calls->attach(&p.plot);
        p.plot.replot();
        // The first subscribe sample is the revised publishing interval: no time line.
        QCOMPARE(p.service->trackerText(p.at(1, 100)).text(),
                 QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#000000\">&nbsp;Subscribe (100 Nodes)"
                                "&nbsp;</font><br>&nbsp;Cycle #1&nbsp;<br>&nbsp;3 Notifications&nbsp;</font>"));
        QCOMPARE(p.service->trackerText(p.at(2, 40)).text(),
                 QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#000000\">&nbsp;Subscribe (100 Nodes)"
                                "&nbsp;</font><br>&nbsp;Cycle #2&nbsp;<br>&nbsp;2 Notifications&nbsp;"
                                "<br><b>&nbsp;Time: 40 ms&nbsp;</b></font>"));
        // A curve that is not a subscribe curve shows calls instead of a time, and its x value is
        // a node count, cut from 1500.9 to 1500.
        QCOMPARE(p.service->trackerText(p.at(1500.9, 180)).text(),
                 QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#dc143c\">&nbsp;Read (1500 Nodes)"
                                "&nbsp;</font><br><b>&nbsp;Calls: 180&nbsp;</b></font>"));
    }

    void markerFollowsPick()
    {
        PickerPlot p;
        // An ordinary Qwt curve, placed exactly under the mouse position used below. The picker
        // must pass over it and look only at the document's own curve types.
        auto* plain = new QwtPlotCurve(QStringLiteral("plain"));
        plain->setSamples(QVector<QPointF>{QPointF(10, 10)});
        plain->attach(&p.plot);
        QSignalSpy changed(p.service, &QzenPlotPickerBase::sigMarkerChanged);
        // Moves the marker away by hand, so that its return to (0, 0) can be told apart from never
        // having been moved.
        p.service->marker()->setValue(QPointF(5, 5));
        // Only plain curves: empty label, the marker goes to (0, 0) once.
        QVERIFY(p.service->trackerText(p.at(10, 10)).text().isEmpty());
        QCOMPARE(p.service->marker()->value(), QPointF(0, 0));
        // The second call with the same position finds the marker already at (0, 0) and must not
        // signal again, or each mouse move over an empty plot would cause needless updates.
        QCOMPARE(changed.count(), 1);
        QVERIFY(p.service->trackerText(p.at(10, 10)).text().isEmpty());
        QCOMPARE(changed.count(), 1);
        // Two curves at the same distance: the earlier one wins; moving within the same nearest
        // sample does not move the marker again.
        auto* first = new QzenPlotCurve(QStringLiteral("first"), 0);
        first->setSamples(QVector<QPointF>{QPointF(50, 50)});
        first->attach(&p.plot);
        auto* second = new QzenPlotCurve(QStringLiteral("second"), 0);
        second->setSamples(QVector<QPointF>{QPointF(50, 50)});
        second->attach(&p.plot);
        p.plot.replot();
        // Both curves have their sample at (50, 50), so the distances tie and the order of
        // attaching decides.
        QVERIFY(p.service->trackerText(p.at(50, 50)).text().contains(QStringLiteral("&nbsp;first&nbsp;")));
        QCOMPARE(p.service->marker()->value(), QPointF(50, 50));
        QCOMPARE(changed.count(), 2);
        // Called only for its effect on the marker; the text is ignored. A few pixels of movement
        // keep the same nearest sample, so the count stays at 2.
        p.service->trackerText(p.at(50, 50) + QPoint(3, 2));
        QCOMPARE(changed.count(), 2);
    }

    void projectRoundTrip()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.EnableSubscribeTest"), false);
        // Declared before the settings object and so destroyed after it: QSettings may still write
        // on destruction, and the directory has to exist until then.
        QTemporaryDir dir;
        QSettings file(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
        {
            // Twelve nodes, so that two-digit positions occur. The inner scope destroys this
            // document before the other is built, so the second one can get its state only from
            // the file.
            auto document = newDocument(12);
            child<QRadioButton>(document.get(), "m_pRadioButton_Duration")->setChecked(true);
            child<QCheckBox>(document.get(), "m_pCheckBox_Write")->setChecked(true);
            // The box is hidden because the subscribe test is off, but it can still be checked
            // from code, and its state has to survive the round trip.
            child<QCheckBox>(document.get(), "m_pCheckBox_Subscribe")->setChecked(true);
            child<QSpinBox>(document.get(), "m_pSpinBox_SamplingInterval")->setValue(-1);
            child<QSpinBox>(document.get(), "m_pSpinBox_PublishingInterval")->setValue(250);
            child<QSpinBox>(document.get(), "m_pSpinBox_QueueSize")->setValue(4);
            child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(42);
            child<QTimeEdit>(document.get(), "m_pTimeEdit_Time")->setTime(QTime(0, 2, 5));
            child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->setText(QStringLiteral("5,,7"));
            file.beginGroup(QStringLiteral("Document1"));
            document->saveDocument(&file);
            file.endGroup();
        }
        file.sync();
        file.beginGroup(QStringLiteral("Document1"));
        // Counts only the keys directly in the group; keys in nested groups are not included.
        // Saving one more value, or one less, at this level changes the number.
        QCOMPARE(file.childKeys().size(), 15);
        auto restored = newDocument();
        // The map leads from server ids in the file to those of the running project: the nodes
        // were saved under server 1 and have to appear under server 4.
        restored->restoreDocument(&file, {{1, 4}});
        file.endGroup();
        QVERIFY(child<QRadioButton>(restored.get(), "m_pRadioButton_Duration")->isChecked());
        // Restoring the mode has to do what clicking the button does: by time, the cycle field is
        // locked and the time field is open.
        QVERIFY(!child<QSpinBox>(restored.get(), "m_pSpinBox_Cycles")->isEnabled());
        QVERIFY(child<QTimeEdit>(restored.get(), "m_pTimeEdit_Time")->isEnabled());
        QVERIFY(child<QCheckBox>(restored.get(), "m_pCheckBox_Write")->isChecked());
        QVERIFY(!child<QCheckBox>(restored.get(), "m_pCheckBox_Read")->isChecked());
        // Hidden, but still kept.
        QVERIFY(child<QCheckBox>(restored.get(), "m_pCheckBox_Subscribe")->isChecked());
        QCOMPARE(child<QSpinBox>(restored.get(), "m_pSpinBox_SamplingInterval")->value(), -1);
        QCOMPARE(child<QSpinBox>(restored.get(), "m_pSpinBox_PublishingInterval")->value(), 250);
        QCOMPARE(child<QSpinBox>(restored.get(), "m_pSpinBox_QueueSize")->value(), 4);
        QCOMPARE(child<QSpinBox>(restored.get(), "m_pSpinBox_Cycles")->value(), 42);
        QCOMPARE(child<QTimeEdit>(restored.get(), "m_pTimeEdit_Time")->time(), QTime(0, 2, 5));
        QCOMPARE(child<QLineEdit>(restored.get(), "m_pLineEdit_NodeCounts")->text(), QStringLiteral("5,,7"));
        // The node list in its order (ten and eleven after nine), on the server mapped to.
        QCOMPARE(restored->serverId(), 4);
        QCOMPARE(restored->nodeModel()->rowCount(), 12);
        for (int i = 0; i < 12; ++i)
            QVERIFY(restored->nodeModel()->nodes().at(i)->nodeId == someNodes(12).at(i));
        QCOMPARE(child<QLabel>(restored.get(), "m_pLabel_NodeCount")->text(), QStringLiteral("Nodes in List: 12"));
    }

    // A document restored and saved again without edits writes back every key as it was read.
    void restoreThenSaveWritesTheSame_data()
    {
        QTest::addColumn<bool>("subscribeEnabled");
        QTest::addColumn<QString>("boxes");
        // The All rows are delicate because restoring sets the boxes one after another, and the
        // linkage between them could change a box that was already restored.
        QTest::newRow("all with subscribe") << true << "m_pCheckBox_All";
        QTest::newRow("all, subscribe hidden") << false << "m_pCheckBox_All";
        QTest::newRow("some, lowest values") << true << "m_pCheckBox_Write,m_pCheckBox_Subscribe";
        QTest::newRow("none") << false << "";
    }
    void restoreThenSaveWritesTheSame()
    {
        QFETCH(bool, subscribeEnabled);
        QFETCH(QString, boxes);
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.EnableSubscribeTest"), subscribeEnabled);
        QTemporaryDir dir;
        QSettings file(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
        {
            auto document = newDocument(11);
            for (const QString& box : boxes.split(QLatin1Char(','), Qt::SkipEmptyParts))
                child<QCheckBox>(document.get(), box.toLatin1().constData())->setChecked(true);
            // True for just one row, the one that names the Subscribe box. It adds the lowest
            // settings to the test: sampling -1, publishing 0, one cycle, one second and an empty
            // count field.
            if (boxes.contains(QLatin1String("Subscribe")))
            {
                child<QRadioButton>(document.get(), "m_pRadioButton_Duration")->setChecked(true);
                child<QSpinBox>(document.get(), "m_pSpinBox_SamplingInterval")->setValue(-1);
                child<QSpinBox>(document.get(), "m_pSpinBox_PublishingInterval")->setValue(0);
                child<QSpinBox>(document.get(), "m_pSpinBox_Cycles")->setValue(1);
                child<QTimeEdit>(document.get(), "m_pTimeEdit_Time")->setTime(QTime(0, 0, 1));
                child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->setText(QString());
            }
            file.beginGroup(QStringLiteral("A"));
            document->saveDocument(&file);
            file.endGroup();
        }
        auto restored = newDocument();
        file.beginGroup(QStringLiteral("A"));
        // Maps server 1 to itself, since a changed id could make the second save differ for a good
        // reason.
        restored->restoreDocument(&file, {{1, 1}});
        file.endGroup();
        file.beginGroup(QStringLiteral("B"));
        restored->saveDocument(&file);
        file.endGroup();
        file.sync();
        file.beginGroup(QStringLiteral("A"));
        // Unlike childKeys, allKeys includes nested groups, so whatever is stored below this level
        // is compared too.
        const QStringList keys = file.allKeys();
        QMap<QString, QVariant> first;
        // The values are copied out first because reading them uses the current group, and the
        // same keys are then looked up in group B.
        for (const QString& key : keys)
            first.insert(key, file.value(key));
        file.endGroup();
        file.beginGroup(QStringLiteral("B"));
        // An equal number of keys rules out extra ones in B; the loop after it finds missing and
        // changed ones.
        QCOMPARE(file.allKeys().size(), keys.size());
        for (const QString& key : keys)
            QCOMPARE(file.value(key), first.value(key));
        file.endGroup();
    }

    void restoreKeepsMissingKeys()
    {
        QTemporaryDir dir;
        QSettings file(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
        // Only one key is written, outside any group. The values without a key in the file have to
        // keep the defaults of a new document instead of falling to 0 or empty.
        file.setValue(QStringLiteral("ReadEnabled"), true);
        auto document = newDocument();
        document->restoreDocument(&file, {});
        QVERIFY(child<QCheckBox>(document.get(), "m_pCheckBox_Read")->isChecked());
        QCOMPARE(child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->text(), QStringLiteral("100,250,500,1000"));
        QCOMPARE(child<QTimeEdit>(document.get(), "m_pTimeEdit_Time")->time(), QTime(0, 0, 10));
        QVERIFY(child<QRadioButton>(document.get(), "m_pRadioButton_Cycles")->isChecked());
        QCOMPARE(document->nodeModel()->rowCount(), 0);
    }

    // Saved node counts with what the field refuses to take (an edited file) are not restored, and
    // that is told; what the field takes, empty items included, is.
    void restoredNodeCounts_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letters") << "5,x" << "100,250,500,1000";
        QTest::newRow("spaces") << "1, 2" << "100,250,500,1000";
        QTest::newRow("sign") << "-5" << "100,250,500,1000";
        QTest::newRow("empty items") << "5,,7," << "5,,7,";
        // An empty text that was saved is a valid value and clears the field, unlike a missing
        // key, which leaves the default in place.
        QTest::newRow("empty") << "" << "";
    }
    void restoredNodeCounts()
    {
        QFETCH(QString, saved);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QSettings file(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
        file.setValue(QStringLiteral("NodeCounts"), saved);
        auto document = newDocument();
        document->restoreDocument(&file, {});
        QCOMPARE(child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts")->text(), shown);
        // The message is expected once when the saved text was refused, and not at all when it was
        // taken. Taken means that the field shows it unchanged, so comparing saved with shown
        // tells the two cases apart.
        QCOMPARE(logged(QStringLiteral("The saved node counts '%1' are not a comma separated list of numbers; "
                                       "the node counts stay '100,250,500,1000'")
                            .arg(saved)),
                 saved == shown ? 0 : 1);
    }

    void nodeCountField()
    {
        auto document = newDocument();
        auto* field = child<QLineEdit>(document.get(), "m_pLineEdit_NodeCounts");
        field->clear();
        // Keys are refused one at a time and typing goes on after each: the letter, the space and
        // both signs drop out, and the digits and commas that are left form "100,,,5,".
        QTest::keyClicks(field, QStringLiteral("1a0 -0,+,,5,"));
        QCOMPARE(field->text(), QStringLiteral("100,,,5,"));
    }

    void pluginSettings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<uint>("delay");
        QTest::newRow("nothing stored") << QVariant() << 0u;
        // Stored as text, the way a settings file may deliver it, and expected back as the number
        // 250.
        QTest::newRow("a number") << QVariant(QStringLiteral("250")) << 250u;
        QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 0u;
        // Taken as an unsigned number, -5 would turn into a huge delay, so 0 is expected instead.
        QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << 0u;
    }
    void pluginSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(uint, delay);
        // An invalid variant means that the key is not stored at all, which is a different case
        // from a stored value that cannot be used.
        if (stored.isValid())
            m_app->m_settings.insert(QStringLiteral("PerformancePlugin.SequentialModeDelay"), stored);
        QzenPerformancePlugin plugin;
        plugin.initialize(m_app.get());
        QCOMPARE(QzenPerformancePlugin::instance(), &plugin);
        for (const char* key : {"PerformancePlugin.AllowDuplicates", "PerformancePlugin.EnableSubscribeTest",
                                "PerformancePlugin.SequentialMode"})
            QCOMPARE(m_app->m_settings.value(QLatin1String(key)), QVariant(false));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("PerformancePlugin.SequentialModeDelay")), QVariant(delay));
        // No range and no description for any of them.
        QVERIFY(m_app->m_ranged.isEmpty());
        QVERIFY(m_app->m_described.isEmpty());
        QCOMPARE(plugin.documentTypes(), QStringList{QStringLiteral("Performance View")});
        QVERIFY(plugin.documentDescription(QStringLiteral("Performance View")).contains(QStringLiteral("power management")));
        QVERIFY(plugin.documentDescription(QStringLiteral("Other View")).isEmpty());
        // An unknown document type gives a null pointer, so callers have to check the result
        // before they use it.
        QVERIFY(!plugin.createDocument(QStringLiteral("Other View"), nullptr));
    }

    void pluginForwardsToTheServersDocuments()
    {
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), false);
        QzenPerformancePlugin plugin;
        plugin.initialize(m_app.get());
        // Creates a document through the plug-in, because only then can the plug-in know it and
        // forward events to it. No parent is passed, so the caller owns the result. A server of -1
        // adds no nodes and leaves the document without a server.
        auto make = [&plugin](int server) {
            auto* document =
                static_cast<QzenPerformanceDocument*>(plugin.createDocument(QStringLiteral("Performance View"), nullptr));
            if (server >= 0)
                document->nodeModel()->addNodes(server, {UaNodeId(UaString("X"), 2), UaNodeId(UaString("Y"), 2)});
            return document;
        };
        std::unique_ptr<QzenPerformanceDocument> three(make(3));
        std::unique_ptr<QzenPerformanceDocument> other(make(4));
        std::unique_ptr<QzenPerformanceDocument> none(make(-1));
        // Belongs to server 3 too but is destroyed before the first event. The plug-in must have
        // forgotten it by then, or the calls below would reach a deleted object.
        std::unique_ptr<QzenPerformanceDocument> closed(make(3));
        closed.reset();
        // A connected status with a map moves namespace 2 to 5 in server 3's documents only.
        plugin.sessionStatusChanged(3, QzenConnected, NamespaceMap{{2, 5}});
        QCOMPARE(three->nodeModel()->nodes().at(0)->nodeId.nsIndex(), OpcUa_UInt16(5));
        QCOMPARE(other->nodeModel()->nodes().at(0)->nodeId.nsIndex(), OpcUa_UInt16(2));
        // Any other status, or an empty map, leaves the list alone.
        plugin.sessionStatusChanged(3, QzenConnecting, NamespaceMap{{5, 6}});
        plugin.sessionStatusChanged(3, QzenConnected, NamespaceMap{});
        QCOMPARE(three->nodeModel()->nodes().at(0)->nodeId.nsIndex(), OpcUa_UInt16(5));
        // Removing a server empties the lists of its documents but does not delete them, so the
        // pointer stays usable and reports 0 rows.
        plugin.serverRemoved(3);
        QCOMPARE(three->nodeModel()->rowCount(), 0);
        QCOMPARE(other->nodeModel()->rowCount(), 2);
        QCOMPARE(none->nodeModel()->rowCount(), 0);
    }

    void addCustomNodeWithoutServer()
    {
        auto document = newDocument();
        // Action 1 of the view adds a custom node. The document has no server at this point, so a
        // warning is expected in the log, with -1 as the server id because there is none to name.
        child<QTreeView>(document.get(), "m_pTreeView_Nodes")->actions().at(1)->trigger();
        QCOMPARE(logged(QStringLiteral("No server configured, cannot add custom node")), 1);
        QCOMPARE(m_app->lines().last().level, int(LogWarning));
        QCOMPARE(m_app->lines().last().projectServerId, -1);
        QCOMPARE(m_app->lines().last().source, QStringLiteral("Performance Plugin"));
    }
};

// Supplies the main function for the test class. Because the class with Q_OBJECT is defined in a
// .cpp file, its generated moc code has to be included after it.
KESTROVA_GUI_TEST_MAIN(PerformanceDocumentTest)
#include "performancedocument_test.moc"
