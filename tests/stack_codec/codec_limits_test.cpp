// Untrusted input: truncation at every byte, bad and huge lengths, nesting beyond the limit,
// matrix dimensions, message and encoder limits, allocation failures. Each gives a clear status.
#include <gtest/gtest.h>

#include "codec_util.h"

using namespace codectest;

namespace {

// Feeds damaged or extreme bytes to the decoder, and oversized or malformed values to the encoder,
// and checks the resulting status. Bytes that cannot be valid are expected to give
// BadDecodingError, while input that crosses a configured limit gives BadEncodingLimitsExceeded.
// readVariant and readMessage decode one value, release it and pass on the status, so tests can
// loop over many inputs without leaking. sampleMessage supplies the valid message that the
// truncation, corruption, length and allocation tests start from. Limits live in the coder's
// context and have to be set before the call they apply to.
OpcUa_StatusCode readVariant(Coder& coder, const Bytes& in)
{
    return coder.decode(in, [&](OpcUa_Decoder* d) {
        OpcUa_Variant v;
        OpcUa_StatusCode s = d->ReadVariant(d, nullptr, &v);
        OpcUa_Variant_Clear(&v);
        return s;
    });
}

// A failed read is expected to leave message null, so the object is deleted only when there is
// one, with the type that ReadMessage reported for it.
OpcUa_StatusCode readMessage(Coder& coder, const Bytes& in)
{
    return coder.decode(in, [&](OpcUa_Decoder* d) {
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* message = nullptr;
        OpcUa_StatusCode s = d->ReadMessage(d, &type, &message);
        if (message != nullptr)
        {
            OpcUa_EncodeableObject_Delete(type, &message);
        }
        return s;
    });
}

// A response that touches most readers: header with diagnostics and string table, results with
// variants of every kind, matrices, extension objects, diagnostic infos.
Bytes sampleMessage(Coder& coder)
{
    OpcUa_ReadResponse response;
    OpcUa_ReadResponse_Initialize(&response);
    response.ResponseHeader.RequestHandle = 3;
    response.ResponseHeader.ServiceDiagnostics.SymbolicId = 0;
    response.ResponseHeader.ServiceDiagnostics.AdditionalInfo = str("info");
    response.ResponseHeader.NoOfStringTable = 1;
    response.ResponseHeader.StringTable = (OpcUa_String*)OpcUa_Memory_Alloc(sizeof(OpcUa_String));
    response.ResponseHeader.StringTable[0] = str("text");
    // Must cover the highest index assigned below, Results[8]; the loop initialises all nine
    // before any is filled, since the allocated memory has no defined content.
    const int n = 9;
    response.NoOfResults = n;
    response.Results = (OpcUa_DataValue*)OpcUa_Memory_Alloc(n * sizeof(OpcUa_DataValue));
    for (int i = 0; i < n; i++)
    {
        OpcUa_DataValue_Initialize(&response.Results[i]);
        response.Results[i].SourceTimestamp = OpcUa_DateTime_FromInt64(1000 + i);
        response.Results[i].SourcePicoseconds = 7;
    }
    response.Results[0].Value = scalarOf(OpcUaType_Double, 1.5);
    response.Results[1].Value = scalarOf(OpcUaType_String, str("abc"));
    response.Results[2].Value = arrayOf<OpcUa_Int32>(OpcUaType_Int32, {1, 2, 3, 4});
    response.Results[3].Value = matrix(arrayOf<OpcUa_Int16>(OpcUaType_Int16, {1, 2, 3, 4, 5, 6}), {3, 2});
    response.Results[4].Value = scalarOf(OpcUaType_ExpandedNodeId, expandedId(guidId(1, guid("72962B91-FA75-4AE6-8D28-B404DC7DAF63")), "urn:x", 4));
    OpcUa_ExtensionObject eo;
    OpcUa_ExtensionObject_Initialize(&eo);
    OpcUa_Range* range = nullptr;
    OpcUa_EncodeableObject_CreateExtension(&OpcUa_Range_EncodeableType, &eo, (OpcUa_Void**)&range);
    range->High = 10;
    // eo is copied into the Variant together with its Range, so the response now owns it and eo is
    // not cleared separately.
    response.Results[5].Value = scalarOf(OpcUaType_ExtensionObject, eo);
    response.Results[6].Value = arrayOf<OpcUa_Variant>(OpcUaType_Variant, {scalarOf(OpcUaType_LocalizedText, ltext("en", "t")),
                                                                          scalarOf(OpcUaType_QualifiedName, qname(1, "q"))});
    // This result has a status but no value, so its Variant is left out of the encoding.
    response.Results[7].StatusCode = 0x80340000u;
    OpcUa_DiagnosticInfo valueInfo;
    OpcUa_DiagnosticInfo_Initialize(&valueInfo);
    valueInfo.SymbolicId = 3;
    valueInfo.AdditionalInfo = str("in a value");
    response.Results[8].Value = scalarOf(OpcUaType_DiagnosticInfo, valueInfo);
    response.NoOfDiagnosticInfos = 1;
    response.DiagnosticInfos = (OpcUa_DiagnosticInfo*)OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo));
    OpcUa_DiagnosticInfo_Initialize(response.DiagnosticInfos);
    response.DiagnosticInfos[0].InnerStatusCode = 0x80010000u;
    Bytes out;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteMessage(e, &response, &OpcUa_ReadResponse_EncodeableType); }));
    // Releases everything handed to the response above, the nested values included; the encoded
    // bytes in out are independent of it.
    OpcUa_ReadResponse_Clear(&response);
    return out;
}

