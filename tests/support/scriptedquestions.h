// The question seam for tests: answers every modal question from a script and records it.
// An unexpected question (none scripted, or the next answer is for another kind or title) fails the
// current test at once with the question's text and is answered with Cancel / Rejected / nothing.
#pragma once

#include <uawidgets/qzenquestions.h>

#include <QList>

#include <functional>

namespace kestrova::test {

class ScriptedQuestions : public QzenQuestions
{
public:
    struct Asked {
        Kind kind;
        QString title;
        QString text; // message or label text; for dialogs the dialog's class name
        QFileDialog::Options options = {}; // of a save-file question
        QString suffix = {}; // the default suffix of a save-file question
        QStringList items = {}; // the entries offered by an item question
        QString preset = {}; // the text a text question starts with
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // of a message
    };

    // Installs itself; the destructor restores the previous seam.
    ScriptedQuestions();
    ~ScriptedQuestions() override;

    // Answers, consumed in order. An empty titleContains matches any title.
    void answerMessage(QMessageBox::StandardButton button, const QString& titleContains = QString());
    void answerText(const QString& text, bool ok = true, const QString& titleContains = QString());
    void answerItem(const QString& item, bool ok = true, const QString& titleContains = QString());
    void answerInteger(int value, bool ok = true, const QString& titleContains = QString());
    // For OpenFile, SaveFile and Directory the first path is the answer; an empty list cancels.
    // A SaveFile answer is completed with the question's default suffix as the real dialog does; when the
    // completed file exists (a file, not a folder) and the caller did not pass DontConfirmOverwrite, the dialog's replace
    // question follows as a message (title: the caption) that takes the next answerMessage: any answer
    // but Yes cancels the save.
    void answerFiles(Kind kind, const QStringList& paths, const QString& titleContains = QString());
    // The handler fills in the dialog and returns Accepted or Rejected; the dialog is then accepted or
    // rejected through accept()/reject() (so its own checks run) and exec() returns its result.
    // titleContains matches the window title or the class name.
    void answerDialog(std::function<int(QDialog*)> handler, const QString& titleContains = QString());

    const QList<Asked>& asked() const { return m_asked; }
    int pending() const { return m_answers.size(); }
    // Called with the text of an unexpected question; by default fails the running Qt Test.
    void setFailureHandler(std::function<void(const QString&)> handler) { m_fail = std::move(handler); }

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
        const QString& text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) override;
    QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
        const QString& initial, bool* ok) override;
    QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
        int current, bool editable, bool* ok) override;
    int integer(QWidget* parent, const QString& title, const QString& label, int value, int minimum, int maximum,
        int step, bool* ok) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
        QString* selectedFilter) override;
    QStringList openFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
        QString* selectedFilter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
        QString* selectedFilter, QFileDialog::Options options = {}, const QString& defaultSuffix = QString(),
        SuffixRule rule = SuffixWhenNone) override;
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    int exec(QDialog* dialog) override;

private:
    struct Answer {
        Answer() = default;
        Answer(Kind k, const QString& title) : kind(k), titleContains(title) {}
        Kind kind = Message;
        QString titleContains;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString text;
        bool ok = true;
        int number = 0;
        QStringList paths;
        std::function<int(QDialog*)> dialog;
    };
    // Records the question and takes the next answer if it fits; null (after failing) if not.
    const Answer* take(Kind kind, const QString& title, const QString& text, const QString& className = QString());

    QList<Asked> m_asked;
    QList<Answer> m_answers;
    Answer m_current;
    QzenQuestions* m_previous;
    std::function<void(const QString&)> m_fail;
};

}  // namespace kestrova::test
