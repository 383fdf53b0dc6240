/*
 * Turns a worker thread's exception text, or "unknown exception" for null, into a translated
 * message, logs it as an error, also warns through qWarning without a process target, and returns
 * it.
 */
#include <app/qzenthreadentry.h>

#include <app/qzenlog.h>

#include <QCoreApplication>

namespace Qzen {

QString reportThreadFailure(const QString& source, const char* what)
{
    const QString reason = what ? QString::fromLocal8Bit(what) : QCoreApplication::translate("Qzen", "unknown exception");
    const QString text =
        QCoreApplication::translate("Qzen", "%1: the work on a worker thread failed (%2).").arg(source, reason);
    logMessage(QzenLogError, text, source);
    if (!QzenLogTarget::processTarget())
        qWarning("%s", qPrintable(text));
    return text;
}

} // namespace Qzen
