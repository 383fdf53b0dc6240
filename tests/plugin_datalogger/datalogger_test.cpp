// The data logger: line format and quoting, rotation chain and tag configuration of the writer;
// the document end to end against three changing variables of the test server (rotation while
// logging, Uncertain values, stop and restart), its node checks, counts and project round trip; starts
// the server refuses (the folder stays as it was), a recreated subscription; closing it while its
// session is down, and while a held server keeps its call (run under AddressSanitizer).
#include "filesizelimit.h"
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "sessionstatuslog.h"
#include "testappinterface.h"
#include "testserver.h"
#include "testserverpool.h"

#include <qzendataloggerdocument.h>
#include <qzendataloggerplugin.h>
#include <qzendatalogwriter.h>

#include <app/qzenini.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QToolButton>
#include <QLabel>
#include <QThread>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

// The application as the document under test sees it: sessions are looked up by server id,
// settings live in a map that the tests also write directly, and each call that marks the project
// modified is counted. A new object is made for every test function and data row, so log lines,
// settings and counters start afresh each time.
class LoggerAppInterface : public TestAppInterface
{
public:
    // A server id without an entry gives null rather than a new map entry;
    // nodesAreCheckedBeforeTheyJoin drops on server 1 without having registered a session for it.
    UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    // Counted rather than kept as a flag, so that a test can demand exactly one more modification
    // for one user action, as the checks with modified + 1 do.
    void setProjectModified() override { ++modified; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    // Matches by prefix because many messages end in a varying part such as a node id, a path or a
    // status text. It counts over all lines logged since init() made this object, so a test that
    // has already caused the message must allow for the earlier ones.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const LogLine& line : lines())
            n += line.text.startsWith(prefix) ? 1 : 0;
        return n;
    }
    int modified = 0;
    // Borrowed pointers. A test that adds a session of its own removes the entry again before it
    // disconnects or destroys that session; id 0 is the session shared by the whole run.
    QMap<unsigned int, UaSession*> m_sessions;
};

// An unreadable file gives the single entry "<missing>", so a failed comparison says so instead of
// looking like an empty file. Empty parts are skipped, so the line break at the end adds no entry:
// a full file with a maximum of 10 lines has 11 entries, the header and ten values.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<missing>")};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Replaces whatever the file held. A failing QVERIFY returns from this helper alone, so the
// calling test goes on although it is already marked as failed. The file is flushed and closed
// when the helper returns, so the caller can rename or read it at once.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A scalar Double owns no memory, so the result may be copied and dropped without being cleared.
// The two time stamps are fixed and one second apart, so a line that mixes up the source and the
// server column shows. The status is stored as given, which lets callers pass overflow or
// Uncertain codes.
OpcUa_DataValue doubleValue(double value, OpcUa_StatusCode status)
{
    OpcUa_DataValue v;
    OpcUa_DataValue_Initialize(&v);
    v.Value.Datatype = OpcUaType_Double;
    v.Value.Value.Double = value;
    v.StatusCode = status;
    v.SourceTimestamp = UaDateTime::parseIsoText(UaString("2026-01-01T00:00:01Z"));
    v.ServerTimestamp = UaDateTime::parseIsoText(UaString("2026-01-01T00:00:02Z"));
    return v;
}

// Every entry below folder (hidden ones too) with its bytes; folders as "<folder>".
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // The map sorts by relative path, so two snapshots compare equal whatever order the directory
    // is walked in. The relative paths also leave the name of the temporary folder out of the
    // comparison.
    QMap<QString, QByteArray> entries;
    // Hidden and system entries are listed too, since a temporary file left behind under such a
    // name would otherwise go unnoticed. NoDotAndDotDot keeps the folder itself and its parent out
    // of the result.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries.insert(QDir(folder).relativeFilePath(path),
            it.fileInfo().isDir() ? QByteArray("<folder>") : file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return entries;
}

// Runs the event loop in steps of 20 ms, so that what worker threads hand back to this thread is
// delivered between two looks at the condition. A condition that already holds returns at once
// without handling any event. The last evaluation decides the result, so one that comes true
// during the final step still counts.
bool waitFor(const std::function<bool()>& condition, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QTest::qWait(20);
    return condition();
}

// How refusedStartLeavesTheFolderAsItWas makes a start fail: another view already holds the one
// subscription the server allows, the nodes are unknown to the server, the server is paused past a
// short call time-out, or a folder stands where tagconfig.txt belongs. The values travel through
// the data table as int.
enum Refusal { TooManySubscriptions, NoItemCreated, TimedOut, TagConfigurationBlocked };

// What comes after a drop whose type check has not answered yet.
enum SecondAction { StartLogging, DropOfTheSameServer, DropOfAnotherServer, MaximumLowered };

