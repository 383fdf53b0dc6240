/*
 * Builds a dialog that asks for an array kind, its dimensions and, where allowed, a data type. The
 * constructor derives the offered kinds from the value rank and picks one of two dimension
 * editors: a row of spin boxes when the fixed dimensions match the rank, otherwise a text line. A
 * change of kind runs through sltArrayTypeChanged, which checks the text line again and swaps the
 * Null and Variant entries of the type list. The getters read the answers straight from the
 * widgets, so there is no separate result to keep in step.
 */
#include <uawidgets/qzendatatypeselector.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QSpinBox>

namespace {

// The Variant entry is recognised by this id in namespace 0, not by its text.
const int VariantTypeId = 24;

UaNodeId itemNodeId(const QComboBox* box, int index)
{
    return box->itemData(index).value<UaNodeId>();
}

// An index of -1, which count() - 1 gives for an empty list, counts as no Variant entry.
bool isVariantItem(const QComboBox* box, int index)
{
    return index >= 0 && itemNodeId(box, index) == UaNodeId(VariantTypeId, 0);
}

} // namespace

QzenDataTypeSelector::QzenDataTypeSelector(bool dataTypeChangeable, const UaNodeId& dataTypeId, int valueRank,
    const UaInt32Array& fixedDimensions, int arrayType, const QString& dimensions)
    : QDialog(nullptr),
      m_dimensionRow(nullptr),
      m_dimensionsEdit(nullptr),
      m_dataTypeBox(nullptr)
{
    qzenRegisterValueMetaTypes();
    // Both validators must exist before applyDimensionsValidator can run: one takes a single
    // length such as 5, the other also a list such as 2,3.
    m_lengthValidator = new QRegExpValidator(QRegExp(QStringLiteral("\\d+")), this);
    m_dimensionsValidator = new QRegExpValidator(QRegExp(QStringLiteral("\\d+(,\\d+)*")), this);

    m_arrayTypeBox = new QComboBox(this);
    // Rank -1 offers only Scalar, -3 Scalar or Array, -2 all three, 0 Array or Matrix, 1 only
    // Array, and 2 or more only Matrix. A rank below -3 offers nothing and leaves the box without
    // a current entry.
    const bool scalar = valueRank == -3 || valueRank == -2 || valueRank == -1;
    const bool array = valueRank == -3 || valueRank == -2 || valueRank == 0 || valueRank == 1;
    const bool matrix = valueRank == -2 || valueRank == 0 || valueRank >= 2;
    if (scalar)
        m_arrayTypeBox->addItem(QStringLiteral("Scalar"), 0);
    if (array)
        m_arrayTypeBox->addItem(QStringLiteral("Array"), 1);
    if (matrix)
        m_arrayTypeBox->addItem(QStringLiteral("Matrix"), 2);

    if (dataTypeChangeable)
    {
        m_dataTypeBox = new QComboBox(this);
        if (scalar)
            m_dataTypeBox->addItem(QStringLiteral("Null"), QVariant::fromValue(UaNodeId()));
        // The id follows from the position, Boolean being 1 and LocalizedText 21, so the order of
        // the names must not change.
        static const char* const names[] = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32",
            "Int64", "UInt64", "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
            "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText"};
        for (int i = 0; i < 21; ++i)
            m_dataTypeBox->addItem(QLatin1String(names[i]), QVariant::fromValue(UaNodeId(OpcUa_UInt32(i + 1), 0)));
        if (!scalar)
            m_dataTypeBox->addItem(QStringLiteral("Variant"), QVariant::fromValue(UaNodeId(VariantTypeId, 0)));
    }

    // Connected only after the items are in, because adding the first one already changes the
    // current index.
    connect(m_arrayTypeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenDataTypeSelector::sltArrayTypeChanged);

    QWidget* dimensionWidget = nullptr;
    if (array || matrix)
    {
        // A positive rank offers a single kind, so this branch has no arrayType to preselect.
        if (valueRank > 0 && static_cast<int>(fixedDimensions.length()) == valueRank)
        {
            dimensionWidget = new QWidget(this);
            m_dimensionRow = new QHBoxLayout(dimensionWidget);
            m_dimensionRow->setContentsMargins(0, 0, 0, 0);
            const QStringList parts = dimensions.split(QLatin1Char(','));
            for (int i = 0; i < valueRank; ++i)
            {
                auto* box = new QSpinBox(dimensionWidget);
                box->setLocale(QLocale::c());
                box->setButtonSymbols(QAbstractSpinBox::NoButtons);
                const int fixed = fixedDimensions[i];
                // A fixed length of 0 is open to the user and starts from the given dimensions if
                // their count matches the rank; other lengths are locked. With fixed lengths 0 and
                // 3 and the text "5,3", the first box starts at 5 and can be edited, the second
                // shows 3 and cannot.
                const int start = (parts.size() == valueRank && fixed == 0) ? parts.at(i).trimmed().toInt() : fixed;
                // A length beyond the usual bound is shown as it is, never cut.
                box->setRange(0, qMax(99999, start));
                box->setValue(start);
                box->setEnabled(fixed == 0);
                box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("999999")) + 12);
                m_dimensionRow->addWidget(box);
                m_dimensionBoxes.append(box);
            }
            m_dimensionRow->addStretch();
        }
        else
        {
            m_dimensionsEdit = new QLineEdit(this);
            dimensionWidget = m_dimensionsEdit;
            const int index = m_arrayTypeBox->findData(arrayType);
            if (index >= 0)
                m_arrayTypeBox->setCurrentIndex(index);
            m_dimensionsEdit->setText(dimensions);
            m_dimensionsEdit->setEnabled(this->arrayType() != 0);
            // If the index did not change above, no signal has set the validator yet. The call
            // also drops a given text that does not fit the kind, such as 2,3 for an array.
            applyDimensionsValidator();
        }
    }
    else if (m_arrayTypeBox->count() > 0)
    {
        const int index = m_arrayTypeBox->findData(arrayType);
        if (index >= 0)
            m_arrayTypeBox->setCurrentIndex(index);
    }
    syncDataTypeList();

    // Preselect only now, when the list fits the array kind ("Variant" exists only for arrays).
    if (m_dataTypeBox)
    {
        // A data type that is not in the list falls back to the first entry.
        int current = 0;
        for (int i = 0; i < m_dataTypeBox->count(); ++i)
            if (itemNodeId(m_dataTypeBox, i) == dataTypeId)
                current = i;
        m_dataTypeBox->setCurrentIndex(current);
    }

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An unfinished dimensions text ("2,") is no answer; an empty one keeps the dimensions.
    if (m_dimensionsEdit)
    {
        const auto offerOk = [this] {
            const bool unfinished = m_dimensionsEdit->isEnabled() && !m_dimensionsEdit->text().isEmpty() &&
                                    !m_dimensionsEdit->hasAcceptableInput();
            m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!unfinished);
        };
        connect(m_dimensionsEdit, &QLineEdit::textChanged, this, offerOk);
        // Qt calls slots in the order of their connection, so sltArrayTypeChanged has already
        // updated the validator and the enabled state when offerOk looks at them.
        connect(m_arrayTypeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, offerOk);
        offerOk();
    }

    m_layout = new QGridLayout(this);
    // A single kind is no choice, so its box is hidden, but arrayType still reads it.
    if (m_arrayTypeBox->count() > 1)
    {
        m_layout->addWidget(new QLabel(tr("Array Type"), this), 0, 0);
        m_layout->addWidget(m_arrayTypeBox, 0, 1);
    }
    else
    {
        m_arrayTypeBox->hide();
    }
    if (dimensionWidget)
    {
        m_layout->addWidget(new QLabel(tr("Dimensions"), this), 1, 0);
        m_layout->addWidget(dimensionWidget, 1, 1);
    }
    if (m_dataTypeBox)
    {
        m_layout->addWidget(new QLabel(tr("Data Type"), this), 2, 0);
        m_layout->addWidget(m_dataTypeBox, 2, 1);
    }
    m_layout->addWidget(m_buttonBox, 3, 0, 1, 2);
}

