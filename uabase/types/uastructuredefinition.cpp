// Structure and union definitions, their conversion to and from the standard record, and the
// freeing of structures that contain themselves.
#include <uabase/uastructuredefinition.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <opcua_memory.h>
#include <opcua_types.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uastructurecore.h>
#include <uabase/uatrace.h>
#include "uadefinitions_p.h"
#include "uagenericpacked_p.h"

namespace
{
// Holds structure and union definitions as handles over shared records whose fields may in turn
// refer to structures, including the one that contains them. Each change of the field list
// recounts such self references and marks the records that may lie on a cycle. Releasing a marked
// record goes through a reachability check under one global lock, which takes a cycle apart when
// nothing outside holds it. Ordinary setters detach the record first, while the in-place ones
// change it for all handles that share it. Definitions are also read from and written to the
// standard StructureDefinition record.
const OpcUa_UInt32 StructureId = 22;
const OpcUa_UInt32 UnionId = 12756;

inline UaStructureDefinitionPrivate* structurePrivate(UaAbstractDefinitionPrivate* d)
{
    return static_cast<UaStructureDefinitionPrivate*>(d);
}

// A definition of another kind yields the shared empty record, so the unchecked cast in
// structurePrivate() stays valid.
UaAbstractDefinitionPrivate* structurePrivateOf(const UaAbstractDefinition& other)
{
    return other.getDefinitionKind() == DefinitionKind_Structure ? const_cast<UaAbstractDefinitionPrivate*>(other.privateData())
                                                                 : UaStructureDefinitionPrivate::sharedEmpty();
}

// The structure record a field holds; null when none is attached.
UaStructureDefinitionPrivate* attachedStructure(const UaStructureFieldPrivate* field)
{
    UaStructureDefinitionPrivate* p =
        static_cast<UaStructureDefinitionPrivate*>(const_cast<UaAbstractDefinitionPrivate*>(field->m_structureDefinition.privateData()));
    // The shared empty record stands for "none", and it is recognized by its address. An attached
    // structure without name or fields still counts as attached.
    return p == UaStructureDefinitionPrivate::sharedEmpty() ? nullptr : p;
}

// The identifier kind is tested before the number is read, since the number has a meaning only for
// numeric ids.
bool isUnionId(const UaNodeId& id) { return id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() == UnionId; }

// Allocated once and not destroyed, so that definitions released during static destruction can
// still lock it.
std::mutex& cycleMutex()
{
    static std::mutex* s_mutex = new std::mutex();
    return *s_mutex;
}

// Set while this thread cuts garbage under the cycle lock: the references it drops there are
// never the last (it keeps copies), so they need no check and must not take the lock again.
thread_local bool t_cuttingGarbage = false;

// The records reachable from one structure or field record through fields and their attached
// structures, and how many references the reachable records hold to each of them.
struct ReachableRecords
{
    // Both vectors double as work queues: collect() walks them by index because they grow during
    // the walk.
    std::vector<UaStructureDefinitionPrivate*> structures;
    std::vector<UaStructureFieldPrivate*> fields;
    std::unordered_map<const void*, OpcUa_Int32> innerReferences;

    // Starts from `structure`, or from `field` when `structure` is null. Example: structure S has
    // one field F whose attached structure is S. S enters with count 0; its field list gives F the
    // count 1; F's attachment then gives S the count 1 without queuing S again.
    void collect(UaStructureDefinitionPrivate* structure, UaStructureFieldPrivate* field)
    {
        if (structure)
            addStructure(structure);
        else
            addField(field);
        size_t nextStructure = 0;
        size_t nextField = 0;
        while (nextStructure < structures.size() || nextField < fields.size())
        {
            while (nextStructure < structures.size())
            {
                for (const UaStructureField& f : structures[nextStructure]->m_fields)
                {
                    // The record must be added before its count is raised: operator[] would create
                    // the entry itself, and addField() would then take the record for known and
                    // not queue it.
                    addField(f.privateData());
                    ++innerReferences[f.privateData()];
                }
                ++nextStructure;
            }
            while (nextField < fields.size())
            {
                UaStructureDefinitionPrivate* s = attachedStructure(fields[nextField]);
                // A structure attached to several fields is queued once but counted once per
                // field, matching the references those fields hold.
                if (s)
                {
                    addStructure(s);
                    ++innerReferences[s];
                }
                ++nextField;
            }
        }
    }

