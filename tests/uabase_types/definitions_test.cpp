// Definition handles: sharing and copy on write, fields, enumerations, option sets, simple types,
// and the conversions to and from the standard records.
#include <gtest/gtest.h>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <opcua_types.h>
#include <uabase/uadatatypedictionary.h>
#include <uabase/uadatavalue.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uasimpledefinition.h>
#include <uabase/uastructuredefinition.h>
#include <uabase/uastructurefield.h>
#include "types_test_util.h"

namespace
{
// One builder serves enumeration values and option bits, because both containers take UaEnumValue.
// In an enumeration the number is the value itself; in an option set it is the number of the bit.
UaEnumValue enumValue(const char* name, int value)
{
    UaEnumValue v;
    v.setName(UaString(name));
    v.setValue(value);
    return v;
}

// Runs the same ownership checks on whichever definition class is given. privateData() is compared
// as a pointer, so equal means two handles share one record, not that two records have equal
// contents. The steps build on each other: a carries the name "A" from the first write until
// clear().
template <class Definition>
void checkSharingAndCopyOnWrite()
{
    Definition a;
    Definition b;
    EXPECT_TRUE(a.isEmptyDefinition());
    EXPECT_TRUE(a.getDataTypeId().isNullId());
    EXPECT_TRUE(a.getName().isZeroLength());
    EXPECT_EQ(a.privateData(), b.privateData()) << "default definitions share the empty record";

    // The first write has to move a to a record of its own. If it wrote through the shared
    // pointer, b and every later default definition would turn out to be named "A".
    a.setName(UaString("A"));
    EXPECT_NE(a.privateData(), b.privateData());
    EXPECT_TRUE(b.isEmptyDefinition());
    EXPECT_TRUE(Definition().isEmptyDefinition()) << "the shared empty record is never written";

    // Copying shares the record; the copy separates at its first write. Renaming the copy to "B"
    // must therefore leave a at "A".
    Definition copy(a);
    EXPECT_EQ(copy.privateData(), a.privateData());
    copy.setName(UaString("B"));
    EXPECT_EQ(a.getName(), UaString("A"));
    EXPECT_EQ(copy.getName(), UaString("B"));

    // Here a is the sole holder of its record, since copy has already separated. An assignment
    // that released the old record before taking the new one would destroy the very data it is
    // about to keep.
    a = a; // self-assignment keeps it
    EXPECT_EQ(a.getName(), UaString("A"));

    a.setDataTypeId(UaNodeId(10, 2));
    a.setNamespaceUri(UaString("urn:x"));
    a.setDocumentation(UaLocalizedText(UaString("en"), UaString("doc")));
    a.setAbstract(true);
    // This handle shares the filled record with a, so clear() must let go of the record instead of
    // wiping it. The checks on before would see empty fields if the shared contents were reset.
    Definition before(a);
    a.clear();
    EXPECT_TRUE(a.isEmptyDefinition());
    EXPECT_EQ(before.getName(), UaString("A"));
    EXPECT_EQ(before.getDataTypeId(), UaNodeId(10, 2));
    EXPECT_EQ(before.getNamespaceUri(), UaString("urn:x"));
    EXPECT_EQ(before.getDocumentation().text(), UaString("doc"));
    EXPECT_TRUE(before.isAbstract());

    // A copy made after a change keeps every field when it is changed in turn.
    Definition changed(before);
    // The rename forces a full clone of a record with several fields set. A member left out when
    // the record is cloned would show up here as a null id, an empty URI or a lost abstract flag.
    changed.setName(UaString("C"));
    EXPECT_EQ(changed.getDataTypeId(), UaNodeId(10, 2));
    EXPECT_EQ(changed.getNamespaceUri(), UaString("urn:x"));
    EXPECT_TRUE(changed.isAbstract());
}
} // namespace

TEST(Definitions, SharingAndCopyOnWriteOfEveryClass)
{
    checkSharingAndCopyOnWrite<UaStructureDefinition>();
    checkSharingAndCopyOnWrite<UaEnumDefinition>();
    checkSharingAndCopyOnWrite<UaOptionSetDefinition>();
    checkSharingAndCopyOnWrite<UaSimpleDefinition>();
}

TEST(Definitions, KindsAndCopiesFromAnotherKind)
{
    UaStructureDefinition structure;
    structure.setName(UaString("S"));
    UaEnumDefinition enumeration;
    enumeration.setName(UaString("E"));
    EXPECT_EQ(DefinitionKind_Structure, structure.getDefinitionKind());
    EXPECT_EQ(DefinitionKind_Enumeration, enumeration.getDefinitionKind());
    EXPECT_EQ(DefinitionKind_OptionSet, UaOptionSetDefinition().getDefinitionKind());
    EXPECT_EQ(DefinitionKind_Simple, UaSimpleDefinition().getDefinitionKind());

    // Going through the base reference exercises the constructor that must look at the kind at run
    // time. When the kinds match, the result shares the record and nothing is cloned.
    const UaAbstractDefinition& abstract = structure;
    EXPECT_EQ(UaStructureDefinition(abstract).privateData(), structure.privateData());
    // Another kind is never taken for this one.
    EXPECT_TRUE(UaEnumDefinition(abstract).isEmptyDefinition());
    // A kind mismatch gives an empty definition and no error, so code converting from the base
    // class has to test isEmptyDefinition() to notice it.
    EXPECT_TRUE(UaStructureDefinition(static_cast<const UaAbstractDefinition&>(enumeration)).isEmptyDefinition());
}

