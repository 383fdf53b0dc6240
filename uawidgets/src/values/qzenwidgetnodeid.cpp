/*
 * Edits an OPC UA node id through its namespace index, identifier kind and identifier.
 * NodeIdFields holds the logic for both the inline editor and the dialog, which add their own
 * layouts and signals. The combo index equals the identifier kind: 0 numeric, 1 string, 2 GUID, 3
 * opaque. Kind 0 uses numericBox, and the others share identifierEdit. On a change of kind the
 * fields are first swapped in the layout, then prepared, and only then is the new value reported.
 */
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenspinbox.h>

#include "nodeidfields_p.h"
#include "valuetext_p.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include <uabase/uaguid.h>

#include <limits>

namespace qzen {

namespace {
const char* const NullGuidText = "{00000000-0000-0000-0000-000000000000}";
// Braces are reserved in a Qt input mask and so are escaped; each H demands one hex digit.
const char* const GuidMask = "\\{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH\\}";
} // namespace

// The GUID text has 38 characters, and the extra pair of braces adds two characters of slack.
int guidFieldWidth(const QWidget* widget)
{
    return widget->fontMetrics().horizontalAdvance(QLatin1String(NullGuidText) + QLatin1String("{}"));
}

// An opaque identifier is shown as 0x and its hex digits, but an empty one gives empty text and
// not a bare 0x.
QString identifierEditText(const UaNodeId& nodeId)
{
    if (nodeId.identifierKind() == OpcUa_IdentifierType_Opaque)
    {
        const OpcUa_NodeId* raw = nodeId;
        const UaByteString bytes(raw->Identifier.ByteString);
        return bytes.length() > 0 ? QLatin1String("0x") + hexText(bytes) : QString();
    }
    return Qzen::toQString(nodeId.identifierText());
}

// Writes to bytes only on success, so a caller's value survives text that does not decode.
bool parseOpaqueText(const QString& text, UaByteString* bytes)
{
    QByteArray decoded;
    if (!decodeHex(stripHexPrefix(text), &decoded))
        return false;
    *bytes = toUaByteString(decoded);
    return true;
}

// identifierEdit starts without a parent and gains one when a layout takes it in. If that never
// happened, nothing else would delete it; otherwise its parent does.
NodeIdFields::~NodeIdFields()
{
    if (identifierEdit && !identifierEdit->parent())
        delete identifierEdit;
}

// Gives the fields owner as parent, except identifierEdit. The editors call this from their
// constructors, where metaObject() yields the editor's own class even while a subclass is being
// built, so the translation context stays the same.
void NodeIdFields::create(QWidget* owner, bool readOnly, bool frameless)
{
    namespaceBox = new QSpinBox(owner);
    namespaceBox->setLocale(QLocale::c());
    // This is the full range of a 16-bit namespace index, so the cast in nodeId() loses nothing.
    namespaceBox->setRange(0, 65535);
    namespaceBox->setReadOnly(readOnly);
    namespaceBox->setFrame(!frameless);

    typeCombo = new QComboBox(owner);
    // Translated in the context of the editor's own class.
    const char* context = owner->metaObject()->className();
    // The order of the entries matters: setNodeId() uses the identifier kind as the index, and
    // nodeId() switches on it.
    typeCombo->addItem(QCoreApplication::translate(context, "Numeric"));
    typeCombo->addItem(QCoreApplication::translate(context, "String"));
    typeCombo->addItem(QCoreApplication::translate(context, "Guid"));
    typeCombo->addItem(QCoreApplication::translate(context, "Opaque"));
    typeCombo->setEnabled(!readOnly);
    typeCombo->setFrame(!frameless);

    numericBox = new QzenSpinBoxUnsigned(7, owner);
    numericBox->setValue(0);
    numericBox->setReadOnly(readOnly);
    numericBox->setFrame(!frameless);

    identifierEdit = new QLineEdit;
    identifierEdit->setMaxLength(std::numeric_limits<int>::max());
    identifierEdit->setReadOnly(readOnly);
    identifierEdit->setFrame(!frameless);
    // Hidden explicitly, so that a layout does not show it of its own accord; prepareIdentifier()
    // decides that.
    identifierEdit->hide();

    const int width = guidFieldWidth(owner);
    identifierEdit->setMinimumWidth(width);
    // Both identifier fields get at least the same minimum, so changing the kind does not shrink
    // the space; a larger minimum of the number box is kept.
    numericBox->setMinimumWidth(qMax(numericBox->minimumWidth(), width));
}

// Resets the identifier to the starting value of the chosen kind. The old validator and mask go
// first, or they would restrict entry for the next kind. For a text kind, identifierEdit must
// already be in a layout: shown without a parent, it would open as a separate window.
void NodeIdFields::prepareIdentifier(int index)
{
    delete identifierEdit->validator();
    identifierEdit->setValidator(nullptr);
    identifierEdit->setInputMask(QString());
    // An input mask dictates the maximum length, so the limit is lifted again after the mask is
    // gone.
    identifierEdit->setMaxLength(std::numeric_limits<int>::max());
    numericBox->setVisible(index == 0);
    identifierEdit->setVisible(index != 0);
    switch (index)
    {
    case 0:
        numericBox->setValue(0);
        break;
    case 1:
        identifierEdit->clear();
        break;
    case 2:
        identifierEdit->setInputMask(QLatin1String(GuidMask));
        identifierEdit->setText(QLatin1String(NullGuidText));
        break;
    case 3:
        // The pattern demands the 0x, so the starting text carries it.
        identifierEdit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("0x[\\da-fA-F]*"), QRegularExpression::CaseInsensitiveOption),
            identifierEdit));
        identifierEdit->setText(QStringLiteral("0x0"));
        break;
    default:
        break;
    }
}

