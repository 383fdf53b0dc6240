// The rows of the generated standard type tables and the builders that turn a row into a
// registered definition (uastandarddictionary.cpp).
#ifndef UABASE_UASTANDARDDICTIONARY_P_H
#define UABASE_UASTANDARDDICTIONARY_P_H

#include <opcua_platformdefs.h>
#include <uabase/uastandarddictionary.h>

struct UaStdSimpleRow
{
    const char* name;
    OpcUa_UInt32 dataTypeId;
    OpcUa_UInt32 baseType;
    OpcUa_Byte builtInType;
    bool isAbstract;
};

// An enumeration value or an option set bit.
struct UaStdValueRow
{
    const char* name;
    OpcUa_Int32 value;
};

struct UaStdOptionSetRow
{
    const char* name;
    OpcUa_UInt32 dataTypeId;
    int storageCode;
    const UaStdValueRow* bits;
    int bitCount;
};

struct UaStdEnumRow
{
    const char* name;
    OpcUa_UInt32 dataTypeId;
    const char* documentation; // the path of the reference section, "" for none
    const UaStdValueRow* values;
    int valueCount;
};

// Which definition the dictionary attaches to a field of that type.
enum UaStdAttach
{
    UaStdAttach_None,
    UaStdAttach_Enumeration,
    UaStdAttach_OptionSet,
    UaStdAttach_Structure
};

struct UaStdFieldRow
{
    const char* name;
    OpcUa_UInt32 dataType;
    UaStdAttach attach;
    bool isArray;
    bool allowSubtypes;
};

struct UaStdStructureRow
{
    const char* name;
    OpcUa_UInt32 dataTypeId;
    OpcUa_UInt32 binaryEncodingId;
    OpcUa_UInt32 xmlEncodingId;
    OpcUa_UInt32 baseType;
    bool isAbstract;
    const char* documentation; // the path of the reference section, "" for none
    const UaStdFieldRow* fields;
    int fieldCount;
};

void uaStdBuildSimple(const UaStdSimpleRow& row, UaStandardSimpleList& list, UaDataTypeDictionaryBase* dictionary);
void uaStdBuildOptionSet(const UaStdOptionSetRow& row, UaStandardOptionSetList& list, UaDataTypeDictionaryBase* dictionary);
void uaStdBuildEnumeration(const UaStdEnumRow& row, UaStandardEnumList& list, UaDataTypeDictionaryBase* dictionary);
void uaStdBuildStructure(const UaStdStructureRow& row, UaStandardStructureList& list, UaDataTypeDictionaryBase* dictionary);

#endif
