/*
 * Helpers for the tree views of the configuration editor and for the PubSub elements behind their
 * items. Items carry a typed object pointer in a QVariant under PubSubObjectRole, and the lookup
 * by object compares those variants, while the lookups by name walk the configuration's own
 * containers. Tool buttons are built from a table and carry their type and item as properties, so
 * a click handler can tell what to do and where. The text functions build on each other: a field's
 * text is its type name, then its dimensions, then its length limit. Nothing here keeps state
 * between calls apart from constant tables and the registered meta types.
 */
#include "pubsubconfigtree.h"

#include <app/qzenapplicationinterface.h>
#include <uabase/uanodeid.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QIcon>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

using namespace PubSubBase;

// The strings matter to lookups by type name, so they spell the types as the Q_DECLARE_METATYPE
// lines do, with PubSubBase:: where it belongs, although the using directive would let the
// template arguments go without it.
void PubSubTree::registerTypes()
{
    qRegisterMetaType<PubSubConfigurationData*>("PubSubConfigurationData*");
    qRegisterMetaType<PubSubConnection*>("PubSubBase::PubSubConnection*");
    qRegisterMetaType<ReaderGroup*>("PubSubBase::ReaderGroup*");
    qRegisterMetaType<WriterGroup*>("PubSubBase::WriterGroup*");
    qRegisterMetaType<DataSetReader*>("PubSubBase::DataSetReader*");
    qRegisterMetaType<DataSetWriter*>("PubSubBase::DataSetWriter*");
    qRegisterMetaType<PubSubDomain*>("PubSubDomain*");
    qRegisterMetaType<PubSubApp*>("PubSubApp*");
    qRegisterMetaType<PubDataSet*>("PubDataSet*");
    qRegisterMetaType<SubDataSet*>("SubDataSet*");
    qRegisterMetaType<QTreeWidgetItem*>("QTreeWidgetItem*");
}

// The walk stops as soon as it runs out of parents: two levels up from a child of a top-level item
// goes to that item, then to null. With levels at 0 or below the item itself comes back.
QTreeWidgetItem* PubSubTree::ancestor(QTreeWidgetItem* item, int levels)
{
    for (int i = 0; item && i < levels; ++i) item = item->parent();
    return item;
}

// Looks at direct children only, in column 0. An invalid value is turned away first because it
// would match a child that carries no object, such as a folder.
QTreeWidgetItem* PubSubTree::findChildItemByObject(QTreeWidgetItem* parent, const QVariant& object)
{
    if (!parent || !object.isValid()) return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
    {
        const QVariant child = parent->child(i)->data(0, PubSubObjectRole);
        // Comparing QVariants may convert between types, so the type ids must agree before the
        // values are compared.
        if (child.userType() == object.userType() && child == object) return parent->child(i);
    }
    return nullptr;
}

