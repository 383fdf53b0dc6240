// Every synchronous service against the test server, with small operation limits: requests
// cut into chunks, requests refused before they are sent, and browsing with continuation points.
#include <algorithm>

#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include "session_fixture.h"
#include "testpaths.h"

using namespace sessiontest;
using kestrova::test::TestServer;

namespace {

// One server serves the whole suite while each test gets a session of its own. The server runs
// with limits small enough for a handful of nodes to exceed them, and the tests compare the
// requests in its log with the parts they expect.
class Services : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        // The request lists expected below follow from these numbers: with 5 nodes per read, 11
        // nodes go out as 5, 5 and 1. The two extensions add the nodes with odd answers and the
        // SplitFault.Plan node. The pointer is released from its owner because a static member
        // keeps it until TearDownTestSuite.
        server_ = startServer(serverOptions("server", {"--max-nodes-per-read", "5", "--max-nodes-per-write", "3",
                                                       "--max-nodes-per-browse", "3", "--max-nodes-per-method-call", "2",
                                                       "--max-nodes-per-register-nodes", "2", "--max-nodes-per-translate",
                                                       "2", "--extension",
                                                       KESTROVA_SOURCE_DIR + "/tests/server/hostile_nodes.js",
                                                       "--extension",
                                                       KESTROVA_SOURCE_DIR + "/tests/server/split_faults.js"}))
                      .release();
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when the server did not start.
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
        // and session_ without checking them again.
        ASSERT_TRUE(server_);
        connectSession();
    }
    // Apart from SetUp because a test whose connection was cut calls it again to go on with the
    // same session object.
    void connectSession()
    {
        SessionConnectInfo info = makeConnectInfo();
        // No watchdog reads of the session thread between the requests the tests count.
        info.WatchdogTime = 600000;
        SessionSecurityInfo security;
        UaStatus status = session_.connect(UaString(server_->endpointUrl().c_str()), info, security, nullptr);
        ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    }
    void TearDown() override
    {
        ServiceSettings settings;
        // A test may have disconnected by itself or lost its connection; only a session that is
        // still connected is closed here.
        if (session_.isServerConnected())
        {
            session_.disconnect(settings, OpcUa_True);
        }
    }

    UaNodeId node(const char* id) { return testNode(session_, id); }
    // The requests the server received after `start` entries of its log, without the log read.
    std::vector<std::string> requestsSince(size_t start)
    {
        // Reading the log is itself a request and stands last in what it returns, hence the
        // pop_back. If logLength gave 10 and three reads followed, the log now has 14 entries;
        // without the last, those from index 10 on are the three reads. The min keeps the iterator
        // inside the log when it is shorter than `start`.
        std::vector<std::string> log = requestLog(session_);
        log.pop_back();
        return std::vector<std::string>(log.begin() + (std::ptrdiff_t)std::min(start, log.size()), log.end());
    }
    // Counts its own log read too, so the result is the index of the first request sent
    // afterwards. Take it right before the call under test.
    size_t logLength() { return requestLog(session_).size(); }

    // Static because gtest creates a new fixture object for each test, while the server has to
    // outlive them.
    static TestServer* server_;
    UaSession session_;
    ServiceSettings settings_;
};
TestServer* Services::server_ = nullptr;

// Ordered by built-in type number, which the read test relies on: entry i has type i + 1. The
// names also complete the node ids "Scalar.<name>", and the 11 entries are the upper bound for
// loops that index this table.
const char* const kScalarTypes[] = {"Boolean", "SByte", "Byte",  "Int16",  "UInt16", "Int32",
                                    "UInt32",  "Int64", "UInt64", "Float", "Double"};

// Fills one entry of an already allocated list to browse forward along the hierarchical references
// and their subtypes. Only the numeric identifier of the reference type is set; its namespace
// stays at the initial 0, where the standard types live.
void addReference(UaBrowseDescriptions& descriptions, OpcUa_UInt32 index, const UaNodeId& nodeId)
{
    nodeId.copyOut(&descriptions[index].NodeId);
    descriptions[index].BrowseDirection = OpcUa_BrowseDirection_Forward;
    descriptions[index].ReferenceTypeId.Identifier.Numeric = OpcUaId_HierarchicalReferences;
    descriptions[index].IncludeSubtypes = OpcUa_True;
    // 63 sets the six lowest bits, which in OPC UA asks for all fields of a reference description.
    descriptions[index].ResultMask = 63;
}

// Keeps the order of the references, so that comparing two lists also compares the order in which
// the server delivered them.
std::vector<std::string> browseNames(const UaReferenceDescriptions& references)
{
    std::vector<std::string> names;
    for (OpcUa_UInt32 i = 0; i < references.length(); i++)
    {
        names.push_back(UaString(&references[i].BrowseName.Name).utf8Text());
    }
    return names;
}

// Builds a path of a single step from `start` to the child called `name`. The namespace index
// belongs to the name: the same text in another namespace is another child, so callers look the
// index up in the running session.
void fillPath(OpcUa_BrowsePath& path, const UaNodeId& start, OpcUa_UInt16 ns, const char* name)
{
    start.copyOut(&path.StartingNode);
    path.RelativePath.NoOfElements = 1;
    path.RelativePath.Elements = (OpcUa_RelativePathElement*)OpcUa_Memory_Alloc(sizeof(OpcUa_RelativePathElement));
    // The memory comes uninitialised. Initialising it first also leaves the fields not set below
    // at their defaults, among them IsInverse, so the step goes forward.
    OpcUa_RelativePathElement_Initialize(&path.RelativePath.Elements[0]);
    path.RelativePath.Elements[0].ReferenceTypeId.Identifier.Numeric = OpcUaId_HierarchicalReferences;
    path.RelativePath.Elements[0].IncludeSubtypes = OpcUa_True;
    path.RelativePath.Elements[0].TargetName.NamespaceIndex = ns;
    OpcUa_String_AttachCopy(&path.RelativePath.Elements[0].TargetName.Name, name);
}

