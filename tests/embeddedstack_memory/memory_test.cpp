// Heap pool (size classes, splitting, checked frees, coalescing), object pools and the memory layout.
#include "es_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace estest;

namespace {

// A heap descriptor over its own memory, with the trace collected.
class HeapPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        traceLines().clear();
        ua_trace_set_callback(collectTrace);
        ua_trace_set_masks(0xFF, 0x7FFFF);
        // 64-bit words give the 8-byte alignment that mempool_dynamic_init insists on; OutOfMemory
        // shows it refusing an address that is off by 4.
        mem_.resize(kSize / 8 + 8);
        ASSERT_EQ(mempool_dynamic_init(&heap_, mem_.data(), kSize), 0);
    }
    void TearDown() override
    {
        mempool_dynamic_cleanup(&heap_);
        ua_trace_set_callback(nullptr);
        // Clears the first mask, so that later tests start without the trace levels set here.
        ua_trace_set_masks(0, 0x7FFFF);
    }

    // Every block of the range in address order: (size, in use).
    std::vector<std::pair<uint64_t, bool>> blocks() const
    {
        std::vector<std::pair<uint64_t, bool>> out;
        for (char* p = heap_.range_begin; p < heap_.range_end;) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // A block starts with a word that holds its size, with flags in the two lowest bits. A
            // header of 65 means 64 bytes and in use. The next block begins size bytes further on.
            uint64_t size = w & ~uint64_t(3);
            out.push_back({size, (w & 1) != 0});
            // A size of 0 would keep p in place for good; the block is recorded first, so a
            // damaged heap shows up in the result.
            if (size == 0) break;
            p += size;
        }
        return out;
    }
    // Bytes of the heap's header words and bins, for "unchanged" checks.
    std::vector<uint8_t> snapshot() const
    {
        std::vector<uint8_t> s(reinterpret_cast<const uint8_t*>(mem_.data()),
                               reinterpret_cast<const uint8_t*>(mem_.data()) + kSize);
        // The bins are part of the descriptor and lie outside the heap's memory, so they are
        // appended separately.
        const uint8_t* bins = reinterpret_cast<const uint8_t*>(heap_.bins);
        s.insert(s.end(), bins, bins + sizeof heap_.bins);
        return s;
    }

    static constexpr size_t kSize = 64 * 1024;
    std::vector<uint64_t> mem_;
    MemPoolDynamic heap_{};
};

TEST_F(HeapPool, SizeClasses)
{
    // The block size is the request plus 16 bytes, rounded up to a multiple of 32: 16 gives 32, 17
    // gives 33 and so 64, 1009 gives 1025 and so 1056. A request of 0 still gets the smallest
    // block.
    struct {
        size_t request;
        size_t block;
    } rows[] = {{0, 32}, {1, 32}, {15, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 96}, {992, 1024}, {1008, 1024}, {1009, 1056}};
    for (const auto& row : rows) {
        void* p = mempool_dynamic_alloc(&heap_, row.request);
        ASSERT_NE(p, nullptr) << row.request;
        EXPECT_EQ(mempool_dynamic_block_size(p), row.block) << row.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        std::memset(p, 0x5A, row.request); // the usable bytes are the caller's
        EXPECT_EQ(mempool_dynamic_free(&heap_, p), 0);
    }
    // All merged back into one block.
    EXPECT_EQ(blocks().size(), 1u);
}

