/*
 * Plays the user's part: the answer functions queue replies in one list shared by all kinds, and
 * each question function pulls the front reply through take(). Because the list is shared, a test
 * must script its answers in the exact order the code under test asks. take() logs the question
 * before looking for a reply, and the question functions then add details such as the preset or
 * default button to that last record. Without a fitting reply they fall back to a cancel-like
 * result.
 */
#include "scriptedquestions.h"

#include <QDialog>
#include <QFileInfo>
#include <QtTest>

namespace kestrova::test {

namespace {
const char* kindName(QzenQuestions::Kind kind)
{
    switch (kind) {
    case QzenQuestions::Message: return "message";
    case QzenQuestions::Text: return "text input";
    case QzenQuestions::Item: return "item choice";
    case QzenQuestions::Integer: return "number input";
    case QzenQuestions::OpenFile: return "open file";
    case QzenQuestions::OpenFiles: return "open files";
    case QzenQuestions::SaveFile: return "save file";
    case QzenQuestions::Directory: return "directory";
    case QzenQuestions::Dialog: return "dialog";
    }
    return "question";
}
}  // namespace

ScriptedQuestions::ScriptedQuestions()
    : m_previous(QzenQuestions::installed())
    , m_fail([](const QString& text) { QTest::qFail(qPrintable(text), __FILE__, __LINE__); })
{
    // The initializer list has already saved the installed seam, so instances can nest, provided
    // they are destroyed in reverse order of construction.
    QzenQuestions::install(this);
}

ScriptedQuestions::~ScriptedQuestions()
{
    QzenQuestions::install(m_previous);
}

void ScriptedQuestions::answerMessage(QMessageBox::StandardButton button, const QString& titleContains)
{
    Answer a(Message, titleContains);
    a.button = button;
    m_answers.append(a);
}

void ScriptedQuestions::answerText(const QString& text, bool ok, const QString& titleContains)
{
    Answer a(Text, titleContains);
    a.text = text;
    a.ok = ok;
    m_answers.append(a);
}

void ScriptedQuestions::answerItem(const QString& item, bool ok, const QString& titleContains)
{
    Answer a(Item, titleContains);
    a.text = item;
    a.ok = ok;
    m_answers.append(a);
}

void ScriptedQuestions::answerInteger(int value, bool ok, const QString& titleContains)
{
    Answer a(Integer, titleContains);
    a.number = value;
    a.ok = ok;
    m_answers.append(a);
}

// The kind must be one of the file or directory kinds, since only those questions read the paths.
void ScriptedQuestions::answerFiles(Kind kind, const QStringList& paths, const QString& titleContains)
{
    Answer a(kind, titleContains);
    a.paths = paths;
    m_answers.append(a);
}

void ScriptedQuestions::answerDialog(std::function<int(QDialog*)> handler, const QString& titleContains)
{
    Answer a(Dialog, titleContains);
    a.dialog = std::move(handler);
    m_answers.append(a);
}

// The result points into m_current, so it holds only until the next take(), including one made by
// a nested question.
const ScriptedQuestions::Answer* ScriptedQuestions::take(Kind kind, const QString& title, const QString& text,
    const QString& className)
{
    // Recorded even when no answer fits, so callers may use m_asked.last() right after take()
    // without checking for null.
    m_asked.append(Asked{kind, title, className.isEmpty() ? text : className, {}, {}});
    if (!m_answers.isEmpty()) {
        const Answer& next = m_answers.first();
        // The comparison is case-sensitive: for the title "Save changes", "changes" fits and
        // "Changes" does not. The class name counts only for dialogs, which alone pass one.
        const bool titleFits = next.titleContains.isEmpty() || title.contains(next.titleContains)
            || (!className.isEmpty() && className.contains(next.titleContains));
        if (next.kind == kind && titleFits) {
            // Moves the answer out of the list first, as a pointer to the list's own element would
            // dangle once it is removed.
            m_current = m_answers.takeFirst();
            return &m_current;
        }
    }
    QString why = m_answers.isEmpty()
        ? QStringLiteral("no answer scripted")
        : QStringLiteral("the next scripted answer is a %1 for \"%2\"")
              .arg(QLatin1String(kindName(m_answers.first().kind)), m_answers.first().titleContains);
    // An answer that did not fit stays at the front, so later questions are checked against it
    // too.
    m_fail(QStringLiteral("Unexpected %1 \"%2\": %3 (%4)")
               .arg(QLatin1String(kindName(kind)), title, className.isEmpty() ? text : className, why));
    return nullptr;
}

QMessageBox::StandardButton ScriptedQuestions::message(QWidget*, QMessageBox::Icon, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    const Answer* a = take(Message, title, text);
    // Must come after take(), which appends the record that this line completes.
    m_asked.last().defaultButton = defaultButton;
    if (!a)
        return buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::NoButton;
    return a->button;
}

QString ScriptedQuestions::text(QWidget*, const QString& title, const QString& label, QLineEdit::EchoMode,
    const QString& preset, bool* ok)
{
    const Answer* a = take(Text, title, label);
    m_asked.last().preset = preset;
    if (ok)
        *ok = a && a->ok;
    return a && a->ok ? a->text : QString();
}

QString ScriptedQuestions::item(QWidget*, const QString& title, const QString& label, const QStringList& items, int,
    bool, bool* ok)
{
    const Answer* a = take(Item, title, label);
    m_asked.last().items = items;
    if (ok)
        *ok = a && a->ok;
    return a && a->ok ? a->text : QString();
}

int ScriptedQuestions::integer(QWidget*, const QString& title, const QString& label, int value, int, int, int,
    bool* ok)
{
    const Answer* a = take(Integer, title, label);
    if (ok)
        *ok = a && a->ok;
    // A cancelled number question gives back the value it started with, where text and item
    // questions give an empty string.
    return a && a->ok ? a->number : value;
}

QString ScriptedQuestions::openFileName(QWidget*, const QString& caption, const QString& dir, const QString&,
    QString*)
{
    const Answer* a = take(OpenFile, caption, dir);
    return a && !a->paths.isEmpty() ? a->paths.first() : QString();
}

QStringList ScriptedQuestions::openFileNames(QWidget*, const QString& caption, const QString& dir,
    const QString&, QString*)
{
    const Answer* a = take(OpenFiles, caption, dir);
    return a ? a->paths : QStringList();
}

QString ScriptedQuestions::saveFileName(QWidget* parent, const QString& caption, const QString& dir,
    const QString&, QString*, QFileDialog::Options options, const QString& defaultSuffix, SuffixRule rule)
{
    const Answer* a = take(SaveFile, caption, dir);
    // Set before the replace question below, which appends its own record and would then be the
    // last one.
    m_asked.last().options = options;
    m_asked.last().suffix = defaultSuffix;
    if (!a || a->paths.isEmpty())
        return QString();
    // The path is copied out here because message() calls take() again and overwrites the answer
    // behind `a`. With an existing file and a scripted No, asked() gains two records, the save and
    // the message, and the result is empty.
    const QString file = completedFileName(a->paths.first(), defaultSuffix, rule);
    // The dialog opens a folder that is named instead of asking about it.
    const QFileInfo info(file);
    if (!options.testFlag(QFileDialog::DontConfirmOverwrite) && info.exists() && !info.isDir()
        && message(parent, QMessageBox::Warning, caption, replaceQuestion(file), QMessageBox::Yes | QMessageBox::No,
               QMessageBox::No)
            != QMessageBox::Yes)
        return QString();
    return file;
}

QString ScriptedQuestions::existingDirectory(QWidget*, const QString& caption, const QString& dir)
{
    const Answer* a = take(Directory, caption, dir);
    return a && !a->paths.isEmpty() ? a->paths.first() : QString();
}

int ScriptedQuestions::exec(QDialog* dialog)
{
    const Answer* a = take(Dialog, dialog->windowTitle(), QString(),
        QString::fromLatin1(dialog->metaObject()->className()));
    // Clears a result left by an earlier run; a stale Accepted would make the check below skip
    // accept().
    dialog->setResult(QDialog::Rejected);
    if (!a || !a->dialog) {
        dialog->reject();
        return QDialog::Rejected;
    }
    // The handler may answer directly with accept()/reject() or say what to press.
    // Cancel goes through reject() as the dialog's Cancel button does, unless the handler closed it.
    const std::function<int(QDialog*)> handler = a->dialog;
    // The result is Rejected from the start, so it cannot show whether the handler called reject()
    // itself. This flag can, and it prevents a second reject().
    bool closed = false;
    const QMetaObject::Connection finished =
        QObject::connect(dialog, &QDialog::finished, dialog, [&closed] { closed = true; });
    const int wanted = handler(dialog);
    // The lambda refers to the local `closed`, so it must be gone before this function returns, as
    // the dialog may live on.
    QObject::disconnect(finished);
    // If the handler returns Accepted but the dialog's accept() declines to close, the result
    // stays Rejected and that is returned. If it called accept() and yet returns Rejected,
    // reject() runs and overrules it.
    if (wanted == QDialog::Accepted && dialog->result() != QDialog::Accepted)
        dialog->accept();
    else if (wanted != QDialog::Accepted && (!closed || dialog->result() == QDialog::Accepted))
        dialog->reject();
    return dialog->result();
}

}  // namespace kestrova::test