TEST(Definitions, EmptinessRules)
{
    UaStructureDefinition structure;
    // An id alone does not count: a structure with ns=2;i=5 but no name is still reported as
    // empty.
    structure.setDataTypeId(UaNodeId(5, 2));
    EXPECT_TRUE(structure.isEmptyDefinition()) << "a structure is empty while it has no name";
    UaEnumDefinition enumeration;
    enumeration.setName(UaString("E"));
    EXPECT_FALSE(enumeration.isEmptyDefinition());
    UaSimpleDefinition simple;
    EXPECT_TRUE(simple.isEmptyDefinition());
    // For a simple definition the base type is enough to end emptiness, even though no name or
    // DataType id has been set.
    simple.assignBaseType(UaNodeId(12, 0));
    EXPECT_FALSE(simple.isEmptyDefinition());
    UaOptionSetDefinition optionSet;
    // A new option set starts out as the structure-based form, not as one of the integer forms.
    // That default does not count as content, so the definition is still empty.
    EXPECT_EQ(UaOptionSetDefinition::BaseType_OptionSet, optionSet.getBaseTypeCode());
    EXPECT_TRUE(optionSet.isStructureBased());
    EXPECT_TRUE(optionSet.isEmptyDefinition());
    // One bit ends emptiness without a name, so code must not take a non-empty option set to be a
    // named one.
    optionSet.addOptionBit(enumValue("b", 0));
    EXPECT_FALSE(optionSet.isEmptyDefinition());
}

TEST(EnumDefinition, ValuesInOrderReplacedAndLookedUp)
{
    UaEnumDefinition e;
    // Added as 3, 1, 2 on purpose: indexes follow the numeric value and not the order of
    // insertion, so index 0 holds 1 and index 2 holds 3.
    e.addEnumValue(enumValue("three", 3));
    e.addEnumValue(enumValue("one", 1));
    e.addEnumValue(enumValue("two", 2));
    EXPECT_EQ(3, e.getChildCount());
    EXPECT_EQ(1, e.getEnumValue(0).getValue());
    EXPECT_EQ(3, e.getEnumValue(2).getValue());
    // The value is the key. Adding 1 again replaces "one" by "uno" and the count stays at 3.
    e.addEnumValue(enumValue("uno", 1));
    EXPECT_EQ(3, e.getChildCount());
    EXPECT_EQ(UaString("uno"), e.findEnumValue(1).getName());
    // A miss returns an empty entry whose value is 0, which is also a legal enumeration value. The
    // empty name is what tells a miss from a hit, not the number.
    const UaEnumValue absent = e.findEnumValue(9);
    EXPECT_TRUE(absent.getName().isZeroLength());
    EXPECT_EQ(0, absent.getValue());
    // Indexes outside the values give an empty value rather than reading past the end.
    EXPECT_TRUE(e.getEnumValue(3).getName().isZeroLength());
    EXPECT_TRUE(e.getEnumValue(-1).getName().isZeroLength());
}

TEST(EnumDefinition, EnumValueCopiesAreIndependent)
{
    UaEnumValue a = enumValue("a", 1);
    a.setDocumentation(UaLocalizedText(UaString(""), UaString("first")));
    UaEnumValue b(a);
    // Each setter on b has to leave a untouched, including the documentation, which is set on a
    // before the copy and so is present in both at first.
    b.setDocumentation(UaLocalizedText(UaString(""), UaString("second")));
    b.setName(UaString("b"));
    b.setValue(2);
    EXPECT_EQ(UaString("first"), a.getDocumentation().text());
    EXPECT_EQ(UaString("a"), a.getName());
    EXPECT_EQ(1, a.getValue());
}

TEST(EnumDefinition, RecordRoundTrip)
{
    UaEnumDefinition e;
    e.setName(UaString("Colour"));
    UaEnumValue red = enumValue("Red", 2);
    red.setDocumentation(UaLocalizedText(UaString("en"), UaString("warm")));
    e.addEnumValue(red);
    // Added last but sorted first, because the order is signed: -1 comes before 2. That is why
    // Fields[0] below is Blue and Fields[1] is Red.
    e.addEnumValue(enumValue("Blue", -1));

    OpcUa_EnumDefinition record;
    // The caller owns the record: it is initialized before the call fills it and released with the
    // matching Clear at the end of the test.
    OpcUa_EnumDefinition_Initialize(&record);
    ASSERT_EQ(OpcUa_Good, e.getEnumDefinitionDataType(record));
    ASSERT_EQ(2, record.NoOfFields);
    EXPECT_EQ(-1, record.Fields[0].Value);
    EXPECT_EQ(2, record.Fields[1].Value);
    EXPECT_EQ(UaString("Red"), UaString(&record.Fields[1].Name));
    // The definition has no separate display name, so the name is written to DisplayName as well,
    // with an empty locale. The documentation goes to Description.
    EXPECT_EQ(UaString("Red"), UaString(&record.Fields[1].DisplayName.Text));
    EXPECT_TRUE(UaString(&record.Fields[1].DisplayName.Locale).isZeroLength());
    EXPECT_EQ(UaString("warm"), UaString(&record.Fields[1].Description.Text));

    // The record holds 64-bit values, the definition an int. 4294967297 is 2^32 + 1, so the low
    // half is 1 and Blue changes from -1 to 1. It still sorts before Red at 2, which keeps it at
    // index 0.
    record.Fields[0].Value = (1LL << 32) + 1; // cut to its low 32 bits
    const UaEnumDefinition back(record, UaNodeId(7, 2));
    // The record has no place for the type's name, so "Colour" is lost and a fixed name takes its
    // place. The DataType id is not in the record either; it comes from the second constructor
    // argument.
    EXPECT_EQ(UaString("DataTypeDefinition"), back.getName());
    EXPECT_EQ(UaNodeId(7, 2), back.getDataTypeId());
    EXPECT_EQ(1, back.getEnumValue(0).getValue());
    EXPECT_EQ(UaString("Blue"), back.getEnumValue(0).getName());
    EXPECT_EQ(UaString("warm"), back.findEnumValue(2).getDocumentation().text());
    OpcUa_EnumDefinition_Clear(&record);
}

