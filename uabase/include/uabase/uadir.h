// Folder paths: creating a path, listing a folder, the configuration folders.
#ifndef UADIR_H
#define UADIR_H

#include <uabase/uautf16string.h>

class UaDir
{
public:
    // Filter bits of entryList.
    enum Filter
    {
        Dirs = 0x01,
        Files = 0x02,
        NoDotAndDotDot = 0x10,
        Readable = 0x20,
        Writable = 0x40,
        Executable = 0x80
    };
    // Sort of entryList.
    enum SortFlag
    {
        Unsorted = 0,
        Name = 1 // ascending, ignoring ASCII case
    };

    // Holds the cleaned path, "." for an empty one.
    explicit UaDir(const UaUtf16String& path);
    const UaUtf16String& path() const { return m_path; }

    // Every backslash replaced by "/".
    static UaUtf16String cleanPath(const UaUtf16String& path);
    // The text before the last "/"; empty when there is none.
    static UaUtf16String folderOfFile(const UaUtf16String& path);
    // Creates every missing folder of the path (mode 0755). True when it exists afterwards
    // (an existing path included).
    static bool mkpath(const UaUtf16String& path);
    static UaUtf16StringList entryList(const UaUtf16String& path, int filters, int sort);
    static bool removeFile(const UaUtf16String& path);
    static bool remove(const UaUtf16String& path) { return removeFile(path); }
    static UaUtf16String userConfigPath();
    static UaUtf16String systemConfigPath();

private:
    UaUtf16String m_path;
};

#endif
