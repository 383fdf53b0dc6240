/*
 * Sends message boxes, input dialogs, file dialogs and dialog runs through one replaceable object.
 * The Qzen functions ask instance(), which is the installed object or else the built-in one that
 * opens real widgets. Code that opens a dialog directly bypasses an installed replacement.
 */
#include <uawidgets/qzenquestions.h>

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

namespace {
QzenWidgetQuestions g_widgetQuestions;
QzenQuestions* g_installed = nullptr;
}

QzenQuestions::~QzenQuestions() = default;

QzenQuestions* QzenQuestions::instance()
{
    return g_installed ? g_installed : &g_widgetQuestions;
}

void QzenQuestions::install(QzenQuestions* questions)
{
    // Only the pointer is kept and nothing is deleted, so the object must outlive its
    // installation. Installing null brings the widget questions back.
    g_installed = questions;
}

QzenQuestions* QzenQuestions::installed()
{
    // Null while the built-in questions are in use, unlike instance().
    return g_installed;
}

QString QzenQuestions::completedFileName(const QString& name, const QString& suffix, SuffixRule rule)
{
    // An empty name stays empty, so a cancelled dialog still reads as cancelled.
    if (name.isEmpty() || suffix.isEmpty())
        return name;
    const QString dotted = QLatin1Char('.') + suffix;
    // Only the last path element counts: a dot in a folder name does not make a suffix.
    const QString fileName = QFileInfo(name).fileName();
    // With suffix "xml", "conf" becomes "conf.xml" under both rules. "conf.txt" stays as it is
    // under SuffixWhenNone and becomes "conf.txt.xml" otherwise. endsWith is case sensitive, so
    // "A.XML" counts as complete only under SuffixWhenNone.
    const bool complete = rule == SuffixWhenNone ? fileName.contains(QLatin1Char('.')) : name.endsWith(dotted);
    return complete ? name : name + dotted;
}

QString QzenQuestions::replaceQuestion(const QString& file)
{
    // Looked up in QFileDialog's translation context, so the wording is also the key to its
    // translation.
    return QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(file).fileName());
}

QMessageBox::StandardButton QzenWidgetQuestions::message(QWidget* parent, QMessageBox::Icon icon,
    const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    const int result = box.exec();
    // The box holds standard buttons only, so the result of exec() is one of their values.
    return static_cast<QMessageBox::StandardButton>(result);
}

QString QzenWidgetQuestions::text(QWidget* parent, const QString& title, const QString& label,
    QLineEdit::EchoMode mode, const QString& initial, bool* ok)
{
    // ok tells an empty entry from a cancelled dialog, as both return an empty string.
    return QInputDialog::getText(parent, title, label, mode, initial, ok);
}

QString QzenWidgetQuestions::item(QWidget* parent, const QString& title, const QString& label,
    const QStringList& items, int current, bool editable, bool* ok)
{
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

int QzenWidgetQuestions::integer(QWidget* parent, const QString& title, const QString& label, int value,
    int minimum, int maximum, int step, bool* ok)
{
    return QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, ok);
}

QString QzenWidgetQuestions::openFileName(QWidget* parent, const QString& caption, const QString& dir,
    const QString& filter, QString* selectedFilter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, selectedFilter);
}

QStringList QzenWidgetQuestions::openFileNames(QWidget* parent, const QString& caption, const QString& dir,
    const QString& filter, QString* selectedFilter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter, selectedFilter);
}

QString QzenWidgetQuestions::saveFileName(QWidget* parent, const QString& caption, const QString& dir,
    const QString& filter, QString* selectedFilter, QFileDialog::Options options, const QString& defaultSuffix,
    SuffixRule rule)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOptions(options);
    // The dialog's own overwrite question then names the completed file.
    dialog.setDefaultSuffix(defaultSuffix);
    // selectedFilter works both ways: it preselects a filter here and receives the chosen one on
    // success. After a cancel it is unchanged.
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // The same dialog is run again after a No, so the user's folder and filter are kept. Cancel
    // ends the loop with an empty name.
    while (dialog.exec() == QDialog::Accepted) {
        const QString chosen = dialog.selectedFiles().value(0);
        if (chosen.isEmpty())
            return QString();
        // Where the dialog did not complete the name as the caller wants (a dot in a folder name, another
        // suffix), the replace question is asked here; No goes back to the dialog as the dialog's own does.
        const QString completed = completedFileName(chosen, defaultSuffix, rule);
        // Asked only when completion changed the name, because the dialog itself has dealt with
        // the name it returned. If "list.txt" becomes "list.txt.xml" and that file exists, the
        // question names the latter. The tests run from left to right, so the message box appears
        // only when all the others hold.
        if (completed != chosen && !options.testFlag(QFileDialog::DontConfirmOverwrite)
            && QFileInfo::exists(completed) && !QFileInfo(completed).isDir()
            && message(&dialog, QMessageBox::Warning, caption, replaceQuestion(completed),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes) {
            // Offers the completed name. If the user accepts it, completion changes nothing the
            // second time, and this question is not repeated on top of the dialog's own.
            dialog.selectFile(completed);
            continue;
        }
        if (selectedFilter)
            *selectedFilter = dialog.selectedNameFilter();
        return completed;
    }
    return QString();
}

QString QzenWidgetQuestions::existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

int QzenWidgetQuestions::exec(QDialog* dialog)
{
    // Virtual like the other questions, so a replacement can answer for a whole dialog without
    // showing it.
    return dialog->exec();
}

namespace Qzen {
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // The four message functions differ only in the icon; each looks up instance() anew, so a
    // later install takes effect at once.
    return QzenQuestions::instance()->message(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return QzenQuestions::instance()->message(parent, QMessageBox::Information, title, text, buttons,
        defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return QzenQuestions::instance()->message(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return QzenQuestions::instance()->message(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

int exec(QDialog* dialog)
{
    // Callers use this in place of dialog->exec() to let an installed object step in.
    return QzenQuestions::instance()->exec(dialog);
}
} // namespace Qzen
