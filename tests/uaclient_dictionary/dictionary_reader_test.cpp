// The dictionary reader against a server that limits the size of values (4000 bytes), the nodes
// per Browse (2) and the continuation points per session (1).
#include <algorithm>

#include <opcua_identifiers.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>
#include <uaclient/uadictionaryreader.h>
#include "dictionary_fixture.h"
#include "missing_tool.h"

using namespace dictionarytest;

namespace {

// Given to the server as its limit and used again to work out the expected pieces: 4000 / 2 = 2000
// bytes for one dictionary, 4000 / 3 = 1333 for two.
const OpcUa_UInt32 kMaxByteStringLength = 4000;
// A multiple of 2000 but not of 1333, so the tests cover both a value that ends exactly with a
// piece and one that ends inside a piece.
const OpcUa_Int32 kDictionarySize = 100000;

// All tests of the suite share one server and one session, because the limits are fixed when the
// server starts. The server's logs therefore keep growing from test to test. Each check of
// requests takes the log's size first and then looks at what was added, through rangesSince or
// logSince.
class DictionaryReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        // The pointers are released into static members and deleted by TearDownTestSuite, so they
        // outlive the single test objects.
        server_ = startServer({"max-byte-string-length=" + std::to_string(kMaxByteStringLength),
                               "max-browse-continuation-points=1", "dictionary-size=" + std::to_string(kDictionarySize)},
                              {"--max-nodes-per-browse", "2"})
                      .release();
        if (server_)
        {
            // Manual mode, so that connecting loads no dictionaries and the recorded reads are
            // those the tests ask for. When the server or the session is missing, session_ stays
            // null and SetUp skips the tests.
            session_ = connectSession(server_->endpointUrl(), SessionConnectInfo::TypeDictionaryMode_Manual).release();
        }
    }
    static void TearDownTestSuite()
    {
        // The session goes first, while the server it is connected to still runs.
        delete session_;
        session_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!session_)
        {
            KESTROVA_SKIP_MISSING_TOOL("test server not running");
        }
    }

    static UaSession& session() { return *session_; }
    static UaNodeId node(const char* id) { return testNode(*session_, id); }
    static UaNodeId type(OpcUa_UInt32 id) { return typeNode(*session_, id); }
    // For nodes of the test server itself. They live in another namespace than the extension's
    // nodes, which node() and type() address.
    static UaNodeId inspectNode(const char* id)
    {
        return UaNodeId(UaString(id), (OpcUa_UInt16)namespaceIndex(*session_, kestrova::test::TestServer::kNamespaceUri));
    }
    static UaNodeIdArray nodeArray(const std::vector<UaNodeId>& nodes)
    {
        UaNodeIdArray array;
        array.allocate((OpcUa_UInt32)nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i].copyOut(&array[(OpcUa_UInt32)i]);
        return array;
    }
    // The whole value in one Read.
    static UaByteString wholeValue(const UaNodeId& id)
    {
        UaVariant value;
        EXPECT_TRUE(readValue(*session_, id, value).isGood());
        UaByteString bytes;
        EXPECT_EQ(OpcUa_Good, value.convertToByteString(bytes));
        return bytes;
    }
    // The index ranges in which a value of `length` bytes is read with pieces of `piece` bytes:
    // one more when the length is a multiple of the piece.
    static std::vector<std::string> expectedRanges(OpcUa_Int32 length, OpcUa_UInt32 piece)
    {
        std::vector<std::string> ranges;
        // A piece that comes back full does not tell whether more follows, so the reader has to
        // ask once more. With pieces of 2000, a length of 3000 gives "0:1999" and "2000:3999",
        // since 4000 > 3000 ends the loop. A length of 4000 also gives "4000:5999", because 4000 >
        // 4000 is false.
        for (OpcUa_UInt32 offset = 0;; offset += piece)
        {
            ranges.push_back(std::to_string(offset) + ":" + std::to_string(offset + piece - 1));
            if (offset + piece > (OpcUa_UInt32)length)
                break;
        }
        return ranges;
    }
    static std::vector<std::string> rangesSince(size_t before)
    {
        std::vector<std::string> ranges = dictionaryReadRanges(*session_);
        // The min keeps the erase inside the list if the log is shorter than it was before.
        ranges.erase(ranges.begin(), ranges.begin() + (std::ptrdiff_t)std::min(before, ranges.size()));
        return ranges;
    }
    static std::vector<std::string> logSince(size_t before)
    {
        std::vector<std::string> log = requestLog(*session_);
        log.erase(log.begin(), log.begin() + (std::ptrdiff_t)std::min(before, log.size()));
        // The read of the log itself.
        if (!log.empty() && log.back() == "Read 1")
            log.pop_back();
        return log;
    }
    // Sorted, so that two browses of the same node compare equal whatever order the server lists
    // the references in.
    static std::vector<std::string> targetsOf(const UaReferenceDescriptions& references)
    {
        std::vector<std::string> targets;
        for (OpcUa_UInt32 i = 0; i < references.length(); ++i)
            targets.push_back(UaNodeId(references[i].NodeId.NodeId).xmlText().utf8Text());
        std::sort(targets.begin(), targets.end());
        return targets;
    }
    static std::vector<std::string> targetsOf(const OpcUa_BrowseResult& result)
    {
        UaReferenceDescriptions references;
        references.copyFromRaw(result.NoOfReferences, result.References);
        return targetsOf(references);
    }

    static kestrova::test::TestServer* server_;
    static UaSession* session_;
};

