/*
 * Saves the process-wide settings store and, on failure, logs the reason and shows it in a warning
 * box.
 */
#include <app/qzenlog.h>
#include <app/qzenusersettings.h>
#include <uawidgets/qzenquestions.h>

#include <QCoreApplication>
#include <QMessageBox>

bool QzenUserSettings::syncShared(QWidget* parent)
{
    // Asked first because shared() would create a store and read its file only to find nothing to
    // save.
    if (!sharedInUse())
        return true;
    QString error;
    if (shared()->sync(&error))
        return true;
    const QString text = QCoreApplication::translate("QzenUserSettings", "The settings could not be saved: %1").arg(error);
    logMessage(QzenLogError, text, QStringLiteral("Settings"));
    QzenQuestions::instance()->message(parent, QMessageBox::Warning, QCoreApplication::translate("QzenUserSettings", "Settings"),
        text, QMessageBox::Ok, QMessageBox::Ok);
    return false;
}
