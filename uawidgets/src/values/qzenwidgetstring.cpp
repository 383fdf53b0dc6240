/*
 * Edits String and XmlElement values that may come from typing, from a dialog or from a file on
 * disk. The two edit widgets switch between a manual mode, where the value is held in memory, and
 * a file mode, where the getters read the chosen file anew on each call. Text shown on screen can
 * differ from the bytes behind it, so the original bytes are kept and returned until the text is
 * really edited. Setters must therefore store the held value before touching the line, whose
 * change signal reads it back at once.
 */
#include <uawidgets/qzenwidgetstring.h>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzenquestions.h>

#include "filevalue_p.h"
#include "valuetext_p.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTextCodec>
#include <QToolButton>

#include <limits>

namespace {

// True when the bytes are UTF-8 text without a zero byte, so that they survive a round trip
// through a QString.
bool isPlainUtf8(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return false;
    // Passing a state makes the codec count errors instead of hiding them behind replacement
    // characters.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // Both counters are needed: a sequence cut off at the end of the data, such as a lone 0xC3, is
    // counted as remaining, not as invalid. Empty data passes.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool isScalarOf(const UaVariant& value, int type)
{
    // Arrays share the type id of their elements, so the dimension has to be tested too.
    return value.builtInTypeId() == type && value.dimensionKind() == 0;
}

// Creates the line and both buttons as children of the owner and hands them back through the
// pointers. The callers connect them, since the slots belong to their classes.
QHBoxLayout* editRow(QWidget* owner, QLineEdit** line, QToolButton** dialogButton, QToolButton** loadSave,
    bool readOnly)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    *line = new QLineEdit(owner);
    *dialogButton = new QToolButton(owner);
    (*dialogButton)->setText(QStringLiteral("..."));
    *loadSave = new QToolButton(owner);
    // The load button is checkable, and its checked state is what sltLoadSave receives as on. The
    // save button has no state and is a plain click.
    if (readOnly)
    {
        (*loadSave)->setText(QStringLiteral("Save as..."));
    }
    else
    {
        (*loadSave)->setText(QStringLiteral("Load file..."));
        (*loadSave)->setCheckable(true);
    }
    Qzen::clickOnReturn(*dialogButton);
    Qzen::clickOnReturn(*loadSave);
    row->addWidget(*line);
    row->addWidget(*dialogButton);
    row->addWidget(*loadSave);
    return row;
}

} // namespace

// ------------------------------------------------------------------ string edit widget