    // The records that nothing outside these records can reach once `released` gives up one
    // reference: those not held from outside and not reachable from one that is. Records the
    // cycle holds that are also held elsewhere (a structure in a dictionary, a handle) stay.
    std::unordered_set<const void*> unreachable(const void* released) const
    {
        std::unordered_set<const void*> live;
        std::vector<const void*> pending;
        const auto heldOutside = [&](const void* record, OpcUa_Int32 refCount) {
            // More references than the collected records account for means a holder outside. For S
            // and F above, with one handle giving up S: S has 2 references, 2 - 1 is not above 1,
            // and F has 1, not above 1, so both are unreachable. A second handle makes it 3 - 1 =
            // 2, above 1, and S stays live.
            if (refCount - (record == released ? 1 : 0) > innerReferences.at(record) && live.insert(record).second)
                pending.push_back(record);
        };
        for (UaStructureDefinitionPrivate* s : structures)
            heldOutside(s, s->refCount());
        for (UaStructureFieldPrivate* f : fields)
            heldOutside(f, f->refCount());
        const auto reach = [&](const void* record) {
            if (live.insert(record).second)
                pending.push_back(record);
        };
        // Whatever a live record refers to is live too, even if its own count shows no outside
        // holder. Inserting into `live` before queuing ends the walk on cycles.
        while (!pending.empty())
        {
            const void* record = pending.back();
            pending.pop_back();
            // The pointers carry no type, so membership in the structure set decides which cast is
            // valid.
            if (isStructure(record))
            {
                for (const UaStructureField& f : static_cast<const UaStructureDefinitionPrivate*>(record)->m_fields)
                    reach(f.privateData());
            }
            else if (UaStructureDefinitionPrivate* s = attachedStructure(static_cast<const UaStructureFieldPrivate*>(record)))
            {
                reach(s);
            }
        }
        std::unordered_set<const void*> result;
        // The map has an entry for every collected record, including the starting one, so what is
        // not live here is garbage.
        for (const auto& entry : innerReferences)
        {
            if (!live.count(entry.first))
                result.insert(entry.first);
        }
        return result;
    }

private:
    std::unordered_set<const void*> structureSet;

    bool isStructure(const void* record) const { return structureSet.count(record) != 0; }
    void addStructure(UaStructureDefinitionPrivate* s)
    {
        // The entry starts at 0 and doubles as the visited mark; only collect() raises it, once
        // for each reference it meets.
        if (innerReferences.emplace(s, 0).second)
        {
            structures.push_back(s);
            structureSet.insert(s);
        }
    }
    void addField(UaStructureFieldPrivate* f)
    {
        if (innerReferences.emplace(f, 0).second)
            fields.push_back(f);
    }
};
} // namespace

// ------------------------------------------------------------------------------------ the private

UaStructureDefinitionPrivate::UaStructureDefinitionPrivate()
    : m_isUnion(false),
      m_hasOptionalFields(false),
      m_selfReferenceCount(0),
      m_supportStatus(OpcUa_Good),
      m_packedLayout(nullptr),
      m_retiredLayouts(nullptr)
{
}

// The field handles are copied, not the field records behind them. The packed layouts are left
// out: each record frees its own in the destructor, so a copied pointer would be freed twice.
UaStructureDefinitionPrivate::UaStructureDefinitionPrivate(const UaStructureDefinitionPrivate& other)
    : UaAbstractDefinitionPrivate(other),
      m_fields(other.m_fields),
      m_baseTypeId(other.m_baseTypeId),
      m_binaryEncodingId(other.m_binaryEncodingId),
      m_xmlEncodingId(other.m_xmlEncodingId),
      m_isUnion(other.m_isUnion),
      m_hasOptionalFields(other.m_hasOptionalFields),
      m_selfReferenceCount(other.m_selfReferenceCount),
      m_supportStatus(other.m_supportStatus),
      m_packedLayout(nullptr),
      m_retiredLayouts(nullptr)
{
}

UaStructureDefinitionPrivate::~UaStructureDefinitionPrivate()
{
    // The layouts go while the fields and ids of the record are still in place.
    uaFreePackedLayouts(*this);
    // Fields first, then the node ids and the base part.
    m_fields.clear();
}

