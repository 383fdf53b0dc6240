// What the data access model's source files share: limits, text helpers and the log.
#pragma once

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

namespace QzenDaModelPrivate {

constexpr quint32 kBadWaitingForInitialData = 0x80320000;
constexpr quint32 kBadCommunicationError = 0x80050000;
constexpr int kTextLimit = 256;
// Rows of one CreateMonitoredItems call: its results are applied in one GUI event.
constexpr int kMaxItemsPerCreate = 1000;

inline QAtomicInt g_guiThreadServiceCalls;

// Counts a service call made on the GUI thread (there must be none).
inline void noteServiceCall()
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        g_guiThreadServiceCalls.fetchAndAddRelaxed(1);
}

// The roles the value editing delegate asks besides the Qt::UserRole ones.
constexpr int VariantValueRole = QzenVariantModel::ValueRole;
constexpr int VariantTypeCacheRole = QzenVariantModel::TypeCacheRole;
constexpr int VariantDataTypeRole = QzenVariantModel::DataTypeRole;
constexpr int VariantArrayTypeRole = QzenVariantModel::ArrayTypeRole;

// A text cut for a cell (unless `whole`).
inline QString cut(const QString& text, bool whole = false)
{
    return !whole && text.size() > kTextLimit ? text.left(kTextLimit) + QStringLiteral("...") : text;
}

// The shown start of a long text: only the bytes that can be shown are converted, whatever the length.
inline QString cutUtf8(const char* text, int length, bool whole = false)
{
    if (!text || length <= 0)
        return QString();
    if (whole)
        return QString::fromUtf8(text, length);
    // A UTF-8 character is at most 4 bytes; the last one may be split and is cut off by cut().
    return cut(QString::fromUtf8(text, std::min(length, 4 * kTextLimit + 4)));
}

// A node id as "namespace|kind|identifier", so that ids of different namespaces look different;
// a long string identifier is cut unless `whole`.
inline QString nodeIdText(const OpcUa_NodeId* id, bool whole = false)
{
    if (!id)
        return QString();
    switch (id->IdentifierType) {
    case OpcUa_IdentifierType_String:
        return QStringLiteral("%1|String|%2")
            .arg(id->NamespaceIndex)
            .arg(cutUtf8(OpcUa_String_GetRawString(&id->Identifier.String), int(OpcUa_String_StrSize(&id->Identifier.String)),
                whole));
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
inline bool mapNamespace(const QVector<NamespaceMap>& changes, UaNodeId& id)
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
inline bool isBuiltInTypeId(const UaNodeId& id)
{
    return id.isNullId()
        || (id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() <= 25);
}

inline QString statusName(quint32 code)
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

inline QString fullText(const UaNodeId& id)
{
    return QString::fromUtf8(id.fullText().utf8Text());
}

// The requested parameters of a monitored item from a row's or a request's settings, with a
// DataChangeFilter when they have one.
template <typename Settings>
inline void fillParameters(OpcUa_MonitoringParameters& target, quint32 clientHandle, const Settings& source)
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

inline bool sameSubscriptionSettings(
    const UaClientSdk::SubscriptionParameters& a, const UaClientSdk::SubscriptionParameters& b)
{
    return a.publishingInterval == b.publishingInterval && a.lifetimeCount == b.lifetimeCount
        && a.maxKeepAliveCount == b.maxKeepAliveCount && a.maxNotificationsPerPublish == b.maxNotificationsPerPublish
        && a.priority == b.priority;
}

// The view's detail level: requests and revised values.
constexpr int kLogDetail = 10;

inline void detail(const QzenPluginLog& log, const QString& text)
{
    logMessage(kLogDetail, text, log.source(), log.projectServerId());
}

inline QString logSource()
{
    return QCoreApplication::translate("global", "DA Plugin");
}

// "<service> succeeded [ret = ...]" as information, "<service> failed [ret = ...]" as an error.
inline void logServiceResult(const QzenPluginLog& log, const QString& service, quint32 status)
{
    if (OpcUa_IsGood(status))
        log.information(QzenDaModel::tr("%1 succeeded [ret = %2]").arg(service, statusName(status)));
    else
        log.error(QzenDaModel::tr("%1 failed [ret = %2]").arg(service, statusName(status)));
}

} // namespace QzenDaModelPrivate
