// The standard type dictionary against standard_types.txt, a table of every standard namespace-0
// data type written out independently of the nodeset the builders are generated from.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <opcua_statuscodes.h>
#include <uabase/uabase_constants.h>
#include <uabase/uastandarddictionary.h>
#include "testpaths.h"
#include "uastandarddictionary_p.h"

namespace {

// Splits without dropping empty parts, so columns keep their index: "a||b" gives "a", "" and "b".
// An empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
    {
        parts.push_back(part);
    }
    // std::getline reports no part after a final separator, so it is added here: "a|b|" gives
    // three parts. A structure without fields ends its row this way, and reading its column 8
    // would otherwise run past the end.
    if (!text.empty() && text.back() == separator)
    {
        parts.push_back(std::string());
    }
    return parts;
}

// Holds the rows as split text, grouped by kind in the order of the table. Column 1 is the name
// and column 2 the DataType id for the four kinds; the meaning of the later columns depends on the
// kind. The maps repeat what is needed to look up a field's type by id.
struct Expected
{
    std::vector<std::vector<std::string>> simple, optionSets, enumerations, structures;
    std::map<OpcUa_UInt32, std::string> kindOf; // DataTypeId -> "simple", "enum", ...
    std::map<OpcUa_UInt32, int> builtInOfSimple;
    std::map<OpcUa_UInt32, int> codeOfOptionSet;
};

// The table is parsed on the first call and shared by the tests afterwards. A file that cannot be
// opened gives empty lists, which the size assertions in CountsAndOrder report.
const Expected& expected()
{
    static const Expected e = [] {
        Expected result;
        std::ifstream in(std::string(KESTROVA_SOURCE_DIR) + "/tests/uabase_generic/standard_types.txt");
        std::string line;
        while (std::getline(in, line))
        {
            // Blank lines and lines starting with # have no columns and must be skipped before
            // column 2 is converted to a number.
            if (line.empty() || line[0] == '#')
            {
                continue;
            }
            std::vector<std::string> row = split(line, '|');
            const OpcUa_UInt32 id = (OpcUa_UInt32)std::stoul(row[2]);
            // Stores the first column as written. The checks on fields compare it with "enum",
            // "optionset" and "structure", so the spelling in the table matters.
            result.kindOf[id] = row[0];
            if (row[0] == "simple")
            {
                // For a simple type column 3 is the base type, column 4 the built-in type and
                // column 5 the abstract flag.
                result.builtInOfSimple[id] = std::stoi(row[4]);
                result.simple.push_back(row);
            }
            else if (row[0] == "optionset")
            {
                // For an option set column 3 is the storage code and column 4 the list of bits.
                result.codeOfOptionSet[id] = std::stoi(row[3]);
                result.optionSets.push_back(row);
            }
            else if (row[0] == "enum")
            {
                result.enumerations.push_back(row);
            }
            else
            {
                // Takes the rows of the remaining kind. Their columns from 3 on are the binary
                // encoding id, XML encoding id, base type, abstract flag, documentation path and
                // field list.
                result.structures.push_back(row);
            }
        }
        return result;
    }();
    return e;
}

UaNodeId ns0(const std::string& id)
{
    return UaNodeId((OpcUa_UInt32)std::stoul(id), 0);
}

std::string text(const UaString& s)
{
    return s.utf8Text();
}

// " *  ", the reference address and the path; or no documentation at all.
void expectDocumentation(const UaLocalizedText& documentation, const std::string& path)
{
    const OpcUa_LocalizedText* raw = documentation;
    // An empty path stands for a type without documentation. Text and locale must both be empty
    // then, and the prefix must not appear alone.
    if (path.empty())
    {
        EXPECT_EQ(0u, raw->Text.uLength);
        EXPECT_EQ(0u, raw->Locale.uLength);
        return;
    }
    EXPECT_EQ(std::string(" *  ") + UaStandardReferenceBase + path, text(UaString(raw->Text)));
    EXPECT_EQ(0u, raw->Locale.uLength);
}

