/*
 * A file object over a stdio stream that the engine opens and the object owns. open() turns the
 * mode flags into a stdio mode and records which directions are allowed; reads and writes then go
 * through switchTo, which keeps the stream valid when the direction changes. Without an open
 * stream the operations report -1 or false. close() may be called repeatedly, and the destructor
 * calls it.
 */
#include <uabase/uafile.h>

#include <string>

#include <sys/stat.h>

#include <uabase/uafileengine.h>

namespace
{
UaUtf16String pathOf(const UaString& name)
{
    return UaUtf16String(name.utf8Text());
}
} // namespace

UaFile::UaFile(const UaString& name)
    : m_name(name), m_pStream(nullptr), m_readWrite(false), m_readable(false), m_lastOperation(NoOperation)
{
}

UaFile::~UaFile()
{
    close();
}

bool UaFile::open(int mode)
{
    close();
    UaAbstractFileEngine* pEngine = fileEngine();
    UaUtf16String path = pathOf(m_name);
    const bool read = (mode & ReadOnly) != 0;
    const bool write = (mode & WriteOnly) != 0;
    const bool truncate = (mode & Truncate) != 0;

    std::string stdioMode;
    if (read && write)
    {
        stdioMode = truncate ? "w+" : "r+";
    }
    else if (read)
    {
        // Emptying a file needs write access, so truncation with reading alone is refused.
        if (truncate)
            return false;
        stdioMode = "r";
    }
    else if (write)
    {
        // Stdio's "w" would empty the file, so writing without Truncate uses "r+". That stream
        // could also be read, which is why m_readable is kept to refuse it.
        stdioMode = truncate ? "w" : "r+";
    }
    else
    {
        return false;
    }
    // "r+" does not create a missing file, so one is made here first.
    if (!truncate && write && !pEngine->exists(path))
    {
        // Created only when missing: an existing file is never emptied by the probe.
        FILE* pProbe = pEngine->openFile(path, "w");
        if (!pProbe)
            return false;
        pEngine->close(pProbe);
    }
    stdioMode += (mode & Text) ? "t" : "b";

    m_pStream = pEngine->openFile(path, stdioMode.c_str());
    if (!m_pStream)
        return false;
    // A folder opens for reading on this system, and would then read as an empty file.
    struct stat info;
    if (fstat(fileno(m_pStream), &info) == 0 && S_ISDIR(info.st_mode))
    {
        pEngine->close(m_pStream);
        m_pStream = nullptr;
        return false;
    }
    m_readWrite = read && write;
    m_readable = read;
    m_lastOperation = NoOperation;
    // The position moves to the end once, at opening; a later seek can still lead writes
    // elsewhere.
    if ((mode & Append) && !pEngine->seek(0, m_pStream, SEEK_END))
    {
        close();
        return false;
    }
    return true;
}

void UaFile::close()
{
    if (!m_pStream)
        return;
    fileEngine()->close(m_pStream);
    m_pStream = nullptr;
    m_readWrite = false;
    m_readable = false;
    m_lastOperation = NoOperation;
}

OpcUa_Int64 UaFile::pos() const
{
    return m_pStream ? fileEngine()->position(m_pStream) : -1;
}

bool UaFile::seek(OpcUa_Int64 offset, int whence)
{
    return m_pStream ? fileEngine()->seek(offset, m_pStream, whence) : false;
}

OpcUa_Int64 UaFile::size() const
{
    if (!m_pStream)
        return -1;
    // Buffered writes count too.
    fileEngine()->flush(m_pStream);
    // Measured by path through a separate stream, so the position of this one does not move.
    return fileEngine()->fileSize(pathOf(m_name));
}

void UaFile::switchTo(LastOperation operation)
{
    // Needed only for streams open both ways, and only when a read follows a write or the reverse;
    // the first operation after opening needs no switch.
    if (m_readWrite && m_lastOperation != NoOperation && m_lastOperation != operation)
    {
        flush();
        // A stream that changes direction needs a positioning call in between.
        fileEngine()->seek(0, m_pStream, SEEK_CUR);
    }
    m_lastOperation = operation;
}

OpcUa_Int64 UaFile::read(char* data, OpcUa_Int64 maxSize)
{
    if (!m_pStream || !m_readable || !data || maxSize < 0)
        return -1;
    switchTo(ReadOperation);
    return static_cast<OpcUa_Int64>(fileEngine()->read(data, 1, static_cast<size_t>(maxSize), m_pStream));
}

OpcUa_Int64 UaFile::readLine(char* data, OpcUa_Int64 maxSize)
{
    if (!m_pStream || !m_readable || !data || maxSize <= 0)
        return -1;
    switchTo(ReadOperation);
    // The engine takes an int, so larger buffers are used only up to 2147483647 bytes.
    int size = maxSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(maxSize);
    return fileEngine()->readLine(data, size, m_pStream);
}

OpcUa_Int64 UaFile::write(const char* data, OpcUa_Int64 size)
{
    if (!m_pStream || !data || size < 0)
        return -1;
    switchTo(WriteOperation);
    return static_cast<OpcUa_Int64>(fileEngine()->write(data, 1, static_cast<size_t>(size), m_pStream));
}

bool UaFile::flush()
{
    return m_pStream ? fileEngine()->flush(m_pStream) : false;
}
