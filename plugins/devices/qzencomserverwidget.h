// The editor of one outgoing COM DA, COM AE, COM HDA or XML-DA server connection of the gateway:
// name, live status and URL, Connect and Disconnect, and the configuration (host name and ProgId,
// or server URL; watchdog time; disable write or acknowledge) sent with UpdateConfiguration.
// Service calls run on the editor's worker; the form is filled by queued invocation.
#pragma once

#include "qzendeviceswidgetbase.h"
#include <uawidgets/qzenkeptnumbers.h>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QzenToolBox;

class QzenComServerWidget : public QzenDevicesWidgetSubscription
{
    Q_OBJECT
public:
    struct Configuration {
        bool attempted = false;
        bool read = false;
        bool flagAvailable = false;
        QString name;
        QString status;
        QString url;
        quint32 watchdogTime = 0;
        QString nodeName;
        QString progId;
        bool flag = false;
    };

    QzenComServerWidget(QzenApplicationInterface* application, QWidget* parent = nullptr, QzenWorker* worker = nullptr);
    ~QzenComServerWidget() override;

    // kind: 1 COM DA, 2 COM AE, 3 COM HDA, 4 XML-DA.
    void setKind(int kind);
    int kind() const { return m_kind; }
    void setNode(
        const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId) override;
    void refresh() override;
    void serverModelChanged(const UaNodeId&, uchar) override { }
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& data,
        const UaDiagnosticInfos& diagnostics) override;

    // The UpdateConfiguration arguments from the form (2, 3 or 4).
    QVector<UaVariant> configurationArguments() const;
    // The required fields of the kind are filled.
    bool inputComplete() const;

    UaNodeId objectNode() const { return m_objectNode; }
    bool flagRowAvailable() const { return m_flagAvailable; }
    bool configurationShown() const { return m_configurationShown; }
    QzenToolBox* toolBox() const { return m_toolBox; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* statusEdit() const { return m_status; }
    QLineEdit* serverUrlEdit() const { return m_serverUrl; }
    QLineEdit* hostNameEdit() const { return m_nodeName; }
    QLineEdit* progIdEdit() const { return m_progId; }
    QLineEdit* serverUrlConfigEdit() const { return m_serverUrlEdit; }
    QSpinBox* watchdogTimeBox() const { return m_watchdogTime; }
    QCheckBox* flagBox() const { return m_flag; }
    QLabel* flagLabel() const { return m_flagLabel; }
    QPushButton* applyButton() const { return m_btnApply; }
    QPushButton* cancelButton() const { return m_btnCancel; }
    QPushButton* connectButton() const { return m_btnConnect; }
    QPushButton* disconnectButton() const { return m_btnDisconnect; }

signals:
    void configurationRead();

public slots:
    void sltServerConfigChanged();
    void sltServerStatusChanged();
    void sltApply();
    void sltCancel();
    void sltConnect();
    void sltDisconnect();

protected:
    std::shared_ptr<QzenDevicesItems> items() const override { return m_nodes; }

private:
    // Worker side: the methods and the status node the last read found, and the status item.
    struct Nodes : QzenDevicesItems {
        explicit Nodes(QzenApplicationInterface* application) : application(application) { }
        void create(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
            quint32 projectServerId) override;
        void remove(UaClientSdk::UaSession& session, UaClientSdk::UaSubscription* subscription,
            UaClientSdk::ServiceSettings& settings, quint32 projectServerId) override;

        QzenApplicationInterface* const application;
        // The server the node ids below belong to; a failed read of it keeps them.
        quint32 serverId = 0;
        UaNodeId object;
        UaNodeId updateConfiguration;
        UaNodeId connect;
        UaNodeId disconnect;
        UaNodeId statusNode;
        OpcUa_UInt32 statusItemId = 0;
        bool hasStatusItem = false;
    };
    // The methods a job calls.
    enum Method { UpdateConfiguration, Connect, Disconnect };
    struct Target {
        quint32 serverId;
        UaNodeId object;
        quint16 di;
        quint16 configuration;
        int kind;
        std::shared_ptr<Nodes> nodes;
        // The session and settings the worker handed in (set on the worker only).
        UaClientSdk::UaSession* session = nullptr;
        UaClientSdk::ServiceSettings* settings = nullptr;
    };
    Target target() const;
    static Configuration loadConfiguration(const Target& target);
    // False when the gateway refused the call (logged).
    static bool call(
        const Target& target, Method method, const QVector<UaVariant>& arguments, const QString& operation);
    // When the job sets `refused`, the form keeps the user's edits instead of the read.
    void queue(std::function<void(const Target&)> job, bool reset, std::shared_ptr<std::atomic_bool> refused = nullptr);
    void showConfiguration(const Configuration& configuration, bool reset);
    // The form holds values read from the server now selected (and maybe the user's edits).
    bool showsThisServer() const;
    // A failed read of the server shown: every field stays; taken: the job's Apply was taken.
    void keepForm(bool taken);
    void clearForm();

    UaNodeId m_objectNode;
    // Whose values the form shows (set by a read that succeeded).
    UaNodeId m_shownObject;
    quint32 m_shownServer = 0;
    bool m_shown = false;
    // refresh() took back an applicable form of the same object (given back if its read fails).
    bool m_shownBeforeRefresh = false;
    QStringList m_namespaceUris;
    int m_kind = 1;
    bool m_flagAvailable = true;
    bool m_configurationShown = false;
    bool m_filling = false;
    // The user edited the form since the gateway's configuration was last put into it.
    bool m_formEdited = false;
    QzenApplyWatch m_apply;
    quint64 m_generation = 0;

    const std::shared_ptr<Nodes> m_nodes;

    QzenToolBox* m_toolBox;
    QLineEdit* m_name;
    QLineEdit* m_status;
    QLabel* m_serverUrlLabel;
    QLineEdit* m_serverUrl;
    QPushButton* m_btnConnect;
    QPushButton* m_btnDisconnect;
    QLabel* m_nodeNameLabel;
    QLineEdit* m_nodeName;
    QLabel* m_progIdLabel;
    QLineEdit* m_progId;
    QLabel* m_serverUrlEditLabel;
    QLineEdit* m_serverUrlEdit;
    QSpinBox* m_watchdogTime;
    QzenKeptNumbers m_keptNumbers;
    QLabel* m_flagLabel;
    QCheckBox* m_flag;
    QPushButton* m_btnApply;
    QPushButton* m_btnCancel;
};
