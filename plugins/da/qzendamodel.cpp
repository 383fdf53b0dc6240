#include "qzendamodel.h"
#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenbrowseall.h>
#include <opcua_identifiers.h>
#include <app/qzennodedragdata.h>
#include <app/qzensettingkeys.h>
#include <app/qzensubscriptionproxy.h>
#include <app/qzentypecacheinterface.h>
#include <opcua_encodeableobject.h>
#include <uabase/uadatetime.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

#include <QApplication>
#include <QAtomicInt>
#include <QElapsedTimer>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenvariantmodel.h>

#include <algorithm>
#include <utility>
#include <uawidgets/qzenuastring.h>

using namespace UaClientSdk;

namespace {

constexpr quint32 kBadWaitingForInitialData = 0x80320000;
constexpr quint32 kBadCommunicationError = 0x80050000;
constexpr int kTextLimit = 256;
// Rows of one CreateMonitoredItems call: its results are applied in one GUI event.
constexpr int kMaxItemsPerCreate = 1000;

QAtomicInt g_guiThreadServiceCalls;

// Counts a service call made on the GUI thread (there must be none).
void noteServiceCall()
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        g_guiThreadServiceCalls.fetchAndAddRelaxed(1);
}

// The roles the value editing delegate asks besides the Qt::UserRole ones.
constexpr int VariantValueRole = QzenVariantModel::ValueRole;
constexpr int VariantTypeCacheRole = QzenVariantModel::TypeCacheRole;
constexpr int VariantDataTypeRole = QzenVariantModel::DataTypeRole;
constexpr int VariantArrayTypeRole = QzenVariantModel::ArrayTypeRole;

QString cut(const QString& text)
{
    return text.size() > kTextLimit ? text.left(kTextLimit) + QStringLiteral("...") : text;
}

// The shown start of a long text: only the bytes that can be shown are converted, whatever the length.
QString cutUtf8(const char* text, int length)
{
    if (!text || length <= 0)
        return QString();
    // A UTF-8 character is at most 4 bytes; the last one may be split and is cut off by cut().
    return cut(QString::fromUtf8(text, std::min(length, 4 * kTextLimit + 4)));
}

// A node id as "namespace|kind|identifier", so that ids of different namespaces look different.
QString nodeIdText(const OpcUa_NodeId* id)
{
    if (!id)
        return QString();
    switch (id->IdentifierType) {
    case OpcUa_IdentifierType_String:
        return QStringLiteral("%1|String|%2")
            .arg(id->NamespaceIndex)
            .arg(cutUtf8(OpcUa_String_GetRawString(&id->Identifier.String), int(OpcUa_String_StrSize(&id->Identifier.String))));
    case OpcUa_IdentifierType_Numeric:
    case OpcUa_IdentifierType_Guid:
    case OpcUa_IdentifierType_Opaque: {
        static const char* const kinds[] = {"Numeric", "String", "Guid", "Opaque"};
        return QStringLiteral("%1|%2|%3")
            .arg(id->NamespaceIndex)
            .arg(QLatin1String(kinds[id->IdentifierType]))
            .arg(QString::fromUtf8(UaNodeId(*id).identifierText().utf8Text()));
    }
    default:
        return QString();
    }
}

// Takes a node id through namespace changes, in order; false when its namespace went in one.
bool mapNamespace(const QVector<NamespaceMap>& changes, UaNodeId& id)
{
    for (const NamespaceMap& change : changes) {
        const auto to = change.constFind(id.nsIndex());
        if (to == change.constEnd())
            return false;
        id.changeNamespaceIndex(*to);
    }
    return true;
}

// Namespace 0 numeric ids 1 to 25 are the built-in types: none of them is an enumeration.
bool isBuiltInTypeId(const UaNodeId& id)
{
    return id.isNullId()
        || (id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() <= 25);
}

QString statusName(quint32 code)
{
    return QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
}

// The value of a row seen as a UaVariant without a copy (data() runs for every painted cell).
class BorrowedVariant
{
public:
    explicit BorrowedVariant(const OpcUa_Variant& raw) { m_variant.adoptRaw(raw); }
    ~BorrowedVariant() { m_variant.releaseRaw(); }
    BorrowedVariant(const BorrowedVariant&) = delete;
    BorrowedVariant& operator=(const BorrowedVariant&) = delete;
    const UaVariant& operator*() const { return m_variant; }
    const UaVariant* operator->() const { return &m_variant; }

private:
    UaVariant m_variant;
};

QString fullText(const UaNodeId& id)
{
    return QString::fromUtf8(id.fullText().utf8Text());
}

// The requested parameters of a monitored item from a row's or a request's settings, with a
// DataChangeFilter when they have one.
template <typename Settings>
void fillParameters(OpcUa_MonitoringParameters& target, quint32 clientHandle, const Settings& source)
{
    target.ClientHandle = clientHandle;
    target.SamplingInterval = source.samplingInterval;
    target.QueueSize = source.queueSize;
    target.DiscardOldest = source.discardOldest;
    OpcUa_DataChangeFilter* filter = nullptr;
    if (source.hasFilter
        && OpcUa_EncodeableObject_CreateExtension(&OpcUa_DataChangeFilter_EncodeableType, &target.Filter,
               reinterpret_cast<OpcUa_Void**>(&filter))
            == OpcUa_Good) {
        filter->Trigger = OpcUa_DataChangeTrigger(source.filterTrigger);
        filter->DeadbandType = source.deadbandType;
        filter->DeadbandValue = source.deadbandValue;
    }
}

// The view's detail level: requests and revised values.
constexpr int kLogDetail = 10;

void detail(const QzenPluginLog& log, const QString& text)
{
    logMessage(kLogDetail, text, log.source(), log.projectServerId());
}

QString logSource()
{
    return QCoreApplication::translate("global", "DA Plugin");
}

// "<service> succeeded [ret = ...]" as information, "<service> failed [ret = ...]" as an error.
void logServiceResult(const QzenPluginLog& log, const QString& service, quint32 status)
{
    if (OpcUa_IsGood(status))
        log.information(QzenDaModel::tr("%1 succeeded [ret = %2]").arg(service, statusName(status)));
    else
        log.error(QzenDaModel::tr("%1 failed [ret = %2]").arg(service, statusName(status)));
}

} // namespace

QzenDaModel::QzenDaModel(QzenApplicationInterface* app, bool showDate, QObject* parent)
    : QAbstractItemModel(parent), m_app(app), m_log(logSource()), m_callback(new QzenSubscriptionProxy(this)),
      m_worker(app), m_results(std::make_unique<QObject>())
{
    // 0 (or less) asks the server for its fastest rate; only a missing or unreadable setting keeps 1000.
    bool intervalRead = false;
    const double interval
        = m_app->setting(QLatin1String(QzenDaKey::PublishingIntervalDefault)).toDouble(&intervalRead);
    m_settings.publishingInterval = intervalRead ? interval : 1000.0;
    m_settings.maxNotificationsPerPublish
        = m_app->setting(QLatin1String(QzenDaKey::MaxNotificationsPerPublishDefault)).toUInt();
    if (interval > 0) {
        const double sessionTimeout = m_app->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toInt();
        const double lifetime = sessionTimeout / interval;
        m_settings.lifetimeCount = lifetime < 3 ? 3u : static_cast<quint32>(std::min(lifetime, 4294967295.0));
        const double publishTimeout = m_app->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toUInt();
        const quint32 keepAlive = static_cast<quint32>(std::min(5000.0, publishTimeout / 3.0) / interval);
        m_settings.maxKeepAliveCount = keepAlive == 0 ? 1 : keepAlive;
    }
    const QVariant enabled = m_app->setting(QLatin1String(QzenDaKey::PublishingEnabledDefault));
    m_publishingEnabled = enabled.isValid() ? enabled.toBool() : true;
    m_showUtc = m_app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps)).toBool();
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    format.replace(QRegularExpression(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
    if (showDate)
        format = QStringLiteral("%1 ").arg(QLocale::system().dateFormat(QLocale::ShortFormat)) + format;
    m_timeFormat = format;
}

QzenDaModel::~QzenDaModel()
{
    // No notification reaches the model from now on, nor a result of its work.
    m_callback->detach();
    m_results.reset();
    // The work queued so far first (bounded): the deletions among it may leave orphans.
    bool settled = m_worker.wait();
    QMap<quint32, SubscriptionEntry> entries;
    QMap<quint32, QList<UaSubscription*>> orphans;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        entries.swap(m_subscriptions);
        orphans.swap(m_orphans);
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->subscription)
            orphans[it.key()].append(it->subscription);
    }
    // Deletions that did not end (or were refused) leave subscriptions naming the proxy: it stays.
    auto left = std::make_shared<QAtomicInt>(0);
    for (const RemovedOrphan& removed : qAsConst(m_removedOrphans)) {
        // Of a removed server: deleted only in the very session it was made in.
        if (removed.session && m_app->session(removed.serverId) == removed.session)
            orphans[removed.serverId].append(removed.subscription);
        else
            left->ref();
    }
    m_removedOrphans.clear();
    for (auto it = orphans.cbegin(); it != orphans.cend(); ++it) {
        if (!m_app->session(it.key())) {
            // Gone with its server node, or going: its subscriptions may still name the proxy.
            left->ref();
            continue;
        }
        const QzenPluginLog log = m_log.forServer(int(it.key()));
        for (UaSubscription* subscription : it.value()) {
            left->ref();
            m_worker.post(
                this, it.key(), [subscription, log, left](UaSession& session, ServiceSettings& settings) mutable {
                    noteServiceCall();
                    const UaStatus status = session.deleteSubscription(settings, &subscription, 0);
                    logServiceResult(log, QStringLiteral("Deleting subscription"), status.statusCode());
                    if (status.statusCode() != OpcUa_BadConnectionClosed)
                        left->deref();
                    return QzenWorker::Apply();
                });
        }
    }
    settled = m_worker.wait() && settled;
    m_worker.close();
    if (settled && left->loadAcquire() == 0)
        delete m_callback;
}

