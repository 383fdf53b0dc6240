// Reading and writing one named file through the file engine.
#ifndef UAFILE_H
#define UAFILE_H

#include <cstdio>

#include <opcua_platformdefs.h>
#include <uabase/uastring.h>

class UaIODevice
{
public:
    virtual ~UaIODevice() {}
    virtual bool open(int mode) = 0;
    virtual void close() = 0;
    virtual OpcUa_Int64 pos() const = 0;
    virtual bool seek(OpcUa_Int64 offset, int whence) = 0;
    virtual OpcUa_Int64 size() const = 0;
    virtual OpcUa_Int64 read(char* data, OpcUa_Int64 maxSize) = 0;
    virtual OpcUa_Int64 readLine(char* data, OpcUa_Int64 maxSize) = 0;
    virtual OpcUa_Int64 write(const char* data, OpcUa_Int64 size) = 0;
};

class UaFile : public UaIODevice
{
public:
    // Open mode flags.
    enum OpenModeFlag
    {
        ReadOnly = 0x01,
        WriteOnly = 0x02,
        ReadWrite = ReadOnly | WriteOnly,
        Truncate = 0x04,
        Append = 0x08,
        Text = 0x10
    };

    explicit UaFile(const UaString& name);
    ~UaFile() override;

    // Read only: the file must exist. Write without truncate: a missing file is created, an
    // existing one keeps its content (positioned at its start, or at its end with Append).
    bool open(int mode) override;
    void close() override;
    bool isOpen() const { return m_pStream != nullptr; }
    const UaString& fileName() const { return m_name; }

    // -1 or false when the file is not open.
    OpcUa_Int64 pos() const override;
    bool seek(OpcUa_Int64 offset, int whence) override;
    OpcUa_Int64 size() const override;
    OpcUa_Int64 read(char* data, OpcUa_Int64 maxSize) override;
    OpcUa_Int64 readLine(char* data, OpcUa_Int64 maxSize) override;
    OpcUa_Int64 write(const char* data, OpcUa_Int64 size) override;
    bool flush();

private:
    UaFile(const UaFile&) = delete;
    UaFile& operator=(const UaFile&) = delete;

    enum LastOperation
    {
        NoOperation = 0,
        ReadOperation = 1,
        WriteOperation = 2
    };
    // In read-and-write mode the stream is flushed between a write and a read.
    void switchTo(LastOperation operation);

    UaString m_name;
    FILE* m_pStream;
    bool m_readWrite;
    bool m_readable;
    LastOperation m_lastOperation;
};

#endif
