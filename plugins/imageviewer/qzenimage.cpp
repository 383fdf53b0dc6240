#include "qzenimage.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzennodedragdata.h>
#include <app/qzensettingkeys.h>
#include <app/qzensubscriptionproxy.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMutex>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

using UaClientSdk::ServiceSettings;
using UaClientSdk::UaSession;
using UaClientSdk::UaSubscription;

namespace {

QString source()
{
    return QCoreApplication::translate("QzenImageViewerPlugin", "ImageViewer Plugin");
}

QString tr(const char* text)
{
    return QCoreApplication::translate("QzenImage", text);
}

} // namespace

// The newest frame and the frame rate; any thread.
class QzenImageFrames
{
public:
    // Whether stored frames count, and of which server's subscription; off from a clear until the
    // next item is made.
    void setAccepting(bool accepting, int serverId = -1)
    {
        QMutexLocker lock(&m_mutex);
        m_accepting = accepting;
        m_server = accepting ? serverId : -1;
        if (!accepting) {
            m_newFrame = false;
            m_bytes.clear();
        }
    }

    // False when frames are not accepted now, or not from that server.
    bool store(const QByteArray& bytes, int serverId)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_accepting || serverId != m_server)
            return false;
        m_newFrame = true;
        m_bytes = bytes;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (m_lastFrameTime.isNull()) {
            m_lastFrameTime = now;
        } else {
            const double dt = double(m_lastFrameTime.msecsTo(now));
            m_lastFrameTime = now;
            if (m_count <= 8) {
                m_interval = (m_count / 10.0) * m_interval + (1 - m_count / 10.0) * dt;
                ++m_count;
            } else {
                m_interval = 0.8 * m_interval + 0.19999999999999996 * dt;
            }
        }
        return true;
    }

    // False when no frame came since the last take; serverId the server the frame came from.
    bool take(QByteArray* bytes, double* interval, int* serverId)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_newFrame)
            return false;
        m_newFrame = false;
        *bytes = m_bytes;
        *interval = m_interval;
        *serverId = m_server;
        return true;
    }

    void resetTiming()
    {
        QMutexLocker lock(&m_mutex);
        m_lastFrameTime = QDateTime();
        m_interval = 0;
        m_count = 0;
    }

private:
    QMutex m_mutex;
    bool m_accepting = false;
    int m_server = -1;
    bool m_newFrame = false;
    QByteArray m_bytes;
    QDateTime m_lastFrameTime;
    double m_interval = 0;
    int m_count = 0;
};

// The service steps; used by the worker's work only, on the session the work got.
class QzenImageSubscription
{
public:
    UaClientSdk::UaSubscriptionCallback* callback = nullptr;
    QzenPluginLog log{source()};
    // The server of the subscription made next; its id is the subscription's handle, which each
    // data change names.
    int serverId = -1;
    UaSession* session = nullptr;
    UaSubscription* subscription = nullptr;
    OpcUa_UInt32 itemId = 0;
    UaNodeId nodeId;
    // Subscriptions that could not be deleted still name the callback.
    int orphans = 0;
    double revisedPublishing = -1;
    double revisedSampling = -1;

    // Work for another server than the subscription's: its own server went (its deletion, posted
    // before, was dropped with it) and its session, with the subscription, is not to be used.
    void forgetOtherSession(UaSession& current)
    {
        if (subscription && session != &current)
            ++orphans;
        if (session != &current) {
            subscription = nullptr;
            itemId = 0;
        }
        session = &current;
    }

