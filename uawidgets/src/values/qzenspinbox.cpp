#include <uawidgets/qzenspinbox.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <limits>

namespace {

// The spin-box size for a text width that fits both bounds (cut to 18 characters).
QSize spinBoxHint(const QAbstractSpinBox* box, const QLineEdit* edit, const QStyleOptionSpinBox& styleOption,
    const QString& minimumText, const QString& maximumText)
{
    const QFontMetrics fm(box->fontMetrics());
    const int h = edit->sizeHint().height();
    int w = qMax(fm.horizontalAdvance(minimumText.left(18) + QLatin1Char(' ')),
        fm.horizontalAdvance(maximumText.left(18) + QLatin1Char(' ')));
    w = qMax(w, 0) + 4;
    return box->style()
        ->sizeFromContents(QStyle::CT_SpinBox, &styleOption, QSize(w, h), box)
        .expandedTo(QApplication::globalStrut());
}

} // namespace

QzenSpinBoxBase::QzenSpinBoxBase(int builtInTypeId, QWidget* parent)
    : QAbstractSpinBox(parent), m_builtInTypeId(builtInTypeId)
{
}

QString QzenSpinBoxBase::text() const
{
    return lineEdit()->text();
}

void QzenSpinBoxBase::fixup(QString& input) const
{
    input.remove(locale().groupSeparator());
}

// ------------------------------------------------------------------ signed

QzenSpinBoxSigned::QzenSpinBoxSigned(int builtInTypeId, QWidget* parent)
    : QzenSpinBoxBase(builtInTypeId, parent), m_value(1), m_singleStep(1)
{
    switch (builtInTypeId)
    {
    case 2: m_minimum = -128; m_maximum = 127; break;
    case 4: m_minimum = -32768; m_maximum = 32767; break;
    case 6: m_minimum = std::numeric_limits<qint32>::min(); m_maximum = std::numeric_limits<qint32>::max(); break;
    case 8: m_minimum = std::numeric_limits<qint64>::min(); m_maximum = std::numeric_limits<qint64>::max(); break;
    default: m_minimum = 0; m_maximum = 99; break;
    }
    m_value = m_minimum == m_maximum ? m_minimum : m_minimum + 1;
    setValue(m_minimum);
    connect(lineEdit(), &QLineEdit::textEdited, this, &QzenSpinBoxSigned::sltEditFinished);
    // Leaving an unfinished text ("-") shows the value again, so the text never lies about it.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        qint64 number = 0;
        if (!parse(lineEdit()->text(), &number) || number != m_value)
            lineEdit()->setText(QString::number(m_value));
    });
}

void QzenSpinBoxSigned::setSingleStep(qint64 step)
{
    if (step >= 0)
        m_singleStep = step;
}

bool QzenSpinBoxSigned::parse(const QString& input, qint64* number) const
{
    QString text = input.trimmed();
    fixup(text);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (!ok || n < m_minimum || n > m_maximum)
        return false;
    *number = n;
    return true;
}

QValidator::State QzenSpinBoxSigned::validate(QString& input, int&) const
{
    QString text = input.trimmed();
    fixup(text);
    if (text.isEmpty() || text == QLatin1String("-"))
        return QValidator::Intermediate;
    qint64 n = 0;
    return parse(text, &n) ? QValidator::Acceptable : QValidator::Invalid;
}

void QzenSpinBoxSigned::sltEditFinished()
{
    qint64 n = 0;
    if (parse(lineEdit()->text(), &n))
        m_value = n;
}

void QzenSpinBoxSigned::setValue(qint64 value)
{
    if (value == m_value || value < m_minimum || value > m_maximum)
        return;
    m_value = value;
    const QString text = QString::number(value);
    lineEdit()->setText(text);
    emit valueChanged(value);
    emit valueChanged(text);
}

