// Keys on buttons that Qt leaves to the dialog: QToolButton takes Space but not Return or Enter, so
// in a dialog those press the dialog's default button instead of the focused tool button.
#pragma once

class QAbstractButton;

namespace Qzen {

// Return and Enter with the focus on the button click it, as Space does; on a disabled button they
// do nothing (and reach no other button). Calling it again for the same button changes nothing.
void clickOnReturn(QAbstractButton* button);

} // namespace Qzen
