/*
 * Support code shared by the stack's crypto and PKI tests. Test material comes from one generated
 * PKI: the first TestPki call runs the generating script through Run if needed, and Certificate
 * and PrivateKeyPem read files below the directory it returns. File and shell failures in the
 * helpers are mostly reported as gtest failures rather than thrown, so a caller goes on with
 * whatever it got. View and KeyView only borrow a buffer, while ToBytes copies, so the vector
 * behind a view must outlive it.
 */
#include "crypto_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testpaths.h"

namespace kt {

const std::string& TestPki()
{
    // A function-local static runs this lambda once per process, so later calls return the same
    // path without touching the file system.
    static const std::string dir = [] {
        std::string out = std::string(KESTROVA_BINARY_DIR) + "/tests/stack_crypto/testpki";
        std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/certs/make_test_certs.sh";
        // Made before and younger than the script: nothing to do (the script checks the same
        // more thoroughly, at the price of a shell).
        struct stat made, source;
        if (stat((out + "/.complete").c_str(), &made) == 0 && stat(script.c_str(), &source) == 0 &&
            made.st_mtime > source.st_mtime)
        {
            return out;
        }
        // The log sits beside the output directory, not in it, because the shell opens it before
        // the script has started.
        std::string cmd = "bash '" + script + "' '" + out + "' > '" + out + ".log' 2>&1";
        int rc = Run(cmd);
        if (rc != 0)
        {
            ADD_FAILURE() << "making the test PKI failed (" << rc << "), see " << out << ".log";
        }
        return out;
    }();
    return dir;
}

std::string TempDir()
{
    std::string pattern = std::string(KESTROVA_BINARY_DIR) + "/tests/stack_crypto/tmpXXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed";
        return "/tmp";
    }
    return std::string(buffer.data());
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(out.good()) << path;
}

std::string ToHex(const Bytes& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : data)
    {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

Bytes FromHex(const std::string& hex)
{
    Bytes data;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Holds the first digit of a pair, or -1 when none is waiting. For "3a 0F" the 3 waits, a
    // completes 0x3A, the space is skipped, and 0F follows. A last unpaired digit is dropped.
    int high = -1;
    for (char c : hex)
    {
        int v = nibble(c);
        if (v < 0) continue;  // separators and line ends
        if (high < 0)
        {
            high = v;
        }
        else
        {
            data.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return data;
}

Bytes Pattern(size_t size, uint32_t seed)
{
    // The output of mt19937 is fixed by the C++ standard, so the same size and seed give the same
    // bytes on each platform.
    std::mt19937 gen(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    return data;
}

int Run(const std::string& command)
{
    // posix_spawn rather than system(): no copy of this (possibly sanitized, large) process.
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int rc = 0;
    while (waitpid(pid, &rc, 0) < 0)
    {
        if (errno != EINTR) return -1;
    }
    // A command ended by a signal has no exit code and gives -1, as a failed spawn does.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

OpcUa_ByteString View(const Bytes& data)
{
    OpcUa_ByteString value;
    value.Length = static_cast<OpcUa_Int32>(data.size());
    value.Data = const_cast<OpcUa_Byte*>(data.data());
    return value;
}

Bytes ToBytes(const OpcUa_ByteString& value)
{
    // A null byte string has Length -1, so the sign is tested before Length is used as an offset.
    if (value.Length <= 0 || value.Data == nullptr) return Bytes();
    return Bytes(value.Data, value.Data + value.Length);
}

OpcUa_Key KeyView(uint32_t type, const Bytes& data)
{
    OpcUa_Key key;
    key.Type = type;
    key.Key = View(data);
    return key;
}

Bytes Certificate(const std::string& name)
{
    return ReadFile(TestPki() + "/certs/" + name + ".der");
}

Bytes PrivateKeyPem(const std::string& keyName)
{
    return ReadFile(TestPki() + "/keys/" + keyName + ".pem");
}

}  // namespace kt
