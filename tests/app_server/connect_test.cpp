// The connect road of a server node against the node-opcua test server: statuses, namespace table,
// outage and automatic reconnect, disconnect, user names and passwords, the certificate question.
#include "guitest.h"
#include "scriptedquestions.h"
#include "serverfixture.h"
#include "testpaths.h"

#include <app/qzenpkistoremanager.h>
#include <pki/qzendialogcertificatecheck.h>
#include <project/qzenprojectmodel.h>
#include <project/qzenuserpassworddlg.h>
#include <opcua_memory.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurecore.h>
#include <uaclient/uasession.h>

#include <QCheckBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova::test;

namespace {

// Title by which the scripted answers recognise the certificate question when it comes as a
// message box. Tests that install QzenDialogCertificateCheck get a dialog instead and match it by
// "QzenCertificateDialog".
const QString CertificateTitle = QStringLiteral("Untrusted Server Certificate");

// Turns the recorded serverNodeChanged signals into a plain list of status numbers, in the order
// they were sent. The status is read from the third signal argument, so a change to the signal's
// parameter order must be followed here.
QList<int> statuses(const QSignalSpy& spy)
{
    QList<int> result;
    for (const QList<QVariant>& args : spy)
        result << int(args.at(2).value<QzenConnectionStatus>());
    return result;
}

// Reads the namespace strings straight from the server through the session, so that connectRoad
// can compare the node's own table with an independent source. An empty list means that the read
// failed or gave something other than strings.
QStringList serverNamespaceArray(UaClientSdk::UaSession* session)
{
    UaClientSdk::ServiceSettings settings;
    UaReadValueIds nodes;
    nodes.allocate(1);
    UaNodeId(2255, 0).copyOut(&nodes[0].NodeId);
    nodes[0].AttributeId = 13;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    QStringList result;
    // Declared before the read and alive until the function returns, so the synchronous service
    // call below runs inside its lifetime.
    ServiceCallsOnGuiThreadAllowed verifying;
    // The order of the tests matters: values[0] is touched only after the length is known to be 1,
    // and the string member of the variant's union is read only after the datatype was found to be
    // String.
    if (!session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, nodes, values, diagnostics).isGood()
        || values.length() != 1 || values[0].Value.Datatype != OpcUaType_String)
        return result;
    const OpcUa_Variant& value = values[0].Value;
    // A null array has a negative length in the OPC UA stack and so adds nothing. The strings are
    // converted into QString copies because the variant they live in is released with values on
    // return.
    for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; ++i)
        result << QString::fromUtf8(OpcUa_String_GetRawString(&value.Value.Array.Value.StringArray[i]));
    return result;
}

} // namespace

// The tests share one server process and one application interface, while the project model and
// its nodes are made anew in each test. Qt Test runs the slots in the order of their declaration,
// so what a test leaves behind in the server, the log or the settings meets the tests after it.
// QVERIFY and QCOMPARE return from the slot when they fail, which is why changes to shared state
// are undone by scope guards.
class ConnectTest : public QObject
{
    Q_OBJECT

private:
    // Holds the settings, the log lines and the counter of project modifications for the whole
    // run. A test that must see a new log line or a new modification takes the count before its
    // connect and compares with it afterwards.
    TestAppInterface m_app;
    // The running server process. connectRoad replaces it by a second one on the same port, so
    // later tests talk to the restarted server.
    std::unique_ptr<TestServer> m_server;
    // Port of the first start, kept so that the restart in connectRoad can ask for it again. On
    // another port the node's stored endpoint URL would lead nowhere and the automatic reconnect
    // could not succeed.
    int m_port = 0;

    // The state report tells what the server holds for its clients.
    static std::vector<std::string> serverOptions()
    {
        // Used for the first start and for the restart in connectRoad alike, so the session count
        // asked for later is available from either process.
        return {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"};
    }

    // Setting for the server's endpoint without signing or encryption. The URL is taken from
    // m_server on every call, so the server must have been started before. The certificate
    // question comes up even for this endpoint, which is why the tests using it have to answer
    // one.
    QzenDiscoverySetting noneSetting() const
    {
        return serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None);
    }

private slots:
    void initTestCase()
    {
        // The certificate store comes first because the connects and some tests take the
        // application's own certificate from it. When a check in this slot fails, Qt Test runs
        // none of the test functions.
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        std::string error;
        m_server = TestServer::start(serverOptions(), &error);
        QVERIFY2(m_server, error.c_str());
        m_port = m_server->port();
    }

    // The server goes before the certificate store. Resetting m_server is harmless when the start
    // failed and the pointer is null.
    void cleanupTestCase()
    {
        m_server.reset();
        QzenPkiStoreManager::destroy();
    }