UaStructureDefinitionPrivate* UaStructureDefinitionPrivate::sharedEmpty()
{
    // Lives as long as the process: handles may still release it during static destruction.
    static UaStructureDefinitionPrivate* s_empty = new UaStructureDefinitionPrivate();
    return s_empty;
}

// Gives up one reference to `structure`, or to `field` when `structure` is null, and returns the
// count after that step. When the remaining references all come from garbage, it also empties the
// attachments that close the cycle.
OpcUa_Int32 UaStructureDefinitionPrivate::releaseCyclicNode(UaStructureDefinitionPrivate* structure, UaStructureFieldPrivate* field)
{
    // References moved out of a cycle; released after the lock, so that the records are freed
    // without it.
    std::vector<UaStructureDefinition> cutReferences;
    // Reached when clearing an attachment below releases a structure on this same thread. The
    // mutex is not recursive, so locking it again would be an error.
    if (t_cuttingGarbage)
    {
        return structure ? structure->plainDecrement() : field->plainDecrement();
    }
    OpcUa_Int32 result = 0;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(cycleMutex());
        const OpcUa_Int32 count = structure ? structure->refCount() : field->refCount();
        // The caller holds the only reference, so no cycle leads back to this record and the walk
        // can be spared.
        if (count <= 1)
        {
            last = true;
        }
        else
        {
            ReachableRecords records;
            // Takes in everything reachable from the record, so the cost of a release grows with
            // the size of the connected definitions.
            records.collect(structure, field);
            const std::unordered_set<const void*> garbage =
                records.unreachable(structure ? static_cast<const void*>(structure) : static_cast<const void*>(field));
            // Garbage: no check is needed for these records any more; take the references to
            // structures out of its fields.
            for (UaStructureDefinitionPrivate* s : records.structures)
            {
                if (garbage.count(s))
                    s->m_mayBeCyclic.store(false, std::memory_order_release);
            }
            t_cuttingGarbage = true;
            for (UaStructureFieldPrivate* f : records.fields)
            {
                if (!garbage.count(f))
                    continue;
                f->m_mayBeCyclic.store(false, std::memory_order_release);
                if (attachedStructure(f))
                {
                    // The copy must come before the clear: it keeps the structure's count above 0,
                    // so that the clear cannot free it while the lock is held.
                    cutReferences.push_back(f->m_structureDefinition);
                    f->m_structureDefinition.clear();
                }
            }
            t_cuttingGarbage = false;
            // The count stays above 0 here: nothing is freed under the lock.
            result = structure ? structure->plainDecrement() : field->plainDecrement();
        }
    }
    if (last)
    {
        return structure ? structure->plainDecrement() : field->plainDecrement();
    }
    // Dropping the copies frees the cycle, possibly with the record passed in, so the result was
    // saved before. For S and F above, the count of S runs 2, 3 with the copy, 2 after the clear,
    // 1 after the decrement and 0 here. The returned 1 is the count before this step, and the
    // record must not be used afterwards.
    cutReferences.clear();
    return result;
}

// ------------------------------------------------------------------------------------- the handle

UaStructureDefinition::UaStructureDefinition() : UaAbstractDefinition(UaStructureDefinitionPrivate::sharedEmpty()) {}

UaStructureDefinition::UaStructureDefinition(const UaStructureDefinition& other) : UaAbstractDefinition(other.d_ptr) {}

UaStructureDefinition::UaStructureDefinition(const UaAbstractDefinition& other) : UaAbstractDefinition(structurePrivateOf(other)) {}

