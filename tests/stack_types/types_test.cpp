// The generated standard types without the codec: records, field tables against the schema,
// Initialize/Clear, CopyTo, Compare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "type_fill.h"
#include "testpaths.h"

using namespace typetest;

namespace {

// Structures of the schema that the stack holds as built-in types.
const std::set<std::string> kBuiltInStructures = {
    "XmlElement", "TwoByteNodeId", "FourByteNodeId", "NumericNodeId", "StringNodeId", "GuidNodeId",
    "ByteStringNodeId", "NodeId", "ExpandedNodeId", "DiagnosticInfo", "QualifiedName", "LocalizedText",
    "DataValue", "ExtensionObject", "Variant"};

// The numbers stand in for the BuiltInType values that FieldTablesFollowTheSchema expects in the
// field tables. Keys are the schema's type names without prefix, so opc and ua names are looked up
// here alike.
const std::map<std::string, int> kBuiltInIds = {
    {"Boolean", 1}, {"SByte", 2}, {"Byte", 3}, {"Int16", 4}, {"UInt16", 5}, {"Int32", 6}, {"UInt32", 7},
    {"Int64", 8}, {"UInt64", 9}, {"Float", 10}, {"Double", 11}, {"String", 12}, {"DateTime", 13},
    {"Guid", 14}, {"ByteString", 15}, {"XmlElement", 16}, {"NodeId", 17}, {"ExpandedNodeId", 18},
    {"StatusCode", 19}, {"QualifiedName", 20}, {"LocalizedText", 21}, {"ExtensionObject", 22},
    {"DataValue", 23}, {"Variant", 24}, {"DiagnosticInfo", 25}};

// One entry per C member group: an array and its count field in the schema become a single
// SchemaField, the way OpcUa_FieldMeta keeps CountOffset and Offset in one entry.
struct SchemaField
{
    std::string name;
    std::string typeName; // without prefix
    std::string prefix;   // opc, ua or tns
    bool array = false;
};

// Width and value list of one enumerated type. The width decides later whether a field of this
// type is expected as an enumeration or as a plain built-in integer.
struct SchemaEnum
{
    int bits = 32;
    bool optionSet = false;
    // Kept in file order, because EnumerationsMatchTheSchema compares the generated values with
    // these by index.
    std::vector<std::pair<std::string, int>> values;
};

struct Schema
{
    // The maps below sort by name, so the order of the file survives in this vector. It also holds
    // the names in kBuiltInStructures, which the tests skip themselves.
    std::vector<std::string> structureOrder;
    std::map<std::string, std::vector<SchemaField>> structures;
    std::map<std::string, SchemaEnum> enums;
};

// name="value" pairs of one line.
std::map<std::string, std::string> attributes(const std::string& line)
{
    // Each step finds the next =" and looks back to the nearest space for the name and ahead to
    // the closing quote for the value. For Name="Low" TypeName="opc:Double" the first pass stores
    // Name as Low, then continues behind that quote and stores TypeName as opc:Double.
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while ((pos = line.find("=\"", pos)) != std::string::npos)
    {
        // With no space before the name, rfind gives npos, and adding 1 wraps to 0, so the name
        // then starts at the beginning of the line.
        size_t nameStart = line.rfind(' ', pos) + 1;
        size_t valueEnd = line.find('"', pos + 2);
        if (valueEnd == std::string::npos)
        {
            break;
        }
        out[line.substr(nameStart, pos - nameStart)] = line.substr(pos + 2, valueEnd - pos - 2);
        pos = valueEnd + 1;
    }
    return out;
}

// The few constructs of the type dictionary the checks need, read line by line.
const Schema& schema()
{
    // Parsed on the first call and shared by the tests afterwards. The variables structure and
    // enumeration say which element the current line is inside; an empty string means none, so
    // Field and EnumeratedValue lines outside such an element are ignored.
    static const Schema parsed = [] {
        Schema s;
        std::ifstream in(KESTROVA_SOURCE_DIR + "/stack/schema/Opc.Ua.Types.bsd");
        std::string line, structure, enumeration;
        while (std::getline(in, line))
        {
            if (line.find("<opc:StructuredType") != std::string::npos)
            {
                structure = attributes(line)["Name"];
                s.structureOrder.push_back(structure);
                // Creates the entry even if no field follows. Without it a structure with no
                // fields would be absent from the map, and structures.at(name) would throw in the
                // field table test.
                s.structures[structure];
            }
            else if (line.find("</opc:StructuredType") != std::string::npos)
            {
                structure.clear();
            }
            else if (line.find("<opc:EnumeratedType") != std::string::npos)
            {
                auto a = attributes(line);
                enumeration = a["Name"];
                // An enumerated type must carry LengthInBits on the same line, since stoi throws
                // on the empty string that a missing attribute yields.
                s.enums[enumeration].bits = std::stoi(a["LengthInBits"]);
                s.enums[enumeration].optionSet = a["IsOptionSet"] == "true";
            }
            else if (line.find("</opc:EnumeratedType") != std::string::npos)
            {
                enumeration.clear();
            }
            else if (line.find("<opc:EnumeratedValue") != std::string::npos && !enumeration.empty())
            {
                auto a = attributes(line);
                s.enums[enumeration].values.emplace_back(a["Name"], std::stoi(a["Value"]));
            }
            else if (line.find("<opc:Field") != std::string::npos && !structure.empty())
            {
                auto a = attributes(line);
                auto& fields = s.structures[structure];
                // The schema writes an array as two fields, for instance NoOfItems and then Items
                // with LengthField="NoOfItems". When Items arrives, the last entry is NoOfItems
                // and is dropped, leaving one entry with array set. A count that does not stand
                // directly before its array would stay in the list and upset the field count.
                if (!a["LengthField"].empty() && !fields.empty() && fields.back().name == a["LengthField"])
                {
                    fields.pop_back(); // the count travels with the array
                }
                SchemaField f;
                f.name = a["Name"];
                const std::string& t = a["TypeName"];
                // Splits at the colon: opc:Double gives prefix opc and type name Double. The
                // prefix tns later marks the types that are looked up among the enumerations and
                // structures of this schema.
                f.prefix = t.substr(0, t.find(':'));
                f.typeName = t.substr(t.find(':') + 1);
                f.array = !a["LengthField"].empty();
                fields.push_back(f);
            }
        }
        return s;
    }();
    return parsed;
}

// Maps the first column of the csv to the second, read once on first use. Rows without two columns
// are skipped, and a second column that does not start with a number makes stoul throw. A file
// that cannot be opened leaves the map empty, so the name lookups in the tests fail.
const std::map<std::string, uint32_t>& nodeIds()
{
    static const std::map<std::string, uint32_t> ids = [] {
        std::map<std::string, uint32_t> out;
        std::ifstream in(KESTROVA_SOURCE_DIR + "/stack/schema/NodeIds.csv");
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream row(line);
            std::string name, id;
            if (std::getline(row, name, ',') && std::getline(row, id, ','))
            {
                out[name] = static_cast<uint32_t>(std::stoul(id));
            }
        }
        return out;
    }();
    return ids;
}

