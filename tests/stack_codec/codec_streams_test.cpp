// Buffers and memory streams.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_util.h"

using namespace codectest;

namespace {

// Null data is accepted only with size 0; a null pointer that claims four bytes is refused.
TEST(Buffer, InitializeAndClear)
{
    OpcUa_Buffer buffer;
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Buffer_Initialize(&buffer, nullptr, 4, 0, 0, OpcUa_True));
    EXPECT_EQ(OpcUa_Good, OpcUa_Buffer_Initialize(&buffer, nullptr, 0, 64, 0, OpcUa_True));
    EXPECT_EQ(nullptr, buffer.Data);
    EXPECT_EQ(64u, buffer.BlockSize);
    OpcUa_Buffer_Clear(&buffer);

    auto* data = (OpcUa_Byte*)OpcUa_Memory_Alloc(8);
    // A refused call leaves the block with the caller, so the same pointer can be passed again
    // below. There the maximum is 0, which does not restrict the eight bytes.
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_Buffer_Initialize(&buffer, data, 8, 0, 4, OpcUa_True)); // larger than its maximum
    EXPECT_EQ(OpcUa_Good, OpcUa_Buffer_Initialize(&buffer, data, 8, 0, 0, OpcUa_True));
    EXPECT_EQ(8u, buffer.Size);
    OpcUa_Buffer_Clear(&buffer); // frees data (ASan checks)
    EXPECT_EQ(nullptr, buffer.Data);
}

// Owns one memory stream for the length of a test. It must not be copied, since both copies would
// delete the same stream. A constructor cannot return a status, so a failed creation is reported
// through EXPECT_EQ.
struct Writeable
{
    OpcUa_OutputStream* stream = nullptr;
    Writeable(OpcUa_UInt32 block = 0, OpcUa_UInt32 max = 0) { EXPECT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateWriteable(block, max, &stream)); }
    ~Writeable() { OpcUa_Stream_Delete(&stream); }
    // The length comes from strlen: the terminating zero is not written, and text with a zero
    // inside would be cut there.
    OpcUa_StatusCode write(const char* text) { return OpcUa_Stream_Write(stream, (const OpcUa_Byte*)text, (OpcUa_UInt32)std::strlen(text)); }
    std::string contents()
    {
        // The bytes are copied out while the buffer stays with the stream, so a test can go on
        // writing afterwards.
        OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0;
        EXPECT_EQ(OpcUa_Good, OpcUa_MemoryStream_GetBuffer(stream, &data, &length));
        return std::string((const char*)data, length);
    }
};

// Seven-byte writes against a block size of 8 do not line up with the blocks: the second write
// covers bytes 7 to 13 and crosses the first boundary. A thousand of them make 7000 bytes.
TEST(WriteableStream, GrowsAndRewritesAtAPosition)
{
    Writeable w(8);
    std::string expected;
    for (int i = 0; i < 1000; i++)
    {
        ASSERT_EQ(OpcUa_Good, w.write("abcdefg"));
        expected += "abcdefg";
    }
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_GetPosition(w.stream, &position));
    EXPECT_EQ(7000u, position);
    // Overwriting inside the data turns the leading "abcdefg" into "abcXYfg" and leaves the
    // position at 5.
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_SetPosition(w.stream, 3));
    EXPECT_EQ(OpcUa_Good, w.write("XY"));
    expected.replace(3, 2, "XY");
    EXPECT_EQ(expected, w.contents()); // the length stays at the high-water mark
    EXPECT_EQ(OpcUa_BadEndOfStream, OpcUa_Stream_SetPosition(w.stream, 7001));
    // OpcUa_Infinite stands for the end of the data, so the position goes from 5 back to 7000.
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_SetPosition(w.stream, OpcUa_Infinite));
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_GetPosition(w.stream, &position));
    EXPECT_EQ(7000u, position);
}

// The maximum of 10 is no multiple of the block size 4, so growth by whole blocks would stop at 8
// or overshoot to 12. All ten bytes must fit, and the refused eleventh must leave the contents as
// they were.
TEST(WriteableStream, MaximumSize)
{
    Writeable w(4, 10);
    EXPECT_EQ(OpcUa_Good, w.write("0123456789"));
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, w.write("x"));
    EXPECT_EQ("0123456789", w.contents());
}

// Closing ends writing but keeps the bytes, which can still be detached.
TEST(WriteableStream, DetachHandsOutTheBytesAndStartsAfresh)
{
    Writeable w;
    ASSERT_EQ(OpcUa_Good, w.write("hello"));
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_Close(w.stream));
    EXPECT_EQ(OpcUa_BadInvalidState, w.write("more"));
    OpcUa_Buffer buffer;
    // Starts as true so that the false checked below has to come from the call.
    OpcUa_Boolean more = OpcUa_True;
    ASSERT_EQ(OpcUa_Good, w.stream->DetachBuffer(w.stream, &buffer, &more));
    EXPECT_FALSE(more);
    EXPECT_EQ(5u, buffer.Size);
    // FreeOnClear shows that ownership went to the caller: the Clear at the end frees the bytes,
    // and the stream's deletion must not.
    EXPECT_TRUE(buffer.FreeOnClear);
    EXPECT_EQ(0, std::memcmp(buffer.Data, "hello", 5));
    EXPECT_EQ("", w.contents());
    OpcUa_Buffer_Clear(&buffer);
}

