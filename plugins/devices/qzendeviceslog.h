// The log, settings and browse helpers and the DI kind classification shared by the devices view.
#pragma once

#include <app/qzenpluginlog.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>

class QzenApplicationInterface;
class UaReferenceDescriptions;
namespace UaClientSdk {
class ServiceSettings;
class UaSession;
} // namespace UaClientSdk

// Writes the view's own settings with their defaults where they are unset.
void registerDevicesSettings(QzenApplicationInterface* app);
// One of the view's own settings (QzenDevicesSetting); its default while it holds no number.
double devicesSetting(QzenApplicationInterface* app, const char* key);

// The view's log about a server.
QzenPluginLog devicesLog(quint32 projectServerId);
// "<operation>[ on NodeId <id>] failed with status code <status>[ <extra>]" at level 100.
void logDevicesServiceError(const QString& operation, quint32 statusCode, quint32 projectServerId,
    const UaNodeId& nodeId, const QString& extra = QString());

// The error line of a browse the cap stopped.
void logBrowseTruncated(quint32 projectServerId);

// The text of a value as the devices view shows it: a node id names its namespace and identifier
// type ("NS1|String|Pump"), since its identifier alone cannot tell ns=1;s=85 from i=85.
QString devicesValueText(const UaVariant& value);

// Forward Browse of node (subtypes of referenceType included) with the application's browse
// time-out, page size and BrowseNext limit; each page of references goes to collect. Past the
// limit the continuation point is released with a log line. False on a failed call (logged, its
// continuation point released). Runs on a worker.
bool browseDevicesNode(QzenApplicationInterface* app, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings settings, quint32 projectServerId, const UaNodeId& node, const UaNodeId& referenceType,
    quint32 nodeClassMask, const std::function<void(const UaReferenceDescriptions&)>& collect);

// DI kind of object types, cached per server. Bits: 1 topology element, 2 functional group,
// 4 device (devices also carry 1, so 5). Classification browses the type's supertypes and must
// run on a worker thread; the cache may be shared by several workers.
class QzenDevicesTypeKinds
{
public:
    enum Kind { TopologyElement = 1, FunctionalGroup = 2, Device = 4 };

    // The kind of `type`, 0 for none; diIndex is the server's DI namespace index (65535: none).
    // Failed Browse calls give 0 and are not remembered, so the next call asks again.
    int kind(UaClientSdk::UaSession* session, quint32 projectServerId, quint16 diIndex, const UaNodeId& type);
    // Whether the kind of `type` on the server is cached (tests, diagnostics).
    bool isCached(quint32 projectServerId, const UaNodeId& type) const;
    // Drops what is known of the server: its namespace indexes changed, or the id now names
    // another server (the project's server went, or another project was opened). A kind being
    // found meanwhile is not kept.
    void forget(quint32 projectServerId);

private:
    mutable QMutex m_mutex;
    QHash<quint32, QMap<UaNodeId, int>> m_kinds;
    QHash<quint32, quint64> m_generations;
};
