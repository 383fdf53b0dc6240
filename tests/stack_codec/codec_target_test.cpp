// A response decoded into the caller's memory: the message object in the caller's storage when it
// fits, the results into the caller's reserve block when their count fits it (and only the
// message's own results, never an array of the same type inside an extension object); what is
// decoded equals what a fresh decode gives; a response cut short anywhere leaves nothing behind
// (the address sanitizer reports a leak or a double free).
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include "codec/opcua_codec_int.h"
#include "codec/opcua_memorystream_int.h"
}
#include "codec_util.h"

using namespace codectest;

namespace {

// A ReadResponse of `count` string values; with `headerValues`, the response header carries a
// HistoryData of that many values as its additional header.
Bytes readResponse(Coder& coder, OpcUa_Int32 count, OpcUa_Int32 headerValues = 0)
{
    // The response is built on the stack, but everything it points to comes from the library
    // allocator, since the Clear at the end frees the results, their strings and the header's
    // extension object in one go.
    OpcUa_ReadResponse r;
    OpcUa_ReadResponse_Initialize(&r);
    r.ResponseHeader.RequestHandle = 5;
    if (count > 0)
    {
        r.NoOfResults = count;
        r.Results = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * count));
        for (OpcUa_Int32 i = 0; i < count; i++)
        {
            OpcUa_DataValue_Initialize(&r.Results[i]);
            // The string's bytes are moved into the variant, which then owns its text; the
            // temporary has no destructor, so nothing is freed twice.
            r.Results[i].Value = scalarOf(OpcUaType_String, str(("value " + std::to_string(i)).c_str()));
        }
    }
    if (headerValues > 0)
    {
        OpcUa_HistoryData* history = nullptr;
        // CreateExtension ties the new object to the header, so history is only a borrowed pointer
        // and is not freed here.
        OpcUa_EncodeableObject_CreateExtension(&OpcUa_HistoryData_EncodeableType, &r.ResponseHeader.AdditionalHeader,
                                               (OpcUa_Void**)&history);
        history->NoOfDataValues = headerValues;
        history->DataValues = static_cast<OpcUa_DataValue*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * headerValues));
        for (OpcUa_Int32 i = 0; i < headerValues; i++)
        {
            OpcUa_DataValue_Initialize(&history->DataValues[i]);
            history->DataValues[i].Value = scalarOf(OpcUaType_Int32, i);
        }
    }
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // that returns void.
    EXPECT_EQ(OpcUa_Good, OpcUa_BinaryEncoder_EncodeMessage(&coder.context(), &r, &OpcUa_ReadResponse_EncodeableType, 0, 0,
                                                            nullptr, 0, &data, &length));
    Bytes out(data, data + length);
    OpcUa_Memory_Free(data);
    OpcUa_ReadResponse_Clear(&r);
    return out;
}

// Encodes any message with its type description and copies the bytes out of the encoder's block.
// The message is only read and stays the caller's to clear.
Bytes encodeAgain(Coder& coder, OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    EXPECT_EQ(OpcUa_Good, OpcUa_BinaryEncoder_EncodeMessage(&coder.context(), message, type, 0, 0, nullptr, 0, &data, &length));
    Bytes out(data, data + length);
    OpcUa_Memory_Free(data);
    return out;
}

// The caller's side of one decode: storage on its stack, a reserve of its own.
struct Target
{
    // Either response can live here at the same address; sizeof(storage) is the size of the
    // larger, which the constructor offers by default.
    union {
        OpcUa_ReadResponse read;
        OpcUa_ServiceFault fault;
    } storage;
    OpcUa_DecodeTarget target{};

    // A smaller storageSize makes the decoder see less room than there really is. Capacity 0
    // offers no reserve at all.
    Target(OpcUa_Int32 capacity, OpcUa_UInt32 storageSize = sizeof(storage))
    {
        target.Storage = &storage;
        target.StorageSize = storageSize;
        target.ReserveType = OpcUaType_DataValue;
        target.ReserveCapacity = capacity;
        target.Reserve = capacity > 0 ? OpcUa_Memory_Alloc(sizeof(OpcUa_DataValue) * capacity) : nullptr;
    }
    ~Target()
    {
        // A taken reserve belongs to the decoded message, whose Clear or Delete frees it as its
        // results array. It is freed here only when the decoder left it alone.
        if (!target.ReserveTaken)
            OpcUa_Memory_Free(target.Reserve);
    }
    OpcUa_StatusCode decode(Coder& coder, const Bytes& message, OpcUa_EncodeableType** type, OpcUa_Void** decoded)
    {
        OpcUa_ByteRange range{message.data(), static_cast<OpcUa_UInt32>(message.size())};
        return OpcUa_BinaryDecoder_DecodeMessageInto(&coder.context(), &range, 1, &target, type, decoded);
    }
    // An object inside storage is only cleared, as its own memory is part of this struct; one the
    // decoder allocated is cleared and freed. Must run before the Target goes away.
    void release(OpcUa_EncodeableType* type, OpcUa_Void** decoded)
    {
        if (*decoded == &storage)
            type->Clear(*decoded);
        else
            OpcUa_EncodeableObject_Delete(type, decoded);
    }
};

