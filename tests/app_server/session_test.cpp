// What a server node does with a running session: change of user, a failing client certificate
// reload, X509 user identities with plain and encrypted keys, the key password prompt, the
// built-in types of data types, the model change subscription's parameters.
#include "guitest.h"
#include "scriptedquestions.h"
#include "serverfixture.h"
#include "testpaths.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenpkistoremanager.h>
#include <opcua_identifiers.h>
#include <project/qzenprojectmodel.h>
#include <project/qzenuserpassworddlg.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLineEdit>
#include <QAbstractItemModelTester>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <future>

#include <sys/mount.h>

using namespace kestrova::test;

namespace {

// Lets connects go on without a certificate question. The check is installed globally as a plain
// pointer to a member of the test, so cleanupTestCase has to uninstall it before the test object
// goes.
class TrustingCheck : public QzenServerCertificateCheck
{
public:
    Answer check(const QzenServerCertificateQuestion&) override { return Trusted; }
};

// Finds the password field by its echo mode, which keeps the helper independent of object names
// and lets it serve the user credentials dialog as well as the private key dialog. User name
// fields stay as the dialog filled them.
void setPassword(QDialog* dialog, const QString& password)
{
    const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
    for (QLineEdit* edit : edits) {
        if (edit->echoMode() == QLineEdit::Password)
            edit->setText(password);
    }
}

} // namespace

// The tests share one server, one project model and one log, and Qt Test runs the slots in the
// order they are declared. Tests that check the server's session count therefore disconnect their
// node at the end, and log checks on a message that an earlier test may have caused compare with a
// count taken before.
class SessionTest : public QObject
{
    Q_OBJECT

private:
    TestAppInterface m_app;
    TrustingCheck m_trusting;
    std::unique_ptr<TestServer> m_server;
    QzenProjectModel* m_model = nullptr;
    // Holds the user certificate and its key files; it is also the working directory of openssl,
    // so the commands can use bare file names.
    QTemporaryDir m_files;
    // Made on first use and left connected until the model goes. The tests that use it come after
    // those that expect exactly one session on the server; moving them forward would break those
    // counts.
    QzenProjectNodeServer* m_shared = nullptr;

