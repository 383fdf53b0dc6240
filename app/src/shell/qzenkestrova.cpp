/*
 * Builds and runs the client's main window, which is also the process-wide application interface
 * and log target that other code works through. The constructor makes settings, models, actions,
 * docks, plugins and certificate handling in an order in which later steps use what earlier ones
 * made; shutDown takes them apart in an order of its own. Actions are kept in one table by key,
 * and tool bars, menus and slots share them, so enabling one there changes it wherever it is
 * shown. Changes in the project tree arrive as model signals and go on to the address space pages,
 * the actions, the status bar and the director. Commands that remove, disconnect or close hold a
 * ProjectCommand, so a second one starting meanwhile is refused.
 */
#include "qzenkestrova.h"

#include "dialoggeometry_p.h"
#include "qzenunattended.h"

#include "pki/qzendialogcertificatecheck.h"
#include "plugins/qzendirector.h"
#include "plugins/qzenplugindialog.h"
#include "project/qzenlogmodel.h"
#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzenserverproperties.h"
#include "project/qzensettingsmodel.h"
#include "project/qzentypecache.h"
#include "project/qzentypecache.h"
#include "shell/qzenhelpviewer.h"
#include "shell/qzenlogrouter.h"
#include "shell/qzenupdatedialog.h"
#include "shell/qzenversiondialog.h"

#include <app/kestrovaconstants.h>
#include <app/qzencertificatemanager.h>
#include <app/qzencertificatemanagerdialog.h>
#include <app/qzenplugininterface.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenprojectfile.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>
#include <uabase/uatrace.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzenquestions.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEngine>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextStream>
#include <QToolBar>
#include <QToolButton>
#include <QLabel>
#include <QStatusBar>
#include <QDateTime>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <opcua_types.h>
#include <uawidgets/qzenuastring.h>

namespace {

// Set by the constructor and cleared by shutDown, not by the end of the object: between shutDown
// and the deletion of the window, instance() already returns null.
QzenKestrova* g_mainWindow = nullptr;

// Marked for translation here and translated by the tr() call in createDocks. The context named in
// the macro has to be the class whose tr() is used, otherwise the lookup finds nothing and the
// English text is shown.
const char* const AddressSpaceWhatsThis =
    QT_TRANSLATE_NOOP("QzenKestrova", "<b>Address Space</b><br>This window shows the address space of the current "
                                      "selected server. You can switch between the servers in the project window.");

// Settings store of the first-start update question: the settings model.
class ModelSettingsStore : public QzenSettingsStore
{
public:
    // The model is borrowed, not owned, and has to outlive the store. askForUpdateCheck keeps the
    // store on its stack while the window holds the model.
    explicit ModelSettingsStore(QzenSettingsModel* model) : m_model(model) {}
    QVariant value(const QString& key, const QVariant& defaultValue) const override
    {
        return m_model->value(key, defaultValue);
    }
    void setValue(const QString& key, const QVariant& value) override { m_model->setValue(key, value); }

private:
    QzenSettingsModel* m_model;
};

} // namespace

// Null before the constructor has set the window and again after shutDown, so a caller that can
// run at start or exit has to test the result.
QzenKestrova* QzenKestrova::instance()
{
    return g_mainWindow;
}

// The order of the steps carries the dependencies. Settings are loaded before createActions reads
// the number of recent files, the actions exist before createDocks puts them on tool bars, and the
// views exist before connectActions connects them. Plugins come before openDefaultDocument asks
// for a document type and before createMenus lists the docks. Moving a step up can make it use a
// pointer that is not set yet.
QzenKestrova::QzenKestrova(QWidget* parent) : QMainWindow(parent)
{
    kestrova::installDialogFitting();
    // Resources of a static library are linked only when named.
    Q_INIT_RESOURCE(mainwindow);
    Q_INIT_RESOURCE(about);
    // Arguments of queued signals are stored by type, and Qt drops a queued call whose argument
    // type it does not know. The names given here have to match the spelling in the signal
    // signatures.
    qRegisterMetaType<UaNodeId>("UaNodeId");
    qRegisterMetaType<OpcUa_Byte>("OpcUa_Byte");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    // loadConfiguration is given this name a few lines below, so it has to be set before that
    // call.
    setObjectName(tr("QzenKestrova"));
    resize(1024, 768);
    m_baseTitle = tr("Tessvale Kestrova - The OPC Unified Architecture Client");
    g_mainWindow = this;
    QzenApplicationInterface::setProcessInterface(this);
    QzenLogTarget::setProcessTarget(this);

    migrateSettings();
    m_settings = new QzenSettingsModel(this);
    m_network = new QNetworkAccessManager(this);
    loadConfiguration(*m_settings, objectName(), m_lastFiles);

    createModels();
    // log() goes straight to this router without a test for null, so it has to exist before the
    // window logs its first line; initPlugins does so at once. It needs the log model made by
    // createModels.
    m_logRouter = std::make_unique<QzenLogRouter>(m_settings, m_logModel);
    createActions();
    createDocks();
    connectActions();
    UaTraceLog::setProductVersion(UaString(Kestrova::productVersionText().toUtf8().constData()));
    // Creates m_director as its last step but one. Signals connected by connectActions can arrive
    // before that, which is one reason why the slots test m_director before they use it.
    initPlugins();
    createMenus();
    updateRecentFileActions();
    setupTrace();
    m_certificateManager = new QzenCertificateManagerDialog(this, this);
    m_certificateManager->initGdsStores();
    // Index 0 stands for the application's own store; the stores handled in the loop below are
    // numbered from 1. certificateChanged uses the same numbers to find the store.
    connect(m_certificateManager->ownStoreManager(), &QzenCertificateManager::sigNewCertificateCreated, this,
        [this] { certificateChanged(0); });
    // Runs from 1 up to and including the count, since 0 is the own store: with two such stores, i
    // is 1 and then 2. A store without a manager is skipped. The new-certificate signal is tied to
    // the index through the captured copy of i, while sigCertificateUpdated brings the index as
    // its own argument.
    for (int i = 1; i <= m_certificateManager->gdsStoreCount(); ++i)
        if (QzenCertificateManager* manager = m_certificateManager->gdsManager(i)) {
            connect(manager, &QzenCertificateManager::sigNewCertificateCreated, this, [this, i] { certificateChanged(i); });
            connect(manager, &QzenCertificateManager::sigCertificateUpdated, this, &QzenKestrova::certificateChanged);
        }
    m_certificateCheck = std::make_unique<QzenDialogCertificateCheck>();
    // Only a plain pointer is installed; the window keeps the ownership. shutDown therefore
    // installs null before the member that holds the check is destroyed.
    QzenServerCertificateCheck::install(m_certificateCheck.get());
    restoreWindowState();
    automaticUpdateCheck();
    // Hooked up late, once the router and the models behind it are in place. The hook is a plain
    // pointer to m_logRouter, so shutDown takes it away before the router goes.
    UaTraceLog::setTraceHook(m_logRouter.get());
    log(30, tr("Kestrova is ready to use."), -1, tr("Kestrova"));
}

// shutDown may have been called before the window is deleted; the second call returns at once.
QzenKestrova::~QzenKestrova()
{
    shutDown();
}

// Ends the window's work in a fixed order: what still calls into the window is unhooked or closed
// while the models, plugins and director it needs are alive, and the process-wide pointers are
// cleared near the end. m_shutDown is set first, so a call that comes back here from one of the
// steps does nothing.
void QzenKestrova::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Its destructor keeps its settings in the store: before the store's last save.
    delete m_addServerDialog;
    m_addServerDialog = nullptr;
    UaTraceLog::setTraceHook(nullptr);
    saveConfiguration();
    closeProject();
    // Removed after closeProject, so the check stays installed while the servers are being
    // disconnected. The object itself is destroyed later, with the window's members.
    QzenServerCertificateCheck::install(nullptr);
    QzenLogRouter::closeTrace();
    // Unchecking the action runs sltToggleDockWidgets(false), which shows the docks that were
    // hidden together. It has to happen before the plugins are unloaded, as m_hiddenDocks holds
    // plain pointers to docks, and before saveWindowState, which would otherwise find them hidden.
    if (QAction* toggle = m_actions.value(QStringLiteral("toggleDocks")); toggle && toggle->isChecked())
        toggle->setChecked(false);
    m_plugins.unloadPlugins();
    saveWindowState();
    deleteHelpWindow();
    QzenUserSettings::syncShared();
    // Lines still queued reach nobody once the models are gone.
    QzenLogTarget::setProcessTarget(nullptr);
    QzenApplicationInterface::setProcessInterface(nullptr);
    g_mainWindow = nullptr;
    // The director was given a pointer to m_plugins and is deleted while that member still exists.
    // It is set to null because the slots take a null director to mean that there is nobody to
    // tell.
    delete m_director;
    m_director = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Construction

