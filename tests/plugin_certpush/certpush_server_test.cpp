// The certificate push document against the node-opcua test server with push certificate
// management (server_objects.js, push_config.js records what the calls carried), over
// Basic256Sha256 SignAndEncrypt as the administrator.
#include "guitest.h"
#include "objects_fixture.h"
#include "scriptedquestions.h"
#include "testappinterface.h"

#include "qzengdspushwidget.h"

#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <app/qzennewcertificatedlg.h>
#include <uabase/uasdktrace.h>
#include <uabase/uatrace.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uatrustlistobject.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeView>
#include <QScopeGuard>
#include <QtTest>

#include <cstdlib>

using kestrova::test::ScriptedQuestions;
using kestrova::test::ServiceCallsOnGuiThreadAllowed;
using kestrova::test::TestAppInterface;
using namespace objectstest;

namespace {

// Project server ids double as the keys of the session map and as the item data of the server
// combo box. The tests with a server of their own use 4, 5 and 6 and take them out of the project
// again before they end, so two of them can share 4 without meeting.
const uint kSecureServer = 1;
const uint kPlainServer = 2;
const uint kOfflineServer = 3; // no session
const uint kOwnServer = 4;     // a server of one test alone (it is paused)
// Milliseconds. This is the start value of m_wait and the bound of the waits written out in single
// tests, so raising m_wait in a test leaves those as they are.
const int kWait = 30000;
// Compared with the label text character by character, so the spelling here has to follow the text
// the document shows.
const char* const kErrorLine = "An error occured, see log window for details";

// The DisplayName attribute read through the server's session, as the application's type cache
// answers off the GUI thread.
QString readDisplayName(UaClientSdk::UaSession* session, const UaNodeId& nodeId)
{
    // The offline server has no session, so its nodes get an empty name instead of a read.
    if (!session)
        return QString();
    UaReadValueIds ids;
    ids.allocate(1);
    nodeId.copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 4; // DisplayName
    UaClientSdk::ServiceSettings settings;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // The tests run from left to right: the length before values[0] is touched, the data type
    // before the union member that belongs to it, and the pointer before the return below follows
    // it. A bad status ends the chain first, so a failed read gives an empty name.
    if (!session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood() ||
        values.length() != 1 || values[0].Value.Datatype != OpcUaType_LocalizedText || !values[0].Value.Value.LocalizedText)
        return QString();
    return Qzen::toQString(values[0].Value.Value.LocalizedText->Text);
}

// Answers the document's questions about sessions from a map that the tests fill. A server that is
// in the project but not in the map is one without a connection, which is how the offline server
// is made.
class PushApp : public TestAppInterface
{
public:
    // QMap::value gives a null pointer for an id that is not in the map and adds no entry.
    UaClientSdk::UaSession* session(unsigned int id) const override { return m_sessions.value(id); }
    // Asked from the document's worker, never from the GUI thread (the harness fails such calls).
    QString nodeDisplayName(unsigned int id, const UaNodeId& nodeId, bool) const override
    {
        // A blocking Read service call for one node, so it takes as long as the server needs and
        // waits out the time-out on a paused one.
        return readDisplayName(session(id), nodeId);
    }
    // Raw pointers, not owned. The sessions belong to the test class or to a single test, which
    // has to take its entry out before its session is deleted.
    QMap<uint, UaClientSdk::UaSession*> m_sessions;
};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// True only when the whole array was written. An existing file is truncated first, the folder has
// to exist, and the file is closed when the local QFile goes out of scope, so it can be read by
// another process after the return.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty file both give an empty array, so a caller that needs
// the content has to check the size itself, as the trace check does.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a deep copy, so the result stays valid after the byte string is gone.
// endpointCertificate() depends on this, as it passes a temporary.
QByteArray toQByteArray(const UaByteString& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

// The text as itself or as the trace writes bytes (upper-case hex pairs with blanks).
bool holds(const QByteArray& haystack, const QByteArray& marker)
{
    // The marker "MI" is searched for as itself and as "4D 49". An empty marker would be found in
    // any text, which is why the caller checks the length of its marker first.
    QByteArray hex = marker.toHex(' ').toUpper();
    return haystack.contains(marker) || haystack.contains(hex);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one server process, two
// sessions to it, one application object and one work folder. The server's call record and the
// application's log grow over the whole run, so tests note the size before an action and look at
// what came after it. A test that changes the project or the settings puts them back through a
// scope guard, which also runs when a QVERIFY leaves the test early.
class CertPushServerTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot by its name before the first test, and cleanupTestCase after the
    // last one.
    void initTestCase();
    void cleanupTestCase();
    void groupsTypesAndFormats();
    void sessionStatusOfTheSelectedServer();
    void anotherServersEventLeavesTheShownOne_data();
    void anotherServersEventLeavesTheShownOne();
    void statusAgainWhileReading_data();
    void statusAgainWhileReading();
    void resultsOfAnEarlierServerAreDropped();
    void createSigningRequest_data();
    void createSigningRequest();
    void downloadErrors_data();
    void downloadErrors();
    void privateKeyNeedsAnEncryptedConnection();
    void refusedApplyChangesIsTold();
    void applyChangesAgainBeforeTheAnswer();
    void answerLoggedUnderTheServerAsked_data();
    void answerLoggedUnderTheServerAsked();
    void trustListOfTheServerLeftIsNotShown();
    void generatedCertificateKeepsItsKeyOutOfLogsTracesAndFiles();
    void generatedCertificateStaysWithItsServer();
    void trustListEditsRoundTrip();
    void trustListShownWithoutRejectedList();
    void refusedCertificateTypesStayOnTheStatusLine();
    void emptySigningRequestIsNotSaved();
    void failedFileStepsKeepLastFolders();
    void serverRemovedWhileCallsRun();
    void otherServerRemovedKeepsTheShownOne();
    void signedRequestDownloadedAndApplied();
    void failedReadKeepsTypedPaths_data();
    void failedReadKeepsTypedPaths();
    void applyChangesRequiredForAServerLeft();

private:
    // A document on the server, its groups, types and trust list read.
    std::unique_ptr<QzenGDSPushWidget> openDocument(uint serverId);
    // Waits until the document's calls and the scripted questions are done.
    bool settle(QzenGDSPushWidget& document, ScriptedQuestions& scripted);
    // The server's record lines of the push calls ("CSR request ...", "Update request ...", "ApplyChanges ...").
    QStringList pushCalls();
    QStringList errorLines() const;
    // Error lines from index `from` on, each with the project server it names.
    QList<QPair<QString, int>> errorLinesWithServer(int from) const;
    // The certificate a new client would be shown now, or an empty array when GetEndpoints fails.
    QByteArray endpointCertificate();

    template <class T>
    static T* child(QzenGDSPushWidget& document, const char* name)
    {
        // Finds a widget of the form by its object name and type. The result is null when either
        // does not match, and the tests use it unchecked, so renaming a widget in the form means
        // renaming it here as well.
        return document.findChild<T*>(QLatin1String(name));
    }

    // Declared before the sessions and so destroyed after them. Its map still holds their
    // addresses at that point but does not follow them.
    PushApp m_app;
    ServerSetup m_setup;
    std::unique_ptr<kestrova::test::TestServer> m_server;
    // Two sessions to the same server process, one encrypted as administrator and one plain. What
    // the server does for the plain one therefore shows up in the record that is read through the
    // admin one.
    std::unique_ptr<UaClientSdk::UaSession> m_admin;
    std::unique_ptr<UaClientSdk::UaSession> m_plain;
    // Shared by all tests and removed with the test object. File names must differ between tests
    // wherever one checks that a file does not exist.
    QTemporaryDir m_work;
    // The bound of settle() and openDocument().
    int m_wait = kWait;
};

void CertPushServerTest::initTestCase()
{
    // Without a folder the later file steps would fail one by one with misleading messages, so the
    // run stops here.
    QVERIFY(m_work.isValid());
    initStack();
    // A second group to switch to; the server's PKI is a new temporary folder of this test.
    m_setup = ServerSetup{{"server_objects.js", "push_config.js"}, {"extra-groups=1"}, "", {}};
    m_server = startServer(m_setup);
    QVERIFY(m_server);
    // The connects below block on the GUI thread, which the harness otherwise reports as a
    // failure. The permission lasts until the guard goes out of scope.
    ServiceCallsOnGuiThreadAllowed allowed;
    UaStatus status;
    m_admin = connectSecure(m_server->endpointUrl(), "admin", "admin-password", UaByteString(), &status);
    QVERIFY2(status.isGood(), status.displayText().utf8Text());
    m_plain = connectPlain(m_server->endpointUrl(), &status);
    QVERIFY2(status.isGood(), status.displayText().utf8Text());
    // The order of these calls is the order in the documents' server list. A new document shows
    // the first entry, so tests that build one directly start on the push server.
    m_app.addServer(kSecureServer, QStringLiteral("Push server"));
    m_app.addServer(kPlainServer, QStringLiteral("Plain server"));
    m_app.addServer(kOfflineServer, QStringLiteral("Offline server"));
    // The offline server gets no entry here on purpose: session() then gives null for it.
    m_app.m_sessions.insert(kSecureServer, m_admin.get());
    m_app.m_sessions.insert(kPlainServer, m_plain.get());
}

void CertPushServerTest::cleanupTestCase()
{
    {
        // The sessions are closed while the server still runs; after the reset below there would
        // be nobody to answer.
        ServiceCallsOnGuiThreadAllowed allowed;
        // Both pointers stay null when initTestCase left before its connects, so they are checked.
        if (m_admin)
            objectstest::disconnect(*m_admin);
        if (m_plain)
            objectstest::disconnect(*m_plain);
    }
    // The process ends before its PKI folder is deleted, so it cannot write to the folder during
    // the removal.
    m_server.reset();
    if (!m_setup.pkiDir.empty())
        std::system(("rm -rf '" + m_setup.pkiDir + "'").c_str());
}

bool CertPushServerTest::settle(QzenGDSPushWidget& document, ScriptedQuestions& scripted)
{
    // The trust list manager runs calls of its own, which the document's isBusy() does not stand
    // for, so both are asked.
    auto* trustList = child<QzenTrustListManager>(document, "trustListManager");
    bool done = false;
    // On a time-out QTRY_VERIFY_WITH_TIMEOUT records the failure and leaves the function with a
    // plain return, which would not compile in a function returning bool. Inside the lambda it
    // leaves only the lambda, and done stays false.
    [&] {
        // The macro keeps processing events while it waits, which is what delivers the workers'
        // results. An answer that was scripted but never asked for keeps pending() above 0 and
        // ends in a time-out, so a question that fails to appear is found here too.
        QTRY_VERIFY_WITH_TIMEOUT(!document.isBusy() && !trustList->isBusy() && scripted.pending() == 0, m_wait);
        done = true;
    }();
    return done;
}

std::unique_ptr<QzenGDSPushWidget> CertPushServerTest::openDocument(uint serverId)
{
    // The constructor already selects the first server and starts to read it. For another server
    // that read is still running when the next lines change the selection.
    auto document = std::make_unique<QzenGDSPushWidget>(&m_app);
    auto* servers = child<QComboBox>(*document, "comboBox_serverName");
    // Choosing the entry that is already current emits no change signal, so for the first server
    // the read begun by the constructor simply goes on. An id that is not listed gives index -1,
    // which selects nothing.
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(serverId)));
    auto* types = child<QComboBox>(*document, "comboBox_certificateType");
    auto* trustList = child<QzenTrustListManager>(*document, "trustListManager");
    // Waiting for a type means waiting for the whole chain: the groups first, then the types of
    // the current group. A server without a session never gets there, so such tests build the
    // document themselves. On a time-out the failure is recorded and the document is returned all
    // the same, so the pointer is not null.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(types->count() > 0 && !document->isBusy() && !trustList->isBusy(), m_wait); }();
    return document;
}