    // GUI thread: the work gets the parameters as values, never the application.
    static UaClientSdk::SubscriptionParameters parameters(QzenApplicationInterface* app, double publishing)
    {
        UaClientSdk::SubscriptionParameters p;
        p.publishingInterval = publishing;
        p.lifetimeCount = 1200;
        p.maxKeepAliveCount = 5;
        p.maxNotificationsPerPublish = 0;
        p.priority = 0;
        if (publishing > 0) {
            const double sessionTimeout = app->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toDouble();
            const double publishTimeout = app->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toDouble();
            p.lifetimeCount = OpcUa_UInt32(qBound(3.0, sessionTimeout / publishing, 4294967295.0));
            p.maxKeepAliveCount = OpcUa_UInt32(qBound(1.0, std::min(5000.0, publishTimeout / 3.0) / publishing, 4294967295.0));
        }
        return p;
    }

    void logRevised(const UaClientSdk::SubscriptionParameters& p)
    {
        log.information(tr("Revised Publishing Interval: %1").arg(Qzen::doubleText(p.publishingInterval)));
        log.information(tr("Revised MaxKeepAliveCount: %1").arg(p.maxKeepAliveCount));
        log.information(tr("Revised LifetimeCount: %1").arg(p.lifetimeCount));
        revisedPublishing = p.publishingInterval;
    }

    void logOutcome(const UaStatus& status, const char* succeeded, const char* failed) const
    {
        const QString text = QString::fromUtf8(UaStatusCode::displayText(status.statusCode()).utf8Text());
        if (status.isGood())
            log.information(tr(succeeded).arg(text));
        else
            log.error(tr(failed).arg(text));
    }

    UaStatus createSubscription(ServiceSettings& s, UaClientSdk::SubscriptionParameters p)
    {
        if (subscription)
            return OpcUa_BadNothingToDo;
        if (!session)
            return OpcUa_BadInvalidState;
        const UaStatus status
            = session->createSubscription(s, callback, OpcUa_UInt32(serverId), p, OpcUa_True, &subscription);
        logOutcome(status, "CreateSubscription succeeded: %1", "CreateSubscription failed: %1");
        if (status.isGood())
            logRevised(p);
        else
            subscription = nullptr;
        return status;
    }

    UaStatus modifySubscription(ServiceSettings& s, UaClientSdk::SubscriptionParameters p)
    {
        if (!subscription)
            return OpcUa_BadInvalidState;
        const UaStatus status = subscription->modifySubscription(s, p);
        logOutcome(status, "ModifySubscription succeeded: %1", "ModifySubscription failed: %1");
        if (status.isGood())
            logRevised(p);
        return status;
    }

    UaStatus createItem(ServiceSettings& s, double sampling)
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        UaMonitoredItemCreateRequests requests;
        requests.allocate(1);
        nodeId.copyOut(&requests[0].ItemToMonitor.NodeId);
        requests[0].ItemToMonitor.AttributeId = QzenAttribute::Value;
        requests[0].MonitoringMode = OpcUa_MonitoringMode_Reporting;
        requests[0].RequestedParameters.ClientHandle = 0;
        requests[0].RequestedParameters.SamplingInterval = sampling;
        requests[0].RequestedParameters.QueueSize = 0;
        requests[0].RequestedParameters.DiscardOldest = OpcUa_True;
        UaMonitoredItemCreateResults results;
        UaStatus status = subscription->createMonitoredItems(s, OpcUa_TimestampsToReturn_Neither, requests, results);
        if (status.isGood())
            status = results.length() == 1 ? UaStatus(results[0].StatusCode) : UaStatus(OpcUa_BadUnexpectedError);
        logOutcome(status, "CreateMonitoredItems succeeded: %1", "CreateMonitoredItems failed: %1");
        if (status.isGood()) {
            itemId = results[0].MonitoredItemId;
            log.information(tr("Revised Sampling Interval: %1").arg(Qzen::doubleText(results[0].RevisedSamplingInterval)));
            revisedSampling = results[0].RevisedSamplingInterval;
        }
        return status;
    }

    UaStatus modifyItem(ServiceSettings& s, double sampling)
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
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
        logOutcome(status, "ModifyMonitoredItems succeeded: %1", "ModifyMonitoredItems failed: %1");
        if (status.isGood()) {
            log.information(tr("Revised Sampling Interval: %1").arg(Qzen::doubleText(results[0].RevisedSamplingInterval)));
            revisedSampling = results[0].RevisedSamplingInterval;
        }
        return status;
    }

    UaStatus deleteItem(ServiceSettings& s)
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        UaUInt32Array ids;
        ids.allocate(1);
        ids[0] = itemId;
        UaStatusCodeArray results;
        UaStatus status = subscription->deleteMonitoredItems(s, ids, results);
        if (status.isGood())
            status = results.length() == 1 ? UaStatus(results[0]) : UaStatus(OpcUa_BadUnexpectedError);
        logOutcome(status, "DeleteMonitoredItems succeeded: %1", "DeleteMonitoredItems failed: %1");
        itemId = 0;
        return status;
    }

    UaStatus deleteSubscription(ServiceSettings& s)
    {
        if (!subscription)
            return OpcUa_BadNothingToDo;
        // Never called from a callback of the subscription, so waiting for its callbacks is safe;
        // the wait is bounded all the same.
        UaSubscription* pointer = subscription;
        const UaStatus status = session ? session->deleteSubscription(s, &pointer, 5000) : UaStatus(OpcUa_BadInvalidState);
        if (!status.isGood() && pointer)
            ++orphans;
        subscription = nullptr;
        itemId = 0;
        logOutcome(status, "DeleteSubscription succeeded: %1", "DeleteSubscription failed: %1");
        return status;
    }
};

