// Structures that contain themselves, directly or through others, are freed once nothing outside
// holds them; a structure still in use never loses a field. The witness enumerations below are
// held by fields of the structures: their counts show when those fields are freed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <uabase/uadatatypedictionary.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefield.h>
#include <uabase/uatypedictionarytables.h>
#include "types_test_util.h"

namespace
{
// The caller's handle alone accounts for a count of 1, so a test that has kept its witness expects
// 1 after its scope closes and 2 while one structure still holds it through a field.
UaEnumDefinition witness(const char* name)
{
    UaEnumDefinition e;
    e.setName(UaString(name));
    return e;
}

// Reads the reference count of the shared record behind the handle. The handle passed in is
// counted too, so 1 means that nobody else holds the record.
int count(const UaAbstractDefinition& d) { return d.privateData()->refCount(); }

// The witness is field 0 of each structure built here, so the first field a test adds afterwards
// is at index 1. That is why the tests follow links with getField(1).
UaStructureDefinition structure(const char* name, OpcUa_UInt32 id, const UaEnumDefinition& witnessEnum)
{
    UaStructureDefinition s;
    s.setName(UaString(name));
    s.setDataTypeId(UaNodeId(id, 2));
    UaStructureField w;
    w.setName(UaString("witness"));
    w.setEnumDefinition(witnessEnum);
    s.addField(w);
    return s;
}

// The field holds the given type, so adding it to that same type, or to one the type leads back
// to, closes a cycle.
UaStructureField fieldOf(const char* name, const UaStructureDefinition& type)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setStructureDefinition(type);
    return f;
}
} // namespace

TEST(StructureCycles, SelfContainingStructureFromADictionaryIsFreed)
{
    const UaEnumDefinition w = witness("w");
    {
        UaDataTypeDictionaryBase dictionary;
        UaStructureDefinition a = structure("A", 1, w);
        UaStructureField self;
        self.setName(UaString("next"));
        self.setDataTypeId(UaNodeId(1, 2), nullptr); // unresolved until the dictionary knows A
        a.addField(self);
        dictionary.addDefinition(new UaStructureDefinition(a), true);
        // Resolution has to follow addDefinition, because the id in the field can only be found
        // once the dictionary contains A.
        a.resolveFieldTypes(dictionary);
        EXPECT_EQ(1, a.selfReferenceCount());
        // Comparing the record pointers shows that the field leads to the very record of A and not
        // to an equal copy.
        EXPECT_EQ(a.privateData(), a.getField(1).getStructureDefinition().privateData());
        EXPECT_EQ(2, count(w));
    }
    EXPECT_EQ(1, count(w)) << "the record of A and its fields are gone";
}

TEST(StructureCycles, TwoStructuresContainingEachOtherAreFreedInEitherOrder)
{
    // Pass 0 keeps a handle to B and removes A from the table; pass 1 does the reverse.
    for (int order = 0; order < 2; ++order)
    {
        const UaEnumDefinition wa = witness("wa");
        const UaEnumDefinition wb = witness("wb");
        {
            UaTypeDictionaryTable table(UaString("urn:x"));
            table.setStructureDefinition(structure("A", 1, wa));
            table.setStructureDefinition(structure("B", 2, wb));
            UaStructureDefinition a = table.getStructureDefinition(UaString("A"));
            UaStructureDefinition b = table.getStructureDefinition(UaString("B"));
            a.addFieldInPlace(fieldOf("b", b));
            b.addFieldInPlace(fieldOf("a", a));
            // Only the field that closed the cycle is counted as a self reference. A received its
            // field first, when B did not yet lead back to it, so A stays at 0 and B has 1.
            EXPECT_EQ(0, a.selfReferenceCount());
            EXPECT_EQ(1, b.selfReferenceCount());

            // Must be taken before the clear calls, as it is the one local handle that remains
            // after them.
            UaStructureDefinition survivor = order == 0 ? b : a;
            a.clear();
            b.clear();
            // Both a and b are empty by now, so a fresh structure identifies the entry. It dies
            // with the statement and its witness field does not show in the counts below.
            table.removeStructureDefinition(order == 0 ? structure("A", 0, wa) : structure("B", 0, wb));
            // One of them is still held: nothing is cut, both stay complete.
            EXPECT_EQ(2, count(wa));
            EXPECT_EQ(2, count(wb));
            // Walks the cycle once around: in pass 0 from B to A and back to B, which must be the
            // same record.
            const UaStructureDefinition other = survivor.getField(1).getStructureDefinition();
            ASSERT_FALSE(other.isEmptyDefinition());
            EXPECT_EQ(survivor.privateData(), other.getField(1).getStructureDefinition().privateData());
        }
        EXPECT_EQ(1, count(wa)) << "order " << order;
        EXPECT_EQ(1, count(wb)) << "order " << order;
    }
}

