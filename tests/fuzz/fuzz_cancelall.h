// The question seam of the fuzz targets: every question is answered at once with a cancel, so
// that no modal window ever runs.
#pragma once

#include <uawidgets/qzenquestions.h>

#include <QDialog>

namespace kestrova::fuzz {

class CancelAll : public QzenQuestions
{
public:
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString&,
        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        // The offered buttons and the default are ignored, so a caller gets Cancel even if its box
        // has no such button.
        return QMessageBox::Cancel;
    }
    QString text(QWidget*, const QString&, const QString&, QLineEdit::EchoMode, const QString&, bool* ok) override
    {
        return cancelled(ok);
    }
    QString item(QWidget*, const QString&, const QString&, const QStringList&, int, bool, bool* ok) override
    {
        return cancelled(ok);
    }
    int integer(QWidget*, const QString&, const QString&, int value, int, int, int, bool* ok) override
    {
        cancelled(ok);
        // The start value goes back with ok set to false, so a caller that does not look at ok
        // carries on with its own number.
        return value;
    }
    // The file questions have no ok flag; an empty result is how Qt's file dialogs report a
    // cancel.
    QString openFileName(QWidget*, const QString&, const QString&, const QString&, QString*) override { return {}; }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&, QString*, QFileDialog::Options, const QString&, SuffixRule) override { return {}; }
    QString existingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    // The dialog is neither shown nor run, and it stays with the caller.
    int exec(QDialog*) override { return QDialog::Rejected; }

private:
    static QString cancelled(bool* ok)
    {
        // ok is optional, as in QInputDialog, so it may be null.
        if (ok)
            *ok = false;
        return {};
    }
};

} // namespace kestrova::fuzz
