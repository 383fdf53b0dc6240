/*
 * Edits node ids, override values and substitute values of data set fields from table cells. The
 * delegate opens a dialog for the cell, and for the two value kinds the dialog holds a field
 * widget that picks its editor by the field's built-in type and value rank. That widget remembers
 * the value it was given and what the editor then showed, and from the difference it tells an edit
 * from an untouched value. The result is written back only after the dialog was accepted, and a
 * value only when it was edited. Values live in records reached through pointers in the item
 * roles, while the cell holds only their text.
 */
#include "pubsubconfigdatasetvalue.h"

#include <app/qzentypecacheinterface.h>
#include <uabase/uadatetime.h>
#include <uabase/uaguid.h>
#include <uabase/uanodeid.h>
#include <uawidgets/qzeneditwidgetvariant.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>

namespace {

// showValue parses with this pattern and editorContent writes with it, so both directions must
// stay in step. The Z is a plain letter here and sets no time zone: the code around it sets UTC
// itself. The text ends at milliseconds, so finer parts of a DateTime do not pass through the
// editor.
const char* const DateTimeFormat = "yyyy-MM-ddTHH:mm:ss.zzzZ";

// Null for an editor of another class, such as a line edit or spin box, and for no editor at all,
// so callers test the result.
QzenWidgetBase* valueWidgetOf(QWidget* editor)
{
    return qobject_cast<QzenWidgetBase*>(editor);
}

bool isReal(int type)
{
    return type == OpcUaType_Float || type == OpcUaType_Double;
}

// The number the whole text spells in the C locale (blanks around it allowed); false for any other text.
template <typename Real>
bool parseReal(const QString& text, Real& number)
{
    // Characters outside Latin-1 turn into question marks here, which the number parser then
    // refuses.
    const QByteArray bytes = text.trimmed().toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars takes no leading plus, so '+1.5' is read from the '1'. '+-1' and a lone '+' keep
    // their plus and are refused.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    if (begin == end) return false;
    // The text must be used up to its end: '1,5' stops at the comma and fails. A number outside
    // the range of the type fails too, so '1e39' is a Double but no Float.
    const std::from_chars_result result = std::from_chars(begin, end, number);
    return result.ec == std::errc() && result.ptr == end;
}

// The text a Float or Double field's line edit shows for a value; a value that is no number shows 0.
QString realFieldText(int type, const UaVariant& value)
{
    // A scalar already of the field's type is read directly from the raw variant. Only other
    // values go through a conversion, and one that fails shows 0.
    const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(value);
    const bool scalar = raw.ArrayType == OpcUa_VariantArrayType_Scalar;
    if (type == OpcUaType_Float)
    {
        if (scalar && raw.Datatype == OpcUaType_Float) return Qzen::floatText(raw.Value.Float);
        OpcUa_Float number = 0;
        return Qzen::floatText(OpcUa_IsGood(value.convertToFloat(number)) ? number : OpcUa_Float(0));
    }
    if (scalar && raw.Datatype == OpcUaType_Double) return Qzen::doubleText(raw.Value.Double);
    OpcUa_Double number = 0;
    return Qzen::doubleText(OpcUa_IsGood(value.convertToDouble(number)) ? number : OpcUa_Double(0));
}

} // namespace

// Q_INIT_RESOURCE must not be used inside a namespace, so this function is a static one at global
// scope and not part of the unnamed namespace above.
static void initDataSetResources()
{
    Q_INIT_RESOURCE(pubsubconfigdatasets); // resources of a static library are linked only when named
}

// The static initialiser runs once, on the first call, so each delegate can call this from its
// constructor at no cost.
void registerPubSubDataSetMetaTypes()
{
    static const bool done = [] {
        initDataSetResources();
        qRegisterMetaType<OpcUa_FieldTargetDataType*>("OpcUa_FieldTargetDataType*");
        qRegisterMetaType<OpcUa_FieldMetaData*>("OpcUa_FieldMetaData*");
        qRegisterMetaType<OpcUa_PublishedVariableDataType*>("OpcUa_PublishedVariableDataType*");
        qRegisterMetaType<QzenTypeCacheInterface*>("QzenTypeCacheInterface*");
        return true;
    }();
    Q_UNUSED(done);
}

QToolButton* createDataSetEnabledButton(QWidget* parent, const QString& toolTip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("enabled_toolButton"));
    button->setText(QStringLiteral("..."));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setChecked(true);
    // The icon follows the checked state, so it is set after setChecked. No signal is connected
    // here: code that toggles the button or listens to it has to call updateDataSetEnabledIcon
    // again.
    updateDataSetEnabledIcon(button);
    return button;
}

void updateDataSetEnabledIcon(QToolButton* button)
{
    button->setIcon(QIcon(button->isChecked() ? QStringLiteral(":/images/on.png")
                                              : QStringLiteral(":/images/clearlog.png")));
}

