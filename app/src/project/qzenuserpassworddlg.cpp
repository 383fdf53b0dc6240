/*
 * Builds two small credential prompts on grid layouts, one for a user name and password and one
 * for the password of a private key. Both use the same two helpers, one for the masked edit and
 * one for the Ok/Cancel row. The dialogs keep no copy of what is typed: the getters read the line
 * edits directly, so the dialog must still exist when its values are fetched. Each widget has the
 * dialog as its parent and is deleted with it.
 */
#include "qzenuserpassworddlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
QLineEdit* passwordEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QDialogButtonBox* okCancel(QDialog* dialog)
{
    // The dialog as parent owns the box, so callers only have to place it in their layout. The two
    // connections turn a click into the dialog's Accepted or Rejected result.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
} // namespace

QzenUserPasswordDlg::QzenUserPasswordDlg(const QString& serverName)
    : m_userName(new QLineEdit(this))
    , m_password(passwordEdit(this))
{
    setWindowTitle(tr("Enter user credentials"));
    auto* layout = new QGridLayout(this);
    // A label shows this text as HTML, so the server name is escaped: a name such as "a<b" appears
    // as typed instead of being read as a tag.
    layout->addWidget(new QLabel(tr("<p>Please enter the user credentials for the connection<br>to the server "
                                    "<b>'%1'</b>:</p>").arg(serverName.toHtmlEscaped()), this), 0, 0, 1, 2);
    layout->addWidget(new QLabel(tr("Username:"), this), 1, 0);
    layout->addWidget(m_userName, 1, 1);
    layout->addWidget(new QLabel(tr("Password:"), this), 2, 0);
    layout->addWidget(m_password, 2, 1);
    layout->addWidget(okCancel(this), 3, 1);
    // With a name prefilled through setUserName, the user can type the password at once.
    m_password->setFocus();
}

void QzenUserPasswordDlg::setUserName(const QString& userName)
{
    m_userName->setText(userName);
}

QString QzenUserPasswordDlg::userName() const
{
    return m_userName->text();
}

QString QzenUserPasswordDlg::password() const
{
    return m_password->text();
}

QzenX509PasswordDlg::QzenX509PasswordDlg(const QString& serverName)
    : m_password(passwordEdit(this))
{
    setWindowTitle(tr("Enter Private Key Password"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(tr("<p>Please enter the password of the X509 user token private key<br>for the "
                                    "connection to the server <b>'%1'</b>:</p>").arg(serverName.toHtmlEscaped()),
                          this), 0, 0, 1, 2);
    layout->addWidget(new QLabel(tr("Password:"), this), 1, 0);
    layout->addWidget(m_password, 1, 1);
    layout->addWidget(okCancel(this), 2, 1);
    m_password->setFocus();
}

QString QzenX509PasswordDlg::password() const
{
    return m_password->text();
}
