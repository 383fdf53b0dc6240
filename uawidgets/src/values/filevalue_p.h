// File mode and save-as of the edit widgets that take a value from a file.
#ifndef QZEN_FILEVALUE_P_H
#define QZEN_FILEVALUE_P_H

#include <QByteArray>
#include <QString>

#include <functional>

class QLineEdit;
class QToolButton;
class QWidget;
class QzenSettingsCBInterface;

namespace qzen {

// Reads the whole file; false when it cannot be opened or read completely.
bool readWholeFile(const QString& fileName, QByteArray* bytes);
// Asks for a file name (starting at the name under lastKey), writes the bytes raw and remembers
// the name. A file that cannot be written is reported to the user.
void saveBytesAs(QWidget* parent, QzenSettingsCBInterface* settings, const QString& lastKey,
    const QString& caption, const QByteArray& bytes);
// Asks for a file to load (starting at the name under lastKey); remembers a chosen name that
// accept (when given) takes. A name it refuses gives the empty name and is not remembered.
QString askLoadFile(QWidget* parent, QzenSettingsCBInterface* settings, const QString& lastKey,
    const QString& caption, const std::function<bool(const QString&)>& accept = {});
// Shows the file in use in the line and locks manual entry; toolTip goes on the load button.
void showFileInUse(QLineEdit* line, QToolButton* dialogButton, QToolButton* loadSaveButton,
    const QString& fileName, const QString& toolTip);

} // namespace qzen

#endif