// Fills a call with the three arguments of the server's Add method, two numbers and a label. It
// answers their sum and a text made of label and sum: 1.5, 2 and "sum" give 3.5 and "sum=3.5".
void fillAddCall(OpcUa_CallMethodRequest& request, const UaNodeId& object, const UaNodeId& method, double a, double b,
                 const char* label)
{
    object.copyOut(&request.ObjectId);
    method.copyOut(&request.MethodId);
    request.NoOfInputArguments = 3;
    request.InputArguments = (OpcUa_Variant*)OpcUa_Memory_Alloc(3 * sizeof(OpcUa_Variant));
    for (int i = 0; i < 3; i++)
    {
        // Makes each variant an empty one before its type and value are set, as the memory from
        // the allocator has no defined content.
        OpcUa_Variant_Initialize(&request.InputArguments[i]);
    }
    // Datatype tells which member of the value is sent, so the two must be changed together.
    request.InputArguments[0].Datatype = OpcUaType_Double;
    request.InputArguments[0].Value.Double = a;
    request.InputArguments[1].Datatype = OpcUaType_Double;
    request.InputArguments[1].Value.Double = b;
    request.InputArguments[2].Datatype = OpcUaType_String;
    OpcUa_String_AttachCopy(&request.InputArguments[2].Value.String, label);
}

} // namespace

TEST_F(Services, LimitsComeFromTheServer)
{
    // The first three are the numbers given to the server in SetUpTestSuite. The remaining values
    // are not fixed by the test, so only bounds are checked.
    EXPECT_EQ(5u, session_.maxNodesPerRead());
    EXPECT_EQ(3u, session_.maxNodesPerBrowse());
    EXPECT_EQ(2u, session_.maxNodesPerMethodCall());
    EXPECT_GT(session_.effectiveMaxByteStringLength(), 0u);
    EXPECT_GE(session_.revisedSessionTimeout(), 30000.0);
    EXPECT_GT(session_.revisedSecureChannelLifetime(), 0u);
}

// 11 nodes against a limit of 5 make three requests, whose answers the client has to join into one
// list in the order of the nodes.
TEST_F(Services, ReadOfElevenNodesGoesOutAsThreeRequestsInOrder)
{
    const OpcUa_UInt32 count = 11;
    UaReadValueIds ids;
    ids.allocate(count);
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        node((std::string("Scalar.") + kScalarTypes[i]).c_str()).copyOut(&ids[i].NodeId);
        // Attribute 13 is the Value attribute in OPC UA.
        ids[i].AttributeId = 13;
    }
    size_t start = logLength();
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session_.read(settings_, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    // A log entry is the service name with the number of its operations, so this checks both the
    // number of requests and how they were cut.
    EXPECT_EQ((std::vector<std::string>{"Read 5", "Read 5", "Read 1"}), requestsSince(start));
    ASSERT_EQ(count, values.length());
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        EXPECT_TRUE(OpcUa_IsGood(values[i].StatusCode)) << i;
        // Boolean is built-in type 1, SByte 2, ... Double 11.
        EXPECT_EQ(i + 1, values[i].Value.Datatype) << kScalarTypes[i];
    }
    // Entry 5 is the first of the second part and entry 10 the whole third part, so a part joined
    // at the wrong place would show in these two values.
    EXPECT_EQ(-2000000000, values[5].Value.Value.Int32);
    EXPECT_DOUBLE_EQ(3.14159, values[10].Value.Value.Double);
    // The settings are also an output: the call stores the time of the server's response in them.
    EXPECT_FALSE(settings_.ResponseTimestamp.isNull());
}

// The seven entries write 100 to 106 to the same node. The value left at the end therefore tells
// which write came last, which makes the order of the parts visible.
TEST_F(Services, WriteIsCutIntoChunksAndKeepsTheOrder)
{
    const OpcUa_UInt32 count = 7;
    UaWriteValues values;
    values.allocate(count);
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        node("Writable.Int32").copyOut(&values[i].NodeId);
        values[i].AttributeId = 13;
        values[i].Value.Value.Datatype = OpcUaType_Int32;
        values[i].Value.Value.Value.Int32 = (OpcUa_Int32)(100 + i);
    }
    size_t start = logLength();
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session_.write(settings_, values, results, diagnostics);
    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    EXPECT_EQ((std::vector<std::string>{"Write 3", "Write 3", "Write 1"}), requestsSince(start));
    ASSERT_EQ(count, results.length());
    for (OpcUa_UInt32 i = 0; i < count; i++)
    {
        EXPECT_TRUE(OpcUa_IsGood(results[i])) << i;
    }
    UaVariant value;
    ASSERT_TRUE(readValue(session_, node("Writable.Int32"), value).isGood());
    // 106 is the value of the seventh entry, sent alone in the third request; had the parts gone
    // out in another order, 102 or 105 would be left.
    EXPECT_EQ(106, ((const OpcUa_Variant*)value)->Value.Int32);

    // A value of the wrong type is refused per node, not for the call.
    values.setLength(1);
    // After setLength(1) the first entry still names Writable.Int32; changing the type tag is
    // enough to make its value unfit for the node.
    values[0].Value.Value.Datatype = OpcUaType_Boolean;
    ASSERT_TRUE(session_.write(settings_, values, results, diagnostics).isGood());
    // `results` held seven entries from the first call: it is replaced, not added to.
    ASSERT_EQ(1u, results.length());
    EXPECT_TRUE(OpcUa_IsBad(results[0]));
}

