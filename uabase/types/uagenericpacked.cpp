// The compact records of decoded generic structure values: layouts, blocks and the binary codec.
#include "uagenericpacked_p.h"

#include <new>
#include <string.h>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uabinarydecoder.h>
#include <uabase/uabinaryencoder.h>
#include "uagenericvalue_p.h"

namespace
{
// Stamp compared with each layout's generation: a layout whose number differs is checked again by
// uaPackedLayout before it is handed out.
std::atomic<OpcUa_UInt32> g_definitionGeneration(1);

// Also the distance from a variant kept in a record to the inline storage that follows it for
// fields with a non-zero inlineSize.
const size_t VariantSize = sizeof(OpcUa_Variant);

// The bytes of a scalar of the type kept without its variant: the structures a variant points to
// take their own size, the others the bytes of the variant's value they use; 0 for the types that
// keep the variant (ExtensionObject, DataValue, Variant, DiagnosticInfo).
OpcUa_UInt32 scalarSize(int type)
{
    switch (type)
    {
    // These values own no memory, so their bytes can be copied and dropped freely. Each takes a
    // full 8-byte slot even when smaller: two Booleans in a row use 16 bytes of the record.
    case OpcUaType_Boolean:
    case OpcUaType_SByte:
    case OpcUaType_Byte:
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Float:
    case OpcUaType_Double:
    case OpcUaType_DateTime:
    case OpcUaType_StatusCode:
        return 8;
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        // The whole value union is kept, so that uaPackedScalar can copy it back into a variant
        // unchanged.
        return (OpcUa_UInt32)sizeof(((OpcUa_Variant*)nullptr)->Value);
    default:
        return inlineElementSize(type);
    }
}

// Whether a variant holds a scalar of the type through a pointer.
inline bool isPointerScalar(int type)
{
    // For such types the record holds the structure itself, not a pointer to it, and a variant
    // made from the record points into the record.
    return inlineElementSize(type) != 0;
}

// Rounds up to a multiple of 8 and leaves multiples as they are: 12 gives 19 with the low three
// bits cleared, which is 16, while 16 stays 16.
inline size_t align8(size_t size)
{
    return (size + 7) & ~(size_t)7;
}

// The definitions whose layouts are being made on this thread: a structure that contains itself
// keeps the slot form.
thread_local std::vector<const void*> t_building;
const size_t MaxNesting = 32;

const UaStructureDefinitionPrivate* structurePrivateOf(const UaStructureDefinition& definition)
{
    return static_cast<const UaStructureDefinitionPrivate*>(definition.privateData());
}

// Fills the layout's fields; false when a field needs the slot form.
bool buildFields(const UaStructureDefinitionPrivate& definition, UaPackedLayout& layout)
{
    // Unions, definitions without a good support status and those without fields get no record
    // form.
    if (definition.m_isUnion || OpcUa_IsNotGood(definition.m_supportStatus) || definition.m_fields.empty())
    {
        return false;
    }
    // The mask takes 4 bytes at the start of the record, but 8 are set aside so that the first
    // field stays 8-byte aligned. In encoded form the mask counts only its 4 bytes.
    size_t offset = definition.m_hasOptionalFields ? 8 : 0;
    size_t minEncoded = definition.m_hasOptionalFields ? 4 : 0;
    layout.fields.reserve(definition.m_fields.size());
    for (const UaStructureField& handle : definition.m_fields)
    {
        const UaStructureFieldPrivate& f = *handle.privateData();
        UaPackedField field;
        field.builtInType = (OpcUa_Byte)f.m_builtInType;
        field.isArray = f.m_valueRank == 1;
        field.isOptional = definition.m_hasOptionalFields && f.m_isOptional;
        field.inlineSize = 0;
        field.field = handle;
        field.nested = nullptr;
        // The default for plain fields, which keep a full variant. The other kinds overwrite it
        // below.
        size_t size = VariantSize;
        const int type = f.m_builtInType;
        if (type == OpcUaType_ExtensionObject && !isFreeExtensionObjectField(f))
        {
            const UaStructureDefinition& structure = f.m_structureDefinition;
            if (uaIsEmptyStructure(structure))
            {
                return false; // an option set in structure form
            }
            const UaStructureDefinitionPrivate* nested = structurePrivateOf(structure);
            // Tested before asking for the nested layout: a structure with a field of its own type
            // would otherwise send uaPackedLayout, buildLayout and this function round in endless
            // recursion.
            if (UaDefinitionWalkStep::contains(t_building, nested) || t_building.size() >= MaxNesting)
            {
                return false; // records nest no deeper than that, so their walks stay shallow
            }
            field.nested = uaPackedLayout(*nested);
            field.nestedDefinition = structure;
            // One field that cannot be packed makes the whole outer structure unpackable. In a
            // packable layout the nested pointer of a nested field is therefore set, and the
            // record functions follow it without a test.
            if (field.nested == nullptr)
            {
                return false;
            }
            field.kind = field.isArray ? UaPackedKind_NestedArray : UaPackedKind_Nested;
            // A single nested structure is embedded by value, so its whole record lies inside this
            // one. An array takes only a UaPackedArray here, and its elements live in a block of
            // their own, so the record size does not depend on the element count.
            size = field.isArray ? sizeof(UaPackedArray) : field.nested->size;
        }
        else if (type != OpcUaType_ExtensionObject && !uaIsEmptyOptionSet(f.m_optionSetDefinition))
        {
            // An option set is packed only as a single integer whose type agrees with the base
            // type of its definition. Any other combination sends the structure to the slot form.
            if (field.isArray || !isIntegerOptionSetType(type) || integerTypeOfCode(f.m_optionSetDefinition.getBaseTypeCode()) != type)
            {
                return false;
            }
            field.kind = UaPackedKind_OptionSetInteger;
            field.inlineSize = scalarSize(type);
            size = field.inlineSize;
        }
        else if (type < OpcUaType_Boolean || type > OpcUaType_Variant)
        {
            return false; // DiagnosticInfo fields and fields without a type
        }
        else if (!field.isArray && scalarSize(type) != 0)
        {
            field.kind = UaPackedKind_Scalar;
            field.inlineSize = scalarSize(type);
            size = field.inlineSize;
        }
        else
        {
            field.kind = UaPackedKind_Plain;
            field.inlineSize = field.isArray ? 0 : inlineElementSize(type);
            // DataValue and similar scalars get storage right behind their variant, so the decoder
            // can be given a place inside the record for the value. Arrays add nothing here.
            size += field.inlineSize;
        }
        if (field.isOptional)
        {
            // The mask has 32 bits, one for each optional field, so a 33rd optional field cannot
            // be represented.
            if (++layout.optionalCount > 32)
            {
                return false;
            }
        }
        else
        {
            // Optional fields add nothing because they may be absent, and an array needs at least
            // its 4-byte length. A structure with a mask, one mandatory array and one optional
            // field has a minimum of 4 + 4 + 0 = 8 bytes.
            minEncoded += field.isArray ? 4 : field.kind == UaPackedKind_Nested ? field.nested->minEncodedSize : uaMinBuiltInSize(type);
        }
        field.offset = (OpcUa_UInt32)offset;
        // Keeps each field on an 8-byte boundary: after the mask area a Boolean sits at offset 8
        // and the next field at 16.
        offset += align8(size);
        // A record is limited to 1 MiB. Nested layouts passed the same test, so adding one cannot
        // overflow the offset before this check sees it.
        if (offset > 0x100000)
        {
            return false;
        }
        layout.fields.push_back(field);
    }
    layout.size = (OpcUa_UInt32)offset;
    // The cap of 65536 only lowers the value, so it remains a valid lower bound. With a minimum of
    // 8 bytes the test below accepts records of up to 256 * 8 = 2048 bytes.
    layout.minEncodedSize = (OpcUa_UInt32)(minEncoded < 0x10000 ? minEncoded : 0x10000);
    // An array's records are allocated from its count, which the input bounds by the encoded
    // size: records much larger than that (optional nested structures) keep the slot form, whose
    // memory grows with what is read.
    return layout.size <= 256 * (size_t)(layout.minEncodedSize > 0 ? layout.minEncodedSize : 1);
}

// The caller owns the result, which is returned for unpackable definitions too, so that
// uaPackedLayout can remember the negative answer as well.
UaPackedLayout* buildLayout(const UaStructureDefinitionPrivate& definition, OpcUa_UInt32 generation)
{
    UaPackedLayout* layout = new UaPackedLayout();
    // Relaxed order is enough while no other thread can see the layout. The exchange in
    // uaPackedLayout publishes it.
    layout->generation.store(generation, std::memory_order_relaxed);
    layout->hasOptionalFields = definition.m_hasOptionalFields;
    layout->optionalCount = 0;
    layout->size = 0;
    layout->minEncodedSize = 0;
    layout->next = nullptr;
    // Has to stand before buildFields, which looks up nested definitions in t_building to detect a
    // structure inside itself.
    UaDefinitionWalkStep step(t_building, &definition);
    layout->packable = buildFields(definition, *layout);
    if (!layout->packable)
    {
        // Drops the fields gathered before the one that failed, since an unpackable layout is
        // never used to walk a record.
        layout->fields.clear();
    }
    return layout;
}

// Valid only for plain fields. The other kinds keep bare bytes, a nested record or a UaPackedArray
// at the offset.
inline OpcUa_Variant& variantAt(char* record, const UaPackedField& field)
{
    return *reinterpret_cast<OpcUa_Variant*>(record + field.offset);
}

inline const OpcUa_Variant& variantAt(const char* record, const UaPackedField& field)
{
    return *reinterpret_cast<const OpcUa_Variant*>(record + field.offset);
}

// Meaningful only when the layout has optional fields. Without them the first field starts at
// offset 0 and these bytes belong to it.
inline OpcUa_UInt32 maskOf(const char* record)
{
    return *reinterpret_cast<const OpcUa_UInt32*>(record);
}
} // namespace

