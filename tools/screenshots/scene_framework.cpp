#include "scene.h"

#include "plugins/qzenplugindialog.h"
#include "plugins/qzenpluginmanager.h"
#include "shell/qzencustomnodeiddialog.h"
#include "shell/qzenhelpviewer.h"
#include "shell/qzenhelpwindow.h"
#include "shell/qzenupdatedialog.h"
#include "shell/qzenversiondialog.h"

#include <app/qzenapplicationinterface.h>

#include <uabase/uanodeid.h>
#include <uabase/uastring.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

// Settings give back the caller's default. Id 1 is named "Demo Server" and other ids "Plant
// Floor", so the node dialog's selected id 2 reads "Plant Floor".
class SceneApp : public QzenApplicationInterface
{
public:
    QVariant setting(const QString&, const QVariant& defaultValue) const override { return defaultValue; }
    QList<quint32> projectServerIds() const override { return {1, 2}; }
    QString serverName(quint32 id) const override
    {
        return id == 1 ? QStringLiteral("Demo Server") : QStringLiteral("Plant Floor");
    }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    void log(int, const QString&, int, const QString&) override {}
};

} // namespace

KESTROVA_SCENE(custom_node_dialog)
{
    static SceneApp app;
    auto* dialog = new QzenCustomNodeIdDialog(&app);
    dialog->selectServerId(2);
    dialog->setNodeId(UaNodeId(UaString("Line1.Pump.Temperature"), 2));
    return dialog;
}

KESTROVA_SCENE(custom_node_dialog_no_server)
{
    // A typed null pointer passes the constructor an application pointer that is null, which is
    // the case this scene shows.
    static SceneApp* none = nullptr;
    return new QzenCustomNodeIdDialog(none);
}

// The plug-ins the application links, as the main window loads them.
KESTROVA_SCENE(plugin_dialog)
{
    static SceneApp app;
    static QzenPluginManager manager;
    // Initialising a static runs the lambda once, so the plug-ins are not loaded a second time if
    // the scene is called again.
    static const bool loaded = [] {
        manager.loadPlugins(&app);
        return true;
    }();
    Q_UNUSED(loaded);
    return new QzenPluginDialog(&manager);
}

KESTROVA_SCENE(update_dialog)
{
    return new QzenUpdateDialog;
}

KESTROVA_SCENE(about_box)
{
    return new QzenVersionDialog;
}

// The manual as the application shows it: its window with contents and index, the first page open.
KESTROVA_SCENE(help_viewer)
{
    const QString copy = QDir::homePath() + QStringLiteral("/kestrova.qhc");
    // QFile::copy does not overwrite an existing file, so a copy left by an earlier run has to go
    // first.
    QFile::remove(copy);
    QFile::copy(QzenHelpViewer::collectionFile(), copy);
    QDir::home().mkdir(QStringLiteral("help"));
    QFile::copy(QFileInfo(QzenHelpViewer::collectionFile()).absolutePath() + QStringLiteral("/help/kestrova.qch"),
        QDir::homePath() + QStringLiteral("/help/kestrova.qch"));
    // The manual's own window, opened on the page it opens first.
    auto* window = new QzenHelpWindow(copy);
    QEventLoop loop;
    QObject::connect(window->viewer(), &QWebView::loadFinished, &loop, &QEventLoop::quit);
    // Ends the loop after 20 s if loadFinished does not arrive; the window is returned in both
    // cases.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return window;
}

