/*
 * Shows the fields of a published data set as table rows and writes the edited rows back. A loaded
 * row points into the configuration's arrays, while an added row owns its two records until apply
 * moves them out or releaseRow frees them. Substitute values are taken from working copies, which
 * the widget holds in a list. apply replaces both arrays, so the rows have to be loaded again
 * afterwards. Drops and dialogs let other events run in between, so the writer or the project's
 * drop count is compared again when they end.
 */
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetvalue.h"
#include "pubsubconfigpage_datasetwriter.h"
#include "pubsubconfigpage_writergroup.h"
#include "pubsubconfigproject.h"
#include "pubsubconfigtree.h"
#include "pubsubconfigurationdata.h"

#include <app/qzenattributeids.h>
#include <app/qzenapplicationinterface.h>
#include <app/qzennodedragdata.h>
#include <pubsub/pubsubgroups.h>
#include <uabase/uadatetime.h>
#include <uabase/uaguid.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

using namespace PubSubBase;

namespace {

// The struct comes from new, so it has to be given back through deleteFieldMetaData. The arrays
// inside the configuration come from OpcUa_Memory_Alloc instead; the two ways must not be mixed,
// which is why apply moves contents between them and not the structs themselves.
OpcUa_FieldMetaData* newFieldMetaData()
{
    auto* field = new OpcUa_FieldMetaData;
    OpcUa_FieldMetaData_Initialize(field);
    return field;
}

OpcUa_PublishedVariableDataType* newPublishedVariable()
{
    auto* variable = new OpcUa_PublishedVariableDataType;
    OpcUa_PublishedVariableDataType_Initialize(variable);
    return variable;
}

void deleteFieldMetaData(OpcUa_FieldMetaData* field)
{
    if (!field) return;
    // Clear frees the strings and arrays the record holds, delete only the struct itself, so both
    // are needed and in this order.
    OpcUa_FieldMetaData_Clear(field);
    delete field;
}

void deletePublishedVariable(OpcUa_PublishedVariableDataType* variable)
{
    if (!variable) return;
    OpcUa_PublishedVariableDataType_Clear(variable);
    delete variable;
}

// The stored type is compared before the value is taken, so a role that was never set, or that
// releaseRow reset to an empty QVariant, gives null. The column matters as much as the role:
// RolePublishedVariable in ColNumber is the row's record, in ColSubstitute it is the working copy.
template <typename T>
T* rowPointer(const QTreeWidgetItem* item, int column, int role)
{
    const QVariant data = item->data(column, role);
    return data.userType() == qMetaTypeId<T*>() ? data.value<T*>() : nullptr;
}

// The add dialog: OK with a blank field name or a node id that does not convert is refused and
// the dialog stays open.
class AddVariableDialog : public QDialog
{
public:
    QLineEdit* nameEdit = nullptr;
    QzenWidgetNodeId* nodeIdWidget = nullptr;
    void accept() override
    {
        if (nameEdit && nameEdit->text().trimmed().isEmpty())
        {
            QzenQuestions::instance()->message(
                this, QMessageBox::Warning, QCoreApplication::translate("QzenPubDatasetWidget", "Invalid Field Name"),
                QCoreApplication::translate("QzenPubDatasetWidget", "The field needs a name. Please enter one."),
                QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        // Starts as true, so that a dialog without node id widget passes; the widget only reports
        // here whether its text converts. The caller reads the id after accept and relies on this
        // check.
        bool ok = true;
        if (nodeIdWidget) nodeIdWidget->nodeId(&ok);
        if (!ok)
        {
            QzenQuestions::instance()->message(
                this, QMessageBox::Warning, QCoreApplication::translate("QzenPubDatasetWidget", "Conversion Error"),
                QCoreApplication::translate("QzenPubDatasetWidget",
                                            "The NodeId entered was not valid! Please correct it."),
                QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        QDialog::accept();
    }
};

QString headerLayoutText(OpcUa_Int32 layout)
{
    switch (layout)
    {
    case HeaderLayoutPeriodicFixed: return QStringLiteral("UADP-Periodic-Fixed");
    case HeaderLayoutDynamic: return QStringLiteral("UADP-Dynamic");
    case HeaderLayoutOther: return QStringLiteral("Custom");
    // An unlisted layout gives an empty text, so the group entry then ends after the second bar.
    default: return QString();
    }
}

// The texts go into one call of arg, which replaces all place markers in a single pass. A group
// name that contains "%2" is therefore shown as it is and does not swallow the interval.
QString groupText(const WriterGroup* group)
{
    return QStringLiteral("%1 | %2ms | %3")
        .arg(Qzen::toQString(group->name()), Qzen::doubleText(group->publishingInterval()),
            headerLayoutText(group->headerLayout()));
}

QString guidText(const OpcUa_Guid& guid)
{
    return Qzen::toQString(UaGuid(guid).displayText());
}

} // namespace

QzenPubDatasetWidget::QzenPubDatasetWidget(QWidget* parent) : QWidget(parent)
{
    // The record pointers travel in QVariants as item data, so their types are registered before
    // the first row is made.
    registerPubSubDataSetMetaTypes();
    setObjectName(QStringLiteral("QzenPubDatasetWidget"));
    setWindowTitle(tr("Form"));
    resize(400, 300);
    m_verticalLayout = new QVBoxLayout(this);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout->setSpacing(0);
    m_verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_horizontalLayout = new QHBoxLayout;
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    m_enabledButton = createDataSetEnabledButton(this, tr("Enable/Disable"));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("name_lineEdit"));
    m_nameEdit->setToolTip(tr("Published DataSet Name"));
    m_groupComboBox = new QComboBox(this);
    m_groupComboBox->setObjectName(QStringLiteral("group_ComboBox"));
    m_groupComboBox->setToolTip(tr("Writer Group Selection"));
    // The list stays hidden until setWriterGroup is called. currentWriterGroup uses this state to
    // tell whether a choice of group is offered at all.
    m_groupComboBox->hide();
    m_detailsButton = createDataSetDetailsButton(this, tr("DataSet Writer and Writer Group Properties..."));
    m_addButton = new QToolButton(this);
    m_addButton->setObjectName(QStringLiteral("add_toolButton"));
    m_addButton->setText(QStringLiteral("..."));
    m_addButton->setToolTip(tr("Add Source Variable"));
    m_addButton->setAutoRaise(true);
    m_addButton->setIcon(QIcon(QStringLiteral(":/images/addtab.png")));
    m_horizontalLayout->addWidget(m_enabledButton);
    m_horizontalLayout->addWidget(m_nameEdit);
    m_horizontalLayout->addWidget(m_groupComboBox);
    m_horizontalLayout->addWidget(m_detailsButton);
    m_horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_horizontalLayout->addWidget(m_addButton);
    m_verticalLayout->addLayout(m_horizontalLayout);

    m_treeWidget = new QTreeWidget(this);
    setUpDataSetTree(m_treeWidget,
                     {tr("#"), tr("Field ID"), tr("Field Name"), tr("Data Type"), tr("Published Variable NodeId"),
                      tr("Substitute Value")},
                     ColFieldId, this);
    // A tree item is editable as a whole, so the columns that must not be typed into get a
    // delegate without editor. The field name keeps the default editor of the view.
    for (int column : {ColNumber, ColFieldId, ColDataType})
        m_treeWidget->setItemDelegateForColumn(column, new QzenPubSubDelegate(QzenPubSubDelegate::NoEditor, this));
    m_treeWidget->setItemDelegateForColumn(ColNodeId,
                                           new QzenPubSubDelegate(QzenPubSubDelegate::PublishedNodeId, this));
    m_treeWidget->setItemDelegateForColumn(ColSubstitute,
                                           new QzenPubSubDelegate(QzenPubSubDelegate::SubstituteValue, this));
    m_verticalLayout->addWidget(m_treeWidget);

    connect(m_enabledButton, &QToolButton::clicked, this, &QzenPubDatasetWidget::sltDataSetChanged);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &QzenPubDatasetWidget::nameChanged);
    connect(m_detailsButton, &QToolButton::clicked, this, [this]() { sltShowDetails(false); });
    connect(m_addButton, &QToolButton::clicked, this, &QzenPubDatasetWidget::sltAddSourceVariable);
    connect(m_treeWidget, &QTreeWidget::customContextMenuRequested, this, &QzenPubDatasetWidget::sltContextMenu);
    // Table changes are reported through the model, which covers typing, adding and removing
    // alike. It also covers the rows that load itself inserts, so dataSetChanged is emitted while
    // loading too.
    QAbstractItemModel* model = m_treeWidget->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &QzenPubDatasetWidget::dataSetChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QzenPubDatasetWidget::dataSetChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &QzenPubDatasetWidget::dataSetChanged);
    for (int column = 0; column <= ColNodeId; ++column) m_treeWidget->resizeColumnToContents(column);
}

// The items are deleted later together with the tree, but they do not free the records stored in
// their data. Records of added rows and the working copies therefore have to be released here,
// while the items still exist.
QzenPubDatasetWidget::~QzenPubDatasetWidget()
{
    for (int row = 0; row < m_treeWidget->topLevelItemCount(); ++row) releaseRow(m_treeWidget->topLevelItem(row));
    releaseWorkingCopies();
}

// The working copies belong to this list and not to the rows. The copy of a removed row thus stays
// allocated until the next load or the destructor, and no row may be asked for its copy after this
// call.
void QzenPubDatasetWidget::releaseWorkingCopies()
{
    for (OpcUa_PublishedVariableDataType* copy : m_workingCopies) deletePublishedVariable(copy);
    m_workingCopies.clear();
}

// Frees the records of an added row and does nothing for a loaded row, whose records belong to the
// configuration. The roles are reset afterwards, so a second call for the same row finds nothing
// left to free.
void QzenPubDatasetWidget::releaseRow(QTreeWidgetItem* item)
{
    if (!item->data(ColNumber, RoleOwnsRecords).toBool()) return;
    deleteFieldMetaData(rowPointer<OpcUa_FieldMetaData>(item, ColNumber, RoleFieldMetaData));
    deletePublishedVariable(rowPointer<OpcUa_PublishedVariableDataType>(item, ColNumber, RolePublishedVariable));
    item->setData(ColNumber, RoleOwnsRecords, false);
    item->setData(ColNumber, RoleFieldMetaData, QVariant());
    item->setData(ColNumber, RolePublishedVariable, QVariant());
}

void QzenPubDatasetWidget::showDetailsButton()
{
    m_detailsButton->show();
}

void QzenPubDatasetWidget::clear()
{
    for (int row = 0; row < m_treeWidget->topLevelItemCount(); ++row) releaseRow(m_treeWidget->topLevelItem(row));
    m_treeWidget->clear();
    // Without the disconnect, emptying the list would look like a choice of its last entry: the
    // current index becomes -1 and count() - 1 is 0 - 1 = -1 as well, so sltWriterGroupChanged
    // would open the details dialog. setWriterGroup connects the signal again.
    disconnect(m_groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
               &QzenPubDatasetWidget::sltWriterGroupChanged);
    m_groupComboBox->clear();
}

QzenTypeCacheInterface* QzenPubDatasetWidget::typeCache() const
{
    return m_application && m_configuration ? m_application->typeCacheInterface(m_configuration->projectServerId())
                                            : nullptr;
}

// Builds one row for each field of the writer's data set. With a null writer it only forgets the
// old one and returns before clear, so the caller has to clear the table itself first. A writer
// without data set metadata leaves the table empty, but its enabled state is shown.
void QzenPubDatasetWidget::load(DataSetWriter* writer, PubSubConfigurationData* configuration,
                                QzenApplicationInterface* application)
{
    releaseWorkingCopies();
    // The table is about to match the stored data set, so nothing counts as added or removed.
    // apply uses these two flags to decide which version numbers to renew.
    m_rowsChanged = false;
    m_rowsRemoved = false;
    m_writer = writer;
    m_configuration = configuration;
    m_application = application;
    if (!writer) return;
    clear();
    m_enabledButton->setChecked(writer->isEnabled());
    m_loadedEnabled = writer->isEnabled();
    updateDataSetEnabledIcon(m_enabledButton);
    PublishedDataSet* dataSet = writer->publishedDataSet();
    OpcUa_DataSetMetaDataType* metaData = dataSet ? dataSet->dataSetMetaData() : nullptr;
    if (!metaData) return;
    OpcUa_PublishedDataItemsDataType* source = dataSet->publishedDataItems();
    const quint32 serverId = configuration ? configuration->projectServerId() : 0;
    // Without a server bound to the configuration, null is handed on, so the type texts are made
    // without asking a server.
    QzenApplicationInterface* names = configuration && configuration->isServerSet() ? application : nullptr;
    for (OpcUa_Int32 i = 0; i < metaData->NoOfFields; ++i)
    {
        OpcUa_FieldMetaData* field = &metaData->Fields[i];
        auto* item = new QTreeWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
        // Field i belongs to published variable i. If the data set has five fields but only three
        // published variables, rows 3 and 4 get neither node id nor substitute value, and no
        // working copy.
        if (source && i < source->NoOfPublishedData)
        {
            OpcUa_PublishedVariableDataType* variable = &source->PublishedData[i];
            item->setText(ColNodeId, Qzen::toQString(UaNodeId(variable->PublishedVariable).xmlText()));
            item->setData(ColNumber, RolePublishedVariable, QVariant::fromValue(variable));
            item->setData(ColSubstitute, RoleTypeCache, QVariant::fromValue(typeCache()));
            item->setText(ColSubstitute, Qzen::toQString(UaVariant(variable->SubstituteValue).displayText()));
            item->setData(ColSubstitute, RoleFieldMetaData, QVariant::fromValue(field));
            // The substitute value is edited on a deep copy, so Cancel can drop the change by
            // loading again. The copy sits under the same role as the stored variable, but in the
            // substitute column, and apply takes the value from there.
            OpcUa_PublishedVariableDataType* copy = newPublishedVariable();
            OpcUa_PublishedVariableDataType_CopyTo(variable, copy);
            m_workingCopies.append(copy);
            item->setData(ColSubstitute, RolePublishedVariable, QVariant::fromValue(copy));
        }
        // The count is read before the row is added, so numbering starts at 0.
        item->setText(ColNumber, QString::number(m_treeWidget->topLevelItemCount()));
        item->setText(ColName, Qzen::toQString(field->Name));
        item->setText(ColDataType, pubSubFieldTypeText(*field, names, serverId));
        item->setText(ColFieldId, guidText(field->DataSetFieldId));
        // The two pointers lead straight into the configuration's arrays. They hold only as long
        // as these arrays are not replaced, and the false here keeps releaseRow from freeing them.
        item->setData(ColNumber, RoleOwnsRecords, false);
        item->setData(ColNumber, RoleFieldMetaData, QVariant::fromValue(field));
        m_treeWidget->addTopLevelItem(item);
    }
    for (int column = 0; column < ColSubstitute; ++column) m_treeWidget->resizeColumnToContents(column);
}

// Offers the groups of one connection, namely that of the given group, so a writer can be moved
// only within its connection through this list. A group without connection adds nothing.
void QzenPubDatasetWidget::fillGroupCombo(QComboBox* combo, WriterGroup* group) const
{
    PubSubConnection* connection = group ? group->connection() : nullptr;
    if (!connection) return;
    for (OpcUa_Int32 i = 0; i < connection->writerGroupCount(); ++i)
    {
        WriterGroup* entry = connection->writerGroupAt(i);
        if (entry) combo->addItem(groupText(entry), QVariant::fromValue(entry));
    }
}

void QzenPubDatasetWidget::setWriterGroup(WriterGroup* group)
{
    m_groupComboBox->show();
    m_nameEdit->setToolTip(tr("DataSet Writer Name"));
    // Clearing, filling and selecting change the current index several times. The slot is cut off
    // meanwhile, so that filling the list neither counts as an edit nor opens the dialog for a new
    // group; callers who need the signal emit it themselves.
    disconnect(m_groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
               &QzenPubDatasetWidget::sltWriterGroupChanged);
    m_groupComboBox->clear();
    fillGroupCombo(m_groupComboBox, group);
    // This entry carries no group, so its data reads as null. sltWriterGroupChanged recognises it
    // by position, so it must stay the last one.
    m_groupComboBox->addItem(tr("Add new Writer Group ..."));
    m_currentGroupIndex = -1;
    // The test for a non-null group is needed because the entry for a new group also reads as
    // null: without it, a null group would select that entry, while now the index stays at -1.
    for (int i = 0; i < m_groupComboBox->count(); ++i)
        if (m_groupComboBox->itemData(i).value<WriterGroup*>() == group && group) m_currentGroupIndex = i;
    m_groupComboBox->setCurrentIndex(m_currentGroupIndex);
    connect(m_groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubDatasetWidget::sltWriterGroupChanged);
}

WriterGroup* QzenPubDatasetWidget::currentWriterGroup() const
{
    // isHidden tells whether this list itself was hidden and does not depend on whether the page
    // around it is on screen. A widget that was never given a group thus answers with the writer's
    // own one.
    if (m_groupComboBox->isHidden()) return m_writer ? m_writer->writerGroup() : nullptr;
    return m_groupComboBox->currentData().value<WriterGroup*>();
}

QString QzenPubDatasetWidget::name() const
{
    return m_nameEdit->text();
}

void QzenPubDatasetWidget::setName(const QString& name)
{
    m_nameEdit->setText(name);
    // The text as loaded is kept as the reference by which pendingEdits tells whether the user
    // changed the name.
    m_loadedName = name;
}

void QzenPubDatasetWidget::setExpertMode(bool expert)
{
    m_treeWidget->setColumnHidden(ColFieldId, !expert);
    for (int column = 0; column < ColSubstitute; ++column) m_treeWidget->resizeColumnToContents(column);
}

int QzenPubDatasetWidget::fieldCount() const
{
    return m_treeWidget->topLevelItemCount();
}

QTreeWidgetItem* QzenPubDatasetWidget::fieldItem(int index) const
{
    return m_treeWidget->topLevelItem(index);
}

void QzenPubDatasetWidget::sltWriterGroupChanged()
{
    // With two groups the list has three entries, and index 2 = 3 - 1 is the one for a new group.
    // It is not a choice in itself: the list goes back to the last real group before the dialog
    // opens, with the slot cut off so that going back does not count as an edit.
    if (m_groupComboBox->currentIndex() == m_groupComboBox->count() - 1)
    {
        disconnect(m_groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                   &QzenPubDatasetWidget::sltWriterGroupChanged);
        m_groupComboBox->setCurrentIndex(m_currentGroupIndex);
        sltShowDetails(true);
        connect(m_groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &QzenPubDatasetWidget::sltWriterGroupChanged);
        return;
    }
    m_currentGroupIndex = m_groupComboBox->currentIndex();
    emit writerGroupChanged();
}

// Opens the writer group and the writer itself in one dialog. The pages write into the
// configuration when the dialog is accepted, or earlier when the user applies the group's edits on
// changing the group. The choice of group, in contrast, is only handed to the list of this widget
// and takes effect with the owner's OK.
void QzenPubDatasetWidget::sltShowDetails(bool addNewGroup)
{
    if (!m_writer) return;
    QzenPubSubPagesDialog dialog;
    dialog.setWindowTitle(tr("DataSet Writer Settings"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    auto* groupTab = new QWidget;
    auto* groupTabLayout = new QVBoxLayout(groupTab);
    groupTabLayout->setContentsMargins(0, 0, 0, 0);
    auto* selection = new QWidget(groupTab);
    auto* selectionLayout = new QVBoxLayout(selection);
    selectionLayout->setContentsMargins(9, 9, 9, 0);
    auto* box = new QGroupBox(tr("Group selection"), selection);
    auto* boxLayout = new QVBoxLayout(box);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(new QLabel(tr("Available Groups"), box), 0, 0);
    m_dialogGroupComboBox = new QComboBox(box);
    m_dialogGroupComboBox->setObjectName(QStringLiteral("availableGroups_comboBox"));
    grid->addWidget(m_dialogGroupComboBox, 0, 1);
    boxLayout->addLayout(grid);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto* addGroup = new QPushButton(tr("Add new Group"), box);
    buttonRow->addWidget(addGroup);
    boxLayout->addLayout(buttonRow);
    selectionLayout->addWidget(box);
    groupTabLayout->addWidget(selection);
    auto* groupPage = new QzenPubSubWriterGroupPage(groupTab);
    groupPage->setProject(m_project);
    groupPage->setApplicationInterface(m_application);
    groupPage->setExpertMode(false);
    groupPage->disableGroupVersion();
    // The group the list selects: the one chosen for the writer, else its own.
    WriterGroup* current = currentWriterGroup();
    if (!current) current = m_writer->writerGroup();
    groupPage->setWriterGroup(m_configuration, current);
    groupTabLayout->addWidget(groupPage);
    m_dialogWriterGroupPage = groupPage;
    tabs->addTab(groupTab, tr("Writer Group"));
    auto* writerPage = new QzenPubSubDataSetWriterPage;
    writerPage->hideDataSetGroup();
    writerPage->setProject(m_project);
    writerPage->setApplicationInterface(m_application);
    writerPage->setExpertMode(false);
    writerPage->setDataSetWriter(m_configuration, m_writer);
    tabs->addTab(writerPage, tr("DataSet Writer"));
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    // Accepting applies the writer group page, then the DataSet Writer page, those with edits only.
    dialog.addPage(groupPage);
    dialog.addPage(writerPage);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(addGroup, &QPushButton::clicked, this, &QzenPubDatasetWidget::sltDialogAddGroupClicked);

    // The list is filled and set to the current group before its signal is connected, since the
    // page already shows that group and must not be loaded a second time.
    fillGroupCombo(m_dialogGroupComboBox, current);
    m_dialogGroupComboBox->setCurrentIndex(m_dialogGroupComboBox->findData(QVariant::fromValue(current)));
    connect(m_dialogGroupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubDatasetWidget::sltDialogWriterGoupChanged);
    m_dialogAddedGroups.clear();
    // This has to come after the connect above: adding selects the new entry, and it is that
    // signal which brings the new group onto the page.
    if (addNewGroup) sltDialogAddGroupClicked();

    // The drop count and the writer are noted before the dialog runs its own event loop. Comparing
    // both afterwards tells whether the groups and the writer known here still exist and whether
    // the widget still shows the same writer.
    const quint64 drops = m_project ? m_project->dropCount() : 0;
    DataSetWriter* const opened = m_writer;
    const int result = QzenQuestions::instance()->exec(&dialog);
    // A reload or a removal while the dialog was open took the writer and the groups it added.
    if (m_project && m_project->dropCount() != drops)
    {
        m_dialogAddedGroups.clear();
        m_dialogGroupComboBox = nullptr;
        m_dialogWriterGroupPage = nullptr;
        return;
    }
    // A cancelled dialog takes back the groups it added, unless a page already wrote into them.
    if (result != QDialog::Accepted && !dialog.applied())
    {
        for (WriterGroup* group : qAsConst(m_dialogAddedGroups))
            if (PubSubConnection* connection = group->connection()) connection->removeWriterGroup(group);
        m_dialogAddedGroups.clear();
    }
    // Only what a page wrote, or a group added, reloads the owner (and marks the configuration);
    // the choice of group is the owner's edit until it applies.
    if (dialog.applied() || !m_dialogAddedGroups.isEmpty()) emit modified();
    m_dialogAddedGroups.clear();
    // The editor let go of the writer, or took another, meanwhile: the choice of group was for that one.
    if (result == QDialog::Accepted && m_writer != nullptr && m_writer == opened)
    {
        WriterGroup* chosen = m_dialogGroupComboBox->currentData().value<WriterGroup*>();
        if (chosen)
        {
            // setWriterGroup fills the list without a signal, so the edit is reported by hand, and
            // only if the group differs from the one the writer is in. The list is filled anew
            // because the dialog may have added groups or changed their texts.
            setWriterGroup(chosen);
            if (chosen != m_writer->writerGroup()) emit writerGroupChanged();
        }
    }
    // The list and the page go with the dialog at the end of this function. The dialog slots test
    // these members for null before they use them.
    m_dialogGroupComboBox = nullptr;
    m_dialogWriterGroupPage = nullptr;
}

// Brings the group selected in the dialog onto the group page. If the page has open edits the user
// is asked first, and the list returns to the group on the page unless they were applied or
// discarded.
void QzenPubDatasetWidget::sltDialogWriterGoupChanged()
{
    if (!m_dialogGroupComboBox || !m_dialogWriterGroupPage) return;
    WriterGroup* group = m_dialogGroupComboBox->currentData().value<WriterGroup*>();
    if (!group) return;
    QzenPubSubWriterGroupPage* page = m_dialogWriterGroupPage;
    // The shown group's edits are not dropped unasked: applied, discarded, or the list goes back.
    if (page->isModified())
    {
        const quint64 drops = m_project ? m_project->dropCount() : 0;
        const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(
            nullptr, QMessageBox::Question, tr("Changes not applied"),
            tr("Do you want to Apply or Discard the changes of the Writer Group or return to it?"),
            QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Apply);
        // A reload or a removal during the question took the groups: the dialog applies nothing more.
        if (m_project && m_project->dropCount() != drops) return;
        if (!m_dialogGroupComboBox || m_dialogWriterGroupPage != page) return;
        bool stay = answer != QMessageBox::Apply && answer != QMessageBox::Discard;
        if (answer == QMessageBox::Apply)
        {
            page->sltOk();
            // An Apply can be refused by the page, for example because of an invalid entry. It
            // then still counts as modified, and the list goes back as it does after Cancel.
            stay = page->isModified();
        }
        if (stay)
        {
            // Setting the index back would otherwise call this slot again and, with the edits
            // still open, ask the same question once more.
            const QSignalBlocker blocker(m_dialogGroupComboBox);
            m_dialogGroupComboBox->setCurrentIndex(
                m_dialogGroupComboBox->findData(QVariant::fromValue(page->writerGroup())));
            return;
        }
    }
    page->setWriterGroup(m_configuration, group);
}

// Puts a new group into the writer's connection at once and not only on OK. It is noted in
// m_dialogAddedGroups, so that sltShowDetails can remove it after a Cancel. Without a connection,
// or when no positive id is returned, nothing happens.
void QzenPubDatasetWidget::sltDialogAddGroupClicked()
{
    if (!m_writer || !m_dialogGroupComboBox) return;
    PubSubConnection* connection = m_writer->writerGroup() ? m_writer->writerGroup()->connection() : nullptr;
    if (!connection) return;
    const int id = QzenPubSubConfigProject::nextWriterGroupId(connection);
    if (id <= 0) return;
    WriterGroup* group =
        connection->addWriterGroup(PubSubConfigurationData::defaultWriterGroupName(connection), true,
                                   OpcUa_UInt16(id), 100, 1000, -1, -1, HeaderLayoutDynamic, 1400);
    if (!group) return;
    m_dialogAddedGroups.append(group);
    m_dialogGroupComboBox->addItem(groupText(group), QVariant::fromValue(group));
    // The signal of this selection loads the new group into the page and may ask about open edits
    // of the group shown before. If the user returns to that one, the new group still remains in
    // the list.
    m_dialogGroupComboBox->setCurrentIndex(m_dialogGroupComboBox->count() - 1);
}

// A picture of what the user changed and did not apply yet, made to outlive a reload of the table.
// Loaded rows are remembered by their field id, because their records are replaced by the reload;
// added rows bring deep copies, which the shared pointers free with the matching delete function.
struct QzenPubDatasetWidget::PendingEdits
{
    struct Row
    {
        // The field the row shows; an added row carries copies of its own records instead.
        QByteArray fieldId;
        std::shared_ptr<OpcUa_FieldMetaData> addedField;
        std::shared_ptr<OpcUa_PublishedVariableDataType> addedVariable;
        QStringList texts;
        // Tells a row without working copy, which has no published variable, from one whose
        // substitute value is just empty.
        bool hasSubstitute = false;
        UaVariant substitute;
    };
    DataSetWriter* writer = nullptr;
    bool nameEdited = false;
    QString name;
    bool enabledEdited = false;
    bool enabled = false;
    // Only looked up in the refilled list when restoring and not dereferenced there, so a group
    // that has disappeared meanwhile is simply not found.
    WriterGroup* group = nullptr;
    bool rowsChanged = false;
    bool rowsRemoved = false;
    QList<Row> rows;
};

namespace {

// The raw bytes of the field id serve as hash key. Ids need not be unique, so restoreEdits keeps a
// list of rows for each key; a row without field record gives the empty key.
QByteArray fieldKey(const QTreeWidgetItem* item)
{
    const auto* field = rowPointer<OpcUa_FieldMetaData>(item, QzenPubDatasetWidget::ColNumber, RoleFieldMetaData);
    return field ? QByteArray(reinterpret_cast<const char*>(&field->DataSetFieldId), sizeof(field->DataSetFieldId))
                 : QByteArray();
}

} // namespace

std::shared_ptr<const QzenPubDatasetWidget::PendingEdits> QzenPubDatasetWidget::pendingEdits() const
{
    auto edits = std::make_shared<PendingEdits>();
    edits->writer = m_writer;
    // Name and enabled state are compared with the loaded values, so that an untouched one does
    // not overwrite what the dialog has just written.
    edits->nameEdited = m_nameEdit->text() != m_loadedName;
    edits->name = m_nameEdit->text();
    edits->enabledEdited = m_enabledButton->isChecked() != m_loadedEnabled;
    edits->enabled = m_enabledButton->isChecked();
    if (!m_groupComboBox->isHidden()) edits->group = m_groupComboBox->currentData().value<WriterGroup*>();
    edits->rowsChanged = m_rowsChanged;
    edits->rowsRemoved = m_rowsRemoved;
    for (int i = 0; i < m_treeWidget->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
        PendingEdits::Row row;
        // Clearing the table frees the records of an added row, so they are copied deeply here. A
        // loaded row needs only its id, as the reload brings its records back.
        if (item->data(ColNumber, RoleOwnsRecords).toBool())
        {
            const auto* field = rowPointer<OpcUa_FieldMetaData>(item, ColNumber, RoleFieldMetaData);
            const auto* variable = rowPointer<OpcUa_PublishedVariableDataType>(item, ColNumber, RolePublishedVariable);
            if (!field || !variable) continue;
            row.addedField.reset(newFieldMetaData(), &deleteFieldMetaData);
            OpcUa_FieldMetaData_CopyTo(field, row.addedField.get());
            row.addedVariable.reset(newPublishedVariable(), &deletePublishedVariable);
            OpcUa_PublishedVariableDataType_CopyTo(variable, row.addedVariable.get());
        }
        else
        {
            row.fieldId = fieldKey(item);
        }
        for (int column = 0; column <= ColSubstitute; ++column) row.texts << item->text(column);
        if (const auto* copy = rowPointer<OpcUa_PublishedVariableDataType>(item, ColSubstitute, RolePublishedVariable))
        {
            row.hasSubstitute = true;
            row.substitute = UaVariant(copy->SubstituteValue);
        }
        edits->rows.append(row);
    }
    return edits;
}

// Puts the edits back on a freshly loaded table: first name, enabled state and group, then the
// rows in the order and with the texts they had. False, with nothing changed, when the widget
// shows another writer or the configuration no longer contains it.
bool QzenPubDatasetWidget::restoreEdits(const PendingEdits& edits)
{
    if (!m_writer || m_writer != edits.writer || !holdsWriter()) return false;
    if (edits.nameEdited && m_nameEdit->text() != edits.name) m_nameEdit->setText(edits.name);
    if (edits.enabledEdited && m_enabledButton->isChecked() != edits.enabled)
    {
        m_enabledButton->setChecked(edits.enabled);
        updateDataSetEnabledIcon(m_enabledButton);
    }
    if (edits.group && !m_groupComboBox->isHidden())
    {
        const int index = m_groupComboBox->findData(QVariant::fromValue(edits.group));
        if (index >= 0 && index != m_groupComboBox->currentIndex()) m_groupComboBox->setCurrentIndex(index);
    }
    // The reloaded rows by field; those the edits no longer show were removed.
    QHash<QByteArray, QList<QTreeWidgetItem*>> loaded;
    // takeTopLevelItem hands the item over without deleting it. Until they are added again, the
    // rows belong to this hash; those still in it at the end are deleted below, since the user had
    // removed them.
    while (m_treeWidget->topLevelItemCount() > 0)
    {
        QTreeWidgetItem* item = m_treeWidget->takeTopLevelItem(0);
        loaded[fieldKey(item)].append(item);
    }
    for (const PendingEdits::Row& row : edits.rows)
    {
        QTreeWidgetItem* item = nullptr;
        if (row.addedField)
        {
            OpcUa_FieldMetaData* field = newFieldMetaData();
            OpcUa_FieldMetaData_CopyTo(row.addedField.get(), field);
            OpcUa_PublishedVariableDataType* variable = newPublishedVariable();
            OpcUa_PublishedVariableDataType_CopyTo(row.addedVariable.get(), variable);
            // addOwnedRow takes over both new records and makes the name unique among the rows
            // already put back. The loop over the texts then restores the name exactly as the user
            // had left it.
            addOwnedRow(field, variable, row.texts.value(ColDataType));
            item = m_treeWidget->topLevelItem(m_treeWidget->topLevelItemCount() - 1);
        }
        else
        {
            QList<QTreeWidgetItem*>& same = loaded[row.fieldId];
            // The dialog's changes may have removed the field, in which case its edited row is
            // dropped too.
            if (same.isEmpty()) continue;
            item = same.takeFirst();
            m_treeWidget->addTopLevelItem(item);
        }
        for (int column = 0; column < row.texts.size(); ++column)
            if (item->text(column) != row.texts.at(column)) item->setText(column, row.texts.at(column));
        auto* copy = rowPointer<OpcUa_PublishedVariableDataType>(item, ColSubstitute, RolePublishedVariable);
        if (copy && row.hasSubstitute)
        {
            // copyOut overwrites the variant without freeing what it held, so the old value is
            // cleared first.
            OpcUa_Variant_Clear(&copy->SubstituteValue);
            row.substitute.copyOut(&copy->SubstituteValue);
        }
    }
    for (const QList<QTreeWidgetItem*>& rest : qAsConst(loaded))
    {
        for (QTreeWidgetItem* item : rest)
        {
            releaseRow(item);
            delete item;
        }
    }
    // Set at the end, because addOwnedRow above sets m_rowsChanged. Without the restored flags,
    // the next apply would not renew the version for rows added or removed before the reload.
    m_rowsChanged = edits.rowsChanged;
    m_rowsRemoved = edits.rowsRemoved;
    return true;
}

// Searches all connections and groups for the writer and compares only its address. It therefore
// also gives the right answer for a writer that has been deleted, where asking the writer itself
// would read freed memory.
bool QzenPubDatasetWidget::holdsWriter() const
{
    if (!m_writer || !m_configuration) return false;
    for (OpcUa_Int32 c = 0; c < m_configuration->connectionCount(); ++c)
    {
        const PubSubConnection* connection = m_configuration->connectionAt(c);
        for (OpcUa_Int32 g = 0; connection && g < connection->writerGroupCount(); ++g)
        {
            const WriterGroup* group = connection->writerGroupAt(g);
            for (OpcUa_Int32 w = 0; group && w < group->dataSetWriterCount(); ++w)
                if (group->dataSetWriterAt(w) == m_writer) return true;
        }
    }
    return false;
}

// Without an item the current row is removed, as for the context menu and the Delete key. The
// records go first, since deleting the item does not free them. The flags are set before the
// delete because that already sends dataSetChanged through the model.
void QzenPubDatasetWidget::sltRemoveItem(QTreeWidgetItem* item)
{
    if (!item) item = m_treeWidget->currentItem();
    if (!item) return;
    releaseRow(item);
    m_rowsChanged = true;
    m_rowsRemoved = true;
    delete item;
}

void QzenPubDatasetWidget::sltContextMenu(const QPoint& position)
{
    execDataSetRemoveMenu(m_treeWidget, position, tr("Remove"), [this]() { sltRemoveItem(); });
}

void QzenPubDatasetWidget::sltDataSetChanged()
{
    updateDataSetEnabledIcon(m_enabledButton);
    emit dataSetChanged();
}

// Appends a row for a new field and takes ownership of both records, which must come from
// newFieldMetaData and newPublishedVariable. The name is made unique in the table: if a row
// already shows "Temp", the new one becomes "Temp_1", in the record as well as in the cell.
void QzenPubDatasetWidget::addOwnedRow(OpcUa_FieldMetaData* field, OpcUa_PublishedVariableDataType* variable,
                                       const QString& typeText)
{
    const QString name = pubSubUniqueFieldName(m_treeWidget, ColName, Qzen::toQString(field->Name));
    OpcUa_String_Clear(&field->Name);
    Qzen::toUaString(name).copyOut(&field->Name);
    auto* item = new QTreeWidgetItem;
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    item->setText(ColNumber, QString::number(m_treeWidget->topLevelItemCount()));
    item->setText(ColName, name);
    item->setText(ColNodeId, Qzen::toQString(UaNodeId(variable->PublishedVariable).xmlText()));
    item->setText(ColDataType, typeText);
    item->setText(ColSubstitute, Qzen::toQString(UaVariant(variable->SubstituteValue).displayText()));
    item->setData(ColNumber, RoleOwnsRecords, true);
    item->setData(ColNumber, RoleFieldMetaData, QVariant::fromValue(field));
    item->setData(ColNumber, RolePublishedVariable, QVariant::fromValue(variable));
    item->setData(ColSubstitute, RoleTypeCache, QVariant::fromValue(typeCache()));
    item->setData(ColSubstitute, RoleFieldMetaData, QVariant::fromValue(field));
    OpcUa_PublishedVariableDataType* copy = newPublishedVariable();
    OpcUa_PublishedVariableDataType_CopyTo(variable, copy);
    // The list owns this copy, unlike the two records above, which belong to the row. releaseRow
    // therefore leaves the copy alone.
    m_workingCopies.append(copy);
    item->setData(ColSubstitute, RolePublishedVariable, QVariant::fromValue(copy));
    m_treeWidget->addTopLevelItem(item);
    m_rowsChanged = true;
}

// The index, counted from 0, of the first row whose missing name has to be refused, or -1. A name
// of spaces only counts as blank.
int QzenPubDatasetWidget::blankFieldRow() const
{
    for (int row = 0; row < m_treeWidget->topLevelItemCount(); ++row)
    {
        const QTreeWidgetItem* item = m_treeWidget->topLevelItem(row);
        const QString text = item->text(ColName);
        if (!text.trimmed().isEmpty()) continue;
        // A blank name that the data set already had is kept; a new row or an edited name is not.
        const auto* field = rowPointer<OpcUa_FieldMetaData>(item, ColNumber, RoleFieldMetaData);
        if (item->data(ColNumber, RoleOwnsRecords).toBool() || !field || Qzen::toQString(field->Name) != text)
            return row;
    }
    return -1;
}

void QzenPubDatasetWidget::sltAddSourceVariable()
{
    AddVariableDialog dialog;
    dialog.setMinimumWidth(400);
    dialog.setWindowTitle(tr("Add Variable to Published DataSet"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* nameEdit = new QLineEdit(&dialog);
    nameEdit->setObjectName(QStringLiteral("fieldName"));
    dialog.nameEdit = nameEdit;
    auto* nodeIdWidget = new QzenWidgetNodeId(0, &dialog);
    nodeIdWidget->setObjectName(QStringLiteral("nodeId"));
    dialog.nodeIdWidget = nodeIdWidget;
    auto* rankCombo = new QComboBox(&dialog);
    rankCombo->setObjectName(QStringLiteral("valueRank"));
    rankCombo->addItems({tr("Scalar"), tr("Array"), tr("Matrix"), tr("Three Dimensions")});
    auto* typeCombo = new QComboBox(&dialog);
    typeCombo->setObjectName(QStringLiteral("dataType"));
    const QStringList typeNames{"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32",
                                "Int64", "UInt64", "Float", "Double", "String", "DateTime"};
    // The list follows the numbers of the built-in types, which begin with Boolean = 1, so index +
    // 1 is the type: UInt32 at index 6 gets 7, DateTime at index 12 gets 13. ByteString is 15 and
    // does not continue the sequence, so it is added with its own value.
    for (int i = 0; i < typeNames.size(); ++i) typeCombo->addItem(typeNames.at(i), i + 1);
    typeCombo->addItem(QStringLiteral("ByteString"), int(OpcUaType_ByteString));
    typeCombo->setCurrentIndex(typeCombo->findData(int(OpcUaType_UInt32)));
    form->addRow(tr("Field Name"), nameEdit);
    form->addRow(tr("Source Variable NodeId"), nodeIdWidget);
    form->addRow(tr("Value Rank"), rankCombo);
    form->addRow(tr("Data Type"), typeCombo);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted) return;

    const int builtInType = typeCombo->currentData().toInt();
    OpcUa_FieldMetaData* field = newFieldMetaData();
    Qzen::toUaString(nameEdit->text()).copyOut(&field->Name);
    field->BuiltInType = OpcUa_Byte(builtInType);
    // A built-in type has the same number as its data type node in namespace 0, so UInt32 gives
    // BuiltInType 7 and the node id with identifier 7. Both have to name the same type.
    UaNodeId(OpcUa_UInt32(builtInType), 0).copyOut(&field->DataType);
    // Scalar is stored as -1. For the other entries the index is the number of dimensions: Array
    // 1, Matrix 2, Three Dimensions 3. No dimension lengths are set here.
    field->ValueRank = rankCombo->currentIndex() == 0 ? -1 : rankCombo->currentIndex();
    UaGuid::generate().copyOut(&field->DataSetFieldId);
    OpcUa_PublishedVariableDataType* variable = newPublishedVariable();
    nodeIdWidget->nodeId(nullptr).copyOut(&variable->PublishedVariable);
    variable->AttributeId = QzenAttribute::Value;
    addOwnedRow(field, variable, pubSubFieldTypeText(*field, nullptr, 0));
    for (int column = 0; column < ColSubstitute; ++column) m_treeWidget->resizeColumnToContents(column);
    emit dataSetChanged();
}

// Makes a row of each dropped variable once its attributes have been read. Nodes of another class
// are passed over, and variables without a data type are collected for one message at the end, so
// that a large drop does not ask for a click on each of them.
void QzenPubDatasetWidget::finishDrop(int projectServerId, const QList<QzenDroppedVariable>& nodes)
{
    QStringList unread;
    for (const QzenDroppedVariable& node : nodes)
    {
        if (node.nodeClass != OpcUa_NodeClass_Variable) continue;
        const UaNodeId& type = node.dataType;
        // Every variable has a DataType: none means it could not be read (the node is gone, or the
        // server is not connected), so the field's type would be a guess.
        if (type.isNullId())
        {
            unread << QStringLiteral("'%1'").arg(node.name.isEmpty() ? Qzen::toQString(node.nodeId.xmlText())
                                                                     : node.name);
            continue;
        }
        // Only the built-in types from Boolean (1) to ExtensionObject (22) in namespace 0 get a
        // row, because the number is stored as BuiltInType as well. A variable whose type is, for
        // example, an enumeration or structure from another namespace is passed over.
        if (type.nsIndex() != 0 || type.identifierKind() != OpcUa_IdentifierType_Numeric
            || type.numericIdentifier() < OpcUaType_Boolean || type.numericIdentifier() > OpcUaType_ExtensionObject)
            continue;
        OpcUa_FieldMetaData* field = newFieldMetaData();
        Qzen::toUaString(node.name).copyOut(&field->Name);
        OpcUa_LocalizedText_CopyTo(node.description, &field->Description);
        field->BuiltInType = OpcUa_Byte(type.numericIdentifier());
        type.copyOut(&field->DataType);
        field->ValueRank = node.valueRank;
        if (node.arrayDimensions.length() > 0)
        {
            // Allocated with the stack's own function, because clearing the field frees the array
            // with its counterpart. The count is set only after the allocation succeeded, so count
            // and array agree in either case.
            field->ArrayDimensions =
                static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UInt32) * node.arrayDimensions.length()));
            if (field->ArrayDimensions)
            {
                field->NoOfArrayDimensions = OpcUa_Int32(node.arrayDimensions.length());
                for (OpcUa_UInt32 i = 0; i < node.arrayDimensions.length(); ++i)
                    field->ArrayDimensions[i] = node.arrayDimensions[i];
            }
        }
        UaGuid::generate().copyOut(&field->DataSetFieldId);
        OpcUa_PublishedVariableDataType* variable = newPublishedVariable();
        // The stored id carries the namespace index of the configuration's table. node.nodeId has
        // the server's index and would point to a different namespace wherever the two tables
        // differ.
        node.storedNodeId.copyOut(&variable->PublishedVariable);
        variable->AttributeId = QzenAttribute::Value;
        addOwnedRow(field, variable, pubSubFieldTypeText(*field, m_application, quint32(projectServerId)));
    }
    for (int column = 0; column < ColSubstitute; ++column) m_treeWidget->resizeColumnToContents(column);
    if (!unread.isEmpty())
        QzenQuestions::instance()->message(
            nullptr, QMessageBox::Warning, tr("Variables not added"),
            tr("The DataType of these Variables could not be read from the server %1: %2. "
               "They are not added to the published DataSet.")
                .arg(m_application ? m_application->serverName(quint32(projectServerId)) : QString(),
                     unread.join(QStringLiteral(", "))),
            QMessageBox::Ok, QMessageBox::Ok);
}

// Called when the read returns after another writer was loaded. It names the variables that would
// otherwise vanish without a word; if the drop held no variables, there is nothing to tell.
void QzenPubDatasetWidget::tellDropNotAdded(const QList<QzenDroppedVariable>& nodes)
{
    QStringList names;
    for (const QzenDroppedVariable& node : nodes)
        if (node.nodeClass == OpcUa_NodeClass_Variable)
            names << QStringLiteral("'%1'").arg(node.name.isEmpty() ? Qzen::toQString(node.nodeId.xmlText()) : node.name);
    if (names.isEmpty())
        return;
    QzenQuestions::instance()->message(nullptr, QMessageBox::Warning, tr("Variables not added"),
        tr("Another DataSetWriter was opened before these Variables were read from the server: %1. "
           "They are not added to any published DataSet.")
            .arg(names.join(QStringLiteral(", "))),
        QMessageBox::Ok, QMessageBox::Ok);
}

// Handles the Delete key and drops for the tree. Both the tree and its viewport are watched, since
// drag events arrive at the viewport while keys go to the tree. Returning false passes an event on
// to the normal handling, true ends it here.
bool QzenPubDatasetWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_writer || !m_configuration || !m_application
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
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this cast fits both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasFormat(QString::fromLatin1(QzenNodeInformationMimeType)))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        int serverId = -1;
        QList<QzenDroppedVariable> nodes;
        if (!pubSubDropSourceCheck(m_application, m_configuration, drop->mimeData(),
                                   tr("The Variables are from a different server than the configuration"), &serverId,
                                   &nodes))
            return false;
        // Counted up before the read is started, because its callback may run at once and counts
        // down again.
        ++m_pendingDrops;
        // The rows belong to the writer dropped on, not to another one loaded before they arrive.
        pubSubReadVariableAttributes(m_application, m_configuration, serverId, nodes, this,
                                     [this, serverId, writer = m_writer](const QList<QzenDroppedVariable>& read) {
                                         if (m_writer == writer)
                                             finishDrop(serverId, read);
                                         else
                                             tellDropNotAdded(read);
                                         --m_pendingDrops;
                                     });
        drop->acceptProposedAction();
        return true;
    }
    default: return false;
    }
}

