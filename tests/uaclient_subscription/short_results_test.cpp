// A server whose answers do not fit the request: fewer or more results than operations asked
// for, or one diagnostic info for several operations: every service reports BadStructureMissing
// and hands back no results, never Good with a part of them; an Uncertain ServiceResult is the
// call's status, again without results. A real server cannot be made to do this, so a fake one
// answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opcua_statuscodes.h>
#include "fakepeer.h"
#include "live_fixture.h"
#include "uasession_p.h"

using namespace kestrova::test::fake;
using namespace UaClientSdk;

namespace {

// How the fake answers every request.
enum class Answer
{
    // Two operations get one result, and one operation gets an empty array; a request without
    // operations still gets none.
    OneResultLess,
    // Two operations get three results, one gets two. The surplus result is encoded just like the
    // others, so the message itself decodes and only the count is wrong.
    OneResultMore,
    Uncertain,        // as many results as asked, ServiceResult Uncertain
    OneDiagnosticOff, // as many results as asked, one diagnostic info more or less than asked
};

// Answers each service as `answer` says; the diagnostic infos are left out (-1) unless the
// answer is about them.
void serveAnswers(int fd, Answer answer)
{
    // The client speaks first on a new connection: its Hello is read and acknowledged before the
    // secure channel is opened. The service loop relies on both steps being done.
    readMessage(fd);
    sendAll(fd, ack());
    if (!openChannel(fd))
        return;
    // Each answer increments before it sends, so the first service answer carries sequence number
    // 2. Faults and normal answers share this counter, which keeps the numbers on the channel
    // consecutive.
    uint32_t sequence = 1;
    for (;;)
    {
        Bytes m = readMessage(fd);
        // Guards the fixed offsets used below: 24 bytes of headers and at least 4 bytes of body. A
        // shorter message ends the loop, which has no other exit.
        if (m.size() < 28)
            return;
        // Only service requests are answered. Another message type is read and dropped, and the
        // loop waits for the next message.
        if (std::memcmp(m.data(), "MSG", 3) != 0)
            continue;
        // Message type and size take 8 bytes, channel id and token id 4 each, then sequence number
        // and request id 4 each. So the request id lies at 20 and the body starts at 24.
        const uint8_t* body = &m[24];
        const uint32_t requestId = get32(&m[20]);
        const uint32_t handle = requestHandle(body);
        const size_t p = afterRequestHeader(body);
        // Where the request's operation count lies behind the request header.
        size_t countAt = 0;
        uint16_t response = 0;
        // Appends one encoded result of the service. It is called once per result to send, so
        // every result must be complete in itself and independent of its position.
        std::function<void(Bytes&)> result;
        switch (typeOf(body))
        {
        case 631: // Read: MaxAge, TimestampsToReturn, then the ids; a DataValue without fields.
            // MaxAge is an 8-byte double and TimestampsToReturn a 4-byte enumeration, hence 12.
            countAt = p + 12;
            response = 634;
            result = [](Bytes& b) { b.push_back(0); };
            break;
        case 673: // Write: a status code
            countAt = p;
            response = 676;
            result = [](Bytes& b) { put32(b, 0); };
            break;
        case 527: // Browse: View (null NodeId, DateTime, UInt32), MaxReferences, then the descriptions.
            // The view's NodeId has a variable size and must be measured. For a null NodeId in its
            // two-byte form the count lies at p + 2 + 8 + 4 + 4, that is p + 18.
            countAt = p + nodeIdSize(body + p) + 8 + 4 + 4;
            response = 530;
            result = [](Bytes& b) {
                put32(b, 0);           // StatusCode
                put32(b, 0xFFFFFFFFu); // no continuation point
                put32(b, 0xFFFFFFFFu); // no references
            };
            break;
        case 554: // TranslateBrowsePathsToNodeIds
            countAt = p;
            response = 557;
            result = [](Bytes& b) {
                put32(b, 0);
                put32(b, 0xFFFFFFFFu); // no targets
            };
            break;
        case 712: // Call
            countAt = p;
            response = 715;
            result = [](Bytes& b) {
                put32(b, 0);
                put32(b, 0xFFFFFFFFu); // input argument results
                put32(b, 0xFFFFFFFFu); // their diagnostic infos
                put32(b, 0xFFFFFFFFu); // output arguments
            };
            break;
        case 560: // RegisterNodes: the ids; a two-byte NodeId each.
            countAt = p;
            response = 563;
            result = [](Bytes& b) {
                // The first byte selects the two-byte NodeId encoding, the second is the numeric
                // identifier 1 in namespace 0.
                b.push_back(0);
                b.push_back(1);
            };
            break;
        case 533: // BrowseNext: ReleaseContinuationPoints, then the points; an empty BrowseResult.
            // The Boolean in front of the array takes a single byte.
            countAt = p + 1;
            response = 536;
            result = [](Bytes& b) {
                put32(b, 0);
                put32(b, 0xFFFFFFFFu);
                put32(b, 0xFFFFFFFFu);
            };
            break;
        case 664: // HistoryRead: details (ExtensionObject), TimestampsToReturn, Release, then the ids.
        {
            // The details are skipped, not decoded: first the type NodeId, then the encoding byte,
            // then the body if there is one.
            size_t q = p + nodeIdSize(body + p);
            const uint8_t encoding = body[q++];
            // A binary body is a 4-byte length followed by that many bytes, so a body of 30 bytes
            // moves q on by 34. Without a body nothing follows the encoding byte.
            if (encoding == 1)
                q += 4 + get32(body + q);
            // TimestampsToReturn takes 4 bytes and the release flag 1.
            countAt = q + 4 + 1;
            response = 667;
            result = [](Bytes& b) {
                put32(b, 0);
                put32(b, 0xFFFFFFFFu); // no continuation point
                // Three zero bytes form the null ExtensionObject: a two-byte NodeId with
                // identifier 0, then the encoding byte for "no body".
                b.push_back(0);        // HistoryData: null ExtensionObject
                b.push_back(0);
                b.push_back(0);
            };
            break;
        }
        default:
            // A service missing from the switch still gets an answer to its own request id and
            // handle, so the client's call can end with a status instead of waiting for its
            // timeout. The connection stays in use.
            sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId,
                                 serviceFault(handle, OpcUa_BadServiceUnsupported)));
            continue;
        }
        // A null array is encoded with length -1. It has to become 0 here, otherwise the count
        // would be taken for some four billion operations, and adding one to it would wrap to 0.
        uint32_t asked = get32(body + countAt);
        if (asked == 0xFFFFFFFFu)
            asked = 0;
        uint32_t answered = asked;
        uint32_t diagnostics = 0xFFFFFFFFu;
        uint32_t serviceResult = 0;
        switch (answer)
        {
        case Answer::OneResultLess:
            // Without the check for 0 the subtraction would wrap to 0xFFFFFFFF.
            answered = asked == 0 ? 0 : asked - 1;
            break;
        case Answer::OneResultMore:
            answered = asked + 1;
            break;
        case Answer::Uncertain:
            // The two top bits hold the severity, and 01 means Uncertain. Only the response header
            // changes; the results stay complete.
            serviceResult = 0x40000000u;
            break;
        case Answer::OneDiagnosticOff:
            // Two operations get one diagnostic info. One operation gets two and not zero, because
            // an empty array is a regular way to say that there are none.
            diagnostics = asked == 1 ? 2 : asked - 1;
            break;
        }
        Bytes b;
        responseHeader(b, response, handle, serviceResult);
        // The count written and the number of results appended both come from `answered`. The
        // array is therefore well formed, and the mismatch shows only against the request.
        put32(b, answered);
        for (uint32_t i = 0; i < answered; i++)
            result(b);
        if (response != 563) // RegisterNodes answers no diagnostic infos
        {
            put32(b, diagnostics);
            // The null length must not be used as a loop bound, so the condition tests for it
            // before comparing.
            for (uint32_t i = 0; diagnostics != 0xFFFFFFFFu && i < diagnostics; i++)
                b.push_back(0); // a DiagnosticInfo without fields
        }
        sendAll(fd, msgChunk('F', kChannelId, ++sequence, requestId, b));
    }
}

