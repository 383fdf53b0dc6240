// The connect road's transition table, without a server: single steps and the sequences of a
// server stop and restart, a failed connect, a change of user and a disconnect during a connect.
#include <project/qzenconnectionstate.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Qzen;
using Ev = ConnectionEvent;

namespace {

const QzenConnectionStatus D = QzenDisconnected, C = QzenConnecting, OK = QzenConnected, E = QzenConnectionError,
                           I = QzenConnectionInterrupted, N = QzenNewSessionCreated;

// The defaults describe a connect made by the user, not cancelled, with the model change
// subscription in place and no active session. Rows pass arguments only where a fact differs, and
// they do so by position, so reordering these parameters would silently change the meaning of rows
// such as facts(false, true).
ConnectionFacts facts(bool automatic = false, bool cancelled = false, bool subscribed = true, bool sessionActive = false)
{
    ConnectionFacts f;
    // Decides between giving up and trying again: a failed endpoint query while connecting ends in
    // D when this is false, but stays in C with StartRetryTimer when it is true.
    f.automatic = automatic;
    f.cancelled = cancelled;
    // When false, SessionConnected has to register even after an outage. When true, a return from
    // I, N or E only renews the namespace table.
    f.modelChangeSubscribed = subscribed;
    // Matters for a disconnect requested in D or E: RunDisconnect is added to StopRetryTimer only
    // when the session is still active.
    f.sessionActive = sessionActive;
    return f;
}

// One row of the table, filled by aggregate initialisation, so the order of the fields must match
// the order of the values in every row below.
struct Case {
    const char* name;
    QzenConnectionStatus from;
    Ev event;
    ConnectionFacts facts;
    QzenConnectionStatus to;
    // The complete set of expected action flags, joined with |. It is compared for equality, so an
    // extra action fails a row just as a missing one does.
    unsigned actions;
};

// Checks rows that are independent of each other: each starts from its own from status, and a
// failed row does not stop the rest.
void expectSteps(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const ConnectionStep step = connectionStep(c.from, c.event, c.facts);
        EXPECT_EQ(int(step.status), int(c.to)) << c.name;
        EXPECT_EQ(step.actions, c.actions) << c.name;
    }
}

// Runs a sequence from a start status; each case's from must be where the previous one ended.
void expectSequence(QzenConnectionStatus start, const std::vector<Case>& cases)
{
    QzenConnectionStatus status = start;
    for (const Case& c : cases) {
        // A broken chain makes the later rows meaningless, so ASSERT leaves this helper here. It
        // returns only from the helper, so a test with several sequences still runs the next one.
        ASSERT_EQ(int(status), int(c.from)) << "before " << c.name;
        const ConnectionStep step = connectionStep(status, c.event, c.facts);
        EXPECT_EQ(int(step.status), int(c.to)) << c.name;
        EXPECT_EQ(step.actions, c.actions) << c.name;
        // Carries on with the status actually returned, not the expected one, so a wrong
        // transition also shows up as a mismatch before the next row.
        status = step.status;
    }
}

} // namespace

TEST(ConnectionState, SessionReports)
{
    expectSteps({
        {"first Connected registers and renews", C, Ev::SessionConnected, facts(), OK,
            RegisterModelChange | RenewNamespaceTable | EmitChanged},
        {"Connected while connected renews silently", OK, Ev::SessionConnected, facts(), OK, RenewNamespaceTable},
        {"Connected after a lost registration registers again", I, Ev::SessionConnected, facts(false, false, false),
            OK, RegisterModelChange | RenewNamespaceTable | EmitChanged},
        {"Connected after an outage", I, Ev::SessionConnected, facts(), OK, RenewNamespaceTable | EmitChanged},
        {"watchdog while connected", OK, Ev::SessionInterrupted, facts(), I, EmitChanged},
        {"second interruption emits nothing", I, Ev::SessionInterrupted, facts(), I, NoAction},
        {"new session", I, Ev::SessionNewSessionCreated, facts(), N, ClearTypeCache | EmitChanged},
        {"new session again clears the cache only", N, Ev::SessionNewSessionCreated, facts(), N, ClearTypeCache},
        {"Disconnected", OK, Ev::SessionDisconnected, facts(), D, ClearTypeCache | EmitChanged},
        {"Disconnected when already so clears the cache only", D, Ev::SessionDisconnected, facts(), D,
            ClearTypeCache},
        {"Connected from error", E, Ev::SessionConnected, facts(), OK, RenewNamespaceTable | EmitChanged},
    });
}

