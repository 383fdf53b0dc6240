// Publish handling on a session without a server: responses made here are handed to the
// handler as the callback jobs do, to check ordering, gaps, duplicates, acknowledgements and
// the publish set point.
#include <cstring>
#include <functional>
#include <thread>

#include <opcua_encodeableobject.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <uabase/uathreadpool.h>
#include "live_fixture.h"
#include "uasession_p.h"

using namespace livetest;

namespace {

// Ties the pieces together: makeResponse writes this id into its responses, SetUp registers the
// subscription under it, and acknowledged() expects it in the acknowledgements.
const OpcUa_UInt32 kSubscriptionId = 42;

// Builds a publish response on the heap. With `listed` the message's own number is the one entry
// of the available numbers; without values there is no notification data, which makes the response
// a keep-alive. For (2, {11, 12}) it holds one data change notification with two items, 11 and 12,
// both with client handle 1. The caller releases it with freeResponse, unless it goes to something
// that takes it over, as responseCallback does.
OpcUa_PublishResponse* makeResponse(OpcUa_UInt32 sequenceNumber, const std::vector<OpcUa_UInt32>& values,
                                    bool listed = true)
{
    OpcUa_Void* object = nullptr;
    EXPECT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_Create(&OpcUa_PublishResponse_EncodeableType, &object)));
    OpcUa_PublishResponse* response = static_cast<OpcUa_PublishResponse*>(object);
    response->SubscriptionId = kSubscriptionId;
    response->NotificationMessage.SequenceNumber = sequenceNumber;
    if (listed)
    {
        response->NoOfAvailableSequenceNumbers = 1;
        // Nested arrays come from the stack's allocator because deleting the response releases
        // them with the stack's matching free.
        response->AvailableSequenceNumbers = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UInt32)));
        response->AvailableSequenceNumbers[0] = sequenceNumber;
    }
    if (!values.empty())
    {
        response->NotificationMessage.NoOfNotificationData = 1;
        response->NotificationMessage.NotificationData = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
        // The allocated memory is not cleared, so the extension object has to be put into its
        // empty state before a body is created in it.
        OpcUa_ExtensionObject_Initialize(&response->NotificationMessage.NotificationData[0]);
        OpcUa_Void* body = nullptr;
        EXPECT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_CreateExtension(&OpcUa_DataChangeNotification_EncodeableType,
                                                                        &response->NotificationMessage.NotificationData[0], &body)));
        OpcUa_DataChangeNotification* notification = static_cast<OpcUa_DataChangeNotification*>(body);
        notification->NoOfMonitoredItems = (OpcUa_Int32)values.size();
        notification->MonitoredItems = static_cast<OpcUa_MonitoredItemNotification*>(
            OpcUa_Memory_Alloc((OpcUa_UInt32)(values.size() * sizeof(OpcUa_MonitoredItemNotification))));
        for (size_t i = 0; i < values.size(); i++)
        {
            // Gives the fields that are not set below, such as the status code and the timestamps,
            // defined values. Without it the recorder and the trace would show whatever the memory
            // held.
            OpcUa_MonitoredItemNotification_Initialize(&notification->MonitoredItems[i]);
            notification->MonitoredItems[i].ClientHandle = 1;
            notification->MonitoredItems[i].Value.Value.Datatype = OpcUaType_UInt32;
            notification->MonitoredItems[i].Value.Value.Value.UInt32 = values[i];
        }
    }
    return response;
}

// Deletes the response with everything nested in it. The delete function clears the pointer it is
// given, which is the local copy here; the caller's pointer keeps the old address and must not be
// used afterwards.
void freeResponse(OpcUa_PublishResponse* response)
{
    OpcUa_Void* object = response;
    OpcUa_EncodeableObject_Delete(&OpcUa_PublishResponse_EncodeableType, &object);
}

// Puts a session and one subscription by hand into a connected state, so that the publish handler
// can be run directly on a test's own threads. Tests change single fields, such as
// lastSequenceNumber or valid, before handing in responses, and then compare what the recorder got
// with the state left in the session and the subscription.
class PublishHandling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sessiontest::initStack();
        d = new UaSessionPrivate();
        d->active = true;
        d->status = UaClient::Connected;
        subscription = new UaSubscription(SubscriptionParameters());
        sp = UaSubscriptionPrivate::of(subscription);
        sp->subscriptionId = kSubscriptionId;
        // Has to equal recorder.subscriptionHandle, or the recorder sets wrongHandle. The value
        // differs from the subscription id 42 and the items' client handle 1, so a mix-up between
        // them would be noticed.
        sp->clientSubscriptionHandle = 3;
        sp->callback = &recorder;
        sp->session = d;
        recorder.subscriptionHandle = 3;
        d->subscriptionsById[kSubscriptionId] = sp;
        d->subscriptionCount = 1;
        // Pretends that many requests are outstanding. Each handled response takes one off, and
        // the count stays far above the set point, which is 2 for one subscription.
        d->publishCount = 1000;
        // Bounds how long a message is held back for an earlier one, so a test with a gap takes
        // about this long. It has to stay well above the 30 ms sleep in
        // AMessageWaitsBrieflyForAnEarlierOneStillOnItsWay, or the message coming late there would
        // be reported missing.
        d->sequenceGapWaitMs = 100;
    }
    void TearDown() override
    {
        // The map is emptied before the subscription is deleted, so the session keeps no pointer
        // to a deleted object. Both changes are made under the session mutex, and the session's
        // own reference is given up last.
        d->sessionMutex.lock();
        d->subscriptionsById.clear();
        d->active = false;
        d->sessionMutex.unlock();
        delete subscription;
        d->decrementRefCount();
    }
    // Hands one response to the handler as its job does (queued first when it has data).
    void deliver(OpcUa_UInt32 sequenceNumber, const std::vector<OpcUa_UInt32>& values, bool listed = true)
    {
        OpcUa_PublishResponse* response = makeResponse(sequenceNumber, values, listed);
        // The handler runs on the calling thread and leaves the response to its caller. The
        // recorder can therefore be checked as soon as deliver returns, and the response is freed
        // only after the handler is done with it.
        handle(response);
        freeResponse(response);
    }
    void handle(OpcUa_PublishResponse* response)
    {
        // Starts empty, as if the request had carried no acknowledgements. Those the tests check
        // are collected in pendingAcknowledgements, not in this list.
        UaSessionPrivate::AcknowledgementList acknowledgements;
        d->publishCallback(response, acknowledgements);
    }
    // Makes a response known to the subscription before it is handled, under the subscription's
    // mutex. With it a test fixes the order of arrival separately from the order in which handle()
    // runs. The tests free a queued response only after it has been handled.
    void queue(OpcUa_PublishResponse* response)
    {
        UaMutexGuard guard(&sp->mutex);
        sp->queuePublishResponse(response, response->NotificationMessage.SequenceNumber);
    }
    // Lists the numbers in the order in which they were put up for acknowledgement. It reads the
    // session's list without a lock, so call it when no handler is running.
    std::vector<OpcUa_UInt32> acknowledged()
    {
        std::vector<OpcUa_UInt32> out;
        for (const OpcUa_SubscriptionAcknowledgement& a : d->pendingAcknowledgements)
        {
            EXPECT_EQ(kSubscriptionId, a.SubscriptionId);
            out.push_back(a.SequenceNumber);
        }
        return out;
    }

    // The fixture holds one reference to the session and owns the subscription. The private part
    // belongs to the subscription and is not released on its own. GoogleTest makes a new fixture
    // object for each test, so no sequence state carries over.
    UaSessionPrivate* d = nullptr;
    UaSubscription* subscription = nullptr;
    UaSubscriptionPrivate* sp = nullptr;
    SubscriptionRecorder recorder;
};