void QzenDaModel::submitWork(quint32 serverId, QzenWorker::Work work)
{
    m_worker.post(m_results.get(), serverId,
        [work = std::move(work)](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            noteServiceCall();
            return work(session, settings);
        });
}

bool QzenDaModel::idle() const
{
    return m_worker.pending() == 0;
}

bool QzenDaModel::waitForWork()
{
    return m_worker.wait();
}

int QzenDaModel::guiThreadServiceCalls()
{
    return g_guiThreadServiceCalls.loadRelaxed();
}

// ---- table

QModelIndex QzenDaModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= m_items.size() || unsigned(column) >= unsigned(ColumnCount))
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QzenDaModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenDaModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

int QzenDaModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags QzenDaModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (index.column() == ValueColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant QzenDaModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NumberColumn:
        return tr("#");
    case ServerColumn:
        return tr("Server");
    case NodeIdColumn:
        return tr("Node Id");
    case NameColumn:
        return tr("Display Name");
    case ValueColumn:
        return tr("Value");
    case TypeColumn:
        return tr("Datatype");
    case SourceTimeColumn:
        return tr("Source Timestamp");
    case ServerTimeColumn:
        return tr("Server Timestamp");
    case StatusColumn:
        return tr("Statuscode");
    default:
        return QVariant();
    }
}

QString QzenDaModel::valueText(const QzenDaItem& item, const UaDataValue& dataValue, int role) const
{
    const BorrowedVariant borrowed(*dataValue.value());
    const UaVariant& value = *borrowed;
    const OpcUa_BuiltInType type = OpcUa_BuiltInType(value.builtInTypeId());
    const bool scalar = value.dimensionKind() == OpcUa_VariantArrayType_Scalar;
    // An integer of an enumeration shows its name. Only shown: the edit text stays the number.
    if (role == Qt::DisplayRole && type >= OpcUaType_SByte && type <= OpcUaType_UInt64
        && !isBuiltInTypeId(item.dataType)) {
        QzenTypeCacheInterface* types = m_app->typeCacheInterface(item.serverId);
        if (types && types->getDefinitionKind(item.dataType) == DefinitionKind_Enumeration) {
            if (!scalar)
                return tr("Double click to display value");
            OpcUa_Int32 number = 0;
            value.convertToInt32(number);
            const UaEnumValue named = types->getEnumDefinition(item.dataType).findEnumValue(number);
            return tr("%1 (%2)").arg(number).arg(QString::fromUtf8(named.getName().utf8Text()));
        }
    }
    if (!scalar) {
        if (value.dimensionKind() == OpcUa_VariantArrayType_Matrix)
            return tr("Double click to display value");
        switch (type) {
        case OpcUaType_ByteString:
        case OpcUaType_XmlElement:
        case OpcUaType_NodeId:
        case OpcUaType_ExpandedNodeId:
        case OpcUaType_StatusCode:
        case OpcUaType_QualifiedName:
        case OpcUaType_LocalizedText:
        case OpcUaType_ExtensionObject:
        case OpcUaType_Variant:
            return tr("Double click to display value");
        default:
            return QString::fromUtf8(value.displayText().utf8Text());
        }
    }
    const OpcUa_Variant* raw = dataValue.value();
    if (role == Qt::EditRole) {
        // Texts that convert back to the same value.
        switch (type) {
        case OpcUaType_Double:
            return Qzen::doubleText(raw->Value.Double);
        case OpcUaType_Float:
            return Qzen::floatText(raw->Value.Float);
        case OpcUaType_StatusCode:
            return QStringLiteral("0x%1").arg(raw->Value.StatusCode, 8, 16, QLatin1Char('0'));
        case OpcUaType_ByteString:
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw->Value.ByteString.Data),
                std::max(0, int(raw->Value.ByteString.Length)))
                                           .toHex());
        default:
            return QString::fromUtf8(value.displayText().utf8Text());
        }
    }
    switch (type) {
    case OpcUaType_String:
        return cutUtf8(OpcUa_String_GetRawString(&raw->Value.String), int(OpcUa_String_StrSize(&raw->Value.String)));
    case OpcUaType_XmlElement:
        return cutUtf8(reinterpret_cast<const char*>(raw->Value.XmlElement.Data), raw->Value.XmlElement.Length);
    case OpcUaType_ByteString: {
        const int length = std::max(0, int(raw->Value.ByteString.Length));
        const QByteArray bytes(reinterpret_cast<const char*>(raw->Value.ByteString.Data), std::min(length, kTextLimit));
        return QString::fromLatin1(bytes.toHex()) + (length > kTextLimit ? QStringLiteral("...") : QString());
    }
    case OpcUaType_NodeId:
        return nodeIdText(raw->Value.NodeId);
    case OpcUaType_ExpandedNodeId:
        return nodeIdText(raw->Value.ExpandedNodeId ? &raw->Value.ExpandedNodeId->NodeId : nullptr);
    case OpcUaType_QualifiedName: {
        const OpcUa_QualifiedName* name = raw->Value.QualifiedName;
        if (!name)
            return QString();
        return QStringLiteral("%1, \"%2\"")
            .arg(name->NamespaceIndex)
            .arg(cutUtf8(OpcUa_String_GetRawString(&name->Name), int(OpcUa_String_StrSize(&name->Name))));
    }
    case OpcUaType_LocalizedText: {
        const OpcUa_LocalizedText* text = raw->Value.LocalizedText;
        if (!text)
            return QString();
        return QStringLiteral("\"%1\", \"%2\"")
            .arg(cutUtf8(OpcUa_String_GetRawString(&text->Locale), int(OpcUa_String_StrSize(&text->Locale))),
                cutUtf8(OpcUa_String_GetRawString(&text->Text), int(OpcUa_String_StrSize(&text->Text))));
    }
    case OpcUaType_ExtensionObject:
        return tr("Double click to display value");
    default:
        return cut(QString::fromUtf8(value.displayText().utf8Text()));
    }
}

QString QzenDaModel::typeText(const UaDataValue& dataValue) const
{
    const OpcUa_Variant* raw = dataValue.value();
    QString text = m_app->builtInTypeName(raw->Datatype).mid(10);
    // A decoded structure names its type.
    if (raw->Datatype == OpcUaType_ExtensionObject && raw->ArrayType == OpcUa_VariantArrayType_Scalar
        && raw->Value.ExtensionObject
        && raw->Value.ExtensionObject->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject
        && raw->Value.ExtensionObject->Body.EncodeableObject.Type
        && raw->Value.ExtensionObject->Body.EncodeableObject.Type->TypeName)
        text += tr(" - %1").arg(QString::fromUtf8(raw->Value.ExtensionObject->Body.EncodeableObject.Type->TypeName));
    return text;
}

QString QzenDaModel::localTimeText(const UaDateTime& time) const
{
    // A format naming the zone needs the local QDateTime itself.
    if (m_timeFormat.contains(QLatin1Char('t')))
        return m_app->toQDateTime(time).toString(m_timeFormat);
    // Milliseconds since 1970 as toQDateTime counts them (ticks of 100 ns since 1601).
    constexpr qint64 kUnixEpochMs = 11644473600000LL;
    const qint64 ms = time.asInt64() / UaDateTime::TicksPerMillisecond - kUnixEpochMs;
    const qint64 quarter = ms >= 0 ? ms / kZoneQuarterMs : (ms + 1) / kZoneQuarterMs - 1;
    if (quarter != m_zoneQuarter) {
        // One offset for the quarter hour when it starts and ends with it (zones change on whole
        // quarters of an hour); else each time of it converted on its own.
        auto offsetAt = [](qint64 at) { return QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toLocalTime().offsetFromUtc(); };
        const int first = offsetAt(quarter * kZoneQuarterMs);
        m_zoneQuarter = quarter;
        m_zoneOffsetMs = first == offsetAt(quarter * kZoneQuarterMs + kZoneQuarterMs - 1) ? qint64(first) * 1000 : kNoZoneOffset;
    }
    if (m_zoneOffsetMs == kNoZoneOffset)
        return m_app->toQDateTime(time).toString(m_timeFormat);
    return QDateTime::fromMSecsSinceEpoch(ms + m_zoneOffsetMs, Qt::UTC).toString(m_timeFormat);
}

QString QzenDaModel::statusText(const QzenDaItem& item, const UaDataValue& value) const
{
    bool broken = false;
    if (item.connectionStatus == QzenDisconnected || item.connectionStatus == QzenConnected) {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.constFind(item.serverId);
        broken = it != m_subscriptions.constEnd() && !OpcUa_IsGood(it->lastBadStatus);
    } else {
        broken = true;
    }
    return statusName(broken ? kBadCommunicationError : value.statusCode());
}