void QzenKestrova::createModels()
{
    // The project model is made first, since the resolver given to the log model below looks
    // servers up in it through findServer.
    m_projectModel = new QzenProjectModel(this);
    // A document kept unopened still owns its name in the project file.
    m_projectModel->setDocumentNameReserved(
        [this](const QString& name) { return m_unloadedDocuments.contains(QzenProjectFile::groupName(name)); });
    m_logModel = new QzenLogModel(m_settings, this);
    // Lines are given their server's name when shown: a server removed meanwhile keeps its own.
    m_logModel->setServerNameResolver([this](int id) {
        if (QzenProjectNodeServer* server = findServer(quint32(id)))
            return server->discoverySetting().displayName;
        // closeProject and sltServerRemove enter the name in m_removedServerNames before they
        // delete the node, so old log lines of that server stay readable. An id found in neither
        // place gives "Unknown Server".
        return m_removedServerNames.value(quint32(id), tr("Unknown Server"));
    });
}

// The window is the parent and deletes the action. A null icon leaves the action without one. An
// empty tool tip is not set, because Qt then derives the tip from the action's text, without the
// ampersand.
QAction* QzenKestrova::newAction(const QString& name, const char* icon, const QString& toolTip)
{
    auto* a = new QAction(name, this);
    if (icon)
        a->setIcon(QIcon(QLatin1String(icon)));
    if (!toolTip.isEmpty())
        a->setToolTip(toolTip);
    return a;
}

// Returns null for an unknown key and leaves the table as it is. The square brackets used
// elsewhere in this class would insert a null action for a misspelt key, so the keys there have to
// match the rows of createActions exactly.
QAction* QzenKestrova::action(const QString& name) const
{
    return m_actions.value(name);
}

void QzenKestrova::createActions()
{
    // One row per action. The key serves as table key and as object name; enabled is the state
    // before anything is selected or changed.
    struct Row
    {
        const char* key;
        QString text;
        const char* icon;
        QString toolTip;
        bool enabled;
    };
    // The keys are repeated as plain strings in createDocks, connectActions, createMenus,
    // updateActions and single calls to trigger, so renaming one means changing it there as well.
    // Save and Save As start disabled until setProjectModified enables them; the server actions
    // that need a selected server wait for updateActions.
    const Row rows[] = {
        {"fileNew", tr("&New"), ":/images/filenew.png", QString(), true},
        {"fileOpen", tr("&Open"), ":/images/fileopen.png", QString(), true},
        {"fileSave", tr("&Save"), ":/images/filesave.png", QString(), false},
        {"fileSaveAs", tr("Save &As..."), ":/images/filesaveas.png", QString(), false},
        {"fileQuit", tr("&Quit"), ":/images/fileexit.png", QString(), true},
        {"serverAdd", tr("&Add..."), ":/images/serveradd.png", tr("Add Server"), true},
        {"serverRemove", tr("&Remove"), ":/images/serverremove.png", tr("Remove Server"), false},
        {"serverConnect", tr("&Connect"), ":/images/serverconnect.png", tr("Connect Server"), false},
        {"serverDisconnect", tr("&Disconnect"), ":/images/serverdisconnect.png", tr("Disconnect Server"), false},
        {"serverProperties", tr("&Properties..."), ":/images/serverproperties.png", tr("Server Properties..."), false},
        {"serverChangeUser", tr("Change &User..."), ":/images/user.png", tr("Change User..."), false},
        {"documentAdd", tr("&Add..."), ":/images/documentadd.png", tr("Add Document"), true},
        {"documentRemove", tr("&Remove"), ":/images/documentremove.png", tr("Remove Document"), true},
        {"documentClose", tr("&Close"), ":/images/closetab.png", tr("Close Tab"), true},
        {"toggleDocks", tr("&Hide / unhide all dock widgets"), ":/images/toggle_dockwidgets.png",
            tr("Hide / unhide all dock widgets"), true},
        {"settingsConfigure", tr("&Configure Kestrova..."), ":/images/settingsconfigure.png", QString(), true},
        {"settingsPlugins", tr("&Plugins..."), ":/images/settingsplugins.png", QString(), true},
        {"settingsManageCerts", tr("Manage Certificates..."), nullptr, QString(), true},
        {"viewFileToolbar", tr("File Toolbar"), nullptr, QString(), true},
        {"viewServerToolbar", tr("Server Toolbar"), nullptr, QString(), true},
        {"viewDocumentToolbar", tr("Document Toolbar"), nullptr, QString(), true},
        {"helpManual", tr("&Kestrova Manual"), ":/images/helpmanual.png", QString(), true},
        {"helpWhatsThis", tr("&What's This?"), ":/images/helpwhatsthis.png", QString(), true},
        {"helpCheckUpdates", tr("&Check for Updates..."), nullptr, QString(), true},
        {"helpAbout", tr("&About Kestrova"), ":/images/kestrova.png", QString(), true},
        {"logClear", tr("&Clear Log"), ":/images/clearlog.png", QString(), true},
        {"logSave", tr("&Save Log"), ":/images/filesave.png", QString(), true},
        {"rebrowse", tr("Rebrowse"), ":/images/rebrowse.png", QString(), true},
    };
    for (const Row& row : rows) {
        QAction* a = newAction(row.text, row.icon, row.toolTip);
        a->setObjectName(QLatin1String(row.key));
        a->setEnabled(row.enabled);
        m_actions.insert(QLatin1String(row.key), a);
    }
    m_actions[QStringLiteral("fileNew")]->setShortcut(QKeySequence::New);
    m_actions[QStringLiteral("fileOpen")]->setShortcut(QKeySequence::Open);
    m_actions[QStringLiteral("fileSave")]->setShortcut(QKeySequence::Save);
    // Has to be checkable, because the slot hangs on the toggled signal, which an action that
    // cannot be checked does not send.
    m_actions[QStringLiteral("toggleDocks")]->setCheckable(true);
    for (const char* key : {"viewFileToolbar", "viewServerToolbar", "viewDocumentToolbar"}) {
        m_actions[QLatin1String(key)]->setCheckable(true);
        m_actions[QLatin1String(key)]->setChecked(true);
    }
    // The number of entries is fixed here, at construction. A value that is missing, not a number
    // or not above zero makes no entries. The actions start hidden, and updateRecentFileActions is
    // called once createMenus has put them in the menu.
    const int recent = m_settings->value(QStringLiteral("General.NoOfRecentFiles")).toInt();
    for (int i = 0; i < recent; ++i) {
        auto* a = new QAction(this);
        a->setVisible(false);
        connect(a, &QAction::triggered, this, &QzenKestrova::sltFileOpen);
        m_recentFileActions.append(a);
    }
    // The first entry of the list that addAddressSpaceAction and removeAddressSpaceAction change
    // later.
    m_addressSpaceActions.append(m_actions[QStringLiteral("rebrowse")]);
}

