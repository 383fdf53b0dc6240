/*
 * Edits, paints and resizes the cells of a variant model in an item view. classify turns a cell's
 * roles into one Cell, and createEditor and setModelData both branch on it, so the editor that was
 * built is the one read back. Where an editor carries its start value in a property, setModelData
 * uses it to write nothing for an unchanged edit. Outside the editors, editorEvent handles the
 * "..." button that resizes arrays and matrices, and a context menu expands, copies or changes the
 * data type of the item found under the point where it was opened.
 */
#include <uawidgets/qzenmodeldelegate.h>

#include <uawidgets/qzendatatypeselector.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenvariantmodel.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <uabase/uadatetime.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QQueue>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "../values/valuetext_p.h"
#include "standardnames_p.h"

namespace {

using Roles = QzenVariantModel::Roles;

// The T and the Z are quoted and so plain characters to Qt: the Z does not make a parsed time UTC.
// Code that parses with this format sets the time spec itself, and code that prints with it
// converts to UTC first.
const char* const DateTimeFormat = "yyyy-MM-dd'T'HH:mm:ss.zzz'Z'";
// The value an editor started with, to write nothing when it is closed unchanged.
const char* const StartProperty = "qzenStartValue";
// A String cell without a value: only an edit of the user's is written, the empty text included.
const char* const NoValueProperty = "qzenNoValue";

// The order of the tests in classify picks the kind. ArrayCell covers matrices too, and ScalarCell
// is split further by built-in type.
enum CellKind
{
    NoEditor,
    ChoiceCell,
    ArrayCell,
    EnumCell,
    OptionSetCell,
    ScalarCell
};

// What createEditor and setModelData learn from the roles of a cell.
// The line edit of a String cell without a value: "No value" until the user edits. Backspace or
// Delete in the empty field enters the empty string, as clearing a typed text does.
class NoValueLineEdit : public QLineEdit
{
public:
    explicit NoValueLineEdit(QWidget* parent) : QLineEdit(parent)
    {
        setPlaceholderText(QCoreApplication::translate("QzenModelDelegate", "No value"));
        setProperty(NoValueProperty, true);
        // textEdited comes from the user's typing and not from setText, so filling the editor in
        // createEditor leaves the placeholder standing.
        connect(this, &QLineEdit::textEdited, this, [this] { setPlaceholderText(QString()); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Deleting in an empty line changes no text, so QLineEdit would report no edit. Setting
        // the modified flag by hand is what later makes setModelData write the empty string; a
        // disabled or read-only line is left to the base class.
        if (text().isEmpty() && isEnabled() && !isReadOnly() &&
            (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete))
        {
            setModified(true);
            setPlaceholderText(QString());
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Only kind and readOnly are set for every cell. A choice cell leaves the other fields at their
// defaults, and builtInType stays 0 for array, enum and option set cells, so test kind before
// relying on it.
struct Cell
{
    CellKind kind = NoEditor;
    int builtInType = 0;
    UaVariant value;
    UaNodeId dataType;
    UaEnumDefinition enumDefinition;
    QzenDataTypeSource* typeCache = nullptr;
    bool readOnly = false;
};

// Sorts a cell by the first test that fits: choices, then array or matrix, enumeration, option
// set, scalar. The order matters, since an array of enumeration values has to open as an array and
// a single enumeration value must not fall through to the number editor. setModelData classifies
// again, so it sees the roles as they are when the edit is committed.
Cell classify(const QModelIndex& index)
{
    Cell cell;
    cell.readOnly = index.data(Roles::ReadOnlyRole).toBool();
    if (index.data(Roles::ChoicesRole).type() == QVariant::StringList)
    {
        cell.kind = ChoiceCell;
        return cell;
    }
    cell.typeCache = index.data(Roles::TypeCacheRole).value<QzenDataTypeSource*>();
    cell.value = index.data(Roles::ValueRole).value<UaVariant>();
    cell.dataType = index.data(Roles::DataTypeRole).value<UaNodeId>();
    // A value knows its own shape; without one, the shape the model announces decides. A null
    // value with an announced array type of 1 therefore still becomes an ArrayCell.
    const int dimensionKind =
        cell.value.isNullValue() ? index.data(Roles::ArrayTypeRole).toInt() : cell.value.dimensionKind();
    if (dimensionKind == 1 || dimensionKind == 2)
    {
        cell.kind = ArrayCell;
        return cell;
    }
    // A shape other than scalar, array or matrix gets no editor.
    if (dimensionKind != 0)
        return cell;
    // A definition supplied by the model goes before the one the type cache has for the data type.
    cell.enumDefinition = index.data(Roles::EnumDefinitionRole).value<UaEnumDefinition>();
    if (cell.enumDefinition.isEmptyDefinition() && cell.typeCache)
        cell.enumDefinition = cell.typeCache->getEnumDefinition(cell.dataType);
    if (!cell.enumDefinition.isEmptyDefinition())
    {
        cell.kind = EnumCell;
        return cell;
    }
    if (cell.typeCache && !cell.typeCache->getOptionSetDefinition(cell.dataType).isEmptyDefinition())
    {
        cell.kind = OptionSetCell;
        return cell;
    }
    // The stored value's type wins over the declared data type, which is asked only for a null
    // value. If both leave the type at Null, or it is DiagnosticInfo, the cell cannot be edited.
    cell.builtInType = cell.value.builtInTypeId();
    if (cell.value.isNullValue() && !cell.dataType.isNullId() && cell.typeCache)
        cell.builtInType = cell.typeCache->builtInType(cell.dataType);
    if (cell.builtInType != OpcUaType_Null && cell.builtInType != OpcUaType_DiagnosticInfo)
        cell.kind = ScalarCell;
    return cell;
}

bool isSigned(int type)
{
    return type == OpcUaType_SByte || type == OpcUaType_Int16 || type == OpcUaType_Int32 || type == OpcUaType_Int64;
}

bool isUnsigned(int type)
{
    return type == OpcUaType_Byte || type == OpcUaType_UInt16 || type == OpcUaType_UInt32 || type == OpcUaType_UInt64;
}

bool isInlineEditorType(int type)
{
    return type == OpcUaType_Guid || type == OpcUaType_ByteString || type == OpcUaType_XmlElement ||
           type == OpcUaType_StatusCode;
}

// The range runs from NodeId to Variant and takes in StatusCode, which is excluded because
// isInlineEditorType claims it.
bool isDialogEditorType(int type)
{
    return (type >= OpcUaType_NodeId && type <= OpcUaType_Variant && type != OpcUaType_StatusCode);
}

// Converts through the ISO text. The parsed time counts as local because the Z is a literal, and
// setTimeSpec then relabels it without moving the clock: 12:00 stays 12:00 and becomes UTC.
QDateTime dateTimeOf(const UaVariant& value)
{
    UaDateTime time;
    value.convertToDateTime(time);
    QDateTime shown = QDateTime::fromString(Qzen::toQString(time.isoText()), QLatin1String(DateTimeFormat));
    shown.setTimeSpec(Qt::UTC);
    return shown;
}

// Serves array and option set cells as well as the scalar types without a dialog of their own.
// setTypedValue has run on return, so the dialog already has its model.
QzenDialogWidgetVariant* variantDialog(const Cell& cell, QWidget* parent)
{
    auto dialog = new QzenDialogWidgetVariant(cell.readOnly ? QzenDialogWidgetBase::ReadOnlyFlag : 0u, cell.typeCache,
                                              parent);
    dialog->setTypedValue(cell.value, cell.dataType);
    return dialog;
}

// The dialog remembers the value it opens with: accepted unchanged, it writes nothing (a cell
// without value opens with the default of its type; a value the dialog cannot show reads back
// empty).
template <class Dialog>
Dialog* withStartValue(Dialog* dialog)
{
    // A dialog that cannot report a value gets no start property; setModelData then treats
    // whatever is accepted as changed.
    bool ok = false;
    const UaVariant start = dialog->value(&ok);
    if (ok)
        dialog->setProperty(StartProperty, QVariant::fromValue(start));
    return dialog;
}

// Types with a dialog of their own are filled through setValue. The default case returns early
// because variantDialog has already filled its tree through setTypedValue, and
// QzenDialogWidgetVariant ignores setValue.
QWidget* dialogEditor(const Cell& cell, QWidget* parent)
{
    const quint32 flags = cell.readOnly ? QzenDialogWidgetBase::ReadOnlyFlag : 0u;
    QzenDialogWidgetBase* dialog = nullptr;
    switch (cell.builtInType)
    {
    case OpcUaType_NodeId: dialog = new QzenDialogWidgetNodeId(flags, parent); break;
    case OpcUaType_ExpandedNodeId: dialog = new QzenDialogWidgetExpandedNodeId(flags, parent); break;
    case OpcUaType_QualifiedName: dialog = new QzenDialogWidgetQualifiedName(flags, parent); break;
    case OpcUaType_LocalizedText: dialog = new QzenDialogWidgetLocalizedText(flags, parent); break;
    default: return withStartValue(variantDialog(cell, parent));
    }
    dialog->setValue(cell.value);
    return withStartValue(dialog);
}

// These editors carry no start value; writeValue compares their result with what the cell holds at
// commit time instead.
QWidget* inlineEditor(const Cell& cell, QWidget* parent)
{
    const quint32 flags = cell.readOnly ? (QzenWidgetBase::FramelessFlag | QzenWidgetBase::ReadOnlyFlag)
                                        : quint32(QzenWidgetBase::FramelessFlag);
    QzenWidgetBase* widget = nullptr;
    switch (cell.builtInType)
    {
    case OpcUaType_Guid: widget = new QzenWidgetGuid(flags, parent); break;
    case OpcUaType_ByteString: widget = new QzenWidgetByteString(flags, parent); break;
    case OpcUaType_XmlElement: widget = new QzenWidgetXmlElement(flags, parent); break;
    default: widget = new QzenWidgetStatusCode(flags, parent); break;
    }
    widget->setValue(cell.value);
    return widget;
}

// Writes the value under ValueRole unless the cell already holds it.
void writeValue(QAbstractItemModel* model, const QModelIndex& index, const UaVariant& value)
{
    if (index.data(Roles::ValueRole).value<UaVariant>() == value)
        return;
    model->setData(index, QVariant::fromValue(value), Roles::ValueRole);
}

// Writes the text under Qt::EditRole unless the editor still shows its start text.
void writeText(QAbstractItemModel* model, const QModelIndex& index, QWidget* editor, const QString& text)
{
    // The start text is compared, not the model's current text, so a model that changed during the
    // edit is not overwritten by an editor nobody touched.
    if (editor->property(StartProperty).toString() == text)
        return;
    model->setData(index, text, Qt::EditRole);
}

// A cancelled dialog can still be handed to setModelData, so its result is tested before anything
// is written. An editor that is no dialog counts as not accepted.
bool accepted(QWidget* editor)
{
    auto dialog = qobject_cast<QDialog*>(editor);
    return dialog && dialog->result() == QDialog::Accepted;
}

} // namespace

// The view may be null: the delegate then paints and edits without an event filter, and the menu
// slots find no item. The menu has no parent, which is why the destructor deletes it.
QzenModelDelegate::QzenModelDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view), m_menu(new QMenu)
{
    qzenRegisterValueMetaTypes();
    qRegisterMetaType<QzenDataTypeSource*>("QzenDataTypeSource*");
    if (m_view)
    {
        // Without tracking, the viewport would receive mouse moves only while a button is held
        // down.
        m_view->viewport()->setAttribute(Qt::WA_MouseTracking);
        // Lets eventFilter catch the context menu key, which does not pass through editorEvent.
        m_view->installEventFilter(this);
    }
    m_menu->addAction(tr("Expand All"), this, &QzenModelDelegate::sltExpandAll);
    m_menu->addAction(tr("Collapse All"), this, &QzenModelDelegate::sltCollapseAll);
    m_changeDataType = m_menu->addAction(tr("Change Data Type..."), this, &QzenModelDelegate::sltChangeDataType);
    m_menu->addAction(tr("Copy Value"), this, &QzenModelDelegate::sltCopyValue);
}

QzenModelDelegate::~QzenModelDelegate()
{
    delete m_menu;
}

// A strip at the right end of the cell, as wide as the cell is high unless the cell is narrower. A
// cell at x 100, 80 wide and 20 high, has its right edge at 179, so the button covers 160 to 179.
// paint and editorEvent both use this, which keeps the drawn and the clickable area the same.
QRect QzenModelDelegate::buttonRect(const QRect& cell)
{
    const int side = std::min(cell.width(), cell.height());
    return QRect(cell.right() - side + 1, cell.top(), side, cell.height());
}

bool QzenModelDelegate::showsButton(const QModelIndex& index)
{
    return index.column() == 1 && !index.data(Roles::ReadOnlyRole).toBool() &&
           index.data(Roles::ArrayTypeRole).toInt() != 0 && index.data(Roles::ArraySizeEditableRole).toBool();
}

// Decides whether the menu offers the data type entry. A rank of -1 (scalar) or from 1 upwards
// fixes the shape, so the entry is useful only if the type itself may change. Other ranks leave
// the shape open, and the entry is offered even for a fixed type. An item without a rank gets no
// entry.
bool QzenModelDelegate::dataTypeChangeOffered(const QModelIndex& index)
{
    bool ok = false;
    const int rank = index.data(Roles::ValueRankRole).toInt(&ok);
    if (!ok)
        return false;
    if (rank == -1 || rank >= 1)
        return index.data(Roles::DataTypeChangeableRole).toBool();
    return true;
}

void QzenModelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!showsButton(index))
        return;
    QStyleOptionButton button;
    // Copies just the common part of the option, such as state and palette, because a view item
    // option is not a button option. The rectangle copied with it is the whole cell's and is
    // replaced below.
    button.QStyleOption::operator=(option);
    button.text = QStringLiteral("...");
    button.rect = buttonRect(option.rect);
    const QPoint cursor = m_view ? m_view->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    if (button.rect.contains(cursor))
    {
        if (QApplication::mouseButtons() == Qt::LeftButton)
            button.state |= QStyle::State_Sunken;
    }
    else
    {
        // The state came from the cell, which counts as hovered anywhere inside it; without this
        // the button would light up with the pointer elsewhere in the cell.
        button.state &= ~QStyle::State_MouseOver;
    }
    QStyle* style = m_view ? m_view->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter);
}

// For editors where one pick completes the edit. The commit goes first because setModelData still
// needs the editor that closing takes away. The cast is needed as the signals are not const while
// createEditor is.
void QzenModelDelegate::commitAndClose(QWidget* editor) const
{
    auto self = const_cast<QzenModelDelegate*>(this);
    emit self->commitData(editor);
    emit self->closeEditor(editor);
}

// Builds the editor and fills it at once, since setEditorData does nothing. The switch handles
// choices, arrays, option sets and enumerations; scalars leave it and are told apart by built-in
// type below. A read-only cell still gets an editor, disabled or flagged read-only, so its content
// can be viewed.
QWidget* QzenModelDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const Cell cell = classify(index);
    switch (cell.kind)
    {
    case NoEditor:
        return nullptr;
    case ChoiceCell: {
        auto combo = new QComboBox(parent);
        combo->addItems(index.data(Roles::ChoicesRole).toStringList());
        // The current index is set before the signal is connected; the other way round, opening
        // the editor would commit and close it. A display text missing from the list gives index
        // -1, which setModelData ignores.
        combo->setCurrentIndex(combo->findText(index.data(Qt::DisplayRole).toString(), Qt::MatchExactly));
        combo->setEnabled(!cell.readOnly);
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, combo] { commitAndClose(combo); });
        return combo;
    }
    case ArrayCell: {
        QzenDialogWidgetVariant* dialog = variantDialog(cell, parent);
        // An empty value the model announces as an array opens as an empty array of its type.
        QzenVariantModel* model = dialog->model();
        const int arrayType = index.data(Roles::ArrayTypeRole).toInt();
        if (cell.value.isNullValue() && model && !model->root.children.empty())
            model->changeDataType(model->root.children.front(), arrayType, cell.dataType);
        // Taken after changeDataType, so the empty array shown at first is the start value and
        // accepting it as it is writes nothing.
        return withStartValue(dialog);
    }
    case OptionSetCell:
        return withStartValue(variantDialog(cell, parent));
    case EnumCell: {
        const quint32 flags = cell.readOnly ? (QzenWidgetBase::FramelessFlag | QzenWidgetBase::ReadOnlyFlag)
                                            : quint32(QzenWidgetBase::FramelessFlag);
        auto widget = new QzenWidgetEnum(cell.enumDefinition, flags, parent);
        widget->setValue(cell.value);
        // A cell without value shows no choice: its first value would look stored, and choosing
        // it would change nothing.
        if (cell.value.isNullValue())
            widget->comboBox()->setCurrentIndex(-1);
        bool shown = false;
        const OpcUa_Int32 start = widget->enumValue(&shown);
        // Stored only when a value is shown. Without it setModelData writes whatever the user
        // picks, even a value of 0.
        if (shown)
            widget->setProperty(StartProperty, static_cast<int>(start));
        // Connected last, so that setting the value and clearing the choice above do not commit.
        connect(widget, &QzenWidgetEnum::enumValueChanged, this, [this, widget] { commitAndClose(widget); });
        return widget;
    }
    case ScalarCell:
        break;
    }
    const int type = cell.builtInType;
    const QString editText = index.data(Qt::EditRole).toString();
    if (type == OpcUaType_Boolean)
    {
        auto box = new QCheckBox(parent);
        OpcUa_Boolean checked = OpcUa_False;
        cell.value.convertToBoolean(checked);
        box->setChecked(checked);
        box->setAutoFillBackground(true);
        box->setEnabled(!cell.readOnly);
        if (cell.value.isNullValue())
        {
            // No value: neither state is shown until the user chooses one (false included).
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
            // Once the user has chosen, the third state is switched off and further clicks
            // alternate between checked and unchecked.
            connect(box, &QCheckBox::stateChanged, box, [box](int state) {
                if (state != Qt::PartiallyChecked)
                    box->setTristate(false);
            });
        }
        else
        {
            box->setProperty(StartProperty, box->isChecked());
        }
        return box;
    }
    if (isSigned(type) || isUnsigned(type))
    {
        QzenSpinBoxBase* box = nullptr;
        // Signed and unsigned numbers need separate boxes: a UInt64 of 18446744073709551615 does
        // not fit the 64-bit signed type that toLongLong returns.
        if (isSigned(type))
        {
            auto spin = new QzenSpinBoxSigned(type, parent);
            // An empty edit text reads as 0; for a cell without a value that number is cleared
            // from the field again below.
            spin->setValue(editText.toLongLong(nullptr, 10));
            box = spin;
        }
        else
        {
            auto spin = new QzenSpinBoxUnsigned(type, parent);
            spin->setValue(editText.toULongLong(nullptr, 10));
            box = spin;
        }
        box->setFrame(false);
        // No value: no number is shown, so that a 0 the user types is a change.
        if (cell.value.isNullValue())
            box->editField()->clear();
        box->setProperty(StartProperty, box->text());
        if (cell.readOnly)
            box->setEnabled(false);
        else
            box->selectAll();
        return box;
    }
    if (type == OpcUaType_DateTime)
    {
        auto edit = new QDateTimeEdit(parent);
        edit->setTimeSpec(Qt::UTC);
        edit->setAutoFillBackground(true);
        edit->setFrame(false);
        edit->setEnabled(!cell.readOnly);
        edit->setDisplayFormat(QLatin1String(DateTimeFormat));
        // The lower bound is the first day an OPC UA DateTime can express. It has to be set before
        // the time, because QDateTimeEdit starts at 1752 by default and would not take an earlier
        // date.
        edit->setDateTimeRange(QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC),
                               QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
        edit->setDateTime(dateTimeOf(cell.value));
        // Read back from the editor rather than from the cell: where the editor had to fit the
        // time into its range, the adjusted time is the start and does not pass for an edit.
        edit->setProperty(StartProperty, edit->dateTime());
        return edit;
    }
    if (isInlineEditorType(type))
        return inlineEditor(cell, parent);
    if (isDialogEditorType(type))
        return dialogEditor(cell, parent);
    // Float, Double, String and unknown types: text at round-trip precision. A String without a
    // value tells "nothing entered" from the empty string the user enters.
    const bool noValue = type == OpcUaType_String && cell.value.isNullValue() && editText.isEmpty();
    // Both kinds are line edits and are read back by the same branch of setModelData; the property
    // set by NoValueLineEdit tells them apart there.
    QLineEdit* line = noValue ? new NoValueLineEdit(parent) : new QLineEdit(parent);
    line->setFrame(false);
    line->setText(editText);
    line->setEnabled(!cell.readOnly);
    line->setProperty(StartProperty, editText);
    return line;
}

