// Decodes and encodes 100,000 values of a 20-field structure of mixed types (the standard
// VariableNode: node ids, a qualified name, localized texts, integers of four widths, a double, a
// Boolean, a variant, an enumeration, an array of numbers and three arrays of nested structures)
// with the generic values and with the stack's generated coder, and prints both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

#include <opcua_decoder.h>
#include <opcua_encodeableobject.h>
#include <opcua_encoder.h>
#include <opcua_memory.h>
#include <opcua_types.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastandarddictionary.h>

namespace {

// GENERIC_BENCH_COUNT in the environment makes a shorter run (a multiple of Batch, or Batch itself).
int Count = 100000;
// Values coded in one stream. main() keeps Count a multiple of it, so the rounds come out even:
// 100,000 / 10,000 = 10.
int Batch = 10000;
const int Repeats = 3;

// The number of a built-in type is also its node id in namespace 0, so OpcUaType_Double (11)
// becomes i=11. Value rank 1 makes a one-dimensional array and -1 a single value.
UaStructureField field(const char* name, int builtInType, bool isArray = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setDataTypeId(UaNodeId((OpcUa_UInt32)builtInType, 0), nullptr);
    f.setValueRank(isArray ? 1 : -1);
    return f;
}

// Describes an array of structures. The element type is given by its definition and not by a node
// id as in field().
UaStructureField nested(const char* name, const UaStructureDefinition& definition)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setStructureDefinition(definition);
    f.setValueRank(1);
    return f;
}

// The VariableNode layout, with the standard RolePermissionType and NodeClass definitions.
UaStructureDefinition variableNode(UaDataTypeDictionaryBase& dictionary)
{
    // Built by hand, while the role permission and the enumeration below come from the dictionary.
    // The three fields must stand in the order in which the generated coder writes them.
    UaStructureDefinition reference;
    reference.setName(UaString("ReferenceNode"));
    reference.setDataTypeId(UaNodeId(285, 0));
    reference.setBinaryEncodingId(UaNodeId(287, 0));
    reference.addField(field("ReferenceTypeId", OpcUaType_NodeId));
    reference.addField(field("IsInverse", OpcUaType_Boolean));
    reference.addField(field("TargetId", OpcUaType_ExpandedNodeId));

    // The standard types must already be in the dictionary, so main() calls
    // addStandardTypeDefinitions() before this function.
    const UaStructureDefinition rolePermission = dictionary.getStructureDefinition(UaNodeId(96, 0));
    UaStructureField nodeClass;
    nodeClass.setName(UaString("NodeClass"));
    nodeClass.setEnumDefinition(dictionary.getEnumDefinition(UaNodeId(257, 0)));

    // Binary encoding carries no field names, only the values in order. These calls must therefore
    // follow the generated VariableNode coder field for field; a swapped or missing one would make
    // the byte comparison in main() fail.
    UaStructureDefinition d;
    d.setName(UaString("VariableNode"));
    d.setDataTypeId(UaNodeId(267, 0));
    d.setBinaryEncodingId(UaNodeId(269, 0));
    d.addField(field("NodeId", OpcUaType_NodeId));
    d.addField(nodeClass);
    d.addField(field("BrowseName", OpcUaType_QualifiedName));
    d.addField(field("DisplayName", OpcUaType_LocalizedText));
    d.addField(field("Description", OpcUaType_LocalizedText));
    d.addField(field("WriteMask", OpcUaType_UInt32));
    d.addField(field("UserWriteMask", OpcUaType_UInt32));
    d.addField(nested("RolePermissions", rolePermission));
    d.addField(nested("UserRolePermissions", rolePermission));
    d.addField(field("AccessRestrictions", OpcUaType_UInt16));
    d.addField(nested("References", reference));
    d.addField(field("Value", OpcUaType_Variant));
    d.addField(field("DataType", OpcUaType_NodeId));
    d.addField(field("ValueRank", OpcUaType_Int32));
    d.addField(field("ArrayDimensions", OpcUaType_UInt32, true));
    d.addField(field("AccessLevel", OpcUaType_Byte));
    d.addField(field("UserAccessLevel", OpcUaType_Byte));
    d.addField(field("MinimumSamplingInterval", OpcUaType_Double));
    d.addField(field("Historizing", OpcUaType_Boolean));
    d.addField(field("AccessLevelEx", OpcUaType_UInt32));
    return d;
}

