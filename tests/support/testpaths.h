// The source and build folders of the tree a test was built in. Kept out of the compile commands, so
// that the same test source compiles to the same object in every clone (the compiler cache hits).
#pragma once

#include <string>

namespace kestrova::test {
const std::string& sourceDir();
const std::string& binaryDir();
} // namespace kestrova::test

#define KESTROVA_SOURCE_DIR ::kestrova::test::sourceDir()
#define KESTROVA_BINARY_DIR ::kestrova::test::binaryDir()
