/* Atomic replacement of files and reading of regular files only. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "opcua_file.h"
#include "opcua_statuscodes.h"

/* Saves a file by filling a temporary beside the target, syncing it and renaming it over the
   target, so that a reader opening the path finds either the old content or the complete new one.
   Staging and copying share one path: resolve symbolic links, create the temporary, write, then
   sync and close; the commit step does the rename and syncs the folder. A caller may stage first
   and later commit or discard, and it keeps ownership of the temporary's name string throughout.
   Regular files can also be read whole into memory under a length limit. Failures come back as a
   status code, with the matching errno value in an optional output. */
static OpcUa_StatusCode opcua_file_fail(int* pErrno, int error, OpcUa_StatusCode status)
{
    if (pErrno != NULL)
    {
        *pErrno = error;
    }
    return status;
}

/* Loops because write() may take fewer bytes than offered. Returns 0, or -1 with errno set for the
   caller to read at once. A length of 0 returns 0 without touching data, so a NULL pointer is fine
   then. */
static int opcua_file_write_all(int fd, const unsigned char* data, size_t length)
{
    size_t done = 0;
    while (done < length)
    {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            /* A return of 0 sets no errno. Without a value here the caller could copy a stale 0
               into its error variable and treat the short file as complete. */
            if (n == 0)
            {
                errno = ENOSPC;
            }
            return -1;
        }
        done += (size_t)n;
    }
    return 0;
}

/* Best effort: the rename has already taken effect when this runs, so no result is handed back. */
static void opcua_file_sync_folder(const char* folder)
{
    /* Makes the rename itself durable; file systems without folder sync are accepted as they are. */
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        (void)fsync(fd);
        close(fd);
    }
}

OpcUa_StatusCode OpcUa_P_File_WriteAtomic(const OpcUa_CharA* sPath, const OpcUa_Void* pData, size_t uLength,
                                          OpcUa_UInt32 uMode, int* pErrno)
{
    /* The addresses of the two parameters serve as arrays of one element. */
    return OpcUa_P_File_WriteAtomicParts(sPath, &pData, &uLength, 1, uMode, pErrno);
}

OpcUa_StatusCode OpcUa_P_File_WriteAtomicParts(const OpcUa_CharA* sPath, const OpcUa_Void* const* ppParts,
                                               const size_t* pLengths, size_t uCount, OpcUa_UInt32 uMode, int* pErrno)
{
    char* temp = NULL;
    OpcUa_StatusCode status = OpcUa_P_File_Stage(sPath, ppParts, pLengths, uCount, uMode, &temp, pErrno);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    status = OpcUa_P_File_Commit(temp, sPath, pErrno);
    /* Commit moves or removes the file but never frees the name, so the string is released here on
       both outcomes. */
    free(temp);
    return status;
}

/* The file a save of sPath replaces: sPath itself, or the end of the chain of symbolic links it
 * names (a relative link counts from its own folder), so that the link stays and its target gets
 * the new content. A missing end is where a new file goes. Returns a new string (free() it). */
static OpcUa_StatusCode opcua_file_resolve(const OpcUa_CharA* sPath, char** psResolved, int* pErrno)
{
    enum { MaxLinks = 40 };
    char* path = strdup(sPath);
    int hops;

    if (path == NULL)
    {
        return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
    }
    /* The path is looked at 41 times, so a chain of 40 links still resolves. A 41st link ends the
       loop with ELOOP, which also stops links that point at each other. */
    for (hops = 0; hops <= MaxLinks; hops++)
    {
        struct stat info;
        char* target;
        char* next;
        const char* slash;
        size_t folder;
        ssize_t n;

        /* Any lstat() failure ends the walk as a success, not just a missing file. A real problem
           such as a denied folder then shows up when the temporary is created or renamed. */
        if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode))
        {
            *psResolved = path;
            return OpcUa_Good;
        }
        target = malloc(PATH_MAX + 1);
        if (target == NULL)
        {
            free(path);
            return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
        }
        n = readlink(path, target, PATH_MAX);
        /* readlink() cuts a long target silently, so a result that fills all PATH_MAX bytes may be
           incomplete and is refused. */
        if (n <= 0 || n >= PATH_MAX)
        {
            int error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
            free(target);
            free(path);
            return opcua_file_fail(pErrno, error, OpcUa_BadInvalidArgument);
        }
        /* readlink() adds no terminator; the buffer has one byte more than it was told about for
           this. */
        target[n] = '\0';
        slash = strrchr(path, '/');
        /* Number of leading bytes of path to keep, slash included. For "a/b/link" pointing to
           "../x" it is 4, giving "a/b/../x". An absolute target, or a path without a slash, keeps
           nothing. */
        folder = (target[0] == '/' || slash == NULL) ? 0 : (size_t)(slash - path) + 1;
        next = malloc(folder + (size_t)n + 1);
        if (next == NULL)
        {
            free(target);
            free(path);
            return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
        }
        memcpy(next, path, folder);
        memcpy(next + folder, target, (size_t)n + 1);
        free(target);
        free(path);
        path = next;
    }
    free(path);
    return opcua_file_fail(pErrno, ELOOP, OpcUa_BadInvalidArgument);
}