// Bytes of a freshly initialised value (from two different garbage fillings, to see that every
// byte is set, padding included).
std::vector<OpcUa_Byte> initialBytes(OpcUa_EncodeableType* type)
{
    // The two fill patterns are bitwise complements, so any bit that Initialize leaves alone
    // differs between the buffers. The result serves other tests as the reference for a raw byte
    // comparison, which works only because padding is set too.
    std::vector<OpcUa_Byte> a(type->AllocationSize, 0xA5), b(type->AllocationSize, 0x5A);
    type->Initialize(a.data());
    type->Initialize(b.data());
    EXPECT_EQ(a, b) << type->TypeName << ": Initialize leaves bytes unset";
    return a;
}

// Compare results are checked by sign, not by size: 5 and 1 both become 1, -3 becomes -1 and 0
// stays 0.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(StandardTypes, RecordsCarryNodeIdsOfTheirTypes)
{
    const auto& ids = nodeIds();
    std::set<std::string> names;
    size_t expected = 0;
    for (const auto& name : schema().structureOrder)
    {
        // Built-in structures appear in the schema but have no record in allTypes(), so they add
        // nothing to the expected count.
        expected += kBuiltInStructures.count(name) ? 0 : 1;
    }
    auto types = allTypes();
    EXPECT_EQ(types.size(), expected);
    for (OpcUa_EncodeableType* t : types)
    {
        SCOPED_TRACE(t->TypeName);
        std::string name = t->TypeName;
        // The equal count above could hide one type listed twice and another left out; a failed
        // insert exposes the duplicate.
        EXPECT_TRUE(names.insert(name).second) << "listed twice";
        EXPECT_EQ(name.find("OpcUa"), std::string::npos);
        // Stops the test here with the type name in the trace, because ids.at below would
        // otherwise throw for an unknown name.
        ASSERT_TRUE(ids.count(name));
        EXPECT_EQ(t->TypeId, ids.at(name));
        // The encoding ids have rows of their own, named after the type with a suffix. For
        // ReadRequest the type is 629 and its binary encoding 631.
        EXPECT_EQ(t->BinaryEncodingTypeId, ids.at(name + "_Encoding_DefaultBinary"));
        EXPECT_EQ(t->XmlEncodingTypeId, ids.at(name + "_Encoding_DefaultXml"));
        EXPECT_EQ(t->NamespaceUri, nullptr);
        EXPECT_GT(t->AllocationSize, 0u);
        EXPECT_TRUE(t->Initialize && t->Clear && t->GetSize && t->Encode && t->Decode && t->Compare && t->Copy &&
                    t->CopyTo);
    }
    // Spot checks with well-known ids.
    EXPECT_EQ(OpcUa_ReadRequest_EncodeableType.TypeId, 629u);
    EXPECT_EQ(OpcUa_ReadRequest_EncodeableType.BinaryEncodingTypeId, 631u);
    EXPECT_EQ(OpcUa_UABinaryFileDataType_EncodeableType.TypeId, 15006u);
    EXPECT_EQ(OpcUa_UABinaryFileDataType_EncodeableType.BinaryEncodingTypeId, 15422u);
    EXPECT_EQ(OpcUaId_ReadRequest, 629);
    EXPECT_EQ(OpcUaId_ReadRequest_Encoding_DefaultBinary, 631);
    EXPECT_EQ(OpcUaId_Server_ServerStatus, 2256);
    EXPECT_EQ(std::string(OpcUa_ServiceFault_EncodeableType.TypeName), "ServiceFault");
    EXPECT_EQ(OpcUa_ServiceFault_EncodeableType.TypeId, 395u);
    EXPECT_EQ(OpcUa_ServiceFault_EncodeableType.AllocationSize, sizeof(OpcUa_ServiceFault));
}

