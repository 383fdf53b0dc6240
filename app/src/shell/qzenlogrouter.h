// The application's single entry for log lines (threshold from "General.LogLevel"), the base
// library's trace lines of levels 1 and 2 shown in the log, and the set-up of the trace files from
// the "Trace." settings.
#pragma once

#include <uabase/uatracehook.h>

#include <QString>

#include <atomic>

class QzenLogModel;
class QzenSettingsModel;

class QzenLogRouter : public UaTraceHook
{
public:
    static const unsigned int NoServer = 0xFFFFFFFFu;

    QzenLogRouter(QzenSettingsModel* settings, QzenLogModel* logModel);

    // Any thread: drops lines below the threshold and queues the rest in the log model, which
    // names the server on the GUI thread.
    void log(int level, const QString& message, unsigned int serverId, const QString& source);
    // Any thread: trace kinds 1 (errors) and 2 (warnings) go to the log with source "General".
    void traceOutput(int kind, const char* text, unsigned int module) override;
    // GUI thread: configures the SDK and stack traces and the log threshold from the settings.
    void setupTrace();
    // GUI thread: the log threshold alone, from "General.LogLevel".
    void setupLogLevel();

    // Closes the trace file: the next setupTrace opens it anew.
    static void closeTrace();

    int logThreshold() const { return m_logThreshold.load(std::memory_order_relaxed); }
    static bool traceInitialised();

    // Level of a "General.LogLevel" text; -1 for a text that is not a level.
    static int logLevelOf(const QString& text);
    static int sdkTraceLevelOf(const QString& text);   // -1 when unknown
    static int stackTraceLevelOf(const QString& text); // -1 when unknown
    // "<PID>" replaced by the decimal process id (the lower-case form stays).
    static QString traceFileName(const QString& configured);

private:
    void logSetupError(const QString& text);

    QzenSettingsModel* m_settings;
    QzenLogModel* m_logModel;
    std::atomic<int> m_logThreshold{0};
};
