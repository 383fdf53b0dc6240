// The "Data Logger View" document: logs the value changes of numeric variables of one server into
// rotating CSV files. Subscription work runs on the document's QzenWorker on a shared core (the
// writer, the subscription, the counters) that outlives the document while a call it gave up on
// still runs; values are written on the SDK's callback threads through the thread-safe
// QzenDataLogWriter; counters and state reach the widgets queued on the GUI thread.
#pragma once

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>
#include <uaclient/uasessioncallback.h>

#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QzenApplicationInterface;
class QzenDataLoggerPlugin;
class QzenSubscriptionProxy;
class QzenToolBox;
namespace UaClientSdk {
class ServiceSettings;
class UaSession;
class UaSubscription;
} // namespace UaClientSdk

class QzenDataLoggerDocument : public QWidget,
                               public QzenDocumentWidgetInterface,
                               public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    QzenDataLoggerDocument(QzenApplicationInterface* app, QzenDataLoggerPlugin* plugin, QWidget* parent = nullptr);
    ~QzenDataLoggerDocument() override;

    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;
    void restoreDocumentFromKeys(QSettings* settings, const QzenDocumentKeys& keys, const QMap<int, int>& serverMap) override;

    void handleSessionStatusChanged(unsigned int serverId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void handleServerRemoved(unsigned int serverId);
    void clearNodes();
    // Appends nodes of a server after the checks of a drop (numeric data types, one server, the
    // maximum); the type checks run on the worker. Returns false when refused at once.
    bool addNodes(int serverId, const QList<UaNodeId>& nodeIds);

    int projectServerId() const { return m_projectServerId; }
    bool isRunning() const { return m_running; }
    // Idle: no start, stop or node check waiting on the worker.
    bool idle() const;
    QList<UaNodeId> nodes() const;
    // Per row: received values, bad status, queue overflows (as shown).
    QList<QList<int>> counters() const;
    int dataChanges() const;
    int keepAlives() const;
    QString statusText() const;

    // Subscription callbacks on SDK threads, reached through the document's callback proxy.
    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void keepAlive(OpcUa_UInt32 clientSubscriptionHandle) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override { }
    // The node ids of a saved document's "Nodes" array: only the entries present, in array order.
    static QStringList savedNodeIds(const QzenDocumentKeys& keys);
    // Callback proxies of closed documents that a session may still call (their subscription's
    // deletion was refused); they forward to nothing.
    static int keptCallbacks();
    // Cores of closed documents whose work still runs (their close gave up on a held call); each
    // goes when its last work ends.
    static int coresLeftRunning();

signals:
    void sigSetErrorStatus(bool on);
    void sigNewDataChange();
    void sigStateChanged(bool running);

public slots:
    void startLogging();
    void stopLogging();
    void chooseOutputDir();
    void setModified();
    QString getFilename();
    bool checkDirectory();
    void setErrorStatus(bool on);
    void calculateSubscriptionCounts();
    void incrementDataChanges();
    void addNode();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The settings of a restore besides the nodes.
    void restoreSettings(QSettings* settings, const QMap<int, int>& serverMap);
    // The restored nodes' rows, added in parts.
    void showRestoredRows(const QStringList& rows);
    struct Row {
        std::atomic_int received{0};
        std::atomic_int bad{0};
        std::atomic_int overflows{0};
    };
    struct RunSettings {
        int serverId;
        double publishInterval;
        quint32 keepAlive, lifetime;
        double sampling;
        quint32 queueSize;
        bool discardOldest;
        QList<UaNodeId> nodes;
        QStringList nodeTexts;
    };
    void buildForm();
    void appendRow(const UaNodeId& nodeId);
    // A variables row with zero counters, not yet in the tree.
    QTreeWidgetItem* newRow(const UaNodeId& nodeId);
    // Rows of a restored project join the tree kRowsPerEvent per event; whatever reads or changes
    // the list first adds the rest at once.
    void addPendingRows(int count);
    void finishPendingRows() const;
    static constexpr int kRowsPerEvent = 5000;
    // Marks a row whose namespace left the server while a run had it.
    static constexpr int kVanishedRole = Qt::UserRole + 1;
    void setControlsRunning(bool running);
    void refreshCounters();
    // "Running" or "Stopped", with the lines lost to the disk when there are any.
    QString stateText() const;
    // The first failed write of the run, once, to the log and the error indication (any thread).
    void reportLostLines();
    void finishStart(int serverId, bool ok);
    void finishStop();
    // A start, stop or node check handed back (or dropped with its server).
    RunSettings runSettings() const;
    // The server's log; -2: the document's server.
    QzenPluginLog log(int serverId = -2) const;

    QzenApplicationInterface* m_app;
    QzenDataLoggerPlugin* m_plugin;
    int m_projectServerId = -1;
    bool m_running = false;
    bool m_errorStatus = false;
    // Starts, stops and node checks posted and not yet handed back (GUI thread).
    std::atomic_int m_dataChanges{0};
    std::atomic_int m_keepAlives{0};
    std::atomic_bool m_stopQueued{false};
    // A stop was asked for the current run: a recreation still to come is not started.
    bool m_stopAsked = false;
    // Nodes of drops whose type check has not been applied yet; an entry expires when its work
    // and answer are gone (applied or dropped by the worker).
    struct PendingAdd {
        int serverId;
        int count;
        // Namespace changes of the server that came before the answer, in order.
        mutable std::vector<NamespaceMap> remaps;
    };
    std::vector<std::weak_ptr<const PendingAdd>> m_pendingAdds;
    // The nodes still pending, and their server (-1 without any).
    int pendingAddCount();
    int pendingAddServer();
    // The answer of a drop's type check: the rows join when what the drop checked still holds.
    void applyAddedNodes(const PendingAdd* ticket, int serverId, const QList<UaNodeId>& kept);
    void addCheckedNodes(int serverId, const QList<UaNodeId>& kept);
    // What the work uses; every work holds a share of it.
    struct Core;
    std::shared_ptr<Core> m_core;
    // Node ids (xml text) of restored rows not yet in the tree, from m_pendingNext on.
    QStringList m_pendingRows;
    int m_pendingNext = 0;
    bool m_pendingQueued = false;
    // What the subscriptions name instead of the document; detached when the document goes.
    QzenSubscriptionProxy* m_callback;
    QzenPluginLog m_log;
    // The receiver of the work's results: it goes first when the document goes, so that no result
    // runs on a document being destroyed.
    std::unique_ptr<QObject> m_results;
    QzenWorker m_worker;

    QzenToolBox* m_toolBox;
    QTreeWidget* m_tree;
    QSpinBox* m_publishInterval;
    QSpinBox* m_keepAliveCount;
    QSpinBox* m_lifetimeCount;
    QSpinBox* m_samplingInterval;
    QSpinBox* m_queueSize;
    QCheckBox* m_discardOldest;
    QLineEdit* m_outputDir;
    QToolButton* m_outputDirButton;
    QSpinBox* m_maxLines;
    QSpinBox* m_maxFiles;
    QSpinBox* m_dataChangesBox;
    QSpinBox* m_keepAlivesBox;
    QLabel* m_status;
    QPushButton* m_start;
    QPushButton* m_stop;
    QAction* m_addCustomNode;
    QWidget* m_variablesPage;
    QWidget* m_outputPage;
};
