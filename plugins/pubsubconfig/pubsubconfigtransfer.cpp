#include "pubsubconfigtransfer.h"

#include <app/qzenattributeids.h>
#include <uabase/uaguid.h>
#include <uabase/uanodeid.h>
#include <uaclient/uafileobject.h>
#include <uaclient/uasession.h>

#include <algorithm>
#include <string>

using namespace UaClientSdk;

namespace {

UaNodeId configurationNode()
{
    UaGuid guid;
    guid.parseText(UaString("{22EF47E2-55FD-4FA1-9D09-3FA64DDD791A}"));
    return UaNodeId(guid, 1);
}

UaStatus probeBrowseName(UaSession& session, ServiceSettings& settings, const UaNodeId& node)
{
    UaReadValueIds ids;
    ids.allocate(1);
    node.copyOut(&ids[0].NodeId);
    ids[0].AttributeId = QzenAttribute::BrowseName;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (status.isGood())
        status = values.length() == 1 ? UaStatus(values[0].StatusCode) : UaStatus(OpcUa_BadUnexpectedError);
    return status;
}

} // namespace

namespace QzenPubSubTransfer {

QzenPubSubTransferResult readContent(UaSession& session, ServiceSettings& settings)
{
    QzenPubSubTransferResult result;
    result.serverApplicationUri = session.serverApplicationUri();
    const UaNodeId node = configurationNode();
    const UaStatus probe = probeBrowseName(session, settings, node);
    if (probe.statusCode() == OpcUa_BadUserAccessDenied) {
        result.browseNameDenied = true;
    } else if (probe.isBad()) {
        result.status = probe;
        result.failedStep = QzenPubSubTransferResult::StepProbe;
        return result;
    }
    UaFileObject file(&session);
    result.status = file.open(settings, node, UaFileObject::OpenMode_Read);
    if (result.status.isNotGood()) {
        result.failedStep = QzenPubSubTransferResult::StepOpen;
        return result;
    }
    OpcUa_Int32 chunk = OpcUa_Int32(std::min<OpcUa_UInt32>(session.effectiveMaxByteStringLength(), 1024 * 1024));
    if (chunk <= 0)
        chunk = 65536;
    std::string content;
    for (;;) {
        UaByteString data;
        result.status = file.read(settings, chunk, data);
        if (result.status.isNotGood()) {
            result.failedStep = QzenPubSubTransferResult::StepRead;
            file.close(settings);
            return result;
        }
        if (data.length() <= 0)
            break;
        if (OpcUa_Int64(content.size()) + data.length() > MaxContentLength) {
            result.status = OpcUa_BadEncodingLimitsExceeded;
            result.failedStep = QzenPubSubTransferResult::StepRead;
            file.close(settings);
            return result;
        }
        content.append(reinterpret_cast<const char*>(data.data()), size_t(data.length()));
    }
    file.close(settings);
    result.content = UaByteString(OpcUa_Int32(content.size()), reinterpret_cast<const OpcUa_Byte*>(content.data()));
    result.status = OpcUa_Good;
    return result;
}

QzenPubSubTransferResult writeContent(UaSession& session, ServiceSettings& settings, const UaByteString& content)
{
    QzenPubSubTransferResult result;
    result.serverApplicationUri = session.serverApplicationUri();
    UaFileObject file(&session);
    result.status
        = file.open(settings, configurationNode(), UaFileObject::OpenMode_Write | UaFileObject::OpenMode_EraseExisting);
    if (result.status.isNotGood()) {
        result.failedStep = QzenPubSubTransferResult::StepOpen;
        return result;
    }
    UaByteString data(content);
    result.status = file.write(settings, data);
    if (result.status.isNotGood()) {
        result.failedStep = QzenPubSubTransferResult::StepWrite;
        file.close(settings);
        return result;
    }
    result.status = file.close(settings);
    if (result.status.isNotGood())
        result.failedStep = QzenPubSubTransferResult::StepClose;
    return result;
}

} // namespace QzenPubSubTransfer