TEST(OptionSetDefinition, BitsStructureFormAndIdentity)
{
    UaOptionSetDefinition o;
    o.setName(UaString("Flags"));
    o.setDataTypeId(UaNodeId(20, 2));
    // Set so that the structure form can be checked for carrying it over. The XML encoding id is
    // left unset and must come out null there.
    o.setBinaryEncodingId(UaNodeId(21, 2));
    o.addOptionBit(enumValue("five", 5));
    o.addOptionBit(enumValue("zero", 0));
    o.addOptionBit(enumValue("three", 3));
    EXPECT_EQ(0, o.getOptionBit(0).getValue());
    EXPECT_EQ(5, o.getOptionBit(2).getValue());
    // Bits are keyed by number just like enumeration values: sorted 0, 3, 5, the entry at index 1
    // is replaced and the count stays at 3.
    o.addOptionBit(enumValue("drei", 3));
    EXPECT_EQ(3, o.getChildCount());
    EXPECT_EQ(UaString("drei"), o.getOptionBit(1).getName());
    // Indexes outside the bits give an empty value, as for enumerations.
    EXPECT_TRUE(o.getOptionBit(3).getName().isZeroLength());
    EXPECT_TRUE(o.getOptionBit(-1).getName().isZeroLength());
    EXPECT_EQ(0, o.getOptionBit(-1).getValue());

    const UaStructureDefinition s = o.toStructureDefinition();
    EXPECT_EQ(UaString("Flags"), s.getName());
    EXPECT_EQ(UaNodeId(20, 2), s.getDataTypeId());
    EXPECT_EQ(UaNodeId(21, 2), s.getBinaryEncodingId());
    EXPECT_TRUE(s.getXmlEncodingId().isNullId());
    // The structure form does not list the bits. Whatever their number, it has two scalar
    // ByteString fields, one for the bits and one telling which of them are valid. The ASSERT
    // guards the indexed loop that follows.
    ASSERT_EQ(2, s.getChildCount());
    const char* names[] = {"Value", "ValidBits"};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(UaString(names[i]), s.getField(i).getName());
        EXPECT_EQ(-1, s.getField(i).getValueRank());
        EXPECT_EQ(OpcUaType_ByteString, s.getField(i).getBuiltInType());
        EXPECT_EQ(UaNodeId(15, 0), s.getField(i).getDataTypeId());
    }

    UaOptionSetDefinition twin;
    twin.addOptionBit(enumValue("zero", 0));
    UaOptionSetDefinition other;
    other.addOptionBit(enumValue("zero", 0));
    // Comparison goes by record identity: twin and other have the same single bit but were built
    // separately, so they differ. A copy that still shares the record compares equal.
    EXPECT_TRUE(twin != other);
    const UaOptionSetDefinition copy(twin);
    EXPECT_FALSE(twin != copy);

    OpcUa_EnumDefinition record;
    OpcUa_EnumDefinition_Initialize(&record);
    // Option sets travel in the same record type as enumerations, with the bit number in Value.
    // Reading it back through this class gives the fixed name "OptionSet" in place of "Flags".
    ASSERT_EQ(OpcUa_Good, o.getEnumDefinitionDataType(record));
    const UaOptionSetDefinition back(record, UaNodeId(20, 2));
    EXPECT_EQ(UaString("OptionSet"), back.getName());
    EXPECT_EQ(3, back.getChildCount());
    EXPECT_EQ(5, back.getOptionBit(2).getValue());
    OpcUa_EnumDefinition_Clear(&record);
}

TEST(SimpleDefinition, BuiltInTypeSurvivesCopyOnWrite)
{
    UaSimpleDefinition s;
    s.setBuiltInType(12);
    s.assignBaseType(UaNodeId(12, 0));
    UaSimpleDefinition copy(s);
    // The rename makes the copy clone its record. The built-in type and base type belong to simple
    // definitions alone, so a clone limited to the common fields would lose them.
    copy.setName(UaString("TimeString"));
    EXPECT_EQ(12, s.getBuiltInType());
    EXPECT_EQ(12, copy.getBuiltInType());
    EXPECT_EQ(UaNodeId(12, 0), copy.getBaseType());
}

TEST(StructureField, DefaultsValueRanksAndFlags)
{
    // Declared before the setters run, so that the messages checked at the end of the test are
    // captured.
    typestest::TraceCapture trace;
    UaStructureField f;
    EXPECT_EQ(-1, f.getValueRank());
    EXPECT_EQ(0, f.getBuiltInType());
    EXPECT_TRUE(f.getDataTypeId().isNullId());
    EXPECT_TRUE(f.getStructureDefinition().isEmptyDefinition());
    EXPECT_TRUE(f.getEnumDefinition().isEmptyDefinition());
    EXPECT_TRUE(f.getOptionSetDefinition().isEmptyDefinition());
    EXPECT_FALSE(f.isOptional());
    EXPECT_FALSE(f.isAllowSubtypes());
    EXPECT_TRUE(f.isNull());

    // Given rank and the rank expected to be stored. Only 1 survives as an array; 2, 0, -2 and -3
    // all become -1. The same field is reused, and the last row leaves it scalar for the
    // isArrayField() check after the loop.
    const struct
    {
        int given;
        int stored;
    } ranks[] = {{2, -1}, {0, -1}, {-2, -1}, {-3, -1}, {1, 1}, {-1, -1}};
    for (const auto& row : ranks)
    {
        f.setValueRank(row.given);
        EXPECT_EQ(row.stored, f.getValueRank()) << row.given;
    }
    EXPECT_FALSE(f.isArrayField());
    f.setValueRank(1);
    EXPECT_TRUE(f.isArrayField());

    // The two flags exclude each other and the later call wins: the setter clears the other flag
    // and traces that it did so. Setting both therefore never leaves both true, whichever comes
    // first.
    f.setAllowSubtypes(true);
    f.setOptional(true);
    EXPECT_TRUE(f.isOptional());
    EXPECT_FALSE(f.isAllowSubtypes());
    EXPECT_TRUE(trace.contains(2, "Reset allowSubtypes because isOptional is set"));
    f.setAllowSubtypes(true);
    EXPECT_FALSE(f.isOptional());
    EXPECT_TRUE(trace.contains(2, "Reset isOptional because allowSubtypes is set"));
}

