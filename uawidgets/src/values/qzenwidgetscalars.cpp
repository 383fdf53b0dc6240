/*
 * Lets a user view and edit scalar OPC UA values in Qt fields: expanded node ids, qualified names,
 * localized texts, status codes, GUIDs and enumeration numbers. A variant passed to setValue is
 * checked for type and converted, then handed to a typed setter that fills the fields; a value of
 * the wrong type is ignored without a message. Field changes run a slot that reads the fields back
 * through the typed getter and emits a generic and a typed signal. Those slots pass a null ok
 * pointer, so a listener that needs to know whether the input is valid has to call the getter
 * itself with a flag.
 */
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzenquestions.h>

#include "nodeidfields_p.h"
#include "valuetext_p.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QToolButton>
#include <QApplication>
#include <QColor>

#include <limits>

namespace {

// Braces are reserved in a Qt input mask, hence the backslashes. H demands a hexadecimal digit, so
// the typed part is 8-4-4-4-12 digits.
const char* const GuidMask = "\\{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH\\}";
// Fills each position of GuidMask, so a field that starts with it has no blanks left.
const char* const NullGuidText = "{00000000-0000-0000-0000-000000000000}";

// The type id alone does not tell a scalar from an array of the same type, so the dimension is
// checked as well.
bool isScalarOf(const UaVariant& value, int type)
{
    return value.builtInTypeId() == type && value.dimensionKind() == 0;
}

// The server index field holds up to 2^31 - 1; a larger index is refused, never cut.
bool serverIndexFits(const UaExpandedNodeId& id)
{
    // Compared as unsigned, before the setter casts to int: 2147483648 would turn negative there
    // and the spin box would clamp it to 0.
    return id.serverIndex() <= static_cast<OpcUa_UInt32>(std::numeric_limits<int>::max());
}

// Also used for the server index, which is why the upper limit is a parameter. A spin box starts
// with the range 0 to 99 and clamps what lies outside, so the range must be set before a value is
// put in.
QSpinBox* namespaceSpinBox(QWidget* owner, int maximum)
{
    auto* box = new QSpinBox(owner);
    // Keeps the number in plain digits whatever locale the application runs in.
    box->setLocale(QLocale::c());
    box->setRange(0, maximum);
    return box;
}

// A QLineEdit cuts its text at 32767 characters by default. Raising the limit keeps a long value
// from being shortened just by being shown.
QLineEdit* unlimitedLine(QWidget* owner)
{
    auto* line = new QLineEdit(owner);
    line->setMaxLength(std::numeric_limits<int>::max());
    return line;
}

// A dialog editor's grid: labels in row 0 above their fields in row 1, above the buttons.
QGridLayout* fieldGrid(const QStringList& labels, const QList<QWidget*>& fields, QWidget* owner)
{
    // Created without a parent because the insertLayout call in the dialog's constructor takes it
    // over. Labels and fields are paired by position, so fields needs at least as many entries as
    // labels.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    for (int i = 0; i < labels.size(); ++i)
    {
        grid->addWidget(new QLabel(labels.at(i), owner), 0, i);
        grid->addWidget(fields.at(i), 1, i);
    }
    return grid;
}

// Passing the owner installs the row as that widget's layout, so call it once per widget. A
// spacing of -1 leaves the gap to the style.
QHBoxLayout* fieldRow(QWidget* owner, int spacing)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

// ------------------------------------------------------------------ expanded node id dialog

QzenDialogWidgetExpandedNodeId::QzenDialogWidgetExpandedNodeId(quint32 displayFlags, QWidget* parent,
    Qt::WindowFlags f)
    : QzenDialogWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    const bool readOnly = isReadOnly();
    m_uri = unlimitedLine(this);
    m_uri->setReadOnly(readOnly);
    m_serverIndex = namespaceSpinBox(this, std::numeric_limits<int>::max());
    m_serverIndex->setReadOnly(readOnly);
    m_namespace = namespaceSpinBox(this, 65535);
    m_namespace->setReadOnly(readOnly);
    m_type = new QComboBox(this);
    m_type->addItems({tr("Numeric"), tr("String"), tr("Guid"), tr("Opaque")});
    m_type->setEnabled(!readOnly);
    m_identifier = unlimitedLine(this);
    m_identifier->setMinimumWidth(qzen::guidFieldWidth(this));
    m_identifier->setReadOnly(readOnly);
    // Called by hand because the combo already stands at index 0 after addItems and the slot is
    // not connected yet. It gives the identifier field its numeric validator and its starting
    // text.
    sltComboIndexChanged(0);
    mainLayout()->insertLayout(0,
        fieldGrid({tr("NamespaceUri:"), tr("ServerIndex:"), tr("NsIndex:"), tr("IdentifierType:"), tr("Identifier:")},
            {m_uri, m_serverIndex, m_namespace, m_type, m_identifier}, this));