// Names the vector type for the comparison with recorder.values(); a bare braced list cannot be
// passed to EXPECT_EQ.
std::vector<double> numbers(std::initializer_list<double> list)
{
    return std::vector<double>(list);
}

} // namespace

TEST_F(PublishHandling, MessagesInSequenceAreDeliveredAndAcknowledged)
{
    deliver(1, {10});
    deliver(2, {11, 12});
    deliver(3, {13});
    // Message 2 carries two items, which have to come out in the order they have inside the
    // message, between those of messages 1 and 3.
    EXPECT_EQ(numbers({10, 11, 12, 13}), recorder.values(1));
    EXPECT_TRUE(recorder.missing().empty());
    EXPECT_EQ((std::vector<OpcUa_UInt32>{1, 2, 3}), acknowledged());
    EXPECT_EQ(3u, sp->lastSequenceNumber);
    // SetUp starts the count at 1000, and three responses leave 997.
    EXPECT_EQ(997u, d->publishCount) << "each response ends one request";
    EXPECT_FALSE(recorder.wrongHandle);
}

TEST_F(PublishHandling, GapIsReportedAndTheMessageStillDelivered)
{
    deliver(1, {10});
    deliver(4, {13});
    ASSERT_EQ(1u, recorder.missing().size());
    // The pair names the last number delivered and the number that arrived, so (1, 4) means that 2
    // and 3 are lost. Message 4 lists only itself as available, which is why the gap cannot be
    // closed.
    EXPECT_EQ(std::make_pair(1u, 4u), recorder.missing()[0]);
    EXPECT_EQ(numbers({10, 13}), recorder.values(1));
}

// A message reported missing was not delivered: when it comes after all, it is delivered (late,
// once) and acknowledged.
TEST_F(PublishHandling, MessageReportedMissingThatComesLateIsDeliveredOnce)
{
    deliver(1, {10});
    deliver(3, {12}); // 2 is not listed as available: reported missing after the wait
    ASSERT_EQ(1u, recorder.missing().size());
    // The first of the two fills the hole behind 3 and is delivered after it, giving 10, 12, 11.
    // The second is a duplicate and adds neither a value nor an acknowledgement. The last number
    // has to stay 3: falling back to 2 would make message 3 look new again.
    deliver(2, {11});
    deliver(2, {11});
    EXPECT_EQ(numbers({10, 12, 11}), recorder.values(1));
    EXPECT_EQ(3u, sp->lastSequenceNumber);
    EXPECT_EQ((std::vector<OpcUa_UInt32>{1, 3, 2}), acknowledged());
    EXPECT_EQ(1u, recorder.missing().size());
}

// Covers a repeat of the newest message and one from further back. The last number must not fall
// back to 1 with the second repeat, or message 2 would pass as new the next time.
TEST_F(PublishHandling, MessagesAlreadyDeliveredAreNotDeliveredAgain)
{
    deliver(1, {10});
    deliver(2, {11});
    deliver(2, {11}); // the same message again
    deliver(1, {10}); // an older one
    EXPECT_EQ(numbers({10, 11}), recorder.values(1));
    EXPECT_EQ(2u, sp->lastSequenceNumber);
    EXPECT_TRUE(recorder.missing().empty());
}

TEST_F(PublishHandling, SequenceNumbersWrapToOne)
{
    // The highest 32-bit number. OPC UA leaves out 0 when sequence numbers roll over, so the next
    // one is 1; a plain addition would expect 0 and report a gap here.
    sp->lastSequenceNumber = 0xFFFFFFFFu;
    deliver(1, {10});
    EXPECT_TRUE(recorder.missing().empty());
    EXPECT_EQ(numbers({10}), recorder.values(1));
    EXPECT_EQ(1u, sp->lastSequenceNumber);
}

TEST_F(PublishHandling, FarAheadIsDeliveredButDoesNotMoveTheLastNumber)
{
    sp->lastSequenceNumber = 4;
    deliver(5, {10});
    // Message 20005 is far beyond the expected 6. Its data is handed on, but its number is not
    // taken over: with 20005 as the last number, an ordinary message 6 would look like an old one.
    deliver(5 + 20000, {11});
    EXPECT_EQ(numbers({10, 11}), recorder.values(1));
    EXPECT_EQ(5u, sp->lastSequenceNumber);
}

// A keep-alive has no data and names the number that the next message will have, without using it
// up. After message 5, a keep-alive with 6 says that nothing was lost, while one with 9 says that
// 6, 7 and 8 were sent and did not arrive.
TEST_F(PublishHandling, KeepAlivesCarryTheNextNumber)
{
    sp->lastSequenceNumber = 4;
    deliver(5, {10});
    deliver(6, {}, false); // keep-alive: next number is 6
    EXPECT_EQ(1, recorder.keepAlives());
    EXPECT_TRUE(recorder.missing().empty());
    deliver(9, {}, false); // 6 to 8 never arrived, and the server no longer lists them
    EXPECT_EQ(2, recorder.keepAlives());
    ASSERT_EQ(1u, recorder.missing().size());
    EXPECT_EQ(std::make_pair(5u, 9u), recorder.missing()[0]);
    // One below the announced 9. Had it been set to 9, the message delivered next would be dropped
    // as a duplicate; had it stayed at 5, that message would report the same gap again.
    EXPECT_EQ(8u, sp->lastSequenceNumber) << "the missing ones are settled";
    deliver(9, {12});
    EXPECT_EQ(1u, recorder.missing().size()) << "the message announced is in sequence, not a second gap";
    EXPECT_EQ(numbers({10, 12}), recorder.values(1));
    // Keep-alives add nothing to the acknowledgements, so only the two messages with data show up.
    EXPECT_EQ((std::vector<OpcUa_UInt32>{5, 9}), acknowledged());
}