QStringList CertPushServerTest::pushCalls()
{
    ServiceCallsOnGuiThreadAllowed allowed;
    QStringList calls;
    // The record is itself read from the server through the admin session. Ask for it only while
    // the server is not paused, otherwise this call waits for an answer too.
    for (const std::string& line : callLog(*m_admin)) {
        const QString text = qs(line);
        // Other lines of the record are left out, so a test can compare the whole rest of the list
        // after its start index with the exact calls it expects.
        if (text.startsWith(QLatin1String("CSR request")) || text.startsWith(QLatin1String("Update request")) ||
            text.startsWith(QLatin1String("ApplyChanges")))
            calls << text;
    }
    return calls;
}

QStringList CertPushServerTest::errorLines() const
{
    // Holds the error lines of all tests so far. Take the size before an action and mid() of it
    // afterwards to get the lines of that action alone.
    QStringList lines;
    for (const auto& line : m_app.lines()) {
        if (line.level == 100)
            lines << line.text;
    }
    return lines;
}

QList<QPair<QString, int>> CertPushServerTest::errorLinesWithServer(int from) const
{
    QList<QPair<QString, int>> lines;
    for (const auto& line : m_app.lines()) {
        // The same filter as errorLines(), so a size taken from that list is a valid start index
        // for this one.
        if (line.level == 100)
            lines.append({line.text, line.projectServerId});
    }
    return lines.mid(from);
}

QByteArray CertPushServerTest::endpointCertificate()
{
    ServiceCallsOnGuiThreadAllowed allowed;
    // Discovery opens a connection of its own and needs no session. The sessions that are already
    // open go on with the certificate they were set up with, so they could not tell whether a new
    // one is in use.
    UaClientSdk::UaDiscovery discovery;
    UaEndpointDescriptions endpoints;
    UaClientSdk::ServiceSettings settings;
    // One minute, because the server may still be opening its endpoints again with a new
    // certificate.
    settings.CallTimeout = 60000;
    UaClientSdk::ChannelSecurityInfo security;
    // A good answer without endpoints also counts as failed, which keeps endpoints[0] below in
    // range.
    if (!discovery.getEndpoints(settings, UaString(m_server->endpointUrl().c_str()), security, endpoints).isGood() ||
        endpoints.length() == 0)
        return QByteArray();
    // The field holds whatever the server presents, which can be the certificate followed by its
    // issuers.
    return toQByteArray(UaByteString(endpoints[0].ServerCertificate));
}

void CertPushServerTest::groupsTypesAndFormats()
{
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    // Index 0 has to be the default group, as other tests go back to it by number. The item data
    // carries the node id that the calls of the document need.
    QCOMPARE(groups->itemText(0), QStringLiteral("DefaultApplicationGroup"));
    QCOMPARE(groups->itemData(0).value<UaNodeId>(), UaNodeId(14156, 0));
    const int group1 = groups->findText(QStringLiteral("Group1"));
    // More than 0 rules out both -1 for a missing group and the place of the default group.
    QVERIFY(group1 > 0);
    auto* types = child<QComboBox>(*document, "comboBox_certificateType");
    QCOMPARE(types->count(), 1);
    QCOMPARE(types->itemData(0).value<UaNodeId>(), UaNodeId(12560, 0));
    QCOMPARE(types->itemText(0), QStringLiteral("RsaSha256ApplicationCertificateType"));
    // The single format explains why no test here scripts a question for the key format: there is
    // nothing to choose from.
    QCOMPARE(document->privateKeyFormats(), QStringList{QStringLiteral("PEM")});
    for (const char* name : {"page_serverCertificate", "page_serverCertificateGroups", "pushButton_createNewCertificate",
                             "checkBox_privateKey", "pushButton_createCSR"})
        QVERIFY2(child<QWidget>(*document, name)->isEnabled(), name);
    // The button is enabled exactly while changes wait on the server, and reading alone makes
    // none.
    QVERIFY(!child<QPushButton>(*document, "pushButton_applyChanges")->isEnabled());
    // The trust list of the default group: the server knows the test CA as an issuer.
    QVERIFY(child<QTreeView>(*document, "treeView_issuerCerts")->model()->rowCount() >= 1);

    bool logged = false;
    for (const auto& line : m_app.lines()) {
        // Level, text, server id and source must all match in one line. The flag keeps an earlier
        // hit while the loop goes on to the end.
        logged = logged || (line.level == QzenLogDebug && line.text == QLatin1String("Read server CertificateGroups") &&
                            line.projectServerId == int(kSecureServer) && line.source == QLatin1String("GDS Push Plugin"));
    }
    QVERIFY(logged);

    // Another group has its own types and trust list.
    groups->setCurrentIndex(group1);
    QVERIFY(settle(*document, scripted));
    // The count was 1 before the switch as well, so it proves something only because settle() has
    // already waited for the new group's read.
    QTRY_COMPARE_WITH_TIMEOUT(types->count(), 1, kWait);
    QVERIFY(child<QWidget>(*document, "page_serverCertificateGroups")->isEnabled());
}

void CertPushServerTest::sessionStatusOfTheSelectedServer()
{
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    auto* types = child<QComboBox>(*document, "comboBox_certificateType");
    const int groupCount = groups->count();
    // With a single group the later comparisons could not tell a list that was emptied and read
    // again from one that was never touched.
    QVERIFY(groupCount > 1);

    // Another server's status changes nothing.
    document->sessionStatusChanged(kPlainServer, QzenDisconnected, NamespaceMap());
    QVERIFY(settle(*document, scripted));
    QCOMPARE(groups->count(), groupCount);

    // Anything but connected empties the lists and disables the pages; connected reads again.
    document->sessionStatusChanged(kSecureServer, QzenConnectionInterrupted, NamespaceMap());
    QVERIFY(settle(*document, scripted));
    // The groups are cleared along with the types, so nothing of the lost session can be chosen
    // while the connection is away.
    QCOMPARE(groups->count(), 0);
    QCOMPARE(types->count(), 0);
    QVERIFY(!child<QWidget>(*document, "page_serverCertificate")->isEnabled());
    QVERIFY(!child<QWidget>(*document, "page_serverCertificateGroups")->isEnabled());
    document->sessionStatusChanged(kSecureServer, QzenConnected, NamespaceMap());
    // Waits for the types as the last list to be filled. The group count in the next line then
    // shows that the list was filled afresh and not added to.
    QTRY_VERIFY_WITH_TIMEOUT(types->count() == 1 && !document->isBusy(), kWait);
    QCOMPARE(groups->count(), groupCount);
    QVERIFY(child<QWidget>(*document, "page_serverCertificate")->isEnabled());
}

// An event of a server that is not shown leaves the shown server's lists, pages and its changes
// not applied yet as they are, without a question. The servers are listed in the order secure,
// plain (shown), offline.
void CertPushServerTest::anotherServersEventLeavesTheShownOne_data()
{
    QTest::addColumn<uint>("server");
    QTest::addColumn<int>("status"); // -1: the server is removed from the project
    QTest::newRow("disconnected") << kSecureServer << int(QzenDisconnected);
    QTest::newRow("connecting") << kSecureServer << int(QzenConnecting);
    QTest::newRow("connection error") << kSecureServer << int(QzenConnectionError);
    QTest::newRow("interrupted") << kSecureServer << int(QzenConnectionInterrupted);
    QTest::newRow("reconnected") << kSecureServer << int(QzenConnected);
    QTest::newRow("new session") << kSecureServer << int(QzenNewSessionCreated);
    // Taking out the entry above the shown one moves the plain server from index 1 to 0. The index
    // changes although the server does not, and the document must not take that for a choice by
    // the user.
    QTest::newRow("removed, listed before") << kSecureServer << -1;
    // The opposite case: the entry lies below the shown one, which keeps its index 1.
    QTest::newRow("removed, listed after") << kOfflineServer << -1;
}

void CertPushServerTest::anotherServersEventLeavesTheShownOne()
{
    QFETCH(uint, server);
    QFETCH(int, status);
    ScriptedQuestions scripted;
    auto document = openDocument(kPlainServer);
    auto* servers = child<QComboBox>(*document, "comboBox_serverName");
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    auto* types = child<QComboBox>(*document, "comboBox_certificateType");
    auto* apply = child<QPushButton>(*document, "pushButton_applyChanges");
    // Recorded after openDocument() has settled, so any later difference comes from the event
    // alone.
    const int groupCount = groups->count();
    QVERIFY(groupCount > 0);
    const QString group = groups->currentText();
    const int typeCount = types->count();
    QVERIFY(typeCount > 0);
    // Changes wait for ApplyChanges.
    apply->setEnabled(true);

    if (status < 0)
        document->serverRemoved(server);
    else
        document->sessionStatusChanged(server, QzenConnectionStatus(status), NamespaceMap());
    QVERIFY(settle(*document, scripted));

    // No answer was scripted, so any question would show up in this list.
    QCOMPARE(scripted.asked().size(), 0);
    QCOMPARE(servers->currentData().toUInt(), kPlainServer);
    // One comparison for both kinds of row: for "disconnected" the entry is still found and both
    // sides are false; for a removal it is gone and both sides are true.
    QCOMPARE(servers->findData(QVariant::fromValue<uint>(server)) < 0, status < 0);
    QCOMPARE(groups->count(), groupCount);
    QCOMPARE(groups->currentText(), group);
    QCOMPARE(types->count(), typeCount);
    QVERIFY(apply->isEnabled());
    QVERIFY(child<QWidget>(*document, "page_serverCertificate")->isEnabled());
    QVERIFY(child<QWidget>(*document, "page_serverCertificateGroups")->isEnabled());
}

