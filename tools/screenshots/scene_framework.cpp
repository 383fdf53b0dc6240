#include "scene.h"

#include "plugins/qzenplugindialog.h"
#include "plugins/qzenpluginmanager.h"
#include "shell/qzencustomnodeiddialog.h"
#include "shell/qzenhelpviewer.h"
#include "shell/qzenupdatedialog.h"
#include "shell/qzenversiondialog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenplugininterface.h>

#include <uabase/uanodeid.h>
#include <uabase/uastring.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QSplitter>
#include <QTimer>

namespace {

// Plug-ins of the scenes take every application event and do nothing with it.
class SceneAppEvents : public QzenAppEventInterface
{
public:
    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int, const UaNodeId&, int, const UaNodeId&) override {}
    void sessionStatusChanged(unsigned int, QzenConnectionStatus, const NamespaceMap&) override {}
    void serverRemoved(unsigned int) override {}
    void saveProject(QSettings*) override {}
    void loadProject(QSettings*, const QMap<int, int>&) override {}
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}
};

class SceneDocumentPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public SceneAppEvents
{
    Q_OBJECT
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    explicit SceneDocumentPlugin(const QString& name, const QStringList& types) : m_name(name), m_types(types) {}
    void initialize(QzenApplicationInterface*) override {}
    QString name() const override { return m_name; }
    void cleanup() override {}
    QStringList documentTypes() const override { return m_types; }
    QWidget* createDocument(const QString&, QWidget*) override { return nullptr; }

private:
    QString m_name;
    QStringList m_types;
};

class SceneDockPlugin : public QObject, public QzenPluginInterface, public SceneAppEvents
{
    Q_OBJECT
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface)
public:
    explicit SceneDockPlugin(const QString& name) : m_name(name) {}
    void initialize(QzenApplicationInterface*) override {}
    QString name() const override { return m_name; }
    void cleanup() override {}

private:
    QString m_name;
};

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
    static SceneApp* none = nullptr;
    return new QzenCustomNodeIdDialog(none);
}

KESTROVA_SCENE(plugin_dialog)
{
    static QzenPluginManager manager;
    if (manager.pluginKeys().isEmpty()) {
        manager.loadPlugin(new SceneDockPlugin(QStringLiteral("Attributes")), nullptr, true, QString());
        manager.loadPlugin(new SceneDocumentPlugin(QStringLiteral("Data Access"), {QStringLiteral("Data Access View")}),
            nullptr, true, QString());
        manager.loadPlugin(new SceneDocumentPlugin(QStringLiteral("Performance"), {QStringLiteral("Performance View...")}),
            nullptr, true, QString());
        manager.loadPlugin(new SceneDockPlugin(QStringLiteral("References")), nullptr, true, QString());
    }
    auto* dialog = new QzenPluginDialog(&manager);
    dialog->resize(420, 460);
    return dialog;
}

KESTROVA_SCENE(update_dialog)
{
    return new QzenUpdateDialog;
}

KESTROVA_SCENE(about_box)
{
    return new QzenVersionDialog;
}

// The manual as the main window shows it: contents beside the viewer, the first page open.
KESTROVA_SCENE(help_viewer)
{
    const QString copy = QDir::homePath() + QStringLiteral("/kestrova.qhc");
    QFile::remove(copy);
    QFile::copy(QzenHelpViewer::collectionFile(), copy);
    QDir::home().mkdir(QStringLiteral("help"));
    QFile::copy(QFileInfo(QzenHelpViewer::collectionFile()).absolutePath() + QStringLiteral("/help/kestrova.qch"),
        QDir::homePath() + QStringLiteral("/help/kestrova.qch"));
    auto* splitter = new QSplitter;
    auto* engine = new QHelpEngine(copy, splitter);
    engine->setupData();
    QHelpContentWidget* contents = engine->contentWidget();
    splitter->addWidget(contents);
    auto* viewer = new QzenHelpViewer(engine, splitter);
    splitter->addWidget(viewer);
    splitter->setSizes({220, 680});
    splitter->resize(900, 560);

    QEventLoop loop;
    QObject::connect(viewer, &QWebView::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QElapsedTimer waited;
    waited.start();
    while (engine->contentModel()->isCreatingContents() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    contents->expandToDepth(0);
    viewer->load(QUrl(QStringLiteral("qthelp://org.kestrova.manual/doc/welcome.html")));
    loop.exec();
    return splitter;
}

#include "scene_framework.moc"
