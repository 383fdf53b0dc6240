// String tables, encodeable type tables and the message context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "core_test_util.h"

namespace {

// Only the pointers to name and uri are stored, so both strings must outlive the type; the tests
// pass literals. A uri that is null or empty puts the type into namespace 0, and an id of 0 means
// that the type has no such id.
OpcUa_EncodeableType makeType(const char* name, OpcUa_UInt32 typeId, OpcUa_UInt32 binaryId, OpcUa_UInt32 xmlId,
                              const char* uri)
{
    OpcUa_EncodeableType t;
    std::memset(&t, 0, sizeof(t));
    t.TypeName = const_cast<char*>(name);
    t.TypeId = typeId;
    t.BinaryEncodingTypeId = binaryId;
    t.XmlEncodingTypeId = xmlId;
    t.NamespaceUri = const_cast<char*>(uri);
    t.AllocationSize = 8;
    return t;
}

} // namespace

TEST(StackStringTable, AddFindAndClear)
{
    OpcUa_StringTable table;
    OpcUa_StringTable_Initialize(&table);
    // The null sits between two real strings, so dropping it would move the last URI from index 2
    // to index 1.
    const OpcUa_StringA uris[] = { const_cast<char*>("http://opcfoundation.org/UA/"), nullptr,
                                   const_cast<char*>("urn:kestrova:demo") };
    ASSERT_EQ(OpcUa_Good, OpcUa_StringTable_AddStrings(&table, uris, 3));
    EXPECT_EQ(3u, table.Count);
    EXPECT_TRUE(OpcUa_String_IsEmpty(&table.Values[1])) << "a null entry keeps its index as an empty one";
    // Empty and null are different states of a string: the entry exists but has no characters.
    EXPECT_FALSE(OpcUa_String_IsNull(&table.Values[1]));

    OpcUa_String more[20];
    for (int i = 0; i < 20; i++)
    {
        core_test::setString(&more[i], ("urn:more:" + std::to_string(i)).c_str());
    }
    // The table copies the strings. The sources are cleared right after this, and the lookups
    // below still find them.
    ASSERT_EQ(OpcUa_Good, OpcUa_StringTable_AddStringList(&table, more, 20)) << "grows past its first block";
    for (OpcUa_String& s : more)
    {
        OpcUa_String_Clear(&s);
    }
    EXPECT_EQ(23u, table.Count);

    // A start value that is neither a valid index nor the -1 of a failed search, so it shows
    // whether the call writes the result at all.
    OpcUa_Int32 index = -5;
    OpcUa_String key = OpcUa_String_FromCString("urn:kestrova:demo");
    EXPECT_EQ(OpcUa_Good, OpcUa_StringTable_FindIndex(&table, &key, &index));
    EXPECT_EQ(2, index);
    key = OpcUa_String_FromCString("urn:more:19");
    EXPECT_EQ(OpcUa_Good, OpcUa_StringTable_FindIndex(&table, &key, &index));
    // Three entries came first, so number 19 of the second batch is at 3 + 19 = 22.
    EXPECT_EQ(22, index);
    key = OpcUa_String_FromCString("urn:missing");
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_StringTable_FindIndex(&table, &key, &index));
    // A failed search overwrites the index of the previous hit, so a caller cannot go on with a
    // stale one.
    EXPECT_EQ(-1, index);

    OpcUa_String* found = nullptr;
    EXPECT_EQ(OpcUa_Good, OpcUa_StringTable_FindString(&table, 0, &found));
    EXPECT_STREQ("http://opcfoundation.org/UA/", OpcUa_String_GetRawString(found));
    // With 23 entries the last valid index is 22, so 23 is the first one past the end.
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_StringTable_FindString(&table, 23, &found));
    // The pointer still held entry 0 from the call before, so null here proves that a miss resets
    // it.
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_StringTable_FindString(&table, -1, &found));

    {
        // The braces end the simulated failure after this one call, so the checks and the clean-up
        // below can allocate again.
        core_test::AllocationFailure fail(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, OpcUa_StringTable_AddStrings(&table, uris, 3));
    }
    EXPECT_EQ(23u, table.Count) << "unchanged after a failure";

    OpcUa_StringTable_Clear(&table);
    EXPECT_EQ(0u, table.Count);
    // After Clear the table holds no storage, the same state in which an unused one is left.
    EXPECT_EQ(nullptr, table.Values);
}