void uaDefinitionsChanged()
{
    // No layout is touched here. Each one is compared again the next time uaPackedLayout is asked
    // for it.
    g_definitionGeneration.fetch_add(1, std::memory_order_acq_rel);
}

namespace
{
// Whether two layouts of one definition lay records out alike (the same fields, nested layouts and
// offsets), so that the older may stay in use.
bool sameLayout(const UaPackedLayout& a, const UaPackedLayout& b)
{
    if (a.packable != b.packable || a.size != b.size || a.minEncodedSize != b.minEncodedSize || a.hasOptionalFields != b.hasOptionalFields ||
        a.fields.size() != b.fields.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.fields.size(); ++i)
    {
        const UaPackedField& x = a.fields[i];
        const UaPackedField& y = b.fields[i];
        // Nested layouts are compared by address. buildFields gets them through uaPackedLayout,
        // which returns the same object while a nested structure is unchanged, so the outer layout
        // then compares equal too. A replaced nested layout makes the outer one differ, and it is
        // replaced in turn.
        if (x.kind != y.kind || x.builtInType != y.builtInType || x.isArray != y.isArray || x.isOptional != y.isOptional ||
            x.offset != y.offset || x.inlineSize != y.inlineSize || x.field.privateData() != y.field.privateData() ||
            x.nested != y.nested || x.nestedDefinition.privateData() != y.nestedDefinition.privateData())
        {
            return false;
        }
    }
    return true;
}
} // namespace

