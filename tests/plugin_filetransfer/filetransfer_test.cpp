// File transfer against the test server: FileType and temporary transfer objects both ways,
// byte-exact, with a small MaxByteStringLength so that every transfer takes several chunks; failed
// reads never touch the local file, failed writes never commit.
#include "filesizelimit.h"
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include "qzenfiletransfer.h"
#include "qzenfiletransferplugin.h"

#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <app/qzenusersettings.h>

#include <QAction>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include "testpaths.h"

using kestrova::test::TestServer;

namespace {

const quint32 kMaxByteString = 1000;
const int kChunk = int(kMaxByteString / 2);

class App : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session : nullptr; }
    QMainWindow* mainWindow() const override { return m_window; }
    UaClientSdk::UaSession* m_session = nullptr;
    QMainWindow* m_window = nullptr;
};

// Runs fn on a thread of its own and waits for it, as the plug-in does.
void onWorker(const std::function<void()>& fn)
{
    std::unique_ptr<QThread> thread(QThread::create(fn));
    thread->start();
    thread->wait();
}

QByteArray randomBytes(int n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

} // namespace

class FileTransferTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    QTemporaryDir m_local;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    std::unique_ptr<App> m_app;
    std::unique_ptr<QMainWindow> m_window;
    QzenFileTransferPlugin* m_plugin = nullptr;
    OpcUa_UInt16 m_ns = 0;

    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }
    QString serverFile(const char* name) const { return m_files.filePath(QLatin1String(name)); }

    std::unique_ptr<QzenFileTransfer> transfer(const char* id)
    {
        auto t = std::make_unique<QzenFileTransfer>(m_session.get(), node(id), 10000);
        // The test server checks the options argument and takes no null value for it.
        t->askGenerateOptions = [](const QString&, UaVariant* value) {
            *value = UaVariant(OpcUa_UInt32(0));
            return true;
        };
        return t;
    }

    QByteArray committed()
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("Files.TempCommitted").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood())
            return "<read failed>";
        UaByteString bytes;
        UaVariant(values[0].Value).convertToByteString(bytes);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qMax(0, bytes.length()));
    }

    // Selects the node and waits until the plug-in knows whether it is a file object.
    void select(const char* id, bool isFile)
    {
        QSignalSpy checked(m_plugin, &QzenFileTransferPlugin::fileNodeChecked);
        m_plugin->currentNodeChanged(1, node(id), OpcUa_NodeClass_Object, UaNodeId());
        QVERIFY(checked.wait(20000));
        QCOMPARE(checked.at(0).at(0).toBool(), isFile);
        if (isFile)
            QCOMPARE(m_plugin->fileNode(), node(id));
        QCOMPARE(m_plugin->readAction()->isVisible(), isFile);
    }

    // Triggers the action and waits for the end of the transfer.
    bool run(QAction* action)
    {
        QSignalSpy finished(m_plugin, &QzenFileTransferPlugin::transferFinished);
        action->trigger();
        if (!finished.wait(60000))
            return false;
        return finished.at(0).at(0).toBool();
    }

    QStringList errorsLogged(int from) const
    {
        QStringList out;
        const auto lines = m_app->lines();
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].level == 100)
                out.append(lines[i].text);
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        const std::string filesArg = "methods-files=" + m_files.path().toStdString();
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js",
            "--extension", KESTROVA_SOURCE_DIR + "/tests/server/hostile_files.js",
            "--extension-arg", filesArg, "--extension-arg", "max-byte-string-length=" + std::to_string(kMaxByteString)},
            &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "filetransfer-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
                m_ns = OpcUa_UInt16(i);
        QVERIFY(m_ns > 0);
        QCOMPARE(m_session->effectiveMaxByteStringLength(), kMaxByteString);
        m_window = std::make_unique<QMainWindow>();
        m_app = std::make_unique<App>();
        m_app->addServer(1, QStringLiteral("Test Server"));
        m_app->m_session = m_session.get();
        m_app->m_window = m_window.get();
        m_plugin = new QzenFileTransferPlugin;
        m_plugin->initialize(m_app.get());
    }

    void cleanupTestCase()
    {
        if (m_plugin) {
            m_plugin->cleanup();
            delete m_plugin;
        }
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

    void recognisesFileObjects()
    {
        UaClientSdk::UaSession* session = m_session.get();
        const struct {
            const char* id;
            QzenFileTransfer::Kind kind;
        } cases[] = {
            {"Files.Plain", QzenFileTransfer::FileType},
            {"Files.Temp", QzenFileTransfer::TemporaryTransfer},
            {"Files.Temp.File", QzenFileTransfer::FileType},
            {"Calls", QzenFileTransfer::NoFile},
            {"Files", QzenFileTransfer::NoFile},
            {"NoSuchNode", QzenFileTransfer::NoFile},
        };
        for (const auto& c : cases) {
            QzenFileTransfer::Kind kind = QzenFileTransfer::NoFile;
            onWorker([&]() {
                UaClientSdk::ServiceSettings settings;
                kind = QzenFileTransfer::kindOf(*session, settings, node(c.id));
            });
            QVERIFY2(kind == c.kind, c.id);
        }
    }

    // 2.5 chunks: Reads of a chunk, a chunk, half a chunk and nothing; the content is exact.
    void readsSeveralChunksExactly()
    {
        const QByteArray data = randomBytes(kChunk * 5 / 2);
        writeFile(serverFile("plain.bin"), data);
        for (const int size : {0, kChunk, kChunk * 5 / 2}) {
            writeFile(serverFile("plain.bin"), data.left(size));
            auto t = transfer("Files.Plain");
            QByteArray content = "old";
            UaStatus status;
            qint64 lastProgress = 0;
            t->progress = [&](qint64 done, qint64) { lastProgress = done; };
            onWorker([&]() { status = t->readFileObject(content); });
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
            QCOMPARE(content, data.left(size));
            QCOMPARE(lastProgress, qint64(size));
            QVERIFY(t->errors().isEmpty());
        }
    }

    void writesEmptyAndSeveralChunksExactly()
    {
        for (const int size : {0, 1, kChunk * 3 + 7}) {
            writeFile(serverFile("plain.bin"), "previous content");
            const QByteArray data = randomBytes(size);
            QBuffer local;
            local.setData(data);
            QVERIFY(local.open(QIODevice::ReadOnly));
            auto t = transfer("Files.Plain");
            bool ok = false;
            onWorker([&]() { ok = t->writeFileObject(local, QStringLiteral("mem")); });
            QVERIFY2(ok, qPrintable(t->errors().join('\n')));
            QCOMPARE(readFile(serverFile("plain.bin")), data);
            QCOMPARE(t->success(), QStringLiteral("Writing content of local file 'mem' to UA file '%1' succeeded")
                                       .arg(QString::fromUtf8(node("Files.Plain").xmlText().utf8Text())));
        }
    }

    // A write held past its time-out (the server paused after some chunks, resumed later): the write
    // fails and commits nothing, and the file it opened or generated does not stay open on the
    // server, so the next write works.
    void lateWriteAnswerLeavesTheFileClosed_data()
    {
        QTest::addColumn<bool>("temporary");
        QTest::newRow("file object") << false;
        QTest::newRow("temporary transfer") << true;
    }
    void lateWriteAnswerLeavesTheFileClosed()
    {
        QFETCH(bool, temporary);
        const auto restore = qScopeGuard([this] { m_server->resume(); });
        const char* id = temporary ? "Files.Temp" : "Files.Plain";
        writeFile(serverFile("plain.bin"), "previous content");
        const QByteArray before = temporary ? committed() : QByteArray("previous content");
        QBuffer local;
        local.setData(randomBytes(kChunk * 400));
        QVERIFY(local.open(QIODevice::ReadOnly));
        auto t = std::make_unique<QzenFileTransfer>(m_session.get(), node(id), 1500);
        t->askGenerateOptions = [](const QString&, UaVariant* value) {
            *value = UaVariant(OpcUa_UInt32(0));
            return true;
        };
        std::atomic<bool> paused{false};
        t->progress = [this, &paused](qint64 done, qint64) {
            if (done >= kChunk * 4 && !paused.exchange(true))
                m_server->pause();
        };
        bool ok = true;
        onWorker([&]() { ok = temporary ? t->writeTemporaryFile(local, QStringLiteral("mem"))
                                        : t->writeFileObject(local, QStringLiteral("mem")); });
        QVERIFY(paused);
        QVERIFY(!ok);
        m_server->resume();
        QVERIFY(QTest::qWaitFor(
            [this] { return m_session->connectionStatus() == UaClientSdk::UaClient::Connected; }, 60000));
        if (temporary)
            QCOMPARE(committed(), before);
        const QByteArray data = randomBytes(kChunk + 3);
        QBuffer second;
        second.setData(data);
        QVERIFY(second.open(QIODevice::ReadOnly));
        auto next = transfer(id);
        onWorker([&]() { ok = temporary ? next->writeTemporaryFile(second, QStringLiteral("mem"))
                                        : next->writeFileObject(second, QStringLiteral("mem")); });
        QVERIFY2(ok, qPrintable(next->errors().join('\n')));
        QCOMPARE(temporary ? committed() : readFile(serverFile("plain.bin")), data);
    }

    // A local file whose reading fails after its first chunk fails the write and says so: the
    // server's file may hold a part of it (a file object), or nothing is committed (a temporary
    // transfer).
    void failedLocalReadIsReported()
    {
        // Gives one chunk, then a read error.
        class FailingDevice : public QIODevice
        {
        public:
            qint64 readData(char* data, qint64 max) override
            {
                if (m_given)
                    return -1;
                m_given = true;
                const qint64 n = qMin<qint64>(max, 10);
                memset(data, 'x', size_t(n));
                return n;
            }
            qint64 writeData(const char*, qint64) override { return -1; }
            bool isSequential() const override { return true; }

        private:
            bool m_given = false;
        };
        for (const char* id : {"Files.Plain", "Files.Temp"}) {
            FailingDevice local;
            QVERIFY(local.open(QIODevice::ReadOnly));
            auto t = transfer(id);
            bool ok = true;
            const bool temporary = QByteArray(id) == "Files.Temp";
            onWorker([&]() {
                ok = temporary ? t->writeTemporaryFile(local, QStringLiteral("broken"))
                               : t->writeFileObject(local, QStringLiteral("broken"));
            });
            QVERIFY(!ok);
            QCOMPARE(t->errors(), QStringList{QStringLiteral("Reading local file 'broken' failed")});
        }
    }

    // A failed Close or a failed Read fails the whole read: no content.
    void failedCloseOrReadFailsTheRead()
    {
        writeFile(serverFile("closefails.bin"), randomBytes(kChunk * 2));
        writeFile(serverFile("readfails.bin"), randomBytes(kChunk * 2));
        const struct {
            const char* id;
            const char* message;
        } cases[] = {
            {"Files.CloseFails", "Closing UA file '%1' returned status"},
            {"Files.ReadFails", "Reading UA file '%1' returned status"},
        };
        for (const auto& c : cases) {
            auto t = transfer(c.id);
            QByteArray content;
            UaStatus status;
            onWorker([&]() { status = t->readFileObject(content); });
            QVERIFY(status.isBad());
            QVERIFY(content.isEmpty());
            QCOMPARE(t->errors().size(), 1);
            QVERIFY2(t->errors().at(0).startsWith(
                         QString::fromLatin1(c.message).arg(QString::fromUtf8(node(c.id).xmlText().utf8Text()))),
                qPrintable(t->errors().at(0)));
        }
    }

    // Files that never end, Sizes that lie and Reads answering more than asked stop the read at
    // the Size (or at the cap when there is no Size) with a message; the sink never holds more.
    void hostileFilesStopAtTheirBounds()
    {
        const qint64 cap = kChunk * 20;
        static_assert(kChunk == 500, "the messages below count in chunks of 500 bytes");
        const struct {
            const char* id;
            bool ok;
            qint64 bytes; // what the sink holds at the end
            const char* message; // %1 the node
        } cases[] = {
            {"Hostile.Endless", false, cap,
             "UA file '%1' has no readable Size and holds more than 10000 bytes; the read was stopped"},
            {"Hostile.EndlessSized", false, 3000, "UA file '%1' holds more than its Size of 3000 bytes; the read was stopped"},
            {"Hostile.SizeTooSmall", false, 1000, "UA file '%1' holds more than its Size of 1000 bytes; the read was stopped"},
            {"Hostile.Oversize", false, 0,
             "Reading UA file '%1' returned 1001 bytes, more than the 500 bytes asked for; the read was stopped"},
            {"Hostile.SizeTooLarge", true, 100, nullptr},
        };
        for (const auto& c : cases) {
            auto t = transfer(c.id);
            t->unknownSizeLimit = cap;
            std::atomic<bool> cancelled{false};
            t->cancelled = &cancelled;
            // A read without bounds is ended here, so that the test fails instead of filling memory.
            t->progress = [&](qint64 done, qint64) {
                if (done > 100 * cap)
                    cancelled = true;
            };
            QBuffer sink;
            QVERIFY(sink.open(QIODevice::WriteOnly));
            UaStatus status;
            onWorker([&]() { status = t->readFileObject(sink); });
            QVERIFY2(!cancelled, c.id);
            QCOMPARE(status.isGood(), c.ok);
            QVERIFY2(sink.size() == c.bytes, qPrintable(QStringLiteral("%1: %2 bytes").arg(c.id).arg(sink.size())));
            const QStringList expected = c.ok ? QStringList()
                : QStringList{QString::fromLatin1(c.message).arg(QString::fromUtf8(node(c.id).xmlText().utf8Text()))};
            QCOMPARE(t->errors(), expected);
        }
        // Into memory the same bounds hold and a failure leaves nothing.
        auto t = transfer("Hostile.SizeTooSmall");
        QByteArray content;
        onWorker([&]() { t->readFileObject(content); });
        QVERIFY(content.isEmpty());
    }

    void temporaryTransferBothWays()
    {
        auto reader = transfer("Files.Temp");
        QByteArray content;
        UaStatus status;
        onWorker([&]() { status = reader->readTemporaryFile(content); });
        QVERIFY2(status.isGood(), qPrintable(reader->errors().join('\n')));
        QCOMPARE(content, committed());

        for (const int size : {0, kChunk * 2 + 3}) {
            const QByteArray data = randomBytes(size);
            QBuffer local;
            local.setData(data);
            QVERIFY(local.open(QIODevice::ReadOnly));
            auto writer = transfer("Files.Temp");
            bool ok = false;
            onWorker([&]() { ok = writer->writeTemporaryFile(local, QStringLiteral("mem")); });
            QVERIFY2(ok, qPrintable(writer->errors().join('\n')));
            QCOMPARE(committed(), data);
            QVERIFY(writer->notes().isEmpty());
            // and back
            auto back = transfer("Files.Temp");
            onWorker([&]() { status = back->readTemporaryFile(content); });
            QVERIFY(status.isGood());
            QCOMPARE(content, data);
        }
    }

    // A Write refused half-way closes the generated file without CloseAndCommit: the old content stays.
    void failedTemporaryWriteNeverCommits()
    {
        QBuffer local;
        local.setData(randomBytes(kChunk * 3));
        QVERIFY(local.open(QIODevice::ReadOnly));
        auto writer = transfer("Files.TempWriteFails");
        bool ok = true;
        onWorker([&]() { ok = writer->writeTemporaryFile(local, QStringLiteral("mem")); });
        QVERIFY(!ok);
        QCOMPARE(writer->errors().size(), 1);
        QVERIFY(writer->errors().at(0).startsWith(QStringLiteral("Writing UA file")));
        QVERIFY(writer->success().isEmpty());
        auto reader = transfer("Files.TempWriteFails");
        QByteArray content;
        onWorker([&]() { reader->readTemporaryFile(content); });
        QCOMPARE(content, QByteArray("temporary content"));

        // A refused GenerateFileForWrite ends the transfer there: no Write on a handle never given.
        auto refused = transfer("Files.TempGenerateFails");
        onWorker([&]() { ok = refused->writeTemporaryFile(local, QStringLiteral("mem")); });
        QVERIFY(!ok);
        QCOMPARE(refused->errors().size(), 1);
        QVERIFY2(refused->errors().at(0).startsWith(QStringLiteral("Creating temporary UA file '%1' for writing failed")
                                                        .arg(QString::fromUtf8(node("Files.TempGenerateFails").xmlText().utf8Text()))),
            qPrintable(refused->errors().at(0)));
        QVERIFY(refused->success().isEmpty());
    }

    // Cancelled options or a failed lookup stop before anything is generated.
    void temporaryTransferStopsEarly()
    {
        const QByteArray before = committed();
        QBuffer local;
        local.setData("new content");
        QVERIFY(local.open(QIODevice::ReadOnly));
        auto cancelled = transfer("Files.Temp");
        cancelled->askGenerateOptions = [](const QString&, UaVariant*) { return false; };
        bool ok = true;
        onWorker([&]() { ok = cancelled->writeTemporaryFile(local, QStringLiteral("mem")); });
        QVERIFY(!ok);
        QCOMPARE(cancelled->errors(), QStringList{QStringLiteral("Getting  generate file  for write option for '%1' failed")
                                                      .arg(QString::fromUtf8(node("Files.Temp").xmlText().utf8Text()))});
        // A FileType object has no GenerateFileForWrite: the lookup fails.
        auto wrong = transfer("Files.Plain");
        onWorker([&]() { ok = wrong->writeTemporaryFile(local, QStringLiteral("mem")); });
        QVERIFY(!ok);
        QCOMPARE(wrong->errors().size(), 1);
        QVERIFY(wrong->errors().at(0).startsWith(QStringLiteral("Getting GenerateFileForWrite and CloseAndCommit method")));
        QCOMPARE(committed(), before);
    }

    void asynchronousCompletion()
    {
        auto reader = transfer("Files.TempAsync");
        QByteArray content;
        UaStatus status;
        onWorker([&]() { status = reader->readTemporaryFile(content); });
        QCOMPARE(status.statusCode(), OpcUa_StatusCode(OpcUa_BadNotSupported));
        QCOMPARE(reader->errors(), QStringList{QStringLiteral("Asynchronous completion of read is not supported yet")});
        QBuffer local;
        local.setData("x");
        QVERIFY(local.open(QIODevice::ReadOnly));
        auto writer = transfer("Files.TempAsync");
        bool ok = false;
        onWorker([&]() { ok = writer->writeTemporaryFile(local, QStringLiteral("mem")); });
        QVERIFY(ok);
        QCOMPARE(writer->notes().size(), 1);
        QVERIFY(writer->notes().at(0).endsWith(QStringLiteral("completes asynchronous")));
    }

    void actionsFollowTheSelection()
    {
        select("Files.Plain", true);
        QVERIFY(m_plugin->isFileType());
        select("Calls", false);
        QVERIFY(!m_plugin->isFileType() && !m_plugin->isTemporaryTransfer());
        select("Files.Temp", true);
        QVERIFY(m_plugin->isTemporaryTransfer());
        m_plugin->currentNodeChanged(1, node("Images.Png"), OpcUa_NodeClass_Variable, UaNodeId());
        QVERIFY(!m_plugin->readAction()->isVisible());
        QVERIFY(!m_plugin->writeAction()->isVisible());

        // After a reconnect the file node follows its namespace; a namespace that went hides the actions.
        select("Files.Plain", true);
        NamespaceMap moved;
        moved.insert(m_ns, OpcUa_UInt16(m_ns + 1));
        m_plugin->sessionStatusChanged(1, QzenConnected, moved);
        QCOMPARE(m_plugin->fileNode(), UaNodeId(UaString("Files.Plain"), OpcUa_UInt16(m_ns + 1)));
        // Another server's reconnect, whose map lacks the namespace, changes nothing.
        NamespaceMap elsewhere;
        elsewhere.insert(OpcUa_UInt16(m_ns + 7), m_ns);
        m_plugin->sessionStatusChanged(2, QzenConnected, elsewhere);
        QCOMPARE(m_plugin->fileNode(), UaNodeId(UaString("Files.Plain"), OpcUa_UInt16(m_ns + 1)));
        QVERIFY(m_plugin->readAction()->isVisible());
        m_plugin->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QVERIFY(m_plugin->readAction()->isVisible());
        NamespaceMap lost;
        lost.insert(m_ns, m_ns);
        m_plugin->sessionStatusChanged(1, QzenConnected, lost);
        QVERIFY(!m_plugin->readAction()->isVisible());
        QVERIFY(!m_plugin->writeAction()->isVisible());
    }

    // Another file node selected while a read runs (the server paused until then): what the read's
    // end logs names the node and server it read, and the new node is taken after it.
    void selectionChangedWhileReading()
    {
        QTemporaryDir own; // other tests count the files of m_local
        QVERIFY(own.isValid());
        const QString local = own.filePath(QStringLiteral("selected.bin"));
        const QByteArray data = randomBytes(kChunk * 3);
        writeFile(serverFile("plain.bin"), data);
        kestrova::test::ScriptedQuestions questions;
        select("Files.Plain", true);
        questions.answerFiles(QzenQuestions::SaveFile, {local});
        const int from = m_app->lines().size();
        QSignalSpy finished(m_plugin, &QzenFileTransferPlugin::transferFinished);
        QSignalSpy checked(m_plugin, &QzenFileTransferPlugin::fileNodeChecked);
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        m_plugin->readAction()->trigger();
        QVERIFY(m_plugin->isBusy());
        m_plugin->currentNodeChanged(1, node("Files.Temp"), OpcUa_NodeClass_Object, UaNodeId());
        m_server->resume();
        resume.dismiss();
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(readFile(local), data);
        const auto lines = m_app->lines().mid(from);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last().text, QStringLiteral("Reading content of UA file '%1' to local file '%2' succeeded")
                                        .arg(QString::fromUtf8(node("Files.Plain").xmlText().utf8Text()), local));
        QCOMPARE(lines.last().projectServerId, 1);
        QVERIFY(checked.size() > 0 || checked.wait(20000));
        QCOMPARE(m_plugin->fileNode(), node("Files.Temp"));
        QCOMPARE(questions.pending(), 0);
    }

    // Through the plug-in: the local file is replaced only by a complete read.
    void readToLocalFile()
    {
        const QString local = m_local.filePath(QStringLiteral("local.bin"));
        const QByteArray data = randomBytes(kChunk * 5 / 2);
        writeFile(serverFile("plain.bin"), data);
        writeFile(local, "old local content");
        kestrova::test::ScriptedQuestions questions;
        select("Files.Plain", true);
        questions.answerFiles(QzenQuestions::SaveFile, {local});
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
        QVERIFY(run(m_plugin->readAction()));
        QCOMPARE(readFile(local), data);

        const struct {
            const char* id;
            const char* file;
        } failures[] = {{"Files.CloseFails", "closefails.bin"}, {"Files.ReadFails", "readfails.bin"}};
        for (const auto& f : failures) {
            writeFile(serverFile(f.file), randomBytes(kChunk * 2));
            writeFile(local, "old local content");
            select(f.id, true);
            questions.answerFiles(QzenQuestions::SaveFile, {local});
            questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("File Transfer Failed"));
            const int from = m_app->lines().size();
            QVERIFY(!run(m_plugin->readAction()));
            QCOMPARE(readFile(local), QByteArray("old local content"));
            QCOMPARE(errorsLogged(from).size(), 1);
            QCOMPARE(questions.pending(), 0);
        }
        QCOMPARE(QDir(m_local.path()).entryList(QDir::Files), QStringList{QStringLiteral("local.bin")});

        // A file larger than its Size: the message of the read, the old local file, no leftovers.
        select("Hostile.SizeTooSmall", true);
        questions.answerFiles(QzenQuestions::SaveFile, {local});
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("File Transfer Failed"));
        QVERIFY(!run(m_plugin->readAction()));
        QCOMPARE(readFile(local), QByteArray("old local content"));
        QVERIFY(questions.asked().last().text.contains(QStringLiteral("holds more than its Size of 1000 bytes")));
        QCOMPARE(QDir(m_local.path()).entryList(QDir::Files), QStringList{QStringLiteral("local.bin")});

        // A local disk that fills up during the read: the old file stays and the user is told.
        writeFile(serverFile("plain.bin"), data);
        select("Files.Plain", true);
        {
            kestrova::test::FileSizeLimit full(kChunk);
            QVERIFY(full.isActive());
            questions.answerFiles(QzenQuestions::SaveFile, {local});
            questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("File Transfer Failed"));
            QVERIFY(!run(m_plugin->readAction()));
        }
        QCOMPARE(questions.asked().last().text, QStringLiteral("Could not write all data to local file '%1'").arg(local));
        QCOMPARE(readFile(local), QByteArray("old local content"));
        QCOMPARE(QDir(m_local.path()).entryList(QDir::Files), QStringList{QStringLiteral("local.bin")});

        // The temporary transfer asks for its generate options first.
        select("Files.Temp", true);
        questions.answerFiles(QzenQuestions::SaveFile, {local});
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
        QString title;
        questions.answerDialog([&](QDialog* dialog) {
            title = dialog->windowTitle();
            auto* options = qobject_cast<QzenDialogWidgetVariant*>(dialog);
            if (options)
                options->setTypedValue(UaVariant(OpcUa_UInt32(0)), UaNodeId(OpcUaType_UInt32, 0));
            return options ? QDialog::Accepted : QDialog::Rejected;
        });
        QVERIFY(run(m_plugin->readAction()));
        QCOMPARE(title, QStringLiteral("Enter generate file  for read option"));
        QCOMPARE(readFile(local), committed());

        // A target that cannot be written is refused before anything is read.
        select("Files.Plain", true);
        const QString folder = m_local.filePath(QStringLiteral("a-folder"));
        QVERIFY(QDir().mkpath(folder));
        questions.answerFiles(QzenQuestions::SaveFile, {folder});
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("File Transfer Failed"));
        QSignalSpy finished(m_plugin, &QzenFileTransferPlugin::transferFinished);
        m_plugin->readAction()->trigger();
        QVERIFY(!m_plugin->isBusy());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().last().text, QStringLiteral("Could not open local file '%1' for writing").arg(folder));
    }

    // A cancelled file question starts nothing and keeps the last folder; cancelled generate
    // options end the transfer with their message, the local file and the committed file as before.
    void cancelsChangeNothing()
    {
        const QString kept = m_local.filePath(QStringLiteral("kept-folder"));
        QzenSettings settings;
        settings.beginGroup(QStringLiteral("QzenFileTransferPlugin"));
        settings.setValue(QStringLiteral("LastSavePath"), kept);
        kestrova::test::ScriptedQuestions questions;
        select("Files.Plain", true);
        QSignalSpy finished(m_plugin, &QzenFileTransferPlugin::transferFinished);
        questions.answerFiles(QzenQuestions::SaveFile, {});
        m_plugin->readAction()->trigger();
        questions.answerFiles(QzenQuestions::OpenFile, {});
        m_plugin->writeAction()->trigger();
        QVERIFY(!m_plugin->isBusy());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(settings.value(QStringLiteral("LastSavePath")).toString(), kept);

        const QString local = m_local.filePath(QStringLiteral("options.bin"));
        writeFile(local, "keep me");
        const QByteArray before = committed();
        const QString nodeText = QString::fromUtf8(node("Files.Temp").xmlText().utf8Text());
        select("Files.Temp", true);
        const struct {
            bool write;
            const char* text;
        } cases[] = {{false, "Getting  generate file  for read option for '%1' failed"},
            {true, "Getting  generate file  for write option for '%1' failed"}};
        for (const auto& c : cases) {
            questions.answerFiles(c.write ? QzenQuestions::OpenFile : QzenQuestions::SaveFile, {local});
            if (!c.write)
                questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
            questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); });
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("File Transfer Failed"));
            QVERIFY(!run(c.write ? m_plugin->writeAction() : m_plugin->readAction()));
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(questions.asked().last().text, QString::fromLatin1(c.text).arg(nodeText));
            QCOMPARE(readFile(local), QByteArray("keep me"));
            QCOMPARE(QDir(m_local.path()).entryList({QStringLiteral("options.bin*")}, QDir::Files),
                QStringList{QStringLiteral("options.bin")});
            QCOMPARE(committed(), before);
        }
    }

    void writeFromLocalFile()
    {
        const QString local = m_local.filePath(QStringLiteral("upload.bin"));
        const QByteArray data = randomBytes(kChunk * 4 + 1);
        writeFile(local, data);
        kestrova::test::ScriptedQuestions questions;
        select("Files.Plain", true);
        questions.answerFiles(QzenQuestions::OpenFile, {local});
        QVERIFY(run(m_plugin->writeAction()));
        QCOMPARE(readFile(serverFile("plain.bin")), data);

        // The temporary transfer asks for its generate options in a dialog.
        select("Files.Temp", true);
        questions.answerFiles(QzenQuestions::OpenFile, {local});
        QString title;
        questions.answerDialog([&](QDialog* dialog) {
            title = dialog->windowTitle();
            auto* options = qobject_cast<QzenDialogWidgetVariant*>(dialog);
            if (options)
                options->setTypedValue(UaVariant(OpcUa_UInt32(0)), UaNodeId(OpcUaType_UInt32, 0));
            return options ? QDialog::Accepted : QDialog::Rejected;
        });
        QVERIFY(run(m_plugin->writeAction()));
        QCOMPARE(title, QStringLiteral("Enter generate file  for write option"));
        QCOMPARE(committed(), data);
        QCOMPARE(questions.pending(), 0);

        // A cancelled write into a file object cannot restore the file its Open erased: the user is
        // warned that it may hold only a part.
        writeFile(local, randomBytes(kChunk * 400));
        select("Files.Plain", true);
        questions.answerFiles(QzenQuestions::OpenFile, {local});
        QSignalSpy finished(m_plugin, &QzenFileTransferPlugin::transferFinished);
        const int from = m_app->lines().size();
        m_plugin->writeAction()->trigger();
        QVERIFY(m_plugin->progressDialog());
        const auto buttons = m_plugin->progressDialog()->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        buttons.at(0)->click();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        const auto lines = m_app->lines().mid(from);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last().level, 50);
        QCOMPARE(lines.last().text,
            QStringLiteral("Writing of UA file '%1' cancelled: the UA file may hold only a part of local file '%2'")
                .arg(QString::fromUtf8(node("Files.Plain").xmlText().utf8Text()), local));
        QCOMPARE(questions.pending(), 0);
    }

    // A running read ends when the user cancels it or when its server goes: the local file is not
    // touched; after the removal the actions no longer offer the node of a server that is gone. A
    // Read held by the server and failing after the cancel is only logged: nothing is asked.
    void runningReadEnds_data()
    {
        QTest::addColumn<bool>("serverRemoved");
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("key"); // cancelled by this key on the progress dialog (0: a click)
        QTest::newRow("cancelled") << false << false << 0;
        QTest::newRow("server removed") << true << false << 0;
        QTest::newRow("cancelled while held") << false << true << 0;
        QTest::newRow("cancelled by Escape") << false << false << int(Qt::Key_Escape);
        QTest::newRow("cancelled by Space") << false << false << int(Qt::Key_Space);
    }
    void runningReadEnds()
    {
        QFETCH(bool, serverRemoved);
        QFETCH(bool, held);
        QFETCH(int, key);
        // The held read has to time out, but the chunks read before the hold took more than 1.5 s on
        // a loaded machine.
        if (held)
            m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 8000);
        const auto restore = qScopeGuard([this, held, serverRemoved] {
            if (serverRemoved) {
                m_server->resume();
                m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
            }
            if (!held)
                return;
            m_server->resume();
            m_app->m_settings.remove(QStringLiteral("General.CallTimeout"));
            // The timed-out calls closed the connection: the tests after this one wait for it again.
            QVERIFY(QTest::qWaitFor([this] { return m_session->connectionStatus() == UaClientSdk::UaClient::Connected
                && !committed().startsWith('<'); }, 60000));
        });
        const int from = m_app->lines().size();
        const QString local = m_local.filePath(QStringLiteral("cancel.bin"));
        writeFile(local, "keep me");
        writeFile(serverFile("plain.bin"), randomBytes(kChunk * 400));
        kestrova::test::ScriptedQuestions questions;
        select("Files.Plain", true);
        questions.answerFiles(QzenQuestions::SaveFile, {local});
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
        QSignalSpy finished(m_plugin, &QzenFileTransferPlugin::transferFinished);
        m_plugin->readAction()->trigger();
        QVERIFY(m_plugin->isBusy());
        QVERIFY(m_plugin->progressDialog());
        QVERIFY(m_plugin->progressDialog()->isVisible());
        // A second transfer does not start while one runs.
        m_plugin->readAction()->trigger();
        const auto someBytesCame = [this] {
            const QProgressDialog* progress = m_plugin->progressDialog();
            return progress && !progress->labelText().startsWith(QLatin1Char('0'))
                && progress->labelText().endsWith(QStringLiteral(" KiB transferred"));
        };
        if (serverRemoved) {
            // Some bytes came, then the server holds its replies: the read still runs at the removal
            // (a fixed wait let a fast machine finish the whole file first).
            QVERIFY(QTest::qWaitFor(someBytesCame, 30000));
            m_server->pause();
            // The removal waits for the held chunk this long only (the read keeps its own time-out).
            m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
            m_plugin->serverRemoved(1);
            // Ended at once, without waiting for a hand-back from the session that goes.
            QCOMPARE(finished.size(), 1);
            QVERIFY(!m_plugin->progressDialog());
            QVERIFY(!m_plugin->readAction()->isVisible());
            QVERIFY(!m_plugin->writeAction()->isVisible());
            QVERIFY(!m_plugin->isFileType());
            m_plugin->readAction()->trigger();
            QVERIFY(!m_plugin->isBusy());
            m_server->resume();
            // The late end of the work changes nothing.
            QTest::qWait(200);
        } else {
            if (held) {
                // Some bytes came, then the server holds its replies.
                // At least one KiB was read (the partial file is unnamed until its commit).
                QVERIFY(QTest::qWaitFor(someBytesCame, 30000));
                m_server->pause();
            }
            QProgressDialog* progress = m_plugin->progressDialog();
            const auto buttons = progress->findChildren<QPushButton*>();
            QCOMPARE(buttons.size(), 1);
            if (key) {
                QApplication::setActiveWindow(progress);
                QVERIFY(QTest::qWaitForWindowActive(progress));
                buttons.at(0)->setFocus();
                QTest::keyClick(buttons.at(0), Qt::Key(key));
            } else {
                buttons.at(0)->click();
            }
            QVERIFY(finished.wait(60000));
            if (held)
                QVERIFY(!errorsLogged(from).isEmpty());
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!m_plugin->isBusy());
        QCOMPARE(readFile(local), QByteArray("keep me"));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(m_local.path()).entryList({QStringLiteral("cancel.bin*")}, QDir::Files),
            QStringList{QStringLiteral("cancel.bin")}, 60000);
        QCOMPARE(questions.pending(), 0);
    }

    // The plug-in goes while its generate options question is open: the question is cancelled, the
    // transfer's work ends and nothing waits for anything else.
    void pluginDeletedWhileItsQuestionIsOpen()
    {
        auto* plugin = new QzenFileTransferPlugin;
        plugin->initialize(m_app.get());
        QSignalSpy checked(plugin, &QzenFileTransferPlugin::fileNodeChecked);
        plugin->currentNodeChanged(1, node("Files.Temp"), OpcUa_NodeClass_Object, UaNodeId());
        QVERIFY(checked.wait(20000));
        QVERIFY(plugin->isTemporaryTransfer());
        const QString local = m_local.filePath(QStringLiteral("question.bin"));
        writeFile(local, "keep me");
        kestrova::test::ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {local});
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save File")); // replace local
        bool deleted = false;
        questions.answerDialog([&](QDialog*) {
            plugin->cleanup();
            delete plugin;
            deleted = true;
            return QDialog::Rejected;
        });
        plugin->readAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
        QCOMPARE(readFile(local), QByteArray("keep me"));
        QCOMPARE(questions.pending(), 0);
        // Whatever the work handed back is dropped.
        QTest::qWait(100);
    }
};

KESTROVA_GUI_TEST_MAIN(FileTransferTest)
#include "filetransfer_test.moc"
