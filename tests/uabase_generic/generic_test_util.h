// Helpers of the generic value tests: hex bytes, definitions built in a line, coding to bytes.
#pragma once

#include <string>
#include <vector>

#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
#include <uabase/uagenericoptionsetvalue.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>

namespace gt {

typedef std::vector<unsigned char> Bytes;

std::string toHex(const UaByteString& bytes);
std::string toHex(const Bytes& bytes);
Bytes fromHex(const std::string& hex);
UaByteString byteString(const Bytes& bytes);
UaByteString byteStringFromHex(const std::string& hex);

// A field of a built-in type; optional and array as asked.
UaStructureField field(const char* name, int builtInType, bool isArray = false, bool isOptional = false);
// A field holding a nested structure, union or option set of that definition.
UaStructureField structureField(const char* name, const UaStructureDefinition& definition, bool isArray = false,
                                bool isOptional = false);
UaStructureField optionSetField(const char* name, const UaOptionSetDefinition& definition, bool isArray = false);

// A structure (or union) in namespace 2 with DataType id `id` and binary encoding id `id + 1`.
UaStructureDefinition structure(const char* name, OpcUa_UInt32 id, const std::vector<UaStructureField>& fields,
                                bool isUnion = false);
// An option set in namespace 2 with `bitCount` bits named B0, B1, ...; binary encoding id `id + 1`.
UaOptionSetDefinition optionSet(const char* name, OpcUa_UInt32 id, int code, int bitCount);

// The value's binary encoding; the status of the encode in `status` when given.
std::string encodeHex(const UaAbstractGenericValue& value, OpcUa_StatusCode* status = nullptr);
// Decodes the bytes into the value (which carries its definition); the status of the decode.
OpcUa_StatusCode decodeHex(const std::string& hex, UaAbstractGenericValue& value, OpcUa_UInt32* consumed = nullptr);

// Variants of one value.
UaVariant int32Variant(OpcUa_Int32 v);
UaVariant stringVariant(const char* v);
UaVariant doubleVariant(OpcUa_Double v);

} // namespace gt