    // Connected before the notification slot below. Qt runs slots in the order of connection, so
    // the identifier field has been reset for the new type by the time the combo's own change is
    // reported.
    connect(m_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenDialogWidgetExpandedNodeId::sltComboIndexChanged);
    connect(m_uri, &QLineEdit::textChanged, this, &QzenDialogWidgetExpandedNodeId::sltExpandedNodeIdChanged);
    connect(m_serverIndex, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenDialogWidgetExpandedNodeId::sltExpandedNodeIdChanged);
    connect(m_namespace, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenDialogWidgetExpandedNodeId::sltExpandedNodeIdChanged);
    connect(m_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenDialogWidgetExpandedNodeId::sltExpandedNodeIdChanged);
    connect(m_identifier, &QLineEdit::textChanged, this, &QzenDialogWidgetExpandedNodeId::sltExpandedNodeIdChanged);
}

// Prepares the identifier field for the chosen type, dropping what was typed for the previous one.
// The index has the same numbering as identifierKind(), which setExpandedNodeId passes straight to
// the combo; keep the items in that order.
void QzenDialogWidgetExpandedNodeId::sltComboIndexChanged(int index)
{
    // Setting another validator does not delete the old one, which would stay behind as a child of
    // the field. Deleting null is harmless when the previous type had none.
    delete m_identifier->validator();
    m_identifier->setValidator(nullptr);
    m_identifier->setInputMask(QString());
    // Has to follow the removal of the mask: a mask sets its own length limit, and clearing it
    // puts Qt's default of 32767 back.
    m_identifier->setMaxLength(std::numeric_limits<int>::max());
    switch (index)
    {
    case 0:
        // Digits only: every UInt32 identifier can be typed, a sign never.
        m_identifier->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,10}")), m_identifier));
        m_identifier->setText(QStringLiteral("0"));
        break;
    case 1:
        m_identifier->clear();
        break;
    case 2:
        // The mask goes in before the text, so the text is laid out against it.
        m_identifier->setInputMask(QLatin1String(GuidMask));
        m_identifier->setText(QLatin1String(NullGuidText));
        break;
    case 3:
        // The 0x prefix belongs to the text and is handed to parseOpaqueText with the digits. A
        // further digit count or length is not checked while typing.
        m_identifier->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("0x[\\da-fA-F]*"), QRegularExpression::CaseInsensitiveOption),
            m_identifier));
        m_identifier->setText(QStringLiteral("0x0"));
        break;
    default:
        break;
    }
}