// The built-in type a field of that DataType travels as.
int builtInTypeOf(OpcUa_UInt32 id)
{
    // Works the type out from the table alone, so that the dictionary is compared with an
    // independent result.
    const Expected& e = expected();
    // The ids 1 to 25 are the built-in types themselves, and their id is also the type number: 22,
    // for instance, is ExtensionObject in both.
    if (id >= 1 && id <= 25)
    {
        return (int)id;
    }
    // The map is const, so a missing id is handled with count() and becomes an empty kind.
    const std::string kind = e.kindOf.count(id) ? e.kindOf.at(id) : "";
    if (kind == "simple")
    {
        return e.builtInOfSimple.at(id);
    }
    if (kind == "enum")
    {
        // Enumerations are sent as Int32 whatever their values are.
        return OpcUaType_Int32;
    }
    if (kind == "optionset")
    {
        // The storage code is used as the index: 0 is Byte, 2 is UInt32, and 4 is the option set
        // held in an ExtensionObject. The order of this array must follow the codes.
        const int types[] = {OpcUaType_Byte, OpcUaType_UInt16, OpcUaType_UInt32, OpcUaType_UInt64, OpcUaType_ExtensionObject};
        return types[e.codeOfOptionSet.at(id)];
    }
    // Structures end up here, being sent wrapped in an ExtensionObject when seen as a built-in
    // type.
    return OpcUaType_ExtensionObject;
}

// Each test gets a new dictionary and new lists, filled by one call before its body runs. The
// lists keep the order of registration while the dictionary answers by id, and a test may
// therefore add to them without affecting the next.
class StandardDictionary : public ::testing::Test
{
protected:
    void SetUp() override { addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, &dictionary); }

    UaDataTypeDictionaryBase dictionary;
    UaStandardStructureList structures;
    UaStandardEnumList enumerations;
    UaStandardOptionSetList optionSets;
    UaStandardSimpleList simpleTypes;
};

} // namespace

TEST_F(StandardDictionary, CountsAndOrder)
{
    const Expected& e = expected();
    // These are assertions and not expectations because the loops below run over the built lists
    // and index the table with the same counter. A longer list would read past the end of the
    // table.
    ASSERT_EQ(29u, e.simple.size());
    ASSERT_EQ(12u, e.optionSets.size());
    ASSERT_EQ(33u, e.enumerations.size());
    ASSERT_EQ(132u, e.structures.size());
    ASSERT_EQ(29u, simpleTypes.size());
    ASSERT_EQ(12u, optionSets.size());
    ASSERT_EQ(33u, enumerations.size());
    ASSERT_EQ(132u, structures.size());

    // Each list in registration order, which is the table's.
    size_t i = 0;
    // Names are compared by position, so a missing or swapped row shows up as a mismatch from that
    // place on.
    for (const UaSimpleDefinition& d : simpleTypes)
    {
        EXPECT_EQ(e.simple[i++][1], text(d.getName()));
    }
    i = 0;
    for (const UaOptionSetDefinition& d : optionSets)
    {
        EXPECT_EQ(e.optionSets[i++][1], text(d.getName()));
    }
    i = 0;
    for (const UaEnumDefinition& d : enumerations)
    {
        EXPECT_EQ(e.enumerations[i++][1], text(d.getName()));
    }
    i = 0;
    for (const UaStructureDefinition& d : structures)
    {
        EXPECT_EQ(e.structures[i++][1], text(d.getName()));
    }
    EXPECT_EQ(UaNodeId(292, 0), std::next(simpleTypes.begin(), 20)->getDataTypeId()); // Time

    // 206 DataType ids and a second key for the 132 structures' binary encodings.
    EXPECT_EQ(206 + 132, dictionary.definitionCount());
    // Id 29 is the abstract base Enumeration, which has no definition of its own.
    EXPECT_EQ(DefinitionKind_Unknown, dictionary.getDefinitionKind(UaNodeId(29, 0)));
}