QVariant QzenDaModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return QVariant();
    const QzenDaItem& item = m_items.at(index.row());
    const UaDataValue& value = item.value;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case NumberColumn:
            return index.row() + 1;
        case ServerColumn:
            return m_app->serverName(item.serverId);
        case NodeIdColumn:
            return fullText(item.nodeId);
        case NameColumn:
            return item.displayName;
        case ValueColumn:
            // The editor starts from the edit text: remember what it showed.
            if (role == Qt::EditRole)
                m_editSnapshots.insert(item.clientHandle, UaVariant(value.value()));
            return valueText(item, value, role);
        case TypeColumn:
            return typeText(value);
        case SourceTimeColumn:
        case ServerTimeColumn: {
            const UaDateTime time(column == SourceTimeColumn ? value.sourceTimestamp() : value.serverTimestamp());
            if (m_showUtc)
                return QString::fromUtf8(time.isoText().utf8Text());
            return localTimeText(time);
        }
        case StatusColumn:
            return statusText(item, value);
        default:
            return QVariant();
        }
    case Qt::ForegroundRole:
        switch (item.connectionStatus) {
        case QzenDisconnected:
        case QzenConnecting:
        case QzenConnectionError: {
            QColor color = QApplication::palette().color(QPalette::Text);
            color.setAlpha(std::max(0, color.alpha() - 150));
            return color;
        }
        case QzenConnected:
        case QzenNewSessionCreated:
            if ((column == ValueColumn || column >= SourceTimeColumn) && (value.statusCode() & 0x80000000u))
                return QColor(Qt::red);
            return QVariant();
        case QzenConnectionInterrupted:
            return QColor(Qt::red);
        default:
            return QVariant();
        }
    case Qt::UserRole:
    case VariantValueRole:
        if (column != ValueColumn)
            return QVariant();
        return QVariant::fromValue(UaVariant(value.value()));
    case Qt::UserRole + 1:
    case VariantTypeCacheRole:
        if (column != ValueColumn)
            return QVariant();
        return QVariant::fromValue(m_app->typeCacheInterface(item.serverId));
    case Qt::UserRole + 3:
    case VariantDataTypeRole:
        if (column != ValueColumn)
            return QVariant();
        return QVariant::fromValue(item.dataType);
    case Qt::UserRole + 5:
    case VariantArrayTypeRole:
        if (column != ValueColumn)
            return QVariant();
        return item.valueRank == 1 ? 1 : item.valueRank >= 2 ? 2 : 0;
    default:
        return QVariant();
    }
}

bool QzenDaModel::setData(const QModelIndex& index, const QVariant& edited, int role)
{
    if (role == VariantValueRole)
        role = Qt::UserRole;
    if (!index.isValid() || index.column() != ValueColumn || index.row() >= m_items.size()
        || (role != Qt::EditRole && role != Qt::UserRole))
        return false;
    // A copy: rows may go while the user chooses a data type below.
    QzenDaItem item = m_items.at(index.row());
    if (!m_app->session(item.serverId))
        return false;
    const UaVariant current(item.value.value());
    UaVariant value;
    if (role == Qt::UserRole) {
        if (edited.canConvert<UaVariant>())
            value = edited.value<UaVariant>();
    } else {
        // The text takes the node's data type, else the type of the value the server sent, else
        // the type the user chooses.
        QzenTypeCacheInterface* types = m_app->typeCacheInterface(item.serverId);
        int builtIn = types && !item.dataType.isNullId() ? types->builtInType(item.dataType) : 0;
        if (builtIn == OpcUaType_Null || builtIn == OpcUaType_Variant)
            builtIn = current.builtInTypeId();
        if ((builtIn == OpcUaType_Null || builtIn == OpcUaType_Variant) && types) {
            const UaNodeId start = item.dataType.isNullId() ? UaNodeId(OpcUa_UInt32(24), 0) /* BaseDataType */ : item.dataType;
            const UaNodeId chosen = types->selectDataType(start);
            // The row went while the question was open (removed, or its server): write nothing. A
            // row that stayed may have moved, or its node id may have a new namespace index.
            const int row = m_handleRows.value(item.clientHandle, -1);
            if (row < 0 || !m_app->session(item.serverId)) {
                m_log.forServer(int(item.serverId))
                    .warning(tr("Node '%1' left the view before its data type was chosen: nothing written")
                                 .arg(fullText(item.nodeId)));
                return false;
            }
            item = m_items.at(row);
            builtIn = chosen.isNullId() ? 0 : types->builtInType(chosen);
        }
        if (builtIn < OpcUaType_Null || builtIn > OpcUaType_DiagnosticInfo)
            builtIn = OpcUaType_Null;
        const OpcUa_BuiltInType target = OpcUa_BuiltInType(builtIn);
        if (target == OpcUaType_Null || target == OpcUaType_Variant) {
            m_log.forServer(int(item.serverId))
                .error(tr("Could not convert value '%1' to variant type %2")
                           .arg(edited.toString(), m_app->builtInTypeName(target)));
            return false;
        }
        value.assignString(UaString(edited.toString().toUtf8().constData()));
        if (!OpcUa_IsGood(value.convertInPlace(target, false))) {
            m_log.forServer(int(item.serverId))
                .error(tr("Could not convert value '%1' to variant type %2")
                           .arg(edited.toString(), m_app->builtInTypeName(target)));
            return false;
        }
    }
    // An editor closed without a change gives back what it started from: never write that, it
    // may be older than the value the server holds now.
    auto snapshot = m_editSnapshots.constFind(item.clientHandle);
    if ((snapshot != m_editSnapshots.constEnd() && *snapshot == value) || value == current)
        return true;

    const UaNodeId nodeId = item.nodeId;
    const quint32 serverId = item.serverId;
    submitWork(serverId,
        [nodeId, value, log = m_log.forServer(int(serverId))](
            UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            UaWriteValues nodes;
            nodes.allocate(1);
            nodeId.copyOut(&nodes[0].NodeId);
            nodes[0].AttributeId = QzenAttribute::Value;
            value.copyOut(&nodes[0].Value.Value);
            UaStatusCodeArray results;
            UaDiagnosticInfos diagnostics;
            const UaStatus status = session.write(settings, nodes, results, diagnostics);
            if (!status.isGood() || results.length() != 1)
                log.error(tr("Write failed [ret = %1]").arg(statusName(status.statusCode())));
            else if (OpcUa_IsGood(results[0]))
                log.information(
                    tr("Write to node '%1' succeeded [ret = %2]").arg(fullText(nodeId), statusName(results[0])));
            else
                log.information(
                    tr("Write to node '%1' failed [ret = %2]").arg(fullText(nodeId), statusName(results[0])));
            return {};
        });
    return true;
}

// ---- rows

void QzenDaModel::appendItems(quint32 serverId, const QList<QzenDaItem>& items, bool changesProject)
{
    if (items.isEmpty())
        return;
    UaSession* session = m_app->session(serverId);
    const bool connected = session && session->isServerConnected();
    const int first = m_items.size();
    beginInsertRows(QModelIndex(), first, first + items.size() - 1);
    // Grown by doubling: rows added in many parts (a restore) would otherwise copy every row each time.
    if (m_items.capacity() < first + items.size()) {
        const int capacity = qMax(first + items.size(), 2 * m_items.capacity());
        m_items.reserve(capacity);
        m_handleRows.reserve(capacity);
    }
    for (const QzenDaItem& given : items) {
        QzenDaItem row = given;
        row.serverId = serverId;
        row.clientHandle = m_nextItemHandle++;
        row.monitoredItemId = 0;
        row.requested = false;
        row.connectionStatus = connected ? QzenConnected : QzenDisconnected;
        if (connected)
            row.value.assignStatusCode(kBadWaitingForInitialData);
        m_handleRows.insert(row.clientHandle, m_items.size());
        m_items.append(row);
    }
    endInsertRows();
    if (changesProject)
        m_app->setProjectModified();
    if (connected)
        requestItems(serverId, first, true);
}

QVector<NamespaceMap> QzenDaModel::namespaceChangesSince(
    SubscriptionState& state, quint32 serverId, int epoch, int* now)
{
    QMutexLocker lock(&state.mutex);
    const QVector<NamespaceMap> all = state.namespaceChanges.value(serverId);
    if (now)
        *now = all.size();
    return epoch < all.size() ? all.mid(epoch) : QVector<NamespaceMap>();
}

void QzenDaModel::addItemWithName(quint32 serverId, const QzenDaItem& item)
{
    UaSession* session = m_app->session(serverId);
    if (!session || !session->isServerConnected()) {
        addItems(serverId, {item});
        return;
    }
    // The node id is of the namespace table of now: a change told before the row is added maps it.
    int epoch = 0;
    namespaceChangesSince(*m_state, serverId, 0, &epoch);
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(serverId, [this, serverId, item, state, epoch](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        QzenDaItem named = item;
        int seen = epoch;
        if (!mapNamespace(namespaceChangesSince(*state, serverId, epoch, &seen), named.nodeId))
            return [this, serverId, item]() { namespaceGone(serverId, item.nodeId); };
        UaReadValueIds ids;
        ids.allocate(1);
        item.nodeId.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = QzenAttribute::DisplayName;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        const UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
        if (status.isGood() && values.length() == 1 && values[0].StatusCode == OpcUa_Good)
            named.displayName = cut(QString::fromUtf8(UaVariant(values[0].Value).displayText().utf8Text()));
        return [this, serverId, named, seen]() mutable {
            const UaNodeId taken = named.nodeId;
            if (!mapNamespace(namespaceChangesSince(*m_state, serverId, seen, nullptr), named.nodeId))
                namespaceGone(serverId, taken);
            else
                addItems(serverId, {named});
        };
    });
}

void QzenDaModel::namespaceGone(quint32 serverId, const UaNodeId& node)
{
    m_log.forServer(int(serverId))
        .warning(tr("Can't find namespace of node %1 in changed namespace table, not adding it to view").arg(fullText(node)));
}