TEST(StructureField, BuiltInTypesOfDataTypes)
{
    typestest::TraceCapture trace;
    // Numeric ids in namespace 0 and the built-in type each must map to. Some map to themselves,
    // such as 22; others collapse onto a base, such as 290 to 11 or 26, 27 and 28 to 24. A result
    // of 0 means that no built-in type could be found.
    const struct
    {
        OpcUa_UInt32 id;
        int builtIn;
    } rows[] = {{1, 1},       {22, 22},     {23, 23},       {25, 25},        {24, 24},       {26, 24},  {27, 24},
                {28, 24},     {288, 7},     {289, 7},       {290, 11},       {291, 12},      {295, 12}, {12878, 12},
                {12881, 12},  {294, 13},    {30, 15},       {311, 15},       {2003, 15},     {388, 17}, {11737, 9},
                {12755, 22},  {12756, 22},  {0, 0},         {29, 0},         {12877, 0}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.builtIn, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(row.id, 0), nullptr)) << row.id;
    }
    // The numeric part must not be looked at alone: i=6 is built-in type 6 in namespace 0, but the
    // same number in namespace 2 says nothing without a dictionary.
    EXPECT_EQ(0, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(6, 2), nullptr)) << "other namespaces need a dictionary";

    UaStructureField f;
    // On a field without a DataType, this also fills in the namespace 0 id of the same number.
    // Once an id is there it is kept, so after the second call the field holds built-in type 6
    // together with DataType i=12.
    f.setBuiltInType(12);
    EXPECT_EQ(UaNodeId(12, 0), f.getDataTypeId());
    f.setBuiltInType(6);
    EXPECT_EQ(UaNodeId(12, 0), f.getDataTypeId()) << "a DataType is kept";

    UaStructureField g;
    // In this direction the built-in type is derived from the id: 290 gives 11. When the next id
    // cannot be resolved, the id's failure is traced and the 11 from before remains, so a stale
    // built-in type can sit beside a new DataType.
    g.setDataTypeId(UaNodeId(290, 0), nullptr);
    EXPECT_EQ(11, g.getBuiltInType());
    g.setDataTypeId(UaNodeId(12877, 0), nullptr);
    EXPECT_EQ(11, g.getBuiltInType()) << "unresolved: the built-in type stays";
    // The id may be printed with or without its namespace 0 prefix; either form is accepted.
    EXPECT_TRUE(trace.contains(2, "not able to get BuiltInType for DataType ns=0;i=12877") ||
                trace.contains(2, "not able to get BuiltInType for DataType i=12877"));

    UaDataTypeDictionaryBase dictionary;
    // One definition of each kind is registered, so every branch of the dictionary lookup has an
    // entry to find. The test allocates them with new and does not delete them after
    // addDefinition().
    UaEnumDefinition* e = new UaEnumDefinition();
    e->setName(UaString("E"));
    e->setDataTypeId(UaNodeId(3000, 2));
    dictionary.addDefinition(e, false);
    UaOptionSetDefinition* o = new UaOptionSetDefinition();
    o->setName(UaString("O"));
    o->setDataTypeId(UaNodeId(3001, 2));
    o->setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt16);
    dictionary.addDefinition(o, false);
    UaSimpleDefinition* s = new UaSimpleDefinition();
    s->setDataTypeId(UaNodeId(3002, 2));
    s->setBuiltInType(13);
    dictionary.addDefinition(s, false);
    UaStructureDefinition* st = new UaStructureDefinition();
    st->setName(UaString("S"));
    st->setDataTypeId(UaNodeId(3003, 2));
    dictionary.addDefinition(st, false);
    // Each kind answers differently: an enumeration is 6, an option set follows its base type
    // (UInt16 gives 5), a simple definition reports the type stored in it, and a structure is 22.
    // The id 3004 is not registered and gives 0.
    EXPECT_EQ(6, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(3000, 2), &dictionary));
    EXPECT_EQ(5, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(3001, 2), &dictionary));
    EXPECT_EQ(13, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(3002, 2), &dictionary));
    EXPECT_EQ(22, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(3003, 2), &dictionary));
    EXPECT_EQ(0, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(3004, 2), &dictionary));
    // A definition stored without a DataType id answers no field whose DataType is unset.
    UaSimpleDefinition* unnamed = new UaSimpleDefinition();
    // The stored type makes a wrong match visible: if the null id of the query matched the null id
    // of this definition, the result would be 12 and not 0.
    unnamed->setBuiltInType(12);
    dictionary.addDefinition(unnamed, false);
    EXPECT_EQ(0, UaStructureField::builtInTypeFromDataTypeId(UaNodeId(), &dictionary));
}