QToolButton* createDataSetDetailsButton(QWidget* parent, const QString& toolTip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("details_toolButton"));
    button->setText(QStringLiteral("..."));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setIcon(QIcon(QStringLiteral(":/images/serverproperties.png")));
    // Starts hidden, so a widget that offers details has to show the button itself.
    button->hide();
    return button;
}

// Makes the tree a flat table of rows. The filter sits on the tree and on its viewport, because
// key events arrive at the first while mouse and drag events arrive at the second.
void setUpDataSetTree(QTreeWidget* tree, const QStringList& headers, int fieldIdColumn, QObject* filter)
{
    tree->setObjectName(QStringLiteral("treeWidget"));
    tree->setHeaderLabels(headers);
    tree->setAlternatingRowColors(true);
    tree->setIndentation(0);
    tree->setItemsExpandable(false);
    tree->setExpandsOnDoubleClick(false);
    tree->header()->setMinimumSectionSize(0);
    // The header labels above create the columns, so hiding one has to come after them. The hidden
    // column still carries its data in the items.
    tree->setColumnHidden(fieldIdColumn, true);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->installEventFilter(filter);
    tree->viewport()->installEventFilter(filter);
}

// The position is in viewport coordinates, as itemAt and the mapping to the screen both take it
// so. The menu blocks until it closes, and the removal runs within that time, so rows may be gone
// when this returns.
void execDataSetRemoveMenu(QTreeWidget* tree, const QPoint& position, const QString& text,
                           const std::function<void()>& remove)
{
    if (!tree->itemAt(position)) return;
    QMenu menu;
    QAction* action = menu.addAction(QIcon(QStringLiteral(":/images/serverremove.png")), text);
    QObject::connect(action, &QAction::triggered, tree, remove);
    menu.exec(tree->viewport()->mapToGlobal(position));
}

// The handling number is also the index of the entry in the override dialog's combo box, so the
// order must agree in both places. Only handling 2 looks at the value; an unknown number gives an
// empty text.
QString overrideValueText(int handling, const OpcUa_Variant& value)
{
    switch (handling)
    {
    case 0: return QObject::tr("Disabled");
    case 1: return QObject::tr("Last usable value");
    case 2: return Qzen::toQString(UaVariant(value).displayText());
    default: return QString();
    }
}

// ---------------------------------------------------------------------------------------------

QzenWidgetFieldMetaData::QzenWidgetFieldMetaData(const OpcUa_FieldMetaData* fieldMetaData,
                                                 QzenTypeCacheInterface* typeCache, QWidget* parent)
    : QWidget(parent), m_fieldMetaData(fieldMetaData), m_typeCache(typeCache)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The editor is made without a parent and belongs to this widget once the layout takes it. It
    // stays null for fields that have no editor, and then only the note label is there.
    createEditor();
    if (m_editor)
    {
        layout->addWidget(m_editor);
        // Connected after createEditor, so the default values filled in there are not taken for
        // the user's entries.
        watchEdits();
    }
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->hide();
    layout->addWidget(m_note);
}

namespace {

// The position in the list is the built-in type number, from 0 for Null to 25 for DiagnosticInfo,
// so the order must not change. A number beyond it, such as 30, reads 'type 30'.
QString builtInTypeText(int type)
{
    static const char* const names[] = {"Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32",
                                        "UInt32", "Int64", "UInt64", "Float", "Double", "String",
                                        "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
                                        "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText",
                                        "ExtensionObject", "DataValue", "Variant", "DiagnosticInfo"};
    if (type >= 0 && type < int(sizeof(names) / sizeof(names[0]))) return QString::fromLatin1(names[type]);
    return QStringLiteral("type %1").arg(type);
}

// The built-in types whose editor holds only values of its own range (check box, spin boxes).
bool hasBoundedEditor(int type)
{
    // Boolean to UInt64 are numbered 1 to 9 without a gap, so one range test covers the check box
    // and both kinds of spin box.
    return type >= OpcUaType_Boolean && type <= OpcUaType_UInt64;
}

} // namespace

QString QzenWidgetFieldMetaData::note() const
{
    // isHidden tells whether the label was hidden explicitly, so the note can also be read before
    // the dialog is on the screen.
    return m_note->isHidden() ? QString() : m_note->text();
}

// Tells whether the editor represents the stored value, by reading the editor back and comparing.
// Null values and editors without a bounded range count as shown, since there is no narrowing to
// report.
bool QzenWidgetFieldMetaData::editorShowsGiven() const
{
    if (!isScalar() || !m_editor || m_given.isNullValue() || !hasBoundedEditor(m_fieldMetaData->BuiltInType))
        return true;
    if (m_given.isArray()) return false;
    UaVariant back = editorContent();
    if (m_given.builtInTypeId() == m_fieldMetaData->BuiltInType) return back == m_given;
    // A stored value of another type is compared in its own type. Int32 5 in a Byte field reads
    // back as Byte 5, becomes Int32 5 and is equal. Int32 300 cannot be equal, as a Byte ends at
    // 255, so it counts as not shown.
    return OpcUa_IsGood(back.convertInPlace(OpcUa_BuiltInType(m_given.builtInTypeId()), false)) && back == m_given;
}

