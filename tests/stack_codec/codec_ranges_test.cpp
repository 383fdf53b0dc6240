// A message that lies in several ranges (the chunk bodies of a response) is read where it lies:
// split anywhere it decodes to what the whole bytes give, cut short anywhere it fails cleanly.
// Each range is a block of its own, so a read past a range's end is a fault the address
// sanitizer reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

extern "C" {
#include "codec/opcua_codec_int.h"
#include "codec/opcua_memorystream_int.h"
}
#include "codec_util.h"

using namespace codectest;

namespace {

// Copies the elements bytewise into a block from OpcUa_Memory_Alloc, so whatever they point at
// (string data, nested arrays) passes to the owner of the block. The source vector's elements must
// not be cleared afterwards, or the same memory would be freed twice.
template <typename T>
T* heapArray(const std::vector<T>& values)
{
    T* block = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(values.size() * sizeof(T))));
    std::memcpy(block, values.data(), values.size() * sizeof(T));
    return block;
}

// The Variant goes in by plain struct copy, so the DataValue takes over its memory and the caller
// must not clear v. Initialize leaves status and timestamps at their defaults.
OpcUa_DataValue valueOf(OpcUa_Variant v)
{
    OpcUa_DataValue d;
    OpcUa_DataValue_Initialize(&d);
    d.Value = v;
    return d;
}

const std::string kLongText(150, 'L');

// A ReadResponse with values of many kinds: strings and byte strings longer and shorter than a
// bounce buffer, fixed-size values with every timestamp, node ids, arrays, a matrix, a
// structure, diagnostics with an inner one.
Bytes sampleResponse(Coder& coder)
{
    OpcUa_ReadResponse r;
    OpcUa_ReadResponse_Initialize(&r);
    r.ResponseHeader.RequestHandle = 77;
    r.ResponseHeader.Timestamp = dateTime(2024, 5, 6, 7, 8, 9, 10);

    std::vector<OpcUa_DataValue> values;
    values.push_back(valueOf(scalarOf(OpcUaType_String, str(kLongText.c_str()))));
    values.push_back(valueOf(scalarOf(OpcUaType_ByteString, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))));
    // The binary encoding of a DataValue carries only the fields that its mask byte names.
    // Non-default values for the status, both timestamps and both picosecond counts make all of
    // them present, so cuts also fall among them.
    OpcUa_DataValue timed = valueOf(scalarOf(OpcUaType_Double, 2.5));
    timed.StatusCode = OpcUa_UncertainInitialValue;
    timed.SourceTimestamp = dateTime(2024, 1, 2, 3, 4, 5, 6);
    timed.SourcePicoseconds = 11;
    timed.ServerTimestamp = dateTime(2024, 1, 2, 3, 4, 5, 7);
    timed.ServerPicoseconds = 12;
    values.push_back(timed);
    values.push_back(valueOf(scalarOf(OpcUaType_NodeId, guidId(3, guid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}")))));
    values.push_back(valueOf(scalarOf(OpcUaType_ExpandedNodeId, expandedId(stringId(2, "a.b.c"), "urn:elsewhere", 5))));
    values.push_back(valueOf(scalarOf(OpcUaType_LocalizedText, ltext("en-GB", "a localized text"))));
    values.push_back(valueOf(scalarOf(OpcUaType_QualifiedName, qname(2, "Name"))));
    values.push_back(valueOf(arrayOf(OpcUaType_Guid, std::vector<OpcUa_Guid>{guid("{00000001-0002-0003-0405-060708090A0B}"),
                                                                            guid("{FFFFFFFF-0002-0003-0405-060708090A0B}")})));
    // The dimensions must multiply to the element count: 2 x 3 for six values.
    values.push_back(valueOf(matrix(arrayOf(OpcUaType_Int32, std::vector<OpcUa_Int32>{1, -2, 3, -4, 5, -6}), {2, 3})));
    // The encoding tells an empty string (length 0) from a null one (length -1), so comparing
    // bytes also shows whether the two are kept apart.
    values.push_back(valueOf(arrayOf(OpcUaType_String, std::vector<OpcUa_String>{str("x"), str(""), str(nullptr),
                                                                                str(kLongText.c_str())})));
    values.push_back(valueOf(arrayOf(OpcUaType_Boolean, std::vector<OpcUa_Boolean>{1, 0, 1, 1, 0})));
    values.push_back(valueOf(arrayOf(OpcUaType_Double, std::vector<OpcUa_Double>{0.5, -1e300, 3.25})));
    OpcUa_ExtensionObject eo;
    OpcUa_ExtensionObject_Initialize(&eo);
    OpcUa_Range* range = nullptr;
    // The extension object holds the new body and range only points at it. The shallow copies that
    // follow share that body, which is released with the response.
    OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, &eo, (OpcUa_Void**)&range);
    range->Low = -1.5;
    range->High = 99.25;
    values.push_back(valueOf(scalarOf(OpcUaType_ExtensionObject, eo)));
    r.NoOfResults = static_cast<OpcUa_Int32>(values.size());
    r.Results = heapArray(values);

    OpcUa_DiagnosticInfo inner;
    OpcUa_DiagnosticInfo_Initialize(&inner);
    inner.InnerStatusCode = OpcUa_BadNodeIdUnknown;
    OpcUa_DiagnosticInfo outer;
    OpcUa_DiagnosticInfo_Initialize(&outer);
    outer.SymbolicId = 1;
    outer.AdditionalInfo = str("more about it");
    // The inner info is linked by pointer, so it needs a heap block that the outer one can own.
    outer.InnerDiagnosticInfo = heapArray(std::vector<OpcUa_DiagnosticInfo>{inner});
    r.NoOfDiagnosticInfos = 1;
    r.DiagnosticInfos = heapArray(std::vector<OpcUa_DiagnosticInfo>{outer});

    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Good, OpcUa_BinaryEncoder_EncodeMessage(&coder.context(), &r, &OpcUa_ReadResponse_EncodeableType, 0, 0,
                                                            nullptr, 0, &data, &length));
    // The encoder hands out an allocated buffer, so its bytes are copied before it is freed.
    Bytes out(data, data + length);
    OpcUa_Memory_Free(data);
    // This one call releases everything built above, because the vectors held only shallow copies.
    OpcUa_ReadResponse_Clear(&r);
    return out;
}