TEST(StructureField, AttachedDefinitionsExcludeEachOther)
{
    UaStructureDefinition s;
    s.setName(UaString("S"));
    s.setDataTypeId(UaNodeId(1, 2));
    UaEnumDefinition e;
    e.setName(UaString("E"));
    e.setDataTypeId(UaNodeId(2, 2));
    UaOptionSetDefinition o;
    o.setName(UaString("O"));
    o.setDataTypeId(UaNodeId(3, 2));

    UaStructureField f;
    // Attaching a definition sets the field's built-in type and DataType id along with it, so the
    // three stay in step.
    f.setStructureDefinition(s);
    EXPECT_EQ(22, f.getBuiltInType());
    EXPECT_EQ(UaNodeId(1, 2), f.getDataTypeId());
    // Attaching another kind drops the structure and overwrites the DataType id. This differs from
    // setBuiltInType(), which keeps an id that is already there.
    f.setEnumDefinition(e);
    EXPECT_TRUE(f.getStructureDefinition().isEmptyDefinition());
    EXPECT_EQ(6, f.getBuiltInType());
    EXPECT_EQ(UaNodeId(2, 2), f.getDataTypeId());

    // Base type codes of an option set and the built-in type the field takes from them. Codes 0 to
    // 3 are integer forms, 4 is the structure form with 22, and the out-of-range 9 falls back to
    // 6.
    const struct
    {
        int code;
        int builtIn;
    } codes[] = {{0, 3}, {1, 5}, {2, 7}, {3, 9}, {4, 22}, {9, 6}};
    for (const auto& row : codes)
    {
        // Every row starts from a fresh copy of f, which still has the enumeration attached. That
        // shows the option set displacing it, and also that the ordinary setter separates g from
        // the record shared with f.
        UaStructureField g(f);
        o.setBaseTypeCode(row.code);
        g.setOptionSetDefinition(o);
        EXPECT_EQ(row.builtIn, g.getBuiltInType()) << "code " << row.code;
        EXPECT_TRUE(g.getEnumDefinition().isEmptyDefinition());
        EXPECT_EQ(6, f.getBuiltInType()) << "the field copied from is unchanged";
    }

    // In place: every handle sharing the record sees it.
    UaStructureField shared(f);
    o.setBaseTypeCode(2);
    // Unlike setOptionSetDefinition(), this writes without separating first. The call is made on
    // shared, yet f changes too: code 2 turns its built-in type from 6 into 7.
    shared.setOptionSetDefinitionInPlace(o);
    EXPECT_EQ(7, f.getBuiltInType());
    EXPECT_EQ(UaString("O"), f.getOptionSetDefinition().getName());
}

TEST(StructureDefinition, FieldsFlagsAndIdentity)
{
    UaStructureDefinition s;
    s.setName(UaString("S"));
    UaStructureField a;
    a.setName(UaString("a"));
    UaStructureField b;
    b.setName(UaString("b"));
    b.setOptional(true);
    s.addField(a);
    // Fields are not keyed by name, so the second "a" is appended and does not replace the first,
    // unlike enumeration values and option bits.
    s.addField(a);
    EXPECT_EQ(s.getField(0).privateData(), s.getField(1).privateData()) << "the same field copy added twice shares one record";
    EXPECT_FALSE(s.hasOptionalFields());
    s.addField(b);
    EXPECT_TRUE(s.hasOptionalFields());
    // The structure has three fields at this point, so -1 and 3 lie just outside both ends. Each
    // gives a null field.
    EXPECT_TRUE(s.getField(-1).isNull());
    EXPECT_TRUE(s.getField(3).isNull());

    // Removal by name takes out every match: of a, a and b only b is left.
    s.removeFieldInPlace(UaString("a"));
    EXPECT_EQ(1, s.getChildCount());
    s.removeFieldInPlace(UaString("b"));
    // The optional flag follows the fields that remain, so it has to drop again once the last
    // optional field is gone.
    EXPECT_FALSE(s.hasOptionalFields());

    UaStructureDefinition t;
    t.setName(UaString("S"));
    UaStructureDefinition u;
    u.setName(UaString("S"));
    // Equality means sharing a record. Two structures with the same name that were built
    // separately are not equal, while an unchanged copy is.
    EXPECT_FALSE(t == u);
    const UaStructureDefinition copy(t);
    EXPECT_TRUE(t == copy);

    // setUnion() also gives the structure the standard union base type. The in-place variant sets
    // the flag and leaves the base type null, so the two cannot be swapped freely.
    t.setUnion(true);
    EXPECT_EQ(UaNodeId(12756, 0), t.getBaseTypeId());
    u.setUnionInPlace(true);
    EXPECT_TRUE(u.getBaseTypeId().isNullId());
}

TEST(StructureDefinition, AddingACopyOfItselfNeverClosesACycle)
{
    UaStructureDefinition s;
    s.setName(UaString("S"));
    const UaAbstractDefinitionPrivate* before = s.privateData();
    UaStructureField f;
    f.setName(UaString("self"));
    // The field now holds a reference to the record of s, so addField() finds it shared and must
    // clone it first. The clone gets the field, and the field keeps pointing at the old record
    // without fields. Writing in place would make the record refer to itself, and reference
    // counting would never release it.
    f.setStructureDefinition(s);
    s.addField(f);
    // The comparison of addresses is reliable because f keeps the old record alive, so the new one
    // cannot have been given the same address.
    EXPECT_NE(before, s.privateData());
    EXPECT_EQ(0, s.selfReferenceCount());
}

