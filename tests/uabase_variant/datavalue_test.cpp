// UaDataValue: shared record, copy on write, hand-over and comparison.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <uabase/uadatetime.h>
#include "variant_test_util.h"

using namespace vt;

namespace {

// The address of the record behind a handle. Two handles with the same address share one record,
// which is how these tests tell sharing from copying.
const OpcUa_DataValue* recordOf(const UaDataValue& d) { return static_cast<const OpcUa_DataValue*>(d); }

// Turns the structure into one 64-bit number that the expectations can compare and print.
OpcUa_Int64 ticks(OpcUa_DateTime t) { return OpcUa_DateTime_ToInt64(t); }

// Fills every field with a distinct value so that a lost or swapped one shows. The value goes in
// first because assignValue sets the status back to 0.
UaDataValue sample()
{
    UaDataValue d;
    UaVariant value = makeArray(OpcUaType_String, 2);
    d.assignValue(value, true, false);
    d.assignStatusCode(0x40000000u);
    d.assignSourceTimestamp(OpcUa_DateTime_FromInt64(100));
    d.assignServerTimestamp(OpcUa_DateTime_FromInt64(200));
    d.assignSourcePicoseconds(3);
    d.assignServerPicoseconds(4);
    return d;
}

} // namespace

TEST(UaDataValue, DefaultIsEmptyAndShared)
{
    UaDataValue a;
    UaDataValue b;
    EXPECT_EQ(a.statusCode(), 0u);
    EXPECT_EQ(ticks(a.sourceTimestamp()), 0);
    EXPECT_EQ(ticks(a.serverTimestamp()), 0);
    EXPECT_EQ(a.sourcePicoseconds(), 0);
    EXPECT_EQ(a.serverPicoseconds(), 0);
    EXPECT_EQ(a.value()->Datatype, 0);
    EXPECT_EQ(recordOf(a), recordOf(b));
    // An empty data value still returns a usable variant, and it lies at the very start of the
    // record.
    EXPECT_EQ(static_cast<const void*>(a.value()), static_cast<const void*>(recordOf(a)));
}

// Copies share a record until one is written to; the writer then moves to a record of its own and
// the others keep the old content.
TEST(UaDataValue, CopyOnWrite)
{
    UaDataValue first = sample();
    UaDataValue second(first);
    EXPECT_EQ(recordOf(first), recordOf(second));
    second.assignStatusCode(0x80000000u);
    EXPECT_NE(recordOf(first), recordOf(second));
    EXPECT_EQ(first.statusCode(), 0x40000000u);
    EXPECT_EQ(second.statusCode(), 0x80000000u);
    // The detached record holds its own deep copy of the value.
    EXPECT_TRUE(UaDataValue::isEqualRaw(*recordOf(first), *recordOf(second), true) == false);
    // Different array addresses show that the strings were copied too. Two records pointing at one
    // array would both free it.
    EXPECT_NE(first.value()->Value.Array.Value.StringArray, second.value()->Value.Array.Value.StringArray);
    EXPECT_TRUE(UaVariant(*first.value()) == UaVariant(*second.value()));

    UaDataValue third;
    third = first;
    third = third;
    EXPECT_EQ(recordOf(third), recordOf(first));
    UaVariant other(1);
    // The first flag is false, so the value is copied in. The write must detach third from the
    // record it shares with first.
    third.assignValue(other, false, false);
    EXPECT_TRUE(UaVariant(*first.value()) == makeArray(OpcUaType_String, 2));
    EXPECT_TRUE(UaVariant(*third.value()) == UaVariant(1));
}

TEST(UaDataValue, ReleaseRawOnlyFromTheOnlyOwner)
{
    UaDataValue first = sample();
    UaDataValue second(first);
    OpcUa_DataValue target;
    OpcUa_DataValue_Initialize(&target);
    // While second holds the record too, the call returns null and changes neither target nor
    // first.
    EXPECT_EQ(first.releaseRaw(target), nullptr);
    EXPECT_EQ(target.StatusCode, 0u);
    EXPECT_EQ(first.statusCode(), 0x40000000u);

    // Drops the second handle, which leaves first as the only owner.
    second = UaDataValue();
    // Noted before the release, to prove that the array is handed over and not copied.
    const void* strings = first.value()->Value.Array.Value.Array;
    EXPECT_EQ(first.releaseRaw(target), &target);
    EXPECT_EQ(target.Value.Value.Array.Value.Array, strings);
    EXPECT_EQ(target.ServerPicoseconds, 4);
    EXPECT_EQ(first.statusCode(), 0u);
    EXPECT_EQ(first.value()->Datatype, 0);
    // After the hand-over the handle is back on the shared empty record and can still be used.
    EXPECT_EQ(recordOf(first), recordOf(UaDataValue()));

    // The default data value is shared with the empty record: never released.
    OpcUa_DataValue other;
    EXPECT_EQ(UaDataValue().releaseRaw(other), nullptr);

    UaDataValue adopted;
    // The array moves on by pointer, so target is not cleared afterwards; adopted now frees it.
    adopted.adoptRaw(target);
    EXPECT_EQ(adopted.value()->Value.Array.Value.Array, strings);
    EXPECT_EQ(adopted.statusCode(), 0x40000000u);
    // Adopting its own record changes nothing.
    adopted.adoptRaw(*recordOf(adopted));
    EXPECT_EQ(adopted.value()->Value.Array.Value.Array, strings);
    EXPECT_TRUE(UaVariant(*adopted.value()) == makeArray(OpcUaType_String, 2));
}