// Decodes the bytes as ranges cut at the given offsets (ascending; equal offsets give empty
// ranges), each range in a block of its own; on Good the message encoded again.
OpcUa_StatusCode decodeRanges(Coder& coder, const Bytes& message, const std::vector<size_t>& cuts, Bytes* again)
{
    std::vector<std::unique_ptr<OpcUa_Byte[]>> blocks;
    std::vector<OpcUa_ByteRange> ranges;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    // The message end closes the last range, so n cuts give n + 1 ranges and no cuts give the
    // whole message as one. For ten bytes, cuts {3, 3} give ranges of 3, 0 and 7 bytes. A
    // descending cut would wrap the unsigned subtraction.
    ends.push_back(message.size());
    for (size_t to : ends) {
        blocks.emplace_back(new OpcUa_Byte[to - from + 1]);
        if (to > from)
            std::memcpy(blocks.back().get(), message.data() + from, to - from);
        // The range keeps a raw pointer. Growth of the blocks vector moves the unique_ptrs but not
        // the bytes, and blocks lives until the return, past the decoding and the second encoding.
        ranges.push_back({blocks.back().get(), static_cast<OpcUa_UInt32>(to - from)});
        from = to;
    }
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* decoded = nullptr;
    OpcUa_StatusCode status = OpcUa_BinaryDecoder_DecodeMessageRanges(
        &coder.context(), ranges.data(), static_cast<OpcUa_UInt32>(ranges.size()), &type, &decoded);
    // A failed decode must hand out no object. The delete only runs when that expectation has
    // already failed, so that it does not leak as well.
    if (OpcUa_IsBad(status)) {
        EXPECT_EQ(decoded, nullptr);
        if (decoded != nullptr && type != nullptr)
            OpcUa_EncodeableObject_Delete(type, &decoded);
        return status;
    }
    EXPECT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Good,
              OpcUa_BinaryEncoder_EncodeMessage(&coder.context(), decoded, type, 0, 0, nullptr, 0, &data, &length));
    again->assign(data, data + length);
    OpcUa_Memory_Free(data);
    OpcUa_EncodeableObject_Delete(type, &decoded);
    return status;
}

