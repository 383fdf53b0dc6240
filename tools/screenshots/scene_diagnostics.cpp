// The server diagnostics view against the test server: the Server Information tab and the
// Session Diagnostics tab with the client's own session picked.
#include "scene.h"

#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenserverdiagnosticwidget.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTreeWidget>

#include <memory>

namespace {

// Maps server id 0 to the one session it owns, and every other id to null.
class DiagnosticsApp : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 0 ? m_session.get() : nullptr; }
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

// Processes events between checks, as the results are delivered through the event loop. Gives up
// after 30 seconds and returns false if the condition still does not hold.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// One test server and session for both scenes.
DiagnosticsApp* sceneApp()
{
    static std::unique_ptr<kestrova::test::TestServer> server;
    static DiagnosticsApp app;
    // When both scenes run in one process, the second reuses the connected session instead of
    // starting another server.
    if (app.m_session)
        return &app;
    UaStackSetup::initialize();
    std::string error;
    server = kestrova::test::TestServer::start(
        {"--extension", KESTROVA_SOURCE_DIR "/tests/server/diagnostics_nodes.js"}, &error);
    if (!server) {
        std::fprintf(stderr, "diagnostics: test server: %s\n", error.c_str());
        return nullptr;
    }
    app.m_session = std::make_unique<UaClientSdk::UaSession>();
    if (!kestrova::test::connectPlainSession(*app.m_session, server->endpointUrl(), "Kestrova").isGood())
        return nullptr;
    // Registered under id 0 to match DiagnosticsApp::session(), and only after the connection has
    // succeeded.
    app.addServer(0, QStringLiteral("Kestrova Test Server"));
    return &app;
}

// Each scene gets a new widget on the shared session, because main deletes the widget after taking
// its picture.
QzenServerDiagnosticWidget* sceneView()
{
    DiagnosticsApp* app = sceneApp();
    if (!app)
        return nullptr;
    auto* view = new QzenServerDiagnosticWidget(app);
    view->resize(900, 800);
    // The subscription is awaited first, since the service may also be idle before it has begun
    // any work. The second wait then covers the reads that follow.
    waitUntil([view]() { return view->service()->hasSubscription(); });
    waitUntil([view]() { return view->service()->idle(); });
    return view;
}

} // namespace

KESTROVA_SCENE(diagnostics_information)
{
    QzenServerDiagnosticWidget* view = sceneView();
    if (view)
        view->tabs()->setCurrentIndex(1);
    return view;
}

KESTROVA_SCENE(diagnostics_sessions)
{
    QzenServerDiagnosticWidget* view = sceneView();
    if (!view)
        return nullptr;
    view->tabs()->setCurrentIndex(2);
    QTreeWidget* sessions = view->tree(QStringLiteral("treeWidget_sessions"));
    // The tree is filled after its tab is opened, so the search below would find nothing without
    // this wait.
    waitUntil([sessions]() { return sessions->topLevelItemCount() > 0; });
    for (int i = 0; i < sessions->topLevelItemCount(); ++i) {
        // Only the end of the label is compared, because the session's name comes before it.
        if (sessions->topLevelItem(i)->text(0).endsWith(QStringLiteral(" (Current session)")))
            sessions->setCurrentItem(sessions->topLevelItem(i));
    }
    // Selecting a session can start further reads, so the service has to come to rest again before
    // the picture.
    waitUntil([view]() { return view->service()->idle(); });
    return view;
}