TEST_F(PublishHandling, MessageWithoutAvailableNumbersIsDeliveredButNotAcknowledged)
{
    // An acknowledgement tells the server that it may drop a message kept for republishing. Number
    // 1 is not listed as available, so there is nothing to acknowledge, while its data still
    // counts.
    deliver(1, {10}, false);
    EXPECT_EQ(numbers({10}), recorder.values(1));
    EXPECT_TRUE(acknowledged().empty());
}

TEST_F(PublishHandling, InvalidSubscriptionGetsNothing)
{
    // The subscription stays registered in the session's map, so the responses still find it; the
    // flag alone has to keep both the data and the keep-alive from the callback.
    sp->valid = false;
    deliver(1, {10});
    deliver(2, {}, false);
    EXPECT_TRUE(recorder.changes().empty());
    EXPECT_EQ(0, recorder.keepAlives());
}

TEST_F(PublishHandling, ResponsesThatOvertookEachOtherAreDeliveredInSequence)
{
    sp->lastSequenceNumber = 1;
    OpcUa_PublishResponse* second = makeResponse(2, {11});
    OpcUa_PublishResponse* third = makeResponse(3, {12});
    // Message 3 arrives before message 2, and both are queued before either is handled. The
    // handler of 3 can therefore know that 2 is already there and has to let it go first.
    queue(third);
    queue(second);
    std::thread later([&] { handle(third); });
    // Gives the other thread time to enter the handler with message 3, so that it really is ahead
    // when 2 is handled here.
    sleepMs(50);
    handle(second);
    // The join has to come before the checks and before the frees, since the other thread works on
    // `third` and on the recorder until it ends.
    later.join();
    EXPECT_EQ(numbers({11, 12}), recorder.values(1));
    EXPECT_TRUE(recorder.missing().empty());
    freeResponse(second);
    freeResponse(third);
}

TEST_F(PublishHandling, AMessageWaitsBrieflyForAnEarlierOneStillOnItsWay)
{
    sp->lastSequenceNumber = 1;
    OpcUa_PublishResponse* second = makeResponse(2, {11});
    OpcUa_PublishResponse* third = makeResponse(3, {12});
    // Unlike in the test before, message 2 is not queued yet when the handler starts on 3. Only
    // the gap wait of 100 ms can hold 3 back; 2 is queued after about 30 ms, inside that wait, so
    // the values come as 11, 12 and nothing is reported missing.
    queue(third);
    std::thread later([&] { handle(third); });
    sleepMs(30);
    queue(second);
    handle(second);
    later.join();
    EXPECT_EQ(numbers({11, 12}), recorder.values(1));
    EXPECT_TRUE(recorder.missing().empty());
    freeResponse(second);
    freeResponse(third);
}

TEST_F(PublishHandling, TooManyPublishRequestsLowersTheSetPointUntilTheNextRecalculation)
{
    // The session mutex is held around the calculation and the check of its result, but released
    // before handle(), which runs the publish handler.
    d->sessionMutex.lock();
    d->calculateSetPointPublishCount(false);
    EXPECT_EQ(2u, d->publishSetPoint);
    d->sessionMutex.unlock();
    OpcUa_PublishResponse* response = makeResponse(0, {}, false);
    // The refusal is in the response header; the response carries no message, hence number 0 and
    // no data. The first refusal takes the set point from 2 to 1, and the second leaves it at 1,
    // because with 0 no request would be left to bring notifications.
    response->ResponseHeader.ServiceResult = OpcUa_BadTooManyPublishRequests;
    handle(response);
    freeResponse(response);
    EXPECT_EQ(1u, d->publishSetPoint);
    EXPECT_EQ(1u, d->publishLimit);
    response = makeResponse(0, {}, false);
    response->ResponseHeader.ServiceResult = OpcUa_BadTooManyPublishRequests;
    handle(response);
    freeResponse(response);
    EXPECT_EQ(1u, d->publishSetPoint) << "never 0 while a subscription exists";
    d->sessionMutex.lock();
    // The lowered value is not permanent: with the subscription count still 1, a recalculation
    // gives 2 again.
    d->calculateSetPointPublishCount(false);
    EXPECT_EQ(2u, d->publishSetPoint);
    d->sessionMutex.unlock();
}

TEST(PublishSetPoint, FollowsTheNumberOfSubscriptions)
{
    sessiontest::initStack();
    UaSessionPrivate* d = new UaSessionPrivate();
    struct Row
    {
        OpcUa_UInt32 subscriptions;
        OpcUa_UInt32 setPoint;
    };
    // The rows fit one more than the number of subscriptions from 1 to 4, the number itself from 5
    // to 10, and above that 10 plus half of the excess in integer division: 11 gives 10 + 1/2 =
    // 10, 12 gives 11 and 20 gives 15. The pairs 4 and 5, and 10 and 11, sit on the borders
    // between these ranges.
    const Row rows[] = {{0, 0}, {1, 2}, {4, 5}, {5, 5}, {10, 10}, {11, 10}, {12, 11}, {20, 15}};
    d->sessionMutex.lock();
    for (const Row& row : rows)
    {
        // The calculation works from the count alone, so no subscription objects have to be made.
        d->subscriptionCount = row.subscriptions;
        d->calculateSetPointPublishCount(false);
        EXPECT_EQ(row.setPoint, d->publishSetPoint) << row.subscriptions << " subscriptions";
    }
    // Nothing is connected; the scheme of the URL is what changes the result. By the pattern of
    // the rows above, 7 subscriptions would give 7.
    d->endpointUrl = UaString("https://127.0.0.1:4843/x");
    d->subscriptionCount = 7;
    d->calculateSetPointPublishCount(false);
    EXPECT_EQ(1u, d->publishSetPoint) << "one request at a time over HTTPS";
    d->sessionMutex.unlock();
    d->decrementRefCount();
}