// Left empty on purpose of the design in createEditor, which fills each editor itself. Views call
// this again when the cell's data changes, and the base class would then overwrite what the user
// is typing.
void QzenModelDelegate::setEditorData(QWidget*, const QModelIndex&) const
{
}

// Reads the editor back by the same division into kinds as createEditor. Choices, enumerations,
// numbers and plain texts go to the model under Qt::EditRole, whole variants under ValueRole. An
// editor of an unexpected class fails its cast and writes nothing.
void QzenModelDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    const Cell cell = classify(index);
    bool ok = false;
    switch (cell.kind)
    {
    case NoEditor:
        return;
    case ChoiceCell:
        // A negative index means nothing is chosen, and the text already displayed is not written
        // again.
        if (auto combo = qobject_cast<QComboBox*>(editor))
            if (combo->currentIndex() >= 0 && combo->currentText() != index.data(Qt::DisplayRole).toString())
                model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    case ArrayCell:
    case OptionSetCell:
        if (auto dialog = qobject_cast<QzenDialogWidgetVariant*>(editor))
        {
            const UaVariant value = dialog->value(&ok);
            const QVariant start = dialog->property(StartProperty);
            const bool unchanged = start.isValid() && start.value<UaVariant>() == value;
            // Three conditions must hold: the dialog was accepted, its value is readable and it
            // differs from the start. writeValue then still compares it with the cell's present
            // value.
            if (accepted(dialog) && ok && !unchanged)
                writeValue(model, index, value);
        }
        return;
    case EnumCell:
        if (auto widget = qobject_cast<QzenWidgetEnum*>(editor))
        {
            const OpcUa_Int32 value = widget->enumValue(&ok);
            // The value it opened with is not written again (a look at an identifier type would
            // reset the identifier).
            const QVariant start = widget->property(StartProperty);
            // An invalid start means that the editor opened without a choice, so its first choice
            // is written.
            if (ok && (!start.isValid() || start.toInt() != value))
                model->setData(index, static_cast<int>(value), Qt::EditRole);
        }
        return;
    case ScalarCell:
        break;
    }
    const int type = cell.builtInType;
    if (type == OpcUaType_Boolean)
    {
        if (auto box = qobject_cast<QCheckBox*>(editor))
        {
            UaVariant value;
            value.assignBoolean(box->isChecked());
            const QVariant start = box->property(StartProperty);
            // The check state is tested first because isChecked is also true for a partially
            // checked box, which here means that no choice was made. Without a start value either
            // choice is written, false included.
            if (box->checkState() != Qt::PartiallyChecked && (!start.isValid() || start.toBool() != box->isChecked()))
                model->setData(index, QVariant::fromValue(value), Roles::ValueRole);
        }
    }
    // The number the box accepted, in plain decimals: the typed text may hold the locale's group
    // separators, which no model reads.
    else if (isSigned(type))
    {
        // An emptied box writes nothing, so a cell without a value stays that way until a number
        // is entered.
        if (auto box = qobject_cast<QzenSpinBoxSigned*>(editor); box && !box->text().trimmed().isEmpty())
            writeText(model, index, box, QString::number(box->value()));
    }
    else if (isUnsigned(type))
    {
        if (auto box = qobject_cast<QzenSpinBoxUnsigned*>(editor); box && !box->text().trimmed().isEmpty())
            writeText(model, index, box, QString::number(box->value()));
    }
    else if (type == OpcUaType_DateTime)
    {
        auto edit = qobject_cast<QDateTimeEdit*>(editor);
        // Times are compared as points in time, so no text formatting can make an untouched editor
        // look changed.
        if (edit && edit->dateTime() != edit->property(StartProperty).toDateTime())
        {
            UaVariant value;
            // Goes back through the ISO text, the reverse of dateTimeOf; the conversion to UTC
            // makes the literal Z in the format true.
            value.assignDateTime(UaDateTime::parseIsoText(
                Qzen::toUaString(edit->dateTime().toUTC().toString(QLatin1String(DateTimeFormat)))));
            model->setData(index, QVariant::fromValue(value), Roles::ValueRole);
        }
    }
    else if (isInlineEditorType(type))
    {
        if (auto widget = qobject_cast<QzenWidgetBase*>(editor))
        {
            const UaVariant value = widget->value(&ok);
            // An unreadable entry is dropped without a message, unlike in the dialog branch below,
            // and the cell keeps its value.
            if (ok)
                writeValue(model, index, value);
        }
    }
    else if (isDialogEditorType(type))
    {
        if (auto dialog = qobject_cast<QzenDialogWidgetBase*>(editor))
        {
            const UaVariant value = dialog->value(&ok);
            const QVariant start = dialog->property(StartProperty);
            const bool unchanged = start.isValid() && start.value<UaVariant>() == value;
            // Only an accepted dialog is worth a message; a cancelled one with unfinished fields
            // closes quietly.
            if (accepted(dialog) && !ok)
                tellNotValid(type);
            else if (accepted(dialog) && !unchanged)
                writeValue(model, index, value);
        }
    }
    else if (auto line = qobject_cast<QLineEdit*>(editor))
    {
        // A line that began without a value has the empty text as its start, so writeText would
        // drop an empty string the user entered. The modified flag decides instead.
        if (!line->property(NoValueProperty).toBool())
            writeText(model, index, line, line->text());
        else if (line->isModified())
            model->setData(index, line->text(), Qt::EditRole);
    }
}

