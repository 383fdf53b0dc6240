// The image viewer against the test server: a PNG variable changing every 200 ms shown with its
// frame rate and size, refused nodes, a ByteString that is no image, save and restore, and a
// server restart.
#include "guitest.h"
#include "plainsession.h"
#include "sessionstatuslog.h"
#include "testappinterface.h"
#include "testserver.h"
#include "testserverpool.h"

#include "qzenimage.h"
#include "qzenimageviewerplugin.h"

#include <app/qzennodedragdata.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using kestrova::test::TestServer;

namespace {

class App : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override
    {
        return id == 1 ? m_session : id == 2 ? m_second : nullptr;
    }
    void setProjectModified() override { ++m_modified; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QString statusCodeText(quint32 code) const override
    {
        return QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
    }
    UaClientSdk::UaSession* m_session = nullptr;
    UaClientSdk::UaSession* m_second = nullptr;
    int m_modified = 0;
};

} // namespace

class ImageViewerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    std::unique_ptr<App> m_app;
    std::unique_ptr<QzenImageViewerPlugin> m_plugin;
    OpcUa_UInt16 m_ns = 0;
    QTemporaryDir m_dir;

    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }

    // A shown document, as in its tab (drops reach shown widgets only).
    std::unique_ptr<QzenImage> create()
    {
        std::unique_ptr<QzenImage> image(
            qobject_cast<QzenImage*>(m_plugin->createDocument(QStringLiteral("Image Viewer"), nullptr)));
        if (image)
            image->show();
        return image;
    }

    static bool waitIdle(QzenImage* image)
    {
        QSignalSpy idle(image, &QzenImage::idle);
        return idle.wait(20000);
    }

    // Waits until n more frames were shown.
    static bool waitFrames(QzenImage* image, int n)
    {
        const int target = image->framesShown() + n;
        QElapsedTimer timer;
        timer.start();
        while (image->framesShown() < target && timer.elapsed() < 30000)
            QTest::qWait(50);
        return image->framesShown() >= target;
    }

    QStringList logged(int from, int level) const
    {
        QStringList out;
        const auto lines = m_app->lines();
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].level == level)
                out.append(lines[i].text);
        return out;
    }

    void drop(QzenImage* image, const char* id)
    {
        QMimeData mime;
        mime.setData(QLatin1String(QzenNodeInformationMimeType), encodeNodeInformation(1, {{node(id), QString(), 2}}));
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QSignalSpy idle(image, &QzenImage::idle);
        // Straight to the widget: the application routes drops only to the target of a running drag.
        static_cast<QObject*>(image)->event(&event);
        const bool done = idle.wait(20000);
        if (!done)
            for (const auto& line : m_app->lines())
                qWarning("%d %s", line.level, qPrintable(line.text));
        QVERIFY(done);
    }

    static OpcUa_UInt16 namespaceIndex(const UaClientSdk::UaSession& session)
    {
        const UaStringArray table = session.namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            if (UaString(&table[i]) == UaString(TestServer::kNamespaceUri))
                return OpcUa_UInt16(i);
        return 0;
    }

    void connectSession()
    {
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "image-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        m_app->m_session = m_session.get();
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_app = std::make_unique<App>();
        m_app->addServer(1, QStringLiteral("Test Server"));
        connectSession();
        m_ns = namespaceIndex(*m_session);
        QVERIFY(m_ns > 0);
        m_plugin = std::make_unique<QzenImageViewerPlugin>();
        m_plugin->initialize(m_app.get());
    }

    void cleanupTestCase()
    {
        m_plugin.reset();
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_app.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    void documentType()
    {
        QCOMPARE(m_plugin->documentTypes(), QStringList{QStringLiteral("Image Viewer")});
        QVERIFY(!m_plugin->createDocument(QStringLiteral("Other"), nullptr));
        auto image = create();
        QVERIFY(image);
        QCOMPARE(image->contentLabel()->text(), QStringLiteral("Drop an image variable on me."));
        QCOMPARE(image->infoLabel()->text(), QStringLiteral("FPS: -\nFrame Size: -"));
        QVERIFY(!image->applyButton()->isEnabled());
    }

    // A setting edited by hand into no number stays as it was; a number stays that number.
    void settingsThatAreNoNumberAreKept()
    {
        App& app = *m_app;
        const QMap<QString, QVariant> before = app.m_settings;
        const auto restore = qScopeGuard([&app, before] { app.m_settings = before; });
        app.m_settings.insert(QStringLiteral("ImageViewerPlugin.PublishingInterval"), QStringLiteral("fast"));
        app.m_settings.insert(QStringLiteral("ImageViewerPlugin.SamplingInterval"), QStringLiteral("250"));
        QzenImageViewerPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("ImageViewerPlugin.PublishingInterval")),
                 QVariant(QStringLiteral("fast")));
        QCOMPARE(app.m_settings.value(QStringLiteral("ImageViewerPlugin.SamplingInterval")), QVariant(250.0));
    }

    // Keys the settings file lacks are stored as 0, and a new document starts its fields there.
    void missingSettingsBecomeZero()
    {
        App& app = *m_app;
        const QMap<QString, QVariant> before = app.m_settings;
        const auto restore = qScopeGuard([&app, before] { app.m_settings = before; });
        app.m_settings.remove(QStringLiteral("ImageViewerPlugin.PublishingInterval"));
        app.m_settings.remove(QStringLiteral("ImageViewerPlugin.SamplingInterval"));
        QzenImageViewerPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("ImageViewerPlugin.PublishingInterval")), QVariant(0.0));
        QCOMPARE(app.m_settings.value(QStringLiteral("ImageViewerPlugin.SamplingInterval")), QVariant(0.0));
        std::unique_ptr<QWidget> document(plugin.createDocument(QStringLiteral("Image Viewer"), nullptr));
        auto* image = qobject_cast<QzenImage*>(document.get());
        QVERIFY(image);
        QCOMPARE(image->publishingInterval()->value(), 0.0);
        QVERIFY(!plugin.createDocument(QStringLiteral("Image viewer"), nullptr));
        QCOMPARE(plugin.documentDescription(QStringLiteral("Other")), QString());
    }

    // Frames 200 ms apart: about 5 fps, the size of the PNG, the picture itself.
    void showsThePngStream()
    {
        auto image = create();
        const int modified = m_app->m_modified;
        drop(image.get(), "Images.Png");
        QCOMPARE(image->nodeId(), node("Images.Png"));
        QCOMPARE(image->serverId(), qint64(1));
        QVERIFY(image->hasSubscription());
        QCOMPARE(m_app->m_modified, modified + 1);
        QVERIFY(waitFrames(image.get(), 10));
        const QRegularExpression info(QStringLiteral("^FPS: (\\d+\\.\\d)\nFrame Size: (\\d+) bytes$"));
        const auto match = info.match(image->infoLabel()->text());
        QVERIFY2(match.hasMatch(), qPrintable(image->infoLabel()->text()));
        const double fps = match.captured(1).toDouble();
        QVERIFY2(fps > 2.0 && fps < 12.0, qPrintable(match.captured(1)));
        QVERIFY(match.captured(2).toInt() > 50);
        QCOMPARE(image->contentLabel()->pixmap(Qt::ReturnByValue).size(), QSize(160, 120));
    }

    void refusesArraysAndStrings()
    {
        auto image = create();
        const struct {
            const char* id;
            const char* message;
        } cases[] = {
            {"Images.Array", "Unsupported node dropped (ValueRank = 1, DataType=ImagePNG)"},
            {"Images.Text", "Unsupported node dropped (ValueRank = -1, DataType=String)"},
        };
        for (const auto& c : cases) {
            const int from = m_app->lines().size();
            drop(image.get(), c.id);
            QCOMPARE(logged(from, 100), QStringList{QLatin1String(c.message)});
            QCOMPARE(image->serverId(), qint64(-1));
            QVERIFY(!image->hasSubscription());
        }
    }

    void warnsOfANonImage()
    {
        auto image = create();
        const int from = m_app->lines().size();
        drop(image.get(), "Images.NotImage");
        QVERIFY(image->hasSubscription());
        QTRY_VERIFY_WITH_TIMEOUT(logged(from, 50).contains(QStringLiteral("Received ByteArray does not contain an image")), 20000);
        QVERIFY(image->contentLabel()->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(image->infoLabel()->text(), QStringLiteral("FPS: -\nFrame Size: 13 bytes"));
    }

    void applyAndClear()
    {
        auto image = create();
        drop(image.get(), "Images.Png");
        QVERIFY(!image->applyButton()->isEnabled());
        image->publishingInterval()->setValue(300);
        QVERIFY(image->applyButton()->isEnabled());
        QSignalSpy idle(image.get(), &QzenImage::idle);
        image->applyButton()->click();
        QVERIFY(idle.wait(20000));
        QVERIFY(!image->applyButton()->isEnabled());
        QCOMPARE(image->publishingInterval()->value(), 300.0);
        const int modified = m_app->m_modified;
        image->clear();
        QVERIFY(waitIdle(image.get()));
        QVERIFY(!image->hasSubscription());
        QCOMPARE(image->serverId(), qint64(-1));
        QCOMPARE(image->infoLabel()->text(), QStringLiteral("FPS: -\nFrameSize: -"));
        QCOMPARE(m_app->m_modified, modified + 1);
        // Clearing the empty viewer again changes nothing the project keeps.
        image->clear();
        QCOMPARE(m_app->m_modified, modified + 1);
    }

    // Tab reaches each button; Return, Enter and Space press it, Escape presses nothing.
    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        for (const char* button : {"pushButton_apply", "pushButton_unsubscribe"}) {
            QTest::addRow("%s Return", button) << QString::fromLatin1(button) << int(Qt::Key_Return) << 1;
            QTest::addRow("%s Enter", button) << QString::fromLatin1(button) << int(Qt::Key_Enter) << 1;
            QTest::addRow("%s Space", button) << QString::fromLatin1(button) << int(Qt::Key_Space) << 1;
            QTest::addRow("%s Escape", button) << QString::fromLatin1(button) << int(Qt::Key_Escape) << 0;
        }
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, clicks);
        auto image = create();
        image->publishingInterval()->setValue(image->publishingInterval()->value() + 300);
        QVERIFY(image->applyButton()->isEnabled());
        auto* target = image->findChild<QPushButton*>(button);
        QVERIFY(target);
        image->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(image.get()));
        image->samplingInterval()->setFocus();
        for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(target));
        QSignalSpy clicked(target, &QPushButton::clicked);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(clicked.count(), clicks);
        // Without a node neither button talks to a server: the press shows at once.
        if (button == QLatin1String("pushButton_apply"))
            QCOMPARE(image->applyButton()->isEnabled(), clicks == 0);
        else
            QCOMPARE(image->contentLabel()->text().isEmpty(), clicks == 1);
    }

    // The saved node comes back with the server's next connected status; an unknown server stays inert.
    void saveAndRestore()
    {
        const QString file = m_dir.filePath(QStringLiteral("project.ini"));
        {
            auto image = create();
            drop(image.get(), "Images.Png");
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Document0"));
            image->saveDocument(&settings);
        }
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document0"));
        QCOMPARE(settings.value(QStringLiteral("NodeId")).toString(), QStringLiteral("ns=%1;s=Images.Png").arg(m_ns));

        auto restored = create();
        restored->restoreDocument(&settings, {{1, 1}});
        QCOMPARE(restored->nodeId(), node("Images.Png"));
        QCOMPARE(restored->serverId(), qint64(1));
        QVERIFY(!restored->hasSubscription());
        m_plugin->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(restored.get()));
        QVERIFY(restored->hasSubscription());
        QVERIFY(waitFrames(restored.get(), 2));

        // The saved server id 1 is not in the loaded project: no server, whatever id 0 is.
        auto orphan = create();
        orphan->restoreDocument(&settings, {{0, 0}});
        QCOMPARE(orphan->serverId(), qint64(-1));
        m_plugin->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        m_plugin->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        // Nothing was queued for it: no subscription now or later.
        QVERIFY(!orphan->hasSubscription());
        QVERIFY(restored->hasSubscription());
    }

    // A server that refuses the subscription (it takes one only, another viewer holds it): the node
    // stays, the refusal is logged, and the server's next connect subscribes it.
    void refusedSubscriptionKeepsTheNode()
    {
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start(
            {"--max-subscriptions", "1", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"}, &error);
        QVERIFY2(server, error.c_str());
        UaClientSdk::UaSession session;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "image-refused").isGood());
        }
        QCOMPARE(namespaceIndex(session), m_ns);
        UaClientSdk::UaSession* shared = m_app->m_session;
        m_app->m_session = &session;
        const auto back = qScopeGuard([this, shared, &session] {
            m_app->m_session = shared;
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        });
        auto holder = create();
        drop(holder.get(), "Images.Png");
        QVERIFY(holder->hasSubscription());

        auto image = create();
        const int from = m_app->lines().size();
        drop(image.get(), "Images.Png");
        QCOMPARE(image->nodeId(), node("Images.Png"));
        QCOMPARE(image->serverId(), qint64(1));
        QVERIFY(!image->hasSubscription());
        QCOMPARE(logged(from, 100), QStringList{QStringLiteral("CreateSubscription failed: BadTooManySubscriptions")});

        holder->clear();
        QVERIFY(waitIdle(holder.get()));
        image->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(image.get()));
        QVERIFY(image->hasSubscription());
        QVERIFY(waitFrames(image.get(), 2));
        image->clear();
        QVERIFY(waitIdle(image.get()));
    }

    // A server that refuses to change the subscription and its item: Apply's refusal is logged, and
    // the edited intervals stay pending with Apply enabled, as before the click.
    void refusedApplyKeepsTheEditPending()
    {
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js",
            "--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_da/refusing_server.js"}, &error);
        QVERIFY2(server, error.c_str());
        UaClientSdk::UaSession session;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "image-apply-refused").isGood());
        }
        QCOMPARE(namespaceIndex(session), m_ns);
        UaClientSdk::UaSession* shared = m_app->m_session;
        m_app->m_session = &session;
        const auto back = qScopeGuard([this, shared, &session] {
            m_app->m_session = shared;
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        });
        auto image = create();
        drop(image.get(), "Images.Png");
        QVERIFY(image->hasSubscription());
        const double publishing = image->publishingInterval()->value() + 300;
        image->publishingInterval()->setValue(publishing);
        QVERIFY(image->applyButton()->isEnabled());
        const int from = m_app->lines().size();
        QSignalSpy idle(image.get(), &QzenImage::idle);
        image->applyButton()->click();
        QVERIFY(idle.wait(20000));
        const QStringList errors = logged(from, 100);
        QVERIFY2(errors.filter(QStringLiteral("ModifySubscription failed")).size() == 1, qPrintable(errors.join('\n')));
        QCOMPARE(image->publishingInterval()->value(), publishing);
        QVERIFY(image->applyButton()->isEnabled());
        image->clear();
        QVERIFY(waitIdle(image.get()));
    }

    // Statuses again before the work of the first ended (a session that drops and comes back):
    // one subscription, frames come, the revised intervals shown stay.
    void statusAgainWhileSubscribing_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("connected twice") << QList<int>{QzenConnected, QzenConnected};
        QTest::newRow("interrupted and back") << QList<int>{QzenConnected, QzenConnectionInterrupted, QzenConnected};
        QTest::newRow("disconnected twice, back") << QList<int>{QzenDisconnected, QzenDisconnected, QzenConnected};
    }
    void statusAgainWhileSubscribing()
    {
        QFETCH(QList<int>, statuses);
        const QString file = m_dir.filePath(QStringLiteral("again.ini"));
        {
            auto image = create();
            drop(image.get(), "Images.Png");
            QSettings settings(file, QSettings::IniFormat);
            image->saveDocument(&settings);
        }
        QSettings settings(file, QSettings::IniFormat);
        auto image = create();
        image->restoreDocument(&settings, {{1, 1}});
        image->publishingInterval()->setValue(333);
        for (int status : statuses) m_plugin->sessionStatusChanged(1, QzenConnectionStatus(status), NamespaceMap());
        QVERIFY(waitIdle(image.get()));
        QVERIFY(image->hasSubscription());
        QVERIFY(waitFrames(image.get(), 2));
        QVERIFY(image->publishingInterval()->value() > 0);
        QVERIFY(!image->applyButton()->isEnabled());
    }

    // A disconnect drops the subscription, the next connect makes it anew. On a server and session
    // of its own: the restart leaves the shared ones as they were.
    void comesBackAfterAServerRestart()
    {
        using UaClientSdk::UaClient;
        const std::vector<std::string> options = {"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"};
        std::string error;
        kestrova::test::TestServerLease server(options);
        QVERIFY2(server, server.error().c_str());
        kestrova::test::SessionStatusLog reported;
        UaClientSdk::UaSession session;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed allowed; // the test's own connect
            const UaStatus status = kestrova::test::connectPlainSession(session, server->endpointUrl(), "image-restart", &reported);
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
        }
        QCOMPARE(namespaceIndex(session), m_ns);
        m_app->m_session = &session;
        auto restore = qScopeGuard([this, &session] {
            m_app->m_session = m_session.get();
            kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
            UaClientSdk::ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        });
        const auto pump = [] { QCoreApplication::processEvents(); };

        auto image = create();
        drop(image.get(), "Images.Png");
        QVERIFY(waitFrames(image.get(), 2));
        const int port = server->port();
        const size_t before = reported.mark();
        server->kill();
        // Until its watchdog read fails the session still says Connected: wait for its report.
        const size_t lost = reported.waitForOtherThan(UaClient::Connected, before, 60000, pump);
        QVERIFY2(lost, reported.text().c_str());
        m_plugin->sessionStatusChanged(1, QzenDisconnected, NamespaceMap());
        QVERIFY(waitIdle(image.get()));
        QVERIFY(!image->hasSubscription());

        server.replace(TestServer::start({"--port", std::to_string(port), options[0], options[1]}, &error));
        QVERIFY2(server, error.c_str());
        QVERIFY2(reported.waitFor(UaClient::Connected, lost, 60000, pump), reported.text().c_str());
        QCOMPARE(session.connectionStatus(), UaClient::Connected);
        m_plugin->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(image.get()));
        QVERIFY(image->hasSubscription());
        QVERIFY(waitFrames(image.get(), 2));
    }

    // A failed status arrives inside the subscription's callback: the rebuild (delete, create) runs on
    // the worker and does not wait for that callback.
    void rebuildsAfterAFailedStatus()
    {
        auto image = create();
        drop(image.get(), "Images.Png");
        QVERIFY(waitFrames(image.get(), 1));
        QSignalSpy idle(image.get(), &QzenImage::idle);
        std::unique_ptr<QThread> sdkThread(QThread::create([&image]() { image->subscriptionFailed(); }));
        sdkThread->start();
        QVERIFY(sdkThread->wait(5000));
        QVERIFY(idle.wait(20000));
        QVERIFY(image->hasSubscription());
        QVERIFY(waitFrames(image.get(), 2));
    }

    // The document goes while the server holds the read of a node shown in it, and goes on while
    // the destructor waits for that read: its result no longer runs on the document going, which
    // would mark the project modified and subscribe again after the document's last deletion.
    void closedWhileAShownNodeIsReadChangesNothing()
    {
        auto image = create();
        QVERIFY(image);
        const int from = m_app->lines().size();
        const int modified = m_app->m_modified;
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        image->showNode(1, node("Images.Png"));
        // The read is on its way to the paused server.
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        // Its answer comes while the destructor waits (bounded by the call time-out, far longer).
        m_server->resume();
        image.reset();
        QCOMPARE(m_app->m_modified, modified);
        const auto lines = m_app->lines();
        for (int i = from; i < lines.size(); ++i)
            QVERIFY2(!lines[i].text.contains(QLatin1String("CreateSubscription")), qPrintable(lines[i].text));
    }

    // Clear pressed while a dropped node is still being read: the viewer stays empty when the read
    // comes back, instead of subscribing the node the user cleared away.
    void clearedWhileADroppedNodeIsRead()
    {
        auto image = create();
        QVERIFY(image);
        const auto resume = qScopeGuard([this] { m_server->resume(); });
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        image->showNode(1, node("Images.Png"));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        const int modified = m_app->m_modified;
        image->clear();
        QSignalSpy idle(image.get(), &QzenImage::idle);
        m_server->resume();
        QVERIFY(idle.wait(60000));
        QCOMPARE(image->serverId(), qint64(-1));
        QVERIFY(image->nodeId().isNullId());
        QVERIFY(!image->hasSubscription());
        QCOMPARE(m_app->m_modified, modified);
        QCOMPARE(image->infoLabel()->text(), QStringLiteral("FPS: -\nFrameSize: -"));
    }

    // Intervals edited, and applied, while a dropped node is still being read: the subscription the
    // drop makes takes them, instead of the values the fields held at the drop.
    void intervalsChangedWhileADroppedNodeIsRead_data()
    {
        QTest::addColumn<bool>("applied");
        QTest::newRow("applied") << true;
        QTest::newRow("edited only") << false;
    }
    void intervalsChangedWhileADroppedNodeIsRead()
    {
        QFETCH(bool, applied);
        auto image = create();
        QVERIFY(image);
        const auto resume = qScopeGuard([this] { m_server->resume(); });
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        image->showNode(1, node("Images.Png"));
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        image->publishingInterval()->setValue(700);
        QVERIFY(image->applyButton()->isEnabled());
        if (applied)
            image->applyButton()->click();
        QSignalSpy idle(image.get(), &QzenImage::idle);
        m_server->resume();
        QVERIFY(idle.wait(60000));
        QVERIFY(image->hasSubscription());
        QCOMPARE(image->publishingInterval()->value(), 700.0);
        QVERIFY(!image->applyButton()->isEnabled());
    }

    // Clear pressed while a change of the intervals, or the subscription of a restored node, is still
    // on its way: the fields keep the defaults Clear put there, and Apply stays off.
    void clearedWhileAChangeIsSent_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::newRow("apply") << false;
        QTest::newRow("connected") << true;
    }
    void clearedWhileAChangeIsSent()
    {
        QFETCH(bool, restored);
        auto image = create();
        if (restored) {
            QSettings saved(m_dir.filePath(QStringLiteral("cleared.ini")), QSettings::IniFormat);
            saved.setValue(QStringLiteral("ProjectServerId"), 1u);
            saved.setValue(QStringLiteral("NodeId"), QStringLiteral("ns=%1;s=Images.Png").arg(m_ns));
            image->restoreDocument(&saved, {{1, 1}});
        } else {
            drop(image.get(), "Images.Png");
        }
        const auto resume = qScopeGuard([this] { m_server->resume(); });
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        m_server->pause();
        image->publishingInterval()->setValue(700);
        image->samplingInterval()->setValue(350);
        if (restored)
            image->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        else
            image->applyButton()->click();
        QVERIFY(QTest::qWaitFor([callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        image->clear();
        QCOMPARE(image->publishingInterval()->value(), 0.0);
        QSignalSpy idle(image.get(), &QzenImage::idle);
        m_server->resume();
        QVERIFY(idle.wait(60000));
        QVERIFY(!image->hasSubscription());
        QCOMPARE(image->publishingInterval()->value(), 0.0);
        QCOMPARE(image->samplingInterval()->value(), 0.0);
        QVERIFY(!image->applyButton()->isEnabled());
    }

    // A reconnect whose namespace table changed: the node follows its namespace to the new index,
    // and a namespace the server no longer has clears the viewer.
    void namespaceTableChanged()
    {
        auto image = create();
        drop(image.get(), "Images.Png");
        NamespaceMap moved;
        moved.insert(0, 0);
        moved.insert(m_ns, OpcUa_UInt16(m_ns + 1));
        image->sessionStatusChanged(1, QzenConnected, moved);
        QVERIFY(waitIdle(image.get()));
        QCOMPARE(image->nodeId(), UaNodeId(UaString("Images.Png"), OpcUa_UInt16(m_ns + 1)));
        NamespaceMap gone;
        gone.insert(0, 0);
        image->sessionStatusChanged(1, QzenConnected, gone);
        QVERIFY(waitIdle(image.get()));
        QCOMPARE(image->serverId(), qint64(-1));
        QVERIFY(image->nodeId().isNullId());
        QVERIFY(!image->hasSubscription());
    }

    // The subscription is made but its item refused (the restored node is gone from the server):
    // the subscription goes again, the node stays, and both outcomes are logged.
    void itemRefusedAfterTheSubscription()
    {
        QSettings saved(m_dir.filePath(QStringLiteral("gone.ini")), QSettings::IniFormat);
        saved.setValue(QStringLiteral("ProjectServerId"), 1u);
        saved.setValue(QStringLiteral("NodeId"), QStringLiteral("ns=%1;s=Images.Gone").arg(m_ns));
        auto image = create();
        image->restoreDocument(&saved, {{1, 1}});
        const int from = m_app->lines().size();
        image->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(image.get()));
        QVERIFY(!image->hasSubscription());
        QCOMPARE(image->nodeId(), node("Images.Gone"));
        QCOMPARE(logged(from, 100), QStringList{QStringLiteral("CreateMonitoredItems failed: BadNodeIdUnknown")});
        QCOMPARE(logged(from, 30).filter(QStringLiteral("DeleteSubscription succeeded")).size(), 1);
    }

    // A second image node of the same server keeps the subscription and takes the new item; the
    // revised intervals are shown with their exact texts.
    void secondNodeOfTheSameServer()
    {
        auto image = create();
        drop(image.get(), "Images.Png");
        image->publishingInterval()->setValue(123.45);
        QSignalSpy idle(image.get(), &QzenImage::idle);
        image->applyButton()->click();
        QVERIFY(idle.wait(20000));
        QCOMPARE(image->publishingInterval()->value(), 123.45);
        const int from = m_app->lines().size();
        drop(image.get(), "Images.NotImage");
        QVERIFY(image->hasSubscription());
        QCOMPARE(image->nodeId(), node("Images.NotImage"));
        const QStringList info = logged(from, 30);
        QVERIFY2(info.filter(QStringLiteral("Subscription")).isEmpty(), qPrintable(info.join('\n')));
        QCOMPARE(info.filter(QStringLiteral("DeleteMonitoredItems succeeded")).size(), 1);
        QCOMPARE(info.filter(QStringLiteral("CreateMonitoredItems succeeded")).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(logged(from, 50).contains(QStringLiteral("Received ByteArray does not contain an image")), 20000);
    }

    // A node of another server dropped on a subscribed viewer: the first server's subscription is
    // deleted there, and the new server's frames are shown.
    void nodeOfAnotherServer()
    {
        kestrova::test::TestServerLease server({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"});
        QVERIFY2(server, server.error().c_str());
        UaClientSdk::UaSession session;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "image-second").isGood());
        }
        QCOMPARE(namespaceIndex(session), m_ns);
        m_app->m_second = &session;
        const auto back = qScopeGuard([this, &session] {
            m_app->m_second = nullptr;
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        });
        auto image = create();
        drop(image.get(), "Images.Png");
        QVERIFY(image->hasSubscription());
        const int from = m_app->lines().size();
        QSignalSpy idle(image.get(), &QzenImage::idle);
        image->showNode(2, node("Images.Png"));
        QVERIFY(idle.wait(30000));
        QCOMPARE(image->serverId(), qint64(2));
        QVERIFY(image->hasSubscription());
        const QStringList info = logged(from, 30);
        QCOMPARE(info.filter(QStringLiteral("DeleteSubscription succeeded")).size(), 1);
        QCOMPARE(info.filter(QStringLiteral("CreateSubscription succeeded")).size(), 1);
        QVERIFY(logged(from, 100).isEmpty());
        QVERIFY(waitFrames(image.get(), 2));
        image->clear();
        QVERIFY(waitIdle(image.get()));
    }

    // A frame that is no image names the server its subscription is on; one that comes from the
    // first server's subscription after the viewer moved to another server is not taken for the
    // new server's (neither shown nor logged under it).
    void framesNameTheServerTheyCameFrom()
    {
        kestrova::test::TestServerLease server({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/method_nodes.js"});
        QVERIFY2(server, server.error().c_str());
        UaClientSdk::UaSession session;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "image-second").isGood());
        }
        m_app->m_second = &session;
        const auto back = qScopeGuard([this, &session] {
            m_app->m_second = nullptr;
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        });
        const auto warnedBy = [this](int from) {
            QList<int> servers;
            const auto lines = m_app->lines();
            for (int i = from; i < lines.size(); ++i)
                if (lines[i].text == QLatin1String("Received ByteArray does not contain an image"))
                    servers << lines[i].projectServerId;
            return servers;
        };
        auto image = create();
        int from = m_app->lines().size();
        drop(image.get(), "Images.Png");
        QVERIFY(waitFrames(image.get(), 1));
        // A node that does not change: its one frame is no image.
        QSignalSpy idle(image.get(), &QzenImage::idle);
        image->showNode(2, node("Images.NotImage"));
        QVERIFY(idle.wait(30000));
        QCOMPARE(image->serverId(), qint64(2));
        QTRY_COMPARE_WITH_TIMEOUT(warnedBy(from), QList<int>{2}, 20000);
        from = m_app->lines().size();
        const int shown = image->framesShown();
        const auto notImage = [](OpcUa_UInt32 handle, QzenImage* target) {
            UaMonitoredItemNotifications notifications;
            notifications.allocate(1);
            const UaByteString bytes(5, reinterpret_cast<const OpcUa_Byte*>("bytes"));
            UaVariant value;
            value.assignByteString(bytes);
            value.copyOut(&notifications[0].Value.Value);
            target->dataChange(handle, notifications, UaDiagnosticInfos());
        };
        // Late, from the first server's subscription; each frame handled at once (the slot takes
        // the frame the data change stored, before another replaces it).
        notImage(1, image.get());
        image->newImageSlot();
        QCOMPARE(image->framesShown(), shown);
        // From the shown server's subscription.
        QCOMPARE(warnedBy(from), QList<int>());
        notImage(2, image.get());
        image->newImageSlot();
        QCOMPARE(warnedBy(from), QList<int>{2});
        image->clear();
        QVERIFY(waitIdle(image.get()));
    }

    // Closing the document deletes its subscription on the server.
    void closingDeletesTheSubscription()
    {
        auto image = create();
        drop(image.get(), "Images.Png");
        QVERIFY(image->hasSubscription());
        const int from = m_app->lines().size();
        image.reset();
        QCOMPARE(logged(from, 30).filter(QStringLiteral("DeleteSubscription succeeded")).size(), 1);
    }

    // The document goes while the server holds a change of its intervals, longer than the
    // document's bounded waits: the change goes on past the document on the subscription state it
    // holds, never on the freed document (shows under valgrind or a sanitizer).
    void aChangeRunningPastTheDocumentEndsOnItsOwnState()
    {
        const QMap<QString, QVariant> settings = m_app->m_settings;
        const auto restore = qScopeGuard([this, settings] {
            m_server->resume();
            m_app->m_settings = settings;
        });
        // The change keeps the call time-out it was posted with; the destructor waits 1 s.
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        auto image = create();
        QVERIFY(image);
        drop(image.get(), "Images.Png");
        QVERIFY(image->hasSubscription());
        m_server->pause();
        image->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBox_samplingInterval"))->setValue(500);
        image->findChild<QPushButton*>(QStringLiteral("pushButton_apply"))->click();
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
        image.reset();
        // The document's worker gave up on the held call: it still runs.
        QVERIFY(!QzenWorker::waitForGivenUp(0));
        m_server->resume();
        QVERIFY(QzenWorker::waitForGivenUp(60000));
    }

    // Two documents of one server, a third closed between them: one disconnect ends both
    // subscriptions, one connect makes both anew.
    void oneEventReachesEveryOpenDocumentOfTheServer()
    {
        auto first = create();
        auto closed = create();
        auto second = create();
        drop(first.get(), "Images.Png");
        drop(second.get(), "Images.Png");
        closed.reset();
        QVERIFY(first->hasSubscription() && second->hasSubscription());
        QSignalSpy firstIdle(first.get(), &QzenImage::idle);
        QSignalSpy secondIdle(second.get(), &QzenImage::idle);
        m_plugin->sessionStatusChanged(1, QzenDisconnected, NamespaceMap());
        QVERIFY(firstIdle.size() > 0 || firstIdle.wait(20000));
        QVERIFY(secondIdle.size() > 0 || secondIdle.wait(20000));
        QVERIFY(!first->hasSubscription());
        QVERIFY(!second->hasSubscription());
        QCOMPARE(m_plugin->documentCount(), 2);
        m_plugin->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QVERIFY(waitFrames(first.get(), 2));
        QVERIFY(waitFrames(second.get(), 2));
    }

    // A document closed while an earlier one handles a forwarded event is not called any more.
    void skipsADocumentClosedDuringTheEvent()
    {
        auto first = create();
        QPointer<QzenImage> second = create().release();
        QSettings saved(m_dir.filePath(QStringLiteral("closed-meanwhile.ini")), QSettings::IniFormat);
        saved.setValue(QStringLiteral("ProjectServerId"), 7u);
        saved.setValue(QStringLiteral("NodeId"), QStringLiteral("ns=1;s=Gone"));
        first->restoreDocument(&saved, {{7, 7}});
        first->publishingInterval()->setValue(500);
        // Clearing the first document resets its interval field: the second closes then.
        connect(first->publishingInterval(), qOverload<double>(&QDoubleSpinBox::valueChanged), this, [&second] {
            delete second.data();
        });
        m_plugin->serverRemoved(7);
        QVERIFY(second.isNull());
        QCOMPARE(first->serverId(), qint64(-1));
        QCOMPARE(m_plugin->documentCount(), 1);
    }

    // A closed tab leaves the list at the next event; the others still get it.
    void shedsClosedDocuments()
    {
        auto kept = create();
        auto closed = create();
        const int before = m_plugin->documentCount();
        closed.reset();
        m_plugin->sessionStatusChanged(7, QzenConnected, NamespaceMap());
        QVERIFY(m_plugin->documentCount() < before);
    }
};

KESTROVA_GUI_TEST_MAIN(ImageViewerTest)
#include "imageviewer_test.moc"