// Builds the id from the five fields. Text that does not parse sets *ok to false and leaves the
// node id part at its default; the URI and server index are filled in regardless.
UaExpandedNodeId QzenDialogWidgetExpandedNodeId::expandedNodeId(bool* ok) const
{
    bool valid = false;
    const OpcUa_UInt16 ns = static_cast<OpcUa_UInt16>(m_namespace->value());
    UaNodeId id;
    const QString text = m_identifier->text();
    // For the three non-numeric types heldIdentifier is asked first. If it supplies the id, that
    // counts as valid and the text is not parsed. A numeric id has no held form, since its digits
    // carry the whole value.
    if (m_type->currentIndex() > 0 && qzen::heldIdentifier(m_identifier, m_type->currentIndex(), ns, &id))
    {
        if (ok)
            *ok = true;
        return UaExpandedNodeId(id, qzen::heldText(m_uri), static_cast<OpcUa_UInt32>(m_serverIndex->value()));
    }
    switch (m_type->currentIndex())
    {
    case 0:
    {
        // The validator lets ten digits through, so 4294967296 can be typed although it exceeds a
        // UInt32. toUInt refuses it here and returns 0.
        const uint number = text.toUInt(&valid, 10);
        // A caller without an ok pointer, such as the change signal, gets numeric id 0 in the
        // chosen namespace for unreadable digits. A caller with the pointer gets the default id
        // and false.
        if (valid || !ok)
            id = UaNodeId(static_cast<OpcUa_UInt32>(number), ns);
        break;
    }
    case 1:
        // There is no text that fails as a string identifier; an empty one counts as valid too.
        valid = true;
        id = UaNodeId(Qzen::toUaString(text), ns);
        break;
    case 2:
    {
        UaGuid guid;
        valid = OpcUa_IsGood(guid.parseText(Qzen::toUaString(text)));
        if (valid)
            id = UaNodeId(guid, ns);
        break;
    }
    case 3:
    {
        UaByteString bytes;
        valid = qzen::parseOpaqueText(text, &bytes);
        if (valid)
            id = UaNodeId(bytes, ns);
        break;
    }
    default:
        // Reached when the combo has no selection (index -1); valid is still false then.
        break;
    }
    if (ok)
        *ok = valid;
    return UaExpandedNodeId(id, qzen::heldText(m_uri), static_cast<OpcUa_UInt32>(m_serverIndex->value()));
}

// The server index must fit an int, which setValue checks beforehand. Each field that changes
// reports on its own, so listeners can see mixtures of the old and the new id until the identifier
// is set.
void QzenDialogWidgetExpandedNodeId::setExpandedNodeId(const UaExpandedNodeId& value)
{
    const UaNodeId id = value.nodeId();
    qzen::showHeldText(m_uri, value.namespaceUri());
    m_serverIndex->setValue(static_cast<int>(value.serverIndex()));
    m_namespace->setValue(id.nsIndex());
    // Must come before the identifier is filled in: a change of type runs sltComboIndexChanged,
    // which would overwrite it.
    m_type->setCurrentIndex(id.identifierKind());
    if (id.identifierKind() == OpcUa_IdentifierType_Numeric)
        m_identifier->setText(QString::number(id.numericIdentifier()));
    else
        qzen::showHeldIdentifier(m_identifier, id, qzen::identifierEditText(id));
}

// With an ok pointer, invalid input gives an empty variant. Without one, the variant holds
// whatever expandedNodeId could make of the fields.
UaVariant QzenDialogWidgetExpandedNodeId::value(bool* ok) const
{
    const UaExpandedNodeId id = expandedNodeId(ok);
    if (ok && !*ok)
        return UaVariant();
    UaVariant v;
    v.assignExpandedNodeId(id);
    return v;
}

void QzenDialogWidgetExpandedNodeId::setValue(const UaVariant& value)
{
    UaExpandedNodeId id;
    // The order matters: id is filled by the conversion, so its server index can be tested only
    // after that has succeeded.
    if (isScalarOf(value, OpcUaType_ExpandedNodeId) && OpcUa_IsGood(value.convertToExpandedNodeId(id))
        && serverIndexFits(id))
        setExpandedNodeId(id);
}

// Runs for a change in any of the five fields. One change of type can lead here more than once,
// because resetting the identifier text also counts as a change.
void QzenDialogWidgetExpandedNodeId::sltExpandedNodeIdChanged()
{
    emit valueChanged(value(nullptr));
    emit expandedNodeIdChanged(expandedNodeId(nullptr));
}

// ------------------------------------------------------------------ expanded node id edit widget

QzenEditWidgetExpandedNodeId::QzenEditWidgetExpandedNodeId(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    auto* row = fieldRow(this, -1);
    m_line = new QLineEdit(this);
    // Not editable even in a writable widget; the id is changed through the dialog behind the
    // button.
    m_line->setReadOnly(true);
    m_button = new QToolButton(this);
    m_button->setText(QStringLiteral("..."));
    Qzen::clickOnReturn(m_button);
    row->addWidget(m_line);
    row->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, &QzenEditWidgetExpandedNodeId::sltShowDialogWidget);
    showHeld();
}