TEST(ConnectionState, OperationsAndTheirGates)
{
    expectSteps({
        {"connect from any status emits", OK, Ev::ConnectRequested, facts(), C, StartConnect | EmitChanged},
        {"connect while connecting emits again", C, Ev::ConnectRequested, facts(), C, StartConnect | EmitChanged},
        {"endpoints continue the connect", C, Ev::EndpointsArrived, facts(), C, ContinueConnect},
        {"endpoints after a cancel do nothing", C, Ev::EndpointsArrived, facts(false, true), C, NoAction},
        {"endpoints when no longer connecting do nothing", D, Ev::EndpointsArrived, facts(), D, NoAction},
        {"aborted connect", C, Ev::ConnectAborted, facts(), D, EmitChanged},
        {"refused beginConnect", C, Ev::BeginConnectRefused, facts(), E, EmitChanged},
        {"identity rejected, automatic", C, Ev::IdentityRejected, facts(true), C, RetrySoon},
        {"identity rejected, by the user", C, Ev::IdentityRejected, facts(false), C, NoAction},
        {"retry while connecting", C, Ev::RetryDue, facts(true), C, Reconnect},
        {"retry after the connect ended", OK, Ev::RetryDue, facts(true), OK, NoAction},
        {"change user connected", OK, Ev::ChangeUserRequested, facts(), OK, RunChangeUser},
        {"change user interrupted", I, Ev::ChangeUserRequested, facts(), I, RunChangeUser},
        {"change user disconnected", D, Ev::ChangeUserRequested, facts(), D, NoAction},
        {"change user connecting", C, Ev::ChangeUserRequested, facts(), C, NoAction},
        {"change user new session", N, Ev::ChangeUserRequested, facts(), N, NoAction},
        {"setting changed emits the same status", I, Ev::SettingChanged, facts(), I, EmitChanged},
        {"disconnect disconnected only stops the timer", D, Ev::DisconnectRequested, facts(), D, StopRetryTimer},
        {"disconnect in error only stops the timer", E, Ev::DisconnectRequested, facts(), E, StopRetryTimer},
        {"disconnect in error while the session still ends", E, Ev::DisconnectRequested,
            facts(false, false, true, true), E, StopRetryTimer | RunDisconnect},
        {"disconnect disconnected while the session still ends", D, Ev::DisconnectRequested,
            facts(false, false, true, true), D, StopRetryTimer | RunDisconnect},
        {"disconnect done after an error", E, Ev::DisconnectSucceeded, facts(), D, EmitChanged},
        {"disconnect new session", N, Ev::DisconnectRequested, facts(), N, StopRetryTimer | RunDisconnect},
        {"disconnect failed", OK, Ev::DisconnectFailed, facts(), E, EmitChanged},
        {"disconnect succeeded after the report", D, Ev::DisconnectSucceeded, facts(), D, NoAction},
    });
}

TEST(ConnectionState, UnknownStatusChangesNothing)
{
    // SessionConnected leads to OK from the statuses tried above, so an unchanged 9 with NoAction
    // shows that the event is ignored for a status outside the table.
    const ConnectionStep step = connectionStep(QzenConnectionStatus(9), Ev::SessionConnected, facts());
    EXPECT_EQ(int(step.status), 9);
    EXPECT_EQ(step.actions, unsigned(NoAction));
}

TEST(ConnectionState, ServerStopAndRestart)
{
    // The first connect runs with subscribed false and registers. After the restart the path is
    // OK, I, N, OK with subscribed true, so the last step renews without registering again, and
    // the type cache is cleared on entering N, before the session is connected again.
    expectSequence(D, {
        {"connect", D, Ev::ConnectRequested, facts(), C, StartConnect | EmitChanged},
        {"endpoints", C, Ev::EndpointsArrived, facts(), C, ContinueConnect},
        {"connected", C, Ev::SessionConnected, facts(false, false, false), OK,
            RegisterModelChange | RenewNamespaceTable | EmitChanged},
        {"server stops: watchdog", OK, Ev::SessionInterrupted, facts(), I, EmitChanged},
        {"reconnect attempts", I, Ev::SessionInterrupted, facts(), I, NoAction},
        {"server back with a new session", I, Ev::SessionNewSessionCreated, facts(), N, ClearTypeCache | EmitChanged},
        {"connected again", N, Ev::SessionConnected, facts(), OK, RenewNamespaceTable | EmitChanged},
    });
}

