// The "Image Viewer" document: shows a byte-string variable of a server as a live picture with its
// frame rate and size. Its subscription lives on a one-thread worker (every service call runs
// there, in order); values arrive on the SDK's threads and reach the picture through a queued
// signal, a burst collapsing to the newest frame.
#pragma once

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <uabase/uanodeid.h>

#include <QDateTime>
#include <QMutex>
#include <QThreadPool>
#include <QWidget>

#include <functional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QzenApplicationInterface;
class QzenImageCallback;
class QzenImageSubscription;
namespace UaClientSdk {
class UaSession;
}

class QzenImage : public QWidget, public QzenDocumentWidgetInterface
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

    // From the SDK's threads (through the callback object).
    void storeFrame(const QByteArray& bytes);
    // Whether stored frames count; off from a clear until the next item is made (any thread).
    void setAccepting(bool accepting);
    void subscriptionFailed();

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
    void log(int level, const QString& text);
    // Queues work on the worker; done runs afterwards on the GUI thread.
    void queue(std::function<void()> work, std::function<void()> done = nullptr);
    void subscribe(bool rebuild);
    void resetTiming();
    void revised(double publishing, double sampling);

    QzenApplicationInterface* m_app;
    QLabel* m_content;
    QLabel* m_info;
    QDoubleSpinBox* m_sampling;
    QDoubleSpinBox* m_publishing;
    QPushButton* m_apply;
    QPushButton* m_unsubscribe;

    // GUI thread
    qint64 m_serverId = -1;
    UaNodeId m_nodeId;
    int m_framesShown = 0;
    int m_pending = 0;

    // Worker thread only (the pool has one thread)
    QzenImageSubscription* m_subscription;
    QThreadPool m_worker;
    QzenImageCallback* m_callback;

    QMutex m_frameMutex;
    bool m_accepting = false;
    bool m_newFrame = false;
    QByteArray m_frameBytes;
    QDateTime m_lastFrameTime;
    double m_frameInterval = 0;
    int m_frameCount = 0;
};
