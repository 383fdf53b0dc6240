// Node drops onto the data set tables: the source check shared by the published and subscribed
// tables, the attribute read of the dropped variables (on a worker) and the type texts of fields.
#pragma once

#include <opcua_types.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class PubSubConfigurationData;
class QMimeData;
class QObject;
class QTreeWidget;
class QzenApplicationInterface;

struct QzenDroppedVariable {
    // The node on its server (for reading it) and as the configuration stores it: with the index of
    // its namespace in the configuration's namespace table.
    UaNodeId nodeId;
    UaNodeId storedNodeId;
    QString name;
    int nodeClass = 0;
    UaNodeId dataType;
    OpcUa_Int32 valueRank = -2;
    UaUInt32Array arrayDimensions;
    UaLocalizedText description;
    quint32 accessLevel = 0;
};

// Decodes the drag; binds a configuration without server to the dropped server, asks
// "Server missmatch" (with `mismatchText`) when the servers differ, and takes the server's namespace
// table when the configuration has none. A table the configuration has already (from a file, the
// project or an earlier drop) is kept, since its indices are in use: the dropped nodes' namespaces are
// looked up in it by URI, and those it lacks are appended. False when the drop ends (no data or Abort).
bool pubSubDropSourceCheck(QzenApplicationInterface* application, PubSubConfigurationData* configuration,
    const QMimeData* data, const QString& mismatchText, int* projectServerId, QList<QzenDroppedVariable>* nodes);

// Gives `nodeId`, which has an index of the server's namespace table `serverTable`, the index of the
// same namespace URI in a configuration's table `own` (namespace 0 left out: entry i is index i + 1).
// Namespace 0, and an index beyond the server's table, leave the id as it is. A URI that `own` lacks
// is appended when `append`; false when the id could not be given a configuration index.
bool pubSubConfigurationNamespace(const UaStringArray& serverTable, QStringList* own, bool append, UaNodeId* nodeId);

// Reads DataType, ValueRank, ArrayDimensions, Description and access level of the nodes on the
// worker of the configuration's owner; `done` runs on the GUI thread unless `context` was destroyed
// or the worker closed. Without a session, or when the server's session went meanwhile, the nodes
// are handed on with their attributes unknown (at once, or later).
void pubSubReadVariableAttributes(QzenApplicationInterface* application, PubSubConfigurationData* configuration,
    int projectServerId, const QList<QzenDroppedVariable>& nodes, QObject* context,
    std::function<void(const QList<QzenDroppedVariable>&)> done);

// The name of a built-in data type of namespace 0, else the node id's text form.
QString pubSubDataTypeText(const UaNodeId& dataType);
// The "Data Type" column text of a field: type name, dimensions, maximum string length.
QString pubSubFieldTypeText(
    const OpcUa_FieldMetaData& field, QzenApplicationInterface* application, quint32 projectServerId);

// `name`, or "name_1", "name_2" ... : the first one no row of the table shows in `column`.
QString pubSubUniqueFieldName(const QTreeWidget* table, int column, const QString& name);
