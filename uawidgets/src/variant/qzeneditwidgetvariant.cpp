/*
 * Shows a value as one read-only line and opens QzenDialogWidgetVariant to edit it. The current
 * value and its data type are the shared state: setTypedValue replaces both, the setDataType
 * functions replace the value by a default of the type, and an accepted dialog replaces the value
 * and emits valueChanged. Defaults come from two sources, the variant tree's own nodes for
 * built-in types and the generic value classes for structures, unions and option sets.
 */
#include <uawidgets/qzeneditwidgetvariant.h>

#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenquestions.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>
#include <limits>

#include "../values/valuetext_p.h"
#include "variant_p.h"

namespace {

// The most default elements made for an array or matrix, as the variant model allows.
constexpr quint32 kMaxDefaultElements = 10000000u;

// The product of the dimensions: 0 when one is not positive, -1 beyond a 32-bit count.
qint64 matrixElements(const UaInt32Array& dimensions)
{
    return UaVariant::matrixElementCount(static_cast<OpcUa_Int32>(dimensions.length()), dimensions.rawData());
}

// Default elements of a built-in type (1 to 21) made by the variant tree's own nodes.
UaVariant builtInDefault(int type, int arrayKind, quint32 length, const UaInt32Array& dimensions)
{
    // A temporary parent for the nodes made below; the default is read out into a variant, so the
    // nodes are needed no longer than this call.
    QzenVariantNodeValue holder(QString(), nullptr);
    UaVariant out;
    if (arrayKind == 0)
    {
        QzenVariantNode* node = qzenCreateScalarNode(&holder, type, QString(), UaVariant(), UaEnumDefinition(), nullptr);
        return node ? node->value() : out;
    }
    if (arrayKind == 1)
    {
        QzenVariantNodeArray* array =
            qzenCreateArrayNode(type, QString(), UaVariant(), UaEnumDefinition(), &holder, nullptr);
        // The cap is applied before the cast to int: a length of 4294967295 would otherwise turn
        // into -1. A built-in array asked for 20000000 elements is thus tried with 10000000,
        // whereas structuredDefault makes nothing at all.
        if (array->setLength(static_cast<int>(std::min<quint32>(length, kMaxDefaultElements))))
            qzenReadElements(type, array, nullptr, out);
        return out;
    }
    QzenVariantNodeMatrix* matrix = qzenCreateMatrixNode(type, QString(), UaVariant(), UaEnumDefinition(), &holder, nullptr);
    if (matrix->setDimensions(dimensions))
        qzenReadElements(type, matrix, &matrix->dimensions, out);
    return out;
}

// An ExtensionObject matrix of the array's elements; empty when the array holds no ExtensionObjects.
UaVariant extensionObjectMatrix(const UaVariant& array, const UaInt32Array& dimensions)
{
    UaExtensionObjectArray objects;
    UaVariant out;
    if (array.builtInTypeId() == OpcUaType_ExtensionObject || qzenMatrixElementCount(dimensions) == 0)
    {
        array.convertToExtensionObjectArray(objects);
        out.assignExtensionObjectMatrix(objects, dimensions);
    }
    return out;
}

// Makes a default for a structure, a union or an option set; arrayKind is 0 for a scalar, 1 for an
// array and 2 for a matrix. A matrix is first made as a flat array and then given its shape:
// dimensions 2 and 3 create 6 elements. An empty variant means that no default could be made, and
// setDefault then keeps the value it has.
UaVariant structuredDefault(QzenDataTypeSource* cache, const UaNodeId& dataTypeId, int arrayKind, quint32 length,
                            const UaInt32Array& dimensions)
{
    UaVariant out;
    // -1: more elements than a count holds.
    const qint64 count = arrayKind == 2 ? matrixElements(dimensions) : qint64(length);
    // A length from a server (an argument's ArrayDimensions) may be anything: beyond the bound the value stays.
    if (arrayKind != 0 && (count < 0 || count > qint64(kMaxDefaultElements)))
        return out;
    // The definition getters called below show the meaning of the kind: 1 leads to a structure or
    // union definition, 3 to an option set definition. Other kinds leave the result empty.
    const int kind = cache->getDefinitionKind(dataTypeId);
    if (kind == 1)
    {
        const UaStructureDefinition definition = cache->getStructureDefinition(dataTypeId);
        if (arrayKind == 0 && definition.isUnion())
            UaGenericUnionValue(definition).toVariant(out, 1);
        else if (arrayKind == 0)
            UaGenericStructureValue(definition).toVariant(out, 1);
        else if (definition.isUnion())
        {
            UaGenericUnionValues values(definition);
            // The bound checked above makes this cast lossless.
            values.create(OpcUa_UInt32(count));
            values.toVariant(out);
        }
        else
        {
            UaGenericStructureValues values(definition);
            values.create(OpcUa_UInt32(count));
            values.toVariant(out);
        }
    }
    else if (kind == 3)
    {
        const UaOptionSetDefinition definition = cache->getOptionSetDefinition(dataTypeId);
        if (arrayKind == 0)
        {
            UaGenericOptionSetValue(definition).toVariant(out, 1);
        }
        else
        {
            UaGenericOptionSetValues values(definition);
            values.create(OpcUa_UInt32(count));
            values.toVariant(out, 1);
        }
    }
    // An option set stored as integers: a matrix of that integer type with no bit set.
    if (arrayKind == 2 && kind == 3 && out.builtInTypeId() != OpcUaType_ExtensionObject && !out.isNullValue())
        return builtInDefault(out.builtInTypeId(), 2, 0, dimensions);
    if (arrayKind == 2 && (kind == 1 || kind == 3))
        return extensionObjectMatrix(out, dimensions);
    return out;
}

} // namespace