TEST(ResponseCallback, AResponseWithoutCallbackDataIsFreed)
{
    sessiontest::initStack();
    // There is deliberately no freeResponse after this: the callback takes the response over even
    // when it has no callback data, so freeing it here as well would release it twice.
    OpcUa_PublishResponse* response = makeResponse(1, {1, 2, 3});
    // Nothing to route it to: the callback frees it (the leak checker would find it otherwise).
    EXPECT_EQ(OpcUa_Good, UaSessionPrivate::responseCallback(nullptr, response, &OpcUa_PublishResponse_EncodeableType,
                                                             nullptr, OpcUa_Good));
}

namespace {

// Records what the history and read completions hand to the application.
class CompletionRecorder : public UaSessionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
    void readComplete(OpcUa_UInt32, const UaStatus&, const UaDataValues&, const UaDiagnosticInfos&) override { reads++; }
    void historyReadRawModifiedComplete(OpcUa_UInt32 transactionId, const UaStatus& result,
                                        const HistoryReadDataResults& results, const UaDiagnosticInfos&) override
    {
        transaction = transactionId;
        status = result.statusCode();
        for (OpcUa_UInt32 i = 0; i < results.length(); i++)
        {
            // The vectors grow together, so index i in each of them describes node i. Nothing
            // empties them, so one recorder serves one history completion.
            nodeStatus.push_back(results[i].status.statusCode());
            valueCounts.push_back(results[i].dataValues.length());
            modificationCounts.push_back(results[i].modificationInformation.length());
            continuationPoints.push_back(results[i].continuationPoint.length());
        }
    }
    int reads = 0;
    OpcUa_UInt32 transaction = 0;
    OpcUa_StatusCode status = 0;
    std::vector<OpcUa_StatusCode> nodeStatus;
    std::vector<OpcUa_UInt32> valueCounts;
    std::vector<OpcUa_UInt32> modificationCounts;
    std::vector<OpcUa_Int32> continuationPoints;
};

} // namespace

// One response carries four node results with different contents, to show that each node is judged
// on its own. The operation count given to historyReadCallback has to match the four results,
// because a mismatch turns the whole answer into BadStructureMissing.
TEST(Completions, HistoryDataTheClientCannotReadIsReportedPerNode)
{
    sessiontest::initStack();
    UaSessionPrivate* d = new UaSessionPrivate();
    CompletionRecorder recorder;
    d->active = true;
    d->callback = &recorder;

    OpcUa_Void* object = nullptr;
    ASSERT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_Create(&OpcUa_HistoryReadResponse_EncodeableType, &object)));
    OpcUa_HistoryReadResponse* response = static_cast<OpcUa_HistoryReadResponse*>(object);
    response->NoOfResults = 4;
    response->Results = static_cast<OpcUa_HistoryReadResult*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_HistoryReadResult)));
    for (int i = 0; i < 4; i++)
    {
        // Starts each result with a Good status, no continuation point and an empty extension
        // object; the blocks below then set only what makes that node special.
        OpcUa_HistoryReadResult_Initialize(&response->Results[i]);
    }
    // Node 0: decoded HistoryData with two values and a continuation point.
    OpcUa_Void* body = nullptr;
    ASSERT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_CreateExtension(&OpcUa_HistoryData_EncodeableType,
                                                                    &response->Results[0].HistoryData, &body)));
    OpcUa_HistoryData* data = static_cast<OpcUa_HistoryData*>(body);
    data->NoOfDataValues = 2;
    data->DataValues = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_DataValue)));
    OpcUa_DataValue_Initialize(&data->DataValues[0]);
    OpcUa_DataValue_Initialize(&data->DataValues[1]);
    UaByteString point((OpcUa_Int32)3, (const OpcUa_Byte*)"abc");
    // copyOut gives the result a copy of the three bytes of its own, so the same point can be used
    // again for node 3 and each copy goes with the response.
    point.copyOut(&response->Results[0].ContinuationPoint);
    // Node 1: a body that stayed binary: no data, and its status must not claim success.
    response->Results[1].HistoryData.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    // The status of this node result is left Good, so the BadDecodingError expected below has to
    // come from the client, which finds a body it cannot use as history data.
    response->Results[1].HistoryData.Body.Binary.Length = 2;
    response->Results[1].HistoryData.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(2));
    response->Results[1].HistoryData.Body.Binary.Data[0] = 1;
    response->Results[1].HistoryData.Body.Binary.Data[1] = 2;

    // Node 2: modified data (asked for or not) fills the values and the modification infos.
    OpcUa_Void* modifiedBody = nullptr;
    ASSERT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_CreateExtension(&OpcUa_HistoryModifiedData_EncodeableType,
                                                                    &response->Results[2].HistoryData, &modifiedBody)));
    OpcUa_HistoryModifiedData* modified = static_cast<OpcUa_HistoryModifiedData*>(modifiedBody);
    modified->NoOfDataValues = 1;
    modified->DataValues = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue)));
    OpcUa_DataValue_Initialize(&modified->DataValues[0]);
    modified->NoOfModificationInfos = 1;
    modified->ModificationInfos = static_cast<OpcUa_ModificationInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ModificationInfo)));
    OpcUa_ModificationInfo_Initialize(&modified->ModificationInfos[0]);
    // Node 3: a Bad node result keeps its continuation point and its status.
    response->Results[3].StatusCode = OpcUa_BadHistoryOperationUnsupported;
    point.copyOut(&response->Results[3].ContinuationPoint);

    // 55 is the transaction id that has to come back unchanged, and the details type selects
    // historyReadRawModifiedComplete as the completion to call.
    d->historyReadCallback(response, 55, OpcUaId_ReadRawModifiedDetails, 4);
    EXPECT_EQ(55u, recorder.transaction);
    // The overall status stays Good although nodes 1 and 3 failed, since those failures are
    // reported in the results of the nodes.
    EXPECT_EQ(OpcUa_Good, recorder.status);
    ASSERT_EQ(4u, recorder.nodeStatus.size());
    EXPECT_EQ(OpcUa_Good, recorder.nodeStatus[2]);
    EXPECT_EQ(1u, recorder.valueCounts[2]);
    EXPECT_EQ(1u, recorder.modificationCounts[2]);
    EXPECT_EQ(OpcUa_BadHistoryOperationUnsupported, recorder.nodeStatus[3]);
    EXPECT_EQ(3, recorder.continuationPoints[3]);
    EXPECT_EQ(0u, recorder.modificationCounts[0]);
    EXPECT_EQ(OpcUa_Good, recorder.nodeStatus[0]);
    EXPECT_EQ(2u, recorder.valueCounts[0]);
    EXPECT_EQ(3, recorder.continuationPoints[0]);
    EXPECT_EQ(OpcUa_BadDecodingError, recorder.nodeStatus[1]);
    EXPECT_EQ(0u, recorder.valueCounts[1]);

    // After a disconnect a completion reaches nobody.
    d->active = false;
    OpcUa_Void* read = nullptr;
    ASSERT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_Create(&OpcUa_ReadResponse_EncodeableType, &read)));
    // The empty response and the operation count of 0 agree, so it is the inactive session that
    // keeps this completion from reaching the recorder.
    d->readCallback(static_cast<OpcUa_ReadResponse*>(read), 1, 0);
    EXPECT_EQ(0, recorder.reads);
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadResponse_EncodeableType, &read);

    // The completions called directly leave the responses to the caller, unlike responseCallback,
    // so both are deleted in this test.
    OpcUa_EncodeableObject_Delete(&OpcUa_HistoryReadResponse_EncodeableType, &object);
    d->callback = nullptr;
    d->decrementRefCount();
}