void QzenDaModel::requestItems(quint32 serverId, int fromRow, bool announce)
{
    if (!m_app->session(serverId))
        return;
    if (m_retryRequests.remove(serverId))
        fromRow = 0;
    QVector<CreateRequest> requests;
    for (int i = qMax(fromRow, 0); i < m_items.size(); ++i) {
        QzenDaItem& row = m_items[i];
        // Rows of a disconnected server wait for its status 2.
        if (row.serverId != serverId || row.monitoredItemId != 0 || row.requested
            || row.connectionStatus != QzenConnected)
            continue;
        row.requested = true;
        row.value.assignStatusCode(kBadWaitingForInitialData);
        requests.append({row.clientHandle, row.nodeId, row.samplingInterval, row.queueSize, row.discardOldest,
            row.monitoringMode, row.hasFilter, row.filterTrigger, row.deadbandType, row.deadbandValue});
    }
    if (requests.isEmpty())
        return;
    quint32 generation = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        if (!m_subscriptions.contains(serverId))
            m_subscriptions[serverId].generation = ++m_generations;
        generation = m_subscriptions[serverId].generation;
    }
    // One handle for all parts: the first part that finds no subscription creates it.
    const quint32 subscriptionHandle = m_nextSubscriptionHandle++;
    for (int start = 0; start < requests.size(); start += kMaxItemsPerCreate)
        submitCreate(serverId, generation, subscriptionHandle, requests.mid(start, kMaxItemsPerCreate),
            announce && start == 0);
}

void QzenDaModel::submitCreate(quint32 serverId, quint32 generation, quint32 subscriptionHandle,
    const QVector<CreateRequest>& requests, bool announce)
{
    const SubscriptionParameters requested = m_settings;
    const bool publishing = m_publishingEnabled;
    const std::shared_ptr<QzenTypeCacheInterface> types = m_app->typeCacheShare(serverId);
    const std::shared_ptr<SubscriptionState> state = m_state;
    QzenSubscriptionProxy* const callback = m_callback;
    submitWork(serverId,
        [=, log = m_log.forServer(int(serverId))](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            // Subscriptions a disconnected session refused to delete go first.
            QList<UaSubscription*> orphans;
            {
                QMutexLocker lock(&state->mutex);
                orphans = state->orphans.take(serverId);
            }
            QList<UaSubscription*> kept;
            for (UaSubscription* orphan : orphans) {
                UaSubscription* pointer = orphan;
                if (session.deleteSubscription(settings, &pointer, 0).statusCode() == OpcUa_BadConnectionClosed)
                    kept.append(orphan);
            }
            UaSubscription* subscription = nullptr;
            bool stale = false;
            {
                QMutexLocker lock(&state->mutex);
                if (!kept.isEmpty())
                    state->orphans[serverId].append(kept);
                auto it = state->subscriptions.find(serverId);
                stale = it == state->subscriptions.end() || it->generation != generation;
                if (!stale)
                    subscription = it->subscription;
            }
            quint32 serviceStatus = OpcUa_BadNotFound;
            bool itemsAsked = false;
            QVector<CreateResult> results;
            if (!stale && announce)
                log.information((subscription ? tr("Found existing subscription for ServerId %1")
                                              : tr("No subscription available for ServerId %1"))
                                    .arg(serverId));
            if (!stale && !subscription) {
                SubscriptionParameters parameters = requested;
                detail(log, tr("Creating new subscription: ClientHandle=%1, PublishingEnable=%2, LifeTimeCount=%3, "
                             "MaxKeepAliveCount=%4, Priority=%5, PublishingInterval=%6, MaxNotificationsPerPublish=%7")
                              .arg(subscriptionHandle)
                              .arg(publishing ? 1 : 0)
                              .arg(parameters.lifetimeCount)
                              .arg(parameters.maxKeepAliveCount)
                              .arg(parameters.priority)
                              .arg(Qzen::doubleText(parameters.publishingInterval))
                              .arg(parameters.maxNotificationsPerPublish));
                const UaStatus created = session.createSubscription(
                    settings, callback, subscriptionHandle, parameters, publishing, &subscription);
                if (!created.isGood()) {
                    log.error(tr("CreateSubscription failed [ret = %1]").arg(statusName(created.statusCode())));
                    serviceStatus = created.statusCode();
                    subscription = nullptr;
                } else {
                    log.information(
                        tr("CreateSubscription succeeded [ret = %1]").arg(statusName(created.statusCode())));
                    detail(log, tr("Revised values: LifeTimeCount=%1, MaxKeepAliveCount=%2, Priority=%3, "
                                   "PublishingInterval=%4, SubscriptionId=%5")
                                    .arg(parameters.lifetimeCount)
                                    .arg(parameters.maxKeepAliveCount)
                                    .arg(parameters.priority)
                                    .arg(Qzen::doubleText(parameters.publishingInterval))
                                    .arg(subscription->subscriptionIdentifier()));
                    bool wanted = false;
                    {
                        QMutexLocker lock(&state->mutex);
                        auto it = state->subscriptions.find(serverId);
                        wanted = it != state->subscriptions.end() && it->generation == generation && !it->subscription;
                        if (wanted) {
                            it->subscription = subscription;
                            it->handle = subscriptionHandle;
                            it->lastBadStatus = 0;
                        }
                    }
                    if (!wanted) {
                        // The rows went or the server dropped while it was created.
                        session.deleteSubscription(settings, &subscription, 0);
                        subscription = nullptr;
                        stale = true;
                    } else if (announce) {
                        log.information(tr("Created subscription for ServerId %1").arg(serverId));
                    }
                }
            }
            // The DataType and ValueRank the Value column and its editor need, read in one go here so that
            // data() never asks the server.
            QVector<UaNodeId> dataTypes(requests.size());
            QVector<int> valueRanks(requests.size(), -2);
            if (subscription) {
                UaReadValueIds toRead;
                toRead.allocate(OpcUa_UInt32(requests.size() * 2));
                for (int i = 0; i < requests.size(); ++i) {
                    requests.at(i).nodeId.copyOut(&toRead[OpcUa_UInt32(2 * i)].NodeId);
                    toRead[OpcUa_UInt32(2 * i)].AttributeId = QzenAttribute::DataType;
                    requests.at(i).nodeId.copyOut(&toRead[OpcUa_UInt32(2 * i + 1)].NodeId);
                    toRead[OpcUa_UInt32(2 * i + 1)].AttributeId = QzenAttribute::ValueRank;
                }
                UaDataValues read;
                UaDiagnosticInfos diagnostics;
                if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, read, diagnostics).isGood()
                    && read.length() == toRead.length()) {
                    QVector<UaNodeId> readAhead;
                    for (int i = 0; i < requests.size(); ++i) {
                        const OpcUa_DataValue& type = read[OpcUa_UInt32(2 * i)];
                        if (OpcUa_IsGood(type.StatusCode) && type.Value.Datatype == OpcUaType_NodeId
                            && type.Value.ArrayType == OpcUa_VariantArrayType_Scalar && type.Value.Value.NodeId) {
                            dataTypes[i] = UaNodeId(*type.Value.Value.NodeId);
                            // What the editors look up on the GUI thread (enumerations, fields, IdType).
                            if (types && !readAhead.contains(dataTypes[i])) {
                                readAhead.append(dataTypes[i]);
                                QzenTypeCacheInterface::readAhead(types.get(), dataTypes[i]);
                            }
                        }
                        const OpcUa_DataValue& rank = read[OpcUa_UInt32(2 * i + 1)];
                        if (OpcUa_IsGood(rank.StatusCode) && rank.Value.Datatype == OpcUaType_Int32
                            && rank.Value.ArrayType == OpcUa_VariantArrayType_Scalar)
                            valueRanks[i] = rank.Value.Value.Int32;
                    }
                }
            }
            if (subscription) {
                UaMonitoredItemCreateRequests items;
                items.allocate(OpcUa_UInt32(requests.size()));
                for (int i = 0; i < requests.size(); ++i) {
                    const CreateRequest& request = requests.at(i);
                    OpcUa_MonitoredItemCreateRequest& item = items[OpcUa_UInt32(i)];
                    request.nodeId.copyOut(&item.ItemToMonitor.NodeId);
                    item.ItemToMonitor.AttributeId = QzenAttribute::Value;
                    item.MonitoringMode = OpcUa_MonitoringMode(request.monitoringMode);
                    fillParameters(item.RequestedParameters, request.clientHandle, request);
                    detail(log, tr("Item [%1]: SamplingInterval=%2, QueueSize=%3, DiscardOldest=%4, ClientHandle=%5")
                                    .arg(fullText(request.nodeId), Qzen::doubleText(request.samplingInterval),
                                        QString::number(request.queueSize), QString::number(request.discardOldest ? 1 : 0),
                                        QString::number(request.clientHandle)));
                }
                UaMonitoredItemCreateResults created;
                itemsAsked = true;
                const UaStatus status
                    = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created);
                serviceStatus = status.statusCode();
                // A call the session made in parts (the server's per-call limit) that failed part-way
                // still has the results of the parts before: those items exist on the server.
                if (created.length() == OpcUa_UInt32(requests.size())) {
                    results.reserve(requests.size());
                    for (int i = 0; i < requests.size(); ++i) {
                        const OpcUa_MonitoredItemCreateResult& r = created[OpcUa_UInt32(i)];
                        results.append({requests.at(i).clientHandle, r.StatusCode, r.MonitoredItemId,
                            r.RevisedSamplingInterval, r.RevisedQueueSize, dataTypes.at(i), valueRanks.at(i)});
                    }
                } else if (status.isGood()) {
                    serviceStatus = OpcUa_BadUnexpectedError;
                }
            }
            QVector<quint32> handles;
            handles.reserve(requests.size());
            for (const CreateRequest& request : requests)
                handles.append(request.clientHandle);
            return [=]() {
                applyCreateResults(
                    serverId, stale ? generation + 1 : generation, serviceStatus, itemsAsked, handles, results);
            };
        });
}

