#include "guitest.h"
#include "project/qzenlogmodel.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenlogrouter.h"

#include <uabase/uatrace.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

struct Line
{
    QString source, server, message;
};

// The lines the log model holds after its queue was flushed.
QList<Line> lines(QzenLogModel& model)
{
    model.internalAddLog();
    QList<Line> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append({model.index(row, 1).data().toString(), model.index(row, 2).data().toString(),
            model.index(row, 3).data().toString()});
    return out;
}

QStringList messages(QzenLogModel& model)
{
    QStringList out;
    for (const Line& line : lines(model))
        out << line.message;
    return out;
}

struct Fixture
{
    QzenSettingsModel settings;
    QzenLogModel logModel{&settings};
    QzenLogRouter router{&settings, &logModel};
    QTemporaryDir dir;

    Fixture()
    {
        settings.setValue(QStringLiteral("Trace.MaxTraceEntries"), 1000u);
        settings.setValue(QStringLiteral("Trace.NumBackupFiles"), 1u);
        settings.setValue(QStringLiteral("Trace.Filename"), dir.filePath(QStringLiteral("trace.log")));
        settings.setValue(QStringLiteral("Trace.SDKTraceLevel"), QStringLiteral("Info"));
        settings.setValue(QStringLiteral("Trace.StackTraceLevel"), QStringLiteral("WARNING"));
        settings.setValue(QStringLiteral("General.LogLevel"), QStringLiteral("ALL"));
    }
    ~Fixture()
    {
        settings.setValue(QStringLiteral("Trace.SDKTraceEnabled"), false);
        settings.setValue(QStringLiteral("Trace.StackTraceEnabled"), false);
        router.setupTrace();
    }
    void enable(bool sdk, bool stack)
    {
        settings.setValue(QStringLiteral("Trace.SDKTraceEnabled"), sdk);
        settings.setValue(QStringLiteral("Trace.StackTraceEnabled"), stack);
    }
};

} // namespace