// Three items against a limit of 2 give requests of 2 and 1 for each of the three services. The
// unknown child stands in the middle, so the result of "Arrays" must come from the second request
// and still land at index 2.
TEST_F(Services, TranslateRegisterAndUnregisterAreCutIntoChunks)
{
    OpcUa_UInt16 ns = (OpcUa_UInt16)namespaceIndex(session_, TestServer::kNamespaceUri);
    UaBrowsePaths paths;
    paths.allocate(3);
    fillPath(paths[0], node("Kestrova"), ns, "Scalars");
    fillPath(paths[1], node("Kestrova"), ns, "NoSuchChild");
    fillPath(paths[2], node("Kestrova"), ns, "Arrays");
    size_t start = logLength();
    UaBrowsePathResults pathResults;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(session_.translateBrowsePathsToNodeIds(settings_, paths, pathResults, diagnostics).isGood());
    EXPECT_EQ((std::vector<std::string>{"TranslateBrowsePathsToNodeIds 2", "TranslateBrowsePathsToNodeIds 1"}),
              requestsSince(start));
    ASSERT_EQ(3u, pathResults.length());
    // Must stop the test on a Bad result, since the next line reads the first target, which a
    // failed path need not have.
    ASSERT_TRUE(OpcUa_IsGood(pathResults[0].StatusCode));
    EXPECT_EQ(node("Scalars"), UaNodeId(pathResults[0].Targets[0].TargetId.NodeId));
    EXPECT_TRUE(OpcUa_IsBad(pathResults[1].StatusCode));
    ASSERT_TRUE(OpcUa_IsGood(pathResults[2].StatusCode));
    EXPECT_EQ(node("Arrays"), UaNodeId(pathResults[2].Targets[0].TargetId.NodeId));

    UaNodeIdArray nodes;
    nodes.allocate(3);
    // The ids are filled before the log is measured again, so that only the registering counts as
    // new.
    node("Scalar.Int32").copyOut(&nodes[0]);
    node("Scalar.Double").copyOut(&nodes[1]);
    node("Scalar.String").copyOut(&nodes[2]);
    start = logLength();
    UaNodeIdArray registered;
    ASSERT_TRUE(session_.registerNodes(settings_, nodes, registered).isGood());
    EXPECT_EQ((std::vector<std::string>{"RegisterNodes 2", "RegisterNodes 1"}), requestsSince(start));
    ASSERT_EQ(3u, registered.length());
    // The registered ids read like the nodes they stand for.
    UaVariant value;
    // Uses the id the server returned for the second node, not the original; a Double shows that
    // the ids came back in the order of the nodes.
    ASSERT_TRUE(readValue(session_, UaNodeId(registered[1]), value).isGood());
    EXPECT_EQ(OpcUaType_Double, ((const OpcUa_Variant*)value)->Datatype);
    start = logLength();
    // Passes the ids received from registerNodes, as the server gave these out for the registered
    // nodes.
    ASSERT_TRUE(session_.unregisterNodes(settings_, registered).isGood());
    EXPECT_EQ((std::vector<std::string>{"UnregisterNodes 2", "UnregisterNodes 1"}), requestsSince(start));
}

// Browse, BrowseNext and Call are not cut into parts as read and write are. Above the limit the
// client answers BadTooManyOperations itself, and the server's log must show that nothing was
// sent.
TEST_F(Services, OverLimitRequestsThatCannotBeSplitAreRefusedUnsent)
{
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    UaBrowseDescriptions descriptions;
    // One more than the 3 nodes per browse the server allows.
    descriptions.allocate(4);
    for (OpcUa_UInt32 i = 0; i < 4; i++)
    {
        addReference(descriptions, i, node("Kestrova"));
    }
    size_t start = logLength();
    UaBrowseResults results;
    UaDiagnosticInfos diagnostics;
    EXPECT_EQ(OpcUa_BadTooManyOperations,
              session_.browseList(settings_, view, 0, descriptions, results, diagnostics).statusCode());
    // Four empty points are enough here: their number exceeds the browse limit, which BrowseNext
    // shares, and the call is refused before their content matters.
    UaByteStringArray points;
    points.allocate(4);
    EXPECT_EQ(OpcUa_BadTooManyOperations,
              session_.browseListNext(settings_, OpcUa_True, points, results, diagnostics).statusCode());
    UaCallMethodRequests calls;
    // One more than the 2 methods per call the server allows.
    calls.allocate(3);
    for (OpcUa_UInt32 i = 0; i < 3; i++)
    {
        fillAddCall(calls[i], node("Kestrova"), node("Add"), i, 1, "n");
    }
    UaCallMethodResults callResults;
    EXPECT_EQ(OpcUa_BadTooManyOperations, session_.callList(settings_, calls, callResults, diagnostics).statusCode());
    // Checked before the calls below, which do reach the server and would fill the log.
    EXPECT_TRUE(requestsSince(start).empty()) << ::testing::PrintToString(requestsSince(start));

    // At the limit they go out.
    descriptions.setLength(3);
    ASSERT_TRUE(session_.browseList(settings_, view, 0, descriptions, results, diagnostics).isGood());
    EXPECT_EQ(3u, results.length());
    // Drops the last request and leaves two, exactly the limit; the entries that stay keep their
    // arguments.
    calls.setLength(2);
    ASSERT_TRUE(session_.callList(settings_, calls, callResults, diagnostics).isGood());
    ASSERT_EQ(2u, callResults.length());
    ASSERT_EQ(2, callResults[1].NoOfOutputArguments);
    // The second call has a = 1 from its index and b = 1, which makes 2.
    EXPECT_DOUBLE_EQ(2.0, callResults[1].OutputArguments[0].Value.Double);
}

