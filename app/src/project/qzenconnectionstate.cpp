/*
 * Decides what a server node does next when something happens to its connection. connectionStep
 * turns the status into a bit, walks Table from the top and takes the first row whose event,
 * status set and guard all fit. Nothing is kept between calls: the caller passes in status and
 * facts, and has to store the new status and run the returned actions itself.
 */
#include "qzenconnectionstate.h"

namespace Qzen {

namespace {

// One bit for each status, so that a row can name several starting statuses at once.
enum StatusSet : unsigned {
    D = 1u << QzenDisconnected,
    C = 1u << QzenConnecting,
    OK = 1u << QzenConnected,
    E = 1u << QzenConnectionError,
    I = 1u << QzenConnectionInterrupted,
    N = 1u << QzenNewSessionCreated,
    AnyStatus = D | C | OK | E | I | N,
    SessionRunning = C | OK | I | N,
};

enum Guard { Always, Automatic, NotCancelled, Unsubscribed, SessionActive };
// OnChange stays silent when the status is the same as before, as for a second SessionConnected
// while connected; Every reports even then.
enum Emit { Never, OnChange, Every };
const int Keep = -1;

// The order of rows carries meaning: a narrow row must stand above the wider one for the same
// event. EndpointQueryFailed while connecting starts the retry timer if the connect is automatic;
// otherwise it falls through to the AnyStatus row and ends as disconnected.
struct Row {
    unsigned from;
    ConnectionEvent event;
    Guard guard;
    int to;          // a QzenConnectionStatus or Keep
    unsigned actions;
    Emit report;
};

using E_ = ConnectionEvent;

// The first row that matches the status, the event and its guard decides; no row: nothing happens.
const Row Table[] = {
    {AnyStatus, E_::ConnectRequested, Always, QzenConnecting, StartConnect, Every},
    {C, E_::EndpointsArrived, NotCancelled, Keep, ContinueConnect, Never},
    {C, E_::EndpointQueryFailed, Automatic, Keep, StartRetryTimer, Every},
    {AnyStatus, E_::EndpointQueryFailed, Always, QzenDisconnected, NoAction, Every},
    {AnyStatus, E_::ConnectAborted, Always, QzenDisconnected, NoAction, Every},
    {AnyStatus, E_::BeginConnectRefused, Always, QzenConnectionError, NoAction, Every},
    {AnyStatus, E_::IdentityRejected, Automatic, Keep, RetrySoon, Never},
    {C, E_::RetryDue, Always, Keep, Reconnect, Never},

    {AnyStatus, E_::SessionDisconnected, Always, QzenDisconnected, ClearTypeCache, OnChange},
    // The first Connected of a connect registers; a reconnect registers again when it was lost.
    {C, E_::SessionConnected, Always, QzenConnected, RegisterModelChange | RenewNamespaceTable, OnChange},
    {AnyStatus, E_::SessionConnected, Unsubscribed, QzenConnected, RegisterModelChange | RenewNamespaceTable, OnChange},
    {AnyStatus, E_::SessionConnected, Always, QzenConnected, RenewNamespaceTable, OnChange},
    {AnyStatus, E_::SessionInterrupted, Always, QzenConnectionInterrupted, NoAction, OnChange},
    {AnyStatus, E_::SessionNewSessionCreated, Always, QzenNewSessionCreated, ClearTypeCache, OnChange},

    {SessionRunning, E_::DisconnectRequested, Always, Keep, StopRetryTimer | RunDisconnect, Never},
    // A disconnect that gave up waiting left the session to end on its own: it is waited for again.
    {D | E, E_::DisconnectRequested, SessionActive, Keep, StopRetryTimer | RunDisconnect, Never},
    {AnyStatus, E_::DisconnectRequested, Always, Keep, StopRetryTimer, Never},
    {AnyStatus, E_::DisconnectSucceeded, Always, QzenDisconnected, NoAction, OnChange},
    {AnyStatus, E_::DisconnectFailed, Always, QzenConnectionError, NoAction, Every},

    {OK | I, E_::ChangeUserRequested, Always, Keep, RunChangeUser, Never},
    {AnyStatus, E_::SettingChanged, Always, Keep, NoAction, Every},
};

bool guardHolds(Guard guard, const ConnectionFacts& facts)
{
    switch (guard) {
    case Always: return true;
    // IdentityRejected has no row without this guard, so in a connect that is not automatic it
    // changes nothing.
    case Automatic: return facts.automatic;
    // EndpointsArrived has no other row, so a result that comes after a cancel is dropped.
    case NotCancelled: return !facts.cancelled;
    case Unsubscribed: return !facts.modelChangeSubscribed;
    case SessionActive: return facts.sessionActive;
    }
    return false;
}

} // namespace

ConnectionStep connectionStep(QzenConnectionStatus status, ConnectionEvent event, const ConnectionFacts& facts)
{
    // A status beyond the last one, or a negative one, which becomes large as unsigned, gets no
    // bit and so matches no row, not even one with AnyStatus.
    const unsigned bit = unsigned(status) <= QzenNewSessionCreated ? 1u << unsigned(status) : 0u;
    for (const Row& row : Table) {
        if (row.event != event || !(row.from & bit) || !guardHolds(row.guard, facts))
            continue;
        const QzenConnectionStatus next = row.to == Keep ? status : QzenConnectionStatus(row.to);
        unsigned actions = row.actions;
        // With Keep, next equals status and OnChange could never report, so a Keep row that has to
        // report uses Every, as SettingChanged does.
        if (row.report == Every || (row.report == OnChange && next != status))
            actions |= EmitChanged;
        return {next, actions};
    }
    return {status, NoAction};
}

} // namespace Qzen