class LogRouterTest : public QObject
{
    Q_OBJECT
private slots:
    void logLevelThreshold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("WARNING") << "WARNING" << 50 << false;
        QTest::newRow("mixed case") << "wArNiNg" << 50 << false;
        QTest::newRow("error") << "error" << 100 << false;
        QTest::newRow("Info") << "Info" << 30 << false;
        QTest::newRow("function") << "Function" << 20 << false;
        QTest::newRow("data") << "DATA" << 10 << false;
        QTest::newRow("paranoid") << "paranoid" << 1 << false;
        QTest::newRow("all") << "All" << 0 << false;
        QTest::newRow("invalid") << "LOUD" << 0 << true;
        QTest::newRow("empty") << "" << 0 << true;
    }

    void logLevelThreshold()
    {
        QFETCH(QString, text);
        QFETCH(int, threshold);
        QFETCH(bool, invalid);
        Fixture f;
        f.settings.setValue(QStringLiteral("General.LogLevel"), text);
        f.router.setupTrace();
        QCOMPARE(f.router.logThreshold(), threshold);
        const QStringList seen = messages(f.logModel);
        if (invalid)
            QCOMPARE(seen, QStringList{QStringLiteral("Invalid General.LogLevel value '%1'; defaulting to 'ALL'").arg(text)});
        else
            QVERIFY(seen.isEmpty());
    }

    void linesBelowTheThresholdAreDropped()
    {
        Fixture f;
        f.settings.setValue(QStringLiteral("General.LogLevel"), QStringLiteral("Warning"));
        f.router.setupTrace();
        f.router.log(30, QStringLiteral("info"), QzenLogRouter::NoServer, QStringLiteral("Test"));
        f.router.log(50, QStringLiteral("warning"), QzenLogRouter::NoServer, QStringLiteral("Test"));
        QCOMPARE(messages(f.logModel), QStringList{QStringLiteral("warning")});
    }

    void serverIdsAreNamedAtFlush()
    {
        Fixture f;
        f.logModel.setServerNameResolver([](int id) { return QStringLiteral("Server %1").arg(id); });
        f.router.log(30, QStringLiteral("with"), 7, QStringLiteral("Test"));
        f.router.log(30, QStringLiteral("without"), QzenLogRouter::NoServer, QStringLiteral("Test"));
        const QList<Line> seen = lines(f.logModel);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].server, QStringLiteral("Server 7"));
        QCOMPARE(seen[1].server, QString());
    }

    void traceKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("shown");
        QTest::newRow("errors") << 1 << true;
        QTest::newRow("warnings") << 2 << true;
        QTest::newRow("info") << 3 << false;
        QTest::newRow("data") << 7 << false;
    }

    void traceKinds()
    {
        QFETCH(int, kind);
        QFETCH(bool, shown);
        Fixture f;
        f.router.traceOutput(kind, "a trace line", 0);
        const QList<Line> seen = lines(f.logModel);
        QCOMPARE(seen.size(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(seen[0].source, QStringLiteral("General"));
            QCOMPARE(seen[0].server, QString());
            QCOMPARE(seen[0].message, QStringLiteral("a trace line"));
        }
    }

    void pidPlaceholder()
    {
        const QString pid = QString::number(qint64(getpid()));
        QCOMPARE(QzenLogRouter::traceFileName(QStringLiteral("/t/trace_<PID>.log")), QStringLiteral("/t/trace_%1.log").arg(pid));
        QCOMPARE(QzenLogRouter::traceFileName(QStringLiteral("/t/trace_<pid>.log")), QStringLiteral("/t/trace_<pid>.log"));

        Fixture f;
        f.settings.setValue(QStringLiteral("Trace.Filename"), f.dir.filePath(QStringLiteral("trace_<PID>.log")));
        f.enable(true, false);
        f.router.setupTrace();
        QVERIFY(QzenLogRouter::traceInitialised());
        UaTraceLog::logError("written to the file");
        const QString expected = f.dir.filePath(QStringLiteral("trace_%1.log").arg(pid));
        QVERIFY2(QFile::exists(expected), qPrintable(expected));
        QFile file(expected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("Kestrova: start trace"));
        QVERIFY(content.contains("written to the file"));
    }

    void invalidTraceLevelsFallBack()
    {
        Fixture f;
        f.settings.setValue(QStringLiteral("Trace.SDKTraceLevel"), QStringLiteral("Chatty"));
        f.settings.setValue(QStringLiteral("Trace.StackTraceLevel"), QStringLiteral("Loud"));
        f.enable(true, true);
        f.router.setupTrace();
        QCOMPARE(UaTraceLog::activeLevel(), int(UaTraceLog::Info));
        QCOMPARE(messages(f.logModel),
            (QStringList{QStringLiteral("Invalid Trace.SDKTraceLevel value 'Chatty'; defaulting to 'Info'"),
                QStringLiteral("Invalid Trace.StackTraceLevel value 'Loud'; defaulting to 'INFO'")}));
    }

    void onlyTheStackTraceOpensTheFileForErrors()
    {
        Fixture f;
        f.enable(false, true);
        f.router.setupTrace();
        QVERIFY(QzenLogRouter::traceInitialised());
        QCOMPARE(UaTraceLog::activeLevel(), int(UaTraceLog::Errors));
    }

    void switchedOffThenOnStartsANewFile()
    {
        Fixture f;
        f.enable(true, false);
        f.router.setupTrace();
        QVERIFY(QzenLogRouter::traceInitialised());
        f.enable(false, false);
        f.router.setupTrace();
        QVERIFY(!QzenLogRouter::traceInitialised());
        QCOMPARE(UaTraceLog::activeLevel(), 0);
        QFile::remove(f.dir.filePath(QStringLiteral("trace.log")));
        f.enable(true, false);
        f.router.setupTrace();
        QVERIFY(QzenLogRouter::traceInitialised());
        QVERIFY(QFile::exists(f.dir.filePath(QStringLiteral("trace.log"))));
    }

    // A trace file changed to one that cannot be opened, then back: tracing starts again, with the
    // SDK trace or only the stack trace on.
    void refusedChangeThenGoodFileTracesAgain_data()
    {
        QTest::addColumn<bool>("sdk");
        QTest::newRow("sdk trace") << true;
        QTest::newRow("stack trace only") << false;
    }
    void refusedChangeThenGoodFileTracesAgain()
    {
        QFETCH(bool, sdk);
        Fixture f;
        f.enable(sdk, !sdk);
        f.router.setupTrace();
        QVERIFY(QzenLogRouter::traceInitialised());
        f.settings.setValue(QStringLiteral("Trace.Filename"), QStringLiteral("/proc/no/such/folder/trace.log"));
        f.router.setupTrace();
        QCOMPARE(messages(f.logModel),
            QStringList{QStringLiteral(
                "Could not init trace. Please recheck trace settings under Settings->Configure Kestrova...")});
        const QString good = f.dir.filePath(QStringLiteral("again.log"));
        f.settings.setValue(QStringLiteral("Trace.Filename"), good);
        f.router.setupTrace();
        QCOMPARE(messages(f.logModel).size(), 1);
        QVERIFY(QzenLogRouter::traceInitialised());
        QVERIFY(QFile::exists(good));
    }

    void unwritableTraceFileIsReported()
    {
        Fixture f;
        f.settings.setValue(QStringLiteral("Trace.Filename"), QStringLiteral("/proc/no/such/folder/trace.log"));
        f.enable(true, false);
        f.router.setupTrace();
        QVERIFY(!QzenLogRouter::traceInitialised());
        QCOMPARE(messages(f.logModel),
            QStringList{QStringLiteral(
                "Could not init trace. Please recheck trace settings under Settings->Configure Kestrova...")});
    }
};

KESTROVA_GUI_TEST_MAIN(LogRouterTest)
#include "logrouter_test.moc"