// The uncut message is checked first, so each failure in the loop comes from the cut. Cuts run
// from 0, empty input, to one byte short, and each must report the same status wherever the data
// ends.
TEST(Untrusted, TruncationAtEveryByteIsADecodingError)
{
    Coder coder;
    Bytes message = sampleMessage(coder);
    ASSERT_GT(message.size(), 150u);
    ASSERT_EQ(OpcUa_Good, readMessage(coder, message));
    for (size_t cut = 0; cut < message.size(); cut++)
    {
        Bytes part(message.begin(), message.begin() + cut);
        EXPECT_EQ(OpcUa_BadDecodingError, readMessage(coder, part)) << "cut at " << cut;
    }
}

// A changed byte may still give a valid message, for instance inside a number, so either outcome
// is accepted. What matters is that each decode returns and its result can be released.
TEST(Untrusted, EveryByteCorruptedNeverCrashes)
{
    Coder coder;
    Bytes message = sampleMessage(coder);
    for (size_t i = 0; i < message.size(); i++)
    {
        // Values around the sign bit. In the top byte of a little-endian length, 7F makes a huge
        // positive number, while 80 and FF make a negative one.
        for (OpcUa_Byte value : {0x00, 0x7F, 0x80, 0xFF})
        {
            Bytes bad = message;
            bad[i] = value;
            OpcUa_StatusCode s = readMessage(coder, bad);
            EXPECT_TRUE(OpcUa_IsGood(s) || OpcUa_IsBad(s));
        }
    }
}

// One input with the limits to apply and the status it must give. The hex starts with the
// Variant's type byte: 0c is String, 0f ByteString, and 86 Int32 (06) with the array flag 80.
struct LengthCase
{
    const char* name;
    const char* hex;            // a variant
    OpcUa_UInt32 maxString;     // string and byte string limit for the case (0: none)
    OpcUa_UInt32 maxArray;
    OpcUa_StatusCode expected;
};

