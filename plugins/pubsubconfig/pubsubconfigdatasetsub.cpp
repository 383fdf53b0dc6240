/*
 * Lets the user choose where the values received by one DataSetReader go: each field to a server
 * Variable, or the whole data set to a mirror object. load() builds one row per metadata field,
 * and a row carries two record pointers, the stored target under ColNumber and the working copy
 * under ColOverride. Edits and drops change cell texts and working copies; apply() writes them to
 * the reader and empties the table, so a load() has to follow. A drop finishes only after its
 * Variable's attributes were read, so finishDrop() looks the row up again. pendingEdits() and
 * restoreEdits() carry unapplied edits across a reload.
 */
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigdatasetvalue.h"
#include "pubsubconfigpage_datasetreader.h"
#include "pubsubconfigpage_readergroup.h"
#include "pubsubconfigurationdata.h"

#include <app/qzenattributeids.h>
#include <app/qzenapplicationinterface.h>
#include <app/qzennodedragdata.h>
#include <pubsub/pubsubgroups.h>
#include <uabase/uaguid.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QHash>
#include <QMimeData>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <opcua_memory.h>

#include <cstring>
#include <utility>

using namespace PubSubBase;

namespace {

// The server's DataType id with the index of its namespace in the configuration's table; false when
// that table lacks the namespace. Namespace 0, or a server without session, keeps the id as it is.
bool configurationDataType(QzenApplicationInterface* application, const PubSubConfigurationData* configuration,
                           int serverId, UaNodeId* dataType)
{
    // Only an index above 0 needs translating, so a session is looked up just for those; without
    // one the server table stays empty. The stored namespaces go into a local list, so the
    // configuration's own table cannot change here. dataType is both input and result.
    const OpcUa_UInt16 ns = dataType->nsIndex();
    UaClientSdk::UaSession* session = ns > 0 && application ? application->session(unsigned(serverId)) : nullptr;
    const UaStringArray serverTable = session ? session->namespaceTable() : UaStringArray();
    QStringList own;
    const UaStringArray stored = configuration->namespaceArray();
    for (OpcUa_UInt32 i = 0; i < stored.length(); ++i) own << Qzen::toQString(stored[i]);
    return pubSubConfigurationNamespace(serverTable, &own, false, dataType);
}

// Reads a record pointer from a cell. The type id is compared first, so a cell without the role,
// or with a pointer of another type, gives null. The row does not own what it points at.
template <typename T>
T* rowPointer(const QTreeWidgetItem* item, int column, int role)
{
    const QVariant data = item->data(column, role);
    return data.userType() == qMetaTypeId<T*>() ? data.value<T*>() : nullptr;
}

// new leaves the members of this plain C struct unset, so it is initialized before anyone can
// clear or copy it. Pair with deleteTarget().
OpcUa_FieldTargetDataType* newTarget()
{
    auto* target = new OpcUa_FieldTargetDataType;
    OpcUa_FieldTargetDataType_Initialize(target);
    return target;
}

// Clear frees what the members own, such as the string of a NodeId or the array of a Variant;
// delete then frees the struct, which came from new.
void deleteTarget(OpcUa_FieldTargetDataType* target)
{
    OpcUa_FieldTargetDataType_Clear(target);
    delete target;
}

// The bytes are copied, so the key outlives the record. A Guid has no padding (4 + 2 + 2 + 8 = 16
// bytes), so equal ids give equal keys.
QByteArray guidKey(const OpcUa_Guid& id)
{
    return QByteArray(reinterpret_cast<const char*>(&id), int(sizeof(OpcUa_Guid)));
}

// True when every id is set and no two are equal.
template <typename T, typename IdOf>
bool idsNameEachOne(const T* items, OpcUa_Int32 count, IdOf idOf)
{
    // Ids 1, 2, 3 pass; 1, 2, 1 fail at the third item, and a null id fails at once. An empty
    // array passes.
    QSet<QByteArray> seen;
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        const OpcUa_Guid& id = idOf(items[i]);
        if (UaGuid(id).isNull()) return false;
        const QByteArray key = guidKey(id);
        if (seen.contains(key)) return false;
        seen.insert(key);
    }
    return true;
}

const OpcUa_Guid& fieldId(const OpcUa_FieldMetaData& field)
{
    return field.DataSetFieldId;
}

const OpcUa_Guid& targetFieldId(const OpcUa_FieldTargetDataType& target)
{
    return target.DataSetFieldId;
}

// The target entry of each field. Entries name their field by DataSetFieldId; when an id on either
// side is null or repeated the ids name nothing, and entry k belongs to field k (other tools write
// such files and map by position).
QVector<OpcUa_FieldTargetDataType*> targetsOfFields(const OpcUa_DataSetMetaDataType& metaData,
                                                    OpcUa_TargetVariablesDataType* targets)
{
    // One slot per field, null until an entry is found; missing Fields or a negative count give no
    // slots. The pointers lead into the targets' own array and hold only while that array lives.
    QVector<OpcUa_FieldTargetDataType*> result(metaData.Fields ? qMax(metaData.NoOfFields, 0) : 0, nullptr);
    if (!targets || targets->NoOfTargetVariables <= 0 || !targets->TargetVariables) return result;
    const OpcUa_Int32 count = targets->NoOfTargetVariables;
    // Both sides must qualify before ids are used. With fields A, B and entries B, A, field 0 gets
    // entry 1; with entries A, A the ids are ignored and field 0 gets entry 0.
    if (!idsNameEachOne(metaData.Fields, OpcUa_Int32(result.size()), fieldId)
        || !idsNameEachOne(targets->TargetVariables, count, targetFieldId))
    {
        // The shorter side ends the loop: three fields and two entries leave the third field null.
        for (int i = 0; i < result.size() && i < count; ++i) result[i] = &targets->TargetVariables[i];
        return result;
    }
    QHash<QByteArray, OpcUa_FieldTargetDataType*> byId;
    for (OpcUa_Int32 k = 0; k < count; ++k)
        byId.insert(guidKey(targets->TargetVariables[k].DataSetFieldId), &targets->TargetVariables[k]);
    // A field whose id no entry has gets null from value(); an entry whose id no field has is not
    // returned.
    for (int i = 0; i < result.size(); ++i) result[i] = byId.value(guidKey(metaData.Fields[i].DataSetFieldId));
    return result;
}

} // namespace