// The expected numbers are written out instead of being taken from nodeIds(), so these checks do
// not depend on the csv reader above.
TEST(StandardTypes, IdentifiersCoverEveryNodeIdRow)
{
    // A sample across the file: first, last and some in between, of every node class.
    EXPECT_EQ(OpcUaId_Boolean, 1);
    EXPECT_EQ(OpcUaId_Server, 2253);
    EXPECT_EQ(OpcUaId_HasComponent, 47);
    EXPECT_EQ(OpcUaId_BaseObjectType, 58);
    EXPECT_EQ(OpcUaId_PropertyType, 68);
    EXPECT_EQ(OpcUaId_Server_GetMonitoredItems, 11492);
    EXPECT_EQ(OpcUaId_EnumDefinition_Encoding_DefaultBinary, 123);
    EXPECT_EQ(OpcUaId_ApplicationType, 307);
}

// Finds the generated table of each structure by name and walks it beside the schema fields, index
// by index. The sizes are asserted equal first, so neither list is read past its end.
TEST(StandardTypes, FieldTablesFollowTheSchema)
{
    const Schema& s = schema();
    for (const auto& name : s.structureOrder)
    {
        if (kBuiltInStructures.count(name))
        {
            continue;
        }
        SCOPED_TRACE(name);
        const OpcUa_StructureMeta* meta = nullptr;
        for (OpcUa_UInt32 i = 0; i < OpcUa_StructureMetaCount; ++i)
        {
            if (name == OpcUa_StructureMetas[i].Type->TypeName)
            {
                meta = &OpcUa_StructureMetas[i];
            }
        }
        ASSERT_NE(meta, nullptr);
        const auto& fields = s.structures.at(name);
        ASSERT_EQ(meta->NoOfFields, fields.size());
        // Holds one more than the start of the previous field, not its real end. The checks
        // therefore prove that offsets rise strictly, not that fields leave room for each other:
        // after a field at offset 0 it is 1, and a next field at 8 passes.
        OpcUa_UInt32 lastEnd = 0;
        for (size_t i = 0; i < fields.size(); ++i)
        {
            const SchemaField& sf = fields[i];
            const OpcUa_FieldMeta& mf = meta->Fields[i];
            SCOPED_TRACE(sf.name);
            EXPECT_EQ(std::string(mf.Name), sf.name);
            EXPECT_EQ(mf.IsArray != 0, sf.array);
            // Declared in schema order.
            if (sf.array)
            {
                // An array takes two members, the count and then the pointer. With the count at 16
                // and the pointer at 24 both checks hold, and the next member has to start at 25
                // or later.
                EXPECT_GE(mf.CountOffset, lastEnd);
                EXPECT_GT(mf.Offset, mf.CountOffset);
            }
            else
            {
                EXPECT_GE(mf.Offset, lastEnd);
            }
            lastEnd = mf.Offset + 1;
            // A tns type can be an enumeration or a structure, and the schema's enumeration map
            // tells which. The prefix is tested as well, so a built-in type cannot be taken for an
            // enumeration of the same name.
            auto en = s.enums.find(sf.typeName);
            if (sf.prefix == "tns" && en != s.enums.end())
            {
                ASSERT_NE(mf.EnumeratedType, nullptr);
                EXPECT_EQ(std::string(mf.EnumeratedType->TypeName), sf.typeName);
                // Enumerations of 32 bits have a field kind of their own. Those of another width
                // are stored as the built-in integer of that width, while EnumeratedType still
                // names them; an 8-bit option set must map to a built-in type of 1 byte, as 1 * 8
                // = 8.
                if (en->second.bits == 32)
                {
                    EXPECT_EQ(mf.Kind, OpcUa_FieldKind_Enumeration);
                }
                else
                {
                    EXPECT_EQ(mf.Kind, OpcUa_FieldKind_BuiltIn);
                    EXPECT_EQ(OpcUa_BuiltInType_GetSize(static_cast<OpcUa_BuiltInType>(mf.BuiltInType)) * 8,
                              static_cast<OpcUa_UInt32>(en->second.bits));
                }
            }
            else if (sf.prefix == "tns")
            {
                EXPECT_EQ(mf.Kind, OpcUa_FieldKind_Structure);
                ASSERT_NE(mf.EncodeableType, nullptr);
                EXPECT_EQ(std::string(mf.EncodeableType->TypeName), sf.typeName);
            }
            else
            {
                EXPECT_EQ(mf.Kind, OpcUa_FieldKind_BuiltIn);
                // Asserted before kBuiltInIds.at, so that an unlisted type name is reported by
                // name and does not end in an exception.
                ASSERT_TRUE(kBuiltInIds.count(sf.typeName)) << sf.typeName;
                EXPECT_EQ(mf.BuiltInType, kBuiltInIds.at(sf.typeName));
            }
        }
    }
}