/* The longest file name the folder of sPath takes (a file system may take fewer than NAME_MAX). */
static size_t opcua_file_name_max(const OpcUa_CharA* sPath, size_t uFolder)
{
    /* Stays -1 if the allocation fails. pathconf() also gives -1 on an error or when there is no
       fixed limit, and all these cases fall back to NAME_MAX. */
    long limit = -1;
    /* The two extra bytes leave room for "." when uFolder is 0. */
    char* folder = malloc(uFolder + 2);
    if (folder != NULL)
    {
        if (uFolder == 0)
        {
            strcpy(folder, ".");
        }
        else
        {
            memcpy(folder, sPath, uFolder);
            folder[uFolder] = '\0';
        }
        limit = pathconf(folder, _PC_NAME_MAX);
        free(folder);
    }
    return limit > 0 ? (size_t)limit : (size_t)NAME_MAX;
}

/* Creates "<folder>/.<name>.XXXXXX". The name is cut (at a UTF-8 character) where the temporary's
 * name would pass what the folder takes: a legal final name always saves, and mkostemp keeps the
 * temporary unique. */
OpcUa_StatusCode OpcUa_P_File_CreateTemporary(const OpcUa_CharA* sPath, OpcUa_UInt32 uMode, OpcUa_CharA** psTemporary,
                                              int* pFd, int* pErrno)
{
    static const char suffix[] = ".XXXXXX";
    const char* slash;
    const char* name;
    size_t folder;
    size_t length;
    size_t room;
    char* temp;
    int fd;
    int error;

    if (sPath == NULL || psTemporary == NULL || pFd == NULL)
    {
        return opcua_file_fail(pErrno, EINVAL, OpcUa_BadInvalidArgument);
    }
    slash = strrchr(sPath, '/');
    /* The folder part includes its slash, so "/etc/app.conf" gives 5 and the name starts right
       behind it. */
    folder = slash == NULL ? 0 : (size_t)(slash - sPath) + 1;
    name = sPath + folder;
    length = strlen(name);
    room = opcua_file_name_max(sPath, folder);
    /* sizeof(suffix) is 8, seven characters plus the terminator, whose place counts for the
       leading dot. With a limit of 255 the name may keep 247 bytes: 1 + 247 + 7 = 255. */
    room = room > sizeof(suffix) ? room - sizeof(suffix) : 0; /* less the dot and ".XXXXXX" */
    if (length > room)
    {
        length = room;
        /* name[length] is the first byte dropped. If it is a UTF-8 continuation byte (10xxxxxx),
           the cut falls inside a character, so it moves back to that character's first byte. A
           three-byte character at 246 to 248 with room for 247 leaves a length of 246. */
        while (length > 0 && ((unsigned char)name[length] & 0xC0u) == 0x80u)
        {
            length--;
        }
    }
    temp = malloc(folder + 1 + length + sizeof(suffix));
    if (temp == NULL)
    {
        return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
    }
    memcpy(temp, sPath, folder);
    temp[folder] = '.';
    memcpy(temp + folder + 1, name, length);
    memcpy(temp + folder + 1 + length, suffix, sizeof(suffix));

    /* Replaces the X characters in temp itself, so from here temp holds the real file name needed
       for rename or unlink. */
    fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        free(temp);
        return opcua_file_fail(pErrno, error, OpcUa_BadResourceUnavailable);
    }
    /* mkostemp() creates the file with access for its owner only. fchmod() sets the exact mode, as
       the umask does not apply to it. */
    if (fchmod(fd, (mode_t)uMode) != 0)
    {
        /* Saved first, because close(), unlink() and free() may change errno. */
        error = errno;
        close(fd);
        unlink(temp);
        free(temp);
        return opcua_file_fail(pErrno, error, OpcUa_BadResourceUnavailable);
    }
    *psTemporary = temp;
    *pFd = fd;
    return OpcUa_Good;
}