void QzenDaModel::applyCreateResults(quint32 serverId, quint32 generation, quint32 serviceStatus, bool itemsAsked,
    const QVector<quint32>& requested, const QVector<CreateResult>& results)
{
    quint32 current = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.constFind(serverId);
        current = it == m_subscriptions.constEnd() ? generation + 1 : it->generation;
    }
    if (generation != current) {
        // The subscription was dropped meanwhile: the rows are requested again with the next one.
        for (quint32 handle : requested) {
            const int row = m_handleRows.value(handle, -1);
            if (row >= 0 && m_items.at(row).monitoredItemId == 0)
                m_items[row].requested = false;
        }
        m_retryRequests.insert(serverId);
        sendChangesMadeDuringCreate(requested);
        return;
    }
    // A failed call (a time-out after a reconnect, say) may still have created the items of its first
    // parts: those rows take their items, the others show the failure and wait for the next try.
    // Without a subscription no item was asked for: the refused CreateSubscription was logged.
    const bool failed = !OpcUa_IsGood(serviceStatus);
    if (failed && itemsAsked)
        m_log.forServer(int(serverId))
            .error(tr("CreateMonitoredItems failed [ret = %1]").arg(statusName(serviceStatus)));
    else if (!failed)
        m_log.forServer(int(serverId))
            .information(tr("CreateMonitoredItems succeeded [ret = %1]").arg(statusName(serviceStatus)));
    QHash<quint32, quint32>& itemIdRows = m_itemIdRows[serverId];
    QVector<quint32> orphanedIds;
    QVector<int> refused;
    int minRow = m_items.size();
    int maxRow = -1;
    for (const CreateResult& r : results) {
        if (failed && r.status == serviceStatus)
            continue; // a part the call did not reach
        const int row = m_handleRows.value(r.clientHandle, -1);
        if (row < 0 || m_items.at(row).monitoredItemId != 0) {
            // Removed while the request ran, or monitored by another request: the item must not stay
            // on the server (unless a server gave a row's id again).
            if (OpcUa_IsGood(r.status) && r.monitoredItemId != 0 && !monitoredItemIdUsed(serverId, r.monitoredItemId))
                orphanedIds.append(r.monitoredItemId);
            continue;
        }
        QzenDaItem& item = m_items[row];
        item.requested = false;
        if (!OpcUa_IsGood(r.status)) {
            m_log.forServer(int(serverId))
                .error(tr("Item [%1] failed [ret = %2]").arg(fullText(item.nodeId), statusName(r.status)));
            refused.append(row);
        } else if (r.monitoredItemId == 0) {
            m_log.forServer(int(serverId))
                .error(tr("Item [%1] has invalid MonitoredItemId 0").arg(fullText(item.nodeId)));
            refused.append(row);
        } else if (monitoredItemIdUsed(serverId, r.monitoredItemId)) {
            m_log.forServer(int(serverId))
                .error(tr("Item [%1] has MonitoredItemId %2 that is already used")
                           .arg(fullText(item.nodeId), QString::number(r.monitoredItemId)));
            refused.append(row);
        } else {
            detail(m_log.forServer(int(serverId)),
                tr("Item [%1] succeeded : RevisedSamplingInterval=%2, RevisedQueueSize=%3, MonitoredItemId=%4 [ret = %5]")
                    .arg(fullText(item.nodeId), Qzen::doubleText(r.revisedSamplingInterval),
                        QString::number(r.revisedQueueSize), QString::number(r.monitoredItemId), statusName(r.status)));
            itemIdRows.insert(r.monitoredItemId, item.clientHandle);
            item.monitoredItemId = r.monitoredItemId;
            item.samplingInterval = r.revisedSamplingInterval;
            item.queueSize = r.revisedQueueSize;
            item.dataType = r.dataType;
            item.valueRank = r.valueRank;
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
        }
    }
    if (failed) {
        for (quint32 handle : requested) {
            const int row = m_handleRows.value(handle, -1);
            if (row < 0 || m_items.at(row).monitoredItemId != 0 || !m_items.at(row).requested)
                continue;
            m_items[row].requested = false;
            m_items[row].value.assignStatusCode(serviceStatus);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
        }
        m_retryRequests.insert(serverId);
    }
    if (maxRow >= 0)
        emit dataChanged(index(minRow, 0), index(maxRow, ColumnCount - 1));
    std::sort(refused.begin(), refused.end(), std::greater<int>());
    removeRowsOf(refused);
    if (!orphanedIds.isEmpty())
        deleteMonitoredItems(serverId, orphanedIds);
    if (!refused.isEmpty())
        m_app->setProjectModified();
    deleteUnusedSubscriptions();
    sendChangesMadeDuringCreate(requested);
}

void QzenDaModel::sendChangesMadeDuringCreate(const QVector<quint32>& handles)
{
    if (m_parametersAfterCreate.isEmpty() && m_modesAfterCreate.isEmpty())
        return;
    for (quint32 handle : handles) {
        const bool hasParameters = m_parametersAfterCreate.contains(handle);
        const bool hasMode = m_modesAfterCreate.contains(handle);
        if (!hasParameters && !hasMode)
            continue;
        const QzenDaItem parameters = m_parametersAfterCreate.take(handle);
        const int mode = m_modesAfterCreate.take(handle);
        // A row still waiting is requested again with what it holds now; one that went needs nothing.
        const int row = m_handleRows.value(handle, -1);
        if (row < 0 || m_items.at(row).monitoredItemId == 0)
            continue;
        if (hasParameters)
            setMonitoringParameters({row}, parameters);
        if (hasMode)
            setMonitoringMode({row}, mode);
    }
}

bool QzenDaModel::monitoredItemIdUsed(quint32 serverId, quint32 monitoredItemId) const
{
    const auto ids = m_itemIdRows.constFind(serverId);
    if (ids == m_itemIdRows.constEnd())
        return false;
    const auto entry = ids->constFind(monitoredItemId);
    if (entry == ids->constEnd())
        return false;
    const int row = m_handleRows.value(*entry, -1);
    return row >= 0 && m_items.at(row).serverId == serverId && m_items.at(row).monitoredItemId == monitoredItemId;
}

void QzenDaModel::rebuildHandleRows(int from)
{
    for (int row = from; row < m_items.size(); ++row)
        m_handleRows.insert(m_items.at(row).clientHandle, row);
}

void QzenDaModel::removeRowsOf(const QVector<int>& rowsDescending)
{
    if (rowsDescending.isEmpty())
        return;
    for (int row : rowsDescending) {
        beginRemoveRows(QModelIndex(), row, row);
        m_handleRows.remove(m_items.at(row).clientHandle);
        m_editSnapshots.remove(m_items.at(row).clientHandle);
        m_items.remove(row);
        endRemoveRows();
    }
    rebuildHandleRows(rowsDescending.last());
}

bool QzenDaModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > m_items.size())
        return false;
    QMap<quint32, QVector<quint32>> ids;
    QMap<quint32, QVector<UaNodeId>> nodes;
    for (int r = row; r < row + count; ++r) {
        const QzenDaItem& item = m_items.at(r);
        if (item.monitoredItemId != 0) {
            ids[item.serverId].append(item.monitoredItemId);
            nodes[item.serverId].append(item.nodeId);
            m_itemIdRows[item.serverId].remove(item.monitoredItemId);
        }
    }
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    for (int r = row; r < row + count; ++r) {
        m_handleRows.remove(m_items.at(r).clientHandle);
        m_editSnapshots.remove(m_items.at(r).clientHandle);
    }
    m_items.remove(row, count);
    endRemoveRows();
    rebuildHandleRows(row);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        deleteMonitoredItems(it.key(), it.value(), nodes.value(it.key()));
    deleteUnusedSubscriptions();
    return true;
}

void QzenDaModel::deleteMonitoredItems(quint32 serverId, const QVector<quint32>& ids, const QVector<UaNodeId>& nodes)
{
    UaSubscription* subscription = nullptr;
    quint32 generation = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.constFind(serverId);
        if (it != m_subscriptions.constEnd()) {
            subscription = it->subscription;
            generation = it->generation;
        }
    }
    if (!subscription)
        return;
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(serverId,
        [=, log = m_log.forServer(int(serverId))](UaSession&, ServiceSettings& settings) mutable -> QzenWorker::Apply {
            {
                // Only while the subscription is still the model's (the worker deletes subscriptions in order).
                QMutexLocker lock(&state->mutex);
                auto it = state->subscriptions.constFind(serverId);
                if (it == state->subscriptions.constEnd() || it->subscription != subscription
                    || it->generation != generation)
                    subscription = nullptr;
            }
            if (subscription) {
                UaUInt32Array list;
                list.allocate(OpcUa_UInt32(ids.size()));
                for (int i = 0; i < ids.size(); ++i)
                    list[OpcUa_UInt32(i)] = ids.at(i);
                UaStatusCodeArray results;
                const UaStatus status = subscription->deleteMonitoredItems(settings, list, results);
                if (!status.isGood()) {
                    log.error(tr("DeleteMonitoredItem failed [ret = %1]").arg(statusName(status.statusCode())));
                } else {
                    log.information(
                        tr("DeleteMonitoredItems succeeded [ret = %1]").arg(statusName(status.statusCode())));
                    for (int i = 0; i < nodes.size() && OpcUa_UInt32(i) < results.length(); ++i) {
                        const bool good = OpcUa_IsGood(results[OpcUa_UInt32(i)]);
                        const QString text = tr("Item '%1' %2 [ret = %3]")
                                                 .arg(fullText(nodes.at(i)),
                                                     good ? QStringLiteral("succeeded") : QStringLiteral("failed"),
                                                     statusName(results[OpcUa_UInt32(i)]));
                        if (good)
                            log.information(text);
                        else
                            log.error(text);
                    }
                }
            }
            return {};
        });
}

