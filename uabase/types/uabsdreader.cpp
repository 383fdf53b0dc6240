// Reader of OPC binary schema type dictionaries.
#include <uabase/uabsdreader.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <opcua_statuscodes.h>
#include <uabase/uabase_constants.h>
#include <uabase/uatrace.h>
#include <uabase/uautf16string.h>
#include <uabase/uaxmltree.h>

namespace
{
const char* const BinarySchemaUri = "http://opcfoundation.org/BinarySchema/";
const char* const TypesDictionaryUri = "http://opcfoundation.org/UA/2008/02/Types.bsd";

// Logs the entry to a scope on construction and the exit on destruction, so early returns are
// traced as well. It keeps the pointer and not a copy, so the name must outlive the object; the
// callers pass string literals.
struct FlowTrace
{
    explicit FlowTrace(const char* name) : m_name(name) { UaTraceLog::logProgramFlow("--> %s", m_name); }
    ~FlowTrace() { UaTraceLog::logProgramFlow("<-- %s", m_name); }
    const char* m_name;
};

// The result tells a missing attribute from one that is present but empty; value is empty in both
// cases. The tree's own call reports success as 0. Callers for which absence has a meaning, such
// as LengthField or SwitchField, depend on this difference.
bool readAttribute(const UaXmlTree& document, const char* name, UaString& value)
{
    UaXmlOwnedString text;
    if (document.attribute(name, text) != 0)
    {
        value = UaString();
        return false;
    }
    value = UaString(text.text());
    return true;
}

// For callers that treat a missing attribute like an empty one.
UaString attributeOrEmpty(const UaXmlTree& document, const char* name)
{
    UaString value;
    readAttribute(document, name, value);
    return value;
}

bool hasAttribute(const UaXmlTree& document, const char* name)
{
    UaString value;
    return readAttribute(document, name, value);
}

// Base-10 number from its leading digits; text without digits gives 0.
long long numberOf(const UaString& text) { return std::strtoll(text.utf8Text(), nullptr, 10); }

bool isElement(const UaXmlTree& document, const char* name)
{
    // The tree may have no current name, and strcmp must not be given a null pointer; such a node
    // matches no element.
    const char* current = document.currentName();
    return current && std::strcmp(current, name) == 0;
}

// The text of a "Documentation" child of the current element, with an empty locale.
UaLocalizedText documentationOf(UaXmlTree& document)
{
    UaLocalizedText documentation;
    // The step back to the parent belongs to a successful step down only, so the cursor ends where
    // it started. Callers rely on that, as they go on to walk the children of the same element.
    if (document.moveToChild("Documentation") == 0)
    {
        UaXmlOwnedString text;
        if (document.content(text) == 0)
        {
            documentation.setFromText(UaString(text.text()));
        }
        document.moveToParent();
    }
    return documentation;
}

// Ties a schema type name to its built-in type number and its data type id. The two numbers differ
// for OptionSet and Union, which travel as built-in type 22 but have ids 12755 and 12756.
// CharArray shares number 12 with String.
struct TypeNameEntry
{
    UaBaseConstants::OpcBinaryTypeName name;
    int builtInType;
    OpcUa_UInt32 dataTypeId;
};

// Types named in the binary schema's own namespace.
const TypeNameEntry s_binarySchemaTypes[] = {
    {UaBaseConstants::OpcBinary_Boolean, 1, 1},      {UaBaseConstants::OpcBinary_SByte, 2, 2},
    {UaBaseConstants::OpcBinary_Byte, 3, 3},         {UaBaseConstants::OpcBinary_Int16, 4, 4},
    {UaBaseConstants::OpcBinary_UInt16, 5, 5},       {UaBaseConstants::OpcBinary_Int32, 6, 6},
    {UaBaseConstants::OpcBinary_UInt32, 7, 7},       {UaBaseConstants::OpcBinary_Int64, 8, 8},
    {UaBaseConstants::OpcBinary_UInt64, 9, 9},       {UaBaseConstants::OpcBinary_Float, 10, 10},
    {UaBaseConstants::OpcBinary_Double, 11, 11},     {UaBaseConstants::OpcBinary_String, 12, 12},
    {UaBaseConstants::OpcBinary_CharArray, 12, 12},  {UaBaseConstants::OpcBinary_DateTime, 13, 13},
    {UaBaseConstants::OpcBinary_Guid, 14, 14},       {UaBaseConstants::OpcBinary_ByteString, 15, 15},
    {UaBaseConstants::OpcBinary_DiagnosticInfo, 25, 25}};

// Types named in the namespace of the standard types.
const TypeNameEntry s_standardTypes[] = {
    {UaBaseConstants::OpcBinary_DiagnosticInfo, 25, 25}, {UaBaseConstants::OpcBinary_DataValue, 23, 23},
    {UaBaseConstants::OpcBinary_ExtensionObject, 22, 22}, {UaBaseConstants::OpcBinary_ExpandedNodeId, 18, 18},
    {UaBaseConstants::OpcBinary_LocalizedText, 21, 21},   {UaBaseConstants::OpcBinary_NodeId, 17, 17},
    {UaBaseConstants::OpcBinary_QualifiedName, 20, 20},   {UaBaseConstants::OpcBinary_StatusCode, 19, 19},
    {UaBaseConstants::OpcBinary_Variant, 24, 24},         {UaBaseConstants::OpcBinary_XmlElement, 16, 16},
    {UaBaseConstants::OpcBinary_OptionSet, 22, 12755},    {UaBaseConstants::OpcBinary_Union, 22, 12756}};

// The table length N is deduced from the argument, so a table can grow without other changes. The
// name must match exactly, and null is returned when no entry has it.
template <size_t N>
const TypeNameEntry* findTypeName(const TypeNameEntry (&table)[N], const UaUtf16String& name)
{
    for (const TypeNameEntry& entry : table)
    {
        if (UaBaseConstants::opcBinaryTypeName(entry.name) == name)
            return &entry;
    }
    return nullptr;
}

// Whether every value of the structure a field holds also holds `target`: the field and the fields
// on the way are neither arrays nor optional. Such a chain back to a structure would never end.
bool holdsInEveryValue(const UaStructureField& field, const UaAbstractDefinitionPrivate* target)
{
    // Open structures wait on a stack instead of being visited by recursion. The seen set is keyed
    // by the address of the private data, so a structure is expanded once and the search ends even
    // if the definitions form a loop that does not pass through target.
    std::vector<UaStructureDefinition> pending;
    std::unordered_set<const UaAbstractDefinitionPrivate*> seen;
    const auto follow = [&](const UaStructureField& f) {
        if (f.isArrayField() || f.isOptional())
            return false;
        // Identity is decided by the private data address and not by name, so two structures of
        // the same name in different namespaces are kept apart.
        const UaStructureDefinition nested = f.getStructureDefinition();
        if (nested.privateData() == target)
            return true;
        // A union holds only the one field it selects, and may select none.
        if (!nested.isEmptyDefinition() && !nested.isUnion() && seen.insert(nested.privateData()).second)
            pending.push_back(nested);
        return false;
    };
    if (follow(field))
        return true;
    while (!pending.empty())
    {
        const UaStructureDefinition structure = pending.back();
        pending.pop_back();
        for (int i = 0; i < structure.getChildCount(); ++i)
        {
            if (follow(structure.getField(i)))
                return true;
        }
    }
    return false;
}

// State of fillStructure while it walks the fields. It starts in Leading and moves once at most:
// to OptionalFields when the leading bits are complete, or to Union when the second field carries
// a SwitchField. A plain structure stays in Leading to the end.
enum FieldMode
{
    Leading,
    OptionalFields,
    Union
};
} // namespace

