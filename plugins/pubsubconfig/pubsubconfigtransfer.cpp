/*
 * Moves a PubSub configuration between memory and a file object on an OPC UA server, through
 * blocking calls on a session. Reading first probes the node's BrowseName, to tell a server
 * without the object from other failures, then collects the file in chunks. Writing skips the
 * probe: it reads the old content, replaces it and, if that fails once the file is open, writes
 * the old content back. The helpers set their failed step only along with a status that is not
 * good, so the two must be read together.
 */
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

// Reading and writing both take the node from here, so they reach the same object. The namespace
// index is the constant 1 and is not looked up from a namespace URI.
UaNodeId configurationNode()
{
    UaGuid guid;
    guid.parseText(UaString("{22EF47E2-55FD-4FA1-9D09-3FA64DDD791A}"));
    return UaNodeId(guid, 1);
}

// Folds two levels of result into one status: that of the Read call and, if it is good, that of
// the single value. An unknown node is reported on the second level, with a good call, so testing
// the call alone would miss it.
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

// Opens the file for reading and reads it to its end (bounded by MaxContentLength).
UaStatus readFile(UaSession& session, ServiceSettings& settings, const UaNodeId& node, UaByteString& out,
    QzenPubSubTransferResult::Step& failedStep)
{
    UaFileObject file(&session);
    UaStatus status = file.open(settings, node, UaFileObject::OpenMode_Read);
    if (status.isNotGood()) {
        failedStep = QzenPubSubTransferResult::StepOpen;
        return status;
    }
    // The session's limit is capped at 1 MiB: a limit of 4 MiB gives 1048576, one of 8192 stays
    // 8192.
    OpcUa_Int32 chunk = OpcUa_Int32(std::min<OpcUa_UInt32>(session.effectiveMaxByteStringLength(), 1024 * 1024));
    // With a limit of 0 the loop would ask for no bytes and could take the empty answer for the
    // end of the file.
    if (chunk <= 0)
        chunk = 65536;
    std::string content;
    for (;;) {
        UaByteString data;
        status = file.read(settings, chunk, data);
        if (status.isNotGood()) {
            failedStep = QzenPubSubTransferResult::StepRead;
            // The result of this Close is dropped so that the caller sees why the read failed.
            file.close(settings);
            return status;
        }
        // An empty file ends here on the first pass and yields empty content with a good status.
        if (data.length() <= 0)
            break;
        // Checked before appending and summed in 64 bits, so the sum cannot overflow. A total of
        // exactly 67108864 bytes passes, one byte more is refused.
        if (OpcUa_Int64(content.size()) + data.length() > QzenPubSubTransfer::MaxContentLength) {
            failedStep = QzenPubSubTransferResult::StepRead;
            file.close(settings);
            return OpcUa_BadEncodingLimitsExceeded;
        }
        content.append(reinterpret_cast<const char*>(data.data()), size_t(data.length()));
    }
    file.close(settings);
    // Assigned only after the whole file has arrived, so a failed read leaves the caller's value
    // untouched.
    out = UaByteString(OpcUa_Int32(content.size()), reinterpret_cast<const OpcUa_Byte*>(content.data()));
    return OpcUa_Good;
}

// Replaces the file's content: Open erases it, one Write, then Close; a refused Close is a failure.
UaStatus replaceFile(UaSession& session, ServiceSettings& settings, const UaNodeId& node, const UaByteString& content,
    QzenPubSubTransferResult::Step& failedStep)
{
    UaFileObject file(&session);
    UaStatus status = file.open(settings, node, UaFileObject::OpenMode_Write | UaFileObject::OpenMode_EraseExisting);
    if (status.isNotGood()) {
        failedStep = QzenPubSubTransferResult::StepOpen;
        return status;
    }
    UaByteString data(content);
    status = file.write(settings, data);
    if (status.isNotGood()) {
        failedStep = QzenPubSubTransferResult::StepWrite;
        file.close(settings);
        return status;
    }
    status = file.close(settings);
    if (status.isNotGood())
        failedStep = QzenPubSubTransferResult::StepClose;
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
    // A denied attribute says nothing about access to the file, so the read still follows. An
    // uncertain probe status gets there too, since only a bad one stops.
    if (probe.statusCode() == OpcUa_BadUserAccessDenied) {
        result.browseNameDenied = true;
    } else if (probe.isBad()) {
        result.status = probe;
        // Only a server without the object answers the probe so; a time-out or a lost connection is
        // a failed read.
        const bool noObject = probe.statusCode() == OpcUa_BadNodeIdUnknown;
        result.failedStep = noObject ? QzenPubSubTransferResult::StepProbe : QzenPubSubTransferResult::StepOpen;
        return result;
    }
    result.status = readFile(session, settings, node, result.content, result.failedStep);
    return result;
}

QzenPubSubTransferResult writeContent(UaSession& session, ServiceSettings& settings, const UaByteString& content)
{
    QzenPubSubTransferResult result;
    result.serverApplicationUri = session.serverApplicationUri();
    const UaNodeId node = configurationNode();
    // Open erases the server's configuration before the new one arrives: the old content is read
    // first, so that a write that fails later can put it back.
    UaByteString previous;
    QzenPubSubTransferResult::Step readStep = QzenPubSubTransferResult::StepNone;
    result.status = readFile(session, settings, node, previous, readStep);
    // Without a complete backup nothing is erased, which also holds when the server's file exceeds
    // MaxContentLength. The detailed readStep is given up for StepBackup; the cause remains in the
    // status.
    if (result.status.isNotGood()) {
        result.failedStep = QzenPubSubTransferResult::StepBackup;
        return result;
    }
    result.status = replaceFile(session, settings, node, content, result.failedStep);
    // A refused Open erased nothing; after a later failure the file may be empty or partial.
    if (result.status.isGood() || result.failedStep == QzenPubSubTransferResult::StepOpen)
        return result;
    QzenPubSubTransferResult::Step restoreStep = QzenPubSubTransferResult::StepNone;
    result.restoreTried = true;
    // The outcome of the restore has its own field, so status and failedStep keep the first
    // failure even if the restore succeeds: a refused Close followed by a good restore still
    // reports StepClose.
    result.restoreStatus = replaceFile(session, settings, node, previous, restoreStep);
    return result;
}

} // namespace QzenPubSubTransfer
