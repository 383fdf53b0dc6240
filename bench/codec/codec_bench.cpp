// Codec benchmarks, figures in ns per element:
//  W1: a ReadResponse of 100,000 DataValues, each a Double with source and server timestamps
//      (status Good), encoded and decoded.
//  W2: a BrowseResponse with one result of N ReferenceDescriptions, decoded, N = 1,000 / 10,000 /
//      100,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <opcua.h>
#include <opcua_types.h>

namespace {

// The stack's message context with the two tables it refers to. The context holds plain pointers
// to its sibling members, so an instance must not be copied or moved: the pointers would still
// lead to the old object's tables.
struct Context
{
    OpcUa_StringTable namespaces;
    OpcUa_EncodeableTypeTable types;
    OpcUa_MessageContext context;
    Context()
    {
        OpcUa_StringTable_Initialize(&namespaces);
        // The stack's string type is a pointer to non-const char, hence the casts on the literals.
        // The count passed below has to match this array.
        const OpcUa_StringA uris[] = {const_cast<OpcUa_StringA>("http://opcfoundation.org/UA/"),
                                      const_cast<OpcUa_StringA>("urn:bench")};
        OpcUa_StringTable_AddStrings(&namespaces, uris, 2);
        OpcUa_EncodeableTypeTable_Create(&types);
        OpcUa_EncodeableTypeTable_AddTypes(&types, OpcUa_KnownEncodeableTypes);
        OpcUa_MessageContext_Initialize(&context);
        context.NamespaceUris = &namespaces;
        context.KnownTypes = &types;
        // Zero means no limit, for the message length as for the array length; the benchmarks go
        // up to 100,000 elements in one array.
        context.MaxMessageLength = 0;
        context.MaxArrayLength = 0;
    }
    ~Context()
    {
        // Cleared before the tables it points to.
        OpcUa_MessageContext_Clear(&context);
        OpcUa_EncodeableTypeTable_Delete(&types);
        OpcUa_StringTable_Clear(&namespaces);
    }
};

// One context for all benchmarks, built on the first call and destroyed at program exit.
Context& ctx()
{
    static Context c;
    return c;
}

// Returns the message in binary encoding and leaves the message to the caller. A bad status is
// printed and the run goes on, so figures count only if stderr stayed empty.
std::vector<OpcUa_Byte> encode(OpcUa_Void* message, OpcUa_EncodeableType* type)
{
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_Handle handle = nullptr;
    OpcUa_MemoryStream_CreateWriteable(0, 0, &stream);
    OpcUa_BinaryEncoder_Create(&encoder);
    encoder->Open(encoder, stream, &ctx().context, &handle);
    if (OpcUa_IsBad(encoder->WriteMessage(encoder, message, type)))
    {
        std::fprintf(stderr, "encoding failed\n");
    }
    OpcUa_Encoder_Close(encoder, &handle);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_Stream_Close(stream);
    // From here the buffer belongs to this function and no longer to the stream. The vector takes
    // a copy, after which the buffer goes back through the stack's own free function.
    OpcUa_MemoryStream_DetachBuffer(stream, &data, &length);
    std::vector<OpcUa_Byte> out(data, data + length);
    OpcUa_Memory_Free(data);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Stream_Delete(&stream);
    return out;
}

// The result is allocated by the decoder. The caller owns it and releases it with
// OpcUa_EncodeableObject_Delete and the same type.
OpcUa_Void* decode(const std::vector<OpcUa_Byte>& in, OpcUa_EncodeableType* type)
{
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_Handle handle = nullptr;
    OpcUa_MemoryStream_CreateReadable(in.data(), (OpcUa_UInt32)in.size(), 0, &stream);
    OpcUa_BinaryDecoder_Create(&decoder);
    decoder->Open(decoder, stream, &ctx().context, &handle);
    OpcUa_Void* message = nullptr;
    // type is this function's own copy of the pointer, so anything written through its address
    // does not reach the caller.
    if (OpcUa_IsBad(decoder->ReadMessage(decoder, &type, &message)))
    {
        std::fprintf(stderr, "decoding failed\n");
    }
    OpcUa_Decoder_Close(decoder, &handle);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    return message;
}

// Both the length of the array and the divisor of the W1 figures; the two have to stay the same
// number.
const int kW1Values = 100000;

OpcUa_ReadResponse* makeReadResponse()
{
    // The message and its array come from the stack's allocator because
    // OpcUa_EncodeableObject_Delete later frees both with the stack's own free function.
    auto* r = (OpcUa_ReadResponse*)OpcUa_Memory_Alloc(sizeof(OpcUa_ReadResponse));
    OpcUa_ReadResponse_Initialize(r);
    r->ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    r->NoOfResults = kW1Values;
    r->Results = (OpcUa_DataValue*)OpcUa_Memory_Alloc(kW1Values * sizeof(OpcUa_DataValue));
    OpcUa_DateTime now = OpcUa_DateTime_UtcNow();
    for (int i = 0; i < kW1Values; i++)
    {
        OpcUa_DataValue* dv = &r->Results[i];
        // The memory is raw until this call, so it comes before the fields are set. It also leaves
        // the status at Good, which nothing below changes.
        OpcUa_DataValue_Initialize(dv);
        dv->Value.Datatype = OpcUaType_Double;
        dv->Value.Value.Double = i * 0.25;
        // DateTime counts in steps of 100 ns. Element 5 gets now + 5 as source time and now + 15
        // as server time, 1 us apart, so the two timestamps differ within an element and from one
        // element to the next.
        dv->SourceTimestamp = OpcUa_DateTime_FromInt64(OpcUa_DateTime_ToInt64(now) + i);
        dv->ServerTimestamp = OpcUa_DateTime_FromInt64(OpcUa_DateTime_ToInt64(now) + i + 10);
    }
    return r;
}

// The library multiplies count by the iterations, divides by the measured time and inverts the
// rate. With 100,000 elements and 10 iterations in 7.5 ms that is 7.5 ms / 1,000,000 = 7.5 ns.
void perElement(benchmark::State& state, double count)
{
    // seconds per element: "7.5n" reads 7.5 ns
    state.counters["per_element"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The timed part includes creating and deleting stream and encoder and copying the bytes into the
// vector; building the response is outside the loop.
void W1_Encode(benchmark::State& state)
{
    OpcUa_ReadResponse* r = makeReadResponse();
    for (auto _ : state)
    {
        auto bytes = encode(r, &OpcUa_ReadResponse_EncodeableType);
        benchmark::DoNotOptimize(bytes.data());
    }
    perElement(state, kW1Values);
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadResponse_EncodeableType, (OpcUa_Void**)&r);
}

// encoding only: the stream's buffer is not copied out
void W1_EncodeOnly(benchmark::State& state)
{
    OpcUa_ReadResponse* r = makeReadResponse();
    for (auto _ : state)
    {
        OpcUa_OutputStream* stream = nullptr;
        OpcUa_Encoder* encoder = nullptr;
        OpcUa_Handle handle = nullptr;
        OpcUa_MemoryStream_CreateWriteable(0, 0, &stream);
        OpcUa_BinaryEncoder_Create(&encoder);
        encoder->Open(encoder, stream, &ctx().context, &handle);
        encoder->WriteMessage(encoder, r, &OpcUa_ReadResponse_EncodeableType);
        OpcUa_Encoder_Close(encoder, &handle);
        OpcUa_Encoder_Delete(&encoder);
        // The buffer was never detached, so it is released together with the stream.
        OpcUa_Stream_Delete(&stream);
    }
    perElement(state, kW1Values);
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadResponse_EncodeableType, (OpcUa_Void**)&r);
}

void W1_Decode(benchmark::State& state)
{
    OpcUa_ReadResponse* r = makeReadResponse();
    auto bytes = encode(r, &OpcUa_ReadResponse_EncodeableType);
    // The loop needs just the bytes, so the source message can go before the timing starts.
    OpcUa_EncodeableObject_Delete(&OpcUa_ReadResponse_EncodeableType, (OpcUa_Void**)&r);
    for (auto _ : state)
    {
        OpcUa_Void* message = decode(bytes, &OpcUa_ReadResponse_EncodeableType);
        // Freeing the decoded message is kept out of the figure; the allocations made while
        // decoding are part of it.
        state.PauseTiming();
        OpcUa_EncodeableObject_Delete(&OpcUa_ReadResponse_EncodeableType, &message);
        state.ResumeTiming();
    }
    perElement(state, kW1Values);
}

std::vector<OpcUa_Byte> makeBrowseResponse(int n)
{
    // The response itself lives on the stack, so it is cleared at the end and not deleted. The
    // arrays hung into it must come from the stack's allocator, since clearing frees them.
    OpcUa_BrowseResponse r;
    OpcUa_BrowseResponse_Initialize(&r);
    r.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    r.NoOfResults = 1;
    r.Results = (OpcUa_BrowseResult*)OpcUa_Memory_Alloc(sizeof(OpcUa_BrowseResult));
    OpcUa_BrowseResult_Initialize(r.Results);
    r.Results->NoOfReferences = n;
    r.Results->References = (OpcUa_ReferenceDescription*)OpcUa_Memory_Alloc((OpcUa_UInt32)n * sizeof(OpcUa_ReferenceDescription));
    for (int i = 0; i < n; i++)
    {
        char text[64];
        // Six digits with leading zeros give each name 29 characters up to index 999,999. The
        // strings are therefore equally long for each N, and the figures per element can be
        // compared between sizes.
        std::snprintf(text, sizeof text, "Demo.Static.Scalar.Node%06d", i);
        OpcUa_ReferenceDescription* ref = &r.Results->References[i];
        OpcUa_ReferenceDescription_Initialize(ref);
        ref->ReferenceTypeId.Identifier.Numeric = 47;
        ref->IsForward = OpcUa_True;
        // The identifier is a union: the type set here decides which member the encoder reads, and
        // has to match the string attached below.
        ref->NodeId.NodeId.IdentifierType = OpcUa_IdentifierType_String;
        ref->NodeId.NodeId.NamespaceIndex = 2;
        // A copy is needed because the text buffer is overwritten in the next round; clearing the
        // response frees the copies.
        OpcUa_String_AttachCopy(&ref->NodeId.NodeId.Identifier.String, text);
        ref->BrowseName.NamespaceIndex = 2;
        OpcUa_String_AttachCopy(&ref->BrowseName.Name, text);
        OpcUa_String_AttachCopy(&ref->DisplayName.Locale, "en");
        OpcUa_String_AttachCopy(&ref->DisplayName.Text, text);
        ref->NodeClass = OpcUa_NodeClass_Variable;
        ref->TypeDefinition.NodeId.Identifier.Numeric = 63;
    }
    auto bytes = encode(&r, &OpcUa_BrowseResponse_EncodeableType);
    OpcUa_BrowseResponse_Clear(&r);
    return bytes;
}

void W2_Decode(benchmark::State& state)
{
    const int n = (int)state.range(0);
    auto bytes = makeBrowseResponse(n);
    for (auto _ : state)
    {
        OpcUa_Void* message = decode(bytes, &OpcUa_BrowseResponse_EncodeableType);
        // Pausing and resuming have a cost of their own, which weighs more at N = 1,000 than at
        // 100,000.
        state.PauseTiming();
        OpcUa_EncodeableObject_Delete(&OpcUa_BrowseResponse_EncodeableType, &message);
        state.ResumeTiming();
    }
    perElement(state, n);
}

} // namespace

BENCHMARK(W1_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(W1_EncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(W1_Decode)->Unit(benchmark::kMillisecond);
// One run per N. Decoding that scales linearly shows about the same per_element for the three
// sizes; a rising figure points to a cost that grows faster than N.
BENCHMARK(W2_Decode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