UaBsdReader::UaBsdReader()
    : binarySchemaNamespaceUri(BinarySchemaUri),
      typesDictionaryNamespaceUri(TypesDictionaryUri),
      uaNamespaceUri(UaBaseConstants::standardNamespaceUri())
{
}

UaBsdReader::~UaBsdReader() {}

// Both readTypes and readDictionary ask this, so a structure left out of the table by the first is
// also skipped by the second and not reported as missing. NodeId, with id 17, gives true in either
// of the two namespaces.
bool UaBsdReader::isBuiltInEncoding(const UaString& targetNamespace, const UaString& name) const
{
    if (targetNamespace != uaNamespaceUri && targetNamespace != typesDictionaryNamespaceUri)
    {
        return false;
    }
    const TypeNameEntry* entry = findTypeName(s_standardTypes, UaUtf16String(name));
    // OptionSet and Union are structures of their own; the others are built-in types.
    return entry && entry->dataTypeId <= 25;
}

// First of two phases: it records names, enumerations and option sets, while the fields of
// structures are left to readDictionary. With the names known beforehand, a field can refer to a
// type defined later in the document. The new table is handed out through the reference parameter.
void UaBsdReader::readTypes(UaXmlTree& document, UaTypeDictionaryTable*& table)
{
    FlowTrace trace("UaBsdReader::readTypes");
    // Read where the cursor stands, so the document must be at its root element on entry.
    const UaString targetNamespace = attributeOrEmpty(document, "TargetNamespace");
    table = new UaTypeDictionaryTable(targetNamespace);
    // Structures first, then enumerations and option sets.
    for (int pass = 0; pass < 2; ++pass)
    {
        document.moveToRoot();
        // A document without children leaves the table empty but not null.
        if (document.moveToFirstChild() != 0)
        {
            break;
        }
        do
        {
            if (pass == 0 && isElement(document, "StructuredType"))
            {
                UaStructureDefinition structure = createStructureDefinition(document);
                if (isBuiltInEncoding(targetNamespace, structure.getName()))
                {
                    UaTraceLog::logData("Structure %s is a built-in type", structure.getName().utf8Text());
                    // In a do-while loop, continue jumps to the condition, so the cursor still
                    // moves to the next sibling. The loops below depend on the same behaviour.
                    continue;
                }
                structure.setNamespaceUri(targetNamespace);
                table->setStructureDefinition(structure);
                UaTraceLog::logData("Structure %s added", structure.getName().utf8Text());
            }
            else if (pass == 1 && isElement(document, "EnumeratedType"))
            {
                if (isOptionSet(document))
                {
                    UaOptionSetDefinition optionSet = readOptionSet(document);
                    optionSet.setNamespaceUri(targetNamespace);
                    table->setOptionSetDefinition(optionSet);
                    UaTraceLog::logData("OptionSet %s added", optionSet.getName().utf8Text());
                }
                else
                {
                    UaEnumDefinition enumeration = readEnumeration(document);
                    enumeration.setNamespaceUri(targetNamespace);
                    table->setEnumDefinition(enumeration);
                    UaTraceLog::logData("Enumeration %s added", enumeration.getName().utf8Text());
                }
            }
        } while (document.moveToNextSibling() == 0);
    }
    document.moveToRoot();
}