// Returns the current layout, building or renewing it on demand, or null when the definition must
// keep the slot form. Several threads may call it at once for one definition. The definition keeps
// ownership of the result.
const UaPackedLayout* uaPackedLayout(const UaStructureDefinitionPrivate& definition)
{
    // Read before the build: if a definition changes meanwhile, the new layout carries the older
    // number and the next call checks it again.
    const OpcUa_UInt32 generation = g_definitionGeneration.load(std::memory_order_acquire);
    UaPackedLayout* current = definition.m_packedLayout.load(std::memory_order_acquire);
    if (current != nullptr && current->generation.load(std::memory_order_acquire) == generation)
    {
        return current->packable ? current : nullptr;
    }
    // Some definition changed: a new layout replaces this one only when it differs, so that the
    // layouts kept for records in use do not pile up.
    UaPackedLayout* made = buildLayout(definition, generation);
    if (current != nullptr && sameLayout(*current, *made))
    {
        delete made;
        // The old layout only gets the new stamp, so pointers to it held by blocks and outer
        // layouts remain current.
        current->generation.store(generation, std::memory_order_release);
        return current->packable ? current : nullptr;
    }
    // When the exchange fails, it loads the layout now in place into current, which the else
    // branch then returns.
    if (definition.m_packedLayout.compare_exchange_strong(current, made, std::memory_order_acq_rel))
    {
        // Records of the old layout may still be in use: it stays until the definition goes.
        if (current != nullptr)
        {
            UaPackedLayout* head = definition.m_retiredLayouts.load(std::memory_order_acquire);
            do
            {
                // Pushes onto a lock-free list. A failed exchange reloads head, so next must be
                // set again on every round.
                current->next = head;
            } while (!definition.m_retiredLayouts.compare_exchange_weak(head, current, std::memory_order_acq_rel));
        }
    }
    else
    {
        delete made; // another thread's layout won
        made = current;
    }
    return made->packable ? made : nullptr;
}