// Numeric and string identifiers are accepted as they stand, even an empty string. GUID or opaque
// text that does not parse gives a null node id with ok set to false, as does a combo without a
// selection.
UaNodeId NodeIdFields::nodeId(bool* ok) const
{
    if (ok)
        *ok = false;
    const OpcUa_UInt16 ns = static_cast<OpcUa_UInt16>(namespaceBox->value());
    UaNodeId held;
    // Asked before any parsing: if heldIdentifier() supplies a node id, the text is not
    // interpreted. Index 0 is left out because a numeric identifier is not kept in identifierEdit.
    if (typeCombo->currentIndex() > 0 && heldIdentifier(identifierEdit, typeCombo->currentIndex(), ns, &held))
    {
        if (ok)
            *ok = true;
        return held;
    }
    switch (typeCombo->currentIndex())
    {
    case 0:
        if (ok)
            *ok = true;
        return UaNodeId(static_cast<OpcUa_UInt32>(numericBox->value()), ns);
    case 1:
        if (ok)
            *ok = true;
        return UaNodeId(Qzen::toUaString(identifierEdit->text()), ns);
    case 2:
    {
        UaGuid guid;
        if (OpcUa_IsGood(guid.parseText(Qzen::toUaString(identifierEdit->text()))))
        {
            if (ok)
                *ok = true;
            return UaNodeId(guid, ns);
        }
        return UaNodeId();
    }
    case 3:
    {
        UaByteString bytes;
        if (parseOpaqueText(identifierEdit->text(), &bytes))
        {
            if (ok)
                *ok = true;
            return UaNodeId(bytes, ns);
        }
        return UaNodeId();
    }
    default:
        return UaNodeId();
    }
}

// With ok null a failure cannot be told apart, and the variant then holds a null node id.
UaVariant NodeIdFields::value(bool* ok) const
{
    const UaNodeId id = nodeId(ok);
    if (ok && !*ok)
        return UaVariant();
    return UaVariant(id);
}

// The kind is set before the identifier, because changing the combo runs prepareIdentifier(),
// which would wipe an identifier already entered. Listeners may see mixed states on the way: going
// from namespace 0, numeric 5 to namespace 2, string "Tag", the first id reported is namespace 2,
// numeric 5.
void NodeIdFields::setNodeId(const UaNodeId& nodeId)
{
    namespaceBox->setValue(nodeId.nsIndex());
    typeCombo->setCurrentIndex(nodeId.identifierKind());
    if (nodeId.identifierKind() == OpcUa_IdentifierType_Numeric)
        numericBox->setValue(nodeId.numericIdentifier());
    else
        showHeldIdentifier(identifierEdit, nodeId, identifierEditText(nodeId));
}

