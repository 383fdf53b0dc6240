// File transfer: "Read to local file..." and "Write from local file..." in the address space's
// context menu for FileType and TemporaryFileTransferType objects. A transfer runs on the plug-in's
// worker behind a progress dialog that can cancel it; the window stays usable meanwhile.
#pragma once

#include <app/qzenplugininterface.h>
#include <app/qzenpluginlog.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QzenFileTransfer;
class QzenWorker;

class QzenFileTransferPlugin : public QObject, public QzenPluginInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface)

public:
    QzenFileTransferPlugin();
    ~QzenFileTransferPlugin() override;

    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    void cleanup() override;

    void currentServerChanged(unsigned int) override { }
    void currentNodeChanged(
        unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass, const UaNodeId& parentNodeId) override;
    void sessionStatusChanged(
        unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces) override;
    // A transfer with the server is cancelled, the selection of its node forgotten.
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings*) override { }
    void loadProject(QSettings*, const QMap<int, int>&) override { }
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override { }

    QAction* readAction() const { return m_readAction; }
    QAction* writeAction() const { return m_writeAction; }
    UaNodeId fileNode() const { return m_nodeId; }
    bool isFileType() const { return m_isFile; }
    bool isTemporaryTransfer() const { return m_isTemporary; }
    bool isBusy() const { return m_run != nullptr; }
    QProgressDialog* progressDialog() const { return m_progress; }

public slots:
    void sltRead();
    void sltWrite();

signals:
    // The type of the selected object is known: a file object (the actions are visible) or not.
    void fileNodeChecked(bool isFile);
    // A transfer ended (after its messages were shown); ok when it succeeded.
    void transferFinished(bool ok);

private:
    // What the GUI and the transfer's work share.
    struct Run;
    using Step = std::function<void(QzenFileTransfer&)>;
    // Runs work with a new transfer on the worker; finish on the GUI thread afterwards.
    void start(const QString& title, bool forWrite, Step work, Step finish);
    void finishTransfer(const std::shared_ptr<Run>& run);
    // The progress dialog goes, the actions come back.
    void endRun();
    void showProgress();
    // On the GUI thread for the worker: the generate options dialog.
    bool askGenerateOptions(const QString& description, bool forWrite, UaVariant* value);
    void reportError(const QString& text);
    // Shown and logged, or only logged for a cancelled transfer.
    void reportErrors(const QStringList& errors, bool cancelled);
    QString askFile(bool forWrite);

    QzenApplicationInterface* m_app = nullptr;
    QAction* m_readAction = nullptr;
    QAction* m_writeAction = nullptr;
    qint64 m_serverId = -1;
    UaNodeId m_nodeId;
    bool m_isFile = false;
    bool m_isTemporary = false;
    // The dialog's parent, the main window, may delete it first.
    QPointer<QProgressDialog> m_progress;
    QTimer m_progressTimer;
    std::shared_ptr<Run> m_run;
    Step m_finish;
    // Counts selections: a type lookup's answer counts only for the newest.
    int m_selection = 0;
    // About the server of the selected file node.
    QzenPluginLog m_log;
    std::unique_ptr<QzenWorker> m_worker;
};