TEST(StackTypeTable, FindByAnyIdAndNamespace)
{
    OpcUa_EncodeableType binaryFile = makeType("UABinaryFileDataType", 15006, 15422, 15531, nullptr);
    OpcUa_EncodeableType readRequest = makeType("ReadRequest", 629, 631, 630, nullptr);
    // This type and the next share the id 1 in different namespaces. A lookup that ignored the URI
    // would mix them up.
    OpcUa_EncodeableType gdsRecord = makeType("ApplicationRecordDataType", 1, 134, 127, "http://opcfoundation.org/UA/GDS/");
    // The XML id of 0 stands for no XML encoding and gets no entry in the table.
    OpcUa_EncodeableType otherRecord = makeType("OtherRecord", 1, 2, 0, "urn:other");
    OpcUa_EncodeableType emptyUri = makeType("EmptyUri", 7000, 7001, 7002, "");
    OpcUa_EncodeableType* types[] = { &binaryFile, &readRequest, &gdsRecord, &otherRecord, &emptyUri, nullptr };

    OpcUa_EncodeableTypeTable table;
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Create(&table));
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&table, types));
    EXPECT_EQ(5, table.TypeCount);
    // The sum is 3 + 3 + 3 + 2 + 3, as OtherRecord brings only two ids. Count is the number of
    // index entries, TypeCount the number of types.
    EXPECT_EQ(14, table.Count) << "one entry per distinct non-zero id";

    // A null in expected means that the lookup must fail with BadNotFound and hand back null.
    struct Row { OpcUa_UInt32 id; const char* uri; OpcUa_EncodeableType* expected; };
    const Row rows[] = {
        { 15006, nullptr, &binaryFile },                         // DataType id
        { 15422, nullptr, &binaryFile },                         // binary encoding id
        { 15531, "", &binaryFile },                              // XML encoding id, "" is namespace 0
        { 15006, "http://opcfoundation.org/UA/", &binaryFile },  // the namespace 0 URI is namespace 0
        { 631, nullptr, &readRequest },
        { 1, "http://opcfoundation.org/UA/GDS/", &gdsRecord },
        { 134, "http://opcfoundation.org/UA/GDS/", &gdsRecord },
        { 127, "http://opcfoundation.org/UA/GDS/", &gdsRecord },
        { 1, "urn:other", &otherRecord },
        { 2, "urn:other", &otherRecord },
        { 7001, nullptr, &emptyUri },
        { 1, nullptr, nullptr },                                 // no namespace-0 type with id 1
        { 134, nullptr, nullptr },                               // a GDS id is not a namespace-0 id
        { 134, "urn:wrong", nullptr },
        { 15422, "urn:other", nullptr },
        { 0, nullptr, nullptr },                                 // zero ids are not entered
        { 999999, nullptr, nullptr },
    };
    for (const Row& row : rows)
    {
        // Preset to a valid type instead of null, so that the rows without a match prove that Find
        // itself writes null.
        OpcUa_EncodeableType* found = &readRequest;
        OpcUa_StatusCode status = OpcUa_EncodeableTypeTable_Find(&table, row.id, row.uri, &found);
        if (row.expected != nullptr)
        {
            EXPECT_EQ(OpcUa_Good, status) << row.id << " " << (row.uri ? row.uri : "(null)");
        }
        else
        {
            EXPECT_EQ(OpcUa_BadNotFound, status) << row.id << " " << (row.uri ? row.uri : "(null)");
        }
        EXPECT_EQ(row.expected, found) << row.id << " " << (row.uri ? row.uri : "(null)");
    }

    // Adding the same types again changes nothing; a new type with a known id replaces the old entry.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&table, types));
    EXPECT_EQ(5, table.TypeCount);
    EXPECT_EQ(14, table.Count);
    // All three ids match those of readRequest. The new type takes over the three existing
    // entries, so Count stays at 14.
    OpcUa_EncodeableType replacement = makeType("Replacement", 629, 631, 630, nullptr);
    OpcUa_EncodeableType* more[] = { &replacement, nullptr };
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&table, more));
    EXPECT_EQ(14, table.Count);
    OpcUa_EncodeableType* found = nullptr;
    // Looks up the XML id, which shows that the replacement covers the encoding ids and not just
    // the DataType id.
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&table, 630, nullptr, &found));
    EXPECT_EQ(&replacement, found);

    // A failed addition leaves the table as it was.
    OpcUa_EncodeableType late = makeType("Late", 8000, 8001, 8002, nullptr);
    OpcUa_EncodeableType* lateList[] = { &late, nullptr };
    // The three rounds let memory run out at successive allocations within the addition. Wherever
    // it stops, nothing of the new type may be visible afterwards.
    for (int n = 0; n < 3; n++)
    {
        core_test::AllocationFailure fail(n);
        EXPECT_EQ(OpcUa_BadOutOfMemory, OpcUa_EncodeableTypeTable_AddTypes(&table, lateList));
    }
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_EncodeableTypeTable_Find(&table, 8000, nullptr, &found));
    // The older entries must survive the failed additions too, not only the new ones stay out.
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&table, 15422, nullptr, &found));

    OpcUa_EncodeableTypeTable_Delete(&table);
    EXPECT_EQ(0, table.Count);
    // A deleted table can still be searched and behaves like an empty one.
    EXPECT_EQ(OpcUa_BadNotFound, OpcUa_EncodeableTypeTable_Find(&table, 15422, nullptr, &found));
}