// Builds the controls first and connects them at the end, so filling the combo box here cannot
// call sltTypeChanged() while the tree does not exist yet.
QzenSubDatasetWidget::QzenSubDatasetWidget(QWidget* parent) : QWidget(parent)
{
    registerPubSubDataSetMetaTypes();
    setObjectName(QStringLiteral("QzenSubDatasetWidget"));
    setWindowTitle(tr("Form"));
    resize(400, 300);
    m_verticalLayout = new QVBoxLayout(this);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout->setSpacing(0);
    m_verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_horizontalLayout = new QHBoxLayout;
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_enabledButton = createDataSetEnabledButton(this, tr("Enable/Disable"));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("name_lineEdit"));
    m_nameEdit->setToolTip(tr("DataSet Reader Name"));
    // Stays hidden until setName() is called; pendingEdits() reports no name edit while it is
    // hidden.
    m_nameEdit->hide();
    m_comboBox = new QComboBox(this);
    m_comboBox->setObjectName(QStringLiteral("comboBox"));
    // The order counts: index 0 and index 1 are what load(), showKind(), isTargetVariables() and
    // isMirror() work with.
    m_comboBox->addItems({tr("Target Variables"), tr("DataSet Mirror")});
    m_comboBox->setToolTip(tr("Type of Subscribed DataSet"));
    m_parentNodeNameEdit = new QLineEdit(this);
    m_parentNodeNameEdit->setObjectName(QStringLiteral("parentNodeName_lineEdit"));
    m_parentNodeNameEdit->setToolTip(tr("Name of the DataSet Mirror Object"));
    m_parentNodeNameEdit->hide();
    m_detailsButton = createDataSetDetailsButton(this, tr("DataSet Reader and Reader Group Properties..."));
    m_horizontalLayout->addWidget(m_enabledButton);
    m_horizontalLayout->addWidget(m_nameEdit);
    m_horizontalLayout->addWidget(m_comboBox);
    m_horizontalLayout->addWidget(m_parentNodeNameEdit);
    m_horizontalLayout->addWidget(m_detailsButton);
    m_horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_verticalLayout->addLayout(m_horizontalLayout);

    m_treeWidget = new QTreeWidget(this);
    setUpDataSetTree(m_treeWidget,
                     {tr("#"), tr("Field ID"), tr("Field Name"), tr("Data Type"), tr("Target Variable NodeId"),
                      tr("Override Value Handling")},
                     ColFieldId, this);
    // The delegates get this widget as parent because a Qt view does not take ownership of its
    // delegates.
    for (int column : {ColNumber, ColFieldId, ColName, ColDataType})
        m_treeWidget->setItemDelegateForColumn(column, new QzenPubSubDelegate(QzenPubSubDelegate::NoEditor, this));
    m_treeWidget->setItemDelegateForColumn(ColNodeId, new QzenPubSubDelegate(QzenPubSubDelegate::TargetNodeId, this));
    m_treeWidget->setItemDelegateForColumn(ColOverride,
                                           new QzenPubSubDelegate(QzenPubSubDelegate::OverrideValue, this));
    m_verticalLayout->addWidget(m_treeWidget);

    connect(m_enabledButton, &QToolButton::clicked, this, &QzenSubDatasetWidget::sltDataSetChanged);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &QzenSubDatasetWidget::nameChanged);
    // Qt calls slots in the order they were connected, so the columns already fit the new kind
    // when listeners hear dataSetChanged().
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenSubDatasetWidget::sltTypeChanged);
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenSubDatasetWidget::dataSetChanged);
    connect(m_parentNodeNameEdit, &QLineEdit::textChanged, this, &QzenSubDatasetWidget::dataSetChanged);
    connect(m_detailsButton, &QToolButton::clicked, this, &QzenSubDatasetWidget::sltShowDetails);
    connect(m_treeWidget, &QTreeWidget::customContextMenuRequested, this, &QzenSubDatasetWidget::sltContextMenu);
    QAbstractItemModel* model = m_treeWidget->model();
    // Changes made by code are reported as well: filling the table in load() also emits
    // dataSetChanged(), not only an edit by the user.
    connect(model, &QAbstractItemModel::rowsInserted, this, &QzenSubDatasetWidget::dataSetChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QzenSubDatasetWidget::dataSetChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &QzenSubDatasetWidget::dataSetChanged);
    for (int column = 0; column < ColOverride; ++column) m_treeWidget->resizeColumnToContents(column);
}

// The rows go first, since they hold raw pointers to the records freed next.
QzenSubDatasetWidget::~QzenSubDatasetWidget()
{
    m_treeWidget->clear();
    releaseRecords();
}

// Frees the working copies and the records made for fields without a target. Entries owned by the
// reader are not in this list and must not be added to it.
void QzenSubDatasetWidget::releaseRecords()
{
    for (OpcUa_FieldTargetDataType* record : m_records) deleteTarget(record);
    m_records.clear();
}

