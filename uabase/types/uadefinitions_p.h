// Private records of the data type definitions; used only by their sources.
#ifndef UABASE_UADEFINITIONS_P_H
#define UABASE_UADEFINITIONS_P_H

#include <atomic>
#include <iterator>
#include <map>
#include <vector>

#include <opcua_statuscodes.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uasimpledefinition.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefield.h>

class UaEnumValuePrivate
{
public:
    UaEnumValuePrivate() : m_value(0), m_refCount(0) {}
    UaEnumValuePrivate(const UaEnumValuePrivate& other)
        : m_name(other.m_name), m_documentation(other.m_documentation), m_value(other.m_value), m_refCount(0)
    {
    }
    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    OpcUa_Int32 decrementRefCount()
    {
        const OpcUa_Int32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1)
        {
            delete this;
            return 0;
        }
        return before - 1;
    }
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    UaString m_name;
    UaLocalizedText m_documentation;
    OpcUa_Int32 m_value;

private:
    UaEnumValuePrivate& operator=(const UaEnumValuePrivate&) = delete;
    std::atomic<OpcUa_Int32> m_refCount;
};

class UaEnumDefinitionPrivate : public UaAbstractDefinitionPrivate
{
public:
    UaEnumDefinitionPrivate() {}
    UaEnumDefinitionPrivate(const UaEnumDefinitionPrivate& other) : UaAbstractDefinitionPrivate(other), m_values(other.m_values) {}
    static UaEnumDefinitionPrivate* sharedEmpty();

    std::map<OpcUa_Int32, UaEnumValue> m_values;
};

// The values in ascending order as EnumField records of an initialised record (old content
// cleared); shared by enumerations and option sets.
OpcUa_StatusCode uaFillEnumDefinitionRecord(const std::map<OpcUa_Int32, UaEnumValue>& values, OpcUa_EnumDefinition& record);

class UaOptionSetDefinitionPrivate : public UaAbstractDefinitionPrivate
{
public:
    UaOptionSetDefinitionPrivate() : m_baseTypeCode(UaOptionSetDefinition::BaseType_OptionSet) {}
    UaOptionSetDefinitionPrivate(const UaOptionSetDefinitionPrivate& other)
        : UaAbstractDefinitionPrivate(other),
          m_baseTypeCode(other.m_baseTypeCode),
          m_bits(other.m_bits),
          m_binaryEncodingId(other.m_binaryEncodingId),
          m_xmlEncodingId(other.m_xmlEncodingId)
    {
    }
    static UaOptionSetDefinitionPrivate* sharedEmpty();

    OpcUa_Int32 m_baseTypeCode;
    std::map<OpcUa_Int32, UaEnumValue> m_bits;
    UaNodeId m_binaryEncodingId;
    UaNodeId m_xmlEncodingId;
};

class UaSimpleDefinitionPrivate : public UaAbstractDefinitionPrivate
{
public:
    UaSimpleDefinitionPrivate() : m_builtInType(0) {}
    UaSimpleDefinitionPrivate(const UaSimpleDefinitionPrivate& other)
        : UaAbstractDefinitionPrivate(other), m_baseTypeId(other.m_baseTypeId), m_builtInType(other.m_builtInType)
    {
    }
    static UaSimpleDefinitionPrivate* sharedEmpty();

    UaNodeId m_baseTypeId;
    OpcUa_Int32 m_builtInType;
};

class UaStructureFieldPrivate
{
public:
    UaStructureFieldPrivate();
    // Copies every field (the attached definitions are shared); count 0.
    UaStructureFieldPrivate(const UaStructureFieldPrivate& other);
    ~UaStructureFieldPrivate();

    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Deletes the record when the count was 1; returns the count afterwards.
    OpcUa_Int32 decrementRefCount();
    OpcUa_Int32 plainDecrement();
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    UaString m_name;
    UaLocalizedText m_documentation;
    OpcUa_Int32 m_builtInType;
    UaNodeId m_dataTypeId;
    UaEnumDefinition m_enumDefinition;
    UaStructureDefinition m_structureDefinition;
    UaOptionSetDefinition m_optionSetDefinition;
    bool m_isOptional;
    bool m_allowSubtypes;
    OpcUa_Int32 m_valueRank;
    UaUInt32Array m_arrayDimensions;
    OpcUa_UInt32 m_maxStringLength;

    // The field may lie on a reference cycle of structure records (see UaStructureDefinitionPrivate).
    std::atomic<bool> m_mayBeCyclic;

private:
    UaStructureFieldPrivate& operator=(const UaStructureFieldPrivate&) = delete;
    std::atomic<OpcUa_Int32> m_refCount;
};

struct UaPackedLayout;

class UaStructureDefinitionPrivate : public UaAbstractDefinitionPrivate
{
public:
    UaStructureDefinitionPrivate();
    // Copies every field (field handles and node ids shared); count 0. The copy is not on any cycle.
    UaStructureDefinitionPrivate(const UaStructureDefinitionPrivate& other);
    ~UaStructureDefinitionPrivate() override;
    static UaStructureDefinitionPrivate* sharedEmpty();

    // Releases one reference of a record that may lie on a reference cycle: when the records
    // reachable from it are held only by each other once this reference is gone, the cycle is cut
    // and all of them are freed. Exactly one of the two pointers is set.
    static OpcUa_Int32 releaseCyclicNode(UaStructureDefinitionPrivate* structure, UaStructureFieldPrivate* field);
    OpcUa_Int32 releaseCyclic() override { return releaseCyclicNode(this, nullptr); }
    using UaAbstractDefinitionPrivate::plainDecrement;

    std::vector<UaStructureField> m_fields;
    UaNodeId m_baseTypeId;
    UaNodeId m_binaryEncodingId;
    UaNodeId m_xmlEncodingId;
    bool m_isUnion;
    bool m_hasOptionalFields;
    OpcUa_Int32 m_selfReferenceCount;
    // Good, or BadNotSupported for a layout the generic coders cannot follow (matrix fields).
    OpcUa_StatusCode m_supportStatus;

    // The record layout of decoded generic values (uagenericpacked_p.h), made on first use; the
    // layouts it replaced stay until this record goes.
    mutable std::atomic<UaPackedLayout*> m_packedLayout;
    mutable std::atomic<UaPackedLayout*> m_retiredLayouts;
};

// Makes the generic values' record layouts stale; called on every change of a definition record.
void uaDefinitionsChanged();

#endif