namespace
{
// A StructureDefinition record of the given fields (name, DataType, value rank, dimensions, optional).
struct FieldRow
{
    const char* name;
    UaNodeId dataType;
    OpcUa_Int32 valueRank;
    std::vector<OpcUa_UInt32> dimensions;
    // Written to IsOptional as it stands. What it means depends on the structure type of the
    // record: an optional field in one kind, allowed subtypes in another.
    bool optional;
};

// Initializes the record without releasing anything, so a record that was filled before must be
// cleared first. The structure type is a plain integer so that values outside the enumeration can
// be passed too. The caller releases the result with OpcUa_StructureDefinition_Clear.
void fillRecord(OpcUa_StructureDefinition& record, OpcUa_Int32 structureType, const UaNodeId& base, const std::vector<FieldRow>& rows)
{
    OpcUa_StructureDefinition_Initialize(&record);
    record.StructureType = static_cast<OpcUa_StructureType>(structureType);
    base.copyOut(&record.BaseDataType);
    UaNodeId(99, 2).copyOut(&record.DefaultEncodingId);
    // The arrays and strings are released by the stack's Clear function, so the memory has to come
    // from the stack's allocator and not from new.
    record.Fields = static_cast<OpcUa_StructureField*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(rows.size() * sizeof(OpcUa_StructureField))));
    record.NoOfFields = static_cast<OpcUa_Int32>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        OpcUa_StructureField& f = record.Fields[i];
        // The allocated memory has no defined contents. Initializing each element first keeps the
        // members not set here, and the dimensions of fields without any, valid for the later
        // Clear.
        OpcUa_StructureField_Initialize(&f);
        UaString(rows[i].name).copyOut(&f.Name);
        rows[i].dataType.copyOut(&f.DataType);
        f.ValueRank = rows[i].valueRank;
        f.IsOptional = rows[i].optional ? OpcUa_True : OpcUa_False;
        if (!rows[i].dimensions.empty())
        {
            f.NoOfArrayDimensions = static_cast<OpcUa_Int32>(rows[i].dimensions.size());
            f.ArrayDimensions = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(rows[i].dimensions.size() * 4)));
            for (size_t k = 0; k < rows[i].dimensions.size(); ++k)
                f.ArrayDimensions[k] = rows[i].dimensions[k];
        }
    }
}
} // namespace

TEST(StructureDefinition, FromAndToTheStandardRecord)
{
    typestest::TraceCapture trace;
    OpcUa_StructureDefinition record;
    // Three cases in one record: a scalar, an array with dimensions, and a type from namespace 2
    // that cannot be resolved yet. The base type passed is i=22, yet the definition must report
    // the union base type.
    fillRecord(record, OpcUa_StructureType_Union, UaNodeId(22, 0),
               {{"a", UaNodeId(6, 0), -1, {}, false}, {"b", UaNodeId(12, 0), 1, {2, 3, 4}, false}, {"c", UaNodeId(55, 2), -1, {}, false}});
    const UaStructureDefinition s(record, UaNodeId(98, 2));
    // Cleared before anything is checked, so the definition has to hold copies of its own and must
    // not point into the record.
    OpcUa_StructureDefinition_Clear(&record);
    EXPECT_EQ(UaString("DataTypeDefinition"), s.getName());
    EXPECT_TRUE(s.isUnion());
    EXPECT_EQ(UaNodeId(12756, 0), s.getBaseTypeId());
    EXPECT_EQ(UaNodeId(99, 2), s.getBinaryEncodingId());
    EXPECT_EQ(OpcUa_Good, s.supportStatus());
    ASSERT_EQ(3, s.getChildCount());
    EXPECT_EQ(6, s.getField(0).getBuiltInType());
    EXPECT_TRUE(s.getField(1).isArrayField());
    EXPECT_EQ(3u, s.getField(1).getArrayDimensions().length());
    EXPECT_EQ(0, s.getField(2).getBuiltInType()) << "resolved later through a dictionary";

    OpcUa_StructureDefinition back;
    OpcUa_StructureDefinition_Initialize(&back);
    ASSERT_EQ(OpcUa_Good, s.getStructureDefinitionDataType(back));
    EXPECT_EQ(OpcUa_StructureType_Union, back.StructureType);
    EXPECT_EQ(UaNodeId(12756, 0), UaNodeId(back.BaseDataType));
    ASSERT_EQ(3, back.NoOfFields);
    EXPECT_EQ(1, back.Fields[1].ValueRank);
    EXPECT_EQ(3, back.Fields[1].NoOfArrayDimensions);
    EXPECT_EQ(4u, back.Fields[1].ArrayDimensions[2]);
    OpcUa_StructureDefinition_Clear(&back);

    // Subtyped values: IsOptional means allow-subtypes.
    fillRecord(record, OpcUa_StructureType_StructureWithSubtypedValues, UaNodeId(22, 0), {{"a", UaNodeId(22, 0), -1, {}, true}});
    const UaStructureDefinition subtyped(record, UaNodeId(97, 2));
    OpcUa_StructureDefinition_Clear(&record);
    EXPECT_TRUE(subtyped.getField(0).isAllowSubtypes());
    EXPECT_FALSE(subtyped.getField(0).isOptional());
    OpcUa_StructureDefinition_Initialize(&back);
    ASSERT_EQ(OpcUa_Good, subtyped.getStructureDefinitionDataType(back));
    // The structure type is worked out again from the fields: subtypes allowed on "a" leads back
    // to the subtyped kind, with IsOptional in the record carrying that meaning.
    EXPECT_EQ(OpcUa_StructureType_StructureWithSubtypedValues, back.StructureType);
    EXPECT_EQ(UaNodeId(22, 0), UaNodeId(back.BaseDataType));
    OpcUa_StructureDefinition_Clear(&back);

    // Optional and subtype-allowing fields cannot be one StructureType.
    UaStructureDefinition mixed;
    mixed.setName(UaString("Mixed"));
    UaStructureField optional;
    optional.setName(UaString("o"));
    optional.setOptional(true);
    UaStructureField subtypes;
    subtypes.setName(UaString("s"));
    subtypes.setAllowSubtypes(true);
    mixed.addField(optional);
    mixed.addField(subtypes);
    OpcUa_StructureDefinition_Initialize(&back);
    EXPECT_EQ(OpcUa_BadNotSupported, mixed.getStructureDefinitionDataType(back));
    EXPECT_EQ(0, back.NoOfFields);
    EXPECT_TRUE(trace.contains(1, "Structure contains Fields with allowSubtypes and isOptional"));
    OpcUa_StructureDefinition_Clear(&back);
}

