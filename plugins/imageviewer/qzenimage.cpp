#include "qzenimage.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzennodedragdata.h>
#include <app/qzenthreadentry.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <atomic>

using UaClientSdk::ServiceSettings;
using UaClientSdk::UaSession;
using UaClientSdk::UaSubscription;

namespace {

bool isGood(OpcUa_StatusCode code)
{
    return (code & 0xC0000000u) == 0;
}

QString source()
{
    return QCoreApplication::translate("QzenImageViewerPlugin", "ImageViewer Plugin");
}

QString tr(const char* text)
{
    return QCoreApplication::translate("QzenImage", text);
}

} // namespace

// Hands the SDK's calls to the document while it exists; outlives it when a subscription that names
// it could not be deleted.
class QzenImageCallback : public UaClientSdk::UaSubscriptionCallback
{
public:
    explicit QzenImageCallback(QzenImage* image) : m_image(image) {}
    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_image = nullptr;
    }
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status) override
    {
        if (isGood(status.statusCode()))
            return;
        QMutexLocker lock(&m_mutex);
        if (m_image)
            m_image->subscriptionFailed();
    }
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications& notifications, const UaDiagnosticInfos&) override
    {
        QMutexLocker lock(&m_mutex);
        if (!m_image)
            return;
        for (OpcUa_UInt32 i = 0; i < notifications.length(); ++i) {
            const OpcUa_DataValue& value = notifications[i].Value;
            if (!isGood(value.StatusCode) || value.Value.Datatype != OpcUaType_ByteString
                || value.Value.ArrayType != OpcUa_VariantArrayType_Scalar)
                continue;
            const OpcUa_ByteString& bytes = value.Value.Value.ByteString;
            m_image->storeFrame(bytes.Length > 0 && bytes.Data
                    ? QByteArray(reinterpret_cast<const char*>(bytes.Data), bytes.Length)
                    : QByteArray());
        }
    }
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}

private:
    QMutex m_mutex;
    QzenImage* m_image;
};

// The service steps; used on the worker thread only.
class QzenImageSubscription
{
public:
    QzenApplicationInterface* app = nullptr;
    QzenImageCallback* callback = nullptr;
    int serverId = -1;
    UaSession* session = nullptr;
    UaSubscription* subscription = nullptr;
    OpcUa_UInt32 itemId = 0;
    UaNodeId nodeId;
    // Subscriptions that could not be deleted still name the callback.
    std::atomic<int> orphans{0};
    double revisedPublishing = -1;
    double revisedSampling = -1;

    ServiceSettings settings() const
    {
        ServiceSettings s;
        const int timeout = app->setting(QStringLiteral("General.CallTimeout")).toInt();
        s.CallTimeout = timeout > 0 ? OpcUa_UInt32(timeout) : 10000u;
        return s;
    }

    void log(int level, const QString& text) const { app->log(level, text, serverId, source()); }

    UaClientSdk::SubscriptionParameters parameters(double publishing) const
    {
        UaClientSdk::SubscriptionParameters p;
        p.publishingInterval = publishing;
        p.lifetimeCount = 1200;
        p.maxKeepAliveCount = 5;
        p.maxNotificationsPerPublish = 0;
        p.priority = 0;
        if (publishing > 0) {
            const double sessionTimeout = app->setting(QStringLiteral("General.SessionTimeout")).toDouble();
            const double publishTimeout = app->setting(QStringLiteral("General.PublishTimeout")).toDouble();
            p.lifetimeCount = OpcUa_UInt32(qBound(3.0, sessionTimeout / publishing, 4294967295.0));
            p.maxKeepAliveCount = OpcUa_UInt32(qBound(1.0, std::min(5000.0, publishTimeout / 3.0) / publishing, 4294967295.0));
        }
        return p;
    }

    void logRevised(const UaClientSdk::SubscriptionParameters& p)
    {
        log(30, tr("Revised Publishing Interval: %1").arg(p.publishingInterval, 0, 'g', 6));
        log(30, tr("Revised MaxKeepAliveCount: %1").arg(p.maxKeepAliveCount));
        log(30, tr("Revised LifetimeCount: %1").arg(p.lifetimeCount));
        revisedPublishing = p.publishingInterval;
    }