// Needs the actions from createActions and makes the widgets that connectActions, createMenus and
// the event filter rely on: the tool bars, the project and log views, the address space stack, the
// document tabs and the context menus.
void QzenKestrova::createDocks()
{
    m_fileToolBar = addToolBar(tr("File Toolbar"));
    // QMainWindow tells tool bars and docks apart by object name when it saves and restores its
    // state, so each one made here is given a name of its own.
    m_fileToolBar->setObjectName(m_fileToolBar->windowTitle());
    for (const char* key : {"fileNew", "fileOpen", "fileSave", "fileSaveAs", "fileQuit"})
        m_fileToolBar->addAction(m_actions[QLatin1String(key)]);
    m_serverToolBar = addToolBar(tr("Server Toolbar"));
    m_serverToolBar->setObjectName(m_serverToolBar->windowTitle());
    for (const char* key : {"serverAdd", "serverRemove", "serverConnect", "serverDisconnect", "serverProperties",
             "serverChangeUser"})
        m_serverToolBar->addAction(m_actions[QLatin1String(key)]);
    m_documentToolBar = addToolBar(tr("Document Toolbar"));
    m_documentToolBar->setObjectName(m_documentToolBar->windowTitle());
    for (const char* key : {"documentAdd", "documentRemove", "toggleDocks"})
        m_documentToolBar->addAction(m_actions[QLatin1String(key)]);

    m_projectDock = new QDockWidget(tr("Project"), this);
    m_projectDock->setObjectName(QStringLiteral("Project Dock Widget"));
    m_projectView = new QTreeView(m_projectDock);
    m_projectView->setModel(m_projectModel);
    m_projectView->header()->hide();
    // Every row is one line of text with a small icon: the view need not ask each row of a project
    // of thousands of servers for its height.
    m_projectView->setUniformRowHeights(true);
    // With this policy the actions added to the view below do not turn into a context menu by
    // themselves. The view sends a signal instead, and sltProjectContextMenuRequested picks the
    // menu that fits the node.
    m_projectView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_projectView->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_projectView->installEventFilter(this);
    for (const char* key : {"serverAdd", "serverRemove", "serverConnect", "serverDisconnect", "serverProperties",
             "serverChangeUser", "documentAdd", "documentRemove", "toggleDocks"})
        m_projectView->addAction(m_actions[QLatin1String(key)]);
    m_projectView->setWhatsThis(tr("<b>Project</b><br>In this window you can manage multiple server connections and "
                                   "documents. You can load and save the project configurations via the file menu."));
    const QModelIndex root = m_projectModel->index(0, 0);
    m_projectView->expand(root);
    m_projectView->expand(m_projectModel->index(0, 0, root));
    m_projectView->expand(m_projectModel->index(1, 0, root));
    m_projectDock->setWidget(m_projectView);
    addDockWidget(Qt::LeftDockWidgetArea, m_projectDock);

    m_addressSpaceDock = new QDockWidget(tr("Address Space"), this);
    m_addressSpaceDock->setObjectName(QStringLiteral("Address Space Dock Widget"));
    m_addressSpaceStack = new QStackedWidget(m_addressSpaceDock);
    // Stays page 0 of the stack. sltServerDisconnect and sltProjectCurrentNodeChanged switch to
    // index 0 when a server has no page, so no other page may be inserted before it.
    auto* placeholder = new QTreeView(m_addressSpaceStack);
    placeholder->setWhatsThis(tr(AddressSpaceWhatsThis));
    m_addressSpaceStack->addWidget(placeholder);
    m_addressSpaceDock->setWidget(m_addressSpaceStack);
    addDockWidget(Qt::LeftDockWidgetArea, m_addressSpaceDock);

    m_logDock = new QDockWidget(tr("Log"), this);
    m_logDock->setObjectName(QStringLiteral("Log Dock Widget"));
    auto* logPage = new QWidget(m_logDock);
    auto* logLayout = new QVBoxLayout(logPage);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->setSpacing(0);
    auto* buttons = new QHBoxLayout;
    for (const char* key : {"logClear", "logSave"}) {
        auto* button = new QToolButton(logPage);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setDefaultAction(m_actions[QLatin1String(key)]);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    logLayout->addLayout(buttons);
    m_logView = new QTreeView(logPage);
    m_logView->setObjectName(QStringLiteral("logView"));
    m_logView->setModel(m_logModel);
    m_logView->setRootIsDecorated(false);
    m_logView->setAlternatingRowColors(true);
    m_logView->setAutoScroll(false);
    m_logView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets eventFilter see the size changes of the log view and keep its newest lines in sight.
    m_logView->installEventFilter(this);
    // The time column as wide as a timestamp of today (with the date when the log shows it).
    const QString sampleTime = m_logModel->index(0, 0).isValid() ? m_logModel->index(0, 0).data().toString()
                                                                  : QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    m_logView->header()->resizeSection(0, m_logView->fontMetrics().horizontalAdvance(sampleTime + QStringLiteral("MMMM")));
    logLayout->addWidget(m_logView);
    m_logDock->setWidget(logPage);
    addDockWidget(Qt::BottomDockWidgetArea, m_logDock);

    m_documentTabs = new QTabWidget(this);
    auto* closeButton = new QToolButton(m_documentTabs);
    closeButton->setAutoRaise(true);
    closeButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    closeButton->setDefaultAction(m_actions[QStringLiteral("documentClose")]);
    m_documentTabs->setCornerWidget(closeButton, Qt::TopRightCorner);
    setCentralWidget(m_documentTabs);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusBar()->addWidget(m_statusLabel, 1);
    updateStatusBar();

    setProjectTitle(tr("NewProject"));
    setWindowIcon(QIcon(QStringLiteral(":/images/kestrova.png")));

    // The four menus below are made once and reused. sltProjectContextMenuRequested chooses among
    // them; they share the action objects with the tool bars and so show the same enabled state.
    m_serverMenu = new QMenu(this);
    for (const char* key : {"serverConnect", "serverDisconnect", "serverProperties", "serverChangeUser", "serverRemove"})
        m_serverMenu->addAction(m_actions[QLatin1String(key)]);
    m_serversFolderMenu = new QMenu(this);
    m_serversFolderMenu->addAction(m_actions[QStringLiteral("serverAdd")]);
    m_documentMenu = new QMenu(this);
    m_documentMenu->addAction(m_actions[QStringLiteral("documentRemove")]);
    m_documentsFolderMenu = new QMenu(this);
    m_documentsFolderMenu->addAction(m_actions[QStringLiteral("documentAdd")]);
}

// Has to run after createActions and createDocks: the tool bars, the views and the selection model
// of the project view are used here without a test for null.
void QzenKestrova::connectActions()
{
    // Takes slots without parameters, so the checked flag that triggered carries is dropped. Slots
    // with parameters or of another class are connected one by one.
    auto on = [this](const char* key, void (QzenKestrova::*slot)()) {
        connect(m_actions[QLatin1String(key)], &QAction::triggered, this, slot);
    };
    on("fileNew", &QzenKestrova::sltFileNew);
    on("fileOpen", &QzenKestrova::sltFileOpen);
    on("fileSave", &QzenKestrova::sltFileSave);
    on("fileSaveAs", &QzenKestrova::sltFileSaveAs);
    connect(m_actions[QStringLiteral("fileQuit")], &QAction::triggered, this, &QWidget::close);
    on("serverAdd", &QzenKestrova::sltServerAdd);
    // The lambda keeps the checked flag away from the slot's node parameter. Called without a
    // node, the slot removes the current server.
    connect(m_actions[QStringLiteral("serverRemove")], &QAction::triggered, this, [this] { sltServerRemove(); });
    on("serverConnect", &QzenKestrova::sltServerConnect);
    on("serverDisconnect", &QzenKestrova::sltServerDisconnect);
    on("serverProperties", &QzenKestrova::sltServerProperties);
    on("serverChangeUser", &QzenKestrova::sltServerChangeUser);
    on("documentAdd", &QzenKestrova::sltDocumentAdd);
    on("documentRemove", &QzenKestrova::sltDocumentRemove);
    on("documentClose", &QzenKestrova::sltDocumentClose);
    // Connected to toggled, not to triggered, so that setChecked in shutDown also runs the slot.
    // triggered is not sent by setChecked.
    connect(m_actions[QStringLiteral("toggleDocks")], &QAction::toggled, this, &QzenKestrova::sltToggleDockWidgets);
    on("settingsConfigure", &QzenKestrova::sltSettingsConfigure);
    on("settingsPlugins", &QzenKestrova::sltSettingsPlugins);
    on("settingsManageCerts", &QzenKestrova::sltSettingsManageCerts);
    // Each toolbar's action shows whether it is shown, also when the toolbar's own menu entry hid it.
    for (const auto& [key, toolBar] : {std::pair<const char*, QToolBar*>{"viewFileToolbar", m_fileToolBar},
             {"viewServerToolbar", m_serverToolBar}, {"viewDocumentToolbar", m_documentToolBar}}) {
        QAction* view = m_actions[QLatin1String(key)];
        // triggered comes from a use of the action, not from setChecked. The connection back from
        // visibilityChanged can therefore correct the check mark without setting the tool bar's
        // visibility again.
        connect(view, &QAction::triggered, toolBar, &QWidget::setVisible);
        connect(toolBar, &QToolBar::visibilityChanged, view, &QAction::setChecked);
    }
    on("helpManual", &QzenKestrova::sltHelpManual);
    on("helpWhatsThis", &QzenKestrova::sltHelpWhatsThis);
    on("helpCheckUpdates", &QzenKestrova::sltHelpCheckUpdates);
    on("helpAbout", &QzenKestrova::sltHelpAbout);
    connect(m_actions[QStringLiteral("logClear")], &QAction::triggered, m_logModel, &QzenLogModel::sltClear);
    on("logSave", &QzenKestrova::sltLogSave);
    on("rebrowse", &QzenKestrova::sltRebrowse);

    connect(m_projectModel, &QzenProjectModel::documentNodeChanged, this, &QzenKestrova::sltDocumentNodeChanged);
    // Two slots listen to this signal. In one thread Qt calls them in the order they were
    // connected: first the address space page, the actions and the status bar are brought up to
    // date, then the director passes the status on.
    connect(m_projectModel, &QzenProjectModel::serverNodeChanged, this, &QzenKestrova::sltServerNodeChanged);
    connect(m_projectModel, &QzenProjectModel::serverNodeChanged, this, &QzenKestrova::sltSessionStatusChanged,
        Qt::DirectConnection);
    connect(m_projectModel, &QzenProjectModel::serverModelChanged, this, &QzenKestrova::sltServerModelChanged);
    connect(m_projectModel, &QzenProjectModel::serverAddressSpaceChanged, this,
        &QzenKestrova::sltServerAddressSpaceChanged);
    connect(m_projectModel, &QAbstractItemModel::rowsInserted, this, &QzenKestrova::sltScheduleProjectViewResize);
    connect(m_projectModel, &QAbstractItemModel::rowsRemoved, this, &QzenKestrova::sltScheduleProjectViewResize);
    // Opening or closing a branch is a single event and resizes at once. Inserted and removed rows
    // can come in thousands and take the delayed way of sltScheduleProjectViewResize.
    connect(m_projectView, &QTreeView::expanded, this, &QzenKestrova::sltResizeProjectView);
    connect(m_projectView, &QTreeView::collapsed, this, &QzenKestrova::sltResizeProjectView);
    connect(m_projectView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &QzenKestrova::sltProjectCurrentNodeChanged);
    connect(m_projectView, &QWidget::customContextMenuRequested, this, &QzenKestrova::sltProjectContextMenuRequested);
    connect(m_projectView, &QAbstractItemView::doubleClicked, this, &QzenKestrova::sltDocumentNodeDblClicked);
    connect(m_logModel, &QAbstractItemModel::rowsAboutToBeInserted, this, &QzenKestrova::sltLogRowsAboutToBeInserted);
    connect(m_logModel, &QAbstractItemModel::rowsInserted, this, &QzenKestrova::sltLogRowsInserted);
}

void QzenKestrova::createMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    for (const char* key : {"fileNew", "fileOpen", "fileSave", "fileSaveAs"})
        file->addAction(m_actions[QLatin1String(key)]);
    m_recentMenu = file->addMenu(tr("&Recent Projects"));
    // The entries are elided; their tool tips hold the whole path.
    m_recentMenu->setToolTipsVisible(true);
    for (QAction* a : qAsConst(m_recentFileActions))
        m_recentMenu->addAction(a);
    file->addAction(m_actions[QStringLiteral("fileQuit")]);

    // Qt fills this menu with the docks and tool bars that exist at the moment of the call, and
    // returns null when there are none. createMenus therefore runs after createDocks and
    // initPlugins; a dock added later is not in it.
    QMenu* view = createPopupMenu();
    if (!view)
        view = new QMenu(this);
    // The flags are passed along because setParent without them resets the window flags, and the
    // menu would become an ordinary child widget instead of a popup.
    view->setParent(this, view->windowFlags());
    view->setTitle(tr("&View"));
    menuBar()->addMenu(view);

    QMenu* server = menuBar()->addMenu(tr("&Server"));
    for (const char* key : {"serverAdd", "serverRemove", "serverConnect", "serverDisconnect", "serverProperties",
             "serverChangeUser"})
        server->addAction(m_actions[QLatin1String(key)]);
    QMenu* document = menuBar()->addMenu(tr("&Document"));
    for (const char* key : {"documentAdd", "documentRemove", "toggleDocks"})
        document->addAction(m_actions[QLatin1String(key)]);
    QMenu* settings = menuBar()->addMenu(tr("Se&ttings"));
    settings->addAction(m_actions[QStringLiteral("settingsPlugins")]);
    settings->addAction(m_actions[QStringLiteral("settingsConfigure")]);
    settings->addSeparator();
    settings->addAction(m_actions[QStringLiteral("settingsManageCerts")]);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    for (const char* key : {"helpManual", "helpWhatsThis", "helpCheckUpdates", "helpAbout"})
        help->addAction(m_actions[QLatin1String(key)]);
}

