// Window geometry of the shell's dialogs, kept in the user settings under a group named after the
// dialog's object name.
#pragma once

class QWidget;

namespace kestrova {
void restoreDialogGeometry(QWidget* dialog);
void saveDialogGeometry(const QWidget* dialog);
}