// Attaching puts the write position behind the bytes already there, so a write appends to them and
// does not overwrite them.
TEST(WriteableStream, AttachedBufferContinuesAtItsSize)
{
    Writeable w;
    auto* data = (OpcUa_Byte*)OpcUa_Memory_Alloc(4);
    std::memcpy(data, "abcd", 4);
    OpcUa_Buffer buffer;
    ASSERT_EQ(OpcUa_Good, OpcUa_Buffer_Initialize(&buffer, data, 4, 0, 0, OpcUa_True));
    ASSERT_EQ(OpcUa_Good, w.stream->AttachBuffer(w.stream, &buffer));
    OpcUa_Buffer_Clear(&buffer); // the stream owns the bytes now: no double free
    ASSERT_EQ(OpcUa_Good, w.write("efgh"));
    EXPECT_EQ("abcdefgh", w.contents());

    // a caller's buffer that the stream must not free or grow in place
    OpcUa_Byte fixed[4] = {'1', '2', 0, 0};
    ASSERT_EQ(OpcUa_Good, OpcUa_Buffer_Initialize(&buffer, fixed, 2, 0, 0, OpcUa_False));
    // Initialize was told only of the two bytes in use, so the full room of four is set by hand.
    // Writing five more needs 7 bytes, which forces the stream out of the caller's array into
    // memory of its own.
    buffer.AllocatedSize = 4;
    ASSERT_EQ(OpcUa_Good, w.stream->AttachBuffer(w.stream, &buffer));
    ASSERT_EQ(OpcUa_Good, w.write("34567"));
    EXPECT_EQ("1234567", w.contents());
    OpcUa_Byte* out = nullptr;
    OpcUa_UInt32 length = 0;
    // The detached block is the caller's to free. It must differ from fixed, which lies on the
    // stack and must not reach OpcUa_Memory_Free.
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_DetachBuffer(w.stream, &out, &length));
    EXPECT_EQ(7u, length);
    EXPECT_NE(fixed, out);
    OpcUa_Memory_Free(out);
}

TEST(ReadableStream, ReadsInPlace)
{
    const OpcUa_Byte data[] = {1, 2, 3, 4, 5};
    OpcUa_InputStream* stream = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateReadable(data, 5, 0, &stream));
    OpcUa_Byte target[8];
    // count goes in as the bytes wanted and comes back as the bytes read, so it is set again
    // before each read.
    OpcUa_UInt32 count = 3;
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_Read(stream, target, &count));
    EXPECT_EQ(3u, count);
    // Eight are wanted and two are left: a short read is still Good. The end of the stream is
    // reported only when nothing at all is left.
    count = 8;
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_Read(stream, target, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(5, target[1]);
    count = 1;
    EXPECT_EQ(OpcUa_BadEndOfStream, OpcUa_Stream_Read(stream, target, &count));
    OpcUa_UInt32 position = 0;
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_GetPosition(stream, &position));
    EXPECT_EQ(5u, position);
    // Seeking back is allowed even after the end was reached; 6 lies beyond the five bytes and is
    // refused.
    EXPECT_EQ(OpcUa_Good, OpcUa_Stream_SetPosition(stream, 1));
    EXPECT_EQ(OpcUa_BadEndOfStream, OpcUa_Stream_SetPosition(stream, 6));
    EXPECT_EQ(OpcUa_BadInvalidState, OpcUa_Stream_Write(stream, data, 1));
    OpcUa_Stream_Delete(&stream);
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(OpcUa_BadInvalidArgument, OpcUa_MemoryStream_CreateReadable(nullptr, 3, 0, &stream));
    // No bytes at all (an empty body): a stream that ends at once.
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateReadable(nullptr, 0, 0, &stream));
    count = 1;
    EXPECT_EQ(OpcUa_BadEndOfStream, OpcUa_Stream_Read(stream, target, &count));
    OpcUa_Stream_Delete(&stream);
}