TEST(DecodeTarget, ResultsTakeTheReserveWhenTheirCountFitsIt)
{
    struct Case
    {
        const char* what;
        OpcUa_Int32 results;
        OpcUa_Int32 capacity;
        OpcUa_Int32 headerValues;
        bool taken;
    };
    // The reserve is taken when the count is at most the capacity and at least half of it: 2 of 4
    // is taken, 1 of 3 is not, since twice 1 is below 3. In the last two rows the header's array
    // has exactly the reserve's size and is decoded before the results, so a decoder that looked
    // at the element type alone would give it the block.
    const Case cases[] = {
        {"as many as the reserve holds", 3, 3, 0, true},
        {"one", 1, 1, 0, true},
        {"half the reserve", 2, 4, 0, true},
        {"fewer than half: the block would be far too big", 1, 3, 0, false},
        {"more than the reserve holds", 4, 3, 0, false},
        {"no results", 0, 3, 0, false},
        {"no reserve", 3, 0, 0, false},
        {"an array of values in the header's extension object is not the results", 2, 2, 2, true},
        {"nor does it take a reserve the results do not fit", 3, 1, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Coder coder;
        const Bytes message = readResponse(coder, c.results, c.headerValues);
        Target t(c.capacity);
        const OpcUa_Void* reserve = t.target.Reserve;
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* decoded = nullptr;
        ASSERT_EQ(OpcUa_Good, t.decode(coder, message, &type, &decoded));
        ASSERT_EQ(type, &OpcUa_ReadResponse_EncodeableType);
        EXPECT_EQ(decoded, &t.storage);
        auto* read = static_cast<OpcUa_ReadResponse*>(decoded);
        EXPECT_EQ(read->NoOfResults, c.results);
        EXPECT_EQ(bool(t.target.ReserveTaken), c.taken);
        // The null check keeps two null pointers from counting as a taken reserve.
        EXPECT_EQ(read->Results == reserve && reserve != nullptr, c.taken);
        // Encoding the decoded message again compares every field at once, including the header's
        // extension object.
        EXPECT_EQ(toHex(message), toHex(encodeAgain(coder, decoded, type)));
        t.release(type, &decoded);
    }
}

TEST(DecodeTarget, ResponseTooBigForTheStorageIsANewObject)
{
    Coder coder;
    const Bytes message = readResponse(coder, 2);
    // One byte short of a ReadResponse, so the message object has to be allocated. The reserve is
    // judged separately and is still taken, which leaves a heap object whose results sit in the
    // caller's block.
    Target t(2, sizeof(OpcUa_ReadResponse) - 1);
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* decoded = nullptr;
    ASSERT_EQ(OpcUa_Good, t.decode(coder, message, &type, &decoded));
    EXPECT_NE(decoded, &t.storage);
    EXPECT_TRUE(t.target.ReserveTaken);
    EXPECT_EQ(toHex(message), toHex(encodeAgain(coder, decoded, type)));
    t.release(type, &decoded);
}

// The type in the message decides what is decoded, so a fault may arrive where a ReadResponse was
// awaited. It has no results, so the reserve stays with the caller.
TEST(DecodeTarget, ServiceFaultFitsTheStorageOfItsResponse)
{
    Coder coder;
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.ServiceResult = OpcUa_BadTooManyOperations;
    const Bytes message = encodeAgain(coder, &fault, &OpcUa_ServiceFault_EncodeableType);
    Target t(1);
    OpcUa_EncodeableType* type = nullptr;
    OpcUa_Void* decoded = nullptr;
    ASSERT_EQ(OpcUa_Good, t.decode(coder, message, &type, &decoded));
    EXPECT_EQ(type, &OpcUa_ServiceFault_EncodeableType);
    EXPECT_EQ(decoded, &t.storage);
    EXPECT_FALSE(t.target.ReserveTaken);
    EXPECT_EQ(static_cast<OpcUa_ServiceFault*>(decoded)->ResponseHeader.ServiceResult, OpcUa_BadTooManyOperations);
    t.release(type, &decoded);
}

TEST(DecodeTarget, CutShortAnywhereLeavesNothingBehind)
{
    Coder coder;
    const Bytes message = readResponse(coder, 3, 1);
    // Stops one byte before the full message, which would decode well. The cuts fall in the
    // header, in its extension object, before the results' count and inside the results, so the
    // decode fails both before and after the reserve is taken.
    for (size_t length = 0; length < message.size(); ++length)
    {
        SCOPED_TRACE(length);
        // A copy of just these bytes, not a shorter range over the full message, so that a read
        // past the cut leaves the allocation and the sanitizer sees it.
        const Bytes cut(message.begin(), message.begin() + length);
        Target t(3);
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* decoded = nullptr;
        EXPECT_TRUE(OpcUa_IsBad(t.decode(coder, cut, &type, &decoded)));
        EXPECT_EQ(decoded, nullptr);
        // a reserve taken went with the message; one not taken is still the caller's (~Target)
    }
}

} // namespace