// The director is made after loading, from the filled plugin set. While loadPlugins runs it does
// not exist yet, so a call such as notifyCurrentNodeChanged has no effect. The default document
// comes last, as a plugin has to supply its type.
void QzenKestrova::initPlugins()
{
    log(30, tr("Loading plugins..."), -1, tr("Kestrova"));
    m_plugins.loadPlugins(this);
    m_director = new QzenDirector(&m_plugins);
    openDefaultDocument();
}

// Gives a new window its first document. If no plugin offers the type, or the plugin makes no
// widget, the window starts without one and nothing is reported.
void QzenKestrova::openDefaultDocument()
{
    // This is the key by which the plugin set finds the document type, so it is not translated.
    // The tab and the node show the translated title.
    const QString type = QStringLiteral("Data Access View");
    QzenDocumentInterface* documents = m_plugins.documentInterface(type);
    if (!documents)
        return;
    QWidget* widget = documents->createDocument(type, m_documentTabs);
    if (!widget)
        return;
    m_documentTabs->addTab(widget, tr("Data Access View"));
    // The node is given the same widget as the tab. That shared pointer is how a removal, a rename
    // or a double click later finds the tab that belongs to the node.
    auto* node = new QzenProjectNodeDocument(tr("Data Access View"), type);
    node->setDocumentWidget(widget);
    m_projectModel->addDocument(node);
}

void QzenKestrova::setupTrace()
{
    m_logRouter->setupTrace();
}

int QzenKestrova::logThreshold() const
{
    return m_logRouter->logThreshold();
}

void QzenKestrova::automaticUpdateCheck()
{
    QzenSettings settings;
    settings.beginGroup(QStringLiteral("AutomaticUpdate"));
    if (m_settings->value(QStringLiteral("AutomaticUpdate.CheckForUpdates")).toBool()) {
        // With an interval of 0 a check is due at each start, since the number of days since the
        // last one is then always large enough or negative.
        const int interval = m_settings->value(QStringLiteral("AutomaticUpdate.UpdateInterval")).toInt();
        // Without a stored time no check has been recorded, and one is due at once.
        bool due = !settings.contains(QStringLiteral("LastUpdate"));
        if (!due) {
            // A stored time that is no date counts as never checked.
            const QDateTime last = settings.value(QStringLiteral("LastUpdate")).toDateTime();
            // With an interval of 7, a check 8 days ago is due again and one 3 days ago is not. A
            // time in the future gives negative days and counts as due, so a clock that was set
            // back does not hold the check off. Validity is tested apart, because daysTo gives 0
            // for an invalid date, which would look like a check made today.
            const qint64 days = last.daysTo(QDateTime::currentDateTime());
            due = !last.isValid() || days >= interval || days < 0;
        }
        if (due) {
            startUpdateCheck(true);
        }
    }
    settings.endGroup();
}

