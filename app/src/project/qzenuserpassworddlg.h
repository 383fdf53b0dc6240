// The password prompts of a connect: user name and password, and the password of an X509 user
// token's private key.
#pragma once

#include <QDialog>

class QLineEdit;

class QzenUserPasswordDlg : public QDialog
{
    Q_OBJECT
public:
    explicit QzenUserPasswordDlg(const QString& serverName);
    void setUserName(const QString& userName);
    QString userName() const;
    QString password() const;

private:
    QLineEdit* m_userName;
    QLineEdit* m_password;
};

class QzenX509PasswordDlg : public QDialog
{
    Q_OBJECT
public:
    explicit QzenX509PasswordDlg(const QString& serverName);
    QString password() const;

private:
    QLineEdit* m_password;
};