void QzenSubDatasetWidget::showDetailsButton()
{
    m_detailsButton->show();
}

// Empties the rows and the mirror name but keeps reader, configuration, kind and switch, so
// fillFields() can call it in the middle of a load.
void QzenSubDatasetWidget::clear()
{
    m_treeWidget->clear();
    releaseRecords();
    m_parentNodeNameEdit->clear();
}

QzenTypeCacheInterface* QzenSubDatasetWidget::typeCache() const
{
    return m_application && m_configuration ? m_application->typeCacheInterface(m_configuration->projectServerId())
                                            : nullptr;
}

// For the mirror the tree is just a list of the fields: the target columns are hidden and the tree
// is disabled, which also makes eventFilter() refuse drags and drops.
void QzenSubDatasetWidget::showKind(int index)
{
    const bool targets = index == 0;
    m_treeWidget->setColumnHidden(ColNodeId, !targets);
    m_treeWidget->setColumnHidden(ColOverride, !targets);
    m_treeWidget->setEnabled(targets);
    m_parentNodeNameEdit->setVisible(!targets);
}

// Greys a row through the palette without disabling the item, so a field without a target can
// still be selected and receive a drop. On a row already in the tree this changes cell data and so
// emits dataSetChanged().
void QzenSubDatasetWidget::setRowColour(QTreeWidgetItem* item, bool hasTarget)
{
    const QBrush brush = palette().brush(hasTarget ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    for (int column = 0; column <= ColOverride; ++column) item->setForeground(column, brush);
}

// Takes the reader without owning it. A null reader is only remembered: rows, kind and switch stay
// as they are until clear() or the next load. The name is not set here; setName() does that.
void QzenSubDatasetWidget::load(DataSetReader* reader, PubSubConfigurationData* configuration,
                                QzenApplicationInterface* application)
{
    m_reader = reader;
    m_configuration = configuration;
    m_application = application;
    if (!reader) return;
    m_enabledButton->setChecked(reader->isEnabled());
    // Baseline for pendingEdits(): a switch that differs from it counts as an edit.
    m_loadedEnabled = reader->isEnabled();
    updateDataSetEnabledIcon(m_enabledButton);
    OpcUa_DataSetMetaDataType* metaData = reader->dataSetMetaData();
    if (reader->targetVariables())
    {
        // setCurrentIndex() signals only a real change, so showKind() is called directly too, for
        // the case that the index was 0 before.
        m_comboBox->setCurrentIndex(0);
        showKind(0);
    }
    else if (reader->subscribedDataSetMirror())
    {
        m_comboBox->setCurrentIndex(1);
        showKind(1);
    }
    else
    {
        // Neither: the kind whose apply keeps none while no target is given. The kind shown for
        // the reader before would make an apply of any other edit create a mirror.
        m_comboBox->setCurrentIndex(0);
        showKind(0);
    }
    // Comes after the combo box is set, because fillFields() asks isTargetVariables() whether
    // targets are to be matched to the fields.
    fillFields(metaData, reader->targetVariables());
}

// Builds the table anew, dropping all rows and records before. The rows point into the reader's
// own metadata and target arrays, so they must be rebuilt whenever those are replaced.
void QzenSubDatasetWidget::fillFields(OpcUa_DataSetMetaDataType* metaData, OpcUa_TargetVariablesDataType* targets)
{
    clear();
    OpcUa_SubscribedDataSetMirrorDataType* mirror = m_reader ? m_reader->subscribedDataSetMirror() : nullptr;
    // Without a mirror a default name is offered, so switching the kind to mirror starts with a
    // name that is not empty.
    m_parentNodeNameEdit->setText(mirror ? Qzen::toQString(mirror->ParentNodeName) : QStringLiteral("Mirror"));
    if (!metaData) return;
    const quint32 serverId = m_configuration ? m_configuration->projectServerId() : 0;
    QzenApplicationInterface* names = m_configuration && m_configuration->isServerSet() ? m_application : nullptr;
    const QVector<OpcUa_FieldTargetDataType*> entries =
        targetsOfFields(*metaData, isTargetVariables() ? targets : nullptr);
    for (OpcUa_Int32 i = 0; i < metaData->NoOfFields; ++i)
    {
        OpcUa_FieldMetaData* field = &metaData->Fields[i];
        auto* item = new QTreeWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
        // Counted before the row is added, so the first row shows 0.
        item->setText(ColNumber, QString::number(m_treeWidget->topLevelItemCount()));
        item->setText(ColName, Qzen::toQString(field->Name));
        item->setText(ColDataType, pubSubFieldTypeText(*field, names, serverId));
        OpcUa_FieldTargetDataType* entry = entries.value(i);
        // Input for the override column's delegate. The field pointer leads into the reader's
        // metadata, not to a copy.
        item->setData(ColOverride, RoleTypeCache, QVariant::fromValue(typeCache()));
        item->setData(ColOverride, RoleFieldMetaData, QVariant::fromValue(field));
        if (entry)
        {
            item->setText(ColNodeId, Qzen::toQString(UaNodeId(entry->TargetNodeId).xmlText()));
            item->setText(ColFieldId, Qzen::toQString(UaGuid(entry->DataSetFieldId).displayText()));
            item->setData(ColOverride, RoleOverrideEditable, true);
            // A deep copy takes the changes of override value and handling. The reader's entry
            // stays as it was, which lets targetsUnchanged() compare the two and a reload discard
            // the edit. m_records owns the copy, the reader owns the entry.
            OpcUa_FieldTargetDataType* copy = newTarget();
            OpcUa_FieldTargetDataType_CopyTo(entry, copy);
            m_records.append(copy);
            item->setData(ColOverride, RoleFieldTarget, QVariant::fromValue(copy));
            item->setText(ColOverride, overrideValueText(int(entry->OverrideValueHandling), entry->OverrideValue));
            item->setData(ColNumber, RoleOwnsRecords, false);
            item->setData(ColNumber, RoleFieldTarget, QVariant::fromValue(entry));
            setRowColour(item, true);
        }
        else
        {
            // A field without an entry gets one new record under both columns, ready with the
            // field's id and the Value attribute should a target be given later. apply()
            // recognises such a row by the two pointers being equal.
            OpcUa_FieldTargetDataType* record = newTarget();
            record->DataSetFieldId = field->DataSetFieldId;
            record->AttributeId = QzenAttribute::Value;
            m_records.append(record);
            item->setData(ColNumber, RoleOwnsRecords, true);
            item->setData(ColNumber, RoleFieldTarget, QVariant::fromValue(record));
            item->setData(ColOverride, RoleFieldTarget, QVariant::fromValue(record));
            item->setData(ColOverride, RoleOverrideEditable, false);
            setRowColour(item, false);
        }
        // Added last: an item outside the tree signals nothing, so each row causes one
        // rowsInserted and no cell changes.
        m_treeWidget->addTopLevelItem(item);
    }
    for (int column = 0; column < ColOverride; ++column) m_treeWidget->resizeColumnToContents(column);
}

void QzenSubDatasetWidget::sltTypeChanged(int index)
{
    // The rows stay as edited: a look at the mirror and back keeps the targets set since the last
    // apply. The mirror's apply writes none of them.
    showKind(index);
    // Fills only an empty table, for instance after clear(); filling one that has rows would throw
    // their edits away.
    if (m_reader && m_treeWidget->topLevelItemCount() == 0)
        fillFields(m_reader->dataSetMetaData(), m_reader->targetVariables());
}

// Writes the switch and the chosen kind into the reader; the name is not written here. A null
// reader changes nothing and keeps the rows.
void QzenSubDatasetWidget::apply(DataSetReader* reader)
{
    if (!reader) return;
    reader->setEnabled(m_enabledButton->isChecked());
    if (isMirror())
    {
        // The setter makes a new mirror: one that stays is left alone, and a renamed one keeps
        // its RolePermissions, which this widget does not show.
        const UaString parentName = Qzen::toUaString(m_parentNodeNameEdit->text());
        OpcUa_SubscribedDataSetMirrorDataType* old = reader->subscribedDataSetMirror();
        if (!old || !(UaString(&old->ParentNodeName) == parentName))
        {
            OpcUa_Int32 roleCount = 0;
            OpcUa_RolePermissionType* roles = nullptr;
            if (old)
            {
                // The array is moved out before the setter replaces the mirror. The old mirror is
                // left with 0 and null, so freeing it cannot free the permissions; with two of
                // them, roleCount becomes 2 and goes to the new mirror below.
                std::swap(roleCount, old->NoOfRolePermissions);
                std::swap(roles, old->RolePermissions);
            }
            reader->setSubscribedDataSetMirror(parentName);
            if (OpcUa_SubscribedDataSetMirrorDataType* mirror = reader->subscribedDataSetMirror())
            {
                mirror->NoOfRolePermissions = roleCount;
                mirror->RolePermissions = roles;
            }
            else if (roles)
            {
                // No new mirror took the array, so it is freed here: first what each element owns,
                // then the block.
                for (OpcUa_Int32 i = 0; i < roleCount; ++i) OpcUa_RolePermissionType_Clear(&roles[i]);
                OpcUa_Memory_Free(roles);
            }
        }
    }
    else if (isTargetVariables() && !targetsUnchanged(reader))
    {
        // Only rows with a NodeId text become entries: five fields with targets on the second and
        // fourth give two entries, in row order.
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i)
            if (!m_treeWidget->topLevelItem(i)->text(ColNodeId).isEmpty()) rows.append(m_treeWidget->topLevelItem(i));
        // A reader without a subscribed data set keeps none while no target was given.
        const bool keepNone = rows.isEmpty() && !reader->targetVariables() && !reader->subscribedDataSetMirror();
        UaFieldTargetDataTypes entries;
        // Zero rows are a valid result: an empty target list is stored when the last target was
        // removed or a mirror was switched to target variables. The length check leaves the
        // reader's targets alone when the allocation failed.
        entries.allocate(OpcUa_UInt32(rows.size()));
        if (!keepNone && entries.length() == OpcUa_UInt32(rows.size()))
        {
            for (int k = 0; k < rows.size(); ++k)
            {
                QTreeWidgetItem* item = rows.at(k);
                OpcUa_FieldTargetDataType& entry = entries[OpcUa_UInt32(k)];
                entry.AttributeId = QzenAttribute::Value;
                if (auto* record = rowPointer<OpcUa_FieldTargetDataType>(item, ColNumber, RoleFieldTarget))
                {
                    // The record is moved, not copied: its bytes, with the pointers in them, go to
                    // the entry, and Initialize empties the source so that nothing is freed twice.
                    // This carries over members the table does not show, such as the index ranges.
                    OpcUa_FieldTargetDataType_Clear(&entry);
                    std::memcpy(&entry, record, sizeof(entry));
                    OpcUa_FieldTargetDataType_Initialize(record);
                }
                // The cell text is the current target, while the record still has the one loaded.
                // The old id is freed before copyOut() overwrites it.
                OpcUa_NodeId_Clear(&entry.TargetNodeId);
                UaNodeId::parseXmlText(Qzen::toUaString(item->text(ColNodeId))).copyOut(&entry.TargetNodeId);
                if (auto* working = rowPointer<OpcUa_FieldTargetDataType>(item, ColOverride, RoleFieldTarget))
                {
                    // Equal pointers mean a row that had no entry at load. Its override came along
                    // with the move and the record is empty by now, so copying from it would wipe
                    // the value.
                    if (working != rowPointer<OpcUa_FieldTargetDataType>(item, ColNumber, RoleFieldTarget))
                    {
                        entry.OverrideValueHandling = working->OverrideValueHandling;
                        OpcUa_Variant_Clear(&entry.OverrideValue);
                        UaVariant(working->OverrideValue).copyOut(&entry.OverrideValue);
                    }
                }
            }
            // Called after the last row was moved, since the records of loaded rows lie in the
            // reader's old array, which this replaces.
            reader->setTargetVariables(entries, true);
        }
    }
    // The rows now point at records the reader no longer holds; the page reloads right after.
    m_treeWidget->clear();
    // Moved records were initialized again, so freeing them here leaves the reader's new entries
    // alone.
    releaseRecords();
}