void QzenKestrova::askForUpdateCheck()
{
    // Lives on the stack until this method returns, so the question must be finished with it by
    // then.
    ModelSettingsStore store(m_settings);
    askAutomaticUpdate(&store, this);
}

// ---------------------------------------------------------------------------------------------
// Settings and window state (the user settings file)

// ---------------------------------------------------------------------------------------------
// Command line and close

void QzenKestrova::handleCommandLine()
{
    // The first argument is the program itself and is left out.
    handleCommandLine(QCoreApplication::arguments().mid(1));
}

// Takes at most one argument: an existing project file ending in .uap, or a server URL starting
// with opc.tcp. Anything else is logged and ignored, and the window stays open with its new
// project. The tests run in that order, so a .uap name whose file does not exist falls through to
// the URL test and is reported as invalid.
void QzenKestrova::handleCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return;
    if (arguments.size() > 1) {
        log(100, tr("Too many command line arguments, Kestrova project file expected!"), -1, tr("Kestrova"));
        return;
    }
    const QString argument = arguments.first();
    if (argument.endsWith(QLatin1String(".uap")) && QFileInfo(argument).isFile()) {
        // If another command is still running, the guard has already logged the refusal, and the
        // file is not opened.
        const ProjectCommand command(this);
        // By its whole path: the recent entry and the next Save name this file from any folder.
        if (command)
            openProjectFromCommandLine(QFileInfo(argument).absoluteFilePath());
        return;
    }
    if (!argument.startsWith(QLatin1String("opc.tcp://"))) {
        log(100, tr("Invalid command line argument, project could not be loaded!"), -1, tr("Kestrova"));
        return;
    }
    QzenDiscoverySetting setting;
    OpcUa_EndpointDescription endpoint;
    // copyOut allocates the strings inside this struct, and the Clear below frees them. A return
    // added between the two would leak them.
    OpcUa_EndpointDescription_Initialize(&endpoint);
    UaString(argument.toUtf8().constData()).copyOut(&endpoint.EndpointUrl);
    // A bare URL says nothing about security, so the endpoint is described as one without it. Mode
    // and policy have to agree, which is why both are set to None.
    endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
    UaString("http://opcfoundation.org/UA/SecurityPolicy#None").copyOut(&endpoint.SecurityPolicyUri);
    setting.setEndpointDescription(endpoint);
    OpcUa_EndpointDescription_Clear(&endpoint);
    setting.displayName = argument;
    // Names the session after the URI in the certificate of the own store. Without that store the
    // session name keeps its default.
    if (QzenPkiStoreManager* pki = QzenPkiStoreManager::store(0))
        setting.sessionName = QString::fromUtf8(pki->certificate().extensionInfo().uri.utf8Text());
    QzenProjectNodeServer* server = m_projectModel->addServer(setting);
    if (!server)
        return;
    // Made current before it connects: updateActions ignores nodes that are not current, so the
    // status changes of the connect would otherwise not reach the tool bar.
    m_projectView->setCurrentIndex(m_projectModel->nodeIndex(server));
    server->connectServer(false);
    setProjectModified();
}

void QzenKestrova::closeEvent(QCloseEvent* event)
{
    // Held while the question below is open, so that no other guarded command can start from it.
    // If such a command is running already, the window stays open, since its nodes are still in
    // use.
    const ProjectCommand command(this);
    if (!command) {
        event->ignore();
        return;
    }
    const bool suppress = setting(QStringLiteral("General.SuppressSaveOnExit")).toBool();
    // A close event arrives accepted. With nothing modified, or with the setting on, it is left as
    // it is and the window closes without a question.
    if (isWindowModified() && !suppress) {
        const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(this, QMessageBox::Question,
            tr("Unsaved changes"), tr("Do you want to save the current project?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            // A save that is cancelled or fails keeps the window open, but for an unattended run: no
            // one is there to choose a file, and Quit must still end it.
            sltFileSave();
            // sltFileSave returns no result, so the modified mark tells how it went: still set
            // means that nothing was saved.
            if (isWindowModified() && !QzenUnattended::requested())
                event->ignore();
            else
                event->accept();
        } else if (answer == QMessageBox::Cancel) {
            event->ignore();
        } else {
            event->accept();
        }
    }
    // A close the user called off leaves the servers' connect retries running.
    if (!event->isAccepted())
        return;
    // Only the retries are stopped here. The servers are disconnected later, when shutDown calls
    // closeProject.
    for (QzenProjectNode* node : m_projectModel->serversNode()->childNodes())
        if (auto* server = qobject_cast<QzenProjectNodeServer*>(node))
            server->stopRetryTimer();
}

// Lines logged during construction are in the view before it has its final size, so the newest
// ones are brought into sight when the window is shown.
void QzenKestrova::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    scrollLogToBottom();
}