// The servers of the functions that hold, kill or fill up a server of their own (pooled: see
// TestServerLease).
std::vector<std::string> historyServerOptions()
{
    // The order matters to closedWhileTheSessionIsDown, which takes entries 0 and 1 as the option
    // and its script when it starts a second server on the old port.
    return {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js"};
}

std::vector<std::string> oneSubscriptionServerOptions()
{
    // With a limit of one, a subscription left behind becomes visible without asking the server:
    // the next start on it would be refused.
    return {"--max-subscriptions", "1", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js"};
}

// Resumes a paused server however the test ends.
struct HeldServer {
    // With hold false the pointer stays null and the object does nothing, so the same test body
    // serves both the held and the back-to-back rows.
    explicit HeldServer(TestServer* server, bool hold) : server(hold ? server : nullptr)
    {
        if (this->server)
            this->server->pause();
    }
    ~HeldServer() { release(); }
    // May be called early and more than once: the pointer is cleared after the first resume, so
    // the destructor does not resume the server a second time.
    void release()
    {
        if (server)
            server->resume();
        server = nullptr;
    }
    // Borrowed, and null when nothing is held or the server was already released.
    TestServer* server;
};

} // namespace

// One server and one session serve the whole run, while init() and cleanup() give each test
// function and data row its own application object and plug-in. Documents are made through the
// plug-in and operated through their widgets, found by object name. They live inside the test
// functions and so are gone before cleanup() deletes the plug-in and the application they use.
class DataLoggerTest : public QObject
{
    Q_OBJECT
private:
    // Declared before the session, so that destruction in reverse order takes the session first
    // even if cleanupTestCase() did not run.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    // Made in init() and deleted in cleanup(); the plug-in holds on to the application object in
    // between.
    LoggerAppInterface* m_app = nullptr;
    QzenDataLoggerPlugin* m_plugin = nullptr;

    // Builds a string node id in namespace 1: node("Logger.1") is written as ns=1;s=Logger.1 in
    // tagconfig.txt and in project files.
    static UaNodeId node(const char* id) { return UaNodeId(UaString(id), 1); }

    // Goes through the plug-in by type name, as an application would. There is no parent, so the
    // caller owns the document: most tests hold it in a unique_ptr, and those that need to close
    // it at a chosen moment delete it themselves.
    QzenDataLoggerDocument* newDocument()
    {
        return qobject_cast<QzenDataLoggerDocument*>(m_plugin->createDocument(QStringLiteral("Data Logger View"), nullptr));
    }

    // The object names of the document's widgets are part of what these tests rely on, so renaming
    // a spin box there means changing the name here too.
    static QSpinBox* box(QzenDataLoggerDocument* document, const char* name)
    {
        return document->findChild<QSpinBox*>(QLatin1String(name));
    }

    // addNodes() returning true means only that the drop was accepted for checking; the rows join
    // later, when the type check has answered. True from this helper therefore does not promise
    // that every node joined: nodesAreCheckedBeforeTheyJoin gets true although one of its three
    // nodes is discarded.
    bool addAndWait(QzenDataLoggerDocument* document, int serverId, const QList<UaNodeId>& nodes)
    {
        if (!document->addNodes(serverId, nodes))
            return false;
        return waitFor([document] { return document->idle(); });
    }

    // Adds up the first counter of each row, the number of Good values. The second counter holds
    // values whose status is not Good and the third those with the overflow bits;
    // statusCountersOfDeliveries shows all three. Lines lost to a full disk are included, as
    // fullDiskIsReportedWithTheLostLines relies on.
    int received(QzenDataLoggerDocument* document)
    {
        int total = 0;
        for (const QList<int>& row : document->counters())
            total += row.value(0);
        return total;
    }

private slots:
    // The stack has to be initialized before any session object is used. A failure here makes Qt
    // Test skip all test functions, so they need not check the server or the session again.
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "datalogger").isGood());
    }

    // initialize() comes last, when the server, the session and the time-out are already in the
    // application object, and it registers the plug-in's default settings there. The time-out of
    // 10000 ms is the long one: tests with a paused server lower it to 500 so that a held call is
    // given up on quickly.
    void init()
    {
        freshHome();
        m_app = new LoggerAppInterface;
        m_app->addServer(0, QStringLiteral("First"));
        m_app->m_sessions.insert(0, m_session.get());
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_plugin = new QzenDataLoggerPlugin;
        m_plugin->initialize(m_app);
    }

    // Runs after a failed test as well. The plug-in goes first because it was initialized with the
    // application object and may still use it while it is destroyed.
    void cleanup()
    {
        delete m_plugin;
        delete m_app;
    }

    // The session goes first, while the server it is connected to still runs.
    void cleanupTestCase()
    {
        m_session.reset();
        m_server.reset();
    }

    // The value column holds the shortest text that reads back to the same Float or Double.
    void lineKeepsEveryNumberExactly_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("Float 0.1") << int(OpcUaType_Float) << 0.1 << "0.1";
        QTest::newRow("Float 21.3") << int(OpcUaType_Float) << 21.3 << "21.3";
        // As a float, 1/3 is about 0.333333343. Eight digits are enough to read back to that
        // float, so a longer text, or that of the double, would be wrong here.
        QTest::newRow("Float 1/3") << int(OpcUaType_Float) << 1.0 / 3.0 << "0.33333334";
        QTest::newRow("Double 0.1") << int(OpcUaType_Double) << 0.1 << "0.1";
        QTest::newRow("Double 1/3") << int(OpcUaType_Double) << 1.0 / 3.0 << "0.3333333333333333";
        // The smallest positive double. One digit identifies it, while a fixed number of decimal
        // places would turn it into 0.
        QTest::newRow("Double 5e-324") << int(OpcUaType_Double) << 5e-324 << "5e-324";
    }

    void lineKeepsEveryNumberExactly()
    {
        QFETCH(int, type);
        QFETCH(double, value);
        QFETCH(QString, text);
        OpcUa_DataValue v = doubleValue(value, 0);
        // The type and the union member have to change together: with only the type changed, the
        // writer would read part of the double's bytes as a float.
        if (type == OpcUaType_Float) {
            v.Value.Datatype = OpcUaType_Float;
            v.Value.Value.Float = float(value);
        }
        // Field 2 is the value, after the key and the data type. Splitting at the semicolon works
        // because none of these numbers contains one and so none is quoted.
        const QStringList fields = QzenDataLogWriter::line(1, v, QStringLiteral(";")).split(QLatin1Char(';'));
        QCOMPARE(fields.value(2), text);
    }

    void lineFormatAndHeader()
    {
        const OpcUa_DataValue v = doubleValue(12.5, 0);
        QCOMPARE(QzenDataLogWriter::header(QStringLiteral(",")),
                 QStringLiteral("PrimaryKey,DataType,Value,StatusCode,SourceTimeStamp,ServerTimeStamp\n"));
        const QString line = QzenDataLogWriter::line(2, v, QStringLiteral(","));
        // The key 2 is the handle passed in, the type is four hex digits (Double is 11, so 0x000b)
        // and the status eight. Only the beginning of the line is compared, which leaves open how
        // many fraction digits the time stamps carry.
        QVERIFY2(line.startsWith(QStringLiteral("2,0x000b,12.5,0x00000000,2026-01-01T00:00:01")), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral(",2026-01-01T00:00:02")));
        QVERIFY(line.endsWith(QLatin1Char('\n')));
        // A value without a type: the type column shows 0x0000, the value column stays empty, yet
        // both separators remain, so the columns do not shift. The status is written as it is,
        // overflow bits included.
        OpcUa_DataValue empty;
        OpcUa_DataValue_Initialize(&empty);
        empty.StatusCode = 0x480;
        QVERIFY(QzenDataLogWriter::line(1, empty, QStringLiteral(";")).startsWith(QStringLiteral("1;0x0000;;0x00000480;")));
        // A user types the tab as a backslash and a t, and these two characters become one tab. No
        // other escape is translated: the next check gets its backslash, n and semicolon back as
        // they were, so a line break cannot become the separator.
        QCOMPARE(QzenDataLogWriter::separatorFromSetting(QStringLiteral("\\t")), QStringLiteral("\t"));
        QCOMPARE(QzenDataLogWriter::separatorFromSetting(QStringLiteral("\\n;")), QStringLiteral("\\n;"));
    }

    void fieldsAreQuotedWhereTheyNeedIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "12.5" << "," << "12.5";
        QTest::newRow("decimal comma") << "12,5" << "," << "\"12,5\"";
        QTest::newRow("array") << "{1,2,3}" << "," << "\"{1,2,3}\"";
        // The same array needs no quotes here because its commas mean nothing when the separator
        // is a tab: quoting depends on the separator in use.
        QTest::newRow("array with tab") << "{1,2,3}" << "\t" << "{1,2,3}";
        // Quotes inside the text are doubled and the whole is put in quotes, whatever the
        // separator is, so that a CSV reader gets the original text back.
        QTest::newRow("quote") << "say \"hi\"" << "\t" << "\"say \"\"hi\"\"\"";
        QTest::newRow("line break") << "a\nb" << "," << "\"a\nb\"";
        QTest::newRow("long separator") << "a::b" << "::" << "\"a::b\"";
        // Each text contains the empty string, so a bare search for the separator would put quotes
        // around everything; an empty separator must not count as found.
        QTest::newRow("empty separator") << "ab" << "" << "ab";
    }

    void fieldsAreQuotedWhereTheyNeedIt()
    {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(QString, field);
        QCOMPARE(QzenDataLogWriter::field(text, separator), field);
    }

    void rotationChainKeepsTheNewestBackups()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("DataLogger.csv"));
        // Gives the first line of a file in the folder, or "<missing>" when it is not there, which
        // keeps the comparisons below short.
        auto content = [&](const char* name) { return readLines(dir.filePath(QLatin1String(name))).value(0); };
        // Looks like a backup but has a leading zero, so it is not a name the rotation makes. It
        // must be neither moved nor deleted.
        writeFile(dir.filePath(QStringLiteral("DataLogger_07.csv")), "stranger");
        // Each round writes its number into the file and rotates with two backups allowed. After
        // round 2 the backups _1 and _2 hold 2 and 1; round 3 drops the 1, and after round 4 they
        // hold 4 and 3.
        for (int round = 1; round <= 4; round++)
        {
            writeFile(file, QByteArray::number(round));
            QString error;
            QVERIFY2(QzenDataLogWriter::rotate(file, 2, &error), qPrintable(error));
        }
        QVERIFY(!QFile::exists(file));
        QCOMPARE(content("DataLogger_1.csv"), QStringLiteral("4"));
        QCOMPARE(content("DataLogger_2.csv"), QStringLiteral("3"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("DataLogger_3.csv"))));
        QCOMPARE(content("DataLogger_07.csv"), QStringLiteral("stranger"));

        // A huge number of backups costs one directory listing, not millions of look-ups.
        writeFile(file, "5");
        QVERIFY(QzenDataLogWriter::rotate(file, 9999999, nullptr));
        // Nothing is dropped with so high a limit: 5 becomes the newest backup, and 4 and 3 each
        // move up one number.
        QCOMPARE(content("DataLogger_1.csv"), QStringLiteral("5"));
        QCOMPARE(content("DataLogger_2.csv"), QStringLiteral("4"));
        QCOMPARE(content("DataLogger_3.csv"), QStringLiteral("3"));

        // No backups: nothing is renamed, the next open truncates.
        writeFile(file, "6");
        QVERIFY(QzenDataLogWriter::rotate(file, 0, nullptr));
        QCOMPARE(content("DataLogger.csv"), QStringLiteral("6"));
    }

    // With one backup allowed, DataLogger_1.csv is the file that has to make room first. A folder
    // with something in it stands there, so that step fails, and the message has to name it rather
    // than the rename that would follow.
    void rotationFailureIsReported()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("DataLogger.csv"));
        writeFile(file, "x");
        // A directory in the place of the newest backup cannot be replaced by a rename.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("DataLogger_1.csv/inner")));
        QString error;
        QVERIFY(!QzenDataLogWriter::rotate(file, 1, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Could not remove backup file")), qPrintable(error));
    }

    void writerRotatesAfterMaxLines()
    {
        QTemporaryDir dir;
        QzenDataLogWriter writer;
        QzenDataLogWriter::Config config;
        // The extra "/./" is there on purpose: the files still have to appear directly in the
        // folder, where the checks below look for them.
        config.directory = dir.path() + QStringLiteral("/./");
        config.maxLines = 10;
        config.maxBackups = 2;
        // The position in this list gives the handle, counted from 1: writes with handle 1 belong
        // to A and those with 2 to B, as the tagconfig.txt lines at the end confirm.
        config.nodes = {node("A"), node("B")};
        QString error;
        QVERIFY2(writer.start(config, &error), qPrintable(error));
        // Twenty-five lines at ten per file make files of 10, 10 and 5 values. With their headers
        // that is 11, 11 and 6 lines, the oldest in DataLogger_2.csv. The handles alternate
        // between 1 and 2, so the limit counts the lines of a file and not those of a variable.
        const OpcUa_DataValue v = doubleValue(1, 0);
        for (int i = 0; i < 25; i++)
            QCOMPARE(writer.write(1 + i % 2, v, &error), QzenDataLogWriter::Written);
        writer.stop();
        // After stop() a late value is turned away with a result of its own and no line is
        // written, which the six lines counted below confirm.
        QCOMPARE(writer.write(1, v, &error), QzenDataLogWriter::NotOpen);
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger_2.csv"))).size(), 11);
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger_1.csv"))).size(), 11);
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger.csv"))).size(), 6);
        // The first line is one more than the number of nodes: 00000003 for two here, 00000004 for
        // three in logsRotatesAndRestartsAgainstTheServer. The second column of the node lines is
        // 250 because the configuration sets no interval; it is 100 where the view's boxes are set
        // to 100.
        QCOMPARE(readLines(dir.filePath(QStringLiteral("tagconfig.txt"))),
                 QStringList({"00000003", "1\t250\t1\t0\t0\t0\tns=1;s=A", "2\t250\t1\t0\t0\t0\tns=1;s=B"}));
    }

    // A full disk keeps the old tagconfig.txt whole and fails the start.
    void tagConfigurationIsReplacedAtomically()
    {
        QTemporaryDir dir;
        const QByteArray old = "00000002\n1\t250\t1\t0\t0\t0\tns=1;s=Old\n";
        writeFile(dir.filePath(QStringLiteral("tagconfig.txt")), old);
        writeFile(dir.filePath(QStringLiteral("DataLogger.csv")), "");
        // Two hundred nodes make the new text far longer than the old file, so it cannot fit under
        // a limit of the old file's size.
        QList<UaNodeId> many;
        for (int i = 0; i < 200; i++)
            many.append(node(qPrintable(QStringLiteral("Variable.%1").arg(i))));
        {
            // No file may grow past the old size while this object lives, which stands for a full
            // disk. The block ends the limit before the files are examined.
            FileSizeLimit full(old.size());
            QVERIFY(full.isActive());
            QVERIFY(!QzenDataLogWriter::writeTagConfiguration(dir.path(), many, 250));
        }
        QFile file(dir.filePath(QStringLiteral("tagconfig.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        // The two files are tagconfig.txt and DataLogger.csv: a temporary file left in the folder
        // by the failed write would make it three.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // One thread writes without pause, as deliveries from the SDK would, while this thread starts
    // and stops the writer 200 times. What matters is found in the files afterwards: a value that
    // slips in between closing one file and opening the next must not end up half written or ahead
    // of the header.
    void writerSurvivesStopsAndRotationsWhileValuesArrive()
    {
        QTemporaryDir dir;
        QzenDataLogWriter writer;
        QzenDataLogWriter::Config config;
        config.directory = dir.path();
        config.maxLines = 10;
        config.maxBackups = 3;
        config.nodes = {node("A")};
        std::atomic_bool done{false};
        std::thread values([&] {
            const OpcUa_DataValue v = doubleValue(2.5, 0);
            // The result is ignored because a write between stop() and the next start() is
            // expected to be refused.
            while (!done)
                writer.write(1, v, nullptr);
        });
        for (int i = 0; i < 200; i++)
        {
            QVERIFY(writer.start(config, nullptr));
            // Gives the other thread time for some lines in each run; without it many runs might
            // end before a value arrives.
            QThread::usleep(100);
            writer.stop();
        }
        // The thread has to end before the files are read, and before the writer and the flag it
        // uses go out of scope.
        done = true;
        values.join();
        // Every file begins with its header and holds only whole lines, never more than ten.
        const QString header = QzenDataLogWriter::header(QStringLiteral(",")).trimmed();
        // The pattern takes in the current file and the backups, since each of them was the
        // current file during some run.
        for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("DataLogger*.csv")}))
        {
            const QStringList lines = readLines(dir.filePath(name));
            QCOMPARE(lines.value(0), header);
            QVERIFY(lines.size() <= 11);
            for (int i = 1; i < lines.size(); i++)
                QVERIFY2(lines[i].startsWith(QStringLiteral("1,0x000b,2.5,0x00000000,2026-01-01T00:00:01")), qPrintable(lines[i]));
        }
    }

    void subscriptionCounts_data()
    {
        // The expected numbers belong to a session time-out of 1200000 ms and a publish time-out
        // of 10000 ms, which the test sets. For one second the lifetime is 1200000 / 1000 = 1200.
        // For 900000 ms that division gives just 1, and the expected 3 is three times the
        // keep-alive count of 1, the least OPC UA allows. An interval of zero must not divide by
        // zero; its 2400 equals 1200000 / 500.
        QTest::addColumn<int>("publish");
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<int>("keepAlive");
        QTest::newRow("zero") << 0 << 2400 << 10;
        QTest::newRow("one second") << 1000 << 1200 << 3;
        QTest::newRow("long") << 900000 << 3 << 1;
    }

    void subscriptionCounts()
    {
        QFETCH(int, publish);
        QFETCH(int, lifetime);
        QFETCH(int, keepAlive);
        m_app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 10000);
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        box(document.get(), "spinBox_publishInterval")->setValue(publish == 500 ? 501 : publish);
        // Called directly, after the interval is set, so that the two count boxes hold the result
        // when they are read below.
        document->calculateSubscriptionCounts();
        QCOMPARE(box(document.get(), "spinBox_lifetimeCount")->value(), lifetime);
        QCOMPARE(box(document.get(), "spinBox_keepAliveCount")->value(), keepAlive);
    }

    // The maximum is 3. Of the three nodes in the first drop the String variable is discarded with
    // a message and the other two join; Boolean counts as numeric. That leaves two rows on server
    // 0 for the refusals that follow.
    void nodesAreCheckedBeforeTheyJoin()
    {
        m_app->m_settings.insert(QStringLiteral("DataLoggerPlugin.MaxNodes"), 3);
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        QVERIFY(addAndWait(document.get(), 0, {node("Logger.1"), node("History.String"), node("History.Boolean")}));
        QCOMPARE(document->nodes(), QList<UaNodeId>({node("Logger.1"), node("History.Boolean")}));
        QCOMPARE(m_app->count(QStringLiteral("Only numeric variables can be added to data logger view, discarding node '")), 1);
        QCOMPARE(document->projectServerId(), 0);
        // Two rows and two more nodes make four, over the maximum of 3, and the drop is refused as
        // a whole: Logger.2 does not join although there is room for one. The answer comes at
        // once, before any type check.
        QVERIFY(!document->addNodes(0, {node("Logger.2"), node("Logger.3")}));
        QCOMPARE(m_app->count(QStringLiteral("Only a maximum of 3 nodes allowed per data logger view")), 1);
        QVERIFY(!document->addNodes(1, {node("Logger.2")}));
        QCOMPARE(m_app->count(QStringLiteral("Only items of the same server can be added to data logger view")), 1);
        QCOMPARE(document->nodes().size(), 2);
    }

    // A second action before a drop's type check answered, with the server held until both were
    // made, and back to back: the rows join only when what the drop checked still holds (not
    // logging, one server, the maximum counting drops still checked); nothing shown is left out of
    // the log and nothing is dropped without its message.
    void secondActionBeforeTheDropsAnswer_data()
    {
        // The columns are: whether the server is paused, the rows already there, the second
        // action, the rows expected at the end, the start of the expected message and how often it
        // is logged.
        QTest::addColumn<bool>("held");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("second");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("times");
        const QString discarding = QStringLiteral("Nodes cannot be added while logging, discarding node '");
        const QString maximum = QStringLiteral("Only a maximum of 3 nodes allowed per data logger view");
        const QString sameServer = QStringLiteral("Only items of the same server can be added to data logger view");
        for (bool held : {true, false}) {
            const char* variant = held ? "server held" : "back to back";
            // The start wins over the pending drop: its two nodes are discarded when their check
            // answers, each with its own message, hence 2.
            QTest::addRow("Start, %s", variant) << held << QStringList({"History.Double"}) << int(StartLogging)
                                                << QStringList({"History.Double"}) << discarding << 2;
            // One row plus two nodes still being checked already make 3, so the later drop of a
            // single node is refused, while the two pending ones join. Counting only the rows
            // shown would let it in and end with four.
            QTest::addRow("drop past the maximum, %s", variant)
                << held << QStringList({"History.Double"}) << int(DropOfTheSameServer)
                << QStringList({"History.Double", "Logger.1", "Logger.2"}) << maximum << 1;
            // The list is empty, yet the pending drop already ties it to server 0, so a drop from
            // server 1 is refused.
            QTest::addRow("drop of another server, %s", variant) << held << QStringList() << int(DropOfAnotherServer)
                                                                 << QStringList({"Logger.1", "Logger.2"}) << sameServer << 1;
        }
        // The drop passes under a maximum of 3, which is 1 by the time the check answers. The two
        // nodes no longer fit, so neither joins, and the message names the new maximum.
        QTest::addRow("maximum lowered, server held") << true << QStringList() << int(MaximumLowered) << QStringList()
                                                      << QStringLiteral("Only a maximum of 1 nodes allowed per data logger view") << 1;
    }

    void secondActionBeforeTheDropsAnswer()
    {
        QFETCH(bool, held);
        QFETCH(QStringList, before);
        QFETCH(int, second);
        QFETCH(QStringList, rows);
        QFETCH(QString, logged);
        QFETCH(int, times);
        m_app->m_settings.insert(QStringLiteral("DataLoggerPlugin.MaxNodes"), 3);
        m_app->addServer(1, QStringLiteral("Second"));
        // Both ids lead to the same session: the refusal of another server has to come from the id
        // alone.
        m_app->m_sessions.insert(1, m_session.get());
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QList<UaNodeId> first;
        for (const QString& id : before)
            first.append(node(id.toUtf8().constData()));
        if (!first.isEmpty())
            QVERIFY(addAndWait(document.get(), 0, first));

        // Taken only now because the rows that are to be there beforehand need the server to
        // answer their own type check.
        HeldServer hold(m_server.get(), held);
        QVERIFY(document->addNodes(0, {node("Logger.1"), node("Logger.2")}));
        switch (second) {
        case StartLogging:
            document->startLogging();
            break;
        case DropOfTheSameServer:
            // Refused at once, while the first drop is still waiting for the server, so the
            // decision cannot rest on the answer to that drop.
            QVERIFY(!document->addNodes(0, {node("Logger.3")}));
            break;
        case DropOfAnotherServer:
            QVERIFY(!document->addNodes(1, {node("Logger.3")}));
            break;
        case MaximumLowered:
            m_app->m_settings.insert(QStringLiteral("DataLoggerPlugin.MaxNodes"), 1);
            break;
        }
        // Has to come before the wait: with the server paused, the type check would stay open and
        // the document would not become idle. For the back-to-back rows it does nothing.
        hold.release();
        QVERIFY(waitFor([&] { return document->idle(); }));

        QList<UaNodeId> expected;
        for (const QString& id : rows)
            expected.append(node(id.toUtf8().constData()));
        QCOMPARE(document->nodes(), expected);
        QCOMPARE(m_app->count(logged), times);
        // When nothing joined, the list is free again: the server id that the pending drop tied it
        // to goes back to -1, so nodes of another server could be dropped next.
        QCOMPARE(document->projectServerId(), rows.isEmpty() ? -1 : 0);
        if (second == StartLogging) {
            // Every row shown is a line key of the run, and no other node is.
            QVERIFY(document->isRunning());
            // The first line of tagconfig.txt is a number and not a node, so it is skipped; the
            // node id is the last column of each line after it.
            QStringList keys;
            for (const QString& line : readLines(dir.filePath(QStringLiteral("tagconfig.txt"))).mid(1))
                keys.append(line.section(QLatin1Char('\t'), -1));
            QCOMPARE(keys, QStringList({"ns=1;s=History.Double"}));
            document->stopLogging();
            QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        }
    }

    // The server reconnects with another namespace table while a drop's type check has not
    // answered: the dropped nodes join under their new namespace index, or not at all when their
    // namespace went, as the rows already there do.
    void namespaceChangeBeforeTheDropsAnswer_data()
    {
        // The map column is read as "old>new" for one namespace index. A namespace that is not in
        // the map is gone: "0>0" keeps namespace 0 and thereby drops the nodes, which are in
        // namespace 1.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("map");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("namespace moved, list with a row") << QStringList({"Logger.2"}) << "1>2"
                                                       << QStringList({"ns=2;s=Logger.2", "ns=2;s=Logger.1"});
        QTest::newRow("namespace gone, list with a row") << QStringList({"Logger.2"}) << "0>0" << QStringList();
        QTest::newRow("namespace moved, empty list") << QStringList() << "1>3" << QStringList({"ns=3;s=Logger.1"});
    }

    void namespaceChangeBeforeTheDropsAnswer()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, map);
        QFETCH(QStringList, rows);
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        QList<UaNodeId> first;
        for (const QString& id : before)
            first.append(node(id.toUtf8().constData()));
        if (!first.isEmpty())
            QVERIFY(addAndWait(document.get(), 0, first));
        NamespaceMap namespaces;
        namespaces.insert(OpcUa_UInt16(map.section(QLatin1Char('>'), 0, 0).toUInt()),
                          OpcUa_UInt16(map.section(QLatin1Char('>'), 1, 1).toUInt()));

        // Paused after the first rows have joined and before the drop, so that the new namespace
        // table is certain to arrive while the check is open.
        HeldServer hold(m_server.get(), true);
        QVERIFY(document->addNodes(0, {node("Logger.1")}));
        // The rows already shown are converted by this call, but the dropped node is not a row
        // yet. It has to be converted, or discarded, when its own answer comes; otherwise it would
        // join under an index that now means another namespace.
        document->handleSessionStatusChanged(0, QzenConnectionStatus(2), namespaces);
        hold.release();
        QVERIFY(waitFor([&] { return document->idle(); }));

        QStringList shown;
        // Compared as text, so that a failure shows the namespace index the node ended up with.
        for (const UaNodeId& id : document->nodes())
            shown.append(QString::fromUtf8(id.xmlText().utf8Text()));
        QCOMPARE(shown, rows);
    }

    // A start moves the file of an earlier run aside before it logs. One unchanging value: nothing
    // rotates that file on while the test looks (values every 100 ms could, on a slow machine).
    void startRotatesTheEarlierRunAside()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        box(document.get(), "spinBox_maxLines")->setValue(10);
        box(document.get(), "spinBox_maxFiles")->setValue(2);
        QVERIFY(addAndWait(document.get(), 0, {node("History.Double")}));
        // Written after the view was pointed at the folder and just before the start, so it can
        // only be the start that moves it aside.
        writeFile(dir.filePath(QStringLiteral("DataLogger.csv")), "earlier run\n");
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger_1.csv"))), QStringList({"earlier run"}));
        // The stop must leave the chain alone: the earlier run is still the newest backup
        // afterwards.
        document->stopLogging();
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger_1.csv"))), QStringList({"earlier run"}));
    }

    // The focused Start and Stop take Return, Enter and Space like a click; Escape presses nothing.
    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(int, key);
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document.get(), 0, {node("History.Double")}));
        // Keyboard focus exists only in an active window, so the view is shown and activated
        // before either button can take it.
        document->show();
        document->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(document.get()));
        auto* start = document->findChild<QPushButton*>(QStringLiteral("pushButton_start"));
        auto* stop = document->findChild<QPushButton*>(QStringLiteral("pushButton_stop"));
        QVERIFY(start && stop);

        start->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));
        // Escape is sent before the real key, and again to Stop below, so a handler that accepts
        // just any key would be noticed in both states.
        QTest::keyClick(start, Qt::Key_Escape);
        QVERIFY(!document->isRunning());
        QTest::keyClick(start, Qt::Key(key));
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));

        stop->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stop));
        QTest::keyClick(stop, Qt::Key_Escape);
        QVERIFY(document->isRunning());
        QTest::keyClick(stop, Qt::Key(key));
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
    }

    // The longest path through the logger: three changing variables are logged into a chain of
    // small files, stopped, checked line by line and started again. Ten lines per file and two
    // backups make the chain turn over within a few seconds, so dropped files, order and headers
    // can all be seen in one run.
    void logsRotatesAndRestartsAgainstTheServer()
    {
        QTemporaryDir dir;
        // Stored as a user types it, a backslash and a t; the files checked below must contain
        // real tabs.
        m_app->m_settings.insert(QStringLiteral("DataLoggerPlugin.Separator"), QStringLiteral("\\t"));
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        box(document.get(), "spinBox_maxLines")->setValue(10);
        box(document.get(), "spinBox_maxFiles")->setValue(2);
        box(document.get(), "spinBox_publishInterval")->setValue(100);
        box(document.get(), "spinBox_samplingInterval")->setValue(100);
        QVERIFY(addAndWait(document.get(), 0, {node("Logger.1"), node("Logger.2"), node("Logger.3")}));
        // The start moves this file into the first backup and later rotations push it out of the
        // chain. If it were still there, the header check below would fail on it.
        writeFile(dir.filePath(QStringLiteral("DataLogger.csv")), "earlier run\n");

        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
        QCOMPARE(document->statusText(), QStringLiteral("Running"));
        // Four files' worth of values, and at least one Uncertain value of the third variable.
        QVERIFY(waitFor([&] { return received(document.get()) >= 45 && document->counters().value(2).value(1) > 0; }));
        document->stopLogging();
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        QCOMPARE(document->statusText(), QStringLiteral("Stopped"));
        QVERIFY(document->dataChanges() > 0);
        QCOMPARE(m_app->count(QStringLiteral("Logging stopped")), 1);
        // The Uncertain values of the third variable are reported in the log instead of being
        // written: the pattern below accepts lines with status 0x00000000 and no others.
        QVERIFY(m_app->count(QStringLiteral("Received bad status for item 3 (")) >= 1);

        const QString header = QStringLiteral("PrimaryKey\tDataType\tValue\tStatusCode\tSourceTimeStamp\tServerTimeStamp");
        const QRegularExpression pattern(QStringLiteral(
            "^([123])\\t0x000b\\t(\\d+(\\.\\d+)?)\\t0x00000000\\t2\\d{3}-\\d\\d-\\d\\dT[0-9:.]+Z\\t2\\d{3}-\\d\\d-\\d\\dT[0-9:.]+Z$"));
        QStringList all; // oldest first
        // The highest number is the oldest file, so reading in this order puts the lines in the
        // order they were written.
        for (const char* name : {"DataLogger_2.csv", "DataLogger_1.csv", "DataLogger.csv"})
        {
            const QStringList lines = readLines(dir.filePath(QLatin1String(name)));
            QCOMPARE(lines.value(0), header);
            // A backup is a file that reached its limit, so it has the header and ten values. The
            // current file may stop anywhere.
            if (QLatin1String(name) != QLatin1String("DataLogger.csv"))
                QCOMPARE(lines.size(), 11);
            all += lines.mid(1);
        }
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("DataLogger_3.csv"))));
        // Indexed by the handle 1 to 3, with slot 0 unused. Starting from -1 lets a first value of
        // 0 pass the test for growth.
        double last[4] = {-1, -1, -1, -1};
        for (const QString& line : all)
        {
            const QRegularExpressionMatch match = pattern.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // The chain runs from old to new: each variable's values only grow along it.
            const int handle = match.captured(1).toInt();
            const double value = match.captured(2).toDouble();
            QVERIFY2(value > last[handle], qPrintable(line));
            last[handle] = value;
        }
        // Every Good value made exactly one line; the lines of the current file are all there.
        int total = 0;
        for (const QList<int>& row : document->counters())
            total += row.value(0);
        // Greater or equal, because values in files that already fell off the end of the chain
        // were counted but can no longer be read.
        QVERIFY(total >= all.size());
        QCOMPARE(readLines(dir.filePath(QStringLiteral("tagconfig.txt"))),
                 QStringList({"00000004", "1\t100\t1\t0\t0\t0\tns=1;s=Logger.1", "2\t100\t1\t0\t0\t0\tns=1;s=Logger.2",
                              "3\t100\t1\t0\t0\t0\tns=1;s=Logger.3"}));

        // A restart turns the last file into the newest backup.
        const QStringList current = readLines(dir.filePath(QStringLiteral("DataLogger.csv")));
        // Started again on the same document. The next check compares with the lines read just
        // before, so the last file has to move whole, and nothing may have been added to it after
        // the stop.
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger_1.csv"))), current);
        QCOMPARE(document->counters().value(0).value(1), 0); // counters restart
        document.reset(); // the destructor stops while values arrive
        // The limit of two backups holds across the restart as well, although the start itself
        // adds one rotation.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("DataLogger_3.csv"))));
    }

    void statusCountersOfDeliveries()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        // Variables that do not change: each sends its value once.
        QVERIFY(addAndWait(document.get(), 0, {node("History.Double"), node("History.Boolean")}));
        document->startLogging();
        // Both variables send one value each and then stay quiet. Waiting for these two makes the
        // counters below depend on nothing but the values the test delivers itself.
        QVERIFY(waitFor([&] { return document->isRunning() && received(document.get()) == 2; }));
        UaMonitoredItemNotifications notifications;
        notifications.allocate(4);
        // There are two rows, so handles 1 and 2 are valid, while 9 and 0 have no row. Zero
        // matters because the handles count from 1 and subtracting one would give a negative
        // index.
        const quint32 handles[] = {2, 1, 9, 0};
        // The first code is Good with the overflow bits set, the second is Uncertain, and the last
        // two are plain Good for handles that do not exist.
        const OpcUa_StatusCode codes[] = {0x480, 0x40000000, 0, 0};
        for (OpcUa_UInt32 i = 0; i < 4; i++)
        {
            notifications[i].ClientHandle = handles[i];
            notifications[i].Value = doubleValue(12.5, codes[i]);
        }
        auto* label = document->findChild<QLabel*>(QStringLiteral("label_status"));
        // Called directly, as the SDK would on a data change. Counters and label are then polled
        // because they may follow only after events have been handled.
        document->dataChange(0, notifications, UaDiagnosticInfos());
        // Row 1 had one Good value and gains an Uncertain one, {1, 1, 0}. Row 2 gains a Good value
        // with overflow, which counts as Good and as overflow, {2, 0, 1}. The two unknown handles
        // change no row.
        QTRY_COMPARE_WITH_TIMEOUT(document->counters(), QList<QList<int>>({{1, 1, 0}, {2, 0, 1}}), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(label->palette().color(QPalette::WindowText), QColor(QStringLiteral("red")), 60000);
        QCOMPARE(m_app->count(QStringLiteral("Received unexpected ClientHandle 9")), 1);
        QCOMPARE(m_app->count(QStringLiteral("Received unexpected ClientHandle 0")), 1);
        QCOMPARE(m_app->count(QStringLiteral("Received bad status for item 1 (")), 1);
        // The next Good value clears the red label.
        notifications.allocate(1);
        notifications[0].ClientHandle = 1;
        notifications[0].Value = doubleValue(1, 0);
        document->dataChange(0, notifications, UaDiagnosticInfos());
        QTRY_VERIFY_WITH_TIMEOUT(label->palette().color(QPalette::WindowText) != QColor(QStringLiteral("red")), 60000);
        document->stopLogging();
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        const QStringList lines = readLines(dir.filePath(QStringLiteral("DataLogger.csv")));
        QCOMPARE(lines.size(), 5); // header, two first values, the overflow value, the Good value
        // Delivered before the Uncertain value, which left no line at all, so the value for row 1
        // that follows is the Good one. Both are read at their places behind the header and the
        // two first values.
        QVERIFY(lines[3].startsWith(QStringLiteral("2,0x000b,12.5,0x00000480,")));
        QVERIFY(lines[4].startsWith(QStringLiteral("1,0x000b,1,0x00000000,")));
    }

    // Lines that do not reach a full disk are counted; the first failure is logged once with the
    // count, the status shows the running total in red, and the file keeps only whole lines.
    void fullDiskIsReportedWithTheLostLines()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document.get(), 0, {node("History.Double")}));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && received(document.get()) == 1; }));
        const QString csv = dir.filePath(QStringLiteral("DataLogger.csv"));
        // Delivers the given number of Good values for the one row in a single call, on this
        // thread, so that many lines reach the writer at once.
        auto deliver = [&](int count) {
            UaMonitoredItemNotifications notifications;
            notifications.allocate(OpcUa_UInt32(count));
            for (OpcUa_UInt32 i = 0; i < notifications.length(); i++)
            {
                notifications[i].ClientHandle = 1;
                notifications[i].Value = doubleValue(i, 0);
            }
            document->dataChange(0, notifications, UaDiagnosticInfos());
        };
        {
            // The file may grow by 500 bytes, room for a few lines and far less than either
            // delivery needs. The limit ends with the block, so the last single value meets a disk
            // with space again.
            FileSizeLimit full(QFileInfo(csv).size() + 500);
            QVERIFY(full.isActive());
            deliver(2000); // more than the writer buffers at once
            deliver(100);
        }
        deliver(1);
        auto* label = document->findChild<QLabel*>(QStringLiteral("label_status"));
        // 1 first value + 2000 + 100 + 1 = 2102. Lost lines are counted as received too, so the
        // counter says nothing about what is in the file.
        QTRY_COMPARE_WITH_TIMEOUT(received(document.get()), 2102, 60000);
        const QStringList lines = readLines(csv);
        // Five commas make six complete fields. A line cut off where the disk became full, or one
        // appended to such a remainder, would fail here.
        for (const QString& line : lines.mid(1))
            QVERIFY2(line.count(QLatin1Char(',')) == 5 && line.startsWith(QStringLiteral("1,0x000b,")), qPrintable(line));
        // What is not in the file was lost, leaving out the header. At least 2000 of 2102 means
        // that at most 102 lines got through.
        const int lost = 2102 - (lines.size() - 1);
        QVERIFY(lost >= 2000);
        // Two deliveries met the full disk but one message is enough. The number in it is what was
        // lost at the first failure, so it is only required to be at least 1; the running total is
        // checked on the label.
        QCOMPARE(m_app->count(QStringLiteral("Writing to file '")), 1);
        for (const auto& line : m_app->lines())
            if (line.text.startsWith(QStringLiteral("Writing to file '")))
                QVERIFY2(line.level == 100 && QRegularExpression(QStringLiteral("^Writing to file '.*DataLogger.csv' failed \\(.+\\), [1-9]\\d* lines lost$"))
                             .match(line.text).hasMatch(), qPrintable(line.text));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Running - %1 lines lost").arg(lost), 60000);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(QStringLiteral("red")));
        document->stopLogging();
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        // The red must outlast the stop, since it tells the user that the file is incomplete.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(QStringLiteral("red")));
    }

    // Two starts that fail early, followed by the rule that one folder belongs to one view at a
    // time. The existing file shows that a refused start does not rotate.
    void startFailuresStopCleanly()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        auto* outputDir = document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"));
        outputDir->setText(dir.path());
        writeFile(dir.filePath(QStringLiteral("DataLogger.csv")), "kept\n");
        // The view has a valid folder but no rows. The failure goes through the normal end of a
        // run, so "Logging stopped" is logged and the Start button comes back.
        document->startLogging();
        QVERIFY(waitFor([&] { return document->idle(); }));
        QCOMPARE(m_app->count(QStringLiteral("Invalid configuration, no variables defined")), 1);
        QCOMPARE(m_app->count(QStringLiteral("Logging stopped")), 1);
        QVERIFY(!document->isRunning());
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger.csv"))), QStringList({"kept"})); // not rotated

        outputDir->setText(dir.filePath(QStringLiteral("missing")));
        QCOMPARE(document->statusText(), QStringLiteral("Output directory does not exist"));
        document->startLogging();
        // Checked without waiting: an output folder that does not exist is refused within
        // startLogging() itself.
        QCOMPARE(m_app->count(QStringLiteral("Directory '")), 1);

        // A second view may not write into the first one's directory.
        outputDir->setText(dir.path());
        std::unique_ptr<QzenDataLoggerDocument> second(newDocument());
        second->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QCOMPARE(second->statusText(), QStringLiteral("Directory is already used by another Data Logger View"));
        QVERIFY(!second->checkDirectory());
        // Once the first view is closed the directory is free, without waiting for a server's event.
        document.reset();
        // This check also claims the folder for the second view, which is why the third view below
        // is told that it is in use.
        QVERIFY(second->checkDirectory());
        std::unique_ptr<QzenDataLoggerDocument> third(newDocument());
        third->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QCOMPARE(third->statusText(), QStringLiteral("Directory is already used by another Data Logger View"));
    }

    // The plug-in registers its two settings, keeping what the user set (also 0 and an empty
    // separator), and creates and describes only its own document type.
    void pluginSettingsAndDocumentType()
    {
        // The defaults that initialize() stored during init(): ten nodes and a comma.
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DataLoggerPlugin.MaxNodes")), QVariant(10u));
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DataLoggerPlugin.Separator")), QVariant(QStringLiteral(",")));
        m_app->m_settings.insert(QStringLiteral("DataLoggerPlugin.MaxNodes"), 0u);
        m_app->m_settings.insert(QStringLiteral("DataLoggerPlugin.Separator"), QString());
        // A second plug-in on the same application object sees settings that exist but are 0 and
        // empty. It must go by whether a setting is present, not by its value, or it would put the
        // defaults back over the user's choice.
        QzenDataLoggerPlugin again;
        again.initialize(m_app);
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DataLoggerPlugin.MaxNodes")).toUInt(), 0u);
        QCOMPARE(m_app->m_settings.value(QStringLiteral("DataLoggerPlugin.Separator")).toString(), QString());
        QCOMPARE(m_plugin->documentTypes(), QStringList{QStringLiteral("Data Logger View")});
        QVERIFY(m_plugin->documentDescription(QStringLiteral("Data Logger View")).startsWith(QStringLiteral("This document type")));
        QVERIFY(m_plugin->documentDescription(QStringLiteral("History Trend View")).isEmpty());
        QVERIFY(!m_plugin->createDocument(QStringLiteral("History Trend View"), nullptr));
        // Type names are compared exactly, including upper and lower case.
        QVERIFY(!m_plugin->createDocument(QStringLiteral("data logger view"), nullptr));
        // Nothing was registered by the refused types: the first real view owns its folder.
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> first(newDocument());
        first->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(first->checkDirectory());
    }

    // A view created earlier is pointed at the folder a later view already logs into: the running
    // view keeps its folder, the earlier one is told it is in use and cannot start.
    void aRunningViewKeepsItsFolderFromAnEarlierView()
    {
        QTemporaryDir dir;
        // Created first on purpose: of two views that merely name a folder, the earlier one has
        // the better claim, as folderCreatedLaterGoesToTheFirstView shows. A running view has to
        // beat that rule.
        std::unique_ptr<QzenDataLoggerDocument> earlier(newDocument());
        std::unique_ptr<QzenDataLoggerDocument> running(newDocument());
        running->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(running.get(), 0, {node("History.Double")}));
        running->startLogging();
        QVERIFY(waitFor([&] { return running->isRunning() && running->idle(); }));

        earlier->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QCOMPARE(earlier->statusText(), QStringLiteral("Directory is already used by another Data Logger View"));
        QVERIFY(addAndWait(earlier.get(), 0, {node("History.Double")}));
        earlier->startLogging();
        QVERIFY(waitFor([&] { return earlier->idle(); }));
        QVERIFY(!earlier->isRunning());
        // One message for the one refused start, with the path as the user entered it.
        QCOMPARE(m_app->count(QStringLiteral("Directory '%1' cannot be used").arg(dir.path())), 1);
        QVERIFY(running->isRunning());

        // Stopped, the view still names the folder and keeps it; pointed elsewhere, it lets it go.
        running->stopLogging();
        QVERIFY(waitFor([&] { return !running->isRunning() && running->idle(); }));
        // Stopping does not give up the folder: the stopped view could be started again and would
        // then write there.
        QVERIFY(!earlier->checkDirectory());
        QTemporaryDir elsewhere;
        running->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(elsewhere.path());
        // Changing the text of the other view is enough to free the folder; neither view had to be
        // closed.
        QVERIFY(earlier->checkDirectory());
    }

    // Two views named a folder before it existed: once it is created, the one created first may
    // use it, the other is told it is in use.
    void folderCreatedLaterGoesToTheFirstView()
    {
        QTemporaryDir dir;
        const QString later = dir.filePath(QStringLiteral("later"));
        std::unique_ptr<QzenDataLoggerDocument> first(newDocument());
        std::unique_ptr<QzenDataLoggerDocument> second(newDocument());
        // The second view names the folder before the first does, so the order of naming and the
        // order of creation differ and the result shows which of them counts.
        second->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(later);
        first->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(later);
        QCOMPARE(first->statusText(), QStringLiteral("Output directory does not exist"));
        QVERIFY(QDir().mkpath(later));
        // The second view asks first and is still refused, so the folder does not simply go to
        // whoever checks earliest once it exists.
        QVERIFY(!second->checkDirectory());
        QCOMPARE(second->statusText(), QStringLiteral("Directory is already used by another Data Logger View"));
        QVERIFY(first->checkDirectory());
    }

    // One folder under other names (a link to it, a link to its parent, "." and ".." steps, a
    // trailing slash) is still the folder another view writes into.
    void aFolderUnderAnotherNameIsStillInUse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("link") << QStringLiteral("link");
        QTest::newRow("link to the parent") << QStringLiteral("parentlink/out");
        // The steps lead into the subfolder and back, so the path ends at "out" again. It can only
        // be resolved because out/sub was created below.
        QTest::newRow("dot steps") << QStringLiteral("out/./sub/..");
        QTest::newRow("trailing slash") << QStringLiteral("out/");
    }

    void aFolderUnderAnotherNameIsStillInUse()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out/sub")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("out")), dir.filePath(QStringLiteral("link"))));
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("parentlink"))));
        std::unique_ptr<QzenDataLoggerDocument> first(newDocument());
        first->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.filePath(QStringLiteral("out")));
        QVERIFY(first->checkDirectory());
        std::unique_ptr<QzenDataLoggerDocument> second(newDocument());
        second->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.filePath(name));
        // The view tells that the folder is taken as soon as the name is entered, whatever path
        // leads to it, and the first view can still use it afterwards.
        QCOMPARE(second->statusText(), QStringLiteral("Directory is already used by another Data Logger View"));
        QVERIFY(!second->checkDirectory());
        QVERIFY(first->checkDirectory());
        // Another folder stays free.
        second->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.filePath(QStringLiteral("out/sub")));
        // Only the same folder counts as in use, not one inside it.
        QVERIFY(second->checkDirectory());
    }

    // A logger closed while its session is down: the session keeps or drops the subscription, and
    // whatever it keeps never calls the freed document once the server is back and publishing.
    void closedWhileTheSessionIsDown_data()
    {
        QTest::addColumn<bool>("automaticReconnect");
        QTest::addColumn<int>("keptCallbacks"); // callback objects left to a refusing session
        QTest::newRow("reconnecting") << true << 0;
        QTest::newRow("disconnected, delete refused") << false << 1;
    }

    void closedWhileTheSessionIsDown()
    {
        QFETCH(bool, automaticReconnect);
        QFETCH(int, keptCallbacks);
        std::string error;
        const std::vector<std::string> options = historyServerOptions();
        // A leased server and not the shared one, because this test kills it.
        TestServerLease server(options);
        QVERIFY2(server, server.error().c_str());
        const std::string url = server->endpointUrl();
        // Remembered before the server is killed: the replacement has to listen on the same port,
        // or the session would not find it when it reconnects.
        const int port = server->port();
        SessionConnectInfo info;
        info.ApplicationUri = info.ProductUri = UaString("urn:kestrova:datalogger-down");
        info.ApplicationName = info.SessionName = UaString("datalogger-down");
        info.ConnectTimeout = info.InternalServiceCallTimeout = 60000;
        // A short watchdog interval lets the session notice the dead server within seconds.
        info.WatchdogTime = 1000;
        info.AutomaticReconnect = automaticReconnect;
        SessionSecurityInfo security;
        // Declared before the session, so it is destroyed after it: the session reports its status
        // to this object for as long as it lives.
        kestrova::test::SessionStatusLog reported;
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connects and disconnect
            QVERIFY(session->connect(UaString(url.c_str()), info, security, &reported).isGood());
        }
        m_app->m_sessions.insert(1, session.get());
        m_app->addServer(1, QStringLiteral("Second"));

        QTemporaryDir dir;
        // The counter belongs to the class and covers the whole program run, so the test compares
        // the difference and not the number itself.
        const int keptBefore = QzenDataLoggerDocument::keptCallbacks();
        // A plain pointer, because the moment of closing is what is being tested: the document is
        // deleted by hand below, while the session is down.
        auto* document = newDocument();
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        box(document, "spinBox_publishInterval")->setValue(100);
        box(document, "spinBox_samplingInterval")->setValue(100);
        QVERIFY(addAndWait(document, 1, {node("Logger.1"), node("Logger.2")}));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && received(document) >= 4; }));

        // Passed to the status log's waits so that events keep being handled in the meantime, as
        // they would be in the application.
        const auto pump = [] { QCoreApplication::processEvents(); };
        // Marks the place in the log before the server is killed, so that the wait below cannot be
        // satisfied by a status reported earlier.
        const size_t before = reported.mark();
        server->kill();
        // Without automatic reconnect the session ends up disconnected. It then refuses to delete
        // the subscription, and one callback object has to stay alive for it.
        const UaClient::ServerStatus down = automaticReconnect ? UaClient::ConnectionErrorApiReconnect : UaClient::Disconnected;
        const size_t lost = reported.waitFor(down, before, 40000, pump);
        QVERIFY2(lost, reported.text().c_str());
        delete document;
        QCOMPARE(QzenDataLoggerDocument::keptCallbacks() - keptBefore, keptCallbacks);

        server.replace(TestServer::start({"--port", std::to_string(port), options[0], options[1]}, &error));
        QVERIFY2(server, error.c_str());
        // A reconnecting session comes back by itself; the other one has to be connected again by
        // hand.
        if (!automaticReconnect)
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            QVERIFY(session->connect(UaString(url.c_str()), info, security, &reported).isGood());
        }
        QVERIFY2(reported.waitFor(UaClient::Connected, lost, 40000, pump), reported.text().c_str());
        // Values flow again through a new logger on the same session; the old subscription, where
        // the session recovered it, publishes alongside.
        QTemporaryDir other;
        std::unique_ptr<QzenDataLoggerDocument> second(newDocument());
        second->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(other.path());
        box(second.get(), "spinBox_publishInterval")->setValue(100);
        box(second.get(), "spinBox_samplingInterval")->setValue(100);
        QVERIFY(addAndWait(second.get(), 1, {node("Logger.1")}));
        second->startLogging();
        QVERIFY(waitFor([&] { return second->isRunning() && received(second.get()) >= 5; }));
        // The logger goes before its session: it still has a subscription to delete there.
        second.reset();
        m_app->m_sessions.remove(1);
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        // True asks the server to delete the session's remaining subscriptions as well.
        session->disconnect(settings, OpcUa_True);
    }

    // The server goes while a start or a stop is on its way: nothing of its work is left running
    // or queued when the removal returns, so its session can go at once.
    void serverRemovedWhileItsWorkRuns_data()
    {
        QTest::addColumn<bool>("duringStart");
        QTest::newRow("during the start") << true;
        QTest::newRow("during the stop") << false;
    }

    void serverRemovedWhileItsWorkRuns()
    {
        QFETCH(bool, duringStart);
        // A session of its own, because it is destroyed while the document is still alive, which
        // the shared one must not be.
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, m_server->endpointUrl(), "datalogger-removed").isGood());
        }
        m_app->m_sessions.insert(2, session.get());
        m_app->addServer(2, QStringLiteral("Removed"));
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document.get(), 2, {node("Logger.1"), node("Logger.2")}));
        document->startLogging();
        // For the start, the removal follows at once and meets work that has only just been
        // posted. For the stop, the run first has to be up, so that there is something to stop.
        if (!duringStart)
        {
            QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
            document->stopLogging();
        }
        // No events are handled between this call and the checks below, so the document has to be
        // idle and emptied when the call returns, not some time later.
        document->handleServerRemoved(2);
        QVERIFY(document->idle());
        QVERIFY(!document->isRunning());
        QCOMPARE(document->projectServerId(), -1);
        QVERIFY(document->nodes().isEmpty());
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());
        // The application lets the session go right after the removal.
        m_app->m_sessions.remove(2);
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
        }
        // The document outlives its session from here on, so work still holding on to the session
        // would now use freed memory.
        session.reset();
        // Late hand-backs of the removed server change nothing.
        QTest::qWait(200);
        // The wait before this let queued events arrive. They belong to a server that is gone and
        // must not bring the view back to running or give it a server id again.
        QVERIFY(document->idle());
        QVERIFY(!document->isRunning());
        QCOMPARE(document->projectServerId(), -1);
    }

    // A logger closed while a held server keeps its start's or stop's call: the close gives up after
    // the (short) call time-out and the call ends once the server answers again. What the work uses
    // outlives the document, nothing of the freed document is touched (AddressSanitizer); a start
    // given up on touches no file, and the lines written before a stop stay complete in the file.
    void closedWhileAHeldServerKeepsItsCall_data()
    {
        QTest::addColumn<bool>("duringStart");
        QTest::newRow("during the start") << true;
        QTest::newRow("during the stop") << false;
    }

    void closedWhileAHeldServerKeepsItsCall()
    {
        QFETCH(bool, duringStart);
        TestServerLease server(historyServerOptions());
        QVERIFY2(server, server.error().c_str());
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "datalogger-held").isGood());
        }
        m_app->m_sessions.insert(3, session.get());
        m_app->addServer(3, QStringLiteral("Held"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("DataLogger.csv"));
        auto* document = newDocument();
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        box(document, "spinBox_publishInterval")->setValue(100);
        box(document, "spinBox_samplingInterval")->setValue(100);
        QVERIFY(addAndWait(document, 3, {node("Logger.1"), node("Logger.2")}));
        // Counts work that outlived its document, over the whole program run. The test looks for
        // one more after the close and for the old number once the server has answered.
        const int leftBefore = QzenDataLoggerDocument::coresLeftRunning();
        int written = 0;
        if (duringStart) {
            server->pause();
            // Read after the pause and just before the action, so that the next increase is the
            // call of the start, or below of the stop, and that call cannot be answered yet.
            const int calls = serviceCallsOffGuiThread();
            document->startLogging();
            // The work is in its held subscription call.
            QVERIFY(waitFor([&] { return serviceCallsOffGuiThread() > calls; }));
        } else {
            document->startLogging();
            QVERIFY(waitFor([&] { return document->isRunning() && received(document) >= 4; }));
            server->pause();
            const int calls = serviceCallsOffGuiThread();
            document->stopLogging();
            // The work is in its held deletion call.
            QVERIFY(waitFor([&] { return serviceCallsOffGuiThread() > calls; }));
        }
        // The held call was posted with the long time-out; the close waits only the short one.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 500);
        // Taken just before the close. Values may still be written after this reading, so the file
        // is later expected to hold at least this many lines and not exactly as many.
        if (!duringStart)
            written = received(document);
        // The document goes while its call is still open. It can wait no longer than the lowered
        // time-out of 500 ms and then has to leave the work to end by itself.
        delete document;
        // The close gave up on the held call, which keeps what it uses.
        QCOMPARE(QzenDataLoggerDocument::coresLeftRunning(), leftBefore + 1);
        // From here the held call can return, into a program in which the document no longer
        // exists.
        server->resume();
        // The held call returns and its work ends on its own, after the document went.
        QVERIFY(waitFor([&] { return QzenDataLoggerDocument::coresLeftRunning() == leftBefore; }, 60000));

        if (duringStart) {
            // The start the document gave up on touches no file.
            QCOMPARE(snapshot(dir.path()), (QMap<QString, QByteArray>()));
            m_app->m_sessions.remove(3);
            ServiceCallsOnGuiThreadAllowed allowed;
            ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
            return;
        }
        // Every line that reached the writer is complete in the closed file.
        const QStringList lines = readLines(file);
        QVERIFY2(lines.value(0).startsWith(QLatin1String("PrimaryKey")), qPrintable(lines.value(0)));
        QVERIFY2(lines.size() - 1 >= written, qPrintable(QStringLiteral("%1 < %2").arg(lines.size() - 1).arg(written)));
        // Any status is accepted as long as the line has its six fields: the point is that no line
        // was cut off when the file was closed.
        const QRegularExpression pattern(QStringLiteral("^[12],0x000b,[0-9.]+,0x[0-9a-f]{8},[^,]+,[^,]+$"));
        for (const QString& line : lines.mid(1))
            QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
        m_app->m_sessions.remove(3);
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }

    // A start the server refuses, or whose files cannot be put in place, leaves the output folder
    // byte for byte as it was, however often it is tried, and leaves no subscription on the server
    // (it allows only one: a later start elsewhere gets it).

    void refusedStartLeavesTheFolderAsItWas_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("logged");
        QTest::newRow("too many subscriptions") << int(TooManySubscriptions) << "Create subscription failed (";
        QTest::newRow("every monitored item refused") << int(NoItemCreated) << "No monitored item could be created";
        QTest::newRow("call times out") << int(TimedOut) << "Create subscription failed (";
        QTest::newRow("tagconfig.txt cannot be replaced") << int(TagConfigurationBlocked) << "Tagconfig could not be written";
    }

    // The refusal is set up first, then the same view tries three times to start in a folder that
    // already holds a complete set of files. After each attempt the folder is compared byte for
    // byte. Last, a start by another view shows that no subscription stayed on the server.
    void refusedStartLeavesTheFolderAsItWas()
    {
        QFETCH(int, refusal);
        QFETCH(QString, logged);
        TestServerLease server(oneSubscriptionServerOptions());
        QVERIFY2(server, server.error().c_str());
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "datalogger-refused").isGood());
        }
        m_app->m_sessions.insert(4, session.get());
        m_app->addServer(4, QStringLiteral("Refusing"));

        QTemporaryDir dir;
        // With the two backups allowed below, the chain is full. A rotation made before the server
        // accepted the start would push out the oldest run for good, a little more at each
        // attempt.
        writeFile(dir.filePath(QStringLiteral("DataLogger.csv")), "newest run\n");
        writeFile(dir.filePath(QStringLiteral("DataLogger_1.csv")), "older run\n");
        writeFile(dir.filePath(QStringLiteral("DataLogger_2.csv")), "oldest run\n");
        // A folder with something in it cannot be replaced by renaming a file over it, so this
        // start gets as far as the server and fails at putting its files in place.
        if (refusal == TagConfigurationBlocked)
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tagconfig.txt/kept")));
        else
            writeFile(dir.filePath(QStringLiteral("tagconfig.txt")), "00000002\n1\t250\t1\t0\t0\t0\tns=1;s=Old\n");
        const QMap<QString, QByteArray> before = snapshot(dir.path());

        // Sets the folder, starts and waits for the outcome. True means the document became idle
        // and is running; both a refused start and one that does not finish within a minute give
        // false.
        auto startedOn = [&](QzenDataLoggerDocument* document, const QString& folder) {
            document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(folder);
            box(document, "spinBox_maxFiles")->setValue(2);
            document->startLogging();
            return waitFor([&] { return document->idle(); }, 60000) && document->isRunning();
        };
        QTemporaryDir otherDir;
        std::unique_ptr<QzenDataLoggerDocument> occupant;
        // Takes the one subscription the server allows and logs into another folder, so that the
        // refused start fails at the server and not at the folder check.
        if (refusal == TooManySubscriptions) {
            occupant.reset(newDocument());
            QVERIFY(addAndWait(occupant.get(), 4, {node("Logger.3")}));
            QVERIFY(startedOn(occupant.get(), otherDir.path()));
        }
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        if (refusal == NoItemCreated) {
            // Nodes the server does not know (a project made against another server).
            const QString path = otherDir.filePath(QStringLiteral("project.ini"));
            // The nodes come from a project file because a drop would not let them in: its type
            // check asks the server, which does not know them. The restore maps the project's
            // server id 9 to server 4.
            writeFile(path, "[Doc]\nProjectServerId=9\nNodes\\size=2\nNodes\\1\\NodeId=\"ns=1;s=Missing.1\"\n"
                            "Nodes\\2\\NodeId=\"ns=1;s=Missing.2\"\n");
            QSettings settings(path, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            document->restoreDocument(&settings, {{9, 4}});
            QCOMPARE(document->nodes().size(), 2);
        } else {
            QVERIFY(addAndWait(document.get(), 4, {node("Logger.1"), node("Logger.2")}));
        }
        // Only after the rows have joined, since their type check needs a server that answers.
        if (refusal == TimedOut) {
            m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 500);
            server->pause();
        }
        for (int attempt = 0; attempt < 3; attempt++) {
            QVERIFY(!startedOn(document.get(), dir.path()));
            QCOMPARE(snapshot(dir.path()), before);
        }
        QCOMPARE(m_app->count(logged), 3);
        // Values of a refused subscription were never written: none is counted.
        for (const QList<int>& row : document->counters())
            QCOMPARE(row, QList<int>({0, 0, 0}));
        // A refused start must not announce itself. The single message in the first case comes
        // from the view that took the subscription.
        QCOMPARE(m_app->count(QStringLiteral("Logging started")), refusal == TooManySubscriptions ? 1 : 0);
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());
        if (refusal == TimedOut) {
            // The server answers the held creations once it runs again: no check of its count.
            server->resume();
            m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        } else {
            // Frees the subscription where another view held it. The next start can succeed only
            // if the three refused attempts left none behind, since one more would exceed the
            // limit.
            occupant.reset();
            std::unique_ptr<QzenDataLoggerDocument> later(newDocument());
            QVERIFY(addAndWait(later.get(), 4, {node("Logger.1")}));
            QTemporaryDir laterDir;
            QVERIFY(startedOn(later.get(), laterDir.path()));
        }
        document.reset();
        m_app->m_sessions.remove(4);
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }

    // A start that timed out on a held server: once the server answers late, what the late answers
    // made there is released, the folder is as it was, and the view stays stopped.
    void lateStartAnswerLeavesNothingOnTheServer()
    {
        // The second script goes with the "expect" command used below, which compares the server's
        // own number of subscriptions and monitored items.
        TestServerLease server({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js", "--extension",
                                KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"});
        QVERIFY2(server, server.error().c_str());
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "datalogger-late-start").isGood());
        }
        m_app->m_sessions.insert(7, session.get());
        m_app->addServer(7, QStringLiteral("Late"));
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("DataLogger.csv")), "earlier run\n");
        const QMap<QString, QByteArray> before = snapshot(dir.path());
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document.get(), 7, {node("Logger.1"), node("Logger.2")}));

        // Lowered after the rows have joined and before the start, so the start's call is the one
        // that gives up after 500 ms.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 500);
        server->pause();
        document->startLogging();
        // The result is kept and checked only after the server runs again and the time-out is
        // back, so that a failure does not leave the test with a paused server.
        const bool ended = waitFor([&] { return document->idle(); }, 60000);
        server->resume();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QVERIFY(ended);
        QVERIFY(!document->isRunning());
        std::string report;
        // Asked again until it holds: the server first answers the calls it was holding, which may
        // create a subscription, and that one then has to be deleted by a further call.
        QVERIFY2(QTest::qWaitFor([&] { return server->command("expect subscriptions=0 monitored-items=0", &report); }, 30000),
                 report.c_str());
        QCOMPARE(snapshot(dir.path()), before);
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());

        document.reset();
        m_app->m_sessions.remove(7);
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }

    // Stop while the server does not answer: the deletion ends with the call time-out and is logged,
    // the file is closed with whole lines and the view shows Stopped; once the server runs again a
    // new start logs into a new file and turns the stopped one into the backup.
    void stopWhileTheServerIsHeldClosesTheFile()
    {
        TestServerLease server(historyServerOptions());
        QVERIFY2(server, server.error().c_str());
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "datalogger-held-stop").isGood());
        }
        m_app->m_sessions.insert(6, session.get());
        m_app->addServer(6, QStringLiteral("Held"));
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        box(document.get(), "spinBox_publishInterval")->setValue(100);
        box(document.get(), "spinBox_samplingInterval")->setValue(100);
        QVERIFY(addAndWait(document.get(), 6, {node("Logger.1")}));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && received(document.get()) >= 3; }));

        // Lowered once values are arriving, so that the deletion of the subscription is the call
        // that runs into the short time-out.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 500);
        server->pause();
        document->stopLogging();
        // Kept for later, so that the server is resumed even when the stop did not finish in time.
        const bool stopped = waitFor([&] { return !document->isRunning() && document->idle(); }, 60000);
        server->resume();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QVERIFY(stopped);
        QCOMPARE(document->statusText(), QStringLiteral("Stopped"));
        QCOMPARE(m_app->count(QStringLiteral("Delete subscription failed (")), 1);
        const QStringList lines = readLines(dir.filePath(QStringLiteral("DataLogger.csv")));
        // The header and at least the three values received before the server was paused.
        QVERIFY(lines.size() >= 4);
        for (const QString& line : lines.mid(1))
            QVERIFY2(line.startsWith(QStringLiteral("1,0x000b,")) && line.count(QLatin1Char(',')) == 5, qPrintable(line));
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());

        // The session may have lost its connection while the server was paused, and a start needs
        // it back.
        QVERIFY(waitFor([&] { return session->isServerConnected(); }));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
        // The backup equals the file as read after the stop, so no late value was added to it once
        // the server answered again.
        QCOMPARE(readLines(dir.filePath(QStringLiteral("DataLogger_1.csv"))), lines);
        document.reset();
        m_app->m_sessions.remove(6);
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }

    // Stop clicked while a bad subscription status waits for its recreation: the run ends with no
    // subscription made again after the stop, and the next start logs into a file of its own.
    void stopBeforeARecreationStartsEndsTheRun()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document.get(), 0, {node("History.Double")}));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
        QCOMPARE(m_app->count(QStringLiteral("Subscription created.")), 1);
        // No events are handled between the bad status and the stop, so the recreation is still
        // waiting when the stop comes in.
        document->subscriptionStatusChanged(0, UaStatus(OpcUa_BadTimeout));
        document->stopLogging();
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        // Still the one subscription of the start. The recreation was dropped and not attempted in
        // vain, so no failure is logged either.
        QCOMPARE(m_app->count(QStringLiteral("Subscription created.")), 1);
        QCOMPARE(m_app->count(QStringLiteral("Recreating subscription failed")), 0);
        QCOMPARE(document->statusText(), QStringLiteral("Stopped"));
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());
    }

    // After a bad subscription status the recreated subscription shows red until the next Good
    // value, which clears it.
    void recreatedSubscriptionIsRedUntilTheNextGoodValue()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document.get(), 0, {node("History.Double")}));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && received(document.get()) == 1; }));
        // Records each switch of the error display. The red may last only a moment, because the
        // first value of the new subscription can clear it before the label is looked at.
        QSignalSpy switched(document.get(), &QzenDataLoggerDocument::sigSetErrorStatus);
        document->subscriptionStatusChanged(0, UaStatus(OpcUa_BadTimeout));
        // One message from the start and a second from the recreation.
        QVERIFY(waitFor([&] { return m_app->count(QStringLiteral("Subscription created.")) == 2 && document->idle(); }));
        // Switched on by the recreation (a first value of the new subscription may have cleared it).
        QVERIFY(waitFor([&] {
            return std::any_of(switched.cbegin(), switched.cend(), [](const QList<QVariant>& on) { return on.value(0).toBool(); });
        }));
        QVERIFY(document->isRunning());
        // Delivered by the test so that the clearing does not depend on when the server sends the
        // new item's first value.
        UaMonitoredItemNotifications notifications;
        notifications.allocate(1);
        notifications[0].ClientHandle = 1;
        notifications[0].Value = doubleValue(3, 0);
        document->dataChange(0, notifications, UaDiagnosticInfos());
        auto* label = document->findChild<QLabel*>(QStringLiteral("label_status"));
        QTRY_VERIFY_WITH_TIMEOUT(label->palette().color(QPalette::WindowText) != QColor(QStringLiteral("red")), 60000);
        QVERIFY(!switched.last().value(0).toBool());
    }

    // A logger closed while a held server keeps the calls that recreate its subscription: once
    // the server answers, the recreated subscription is deleted again (the server allows one: a
    // new one can be made afterwards).
    void closedWhileItsSubscriptionIsRecreated()
    {
        TestServerLease server(oneSubscriptionServerOptions());
        QVERIFY2(server, server.error().c_str());
        auto session = std::make_unique<UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "datalogger-recreated").isGood());
        }
        m_app->m_sessions.insert(5, session.get());
        m_app->addServer(5, QStringLiteral("Recreating"));
        QTemporaryDir dir;
        auto* document = newDocument();
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        QVERIFY(addAndWait(document, 5, {node("Logger.1")}));
        document->startLogging();
        QVERIFY(waitFor([&] { return document->isRunning() && document->idle(); }));
        const int leftBefore = QzenDataLoggerDocument::coresLeftRunning();
        server->pause();
        // Read while the server is paused, so the next increase is the call of the recreation,
        // which now hangs.
        const int calls = serviceCallsOffGuiThread();
        document->subscriptionStatusChanged(0, UaStatus(OpcUa_BadTimeout));
        // The recreation is in its held call.
        QVERIFY(waitFor([&] { return serviceCallsOffGuiThread() > calls; }));
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 500);
        delete document;
        // The close gave up after the short time-out and left the recreation to end by itself; it
        // has to delete what it made.
        QCOMPARE(QzenDataLoggerDocument::coresLeftRunning(), leftBefore + 1);
        server->resume();
        QVERIFY(waitFor([&] { return QzenDataLoggerDocument::coresLeftRunning() == leftBefore; }, 60000));
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);

        // The server allows one subscription. This start can succeed only if the recreated one was
        // deleted after its document had gone.
        std::unique_ptr<QzenDataLoggerDocument> later(newDocument());
        QTemporaryDir otherDir;
        later->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(otherDir.path());
        QVERIFY(addAndWait(later.get(), 5, {node("Logger.1")}));
        later->startLogging();
        QVERIFY(waitFor([&] { return later->idle(); }));
        QVERIFY(later->isRunning());
        later.reset();
        m_app->m_sessions.remove(5);
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }

    void projectRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.ini"));
        {
            std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
            // Deliberately not in alphabetical order: the restored list has to keep the order in
            // which the rows were added.
            QVERIFY(addAndWait(document.get(), 0, {node("Logger.3"), node("Logger.1"), node("Logger.2")}));
            box(document.get(), "spinBox_maxLines")->setValue(77);
            document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
            QSettings settings(path, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            document->saveDocument(&settings);
            // Makes the file look like one without this entry; the restored view then has to show
            // its default of 800. The settings object ends with the block, which writes the file
            // before it is read again.
            settings.remove(QStringLiteral("KeepAliveCount"));
        }
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Doc/ProjectServerId")).toString(), QStringLiteral("0"));
        settings.beginGroup(QStringLiteral("Doc"));
        std::unique_ptr<QzenDataLoggerDocument> restored(newDocument());
        // Maps the saved server id 0 to 5, the id the server has in the session that opens the
        // project.
        restored->restoreDocument(&settings, {{0, 5}});
        QCOMPARE(restored->projectServerId(), 5);
        QCOMPARE(restored->nodes(), QList<UaNodeId>({node("Logger.3"), node("Logger.1"), node("Logger.2")}));
        QCOMPARE(box(restored.get(), "spinBox_keepAliveCount")->value(), 800);
        QCOMPARE(box(restored.get(), "spinBox_maxLines")->value(), 77);
        QCOMPARE(restored->counters().value(2), QList<int>({0, 0, 0}));
        QVERIFY(restored->findChild<QPushButton*>(QStringLiteral("pushButton_start"))->isEnabled());
        std::unique_ptr<QzenDataLoggerDocument> unmapped(newDocument());
        // Without an entry for its server the view gets the id -1 but keeps its rows, as the count
        // of 3 at the end shows.
        unmapped->restoreDocument(&settings, {});
        QCOMPARE(unmapped->projectServerId(), -1);

        // Reconnect with namespace 1 gone: the rows go; server removal empties the list.
        restored->handleSessionStatusChanged(5, QzenConnectionStatus(2), NamespaceMap{{2, 3}});
        // The map lists namespace 2 alone. The nodes are in namespace 1, which is therefore gone,
        // and no run is under way that would keep their rows in place.
        QCOMPARE(restored->nodes().size(), 0);
        // The removed server is not the one of this view, so its three rows stay.
        unmapped->handleServerRemoved(4);
        QCOMPARE(unmapped->nodes().size(), 3);
    }

    // A namespace that leaves the server while a run logs its nodes: the rows keep their places, so
    // that the recreated subscription gives every row the client handle its lines and tagconfig.txt
    // have; the rows of the namespace go when the run ends.
    void namespaceGoneWhileLoggingKeepsTheLineKeys()
    {
        QTemporaryDir dir;
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"))->setText(dir.path());
        box(document.get(), "spinBox_publishInterval")->setValue(100);
        box(document.get(), "spinBox_samplingInterval")->setValue(100);
        const UaNodeId serviceLevel(2267, 0); // Byte, namespace 0
        // The one node that stays on the server sits in the middle on purpose. If the rows around
        // it were removed during the run, it would move from handle 2 to handle 1 and its lines
        // would appear under another variable's key.
        QVERIFY(addAndWait(document.get(), 0, {node("Logger.1"), serviceLevel, node("Logger.2")}));
        QCOMPARE(document->nodes().size(), 3);
        document->startLogging();
        // The value is steady, so it arrives once for each subscription; the second one below
        // proves that the item was recreated.
        QVERIFY(waitFor([&] { return document->isRunning() && document->counters().value(1).value(0) == 1; }));

        // Only namespace 0 is in the map, so the two Logger rows have lost theirs. All three rows
        // stay because the run is still logging.
        document->handleSessionStatusChanged(0, QzenConnectionStatus(2), NamespaceMap{{0, 0}});
        QCOMPARE(document->nodes().size(), 3);
        {
            // Saved meanwhile, the project holds only the rows still on the server.
            QSettings settings(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
            document->saveDocument(&settings);
            QCOMPARE(settings.value(QStringLiteral("Nodes/size")).toInt(), 1);
            QCOMPARE(settings.value(QStringLiteral("Nodes/1/NodeId")).toString(), QStringLiteral("i=2267"));
        }
        // Taken just before the bad status, so the wait below looks for exactly one further
        // subscription.
        const int created = m_app->count(QStringLiteral("Subscription created."));
        document->subscriptionStatusChanged(0, UaStatus(OpcUa_BadTimeout));
        QVERIFY(waitFor([&] { return m_app->count(QStringLiteral("Subscription created.")) == created + 1 && document->idle(); }));
        QVERIFY(document->isRunning());
        // The recreated item sends the value again, on its row.
        QVERIFY(waitFor([&] { return document->counters().value(1).value(0) == 2; }));
        document->stopLogging();
        QVERIFY(waitFor([&] { return !document->isRunning() && document->idle(); }));
        // Once the run has ended, the lines need the places no longer and the rows of the lost
        // namespace go.
        QCOMPARE(document->nodes(), QList<UaNodeId>({serviceLevel}));

        const QStringList lines = readLines(dir.filePath(QStringLiteral("DataLogger.csv")));
        int serviceLevelLines = 0;
        for (const QString& line : lines.mid(1)) {
            const QStringList fields = line.split(QLatin1Char(','));
            const bool isServiceLevel = fields.value(0) == QLatin1String("2");
            // Key 2 must go with type Byte and any other key with Double. A shifted handle would
            // show up as a Byte under key 1. Splitting at commas works because these are plain
            // numbers that need no quotes.
            QVERIFY2(fields.value(1) == QLatin1String(isServiceLevel ? "0x0003" : "0x000b"), qPrintable(line));
            serviceLevelLines += isServiceLevel ? 1 : 0;
        }
        // One line from the first subscription and one from the recreated one.
        QCOMPARE(serviceLevelLines, 2);
        QCOMPARE(readLines(dir.filePath(QStringLiteral("tagconfig.txt"))).value(2),
            QStringLiteral("2\t100\t1\t0\t0\t0\ti=2267"));
    }

    // The "..." button asks through the question seam: a cancelled choice changes nothing, a chosen
    // folder becomes the output directory.
    void outputFolderIsChosenThroughTheQuestionSeam()
    {
        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(chosen));
        std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
        auto* outputDir = document->findChild<QLineEdit*>(QStringLiteral("lineEdit_outputDir"));
        outputDir->setText(dir.path());
        // A real modal dialog would block the test: it is closed and noted.
        bool realDialog = false;
        // Fires inside the event loop of a modal dialog too, which is how it can close one. It is
        // declared after the flag it writes and is destroyed before it.
        QTimer guard;
        connect(&guard, &QTimer::timeout, [&realDialog] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                realDialog = true;
                modal->close();
            }
        });
        guard.start(1000);
        kestrova::test::ScriptedQuestions questions;
        auto* button = document->findChild<QToolButton*>(QStringLiteral("toolButton_outputDir"));
        const int modified = m_app->modified;
        // An empty answer is a cancelled choice. The title has to match the one the button uses.
        questions.answerFiles(QzenQuestions::Directory, {}, QStringLiteral("Select Output Directory"));
        button->click();
        QVERIFY(!realDialog);
        // The prepared answer was used up, so the button did ask; otherwise unchanged text would
        // prove nothing.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(outputDir->text(), dir.path());
        QCOMPARE(m_app->modified, modified);
        questions.answerFiles(QzenQuestions::Directory, {chosen}, QStringLiteral("Select Output Directory"));
        button->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(outputDir->text(), chosen);
        // The new folder counts as one modification, and the cancelled choice above as none.
        QCOMPARE(m_app->modified, modified + 1);
        QCOMPARE(document->statusText(), QStringLiteral("Stopped"));
    }

    // Everything the user set comes back after a save and a restart, the Discard Oldest box too;
    // removing a row with Delete marks the project modified, so that the next save has it.
    void whatTheUserSetSurvivesARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.ini"));
        {
            std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
            QVERIFY(addAndWait(document.get(), 0, {node("Logger.1"), node("Logger.2"), node("Logger.3")}));
            auto* discard = document->findChild<QCheckBox*>(QStringLiteral("checkBox_discardOldest"));
            int modified = m_app->modified;
            // The box is checked by default, so it is the unchecked state that shows whether it is
            // saved at all.
            discard->setChecked(false);
            QCOMPARE(m_app->modified, modified + 1);
            auto* tree = document->findChild<QTreeWidget*>(QStringLiteral("treeWidget_variables"));
            // The second row, Logger.2; Delete acts on the current item of the tree.
            tree->setCurrentItem(tree->topLevelItem(1));
            modified = m_app->modified;
            QTest::keyClick(tree, Qt::Key_Delete);
            QCOMPARE(document->nodes(), QList<UaNodeId>({node("Logger.1"), node("Logger.3")}));
            QCOMPARE(m_app->modified, modified + 1);
            QSettings settings(path, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            document->saveDocument(&settings);
        }
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Doc"));
        std::unique_ptr<QzenDataLoggerDocument> restored(newDocument());
        restored->restoreDocument(&settings, {{0, 0}});
        QCOMPARE(restored->nodes(), QList<UaNodeId>({node("Logger.1"), node("Logger.3")}));
        QVERIFY(!restored->findChild<QCheckBox*>(QStringLiteral("checkBox_discardOldest"))->isChecked());
        // A project saved before the box was stored keeps it checked.
        settings.remove(QStringLiteral("DiscardOldest"));
        // The entry was taken out of the settings just before, so the box has to fall back to
        // being checked and not to the false that a conversion of an absent value would give.
        std::unique_ptr<QzenDataLoggerDocument> older(newDocument());
        older->restoreDocument(&settings, {{0, 0}});
        QVERIFY(older->findChild<QCheckBox*>(QStringLiteral("checkBox_discardOldest"))->isChecked());
    }

    // A size the entries do not back adds no rows: only the entries the file holds count. Through the
    // settings and from the file's keys, as the application restores.
    void restoreReadsOnlyTheEntriesPresent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.ini"));
        // Writes the text as a project file, restores a new document from it either way and
        // returns its nodes. With fromKeys, a text the parser refuses restores nothing, so the
        // comparison fails on an empty list.
        const auto restored = [this, &path](const QByteArray& text, bool fromKeys) {
            writeFile(path, text);
            QSettings settings(path, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Doc"));
            std::unique_ptr<QzenDataLoggerDocument> document(newDocument());
            QVariantMap keys;
            if (!fromKeys)
                document->restoreDocument(&settings, {});
            else if (QzenIni::parse(text, QzenIni::Foreign::RefuseFile, &keys))
                document->restoreDocumentFromKeys(&settings, {keys, QStringLiteral("Doc/")}, {});
            return document->nodes();
        };
        for (const bool fromKeys : {false, true}) {
            // The size claims two billion entries but only those present count. Entries 1, 7 and
            // 10 give A, B and F; "x", "-3" and "07" are not entry numbers. F comes last because
            // the numbers are ordered by value, whereas as text 10 would come before 7.
            QCOMPARE(restored("[Doc]\nNodes\\size=2147483647\nNodes\\1\\NodeId=\"ns=1;s=A\"\nNodes\\7\\NodeId=\"ns=1;s=B\"\n"
                              "Nodes\\x\\NodeId=\"ns=1;s=C\"\nNodes\\-3\\NodeId=\"ns=1;s=D\"\nNodes\\07\\NodeId=\"ns=1;s=E\"\n"
                              "Nodes\\10\\NodeId=\"ns=1;s=F\"\n", fromKeys),
                QList<UaNodeId>({node("A"), node("B"), node("F")}));
            // A size smaller than the entries leaves out those behind it.
            QCOMPARE(restored("[Doc]\nNodes\\size=1\nNodes\\1\\NodeId=\"ns=1;s=A\"\nNodes\\2\\NodeId=\"ns=1;s=B\"\n", fromKeys),
                QList<UaNodeId>({node("A")}));
        }

        // Long lists join the tree in parts, in order; reading the list completes it at once.
        const QString longPath = dir.filePath(QStringLiteral("long.ini"));
        QList<UaNodeId> many;
        {
            QSettings writer(longPath, QSettings::IniFormat);
            writer.beginWriteArray(QStringLiteral("Nodes"));
            for (int i = 0; i < 12001; i++)
            {
                many.append(UaNodeId(OpcUa_UInt32(i), 1));
                // The index counts from 0 here but QSettings stores it from 1, so node 0 is entry
                // 1 of the file, the same numbering as in the texts above.
                writer.setArrayIndex(i);
                writer.setValue(QStringLiteral("NodeId"), QString::fromUtf8(many.last().xmlText().utf8Text()));
            }
            writer.endArray();
        }
        QSettings longSettings(longPath, QSettings::IniFormat);
        std::unique_ptr<QzenDataLoggerDocument> third(newDocument());
        third->restoreDocument(&longSettings, {});
        auto* tree = third->findChild<QTreeWidget*>(QStringLiteral("treeWidget_variables"));
        // Checked before any event is handled: the restore has returned while part of the rows is
        // still to come, so the window would not freeze on a long list.
        QVERIFY(tree->topLevelItemCount() < 12001);
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 12001, 60000);
        std::unique_ptr<QzenDataLoggerDocument> fourth(newDocument());
        fourth->restoreDocument(&longSettings, {});
        // No event is handled between the restore and this call, so nodes() itself has to bring in
        // the rest, or a save right after opening a project would lose rows.
        QCOMPARE(fourth->nodes(), many);
    }
};

KESTROVA_GUI_TEST_MAIN(DataLoggerTest)
#include "datalogger_test.moc"
