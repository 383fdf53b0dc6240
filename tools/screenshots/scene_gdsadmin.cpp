// The GDS configuration view against the test server's certificate directory with the GDS
// extension: the certificate groups and three registered applications, one of them shown, and a
// push server of the agent (gdsadmin); the certificate authority branch with the signing CA's page
// (gdsca); the pending lists switched on (gdspending).
#include "scene.h"

#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzengdsconfigwidget.h>
#include <qzengdsservice.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <app/qzenini.h>

#include <memory>

namespace {

// Here the GDS has server id 0, and sceneApp() registers the server under the same id. Other ids
// have no session.
class GdsApp : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 0 ? m_session.get() : nullptr; }
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

// Handles events until the condition holds or 60 s have passed, and returns the condition's final
// state. The scenes below do not look at that result: after a timeout they carry on with what the
// view holds by then.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Gives the three scenes one test server and one session, started by the first scene that asks.
// Later calls return the same application, so what one scene registers is registered on the server
// the others use.
GdsApp* sceneApp()
{
    // Static objects are destroyed in reverse order, so with the server declared first the
    // application closes its session before the server goes.
    static std::unique_ptr<kestrova::test::TestServer> server;
    static GdsApp app;
    if (app.m_session)
        return &app;
    UaStackSetup::initialize();
    std::string error;
    server = kestrova::test::TestServer::start({"--extension", KESTROVA_SOURCE_DIR "/tests/server/gds_directory.js",
                                                "--extension", KESTROVA_SOURCE_DIR "/tests/server/server_objects.js",
                                                "--extension", KESTROVA_SOURCE_DIR "/tests/server/gds_admin.js",
                                                "--extension", KESTROVA_SOURCE_DIR "/tests/server/gds_extension.js"},
                                               &error);
    if (!server) {
        std::fprintf(stderr, "gdsadmin: test server: %s\n", error.c_str());
        return nullptr;
    }
    app.m_session = std::make_unique<UaClientSdk::UaSession>();
    if (!kestrova::test::connectPlainSession(*app.m_session, server->endpointUrl(), "Kestrova").isGood())
        return nullptr;
    app.addServer(0, QStringLiteral("Plant GDS"));
    return &app;
}

// A view of the scene's GDS once its tree is filled.
QzenGDSConfigWidget* openView(GdsApp* app)
{
    // Static, so the directory is still there while the returned view uses its agent file. It is
    // separate from the directory of the gdsadmin scene, whose push server entry therefore does
    // not appear in these views.
    static QTemporaryDir agentDir;
    auto* view = new QzenGDSConfigWidget(app, nullptr, agentDir.filePath(QStringLiteral("gdsagent.ini")));
    view->resize(900, 700);
    waitUntil([view]() { return view->hasGds() && view->service()->idle(); });
    // Expanding reaches only items that exist, hence the wait for the GDS and an idle service
    // first.
    view->form().treeWidget->expandAll();
    return view;
}

} // namespace

// Writes the agent file, opens the view on it, registers three applications through the view's own
// service, and refreshes the tree to select the first one registered.
KESTROVA_SCENE(gdsadmin)
{
    GdsApp* app = sceneApp();
    if (!app)
        return nullptr;
    static QTemporaryDir agentDir;
    const QString agentFile = agentDir.filePath(QStringLiteral("gdsagent.ini"));
    {
        // The inner block ends the life of the QSettings object, whose destructor writes the
        // values to disk. The view built below can then read them from the file.
        QSettings settings(agentFile, QzenIni::settingsFormat());
        settings.setValue(QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Line 1 Press"));
        settings.setValue(QStringLiteral("PushServers/PushServer1/ApplicationUri"), QStringLiteral("urn:plant:line1:press"));
        settings.setValue(QStringLiteral("PushServers/PushServer1/GDS"), QStringLiteral("GdsServer1"));
    }
    auto* view = new QzenGDSConfigWidget(app, nullptr, agentFile);
    view->resize(900, 700);
    waitUntil([view]() { return view->service()->idle(); });
    const struct { const char* uri; const char* name; } applications[] = {
        {"urn:plant:line1:press", "Line 1 Press"}, {"urn:plant:line1:robot", "Line 1 Robot"},
        {"urn:plant:line1:panel", "Line 1 Panel"}};
    // Registrations answer through callbacks. Each callback counts whatever its result says, so
    // the wait ends on three answers, not on three successes.
    int done = 0;
    for (const auto& application : applications) {
        QzenGdsPushRequest request;
        request.endpointUrl = QStringLiteral("opc.tcp://press.line1:4840");
        request.applicationUri = QLatin1String(application.uri);
        request.applicationName = QLatin1String(application.name);
        request.productUri = QStringLiteral("urn:plant:product");
        request.discoveryUrls = QStringList{QStringLiteral("opc.tcp://%1:4840").arg(QString::fromLatin1(application.name).section(QLatin1Char(0x20), 2).toLower())};
        view->service()->registerOnly(request, [&done](const QzenGdsPushResult&) { ++done; });
    }
    waitUntil([&done]() { return done == 3; });
    // The tree was filled before the registrations, so the view has to read the directory again to
    // list them.
    view->sltRefreshClicked();
    waitUntil([view]() { return view->hasGds() && view->service()->idle(); });
    QTreeWidgetItem* registered = view->item(QStringLiteral("Registered Applications"));
    if (registered->childCount() > 0)
        view->form().treeWidget->setCurrentItem(registered->child(0));
    view->form().treeWidget->expandAll();
    return view;
}

// Selects the certificate group called "Signing CA" by the text of its first column, then waits
// for the requests its page makes. If no group has that name, the selection stays as it was.
KESTROVA_SCENE(gdsca)
{
    GdsApp* app = sceneApp();
    if (!app)
        return nullptr;
    QzenGDSConfigWidget* view = openView(app);
    QTreeWidgetItem* groups = view->item(QStringLiteral("Certificate Groups"));
    for (int i = 0; i < groups->childCount(); ++i) {
        if (groups->child(i)->text(0) == QLatin1String("Signing CA"))
            view->form().treeWidget->setCurrentItem(groups->child(i));
    }
    waitUntil([view]() { return view->service()->idle(); });
    return view;
}

// Opens the page of pending requests, switches both lists on and fills them. The service is left
// to become idle after each step, so that a step starts from the finished result of the one
// before.
KESTROVA_SCENE(gdspending)
{
    GdsApp* app = sceneApp();
    if (!app)
        return nullptr;
    QzenGDSConfigWidget* view = openView(app);
    view->form().treeWidget->setCurrentItem(view->item(QStringLiteral("Pending Requests")));
    waitUntil([view]() { return view->service()->idle(); });
    for (QCheckBox* box : {view->form().checkBox_pend_app, view->form().checkBox_pend_req}) {
        // click() sends the clicked signal as a user's click does, which setChecked() would not.
        // The test before it matters because a click on a checked box would switch it off.
        if (!box->isChecked())
            box->click();
    }
    waitUntil([view]() { return view->service()->idle(); });
    view->showPendingLists();
    waitUntil([view]() { return view->service()->idle(); });
    if (view->form().treeWidget_pend_app->topLevelItemCount() > 0)
        view->form().treeWidget_pend_app->topLevelItem(0)->setSelected(true);
    return view;
}
