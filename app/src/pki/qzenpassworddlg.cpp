/*
 * Asks the user for the password of a PEM file in a small modal form with one masked field and two
 * buttons. The constructor builds the whole form and connects OK to accept and Cancel to reject.
 * The caller runs the dialog, checks the result, and then reads password() while the dialog object
 * still exists.
 */
#include <app/qzenpassworddlg.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

QzenPasswordDlg::QzenPasswordDlg(QWidget* parent)
    : QzenBaseWidget<QDialog>(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    // A temporary name: the constructor ends by replacing it, before the window geometry is
    // restored.
    setObjectName(QStringLiteral("PasswordDialog"));
    resize(335, 98);
    auto* vboxLayout = new QVBoxLayout(this);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    auto* label = new QLabel(QCoreApplication::translate("PasswordDialog", "PEM Password:"), this);
    label->setObjectName(QStringLiteral("label"));
    vboxLayout->addWidget(label);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    label->setBuddy(m_password);
    vboxLayout->addWidget(m_password);
    vboxLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* hboxLayout = new QHBoxLayout;
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_ok = new QPushButton(QCoreApplication::translate("PasswordDialog", "OK"), this);
    m_ok->setObjectName(QStringLiteral("pushButton"));
    m_ok->setDefault(true);
    hboxLayout->addWidget(m_ok);
    m_cancel = new QPushButton(QCoreApplication::translate("PasswordDialog", "Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("pushButton_2"));
    hboxLayout->addWidget(m_cancel);
    vboxLayout->addLayout(hboxLayout);

    // The press accepts at once (Return in the field presses the default button).
    connect(m_ok, &QPushButton::pressed, this, &QDialog::accept);
    // Cancel acts on the full click, so moving the mouse off the button before releasing it leaves
    // the dialog open.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(tr("Password required to load Kestrova private key"));
    setObjectName(QStringLiteral("QzenPasswordDlg"));
    restoreWindowGeometry();
}

// Returns the field's text unchanged, without trimming, and also after a reject, so the caller has
// to check the dialog result first.
QString QzenPasswordDlg::password() const
{
    return m_password->text();
}