void NodeIdFields::connectTo(QObject* receiver, const std::function<void(int)>& typeChanged,
    const std::function<void()>& changed)
{
    // Qt calls slots in the order of connection. This one therefore has to precede the connection
    // of changed to the same signal, so that the fields are swapped and prepared before the new
    // value is read.
    QObject::connect(typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), receiver, typeChanged);
    QObject::connect(namespaceBox, QOverload<int>::of(&QSpinBox::valueChanged), receiver, changed);
    QObject::connect(typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), receiver, changed);
    QObject::connect(numericBox, QOverload<const QString&>::of(&QzenSpinBoxUnsigned::valueChanged), receiver,
        changed);
    QObject::connect(identifierEdit, &QLineEdit::textChanged, receiver, changed);
}

// Takes only a NodeId variant of dimension kind 0, without converting other types. Both setValue()
// methods leave their fields as they are when this returns false.
bool nodeIdOfVariant(const UaVariant& value, UaNodeId* nodeId)
{
    return value.builtInTypeId() == OpcUaType_NodeId && value.dimensionKind() == 0
        && OpcUa_IsGood(value.convertToNodeId(*nodeId));
}

} // namespace qzen

// ------------------------------------------------------------------ inline editor

QzenWidgetNodeId::QzenWidgetNodeId(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f), m_fields(new qzen::NodeIdFields)
{
    qzenRegisterValueMetaTypes();
    m_fields->create(this, isReadOnly(), isFrameless());
    m_fields->namespaceBox->setMaximumWidth(50);
    // Takes at least 80 pixels, and more if the translated names need it.
    m_fields->typeCombo->setMinimumWidth(qMax(80, m_fields->typeCombo->sizeHint().width()));
    m_layout = new QHBoxLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_fields->namespaceBox);
    m_layout->addWidget(m_fields->typeCombo);
    // The combo starts on its first entry, numeric, so the layout begins with this field;
    // identifierEdit joins at the first change to another kind.
    m_layout->addWidget(m_fields->numericBox);
    setLayout(m_layout);

    // Connected last, so that building the fields emits nothing.
    m_fields->connectTo(
        this, [this](int index) { sltComboIndexChanged(index); }, [this] { sltNodeIdChanged(); });
}

// Has to happen here, while the child widgets still exist, since the destructor of NodeIdFields
// looks at the parent of identifierEdit. QWidget deletes the children later.
QzenWidgetNodeId::~QzenWidgetNodeId()
{
    delete m_fields;
}

QSpinBox* QzenWidgetNodeId::namespaceBox() const { return m_fields->namespaceBox; }
QComboBox* QzenWidgetNodeId::typeCombo() const { return m_fields->typeCombo; }
QzenSpinBoxUnsigned* QzenWidgetNodeId::numericBox() const { return m_fields->numericBox; }
QLineEdit* QzenWidgetNodeId::identifierEdit() const { return m_fields->identifierEdit; }

UaNodeId QzenWidgetNodeId::nodeId(bool* ok) const
{
    return m_fields->nodeId(ok);
}

UaVariant QzenWidgetNodeId::value(bool* ok) const
{
    return m_fields->value(ok);
}

void QzenWidgetNodeId::setNodeId(const UaNodeId& nodeId)
{
    m_fields->setNodeId(nodeId);
}

void QzenWidgetNodeId::setValue(const UaVariant& value)
{
    UaNodeId id;
    if (qzen::nodeIdOfVariant(value, &id))
        setNodeId(id);
}