// The eight services get an empty list each. BadNothingToDo is also what an OPC UA server answers
// to a request without operations, so a caller meets the same code either way.
TEST_F(Services, EmptyRequestsAreNothingToDo)
{
    UaDiagnosticInfos diagnostics;
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    UaDataValues values;
    UaBrowseResults browseResults;
    UaStatusCodeArray results;
    UaBrowsePathResults pathResults;
    UaNodeIdArray nodes;
    UaCallMethodResults callResults;
    EXPECT_EQ(OpcUa_BadNothingToDo,
              session_.read(settings_, 0, OpcUa_TimestampsToReturn_Both, UaReadValueIds(), values, diagnostics).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo, session_.write(settings_, UaWriteValues(), results, diagnostics).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo,
              session_.browseList(settings_, view, 0, UaBrowseDescriptions(), browseResults, diagnostics).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo,
              session_.browseListNext(settings_, OpcUa_False, UaByteStringArray(), browseResults, diagnostics).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo,
              session_.translateBrowsePathsToNodeIds(settings_, UaBrowsePaths(), pathResults, diagnostics).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo, session_.registerNodes(settings_, UaNodeIdArray(), nodes).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo, session_.unregisterNodes(settings_, UaNodeIdArray()).statusCode());
    EXPECT_EQ(OpcUa_BadNothingToDo, session_.callList(settings_, UaCallMethodRequests(), callResults, diagnostics).statusCode());
}

// Browses once without paging to get the reference list, then again in pages of 5, and compares
// the two. The 24 references make four pages of 5 and one of 4.
TEST_F(Services, BrowseFollowsContinuationPointsToTheEnd)
{
    BrowseParameters all;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    ASSERT_TRUE(session_.browse(settings_, node("Scalars"), all, continuationPoint, references).isGood());
    // A missing byte string may have a negative length and an empty one has 0; both mean that
    // there is no point left, so the test asks only whether the length is above 0.
    EXPECT_EQ(0, continuationPoint.length() > 0 ? 1 : 0);
    std::vector<std::string> expected = browseNames(references);
    ASSERT_EQ(24u, expected.size());

    BrowseParameters paged;
    paged.maxReferencesToReturn = 5;
    ASSERT_TRUE(session_.browse(settings_, node("Scalars"), paged, continuationPoint, references).isGood());
    std::vector<std::string> collected = browseNames(references);
    EXPECT_EQ(5u, collected.size());
    int pages = 1;
    // The bound of 20 pages ends the loop should the point never become empty; the test then fails
    // on the comparison instead of hanging.
    while (continuationPoint.length() > 0 && pages < 20)
    {
        // The call replaces both arguments: the references become those of the new page alone,
        // which is why they are gathered in `collected`, and the point becomes the one for the
        // next page, or empty after the last.
        ASSERT_TRUE(session_.browseNext(settings_, OpcUa_False, continuationPoint, references).isGood());
        std::vector<std::string> page = browseNames(references);
        collected.insert(collected.end(), page.begin(), page.end());
        pages++;
    }
    // Comparing the whole lists finds a reference that is lost, doubled or out of order at a page
    // break.
    EXPECT_EQ(expected, collected);
    EXPECT_EQ(5, pages);
}

TEST_F(Services, ReleasedContinuationPointIsGoneOnTheServer)
{
    BrowseParameters paged;
    paged.maxReferencesToReturn = 5;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    ASSERT_TRUE(session_.browse(settings_, node("Scalars"), paged, continuationPoint, references).isGood());
    // With 24 references and pages of 5 there is more to fetch; without a point there would be
    // nothing to release.
    ASSERT_GT(continuationPoint.length(), 0);
    // The release below empties the caller's point, so a copy is needed to ask the server for the
    // same point again.
    UaByteString kept = continuationPoint;
    // OpcUa_True asks the server to drop the point instead of delivering the next page, hence a
    // Good status without references.
    ASSERT_TRUE(session_.browseNext(settings_, OpcUa_True, continuationPoint, references).isGood());
    EXPECT_EQ(0u, references.length());
    EXPECT_EQ(0, continuationPoint.length() > 0 ? 1 : 0);
    // The caller's point is emptied also when the call fails.
    EXPECT_EQ(OpcUa_BadContinuationPointInvalid,
              session_.browseNext(settings_, OpcUa_False, kept, references).statusCode());
    EXPECT_EQ(0, kept.length() > 0 ? 1 : 0);
}

// A server may answer a page with no references but a continuation point; the point is handed
// back, so the rest can still be fetched (and the server's point released).
TEST_F(Services, ContinuationPointOfAnEmptyPageIsHandedBack)
{
    BrowseParameters paged;
    paged.maxReferencesToReturn = 2;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    ASSERT_TRUE(session_.browse(settings_, node("Inspect.Paged"), paged, continuationPoint, references).isGood());
    EXPECT_EQ(0u, references.length());
    // An empty page must not be taken for the end of the list. The loop below therefore goes on as
    // long as there is a point, whatever number of references came with it.
    ASSERT_GT(continuationPoint.length(), 0);
    std::vector<std::string> rest;
    while (continuationPoint.length() > 0 && rest.size() < 20)
    {
        ASSERT_TRUE(session_.browseNext(settings_, OpcUa_False, continuationPoint, references).isGood());
        std::vector<std::string> page = browseNames(references);
        rest.insert(rest.end(), page.begin(), page.end());
    }
    // Four references at no more than 2 a page need at least two further pages, so the point has
    // to survive more than one step after the empty page.
    EXPECT_EQ((std::vector<std::string>{"Item3", "Item4", "Item5", "Item6"}), rest);
}