UaNodeId node(int i)
{
    // The fake never looks at the ids, only at how many operations there are; they just have to
    // differ and be encodable.
    return UaNodeId((OpcUa_UInt32)(1000 + i), 0);
}


// One session on a fake that answers every request as `answer` says; each service's status and
// the number of results it handed back.
void runAllServices(Answer answer, const std::function<void(const char*, const UaStatus&, OpcUa_UInt32)>& check)
{
    // Declared first and so destroyed last: the peer is still there while the session is torn
    // down.
    FakePeer peer([answer](int fd) { serveAnswers(fd, answer); });
    UaSessionPrivate* d = new UaSessionPrivate();
    d->endpointUrl = UaString(peer.url().c_str());
    ASSERT_TRUE(d->connectChannel().isGood());
    {
        UaMutexGuard guard(&d->sessionMutex);
        // The session is marked as connected by hand, under the mutex that guards these fields.
        // CreateSession and ActivateSession are not exchanged, and the fake would answer both with
        // a fault.
        d->active = true;
        d->status = UaClient::Connected;
    }
    UaSession session(d);
    ServiceSettings settings;
    settings.CallTimeout = 10000;
    UaDiagnosticInfos diagnostics;

    // Each operation asks for two (Browse, BrowseNext and Call of one node for one).
    struct Case
    {
        const char* service;
        // Makes one call, stores in `results` how many results the caller was left with, and
        // returns the call's status.
        std::function<UaStatus(OpcUa_UInt32& results)> run;
    };
    // The lambdas capture the session, settings and diagnostics by reference, so they may run only
    // inside this function.
    const std::vector<Case> cases = {
        {"read",
         [&](OpcUa_UInt32& results) {
             UaReadValueIds ids;
             // With two operations, one result less still leaves one in the answer, which is the
             // partial result that must not reach the caller.
             ids.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node((int)i).copyOut(&ids[i].NodeId);
                 ids[i].AttributeId = 13;
             }
             UaDataValues values;
             UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
             results = values.length();
             return status;
         }},
        {"write",
         [&](OpcUa_UInt32& results) {
             UaWriteValues values;
             values.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node((int)i).copyOut(&values[i].NodeId);
                 values[i].AttributeId = 13;
                 UaVariant(OpcUa_Int32(5)).copyOut(&values[i].Value.Value);
             }
             UaStatusCodeArray statuses;
             UaStatus status = session.write(settings, values, statuses, diagnostics);
             results = statuses.length();
             return status;
         }},
        {"browse",
         [&](OpcUa_UInt32& results) {
             BrowseParameters context;
             UaByteString continuationPoint;
             UaReferenceDescriptions references;
             UaStatus status = session.browse(settings, node(0), context, continuationPoint, references);
             // Zero means that neither references nor a continuation point were handed back.
             results = references.length() + (continuationPoint.length() > 0 ? 1 : 0);
             return status;
         }},
        {"browseList",
         [&](OpcUa_UInt32& results) {
             OpcUa_ViewDescription view;
             OpcUa_ViewDescription_Initialize(&view);
             UaBrowseDescriptions descriptions;
             descriptions.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node((int)i).copyOut(&descriptions[i].NodeId);
                 descriptions[i].BrowseDirection = OpcUa_BrowseDirection_Forward;
                 descriptions[i].ResultMask = 63;
             }
             UaBrowseResults browseResults;
             UaStatus status = session.browseList(settings, view, 0, descriptions, browseResults, diagnostics);
             results = browseResults.length();
             return status;
         }},
        {"browseNext",
         [&](OpcUa_UInt32& results) {
             // The continuation point is both input and output. It starts with 3 bytes, so
             // `results` becomes 0 only if the call has emptied it.
             UaByteString continuationPoint((OpcUa_Int32)3, (const OpcUa_Byte*)"abc");
             UaReferenceDescriptions references;
             UaStatus status = session.browseNext(settings, OpcUa_False, continuationPoint, references);
             results = references.length() + (continuationPoint.length() > 0 ? 1 : 0);
             return status;
         }},
        {"browseListNext",
         [&](OpcUa_UInt32& results) {
             UaByteStringArray points;
             points.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 UaByteString((OpcUa_Int32)3, (const OpcUa_Byte*)"abc").copyOut(&points[i]);
             }
             UaBrowseResults browseResults;
             UaStatus status = session.browseListNext(settings, OpcUa_False, points, browseResults, diagnostics);
             results = browseResults.length();
             return status;
         }},
        {"registerNodes",
         [&](OpcUa_UInt32& results) {
             UaNodeIdArray nodes;
             nodes.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node((int)i).copyOut(&nodes[i]);
             }
             UaNodeIdArray registered;
             UaStatus status = session.registerNodes(settings, nodes, registered);
             results = registered.length();
             return status;
         }},
        {"translateBrowsePathsToNodeIds",
         [&](OpcUa_UInt32& results) {
             UaBrowsePaths paths;
             paths.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node((int)i).copyOut(&paths[i].StartingNode);
             }
             UaBrowsePathResults pathResults;
             UaStatus status = session.translateBrowsePathsToNodeIds(settings, paths, pathResults, diagnostics);
             results = pathResults.length();
             return status;
         }},
        {"call",
         [&](OpcUa_UInt32& results) {
             MethodCallInput input;
             input.objectId = node(0);
             input.methodId = node(1);
             MethodCallOutput output;
             UaStatus status = session.call(settings, input, output);
             // Both output arrays are added up, so something left in either of them shows.
             results = output.outputArguments.length() + output.inputArgumentResults.length();
             return status;
         }},
        {"callList",
         [&](OpcUa_UInt32& results) {
             UaCallMethodRequests requests;
             requests.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node(0).copyOut(&requests[i].ObjectId);
                 node(1).copyOut(&requests[i].MethodId);
             }
             UaCallMethodResults callResults;
             UaStatus status = session.callList(settings, requests, callResults, diagnostics);
             results = callResults.length();
             return status;
         }},
        {"historyReadRawModified",
         [&](OpcUa_UInt32& results) {
             HistoryReadRawModifiedParameters details;
             // The two times are 86400 seconds, one day, apart. The fake skips the details, so the
             // range has no influence on the answer.
             details.startTime = UaDateTime::fromUnixSeconds(1767225600);
             details.endTime = UaDateTime::fromUnixSeconds(1767312000);
             UaHistoryReadValueIds ids;
             ids.allocate(2);
             for (OpcUa_UInt32 i = 0; i < 2; i++)
             {
                 node((int)i).copyOut(&ids[i].NodeId);
             }
             HistoryReadDataResults historyResults;
             UaStatus status = session.historyReadRawModified(settings, details, ids, historyResults, diagnostics);
             results = historyResults.length();
             return status;
         }},
    };
    for (const Case& c : cases)
    {
        // A value no case produces, so a call that left the count untouched would fail the check
        // for 0.
        OpcUa_UInt32 results = 99;
        UaStatus status = c.run(results);
        check(c.service, status, results);
    }
    // Gives up the reference this function got by creating the object. The session built on it
    // goes out of scope only afterwards.
    d->decrementRefCount();
}

} // namespace