QzenImage::QzenImage(QzenApplicationInterface* app, const QString& text, QWidget* parent)
    : QWidget(parent), m_app(app), m_log(source()), m_frames(std::make_shared<QzenImageFrames>()),
      m_subscription(std::make_shared<QzenImageSubscription>()), m_callback(new QzenSubscriptionProxy(this)),
      m_results(std::make_unique<QObject>()), m_worker(app)
{
    setObjectName(QStringLiteral("QzenImage"));
    resize(665, 601);
    setWindowTitle(tr("Form"));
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
    // Outside a dialog a button takes Return only when auto-default.
    m_apply->setAutoDefault(true);
    grid->addWidget(m_apply, 0, 2, 2, 1);
    row->addLayout(grid);
    row->addStretch();
    m_unsubscribe = new QPushButton(tr("Clear"), this);
    m_unsubscribe->setObjectName(QStringLiteral("pushButton_unsubscribe"));
    m_unsubscribe->setAutoDefault(true);
    row->addWidget(m_unsubscribe);
    layout->addLayout(row);

    connect(this, &QzenImage::newImage, this, &QzenImage::newImageSlot, Qt::QueuedConnection);
    setAcceptDrops(true);
    m_content->setText(text);
    connect(m_apply, &QPushButton::clicked, this, &QzenImage::applyChanges);
    connect(m_unsubscribe, &QPushButton::clicked, this, &QzenImage::clear);
    connect(m_sampling, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &QzenImage::settingsChanged);
    connect(m_publishing, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &QzenImage::settingsChanged);
    m_publishing->setValue(m_app->setting(QLatin1String(QzenImageViewerKey::PublishingInterval), 0.0).toDouble());
    m_sampling->setValue(m_app->setting(QLatin1String(QzenImageViewerKey::SamplingInterval), 0.0).toDouble());
}

QzenImage::~QzenImage()
{
    // No result of the work reaches the document from now on. The subscription is deleted on its
    // server before the worker closes (close drops what waits).
    m_results.reset();
    unsubscribe();
    m_worker.wait();
    m_worker.close();
    m_callback->detach();
    // A subscription the session kept (or that was never deleted) still names the proxy: it
    // stays, never freed under the session's feet. The work's own copy keeps the state alive.
    if (m_worker.pending() == 0 && !m_subscription->subscription && m_subscription->orphans == 0)
        delete m_callback;
}

bool QzenImage::hasSubscription() const
{
    // Read when the worker is idle (tests and status events between jobs).
    return m_subscription->subscription != nullptr;
}