// Searches the readers of every connection and reader group and only compares addresses, so it can
// be asked even when the reader was deleted. Ask it before using m_reader or the row records once
// an event loop has run.
bool QzenSubDatasetWidget::holdsReader() const
{
    if (!m_reader || !m_configuration) return false;
    for (OpcUa_Int32 c = 0; c < m_configuration->connectionCount(); ++c)
    {
        const PubSubConnection* connection = m_configuration->connectionAt(c);
        for (OpcUa_Int32 g = 0; g < connection->readerGroupCount(); ++g)
        {
            const ReaderGroup* group = connection->readerGroupAt(g);
            for (OpcUa_Int32 r = 0; r < group->dataSetReaderCount(); ++r)
                if (group->dataSetReaderAt(r) == m_reader) return true;
        }
    }
    return false;
}

// Lets apply() leave the reader's entries as they are when no target or override differs. Expects
// the reader that was loaded, because the stored records of its rows lie in that reader's array.
bool QzenSubDatasetWidget::targetsUnchanged(const DataSetReader* reader) const
{
    // A reader without a target list counts as changed; apply() then decides whether to create
    // one.
    if (!reader->targetVariables()) return false;
    for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
        const bool hasTarget = !item->text(ColNodeId).isEmpty();
        // The field had no entry at load, so it is unchanged as long as it still has no target.
        if (item->data(ColNumber, RoleOwnsRecords).toBool())
        {
            if (hasTarget) return false;
            continue;
        }
        const auto* stored = rowPointer<OpcUa_FieldTargetDataType>(item, ColNumber, RoleFieldTarget);
        const auto* working = rowPointer<OpcUa_FieldTargetDataType>(item, ColOverride, RoleFieldTarget);
        if (!hasTarget || !stored || !working) return false;
        // NodeIds are compared after parsing, so another spelling of the same id is no change.
        // Members the table cannot edit are not compared.
        if (!(UaNodeId::parseXmlText(Qzen::toUaString(item->text(ColNodeId))) == UaNodeId(stored->TargetNodeId))
            || working->OverrideValueHandling != stored->OverrideValueHandling
            || !(UaVariant(working->OverrideValue) == UaVariant(stored->OverrideValue)))
            return false;
    }
    return true;
}

