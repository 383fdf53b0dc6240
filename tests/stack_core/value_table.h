// The checks every value structure gets: initialise/clear, deep copy, compare, byte move,
// copy under allocation failure. Each type supplies its functions and a list of samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core_test_util.h"

namespace core_test {

// Runs one set of checks on any C-style value structure. A test fills a ValueType with the
// structure's functions and sample builders and passes it to checkValueType, which runs the five
// checks in turn. They build their values mostly through makeSample, and whoever receives such a
// value must clear it. Fill patterns such as 0xAB and 0xEE stand for stale memory, so a field that
// is left unset or still points to the old place shows up. Comparisons of raw bytes need the same
// padding on both sides, which is why those values get a known fill first.
template <class T>
struct ValueType
{
    void (*initialize)(T*);
    void (*clear)(T*);
    // Must initialise the target itself, because the checks pass raw memory. On failure it must
    // leave the target in its initialised state.
    OpcUa_StatusCode (*copyTo)(const T*, T*);
    // Zero means equal; otherwise only the sign is used, as the order of the two values.
    OpcUa_Int (*compare)(const T*, const T*);
    // Each fills an initialised value; the samples are pairwise unequal.
    std::vector<void (*)(T*)> samples;
    // Pairs built differently that must compare equal.
    std::vector<std::pair<void (*)(T*), void (*)(T*)>> equalPairs;
};

template <class T>
T makeSample(const ValueType<T>& type, void (*fill)(T*))
{
    // Returning by value copies only the structure itself, so the memory it refers to passes to
    // the caller. This works only for types that hold no pointers into themselves, which
    // checkByteMove tests.
    T value;
    type.initialize(&value);
    fill(&value);
    return value;
}

template <class T>
void checkInitializeAndClear(const ValueType<T>& type)
{
    for (size_t i = 0; i < type.samples.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        T value;
        std::memset(&value, 0xAB, sizeof(value));
        type.initialize(&value);
        // Taken from the same object that is cleared later, so padding still holding 0xAB is equal
        // in both snapshots and only real leftovers differ.
        const std::vector<unsigned char> initial = bytesOf(value);
        type.samples[i](&value);
        type.clear(&value);
        EXPECT_EQ(initial, bytesOf(value)) << "clear leaves the initial bytes";
        type.clear(&value);
        EXPECT_EQ(initial, bytesOf(value)) << "clearing twice is harmless";
    }
}

template <class T>
void checkDeepCopy(const ValueType<T>& type)
{
    for (size_t i = 0; i < type.samples.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        T source = makeSample(type, type.samples[i]);
        T copy;
        std::memset(&copy, 0xCD, sizeof(copy)); // CopyTo initialises the target itself
        ASSERT_EQ(OpcUa_Good, type.copyTo(&source, &copy));
        EXPECT_EQ(0, type.compare(&source, &copy));
        // Clearing the source first exposes a shallow copy, whose pointers would now refer to
        // released memory. The source can no longer serve for comparison, so an equal value is
        // built afresh.
        type.clear(&source);
        T reference = makeSample(type, type.samples[i]);
        EXPECT_EQ(0, type.compare(&copy, &reference)) << "the copy survives clearing the source";
        type.clear(&reference);
        type.clear(&copy);
        // The value has just been cleared, so it owns nothing and needs no further clear after
        // this call.
        EXPECT_EQ(OpcUa_Good, type.copyTo(&copy, &copy)) << "copy onto itself";
    }
}

template <class T>
void checkCompare(const ValueType<T>& type)
{
    for (size_t i = 0; i < type.samples.size(); i++)
    {
        T a = makeSample(type, type.samples[i]);
        T a2 = makeSample(type, type.samples[i]);
        EXPECT_EQ(0, type.compare(&a, &a2)) << "sample " << i << " equals itself";
        EXPECT_EQ(0, type.compare(&a, &a));
        for (size_t j = 0; j < type.samples.size(); j++)
        {
            if (i == j)
            {
                continue;
            }
            T b = makeSample(type, type.samples[j]);
            int ab = type.compare(&a, &b);
            int ba = type.compare(&b, &a);
            EXPECT_NE(0, ab) << "samples " << i << " and " << j << " differ";
            // If a sorts before b, then b must sort after a. Results of -1 and 1 pass, while -1
            // both ways fails.
            EXPECT_EQ(ab < 0, ba > 0) << "order of " << i << " and " << j << " is antisymmetric";
            type.clear(&b);
        }
        type.clear(&a);
        type.clear(&a2);
    }
    for (size_t i = 0; i < type.equalPairs.size(); i++)
    {
        T a = makeSample(type, type.equalPairs[i].first);
        T b = makeSample(type, type.equalPairs[i].second);
        EXPECT_EQ(0, type.compare(&a, &b)) << "equal pair " << i;
        type.clear(&a);
        type.clear(&b);
    }
}

// The structure is moved by a plain byte copy, used and cleared at its new place.
template <class T>
void checkByteMove(const ValueType<T>& type)
{
    for (size_t i = 0; i < type.samples.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        T original = makeSample(type, type.samples[i]);
        T* moved = static_cast<T*>(std::malloc(sizeof(T)));
        ASSERT_EQ(OpcUa_Good, OpcUa_Memory_MemCpy(moved, sizeof(T), &original, sizeof(T)));
        // The original is overwritten and not cleared, since its contents now belong to the moved
        // structure. Clearing both would release them twice.
        std::memset(&original, 0xEE, sizeof(original)); // the old place is gone
        T reference = makeSample(type, type.samples[i]);
        EXPECT_EQ(0, type.compare(moved, &reference));
        T copy;
        ASSERT_EQ(OpcUa_Good, type.copyTo(moved, &copy));
        // Releases the contents only; the block from malloc is freed at the end. The copy is
        // compared afterwards to show that it does not depend on the moved value.
        type.clear(moved);
        EXPECT_EQ(0, type.compare(&copy, &reference));
        type.clear(&copy);
        type.clear(&reference);
        std::free(moved);
    }
}

// Every allocation failure during a copy gives a Bad status, an initialised target and no leak.
template <class T>
void checkCopyUnderAllocationFailure(const ValueType<T>& type)
{
    T initial;
    std::memset(&initial, 0, sizeof(initial)); // padding that Initialize need not touch
    type.initialize(&initial);
    const std::vector<unsigned char> initialBytes = bytesOf(initial);
    for (size_t i = 0; i < type.samples.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        T source = makeSample(type, type.samples[i]);
        // Lets one more allocation succeed on each round until the copy gets through. A copy with
        // two allocations fails for n = 0 and 1 and succeeds for n = 2, which ends the loop.
        for (int n = 0; n < 1000; n++)
        {
            T copy;
            // Zeroed like initial above, so that padding cannot make the byte comparison fail.
            std::memset(&copy, 0, sizeof(copy));
            OpcUa_StatusCode status;
            {
                // The inner block ends the simulated failure before the results are compared and
                // cleared.
                AllocationFailure fail(n);
                status = type.copyTo(&source, &copy);
            }
            if (status == OpcUa_Good)
            {
                EXPECT_EQ(0, type.compare(&source, &copy));
                type.clear(&copy);
                break;
            }
            EXPECT_EQ(OpcUa_BadOutOfMemory, status) << "after " << n << " allocations";
            // A target equal to the initial bytes owns nothing, so it is not cleared on this path.
            EXPECT_EQ(initialBytes, bytesOf(copy)) << "after " << n << " allocations";
        }
        type.clear(&source);
    }
}

template <class T>
void checkValueType(const ValueType<T>& type)
{
    {
        // The block limits the trace text to one check. A fatal failure leaves only that check's
        // function, and the next ones still run.
        SCOPED_TRACE("initialize/clear");
        checkInitializeAndClear(type);
    }
    {
        SCOPED_TRACE("deep copy");
        checkDeepCopy(type);
    }
    {
        SCOPED_TRACE("compare");
        checkCompare(type);
    }
    {
        SCOPED_TRACE("byte move");
        checkByteMove(type);
    }
    {
        SCOPED_TRACE("allocation failure");
        checkCopyUnderAllocationFailure(type);
    }
}

} // namespace core_test