/* A temporary beside sPath (same file system) with the mode the new file gets. */
static OpcUa_StatusCode opcua_file_create_temp_at(const OpcUa_CharA* sPath, OpcUa_UInt32 uMode, char** psTemp, int* pFd,
                                                  int* pErrno)
{
    struct stat old;
    if (stat(sPath, &old) == 0)
    {
        /* A rename would replace a device or FIFO with a plain file, so an existing target that is
           not a regular file is refused before anything is created. */
        if (!S_ISREG(old.st_mode))
        {
            return opcua_file_fail(pErrno, S_ISDIR(old.st_mode) ? EISDIR : EINVAL, OpcUa_BadInvalidArgument);
        }
        if (uMode == OPCUA_P_FILE_MODE_KEEP)
        {
            /* Drops the file type bits and keeps the permission bits: 0100640 becomes 0640. */
            uMode = (OpcUa_UInt32)(old.st_mode & 07777);
        }
    }
    /* Still set when there was no existing file to take a mode from. */
    if (uMode == OPCUA_P_FILE_MODE_KEEP)
    {
        uMode = 0644u;
    }
    return OpcUa_P_File_CreateTemporary(sPath, uMode, psTemp, pFd, pErrno);
}

/* The same beside the file a save of sPath replaces (through its symbolic links). */
static OpcUa_StatusCode opcua_file_create_temp(const OpcUa_CharA* sPath, OpcUa_UInt32 uMode, char** psTemp, int* pFd,
                                               int* pErrno)
{
    char* target = NULL;
    OpcUa_StatusCode status = opcua_file_resolve(sPath, &target, pErrno);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    status = opcua_file_create_temp_at(target, uMode, psTemp, pFd, pErrno);
    free(target);
    return status;
}

/* Syncs and closes a filled temporary; on an earlier error (or a failing sync/close) removes it. */
static OpcUa_StatusCode opcua_file_finish_temp(int fd, char* temp, int error, OpcUa_CharA** psTemporary, int* pErrno)
{
    /* The data must reach the disk before the rename; otherwise a crash could leave the final name
       on an empty or partial file. After an earlier error the file is thrown away, so no sync is
       needed. */
    if (error == 0 && fsync(fd) != 0)
    {
        error = errno;
    }
    /* Runs even after an error so that the descriptor is always released, but the first error is
       the one reported. */
    if (close(fd) != 0 && error == 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        unlink(temp);
        free(temp);
        return opcua_file_fail(pErrno, error, OpcUa_BadResourceUnavailable);
    }
    *psTemporary = temp;
    return opcua_file_fail(pErrno, 0, OpcUa_Good);
}

/* On success the caller owns the string in *psTemporary and passes it to Commit or Discard before
   freeing it. On failure no temporary is left to clean up. A uCount of 0 stages an empty file. */
OpcUa_StatusCode OpcUa_P_File_Stage(const OpcUa_CharA* sPath, const OpcUa_Void* const* ppParts, const size_t* pLengths,
                                    size_t uCount, OpcUa_UInt32 uMode, OpcUa_CharA** psTemporary, int* pErrno)
{
    char* temp = NULL;
    int fd = -1;
    int error = 0;
    size_t part;
    OpcUa_StatusCode status;

    if (psTemporary == NULL || sPath == NULL || sPath[0] == '\0' || (uCount > 0 && (ppParts == NULL || pLengths == NULL)))
    {
        return opcua_file_fail(pErrno, EINVAL, OpcUa_BadInvalidArgument);
    }
    *psTemporary = NULL;
    /* All parts are checked before the temporary exists, so bad input leaves nothing on disk. A
       NULL part is allowed when its length is 0. */
    for (part = 0; part < uCount; part++)
    {
        if (ppParts[part] == NULL && pLengths[part] > 0)
        {
            return opcua_file_fail(pErrno, EINVAL, OpcUa_BadInvalidArgument);
        }
    }
    status = opcua_file_create_temp(sPath, uMode, &temp, &fd, pErrno);
    if (OpcUa_IsBad(status))
    {
        return status;
    }
    for (part = 0; error == 0 && part < uCount; part++)
    {
        if (opcua_file_write_all(fd, ppParts[part], pLengths[part]) != 0)
        {
            error = errno;
        }
    }
    /* Takes over fd and temp in both cases: after a write error it closes the descriptor, removes
       the file and frees the name. */
    return opcua_file_finish_temp(fd, temp, error, psTemporary, pErrno);
}

/* The status tells the sides apart: BadNotFound or BadNotSupported concern the source, while
   BadDeviceFailure covers reading, writing and replacing once the temporary exists. */
