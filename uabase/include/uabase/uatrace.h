// The process-wide trace: numbered-level lines in one file with size-based rotation and
// numbered backups; error, warning and info lines also go to an installed hook.
#ifndef UATRACE_H
#define UATRACE_H

#ifdef __GNUC__
#define UA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define UA_PRINTF_FORMAT(f, a)
#endif

class UaMutex;
class UaString;
class UaTraceHook;

class UaTraceLog
{
public:
    enum TraceLevel
    {
        NoTrace = 0,
        Errors = 1,
        Warning = 2,
        Info = 3,
        InterfaceCall = 4,
        CtorDtor = 5,
        ProgramFlow = 6,
        Data = 7
    };

    // Moves the previous file to backup 1 (shifting older backups), opens the file with a
    // header and sets the level. 0 on success, -1 when it cannot be opened or one is open.
    // maxEntries 0 means 100000; below 10 it is raised to 10.
    static int openTrace(int level, unsigned int maxEntries, unsigned int numBackups,
                         const UaString& fileName, const UaString& applicationName);
    static int initTrace(int level, unsigned int maxEntries, unsigned int numBackups,
                         const UaString& fileName, const UaString& applicationName);
    // Changes the numbers of the open trace; a new name starts a new file. -1 when none is open.
    static int changeTrace(int level, unsigned int maxEntries, unsigned int numBackups, const UaString& fileName);
    // Closes the file and sets the level to 0. The hook stays installed.
    static void closeTrace();

    // Installs the hook (null removes it); no line reaches the old hook after the call.
    static void setTraceHook(UaTraceHook* pHook);
    // The version for the header of every trace file, kept across a close; empty: no such line.
    static void setProductVersion(const UaString& productVersion);
    static int activeLevel();

    static void logError(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logWarning(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logInfo(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logInterfaceCall(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logProgramFlow(const char* format, ...) UA_PRINTF_FORMAT(1, 2);
    static void logData(const char* format, ...) UA_PRINTF_FORMAT(1, 2);

    // Writes one line: levels 1 to 3 go to the hook; the file gets the line when the level is
    // at most the active level or force is set.
    static void writeLine(int level, const char* text, unsigned int module, bool force);

    // The trace lock; it lives as long as the process.
    static UaMutex* traceMutex();

    // Drops a UTF-8 sequence cut off at the end of a text that a buffer shortened.
    static void dropCutCharacter(char* text);

    // Name of backup n of a trace file: trace.log -> trace_n.log, trace -> trace_n.log.
    static UaString backupFileName(const UaString& fileName, unsigned int n);
};

#endif
