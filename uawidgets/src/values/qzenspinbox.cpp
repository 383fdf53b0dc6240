/*
 * Implements two whole-number spin boxes, one on qint64 and one on quint64, whose range follows
 * from the built-in type id given at construction. Typed text is first filtered by validate and
 * then taken into m_value by sltEditFinished, while steps and calls from code go through setValue,
 * which also writes the text and emits valueChanged. When editing ends, a text that does not stand
 * for m_value is replaced. Both classes share the helpers for validation, stepping and size.
 */
#include <uawidgets/qzenspinbox.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <functional>
#include <limits>

namespace {

// The spin-box size for a text width that fits both bounds whole: a bound cut short would hide the
// sign of the Int64 minimum or the last digit of the UInt64 maximum.
QSize spinBoxHint(const QAbstractSpinBox* box, const QLineEdit* edit, const QStyleOptionSpinBox& styleOption,
    const QString& minimumText, const QString& maximumText)
{
    const QFontMetrics fm(box->fontMetrics());
    const int h = edit->sizeHint().height();
    // Either bound can be the wider one: -128 against 127 for a signed byte, but the maximum
    // against 0 for the unsigned types.
    int w = qMax(fm.horizontalAdvance(minimumText + QLatin1Char(' ')),
        fm.horizontalAdvance(maximumText + QLatin1Char(' ')));
    w = qMax(w, 0) + 4;
    return box->style()
        ->sizeFromContents(QStyle::CT_SpinBox, &styleOption, QSize(w, h), box)
        .expandedTo(QApplication::globalStrut());
}

// The text is a number in range, still being typed, or neither.
QValidator::State validateNumber(const QzenSpinBoxBase* box, const QString& input,
    const std::function<bool(const QString&)>& inRange)
{
    // The check works on a copy, so group separators stay in the text the user sees. An
    // out-of-range number is Invalid at once: a field up to 255 takes 25 and then 255, but not
    // 256. This works because the ranges set by the constructors contain 0, so the leading digits
    // of a valid number are valid too.
    QString text = input.trimmed();
    box->fixup(text);
    if (text.isEmpty() || text == QLatin1String("-"))
        return QValidator::Intermediate;
    return inRange(text) ? QValidator::Acceptable : QValidator::Invalid;
}

// The value steps away from value, held in range; 128-bit, so no step count or size can overflow.
__int128 steppedValue(__int128 value, int steps, __int128 singleStep, __int128 minimum, __int128 maximum)
{
    // With a maximum of 255, ten steps of 1 from 250 give 260, which is cut to 255.
    const __int128 next = value + static_cast<__int128>(steps) * singleStep;
    return next > maximum ? maximum : next < minimum ? minimum : next;
}

QAbstractSpinBox::StepEnabled stepFlags(bool readOnly, bool aboveMinimum, bool belowMaximum)
{
    QAbstractSpinBox::StepEnabled enabled = QAbstractSpinBox::StepNone;
    if (readOnly)
        return enabled;
    if (aboveMinimum)
        enabled |= QAbstractSpinBox::StepDownEnabled;
    if (belowMaximum)
        enabled |= QAbstractSpinBox::StepUpEnabled;
    return enabled;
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

// Removes the locale's group separators, since the QString number conversions used by parse follow
// the C locale and would refuse them.
void QzenSpinBoxBase::fixup(QString& input) const
{
    input.remove(locale().groupSeparator());
}

// ------------------------------------------------------------------ signed

QzenSpinBoxSigned::QzenSpinBoxSigned(int builtInTypeId, QWidget* parent)
    : QzenSpinBoxBase(builtInTypeId, parent), m_value(1), m_singleStep(1)
{
    // The ids are OPC UA built-in types: 2 is SByte, 4 Int16, 6 Int32 and 8 Int64. Other ids get
    // the range 0 to 99.
    switch (builtInTypeId)
    {
    case 2: m_minimum = -128; m_maximum = 127; break;
    case 4: m_minimum = -32768; m_maximum = 32767; break;
    case 6: m_minimum = std::numeric_limits<qint32>::min(); m_maximum = std::numeric_limits<qint32>::max(); break;
    case 8: m_minimum = std::numeric_limits<qint64>::min(); m_maximum = std::numeric_limits<qint64>::max(); break;
    default: m_minimum = 0; m_maximum = 99; break;
    }
    // The start value must differ from the minimum, or setValue would return early and leave the
    // line empty. For SByte it is -127, so that setValue(-128) goes through.
    m_value = m_minimum == m_maximum ? m_minimum : m_minimum + 1;
    setValue(m_minimum);
    // textEdited comes only from the user's edits, so the setText in setValue does not lead back
    // into this slot.
    connect(lineEdit(), &QLineEdit::textEdited, this, &QzenSpinBoxSigned::sltEditFinished);
    // Leaving an unfinished text ("-") shows the value again, so the text never lies about it.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        // Numbers are compared, not texts, so "007" stays as typed when the value is 7.
        qint64 number = 0;
        if (!parse(lineEdit()->text(), &number) || number != m_value)
            lineEdit()->setText(QString::number(m_value));
    });
}