// Browses two nodes in one request and follows both with a shared list of points. With 24
// references each and 10 a page, browseList brings 10 and two rounds of browseListNext bring 10
// and 4.
TEST_F(Services, BrowseListAndBrowseListNext)
{
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    UaBrowseDescriptions descriptions;
    descriptions.allocate(2);
    addReference(descriptions, 0, node("Scalars"));
    addReference(descriptions, 1, node("Arrays"));
    UaBrowseResults results;
    UaDiagnosticInfos diagnostics;
    ASSERT_TRUE(session_.browseList(settings_, view, 10, descriptions, results, diagnostics).isGood());
    ASSERT_EQ(2u, results.length());
    UaByteStringArray points;
    points.allocate(2);
    size_t counts[2] = {0, 0};
    for (OpcUa_UInt32 i = 0; i < 2; i++)
    {
        EXPECT_EQ(10, results[i].NoOfReferences);
        counts[i] += (size_t)results[i].NoOfReferences;
        // The points are copied out because `results` is overwritten by the next call, while
        // `points` is the input of that call.
        OpcUa_ByteString_CopyTo(&results[i].ContinuationPoint, &points[i]);
    }
    // Two rounds are expected; the bound of five only ends the loop if the points do not become
    // empty.
    for (int round = 0; round < 5 && points.length() > 0; round++)
    {
        ASSERT_TRUE(session_.browseListNext(settings_, OpcUa_False, points, results, diagnostics).isGood());
        ASSERT_EQ(2u, results.length());
        for (OpcUa_UInt32 i = 0; i < 2; i++)
        {
            // The count is signed and may be negative for a missing array; cast to size_t, a
            // negative number would become a huge one.
            if (results[i].NoOfReferences > 0)
            {
                counts[i] += (size_t)results[i].NoOfReferences;
            }
            // Releases the point just used before the new one is copied over it; otherwise its
            // memory would be lost.
            OpcUa_ByteString_Clear(&points[i]);
            OpcUa_ByteString_CopyTo(&results[i].ContinuationPoint, &points[i]);
        }
        // Both entries can stay in the list for each round because the two nodes have the same
        // number of references and finish together.
        if (points[0].Length <= 0 && points[1].Length <= 0)
        {
            break;
        }
    }
    EXPECT_EQ(24u, counts[0]);
    EXPECT_EQ(24u, counts[1]);
}

// The same input and output objects serve three calls: one that succeeds, one with an argument of
// the wrong type and one to an unknown method. Reusing them shows that a failed call leaves no
// outputs of the earlier one.
TEST_F(Services, CallDeliversOutputsAndTheMethodsOwnStatus)
{
    MethodCallInput input;
    input.objectId = node("Kestrova");
    input.methodId = node("Add");
    // Used only to build the arguments with fillAddCall; they are then copied into the input of
    // the single call.
    UaCallMethodRequests request;
    request.allocate(1);
    fillAddCall(request[0], input.objectId, input.methodId, 1.5, 2, "sum");
    input.inputArguments.copyFromRaw(request[0].NoOfInputArguments, request[0].InputArguments);
    MethodCallOutput output;
    ASSERT_TRUE(session_.call(settings_, input, output).isGood());
    EXPECT_TRUE(output.status.isGood());
    ASSERT_EQ(2u, output.outputArguments.length());
    EXPECT_DOUBLE_EQ(3.5, output.outputArguments[0].Value.Double);
    EXPECT_EQ(UaString("sum=3.5"), UaString(&output.outputArguments[1].Value.String));

    // Arguments of the wrong type: the method's status is the call's, the per-argument results
    // still arrive.
    OpcUa_Variant_Clear(&input.inputArguments[0]);
    input.inputArguments[0].Datatype = OpcUaType_String;
    OpcUa_String_AttachCopy(&input.inputArguments[0].Value.String, "not a number");
    UaStatus status = session_.call(settings_, input, output);
    EXPECT_TRUE(status.isBad());
    // A failure of the method shows in both places, as the return value and in the output, so a
    // caller may look at either.
    EXPECT_EQ(status.statusCode(), output.status.statusCode());
    // The per-argument results are checked only when the server sent them. There must then be one
    // for each of the three arguments, with the unfit first one Bad.
    if (output.inputArgumentResults.length() > 0)
    {
        ASSERT_EQ(3u, output.inputArgumentResults.length());
        EXPECT_TRUE(OpcUa_IsBad(output.inputArgumentResults[0]));
    }
    // The successful call above left two outputs here, so 0 shows that they were removed.
    EXPECT_EQ(0u, output.outputArguments.length());

    // An unknown method.
    input.methodId = node("NoSuchMethod");
    EXPECT_TRUE(session_.call(settings_, input, output).isBad());
}

// The argument lists of a method, or a Bad status and both lists empty: a failure never looks
// like a method without arguments.
TEST_F(Services, ReadMethodArguments)
{
    // One node with the status and the argument names expected for it. A Bad status goes with two
    // empty lists, also where one of them could be read.
    struct Case
    {
        const char* node;
        OpcUa_StatusCode status;
        std::vector<const char*> inputs;
        std::vector<const char*> outputs;
    };
    const std::vector<Case> cases = {
        {"Add", OpcUa_Good, {"a", "b", "label"}, {"sum", "text"}},
        {"Inspect.WhoAmI", OpcUa_Good, {}, {"user"}},
        // A node without argument properties.
        {"Kestrova", OpcUa_Good, {}, {}},
        {"NoSuchMethod", OpcUa_BadNodeIdUnknown, {}, {}},
        // The inputs cannot be read, the outputs could.
        {"Hostile.Args.Unreadable", OpcUa_BadUserAccessDenied, {}, {}},
        // The inputs are read, the outputs are no Argument array.
        {"Hostile.Args.NotArguments", OpcUa_BadTypeMismatch, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.node);
        // Lists filled by an earlier call are emptied whatever the answer.
        UaArguments inputs;
        UaArguments outputs;
        // Add fills the lists with three inputs and two outputs, so the rows that expect none show
        // that old entries are removed.
        ASSERT_TRUE(session_.readMethodArguments(settings_, node("Add"), inputs, outputs).isGood());
        UaStatus status = session_.readMethodArguments(settings_, node(c.node), inputs, outputs);
        EXPECT_EQ(c.status, status.statusCode()) << status.displayText().utf8Text();
        // These two must stop the test on a mismatch, as the loops below index the lists by the
        // expected sizes.
        ASSERT_EQ(c.inputs.size(), inputs.length());
        ASSERT_EQ(c.outputs.size(), outputs.length());
        for (size_t i = 0; i < c.inputs.size(); i++)
        {
            EXPECT_EQ(UaString(c.inputs[i]), UaString(&inputs[(OpcUa_UInt32)i].Name));
        }
        for (size_t i = 0; i < c.outputs.size(); i++)
        {
            EXPECT_EQ(UaString(c.outputs[i]), UaString(&outputs[(OpcUa_UInt32)i].Name));
        }
    }
    UaArguments inputs;
    UaArguments outputs;
    ASSERT_TRUE(session_.readMethodArguments(settings_, node("Add"), inputs, outputs).isGood());
    // The third input is the label: besides the names, the data type of an argument has to come
    // through, here String from namespace 0.
    EXPECT_EQ(UaNodeId(OpcUaId_String, 0), UaNodeId(inputs[2].DataType));
}