QzenEditWidgetVariant::QzenEditWidgetVariant(quint32 displayFlags, QzenDataTypeSource* typeCache,
                                             QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetComplex(displayFlags, parent, f), m_typeCache(typeCache), m_lineEdit(new QLineEdit(this)),
      m_dialogButton(new QToolButton(this))
{
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The line is for display; a user changes the value through the dialog.
    m_lineEdit->setReadOnly(true);
    // The whole text of a long value, not the line's default 32767 characters.
    m_lineEdit->setMaxLength(std::numeric_limits<int>::max());
    m_dialogButton->setText(QStringLiteral("..."));
    Qzen::clickOnReturn(m_dialogButton);
    layout->addWidget(m_lineEdit, 0);
    layout->addWidget(m_dialogButton, 0);
    connect(m_dialogButton, &QToolButton::clicked, this, &QzenEditWidgetVariant::sltShowDialogWidget);
    m_lineEdit->setText(displayText());
}

QzenEditWidgetVariant::~QzenEditWidgetVariant() = default;

UaVariant QzenEditWidgetVariant::value(bool* ok) const
{
    if (ok)
        *ok = true;
    return m_currentValue;
}

void QzenEditWidgetVariant::setValue(const UaVariant&)
{
}

void QzenEditWidgetVariant::setTypedValue(const UaVariant& value, const UaNodeId& dataTypeId)
{
    m_currentValue = value;
    m_dataTypeId = dataTypeId;
    m_lineEdit->setText(displayText());
}

// Null values, and types numbered from ByteString upwards, get a hint to open the dialog; lower
// types are written out in full. The type is the element's, so an array of Int32 is written out
// too.
QString QzenEditWidgetVariant::displayText() const
{
    const int type = m_currentValue.builtInTypeId();
    if (type == OpcUaType_Null || type >= OpcUaType_ByteString)
        return tr("Click '...' to display value");
    return Qzen::toQString(m_currentValue.fullText());
}

void QzenEditWidgetVariant::setDataType(const UaNodeId& dataTypeId)
{
    setDefault(dataTypeId, 0, 0, UaInt32Array());
}

void QzenEditWidgetVariant::setDataTypeArray(const UaNodeId& dataTypeId, quint32 length)
{
    setDefault(dataTypeId, 1, length, UaInt32Array());
}

// Writes to the caller's dimensions: with one of them not positive, all become 0, so 3, 0, 2 turns
// into 0, 0, 0. A product too large to count gives -1 and leaves them as they are.
void QzenEditWidgetVariant::setDataTypeMatrix(const UaNodeId& dataTypeId, UaInt32Array& dimensions)
{
    // No elements only when a dimension is 0, not when there are too many to count.
    if (matrixElements(dimensions) == 0)
        for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i)
            dimensions[i] = 0;
    setDefault(dataTypeId, 2, 0, dimensions);
}

void QzenEditWidgetVariant::setDefault(const UaNodeId& dataTypeId, int arrayKind, quint32 length,
                                       const UaInt32Array& dimensions)
{
    m_dataTypeId = dataTypeId;
    const int type = m_typeCache ? m_typeCache->builtInType(dataTypeId) : 0;
    // An option set may have an integer as its built-in type, so its definition kind is asked for
    // as well; the type alone would lead to a plain integer default.
    const bool structured =
        m_typeCache && (type == OpcUaType_ExtensionObject || m_typeCache->getDefinitionKind(dataTypeId) == 3);
    UaVariant made;
    if (structured)
        made = structuredDefault(m_typeCache, dataTypeId, arrayKind, length, dimensions);
    else if (type >= OpcUaType_Boolean && type <= OpcUaType_LocalizedText)
        made = builtInDefault(type, arrayKind, length, dimensions);
    // An empty result means that no default was made: the old value stays, though the data type is
    // already the new one. No valueChanged is emitted on this path.
    if (!made.isNullValue())
        m_currentValue = made;
    m_lineEdit->setText(displayText());
}

// Kept for the next dialog; the value shown now is not checked against it.
void QzenEditWidgetVariant::setValueRank(int valueRank, const UaInt32Array& arrayDimensions)
{
    m_valueRank = valueRank;
    m_arrayDimensions = arrayDimensions;
}

void QzenEditWidgetVariant::sltShowDialogWidget()
{
    // The dialog receives just the two lowest bits of this widget's flags.
    QzenDialogWidgetVariant dialog(displayFlags() & 3u, m_typeCache, this);
    dialog.setTypedValue(m_currentValue, m_dataTypeId);
    // Has to follow setTypedValue, which creates the model that takes the rank.
    dialog.setValueRank(m_valueRank, m_arrayDimensions);
    dialog.move(m_lineEdit->mapToGlobal(QPoint(0, 0)));
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return;
    bool ok = false;
    const UaVariant result = dialog.value(&ok);
    // A dialog without a readable value leaves the current one untouched, and nobody is notified.
    if (!ok)
        return;
    m_currentValue = result;
    m_lineEdit->setText(displayText());
    emit valueChanged(m_currentValue);
}