TEST_F(HeapPool, ExactFitIsTakenWholeAndLargerBlocksSplit)
{
    // The guards stay in use between the blocks. Without them the freed a and b would merge with
    // their neighbours, and no free blocks of 64 and 128 bytes would remain to choose from.
    void* a = mempool_dynamic_alloc(&heap_, 40); // 64
    void* guard1 = mempool_dynamic_alloc(&heap_, 10);
    void* b = mempool_dynamic_alloc(&heap_, 100); // 128
    void* guard2 = mempool_dynamic_alloc(&heap_, 10);
    mempool_dynamic_free(&heap_, a);
    mempool_dynamic_free(&heap_, b);
    // An exact 64-byte request takes a's block whole.
    void* c = mempool_dynamic_alloc(&heap_, 48);
    EXPECT_EQ(c, a);
    // A 32-byte request from the 128-byte block (the next bin up) splits it.
    void* d = mempool_dynamic_alloc(&heap_, 16);
    EXPECT_EQ(d, b);
    auto bl = blocks();
    // In address order the blocks are c with 64 bytes, guard1 with 32, then the split one: 32
    // bytes for d at the front and the other 96 free behind it.
    EXPECT_EQ(bl[2], std::make_pair(uint64_t(32), true));
    EXPECT_EQ(bl[3], std::make_pair(uint64_t(96), false));
    for (void* p : {c, d, guard1, guard2}) mempool_dynamic_free(&heap_, p);
    EXPECT_EQ(blocks().size(), 1u);
}