// An accepted dialog whose fields hold no value (an unfinished Guid or opaque identifier): the cell
// keeps its value, and the user learns why nothing was written.
void QzenModelDelegate::tellNotValid(int type) const
{
    QString text;
    switch (type)
    {
    case OpcUaType_NodeId: text = tr("The NodeId entered was not valid! The cell keeps its value."); break;
    case OpcUaType_ExpandedNodeId:
        text = tr("The ExpandedNodeId entered was not valid! The cell keeps its value.");
        break;
    default: text = tr("The value entered was not valid! The cell keeps its value."); break;
    }
    Qzen::warning(m_view, tr("Conversion Error"), text);
}

// Editors inside the view fill the cell. Dialogs are windows of their own: they keep their size
// and are moved so that their top left corner lies on the cell's, converted from the parent's
// coordinates to the screen's.
void QzenModelDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const
{
    if (!editor->isWindow())
    {
        editor->setGeometry(option.rect);
        return;
    }
    QWidget* anchor = editor->parentWidget();
    editor->move(anchor ? anchor->mapToGlobal(option.rect.topLeft()) : option.rect.topLeft());
}

// The base class goes first and keeps the events it handles, such as clicks on an item's check
// box. Returning true takes the event, false leaves it to the view. Resizing and the menu both
// start on the release of the button, not on the press.
bool QzenModelDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    const bool handled = QStyledItemDelegate::editorEvent(event, model, option, index);
    if (!event || handled)
        return handled;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonDblClick)
        return handled;
    if (type == QEvent::MouseMove)
        return true;
    auto mouse = static_cast<QMouseEvent*>(event);
    const bool inButton = buttonRect(option.rect).contains(mouse->pos());
    // Only a drawn button takes the press; elsewhere the view selects and edits as usual.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && inButton && showsButton(index))
        return true;
    if (type != QEvent::MouseButtonRelease || !index.isValid())
        return false;
    if (mouse->button() == Qt::LeftButton && index.column() == 1)
    {
        if (index.data(Roles::ReadOnlyRole).toBool() || !(index.flags() & Qt::ItemIsEnabled))
            return false;
        // In column 1, a left release on an enabled, writable cell whose size cannot be edited is
        // taken here without effect.
        if (!index.data(Roles::ArraySizeEditableRole).toBool())
            return true;
        const int kind = index.data(Roles::ArrayTypeRole).toInt();
        // With the tests above, this repeats the conditions of showsButton, so a release opens a
        // question only where a button is drawn.
        if (!inButton || kind == 0)
            return false;
        if (kind == 1)
            return editArrayLength(model, index);
        if (kind == 2)
            return editMatrixDimensions(model, index);
        return false;
    }
    if (mouse->button() == Qt::RightButton)
    {
        // The menu's actions work on trees, so other views do not get it. It opens for any column
        // and for read-only cells too.
        if (!qobject_cast<QTreeView*>(m_view))
            return false;
        runMenu(index, mouse->globalPos());
        return true;
    }
    return false;
}