// The line is merely a view of m_value, so this must follow each assignment to it. The cursor goes
// to the front so that a long id shows its beginning.
void QzenEditWidgetExpandedNodeId::showHeld()
{
    m_line->setText(Qzen::toQString(m_value.nodeIdFullText()));
    m_line->setCursorPosition(0);
}

UaExpandedNodeId QzenEditWidgetExpandedNodeId::expandedNodeId(bool* ok) const
{
    // Reports success unconditionally because m_value is replaced only after a conversion or a
    // dialog entry has succeeded.
    if (ok)
        *ok = true;
    return m_value;
}

UaVariant QzenEditWidgetExpandedNodeId::value(bool* ok) const
{
    UaVariant v;
    v.assignExpandedNodeId(expandedNodeId(ok));
    return v;
}

// Accepts more than the dialog does: a null value and a plain NodeId are passed to the conversion
// as well, and its status decides. A refused value leaves the held id in place. No change signal
// is sent from here.
void QzenEditWidgetExpandedNodeId::setValue(const UaVariant& value)
{
    UaExpandedNodeId id;
    const bool taken = value.isNullValue() || isScalarOf(value, OpcUaType_ExpandedNodeId)
        || isScalarOf(value, OpcUaType_NodeId);
    if (taken && OpcUa_IsGood(value.convertToExpandedNodeId(id)) && serverIndexFits(id))
        m_value = id;
    showHeld();
}

void QzenEditWidgetExpandedNodeId::sltShowDialogWidget()
{
    // Of the display flags, just the read-only one is handed on to the dialog.
    QzenDialogWidgetExpandedNodeId dialog(displayFlags() & ReadOnlyFlag, this, windowFlags());
    dialog.setExpandedNodeId(m_value);
    // Opens the dialog on top of the line it edits.
    dialog.move(m_line->mapToGlobal(QPoint(0, 0)));
    // A read-only dialog can still be accepted, so the flag is tested again before anything is
    // stored.
    if (Qzen::exec(&dialog) != QDialog::Accepted || isReadOnly())
        return;
    // The flag has to be passed: without it an unreadable number would come back as id 0 instead
    // of being refused. On failure m_value stays as it was.
    bool ok = false;
    const UaExpandedNodeId id = dialog.expandedNodeId(&ok);
    if (!ok)
    {
        Qzen::warning(this, tr("Conversion Error"), tr("The ExpandedNodeId entered was not valid!"));
        return;
    }
    // Stored before the signals go out, because they read m_value back. They are sent even when
    // the accepted id equals the old one.
    m_value = id;
    showHeld();
    sltExpandedNodeIdChanged();
}

void QzenEditWidgetExpandedNodeId::sltExpandedNodeIdChanged()
{
    emit valueChanged(value(nullptr));
    emit expandedNodeIdChanged(expandedNodeId(nullptr));
}

// ------------------------------------------------------------------ qualified name

QzenWidgetQualifiedName::QzenWidgetQualifiedName(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_namespace = namespaceSpinBox(this, 65535);
    m_name = unlimitedLine(this);
    for (QAbstractSpinBox* box : {static_cast<QAbstractSpinBox*>(m_namespace)})
    {
        // Read-only is set on the fields one by one; their texts can still be selected and copied.
        box->setReadOnly(isReadOnly());
        box->setFrame(!isFrameless());
    }
    m_name->setReadOnly(isReadOnly());
    m_name->setFrame(!isFrameless());
    auto* row = fieldRow(this, 2);
    row->addWidget(m_namespace);
    row->addWidget(m_name);
    connect(m_namespace, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenWidgetQualifiedName::sltQualifiedNameChanged);
    connect(m_name, &QLineEdit::textChanged, this, &QzenWidgetQualifiedName::sltQualifiedNameChanged);
}

// Cannot fail: the spin box stops at 65535, so the cast to 16 bits loses nothing, and whatever
// text the line holds is taken as the name.
UaQualifiedName QzenWidgetQualifiedName::qualifiedName(bool* ok) const
{
    if (ok)
        *ok = true;
    return UaQualifiedName(qzen::heldText(m_name), static_cast<OpcUa_UInt16>(m_namespace->value()));
}