kestrova::test::TestServer* DictionaryReaderTest::server_ = nullptr;
UaSession* DictionaryReaderTest::session_ = nullptr;

// ------------------------------------------------------------------------------------------------
// Dictionary values

TEST_F(DictionaryReaderTest, LoadReadsALargeDictionaryInPieces)
{
    // The session must have taken over the server's limit; the piece sizes expected below are
    // worked out from it.
    EXPECT_EQ(kMaxByteStringLength, session().effectiveMaxByteStringLength());
    const UaByteString whole = wholeValue(node("Dictionary"));
    // A read without an index range returns all 100000 bytes, 25 times the stated limit, which
    // gives the tests something to compare the assembled pieces with.
    ASSERT_EQ(kDictionarySize, whole.length());

    // One dictionary besides the standard one: pieces of 4000 / 2 bytes; 100000 is a multiple of
    // 2000, so a last read finds no more data.
    const size_t before = dictionaryReadRanges(session()).size();
    session().loadDataTypeDictionaries();
    // 100000 / 2000 gives 50 full pieces, then the empty one "100000:101999": 51 ranges, in this
    // order and without repeats.
    EXPECT_EQ(expectedRanges(kDictionarySize, kMaxByteStringLength / 2), rangesSince(before));

    // The dictionary's structure is known with its DataType and encoding, without a request.
    const OpcUa_UInt32 requests = typeRequests(session());
    // Asked for by the encoding id, as a decoder would. The answer has to name the DataType, which
    // is a different node.
    const UaStructureDefinition vector = session().getStructureDefinition(type(VectorEncodingId));
    EXPECT_EQ(typeRequests(session()), requests);
    ASSERT_EQ(3, vector.getChildCount());
    EXPECT_EQ(type(VectorId), vector.getDataTypeId());
    EXPECT_EQ(UaString("Z"), vector.getField(2).getName());

    UaExtensionObjectValue object;
    ASSERT_TRUE(readExtensionObject(session(), node("Vector"), object).isGood());
    UaGenericStructureValue value;
    // The definition is looked up with the encoding id found in the value itself, so this covers
    // the whole path from the loaded dictionary to a decoded field.
    ASSERT_EQ(OpcUa_Good, value.setGenericValue(object, session().getStructureDefinition(object.encodingTypeId())));
    OpcUa_Double z = 0;
    EXPECT_EQ(OpcUa_Good, value.getFieldValue(2).convertToDouble(z));
    EXPECT_DOUBLE_EQ(3.0, z);
}

TEST_F(DictionaryReaderTest, PiecesOfSeveralDictionariesMatchTheWholeValues)
{
    UaDictionaryReader reader(&session(), 16646145);
    // The budget passed in is far above what the server allows, and the reader has to settle for
    // the smaller of the two.
    EXPECT_EQ(kMaxByteStringLength, reader.byteBudget());
    const UaNodeId standard(OpcUaId_OpcUa_BinarySchema, 0);
    const UaByteString standardWhole = wholeValue(standard);
    const UaByteString customWhole = wholeValue(node("Dictionary"));
    // The custom dictionary must be the shorter one. It is then complete while the standard one is
    // still being read, which is the case the last check of this test is about.
    ASSERT_GT(standardWhole.length(), customWhole.length());

    const size_t before = dictionaryReadRanges(session()).size();
    UaByteStringArray dictionaries;
    // Two values share the budget in three parts, one more than there are values, just as the
    // single dictionary of the test above got half of it.
    ASSERT_TRUE(reader.readDictionaryValues(nodeArray({standard, node("Dictionary")}), dictionaries).isGood());
    ASSERT_EQ(2u, dictionaries.length());
    EXPECT_TRUE(UaByteString(dictionaries[0]) == standardWhole);
    EXPECT_TRUE(UaByteString(dictionaries[1]) == customWhole);
    // Pieces of 4000 / 3 bytes; the smaller dictionary is not asked for again once complete.
    EXPECT_EQ(expectedRanges(customWhole.length(), kMaxByteStringLength / 3), rangesSince(before));
}

