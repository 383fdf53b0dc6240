/*
 * Filters log messages by a threshold and passes the rest to the log model, and sets up the SDK
 * and stack trace from the user settings. Level names from the settings are turned into numbers
 * through three tables, with a reported default for an unknown name. Errors and warnings from the
 * trace come back through traceOutput and pass the same threshold as other messages. Whether the
 * trace has been opened is held in one process-wide flag shared by all routers. setupTrace can be
 * called again after each settings change and ends by renewing the threshold.
 */
#include "qzenlogrouter.h"

#include "project/qzenlogmodel.h"
#include "project/qzensettingsmodel.h"

#include <uabase/uastacksetup.h>
#include <uabase/uastring.h>
#include <uabase/uatrace.h>

#include <opcua_platform.h>

#include <QCoreApplication>

#include <unistd.h>

namespace {

// Decides between initTrace and changeTrace in setupTrace, so it has to follow each successful
// open, failure and close.
std::atomic<bool> s_traceInitialised{false};

QString tr(const char* text)
{
    return QCoreApplication::translate("QzenKestrova", text);
}

struct LevelName
{
    const char* text;
    int level;
};

// Ignores case and returns -1 for an unknown name. No table holds a negative level, so callers can
// test for < 0.
int lookUp(const LevelName* table, size_t count, const QString& text)
{
    for (size_t i = 0; i < count; ++i)
        if (text.compare(QLatin1String(table[i].text), Qt::CaseInsensitive) == 0)
            return table[i].level;
    return -1;
}

// Here a higher number is more severe, and the chosen one is the lowest level still logged. The
// SDK table below runs the other way: a higher number there means more detail.
const LevelName LogLevels[] = {{"ERROR", 100}, {"WARNING", 50}, {"INFO", 30}, {"FUNCTION", 20}, {"DATA", 10},
    {"PARANOID", 1}, {"ALL", 0}};
const LevelName SdkLevels[] = {{"Errors", 1}, {"Warning", 2}, {"Info", 3}, {"InterfaceCall", 4}, {"CtorDtor", 5},
    {"ProgramFlow", 6}, {"Data", 7}};
const LevelName StackLevels[] = {{"ERROR", 0x20}, {"WARNING", 0x30}, {"SYSTEM", 0x38}, {"INFO", 0x3C},
    {"DEBUG", 0x3E}, {"CONTENT", 0x3F}, {"ALL", 0xFF}};

} // namespace

QzenLogRouter::QzenLogRouter(QzenSettingsModel* settings, QzenLogModel* logModel)
    : m_settings(settings), m_logModel(logModel)
{
}

bool QzenLogRouter::traceInitialised()
{
    return s_traceInitialised.load();
}

// The flag is cleared together with the file, so that the next setupTrace opens the trace with
// initTrace instead of changing a closed one.
void QzenLogRouter::closeTrace()
{
    UaTraceLog::closeTrace();
    s_traceInitialised = false;
}

int QzenLogRouter::logLevelOf(const QString& text)
{
    return lookUp(LogLevels, std::size(LogLevels), text);
}

int QzenLogRouter::sdkTraceLevelOf(const QString& text)
{
    return lookUp(SdkLevels, std::size(SdkLevels), text);
}

int QzenLogRouter::stackTraceLevelOf(const QString& text)
{
    return lookUp(StackLevels, std::size(StackLevels), text);
}

// Each "<PID>" is replaced by the process number, which gives several running instances separate
// files: "trace_<PID>.log" becomes "trace_4711.log" in process 4711.
QString QzenLogRouter::traceFileName(const QString& configured)
{
    QString name = configured;
    name.replace(QLatin1String("<PID>"), QString::number(qint64(getpid())));
    return name;
}

// A message on the threshold itself passes: with WARNING (50), level 50 is logged and 30 is
// dropped. NoServer becomes -1 for the model, which takes a signed number.
void QzenLogRouter::log(int level, const QString& message, unsigned int serverId, const QString& source)
{
    if (level < logThreshold())
        return;
    m_logModel->log(level, message, serverId == NoServer ? -1 : int(serverId), source);
}

