// Moving a configuration's binary content to and from a server's configuration file object. These
// calls block on the server: run them on a worker thread, never on the GUI thread.
#pragma once

#include <uabase/uabytestring.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

namespace UaClientSdk {
class ServiceSettings;
class UaSession;
} // namespace UaClientSdk

struct QzenPubSubTransferResult {
    enum Step { StepNone, StepProbe, StepOpen, StepRead, StepWrite, StepClose };
    UaStatus status;
    Step failedStep = StepNone;
    // The BrowseName probe was refused, but the transfer went on.
    bool browseNameDenied = false;
    UaByteString content;
    // The server's application URI as the session knows it.
    UaString serverApplicationUri;
};

namespace QzenPubSubTransfer {

// Upper bound of a configuration read from a server.
const OpcUa_Int32 MaxContentLength = 64 * 1024 * 1024;

// Probes the object's BrowseName, then reads the file until its end (bounded by MaxContentLength).
QzenPubSubTransferResult readContent(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings);
// Opens for writing (erasing the old content), writes, closes; a refused Close is a failure.
QzenPubSubTransferResult writeContent(
    UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings, const UaByteString& content);

} // namespace QzenPubSubTransfer