bool QzenKestrova::eventFilter(QObject* watched, QEvent* event)
{
    // The key still goes on to the view, where it may start editing the name. Triggering a
    // disabled action does nothing, so on a document row, where updateActions has disabled the
    // properties, F2 is left to the view.
    if (watched == m_projectView && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2)
        m_actions[QStringLiteral("serverProperties")]->trigger();
    if (watched == m_logView && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // A view made lower, say from 200 to 150 pixels, would cut off its newest lines, so it
        // scrolls to the end. One made higher keeps its place. An unchanged height, as when just
        // the width changes, scrolls as well.
        if (resize->size().height() <= resize->oldSize().height())
            scrollLogToBottom();
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Log

void QzenKestrova::log(int level, const QString& text, int projectServerId, const QString& source)
{
    // A negative id means that the line belongs to no server; the window's own messages pass -1.
    // Converting it straight to unsigned would give a very large server id instead.
    m_logRouter->log(level, text, projectServerId < 0 ? QzenLogRouter::NoServer : unsigned(projectServerId), source);
}

void QzenKestrova::scrollLogToBottom()
{
    m_logView->scrollToBottom();
}

// The place has to be read before the rows go in. With value and maximum both 40 the user is at
// the end; once rows are added the maximum is larger and the same test would fail. A log that fits
// the view has 0 for both and counts as being at the end.
void QzenKestrova::sltLogRowsAboutToBeInserted()
{
    const QScrollBar* bar = m_logView->verticalScrollBar();
    m_logAtBottom = bar->value() == bar->maximum();
}

// Follows new lines when the user was at the end, and otherwise leaves the lines being read where
// they are.
void QzenKestrova::sltLogRowsInserted()
{
    if (m_logAtBottom)
        scrollLogToBottom();
}

// ---------------------------------------------------------------------------------------------
// Project

void QzenKestrova::setProjectTitle(const QString& name)
{
    // Qt shows the [*] as an asterisk while the window is marked modified. Both texts are passed
    // to one arg call, so a project name that contains %1 or %2 is not filled in a second time.
    setWindowTitle(QStringLiteral("%1 - %2[*]").arg(m_baseTitle, name));
}

// The modified mark is what closeEvent reads to decide whether to ask, so changes to the project
// have to come through here.
void QzenKestrova::setProjectModified()
{
    setWindowModified(true);
    m_actions[QStringLiteral("fileSave")]->setEnabled(true);
    m_actions[QStringLiteral("fileSaveAs")]->setEnabled(true);
}

// The cast relies on the project model storing a QzenProjectNode pointer in its indexes. The other
// slots that read internalPointer rely on the same rule. Without a current row the result is null.
QzenProjectNode* QzenKestrova::currentProjectNode() const
{
    const QModelIndex current = m_projectView->currentIndex();
    return current.isValid() ? static_cast<QzenProjectNode*>(current.internalPointer()) : nullptr;
}

QzenProjectNodeServer* QzenKestrova::findServer(unsigned int projectServerId) const
{
    return m_projectModel->findServer(projectServerId);
}

// Lets one guarded command run at a time. A command can show a question or wait for a server, and
// events handled meanwhile may start another that deletes nodes the first still uses. The first
// object sets the flag; a later one finds it set, logs the refusal and tests as false. The object
// has to be a named local, or it would end at once and release the flag.
QzenKestrova::ProjectCommand::ProjectCommand(QzenKestrova* window)
    : m_window(window), m_entered(!window->m_projectCommandRunning)
{
    if (m_entered)
        m_window->m_projectCommandRunning = true;
    else
        m_window->log(50, tr("The command was not carried out: another command is still closing, opening or removing."),
            -1, tr("Kestrova"));
}

QzenKestrova::ProjectCommand::~ProjectCommand()
{
    // A refused guard ends while the first command is still running. Clearing the flag there would
    // let a third command in, so only the guard that set it clears it.
    if (m_entered)
        m_window->m_projectCommandRunning = false;
}

void QzenKestrova::closeProject()
{
    // Every server is disconnected first (each wait bounded by the call time-out; the reports it
    // makes reach the window directly), then all server rows leave the tree in one step (per-server
    // removals cost seconds per thousand servers). No nested event round: a command of the user
    // would run in the middle of the close.
    const QList<QzenProjectNode*> servers = m_projectModel->serversNode()->childNodes();
    // The loop runs over a list taken beforehand, and the nodes stay in the tree until takeServers
    // below. The pages go first, so no page shows a server whose session is ending.
    for (QzenProjectNode* node : servers) {
        auto* server = qobject_cast<QzenProjectNodeServer*>(node);
        if (!server)
            continue;
        removeAddressSpacePage(server);
        server->disconnectServer();
    }
    // takeServers hands the nodes over, and they are deleted here. Their id and name are read for
    // the log and the director before that.
    for (QzenProjectNodeServer* server : m_projectModel->takeServers()) {
        m_removedServerNames.insert(server->projectServerId(), server->discoverySetting().displayName);
        if (m_director)
            m_director->serverRemoved(server->projectServerId());
        delete server;
    }
    // A list of its own, because removeDocument changes the children of the folder while the loop
    // runs.
    const QList<QzenProjectNode*> documents = m_projectModel->documentsNode()->childNodes();
    for (QzenProjectNode* node : documents) {
        auto* document = qobject_cast<QzenProjectNodeDocument*>(node);
        if (!document)
            continue;
        m_projectModel->removeDocument(document);
        // A document whose tab was closed has no index, so -1 is an ordinary result here.
        // removeTab takes the page out of the tabs without deleting the widget.
        const int tab = m_documentTabs->indexOf(document->documentWidget());
        if (tab >= 0)
            m_documentTabs->removeTab(tab);
        delete document;
    }
    // Also frees the names: the test given to the project model in createModels looks in this
    // container.
    m_unloadedDocuments.clear();
}

// ---------------------------------------------------------------------------------------------
// Servers

void QzenKestrova::sltServerRemove(QzenProjectNodeServer* node)
{
    // Removes the given server or, with a null node, the current one. The guard stays until the
    // end, as the node is used up to its deletion.
    const ProjectCommand command(this);
    if (!command)
        return;
    QAction* remove = m_actions[QStringLiteral("serverRemove")];
    // Until this method returns the action sends no signals, so a second click while the
    // disconnect waits does not reach the slot at all and logs no refusal.
    const QSignalBlocker blocker(remove);
    // When the current node is a folder or a document the cast gives null, and nothing is removed.
    if (!node)
        node = qobject_cast<QzenProjectNodeServer*>(currentProjectNode());
    if (!node)
        return;
    // The session ends first. The node is then still needed for its page, its id and its name, and
    // it leaves the model before the deletion, so that no row of the view points to a deleted
    // node.
    node->disconnectServer();
    removeAddressSpacePage(node);
    if (m_director)
        m_director->serverRemoved(node->projectServerId());
    m_removedServerNames.insert(node->projectServerId(), node->discoverySetting().displayName);
    m_projectModel->removeServer(node);
    delete node;
    setProjectModified();
}

void QzenKestrova::sltServerConnect()
{
    auto* server = qobject_cast<QzenProjectNodeServer*>(currentProjectNode());
    // A server that is connected, or interrupted and due to come back, is left alone. For one that
    // is still connecting, updateActions keeps the action disabled.
    if (!server || server->connectionStatus() == QzenConnected || server->connectionStatus() == QzenConnectionInterrupted)
        return;
    server->connectServer(false);
    setProjectModified();
}

void QzenKestrova::sltServerDisconnect()
{
    const ProjectCommand command(this);
    if (!command)
        return;
    auto* server = qobject_cast<QzenProjectNodeServer*>(currentProjectNode());
    if (!server)
        return;
    // The page is taken away and the placeholder shown before the disconnect, which may wait for
    // the server, so the tree cannot be used meanwhile.
    removeAddressSpacePage(server);
    m_addressSpaceStack->setCurrentIndex(0);
    server->disconnectServer();
    setProjectModified();
}

void QzenKestrova::removeServer(unsigned int projectServerId)
{
    // The test for null matters: sltServerRemove takes a null node to mean the current server, so
    // an unknown id passed on would remove whichever server is selected.
    if (QzenProjectNodeServer* server = findServer(projectServerId))
        sltServerRemove(server);
}

// Keeps a server's page in step with its connection. The first connect creates the page, a later
// one or a new session enables it again, and any other status disables it, so an interrupted
// server keeps its tree, greyed out, until it is back.
void QzenKestrova::sltServerNodeChanged(QzenProjectNode* node, QWidget* widget, QzenConnectionStatus status,
    unsigned int projectServerId, const NamespaceMap&)
{
    auto* server = qobject_cast<QzenProjectNodeServer*>(node);
    if (server && status == QzenConnected && !server->widget()) {
        // The server may grant other times than the client asked for, so the values actually in
        // force are logged.
        if (UaClientSdk::UaSession* session = server->session())
            log(30,
                tr("Revised values: SessionTimeout=%1, SecureChannelLifetime=%2")
                    .arg(Qzen::doubleText(session->revisedSessionTimeout()))
                    .arg(session->revisedSecureChannelLifetime()),
                int(projectServerId), tr("Server Node"));
        createAddressSpacePage(server);
        if (server->widget())
            server->widget()->setEnabled(true);
    } else if (status == QzenConnected || status == QzenNewSessionCreated) {
        if (widget)
            widget->setEnabled(true);
    } else if (widget) {
        widget->setEnabled(false);
        // Clears the current row too, so that no node from before the break is still current when
        // the page is enabled again.
        if (auto* view = qobject_cast<QTreeView*>(widget))
            view->setCurrentIndex(QModelIndex());
    }
    updateActions(node);
    updateStatusBar();
}

void QzenKestrova::sltSessionStatusChanged(QzenProjectNode*, QWidget*, QzenConnectionStatus status,
    unsigned int projectServerId, const NamespaceMap& namespaces)
{
    // The director is null until initPlugins has made it and again after shutDown; status changes
    // in those times are not passed on.
    if (m_director)
        m_director->sessionStatusChanged(projectServerId, status, namespaces);
}

// ---------------------------------------------------------------------------------------------
// Documents

void QzenKestrova::sltDocumentRemove()
{
    const ProjectCommand command(this);
    if (!command)
        return;
    auto* document = qobject_cast<QzenProjectNodeDocument*>(currentProjectNode());
    if (!document)
        return;
    // The node leaves the model and its tab goes before it is deleted, as both still use it. A
    // document whose tab was closed has no tab to remove.
    m_projectModel->removeDocument(document);
    const int tab = m_documentTabs->indexOf(document->documentWidget());
    if (tab >= 0)
        m_documentTabs->removeTab(tab);
    delete document;
    setProjectModified();
}

// Closes the tab alone. The document stays in the project with its widget, and a double click on
// its node brings the tab back. With no tab open the index is -1, and removeTab does nothing.
void QzenKestrova::sltDocumentClose()
{
    const ProjectCommand command(this);
    if (!command)
        return;
    m_documentTabs->removeTab(m_documentTabs->currentIndex());
}

void QzenKestrova::sltDocumentNodeDblClicked(const QModelIndex& index)
{
    // Folders and servers give null in the cast, so a double click on them does nothing here.
    auto* document = qobject_cast<QzenProjectNodeDocument*>(static_cast<QzenProjectNode*>(index.internalPointer()));
    if (!document || !document->documentWidget())
        return;
    int tab = m_documentTabs->indexOf(document->documentWidget());
    // The tab was closed earlier and is added again with the widget it had. Qt reads a single & in
    // a tab title as the mark of a shortcut, so "R&D" is passed as "R&&D" and shown as "R&D".
    if (tab < 0)
        tab = m_documentTabs->addTab(document->documentWidget(),
            QString(document->name()).replace(QLatin1Char('&'), QLatin1String("&&")));
    m_documentTabs->setCurrentIndex(tab);
}

void QzenKestrova::sltDocumentNodeChanged(QzenProjectNode* node, QWidget* widget, const QString& name)
{
    const int tab = widget ? m_documentTabs->indexOf(widget) : -1;
    if (tab >= 0)
        m_documentTabs->setTabText(tab, QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
    updateActions(node);
    // A renamed document is a change of the project: saved with it, asked for before it is closed.
    setProjectModified();
}

// ---------------------------------------------------------------------------------------------
// Project tree

void QzenKestrova::updateActions(QzenProjectNode* node)
{
    // A server in the background may change its status at any time. The actions belong to the
    // current node, so changes of other nodes are ignored. A null node leaves the actions as they
    // were.
    if (!node || m_projectModel->nodeIndex(node) != m_projectView->currentIndex())
        return;
    bool serverOn = false, connected = false, documentOn = false, disconnectable = false, canChangeUser = false;
    switch (node->nodeType()) {
    case QzenProjectNode::PlainNode:
        break;
    case QzenProjectNode::ServerNode: {
        serverOn = true;
        const QzenConnectionStatus status = static_cast<QzenProjectNodeServer*>(node)->connectionStatus();
        // Here connected means that there is something to break off, which includes a connect
        // still under way. For a connecting server, Connect is off, Disconnect on and Change User
        // off. After a connection error Connect is on, and Disconnect stays on as well while the
        // old session is still active.
        connected = status != QzenDisconnected && status != QzenConnectionError;
        // A disconnect that gave up waiting can be repeated while its session still ends.
        disconnectable = connected || static_cast<QzenProjectNodeServer*>(node)->sessionActive();
        // Only a session that runs can change its user: not one still connecting.
        canChangeUser = status == QzenConnected || status == QzenConnectionInterrupted;
        break;
    }
    case QzenProjectNode::DocumentNode:
        documentOn = true;
        break;
    default:
        return;
    }
    // Adding does not depend on the selection. For a plain node the four flags are still false, so
    // the actions that need a server or a document go off.
    m_actions[QStringLiteral("serverAdd")]->setEnabled(true);
    m_actions[QStringLiteral("serverRemove")]->setEnabled(serverOn);
    m_actions[QStringLiteral("serverConnect")]->setEnabled(serverOn && !connected);
    m_actions[QStringLiteral("serverDisconnect")]->setEnabled(serverOn && disconnectable);
    m_actions[QStringLiteral("serverProperties")]->setEnabled(serverOn);
    m_actions[QStringLiteral("serverChangeUser")]->setEnabled(serverOn && canChangeUser);
    m_actions[QStringLiteral("documentAdd")]->setEnabled(true);
    m_actions[QStringLiteral("documentRemove")]->setEnabled(documentOn);
}

void QzenKestrova::sltProjectCurrentNodeChanged(const QModelIndex& current, const QModelIndex&)
{
    QzenProjectNode* node = current.isValid() ? static_cast<QzenProjectNode*>(current.internalPointer()) : nullptr;
    updateActions(node);
    updateStatusBar();
    auto* server = qobject_cast<QzenProjectNodeServer*>(node);
    // Selecting a document or a folder leaves the address space page and the director's current
    // server as they are, so the tree of the last server stays in view while one works with
    // documents.
    if (!server)
        return;
    const int page = server->widget() ? m_addressSpaceStack->indexOf(server->widget()) : -1;
    // A server that has no page yet, or whose page was removed, shows the placeholder on page 0.
    m_addressSpaceStack->setCurrentIndex(page >= 0 ? page : 0);
    if (m_director)
        m_director->currentServerChanged(server->projectServerId());
}

void QzenKestrova::sltProjectContextMenuRequested(const QPoint& point)
{
    // The point is in the coordinates of the viewport, as indexAt expects, which is why the
    // viewport maps it to the screen below. The index only picks the menu; the slots behind its
    // entries work on the current node.
    const QModelIndex index = m_projectView->indexAt(point);
    if (!index.isValid())
        return;
    auto* node = static_cast<QzenProjectNode*>(index.internalPointer());
    QMenu* menu = nullptr;
    // The two folders are told by identity before the node type is looked at. A node that matches
    // none of the cases gets no menu.
    if (node == m_projectModel->serversNode())
        menu = m_serversFolderMenu;
    else if (node == m_projectModel->documentsNode())
        menu = m_documentsFolderMenu;
    else if (node->nodeType() == QzenProjectNode::ServerNode)
        menu = m_serverMenu;
    else if (node->nodeType() == QzenProjectNode::DocumentNode)
        menu = m_documentMenu;
    if (menu)
        menu->popup(m_projectView->viewport()->mapToGlobal(point));
}

void QzenKestrova::sltResizeProjectView()
{
    m_projectView->resizeColumnToContents(0);
}

void QzenKestrova::sltScheduleProjectViewResize()
{
    // Rows come one at a time while a project opens or closes: one resize once they are all in,
    // not one over all rows per row.
    if (m_projectViewResizePending)
        return;
    // When 1000 rows are inserted in one go, the first sets the flag and the other 999 return
    // early. The timer fires when control is back in the event loop and resizes once. The flag is
    // cleared before the resize, so rows that come later ask for a new one. With the window as
    // context, the call is dropped if the window goes first.
    m_projectViewResizePending = true;
    QTimer::singleShot(0, this, [this] {
        m_projectViewResizePending = false;
        sltResizeProjectView();
    });
}

// Remembers which docks it hid, so that showing them again leaves those hidden that the user had
// closed before.
void QzenKestrova::sltToggleDockWidgets(bool hide)
{
    const QList<QDockWidget*> docks = findChildren<QDockWidget*>();
    if (hide) {
        for (QDockWidget* dock : docks)
            if (dock->isVisible()) {
                dock->hide();
                m_hiddenDocks.append(dock);
            }
    } else {
        // The first pass shows the docks at the top and bottom, the second those at the sides,
        // each from the last hidden to the first. Docks hidden in the order Project, Address
        // Space, Log come back as Log, Address Space, Project.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = m_hiddenDocks.size() - 1; i >= 0; --i) {
                QDockWidget* dock = m_hiddenDocks.at(i);
                const Qt::DockWidgetArea area = dockWidgetArea(dock);
                const bool topOrBottom = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
                if (topOrBottom == (pass == 0))
                    dock->show();
            }
        m_hiddenDocks.clear();
    }
    if (m_director)
        m_director->dockWidgetsToggled(!hide);
}

// ---------------------------------------------------------------------------------------------
// Settings and help

void QzenKestrova::sltSettingsPlugins()
{
    QzenPluginDialog dialog(&m_plugins, this);
    QzenQuestions::instance()->exec(&dialog);
}

void QzenKestrova::sltSettingsManageCerts()
{
    // The dialog is kept for the life of the window and not made per call, because the signals of
    // its managers drive certificateChanged. Saving and reloading follow whatever way the dialog
    // was closed.
    QzenQuestions::instance()->exec(m_certificateManager);
    m_certificateManager->saveAndReload();
}

void QzenKestrova::certificateChanged(int storeIndex)
{
    // The store of the folder the index names, whatever the order the stores were registered in.
    QzenPkiStoreManager* store = QzenPkiStoreManager::store(storeIndex);
    if (!store)
        return;
    // Reloaded before the servers are told, so that the store has read the new certificate by the
    // time they change to it.
    store->reload();
    for (QzenProjectNode* node : m_projectModel->serversNode()->childNodes())
        if (auto* server = qobject_cast<QzenProjectNodeServer*>(node))
            server->changeClientCertificate(storeIndex);
}

void QzenKestrova::sltHelpWhatsThis()
{
    QWhatsThis::enterWhatsThisMode();
}

void QzenKestrova::sltHelpAbout()
{
    QzenVersionDialog dialog(this);
    QzenQuestions::instance()->exec(&dialog);
}

// ---------------------------------------------------------------------------------------------
// Application interface: settings, windows and servers

void QzenKestrova::setSetting(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
}

QVariant QzenKestrova::setting(const QString& key, const QVariant& defaultValue) const
{
    return m_settings->value(key, defaultValue);
}

void QzenKestrova::setSettingDescription(const QString& key, const QString& description)
{
    m_settings->setDescription(key, description);
}

void QzenKestrova::setSettingRange(const QString& key, double minimum, double maximum)
{
    m_settings->setRange(key, minimum, maximum);
}

QMainWindow* QzenKestrova::mainWindow() const
{
    // The interface method is const but hands out a window that callers may change, so the const
    // is cast away here.
    return const_cast<QzenKestrova*>(this);
}

QTabWidget* QzenKestrova::documentTabWidget() const
{
    return m_documentTabs;
}

QDockWidget* QzenKestrova::addressSpaceDockWidget() const
{
    return m_addressSpaceDock;
}

UaClientSdk::UaSession* QzenKestrova::session(unsigned int projectServerId) const
{
    return m_projectModel->session(projectServerId);
}

QString QzenKestrova::serverName(quint32 projectServerId) const
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    // Knows only servers that are in the project. The names of removed ones are kept for the log
    // and are not looked up here.
    return server ? server->discoverySetting().displayName : tr("Unknown Server");
}

QString QzenKestrova::serverUrl(quint32 projectServerId) const
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    return server ? Qzen::toQString(server->discoverySetting().endpoint().EndpointUrl) : QString();
}

