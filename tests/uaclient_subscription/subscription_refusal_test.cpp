// The calls of a subscription refused before anything is sent: the session or its channel not
// connected, nothing to do, too many ids. Each returns its code and leaves its own trace line.
#include <functional>
#include <string>
#include <vector>

#include <opcua_statuscodes.h>
#include "session_fixture.h"
#include "uasession_p.h"

using namespace UaClientSdk;

namespace {

// One row of the call table: a service of the subscription wrapped so that all six can go through
// the same checks.
struct Call
{
    const char* name;
    // Only the entry line and the "Server not connected" line use this class; the later refusals
    // are traced under UaSubscription for every row, also where this says UaService.
    const char* traceClass; // of the entry, exit and server lines
    std::function<UaStatus(UaSubscription&, ServiceSettings&, const UaUInt32Array& ids)> run;
    // True for the four calls that take a list. With an empty list and a working connection they
    // must report nothing to do; the other two skip that check.
    bool hasItems;
};

std::vector<Call> calls()
{
    return {
        {"modifySubscription", "UaSubscription",
         [](UaSubscription& s, ServiceSettings& settings, const UaUInt32Array&) {
             SubscriptionParameters parameters;
             return s.modifySubscription(settings, parameters);
         },
         false},
        {"setPublishingMode", "UaSubscription",
         [](UaSubscription& s, ServiceSettings& settings, const UaUInt32Array&) { return s.setPublishingMode(settings, OpcUa_True); },
         false},
        {"createMonitoredItems", "UaSubscription",
         [](UaSubscription& s, ServiceSettings& settings, const UaUInt32Array&) {
             // Left unallocated, so the list is empty. That matters only in the Connected state,
             // because the connection is checked first.
             UaMonitoredItemCreateRequests items;
             UaMonitoredItemCreateResults results;
             return s.createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, results);
         },
         true},
        {"modifyMonitoredItems", "UaService",
         [](UaSubscription& s, ServiceSettings& settings, const UaUInt32Array&) {
             UaMonitoredItemModifyRequests items;
             UaMonitoredItemModifyResults results;
             return s.modifyMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, results);
         },
         true},
        {"setMonitoringMode", "UaService",
         [](UaSubscription& s, ServiceSettings& settings, const UaUInt32Array& ids) {
             // The ids come from the caller, so this row serves both the empty list and the list
             // of five.
             UaStatusCodeArray results;
             return s.setMonitoringMode(settings, OpcUa_MonitoringMode_Reporting, ids, results);
         },
         true},
        {"deleteMonitoredItems", "UaService",
         [](UaSubscription& s, ServiceSettings& settings, const UaUInt32Array& ids) {
             UaStatusCodeArray results;
             return s.deleteMonitoredItems(settings, ids, results);
         },
         true},
    };
}

// Stands for two flags of the session: ServerDown clears both, ChannelDown sets only active,
// Connected sets both.
enum class State { ServerDown, ChannelDown, Connected };

// Runs one call on a subscription (SubId 9) of a session object in `state`; its code and trace.
OpcUa_StatusCode runIn(State state, const Call& call, const UaUInt32Array& ids, OpcUa_UInt32 maxItemsPerCall,
                       std::string& trace)
{
    // The flags are set by hand, so the refusals can be tested without any server.
    UaSessionPrivate* d = new UaSessionPrivate();
    d->active = state != State::ServerDown;
    d->channelConnected = state == State::Connected;
    d->maxMonitoredItemsPerCall = maxItemsPerCall;
    OpcUa_StatusCode result;
    {
        // The inner block destroys the subscription, which points to d, before the reference to d
        // is dropped below.
        UaSubscription subscription{SubscriptionParameters()};
        UaSubscriptionPrivate* sp = UaSubscriptionPrivate::of(&subscription);
        sp->session = d;
        sp->subscriptionId = 9;
        // Created before the call, and its text is read before the block ends, so the trace covers
        // this call.
        sessiontest::TraceFile file;
        ServiceSettings settings;
        result = call.run(subscription, settings, ids).statusCode();
        trace = file.text();
        // A refused call must not stay counted as running, or a later wait for running calls would
        // not end.
        EXPECT_EQ(0, sp->transactionCount);
    }
    d->decrementRefCount();
    return result;
}

// Matches up to the line end: the "* " skips whatever precedes the message, and the newline
// rejects a line with more text after it.
bool hasLine(const std::string& trace, const std::string& line)
{
    return trace.find("* " + line + "\n") != std::string::npos;
}

} // namespace

TEST(SubscriptionRefusal, EachRefusalHasItsCodeAndTraceLine)
{
    sessiontest::initStack();
    UaUInt32Array noIds;
    for (const Call& call : calls())
    {
        SCOPED_TRACE(call.name);
        const std::string prefix = std::string(call.traceClass) + "::" + call.name;
        std::string trace;

        // The id list is empty here too, so this also fixes the order of checks: a closed
        // connection is reported before an empty list.
        EXPECT_EQ(OpcUa_BadConnectionClosed, runIn(State::ServerDown, call, noIds, 0, trace));
        EXPECT_TRUE(hasLine(trace, "--> " + prefix + " [SubId=9]")) << trace;
        EXPECT_TRUE(hasLine(trace, "<-- " + prefix + " [StatusCode=OpcUa_BadConnectionClosed] - Server not connected"))
            << trace;
        // ServerDown clears the channel flag as well, so this shows that the first check ends the
        // call.
        EXPECT_EQ(std::string::npos, trace.find("Channel not connected")) << trace;

        // The code is the same as for the server being down; only the trace line tells the two
        // apart.
        EXPECT_EQ(OpcUa_BadConnectionClosed, runIn(State::ChannelDown, call, noIds, 0, trace));
        EXPECT_TRUE(hasLine(trace, std::string("<-- UaSubscription::") + call.name +
                                       " [hr=OpcUa_BadConnectionClosed] - Channel not connected"))
            << trace;

        if (call.hasItems)
        {
            // The message names the kind of list; setMonitoringMode and deleteMonitoredItems share
            // the last wording.
            const std::string what = std::string(call.name) == "createMonitoredItems"   ? "create array"
                                     : std::string(call.name) == "modifyMonitoredItems" ? "modify array"
                                                                                        : "ItemId array";
            EXPECT_EQ(OpcUa_BadNothingToDo, runIn(State::Connected, call, noIds, 0, trace));
            EXPECT_TRUE(hasLine(trace, std::string("<-- UaSubscription::") + call.name +
                                           " [hr=OpcUa_BadNothingToDo] - Empty " + what + " passed"))
                << trace;
        }
    }

    // More ids than the server takes in one call: refused before sending.
    UaUInt32Array fiveIds;
    // Only the count matters: 5 ids against a limit of 4. Their values are not set, since nothing
    // is sent.
    fiveIds.allocate(5);
    for (const Call& call : calls())
    {
        // The other item calls are split into parts when the list is too long, so this refusal
        // applies to setMonitoringMode alone.
        if (std::string(call.name) != "setMonitoringMode")
            continue;
        std::string trace;
        EXPECT_EQ(OpcUa_BadTooManyOperations, runIn(State::Connected, call, fiveIds, 4, trace));
        EXPECT_TRUE(hasLine(trace, "<-- UaSubscription::setMonitoringMode [hr=OpcUa_BadTooManyOperations] - "
                                   "NoOfMonitoredItemIds=5 exceeds configured maximum of 4"))
            << trace;
    }
}
