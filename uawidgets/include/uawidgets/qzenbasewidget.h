#ifndef QZENBASEWIDGET_H
#define QZENBASEWIDGET_H

#include <uawidgets/qzenusersettinghook.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace Qzen {
// Set on a dialog whose geometry came from the user settings: the size the user chose is kept when
// it is shown (no growing to its size hint).
inline constexpr char GeometryRestoredProperty[] = "kestrovaGeometryRestored";
} // namespace Qzen

// Base of the application's dialogs that remember their size and position: the geometry is kept in
// the user settings (Qzen::userSetting), in the group named after the dialog's object name, under
// "geometry". The destructor saves it (once the dialog was shown); a dialog restores it at the end
// of its own constructor, once its form is built and its object name set.
template <class Base>
class QzenBaseWidget : public Base
{
public:
    explicit QzenBaseWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
        : Base(parent, flags)
    {
    }
    ~QzenBaseWidget() override
    {
        // A dialog never shown has no size or place of the user's: what was stored stays.
        if (this->testAttribute(Qt::WA_WState_Created))
            saveWindowGeometry();
    }

    virtual void restoreWindowGeometry()
    {
        const QVariant value = Qzen::userSetting(geometryKey());
        if (value.isValid() && this->restoreGeometry(value.toByteArray()))
            this->setProperty(Qzen::GeometryRestoredProperty, true);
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
