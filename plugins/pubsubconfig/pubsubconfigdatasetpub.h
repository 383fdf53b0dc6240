// The fields of the data set a DataSetWriter publishes, one table row per field with the variable
// that feeds it; rows are added by a dialog or by dropping server variables, and reach the data set
// when the owning page applies the widget.
#pragma once

#include "pubsubconfigdatasetdrop.h"

#include <opcua_memory.h>
#include <opcua_types.h>

#include <QList>
#include <QWidget>

#include <memory>

class PubSubConfigurationData;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QzenApplicationInterface;
class QzenTypeCacheInterface;
namespace PubSubBase {
class DataSetWriter;
class WriterGroup;
}

class QzenPubSubConfigProject;
class QzenPubSubWriterGroupPage;

class QzenPubDatasetWidget : public QWidget
{
    Q_OBJECT
public:
    enum Column { ColNumber = 0, ColFieldId, ColName, ColDataType, ColNodeId, ColSubstitute };

    explicit QzenPubDatasetWidget(QWidget* parent = nullptr);
    ~QzenPubDatasetWidget() override;

    void showDetailsButton();
    // The project the details dialog's pages check against (null: no fixed-layout check).
    void setProject(QzenPubSubConfigProject* project) { m_project = project; }
    void clear();
    void load(PubSubBase::DataSetWriter* writer, PubSubConfigurationData* configuration,
              QzenApplicationInterface* application);
    void setWriterGroup(PubSubBase::WriterGroup* group);
    PubSubBase::WriterGroup* currentWriterGroup() const;
    QString name() const;
    void setName(const QString& name);
    void setExpertMode(bool expert);
    void apply(PubSubBase::DataSetWriter* writer, bool rawEncodingChecks);
    int fieldCount() const;
    // The first row whose field name is blank and was not so in the data set; -1 when none.
    int blankFieldRow() const;
    QTreeWidgetItem* fieldItem(int index) const;
    QTreeWidget* treeWidget() const { return m_treeWidget; }
    QComboBox* groupComboBox() const { return m_groupComboBox; }
    QToolButton* enabledButton() const { return m_enabledButton; }
    // Drops whose attribute read has not come back yet.
    int pendingDrops() const { return m_pendingDrops; }
    // The edits not applied yet: the table's rows, the chosen group, and the name and switch where
    // they differ from what was loaded. The owner takes them before a reload and puts them back after.
    struct PendingEdits;
    std::shared_ptr<const PendingEdits> pendingEdits() const;
    // False when the widget no longer shows the writer of the edits (nothing is put back then).
    bool restoreEdits(const PendingEdits& edits);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void nameChanged();
    void writerGroupChanged();
    void dataSetChanged();
    void modified();

public slots:
    void sltContextMenu(const QPoint& position);
    void sltDataSetChanged();
    void sltAddSourceVariable();
    void sltShowDetails(bool addNewGroup = false);
    void sltWriterGroupChanged();
    void sltRemoveItem(QTreeWidgetItem* item = nullptr);
    void sltDialogWriterGoupChanged();
    void sltDialogAddGroupClicked();

private:
    void releaseWorkingCopies();
    void releaseRow(QTreeWidgetItem* item);
    QzenTypeCacheInterface* typeCache() const;
    void fillGroupCombo(QComboBox* combo, PubSubBase::WriterGroup* group) const;
    // Appends a row owning both records.
    void addOwnedRow(OpcUa_FieldMetaData* field, OpcUa_PublishedVariableDataType* variable, const QString& typeText);
    void finishDrop(int projectServerId, const QList<QzenDroppedVariable>& nodes);
    // A drop answered after another writer was opened: its variables are not added, and the user is told.
    void tellDropNotAdded(const QList<QzenDroppedVariable>& nodes);
    void rawEncodingChecks(OpcUa_FieldMetaData& field);
    // The configuration still holds the writer shown.
    bool holdsWriter() const;

    QVBoxLayout* m_verticalLayout;
    QHBoxLayout* m_horizontalLayout;
    QToolButton* m_enabledButton;
    QLineEdit* m_nameEdit;
    QComboBox* m_groupComboBox;
    QToolButton* m_detailsButton;
    QToolButton* m_addButton;
    QTreeWidget* m_treeWidget;

    QzenApplicationInterface* m_application = nullptr;
    PubSubConfigurationData* m_configuration = nullptr;
    PubSubBase::DataSetWriter* m_writer = nullptr;
    int m_currentGroupIndex = -1;
    QComboBox* m_dialogGroupComboBox = nullptr;
    QzenPubSubWriterGroupPage* m_dialogWriterGroupPage = nullptr;
    // A group was added in the open details dialog (it stays, also when the dialog is cancelled).
    // The groups that "Add new Group" made while the details dialog is open.
    QList<PubSubBase::WriterGroup*> m_dialogAddedGroups;
    QzenPubSubConfigProject* m_project = nullptr;
    QList<OpcUa_PublishedVariableDataType*> m_workingCopies;
    bool m_rowsChanged = false;
    bool m_rowsRemoved = false;
    int m_pendingDrops = 0;
    // The name and switch state of the last load: a different one is an edit.
    QString m_loadedName;
    bool m_loadedEnabled = false;
};