// Checks one stored field for raw encoding and asks for the lengths that are missing. Answers go
// straight into the field. A type or rank that does not fit is only reported and not changed.
void QzenPubDatasetWidget::rawEncodingChecks(OpcUa_FieldMetaData& field)
{
    const QString name = Qzen::toQString(field.Name);
    switch (field.BuiltInType)
    {
    case OpcUaType_XmlElement:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
        QzenQuestions::instance()->message(nullptr, QMessageBox::Critical, tr("Invalid Field DataType"),
                                           tr("Invalid raw encoding data type for field ") + name, QMessageBox::Ok,
                                           QMessageBox::Ok);
        break;
    case OpcUaType_String:
    case OpcUaType_ByteString:
        // A length of 0 means none is set. A cancelled question leaves it at 0, so the next check
        // asks again.
        if (field.MaxStringLength == 0)
        {
            bool ok = false;
            const int length = QzenQuestions::instance()->integer(
                this, tr("Maximum String Length"), tr("Raw encoding requires maximum string length setting for ") + name,
                10, 0, 32767, 1, &ok);
            if (ok) field.MaxStringLength = OpcUa_UInt32(length);
        }
        break;
    default: break;
    }
    // A rank beyond what can be asked for dimension by dimension (a file's or a server's) is
    // reported like any other rank raw encoding cannot carry.
    if (field.ValueRank > 0 && field.ValueRank <= PubSubTree::MaxFieldRank)
    {
        // Missing dimension entries are added as 0 so that each dimension can take a length.
        if (field.NoOfArrayDimensions < field.ValueRank)
        {
            // With ValueRank 3 and the single dimension 5, the new array is 5, 0, 0, and the loop
            // below asks two questions. The old array is freed only after its entries have been
            // copied.
            auto* dimensions = static_cast<OpcUa_UInt32*>(
                OpcUa_Memory_Alloc(OpcUa_UInt32(sizeof(OpcUa_UInt32)) * OpcUa_UInt32(field.ValueRank)));
            if (!dimensions) return;
            for (OpcUa_Int32 i = 0; i < field.ValueRank; ++i)
                dimensions[i] = i < field.NoOfArrayDimensions && field.ArrayDimensions ? field.ArrayDimensions[i] : 0;
            OpcUa_Memory_Free(field.ArrayDimensions);
            field.ArrayDimensions = dimensions;
            field.NoOfArrayDimensions = field.ValueRank;
        }
        for (OpcUa_Int32 d = 0; d < field.ValueRank; ++d)
        {
            if (field.ArrayDimensions[d] != 0) continue;
            bool ok = false;
            const int length = QzenQuestions::instance()->integer(
                this, tr("Maximum Array Length"), tr("Raw encoding requires maximum array length setting for ") + name,
                10, 0, 32767, 1, &ok);
            if (ok) field.ArrayDimensions[d] = OpcUa_UInt32(length);
        }
    }
    else if (field.ValueRank != -1)
    {
        // Reached with rank 0, with negative ranks other than -1 and with ranks above
        // MaxFieldRank. A rank of -1 is a scalar and needs no dimensions, so it is not reported.
        QzenQuestions::instance()->message(nullptr, QMessageBox::Critical, tr("Invalid Field ValueRank"),
                                           tr("Raw encoding requires a concrete ValueRank for field ") + name,
                                           QMessageBox::Ok, QMessageBox::Ok);
    }
}