QzenEditWidgetString::QzenEditWidgetString(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetBase(displayFlags, parent, f), m_fileMode(false), m_settings(nullptr), m_heldString("")
{
    qzenRegisterValueMetaTypes();
    editRow(this, &m_line, &m_dialogButton, &m_loadSaveButton, isReadOnly());
    // Lifts the default limit of 32767 characters, beyond which a long string would be cut.
    m_line->setMaxLength(std::numeric_limits<int>::max());
    m_line->setReadOnly(isReadOnly());
    connect(m_dialogButton, &QToolButton::clicked, this, &QzenEditWidgetString::sltShowDialogWidget);
    connect(m_loadSaveButton, &QToolButton::clicked, this, &QzenEditWidgetString::sltLoadSave);
    connect(m_line, &QLineEdit::textChanged, this, &QzenEditWidgetString::sltStringChanged);
}

// In file mode the result follows the file as it is on disk now: if it has become unreadable or is
// no longer plain UTF-8, the string is empty and *ok false. In manual mode the call cannot fail.
UaString QzenEditWidgetString::string(bool* ok) const
{
    if (ok)
        *ok = false;
    if (!m_fileMode)
    {
        if (ok)
            *ok = true;
        // A line still showing the string it was given stands for that string's exact bytes.
        if (m_line->text() == m_shownText)
            return m_heldString;
        return Qzen::toUaString(m_line->text());
    }
    QByteArray bytes;
    if (!qzen::readWholeFile(m_fileName, &bytes) || !isPlainUtf8(bytes))
        return UaString("");
    if (ok)
        *ok = true;
    // The size is passed along, so the text need not be scanned for its end.
    return UaString(bytes.constData(), bytes.size());
}

void QzenEditWidgetString::setString(const UaString& value)
{
    // Both members are set before the line: setText emits textChanged, and string() then compares
    // the line with m_shownText to decide whether the held bytes still apply.
    m_heldString = value;
    m_shownText = Qzen::toQString(value);
    m_line->setText(m_shownText);
    m_line->setCursorPosition(0);
}

UaVariant QzenEditWidgetString::value(bool* ok) const
{
    const UaString s = string(ok);
    if (ok && !*ok)
        return UaVariant();
    return UaVariant(s);
}

void QzenEditWidgetString::setValue(const UaVariant& value)
{
    // There is no type check here: the display text of whatever value arrives becomes the string.
    setString(value.displayText());
}

void QzenEditWidgetString::sltShowDialogWidget()
{
    QzenDisplayDialog dialog(displayFlags() & ReadOnlyFlag, this, windowFlags());
    dialog.setText(m_line->text());
    // Read back from the dialog instead of using the line's text, so that changes the text edit
    // makes by itself do not count as editing.
    const QString start = dialog.text();
    dialog.move(m_line->mapToGlobal(QPoint(0, 0)));
    if (Qzen::exec(&dialog) != QDialog::Accepted || isReadOnly())
        return;
    // Accepted untouched: the line and its string stay as they were.
    if (dialog.text() == start)
    {
        // Accepting counts as a confirmation and is reported even though nothing changed.
        sltStringChanged();
        return;
    }
    // Going through setString makes the edited text the new held string, so later reads compare
    // against it.
    setString(Qzen::toUaString(dialog.text()));
    sltStringChanged();
}

// One slot serves both roles of the button. When read-only it saves the value; otherwise on tells
// whether to enter file mode or to return to manual entry.
void QzenEditWidgetString::sltLoadSave(bool on)
{
    if (isReadOnly())
    {
        // The value's own bytes: the line shows bytes that are not UTF-8 as replacement characters.
        const UaString held = string(nullptr);
        // The byte count is given explicitly, so the saved data does not end at a zero byte.
        qzen::saveBytesAs(this, m_settings, QStringLiteral("QzenEditWidgetString.LastSaveFilename"), tr("Save"),
            QByteArray(held.utf8Text(), held.byteSize()));
        return;
    }
    if (on)
    {
        m_fileName = qzen::askLoadFile(this, m_settings, QStringLiteral("QzenEditWidgetString.LastLoadFilename"),
            tr("Load"), [this](const QString& name) {
                QByteArray bytes;
                // Judges the content alone: a file that cannot be read is let through here, and
                // string() reports the failure when it reads it.
                if (!qzen::readWholeFile(name, &bytes) || isPlainUtf8(bytes))
                    return true;
                // A String cannot hold it without losing bytes: refuse it openly.
                Qzen::warning(this, tr("Load"),
                    tr("The file '%1' is not a text (it holds a zero byte or is not UTF-8) and cannot be used as a "
                       "String value.")
                        .arg(name));
                return false;
            });
        if (!m_fileName.isEmpty())
        {
            // Set before the line is handed to showFileInUse: a change of its text runs
            // sltStringChanged, which should already read the file.
            m_fileMode = true;
            m_line->setReadOnly(true);
            qzen::showFileInUse(m_line, m_dialogButton, m_loadSaveButton, m_fileName,
                tr("Click again to enter value manually"));
        }
        else
        {
            // No file was chosen, so the button must not stay pressed. setChecked does not emit
            // clicked, so this slot is not entered again.
            m_loadSaveButton->setChecked(false);
        }
    }
    else
    {
        // Cleared first, because clearing the line sends a signal whose getter would otherwise
        // still read the file. The line starts empty; the text shown before loading is not put
        // back.
        m_fileMode = false;
        m_dialogButton->setEnabled(true);
        m_line->clear();
        m_line->setReadOnly(false);
        m_loadSaveButton->setToolTip(QString());
    }
    sltStringChanged();
}

void QzenEditWidgetString::sltStringChanged()
{
    // value() and string() read independently, so in file mode one notification reads the file
    // twice.
    emit valueChanged(value(nullptr));
    emit stringChanged(string(nullptr));
}

// ------------------------------------------------------------------ XML element edit widget

QzenEditWidgetXmlElement::QzenEditWidgetXmlElement(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetBase(displayFlags, parent, f), m_fileMode(false), m_settings(nullptr)
{
    qzenRegisterValueMetaTypes();
    editRow(this, &m_line, &m_dialogButton, &m_loadSaveButton, isReadOnly());
    // The line shows a summary and not the value itself, so it cannot be typed into; editing goes
    // through the dialog or a file.
    m_line->setReadOnly(true);
    connect(m_dialogButton, &QToolButton::clicked, this, &QzenEditWidgetXmlElement::sltShowDialogWidget);
    connect(m_loadSaveButton, &QToolButton::clicked, this, &QzenEditWidgetXmlElement::sltLoadSave);
    showSummary();
}

UaByteString QzenEditWidgetXmlElement::xmlElement(bool* ok) const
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
    // Unlike the String editor, this one does not test the bytes for UTF-8, because they are
    // returned as bytes and not as text.
    if (!qzen::readWholeFile(m_fileName, &bytes))
        return UaByteString();
    if (ok)
        *ok = true;
    return qzen::toUaByteString(bytes);
}

void QzenEditWidgetXmlElement::showSummary()
{
    const int length = m_value.length();
    const QByteArray bytes = qzen::toQByteArray(m_value);
    // Shorter values are shown in full, longer ones by their first 100 bytes: 250 bytes give
    // Length=250 and a cut content. The cut counts bytes, so it can split a character at the end,
    // which affects the display alone.
    if (length < 100)
        m_line->setText(QStringLiteral("Length=%1, Content=%2").arg(length).arg(QString::fromUtf8(bytes)));
    else
        m_line->setText(QStringLiteral("Length=%1, Content=%2...").arg(length).arg(QString::fromUtf8(bytes.left(100))));
    m_line->setCursorPosition(0);
}

void QzenEditWidgetXmlElement::setXmlElement(const UaByteString& value)
{
    // Sends no signal, since the line is not connected to the change slot. Callers that act for
    // the user call sltXmlElementChanged afterwards.
    m_value = value;
    showSummary();
}

UaVariant QzenEditWidgetXmlElement::value(bool* ok) const
{
    UaByteString bytes = xmlElement(ok);
    // Can happen in file mode alone, when the file cannot be read.
    if (ok && !*ok)
        return UaVariant();
    UaVariant v;
    v.assignXmlElement(bytes, true);
    return v;
}

void QzenEditWidgetXmlElement::setValue(const UaVariant& value)
{
    UaByteString bytes;
    if (isScalarOf(value, OpcUaType_XmlElement) && OpcUa_IsGood(value.convertToByteString(bytes)))
        setXmlElement(bytes);
}

void QzenEditWidgetXmlElement::sltShowDialogWidget()
{
    QzenDisplayDialog dialog(displayFlags() & ReadOnlyFlag, this, windowFlags());
    const QString shown = Qzen::fromUtf8(qzen::toQByteArray(m_value));
    dialog.setText(shown);
    // The text edit may give back a text other than the one put in (line ends, spaces): compare
    // with what it gives back untouched.
    const QString start = dialog.text();
    dialog.move(m_line->mapToGlobal(QPoint(0, 0)));
    if (Qzen::exec(&dialog) != QDialog::Accepted || isReadOnly())
        return;
    // An untouched text keeps the held bytes exactly, even where they were not clean UTF-8.
    if (dialog.text() != start)
        setXmlElement(qzen::toUaByteString(dialog.text().toUtf8()));
    // Sent after m_value is updated, as the getters read it, and also when the text was accepted
    // untouched.
    sltXmlElementChanged();
}

void QzenEditWidgetXmlElement::sltLoadSave(bool on)
{
    if (isReadOnly())
    {
        // Saves m_value directly: a read-only widget has no way into file mode, so these bytes are
        // the value.
        qzen::saveBytesAs(this, m_settings, QStringLiteral("QzenEditWidgetXmlElement.LastSaveFilename"), tr("Save"),
            qzen::toQByteArray(m_value));
        return;
    }
    if (on)
    {
        // No content check is passed, because an XmlElement is kept as raw bytes.
        m_fileName = qzen::askLoadFile(this, m_settings,
            QStringLiteral("QzenEditWidgetXmlElement.LastLoadFilename"), tr("Load"));
        if (!m_fileName.isEmpty())
        {
            m_fileMode = true;
            qzen::showFileInUse(m_line, m_dialogButton, m_loadSaveButton, m_fileName,
                tr("Click again to enter value manually"));
        }
        else
        {
            m_loadSaveButton->setChecked(false);
        }
    }
    else
    {
        // m_value was left alone while the file was in use, so clearing the mode is enough to make
        // it the value again.
        m_fileMode = false;
        m_dialogButton->setEnabled(true);
        m_loadSaveButton->setToolTip(QString());
        // The held bytes are the value again: show them, not an empty line.
        showSummary();
    }
    sltXmlElementChanged();
}

void QzenEditWidgetXmlElement::sltXmlElementChanged()
{
    emit valueChanged(value(nullptr));
    emit xmlElementChanged(xmlElement(nullptr));
}

// ------------------------------------------------------------------ inline XML element editor

QzenWidgetXmlElement::QzenWidgetXmlElement(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenWidgetBase(displayFlags, parent, f)
{
    qzenRegisterValueMetaTypes();
    m_line = new QLineEdit(this);
    m_line->setMaxLength(std::numeric_limits<int>::max());
    m_line->setReadOnly(isReadOnly());
    m_line->setFrame(!isFrameless());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_line);
    adoptSingleField(m_line);
    connect(m_line, &QLineEdit::textChanged, this, &QzenWidgetXmlElement::sltXmlElementChanged);
}

// The result depends on whether the line was edited. Typing the shown text back exactly returns
// the held bytes again; other text is encoded as UTF-8.
UaByteString QzenWidgetXmlElement::xmlElement(bool* ok) const
{
    if (ok)
        *ok = true;
    // A line still showing the bytes it was given stands for those exact bytes, also where they
    // are not clean UTF-8.
    if (m_holding && m_line->text() == m_shownText)
        return m_held;
    return qzen::toUaByteString(m_line->text().toUtf8());
}

void QzenWidgetXmlElement::setXmlElement(const UaByteString& value)
{
    // Held bytes, flag and shown text must be in place before setText, whose signal calls
    // xmlElement() immediately and would otherwise compare with the previous text.
    m_held = value;
    m_holding = true;
    m_shownText = Qzen::fromUtf8(qzen::toQByteArray(value));
    m_line->setText(m_shownText);
    m_line->setCursorPosition(0);
}

UaVariant QzenWidgetXmlElement::value(bool* ok) const
{
    // xmlElement has no failure case here, so ok needs no test before the variant is built.
    UaByteString bytes = xmlElement(ok);
    UaVariant v;
    v.assignXmlElement(bytes, true);
    return v;
}

void QzenWidgetXmlElement::setValue(const UaVariant& value)
{
    UaByteString bytes;
    // A value of another type, an array or a failed conversion leaves the line and the held bytes
    // as they are.
    if (!isScalarOf(value, OpcUaType_XmlElement) || OpcUa_IsNotGood(value.convertToByteString(bytes)))
        return;
    setXmlElement(bytes);
}

void QzenWidgetXmlElement::sltXmlElementChanged()
{
    emit valueChanged(value(nullptr));
    emit xmlElementChanged(xmlElement(nullptr));
}