namespace {

// What one completion handed on: how often it came, its status and its number of results.
class CountingRecorder : public UaSessionCallback, public UaSubscriptionCallback
{
public:
    void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) override {}
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}

    // Like callComplete, this also keeps the transaction id, because the test that sends answers
    // through responseCallback checks it on these two routes.
    void readComplete(OpcUa_UInt32 t, const UaStatus& s, const UaDataValues& r, const UaDiagnosticInfos&) override
    {
        transaction = t;
        note(s, r.length());
    }
    void writeComplete(OpcUa_UInt32, const UaStatus& s, const UaStatusCodeArray& r, const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void addNodesComplete(OpcUa_UInt32, const UaStatus& s, const UaAddNodesResults& r, const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void addReferencesComplete(OpcUa_UInt32, const UaStatus& s, const UaStatusCodeArray& r,
                               const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void deleteNodesComplete(OpcUa_UInt32, const UaStatus& s, const UaStatusCodeArray& r,
                             const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void deleteReferencesComplete(OpcUa_UInt32, const UaStatus& s, const UaStatusCodeArray& r,
                                  const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void historyReadRawModifiedComplete(OpcUa_UInt32, const UaStatus& s, const HistoryReadDataResults& r,
                                        const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void historyReadEventComplete(OpcUa_UInt32, const UaStatus& s, const HistoryReadEventResults& r,
                                  const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void historyUpdateDataComplete(OpcUa_UInt32, const UaStatus& s, const UaHistoryUpdateResults& r,
                                   const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void createMonitoredItemsDone(OpcUa_UInt32, const UaStatus& s, const UaMonitoredItemCreateResults& r,
                                  const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void modifyMonitoredItemsDone(OpcUa_UInt32, const UaStatus& s, const UaMonitoredItemModifyResults& r,
                                  const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void setMonitoringModeDone(OpcUa_UInt32, const UaStatus& s, const UaStatusCodeArray& r,
                               const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void deleteMonitoredItemsDone(OpcUa_UInt32, const UaStatus& s, const UaStatusCodeArray& r,
                                  const UaDiagnosticInfos&) override
    {
        note(s, r.length());
    }
    void callComplete(OpcUa_UInt32 t, const UaStatus& s, const MethodCallOutput& output) override
    {
        transaction = t;
        // A method call hands over an output structure instead of a result array, so the lengths
        // of its two lists are added up; an empty output counts as 0.
        note(s, output.outputArguments.length() + output.inputArgumentResults.length());
    }

    // The common end of the completions: `calls` adds up while status and results are overwritten.
    // A test that uses the recorder repeatedly therefore resets them before each completion.
    void note(const UaStatus& s, OpcUa_UInt32 n)
    {
        calls++;
        status = s.statusCode();
        results = n;
    }
    int calls = 0;
    OpcUa_UInt32 transaction = 0;
    OpcUa_StatusCode status = 0;
    OpcUa_UInt32 results = 0;
};

// Sets the result array of a response: `count` results, or only the count without an array.
template <class Response, class Result>
void setResults(OpcUa_Void* object, OpcUa_Int32 count, bool withArray)
{
    // The cast is unchecked, so the object must have been created with the encodeable type that
    // belongs to the Response argument.
    Response* response = static_cast<Response*>(object);
    response->NoOfResults = count;
    if (withArray && count > 0)
    {
        response->Results = static_cast<Result*>(OpcUa_Memory_Alloc((OpcUa_UInt32)(count * sizeof(Result))));
        // Zeroed results have a Good status and null pointers, so each counts as a successful
        // operation and deleting the response finds nothing nested to free.
        std::memset(response->Results, 0, count * sizeof(Result));
    }
}

template <class Response>
void dropCount(OpcUa_Void* object)
{
    // Undoes a count that setResults wrote without an array, so that the two agree again before
    // the response is deleted. Where an array exists, the count must stay, because the delete
    // needs it to clear the entries.
    Response* response = static_cast<Response*>(object);
    if (!response->Results)
    {
        response->NoOfResults = 0;
    }
}

} // namespace

// Every asynchronous completion compares the number of results of a Good answer with the number
// of operations its request carried: a short, long, empty or missing result array is handed on
// as BadStructureMissing without results, never as Good with part of the answer.
TEST(Completions, AGoodAnswerMustHaveOneResultPerOperation)
{
    sessiontest::initStack();
    UaSessionPrivate* d = new UaSessionPrivate();
    CountingRecorder recorder;
    d->active = true;
    d->callback = &recorder;
    // The completions for monitored items are methods of the subscription's private part, so one
    // subscription is needed besides the session. Both report to the same recorder, which
    // implements both callback interfaces.
    UaSubscription* subscription = new UaSubscription(SubscriptionParameters());
    UaSubscriptionPrivate* sp = UaSubscriptionPrivate::of(subscription);
    sp->session = d;
    sp->callback = &recorder;

    using Fill = void (*)(OpcUa_Void*, OpcUa_Int32, bool);
    using Unfill = void (*)(OpcUa_Void*);
    using Complete = std::function<void(OpcUa_Void*, OpcUa_UInt32)>;
    // Describes one completion: how to create its response, how to fill it and tidy it up, and how
    // to call it. Fill and unfill are plain pointers to template instances that share a signature
    // through void pointers; `complete` is a std::function because its lambdas capture the session
    // or the subscription.
    struct Service
    {
        const char* name;
        OpcUa_EncodeableType* type;
        Fill fill;
        Unfill unfill;
        Complete complete;
    };
    // Within a row, the encodeable type, the template arguments and the cast have to name the same
    // response, as nothing checks them behind the void pointers. The lambdas pass 1 as transaction
    // id and n as the number of operations requested. HistoryRead has two rows because the details
    // type sends the same kind of response to two different completions.
    const std::vector<Service> services = {
        {"Read", &OpcUa_ReadResponse_EncodeableType, setResults<OpcUa_ReadResponse, OpcUa_DataValue>,
         dropCount<OpcUa_ReadResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n) { d->readCallback(static_cast<OpcUa_ReadResponse*>(r), 1, n); }},
        {"Write", &OpcUa_WriteResponse_EncodeableType, setResults<OpcUa_WriteResponse, OpcUa_StatusCode>,
         dropCount<OpcUa_WriteResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n) { d->writeCallback(static_cast<OpcUa_WriteResponse*>(r), 1, n); }},
        {"AddNodes", &OpcUa_AddNodesResponse_EncodeableType, setResults<OpcUa_AddNodesResponse, OpcUa_AddNodesResult>,
         dropCount<OpcUa_AddNodesResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n) { d->addNodesCallback(static_cast<OpcUa_AddNodesResponse*>(r), 1, n); }},
        {"AddReferences", &OpcUa_AddReferencesResponse_EncodeableType,
         setResults<OpcUa_AddReferencesResponse, OpcUa_StatusCode>, dropCount<OpcUa_AddReferencesResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n)
         { d->addReferencesCallback(static_cast<OpcUa_AddReferencesResponse*>(r), 1, n); }},
        {"DeleteNodes", &OpcUa_DeleteNodesResponse_EncodeableType,
         setResults<OpcUa_DeleteNodesResponse, OpcUa_StatusCode>, dropCount<OpcUa_DeleteNodesResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n)
         { d->deleteNodesCallback(static_cast<OpcUa_DeleteNodesResponse*>(r), 1, n); }},
        {"DeleteReferences", &OpcUa_DeleteReferencesResponse_EncodeableType,
         setResults<OpcUa_DeleteReferencesResponse, OpcUa_StatusCode>, dropCount<OpcUa_DeleteReferencesResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n)
         { d->deleteReferencesCallback(static_cast<OpcUa_DeleteReferencesResponse*>(r), 1, n); }},
        {"HistoryRead raw", &OpcUa_HistoryReadResponse_EncodeableType,
         setResults<OpcUa_HistoryReadResponse, OpcUa_HistoryReadResult>, dropCount<OpcUa_HistoryReadResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n)
         { d->historyReadCallback(static_cast<OpcUa_HistoryReadResponse*>(r), 1, OpcUaId_ReadRawModifiedDetails, n); }},
        {"HistoryRead events", &OpcUa_HistoryReadResponse_EncodeableType,
         setResults<OpcUa_HistoryReadResponse, OpcUa_HistoryReadResult>, dropCount<OpcUa_HistoryReadResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n)
         { d->historyReadCallback(static_cast<OpcUa_HistoryReadResponse*>(r), 1, OpcUaId_ReadEventDetails, n); }},
        {"HistoryUpdate", &OpcUa_HistoryUpdateResponse_EncodeableType,
         setResults<OpcUa_HistoryUpdateResponse, OpcUa_HistoryUpdateResult>, dropCount<OpcUa_HistoryUpdateResponse>,
         [d](OpcUa_Void* r, OpcUa_UInt32 n)
         { d->historyUpdateCallback(static_cast<OpcUa_HistoryUpdateResponse*>(r), 1, OpcUaId_UpdateDataDetails, n); }},
        {"CreateMonitoredItems", &OpcUa_CreateMonitoredItemsResponse_EncodeableType,
         setResults<OpcUa_CreateMonitoredItemsResponse, OpcUa_MonitoredItemCreateResult>,
         dropCount<OpcUa_CreateMonitoredItemsResponse>,
         [sp](OpcUa_Void* r, OpcUa_UInt32 n)
         { sp->createMonitoredItemsCallback(static_cast<OpcUa_CreateMonitoredItemsResponse*>(r), 1, n); }},
        {"ModifyMonitoredItems", &OpcUa_ModifyMonitoredItemsResponse_EncodeableType,
         setResults<OpcUa_ModifyMonitoredItemsResponse, OpcUa_MonitoredItemModifyResult>,
         dropCount<OpcUa_ModifyMonitoredItemsResponse>,
         [sp](OpcUa_Void* r, OpcUa_UInt32 n)
         { sp->modifyMonitoredItemsCallback(static_cast<OpcUa_ModifyMonitoredItemsResponse*>(r), 1, n); }},
        {"SetMonitoringMode", &OpcUa_SetMonitoringModeResponse_EncodeableType,
         setResults<OpcUa_SetMonitoringModeResponse, OpcUa_StatusCode>, dropCount<OpcUa_SetMonitoringModeResponse>,
         [sp](OpcUa_Void* r, OpcUa_UInt32 n)
         { sp->setMonitoringModeCallback(static_cast<OpcUa_SetMonitoringModeResponse*>(r), 1, n); }},
        {"DeleteMonitoredItems", &OpcUa_DeleteMonitoredItemsResponse_EncodeableType,
         setResults<OpcUa_DeleteMonitoredItemsResponse, OpcUa_StatusCode>,
         dropCount<OpcUa_DeleteMonitoredItemsResponse>,
         [sp](OpcUa_Void* r, OpcUa_UInt32 n)
         { sp->deleteMonitoredItemsCallback(static_cast<OpcUa_DeleteMonitoredItemsResponse*>(r), 1, n); }},
    };
    // `requested` is what the request carried and `results` is what the response claims; `status`
    // and `handedOn` are what the application should then see. Three requested and two answered,
    // for example, must arrive as BadStructureMissing with 0 results, not as Good with 2.
    struct Answer
    {
        const char* what;
        OpcUa_UInt32 requested;
        OpcUa_Int32 results;
        bool withArray;
        OpcUa_StatusCode status;
        OpcUa_UInt32 handedOn;
    };
    // The row with a count but no array has equal counts of 3, so comparing the numbers is not
    // enough and the null array has to be noticed as well.
    const Answer answers[] = {
        {"one result per operation", 3, 3, true, OpcUa_Good, 3},
        {"one result short", 3, 2, true, OpcUa_BadStructureMissing, 0},
        {"one result too many", 3, 4, true, OpcUa_BadStructureMissing, 0},
        {"no results at all", 3, 0, true, OpcUa_BadStructureMissing, 0},
        {"a count without its array", 3, 3, false, OpcUa_BadStructureMissing, 0},
        {"a single operation answered", 1, 1, true, OpcUa_Good, 1},
    };
    for (const Service& service : services)
    {
        for (const Answer& answer : answers)
        {
            SCOPED_TRACE(std::string(service.name) + ": " + answer.what);
            OpcUa_Void* response = nullptr;
            ASSERT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_Create(service.type, &response)));
            service.fill(response, answer.results, answer.withArray);
            recorder.calls = 0;
            recorder.status = 0;
            // No row expects 99, so a completion that fails to hand over its result count is
            // noticed even where the expected count is 0.
            recorder.results = 99;
            // Runs the completion on this thread, without the pool, so the recorder can be read
            // straight away and the response still belongs to the test.
            service.complete(response, answer.requested);
            EXPECT_EQ(1, recorder.calls) << "the completion arrives once";
            EXPECT_EQ(answer.status, recorder.status);
            EXPECT_EQ(answer.handedOn, recorder.results);
            // Has to come before the delete, which would otherwise meet a count of 3 with no array
            // behind it.
            service.unfill(response);
            OpcUa_EncodeableObject_Delete(service.type, &response);
        }
    }

    // Cuts the link to the session before the subscription is deleted. The subscription was not
    // entered in the session's map here, so there is nothing to take out as in the fixture's
    // TearDown.
    sp->session = nullptr;
    delete subscription;
    d->callback = nullptr;
    d->decrementRefCount();
}