bool UaBsdReader::isOptionSet(UaXmlTree& document)
{
    UaString value;
    // A missing attribute, or any text other than exactly "true", makes the type a plain
    // enumeration.
    return readAttribute(document, "IsOptionSet", value) && value == UaString("true");
}

UaEnumDefinition UaBsdReader::readEnumeration(UaXmlTree& document)
{
    FlowTrace trace("UaBsdReader::readEnumeration");
    UaEnumDefinition enumeration;
    enumeration.setName(attributeOrEmpty(document, "Name"));
    enumeration.setDocumentation(documentationOf(document));
    // When there is no child the cursor has not moved down, so this path returns without the
    // moveToParent that the normal path needs. Either way the caller finds it on the
    // EnumeratedType element again and can go on to the next sibling.
    if (document.moveToFirstChild() != 0)
    {
        return enumeration;
    }
    do
    {
        if (!isElement(document, "EnumeratedValue"))
            continue;
        UaEnumValue value;
        value.setName(attributeOrEmpty(document, "Name"));
        UaString number;
        if (!readAttribute(document, "Value", number))
        {
            // Without its number a value cannot be told apart from the others.
            UaTraceLog::logWarning("BsdReader ignores EnumeratedValue %s of %s without attribute \"Value\"",
                                   value.getName().utf8Text(), enumeration.getName().utf8Text());
            continue;
        }
        // An Int32, or its bits written as a UInt32; any other text names no value.
        const char* text = number.utf8Text();
        char* end = nullptr;
        // strtoll sets errno on overflow but does not reset it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        const long long parsed = text ? std::strtoll(text, &end, 10) : 0;
        // An empty text fails because end has not moved, and "12abc" fails because end stops at
        // the "a". Numbers too large for long long show up in errno, the others in the range test.
        if (!text || end == text || *end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > (long long)UINT32_MAX)
        {
            UaTraceLog::logWarning("BsdReader ignores EnumeratedValue %s of %s with Value \"%s\"", value.getName().utf8Text(),
                                   enumeration.getName().utf8Text(), text ? text : "");
            continue;
        }
        // The step through OpcUa_UInt32 keeps the 32 bits as they are: 4294967295 and -1 both
        // become the enumeration value -1.
        value.setValue(static_cast<int>(static_cast<OpcUa_UInt32>(parsed)));
        enumeration.addEnumValue(value);
    } while (document.moveToNextSibling() == 0);
    document.moveToParent();
    return enumeration;
}