// The button type is the index into the table, so the order of the rows is part of the contract
// with callers: 1 is the first real row and 18 is Remove. A new row needs the range check below
// raised with it, and inserting one in the middle renumbers the types after it. An unknown type or
// a null item gives null, which callers have to expect.
QToolButton* PubSubTree::createTreeToolButton(int buttonType, QTreeWidgetItem* item, int column)
{
    static const struct {
        const char* tip;
        const char* icon;
    } types[] = {
        {"", ""},
        {QT_TRANSLATE_NOOP("QObject", "Add configuration"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Load configuration from file..."), ":/images/fileopen.png"},
        {QT_TRANSLATE_NOOP("QObject", "Load configuration from server..."), ":/images/server.png"},
        {QT_TRANSLATE_NOOP("QObject", "Save configuration to file"), ":/images/filesave.png"},
        {QT_TRANSLATE_NOOP("QObject", "Save configuration to server"), ":/images/serversave.png"},
        {QT_TRANSLATE_NOOP("QObject", "Details"), ":/images/view.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add Connection"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add ReaderGroup"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add WriterGroup"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add DataSetReader"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add DataSetWriter"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add UDP Multicast Group"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add MQTT Broker"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add communication option"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add UA App"), ":/images/serveradd.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add PubDataSet"), ":/images/baseline_logout_black_24dp.png"},
        {QT_TRANSLATE_NOOP("QObject", "Add SubDataSet"), ":/images/baseline_login_black_24dp.png"},
        {QT_TRANSLATE_NOOP("QObject", "Remove"), ":/images/serverremove.png"},
    };
    // Row 0 is only a filler that makes the types count from 1, so it is refused like any number
    // outside the table.
    if (buttonType < 1 || buttonType > 18 || !item) return nullptr;
    auto* button = new QToolButton;
    // The table holds the untranslated literals; translating here, with the same QObject context
    // they were marked with, gives the tip in the language installed at the time of the call.
    button->setToolTip(QCoreApplication::translate("QObject", types[buttonType].tip));
    const QIcon icon(QString::fromLatin1(types[buttonType].icon));
    button->setIcon(icon);
    // An icon that offers no sizes leaves the button unlimited, as there is no first entry to
    // take.
    const QList<QSize> sizes = icon.availableSizes();
    if (!sizes.isEmpty()) button->setMaximumSize(sizes.first());
    // An item widget that does not fill its background lets the row behind it show through.
    button->setAutoFillBackground(false);
    button->setAutoRaise(true);
    button->setProperty("ButtonType", buttonType);
    // This is a plain pointer that does not follow the item's lifetime, so a handler may use it
    // only while the item exists.
    button->setProperty("TreeWidgetItem", QVariant::fromValue(item));
    // The tree takes ownership of the button here, so the item has to be inserted into a tree
    // before this function is called.
    if (QTreeWidget* tree = item->treeWidget())
        tree->setItemWidget(item, column, button);
    else
        button->deleteLater();
    return button;
}

// The null test sits in the loop condition, so a null configuration simply yields null. If a name
// occurs twice, the element with the lower index wins; the four lookups below work the same way on
// their own containers.
PubSubConnection* PubSubTree::findConnectionByName(PubSubConfiguration* configuration, const UaString& name)
{
    for (OpcUa_Int32 i = 0; configuration && i < configuration->connectionCount(); ++i)
        if (configuration->connectionAt(i)->name() == name) return configuration->connectionAt(i);
    return nullptr;
}

WriterGroup* PubSubTree::findWriterGroupByName(PubSubConnection* connection, const UaString& name)
{
    for (OpcUa_Int32 i = 0; connection && i < connection->writerGroupCount(); ++i)
        if (connection->writerGroupAt(i)->name() == name) return connection->writerGroupAt(i);
    return nullptr;
}

ReaderGroup* PubSubTree::findReaderGroupByName(PubSubConnection* connection, const UaString& name)
{
    for (OpcUa_Int32 i = 0; connection && i < connection->readerGroupCount(); ++i)
        if (connection->readerGroupAt(i)->name() == name) return connection->readerGroupAt(i);
    return nullptr;
}

DataSetWriter* PubSubTree::findDataSetWriterByName(WriterGroup* group, const UaString& name)
{
    for (OpcUa_Int32 i = 0; group && i < group->dataSetWriterCount(); ++i)
        if (group->dataSetWriterAt(i)->name() == name) return group->dataSetWriterAt(i);
    return nullptr;
}

DataSetReader* PubSubTree::findDataSetReaderByName(ReaderGroup* group, const UaString& name)
{
    for (OpcUa_Int32 i = 0; group && i < group->dataSetReaderCount(); ++i)
        if (group->dataSetReaderAt(i)->name() == name) return group->dataSetReaderAt(i);
    return nullptr;
}

