/*
 * Path helpers and folder operations that reach the file system through the shared object from
 * fileEngine(). Paths arrive as UTF-16 and are taken apart as UTF-8 with '/' as the separator. The
 * constructor turns backslashes into slashes, while the static functions use their argument as it
 * is given.
 */
#include <uabase/uadir.h>

#include <string>

#include <opcua_platform.h>
#include <uabase/uafileengine.h>
#include <uabase/uastring.h>

namespace
{
std::string utf8(const UaUtf16String& text)
{
    if (text.isNull() || text.isEmpty())
        return std::string();
    return std::string(text.toUaString().utf8Text());
}
} // namespace

UaDir::UaDir(const UaUtf16String& path)
    : m_path(cleanPath(path))
{
    // An empty path stands for the current folder.
    if (m_path.isEmpty())
        m_path = UaUtf16String(".");
}

UaUtf16String UaDir::cleanPath(const UaUtf16String& path)
{
    std::string text = utf8(path);
    // Without a backslash the argument itself goes back, so a null text is not rebuilt from an
    // empty string.
    if (text.find('\\') == std::string::npos)
        return path;
    for (char& c : text)
    {
        if (c == '\\')
            c = '/';
    }
    return UaUtf16String(text.c_str());
}

UaUtf16String UaDir::folderOfFile(const UaUtf16String& path)
{
    std::string text = utf8(path);
    size_t slash = text.find_last_of('/');
    // "conf/app.xml" gives "conf"; a bare file name has no folder part and gives a
    // default-constructed text.
    if (slash == std::string::npos)
        return UaUtf16String();
    return UaUtf16String(text.substr(0, slash).c_str());
}

bool UaDir::mkpath(const UaUtf16String& path)
{
    std::string text = utf8(path);
    if (text.empty())
    {
        OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_WARNING, "UaDir::mkpath: Empty or null file name(s)!\n");
        return false;
    }
    UaAbstractFileEngine* pEngine = fileEngine();
    // With a trailing slash only a folder (or a link to one) counts as existing.
    const std::string asFolder = text.back() == '/' ? text : text + "/";
    if (pEngine->exists(UaUtf16String(asFolder.c_str())))
    {
        OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_INFO, "UaDir::mkpath: Path already exists!\n");
        return true;
    }
    if (pEngine->exists(path))
    {
        OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_ERROR, "UaDir::mkpath: Path exists and is no directory!\n");
        return false;
    }
    // The prefix grows by one folder per round and keeps its trailing slash: "/a/b" tries "/a/",
    // then "/a/b/". A relative path starts from nothing.
    std::string prefix = text[0] == '/' ? "/" : "";
    bool result = false;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        // Doubled or trailing slashes give empty parts, which are skipped.
        if (end > start)
        {
            prefix += text.substr(start, end - start);
            prefix += "/";
            UaUtf16String folder(prefix.c_str());
            // Folders already there are left alone, so the result is that of the last folder that
            // was missing.
            if (!pEngine->exists(folder))
                // Another process may have made it in between: that counts as made.
                result = pEngine->makeDirectory(folder) || pEngine->exists(folder);
        }
        start = end + 1;
    }
    return result;
}

UaUtf16StringList UaDir::entryList(const UaUtf16String& path, int filters, int sort)
{
    return fileEngine()->entryList(path, filters, sort);
}

bool UaDir::removeFile(const UaUtf16String& path)
{
    return fileEngine()->remove(path);
}

UaUtf16String UaDir::userConfigPath()
{
    return fileEngine()->userConfigPath();
}

UaUtf16String UaDir::systemConfigPath()
{
    return fileEngine()->systemConfigPath();
}