UaOptionSetDefinition UaBsdReader::readOptionSet(UaXmlTree& document)
{
    FlowTrace trace("UaBsdReader::readOptionSet");
    UaOptionSetDefinition optionSet;
    optionSet.setName(attributeOrEmpty(document, "Name"));
    UaString lengthText;
    if (readAttribute(document, "LengthInBits", lengthText))
    {
        // The width picks the integer that carries the bits: 16 gives UInt16, and 128 gives the
        // OptionSet structure. A width such as 24, or text without digits, which reads as 0, ends
        // in the last branch.
        const long long length = numberOf(lengthText);
        if (length == 8)
            optionSet.setBaseTypeCode(UaOptionSetDefinition::BaseType_Byte);
        else if (length == 16)
            optionSet.setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt16);
        else if (length == 32)
            optionSet.setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt32);
        else if (length == 64)
            optionSet.setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt64);
        else if (length > 64)
            optionSet.setBaseTypeCode(UaOptionSetDefinition::BaseType_OptionSet);
        else
            optionSet.setBaseTypeCode(-1); // no integer of that size: fields of the type stay unresolved
    }
    else
    {
        // Without the width the base type stays unknown, but the bits are still read and the
        // definition is still returned.
        UaTraceLog::logWarning("BsdReader: OptionSet %s has no attribute \"LengthInBits\"", optionSet.getName().utf8Text());
        optionSet.setBaseTypeCode(-1);
    }
    optionSet.setDocumentation(documentationOf(document));
    if (document.moveToFirstChild() != 0)
    {
        return optionSet;
    }
    // Each value is the mask of one bit: its bit number is the position of that bit. A zero mask
    // (a "None" entry) and masks of several bits name no single bit.
    do
    {
        if (!isElement(document, "EnumeratedValue"))
            continue;
        UaEnumValue bit;
        bit.setName(attributeOrEmpty(document, "Name"));
        UaString maskText;
        if (!readAttribute(document, "Value", maskText))
        {
            UaTraceLog::logWarning("BsdReader ignores EnumeratedValue %s of %s without attribute \"Value\"",
                                   bit.getName().utf8Text(), optionSet.getName().utf8Text());
            continue;
        }
        const char* text = maskText.utf8Text();
        // Blanks are skipped by hand so that a minus sign becomes visible to the test below.
        // strtoull accepts a sign and would turn "-1" into a mask with all 64 bits set; a zero
        // mask is used instead and dropped like any other zero.
        while (*text == ' ')
            ++text;
        const unsigned long long mask = (*text == '-') ? 0 : std::strtoull(text, nullptr, 10);
        // mask & (mask - 1) clears the lowest set bit, so the result is 0 just when a single bit
        // was set. For 8 it is 8 & 7 = 0, which passes; for 6 it is 6 & 5 = 4, which is refused.
        if (mask == 0 || (mask & (mask - 1)) != 0)
        {
            UaTraceLog::logData("OptionSet %s: value %s (%s) names no single bit", optionSet.getName().utf8Text(),
                                bit.getName().utf8Text(), maskText.utf8Text());
            continue;
        }
        int position = 0;
        // Ends because exactly one bit is set. A mask of 8 gives position 3, as 8 >> 3 is 1;
        // without the test above, a zero mask would keep the loop running.
        while ((mask >> position) != 1)
            ++position;
        bit.setValue(position);
        optionSet.addOptionBit(bit);
    } while (document.moveToNextSibling() == 0);
    document.moveToParent();
    return optionSet;
}

// Gives a definition that has a name and perhaps a text but no fields yet. The cursor stays on the
// StructuredType element, which readTypes needs for its walk over the siblings.
UaStructureDefinition UaBsdReader::createStructureDefinition(UaXmlTree& document)
{
    UaStructureDefinition structure;
    structure.setName(attributeOrEmpty(document, "Name"));
    const UaLocalizedText documentation = documentationOf(document);
    if (!documentation.isNull())
    {
        structure.setDocumentation(documentation);
    }
    return structure;
}