TEST(UaDataValue, AssignValue)
{
    UaDataValue d;
    d.assignStatusCode(0x80000000u);
    d.assignSourcePicoseconds(9);
    UaVariant kept = makeArray(OpcUaType_NodeId, 2);
    d.assignValue(kept, false, false);
    EXPECT_TRUE(UaVariant(*d.value()) == kept);
    // A new value resets the status, but with the last flag false the timestamps stay as they
    // were.
    EXPECT_EQ(d.statusCode(), 0u);
    EXPECT_EQ(ticks(d.sourceTimestamp()), 0);

    UaVariant moved = makeArray(OpcUaType_NodeId, 2);
    const void* buffer = static_cast<const OpcUa_Variant*>(moved)->Value.Array.Value.Array;
    // Taken before the call as a lower bound for the timestamp it sets.
    const OpcUa_Int64 before = UaDateTime::utcNow().asInt64();
    // The first flag moves the content out of the variant and leaves it null; the second gives
    // both timestamps the same current time. The picoseconds are not touched.
    d.assignValue(moved, true, true);
    EXPECT_TRUE(moved.isNullValue());
    EXPECT_EQ(d.value()->Value.Array.Value.Array, buffer);
    EXPECT_EQ(ticks(d.sourceTimestamp()), ticks(d.serverTimestamp()));
    EXPECT_GE(ticks(d.sourceTimestamp()), before);
    EXPECT_EQ(d.sourcePicoseconds(), 9);

    // Its own value, handed back in.
    UaVariant& own = *reinterpret_cast<UaVariant*>(const_cast<OpcUa_Variant*>(d.value()));
    // Source and target are the same variant here, so clearing the old value before taking the new
    // one would destroy both.
    d.assignValue(own, true, false);
    EXPECT_TRUE(UaVariant(*d.value()) == kept);
}

// Value and status are always compared; timestamps and picoseconds count only when the last
// argument is true.
TEST(UaDataValue, Comparison)
{
    UaDataValue a = sample();
    UaDataValue b = sample();
    EXPECT_TRUE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), true));
    b.assignServerPicoseconds(5);
    EXPECT_TRUE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), false));
    EXPECT_FALSE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), true));
    b = sample();
    // Changes only the upper 32 bits of the time, which a comparison of the lower half alone would
    // miss.
    b.assignSourceTimestamp(OpcUa_DateTime_FromInt64(100 + (1LL << 32)));
    EXPECT_FALSE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), true));
    EXPECT_TRUE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), false));
    b.assignStatusCode(0);
    EXPECT_FALSE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), false));
    b = sample();
    UaVariant otherValue = makeArray(OpcUaType_String, 2, 1);
    b.assignValue(otherValue, false, false);
    // Restores the status that assignValue has just reset, so that the value is the only
    // difference left for the check below.
    b.assignStatusCode(0x40000000u);
    EXPECT_FALSE(UaDataValue::isEqualRaw(*recordOf(a), *recordOf(b), false));
}

TEST(UaDataValue, RawCopies)
{
    UaDataValue d = sample();
    OpcUa_DataValue* clone = d.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(UaDataValue::isEqualRaw(*clone, *recordOf(d), true));
    EXPECT_NE(clone->Value.Value.Array.Value.Array, d.value()->Value.Array.Value.Array);

    OpcUa_DataValue out;
    d.copyOut(out);
    EXPECT_TRUE(UaDataValue::isEqualRaw(out, *clone, true));
    // Copying a record onto itself must keep its content, which the comparison after the next call
    // cannot show alone, as that call fills it again.
    UaDataValue::assignRawDataValue(out, out);
    UaDataValue::assignRawDataValue(*clone, out);
    EXPECT_TRUE(UaDataValue::isEqualRaw(out, *clone, true));
    UaDataValue fromRaw(out);
    EXPECT_TRUE(UaDataValue::isEqualRaw(*recordOf(fromRaw), out, true));
    // Cleared before fromRaw is read again, which shows that the wrapper does not lean on this
    // record.
    OpcUa_DataValue_Clear(&out);
    // Two steps: Clear frees what the members hold, then Free releases the record that clone()
    // allocated.
    OpcUa_DataValue_Clear(clone);
    OpcUa_Memory_Free(clone);
    EXPECT_EQ(fromRaw.serverPicoseconds(), 4);
}

// A read result whose value is a DiagnosticInfo keeps it when wrapped.
TEST(UaDataValue, DiagnosticInfoValueIsKept)
{
    OpcUa_DataValue result;
    OpcUa_DataValue_Initialize(&result);
    makeDiagnosticInfos(0, 1).copyOut(&result.Value);
    UaDataValue wrapped(result);
    // The source goes first, so the checks below can pass only if wrapped has its own copy of the
    // DiagnosticInfo.
    OpcUa_DataValue_Clear(&result);
    ASSERT_EQ(wrapped.value()->Datatype, OpcUaType_DiagnosticInfo);
    UaVariant value(*wrapped.value());
    EXPECT_TRUE(value == makeDiagnosticInfos(0, 1));
    EXPECT_EQ(std::string(value.displayText().utf8Text()), "info1 (BadOutOfRange)");
}

// Handles of one record copied and dropped on several threads.
TEST(UaDataValue, SharedAcrossThreads)
{
    // Captured by reference in the threads, so it has to outlive them; the joins below see to
    // that.
    const UaDataValue shared = sample();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i)
            {
                UaDataValue copy(shared);
                UaDataValue another;
                // Releases the empty record and takes a second reference to the shared one. Both
                // are dropped at the end of the pass, so the counts of two records are changed by
                // four threads at once. A lost update could free a record still in use.
                another = copy;
            }
        });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    // Only checked after all joins; the content must be intact once the copies are gone.
    EXPECT_EQ(shared.statusCode(), 0x40000000u);
    EXPECT_TRUE(UaVariant(*shared.value()) == makeArray(OpcUaType_String, 2));
}