// Asks for a new length and hands it to the model, which does the resizing. The result is true
// however the question ends, because the click has been used up.
bool QzenModelDelegate::editArrayLength(QAbstractItemModel* model, const QModelIndex& index) const
{
    // The role carries text, as it does for a matrix; a text that is no number starts the question
    // at 0.
    const int current = index.data(Roles::ArrayDimensionsRole).toString().toInt();
    // The model may change while the question is open: the answer goes to this array, or nowhere.
    const QPersistentModelIndex asked(index);
    bool ok = false;
    const int length = QzenQuestions::instance()->integer(nullptr, tr("Array Size"), tr("Enter the new Array Size:"),
                                                          current, 0, INT_MAX, 1, &ok);
    if (!asked.isValid())
        return true;
    // The model refuses lengths it cannot hold (more than it allows, elements without a default): say so.
    if (ok && length != current && !model->setData(asked, QString::number(length), Roles::ArrayDimensionsRole))
        Qzen::warning(nullptr, tr("Array Size"), tr("The array cannot hold %1 elements; it keeps its size.").arg(length));
    return true;
}

// Offers one of two forms. If the model names fixed dimensions, each dimension gets a number box
// and those with a set length are locked; otherwise the dimensions are typed as a comma-separated
// text. Both end in the same text, which the model accepts or refuses as a whole.
bool QzenModelDelegate::editMatrixDimensions(QAbstractItemModel* model, const QModelIndex& index) const
{
    const QString current = index.data(Roles::ArrayDimensionsRole).toString();
    const UaInt32Array fixed = index.data(Roles::FixedDimensionsRole).value<UaInt32Array>();
    const QPersistentModelIndex asked(index);
    QDialog dialog;
    dialog.setWindowTitle(tr("Matrix Dimensions"));
    auto layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Enter the new Matrix Dimensions:"), &dialog));
    QList<QSpinBox*> boxes;
    QLineEdit* line = nullptr;
    const int n = static_cast<int>(fixed.length());
    if (n > 0)
    {
        auto row = new QHBoxLayout;
        const QStringList parts = current.split(QLatin1Char(','));
        for (int i = 0; i < n; ++i)
        {
            auto box = new QSpinBox(&dialog);
            box->setButtonSymbols(QAbstractSpinBox::NoButtons);
            // The range comes before the value: a new QSpinBox ends at 99 and would cut a larger
            // length down.
            box->setRange(0, 99999);
            const int fixedLength = fixed[static_cast<OpcUa_UInt32>(i)];
            // A fixed length of 0 marks an open dimension, which takes its present length. With
            // fixed lengths 0 and 3 and the text "5,3", the first box shows 5 and can be edited,
            // the second shows a locked 3. If the text has a different number of parts, open
            // dimensions start at 0.
            box->setValue(parts.size() == n && fixedLength == 0 ? parts.at(i).toInt() : fixedLength);
            box->setEnabled(fixedLength == 0);
            row->addWidget(box);
            boxes << box;
        }
        row->addStretch();
        layout->addLayout(row);
    }
    else
    {
        line = new QLineEdit(current, &dialog);
        layout->addWidget(line);
    }
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The persistent index turns invalid if its row was removed while the dialog was open; the
    // answer is then dropped.
    if (Qzen::exec(&dialog) != QDialog::Accepted || !asked.isValid())
        return true;
    QString text;
    if (line)
    {
        text = line->text();
    }
    else
    {
        QStringList parts;
        for (QSpinBox* box : boxes)
            parts << QString::number(box->value());
        text = parts.join(QLatin1Char(','));
    }
    // Unchanged text is not sent, so confirming the dialog as it opened does not touch the matrix.
    if (text != current && !model->setData(asked, text, Roles::ArrayDimensionsRole))
        Qzen::warning(nullptr, tr("Matrix Dimensions"),
                      tr("The matrix cannot take the dimensions %1; it keeps its own.").arg(text));
    return true;
}