// Second phase: fills the structures that readTypes has recorded. The tables of the namespaces
// that fields refer to must have been through readTypes before, or those fields stay unresolved
// and their structures are removed. A null table is looked up by the document's TargetNamespace,
// and an unknown namespace ends the call without changes.
void UaBsdReader::readDictionary(UaXmlTree& document, UaTypeDictionaryTables& tables, UaTypeDictionaryTable* table)
{
    FlowTrace trace("UaBsdReader::readDictionary");
    document.moveToRoot();
    UaString targetNamespace;
    if (table)
    {
        targetNamespace = table->namespaceUri();
    }
    else
    {
        targetNamespace = attributeOrEmpty(document, "TargetNamespace");
        table = tables.findByNamespaceUri(targetNamespace);
        if (!table)
        {
            return;
        }
    }
    UaTraceLog::logInfo("TargetNamespace %s", targetNamespace.utf8Text());
    if (document.moveToFirstChild() != 0)
    {
        return;
    }
    // A name given to two structures names no one layout: both would be filled into one record.
    std::map<std::string, int> uses;
    do
    {
        if (isElement(document, "StructuredType"))
            ++uses[attributeOrEmpty(document, "Name").utf8Text()];
    } while (document.moveToNextSibling() == 0);
    // The count above has left the cursor on the last sibling, so it goes up and down again to
    // start the second walk at the first child.
    document.moveToParent();
    document.moveToFirstChild();
    do
    {
        if (!isElement(document, "StructuredType"))
            continue;
        const UaString name = attributeOrEmpty(document, "Name");
        if (isBuiltInEncoding(targetNamespace, name))
            continue;
        UaStructureDefinition structure = table->getStructureDefinition(name);
        // An empty definition means that the table has no structure of this name, so there is
        // nothing to fill.
        if (structure.isEmptyDefinition())
        {
            UaTraceLog::logError("Structure %s not found", name.utf8Text());
            continue;
        }
        if (uses[name.utf8Text()] > 1)
        {
            UaTraceLog::logWarning("Structure %s is defined more than once", name.utf8Text());
            structure.setSupportStatusInPlace(OpcUa_BadNotSupported);
            table->removeStructureDefinition(structure);
            UaTraceLog::logWarning("Structure %s is removed from dictionary", name.utf8Text());
            continue;
        }
        if (fillStructure(structure, document, tables, table).isNotGood())
        {
            // Structures that use it are no longer complete either (readDictionaries checks them).
            structure.setSupportStatusInPlace(OpcUa_BadNotSupported);
            table->removeStructureDefinition(structure);
            UaTraceLog::logWarning("Structure %s is removed from dictionary", name.utf8Text());
        }
        else
        {
            // Stored again so that lookups for the structures that follow get the one with its
            // fields.
            table->setStructureDefinition(structure);
        }
    } while (document.moveToNextSibling() == 0);
    document.moveToRoot();
}

