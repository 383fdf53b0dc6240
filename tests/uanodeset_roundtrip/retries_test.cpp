#include <gtest/gtest.h>

#include <opcua_identifiers.h>
#include <uabase/uabytestring.h>

#include "nodeset_test_util.h"
#include "server_fixture.h"
#include "uanodeset/nodesetbrowseimport.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

const char* const CustomUri = "urn:kestrova:roundtrip";

// The server refuses Browse requests with more than 10 references per node and any Read that
// asks for the Value of s=RT.Point; the import recovers with fewer references, node by node
// reads and a read without that Value.
TEST(NodesetImportRetries, ServerRefusingLargeRequests)
{
    auto server = startServer({"refuse-browse-over=10", "refuse-value-of=ns=RT;s=RT.Point"});
    ASSERT_TRUE(server);
    auto session = connectSession(server->endpointUrl());
    ASSERT_TRUE(session);
    const int custom = namespaceIndex(*session, CustomUri);
    ASSERT_GT(custom, 0);

    TraceCapture trace;
    UaClientSdk::NodesetBrowseImport import(session.get());
    import.setMaxReferencesToReturn(200);
    Nodeset set;
    ASSERT_TRUE(import.import(set, UaString(CustomUri)).isGood()) << import.errorText().utf8Text();
    EXPECT_TRUE(import.lastStatus().isGood());
    EXPECT_TRUE(import.errorText().isZeroLength());
    EXPECT_TRUE(trace.contains("try again with reduced number of maxReferencesToReturn"));
    EXPECT_TRUE(trace.contains("Nodeset Import: Read failed with BadResponseTooLarge - try again with reduced number"));
    EXPECT_TRUE(trace.contains("for node ns=" + std::to_string(custom) + ";s=RT.Point - try again without value"));
    // The value left out is marked as not read, not taken for an empty one.
    EXPECT_TRUE(trace.contains("Value of Variable 'ns=" + std::to_string(custom) + ";s=RT.Point' has bad status"));
    EXPECT_FALSE(trace.contains("stop import"));

    // The folder has more than ten references: BrowseNext delivered the rest.
    const BaseNode* folder = set.findNode(UaNodeId(UaString("Roundtrip"), (OpcUa_UInt16)custom));
    ASSERT_TRUE(folder);
    EXPECT_GT(folder->references().size(), 40u);
    const BaseNode* point = set.findNode(UaNodeId(UaString("RT.Point"), (OpcUa_UInt16)custom));
    ASSERT_TRUE(point);
    EXPECT_TRUE(static_cast<const Variable*>(point)->value().isNullValue());
    EXPECT_EQ(UaString("Point"), point->browseName().name());
    const BaseNode* int32 = set.findNode(UaNodeId(UaString("RT.Int32"), (OpcUa_UInt16)custom));
    ASSERT_TRUE(int32);
    EXPECT_EQ(OpcUaType_Int32, static_cast<const Variable*>(int32)->value().builtInTypeId());
    // Only the chosen namespace (with namespace 0 and the data types) is left.
    for (const auto& entry : set.nodes())
    {
        const OpcUa_UInt16 ns = entry.first.nsIndex();
        EXPECT_TRUE(ns == 0 || ns == custom || entry.second->nodeClass() == NodeClass_DataType ||
                    entry.second->browseName().name() == UaString("EnumValues") ||
                    entry.second->browseName().name() == UaString("EnumStrings") ||
                    entry.second->browseName().name() == UaString("OptionSetValues"))
            << entry.first.xmlText().utf8Text();
    }
}

// A server with a small MaxNodesPerRead: batches sized by attribute reads, or by nodes only (the
// session then cuts each Read into chunks of the server's limit), both import every value.
TEST(NodesetImportRetries, ReadLimitOfServer)
{
    auto server = startServer({}, {"--max-nodes-per-read", "40"});
    ASSERT_TRUE(server);
    auto session = connectSession(server->endpointUrl());
    ASSERT_TRUE(session);
    const int custom = namespaceIndex(*session, CustomUri);
    for (OpcUa_UInt32 attributeLimit : {0u, 40u})
    {
        UaClientSdk::NodesetBrowseImport import(session.get());
        EXPECT_EQ(40u, import.maxAttributesPerRead());
        import.setMaxAttributesPerRead(attributeLimit);
        Nodeset set;
        ASSERT_TRUE(import.import(set, UaString(CustomUri)).isGood()) << import.errorText().utf8Text();
        const BaseNode* d = set.findNode(UaNodeId(UaString("RT.Double"), (OpcUa_UInt16)custom));
        ASSERT_TRUE(d);
        EXPECT_EQ(OpcUaType_Double, static_cast<const Variable*>(d)->value().builtInTypeId());
    }
}

} // namespace

namespace {

// A server keeping two continuation points per session answers the nodes of a batch beyond them
// with BadNoContinuationPoints: they are browsed again, and the import holds every reference it
// holds without paging; no point is left open after it.
TEST(NodesetImportRetries, ServerOutOfContinuationPoints)
{
    auto server = startServer({}, {"--max-browse-continuation-points", "2"});
    ASSERT_TRUE(server);
    auto session = connectSession(server->endpointUrl());
    ASSERT_TRUE(session);
    const auto importWith = [&session](OpcUa_UInt32 maxReferences, Nodeset& set) {
        UaClientSdk::NodesetBrowseImport import(session.get());
        import.setMaxReferencesToReturn(maxReferences);
        const UaStatus status = import.import(set, UaString(CustomUri));
        EXPECT_TRUE(status.isGood()) << import.errorText().utf8Text();
    };
    Nodeset whole;
    importWith(0, whole);
    Nodeset paged;
    importWith(3, paged);
    ASSERT_GT(whole.nodes().size(), 40u);
    EXPECT_EQ(whole.nodes().size(), paged.nodes().size());
    for (const auto& entry : whole.nodes())
    {
        const BaseNode* other = paged.findNode(entry.first);
        ASSERT_TRUE(other) << entry.first.xmlText().utf8Text();
        EXPECT_EQ(entry.second->references().size(), other->references().size()) << entry.first.xmlText().utf8Text();
    }

    UaClientSdk::ServiceSettings settings;
    UaClientSdk::BrowseParameters parameters;
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    EXPECT_TRUE(session->browse(settings, UaNodeId(OpcUaId_ObjectsFolder, 0), parameters, continuationPoint, references)
                    .isGood());
    EXPECT_GT(references.length(), 0u);
}

} // namespace
