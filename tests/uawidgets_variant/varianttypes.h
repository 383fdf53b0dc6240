// Data types of the variant model tests: a type cache filled by hand with a point structure,
// its 3-D subtype, a union, an enumeration, option sets of both kinds and a record that uses them
// all; the option sets of the hard values table; and values of them.
#pragma once

#include <uawidgets/qzenvariantmodel.h>

#include <uabase/uaextensionobject.h>

#include <QByteArray>

namespace varianttypes {

class TypeCache : public QzenDataTypeSource
{
public:
    TypeCache();
    ~TypeCache() override;
    int getDefinitionKind(const UaNodeId& id) override { return m_dictionary.getDefinitionKind(id); }
    UaEnumDefinition getEnumDefinition(const UaNodeId& id) override { return m_dictionary.getEnumDefinition(id); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& id) override
    {
        return m_dictionary.getOptionSetDefinition(id);
    }
    UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
    {
        return m_dictionary.getStructureDefinition(id);
    }

private:
    UaDataTypeDictionaryBase m_dictionary;
};

UaStructureDefinition pointType();   // X, Y Double
UaStructureDefinition point3Type();  // X, Y, Z Double
UaStructureDefinition choiceType();  // union of I Int32, S String, P Point, L Double[]
UaOptionSetDefinition flagsType();   // UInt32 bits A, B, C
UaOptionSetDefinition accessType();  // OptionSet structure, bits Read (0) and Write (2)
UaEnumDefinition modeType();         // Off 0, On 1
// Flags (the UInt32 option set), Access (the OptionSet structure), List (Flags[]).
UaStructureDefinition holderType();
// Name String, Count Int32 (optional), Values Double[] (optional), Pos Point, Alt Choice
// (optional), Flags, Access, Points Point[], Mode, Any BaseDataType, Sub Structure with subtypes.
UaStructureDefinition recordType();
int fieldIndex(const char* name); // of the record
// Next: a Structure with subtypes, so that a Chain holds the next Chain in a body of its own.
UaStructureDefinition chainType();
// A Chain value whose links are nested `depth` deep.
UaVariant chain(int depth);

UaVariant point(double x, double y);
UaVariant record(bool withOptionalFields);
UaVariant choice(int switchField);
UaVariant points(int count);
UaVariant choices();
UaVariant flags(OpcUa_UInt32 bits);
UaVariant flagsArray();
UaVariant access(bool writeValid);
// A Holder value with the given binary body.
UaVariant holderBody(const QByteArray& body);
UaVariant accessArray();
UaVariant variantArrayWith(const UaVariant& element);
UaVariant dataValueWith(const UaVariant& value);

UaExtensionObjectValue objectOf(const UaVariant& value);
inline UaExtensionObjectValue readBack(const UaVariant& value) { return objectOf(value); }

} // namespace varianttypes
