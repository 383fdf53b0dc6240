#ifndef WRITER_UTIL_H
#define WRITER_UTIL_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace nodesettest {

inline std::string tempFile(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/uanodeset-" + std::to_string(getpid()) + "-" + name;
}

// xmllint against the standard's schema; a missing xmllint fails the test.
inline bool validates(const std::string& file, std::string* output = nullptr)
{
    const std::string log = file + ".lint";
    const std::string command = "xmllint --noout --schema '" KESTROVA_SOURCE_DIR "/stack/schema/UANodeSet.xsd' '" + file +
                                "' > '" + log + "' 2>&1";
    int rc = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    if (output) *output = text.str();
    std::remove(log.c_str());
    return rc == 0;
}

} // namespace nodesettest

#endif
