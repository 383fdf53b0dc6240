/*
 * Tests the log model, which queues lines from any thread and turns them into table rows at a
 * flush, keeping no more than a configured number. LogFixture sets the limit and the UTC flag,
 * then builds the model with a consistency tester attached. Most tests add lines, call
 * internalAddLog() to flush at once instead of waiting for the timer, and then read rows, signals
 * or the written text. The last test needs no model: it checks the static timestamp format against
 * several locales.
 */
#include "guitest.h"
#include "project/qzenlogmodel.h"
#include "project/qzensettingsmodel.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// The number in the text tells which of the added lines a row holds after trimming.
QString line(int i)
{
    return QString("line %1").arg(i);
}

// The log model reading its limit from a settings model of its own.
struct LogFixture
{
    // The settings are filled in before the model is made, because its constructor reads them.
    explicit LogFixture(quint32 limit, bool utc = false)
    {
        settings.setValue("General.LogMaxEntries", limit);
        settings.setValue("General.ShowUTCTimestamps", utc);
        log = std::make_unique<QzenLogModel>(&settings);
        // Watches the model's signals and row counts for the whole test and reports an
        // inconsistency as a test failure.
        tester = std::make_unique<QAbstractItemModelTester>(
            log.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Only queues the lines. They become rows at the next internalAddLog() or when the model's
    // timer flushes.
    void add(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            log->addLog(QDateTime::currentDateTime(), QzenLogInformation, line(i), "test", QString());
    }
    // Members are destroyed in reverse order: the tester before the model it watches, and the
    // model before the settings it was given a pointer to.
    QzenSettingsModel settings;
    std::unique_ptr<QzenLogModel> log;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

class LogModelTest : public QObject
{
    Q_OBJECT
private slots:
    void flushAndTrim_data();
    void flushAndTrim();
    void linesFromManyThreads();
    void clearDropsQueuedLines();
    void displayAndColours();
    void writeLog();
    void settingsTakeEffectAtConstruction();
    void timestampsShowSecondsInEveryLocale_data();
    void timestampsShowSecondsInEveryLocale();
};

void LogModelTest::flushAndTrim_data()
{
    QTest::addColumn<uint>("limit");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<QString>("notices");  // inserts "I first-last", removals "R first-last", changes "C last"

    QTest::newRow("nothing pending") << 1000u << 10 << 0 << 10 << "";
    QTest::newRow("room left") << 1000u << 400 << 100 << 500 << "I 400-499";
    // With the table already at its limit, 20 new lines shift the content of the existing rows.
    // That is reported as one change from row 0 to 999, without removals or insertions.
    QTest::newRow("full table") << 1000u << 1000 << 20 << 1000 << "C 999";
    // 990 + 20 is 10 over the limit, so the 10 oldest rows go first. That leaves 980 rows, and the
    // new lines are inserted as rows 980 to 999.
    QTest::newRow("grows to the limit") << 1000u << 990 << 20 << 1000 << "R 0-9 I 980-999";
    // Only the newest 1000 of the 2500 queued lines become rows; the older 1500 are not announced
    // at all.
    QTest::newRow("more pending than the limit") << 1000u << 0 << 2500 << 1000 << "I 0-999";
    QTest::newRow("more pending, table half full") << 1000u << 500 << 2500 << 1000 << "R 0-499 I 0-999";
    // A limit of 0 acts as 1, so the last of the three queued lines is kept.
    QTest::newRow("limit 0 holds one row") << 0u << 0 << 3 << 1 << "I 0-0";
    QTest::newRow("limit 0, row present") << 0u << 1 << 3 << 1 << "C 0";
    QTest::newRow("exactly to the limit") << 10u << 5 << 5 << 10 << "I 5-9";
}

void LogModelTest::flushAndTrim()
{
    QFETCH(uint, limit);
    QFETCH(int, rows);
    QFETCH(int, pending);
    QFETCH(int, rowsAfter);
    QFETCH(QString, notices);

    LogFixture f(limit);
    f.add(0, rows);
    // Flushes the starting rows before the signals are connected, so that seen holds only the
    // notices of the second flush.
    f.log->internalAddLog();
    QCOMPARE(f.log->rowCount(), rows);

    QStringList seen;
    QObject context;  // destroyed before 'seen', so the model's final clear reports nowhere
    QzenLogModel* log = f.log.get();
    connect(log, &QAbstractItemModel::rowsInserted, &context,
        [&](const QModelIndex&, int a, int b) { seen << QString("I %1-%2").arg(a).arg(b); });
    connect(log, &QAbstractItemModel::rowsRemoved, &context,
        [&](const QModelIndex&, int a, int b) { seen << QString("R %1-%2").arg(a).arg(b); });
    // The change must cover the four columns from the first row on. A failing QCOMPARE returns
    // only from this lambda, so "C" is then not recorded and the comparison of the notices fails
    // as well.
    connect(log, &QAbstractItemModel::dataChanged, &context, [&](const QModelIndex& a, const QModelIndex& b) {
        QCOMPARE(a, log->index(0, 0));
        QCOMPARE(b.column(), 3);
        seen << QString("C %1").arg(b.row());
    });

    // Numbering goes on from the starting rows, so the texts run without a gap from 0 to rows +
    // pending - 1.
    f.add(rows, pending);
    f.log->internalAddLog();
    QCOMPARE(seen.join(' '), notices);
    QCOMPARE(f.log->rowCount(), rowsAfter);
    // The newest lines, oldest first.
    const int total = rows + pending;
    for (int r = 0; r < rowsAfter; ++r)
        QCOMPARE(f.log->data(f.log->index(r, 3)).toString(), line(total - rowsAfter + r));
}

void LogModelTest::linesFromManyThreads()
{
    const int threads = 8, lines = 1000;
    // The limit equals the total of 8000 lines, so trimming cannot hide a lost line.
    LogFixture f(threads * lines);
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running.
        workers.emplace_back(QThread::create([&f, t] {
            for (int i = 0; i < lines; ++i)
                f.log->log(QzenLogInformation, QString("%1 %2").arg(t).arg(i), -1, "worker");
        }));
        workers.back()->start();
    }
    // The timer flushes while the threads write.
    for (auto& w : workers)
        while (!w->wait(10))
            QCoreApplication::processEvents();
    // Lines still queued when the last thread ends arrive with a later timer flush, hence the
    // retry.
    QTRY_COMPARE(f.log->rowCount(), threads * lines);

    // Lines of different threads may interleave, but each thread's own must stay in order. next[t]
    // is the number expected from thread t, so a lost, doubled or swapped line fails at once.
    std::vector<int> next(threads, 0);
    for (int r = 0; r < f.log->rowCount(); ++r) {
        const QStringList parts = f.log->data(f.log->index(r, 3)).toString().split(' ');
        const int t = parts.at(0).toInt();
        QCOMPARE(parts.at(1).toInt(), next[t]);
        ++next[t];
    }
    for (int t = 0; t < threads; ++t)
        QCOMPARE(next[t], lines);
}

void LogModelTest::clearDropsQueuedLines()
{
    LogFixture f(100);
    QSignalSpy removed(f.log.get(), &QAbstractItemModel::rowsRemoved);
    f.log->sltClear();
    QCOMPARE(removed.count(), 0);  // nothing to remove
    f.add(0, 5);
    f.log->internalAddLog();
    // These three lines stay in the queue, so the clear below meets five rows and three lines not
    // yet shown.
    f.add(5, 3);
    f.log->sltClear();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(f.log->rowCount(), 0);
    // A flush after the clear adds nothing, which shows that the queue was emptied along with the
    // rows.
    f.log->internalAddLog();
    QCOMPARE(f.log->rowCount(), 0);
}

void LogModelTest::displayAndColours()
{
    LogFixture f(100);
    // Server names of project server ids are looked up at flush, on the GUI thread.
    QThread* resolvedOn = nullptr;
    f.log->setServerNameResolver([&](int id) {
        resolvedOn = QThread::currentThread();
        return QString("Server %1").arg(id);
    });
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    f.log->addLog(t, QzenLogInformation, "info", "src", "srv");
    f.log->addLog(t, QzenLogWarning, "warn", "src", "srv");
    f.log->addLog(t, QzenLogError, "error", "src", "srv");
    f.log->addLog(t, QzenLogDebug, "debug", "src", "srv");
    // Logged on a worker thread with project server id 3. The name is looked up only at the flush
    // below, which is why resolvedOn must be the test's own thread.
    QThread* worker = QThread::create([&] { f.log->log(QzenLogInformation, "from server", 3, "node"); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    f.log->internalAddLog();

    QCOMPARE(resolvedOn, QThread::currentThread());
    QCOMPARE(f.log->data(f.log->index(4, 2)).toString(), QString("Server 3"));
    // No foreground value means the view's default colour. Information and debug lines use it,
    // while warnings are orange and errors red, in whichever column is asked.
    QVERIFY(!f.log->data(f.log->index(0, 0), Qt::ForegroundRole).isValid());
    QCOMPARE(f.log->data(f.log->index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(255, 140, 0));
    QCOMPARE(f.log->data(f.log->index(2, 3), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    QVERIFY(!f.log->data(f.log->index(3, 0), Qt::ForegroundRole).isValid());
    QCOMPARE(f.log->data(f.log->index(0, 1), Qt::ToolTipRole).toString(), QString("src"));
    // Minutes, seconds and milliseconds always show.
    QVERIFY(f.log->data(f.log->index(0, 0)).toString().contains("06:07.089"));
    // Column 4 and row 9 lie outside the table of four columns and five rows, so the result is an
    // invalid value rather than a failure.
    QVERIFY(!f.log->data(f.log->index(0, 4)).isValid());
    QVERIFY(!f.log->data(f.log->index(9, 0)).isValid());
    QCOMPARE(f.log->headerData(3, Qt::Horizontal).toString(), QString("Message"));
    QVERIFY(!f.log->headerData(0, Qt::Vertical).isValid());
    // The fixture did not set this entry, yet it reads as true once the model exists.
    QCOMPARE(f.settings.value("General.LogShowDateWithTimestamps"), QVariant(true));

    LogFixture utc(100, true);
    const QDateTime u(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    utc.log->addLog(u, QzenLogInformation, "m", "s", QString());
    utc.log->internalAddLog();
    // With the UTC flag the time is shown in ISO form with a closing Z and without milliseconds.
    QCOMPARE(utc.log->data(utc.log->index(0, 0)).toString(), QString("2026-03-04T05:06:07Z"));
}

void LogModelTest::writeLog()
{
    LogFixture f(100);
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 8));
    // 18 and 30 characters are the full widths of the source and server columns, so these texts
    // fit exactly and one more character forces a cut.
    const QString source18(18, 's'), server30(30, 'v');
    f.log->addLog(t, QzenLogInformation, "kept", source18, server30);
    f.log->addLog(t, QzenLogError, "cut", source18 + "x", server30 + "x");
    // Markers in the texts are written as they are, never filled in.
    f.log->addLog(t, QzenLogWarning, "at 50% of %1", "%2", "%3");
    f.log->internalAddLog();
    QString text;
    QTextStream out(&text);
    f.log->writeLog(out);
    out.flush();
    const QStringList lines = text.split('\n');
    // Three written lines give four parts, because the last newline leaves an empty one.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QString("05:06:07.008 | %1 | %2 | kept").arg(source18, server30));
    // A text that is too long keeps its width including the dots: 15 + 3 characters for the source
    // and 27 + 3 for the server.
    QCOMPARE(lines.at(1),
        QString("05:06:07.008 | %1... | %2... | cut").arg(QString(15, 's'), QString(27, 'v')));
    QCOMPARE(lines.at(2), QString("05:06:07.008 | %2                 | %3                             | at 50% of %1"));
}

// The row limit and the UTC flag are read when the model is made; later changes of the settings
// apply to the next model.
void LogModelTest::settingsTakeEffectAtConstruction()
{
    LogFixture f(10);
    f.settings.setValue("General.LogMaxEntries", 5u);
    f.settings.setValue("General.ShowUTCTimestamps", true);
    // Eight lines lie between the new limit of 5 and the old one of 10, so all of them staying
    // shows that this model still uses the old limit.
    f.add(0, 8);
    f.log->internalAddLog();
    QCOMPARE(f.log->rowCount(), 8);
    QVERIFY(!f.log->data(f.log->index(0, 0)).toString().endsWith('Z'));

    QzenLogModel next(&f.settings);
    for (int i = 0; i < 8; ++i)
        next.addLog(QDateTime::currentDateTime(), QzenLogInformation, line(i), "test", QString());
    next.internalAddLog();
    QCOMPARE(next.rowCount(), 5);
    QCOMPARE(next.data(next.index(0, 3)).toString(), line(3));
    QVERIFY(next.data(next.index(0, 0)).toString().endsWith('Z'));
}

KESTROVA_GUI_TEST_MAIN(LogModelTest)
#include "logmodel_test.moc"

void LogModelTest::timestampsShowSecondsInEveryLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("shown");
    // 13:05:07.042: the seconds and milliseconds show whatever separator the locale writes.
    QTest::newRow("colon, 24 h") << QLocale(QLocale::German, QLocale::Germany) << "13:05:07.042";
    // In a 12-hour format the milliseconds belong directly after the seconds, ahead of the PM
    // marker.
    QTest::newRow("colon, 12 h") << QLocale(QLocale::English, QLocale::UnitedStates) << "1:05:07.042 PM";
    QTest::newRow("point, Finnish") << QLocale(QLocale::Finnish, QLocale::Finland) << "13.05.07.042";
    QTest::newRow("point, Danish") << QLocale(QLocale::Danish, QLocale::Denmark) << "13.05.07.042";
    QTest::newRow("point, Indonesian") << QLocale(QLocale::Indonesian, QLocale::Indonesia) << "13.05.07.042";
}

void LogModelTest::timestampsShowSecondsInEveryLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, shown);
    const QDateTime at(QDate(2026, 3, 4), QTime(13, 5, 7, 42));
    QCOMPARE(locale.toString(at.time(), QzenLogModel::timestampFormat(locale, false)), shown);
    // With the date in front, the time part is the same.
    const QString withDate = QzenLogModel::timestampFormat(locale, true);
    // The space in front pins the start of the time: without it "1:05:07.042 PM" would also match
    // the end of "11:05:07.042 PM". On failure the format string is printed.
    QVERIFY2(locale.toString(at, withDate).endsWith(QLatin1Char(' ') + shown), qPrintable(withDate));
}