QString QzenSubDatasetWidget::name() const
{
    return m_nameEdit->text();
}

// Sets the baseline for pendingEdits() along with the text, so it is meant for a loaded name.
// restoreEdits() writes to the line edit directly, which keeps a restored name an edit.
void QzenSubDatasetWidget::setName(const QString& name)
{
    m_nameEdit->show();
    m_nameEdit->setText(name);
    m_loadedName = name;
}

QString QzenSubDatasetWidget::parentNodeName() const
{
    return m_parentNodeNameEdit->text();
}

bool QzenSubDatasetWidget::isTargetVariables() const
{
    return m_comboBox->currentIndex() == 0;
}

bool QzenSubDatasetWidget::isMirror() const
{
    return m_comboBox->currentIndex() == 1;
}

void QzenSubDatasetWidget::setExpertMode(bool expert)
{
    m_treeWidget->setColumnHidden(ColFieldId, !expert);
    for (int column = 0; column < ColOverride; ++column) m_treeWidget->resizeColumnToContents(column);
}

int QzenSubDatasetWidget::fieldCount() const
{
    return m_treeWidget->topLevelItemCount();
}

QTreeWidgetItem* QzenSubDatasetWidget::fieldItem(int index) const
{
    return m_treeWidget->topLevelItem(index);
}

// Takes the target away, not the row, because the row stands for a field of the metadata. The
// records stay: the empty NodeId text is what makes apply() skip the row and targetsUnchanged()
// report a change for one that had an entry. Null means the current row.
void QzenSubDatasetWidget::sltRemoveItem(QTreeWidgetItem* item)
{
    if (!item) item = m_treeWidget->currentItem();
    if (!item) return;
    item->setText(ColNodeId, QString());
    item->setText(ColFieldId, QString());
    item->setText(ColOverride, QString());
    setRowColour(item, false);
    item->setData(ColOverride, RoleOverrideEditable, false);
    m_treeWidget->clearFocus();
    m_treeWidget->clearSelection();
}

void QzenSubDatasetWidget::sltContextMenu(const QPoint& position)
{
    execDataSetRemoveMenu(m_treeWidget, position, tr("Remove"), [this]() { sltRemoveItem(); });
}

// Connected to clicks, which setChecked() does not emit; load() and restoreEdits() therefore
// refresh the icon themselves.
void QzenSubDatasetWidget::sltDataSetChanged()
{
    updateDataSetEnabledIcon(m_enabledButton);
    emit dataSetChanged();
}