OpcUa_StatusCode OpcUa_P_File_CopyAtomic(const OpcUa_CharA* sSource, const OpcUa_CharA* sPath, OpcUa_UInt32 uMode,
                                         int* pErrno)
{
    enum { ChunkSize = 65536 };
    struct stat info;
    unsigned char* chunk;
    char* temp = NULL;
    char* staged = NULL;
    int source;
    int fd = -1;
    int error = 0;
    OpcUa_StatusCode status;

    if (sSource == NULL || sPath == NULL || sPath[0] == '\0')
    {
        return opcua_file_fail(pErrno, EINVAL, OpcUa_BadInvalidArgument);
    }
    /* Non-blocking: opening a FIFO for reading would otherwise wait for a writer. */
    source = open(sSource, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source < 0)
    {
        return opcua_file_fail(pErrno, errno, OpcUa_BadNotFound);
    }
    /* Checks the opened descriptor rather than the path, so the file examined is the one that gets
       read. */
    if (fstat(source, &info) != 0)
    {
        error = errno;
        close(source);
        return opcua_file_fail(pErrno, error, OpcUa_BadNotSupported);
    }
    if (!S_ISREG(info.st_mode))
    {
        close(source);
        return opcua_file_fail(pErrno, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, OpcUa_BadNotSupported);
    }
    /* Allocated before the temporary is created, so running out of memory here leaves no file to
       remove. */
    chunk = malloc(ChunkSize);
    if (chunk == NULL)
    {
        close(source);
        return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
    }
    status = opcua_file_create_temp(sPath, uMode, &temp, &fd, pErrno);
    if (OpcUa_IsBad(status))
    {
        free(chunk);
        close(source);
        return status;
    }
    /* Until the end of the source, not up to its size: a file may grow or report no size. */
    for (;;)
    {
        ssize_t n = read(source, chunk, ChunkSize);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            error = errno;
            break;
        }
        if (n == 0)
        {
            break;
        }
        if (opcua_file_write_all(fd, chunk, (size_t)n) != 0)
        {
            error = errno;
            break;
        }
    }
    free(chunk);
    close(source);
    /* From here on a failure is one of the data or of replacing the target. */
    status = opcua_file_finish_temp(fd, temp, error, &staged, pErrno);
    if (OpcUa_IsBad(status))
    {
        /* The temporary and its name are already gone, and pErrno keeps the precise cause. */
        return OpcUa_BadDeviceFailure;
    }
    status = OpcUa_P_File_Commit(staged, sPath, pErrno);
    free(staged);
    return OpcUa_IsBad(status) ? OpcUa_BadDeviceFailure : status;
}

/* Once the arguments pass the NULL check, the temporary file is gone from its old name on return,
   either renamed or removed. The string stays with the caller. */
OpcUa_StatusCode OpcUa_P_File_Commit(const OpcUa_CharA* sTemporary, const OpcUa_CharA* sPath, int* pErrno)
{
    char* folder;
    const char* slash;
    int error;
    char* target = NULL;
    OpcUa_StatusCode status;
    if (sTemporary == NULL || sPath == NULL)
    {
        return opcua_file_fail(pErrno, EINVAL, OpcUa_BadInvalidArgument);
    }
    /* A link stays a link: its target is replaced. */
    status = opcua_file_resolve(sPath, &target, pErrno);
    if (OpcUa_IsBad(status))
    {
        unlink(sTemporary);
        return status;
    }
    /* rename() swaps the name in one step, but only within one file system, which is why the
       temporary is created beside the resolved target. */
    if (rename(sTemporary, target) != 0)
    {
        error = errno;
        unlink(sTemporary);
        free(target);
        return opcua_file_fail(pErrno, error, OpcUa_BadResourceUnavailable);
    }
    slash = strrchr(target, '/');
    folder = malloc(strlen(target) + 2);
    /* Lack of memory skips only the folder sync; the file is already replaced, so the result stays
       good. */
    if (folder != NULL)
    {
        if (slash == NULL)
        {
            strcpy(folder, ".");
        }
        else
        {
            /* For "/x" the slash is the first character and must be kept, giving "/". For "/etc/x"
               the length is 4, giving "/etc". */
            size_t length = slash == target ? 1 : (size_t)(slash - target);
            memcpy(folder, target, length);
            folder[length] = '\0';
        }
        opcua_file_sync_folder(folder);
        free(folder);
    }
    free(target);
    return opcua_file_fail(pErrno, 0, OpcUa_Good);
}

/* Removes only the file; the name string is still the caller's to free. */
OpcUa_Void OpcUa_P_File_Discard(const OpcUa_CharA* sTemporary)
{
    if (sTemporary != NULL)
    {
        unlink(sTemporary);
    }
}

