// Start-up settings: the stored "Configuration" group, the application's own keys with their
// defaults, ranges and descriptions, two repairs of outdated stored data, the last project and log
// file names, and the stack settings handed to the stack set-up.
#pragma once

#include <QString>

class QzenSettingsModel;

struct QzenLastFiles
{
    QString projectFile;
    QString logFile;
};

// Fills model from the user settings file (QSettings with the application's default names and
// format). windowObjectName names the group holding the last project and log file names; a name
// that is not stored leaves its member of lastFiles unchanged.
void loadConfiguration(QzenSettingsModel& model, const QString& windowObjectName, QzenLastFiles& lastFiles);

// The default trace file: the per-user configuration folder + "/tessvale/kestrova/trace/trace.log".
QString defaultTraceFileName();