// Holds copied values instead of row pointers, because a reload frees rows and records while the
// snapshot waits.
struct QzenSubDatasetWidget::PendingEdits
{
    struct Row
    {
        // Bytes of the record's id, to recognise the row after a reload. fieldIdText is only the
        // cell's text, which is empty for a field loaded without a target.
        QByteArray fieldId;
        QString nodeId;
        QString fieldIdText;
        QString overrideText;
        bool hasTarget = false;
        int handling = 0;
        UaVariant value;
    };
    // Compared by address in restoreEdits(), not used to reach the reader.
    DataSetReader* reader = nullptr;
    int kind = 0;
    QString parentNodeName;
    // Name and switch are put back only when edited, so a value that changed in the configuration
    // is not overwritten by an old one.
    bool nameEdited = false;
    QString name;
    bool enabledEdited = false;
    bool enabled = false;
    QList<Row> rows;
};

// exec() runs an event loop in which m_reader may go away. The pages are given the reader and its
// group before that, and afterwards only the dialog's own flags are read.
void QzenSubDatasetWidget::sltShowDetails()
{
    if (!m_reader) return;
    QzenPubSubPagesDialog dialog;
    dialog.setWindowTitle(tr("DataSet Reader Settings"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    auto* readerPage = new QzenPubSubDataSetReaderPage;
    readerPage->hideDataSetGroup();
    readerPage->setProject(m_project);
    readerPage->setApplicationInterface(m_application);
    readerPage->setExpertMode(false);
    readerPage->setDataSetReader(m_configuration, m_reader);
    tabs->addTab(readerPage, tr("DataSet Reader"));
    auto* groupPage = new QzenPubSubReaderGroupPage;
    groupPage->setProject(m_project);
    groupPage->setApplicationInterface(m_application);
    groupPage->setReaderGroup(m_configuration, m_reader->readerGroup());
    tabs->addTab(groupPage, tr("Reader Group"));
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    // Accepting applies the reader group page, then the DataSet Reader page, those with edits only.
    dialog.addPage(groupPage);
    dialog.addPage(readerPage);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.setProject(m_project);
    QzenQuestions::instance()->exec(&dialog);
    // A reload or a removal while the dialog was open took the reader: nothing to show again.
    if (dialog.applied() && !dialog.objectsDropped()) emit modified();
}

std::shared_ptr<const QzenSubDatasetWidget::PendingEdits> QzenSubDatasetWidget::pendingEdits() const
{
    auto edits = std::make_shared<PendingEdits>();
    edits->reader = m_reader;
    edits->kind = m_comboBox->currentIndex();
    edits->parentNodeName = m_parentNodeNameEdit->text();
    // isHidden() is true only when the line edit itself was hidden. isVisible() would also be
    // false while the whole page is not shown, and the edited name would be lost.
    edits->nameEdited = !m_nameEdit->isHidden() && m_nameEdit->text() != m_loadedName;
    edits->name = m_nameEdit->text();
    edits->enabledEdited = m_enabledButton->isChecked() != m_loadedEnabled;
    edits->enabled = m_enabledButton->isChecked();
    for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
        PendingEdits::Row row;
        if (const auto* record = rowPointer<OpcUa_FieldTargetDataType>(item, ColNumber, RoleFieldTarget))
            row.fieldId = dropKey(record->DataSetFieldId);
        row.nodeId = item->text(ColNodeId);
        row.fieldIdText = item->text(ColFieldId);
        row.overrideText = item->text(ColOverride);
        // Taken from the role and not from the NodeId text, so a restored row gets back the same
        // editable state and colour.
        row.hasTarget = item->data(ColOverride, RoleOverrideEditable).toBool();
        if (const auto* working = rowPointer<OpcUa_FieldTargetDataType>(item, ColOverride, RoleFieldTarget))
        {
            row.handling = int(working->OverrideValueHandling);
            // A copy of the value, since the record it comes from is freed by the reload.
            row.value = UaVariant(working->OverrideValue);
        }
        edits->rows.append(row);
    }
    return edits;
}

// Meant to run right after a load() of the same reader. It writes only what differs from the table
// just loaded.
bool QzenSubDatasetWidget::restoreEdits(const PendingEdits& edits)
{
    if (!m_reader || m_reader != edits.reader || !holdsReader()) return false;
    bool changed = false;
    // changed is not set here because the line edit's own signal reports the new text; the combo
    // box and the parent name below do the same.
    if (edits.nameEdited && m_nameEdit->text() != edits.name) m_nameEdit->setText(edits.name);
    if (edits.enabledEdited && m_enabledButton->isChecked() != edits.enabled)
    {
        m_enabledButton->setChecked(edits.enabled);
        updateDataSetEnabledIcon(m_enabledButton);
        changed = true;
    }
    // Comes before the rows: a change of kind runs sltTypeChanged(), which may fill an empty table
    // and so alter the row count compared below.
    if (m_comboBox->currentIndex() != edits.kind) m_comboBox->setCurrentIndex(edits.kind);
    if (m_parentNodeNameEdit->text() != edits.parentNodeName) m_parentNodeNameEdit->setText(edits.parentNodeName);
    if (m_treeWidget->topLevelItemCount() == edits.rows.size())
    {
        // Rows are matched by position and id. With four rows saved and five loaded, none is put
        // back, though the function still returns true.
        for (int i = 0; i < edits.rows.size(); ++i)
        {
            const PendingEdits::Row& row = edits.rows.at(i);
            QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
            const auto* record = rowPointer<OpcUa_FieldTargetDataType>(item, ColNumber, RoleFieldTarget);
            // Another field now sits at this position, so its row keeps the loaded values.
            if (!record || dropKey(record->DataSetFieldId) != row.fieldId) continue;
            if (auto* working = rowPointer<OpcUa_FieldTargetDataType>(item, ColOverride, RoleFieldTarget))
            {
                if (int(working->OverrideValueHandling) != row.handling || !(UaVariant(working->OverrideValue) == row.value))
                {
                    working->OverrideValueHandling = OpcUa_OverrideValueHandling(row.handling);
                    OpcUa_Variant_Clear(&working->OverrideValue);
                    row.value.copyOut(&working->OverrideValue);
                    changed = true;
                }
            }
            if (item->text(ColNodeId) != row.nodeId) item->setText(ColNodeId, row.nodeId);
            if (item->text(ColFieldId) != row.fieldIdText) item->setText(ColFieldId, row.fieldIdText);
            if (item->text(ColOverride) != row.overrideText) item->setText(ColOverride, row.overrideText);
            if (item->data(ColOverride, RoleOverrideEditable).toBool() != row.hasTarget)
            {
                item->setData(ColOverride, RoleOverrideEditable, row.hasTarget);
                setRowColour(item, row.hasTarget);
            }
        }
    }
    // One signal for the switch and the override records; setting those from code emits nothing
    // that reaches dataSetChanged().
    if (changed) emit dataSetChanged();
    return true;
}

// Accepts exactly one Variable in the node mime format. On success row may still be null, when the
// pointer is over empty space; on failure it is not written. m_application must be set, which
// eventFilter() checks.
bool QzenSubDatasetWidget::dragTarget(const QMimeData* data, const QPoint& position, QTreeWidgetItem** row) const
{
    if (!data || !data->hasFormat(QString::fromLatin1(QzenNodeInformationMimeType))) return false;
    int serverId = -1;
    QList<UaNodeId> ids;
    QList<int> classes;
    m_application->decodeNodeInformation(data, &serverId, &ids, nullptr, &classes);
    // value(0) gives 0 for an empty list, so a node without class information is refused as well.
    if (ids.size() != 1 || classes.value(0) != OpcUa_NodeClass_Variable) return false;
    *row = m_treeWidget->itemAt(position);
    return true;
}

// Goes by the id in the stored record, because the Field ID cell is empty for a field without a
// target. For loaded rows that record lies in the reader, so holdsReader() has to be true before.
QTreeWidgetItem* QzenSubDatasetWidget::rowOfField(const QByteArray& fieldId) const
{
    for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
        const auto* record = rowPointer<OpcUa_FieldTargetDataType>(item, ColNumber, RoleFieldTarget);
        if (record && dropKey(record->DataSetFieldId) == fieldId) return item;
    }
    return nullptr;
}