void QzenImage::revised(double publishing, double sampling)
{
    if (publishing >= 0)
        m_publishing->setValue(publishing);
    if (sampling >= 0)
        m_sampling->setValue(sampling);
    if (m_worker.pending() == 0)
        emit idle();
}

void QzenImage::unsubscribe()
{
    if (m_subscribedServerId < 0)
        return;
    std::shared_ptr<QzenImageSubscription> s = m_subscription;
    std::shared_ptr<QzenImageFrames> frames = m_frames;
    m_worker.post(m_results.get(), unsigned(m_subscribedServerId),
        [this, s, frames](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            frames->setAccepting(false);
            s->forgetOtherSession(session);
            s->deleteItem(settings);
            s->deleteSubscription(settings);
            s->session = nullptr;
            s->nodeId = UaNodeId();
            return [this] {
                // A frame that came before the subscription went is not shown after the clear.
                if (m_serverId < 0) {
                    m_content->clear();
                    m_info->setText(tr("FPS: -\nFrameSize: -"));
                }
                revised(-1, -1);
            };
        });
    m_subscribedServerId = -1;
}

void QzenImage::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(QzenNodeInformationMimeType)))
        event->acceptProposedAction();
}

void QzenImage::dropEvent(QDropEvent* event)
{
    m_log.debug(QStringLiteral("QzenImage::dropEvent"));
    int serverId = -1;
    QList<UaNodeId> nodes;
    decodeNodeInformation(event->mimeData(), &serverId, &nodes, nullptr, nullptr);
    if (nodes.isEmpty())
        return;
    event->acceptProposedAction();
    showNode(serverId, nodes.first());
}

namespace {

// Whether the data type is one a picture comes in (ByteString, Image and its subtypes).
bool isImageType(const UaNodeId& dataType)
{
    const OpcUa_NodeId& raw = *static_cast<const OpcUa_NodeId*>(dataType);
    return raw.NamespaceIndex == 0 && raw.IdentifierType == OpcUa_IdentifierType_Numeric
        && (raw.Identifier.Numeric == 15 || raw.Identifier.Numeric == 30
            || (raw.Identifier.Numeric >= 2000 && raw.Identifier.Numeric <= 2003));
}

// The data type's display name, its id's text when that cannot be read.
QString dataTypeName(UaSession& session, ServiceSettings& settings, const UaNodeId& dataType)
{
    QString name = Qzen::toQString(dataType.xmlText());
    if (dataType.isNullId())
        return name;
    UaReadValueIds ids;
    ids.allocate(1);
    dataType.copyOut(&ids[0].NodeId);
    ids[0].AttributeId = QzenAttribute::DisplayName;
    UaDataValues names;
    UaDiagnosticInfos diagnostics;
    if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, names, diagnostics).isGood()
        && names.length() == 1 && OpcUa_IsGood(names[0].StatusCode))
        name = Qzen::toQString(UaVariant(names[0].Value).displayText());
    return name;
}

} // namespace