    UaStatus createSubscription(double publishing)
    {
        if (subscription)
            return OpcUa_BadNothingToDo;
        if (!session)
            return OpcUa_BadInvalidState;
        ServiceSettings s = settings();
        UaClientSdk::SubscriptionParameters p = parameters(publishing);
        const UaStatus status = session->createSubscription(s, callback, 0, p, OpcUa_True, &subscription);
        if (status.isGood()) {
            log(30, tr("CreateSubscription succeeded: %1").arg(app->statusCodeText(status.statusCode())));
            logRevised(p);
        } else {
            subscription = nullptr;
            log(100, tr("CreateSubscription failed: %1").arg(app->statusCodeText(status.statusCode())));
        }
        return status;
    }

    UaStatus modifySubscription(double publishing)
    {
        if (!subscription)
            return OpcUa_BadInvalidState;
        ServiceSettings s = settings();
        UaClientSdk::SubscriptionParameters p = parameters(publishing);
        const UaStatus status = subscription->modifySubscription(s, p);
        if (status.isGood()) {
            log(30, tr("ModifySubscription succeeded: %1").arg(app->statusCodeText(status.statusCode())));
            logRevised(p);
        } else {
            log(100, tr("ModifySubscription failed: %1").arg(app->statusCodeText(status.statusCode())));
        }
        return status;
    }

    UaStatus createItem(double sampling)
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        ServiceSettings s = settings();
        UaMonitoredItemCreateRequests requests;
        requests.allocate(1);
        nodeId.copyOut(&requests[0].ItemToMonitor.NodeId);
        requests[0].ItemToMonitor.AttributeId = 13;
        requests[0].MonitoringMode = OpcUa_MonitoringMode_Reporting;
        requests[0].RequestedParameters.ClientHandle = 0;
        requests[0].RequestedParameters.SamplingInterval = sampling;
        requests[0].RequestedParameters.QueueSize = 0;
        requests[0].RequestedParameters.DiscardOldest = OpcUa_True;
        UaMonitoredItemCreateResults results;
        UaStatus status = subscription->createMonitoredItems(s, OpcUa_TimestampsToReturn_Neither, requests, results);
        if (status.isGood())
            status = results.length() == 1 ? UaStatus(results[0].StatusCode) : UaStatus(OpcUa_BadUnexpectedError);
        if (status.isGood()) {
            itemId = results[0].MonitoredItemId;
            log(30, tr("CreateMonitoredItems succeeded: %1").arg(app->statusCodeText(status.statusCode())));
            log(30, tr("Revised Sampling Interval: %1").arg(results[0].RevisedSamplingInterval, 0, 'g', 6));
            revisedSampling = results[0].RevisedSamplingInterval;
        } else {
            log(100, tr("CreateMonitoredItems failed: %1").arg(app->statusCodeText(status.statusCode())));
        }
        return status;
    }

    UaStatus modifyItem(double sampling)
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        ServiceSettings s = settings();
        UaMonitoredItemModifyRequests requests;
        requests.allocate(1);
        requests[0].MonitoredItemId = itemId;
        requests[0].RequestedParameters.ClientHandle = 0;
        requests[0].RequestedParameters.SamplingInterval = sampling;
        requests[0].RequestedParameters.QueueSize = 0;
        requests[0].RequestedParameters.DiscardOldest = OpcUa_True;
        UaMonitoredItemModifyResults results;
        UaStatus status = subscription->modifyMonitoredItems(s, OpcUa_TimestampsToReturn_Neither, requests, results);
        if (status.isGood())
            status = results.length() == 1 ? UaStatus(results[0].StatusCode) : UaStatus(OpcUa_BadUnexpectedError);
        if (status.isGood()) {
            log(30, tr("ModifyMonitoredItems succeeded: %1").arg(app->statusCodeText(status.statusCode())));
            log(30, tr("Revised Sampling Interval: %1").arg(results[0].RevisedSamplingInterval, 0, 'g', 6));
            revisedSampling = results[0].RevisedSamplingInterval;
        } else {
            log(100, tr("ModifyMonitoredItems failed: %1").arg(app->statusCodeText(status.statusCode())));
        }
        return status;
    }

    UaStatus deleteItem()
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        ServiceSettings s = settings();
        UaUInt32Array ids;
        ids.allocate(1);
        ids[0] = itemId;
        UaStatusCodeArray results;
        UaStatus status = subscription->deleteMonitoredItems(s, ids, results);
        if (status.isGood())
            status = results.length() == 1 ? UaStatus(results[0]) : UaStatus(OpcUa_BadUnexpectedError);
        log(status.isGood() ? 30 : 100, (status.isGood() ? tr("DeleteMonitoredItems succeeded: %1")
                                                         : tr("DeleteMonitoredItems failed: %1"))
                                            .arg(app->statusCodeText(status.statusCode())));
        itemId = 0;
        return status;
    }

    UaStatus deleteSubscription()
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        ServiceSettings s = settings();
        // Never called from a callback of the subscription, so waiting for its callbacks is safe;
        // the wait is bounded all the same.
        UaSubscription* pointer = subscription;
        const UaStatus status = session ? session->deleteSubscription(s, &pointer, 5000) : UaStatus(OpcUa_BadInvalidState);
        if (!status.isGood() && pointer)
            ++orphans;
        subscription = nullptr;
        itemId = 0;
        log(status.isGood() ? 30 : 100, (status.isGood() ? tr("DeleteSubscription succeeded: %1")
                                                         : tr("DeleteSubscription failed: %1"))
                                            .arg(app->statusCodeText(status.statusCode())));
        return status;
    }
};