void QzenWidgetFieldMetaData::watchEdits()
{
    // Spin boxes, date edits and the variant editor also signal changes made by the program.
    // m_showing is set while showValue runs, so filling the editor does not count as an entry.
    const auto edited = [this] {
        if (!m_showing) m_userEdited = true;
    };
    // Typing (also into spin boxes), choices and clicks are the user's own; steps of a spin box,
    // date and time sections and the variant dialog's OK change the value without a typed text.
    QList<QLineEdit*> lines = m_editor->findChildren<QLineEdit*>();
    // findChildren does not return the object it is called on, so an editor that is itself a line
    // edit is added by hand.
    if (auto* line = qobject_cast<QLineEdit*>(m_editor)) lines.append(line);
    for (QLineEdit* line : lines) connect(line, &QLineEdit::textEdited, this, edited);
    for (QComboBox* box : m_editor->findChildren<QComboBox*>())
        connect(box, QOverload<int>::of(&QComboBox::activated), this, edited);
    if (auto* box = qobject_cast<QCheckBox*>(m_editor)) connect(box, &QCheckBox::clicked, this, edited);
    if (auto* box = qobject_cast<QzenSpinBoxSigned*>(m_editor))
        connect(box, QOverload<qint64>::of(&QzenSpinBoxSigned::valueChanged), this, edited);
    if (auto* box = qobject_cast<QzenSpinBoxUnsigned*>(m_editor))
        connect(box, QOverload<quint64>::of(&QzenSpinBoxUnsigned::valueChanged), this, edited);
    if (auto* edit = qobject_cast<QDateTimeEdit*>(m_editor))
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, edited);
    if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(m_editor))
        connect(variant, &QzenEditWidgetVariant::valueChanged, this, edited);
}

// Only rank -1 is a scalar. Without metadata the answer is false too, so code behind this test may
// use m_fieldMetaData.
bool QzenWidgetFieldMetaData::isScalar() const
{
    return m_fieldMetaData && m_fieldMetaData->ValueRank == -1;
}

void QzenWidgetFieldMetaData::createEditor()
{
    if (!m_fieldMetaData) return;
    const int type = m_fieldMetaData->BuiltInType;
    const OpcUa_Int32 rank = m_fieldMetaData->ValueRank;
    // Arrays of every type share the variant editor, whatever the built-in type is.
    if (rank >= 0)
    {
        m_editor = new QzenEditWidgetVariant(0, m_typeCache);
        return;
    }
    // Ranks below -1 leave the shape of the value open and get no editor. showValue then does
    // nothing and value() returns an empty variant.
    if (rank != -1) return;
    switch (type)
    {
    // These types have no editor even as scalars, with the same effect as a rank below -1.
    case OpcUaType_Null:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_DiagnosticInfo:
        return;
    case OpcUaType_Boolean: {
        auto* box = new QCheckBox;
        box->setAutoFillBackground(true);
        box->setChecked(false);
        m_editor = box;
        return;
    }
    case OpcUaType_SByte:
    case OpcUaType_Int16:
    case OpcUaType_Int32:
    case OpcUaType_Int64: {
        auto* box = new QzenSpinBoxSigned(type);
        box->setFrame(false);
        box->selectAll();
        m_editor = box;
        return;
    }
    case OpcUaType_Byte:
    case OpcUaType_UInt16:
    case OpcUaType_UInt32:
    case OpcUaType_UInt64: {
        auto* box = new QzenSpinBoxUnsigned(type);
        box->setFrame(false);
        box->selectAll();
        m_editor = box;
        return;
    }
    case OpcUaType_DateTime: {
        auto* edit = new QDateTimeEdit;
        edit->setAutoFillBackground(true);
        edit->setFrame(false);
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QString::fromLatin1(DateTimeFormat));
        edit->setDateTimeRange(QDateTime(QDate(1601, 1, 1), QTime(0, 0, 0, 0), Qt::UTC),
                               QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
        // m_editor and the range must be set before showValue: it returns at once without an
        // editor, and it falls back to the ends of the range for a time it cannot write as text.
        m_editor = edit;
        showValue(UaVariant());
        return;
    }
    case OpcUaType_Guid: m_editor = new QzenWidgetGuid(QzenWidgetBase::FramelessFlag); break;
    case OpcUaType_ByteString: m_editor = new QzenWidgetByteString(QzenWidgetBase::FramelessFlag); break;
    case OpcUaType_XmlElement: m_editor = new QzenWidgetXmlElement(QzenWidgetBase::FramelessFlag); break;
    case OpcUaType_NodeId: m_editor = new QzenWidgetNodeId(QzenWidgetBase::FramelessFlag); break;
    case OpcUaType_StatusCode: m_editor = new QzenWidgetStatusCode(QzenWidgetBase::FramelessFlag); break;
    case OpcUaType_QualifiedName: m_editor = new QzenWidgetQualifiedName(QzenWidgetBase::FramelessFlag); break;
    case OpcUaType_LocalizedText: m_editor = new QzenWidgetLocalizedText(QzenWidgetBase::FramelessFlag); break;
    // These can hold content of many types, so the variant editor is used for them as for arrays.
    // It gets its content with the first setValue.
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
        m_editor = new QzenEditWidgetVariant(0, m_typeCache);
        return;
    default: {
        // Float, Double, String and anything above DiagnosticInfo.
        auto* edit = new QLineEdit;
        edit->setFrame(false);
        m_editor = edit;
        return;
    }
    }
    // Reached only by the cases that leave the switch with a break. They share the base class, so
    // one call gives each the default of its type.
    if (QzenWidgetBase* widget = valueWidgetOf(m_editor))
        widget->setValue(UaVariant::defaultValue(OpcUa_BuiltInType(type), -1));
}

