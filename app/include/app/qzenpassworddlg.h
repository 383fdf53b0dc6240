#ifndef QZENPASSWORDDLG_H
#define QZENPASSWORDDLG_H

#include <uawidgets/qzenbasewidget.h>

#include <QDialog>

class QLineEdit;
class QPushButton;

// Asks for the password of an encrypted private key file. Keeps its geometry under "QzenPasswordDlg".
class QzenPasswordDlg : public QzenBaseWidget<QDialog>
{
public:
    explicit QzenPasswordDlg(QWidget* parent = nullptr);

    QString password() const;

private:
    QLineEdit* m_password;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

#endif