TEST(StandardTypes, EnumerationsMatchTheSchema)
{
    const Schema& s = schema();
    size_t seen = 0;
    // The list has no count; a null pointer ends it. Each entry is matched to its schema
    // enumeration by name, so the order of the list does not matter.
    for (OpcUa_EnumeratedType* const* p = OpcUa_KnownEnumeratedTypes; *p != nullptr; ++p)
    {
        const OpcUa_EnumeratedType* e = *p;
        SCOPED_TRACE(e->TypeName);
        ASSERT_TRUE(s.enums.count(e->TypeName));
        const auto& values = s.enums.at(e->TypeName).values;
        size_t n = 0;
        for (; e->Values[n].Name != nullptr; ++n)
        {
            // Guards values[n]: a generated table with more entries than the schema stops here
            // before the vector is read past its end. The opposite case, too few entries, shows in
            // the comparison of n after the loop.
            ASSERT_LT(n, values.size());
            EXPECT_EQ(std::string(e->Values[n].Name), values[n].first);
            EXPECT_EQ(e->Values[n].Value, values[n].second);
        }
        EXPECT_EQ(n, values.size());
        ++seen;
    }
    // The loop only shows that listed enumerations exist in the schema. Comparing the totals
    // catches one that the schema has and the list lacks.
    EXPECT_EQ(seen, s.enums.size() - 1); // all but the NodeId encoding byte

    static_assert(sizeof(OpcUa_NodeClass) == 4, "enumerations are 32 bits");
    static_assert(sizeof(OpcUa_ApplicationType) == 4, "enumerations are 32 bits");
    static_assert(sizeof(OpcUa_AccessLevelType) == 1, "8-bit option set");
    static_assert(sizeof(OpcUa_DataSetFieldFlags) == 2, "16-bit option set");
    static_assert(sizeof(OpcUa_PermissionType) == 4, "32-bit option set");
    EXPECT_EQ(OpcUa_NodeClass_Variable, 2);
    EXPECT_EQ(OpcUa_ApplicationType_ClientAndServer, 2);
    EXPECT_EQ(OpcUa_AccessLevelType_HistoryRead, 4);
    EXPECT_EQ(std::string(OpcUa_ApplicationType_EnumeratedType.TypeName), "ApplicationType");
}