// A cycle that holds a structure which is also held elsewhere (here by the dictionary table) is
// still garbage once nothing outside holds the cycle: the shared structure stays, the cycle goes.
TEST(StructureCycles, CycleHoldingAStructureUsedElsewhereIsFreed)
{
    const UaEnumDefinition wa = witness("wa");
    const UaEnumDefinition wb = witness("wb");
    const UaEnumDefinition wc = witness("wc");
    {
        UaTypeDictionaryTable table(UaString("urn:x"));
        table.setStructureDefinition(structure("A", 1, wa));
        table.setStructureDefinition(structure("B", 2, wb));
        table.setStructureDefinition(structure("C", 3, wc));
        {
            // The inner scope ends the local handles before the counts are checked. Since the
            // table has dropped A and B, only the cycle itself still refers to them then.
            UaStructureDefinition a = table.getStructureDefinition(UaString("A"));
            UaStructureDefinition b = table.getStructureDefinition(UaString("B"));
            const UaStructureDefinition c = table.getStructureDefinition(UaString("C"));
            a.addFieldInPlace(fieldOf("b", b));
            b.addFieldInPlace(fieldOf("a", a));
            b.addFieldInPlace(fieldOf("c", c));
            table.removeStructureDefinition(a);
            table.removeStructureDefinition(b);
        }
        EXPECT_EQ(1, count(wa)) << "A is freed";
        EXPECT_EQ(1, count(wb)) << "B is freed";
        // One reference is the local wc, the other is the witness field of C.
        EXPECT_EQ(2, count(wc)) << "C stays in the table";
        const UaStructureDefinition c = table.getStructureDefinition(UaString("C"));
        // Freeing B also releases its field that leads to C. A child count of 1 shows that C
        // itself lost nothing, and the assertion guards the getField(0) below.
        ASSERT_EQ(1, c.getChildCount());
        EXPECT_EQ(UaString("witness"), c.getField(0).getName());
    }
    EXPECT_EQ(1, count(wc));
}

// Covers two less obvious last holders of a cycle: a copied field that outlives the table, and a
// handle whose setter moves it to a new record.
TEST(StructureCycles, LastHandleAFieldCopyOrADetachedSetter)
{
    const UaEnumDefinition w = witness("w");
    {
        // Declared outside the inner scope so that it outlives both the table and the handle a.
        UaStructureField kept;
        {
            UaTypeDictionaryTable table(UaString("urn:x"));
            table.setStructureDefinition(structure("A", 1, w));
            UaStructureDefinition a = table.getStructureDefinition(UaString("A"));
            a.addFieldInPlace(fieldOf("self", a));
            kept = a.getField(1);
        }
        // The field copy keeps the cycle alive and usable.
        EXPECT_EQ(2, count(w));
        EXPECT_EQ(UaString("A"), kept.getStructureDefinition().getName());
    }
    EXPECT_EQ(1, count(w));

    {
        UaTypeDictionaryTable table(UaString("urn:x"));
        table.setStructureDefinition(structure("A", 1, w));
        UaStructureDefinition a = table.getStructureDefinition(UaString("A"));
        a.addFieldInPlace(fieldOf("self", a));
        // Leaves a as the only holder outside the cycle.
        table.removeStructureDefinition(a);
        // A setter on the last outside handle copies the record: the old one is unreachable.
        a.setName(UaString("A2"));
        EXPECT_EQ(UaString("A2"), a.getName());
    }
    // Neither the record the setter copied from nor the renamed one may still hold the witness.
    EXPECT_EQ(1, count(w));
}

TEST(StructureCycles, ChainOfThreeAndCopiesReleasedOnManyThreads)
{
    const UaEnumDefinition w = witness("w");
    {
        UaTypeDictionaryTables tables;
        UaTypeDictionaryTable* table = new UaTypeDictionaryTable(UaString("urn:x"));
        tables.insert(UaNodeId(1, 2), table);
        table->setStructureDefinition(structure("A", 1, w));
        table->setStructureDefinition(structure("B", 2, w));
        table->setStructureDefinition(structure("C", 3, w));
        UaStructureDefinition a = table->getStructureDefinition(UaString("A"));
        UaStructureDefinition b = table->getStructureDefinition(UaString("B"));
        UaStructureDefinition c = table->getStructureDefinition(UaString("C"));
        a.addFieldInPlace(fieldOf("b", b));
        b.addFieldInPlace(fieldOf("c", c));
        c.addFieldInPlace(fieldOf("a", a));
        // All three structures share one witness: three fields plus the local handle make 4.
        EXPECT_EQ(4, count(w));

        UaDataTypeDictionaryBase dictionary;
        tables.addStructuresTo(dictionary);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            // The index t is captured by value because the loop changes it while threads run. The
            // dictionary is captured by reference, which needs the joins below to come before it
            // is destroyed.
            threads.emplace_back([&dictionary, t]() {
                for (int i = 0; i < 300; ++i)
                {
                    // Cycles through ids 1 to 3, with a different start per neighbouring thread: t
                    // = 2 and i = 2 give 1 + 4 % 3 = 2, which is B.
                    UaStructureDefinition s = dictionary.getStructureDefinition(UaNodeId(static_cast<OpcUa_UInt32>(1 + (i + t) % 3), 2));
                    UaStructureField f = s.getField(1);
                    UaStructureDefinition next = f.getStructureDefinition();
                    EXPECT_FALSE(next.isEmptyDefinition());
                }
            });
        }
        // Joining is required before the vector goes away, since destroying a joinable std::thread
        // terminates the program.
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(1, count(w));
}

TEST(StructureCycles, CountAndCutOnRequest)
{
    const UaEnumDefinition w = witness("w");
    UaTypeDictionaryTable table(UaString("urn:x"));
    table.setStructureDefinition(structure("A", 1, w));
    UaStructureDefinition a = table.getStructureDefinition(UaString("A"));
    a.addFieldInPlace(fieldOf("self", a));
    // With true the call returns the number of self references it found and also cuts them. The
    // field remains, but its structure is empty afterwards, so the second count is 0.
    EXPECT_EQ(1, a.countSelfReferences(true));
    EXPECT_TRUE(a.getField(1).getStructureDefinition().isEmptyDefinition());
    EXPECT_EQ(0, a.countSelfReferences(false));
}