// Goes from the table to the dictionary. Together with the equal counts checked in CountsAndOrder
// this leaves no room for extra definitions.
TEST_F(StandardDictionary, SimpleTypes)
{
    for (const std::vector<std::string>& row : expected().simple)
    {
        SCOPED_TRACE(row[1]);
        // The kind is asserted because the getter that follows is specific to it; the remaining
        // checks would say little about an id of another kind.
        ASSERT_EQ(DefinitionKind_Simple, dictionary.getDefinitionKind(ns0(row[2])));
        const UaSimpleDefinition d = dictionary.getSimpleDefinition(ns0(row[2]));
        EXPECT_EQ(row[1], text(d.getName()));
        EXPECT_EQ(ns0(row[3]), d.getBaseType());
        EXPECT_EQ(std::stoi(row[4]), d.getBuiltInType());
        EXPECT_EQ(row[5] == "1", d.isAbstract());
        EXPECT_EQ(UaBaseConstants::standardNamespaceUri(), d.getNamespaceUri());
        expectDocumentation(d.getDocumentation(), "");
    }
}

// Bits are listed as name=value pairs separated by semicolons and are compared by position as well
// as by content.
TEST_F(StandardDictionary, OptionSets)
{
    for (const std::vector<std::string>& row : expected().optionSets)
    {
        SCOPED_TRACE(row[1]);
        ASSERT_EQ(DefinitionKind_OptionSet, dictionary.getDefinitionKind(ns0(row[2])));
        const UaOptionSetDefinition d = dictionary.getOptionSetDefinition(ns0(row[2]));
        EXPECT_EQ(row[1], text(d.getName()));
        EXPECT_EQ(std::stoi(row[3]), d.getBaseTypeCode());
        EXPECT_FALSE(d.isAbstract());
        EXPECT_TRUE(d.getBinaryEncodingId().isNullId());
        EXPECT_EQ(UaBaseConstants::standardNamespaceUri(), d.getNamespaceUri());
        expectDocumentation(d.getDocumentation(), "");
        const std::vector<std::string> bits = split(row[4], ';');
        // The count has to agree before the loop reads the bits by index.
        ASSERT_EQ((int)bits.size(), d.getChildCount());
        for (size_t i = 0; i < bits.size(); ++i)
        {
            const std::vector<std::string> bit = split(bits[i], '=');
            EXPECT_EQ(bit[0], text(d.getOptionBit((int)i).getName()));
            EXPECT_EQ(std::stoi(bit[1]), d.getOptionBit((int)i).getValue());
        }
    }
}

// Values are looked up by their number, so this test fixes which name belongs to which number but
// not the order of the values.
TEST_F(StandardDictionary, Enumerations)
{
    for (const std::vector<std::string>& row : expected().enumerations)
    {
        SCOPED_TRACE(row[1]);
        ASSERT_EQ(DefinitionKind_Enumeration, dictionary.getDefinitionKind(ns0(row[2])));
        const UaEnumDefinition d = dictionary.getEnumDefinition(ns0(row[2]));
        EXPECT_EQ(row[1], text(d.getName()));
        EXPECT_FALSE(d.isAbstract());
        EXPECT_EQ(UaBaseConstants::standardNamespaceUri(), d.getNamespaceUri());
        expectDocumentation(d.getDocumentation(), row[3]);
        const std::vector<std::string> values = split(row[4], ';');
        // The equal count rules out values that the table does not list, which the lookup by
        // number alone would not notice.
        ASSERT_EQ((int)values.size(), d.getChildCount());
        for (const std::string& value : values)
        {
            const std::vector<std::string> v = split(value, '=');
            // If the number is not defined, the lookup gives a value without name, and the
            // comparison with the table's name fails.
            EXPECT_EQ(v[0], text(d.findEnumValue(std::stoi(v[1])).getName()));
        }
    }
    // NodeClass has no value 3.
    EXPECT_TRUE(dictionary.getEnumDefinition(UaNodeId(257, 0)).findEnumValue(3).getName().isNull() ||
                dictionary.getEnumDefinition(UaNodeId(257, 0)).findEnumValue(3).getName().isZeroLength());
}