// The order matters: the editor is filled first, then read back as the baseline for isEdited, and
// editorShowsGiven needs m_given to be set. For Int32 300 in a Byte field the baseline is whatever
// number the box shows, the note appears, and value() still returns 300 until the user makes an
// entry.
void QzenWidgetFieldMetaData::setValue(const UaVariant& given)
{
    showValue(given);
    m_given = given;
    // The baseline is the editor's content and not the given value, because an editor may hold the
    // same value in another type or form.
    m_shown = editorContent();
    m_hasGiven = true;
    m_userEdited = false;
    // A stored value the editor cannot hold (300 in a Byte field) is told, not shown as another number.
    m_givenShown = editorShowsGiven();
    if (m_givenShown)
    {
        m_note->clear();
        m_note->hide();
        return;
    }
    m_note->setText(tr("Stored: %1 (%2), which a %3 field cannot hold. OK without a change keeps it.")
                        .arg(Qzen::toQString(given.displayText()), builtInTypeText(given.builtInTypeId()),
                             builtInTypeText(m_fieldMetaData->BuiltInType)));
    m_note->show();
}

// Tells whether the given value can be handed back without a change of type. Arrays, the
// variant-like types and numbers above DiagnosticInfo take it as it is. Int32 5 in a Byte field
// does not fit, so value() returns the editor's Byte 5.
bool QzenWidgetFieldMetaData::givenFits() const
{
    if (!isScalar()) return true;
    const int type = m_fieldMetaData->BuiltInType;
    if (type > OpcUaType_DiagnosticInfo || (type >= OpcUaType_ExtensionObject && type <= OpcUaType_Variant))
        return true;
    return m_given.builtInTypeId() == type && !m_given.isArray();
}

// Before the first setValue everything counts as edited. Otherwise the content decides: going from
// 5 to 6 and back to 5 is no edit if the 5 was stored and shown.
bool QzenWidgetFieldMetaData::isEdited() const
{
    // An empty value shows the type's default: an entry equal to that default is still one.
    // So is an entry over a stored value the editor could not show, even one equal to what it showed.
    return !m_hasGiven || !(editorContent() == m_shown) ||
           (m_userEdited && (m_given.isNullValue() || !m_givenShown));
}

bool QzenWidgetFieldMetaData::checkValue(QString* problem) const
{
    // Only the line edit of a Float or Double field can hold text that is not of the field's type.
    // Text without an edit passes unparsed, so a stored value never blocks OK.
    if (!isScalar() || !m_editor || !isReal(m_fieldMetaData->BuiltInType) || !isEdited()) return true;
    auto* edit = qobject_cast<QLineEdit*>(m_editor);
    if (!edit) return true;
    OpcUa_Float single = 0;
    OpcUa_Double number = 0;
    const bool isFloat = m_fieldMetaData->BuiltInType == OpcUaType_Float;
    // Parsed in the field's own type, so the range of Float applies to a Float field. value()
    // parses the same way and therefore accepts what passed here.
    if (isFloat ? parseReal(edit->text(), single) : parseReal(edit->text(), number)) return true;
    if (problem)
        *problem = tr("'%1' is no %2 value. Write a number such as 1.5 or -2e-3 (a point before the decimals), "
                      "nan or inf.")
                       .arg(edit->text(), isFloat ? QStringLiteral("Float") : QStringLiteral("Double"));
    return false;
}

