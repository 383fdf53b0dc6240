// The dictionary of definitions, the per-dictionary type tables, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <uabase/uadatatypedictionary.h>
#include <uabase/uatypedictionarytables.h>
#include "types_test_util.h"

namespace
{
// Only a nonzero encodingId is set, so a structure made without one can be looked up by its
// DataType id alone. The encoding id shares the namespace of the DataType id. The tests hand the
// new object to addDefinition and do not delete it themselves, so any setter has to run before
// that call.
UaStructureDefinition* newStructure(const char* name, OpcUa_UInt32 id, OpcUa_UInt16 ns = 2, OpcUa_UInt32 encodingId = 0)
{
    UaStructureDefinition* s = new UaStructureDefinition();
    s->setName(UaString(name));
    s->setDataTypeId(UaNodeId(id, ns));
    if (encodingId)
        s->setBinaryEncodingId(UaNodeId(encodingId, ns));
    return s;
}

// An enumeration made here has no encoding id, so it takes up a single entry in a dictionary.
UaEnumDefinition* newEnum(const char* name, OpcUa_UInt32 id, OpcUa_UInt16 ns = 2)
{
    UaEnumDefinition* e = new UaEnumDefinition();
    e->setName(UaString(name));
    e->setDataTypeId(UaNodeId(id, ns));
    return e;
}
} // namespace

TEST(DataTypeDictionary, EmptyAnswersAndKinds)
{
    UaDataTypeDictionaryBase dictionary;
    EXPECT_EQ(0, dictionary.getDefinitionKind(UaNodeId(1, 2)));
    // An id that is not registered gives an empty definition and not an error, so callers have to
    // ask isEmptyDefinition before they use the result.
    EXPECT_TRUE(dictionary.getStructureDefinition(UaNodeId(1, 2)).isEmptyDefinition());
    EXPECT_TRUE(dictionary.getSimpleDefinition(UaNodeId(1, 2)).isEmptyDefinition());
    EXPECT_EQ(0, dictionary.definitionCount());
    EXPECT_FALSE(dictionary.removeDefinition(UaNodeId(1, 2)));

    dictionary.addDefinition(newStructure("S", 10, 2, 11), false);
    dictionary.addDefinition(newEnum("E", 20), false);
    EXPECT_EQ(DefinitionKind_Structure, dictionary.getDefinitionKind(UaNodeId(10, 2)));
    EXPECT_EQ(DefinitionKind_Structure, dictionary.getDefinitionKind(UaNodeId(11, 2)));
    EXPECT_EQ(UaString("S"), dictionary.getStructureDefinition(UaNodeId(11, 2)).getName());
    // The count is of keys, not of types: S stands under 10 and 11 and E under 20, which makes 3.
    EXPECT_EQ(3, dictionary.definitionCount());
    EXPECT_EQ(2u, dictionary.getStructureDefinitions().size()) << "listed once per key";
    EXPECT_TRUE(dictionary.getEnumDefinition(UaNodeId(10, 2)).isEmptyDefinition()) << "a structure is no enumeration";
    EXPECT_EQ(DefinitionKind_Enumeration, dictionary.getDefinitionKind(UaNodeId(20, 2)));

    // Lookups share the registered record.
    const UaStructureDefinition a = dictionary.getStructureDefinition(UaNodeId(10, 2));
    const UaStructureDefinition b = dictionary.getStructureDefinition(UaNodeId(11, 2));
    EXPECT_TRUE(a == b);
}

