// Structured data types and unions: ordered fields, base type and encodings.
#ifndef UABASE_UASTRUCTUREDEFINITION_H
#define UABASE_UASTRUCTUREDEFINITION_H

#include <uabase/uaabstractdefinition.h>
#include <uabase/uastructurefield.h>
#include <uabase/uastructures.h>

struct _OpcUa_StructureDefinition;
typedef struct _OpcUa_StructureDefinition OpcUa_StructureDefinition;

class UaDataTypeDictionary;

// A structure may contain itself, directly or through other structures (a recursive DataType).
// Such records hold references to each other; when the last handle from outside goes, the whole
// cycle is freed.
class UaStructureDefinition : public UaAbstractDefinition
{
public:
    UaStructureDefinition();
    UaStructureDefinition(const UaStructureDefinition& other);
    // Shares the other definition's record when it is a structure; otherwise this one is empty.
    explicit UaStructureDefinition(const UaAbstractDefinition& other);
    // From the standard StructureDefinition record of a DataType's DataTypeDefinition attribute.
    // The name is "DataTypeDefinition" until the caller sets the browse name. Field types outside
    // namespace 0 stay unresolved until resolveFieldTypes. A field with a value rank other than -1
    // or 1 (a matrix) is kept as a scalar and the definition's supportStatus() becomes
    // BadNotSupported, so that values of it are refused rather than decoded misaligned; so does a
    // StructureType outside 0-4.
    UaStructureDefinition(const OpcUa_StructureDefinition& record, const UaNodeId& dataTypeId);
    ~UaStructureDefinition() override;
    UaStructureDefinition& operator=(const UaStructureDefinition& other);
    // Identity: true when both share one record.
    bool operator==(const UaStructureDefinition& other) const { return d_ptr == other.d_ptr; }
    bool operator!=(const UaStructureDefinition& other) const { return d_ptr != other.d_ptr; }

    UaAbstractDefinitionPrivate* copyPrivateData() const override;
    DefinitionKind getDefinitionKind() const override { return DefinitionKind_Structure; }
    int getChildCount() const override;
    void clear() override;
    // The name is empty.
    bool isEmptyDefinition() const override;

    void setBaseTypeId(const UaNodeId& baseTypeId);
    UaNodeId getBaseTypeId() const;
    void setBinaryEncodingId(const UaNodeId& encodingId);
    UaNodeId getBinaryEncodingId() const;
    void setXmlEncodingId(const UaNodeId& encodingId);
    UaNodeId getXmlEncodingId() const;
    // A union's base type becomes Union (namespace 0, 12756).
    void setUnion(bool isUnion);
    bool isUnion() const;
    bool hasOptionalFields() const;
    // Good, or BadNotSupported when a field has a layout the generic coders cannot follow.
    OpcUa_StatusCode supportStatus() const;

    // A copy of the field; an empty field for an index out of range.
    UaStructureField getField(int index) const;
    // Appends a field (sharing its record).
    void addField(const UaStructureField& field);
    // Replaces the field at that index; false for an index out of range.
    bool setField(int index, const UaStructureField& field);

    // The standard StructureDefinition record into an initialised record (its old content is
    // cleared). BadNotSupported and an empty record when fields mix optional and allow-subtypes,
    // or for an unsupported layout; BadOutOfMemory.
    OpcUa_StatusCode getStructureDefinitionDataType(OpcUa_StructureDefinition& record) const;
    // The same record as a value (which stores itself into an ExtensionObject, variant or data
    // value); the empty value where the record form fails.
    UaStructureDefinitionValue getStructureDefinitionDataType() const;

    // Completes fields whose built-in type is still 0 from the dictionary's definitions. The
    // fields are written into the shared record (every handle sharing it, a copy registered in a
    // dictionary included, sees them): only while no other thread uses the definition.
    void resolveFieldTypes(UaDataTypeDictionary& dictionary);

    // Changes of the shared record for the schema reader, which fills definitions held by its
    // type tables: every handle sharing the record sees them.
    void setUnionInPlace(bool isUnion);
    void setBaseTypeIdInPlace(const UaNodeId& baseTypeId);
    void addFieldInPlace(const UaStructureField& field);
    // Removes every field of that name.
    void removeFieldInPlace(const UaString& name);
    // Marks the shared record as describing a layout that cannot be followed (BadNotSupported),
    // or as usable again (Good).
    void setSupportStatusInPlace(OpcUa_StatusCode status);

    // How many field occurrences reachable from this definition hold this very definition; with
    // cut set those fields lose their structure definition.
    int countSelfReferences(bool cut);
    // The count as last stored (by addField, addFieldInPlace, removeFieldInPlace and
    // resolveFieldTypes).
    int selfReferenceCount() const;

private:
    void storeSelfReferenceCount();
    void appendField(const UaStructureField& field);
};

#endif
