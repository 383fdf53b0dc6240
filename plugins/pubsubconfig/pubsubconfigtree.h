// Tree items of the configuration editor's two views: the item types and add actions, the roles
// that carry them, the pointer types of the items' objects, and the helpers around items (tool
// buttons, lookups by object, the item of an element in the other view) and elements (lookups by
// name, data type texts).
#pragma once

#include "pubsubconfigproject.h"

#include <pubsub/pubsubgroups.h>
#include <uabase/uapubsubstructures.h>

#include <QMetaType>
#include <QTreeWidgetItem>

class QToolButton;
class QzenApplicationInterface;
class UaNodeId;

// The item type under Qt::UserRole of column 0; folders and add items carry 0.
enum PubSubItemType {
    NoItem = 0,
    ConfigurationItem = 1,
    ConnectionItem = 2,
    ReaderGroupItem = 3,
    WriterGroupItem = 4,
    DataSetReaderItem = 5,
    DataSetWriterItem = 6,
    ConfigurationsItem = 7,
    DomainItem = 9,
    AppItem = 10,
    PubDataSetItem = 11,
    SubDataSetItem = 12
};

// The action of an add item (under PubSubAddActionRole), run with the item's parent.
enum PubSubAddAction { NoAddAction = 0, AddMulticastDomain = 1, AddMqttDomain = 2, AddApplication = 3,
                       AddPubDataSet = 4, AddSubDataSet = 5 };

const int PubSubItemTypeRole = Qt::UserRole;
const int PubSubObjectRole = Qt::UserRole + 1;
const int PubSubAddActionRole = Qt::UserRole + 7;

Q_DECLARE_METATYPE(PubSubConfigurationData*)
Q_DECLARE_METATYPE(PubSubBase::PubSubConnection*)
Q_DECLARE_METATYPE(PubSubBase::ReaderGroup*)
Q_DECLARE_METATYPE(PubSubBase::WriterGroup*)
Q_DECLARE_METATYPE(PubSubBase::DataSetReader*)
Q_DECLARE_METATYPE(PubSubBase::DataSetWriter*)
Q_DECLARE_METATYPE(PubSubDomain*)
Q_DECLARE_METATYPE(PubSubApp*)
Q_DECLARE_METATYPE(PubDataSet*)
Q_DECLARE_METATYPE(SubDataSet*)
Q_DECLARE_METATYPE(QTreeWidgetItem*)

namespace PubSubTree {

// Registers the pointer types above under their names (once per process).
void registerTypes();

inline int itemType(const QTreeWidgetItem* item)
{
    return item ? item->data(0, PubSubItemTypeRole).toInt() : NoItem;
}

// The item's object as the pointer type T, or null when the item carries another type or none.
template <typename T>
T* itemObject(const QTreeWidgetItem* item)
{
    if (!item) return nullptr;
    const QVariant value = item->data(0, PubSubObjectRole);
    return value.canConvert<T*>() && value.userType() == qMetaTypeId<T*>() ? value.value<T*>() : nullptr;
}

// The item's object whatever its type (for the project's operations by item type).
void* itemObjectPointer(const QTreeWidgetItem* item);

// The item `levels` levels up (0: the item itself); null when the tree is not that deep.
QTreeWidgetItem* ancestor(QTreeWidgetItem* item, int levels);

// The first child of the parent whose object equals the value.
QTreeWidgetItem* findChildItemByObject(QTreeWidgetItem* parent, const QVariant& object);

// A tool button of the type (1 to 18) placed into the item's cell; it carries "ButtonType" and
// "TreeWidgetItem". The caller connects its clicked().
QToolButton* createTreeToolButton(int buttonType, QTreeWidgetItem* item, int column);

PubSubBase::PubSubConnection* findConnectionByName(PubSubBase::PubSubConfiguration* configuration, const UaString& name);
PubSubBase::WriterGroup* findWriterGroupByName(PubSubBase::PubSubConnection* connection, const UaString& name);
PubSubBase::ReaderGroup* findReaderGroupByName(PubSubBase::PubSubConnection* connection, const UaString& name);
PubSubBase::DataSetWriter* findDataSetWriterByName(PubSubBase::WriterGroup* group, const UaString& name);
PubSubBase::DataSetReader* findDataSetReaderByName(PubSubBase::ReaderGroup* group, const UaString& name);

// The built-in type name of a namespace-0 numeric id up to 25, else the id's text form.
QString dataTypeText(const UaNodeId& dataType);
// The "Data Type" text of a field: the type's name (of the server when an application is given, else
// dataTypeText), " [n]" or " [ ]" per dimension, " {n}" for a bounded String or ByteString.
QString fieldTypeText(const OpcUa_FieldMetaData& field, QzenApplicationInterface* app, unsigned int projectServerId);
// Value ranks above this (from a file or a server) get no per-dimension text or questions.
constexpr OpcUa_Int32 MaxFieldRank = 1024;
// " [n]" or " [ ]" per dimension of the field; " [rank n]" for a rank above MaxFieldRank.
QString fieldDimensionsText(const OpcUa_FieldMetaData& field);

// The ids in use in a connection, sorted ascending (duplicates kept).
QList<OpcUa_UInt16> usedDataSetWriterIds(const PubSubBase::PubSubConnection* connection);
QList<OpcUa_UInt16> usedWriterGroupIds(const PubSubBase::PubSubConnection* connection);

} // namespace PubSubTree
