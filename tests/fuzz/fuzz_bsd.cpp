// libFuzzer entry for the binary type dictionaries servers publish (OPC Binary XML): both passes
// of the dictionary reader over the document, then a value of every structure it built decoded
// from fixed bytes and encoded again, so that odd definitions (cycles, unions, bit fields,
// arrays) meet the generic value code.
#include <cstddef>
#include <cstdint>

#include <libxml/xmlerror.h>

#include <uabase/uabsdreader.h>
#include <uabase/uabytestring.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uastacksetup.h>
#include <uabase/uatypedictionarytables.h>
#include <uabase/uavariant.h>
#include <uabase/uaxmltree.h>

namespace {
void quiet(void*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UaStackSetup::initialize();
    UaXmlTree::initLibrary();
    // libxml2 reports some input errors (encodings) on stderr even when asked not to.
    xmlSetGenericErrorFunc(nullptr, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    UaXmlTree document;
    if (document.loadFromMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr) != 0)
        return 0;
    UaTypeDictionaryTables tables;
    UaTypeDictionaryTable* table = nullptr;
    {
        UaBsdReader reader;
        reader.readTypes(document, table);
    }
    if (!table) {
        document.freeDocument();
        return 0;
    }
    tables.insert(UaNodeId(1, 1), table);
    {
        UaBsdReader reader;
        reader.readDictionary(document, tables, table);
    }
    document.freeDocument();

    OpcUa_Byte bytes[96];
    for (size_t i = 0; i < sizeof(bytes); ++i)
        bytes[i] = static_cast<OpcUa_Byte>(i % 3 == 0 ? 1 : i);
    const UaByteString body(sizeof(bytes), bytes);
    for (const auto& entry : table->structures()) {
        const UaStructureDefinition& definition = entry.second;
        UaVariant encoded;
        if (definition.isUnion()) {
            UaGenericUnionValue value(body, 1, definition);
            value.toVariant(encoded, 1);
        } else {
            UaGenericStructureValue value(body, 1, definition);
            value.toVariant(encoded, 1);
        }
    }
    return 0;
}