// The string gets its own copy of the text, which OpcUa_VariableNode_Clear() later frees. The
// target must have been initialised.
void attach(OpcUa_String& s, const char* text)
{
    OpcUa_String_AttachCopy(&s, text);
}

// A typical variable: string node id, two role permissions, three references, a Double value.
void fill(OpcUa_VariableNode& n)
{
    // Gives the strings, pointers and counts a defined empty state first. Fields not set below,
    // such as ArrayDimensions and Historizing, keep these initial values and are encoded with
    // them.
    OpcUa_VariableNode_Initialize(&n);
    // The identifier is a union; this type tells the coder and the clean-up to use its String
    // member.
    n.NodeId.IdentifierType = OpcUa_IdentifierType_String;
    n.NodeId.NamespaceIndex = 2;
    attach(n.NodeId.Identifier.String, "Plant.Line4.Boiler.Temperature");
    n.NodeClass = OpcUa_NodeClass_Variable;
    n.BrowseName.NamespaceIndex = 2;
    attach(n.BrowseName.Name, "Temperature");
    attach(n.DisplayName.Locale, "en");
    attach(n.DisplayName.Text, "Temperature");
    attach(n.Description.Locale, "en");
    attach(n.Description.Text, "Water temperature at the outlet");
    n.WriteMask = 0x60;
    n.NoOfRolePermissions = 2;
    // The array comes from the stack's allocator because the stack frees it when the node is
    // cleared. The memory is raw, so each element is initialised before its fields are set.
    n.RolePermissions = (OpcUa_RolePermissionType*)OpcUa_Memory_Alloc(2 * sizeof(OpcUa_RolePermissionType));
    for (int i = 0; i < 2; ++i)
    {
        OpcUa_RolePermissionType_Initialize(&n.RolePermissions[i]);
        n.RolePermissions[i].RoleId.Identifier.Numeric = 15644 + (OpcUa_UInt32)i;
        n.RolePermissions[i].Permissions = (OpcUa_PermissionType)(0x21 + i);
    }
    n.NoOfReferences = 3;
    n.References = (OpcUa_ReferenceNode*)OpcUa_Memory_Alloc(3 * sizeof(OpcUa_ReferenceNode));
    for (int i = 0; i < 3; ++i)
    {
        OpcUa_ReferenceNode_Initialize(&n.References[i]);
        // The first reference has type 40 and the other two 47; only the last one is inverse.
        // Their targets are 1000, 1001 and 1002.
        n.References[i].ReferenceTypeId.Identifier.Numeric = i == 0 ? 40 : 47;
        n.References[i].IsInverse = i == 2;
        n.References[i].TargetId.NodeId.NamespaceIndex = 2;
        n.References[i].TargetId.NodeId.Identifier.Numeric = 1000 + (OpcUa_UInt32)i;
    }
    // The type and the union member have to agree, since the coder picks the member by Datatype.
    n.Value.Datatype = OpcUaType_Double;
    n.Value.Value.Double = 81.5;
    n.DataType.Identifier.Numeric = 11;
    n.ValueRank = -1;
    n.AccessLevel = 3;
    n.UserAccessLevel = 1;
    n.MinimumSamplingInterval = 100.0;
    n.AccessLevelEx = 3;
}