TEST(StackTypeTable, ManyTypesAddedInPiecesAreAllFound)
{
    // Ids in shuffled order over several additions: every entry stays findable.
    const int count = 3000;
    std::vector<OpcUa_EncodeableType> types;
    types.reserve(count);
    static const char* uris[] = { nullptr, "urn:a", "urn:b" };
    for (int i = 0; i < count; i++)
    {
        // Three types in a row share their ids, one in each namespace: i = 0, 1 and 2 all get base
        // 10, i = 3 gets 20, and the last three get 10000. Only the URI tells them apart.
        OpcUa_UInt32 base = static_cast<OpcUa_UInt32>(10 + 10 * (i / 3));
        types.push_back(makeType("T", base, base + 1, base + 2, uris[i % 3]));
    }
    // The addresses are taken only now that the vector is complete, because growing it could move
    // the elements.
    std::vector<OpcUa_EncodeableType*> order;
    for (OpcUa_EncodeableType& t : types)
    {
        order.push_back(&t);
    }
    // The fixed seed makes the order the same on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::shuffle(order.begin(), order.end(), random);

    OpcUa_EncodeableTypeTable table;
    OpcUa_EncodeableTypeTable_Create(&table);
    // 3000 types in steps of 700 make five additions, four full ones and a last one of 200. Each
    // of the later ones has to merge new ids between those already there.
    for (size_t start = 0; start < order.size(); start += 700)
    {
        std::vector<OpcUa_EncodeableType*> piece(order.begin() + start,
                                                 order.begin() + std::min(order.size(), start + 700));
        // The pointers come from a slice without an end mark, so the null that ends a type list is
        // added here.
        piece.push_back(nullptr);
        ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&table, piece.data()));
    }
    // Three ids for each type, none shared within a namespace, so 9000 entries.
    EXPECT_EQ(3 * count, table.Count);
    for (int i = 0; i < count; i++)
    {
        const OpcUa_EncodeableType& t = types[i];
        const OpcUa_UInt32 ids[] = { t.TypeId, t.BinaryEncodingTypeId, t.XmlEncodingTypeId };
        for (OpcUa_UInt32 id : ids)
        {
            OpcUa_EncodeableType* found = nullptr;
            ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&table, id, t.NamespaceUri, &found)) << id;
            // The ids exist in all three namespaces, so only comparing the address shows that the
            // right type came back.
            ASSERT_EQ(&types[i], found) << id;
        }
        OpcUa_EncodeableType* found = nullptr;
        // Each group uses base to base + 2 and the next one starts at base + 10, so base + 5 lies
        // in a gap: 10, 11 and 12 exist, 15 does not.
        EXPECT_EQ(OpcUa_BadNotFound, OpcUa_EncodeableTypeTable_Find(&table, t.TypeId + 5, t.NamespaceUri, &found));
    }
    OpcUa_EncodeableTypeTable_Delete(&table);
}