// Field entries have the form Name:Type with an optional [] for arrays and an optional + for
// allowed subtypes. The two counters are compared at the end with fixed totals, so that a check
// which was skipped throughout cannot pass unnoticed.
TEST_F(StandardDictionary, Structures)
{
    int attached = 0;
    int allowSubtypes = 0;
    for (const std::vector<std::string>& row : expected().structures)
    {
        SCOPED_TRACE(row[1]);
        ASSERT_EQ(DefinitionKind_Structure, dictionary.getDefinitionKind(ns0(row[2])));
        const UaStructureDefinition d = dictionary.getStructureDefinition(ns0(row[2]));
        EXPECT_EQ(row[1], text(d.getName()));
        EXPECT_EQ(ns0(row[3]), d.getBinaryEncodingId());
        EXPECT_EQ(ns0(row[4]), d.getXmlEncodingId());
        EXPECT_EQ(ns0(row[5]), d.getBaseTypeId());
        EXPECT_EQ(row[6] == "1", d.isAbstract());
        EXPECT_FALSE(d.isUnion());
        EXPECT_FALSE(d.hasOptionalFields());
        EXPECT_EQ(UaBaseConstants::standardNamespaceUri(), d.getNamespaceUri());
        expectDocumentation(d.getDocumentation(), row[7]);
        // Also found by its binary encoding id, as the same definition.
        EXPECT_EQ(d.getDataTypeId(), dictionary.getStructureDefinition(ns0(row[3])).getDataTypeId());

        const std::vector<std::string> fields = row[8].empty() ? std::vector<std::string>() : split(row[8], ';');
        ASSERT_EQ((int)fields.size(), d.getChildCount());
        for (size_t i = 0; i < fields.size(); ++i)
        {
            SCOPED_TRACE(fields[i]);
            std::string spec = fields[i];
            // The markers are removed from the back: + stands behind [], so it must go first.
            // "List:22[]+" becomes "List:22[]", then "List:22", and is then split into the name
            // and the number 22.
            const bool subtypes = spec.back() == '+';
            if (subtypes)
            {
                spec.pop_back();
            }
            const bool isArray = spec.size() > 2 && spec.compare(spec.size() - 2, 2, "[]") == 0;
            if (isArray)
            {
                spec.resize(spec.size() - 2);
            }
            const std::vector<std::string> nameAndType = split(spec, ':');
            const OpcUa_UInt32 type = (OpcUa_UInt32)std::stoul(nameAndType[1]);
            const UaStructureField f = d.getField((int)i);
            EXPECT_EQ(nameAndType[0], text(f.getName()));
            EXPECT_EQ(UaNodeId(type, 0), f.getDataTypeId());
            // The standard structures contain one-dimensional arrays and scalars, so the rank is 1
            // or -1.
            EXPECT_EQ(isArray ? 1 : -1, f.getValueRank());
            EXPECT_EQ(subtypes, f.isAllowSubtypes());
            EXPECT_FALSE(f.isOptional());
            EXPECT_EQ(builtInTypeOf(type), f.getBuiltInType());
            allowSubtypes += subtypes ? 1 : 0;

            // Enumerations, option sets and structures are attached: the registered definition.
            const std::string kind = expected().kindOf.count(type) ? expected().kindOf.at(type) : "";
            if (kind == "enum")
            {
                // Compares the private records, so an equal-looking second enumeration would not
                // pass.
                EXPECT_EQ(dictionary.getEnumDefinition(UaNodeId(type, 0)).privateData(), f.getEnumDefinition().privateData());
                ++attached;
            }
            else if (kind == "optionset")
            {
                EXPECT_EQ(dictionary.getOptionSetDefinition(UaNodeId(type, 0)), f.getOptionSetDefinition());
                ++attached;
            }
            else if (kind == "structure")
            {
                EXPECT_EQ(dictionary.getStructureDefinition(UaNodeId(type, 0)), f.getStructureDefinition());
                ++attached;
            }
            else
            {
                // Built-in and simple types are fully described by the field's DataType and
                // built-in type, so none of the three definitions may be set.
                EXPECT_TRUE(f.getEnumDefinition().isEmptyDefinition());
                EXPECT_TRUE(f.getOptionSetDefinition().isEmptyDefinition());
                EXPECT_TRUE(f.getStructureDefinition().isEmptyDefinition());
            }
        }
    }
    EXPECT_EQ(12, allowSubtypes);
    // The parts sum to 138 fields with an attached definition. Fields of built-in and simple types
    // are not counted.
    EXPECT_EQ(15 + 42 + 81, attached);
}