TEST(ConnectionState, FailedConnect)
{
    expectSequence(D, {
        {"user connect", D, Ev::ConnectRequested, facts(), C, StartConnect | EmitChanged},
        {"no server", C, Ev::EndpointQueryFailed, facts(), D, EmitChanged},
    });
    // An automatic connect survives a failed query by staying in C, which is what lets RetryDue
    // yield Reconnect. A refused beginConnect ends in E even when automatic, and from there a
    // retry that is still due has no effect.
    expectSequence(D, {
        {"automatic connect", D, Ev::ConnectRequested, facts(true), C, StartConnect | EmitChanged},
        {"no server: keep connecting, retry later", C, Ev::EndpointQueryFailed, facts(true), C,
            StartRetryTimer | EmitChanged},
        {"retry", C, Ev::RetryDue, facts(true), C, Reconnect},
        {"connect again", C, Ev::ConnectRequested, facts(true), C, StartConnect | EmitChanged},
        {"refused", C, Ev::BeginConnectRefused, facts(true), E, EmitChanged},
        {"late retry does nothing", E, Ev::RetryDue, facts(true), E, NoAction},
    });
}

TEST(ConnectionState, ChangeOfUser)
{
    // Changing the user leaves the status alone, both in OK and in I; only the session reports
    // move it. Once SessionDisconnected has led to D, the same request yields NoAction.
    expectSequence(OK, {
        {"change user", OK, Ev::ChangeUserRequested, facts(), OK, RunChangeUser},
        {"stored setting", OK, Ev::SettingChanged, facts(), OK, EmitChanged},
        {"outage", OK, Ev::SessionInterrupted, facts(), I, EmitChanged},
        {"change user while interrupted", I, Ev::ChangeUserRequested, facts(), I, RunChangeUser},
        {"disconnected", I, Ev::SessionDisconnected, facts(), D, ClearTypeCache | EmitChanged},
        {"no change of user when disconnected", D, Ev::ChangeUserRequested, facts(), D, NoAction},
    });
}

TEST(ConnectionState, DisconnectDuringConnect)
{
    // The disconnect leaves the status at C, so the cancelled flag is what keeps arriving
    // endpoints from continuing the connect. The failed query is then passed automatic as false,
    // so it ends in D instead of starting the retry timer.
    expectSequence(D, {
        {"connect", D, Ev::ConnectRequested, facts(true), C, StartConnect | EmitChanged},
        {"disconnect", C, Ev::DisconnectRequested, facts(true, true), C, StopRetryTimer | RunDisconnect},
        {"the pending query ends: nothing", C, Ev::EndpointsArrived, facts(true, true), C, NoAction},
        {"the failed query of a cancelled automatic connect", C, Ev::EndpointQueryFailed, facts(false, true), D,
            EmitChanged},
    });
    // The session report comes before the completion here: it moves C to D, clears the cache and
    // emits, so DisconnectSucceeded finds D and does not emit a second time.
    expectSequence(C, {
        {"disconnect", C, Ev::DisconnectRequested, facts(false, true), C, StopRetryTimer | RunDisconnect},
        {"session report", C, Ev::SessionDisconnected, facts(false, true), D, ClearTypeCache | EmitChanged},
        {"disconnect done", D, Ev::DisconnectSucceeded, facts(false, true), D, NoAction},
    });
    // With no session report, DisconnectSucceeded has to make the move to D and emit by itself;
    // otherwise the status would stay at C. Clearing the type cache belongs to the report and is
    // not expected here.
    expectSequence(C, {
        {"disconnect", C, Ev::DisconnectRequested, facts(), C, StopRetryTimer | RunDisconnect},
        {"disconnect done without report", C, Ev::DisconnectSucceeded, facts(), D, EmitChanged},
    });
}