UaStructureDefinition::UaStructureDefinition(const OpcUa_StructureDefinition& record, const UaNodeId& dataTypeId)
    : UaAbstractDefinition(UaStructureDefinitionPrivate::sharedEmpty())
{
    // The first setter detaches the handle from the shared empty record. The direct writes to
    // m_supportStatus further down depend on that, as they do not detach.
    setDataTypeId(dataTypeId);
    setBinaryEncodingId(UaNodeId(record.DefaultEncodingId));
    setBaseTypeId(UaNodeId(record.BaseDataType));
    // isEmptyDefinition() looks at the name alone, so without this text a definition read from a
    // record would count as empty.
    setName(UaString("DataTypeDefinition"));
    const OpcUa_Int32 structureType = UaStructureCore::enumValue(record.StructureType);
    // Must follow setBaseTypeId(): for a union, setUnion() replaces the base type with the Union
    // id, and the reverse order would overwrite that with the record's BaseDataType.
    setUnion(structureType == OpcUa_StructureType_Union || structureType == OpcUa_StructureType_UnionWithSubtypedValues);
    const bool subtyped = structureType == OpcUa_StructureType_StructureWithSubtypedValues ||
                          structureType == OpcUa_StructureType_UnionWithSubtypedValues;
    if (structureType < OpcUa_StructureType_Structure || structureType > OpcUa_StructureType_UnionWithSubtypedValues)
    {
        UaTraceLog::logError("Create UaStructureDefinition: Error - StructureType %d not supported.\n", static_cast<int>(structureType));
        // No layout is known for its values: refuse them instead of reading a plain structure.
        structurePrivate(d_ptr)->m_supportStatus = OpcUa_BadNotSupported;
    }
    // A null Fields pointer or a count of zero or less gives a definition without fields.
    for (OpcUa_Int32 i = 0; record.Fields && i < record.NoOfFields; ++i)
    {
        const OpcUa_StructureField& source = record.Fields[i];
        UaStructureField field;
        field.setName(UaString(&source.Name));
        field.setDocumentation(UaLocalizedText(source.Description));
        field.setDataTypeId(UaNodeId(source.DataType), nullptr);
        // Rank 1 is a one-dimensional array and -1 a scalar. Any other rank, such as 2 or 0, marks
        // the whole structure as unsupported, though the field is still added and keeps its
        // position.
        if (source.ValueRank == 1)
        {
            field.setValueRank(1);
            if (source.NoOfArrayDimensions > 0 && source.ArrayDimensions)
            {
                UaUInt32Array dimensions;
                dimensions.copyFromRaw(source.NoOfArrayDimensions, source.ArrayDimensions);
                field.setArrayDimensions(dimensions);
            }
        }
        else if (source.ValueRank != -1)
        {
            UaTraceLog::logError("Create UaStructureDefinition: Error - field with ValueRank > 1 not supported.\n");
            // Values of this structure cannot be laid out: refuse them instead of reading the
            // field as a scalar.
            structurePrivate(d_ptr)->m_supportStatus = OpcUa_BadNotSupported;
        }
        // IsOptional has two meanings, chosen by the structure type: in the types with subtyped
        // values it says that the field accepts subtypes, otherwise that the field may be absent.
        // A field read here thus gets one of the two flags, not both.
        if (subtyped)
            field.setAllowSubtypes(source.IsOptional != OpcUa_False);
        else
            field.setOptional(source.IsOptional != OpcUa_False);
        addField(field);
    }
}

UaStructureDefinition::~UaStructureDefinition() {}

UaStructureDefinition& UaStructureDefinition::operator=(const UaStructureDefinition& other)
{
    attachPrivate(other.d_ptr);
    return *this;
}

UaAbstractDefinitionPrivate* UaStructureDefinition::copyPrivateData() const
{
    // The new record shares its field records with the old one, since only the field handles are
    // copied.
    return new UaStructureDefinitionPrivate(*structurePrivate(d_ptr));
}

int UaStructureDefinition::getChildCount() const { return static_cast<int>(structurePrivate(d_ptr)->m_fields.size()); }

void UaStructureDefinition::clear() { attachPrivate(UaStructureDefinitionPrivate::sharedEmpty()); }

// The name alone decides: a definition with fields and ids but no name counts as empty.
bool UaStructureDefinition::isEmptyDefinition() const { return d_ptr->m_name.isZeroLength(); }

void UaStructureDefinition::setBaseTypeId(const UaNodeId& baseTypeId)
{
    detach();
    structurePrivate(d_ptr)->m_baseTypeId = baseTypeId;
}

UaNodeId UaStructureDefinition::getBaseTypeId() const { return structurePrivate(d_ptr)->m_baseTypeId; }

void UaStructureDefinition::setBinaryEncodingId(const UaNodeId& encodingId)
{
    detach();
    structurePrivate(d_ptr)->m_binaryEncodingId = encodingId;
}

UaNodeId UaStructureDefinition::getBinaryEncodingId() const { return structurePrivate(d_ptr)->m_binaryEncodingId; }

void UaStructureDefinition::setXmlEncodingId(const UaNodeId& encodingId)
{
    detach();
    structurePrivate(d_ptr)->m_xmlEncodingId = encodingId;
}

