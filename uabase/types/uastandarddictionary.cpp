// The builders of the standard definitions; their rows are generated from the standard's nodeset
// (tools/gen_standard_dictionary.py, uabase/standard_dictionary.cmake).
#include "uastandarddictionary_p.h"

#include <string.h>

#include <uabase/uabase_constants.h>

// Turns rows of the standard type tables into definitions, registers each with the dictionary and
// appends a handle to it to the caller's list. The structure builder also looks up the definitions
// of its fields in that same dictionary while it runs. Types used by a structure should therefore
// be registered before it; a lookup that finds nothing leaves the field without an attached
// definition.
const char* const UaStandardReferenceBase = "https://reference.opcfoundation.org";

namespace
{
// Built on first use, so it does not depend on the initialization order of other statics.
const UaString& emptyText()
{
    static const UaString s_empty("");
    return s_empty;
}

// " *  " and the address of the section that defines the type.
UaLocalizedText documentationText(const char* path)
{
    UaString text(" *  ");
    text += UaString(UaStandardReferenceBase);
    text += UaString(path);
    return UaLocalizedText(emptyText(), text);
}
} // namespace

void uaStdBuildSimple(const UaStdSimpleRow& row, UaStandardSimpleList& list, UaDataTypeDictionaryBase* dictionary)
{
    UaSimpleDefinition* definition = new UaSimpleDefinition();
    definition->setName(UaString(row.name));
    definition->assignBaseType(UaNodeId(row.baseType, 0));
    definition->setDataTypeId(UaNodeId(row.dataTypeId, 0));
    definition->setBuiltInType(row.builtInType);
    definition->setAbstract(row.isAbstract);
    definition->setNamespaceUri(UaBaseConstants::standardNamespaceUri());
    // The handle for the list is taken before the pointer goes to the dictionary, so `definition`
    // is not touched after addDefinition(). The other builders keep the same order.
    const UaSimpleDefinition copy(*definition);
    dictionary->addDefinition(definition, true);
    list.push_back(copy);
}

void uaStdBuildOptionSet(const UaStdOptionSetRow& row, UaStandardOptionSetList& list, UaDataTypeDictionaryBase* dictionary)
{
    // One object serves all rows: name and value are both overwritten on each pass, so nothing
    // carries over from the previous bit.
    UaEnumValue bit;
    UaOptionSetDefinition* definition = new UaOptionSetDefinition();
    definition->setName(UaString(row.name));
    definition->setDataTypeId(UaNodeId(row.dataTypeId, 0));
    definition->setNamespaceUri(UaBaseConstants::standardNamespaceUri());
    definition->setBaseTypeCode(row.storageCode);
    definition->setAbstract(false);
    for (int i = 0; i < row.bitCount; ++i)
    {
        bit.setName(UaString(row.bits[i].name));
        bit.setValue(row.bits[i].value);
        definition->addOptionBit(bit);
    }
    const UaOptionSetDefinition copy(*definition);
    dictionary->addDefinition(definition, true);
    list.push_back(copy);
}

void uaStdBuildEnumeration(const UaStdEnumRow& row, UaStandardEnumList& list, UaDataTypeDictionaryBase* dictionary)
{
    UaEnumValue value;
    UaEnumDefinition* definition = new UaEnumDefinition();
    definition->setName(UaString(row.name));
    definition->setDataTypeId(UaNodeId(row.dataTypeId, 0));
    definition->setNamespaceUri(UaBaseConstants::standardNamespaceUri());
    // The first character is read without a null check: a row without documentation must hold "",
    // not a null pointer.
    if (row.documentation[0] != '\0')
    {
        definition->setDocumentation(documentationText(row.documentation));
    }
    for (int i = 0; i < row.valueCount; ++i)
    {
        // Starts each value from the default state, so that only the name and value of the current
        // row are set.
        value = UaEnumValue();
        value.setName(UaString(row.values[i].name));
        value.setValue(row.values[i].value);
        definition->addEnumValue(value);
    }
    const UaEnumDefinition copy(*definition);
    dictionary->addDefinition(definition, true);
    list.push_back(copy);
}

void uaStdBuildStructure(const UaStdStructureRow& row, UaStandardStructureList& list, UaDataTypeDictionaryBase* dictionary)
{
    UaStructureField field;
    UaStructureDefinition* definition = new UaStructureDefinition();
    definition->setName(UaString(row.name));
    definition->setDataTypeId(UaNodeId(row.dataTypeId, 0));
    definition->setBinaryEncodingId(UaNodeId(row.binaryEncodingId, 0));
    definition->setXmlEncodingId(UaNodeId(row.xmlEncodingId, 0));
    definition->setNamespaceUri(UaBaseConstants::standardNamespaceUri());
    if (row.documentation[0] != '\0')
    {
        definition->setDocumentation(documentationText(row.documentation));
    }
    definition->setBaseTypeId(UaNodeId(row.baseType, 0));
    definition->setAbstract(row.isAbstract);
    for (int i = 0; i < row.fieldCount; ++i)
    {
        const UaStdFieldRow& fieldRow = row.fields[i];
        const UaNodeId dataType(fieldRow.dataType, 0);
        // The reset matters because later settings are conditional: without it, an array or
        // subtype flag or an attached definition of one row would leak into the next field.
        field = UaStructureField();
        field.setName(UaString(fieldRow.name));
        field.setDataTypeId(dataType, dictionary);
        // A definition the dictionary lacks is not attached: the field keeps its DataType.
        switch (fieldRow.attach)
        {
        case UaStdAttach_Enumeration:
        {
            // The lookup uses the dictionary as filled so far; types registered later are not seen
            // by this field.
            const UaEnumDefinition nested = dictionary->getEnumDefinition(dataType);
            if (!nested.isEmptyDefinition())
            {
                field.setEnumDefinition(nested);
            }
            else
            {
                // Enumerations are encoded as Int32, so the field can still be decoded without the
                // names of its values.
                field.setBuiltInType(OpcUaType_Int32);
            }
            break;
        }
        case UaStdAttach_OptionSet:
        {
            const UaOptionSetDefinition nested = dictionary->getOptionSetDefinition(dataType);
            if (!nested.isEmptyDefinition())
            {
                field.setOptionSetDefinition(nested);
            }
            break;
        }
        case UaStdAttach_Structure:
        {
            const UaStructureDefinition nested = dictionary->getStructureDefinition(dataType);
            if (!nested.isEmptyDefinition())
            {
                field.setStructureDefinition(nested);
            }
            else
            {
                // A structure that refers to its own type also comes here unless that type was
                // registered earlier, because its definition is added only after this loop.
                field.setBuiltInType(OpcUaType_ExtensionObject);
            }
            break;
        }
        default:
            break;
        }
        // Scalar rows keep the value rank of a fresh field.
        if (fieldRow.isArray)
        {
            field.setValueRank(1);
        }
        if (fieldRow.allowSubtypes)
        {
            field.setAllowSubtypes(true);
        }
        // Added last, once type, rank and subtype flag are complete.
        definition->addField(field);
    }
    const UaStructureDefinition copy(*definition);
    dictionary->addDefinition(definition, true);
    list.push_back(copy);
}