// Going from 1 to 2, identifierEdit is already in the layout, hence the check, and removing the
// absent numericBox has no effect. The field is added before prepareIdentifier() runs so that it
// has a parent when it is shown.
void QzenWidgetNodeId::sltComboIndexChanged(int index)
{
    QWidget* leaving = index == 0 ? static_cast<QWidget*>(m_fields->identifierEdit) : m_fields->numericBox;
    QWidget* entering = index == 0 ? static_cast<QWidget*>(m_fields->numericBox) : m_fields->identifierEdit;
    m_layout->removeWidget(leaving);
    if (m_layout->indexOf(entering) < 0)
        m_layout->addWidget(entering);
    m_fields->prepareIdentifier(index);
}

// Text that does not parse as a GUID or as hex sends a null node id through both signals; calling
// nodeId() with ok tells the difference.
void QzenWidgetNodeId::sltNodeIdChanged()
{
    emit valueChanged(value(nullptr));
    emit nodeIdChanged(nodeId(nullptr));
}

// ------------------------------------------------------------------ dialog editor

QzenDialogWidgetNodeId::QzenDialogWidgetNodeId(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenDialogWidgetBase(displayFlags, parent, f), m_fields(new qzen::NodeIdFields)
{
    qzenRegisterValueMetaTypes();
    // The dialog passes false for frameless, so its fields keep their frames whatever the display
    // flags say.
    m_fields->create(this, isReadOnly(), false);
    m_layout = new QGridLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setVerticalSpacing(2);
    m_layout->addWidget(new QLabel(tr("NsIndex:"), this), 0, 0);
    m_layout->addWidget(new QLabel(tr("IdentifierType:"), this), 0, 1);
    m_layout->addWidget(new QLabel(tr("Identifier:"), this), 0, 2);
    m_layout->addWidget(m_fields->namespaceBox, 1, 0);
    m_layout->addWidget(m_fields->typeCombo, 1, 1);
    m_layout->addWidget(m_fields->numericBox, 1, 2);
    // Index 0 puts the fields above the button box that the base constructor has already added.
    mainLayout()->insertLayout(0, m_layout);

    m_fields->connectTo(
        this, [this](int index) { sltComboIndexChanged(index); }, [this] { sltNodeIdChanged(); });
}

QzenDialogWidgetNodeId::~QzenDialogWidgetNodeId()
{
    delete m_fields;
}

QSpinBox* QzenDialogWidgetNodeId::namespaceBox() const { return m_fields->namespaceBox; }
QComboBox* QzenDialogWidgetNodeId::typeCombo() const { return m_fields->typeCombo; }
QzenSpinBoxUnsigned* QzenDialogWidgetNodeId::numericBox() const { return m_fields->numericBox; }
QLineEdit* QzenDialogWidgetNodeId::identifierEdit() const { return m_fields->identifierEdit; }

UaNodeId QzenDialogWidgetNodeId::nodeId(bool* ok) const
{
    return m_fields->nodeId(ok);
}

UaVariant QzenDialogWidgetNodeId::value(bool* ok) const
{
    return m_fields->value(ok);
}

void QzenDialogWidgetNodeId::setNodeId(const UaNodeId& nodeId)
{
    m_fields->setNodeId(nodeId);
}

void QzenDialogWidgetNodeId::setValue(const UaVariant& value)
{
    UaNodeId id;
    if (qzen::nodeIdOfVariant(value, &id))
        setNodeId(id);
}

// Does the same exchange as the inline editor, but places the field in row 1, column 2, under its
// label. Here too the field must be in the layout before prepareIdentifier() shows it.
void QzenDialogWidgetNodeId::sltComboIndexChanged(int index)
{
    QWidget* leaving = index == 0 ? static_cast<QWidget*>(m_fields->identifierEdit) : m_fields->numericBox;
    QWidget* entering = index == 0 ? static_cast<QWidget*>(m_fields->numericBox) : m_fields->identifierEdit;
    m_layout->removeWidget(leaving);
    m_layout->addWidget(entering, 1, 2);
    m_fields->prepareIdentifier(index);
}

// Also reached while setNodeId() is filling the fields, so one call can emit several times.
void QzenDialogWidgetNodeId::sltNodeIdChanged()
{
    emit valueChanged(value(nullptr));
    emit nodeIdChanged(nodeId(nullptr));
}