// Blocks read their layout when they are destroyed, so this may run only once no block uses the
// definition's layouts any more.
void uaFreePackedLayouts(UaStructureDefinitionPrivate& definition)
{
    // Null when no layout was ever asked for, and then the delete does nothing.
    delete definition.m_packedLayout.exchange(nullptr);
    UaPackedLayout* p = definition.m_retiredLayouts.exchange(nullptr);
    while (p != nullptr)
    {
        // Read before the delete, which takes the link away with the layout.
        UaPackedLayout* next = p->next;
        delete p;
        p = next;
    }
}

// ================================================================== UaPackedBlock

UaPackedBlock* UaPackedBlock::create(const UaPackedLayout& layout, const UaStructureDefinition& definition, OpcUa_UInt32 count, size_t prefix)
{
    // The records and the prefix start at HeaderSize, so a larger object would overlap them.
    static_assert(sizeof(UaPackedBlock) <= HeaderSize, "block header too large");
    prefix = align8(prefix);
    // The count is widened first so that the product is formed in size_t: 100000 records of 65536
    // bytes are 6553600000 bytes, which does not fit in 32 bits.
    const size_t bytes = HeaderSize + prefix + (size_t)count * layout.size;
    void* memory = ::operator new(bytes, std::nothrow);
    // Allocation failure is reported as null, not as an exception; uaDecodePackedArray turns it
    // into a status code.
    if (memory == nullptr)
    {
        return nullptr;
    }
    // An all-zero record is a valid empty one: its variants have the Null type and its arrays have
    // no block. It can thus be cleared at any moment, even when decoding stopped halfway. The
    // prefix bytes are not initialized here.
    memset(static_cast<char*>(memory) + HeaderSize + prefix, 0, (size_t)count * layout.size);
    return new (memory) UaPackedBlock(layout, definition, count, (OpcUa_UInt32)prefix);
}

void UaPackedBlock::destroy()
{
    const UaPackedLayout& layout = *m_layout;
    // The records' contents must go first, while the layout that describes them can still be
    // reached through the block.
    for (OpcUa_UInt32 i = 0; i < m_count; ++i)
    {
        uaClearPackedRecord(layout, record(i));
    }
    // The object was placed in raw memory by create, so the destructor is called by hand and the
    // memory goes back to the matching operator delete.
    this->~UaPackedBlock();
    ::operator delete(static_cast<void*>(this));
}

// ================================================================== records

