// The data types of one server for generic values: the dictionary lookups plus the built-in type a
// data type is encoded in and an interactive data type choice.
#pragma once

#include <uabase/uadatatypedictionary.h>
#include <uabase/uanodeid.h>

#include <QObject>

class QzenTypeCacheInterface : public UaDataTypeDictionary
{
public:
    // The built-in type (1..25) values of the data type are encoded in; 0 when unknown.
    virtual int builtInType(const UaNodeId& dataTypeId) = 0;
    // Lets the user pick a data type below startTypeId; a null id when cancelled.
    virtual UaNodeId selectDataType(const UaNodeId& startTypeId) = 0;
};

#define QzenTypeCacheInterface_iid "QzenTypeCacheInterface"
Q_DECLARE_INTERFACE(QzenTypeCacheInterface, QzenTypeCacheInterface_iid)