// Node information from the server's type cache, through a share of it: a job of another thread
// that asks while the server is removed reads on (the cache keeps its session), never on a
// deleted node.
QString QzenKestrova::nodeDisplayName(unsigned int projectServerId, const UaNodeId& nodeId, bool inverseName) const
{
    const std::shared_ptr<QzenTypeCache> types = m_projectModel->typeCache(projectServerId);
    return types ? types->displayName(nodeId, inverseName) : tr("Unknown Server");
}

UaNodeId QzenKestrova::nodeTypeDefinition(unsigned int projectServerId, const UaNodeId& nodeId) const
{
    const std::shared_ptr<QzenTypeCache> types = m_projectModel->typeCache(projectServerId);
    return types ? types->typeDefinition(nodeId) : UaNodeId();
}

// Without a type cache for the server nothing is written, so the caller has to give the output
// variables their defaults before the call.
void QzenKestrova::nodeAttributes(unsigned int projectServerId, const UaNodeId& nodeId, UaNodeId* dataType,
    OpcUa_Int32* valueRank, UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description,
    OpcUa_UInt32* nodeClass, OpcUa_UInt32* accessLevel) const
{
    if (const std::shared_ptr<QzenTypeCache> types = m_projectModel->typeCache(projectServerId))
        types->nodeAttributes(nodeId, dataType, valueRank, arrayDimensions, browseName, description, nodeClass,
            accessLevel);
}

