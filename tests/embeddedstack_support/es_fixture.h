// Fixture of the embedded stack's tests: a memory layout with a heap (and optional object pools),
// the encoding tables, and every trace line collected. Each test ends with the heap as it began.
#pragma once

#include <embeddedstack/ua_buffer.h>
#include <embeddedstack/ua_codec.h>
#include <embeddedstack/ua_dict.h>
#include <embeddedstack/ua_memory.h>
#include <embeddedstack/ua_platform.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace estest {

inline std::vector<std::string>& traceLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void collectTrace(uint32_t, uint32_t, const char* format, va_list args)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, args);
    traceLines().push_back(buf);
}

inline bool traced(const std::string& part)
{
    for (const auto& l : traceLines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

inline std::string hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string le32(int32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return hex(b, 4);
}

inline std::vector<uint8_t> unhex(const std::string& h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

class EsTest : public ::testing::Test
{
protected:
    // Size of the area; object pools are added by subclasses through extraPools().
    virtual size_t areaSize() const { return 4u << 20; }
    virtual std::vector<memory_pool_entry> extraPools() const { return {}; }

    void SetUp() override
    {
        traceLines().clear();
        ua_trace_set_callback(collectTrace);
        ua_trace_set_masks(0xFF, 0x7FFFF);
        pools_ = {memory_pool_entry{1, 0, 0, 1, "heap"}};
        for (const auto& p : extraPools()) pools_.push_back(p);
        area_ = std::aligned_alloc(64, areaSize());
        cfg_ = memory_layout_config{area_, areaSize(), (uint32_t)pools_.size(), pools_.data()};
        ASSERT_EQ(memory_layout_init(&cfg_), 0);
        ASSERT_EQ(ua_encoding_init(), 0);
        heapAtStart_ = mem_heap_in_use();
    }

    void TearDown() override
    {
        EXPECT_EQ(mem_heap_in_use(), heapAtStart_) << "heap blocks left over";
        ua_encoding_cleanup();
        memory_layout_cleanup(&cfg_);
        std::free(area_);
        ua_trace_set_callback(nullptr);
        ua_trace_set_masks(0, 0x7FFFF);
    }

    // Encodes with fn into one buffer of `size` bytes; returns fn's result and the bytes in out.
    template <typename Fn>
    int encode(Fn fn, std::string& out, uint32_t size = 1 << 18)
    {
        std::vector<uint8_t> mem(size);
        ua_buffer b;
        ua_buffer_attach(&b, mem.data(), size);
        ua_encoder e;
        ua_encoder_attach(&e, &b);
        int r = fn(&e);
        out = hex(mem.data(), b.pos);
        return r;
    }

    // Decodes hex input with fn; returns fn's result and the bytes consumed in consumed.
    template <typename Fn>
    int decode(const std::string& h, Fn fn, uint32_t* consumed = nullptr)
    {
        std::vector<uint8_t> mem = unhex(h);
        ua_buffer b;
        ua_buffer_attach(&b, mem.empty() ? nullptr : mem.data(), (uint32_t)mem.size());
        ua_decoder d;
        ua_decoder_attach(&d, &b);
        int r = fn(&d);
        if (consumed != nullptr) *consumed = ua_decoder_position(&d);
        return r;
    }

    void* area_ = nullptr;
    std::vector<memory_pool_entry> pools_;
    memory_layout_config cfg_{};
    size_t heapAtStart_ = 0;
};

} // namespace estest
