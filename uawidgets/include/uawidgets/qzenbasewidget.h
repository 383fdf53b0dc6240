#ifndef QZENBASEWIDGET_H
#define QZENBASEWIDGET_H

#include <QByteArray>
#include <QSettings>
#include <QVariant>
#include <QWidget>

// Base of the application's dialogs that remember their size and position: the geometry is kept in
// the user settings, in the group named after the dialog's object name, under "geometry". The
// destructor saves it; a dialog restores it at the end of its own constructor, once its form is built
// and its object name set.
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
        QSettings settings;
        settings.beginGroup(this->objectName());
        const QVariant value = settings.value(QStringLiteral("geometry"));
        if (value.isValid())
            this->restoreGeometry(value.toByteArray());
        settings.endGroup();
    }

    virtual void saveWindowGeometry()
    {
        QSettings settings;
        settings.beginGroup(this->objectName());
        settings.setValue(QStringLiteral("geometry"), this->saveGeometry());
        settings.endGroup();
    }
};

#endif
