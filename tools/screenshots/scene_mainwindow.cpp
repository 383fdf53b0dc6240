// The main window connected to the demo server (the test server), its address space expanded one level.
#include "scene.h"
#include "testserver.h"

#include "shell/qzenkestrova.h"
#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastring.h>
#include <uaclient/uadiscovery.h>
#include <uawidgets/qzenquestions.h>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeView>

#include <memory>

namespace {

// Answers the first-start questions as a user accepting the proposals would.
class FirstStartAnswers : public QzenWidgetQuestions
{
public:
    // Presses the default button of a message, or Ok where the message names none.
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString&,
        QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        return defaultButton == QMessageBox::NoButton ? QMessageBox::Ok : defaultButton;
    }
    // The dialog is accepted without being opened. A certificate dialog first gets an organization
    // name. The result is read back from the dialog, so one whose accept() refuses its input is
    // not reported as accepted.
    int exec(QDialog* dialog) override
    {
        if (auto* certificate = qobject_cast<QzenNewCertificateDlg*>(dialog))
            certificate->setOrganization(QStringLiteral("Kestrova"));
        dialog->accept();
        return dialog->result();
    }
};

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Kept outside the scene so that the server runs on while the returned window is connected to it.
// Running the scene again starts a new server and then ends the old one.
std::unique_ptr<kestrova::test::TestServer> g_demoServer;

} // namespace

namespace screenshots {
// Initialises the UA stack and the certificate store once per process. Only success is remembered,
// so after a failure the next scene tries again.
bool startApplication()
{
    static bool started = false;
    if (started)
        return true;
    if (UaStackSetup::initialize() != 0)
        return false;
    FirstStartAnswers answers;
    // The answers object lives on this function's stack. It must be uninstalled before the return,
    // or later questions would go to a destroyed object.
    QzenQuestions::install(&answers);
    started = QzenPkiStoreManager::startUp(nullptr);
    QzenQuestions::install(nullptr);
    return started;
}
} // namespace screenshots

KESTROVA_SCENE(main_window_connected)
{
    if (!screenshots::startApplication())
        return nullptr;
    g_demoServer = kestrova::test::TestServer::start();
    if (!g_demoServer)
        return nullptr;
    UaEndpointDescriptions endpoints;
    UaClientSdk::UaDiscovery discovery;
    if (!discovery.getEndpoints(UaString(g_demoServer->endpointUrl().c_str()), endpoints).isGood() || !endpoints.length())
        return nullptr;
    // Stores the server's certificate among the trusted ones before the window connects. By then
    // the automatic answers are uninstalled, so a question about trust would find nobody to answer
    // it.
    QFile trusted(QzenPkiStoreManager::instance()->pkiPath() + QStringLiteral("/trusted/certs/demo.der"));
    if (trusted.open(QIODevice::WriteOnly))
        trusted.write(reinterpret_cast<const char*>(endpoints[0].ServerCertificate.Data),
            endpoints[0].ServerCertificate.Length);
    trusted.close();

    auto* window = new QzenKestrova;
    window->resize(1100, 760);
    window->show();
    window->handleCommandLine({QString::fromStdString(g_demoServer->endpointUrl())});
    window->setWindowModified(false);
    QzenProjectNodeServer* server = window->projectModel()->findServer(window->projectServerIds().value(0));
    // Connected is not enough, as the tree searched for below sits in the server's widget. If
    // either is missing after 30 s, the window is returned as it stands, not null.
    if (!server || !waitFor([server] { return server->connectionStatus() == QzenConnected && server->widget(); }, 30000))
        return window;
    auto* view = server->widget()->findChild<QTreeView*>();
    auto* model = view ? qobject_cast<QzenAddressSpaceModel*>(view->model()) : nullptr;
    if (model) {
        const QModelIndex root = model->index(0, 0);
        // Children arrive as they are browsed. The index of Objects, the first child of the root,
        // can be taken only when its row exists.
        waitFor([&] { return model->rowCount(root) >= 3; }, 10000);
        const QModelIndex objects = model->index(0, 0, root);
        view->expand(objects);
        // Rows may come in while browsing still runs, so the wait also asks that browsing has
        // ended.
        waitFor([&] { return model->rowCount(objects) > 0 && !model->isBrowsing(); }, 10000);
        view->setCurrentIndex(objects);
    }
    // The docks of the built-in plug-ins fill from the selection in the background.
    for (const char* dock : {"Attributes Dock Widget", "References Dock Widget"}) {
        // A dock that is not found is passed over, and one that stays empty costs 10 s at most.
        auto* dockWidget = window->findChild<QDockWidget*>(QLatin1String(dock));
        auto* tree = dockWidget ? dockWidget->findChild<QTreeView*>() : nullptr;
        if (tree)
            waitFor([tree] { return tree->model()->rowCount() > 0; }, 10000);
    }
    return window;
}

namespace screenshots {
// The connected main window of the scene above, for scenes that show one of its parts.
QWidget* connectedMainWindow()
{
    // Runs the whole scene again, with a new server and window. The caller owns the result, which
    // may be null or a window whose connection did not come up.
    return kestrovaScene_main_window_connected();
}
} // namespace screenshots
