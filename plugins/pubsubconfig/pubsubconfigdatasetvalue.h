// Value editing of data set fields: an editor typed by a field's metadata, the substitute and
// override value dialogs, the delegate of the variable tables of the data set widgets, and the
// buttons, table set-up and menu both data set widgets share.
#pragma once

#include <opcua_types.h>
#include <uabase/uavariant.h>

#include <QDialog>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <app/qzentypecacheinterface.h>

#include <functional>

class QComboBox;
class QLabel;
class QVBoxLayout;
class QToolButton;
class QTreeWidget;

Q_DECLARE_METATYPE(OpcUa_FieldTargetDataType*)
Q_DECLARE_METATYPE(OpcUa_FieldMetaData*)
Q_DECLARE_METATYPE(OpcUa_PublishedVariableDataType*)

// Item data roles of the variable table rows.
enum QzenPubSubDataSetRole {
    RoleTypeCache = Qt::UserRole + 1,
    RoleOwnsRecords = Qt::UserRole + 3,
    RoleFieldTarget = Qt::UserRole + 4,
    RoleFieldMetaData = Qt::UserRole + 5,
    RolePublishedVariable = Qt::UserRole + 6,
    RoleOverrideEditable = Qt::UserRole + 8,
    // Counts the value dialogs' writes into the row's records (see QzenPubSubDelegate::setModelData).
    RoleValueRevision = Qt::UserRole + 9
};

// Registers the pointer meta types under their names (once per process).
void registerPubSubDataSetMetaTypes();

// The checked enable/disable button at the head of the data set widgets, with the tool tip.
QToolButton* createDataSetEnabledButton(QWidget* parent, const QString& toolTip);
// The button's icon for its checked state.
void updateDataSetEnabledIcon(QToolButton* button);
// The hidden details button of the data set widgets, with the tool tip.
QToolButton* createDataSetDetailsButton(QWidget* parent, const QString& toolTip);
// The variable table of the data set widgets: flat rows, the field id column hidden, drops and
// context menus enabled, and `filter` watching the table and its viewport.
void setUpDataSetTree(QTreeWidget* tree, const QStringList& headers, int fieldIdColumn, QObject* filter);
// The context menu with the one remove action (`text`) over a row of the table; none elsewhere.
void execDataSetRemoveMenu(QTreeWidget* tree, const QPoint& position, const QString& text,
                           const std::function<void()>& remove);

// One value of a field, edited in a control that fits the field's built-in type and value rank.
class QzenWidgetFieldMetaData : public QWidget
{
public:
    QzenWidgetFieldMetaData(const OpcUa_FieldMetaData* fieldMetaData, QzenTypeCacheInterface* typeCache,
                            QWidget* parent = nullptr);

    void setValue(const UaVariant& value);
    // The value in the field's built-in type: the value given to setValue, bit for bit, while the
    // editor still shows it (or unedited, one it could not show); else the edited one (numbers typed as text are read with the C locale;
    // a text that is no number gives the type's default value, which checkValue refuses first).
    UaVariant value() const;
    // True once the editor shows something other than what setValue put there, and, for a value
    // that was null (the editor showing the type's default), once the user edited it at all.
    bool isEdited() const;
    // True when the editor holds a value of the field's type; else false with the reason.
    bool checkValue(QString* problem) const;
    QWidget* editor() const { return m_editor; }
    // The note beside the editor when it cannot show the given value (out of the type's range or
    // of another type); empty while it shows it.
    QString note() const;

private:
    void createEditor();
    // Notes the user's edits in the editor and its fields (not those of showValue).
    void watchEdits();
    bool isScalar() const;
    // The given value has the field's type, so it can be given back as it is.
    bool givenFits() const;
    void showValue(const UaVariant& value);
    // What the editor holds, without conversion (a line edit's text as a String).
    UaVariant editorContent() const;
    // False when the editor holds something other than the given value (a number it cannot hold).
    bool editorShowsGiven() const;

    QWidget* m_editor = nullptr;
    QLabel* m_note = nullptr;
    bool m_givenShown = true;
    UaVariant m_given;
    UaVariant m_shown;
    bool m_hasGiven = false;
    bool m_showing = false;
    bool m_userEdited = false;
    const OpcUa_FieldMetaData* m_fieldMetaData;
    QzenTypeCacheInterface* m_typeCache;
};

// The frame of the value dialogs: title, width, the contents the dialog adds, then OK and Cancel;
// focus-outs of the editors reach the dialog.
class QzenPubSubValueDialog : public QDialog
{
    Q_OBJECT
public:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Refuses a value the editor cannot give (with a message) and stays open.
    void accept() override;

protected:
    QzenPubSubValueDialog(const QString& title, QWidget* parent);
    // The value editor whose content accept checks, or null.
    virtual const QzenWidgetFieldMetaData* checkedValue() const = 0;
    // The layout the contents go into.
    QVBoxLayout* contentsLayout() const { return m_layout; }
    // The OK and Cancel buttons below the contents; from then on the focus-outs of every child
    // widget (also of one added later) reach the dialog.
    void addButtons();

private:
    void watch(QObject* object);

    QVBoxLayout* m_layout;
};

class QzenDialogWidgetOverrideValue : public QzenPubSubValueDialog
{
    Q_OBJECT
public:
    QzenDialogWidgetOverrideValue(const OpcUa_FieldMetaData* fieldMetaData, QzenTypeCacheInterface* typeCache,
                                  QWidget* parent = nullptr);
    void setValue(const UaVariant& value, int handling);
    int overrideValueHandling() const;
    UaVariant value() const;
    // False while handling and value are those setValue gave.
    bool isEdited() const;
    QComboBox* handlingComboBox() const { return m_comboBox; }
    QzenWidgetFieldMetaData* valueWidget() const { return m_valueWidget; }

public slots:
    void sltComboBoxChanged();

protected:
    const QzenWidgetFieldMetaData* checkedValue() const override;

private:
    QComboBox* m_comboBox;
    QzenWidgetFieldMetaData* m_valueWidget;
    int m_givenHandling = -1;
};

class QzenDialogWidgetSubstituteValue : public QzenPubSubValueDialog
{
    Q_OBJECT
public:
    QzenDialogWidgetSubstituteValue(const OpcUa_FieldMetaData* fieldMetaData, QzenTypeCacheInterface* typeCache,
                                    QWidget* parent = nullptr);
    void setValue(const UaVariant& value);
    UaVariant value() const;
    bool isEdited() const;
    QzenWidgetFieldMetaData* valueWidget() const { return m_valueWidget; }

protected:
    const QzenWidgetFieldMetaData* checkedValue() const override { return m_valueWidget; }

private:
    QzenWidgetFieldMetaData* m_valueWidget;
};

class QzenPubSubDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum Kind { NoEditor = 0, PublishedNodeId = 1, TargetNodeId = 2, OverrideValue = 3, SubstituteValue = 4 };
    QzenPubSubDelegate(int kind, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    // Return and Enter in a dialog editor are the dialog's: it commits when it hides.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    int m_kind;
};

// Display text of an override value handling with its value ("Disabled", "Last usable value", the value).
QString overrideValueText(int handling, const OpcUa_Variant& value);
