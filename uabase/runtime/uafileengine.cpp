/*
 * The POSIX side of file access: each operation converts its UTF-16 path to UTF-8 and hands it to
 * the system or the C library. Failures come back as false, -1, null, zero or an empty result, and
 * many are also traced with the reason from errno. Tracing puts errno back, so getLastErrorNumber
 * can still give the cause afterwards. Streams from openFile belong to the caller, who ends them
 * with close.
 */
#include <uabase/uafileengine.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opcua_file.h>
#include <opcua_platform.h>
#include <opcua_statuscodes.h>
#include <uabase/uastring.h>

namespace
{
const OpcUa_UInt32 TraceError = OPCUA_TRACE_LEVEL_ERROR;
const OpcUa_UInt32 TraceWarning = OPCUA_TRACE_LEVEL_WARNING;
const size_t MaxPathBytes = 4096;

// A null or empty path becomes "", which system calls such as unlink, mkdir and stat refuse with
// ENOENT.
std::string local(const UaUtf16String& path)
{
    if (path.isNull() || path.isEmpty())
        return std::string();
    return std::string(path.toUaString().utf8Text());
}

UaUtf16String fromLocal(const char* text)
{
    return UaUtf16String(text);
}

// strerror_r has two forms: the GNU one returns the text, which need not be in the buffer, while
// the POSIX one fills the buffer and returns a status. Callers must therefore use the returned
// pointer, not the buffer.
const char* errorText(int error, char* buffer, size_t size)
{
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(error, buffer, size);
#else
    if (strerror_r(error, buffer, size) != 0)
        snprintf(buffer, size, "error %d", error);
    return buffer;
#endif
}

// The message, then the reason of the failure.
void traceFailure(const char* message)
{
    // Read before anything else, because tracing may itself change errno; it is set back at the
    // end for the caller.
    int error = errno;
    char buffer[256];
    OpcUa_Trace_Imp(TraceError, "%s", message);
    OpcUa_Trace_Imp(TraceError, "Error code: %s\n", errorText(error, buffer, sizeof(buffer)));
    errno = error;
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}
} // namespace

bool UaFileEngine::remove(const UaUtf16String& file)
{
    if (unlink(local(file).c_str()) == 0)
        return true;
    traceFailure("Could not remove the file !!!\n");
    return false;
}

bool UaFileEngine::copy(const UaUtf16String& source, const UaUtf16String& target)
{
    // The source must be a regular file; it is copied in chunks into a temporary beside the target,
    // which then replaces the target in one step, so a failed copy leaves an existing target as it was.
    int error = 0;
    OpcUa_StatusCode status =
        OpcUa_P_File_CopyAtomic(local(source).c_str(), local(target).c_str(), OPCUA_P_FILE_MODE_KEEP, &error);
    if (OpcUa_IsGood(status))
        return true;
    // The copy reports its error through a variable, and traceFailure reads errno, so it is
    // carried over first.
    errno = error;
    if (status == OpcUa_BadNotFound || status == OpcUa_BadNotSupported)
        traceFailure("Could not open source file !!!\n");
    else if (status == OpcUa_BadDeviceFailure)
        traceFailure("Writing to destination file failed !!!\n");
    else
        traceFailure("Could not open destination file !!!\n");
    return false;
}

bool UaFileEngine::rename(const UaUtf16String& source, const UaUtf16String& target)
{
    std::string to = local(target);
    // The system's rename would silently replace an existing file, so a taken target name is
    // refused beforehand.
    if (access(to.c_str(), F_OK) == 0)
    {
        OpcUa_Trace_Imp(TraceError, "Destination already exists!\n");
        return false;
    }
    if (::rename(local(source).c_str(), to.c_str()) == 0)
        return true;
    traceFailure("Could not rename the file!\n");
    return false;
}

bool UaFileEngine::link(const UaUtf16String& source, const UaUtf16String& target)
{
    if (::link(local(source).c_str(), local(target).c_str()) == 0)
        return true;
    traceFailure("Could not create a hard link to the file !!!\n");
    return false;
}