// Messages are compared by encoding the decoded object again, which covers every encoded field
// without naming one. The uncut message goes first, so a later failure points at the cutting and
// not at the codec in general.
TEST(DecodeRanges, SplitAnywhereGivesTheSameMessage)
{
    Coder coder;
    const Bytes message = sampleResponse(coder);
    ASSERT_GT(message.size(), 400u);
    Bytes again;
    ASSERT_EQ(OpcUa_Good, decodeRanges(coder, message, {}, &again));
    ASSERT_EQ(toHex(message), toHex(again));
    // every offset: two ranges, a one-byte range after it, an empty range at it
    for (size_t at = 0; at <= message.size(); ++at) {
        // At offset 0 the first range is empty; at the message's end min keeps the second cut from
        // passing it, and the ranges after the first are empty.
        const std::vector<std::vector<size_t>> layouts = {
            {at}, {at, std::min(at + 1, message.size())}, {at, at}};
        for (const auto& cuts : layouts) {
            SCOPED_TRACE(testing::Message() << "cuts at " << cuts[0] << "," << cuts.back());
            // Bytes left from the previous layout must not satisfy the comparison.
            again.clear();
            ASSERT_EQ(OpcUa_Good, decodeRanges(coder, message, cuts, &again));
            ASSERT_EQ(toHex(message), toHex(again));
        }
    }
    // every byte a range of its own
    std::vector<size_t> everyByte;
    // Starting at 1 and stopping before the size gives size - 1 cuts, hence one-byte ranges with
    // no empty one among them.
    for (size_t at = 1; at < message.size(); ++at)
        everyByte.push_back(at);
    ASSERT_EQ(OpcUa_Good, decodeRanges(coder, message, everyByte, &again));
    EXPECT_EQ(toHex(message), toHex(again));
}

// Tries every proper prefix; the full length is left out because it decodes. That no object comes
// back on failure is checked inside decodeRanges.
TEST(DecodeRanges, CutShortAnywhereFailsCleanly)
{
    Coder coder;
    const Bytes message = sampleResponse(coder);
    for (size_t length = 0; length < message.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(message.begin(), message.begin() + length);
        Bytes again;
        // The cuts must stay ascending for tiny lengths too. Length 10 gives cuts 3, 4, 6 and
        // ranges of 3, 1, 2 and 4 bytes. Length 1 gives 0, 1 and max(1, 0) = 1; length 0 gives
        // four empty ranges.
        const size_t first = length / 3, second = std::min(first + 1, length);
        EXPECT_TRUE(OpcUa_IsBad(decodeRanges(coder, cut, {first, second, std::max(second, 2 * length / 3)}, &again)));
    }
}

TEST(DecodeRanges, MessageLimitCountsAllRanges)
{
    Coder coder;
    const Bytes message = sampleResponse(coder);
    // Each half is well below this limit, so only the sum of the ranges can exceed it. The sample
    // is encoded before the limit is lowered. The second call shows that the limit is inclusive: a
    // message of exactly that size passes.
    coder.context().MaxMessageLength = static_cast<OpcUa_UInt32>(message.size() - 1);
    Bytes again;
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, decodeRanges(coder, message, {message.size() / 2}, &again));
    coder.context().MaxMessageLength = static_cast<OpcUa_UInt32>(message.size());
    EXPECT_EQ(OpcUa_Good, decodeRanges(coder, message, {message.size() / 2}, &again));
}

}  // namespace
