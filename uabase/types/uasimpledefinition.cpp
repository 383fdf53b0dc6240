// Simple type definitions.
#include <uabase/uasimpledefinition.h>

#include "uadefinitions_p.h"

// Implements simple type definitions: a base type id and a built-in type in a private record
// behind a handle. Default and cleared handles use one shared empty record, and copies take their
// source's record, so the setters call detach() before changing anything.
UaSimpleDefinitionPrivate* UaSimpleDefinitionPrivate::sharedEmpty()
{
    // Lives as long as the process: handles may still release it during static destruction.
    static UaSimpleDefinitionPrivate* s_empty = new UaSimpleDefinitionPrivate();
    return s_empty;
}

namespace
{
// Unchecked cast; the constructors keep records of other kinds out.
inline UaSimpleDefinitionPrivate* simplePrivate(UaAbstractDefinitionPrivate* d) { return static_cast<UaSimpleDefinitionPrivate*>(d); }

// A definition of another kind converts to the empty definition instead of failing, which keeps
// the cast in simplePrivate() valid.
UaAbstractDefinitionPrivate* simplePrivateOf(const UaAbstractDefinition& other)
{
    return other.getDefinitionKind() == DefinitionKind_Simple ? const_cast<UaAbstractDefinitionPrivate*>(other.privateData())
                                                              : UaSimpleDefinitionPrivate::sharedEmpty();
}
} // namespace

UaSimpleDefinition::UaSimpleDefinition() : UaAbstractDefinition(UaSimpleDefinitionPrivate::sharedEmpty()) {}

UaSimpleDefinition::UaSimpleDefinition(const UaSimpleDefinition& other) : UaAbstractDefinition(other.d_ptr) {}

UaSimpleDefinition::UaSimpleDefinition(const UaAbstractDefinition& other) : UaAbstractDefinition(simplePrivateOf(other)) {}

UaSimpleDefinition::~UaSimpleDefinition() {}

UaSimpleDefinition& UaSimpleDefinition::operator=(const UaSimpleDefinition& other)
{
    attachPrivate(other.d_ptr);
    return *this;
}

UaAbstractDefinitionPrivate* UaSimpleDefinition::copyPrivateData() const { return new UaSimpleDefinitionPrivate(*simplePrivate(d_ptr)); }

void UaSimpleDefinition::clear() { attachPrivate(UaSimpleDefinitionPrivate::sharedEmpty()); }

// All four parts must be unset. A definition with just a base type or just a built-in type is
// therefore not empty, even without a name.
bool UaSimpleDefinition::isEmptyDefinition() const
{
    const UaSimpleDefinitionPrivate* p = simplePrivate(d_ptr);
    return p->m_dataTypeId.isNullId() && p->m_builtInType == 0 && p->m_name.isZeroLength() && p->m_baseTypeId.isNullId();
}

void UaSimpleDefinition::assignBaseType(const UaNodeId& baseTypeId)
{
    // Detaching first keeps the new value out of the shared empty record and out of copies of this
    // handle.
    detach();
    simplePrivate(d_ptr)->m_baseTypeId = baseTypeId;
}

UaNodeId UaSimpleDefinition::getBaseType() const { return simplePrivate(d_ptr)->m_baseTypeId; }

void UaSimpleDefinition::setBuiltInType(int builtInType)
{
    detach();
    simplePrivate(d_ptr)->m_builtInType = builtInType;
}

int UaSimpleDefinition::getBuiltInType() const { return simplePrivate(d_ptr)->m_builtInType; }