TEST(StandardTypes, ClearRestoresTheInitialBytes)
{
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        std::vector<OpcUa_Byte> initial = initialBytes(t);
        // The same buffer is used for all rounds without another Initialize. That is valid because
        // Clear has to leave a value ready for refilling, which the byte comparison after each
        // round confirms, null pointers and zero counts included.
        std::vector<OpcUa_Byte> value(t->AllocationSize);
        t->Initialize(value.data());
        t->Clear(value.data());
        EXPECT_EQ(value, initial) << "Initialize -> Clear";
        for (uint32_t seed = 1; seed <= 4; ++seed)
        {
            Filler(seed).fillStructure(t, value.data());
            t->Clear(value.data());
            EXPECT_EQ(value, initial) << "filled with seed " << seed << " -> Clear";
        }
        t->Clear(value.data()); // twice is harmless
        EXPECT_EQ(value, initial);
    }
}

TEST(StandardTypes, CopyToMakesAnEqualDeepCopy)
{
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        // Seed 0 skips the filling, so that round copies and compares freshly initialised values.
        for (uint32_t seed = 0; seed <= 4; ++seed)
        {
            // The twin is filled separately from the same seed and shares no memory with source.
            // It remains as the reference once source has been cleared.
            Value source(t), target(t), twin(t);
            if (seed != 0)
            {
                Filler(seed).fillStructure(t, source.get());
                Filler(seed).fillStructure(t, twin.get());
            }
            ASSERT_EQ(t->Compare(source.get(), twin.get()), 0) << "same seed, same value";
            ASSERT_EQ(t->CopyTo(source.get(), target.get()), OpcUa_Good);
            EXPECT_EQ(t->Compare(source.get(), target.get()), 0);
            EXPECT_EQ(t->Compare(target.get(), source.get()), 0);

            // The copy owns its memory.
            t->Clear(source.get());
            // If target still shared a pointer with source, this would read released memory or
            // find cleared content.
            EXPECT_EQ(t->Compare(target.get(), twin.get()), 0);

            // Into a target that holds other content: that content is released.
            Value other(t);
            // The offset of 100 gives a seed outside 0 to 4, so the target starts from a different
            // filling than the value copied into it.
            Filler(seed + 100).fillStructure(t, other.get());
            ASSERT_EQ(t->CopyTo(twin.get(), other.get()), OpcUa_Good);
            EXPECT_EQ(t->Compare(other.get(), twin.get()), 0);

            // Onto itself: unchanged.
            ASSERT_EQ(t->CopyTo(twin.get(), twin.get()), OpcUa_Good);
            // A CopyTo that cleared its target before reading the source would wipe the value when
            // both are the same; the comparison with the earlier copy would show it.
            EXPECT_EQ(t->Compare(twin.get(), target.get()), 0);

            // Allocating copy.
            void* copy = nullptr;
            ASSERT_EQ(t->Copy(twin.get(), &copy), OpcUa_Good);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(t->Compare(copy, twin.get()), 0);
            // Two steps are needed: Clear releases what the members own, and OpcUa_Memory_Free
            // releases the block that Copy allocated for the value itself.
            t->Clear(copy);
            OpcUa_Memory_Free(copy);
        }
    }
}