TEST(Untrusted, LengthsAreChecked)
{
    // Lengths are little-endian, -1 means null and lower values are errors. Limits are tested
    // before the data: "string over limit" announces 5 characters but supplies 4, and still
    // reports the limit of 4. Likewise a byte string of length 7fffffff reports the limit when
    // 1000 is set, but a decoding error when there is none, because the bytes are not there.
    const LengthCase cases[] = {
        {"string null", "0cffffffff", 0, 0, OpcUa_Good},
        {"string -2", "0cfeffffff", 0, 0, OpcUa_BadDecodingError},
        {"string min int", "0c00000080", 0, 0, OpcUa_BadDecodingError},
        {"string huge", "0cffffff7f41", 0, 0, OpcUa_BadDecodingError},
        {"string over limit", "0c0500000061626364", 4, 0, OpcUa_BadEncodingLimitsExceeded},
        {"string at limit", "0c0400000061626364", 4, 0, OpcUa_Good},
        {"bytestring -5", "0ffbffffff", 0, 0, OpcUa_BadDecodingError},
        {"bytestring huge", "0fffffff7f00", 0, 0, OpcUa_BadDecodingError},
        {"bytestring over limit", "0fffffff7f00", 1000, 0, OpcUa_BadEncodingLimitsExceeded},
        {"array null", "86ffffffff", 0, 0, OpcUa_Good},
        {"array -2", "86feffffff", 0, 0, OpcUa_BadDecodingError},
        {"array huge", "86ffffff7f01000000", 0, 0, OpcUa_BadDecodingError},
        {"array of variants huge", "98ffffff7f00", 0, 0, OpcUa_BadDecodingError},
        {"array over limit", "8603000000010000000200000003000000", 0, 2, OpcUa_BadEncodingLimitsExceeded},
        {"array at limit", "86020000000100000002000000", 0, 2, OpcUa_Good},
        {"unknown type", "1a", 0, 0, OpcUa_BadDecodingError},
        {"scalar variant", "1800", 0, 0, OpcUa_BadDecodingError},
        {"scalar diagnostic info", "19410300000000", 0, 0, OpcUa_Good},
        {"diagnostic info truncated", "1901", 0, 0, OpcUa_BadDecodingError},
        {"diagnostic info inner missing", "1940", 0, 0, OpcUa_BadDecodingError},
        {"diagnostic info string over limit", "1910050000006162636465", 4, 0, OpcUa_BadEncodingLimitsExceeded},
        {"dimensions without array", "46", 0, 0, OpcUa_BadDecodingError},
        {"null with flags", "80", 0, 0, OpcUa_BadDecodingError},
        {"nodeid bad kind", "1107", 0, 0, OpcUa_BadDecodingError},
        {"nodeid with flags", "11802a", 0, 0, OpcUa_BadDecodingError},
        {"guid truncated", "0e0102", 0, 0, OpcUa_BadDecodingError},
    };
    for (const LengthCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new coder for each case keeps one row's limits from affecting the next.
        Coder coder;
        coder.context().MaxStringLength = c.maxString;
        coder.context().MaxByteStringLength = c.maxString;
        coder.context().MaxArrayLength = c.maxArray;
        EXPECT_EQ(c.expected, readVariant(coder, fromHex(c.hex)));
    }
}

// The type byte c6 is Int32 with the array and dimensions flags; then come the element count, the
// elements, the dimension count and the dimensions. The product must equal the element count
// without tricks: -2 * -2 gives 4 but is refused, and 65536 * 65536 is 2^32, which wraps to 0 in
// 32 bits. That overflow is refused even when a following zero dimension would bring the product
// to the count of 0.
TEST(Untrusted, MatrixDimensionsMustMatch)
{
    const struct
    {
        const char* name;
        const char* hex;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"2x2", "c604000000" "01000000020000000300000004000000" "02000000" "0200000002000000", OpcUa_Good},
        {"product too small", "c604000000" "01000000020000000300000004000000" "02000000" "0200000001000000", OpcUa_BadDecodingError},
        {"negative dimension", "c604000000" "01000000020000000300000004000000" "02000000" "feffffff feffffff", OpcUa_BadDecodingError},
        {"product overflows", "c604000000" "01000000020000000300000004000000" "02000000" "0000010000000100", OpcUa_BadDecodingError},
        {"overflow to the count", "c600000000" "03000000" "00000100" "00000100" "00000000", OpcUa_BadDecodingError},
        {"no dimensions", "c604000000" "01000000020000000300000004000000" "00000000", OpcUa_BadDecodingError},
        {"empty, no dimensions", "c600000000" "00000000", OpcUa_Good},
        {"empty, a zero dimension", "c600000000" "02000000" "0000000003000000", OpcUa_Good},
        {"empty elements, dimensions 2x2", "c600000000" "02000000" "0200000002000000", OpcUa_BadDecodingError},
        {"one element, no dimensions", "c601000000" "01000000" "00000000", OpcUa_BadDecodingError},
        {"negative count", "c604000000" "01000000020000000300000004000000" "ffffffff", OpcUa_BadDecodingError},
        {"dimensions past the end", "c604000000" "01000000020000000300000004000000" "ffffff7f00000000", OpcUa_BadDecodingError},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Coder coder;
        std::string hex;
        for (const char* p = c.hex; *p; p++)
        {
            // Rows may use spaces to set groups of bytes apart; they are dropped before the hex is
            // converted.
            if (*p != ' ')
            {
                hex += *p;
            }
        }
        EXPECT_EQ(c.expected, readVariant(coder, fromHex(hex)));
    }
}