TEST_F(HeapPool, CheckedFreesLeaveTheHeapUnchanged)
{
    void* a = mempool_dynamic_alloc(&heap_, 100);
    void* b = mempool_dynamic_alloc(&heap_, 100);
    // The one proper free of a. b behind it stays in use, so a remains a separate free block and
    // freeing it again is recognised as a double free.
    ASSERT_EQ(mempool_dynamic_free(&heap_, a), 0);
    auto before = snapshot();
    struct {
        const char* name;
        void* pointer;
        const char* line;
    } rows[] = {
        {"double free", a, "MemPoolDynamic: double free"},
        {"pointer outside the heap", &rows, "MemPoolDynamic: freed invalid address"},
        {"pointer inside a block", static_cast<char*>(b) + 16, "MemPoolDynamic: freed invalid block"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        traceLines().clear();
        EXPECT_EQ(mempool_dynamic_free(&heap_, row.pointer), -1);
        EXPECT_TRUE(traced(row.line));
        // The snapshot covers the whole memory and the bins, so a refused free may not change as
        // much as a link or a flag.
        EXPECT_EQ(snapshot(), before);
    }
    mempool_dynamic_free(&heap_, b);
}

TEST_F(HeapPool, FreeingBetweenTwoFreeBlocksMergesAllThree)
{
    void* a = mempool_dynamic_alloc(&heap_, 100);
    void* b = mempool_dynamic_alloc(&heap_, 200);
    void* c = mempool_dynamic_alloc(&heap_, 300);
    void* guard = mempool_dynamic_alloc(&heap_, 10);
    // The blocks are 128, 224 and 320 bytes: 100 + 16, 200 + 16 and 300 + 16, each rounded up to a
    // multiple of 32. Together they make 672.
    uint64_t total = mempool_dynamic_block_size(a) + mempool_dynamic_block_size(b) + mempool_dynamic_block_size(c);
    mempool_dynamic_free(&heap_, a);
    mempool_dynamic_free(&heap_, c);
    // Free a, used b, free c, the guard and the free rest. Freeing b then has to join in both
    // directions.
    EXPECT_EQ(blocks().size(), 5u);
    mempool_dynamic_free(&heap_, b);
    auto bl = blocks();
    ASSERT_EQ(bl.size(), 3u);
    EXPECT_EQ(bl[0], std::make_pair(total, false));
    // The merged block serves a request of its whole size.
    void* whole = mempool_dynamic_alloc(&heap_, total - 16);
    EXPECT_EQ(whole, a);
    mempool_dynamic_free(&heap_, whole);
    mempool_dynamic_free(&heap_, guard);
    EXPECT_EQ(blocks().size(), 1u);
}

TEST_F(HeapPool, OutOfMemory)
{
    // With the 16 bytes of overhead this takes the entire heap in one block, so that even one byte
    // more must fail.
    void* big = mempool_dynamic_alloc(&heap_, kSize - 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(mempool_dynamic_alloc(&heap_, 1), nullptr);
    EXPECT_TRUE(traced("embeddedstack/src/memory/mempool: OUT OF MEMORY. Could not allocated 32 bytes."));
    // Adding 16 to SIZE_MAX would wrap round to 15 and look like a tiny request, so the size has
    // to be refused before it is rounded.
    EXPECT_EQ(mempool_dynamic_alloc(&heap_, SIZE_MAX), nullptr);
    mempool_dynamic_free(&heap_, big);
    MemPoolDynamic tiny;
    // 31 bytes are less than the smallest block of 32; the second call has enough memory but an
    // address that is not 8-byte aligned.
    EXPECT_EQ(mempool_dynamic_init(&tiny, mem_.data(), 31), -1);
    EXPECT_EQ(mempool_dynamic_init(&tiny, reinterpret_cast<char*>(mem_.data()) + 4, 1024), -1);
}

// A free block never lies next to another free block, and the bins hold exactly the free blocks.
::testing::AssertionResult heapSound(const MemPoolDynamic& heap, const std::vector<std::pair<uint64_t, bool>>& bl)
{
    // Walks the block list of blocks() and counts the free ones; two in a row mean that a free
    // failed to merge.
    size_t free_blocks = 0;
    for (size_t i = 0; i < bl.size(); ++i) {
        if (bl[i].second) continue;
        ++free_blocks;
        if (i + 1 < bl.size() && !bl[i + 1].second)
            return ::testing::AssertionFailure() << "free blocks " << i << " and " << i + 1 << " not merged";
    }
    size_t in_bins = 0;
    for (char* head : heap.bins) {
        // The link to the next free block is stored in the block itself, 8 bytes in, right behind
        // the header word.
        for (char* c = head; c != nullptr; std::memcpy(&c, c + 8, sizeof c)) {
            // A bin cannot hold more blocks than the heap has. Without this bound a damaged list
            // that runs in a circle would hang the test.
            if (++in_bins > bl.size()) return ::testing::AssertionFailure() << "a bin loops";
        }
    }
    // A free block missing from the bins would be lost to allocation, and a used one left in them
    // could be handed out twice; either makes the two counts differ.
    if (in_bins != free_blocks)
        return ::testing::AssertionFailure() << in_bins << " blocks in bins, " << free_blocks << " free";
    return ::testing::AssertionSuccess();
}

// Thousands of blocks of mixed sizes, freed in a scrambled order between further allocations: no
// two blocks overlap, and once all are back the heap is one free block again.
TEST_F(HeapPool, ThousandsOfBlocksFreedInScrambledOrder)
{
    ua_trace_set_callback(nullptr);
    // The fixed seed makes a failure repeat at the same step. The generator drops its low 8 bits,
    // which in this kind of generator repeat after short cycles.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    std::vector<std::pair<uint8_t*, size_t>> live;
    size_t made = 0;
    for (int step = 0; step < 6000; ++step) {
        // About two steps in three allocate, so the heap fills up over time. With nothing live
        // there is nothing to free, and the step allocates whatever the draw.
        if (live.empty() || next() % 3 != 0) {
            // Mostly small blocks of 0 to 39 bytes, and one time in three up to 1199, which leaves
            // gaps of many sizes.
            size_t n = next() % 3 == 0 ? next() % 1200 : next() % 40;
            auto* p = static_cast<uint8_t*>(mempool_dynamic_alloc(&heap_, n));
            // A full heap is an expected outcome here; later steps free blocks and make room.
            if (p == nullptr) continue;
            std::memset(p, static_cast<int>(made & 0xFF), n);
            live.push_back({p, n});
            ++made;
        } else {
            size_t i = next() % live.size();
            auto [p, n] = live[i];
            // The fill value is not stored: all bytes of a block were set alike, so comparing them
            // with the first one finds a partial overwrite by a neighbour.
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(p[k], p[0]) << "block overwritten at step " << step;
            }
            ASSERT_EQ(mempool_dynamic_free(&heap_, p), 0);
            // The last entry takes the place of the freed one, which avoids shifting the vector;
            // the order of live does not matter.
            live[i] = live.back();
            live.pop_back();
        }
        if (step % 500 == 0) {
            ASSERT_TRUE(heapSound(heap_, blocks()));
        }
    }
    // Makes sure that the run did real work and did not pass on failed allocations.
    EXPECT_GT(made, 1000u);
    while (!live.empty()) {
        ASSERT_EQ(mempool_dynamic_free(&heap_, live.back().first), 0);
        live.pop_back();
    }
    auto bl = blocks();
    ASSERT_EQ(bl.size(), 1u);
    EXPECT_EQ(bl[0], std::make_pair(uint64_t(kSize), false));
    EXPECT_TRUE(heapSound(heap_, bl));
}

// Threads allocate and free at once; two of them free the same block at the same time: one free
// takes it back, the other is a double free, and the heap stays sound.
TEST_F(HeapPool, ThreadsAllocateAndFreeAtOnce)
{
    ua_trace_set_callback(nullptr);
    std::atomic<bool> overwritten{false};
    // Each thread fills its blocks with a mark of its own, 1 to 4. A foreign mark in a block means
    // that the same memory was given to two threads.
    auto work = [this, &overwritten](uint8_t mark) {
        std::vector<std::pair<uint8_t*, size_t>> mine;
        for (int i = 0; i < 3000; ++i) {
            size_t n = (i * 37 + mark) % 300;
            auto* p = static_cast<uint8_t*>(mempool_dynamic_alloc(&heap_, n));
            if (p != nullptr) {
                std::memset(p, mark, n);
                mine.push_back({p, n});
            }
            // Oldest first, with about 20 blocks kept per thread. A failed allocation also frees
            // one, so the threads make room for each other when memory is short.
            if (mine.size() > 20 || (p == nullptr && !mine.empty())) {
                auto [q, m] = mine.front();
                for (size_t k = 0; k < m; ++k)
                    if (q[k] != mark) overwritten = true;
                mempool_dynamic_free(&heap_, q);
                mine.erase(mine.begin());
            }
        }
        for (auto& b : mine) mempool_dynamic_free(&heap_, b.first);
    };
    std::vector<std::thread> threads;
    for (uint8_t t = 1; t <= 4; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overwritten);
    // The threads have been joined and have returned their blocks, so the heap may be read without
    // them and must be one free block.
    ASSERT_EQ(blocks().size(), 1u);

    for (int round = 0; round < 2000; ++round) {
        void* left = mempool_dynamic_alloc(&heap_, 64);
        void* p = mempool_dynamic_alloc(&heap_, 64);
        void* right = mempool_dynamic_alloc(&heap_, 64);
        // With left free, the contested free of p also has to merge with its neighbour, so the two
        // threads race on the headers and the bins and not on a single flag.
        mempool_dynamic_free(&heap_, left);
        std::atomic<int> ready{0};
        int results[2] = {1, 1};
        auto freeIt = [&](int i) {
            ready++;
            // Both threads wait until the other has arrived, so that the two frees start as close
            // together as possible.
            while (ready.load() < 2) {
            }
            results[i] = mempool_dynamic_free(&heap_, p);
        };
        std::thread a(freeIt, 0), b(freeIt, 1);
        a.join();
        b.join();
        // One 0 and one -1 give -1. A sum of 0 would mean that both frees were accepted, -2 that
        // neither was. The results are read after the joins, so they need no lock.
        ASSERT_EQ(results[0] + results[1], -1) << "round " << round;
        mempool_dynamic_free(&heap_, right);
        auto bl = blocks();
        ASSERT_TRUE(heapSound(heap_, bl)) << "round " << round;
        ASSERT_EQ(bl.size(), 1u) << "round " << round;
    }
}

TEST_F(HeapPool, ObjectPoolExhaustionAndReuse)
{
    std::vector<uint64_t> mem(64);
    objectpool* pool = objectpool_init(3, 20, mem.data(), "things");
    ASSERT_NE(pool, nullptr);
    // The object size is rounded up to a multiple of 8, so 20 becomes 24, and the distance between
    // a and b confirms it.
    EXPECT_EQ(pool->object_size, 24u);
    void* a = mem_objectpool_alloc(pool);
    void* b = mem_objectpool_alloc(pool);
    void* c = mem_objectpool_alloc(pool);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 24);
    EXPECT_EQ(mem_objectpool_alloc(pool), nullptr);
    EXPECT_TRUE(traced("embeddedstack/src/memory/objectpool: OUT OF MEMORY. Object pool with id=4294967295, name=things has "
                       "no more elements."));
    mem_objectpool_free(pool, b);
    // The pool was exhausted, so b is its one free element and has to be the one returned.
    EXPECT_EQ(mem_objectpool_alloc(pool), b);
    objectpool_cleanup(pool);
    // Neither objects of size 0 nor a pool of 0 objects is accepted.
    EXPECT_EQ(objectpool_init(3, 0, mem.data(), "x"), nullptr);
    EXPECT_EQ(objectpool_init(0, 8, mem.data(), "x"), nullptr);
}