TEST_F(Services, FindServersAndGetEndpointsInBothForms)
{
    UaApplicationDescriptions servers;
    ASSERT_TRUE(session_.findServers(settings_, servers).isGood());
    ASSERT_GE(servers.length(), 1u);
    EXPECT_EQ(UaString(TestServer::kNamespaceUri), UaString(&servers[0].ApplicationUri));
    UaStringArray locales;
    UaStringArray uris;
    uris.allocate(1);
    // A server URI that matches no server: the call is still Good and the list becomes empty,
    // although it held at least one entry from the call before.
    OpcUa_String_AttachCopy(&uris[0], "urn:nobody");
    ASSERT_TRUE(session_.findServers(settings_, locales, uris, servers).isGood());
    EXPECT_EQ(0u, servers.length());

    UaEndpointDescriptions endpoints;
    ASSERT_TRUE(session_.getEndpoints(settings_, endpoints).isGood());
    // None plus four policies in two modes.
    EXPECT_EQ(9u, endpoints.length());
    UaStringArray profiles;
    profiles.allocate(1);
    // The filter names the binary TCP transport, which all nine endpoints use, so the number stays
    // the same.
    OpcUa_String_AttachCopy(&profiles[0], "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    ASSERT_TRUE(session_.getEndpoints(settings_, locales, profiles, endpoints).isGood());
    EXPECT_EQ(9u, endpoints.length());
    EXPECT_FALSE(settings_.ResponseTimestamp.isNull());
}

TEST_F(Services, ServicesAfterDisconnectAreRefused)
{
    ServiceSettings settings;
    ASSERT_TRUE(session_.disconnect(settings, OpcUa_True).isGood());
    UaReadValueIds ids;
    // One entry, so that the refusal comes from the closed connection and not from an empty
    // request, which gives BadNothingToDo.
    ids.allocate(1);
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    EXPECT_EQ(OpcUa_BadConnectionClosed,
              session_.read(settings_, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics).statusCode());
    BrowseParameters parameters;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    // browse reports another status than read for the same closed session, so code that looks for
    // a lost connection cannot rely on BadConnectionClosed alone. Node 85 in namespace 0 is the
    // standard Objects folder.
    EXPECT_EQ(OpcUa_BadInternalError,
              session_.browse(settings_, UaNodeId(85, 0), parameters, continuationPoint, references).statusCode());
}

namespace {

// What one service call handed back: its status and how many results and diagnostics it left.
struct Outcome
{
    UaStatus status;
    OpcUa_UInt32 results = 0;
    OpcUa_UInt32 diagnostics = 0;
};

} // namespace

// One answer of a call made in parts is spoiled by the server (a Bad or Uncertain service result,
// a result missing, diagnostics of the wrong count): the whole call fails and hands back nothing,
// also not the parts that were answered well.
TEST_F(Services, ASpoiledAnswerFailsTheWholeCall)
{
    OpcUa_UInt16 ns = (OpcUa_UInt16)namespaceIndex(session_, TestServer::kNamespaceUri);
    // Makes one call of the named service and reports what it left behind. Services that can be
    // cut get enough items for three requests: 11 reads, 7 writes and 5 of the others. Browse and
    // Call stay at their limits of 3 and 2 and go out as one. The names must match those used in
    // the plans.
    auto run = [&](const std::string& service) {
        Outcome out;
        UaDiagnosticInfos diagnostics;
        // The out arrays hold something from before: the failed call must empty them.
        ServiceSettings settings;
        // Sets the ten bits OPC UA defines for diagnostics at service and operation level, so that
        // the server is asked for diagnostics and their number can be checked too.
        settings.ReturnDiagnostics = 0x3FF;
        if (service == "Read")
        {
            UaReadValueIds ids;
            ids.allocate(11);
            for (OpcUa_UInt32 i = 0; i < 11; i++)
            {
                node((std::string("Scalar.") + kScalarTypes[i]).c_str()).copyOut(&ids[i].NodeId);
                ids[i].AttributeId = 13;
            }
            UaDataValues values;
            // Two old entries, a number that neither a failed call (0) nor a complete one (11)
            // leaves.
            values.allocate(2);
            out.status = session_.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics);
            out.results = values.length();
        }
        else if (service == "Write")
        {
            UaWriteValues values;
            values.allocate(7);
            for (OpcUa_UInt32 i = 0; i < 7; i++)
            {
                node("Writable.Int32").copyOut(&values[i].NodeId);
                values[i].AttributeId = 13;
                values[i].Value.Value.Datatype = OpcUaType_Int32;
                values[i].Value.Value.Value.Int32 = (OpcUa_Int32)i;
            }
            UaStatusCodeArray results;
            results.allocate(2);
            out.status = session_.write(settings, values, results, diagnostics);
            out.results = results.length();
        }
        else if (service == "TranslateBrowsePathsToNodeIds")
        {
            UaBrowsePaths paths;
            paths.allocate(5);
            for (OpcUa_UInt32 i = 0; i < 5; i++)
            {
                // Alternates between two children that exist, so that without a plan each of the
                // five paths resolves.
                fillPath(paths[i], node("Kestrova"), ns, i % 2 ? "Arrays" : "Scalars");
            }
            UaBrowsePathResults results;
            results.allocate(2);
            out.status = session_.translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
            out.results = results.length();
        }
        else if (service == "RegisterNodes" || service == "UnregisterNodes")
        {
            UaNodeIdArray nodes;
            nodes.allocate(5);
            for (OpcUa_UInt32 i = 0; i < 5; i++)
            {
                node((std::string("Scalar.") + kScalarTypes[i]).c_str()).copyOut(&nodes[i]);
            }
            UaNodeIdArray registered;
            registered.allocate(2);
            out.status = service == "RegisterNodes" ? session_.registerNodes(settings, nodes, registered)
                                                    : session_.unregisterNodes(settings, nodes);
            // Unregistering has no result list, so it reports 0 and is judged by its status alone.
            out.results = service == "RegisterNodes" ? registered.length() : 0;
        }
        else if (service == "Browse")
        {
            OpcUa_ViewDescription view;
            OpcUa_ViewDescription_Initialize(&view);
            UaBrowseDescriptions descriptions;
            descriptions.allocate(3);
            for (OpcUa_UInt32 i = 0; i < 3; i++)
            {
                addReference(descriptions, i, node("Kestrova"));
            }
            UaBrowseResults results;
            results.allocate(2);
            out.status = session_.browseList(settings, view, 0, descriptions, results, diagnostics);
            out.results = results.length();
        }
        else if (service == "Call")
        {
            UaCallMethodRequests calls;
            calls.allocate(2);
            for (OpcUa_UInt32 i = 0; i < 2; i++)
            {
                fillAddCall(calls[i], node("Kestrova"), node("Add"), i, 1, "n");
            }
            UaCallMethodResults results;
            results.allocate(2);
            out.status = session_.callList(settings, calls, results, diagnostics);
            out.results = results.length();
        }
        // Stays 0 for registering and unregistering, which hand back no diagnostics list.
        out.diagnostics = diagnostics.length();
        return out;
    };
    // Tells the server which answer to spoil by writing a text such as "Read 2 short" to
    // SplitFault.Plan: the service, the number of the request counted from 1 and the kind of
    // fault. A failed ASSERT leaves only this lambda, so the test is marked as failed but goes on.
    auto plan = [&](const std::string& text) {
        UaWriteValues values;
        values.allocate(1);
        node("SplitFault.Plan").copyOut(&values[0].NodeId);
        values[0].AttributeId = 13;
        values[0].Value.Value.Datatype = OpcUaType_String;
        OpcUa_String_AttachCopy(&values[0].Value.Value.Value.String, text.c_str());
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        // Settings of its own without diagnostics, so this write does not depend on what the call
        // under test asks for.
        ServiceSettings settings;
        ASSERT_TRUE(session_.write(settings, values, results, diagnostics).isGood());
        ASSERT_EQ(1u, results.length());
        ASSERT_TRUE(OpcUa_IsGood(results[0]));
    };

    struct Case
    {
        const char* service;
        int request; // which request of the call is spoiled
        const char* fault;
        // Good cannot be the result of a spoiled call, so it serves as a mark here: any Bad status
        // will do.
        OpcUa_StatusCode status;
    };
    const OpcUa_StatusCode uncertain = OpcUa_UncertainNoCommunicationLastUsableValue;
    const Case cases[] = {
        // Read of 11 goes out as 5, 5, 1; write of 7 as 3, 3, 1; the others of 5 as 2, 2, 1.
        {"Read", 1, "bad", OpcUa_BadTooManyOperations},
        {"Read", 2, "bad", OpcUa_BadTooManyOperations},
        {"Read", 3, "bad", OpcUa_BadTooManyOperations},
        {"Read", 2, "uncertain", uncertain},
        {"Read", 3, "short", OpcUa_BadStructureMissing},
        {"Read", 2, "diag", OpcUa_BadStructureMissing},
        {"Write", 2, "bad", OpcUa_BadTooManyOperations},
        {"Write", 3, "uncertain", uncertain},
        {"Write", 2, "short", OpcUa_BadStructureMissing},
        {"Write", 2, "diag", OpcUa_BadStructureMissing},
        {"TranslateBrowsePathsToNodeIds", 2, "bad", OpcUa_BadTooManyOperations},
        {"TranslateBrowsePathsToNodeIds", 3, "uncertain", uncertain},
        {"TranslateBrowsePathsToNodeIds", 2, "short", OpcUa_BadStructureMissing},
        {"TranslateBrowsePathsToNodeIds", 2, "diag", OpcUa_BadStructureMissing},
        {"RegisterNodes", 2, "bad", OpcUa_BadTooManyOperations},
        {"RegisterNodes", 3, "uncertain", uncertain},
        {"RegisterNodes", 2, "short", OpcUa_BadStructureMissing},
        {"UnregisterNodes", 2, "bad", OpcUa_BadTooManyOperations},
        {"UnregisterNodes", 3, "uncertain", uncertain},
        // The connection is cut after the first part was answered (any Bad status).
        {"Read", 1, "drop", OpcUa_Good},
        {"Write", 1, "drop", OpcUa_Good},
        {"TranslateBrowsePathsToNodeIds", 1, "drop", OpcUa_Good},
        {"RegisterNodes", 1, "drop", OpcUa_Good},
        // Calls in one request.
        {"Browse", 1, "uncertain", uncertain},
        {"Browse", 1, "short", OpcUa_BadStructureMissing},
        {"Call", 1, "bad", OpcUa_BadTooManyOperations},
        {"Call", 1, "uncertain", uncertain},
        {"Call", 1, "short", OpcUa_BadStructureMissing},
    };
    // Each round sets a plan, makes the spoiled call, checks that nothing is handed back and then
    // repeats the call without a plan. The repetition shows that the failure left the session
    // usable and keeps a plan from reaching into the next round.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.service) + " " + std::to_string(c.request) + " " + c.fault);
        plan(std::string(c.service) + " " + std::to_string(c.request) + " " + c.fault);
        Outcome out = run(c.service);
        if (c.status == OpcUa_Good)
        {
            EXPECT_TRUE(out.status.isBad()) << out.status.displayText().utf8Text();
            // The session waits long for its next attempt (see SetUp): connect again.
            ServiceSettings settings;
            // Ends the old session on the client's side before the same object connects again. The
            // status is not looked at because the connection is already cut.
            session_.disconnect(settings, OpcUa_True);
            connectSession();
        }
        else
        {
            EXPECT_EQ(c.status, out.status.statusCode()) << out.status.displayText().utf8Text();
        }
        // Zero also where earlier parts succeeded: for "Read 3 short" the first two requests
        // brought ten good values, and these must not come back as if they were the whole answer.
        EXPECT_EQ(0u, out.results);
        // In the diag rows the number of diagnostics is itself what the server spoils, so nothing
        // is asked of it.
        if (std::string(c.fault) != "diag")
        {
            EXPECT_EQ(0u, out.diagnostics);
        }
        // The plan is used up: the same call now goes through whole.
        Outcome again = run(c.service);
        EXPECT_TRUE(again.status.isGood()) << again.status.displayText().utf8Text();
    }

    // Diagnostics of the wrong count in an answer to a single request: the call fails; its
    // results, complete, stay with it.
    plan("Browse 1 diag");
    Outcome out = run("Browse");
    EXPECT_EQ(OpcUa_BadStructureMissing, out.status.statusCode());
    // Unlike the cut calls, where "Read 2 diag" leaves no results, a single request has no
    // half-joined list: the three results belong to the three nodes browsed.
    EXPECT_EQ(3u, out.results);
}

