// The window answers input while a server holds its replies back for 5 s: model change
// registration, change of user and the trust list manager run on workers, not on the GUI thread.
#include "guitest.h"
#include "serverfixture.h"

#include <project/qzenprojectmodel.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentrustlistmanager.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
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

    // Holds the server's replies back for 5 s, starts the work, and types into a line edit
    // meanwhile. True when the key was handled while the server still held its replies and the
    // work finished after the server went on.
    bool answersInputWhileHeld(const std::function<void()>& start, const std::function<bool()>& finished)
    {
        std::atomic<bool> held{true};
        m_server->pause();
        TestServer* server = m_server.get();
        std::thread release([server, &held] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            held = false;
            server->resume();
        });
        start();
        QLineEdit edit;
        QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        const bool typed = QTest::qWaitFor([&edit] { return edit.text() == QLatin1String("a"); }, 4000);
        const bool typedWhileHeld = typed && held;
        const bool done = QTest::qWaitFor(finished, 60000);
        release.join();
        if (!typedWhileHeld)
            qWarning("the key was not handled while the server held its replies");
        if (!done)
            qWarning("the work did not finish after the server went on");
        return typedWhileHeld && done;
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