QzenDataTypeSelector::~QzenDataTypeSelector()
{
    // The list only points at the boxes; they are deleted as children of the dimension widget.
    m_dimensionBoxes.clear();
}

int QzenDataTypeSelector::arrayType() const
{
    const int index = m_arrayTypeBox->currentIndex();
    // Without a current entry the kind counts as scalar.
    return index >= 0 ? m_arrayTypeBox->itemData(index).toInt() : 0;
}

QString QzenDataTypeSelector::arrayDimensions() const
{
    if (m_dimensionRow)
    {
        QStringList parts;
        for (const QSpinBox* box : m_dimensionBoxes)
            parts << QString::number(box->value());
        return parts.join(QLatin1Char(','));
    }
    return m_dimensionsEdit ? m_dimensionsEdit->text() : QString();
}

// The null id means either the Null entry or a type that could not be changed; the caller has to
// know which.
UaNodeId QzenDataTypeSelector::dataType() const
{
    if (!m_dataTypeBox || m_dataTypeBox->currentIndex() < 0)
        return UaNodeId();
    return itemNodeId(m_dataTypeBox, m_dataTypeBox->currentIndex());
}

void QzenDataTypeSelector::applyDimensionsValidator()
{
    const int kind = arrayType();
    m_dimensionsEdit->setEnabled(kind != 0);
    if (kind == 0)
    {
        m_dimensionsEdit->setValidator(nullptr);
        m_dimensionsEdit->clear();
        return;
    }
    QRegExpValidator* validator = kind == 1 ? m_lengthValidator : m_dimensionsValidator;
    // setValidator does not remove a text that no longer fits, so it is checked by hand: going
    // from Matrix to Array clears 2,3 but keeps 5.
    QString text = m_dimensionsEdit->text();
    int pos = 0;
    if (validator->validate(text, pos) != QValidator::Acceptable)
        m_dimensionsEdit->clear();
    m_dimensionsEdit->setValidator(validator);
}

void QzenDataTypeSelector::syncDataTypeList()
{
    if (!m_dataTypeBox || m_arrayTypeBox->currentIndex() < 0)
        return;
    const bool scalar = arrayType() == 0;
    // Null sits only at the front and Variant only at the end, so looking at the two ends is
    // enough, and a repeated call changes nothing. The named types between them stay in place,
    // which keeps a choice among them.
    const bool hasNull = m_dataTypeBox->count() > 0 && itemNodeId(m_dataTypeBox, 0).isNullId();
    const bool hasVariant = isVariantItem(m_dataTypeBox, m_dataTypeBox->count() - 1);
    if (scalar)
    {
        if (hasVariant)
            m_dataTypeBox->removeItem(m_dataTypeBox->count() - 1);
        if (!hasNull)
            m_dataTypeBox->insertItem(0, QStringLiteral("Null"), QVariant::fromValue(UaNodeId()));
    }
    else
    {
        if (hasNull)
            m_dataTypeBox->removeItem(0);
        if (!hasVariant)
            m_dataTypeBox->addItem(QStringLiteral("Variant"), QVariant::fromValue(UaNodeId(VariantTypeId, 0)));
    }
}

void QzenDataTypeSelector::sltArrayTypeChanged(int)
{
    if (m_dimensionsEdit)
        applyDimensionsValidator();
    syncDataTypeList();
}
