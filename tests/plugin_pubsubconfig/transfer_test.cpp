// Configurations written to and read from a server's configuration file object (the node-opcua test
// server with pubsubconfig_server.js): identical bytes both ways, a server without the object, a
// refused BrowseName read, a refused Close, and the server choice.
#include "pubsubconfig_fileserver.h"
#include "pubsubconfig_fixture.h"
#include "pubsubconfigproject.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenuastring.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;

namespace {

using Owner = kestrova::test::SessionOwner;

// The fault names the service step the test server spoils, such as "close" or "first-open". The
// file holds the server's configuration, which lets tests prepare it beforehand and compare its
// bytes afterwards without going through the client.
std::unique_ptr<kestrova::test::ConfigFileServer> startServer(const QString& file, const QString& fault)
{
    return kestrova::test::startConfigFileServer(file, fault, "pubsubconfig-test");
}

// Gives a configuration a form that can be compared byte for byte with the server's file. The
// bytes are copied into the returned array because the local blob ends with the function. A failed
// encoding gives an empty array.
QByteArray blobOf(PubSubConfiguration& configuration)
{
    UaByteString blob;
    if (configuration.saveConfiguration(blob).isNotGood()) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(blob.data()), blob.length());
}

// Expects an empty configuration: the writer is tied to data set 0, which is "Line" only if
// nothing was added before. The data set has to exist before the writer is created. Project tests
// look up their domain by the multicast address used here.
void fill(PubSubConfiguration& configuration)
{
    configuration.setNamespaceArray(kestrova::test::stringList({"urn:kestrova:transfer"}));
    kestrova::test::addInt32DataSet(configuration, "Line", {"Speed", "Count", "State"});
    PubSubConnection* connection = kestrova::test::addUdpConnection(
        configuration, "Out", kestrova::test::publisherIdOf(OpcUaType_UInt16, 3), "opc.udp://239.0.0.1:4840");
    WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1400);
    group->createDataSetWriter("W", true, 1, configuration.dataSetAt(0));
}

// Waits for `done` of a transfer; the status it got.
class Result
{
public:
    // The callback keeps a pointer to this object, so a Result has to live until its transfer has
    // answered. A refusal may call it before the starting method returns; the status can then be
    // read without waiting.
    PubSubConfigurationData::Done callback()
    {
        return [this](const UaStatus& status) {
            // The status is stored before the flag that wait() polls, so a finished wait finds the
            // status in place.
            m_status = status;
            m_done = true;
        };
    }
    bool wait()
    {
        // qWaitFor keeps processing events while it polls, which lets answers from the worker be
        // delivered. After 30 seconds it returns false and the status is still the default one, so
        // the result of wait() is checked before the status.
        return QTest::qWaitFor([this]() { return m_done; }, 30000);
    }
    bool done() const { return m_done; }
    UaStatus status() const { return m_status; }

private:
    bool m_done = false;
    UaStatus m_status;
};

} // namespace