// A peer sends an empty matrix as zero elements and zero or zero-length dimensions: it decodes
// and goes back on the wire byte for byte.
TEST(Untrusted, EmptyMatrixDecodesAndReencodesIdentically)
{
    for (const char* hex : {"c600000000" "00000000", "c600000000" "02000000" "0000000003000000",
                            "cc00000000" "01000000" "00000000"})
    {
        SCOPED_TRACE(hex);
        Coder coder;
        const Bytes in = fromHex(hex);
        OpcUa_Variant v;
        OpcUa_Variant_Initialize(&v);
        ASSERT_EQ(OpcUa_Good, coder.decode(in, [&](OpcUa_Decoder* d) { return d->ReadVariant(d, nullptr, &v); }));
        EXPECT_EQ(OpcUa_VariantArrayType_Matrix, v.ArrayType);
        OpcUa_Variant copy;
        OpcUa_Variant_Initialize(&copy);
        // The copy is what gets encoded below, so copying must keep the matrix kind and its
        // dimensions even though there are no elements.
        EXPECT_EQ(OpcUa_Good, OpcUa_Variant_CopyTo(&v, &copy));
        Bytes out;
        EXPECT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &copy, nullptr); }));
        EXPECT_EQ(in, out);
        OpcUa_Variant_Clear(&copy);
        OpcUa_Variant_Clear(&v);
    }
}