bool UaFileEngine::makeDirectory(const UaUtf16String& path)
{
    // Not writable for others: settings and certificate folders are made with it.
    if (mkdir(local(path).c_str(), 0755) == 0)
        return true;
    traceFailure("Could not create the directory !!!\n");
    return false;
}

bool UaFileEngine::removeDirectory(const UaUtf16String& path)
{
    if (rmdir(local(path).c_str()) == 0)
        return true;
    traceFailure("Could not remove the directory !!!\n");
    return false;
}

bool UaFileEngine::isRelativePath(const UaUtf16String& path)
{
    // Only a leading '/' makes a path absolute; an empty path counts as relative.
    return !(path.length() > 0 && path.at(0) == '/');
}

bool UaFileEngine::changeDirectory(const UaUtf16String& path)
{
    if (chdir(local(path).c_str()) == 0)
        return true;
    traceFailure("Could not change the directory !!!\n");
    return false;
}

bool UaFileEngine::createFile(const UaUtf16String& folder, const UaUtf16String& name)
{
    std::string path = local(folder) + "/" + local(name);
    // O_EXCL makes the call fail when the name is already taken, so an existing file is never
    // opened or changed. The mode 0644 is further reduced by the process's umask.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        traceFailure("Could not open file !!!\n");
        return false;
    }
    ::close(fd);
    return true;
}

bool UaFileEngine::exists(const UaUtf16String& path)
{
    // Symbolic links are followed, so a link whose target is gone counts as missing.
    return access(local(path).c_str(), F_OK) == 0;
}

FILE* UaFileEngine::openFile(const UaUtf16String& path, const char* mode)
{
    if (!mode)
        return nullptr;
    std::string stdioMode;
    for (const char* p = mode; *p; ++p)
    {
        // 't' is no standard mode letter, so it is dropped: "r+t" opens as "r+".
        if (*p != 't')
            stdioMode += *p;
    }
    return fopen(local(path).c_str(), stdioMode.c_str());
}

size_t UaFileEngine::write(const void* data, size_t size, size_t count, FILE* stream)
{
    // The result counts whole elements, not bytes; UaFile passes an element size of 1 so that both
    // are the same.
    return stream && data ? fwrite(data, size, count, stream) : 0;
}

size_t UaFileEngine::read(void* data, size_t size, size_t count, FILE* stream)
{
    return stream && data ? fread(data, size, count, stream) : 0;
}

OpcUa_Int64 UaFileEngine::readLine(char* buffer, int size, FILE* stream)
{
    if (!stream || !buffer || size <= 0)
        return -1;
    // At most size - 1 characters are read and the newline is kept: "ab" and a newline give 3. End
    // of file and a read error both give -1.
    if (!fgets(buffer, size, stream))
        return -1;
    return static_cast<OpcUa_Int64>(strlen(buffer));
}

OpcUa_Int64 UaFileEngine::position(FILE* stream)
{
    return stream ? static_cast<OpcUa_Int64>(ftello(stream)) : -1;
}