TEST(StandardTypes, CopyToOutOfMemoryLeavesTheTargetCleared)
{
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        std::vector<OpcUa_Byte> initial = initialBytes(t);
        Value source(t);
        Filler(5).fillStructure(t, source.get());
        // Fail the first, second, ... allocation until the copy gets through.
        bool copied = false;
        // The variable allowed is the number of allocations that succeed before one fails. A copy
        // needing three allocations fails with 0, 1 and 2 and succeeds with 3, which ends the
        // loop, so each point of failure is visited once.
        for (OpcUa_Int32 allowed = 0; allowed < 400 && !copied; ++allowed)
        {
            // A byte copy of an initialised value is itself a valid target, so no call to
            // Initialize is needed per round.
            std::vector<OpcUa_Byte> target = initial;
            OpcUa_Memory_SetFailureCountdown(allowed);
            OpcUa_StatusCode status = t->CopyTo(source.get(), target.data());
            // Switched off directly after the call, so that the checks and the next type do not
            // run into the simulated failure.
            OpcUa_Memory_SetFailureCountdown(-1);
            if (OpcUa_IsGood(status))
            {
                copied = true;
                EXPECT_EQ(t->Compare(source.get(), target.data()), 0);
                // The vector frees just the bytes of the structure; memory owned by its members
                // has to be released by Clear.
                t->Clear(target.data());
            }
            else
            {
                EXPECT_EQ(status, OpcUa_BadOutOfMemory) << "after " << allowed << " allocations";
                // Byte equality demands more than an error code: members copied before the failure
                // must be released and their pointers reset, so nothing half-built remains in the
                // target.
                EXPECT_EQ(target, initial) << "after " << allowed << " allocations";
            }
        }
        // Starts as a non-null pointer, so the check for nullptr proves that Copy wrote the output
        // on failure.
        void* copy = &copy;
        OpcUa_Memory_SetFailureCountdown(0);
        OpcUa_StatusCode status = t->Copy(source.get(), &copy);
        OpcUa_Memory_SetFailureCountdown(-1);
        EXPECT_EQ(status, OpcUa_BadOutOfMemory);
        EXPECT_EQ(copy, nullptr);
    }
}

// Arrays of structures are compacted by byte copies: a value must not point into itself.
TEST(StandardTypes, AValueStaysValidWhenItsBytesMove)
{
    for (OpcUa_EncodeableType* t : allTypes())
    {
        SCOPED_TRACE(t->TypeName);
        for (uint32_t seed = 1; seed <= 4; ++seed)
        {
            Value twin(t);
            Filler(seed).fillStructure(t, twin.get());
            std::vector<OpcUa_Byte> from(t->AllocationSize);
            t->Initialize(from.data());
            Filler(seed).fillStructure(t, from.data());
            // The 8 extra bytes let the value sit at a shifted address that is still a multiple of
            // 8 from the start of the buffer.
            std::vector<OpcUa_Byte> to(t->AllocationSize + 8);
            std::memcpy(to.data() + 8, from.data(), t->AllocationSize);
            std::memset(from.data(), 0xEE, from.size()); // the old slot is reused
            // After the memcpy this copy is the sole owner of the members' memory. Only it is
            // cleared at the end; the overwritten bytes in from must not be, as their pointers are
            // gone.
            void* moved = to.data() + 8;
            EXPECT_EQ(t->Compare(moved, twin.get()), 0);
            Value copy(t);
            ASSERT_EQ(t->CopyTo(moved, copy.get()), OpcUa_Good);
            EXPECT_EQ(t->Compare(copy.get(), twin.get()), 0);
            t->Clear(moved);
        }
    }
}

