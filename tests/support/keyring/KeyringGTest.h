#pragma once

#include <gtest/gtest.h>
#include <string>

#include "tests/support/keyring/TestKeyring.h"

// Skips the test when the setup cannot be made here, or fails it when the run asks for real
// keyrings (BRISVEL_REQUIRE_KEYRING=1, as the test script does).
#define BRISVEL_SKIP_WITHOUT_KEYRING(setup)                                                                  \
    do {                                                                                                     \
        const std::string brisvelWhy = TestKeyring::UnavailableReason(setup);                                \
        if (!brisvelWhy.empty()) {                                                                           \
            if (TestKeyring::Required()) {                                                                   \
                FAIL() << brisvelWhy;                                                                        \
            }                                                                                                \
            GTEST_SKIP() << brisvelWhy;                                                                      \
        }                                                                                                    \
    } while (0)
