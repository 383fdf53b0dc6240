// Window geometry of the shell's dialogs, kept in the user settings under a group named after the
// dialog's object name, and the fitting that makes every dialog open large enough for its content.
#pragma once

class QLineEdit;
class QWidget;

namespace kestrova {
void restoreDialogGeometry(QWidget* dialog);
void saveDialogGeometry(const QWidget* dialog);

// Grows the window to at least its size hint, within the screen's available area.
void fitToContents(QWidget* window);
// Grows the window to at least its layout's minimum, within the screen's available area.
void fitToMinimum(QWidget* window);
// Fits every dialog of the application when it is first shown (an event filter on the application).
void installDialogFitting();
// Keeps the edit at least as wide as its text (up to about 80 characters), so a URL is not cut.
void widenToText(QLineEdit* edit);
}