// Statuses again before the groups of the first were read (a session that drops and comes back):
// the groups are listed once, the trust list of the current one is read.
void CertPushServerTest::statusAgainWhileReading_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::newRow("connected twice") << QList<int>{QzenConnected, QzenConnected};
    QTest::newRow("interrupted and back") << QList<int>{QzenConnected, QzenConnectionInterrupted, QzenConnected};
    QTest::newRow("three times") << QList<int>{QzenConnected, QzenConnected, QzenConnected};
}

void CertPushServerTest::statusAgainWhileReading()
{
    // The rows carry plain ints, which are turned back into the status type when they are sent.
    QFETCH(QList<int>, statuses);
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    auto* types = child<QComboBox>(*document, "comboBox_certificateType");
    const int groupCount = groups->count();
    QVERIFY(groupCount > 1);
    // The loop does not return to the event loop between two statuses, so no result of the first
    // read can be delivered before the last status is in.
    for (int status : statuses)
        document->sessionStatusChanged(kSecureServer, QzenConnectionStatus(status), NamespaceMap());
    QTRY_VERIFY_WITH_TIMEOUT(types->count() == 1 && !document->isBusy(), kWait);
    QVERIFY(settle(*document, scripted));
    // A group list filled once for each status would hold twice or three times as many entries
    // here.
    QCOMPARE(groups->count(), groupCount);
    QCOMPARE(types->count(), 1);
    QVERIFY(child<QWidget>(*document, "page_serverCertificateGroups")->isEnabled());
}

void CertPushServerTest::resultsOfAnEarlierServerAreDropped()
{
    // The document reads the first server's groups at once; another server is chosen before the
    // answer arrives, and the answer must not fill that server's lists.
    ScriptedQuestions scripted;
    // Built directly and not through openDocument(), because that would wait until the read in
    // question is over.
    QzenGDSPushWidget document(&m_app);
    QCOMPARE(document.currentServerId(), kSecureServer);
    // Makes sure that the first server's read is really under way; without it the test would pass
    // for a document that had nothing to drop.
    QVERIFY(document.isBusy());
    auto* servers = child<QComboBox>(document, "comboBox_serverName");
    // No events are processed between the constructor and this line, so the answer cannot have
    // been taken in yet. The offline server has no groups of its own, so any entry found below
    // would come from the earlier one.
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kOfflineServer)));
    QVERIFY(settle(document, scripted));
    QCOMPARE(child<QComboBox>(document, "comboBox_certificateGroup")->count(), 0);
    QCOMPARE(child<QComboBox>(document, "comboBox_certificateType")->count(), 0);
    QVERIFY(!child<QWidget>(document, "page_serverCertificateGroups")->isEnabled());
}

void CertPushServerTest::createSigningRequest_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QStringList>("calls");
    // The server records what the request carried: 32 bytes of nonce go along when it is to make a
    // new key pair, none when it keeps its present key.
    QTest::newRow("new key pair") << int(QMessageBox::Yes) << true
                                  << QStringList{QStringLiteral("CSR request regenerate=true nonce=32")};
    QTest::newRow("present key") << int(QMessageBox::No) << true
                                 << QStringList{QStringLiteral("CSR request regenerate=false nonce=0")};
    // A cancel reaches no server: a new key pair made there would replace the key of its next certificate.
    QTest::newRow("save cancelled") << int(QMessageBox::Yes) << false << QStringList{};
    QTest::newRow("question cancelled") << int(QMessageBox::Cancel) << false << QStringList{};
}

void CertPushServerTest::createSigningRequest()
{
    QFETCH(int, answer);
    QFETCH(bool, save);
    QFETCH(QStringList, calls);
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    QVERIFY(settle(*document, scripted));
    // The row's name makes the file name, as in "new_key_pair.csr". With one shared name the file
    // left by an earlier row would break the check that a cancelled row writes nothing.
    const QString path = m_work.filePath(QStringLiteral("%1.csr").arg(QTest::currentDataTag()).replace(' ', '_'));
    const int callsBefore = pushCalls().size();
    const int errorsBefore = errorLines().size();
    const int askedBefore = scripted.asked().size();
    // Answers are queued before the click, since the questions appear as soon as the button is
    // handled. The title ties an answer to its question.
    scripted.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Create CSR"));
    // A cancelled first question means there is no file dialog. An answer queued for it would stay
    // pending and settle() would time out.
    if (answer != QMessageBox::Cancel)
        scripted.answerFiles(
            QzenQuestions::SaveFile, save ? QStringList{path} : QStringList{}, QStringLiteral("Save CSR"));
    child<QPushButton>(*document, "pushButton_createCSR")->click();
    QVERIFY(settle(*document, scripted));
    // Cancel ends the sequence after one question; in the other rows the file dialog follows, also
    // when it is the dialog that is cancelled.
    QCOMPARE(scripted.asked().size(), askedBefore + (answer == QMessageBox::Cancel ? 1 : 2));
    QCOMPARE(pushCalls().mid(callsBefore), calls);
    QCOMPARE(QFileInfo::exists(path), save);
    if (save) {
        // -verify checks the request's signature with the public key inside it, so a damaged file
        // fails. Taking OPENSSL_CONF out of the environment keeps a configuration set for the test
        // itself from reaching the command.
        const QString command = QStringLiteral("env -u OPENSSL_CONF openssl req -inform DER -noout -verify -in '%1' "
                                               ">/dev/null 2>&1").arg(path);
        QCOMPARE(std::system(command.toLocal8Bit().constData()), 0);
    }
    QVERIFY(errorLines().mid(errorsBefore).filter(QStringLiteral("CreateSigningRequest")).isEmpty());
}

void CertPushServerTest::downloadErrors_data()
{
    QTest::addColumn<QString>("certificate"); // "" empty path, "missing", "garbage", "ca"
    QTest::addColumn<QString>("key");         // "" unchecked, "missing"
    QTest::addColumn<int>("issuerAnswer");    // QMessageBox::NoButton: the question is not reached
    QTest::addColumn<QString>("issuers");     // "" none chosen (cancelled), "missing"
    QTest::addColumn<QString>("message");     // %1 the path concerned; "" nothing told
    QTest::addColumn<QString>("call");        // the update request the server received, or none

    // The status text is taken from the SDK at run time, so the expected line follows its wording.
    const QString invalid = QStringLiteral("UpdateCertificate returned error ") +
                            Qzen::toQString(UaStatusCode::displayText(OpcUa_BadCertificateInvalid));
    // An empty path is reported like a missing file, with nothing between the quotes in the
    // message.
    QTest::newRow("empty certificate path") << "" << "" << int(QMessageBox::NoButton) << ""
                                            << "Could not load certificate from file '%1'" << "";
    QTest::newRow("missing certificate file") << "missing" << "" << int(QMessageBox::NoButton) << ""
                                              << "Could not load certificate from file '%1'" << "";
    QTest::newRow("missing key file") << "ca" << "missing" << int(QMessageBox::NoButton) << ""
                                      << "Could not load private key from file '%1'" << "";
    QTest::newRow("missing issuer file") << "ca" << "" << int(QMessageBox::Yes) << "missing"
                                         << "Could not load issuer certificate from file '%1'" << "";
    // A cancelled file dialog ends the download: nothing is sent, and nothing to tell.
    QTest::newRow("issuers cancelled") << "ca" << "" << int(QMessageBox::Yes) << "" << "" << "";
    // Closing the issuer question is no "No": the certificate is not sent.
    QTest::newRow("issuer question cancelled") << "ca" << "" << int(QMessageBox::Cancel) << "" << "" << "";
    // The file can be read, so the document sends it and leaves the judgement to the server. The
    // record shows that no issuers and no key went along, and without a key the format is empty.
    QTest::newRow("server refuses") << "garbage" << "" << int(QMessageBox::No) << "" << invalid
                                    << "Update request issuers=0 format= key=0";
}

void CertPushServerTest::downloadErrors()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(int, issuerAnswer);
    QFETCH(QString, issuers);
    QFETCH(QString, message);
    QFETCH(QString, call);
    const QString missing = m_work.filePath(QStringLiteral("no-such-file.der"));
    const QString garbage = m_work.filePath(QStringLiteral("garbage.der"));
    QVERIFY(writeBytes(garbage, QByteArray("not a certificate")));
    const QString ca = qs(certDir() + "/ca/ca.der");
    // The rows hold short names and this map turns them into paths. An empty name gives an empty
    // path, which is itself one of the cases.
    const QMap<QString, QString> paths{{QString(), QString()}, {"missing", missing}, {"garbage", garbage}, {"ca", ca}};

    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    child<QLineEdit>(*document, "lineEdit_certificate")->setText(paths.value(certificate));
    // The box follows the key column, so in rows without a key the document must not look at the
    // key path at all.
    child<QCheckBox>(*document, "checkBox_privateKey")->setChecked(!key.isEmpty());
    child<QLineEdit>(*document, "lineEdit_privateKey")->setText(paths.value(key));
    // NoButton marks the rows that fail while loading, before the issuer question. An answer
    // queued for them would never be used and would hold up settle().
    if (issuerAnswer != QMessageBox::NoButton) {
        scripted.answerMessage(QMessageBox::StandardButton(issuerAnswer), QStringLiteral("Download Certificate"));
        if (issuerAnswer == QMessageBox::Yes)
            scripted.answerFiles(QzenQuestions::OpenFiles, issuers.isEmpty() ? QStringList{} : QStringList{missing},
                                 QStringLiteral("Load Issuer Certificates"));
    }
    const int callsBefore = pushCalls().size();
    const int errorsBefore = errorLines().size();
    child<QPushButton>(*document, "pushButton_download")->click();
    QVERIFY(settle(*document, scripted));

    // Finds the path that belongs into the message by the words in it. For "missing key file" the
    // text speaks of a private key, so the key's path is expected; for "missing issuer file" it is
    // the path picked in the dialog; otherwise it is the certificate's.
    const QString concerned = message.contains(QLatin1String("issuer")) ? missing
                              : message.contains(QLatin1String("private key")) ? paths.value(key)
                                                                                 : paths.value(certificate);
    if (message.isEmpty()) {
        QCOMPARE(errorLines().mid(errorsBefore), QStringList());
        QVERIFY(!child<QLabel>(*document, "label_status")->text().contains(QLatin1String(kErrorLine)));
    } else {
        // The server's refusal has no %1, and QString::arg on a text without a place marker prints
        // a warning, so it is applied only where there is one. Comparing the whole list also shows
        // that a failure is told once.
        QCOMPARE(errorLines().mid(errorsBefore), QStringList{message.contains("%1") ? message.arg(concerned) : message});
        QVERIFY(child<QLabel>(*document, "label_status")->text().contains(QLatin1String(kErrorLine)));
    }
    QCOMPARE(pushCalls().mid(callsBefore), call.isEmpty() ? QStringList{} : QStringList{call});
    // None of these downloads was accepted, so there must be nothing to apply.
    QVERIFY(!child<QPushButton>(*document, "pushButton_applyChanges")->isEnabled());
}

