// The data types of one server for generic values: the dictionary lookups plus the built-in type a
// data type is encoded in and an interactive data type choice. The server node implements it over
// its type cache: on the GUI thread a type not yet known answers as unknown (empty definition,
// built-in type 0) while the cache reads it on its worker.
#pragma once

#include <uabase/uadatatypedictionary.h>
#include <uabase/uanodeid.h>
#include <uawidgets/qzendatatypesource.h>

#include <QObject>

namespace UaClientSdk {
class UaSession;
}

class QzenTypeCacheInterface : public QzenDataTypeSource
{
public:
    // The built-in type (1..25) values of the data type are encoded in; 0 when unknown.
    int builtInType(const UaNodeId& dataTypeId) override = 0;
    // Lets the user pick a data type below startTypeId; a null id when cancelled.
    virtual UaNodeId selectDataType(const UaNodeId& startTypeId) = 0;

    // A type cache of its own over a session (for tools and tests; the caller deletes it). Thread-safe;
    // lookups on the GUI thread never read, a miss is read on the cache's worker. No data type choice.
    static QzenTypeCacheInterface* create(UaClientSdk::UaSession* session, unsigned int projectServerId);
    // Asks for a data type's definition, those of its structure fields (8 levels deep) and its
    // super types, so that later lookups on the GUI thread find them known. Call it on a worker.
    static void readAhead(UaDataTypeDictionary* types, const UaNodeId& dataTypeId);
};

#define QzenTypeCacheInterface_iid "QzenTypeCacheInterface"
Q_DECLARE_INTERFACE(QzenTypeCacheInterface, QzenTypeCacheInterface_iid)
// Item models hand it out in a role; the value editors take it as a QzenDataTypeSource (the
// application registers the conversion).
Q_DECLARE_METATYPE(QzenTypeCacheInterface*)