TEST(Untrusted, NestingBeyondTheMaximum)
{
    // Variant arrays of one variant, nested n deep, ending in a Null variant
    auto nested = [](int depth) {
        std::string hex;
        for (int i = 0; i < depth; i++)
        {
            // 98 is Variant (18) with the array flag, followed by a length of 1, so each round
            // wraps the rest in one more level.
            hex += "9801000000";
        }
        return fromHex(hex + "00");
    };
    Coder coder;
    coder.context().MaxRecursionDepth = 10;
    // The limit is inclusive, and the Null variant at the end takes no level: ten arrays around it
    // pass with a maximum of 10, eleven do not.
    EXPECT_EQ(OpcUa_Good, readVariant(coder, nested(10)));
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, readVariant(coder, nested(11)));

    Coder defaults; // the configured default of 100 levels
    EXPECT_EQ(OpcUa_Good, readVariant(defaults, nested(90)));
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, readVariant(defaults, nested(5000)));

    // diagnostic infos nested through their inner info
    std::string hex;
    // Mask 40 says that only an inner info follows, so 50 of them nest 50 levels deep against the
    // limit of 10; the final 00 is an empty info.
    for (int i = 0; i < 50; i++)
    {
        hex += "40";
    }
    hex += "00";
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.decode(fromHex(hex), [&](OpcUa_Decoder* d) {
        OpcUa_DiagnosticInfo di;
        OpcUa_StatusCode s = d->ReadDiagnosticInfo(d, nullptr, &di);
        OpcUa_DiagnosticInfo_Clear(&di);
        // The depth must return to 0 after a failure too, so every level has to undo its own step
        // on the error path.
        EXPECT_EQ(0u, d->RecursionDepth);
        return s;
    }));

    // a diagnostic info in a variant: the variant and every info level with content count
    auto infoInVariant = [](int levels) {
        std::string hex = "19";
        for (int i = 0; i < levels; i++)
        {
            hex += "40";
        }
        return fromHex(hex + "00");
    };
    // The variant takes one level, so 9 infos reach exactly 10 and pass, while 10 infos make 11
    // and fail. The empty info at the end does not count.
    for (int levels : {9, 10})
    {
        SCOPED_TRACE(levels);
        EXPECT_EQ(levels == 9 ? OpcUa_Good : OpcUa_BadEncodingLimitsExceeded, coder.decode(infoInVariant(levels), [&](OpcUa_Decoder* d) {
            OpcUa_Variant v;
            OpcUa_StatusCode s = d->ReadVariant(d, nullptr, &v);
            EXPECT_EQ(0u, d->RecursionDepth);
            if (OpcUa_IsGood(s))
            {
                // The encoder has to count levels as the decoder does: the same value is written
                // under a limit of 10 and refused under 9.
                Coder writer;
                writer.context().MaxRecursionDepth = 10;
                Bytes out;
                EXPECT_EQ(OpcUa_Good, writer.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &v, nullptr); }));
                EXPECT_EQ(infoInVariant(levels), out);
                writer.context().MaxRecursionDepth = 9;
                EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, writer.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &v, nullptr); }));
            }
            else
            {
                OpcUa_Variant zero;
                std::memset(&zero, 0, sizeof zero);
                EXPECT_EQ(0, std::memcmp(&zero, &v, sizeof v)) << "a failed variant is left empty";
            }
            OpcUa_Variant_Clear(&v);
            return s;
        }));
    }

    // data values holding variants holding data values
    hex.clear();
    // 01 is a data value with only its value present and 17 a Variant holding a data value, so 20
    // rounds add 40 levels, well beyond 10.
    for (int i = 0; i < 20; i++)
    {
        hex += "0117";
    }
    hex += "00";
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.decode(fromHex(hex), [&](OpcUa_Decoder* d) {
        OpcUa_DataValue dv;
        OpcUa_StatusCode s = d->ReadDataValue(d, nullptr, &dv);
        OpcUa_DataValue_Clear(&dv);
        return s;
    }));

    // the depth the caller adjusts counts too
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.decode(nested(1), [&](OpcUa_Decoder* d) {
        // The input nests only one level, so the refusal comes from the depth set here.
        d->RecursionDepth = d->MaxRecursionDepth;
        OpcUa_Variant v;
        return d->ReadVariant(d, nullptr, &v);
    }));

    // an array of structures refused at the depth limit allocates nothing (LeakSanitizer checks)
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.decode(fromHex("0200000000000000"), [&](OpcUa_Decoder* d) {
        d->RecursionDepth = d->MaxRecursionDepth;
        // Both outputs start with wrong values, a non-null pointer and -1, so the checks below
        // show that the failing call reset them and did not just leave them alone.
        OpcUa_Void* array = reinterpret_cast<OpcUa_Void*>(&d);
        OpcUa_Int32 count = -1;
        OpcUa_StatusCode s = d->ReadEncodeableArray(d, nullptr, &OpcUa_ReadValueId_EncodeableType, &array, &count);
        EXPECT_EQ(nullptr, array);
        EXPECT_EQ(0, count);
        return s;
    }));
}

// The limit is inclusive: one byte less than the message fails, its exact size passes. The message
// is built before the limit is set because the encoder obeys the same context.
TEST(Untrusted, MessageLongerThanTheLimit)
{
    Coder coder;
    Bytes message = sampleMessage(coder);
    coder.context().MaxMessageLength = (OpcUa_UInt32)message.size() - 1;
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, readMessage(coder, message));
    coder.context().MaxMessageLength = (OpcUa_UInt32)message.size();
    EXPECT_EQ(OpcUa_Good, readMessage(coder, message));
}