void CertPushServerTest::privateKeyNeedsAnEncryptedConnection()
{
    // Without encryption a key would cross the network in clear: refused before anything is asked or sent.
    ScriptedQuestions scripted;
    // The first server's read is abandoned by choosing the plain one in the next lines.
    QzenGDSPushWidget document(&m_app);
    auto* servers = child<QComboBox>(document, "comboBox_serverName");
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kPlainServer)));
    QVERIFY(settle(document, scripted));
    const QString keyFile = m_work.filePath(QStringLiteral("plain-key.pem"));
    // A real key in a readable file, so that the refusal can come only from the connection and not
    // from a file that fails to load.
    UaPkiRsaKey key(2048);
    const UaByteBuffer pem = key.pemBytes(nullptr);
    QVERIFY(writeBytes(keyFile, QByteArray(reinterpret_cast<const char*>(pem.data()), pem.size())));
    child<QLineEdit>(document, "lineEdit_certificate")->setText(qs(certDir() + "/ca/ca.der"));
    child<QCheckBox>(document, "checkBox_privateKey")->setChecked(true);
    child<QLineEdit>(document, "lineEdit_privateKey")->setText(keyFile);
    const int callsBefore = pushCalls().size();
    // The slot is called directly, so the check is tested in the slot itself and does not depend
    // on the state of the button.
    document.sltDownloadCertificate();
    QVERIFY(settle(document, scripted));
    QVERIFY(errorLines().last().startsWith(QLatin1String("UpdateCertificate: a private key is sent only over an encrypted")));
    QCOMPARE(pushCalls().mid(callsBefore), QStringList{});
    QCOMPARE(scripted.asked().size(), 0);
}

// A server that refuses ApplyChanges: told, and the changes are still offered for applying.
void CertPushServerTest::refusedApplyChangesIsTold()
{
    ScriptedQuestions scripted;
    QzenGDSPushWidget document(&m_app);
    auto* servers = child<QComboBox>(document, "comboBox_serverName");
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kPlainServer)));
    QVERIFY(settle(document, scripted));
    auto* apply = child<QPushButton>(document, "pushButton_applyChanges");
    // The button has to be enabled by hand: click() does nothing on a disabled button, and this
    // server accepts no change that would enable it.
    apply->setEnabled(true);
    const int callsBefore = pushCalls().size();
    const int errorsBefore = errorLines().size();
    apply->click();
    QVERIFY(settle(document, scripted));
    const QStringList errors = errorLines().mid(errorsBefore);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QLatin1String("ApplyChanges returned error Bad")), qPrintable(errors.first()));
    QVERIFY(child<QLabel>(document, "label_status")->text().contains(QLatin1String(kErrorLine)));
    // The refusal leaves the changes on the server, so the button must be usable again for another
    // try.
    QVERIFY(apply->isEnabled());
    // The refused call still reached the server, which separates this case from one where the
    // document gives up before sending.
    QCOMPARE(pushCalls().mid(callsBefore), QStringList{QStringLiteral("ApplyChanges refused")});
    QCOMPARE(scripted.asked().size(), 0);
}

// Apply Changes pressed again (and the group changed) while the first ApplyChanges waits for its
// answer: the changes go to the server once, and no question asks about them meanwhile.
void CertPushServerTest::applyChangesAgainBeforeTheAnswer()
{
    ScriptedQuestions scripted;
    QzenGDSPushWidget document(&m_app);
    auto* servers = child<QComboBox>(document, "comboBox_serverName");
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kPlainServer)));
    QVERIFY(settle(document, scripted));
    auto* apply = child<QPushButton>(document, "pushButton_applyChanges");
    apply->setEnabled(true);
    const int callsBefore = pushCalls().size();
    const int errorsBefore = errorLines().size();
    // A paused server holds the first answer back, so everything up to resume() happens while that
    // call is running.
    m_server->pause();
    // Resumes the server if the test leaves early; a server left paused would make the tests after
    // this one time out.
    auto resume = qScopeGuard([this] { m_server->resume(); });
    apply->click();
    // The second click and the space key try both ways to press the button again. The record below
    // must still hold one call.
    apply->click();
    QTest::keyClick(apply, Qt::Key_Space);
    child<QToolButton>(document, "toolButton_refresh")->click();
    m_server->resume();
    // The server is running again, so the guard must not resume it a second time at the end of the
    // test.
    resume.dismiss();
    QVERIFY(settle(document, scripted));
    QCOMPARE(scripted.asked().size(), 0);
    QCOMPARE(pushCalls().mid(callsBefore), QStringList{QStringLiteral("ApplyChanges refused")});
    // The refresh reads the trust list again, which this server refuses too: only ApplyChanges counts.
    const QStringList errors = errorLines().mid(errorsBefore).filter(QStringLiteral("ApplyChanges"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QLatin1String("ApplyChanges returned error Bad")), qPrintable(errors.first()));
    // The refresh left the group: the refused changes are not offered for it.
    QVERIFY(!apply->isEnabled());
}

// The server refuses while another server is selected (it is paused while the request runs): each
// error line names the server the request went to, never the one selected when the answer came.
void CertPushServerTest::answerLoggedUnderTheServerAsked_data()
{
    // The action picks a branch in the test, and the error is compared as the start of a line
    // because the exact status code after it does not matter here.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error"); // start of every error line the answers log
    QTest::addColumn<int>("count");
    // Leaving the server while ApplyChanges runs asks nothing and applies nothing a second time.
    QTest::newRow("ApplyChanges") << "apply" << "ApplyChanges returned error Bad" << 1;
    QTest::newRow("CreateSigningRequest") << "csr" << "CreateSigningRequest returned error Bad" << 1;
    QTest::newRow("UpdateCertificate") << "download" << "UpdateCertificate returned error Bad" << 1;
    QTest::newRow("trust list AddCertificate") << "trust" << "AddCertificate returned error Bad" << 1;
}

void CertPushServerTest::answerLoggedUnderTheServerAsked()
{
    QFETCH(QString, action);
    QFETCH(QString, error);
    QFETCH(int, count);
    ScriptedQuestions scripted;
    QzenGDSPushWidget document(&m_app);
    auto* servers = child<QComboBox>(document, "comboBox_serverName");
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kPlainServer)));
    QVERIFY(settle(document, scripted));
    const QString ca = qs(certDir() + "/ca/ca.der");
    // Counted after the plain server's own read, which may log errors of its own that do not
    // belong to the action.
    const int errorsBefore = errorLines().size();

    m_server->pause();
    auto resume = qScopeGuard([this] { m_server->resume(); });
    if (action == QLatin1String("apply")) {
        auto* apply = child<QPushButton>(document, "pushButton_applyChanges");
        apply->setEnabled(true);
        apply->click();
    } else if (action == QLatin1String("csr")) {
        // Both questions come before the request is sent, so they can be answered while the server
        // is paused.
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Create CSR"));
        scripted.answerFiles(QzenQuestions::SaveFile, {m_work.filePath(QStringLiteral("elsewhere.csr"))},
                             QStringLiteral("Save CSR"));
        child<QPushButton>(document, "pushButton_createCSR")->click();
    } else if (action == QLatin1String("download")) {
        child<QLineEdit>(document, "lineEdit_certificate")->setText(ca);
        child<QCheckBox>(document, "checkBox_privateKey")->setChecked(false);
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Download Certificate"));
        child<QPushButton>(document, "pushButton_download")->click();
    } else {
        const QString garbage = m_work.filePath(QStringLiteral("garbage-trusted.der"));
        // The document only has to be able to read the file for the call to go out; the error that
        // is expected is the server's.
        QVERIFY(writeBytes(garbage, QByteArray("not a certificate")));
        scripted.answerFiles(QzenQuestions::OpenFile, {garbage}, QStringLiteral("Select Certificate"));
        child<QzenTrustListManager>(document, "trustListManager")->sltAddTrusted();
    }
    // Done before the server resumes, so the answer must arrive while the offline server is shown.
    // The comparison in the next line makes sure that the change took effect.
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kOfflineServer)));
    QCOMPARE(document.currentServerId(), kOfflineServer);
    m_server->resume();
    resume.dismiss();
    QVERIFY(settle(document, scripted));

    const QList<QPair<QString, int>> errors = errorLinesWithServer(errorsBefore);
    QCOMPARE(errors.size(), count);
    for (const auto& line : errors) {
        QVERIFY2(line.first.startsWith(error), qPrintable(line.first));
        // The line carries the id of the server that was asked, 2, although the document shows
        // server 3 by then.
        QCOMPARE(line.second, int(kPlainServer));
    }
}

// A trust list change answered after another server was chosen (the server paused until then):
// the lists of the server left are not read into those shown for the new choice.
void CertPushServerTest::trustListOfTheServerLeftIsNotShown()
{
    ScriptedQuestions scripted;
    QzenGDSPushWidget document(&m_app);
    auto* servers = child<QComboBox>(document, "comboBox_serverName");
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kPlainServer)));
    QVERIFY(settle(document, scripted));
    const QString certificateFile = m_work.filePath(QStringLiteral("left-behind.der"));
    // A valid certificate made for this test, so the change itself gives the server no reason to
    // object to the content.
    QVERIFY(writeBytes(certificateFile, toQByteArray(makeCertificate("Push trust list left behind"))));
    scripted.answerFiles(QzenQuestions::OpenFile, {certificateFile}, QStringLiteral("Select Certificate"));
    m_server->pause();
    auto resume = qScopeGuard([this] { m_server->resume(); });
    // Starts the call and returns. The choice of another server in the next line comes before any
    // answer can.
    child<QzenTrustListManager>(document, "trustListManager")->sltAddTrusted();
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kOfflineServer)));
    m_server->resume();
    resume.dismiss();
    QVERIFY(settle(document, scripted));
    // The offline server has no trust list, so any row here would come from the lists of the
    // server that was left.
    QCOMPARE(child<QTreeView>(document, "treeView_trustedCerts")->model()->rowCount(), 0);
    QCOMPARE(child<QTreeView>(document, "treeView_issuerCerts")->model()->rowCount(), 0);
}

