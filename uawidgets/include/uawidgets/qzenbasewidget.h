#ifndef QZENBASEWIDGET_H
#define QZENBASEWIDGET_H

#include <uawidgets/qzenusersettinghook.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QWidget>

// Base of the application's dialogs that remember their size and position: the geometry is kept in
// the user settings (Qzen::userSetting), in the group named after the dialog's object name, under
// "geometry". The destructor saves it; a dialog restores it at the end of its own constructor, once
// its form is built and its object name set.
template <class Base>
class QzenBaseWidget : public Base
{
public:
    explicit QzenBaseWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
        : Base(parent, flags)
    {
    }
    ~QzenBaseWidget() override { saveWindowGeometry(); }

    virtual void restoreWindowGeometry()
    {
        const QVariant value = Qzen::userSetting(geometryKey());
        if (value.isValid())
            this->restoreGeometry(value.toByteArray());
    }

    virtual void saveWindowGeometry()
    {
        Qzen::setUserSetting(geometryKey(), this->saveGeometry());
    }

private:
    QString geometryKey() const
    {
        const QString group = this->objectName();
        return group.isEmpty() ? QStringLiteral("geometry") : group + QStringLiteral("/geometry");
    }
};

#endif
