#include <uabase/uatrace.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opcua_file.h>
#include <opcua_platform.h>
#include <opcua_string.h>
#include <uabase/uadatetime.h>
#include <uabase/uadir.h>
#include <uabase/uamutex.h>
#include <uabase/uastring.h>
#include <uabase/uatracehook.h>
#include <uabase/uautf16string.h>

namespace
{
const int TextBufferSize = 1900;
const int LineBufferSize = 2000;
const unsigned int DefaultMaxEntries = 100000;
// A file holds the maximum minus 2 entry lines: fewer than 10 would rotate every few lines.
const unsigned int MinMaxEntries = 10;

// 0 (an empty or unreadable setting) means the default; small values are raised to the minimum.
unsigned int effectiveMaxEntries(unsigned int maxEntries)
{
    if (maxEntries == 0)
        return DefaultMaxEntries;
    return maxEntries < MinMaxEntries ? MinMaxEntries : maxEntries;
}

struct TraceState
{
    unsigned int maxEntries = DefaultMaxEntries;
    unsigned int numBackups = 5;
    unsigned int lineCount = 0;
    UaString fileName;
    UaString applicationName;
    UaString productVersion;
    FILE* pFile = nullptr;
};

// Process-lifetime state: writers on other threads may trace at any time, also while the
// trace is closed and reopened, so neither the lock nor the state is ever destroyed.
TraceState& state()
{
    static TraceState* pState = new TraceState;
    return *pState;
}

std::atomic<int> g_activeLevel{0};
std::atomic<UaTraceHook*> g_pHook{nullptr};

// Length of text without a UTF-8 sequence cut off at its end.
size_t completeUtf8Length(const char* text, size_t length)
{
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && length - start < 3)
        --start;
    if (start == 0)
        return length;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t have = length - start + 1;
    return (need > 1 && have < need) ? start - 1 : length;
}

void formatText(char* buffer, const char* format, va_list args)
{
    buffer[0] = 0;
    OpcUa_StringA_vsnprintf(buffer, TextBufferSize, format, args);
    buffer[TextBufferSize - 1] = 0;
    UaTraceLog::dropCutCharacter(buffer);
}

void vlog(int level, const char* format, va_list args)
{
    UaMutexGuard guard(UaTraceLog::traceMutex());
    char text[TextBufferSize];
    formatText(text, format, args);
    UaTraceLog::writeLine(level, text, 0, false);
}

UaUtf16String toPath(const UaString& text)
{
    return UaUtf16String(text.utf8Text());
}

void writeHeader(TraceState& s)
{
    fprintf(s.pFile, "** %s: start trace\n", s.applicationName.utf8Text());
    if (!s.productVersion.isZeroLength())
        fprintf(s.pFile, "** Product version: %s\n", s.productVersion.utf8Text());
    fprintf(s.pFile, "** Date: %s\n**\n", UaDateTime::utcNow().isoDateText().utf8Text());
    fflush(s.pFile);
}

void closeFile(TraceState& s)
{
    if (s.pFile)
    {
        fclose(s.pFile);
        s.pFile = nullptr;
    }
}

