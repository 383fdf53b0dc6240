/*
 * Answers whether a server certificate is accepted, showing a dialog only where nothing settles it
 * before. A TLS question goes straight to the user; otherwise an acceptance from the running
 * session counts first, then the dialog's own validation, then the user's choice.
 */
#include "qzendialogcertificatecheck.h"

#include <uaclient/uaclientsettings.h>
#include <uawidgets/qzenquestions.h>

QzenServerCertificateCheck::Answer QzenDialogCertificateCheck::check(const QzenServerCertificateQuestion& question)
{
    if (question.tls) {
        QzenCertificateDialog dialog(question.serverApplicationName, question.certificate,
            UaStatusCode(question.validationError));
        return QzenQuestions::instance()->exec(&dialog) == QDialog::Accepted ? Accepted : Rejected;
    }
    // Accepted for the node's running session: not asked again until its disconnect.
    QzenTemporaryCertificateAcceptance* acceptance = question.sessionAcceptance;
    if (acceptance && acceptance->isAccepted(question.endpointUrl, question.certificate))
        return Accepted;
    // The dialog validates against a copy, so trusting there does not change the session's record.
    UaClientSdk::SessionSecurityInfo info;
    if (question.securityInfo)
        info = *question.securityInfo;
    // Set even when no security info came with the question, so the dialog has the certificate in
    // either case.
    info.ServerCertificate = question.certificate;
    QzenCertificateDialog dialog(question.endpointUrl, question.serverApplicationName, question.serverApplicationUri,
        question.certificate, &info);
    // Severity 0 before the dialog is shown means there is nothing to ask.
    if (dialog.validationSeverity() == 0)
        return Trusted;
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted)
        return Rejected;
    // Read again because the severity may have changed while the dialog was open.
    if (dialog.validationSeverity() == 0)
        return Trusted;
    if (dialog.isTemporarilyAccepted()) {
        if (acceptance)
            acceptance->accept(question.endpointUrl, question.certificate);
        return question.duringConnect ? AcceptedForSession : Accepted;
    }
    return Accepted;
}