void QzenDaModel::dropSubscription(quint32 serverId, SubscriptionEntry& entry)
{
    // Caller holds m_subscriptionsMutex.
    UaSubscription* subscription = entry.subscription;
    const quint32 handle = entry.handle;
    entry.subscription = nullptr;
    entry.handle = 0;
    entry.generation = ++m_generations;
    if (!subscription)
        return;
    const std::shared_ptr<SubscriptionState> state = m_state;
    // Kept as an orphan until the deletion ran: dropped with its server's work (a removal, a close),
    // it is deleted later or when the model goes, and the callback it names stays until then.
    m_orphans[serverId].append(subscription);
    submitWork(serverId,
        [=, log = m_log.forServer(int(serverId))](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            {
                // A create's clean-up or the model's end took it over meanwhile.
                QMutexLocker lock(&state->mutex);
                const auto orphans = state->orphans.find(serverId);
                if (orphans == state->orphans.end() || !orphans->removeOne(subscription))
                    return {};
                if (orphans->isEmpty())
                    state->orphans.erase(orphans);
            }
            UaSubscription* pointer = subscription;
            detail(log, tr("Deleting subscription %1").arg(handle));
            const UaStatus status = session.deleteSubscription(settings, &pointer, 0);
            logServiceResult(log, QStringLiteral("Deleting subscription"), status.statusCode());
            if (status.statusCode() == OpcUa_BadConnectionClosed) {
                // The session still holds it (and may revive it): keep it for a later deletion.
                QMutexLocker lock(&state->mutex);
                state->orphans[serverId].append(subscription);
            }
            return {};
        });
}

void QzenDaModel::deleteUnusedSubscriptions()
{
    // The servers with a subscription and no row; the rows are looked at until each has shown one.
    QSet<quint32> unused;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        for (auto it = m_subscriptions.cbegin(); it != m_subscriptions.cend(); ++it)
            unused.insert(it.key());
    }
    for (int row = 0; row < m_items.size() && !unused.isEmpty(); ++row)
        unused.remove(m_items.at(row).serverId);
    QMutexLocker lock(&m_subscriptionsMutex);
    for (const quint32 serverId : qAsConst(unused)) {
        auto it = m_subscriptions.find(serverId);
        if (it == m_subscriptions.end())
            continue;
        dropSubscription(serverId, *it);
        m_subscriptions.erase(it);
        m_itemIdRows.remove(serverId);
    }
}

void QzenDaModel::serverRemoved(quint32 serverId)
{
    finishRestore(); // restored rows of this server go with the others
    m_worker.drain(serverId);
    for (;;) {
        int first = -1;
        for (int row = 0; row < m_items.size() && first < 0; ++row) {
            if (m_items.at(row).serverId == serverId)
                first = row;
        }
        if (first < 0)
            break;
        int last = first;
        while (last + 1 < m_items.size() && m_items.at(last + 1).serverId == serverId)
            ++last;
        removeRows(first, last - first + 1);
    }
    // The session goes after this returns: the deletions queued on it end first (bounded), what is
    // left of them is dropped. Subscriptions not deleted then stay in that session, naming the
    // callback: the model deletes them when it goes if the session is still the server's, and
    // otherwise keeps the callback alive.
    UaSession* session = m_app->session(serverId);
    m_worker.wait();
    m_worker.drain(serverId);
    QMutexLocker lock(&m_subscriptionsMutex);
    for (UaSubscription* subscription : m_orphans.take(serverId))
        m_removedOrphans.append({serverId, session, subscription});
}

void QzenDaModel::sessionStatusChanged(quint32 serverId, QzenConnectionStatus status, const NamespaceMap& namespaceMap)
{
    if (status == QzenConnected && !namespaceMap.isEmpty()) {
        // Rows still to be restored and work under way that took node ids are mapped too.
        finishRestore();
        {
            QMutexLocker lock(&m_subscriptionsMutex);
            m_state->namespaceChanges[serverId].append(namespaceMap);
        }
        for (int row = 0; row < m_items.size();) {
            QzenDaItem& item = m_items[row];
            if (item.serverId != serverId) {
                ++row;
                continue;
            }
            const quint16 ns = item.nodeId.nsIndex();
            if (namespaceMap.contains(ns)) {
                item.nodeId.changeNamespaceIndex(namespaceMap.value(ns));
                emit dataChanged(index(row, NodeIdColumn), index(row, NodeIdColumn));
                ++row;
            } else {
                m_log.forServer(int(serverId))
                    .warning(tr("Can't find namespace of node %1 in changed namespace table, removing it from view")
                                 .arg(fullText(item.nodeId)));
                removeRowsOf({row});
            }
        }
    }
    int first = -1;
    int last = -1;
    for (int row = 0; row < m_items.size(); ++row) {
        QzenDaItem& item = m_items[row];
        if (item.serverId != serverId)
            continue;
        item.connectionStatus = status;
        if (status == QzenDisconnected) {
            item.monitoredItemId = 0;
            item.requested = false;
        }
        if (first < 0)
            first = row;
        last = row;
    }
    if (status == QzenDisconnected) {
        m_itemIdRows.remove(serverId);
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.find(serverId);
        if (it != m_subscriptions.end()) {
            dropSubscription(serverId, *it);
            it->lastBadStatus = 0;
        }
    } else if (status == QzenConnected && first >= 0) {
        requestItems(serverId);
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

// ---- SDK callbacks

void QzenDaModel::dataChange(
    OpcUa_UInt32, const UaMonitoredItemNotifications& dataNotifications, const UaDiagnosticInfos&)
{
    QMutexLocker lock(&m_batchMutex);
    for (OpcUa_UInt32 i = 0; i < dataNotifications.length(); ++i) {
        // Taken over without a deep copy; the notification is left empty for its owner.
        OpcUa_MonitoredItemNotification& notification
            = const_cast<OpcUa_MonitoredItemNotification&>(dataNotifications[i]);
        UaDataValue value;
        value.adoptRaw(notification.Value);
        OpcUa_DataValue_Initialize(&notification.Value);
        auto waiting = m_batch.find(notification.ClientHandle);
        if (waiting != m_batch.end()) {
            *waiting = value;
            continue;
        }
        m_batch.insert(notification.ClientHandle, value);
        m_batchOrder.push_back(notification.ClientHandle);
    }
    if (!m_batchPosted && !m_batchOrder.empty()) {
        m_batchPosted = true;
        QMetaObject::invokeMethod(
            this, [this]() { applyBatch(); }, Qt::QueuedConnection);
    }
}

void QzenDaModel::setBatchBudget(int values, int microseconds)
{
    m_batchValues = std::max(1, values);
    m_batchNanoseconds = qint64(std::max(0, microseconds)) * 1000;
}

int QzenDaModel::pendingValues() const
{
    QMutexLocker lock(&m_batchMutex);
    return int(m_batchOrder.size());
}

void QzenDaModel::applyBatch()
{
    // Taken in small pieces so that the lock is short and the clock is read now and then.
    constexpr int kPiece = 256;
    QElapsedTimer clock;
    clock.start();
    QVector<QPair<quint32, UaDataValue>> piece;
    piece.reserve(kPiece);
    int taken = 0;
    bool more = true;
    // The rows whose values changed, and among them those whose type or status changed: the Type
    // and Statuscode cells of the others show what they showed and are not painted again.
    RowSpan values;
    RowSpan types;
    RowSpan statuses;
    int unknown = 0;
    auto timeLeft = [&] { return taken == 0 || m_batchNanoseconds == 0 || clock.nsecsElapsed() < m_batchNanoseconds; };
    while (more && taken < m_batchValues && timeLeft()) {
        piece.clear();
        {
            QMutexLocker lock(&m_batchMutex);
            const int count = std::min({kPiece, m_batchValues - taken, int(m_batchOrder.size())});
            for (int i = 0; i < count; ++i) {
                const quint32 handle = m_batchOrder.front();
                m_batchOrder.pop_front();
                auto waiting = m_batch.find(handle);
                piece.append(qMakePair(handle, *waiting));
                m_batch.erase(waiting);
            }
            more = !m_batchOrder.empty();
            if (!more)
                m_batchPosted = false;
        }
        taken += piece.size();
        for (const auto& entry : qAsConst(piece)) {
            const int row = m_handleRows.value(entry.first, -1);
            if (row < 0) {
                ++unknown;
                continue;
            }
            UaDataValue& shown = m_items[row].value;
            if (shown.value()->Datatype != entry.second.value()->Datatype)
                types.add(row);
            if (shown.statusCode() != entry.second.statusCode())
                statuses.add(row);
            shown = entry.second;
            ++m_valuesApplied;
            values.add(row);
        }
    }
    // The rest on the next turn of the event loop, after what else is waiting.
    if (more)
        QMetaObject::invokeMethod(
            this, [this]() { applyBatch(); }, Qt::QueuedConnection);
    if (unknown > 0)
        m_log.information(tr("Data change for %1 unknown client handles received").arg(unknown));
    emitChanged(values, ValueColumn, ValueColumn);
    emitChanged(types, TypeColumn, TypeColumn);
    emitChanged(values, SourceTimeColumn, ServerTimeColumn);
    emitChanged(statuses, StatusColumn, StatusColumn);
}

void QzenDaModel::emitChanged(const RowSpan& rows, int firstColumn, int lastColumn)
{
    if (rows.last >= 0)
        emit dataChanged(index(rows.first, firstColumn), index(rows.last, lastColumn));
}

void QzenDaModel::subscriptionStatusChanged(OpcUa_UInt32 clientSubscriptionHandle, const UaStatus& status)
{
    int serverId = -1;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        for (auto it = m_subscriptions.cbegin(); it != m_subscriptions.cend(); ++it) {
            if (it->subscription && it->handle == clientSubscriptionHandle)
                serverId = int(it.key());
        }
    }
    m_log.forServer(serverId).information(tr("Status of subscription %1 changed to %2")
                                              .arg(clientSubscriptionHandle)
                                              .arg(statusName(status.statusCode())));
    if (serverId >= 0 && (status.statusCode() & 0x80000000u)) {
        const quint32 code = status.statusCode();
        QMetaObject::invokeMethod(
            this, [this, clientSubscriptionHandle, code]() { subscriptionBroken(clientSubscriptionHandle, code); },
            Qt::QueuedConnection);
    }
}

void QzenDaModel::subscriptionBroken(quint32 handle, quint32 status)
{
    quint32 serverId = 0;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.begin();
        while (it != m_subscriptions.end() && !(it->subscription && it->handle == handle))
            ++it;
        if (it == m_subscriptions.end())
            return;
        serverId = it.key();
        it->lastBadStatus = status;
        dropSubscription(serverId, *it);
    }
    m_itemIdRows.remove(serverId);
    int first = -1;
    int last = -1;
    for (int row = 0; row < m_items.size(); ++row) {
        QzenDaItem& item = m_items[row];
        if (item.serverId != serverId)
            continue;
        item.monitoredItemId = 0;
        item.requested = false;
        if (first < 0)
            first = row;
        last = row;
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    UaSession* session = m_app->session(serverId);
    if (session && session->isServerConnected())
        requestItems(serverId);
}

// ---- settings and drops

bool QzenDaModel::currentSubscription(quint32 serverId, UaSubscription** subscription, quint32* generation) const
{
    QMutexLocker lock(&m_subscriptionsMutex);
    auto entry = m_subscriptions.constFind(serverId);
    if (entry == m_subscriptions.constEnd() || !entry->subscription)
        return false;
    *subscription = entry->subscription;
    *generation = entry->generation;
    return true;
}

bool QzenDaModel::isCurrent(SubscriptionState& state, quint32 serverId, UaSubscription* subscription, quint32 generation)
{
    QMutexLocker lock(&state.mutex);
    auto entry = state.subscriptions.constFind(serverId);
    return entry != state.subscriptions.constEnd() && entry->subscription == subscription
        && entry->generation == generation;
}

void QzenDaModel::callEverySubscription(
    const SubscriptionCall& call, const std::function<void()>& take, const std::function<void()>& answered)
{
    QMap<quint32, SubscriptionEntry> entries;
    {
        QMutexLocker lock(&m_subscriptionsMutex);
        entries = m_subscriptions;
    }
    struct Answers {
        int left = 0;
        bool refused = false;
    };
    auto answers = std::make_shared<Answers>();
    for (const SubscriptionEntry& entry : qAsConst(entries))
        if (entry.subscription)
            ++answers->left;
    if (answers->left == 0) {
        take();
        if (answered)
            answered();
        return;
    }
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        UaSubscription* subscription = it->subscription;
        if (!subscription)
            continue;
        const quint32 serverId = it.key();
        const quint32 generation = it->generation;
        submitWork(serverId,
            [=, log = m_log.forServer(int(serverId))](UaSession&, ServiceSettings& service) -> QzenWorker::Apply {
                // The worker alone deletes subscriptions, so one still listed stays valid for this job.
                quint32 status = OpcUa_Good;
                if (isCurrent(*state, serverId, subscription, generation))
                    status = call(subscription, service, log);
                return [answers, status, take, answered]() {
                    answers->refused = answers->refused || OpcUa_IsBad(status);
                    if (--answers->left > 0)
                        return;
                    if (!answers->refused)
                        take();
                    if (answered)
                        answered();
                };
            });
    }
}