// The system's configuration: 22 entries, only the heap, 16,777,888 bytes.
TEST(MemoryLayout, SystemConfiguration)
{
    traceLines().clear();
    ua_trace_set_callback(collectTrace);
    ua_trace_set_masks(0xFF, 0x7FFFF);
    const size_t size = 16777888;
    // std::aligned_alloc wants a size that is a multiple of the alignment: 16777888 is rounded up
    // to 16777920. The layout itself is still told the smaller size.
    void* area = std::aligned_alloc(64, (size + 63) & ~size_t(63));
    std::vector<memory_pool_entry> pools(22, memory_pool_entry{0, 0, 0, 0, nullptr});
    pools[0] = memory_pool_entry{1, 0, 0, 1, "heap"};
    memory_layout_config cfg{area, size, 22, pools.data()};
    ASSERT_EQ(memory_layout_init(&cfg), 0);
    EXPECT_EQ(mem_layout_header_size(22), 584u);
    // The heap entry went in with size 0; the layout gives the heap the room that remains and
    // writes the size found back into the caller's entry.
    EXPECT_EQ(pools[0].object_size, 16777216u);
    MemPoolDynamic* heap = memory_layout_heap();
    EXPECT_EQ(heap->range_end - heap->range_begin, 16777216);
    EXPECT_EQ(reinterpret_cast<char*>(heap), static_cast<char*>(area) + 96);
    // The name is followed by dots up to a fixed width: 64 less 1, the 4 letters of the name and
    // the 8 digits of the size leave 51. The 16777304 bytes of the heap and the 584 of the header
    // add up to the 16777888 of the area.
    std::string heap_line = "  heap" + std::string(64 - 1 - 4 - 8, '.') + "16777304 bytes (shared)\n";
    EXPECT_TRUE(traced(heap_line)) << heap_line;

    // A second layout is refused and the first stays.
    memory_layout_config again = cfg;
    // The refused call must not disturb the layout in place, which the heap allocation below then
    // uses.
    EXPECT_EQ(memory_layout_init(&again), UA_EBADINVALIDSTATE);
    EXPECT_TRUE(traced("Memory was already initialized."));
    void* p = mem_heap_alloc(100);
    EXPECT_NE(p, nullptr);
    mem_heap_free(p);

    // Pool look-up: id 0 and a missing pool 4.
    traceLines().clear();
    EXPECT_EQ(memory_pool_alloc(0), nullptr);
    EXPECT_TRUE(traced("invalid pool_id"));
    EXPECT_EQ(memory_pool_alloc(4), nullptr);
    EXPECT_TRUE(traced("Unexpected pool id (4). Falling back to sequential search."));
    memory_layout_set_slot(3, area);
    EXPECT_EQ(memory_layout_get_slot(3), area);
    EXPECT_EQ(memory_layout_get_slot(10), nullptr);

    memory_layout_cleanup(&cfg);
    // After the cleanup a heap request returns null. A second cleanup leaves a trace line and does
    // no harm, since area is freed by the test and not by the layout.
    EXPECT_EQ(mem_heap_alloc(8), nullptr);
    traceLines().clear();
    memory_layout_cleanup(&cfg);
    EXPECT_TRUE(traced("Memory was not initialized."));
    std::free(area);
    ua_trace_set_callback(nullptr);
}

