// Where a DataSetReader puts the fields it receives: a target variable per field (set by dropping
// a server variable on the field's row) with its override handling, or a data set mirror.
#pragma once

#include "pubsubconfigdatasetdrop.h"

#include <opcua_types.h>

#include <QByteArray>
#include <QHash>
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
class DataSetReader;
}

class QzenPubSubConfigProject;

class QzenSubDatasetWidget : public QWidget
{
    Q_OBJECT
public:
    enum Column { ColNumber = 0, ColFieldId, ColName, ColDataType, ColNodeId, ColOverride };

    explicit QzenSubDatasetWidget(QWidget* parent = nullptr);
    ~QzenSubDatasetWidget() override;

    void showDetailsButton();
    // The project the details dialog's pages check against.
    void setProject(QzenPubSubConfigProject* project) { m_project = project; }
    void clear();
    void load(PubSubBase::DataSetReader* reader, PubSubConfigurationData* configuration,
              QzenApplicationInterface* application);
    void fillFields(OpcUa_DataSetMetaDataType* metaData, OpcUa_TargetVariablesDataType* targets);
    void apply(PubSubBase::DataSetReader* reader);
    QString name() const;
    void setName(const QString& name);
    QString parentNodeName() const;
    bool isTargetVariables() const;
    bool isMirror() const;
    void setExpertMode(bool expert);
    int fieldCount() const;
    QTreeWidgetItem* fieldItem(int index) const;
    QTreeWidget* treeWidget() const { return m_treeWidget; }
    QComboBox* typeComboBox() const { return m_comboBox; }
    QLineEdit* parentNodeNameEdit() const { return m_parentNodeNameEdit; }
    int pendingDrops() const { return m_pendingDrops; }
    // The edits not applied yet: the table's rows, the kind, and the name and switch where they
    // differ from what was loaded. The owner takes them before a reload and puts them back after.
    struct PendingEdits;
    std::shared_ptr<const PendingEdits> pendingEdits() const;
    // False when the widget no longer shows the reader of the edits (nothing is put back then).
    bool restoreEdits(const PendingEdits& edits);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void nameChanged();
    void dataSetChanged();
    void modified();

public slots:
    void sltContextMenu(const QPoint& position);
    void sltDataSetChanged();
    void sltTypeChanged(int index);
    void sltShowDetails();
    void sltRemoveItem(QTreeWidgetItem* item = nullptr);

private:
    void releaseRecords();
    void showKind(int index);
    void setRowColour(QTreeWidgetItem* item, bool hasTarget);
    QzenTypeCacheInterface* typeCache() const;
    // The configuration still holds the reader shown (compared by address only: a reload of the
    // configuration replaces its readers, and the table may still show a replaced one).
    bool holdsReader() const;
    // Every row shows the target the reader holds for its field, as it holds it (a look): the
    // stored list, its order and entries of no field shown, stays as it is.
    bool targetsUnchanged(const PubSubBase::DataSetReader* reader) const;
    // The single dragged Variable node and the row under the position, or false.
    bool dragTarget(const QMimeData* data, const QPoint& position, QTreeWidgetItem** row) const;
    // Sets the dragged variable as target of the field, when this drop is still the field's latest.
    void finishDrop(PubSubBase::DataSetReader* reader, const QByteArray& fieldId, quint64 serial, int serverId,
                    const QzenDroppedVariable& node);
    QTreeWidgetItem* rowOfField(const QByteArray& fieldId) const;
    static QByteArray dropKey(const OpcUa_Guid& fieldId);

    QVBoxLayout* m_verticalLayout;
    QHBoxLayout* m_horizontalLayout;
    QToolButton* m_enabledButton;
    QLineEdit* m_nameEdit;
    QComboBox* m_comboBox;
    QLineEdit* m_parentNodeNameEdit;
    QToolButton* m_detailsButton;
    QTreeWidget* m_treeWidget;

    QzenApplicationInterface* m_application = nullptr;
    PubSubConfigurationData* m_configuration = nullptr;
    QzenPubSubConfigProject* m_project = nullptr;
    PubSubBase::DataSetReader* m_reader = nullptr;
    // Working copies of loaded targets and the records of rows without target.
    QList<OpcUa_FieldTargetDataType*> m_records;
    int m_pendingDrops = 0;
    // The name and switch state of the last load: a different one is an edit.
    QString m_loadedName;
    bool m_loadedEnabled = false;
    // The serial of the latest drop per field id.
    quint64 m_dropSerial = 0;
    QHash<QByteArray, quint64> m_latestDrops;
};
