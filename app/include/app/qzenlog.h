// Log functions for code without an application interface at hand (server nodes, models, the
// plug-in manager). Entries go to the process-wide log target, the main window; while none is
// published they are dropped.
#pragma once

#include <QString>

// Levels: 20 debug, 30 information, 50 warning, 100 error. Project server id -1: no server.
enum QzenLogLevel { QzenLogDebug = 20, QzenLogInformation = 30, QzenLogWarning = 50, QzenLogError = 100 };

// What the log functions write to. The implementation accepts calls from any thread.
class QzenLogTarget
{
public:
    virtual ~QzenLogTarget() = default;
    virtual void log(int level, const QString& text, int projectServerId, const QString& source) = 0;

    // The process-wide target: published by the main window's constructor, cleared (null) by its
    // destructor before it goes away.
    static void setProcessTarget(QzenLogTarget* target);
    static QzenLogTarget* processTarget();
};

void logMessage(int level, const QString& text, const QString& source, int projectServerId = -1);
// Appends the status code's text to 'text' (the caller's string is changed), then logs it.
void logStatusMessage(int level, QString& text, quint32 statusCode, const QString& source, int projectServerId = -1);
// Called at exit after the main window is deleted: later entries are dropped.
void resetLogMessageTarget();