QzenImage::QzenImage(QzenApplicationInterface* app, const QString& text, QWidget* parent)
    : QWidget(parent), m_app(app), m_subscription(new QzenImageSubscription), m_callback(new QzenImageCallback(this))
{
    setObjectName(QStringLiteral("QzenImage"));
    resize(665, 601);
    setWindowTitle(tr("Form"));
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1);
    m_subscription->app = app;
    m_subscription->callback = m_callback;

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_content = new QLabel(this);
    m_content->setObjectName(QStringLiteral("label_content"));
    m_content->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    m_content->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_content);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    m_info = new QLabel(tr("FPS: -\nFrame Size: -"), this);
    m_info->setObjectName(QStringLiteral("label_info"));
    // The figures above the controls, so that the document fits beside the docks.
    layout->addWidget(m_info);
    row->addStretch();
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(new QLabel(tr("Sampling Interval"), this), 0, 0);
    m_sampling = new QDoubleSpinBox(this);
    m_sampling->setObjectName(QStringLiteral("doubleSpinBox_samplingInterval"));
    m_sampling->setMaximum(999999);
    grid->addWidget(m_sampling, 0, 1);
    grid->addWidget(new QLabel(tr("Publishing Interval"), this), 1, 0);
    m_publishing = new QDoubleSpinBox(this);
    m_publishing->setObjectName(QStringLiteral("doubleSpinBox_publishingInterval"));
    m_publishing->setMaximum(999999);
    grid->addWidget(m_publishing, 1, 1);
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("pushButton_apply"));
    m_apply->setEnabled(false);
    grid->addWidget(m_apply, 0, 2, 2, 1);
    row->addLayout(grid);
    row->addStretch();
    m_unsubscribe = new QPushButton(tr("Clear"), this);
    m_unsubscribe->setObjectName(QStringLiteral("pushButton_unsubscribe"));
    row->addWidget(m_unsubscribe);
    layout->addLayout(row);

    connect(this, &QzenImage::newImage, this, &QzenImage::newImageSlot, Qt::QueuedConnection);
    setAcceptDrops(true);
    m_content->setText(text);
    connect(m_apply, &QPushButton::clicked, this, &QzenImage::applyChanges);
    connect(m_unsubscribe, &QPushButton::clicked, this, &QzenImage::clear);
    connect(m_sampling, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &QzenImage::settingsChanged);
    connect(m_publishing, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &QzenImage::settingsChanged);
    m_publishing->setValue(m_app->setting(QStringLiteral("ImageViewerPlugin.PublishingInterval"), 0.0).toDouble());
    m_sampling->setValue(m_app->setting(QStringLiteral("ImageViewerPlugin.SamplingInterval"), 0.0).toDouble());
}