UaNodeId UaStructureDefinition::getXmlEncodingId() const { return structurePrivate(d_ptr)->m_xmlEncodingId; }

void UaStructureDefinition::setUnion(bool isUnion)
{
    detach();
    structurePrivate(d_ptr)->m_isUnion = isUnion;
    // Turning the union flag on also sets the base type. Turning it off leaves the base type as it
    // is, so the caller has to set the right one.
    if (isUnion)
    {
        structurePrivate(d_ptr)->m_baseTypeId = UaNodeId(UnionId, 0);
    }
}

bool UaStructureDefinition::isUnion() const { return structurePrivate(d_ptr)->m_isUnion; }

bool UaStructureDefinition::hasOptionalFields() const { return structurePrivate(d_ptr)->m_hasOptionalFields; }

OpcUa_StatusCode UaStructureDefinition::supportStatus() const { return structurePrivate(d_ptr)->m_supportStatus; }

UaStructureField UaStructureDefinition::getField(int index) const
{
    const auto& fields = structurePrivate(d_ptr)->m_fields;
    // With two fields the valid indexes are 0 and 1; -1 or 2 gives a default field instead of an
    // error.
    if (index < 0 || static_cast<size_t>(index) >= fields.size())
    {
        return UaStructureField();
    }
    return fields[static_cast<size_t>(index)];
}

// Writes to the current record without detaching. addField() detaches first, while
// addFieldInPlace() calls this directly so that all handles on the record see the new field.
void UaStructureDefinition::appendField(const UaStructureField& field)
{
    UaStructureDefinitionPrivate* p = structurePrivate(d_ptr);
    // The old fields are released after the record holds the new ones: a release may walk the
    // fields of this record (a structure on a cycle), which a growing vector leaves half moved.
    if (p->m_fields.size() < p->m_fields.capacity())
    {
        // With spare capacity push_back() moves no existing field, so the record is consistent
        // throughout.
        p->m_fields.push_back(field);
    }
    else
    {
        std::vector<UaStructureField> fields;
        // Asks for room for twice the fields plus one, that is 1, 3, 7 and 15 when each request is
        // met exactly, so that repeated adding seldom copies the list.
        fields.reserve(2 * p->m_fields.size() + 1);
        fields.insert(fields.end(), p->m_fields.begin(), p->m_fields.end());
        fields.push_back(field);
        // After the swap the local vector owns the old handles and releases them at the end of
        // this block, when the record already holds the complete new list.
        p->m_fields.swap(fields);
    }
    if (field.isOptional())
    {
        p->m_hasOptionalFields = true;
    }
    // Has to come after the list is updated, as it walks the fields of this record.
    storeSelfReferenceCount();
}

void UaStructureDefinition::addField(const UaStructureField& field)
{
    detach();
    appendField(field);
}

bool UaStructureDefinition::setField(int index, const UaStructureField& field)
{
    // Tested before detach(), so a rejected index leaves the handle on its shared record and
    // copies nothing.
    if (index < 0 || index >= getChildCount())
    {
        return false;
    }
    detach();
    UaStructureDefinitionPrivate* p = structurePrivate(d_ptr);
    p->m_fields[static_cast<size_t>(index)] = field;
    if (field.isOptional())
    {
        p->m_hasOptionalFields = true;
    }
    storeSelfReferenceCount();
    return true;
}

// Unlike setUnion(), this does not detach and leaves the base type alone; that is set separately
// with setBaseTypeIdInPlace().
void UaStructureDefinition::setUnionInPlace(bool isUnion)
{
    structurePrivate(d_ptr)->m_isUnion = isUnion;
    uaDefinitionsChanged();
}

void UaStructureDefinition::setBaseTypeIdInPlace(const UaNodeId& baseTypeId) { structurePrivate(d_ptr)->m_baseTypeId = baseTypeId; }

void UaStructureDefinition::addFieldInPlace(const UaStructureField& field) { appendField(field); }

