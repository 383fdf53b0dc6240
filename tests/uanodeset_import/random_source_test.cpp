// A source that answers with random browse results and random attribute values: the import and
// the export must stay sound whatever a server sends.
#include <gtest/gtest.h>

#include <random>

#include <uabase/uaextensionobject.h>

#include "nodeset_test_util.h"
#include "opcua_types.h"
#include "uanodeset/uanodesetbrowseimport.h"
#include "uanodeset/uanodesetxmlexport.h"
#include "writer_util.h"

using namespace UaBase;
using namespace nodesettest;

namespace {

// Plays the server side of a browse import by overriding its browse, read and namespace hooks.
// Nearly every choice is drawn from one generator seeded in the constructor, so within one build a
// failing seed can be replayed alone.
class RandomSource : public AbstractNodesetBrowseImport
{
public:
    explicit RandomSource(unsigned seed) : rng_(seed) {}

protected:
    // Gives 0 to n - 1. n must be at least 1, because for 0 the unsigned n - 1 wraps to the
    // largest value.
    OpcUa_UInt32 pick(OpcUa_UInt32 n) { return std::uniform_int_distribution<OpcUa_UInt32>(0, n - 1)(rng_); }

    UaNodeId randomId()
    {
        const OpcUa_UInt16 ns = (OpcUa_UInt16)pick(6); // 5 and above are not in the table
        switch (pick(4))
        {
        // The small id range makes the same node turn up again and again, which gives duplicates
        // and cycles.
        case 0: return UaNodeId(pick(60), ns);
        // The second string is not valid UTF-8 and also holds two characters that XML has to
        // escape.
        case 1: return UaNodeId(UaString(pick(2) ? "a" : "\xff\xfe<&"), ns);
        case 2: { OpcUa_Byte b[3] = {1, 2, (OpcUa_Byte)pick(3)}; return UaNodeId(UaByteString(3, b), ns); }
        default: return UaNodeId(pick(5) + 30, 0);
        }
    }

    bool browseNodes(const UaNodeIdArray& nodes, UaBrowseResults& results) override
    {
        // About one call in 200 fails as a whole, before any result is allocated, and reports
        // through m_lastStatus.
        if (pick(200) == 0)
        {
            m_lastStatus = UaStatus(0x80AB0000);
            return false;
        }
        results.allocate(nodes.length());
        for (OpcUa_UInt32 i = 0; i < nodes.length(); ++i)
        {
            OpcUa_BrowseResult& r = results[i];
            // A bad status does not stop the code below from filling in references, so a result
            // can carry both.
            r.StatusCode = pick(10) == 0 ? 0x80340000 : 0;
            UaReferenceDescriptions refs;
            refs.allocate(pick(6));
            // Node classes are single bits, so 0, 3 and 255 are answers that name no one class.
            static const OpcUa_UInt32 classes[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 3, 255};
            for (OpcUa_UInt32 k = 0; k < refs.length(); ++k)
            {
                randomId().copyOut(&refs[k].NodeId.NodeId);
                UaNodeId(pick(2) ? 35 : 45 + pick(3), pick(8) == 0 ? 3 : 0).copyOut(&refs[k].ReferenceTypeId);
                refs[k].IsForward = pick(2);
                refs[k].NodeClass = (OpcUa_NodeClass)classes[pick(11)];
                // Indexes 5 and 6 lie beyond the five namespaces of namespaceArray().
                UaQualifiedName(UaString("N"), (OpcUa_UInt16)pick(7)).copyOut(&refs[k].BrowseName);
            }
            // The count is taken before releaseRaw() hands the array over to the result.
            r.NoOfReferences = (OpcUa_Int32)refs.length();
            r.References = refs.releaseRaw();
        }
        return true;
    }