TEST_F(DictionaryReaderTest, DictionaryValuesThatCannotBeRead)
{
    UaDictionaryReader reader(&session(), 16646145);
    UaByteStringArray dictionaries;
    // An empty list is reported as BadNothingToDo and not as a Good result without entries.
    EXPECT_EQ(OpcUa_BadNothingToDo, reader.readDictionaryValues(UaNodeIdArray(), dictionaries).statusCode());

    // A missing node and a value that is no ByteString are skipped; the others are read.
    const UaByteString customWhole = wholeValue(node("Dictionary"));
    ASSERT_TRUE(reader.readDictionaryValues(nodeArray({node("NoSuchNode"), node("Dictionary"), node("Temperature")}),
                                            dictionaries)
                    .isGood());
    // The result has one slot per requested node, also for those skipped, so callers can match
    // dictionaries to nodes by index.
    ASSERT_EQ(3u, dictionaries.length());
    // Accepts both forms of "nothing": a null ByteString has length -1, an empty one has length 0.
    EXPECT_LE(dictionaries[0].Length, 0);
    EXPECT_TRUE(UaByteString(dictionaries[1]) == customWhole);
    EXPECT_LE(dictionaries[2].Length, 0);

    // A value whose read fails after its first piece is skipped whole: the piece read is not
    // handed on as if it were the dictionary.
    ASSERT_EQ(3000, wholeValue(node("BrokenDictionary")).length());
    ASSERT_TRUE(reader.readDictionaryValues(nodeArray({node("BrokenDictionary"), node("Dictionary")}), dictionaries).isGood());
    ASSERT_EQ(2u, dictionaries.length());
    // If the first piece were kept, a truncated dictionary would go to the parser as if it were
    // complete.
    EXPECT_LE(dictionaries[0].Length, 0);
    EXPECT_TRUE(UaByteString(dictionaries[1]) == customWhole);

    // Without a budget, or with one too small to share, each value comes in one read.
    for (OpcUa_UInt32 budget : {0u, 1u})
    {
        SCOPED_TRACE(budget);
        UaDictionaryReader small(&session(), budget);
        const size_t before = dictionaryReadRanges(session()).size();
        ASSERT_TRUE(small.readDictionaryValues(nodeArray({node("Dictionary")}), dictionaries).isGood());
        ASSERT_EQ(1u, dictionaries.length());
        EXPECT_TRUE(UaByteString(dictionaries[0]) == customWhole);
        // The log holds reads with an index range, so an empty difference shows that the value was
        // fetched without one.
        EXPECT_TRUE(rangesSince(before).empty());
    }
}

// ------------------------------------------------------------------------------------------------
// Browsing