// Shows the difference between the two outputs: the dictionary is keyed by id and replaces, while
// the lists append without looking for duplicates.
TEST_F(StandardDictionary, SecondCallReplacesAndAppends)
{
    const int count = dictionary.definitionCount();
    // Kept from before the second call, so that it can still be compared once the dictionary has
    // moved on to new definitions.
    const UaStructureDefinition before = dictionary.getStructureDefinition(UaNodeId(376, 0));
    addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, &dictionary);
    EXPECT_EQ(count, dictionary.definitionCount());
    // Twice the size of the first run for each of the four lists, for example 2 * 132 structures.
    EXPECT_EQ(264u, structures.size());
    EXPECT_EQ(66u, enumerations.size());
    EXPECT_EQ(24u, optionSets.size());
    EXPECT_EQ(58u, simpleTypes.size());
    // The earlier copies stay in front and keep their definitions; the dictionary has new ones.
    EXPECT_EQ(before, structures.front());
    // Both definitions were built from the same row and differ just in being separate records,
    // which the comparison tells apart.
    EXPECT_NE(before, dictionary.getStructureDefinition(UaNodeId(376, 0)));
    // The first run filled positions 0 to 131, so 132 is where the second run's copy of the first
    // structure sits.
    EXPECT_EQ(dictionary.getStructureDefinition(UaNodeId(376, 0)), *std::next(structures.begin(), 132));
}

// A field whose enumeration, option set or structure the dictionary lacks keeps its DataType and
// gets nothing attached (a null DataType would name no type at all).
TEST(StandardDictionaryBuilders, AMissingNestedDefinitionKeepsTheFieldsDataType)
{
    // One field for each way of attaching a definition. The third is also an array, so the test
    // can show that the value rank survives when the lookup fails.
    const UaStdFieldRow fields[] = {
        {"NodeClass", 257, UaStdAttach_Enumeration, false, false},
        {"AccessLevel", 15031, UaStdAttach_OptionSet, false, false},
        {"Address", 887, UaStdAttach_Structure, true, false},
    };
    // The row refers to the field array and does not know its length, so the count of 3 has to be
    // kept equal to the number of entries above.
    const UaStdStructureRow row = {"Holder", 60001, 60002, 60003, 22, false, "", fields, 3};
    // What is known without a definition differs by kind: an enumeration is an Int32 and a
    // structure an ExtensionObject, but an option set may have several widths and gives 0.
    struct Case
    {
        int index;
        OpcUa_UInt32 dataType;
        int builtInType;
    } cases[] = {
        {0, 257, OpcUaType_Int32},
        {1, 15031, 0}, // its storage is not known without the definition
        {2, 887, OpcUaType_ExtensionObject},
    };
    // The dictionary has no entries when the builder looks up the nested types. Afterwards it
    // holds the new structure itself, which is how the test gets at the result.
    UaDataTypeDictionaryBase empty;
    UaStandardStructureList list;
    uaStdBuildStructure(row, list, &empty);
    const UaStructureDefinition d = empty.getStructureDefinition(UaNodeId(60001, 0));
    ASSERT_EQ(3, d.getChildCount());
    for (const Case& c : cases)
    {
        const UaStructureField f = d.getField(c.index);
        SCOPED_TRACE(text(f.getName()));
        EXPECT_EQ(UaNodeId(c.dataType, 0), f.getDataTypeId());
        EXPECT_EQ(c.builtInType, f.getBuiltInType());
        EXPECT_TRUE(f.getEnumDefinition().isEmptyDefinition());
        EXPECT_TRUE(f.getOptionSetDefinition().isEmptyDefinition());
        EXPECT_TRUE(f.getStructureDefinition().isEmptyDefinition());
    }
    EXPECT_EQ(1, d.getField(2).getValueRank());
}