void QzenImage::showNode(int serverId, const UaNodeId& nodeId)
{
    if (serverId < 0 || !m_app->session(quint32(serverId))) {
        m_log.forServer(serverId).error(
            tr("Unsupported node dropped (ValueRank = %1, DataType=%2)").arg(-2).arg(QString()));
        return;
    }
    const quint64 clears = m_clears;
    // The node is read on its server; only an image replaces what is shown.
    m_worker.post(m_results.get(), unsigned(serverId),
        [this, serverId, nodeId, clears](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            // The data type and value rank decide, then the display name of the type for a refusal.
            UaReadValueIds ids;
            ids.allocate(2);
            nodeId.copyOut(&ids[0].NodeId);
            ids[0].AttributeId = QzenAttribute::DataType;
            nodeId.copyOut(&ids[1].NodeId);
            ids[1].AttributeId = QzenAttribute::ValueRank;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            UaNodeId dataType;
            OpcUa_Int32 valueRank = -2;
            if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
                && values.length() == 2) {
                if (OpcUa_IsGood(values[0].StatusCode))
                    UaVariant(values[0].Value).convertToNodeId(dataType);
                if (OpcUa_IsGood(values[1].StatusCode))
                    UaVariant(values[1].Value).convertToInt32(valueRank);
            }
            if (valueRank != -1 || !isImageType(dataType)) {
                const QString name = dataTypeName(session, settings, dataType);
                QzenPluginLog(source(), serverId)
                    .error(tr("Unsupported node dropped (ValueRank = %1, DataType=%2)").arg(valueRank).arg(name));
                return [this] { revised(-1, -1); };
            }
            return [this, serverId, nodeId, clears] {
                // Cleared while the node was read: the drop is void.
                if (clears != m_clears) {
                    revised(-1, -1);
                    return;
                }
                // A subscription on another server goes there; on this one it takes the new item.
                if (m_subscribedServerId != serverId)
                    unsubscribe();
                m_serverId = serverId;
                m_nodeId = nodeId;
                m_frames->resetTiming();
                m_app->setProjectModified();
                // The intervals of now: an edit or Apply made while the node was read counts.
                subscribe(false, m_publishing->value(), m_sampling->value());
            };
        });
}

void QzenImage::storeFrame(const QByteArray& bytes, int serverId)
{
    if (m_frames->store(bytes, serverId))
        emit newImage();
}

void QzenImage::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status)
{
    if (!status.isGood())
        subscriptionFailed();
}

void QzenImage::dataChange(OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& notifications,
    const UaDiagnosticInfos&)
{
    for (OpcUa_UInt32 i = 0; i < notifications.length(); ++i) {
        const OpcUa_DataValue& value = notifications[i].Value;
        if (!OpcUa_IsGood(value.StatusCode) || value.Value.Datatype != OpcUaType_ByteString
            || value.Value.ArrayType != OpcUa_VariantArrayType_Scalar)
            continue;
        const OpcUa_ByteString& bytes = value.Value.Value.ByteString;
        storeFrame(bytes.Length > 0 && bytes.Data ? QByteArray(reinterpret_cast<const char*>(bytes.Data), bytes.Length)
                                                  : QByteArray(),
            int(clientSubscriptionHandle));
    }
}

