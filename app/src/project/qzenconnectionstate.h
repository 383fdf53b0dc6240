// The connect road of a server node as one transition table: for a status and an event, the new
// status and the actions the node runs. Pure: no session, no Qt objects.
#pragma once

#include <app/qzenconnectionstatus.h>

namespace Qzen {

enum class ConnectionEvent {
    ConnectRequested,      // connectServer, by the user or automatically
    EndpointsArrived,      // the endpoint query ended with a result
    EndpointQueryFailed,   // the endpoint query found no server
    ConnectAborted,        // stopped before the session was asked: cancelled, refused, nothing to connect with
    BeginConnectRefused,   // the session refused to start the connect
    IdentityRejected,      // the server refused the user identity while activating the session
    RetryDue,              // the retry timer fired
    SessionDisconnected,   // the session's reports
    SessionConnected,
    SessionInterrupted,    // watchdog time-out, reconnect in progress or server shutdown
    SessionNewSessionCreated,
    DisconnectRequested,
    DisconnectSucceeded,
    DisconnectFailed,
    ChangeUserRequested,
    SettingChanged,
};

enum ConnectionAction : unsigned {
    NoAction = 0,
    EmitChanged = 1u << 0,          // serverNodeChanged with the new status
    StartConnect = 1u << 1,         // query the endpoints (or go on at once for reverse connect)
    ContinueConnect = 1u << 2,      // choose the endpoint, ask, call beginConnect
    StartRetryTimer = 1u << 3,      // unless it is already running
    RetrySoon = 1u << 4,            // ask for the password again and retry at once
    StopRetryTimer = 1u << 5,
    Reconnect = 1u << 6,            // end what is left of the session and connect again
    ClearTypeCache = 1u << 7,
    RegisterModelChange = 1u << 8,
    RenewNamespaceTable = 1u << 9,
    RunDisconnect = 1u << 10,       // unregister the model change events and disconnect the session
    RunChangeUser = 1u << 11,
};

// What the node knows besides its status.
struct ConnectionFacts {
    bool automatic = false;         // the running connect was started automatically
    bool cancelled = false;         // a disconnect cancelled the running connect
    bool modelChangeSubscribed = false;
    bool sessionActive = false;     // the session runs, or a disconnect that was given up on still ends it
};

struct ConnectionStep {
    QzenConnectionStatus status;
    unsigned actions;
};

ConnectionStep connectionStep(QzenConnectionStatus status, ConnectionEvent event, const ConnectionFacts& facts);

} // namespace Qzen
