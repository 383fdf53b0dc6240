// Shared base of the data type definitions.
#include <uabase/uaabstractdefinition.h>

#include "uadefinitions_p.h"

UaAbstractDefinitionPrivate::UaAbstractDefinitionPrivate() : m_isAbstract(false), m_mayBeCyclic(false), m_refCount(1) {}

// The copy starts with no references, as detach counts itself in when it takes the copy over. The
// cyclic mark is not inherited either.
UaAbstractDefinitionPrivate::UaAbstractDefinitionPrivate(const UaAbstractDefinitionPrivate& other)
    : m_dataTypeId(other.m_dataTypeId),
      m_name(other.m_name),
      m_namespaceUri(other.m_namespaceUri),
      m_documentation(other.m_documentation),
      m_isAbstract(other.m_isAbstract),
      m_mayBeCyclic(false),
      m_refCount(0)
{
}

UaAbstractDefinitionPrivate::~UaAbstractDefinitionPrivate() {}

OpcUa_Int32 UaAbstractDefinitionPrivate::decrementRefCount()
{
    if (m_mayBeCyclic.load(std::memory_order_acquire))
    {
        return releaseCyclic();
    }
    return plainDecrement();
}

// fetch_sub returns the count before the call, so 1 means that the last reference is gone. The
// block then deletes itself and must not be touched again.
OpcUa_Int32 UaAbstractDefinitionPrivate::plainDecrement()
{
    const OpcUa_Int32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
    {
        delete this;
        return 0;
    }
    return before - 1;
}

OpcUa_Int32 UaAbstractDefinitionPrivate::releaseCyclic() { return plainDecrement(); }

UaAbstractDefinition::UaAbstractDefinition(UaAbstractDefinitionPrivate* d) : d_ptr(d) { d_ptr->incrementRefCount(); }

UaAbstractDefinition::~UaAbstractDefinition() { d_ptr->decrementRefCount(); }

// A definition that has only a namespace, a documentation or the abstract flag still counts as
// empty.
bool UaAbstractDefinition::isEmptyDefinition() const
{
    return d_ptr->m_dataTypeId.isNullId() && d_ptr->m_name.isZeroLength();
}

// Copy on write: the setters call this before they write, so other definitions sharing the block
// keep their values. A block with one reference is changed in place; with three, this object moves
// to a copy and the old block falls to two.
void UaAbstractDefinition::detach()
{
    uaDefinitionsChanged();
    if (d_ptr->refCount() <= 1)
    {
        return;
    }
    UaAbstractDefinitionPrivate* copy = copyPrivateData();
    copy->incrementRefCount();
    UaAbstractDefinitionPrivate* old = d_ptr;
    d_ptr = copy;
    old->decrementRefCount();
}

void UaAbstractDefinition::attachPrivate(UaAbstractDefinitionPrivate* d)
{
    // Counted up before the old block is released: if both are the same block with a single
    // reference, the other order would delete it.
    d->incrementRefCount();
    UaAbstractDefinitionPrivate* old = d_ptr;
    d_ptr = d;
    old->decrementRefCount();
}

void UaAbstractDefinition::setDataTypeId(const UaNodeId& dataTypeId)
{
    detach();
    d_ptr->m_dataTypeId = dataTypeId;
}

UaNodeId UaAbstractDefinition::getDataTypeId() const { return d_ptr->m_dataTypeId; }

void UaAbstractDefinition::setName(const UaString& name)
{
    detach();
    d_ptr->m_name = name;
}

UaString UaAbstractDefinition::getName() const { return d_ptr->m_name; }

void UaAbstractDefinition::setNamespaceUri(const UaString& namespaceUri)
{
    detach();
    d_ptr->m_namespaceUri = namespaceUri;
}

UaString UaAbstractDefinition::getNamespaceUri() const { return d_ptr->m_namespaceUri; }

void UaAbstractDefinition::setDocumentation(const UaLocalizedText& documentation)
{
    detach();
    d_ptr->m_documentation = documentation;
}

UaLocalizedText UaAbstractDefinition::getDocumentation() const { return d_ptr->m_documentation; }

void UaAbstractDefinition::setAbstract(bool isAbstract)
{
    detach();
    d_ptr->m_isAbstract = isAbstract;
}

bool UaAbstractDefinition::isAbstract() const { return d_ptr->m_isAbstract; }
