#ifndef QZENBASEWIDGET_H
#define QZENBASEWIDGET_H

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QWidget>

// The user settings the application keeps (defined by the application, which alone makes these
// dialogs).
QVariant qzenUserSetting(const QString& key);
void qzenSetUserSetting(const QString& key, const QVariant& value);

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
        const QVariant value = qzenUserSetting(geometryKey());
        if (value.isValid())
            this->restoreGeometry(value.toByteArray());
    }

    virtual void saveWindowGeometry()
    {
        qzenSetUserSetting(geometryKey(), this->saveGeometry());
    }

private:
    QString geometryKey() const
    {
        const QString group = this->objectName();
        return group.isEmpty() ? QStringLiteral("geometry") : group + QStringLiteral("/geometry");
    }
};

#endif
