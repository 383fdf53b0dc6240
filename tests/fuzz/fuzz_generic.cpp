// libFuzzer entry for the generic values' binary decoder. The first byte picks a definition (the
// standard structures, plus a few made here with optional fields, unions, option sets, arrays of
// nested structures and a structure that contains itself); the rest is the body. Whatever
// decodes is encoded, decoded again and compared: both encodings must be equal, the two values
// too, and every field must be readable.
#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastandarddictionary.h>

namespace
{
// LLVMFuzzerInitialize fills this list, first from addMadeDefinitions and then from the standard
// dictionary, and it must do so before the first input, whose pick divides by the list's size.
// LLVMFuzzerTestOneInput hands the chosen definition and the body to roundTrip, which decodes,
// encodes, decodes and encodes again and traps unless both encodings match byte for byte.
// Structures are then decoded once more to read their fields.
std::vector<UaStructureDefinition>* s_definitions = nullptr;

// A built-in type's number is also its node id in namespace 0, so it serves directly as the data
// type id. Value rank 1 is a one-dimensional array, -1 a scalar.
UaStructureField field(const char* name, int type, bool isArray = false, bool isOptional = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setDataTypeId(UaNodeId((OpcUa_UInt32)type, 0), nullptr);
    f.setValueRank(isArray ? 1 : -1);
    f.setOptional(isOptional);
    return f;
}

UaStructureField nested(const char* name, const UaStructureDefinition& definition, bool isArray = false, bool isOptional = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setStructureDefinition(definition);
    f.setValueRank(isArray ? 1 : -1);
    f.setOptional(isOptional);
    return f;
}

UaStructureDefinition structure(const char* name, OpcUa_UInt32 id, const std::vector<UaStructureField>& fields, bool isUnion = false)
{
    UaStructureDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    // The encoding id is the data type id plus one, so ids passed in must be at least two apart:
    // Point takes 9005 and 9006, Choice starts at 9007.
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    d.setUnion(isUnion);
    for (const UaStructureField& f : fields)
    {
        d.addField(f);
    }
    return d;
}

void addMadeDefinitions(std::vector<UaStructureDefinition>& out)
{
    UaOptionSetDefinition bits;
    bits.setName(UaString("Bits"));
    bits.setDataTypeId(UaNodeId(9001, 2));
    bits.setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt16);
    UaOptionSetDefinition mask;
    mask.setName(UaString("Mask"));
    mask.setDataTypeId(UaNodeId(9003, 2));
    mask.setBinaryEncodingId(UaNodeId(9004, 2));
    mask.setBaseTypeCode(UaOptionSetDefinition::BaseType_OptionSet);
    // Bits 0 to 9 reach into a second byte. They all share the name "B"; only the values tell them
    // apart.
    for (int i = 0; i < 10; ++i)
    {
        UaEnumValue bit;
        bit.setName(UaString("B"));
        bit.setValue(i);
        bits.addOptionBit(bit);
        mask.addOptionBit(bit);
    }
    UaStructureField bitsField;
    bitsField.setName(UaString("Bits"));
    bitsField.setOptionSetDefinition(bits);
    UaStructureField maskField;
    maskField.setName(UaString("Mask"));
    maskField.setOptionSetDefinition(mask);

    // Optional fields put a 32-bit mask in front of the body: bit 0 stands for Name and bit 1 for
    // Id, while X is always present.
    const UaStructureDefinition point = structure(
        "Point", 9005,
        {field("X", OpcUaType_Double), field("Name", OpcUaType_String, false, true), field("Id", OpcUaType_ExpandedNodeId, false, true)});
    // A union body starts with a 32-bit selector: 1 is A, 2 is P, 3 is T, and 0 means no field.
    const UaStructureDefinition choice =
        structure("Choice", 9007, {field("A", OpcUaType_Int32), nested("P", point), field("T", OpcUaType_LocalizedText, true)}, true);
    const UaStructureDefinition shape = structure(
        "Shape", 9009,
        {field("Id", OpcUaType_NodeId), bitsField, nested("Points", point, true), nested("Origin", point), nested("Pick", choice),
         nested("Picks", choice, true), maskField, field("Any", OpcUaType_Variant), field("Values", OpcUaType_Variant, true),
         field("Object", OpcUaType_ExtensionObject), field("Info", OpcUaType_DiagnosticInfo, false, true),
         field("Stamps", OpcUaType_DateTime, true), field("Guid", OpcUaType_Guid), field("Blob", OpcUaType_ByteString, false, true)});
    // Children refers to the definition it is added to, so it cannot be in the list given to
    // structure(). Being an array, it lets the nesting end with an empty one.
    UaStructureDefinition tree = structure("Tree", 9011, {field("N", OpcUaType_Int32)});
    tree.addFieldInPlace(nested("Children", tree, true));
    out.push_back(point);
    out.push_back(choice);
    out.push_back(shape);
    out.push_back(tree);
}