// Builders of single rows, as the assembly calls them.
void addNodeClassDefinition(UaStandardEnumList& list, UaDataTypeDictionaryBase* dictionary);
// Declared outside the unnamed namespace, since the functions are defined in another translation
// unit. A signature that differs from the definition would fail when linking.
void addEventNotifierTypeDefinition(UaStandardOptionSetList& list, UaDataTypeDictionaryBase* dictionary);
void addAddNodesItemDefinition(UaStandardStructureList& list, UaDataTypeDictionaryBase* dictionary);
void addSessionDiagnosticsDataTypeDefinition(UaStandardStructureList& list, UaDataTypeDictionaryBase* dictionary);
void addPubSubConfigurationDataTypeDefinition(UaStandardStructureList& list, UaDataTypeDictionaryBase* dictionary);

// Real rows built into a dictionary that lacks what their fields name: each such field keeps its
// DataType, gets nothing attached, and travels as the built-in type its kind gives.
TEST(StandardDictionaryBuilders, RealRowsIntoADictionaryWithoutTheirNestedTypes)
{
    // The builder is a function pointer, so one loop can run different builders. The session
    // diagnostics rows take an early field, the first of the counters checked and a late one at
    // index 42, which guards against a shift somewhere in the long field list.
    struct Case
    {
        void (*build)(UaStandardStructureList&, UaDataTypeDictionaryBase*);
        OpcUa_UInt32 dataTypeId;
        int fieldIndex;
        const char* fieldName;
        OpcUa_UInt32 fieldType;
        int builtInType;
        int valueRank;
    } cases[] = {
        {addAddNodesItemDefinition, 376, 4, "NodeClass", 257, OpcUaType_Int32, -1},
        {addSessionDiagnosticsDataTypeDefinition, 865, 2, "ClientDescription", 308, OpcUaType_ExtensionObject, -1},
        {addSessionDiagnosticsDataTypeDefinition, 865, 13, "TotalRequestCount", 871, OpcUaType_ExtensionObject, -1},
        {addSessionDiagnosticsDataTypeDefinition, 865, 42, "UnregisterNodesCount", 871, OpcUaType_ExtensionObject, -1},
        {addPubSubConfigurationDataTypeDefinition, 15530, 0, "PublishedDataSets", 15578, OpcUaType_ExtensionObject, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fieldName);
        // Created anew for each case. Several cases run the same builder, and the list must hold
        // exactly one structure after the call.
        UaDataTypeDictionaryBase empty;
        UaStandardStructureList list;
        c.build(list, &empty);
        ASSERT_EQ(1u, list.size());
        const UaStructureDefinition d = empty.getStructureDefinition(UaNodeId(c.dataTypeId, 0));
        const UaStructureField f = d.getField(c.fieldIndex);
        EXPECT_EQ(std::string(c.fieldName), text(f.getName()));
        EXPECT_EQ(UaNodeId(c.fieldType, 0), f.getDataTypeId());
        EXPECT_EQ(c.builtInType, f.getBuiltInType());
        EXPECT_EQ(c.valueRank, f.getValueRank());
        EXPECT_TRUE(f.getEnumDefinition().isEmptyDefinition());
        EXPECT_TRUE(f.getStructureDefinition().isEmptyDefinition());
        // The list and the dictionary must receive the same definition, not two that were built
        // separately.
        EXPECT_EQ(d, list.front());
    }
}