// The table is indexed by the numeric id, so its order must not change: id 12 gives String, and a
// null node id, being numeric 0 in namespace 0, gives BaseDataType. Id 26 is past the end and
// falls back to the id's text form.
QString PubSubTree::dataTypeText(const UaNodeId& dataType)
{
    static const char* const names[] = {"BaseDataType", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32",
                                        "UInt32", "Int64", "UInt64", "Float", "Double", "String", "DateTime", "Guid",
                                        "ByteString", "XmlElement", "NodeId", "ExpandedNodeId", "StatusCode",
                                        "QualifiedName", "LocalizedText", "Structure", "DataValue", "BaseDataType",
                                        "DiagnosticInfo"};
    // The identifier kind is tested before the number is read, because a string or GUID id has no
    // numeric part to index with.
    if (dataType.nsIndex() == 0 && dataType.identifierKind() == OpcUa_IdentifierType_Numeric &&
        dataType.numericIdentifier() <= 25)
        return QString::fromLatin1(names[dataType.numericIdentifier()]);
    return Qzen::toQString(dataType.xmlText());
}

// Ranks of 0 and below, scalars among them, give an empty text because the loop does not run. Rank
// 2 with dimensions 3 and 0 gives " [3] [ ]", a length of 0 being shown as open.
QString PubSubTree::fieldDimensionsText(const OpcUa_FieldMetaData& field)
{
    // The rank comes from outside and drives the loop below, so this limit bounds the length of
    // the text.
    if (field.ValueRank > MaxFieldRank) return QStringLiteral(" [rank %1]").arg(field.ValueRank);
    QString text;
    // Lengths are used only if there is one for every rank, which keeps the index below within the
    // array. Rank 2 with a single length of 5 therefore shows " [ ] [ ]".
    const bool dimensions =
        field.ArrayDimensions && field.NoOfArrayDimensions > 0 && field.NoOfArrayDimensions >= field.ValueRank;
    for (OpcUa_Int32 i = 0; i < field.ValueRank; ++i)
    {
        if (dimensions && field.ArrayDimensions[i] != 0)
            text += QStringLiteral(" [%1]").arg(field.ArrayDimensions[i]);
        else
            text += QStringLiteral(" [ ]");
    }
    return text;
}

// A String field of rank 1 without dimensions and with MaxStringLength 32 reads "String [ ] {32}"
// when no application is given. In that case projectServerId is not used.
QString PubSubTree::fieldTypeText(const OpcUa_FieldMetaData& field, QzenApplicationInterface* app,
                                  unsigned int projectServerId)
{
    const UaNodeId dataType(field.DataType);
    QString text = app ? app->nodeDisplayName(projectServerId, dataType, false) : dataTypeText(dataType);
    // Replaces only the type name when the project does not list the server; dimensions and length
    // limit are still appended.
    if (app && !app->projectServerIds().contains(projectServerId)) text = QStringLiteral("Unknown Server");
    text += fieldDimensionsText(field);
    // Only the two built-in ids themselves count here, so a type derived from String shows no
    // limit. A MaxStringLength of 0 is treated as no limit.
    if (dataType.nsIndex() == 0 && dataType.identifierKind() == OpcUa_IdentifierType_Numeric &&
        (dataType.numericIdentifier() == OpcUaType_String || dataType.numericIdentifier() == OpcUaType_ByteString) &&
        field.MaxStringLength != 0)
        text += QStringLiteral(" {%1}").arg(field.MaxStringLength);
    return text;
}

// Collects across all writer groups of the connection, so groups with the ids 3, 1 and 1 together
// give 1, 1, 3. A null connection gives an empty list.
QList<OpcUa_UInt16> PubSubTree::usedDataSetWriterIds(const PubSubConnection* connection)
{
    QList<OpcUa_UInt16> ids;
    for (OpcUa_Int32 g = 0; connection && g < connection->writerGroupCount(); ++g)
    {
        WriterGroup* group = connection->writerGroupAt(g);
        for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w) ids << group->dataSetWriterAt(w)->dataSetWriterId();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Holds one entry per writer group, with no value filtered out, so its length equals the number of
// groups.
QList<OpcUa_UInt16> PubSubTree::usedWriterGroupIds(const PubSubConnection* connection)
{
    QList<OpcUa_UInt16> ids;
    for (OpcUa_Int32 g = 0; connection && g < connection->writerGroupCount(); ++g)
        ids << connection->writerGroupAt(g)->writerGroupId();
    std::sort(ids.begin(), ids.end());
    return ids;
}