// The stack's answers to an asynchronous request, each handed to the response callback as the
// stack does: the job on the pool routes it to its completion, which arrives once with the
// transaction id; a fault, a missing answer or a broken one arrive as Bad without results, and
// nothing arrives once the session was disconnected.
TEST(Completions, EveryAnswerOfTheStackReachesItsCompletionOnce)
{
    sessiontest::initStack();
    UaSessionPrivate* d = new UaSessionPrivate();
    CountingRecorder recorder;
    d->active = true;
    d->callback = &recorder;

    // An error can come from two places: `serviceResult` goes into the header of the answer, while
    // `stackStatus` is passed to the callback next to it. The last three fields are what the
    // recorder should show; with `calls` at 0 the other two are not compared.
    struct Row
    {
        const char* what;
        OpcUa_UInt32 route; // response type id of the request
        OpcUa_EncodeableType* answerType; // null: the stack has no response object
        OpcUa_Int32 results;
        OpcUa_StatusCode serviceResult;
        OpcUa_StatusCode stackStatus;
        bool active;
        int calls;
        OpcUa_StatusCode status;
        OpcUa_UInt32 handedOn;
    };
    // The request is taken to have 3 operations in each row, yet a call is answered properly by
    // one result and wrongly by two, since it invokes a single method. The write response on the
    // read route has 3 results too, so it has to be turned down for its type. A Good stack status
    // without an answer becomes Bad, while BadTimeout is passed on as it is.
    const Row rows[] = {
        {"read answered", 632, &OpcUa_ReadResponse_EncodeableType, 3, OpcUa_Good, OpcUa_Good, true, 1, OpcUa_Good, 3},
        {"read answered by a fault", 632, &OpcUa_ServiceFault_EncodeableType, 0, OpcUa_BadTooManyOperations,
         OpcUa_Good, true, 1, OpcUa_BadTooManyOperations, 0},
        {"read answered Bad", 632, &OpcUa_ReadResponse_EncodeableType, 3, OpcUa_BadUserAccessDenied, OpcUa_Good,
         true, 1, OpcUa_BadUserAccessDenied, 0},
        {"good stack status without an answer", 632, nullptr, 0, OpcUa_Good, OpcUa_Good, true, 1, OpcUa_Bad, 0},
        {"bad stack status without an answer", 632, nullptr, 0, OpcUa_Good, OpcUa_BadTimeout, true, 1, OpcUa_BadTimeout,
         0},
        {"read answered with a write response", 632, &OpcUa_WriteResponse_EncodeableType, 3, OpcUa_Good, OpcUa_Good,
         true, 1, OpcUa_Bad, 0},
        {"read answered short", 632, &OpcUa_ReadResponse_EncodeableType, 2, OpcUa_Good, OpcUa_Good, true, 1,
         OpcUa_BadStructureMissing, 0},
        {"call answered with two results", 713, &OpcUa_CallResponse_EncodeableType, 2, OpcUa_Good, OpcUa_Good, true, 1,
         OpcUa_BadStructureMissing, 0},
        {"call answered", 713, &OpcUa_CallResponse_EncodeableType, 1, OpcUa_Good, OpcUa_Good, true, 1, OpcUa_Good, 0},
        {"read answered after disconnect", 632, &OpcUa_ReadResponse_EncodeableType, 3, OpcUa_Good, OpcUa_Good, false, 0,
         0, 0},
        {"call failing after disconnect", 713, nullptr, 0, OpcUa_Good, OpcUa_BadConnectionClosed, false, 0, 0, 0},
    };
    // Each row gets an id of its own, so a completion carrying the id of an earlier row would show
    // up as a mismatch.
    OpcUa_UInt32 transaction = 700;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        transaction++;
        OpcUa_Void* answer = nullptr;
        if (row.answerType)
        {
            ASSERT_TRUE(OpcUa_IsGood(OpcUa_EncodeableObject_Create(row.answerType, &answer)));
            // Relies on the response header being the first member of the response types used
            // here, so it can be set before looking at which type it is.
            static_cast<OpcUa_ResponseHeader*>(answer)->ServiceResult = row.serviceResult;
            // A service fault has no result array, so it matches none of these branches and keeps
            // just its header.
            if (row.answerType == &OpcUa_ReadResponse_EncodeableType)
            {
                setResults<OpcUa_ReadResponse, OpcUa_DataValue>(answer, row.results, true);
            }
            else if (row.answerType == &OpcUa_WriteResponse_EncodeableType)
            {
                setResults<OpcUa_WriteResponse, OpcUa_StatusCode>(answer, row.results, true);
            }
            else if (row.answerType == &OpcUa_CallResponse_EncodeableType)
            {
                setResults<OpcUa_CallResponse, OpcUa_CallMethodResult>(answer, row.results, true);
            }
        }
        // Changed under the session mutex because the callback jobs run on pool threads.
        d->sessionMutex.lock();
        d->active = row.active;
        d->sessionMutex.unlock();
        recorder.calls = 0;
        recorder.status = 0;
        recorder.results = 99;
        recorder.transaction = 0;
        OpcUa_Void* data = UaSessionPrivate::newCallbackData(d, nullptr, row.route, transaction, 3);
        // The callback returns Good even for the rows with a bad stack status; that error travels
        // to the application through the completion. The callback takes over both the answer and
        // the callback data, so neither is released here.
        EXPECT_EQ(OpcUa_Good, UaSessionPrivate::responseCallback(nullptr, answer, row.answerType, data, row.stackStatus));
        // The recorder has no lock of its own, so reading it before the job has ended would race
        // with the pool thread.
        d->waitForCallbackJobs(); // the job has run and freed the answer
        EXPECT_EQ(row.calls, recorder.calls);
        if (row.calls > 0)
        {
            EXPECT_EQ(transaction, recorder.transaction);
            EXPECT_EQ(row.status, recorder.status);
            EXPECT_EQ(row.handedOn, recorder.results);
        }
    }

    d->sessionMutex.lock();
    d->active = false;
    d->sessionMutex.unlock();
    d->callback = nullptr;
    d->decrementRefCount();
}