// A builder run twice on one dictionary and list: one definition of the type, two copies.
TEST(StandardDictionaryBuilders, RunTwiceReplacesTheDefinitionAndAppendsACopy)
{
    UaDataTypeDictionaryBase dictionary;
    UaStandardEnumList enumerations;
    UaStandardOptionSetList optionSets;
    UaStandardStructureList structures;
    // The order within a run matters: the structure looks up NodeClass while it is built, so the
    // enumeration has to be registered before it.
    for (int run = 0; run < 2; ++run)
    {
        addNodeClassDefinition(enumerations, &dictionary);
        addEventNotifierTypeDefinition(optionSets, &dictionary);
        addAddNodesItemDefinition(structures, &dictionary);
    }
    EXPECT_EQ(2u, enumerations.size());
    EXPECT_EQ(2u, optionSets.size());
    EXPECT_EQ(2u, structures.size());
    // Three DataTypes and the structure's binary encoding id.
    EXPECT_EQ(4, dictionary.definitionCount());
    // The DataType id and the binary encoding id both have to lead to the copy added last. If one
    // key still pointed to the first run's definition, the two lookups would disagree.
    EXPECT_EQ(dictionary.getStructureDefinition(UaNodeId(376, 0)), structures.back());
    EXPECT_EQ(dictionary.getStructureDefinition(UaNodeId(378, 0)), structures.back());
    // The second structure carries the NodeClass definition registered by the second run.
    EXPECT_EQ(dictionary.getEnumDefinition(UaNodeId(257, 0)).privateData(),
              structures.back().getField(4).getEnumDefinition().privateData());
}

// The standard StructureDefinition record of each standard structure: structure type 3 with
// IsOptional on exactly the allow-subtypes fields, structure type 0 and no optional field otherwise.
TEST_F(StandardDictionary, StructureRecordsMarkTheSubtypedFields)
{
    // Counts structures and not fields: the 12 fields marked with + in the table are spread over 6
    // structures.
    int subtyped = 0;
    for (const std::vector<std::string>& row : expected().structures)
    {
        SCOPED_TRACE(row[1]);
        const UaStructureDefinition d = dictionary.getStructureDefinition(ns0(row[2]));
        OpcUa_StructureDefinition record;
        // Initialised before it is filled, and cleared at the end of the pass, because the fields
        // and names written into the record are allocated.
        OpcUa_StructureDefinition_Initialize(&record);
        ASSERT_EQ(OpcUa_Good, d.getStructureDefinitionDataType(record));
        const std::vector<std::string> fields = row[8].empty() ? std::vector<std::string>() : split(row[8], ';');
        bool anySubtypes = false;
        ASSERT_EQ((int)fields.size(), record.NoOfFields);
        for (size_t i = 0; i < fields.size(); ++i)
        {
            // In a record of this structure type IsOptional means that subtypes are allowed. That
            // is why it is compared with the + marker, while isOptional() of the same fields is
            // false.
            const bool flagged = fields[i].back() == '+';
            anySubtypes = anySubtypes || flagged;
            EXPECT_EQ(flagged, record.Fields[i].IsOptional != OpcUa_False) << fields[i];
        }
        // A single marked field is enough to change the type of the whole record.
        EXPECT_EQ(anySubtypes ? OpcUa_StructureType_StructureWithSubtypedValues : OpcUa_StructureType_Structure,
                  record.StructureType);
        EXPECT_EQ(ns0(row[3]), UaNodeId(record.DefaultEncodingId));
        EXPECT_EQ(ns0(row[5]), UaNodeId(record.BaseDataType));
        subtyped += anySubtypes ? 1 : 0;
        OpcUa_StructureDefinition_Clear(&record);
    }
    EXPECT_EQ(6, subtyped);
}

// No enumeration value and no option set bit carries documentation.
TEST_F(StandardDictionary, ValuesAndBitsCarryNoDocumentation)
{
    // Runs over the lists from the fixture and not over the table, so a value or bit missing from
    // the table would be checked too.
    for (const UaEnumDefinition& d : enumerations)
    {
        for (int i = 0; i < d.getChildCount(); ++i)
        {
            const UaLocalizedText documentation = d.getEnumValue(i).getDocumentation(); // kept alive
            // The pointer refers to storage inside the returned text. With a temporary in place of
            // the named object it would dangle before the length is read.
            const OpcUa_LocalizedText* raw = documentation;
            EXPECT_EQ(0u, raw->Text.uLength) << text(d.getName());
        }
    }
    for (const UaOptionSetDefinition& d : optionSets)
    {
        for (int i = 0; i < d.getChildCount(); ++i)
        {
            const UaLocalizedText documentation = d.getOptionBit(i).getDocumentation(); // kept alive
            const OpcUa_LocalizedText* raw = documentation;
            EXPECT_EQ(0u, raw->Text.uLength) << text(d.getName());
        }
    }
}
