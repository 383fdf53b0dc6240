// The "Image Viewer" document: shows a byte-string variable of a server as a live picture with its
// frame rate and size. Its subscription lives on the document's worker (every service call runs
// there, in order, posted for the subscription's server); values arrive on the SDK's threads
// through a subscription proxy and reach the picture through a queued signal, a burst collapsing
// to the newest frame.
#pragma once

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>
#include <uabase/uanodeid.h>
#include <uaclient/uasessioncallback.h>

#include <QWidget>

#include <memory>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QzenApplicationInterface;
class QzenImageFrames;
class QzenImageSubscription;
class QzenSubscriptionProxy;

class QzenImage : public QWidget, public QzenDocumentWidgetInterface, public UaClientSdk::UaSubscriptionCallback
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)

public:
    QzenImage(QzenApplicationInterface* app, const QString& text, QWidget* parent = nullptr);
    ~QzenImage() override;

    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;

    void sessionStatusChanged(unsigned int serverId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(unsigned int serverId);
    // Shows the node of the server, as a drop does: a node that is no scalar image is refused (logged)
    // once the worker has read its data type and value rank.
    void showNode(int serverId, const UaNodeId& nodeId);

    qint64 serverId() const { return m_serverId; }
    UaNodeId nodeId() const { return m_nodeId; }
    bool hasSubscription() const;
    QLabel* contentLabel() const { return m_content; }
    QLabel* infoLabel() const { return m_info; }
    QDoubleSpinBox* samplingInterval() const { return m_sampling; }
    QDoubleSpinBox* publishingInterval() const { return m_publishing; }
    QPushButton* applyButton() const { return m_apply; }
    // Frames shown so far.
    int framesShown() const { return m_framesShown; }

    // From the SDK's threads (through the subscription proxy). A frame counts only from the server
    // whose subscription is the current one (each subscription's handle is its server's id).
    void storeFrame(const QByteArray& bytes, int serverId);
    void subscriptionFailed();
    void subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status) override;
    void dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications,
        const UaDiagnosticInfos& diagnosticInfos) override;
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override { }

public slots:
    void newImageSlot();
    void settingsChanged();
    void applyChanges();
    void clear();

signals:
    void newImage();
    // The worker finished everything queued so far.
    void idle();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Makes the subscription and item of the node shown (a new one when rebuild) on its server.
    void subscribe(bool rebuild, double publishing, double sampling);
    // Posts the deletion of the subscription (when there is one) for its server.
    void unsubscribe();
    // Shows the intervals the server revised (negative: none); emits idle() when nothing is pending.
    void revised(double publishing, double sampling);

    QzenApplicationInterface* m_app;
    QLabel* m_content;
    QLabel* m_info;
    QDoubleSpinBox* m_sampling;
    QDoubleSpinBox* m_publishing;
    QPushButton* m_apply;
    QPushButton* m_unsubscribe;

    // GUI thread
    QzenPluginLog m_log;
    qint64 m_serverId = -1;
    UaNodeId m_nodeId;
    int m_framesShown = 0;
    // The server the worker's subscription is made for (-1: none posted).
    qint64 m_subscribedServerId = -1;
    // Counts clears: what work posted before the last clear answers (a node read for a drop, the
    // intervals a server revised) is not shown.
    quint64 m_clears = 0;

    // The frames the SDK's threads store and the GUI shows (any thread).
    std::shared_ptr<QzenImageFrames> m_frames;
    // Used by the worker's work only (which holds it while it runs).
    std::shared_ptr<QzenImageSubscription> m_subscription;
    // Given to the subscriptions; detached when the document goes.
    QzenSubscriptionProxy* m_callback;
    // The receiver of the work's results: it goes first when the document goes, so that no result
    // runs on a document being destroyed (one would subscribe again).
    std::unique_ptr<QObject> m_results;
    QzenWorker m_worker;
};