// Removes all fields of that name, for all handles on the record, and keeps the order of the rest.
// A name that is not found leaves the list with the same fields.
void UaStructureDefinition::removeFieldInPlace(const UaString& name)
{
    UaStructureDefinitionPrivate* p = structurePrivate(d_ptr);
    // Released after the record is consistent again.
    std::vector<UaStructureField> removed;
    std::vector<UaStructureField> kept;
    kept.reserve(p->m_fields.size());
    for (const UaStructureField& field : p->m_fields)
    {
        if (field.getName() == name)
            removed.push_back(field);
        else
            kept.push_back(field);
    }
    p->m_fields.swap(kept);
    // Releases the old list's handles. The removed fields are still held by `removed` and go at
    // the end of the method.
    kept.clear();
    // Removing fields can only turn the flag off, so the scan is needed just when it was on.
    if (p->m_hasOptionalFields)
    {
        bool anyOptional = false;
        for (const UaStructureField& field : p->m_fields)
            anyOptional = anyOptional || field.isOptional();
        p->m_hasOptionalFields = anyOptional;
    }
    storeSelfReferenceCount();
}

void UaStructureDefinition::setSupportStatusInPlace(OpcUa_StatusCode status)
{
    structurePrivate(d_ptr)->m_supportStatus = status;
    uaDefinitionsChanged();
}

int UaStructureDefinition::selfReferenceCount() const { return structurePrivate(d_ptr)->m_selfReferenceCount; }

// Called after changes of the field list to renew the stored count and the cycle marks. It does
// not detach, so the caller decides whose record is changed.
void UaStructureDefinition::storeSelfReferenceCount()
{
    uaDefinitionsChanged();
    UaStructureDefinitionPrivate* p = structurePrivate(d_ptr);
    p->m_selfReferenceCount = countSelfReferences(false);
    // Read after the count, because countSelfReferences() may have just set the mark. It may also
    // be set from an earlier walk that started at another structure on the cycle.
    if (p->m_mayBeCyclic.load(std::memory_order_acquire))
    {
        // Fields added to a record that may lie on a cycle are checked on release as well.
        for (const UaStructureField& field : p->m_fields)
        {
            if (attachedStructure(field.privateData()))
                field.privateData()->m_mayBeCyclic.store(true, std::memory_order_release);
        }
    }
}

// Walks level by level through the attached structures and counts the fields that lead back to
// this record. Example: A has fields to B and to A, and B has a field to A. The first level finds
// B and one reference, the second level finds the other, and the result is 2. With `cut`, those
// fields lose their attachment.
int UaStructureDefinition::countSelfReferences(bool cut)
{
    UaStructureDefinitionPrivate* self = structurePrivate(d_ptr);
    std::vector<UaStructureField> pending;
    for (const UaStructureField& field : self->m_fields)
    {
        if (attachedStructure(field.privateData()))
            pending.push_back(field);
    }
    // These handles keep the nested records alive during the walk, even when cutting drops
    // references. They also keep the raw field pointers in walkedFields valid, since the records
    // own those fields.
    std::vector<UaStructureDefinition> visited;
    std::unordered_set<const UaAbstractDefinitionPrivate*> visitedRecords;
    std::vector<UaStructureFieldPrivate*> walkedFields;
    int count = 0;
    while (!pending.empty())
    {
        std::vector<UaStructureField> next;
        for (UaStructureField& field : pending)
        {
            walkedFields.push_back(field.privateData());
            const UaStructureDefinition nested = field.getStructureDefinition();
            // This record is counted but not entered again, as its own fields were the starting
            // level.
            if (nested.privateData() == self)
            {
                ++count;
                if (cut)
                {
                    // Changes the field record itself, which this handle shares with the structure
                    // that contains it; a change to a detached copy would leave the cycle intact.
                    field.setStructureDefinitionInPlace(UaStructureDefinition());
                }
            }
            else if (visitedRecords.insert(nested.privateData()).second)
            {
                for (const UaStructureField& inner : structurePrivate(const_cast<UaAbstractDefinitionPrivate*>(nested.privateData()))->m_fields)
                {
                    if (attachedStructure(inner.privateData()))
                        next.push_back(inner);
                }
                visited.push_back(nested);
            }
        }
        pending.swap(next);
    }
    // All records met are marked, including those that are merely reachable and not on the cycle.
    // For them the mark costs an extra check on release but does not change the outcome.
    if (count > 0 && !cut)
    {
        // This record lies on a cycle: every release of a record on it checks whether the cycle
        // is still reachable from outside.
        self->m_mayBeCyclic.store(true, std::memory_order_release);
        for (const UaStructureDefinition& nested : visited)
            const_cast<UaAbstractDefinitionPrivate*>(nested.privateData())->m_mayBeCyclic.store(true, std::memory_order_release);
        for (UaStructureFieldPrivate* field : walkedFields)
            field->m_mayBeCyclic.store(true, std::memory_order_release);
    }
    return count;
}