// Bytes the heap has handed out.
size_t heapInUse()
{
    // Blocks mapped on their own are not part of uordblks. The large vectors in main() can be of
    // that kind, so hblkhd has to be added.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The steady clock does not jump when the system time is changed, so the difference is usable as a
// duration.
double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stack's coder objects over the global tables, as the channel uses them.
struct StackContext
{
    OpcUa_MessageContext context;
    StackContext()
    {
        OpcUa_MessageContext_Initialize(&context);
        // The context only points to the global tables. It is created after the stack set-up and
        // is gone before the clean-up.
        context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
    }
    ~StackContext() { OpcUa_MessageContext_Clear(&context); }
};

// Encodes `count` values with the generated coder; the bytes in `out`.
void generatedEncode(StackContext& c, OpcUa_EncodeableType* type, const OpcUa_VariableNode* nodes, int count, UaByteString& out)
{
    // Writes the values back to back into one growing memory stream, with no count or length
    // between them; the reader has to know how many there are.
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Handle handle = nullptr;
    OpcUa_BinaryEncoder_Create(&encoder);
    OpcUa_MemoryStream_CreateWriteable(0, 0, &stream);
    encoder->Open(encoder, stream, &c.context, &handle);
    for (int i = 0; i < count; ++i)
    {
        encoder->WriteEncodeable(encoder, nullptr, &nodes[i], type, nullptr);
    }
    // The encoder is finished before the stream it writes to, and the stream is closed before its
    // buffer is taken. After the detach, deleting the stream no longer frees the bytes.
    OpcUa_Encoder_Close(encoder, &handle);
    OpcUa_Encoder_Delete(&encoder);
    OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_Stream_Close(stream);
    OpcUa_MemoryStream_DetachBuffer(stream, &data, &length);
    OpcUa_Stream_Delete(&stream);
    // Passes the detached buffer on to `out` without another copy. Nothing here frees it, because
    // it belongs to `out` from then on.
    OpcUa_ByteString raw;
    raw.Length = (OpcUa_Int32)length;
    raw.Data = data;
    out.adoptRaw(&raw);
}

// Decodes `count` values with the generated coder into initialised nodes.
bool generatedDecode(StackContext& c, OpcUa_EncodeableType* type, const UaByteString& in, OpcUa_VariableNode* nodes, int count)
{
    // The counterpart of generatedEncode(): reads exactly `count` values one after the other from
    // a stream over the bytes of `in`, which must stay unchanged meanwhile.
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_InputStream* stream = nullptr;
    OpcUa_Handle handle = nullptr;
    OpcUa_BinaryDecoder_Create(&decoder);
    OpcUa_MemoryStream_CreateReadable(in.data(), (OpcUa_UInt32)in.length(), 0, &stream);
    decoder->Open(decoder, stream, &c.context, &handle);
    bool ok = true;
    for (int i = 0; i < count; ++i)
    {
        // The read stands before `&& ok`, so it is carried out even after an earlier failure, and
        // one failed value is enough to make the result false.
        ok = OpcUa_IsGood(decoder->ReadEncodeable(decoder, nullptr, type, &nodes[i])) && ok;
    }
    // The decoder still refers to the stream, so it is closed and deleted first.
    OpcUa_Decoder_Close(decoder, &handle);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    return ok;
}

} // namespace

