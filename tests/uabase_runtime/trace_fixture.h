// A temporary folder for trace and file tests, and small file helpers.
#ifndef UABASE_RUNTIME_TRACE_FIXTURE_H
#define UABASE_RUNTIME_TRACE_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Gives each test its own folder under /tmp: SetUp creates it and keeps its name in dir, and
// TearDown deletes it with its contents. The static helpers take full names, so a bare name has to
// go through path() first.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so this has to be a writable array.
        char pattern[] = "/tmp/kestrova-runtime-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Gives the owner full access back, because remove_all cannot delete entries of a folder
        // whose write permission a test took away.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    static std::string readFile(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void writeFile(const std::string& file, const std::string& content)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::vector<std::string> readLines(const std::string& file)
    {
        std::vector<std::string> lines;
        std::ifstream in(file, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    // symlink_status does not follow links, so a dangling link counts as existing.
    static bool exists(const std::string& file) { return std::filesystem::exists(std::filesystem::symlink_status(file)); }

    std::string dir;
};

#endif
