/*
 * Builds the certificate form and the password prompt with sample entries and returns them without
 * executing them. No server or application object is needed: the values go in through setters or,
 * where the scene reaches for an input field itself, through a lookup by object name.
 */
#include "scene.h"

#include <app/qzennewcertificatedlg.h>
#include <app/qzenpassworddlg.h>

#include <QCheckBox>
#include <QLineEdit>

// The first-start form as the set-up fills it, with an organisation and an address added.
KESTROVA_SCENE(new_certificate_dialog)
{
    auto* dialog = new QzenNewCertificateDlg;
    dialog->setCommonName(QStringLiteral("Kestrova@workstation"));
    dialog->setApplicationUri(QStringLiteral("urn:workstation:Tessvale:Kestrova"));
    dialog->setOrganization(QStringLiteral("Tessvale Plant Engineering"));
    dialog->setLocality(QStringLiteral("Hamburg"));
    dialog->setCountry(QStringLiteral("DE"));
    dialog->setDNSNames({QStringLiteral("workstation"), QStringLiteral("workstation.plant.example")});
    dialog->setIPAddresses({QStringLiteral("192.168.10.24"), QStringLiteral("fe80::1")});
    // The names chkPassword and txtPassword come from the dialog's form; if either is renamed
    // there, findChild() returns null and this line has to follow.
    dialog->findChild<QCheckBox*>(QStringLiteral("chkPassword"))->setChecked(true);
    dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(QStringLiteral("abc"));
    return dialog;
}

KESTROVA_SCENE(password_dialog)
{
    auto* dialog = new QzenPasswordDlg;
    dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(QStringLiteral("secret"));
    return dialog;
}