void CertPushServerTest::generatedCertificateKeepsItsKeyOutOfLogsTracesAndFiles()
{
    const QString traceFile = m_work.filePath(QStringLiteral("trace.log"));
    // The trace is opened at the level that includes data, and before the document exists, so that
    // the whole life of the key falls within it. The call returns 0 when the file could be opened.
    QCOMPARE(UaTraceLog::openTrace(UaTraceLog::Data, 100000, 0, UaString(traceFile.toUtf8().constData()), "certpush"), 0);
    UaSdkTrace::setSdkTraceEnabled(true);

    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    auto* certificate = child<QLineEdit>(*document, "lineEdit_certificate");
    auto* privateKey = child<QLineEdit>(*document, "lineEdit_privateKey");
    auto* includeKey = child<QCheckBox>(*document, "checkBox_privateKey");

    // The test server's certificate is valid for ten years, which the dialog warns about when preset.
    // Cancelled, the dialog changes nothing.
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Security Warning"));
    scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Certificate"));
    child<QPushButton>(*document, "pushButton_createNewCertificate")->click();
    QVERIFY(settle(*document, scripted));
    // A cancelled dialog must not leave a half-made state: the field is still free and empty, the
    // box unchecked and no format set.
    QVERIFY(certificate->isEnabled() && certificate->text().isEmpty() && !includeKey->isChecked());
    QVERIFY(document->privateKeyFormat().isEmpty());

    QByteArray keyLine;
    QStringList prefilled;
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Security Warning"));
    scripted.answerDialog(
        [&](QDialog* dialog) {
            // Reads the fields before accept(), while they still show what was filled in for the
            // user.
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                prefilled << edit->text();
            // Accepting comes before the key is asked for: the handler reads rsaKey() only from an
            // accepted dialog and allows for none being there.
            dialog->accept();
            auto* created = static_cast<QzenNewCertificateDlg*>(dialog);
            if (created->rsaKey()) {
                const UaByteBuffer pem = created->rsaKey()->pemBytes(nullptr);
                // A line from the middle of the key's base64 text.
                keyLine = QByteArray(reinterpret_cast<const char*>(pem.data()), pem.size()).split('\n').value(6);
            }
            return int(QDialog::Accepted);
        },
        QStringLiteral("Certificate"));
    child<QPushButton>(*document, "pushButton_createNewCertificate")->click();
    QVERIFY(settle(*document, scripted));
    // A full PEM line has 64 characters. The check fails when the handler found no key or too
    // short a text, and so keeps the searches below from running with an empty marker.
    QVERIFY(keyLine.size() >= 60);
    // Filled from the server's certificate (common name and application URI of the test server).
    QVERIFY(prefilled.contains(QStringLiteral("Kestrova objects server")));
    QVERIFY(prefilled.contains(QStringLiteral("urn:kestrova:testserver")));

    const QString generated = QStringLiteral("<Generated by 'Create Certificate...'>");
    QCOMPARE(certificate->text(), generated);
    QCOMPARE(privateKey->text(), generated);
    // The placeholder text is not a path, so both fields are locked while it stands there and the
    // key is always included.
    QVERIFY(!certificate->isEnabled() && !privateKey->isEnabled() && includeKey->isChecked());
    QCOMPARE(document->privateKeyFormat(), QStringLiteral("PEM"));

    const int callsBefore = pushCalls().size();
    scripted.answerMessage(QMessageBox::No, QStringLiteral("Download Certificate"));
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Apply Changes Required"));
    child<QPushButton>(*document, "pushButton_download")->click();
    QVERIFY(settle(*document, scripted));
    const QStringList calls = pushCalls().mid(callsBefore);
    QCOMPARE(calls.size(), 1);
    QVERIFY2(calls.first().startsWith(QLatin1String("Update request issuers=0 format=PEM key=")), qPrintable(calls.first()));
    // The length of the key is not fixed, so the test checks only that some key bytes were sent.
    QVERIFY(!calls.first().endsWith(QLatin1String("key=0")));
    QVERIFY(child<QPushButton>(*document, "pushButton_applyChanges")->isEnabled());

    // Unchecking "Include Private Key" leaves the generated state: both fields empty, the key's disabled.
    includeKey->setChecked(false);
    QVERIFY(certificate->isEnabled() && !privateKey->isEnabled());
    QVERIFY(certificate->text().isEmpty() && privateKey->text().isEmpty());

    // Generated again, then a certificate file chosen: the box stays checked, the key field empties
    // and can take a file. A key chosen through the server's format filter sets that format unasked.
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Security Warning"));
    // Answers with Accepted without calling accept() on the dialog, as this round is about the
    // fields of the document and not about the key itself.
    scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Certificate"));
    child<QPushButton>(*document, "pushButton_createNewCertificate")->click();
    QVERIFY(settle(*document, scripted));
    QCOMPARE(certificate->text(), generated);
    const QString ca = qs(certDir() + "/ca/ca.der");
    scripted.answerFiles(QzenQuestions::OpenFile, {ca}, QStringLiteral("Select Certificate"));
    child<QToolButton>(*document, "toolButton_certificate")->click();
    QVERIFY(settle(*document, scripted));
    QCOMPARE(certificate->text(), ca);
    QVERIFY(includeKey->isChecked() && privateKey->isEnabled() && privateKey->text().isEmpty());
    const QString keyFile = m_work.filePath(QStringLiteral("chosen-key.pem"));
    // The content is no key on purpose: choosing a file only stores its path, so nothing may
    // complain about it yet.
    QVERIFY(writeBytes(keyFile, "not read until a download"));
    scripted.answerFiles(QzenQuestions::OpenFile, {keyFile}, QStringLiteral("Select Private Key"));
    child<QToolButton>(*document, "toolButton_privateKey")->click();
    QVERIFY(settle(*document, scripted));
    QCOMPARE(privateKey->text(), keyFile);
    // The format comes from the filter that was used and no further question was scripted, so one
    // would show up as a failure.
    QCOMPARE(document->privateKeyFormat(), QStringLiteral("PEM"));
    // The document goes before the trace is closed, so that its clean-up is traced as well.
    document.reset();

    UaSdkTrace::setSdkTraceEnabled(false);
    UaTraceLog::closeTrace();
    const QByteArray trace = readBytes(traceFile);
    // A trace that stayed empty would pass the search for the key without proving anything.
    QVERIFY(trace.size() > 0);
    QVERIFY2(!holds(trace, keyLine), "the private key reached the trace");
    for (const auto& line : m_app.lines())
        QVERIFY2(!line.text.toUtf8().contains(keyLine), qPrintable(line.text));
    // Every file the test's process may have written: the home folder (settings) and the work folder.
    for (const QString& root : {QDir::homePath(), m_work.path()}) {
        // Hidden entries are included because settings usually lie in folders that start with a
        // dot. The trace file is in the work folder and is searched once more here. The key file
        // written by the test with the plain connection holds another key, so it does not match.
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!holds(readBytes(path), keyLine), qPrintable(path));
        }
    }
}

// A certificate generated from one server's certificate (its name and ApplicationUri) is not
// offered to another: choosing another server leaves the generated state; chosen files stay.
void CertPushServerTest::generatedCertificateStaysWithItsServer()
{
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    auto* certificate = child<QLineEdit>(*document, "lineEdit_certificate");
    auto* privateKey = child<QLineEdit>(*document, "lineEdit_privateKey");
    auto* includeKey = child<QCheckBox>(*document, "checkBox_privateKey");
    auto* servers = child<QComboBox>(*document, "comboBox_serverName");
    auto* types = child<QComboBox>(*document, "comboBox_certificateType");
    // Returns the result of settle(), so each choice can stand in a QVERIFY and the checks after
    // it see a document that has finished reading.
    const auto choose = [&](uint serverId) {
        servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(serverId)));
        return settle(*document, scripted);
    };

    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Security Warning"));
    scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Certificate"));
    child<QPushButton>(*document, "pushButton_createNewCertificate")->click();
    QVERIFY(settle(*document, scripted));
    QVERIFY(!certificate->isEnabled());

    // Another group of the same server keeps it.
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    QVERIFY(groups->count() > 1);
    // The generated certificate belongs to the server and not to the group, so the locked field
    // and its text must survive this read.
    groups->setCurrentIndex(1);
    QVERIFY(settle(*document, scripted));
    QVERIFY(!certificate->isEnabled());
    QCOMPARE(certificate->text(), QStringLiteral("<Generated by 'Create Certificate...'>"));

    // Another server: the fields are free and empty, and coming back does not bring it back.
    QVERIFY(choose(kPlainServer));
    // settle() alone does not say that the types were found. The wait makes sure that the new
    // server's page is really filled before its fields are judged.
    QTRY_VERIFY_WITH_TIMEOUT(types->count() > 0, kWait);
    QVERIFY(certificate->isEnabled() && certificate->text().isEmpty());
    // The box keeps its tick, but the key field is open for a file now that the generated key is
    // gone.
    QVERIFY(includeKey->isChecked() && privateKey->isEnabled() && privateKey->text().isEmpty());
    QVERIFY(choose(kSecureServer));
    QTRY_VERIFY_WITH_TIMEOUT(types->count() > 0, kWait);
    QVERIFY(certificate->isEnabled() && certificate->text().isEmpty());

    // A download now sends nothing: there is no certificate to load.
    const int callsBefore = pushCalls().size();
    const int errorsBefore = errorLines().size();
    child<QPushButton>(*document, "pushButton_download")->click();
    QVERIFY(settle(*document, scripted));
    QCOMPARE(pushCalls().size(), callsBefore);
    // The download is not passed over in silence: the empty certificate path is told as an error.
    QVERIFY(errorLines().size() > errorsBefore);

    // Files chosen by the user are the user's: they survive a change of server.
    const QString ca = qs(certDir() + "/ca/ca.der");
    scripted.answerFiles(QzenQuestions::OpenFile, {ca}, QStringLiteral("Select Certificate"));
    child<QToolButton>(*document, "toolButton_certificate")->click();
    QVERIFY(settle(*document, scripted));
    QVERIFY(choose(kPlainServer));
    // The same change of server that cleared the generated text leaves a real path alone.
    QCOMPARE(certificate->text(), ca);
}