    UaVariant randomValue()
    {
        UaVariant v;
        switch (pick(12))
        {
        case 0: break;
        case 1: v.assignUInt32(pick(1000)); break;
        case 2: v.assignByte((OpcUa_Byte)pick(256)); break;
        case 3: v.assignBoolean(pick(2) != 0); break;
        case 4: v.assignQualifiedName(UaQualifiedName(UaString("Q"), (OpcUa_UInt16)pick(8))); break;
        // The byte c3 opens a two-byte UTF-8 sequence, but 28 cannot continue it, so the text is
        // malformed.
        case 5: v.assignLocalizedText(UaLocalizedText(UaString("en"), UaString("\xc3\x28 text"))); break;
        case 6: v.assignNodeId(randomId()); break;
        case 7: v.assignInt32((OpcUa_Int32)pick(5) - 2); break;
        case 8: { UaUInt32Array a; a.allocate(pick(3)); v.assignUInt32Array(a); break; }
        // The six elements match the dimensions 2 x 3.
        case 9: { UaDoubleArray a; a.allocate(6); UaInt32Array d; d.allocate(2); d[0] = 2; d[1] = 3; v.assignDoubleMatrix(a, d); break; }
        // The product overflows to infinity; the other choice is negative zero.
        case 10: v.assignDouble(pick(2) ? 1e308 * 10 : -0.0); break;
        default:
        {
            // An extension object with a short random body under a standard or unknown encoding id.
            UaExtensionObjectValue eo;
            OpcUa_ExtensionObject* raw = eo;
            UaNodeId(pick(2) ? 886 : 298, pick(4) == 0 ? 2 : 0).copyOut(&raw->TypeId.NodeId);
            raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            OpcUa_Byte body[12];
            for (OpcUa_Byte& b : body) b = (OpcUa_Byte)pick(256);
            // The length is 1 to 12, so it stays within body.
            UaByteString(1 + (OpcUa_Int32)pick(12), body).copyOut(&raw->Body.Binary);
            v.assignExtensionObject(eo, true);
        }
        }
        return v;
    }

    bool readNodeAttributes(BaseNode** nodes, UaDataValues& values) override
    {
        OpcUa_UInt32 n = 0;
        // One value is due for each attribute of each node in the batch. The limit is tested
        // before the pointer, so a full batch needs no null entry at its end.
        for (OpcUa_UInt32 b = 0; b < maxNodesPerRead() && nodes[b]; ++b) n += attributesToRead(nodes[b]->nodeClass()).count;
        values.allocate(n);
        for (OpcUa_UInt32 i = 0; i < n; ++i)
        {
            if (pick(8) == 0)
            {
                values[i].StatusCode = pick(2) ? 0x80350000 : 0x40000000;
                continue;
            }
            // The type is drawn without regard to the attribute asked for, so a name may arrive as
            // a number.
            randomValue().copyOut(values[i].Value);
        }
        return true;
    }

    UaStringArray namespaceArray() override
    {
        return uris({"http://opcfoundation.org/UA/", "urn:1", "urn:2/", "urn:3", "urn:4"});
    }

private:
    std::mt19937 rng_;
};

TEST(NodesetRandomSource, ImportAndExportStaySound)
{
    UaTraceLog::setTraceHook(nullptr);
    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        RandomSource source(seed);
        source.setMaxTotalNodes(400);
        source.setMaxNodesPerRead(7);
        Nodeset set;
        UaStatus status = source.import(set, UaUInt16Array());
        // Odd seeds import a second time into the filled set. The status is not asserted, since a
        // random source may well make the import fail.
        if (seed % 2) status = source.import(set);
        for (const auto& entry : set.nodes()) ASSERT_TRUE(entry.second != nullptr);
        // Only seeds divisible by 10 are exported. They are even, so these sets come from a single
        // import.
        for (OpcUa_UInt16 ns = 0; ns < 5 && seed % 10 == 0; ++ns)
        {
            NodesetXmlExport exporter;
            const std::string file = tempFile("random.xml");
            // An export may refuse the set, but a file reported as good has to validate.
            if (exporter.exportNs(set, UaString(file.c_str()), ns).isGood())
            {
                std::string lint;
                EXPECT_TRUE(validates(file, &lint)) << seed << " " << ns << ": " << lint.substr(0, 1000);
            }
            std::remove(file.c_str());
        }
    }
}

} // namespace