TEST(ShortAnswers, EveryServiceRefusesAnAnswerThatDoesNotFitItsRequest)
{
    sessiontest::initStack();
    struct Row
    {
        const char* what;
        Answer answer;
        OpcUa_StatusCode status;
        bool resultsChecked; // results of a complete answer may come with the Bad status
    };
    const Row rows[] = {
        {"one result less", Answer::OneResultLess, OpcUa_BadStructureMissing, true},
        {"one result more", Answer::OneResultMore, OpcUa_BadStructureMissing, true},
        {"uncertain service result", Answer::Uncertain, 0x40000000u, true},
        {"diagnostic infos of another count", Answer::OneDiagnosticOff, OpcUa_BadStructureMissing, false},
    };
    // Each row gets a peer, a channel and a session of its own, so nothing an ill-fitting answer
    // leaves behind reaches the next row.
    for (const Row& row : rows)
    {
        // The checks inside are expectations that do not abort, so one failing service does not
        // keep the remaining ones from running.
        runAllServices(row.answer, [&](const char* service, const UaStatus& status, OpcUa_UInt32 results) {
            // Names the kind of answer and the service in a failure message, as the same
            // expectations run for every combination.
            SCOPED_TRACE(std::string(row.what) + ": " + service);
            if (row.answer == Answer::OneDiagnosticOff && std::string(service) == "registerNodes")
            {
                EXPECT_TRUE(status.isGood()); // its answer has no diagnostic infos
                return;
            }
            EXPECT_EQ(row.status, status.statusCode()) << status.displayText().utf8Text();
            if (row.resultsChecked)
            {
                // Applies to the Uncertain row too, although that answer carries exactly as many
                // results as were asked for.
                EXPECT_EQ(0u, results);
            }
        });
    }
}