// Each round lets one more allocation succeed before one fails, so the failure moves step by step
// through the whole decode until a round completes. Every failing round must report BadOutOfMemory
// and return no object.
TEST(Untrusted, AllocationFailuresAreReported)
{
    Coder coder;
    Bytes message = sampleMessage(coder);
    int failures = 0;
    for (int allowed = 0; allowed < 200; allowed++)
    {
        OpcUa_InputStream* stream = nullptr;
        OpcUa_Decoder* decoder = nullptr;
        OpcUa_Handle handle = nullptr;
        ASSERT_EQ(OpcUa_Good, OpcUa_MemoryStream_CreateReadable(message.data(), (OpcUa_UInt32)message.size(), 0, &stream));
        ASSERT_EQ(OpcUa_Good, OpcUa_BinaryDecoder_Create(&decoder));
        ASSERT_EQ(OpcUa_Good, decoder->Open(decoder, stream, &coder.context(), &handle));
        OpcUa_EncodeableType* type = nullptr;
        OpcUa_Void* result = nullptr;
        // Armed only after the stream and decoder exist, so that the failure falls inside
        // ReadMessage.
        OpcUa_Memory_SetFailureCountdown(allowed);
        OpcUa_StatusCode s = decoder->ReadMessage(decoder, &type, &result);
        // Switched off before the checks and the clean-up, which should run with normal
        // allocation.
        OpcUa_Memory_SetFailureCountdown(-1);
        if (OpcUa_IsBad(s))
        {
            failures++;
            EXPECT_EQ(OpcUa_BadOutOfMemory, s) << allowed;
            EXPECT_EQ(nullptr, result);
        }
        else
        {
            OpcUa_EncodeableObject_Delete(type, &result);
        }
        // Runs in failing and successful rounds alike, so each round starts with its own stream
        // and decoder.
        OpcUa_Decoder_Delete(&decoder);
        OpcUa_Stream_Delete(&stream);
        // Once a decode succeeds, a larger allowance would change nothing; the bound of 200 only
        // stops a loop that keeps failing.
        if (OpcUa_IsGood(s))
        {
            break;
        }
    }
    // Shows that the injected failures really took effect at many different points; without this
    // the test would pass if the first decode succeeded.
    EXPECT_GT(failures, 10);
}

TEST(EncoderLimits, StringsArraysAndSize)
{
    Coder coder;
    coder.context().MaxStringLength = 3;
    coder.context().MaxArrayLength = 2;
    Bytes out;
    // Four characters against a limit of 3, and below three elements against a limit of 2.
    OpcUa_String s = str("abcd");
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteString(e, nullptr, &s, nullptr); }));
    OpcUa_String_Clear(&s);
    OpcUa_Int32 values[3] = {1, 2, 3};
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteInt32Array(e, nullptr, values, 3, nullptr); }));
    coder.context().MaxMessageLength = 6;
    // Two elements satisfy the array limit, but the length and values take 4 + 2 * 4 = 12 bytes,
    // more than the 6 allowed. The single Int32 after it needs 4 and passes, which also shows the
    // coder works again after a refusal.
    EXPECT_EQ(OpcUa_BadEncodingLimitsExceeded, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteInt32Array(e, nullptr, values, 2, nullptr); }));
    EXPECT_EQ(OpcUa_Good, coder.encode(out, [&](OpcUa_Encoder* e) { return e->WriteInt32(e, nullptr, values, nullptr); }));

    // malformed values are refused, not written
    Coder plain;
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    // Built-in type ids end at 25, so 30 has no encoding.
    v.Datatype = 30;
    EXPECT_EQ(OpcUa_BadEncodingError, plain.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &v, nullptr); }));
    // The product is 2^32, which does not fit an Int32, and only three values stand behind the
    // pointer, so the matrix has to be refused before any element is read.
    OpcUa_Int32 dims[2] = {65536, 65536};
    v.Datatype = OpcUaType_Int32;
    v.ArrayType = OpcUa_VariantArrayType_Matrix;
    v.Value.Matrix.NoOfDimensions = 2;
    // v borrows local arrays here, so it must not be cleared: that would release memory the
    // stack's allocator did not provide.
    v.Value.Matrix.Dimensions = dims;
    v.Value.Matrix.Value.Int32Array = values;
    EXPECT_EQ(OpcUa_BadEncodingError, plain.encode(out, [&](OpcUa_Encoder* e) { return e->WriteVariant(e, nullptr, &v, nullptr); }));
}

} // namespace
