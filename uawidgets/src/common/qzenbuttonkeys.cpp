/*
 * Makes Return and Enter click a button that has the focus. clickOnReturn hangs one event filter
 * on the button as a named child, and that name is how a repeated call sees that the work is done.
 */
#include <uawidgets/qzenbuttonkeys.h>

#include <QAbstractButton>
#include <QKeyEvent>

namespace {

constexpr char ReturnClickFilterName[] = "qzenReturnClicks";

// Return and Enter on the watched button click it; the dialog never sees them.
class ReturnClickFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // Enter on the number pad carries KeypadModifier, so that one is masked out; Ctrl+Return
        // still passes through.
        if (!button || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // A disabled button is not clicked, yet the key is still swallowed.
        if (button->isEnabled())
            button->click();
        return true;
    }
};

} // namespace

namespace Qzen {

void clickOnReturn(QAbstractButton* button)
{
    if (!button || button->findChild<QObject*>(QLatin1String(ReturnClickFilterName), Qt::FindDirectChildrenOnly))
        return;
    // The button is the parent, so the filter is deleted with it.
    auto* filter = new ReturnClickFilter(button);
    filter->setObjectName(QLatin1String(ReturnClickFilterName));
    button->installEventFilter(filter);
}

} // namespace Qzen
