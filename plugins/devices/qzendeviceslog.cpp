/*
 * Turns the devices view's settings, values and service failures into numbers, text and log lines,
 * and makes the browse calls its workers need. Settings share one table of defaults, used both to
 * register them and to fall back on when reading. Type classification climbs from an object type
 * towards the DI base types and keeps its answers in a mutex-guarded cache per server, with a
 * generation counter that stops an answer begun before a reset from being stored after it. The
 * forward browse hands pages to a callback and reports trouble through the log helpers here.
 */
#include "qzendeviceslog.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenbrowseall.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <QObject>
#include <QVector>

namespace {

QString text(const UaString& value)
{
    return QString::fromUtf8(value.utf8Text());
}

QString statusText(quint32 code)
{
    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    // Without an application the code is shown in hex, padded to eight digits: 0x80 becomes
    // "0x00000080".
    return app ? app->statusCodeText(code) : QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

// Longest supertype chain followed before a type counts as none of the kinds.
constexpr int kMaxTypeDepth = 64;

} // namespace

namespace {

const std::pair<const char*, double> kDevicesSettings[] = {
    {QzenDevicesSetting::PublishingInterval, 250.0},
    {QzenDevicesSetting::SamplingInterval, -1.0},
};

} // namespace

double devicesSetting(QzenApplicationInterface* app, const char* key)
{
    // A key missing from the table falls back to 0.
    double fallback = 0;
    for (const auto& known : kDevicesSettings) {
        if (qstrcmp(known.first, key) == 0)
            fallback = known.second;
    }
    if (!app)
        return fallback;
    bool ok = false;
    const double value = app->setting(QLatin1String(key), fallback).toDouble(&ok);
    // A stored value that does not convert, such as "fast", gives the default, 250 for the
    // publishing interval.
    return ok ? value : fallback;
}

void registerDevicesSettings(QzenApplicationInterface* app)
{
    for (const auto& key : kDevicesSettings) {
        const QString name = QLatin1String(key.first);
        // The message concerns no single server, so it is logged under 0xFFFFFFFF, which
        // devicesLog converts to -1.
        if (!app->registerSetting(name, key.second))
            devicesLog(0xFFFFFFFFu).warning(QObject::tr("Setting '%1' is not a number ('%2'); %3 is used")
                                                .arg(name, app->setting(name).toString())
                                                .arg(key.second));
    }
}

QString devicesValueText(const UaVariant& value)
{
    const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(value);
    if (raw.ArrayType == OpcUa_VariantArrayType_Scalar && raw.Datatype == OpcUaType_NodeId && raw.Value.NodeId)
        return QString::fromUtf8(UaNodeId(*raw.Value.NodeId).fullText().utf8Text());
    // Of an expanded node id just the inner NodeId is shown; its namespace URI and server index do
    // not reach the text.
    if (raw.ArrayType == OpcUa_VariantArrayType_Scalar && raw.Datatype == OpcUaType_ExpandedNodeId
        && raw.Value.ExpandedNodeId)
        return QString::fromUtf8(UaNodeId(raw.Value.ExpandedNodeId->NodeId).fullText().utf8Text());
    return QString::fromUtf8(value.displayText().utf8Text());
}

QzenPluginLog devicesLog(quint32 projectServerId)
{
    return QzenPluginLog(QObject::tr("Devices Plugin"), int(projectServerId));
}

void logBrowseTruncated(quint32 projectServerId)
{
    devicesLog(projectServerId)
        .error(QObject::tr("Server returned more ContinuationPoints than accepted by setting "
                           "'General.MaxBrowseNextCalls'. Releasing current ContinuationPoint."));
}

void logDevicesServiceError(
    const QString& operation, quint32 statusCode, quint32 projectServerId, const UaNodeId& nodeId, const QString& extra)
{
    QString message;
    if (nodeId.isNullId())
        message = QObject::tr("%1 failed with status code %2").arg(operation, statusText(statusCode));
    else if (!extra.isEmpty())
        message = QObject::tr("%1 on NodeId %2 failed with status code %3 %4")
                      .arg(operation, text(nodeId.fullText()), statusText(statusCode), extra);
    else
        message = QObject::tr("%1 on NodeId %2 failed with status code %3")
                      .arg(operation, text(nodeId.fullText()), statusText(statusCode));
    devicesLog(projectServerId).error(message);
}

bool QzenDevicesTypeKinds::isCached(quint32 projectServerId, const UaNodeId& type) const
{
    QMutexLocker lock(&m_mutex);
    // value() yields an empty map for an unknown server and, unlike operator[], adds no entry,
    // which a const method needs.
    return m_kinds.value(projectServerId).contains(type);
}

void QzenDevicesTypeKinds::forget(quint32 projectServerId)
{
    QMutexLocker lock(&m_mutex);
    m_kinds.remove(projectServerId);
    // The counter stays when the kinds go: a kind() call that read 3 before this finds 4 when it
    // comes to store, and leaves the cache alone.
    ++m_generations[projectServerId];
}

// Tries the cheap answers first: the base type, the DI types by number, the cache, and then one
// Browse per supertype level. The mutex is not held during service calls, so two workers may
// classify the same type at once; both then store under the same key.
int QzenDevicesTypeKinds::kind(
    UaClientSdk::UaSession* session, quint32 projectServerId, quint16 diIndex, const UaNodeId& type)
{
    const UaNodeId baseObjectType(58, 0);
    if (type.isNullId() || type == baseObjectType)
        return 0;
    // Gives -1 for "not one of these DI types", kept apart from 0, which is the valid answer "no
    // kind". The namespace is compared too, since another namespace may use the same numbers. A
    // device gives 4 | 1 = 5.
    auto diBase = [diIndex](const UaNodeId& id) {
        if (id.nsIndex() != diIndex || id.identifierKind() != OpcUa_IdentifierType_Numeric)
            return -1;
        switch (id.numericIdentifier()) {
        case 1001:
            return int(TopologyElement);
        case 1005:
            return int(FunctionalGroup);
        case 1002:
            return int(Device | TopologyElement);
        default:
            return -1;
        }
    };
    if (diBase(type) >= 0)
        return diBase(type);
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Read under the same lock as the cache lookup and before the first Browse, so a forget()
        // from here on is noticed at the end.
        generation = m_generations.value(projectServerId);
        const auto& known = m_kinds[projectServerId];
        auto it = known.constFind(type);
        if (it != known.constEnd())
            return it.value();
    }
    // Tested after the cache, so a known kind is still answered without a session.
    if (!session) {
        devicesLog(projectServerId).error(QObject::tr("Session invalid."));
        return 0;
    }

    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    UaClientSdk::ServiceSettings settings;
    const int timeout = app ? app->setting(QLatin1String(QzenSettingKey::BrowseTimeout)).toInt() : 0;
    if (timeout > 0)
        settings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::BrowseParameters parameters;
    parameters.browseDirection = OpcUa_BrowseDirection_Inverse;
    // HasSubtype references followed inversely lead from a type to its supertype.
    parameters.referenceTypeId = UaNodeId(45, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 8;
    parameters.resultMask = 63;
    parameters.maxReferencesToReturn = 0;

    // Walk up until a known kind; the result is kept for the asked type only.
    QVector<UaNodeId> chain{type};
    UaNodeId current = type;
    int result = 0;
    for (;;) {
        UaByteString continuation;
        UaReferenceDescriptions references;
        const UaStatus status = session->browse(settings, current, parameters, continuation, references);
        if (OpcUa_IsNotGood(status.statusCode())) {
            logDevicesServiceError(QStringLiteral("Browse"), status.statusCode(), projectServerId, current);
            return 0;
        }
        // One supertype is expected, so further pages are not read: OpcUa_True releases the
        // continuation point instead of fetching. Returning here also skips the cache, as after a
        // failed Browse.
        if (continuation.length() > 0) {
            const UaStatus released = session->browseNext(settings, OpcUa_True, continuation, references);
            logDevicesServiceError(QObject::tr("A continuation point was returned but not expected"),
                released.statusCode(), projectServerId, current);
            return 0;
        }
        // Unlike the returns above, this break reaches the insert after the loop, so the 0 is
        // remembered for the type.
        if (references.length() != 1) {
            logDevicesServiceError(references.length() == 0
                    ? QObject::tr("One reference was expected, but none were returned")
                    : QObject::tr("One reference was expected, but more were returned"),
                status.statusCode(), projectServerId, current);
            break;
        }
        const UaNodeId super(references[0].NodeId.NodeId);
        if (super == baseObjectType)
            break;
        // With A below B below DI type 1002, browsing A yields B, browsing B yields 1002, and A is
        // stored as 5.
        if (diBase(super) >= 0) {
            result = diBase(super);
            break;
        }
        {
            QMutexLocker lock(&m_mutex);
            const auto& known = m_kinds[projectServerId];
            auto it = known.constFind(super);
            if (it != known.constEnd()) {
                result = it.value();
                break;
            }
        }
        // The chain holds one entry per Browse made, so the walk ends after 64 calls at the
        // latest, and sooner when a supertype repeats.
        if (chain.contains(super) || chain.size() >= kMaxTypeDepth) {
            logDevicesServiceError(QObject::tr("Following the supertypes"), OpcUa_BadInternalError, projectServerId,
                type, QObject::tr("(the type hierarchy has a cycle or is too deep)"));
            break;
        }
        chain.append(super);
        current = super;
    }
    QMutexLocker lock(&m_mutex);
    if (m_generations.value(projectServerId) == generation)
        m_kinds[projectServerId].insert(type, result);
    return result;
}

// Pages reach collect as they arrive, so false may follow pages already collected. The settings
// are a copy, so the time-out set here does not reach the caller's.
bool browseDevicesNode(QzenApplicationInterface* app, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings settings, quint32 projectServerId, const UaNodeId& node, const UaNodeId& referenceType,
    quint32 nodeClassMask, const std::function<void(const UaReferenceDescriptions&)>& collect)
{
    const int timeout = app->setting(QLatin1String(QzenSettingKey::BrowseTimeout)).toInt();
    if (timeout > 0)
        settings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::BrowseParameters parameters;
    // A negative setting becomes 0, meaning no client limit; cast directly, -1 would ask for
    // 4294967295 references.
    parameters.maxReferencesToReturn
        = OpcUa_UInt32(qMax(0, app->setting(QLatin1String(QzenSettingKey::MaxReferencesToReturn)).toInt()));
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    parameters.referenceTypeId = referenceType;
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = nodeClassMask;
    parameters.resultMask = 63;
    const QzenBrowseAllResult result = qzenBrowseAll(
        session, settings, node, parameters,
        [&collect](const UaReferenceDescriptions& page) {
            collect(page);
            return !QzenWorker::stopped();
        },
        qzenMaxBrowseNextCalls(app));
    if (result.truncated)
        logBrowseTruncated(projectServerId);
    if (OpcUa_IsNotGood(result.status)) {
        // With no BrowseNext made, the failure came from the first request.
        logDevicesServiceError(result.browseNextCalls == 0 ? QStringLiteral("Browse") : QStringLiteral("BrowseNext"),
            result.status, projectServerId, node);
        return false;
    }
    return true;
}
