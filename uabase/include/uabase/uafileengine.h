// File-system access of the whole program: one process-wide engine behind an abstract interface.
#ifndef UAFILEENGINE_H
#define UAFILEENGINE_H

#include <cstdio>

#include <opcua_platformdefs.h>
#include <uabase/uautf16string.h>

class UaAbstractFileEngine
{
public:
    virtual ~UaAbstractFileEngine() {}

    virtual bool remove(const UaUtf16String& file) = 0;
    virtual bool copy(const UaUtf16String& source, const UaUtf16String& target) = 0;
    // Fails when the target exists.
    virtual bool rename(const UaUtf16String& source, const UaUtf16String& target) = 0;
    // Hard link.
    virtual bool link(const UaUtf16String& source, const UaUtf16String& target) = 0;
    virtual bool makeDirectory(const UaUtf16String& path) = 0;
    virtual bool removeDirectory(const UaUtf16String& path) = 0;
    virtual bool hasFileSystem() const = 0;
    virtual bool isRelativePath(const UaUtf16String& path) = 0;
    virtual bool changeDirectory(const UaUtf16String& path) = 0;
    // Creates folder/name, empty; fails when it exists.
    virtual bool createFile(const UaUtf16String& folder, const UaUtf16String& name) = 0;
    virtual bool exists(const UaUtf16String& path) = 0;
    // A stdio mode ("t" is ignored); null on failure.
    virtual FILE* openFile(const UaUtf16String& path, const char* mode) = 0;
    virtual size_t write(const void* data, size_t size, size_t count, FILE* stream) = 0;
    virtual size_t read(void* data, size_t size, size_t count, FILE* stream) = 0;
    // Length of the line read into buffer (with its line end), -1 at the end or on error.
    virtual OpcUa_Int64 readLine(char* buffer, int size, FILE* stream) = 0;
    virtual OpcUa_Int64 position(FILE* stream) = 0;
    // False (position unchanged) when the stream cannot be moved there.
    virtual bool seek(OpcUa_Int64 offset, FILE* stream, int whence) = 0;
    virtual bool flush(FILE* stream) = 0;
    virtual bool close(FILE* stream) = 0;
    // Size in bytes of a regular file, -1 when it cannot be read.
    virtual OpcUa_Int64 fileSize(const UaUtf16String& path) = 0;
    // Absolute path with links resolved; empty on failure.
    virtual UaUtf16String canonicalPath(const UaUtf16String& path) = 0;
    // Full paths of the folder's entries (filters and sort: see UaDir).
    virtual UaUtf16StringList entryList(const UaUtf16String& path, int filters, int sort) = 0;
    virtual int entryCount(const UaUtf16String& path) = 0;
    virtual UaUtf16String homePath() = 0;
    virtual UaUtf16String userConfigPath() = 0;
    virtual UaUtf16String systemConfigPath() = 0;
};

// POSIX implementation; each failure writes a stack trace line.
class UaFileEngine : public UaAbstractFileEngine
{
public:
    bool remove(const UaUtf16String& file) override;
    bool copy(const UaUtf16String& source, const UaUtf16String& target) override;
    bool rename(const UaUtf16String& source, const UaUtf16String& target) override;
    bool link(const UaUtf16String& source, const UaUtf16String& target) override;
    // Made with mode 0755.
    bool makeDirectory(const UaUtf16String& path) override;
    bool removeDirectory(const UaUtf16String& path) override;
    bool hasFileSystem() const override { return true; }
    bool isRelativePath(const UaUtf16String& path) override;
    bool changeDirectory(const UaUtf16String& path) override;
    bool createFile(const UaUtf16String& folder, const UaUtf16String& name) override;
    bool exists(const UaUtf16String& path) override;
    FILE* openFile(const UaUtf16String& path, const char* mode) override;
    size_t write(const void* data, size_t size, size_t count, FILE* stream) override;
    size_t read(void* data, size_t size, size_t count, FILE* stream) override;
    OpcUa_Int64 readLine(char* buffer, int size, FILE* stream) override;
    OpcUa_Int64 position(FILE* stream) override;
    bool seek(OpcUa_Int64 offset, FILE* stream, int whence) override;
    bool flush(FILE* stream) override;
    bool close(FILE* stream) override;
    OpcUa_Int64 fileSize(const UaUtf16String& path) override;
    UaUtf16String canonicalPath(const UaUtf16String& path) override;
    UaUtf16StringList entryList(const UaUtf16String& path, int filters, int sort) override;
    int entryCount(const UaUtf16String& path) override;
    UaUtf16String homePath() override;
    UaUtf16String userConfigPath() override;
    UaUtf16String systemConfigPath() override;
};

// The process-wide engine. It has no state and lives as long as the process, so a thread that
// still uses it while the stack is released is safe.
UaAbstractFileEngine* fileEngine();
// Kept for the stack's release; the engine holds nothing to free.
void deleteFileEngine();

// The calling thread's last error number (errno).
int getLastErrorNumber();
void setLastErrorNumber(int value);

#endif