bool UaFileEngine::seek(OpcUa_Int64 offset, FILE* stream, int whence)
{
    return stream && fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

bool UaFileEngine::flush(FILE* stream)
{
    return stream && fflush(stream) == 0;
}

bool UaFileEngine::close(FILE* stream)
{
    // The stream must not be used again even when this gives false, since fclose releases it
    // either way.
    return stream && fclose(stream) == 0;
}

OpcUa_Int64 UaFileEngine::fileSize(const UaUtf16String& path)
{
    std::string name = local(path);
    struct stat info;
    // Only regular files: opening a pipe or a device to measure it could block or mislead.
    if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    FILE* pFile = fopen(name.c_str(), "rb");
    if (!pFile)
        return -1;
    OpcUa_Int64 size = -1;
    if (fseeko(pFile, 0, SEEK_END) == 0)
        size = static_cast<OpcUa_Int64>(ftello(pFile));
    fclose(pFile);
    return size;
}

UaUtf16String UaFileEngine::canonicalPath(const UaUtf16String& path)
{
    // With a null buffer realpath allocates the result, which is freed below after conversion. The
    // path must exist, as links and ".." are resolved on disk.
    char* resolved = realpath(local(path).c_str(), nullptr);
    if (!resolved)
    {
        traceFailure("Could not canonicalize the given path !!!\n");
        return UaUtf16String("");
    }
    UaUtf16String result = fromLocal(resolved);
    free(resolved);
    return result;
}

UaUtf16StringList UaFileEngine::entryList(const UaUtf16String& path, int filters, int sort)
{
    UaUtf16StringList list(0);
    std::string folder = local(path);
    DIR* pDir = opendir(folder.c_str());
    if (!pDir)
    {
        traceFailure("Opendir failed !!!\n");
        return list;
    }
    // The low two bits choose the type: 1 keeps folders, 2 keeps regular files, 0 and 3 keep both
    // and other kinds. The higher bits narrow further, so 0x12 means regular files and 0x11 means
    // folders without "." and "..".
    const int typeFilter = filters & 0x3;
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    while (const dirent* pEntry = readdir(pDir))
    {
        std::string full = prefix + pEntry->d_name;
        if (full.size() >= MaxPathBytes)
            continue;
        if ((filters & 0x10) && isDotOrDotDot(pEntry->d_name))
            continue;
        struct stat info;
        // stat follows links, so a link to a folder passes the folder filter.
        if (stat(full.c_str(), &info) != 0)
        {
            // One entry that cannot be read (a dangling link, say) is left out; the rest stays.
            traceFailure("Could not fill the struct !!!\n");
            continue;
        }
        if (typeFilter == 1 && !S_ISDIR(info.st_mode))
            continue;
        if (typeFilter == 2 && !S_ISREG(info.st_mode))
            continue;
        // One readable bit for owner, group or others is enough; whether this process may read the
        // entry is not asked. The write and execute filters work alike.
        if ((filters & 0x20) && !(info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)))
            continue;
        if ((filters & 0x40) && !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
            continue;
        if ((filters & 0x80) && !(info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
            continue;
        // The list holds the folder joined with the name, not the bare name.
        list.append(fromLocal(full.c_str()));
    }
    closedir(pDir);
    // Values 0, 2 and 4 leave the order in which readdir delivered the entries; an unknown value
    // does too, with a warning.
    switch (sort)
    {
    case 1:
        list.sort(true, false);
        break;
    case 0:
    case 2:
    case 4:
        break;
    default:
        OpcUa_Trace_Imp(TraceWarning, "UaFileEngine::entryList: Invalid or unknown sort!!!");
        break;
    }
    return list;
}

int UaFileEngine::entryCount(const UaUtf16String& path)
{
    dirent** ppEntries = nullptr;
    // No filter is given, so "." and ".." are counted where the file system lists them: an empty
    // folder usually gives 2.
    int count = scandir(local(path).c_str(), &ppEntries, nullptr, alphasort);
    if (count < 0)
    {
        traceFailure("Could not scan the directory !!!\n");
        return -1;
    }
    // scandir allocates each entry and the array separately, so both are freed.
    for (int i = 0; i < count; ++i)
        free(ppEntries[i]);
    free(ppEntries);
    return count;
}

UaUtf16String UaFileEngine::homePath()
{
    const char* home = getenv("HOME");
    if (!home || strlen(home) >= MaxPathBytes)
        return UaUtf16String("");
    return fromLocal(home);
}

UaUtf16String UaFileEngine::userConfigPath()
{
    const char* home = getenv("HOME");
    // The 8 is the length of "/.config", so the joined path stays below MaxPathBytes.
    std::string path = (home && strlen(home) < MaxPathBytes - 8) ? home : "";
    path += "/.config";
    return fromLocal(path.c_str());
}

UaUtf16String UaFileEngine::systemConfigPath()
{
    return fromLocal("/etc");
}

UaAbstractFileEngine* fileEngine()
{
    // One engine serves the whole process and is made on first use; callers must not delete the
    // pointer.
    static UaFileEngine s_engine;
    return &s_engine;
}

// Nothing to release: the engine is a static object that ends with the process.
void deleteFileEngine()
{
}

int getLastErrorNumber()
{
    // errno belongs to the calling thread, so ask on the thread where the operation failed and
    // before further calls.
    return errno;
}

void setLastErrorNumber(int value)
{
    errno = value;
}