int main()
{
    // With 25,000 the batch stays 10,000 and the count is cut to 20,000; with 3,000 both become
    // 3,000 and there is one round.
    if (const char* count = std::getenv("GENERIC_BENCH_COUNT"))
    {
        Count = std::atoi(count);
        Batch = Count < Batch ? Count : Batch;
        Count -= Count % Batch;
    }
    if (Count <= 0)
    {
        return 1;
    }
    if (UaStackSetup::initialize() != 0)
    {
        std::fprintf(stderr, "stack set-up failed\n");
        return 1;
    }
    // The block below destroys the dictionary, the values and the coder context before the stack
    // is cleaned up.
    int result = 0;
    {
        UaDataTypeDictionaryBase dictionary;
        UaStandardStructureList structures;
        UaStandardEnumList enumerations;
        UaStandardOptionSetList optionSets;
        UaStandardSimpleList simpleTypes;
        // Fills the dictionary that variableNode() asks for the role permission and node class
        // definitions, so the order of these two calls matters.
        addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, &dictionary);
        const UaStructureDefinition definition = variableNode(dictionary);
        OpcUa_EncodeableType* type = &OpcUa_VariableNode_EncodeableType;
        StackContext context;

        // The input: Batch encodings of the same value, back to back; the values are coded in
        // Count / Batch rounds (one message of the channel holds at most 16 MiB).
        std::vector<OpcUa_VariableNode> nodes(Batch);
        for (OpcUa_VariableNode& n : nodes)
        {
            fill(n);
        }
        UaByteString input;
        // These bytes from the generated coder are the reference for the whole run: both coders
        // decode them, and both must produce them again exactly.
        generatedEncode(context, type, nodes.data(), Batch, input);
        // The nodes are plain C structures, so the vector would not free their strings and arrays.
        // Their contents are no longer needed once the bytes exist.
        for (OpcUa_VariableNode& n : nodes)
        {
            OpcUa_VariableNode_Clear(&n);
        }
        // All values are equal and so equally long, which makes the division exact. The separate
        // bodies are later cut out at multiples of this size.
        const int valueSize = input.length() / Batch;
        const int rounds = Count / Batch;

        // Each figure is the best of Repeats runs, the two coders taking turns.
        double generatedDecodeTime = 1e30, generatedEncodeTime = 1e30, generatedFreeTime = 1e30;
        double genericDecodeTime = 1e30, genericEncodeTime = 1e30, genericFreeTime = 1e30;
        size_t generatedBytes = 0, genericBytes = 0;
        for (int repeat = 0; repeat < Repeats; ++repeat)
        {
            // Generated coder.
            std::vector<OpcUa_VariableNode> decodedNodes((size_t)Count);
            // The decoder needs initialised nodes. This is done ahead of the clock and is not part
            // of the decode time.
            for (OpcUa_VariableNode& n : decodedNodes)
            {
                OpcUa_VariableNode_Initialize(&n);
            }
            // The vector's storage already exists, so its size is taken off the baseline; the
            // figure then holds the structures as well as what they point to. With 500 bytes in
            // use, 200 of them the vector, the baseline is 300, and 900 after decoding gives 600.
            size_t before = heapInUse() - (size_t)Count * sizeof(OpcUa_VariableNode);
            auto start = std::chrono::steady_clock::now();
            for (int r = 0; r < rounds; ++r)
            {
                // Each round reads the same input into its own slice of the vector; round 2 of the
                // full run fills the nodes 20,000 to 29,999.
                if (!generatedDecode(context, type, input, &decodedNodes[(size_t)r * Batch], Batch))
                {
                    result = 1;
                }
            }
            generatedDecodeTime = std::min(generatedDecodeTime, seconds(start));
            // Read before the encoding starts, so no output buffers are counted. Unlike the times,
            // this is the figure of the last repeat and not the best one.
            generatedBytes = heapInUse() - before;
            start = std::chrono::steady_clock::now();
            for (int r = 0; r < rounds; ++r)
            {
                UaByteString output;
                generatedEncode(context, type, &decodedNodes[(size_t)r * Batch], Batch, output);
                // The comparison and the release of the output fall within the timed part. The
                // generic loop below does the same, so both coders carry the same extra cost.
                if (output != input)
                {
                    result = 1;
                }
            }
            generatedEncodeTime = std::min(generatedEncodeTime, seconds(start));
            start = std::chrono::steady_clock::now();
            // Times the release of what the nodes point to. The vector's own storage stays until
            // the end of the repeat and is not in the figure.
            for (OpcUa_VariableNode& n : decodedNodes)
            {
                OpcUa_VariableNode_Clear(&n);
            }
            generatedFreeTime = std::min(generatedFreeTime, seconds(start));

            // Generic values.
            std::vector<UaGenericStructureValue> values((size_t)Count);
            // Same baseline as for the generated coder, with the size of the generic value's own
            // object. The storage of decodedNodes is still allocated, but it is in both readings
            // and cancels out.
            before = heapInUse() - (size_t)Count * sizeof(UaGenericStructureValue);
            start = std::chrono::steady_clock::now();
            for (int r = 0; r < rounds; ++r)
            {
                // A new decoder in each round starts again at the first byte of the input.
                UaBinaryDecoder decoder;
                decoder.open(input);
                for (int i = 0; i < Batch; ++i)
                {
                    UaGenericStructureValue& v = values[(size_t)r * Batch + (size_t)i];
                    // The encoded bytes do not describe themselves, so the value needs the
                    // definition before it can decode. Setting it is part of the timed work, as
                    // each new value needs it.
                    v.setDefinition(definition, false);
                    if (OpcUa_IsBad(v.decode(decoder)))
                    {
                        result = 1;
                    }
                }
            }
            genericDecodeTime = std::min(genericDecodeTime, seconds(start));
            genericBytes = heapInUse() - before;
            start = std::chrono::steady_clock::now();
            for (int r = 0; r < rounds; ++r)
            {
                UaBinaryEncoder encoder;
                // One encoder takes the whole batch, so its buffer can be compared with the input
                // in one step.
                encoder.open(0);
                for (int i = 0; i < Batch; ++i)
                {
                    if (OpcUa_IsBad(values[(size_t)r * Batch + (size_t)i].encode(encoder)))
                    {
                        result = 1;
                    }
                }
                UaByteString output;
                encoder.detachBuffer(output);
                // This is also the check on variableNode(): a field of the wrong type or in the
                // wrong place shows up here as different bytes.
                if (output != input)
                {
                    std::fprintf(stderr, "generic encoding differs from the generated one\n");
                    result = 1;
                }
            }
            genericEncodeTime = std::min(genericEncodeTime, seconds(start));
            start = std::chrono::steady_clock::now();
            // Destroys the values but keeps the vector's storage, so the time compares with
            // clearing the nodes one by one above.
            values.clear();
            genericFreeTime = std::min(genericFreeTime, seconds(start));
        }

        // The same values as ExtensionObject bodies, each coded on its own (the way values of
        // server-defined types arrive in variants): generated OpcUa_EncodeableObject_Decode and
        // _Encode per body against UaGenericStructureValue::setGenericValue and toExtensionObject.
        const int bodies = Batch;
        std::vector<UaExtensionObjectValue> objects((size_t)bodies);
        for (int i = 0; i < bodies; ++i)
        {
            // The wrapper converts to a pointer to its raw structure, so the assignments below
            // fill the wrapped object in place.
            OpcUa_ExtensionObject* raw = objects[(size_t)i];
            raw->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
            // The same number as the binary encoding id that variableNode() puts into the
            // definition.
            raw->TypeId.NodeId.Identifier.Numeric = 269;
            raw->Body.Binary.Length = valueSize;
            raw->Body.Binary.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)valueSize);
            // Each object gets its own copy of one value's bytes. If a value took 250 bytes, body
            // 3 would start at offset 750.
            memcpy(raw->Body.Binary.Data, input.data() + (size_t)i * valueSize, (size_t)valueSize);
        }
        double bodyGeneratedDecode = 1e30, bodyGenericDecode = 1e30, bodyGeneratedEncode = 1e30, bodyGenericEncode = 1e30;
        for (int repeat = 0; repeat < Repeats; ++repeat)
        {
            std::vector<OpcUa_VariableNode> decodedNodes((size_t)bodies);
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < bodies; ++i)
            {
                const OpcUa_ByteString& body = ((const OpcUa_ExtensionObject*)objects[(size_t)i])->Body.Binary;
                OpcUa_InputStream* in = nullptr;
                // A stream is created and deleted for each body within the timed loop, since this
                // is part of what decoding a single body costs. Initialising the node is timed
                // here as well, unlike in the stream test.
                OpcUa_MemoryStream_CreateReadable(body.Data, (OpcUa_UInt32)body.Length, 0, &in);
                OpcUa_VariableNode_Initialize(&decodedNodes[(size_t)i]);
                if (OpcUa_IsBad(OpcUa_EncodeableObject_Decode(type, in, nullptr, &decodedNodes[(size_t)i])))
                {
                    result = 1;
                }
                OpcUa_Stream_Delete(&in);
            }
            bodyGeneratedDecode = std::min(bodyGeneratedDecode, seconds(start));
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < bodies; ++i)
            {
                OpcUa_OutputStream* out = nullptr;
                OpcUa_MemoryStream_CreateWriteable(0, 0, &out);
                OpcUa_EncodeableObject_Encode(type, &decodedNodes[(size_t)i], nullptr, out);
                OpcUa_Byte* data = nullptr;
                OpcUa_UInt32 length = 0;
                OpcUa_Stream_Close(out);
                OpcUa_MemoryStream_DetachBuffer(out, &data, &length);
                OpcUa_Stream_Delete(&out);
                // The detached buffer belongs to this loop. It is freed at once, so that time is
                // included too.
                OpcUa_Memory_Free(data);
            }
            bodyGeneratedEncode = std::min(bodyGeneratedEncode, seconds(start));
            // Frees the decoded nodes outside both timings; this part has no figure for freeing.
            for (OpcUa_VariableNode& n : decodedNodes)
            {
                OpcUa_VariableNode_Clear(&n);
            }

            std::vector<UaGenericStructureValue> values((size_t)bodies);
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < bodies; ++i)
            {
                // Decodes the body with the given definition into a generic value, which the
                // encoding loop below uses again.
                if (OpcUa_IsBad(values[(size_t)i].setGenericValue(objects[(size_t)i], definition)))
                {
                    result = 1;
                }
            }
            bodyGenericDecode = std::min(bodyGenericDecode, seconds(start));
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < bodies; ++i)
            {
                // Created and destroyed in each turn, so releasing the encoded body is timed, as
                // the free in the generated loop is.
                UaExtensionObjectValue object;
                if (OpcUa_IsBad(values[(size_t)i].toExtensionObject(object, OpcUa_ExtensionObjectEncoding_Binary)))
                {
                    result = 1;
                }
            }
            bodyGenericEncode = std::min(bodyGenericEncode, seconds(start));
        }

        std::printf("structure of 20 mixed fields (VariableNode layout, %d bytes each)\n", valueSize);
        std::printf("%-32s %12s %12s %8s\n", "", "generated", "generic", "ratio");
        // Each row carries its own number of values, because the stream tests code Count of them
        // and the body tests only one batch.
        const struct
        {
            const char* name;
            double generated;
            double generic;
            int count;
        } rows[] = {{"decode, one stream of values", generatedDecodeTime, genericDecodeTime, Count},
                    {"encode, one stream of values", generatedEncodeTime, genericEncodeTime, Count},
                    {"free the decoded values", generatedFreeTime, genericFreeTime, Count},
                    {"decode, one body each", bodyGeneratedDecode, bodyGenericDecode, bodies},
                    {"encode, one body each", bodyGeneratedEncode, bodyGenericEncode, bodies}};
        for (const auto& row : rows)
        {
            // The times are totals in seconds: 0.05 s for 100,000 values gives 500 ns each. A
            // ratio above 1 means that the generic values took longer.
            std::printf("%-32s %9.0f ns %9.0f ns %7.2fx\n", row.name, row.generated * 1e9 / row.count, row.generic * 1e9 / row.count,
                        row.generic / row.generated);
        }
        // The bytes per value are whole numbers, rounded down; the ratio is taken from the
        // undivided totals and does not suffer from that.
        std::printf("%-32s %9zu B  %9zu B  %7.2fx\n", "heap per decoded value", generatedBytes / (size_t)Count,
                    genericBytes / (size_t)Count, (double)genericBytes / (double)generatedBytes);
        std::printf("(streams of %d values, %d bodies; best of %d runs)\n", Count, bodies, Repeats);
    }
    UaStackSetup::cleanup();
    // Set by a value that did not code as well as by output that differs from the input bytes. The
    // figures are printed in either case, and the exit code is 1.
    if (result != 0)
    {
        std::fprintf(stderr, "a value failed to code\n");
    }
    return result;
}