// exec blocks until the menu closes, and the chosen action's slot runs inside it. The point and
// the flag are therefore set beforehand, since menuIndex reads both from within the slot. The data
// type entry is shown or hidden afresh for each item.
void QzenModelDelegate::runMenu(const QModelIndex& index, const QPoint& global)
{
    m_changeDataType->setVisible(dataTypeChangeOffered(index));
    m_menuPoint = global;
    m_menuRunning = true;
    m_menu->exec(global);
    m_menuRunning = false;
}

bool QzenModelDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The base class treats a watched object as an editor and reacts to keys such as Tab, Return
    // and Escape, so only events of other objects may reach it.
    if (watched != m_view)
        return QStyledItemDelegate::eventFilter(watched, event);
    // Just the keyboard request is handled here; with the mouse, the menu comes from the right
    // button release in editorEvent.
    if (event->type() != QEvent::ContextMenu ||
        static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard)
        return false;
    const QModelIndex index = m_view->currentIndex();
    // A view with a menu of its own keeps it.
    if (!qobject_cast<QTreeView*>(m_view) || !index.isValid() || m_view->contextMenuPolicy() != Qt::DefaultContextMenu)
        return false;
    // The item has to be visible first: the menu point is the centre of its rectangle, and
    // menuIndex later finds the item again by that point.
    m_view->scrollTo(index);
    runMenu(index, m_view->viewport()->mapToGlobal(m_view->visualRect(index).center()));
    return true;
}

