// File transfer: "Read to local file..." and "Write from local file..." in the address space's
// context menu for FileType and TemporaryFileTransferType objects. A transfer runs on its own
// thread behind a progress dialog that can cancel it; the window stays usable meanwhile.
#pragma once

#include <app/qzenplugininterface.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <memory>

class QAction;
class QThread;
class QzenFileTransfer;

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

    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
        const UaNodeId& parentNodeId) override;
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
        const NamespaceMap& namespaces) override;
    void serverRemoved(unsigned int) override {}
    void saveProject(QSettings*) override {}
    void loadProject(QSettings*, const QMap<int, int>&) override {}
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}

    QAction* readAction() const { return m_readAction; }
    QAction* writeAction() const { return m_writeAction; }
    UaNodeId fileNode() const { return m_nodeId; }
    bool isFileType() const { return m_isFile; }
    bool isTemporaryTransfer() const { return m_isTemporary; }
    bool isBusy() const { return m_thread != nullptr; }
    QProgressDialog* progressDialog() const { return m_progress; }

public slots:
    void sltRead();
    void sltWrite();

signals:
    // The type of the selected object is known: a file object (the actions are visible) or not.
    void fileNodeChecked(bool isFile);
    // A transfer ended (after its messages were shown); ok when it succeeded.
    void transferFinished(bool ok);

private slots:
    void sltProgress();

private:
    // Runs work on a new thread; finish on the GUI thread afterwards.
    void start(const QString& title, std::function<void()> work, std::function<void()> finish);
    void finishTransfer();
    // On the GUI thread for the worker: the generate options dialog.
    bool askGenerateOptions(const QString& description, bool forWrite, UaVariant* value);
    void reportError(const QString& text);
    void log(int level, const QString& text);
    QString askFile(bool forWrite);
    QzenFileTransfer* newTransfer(bool forWrite);

    QzenApplicationInterface* m_app = nullptr;
    QAction* m_readAction = nullptr;
    QAction* m_writeAction = nullptr;
    qint64 m_serverId = -1;
    UaNodeId m_nodeId;
    bool m_isFile = false;
    bool m_isTemporary = false;
    QThread* m_thread = nullptr;
    QPointer<QProgressDialog> m_progress;
    std::unique_ptr<QzenFileTransfer> m_transfer;
    std::atomic<bool> m_cancelled{false};
    std::function<void()> m_finish;
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{-1};
    std::atomic<bool> m_progressQueued{false};
    // What escaped the transfer's work as an exception; written by the worker before it ends.
    QString m_workerFailure;
    int m_selection = 0;
    QList<QThread*> m_lookups;
};