// The pool that runs the callback jobs comes with the first session of the process and goes with
// the last; the next session starts a new one of the same sizes.
TEST(SessionPool, GoesWithTheLastSessionAndComesBackWithTheNext)
{
    sessiontest::initStack();
    // The second round shows that a pool can be started again after the first one was ended, with
    // the same sizes.
    for (int round = 0; round < 2; round++)
    {
        SCOPED_TRACE(round);
        // The pool belongs to the whole process, so this holds only if earlier tests gave up their
        // session references; a leaked one makes the test stop here.
        ASSERT_EQ(nullptr, UaSessionPrivate::threadPool()) << "a session of another test is still alive";
        UaSessionPrivate* first = new UaSessionPrivate();
        UaSessionPrivate* second = new UaSessionPrivate();
        UaThreadPool* pool = UaSessionPrivate::threadPool();
        ASSERT_NE(nullptr, pool);
        EXPECT_EQ(4u, pool->startedThreads());
        EXPECT_EQ(30u, pool->maxThreads());
        first->decrementRefCount();
        // Compares addresses: the second session has to keep the very same pool, not a
        // replacement. After the next release the local pointer must not be used any more.
        EXPECT_EQ(pool, UaSessionPrivate::threadPool()) << "the pool stays while a session is left";
        second->decrementRefCount();
        EXPECT_EQ(nullptr, UaSessionPrivate::threadPool());
    }
}

