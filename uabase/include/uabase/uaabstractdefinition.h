// Run-time descriptions of data types: the common base of the structure, enumeration, option set
// and simple type definitions. Definitions are small handles over a shared, reference-counted
// private record; copies share it and a setter copies it first when it is shared.
#ifndef UABASE_UAABSTRACTDEFINITION_H
#define UABASE_UAABSTRACTDEFINITION_H

#include <atomic>

#include <opcua_platformdefs.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>

enum DefinitionKind
{
    DefinitionKind_Unknown = 0, // only a dictionary's answer for an id it does not know
    DefinitionKind_Structure = 1,
    DefinitionKind_Enumeration = 2,
    DefinitionKind_OptionSet = 3,
    DefinitionKind_Simple = 4
};

// The fields every data type has. Each definition class derives its own private from it.
class UaAbstractDefinitionPrivate
{
public:
    // Count 1: used only for the shared empty record of each class, whose own reference is never
    // released.
    UaAbstractDefinitionPrivate();
    // Copies every field; count 0 (the handle asking for the copy adds its reference).
    UaAbstractDefinitionPrivate(const UaAbstractDefinitionPrivate& other);
    virtual ~UaAbstractDefinitionPrivate();

    // Returns the count afterwards.
    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Deletes the record when the count was 1; returns the count afterwards (0 when deleted).
    OpcUa_Int32 decrementRefCount();
    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_acquire); }

    UaNodeId m_dataTypeId;
    UaString m_name; // the browse name text of the DataType
    UaString m_namespaceUri;
    UaLocalizedText m_documentation;
    bool m_isAbstract;

    // Set on structure records that may lie on a reference cycle: their releases check whether the
    // cycle has become unreachable (uastructuredefinition.cpp).
    std::atomic<bool> m_mayBeCyclic;

protected:
    // Called instead of the plain decrement while m_mayBeCyclic is set.
    virtual OpcUa_Int32 releaseCyclic();
    OpcUa_Int32 plainDecrement();

private:
    UaAbstractDefinitionPrivate& operator=(const UaAbstractDefinitionPrivate&) = delete;
    std::atomic<OpcUa_Int32> m_refCount;
};

class UaAbstractDefinition
{
public:
    // A new private of the class's own private type, a copy of the current one (count 0).
    virtual UaAbstractDefinitionPrivate* copyPrivateData() const = 0;
    virtual ~UaAbstractDefinition();
    virtual DefinitionKind getDefinitionKind() const = 0;
    // Fields, enumeration values or option bits; 0 for a simple type.
    virtual int getChildCount() const = 0;
    // Drops the content: the handle shares its class's empty record again.
    virtual void clear() = 0;
    // The DataType id is null and the name is empty (the classes refine this).
    virtual bool isEmptyDefinition() const;

    void setDataTypeId(const UaNodeId& dataTypeId);
    UaNodeId getDataTypeId() const;
    void setName(const UaString& name);
    UaString getName() const;
    void setNamespaceUri(const UaString& namespaceUri);
    UaString getNamespaceUri() const;
    void setDocumentation(const UaLocalizedText& documentation);
    UaLocalizedText getDocumentation() const;
    void setAbstract(bool isAbstract);
    bool isAbstract() const;

    // The shared record, for the type system's own bookkeeping and for tests.
    const UaAbstractDefinitionPrivate* privateData() const { return d_ptr; }

protected:
    // Takes a reference to the given record.
    explicit UaAbstractDefinition(UaAbstractDefinitionPrivate* d);
    // Copy on write: when the record is shared, this handle gets a copy of its own.
    void detach();
    // Releases the current record and takes a reference to the given one (safe when equal).
    void attachPrivate(UaAbstractDefinitionPrivate* d);

    UaAbstractDefinitionPrivate* d_ptr; // never null

private:
    UaAbstractDefinition(const UaAbstractDefinition&) = delete;
    UaAbstractDefinition& operator=(const UaAbstractDefinition&) = delete;
};

#endif