void CertPushServerTest::trustListEditsRoundTrip()
{
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    auto* trustList = child<QzenTrustListManager>(*document, "trustListManager");
    // The rows of these models are what the user sees, so the test follows the shown lists and not
    // just the calls.
    QAbstractItemModel* trusted = child<QTreeView>(*document, "treeView_trustedCerts")->model();
    QAbstractItemModel* crls = child<QTreeView>(*document, "treeView_trustedCRLs")->model();
    // The trust list lives in the server that all tests share, so the test compares with the count
    // it finds and not with a fixed one.
    const int certificatesBefore = trusted->rowCount();

    // A trust list error shows on the status line like the document's other errors.
    auto* status = child<QLabel>(*document, "label_status");
    scripted.answerFiles(QzenQuestions::OpenFile, {m_work.filePath(QStringLiteral("missing.der"))},
                         QStringLiteral("Select Certificate"));
    trustList->sltAddTrusted();
    // Read without waiting: the file is loaded within the call above, and a missing one never gets
    // as far as the server.
    QVERIFY2(status->text().contains(QStringLiteral("An error occured, see log window for details")),
             qPrintable(status->text()));
    QVERIFY(!errorLines().isEmpty());
    QVERIFY(errorLines().last().startsWith(QStringLiteral("Could not load certificate from file")));

    const QString certificateFile = m_work.filePath(QStringLiteral("trusted-peer.der"));
    QVERIFY(writeBytes(certificateFile, toQByteArray(makeCertificate("Push trust list peer"))));
    scripted.answerFiles(QzenQuestions::OpenFile, {certificateFile}, QStringLiteral("Select Certificate"));
    trustList->sltAddTrusted();
    // The new row appears only after the server has accepted the certificate and the list was read
    // back, hence the wait before settle().
    QTRY_COMPARE_WITH_TIMEOUT(trusted->rowCount(), certificatesBefore + 1, kWait);
    QVERIFY(settle(*document, scripted));

    // A revocation list written to the server's trust list shows after a refresh.
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        // Writes through the session directly, past the document, which therefore cannot know of
        // the change until it is told to refresh.
        UaClientSdk::UaTrustListObject object(m_admin.get());
        UaClientSdk::ServiceSettings settings;
        settings.CallTimeout = 20000;
        OpcUa_Boolean apply = OpcUa_False;
        // The mask names the trusted CRLs alone, so the empty certificate lists passed along do
        // not replace those on the server. The count of trusted certificates at the end of the
        // test checks this.
        const UaTrustListValue crl = makeTrustList(UaClientSdk::UaTrustListObject::Masks_TrustedCrls, {},
                                                   {makeCrl("Push trust list peer")}, {}, {});
        // The trust list of the default application group, which is the group the document shows.
        QVERIFY(object.writeTrustList(settings, UaNodeId(12642, 0), crl, 0, apply).isGood());
    }
    child<QToolButton>(*document, "toolButton_refresh")->click();
    QTRY_COMPARE_WITH_TIMEOUT(crls->rowCount(), 1, kWait);
    QVERIFY(settle(*document, scripted));
    QCOMPARE(trusted->rowCount(), certificatesBefore + 1);
}