void QzenWidgetFieldMetaData::showValue(const UaVariant& given)
{
    if (!m_fieldMetaData || !m_editor) return;
    // The rollback restores the flag on each of the many returns below; a flag left set would make
    // watchEdits miss the user's entries.
    const QScopedValueRollback<bool> showing(m_showing, true);
    const int type = m_fieldMetaData->BuiltInType;
    // A null value has nothing to show, so the default of the type stands in for it. m_given stays
    // null, which lets isEdited and value() tell the two apart.
    const UaVariant value =
        given.isNullValue() ? UaVariant::defaultValue(OpcUa_BuiltInType(type), m_fieldMetaData->ValueRank) : given;
    const UaNodeId dataType(m_fieldMetaData->DataType);
    if (m_fieldMetaData->ValueRank >= 0)
    {
        if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(m_editor)) variant->setTypedValue(value, dataType);
        return;
    }
    if (!isScalar()) return;
    switch (type)
    {
    case OpcUaType_Boolean:
        if (auto* box = qobject_cast<QCheckBox*>(m_editor))
        {
            bool checked = false;
            value.convertToBoolean(checked);
            box->setChecked(checked);
        }
        return;
    case OpcUaType_Byte:
    case OpcUaType_UInt16:
    case OpcUaType_UInt32:
    case OpcUaType_UInt64:
        if (auto* box = qobject_cast<QzenSpinBoxUnsigned*>(m_editor))
        {
            // Read as 64 bits, so one case serves all four widths. The spin box was created for
            // the field's type.
            OpcUa_UInt64 number = 0;
            value.convertToUInt64(number);
            box->setValue(number);
        }
        return;
    case OpcUaType_SByte:
    case OpcUaType_Int16:
    case OpcUaType_Int32:
    case OpcUaType_Int64:
        if (auto* box = qobject_cast<QzenSpinBoxSigned*>(m_editor))
        {
            OpcUa_Int64 number = 0;
            value.convertToInt64(number);
            box->setValue(number);
        }
        return;
    case OpcUaType_DateTime:
        if (auto* edit = qobject_cast<QDateTimeEdit*>(m_editor))
        {
            UaDateTime time;
            value.convertToDateTime(time);
            QDateTime shown =
                QDateTime::fromString(Qzen::toQString(time.isoText()), QString::fromLatin1(DateTimeFormat));
            // This only relabels the parsed time as UTC and leaves the clock reading alone. A
            // conversion with toUTC would shift it by the local offset.
            shown.setTimeSpec(Qt::UTC);
            // A year past 9999 has no text of the format: the edit shows its last instant.
            if (!shown.isValid()) shown = time.asInt64() > 0 ? edit->maximumDateTime() : edit->minimumDateTime();
            edit->setDateTime(shown);
        }
        return;
    case OpcUaType_Null:
    case OpcUaType_DiagnosticInfo:
        return;
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
        if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(m_editor)) variant->setTypedValue(value, dataType);
        return;
    default:
        if (type >= OpcUaType_Guid && type <= OpcUaType_LocalizedText)
        {
            if (QzenWidgetBase* widget = valueWidgetOf(m_editor)) widget->setValue(value);
            return;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(m_editor))
            edit->setText(isReal(type) ? realFieldText(type, value) : Qzen::toQString(value.displayText()));
        return;
    }
}

// The result has three sources: the given value when nothing was edited and it fits or could not
// be shown, the parsed number for Float and Double, and the editor's content for the rest.
UaVariant QzenWidgetFieldMetaData::value() const
{
    if (!m_fieldMetaData || !m_editor) return UaVariant();
    const int type = m_fieldMetaData->BuiltInType;
    // A value the editor could not show is given back as it is, as its note promises.
    if (m_hasGiven && !m_given.isNullValue() && !isEdited() && (givenFits() || !m_givenShown)) return m_given;
    if (isScalar() && isReal(type))
    {
        // Kept in the field's type: a number typed as text is converted, anything else is 0.
        UaVariant result = UaVariant::defaultValue(OpcUa_BuiltInType(type), -1);
        if (auto* edit = qobject_cast<QLineEdit*>(m_editor))
        {
            OpcUa_Float single = 0;
            OpcUa_Double number = 0;
            if (type == OpcUaType_Float && parseReal(edit->text(), single)) result.assignFloat(single);
            else if (type == OpcUaType_Double && parseReal(edit->text(), number)) result.assignDouble(number);
        }
        return result;
    }
    return editorContent();
}