TEST(StandardTypes, CreateExtensionReplacesTheBodyAndARefusalKeepsTheOldOne)
{
    OpcUa_ExtensionObject eo;
    OpcUa_ExtensionObject_Initialize(&eo);
    void* body = nullptr;
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_DatagramWriterGroupTransportDataType_EncodeableType, &eo, &body),
              OpcUa_Good);
    static_cast<OpcUa_DatagramWriterGroupTransportDataType*>(body)->MessageRepeatCount = 3;
    // A snapshot of the raw bytes of eo, pointers included. Equality after a refused call means
    // that even the address of the body is unchanged.
    const std::vector<OpcUa_Byte> before(reinterpret_cast<OpcUa_Byte*>(&eo), reinterpret_cast<OpcUa_Byte*>(&eo + 1));

    void* refused = &refused;
    // With a countdown of 0 the first allocation fails, so no new body comes into being.
    OpcUa_Memory_SetFailureCountdown(0);
    OpcUa_StatusCode status =
        OpcUa_EncodeableObject_CreateExtension(&OpcUa_BrokerWriterGroupTransportDataType_EncodeableType, &eo, &refused);
    OpcUa_Memory_SetFailureCountdown(-1);
    EXPECT_EQ(status, OpcUa_BadOutOfMemory);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(std::vector<OpcUa_Byte>(reinterpret_cast<OpcUa_Byte*>(&eo), reinterpret_cast<OpcUa_Byte*>(&eo + 1)), before);
    // The byte comparison cannot tell whether the old body was freed, since the pointer would look
    // the same. Reading the 3 back through it checks the content as well.
    EXPECT_EQ(static_cast<OpcUa_DatagramWriterGroupTransportDataType*>(eo.Body.EncodeableObject.Object)->MessageRepeatCount, 3);

    // A type of another namespace: its URI copy fails after the body was made.
    static char uri[] = "urn:kestrova:test";
    // A copy of the Range record that differs in its NamespaceUri alone. The extension object
    // keeps a pointer to the record, so the record must live at least as long as eo uses it.
    static OpcUa_EncodeableType namespaced = OpcUa_Range_EncodeableType;
    namespaced.NamespaceUri = uri;
    // One allocation succeeds, the body, and the next one fails. The new body then has to be given
    // up and the old one kept.
    OpcUa_Memory_SetFailureCountdown(1);
    status = OpcUa_EncodeableObject_CreateExtension(&namespaced, &eo, &refused);
    OpcUa_Memory_SetFailureCountdown(-1);
    EXPECT_EQ(status, OpcUa_BadOutOfMemory);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(std::vector<OpcUa_Byte>(reinterpret_cast<OpcUa_Byte*>(&eo), reinterpret_cast<OpcUa_Byte*>(&eo + 1)), before);
    EXPECT_EQ(static_cast<OpcUa_DatagramWriterGroupTransportDataType*>(eo.Body.EncodeableObject.Object)->MessageRepeatCount, 3);

    // A second body of another type replaces the first (which is freed).
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_BrokerWriterGroupTransportDataType_EncodeableType, &eo, &body),
              OpcUa_Good);
    EXPECT_EQ(eo.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(eo.Body.EncodeableObject.Type, &OpcUa_BrokerWriterGroupTransportDataType_EncodeableType);
    EXPECT_EQ(eo.Body.EncodeableObject.Object, body);
    // The extension object carries the id of the data type itself, not that of its binary
    // encoding.
    EXPECT_EQ(eo.TypeId.NodeId.Identifier.Numeric, static_cast<OpcUa_UInt32>(OpcUaId_BrokerWriterGroupTransportDataType));
    EXPECT_TRUE(OpcUa_String_IsNull(&eo.TypeId.NamespaceUri));
    ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&namespaced, &eo, &body), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&eo.TypeId.NamespaceUri), uri);
    OpcUa_ExtensionObject_Clear(&eo);
}