// A server that does not implement GetRejectedList: the trust list it did read is shown and the
// failure is told on the status line and in the log.
void CertPushServerTest::trustListShownWithoutRejectedList()
{
    const uint serverId = 4;
    // The option makes this server answer GetRejectedList with an error. It is a server of this
    // test's own, because the shared one has to keep the method for the others.
    ServerSetup setup{{"server_objects.js"}, {"rejected-list=none"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    QVERIFY(server);
    std::unique_ptr<UaClientSdk::UaSession> session;
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        UaStatus status;
        session = connectSecure(server->endpointUrl(), "admin", "admin-password", UaByteString(), &status);
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
    }
    m_app.addServer(serverId, QStringLiteral("Server without rejected list"));
    m_app.m_sessions.insert(serverId, session.get());
    // Declared after the server and the session and before the document. Locals go in reverse
    // order, so even on an early return the document is gone before its session is closed, and the
    // session is closed before the server ends.
    const auto cleanup = qScopeGuard([&] {
        m_app.removeServer(serverId);
        m_app.m_sessions.remove(serverId);
        ServiceCallsOnGuiThreadAllowed allowed;
        objectstest::disconnect(*session);
        if (!setup.pkiDir.empty())
            std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
    });

    ScriptedQuestions scripted;
    // Counted before the document is opened, since the expected error belongs to its very first
    // read.
    const int errorsBefore = errorLines().size();
    auto document = openDocument(serverId);
    QVERIFY2(settle(*document, scripted), qPrintable(errorLines().mid(errorsBefore).join('\n')));
    // The trust list starts with the server's issuer certificate and CRL.
    QCOMPARE(child<QTreeView>(*document, "treeView_issuerCerts")->model()->rowCount(), 1);
    QCOMPARE(child<QTreeView>(*document, "treeView_issuerCRLs")->model()->rowCount(), 1);
    const QStringList errors = errorLines().mid(errorsBefore);
    // The anchor ties the match to the start of a line, so a longer message that only quotes this
    // text does not count.
    QVERIFY2(!errors.filter(QRegularExpression(QStringLiteral("^GetRejectedList returned error BadNotImplemented"))).isEmpty(),
             qPrintable(errors.join('\n')));
    auto* status = child<QLabel>(*document, "label_status");
    QVERIFY2(status->text().contains(QStringLiteral("An error occured, see log window for details")),
             qPrintable(status->text()));
    document.reset();
}

// A group whose CertificateTypes the server refuses to read: the error is logged and stays on the
// status line (the rest of the group's read must not clear it); the group has no types to push.
void CertPushServerTest::refusedCertificateTypesStayOnTheStatusLine()
{
    const uint serverId = 6;
    // Two options together: one adds the second group, the other makes its types unreadable. The
    // default group stays readable, which openDocument() needs in order to return in time.
    ServerSetup setup{{"server_objects.js"}, {"extra-groups=1", "group-types=refused"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    QVERIFY(server);
    std::unique_ptr<UaClientSdk::UaSession> session;
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        UaStatus status;
        session = connectSecure(server->endpointUrl(), "admin", "admin-password", UaByteString(), &status);
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
    }
    m_app.addServer(serverId, QStringLiteral("Server refusing group types"));
    m_app.m_sessions.insert(serverId, session.get());
    const auto cleanup = qScopeGuard([&] {
        m_app.removeServer(serverId);
        m_app.m_sessions.remove(serverId);
        ServiceCallsOnGuiThreadAllowed allowed;
        objectstest::disconnect(*session);
        if (!setup.pkiDir.empty())
            std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
    });

    ScriptedQuestions scripted;
    auto document = openDocument(serverId);
    QVERIFY(settle(*document, scripted));
    auto* status = child<QLabel>(*document, "label_status");
    // Starts from an empty status line, so the text found later can come only from the change of
    // group.
    QVERIFY(status->text().isEmpty());
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    const int group1 = groups->findText(QStringLiteral("Group1"));
    QVERIFY(group1 > 0);
    const int errorsBefore = errorLines().size();
    groups->setCurrentIndex(group1);
    QVERIFY(settle(*document, scripted));
    const QString message = QStringLiteral("Reading the supported CertificateTypes returned error BadUserAccessDenied");
    // One line and no other: the rest of the group's read goes through without an error of its
    // own.
    QCOMPARE(errorLines().mid(errorsBefore), QStringList{message});
    // Here the status line shows the message itself and not the general hint to the log window.
    QVERIFY2(status->text().contains(message), qPrintable(status->text()));
    QCOMPARE(child<QComboBox>(*document, "comboBox_certificateType")->count(), 0);
    // Without a type there is nothing a certificate could be sent for, so the page is closed.
    QVERIFY(!child<QWidget>(*document, "page_serverCertificate")->isEnabled());
    document.reset();
}

// A server that answers CreateSigningRequest with Good but no bytes: an error, no question, no file.
void CertPushServerTest::emptySigningRequestIsNotSaved()
{
    const uint serverId = 5;
    // The option makes CreateSigningRequest succeed with an empty result, a case that the status
    // code alone does not reveal.
    ServerSetup setup{{"server_objects.js"}, {"csr=empty"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    QVERIFY(server);
    std::unique_ptr<UaClientSdk::UaSession> session;
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        UaStatus status;
        session = connectSecure(server->endpointUrl(), "admin", "admin-password", UaByteString(), &status);
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
    }
    m_app.addServer(serverId, QStringLiteral("Server with empty requests"));
    m_app.m_sessions.insert(serverId, session.get());
    const auto cleanup = qScopeGuard([&] {
        m_app.removeServer(serverId);
        m_app.m_sessions.remove(serverId);
        ServiceCallsOnGuiThreadAllowed allowed;
        objectstest::disconnect(*session);
        if (!setup.pkiDir.empty())
            std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
    });

    ScriptedQuestions scripted;
    auto document = openDocument(serverId);
    QVERIFY(settle(*document, scripted));
    const int errorsBefore = errorLines().size();
    const int askedBefore = scripted.asked().size();
    // Compares the whole folder before and after, which also finds a file written under another
    // name.
    const QStringList filesBefore = QDir(m_work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    scripted.answerMessage(QMessageBox::No, QStringLiteral("Create CSR"));
    scripted.answerFiles(QzenQuestions::SaveFile, {m_work.filePath(QStringLiteral("empty.csr"))},
        QStringLiteral("Save CSR"));
    child<QPushButton>(*document, "pushButton_createCSR")->click();
    QVERIFY(settle(*document, scripted));
    // The key pair question and the file name were asked; nothing was written.
    QCOMPARE(scripted.asked().size(), askedBefore + 2);
    QCOMPARE(QDir(m_work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
    QCOMPARE(errorLines().mid(errorsBefore),
             QStringList{QStringLiteral("CreateSigningRequest returned no signing request; no file was written")});
    QVERIFY(child<QLabel>(*document, "label_status")->text().contains(
        QStringLiteral("An error occured, see log window for details")));
    document.reset();
}

// The session of a removed server is deleted once serverRemoved returns: by then no call of the
// document or of its trust list runs on it any more.
// A CSR that cannot be written and an issuer list with an unreadable file: the folders offered next
// time stay as they were.
void CertPushServerTest::failedFileStepsKeepLastFolders()
{
    // Opens the settings anew for each question, so the test sees what is stored and not a value
    // kept by an object.
    const auto stored = [](const char* key) {
        QzenSettings settings;
        settings.beginGroup(QStringLiteral("QzenGDSPushWidget"));
        return settings.value(QLatin1String(key)).toString();
    };
    {
        QzenSettings settings;
        settings.beginGroup(QStringLiteral("QzenGDSPushWidget"));
        settings.setValue(QStringLiteral("LastSavePath"), QStringLiteral("/kept/save"));
        settings.setValue(QStringLiteral("LastOpenPath"), QStringLiteral("/kept/open"));
        // Written out at once, so that the document's own settings object finds these values. They
        // are paths that the test uses nowhere else, so any change by the document is visible.
        settings.sync();
    }
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    // The folder does not exist, so opening the file for writing fails after the server has
    // already answered.
    const QString unwritable = m_work.filePath(QStringLiteral("no-such-folder/request.csr"));
    scripted.answerMessage(QMessageBox::No, QStringLiteral("Create CSR"));
    scripted.answerFiles(QzenQuestions::SaveFile, {unwritable}, QStringLiteral("Save CSR"));
    child<QPushButton>(*document, "pushButton_createCSR")->click();
    QVERIFY(settle(*document, scripted));
    QVERIFY(!QFileInfo::exists(unwritable));
    QCOMPARE(stored("LastSavePath"), QStringLiteral("/kept/save"));

    const QString garbage = m_work.filePath(QStringLiteral("issuer-garbage.der"));
    QVERIFY(writeBytes(garbage, QByteArray("not a certificate")));
    // The first issuer can be read and lies in a folder of its own; the second one is missing. If
    // the folder were stored after each file that loads, it would become ".../issuers" here
    // although the step fails as a whole.
    const QString issuer = m_work.filePath(QStringLiteral("issuers/first.der"));
    QVERIFY(QDir().mkpath(QFileInfo(issuer).absolutePath()));
    QVERIFY(writeBytes(issuer, QByteArray("an issuer")));
    // Any readable file will do as the certificate: it has to load, so that the download gets as
    // far as the issuers.
    child<QLineEdit>(*document, "lineEdit_certificate")->setText(garbage);
    child<QCheckBox>(*document, "checkBox_privateKey")->setChecked(false);
    scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Download Certificate"));
    scripted.answerFiles(QzenQuestions::OpenFiles, {issuer, m_work.filePath(QStringLiteral("no-such-file.der"))},
                         QStringLiteral("Load Issuer Certificates"));
    child<QPushButton>(*document, "pushButton_download")->click();
    QVERIFY(settle(*document, scripted));
    QCOMPARE(stored("LastOpenPath"), QStringLiteral("/kept/open"));
}

void CertPushServerTest::serverRemovedWhileCallsRun()
{
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    // The only server left, so that no other one is shown (and read) once it has gone.
    document->serverRemoved(kPlainServer);
    document->serverRemoved(kOfflineServer);
    QVERIFY(settle(*document, scripted));
    child<QToolButton>(*document, "toolButton_refresh")->click();
    // Starts work in both places at once, in the document's own worker and in the trust list
    // manager.
    child<QzenTrustListManager>(*document, "trustListManager")->sltReload();
    QVERIFY(document->isBusy());
    // Followed by checks without any wait, since the promise is about the moment at which this
    // call returns.
    document->serverRemoved(kSecureServer);
    // The document's worker holds nothing more of the server, the trust list's runs nothing.
    const QList<QzenWorker*> documentWorkers = document->findChildren<QzenWorker*>();
    // findChildren searches the whole tree below the document, so the count also guards the next
    // line: a second worker would have to be checked as well.
    QCOMPARE(documentWorkers.size(), 1);
    QCOMPARE(documentWorkers.first()->pending(), 0);
    // Returns at once when nothing is running, and its result tells whether that is so.
    QVERIFY(child<QzenTrustListManager>(*document, "trustListManager")->waitForCalls());
    QCOMPARE(child<QComboBox>(*document, "comboBox_serverName")->findData(QVariant::fromValue<uint>(kSecureServer)), -1);
    QVERIFY(settle(*document, scripted));
}

// The entry of a server listed above the shown one leaves the list: the shown server keeps its
// pages and the group chosen in them; nothing is asked or read again.
void CertPushServerTest::otherServerRemovedKeepsTheShownOne()
{
    ScriptedQuestions scripted;
    // The push server listed last, the plain one above it.
    m_app.removeServer(kSecureServer);
    m_app.addServer(kSecureServer, QStringLiteral("Push server"));
    // Restores the first order for the tests after this one, which count on a new document
    // starting with the push server. The sessions in the map are not touched by any of this.
    const auto order = qScopeGuard([this] {
        for (uint id : {kSecureServer, kPlainServer, kOfflineServer})
            m_app.removeServer(id);
        m_app.addServer(kSecureServer, QStringLiteral("Push server"));
        m_app.addServer(kPlainServer, QStringLiteral("Plain server"));
        m_app.addServer(kOfflineServer, QStringLiteral("Offline server"));
    });
    auto document = openDocument(kSecureServer);
    auto* servers = child<QComboBox>(*document, "comboBox_serverName");
    // Confirms the starting point: the entry that goes stands above the shown one, so the shown
    // index has to change from 2 to 1.
    QVERIFY(servers->findData(QVariant::fromValue<uint>(kPlainServer)) < servers->currentIndex());
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    QVERIFY(groups->count() > 1);
    // A group other than the first, because a page that was read again would fall back to index 0
    // and give itself away.
    groups->setCurrentIndex(1);
    QVERIFY(settle(*document, scripted));
    const QString group = groups->currentText();
    auto* groupsPage = child<QWidget>(*document, "page_serverCertificateGroups");
    // The state is recorded and compared, since what matters is that it stays the same.
    const bool groupsOn = groupsPage->isEnabled();

    document->serverRemoved(kPlainServer);
    QCOMPARE(document->currentServerId(), kSecureServer);
    // Checked twice, here right after the removal and again below once everything has settled, as
    // a read started by mistake would change the list only later.
    QCOMPARE(groups->currentText(), group);
    QVERIFY(settle(*document, scripted));
    QCOMPARE(groups->currentText(), group);
    QCOMPARE(groupsPage->isEnabled(), groupsOn);
    QCOMPARE(scripted.asked().size(), 0);
}

void CertPushServerTest::signedRequestDownloadedAndApplied()
{
    // A new key pair, the server's certificate replaced and its endpoints opened again: on a loaded
    // machine each step took longer than the usual 10 s call timeout and 30 s wait.
    m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
    m_wait = 120000;
    const auto restore = qScopeGuard([this] {
        m_app.m_settings.remove(QStringLiteral("General.CallTimeout"));
        m_wait = kWait;
    });
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    const int errorsBefore = errorLines().size();
    // The certificate in use at the start, which serves as the reference until the changes are
    // applied.
    const QByteArray before = endpointCertificate();
    QVERIFY(!before.isEmpty());

    // The server makes a request with a new key pair; the test CA signs it on the command line.
    const QString request = m_work.filePath(QStringLiteral("server.csr"));
    // Yes asks for a new key pair. The server keeps the private half, so the signed certificate
    // can later be sent without a key.
    scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Create CSR"));
    scripted.answerFiles(QzenQuestions::SaveFile, {request}, QStringLiteral("Save CSR"));
    child<QPushButton>(*document, "pushButton_createCSR")->click();
    QVERIFY(settle(*document, scripted));
    const QString ext = m_work.filePath(QStringLiteral("server.ext"));
    // The extensions are given to the signing command because it does not take them from the
    // request by itself. The URI is the test server's application URI, which its certificate has
    // to carry.
    QVERIFY(writeBytes(ext, "basicConstraints = critical,CA:FALSE\n"
                            "keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment\n"
                            "extendedKeyUsage = serverAuth,clientAuth\n"
                            "subjectAltName = URI:urn:kestrova:testserver,DNS:localhost,IP:127.0.0.1\n"));
    const QString signedFile = m_work.filePath(QStringLiteral("server-signed.der"));
    const QString ca = qs(certDir() + "/ca");
    const QString sign =
        QStringLiteral("cd '%1' && env -u OPENSSL_CONF openssl req -inform DER -in server.csr -out server-csr.pem && "
                       "env -u OPENSSL_CONF openssl x509 -req -in server-csr.pem -CA '%2/ca.pem' -CAkey '%2/ca.key' "
                       "-set_serial 0x5e11ed -days 365 -sha256 -extfile server.ext -outform DER -out '%3' "
                       ">/dev/null 2>&1")
            .arg(m_work.path(), ca, signedFile);
    QCOMPARE(std::system(sign.toLocal8Bit().constData()), 0);

    scripted.answerFiles(QzenQuestions::OpenFile, {signedFile}, QStringLiteral("Select Certificate"));
    child<QToolButton>(*document, "toolButton_certificate")->click();
    QCOMPARE(child<QLineEdit>(*document, "lineEdit_certificate")->text(), signedFile);

    // Queues the answers in the order of the questions and clicks, but does not wait, so each
    // caller has to settle. The third answer is used only if the server accepts the certificate
    // and asks for ApplyChanges; otherwise it stays pending and settle() fails.
    auto download = [&] {
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Download Certificate"));
        scripted.answerFiles(QzenQuestions::OpenFiles, {ca + "/ca.der"}, QStringLiteral("Load Issuer Certificates"));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Apply Changes Required"));
        child<QPushButton>(*document, "pushButton_download")->click();
    };
    auto* apply = child<QPushButton>(*document, "pushButton_applyChanges");
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    // Taken after the signing request, so only the updates and the ApplyChanges calls fall into
    // the range compared below.
    const int callsBefore = pushCalls().size();
    download();
    QVERIFY(settle(*document, scripted));
    QVERIFY(apply->isEnabled());
    // One issuer, the CA, and no key, because the matching one is already on the server.
    QCOMPARE(pushCalls().mid(callsBefore), QStringList{"Update request issuers=1 format= key=0"});

    // Another group with changes waiting asks; No leaves them unapplied.
    scripted.answerMessage(QMessageBox::No, QStringLiteral("Outstanding Changes"));
    groups->setCurrentIndex(groups->findText(QStringLiteral("Group1")));
    QVERIFY(settle(*document, scripted));
    QVERIFY(!apply->isEnabled());
    // No question is scripted for the way back: after the No nothing is waiting any more for this
    // document.
    groups->setCurrentIndex(0);
    QVERIFY(settle(*document, scripted));
    // Two views of the same fact: the server was not asked to apply anything, and new connections
    // still get the old certificate.
    QCOMPARE(pushCalls().mid(callsBefore).filter(QStringLiteral("ApplyChanges")), QStringList{});
    QCOMPARE(endpointCertificate(), before);

    // Sent again because the No gave up the offer to apply the first one.
    download();
    QVERIFY(settle(*document, scripted));
    QVERIFY(apply->isEnabled());
    apply->click();
    QVERIFY(settle(*document, scripted));
    QVERIFY(!apply->isEnabled());
    QCOMPARE(pushCalls().mid(callsBefore).filter(QStringLiteral("ApplyChanges")), QStringList{"ApplyChanges install"});

    // GetEndpoints now presents the signed certificate: its thumbprint changed.
    const QByteArray after = endpointCertificate();
    // Compares fingerprints, since the two certificates carry the same application URI and differ
    // in key, serial number and signature.
    QVERIFY(QCryptographicHash::hash(after, QCryptographicHash::Sha1) !=
            QCryptographicHash::hash(before, QCryptographicHash::Sha1));
    // (followed by its issuer: the endpoint presents the chain)
    QVERIFY(after.startsWith(readBytes(signedFile)));

    // Yes to the question applies the waiting changes before the other group is shown.
    download();
    QVERIFY(settle(*document, scripted));
    QVERIFY(apply->isEnabled());
    scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Outstanding Changes"));
    groups->setCurrentIndex(groups->findText(QStringLiteral("Group1")));
    QVERIFY(settle(*document, scripted));
    QVERIFY(!apply->isEnabled());
    // One call came from the button and one from the Yes, and each of them was sent once.
    QCOMPARE(pushCalls().mid(callsBefore).filter(QStringLiteral("ApplyChanges")),
             (QStringList{"ApplyChanges install", "ApplyChanges install"}));
    QCOMPARE(errorLines().mid(errorsBefore), QStringList{});
}


// The server stops answering past a short call time-out, then the page reads again (a reconnect,
// another group, another server and back): the typed certificate and key paths stay, and the page
// says that the read failed. The server is the row's own, so the shared sessions are untouched.
void CertPushServerTest::failedReadKeepsTypedPaths_data()
{
    // Each row names one way to make the page read again: a status event, a change of group, or a
    // change of server and back.
    QTest::addColumn<QString>("action");
    QTest::newRow("reconnect") << "reconnect";
    QTest::newRow("another group") << "group";
    QTest::newRow("another server and back") << "server";
}

void CertPushServerTest::failedReadKeepsTypedPaths()
{
    QFETCH(QString, action);
    ServerSetup setup{{"server_objects.js", "push_config.js"}, {"extra-groups=1"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    QVERIFY(server);
    std::unique_ptr<UaClientSdk::UaSession> session;
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        UaStatus status;
        session = connectSecure(server->endpointUrl(), "admin", "admin-password", UaByteString(), &status);
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
    }
    m_app.addServer(kOwnServer, QStringLiteral("Own server"));
    m_app.m_sessions.insert(kOwnServer, session.get());
    // The order matters. The normal time-out comes back and the server runs again before the
    // disconnect, which needs an answer. The session leaves the map before it is closed, and the
    // process ends before its folder is deleted.
    const auto cleanup = qScopeGuard([&] {
        m_app.m_settings.remove(QStringLiteral("General.CallTimeout"));
        server->resume();
        m_app.m_sessions.remove(kOwnServer);
        m_app.removeServer(kOwnServer);
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            objectstest::disconnect(*session);
        }
        server.reset();
        if (!setup.pkiDir.empty())
            std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
    });

    ScriptedQuestions scripted;
    // Opened with the normal time-out while the server still answers, so the page starts
    // completely filled.
    auto document = openDocument(kOwnServer);
    auto* groups = child<QComboBox>(*document, "comboBox_certificateGroup");
    const int group1 = groups->findText(QStringLiteral("Group1"));
    QVERIFY(group1 > 0);
    auto* certificate = child<QLineEdit>(*document, "lineEdit_certificate");
    auto* key = child<QLineEdit>(*document, "lineEdit_privateKey");
    auto* withKey = child<QCheckBox>(*document, "checkBox_privateKey");
    auto* status = child<QLabel>(*document, "label_status");
    withKey->setChecked(true);
    // Neither file exists. The paths are only text in the fields, and a read must not check or
    // clear them.
    const QString certificatePath = m_work.filePath(QStringLiteral("typed.der"));
    const QString keyPath = m_work.filePath(QStringLiteral("typed.pem"));
    certificate->setText(certificatePath);
    key->setText(keyPath);
    QVERIFY(status->text().isEmpty());

    // 300 ms, set only now, lets the calls on the paused server fail quickly instead of using up
    // the wait.
    m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
    server->pause();
    const int errorsBefore = errorLines().size();
    if (action == QLatin1String("reconnect")) {
        document->sessionStatusChanged(kOwnServer, QzenConnected, NamespaceMap());
    } else if (action == QLatin1String("group")) {
        groups->setCurrentIndex(group1);
    } else {
        auto* servers = child<QComboBox>(*document, "comboBox_serverName");
        // The first choice leaves for a server without a session and the second comes back at
        // once, so the page is emptied and read again in one go.
        servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kOfflineServer)));
        servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kOwnServer)));
    }
    QVERIFY(settle(*document, scripted));
    // The error lines are waited for separately, as the document may be between two calls when
    // settle() looks. The second settle() then lets the rest of the read finish.
    QTRY_VERIFY_WITH_TIMEOUT(errorLines().size() > errorsBefore, kWait);
    QVERIFY(settle(*document, scripted));

    QCOMPARE(certificate->text(), certificatePath);
    QCOMPARE(key->text(), keyPath);
    QVERIFY(withKey->isChecked());
    QVERIFY2(!status->text().isEmpty(), "the page does not say that the read failed");
    const QStringList errors = errorLines().mid(errorsBefore);
    // The exact status is left open, because which code a time-out gives depends on the step it
    // hits.
    QVERIFY2(errors.first().contains(QLatin1String("returned error Bad")), qPrintable(errors.join('\n')));
    QCOMPARE(scripted.asked().size(), 0);
}