// Finds the item by position, not by a stored index. If the model replaced its rows in the
// meantime, the result is whatever lies at that point now, so callers that let time pass have to
// check it.
QModelIndex QzenModelDelegate::menuIndex() const
{
    if (!m_view)
        return QModelIndex();
    // Near a screen edge the menu opens above or left of the click.
    const QPoint global = m_menuRunning ? m_menuPoint : m_menu->pos();
    return m_view->indexAt(m_view->viewport()->mapFromGlobal(global));
}

// Opens or closes the item under the menu and all its descendants, level by level through a queue.
// Collapsing visits the descendants too, so the branch shows them closed when it is opened again.
void QzenModelDelegate::expandTree(bool expand)
{
    auto tree = qobject_cast<QTreeView*>(m_view);
    QModelIndex start = menuIndex();
    if (!tree || !start.isValid())
        return;
    // QTreeView keeps children and expansion on column 0, while the click may have been on the
    // value column.
    if (start.column() != 0)
        start = start.sibling(start.row(), 0);
    const QAbstractItemModel* model = tree->model();
    QQueue<QModelIndex> queue;
    queue.enqueue(start);
    while (!queue.isEmpty())
    {
        const QModelIndex item = queue.dequeue();
        tree->setExpanded(item, expand);
        for (int row = 0; row < model->rowCount(item); ++row)
            queue.enqueue(model->index(row, 0, item));
    }
}