// Reads the editor as it stands, without regard to the given value. setValue takes its baseline
// from here and isEdited compares with it, so equal editor states must give equal results.
UaVariant QzenWidgetFieldMetaData::editorContent() const
{
    if (!m_fieldMetaData || !m_editor) return UaVariant();
    const int type = m_fieldMetaData->BuiltInType;
    if (m_fieldMetaData->ValueRank >= 0)
    {
        if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(m_editor)) return variant->value(nullptr);
        return UaVariant();
    }
    if (!isScalar()) return UaVariant();
    UaVariant result = UaVariant::defaultValue(OpcUa_BuiltInType(type), -1);
    switch (type)
    {
    case OpcUaType_Boolean:
        if (auto* box = qobject_cast<QCheckBox*>(m_editor)) result.assignBoolean(box->isChecked());
        break;
    case OpcUaType_Byte:
    case OpcUaType_UInt16:
    case OpcUaType_UInt32:
    case OpcUaType_UInt64:
        if (auto* box = qobject_cast<QzenSpinBoxUnsigned*>(m_editor))
        {
            result.assignUInt64(box->value());
            // The box delivers 64 bits; without this step a Byte field would give back a UInt64.
            result.convertInPlace(OpcUa_BuiltInType(type), false);
        }
        break;
    case OpcUaType_SByte:
    case OpcUaType_Int16:
    case OpcUaType_Int32:
    case OpcUaType_Int64:
        if (auto* box = qobject_cast<QzenSpinBoxSigned*>(m_editor))
        {
            result.assignInt64(box->value());
            result.convertInPlace(OpcUa_BuiltInType(type), false);
        }
        break;
    case OpcUaType_DateTime:
        if (auto* edit = qobject_cast<QDateTimeEdit*>(m_editor))
        {
            // Goes through the same text form as showValue, so a time that was shown and not
            // touched reads back the same.
            const QString text = edit->dateTime().toUTC().toString(QString::fromLatin1(DateTimeFormat));
            result.assignDateTime(UaDateTime::parseIsoText(Qzen::toUaString(text)));
        }
        break;
    case OpcUaType_Null:
    case OpcUaType_DiagnosticInfo:
        break;
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
        if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(m_editor)) result = variant->value(nullptr);
        break;
    default:
        if (type >= OpcUaType_Guid && type <= OpcUaType_LocalizedText)
        {
            if (QzenWidgetBase* widget = valueWidgetOf(m_editor)) result = widget->value(nullptr);
        }
        else if (auto* edit = qobject_cast<QLineEdit*>(m_editor))
        {
            // Float and Double fields also come out as a String here, so isEdited compares their
            // text. That keeps an untouched 'nan' unedited, although NaN as a number differs from
            // itself. value() does the conversion to a number.
            result.assignString(Qzen::toUaString(edit->text()));
        }
        break;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

QzenPubSubValueDialog::QzenPubSubValueDialog(const QString& title, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumWidth(300);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
}

// Derived dialogs call this last, after adding their contents: the buttons then stand below them,
// and watch finds the widgets that exist by now.
void QzenPubSubValueDialog::addButtons()
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QzenPubSubValueDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    watch(this);
}

void QzenPubSubValueDialog::watch(QObject* object)
{
    // The dialog itself holds no focus: the view's delegate learns that the focus left the editor
    // from its children. The dialog is watched too, for children added later.
    object->installEventFilter(this);
    // Goes down the whole widget tree, as the focus may sit deep inside a composed editor.
    // Installing the filter on a widget twice does no harm, because Qt keeps one entry per filter.
    for (QObject* child : object->children())
        if (child->isWidgetType()) watch(child);
}

bool QzenPubSubValueDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildAdded)
    {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType()) watch(child);
    }
    // Sent on to the dialog, where the delegate's own filter sees it. The dialog is itself
    // watched, so without the second test its own focus event would be sent to itself without end.
    if (event->type() == QEvent::FocusOut && watched != this) QCoreApplication::sendEvent(this, event);
    return QDialog::eventFilter(watched, event);
}

void QzenPubSubValueDialog::accept()
{
    QString problem;
    const QzenWidgetFieldMetaData* checked = checkedValue();
    // A null or disabled value widget means there is nothing to check. A refused text leaves the
    // dialog open with its result unset, so setModelData would write nothing.
    if (checked && checked->isEnabled() && !checked->checkValue(&problem))
    {
        Qzen::warning(this, windowTitle(), problem);
        return;
    }
    // Set before QDialog::accept hides the dialog: if the hiding moves the focus and the view
    // commits, setModelData already finds the accepted result.
    setResult(QDialog::Accepted);
    QDialog::accept();
}

QzenDialogWidgetOverrideValue::QzenDialogWidgetOverrideValue(const OpcUa_FieldMetaData* fieldMetaData,
                                                             QzenTypeCacheInterface* typeCache, QWidget* parent)
    : QzenPubSubValueDialog(tr("Edit Override Value Handling"), parent)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_comboBox = new QComboBox(this);
    // The index of an item is the handling number that is stored, so the order is fixed.
    m_comboBox->addItems({tr("Disabled"), tr("Last usable value"), tr("Override value")});
    m_valueWidget = new QzenWidgetFieldMetaData(fieldMetaData, typeCache, this);
    row->addWidget(m_comboBox, 0);
    row->addWidget(m_valueWidget, 1);
    contentsLayout()->addLayout(row);
    addButtons();
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenDialogWidgetOverrideValue::sltComboBoxChanged);
}

void QzenDialogWidgetOverrideValue::setValue(const UaVariant& value, int handling)
{
    m_comboBox->setCurrentIndex(handling);
    // Set directly, because the combo box sends no signal when its index stays the same, as with
    // handling 0 on a new dialog.
    m_valueWidget->setEnabled(m_comboBox->currentIndex() == 2);
    m_valueWidget->setValue(value);
    // A handling without item (a file's) leaves the box where it was: OK alone keeps the stored one.
    m_givenHandling = m_comboBox->currentIndex();
}