bool isFolder(const UaString& name)
{
    struct stat info;
    return ::lstat(name.utf8Text(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Missing backups are normal: only files that exist are moved, silently. A folder in the
// place of a trace file or a backup is never moved nor removed.
void moveFile(const UaString& from, const UaString& to)
{
    struct stat info;
    if (::lstat(from.utf8Text(), &info) != 0 || S_ISDIR(info.st_mode) || isFolder(to))
        return;
    ::remove(to.utf8Text());
    ::rename(from.utf8Text(), to.utf8Text());
}

// Empty, ending in "/" or naming a folder: no file can take that name.
bool namesNoFile(const UaString& name)
{
    const char* text = name.utf8Text();
    const size_t length = text ? strlen(text) : 0;
    return length == 0 || text[length - 1] == '/' || isFolder(name);
}

// The next file is made beside the current one first: the backups are shifted only when a new
// file can take the current one's place. Until then an open current file stays open, so a
// rotation that fails keeps tracing into it (and is tried again after as many lines). Under the
// trace lock.
void rotate(TraceState& s)
{
    s.lineCount = 2;
    if (namesNoFile(s.fileName))
        return;
    char* temporary = nullptr;
    int fd = -1;
    if (OpcUa_IsBad(OpcUa_P_File_CreateTemporary(s.fileName.utf8Text(), 0600u, &temporary, &fd, nullptr)))
        return;
    const std::string next = temporary;
    std::free(temporary);
    FILE* file = fdopen(fd, "w");
    if (!file)
    {
        ::close(fd);
        ::unlink(next.c_str());
        return;
    }
    closeFile(s);
    const unsigned int backups = s.numBackups < 10000 ? s.numBackups : 10000;
    for (unsigned int n = backups; n >= 2; --n)
        moveFile(UaTraceLog::backupFileName(s.fileName, n - 1), UaTraceLog::backupFileName(s.fileName, n));
    moveFile(s.fileName, UaTraceLog::backupFileName(s.fileName, 1));
    if (::rename(next.c_str(), s.fileName.utf8Text()) != 0)
    {
        fclose(file);
        ::unlink(next.c_str());
        return;
    }
    s.pFile = file;
    writeHeader(s);
}

// Creates the folder of a trace file. Only once the change is allowed: a refused start or change
// makes no folder. The trace lock is recursive, so tracing from here is safe.
void makeFolderOf(const UaString& fileName)
{
    if (namesNoFile(fileName))
        return;
    UaUtf16String folder = UaDir::folderOfFile(UaDir::cleanPath(toPath(fileName)));
    if (!folder.isEmpty())
        UaDir::mkpath(folder);
}
} // namespace

UaMutex* UaTraceLog::traceMutex()
{
    static UaMutex* pMutex = new UaMutex;
    return pMutex;
}

int UaTraceLog::openTrace(int level, unsigned int maxEntries, unsigned int numBackups, const UaString& fileName,
                          const UaString& applicationName)
{
    UaMutexGuard guard(traceMutex());
    TraceState& s = state();
    if (s.pFile)
        return -1;
    makeFolderOf(fileName);
    s.applicationName = applicationName;
    s.fileName = fileName;
    s.maxEntries = effectiveMaxEntries(maxEntries);
    s.numBackups = numBackups;
    rotate(s);
    if (!s.pFile)
        return -1;
    g_activeLevel = level;
    return 0;
}

int UaTraceLog::initTrace(int level, unsigned int maxEntries, unsigned int numBackups, const UaString& fileName,
                          const UaString& applicationName)
{
    return openTrace(level, maxEntries, numBackups, fileName, applicationName);
}

int UaTraceLog::changeTrace(int level, unsigned int maxEntries, unsigned int numBackups, const UaString& fileName)
{
    UaMutexGuard guard(traceMutex());
    TraceState& s = state();
    if (s.fileName.isZeroLength() || !s.pFile)
        return -1;
    s.maxEntries = effectiveMaxEntries(maxEntries);
    s.numBackups = numBackups;
    g_activeLevel = level;
    if (fileName == s.fileName)
        return 0;
    makeFolderOf(fileName);
    closeFile(s);
    s.fileName = fileName;
    // As at a start: a file already there becomes the first backup, never emptied.
    rotate(s);
    return s.pFile ? 0 : -1;
}

void UaTraceLog::closeTrace()
{
    UaMutexGuard guard(traceMutex());
    TraceState& s = state();
    closeFile(s);
    g_activeLevel = 0;
    // The product version is the application's, set once at its start: it stays for the next open.
    s.applicationName = UaString();
    s.fileName = UaString();
}

void UaTraceLog::setTraceHook(UaTraceHook* pHook)
{
    UaMutexGuard guard(traceMutex());
    g_pHook = pHook;
}

void UaTraceLog::setProductVersion(const UaString& productVersion)
{
    UaMutexGuard guard(traceMutex());
    state().productVersion = productVersion;
}

int UaTraceLog::activeLevel()
{
    return g_activeLevel.load(std::memory_order_relaxed);
}

#define UA_TRACE_LOG_FUNCTION(name, level, minActive)                                                          \
    void UaTraceLog::name(const char* format, ...)                                                             \
    {                                                                                                          \
        if (activeLevel() < (minActive))                                                                       \
            return;                                                                                            \
        va_list args;                                                                                          \
        va_start(args, format);                                                                                \
        vlog(level, format, args);                                                                             \
        va_end(args);                                                                                          \
    }

// Errors, warnings and infos are always formatted: they reach the hook at any level.
UA_TRACE_LOG_FUNCTION(logError, Errors, NoTrace)
UA_TRACE_LOG_FUNCTION(logWarning, Warning, NoTrace)
UA_TRACE_LOG_FUNCTION(logInfo, Info, NoTrace)
UA_TRACE_LOG_FUNCTION(logInterfaceCall, InterfaceCall, InterfaceCall)
UA_TRACE_LOG_FUNCTION(logProgramFlow, ProgramFlow, ProgramFlow)
UA_TRACE_LOG_FUNCTION(logData, Data, Data)

#undef UA_TRACE_LOG_FUNCTION

void UaTraceLog::writeLine(int level, const char* text, unsigned int module, bool force)
{
    if (!text)
        text = "";
    UaMutexGuard guard(traceMutex());
    if (level >= Errors && level <= Info)
    {
        if (UaTraceHook* pHook = g_pHook.load())
            pHook->traceOutput(level, text, module);
    }
    TraceState& s = state();
    if (!s.pFile)
        return;
    if (level > activeLevel() && !force)
        return;

    char line[LineBufferSize];
    int prefix = OpcUa_StringA_snprintf(line, LineBufferSize, "%s|%d|%04X* ",
                                        UaDateTime::utcNow().isoTimeText().utf8Text(), level,
                                        static_cast<unsigned int>(OpcUa_Thread_GetCurrentThreadId()));
    if (prefix < 0 || prefix >= LineBufferSize - 1)
        prefix = 0;
    // A long text is cut, but the line keeps its end.
    size_t room = static_cast<size_t>(LineBufferSize - 2 - prefix);
    size_t length = strnlen(text, room + 1);
    if (length > room)
        length = completeUtf8Length(text, room);
    memcpy(line + prefix, text, length);
    line[prefix + length] = '\n';
    line[prefix + length + 1] = 0;
    fputs(line, s.pFile);
    fflush(s.pFile);

    if (++s.lineCount >= s.maxEntries)
        rotate(s);
}

void UaTraceLog::dropCutCharacter(char* text)
{
    if (text)
        text[completeUtf8Length(text, strlen(text))] = 0;
}

UaString UaTraceLog::backupFileName(const UaString& fileName, unsigned int n)
{
    std::string name = fileName.utf8Text();
    // Only a dot in the file's own name starts its extension, not one in a folder name.
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    std::string result;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        result = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
    else
        result = name + "_" + std::to_string(n) + ".log";
    return UaString(result.c_str());
}