QByteArray QzenSubDatasetWidget::dropKey(const OpcUa_Guid& fieldId)
{
    return QByteArray(reinterpret_cast<const char*>(&fieldId), int(sizeof(OpcUa_Guid)));
}

// Second half of a drop, run when the Variable's attributes have been read. It changes the row and
// its working copy; the reader gets the target with the next apply().
void QzenSubDatasetWidget::finishDrop(DataSetReader* reader, const QByteArray& fieldId, quint64 serial, int serverId,
                                      const QzenDroppedVariable& node)
{
    // Only the latest drop on a field of the reader still shown, and still held, counts.
    const auto current = [this, reader, &fieldId, serial]() -> QTreeWidgetItem* {
        // The order matters: holdsReader() is asked before rowOfField() reads records inside the
        // reader. Two drops on one field with serials 7 and 8 leave 8 in the map, so the answer to
        // 7 finds no row, whichever answer comes first.
        return m_reader == reader && holdsReader() && m_latestDrops.value(fieldId) == serial ? rowOfField(fieldId)
                                                                                             : nullptr;
    };
    QTreeWidgetItem* row = current();
    if (!row) {
        // A later drop on the same field replaced this one; otherwise the drop is lost: told.
        if (m_reader == reader && holdsReader() && m_latestDrops.value(fieldId) != serial) return;
        QzenQuestions::instance()->message(nullptr, QMessageBox::Warning, tr("Target variable not set"),
            tr("The DataSetReader shown changed before the Variable '%1' was read from the server. "
               "No target is changed.")
                .arg(node.name.isEmpty() ? Qzen::toQString(node.nodeId.xmlText()) : node.name),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    OpcUa_DataSetMetaDataType* metaData = m_reader->dataSetMetaData();
    auto* record = rowPointer<OpcUa_FieldTargetDataType>(row, ColNumber, RoleFieldTarget);
    const int index = m_treeWidget->indexOfTopLevelItem(row);
    if (!metaData || !record || index < 0 || index >= metaData->NoOfFields) return;
    const OpcUa_FieldMetaData* field = nullptr;
    // The field at the row's own index is tried first, and the search by id runs only when that
    // one has another id. Without a match there is nothing to compare the Variable with, and the
    // drop ends.
    if (UaGuid(metaData->Fields[index].DataSetFieldId) == record->DataSetFieldId) field = &metaData->Fields[index];
    for (OpcUa_Int32 i = 0; i < metaData->NoOfFields && !field; ++i)
        if (UaGuid(metaData->Fields[i].DataSetFieldId) == record->DataSetFieldId) field = &metaData->Fields[i];
    if (!field) return;
    // Every variable has a DataType: none means its attributes could not be read (the node is gone,
    // or the server is not connected), which no comparison with the field can stand in for.
    if (node.dataType.isNullId())
    {
        QzenQuestions::instance()->message(
            nullptr, QMessageBox::Warning, tr("Target variable not set"),
            tr("The DataType and ValueRank of the Variable '%1' could not be read from the server %2. "
               "The target of the field is not changed.")
                .arg(node.name.isEmpty() ? Qzen::toQString(node.nodeId.xmlText()) : node.name,
                     m_application ? m_application->serverName(quint32(serverId)) : QString()),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // The field's DataType uses the configuration's namespace indices, the variable's the server's.
    UaNodeId dataType = node.dataType;
    // The id is changed in place, hence the local copy. An unknown namespace counts as a mismatch,
    // because indices of two tables cannot be compared: index 2 on the server may be index 3 in
    // the configuration.
    const bool known = configurationDataType(m_application, m_configuration, serverId, &dataType);
    if (!known || dataType != UaNodeId(field->DataType) || node.valueRank != field->ValueRank)
    {
        const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(
            nullptr, QMessageBox::Warning, tr("DataType or ValueRank missmatch"),
            tr("The Variable has a different DataType or ValueRank than the DataSet field.") + QLatin1Char('\n')
                + tr("This will fail the processing of the target variable"),
            QMessageBox::Ignore | QMessageBox::Abort, QMessageBox::Abort);
        // Abort, which is also the default button, leaves the row as it was; only Ignore goes on.
        if (answer != QMessageBox::Ignore) return;
        // The table may have been loaded again, or a later drop made, while the question was open.
        row = current();
        if (!row) return;
    }
    // Fetched only now: record pointers taken before the question may have been freed, and only
    // row was looked up again after it.
    auto* working = rowPointer<OpcUa_FieldTargetDataType>(row, ColOverride, RoleFieldTarget);
    // Access level 0x23 has bit 0x20 set and gives handling 0; 0x03 does not and gives 1.
    const int handling = (node.accessLevel & 0x20) ? 0 : 1;
    if (working) working->OverrideValueHandling = OpcUa_OverrideValueHandling(handling);
    row->setText(ColOverride, overrideValueText(handling, working ? working->OverrideValue : OpcUa_Variant()));
    // Uses storedNodeId and not nodeId, because apply() parses this text into the reader's entry.
    row->setText(ColNodeId, Qzen::toQString(node.storedNodeId.xmlText()));
    row->setData(ColOverride, RoleOverrideEditable, true);
    setRowColour(row, true);
    m_treeWidget->clearFocus();
    m_treeWidget->clearSelection();
    for (int column = 0; column < ColOverride; ++column) m_treeWidget->resizeColumnToContents(column);
}

// Handles the Delete key and the drag events of the tree and its viewport. Returning true uses the
// event up, so the tree's own drag handling does not run.
bool QzenSubDatasetWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The cases below use these pointers without asking again, dragTarget() among them.
    if (!m_reader || !m_configuration || !m_application
        || (watched != m_treeWidget && watched != m_treeWidget->viewport()))
        return false;
    switch (event->type())
    {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier)
        {
            sltRemoveItem();
            return true;
        }
        return false;
    }
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        QTreeWidgetItem* row = nullptr;
        // A drag may enter over empty space, so a row is not required yet; Qt sends no move events
        // after a refused enter.
        if (m_treeWidget->isEnabled() && dragTarget(drag->mimeData(), drag->pos(), &row)) drag->acceptProposedAction();
        else drag->ignore();
        return true;
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        QTreeWidgetItem* row = nullptr;
        if (m_treeWidget->isEnabled() && dragTarget(drag->mimeData(), drag->pos(), &row) && row)
        {
            m_treeWidget->setCurrentItem(row);
            drag->acceptProposedAction();
        }
        else
        {
            m_treeWidget->clearSelection();
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!m_treeWidget->isEnabled()) return false;
        int serverId = -1;
        QList<QzenDroppedVariable> nodes;
        // Kept for the comparison after the check below, which can ask the user and let other
        // events run meanwhile.
        DataSetReader* const reader = m_reader;
        if (!pubSubDropSourceCheck(m_application, m_configuration, drop->mimeData(),
                                   tr("The Variable is from a different server than the configuration"), &serverId,
                                   &nodes))
            return false;
        // The configuration may have been read again while the server question was open.
        if (m_reader != reader || !holdsReader()) return false;
        // Looked up after the question, as a row found earlier could have been deleted by a
        // reload.
        QTreeWidgetItem* row = m_treeWidget->itemAt(drop->pos());
        if (nodes.size() != 1 || nodes.first().nodeClass != OpcUa_NodeClass_Variable || !row) return false;
        auto* record = rowPointer<OpcUa_FieldTargetDataType>(row, ColNumber, RoleFieldTarget);
        if (!record || !m_reader->dataSetMetaData()) return false;
        // Counted until finishDrop() has returned, so a drop still waiting in its mismatch
        // question is pending too.
        ++m_pendingDrops;
        // The table may be loaded again while the attributes are read: the row is found again by
        // the reader and its field's id.
        const QByteArray fieldId = dropKey(record->DataSetFieldId);
        // One counter serves all fields; the map keeps the newest number per field, which outdates
        // an earlier drop on it.
        const quint64 serial = ++m_dropSerial;
        m_latestDrops.insert(fieldId, serial);
        // The lambda holds key and serial by value, and the reader only for comparing, since row
        // and record may be gone when it runs. One node was sent, hence read.first().
        pubSubReadVariableAttributes(m_application, m_configuration, serverId, nodes, this,
                                     [this, reader = m_reader, fieldId, serial, serverId](const QList<QzenDroppedVariable>& read) {
                                         finishDrop(reader, fieldId, serial, serverId, read.first());
                                         --m_pendingDrops;
                                     });
        drop->acceptProposedAction();
        return true;
    }
    default: return false;
    }
}
