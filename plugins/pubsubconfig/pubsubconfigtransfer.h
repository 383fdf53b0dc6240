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
    // StepBackup: reading the server's configuration before a write replaces it.
    enum Step { StepNone, StepProbe, StepOpen, StepRead, StepWrite, StepClose, StepBackup };
    UaStatus status;
    Step failedStep = StepNone;
    // The BrowseName probe was refused, but the transfer went on.
    bool browseNameDenied = false;
    UaByteString content;
    // A write that failed after Open had erased the file tried to write the previous content back.
    bool restoreTried = false;
    UaStatus restoreStatus;
    // The server's application URI as the session knows it.
    UaString serverApplicationUri;
};

namespace QzenPubSubTransfer {

// Upper bound of a configuration read from a server.
const OpcUa_Int32 MaxContentLength = 64 * 1024 * 1024;

// Probes the object's BrowseName, then reads the file until its end (bounded by MaxContentLength).
QzenPubSubTransferResult readContent(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings);
// Reads the current content, then opens for writing (erasing it), writes, closes; a refused Close is
// a failure. A failure after the Open writes the content read first back (restoreTried, restoreStatus);
// a failed first read writes nothing.
QzenPubSubTransferResult writeContent(
    UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings, const UaByteString& content);

} // namespace QzenPubSubTransfer
