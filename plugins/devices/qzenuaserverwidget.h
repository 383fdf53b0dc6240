// The editor of one outgoing OPC UA server connection of the gateway: its configuration read from
// the connection's parameters into the endpoint form, its live status, and the commands Apply
// (UpdateConfiguration, UpdateSessionUser), Cancel, Connect and Disconnect. Service calls run on
// the editor's worker; the form is filled by queued invocation.
#pragma once

#include <atomic>
#include <memory>

#include "qzendeviceswidgetbase.h"
#include <uawidgets/qzenkeptnumbers.h>

#include <uabase/uabytestring.h>

#include <QVector>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QzenEndpointSettingsWidget;
class QzenToolBox;

class QzenUaServerWidget : public QzenDevicesWidgetSubscription
{
    Q_OBJECT
public:
    // What one read of the connection found.
    struct Configuration {
        bool attempted = false; // there was a session to read with
        bool read = false; // every path resolved and every value Good
        QString unshowable; // a number outside the gateway's numbering (the form cannot show it)
        bool overrides = true; // the five security-check override parameters exist
        bool reverse = true; // the three reverse-connect parameters exist
        QString name;
        QString status;
        QString url;
        quint32 policy = 0;
        quint32 mode = 0;
        quint32 tokenType = 0;
        QString userName;
        quint32 connectTimeout = 0;
        quint32 serviceTimeout = 0;
        quint32 watchdogTime = 0;
        quint32 watchdogTimeout = 0;
        quint32 maxOperations = 0;
        quint32 namespacePrefix = 0;
        bool checks[5] = {false, false, false, false, false};
        bool reverseConnect = false;
        QString clientEndpointUrl;
        UaByteString serverCertificate;
    };

    QzenUaServerWidget(QzenApplicationInterface* application, QWidget* parent = nullptr, QzenWorker* worker = nullptr);
    ~QzenUaServerWidget() override;

    void setNode(
        const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId) override;
    void refresh() override;
    void serverModelChanged(const UaNodeId&, uchar) override { }
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& data,
        const UaDiagnosticInfos& diagnostics) override;

    // The UpdateConfiguration arguments from the form (9, 12, 14 or 17).
    QVector<UaVariant> configurationArguments() const;
    // An opc.tcp endpoint URL and a name: what Apply needs.
    bool formComplete() const;

    UaNodeId objectNodeId() const { return m_objectNodeId; }
    bool hasSecurityCheckOverrides() const { return m_hasSecurityCheckOverrides; }
    bool hasReverseConnect() const { return m_hasReverseConnect; }
    bool authSettingsChanged() const { return m_authSettingsChanged; }
    // The last read was shown and its values can be sent back.
    bool configurationShown() const { return m_configurationShown; }

    QzenEndpointSettingsWidget* endpointSettings() const { return m_endpoint; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* statusEdit() const { return m_status; }
    QSpinBox* connectTimeoutBox() const { return m_connectTimeout; }
    QSpinBox* serviceTimeoutBox() const { return m_serviceTimeout; }
    QSpinBox* watchdogTimeBox() const { return m_watchdogTime; }
    QSpinBox* watchdogTimeoutBox() const { return m_watchdogTimeout; }
    QSpinBox* maxOperationsBox() const { return m_maxOperations; }
    QComboBox* namespacePrefixCombo() const { return m_nsPrefix; }
    QCheckBox* checkBox(int index) const { return m_checks[index]; }
    QGroupBox* overridesGroup() const { return m_overridesGroup; }
    QPushButton* applyButton() const { return m_btnApply; }
    QPushButton* cancelButton() const { return m_btnCancel; }
    QPushButton* connectButton() const { return m_btnConnect; }
    QPushButton* disconnectButton() const { return m_btnDisconnect; }

signals:
    // A read of the configuration finished (shown or not).
    void configurationRead();

public slots:
    void sltServerConfigChanged();
    void sltAuthSettingsChanged();
    void sltServerStatusChanged();
    void sltApply();
    void sltCancel();
    void sltConnect();
    void sltDisconnect();

protected:
    std::shared_ptr<QzenDevicesItems> items() const override { return m_nodes; }

private:
    // Worker side: rows 0 to 3 (methods) and 4 to 24 (parameters) of the connection table as the
    // last read found them, and the status item made from them.
    struct Nodes : QzenDevicesItems {
        explicit Nodes(QzenApplicationInterface* application) : application(application) { }
        void create(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
            quint32 projectServerId) override;
        void remove(UaClientSdk::UaSession& session, UaClientSdk::UaSubscription* subscription,
            UaClientSdk::ServiceSettings& settings, quint32 projectServerId) override;

        QzenApplicationInterface* const application;
        // The connection the node ids below belong to; a failed read of it keeps them.
        quint32 serverId = 0;
        UaNodeId object;
        UaNodeId methodNodeIds[4];
        UaNodeId parameterNodeIds[21];
        OpcUa_UInt32 serverStatusItemId = 0;
        bool hasStatusItem = false;
    };
    struct Target {
        quint32 serverId;
        UaNodeId object;
        quint16 di;
        quint16 configuration;
        std::shared_ptr<Nodes> nodes;
        // The session and settings the worker handed in (set on the worker only).
        UaClientSdk::UaSession* session = nullptr;
        UaClientSdk::ServiceSettings* settings = nullptr;
    };
    Target target() const;
    // Worker.
    static Configuration readConfiguration(const Target& target);
    // False when the gateway refused the call (logged).
    static bool call(const Target& target, int method, const QVector<UaVariant>& arguments, const QString& operation);
    // GUI: queues job, then a read; reset: Apply, Cancel and the authentication flag after it.
    // When the job sets `refused`, the form keeps the user's edits instead of the read.
    void queue(std::function<void(const Target&)> job, bool reset,
        std::shared_ptr<std::atomic_bool> refused = nullptr);
    void showConfiguration(const Configuration& configuration, bool reset);
    void clearForm();
    // The form holds values read from the connection now selected (and maybe the user's edits).
    bool showsThisConnection() const;
    // A failed read of the connection shown: every field stays; taken: the job's Apply was taken.
    void keepForm(bool taken);

    bool m_authSettingsChanged = false;
    bool m_hasSecurityCheckOverrides = true;
    bool m_hasReverseConnect = true;
    bool m_configurationShown = false;
    bool m_filling = false;
    // The user edited the form since the gateway's configuration was last put into it.
    bool m_formEdited = false;
    QzenApplyWatch m_apply;
    UaNodeId m_objectNodeId;
    QStringList m_namespaceUris;
    // Whose values the form shows (set by a read that succeeded).
    UaNodeId m_shownObject;
    quint32 m_shownServer = 0;
    bool m_shown = false;
    // refresh() took back an applicable form of the same object (given back if its read fails).
    bool m_shownBeforeRefresh = false;
    quint64 m_generation = 0;

    const std::shared_ptr<Nodes> m_nodes;

    QzenToolBox* m_toolBox;
    QLineEdit* m_name;
    QLineEdit* m_status;
    QPushButton* m_btnConnect;
    QPushButton* m_btnDisconnect;
    QzenEndpointSettingsWidget* m_endpoint;
    QSpinBox* m_connectTimeout;
    QSpinBox* m_serviceTimeout;
    QSpinBox* m_watchdogTime;
    QSpinBox* m_watchdogTimeout;
    QSpinBox* m_maxOperations;
    QzenKeptNumbers m_keptNumbers;
    QComboBox* m_nsPrefix;
    QGroupBox* m_overridesGroup;
    QCheckBox* m_checks[5];
    QPushButton* m_btnApply;
    QPushButton* m_btnCancel;
};
