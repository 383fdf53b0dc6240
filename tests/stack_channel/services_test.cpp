// Every service the client SDK uses, against the node-opcua test server over a None channel: each
// call reaches the server and its response decodes with the expected content.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "channel_fixture.h"

using namespace chantest;

namespace {

// The channel is declared before the session, so the session is destroyed first, while the channel
// it was opened on still exists. Each test builds its own fixture, so a session closed or a
// subscription made in one test does not carry over to the next through this object.
struct ServiceFixture {
    Channel channel;
    Session session;
    std::string url;
    OpcUa_UInt16 ns = 0;  // index of the server's own namespace

    // Uses EXPECT because the fatal ASSERT macros return from the enclosing function and cannot be
    // used in a constructor. A failed connect therefore still leaves a finished object, and the
    // tests check HasFailure() right after building it.
    ServiceFixture()
    {
        url = sharedServer().endpointUrl();
        EXPECT_EQ(channel.connect(url), OpcUa_Good);
        EXPECT_EQ(session.open(channel, url), OpcUa_Good);
        // The index is looked up by URI at run time, so the node ids built from ns stay right
        // whatever position the server gives its namespace. Index 0 belongs to the OPC UA standard
        // itself, hence the check for more than 0.
        int index = namespaceIndex(session, kestrova::test::TestServer::kNamespaceUri);
        EXPECT_GT(index, 0);
        // A failed lookup becomes 0 instead of being cast as it is: -1 would turn into 65535 as an
        // unsigned 16-bit index.
        ns = static_cast<OpcUa_UInt16>(index > 0 ? index : 0);
    }
};

// translate() needs the namespace index next to the name, because a browse name matches on both
// parts.
OpcUa_QualifiedName qname(OpcUa_UInt16 ns, const char* name)
{
    OpcUa_QualifiedName q;
    OpcUa_QualifiedName_Initialize(&q);
    q.NamespaceIndex = ns;
    q.Name = str(name);
    return q;
}

// Returns the subscription id (0 on failure).
OpcUa_UInt32 createSubscription(ServiceFixture& f, double interval = 100.0, OpcUa_UInt32 keepAlive = 10)
{
    // The helper returns a value, so its checks are EXPECT. Callers assert that the id is not 0
    // before they go on.
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_UInt32 id = 0, lifetime = 0, keepAliveOut = 0;
    OpcUa_Double revised = 0;
    // The lifetime count is three times the keep-alive count, the smallest ratio the standard
    // allows. With the defaults that is 10 and 30 intervals of 100 ms: an idle subscription
    // reports about once a second and expires after about three seconds without a publish request.
    // The 0 after the counts sets no limit on notifications per message.
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSubscription(f.channel, &h, interval, keepAlive * 3, keepAlive, 0,
                                                                 OpcUa_True, 0, &rh, &id, &revised, &lifetime, &keepAliveOut);
    EXPECT_EQ(status, OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    OpcUa_ResponseHeader_Clear(&rh);
    return id;
}

// Adds one monitored item on the changing counter, which gives publishUntilDataChange() something
// to wait for. A failed ASSERT in here leaves this helper and not its caller, so the caller runs
// on with the failure recorded.
void monitorCounter(ServiceFixture& f, OpcUa_UInt32 subscriptionId)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_MonitoredItemCreateRequest item;
    OpcUa_MonitoredItemCreateRequest_Initialize(&item);
    item.ItemToMonitor.NodeId = stringId(f.ns, "Dynamic.Counter");
    // Attribute 13 is the node's value, the same attribute the read and write requests below ask
    // for.
    item.ItemToMonitor.AttributeId = 13;
    item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    // The server sends this handle back with each notification of the item;
    // publishUntilDataChange() compares it with 77, so the two numbers must change together.
    item.RequestedParameters.ClientHandle = 77;
    item.RequestedParameters.SamplingInterval = 100;
    // Up to ten samples wait between two publishes. When the queue is full the oldest one goes, so
    // the newest value is kept.
    item.RequestedParameters.QueueSize = 10;
    item.RequestedParameters.DiscardOldest = OpcUa_True;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 nResults = 0, nDiag = 0;
    OpcUa_MonitoredItemCreateResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_CreateMonitoredItems(f.channel, &h, subscriptionId, OpcUa_TimestampsToReturn_Both, 1, &item,
                                                   &rh, &nResults, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    // Stops here on any other count, since the lines below index results[0].
    ASSERT_EQ(nResults, 1);
    EXPECT_EQ(results[0].StatusCode, OpcUa_Good);
    EXPECT_NE(results[0].MonitoredItemId, 0u);
    freeArray(results, nResults, OpcUa_MonitoredItemCreateResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Publishes until a data change arrives; returns its sequence number (0 on failure). Not acknowledged.
OpcUa_UInt32 publishUntilDataChange(ServiceFixture& f, OpcUa_UInt32 subscriptionId)
{
    // A publish response may be a keep-alive without data or belong to another subscription, so
    // one call is not enough. No sleep is needed between attempts, because the server holds a
    // publish request until it has something to send.
    for (int attempt = 0; attempt < 20; ++attempt) {
        OpcUa_RequestHeader h = f.session.header(10000);
        OpcUa_ResponseHeader rh;
        OpcUa_UInt32 subId = 0;
        OpcUa_Int32 nAvailable = 0, nResults = 0, nDiag = 0;
        OpcUa_UInt32* available = nullptr;
        OpcUa_Boolean more = OpcUa_False;
        OpcUa_NotificationMessage message;
        OpcUa_StatusCode* results = nullptr;
        OpcUa_DiagnosticInfo* diag = nullptr;
        // The 0 and nullptr are an empty acknowledgement list. The server therefore keeps the
        // message for retransmission, which republish() relies on.
        OpcUa_StatusCode status = OpcUa_ClientApi_Publish(f.channel, &h, 0, nullptr, &rh, &subId, &nAvailable, &available,
                                                          &more, &message, &nResults, &results, &nDiag, &diag);
        EXPECT_EQ(status, OpcUa_Good);
        EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
        OpcUa_UInt32 sequence = 0;
        // The message is looked at only after a Good call and for the wanted subscription.
        // Anything else leaves sequence at 0 and leads to another attempt or to the exit below.
        if (OpcUa_IsGood(status) && subId == subscriptionId) {
            for (OpcUa_Int32 i = 0; i < message.NoOfNotificationData; ++i) {
                const OpcUa_ExtensionObject& n = message.NotificationData[i];
                // The body union holds an object pointer only in this encoding, and the type
                // pointer tells which structure it is. Both tests must pass before the cast below
                // is valid.
                if (n.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                    n.Body.EncodeableObject.Type == &OpcUa_DataChangeNotification_EncodeableType) {
                    auto* dc = static_cast<OpcUa_DataChangeNotification*>(n.Body.EncodeableObject.Object);
                    EXPECT_GT(dc->NoOfMonitoredItems, 0);
                    if (dc->NoOfMonitoredItems > 0) {
                        EXPECT_EQ(dc->MonitoredItems[0].ClientHandle, 77u);
                    }
                    // Copied out here because the message is cleared before the function returns.
                    sequence = message.SequenceNumber;
                }
            }
        }
        // These two arrays hold plain numbers, so freeing the block is enough. The diagnostic
        // infos own memory of their own and need a clear for each element.
        OpcUa_Memory_Free(available);
        OpcUa_Memory_Free(results);
        freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
        OpcUa_NotificationMessage_Clear(&message);
        OpcUa_ResponseHeader_Clear(&rh);
        // The cleanup above has run by now, so returning from inside the loop leaks none of the
        // outputs. A Bad status ends the loop with 0 instead of repeating a failing call up to 20
        // times.
        if (sequence != 0 || OpcUa_IsBad(status))
            return sequence;
    }
    // Twenty responses came without a data change for this subscription.
    return 0;
}

// One row of the table behind the parameterised test: the name becomes part of the test's name,
// and the function is its body. The function returns void so that it can use ASSERT.
struct ServiceCase {
    const char* name;
    void (*run)(ServiceFixture& f);
};

void getEndpoints(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_String url = str(f.url.c_str());
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    // The two empty lists are the locale and profile filters, so the server is asked for its
    // endpoints without narrowing them down.
    ASSERT_EQ(OpcUa_ClientApi_GetEndpoints(f.channel, &h, &url, 0, nullptr, 0, nullptr, &rh, &n, &endpoints), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    bool none = false;
    for (OpcUa_Int32 i = 0; i < n; ++i) {
        EXPECT_NE(toStd(endpoints[i].EndpointUrl).find("/kestrova"), std::string::npos);
        // Policy and mode must both be None on the same endpoint. The or-assignment keeps an
        // earlier match when later endpoints are secured.
        none |= toStd(endpoints[i].SecurityPolicyUri) == OpcUa_SecurityPolicy_None &&
                endpoints[i].SecurityMode == OpcUa_MessageSecurityMode_None;
        EXPECT_EQ(toStd(endpoints[i].Server.ApplicationUri), kestrova::test::TestServer::kNamespaceUri);
    }
    EXPECT_TRUE(none);
    freeArray(endpoints, n, OpcUa_EndpointDescription_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

void findServers(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_String url = str(f.url.c_str());
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0;
    OpcUa_ApplicationDescription* servers = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_FindServers(f.channel, &h, &url, 0, nullptr, 0, nullptr, &rh, &n, &servers), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    // At least one is enough, since a server may report others too; the check also guards
    // servers[0] below.
    ASSERT_GE(n, 1);
    EXPECT_EQ(toStd(servers[0].ApplicationUri), kestrova::test::TestServer::kNamespaceUri);
    EXPECT_EQ(servers[0].ApplicationType, OpcUa_ApplicationType_Server);
    freeArray(servers, n, OpcUa_ApplicationDescription_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Stops after the create step, so what is checked is what the create response filled in: both ids,
// the revised timeout and the name of the anonymous policy that activation needs. The second
// session shares the fixture's channel.
void createSession(ServiceFixture& f)
{
    Session second;
    ASSERT_EQ(second.create(f.channel, f.url), OpcUa_Good);
    EXPECT_FALSE(OpcUa_NodeId_IsNull(&second.sessionId));
    EXPECT_FALSE(OpcUa_NodeId_IsNull(&second.authToken));
    EXPECT_GT(second.revisedTimeout, 0.0);
    EXPECT_FALSE(second.anonymousPolicyId.empty());
}

// A Good activation alone says little about the session's use, so a read through the second
// session follows; a server refuses reads on a session that was created but not activated.
void activateSession(ServiceFixture& f)
{
    Session second;
    ASSERT_EQ(second.create(f.channel, f.url), OpcUa_Good);
    EXPECT_EQ(second.activateAnonymous(), OpcUa_Good);
    OpcUa_DataValue value;
    EXPECT_EQ(readValue(second, numericId(0, 2259), &value), OpcUa_Good);  // ServerStatus.State
    OpcUa_DataValue_Clear(&value);
}

// Reads four differently shaped values in one request: an enumeration, a scalar, a matrix and an
// array, so that one response exercises each way a variant can be laid out.
void read(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ReadValueId ids[4];
    // The results come back in request order, so the indexes 0 to 3 below depend on the order of
    // this list.
    const OpcUa_NodeId nodes[4] = {numericId(0, 2259), stringId(f.ns, "Scalar.Double"), stringId(f.ns, "Matrix"),
                                   stringId(f.ns, "Array.String")};
    for (int i = 0; i < 4; ++i) {
        OpcUa_ReadValueId_Initialize(&ids[i]);
        ids[i].NodeId = nodes[i];
        ids[i].AttributeId = 13;
    }
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_Read(f.channel, &h, 0.0, OpcUa_TimestampsToReturn_Both, 4, ids, &rh, &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 4);
    // OPC UA sends an enumeration as Int32, which is why the server state is not checked as a type
    // of its own.
    EXPECT_EQ(results[0].Value.Datatype, OpcUaType_Int32);
    EXPECT_EQ(results[0].Value.Value.Int32, 0);  // Running
    EXPECT_EQ(results[1].Value.Datatype, OpcUaType_Double);
    EXPECT_DOUBLE_EQ(results[1].Value.Value.Double, 3.14159);
    EXPECT_EQ(results[2].Value.ArrayType, OpcUa_VariantArrayType_Matrix);
    ASSERT_EQ(results[2].Value.Value.Matrix.NoOfDimensions, 2);
    EXPECT_EQ(results[2].Value.Value.Matrix.Dimensions[0], 2);
    EXPECT_EQ(results[2].Value.Value.Matrix.Dimensions[1], 3);
    // Matrix values lie in one flat array with the last dimension running fastest. In a 2 by 3
    // matrix, row 1 and column 2 give 1 * 3 + 2 = 5, the last element.
    EXPECT_DOUBLE_EQ(results[2].Value.Value.Matrix.Value.DoubleArray[5], 6.0);
    ASSERT_EQ(results[3].Value.ArrayType, OpcUa_VariantArrayType_Array);
    ASSERT_EQ(results[3].Value.Value.Array.Length, 3);
    EXPECT_EQ(toStd(results[3].Value.Value.Array.Value.StringArray[2]), "xyz");
    freeArray(results, n, OpcUa_DataValue_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Writes a value and reads it back in a separate request, because a Good write result does not
// show that the value itself was encoded correctly.
void write(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_WriteValue value;
    OpcUa_WriteValue_Initialize(&value);
    value.NodeId = stringId(f.ns, "Writable.Int32");
    value.AttributeId = 13;
    // The datatype tells the encoder which union member to send, so it has to match the member set
    // on the next line. Initialize left the variant a scalar and the timestamps unset.
    value.Value.Value.Datatype = OpcUaType_Int32;
    value.Value.Value.Value.Int32 = 4242;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_Write(f.channel, &h, 1, &value, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(results[0], OpcUa_Good);
    OpcUa_Memory_Free(results);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);

    OpcUa_DataValue back;
    ASSERT_EQ(readValue(f.session, stringId(f.ns, "Writable.Int32"), &back), OpcUa_Good);
    EXPECT_EQ(back.Value.Value.Int32, 4242);
    OpcUa_DataValue_Clear(&back);
}

// Browses a node; returns the browse names and hands out the continuation point (owned).
std::vector<std::string> browse(ServiceFixture& f, const OpcUa_NodeId& node, OpcUa_UInt32 maxRefs, OpcUa_ByteString* cp)
{
    // Filled only when exactly one result came back, so a failed browse gives the caller an empty
    // list.
    std::vector<std::string> names;
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ViewDescription view;
    // An initialised view has a null id, which means browsing the whole address space and not a
    // particular view.
    OpcUa_ViewDescription_Initialize(&view);
    OpcUa_BrowseDescription d;
    OpcUa_BrowseDescription_Initialize(&d);
    d.NodeId = node;
    d.BrowseDirection = OpcUa_BrowseDirection_Forward;
    d.ReferenceTypeId = numericId(0, 33);  // HierarchicalReferences
    // HierarchicalReferences is an abstract type: real references are of its subtypes, such as
    // Organizes or HasComponent, so without this flag nothing would match.
    d.IncludeSubtypes = OpcUa_True;
    // The browse names collected below are filled in by the server only if the mask asks for them.
    d.ResultMask = OpcUa_BrowseResultMask_All;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_BrowseResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    EXPECT_EQ(OpcUa_ClientApi_Browse(f.channel, &h, &view, maxRefs, 1, &d, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    // The checks above do not leave the function, so this test keeps results[0] from being read
    // after a failed call.
    if (n == 1) {
        EXPECT_EQ(results[0].StatusCode, OpcUa_Good);
        for (OpcUa_Int32 i = 0; i < results[0].NoOfReferences; ++i)
            names.push_back(toStd(results[0].References[i].BrowseName.Name));
        // A caller passing null gives up the continuation point, and it is freed with the result.
        if (cp) {
            *cp = results[0].ContinuationPoint;
            // The assignment above copied just the struct, so both now point at the same bytes.
            // Resetting the result's copy hands ownership to the caller; otherwise freeArray below
            // would free the bytes the caller still uses.
            OpcUa_ByteString_Initialize(&results[0].ContinuationPoint);
        }
    }
    freeArray(results, n, OpcUa_BrowseResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
    return names;
}

void browseService(ServiceFixture& f)
{
    // A limit of 0 references lets the server decide, and the names looked for below have to be in
    // this first response, as no continuation point is followed.
    auto names = browse(f, stringId(f.ns, "Kestrova"), 0, nullptr);
    auto has = [&](const char* s) { return std::find(names.begin(), names.end(), s) != names.end(); };
    EXPECT_TRUE(has("Scalars"));
    EXPECT_TRUE(has("BigByteString"));
    EXPECT_TRUE(has("Add"));
}

// Walks the node in pages of three: browse() fetches the first page, BrowseNext the second, and
// what remains is released. The node needs at least six children for both counts to hold.
void browseNext(ServiceFixture& f)
{
    OpcUa_ByteString cp;
    OpcUa_ByteString_Initialize(&cp);
    auto first = browse(f, stringId(f.ns, "Scalars"), 3, &cp);
    EXPECT_EQ(first.size(), 3u);
    // Without a continuation point there is nothing to continue from, so the test ends here.
    ASSERT_GT(cp.Length, 0);

    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_BrowseResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    // OpcUa_False asks for the next page instead of releasing the point. The page size is not sent
    // again: the server keeps the limit of 3 from the browse.
    ASSERT_EQ(OpcUa_ClientApi_BrowseNext(f.channel, &h, OpcUa_False, 1, &cp, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(results[0].StatusCode, OpcUa_Good);
    EXPECT_EQ(results[0].NoOfReferences, 3);
    if (results[0].NoOfReferences > 0) {
        // A server that started over would send the first page again, and the two leading names
        // would be equal.
        EXPECT_NE(toStd(results[0].References[0].BrowseName.Name), first[0]);
    }
    // release the rest
    if (results[0].ContinuationPoint.Length > 0) {
        OpcUa_RequestHeader h2 = f.session.header();
        OpcUa_ResponseHeader rh2;
        OpcUa_Int32 n2 = 0, nDiag2 = 0;
        OpcUa_BrowseResult* r2 = nullptr;
        OpcUa_DiagnosticInfo* d2 = nullptr;
        // OpcUa_True frees the server's state without returning references. It has to use the
        // point from the second page and must run before results is freed, since that point lives
        // inside it.
        EXPECT_EQ(OpcUa_ClientApi_BrowseNext(f.channel, &h2, OpcUa_True, 1, &results[0].ContinuationPoint, &rh2, &n2, &r2,
                                             &nDiag2, &d2),
                  OpcUa_Good);
        freeArray(r2, n2, OpcUa_BrowseResult_Clear);
        freeArray(d2, nDiag2, OpcUa_DiagnosticInfo_Clear);
        OpcUa_ResponseHeader_Clear(&rh2);
    }
    freeArray(results, n, OpcUa_BrowseResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
    // browse() handed this buffer over, so it is freed here.
    OpcUa_ByteString_Clear(&cp);
}

void translate(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_RelativePathElement elements[3];
    const char* names[3] = {"Kestrova", "Writable", "Int32"};
    for (int i = 0; i < 3; ++i) {
        OpcUa_RelativePathElement_Initialize(&elements[i]);
        // Type 33 with subtypes included follows any hierarchical reference, so the path does not
        // depend on which kind links two nodes.
        elements[i].ReferenceTypeId = numericId(0, 33);
        elements[i].IncludeSubtypes = OpcUa_True;
        elements[i].TargetName = qname(f.ns, names[i]);
    }
    OpcUa_BrowsePath path;
    OpcUa_BrowsePath_Initialize(&path);
    // Node 85 is the standard Objects folder, so the path resolved is Objects, Kestrova, Writable,
    // Int32.
    path.StartingNode = numericId(0, 85);
    path.RelativePath.NoOfElements = 3;
    // The path borrows the array on the stack. It must not be passed to OpcUa_BrowsePath_Clear,
    // which would try to free that array.
    path.RelativePath.Elements = elements;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_BrowsePathResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_TranslateBrowsePathsToNodeIds(f.channel, &h, 1, &path, &rh, &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(results[0].StatusCode, OpcUa_Good);
    // One target exactly: a second match would mean the path is ambiguous.
    ASSERT_EQ(results[0].NoOfTargets, 1);
    const OpcUa_NodeId& target = results[0].Targets[0].TargetId.NodeId;
    EXPECT_EQ(target.IdentifierType, OpcUa_IdentifierType_String);
    EXPECT_EQ(target.NamespaceIndex, f.ns);
    // The node id is not the joined path: the Kestrova step is absent from it. The result must
    // therefore come from the server's lookup.
    EXPECT_EQ(toStd(target.Identifier.String), "Writable.Int32");
    freeArray(results, n, OpcUa_BrowsePathResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Registers two nodes and then reads through the id the server returned, which may differ from the
// one sent, to show that the returned id is usable.
void registerNodes(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_NodeId nodes[2] = {stringId(f.ns, "Scalar.Int32"), numericId(0, 2258)};
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0;
    OpcUa_NodeId* registered = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_RegisterNodes(f.channel, &h, 2, nodes, &rh, &n, &registered), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 2);
    EXPECT_FALSE(OpcUa_NodeId_IsNull(&registered[0]));
    OpcUa_DataValue value;
    EXPECT_EQ(readValue(f.session, registered[0], &value), OpcUa_Good);
    // A large negative number that still fits in 32 bits, so a wrong sign or a lost byte in
    // decoding would show.
    EXPECT_EQ(value.Value.Value.Int32, -2000000000);
    OpcUa_DataValue_Clear(&value);
    freeArray(registered, n, OpcUa_NodeId_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// The response carries a header and no result for each node, so the service result is the one
// thing to check. The node was not registered in this session before, and Good is expected all the
// same.
void unregisterNodes(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_NodeId nodes[1] = {stringId(f.ns, "Scalar.Int32")};
    OpcUa_ResponseHeader rh;
    ASSERT_EQ(OpcUa_ClientApi_UnregisterNodes(f.channel, &h, 1, nodes, &rh), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Calls a method that adds two numbers and labels the sum. Inputs 2.5, 4.0 and "x" must give the
// outputs 6.5 and "x=6.5", which covers arguments of mixed types in both directions.
void call(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_Variant args[3];
    for (auto& a : args)
        OpcUa_Variant_Initialize(&a);
    args[0].Datatype = OpcUaType_Double;
    args[0].Value.Double = 2.5;
    args[1].Datatype = OpcUaType_Double;
    args[1].Value.Double = 4.0;
    args[2].Datatype = OpcUaType_String;
    args[2].Value.String = str("x");
    OpcUa_CallMethodRequest m;
    OpcUa_CallMethodRequest_Initialize(&m);
    m.ObjectId = stringId(f.ns, "Kestrova");
    m.MethodId = stringId(f.ns, "Add");
    // The request borrows the args array on the stack, so the count must match its length and the
    // request must not be cleared as if it owned the array.
    m.NoOfInputArguments = 3;
    m.InputArguments = args;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_CallMethodResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_Call(f.channel, &h, 1, &m, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(results[0].StatusCode, OpcUa_Good);
    ASSERT_EQ(results[0].NoOfOutputArguments, 2);
    EXPECT_DOUBLE_EQ(results[0].OutputArguments[0].Value.Double, 6.5);
    EXPECT_EQ(toStd(results[0].OutputArguments[1].Value.String), "x=6.5");
    freeArray(results, n, OpcUa_CallMethodResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

void historyRead(ServiceFixture& f)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let some history accumulate
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ExtensionObject details;
    OpcUa_ExtensionObject_Initialize(&details);
    OpcUa_ReadRawModifiedDetails* raw = nullptr;
    // Creates the details inside the extension object and returns a pointer to them in raw. The
    // extension object owns them, so raw is not freed; the clear at the end of the function does
    // that.
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_ReadRawModifiedDetails_EncodeableType, &details,
                                                     reinterpret_cast<OpcUa_Void**>(&raw)),
              OpcUa_Good);
    OpcUa_Int64 now = OpcUa_DateTime_ToInt64(OpcUa_DateTime_UtcNow());
    // These times count units of 100 nanoseconds, so 10000000 is one second. The window runs from
    // 600 seconds ago to 10 seconds ahead, the latter leaving room for values stored while the
    // request is on its way.
    raw->StartTime = OpcUa_DateTime_FromInt64(now - 600LL * 10000000LL);
    raw->EndTime = OpcUa_DateTime_FromInt64(now + 10LL * 10000000LL);
    raw->NumValuesPerNode = 1000;
    OpcUa_HistoryReadValueId id;
    OpcUa_HistoryReadValueId_Initialize(&id);
    id.NodeId = stringId(f.ns, "Dynamic.HistorizedCounter");
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_HistoryReadResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_HistoryRead(f.channel, &h, &details, OpcUa_TimestampsToReturn_Source, OpcUa_False, 1, &id, &rh,
                                          &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    // Tests the severity and not equality with Good, because history reads may return other Good
    // codes, such as one saying that more data follows.
    EXPECT_TRUE(OpcUa_IsGood(results[0].StatusCode)) << std::hex << results[0].StatusCode;
    const OpcUa_ExtensionObject& data = results[0].HistoryData;
    // The history arrives as an extension object. Both asserts must hold before the cast, as
    // another encoding or type would make the pointer something else.
    ASSERT_EQ(data.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    ASSERT_EQ(data.Body.EncodeableObject.Type, &OpcUa_HistoryData_EncodeableType);
    auto* history = static_cast<OpcUa_HistoryData*>(data.Body.EncodeableObject.Object);
    EXPECT_GT(history->NoOfDataValues, 0);
    freeArray(results, n, OpcUa_HistoryReadResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
    OpcUa_ExtensionObject_Clear(&details);
}

// Calls the service directly and not through createSubscription(), because the helper drops the
// revised values that are checked here.
void createSubscriptionService(ServiceFixture& f)
{
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_UInt32 id = 0, lifetime = 0, keepAlive = 0;
    OpcUa_Double revised = 0;
    ASSERT_EQ(OpcUa_ClientApi_CreateSubscription(f.channel, &h, 250.0, 60, 20, 0, OpcUa_True, 0, &rh, &id, &revised,
                                                 &lifetime, &keepAlive),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    EXPECT_NE(id, 0u);
    // The server may revise what was asked for. These requests are expected back unchanged at 250
    // ms and 20, while the lifetime may grow from the requested 60, which is 3 * 20.
    EXPECT_DOUBLE_EQ(revised, 250.0);
    EXPECT_EQ(keepAlive, 20u);
    EXPECT_GE(lifetime, 60u);
    OpcUa_ResponseHeader_Clear(&rh);
}

// The checks on the created item are inside monitorCounter(); a failure there counts against this
// test too.
void createMonitoredItems(ServiceFixture& f)
{
    OpcUa_UInt32 id = createSubscription(f);
    ASSERT_NE(id, 0u);
    monitorCounter(f, id);
}

// Needs the monitored item before the first publish: without it the subscription would send
// keep-alives and no data change.
void publish(ServiceFixture& f)
{
    OpcUa_UInt32 id = createSubscription(f);
    ASSERT_NE(id, 0u);
    monitorCounter(f, id);
    EXPECT_NE(publishUntilDataChange(f, id), 0u);
}

// Fetches a message a second time by its sequence number. This works because
// publishUntilDataChange() leaves the message unacknowledged; the server would drop it on an
// acknowledgement.
void republish(ServiceFixture& f)
{
    OpcUa_UInt32 id = createSubscription(f);
    ASSERT_NE(id, 0u);
    monitorCounter(f, id);
    OpcUa_UInt32 sequence = publishUntilDataChange(f, id);
    ASSERT_NE(sequence, 0u);
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_NotificationMessage message;
    ASSERT_EQ(OpcUa_ClientApi_Republish(f.channel, &h, id, sequence, &rh, &message), OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    EXPECT_EQ(message.SequenceNumber, sequence);
    EXPECT_GT(message.NoOfNotificationData, 0);
    OpcUa_NotificationMessage_Clear(&message);
    OpcUa_ResponseHeader_Clear(&rh);
}

void transferSubscriptions(ServiceFixture& f)
{
    OpcUa_UInt32 id = createSubscription(f);
    ASSERT_NE(id, 0u);
    Session second;
    ASSERT_EQ(second.open(f.channel, f.url), OpcUa_Good);
    // The header must be the second session's, since a transfer moves the subscription to the
    // session that asks for it.
    OpcUa_RequestHeader h = second.header();
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_TransferResult* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    // OpcUa_True asks the server to send the current values of the monitored items after the
    // transfer. This subscription has no items, so only the move itself is tested.
    ASSERT_EQ(OpcUa_ClientApi_TransferSubscriptions(f.channel, &h, 1, &id, OpcUa_True, &rh, &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(results[0].StatusCode, OpcUa_Good);
    freeArray(results, n, OpcUa_TransferResult_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

void deleteSubscriptions(ServiceFixture& f)
{
    // One real id and one the server is expected not to know, to see how a partly failing request
    // is reported.
    OpcUa_UInt32 ids[2] = {createSubscription(f), 987654u};
    ASSERT_NE(ids[0], 0u);
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_DeleteSubscriptions(f.channel, &h, 2, ids, &rh, &n, &results, &nDiag, &diag), OpcUa_Good);
    // The service as a whole succeeds although one id is refused; failures of single ids appear
    // only in the results, in request order.
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(results[0], OpcUa_Good);
    EXPECT_EQ(results[1], OpcUa_BadSubscriptionIdInvalid);
    OpcUa_Memory_Free(results);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Closes the session and then uses its token again, to check how a refusal by the server comes out
// of the client calls.
void closeSession(ServiceFixture& f)
{
    OpcUa_NodeId oldToken;
    OpcUa_NodeId_Initialize(&oldToken);
    // A deep copy, so the token survives whatever close() does to the session's own. It is put
    // back afterwards to make the session send it once more.
    OpcUa_NodeId_CopyTo(&f.session.authToken, &oldToken);
    EXPECT_EQ(f.session.close(), OpcUa_Good);
    // the closed session's token now draws a ServiceFault: Good call, its header, empty outputs
    OpcUa_NodeId_CopyTo(&oldToken, &f.session.authToken);
    OpcUa_DataValue value;
    // readValue() reports the server's refusal as its own return value. The direct call below
    // keeps the two apart: the call is Good and the refusal is in the response header.
    EXPECT_EQ(readValue(f.session, numericId(0, 2259), &value), OpcUa_BadSessionIdInvalid);
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ReadValueId id;
    OpcUa_ReadValueId_Initialize(&id);
    id.NodeId = numericId(0, 2259);
    id.AttributeId = 13;
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = -1, nDiag = -1;
    // The outputs start with values no successful reset would leave: -1 and a pointer that is not
    // null. The checks for 0 and nullptr then prove that the call overwrote them. The pointer is
    // just compared and not followed.
    OpcUa_DataValue* results = reinterpret_cast<OpcUa_DataValue*>(&n);
    OpcUa_DiagnosticInfo* diag = nullptr;
    EXPECT_EQ(OpcUa_ClientApi_Read(f.channel, &h, 0, OpcUa_TimestampsToReturn_Both, 1, &id, &rh, &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_BadSessionIdInvalid);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(results, nullptr);
    OpcUa_ResponseHeader_Clear(&rh);
    // Leaves the session without a token before the fixture is destroyed, and frees the copy the
    // test put there.
    OpcUa_NodeId_Clear(&f.session.authToken);
    OpcUa_NodeId_Clear(&oldToken);
}

// To cover another service, add its function above and a row here. Names must be unique and
// consist of letters, digits or underscores, since GoogleTest builds test names from them.
const ServiceCase kServices[] = {
    {"GetEndpoints", getEndpoints},
    {"FindServers", findServers},
    {"CreateSession", createSession},
    {"ActivateSession", activateSession},
    {"Read", read},
    {"Write", write},
    {"Browse", browseService},
    {"BrowseNext", browseNext},
    {"TranslateBrowsePathsToNodeIds", translate},
    {"RegisterNodes", registerNodes},
    {"UnregisterNodes", unregisterNodes},
    {"Call", call},
    {"HistoryRead", historyRead},
    {"CreateSubscription", createSubscriptionService},
    {"CreateMonitoredItems", createMonitoredItems},
    {"Publish", publish},
    {"Republish", republish},
    {"TransferSubscriptions", transferSubscriptions},
    {"DeleteSubscriptions", deleteSubscriptions},
    {"CloseSession", closeSession},
};

// Holds no state; it exists to carry the parameter. The connection is made in the test body, where
// its failure can be checked.
class Services : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(Services, ReachesServerAndDecodes)
{
    ServiceFixture f;
    // Turns the constructor's non-fatal failures into a stop, so a service is not run over a
    // channel or session that did not open.
    ASSERT_FALSE(HasFailure());
    GetParam().run(f);
}

// Names each instance after its service instead of by number, for example
// EachService/Services.ReachesServerAndDecodes/Read, so one service can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(EachService, Services, ::testing::ValuesIn(kServices),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A request and its response of several chunks each go out and come back intact: every one of
// 9,000 values in order.
TEST(ServicesRead, RequestAndResponseOfManyChunks)
{
    ServiceFixture f;
    ASSERT_FALSE(HasFailure());
    const char* names[] = {"Scalar.Int32", "Scalar.Double", "Scalar.String"};
    // The count is there for the message size: 9000 ids one way and 9000 values the other do not
    // fit in a single chunk.
    std::vector<OpcUa_ReadValueId> nodes(9000);
    for (size_t i = 0; i < nodes.size(); ++i) {
        OpcUa_ReadValueId_Initialize(&nodes[i]);
        // Three types in turn make a lost or swapped value visible: result 4 must be a Double
        // because 4 % 3 is 1, and a shift by one position would give a String there.
        nodes[i].NodeId = stringId(f.ns, names[i % 3]);
        nodes[i].AttributeId = 13;
    }
    // Asks for a longer timeout than the other tests, as the server has 9000 reads to answer in
    // one response.
    OpcUa_RequestHeader h = f.session.header(60000);
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_Read(f.channel, &h, 0.0, OpcUa_TimestampsToReturn_Neither, static_cast<OpcUa_Int32>(nodes.size()),
                                   nodes.data(), &rh, &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, static_cast<OpcUa_Int32>(nodes.size()));
    // Runs parallel to names above; the two lists must keep the same order.
    const OpcUa_Byte types[] = {OpcUaType_Int32, OpcUaType_Double, OpcUaType_String};
    for (OpcUa_Int32 i = 0; i < n; ++i) {
        // Fatal checks inside the loop stop at the first wrong value, and its index is printed,
        // instead of reporting thousands that follow from it.
        ASSERT_EQ(results[i].StatusCode, OpcUa_Good) << i;
        ASSERT_EQ(results[i].Value.Datatype, types[i % 3]) << i;
    }
    for (auto& node : nodes)
        OpcUa_ReadValueId_Clear(&node);
    freeArray(results, n, OpcUa_DataValue_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

// Every built-in type as a scalar and an array variable, the matrix and the custom structure.
TEST(ServicesRead, EveryBuiltInTypeAndTheCustomStructure)
{
    ServiceFixture f;
    ASSERT_FALSE(HasFailure());
    // The order matters: up to LocalizedText, index i holds the built-in type number i + 1, for
    // example String at index 11 with number 12. DataValue and DiagnosticInfo at the end break
    // that pattern and are handled separately below.
    const char* names[] = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64",
                           "UInt64", "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement",
                           "NodeId", "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText", "DataValue",
                           "DiagnosticInfo"};
    // Scalar and array ids alternate, so name i has its scalar at 2 * i and its array at 2 * i +
    // 1. The 23 names fill 0 to 45, Array.Variant is at 46 and Point at 47.
    std::vector<std::string> ids;
    for (const char* n : names) {
        ids.push_back(std::string("Scalar.") + n);
        ids.push_back(std::string("Array.") + n);
    }
    ids.push_back("Array.Variant");
    ids.push_back("Point");
    std::vector<OpcUa_ReadValueId> nodes(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        OpcUa_ReadValueId_Initialize(&nodes[i]);
        nodes[i].NodeId = stringId(f.ns, ids[i].c_str());
        nodes[i].AttributeId = 13;
    }
    OpcUa_RequestHeader h = f.session.header();
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    ASSERT_EQ(OpcUa_ClientApi_Read(f.channel, &h, 0.0, OpcUa_TimestampsToReturn_Neither, static_cast<OpcUa_Int32>(nodes.size()),
                                   nodes.data(), &rh, &n, &results, &nDiag, &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_Good);
    ASSERT_EQ(n, static_cast<OpcUa_Int32>(nodes.size()));
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        const OpcUa_DataValue& scalar = results[2 * i];
        const OpcUa_DataValue& array = results[2 * i + 1];
        EXPECT_EQ(scalar.StatusCode, OpcUa_Good) << names[i];
        // no ExtensionObject and no scalar Variant variables here
        const unsigned type = i < 21 ? static_cast<unsigned>(i + 1) : static_cast<unsigned>(i == 21 ? OpcUaType_DataValue : OpcUaType_DiagnosticInfo);
        // The expected number is i + 1 for the first 21 names. It cannot continue from there
        // because ExtensionObject takes number 22, so DataValue and DiagnosticInfo use their
        // constants.
        EXPECT_EQ(scalar.Value.Datatype, type) << names[i];
        EXPECT_EQ(scalar.Value.ArrayType, OpcUa_VariantArrayType_Scalar) << names[i];
        EXPECT_EQ(array.Value.Datatype, type) << names[i];
        EXPECT_EQ(array.Value.ArrayType, OpcUa_VariantArrayType_Array) << names[i];
        EXPECT_GE(array.Value.Value.Array.Length, 2) << names[i];
    }
    EXPECT_EQ(results[0].Value.Value.Boolean, OpcUa_True);
    // Index 22 is the scalar String, 2 * 11. Its last three letters take two UTF-8 bytes each, so
    // the comparison shows that text outside ASCII comes through unchanged.
    EXPECT_EQ(toStd(results[22].Value.Value.String), "Kestrova \xc3\xa4\xc3\xb6\xc3\xbc");
    // Name 22 is DiagnosticInfo, so its scalar is result 44 and its array result 45. The variant
    // holds this type by pointer, hence the null check before its fields are read.
    const OpcUa_DiagnosticInfo* info = results[2 * 22].Value.Value.DiagnosticInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SymbolicId, 3);
    EXPECT_EQ(toStd(info->AdditionalInfo), "info");
    ASSERT_EQ(results[2 * 22 + 1].Value.Value.Array.Length, 2);
    EXPECT_EQ(results[2 * 22 + 1].Value.Value.Array.Value.DiagnosticInfoArray[1].LocalizedText, 1);
    // Counted from the end because the two extra ids were appended after the pairs: n - 2 is
    // Array.Variant and n - 1 is Point.
    const OpcUa_DataValue& variants = results[n - 2];
    EXPECT_EQ(variants.Value.Datatype, OpcUaType_Variant);
    ASSERT_EQ(variants.Value.Value.Array.Length, 2);
    // Each element of a variant array is a variant with its own type, so the value is read from
    // the element's union and not from a typed array.
    EXPECT_EQ(variants.Value.Value.Array.Value.VariantArray[0].Value.Int32, 7);
    // the custom structure arrives as an extension object with its binary body
    const OpcUa_DataValue& point = results[n - 1];
    ASSERT_EQ(point.Value.Datatype, OpcUaType_ExtensionObject);
    ASSERT_NE(point.Value.Value.ExtensionObject, nullptr);
    // The client has no decoder registered for this structure, so the body stays as raw bytes. A
    // type the stack knows would arrive as a decoded object, like the notifications and history
    // above.
    EXPECT_EQ(point.Value.Value.ExtensionObject->Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    // The expected body length is 31 bytes in total.
    EXPECT_EQ(point.Value.Value.ExtensionObject->Body.Binary.Length, 8 + 8 + 4 + 7 + 4);
    freeArray(results, n, OpcUa_DataValue_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

}  // namespace

namespace {

// The server's operation limits are set from its command line.
TEST(ServicesLimits, ServerHonoursConfiguredReadLimit)
{
    std::string error;
    // Starts a server of its own, since the limit is fixed at start-up and a low one would break
    // the larger reads of the other tests. It is declared before the channel and session, so it is
    // destroyed after them.
    auto server = kestrova::test::TestServer::start({"--max-nodes-per-read", "10"}, &error);
    ASSERT_TRUE(server) << error;
    Channel ch;
    ASSERT_EQ(ch.connect(server->endpointUrl()), OpcUa_Good);
    Session s;
    ASSERT_EQ(s.open(ch, server->endpointUrl()), OpcUa_Good);
    OpcUa_DataValue limit;
    // This reads a single node, which stays within the limit, and shows that the option reached
    // the server before the limit itself is tried.
    ASSERT_EQ(readValue(s, numericId(0, 11705), &limit), OpcUa_Good);  // OperationLimits.MaxNodesPerRead
    EXPECT_EQ(limit.Value.Value.UInt32, 10u);
    OpcUa_DataValue_Clear(&limit);

    // Eleven is one more than the configured 10, the smallest request that must be refused.
    std::vector<OpcUa_ReadValueId> nodes(11);
    for (auto& n : nodes) {
        OpcUa_ReadValueId_Initialize(&n);
        n.NodeId = numericId(0, 2258);
        n.AttributeId = 13;
    }
    OpcUa_RequestHeader h = s.header();
    OpcUa_ResponseHeader rh;
    OpcUa_Int32 n = 0, nDiag = 0;
    OpcUa_DataValue* results = nullptr;
    OpcUa_DiagnosticInfo* diag = nullptr;
    // The call itself is Good because a response arrived and was decoded. The refusal is in the
    // header and covers the whole request: no value is returned, not even for the first ten nodes.
    ASSERT_EQ(OpcUa_ClientApi_Read(ch, &h, 0.0, OpcUa_TimestampsToReturn_Neither, 11, nodes.data(), &rh, &n, &results, &nDiag,
                                   &diag),
              OpcUa_Good);
    EXPECT_EQ(rh.ServiceResult, OpcUa_BadTooManyOperations);
    EXPECT_EQ(n, 0);
    freeArray(results, n, OpcUa_DataValue_Clear);
    freeArray(diag, nDiag, OpcUa_DiagnosticInfo_Clear);
    OpcUa_ResponseHeader_Clear(&rh);
}

}  // namespace
