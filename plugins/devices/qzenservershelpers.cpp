/*
 * Wraps the OPC UA client calls that server pages need, so that each call hands back plain status
 * codes and Qt containers. A page builds paths with setPath, has translate turn them into node ids
 * and passes those to callMethod or createStatusItem. translate and callMethod only report their
 * statuses and leave the logging to the caller, while the two status item functions log failures
 * themselves. The functions keep no state between calls; session, subscription and settings come
 * from the caller.
 */
#include "qzenservershelpers.h"
#include "constants.h"

#include "qzendeviceslog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>

#include <QPushButton>

namespace QzenServers {

// The header's extern declaration gives these arrays external linkage. A const at namespace scope
// would otherwise be local to this source file, and other users of the header would fail to link.
const char kDiUri[] = "http://opcfoundation.org/UA/DI/";
const char kConfigurationUri[] = "urn:kestrova:gateway:configuration";

namespace {

// The position in this table is the policy number in both directions, so the order must stay. The
// lookups below use a fixed count of 6, which has to change together with the table.
const char* const kPolicies[] = {
    "http://opcfoundation.org/UA/SecurityPolicy#None",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
    "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
};

} // namespace

// The flags in form are references, so the changes land in the page's own members although form
// itself is const.
void keepForm(const FormState& form, bool taken, bool complete, quint32 serverId, const QString& warning)
{
    // The form counts as shown again only if it was shown before the refresh. The marker is then
    // cleared, so that a later failed read doesn't bring back a stale state.
    if (form.shownBeforeRefresh)
        form.configurationShown = true;
    form.shownBeforeRefresh = false;
    if (taken) {
        // The gateway took the form as it is: nothing is left to apply.
        form.formEdited = false;
        form.apply->setEnabled(false);
        form.cancel->setEnabled(false);
    } else if (form.formEdited && form.configurationShown) {
        // Edits not applied stay applicable (an Apply cut short by this read had turned them off).
        form.apply->setEnabled(complete);
        // Cancel doesn't depend on complete: incomplete edits can't be applied, but they can still
        // be dropped.
        form.cancel->setEnabled(true);
    }
    devicesLog(serverId).warning(warning);
}

QString utf8(const UaString& text)
{
    return QString::fromUtf8(text.utf8Text());
}

// Passes the length in bytes, not in characters: "Zürich" has 6 characters but 7 bytes in UTF-8.
UaString toUa(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return UaString(bytes.constData(), OpcUa_Int32(bytes.size()));
}

// The index is the position in the list, so a URI in third place gives 2. A missing URI isn't
// reported here; paths built with the result simply carry 65535.
quint16 namespaceIndex(const QStringList& namespaceUris, const char* uri)
{
    const int index = namespaceUris.indexOf(QLatin1String(uri));
    return index < 0 ? quint16(65535) : quint16(index);
}

UaClientSdk::ServiceSettings callSettings(QzenApplicationInterface* application)
{
    UaClientSdk::ServiceSettings settings;
    settings.CallTimeout = OpcUa_UInt32(qzenCallTimeout(application));
    return settings;
}

// Gives two steps, both along HasComponent: setPath("MethodSet", 3, "RemoveServer", 1) leads to
// 3:MethodSet and from there to 1:RemoveServer.
Path setPath(const char* set, quint16 diIndex, const QString& name, quint16 ns)
{
    return {{QLatin1String(set), diIndex, 47}, {name, ns, 47}};
}

// Resolves the paths in one service call, all from the same start node. Entry i of each output
// vector belongs to paths[i]. After a failed service the vectors are empty, so callers check
// status before they index them.
Translation translate(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings, const UaNodeId& start,
                      const QVector<Path>& paths)
{
    Translation out;
    UaBrowsePaths request;
    request.allocate(OpcUa_UInt32(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        OpcUa_BrowsePath& path = request[OpcUa_UInt32(i)];
        start.copyOut(&path.StartingNode);
        UaRelativePathElements elements;
        elements.allocate(OpcUa_UInt32(paths.at(i).size()));
        for (int k = 0; k < paths.at(i).size(); ++k) {
            const PathElement& element = paths.at(i).at(k);
            OpcUa_RelativePathElement& target = elements[OpcUa_UInt32(k)];
            UaNodeId(element.referenceType, 0).copyOut(&target.ReferenceTypeId);
            target.IsInverse = OpcUa_False;
            target.IncludeSubtypes = OpcUa_False;
            UaQualifiedName(toUa(element.name), element.namespaceIndex).copyOut(&target.TargetName);
        }
        // The length has to be read before releaseRaw, which gives the array away to the path.
        path.RelativePath.NoOfElements = OpcUa_Int32(elements.length());
        path.RelativePath.Elements = elements.releaseRaw();
    }
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    out.status = session->translateBrowsePathsToNodeIds(settings, request, results, diagnostics).statusCode();
    if (!OpcUa_IsGood(out.status))
        return out;
    // Callers index the results by path, so a reply of another length is turned into a failure of
    // the whole call.
    if (results.length() != request.length()) {
        out.status = OpcUa_BadUnexpectedError;
        return out;
    }
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i) {
        out.results.append(results[i].StatusCode);
        // A path with several targets keeps the first one but reports the full count. With 2
        // targets the status may be good, yet resolved() is false.
        const int count = results[i].Targets ? qMax(0, int(results[i].NoOfTargets)) : 0;
        out.targetCounts.append(count);
        out.targets.append(count > 0 ? UaNodeId(results[i].Targets[0].TargetId.NodeId) : UaNodeId());
    }
    return out;
}

// The caller must check service first: when the service fails, method stays 0, which reads as
// good, and inputs stays empty.
CallResult callMethod(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings, const UaNodeId& object,
                      const UaNodeId& method, const QVector<UaVariant>& arguments, const QStringList& names)
{
    UaClientSdk::MethodCallInput input;
    input.objectId = object;
    input.methodId = method;
    input.inputArguments.allocate(OpcUa_UInt32(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i)
        arguments.at(i).copyOut(&input.inputArguments[OpcUa_UInt32(i)]);
    input.inputArgumentNames.allocate(OpcUa_UInt32(names.size()));
    for (int i = 0; i < names.size(); ++i)
        UaString(names.at(i).toUtf8().constData()).copyOut(&input.inputArgumentNames[OpcUa_UInt32(i)]);
    UaClientSdk::MethodCallOutput output;
    CallResult result;
    result.service = session->call(settings, input, output).statusCode();
    if (!OpcUa_IsGood(result.service))
        return result;
    result.method = output.status.statusCode();
    for (OpcUa_UInt32 i = 0; i < output.inputArgumentResults.length(); ++i)
        result.inputs.append(output.inputArgumentResults[i]);
    return result;
}

// The comparison is exact, including case. The URI ending in #Basic256Sha256 gives 3.
int securityPolicyIndex(const QString& uri)
{
    for (int i = 0; i < 6; ++i) {
        if (uri == QLatin1String(kPolicies[i]))
            return i;
    }
    return -1;
}

QString securityPolicyUri(int index)
{
    return index >= 0 && index < 6 ? QLatin1String(kPolicies[index]) : QString();
}

// Writes itemId only on success; after false the caller's variable is unchanged. A refused item is
// logged with its node, a failed call without one.
bool createStatusItem(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
                      QzenApplicationInterface* application, quint32 serverId, const UaNodeId& node, quint32* itemId)
{
    const QString operation = QStringLiteral("CreateMonitoredItems");
    UaMonitoredItemCreateRequests requests;
    requests.allocate(1);
    node.copyOut(&requests[0].ItemToMonitor.NodeId);
    requests[0].ItemToMonitor.AttributeId = QzenAttribute::Value;
    requests[0].MonitoringMode = OpcUa_MonitoringMode_Reporting;
    requests[0].RequestedParameters.ClientHandle = 0;
    requests[0].RequestedParameters.SamplingInterval =
        devicesSetting(application, QzenDevicesSetting::SamplingInterval);
    // With a queue of one, only the newest value is kept between two publishes, which is enough
    // for a status display.
    requests[0].RequestedParameters.QueueSize = 1;
    UaMonitoredItemCreateResults results;
    const quint32 code =
        subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Server, requests, results).statusCode();
    // A good service that doesn't return exactly one result is logged as BadUnexpectedError, since
    // its own code would read as success.
    if (!OpcUa_IsGood(code) || results.length() != 1) {
        logDevicesServiceError(operation, OpcUa_IsGood(code) ? quint32(OpcUa_BadUnexpectedError) : code, serverId, UaNodeId());
        return false;
    }
    if (OpcUa_IsBad(results[0].StatusCode)) {
        logDevicesServiceError(operation, results[0].StatusCode, serverId, node);
        return false;
    }
    *itemId = results[0].MonitoredItemId;
    return true;
}

// The caller isn't told about a failure, it is only logged. The detail goes into the log only when
// the service worked but the item was refused.
void deleteStatusItem(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
                      quint32 serverId, quint32 itemId, const QString& detail)
{
    UaUInt32Array ids;
    ids.allocate(1);
    ids[0] = itemId;
    UaStatusCodeArray results;
    const quint32 code = subscription->deleteMonitoredItems(settings, ids, results).statusCode();
    if (!OpcUa_IsGood(code))
        logDevicesServiceError(QStringLiteral("DeleteMonitoredItems"), code, serverId, UaNodeId());
    else if (results.length() == 1 && OpcUa_IsBad(results[0]))
        logDevicesServiceError(QStringLiteral("DeleteMonitoredItems"), results[0], serverId, UaNodeId(), detail);
}

} // namespace QzenServers