void QzenWidgetQualifiedName::setQualifiedName(const UaQualifiedName& value)
{
    // The name goes in before the namespace index, so the signal caused by the index already
    // carries both new parts. A signal caused by the name itself would still carry the old index.
    qzen::showHeldText(m_name, value.name());
    m_namespace->setValue(value.namespaceIndex());
}

UaVariant QzenWidgetQualifiedName::value(bool* ok) const
{
    return UaVariant(qualifiedName(ok));
}

void QzenWidgetQualifiedName::setValue(const UaVariant& value)
{
    UaQualifiedName name;
    // An array of qualified names or a value of another type leaves both fields untouched.
    if (isScalarOf(value, OpcUaType_QualifiedName) && OpcUa_IsGood(value.convertToQualifiedName(name)))
        setQualifiedName(name);
}

void QzenWidgetQualifiedName::sltQualifiedNameChanged()
{
    emit valueChanged(value(nullptr));
    emit qualifiedNameChanged(qualifiedName(nullptr));
}

// Offers the same two fields as the inline editor, but labelled and placed in a dialog. The
// reading and writing code is repeated in both classes, so a change to one usually belongs in the
// other.
QzenDialogWidgetQualifiedName::QzenDialogWidgetQualifiedName(quint32 displayFlags, QWidget* parent,
    Qt::WindowFlags f)
    : QzenDialogWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_namespace = namespaceSpinBox(this, 65535);
    m_namespace->setReadOnly(isReadOnly());
    m_name = unlimitedLine(this);
    m_name->setReadOnly(isReadOnly());
    mainLayout()->insertLayout(0,
        fieldGrid({QStringLiteral("NsIndex:"), QStringLiteral("Name:")}, {m_namespace, m_name}, this));
    connect(m_namespace, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenDialogWidgetQualifiedName::sltQualifiedNameChanged);
    connect(m_name, &QLineEdit::textChanged, this, &QzenDialogWidgetQualifiedName::sltQualifiedNameChanged);
}

UaQualifiedName QzenDialogWidgetQualifiedName::qualifiedName(bool* ok) const
{
    if (ok)
        *ok = true;
    // The 16-bit cast is exact because the spin box was created with a maximum of 65535.
    return UaQualifiedName(qzen::heldText(m_name), static_cast<OpcUa_UInt16>(m_namespace->value()));
}

void QzenDialogWidgetQualifiedName::setQualifiedName(const UaQualifiedName& value)
{
    qzen::showHeldText(m_name, value.name());
    m_namespace->setValue(value.namespaceIndex());
}

UaVariant QzenDialogWidgetQualifiedName::value(bool* ok) const
{
    return UaVariant(qualifiedName(ok));
}

void QzenDialogWidgetQualifiedName::setValue(const UaVariant& value)
{
    UaQualifiedName name;
    // The conversion runs only for a scalar QualifiedName; its status is tested before the fields
    // are touched.
    if (isScalarOf(value, OpcUaType_QualifiedName) && OpcUa_IsGood(value.convertToQualifiedName(name)))
        setQualifiedName(name);
}

void QzenDialogWidgetQualifiedName::sltQualifiedNameChanged()
{
    emit valueChanged(value(nullptr));
    emit qualifiedNameChanged(qualifiedName(nullptr));
}

// ------------------------------------------------------------------ localized text

QzenWidgetLocalizedText::QzenWidgetLocalizedText(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_locale = unlimitedLine(this);
    // Limits the width on screen to 40 pixels, not the length: a longer locale scrolls inside the
    // field and is kept whole.
    m_locale->setMaximumWidth(40);
    m_text = unlimitedLine(this);
    for (QLineEdit* line : {m_locale, m_text})
    {
        line->setReadOnly(isReadOnly());
        line->setFrame(!isFrameless());
    }
    auto* row = fieldRow(this, 2);
    row->addWidget(m_locale);
    row->addWidget(m_text);
    connect(m_locale, &QLineEdit::textChanged, this, &QzenWidgetLocalizedText::sltLocalizedTextChanged);
    connect(m_text, &QLineEdit::textChanged, this, &QzenWidgetLocalizedText::sltLocalizedTextChanged);
}