QzenImage::~QzenImage()
{
    QzenImageSubscription* s = m_subscription;
    m_worker.start(Qzen::guarded(QStringLiteral("Image Viewer"), [s]() {
        s->deleteItem();
        s->deleteSubscription();
    }));
    m_worker.waitForDone();
    m_callback->detach();
    // A subscription the session kept still names the callback: it stays, never freed under the
    // session's feet.
    if (s->orphans.load() == 0)
        delete m_callback;
    delete s;
}

void QzenImage::log(int level, const QString& text)
{
    m_app->log(level, text, int(m_serverId), source());
}

bool QzenImage::hasSubscription() const
{
    // Read when the worker is idle (tests and status events between jobs).
    return m_subscription->subscription != nullptr;
}

void QzenImage::queue(std::function<void()> work, std::function<void()> done)
{
    ++m_pending;
    m_worker.start([this, work, done]() {
        Qzen::runGuarded(QStringLiteral("Image Viewer"), work);
        QMetaObject::invokeMethod(this, [this, done]() {
            if (done)
                done();
            if (--m_pending == 0)
                emit idle();
        }, Qt::QueuedConnection);
    });
}

void QzenImage::resetTiming()
{
    QMutexLocker lock(&m_frameMutex);
    m_lastFrameTime = QDateTime();
    m_frameInterval = 0;
    m_frameCount = 0;
}

void QzenImage::revised(double publishing, double sampling)
{
    if (publishing >= 0)
        m_publishing->setValue(publishing);
    if (sampling >= 0)
        m_sampling->setValue(sampling);
}

void QzenImage::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(QzenNodeInformationMimeType)))
        event->acceptProposedAction();
}

void QzenImage::dropEvent(QDropEvent* event)
{
    m_app->log(20, QStringLiteral("QzenImage::dropEvent"), -1, source());
    int serverId = -1;
    QList<UaNodeId> nodes;
    decodeNodeInformation(event->mimeData(), &serverId, &nodes, nullptr, nullptr);
    if (nodes.isEmpty())
        return;
    event->acceptProposedAction();
    showNode(serverId, nodes.first());
}

void QzenImage::showNode(int serverId, const UaNodeId& nodeId)
{
    UaSession* session = serverId >= 0 ? m_app->session(quint32(serverId)) : nullptr;
    if (!session) {
        log(100, tr("Unsupported node dropped (ValueRank = %1, DataType=%2)").arg(-2).arg(QString()));
        return;
    }
    const double publishing = m_publishing->value();
    const double sampling = m_sampling->value();
    QzenImageSubscription* s = m_subscription;
    auto accepted = std::make_shared<bool>(false);
    queue([s, session, serverId, nodeId, publishing, sampling, accepted, app = m_app, self = this]() {
        // The data type and value rank decide, then the display name of the type for a refusal.
        ServiceSettings settings = s->settings();
        UaReadValueIds ids;
        ids.allocate(2);
        nodeId.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 14; // DataType
        nodeId.copyOut(&ids[1].NodeId);
        ids[1].AttributeId = 15; // ValueRank
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        UaNodeId dataType;
        OpcUa_Int32 valueRank = -2;
        if (session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            && values.length() == 2) {
            if (isGood(values[0].StatusCode))
                UaVariant(values[0].Value).convertToNodeId(dataType);
            if (isGood(values[1].StatusCode))
                UaVariant(values[1].Value).convertToInt32(valueRank);
        }
        const OpcUa_NodeId& raw = *static_cast<const OpcUa_NodeId*>(dataType);
        const bool image = raw.NamespaceIndex == 0 && raw.IdentifierType == OpcUa_IdentifierType_Numeric
            && (raw.Identifier.Numeric == 15 || raw.Identifier.Numeric == 30
                || (raw.Identifier.Numeric >= 2000 && raw.Identifier.Numeric <= 2003));
        if (valueRank != -1 || !image) {
            QString name = Qzen::toQString(dataType.xmlText());
            UaReadValueIds nameId;
            nameId.allocate(1);
            dataType.copyOut(&nameId[0].NodeId);
            nameId[0].AttributeId = 4; // DisplayName
            UaDataValues names;
            if (!dataType.isNullId()
                && session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, nameId, names, diagnostics).isGood()
                && names.length() == 1 && isGood(names[0].StatusCode))
                name = Qzen::toQString(UaVariant(names[0].Value).displayText());
            app->log(100, tr("Unsupported node dropped (ValueRank = %1, DataType=%2)").arg(valueRank).arg(name), serverId,
                source());
            return;
        }
        *accepted = true;
        s->deleteItem();
        if (s->session != session) {
            s->deleteSubscription();
            s->session = session;
        }
        s->serverId = serverId;
        s->nodeId = nodeId;
        s->revisedPublishing = s->revisedSampling = -1;
        s->createSubscription(publishing);
        self->setAccepting(true);
        s->createItem(sampling);
    },
        [this, s, accepted, serverId, nodeId]() {
            if (!*accepted)
                return;
            m_serverId = serverId;
            m_nodeId = nodeId;
            resetTiming();
            revised(s->revisedPublishing, s->revisedSampling);
            m_app->setProjectModified();
            m_apply->setEnabled(false);
        });
}

