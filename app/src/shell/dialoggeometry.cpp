#include "dialoggeometry_p.h"

#include <QSettings>
#include <QWidget>

namespace kestrova {

void restoreDialogGeometry(QWidget* dialog)
{
    QSettings settings;
    settings.beginGroup(dialog->objectName());
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty())
        dialog->restoreGeometry(geometry);
}

void saveDialogGeometry(const QWidget* dialog)
{
    QSettings settings;
    settings.beginGroup(dialog->objectName());
    settings.setValue(QStringLiteral("geometry"), dialog->saveGeometry());
}

}