// Builds the heap entry and n pools with ids 1 to n, each of 2^52 objects of 8 bytes, that is 2^55
// bytes. With n = 512 the sum is 2^64, which becomes 0 in 64 bits.
std::vector<memory_pool_entry> hugePools(uint32_t n)
{
    std::vector<memory_pool_entry> pools = {{1, 0, 0, 1, "heap"}};
    for (uint32_t i = 1; i <= n; ++i) pools.push_back({uint64_t(1) << 52, 8, i, 1, "huge"});
    return pools;
}

TEST(MemoryLayout, InvalidConfigurations)
{
    traceLines().clear();
    ua_trace_set_callback(collectTrace);
    ua_trace_set_masks(0xFF, 0x7FFFF);
    const size_t size = 64 * 1024;
    // Twice the size given: a layout that overran its area would not corrupt the test.
    void* area = std::aligned_alloc(64, 2 * size);
    // An entry gives count, object size, id, shared flag and name; the area has 65536 bytes. 100
    // objects of 1024 exceed it with 102400. 63 of them take 64512, and the 1024 left are too few
    // for header and heap. The heap marked private asks for 62000 and the pool for 4096, together
    // 66096, again too much.
    struct {
        const char* name;
        std::vector<memory_pool_entry> pools;
        int result;
        const char* line;
    } rows[] = {
        {"heap count 2", {{2, 0, 0, 1, "heap"}}, UA_EBADINVALIDARGUMENT, "A count>1 is invalid for the heap pool."},
        {"shared pools larger than the area", {{1, 0, 0, 1, "heap"}, {100, 1024, 1, 1, "big"}}, UA_EBADINVALIDARGUMENT,
         "Invalid memory pool configuration for IPC memory."},
        {"no room left for the heap", {{1, 0, 0, 1, "heap"}, {63, 1024, 1, 1, "big"}}, UA_EBADINVALIDARGUMENT,
         "Not enough remaining memory for heap pool."},
        // The heap lies in the area whatever its flag says: counted there, it does not fit.
        {"heap marked private", {{1, 62000, 0, 0, "heap"}, {4, 1024, 1, 1, "pool"}}, UA_EBADINVALIDARGUMENT,
         "Invalid memory pool configuration for IPC memory."},
        {"object size below a pointer", {{1, 0, 0, 1, "heap"}, {4, 0, 2, 1, "tiny"}, {4, 1, 3, 1, "odd"}}, 0, nullptr},
        // 512 pools of 2^55 bytes each: their sum passes 2^64 and must not wrap to a small total.
        {"pool sizes whose sum wraps", hugePools(512), UA_EBADINVALIDARGUMENT, nullptr},
    };
    // The rows are not const, as the layout gets their pool entries through a writable pointer and
    // stores the heap size in them.
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        traceLines().clear();
        memory_layout_config cfg{area, size, (uint32_t)row.pools.size(), row.pools.data()};
        EXPECT_EQ(memory_layout_init(&cfg), row.result);
        // Rows without a line are judged by their result alone.
        if (row.line != nullptr) {
            EXPECT_TRUE(traced(row.line));
        }
        if (row.result == 0) {
            // Pool 3 rounds 1 byte up to 8; pool 2 with size 0 is left out.
            void* o = memory_pool_alloc(3);
            EXPECT_NE(o, nullptr);
            memory_pool_free(3, o);
            EXPECT_EQ(memory_pool_alloc(2), nullptr);
            memory_layout_cleanup(&cfg);
        } else {
            // A failed init must not leave a heap behind that points into the rejected layout.
            EXPECT_EQ(mem_heap_alloc(8), nullptr);
        }
    }
    std::free(area);
    ua_trace_set_callback(nullptr);
}

} // namespace