TEST_F(DictionaryReaderTest, BrowseListsAreSentInPartsAndKeepTheirOrder)
{
    UaDictionaryReader reader(&session(), 16646145);
    // Five nodes against a limit of two per Browse: an odd number, so that the last part is not
    // full.
    const std::vector<UaNodeId> nodes = {UaNodeId(OpcUaId_RootFolder, 0), UaNodeId(OpcUaId_ObjectsFolder, 0),
                                         UaNodeId(OpcUaId_TypesFolder, 0), UaNodeId(OpcUaId_ViewsFolder, 0),
                                         UaNodeId(OpcUaId_Server, 0)};
    const UaNodeId hierarchical(OpcUaId_HierarchicalReferences, 0);
    const size_t before = requestLog(session()).size();
    UaBrowseResults results;
    ASSERT_TRUE(reader.browseList(nodeArray(nodes), hierarchical, results).isGood());
    EXPECT_EQ((std::vector<std::string>{"Browse 2", "Browse 2", "Browse 1"}), logSince(before));
    // The parts are joined into one result list that lines up with the request.
    ASSERT_EQ(nodes.size(), results.length());
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        // Each node is browsed again alone and compared by its targets. Parts joined in the wrong
        // order would show up here, although the number of results would still be right.
        UaReferenceDescriptions references;
        ASSERT_TRUE(reader.browseNode(nodes[i], hierarchical, references).isGood());
        EXPECT_EQ(OpcUa_Good, results[(OpcUa_UInt32)i].StatusCode);
        EXPECT_EQ(targetsOf(references), targetsOf(results[(OpcUa_UInt32)i])) << nodes[i].xmlText().utf8Text();
    }

    // All references in one list, node after node.
    UaReferenceDescriptions all;
    // The type of the last argument selects this form. It joins the references of the nodes into
    // one list and leaves out the status per node, so the check can only compare totals.
    ASSERT_TRUE(reader.browseList(nodeArray({nodes[0], nodes[1]}), hierarchical, all).isGood());
    EXPECT_EQ((OpcUa_UInt32)(results[0].NoOfReferences + results[1].NoOfReferences), all.length());
}

TEST_F(DictionaryReaderTest, ContinuationPointsAreFollowed)
{
    // The paged folder answers a first Browse with a reference limit with no reference (its first
    // two are dropped) and a continuation point; the other four follow in pages of two.
    UaDictionaryReader reader(&session(), 16646145);
    UaBrowseDescriptions descriptions;
    descriptions.allocate(1);
    inspectNode("Inspect.Paged").copyOut(&descriptions[0].NodeId);
    UaNodeId(OpcUaId_HasComponent, 0).copyOut(&descriptions[0].ReferenceTypeId);
    descriptions[0].IncludeSubtypes = OpcUa_True;
    descriptions[0].ResultMask = 63;
    ServiceSettings settings;
    BrowseParameters defaults;
    UaBrowseResults results;
    const size_t before = requestLog(session()).size();
    // At most 2 references per node and answer. The first Browse returns none but has a
    // continuation point, so the reader must go by the continuation point and not take an empty
    // answer for the end.
    ASSERT_TRUE(reader.browseListInParts(settings, defaults.view, 2, descriptions, results).isGood());
    ASSERT_EQ(1u, results.length());
    // The four references of the two BrowseNext pages end up in one result, as if the server had
    // sent them together.
    EXPECT_EQ(4, results[0].NoOfReferences);
    // A continuation point still set here would tell the caller that references are missing, and
    // would stay occupied on the server.
    EXPECT_LE(results[0].ContinuationPoint.Length, 0);
    EXPECT_EQ((std::vector<std::string>{"Browse 1", "BrowseNext 1", "BrowseNext 1"}), logSince(before));
}

TEST_F(DictionaryReaderTest, NodesAreBrowsedOneByOneWhenContinuationPointsRunOut)
{
    // Two nodes with more references than asked for and one continuation point per session: the
    // second result is BadNoContinuationPoints, so both are browsed again one by one.
    UaDictionaryReader reader(&session(), 16646145);
    const std::vector<UaNodeId> nodes = {UaNodeId(OpcUaId_ObjectsFolder, 0), UaNodeId(OpcUaId_Server, 0)};
    UaBrowseDescriptions descriptions;
    descriptions.allocate(2);
    for (OpcUa_UInt32 i = 0; i < 2; ++i)
    {
        nodes[i].copyOut(&descriptions[i].NodeId);
        UaNodeId(OpcUaId_HierarchicalReferences, 0).copyOut(&descriptions[i].ReferenceTypeId);
        descriptions[i].IncludeSubtypes = OpcUa_True;
        descriptions[i].ResultMask = 63;
    }
    ServiceSettings settings;
    BrowseParameters defaults;
    UaBrowseResults results;
    const size_t before = requestLog(session()).size();
    // The limit of 2 makes both nodes need a continuation point while the session may hold one,
    // which forces the fallback.
    ASSERT_TRUE(reader.browseListInParts(settings, defaults.view, 2, descriptions, results).isGood());
    // The answer, the release of its one continuation point, then each node alone.
    EXPECT_EQ((std::vector<std::string>{"Browse 2", "BrowseNext 1", "Browse 1", "Browse 1"}), logSince(before));
    ASSERT_EQ(2u, results.length());
    for (OpcUa_UInt32 i = 0; i < 2; ++i)
    {
        UaReferenceDescriptions references;
        ASSERT_TRUE(reader.browseNode(nodes[i], UaNodeId(OpcUaId_HierarchicalReferences, 0), references).isGood());
        // Checks the condition the test rests on: with 2 references or fewer, no continuation
        // point would have been needed.
        EXPECT_GT(references.length(), 2u);
        EXPECT_EQ(OpcUa_Good, results[i].StatusCode);
        EXPECT_EQ(targetsOf(references), targetsOf(results[i]));
    }
    // The continuation point of the thrown-away answer was released: another one is available.
    UaBrowseResults again;
    // Keeps the first node alone. It needs a continuation point again, and the request succeeds
    // only if the one from the first answer was given back.
    descriptions.setLength(1);
    ASSERT_TRUE(reader.browseListInParts(settings, defaults.view, 2, descriptions, again).isGood());
    EXPECT_EQ(OpcUa_Good, again[0].StatusCode);
    EXPECT_EQ(results[0].NoOfReferences, again[0].NoOfReferences);
}

