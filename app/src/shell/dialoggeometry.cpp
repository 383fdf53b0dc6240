#include "dialoggeometry_p.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

namespace kestrova {

namespace {

// Property set on a dialog once it was fitted: a dialog shown again keeps the size the user gave it.
const char FittedProperty[] = "kestrovaFitted";

class DialogFitting : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && !dialog->property(FittedProperty).toBool()) {
                dialog->setProperty(FittedProperty, true);
                fitToContents(dialog);
            }
        }
        return false;
    }
};

} // namespace

void restoreDialogGeometry(QWidget* dialog)
{
    QzenSettings settings;
    settings.beginGroup(dialog->objectName());
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty())
        dialog->restoreGeometry(geometry);
}

void saveDialogGeometry(const QWidget* dialog)
{
    QzenSettings settings;
    settings.beginGroup(dialog->objectName());
    settings.setValue(QStringLiteral("geometry"), dialog->saveGeometry());
}

void fitToContents(QWidget* window)
{
    QSize wanted = window->size().expandedTo(window->sizeHint()).expandedTo(window->minimumSizeHint());
    if (const QScreen* screen = window->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    if (wanted != window->size())
        window->resize(wanted);
}

void installDialogFitting()
{
    static QPointer<DialogFitting> fitting;
    if (!fitting && qApp) {
        fitting = new DialogFitting(qApp);
        qApp->installEventFilter(fitting);
    }
}

void widenToText(QLineEdit* edit)
{
    const auto widen = [edit] {
        const QFontMetrics metrics = edit->fontMetrics();
        const int text = qMin(metrics.horizontalAdvance(edit->text()), metrics.averageCharWidth() * 80);
        QStyleOptionFrame option;
        option.initFrom(edit);
        const QSize size = edit->style()->sizeFromContents(
            QStyle::CT_LineEdit, &option, QSize(text + 2 * metrics.averageCharWidth(), metrics.height()), edit);
        edit->setMinimumWidth(qMax(size.width(), edit->minimumSizeHint().width()));
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, widen);
    widen();
}

} // namespace kestrova