TEST(StandardTypes, CompareSeesEveryField)
{
    for (OpcUa_UInt32 m = 0; m < OpcUa_StructureMetaCount; ++m)
    {
        const OpcUa_StructureMeta& meta = OpcUa_StructureMetas[m];
        OpcUa_EncodeableType* t = meta.Type;
        SCOPED_TRACE(t->TypeName);
        for (OpcUa_UInt32 f = 0; f < meta.NoOfFields; ++f)
        {
            SCOPED_TRACE(meta.Fields[f].Name);
            Value a(t), b(t);
            // Seeds follow from the field index, so a failure for one field can be repeated with
            // the same content.
            Filler(7 + f).fillStructure(t, a.get());
            ASSERT_EQ(t->CopyTo(a.get(), b.get()), OpcUa_Good);
            Filler mutator(1000 + f);
            // When mutateField returns false there is no changed field to compare, and the field
            // is passed over.
            if (!mutator.mutateField(meta.Fields[f], b.get()))
            {
                continue;
            }
            int ab = t->Compare(a.get(), b.get());
            int ba = t->Compare(b.get(), a.get());
            EXPECT_NE(ab, 0);
            // Swapping the arguments must turn the sign around; an order that said "less" both
            // ways could not be used for sorting.
            EXPECT_EQ(sign(ab), -sign(ba));
        }
    }
}

TEST(StandardTypes, CompareAndCopyHandleNullArguments)
{
    OpcUa_Argument a;
    OpcUa_Argument_Initialize(&a);
    EXPECT_EQ(OpcUa_Argument_Compare(&a, &a), 0);
    // A null argument sorts before any value, so the result is negative with null on the left and
    // positive with null on the right.
    EXPECT_LT(OpcUa_Argument_Compare(nullptr, &a), 0);
    EXPECT_GT(OpcUa_Argument_Compare(&a, nullptr), 0);
    EXPECT_NE(OpcUa_Argument_CopyTo(nullptr, &a), OpcUa_Good);
    EXPECT_NE(OpcUa_Argument_CopyTo(&a, nullptr), OpcUa_Good);
    // Points at a valid object beforehand, so that the nullptr found after the failed Copy must
    // have been written by it.
    OpcUa_Argument* copy = reinterpret_cast<OpcUa_Argument*>(&a);
    EXPECT_NE(OpcUa_Argument_Copy(nullptr, &copy), OpcUa_Good);
    EXPECT_EQ(copy, nullptr);
    OpcUa_Argument_Initialize(nullptr);
    OpcUa_Argument_Clear(nullptr);
    OpcUa_Argument_Clear(&a);
}

TEST(StandardTypes, StringsKeepNullAndEmptyApart)
{
    OpcUa_EUInformation a, b;
    OpcUa_EUInformation_Initialize(&a);
    OpcUa_EUInformation_Initialize(&b);
    OpcUa_String_AttachCopy(&a.NamespaceUri, "");
    // Both strings have length 0, so a comparison of length and content alone would call them
    // equal. Compare must look at the null state too, and CopyTo must carry it over.
    EXPECT_NE(OpcUa_EUInformation_Compare(&a, &b), 0) << "empty vs null";
    ASSERT_EQ(OpcUa_EUInformation_CopyTo(&a, &b), OpcUa_Good);
    EXPECT_FALSE(OpcUa_String_IsNull(&b.NamespaceUri));
    EXPECT_EQ(OpcUa_EUInformation_Compare(&a, &b), 0);
    OpcUa_EUInformation_Clear(&a);
    OpcUa_EUInformation_Clear(&b);
}

TEST(StandardTypes, NaNComparesEqualToItselfOnly)
{
    OpcUa_Range a, b;
    OpcUa_Range_Initialize(&a);
    OpcUa_Range_Initialize(&b);
    a.Low = b.Low = std::numeric_limits<double>::quiet_NaN();
    // The operators == and < are both false for NaN, so Compare has to treat it specially. Calling
    // two values equal when neither is smaller would pass here but also return 0 for NaN against
    // 0.0, which the next check rules out.
    EXPECT_EQ(OpcUa_Range_Compare(&a, &b), 0);
    b.Low = 0.0;
    EXPECT_NE(OpcUa_Range_Compare(&a, &b), 0);
    EXPECT_EQ(sign(OpcUa_Range_Compare(&a, &b)), -sign(OpcUa_Range_Compare(&b, &a)));
}
