// The compact form of decoded generic structure values: one flat record per value, laid out once
// per definition, with a raw variant per plain field, nested structures inline and nested arrays in
// blocks of their own. A decoded value keeps this form until a field is read or changed through
// the slot interface; the binary encoder writes it directly. Used only by the generic values.
#ifndef UABASE_UAGENERICPACKED_P_H
#define UABASE_UAGENERICPACKED_P_H

#include <atomic>
#include <vector>

#include <opcua_builtintypes.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefield.h>

class UaBinaryDecoder;
class UaBinaryEncoder;
class UaStructureDefinitionPrivate;
class UaStructureFieldPrivate;

enum UaPackedKind
{
    UaPackedKind_Plain = 0,            // a raw variant (built-in types, free ExtensionObjects)
    UaPackedKind_Scalar = 1,           // a scalar without the variant around it: the bytes a variant holds it in, or
                                       // the structure a variant points to (NodeId, LocalizedText, ...)
    UaPackedKind_OptionSetInteger = 2, // the integer of an option set, as a Scalar
    UaPackedKind_Nested = 3,           // a nested record in place
    UaPackedKind_NestedArray = 4       // a UaPackedArray
};

struct UaPackedLayout;

struct UaPackedField
{
    OpcUa_Byte kind;
    OpcUa_Byte builtInType;
    bool isArray;
    bool isOptional;
    OpcUa_UInt32 offset;     // of the field's storage in the record
    OpcUa_UInt32 inlineSize; // Plain: room for a scalar structure right behind the variant (0: none); Scalar: its bytes
    // Held, so that a layout stays usable for the records made with it when its definition is
    // changed in place: the field, and the definition that owns the nested layout.
    UaStructureField field;
    UaStructureDefinition nestedDefinition;
    const UaPackedLayout* nested; // nested and array fields
};

// The layout of the records of one definition; `packable` false when its values keep the slot form.
struct UaPackedLayout
{
    std::atomic<OpcUa_UInt32> generation; // of the definitions when the layout was last found right
    bool packable;
    bool hasOptionalFields;
    OpcUa_UInt32 optionalCount;
    OpcUa_UInt32 size; // record bytes, a multiple of 8
    OpcUa_UInt32 minEncodedSize; // fewest bytes a value takes on the wire, nested records included
    std::vector<UaPackedField> fields;
    UaPackedLayout* next; // retired layouts of the same definition
};

// Records of one layout in one allocation, cleared and freed with the last reference. The block
// keeps the definition (and so the layout) alive. `prefix` bytes before the records are the
// creator's (a value's private placed there).
class UaPackedBlock
{
public:
    // Zeroed records; null without memory.
    static UaPackedBlock* create(const UaPackedLayout& layout, const UaStructureDefinition& definition, OpcUa_UInt32 count,
                                 size_t prefix = 0);
    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            destroy();
        }
    }
    char* prefix() { return reinterpret_cast<char*>(this) + HeaderSize; }
    char* record(OpcUa_UInt32 index) { return prefix() + m_prefix + (size_t)index * m_layout->size; }
    OpcUa_UInt32 count() const { return m_count; }
    const UaPackedLayout& layout() const { return *m_layout; }
    const UaStructureDefinition& definition() const { return m_definition; }

    static const size_t HeaderSize = 48;

private:
    UaPackedBlock(const UaPackedLayout& layout, const UaStructureDefinition& definition, OpcUa_UInt32 count, OpcUa_UInt32 prefix)
        : m_refs(1), m_count(count), m_prefix(prefix), m_layout(&layout), m_definition(definition)
    {
    }
    void destroy();
    std::atomic<OpcUa_Int32> m_refs;
    OpcUa_UInt32 m_count;
    OpcUa_UInt32 m_prefix;
    const UaPackedLayout* m_layout;
    UaStructureDefinition m_definition;
};

// A nested array field: the elements' records, or none.
struct UaPackedArray
{
    OpcUa_Int32 count;
    UaPackedBlock* block;
};

// The valid layout of the definition, or null when its values keep the slot form.
const UaPackedLayout* uaPackedLayout(const UaStructureDefinitionPrivate& definition);
// Frees the layouts a definition record made (from its destructor).
void uaFreePackedLayouts(UaStructureDefinitionPrivate& definition);

// The fewest bytes one value of a built-in type takes on the wire.
OpcUa_UInt32 uaMinBuiltInSize(int builtInType);

// Reads one record (zeroed before) of the layout; on failure the record holds what was read so
// far, which uaClearPackedRecord frees.
OpcUa_StatusCode uaDecodePackedRecord(UaBinaryDecoder& decoder, const UaPackedLayout& layout, char* record);
// Reads a nested array's count and records into `array` (empty before).
OpcUa_StatusCode uaDecodePackedArray(UaBinaryDecoder& decoder, const UaPackedLayout& layout, const UaStructureDefinition& definition,
                                     UaPackedArray& array);
OpcUa_StatusCode uaEncodePackedRecord(UaBinaryEncoder& encoder, const UaPackedLayout& layout, const char* record);
void uaClearPackedRecord(const UaPackedLayout& layout, char* record);
// The value of a Scalar or OptionSetInteger field as a variant that reads the record's bytes (it
// owns nothing: never clear it).
void uaPackedScalar(const UaPackedField& field, const char* record, OpcUa_Variant& out);

#endif