    // 1 -> 2 -> 4 (server gone) -> 2 (same server back, automatic reconnect) -> 0 (disconnect).
    void connectRoad()
    {
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        // Both spies exist before the connect, so the very first change to Connecting is recorded
        // too.
        QSignalSpy nodeSpy(node, &QzenProjectNodeServer::serverNodeChanged);
        QSignalSpy modelSpy(&model, &QzenProjectModel::serverNodeChanged);
        QCOMPARE(node->connectionStatus(), QzenDisconnected);
        QVERIFY(node->namespaceTable().isEmpty());

        ScriptedQuestions scripted;
        // One answer only, given as YesToAll: it has to cover the first connect and the reconnect
        // after the outage.
        scripted.answerMessage(QMessageBox::YesToAll, CertificateTitle);
        // The argument tells who asks: false is a connect made by the user, true an automatic one.
        // They differ when something fails, as the tests for refused passwords and for the
        // unreachable server show.
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QCOMPARE(statuses(nodeSpy), (QList<int>{QzenConnecting, QzenConnected}));
        // The model passes on the node's signal one for one; a lost or doubled forward would make
        // the counts differ.
        QCOMPARE(modelSpy.count(), nodeSpy.count());
        // Nothing pending means that the scripted question was really asked. Without this check a
        // connect that skipped the question would pass as well.
        QCOMPARE(scripted.pending(), 0);

        const QStringList table = node->namespaceTable();
        QCOMPARE(table, serverNamespaceArray(node->session()));
        // Also guards the comparison above: if the node's table and the direct read were both
        // empty they would be equal, and this line would catch it.
        QVERIFY(table.contains(QString::fromLatin1(TestServer::kNamespaceUri)));
        QCOMPARE(node->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri)),
            table.indexOf(QString::fromLatin1(TestServer::kNamespaceUri)));
        QCOMPARE(node->namespaceUri(0), QStringLiteral("http://opcfoundation.org/UA/"));
        // One past the last entry: with a table of three, the valid indexes are 0 to 2 and index 3
        // gives an empty string. The negative index behaves the same, and an unknown URI gives -1.
        QCOMPARE(node->namespaceUri(table.size()), QString());
        QCOMPARE(node->namespaceUri(-1), QString());
        QCOMPARE(node->namespaceIndex(QStringLiteral("urn:nobody")), -1);

        // Forget the statuses of the first connect, so that the first entry checked below belongs
        // to the outage.
        nodeSpy.clear();
        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnectionInterrupted, 60000);
        std::string error;
        std::vector<std::string> samePort = serverOptions();
        // The options become the extension pair followed by "--port" and the old port number, so
        // the new process answers at the URL the node already knows.
        samePort.insert(samePort.end(), {"--port", std::to_string(m_port)});
        m_server = TestServer::start(samePort, &error);
        QVERIFY2(m_server, error.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 90000);
        // Only the first and the last status are compared, as the number of changes between them
        // depends on how the reconnect attempts fall.
        QCOMPARE(statuses(nodeSpy).first(), int(QzenConnectionInterrupted));
        QCOMPARE(statuses(nodeSpy).last(), int(QzenConnected));
        // The certificate accepted for this session is not asked about again.
        QCOMPARE(scripted.pending(), 0);

        nodeSpy.clear();
        QVERIFY(node->disconnectServer());
        QCOMPARE(node->connectionStatus(), QzenDisconnected);
        QCOMPARE(statuses(nodeSpy).last(), int(QzenDisconnected));
        QVERIFY(logged(m_app, QStringLiteral("Disconnect succeeded."), QStringLiteral("Server Node")));
        QVERIFY(logged(m_app, QStringLiteral("Connection status of server 'Test Server' changed to 'Disconnected'.")));
        // A second disconnect has nothing to do.
        QVERIFY(!node->disconnectServer());
    }

    // A connect asked again while the session runs (a second click, an automatic connect of a
    // loaded project) leaves the running session and its status alone.
    void secondConnectLeavesTheRunningSession()
    {
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::YesToAll, CertificateTitle);
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        // The spy starts after the session is up, so anything it records comes from the repeated
        // connects and the expected list is empty.
        QSignalSpy nodeSpy(node, &QzenProjectNodeServer::serverNodeChanged);
        // The log is shared with the other tests, so the failures are counted before and after
        // instead of being expected to be zero.
        const int failures = loggedStartingWith(m_app, QStringLiteral("Connecting failed"));
        node->connectServer(false);
        node->connectServer(true);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QCOMPARE(statuses(nodeSpy), QList<int>());
        // No further answer was scripted, and the one given was used by the first connect; the
        // repeated connects have nothing to ask.
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(node->session()->isServerConnected());
        QCOMPARE(loggedStartingWith(m_app, QStringLiteral("Connecting failed")), failures);
        QVERIFY(node->disconnectServer());
        QCOMPARE(node->connectionStatus(), QzenDisconnected);
    }

    // A connect asked again while the first one's endpoint query waits for the server: the first
    // query goes on for both, one certificate question, one session on the server.
    void secondConnectDuringTheQueryContinuesTheFirst()
    {
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::YesToAll, CertificateTitle);
        QSignalSpy nodeSpy(node, &QzenProjectNodeServer::serverNodeChanged);
        // Holding the server keeps the first query waiting. Otherwise a quick local answer could
        // end it before the second connect is made, and the overlap would not be tested.
        m_server->pause();
        // A failed check returns from the test early; without this guard the server would stay
        // paused and the following tests would run into their timeouts. On the normal way it is
        // already resumed, hence the check of paused().
        auto resume = qScopeGuard([this] {
            if (m_server->paused())
                m_server->resume();
        });
        node->connectServer(false);
        // Precondition of the test: the second connect has to meet a query that is still under
        // way.
        QVERIFY(node->isEndpointQueryRunning());
        node->connectServer(false);
        QCOMPARE(node->connectionStatus(), QzenConnecting);
        m_server->resume();
        // Waits for any end of connecting, not just for success, so that a failed connect is
        // reported at once by the next line instead of after the full timeout.
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() != QzenConnecting, 30000);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        // Each connect says "connecting"; the end is said once.
        QCOMPARE(statuses(nodeSpy), (QList<int>{QzenConnecting, QzenConnecting, QzenConnected}));
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 1);
        std::string report;
        // Asks the server itself, since a second session would not show in the node. A session
        // left open by an earlier test would be counted too. The report text becomes the failure
        // message.
        QVERIFY2(m_server->command("expect sessions=1", &report), report.c_str());
        QVERIFY(node->disconnectServer());
    }

    // Only the certificate question gets an answer here. The connect must reach the session with
    // the stored name and password, without bringing up the credentials dialog.
    void storedPasswordConnectsWithoutQuestion()
    {
        QzenProjectModel model;
        QzenDiscoverySetting setting = noneSetting();
        setting.userTokenType = OpcUa_UserTokenType_UserName;
        setting.userName = QStringLiteral("user1");
        setting.password = QStringLiteral("password1");
        // Marks the password as one to be kept in the setting, which is where the connect takes it
        // from.
        setting.storePassword = true;
        QzenProjectNodeServer* node = model.addServer(setting);
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(logged(m_app, QStringLiteral("Used UserTokenType: UserName")));
        QVERIFY(node->disconnectServer());
    }

    // The server refuses the stored password of an automatic connect: the password is dropped and
    // the user is asked again.
    void refusedPasswordOfAutomaticConnectIsAskedAgain()
    {
        QzenProjectModel model;
        QzenDiscoverySetting setting = noneSetting();
        setting.userTokenType = OpcUa_UserTokenType_UserName;
        setting.userName = QStringLiteral("user1");
        setting.password = QStringLiteral("wrong");
        setting.storePassword = true;
        QzenProjectNodeServer* node = model.addServer(setting);
        // The answers follow the road of the connect: certificate, refusal of "wrong", credentials
        // dialog, certificate once more for the second attempt, then the session. The certificate
        // is answered with Yes for each attempt, and pending() being 0 at the end proves that all
        // three questions came.
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        QString presetUser;
        scripted.answerDialog(
            [&presetUser](QDialog* d) {
                // The cast relies on the title given with this answer, which only lets the
                // credentials dialog through to the function.
                auto* dialog = static_cast<QzenUserPasswordDlg*>(d);
                presetUser = dialog->userName();
                // The second line edit is the password and the first one the user name. The
                // position follows the order in which the dialog creates its children, so another
                // line edit placed before them would shift it.
                dialog->findChildren<QLineEdit*>().at(1)->setText(QStringLiteral("password1"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("Enter user credentials"));
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        node->connectServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 60000);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(presetUser, QStringLiteral("user1"));
        // The typed password replaced "wrong" in the setting after the server accepted it.
        QCOMPARE(node->discoverySetting().password, QStringLiteral("password1"));
        // Only the start and the end of the line are matched; the status text between the quotes
        // is left open. The refusal must have been logged although the connect succeeded in the
        // end.
        bool refusal = false;
        for (const auto& line : m_app.lines())
            refusal |= line.text.startsWith(QStringLiteral("Error '")) && line.text.endsWith(QStringLiteral("during ActivateSession"));
        QVERIFY(refusal);
        QVERIFY(node->disconnectServer());
    }

    // The server refuses the password of the user's own connect: the connect ends without a
    // session, told in the log, and the node does not stay 'Connecting'.
    void refusedPasswordOfUserConnectEndsTheConnect()
    {
        QzenProjectModel model;
        QzenDiscoverySetting setting = noneSetting();
        setting.userTokenType = OpcUa_UserTokenType_UserName;
        setting.userName = QStringLiteral("user1");
        setting.password = QStringLiteral("wrong");
        setting.storePassword = true;
        QzenProjectNodeServer* node = model.addServer(setting);
        ScriptedQuestions scripted;
        // No credentials dialog is scripted: unlike an automatic connect, the user's own one is
        // not expected to ask again after the refusal.
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
        const int refusals = loggedStartingWith(m_app, QStringLiteral("Error '"));
        node->connectServer(false);
        // connectServer sets Connecting before it returns, so this wait cannot be satisfied by the
        // status from before the connect.
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() != QzenConnecting, 60000);
        // Either end is accepted; what counts is that there is no session and that connecting is
        // over.
        QVERIFY(node->connectionStatus() == QzenDisconnected || node->connectionStatus() == QzenConnectionError);
        QVERIFY(!node->session()->isServerConnected());
        QVERIFY(!statuses(spy).contains(int(QzenConnected)));
        // A new line must have been added by this connect, since earlier tests have already logged
        // refusals of the same form.
        QVERIFY(loggedStartingWith(m_app, QStringLiteral("Error '")) > refusals);
        QCOMPARE(scripted.pending(), 0);
    }

    // The stored password is refused, a typed one is refused too, then the prompt is cancelled: the
    // typed password was never stored and the stored one is still there to be saved.
    void cancelledPromptKeepsTheStoredPassword()
    {
        QzenProjectModel model;
        QzenDiscoverySetting setting = noneSetting();
        setting.userTokenType = OpcUa_UserTokenType_UserName;
        setting.userName = QStringLiteral("user1");
        setting.password = QStringLiteral("wrong");
        setting.storePassword = true;
        QzenProjectNodeServer* node = model.addServer(setting);
        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        // Filled from inside the two prompts, because the moment of asking is the only point where
        // one can see that the typed password was not written into the setting early.
        QStringList storedWhenAsked;
        // The first prompt comes after the refusal of the stored "wrong". It types "alsowrong",
        // which starts a second attempt with its own certificate question and leads to the second
        // prompt, which is cancelled.
        scripted.answerDialog(
            [&](QDialog* d) {
                storedWhenAsked << node->discoverySetting().password;
                static_cast<QzenUserPasswordDlg*>(d)->findChildren<QLineEdit*>().at(1)->setText(QStringLiteral("alsowrong"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("Enter user credentials"));
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        scripted.answerDialog(
            [&](QDialog*) {
                storedWhenAsked << node->discoverySetting().password;
                return int(QDialog::Rejected);
            },
            QStringLiteral("Enter user credentials"));
        node->connectServer(true);
        // Both conditions are needed: a Disconnected status seen before the second prompt must not
        // end the wait.
        QTRY_VERIFY_WITH_TIMEOUT(scripted.pending() == 0 && node->connectionStatus() == QzenDisconnected, 60000);
        // The second entry is the telling one: it would read "alsowrong" if the typed password had
        // been stored before the server took it.
        QCOMPARE(storedWhenAsked, (QStringList{QStringLiteral("wrong"), QStringLiteral("wrong")}));
        QCOMPARE(node->discoverySetting().password, QStringLiteral("wrong"));
        QVERIFY(logged(m_app, QStringLiteral("Aborting connection attempt")));
    }

    // A user name typed into the prompt is stored only once the server took it, and then marks
    // the project modified (the name is saved with it). A refused one leaves the stored name; the
    // prompt after the refusal starts with the name typed before.
    void typedUserNameIsStoredOnceTheServerTookIt_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<int>("modified");
        // The modified column is the number of project modifications expected from the connect:
        // none when the name is refused, exactly one when "user2" is accepted.
        QTest::newRow("refused, then cancelled") << QStringLiteral("wrong") << QStringLiteral("user1") << 0;
        QTest::newRow("accepted") << QStringLiteral("password2") << QStringLiteral("user2") << 1;
    }

    void typedUserNameIsStoredOnceTheServerTookIt()
    {
        QFETCH(QString, password);
        QFETCH(QString, storedName);
        QFETCH(int, modified);
        // The row is told apart by its password, so the refused row has to keep the value "wrong".
        const bool refused = password == QLatin1String("wrong");
        QzenProjectModel model;
        QzenDiscoverySetting setting = noneSetting();
        setting.userTokenType = OpcUa_UserTokenType_UserName;
        // A name without a password: the credentials prompt therefore comes before the first
        // attempt, ahead of the certificate question.
        setting.userName = QStringLiteral("user1");
        QzenProjectNodeServer* node = model.addServer(setting);
        ScriptedQuestions scripted;
        scripted.answerDialog(
            [&password](QDialog* d) {
                // The first edit holds the name, the second the password. Both are overwritten, so
                // the preset "user1" does not survive into the attempt.
                const QList<QLineEdit*> edits = static_cast<QzenUserPasswordDlg*>(d)->findChildren<QLineEdit*>();
                edits.at(0)->setText(QStringLiteral("user2"));
                edits.at(1)->setText(password);
                return int(QDialog::Accepted);
            },
            QStringLiteral("Enter user credentials"));
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        QStringList storedWhenAskedAgain, presetWhenAskedAgain;
        // Only the refused row gets a second prompt. In the accepted row an answer scripted here
        // would stay pending and the wait below would time out.
        if (refused) {
            scripted.answerDialog(
                [&](QDialog* d) {
                    storedWhenAskedAgain << node->discoverySetting().userName;
                    presetWhenAskedAgain << static_cast<QzenUserPasswordDlg*>(d)->userName();
                    return int(QDialog::Rejected);
                },
                QStringLiteral("Enter user credentials"));
        }
        // The counter runs on through all tests, so the difference is compared and not the
        // absolute number.
        const int modifiedBefore = m_app.m_projectModifiedCalls;
        // Automatic: a refused identity asks again.
        node->connectServer(true);
        const QzenConnectionStatus end = refused ? QzenDisconnected : QzenConnected;
        QTRY_VERIFY_WITH_TIMEOUT(scripted.pending() == 0 && node->connectionStatus() == end, 60000);
        QCOMPARE(node->discoverySetting().userName, storedName);
        QCOMPARE(m_app.m_projectModifiedCalls - modifiedBefore, modified);
        if (refused) {
            // At the second prompt the two names differ: the setting still holds "user1", while
            // the dialog starts with the "user2" typed before.
            QCOMPARE(storedWhenAskedAgain, QStringList{QStringLiteral("user1")});
            QCOMPARE(presetWhenAskedAgain, QStringList{QStringLiteral("user2")});
        } else {
            // The password is not saved with the project: kept for this run only when asked to.
            QVERIFY(node->discoverySetting().password.isEmpty());
            QVERIFY(node->disconnectServer());
        }
    }

    // A user certificate or key that cannot be loaded stops the connect with an error line.
    void unloadableUserCertificateIsAnError()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Exists but holds plain text, so opening it succeeds and only the parsing can fail.
        const QString garbage = dir.filePath(QStringLiteral("garbage.der"));
        {
            QFile file(garbage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a certificate");
        }
        // The application's own certificate is one that loads, which lets the second case get past
        // the certificate and fail at the key.
        const QString own = QzenPkiStoreManager::store(0)->certificateFile();
        // The first case has an unusable key as well, yet expects the certificate's line: the
        // certificate is loaded first and its failure ends the connect before the key is looked
        // at.
        struct Case {
            const char* name;
            QString certificate;
            QString key;
            QString line;
        } cases[] = {
            {"missing certificate", dir.filePath(QStringLiteral("none.der")), garbage,
                QStringLiteral("Could not load certificate for X509 user token from file '%1'").arg(dir.filePath(QStringLiteral("none.der")))},
            {"unreadable key", own, garbage,
                QStringLiteral("Could not load private key for X509 user token from file '%1'").arg(garbage)},
        };
        for (const Case& c : cases) {
            QzenProjectModel model;
            QzenDiscoverySetting setting = noneSetting();
            setting.userTokenType = OpcUa_UserTokenType_Certificate;
            setting.certificateFile = c.certificate;
            setting.privateKeyFile = c.key;
            QzenProjectNodeServer* node = model.addServer(setting);
            // Number of log lines before the connect; only lines added after it are searched, so
            // the second case cannot be satisfied by an older message.
            const int before = m_app.lines().size();
            node->connectServer(false);
            QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenDisconnected, 30000);
            bool error = false;
            QStringList seen;
            for (const auto& line : m_app.lines().mid(before)) {
                // Text and level must match in the same line; the right text logged as a mere
                // warning would not count.
                error |= line.text == c.line && line.level == QzenLogError;
                seen << QStringLiteral("%1 %2").arg(line.level).arg(line.text);
            }
            // On failure the message lists the case and the lines this connect logged, with their
            // levels, so the actual reason can be read from the test output.
            QVERIFY2(error, qPrintable(QStringLiteral("%1:\n%2").arg(QLatin1String(c.name), seen.join(QLatin1Char('\n')))));
        }
    }

    // Each "General.DisableError.*" switch of the certificate checks reaches the session's own flag
    // (the session's checks and the certificate dialog both read those), and only its own.
    void certificateErrorSwitchesReachTheSession_data()
    {
        QTest::addColumn<QString>("key");
        // A null key matches none of the names, so this row expects all five flags to be off.
        QTest::newRow("none") << QString();
        for (const char* key : {"CertificateTimeInvalid", "CertificateIssuerTimeInvalid", "CertificateRevocationUnknown",
                 "CertificateIssuerRevocationUnknown", "CertificateUsage"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    void certificateErrorSwitchesReachTheSession()
    {
        QFETCH(QString, key);
        // The order must be that of the flags collected in Recording, because the two lists are
        // compared position by position. It is static so that the lambda below can use it without
        // a capture.
        static const QStringList keys{"CertificateTimeInvalid", "CertificateIssuerTimeInvalid",
            "CertificateRevocationUnknown", "CertificateIssuerRevocationUnknown", "CertificateUsage"};
        // Stands in for the certificate dialog and notes the session's flags at the moment the
        // question is put. It answers Trusted so that the connect can go on to the session.
        struct Recording : QzenServerCertificateCheck
        {
            QList<bool> flags;
            Answer check(const QzenServerCertificateQuestion& question) override
            {
                const UaClientSdk::SessionSecurityInfo& info = *question.securityInfo;
                flags = {info.isCertificateErrorDisabled(OpcUa_BadCertificateTimeInvalid),
                    info.isCertificateErrorDisabled(OpcUa_BadCertificateIssuerTimeInvalid),
                    info.isCertificateErrorDisabled(OpcUa_BadCertificateRevocationUnknown),
                    info.isCertificateErrorDisabled(OpcUa_BadCertificateIssuerRevocationUnknown),
                    info.DisableErrorCertificateUsage};
                return Trusted;
            }
        } check;
        // The installed check is a local object. The guard declared after it runs before it is
        // destroyed, so no pointer to a dead check stays installed, and the switches return to off
        // for the later tests.
        QzenServerCertificateCheck::install(&check);
        const auto restore = qScopeGuard([this] {
            QzenServerCertificateCheck::install(nullptr);
            for (const QString& k : keys)
                m_app.m_settings.insert(QStringLiteral("General.DisableError.") + k, false);
        });
        QList<bool> expected;
        // All five switches are written in every row, not just the one under test. For the key
        // "CertificateUsage" the expected list is false, false, false, false, true.
        for (const QString& k : keys) {
            m_app.m_settings.insert(QStringLiteral("General.DisableError.") + k, k == key);
            expected << (k == key);
        }
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QVERIFY(node->disconnectServer());
        // If the question had never been put, flags would be empty and differ from the five
        // expected values, so even the row "none" notices a check that was not called.
        QCOMPARE(check.flags, expected);
    }

    // The application's certificate dialog: a certificate accepted "temporarily for this session"
    // is asked about again once that session was disconnected.
    void temporaryAcceptanceEndsWithTheDisconnect()
    {
        QzenDialogCertificateCheck check;
        // Here the real dialog is used in place of the message box. The guard is declared before
        // the model, so the node is gone before the check is uninstalled.
        QzenServerCertificateCheck::install(&check);
        const auto restore = qScopeGuard([] { QzenServerCertificateCheck::install(nullptr); });
        // Ticks the override box and accepts. The box is found by its object name, so renaming it
        // in the dialog's form breaks this test and the other two on temporary acceptance.
        const auto acceptTemporarily = [](QDialog* dialog) {
            dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_override"))->setChecked(true);
            return int(QDialog::Accepted);
        };
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        ScriptedQuestions scripted;
        // The second round repeats the connect on the same node after a disconnect. One answer is
        // added per round, so the certificate must be asked about exactly once in each.
        for (int round = 1; round <= 2; ++round) {
            scripted.answerDialog(acceptTemporarily, QStringLiteral("QzenCertificateDialog"));
            node->connectServer(false);
            // The wait also ends when more questions than rounds were asked, for example a second
            // one in round 1, so a repeated question fails quickly instead of using up the
            // timeout.
            QTRY_VERIFY_WITH_TIMEOUT(
                node->connectionStatus() == QzenConnected || scripted.asked().size() > round, 30000);
            QCOMPARE(node->connectionStatus(), QzenConnected);
            QCOMPARE(scripted.pending(), 0);
            // Counts over both rounds: a total of 2 after the second one proves that the
            // acceptance from round 1 was not carried over.
            QCOMPARE(scripted.asked().size(), round);
            QVERIFY(node->disconnectServer());
        }
    }

    // A certificate accepted for the session covers that certificate only: another one offered
    // while the session runs (a server that changed its certificate before a reconnect) is asked
    // about, and refusing it refuses the change.
    void temporaryAcceptanceCoversOnlyThatCertificate()
    {
        QzenDialogCertificateCheck check;
        QzenServerCertificateCheck::install(&check);
        const auto restore = qScopeGuard([] { QzenServerCertificateCheck::install(nullptr); });
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        ScriptedQuestions scripted;
        scripted.answerDialog(
            [](QDialog* dialog) {
                dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_override"))->setChecked(true);
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenCertificateDialog"));
        node->connectServer(false);
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() == QzenConnected || scripted.asked().size() > 1, 30000);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QCOMPARE(scripted.asked().size(), 1);
        // Declared after the model, so it runs first on leaving the test, while the node still
        // exists. It also closes the session when one of the checks below fails.
        const auto disconnect = qScopeGuard([node] { node->disconnectServer(); });

        const UaByteString accepted = node->session()->serverCertificate();
        QVERIFY(accepted.length() > 0);
        // Puts the question directly, without a reconnect. The certificate accepted a moment ago
        // passes without a new dialog, so the count of questions stays at 1.
        QVERIFY(node->confirmServerCertificate(0, accepted, true));
        QCOMPARE(scripted.asked().size(), 1);

        // The application's own certificate serves as the other one because it is at hand and
        // valid to parse. The check after it makes sure that the two really differ, otherwise the
        // refusal would prove nothing.
        const UaByteString other = QzenPkiStoreManager::instance()->certificate().derByteString();
        QVERIFY(other.length() > 0 && !(UaPkiCertificate::fromDER(other) == UaPkiCertificate::fromDER(accepted)));
        scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("QzenCertificateDialog"));
        QVERIFY(!node->confirmServerCertificate(0, other, true));
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 2);
    }

    // A connect that fails after the certificate was accepted for its session ends that acceptance:
    // the next connect to the same endpoint asks again.
    void temporaryAcceptanceEndsWithAFailedConnect()
    {
        QzenDialogCertificateCheck check;
        QzenServerCertificateCheck::install(&check);
        const auto restore = qScopeGuard([] { QzenServerCertificateCheck::install(nullptr); });
        // Covers the checks that return early while the server is paused; the tests that follow
        // need it running.
        const auto resume = qScopeGuard([this] { m_server->resume(); });
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(noneSetting());
        ScriptedQuestions scripted;
        // Accepted for the session, then the server stops answering: the connect fails.
        scripted.answerDialog(
            [this](QDialog* dialog) {
                // The server is paused from inside the dialog, between the acceptance and the
                // connect that follows it. Pausing earlier would make the endpoint query fail, and
                // the certificate would not be asked about at all.
                dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_override"))->setChecked(true);
                m_server->pause();
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenCertificateDialog"));
        node->connectServer(false);
        // The dialog must have been answered and connecting must be over; how the failure is
        // classed is left open, as long as it is not Connected.
        QTRY_VERIFY_WITH_TIMEOUT(scripted.pending() == 0 && node->connectionStatus() != QzenConnecting, 60000);
        QVERIFY(node->connectionStatus() != QzenConnected);
        // The second connect has to get through to the certificate question again, so the server
        // must answer before it starts.
        m_server->resume();

        scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("QzenCertificateDialog"));
        node->connectServer(false);
        // Connected also ends the wait: that is what would happen if the old acceptance still held
        // and nothing was asked. The next line then fails at once.
        QTRY_VERIFY_WITH_TIMEOUT(scripted.pending() == 0 || node->connectionStatus() == QzenConnected, 30000);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenDisconnected, 30000);
    }

    // Cancels the connect at each of its two questions in turn, the certificate and the
    // credentials, with a separate node for each.
    void cancelledQuestionsEndTheConnect()
    {
        QzenProjectModel model;
        {
            QzenProjectNodeServer* node = model.addServer(noneSetting());
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::No, CertificateTitle);
            node->connectServer(false);
            QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenDisconnected, 30000);
            QCOMPARE(scripted.pending(), 0);
            QVERIFY(logged(m_app, QStringLiteral("Connecting cancelled by user.")));
        }
        {
            QzenDiscoverySetting setting = noneSetting();
            setting.userTokenType = OpcUa_UserTokenType_UserName;
            QzenProjectNodeServer* node = model.addServer(setting);
            ScriptedQuestions scripted;
            // No answer for the certificate is scripted: the credentials come first, and
            // cancelling them ends the connect before the certificate is reached.
            scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Enter user credentials"));
            QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
            node->connectServer(false);
            // The signals are counted here because the node is Disconnected before the connect as
            // well. Two changes mean that it went to Connecting and came back.
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
            QCOMPARE(statuses(spy), (QList<int>{QzenConnecting, QzenDisconnected}));
            QVERIFY(logged(m_app, QStringLiteral("Aborting connection attempt")));
        }
    }

    // Nobody listens: a user's connect ends, an automatic one keeps retrying until disconnected.
    void unreachableServer()
    {
        QzenProjectModel model;
        // A port that the helper reports as free, so the connect is turned away there.
        const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova").arg(TestServer::freePort());
        // The endpoint comes from the running server and only the URL is replaced, so the setting
        // itself is sound and the failure is down to the address.
        const QzenDiscoverySetting setting =
            serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None, url);
        QzenProjectNodeServer* manual = model.addServer(setting);
        QzenProjectNodeServer* automatic = model.addServer(setting);
        const QString failure = QStringLiteral("Could not connect to server: ");

        {
            // The user's connect is told what failed and where, in a message and in the node.
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Connection failed"));
            manual->connectServer(false);
            QTRY_COMPARE_WITH_TIMEOUT(manual->connectionStatus(), QzenDisconnected, 30000);
            QCOMPARE(scripted.pending(), 0);
            // The text must name the service, the URL and a status beginning with "Bad"; which
            // status it is depends on how the platform reports the refused connection.
            QVERIFY2(scripted.asked().value(0).text.contains(QStringLiteral("GetEndpoints at ") + url + " failed: Bad"),
                qPrintable(scripted.asked().value(0).text));
            QVERIFY(manual->lastConnectError().startsWith(QStringLiteral("GetEndpoints at ") + url));
        }

        // The user's connect above may already have logged a failure, so the automatic one is
        // measured from here. Two more lines mean the first query and one retry.
        const int before = loggedStartingWith(m_app, failure);
        automatic->connectServer(true);
        // The first query and at least one retry fail; the node stays connecting.
        QTRY_VERIFY_WITH_TIMEOUT(loggedStartingWith(m_app, failure) >= before + 2, 60000);
        QCOMPARE(automatic->connectionStatus(), QzenConnecting);
        // Also shows that a disconnect works while no session exists: it stops the retries and
        // returns true, unlike a disconnect of a node that is already Disconnected.
        QVERIFY(automatic->disconnectServer());
        QCOMPARE(automatic->connectionStatus(), QzenDisconnected);
    }

    // A stored security mode outside the enumeration ends the connect with an error.
    void securityModeOutsideTheEnumeration()
    {
        QzenProjectModel model;
        QzenDiscoverySetting setting = serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None);
        // A structure of the C stack with manual ownership: it is initialised, filled with a deep
        // copy, changed, handed to the setting and then cleared. Leaving out the clear would leak
        // the copied strings.
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&setting.endpoint(), &endpoint);
        // -1 is not one of the enumeration's values, so it is written through the SDK's helper.
        // The same number has to appear in the log line checked below.
        UaStructureCore::setEnumValue(endpoint.SecurityMode, -1);
        setting.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        QzenProjectNodeServer* node = model.addServer(setting);
        // No question is scripted, as the mode is to be rejected before anything is asked.
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenDisconnected, 30000);
        QVERIFY(logged(m_app, QStringLiteral("Invalid MessageSecurityMode -1 in the server settings.")));
    }

    // The endpoint URL does not answer: the query goes on with the server's DiscoveryUrls, and the
    // endpoints found there do not match the configured URL's port.
    void discoveryUrlsAfterFailedQuery()
    {
        const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova").arg(TestServer::freePort());
        QzenDiscoverySetting setting =
            serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None, url);
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&setting.endpoint(), &endpoint);
        // Allocated with the stack's own allocator because OpcUa_EndpointDescription_Clear later
        // frees the array together with the rest of the endpoint. Memory from new or malloc must
        // not be put here.
        OpcUa_String* discoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
        OpcUa_String_Initialize(discoveryUrls);
        UaString(m_server->endpointUrl().c_str()).copyOut(discoveryUrls);
        OpcUa_ApplicationDescription& server = endpoint.Server;
        // The old strings are cleared first, then their array is freed, and only then is the
        // pointer replaced. In another order the strings or the array would leak or be freed
        // twice.
        for (OpcUa_Int32 i = 0; i < server.NoOfDiscoveryUrls; ++i)
            OpcUa_String_Clear(&server.DiscoveryUrls[i]);
        OpcUa_Memory_Free(server.DiscoveryUrls);
        server.DiscoveryUrls = discoveryUrls;
        server.NoOfDiscoveryUrls = 1;
        setting.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);

        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(setting);
        ScriptedQuestions scripted;
        // The first answer belongs to the message about the URL, which therefore stands at index 0
        // of asked() below; the certificate question follows it.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("URL not found"));
        scripted.answerMessage(QMessageBox::Yes, CertificateTitle);
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(scripted.pending(), 0, 30000);
        QCOMPARE(loggedStartingWith(m_app, QStringLiteral("GetEndpoints on EndpointUrl failed with '")), 1);
        // The message names the URL that did not answer and where the endpoints came from.
        const QString urlNotFound = scripted.asked().value(0).text;
        // Both URLs have to be in the text: the configured one that failed at the start, and the
        // running server's discovery URL that supplied the endpoints.
        QVERIFY2(urlNotFound.startsWith(QStringLiteral("GetEndpoints at %1 failed: Bad").arg(url))
                && urlNotFound.contains(QString::fromStdString(m_server->endpointUrl())),
            qPrintable(urlNotFound));
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() != QzenConnecting, 30000);
        // The endpoints were found and the certificate was accepted, yet no session may come
        // about, because the configured port is still the one where nobody listens.
        QVERIFY(node->connectionStatus() != QzenConnected);
    }

    // A connect to a URL that never answers is disconnected while its endpoint query still runs on
    // (the query outlives the disconnect's wait); the URL is corrected and connected again: the new
    // connect queries the new URL instead of taking the cancelled query's result for it.
    void connectAfterACancelledQueryUsesItsOwnQuery()
    {
        QTcpServer silent; // accepts connections, answers nothing
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString silentUrl = QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova").arg(silent.serverPort());
        // Saved and put back by the guard, since the settings are shared and the shortened timeout
        // would otherwise apply to later tests as well.
        const QVariant timeout = m_app.m_settings.value(QStringLiteral("General.ConnectTimeout"));
        m_app.m_settings.insert(QStringLiteral("General.ConnectTimeout"), 1500u);
        const auto restore = qScopeGuard([this, timeout] { m_app.m_settings.insert(QStringLiteral("General.ConnectTimeout"), timeout); });

        QzenDiscoverySetting hanging = serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None, silentUrl);
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&hanging.endpoint(), &endpoint);
        OpcUa_ApplicationDescription& server = endpoint.Server;
        // Releases the copied discovery URLs before the array is replaced, as in
        // discoveryUrlsAfterFailedQuery.
        for (OpcUa_Int32 i = 0; i < server.NoOfDiscoveryUrls; ++i)
            OpcUa_String_Clear(&server.DiscoveryUrls[i]);
        OpcUa_Memory_Free(server.DiscoveryUrls);
        // The query asks the silent URL three times: it outlives the disconnect's wait.
        server.NoOfDiscoveryUrls = 2;
        // Two entries with the silent URL, together with the endpoint URL itself, make the three
        // attempts.
        server.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
        for (OpcUa_Int32 i = 0; i < 2; ++i) {
            OpcUa_String_Initialize(&server.DiscoveryUrls[i]);
            UaString(silentUrl.toUtf8().constData()).copyOut(&server.DiscoveryUrls[i]);
        }
        hanging.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        hanging.displayName = QStringLiteral("Test Server");

        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(hanging);
        node->connectServer(false);
        // The pending connection shows that the query has reached the silent server. A disconnect
        // made earlier might find nothing in flight.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);
        QVERIFY(node->disconnectServer());
        QCOMPARE(node->connectionStatus(), QzenDisconnected);
        // Precondition for the rest: the node is Disconnected while the old query is still
        // running, so its late result can meet the new connect.
        QVERIFY(node->isEndpointQueryRunning());

        ScriptedQuestions scripted;
        scripted.answerMessage(QMessageBox::YesToAll, CertificateTitle);
        // The same node is pointed at the real server. Taking over the result of the silent URL
        // would end this connect in a failure, so reaching Connected shows that a query of its own
        // was made.
        node->setDiscoverySetting(noneSetting());
        node->connectServer(false);
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() != QzenConnecting, 60000);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(node->disconnectServer());
    }
};

// Supplies the main function that runs the test class. The moc include after it is needed because
// a class with Q_OBJECT is defined in a source file and not in a header.
KESTROVA_GUI_TEST_MAIN(ConnectTest)
#include "connect_test.moc"