// UpdateCertificate answered with apply-changes-required after the user chose another server (the
// server paused until then): the user is told which server waits, and Apply Changes is offered when
// that server is shown again.
void CertPushServerTest::applyChangesRequiredForAServerLeft()
{
    // The same longer limits as in the test that signs and applies, for the same steps: a new key
    // pair and a replaced certificate.
    m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
    m_wait = 120000;
    const auto restore = qScopeGuard([this] {
        m_app.m_settings.remove(QStringLiteral("General.CallTimeout"));
        m_wait = kWait;
    });
    ScriptedQuestions scripted;
    auto document = openDocument(kSecureServer);
    // File names of its own, so a request left behind by the other signing test cannot be taken
    // for this one.
    const QString request = m_work.filePath(QStringLiteral("left.csr"));
    scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Create CSR"));
    scripted.answerFiles(QzenQuestions::SaveFile, {request}, QStringLiteral("Save CSR"));
    child<QPushButton>(*document, "pushButton_createCSR")->click();
    QVERIFY(settle(*document, scripted));
    QVERIFY(writeBytes(m_work.filePath(QStringLiteral("left.ext")),
        "basicConstraints = critical,CA:FALSE\n"
        "keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment\n"
        "extendedKeyUsage = serverAuth,clientAuth\n"
        "subjectAltName = URI:urn:kestrova:testserver,DNS:localhost,IP:127.0.0.1\n"));
    const QString signedFile = m_work.filePath(QStringLiteral("left-signed.der"));
    const QString ca = qs(certDir() + "/ca");
    const QString sign =
        QStringLiteral("cd '%1' && env -u OPENSSL_CONF openssl req -inform DER -in left.csr -out left-csr.pem && "
                       "env -u OPENSSL_CONF openssl x509 -req -in left-csr.pem -CA '%2/ca.pem' -CAkey '%2/ca.key' "
                       "-set_serial 0x1eff -days 365 -sha256 -extfile left.ext -outform DER -out '%3' "
                       ">/dev/null 2>&1")
            .arg(m_work.path(), ca, signedFile);
    QCOMPARE(std::system(sign.toLocal8Bit().constData()), 0);
    child<QLineEdit>(*document, "lineEdit_certificate")->setText(signedFile);
    // The server made the key pair for this request itself, so the certificate goes without a key.
    child<QCheckBox>(*document, "checkBox_privateKey")->setChecked(false);

    auto* servers = child<QComboBox>(*document, "comboBox_serverName");
    auto* apply = child<QPushButton>(*document, "pushButton_applyChanges");
    m_server->pause();
    auto resume = qScopeGuard([this] { m_server->resume(); });
    // These two questions come before the request is sent and are answered while the server is
    // paused.
    scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Download Certificate"));
    scripted.answerFiles(QzenQuestions::OpenFiles, {ca + "/ca.der"}, QStringLiteral("Load Issuer Certificates"));
    child<QPushButton>(*document, "pushButton_download")->click();
    // Changing the server asks nothing here: the update has no answer yet, so no changes are known
    // to be waiting.
    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kOfflineServer)));
    // Queued before resume(), because the message can appear as soon as the answer comes in.
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Apply Changes Required"));
    m_server->resume();
    resume.dismiss();
    // Waits for the document alone. The next line then checks that the message was really shown,
    // which settle() would have turned into a time-out.
    QTRY_VERIFY_WITH_TIMEOUT(!document->isBusy(), m_wait);
    QCOMPARE(scripted.pending(), 0);
    // The name has to be in the text, since the document shows the offline server at this moment
    // and the user could not tell otherwise which one is meant.
    QVERIFY2(scripted.asked().last().text.contains(QStringLiteral("'Push server'")),
             qPrintable(scripted.asked().last().text));
    // The button speaks for the server that is shown, and nothing waits on the offline one.
    QVERIFY(!apply->isEnabled());

    servers->setCurrentIndex(servers->findData(QVariant::fromValue<uint>(kSecureServer)));
    QVERIFY(settle(*document, scripted));
    // The document remembered the waiting changes for that server across the switch, and the new
    // read of its groups did not drop them.
    QVERIFY(apply->isEnabled());
}

// The class has Q_OBJECT but is defined in a source file, so its generated meta-object code is
// included right below; without it the slots could not be found and the program would not link.
KESTROVA_GUI_TEST_MAIN(CertPushServerTest)
#include "certpush_server_test.moc"
