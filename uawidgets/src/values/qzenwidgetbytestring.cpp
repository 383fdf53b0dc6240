/*
 * Edits a ByteString as hex text in one line, or through an edit widget that adds a dialog and
 * file access. Both editors keep the bytes last given beside the text they show, so an untouched
 * value comes back without being parsed. The edit widget has two sources: m_value and, in file
 * mode, the file named by m_fileName. User changes end in sltByteStringChanged(), which emits the
 * value both as a variant and as bytes.
 */
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzenquestions.h>

#include "filevalue_p.h"
#include "valuetext_p.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <limits>

namespace {

const char* const LastSaveKey = "QzenEditWidgetByteString.LastSaveFilename";
const char* const LastLoadKey = "QzenEditWidgetByteString.LastLoadFilename";

// Accepts a variant only if its built-in type is ByteString and its dimension kind is 0; other
// types are not converted. When either test fails, bytes is left alone. The callers keep their
// present value whenever this returns false.
bool takeByteString(const UaVariant& value, UaByteString* bytes)
{
    return value.builtInTypeId() == OpcUaType_ByteString && value.dimensionKind() == 0
        && OpcUa_IsGood(value.convertToByteString(*bytes));
}

} // namespace

// ------------------------------------------------------------------ inline editor

QzenWidgetByteString::QzenWidgetByteString(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_line = new QLineEdit(this);
    // The default limit of QLineEdit is 32767 characters. It would cut the hex text of a long
    // value, which would then no longer match m_shownText.
    m_line->setMaxLength(std::numeric_limits<int>::max());
    // Allows an optional 0x followed by hex digits in either case, and also an empty line. An odd
    // number of digits passes too, so byteString() still has to check the result of decoding.
    m_line->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(0x)?[\\da-fA-F]*"), QRegularExpression::CaseInsensitiveOption), m_line));
    m_line->setReadOnly(isReadOnly());
    m_line->setFrame(!isFrameless());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_line);
    adoptSingleField(m_line);
    connect(m_line, &QLineEdit::textChanged, this, &QzenWidgetByteString::sltByteStringChanged);
}

// Decodes the line unless its text equals m_shownText, in which case the held bytes are returned.
// Typing something else and then restoring the text brings the held bytes back too. Text that does
// not decode gives a null byte string with ok set to false.
UaByteString QzenWidgetByteString::byteString(bool* ok) const
{
    if (ok)
        *ok = false;
    // A line still showing the bytes last given stands for them (a null byte string included).
    if (m_holding && m_line->text() == m_shownText)
    {
        if (ok)
            *ok = true;
        return m_held;
    }
    QByteArray bytes;
    if (!qzen::decodeHex(qzen::stripHexPrefix(m_line->text()), &bytes))
        return UaByteString(0, nullptr);
    if (ok)
        *ok = true;
    return qzen::toUaByteString(bytes);
}

// The three members are set before setText(), because textChanged fires from within that call and
// its slot reads byteString() at once. If the line already shows the same text, nothing is
// emitted.
void QzenWidgetByteString::setByteString(const UaByteString& value)
{
    m_held = value;
    m_holding = true;
    m_shownText = qzen::hexText(value);
    m_line->setText(m_shownText);
}

// Without ok a failure goes unnoticed here, and the variant then wraps the null byte string that
// byteString() returned.
UaVariant QzenWidgetByteString::value(bool* ok) const
{
    UaByteString bytes = byteString(ok);
    if (ok && !*ok)
        return UaVariant();
    return UaVariant(bytes, true);
}

void QzenWidgetByteString::setValue(const UaVariant& value)
{
    UaByteString bytes;
    if (takeByteString(value, &bytes))
        setByteString(bytes);
}

// Runs on each change of the text, decodable or not. A receiver that needs to know whether the
// input is valid has to call byteString() with ok.
void QzenWidgetByteString::sltByteStringChanged()
{
    emit valueChanged(value(nullptr));
    emit byteStringChanged(byteString(nullptr));
}

// ------------------------------------------------------------------ edit widget

