// The application's main window: settings, project and log models, docks, menus and actions, the
// plug-ins and their director, the address-space pages of the connected servers, and the services
// the application interface offers plug-ins.
#pragma once

#include "plugins/qzenpluginmanager.h"
#include "shell/qzenconfiguration.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenconnectionstatus.h>

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QUrl>
#include <QVector>

#include <memory>

class QSettings;
struct QzenProjectFileContents;
class QAction;
class QComboBox;
class QDockWidget;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class QLabel;
class QTreeView;
class QzenCertificateManagerDialog;
class QzenDialogCertificateCheck;
class QzenDirector;
class QzenLogModel;
class QzenLogRouter;
class QzenProjectModel;
class QzenProjectNode;
class QzenProjectNodeServer;
class QzenServerProperties;
class QzenHelpWindow;
class QzenSettingsModel;

class QzenKestrova : public QMainWindow, public QzenApplicationInterface
{
    Q_OBJECT
public:
    explicit QzenKestrova(QWidget* parent = nullptr);
    ~QzenKestrova() override;
    // Saves the configuration, closes the project and unloads the plug-ins: what the destructor does
    // first, once. The window stays readable afterwards for work a closed document gave up on.
    void shutDown();

    // The process-wide main window; null before construction and after destruction.
    static QzenKestrova* instance();

    // Start-up steps called by main after the window is shown.
    void askForUpdateCheck();
    void handleCommandLine();
    void handleCommandLine(const QStringList& arguments);

    // QzenApplicationInterface
    void setSetting(const QString& key, const QVariant& value) override;
    QVariant setting(const QString& key, const QVariant& defaultValue = QVariant()) const override;
    void setSettingDescription(const QString& key, const QString& description) override;
    void setSettingRange(const QString& key, double minimum, double maximum) override;
    QMainWindow* mainWindow() const override;
    QTabWidget* documentTabWidget() const override;
    QDockWidget* addressSpaceDockWidget() const override;
    UaClientSdk::UaSession* session(unsigned int projectServerId) const override;
    QString serverName(quint32 projectServerId) const override;
    QString serverUrl(quint32 projectServerId) const override;
    QString nodeDisplayName(unsigned int projectServerId, const UaNodeId& nodeId, bool inverseName) const override;
    UaNodeId nodeTypeDefinition(unsigned int projectServerId, const UaNodeId& nodeId) const override;
    void nodeAttributes(unsigned int projectServerId, const UaNodeId& nodeId, UaNodeId* dataType,
        OpcUa_Int32* valueRank, UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description,
        OpcUa_UInt32* nodeClass, OpcUa_UInt32* accessLevel) const override;
    void preloadNodeInfos(unsigned int projectServerId, const QList<UaNodeId>& nodeIds) const override;
    bool isSubtypeOf(unsigned int projectServerId, const UaNodeId& typeId, const UaNodeId& baseTypeId) const override;
    bool hasNodeIcon(unsigned int projectServerId, const UaNodeId& nodeId) const override;
    QPixmap nodeIcon(int projectServerId, const UaNodeId& nodeId) const override;
    void log(int level, const QString& text, int projectServerId, const QString& source) override;
    QzenAddressSpaceModel* createSubtreeModel(unsigned int projectServerId, const UaNodeId& startNode,
        const UaNodeId& referenceTypeId, int nodeClassMask, int resultMask) override;
    QzenAddressSpaceModel* createAddressSpaceModel(unsigned int projectServerId) override;
    void collectChildNodes(unsigned int projectServerId, const UaNodeId& startNode, int nodeClassMask,
        QList<UaNodeId>* nodeIds, QStringList* displayNames) override;
    void addAddressSpaceAction(QAction* action) override;
    void removeAddressSpaceAction(QAction* action) override;
    void triggerAction(int action) override;
    void removeServer(unsigned int projectServerId) override;
    void notifyCurrentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass) override;
    void selectNode(unsigned int projectServerId, const UaNodeId& nodeId) override;
    void setProjectModified() override;
    int namespaceIndex(unsigned int projectServerId, const QString& namespaceUri) const override;
    QString namespaceUri(unsigned int projectServerId, int namespaceIndex) const override;
    QList<quint32> projectServerIds() const override;
    QStringList namespaceTable(unsigned int projectServerId) const override;
    QzenTypeCacheInterface* typeCacheInterface(unsigned int projectServerId) const override;
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int projectServerId) const override;
    QList<QObject*> pluginObjects() const override;

    // Enables the server and document actions for the current project node.
    void updateActions(QzenProjectNode* node);
    // The status bar: the current server, its connection state and endpoint.
    void updateStatusBar();
    QString statusBarText() const;
    void closeProject();
    // A certificate store changed: its own certificate is reloaded and taken over by the servers.
    void certificateChanged(int storeIndex);
    void openDefaultDocument();

    // Project files: saveProject is false when the file was not written; unsaved receives the parts
    // that documents could not save (the file holds for them what they wrote instead); loadProject
    // adds the file's servers and documents to the current project.
    bool saveProject(const QString& file, QString* error = nullptr, QStringList* unsaved = nullptr);
    // Returns the documents' unsaved parts, each line led by the document's name.
    QStringList writeProject(QSettings& settings);
    void loadProject(const QString& file);
    // A document of the project, loaded or not, has the name.
    bool documentNameTaken(const QString& name) const;
    // The same from a file read already (settings opened on it, contents its entries).
    void loadProject(QSettings& settings, const QzenProjectFileContents& contents);
    void updateRecentFiles(const QString& file, bool remove);
    void updateRecentFileActions();
    QString currentProjectFile() const { return m_currentProjectFile; }
    QzenHelpWindow* helpWindow() const { return m_helpWindow; }
    // Where the update check asks for the newest version.
    void setUpdateUrl(const QUrl& url) { m_updateUrl = url; }
    // The version the update check compares with.
    static QString currentVersion();

    // For tests and the screenshot tool.
    QzenProjectModel* projectModel() const { return m_projectModel; }
    QzenLogModel* logModel() const { return m_logModel; }
    QzenSettingsModel* settingsModel() const { return m_settings; }
    QTreeView* projectView() const { return m_projectView; }
    QStackedWidget* addressSpaceStack() const { return m_addressSpaceStack; }
    QAction* action(const QString& name) const;
    // The project and log files the next file dialogs start at (stored with the configuration).
    const QzenLastFiles& lastFiles() const { return m_lastFiles; }
    QzenPluginManager& pluginManager() { return m_plugins; }
    int logThreshold() const;