// Writes the table into the writer's data set by building new arrays in row order and moving each
// row's records into them. Afterwards the loaded rows point into freed arrays, so the caller has
// to load the widget again. With rawChecks the stored fields are then checked one by one, which
// may ask the user.
void QzenPubDatasetWidget::apply(DataSetWriter* writer, bool rawChecks)
{
    if (!writer || !m_configuration) return;
    writer->setEnabled(m_enabledButton->isChecked());
    PublishedDataSet* dataSet = writer->publishedDataSet();
    OpcUa_DataSetMetaDataType* metaData = dataSet ? dataSet->dataSetMetaData() : nullptr;
    if (!metaData) return;
    OpcUa_PublishedDataItemsDataType* source = dataSet->publishedDataItems();

    // Later than both stored versions: readers tell a change also within the second of the last one.
    const OpcUa_UInt32 now = QzenPubSubConfigProject::renewedVersion(
        std::max(metaData->ConfigurationVersion.MajorVersion, metaData->ConfigurationVersion.MinorVersion));
    // Adding a row renews only the minor version. Removing one sets both flags in sltRemoveItem,
    // so major and minor version receive the same new value.
    if (m_rowsChanged) metaData->ConfigurationVersion.MinorVersion = now;
    if (m_rowsRemoved) metaData->ConfigurationVersion.MajorVersion = now;
    m_rowsChanged = false;
    m_rowsRemoved = false;

    const int rows = m_treeWidget->topLevelItemCount();
    // The old arrays are kept aside until the end, since the loaded rows still point into them and
    // their contents are moved out row by row.
    OpcUa_Int32 oldFieldCount = metaData->NoOfFields;
    OpcUa_FieldMetaData* oldFields = metaData->Fields;
    OpcUa_Int32 oldDataCount = source ? source->NoOfPublishedData : 0;
    OpcUa_PublishedVariableDataType* oldData = source ? source->PublishedData : nullptr;

    auto* fields = rows > 0 ? static_cast<OpcUa_FieldMetaData*>(OpcUa_Memory_Alloc(sizeof(OpcUa_FieldMetaData) * rows))
                            : nullptr;
    OpcUa_PublishedVariableDataType* data = nullptr;
    if (source && rows > 0)
        data = static_cast<OpcUa_PublishedVariableDataType*>(
            OpcUa_Memory_Alloc(sizeof(OpcUa_PublishedVariableDataType) * rows));
    // Both arrays must be there before the first row is moved, because a move empties its source.
    // After a failed allocation the stored fields and variables thus remain in place.
    if (rows > 0 && (!fields || (source && !data)))
    {
        OpcUa_Memory_Free(fields);
        OpcUa_Memory_Free(data);
        return;
    }
    QStringList written;
    for (int i = 0; i < rows; ++i)
    {
        QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
        OpcUa_FieldMetaData& field = fields[i];
        OpcUa_FieldMetaData_Initialize(&field);
        if (OpcUa_FieldMetaData* rowField = rowPointer<OpcUa_FieldMetaData>(item, ColNumber, RoleFieldMetaData))
        {
            // This is a move: the bytes, with the pointers to strings and arrays, go to the new
            // place, and initialising the source makes it forget them. Otherwise clearing the old
            // array, or releasing an added row, would free memory the new field uses.
            std::memcpy(&field, rowField, sizeof(field));
            OpcUa_FieldMetaData_Initialize(rowField);
        }
        if (source)
        {
            OpcUa_PublishedVariableDataType& variable = data[i];
            OpcUa_PublishedVariableDataType_Initialize(&variable);
            // The default for a row that has no published variable of its own; a record moved in
            // below brings its own attribute id.
            variable.AttributeId = QzenAttribute::Value;
            if (auto* rowVariable = rowPointer<OpcUa_PublishedVariableDataType>(item, ColNumber, RolePublishedVariable))
            {
                std::memcpy(&variable, rowVariable, sizeof(variable));
                OpcUa_PublishedVariableDataType_Initialize(rowVariable);
            }
            if (auto* copy = rowPointer<OpcUa_PublishedVariableDataType>(item, ColSubstitute, RolePublishedVariable))
            {
                // The variable still holds the substitute value as loaded. It is freed and
                // replaced with that of the working copy, and UaVariant makes a deep copy, so the
                // working copy remains the property of its list.
                OpcUa_Variant_Clear(&variable.SubstituteValue);
                UaVariant(copy->SubstituteValue).copyOut(&variable.SubstituteValue);
            }
            OpcUa_NodeId_Clear(&variable.PublishedVariable);
            // The node id is taken from the cell, as the user may have edited it there. The text
            // is in the same XML form in which load and addOwnedRow wrote it.
            UaNodeId::parseXmlText(Qzen::toUaString(item->text(ColNodeId))).copyOut(&variable.PublishedVariable);
        }
        const QString wanted = item->text(ColName);
        QString unique = wanted;
        // Three rows named "Temp" are stored as "Temp", "Temp_1" and "Temp_2". Only the names of
        // earlier rows are compared, so a following row that was really called "Temp_1" becomes
        // "Temp_1_1".
        for (int counter = 1; written.contains(unique); ++counter)
            unique = QStringLiteral("%1_%2").arg(wanted, QString::number(counter));
        written.append(unique);
        OpcUa_String_Clear(&field.Name);
        Qzen::toUaString(unique).copyOut(&field.Name);
    }
    // For an empty table this stores a null array with count 0.
    metaData->Fields = fields;
    metaData->NoOfFields = rows;
    if (source)
    {
        source->PublishedData = data;
        source->NoOfPublishedData = rows;
    }
    // Elements whose rows were moved are empty by now; what this loop frees are the contents of
    // removed rows. Of three loaded fields with one removed, two are empty and the third still
    // holds its strings.
    for (OpcUa_Int32 i = 0; i < oldFieldCount; ++i) OpcUa_FieldMetaData_Clear(&oldFields[i]);
    OpcUa_Memory_Free(oldFields);
    for (OpcUa_Int32 i = 0; i < oldDataCount; ++i) OpcUa_PublishedVariableDataType_Clear(&oldData[i]);
    OpcUa_Memory_Free(oldData);
    // Owned records were emptied above; the rows must not release them again.
    for (int i = 0; i < rows; ++i)
    {
        QTreeWidgetItem* item = m_treeWidget->topLevelItem(i);
        releaseRow(item);
    }
    // The checks ask, so they run on the stored fields: a reload or a removal during a question
    // took the data set, and the checks end there.
    const quint64 drops = m_project ? m_project->dropCount() : 0;
    for (OpcUa_Int32 i = 0; rawChecks && i < rows; ++i)
    {
        rawEncodingChecks(metaData->Fields[i]);
        // Tested before metaData is used again, as it may have been freed during the question.
        if (m_project && m_project->dropCount() != drops) return;
    }
}