void QzenImage::setAccepting(bool accepting)
{
    QMutexLocker lock(&m_frameMutex);
    m_accepting = accepting;
    if (!accepting) {
        m_newFrame = false;
        m_frameBytes.clear();
    }
}

void QzenImage::storeFrame(const QByteArray& bytes)
{
    {
        QMutexLocker lock(&m_frameMutex);
        if (!m_accepting)
            return;
        m_newFrame = true;
        m_frameBytes = bytes;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (m_lastFrameTime.isNull()) {
            m_lastFrameTime = now;
        } else {
            const double dt = double(m_lastFrameTime.msecsTo(now));
            m_lastFrameTime = now;
            if (m_frameCount <= 8) {
                m_frameInterval = (m_frameCount / 10.0) * m_frameInterval + (1 - m_frameCount / 10.0) * dt;
                ++m_frameCount;
            } else {
                m_frameInterval = 0.8 * m_frameInterval + 0.19999999999999996 * dt;
            }
        }
    }
    emit newImage();
}

void QzenImage::newImageSlot()
{
    QByteArray bytes;
    double interval = 0;
    {
        QMutexLocker lock(&m_frameMutex);
        if (!m_newFrame)
            return;
        m_newFrame = false;
        bytes = m_frameBytes;
        interval = m_frameInterval;
    }
    QPixmap pixmap;
    if (pixmap.loadFromData(bytes)) {
        m_content->setPixmap(pixmap);
        ++m_framesShown;
    } else {
        log(50, tr("Received ByteArray does not contain an image"));
        m_content->clear();
    }
    const QString fps = interval != 0 ? tr("FPS: %1\n").arg(1000.0 / interval, 0, 'f', 1) : tr("FPS: -\n");
    m_info->setText(fps + tr("Frame Size: %1 bytes").arg(bytes.size()));
}

void QzenImage::settingsChanged()
{
    m_apply->setEnabled(true);
}

void QzenImage::applyChanges()
{
    const double publishing = m_publishing->value();
    const double sampling = m_sampling->value();
    QzenImageSubscription* s = m_subscription;
    queue([s, publishing, sampling]() {
        s->revisedPublishing = s->revisedSampling = -1;
        s->modifySubscription(publishing);
        s->modifyItem(sampling);
    },
        [this, s]() {
            revised(s->revisedPublishing, s->revisedSampling);
            m_apply->setEnabled(false);
        });
    resetTiming();
    m_apply->setEnabled(false);
}