    // Asks the test server which user the session runs as, so the tests compare the server's view
    // with the node's setting. An anonymous session gives an empty string. A failed call gives a
    // text that equals no user name, so it cannot pass for anonymous.
    QString whoAmI(QzenProjectNodeServer* node)
    {
        // The index depends on the server's namespace table, so it is looked up by URI through the
        // node, which has to be connected.
        const int ns = node->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri));
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput input;
        input.objectId = UaNodeId(UaString("Inspect"), OpcUa_UInt16(ns));
        input.methodId = UaNodeId(UaString("Inspect.WhoAmI"), OpcUa_UInt16(ns));
        UaClientSdk::MethodCallOutput output;
        // This call runs on the GUI thread, which the test support otherwise treats as a failure.
        // The exemption ends with this scope, so the node's own calls stay under the check.
        ServiceCallsOnGuiThreadAllowed verifying;
        if (!node->session()->call(settings, input, output).isGood() || output.outputArguments.length() != 1)
            return QStringLiteral("<call failed>");
        const OpcUa_Variant& value = output.outputArguments[0];
        return value.Datatype == OpcUaType_String ? QString::fromUtf8(OpcUa_String_GetRawString(&value.Value.String))
                                                  : QString();
    }

    // Starts a change of user and waits for its end on the worker.
    static bool changeUserAndWait(QzenProjectNodeServer* node, const QzenDiscoverySetting& setting)
    {
        // The spy exists before the change starts, so the signal cannot be missed.
        QSignalSpy done(node, &QzenProjectNodeServer::userChanged);
        // When the change does not start, no signal follows; returning here saves the 30 s wait.
        if (!node->changeUser(setting))
            return false;
        // The signal arrives through the event loop, which runs inside this wait; a second of
        // silence is fine, 30 s count as failed.
        if (!done.wait(30000))
            return false;
        return done.first().first().toBool();
    }

    // Waits until the status leaves Connecting, not until it is Connected. A refused or aborted
    // connect thus returns the node as well, and the caller checks the status; nullptr means that
    // nothing was decided within 30 s.
    QzenProjectNodeServer* connected(QzenDiscoverySetting setting)
    {
        QzenProjectNodeServer* node = m_model->addServer(setting);
        node->connectServer(false);
        if (!QTest::qWaitFor([node] { return node->connectionStatus() != QzenConnecting; }, 30000))
            return nullptr;
        return node;
    }

    // One connected node for the table-driven tests of a running session.
    QzenProjectNodeServer* sharedNode()
    {
        // A connect that timed out leaves the pointer null, so the next test tries again with a
        // new node.
        if (!m_shared)
            m_shared = connected(noneSetting());
        return m_shared;
    }

    QzenDiscoverySetting noneSetting() const
    {
        // Asks the server for its endpoints on each call and returns a fresh value, so tests can
        // change their copy freely.
        return serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None);
    }

    bool openssl(const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_files.path());
        process.start(QStringLiteral("openssl"), arguments);
        // The exit code means something only after a normal exit, hence the order of the checks. A
        // program that cannot be started already fails the wait.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        // The PKI has to stand before the first node connects, because later tests take the
        // application's certificate file from its store manager.
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        QzenServerCertificateCheck::install(&m_trusting);
        std::string error;
        m_server = TestServer::start({"--inspect", "--trust-user-certificates", "--extension",
                                         KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"},
            &error);
        QVERIFY2(m_server, error.c_str());
        m_model = new QzenProjectModel(this);
        // A user certificate with a plain and an encrypted key.
        QVERIFY(m_files.isValid());
        // The key stays unencrypted through -nodes. The common name comes back from the server as
        // "X509:KestrovaUser", so it is tied to the identity checks below.
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "user_key.pem", "-out",
            "user.pem", "-days", "30", "-subj", "/CN=KestrovaUser", "-addext", "subjectAltName=URI:urn:kestrova:user"}));
        // The node is given the DER form as its user certificate; the TLS trust tests reuse the
        // same file as a certificate to accept.
        QVERIFY(openssl({"x509", "-in", "user.pem", "-outform", "DER", "-out", "user.der"}));
        // The same key under a password, so both key files fit the one certificate and a failure
        // can only come from reading the key. The password is the one x509Identity types into the
        // prompt.
        QVERIFY(openssl({"rsa", "-in", "user_key.pem", "-aes256", "-passout", "pass:secret", "-out", "user_key_enc.pem"}));
    }

    void cleanupTestCase()
    {
        // The model goes first, while the certificate check, the server and the PKI stores that
        // its nodes may still use are in place.
        delete m_model;
        QzenServerCertificateCheck::install(nullptr);
        m_server.reset();
        QzenPkiStoreManager::destroy();
    }

    // Walks one session through a cancelled, an accepted and a refused change of user. The order
    // counts: the refused change is checked against the user2 that the accepted one left behind.
    void changeUser()
    {
        QzenProjectNodeServer* node = connected(noneSetting());
        QVERIFY(node);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QCOMPARE(whoAmI(node), QString());

        // Cancelled: nothing changes.
        QzenDiscoverySetting user = node->discoverySetting();
        // No password is given and none is marked as stored, so the node has to ask for it; both
        // scripted dialogs below depend on this.
        user.userTokenType = OpcUa_UserTokenType_UserName;
        user.userName = QStringLiteral("user2");
        {
            ScriptedQuestions scripted;
            scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Enter user credentials"));
            QSignalSpy done(node, &QzenProjectNodeServer::userChanged);
            // A cancelled prompt shows at once in the return value. As no change was started, no
            // userChanged signal may follow, which the short wait below checks.
            QVERIFY(!node->changeUser(user));
            QCOMPARE(node->discoverySetting().userName, QString());
            QVERIFY(!done.wait(100));
            QVERIFY(logged(m_app, QStringLiteral("Aborting changing user of current session")));
        }
        // Typed password without storing it: used once, not kept.
        {
            ScriptedQuestions scripted;
            scripted.answerDialog(
                [](QDialog* d) {
                    setPassword(d, QStringLiteral("password2"));
                    return int(QDialog::Accepted);
                },
                QStringLiteral("Enter user credentials"));
            QVERIFY(changeUserAndWait(node, user));
            // The typed password is absent from the setting, while WhoAmI shows that it reached
            // the server.
            QVERIFY(node->discoverySetting().password.isEmpty());
            QCOMPARE(whoAmI(node), QStringLiteral("user2"));
            QCOMPARE(node->discoverySetting().userName, QStringLiteral("user2"));
            QVERIFY(logged(m_app, QStringLiteral("ChangeUser succeeded.")));
            std::string report;
            // The server's own count shows one session and no anonymous one: the running session
            // took the new user, no second session was opened beside it.
            QVERIFY2(m_server->command("expect sessions=1 anonymous-sessions=0 user:user2=1", &report), report.c_str());
        }
        // A refused password leaves the session as it was.
        QzenDiscoverySetting wrong = user;
        wrong.userName = QStringLiteral("user1");
        wrong.password = QStringLiteral("nope");
        // With the password marked as stored the node does not ask, so no dialog is scripted for
        // this step.
        wrong.storePassword = true;
        QVERIFY(!changeUserAndWait(node, wrong));
        // An exact count works here because this is the first failed change of user in the run.
        // Tests further down compare with a count taken before.
        QCOMPARE(loggedStartingWith(m_app, QStringLiteral("ChangeUser failed with error '")), 1);
        QCOMPARE(whoAmI(node), QStringLiteral("user2"));
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QVERIFY(node->disconnectServer());
    }

    // Properties edited while a change of user waits for the server: the answer takes the new
    // identity into the setting and keeps the edits.
    void settingEditedDuringAChangeOfUserIsKept()
    {
        // The edit falls between the start of the change and its answer, so two copies of the
        // setting are under way, and the result has to combine parts of both.
        QzenProjectNodeServer* node = connected(noneSetting());
        QVERIFY(node);
        QzenDiscoverySetting user = node->discoverySetting();
        user.userTokenType = OpcUa_UserTokenType_UserName;
        user.userName = QStringLiteral("user2");
        user.password = QStringLiteral("password2");
        user.storePassword = true;
        QSignalSpy done(node, &QzenProjectNodeServer::userChanged);
        // Returns while the change is still running; the new identity is not yet in the setting
        // that is read next.
        QVERIFY(node->changeUser(user));
        // The answer comes queued: this edit is made before it.
        QzenDiscoverySetting edited = node->discoverySetting();
        // This copy still holds the anonymous identity, while the copy given to changeUser still
        // holds "Test Server". Taking over either one whole would lose something: the expected
        // result is "Renamed" from here together with user2 from there.
        edited.displayName = QStringLiteral("Renamed");
        edited.sessionName = QStringLiteral("Edited session");
        node->setDiscoverySetting(edited);
        QVERIFY(done.wait(30000));
        QVERIFY(done.first().first().toBool());
        const QzenDiscoverySetting now = node->discoverySetting();
        QCOMPARE(now.displayName, QStringLiteral("Renamed"));
        // The node's name follows the edited display name and is not set back by the answer.
        QCOMPARE(node->name(), QStringLiteral("Renamed"));
        QCOMPARE(now.sessionName, QStringLiteral("Edited session"));
        QCOMPARE(int(now.userTokenType), int(OpcUa_UserTokenType_UserName));
        QCOMPARE(now.userName, QStringLiteral("user2"));
        // Kept, because this change asked for the password to be stored, unlike the typed one in
        // changeUser.
        QCOMPARE(now.password, QStringLiteral("password2"));
        QCOMPARE(whoAmI(node), QStringLiteral("user2"));
        QVERIFY(node->disconnectServer());
    }

    // A change of user that timed out and was then taken by the server late: the session does not
    // go on as the user the node reported as refused, and the server keeps no session of that user.
    void changeOfUserAnsweredLate_data()
    {
        // An empty string stands for the anonymous user, in the table as in the result of whoAmI,
        // so both can be compared directly.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("anonymous to user") << QString() << QStringLiteral("user2");
        QTest::newRow("user to anonymous") << QStringLiteral("user2") << QString();
    }

    // The server is paused, the change runs into its time-out and is reported as failed, and only
    // then does the server get to the held request. Node and server must agree on the old user
    // afterwards.
    void changeOfUserAnsweredLate()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        // Works on a copy and sets the four identity fields together, so no password is left over
        // when the user becomes anonymous. Marking the password as stored avoids the prompt.
        const auto asUser = [](QzenDiscoverySetting setting, const QString& user) {
            setting.userTokenType = user.isEmpty() ? OpcUa_UserTokenType_Anonymous : OpcUa_UserTokenType_UserName;
            setting.userName = user;
            setting.password = user.isEmpty() ? QString() : QStringLiteral("password2");
            setting.storePassword = !user.isEmpty();
            return setting;
        };
        QzenProjectNodeServer* node = connected(asUser(noneSetting(), from));
        QVERIFY(node);
        QCOMPARE(whoAmI(node), from);
        // Shortened only after the connect and the first WhoAmI, which still had the seeded 10 s.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        m_server->pause();
        // Runs also when a check below returns early; a server left paused or a short time-out
        // would make the following tests fail. Asking paused() keeps it from resuming a server
        // that already goes on.
        auto resume = qScopeGuard([this] {
            if (m_server->paused())
                m_server->resume();
            m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        });
        // The 30 s wait of the helper is far longer than the 1.5 s time-out, so the false comes
        // from the node's report and not from the helper giving up.
        QVERIFY(!changeUserAndWait(node, asUser(node->discoverySetting(), to)));
        // From here on the server handles what it held, including the change the node has already
        // reported as failed.
        m_server->resume();
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        // The setting must still name the old user, since a later connect would use it.
        QCOMPARE(node->discoverySetting().userName, from);
        QCOMPARE(int(node->discoverySetting().userTokenType),
            int(from.isEmpty() ? OpcUa_UserTokenType_Anonymous : OpcUa_UserTokenType_UserName));
        // Connected again (the session may have made a new one): it runs as the node says, and the
        // server holds no other session.
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QCOMPARE(whoAmI(node), from);
        // Asked a second time to see that the identity stays the same after a first successful
        // call.
        QCOMPARE(whoAmI(node), from);
        // Starting as anonymous, the server must count one session, one anonymous and none of
        // user2; starting as user2, one session, none anonymous and one of user2. A session left
        // over from the late answer would raise the total to 2.
        const std::string expected = from.isEmpty() ? "expect sessions=1 anonymous-sessions=1 user:user2=0"
                                                    : "expect sessions=1 anonymous-sessions=0 user:user2=1";
        std::string report;
        QVERIFY2(m_server->command(expected, &report), report.c_str());
        QVERIFY(node->disconnectServer());
    }

    // A client certificate that cannot be loaded is only logged: the session keeps running.
    void failedClientCertificateKeepsStatus()
    {
        // The certificate file is renamed to make the load fail. No check stands between the two
        // renames, so a failure cannot leave the file away for later tests.
        QzenProjectNodeServer* node = connected(noneSetting());
        QVERIFY(node);
        QzenPkiStoreManager* store = QzenPkiStoreManager::instance();
        const QString certificate = store->certificateFile();
        QVERIFY(QFile::rename(certificate, certificate + ".away"));
        QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
        node->changeClientCertificate(node->discoverySetting().pkiStoreIndex);
        QVERIFY(QFile::rename(certificate + ".away", certificate));
        QVERIFY(logged(m_app, QStringLiteral("Loading new application instance certificate and private key failed.")));
        // No status report at all: listeners must not see a flicker, even one that ends in
        // Connected again.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        // Another store's change is none of this node's business.
        node->changeClientCertificate(node->discoverySetting().pkiStoreIndex + 5);
        QVERIFY(node->disconnectServer());
    }

    // A store index names the folder "GDS<i>ManagedPKI", also when the stores were registered in
    // another order: the node reloads that store's certificate, not the one at that position. A node
    // that is not connected reads nothing (its next connect does) and reports no failure.
    void clientCertificateOfAStoreRegisteredOutOfOrder()
    {
        // Registered as 2, then 1, so index and position disagree: position 0 holds GDS2, while
        // index 1 has to find GDS1. In ascending order a lookup by position could go unnoticed.
        QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS2ManagedPKI"));
        QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS1ManagedPKI"));
        QzenPkiStoreManager* first = QzenPkiStoreManager::store(1);
        QVERIFY(first != QzenPkiStoreManager::instance());
        QVERIFY(QzenPkiStoreManager::instance()->gdsStores().first() != first);
        QzenDiscoverySetting setting = noneSetting();
        setting.pkiStoreIndex = 1;
        const QString failed = QStringLiteral("Loading new application instance certificate and private key failed.");
        // The test before has already logged this message, so the checks here compare with the
        // count at this point.
        const int before = loggedStartingWith(m_app, failed);
        // This node is added but not connected, which is the case that has to stay silent.
        m_model->addServer(setting)->changeClientCertificate(1);
        QCOMPARE(loggedStartingWith(m_app, failed), before);

        QzenProjectNodeServer* node = connected(setting);
        QVERIFY(node);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        // Without its certificate the store of index 1 cannot be loaded (the other one could).
        const QString certificate = first->certificateFile();
        QVERIFY(QFile::rename(certificate, certificate + QStringLiteral(".away")));
        // Puts the file back on every way out, as the tests after this one may use the same store.
        const auto restore = qScopeGuard([&] { QFile::rename(certificate + QStringLiteral(".away"), certificate); });
        node->changeClientCertificate(1);
        // Exactly one more failure shows that store 1 was read. A lookup by position would have
        // loaded GDS2, whose certificate is still in place, and logged nothing.
        QCOMPARE(loggedStartingWith(m_app, failed), before + 1);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QVERIFY(node->disconnectServer());
    }

    // A replaced client certificate reconnects a connected session on the server's worker: the GUI
    // thread neither calls the server nor waits for it, also while the server does not answer.
    void newClientCertificateReconnectsOffTheGuiThread()
    {
        // The certificate is unchanged on disk, so loading it succeeds and the node goes on to
        // reconnect. The server is paused before the change, so a GUI thread that waited for it
        // would be stuck in the call.
        QzenProjectNodeServer* node = connected(noneSetting());
        QVERIFY(node);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        const QString failed = QStringLiteral("Loading new application instance certificate and private key failed.");
        const int failures = loggedStartingWith(m_app, failed);
        // Set up before the change, so the short Interrupted phase is recorded whenever it comes.
        QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
        m_server->pause();
        auto resume = qScopeGuard([this] {
            if (m_server->paused())
                m_server->resume();
        });
        // A service call made on the GUI thread fails the test (the test support's hook); one on the
        // worker waits for the paused server without holding this thread.
        node->changeClientCertificate(node->discoverySetting().pkiStoreIndex);
        // Reached while the server is still paused, which shows that the call came back without
        // its answer; the certificate itself was loaded without a failure.
        QCOMPARE(loggedStartingWith(m_app, failed), failures);
        m_server->resume();
        // Searches the recorded reports for a status. Waiting for Connected alone would succeed at
        // once, before the reconnect has begun, and polling the current status could miss a short
        // interruption.
        auto statusSeen = [&spy](QzenConnectionStatus status) {
            for (const QList<QVariant>& emission : spy)
                if (emission.at(2).value<QzenConnectionStatus>() == status)
                    return true;
            return false;
        };
        // Interrupted while it reconnects, then connected again with the new certificate.
        QVERIFY(QTest::qWaitFor(
            [&] { return statusSeen(QzenConnectionInterrupted) && node->connectionStatus() == QzenConnected; }, 60000));
        QVERIFY(node->disconnectServer());
    }

    // The last row names a file that is not created, so there is nothing to decrypt and no prompt
    // is expected. It has to fail like the cancelled prompt, without a connect.
    void x509Identity_data()
    {
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<int>("dialog"); // -1 none, 0 cancelled, 1 answered "secret"
        QTest::addColumn<bool>("connects");
        QTest::newRow("plain key") << "user_key.pem" << -1 << true;
        QTest::newRow("encrypted key") << "user_key_enc.pem" << 1 << true;
        QTest::newRow("encrypted key, prompt cancelled") << "user_key_enc.pem" << 0 << false;
        QTest::newRow("no key file") << "missing.pem" << -1 << false;
    }

    // Gives the identity at connect time, where an encrypted key leads to a password prompt,
    // unlike a change of user in a running session.
    void x509Identity()
    {
        QFETCH(QString, keyFile);
        QFETCH(int, dialog);
        QFETCH(bool, connects);
        QzenDiscoverySetting setting = noneSetting();
        setting.userTokenType = OpcUa_UserTokenType_Certificate;
        setting.certificateFile = m_files.filePath(QStringLiteral("user.der"));
        setting.privateKeyFile = m_files.filePath(keyFile);
        ScriptedQuestions scripted;
        // Without a scripted answer a prompt counts as unexpected, so the rows with -1 also check
        // that nothing is asked.
        if (dialog >= 0)
            scripted.answerDialog(
                [dialog](QDialog* d) {
                    // The right password is typed even when the dialog is then cancelled, so that
                    // row shows that the text of a cancelled dialog is not used.
                    setPassword(d, QStringLiteral("secret"));
                    return dialog ? int(QDialog::Accepted) : int(QDialog::Rejected);
                },
                QStringLiteral("Enter Private Key Password"));
        QzenProjectNodeServer* node = connected(setting);
        QVERIFY(node);
        // The prompt really appeared in the rows that scripted an answer.
        QCOMPARE(scripted.pending(), 0);
        if (!connects) {
            // The connect ends before a session is made. A cancelled prompt and a missing file
            // give the same message, which names the key file.
            QCOMPARE(node->connectionStatus(), QzenDisconnected);
            QVERIFY(logged(m_app,
                QStringLiteral("Could not load private key for X509 user token from file '%1'").arg(setting.privateKeyFile)));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QCOMPARE(whoAmI(node), QStringLiteral("X509:KestrovaUser"));
        QVERIFY(node->disconnectServer());
    }

    // A change of user to an X509 identity: a plain key works; an encrypted one cannot be read there
    // (no password prompt) and leaves the session as it was.
    void changeUserToX509()
    {
        // Tries the encrypted key first and the plain one afterwards on the same session, so the
        // second change also shows that the failed one did no harm.
        QzenProjectNodeServer* node = connected(noneSetting());
        QVERIFY(node);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QzenDiscoverySetting x509 = node->discoverySetting();
        x509.userTokenType = OpcUa_UserTokenType_Certificate;
        x509.certificateFile = m_files.filePath(QStringLiteral("user.der"));
        x509.privateKeyFile = m_files.filePath(QStringLiteral("user_key_enc.pem"));
        // Holds no answers on purpose: a password prompt during either change would be unexpected.
        ScriptedQuestions scripted;
        // The changeUser test has already logged one such failure, so this test counts from here.
        const int failedBefore = loggedStartingWith(m_app, QStringLiteral("ChangeUser failed with error '"));
        QVERIFY(!changeUserAndWait(node, x509));
        QVERIFY(logged(m_app,
            QStringLiteral("Could not load private key for X509 user token from file '%1'").arg(x509.privateKeyFile)));
        QCOMPARE(loggedStartingWith(m_app, QStringLiteral("ChangeUser failed with error '")), failedBefore + 1);
        QCOMPARE(whoAmI(node), QString());
        // The failed try must not leave the X509 identity in the setting, where the next connect
        // would pick it up.
        QCOMPARE(int(node->discoverySetting().userTokenType), int(OpcUa_UserTokenType_Anonymous));

        x509.privateKeyFile = m_files.filePath(QStringLiteral("user_key.pem"));
        QVERIFY(changeUserAndWait(node, x509));
        QCOMPARE(whoAmI(node), QStringLiteral("X509:KestrovaUser"));
        std::string report;
        QVERIFY2(m_server->command("expect user:X509:KestrovaUser=1", &report), report.c_str());
        QCOMPARE(int(node->discoverySetting().userTokenType), int(OpcUa_UserTokenType_Certificate));
        QCOMPARE(node->connectionStatus(), QzenConnected);
        QVERIFY(node->disconnectServer());
    }

    // The key password goes into the reader's buffer only with room for its terminating zero.
    void keyPasswordCallback_data()
    {
        // The result is the password's length in bytes without the terminating zero, or 0 when it
        // was not delivered. "secret" has 6 bytes and needs a buffer of 7, so size 6 gives 0 and
        // size 7 gives 6. The three umlauts take 6 bytes in UTF-8 and fail at size 6, where
        // counting characters would wrongly find room for 3.
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("result");
        QTest::newRow("fits") << "secret" << 16 << true << 6;
        QTest::newRow("exactly the buffer") << "secret" << 6 << true << 0;
        QTest::newRow("one byte short of the buffer") << "secret" << 7 << true << 6;
        QTest::newRow("multi-byte characters") << QString::fromUtf8("\xc3\xa4\xc3\xb6\xc3\xbc") << 6 << true << 0;
        QTest::newRow("cancelled") << "secret" << 16 << false << 0;
    }

    // Calls the callback directly with the node as its user data, as a key reader would; no
    // connection is needed, because the prompt is the node's own.
    void keyPasswordCallback()
    {
        QFETCH(QString, password);
        QFETCH(int, size);
        QFETCH(bool, accepted);
        QFETCH(int, result);
        QzenProjectNodeServer* node = m_model->addServer(noneSetting());
        ScriptedQuestions scripted;
        scripted.answerDialog(
            [&](QDialog* d) {
                setPassword(d, password);
                return accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
            },
            QStringLiteral("Enter Private Key Password"));
        // Four bytes more than the callback is told about, filled with 'x', so that a write past
        // the given size shows up.
        QByteArray buffer(size + 4, 'x');
        QCOMPARE(QzenProjectNodeServer::privateKeyPasswordCallback(buffer.data(), size, 0, node), result);
        if (result > 0) {
            // Reads up to the first zero, so it also proves the terminator: for size 7 a missing
            // zero would add the trailing 'x' bytes to the text.
            QCOMPARE(QByteArray(buffer.constData()), password.toUtf8());
        } else if (accepted) {
            // A password that does not fit leaves the given buffer zeroed, not filled with a
            // cut-off part of it. After a cancelled prompt the content is not checked.
            QCOMPARE(buffer.left(size), QByteArray(size, '\0'));
        }
        // Nothing beyond the given size is written.
        QCOMPARE(buffer.mid(size), QByteArray(4, 'x'));
        // Without a node there is nobody to ask, so the answer is 0, and no dialog may appear
        // since none is scripted any more.
        QCOMPARE(QzenProjectNodeServer::privateKeyPasswordCallback(buffer.data(), size, 0, nullptr), 0);
    }

    // An untrusted TLS certificate accepted once goes into the TLS trust folder of the node's store
    // (the one its session validates with); the same one again is reported as already trusted.
    void tlsCertificate_data()
    {
        QTest::addColumn<int>("storeIndex");
        QTest::newRow("own store") << 0;
        QTest::newRow("GDS-managed store") << 1;
    }

    // Calls the slot directly on a node that is not connected, three times: with no certificate,
    // with a new one and with the same one again. The files in the trust folder show what each
    // call did.
    void tlsCertificate()
    {
        QFETCH(int, storeIndex);
        // Also registered here, so the row does not depend on the earlier test that adds the same
        // store.
        if (storeIndex > 0)
            QzenPkiStoreManager::addGdsStore(QStringLiteral("GDS%1ManagedPKI").arg(storeIndex));
        QzenPkiStoreManager* store = QzenPkiStoreManager::store(storeIndex);
        QCOMPARE(store == QzenPkiStoreManager::instance(), storeIndex == 0);
        QzenDiscoverySetting setting = noneSetting();
        setting.pkiStoreIndex = storeIndex;
        QzenProjectNodeServer* node = m_model->addServer(setting);
        QFile der(m_files.filePath(QStringLiteral("user.der")));
        QVERIFY(der.open(QIODevice::ReadOnly));
        const QByteArray bytes = der.readAll();
        const UaByteString certificate(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
        const QDir folder(store->pkiPath() + QStringLiteral("/tls_issuers/certs"));
        const QDir own(applicationSettingsDirectory() + QStringLiteral("/PKI/tls_issuers/certs"));
        // Taken before the calls, to show for the GDS row that the application's own store gets
        // nothing.
        const QStringList ownBefore = own.entryList(QDir::Files);

        // A question before the third call fails the test.
        ScriptedQuestions scripted;
        // Starts as true, so the false expected after the first call has to be written by the
        // slot. An empty certificate cannot be trusted.
        bool accepted = true;
        node->sltSSLCertificateValidationFailed(0, UaStatusCode(OpcUa_BadCertificateUntrusted), UaByteString(), &accepted);
        QVERIFY(!accepted);

        node->sltSSLCertificateValidationFailed(0, UaStatusCode(OpcUa_BadCertificateUntrusted), certificate, &accepted);
        QVERIFY(accepted);
        const QStringList stored = folder.entryList(QDir::Files);
        QCOMPARE(stored.size(), 1);
        // The name has the form OpenSSL uses to look up certificates in a folder: eight hash
        // digits and a counter, here ".0", which makes 10 characters. Under another name the file
        // would not be found there.
        QVERIFY(stored.first().endsWith(QLatin1String(".0")));
        QCOMPARE(stored.first().size(), 10);

        // Scripted only now, so the message cannot have been answered during the two calls above.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("TLS Certificate Already Trusted"));
        node->sltSSLCertificateValidationFailed(0, UaStatusCode(OpcUa_BadCertificateUntrusted), certificate, &accepted);
        // Refused this time: the file is already in the folder and validation failed all the same,
        // so accepting it again would change nothing.
        QVERIFY(!accepted);
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(scripted.asked().first().text.endsWith(folder.absoluteFilePath(stored.first())));
        // The repeated certificate is not stored a second time under the next counter.
        QCOMPARE(folder.entryList(QDir::Files).size(), 1);
        if (storeIndex > 0)
            QCOMPARE(own.entryList(QDir::Files), ownBefore);
    }

    // A trust folder that cannot be made: the certificate is not trusted, and not written anywhere.
    void tlsCertificateWithoutTrustFolder()
    {
        // Puts a plain file where the trust folder belongs. Unlike missing permissions, this stops
        // the folder from being made even when the tests run as root.
        QzenProjectNodeServer* node = m_model->addServer(noneSetting());
        QFile der(m_files.filePath(QStringLiteral("user.der")));
        QVERIFY(der.open(QIODevice::ReadOnly));
        const QByteArray bytes = der.readAll();
        const UaByteString certificate(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
        const QString settings = applicationSettingsDirectory();
        // Clears what tlsCertificate stored there, since a file cannot take the place of an
        // existing folder. Only the parent folder is then made again for the blocker.
        QDir(settings + QStringLiteral("/PKI/tls_issuers/certs")).removeRecursively();
        QVERIFY(QDir().mkpath(settings + QStringLiteral("/PKI/tls_issuers")));
        QFile blocker(settings + QStringLiteral("/PKI/tls_issuers/certs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The next test makes a folder at this same path, which the blocker would prevent.
        const auto restore = qScopeGuard([&blocker] { blocker.remove(); });
        // Lists the files directly in the settings directory, where a write that lost its folder
        // could end up.
        const QStringList before = QDir(settings).entryList(QDir::Files);

        bool accepted = true;
        node->sltSSLCertificateValidationFailed(0, UaStatusCode(OpcUa_BadCertificateUntrusted), certificate, &accepted);
        QVERIFY(!accepted);
        QCOMPARE(QDir(settings).entryList(QDir::Files), before);
    }

    // An accepted certificate whose file cannot be written (the trust folder is mounted read-only)
    // is not trusted: the session would only fail its validation again.
    void tlsCertificateThatCannotBeWritten()
    {
        // Here the folder exists and only writing into it fails, so the refusal comes from the
        // write and not from making the folder.
        QzenProjectNodeServer* node = m_model->addServer(noneSetting());
        QFile der(m_files.filePath(QStringLiteral("user.der")));
        QVERIFY(der.open(QIODevice::ReadOnly));
        const QByteArray bytes = der.readAll();
        const UaByteString certificate(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
        QDir folder(applicationSettingsDirectory() + QStringLiteral("/PKI/tls_issuers/certs"));
        // Emptied first, so the last check sees nothing but what this call wrote, and the
        // certificate is not taken for one that is already trusted.
        QVERIFY(folder.removeRecursively());
        QVERIFY(QDir().mkpath(folder.path()));

        const QByteArray path = QFile::encodeName(folder.path());
        // Binding the folder onto itself gives it a mount of its own, which can be made read-only
        // without touching the rest of the file system. Removing write permission would not do,
        // because root may write anyway.
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            // Needs root; in CI a missing privilege is a failure, not a skip.
            const QString why = QStringLiteral("cannot bind-mount the trust folder: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            if (qgetenv("CI") == "true")
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        // Set up as soon as the mount exists, so a failing remount is undone too. If the plain
        // unmount is refused, for instance because the folder is busy, the mount is detached
        // lazily, so the folder does not stay read-only.
        const auto unmount = qScopeGuard([&path] {
            if (::umount2(path.constData(), 0) != 0)
                ::umount2(path.constData(), MNT_DETACH);
        });
        // Linux ignores the read-only flag on the first bind, so it takes this second call with
        // MS_REMOUNT to apply it.
        QVERIFY2(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0, strerror(errno));

        const QString failure = QStringLiteral("Could not write the TLS certificate to '");
        const int failedBefore = loggedStartingWith(m_app, failure);
        bool accepted = true;
        node->sltSSLCertificateValidationFailed(0, UaStatusCode(OpcUa_BadCertificateUntrusted), certificate, &accepted);
        QVERIFY(!accepted);
        QCOMPARE(loggedStartingWith(m_app, failure), failedBefore + 1);
        // Hidden files are included, so a temporary file left under a dot name would be noticed as
        // well.
        QVERIFY(folder.entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // Data types are expected to resolve to the built-in type they derive from: Duration to Double
    // (11), UtcTime to DateTime (13), Image to ByteString (15), an enumeration to Int32 (6) and a
    // structure to ExtensionObject (22). A type the server does not know gives 0.
    void builtInType_data()
    {
        QTest::addColumn<QString>("dataType"); // xml text; "types:" the test server's types namespace
        QTest::addColumn<int>("builtIn");
        QTest::newRow("Int32") << "i=6" << 6;
        QTest::newRow("Duration") << "i=290" << 11;
        QTest::newRow("UtcTime") << "i=294" << 13;
        QTest::newRow("Image") << "i=30" << 15;
        QTest::newRow("ServerState enumeration") << "i=852" << 6;
        QTest::newRow("structure of the server") << "types:i=3001" << 22;
        QTest::newRow("unknown") << "ns=1;s=NoSuchType" << 0;
    }

    void builtInType()
    {
        QFETCH(QString, dataType);
        QFETCH(int, builtIn);
        // The shared node saves a connect for each row; the rows only read, so they do not disturb
        // one another.
        QzenProjectNodeServer* node = sharedNode();
        QVERIFY(node);
        QString text = dataType;
        // The namespace index is known only once connected, so the table carries a prefix of 6
        // characters instead. With an index of 3, "types:i=3001" becomes "ns=3;i=3001".
        if (text.startsWith(QLatin1String("types:"))) {
            text = QStringLiteral("ns=%1;%2")
                       .arg(node->namespaceIndex(QString::fromLatin1(TestServer::kTypesNamespaceUri)))
                       .arg(text.mid(6));
        }
        // It may read the server: called from a worker, as the application's jobs do.
        const UaNodeId id = UaNodeId::parseXmlText(UaString(text.toUtf8().constData()));
        // The async policy forces another thread; the default could run the call inside get() on
        // this one. The GUI thread is blocked in get() meanwhile, so builtInType must not depend
        // on its event loop.
        QCOMPARE(std::async(std::launch::async, [node, id] { return node->builtInType(id); }).get(), builtIn);
        // The cast works through Qt's interface declaration and gives null when the node does not
        // declare the interface. The next line checks that it leads back to the same object.
        QzenTypeCacheInterface* types = qobject_cast<QzenTypeCacheInterface*>(node);
        QCOMPARE(static_cast<QzenProjectNodeServer*>(types), node);
        // Item models hand the node out in a role as the application's interface; the value
        // editors take it as their type source.
        const QVariant role = QVariant::fromValue(types);
        // Stored as one interface pointer and read back as another, which needs a registered
        // conversion; without one, value() would give null.
        QCOMPARE(role.value<QzenDataTypeSource*>(), static_cast<QzenDataTypeSource*>(types));
    }

    // The "Select Data Type" dialog: the node id of the selected row when accepted, else null.
    void selectDataType_data()
    {
        QTest::addColumn<QString>("choose"); // display name of the subtype to select, empty for none
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("result");
        QTest::newRow("OK with a selection") << "Double" << true << "i=11";
        QTest::newRow("OK without a selection") << "" << true << "";
        QTest::newRow("Cancel with a selection") << "Double" << false << "";
    }

    // The scripted answer runs while the dialog is open and records what it sees in the locals
    // below. The checks follow after selectDataType has returned, because the test macros cannot
    // return from a function that yields the dialog's result.
    void selectDataType()
    {
        QFETCH(QString, choose);
        QFETCH(bool, accept);
        QFETCH(QString, result);
        QzenProjectNodeServer* node = sharedNode();
        QVERIFY(node);
        ScriptedQuestions scripted;
        QStringList rows;
        bool onlyDataTypes = true;
        bool firstExpanded = false;
        scripted.answerDialog([&](QDialog* dialog) {
            auto* view = dialog->findChild<QTreeView*>();
            // If the tree or its model is missing, a marker goes into the rows; it makes the check
            // at the end fail and appears in its message.
            auto* model = view ? qobject_cast<QzenAddressSpaceModel*>(view->model()) : nullptr;
            if (!model) {
                rows << QStringLiteral("<no model>");
                return int(QDialog::Rejected);
            }
            // Watches the model from here on and fails the test when rows are inserted or indexed
            // inconsistently while the browse fills it.
            QAbstractItemModelTester tester(model);
            // The start type is the one top-level row; the dialog expands it, which loads its subtypes
            // (Number's: Decimal, Double, Float, Integer, UInteger).
            const auto top = [model] { return model->index(0, 0); };
            // The top index is asked for anew each time, so this also works before the first row
            // exists. The wait ends only when no browse is running, so the rows below are
            // complete.
            if (!QTest::qWaitFor([&] { return model->rowCount(top()) >= 4 && !model->isBrowsing(); }, 30000)) {
                rows << QStringLiteral("<%1 rows>").arg(model->rowCount(top()));
                return int(QDialog::Rejected);
            }
            // Read before this test expands anything itself, so it shows what the dialog did.
            firstExpanded = view->isExpanded(top());
            // Searches the direct subtypes of the start type. The match is by the beginning of the
            // name, so "Integer" does not find "UInteger".
            const auto child = [&](const QString& name) {
                const QModelIndexList found = model->match(model->index(0, 0, top()), Qt::DisplayRole, name);
                return found.isEmpty() ? QModelIndex() : found.first();
            };
            // Integer's subtypes are loaded when the view expands it.
            const QModelIndex integer = child(QStringLiteral("Integer"));
            view->expand(integer);
            if (!QTest::qWaitFor([&] { return model->rowCount(integer) > 0 && !model->isBrowsing(); }, 30000))
                rows << QStringLiteral("<Integer not expanded>");
            // A std::function, because the lambda calls itself. It visits the rows loaded so far
            // at every depth; names are collected just for the direct subtypes, while the node
            // class is checked for each row visited.
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    const QModelIndex index = model->index(row, 0, parent);
                    if (parent == top())
                        rows << index.data().toString();
                    // Stays false once a row of another node class was found.
                    onlyDataTypes = onlyDataTypes && model->nodeFromIndex(index)->nodeClass == OpcUa_NodeClass_DataType;
                    walk(index);
                }
            };
            // Starts above the top-level row, so the start type is checked as well.
            walk(QModelIndex());
            // In the row without a choice the test selects nothing, and OK then has to give a null
            // id.
            if (!choose.isEmpty())
                view->setCurrentIndex(child(choose));
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        }, QStringLiteral("Select Data Type"));

        const UaNodeId chosen = node->selectDataType(UaNodeId(OpcUaId_Number, 0));
        QCOMPARE(scripted.pending(), 0);
        // On failure the message lists the names found, or a marker such as "<no model>" that
        // tells how far the dialog got.
        QVERIFY2(rows.contains(QStringLiteral("Double")) && rows.contains(QStringLiteral("Integer")),
            qPrintable(rows.join(QLatin1Char(','))));
        QVERIFY(onlyDataTypes);
        QVERIFY(firstExpanded);
        // A null id covers both OK without a selection and a cancelled dialog, so the selection of
        // a cancelled dialog must not leak out.
        if (result.isEmpty())
            QVERIFY(chosen.isNullId());
        else
            QCOMPARE(chosen, UaNodeId::parseXmlText(UaString(result.toUtf8().constData())));
    }

    void modelChangeParameters_data()
    {
        // Both counts are in publishing intervals of 100 ms. A session time-out of 1200000 ms
        // gives a lifetime of 12000; 200 ms would give 2 and is raised to 3. A publish time-out of
        // 6000 ms has a third of 2000 ms, so 20 intervals; 60000 ms has 20000 ms, cut to 5000 ms,
        // so 50.
        QTest::addColumn<int>("sessionTimeout");
        QTest::addColumn<uint>("publishTimeout");
        QTest::addColumn<uint>("lifetime");
        QTest::addColumn<uint>("keepAlive");
        // Keep-alives every third of the publish time-out, at least every 5 s.
        QTest::newRow("defaults") << 1200000 << 60000u << 12000u << 50u;
        QTest::newRow("short session") << 200 << 60000u << 3u << 50u;
        QTest::newRow("third of it 5 s") << 1200000 << 15000u << 12000u << 50u;
        QTest::newRow("third of it 2 s") << 1200000 << 6000u << 12000u << 20u;
        // A third of 150 ms is 50 ms, less than one interval; the count is still 1 and not 0.
        QTest::newRow("short publish") << 1200000 << 150u << 12000u << 1u;
        // A value beyond the range of a signed 32-bit integer, so a conversion to int on the way
        // would show as a wrong count.
        QTest::newRow("long publish") << 1200000 << 4000000000u << 12000u << 50u;
    }

    void modelChangeParameters()
    {
        QFETCH(int, sessionTimeout);
        QFETCH(uint, publishTimeout);
        QFETCH(uint, lifetime);
        QFETCH(uint, keepAlive);
        // A static calculation from two time-outs, so neither a node nor a server takes part.
        const UaClientSdk::SubscriptionParameters parameters =
            QzenProjectNodeServer::modelChangeParameters(sessionTimeout, publishTimeout);
        // The interval is the same for every row; the expected counts in the table hold just for
        // this value.
        QCOMPARE(parameters.publishingInterval, 100.0);
        QCOMPARE(parameters.lifetimeCount, lifetime);
        QCOMPARE(parameters.maxKeepAliveCount, keepAlive);
    }
};

KESTROVA_GUI_TEST_MAIN(SessionTest)
#include "session_test.moc"
