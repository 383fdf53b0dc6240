// Simple data types derived from a built-in type (string or byte string subtypes and the like).
#ifndef UABASE_UASIMPLEDEFINITION_H
#define UABASE_UASIMPLEDEFINITION_H

#include <uabase/uaabstractdefinition.h>

class UaSimpleDefinition : public UaAbstractDefinition
{
public:
    UaSimpleDefinition();
    UaSimpleDefinition(const UaSimpleDefinition& other);
    // Shares the other definition's record when it is a simple type; otherwise this one is empty.
    explicit UaSimpleDefinition(const UaAbstractDefinition& other);
    ~UaSimpleDefinition() override;
    UaSimpleDefinition& operator=(const UaSimpleDefinition& other);

    UaAbstractDefinitionPrivate* copyPrivateData() const override;
    DefinitionKind getDefinitionKind() const override { return DefinitionKind_Simple; }
    int getChildCount() const override { return 0; }
    void clear() override;
    // No DataType id, built-in type 0, no name and no base type.
    bool isEmptyDefinition() const override;

    // The DataType this one derives from.
    void assignBaseType(const UaNodeId& baseTypeId);
    UaNodeId getBaseType() const;
    // The built-in type in which values of this type travel.
    void setBuiltInType(int builtInType);
    int getBuiltInType() const;
};

#endif
