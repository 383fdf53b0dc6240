// Trace log and the SDK trace front end.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opcua_platform.h>
#include <uabase/uafileengine.h>
#include <uabase/uasdktrace.h>
#include <uabase/uastring.h>
#include <uabase/uatrace.h>
#include "latch.h"
#include "trace_fixture.h"

namespace
{
class TraceTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        UaTraceLog::setTraceHook(&hook);
    }
    void TearDown() override
    {
        UaSdkTrace::setStackTraceEnabled(false);
        UaSdkTrace::setSdkTraceEnabled(false);
        UaTraceLog::setTraceHook(nullptr);
        UaTraceLog::closeTrace();
        UaTraceLog::setProductVersion(UaString());
        TempDirTest::TearDown();
    }
    int open(int level, unsigned int maxEntries, unsigned int backups, const std::string& name,
             const char* application = "App")
    {
        return UaTraceLog::openTrace(level, maxEntries, backups, UaString(path(name).c_str()), UaString(application));
    }
    // Entry lines only (header lines start with "**").
    static std::vector<std::string> entries(const std::string& file)
    {
        std::vector<std::string> result;
        for (const std::string& line : readLines(file))
            if (line.compare(0, 2, "**") != 0)
                result.push_back(line);
        return result;
    }
    // The text of an entry line, after "* ".
    static std::string textOf(const std::string& line)
    {
        size_t star = line.find("* ");
        return star == std::string::npos ? std::string("<bad line>") : line.substr(star + 2);
    }
    static int levelOf(const std::string& line)
    {
        size_t bar = line.find('|');
        return bar == std::string::npos ? -1 : atoi(line.c_str() + bar + 1);
    }
    RecordingHook hook;
};

// "<time>|<level>|<thread id>* <text>": a time of day, a level 0-7, at least four upper-case
// hexadecimal digits.
bool isEntryLine(const std::string& line)
{
    if (line.size() < 8 || !isdigit((unsigned char)line[0]) || !isdigit((unsigned char)line[1]) || line[2] != ':' ||
        !isdigit((unsigned char)line[3]) || !isdigit((unsigned char)line[4]) || line[5] != ':')
        return false;
    size_t bar = line.find('|');
    if (bar == std::string::npos || bar + 3 >= line.size() || line[bar + 1] < '0' || line[bar + 1] > '7' ||
        line[bar + 2] != '|')
        return false;
    size_t i = bar + 3, digits = 0;
    while (i < line.size() && (isdigit((unsigned char)line[i]) || (line[i] >= 'A' && line[i] <= 'F')))
        ++i, ++digits;
    return digits >= 4 && line.compare(i, 2, "* ") == 0;
}

TEST_F(TraceTest, HeaderAndLineFormat)
{
    UaTraceLog::setProductVersion(UaString("V1.9.2 217"));
    ASSERT_EQ(0, open(3, 100, 2, "t.log"));
    EXPECT_EQ(3, UaTraceLog::activeLevel());
    UaTraceLog::logError("error %d", 1);
    UaTraceLog::logInfo("info %s", "x");
    UaTraceLog::logInterfaceCall("--> not written at level 3");
    UaTraceLog::writeLine(7, "forced data", 0, true);

    std::vector<std::string> lines = readLines(path("t.log"));
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("** App: start trace", lines[0]);
    EXPECT_EQ("** Product version: V1.9.2 217", lines[1]);
    EXPECT_EQ(19u, lines[2].size()) << lines[2];
    EXPECT_EQ("** Date: ", lines[2].substr(0, 9));
    EXPECT_EQ('-', lines[2][13]);
    EXPECT_EQ('-', lines[2][16]);
    EXPECT_EQ("**", lines[3]);
    char threadId[16];
    snprintf(threadId, sizeof(threadId), "|%04X* ", static_cast<unsigned int>(OpcUa_Thread_GetCurrentThreadId()));
    for (size_t i = 4; i < lines.size(); ++i)
    {
        EXPECT_TRUE(isEntryLine(lines[i])) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find(threadId)) << lines[i];
    }
    EXPECT_EQ("error 1", textOf(lines[4]));
    EXPECT_EQ(1, levelOf(lines[4]));
    EXPECT_EQ("info x", textOf(lines[5]));
    EXPECT_EQ(3, levelOf(lines[5]));
    EXPECT_EQ("forced data", textOf(lines[6]));
    EXPECT_EQ(7, levelOf(lines[6]));

    // The next start moves this file to the first backup. The product version, set once by the
    // application, outlives the close: a trace switched off and on again still shows it.
    UaTraceLog::closeTrace();
    EXPECT_EQ(0, UaTraceLog::activeLevel());
    ASSERT_EQ(0, open(1, 100, 2, "t.log", "Second"));
    lines = readLines(path("t.log"));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("** Second: start trace", lines[0]);
    EXPECT_EQ("** Product version: V1.9.2 217", lines[1]);
    EXPECT_EQ("**", lines[3]);
    EXPECT_EQ(7u, readLines(path("t_1.log")).size());
    // An empty version removes the line.
    UaTraceLog::closeTrace();
    UaTraceLog::setProductVersion(UaString());
    ASSERT_EQ(0, open(1, 100, 2, "t.log"));
    EXPECT_EQ(3u, readLines(path("t.log")).size());
}

