/*
 * Checks that a server's address space, imported into a Nodeset and exported as XML, comes back
 * the same once another server has loaded the files. importAll fills the set through a session,
 * NodesetXmlExport writes a namespace of it, and small helpers turn ids, references and values
 * into strings that can be compared between two servers whose namespace indexes need not agree.
 * Other tests use the same import to check the type dictionary fallback, the set's own browse and
 * read services, and the model metadata. A server and a connected session have to exist before an
 * import; afterwards the Nodeset is used without them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opcua_identifiers.h>

#include "server_fixture.h"
#include "uanodeset/nodesetbrowseimport.h"
#include "uanodeset/uanodesetxmlexport.h"
#include "writer_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// Both URIs also stand written out in the expected Model elements of the last test, so a change
// here has to be made there too.
const char* const CustomUri = "urn:kestrova:roundtrip";
const char* const DiUri = "http://opcfoundation.org/UA/DI/";

// An index beyond the namespace table gives a marker instead of an out-of-range access: index 7
// with a table of 5 becomes "?7" and shows up in the difference text.
std::string uriOf(const Nodeset& set, OpcUa_UInt16 ns)
{
    return ns < set.namespaceCount() ? UaString(set.namespaceArray()[ns]).utf8Text() : "?" + std::to_string(ns);
}

// A node id with its namespace written as URI, comparable across servers.
std::string globalId(const Nodeset& set, const UaNodeId& id)
{
    // The index is zeroed on a copy, so the id part reads the same whatever index a server
    // assigned. The URI in front keeps equal identifiers from different namespaces apart.
    UaNodeId local(id);
    local.changeNamespaceIndex(0);
    return uriOf(set, id.nsIndex()) + "|" + local.xmlText().utf8Text();
}

// A multiset ignores the order in which a server lists references but still counts duplicates: a
// reference held twice on one side and once on the other makes the two results unequal. The arrow
// keeps forward and inverse references distinct.
std::multiset<std::string> referencesOf(const Nodeset& set, const BaseNode* node)
{
    std::multiset<std::string> out;
    for (const Reference& r : node->references())
        out.insert(globalId(set, r.referenceTypeId()) + (r.isForward() ? " -> " : " <- ") + globalId(set, r.targetNodeId()));
    return out;
}

// Serves the failure message, not the comparison. The built-in type number comes first, so an
// Int32 (type 6) starts with "6/" and a changed type is visible even when the text is equal.
std::string describeValue(const UaVariant& v)
{
    return std::to_string(v.builtInTypeId()) + "/" + std::to_string(v.dimensionKind()) + " " + v.fullText().utf8Text();
}

// Values that the node-opcua nodeset loader does not read back (it has no parser for these
// elements, so it keeps only the last element or a default).
bool loaderGap(const UaVariant& v)
{
    const OpcUa_Byte t = v.builtInTypeId();
    // StatusCode counts as a gap even as a scalar, while the types below count just as arrays. A
    // scalar Int64 that differs is therefore still reported as a difference.
    if (t == OpcUaType_StatusCode) return true;
    return v.isArray() && (t == OpcUaType_SByte || t == OpcUaType_Int64 || t == OpcUaType_UInt64 ||
                           t == OpcUaType_Guid || t == OpcUaType_ByteString);
}

// The loader's Argument parser drops ArrayDimensions.
std::string withoutArgumentDimensions(std::string xml)
{
    // Each pass erases one element with its tags and searches again from the start, so the loop
    // ends once no opening tag is left. With a = 100 and the closing tag of 22 characters at b =
    // 130, it erases 130 + 22 - 100 = 52 characters.
    for (size_t a; (a = xml.find("<uax:ArrayDimensions>")) != std::string::npos;)
    {
        const std::string close = "</uax:ArrayDimensions>";
        size_t b = xml.find(close, a);
        // An opening tag without its closing tag would be found again on each pass, so the loop
        // has to end here.
        if (b == std::string::npos) break;
        xml.erase(a, b + close.size() - a);
    }
    return xml;
}

// Imports everything a session shows.
void importAll(UaClientSdk::UaSession& session, Nodeset& set)
{
    UaClientSdk::NodesetBrowseImport import(&session);
    import.setMaxTotalNodes(100000);
    import.setMaxNodesPerBrowse(200);
    import.setMaxReferencesToReturn(200);
    // ASSERT macros need a function that returns void, which is why the set is handed back through
    // a parameter.
    ASSERT_TRUE(import.import(set).isGood()) << import.errorText().utf8Text();
    // An import cut short by a limit could still return a good status, and nodes lacking in the
    // original would never be looked for in the copy.
    EXPECT_FALSE(import.isIncomplete());
    EXPECT_GT(set.nodes().size(), 3000u);
}

// Differences are gathered in one text rather than asserted node by node, so a single run lists
// them all. Just the custom namespace is compared node by node; the DI file is reloaded along with
// it.
TEST(NodesetRoundTrip, ExportReloadCompare)
{
    auto source = startServer({});
    ASSERT_TRUE(source);
    auto session = connectSession(source->endpointUrl());
    ASSERT_TRUE(session);
    Nodeset original;
    importAll(*session, original);
    const int custom = namespaceIndex(*session, CustomUri);
    const int di = namespaceIndex(*session, DiUri);
    ASSERT_GT(custom, 0);
    ASSERT_GT(di, 0);

    // One file per namespace, each valid against the schema.
    NodesetXmlExport exporter;
    // Filled in step with ns from 0, so a namespace index is also the position of its file;
    // files[di] and files[custom] below depend on that.
    std::vector<std::string> files;
    for (OpcUa_UInt16 ns = 0; ns < original.namespaceCount(); ++ns)
    {
        files.push_back(tempFile("roundtrip-ns" + std::to_string(ns) + ".xml"));
        ASSERT_TRUE(exporter.exportNs(original, UaString(files.back().c_str()), ns).isGood()) << ns;
        if (ns == custom || ns == di)
        {
            // These two files feed the second server, so a value skipped in them would come back
            // as a false difference. Skipped values in the other namespaces are tolerated.
            EXPECT_EQ(0u, exporter.skippedValueCount()) << ns;
        }
        std::string lint;
        EXPECT_TRUE(validates(files.back(), &lint)) << ns << ": " << lint.substr(0, 2000);
    }
    UaClientSdk::ServiceSettings settings;
    // The session is closed while its server still runs, and the server goes last. The original
    // set stays usable, as the comparison below still reads it.
    session->disconnect(settings, OpcUa_True);
    session.reset();
    source.reset();

    // A second server from the standard nodeset plus the exported DI and custom files.
    auto reloaded = startServer({"nodeset=" + files[(size_t)di], "nodeset=" + files[(size_t)custom]});
    ASSERT_TRUE(reloaded);
    auto second = connectSession(reloaded->endpointUrl());
    ASSERT_TRUE(second);
    Nodeset copy;
    importAll(*second, copy);
    const int customCopy = namespaceIndex(*second, CustomUri);
    ASSERT_GT(customCopy, 0);
    // Node ids and references are compared by URI, but a NodeId inside a value carries its bare
    // index, which OpcUa_Variant_Compare sees as it is.
    ASSERT_EQ(custom, customCopy) << "the comparison of NodeId values relies on equal tables";

    size_t compared = 0;
    size_t gaps = 0;
    std::ostringstream diff;
    for (const auto& entry : original.nodes())
    {
        if (entry.first.nsIndex() != custom) continue;
        const BaseNode* a = entry.second;
        UaNodeId id(entry.first);
        id.changeNamespaceIndex((OpcUa_UInt16)customCopy);
        const BaseNode* b = copy.findNode(id);
        const std::string name = globalId(original, entry.first);
        if (!b)
        {
            // A node that did not come back is noted and the loop goes on; it does not count as
            // compared.
            diff << "missing " << name << "\n";
            continue;
        }
        ++compared;
        if (a->nodeClass() != b->nodeClass()) diff << name << " NodeClass\n";
        if (std::string(a->browseName().name().utf8Text()) != b->browseName().name().utf8Text() ||
            uriOf(original, a->browseName().namespaceIndex()) != uriOf(copy, b->browseName().namespaceIndex()))
            diff << name << " BrowseName\n";
        if (referencesOf(original, a) != referencesOf(copy, b))
        {
            diff << name << " References\n";
            for (const std::string& r : referencesOf(original, a)) diff << "  A " << r << "\n";
            for (const std::string& r : referencesOf(copy, b)) diff << "  B " << r << "\n";
        }
        if (a->nodeClass() == NodeClass_Variable)
        {
            const Variable* va = static_cast<const Variable*>(a);
            const Variable* vb = static_cast<const Variable*>(b);
            if (globalId(original, va->dataType()) != globalId(copy, vb->dataType())) diff << name << " DataType\n";
            if (va->valueRank() != vb->valueRank()) diff << name << " ValueRank\n";
            // Equal values end the work for this node, so a type named in loaderGap counts as a
            // gap only if its value really differs.
            if (OpcUa_Variant_Compare(va->value(), vb->value()) == 0) continue;
            if (loaderGap(va->value()))
            {
                ++gaps;
                continue;
            }
            // Structures compare by their XML form (a decoded and a reloaded record may differ
            // only in null against empty texts).
            std::string xa;
            std::string xb;
            exporter.writeValueTo(va->value(), xa);
            exporter.writeValueTo(vb->value(), xb);
            // Texts that are already equal are no gap. One is counted when they differ and become
            // equal once the array dimensions are removed, so any other change in an Argument is
            // still reported.
            if (!xa.empty() && xa != xb && withoutArgumentDimensions(xa) == withoutArgumentDimensions(xb))
            {
                ++gaps;
                continue;
            }
            // Two empty texts would be equal without proving anything, so a value that has no XML
            // form and failed the variant comparison is reported as different.
            if (xa.empty() || xa != xb)
                diff << name << " Value " << describeValue(va->value()) << " | " << describeValue(vb->value()) << "\n" << xa << "\n" << xb << "\n";
        }
    }
    // Keeps the test from passing on an empty loop, where no node was compared and the difference
    // text is empty as well.
    EXPECT_GT(compared, 45u);
    // The exact count works in both directions: a new loss raises it, and a loader that learns to
    // read one of these values lowers it. Either way the list of known gaps has to be looked at
    // again.
    EXPECT_EQ(8u, gaps);
    // What the reloading server cannot read back is in the file in the standard's form.
    std::ifstream in(files[(size_t)custom]);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* list : {"<uax:ListOfSByte>", "<uax:ListOfInt64>", "<uax:ListOfUInt64>", "<uax:ListOfGuid>",
                             "<uax:ListOfByteString>", "<uax:ListOfStatusCode>", "<uax:Code>2150891520</uax:Code>"})
    {
        EXPECT_NE(std::string::npos, text.str().find(list)) << list;
    }
    // The data types' own definitions as the server reports them (none for the UInt32 option set).
    for (const char* definition : {"<Definition Name=\"1:KrPoint\">", "<Field Name=\"X\" DataType=\"Double\" ValueRank=\"-1\"/>",
                                   "<Field Name=\"Label\" DataType=\"String\" ValueRank=\"-1\"/>", "<Definition Name=\"1:KrColor\">",
                                   "<Field Name=\"Blue\" Value=\"4\"/>"})
    {
        EXPECT_NE(std::string::npos, text.str().find(definition)) << definition;
    }
    EXPECT_TRUE(diff.str().empty()) << diff.str();
    // The files stay for inspection when something differed.
    if (diff.str().empty())
    {
        // An ASSERT that fails further up returns before this point, so the files written until
        // then stay as well.
        for (const std::string& f : files) std::remove(f.c_str());
    }
}

// The node set of a server whose structures have no DataTypeDefinition, as servers before the
// attribute existed: the export takes their definitions from the binary type dictionary the
// import copied from the server.
TEST(NodesetRoundTrip, StructuresOfAnOlderServerFromItsTypeDictionary)
{
    auto source = startServer({});
    ASSERT_TRUE(source);
    auto session = connectSession(source->endpointUrl());
    ASSERT_TRUE(session);
    Nodeset set;
    importAll(*session, set);
    const int di = namespaceIndex(*session, DiUri);
    ASSERT_GT(di, 0);
    size_t cleared = 0;
    for (auto& entry : set.nodes())
    {
        if (entry.first.nsIndex() != di || !entry.second || entry.second->nodeClass() != NodeClass_DataType) continue;
        DataType* type = static_cast<DataType*>(entry.second);
        // Types without a definition are passed over, so the counter stands for definitions really
        // removed. The check that it is above zero proves that the export had something to
        // recover.
        if (type->structureDefinition().isEmptyDefinition()) continue;
        type->setStructureDefinition(UaStructureDefinition());
        ++cleared;
    }
    ASSERT_GT(cleared, 0u);

    NodesetXmlExport exporter;
    const std::string file = tempFile("older-server-di.xml");
    ASSERT_TRUE(exporter.exportNs(set, UaString(file.c_str()), (OpcUa_UInt16)di).isGood());
    std::string lint;
    EXPECT_TRUE(validates(file, &lint)) << lint.substr(0, 2000);
    // The file is needed just for the schema check; the text checks below use the document that
    // the exporter keeps in memory.
    std::remove(file.c_str());
    const std::string doc = exporter.lastDocument();
    // Line breaks and indentation are part of the expected text, so a change to the exporter's
    // layout fails here even if the definition is right.
    EXPECT_NE(std::string::npos, doc.find("<Definition Name=\"1:TransferResultErrorDataType\">\n"
                                          "      <Field Name=\"Status\" DataType=\"Int32\" ValueRank=\"-1\"/>\n"
                                          "      <Field Name=\"Diagnostics\" DataType=\"DiagnosticInfo\" ValueRank=\"-1\"/>\n"
                                          "    </Definition>"))
        << doc.substr(0, 4000);
    // The exporter must still recognise a structure although the definitions were cleared from the
    // set.
    EXPECT_TRUE(exporter.isStructureType(UaNodeId(15888, (OpcUa_UInt16)di)));
}

} // namespace

namespace {

// The browse names of forward Organizes references, in order.
std::vector<std::string> namesOf(const UaReferenceDescriptions& references)
{
    // Nothing is filtered here: that the names belong to forward Organizes references follows from
    // the browse arguments of the callers.
    std::vector<std::string> names;
    for (OpcUa_UInt32 i = 0; i < references.length(); ++i)
        names.push_back(UaString(&references[i].BrowseName.Name).utf8Text());
    return names;
}

// A server's namespace with a folder of 1,200 objects (names that sort apart from their order):
// the node set keeps the server's order, its own Browse pages through it in that order and ends
// every page series; Read gives a stored 0 as 0 and an unknown node as that item's error only.
TEST(NodesetFromServer, LargeFolderOrderZeroValuesAndPerItemErrors)
{
    auto server = startServer({}, {"--large-folder", "1200", "--walk-nodes", "3"});
    ASSERT_TRUE(server);
    auto session = connectSession(server->endpointUrl());
    ASSERT_TRUE(session);
    const char* const uri = "urn:kestrova:testserver";
    const int ns = namespaceIndex(*session, uri);
    ASSERT_GT(ns, 0);
    UaClientSdk::NodesetBrowseImport import(session.get());
    Nodeset set;
    ASSERT_TRUE(import.import(set, UaString(uri)).isGood()) << import.errorText().utf8Text();

    const UaNodeId folder(UaString("Large"), (OpcUa_UInt16)ns);
    UaClientSdk::ServiceSettings settings;
    UaClientSdk::BrowseParameters parameters;
    parameters.referenceTypeId = UaNodeId(OpcUaId_Organizes, 0);
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    // At most 500 per page means at least three pages for 1200 references, so the expected order
    // is itself put together through BrowseNext.
    parameters.maxReferencesToReturn = 500;
    UaByteString serverPoint;
    UaReferenceDescriptions page;
    ASSERT_TRUE(session->browse(settings, folder, parameters, serverPoint, page).isGood());
    std::vector<std::string> serverOrder = namesOf(page);
    // An empty continuation point marks the last page. browseNext replaces both the point and the
    // page, so the names are copied out before the next call.
    while (serverPoint.length() > 0)
    {
        ASSERT_TRUE(session->browseNext(settings, OpcUa_False, serverPoint, page).isGood());
        const std::vector<std::string> more = namesOf(page);
        serverOrder.insert(serverOrder.end(), more.begin(), more.end());
    }
    ASSERT_EQ(1200u, serverOrder.size());

    // The sizes cover the page boundaries: 0 sets no limit, 7 leaves a last page of 3, 100 divides
    // evenly, 1199 leaves a single reference over, and 1200 fits exactly and must not leave a
    // point for an empty page.
    for (OpcUa_UInt32 perCall : {0u, 7u, 100u, 1199u, 1200u})
    {
        SCOPED_TRACE(perCall);
        UaByteString point;
        UaReferenceDescriptions references;
        ASSERT_TRUE(set.browse(folder, 0, UaNodeId(OpcUaId_Organizes, 0), true, 0, 63, perCall, point, references)
                        .isGood());
        std::vector<std::string> order = namesOf(references);
        size_t calls = 1;
        // The bound stops a series that never ends; the longest one expected takes 172 calls.
        while (point.length() > 0 && calls < 1000)
        {
            ASSERT_TRUE(set.browseNext(false, point, references).isGood());
            const std::vector<std::string> more = namesOf(references);
            order.insert(order.end(), more.begin(), more.end());
            ++calls;
        }
        EXPECT_EQ(serverOrder, order);
        // Division rounded up: for 7 it is (1200 + 6) / 7 = 172, for 1199 it is 2398 / 1199 = 2,
        // and for 1200 it is 2399 / 1200 = 1.
        EXPECT_EQ(perCall == 0 ? 1u : (1200u + perCall - 1) / perCall, calls);
        EXPECT_EQ(0u, set.openContinuationCount());
    }
    // Two series opened, one released, the other followed to its end.
    UaByteString first;
    UaByteString second;
    UaReferenceDescriptions references;
    ASSERT_TRUE(set.browse(folder, 0, UaNodeId(OpcUaId_Organizes, 0), true, 0, 63, 1000, first, references).isGood());
    ASSERT_TRUE(set.browse(folder, 0, UaNodeId(OpcUaId_Organizes, 0), true, 0, 63, 1000, second, references).isGood());
    EXPECT_EQ(2u, set.openContinuationCount());
    // Releasing returns no references and must leave the other series alone, which then delivers
    // its remaining 1200 - 1000 = 200 and closes itself.
    ASSERT_TRUE(set.browseNext(true, first, references).isGood());
    EXPECT_EQ(0u, references.length());
    ASSERT_TRUE(set.browseNext(false, second, references).isGood());
    EXPECT_EQ(200u, references.length());
    EXPECT_EQ(0u, set.openContinuationCount());

    struct Item
    {
        UaNodeId node;
        OpcUa_UInt32 attribute;
        OpcUa_StatusCode status;
        OpcUa_Byte type;
        double number;    // a Double value
        const char* name; // a browse name
    };
    // Attribute 13 is Value and 3 is BrowseName. The first two rows belong together: both have the
    // number 0.0, but the stored zero must come with type Double and the unknown node with type
    // Null.
    const std::vector<Item> items = {
        {UaNodeId(UaString("Walk.0"), (OpcUa_UInt16)ns), 13, OpcUa_Good, OpcUaType_Double, 0.0, ""},
        {UaNodeId(UaString("NoSuchNode"), (OpcUa_UInt16)ns), 13, OpcUa_BadNodeIdUnknown, OpcUaType_Null, 0.0, ""},
        {UaNodeId(UaString("Walk.2"), (OpcUa_UInt16)ns), 13, OpcUa_Good, OpcUaType_Double, 2.0, ""},
        {UaNodeId(UaString("Large.1000"), (OpcUa_UInt16)ns), 3, OpcUa_Good, OpcUaType_QualifiedName, 0.0, "Item 1000"},
    };
    UaReadValueIds ids;
    ids.allocate((OpcUa_UInt32)items.size());
    for (OpcUa_UInt32 i = 0; i < ids.length(); ++i)
    {
        items[i].node.copyOut(&ids[i].NodeId);
        ids[i].AttributeId = items[i].attribute;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // The call as a whole succeeds although one id is unknown; that error appears in the item's
    // own status.
    ASSERT_TRUE(set.read(0, ids, values, diagnostics).isGood());
    ASSERT_EQ(ids.length(), values.length());
    for (OpcUa_UInt32 i = 0; i < ids.length(); ++i)
    {
        EXPECT_EQ(items[i].status, values[i].StatusCode) << i;
        const OpcUa_Variant& value = values[i].Value;
        // The variant's value is a union, so the type has to match before a member is read. For
        // the unknown node the type is Null and neither branch below runs.
        ASSERT_EQ(items[i].type, value.Datatype) << i;
        if (value.Datatype == OpcUaType_Double)
        {
            EXPECT_EQ(items[i].number, value.Value.Double) << i;
        }
        else if (value.Datatype == OpcUaType_QualifiedName && value.Value.QualifiedName)
        {
            EXPECT_EQ(std::string(items[i].name), UaString(&value.Value.QualifiedName->Name).utf8Text()) << i;
        }
    }
}

} // namespace

// The models keep the version and publication date of the server's namespace metadata (the
// server has such objects for namespace 0 and DI, none for the custom namespace: no invented
// version or date there).
TEST(NodesetFromServer, ModelVersionsAndDatesOfLoadedNamespaces)
{
    auto server = startServer({});
    ASSERT_TRUE(server);
    auto session = connectSession(server->endpointUrl());
    ASSERT_TRUE(session);
    Nodeset set;
    // The whole address space is needed, since the version of the standard namespace is read from
    // a node in namespace 0.
    importAll(*session, set);
    const int custom = namespaceIndex(*session, CustomUri);
    const int di = namespaceIndex(*session, DiUri);
    ASSERT_GT(custom, 0);
    ASSERT_GT(di, 0);
    // The standard namespace's version as this server reports it (NamespaceVersion of its metadata).
    const BaseNode* version0 = set.findNode(UaNodeId(OpcUaId_OPCUANamespaceMetadata_NamespaceVersion, 0));
    ASSERT_TRUE(version0 && version0->nodeClass() == NodeClass_Variable);
    // Taken from the imported set instead of a constant, so the expectation follows whichever
    // standard nodeset the server loads.
    const std::string standardVersion = static_cast<const Variable*>(version0)->value().displayText().utf8Text();
    ASSERT_FALSE(standardVersion.empty());
    NodesetXmlExport exporter;
    ASSERT_TRUE(exporter.buildNs(set, (OpcUa_UInt16)custom).isGood());
    const std::string doc = exporter.lastDocument();
    // The Model tag closes right after its URI, which proves that it has neither Version nor
    // PublicationDate. The text ends inside the required model's date, so that date must be
    // present but its value is left open.
    EXPECT_NE(std::string::npos, doc.find("<Model ModelUri=\"urn:kestrova:roundtrip\">\n      <RequiredModel "
                                          "ModelUri=\"http://opcfoundation.org/UA/\" Version=\"" +
                                          standardVersion + "\" PublicationDate=\""))
        << doc.substr(0, 3000);
    ASSERT_TRUE(exporter.buildNs(set, (OpcUa_UInt16)di).isGood());
    const std::string diDoc = exporter.lastDocument();
    // Version and date are fixed here, unlike the standard one above, and have to follow the DI
    // nodeset that the server loads. The match stops at the seconds, so the ending of the time may
    // vary.
    EXPECT_NE(std::string::npos,
              diDoc.find("<Model ModelUri=\"http://opcfoundation.org/UA/DI/\" Version=\"1.03.0\" PublicationDate=\"2021-03-09T00:00:00"))
        << diDoc.substr(0, 3000);
}
