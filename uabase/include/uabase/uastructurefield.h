// One field of a structure or union definition.
#ifndef UABASE_UASTRUCTUREFIELD_H
#define UABASE_UASTRUCTUREFIELD_H

#include <uabase/uaarraytemplates.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uastring.h>

class UaStructureDefinition;
class UaStructureFieldPrivate;
class UaDataTypeDictionary;

class UaStructureField
{
public:
    // A new field: scalar, built-in type 0, no DataType, nothing attached, both flags false.
    UaStructureField();
    UaStructureField(const UaStructureField& other);
    virtual ~UaStructureField();
    UaStructureField& operator=(const UaStructureField& other);

    UaString getName() const;
    UaLocalizedText getDocumentation() const;
    UaNodeId getDataTypeId() const;
    // The built-in type in which the field's values travel; 0 while unresolved.
    int getBuiltInType() const;
    // -1 scalar or 1 array.
    int getValueRank() const;
    UaUInt32Array getArrayDimensions() const;
    OpcUa_UInt32 getMaxStringLength() const;
    bool isOptional() const;
    bool isAllowSubtypes() const;
    // The attached definitions; empty when none is attached.
    UaEnumDefinition getEnumDefinition() const;
    UaStructureDefinition getStructureDefinition() const;
    UaOptionSetDefinition getOptionSetDefinition() const;
    bool isArrayField() const { return getValueRank() == 1; }
    // The name is empty (a union's "no field selected").
    bool isNull() const;

    // Setters; each gives the field a record of its own first when it is shared.
    void setName(const UaString& name);
    void setDocumentation(const UaLocalizedText& documentation);
    void setArrayDimensions(const UaUInt32Array& arrayDimensions);
    // 1 gives an array; every other value a scalar.
    void setValueRank(int valueRank);
    // A field without DataType also gets the built-in type's own DataType (namespace 0).
    void setBuiltInType(int builtInType);
    // Stores the DataType and derives the built-in type from it (dictionary may be null); when
    // none can be derived the built-in type stays and a warning is traced.
    void setDataTypeId(const UaNodeId& dataTypeId, UaDataTypeDictionary* dictionary);
    // Optional and allow-subtypes exclude each other: setting one clears the other.
    void setOptional(bool isOptional);
    void setAllowSubtypes(bool allowSubtypes);
    // Attach a definition (the other two are emptied) and take over its DataType and built-in type.
    void setStructureDefinition(const UaStructureDefinition& definition);
    void setEnumDefinition(const UaEnumDefinition& definition);
    void setOptionSetDefinition(const UaOptionSetDefinition& definition);

    // The same, written into the record this handle shares: every handle sharing it sees the
    // change. Only while no other thread uses the field.
    void setOptionSetDefinitionInPlace(const UaOptionSetDefinition& definition);
    void setStructureDefinitionInPlace(const UaStructureDefinition& definition);

    // The built-in type of values of a DataType: fixed for the standard types that travel as a
    // built-in type, else by the dictionary's definition of the type; 0 when unknown.
    static int builtInTypeFromDataTypeId(const UaNodeId& dataTypeId, UaDataTypeDictionary* dictionary);
    // Built-in type of an option set's storage code (Byte, UInt16, UInt32, UInt64, ExtensionObject);
    // 0 for an unknown code.
    static int builtInTypeOfOptionSetCode(int code);

    // The shared record, for the type system's own bookkeeping.
    UaStructureFieldPrivate* privateData() const { return d; }

private:
    void detach();
    void attachStructure(const UaStructureDefinition& definition);
    UaStructureFieldPrivate* d; // never null
};

#include <uabase/uastructuredefinition.h>

#endif