TEST_F(TraceTest, OpeningShiftsTheBackups)
{
    for (const char* name : {"t.log", "t_1.log", "t_2.log", "t_3.log"})
        writeFile(path(name), name);
    ASSERT_EQ(0, open(1, 100, 3, "t.log"));
    EXPECT_EQ("t_2.log", readFile(path("t_3.log")));
    EXPECT_EQ("t_1.log", readFile(path("t_2.log")));
    EXPECT_EQ("t.log", readFile(path("t_1.log")));
    EXPECT_EQ(3u, readLines(path("t.log")).size());
    EXPECT_FALSE(exists(path("t_4.log")));

    // More than nine backups: numbers, not names, decide the order.
    UaTraceLog::closeTrace();
    for (int n = 1; n <= 11; ++n)
        writeFile(path("u_" + std::to_string(n) + ".log"), std::to_string(n));
    writeFile(path("u.log"), "0");
    ASSERT_EQ(0, open(1, 100, 11, "u.log"));
    for (int n = 1; n <= 11; ++n)
        EXPECT_EQ(std::to_string(n - 1), readFile(path("u_" + std::to_string(n) + ".log"))) << n;
    EXPECT_FALSE(exists(path("u_12.log")));
}

TEST_F(TraceTest, NoBackupsStillKeepsTheFirst)
{
    writeFile(path("t.log"), "old");
    writeFile(path("t_1.log"), "older");
    ASSERT_EQ(0, open(1, 100, 0, "t.log"));
    EXPECT_EQ("old", readFile(path("t_1.log")));
}

TEST_F(TraceTest, RotatesAfterMaxEntriesMinusTwoLines)
{
    ASSERT_EQ(0, open(1, 10, 1, "t.log"));
    for (int i = 1; i <= 8; ++i)
        UaTraceLog::logError("line %d", i);
    EXPECT_TRUE(entries(path("t.log")).empty());
    std::vector<std::string> rotated = entries(path("t_1.log"));
    ASSERT_EQ(8u, rotated.size());
    EXPECT_EQ("line 8", textOf(rotated[7]));
    EXPECT_EQ("** App: start trace", readLines(path("t.log"))[0]);
    UaTraceLog::logError("line 9");
    ASSERT_EQ(1u, entries(path("t.log")).size());
}

// A trace file name whose backup name still fits the file system (250 bytes, its backup 252) opens
// and rotates: the next file, made beside it first, takes a shortened temporary name.
TEST_F(TraceTest, RotatesWithALongFileName)
{
    const std::string name = std::string(246, 'n') + ".log";
    const std::string backup = std::string(246, 'n') + "_1.log";
    writeFile(path(name), "old");
    ASSERT_EQ(0, open(1, 10, 1, name));
    EXPECT_EQ("old", readFile(path(backup)));
    for (int i = 1; i <= 8; ++i)
        UaTraceLog::logError("line %d", i);
    EXPECT_TRUE(entries(path(name)).empty());
    EXPECT_EQ(8u, entries(path(backup)).size());
    UaTraceLog::closeTrace();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{name, backup}), names) << "a temporary was left behind";
}

// An empty or unreadable setting arrives as 0: it means the default, and a tiny maximum is
// raised to 10, so a file never rotates after every line.
TEST_F(TraceTest, MaxEntriesOfZeroOrTinyAreCorrected)
{
    struct Case
    {
        unsigned int maxEntries;
        size_t linesKept; // entry lines still in t.log after 30 lines
    };
    for (const Case& c : {Case{0, 30}, Case{1, 30 - 3 * 8}, Case{2, 30 - 3 * 8}, Case{3, 30 - 3 * 8}})
    {
        SCOPED_TRACE(c.maxEntries);
        ASSERT_EQ(0, open(1, c.maxEntries, 1, "t.log"));
        for (int i = 1; i <= 30; ++i)
            UaTraceLog::logError("line %d", i);
        EXPECT_EQ(c.linesKept, entries(path("t.log")).size());
        UaTraceLog::closeTrace();
    }
    // The same for a change of an open trace.
    ASSERT_EQ(0, open(1, 100, 1, "t.log"));
    ASSERT_EQ(0, UaTraceLog::changeTrace(1, 0, 1, UaString(path("t.log").c_str())));
    for (int i = 1; i <= 30; ++i)
        UaTraceLog::logError("line %d", i);
    EXPECT_EQ(30u, entries(path("t.log")).size());
}