// Neither part is checked, so an unknown or empty locale is returned as entered and ok is always
// true.
UaLocalizedText QzenWidgetLocalizedText::localizedText(bool* ok) const
{
    if (ok)
        *ok = true;
    return UaLocalizedText(qzen::heldText(m_locale), qzen::heldText(m_text));
}

void QzenWidgetLocalizedText::setLocalizedText(const UaLocalizedText& value)
{
    // The locale is filled first, so a signal caused by the text already carries the new locale.
    qzen::showHeldText(m_locale, value.locale());
    qzen::showHeldText(m_text, value.text());
}

UaVariant QzenWidgetLocalizedText::value(bool* ok) const
{
    return UaVariant(localizedText(ok));
}

void QzenWidgetLocalizedText::setValue(const UaVariant& value)
{
    UaLocalizedText text;
    if (isScalarOf(value, OpcUaType_LocalizedText) && OpcUa_IsGood(value.convertToLocalizedText(text)))
        setLocalizedText(text);
}

void QzenWidgetLocalizedText::sltLocalizedTextChanged()
{
    emit valueChanged(value(nullptr));
    emit localizedTextChanged(localizedText(nullptr));
}

// The dialog counterpart of the inline editor, with the same two unlimited fields under labels.
// Keep its getter and setter in step with that class.
QzenDialogWidgetLocalizedText::QzenDialogWidgetLocalizedText(quint32 displayFlags, QWidget* parent,
    Qt::WindowFlags f)
    : QzenDialogWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_locale = unlimitedLine(this);
    m_locale->setMaximumWidth(40);
    m_text = unlimitedLine(this);
    m_locale->setReadOnly(isReadOnly());
    m_text->setReadOnly(isReadOnly());
    mainLayout()->insertLayout(0,
        fieldGrid({QStringLiteral("Locale:"), QStringLiteral("Text:")}, {m_locale, m_text}, this));
    connect(m_locale, &QLineEdit::textChanged, this, &QzenDialogWidgetLocalizedText::sltLocalizedTextChanged);
    connect(m_text, &QLineEdit::textChanged, this, &QzenDialogWidgetLocalizedText::sltLocalizedTextChanged);
}

UaLocalizedText QzenDialogWidgetLocalizedText::localizedText(bool* ok) const
{
    if (ok)
        *ok = true;
    return UaLocalizedText(qzen::heldText(m_locale), qzen::heldText(m_text));
}

void QzenDialogWidgetLocalizedText::setLocalizedText(const UaLocalizedText& value)
{
    qzen::showHeldText(m_locale, value.locale());
    qzen::showHeldText(m_text, value.text());
}

UaVariant QzenDialogWidgetLocalizedText::value(bool* ok) const
{
    return UaVariant(localizedText(ok));
}

void QzenDialogWidgetLocalizedText::setValue(const UaVariant& value)
{
    UaLocalizedText text;
    // Nothing tells the caller that a value was refused; the previous texts simply remain.
    if (isScalarOf(value, OpcUaType_LocalizedText) && OpcUa_IsGood(value.convertToLocalizedText(text)))
        setLocalizedText(text);
}

void QzenDialogWidgetLocalizedText::sltLocalizedTextChanged()
{
    emit valueChanged(value(nullptr));
    emit localizedTextChanged(localizedText(nullptr));
}

// ------------------------------------------------------------------ status code

QzenWidgetStatusCode::QzenWidgetStatusCode(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_line = new QLineEdit(this);
    // Both 0 and x have a meaning of their own in a Qt mask, so they are escaped to stand as the
    // fixed prefix. The eight H positions demand hexadecimal digits.
    m_line->setInputMask(QStringLiteral("\\0\\xHHHHHHHH"));
    m_line->setReadOnly(isReadOnly());
    m_line->setFrame(!isFrameless());
    fieldRow(this, -1)->addWidget(m_line);
    adoptSingleField(m_line);
    // Filled before the connect below, so construction sends no change signal.
    setStatusCode(UaStatusCode());
    connect(m_line, &QLineEdit::textChanged, this, &QzenWidgetStatusCode::sltStatusCodeChanged);
}

