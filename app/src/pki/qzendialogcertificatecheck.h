// The server certificate check of the application: the certificate validation dialog, asked
// through the question seam when the stores do not validate a server's certificate.
#pragma once

#include "project/qzenprojectnodeserver.h"

#include <app/qzencertificatedialog.h>

class QzenDialogCertificateCheck : public QzenServerCertificateCheck
{
public:
    Answer check(const QzenServerCertificateQuestion& question) override;
};
