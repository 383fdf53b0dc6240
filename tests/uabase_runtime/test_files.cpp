// File engine, UaFile and UaDir.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <dirent.h>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <uabase/uadir.h>
#include <uabase/uafile.h>
#include <uabase/uafileengine.h>
#include <uabase/uastring.h>
#include <uabase/uautf16string.h>
#include "trace_fixture.h"

namespace
{
// Converts by way of UaString, so expectations compare UTF-8 bytes with plain literals; the
// non-ASCII names in PathsKeepEveryCharacter depend on nothing being lost here.
std::string utf8(const UaUtf16String& text)
{
    return text.toUaString().utf8Text();
}

// Keeps the order of the list, so a comparison with an expected vector checks the sorting as well
// as the contents.
std::vector<std::string> names(const UaUtf16StringList& list)
{
    std::vector<std::string> result;
    for (OpcUa_Int32 i = 0; i < list.count(); ++i)
        result.push_back(utf8(list.at(i)));
    return result;
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
// 0100644 becomes 0644. A failed stat gives 0, the same value as a file with no permissions at
// all, so a test must not take 0 as proof that the file exists.
mode_t modeOf(const std::string& file)
{
    struct stat info;
    return stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs with a umask of 0, so the modes the code asks for show unchanged.
class NoUmask
{
public:
    // umask() returns the mask it replaces, so this one call both sets the new mask and saves the
    // old one.
    NoUmask() : m_old(umask(0)) {}
    // The mask belongs to the whole process. Restoring it in the destructor also covers a test
    // that a failed ASSERT leaves early; otherwise later tests would create their files under mask
    // 0.
    ~NoUmask() { umask(m_old); }

private:
    mode_t m_old;
};

// Adds path builders for the two string types in play: p() for the UTF-16 paths of the engine and
// UaDir, s() for the UaString that UaFile takes. Both go through path(), so a test can set up a
// file with plain system calls and then reach the same file through the code under test.
class FilesTest : public TempDirTest
{
protected:
    UaUtf16String p(const std::string& name) const { return UaUtf16String(path(name).c_str()); }
    UaString s(const std::string& name) const { return UaString(path(name).c_str()); }
    UaAbstractFileEngine* engine = fileEngine();
};

// ---- UaFile open modes ----------------------------------------------------------------------

TEST_F(FilesTest, OpenModes)
{
    // One row is one life of the same file: absent or holding "abc", opened, perhaps written to,
    // closed, then compared. A position of -1 goes with a failed open, since pos() gives -1 for a
    // file that is not open. An empty content differs from a null one: the file must then exist
    // with no bytes in it.
    struct Case
    {
        const char* title;
        bool existsBefore;
        int mode;
        bool opens;
        const char* write;   // written after opening, when not null
        const char* content; // the file afterwards; null: it does not exist
        OpcUa_Int64 position; // right after opening
    } cases[] = {
        {"read, missing", false, UaFile::ReadOnly, false, nullptr, nullptr, -1},
        {"read", true, UaFile::ReadOnly, true, nullptr, "abc", 0},
        {"read with truncate", true, UaFile::ReadOnly | UaFile::Truncate, false, nullptr, "abc", -1},
        {"write, missing", false, UaFile::WriteOnly, true, nullptr, "", 0},
        {"write keeps content", true, UaFile::WriteOnly, true, "X", "Xbc", 0},
        {"write with truncate", true, UaFile::WriteOnly | UaFile::Truncate, true, "X", "X", 0},
        {"write with append", true, UaFile::WriteOnly | UaFile::Append, true, "de", "abcde", 3},
        {"read and write", true, UaFile::ReadWrite, true, "Z", "Zbc", 0},
        {"read and write, missing", false, UaFile::ReadWrite, true, "new", "new", 0},
        {"read and write with truncate", true, UaFile::ReadWrite | UaFile::Truncate, true, nullptr, "", 0},
        {"read and write with append", true, UaFile::ReadWrite | UaFile::Append, true, "!", "abc!", 3},
        {"text flag", true, UaFile::ReadOnly | UaFile::Text, true, nullptr, "abc", 0},
        {"no direction", true, UaFile::Truncate, false, nullptr, "abc", -1},
        {"nothing", true, 0, false, nullptr, "abc", -1},
    };
    for (const Case& c : cases)
    {
        std::string file = path("f.bin");
        // Clears what the previous row left. The result is ignored because the file may not be
        // there, as in the first row.
        unlink(file.c_str());
        if (c.existsBefore)
            writeFile(file, "abc");
        UaFile f(UaString(file.c_str()));
        EXPECT_EQ(c.opens, f.open(c.mode)) << c.title;
        EXPECT_EQ(c.opens, f.isOpen()) << c.title;
        // Checked before the write, so the append rows show that the position is at the end, 3 for
        // "abc", from the open on and not only after the first write.
        EXPECT_EQ(c.position, f.pos()) << c.title;
        if (c.write)
        {
            EXPECT_EQ(static_cast<OpcUa_Int64>(strlen(c.write)), f.write(c.write, strlen(c.write))) << c.title;
        }
        // Must come before the content check: buffered bytes may reach the disk only on closing,
        // and readFile looks at the file independently of f. Rows whose open failed also pass
        // through here, so close() is exercised on a file that is not open.
        f.close();
        if (c.content)
        {
            EXPECT_EQ(c.content, readFile(file)) << c.title;
        }
        else
        {
            EXPECT_FALSE(exists(file)) << c.title;
        }
    }
}

// C streams want a positioning call between a read and a following write unless the read hit the
// end. The test makes none between readLine and the first write, so it fixes that users of UaFile
// may switch direction freely.
TEST_F(FilesTest, ReadWriteSwitchesDirection)
{
    writeFile(path("f"), "line one\nline two\n");
    UaFile f(s("f"));
    ASSERT_TRUE(f.open(UaFile::ReadWrite));
    EXPECT_EQ(18, f.size());
    char buffer[64];
    // Nine is the eight characters plus the newline; the terminating null is written to the buffer
    // but not counted.
    EXPECT_EQ(9, f.readLine(buffer, sizeof(buffer)));
    EXPECT_STREQ("line one\n", buffer);
    EXPECT_EQ(4, f.write("LINE", 4));
    // 9 bytes read plus 4 written. The position follows what the caller consumed, not how far a
    // buffer may have read ahead in the file.
    EXPECT_EQ(13, f.pos());
    ASSERT_TRUE(f.seek(0, SEEK_SET));
    // Asking for 64 bytes when 18 are left is no failure: the count tells how much arrived. read()
    // is not expected to add a terminator, so the comparison builds its string with an explicit
    // length.
    EXPECT_EQ(18, f.read(buffer, sizeof(buffer)));
    EXPECT_EQ("line one\nLINE two\n", std::string(buffer, 18));
    EXPECT_EQ(-1, f.readLine(buffer, sizeof(buffer))); // at the end
    // The failed readLine left the position at 18, so these three bytes extend the file to 21
    // instead of overwriting anything.
    EXPECT_EQ(3, f.write("end", 3));
    EXPECT_EQ(21, f.size()); // counts what was just written
    f.close();
    EXPECT_EQ("line one\nLINE two\nend", readFile(path("f")));
}

// Pins the failure values callers test for: -1 where a count or position is returned, false where
// only success is reported.
TEST_F(FilesTest, ClosedAndWriteOnlyFilesRefuse)
{
    UaFile closed(s("none"));
    char buffer[8];
    EXPECT_EQ(-1, closed.pos());
    EXPECT_FALSE(closed.seek(0, SEEK_SET));
    EXPECT_EQ(-1, closed.size());
    EXPECT_EQ(-1, closed.read(buffer, 8));
    EXPECT_EQ(-1, closed.readLine(buffer, 8));
    EXPECT_EQ(-1, closed.write("x", 1));
    EXPECT_FALSE(closed.flush());

    UaFile writeOnly(s("w"));
    ASSERT_TRUE(writeOnly.open(UaFile::WriteOnly));
    EXPECT_EQ(-1, writeOnly.read(buffer, 8));
    EXPECT_EQ(-1, writeOnly.readLine(buffer, 8));
    // The file is open for writing here, so it is the null data alone that is refused.
    EXPECT_EQ(-1, writeOnly.write(nullptr, 1));
    EXPECT_TRUE(writeOnly.flush());
}

TEST_F(FilesTest, FailedSeekKeepsThePosition)
{
    writeFile(path("f"), "abcdef");
    UaFile f(s("f"));
    ASSERT_TRUE(f.open(UaFile::ReadOnly));
    ASSERT_TRUE(f.seek(2, SEEK_SET));
    // An absolute offset below zero is impossible; the position must stay at the 2 set before, so
    // a caller can carry on after a refused seek.
    EXPECT_FALSE(f.seek(-10, SEEK_SET));
    EXPECT_EQ(2, f.pos());
    EXPECT_FALSE(f.seek(0, 99)); // no such origin
    EXPECT_EQ(2, f.pos());
    // The engine works on a stream handed in by the caller, and a null stream gives false like any
    // other failed seek.
    EXPECT_FALSE(engine->seek(0, nullptr, SEEK_SET));
}

// ---- engine operations ----------------------------------------------------------------------

TEST_F(FilesTest, CopyRenameLinkRemove)
{
    std::string big(10000, 'q');
    // A null byte in the middle shows that the copy goes by length. One that treated the data as a
    // string would end after 5000 of the 10000 bytes.
    big[5000] = '\0';
    writeFile(path("a"), big);
    EXPECT_TRUE(engine->copy(p("a"), p("b")));
    EXPECT_EQ(big, readFile(path("b")));
    EXPECT_FALSE(engine->copy(p("missing"), p("c")));
    // A missing source must not leave an empty target behind, which a later existence check would
    // take for a finished copy.
    EXPECT_FALSE(exists(path("c")));
    EXPECT_FALSE(engine->copy(p("a"), p("no/such/folder")));
    // A source that cannot be read is a failed copy, not a short one.
    mkdir(path("folder").c_str(), 0755);
    EXPECT_FALSE(engine->copy(p("folder"), p("c")));

    writeFile(path("target"), "keep");
    // The POSIX rename() replaces an existing target without a word. The engine promises the
    // opposite, so both files must keep their contents.
    EXPECT_FALSE(engine->rename(p("a"), p("target")));
    EXPECT_EQ(big, readFile(path("a")));
    EXPECT_EQ("keep", readFile(path("target")));
    EXPECT_TRUE(engine->rename(p("a"), p("moved")));
    EXPECT_FALSE(exists(path("a")));
    EXPECT_FALSE(engine->rename(p("a"), p("again")));

    // A hard link is a second name for the same data, so the content reads the same through it.
    // Linking again fails because the name is now taken.
    EXPECT_TRUE(engine->link(p("moved"), p("hard")));
    EXPECT_EQ(big, readFile(path("hard")));
    EXPECT_FALSE(engine->link(p("moved"), p("hard")));

    // Removing one name leaves the data reachable through the other, which is why "moved" can
    // still be removed afterwards.
    EXPECT_TRUE(engine->remove(p("hard")));
    EXPECT_FALSE(engine->remove(p("hard")));
    EXPECT_TRUE(UaDir::removeFile(p("moved")));
    EXPECT_FALSE(UaDir::remove(p("moved")));
}

// Files in the folder whose names start with "." (where a copy stages its temporary).
std::vector<std::string> hiddenFiles(const std::string& folder)
{
    std::vector<std::string> result;
    // A folder that cannot be opened gives an empty list, the same answer as a folder without
    // hidden files.
    if (DIR* dir = opendir(folder.c_str()))
    {
        // "." and ".." also begin with a dot and are in every listing; without the two comparisons
        // the result could never be empty. Names are copied into strings because readdir may reuse
        // its entry on the next call.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] == '.' && strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                result.push_back(entry->d_name);
        closedir(dir);
    }
    return result;
}

// Copies run in chunks until the end of the source, whatever its size says; a copy that cannot
// write all of it fails and leaves the old target and no temporary behind.
TEST_F(FilesTest, CopyInChunksAndFailureKeepsTheTarget)
{
    // The extra 123 bytes leave a partial last chunk for chunk sizes such as 64 KiB or 1 MiB,
    // which divide 3 MiB evenly.
    std::string big(3 * 1024 * 1024 + 123, '\0');
    // Fills in a varying pattern: the first bytes are 0, then 989 cut to 221, then 1979 cut to
    // 187. Only bits 3 to 10 of the product reach the char, so the pattern repeats every 2048
    // bytes; data shifted by any other distance does not match.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    writeFile(path("big"), big);
    ASSERT_TRUE(engine->copy(p("big"), p("copy")));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of three
    // megabytes.
    EXPECT_TRUE(readFile(path("copy")) == big);

    // A file that reports no size (as the kernel's own files do) is copied in full.
    ASSERT_TRUE(engine->copy(UaUtf16String("/proc/self/status"), p("status")));
    // The rest of this file varies from run to run, so only its start is checked. On an empty copy
    // find() gives npos and the check fails.
    EXPECT_EQ(0u, readFile(path("status")).find("Name:"));

    // A FIFO is refused without waiting for a writer.
    ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0600));
    EXPECT_FALSE(engine->copy(p("fifo"), p("copy")));
    // The target still holds the earlier good copy, so this also shows that a refused source does
    // not truncate an existing target.
    EXPECT_TRUE(readFile(path("copy")) == big);

    // A read error is no end of file: the process's own memory file fails its first read.
    EXPECT_FALSE(engine->copy(UaUtf16String("/proc/self/mem"), p("copy")));
    EXPECT_TRUE(readFile(path("copy")) == big);

    // The disk fills up during the copy: a file may grow to 64 KiB only.
    writeFile(path("target"), "keep");
    {
        struct rlimit old;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
        // Starts from the old limits so that the hard limit stays as it is. Only the soft limit is
        // lowered, and a process may raise that again without privileges.
        struct rlimit small = old;
        small.rlim_cur = 64 * 1024;
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error instead and the copy can report it.
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const bool copied = engine->copy(p("big"), p("target"));
        // The limit and the handler are put back before the result is checked, since both apply to
        // the whole process and would also affect files written by the test framework or by later
        // tests.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(copied);
    }
    EXPECT_EQ("keep", readFile(path("target")));
    // Looks for a leftover of the copy's staging file, which must go away on failure as well as on
    // success.
    EXPECT_TRUE(hiddenFiles(dir).empty());
}

TEST_F(FilesTest, CreateFileExistsSizeAndCanonicalPath)
{
    NoUmask noUmask;
    EXPECT_TRUE(engine->createFile(UaUtf16String(dir.c_str()), UaUtf16String("new")));
    // Under a usual umask of 022 a request for 0666 would come out as 0644 too. With mask 0 only a
    // request for exactly 0644 passes.
    EXPECT_EQ(0644u, modeOf(path("new")));
    EXPECT_FALSE(engine->createFile(UaUtf16String(dir.c_str()), UaUtf16String("new"))); // exclusive
    EXPECT_TRUE(engine->exists(p("new")));
    EXPECT_FALSE(engine->exists(p("old")));
    // An empty file has size 0 while a missing one gives -1, so callers can tell them apart.
    EXPECT_EQ(0, engine->fileSize(p("new")));
    writeFile(path("new"), "12345");
    EXPECT_EQ(5, engine->fileSize(p("new")));
    EXPECT_EQ(-1, engine->fileSize(p("old")));
    EXPECT_EQ(-1, engine->fileSize(UaUtf16String(dir.c_str()))); // a folder has no file size

    ASSERT_EQ(0, symlink(path("new").c_str(), path("link").c_str()));
    // The expected text comes from realpath because the temporary folder may itself lie behind a
    // link. Given a null buffer, realpath allocates the result, hence the free below.
    char* real = realpath(path("new").c_str(), nullptr);
    EXPECT_EQ(real, utf8(engine->canonicalPath(p("link"))));
    free(real);
    EXPECT_EQ("", utf8(engine->canonicalPath(p("old"))));

    EXPECT_TRUE(engine->isRelativePath(UaUtf16String("a/b")));
    EXPECT_TRUE(engine->isRelativePath(UaUtf16String("")));
    EXPECT_FALSE(engine->isRelativePath(UaUtf16String("/a")));
    EXPECT_TRUE(engine->hasFileSystem());
}

TEST_F(FilesTest, ReadLineStopsAtTheEnd)
{
    // The last line has no newline: the reads give 4 for "one" with its newline, 3 for "two" and
    // then -1. The position ends at 4 + 3 = 7, unmoved by the failed read.
    writeFile(path("lines"), "one\ntwo");
    FILE* pStream = engine->openFile(p("lines"), "rt");
    ASSERT_NE(nullptr, pStream);
    char buffer[16];
    EXPECT_EQ(4, engine->readLine(buffer, sizeof(buffer), pStream));
    EXPECT_EQ(3, engine->readLine(buffer, sizeof(buffer), pStream));
    EXPECT_EQ(-1, engine->readLine(buffer, sizeof(buffer), pStream));
    EXPECT_EQ(7, engine->position(pStream));
    EXPECT_TRUE(engine->close(pStream));
    EXPECT_EQ(-1, engine->readLine(buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(-1, engine->position(nullptr));
    EXPECT_FALSE(engine->flush(nullptr));
    EXPECT_FALSE(engine->close(nullptr));
    EXPECT_EQ(nullptr, engine->openFile(p("missing"), "r"));
}

// ---- folders --------------------------------------------------------------------------------

TEST_F(FilesTest, MkpathCreatesEachMissingFolder)
{
    NoUmask noUmask;
    // This folder exists beforehand with another mode, so mkpath has to accept it and create only
    // b and c below it.
    mkdir(path("a").c_str(), 0700);
    EXPECT_TRUE(UaDir::mkpath(p("a/b/c")));
    EXPECT_TRUE(exists(path("a/b/c")));
    // Not writable for others.
    EXPECT_EQ(0755u, modeOf(path("a/b")));
    // With mask 0 a request for 0777 would show up here as 0777, where a umask of 022 would have
    // hidden it.
    EXPECT_EQ(0755u, modeOf(path("a/b/c")));
    EXPECT_TRUE(UaDir::mkpath(p("a/b/c"))); // exists already
    EXPECT_FALSE(UaDir::mkpath(UaUtf16String("")));
    EXPECT_FALSE(UaDir::mkpath(UaUtf16String()));

    // A relative path with an empty piece.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(dir.c_str()));
    bool made = UaDir::mkpath(UaUtf16String("x//y"));
    // The working folder is shared by the whole process, so it is restored before the outcome is
    // checked; the result waits in a variable until then.
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_TRUE(made);
    EXPECT_TRUE(exists(path("x/y")));

    writeFile(path("file"), "");
    EXPECT_FALSE(UaDir::mkpath(p("file/sub")));
    EXPECT_TRUE(engine->removeDirectory(p("x/y")));
    EXPECT_FALSE(engine->removeDirectory(p("x/y")));
    // Unlike mkpath, makeDirectory creates a single level and fails when the folder is already
    // there, as the next call shows.
    EXPECT_TRUE(engine->makeDirectory(p("x/y")));
    EXPECT_FALSE(engine->makeDirectory(p("x/y")));
}

TEST_F(FilesTest, EntryListFiltersAndSorts)
{
    for (const char* name : {"B", "a", "C"})
        writeFile(path(name), name);
    mkdir(path("sub").c_str(), 0755);
    // A link whose target is gone must not hide the other entries.
    ASSERT_EQ(0, symlink(path("gone").c_str(), path("dangling").c_str()));

    // The order a, B, C shows that sorting by name ignores case; plain byte order would give B, C,
    // a.
    EXPECT_EQ((std::vector<std::string>{path("a"), path("B"), path("C")}),
              names(UaDir::entryList(p(""), UaDir::NoDotAndDotDot | UaDir::Files, UaDir::Name)));
    EXPECT_EQ((std::vector<std::string>{path("sub")}),
              names(UaDir::entryList(UaUtf16String(dir.c_str()), UaDir::NoDotAndDotDot | UaDir::Dirs, UaDir::Name)));
    // A filter of 0 leaves nothing out by kind, so "." and ".." appear and folders mix with files.
    // The dangling link is still missing: six of the seven entries.
    std::vector<std::string> all = names(UaDir::entryList(UaUtf16String(dir.c_str()), 0, UaDir::Name));
    EXPECT_EQ((std::vector<std::string>{path("."), path(".."), path("a"), path("B"), path("C"), path("sub")}), all);
    // Other sort values keep the folder's order (or are refused with a trace, order kept).
    EXPECT_EQ(4, UaDir::entryList(UaUtf16String(dir.c_str()), UaDir::NoDotAndDotDot, UaDir::Unsorted).count());
    EXPECT_EQ(4, UaDir::entryList(UaUtf16String(dir.c_str()), UaDir::NoDotAndDotDot, 77).count());

    // Permission filters.
    chmod(path("a").c_str(), 0700);
    // The owner's bits differ from file to file: a has all three, B only read, C none. Readable
    // therefore keeps a and B, while Writable and Executable keep just a.
    chmod(path("B").c_str(), 0400);
    chmod(path("C").c_str(), 0000);
    const int files = UaDir::NoDotAndDotDot | UaDir::Files;
    EXPECT_EQ((std::vector<std::string>{path("a"), path("B")}),
              names(UaDir::entryList(UaUtf16String(dir.c_str()), files | UaDir::Readable, UaDir::Name)));
    EXPECT_EQ((std::vector<std::string>{path("a")}),
              names(UaDir::entryList(UaUtf16String(dir.c_str()), files | UaDir::Writable, UaDir::Name)));
    EXPECT_EQ((std::vector<std::string>{path("a")}),
              names(UaDir::entryList(UaUtf16String(dir.c_str()), files | UaDir::Executable, UaDir::Name)));

    // Counts the raw entries, including the dangling link that entryList drops, hence one more
    // than the six above.
    EXPECT_EQ(7, engine->entryCount(UaUtf16String(dir.c_str()))); // . .. a B C sub dangling
    EXPECT_EQ(-1, engine->entryCount(p("missing")));
    // For a missing folder the list is merely empty, so only entryCount with its -1 tells it from
    // a folder without matches.
    EXPECT_EQ(0, UaDir::entryList(p("missing"), 0, UaDir::Name).count());
}

// Paths are UTF-16 inside and UTF-8 on disk: every character, four-byte ones too, must name the
// same file both ways, or a certificate listed in a folder could not be opened again.
TEST_F(FilesTest, PathsKeepEveryCharacter)
{
    // The last literal is split in two because a hex escape swallows every hex digit after it, and
    // the "b" of "b.der" would otherwise become part of the escape.
    const char* texts[] = {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a\xF0\xA0\x80\x80" "b.der"};
    for (const char* name : texts)
    {
        SCOPED_TRACE(name);
        const std::string folder = std::string(name) + "-dir";
        ASSERT_TRUE(engine->makeDirectory(p(folder)));
        EXPECT_TRUE(exists(path(folder)));
        FILE* f = engine->openFile(p(folder + "/" + name), "w");
        ASSERT_NE(nullptr, f);
        engine->write("x", 1, 1, f);
        engine->close(f);
        EXPECT_EQ("x", readFile(path(folder + "/" + name)));
        EXPECT_TRUE(engine->exists(p(folder + "/" + name)));
        // The listed path must equal the one used to create the file, which takes the name through
        // the conversion in both directions.
        EXPECT_EQ((std::vector<std::string>{path(folder + "/" + name)}),
                  names(UaDir::entryList(p(folder), UaDir::NoDotAndDotDot | UaDir::Files, UaDir::Name)));
        // Copy and rename convert a source and a target each, so the special characters pass
        // through both arguments.
        EXPECT_TRUE(engine->copy(p(folder + "/" + name), p(folder + "/copy")));
        EXPECT_TRUE(engine->rename(p(folder + "/copy"), p(std::string(name) + ".bak")));
        EXPECT_EQ("x", readFile(path(std::string(name) + ".bak")));
    }
}

TEST(UaDirTest, PathTexts)
{
    // The folder is what stands before the last slash, so "/a/b/" gives "/a/b". "/trace.log" gives
    // an empty text, the same as a name with no folder.
    struct Case
    {
        const char* path;
        const char* folder;
    } cases[] = {
        {"dir/sub/trace.log", "dir/sub"},
        {"trace.log", ""},
        {"", ""},
        {"/trace.log", ""},
        {"/a/b/", "/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.folder, utf8(UaDir::folderOfFile(UaUtf16String(c.path)))) << c.path;

    EXPECT_EQ("C:/dir/file", utf8(UaDir::cleanPath(UaUtf16String("C:\\dir\\file"))));
    EXPECT_EQ("a/b", utf8(UaDir::cleanPath(UaUtf16String("a/b"))));
    // An empty path stands for the current folder, and the constructor also turns backslashes into
    // slashes, as cleanPath does.
    EXPECT_EQ(".", utf8(UaDir(UaUtf16String("")).path()));
    EXPECT_EQ("x/y", utf8(UaDir(UaUtf16String("x\\y")).path()));
    EXPECT_EQ("/etc", utf8(UaDir::systemConfigPath()));
}

TEST(UaDirTest, ConfigurationFolders)
{
    const char* saved = getenv("HOME");
    // Copied at once because the pointer from getenv may no longer be valid after setenv or
    // unsetenv.
    std::string home = saved ? saved : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ("/home/someone/.config", utf8(UaDir::userConfigPath()));
    EXPECT_EQ("/home/someone", utf8(fileEngine()->homePath()));
    unsetenv("HOME");
    // With no HOME the home path is empty, so joining it with the folder name leaves a path
    // directly under the root.
    EXPECT_EQ("/.config", utf8(UaDir::userConfigPath()));
    EXPECT_EQ("", utf8(fileEngine()->homePath()));
    // Put back only if it was set at the start; otherwise it stays unset, as it was found.
    if (saved)
        setenv("HOME", home.c_str(), 1);
}

TEST(UaDirTest, ErrorNumberHelpers)
{
    setLastErrorNumber(ERANGE);
    EXPECT_EQ(ERANGE, getLastErrorNumber());
    setLastErrorNumber(0);
    // Reads errno directly to show that the helpers work on the real variable and not on a copy of
    // their own.
    EXPECT_EQ(0, errno);
}
} // namespace

// ---- edge cases and failure returns, one row each ----------------------------------------------

TEST_F(FilesTest, FileEdges)
{
    struct Row
    {
        const char* name;
        // A failed ASSERT inside a row returns from that lambda alone, so the remaining rows still
        // run.
        std::function<void()> run;
    };
    // All rows share one temporary folder, so each uses names of its own; "none" must never be
    // created by any row.
    const Row rows[] = {
        {"read with truncate fails and leaves the file",
         [&] {
             writeFile(path("t"), "abc");
             UaFile f(s("t"));
             EXPECT_FALSE(f.open(UaFile::ReadOnly | UaFile::Truncate));
             EXPECT_EQ("abc", readFile(path("t")));
         }},
        {"write only creates a missing file and keeps an existing one, at its start",
         [&] {
             UaFile missing(s("new"));
             EXPECT_TRUE(missing.open(UaFile::WriteOnly));
             EXPECT_EQ(0, missing.pos());
             missing.close();
             EXPECT_EQ("", readFile(path("new")));
             writeFile(path("old"), "keep");
             UaFile old(s("old"));
             EXPECT_TRUE(old.open(UaFile::WriteOnly));
             EXPECT_EQ(0, old.pos());
             old.close();
             EXPECT_EQ("keep", readFile(path("old")));
         }},
        {"append then write adds to the end",
         [&] {
             writeFile(path("app"), "ab");
             UaFile f(s("app"));
             ASSERT_TRUE(f.open(UaFile::WriteOnly | UaFile::Append));
             EXPECT_EQ(2, f.write("cd", 2));
             f.close();
             EXPECT_EQ("abcd", readFile(path("app")));
         }},
        {"a closed file refuses every operation",
         [&] {
             UaFile f(s("closed"));
             char buffer[4];
             EXPECT_EQ(-1, f.pos());
             EXPECT_FALSE(f.seek(0, SEEK_SET));
             EXPECT_EQ(-1, f.size());
             EXPECT_EQ(-1, f.read(buffer, 4));
             EXPECT_EQ(-1, f.readLine(buffer, 4));
             EXPECT_EQ(-1, f.write("x", 1));
             EXPECT_FALSE(f.flush());
         }},
        {"a write-only file refuses reads",
         [&] {
             UaFile f(s("wo"));
             ASSERT_TRUE(f.open(UaFile::WriteOnly));
             char buffer[4];
             EXPECT_EQ(-1, f.read(buffer, 4));
         }},
        // A folder read as a file would pass for an empty file.
        {"a folder does not open as a file",
         [&] {
             mkdir(path("folder").c_str(), 0755);
             // On Linux fopen in read mode succeeds on a folder and only the reads fail, so the
             // read-only case needs a check of its own.
             for (int mode : {int(UaFile::ReadOnly), int(UaFile::WriteOnly), int(UaFile::ReadWrite)})
             {
                 UaFile f(s("folder"));
                 EXPECT_FALSE(f.open(mode)) << mode;
                 EXPECT_FALSE(f.isOpen()) << mode;
             }
         }},
        {"mkpath of /a/b/c where /a exists makes b and c",
         [&] {
             mkdir(path("m").c_str(), 0755);
             EXPECT_TRUE(UaDir::mkpath(p("m/b/c")));
             EXPECT_TRUE(exists(path("m/b/c")));
         }},
        // A plain file where the folder should be is no folder: the caller must not go on.
        {"mkpath of a path that names a file fails",
         [&] {
             writeFile(path("plain"), "data");
             EXPECT_FALSE(UaDir::mkpath(p("plain")));
             // The trailing slash leaves an empty last piece, which must not make the plain file
             // pass for a folder.
             EXPECT_FALSE(UaDir::mkpath(p("plain/")));
             EXPECT_FALSE(UaDir::mkpath(p("plain/sub")));
             EXPECT_EQ("data", readFile(path("plain")));
         }},
        {"folderOfFile",
         [&] {
             EXPECT_EQ("dir/sub", utf8(UaDir::folderOfFile(UaUtf16String("dir/sub/trace.log"))));
             EXPECT_EQ("", utf8(UaDir::folderOfFile(UaUtf16String("trace.log"))));
         }},
        {"entryList with 0x10|2 lists regular files only",
         [&] {
             mkdir(path("e").c_str(), 0755);
             mkdir(path("e/sub").c_str(), 0755);
             writeFile(path("e/f"), "");
             // The flags go in as plain numbers here, and the subfolder beside the file shows that
             // folders are left out.
             EXPECT_EQ((std::vector<std::string>{path("e/f")}), names(UaDir::entryList(p("e"), 0x10 | 2, 1)));
         }},
        {"rename onto an existing file fails and keeps both",
         [&] {
             writeFile(path("r1"), "one");
             writeFile(path("r2"), "two");
             EXPECT_FALSE(engine->rename(p("r1"), p("r2")));
             EXPECT_EQ("one", readFile(path("r1")));
             EXPECT_EQ("two", readFile(path("r2")));
         }},
        {"missing things give the failure values",
         [&] {
             EXPECT_FALSE(engine->copy(p("none"), p("target")));
             EXPECT_FALSE(exists(path("target")));
             EXPECT_EQ(-1, engine->fileSize(p("none")));
             EXPECT_EQ(-1, engine->fileSize(UaUtf16String(dir.c_str()))); // a folder has no file size
             EXPECT_TRUE(engine->canonicalPath(p("none")).isEmpty());
             EXPECT_EQ(0, engine->entryList(p("none"), 0, 0).count());
             EXPECT_EQ(-1, engine->entryCount(p("none")));
             EXPECT_FALSE(engine->remove(p("none")));
             EXPECT_FALSE(engine->removeDirectory(p("none")));
             UaFile f(s("none"));
             EXPECT_FALSE(f.open(UaFile::ReadOnly));
         }},
    };
    for (const Row& row : rows)
    {
        // Adds the row's name to every failure reported while the row runs, including those from
        // inside the lambda.
        SCOPED_TRACE(row.name);
        row.run();
    }
}