TEST(StackMessageContext, InitializeTakesTheLimitsAndClearLeavesTheTables)
{
    OpcUa_MessageContext context;
    // Filled with a non-zero pattern first, so that a field which Initialize leaves out cannot
    // pass for 0 or null.
    std::memset(&context, 0x7F, sizeof(context));
    OpcUa_MessageContext_Initialize(&context);
    EXPECT_EQ(nullptr, context.NamespaceUris);
    EXPECT_EQ(nullptr, context.KnownTypes);
    EXPECT_EQ(0u, context.MaxArrayLength) << "no array limit";
    EXPECT_EQ(OpcUa_ProxyStub_g_Limits.MaxStringLength, context.MaxStringLength);
    EXPECT_EQ(OpcUa_ProxyStub_g_Limits.MaxByteStringLength, context.MaxByteStringLength);
    EXPECT_EQ(OpcUa_ProxyStub_g_Limits.MaxMessageSize, context.MaxMessageLength);
    EXPECT_EQ(OpcUa_ProxyStub_g_Limits.MaxRecursionDepth, context.MaxRecursionDepth);

    OpcUa_StringTable namespaces;
    OpcUa_StringTable_Initialize(&namespaces);
    const OpcUa_StringA uris[] = { const_cast<char*>("http://opcfoundation.org/UA/") };
    ASSERT_EQ(OpcUa_Good, OpcUa_StringTable_AddStrings(&namespaces, uris, 1));
    OpcUa_EncodeableType type = makeType("T", 1, 2, 3, nullptr);
    OpcUa_EncodeableType* list[] = { &type, nullptr };
    OpcUa_EncodeableTypeTable types;
    OpcUa_EncodeableTypeTable_Create(&types);
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&types, list));

    // The context only borrows both tables, as its Clear below shows.
    context.NamespaceUris = &namespaces;
    context.KnownTypes = &types;
    OpcUa_MessageContext_Clear(&context);
    EXPECT_EQ(nullptr, context.NamespaceUris);
    EXPECT_EQ(1u, namespaces.Count) << "the tables belong to the caller";
    OpcUa_EncodeableType* found = nullptr;
    // The type table must still work after the context is cleared, not merely still exist.
    EXPECT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_Find(&types, 2, nullptr, &found));
    // Since the context does not free them, the code that set up the tables has to release them
    // itself.
    OpcUa_StringTable_Clear(&namespaces);
    OpcUa_EncodeableTypeTable_Delete(&types);
}

TEST(StackTypeTable, FindWhileTypesAreAdded)
{
    // Readers search without a lock while a writer publishes new entries.
    static OpcUa_EncodeableTypeTable table;
    static OpcUa_EncodeableType first = makeType("First", 100, 101, 102, nullptr);
    static std::atomic<int> stop{ 0 };
    static std::atomic<int> misses{ 0 };
    // The statics survive a repeated run in one process. A stop flag left at 1 would let the
    // readers end at once and the test would check nothing.
    stop = 0;
    misses = 0;
    OpcUa_EncodeableTypeTable_Create(&table);
    OpcUa_EncodeableType* list[] = { &first, nullptr };
    // The type that the readers look for goes in before they start. It is present during the whole
    // run, so a single miss is already an error.
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&table, list));

    OpcUa_Thread readers[2] = { nullptr, nullptr };
    for (OpcUa_Thread& reader : readers)
    {
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Create(&reader, [](OpcUa_Void*) {
            while (!stop.load())
            {
                OpcUa_EncodeableType* found = nullptr;
                // Checks the pointer as well as the status: a search caught in the middle of an
                // update could also report success with the wrong entry.
                if (OpcUa_EncodeableTypeTable_Find(&table, 101, nullptr, &found) != OpcUa_Good || found != &first)
                {
                    misses++;
                }
            }
        }, nullptr));
        ASSERT_EQ(OpcUa_Good, OpcUa_Thread_Start(reader));
    }
    std::vector<OpcUa_EncodeableType> more;
    // Needed for correctness, not for speed. The table keeps the address of each element, and
    // without the reserve a later push_back could move the vector and leave those pointers
    // dangling.
    more.reserve(200);
    for (int i = 0; i < 200; i++)
    {
        // Each type gets three fresh ids, from 1000 to 1002 for i = 0 up to 1597 to 1599 for i =
        // 199. None of them touches the 101 that the readers search for.
        more.push_back(makeType("More", 1000 + 3 * i, 1001 + 3 * i, 1002 + 3 * i, nullptr));
        OpcUa_EncodeableType* one[] = { &more.back(), nullptr };
        // One type per call, so that the table is changed 200 times while the readers are
        // searching it.
        ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableTypeTable_AddTypes(&table, one));
    }
    // Has to come before the waits below, which have no time limit: the readers leave their loop
    // only when they see this flag.
    stop = 1;
    for (OpcUa_Thread& reader : readers)
    {
        OpcUa_Thread_WaitForShutdown(reader, OpcUa_Infinite);
        OpcUa_Thread_Delete(&reader);
    }
    // Read after both readers have ended, so no miss can still be added.
    EXPECT_EQ(0, misses.load());
    EXPECT_EQ(3 + 3 * 200, table.Count);
    // The table may be deleted only now that no reader can be searching it.
    OpcUa_EncodeableTypeTable_Delete(&table);
}