// Only errors and warnings reach the log window; other kinds of trace output are ignored here.
void QzenLogRouter::traceOutput(int kind, const char* text, unsigned int)
{
    if (kind == UaTraceLog::Errors)
        log(100, QString::fromUtf8(text), NoServer, tr("General"));
    else if (kind == UaTraceLog::Warning)
        log(50, QString::fromUtf8(text), NoServer, tr("General"));
}

// Uses level 100, the highest threshold in LogLevels, so no named log level can hide a setup
// error.
void QzenLogRouter::logSetupError(const QString& text)
{
    log(100, text, NoServer, tr("TraceSettings"));
}

void QzenLogRouter::setupTrace()
{
    const bool sdkTrace = m_settings->value(QStringLiteral("Trace.SDKTraceEnabled")).toBool();
    const bool stackTrace = m_settings->value(QStringLiteral("Trace.StackTraceEnabled")).toBool();
    // With both traces off, the file is closed and the flag reset. If at least one is on, a file
    // is needed, because both share it.
    if (!sdkTrace && !stackTrace) {
        UaStackSetup::setStackTraceEnabled(false);
        UaStackSetup::setTraceActive(false);
        UaTraceLog::closeTrace();
        s_traceInitialised = false;
    } else {
        UaStackSetup::setTraceActive(true);
        const unsigned int maxEntries = m_settings->value(QStringLiteral("Trace.MaxTraceEntries")).toUInt();
        const unsigned int backups = m_settings->value(QStringLiteral("Trace.NumBackupFiles")).toUInt();
        const UaString fileName(
            traceFileName(m_settings->value(QStringLiteral("Trace.Filename")).toString()).toUtf8().constData());
        const QString failed =
            tr("Could not init trace. Please recheck trace settings under Settings->Configure Kestrova...");
        // The flag is read when the lambda is called, not when it is created. A result other than
        // 0 means failure.
        auto openOrChange = [&](int level) {
            return s_traceInitialised ? UaTraceLog::changeTrace(level, maxEntries, backups, fileName)
                                      : UaTraceLog::initTrace(level, maxEntries, backups, fileName, UaString("Kestrova"));
        };
        if (sdkTrace) {
            if (!stackTrace)
                UaStackSetup::setStackTraceEnabled(false);
            const QString text = m_settings->value(QStringLiteral("Trace.SDKTraceLevel")).toString();
            int level = sdkTraceLevelOf(text);
            if (level < 0) {
                logSetupError(tr("Invalid Trace.SDKTraceLevel value '%1'; defaulting to 'Info'").arg(text));
                level = UaTraceLog::Info;
            }
            // After a failure the flag is cleared, so the next setup tries initTrace rather than
            // changing a trace that is not open.
            if (openOrChange(level) != 0) {
                logSetupError(failed);
                s_traceInitialised = false;
            } else {
                s_traceInitialised = true;
            }
        } else if (openOrChange(UaTraceLog::Errors) != 0) {
            // This branch serves a stack trace without an SDK trace: the shared file is still
            // opened, with the SDK part kept down to errors.
            logSetupError(failed);
            s_traceInitialised = false; // a refused change left no file open: the next setup starts anew
        } else {
            s_traceInitialised = true;
        }
        if (stackTrace) {
            const QString text = m_settings->value(QStringLiteral("Trace.StackTraceLevel")).toString();
            int level = stackTraceLevelOf(text);
            if (level < 0) {
                logSetupError(tr("Invalid Trace.StackTraceLevel value '%1'; defaulting to 'INFO'").arg(text));
                // The value of INFO in StackLevels, matching the default named in the message.
                level = 0x3C;
            }
            UaStackSetup::setStackTraceEnabled(true);
            OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32(level));
        }
    }
    // Runs on both paths, so a changed log level takes effect even when tracing is off. Messages
    // logged earlier in this method are still filtered by the old threshold.
    setupLogLevel();
}

void QzenLogRouter::setupLogLevel()
{
    const QString text = m_settings->value(QStringLiteral("General.LogLevel")).toString();
    const int threshold = logLevelOf(text);
    if (threshold < 0) {
        logSetupError(tr("Invalid General.LogLevel value '%1'; defaulting to 'ALL'").arg(text));
        // The fallback is the most talkative level, so a mistyped name leads to more messages
        // rather than to missing ones.
        m_logThreshold = 0;
    } else {
        m_logThreshold = threshold;
    }
}