TEST(DataTypeDictionary, AddWithAndWithoutReplace)
{
    UaDataTypeDictionaryBase dictionary;
    // The return value tells whether the DataType id was taken already, not whether the definition
    // was stored. The first add gives false although it stores First; the second gives true
    // although First stays.
    EXPECT_FALSE(dictionary.addDefinition(newStructure("First", 10), false));
    EXPECT_TRUE(dictionary.addDefinition(newStructure("Second", 10), false));
    EXPECT_EQ(UaString("First"), dictionary.getStructureDefinition(UaNodeId(10, 2)).getName());
    EXPECT_TRUE(dictionary.addDefinition(newStructure("Third", 10), true));
    EXPECT_EQ(UaString("Third"), dictionary.getStructureDefinition(UaNodeId(10, 2)).getName());
    // A null pointer is tolerated and gives false, even with replace set.
    EXPECT_FALSE(dictionary.addDefinition(nullptr, true));

    // An option set with an encoding id is found under it as well; another kind replaces a
    // structure only when asked to.
    UaOptionSetDefinition* o = new UaOptionSetDefinition();
    o->setName(UaString("O"));
    o->setDataTypeId(UaNodeId(10, 2));
    o->setBinaryEncodingId(UaNodeId(12, 2));
    // The id 10 is held by the structure Third at this point, so the result is true and the entry
    // changes its kind.
    EXPECT_TRUE(dictionary.addDefinition(o, true));
    EXPECT_EQ(DefinitionKind_OptionSet, dictionary.getDefinitionKind(UaNodeId(10, 2)));
    EXPECT_EQ(UaString("O"), dictionary.getOptionSetDefinition(UaNodeId(12, 2)).getName());
}