// Each part of a read answers diagnostics that point into its own string table: the call joins
// the tables and moves each part's indexes past the strings of the parts before it.
TEST_F(Services, DiagnosticsOfThePartsPointIntoTheJoinedStringTable)
{
    UaWriteValues plan;
    plan.allocate(1);
    node("SplitFault.Plan").copyOut(&plan[0].NodeId);
    plan[0].AttributeId = 13;
    plan[0].Value.Value.Datatype = OpcUaType_String;
    // Has the server add texts to its answers from the first read request on, so that the three
    // parts bring one string each.
    OpcUa_String_AttachCopy(&plan[0].Value.Value.Value.String, "Read 1 texts");
    UaStatusCodeArray planResults;
    UaDiagnosticInfos diagnostics;
    ServiceSettings settings;
    ASSERT_TRUE(session_.write(settings, plan, planResults, diagnostics).isGood());

    UaReadValueIds ids;
    ids.allocate(11);
    for (OpcUa_UInt32 i = 0; i < 11; i++)
    {
        node((std::string("Scalar.") + kScalarTypes[i]).c_str()).copyOut(&ids[i].NodeId);
        ids[i].AttributeId = 13;
    }
    UaDataValues values;
    // Set only after the plan was written, so that the diagnostics asked for belong to the read.
    settings.ReturnDiagnostics = 0x3FF;
    UaStatus status = session_.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics);

    // The plan ends before anything is checked, so that a failure leaves no plan behind.
    OpcUa_String_Clear(&plan[0].Value.Value.Value.String);
    OpcUa_String_AttachCopy(&plan[0].Value.Value.Value.String, "");
    // The read left its string table in `settings` and its entries in `diagnostics`, and both are
    // checked below. This write gets objects of its own so that it does not overwrite them.
    ServiceSettings plain;
    UaDiagnosticInfos none;
    ASSERT_TRUE(session_.write(plain, plan, planResults, none).isGood());

    ASSERT_TRUE(status.isGood()) << status.displayText().utf8Text();
    ASSERT_EQ(11u, values.length());
    ASSERT_EQ(11u, diagnostics.length());
    std::vector<std::string> table;
    for (OpcUa_UInt32 i = 0; i < settings.StringTable.length(); i++)
    {
        table.push_back(UaString(&settings.StringTable[i]).utf8Text());
    }
    // The joined table holds the strings in the order of the parts.
    EXPECT_EQ((std::vector<std::string>{"t1", "t2", "t3"}), table);
    // The same table must also be reachable through the diagnostics list, so that its indexes can
    // be resolved without the settings.
    EXPECT_EQ(3u, diagnostics.stringTable().length());
    for (OpcUa_UInt32 i = 0; i < 11; i++)
    {
        // Parts of 5, 5 and 1.
        EXPECT_EQ((OpcUa_Int32)(i / 5), diagnostics[i].SymbolicId) << i;
        EXPECT_EQ((OpcUa_Int32)(i / 5), diagnostics[i].LocalizedText) << i;
        // -1 means that there is no string and must not be moved with the other indexes: in the
        // third part -1 + 2 would give 1 and point to "t2".
        EXPECT_EQ(-1, diagnostics[i].Locale) << i;
    }
}