// The record forms as value classes: the enumeration's and the option set's EnumDefinition,
// and the StructureDefinition, which stores itself into a data value as an ExtensionObject.
// A definition the record form refuses gives the empty value.
TEST(DefinitionRecords, ValueFormsEqualTheRecordForms)
{
    UaEnumDefinition e;
    e.addEnumValue(enumValue("Red", 2));
    e.addEnumValue(enumValue("Blue", -1));
    const UaEnumDefinitionValue enumRecord = e.getEnumDefinitionDataType();
    // The value class converts to a pointer to its record, so enumRecord has to stay alive while
    // raw is in use.
    const OpcUa_EnumDefinition* raw = enumRecord;
    ASSERT_EQ(2, raw->NoOfFields);
    EXPECT_EQ(-1, raw->Fields[0].Value);
    EXPECT_EQ(UaString("Red"), UaString(&raw->Fields[1].Name));

    UaOptionSetDefinition o;
    o.addOptionBit(enumValue("five", 5));
    o.addOptionBit(enumValue("zero", 0));
    const UaEnumDefinitionValue bits = o.getEnumDefinitionDataType();
    ASSERT_EQ(2, ((const OpcUa_EnumDefinition*)bits)->NoOfFields);
    EXPECT_EQ(5, ((const OpcUa_EnumDefinition*)bits)->Fields[1].Value);

    OpcUa_StructureDefinition record;
    fillRecord(record, OpcUa_StructureType_Structure, UaNodeId(22, 0),
               {{"a", UaNodeId(6, 0), -1, {}, false}, {"b", UaNodeId(12, 0), 1, {}, false}});
    const UaStructureDefinition s(record, UaNodeId(98, 2));
    OpcUa_StructureDefinition_Clear(&record);
    const UaStructureDefinitionValue structureRecord = s.getStructureDefinitionDataType();
    EXPECT_EQ(OpcUa_StructureType_Structure, structureRecord.structureType());
    UaStructureFieldDataTypes fields;
    structureRecord.fields(fields);
    ASSERT_EQ(2u, fields.length());
    EXPECT_EQ(UaString("b"), UaString(&fields[1].Name));
    UaDataValue stored;
    ASSERT_EQ(OpcUa_Good, structureRecord.toDataValue(stored, OpcUa_False));
    const OpcUa_Variant* value = stored.value();
    // The variant's value is a union, so the type is asserted before the ExtensionObject member is
    // read, and the pointer before it is followed.
    ASSERT_EQ(OpcUaType_ExtensionObject, value->Datatype);
    ASSERT_NE(nullptr, value->Value.ExtensionObject);
    EXPECT_EQ(&OpcUa_StructureDefinition_EncodeableType, value->Value.ExtensionObject->Body.EncodeableObject.Type);

    typestest::TraceCapture trace;
    UaStructureDefinition mixed;
    UaStructureField optional;
    optional.setName(UaString("o"));
    optional.setOptional(true);
    UaStructureField subtypes;
    subtypes.setName(UaString("s"));
    subtypes.setAllowSubtypes(true);
    mixed.addField(optional);
    mixed.addField(subtypes);
    // This overload returns no status; a refused definition shows up as a record without fields.
    // The temporary lives until the end of the full expression, which is long enough to read
    // NoOfFields through the pointer.
    EXPECT_EQ(0, ((const OpcUa_StructureDefinition*)mixed.getStructureDefinitionDataType())->NoOfFields);
}

// Records as a server sends them in a DataTypeDefinition attribute, one row each.
TEST(StructureDefinition, RecordsOfAServerEdgeCases)
{
    struct Row
    {
        const char* what;
        OpcUa_Int32 structureType;
        std::vector<FieldRow> fields;
        // Expected both from supportStatus() and, when it is bad, from writing the definition back
        // to a record.
        OpcUa_StatusCode support;
        bool isUnion;
        bool optional;      // of field 0
        bool allowSubtypes; // of field 0
    };
    const Row rows[] = {
        {"structure", OpcUa_StructureType_Structure, {{"a", UaNodeId(6, 0), -1, {}, false}}, OpcUa_Good, false, false, false},
        {"optional fields", OpcUa_StructureType_StructureWithOptionalFields, {{"a", UaNodeId(6, 0), -1, {}, true}}, OpcUa_Good, false,
         true, false},
        {"union", OpcUa_StructureType_Union, {{"a", UaNodeId(6, 0), -1, {}, false}}, OpcUa_Good, true, false, false},
        {"subtyped structure", OpcUa_StructureType_StructureWithSubtypedValues, {{"a", UaNodeId(22, 0), -1, {}, true}}, OpcUa_Good,
         false, false, true},
        {"subtyped union", OpcUa_StructureType_UnionWithSubtypedValues, {{"a", UaNodeId(22, 0), -1, {}, true}}, OpcUa_Good, true,
         false, true},
        {"matrix field", OpcUa_StructureType_Structure, {{"m", UaNodeId(11, 0), 2, {2, 2}, false}}, OpcUa_BadNotSupported, false,
         false, false},
        // A kind of structure this client does not know: its values have no known layout.
        {"structure type 5", 5, {{"a", UaNodeId(6, 0), -1, {}, false}}, OpcUa_BadNotSupported, false, false, false},
        {"structure type -1", -1, {{"a", UaNodeId(6, 0), -1, {}, false}}, OpcUa_BadNotSupported, false, false, false},
        {"no fields", OpcUa_StructureType_Structure, {}, OpcUa_Good, false, false, false},
    };
    typestest::TraceCapture trace;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        OpcUa_StructureDefinition record;
        fillRecord(record, row.structureType, UaNodeId(22, 0), row.fields);
        const UaStructureDefinition s(record, UaNodeId(95, 2));
        OpcUa_StructureDefinition_Clear(&record);
        EXPECT_FALSE(s.isEmptyDefinition());
        EXPECT_EQ(row.support, s.supportStatus());
        EXPECT_EQ(row.isUnion, s.isUnion());
        // The count is asserted before field 0 is read. A failure here leaves the whole test, so
        // the remaining rows are not run.
        ASSERT_EQ(static_cast<int>(row.fields.size()), s.getChildCount());
        if (!row.fields.empty())
        {
            EXPECT_EQ(row.optional, s.getField(0).isOptional());
            EXPECT_EQ(row.allowSubtypes, s.getField(0).isAllowSubtypes());
        }
        OpcUa_StructureDefinition back;
        OpcUa_StructureDefinition_Initialize(&back);
        const OpcUa_StatusCode written = s.getStructureDefinitionDataType(back);
        // A supported record must return with the structure type it came with, subtyped unions
        // included. An unsupported one must be refused with the same status and without fields, so
        // that nobody takes a partial record for a complete one.
        if (row.support == OpcUa_Good)
        {
            EXPECT_EQ(OpcUa_Good, written);
            EXPECT_EQ(row.structureType, static_cast<OpcUa_Int32>(back.StructureType)) << "written back as it came";
        }
        else
        {
            EXPECT_EQ(row.support, written);
            EXPECT_EQ(0, back.NoOfFields) << "no partial record";
        }
        OpcUa_StructureDefinition_Clear(&back);
    }
}

