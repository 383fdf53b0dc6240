// The window answers input while a server holds its replies back for 5 s: model change
// registration, change of user and the trust list manager run on workers, not on the GUI thread.
// A node's disconnect and deletion wait for its held calls no longer than the call time-out; what
// still runs then ends on its own, and nothing of the node is touched after it went.
#include "guitest.h"
#include "scriptedquestions.h"
#include "serverfixture.h"

#include <app/qzenaddressspacemodel.h>
#include <project/qzenaddressspacebrowse_p.h>
#include <project/qzenprojectmodel.h>
#include <project/qzentypecache.h>
#include <opcua_identifiers.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentrustlistmanager.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <thread>
#include "testpaths.h"

using namespace kestrova::test;

class ResponsiveTest : public QObject
{
    Q_OBJECT

private:
    TestAppInterface m_app;
    std::unique_ptr<TestServer> m_server;
    QzenProjectModel* m_model = nullptr;
    TrustingCertificateCheck m_trusting;

    QzenProjectNodeServer* connected(bool modelChangeEvents)
    {
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), modelChangeEvents);
        QzenProjectNodeServer* node =
            m_model->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        node->connectServer(false);
        if (!QTest::qWaitFor([node] { return node->connectionStatus() == QzenConnected; }, 30000))
            return nullptr;
        return node;
    }

    // Holds the server's replies back, starts the work, and types into a line edit meanwhile; the
    // server goes on once the key was handled. True when the key was handled while the work waited
    // for the server and the work finished after the server went on.
    bool answersInputWhileHeld(const std::function<void()>& start, const std::function<bool()>& finished)
    {
        bool typedWhileHeld = false;
        TestServer* server = m_server.get();
        m_server->pause();
        start();
        QLineEdit edit;
        connect(&edit, &QLineEdit::textChanged, this, [&typedWhileHeld, &finished, server] {
            typedWhileHeld = !finished();
            server->resume();
        });
        QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        const bool typed = QTest::qWaitFor([&edit] { return edit.text() == QLatin1String("a"); }, 60000);
        m_server->resume();
        const bool done = QTest::qWaitFor(finished, 60000);
        if (!typed || !typedWhileHeld)
            qWarning("the key was not handled while the server held its replies");
        if (!done)
            qWarning("the work did not finish after the server went on");
        return typed && typedWhileHeld && done;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        // Calls wait out the hold instead of timing out; no watchdog report during it.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        m_app.m_settings.insert(QStringLiteral("General.WatchdogTime"), 60000u);
        m_app.m_settings.insert(QStringLiteral("General.WatchdogTimeout"), 60000u);
        QzenServerCertificateCheck::install(&m_trusting);
        const std::string serverDir = std::string(KESTROVA_SOURCE_DIR) + "/tests/server/";
        std::string error;
        m_server = TestServer::start(
            {"--extension", serverDir + "server_objects.js", "--extension-arg", "config-access=open"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_model = new QzenProjectModel(this);
    }

    void cleanupTestCase()
    {
        delete m_model;
        m_model = nullptr;
        QzenServerCertificateCheck::install(nullptr);
        m_server.reset();
    }

    // A Connected report without a subscription registers again, on the server's worker.
    void modelChangeRegistration()
    {
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        QVERIFY(!node->hasModelChangeSubscription());
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), true);
        QVERIFY(answersInputWhileHeld(
            [node] { node->sltConnectionStatusChanged(0, UaClientSdk::UaClient::Connected); },
            [node] { return node->hasModelChangeSubscription(); }));
        QVERIFY(node->disconnectServer());
    }

    // The server holds its replies back while the node's worker registers for model change events
    // (a read and a subscription: two call time-outs) and its type cache reads; the node is then
    // disconnected or deleted at once. Either gives up waiting while the work is still held; the held
    // work ends after the server goes on, on what it owns (AddressSanitizer sees a use after free).
    void heldWorkOutlivesNode_data()
    {
        QTest::addColumn<bool>("disconnectFirst");
        QTest::newRow("deleted") << false;
        QTest::newRow("disconnected, then deleted") << true;
    }

    void heldWorkOutlivesNode()
    {
        QFETCH(bool, disconnectFirst);
        const int callTimeout = 3000;
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), callTimeout);
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), true);
        m_server->pause();
        // The server goes on and the settings are restored also when a check below fails.
        struct Restore {
            ResponsiveTest* test;
            ~Restore()
            {
                test->m_server->resume();
                test->m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
                test->m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), false);
            }
        } restore{this};
        node->sltConnectionStatusChanged(0, UaClientSdk::UaClient::Connected);
        node->preloadNodeInfos({UaNodeId(OpcUaId_Server, 0), UaNodeId(OpcUaId_BaseObjectType, 0)});
        if (disconnectFirst) {
            // Queued behind the held registration: it gives up waiting, and the node says so.
            QVERIFY(!node->disconnectServer());
            QCOMPARE(node->connectionStatus(), QzenConnectionError);
        }
        m_model->removeServer(node);
        delete node;
        // The deletion did not wait for the held work: the node's session still ends behind it
        // (after the work, its disconnect waits for the paused server too).
        QVERIFY(QzenProjectNodeServer::endingSessions() > 0);
        m_server->resume();
        QVERIFY2(QzenProjectNodeServer::waitForEndedSessions(60000), "the deleted node's session did not end");
    }

    // A disconnect that gave up waiting (the node's worker held by the paused server) leaves the
    // node in the error status while its session still ends behind it. From there a disconnect
    // waits for that end again, and a connect first lets it end (instead of being refused by the
    // old session or ended by its late report); a connect while it still cannot end says so and
    // changes nothing.
    void givenUpDisconnectCanBeRepeatedOrConnectedAfter_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("disconnect again") << QStringLiteral("disconnect");
        QTest::newRow("connect") << QStringLiteral("connect");
        QTest::newRow("connect while the server is still silent") << QStringLiteral("refused connect");
    }

    void givenUpDisconnectCanBeRepeatedOrConnectedAfter()
    {
        QFETCH(QString, then);
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 3000);
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), true);
        m_server->pause();
        struct Restore {
            ResponsiveTest* test;
            QzenProjectNodeServer* node;
            ~Restore()
            {
                test->m_server->resume();
                test->m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
                test->m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), false);
                test->m_model->removeServer(node);
                delete node;
                QzenProjectNodeServer::waitForEndedSessions(60000);
            }
        } restore{this, node};
        // The registration holds the worker; the disconnect queued behind it gives up.
        node->sltConnectionStatusChanged(0, UaClientSdk::UaClient::Connected);
        QVERIFY(!node->disconnectServer());
        QCOMPARE(node->connectionStatus(), QzenConnectionError);
        QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
        ScriptedQuestions questions;
        if (then == QLatin1String("refused connect")) {
            // No wait at all: the old session cannot have ended while the server is silent.
            m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 0);
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Connection failed"));
            node->connectServer(false);
            QCOMPARE(questions.pending(), 0);
            QVERIFY(questions.asked().last().text.contains(QStringLiteral("has not ended yet")));
            QCOMPARE(node->connectionStatus(), QzenConnectionError);
            for (const QList<QVariant>& args : spy)
                QVERIFY(args.at(2).value<QzenConnectionStatus>() != QzenConnecting);
            // Once the server answers, the old session ends and its report says so.
            m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
            m_server->resume();
            QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenDisconnected, 60000);
            return;
        }
        // The next wait outlasts what the server still holds once it answers again.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        m_server->resume();
        if (then == QLatin1String("disconnect")) {
            QVERIFY(node->disconnectServer());
            QCOMPARE(node->connectionStatus(), QzenDisconnected);
            QVERIFY(!node->session()->isServerConnected());
            return;
        }
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 60000);
        // Its report and then its end each tell Disconnected.
        QList<int> seen;
        for (const QList<QVariant>& args : spy)
            if (seen.isEmpty() || seen.last() != int(args.at(2).value<QzenConnectionStatus>()))
                seen << int(args.at(2).value<QzenConnectionStatus>());
        // The old session ended before the new connect began; nothing ended the new one.
        QCOMPARE(seen, (QList<int>{QzenDisconnected, QzenConnecting, QzenConnected}));
        QVERIFY(node->disconnectServer());
    }

    // A browse the server holds when its address-space model and then its server node go: each
    // deletion ends while the browse is still held (its own time-out is longer than the call time-out);
    // the browse ends after the server goes on, on the session and the type cache it holds a share
    // of (AddressSanitizer sees a use after free of the deleted node's cache otherwise).
    void heldBrowseOutlivesModelAndNode()
    {
        const int callTimeout = 3000;
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        QCOMPARE(qzenaddressspace::runningBrowses(), 0);
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), callTimeout);
        m_app.m_settings.insert(QStringLiteral("General.BrowseTimeout"), 60000);
        m_server->pause();
        struct Restore {
            ResponsiveTest* test;
            ~Restore()
            {
                test->m_server->resume();
                test->m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
                test->m_app.m_settings.remove(QStringLiteral("General.BrowseTimeout"));
            }
        } restore{this};
        auto* model = new QzenAddressSpaceModel(node, nullptr);
        QVERIFY(QTest::qWaitFor([] { return qzenaddressspace::runningBrowses() == 1; }, 30000));
        delete model;
        m_model->removeServer(node);
        delete node;
        // Neither deletion waited for the browse (its time-out is a minute): it still runs.
        QCOMPARE(qzenaddressspace::runningBrowses(), 1);
        m_server->resume();
        QVERIFY2(QzenProjectNodeServer::waitForEndedSessions(60000), "the deleted node's session did not end");
        QVERIFY2(QTest::qWaitFor([] { return qzenaddressspace::runningBrowses() == 0; }, 60000),
            "the browse did not end");
    }

    // A job of another thread keeps the type cache it got from the project (not the node): after
    // the node went, it still answers, on what the cache owns (AddressSanitizer would see a read
    // of the deleted node otherwise); the project has no cache for the id any more.
    void typeCacheShareOutlivesItsNode()
    {
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        const unsigned int id = node->projectServerId();
        std::shared_ptr<QzenTypeCache> types = m_model->typeCache(id);
        QVERIFY(types);
        QCOMPARE(types.get(), node->typeCache());
        m_model->removeServer(node);
        QVERIFY(!m_model->typeCache(id));
        delete node;
        QString name;
        std::thread job([&types, &name] {
            name = types->displayName(UaNodeId(OpcUaId_ObjectsFolder, 0), false);
            types.reset(); // the last share: the cache goes on this thread
        });
        job.join();
        QVERIFY(!types);
        QVERIFY2(QzenProjectNodeServer::waitForEndedSessions(60000), "the deleted node's session did not end");
    }

    void changeOfUser()
    {
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        QzenDiscoverySetting user = node->discoverySetting();
        user.userTokenType = OpcUa_UserTokenType_UserName;
        user.userName = QStringLiteral("user1");
        user.password = QStringLiteral("password1");
        user.storePassword = true;
        QSignalSpy done(node, &QzenProjectNodeServer::userChanged);
        QVERIFY(answersInputWhileHeld([node, user] { QVERIFY(node->changeUser(user)); },
            [&done] { return done.count() == 1; }));
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(node->discoverySetting().userName, QStringLiteral("user1"));
        QVERIFY(node->disconnectServer());
    }

    void trustListManager()
    {
        QzenProjectNodeServer* node = connected(false);
        QVERIFY(node);
        QzenTrustListManager manager;
        QVERIFY(answersInputWhileHeld(
            [&manager, node] { manager.setTrustList(node->session(), UaNodeId(12642, 0), true); },
            [&manager] { return !manager.isBusy(); }));
        QVERIFY(node->disconnectServer());
    }
};

KESTROVA_GUI_TEST_MAIN(ResponsiveTest)
#include "responsive_test.moc"