QzenEditWidgetByteString::QzenEditWidgetByteString(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetBase(displayFlags, parent, f)
{
    build();
}

QzenEditWidgetByteString::QzenEditWidgetByteString(QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetBase(0, parent, f)
{
    build();
}

// Shared by both constructors; it also sets the plain members that their initialiser lists leave
// out.
void QzenEditWidgetByteString::build()
{
    m_fileMode = false;
    m_settings = nullptr;
    qzenRegisterValueMetaTypes();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_line = new QLineEdit(this);
    m_line->setReadOnly(true);
    m_dialogButton = new QToolButton(this);
    m_dialogButton->setText(QStringLiteral("..."));
    m_loadSaveButton = new QToolButton(this);
    if (isReadOnly())
    {
        m_loadSaveButton->setText(QStringLiteral("Save as..."));
    }
    else
    {
        m_loadSaveButton->setText(QStringLiteral("Load file..."));
        // The checked state stands for a file in use, and clicked() carries it to sltLoadSave().
        // The save button of a read-only widget has no such state.
        m_loadSaveButton->setCheckable(true);
    }
    Qzen::clickOnReturn(m_dialogButton);
    Qzen::clickOnReturn(m_loadSaveButton);
    layout->addWidget(m_line);
    layout->addWidget(m_dialogButton);
    layout->addWidget(m_loadSaveButton);
    connect(m_dialogButton, &QToolButton::clicked, this, &QzenEditWidgetByteString::sltShowDialogWidget);
    connect(m_loadSaveButton, &QToolButton::clicked, this, &QzenEditWidgetByteString::sltLoadSave);
    setByteString(UaByteString());
}

UaByteString QzenEditWidgetByteString::byteString(bool* ok) const
{
    if (ok)
        *ok = false;
    if (!m_fileMode)
    {
        if (ok)
            *ok = true;
        return m_value;
    }
    QByteArray bytes;
    // The file is read anew on each call, so the value follows its present content, and the call
    // fails once the file cannot be read.
    if (!qzen::readWholeFile(m_fileName, &bytes))
        return UaByteString();
    if (ok)
        *ok = true;
    return qzen::toUaByteString(bytes);
}

// Keeps all the bytes but shows no more than 100 of them: 250 bytes appear as Length=250, the hex
// of the first 100 and three dots. The line is therefore display only and is not parsed back. No
// signal is emitted here; the slots do that afterwards.
void QzenEditWidgetByteString::setByteString(const UaByteString& value)
{
    m_value = value;
    const int length = m_value.length();
    if (length < 100)
    {
        m_line->setText(QStringLiteral("Length=%1, Content=%2").arg(length).arg(qzen::hexText(m_value)));
    }
    else
    {
        const UaByteString head(100, m_value.data());
        m_line->setText(QStringLiteral("Length=%1, Content=%2...").arg(length).arg(qzen::hexText(head)));
    }
    // setText() leaves the cursor at the end, which would scroll the length out of view.
    m_line->setCursorPosition(0);
}

UaVariant QzenEditWidgetByteString::value(bool* ok) const
{
    UaByteString bytes = byteString(ok);
    if (ok && !*ok)
        return UaVariant();
    return UaVariant(bytes, true);
}

void QzenEditWidgetByteString::setValue(const UaVariant& value)
{
    UaByteString bytes;
    if (takeByteString(value, &bytes))
        setByteString(bytes);
}

void QzenEditWidgetByteString::sltShowDialogWidget()
{
    QzenDisplayDialog dialog(QzenDisplayDialog::WrapAnywhereFlag | (isReadOnly() ? 1u : 0u), this, windowFlags());
    dialog.setText(qzen::hexText(m_value));
    // Read back from the dialog instead of reusing hexText(), so that the comparison below is
    // between two texts that went through the same field.
    const QString start = dialog.text();
    dialog.move(m_line->mapToGlobal(QPoint(0, 0)));
    if (Qzen::exec(&dialog) != QDialog::Accepted || isReadOnly())
        return;
    // Accepted untouched: the held bytes stay, a null byte string included.
    if (dialog.text() == start)
    {
        sltByteStringChanged();
        return;
    }
    QByteArray bytes;
    // Text that does not decode leaves m_value as it was, and no signal is sent.
    if (!qzen::decodeHex(qzen::stripHexPrefix(dialog.text()), &bytes))
    {
        Qzen::warning(this, tr("Conversion Error"), tr("The ByteString entered was not valid!"));
        return;
    }
    setByteString(qzen::toUaByteString(bytes));
    sltByteStringChanged();
}

void QzenEditWidgetByteString::sltLoadSave(bool on)
{
    if (isReadOnly())
    {
        qzen::saveBytesAs(this, m_settings, QLatin1String(LastSaveKey), tr("Save"), qzen::toQByteArray(m_value));
        return;
    }
    if (on)
    {
        m_fileName = qzen::askLoadFile(this, m_settings, QLatin1String(LastLoadKey), tr("Load"));
        if (!m_fileName.isEmpty())
        {
            m_fileMode = true;
            qzen::showFileInUse(m_line, m_dialogButton, m_loadSaveButton, m_fileName,
                tr("Click again to enter value manually"));
        }
        else
        {
            // No file was chosen. setChecked() releases the button without emitting clicked(), so
            // this slot is not entered again.
            m_loadSaveButton->setChecked(false);
        }
    }
    else
    {
        // Cleared before the signals at the end, which would otherwise read the file once more.
        // m_value was left alone when the file was chosen.
        m_fileMode = false;
        m_dialogButton->setEnabled(true);
        m_loadSaveButton->setToolTip(QString());
        // The held bytes are the value again; show them rather than an empty line.
        setByteString(m_value);
    }
    sltByteStringChanged();
}

void QzenEditWidgetByteString::sltByteStringChanged()
{
    emit valueChanged(value(nullptr));
    emit byteStringChanged(byteString(nullptr));
}