// Completes fields that have a DataType but no built-in type yet, using the definitions in
// `dictionary`. It changes the record in place, without detaching.
void UaStructureDefinition::resolveFieldTypes(UaDataTypeDictionary& dictionary)
{
    for (int i = 0; i < getChildCount(); ++i)
    {
        UaStructureField field = getField(i);
        // A nonzero built-in type means that the field is already resolved, so repeated calls
        // leave it as it is.
        if (field.getBuiltInType() != 0)
        {
            continue;
        }
        const UaNodeId dataTypeId = field.getDataTypeId();
        bool changed = true;
        switch (dictionary.getDefinitionKind(dataTypeId))
        {
        case DefinitionKind_Structure:
            field.setStructureDefinition(dictionary.getStructureDefinition(dataTypeId));
            break;
        case DefinitionKind_Enumeration:
            field.setEnumDefinition(dictionary.getEnumDefinition(dataTypeId));
            break;
        case DefinitionKind_OptionSet:
            field.setOptionSetDefinition(dictionary.getOptionSetDefinition(dataTypeId));
            break;
        case DefinitionKind_Simple:
            field.setBuiltInType(dictionary.getSimpleDefinition(dataTypeId).getBuiltInType());
            break;
        // An unknown kind does not settle the matter: each kind of definition is asked for in
        // turn, and the first one that is not empty wins. An id found both as an option set and as
        // a structure is thus taken as an option set.
        case DefinitionKind_Unknown:
        {
            const UaOptionSetDefinition optionSet = dictionary.getOptionSetDefinition(dataTypeId);
            if (!optionSet.isEmptyDefinition())
            {
                field.setOptionSetDefinition(optionSet);
                break;
            }
            const UaStructureDefinition structure = dictionary.getStructureDefinition(dataTypeId);
            if (!structure.isEmptyDefinition())
            {
                field.setStructureDefinition(structure);
                break;
            }
            const UaEnumDefinition enumeration = dictionary.getEnumDefinition(dataTypeId);
            if (!enumeration.isEmptyDefinition())
            {
                field.setEnumDefinition(enumeration);
                break;
            }
            const UaSimpleDefinition simple = dictionary.getSimpleDefinition(dataTypeId);
            if (!simple.isEmptyDefinition())
            {
                field.setBuiltInType(simple.getBuiltInType());
                break;
            }
            // The field keeps built-in type 0, so a later call with a fuller dictionary tries it
            // again.
            changed = false;
            break;
        }
        default:
            changed = false;
            break;
        }
        if (changed)
        {
            // Into the shared record: handles registered elsewhere see the resolved field.
            structurePrivate(d_ptr)->m_fields[static_cast<size_t>(i)] = field;
        }
    }
    // Once for the whole list is enough, since the walk covers all fields; newly attached
    // structures may have closed a cycle.
    storeSelfReferenceCount();
}

UaStructureDefinitionValue UaStructureDefinition::getStructureDefinitionDataType() const
{
    OpcUa_StructureDefinition record;
    OpcUa_StructureDefinition_Initialize(&record);
    // A failure shows only as a default value here; callers that need the reason use the overload
    // that returns a status.
    const bool filled = OpcUa_IsGood(getStructureDefinitionDataType(record));
    UaStructureDefinitionValue value = filled ? UaStructureDefinitionValue(record) : UaStructureDefinitionValue();
    // Needed on both paths, as the local record owns the strings and arrays allocated while
    // filling it.
    OpcUa_StructureDefinition_Clear(&record);
    return value;
}