void QzenModelDelegate::sltExpandAll()
{
    expandTree(true);
}

void QzenModelDelegate::sltCollapseAll()
{
    expandTree(false);
}

void QzenModelDelegate::sltCopyValue()
{
    const QModelIndex index = menuIndex();
    if (!qobject_cast<QTreeView*>(m_view) || !index.isValid())
        return;
    // The text comes from the clicked cell itself, so a click in the name column copies that
    // column's edit text.
    QApplication::clipboard()->setText(index.data(Qt::EditRole).toString(), QClipboard::Clipboard);
}

// Runs in three stages: note what the cell and the freshly opened selector show, let the user
// choose, then write the differences. The writes go in the order kind, data type, dimensions.
// Nothing is written if the item under the menu point is no longer the one asked about.
void QzenModelDelegate::sltChangeDataType()
{
    QModelIndex index = menuIndex();
    if (!index.isValid())
        return;
    // menuIndex returns an invalid index without a view, so m_view is known to be set from here
    // on.
    QAbstractItemModel* model = m_view->model();
    const bool changeable = index.data(Roles::DataTypeChangeableRole).toBool();
    QzenDataTypeSelector selector(changeable, index.data(Roles::DataTypeRole).value<UaNodeId>(),
                                  index.data(Roles::ValueRankRole).toInt(),
                                  index.data(Roles::FixedDimensionsRole).value<UaInt32Array>(),
                                  index.data(Roles::ArrayTypeRole).toInt(),
                                  index.data(Roles::ArrayDimensionsRole).toString());
    // A type the list does not offer (a structure, an enumeration) leaves its first item current:
    // that item is no choice of the user's and is not written.
    const UaNodeId cellType = index.data(Roles::DataTypeRole).value<UaNodeId>();
    // Has to be read before the selector runs, while it still shows its initial selection.
    const bool offered = selector.dataType() == cellType;
    // The kind and dimensions the selector opened with may not be the cell's (a value rank that
    // does not fit the value): only what the user changed is written.
    const int shownArrayType = selector.arrayType();
    const QString shownDimensions = selector.arrayDimensions();
    const QPersistentModelIndex asked(index);
    if (Qzen::exec(&selector) != QDialog::Accepted)
        return;
    // The model may change while the selector is open (an update of the view): the writes find their
    // item by position, so they go ahead only when the item asked about is still there.
    if (!asked.isValid() || menuIndex() != QModelIndex(asked))
    {
        Qzen::warning(m_view, tr("Change Data Type"),
                      tr("The item changed while the data type was chosen; its data type was left as it was."));
        return;
    }
    // For a type the list offers, a choice is a type other than the cell's. Otherwise the box
    // began on item 0, and only a later item counts as chosen.
    const bool typeChosen = offered ? !(selector.dataType() == cellType)
                                    : selector.dataTypeBox() && selector.dataTypeBox()->currentIndex() > 0;
    // Each write may replace the row: the item is looked up again before the next. Writes go to
    // the value column.
    const auto valueCell = [this, model] {
        const QModelIndex item = menuIndex();
        // A click on the name column is redirected to column 1 of the same row; a model with a
        // single column keeps the item as found.
        return item.column() == 0 && model->columnCount(item.parent()) > 1 ? item.siblingAtColumn(1) : item;
    };
    const int arrayType = selector.arrayType();
    const bool kindChosen = arrayType != shownArrayType;
    if (kindChosen)
        model->setData(valueCell(), arrayType, Roles::ArrayTypeRole);
    if (changeable && typeChosen)
        model->setData(valueCell(), QVariant::fromValue(selector.dataType()), Roles::DataTypeRole);
    const QString dimensions = selector.arrayDimensions();
    // A scalar has no dimensions to write. When the kind was changed, the dimensions are sent even
    // if their text is the same as at the start.
    if (arrayType != 0 && !dimensions.isEmpty() && (kindChosen || dimensions != shownDimensions))
        model->setData(valueCell(), dimensions, Roles::ArrayDimensionsRole);
}

QString standardDataTypeName(quint32 identifier)
{
    const QzenStandardName* begin = qzenStandardNames;
    const QzenStandardName* end = qzenStandardNames + qzenStandardNameCount;
    // The binary search relies on the name table being sorted by ascending identifier; a new entry
    // in the wrong place could make others unfindable. lower_bound stops at the first entry not
    // below the identifier, which need not be a match: in a table with 1, 3 and 7, a search for 5
    // stops at 7. Hence the comparison below, which returns an empty string for unknown
    // identifiers.
    const QzenStandardName* found = std::lower_bound(
        begin, end, identifier, [](const QzenStandardName& entry, quint32 id) { return entry.identifier < id; });
    if (found == end || found->identifier != identifier)
        return QString();
    return QString::fromLatin1(found->name);
}