OpcUa_Boolean OpcUa_P_File_IsRegular(const OpcUa_CharA* sPath)
{
    struct stat info;
    /* stat() follows links, so a link to a regular file counts. A NULL path or a failed lookup
       gives false. */
    return sPath != NULL && stat(sPath, &info) == 0 && S_ISREG(info.st_mode);
}

/* On success the caller frees *ppData, which is not NULL even for an empty file. The content is
   not terminated, so *pLength is the only guide to its end. On failure after the argument check
   the outputs are NULL and 0. */
OpcUa_StatusCode OpcUa_P_File_ReadRegular(const OpcUa_CharA* sPath, size_t uMaxLength, OpcUa_Byte** ppData,
                                          size_t* pLength, int* pErrno)
{
    struct stat info;
    unsigned char* data;
    size_t capacity;
    size_t done = 0;
    int error;
    int fd;

    if (sPath == NULL || ppData == NULL || pLength == NULL)
    {
        return opcua_file_fail(pErrno, EINVAL, OpcUa_BadInvalidArgument);
    }
    *ppData = NULL;
    *pLength = 0;
    /* Non-blocking: opening a FIFO for reading would otherwise wait for a writer. */
    fd = open(sPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = errno;
        return opcua_file_fail(pErrno, error,
                               error == ENOENT ? OpcUa_BadNotFound : OpcUa_BadResourceUnavailable);
    }
    if (fstat(fd, &info) != 0)
    {
        error = errno;
        close(fd);
        return opcua_file_fail(pErrno, error, OpcUa_BadResourceUnavailable);
    }
    if (!S_ISREG(info.st_mode))
    {
        close(fd);
        return opcua_file_fail(pErrno, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, OpcUa_BadNotSupported);
    }
    /* Refuses an oversized file before allocating memory for it. */
    if ((unsigned long long)info.st_size > uMaxLength)
    {
        close(fd);
        return opcua_file_fail(pErrno, EFBIG, OpcUa_BadEncodingLimitsExceeded);
    }
    capacity = (size_t)info.st_size;
    /* The extra byte keeps the request above zero: malloc(0) may return NULL, which would turn an
       empty file into an out of memory error. */
    data = malloc(capacity + 1);
    if (data == NULL)
    {
        close(fd);
        return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
    }
    for (;;)
    {
        /* The reported size may be short (a /proc file reports 0, a file may grow): once the buffer is
         * full, read on into a probe to the end, and refuse what passes uMaxLength. The probe finds the
         * usual end without growing the buffer. */
        unsigned char probe[4096];
        /* A read of zero bytes into a full buffer would return 0 and look like the end of the
           file, hence the switch to the probe. */
        int full = done == capacity;
        ssize_t n = full ? read(fd, probe, sizeof(probe)) : read(fd, data + done, capacity - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            /* A failed read is no shorter file: nothing is handed out. */
            error = errno;
            close(fd);
            free(data);
            return opcua_file_fail(pErrno, error, OpcUa_BadResourceUnavailable);
        }
        if (n == 0)
        {
            break;
        }
        if (full)
        {
            size_t grown;
            unsigned char* bigger;
            /* done never exceeds uMaxLength, so the subtraction cannot wrap, whereas adding n to
               done could. */
            if ((size_t)n > uMaxLength - done)
            {
                close(fd);
                free(data);
                return opcua_file_fail(pErrno, EFBIG, OpcUa_BadEncodingLimitsExceeded);
            }
            /* A file reporting size 0 goes to 8192 bytes with its first data, and a capacity of
               10000 goes to 20000. Doubling keeps the number of reallocations low. */
            grown = capacity < 4096 ? 8192 : capacity * 2;
            /* Catches a doubling that wrapped around as well as one past the limit. */
            if (grown < capacity || grown > uMaxLength)
            {
                grown = uMaxLength;
            }
            if (grown < done + (size_t)n)
            {
                grown = done + (size_t)n;
            }
            /* Kept in a separate pointer because a failed realloc() leaves the old block
               allocated, and it still has to be freed. */
            bigger = realloc(data, grown + 1);
            if (bigger == NULL)
            {
                close(fd);
                free(data);
                return opcua_file_fail(pErrno, ENOMEM, OpcUa_BadOutOfMemory);
            }
            data = bigger;
            capacity = grown;
            /* The probed bytes are already consumed from the descriptor, so they must be appended
               before the next read. */
            memcpy(data + done, probe, (size_t)n);
        }
        done += (size_t)n;
    }
    close(fd);
    *ppData = data;
    *pLength = done;
    return opcua_file_fail(pErrno, 0, OpcUa_Good);
}