void uaClearPackedRecord(const UaPackedLayout& layout, char* record)
{
    // The mask is not consulted: absent optional fields are still zero from the block's creation,
    // and clearing them is harmless.
    for (const UaPackedField& field : layout.fields)
    {
        switch (field.kind)
        {
        case UaPackedKind_Nested:
            uaClearPackedRecord(*field.nested, record + field.offset);
            break;
        case UaPackedKind_NestedArray:
        {
            UaPackedArray& array = *reinterpret_cast<UaPackedArray*>(record + field.offset);
            if (array.block != nullptr)
            {
                array.block->release();
            }
            // Emptied after the release so that clearing the record again does not release the
            // block twice.
            array.block = nullptr;
            array.count = 0;
            break;
        }
        case UaPackedKind_Scalar:
        case UaPackedKind_OptionSetInteger:
            // Numbers, dates and status codes match neither branch. They own nothing, and their
            // bytes stay as they are.
            if (isPointerScalar(field.builtInType))
            {
                OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)field.builtInType, record + field.offset);
            }
            else if (field.builtInType == OpcUaType_String || field.builtInType == OpcUaType_ByteString ||
                     field.builtInType == OpcUaType_XmlElement)
            {
                OpcUa_Variant value;
                // The variant borrows the pointers kept in the record, so clearing it frees the
                // record's own string data. The bytes must then be zeroed, or the record would
                // keep a dangling pointer.
                uaPackedScalar(field, record, value);
                OpcUa_Variant_Clear(&value);
                memset(record + field.offset, 0, field.inlineSize);
            }
            break;
        default:
        {
            OpcUa_Variant& variant = variantAt(record, field);
            if (variant.Datatype == OpcUaType_Null)
            {
                break;
            }
            void* inlineStorage = record + field.offset + VariantSize;
            // Tells a value lying in the record's own storage from one allocated separately. Guid
            // stands here for whichever pointer the union holds.
            if (field.inlineSize != 0 && variant.ArrayType == OpcUa_VariantArrayType_Scalar && (void*)variant.Value.Guid == inlineStorage)
            {
                // Clears only the contents of the value. OpcUa_Variant_Clear would also free the
                // pointer, which here points into the middle of the block.
                OpcUa_BuiltInType_ClearElement((OpcUa_BuiltInType)variant.Datatype, inlineStorage);
                memset(&variant, 0, sizeof(variant));
            }
            else
            {
                OpcUa_Variant_Clear(&variant);
            }
            break;
        }
        }
    }
}

// Makes a variant that borrows from the record: it must not be cleared on its own and is good only
// as long as the record. uaClearPackedRecord is the exception, as it zeroes the record's bytes
// afterwards.
void uaPackedScalar(const UaPackedField& field, const char* record, OpcUa_Variant& out)
{
    memset(&out, 0, sizeof(out));
    out.Datatype = field.builtInType;
    out.ArrayType = OpcUa_VariantArrayType_Scalar;
    if (isPointerScalar(field.builtInType))
    {
        out.Value.Guid = reinterpret_cast<OpcUa_Guid*>(const_cast<char*>(record + field.offset));
    }
    else
    {
        memcpy(&out.Value, record + field.offset, field.inlineSize);
    }
}

// Expects a zeroed record. On failure the fields read so far stay in it and the others stay empty,
// so the owner releases everything by the usual clearing.
OpcUa_StatusCode uaDecodePackedRecord(UaBinaryDecoder& decoder, const UaPackedLayout& layout, char* record)
{
    // Once this has succeeded, each way out must call leaveNestedLevel, or the decoder's depth
    // count would drift.
    OpcUa_StatusCode status = decoder.enterNestedLevel();
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    OpcUa_UInt32 mask = 0;
    if (layout.hasOptionalFields)
    {
        status = decoder.readUInt32(UaString(), mask);
        if (OpcUa_IsBad(status))
        {
            decoder.leaveNestedLevel();
            return status;
        }
        // Only the bits of the optional fields count.
        if (layout.optionalCount < 32)
        {
            // With 3 optional fields the filter is 8 - 1 = 7, so a received mask of 0x0F is stored
            // as 0x07. A count of 32 needs no filter, and shifting by 32 would be undefined.
            mask &= (1u << layout.optionalCount) - 1;
        }
        *reinterpret_cast<OpcUa_UInt32*>(record) = mask;
    }
    OpcUa_UInt32 bit = 0;
    for (const UaPackedField& field : layout.fields)
    {
        // The bit advances for optional fields only, whether present or not. With a mandatory
        // field followed by two optional ones and a mask of 2, the first is read without using a
        // bit, the second is skipped on bit 0 and the third is read on bit 1.
        if (field.isOptional && (mask & (1u << bit++)) == 0)
        {
            continue;
        }
        switch (field.kind)
        {
        case UaPackedKind_Nested:
            // The nested record lies inside this one and has its own mask at its own start, if it
            // has optional fields.
            status = uaDecodePackedRecord(decoder, *field.nested, record + field.offset);
            break;
        case UaPackedKind_NestedArray:
            status = uaDecodePackedArray(decoder, *field.nested, field.nestedDefinition,
                                         *reinterpret_cast<UaPackedArray*>(record + field.offset));
            break;
        case UaPackedKind_Scalar:
        case UaPackedKind_OptionSetInteger:
        {
            OpcUa_Variant value;
            memset(&value, 0, sizeof(value));
            if (isPointerScalar(field.builtInType))
            {
                // Read in place.
                status = decoder.readBuiltInValue(field.builtInType, false, value, record + field.offset, field.inlineSize);
            }
            else
            {
                status = decoder.readBuiltInValue(field.builtInType, false, value);
                // Copied before the status is looked at, so that whatever the read left in the
                // variant belongs to the record and is released with it.
                memcpy(record + field.offset, &value.Value, field.inlineSize);
            }
            break;
        }
        default:
            status = decoder.readBuiltInValue(field.builtInType, field.isArray, variantAt(record, field),
                                              field.inlineSize != 0 ? record + field.offset + VariantSize : nullptr, field.inlineSize);
            break;
        }
        if (OpcUa_IsBad(status))
        {
            break;
        }
    }
    decoder.leaveNestedLevel();
    return status;
}