void QzenSpinBoxSigned::stepBy(int steps)
{
    // 128-bit arithmetic: no step count or step size can overflow.
    const __int128 next = static_cast<__int128>(m_value) + static_cast<__int128>(steps) * m_singleStep;
    if (next > m_maximum)
        setValue(m_maximum);
    else if (next < m_minimum)
        setValue(m_minimum);
    else
        setValue(static_cast<qint64>(next));
}

QAbstractSpinBox::StepEnabled QzenSpinBoxSigned::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (m_value > m_minimum)
        enabled |= StepDownEnabled;
    if (m_value < m_maximum)
        enabled |= StepUpEnabled;
    return enabled;
}

QSize QzenSpinBoxSigned::sizeHint() const
{
    ensurePolished();
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return spinBoxHint(this, lineEdit(), opt, QString::number(m_minimum), QString::number(m_maximum));
}

// ------------------------------------------------------------------ unsigned

QzenSpinBoxUnsigned::QzenSpinBoxUnsigned(int builtInTypeId, QWidget* parent)
    : QzenSpinBoxBase(builtInTypeId, parent), m_value(1), m_singleStep(1), m_minimum(0)
{
    switch (builtInTypeId)
    {
    case 3: m_maximum = 255; break;
    case 5: m_maximum = 65535; break;
    case 7: m_maximum = std::numeric_limits<quint32>::max(); break;
    case 9: m_maximum = std::numeric_limits<quint64>::max(); break;
    default: m_maximum = 99; break;
    }
    setValue(m_minimum);
    connect(lineEdit(), &QLineEdit::textEdited, this, &QzenSpinBoxUnsigned::sltEditFinished);
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        quint64 number = 0;
        if (!parse(lineEdit()->text(), &number) || number != m_value)
            lineEdit()->setText(QString::number(m_value));
    });
}

bool QzenSpinBoxUnsigned::parse(const QString& input, quint64* number) const
{
    QString text = input.trimmed();
    fixup(text);
    // The conversion reads "-5" as a huge number on some versions; a sign is never a number here.
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
        return false;
    bool ok = false;
    const quint64 n = text.toULongLong(&ok, 10);
    if (!ok || n < m_minimum || n > m_maximum)
        return false;
    *number = n;
    return true;
}

QValidator::State QzenSpinBoxUnsigned::validate(QString& input, int&) const
{
    QString text = input.trimmed();
    fixup(text);
    if (text.isEmpty() || text == QLatin1String("-"))
        return QValidator::Intermediate;
    quint64 n = 0;
    return parse(text, &n) ? QValidator::Acceptable : QValidator::Invalid;
}

void QzenSpinBoxUnsigned::sltEditFinished()
{
    quint64 n = 0;
    if (parse(lineEdit()->text(), &n))
        m_value = n;
}

void QzenSpinBoxUnsigned::setValue(quint64 value)
{
    if (value == m_value || value < m_minimum || value > m_maximum)
        return;
    m_value = value;
    const QString text = QString::number(value);
    lineEdit()->setText(text);
    emit valueChanged(value);
    emit valueChanged(text);
}

void QzenSpinBoxUnsigned::stepBy(int steps)
{
    const __int128 next = static_cast<__int128>(m_value) + static_cast<__int128>(steps) * m_singleStep;
    if (next > static_cast<__int128>(m_maximum))
        setValue(m_maximum);
    else if (next < static_cast<__int128>(m_minimum))
        setValue(m_minimum);
    else
        setValue(static_cast<quint64>(next));
}

QAbstractSpinBox::StepEnabled QzenSpinBoxUnsigned::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (m_value > m_minimum)
        enabled |= StepDownEnabled;
    if (m_value < m_maximum)
        enabled |= StepUpEnabled;
    return enabled;
}

QSize QzenSpinBoxUnsigned::sizeHint() const
{
    ensurePolished();
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return spinBoxHint(this, lineEdit(), opt, QString::number(m_minimum), QString::number(m_maximum));
}