// text() leaves out positions of the mask that are still blank, so the digit count tells whether
// the code is complete. With 0x8000 typed, mid(2) gives four digits and the result is code 0 with
// *ok false, not 32768.
UaStatusCode QzenWidgetStatusCode::statusCode(bool* ok) const
{
    bool valid = false;
    // All eight digits: a half-typed code must not pass for a smaller one.
    const QString digits = m_line->text().mid(2);
    uint code = 0;
    // Eight hexadecimal digits cannot exceed 32 bits, so a complete code does not overflow.
    if (digits.size() == 8)
        code = digits.toUInt(&valid, 16);
    if (ok)
        *ok = valid;
    return UaStatusCode(valid ? code : 0u);
}

void QzenWidgetStatusCode::setStatusCode(const UaStatusCode& value)
{
    // Padded to eight digits, 5 becoming 0x00000005, because statusCode() refuses a shorter text.
    m_line->setText(QStringLiteral("0x%1").arg(value.code(), 8, 16, QLatin1Char('0')));
}

UaVariant QzenWidgetStatusCode::value(bool* ok) const
{
    const UaStatusCode code = statusCode(ok);
    if (ok && !*ok)
        return UaVariant();
    UaVariant v;
    // The variant is given the plain number, which keeps it a StatusCode rather than an ordinary
    // unsigned integer.
    v.assignStatusCode(code.code());
    return v;
}

void QzenWidgetStatusCode::setValue(const UaVariant& value)
{
    OpcUa_StatusCode code = 0;
    if (isScalarOf(value, OpcUaType_StatusCode) && OpcUa_IsGood(value.convertToStatusCode(code)))
        setStatusCode(UaStatusCode(code));
}

void QzenWidgetStatusCode::sltStatusCodeChanged()
{
    emit valueChanged(value(nullptr));
    emit statusCodeChanged(statusCode(nullptr));
}

// ------------------------------------------------------------------ GUID

QzenWidgetGuid::QzenWidgetGuid(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_line = new QLineEdit(this);
    m_line->setInputMask(QLatin1String(GuidMask));
    // Set after the mask and before the connect: the field starts complete and no signal is sent
    // for it.
    m_line->setText(QLatin1String(NullGuidText));
    m_line->setMinimumWidth(qzen::guidFieldWidth(this));
    m_line->setReadOnly(isReadOnly());
    m_line->setFrame(!isFrameless());
    fieldRow(this, -1)->addWidget(m_line);
    adoptSingleField(m_line);
    connect(m_line, &QLineEdit::textChanged, this, &QzenWidgetGuid::sltGuidChanged);
}

// Blank positions are missing from text(), so a half-typed GUID goes to parseText in shortened
// form and its status becomes *ok. Without the flag a caller cannot tell a failed parse from a
// real GUID.
UaGuid QzenWidgetGuid::guid(bool* ok) const
{
    UaGuid g;
    const bool valid = OpcUa_IsGood(g.parseText(Qzen::toUaString(m_line->text())));
    if (ok)
        *ok = valid;
    return g;
}

void QzenWidgetGuid::setGuid(const UaGuid& value)
{
    m_line->setText(Qzen::toQString(value.displayText()));
}

UaVariant QzenWidgetGuid::value(bool* ok) const
{
    const UaGuid g = guid(ok);
    // The change signal passes no flag and so skips this exit: it carries a GUID variant even
    // while the text is incomplete.
    if (ok && !*ok)
        return UaVariant();
    UaVariant v;
    v.assignGuid(g);
    return v;
}

void QzenWidgetGuid::setValue(const UaVariant& value)
{
    UaGuid g;
    if (isScalarOf(value, OpcUaType_Guid) && OpcUa_IsGood(value.convertToGuid(g)))
        setGuid(g);
}

void QzenWidgetGuid::sltGuidChanged()
{
    emit valueChanged(value(nullptr));
    emit guidChanged(guid(nullptr));
}

// ------------------------------------------------------------------ enumeration