// A server's definitions may give an encoding id that another type already holds: as its own
// DataType id, or as its encoding id. Neither entry is taken over.
TEST(DataTypeDictionary, EncodingIdsThatAnotherTypeHolds)
{
    // In each row encodingId and keptId are the same id: the one that the new structure claims and
    // that has to go on answering with keptName.
    struct Row
    {
        const char* what;
        bool replace;
        UaNodeId encodingId;
        UaNodeId keptId;
        const char* keptName;
    };
    const Row rows[] = {
        {"the DataType id of an enumeration, without replace", false, UaNodeId(20, 2), UaNodeId(20, 2), "E"},
        {"the DataType id of an enumeration, with replace", true, UaNodeId(20, 2), UaNodeId(20, 2), "E"},
        {"the DataType id of a standard structure", false, UaNodeId(884, 0), UaNodeId(884, 0), "Range"},
        {"the encoding id of another structure, without replace", false, UaNodeId(31, 2), UaNodeId(31, 2), "Other"},
        {"the encoding id of another structure, with replace", true, UaNodeId(31, 2), UaNodeId(31, 2), "Other"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        typestest::TraceCapture trace;
        // A new dictionary per row keeps the entries of one row from causing the clash of the
        // next.
        UaDataTypeDictionaryBase dictionary;
        dictionary.addDefinition(newEnum("E", 20), false);
        dictionary.addDefinition(newStructure("Range", 884, 0, 886), false);
        dictionary.addDefinition(newStructure("Other", 30, 2, 31), false);
        // The DataType id 40 is free in each row, so the encoding id is the only thing that can
        // clash.
        UaStructureDefinition* added = newStructure("Added", 40);
        added->setBinaryEncodingId(row.encodingId);
        dictionary.addDefinition(added, row.replace);
        EXPECT_EQ(UaString("Added"), dictionary.getStructureDefinition(UaNodeId(40, 2)).getName()) << "the type itself is added";
        // The getter has to match the kind, because a getter of another kind gives an empty
        // definition. Had Added taken over the entry 20, the kind would be a structure and the
        // name read would be Added instead of E.
        const int kind = dictionary.getDefinitionKind(row.keptId);
        const UaString kept = kind == DefinitionKind_Enumeration ? dictionary.getEnumDefinition(row.keptId).getName()
                                                                  : dictionary.getStructureDefinition(row.keptId).getName();
        EXPECT_EQ(UaString(row.keptName), kept);
        // These two are checked in each row, also where the clash is with Other, to show that
        // unrelated entries are untouched.
        EXPECT_EQ(UaString("E"), dictionary.getEnumDefinition(UaNodeId(20, 2)).getName());
        EXPECT_EQ(UaString("Range"), dictionary.getStructureDefinition(UaNodeId(884, 0)).getName());
    }

    // The type's own encoding entry is still replaced with it.
    UaDataTypeDictionaryBase dictionary;
    // Both structures use the DataType id 10 and the encoding id 11. Here the holder of 11 is the
    // very type being replaced, so the entry has to follow, unlike in the rows above.
    dictionary.addDefinition(newStructure("First", 10, 2, 11), false);
    dictionary.addDefinition(newStructure("Second", 10, 2, 11), true);
    EXPECT_EQ(UaString("Second"), dictionary.getStructureDefinition(UaNodeId(11, 2)).getName());
}

TEST(DataTypeDictionary, RemovalAndNamespaceLists)
{
    UaDataTypeDictionaryBase dictionary;
    dictionary.addDefinition(newStructure("S", 10, 2, 11), false);
    // T has the same numeric id as S but another namespace, so the two do not clash.
    dictionary.addDefinition(newStructure("T", 10, 3), false);
    dictionary.addDefinition(newEnum("E", 20, 3), false);
    const UaStructureDefinition copy = dictionary.getStructureDefinition(UaNodeId(10, 2));

    // Removal works on one key. Taking away 10 leaves the entry 11, so a caller who wants the type
    // gone has to remove its encoding id too.
    EXPECT_TRUE(dictionary.removeDefinition(UaNodeId(10, 2)));
    EXPECT_EQ(UaString("S"), dictionary.getStructureDefinition(UaNodeId(11, 2)).getName()) << "the encoding id entry stays";
    const UaStructureDefinitionList inThree = dictionary.getStructureDefinitions(3);
    ASSERT_EQ(1u, inThree.size());
    EXPECT_EQ(UaString("T"), inThree[0].getName());
    // The one structure left in namespace 2 is S under its encoding id 11; T under the same number
    // 10 belongs to namespace 3.
    EXPECT_EQ(1u, dictionary.getStructureDefinitions(2).size());
    EXPECT_EQ(1u, dictionary.getEnumDefinitions(3).size());
    EXPECT_TRUE(dictionary.getEnumDefinitions(2).empty());

    dictionary.removeAllDefinitions();
    EXPECT_EQ(0, dictionary.definitionCount());
    EXPECT_EQ(UaString("S"), copy.getName()) << "handed-out copies outlive their entries";
}

TEST(DataTypeDictionary, ConcurrentAddLookupAndRemove)
{
    UaDataTypeDictionaryBase dictionary;
    // The threads only set this flag, and the one expectation on it follows after they have ended.
    std::atomic<bool> mismatch(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        // The loop counter t is captured by value because it changes while the threads start; the
        // dictionary and the flag are shared by reference.
        threads.emplace_back([&dictionary, &mismatch, t]() {
            for (int i = 0; i < 400; ++i)
            {
                // The ids run from 1 to 50 and the encoding ids from 1001 to 1050, so the two
                // ranges never meet. The threads do meet: thread 0 at i = 8 and thread 1 at i = 15
                // both work on id 7.
                const OpcUa_UInt32 id = static_cast<OpcUa_UInt32>(1 + (i * 7 + t) % 50);
                // Adding t shifts the cycle, so thread 0 begins with an add, thread 1 with a
                // lookup, thread 2 with a removal and thread 3 with a listing.
                switch ((i + t) % 4)
                {
                case 0:
                    // This case is reached when i + t is a multiple of 4, so i is odd exactly when
                    // t is. Threads 1, 3 and 5 therefore replace, while 0, 2 and 4 do not.
                    dictionary.addDefinition(newStructure("S", id, 2, id + 1000), (i & 1) != 0);
                    break;
                case 1:
                {
                    const UaStructureDefinition s = dictionary.getStructureDefinition(UaNodeId(id, 2));
                    // An empty result is allowed, since another thread may have removed the id. A
                    // definition that is found has to carry the id it was asked for.
                    if (!s.isEmptyDefinition() && s.getDataTypeId() != UaNodeId(id, 2))
                        mismatch = true;
                    break;
                }
                case 2:
                    // Only the entry of the DataType id goes; the one under id + 1000 can stay
                    // behind and still show up in the listing below.
                    dictionary.removeDefinition(UaNodeId(id, 2));
                    break;
                default:
                    for (const UaStructureDefinition& s : dictionary.getStructureDefinitions(2))
                    {
                        // No thread adds a structure with another name, so anything but S would be
                        // a damaged or half-written record.
                        if (s.getName() != UaString("S"))
                            mismatch = true;
                    }
                    break;
                }
            }
        });
    }
    // Joining comes before the flag is read and before the dictionary, which the threads use by
    // reference, goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(mismatch);
}

TEST(TypeDictionaryTables, TablesByNameAndByDictionary)
{
    UaTypeDictionaryTable table(UaString("urn:a"));
    EXPECT_TRUE(table.getEnumDefinition(UaString("None")).isEmptyDefinition());
    UaStructureDefinition first;
    first.setName(UaString("S"));
    first.setDataTypeId(UaNodeId(1, 2));
    UaStructureDefinition second;
    second.setName(UaString("S"));
    second.setDataTypeId(UaNodeId(2, 2));
    // The table is keyed by name: the second S takes the place of the first although their
    // DataType ids differ.
    table.setStructureDefinition(first);
    table.setStructureDefinition(second);
    EXPECT_EQ(UaNodeId(2, 2), table.getStructureDefinition(UaString("S")).getDataTypeId());
    // Removal goes by name as well, so passing first takes out the entry that second had set.
    table.removeStructureDefinition(first);
    EXPECT_TRUE(table.getStructureDefinition(UaString("S")).isEmptyDefinition());
    // Removing a name that is already gone has to pass without effect.
    table.removeStructureDefinition(first);

    UaTypeDictionaryTables tables;
    UaTypeDictionaryTable* later = new UaTypeDictionaryTable(UaString("urn:b"));
    UaTypeDictionaryTable* earlier = new UaTypeDictionaryTable(UaString("urn:b"));
    tables.insert(UaNodeId(20, 2), later);
    tables.insert(UaNodeId(10, 2), earlier);
    // Two tables share this URI. The one with the lower node id, 10, is found although it was
    // inserted last, so the variable names refer to the order of the node ids and not of
    // insertion.
    EXPECT_EQ(earlier, tables.findByNamespaceUri(UaString("urn:b")));
    EXPECT_EQ(nullptr, tables.findByNamespaceUri(UaString("urn:c")));
    EXPECT_EQ(later, tables.find(UaNodeId(20, 2)));
    // A second table under one node id replaces (and frees) the first.
    tables.insert(UaNodeId(20, 2), new UaTypeDictionaryTable(UaString("urn:d")));
    // From here on the pointer later must not be used, since its table has been replaced. The
    // pointer earlier stays valid and is used below.
    EXPECT_EQ(UaString("urn:d"), tables.find(UaNodeId(20, 2))->namespaceUri());

    UaDataTypeDictionaryBase dictionary;
    UaStructureDefinition* registered = newStructure("Registered", 5);
    dictionary.addDefinition(registered, true);
    UaStructureDefinition clash;
    clash.setName(UaString("Clash"));
    clash.setDataTypeId(UaNodeId(5, 2));
    // Clash has the DataType id 5, which Registered already holds in the dictionary.
    earlier->setStructureDefinition(clash);
    UaStructureDefinition fresh;
    fresh.setName(UaString("Fresh"));
    fresh.setDataTypeId(UaNodeId(6, 2));
    earlier->setStructureDefinition(fresh);
    // The transfer fills gaps only: id 5 keeps Registered, while id 6 was free and receives Fresh.
    tables.addStructuresTo(dictionary);
    EXPECT_EQ(UaString("Registered"), dictionary.getStructureDefinition(UaNodeId(5, 2)).getName());
    EXPECT_EQ(UaString("Fresh"), dictionary.getStructureDefinition(UaNodeId(6, 2)).getName());
}