TEST(StructureDefinition, MatrixFieldsMakeTheStructureUnsupported)
{
    typestest::TraceCapture trace;
    // All the ranks other than 1 and -1 that are tried here, including 0 and the negative ones. A
    // field stores each of them as -1, so the structure has to judge the rank from the record;
    // going by the stored field it would look like a plain scalar.
    for (OpcUa_Int32 rank : {2, 3, 0, -2, -3})
    {
        OpcUa_StructureDefinition record;
        fillRecord(record, OpcUa_StructureType_Structure, UaNodeId(22, 0),
                   {{"before", UaNodeId(6, 0), -1, {}, false}, {"matrix", UaNodeId(11, 0), rank, {2, 2}, false}});
        const UaStructureDefinition s(record, UaNodeId(96, 2));
        OpcUa_StructureDefinition_Clear(&record);
        // The field is kept for display, but no value of the structure can be laid out from it.
        EXPECT_EQ(2, s.getChildCount());
        EXPECT_EQ(OpcUa_BadNotSupported, s.supportStatus()) << rank;
        OpcUa_StructureDefinition back;
        OpcUa_StructureDefinition_Initialize(&back);
        EXPECT_EQ(OpcUa_BadNotSupported, s.getStructureDefinitionDataType(back)) << "never written back as a scalar";
        OpcUa_StructureDefinition_Clear(&back);
    }
    EXPECT_TRUE(trace.contains(1, "field with ValueRank > 1 not supported"));
}

TEST(StructureDefinition, ResolveFieldTypesThroughADictionary)
{
    UaDataTypeDictionaryBase dictionary;
    UaEnumDefinition* e = new UaEnumDefinition();
    e->setName(UaString("E"));
    e->setDataTypeId(UaNodeId(50, 2));
    dictionary.addDefinition(e, true);
    UaOptionSetDefinition* o = new UaOptionSetDefinition();
    o->setName(UaString("O"));
    o->setDataTypeId(UaNodeId(51, 2));
    // Code 0 is the smallest integer form, which is why the field "o" is expected to resolve to
    // built-in type 3 below.
    o->setBaseTypeCode(0);
    dictionary.addDefinition(o, true);
    UaSimpleDefinition* simple = new UaSimpleDefinition();
    simple->setDataTypeId(UaNodeId(52, 2));
    simple->setBuiltInType(12);
    dictionary.addDefinition(simple, true);
    UaStructureDefinition* inner = new UaStructureDefinition();
    inner->setName(UaString("Inner"));
    inner->setDataTypeId(UaNodeId(53, 2));
    dictionary.addDefinition(inner, true);

    OpcUa_StructureDefinition record;
    // All field types are in namespace 2, so none has a built-in type when the record is read. The
    // last one, i=54, is not registered and shows what happens to a field that cannot be resolved.
    fillRecord(record, OpcUa_StructureType_Structure, UaNodeId(22, 0),
               {{"e", UaNodeId(50, 2), -1, {}, false},
                {"o", UaNodeId(51, 2), -1, {}, false},
                {"s", UaNodeId(52, 2), -1, {}, false},
                {"i", UaNodeId(53, 2), -1, {}, false},
                {"unknown", UaNodeId(54, 2), -1, {}, false}});
    UaStructureDefinition* outer = new UaStructureDefinition(record, UaNodeId(60, 2));
    OpcUa_StructureDefinition_Clear(&record);
    outer->setName(UaString("Outer"));
    // Taken after the rename and before registration, so that both handles share the final record.
    // Renaming outer later would have separated it from this handle.
    UaStructureDefinition handle(*outer);
    dictionary.addDefinition(outer, true);

    handle.resolveFieldTypes(dictionary);
    // Written into the shared record: the registered copy sees it too.
    const UaStructureDefinition registered = dictionary.getStructureDefinition(UaNodeId(60, 2));
    // Asserted first, because the checks below prove a write into the shared record only if both
    // handles still point to it. A resolve that cloned first would leave the registered definition
    // unresolved.
    ASSERT_EQ(registered.privateData(), handle.privateData());
    EXPECT_EQ(6, registered.getField(0).getBuiltInType());
    EXPECT_EQ(UaString("E"), registered.getField(0).getEnumDefinition().getName());
    EXPECT_EQ(3, registered.getField(1).getBuiltInType());
    EXPECT_EQ(12, registered.getField(2).getBuiltInType());
    EXPECT_EQ(UaString("Inner"), registered.getField(3).getStructureDefinition().getName());
    // A type the dictionary does not know stays at 0 and does not keep the other fields from being
    // resolved.
    EXPECT_EQ(0, registered.getField(4).getBuiltInType());
}