// Turns the Field elements of one StructuredType into fields of structure. Entries that only
// describe the encoding, namely switch bits, length fields and the switch of a union, are used for
// checks and do not stay as fields. One unsupported field refuses the whole structure, because
// everything after it would be read from the wrong bytes.
UaStatusCode UaBsdReader::fillStructure(UaStructureDefinition& structure, UaXmlTree& document, UaTypeDictionaryTables& tables,
                                        UaTypeDictionaryTable* table)
{
    FlowTrace trace("UaBsdReader::fillStructure");
    const UaString structureName = structure.getName();
    UaString baseType;
    if (readAttribute(document, "BaseType", baseType))
    {
        // evaluateTypeName delivers its result in a field, so a throwaway one is used and just its
        // data type id is kept. A base type that cannot be resolved does not fail the structure.
        UaStructureField scratch;
        bool isBit = false;
        evaluateTypeName(baseType, document, tables, table, isBit, scratch);
        structure.setBaseTypeIdInPlace(scratch.getDataTypeId());
    }

    FieldMode mode = Leading;
    // Total width of the switch bits, reserved ones included. It is tested once after the loop,
    // where it must be 0 or 32.
    long long bitCount = 0;
    // Names of the leading bits in the order of the mask. The optional fields are matched against
    // this list by position.
    std::vector<UaString> switchBits;
    size_t optionalIndex = 0;
    // Union members are numbered from 1 without gaps. In the binary encoding a switch value of 0
    // means that no member is selected.
    long long expectedSwitchValue = 1;
    // Failing checks set this and break instead of returning, so moveToParent still runs and the
    // caller's walk over the structures goes on from the right element.
    bool failed = false;

    if (document.moveToFirstChild() == 0)
    {
        do
        {
            if (!isElement(document, "Field"))
                continue; // Documentation and anything unknown

            UaStructureField field;
            const UaString fieldName = attributeOrEmpty(document, "Name");
            const char* fieldText = fieldName.utf8Text();
            field.setName(fieldName);
            if (hasAttribute(document, "Terminator"))
            {
                UaTraceLog::logWarning("BsdReader cannot not deal with attribute \"Terminator\" in field %s", fieldText);
                failed = true;
                break;
            }
            if (hasAttribute(document, "IsLengthInBytes"))
            {
                UaTraceLog::logWarning("BsdReader cannot not deal with attribute \"IsLengthInBytes\" in field %s", fieldText);
                failed = true;
                break;
            }
            const UaString typeName = attributeOrEmpty(document, "TypeName");
            bool isBit = false;
            // The returned status is not used; an unresolved type shows as built-in type 0, which
            // is tested after the bits have been dealt with.
            evaluateTypeName(typeName, document, tables, table, isBit, field);

            UaString lengthText;
            const bool hasLength = readAttribute(document, "Length", lengthText);
            // A bit adds no field to the structure. It is counted and, while the mask is being
            // collected, recorded by name.
            if (isBit)
            {
                const long long length = hasLength ? numberOf(lengthText) : 1;
                if (length < 0 || length > 32)
                {
                    UaTraceLog::logWarning("Invalid number of bits");
                    failed = true;
                    break;
                }
                if (mode == Leading)
                {
                    if (structure.getChildCount() > 0)
                    {
                        UaTraceLog::logWarning(
                            "BsdReader only supports the DataType Bit at the beginning of a structure definition (type %s, field %s)",
                            structureName.utf8Text(), fieldText);
                        failed = true;
                        break;
                    }
                    switchBits.push_back(fieldName);
                    bitCount += length;
                    // The entry with a Length is taken as the reserved rest of the mask, so it
                    // ends the collection; 32 single bits end it too. Two named bits and a
                    // reserved entry of Length 30 give 1 + 1 + 30 = 32.
                    if (hasLength || bitCount == 32)
                        mode = OptionalFields;
                }
                else if (mode == OptionalFields)
                {
                    if (!hasLength)
                    {
                        UaTraceLog::logWarning(
                            "BsdReader does not support the DataType Bit after an array of bits is set (type %s, field %s)",
                            structureName.utf8Text(), fieldText);
                        failed = true;
                        break;
                    }
                    UaTraceLog::logWarning("BsdReader ignores additions field with attribute \"Length\" in field %s", fieldText);
                    bitCount += length;
                }
                else
                {
                    UaTraceLog::logWarning("BsdReader does not support the DataType Bit within unions (type %s, field %s)",
                                           structureName.utf8Text(), fieldText);
                    failed = true;
                    break;
                }
                continue;
            }

            if (field.getBuiltInType() == 0)
            {
                UaTraceLog::logWarning("BsdReader could not interpret type %s in field %s", typeName.utf8Text(), fieldText);
                failed = true;
                break;
            }
            if (hasLength)
            {
                UaTraceLog::logWarning("BsdReader cannot not deal with attribute \"Length\" in field %s", fieldText);
                failed = true;
                break;
            }
            UaString lengthField;
            if (readAttribute(document, "LengthField", lengthField))
            {
                // The count is read from the Int32 field just before the array; any other field
                // would leave the values read from the wrong bytes.
                const int count = structure.getChildCount();
                const UaStructureField previous = count > 0 ? structure.getField(count - 1) : UaStructureField();
                if (count == 0 || previous.getName() != lengthField || previous.getBuiltInType() != OpcUaType_Int32 ||
                    previous.isArrayField())
                {
                    UaTraceLog::logWarning("BsdReader cannot use \"LengthField\" %s of field %s: it must name the Int32 field just before",
                                           lengthField.utf8Text(), fieldText);
                    failed = true;
                    break;
                }
                // Rank 1 stands for a one-dimensional array. The length field is dropped because
                // the array carries its own count: NoOfItems followed by Items leaves only Items.
                // This happens before the switch checks below, which therefore count fields
                // without it.
                field.setValueRank(1);
                structure.removeFieldInPlace(lengthField);
            }

            UaString switchField;
            const bool hasSwitchField = readAttribute(document, "SwitchField", switchField);
            if (mode == Leading)
            {
                if (hasSwitchField)
                {
                    // Exactly one field may come before the first union member, and that is the
                    // switch itself.
                    if (structure.getChildCount() != 1)
                    {
                        UaTraceLog::logWarning("Attribute \"SwitchField\" not allowed for first field in field %s.", fieldText);
                        failed = true;
                        break;
                    }
                    const UaStructureField first = structure.getField(0);
                    if (first.getBuiltInType() != OpcUaType_UInt32)
                    {
                        UaTraceLog::logWarning("DataType of \"SwitchField\" should be UInt32 in field %s.", fieldText);
                        failed = true;
                        break;
                    }
                    if (first.getName() != switchField)
                    {
                        UaTraceLog::logWarning("\"SwitchField\" should be first field of a structure in field %s.", fieldText);
                        failed = true;
                        break;
                    }
                    // The switch field stays at index 0 for now, as later members compare their
                    // SwitchField with its name. It is removed after the loop.
                    structure.setUnionInPlace(true);
                    mode = Union;
                }
            }
            else if (mode == OptionalFields)
            {
                // A field without SwitchField is mandatory even when a mask exists, and it uses up
                // no bit.
                if (hasSwitchField)
                {
                    // An array shares the switch bit of its length field.
                    const long long index = static_cast<long long>(optionalIndex) - (field.isArrayField() ? 1 : 0);
                    // With the bits A and B, field A tests index 0 and sets optionalIndex to 1.
                    // NoOfB tests index 1 and sets it to 2, and the array B steps back to index 1
                    // and finds the same bit.
                    if (index < 0 || index >= static_cast<long long>(switchBits.size()) ||
                        switchBits[static_cast<size_t>(index)] != switchField)
                    {
                        // A bit out of order would give the field another bit of the mask.
                        UaTraceLog::logWarning("BsdReader cannot not deal with attribute \"SwitchField\" in field %s", fieldText);
                        failed = true;
                        break;
                    }
                    optionalIndex = static_cast<size_t>(index) + 1;
                    field.setOptional(true);
                }
            }
            else
            {
                if (!hasSwitchField)
                {
                    UaTraceLog::logWarning("All fields of a union should have a \"SwitchField\" attribute in field %s.", fieldText);
                    failed = true;
                    break;
                }
                if (structure.getField(0).getName() != switchField)
                {
                    UaTraceLog::logWarning("\"SwitchField\" should be first field of a structure in field %s.", fieldText);
                    failed = true;
                    break;
                }
            }

            UaString switchValueText;
            const bool hasSwitchValue = readAttribute(document, "SwitchValue", switchValueText);
            if (mode == OptionalFields)
            {
                // Presence of an optional field is signalled by a set bit, so 1 is the only value
                // that fits. The attribute may also be left out.
                if (hasSwitchValue && numberOf(switchValueText) != 1)
                {
                    UaTraceLog::logWarning("Attribute \"SwitchValue\" of field %s must be 1", fieldText);
                    failed = true;
                    break;
                }
            }
            else if (mode == Union)
            {
                if (!hasSwitchValue)
                {
                    UaTraceLog::logWarning("Field %s must have attribute \"SwitchValue\"", fieldText);
                    failed = true;
                    break;
                }
                if (field.isArrayField())
                {
                    // An array and its length field carry the same switch value.
                    --expectedSwitchValue;
                }
                // If the first member is an array, its length field matches 1 and raises the
                // expected value to 2. The array lowers it to 1 again, matches, and leaves 2 for
                // the next member.
                if (numberOf(switchValueText) != expectedSwitchValue)
                {
                    UaTraceLog::logWarning("Attribute \"SwitchValue\" of field %s must be %lld", fieldText, expectedSwitchValue);
                    failed = true;
                    break;
                }
                ++expectedSwitchValue;
            }
            else if (hasSwitchValue)
            {
                UaTraceLog::logWarning("BsdReader cannot not deal with attribute \"SwitchValue\" in field %s", fieldText);
                failed = true;
                break;
            }

            UaString switchOperand;
            if (readAttribute(document, "SwitchOperand", switchOperand))
            {
                if (mode == Leading)
                {
                    UaTraceLog::logWarning("BsdReader cannot not deal with attribute \"SwitchOperand\" in field %s", fieldText);
                    failed = true;
                    break;
                }
                // The attribute may be missing; when present it must ask for equality, since the
                // checks above compare the switch with one fixed value.
                if (switchOperand != UaString("Equal"))
                {
                    UaTraceLog::logWarning(
                        "BsdReader cannot not deal with other values than \"Equal\" for attribute \"SwitchOperand\" in field %s",
                        fieldText);
                    failed = true;
                    break;
                }
            }
            if (!structure.isUnion() && !field.isArrayField() && !field.isOptional() && field.getStructureDefinition() == structure)
            {
                // A structure cannot hold itself once in every value: it would never end.
                UaTraceLog::logWarning("Field %s holds its own structure %s", fieldText, structureName.utf8Text());
                failed = true;
                break;
            }
            // Unions are left out of both tests because a union value can select another member or
            // none, so the chain can end there.
            if (!structure.isUnion() && holdsInEveryValue(field, structure.privateData()))
            {
                // Nor through other structures (A holds B, B holds A).
                UaTraceLog::logWarning("Field %s holds its own structure %s through %s", fieldText, structureName.utf8Text(),
                                       field.getStructureDefinition().getName().utf8Text());
                failed = true;
                break;
            }
            // Added only after every check has passed, so getChildCount in the checks above counts
            // the fields before this one.
            structure.addFieldInPlace(field);
        } while (document.moveToNextSibling() == 0);
        document.moveToParent();
    }
    if (failed)
    {
        return OpcUa_BadNotSupported;
    }
    // No bits at all means a structure without a mask. Otherwise the mask must fill a whole
    // UInt32: two named bits without a reserved entry give 2 and are refused.
    if (bitCount > 0 && bitCount != 32)
    {
        UaTraceLog::logWarning("Invalid number of bits");
        return OpcUa_BadNotSupported;
    }
    // The switch tells which member follows and is not a member itself. It could not go earlier,
    // because the loop still needed its name.
    if (structure.isUnion() && structure.getChildCount() > 0)
    {
        structure.removeFieldInPlace(structure.getField(0).getName());
    }
    // The level is tested first so that the texts for the field list are not built when they would
    // not be logged.
    if (UaTraceLog::activeLevel() > 6)
    {
        UaTraceLog::logData("%s%s", structureName.utf8Text(), structure.isUnion() ? " - Union" : "");
        for (int i = 0; i < structure.getChildCount(); ++i)
        {
            const UaStructureField field = structure.getField(i);
            UaTraceLog::logData("    %s [DataTypeId: %s%s%s]", field.getName().utf8Text(), field.getDataTypeId().xmlText().utf8Text(),
                                field.isArrayField() ? ", Array" : "", field.isOptional() ? " - Optional" : "");
        }
    }
    return OpcUa_Good;
}