TEST(Coders, OpenReturnsTheObjectAndReadsLimitsFromTheContext)
{
    Coder coder;
    // Set before Open, which copies the limit from the context into the decoder.
    coder.context().MaxRecursionDepth = 7;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* in = nullptr;
    OpcUa_Handle handle = nullptr;
    const OpcUa_Byte data[] = {0};
    ASSERT_EQ(OpcUa_Good, OpcUa_BinaryDecoder_Create(&decoder));
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateReadable(data, 1, 0, &in));
    ASSERT_EQ(OpcUa_Good, decoder->Open(decoder, in, &coder.context(), &handle));
    EXPECT_EQ((OpcUa_Handle)decoder, handle);
    EXPECT_EQ(7u, decoder->MaxRecursionDepth);
    EXPECT_EQ(0u, decoder->RecursionDepth);
    // An open decoder refuses a second Open until it is closed.
    EXPECT_EQ(OpcUa_BadInvalidState, decoder->Open(decoder, in, &coder.context(), &handle));
    // Close resets the handle but leaves the stream to the caller, who deletes it after the
    // decoder.
    OpcUa_Decoder_Close(decoder, &handle);
    EXPECT_EQ(nullptr, handle);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&in);

    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* out = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_BinaryEncoder_Create(&encoder));
    ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateWriteable(0, 0, &out));
    ASSERT_EQ(OpcUa_Good, encoder->Open(encoder, out, &coder.context(), &handle));
    EXPECT_EQ((OpcUa_Handle)encoder, handle);
    OpcUa_Encoder_Close(encoder, &handle);
    OpcUa_Int32 value = 1;
    EXPECT_EQ(OpcUa_BadInvalidState, encoder->WriteInt32(encoder, nullptr, &value, nullptr)); // closed
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Stream_Delete(&out);
}

// A stream of another kind: reads come in small pieces, writes are collected.
struct PieceStream
{
    // Must stay the first member: self() casts the stream's address back to the whole object.
    OpcUa_Stream stream;
    std::string data;
    size_t position = 0;
    static PieceStream* self(OpcUa_Stream* s) { return reinterpret_cast<PieceStream*>(s); }
    explicit PieceStream(OpcUa_UInt32 type)
    {
        // Leaves every callback null except the two set below, so a coder has to manage with Read
        // and Write alone.
        std::memset(&stream, 0, sizeof stream);
        stream.Type = type;
        // The lambda captures nothing, as it must to convert to a plain function pointer; it finds
        // its state through self(s).
        stream.Read = [](OpcUa_Stream* s, OpcUa_Byte* buffer, OpcUa_UInt32* count) -> OpcUa_StatusCode {
            PieceStream* p = self(s);
            if (p->position == p->data.size())
            {
                *count = 0;
                return OpcUa_BadEndOfStream;
            }
            // Gives at most three bytes per call: a request for 8 yields 3, or 2 when only two are
            // left. The caller has to loop until it has enough.
            size_t n = std::min<size_t>({*count, 3, p->data.size() - p->position});
            std::memcpy(buffer, p->data.data() + p->position, n);
            p->position += n;
            *count = (OpcUa_UInt32)n;
            return OpcUa_Good;
        };
        stream.Write = [](OpcUa_Stream* s, const OpcUa_Byte* buffer, OpcUa_UInt32 count) -> OpcUa_StatusCode {
            self(s)->data.append((const char*)buffer, count);
            return OpcUa_Good;
        };
    }
};

TEST(Coders, StreamsOfAnotherKind)
{
    Coder coder;
    PieceStream out(OpcUa_StreamType_Output);
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Handle handle = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_BinaryEncoder_Create(&encoder));
    ASSERT_EQ(OpcUa_Good, encoder->Open(encoder, &out.stream, &coder.context(), &handle));
    OpcUa_String text = str("a text longer than one piece");
    OpcUa_Int32 number = 42;
    EXPECT_EQ(OpcUa_Good, encoder->WriteString(encoder, nullptr, &text, nullptr));
    EXPECT_EQ(OpcUa_Good, encoder->WriteInt32(encoder, nullptr, &number, nullptr));
    // The size is checked only after this, since bytes may stay in the encoder until it is closed.
    OpcUa_Encoder_Close(encoder, &handle); // hands the bytes to the stream
    OpcUa_Encoder_Delete(&encoder);
    // Length prefix, the 28 characters of the text, then the Int32.
    EXPECT_EQ(4u + 28u + 4u, out.data.size());

    PieceStream in(OpcUa_StreamType_Input);
    in.data = out.data;
    OpcUa_Decoder* decoder = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_BinaryDecoder_Create(&decoder));
    ASSERT_EQ(OpcUa_Good, decoder->Open(decoder, &in.stream, &coder.context(), &handle));
    OpcUa_String back;
    OpcUa_Int32 value = 0;
    // Reads must follow the order of the writes, because the binary form carries no field names.
    // The 36 bytes take at least twelve calls of Read, so the string has to be put together from
    // pieces, and a correct 42 shows that none was lost or read twice.
    EXPECT_EQ(OpcUa_Good, decoder->ReadString(decoder, nullptr, &back));
    EXPECT_EQ(OpcUa_Good, decoder->ReadInt32(decoder, nullptr, &value));
    EXPECT_EQ(0, OpcUa_String_StrnCmp(&text, &back, OPCUA_STRING_LENDONTCARE, OpcUa_False));
    EXPECT_EQ(42, value);
    OpcUa_Decoder_Close(decoder, &handle);
    OpcUa_Decoder_Delete(&decoder);
    // The string read back has memory of its own, so both strings are cleared.
    OpcUa_String_Clear(&back);
    OpcUa_String_Clear(&text);
}

} // namespace