QzenWidgetEnum::QzenWidgetEnum(const UaEnumDefinition& definition, quint32 displayFlags, QWidget* parent,
    Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_combo = new QComboBox(this);
    m_combo->setEnabled(!isReadOnly());
    m_combo->setFrame(!isFrameless());
    for (int i = 0; i < definition.getChildCount(); ++i)
    {
        const UaEnumValue v = definition.getEnumValue(i);
        // The number is kept as item data, so reading back does not depend on the label. The name
        // is inserted last, so a percent sign in it is not taken for a place marker.
        m_combo->addItem(QStringLiteral("%1 (%2)").arg(v.getValue()).arg(Qzen::toQString(v.getName())),
            v.getValue());
    }
    // Marks the border between defined items and the single extra one that setValue may append at
    // exactly this index. Adding items elsewhere would break that test.
    m_definedCount = m_combo->count();
    fieldRow(this, -1)->addWidget(m_combo);
    adoptSingleField(m_combo);
    connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &QzenWidgetEnum::sltEnumValueChanged);
}

// An empty definition leaves the combo without a selection, index -1, which reads as 0 with *ok
// false.
OpcUa_Int32 QzenWidgetEnum::enumValue(bool* ok) const
{
    const int index = m_combo->currentIndex();
    if (ok)
        *ok = index >= 0;
    return index >= 0 ? m_combo->itemData(index).toInt() : 0;
}

UaVariant QzenWidgetEnum::value(bool* ok) const
{
    const OpcUa_Int32 v = enumValue(ok);
    if (ok && !*ok)
        return UaVariant();
    // The result is an Int32 variant even if setValue was given a UInt16.
    return UaVariant(v);
}

void QzenWidgetEnum::setValue(const UaVariant& value)
{
    OpcUa_Int32 number = 0;
    if ((!isScalarOf(value, OpcUaType_Int32) && !isScalarOf(value, OpcUaType_UInt16))
        || OpcUa_IsNotGood(value.convertToInt32(number)))
        return;
    // Also finds the extra item when the same undefined number is set again, so it is not added
    // twice.
    int index = m_combo->findData(number);
    if (index >= 0)
    {
        m_combo->setCurrentIndex(index);
        return;
    }
    // Not in the definition: kept as one marked item rather than replaced by another value.
    const QString text = QStringLiteral("%1 (%2)").arg(number).arg(tr("not defined"));
    index = m_definedCount;
    // True when the extra item is already selected and is about to be rewritten. With three
    // defined items, setting 7 appends and selects index 3; setting 9 then rewrites index 3 while
    // the selection stays put.
    const bool inPlace = m_combo->count() > m_definedCount && m_combo->currentIndex() == index;
    if (m_combo->count() == m_definedCount)
        m_combo->addItem(text, number);
    else
    {
        m_combo->setItemText(index, text);
        m_combo->setItemData(index, number);
    }
    m_combo->setItemData(index, QColor(Qt::red), Qt::ForegroundRole);
    // Written before the item is selected below, because sltEnumValueChanged copies this text to
    // the combo's own tool tip.
    m_combo->setItemData(index, tr("The value %1 is not part of the enumeration").arg(number), Qt::ToolTipRole);
    // Qt sends no currentIndexChanged when the index stays the same, so the new number has to be
    // announced by hand.
    if (inPlace)
        sltEnumValueChanged();
    else
        m_combo->setCurrentIndex(index);
}

void QzenWidgetEnum::sltEnumValueChanged()
{
    // A value missing from the definition is shown in red with its explanation.
    const int index = m_combo->currentIndex();
    // With no selection the index is -1, which does not count as undefined.
    const bool undefined = index >= m_definedCount;
    QPalette palette = m_combo->palette();
    // The normal colour is taken from the application palette, since the combo's own may still be
    // red from the previous value. Both text roles are set because styles differ in which one they
    // use.
    palette.setColor(QPalette::ButtonText, undefined ? QColor(Qt::red) : QApplication::palette(m_combo).color(QPalette::ButtonText));
    palette.setColor(QPalette::Text, undefined ? QColor(Qt::red) : QApplication::palette(m_combo).color(QPalette::Text));
    m_combo->setPalette(palette);
    m_combo->setToolTip(undefined ? m_combo->itemData(index, Qt::ToolTipRole).toString() : QString());
    emit valueChanged(value(nullptr));
    emit enumValueChanged(enumValue(nullptr));
}