// Resolves a type name in three steps: the special type Bit, the fixed tables, then the
// dictionaries. The returned status is good on every path, so callers judge the result by isBit
// and by the data type id and built-in type of field, which should be fresh on entry.
UaStatus UaBsdReader::evaluateTypeName(const UaString& typeName, UaXmlTree& document, UaTypeDictionaryTables& tables,
                                       UaTypeDictionaryTable* table, bool& isBit, UaStructureField& field)
{
    FlowTrace trace("UaBsdReader::evaluateTypeName");
    isBit = false;
    const UaUtf16String fullName(typeName);
    const UaUtf16StringList parts = fullName.split(static_cast<OpcUa_UInt16>(':'));
    UaString namespaceUri;
    UaUtf16String localName;
    if (parts.count() == 0)
    {
        UaTraceLog::logError("UaBsdReader::evaluateTypeName: Invalid TypeName %s.", typeName.utf8Text());
    }
    else if (parts.count() == 1)
    {
        // A name without a prefix belongs to the namespace that the document reports for the
        // current element.
        namespaceUri = UaString(document.currentNamespaceUri());
        localName = parts.at(0);
    }
    else
    {
        namespaceUri = UaString(document.namespaceUriOfPrefix(parts.at(0).toUaString().utf8Text()));
        // Cuts after the first colon only: "tns:Point" gives the prefix "tns" and the name
        // "Point", while "a:b:c" gives "a" and "b:c".
        localName = fullName.mid(fullName.indexOf(static_cast<OpcUa_UInt16>(':')) + 1);
    }

    // Tested before the tables because a bit has no data type of its own. The field is left
    // untouched, and the caller counts the bit instead.
    if (namespaceUri == binarySchemaNamespaceUri && localName == UaUtf16String("Bit"))
    {
        isBit = true;
        return OpcUa_Good;
    }
    if (localName.isEmpty())
    {
        UaTraceLog::logError("UaBsdReader::evaluateTypeName: Could not extract valid type from %s", typeName.utf8Text());
    }

    // The namespace decides which table applies. A name missing from its table is not an error
    // yet: the search goes on in the dictionaries, which can define further types in the standard
    // namespace.
    const TypeNameEntry* builtIn = nullptr;
    if (namespaceUri == binarySchemaNamespaceUri)
        builtIn = findTypeName(s_binarySchemaTypes, localName);
    else if (namespaceUri == typesDictionaryNamespaceUri || namespaceUri == uaNamespaceUri)
        builtIn = findTypeName(s_standardTypes, localName);
    if (builtIn)
    {
        field.setDataTypeId(UaNodeId(builtIn->dataTypeId, 0), nullptr);
        field.setBuiltInType(builtIn->builtInType);
    }

    if (field.getDataTypeId().isNullId() && field.getBuiltInType() == 0)
    {
        // The table being filled is used directly when the namespace is its own, so the result
        // does not depend on whether it is already part of tables.
        UaTypeDictionaryTable* searched = (table && table->namespaceUri() == namespaceUri) ? table : tables.findByNamespaceUri(namespaceUri);
        if (!searched)
        {
            UaTraceLog::logError("UaBsdReader::evaluateTypeName: Could not find dictionary data for namespace %s", namespaceUri.utf8Text());
            return OpcUa_Good;
        }
        const UaString name = localName.toUaString();
        // Structures are tried first, then enumerations, then option sets, and the first
        // definition that is not empty wins. The structure found may still lack its fields if its
        // turn in readDictionary has not come.
        const UaStructureDefinition structure = searched->getStructureDefinition(name);
        if (!structure.isEmptyDefinition())
        {
            field.setStructureDefinition(structure);
        }
        else
        {
            const UaEnumDefinition enumeration = searched->getEnumDefinition(name);
            if (!enumeration.isEmptyDefinition())
            {
                field.setEnumDefinition(enumeration);
            }
            else
            {
                const UaOptionSetDefinition optionSet = searched->getOptionSetDefinition(name);
                if (!optionSet.isEmptyDefinition())
                    field.setOptionSetDefinition(optionSet);
            }
        }
    }
    if (field.getDataTypeId().isNullId() && field.getBuiltInType() == 0)
    {
        UaTraceLog::logError("UaBsdReader::evaluateTypeName: Could not determine data type of TypeName %s", typeName.utf8Text());
    }
    return OpcUa_Good;
}