OpcUa_StatusCode uaDecodePackedArray(UaBinaryDecoder& decoder, const UaPackedLayout& layout, const UaStructureDefinition& definition,
                                     UaPackedArray& array)
{
    OpcUa_Int32 count = 0;
    OpcUa_StatusCode status = decoder.readGenericCount(layout.minEncodedSize, count);
    // A count of zero or less leaves the array without a block and with count 0, as the zeroed
    // record had it.
    if (OpcUa_IsBad(status) || count <= 0)
    {
        return status;
    }
    UaPackedBlock* block = UaPackedBlock::create(layout, definition, (OpcUa_UInt32)count);
    if (block == nullptr)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Attached before the elements are decoded: if one of them fails, the record already owns the
    // block and clearing it releases the elements read so far.
    array.count = count;
    array.block = block;
    for (OpcUa_Int32 i = 0; i < count && OpcUa_IsGood(status); ++i)
    {
        status = uaDecodePackedRecord(decoder, layout, block->record((OpcUa_UInt32)i));
    }
    return status;
}

// Writes the fields in the order uaDecodePackedRecord reads them. The record is left unchanged,
// and output written before a failure is not taken back.
OpcUa_StatusCode uaEncodePackedRecord(UaBinaryEncoder& encoder, const UaPackedLayout& layout, const char* record)
{
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_UInt32 mask = 0;
    if (layout.hasOptionalFields)
    {
        mask = maskOf(record);
        status = encoder.writeUInt32(UaString(), mask);
        if (OpcUa_IsNotGood(status))
        {
            return status;
        }
    }
    OpcUa_UInt32 bit = 0;
    for (const UaPackedField& field : layout.fields)
    {
        // Same walk over the mask as in decoding; both must advance the bit alike, or values would
        // be matched with the wrong fields.
        if (field.isOptional && (mask & (1u << bit++)) == 0)
        {
            continue;
        }
        switch (field.kind)
        {
        case UaPackedKind_Nested:
            status = uaEncodePackedRecord(encoder, *field.nested, record + field.offset);
            break;
        case UaPackedKind_NestedArray:
        {
            const UaPackedArray& array = *reinterpret_cast<const UaPackedArray*>(record + field.offset);
            status = encoder.writeGenericCount((OpcUa_UInt32)array.count);
            // With count 0 the loop does not run, so a missing block is never touched.
            for (OpcUa_Int32 i = 0; i < array.count && OpcUa_IsGood(status); ++i)
            {
                status = uaEncodePackedRecord(encoder, *field.nested, array.block->record((OpcUa_UInt32)i));
            }
            break;
        }
        case UaPackedKind_Scalar:
        case UaPackedKind_OptionSetInteger:
        {
            OpcUa_Variant value;
            // The variant only borrows the record's data, so it is not cleared after writing.
            uaPackedScalar(field, record, value);
            status = encoder.writeBuiltInValue(field.builtInType, false, value);
            break;
        }
        default:
            status = encoder.writeBuiltInValue(field.builtInType, field.isArray, variantAt(record, field));
            break;
        }
        if (OpcUa_IsNotGood(status))
        {
            break;
        }
    }
    return status;
}