// A trace may hold session details: every trace file is readable by its owner only, also one
// left by an earlier run with a wider mode, and a symlink in the trace file's place is not followed.
TEST_F(TraceTest, TraceFilesAreOwnerOnly)
{
    auto mode = [this](const char* name) {
        struct stat info;
        return ::stat(path(name).c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
    };
    writeFile(path("old.log"), "old");
    ::chmod(path("old.log").c_str(), 0644);
    ASSERT_EQ(0, open(1, 10, 1, "t.log"));
    for (int i = 1; i <= 8; ++i)
        UaTraceLog::logError("line %d", i); // the 8th rotates: t.log is made anew
    ASSERT_FALSE(entries(path("t_1.log")).empty());
    EXPECT_EQ(0600u, mode("t.log"));
    EXPECT_EQ(0600u, mode("t_1.log"));
    ASSERT_EQ(0, UaTraceLog::changeTrace(1, 100, 1, UaString(path("old.log").c_str())));
    EXPECT_EQ(0600u, mode("old.log"));

    // The link moves aside as a backup; the new trace file is a plain file of its own.
    writeFile(path("victim"), "keep");
    ASSERT_EQ(0, ::symlink(path("victim").c_str(), path("link.log").c_str()));
    EXPECT_EQ(0, UaTraceLog::changeTrace(1, 100, 1, UaString(path("link.log").c_str())));
    UaTraceLog::logError("into the new file");
    EXPECT_EQ("keep", readFile(path("victim")));
    struct stat info;
    ASSERT_EQ(0, ::lstat(path("link.log").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0600u, mode("link.log"));
}

TEST_F(TraceTest, BackupNames)
{
    struct Case
    {
        const char* name;
        unsigned int n;
        const char* backup;
    } cases[] = {
        {"t.log", 1, "t_1.log"},
        {"trace", 2, "trace_2.log"},
        {"dir/x.y.txt", 3, "dir/x.y_3.txt"},
        {"/home/u/.config/trace", 1, "/home/u/.config/trace_1.log"},
        {"/a.b/trace.log", 12, "/a.b/trace_12.log"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.backup, UaTraceLog::backupFileName(UaString(c.name), c.n).utf8Text()) << c.name;

    ASSERT_EQ(0, open(1, 10, 2, "trace"));
    for (int i = 1; i <= 8; ++i)
        UaTraceLog::logError("line %d", i); // the 8th rotates
    EXPECT_TRUE(exists(path("trace_1.log")));
    EXPECT_EQ(8u, entries(path("trace_1.log")).size());
}

TEST_F(TraceTest, HookGetsLevelsOneToThreeOnly)
{
    // Closed trace (level 0): errors, warnings and infos still reach the hook.
    UaTraceLog::logError("e");
    UaTraceLog::logWarning("w %d", 2);
    UaTraceLog::logInfo("i");
    UaTraceLog::logInterfaceCall("c");
    UaTraceLog::logProgramFlow("p");
    UaTraceLog::logData("d");
    UaTraceLog::writeLine(2, "module line", 42, false);
    UaTraceLog::writeLine(7, "forced", 0, true);
    UaTraceLog::writeLine(0, "zero", 0, true);
    UaTraceLog::writeLine(-1, "negative", 0, true);
    std::vector<std::pair<int, std::string>> expected = {{1, "e"}, {2, "w 2"}, {3, "i"}, {2, "module line"}};
    EXPECT_EQ(expected, hook.lines());
    EXPECT_EQ((std::vector<unsigned int>{0, 0, 0, 42}), hook.modules());

    // Active level 0 with an open file: the hook gets the error, the file nothing.
    hook.clear();
    ASSERT_EQ(0, open(0, 100, 1, "t.log"));
    UaTraceLog::logError("not in the file");
    EXPECT_EQ(1, hook.count(1, "not in the file"));
    EXPECT_TRUE(entries(path("t.log")).empty());

    // A forced level-7 line goes to the file even at level 1, never to the hook.
    ASSERT_EQ(0, UaTraceLog::changeTrace(1, 100, 1, UaString(path("t.log").c_str())));
    UaTraceLog::writeLine(7, "forced data", 0, true);
    UaTraceLog::logData("not forced");
    ASSERT_EQ(1u, entries(path("t.log")).size());
    EXPECT_EQ("forced data", textOf(entries(path("t.log"))[0]));
    EXPECT_EQ(1u, hook.lines().size());

    // Removed hook: nothing more.
    UaTraceLog::setTraceHook(nullptr);
    UaTraceLog::logError("after");
    EXPECT_EQ(1u, hook.lines().size());
}

TEST_F(TraceTest, OpenWhileOpenChangesNothing)
{
    ASSERT_EQ(0, open(2, 100, 1, "t.log"));
    EXPECT_EQ(-1, open(7, 100, 1, "other.log"));
    EXPECT_EQ(2, UaTraceLog::activeLevel());
    EXPECT_FALSE(exists(path("other.log")));
    // A refused start makes no folder either.
    EXPECT_EQ(-1, open(7, 100, 1, "new/other.log"));
    EXPECT_FALSE(exists(path("new")));
    UaTraceLog::logWarning("still here");
    EXPECT_EQ(1u, entries(path("t.log")).size());
}

TEST_F(TraceTest, OpenFailsWhenTheFileCannotBeMade)
{
    writeFile(path("plain"), "x");
    EXPECT_EQ(-1, open(3, 100, 1, "plain/t.log")); // its folder is a file
    EXPECT_EQ(0, UaTraceLog::activeLevel());
    // A folder named as the trace file is not moved aside as a backup.
    ASSERT_EQ(0, ::mkdir(path("folder.log").c_str(), 0700));
    writeFile(path("folder.log/inside"), "x");
    EXPECT_EQ(-1, open(3, 100, 1, "folder.log"));
    EXPECT_EQ("x", readFile(path("folder.log/inside")));
    EXPECT_FALSE(exists(path("folder_1.log")));
    UaTraceLog::logError("hook only");
    EXPECT_EQ(1, hook.count(1, "hook only"));
}

// A file name that can name no file (empty, a folder, ending in "/") is refused before any
// backup is touched: the files a backup name would match stay as they were.
TEST_F(TraceTest, NameOfNoFileShiftsNoBackups)
{
    ASSERT_EQ(0, ::mkdir(path("folder.log").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("sub").c_str(), 0700));
    writeFile(path("folder_1.log"), "one");
    writeFile(path("folder_2.log"), "two");
    writeFile(path("sub/_1.log"), "one");
    writeFile(path("sub/_2.log"), "two");
    writeFile(path("_1.log"), "one");
    writeFile(path("_2.log"), "two");
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir); // an empty name would be taken in the working folder
    const struct Case
    {
        const char* label;
        std::string name;
    } cases[] = {{"folder", path("folder.log")}, {"trailing slash", path("sub") + "/"}, {"empty", ""},
                 {"new folder, trailing slash", path("new/sub/")}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(-1, UaTraceLog::openTrace(1, 100, 3, UaString(c.name.c_str()), UaString("App")));
        ASSERT_EQ(0, open(1, 100, 3, "t.log"));
        EXPECT_EQ(-1, UaTraceLog::changeTrace(1, 100, 3, UaString(c.name.c_str())));
        UaTraceLog::closeTrace();
    }
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(exists(path("new")));
    for (const char* prefix : {"folder", "sub/", ""})
    {
        SCOPED_TRACE(prefix);
        EXPECT_EQ("one", readFile(path(std::string(prefix) + "_1.log")));
        EXPECT_EQ("two", readFile(path(std::string(prefix) + "_2.log")));
        EXPECT_FALSE(exists(path(std::string(prefix) + "_3.log")));
    }
}

// A start that cannot make its new file (here: no file descriptor left) moves no file: the
// current trace and the backups stay as they were, and no temporary file is left behind.
TEST_F(TraceTest, RefusedOpenShiftsNoBackups)
{
    writeFile(path("t.log"), "current");
    writeFile(path("t_1.log"), "older");
    // Everything but the start itself is done outside the low limit: the undefined behaviour
    // sanitizer's own checks of a member call need a file descriptor.
    const UaString file(path("t.log").c_str());
    const UaString application("App");
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit none = old;
    none.rlim_cur = (rlim_t)lowest;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
    const int result = UaTraceLog::openTrace(1, 100, 1, file, application);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(-1, result);
    EXPECT_EQ("current", readFile(path("t.log")));
    EXPECT_EQ("older", readFile(path("t_1.log")));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(2u, files);

    ASSERT_EQ(0, open(1, 100, 1, "t.log"));
    EXPECT_EQ("current", readFile(path("t_1.log")));
}

// A rotation that cannot make the next file (here: its folder was moved away while the trace
// ran) keeps writing into the open file instead of dropping every later line.
TEST_F(TraceTest, FailedRotationKeepsTheCurrentFile)
{
    ASSERT_EQ(0, open(1, 10, 1, "sub/t.log"));
    for (int i = 1; i <= 7; ++i)
        UaTraceLog::logError("line %d", i);
    ASSERT_EQ(0, ::rename(path("sub").c_str(), path("moved").c_str()));
    UaTraceLog::logError("line 8"); // the rotation is due and fails
    UaTraceLog::logError("after");
    const std::vector<std::string> lines = entries(path("moved/t.log"));
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("line 8", textOf(lines[7]));
    EXPECT_EQ("after", textOf(lines[8]));
    EXPECT_FALSE(exists(path("moved/t_1.log")));
    EXPECT_FALSE(exists(path("sub")));
}

TEST_F(TraceTest, ChangeTrace)
{
    EXPECT_EQ(-1, UaTraceLog::changeTrace(3, 100, 1, UaString(path("t.log").c_str()))); // none open
    EXPECT_EQ(-1, UaTraceLog::changeTrace(3, 100, 1, UaString(path("none/t.log").c_str())));
    EXPECT_FALSE(exists(path("none"))); // the refused change made no folder
    ASSERT_EQ(0, open(1, 100, 1, "t.log"));
    UaTraceLog::logError("first");
    UaTraceLog::logWarning("not at level 1");

    // A new name: new folder, new file with a header; the old file keeps its lines.
    ASSERT_EQ(0, UaTraceLog::changeTrace(2, 100, 1, UaString(path("sub/u.log").c_str())));
    EXPECT_EQ(2, UaTraceLog::activeLevel());
    UaTraceLog::logWarning("second");
    ASSERT_EQ(1u, entries(path("t.log")).size());
    EXPECT_EQ("first", textOf(entries(path("t.log"))[0]));
    EXPECT_EQ("** App: start trace", readLines(path("sub/u.log"))[0]);
    ASSERT_EQ(1u, entries(path("sub/u.log")).size());
    EXPECT_EQ("second", textOf(entries(path("sub/u.log"))[0]));

    // The same name: only the numbers change.
    ASSERT_EQ(0, UaTraceLog::changeTrace(7, 100, 1, UaString(path("sub/u.log").c_str())));
    UaTraceLog::logData("third");
    EXPECT_EQ(2u, entries(path("sub/u.log")).size());

    // A name that cannot be opened leaves the trace without a file, and a folder of that
    // name where it was.
    EXPECT_EQ(-1, UaTraceLog::changeTrace(7, 100, 1, UaString(dir.c_str())));
    EXPECT_TRUE(exists(path("sub/u.log")));
    UaTraceLog::logError("dropped");
    EXPECT_EQ(-1, UaTraceLog::changeTrace(7, 100, 1, UaString(path("t.log").c_str())));
}

// Pointing an open trace at another file treats that file as a start does: a file already
// there moves to the first backup instead of being emptied, and the new file counts its own lines.
TEST_F(TraceTest, ChangeToAnExistingFileKeepsIt)
{
    writeFile(path("u.log"), "precious");
    writeFile(path("u_1.log"), "older");
    ASSERT_EQ(0, open(1, 10, 2, "t.log"));
    for (int i = 1; i <= 5; ++i)
        UaTraceLog::logError("t line %d", i);
    ASSERT_EQ(0, UaTraceLog::changeTrace(1, 10, 2, UaString(path("u.log").c_str())));
    EXPECT_EQ("precious", readFile(path("u_1.log")));
    EXPECT_EQ("older", readFile(path("u_2.log")));
    EXPECT_EQ("** App: start trace", readLines(path("u.log"))[0]);
    EXPECT_EQ(5u, entries(path("t.log")).size());
    // Seven lines fit a file of at most ten (eight entry lines): no rotation yet.
    for (int i = 1; i <= 7; ++i)
        UaTraceLog::logError("u line %d", i);
    EXPECT_EQ(7u, entries(path("u.log")).size());
    EXPECT_EQ("precious", readFile(path("u_1.log")));
}

TEST_F(TraceTest, LongLinesAreCutButKeepTheirEnd)
{
    ASSERT_EQ(0, open(7, 100, 1, "t.log"));
    std::string longText(3000, 'x');
    UaTraceLog::writeLine(1, longText.c_str(), 0, false);
    std::string accents;
    for (int i = 0; i < 1500; ++i)
        accents += "\xC3\xA9";
    UaTraceLog::writeLine(1, accents.c_str(), 0, false);
    UaTraceLog::logError("%s", longText.c_str());
    UaTraceLog::logError("after");

    std::vector<std::string> lines = entries(path("t.log"));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(1998u, lines[0].size());
    EXPECT_LE(lines[1].size(), 1998u);
    EXPECT_EQ(0u, textOf(lines[1]).size() % 2) << "a character was split";
    EXPECT_EQ(1899u, textOf(lines[2]).size());
    EXPECT_EQ("after", textOf(lines[3]));
    // The hook got the formatted text cut to 1899 bytes.
    EXPECT_EQ(1, hook.count(1, std::string(1899, 'x')));
}

// Writers on several threads while the trace is closed and opened again and again.
TEST_F(TraceTest, ConcurrentWritersWhileClosedAndReopened)
{
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    Latch running(4);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
    {
        writers.emplace_back([&, w] {
            running.countDown();
            for (int i = 0; !stop.load(); ++i)
            {
                switch ((i + w) % 5)
                {
                case 0: UaTraceLog::logError("writer %d error %d", w, i); break;
                case 1: UaTraceLog::logData("writer %d data %d", w, i); break;
                case 2: UaSdkTrace::logInfo("writer %d sdk %d", w, i); break;
                case 3: UaSdkTrace::writeForced(6, "forced"); break;
                default: UaTraceLog::logWarning("writer %d warning %d", w, i); break;
                }
                ++written;
            }
        });
    }
    UaSdkTrace::setSdkTraceEnabled(true);
    ASSERT_TRUE(running.wait());
    for (int round = 0; round < 30; ++round)
    {
        ASSERT_EQ(0, open(7, 50, 2, round % 2 ? "t.log" : "u.log"));
        if (round % 3 == 0)
            UaTraceLog::changeTrace(4, 40, 2, UaString(path("v.log").c_str()));
        UaTraceLog::setProductVersion(UaString(round % 2 ? "odd" : "even"));
        UaTraceLog::closeTrace();
    }
    ASSERT_EQ(0, open(7, 50, 2, "t.log"));
    stop = true;
    for (auto& t : writers)
        t.join();
    EXPECT_GT(written.load(), 0);
    for (const char* name : {"t.log", "t_1.log", "t_2.log", "u.log", "v.log"})
    {
        for (const std::string& line : readLines(path(name)))
        {
            if (line.compare(0, 2, "**") != 0)
            {
                EXPECT_TRUE(isEntryLine(line)) << name << ": " << line;
            }
        }
    }
}

// ---- SDK front end and the stack's trace ----------------------------------------------------

TEST_F(TraceTest, SdkLinesNeedTheSwitchAndTheLevel)
{
    ASSERT_EQ(0, open(7, 100, 1, "t.log"));
    UaSdkTrace::logError("sdk off");
    UaSdkTrace::logData("sdk off");
    UaTraceLog::logError("base");
    EXPECT_EQ(1u, entries(path("t.log")).size());
    EXPECT_EQ(0, hook.count(1, "sdk off"));

    UaSdkTrace::setSdkTraceEnabled(true);
    ASSERT_EQ(0, UaTraceLog::changeTrace(3, 100, 1, UaString(path("t.log").c_str())));
    UaSdkTrace::logInterfaceCall("--> not at 3");
    UaSdkTrace::logInfo("sdk info");
    UaSdkTrace::logWarning("sdk warning");
    UaSdkTrace::logError("sdk error %d", 5);
    ASSERT_EQ(0, UaTraceLog::changeTrace(5, 100, 1, UaString(path("t.log").c_str())));
    UaSdkTrace::logCtorDtor("ctor");
    UaSdkTrace::logProgramFlow("not at 5");
    std::vector<std::string> lines = entries(path("t.log"));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("sdk info", textOf(lines[1]));
    EXPECT_EQ("sdk error 5", textOf(lines[3]));
    EXPECT_EQ(1, levelOf(lines[3]));
    EXPECT_EQ("ctor", textOf(lines[4]));
    EXPECT_EQ(5, levelOf(lines[4]));
    EXPECT_EQ(1, hook.count(3, "sdk info"));
}

TEST_F(TraceTest, StackMaskAndLevelTables)
{
    const OpcUa_UInt32 masks[] = {0, 0x20, 0x30, 0x3C, 0x3E, 0x3E, 0x3F, 0xFFFFFFFFu, 0};
    for (int level = 0; level <= 8; ++level)
        EXPECT_EQ(masks[level], UaSdkTrace::stackMaskForLevel(level)) << level;
    EXPECT_EQ(0u, UaSdkTrace::stackMaskForLevel(-1));
    const int levels[] = {1, 7, 6, 1, 4, 1, 1, 1, 4, 1, 1, 1, 1, 1, 1, 1, 2, 1};
    for (OpcUa_UInt32 v = 0; v <= 17; ++v)
        EXPECT_EQ(levels[v], UaSdkTrace::levelForStackLevel(v)) << v;
    EXPECT_EQ(1, UaSdkTrace::levelForStackLevel(32));

    ASSERT_EQ(0, open(6, 100, 1, "t.log"));
    UaSdkTrace::setStackTraceEnabled(true);
    EXPECT_EQ(0x3Fu, OpcUa_Trace_GetTraceLevel());
    EXPECT_NE(nullptr, g_OpcUa_P_TraceHook);
    UaTraceLog::closeTrace();
    UaSdkTrace::setStackTraceEnabled(true);
    EXPECT_EQ(0u, OpcUa_Trace_GetTraceLevel());
    UaSdkTrace::setStackTraceEnabled(false);
    EXPECT_EQ(nullptr, g_OpcUa_P_TraceHook);
}

void callStackHook(OpcUa_UInt32 level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    UaSdkTrace::stackTraceHook(level, format, args);
    va_end(args);
}

TEST_F(TraceTest, StackLinesArePrefixedAndMapped)
{
    ASSERT_EQ(0, open(1, 100, 1, "t.log"));
    callStackHook(16, "warning %s\n", "x");
    callStackHook(32, "error\n");
    callStackHook(1, "content\n"); // level 7, written whatever the active level
    callStackHook(16, "no line end");
    callStackHook(16, "%s", ""); // nothing to drop: the prefix stays whole
    callStackHook(16, "\n");
    std::vector<std::string> lines = entries(path("t.log"));
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("[uastack] warning x", textOf(lines[0]));
    EXPECT_EQ(2, levelOf(lines[0]));
    EXPECT_EQ("[uastack] error", textOf(lines[1]));
    EXPECT_EQ(1, levelOf(lines[1]));
    EXPECT_EQ("[uastack] content", textOf(lines[2]));
    EXPECT_EQ(7, levelOf(lines[2]));
    EXPECT_EQ("[uastack] no line end", textOf(lines[3]));
    EXPECT_EQ("[uastack] ", textOf(lines[4]));
    EXPECT_EQ("[uastack] ", textOf(lines[5]));
    EXPECT_EQ(1, hook.count(2, "[uastack] warning x"));
    EXPECT_EQ(1, hook.count(1, "[uastack] error"));
    EXPECT_EQ(0, hook.count(7, "[uastack] content"));

    // A text longer than the buffer is cut, not overrun.
    std::string longText(4000, 'y');
    callStackHook(16, "%s\n", longText.c_str());
    lines = entries(path("t.log"));
    ASSERT_EQ(7u, lines.size());
    EXPECT_TRUE(textOf(lines[6]) == std::string("[uastack] ") + std::string(1789, 'y')) << textOf(lines[6]).size();
}

// SDK and stack lines cut by their buffers end on a whole character, in the file and at the hook,
// as the base library's own lines do.
TEST_F(TraceTest, CutSdkAndStackLinesKeepWholeCharacters)
{
    ASSERT_EQ(0, open(7, 100, 1, "t.log"));
    UaSdkTrace::setSdkTraceEnabled(true);
    const std::string e = "\xC3\xA9";
    // 1899 bytes of room: 1898 'x' and the first byte of an e-acute fit.
    UaSdkTrace::logError("%s%s", std::string(1898, 'x').c_str(), e.c_str());
    // 1789 bytes behind the prefix: 1788 'y' and the first byte.
    callStackHook(16, "%s%s\n", std::string(1788, 'y').c_str(), e.c_str());
    std::vector<std::string> lines = entries(path("t.log"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::string(1898, 'x'), textOf(lines[0]));
    EXPECT_EQ("[uastack] " + std::string(1788, 'y'), textOf(lines[1]));
    EXPECT_EQ(1, hook.count(1, std::string(1898, 'x')));
    EXPECT_EQ(1, hook.count(2, "[uastack] " + std::string(1788, 'y')));
}

TEST_F(TraceTest, StackTraceReachesTheFileThroughTheStack)
{
    ASSERT_EQ(0, open(2, 100, 1, "t.log"));
    UaSdkTrace::setStackTraceEnabled(true); // mask 0x30: errors and warnings
    OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_WARNING, "stack says %d\n", 7);
    OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_INFO, "filtered by the stack\n");
    // The file engine reports its failures through the stack's trace.
    EXPECT_FALSE(fileEngine()->remove(UaUtf16String(path("missing").c_str())));
    UaSdkTrace::setStackTraceEnabled(false);
    OpcUa_Trace_Imp(OPCUA_TRACE_LEVEL_ERROR, "off\n");

    std::vector<std::string> lines = entries(path("t.log"));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("[uastack] stack says 7", textOf(lines[0]));
    EXPECT_EQ(2, levelOf(lines[0]));
    EXPECT_EQ("[uastack] Could not remove the file !!!", textOf(lines[1]));
    EXPECT_EQ(1, levelOf(lines[1]));
    EXPECT_EQ("[uastack] Error code: No such file or directory", textOf(lines[2]));
}
// The edge cases of the trace log and of the SDK trace front end, one table each. Every row starts
// with the trace closed and uses files of its own.
struct TraceRow
{
    const char* name;
    std::function<void()> run;
};

TEST_F(TraceTest, TraceLogEdgeRows)
{
    const std::vector<TraceRow> rows = {
        {"open while open: -1, nothing changed",
         [this] {
             ASSERT_EQ(0, open(2, 100, 1, "a.log"));
             EXPECT_EQ(-1, open(7, 50, 3, "a2.log"));
             EXPECT_EQ(2, UaTraceLog::activeLevel());
             EXPECT_FALSE(exists(path("a2.log")));
         }},
        {"three backups shift by one, the new file holds only the header",
         [this] {
             for (const char* name : {"b.log", "b_1.log", "b_2.log", "b_3.log"})
                 writeFile(path(name), name);
             ASSERT_EQ(0, open(1, 100, 3, "b.log"));
             EXPECT_EQ("b_2.log", readFile(path("b_3.log")));
             EXPECT_EQ("b_1.log", readFile(path("b_2.log")));
             EXPECT_EQ("b.log", readFile(path("b_1.log")));
             EXPECT_EQ(3u, readLines(path("b.log")).size());
         }},
        {"a name without a dot has backups name_n.log",
         [this] {
             writeFile(path("ctrace"), "old");
             ASSERT_EQ(0, open(1, 100, 2, "ctrace"));
             EXPECT_EQ("old", readFile(path("ctrace_1.log")));
         }},
        {"maximum 10 entries: rotated after the 8th entry line",
         [this] {
             ASSERT_EQ(0, open(1, 10, 1, "d.log"));
             for (int i = 1; i <= 7; ++i)
                 UaTraceLog::logError("d %d", i);
             EXPECT_FALSE(exists(path("d_1.log")));
             UaTraceLog::logError("d 8");
             EXPECT_EQ(8u, entries(path("d_1.log")).size());
             EXPECT_TRUE(entries(path("d.log")).empty());
         }},
        {"level 0: an error reaches the hook only; level 3: no interface call line",
         [this] {
             ASSERT_EQ(0, open(0, 100, 1, "e.log"));
             UaTraceLog::logError("e error");
             EXPECT_EQ(1, hook.count(1, "e error"));
             EXPECT_TRUE(entries(path("e.log")).empty());
             ASSERT_EQ(0, UaTraceLog::changeTrace(3, 100, 1, UaString(path("e.log").c_str())));
             UaTraceLog::logInterfaceCall("--> e call");
             EXPECT_TRUE(entries(path("e.log")).empty());
         }},
        {"a forced level-7 line at level 1: in the file, not at the hook",
         [this] {
             ASSERT_EQ(0, open(1, 100, 1, "f.log"));
             UaTraceLog::writeLine(7, "f forced", 0, true);
             ASSERT_EQ(1u, entries(path("f.log")).size());
             EXPECT_EQ(0, hook.count(7, "f forced"));
         }},
        {"change to a new name: the old file keeps its lines, the new one starts with the header",
         [this] {
             ASSERT_EQ(0, open(1, 100, 1, "g.log"));
             UaTraceLog::logError("g old");
             ASSERT_EQ(0, UaTraceLog::changeTrace(1, 100, 1, UaString(path("g2.log").c_str())));
             UaTraceLog::logError("g new");
             EXPECT_EQ("g old", textOf(entries(path("g.log")).at(0)));
             EXPECT_EQ(1u, entries(path("g.log")).size());
             EXPECT_EQ("** App: start trace", readLines(path("g2.log")).at(0));
             EXPECT_EQ("g new", textOf(entries(path("g2.log")).at(0)));
         }},
    };
    for (const TraceRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        hook.clear();
        row.run();
        UaTraceLog::closeTrace();
    }
}

TEST_F(TraceTest, SdkTraceEdgeRows)
{
    const std::vector<TraceRow> rows = {
        {"switch off: no SDK line at any level, base lines unaffected",
         [this] {
             ASSERT_EQ(0, open(7, 100, 1, "h.log"));
             UaSdkTrace::setSdkTraceEnabled(false);
             UaSdkTrace::logError("h sdk");
             UaSdkTrace::logData("h sdk");
             UaTraceLog::logError("h base");
             ASSERT_EQ(1u, entries(path("h.log")).size());
             EXPECT_EQ("h base", textOf(entries(path("h.log"))[0]));
         }},
        {"level 3: an interface call writes nothing, an info writes",
         [this] {
             ASSERT_EQ(0, open(3, 100, 1, "i.log"));
             UaSdkTrace::setSdkTraceEnabled(true);
             UaSdkTrace::logInterfaceCall("--> i call");
             UaSdkTrace::logInfo("i info");
             ASSERT_EQ(1u, entries(path("i.log")).size());
             EXPECT_EQ("i info", textOf(entries(path("i.log"))[0]));
         }},
        {"stack trace switched on at level 6: mask 0x3F; at level 0: mask 0",
         [this] {
             ASSERT_EQ(0, open(6, 100, 1, "j.log"));
             UaSdkTrace::setStackTraceEnabled(true);
             EXPECT_EQ(0x3Fu, OpcUa_Trace_GetTraceLevel());
             UaTraceLog::closeTrace();
             UaSdkTrace::setStackTraceEnabled(true);
             EXPECT_EQ(0u, OpcUa_Trace_GetTraceLevel());
         }},
        {"stack level 16: a level-2 line without its line end; level 32: a level-1 line",
         [this] {
             ASSERT_EQ(0, open(1, 100, 1, "k.log"));
             callStackHook(16, "k warning\n");
             callStackHook(32, "k error\n");
             const std::vector<std::string> lines = entries(path("k.log"));
             ASSERT_EQ(2u, lines.size());
             EXPECT_EQ("[uastack] k warning", textOf(lines[0]));
             EXPECT_EQ(2, levelOf(lines[0]));
             EXPECT_EQ("[uastack] k error", textOf(lines[1]));
             EXPECT_EQ(1, levelOf(lines[1]));
         }},
    };
    for (const TraceRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
        UaSdkTrace::setStackTraceEnabled(false);
        UaSdkTrace::setSdkTraceEnabled(false);
        UaTraceLog::closeTrace();
    }
}
} // namespace
