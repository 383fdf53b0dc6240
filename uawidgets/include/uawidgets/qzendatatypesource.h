// Source of data type definitions for the value editors and models.
#pragma once

#include <QMetaType>

#include <uabase/uadatatypedictionary.h>
#include <uabase/uanodeid.h>

class QzenDataTypeSource : public UaDataTypeDictionary
{
public:
    ~QzenDataTypeSource() override {}
    // Built-in type that holds values of the DataType: the id itself for ns=0 ids 1..25, Int32
    // for enumerations, ExtensionObject for structures, unions and structure-based option sets,
    // the storage type for integer option sets; 0 when unknown.
    virtual int builtInType(const UaNodeId& dataTypeId);
};
Q_DECLARE_METATYPE(QzenDataTypeSource*)
