// Random values for the standard structures, driven by their field tables.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opcua.h>
#include <opcua_types_meta.h>

namespace typetest {

// Every generated type, in table order.
std::vector<OpcUa_EncodeableType*> allTypes();

// Fills initialised values with varied content: null, empty and non-empty strings, arrays of
// 0..3 elements, nested structures, NodeIds of all four kinds, variants and extension objects
// holding other generated types. Nesting stops at a fixed depth. The same seed gives the same value.
class Filler
{
public:
    explicit Filler(uint32_t seed) : m_rng(seed) {}

    void fillStructure(OpcUa_EncodeableType* type, void* value, int depth = 0);
    void fillField(const OpcUa_FieldMeta& field, void* structure, int depth);
    void fillBuiltIn(OpcUa_BuiltInType type, void* element, int depth);

    // Changes one field so that the structure differs from before; false when the field can't be
    // changed (a structure without fields, an enumeration with one value).
    bool mutateField(const OpcUa_FieldMeta& field, void* structure);

    uint32_t next() { return static_cast<uint32_t>(m_rng()); }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    void fillString(OpcUa_String* s, bool allowEmpty);
    void fillByteString(OpcUa_ByteString* b);
    void fillNodeId(OpcUa_NodeId* id);
    void fillVariant(OpcUa_Variant* v, int depth);
    void fillExtensionObject(OpcUa_ExtensionObject* eo, int depth);
    void fillDiagnosticInfo(OpcUa_DiagnosticInfo* d, int depth);
    void fillElement(const OpcUa_FieldMeta& field, void* element, int depth);
    bool mutateElement(const OpcUa_FieldMeta& field, void* element);

    std::mt19937 m_rng;
};

// Size of one element of a field (array element or the scalar).
uint32_t elementSize(const OpcUa_FieldMeta& field);
// Initialises one element of a field's type.
void initializeElement(const OpcUa_FieldMeta& field, void* element);
void clearElement(const OpcUa_FieldMeta& field, void* element);

// An initialised, heap-held value of a type, cleared and freed on destruction.
class Value
{
public:
    explicit Value(OpcUa_EncodeableType* type);
    ~Value();
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    void* get() const { return m_data; }
    OpcUa_EncodeableType* type() const { return m_type; }

private:
    OpcUa_EncodeableType* m_type;
    void* m_data;
};

} // namespace typetest