TEST_F(DictionaryReaderTest, BrowseResultsOfNodesThatCannotBeBrowsed)
{
    UaDictionaryReader reader(&session(), 16646145);
    // Descriptions: the unknown node's result carries its status, the operation stays Good.
    UaBrowseDescriptions descriptions;
    descriptions.allocate(2);
    node("NoSuchNode").copyOut(&descriptions[0].NodeId);
    UaNodeId(OpcUaId_ObjectsFolder, 0).copyOut(&descriptions[1].NodeId);
    for (OpcUa_UInt32 i = 0; i < 2; ++i)
    {
        UaNodeId(OpcUaId_HierarchicalReferences, 0).copyOut(&descriptions[i].ReferenceTypeId);
        descriptions[i].IncludeSubtypes = OpcUa_True;
        descriptions[i].ResultMask = 63;
    }
    UaBrowseResults results;
    // The status of the call speaks for the request as a whole. Callers have to look at each
    // result's StatusCode to learn about single nodes.
    ASSERT_TRUE(reader.browseList(descriptions, results).isGood());
    ASSERT_EQ(2u, results.length());
    EXPECT_EQ(OpcUa_BadNodeIdUnknown, results[0].StatusCode);
    EXPECT_EQ(OpcUa_Good, results[1].StatusCode);

    // Inverse, first reference per node: one entry per node, empty for a node without one.
    UaReferenceDescriptions inverse;
    // HasEncoding leads from a DataType to its encoding, so following it backwards turns an
    // encoding id into the DataType id. The unknown node sits in the middle to show that it
    // neither stops the nodes after it nor shifts their entries.
    ASSERT_TRUE(reader.browseListInverse(nodeArray({type(VectorEncodingId), node("NoSuchNode"), type(ReadingEncodingId)}),
                                         UaNodeId(OpcUaId_HasEncoding, 0), inverse)
                    .isGood());
    ASSERT_EQ(3u, inverse.length());
    EXPECT_EQ(type(VectorId), UaNodeId(inverse[0].NodeId.NodeId));
    EXPECT_TRUE(UaNodeId(inverse[1].NodeId.NodeId).isNullId());
    EXPECT_EQ(type(ReadingId), UaNodeId(inverse[2].NodeId.NodeId));
}

// ------------------------------------------------------------------------------------------------
// Translations and reads

