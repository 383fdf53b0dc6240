// The method plug-in: "Call..." in the address space's context menu for Method nodes opens the
// method call dialog for the method and the object above it. Other plug-ins open the dialog
// through its method call service.
#pragma once

#include <app/qzenmethodcallinterface.h>
#include <app/qzenplugininterface.h>
#include <app/qzenpluginlog.h>
#include <uabase/uanodeid.h>

#include <QObject>
#include <QPointer>

#include <memory>

class QzenWorker;

class QAction;
class QzenMethodDialog;

class QzenMethodPlugin : public QObject,
                         public QzenPluginInterface,
                         public QzenAppEventInterface,
                         public QzenMethodCallInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenAppEventInterface QzenMethodCallInterface)

public:
    QzenMethodPlugin();
    ~QzenMethodPlugin() override;

    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    void cleanup() override;

    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
        const UaNodeId& parentNodeId) override;
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
        const NamespaceMap& namespaces) override;
    // The reads for the server end first; an open dialog of the server closes.
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings*) override {}
    void loadProject(QSettings*, const QMap<int, int>&) override {}
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}

    bool openMethodCall(quint32 projectServerId, const UaNodeId& objectId, const UaNodeId& methodId,
        const QString& title, const QString& description, QWidget* parent) override;

    QAction* callAction() const { return m_callAction; }
    UaNodeId methodId() const { return m_methodId; }
    UaNodeId objectId() const { return m_objectId; }
    // The dialog while it is open.
    QzenMethodDialog* dialog() const { return m_dialog; }

public slots:
    void sltMethodCall();

signals:
    // The window title and the description of the open dialog are set.
    void dialogTitled();

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenPluginLog m_log;
    // Reads the dialog's title (created by initialize()).
    std::unique_ptr<QzenWorker> m_worker;
    QAction* m_callAction = nullptr;
    quint32 m_serverId = 0xFFFFFFFFu;
    UaNodeId m_methodId;
    UaNodeId m_objectId;
    QPointer<QzenMethodDialog> m_dialog;
    quint32 m_dialogServerId = 0xFFFFFFFFu; // of the open dialog
};