public slots:
    void sltFileNew();
    void sltFileOpen();
    void sltFileSave();
    // cancelled is set when no file was chosen or the save failed.
    void sltFileSave(bool* cancelled);
    void sltFileSaveAs();
    void sltServerAdd();
    void sltServerRemove(QzenProjectNodeServer* node = nullptr);
    void sltServerConnect();
    void sltServerDisconnect();
    void sltServerProperties();
    void sltServerChangeUser();
    void sltDocumentAdd();
    void sltDocumentRemove();
    void sltDocumentClose();
    void sltToggleDockWidgets(bool hide);
    void sltSettingsConfigure();
    void sltSettingsPlugins();
    void sltSettingsManageCerts();
    void sltHelpManual();
    void sltHelpWhatsThis();
    void sltHelpCheckUpdates();
    void sltHelpAbout();
    void sltLogSave();
    void sltRebrowse();

    void sltProjectCurrentNodeChanged(const QModelIndex& current, const QModelIndex& previous);
    void sltDocumentNodeChanged(QzenProjectNode* node, QWidget* widget, const QString& name);
    void sltServerNodeChanged(QzenProjectNode* node, QWidget* widget, QzenConnectionStatus status,
        unsigned int projectServerId, const NamespaceMap& namespaces);
    void sltSessionStatusChanged(QzenProjectNode* node, QWidget* widget, QzenConnectionStatus status,
        unsigned int projectServerId, const NamespaceMap& namespaces);
    void sltServerModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb);
    void sltServerAddressSpaceChanged(unsigned int projectServerId);
    void sltAddressSpaceCurrentNodeChanged(const QModelIndex& current, const QModelIndex& previous);
    void sltProjectContextMenuRequested(const QPoint& point);
    void sltDocumentNodeDblClicked(const QModelIndex& index);
    void sltResizeProjectView();
    void sltScheduleProjectViewResize();
    void sltLogRowsAboutToBeInserted();
    void sltLogRowsInserted();
    void sltUpdateReplyFinished(QNetworkReply* reply);
    // Hands a prepared bug report mail to the desktop's mail program.
    void sltHelpReportBug();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createModels();
    void createActions();
    void createDocks();
    void connectActions();
    void createMenus();
    void initPlugins();
    void setupTrace();
    void automaticUpdateCheck();
    // Starts a check unless one waits for its answer; a manual request then only has that
    // answer shown to the user.
    void startUpdateCheck(bool automatic);
    void migrateSettings();
    void createHelpWindow();
    void deleteHelpWindow();
    // Hands the changed configuration keys on to the stack, the trace, the ranges and the servers.
    void applyConfigurationChanges(const QStringList& keys);
    bool askToSaveChanges();
    void setProjectState(const QString& title, bool saved);
    void openProjectFromCommandLine(const QString& file);
    void openProject(const QString& file, QSettings& settings, const QzenProjectFileContents& contents);
    QString askProjectFileName();
    bool saveProjectAs(const QString& file);
    // The server node of the project tree's current item; null for any other item.
    QzenProjectNodeServer* selectedServer() const;
    void restoreWindowState();
    void saveWindowState();
    void saveConfiguration();
    void setProjectTitle(const QString& name);
    void createAddressSpacePage(QzenProjectNodeServer* server);
    void removeAddressSpacePage(QzenProjectNodeServer* server);
    void scrollLogToBottom();
    QzenProjectNode* currentProjectNode() const;
    QzenProjectNodeServer* findServer(unsigned int projectServerId) const;
    // The tree views of the address-space pages (page 0, the empty placeholder, left out).
    QList<QTreeView*> addressSpaceViews() const;
    QzenAddressSpaceModel* addressSpaceModel(QTreeView* view) const;
    QAction* newAction(const QString& name, const char* icon, const QString& toolTip = QString());
    // A command that closes, opens or removes (New, Open, Quit, removing or disconnecting a server,
    // removing a document) may wait for servers while events are handled; another one that comes
    // in that wait is refused (logged): false. The scope ends the command.
    class ProjectCommand
    {
    public:
        explicit ProjectCommand(QzenKestrova* window);
        ~ProjectCommand();
        ProjectCommand(const ProjectCommand&) = delete;
        ProjectCommand& operator=(const ProjectCommand&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        QzenKestrova* m_window;
        bool m_entered;
    };

    QString m_baseTitle;
    QzenSettingsModel* m_settings = nullptr;
    QzenProjectModel* m_projectModel = nullptr;
    QzenLogModel* m_logModel = nullptr;
    // Names of removed servers (ids are never reused), for their log lines still to be shown.
    QHash<quint32, QString> m_removedServerNames;
    std::unique_ptr<QzenLogRouter> m_logRouter;
    QzenPluginManager m_plugins;
    QzenDirector* m_director = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    QzenLastFiles m_lastFiles;
    QString m_currentProjectFile;
    // Documents of the open project that did not load (no plug-in offers their type, or their view
    // could not be created): their keys by group below "Documents", written back as read at a save.
    QMap<QString, QVariantMap> m_unloadedDocuments;
    bool m_automaticUpdate = false;
    QNetworkReply* m_updateReply = nullptr;
    QUrl m_updateUrl;
    // The manual's window, built on first use.
    QzenHelpWindow* m_helpWindow = nullptr;
    // The add form of the server properties, kept between uses.
    QzenServerProperties* m_addServerDialog = nullptr;
    bool m_logAtBottom = true;
    bool m_shutDown = false;
    bool m_projectViewResizePending = false;
    bool m_projectCommandRunning = false;

    QMap<QString, QAction*> m_actions;
    QVector<QAction*> m_recentFileActions;
    QList<QAction*> m_addressSpaceActions;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_serverMenu = nullptr;
    QMenu* m_serversFolderMenu = nullptr;
    QMenu* m_documentMenu = nullptr;
    QMenu* m_documentsFolderMenu = nullptr;
    QToolBar* m_fileToolBar = nullptr;
    QToolBar* m_serverToolBar = nullptr;
    QToolBar* m_documentToolBar = nullptr;
    QTreeView* m_projectView = nullptr;
    QStackedWidget* m_addressSpaceStack = nullptr;
    QTreeView* m_logView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QTabWidget* m_documentTabs = nullptr;
    QDockWidget* m_projectDock = nullptr;
    QDockWidget* m_addressSpaceDock = nullptr;
    QDockWidget* m_logDock = nullptr;
    QList<QDockWidget*> m_hiddenDocks;
    QzenCertificateManagerDialog* m_certificateManager = nullptr;
    std::unique_ptr<QzenDialogCertificateCheck> m_certificateCheck;
};