TEST_F(DictionaryReaderTest, Translations)
{
    UaDictionaryReader reader(&session(), 16646145);
    const UaNodeId hierarchical(OpcUaId_HierarchicalReferences, 0);
    // A recognizable value that the translation could not produce. It shows that success
    // overwrites the target and, further down, that failure leaves it alone.
    UaNodeId target(UaString("unchanged"), 1);
    EXPECT_TRUE(reader.translate(UaNodeId(OpcUaId_ObjectsFolder, 0), UaQualifiedName("Server", 0), hierarchical, target).isGood());
    EXPECT_EQ(UaNodeId(OpcUaId_Server, 0), target);
    target = UaNodeId(UaString("unchanged"), 1);
    EXPECT_TRUE(reader.translate(UaNodeId(OpcUaId_ObjectsFolder, 0), UaQualifiedName("NoSuchChild", 0), hierarchical, target).isBad());
    EXPECT_EQ(UaNodeId(UaString("unchanged"), 1), target);

    // The binary encodings of DataTypes, one result per DataType.
    UaBrowsePathResults paths;
    // An empty list is Good here, unlike in readDictionaryValues, which answers BadNothingToDo.
    ASSERT_TRUE(reader.getBinaryEncodings(UaReferenceDescriptions(), paths).isGood());
    UaReferenceDescriptions dataTypes;
    dataTypes.allocate(2);
    type(VectorId).copyOut(&dataTypes[0].NodeId.NodeId);
    // An enumeration travels as an Int32 and has no binary encoding, so its translation has to
    // fail without affecting the structure's.
    type(ColorId).copyOut(&dataTypes[1].NodeId.NodeId);
    ASSERT_TRUE(reader.getBinaryEncodings(dataTypes, paths).isGood());
    ASSERT_EQ(2u, paths.length());
    ASSERT_EQ(OpcUa_Good, paths[0].StatusCode);
    // A path may lead to more than one target. The first is used, so there must be at least one
    // before Targets[0] is read.
    ASSERT_GE(paths[0].NoOfTargets, 1);
    EXPECT_EQ(type(VectorEncodingId), UaNodeId(paths[0].Targets[0].TargetId.NodeId));
    // The top bit of a status code is set for Bad codes, so this accepts any Bad status and not
    // one certain reason.
    EXPECT_TRUE((paths[1].StatusCode & 0x80000000u) != 0);

    // From a dictionary's description back to the encoding it describes.
    UaNodeIdArray encodings;
    // The way back starts at the dictionary's entry for the type. Temperature is an ordinary
    // variable that describes no encoding, and its entry must stay a null id.
    ASSERT_TRUE(reader.getBinaryEncodingsOfDescriptions(nodeArray({node("Dictionary.KestrovaVector"), node("Temperature")}),
                                                        encodings)
                    .isGood());
    ASSERT_EQ(2u, encodings.length());
    EXPECT_EQ(type(VectorEncodingId), UaNodeId(encodings[0]));
    EXPECT_TRUE(UaNodeId(encodings[1]).isNullId());
}

TEST_F(DictionaryReaderTest, Reads)
{
    UaDictionaryReader reader(&session(), 16646145);
    UaVariant value;
    EXPECT_TRUE(reader.readValue(node("Temperature"), value).isGood());
    OpcUa_Double temperature = 0;
    EXPECT_EQ(OpcUa_Good, value.convertToDouble(temperature));
    EXPECT_DOUBLE_EQ(293.15, temperature);
    // The status of the value itself comes through, not just a general failure of the read.
    EXPECT_EQ(OpcUa_BadNodeIdUnknown, reader.readValue(node("NoSuchNode"), value).statusCode());

    UaDataValues values;
    ASSERT_TRUE(reader.readValues(nodeArray({node("Color"), node("NoSuchNode"), node("Access")}), values).isGood());
    ASSERT_EQ(3u, values.length());
    EXPECT_EQ(OpcUa_Good, values[0].StatusCode);
    EXPECT_EQ(OpcUa_BadNodeIdUnknown, values[1].StatusCode);
    // 9 is 1 + 8, the bits 0 and 3. The check also shows that the unknown node in the middle did
    // not move this value to another index.
    EXPECT_EQ(9u, values[2].Value.Value.UInt32);

    // Descriptions: one entry per node, empty where there is none.
    UaLocalizedTextArray descriptions;
    ASSERT_TRUE(reader.readNodeDescriptions(nodeArray({UaNodeId(OpcUaId_Server, 0), node("NoSuchNode")}), descriptions).isGood());
    ASSERT_EQ(2u, descriptions.length());
    // The unknown node yields a null text in its own slot while the call as a whole stays Good.
    EXPECT_TRUE(UaLocalizedText(descriptions[1]).isNull());
}

TEST_F(DictionaryReaderTest, CallTimeout)
{
    UaDictionaryReader reader(&session(), 16646145);
    // The default of connectSession's callTimeoutMs: without a setting of its own, the reader goes
    // by the session's time-out.
    EXPECT_EQ(10000u, reader.callTimeout());
    reader.setCallTimeout(500);
    EXPECT_EQ(500u, reader.callTimeout());
    // 0 does not mean "no time-out" here; it removes the reader's own value, and the session's
    // 10000 ms apply again.
    reader.setCallTimeout(0);
    EXPECT_EQ(10000u, reader.callTimeout());
}

} // namespace