void QzenImage::clear()
{
    QzenImageSubscription* s = m_subscription;
    setAccepting(false);
    queue([this, s]() {
        setAccepting(false);
        s->deleteItem();
        s->deleteSubscription();
        s->session = nullptr;
        s->serverId = -1;
        s->nodeId = UaNodeId();
    },
        [this]() {
            // A frame that came before the subscription went is not shown after the clear.
            if (m_serverId < 0) {
                m_content->clear();
                m_info->setText(tr("FPS: -\nFrameSize: -"));
            }
        });
    m_publishing->setValue(m_app->setting(QStringLiteral("ImageViewerPlugin.PublishingInterval"), 0.0).toDouble());
    m_sampling->setValue(m_app->setting(QStringLiteral("ImageViewerPlugin.SamplingInterval"), 0.0).toDouble());
    m_apply->setEnabled(false);
    m_serverId = -1;
    m_nodeId = UaNodeId();
    resetTiming();
    m_content->clear();
    m_info->setText(tr("FPS: -\nFrameSize: -"));
    m_app->setProjectModified();
}

void QzenImage::subscriptionFailed()
{
    // On an SDK thread, inside the subscription's own callback: the rebuild runs on the worker,
    // never here (deleting the subscription waits for this very callback).
    QMetaObject::invokeMethod(this, [this]() { subscribe(true); }, Qt::QueuedConnection);
}

void QzenImage::subscribe(bool rebuild)
{
    if (m_serverId < 0 || m_nodeId.isNullId())
        return;
    UaSession* session = m_app->session(quint32(m_serverId));
    const double publishing = m_publishing->value();
    const double sampling = m_sampling->value();
    QzenImageSubscription* s = m_subscription;
    const UaNodeId nodeId = m_nodeId;
    const int serverId = int(m_serverId);
    queue([s, session, nodeId, serverId, publishing, sampling, rebuild, image = this]() {
        s->revisedPublishing = s->revisedSampling = -1;
        if (rebuild) {
            s->deleteSubscription();
        } else if (s->subscription) {
            return;
        }
        s->session = session;
        s->serverId = serverId;
        s->nodeId = nodeId;
        image->setAccepting(true);
        if (s->createSubscription(publishing).isGood() && !s->createItem(sampling).isGood())
            s->deleteSubscription();
    },
        [this, s]() {
            revised(s->revisedPublishing, s->revisedSampling);
            m_apply->setEnabled(false);
        });
}

void QzenImage::sessionStatusChanged(unsigned int serverId, QzenConnectionStatus status, const NamespaceMap& namespaces)
{
    if (m_serverId < 0 || qint64(serverId) != m_serverId)
        return;
    if (!namespaces.isEmpty()) {
        const auto it = namespaces.constFind(m_nodeId.nsIndex());
        if (it == namespaces.constEnd()) {
            clear();
            return;
        }
        m_nodeId.changeNamespaceIndex(it.value());
    }
    if (status == QzenConnected) {
        subscribe(false);
    } else if (status == QzenDisconnected) {
        QzenImageSubscription* s = m_subscription;
        queue([s]() { s->deleteSubscription(); });
    }
}

void QzenImage::serverRemoved(unsigned int serverId)
{
    if (m_serverId >= 0 && qint64(serverId) == m_serverId)
        clear();
    m_worker.waitForDone(); // the session goes after this returns: the jobs on it end first
}

void QzenImage::saveDocument(QSettings* settings)
{
    settings->setValue(QStringLiteral("ProjectServerId"), quint32(m_serverId < 0 ? 0xFFFFFFFFu : quint32(m_serverId)));
    settings->setValue(QStringLiteral("NodeId"), Qzen::toQString(m_nodeId.xmlText()));
}

void QzenImage::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    if (settings->contains(QStringLiteral("ProjectServerId"))) {
        // A server the loaded project does not have leaves the document without server: it stays
        // inert instead of showing a node of some other server.
        const quint32 saved = settings->value(QStringLiteral("ProjectServerId")).toUInt();
        const auto it = serverMap.constFind(int(saved));
        m_serverId = saved != 0xFFFFFFFFu && it != serverMap.constEnd() ? qint64(it.value()) : -1;
    }
    if (settings->contains(QStringLiteral("NodeId")))
        m_nodeId = UaNodeId::parseXmlText(UaString(settings->value(QStringLiteral("NodeId")).toString().toUtf8().constData()));
    // The subscription follows the server's next connected status.
}