void QzenImage::newImageSlot()
{
    QByteArray bytes;
    double interval = 0;
    int serverId = -1;
    if (!m_frames->take(&bytes, &interval, &serverId))
        return;
    QPixmap pixmap;
    if (pixmap.loadFromData(bytes)) {
        m_content->setPixmap(pixmap);
        ++m_framesShown;
    } else {
        // Under the server the frame came from: another may be selected since.
        m_log.forServer(serverId).warning(tr("Received ByteArray does not contain an image"));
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
    m_frames->resetTiming();
    m_apply->setEnabled(false);
    if (m_subscribedServerId < 0)
        return;
    const double publishing = m_publishing->value();
    const double sampling = m_sampling->value();
    std::shared_ptr<QzenImageSubscription> s = m_subscription;
    const UaClientSdk::SubscriptionParameters parameters = QzenImageSubscription::parameters(m_app, publishing);
    const quint64 clears = m_clears;
    m_worker.post(m_results.get(), unsigned(m_subscribedServerId),
        [this, s, parameters, sampling, clears](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            s->forgetOtherSession(session);
            s->revisedPublishing = s->revisedSampling = -1;
            // Both are asked, whatever the first answers.
            const bool subscriptionTaken = s->modifySubscription(settings, parameters).isGood();
            const bool taken = s->modifyItem(settings, sampling).isGood() && subscriptionTaken;
            return [this, taken, clears, publishing = s->revisedPublishing, sampling = s->revisedSampling] {
                // Cleared meanwhile: the fields keep the defaults the clear gave them.
                if (clears != m_clears) {
                    revised(-1, -1);
                    return;
                }
                // A refused change stays pending: the fields keep the edit and Apply can send it again.
                m_apply->setEnabled(!taken);
                revised(publishing, sampling);
            };
        });
}

void QzenImage::clear()
{
    ++m_clears;
    m_frames->setAccepting(false);
    // The project keeps only the server and the node: clearing an empty viewer changes nothing in it.
    const bool shown = m_serverId >= 0 || !m_nodeId.isNullId();
    unsubscribe();
    m_publishing->setValue(m_app->setting(QLatin1String(QzenImageViewerKey::PublishingInterval), 0.0).toDouble());
    m_sampling->setValue(m_app->setting(QLatin1String(QzenImageViewerKey::SamplingInterval), 0.0).toDouble());
    m_apply->setEnabled(false);
    m_serverId = -1;
    m_nodeId = UaNodeId();
    m_frames->resetTiming();
    m_content->clear();
    m_info->setText(tr("FPS: -\nFrameSize: -"));
    if (shown)
        m_app->setProjectModified();
}

void QzenImage::subscriptionFailed()
{
    // On an SDK thread, inside the subscription's own callback: the rebuild runs on the worker,
    // never here (deleting the subscription waits for this very callback).
    QMetaObject::invokeMethod(
        this, [this]() { subscribe(true, m_publishing->value(), m_sampling->value()); }, Qt::QueuedConnection);
}

void QzenImage::subscribe(bool rebuild, double publishing, double sampling)
{
    if (m_serverId < 0 || m_nodeId.isNullId())
        return;
    const UaNodeId nodeId = m_nodeId;
    const int serverId = int(m_serverId);
    std::shared_ptr<QzenImageSubscription> s = m_subscription;
    std::shared_ptr<QzenImageFrames> frames = m_frames;
    m_subscribedServerId = serverId;
    const UaClientSdk::SubscriptionParameters parameters = QzenImageSubscription::parameters(m_app, publishing);
    const quint64 clears = m_clears;
    m_worker.post(m_results.get(), unsigned(serverId),
        [this, s, frames, nodeId, serverId, parameters, sampling, rebuild, clears](
            UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            s->forgetOtherSession(session);
            s->revisedPublishing = s->revisedSampling = -1;
            if (rebuild) {
                s->deleteSubscription(settings);
            } else if (s->subscription && s->nodeId == nodeId) {
                return [this] { revised(-1, -1); };
            }
            s->deleteItem(settings);
            s->log = QzenPluginLog(source(), serverId);
            s->serverId = serverId;
            s->nodeId = nodeId;
            frames->setAccepting(true, serverId);
            if (s->createSubscription(settings, parameters).isGood() && !s->createItem(settings, sampling).isGood())
                s->deleteSubscription(settings);
            else if (s->itemId == 0 && s->subscription)
                s->createItem(settings, sampling);
            return [this, clears, publishing = s->revisedPublishing, sampling = s->revisedSampling] {
                if (clears != m_clears) {
                    revised(-1, -1);
                    return;
                }
                revised(publishing, sampling);
                m_apply->setEnabled(false);
            };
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
        subscribe(false, m_publishing->value(), m_sampling->value());
    } else if (status == QzenDisconnected && m_subscribedServerId >= 0) {
        std::shared_ptr<QzenImageSubscription> s = m_subscription;
        m_worker.post(m_results.get(), unsigned(m_subscribedServerId),
            [this, s](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
                s->forgetOtherSession(session);
                s->deleteSubscription(settings);
                return [this] { revised(-1, -1); };
            });
    }
}

void QzenImage::serverRemoved(unsigned int serverId)
{
    // The session goes after this returns: its work ends first, its waiting work is dropped with
    // the subscription's deletion (the session's end takes the subscription with it).
    m_worker.drain(serverId);
    if (m_subscribedServerId == qint64(serverId))
        m_subscribedServerId = -1;
    if (m_serverId >= 0 && qint64(serverId) == m_serverId)
        clear();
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