// A negative step would swap up and down and is ignored; 0 is accepted and makes stepping stand
// still.
void QzenSpinBoxSigned::setSingleStep(qint64 step)
{
    if (step >= 0)
        m_singleStep = step;
}

// *number is written only on success, so callers keep their old value when the text is unfinished
// or out of range.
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
    return validateNumber(this, input, [this](const QString& text) {
        qint64 n = 0;
        return parse(text, &n);
    });
}

// Runs on every edit, not just at the end. Typing 12 and erasing it digit by digit leaves 1, the
// last text that parsed. The text is not rewritten here, so the cursor stays where the user has
// it.
void QzenSpinBoxSigned::sltEditFinished()
{
    qint64 n = 0;
    if (parse(lineEdit()->text(), &n))
        m_value = n;
}

// A value out of range is ignored, not cut to the bound; stepBy does the cutting beforehand. Value
// and text are both in place before the signals, so a slot sees the new state.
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
    setValue(static_cast<qint64>(steppedValue(m_value, steps, m_singleStep, m_minimum, m_maximum)));
}

QAbstractSpinBox::StepEnabled QzenSpinBoxSigned::stepEnabled() const
{
    return stepFlags(isReadOnly(), m_value > m_minimum, m_value < m_maximum);
}

QSize QzenSpinBoxSigned::sizeHint() const
{
    // The style may change the font while polishing, so this has to come before measuring.
    ensurePolished();
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return spinBoxHint(this, lineEdit(), opt, QString::number(m_minimum), QString::number(m_maximum));
}

// ------------------------------------------------------------------ unsigned

QzenSpinBoxUnsigned::QzenSpinBoxUnsigned(int builtInTypeId, QWidget* parent)
    : QzenSpinBoxBase(builtInTypeId, parent), m_value(1), m_singleStep(1), m_minimum(0)
{
    // Here 3 is Byte, 5 UInt16, 7 UInt32 and 9 UInt64.
    switch (builtInTypeId)
    {
    case 3: m_maximum = 255; break;
    case 5: m_maximum = 65535; break;
    case 7: m_maximum = std::numeric_limits<quint32>::max(); break;
    case 9: m_maximum = std::numeric_limits<quint64>::max(); break;
    default: m_maximum = 99; break;
    }
    // m_value starts at 1 so that this call is not skipped as unchanged and the line shows 0.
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
    // Trimming comes before the sign test, so " -5" is refused as well.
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
    // A lone "-" still passes as Intermediate, although parse refuses it; the end of editing puts
    // the value back.
    return validateNumber(this, input, [this](const QString& text) {
        quint64 n = 0;
        return parse(text, &n);
    });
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
    // Stepping up from near the UInt64 maximum stops there instead of wrapping round to a small
    // number, and the clamped result fits quint64 again.
    setValue(static_cast<quint64>(steppedValue(m_value, steps, m_singleStep, m_minimum, m_maximum)));
}

QAbstractSpinBox::StepEnabled QzenSpinBoxUnsigned::stepEnabled() const
{
    return stepFlags(isReadOnly(), m_value > m_minimum, m_value < m_maximum);
}

QSize QzenSpinBoxUnsigned::sizeHint() const
{
    ensurePolished();
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return spinBoxHint(this, lineEdit(), opt, QString::number(m_minimum), QString::number(m_maximum));
}