// The data-level trace of a message names at most 16 of the available sequence numbers.
TEST_F(PublishHandling, AvailableNumbersAreTracedUpToSixteen)
{
    struct Row
    {
        OpcUa_Int32 available;
        const char* line;
    };
    // 16 and 17 sit on the two sides of the limit. At 17 the line ends in dots instead of the last
    // number, and the newline right after "16 " in the row before proves that no dots are written
    // when everything fits.
    const Row rows[] = {
        {0, "AvailableSequenceNumbers: none\n"},
        {16, "AvailableSequenceNumbers: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 \n"},
        {17, "AvailableSequenceNumbers: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 ...\n"},
    };
    OpcUa_UInt32 sequenceNumber = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.available);
        // The number goes up with each row, so every message is the next in sequence and is
        // neither held back for a gap nor dropped as a duplicate. It is made unlisted because the
        // row attaches its own array below, which would otherwise replace and leak the one from
        // makeResponse.
        OpcUa_PublishResponse* response = makeResponse(++sequenceNumber, {7}, false);
        if (row.available > 0)
        {
            response->NoOfAvailableSequenceNumbers = row.available;
            response->AvailableSequenceNumbers =
                static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc((OpcUa_UInt32)row.available * sizeof(OpcUa_UInt32)));
            for (OpcUa_Int32 i = 0; i < row.available; i++)
            {
                response->AvailableSequenceNumbers[i] = (OpcUa_UInt32)i + 1;
            }
        }
        std::string trace;
        {
            sessiontest::TraceFile file;
            handle(response);
            // The text is fetched while the trace file object still exists and is kept outside the
            // block for the check.
            trace = file.text();
        }
        freeResponse(response);
        EXPECT_NE(std::string::npos, trace.find(row.line)) << trace;
    }
}

// The data-level trace of a data change names each value with its client handle and status; a
// Bad value names only its status.
TEST_F(PublishHandling, DataChangeValuesAreTraced)
{
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so a trace that printed it
    // as signed would show -294967296 instead.
    OpcUa_PublishResponse* response = makeResponse(1, {7, 4000000000u, 9});
    // Reaches into the notification that makeResponse built with equal items, so that the second
    // and third can be made different.
    OpcUa_DataChangeNotification* notification = static_cast<OpcUa_DataChangeNotification*>(
        response->NotificationMessage.NotificationData[0].Body.EncodeableObject.Object);
    notification->MonitoredItems[1].ClientHandle = 5;
    // Not zero, yet this item is still traced with its value next to the status. The status set on
    // the third item is traced as bad, and its value 9 does not appear in the expected line.
    notification->MonitoredItems[1].Value.StatusCode = 0x40000000;
    notification->MonitoredItems[2].Value.StatusCode = 0x80340000;
    std::string trace;
    {
        sessiontest::TraceFile file;
        handle(response);
        trace = file.text();
    }
    freeResponse(response);
    const char* const lines[] = {
        "Publish data notification contains 3 data values\n",
        "  Value[0] CH=1 Value=7 Status=0x0\n",
        "  Value[1] CH=5 Value=4000000000 Status=0x40000000\n",
        "  Value[2] CH=1 bad StatusCode=0x80340000\n",
    };
    // Each line is searched for on its own, so other trace output around or between them does not
    // matter.
    for (const char* line : lines)
    {
        EXPECT_NE(std::string::npos, trace.find(line)) << line << trace;
    }
}