void QzenKestrova::preloadNodeInfos(unsigned int projectServerId, const QList<UaNodeId>& nodeIds) const
{
    if (const std::shared_ptr<QzenTypeCache> types = m_projectModel->typeCache(projectServerId))
        types->preloadNodeInfos(nodeIds);
}

// False stands for two cases: the type is no subtype, or the server is unknown.
bool QzenKestrova::isSubtypeOf(unsigned int projectServerId, const UaNodeId& typeId, const UaNodeId& baseTypeId) const
{
    const std::shared_ptr<QzenTypeCache> types = m_projectModel->typeCache(projectServerId);
    return types && types->isSubtypeOf(typeId, baseTypeId);
}

bool QzenKestrova::hasNodeIcon(unsigned int projectServerId, const UaNodeId& nodeId) const
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    return server && server->hasNodeIcon(nodeId);
}

QPixmap QzenKestrova::nodeIcon(int projectServerId, const UaNodeId& nodeId) const
{
    // The id is signed here. Without the test, -1 would become 4294967295 and be looked up as a
    // server.
    QzenProjectNodeServer* server = projectServerId < 0 ? nullptr : findServer(unsigned(projectServerId));
    return server ? server->nodeIcon(nodeId) : QPixmap();
}

void QzenKestrova::triggerAction(int which)
{
    // 0 is the one number that is understood; other values are ignored.
    if (which == 0)
        m_actions[QStringLiteral("serverAdd")]->trigger();
}

void QzenKestrova::notifyCurrentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass)
{
    if (m_director)
        m_director->currentNodeChanged(projectServerId, nodeId, nodeClass, UaNodeId());
}

// Gives -1 when the server is unknown, as 0 is a valid namespace index.
int QzenKestrova::namespaceIndex(unsigned int projectServerId, const QString& namespaceUri) const
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    return server ? server->namespaceIndex(namespaceUri) : -1;
}

QString QzenKestrova::namespaceUri(unsigned int projectServerId, int namespaceIndex) const
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    return server ? server->namespaceUri(namespaceIndex) : QString();
}

QList<quint32> QzenKestrova::projectServerIds() const
{
    QList<quint32> ids;
    for (QzenProjectNode* node : m_projectModel->serversNode()->childNodes())
        if (auto* server = qobject_cast<QzenProjectNodeServer*>(node))
            ids.append(server->projectServerId());
    return ids;
}

QStringList QzenKestrova::namespaceTable(unsigned int projectServerId) const
{
    QzenProjectNodeServer* server = findServer(projectServerId);
    return server ? server->namespaceTable() : QStringList();
}

// The result is the server node itself and lasts only as long as that node. Code that may outlive
// the server, such as a job in another thread, takes typeCacheShare instead, which keeps the cache
// alive.
QzenTypeCacheInterface* QzenKestrova::typeCacheInterface(unsigned int projectServerId) const
{
    return findServer(projectServerId);
}

std::shared_ptr<QzenTypeCacheInterface> QzenKestrova::typeCacheShare(unsigned int projectServerId) const
{
    return m_projectModel->typeCache(projectServerId);
}

QList<QObject*> QzenKestrova::pluginObjects() const
{
    return m_plugins.plugins();
}

void QzenKestrova::addAddressSpaceAction(QAction* action)
{
    // Kept in the list as well as on the views, since views come and go with their servers; the
    // ones that exist now get the action at once.
    m_addressSpaceActions.append(action);
    for (QTreeView* view : addressSpaceViews())
        view->addAction(action);
}

void QzenKestrova::removeAddressSpaceAction(QAction* action)
{
    // Takes out repeated entries too, so one call undoes several additions of the same action.
    m_addressSpaceActions.removeAll(action);
    for (QTreeView* view : addressSpaceViews())
        view->removeAction(action);
}

// Describes the current server by name, state and URL, followed by the last connect error if there
// is one. A server called Press whose connect failed reads "Press: connection failed", then its
// URL and the error text. When the current node is no server, a fixed text is returned.
QString QzenKestrova::statusBarText() const
{
    const QModelIndex current = m_projectView ? m_projectView->currentIndex() : QModelIndex();
    auto* node = current.isValid() ? static_cast<QzenProjectNode*>(current.internalPointer()) : nullptr;
    auto* server = qobject_cast<QzenProjectNodeServer*>(node);
    if (!server)
        return tr("No server selected");
    QString state;
    // There is no default case, so a status added to the type leaves the state text empty until it
    // is listed here.
    switch (server->connectionStatus()) {
    case QzenDisconnected: state = tr("disconnected"); break;
    case QzenConnecting: state = tr("connecting"); break;
    case QzenConnected:
    case QzenNewSessionCreated: state = tr("connected"); break;
    case QzenConnectionError: state = tr("connection failed"); break;
    case QzenConnectionInterrupted: state = tr("connection interrupted"); break;
    }
    const UaString url(&server->discoverySetting().endpoint().EndpointUrl);
    // The three texts go in with one arg call, so a percent sign and digit inside a server name or
    // an escaped URL is not taken for a place to fill.
    const QString text = tr("%1: %2 - %3").arg(server->name(), state, QString::fromUtf8(url.utf8Text()));
    const QString error = server->lastConnectError();
    return error.isEmpty() ? text : tr("%1 - %2").arg(text, error);
}

void QzenKestrova::updateStatusBar()
{
    // Without the label, which createDocks makes, there is nothing to update.
    if (m_statusLabel)
        m_statusLabel->setText(statusBarText());
}
