// Skipping a test because node, node-opcua or the test server is missing: under CI (the CI
// variable set) that fails instead, so CI never passes without having tested.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define KESTROVA_SKIP_MISSING_TOOL(why)                                  \
    do {                                                                 \
        if (std::getenv("CI") != nullptr)                                \
            FAIL() << why << " (CI is set, so this fails)";              \
        else                                                             \
            GTEST_SKIP() << why;                                         \
    } while (0)
