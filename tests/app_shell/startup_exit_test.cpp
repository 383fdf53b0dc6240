// The ways start-up can fail, each run once through the application's own main in a child process
// over a fresh home: what the user is told, the exit code, and that nothing is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opcua_memory.h>

#define main kestrovaMain
#include "../../app/main.cpp"
#undef main

namespace {

struct Outcome
{
    int exitCode = -1;
    std::string output; // stdout and stderr of the child
};

std::string makeHome()
{
    char pattern[] = "/tmp/kestrova-startup-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// Runs main in a child with HOME at `home`, questions answered as a hurried user would.
Outcome start(const std::string& home, bool stackFails)
{
    const std::string log = home + ".out";
    Outcome outcome;
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("HOME", home.c_str(), 1);
        setenv("KESTROVA_UNATTENDED", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (stackFails)
            OpcUa_Memory_SetFailureCountdown(0);
        char name[] = "kestrova";
        char* argv[] = {name, nullptr};
        const int result = kestrovaMain(1, argv);
        std::fflush(nullptr);
        _exit(result);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    outcome.output = text.str();
    std::remove(log.c_str());
    return outcome;
}

// Every regular file below the folder (relative paths, sorted).
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    const std::string command = "cd '" + folder + "' 2>/dev/null && find . -type f | sort";
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe))
    {
        std::string name(line);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        files.push_back(name);
    }
    if (pipe)
        pclose(pipe);
    return files;
}

bool isFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

TEST(StartupFailure, EachExitTellsTheUserEndsWithItsCodeAndWritesNothing)
{
    struct Case
    {
        const char* name;
        bool stackFails;
        bool ownKeyFolderBlocked; // PKI/own/private is a file: no own certificate can be made
        std::string told;         // in the answered question
        int exitCode;
        bool pkiFolders;          // the folder tree was made
    };
    const std::vector<Case> cases = {
        {"stack", true, false,
         "answered 'Kestrova initialization error' (Could not initialize OPC UA platform layer (error=0xffffffffffffffff).)",
         255, false},
        {"own certificate", false, true, "", 255, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string home = makeHome();
        ASSERT_FALSE(home.empty());
        const std::string base = home + "/.config/tessvale/kestrova";
        if (c.ownKeyFolderBlocked)
        {
            ASSERT_EQ(0, std::system(("mkdir -p '" + base + "/PKI/own' && echo x > '" + base + "/PKI/own/private'").c_str()));
        }
        const std::vector<std::string> before = filesBelow(home + "/.config");

        const Outcome outcome = start(home, c.stackFails);
        EXPECT_EQ(c.exitCode, outcome.exitCode) << outcome.output;
        if (!c.told.empty())
        {
            EXPECT_NE(std::string::npos, outcome.output.find(c.told)) << outcome.output;
        }
        // No main window: no settings, no trace, no project; only the folder tree.
        EXPECT_EQ(before, filesBelow(home + "/.config")) << outcome.output;
        EXPECT_EQ(c.pkiFolders, isFolder(base + "/PKI/trusted/certs"));
        EXPECT_EQ(c.pkiFolders, isFolder(base + "/trace"));
        std::system(("rm -rf '" + home + "'").c_str());
    }
}