void QzenDaModel::setSubscriptionSettings(const SubscriptionParameters& settings, std::function<void()> taken)
{
    const quint64 request = ++m_settingsRequests;
    const auto modify = [settings](UaSubscription* subscription, ServiceSettings& service, const QzenPluginLog& log) {
        // Each server gets the user's request; its revision stays its own.
        SubscriptionParameters parameters = settings;
        log.information(tr("Modifying subscription id=%1: LifeTimeCount=%2, MaxKeepAliveCount=%3, Priority=%4, "
                           "PublishingInterval=%5, MaxNotificationsPerPublish=%6")
                            .arg(subscription->subscriptionIdentifier())
                            .arg(parameters.lifetimeCount)
                            .arg(parameters.maxKeepAliveCount)
                            .arg(parameters.priority)
                            .arg(Qzen::doubleText(parameters.publishingInterval))
                            .arg(parameters.maxNotificationsPerPublish));
        const UaStatus status = subscription->modifySubscription(service, parameters);
        logServiceResult(log, QStringLiteral("ModifySubscription"), status.statusCode());
        if (status.isGood())
            log.information(tr("Revised values: LifeTimeCount=%1, MaxKeepAliveCount=%2, Priority=%3, "
                               "PublishingInterval=%4")
                                .arg(parameters.lifetimeCount)
                                .arg(parameters.maxKeepAliveCount)
                                .arg(parameters.priority)
                                .arg(Qzen::doubleText(parameters.publishingInterval)));
        return quint32(status.statusCode());
    };
    m_requestedSettings = settings;
    ++m_settingsUnanswered;
    callEverySubscription(modify, [this, settings, request, taken]() {
        if (request <= m_settingsTaken)
            return;
        m_settingsTaken = request;
        m_settings = settings;
        if (taken)
            taken();
    }, [this]() { --m_settingsUnanswered; });
}

void QzenDaModel::setPublishingEnabled(bool enabled, std::function<void()> taken)
{
    const quint64 request = ++m_publishingRequests;
    const auto set = [enabled](UaSubscription* subscription, ServiceSettings& service, const QzenPluginLog& log) {
        log.information(tr("Set PublishingMode of subscription id=%1: PublishingEnabled=%2")
                            .arg(subscription->subscriptionIdentifier())
                            .arg(enabled ? tr("true") : tr("false")));
        const UaStatus status = subscription->setPublishingMode(service, enabled);
        logServiceResult(log, QStringLiteral("Set PublishingMode"), status.statusCode());
        return quint32(status.statusCode());
    };
    m_requestedPublishing = enabled;
    ++m_publishingUnanswered;
    callEverySubscription(set, [this, enabled, request, taken]() {
        if (request <= m_publishingTaken)
            return;
        m_publishingTaken = request;
        m_publishingEnabled = enabled;
        if (taken)
            taken();
    }, [this]() { --m_publishingUnanswered; });
}

QzenDaItem QzenDaModel::defaultItem() const
{
    QzenDaItem item;
    const QVariant sampling = m_app->setting(QLatin1String(QzenDaKey::SamplingIntervalDefault));
    item.samplingInterval = sampling.isValid() ? sampling.toDouble() : 250.0;
    const QVariant queue = m_app->setting(QLatin1String(QzenDaKey::QueueSizeDefault));
    item.queueSize = queue.isValid() ? queue.toUInt() : 1u;
    const QVariant discard = m_app->setting(QLatin1String(QzenDaKey::DiscardPolicyDefault));
    item.discardOldest = discard.isValid() ? discard.toBool() : true;
    const QString mode = m_app->setting(QLatin1String(QzenDaKey::MonitoringModeDefault)).toString();
    item.monitoringMode = mode == QLatin1String("Disabled") ? 0 : mode == QLatin1String("Sampling") ? 1 : 2;
    return item;
}

QStringList QzenDaModel::mimeTypes() const
{
    return {QString::fromLatin1(QzenNodeInformationMimeType)};
}

bool QzenDaModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    m_log.debug(QStringLiteral("QzenDaModel::dropMimeData"));
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    QStringList names;
    QList<int> nodeClasses;
    m_app->decodeNodeInformation(data, &serverId, &nodeIds, &names, &nodeClasses);
    if (serverId < 0 || nodeIds.isEmpty())
        return true;
    // One object: its variables instead, when the user wants them (found on the worker).
    if (nodeIds.size() == 1 && nodeClasses.value(0) == OpcUa_NodeClass_Object
        && Qzen::question(nullptr, tr("Recursively Add Nodes"),
               tr("This will recursively add all variables and variable types that are referenced hierarchically "
                  "by '%1' to the DA view.\nThis might take a long time, do you want to continue?")
                   .arg(fullText(nodeIds.first())),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes) {
        if (m_app->session(quint32(serverId)))
            addChildrenOf(quint32(serverId), nodeIds.first());
        return true;
    }
    QList<QzenDaItem> items;
    const QzenDaItem defaults = defaultItem();
    for (int i = 0; i < nodeIds.size(); ++i) {
        QzenDaItem item = defaults;
        item.nodeId = nodeIds.at(i);
        item.displayName = names.value(i);
        items.append(item);
    }
    addItems(quint32(serverId), items);
    return true;
}

void QzenDaModel::addChildrenOf(quint32 serverId, const UaNodeId& object)
{
    bool ok = false;
    quint32 max = m_app->setting(QLatin1String(QzenSettingKey::MaxRecursiveChildNodes), 1000).toUInt(&ok);
    if (!ok || max == 0)
        max = 0xFFFFFFFFu;
    const int maxBrowseNext = qzenMaxBrowseNextCalls(m_app);
    // As for addItemWithName: the object's id is of the namespace table of now, the ids found of the
    // table at the browse.
    int epoch = 0;
    namespaceChangesSince(*m_state, serverId, 0, &epoch);
    const std::shared_ptr<SubscriptionState> state = m_state;
    submitWork(serverId,
        [this, serverId, object, max, maxBrowseNext, state, epoch](
            UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            UaNodeId start = object;
            int seen = epoch;
            if (!mapNamespace(namespaceChangesSince(*state, serverId, epoch, &seen), start))
                return [this, serverId, object]() { namespaceGone(serverId, object); };
            QzenVariablesBelow below = qzenVariablesBelow(session, settings, start, max, maxBrowseNext);
            return [this, serverId, object, below, seen]() mutable {
                const QVector<NamespaceMap> changes = namespaceChangesSince(*m_state, serverId, seen, nullptr);
                for (int i = below.nodes.size() - 1; i >= 0 && !changes.isEmpty(); --i) {
                    const UaNodeId taken = below.nodes.at(i);
                    if (!mapNamespace(changes, below.nodes[i])) {
                        namespaceGone(serverId, taken);
                        below.nodes.removeAt(i);
                        below.displayNames.removeAt(i);
                    }
                }
                if (below.failedBrowses > 0)
                    m_log.forServer(int(serverId))
                        .error(tr("Browsing the variables below '%1' failed [ret = %2]")
                                   .arg(fullText(object), statusName(below.status)));
                if (below.limited)
                    m_log.forServer(int(serverId))
                        .information(tr("Maximum number of matching child nodes reached (setting '%1')")
                                         .arg(QLatin1String(QzenSettingKey::MaxRecursiveChildNodes)));
                QList<QzenDaItem> items;
                const QzenDaItem defaults = defaultItem();
                for (int i = 0; i < below.nodes.size(); ++i) {
                    QzenDaItem item = defaults;
                    item.nodeId = below.nodes.at(i);
                    item.displayName = cut(below.displayNames.value(i));
                    items.append(item);
                }
                addItems(serverId, items);
            };
        });
}