// The transfer tests follow a common order: prepare the server's file, enter the server and its
// session under a project server id, queue the answers to expected boxes, then start the transfer
// with a Result and wait. The outcome is judged from several sides: the status in the callback,
// the boxes asked, the log lines, the state of the record and the bytes in the server's file.
// Answers have to be queued before the call, since a box may open before it returns.
class TransferTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // One record is bound to a server by writing to it, then a second one loads the result, so the
    // bytes are compared after a full round trip. The same two records go on to the refused load,
    // the reload and the broken content, which makes the order of these steps matter.
    void writeThenRead()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        auto server = startServer(file, QString());
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        // Both servers are called "Press" but only id 5 has a session, so resolving the choice by
        // name alone could end at id 4, where the write would fail.
        owner.app.addServer(4, QStringLiteral("Press"));
        owner.app.addServer(5, QStringLiteral("Press"));
        // The map gets a plain pointer while the server object keeps the session. The server is
        // declared before the owner and is therefore destroyed after it.
        owner.app.sessions.insert(5, server->session.get());

        PubSubConfigurationData* written = new PubSubConfigurationData(&owner);
        fill(*written);
        written->setName(QStringLiteral("Local"));
        // Two servers of the same name: the choice still names exactly one.
        questions.answerItem(QStringLiteral("Press (5)"), true, QStringLiteral("Select Server"));
        Result write;
        // With true the user is asked for a server even if the record is bound to one; with false
        // the question comes up only for an unbound record.
        written->writeToServer(true, write.callback());
        QVERIFY(!write.done()); // the service calls run on a worker
        QVERIFY(write.wait());
        QVERIFY2(write.status().isGood(), write.status().displayText().utf8Text());
        // A successful write binds the record to the chosen server and takes over its name, so
        // "Local" becomes "Press". The mode stays 0, unlike a record loaded from a server, which
        // gets 3.
        QCOMPARE(written->projectServerId(), 5u);
        QVERIFY(written->isServerSet());
        QCOMPARE(written->name(), QStringLiteral("Press"));
        QCOMPARE(written->configMode(), 0);
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // The record is encoded here after it was renamed, so equal bytes also show that the
        // rename leaves the transferred content alone.
        QCOMPARE(stored.readAll(), blobOf(*written));
        QCOMPARE(owner.app.lines().last().text, QStringLiteral("Writing PubSub configuration to Press succeeded"));

        // Bound now: a second write asks nothing.
        Result again;
        written->writeToServer(false, again.callback());
        QVERIFY(again.wait());
        QVERIFY(again.status().isGood());

        PubSubConfigurationData* loaded = new PubSubConfigurationData(&owner);
        Result read;
        loaded->loadFromServer(5, read.callback());
        QVERIFY(read.wait());
        QVERIFY2(read.status().isGood(), read.status().displayText().utf8Text());
        QCOMPARE(loaded->configMode(), 3);
        QVERIFY(loaded->isServerSet());
        QCOMPARE(loaded->projectServerId(), 5u);
        QCOMPARE(blobOf(*loaded), blobOf(*written));
        QVERIFY(loaded->serverApplicationUri().byteSize() > 0);

        // A record that is not new is left alone.
        Result skipped;
        loaded->loadFromServer(5, skipped.callback());
        // No wait is needed: the refusal reaches the callback before loadFromServer returns.
        QCOMPARE(skipped.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidState));
        // The refusal is logged with server id -1, so it is not attributed to server 5.
        QCOMPARE(owner.app.lines().last().projectServerId, -1);

        Result reload;
        // A bound record is refreshed through this method, since loadFromServer refuses it.
        loaded->reloadFromServer(reload.callback());
        QVERIFY(reload.wait());
        QVERIFY(reload.status().isGood());
        // The one question so far is the server choice of the first write; the second write, the
        // load and the reload added none.
        QCOMPARE(questions.asked().size(), 1);

        // Content the server holds now that does not decode: reported, and the configuration keeps
        // what it had (a later write would otherwise put an empty configuration on the server).
        {
            // The inner block closes the file, and so flushes the junk to disk, before the server
            // is asked for it.
            QFile junk(file);
            QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(junk.write("not a configuration") > 0);
        }
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        Result broken;
        loaded->reloadFromServer(broken.callback());
        QVERIFY(broken.wait());
        QVERIFY(broken.status().isNotGood());
        QCOMPARE(questions.pending(), 0);
        // Comparing with the other record works because both held the same bytes before the failed
        // reload.
        QCOMPARE(blobOf(*loaded), blobOf(*written));
        QCOMPARE(loaded->configMode(), 3);
        // These records are released by giving up the reference rather than with delete. Tests
        // that hold a PubSubRecordRef leave that step to it.
        written->decrementRefCount();
        loaded->decrementRefCount();
    }

    // A configuration longer than one Read arrives whole: the read goes on until the end of the file.
    void longConfigurationArrivesWhole()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QStringList fields;
        // Zero padding keeps the names unique and equally long: 7 gives "Field_0007_" plus 400
        // fillers, 411 characters. 2000 such names make 822,000 bytes, still below 1,048,576, so
        // the size depends on the other data stored per field as well and is checked on the saved
        // file.
        for (int i = 0; i < 2000; ++i)
            fields << QStringLiteral("Field_%1_").arg(i, 4, 10, QLatin1Char('0')) + QString(400, QLatin1Char('x'));
        kestrova::test::addInt32DataSet(source, "Long", fields);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        QVERIFY(QFileInfo(file).size() > 1024 * 1024); // more than the largest single Read
        auto server = startServer(file, QString());
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Line"));
        owner.app.sessions.insert(1, server->session.get());
        // The reference object releases the record also when a failed check returns from the test
        // early.
        const PubSubRecordRef loaded = pubSubRecordRef(new PubSubConfigurationData(&owner), true);
        Result read;
        loaded->loadFromServer(1, read.callback());
        QVERIFY(read.wait());
        QVERIFY2(read.status().isGood(), read.status().displayText().utf8Text());
        // Two data sets: "Line" from fill() and "Long" added here, so the part behind the first
        // Read was decoded as well.
        QCOMPARE(loaded->dataSetCount(), 2);
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(blobOf(*loaded) == stored.readAll());
        QCOMPARE(questions.asked().size(), 0);
    }

    // Follows one server through the project: connected without a session, connected with one,
    // connected again, reloaded and removed. serverConnected returns true when it has started a
    // load, not when the load has finished.
    void projectFollowsServers()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        auto server = startServer(file, QString());
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(2, QStringLiteral("Line"));
        QzenPubSubConfigProject project(&owner);
        // Without a session no load can start, and the failed attempt must not mark the server as
        // known, or the connect below would read nothing.
        QVERIFY(!project.serverConnected(2)); // no session yet
        owner.app.sessions.insert(2, server->session.get());

        PubSubConfigurationData* added = nullptr;
        // The new record is handed over in the callback, which runs later from the event loop; the
        // pointer is still null when this call returns.
        QVERIFY(project.serverConnected(2, [&added](PubSubConfigurationData* c) { added = c; }));
        QVERIFY(QTest::qWaitFor([&added]() { return added != nullptr; }, 30000));
        QCOMPARE(project.configurations(), QList<PubSubConfigurationData*>{added});
        QCOMPARE(added->configMode(), 3);
        QCOMPARE(added->name(), QStringLiteral("Line"));
        // Loading also enters the connection into a domain, found by the connection's address.
        QVERIFY(project.domain(QStringLiteral("opc.udp://239.0.0.1:4840")));
        // Known now: a second connect reads nothing.
        QVERIFY(!project.serverConnected(2));

        bool reloaded = false;
        project.reloadConfiguration(added, [&reloaded]() { reloaded = true; });
        // The domain is gone as soon as the reload starts, before the answer arrives, and is back
        // by the time the callback runs. Code that looks up a domain in between has to cope with
        // null.
        QVERIFY(!project.domain(QStringLiteral("opc.udp://239.0.0.1:4840")));
        QVERIFY(QTest::qWaitFor([&reloaded]() { return reloaded; }, 30000));
        // The connection is fetched from the record again because the reload has replaced its
        // content.
        QVERIFY(project.appOfConnection(added->connectionAt(0)));

        // Removal takes the record out of the project together with its domains. A second call
        // finds nothing for the id and returns false.
        QVERIFY(project.removeServerConfiguration(2));
        QVERIFY(project.configurations().isEmpty());
        QVERIFY(project.domains().isEmpty());
        QVERIFY(!project.removeServerConfiguration(2));
        QCOMPARE(questions.asked().size(), 0);
    }

    // A second reload of a server configuration (the upload button again) before the first one
    // ended: both callers hear the end, the connection is in its domain once, nothing is asked.
    void reloadWhileReloading()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        auto server = startServer(file, QString());
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(2, QStringLiteral("Line"));
        owner.app.sessions.insert(2, server->session.get());
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* added = nullptr;
        QVERIFY(project.serverConnected(2, [&added](PubSubConfigurationData* c) { added = c; }));
        QVERIFY(QTest::qWaitFor([&added]() { return added != nullptr; }, 30000));

        int first = 0;
        int second = 0;
        project.reloadConfiguration(added, [&first]() { ++first; });
        project.reloadConfiguration(added, [&second]() { ++second; });
        // Waiting for the worker to run empty, rather than for the two counters, makes the counts
        // final. A wait that ended at 1 and 1 would miss a callback arriving twice.
        QVERIFY(QTest::qWaitFor([&owner]() { return owner.worker()->pending() == 0; }, 30000));
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        PubSubDomain* domain = project.domain(QStringLiteral("opc.udp://239.0.0.1:4840"));
        QVERIFY(domain);
        // Entering the connection once per caller would give two apps here.
        QCOMPARE(domain->apps.size(), 1);
        // The app has to point at the connection the record holds now, not at one from before the
        // reload.
        QCOMPARE(domain->apps.at(0)->connection, added->connectionAt(0));
        QCOMPARE(project.configurations().size(), 1);
        QCOMPARE(questions.asked().size(), 0);
        // Once it ended, a reload reads again.
        bool third = false;
        project.reloadConfiguration(added, [&third]() { third = true; });
        // The domain disappearing at once shows that this call began a new reload and did not join
        // the finished one.
        QVERIFY(!project.domain(QStringLiteral("opc.udp://239.0.0.1:4840")));
        QVERIFY(QTest::qWaitFor([&third]() { return third; }, 30000));
        QCOMPARE(project.domain(QStringLiteral("opc.udp://239.0.0.1:4840"))->apps.size(), 1);
    }

    // Three writes that end before a transfer: no server to offer, a cancelled choice, and a
    // chosen server without a session. The statuses are read without waiting because these
    // refusals call back before writeToServer returns.
    void noServerChoice()
    {
        ScriptedQuestions questions;
        Owner owner;
        PubSubConfigurationData record(&owner);
        fill(record);
        Result none;
        // With no server entered there is nothing to choose from, so no answer is queued for this
        // call.
        record.writeToServer(false, none.callback());
        QCOMPARE(none.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidState));
        owner.app.addServer(1, QStringLiteral("A"));
        // The second argument false stands for the user cancelling the choice.
        questions.answerItem(QString(), false, QStringLiteral("Select Server"));
        Result cancelled;
        record.writeToServer(false, cancelled.callback());
        QCOMPARE(cancelled.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidState));
        // A cancelled choice neither binds the record nor leaves a log line, so a later write asks
        // again.
        QVERIFY(!record.isServerSet());
        QVERIFY(owner.app.lines().isEmpty());
        // A server without session: logged and shown.
        questions.answerItem(QStringLiteral("A"), true, QStringLiteral("Select Server"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
        Result gone;
        record.writeToServer(false, gone.callback());
        QCOMPARE(gone.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidState));
        QCOMPARE(questions.pending(), 0);
    }

    // A server that lacks the object is not treated as an error towards the user: the callback
    // gets the bad status and one line is logged at information level, but no box opens. The
    // record stays unbound with mode 0.
    void serverWithoutObject()
    {
        auto server = startServer(QString(), QStringLiteral("none"));
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Plain"));
        owner.app.sessions.insert(1, server->session.get());
        PubSubConfigurationData* record = new PubSubConfigurationData(&owner);
        Result read;
        record->loadFromServer(1, read.callback());
        QVERIFY(read.wait());
        QCOMPARE(read.status().statusCode(), OpcUa_StatusCode(OpcUa_BadNodeIdUnknown));
        QCOMPARE(owner.app.lines().size(), 1);
        QCOMPARE(owner.app.lines().first().level, int(QzenLogInformation));
        // The text is compared up to the opening bracket, leaving the reason inside it open.
        QVERIFY(owner.app.lines().first().text.startsWith(QStringLiteral("Not able to load PubSub configuration from server Plain (")));
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(record->configMode(), 0);
        QVERIFY(!record->isServerSet());
        record->decrementRefCount();
    }

    // Reading the BrowseName is separate from fetching the content. Its refusal is shown in a box,
    // yet the load goes on, ends with a good status and binds the record as usual.
    void deniedBrowseNameStillDelivers()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        auto server = startServer(file, QStringLiteral("deny-name"));
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Guarded"));
        owner.app.sessions.insert(1, server->session.get());
        PubSubConfigurationData* record = new PubSubConfigurationData(&owner);
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        Result read;
        record->loadFromServer(1, read.callback());
        QVERIFY(read.wait());
        QVERIFY2(read.status().isGood(), read.status().displayText().utf8Text());
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked().first().text,
                 QStringLiteral("Reading PubSub configuration from Guarded failed with BadUserAccessDenied"));
        // The expected bytes come from the configuration the file was made from, so the refused
        // read has cost no content.
        QCOMPARE(blobOf(*record), blobOf(source));
        QCOMPARE(record->configMode(), 3);
        record->decrementRefCount();
    }

    // A write that fails after Open erased the server's file: the configuration read before is put
    // back and the user is told; when that fails too, the user is told the file may be empty.
    void failedWriteKeepsServerConfiguration_data()
    {
        // The fault selects which writes the server refuses, restored tells whether the old bytes
        // must be in the file afterwards, and tail is the ending of the box text that depends on
        // it.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("tail");
        // The first write, carrying the new configuration, fails; the second one, carrying the old
        // configuration back, goes through.
        QTest::newRow("first write fails") << QStringLiteral("first-write") << true
                                           << QStringLiteral(" - the server's previous configuration was written back");
        // Here the write back fails too, so the file stays as Open left it, at 0 bytes.
        QTest::newRow("every write fails")
            << QStringLiteral("write") << false
            << QStringLiteral(" - writing the server's previous configuration back failed with BadInternalError: "
                              "the server's configuration may be empty or incomplete");
    }
    void failedWriteKeepsServerConfiguration()
    {
        QFETCH(QString, fault);
        QFETCH(bool, restored);
        QFETCH(QString, tail);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        const QByteArray before = blobOf(source);
        auto server = startServer(file, fault);
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Press"));
        owner.app.sessions.insert(1, server->session.get());
        const PubSubRecordRef record = pubSubRecordRef(new PubSubConfigurationData(&owner), true);
        // The record gets a namespace and data set unlike those of the server's configuration, so
        // a file that was put back cannot be mistaken for one that was overwritten.
        record->setNamespaceArray(kestrova::test::stringList({"urn:kestrova:other"}));
        kestrova::test::addInt32DataSet(*record, "Other", {"A"});
        record->setName(QStringLiteral("Mine"));
        // Binding the record directly means the write asks for no server, which leaves the error
        // box as the single question.
        record->attachToServer(1);
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
        Result write;
        record->writeToServer(false, write.callback());
        QVERIFY(write.wait());
        // The callback reports the failed write even when the old configuration was put back; a
        // successful restore does not turn it into success.
        QCOMPARE(write.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInternalError));
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        if (restored)
            QCOMPARE(stored.readAll(), before);
        else
            QCOMPARE(stored.size(), qint64(0));
        QCOMPARE(questions.asked().size(), 1);
        // The box speaks of "Mine", the name of the record, although the server it is bound to is
        // called "Press".
        QCOMPARE(questions.asked().first().text,
                 QStringLiteral("Writing PubSub configuration to Mine failed with BadInternalError") + tail);
        QCOMPARE(owner.app.lines().last().level, int(QzenLogError));
    }

    // The server's configuration cannot be read before the write: nothing is written.
    void unreadableConfigurationIsNotReplaced()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        // The first Open belongs to the read that saves the server's current content before a
        // write. Refusing it leaves nothing to put back later, so the write has to stop there.
        auto server = startServer(file, QStringLiteral("first-open"));
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Press"));
        owner.app.sessions.insert(1, server->session.get());
        const PubSubRecordRef record = pubSubRecordRef(new PubSubConfigurationData(&owner), true);
        kestrova::test::addInt32DataSet(*record, "Other", {"A"});
        record->setName(QStringLiteral("Mine"));
        record->attachToServer(1);
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
        Result write;
        record->writeToServer(false, write.callback());
        QVERIFY(write.wait());
        // The status is that of the failed read, since no write was tried.
        QCOMPARE(write.status().statusCode(), OpcUa_StatusCode(OpcUa_BadCommunicationError));
        QCOMPARE(questions.asked().first().text,
                 QStringLiteral("Writing PubSub configuration to Mine failed - reading the server's current "
                                "configuration first failed with BadCommunicationError; nothing was written"));
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // The file still equals the source, so it was not opened for writing, which would have
        // emptied it.
        QCOMPARE(stored.readAll(), blobOf(source));
    }

    // A write given up while the server was paused: the Open the server answers once it resumes
    // leaves no handle open, and the next write to that server succeeds (it was refused with
    // BadInvalidState while the late handle stayed open).
    void lateOpenAnswerLeavesNoHandle()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        kestrova::test::ConfigFileServer server;
        // The extra server script answers the file-handles command used below, with which the test
        // sees the server's side of the transfer.
        QVERIFY(kestrova::test::openConfigFileServer(server, file, QString(), "pubsubconfig-test",
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"}));
        server.reusable = false; // paused
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Press"));
        owner.app.sessions.insert(1, server.session.get());
        const PubSubRecordRef record = pubSubRecordRef(new PubSubConfigurationData(&owner), true);
        kestrova::test::addInt32DataSet(*record, "Other", {"A"});
        record->setName(QStringLiteral("Mine"));
        record->attachToServer(1);

        // 700 ms makes the call to the paused server time out quickly. It is set before the write
        // so that the write's calls use it.
        owner.app.m_settings.insert(QStringLiteral("General.CallTimeout"), 700);
        server.server->pause();
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
        Result late;
        record->writeToServer(false, late.callback());
        QVERIFY(late.wait());
        // Resumed before the first check on the outcome, so that a failed check does not leave the
        // server paused.
        server.server->resume();
        QCOMPARE(late.status().statusCode(), OpcUa_StatusCode(OpcUa_BadTimeout));
        QCOMPARE(questions.pending(), 0);

        std::string held;
        // The late Open is answered some time after the resume and its handle closed after that,
        // so the count is polled. The wait also processes events, which gives the client the
        // chance to handle the late answer.
        QVERIFY2(QTest::qWaitFor([&] { return server.server->command("expect file-handles=0", &held); }, 15000),
                 held.c_str());
        // The second write runs against a responsive server and gets the longer limit back, so
        // that a slow machine does not cause another timeout.
        owner.app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        Result again;
        record->writeToServer(false, again.callback());
        QVERIFY(again.wait());
        QVERIFY2(again.status().isGood(), again.status().displayText().utf8Text());
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), blobOf(*record));
        // Still the single error box of the first write; the second one succeeded without a
        // question.
        QCOMPARE(questions.asked().size(), 1);
    }

    // A read given up while the server was paused: the record keeps its content, the read answered
    // once the server resumes leaves no handle open, and the next read replaces the content.
    void lateReadAnswerKeepsContent()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.uabinary"));
        PubSubConfiguration source;
        fill(source);
        QVERIFY(source.saveConfiguration(Qzen::toUaString(file)).isGood());
        kestrova::test::ConfigFileServer server;
        QVERIFY(kestrova::test::openConfigFileServer(server, file, QString(), "pubsubconfig-test",
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"}));
        server.reusable = false; // paused
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Press"));
        owner.app.sessions.insert(1, server.session.get());
        const PubSubRecordRef record = pubSubRecordRef(new PubSubConfigurationData(&owner), true);
        kestrova::test::addInt32DataSet(*record, "Mine", {"A"});
        record->setName(QStringLiteral("Press"));
        record->attachToServer(1);
        // Taken before the reload, as the reference for content that must survive the timeout.
        const QByteArray before = blobOf(*record);

        owner.app.m_settings.insert(QStringLiteral("General.CallTimeout"), 700);
        server.server->pause();
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Read Error"));
        Result late;
        record->reloadFromServer(late.callback());
        QVERIFY(late.wait());
        server.server->resume();
        QCOMPARE(late.status().statusCode(), OpcUa_StatusCode(OpcUa_BadTimeout));
        QCOMPARE(questions.pending(), 0);
        // Checked after the resume but before the wait for the handles; the final reload below
        // then shows that the server's content was there to be fetched.
        QCOMPARE(blobOf(*record), before);
        std::string held;
        QVERIFY2(QTest::qWaitFor([&] { return server.server->command("expect file-handles=0", &held); }, 15000),
                 held.c_str());

        owner.app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        Result again;
        record->reloadFromServer(again.callback());
        QVERIFY(again.wait());
        QVERIFY2(again.status().isGood(), again.status().displayText().utf8Text());
        // The content changes from "Mine" to the server's configuration only now, with a reload
        // that was answered in time.
        QCOMPARE(blobOf(*record), blobOf(source));
        QCOMPARE(questions.asked().size(), 1);
    }

    // The server refuses Close after the data has been sent. The write then counts as failed,
    // because the client cannot take the file as stored without a good answer to Close.
    void refusedCloseIsReported()
    {
        QTemporaryDir dir;
        auto server = startServer(dir.filePath(QStringLiteral("server.uabinary")), QStringLiteral("close"));
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Picky"));
        owner.app.sessions.insert(1, server->session.get());
        PubSubConfigurationData* record = new PubSubConfigurationData(&owner);
        fill(*record);
        record->setName(QStringLiteral("Mine"));
        record->attachToServer(1);
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
        Result write;
        record->writeToServer(false, write.callback());
        QVERIFY(write.wait());
        QCOMPARE(write.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInternalError));
        QCOMPARE(questions.asked().size(), 1);
        // Only the beginning is compared, as the text may go on with what became of the server's
        // previous configuration.
        QVERIFY(questions.asked().first().text.startsWith(QStringLiteral("Writing PubSub configuration to Mine failed with BadInternalError")));
        QCOMPARE(owner.app.lines().last().level, int(QzenLogError));
        // A failed write leaves the record's name alone; a successful one would have renamed it to
        // "Picky".
        QCOMPARE(record->name(), QStringLiteral("Mine"));
        record->decrementRefCount();
    }

    // The texts of an answer name the server its request went to: a write to another server than
    // the record's own, a second load started before the first one's answer, and a second write
    // refused while the first runs.
    void answerNamesTheServerAsked_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");   // start of the answer's last log line
        QTest::addColumn<int>("serverId");   // the server that line is about
        QTest::addColumn<QString>("box");    // start of the box shown, "" none
        // The record belongs to server 1 and the user picks server 2, so both the line and the box
        // must say "Line" and the line must carry id 2.
        QTest::newRow("write to a chosen server")
            << "write" << "first-open"
            << "Writing PubSub configuration to Line failed - reading the server's current configuration first failed"
            << 2 << "Writing PubSub configuration to Line failed";
        // The first load asks server 1 and the second server 2. The answer to the first must still
        // name "Press", although the record was pointed at "Line" in the meantime.
        QTest::newRow("second load before the answer")
            << "load" << "none" << "Not able to load PubSub configuration from server Press (" << 1 << "";
        // The refusal of the second write is logged at once, ahead of the failure of the first, so
        // it is the line examined; the box belongs to the first write.
        QTest::newRow("second write before the answer")
            << "write twice" << "first-open" << "Writing PubSub configuration to Press skipped - a write is running"
            << 1 << "Writing PubSub configuration to Press failed";
    }
    void answerNamesTheServerAsked()
    {
        QFETCH(QString, action);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(int, serverId);
        QFETCH(QString, box);
        QTemporaryDir dir;
        auto server = startServer(dir.filePath(QStringLiteral("server.uabinary")), fault);
        QVERIFY(server);
        ScriptedQuestions questions;
        Owner owner;
        owner.app.addServer(1, QStringLiteral("Press"));
        owner.app.addServer(2, QStringLiteral("Line"));
        // Both ids share one session, so the requests reach the same server and differ only in the
        // id and name the record used for them.
        owner.app.sessions.insert(1, server->session.get());
        owner.app.sessions.insert(2, server->session.get());
        const PubSubRecordRef record = pubSubRecordRef(new PubSubConfigurationData(&owner), true);
        Result first;
        Result second;
        if (action == QLatin1String("write")) {
            fill(*record);
            record->setName(QStringLiteral("Press"));
            record->attachToServer(1);
            questions.answerItem(QStringLiteral("Line"), true, QStringLiteral("Select Server"));
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            record->writeToServer(true, first.callback());
        } else if (action == QLatin1String("write twice")) {
            fill(*record);
            record->setName(QStringLiteral("Press"));
            record->attachToServer(1);
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            record->writeToServer(false, first.callback());
            // Started before events are processed again, so the first write cannot have delivered
            // its answer and the second is refused.
            record->writeToServer(false, second.callback());
            QVERIFY(second.wait());
            QCOMPARE(second.status().statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidState));
        } else {
            record->loadFromServer(1, first.callback());
            // The record is not bound until an answer arrives, so this second load is accepted
            // rather than refused as in writeThenRead.
            record->loadFromServer(2, second.callback());
            QVERIFY(second.wait());
        }
        QVERIFY(first.wait());
        QCOMPARE(questions.pending(), 0);
        QList<kestrova::test::TestAppInterface::LogLine> lines;
        for (const auto& line : owner.app.lines()) {
            // The first 30 characters, such as "Writing PubSub configuration t", end before the
            // server name. A line naming the wrong server is therefore collected too and fails the
            // full comparison below, instead of being passed over.
            if (line.text.startsWith(text.left(30)))
                lines.append(line);
        }
        QVERIFY(!lines.isEmpty());
        // The first match is examined because later ones can belong to the other request, as with
        // the answer of the second load.
        QVERIFY2(lines.first().text.startsWith(text), qPrintable(lines.first().text));
        QCOMPARE(lines.first().projectServerId, serverId);
        if (!box.isEmpty()) {
            // The last question is taken because a write to a chosen server has the server choice
            // as its first one.
            QCOMPARE(questions.asked().last().title, QStringLiteral("Write Error"));
            QVERIFY2(questions.asked().last().text.startsWith(box), qPrintable(questions.asked().last().text));
        }
    }
};

KESTROVA_GUI_TEST_MAIN(TransferTest)
#include "transfer_test.moc"