OpcUa_StatusCode UaStructureDefinition::getStructureDefinitionDataType(OpcUa_StructureDefinition& record) const
{
    // Frees what the record held before, so the caller must pass an initialized record, not raw
    // memory.
    OpcUa_StructureDefinition_Clear(&record);
    OpcUa_StructureDefinition_Initialize(&record);
    const UaStructureDefinitionPrivate* p = structurePrivate(d_ptr);
    bool anyOptional = false;
    bool anySubtypes = false;
    for (const UaStructureField& field : p->m_fields)
    {
        anyOptional = anyOptional || field.isOptional();
        anySubtypes = anySubtypes || field.isAllowSubtypes();
    }
    // The record has a single IsOptional flag per field and one structure type to explain it, so
    // it cannot express both meanings at once.
    if (anyOptional && anySubtypes)
    {
        UaTraceLog::logError(
            "UaStructureDefinition::getStructureDefinitionDataType(): Error - Structure contains Fields with allowSubtypes and isOptional.\n");
        // The temporary text of the id lives until the end of this call, so its pointer is valid
        // for the formatting.
        UaTraceLog::logError("Name: %s DataType: %s\n", p->m_name.utf8Text(), p->m_dataTypeId.fullText().utf8Text());
        return OpcUa_BadNotSupported;
    }
    if (p->m_supportStatus != OpcUa_Good)
    {
        // The fields as held would describe another layout than the DataType's.
        return p->m_supportStatus;
    }
    // Without a base type the definition is written as a direct child of Structure.
    const UaNodeId baseType = p->m_baseTypeId.isNullId() ? UaNodeId(StructureId, 0) : p->m_baseTypeId;
    // The base type id is what selects a union here, and it is tested first, so the optional flags
    // of its fields do not affect the structure type.
    if (isUnionId(baseType))
        record.StructureType = anySubtypes ? OpcUa_StructureType_UnionWithSubtypedValues : OpcUa_StructureType_Union;
    else if (anyOptional)
        record.StructureType = OpcUa_StructureType_StructureWithOptionalFields;
    else if (anySubtypes)
        record.StructureType = OpcUa_StructureType_StructureWithSubtypedValues;
    else
        record.StructureType = OpcUa_StructureType_Structure;
    // Without fields the array stays null and the count 0, as initialization left them.
    if (!p->m_fields.empty())
    {
        OpcUa_StructureField* fields = static_cast<OpcUa_StructureField*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(p->m_fields.size() * sizeof(OpcUa_StructureField))));
        if (!fields)
        {
            return OpcUa_BadOutOfMemory;
        }
        OpcUa_Int32 i = 0;
        for (const UaStructureField& field : p->m_fields)
        {
            OpcUa_StructureField& target = fields[i++];
            // The allocated memory is raw. Each entry is initialized before its members are
            // filled, so that clearing it later finds valid pointers.
            OpcUa_StructureField_Initialize(&target);
            field.getName().copyOut(&target.Name);
            field.getDocumentation().copyOut(&target.Description);
            field.getDataTypeId().copyOut(&target.DataType);
            target.ValueRank = field.getValueRank();
            const UaUInt32Array dimensions = field.getArrayDimensions();
            // Without dimensions the pointer stays null and the count 0, whatever the value rank
            // is.
            if (dimensions.length() > 0)
            {
                target.ArrayDimensions =
                    static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(dimensions.length() * sizeof(OpcUa_UInt32))));
                if (!target.ArrayDimensions)
                {
                    // `i` already includes the current field. If the third of five fails, it is 3,
                    // so the clear below visits the three initialized entries and not the raw two
                    // behind them.
                    record.NoOfFields = i;
                    record.Fields = fields;
                    OpcUa_StructureDefinition_Clear(&record);
                    OpcUa_StructureDefinition_Initialize(&record);
                    return OpcUa_BadOutOfMemory;
                }
                for (OpcUa_UInt32 k = 0; k < dimensions.length(); ++k)
                    target.ArrayDimensions[k] = dimensions[k];
                // Set after the allocation has succeeded, so an entry cleared on the failure path
                // does not claim dimensions it lacks.
                target.NoOfArrayDimensions = static_cast<OpcUa_Int32>(dimensions.length());
            }
            target.MaxStringLength = field.getMaxStringLength();
            // Both flags end up in IsOptional; the structure type chosen above tells a reader
            // which one is meant, and the constructor from a record reverses this.
            target.IsOptional = (field.isOptional() || field.isAllowSubtypes()) ? OpcUa_True : OpcUa_False;
        }
        // The array is handed to the record once all entries are filled; from here on clearing the
        // record frees it.
        record.NoOfFields = i;
        record.Fields = fields;
    }
    p->m_binaryEncodingId.copyOut(&record.DefaultEncodingId);
    baseType.copyOut(&record.BaseDataType);
    return OpcUa_Good;
}