// ---- monitoring parameters and modes

QVector<QzenDaModel::MonitoredBatch> QzenDaModel::monitoredBatches(
    const QList<int>& rows, const std::function<void(QzenDaItem&)>& unmonitored)
{
    QMap<quint32, MonitoredBatch> batches;
    for (int row : rows) {
        if (row < 0 || row >= m_items.size())
            continue;
        QzenDaItem& item = m_items[row];
        if (item.monitoredItemId == 0) {
            unmonitored(item);
            continue;
        }
        MonitoredBatch& batch = batches[item.serverId];
        batch.serverId = item.serverId;
        batch.clientHandles.append(item.clientHandle);
        batch.itemIds.append(item.monitoredItemId);
    }
    QVector<MonitoredBatch> result;
    for (MonitoredBatch& batch : batches) {
        if (currentSubscription(batch.serverId, &batch.subscription, &batch.generation))
            result.append(batch);
    }
    return result;
}

QzenDaItem QzenDaModel::requestedItem(int row) const
{
    QzenDaItem item = m_items.at(row);
    const auto requested = m_requestedParameters.constFind(item.clientHandle);
    const QzenDaItem& parameters = requested == m_requestedParameters.cend() ? m_items.at(row) : requested->second;
    item.samplingInterval = parameters.samplingInterval;
    item.queueSize = parameters.queueSize;
    item.discardOldest = parameters.discardOldest;
    item.hasFilter = parameters.hasFilter;
    item.filterTrigger = parameters.filterTrigger;
    item.deadbandType = parameters.deadbandType;
    item.deadbandValue = parameters.deadbandValue;
    const auto mode = m_requestedModes.constFind(item.clientHandle);
    if (mode != m_requestedModes.cend())
        item.monitoringMode = mode->second;
    return item;
}

void QzenDaModel::setMonitoringParameters(
    const QList<int>& rows, const QzenDaItem& parameters, std::function<void()> changed)
{
    const auto tell = [changed]() {
        if (changed)
            changed();
    };
    const auto takeParameters = [parameters](QzenDaItem& item) {
        item.discardOldest = parameters.discardOldest;
        item.hasFilter = parameters.hasFilter;
        item.filterTrigger = parameters.filterTrigger;
        item.deadbandType = parameters.deadbandType;
        item.deadbandValue = parameters.deadbandValue;
    };
    const QVector<MonitoredBatch> batches = monitoredBatches(rows, [&](QzenDaItem& item) {
        // Created later with these; a creation on its way asked for the former ones.
        item.samplingInterval = parameters.samplingInterval;
        item.queueSize = parameters.queueSize;
        takeParameters(item);
        if (item.requested)
            m_parametersAfterCreate.insert(item.clientHandle, parameters);
        tell();
    });
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (const MonitoredBatch& batch : batches) {
        for (quint32 handle : batch.clientHandles) {
            QPair<int, QzenDaItem>& requested = m_requestedParameters[handle];
            ++requested.first;
            requested.second = parameters;
        }
        submitWork(batch.serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            const QVector<quint32>& itemIds = batch.itemIds;
            QVector<CreateResult> results;
            quint32 serviceStatus = OpcUa_BadNoSubscription;
            if (isCurrent(*state, batch.serverId, batch.subscription, batch.generation)) {
                UaMonitoredItemModifyRequests requests;
                requests.allocate(OpcUa_UInt32(itemIds.size()));
                for (int i = 0; i < itemIds.size(); ++i) {
                    OpcUa_MonitoredItemModifyRequest& request = requests[OpcUa_UInt32(i)];
                    request.MonitoredItemId = itemIds.at(i);
                    fillParameters(request.RequestedParameters, batch.clientHandles.at(i), parameters);
                }
                UaMonitoredItemModifyResults modified;
                const UaStatus status = batch.subscription->modifyMonitoredItems(
                    settings, OpcUa_TimestampsToReturn_Both, requests, modified);
                serviceStatus = status.statusCode();
                if (status.isGood() && modified.length() == OpcUa_UInt32(itemIds.size())) {
                    for (int i = 0; i < itemIds.size(); ++i) {
                        const OpcUa_MonitoredItemModifyResult& r = modified[OpcUa_UInt32(i)];
                        results.append({batch.clientHandles.at(i), r.StatusCode, itemIds.at(i),
                            r.RevisedSamplingInterval, r.RevisedQueueSize});
                    }
                }
            }
            return [=]() {
                for (quint32 handle : batch.clientHandles) {
                    auto requested = m_requestedParameters.find(handle);
                    if (requested != m_requestedParameters.end() && --requested->first <= 0)
                        m_requestedParameters.erase(requested);
                }
                logServiceResult(
                    m_log.forServer(int(batch.serverId)), QStringLiteral("ModifyMonitoredItems"), serviceStatus);
                for (const CreateResult& r : results) {
                    const int row = m_handleRows.value(r.clientHandle, -1);
                    if (row < 0 || m_items.at(row).monitoredItemId != r.monitoredItemId)
                        continue;
                    QzenDaItem& item = m_items[row];
                    if (!OpcUa_IsGood(r.status)) {
                        m_log.forServer(int(batch.serverId))
                            .information(
                                tr("Item [%1] failed [ret = %2]").arg(fullText(item.nodeId), statusName(r.status)));
                        continue;
                    }
                    m_log.forServer(int(batch.serverId))
                        .information(tr("Item [%1] succeeded: RevisedQueueSize=%2, RevisedSamplingInterval=%3 [ret = %4]")
                                         .arg(fullText(item.nodeId), QString::number(r.revisedQueueSize),
                                             Qzen::doubleText(r.revisedSamplingInterval), statusName(r.status)));
                    item.samplingInterval = r.revisedSamplingInterval;
                    item.queueSize = r.revisedQueueSize;
                    takeParameters(item);
                    tell();
                }
            };
        });
    }
}

void QzenDaModel::setMonitoringMode(const QList<int>& rows, int mode, std::function<void()> changed)
{
    if (mode < 0 || mode > 2)
        return;
    const auto tell = [changed]() {
        if (changed)
            changed();
    };
    const QVector<MonitoredBatch> batches = monitoredBatches(rows, [this, mode, &tell](QzenDaItem& item) {
        item.monitoringMode = mode;
        if (item.requested)
            m_modesAfterCreate.insert(item.clientHandle, mode);
        tell();
    });
    const std::shared_ptr<SubscriptionState> state = m_state;
    for (const MonitoredBatch& batch : batches) {
        for (quint32 handle : batch.clientHandles) {
            QPair<int, int>& requested = m_requestedModes[handle];
            ++requested.first;
            requested.second = mode;
        }
        submitWork(batch.serverId, [=](UaSession&, ServiceSettings& settings) -> QzenWorker::Apply {
            const QVector<quint32>& itemIds = batch.itemIds;
            QVector<quint32> statuses;
            quint32 serviceStatus = OpcUa_BadNoSubscription;
            if (isCurrent(*state, batch.serverId, batch.subscription, batch.generation)) {
                UaUInt32Array list;
                list.allocate(OpcUa_UInt32(itemIds.size()));
                for (int i = 0; i < itemIds.size(); ++i)
                    list[OpcUa_UInt32(i)] = itemIds.at(i);
                UaStatusCodeArray results;
                const UaStatus status
                    = batch.subscription->setMonitoringMode(settings, OpcUa_MonitoringMode(mode), list, results);
                serviceStatus = status.statusCode();
                if (status.isGood() && results.length() == OpcUa_UInt32(itemIds.size())) {
                    for (OpcUa_UInt32 i = 0; i < results.length(); ++i)
                        statuses.append(results[i]);
                }
            }
            return [=]() {
                for (quint32 handle : batch.clientHandles) {
                    auto requested = m_requestedModes.find(handle);
                    if (requested != m_requestedModes.end() && --requested->first <= 0)
                        m_requestedModes.erase(requested);
                }
                logServiceResult(
                    m_log.forServer(int(batch.serverId)), QStringLiteral("Set MonitoringMode"), serviceStatus);
                for (int i = 0; i < statuses.size(); ++i) {
                    const int row = m_handleRows.value(batch.clientHandles.at(i), -1);
                    if (row < 0 || m_items.at(row).monitoredItemId != itemIds.at(i))
                        continue;
                    if (OpcUa_IsGood(statuses.at(i))) {
                        m_items[row].monitoringMode = mode;
                        tell();
                        m_log.forServer(int(batch.serverId))
                            .information(tr("Item [%1] succeeded [ret = %2]")
                                             .arg(fullText(m_items.at(row).nodeId), statusName(statuses.at(i))));
                    } else
                        m_log.forServer(int(batch.serverId))
                            .information(tr("Item [%1] failed [ret = %2]")
                                             .arg(fullText(m_items.at(row).nodeId), statusName(statuses.at(i))));
                }
            };
        });
    }
}