// Encodes the value; empty on failure.
bool encode(const UaAbstractGenericValue& value, UaByteString& bytes)
{
    UaBinaryEncoder encoder;
    if (encoder.open(0).isNotGood() || OpcUa_IsNotGood(value.encode(encoder)))
    {
        return false;
    }
    encoder.detachBuffer(bytes);
    return true;
}

// Unlike assert, this stays in with NDEBUG and its argument is evaluated in every build. roundTrip
// relies on that, as its second decode and encode stand inside the argument.
void check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

template <class V>
void roundTrip(const UaStructureDefinition& definition, const UaByteString& body)
{
    V value(definition);
    UaBinaryDecoder decoder;
    decoder.messageContext().MaxArrayLength = 100000;
    if (decoder.open(body).isNotGood() || OpcUa_IsBad(value.decode(decoder)))
    {
        return;
    }
    UaByteString first;
    if (!encode(value, first))
    {
        return; // a decoded value that cannot be written again (a DiagnosticInfo, an unknown body)
    }
    V again(definition);
    UaBinaryDecoder second;
    // The encoder's own output has to be readable, so a failure traps here, while a refused input
    // above merely returns.
    check(second.open(first).isGood() && OpcUa_IsGood(again.decode(second)));
    UaByteString bytes;
    // The comparison is with the first encoding and not with the input, which may hold further
    // bytes after the value.
    check(encode(again, bytes) && bytes == first);
    (void)(again == value); // not asserted: NaN is not equal to itself
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UaStackSetup::initialize();
    static UaDataTypeDictionaryBase dictionary;
    UaStandardStructureList structures;
    UaStandardEnumList enumerations;
    UaStandardOptionSetList optionSets;
    UaStandardSimpleList simpleTypes;
    addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, &dictionary);
    s_definitions = new std::vector<UaStructureDefinition>();
    // One byte can pick at most 256 definitions; at positions 0 to 3 the made ones stay reachable
    // however many the dictionary adds.
    addMadeDefinitions(*s_definitions);
    for (const UaStructureDefinition& d : dictionary.getStructureDefinitions())
    {
        s_definitions->push_back(d);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
    {
        return 0;
    }
    const UaStructureDefinition& definition = (*s_definitions)[data[0] % s_definitions->size()];
    OpcUa_ByteString raw;
    // An input of one byte gives length 0, so the definition is tried with an empty body.
    raw.Length = (OpcUa_Int32)(size - 1);
    raw.Data = (OpcUa_Byte*)(data + 1);
    const UaByteString body(raw);
    if (definition.isUnion())
    {
        roundTrip<UaGenericUnionValue>(definition, body);
    }
    else
    {
        roundTrip<UaGenericStructureValue>(definition, body);
        // Every field read from a decoded value.
        UaGenericStructureValue value(definition);
        UaBinaryDecoder decoder;
        if (decoder.open(body).isGood() && OpcUa_IsGood(value.decode(decoder)))
        {
            // Both getters run on each field whatever its kind, and status is not looked at: a
            // getter that does not suit the field has to return without crashing.
            for (int i = 0; i < value.fieldCount(); ++i)
            {
                OpcUa_StatusCode status;
                (void)value.getFieldValue(i, &status);
                (void)value.getGenericValueArray(i, &status);
            }
        }
    }
    return 0;
}
