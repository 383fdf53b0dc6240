#ifndef QZENQUESTIONS_H
#define QZENQUESTIONS_H

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Every modal question of the application goes through the installed QzenQuestions: message boxes,
// input dialogs, file dialogs and exec() of our own dialogs. The application installs the real one
// (QzenWidgetQuestions); tests install a scripted one that records each question and answers it.
class QzenQuestions
{
public:
    enum Kind { Message, Text, Item, Integer, OpenFile, OpenFiles, SaveFile, Directory, Dialog };

    virtual ~QzenQuestions();

    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
        const QString& text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) = 0;
    // Returns the text entered; *ok is false when the user cancelled.
    virtual QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
        const QString& initial, bool* ok) = 0;
    virtual QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
        int current, bool editable, bool* ok) = 0;
    virtual int integer(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
        int maximum, int step, bool* ok) = 0;
    // File questions give an empty result when the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
        const QString& filter, QString* selectedFilter) = 0;
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& dir,
        const QString& filter, QString* selectedFilter) = 0;
    // How a save question completes the typed name with its default suffix.
    enum SuffixRule {
        SuffixWhenNone,     // only a file name without any dot gets ".suffix" (as QFileDialog does)
        SuffixUnlessEndsIt, // every name not ending in ".suffix" (case-sensitive) gets it
    };
    // options: QFileDialog's (DontConfirmOverwrite when the caller asks per file itself).
    // defaultSuffix (without the dot) completes the name the user typed by rule; the result is the
    // completed name, and the overwrite question is asked about the completed name.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
        const QString& filter, QString* selectedFilter, QFileDialog::Options options = {},
        const QString& defaultSuffix = QString(), SuffixRule rule = SuffixWhenNone) = 0;
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    // Runs one of our own dialogs modally; returns its result (QDialog::Accepted or Rejected).
    virtual int exec(QDialog* dialog) = 0;

    // name completed with ".suffix" by rule (unchanged for an empty name or suffix).
    static QString completedFileName(const QString& name, const QString& suffix, SuffixRule rule);
    // The question before an existing file is replaced, in the file dialog's words.
    static QString replaceQuestion(const QString& file);

    // The installed seam (the real one until another is installed). install() does not take ownership;
    // install(nullptr) restores the real one.
    static QzenQuestions* instance();
    static void install(QzenQuestions* questions);
    // The seam installed with install(), or null while the real one is in use.
    static QzenQuestions* installed();
};

// The real seam: Qt's modal dialogs.
class QzenWidgetQuestions : public QzenQuestions
{
public:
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
};

// Short forms over the installed seam, shaped like QMessageBox's static functions.
namespace Qzen {
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
int exec(QDialog* dialog);
} // namespace Qzen

#endif