bool QzenDialogWidgetOverrideValue::isEdited() const
{
    // Changes to the value count only while 'Override value' is chosen. With handling 1 given,
    // going to 2, typing a value and returning to 1 is no edit.
    const int handling = m_comboBox->currentIndex();
    return handling != m_givenHandling || (handling == 2 && m_valueWidget->isEdited());
}

const QzenWidgetFieldMetaData* QzenDialogWidgetOverrideValue::checkedValue() const
{
    // With the other two handlings the value is not stored, so unreadable text left in the
    // disabled field must not stop OK.
    return m_comboBox->currentIndex() == 2 ? m_valueWidget : nullptr;
}

int QzenDialogWidgetOverrideValue::overrideValueHandling() const
{
    return m_comboBox->currentIndex();
}

UaVariant QzenDialogWidgetOverrideValue::value() const
{
    if (m_comboBox->currentIndex() == 2) return m_valueWidget->value();
    // For the other handlings this is just the name of the choice as a String. setModelData does
    // not store it, as it asks for the value only with handling 2.
    return UaVariant(Qzen::toUaString(m_comboBox->currentText()));
}

void QzenDialogWidgetOverrideValue::sltComboBoxChanged()
{
    m_valueWidget->setEnabled(m_comboBox->currentIndex() == 2);
}

QzenDialogWidgetSubstituteValue::QzenDialogWidgetSubstituteValue(const OpcUa_FieldMetaData* fieldMetaData,
                                                                 QzenTypeCacheInterface* typeCache, QWidget* parent)
    : QzenPubSubValueDialog(tr("Edit Substitute Value"), parent)
{
    m_valueWidget = new QzenWidgetFieldMetaData(fieldMetaData, typeCache, this);
    contentsLayout()->addWidget(m_valueWidget);
    addButtons();
}

void QzenDialogWidgetSubstituteValue::setValue(const UaVariant& value)
{
    m_valueWidget->setValue(value);
}

UaVariant QzenDialogWidgetSubstituteValue::value() const
{
    return m_valueWidget->value();
}

bool QzenDialogWidgetSubstituteValue::isEdited() const
{
    return m_valueWidget->isEdited();
}

// ---------------------------------------------------------------------------------------------

namespace {

template <typename T>
T* pointerAt(const QModelIndex& index, int role)
{
    // The stored pointer must have exactly the type asked for. A role that is not set gives an
    // invalid variant and so null, which callers have to expect.
    const QVariant data = index.data(role);
    return data.canConvert<T*>() && data.userType() == qMetaTypeId<T*>() ? data.value<T*>() : nullptr;
}

// Shows the text of a value written into the row's record. The table hears of the write also when
// the text stays (an empty String over a null value), so that its page offers the edit for OK.
void showWrittenValue(QAbstractItemModel* model, const QModelIndex& index, const QString& text)
{
    // A model may report no change when equal data is set, so an unchanged text raises a counter
    // instead. A missing counter reads as 0 and becomes 1, and each later write differs from the
    // one before.
    if (index.data(Qt::DisplayRole).toString() != text)
        model->setData(index, text, Qt::DisplayRole);
    else
        model->setData(index, index.data(RoleValueRevision).toUInt() + 1, RoleValueRevision);
}

} // namespace

QzenPubSubDelegate::QzenPubSubDelegate(int kind, QObject* parent) : QStyledItemDelegate(parent), m_kind(kind)
{
    registerPubSubDataSetMetaTypes();
}

QWidget* QzenPubSubDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    QWidget* editor = nullptr;
    switch (m_kind)
    {
    case PublishedNodeId:
    case TargetNodeId: {
        auto* dialog = new QzenDialogWidgetNodeId(0, parent);
        dialog->setWindowTitle(m_kind == PublishedNodeId ? tr("Edit Published Variable NodeId")
                                                         : tr("Edit Target Variable NodeId"));
        editor = dialog;
        break;
    }
    case OverrideValue:
        // Returning null makes the view open no editor for this cell.
        if (!index.data(RoleOverrideEditable).toBool()) return nullptr;
        // Without metadata in the row the value widget gets null and creates no editor. The
        // metadata is kept as a pointer, so it has to outlive the dialog.
        editor = new QzenDialogWidgetOverrideValue(pointerAt<OpcUa_FieldMetaData>(index, RoleFieldMetaData),
                                                   pointerAt<QzenTypeCacheInterface>(index, RoleTypeCache), parent);
        break;
    case SubstituteValue:
        editor = new QzenDialogWidgetSubstituteValue(pointerAt<OpcUa_FieldMetaData>(index, RoleFieldMetaData),
                                                     pointerAt<QzenTypeCacheInterface>(index, RoleTypeCache), parent);
        break;
    default: return nullptr;
    }
    // The dialog is a window of its own and is placed in screen coordinates, while the cell's
    // rectangle is relative to the parent.
    if (parent) editor->move(parent->mapToGlobal(option.rect.topLeft()));
    return editor;
}

void QzenPubSubDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    switch (m_kind)
    {
    case PublishedNodeId:
    case TargetNodeId:
        // A node id is read from the cell's text, which is its only source here. Override and
        // substitute values come from the record instead, since their display text does not carry
        // the type.
        if (auto* dialog = qobject_cast<QzenDialogWidgetNodeId*>(editor))
            dialog->setNodeId(UaNodeId::parseXmlText(Qzen::toUaString(index.data(Qt::DisplayRole).toString())));
        break;
    case OverrideValue:
        if (auto* dialog = qobject_cast<QzenDialogWidgetOverrideValue*>(editor))
        {
            if (OpcUa_FieldTargetDataType* target = pointerAt<OpcUa_FieldTargetDataType>(index, RoleFieldTarget))
                dialog->setValue(UaVariant(target->OverrideValue), int(target->OverrideValueHandling));
        }
        break;
    case SubstituteValue:
        if (auto* dialog = qobject_cast<QzenDialogWidgetSubstituteValue*>(editor))
        {
            if (auto* variable = pointerAt<OpcUa_PublishedVariableDataType>(index, RolePublishedVariable))
                dialog->setValue(UaVariant(variable->SubstituteValue));
        }
        break;
    default: break;
    }
}

void QzenPubSubDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* dialog = qobject_cast<QDialog*>(editor);
    // The view can commit for reasons other than OK, such as a lost focus. The dialog's result
    // tells them apart: it is Accepted only after accept() went through.
    if (!dialog || dialog->result() != QDialog::Accepted) return;
    switch (m_kind)
    {
    case PublishedNodeId:
    case TargetNodeId:
        if (auto* nodeDialog = qobject_cast<QzenDialogWidgetNodeId*>(editor))
        {
            bool ok = false;
            const UaNodeId chosen = nodeDialog->nodeId(&ok);
            // An entry that is no node id writes nothing and says so; OK on the node id the cell showed
            // writes nothing (an empty cell, a row without variable, shows the null node id).
            if (!ok)
            {
                Qzen::warning(editor->parentWidget(), tr("Conversion Error"),
                              tr("The NodeId entered was not valid! The cell keeps its value."));
                return;
            }
            const QString shown = index.data(Qt::DisplayRole).toString();
            // Compares parsed ids and not texts, so another spelling of the same node id is no
            // change.
            if (chosen == UaNodeId::parseXmlText(Qzen::toUaString(shown))) return;
            model->setData(index, Qzen::toQString(chosen.xmlText()), Qt::DisplayRole);
        }
        break;
    case OverrideValue:
        if (auto* overrideDialog = qobject_cast<QzenDialogWidgetOverrideValue*>(editor))
        {
            // The record is looked up again at the time of writing and may be gone, in which case
            // nothing is written.
            OpcUa_FieldTargetDataType* target = pointerAt<OpcUa_FieldTargetDataType>(index, RoleFieldTarget);
            // OK without edits writes nothing.
            if (!target || !overrideDialog->isEdited()) return;
            const int handling = overrideDialog->overrideValueHandling();
            target->OverrideValueHandling = OpcUa_OverrideValueHandling(handling);
            // Only "Override value" has a value to store; the others keep the one of the field's type.
            if (handling == 2)
            {
                // Clearing first releases the strings or arrays the old value owns before the new
                // one is copied in. With handling 0 or 1 the record keeps its value, so a later
                // change to 2 offers it again.
                OpcUa_Variant_Clear(&target->OverrideValue);
                overrideDialog->value().copyOut(&target->OverrideValue);
            }
            showWrittenValue(model, index, overrideValueText(handling, target->OverrideValue));
        }
        break;
    case SubstituteValue:
        if (auto* substituteDialog = qobject_cast<QzenDialogWidgetSubstituteValue*>(editor))
        {
            auto* variable = pointerAt<OpcUa_PublishedVariableDataType>(index, RolePublishedVariable);
            if (!variable || !substituteDialog->isEdited()) return;
            // Taken once, so the record and the cell's text come from the same value.
            const UaVariant value = substituteDialog->value();
            OpcUa_Variant_Clear(&variable->SubstituteValue);
            value.copyOut(&variable->SubstituteValue);
            showWrittenValue(model, index, Qzen::toQString(value.displayText()));
        }
        break;
    default: break;
    }
}

bool QzenPubSubDelegate::eventFilter(QObject* object, QEvent* event)
{
    // The base would commit and close the editor after the key whatever the dialog made of it,
    // also after an OK the dialog refused and stays open for.
    if (event->type() == QEvent::KeyPress && qobject_cast<QDialog*>(object))
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // False lets the key go on to the dialog, whose OK button runs accept() and its check.
        // Escape, Tab and the forwarded loss of focus are still handled by the base class.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void QzenPubSubDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const
{
    // Only the position follows the cell. The size is left alone, as the dialog needs more room
    // than the cell has.
    if (QWidget* parent = editor->parentWidget()) editor->move(parent->mapToGlobal(option.rect.topLeft()));
}
