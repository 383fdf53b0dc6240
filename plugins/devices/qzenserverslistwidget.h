// The common part of the gateway's server list pages (UA servers and the classic servers): the
// list of the folder's server connection objects with name, live status and URL, the add call, the
// removal and the hand-over of one server to its editor. Service calls run on the page's worker as
// work items that hold what they use (values taken on the GUI thread, and the worker-side state the
// list read leaves for the calls after it); their results reach the list through the work's apply.
#pragma once

#include "qzendeviceswidgetbase.h"
#include "qzenservershelpers.h"

#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>

#include <QVector>

#include <functional>
#include <memory>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QzenToolBox;

class QzenServersListWidget : public QzenDevicesWidgetSubscription,
                              public QzenSettingsCBInterface,
                              public QzenTraceCBInterface
{
    Q_OBJECT
public:
    ~QzenServersListWidget() override;

    void setNode(
        const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId) override;
    void refresh() override;
    void serverModelChanged(const UaNodeId&, uchar) override { }
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& data,
        const UaDiagnosticInfos& diagnostics) override;

    // Settings of the discovery widget of the add dialog, kept in the user settings under the
    // page's group; no QSettings object is needed.
    QSettings* createSettings() override { return nullptr; }
    void deleteSettings(QSettings*) override { }
    QVariant settingValue(QSettings* settings, const QString& key) override;
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override;
    void trace(int kind, const QString& text) override;

    UaNodeId objectNode() const { return m_folder; }
    QTreeWidget* serversTree() const { return m_tree; }
    QPushButton* addButton() const { return m_btnAdd; }
    QPushButton* editButton() const { return m_btnEdit; }
    QPushButton* removeButton() const { return m_btnRemove; }
    // The settings group of the page (empty for none).
    virtual QString settingsGroup() const = 0;

signals:
    void sigEditNodeId(uint projectServerId, const UaNodeId& parentNode, const UaNodeId& nodeId);
    // The list read is on screen.
    void listRefreshed();
    // An add or remove call was answered (its messages shown).
    void callFinished();

public slots:
    void sltCurrentServerChanged(QTreeWidgetItem* current);
    virtual void sltOpenAddServerDialog() = 0;
    void sltEditServer();
    void sltRemoveServer();

protected:
    QzenServersListWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker);
    // Deletes the subscription and waits for the worker (destructors).
    void stopWorker();

    bool eventFilter(QObject* watched, QEvent* event) override;
    std::shared_ptr<QzenDevicesItems> items() const override { return m_state; }

    // What the two pages differ in.
    virtual quint32 serverTypeId() const = 0;
    virtual QString addMethodName() const = 0;
    // The names of the add method's arguments that matter to the trace (see callMethod).
    virtual QStringList addArgumentNames() const { return {}; }
    // Log details of a failed method path (0 add, 1 remove, further ones of the page).
    virtual QStringList lookupDetails() const = 0;
    virtual bool removeFailureShown() const = 0;
    // Runs on the worker once the method paths are translated (all of them resolved or not):
    // true when the add method takes its extended arguments. It holds what it uses.
    using MethodsHook = std::function<bool(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings,
        const QzenServers::Translation& translation, quint32 projectServerId, const UaNodeId& folder)>;
    // GUI thread: paths below the folder beyond the two method paths, and the hook for their targets.
    virtual QVector<QzenServers::Path> extraMethodPaths(quint16 diIndex) const;
    virtual MethodsHook methodsHook() const { return {}; }

    // Queues the add call: its arguments are made on the worker (after the method lookup; extended
    // as the last list read found it), then the list is read again and its status items made
    // anew, whatever the outcome.
    void queueAdd(const std::function<QVector<UaVariant>(bool extended)>& arguments);

    quint16 m_diIndex = 65535;
    quint16 m_configIndex = 65535;
    // The add method's extended arguments, as the last list read shown found them.
    bool m_extendedAdd = false;

private:
    struct Row {
        QString name;
        QString status;
        QString url;
        UaNodeId nodeId;
    };
    struct Message {
        QString title;
        QString text;
    };
    // What the list read finds and the page's calls after it use: only work items touch it, on the worker.
    struct WorkerState : QzenDevicesItems {
        explicit WorkerState(QzenApplicationInterface* application) : application(application) { }
        // The status items of the rows read.
        void create(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
            quint32 projectServerId) override;
        void remove(UaClientSdk::UaSession& session, UaClientSdk::UaSubscription* subscription,
            UaClientSdk::ServiceSettings& settings, quint32 projectServerId) override;

        QzenApplicationInterface* const application;
        UaNodeId folder;
        quint32 serverId = 0xFFFFFFFFu;
        quint16 di = 65535;
        quint16 config = 65535;
        UaNodeId addMethod;
        UaNodeId removeMethod;
        bool extended = false;
        QVector<UaNodeId> statusNodes;
        QVector<OpcUa_UInt32> itemIds;
    };
    // What a list read needs of the page, taken on the GUI thread.
    struct ListQuery {
        QzenApplicationInterface* application = nullptr;
        QString addMethodName;
        QVector<QzenServers::Path> extraPaths;
        QStringList details;
        quint32 serverTypeId = 0;
        MethodsHook methodsHook;
    };
    // On the worker: the page's methods, status nodes and rows.
    static QVector<Row> readList(const ListQuery& query, WorkerState& state, UaClientSdk::UaSession* session,
        UaClientSdk::ServiceSettings& settings);
    static bool readEntry(const WorkerState& state, UaClientSdk::UaSession* session,
        UaClientSdk::ServiceSettings& settings, const UaNodeId& server, Row* row, UaNodeId* statusNode);
    static QVector<Message> evaluateCall(QzenApplicationInterface* application, const WorkerState& state,
        const QString& method, const QzenServers::CallResult& result, bool messages, bool onlyOneArgument);
    // GUI thread.
    void showRows(quint64 generation, const QVector<Row>& rows, bool extended);
    void showMessages(const QVector<Message>& messages);
    void queueRelist();

    // GUI side.
    UaNodeId m_folder;
    QStringList m_namespaceUris;
    QzenToolBox* m_toolBox;
    QTreeWidget* m_tree;
    QPushButton* m_btnAdd;
    QPushButton* m_btnEdit;
    QPushButton* m_btnRemove;
    quint64 m_generation = 0;

    const std::shared_ptr<WorkerState> m_state;
};
