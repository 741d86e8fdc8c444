#pragma once

#include <gtest/gtest.h>
#include <string>

#include "tests/support/dovecot/DovecotServer.h"

// Skips the test when no Dovecot can be started here, or fails it when the run asks for real
// servers (BRISVEL_REQUIRE_DOVECOT=1, as the test script does).
#define BRISVEL_SKIP_WITHOUT_DOVECOT()                                                                       \
    do {                                                                                                     \
        const std::string brisvelWhy = DovecotServer::UnavailableReason();                                   \
        if (!brisvelWhy.empty()) {                                                                           \
            if (DovecotServer::Required()) {                                                                 \
                FAIL() << brisvelWhy;                                                                        \
            }                                                                                                \
            GTEST_SKIP() << brisvelWhy;                                                                      \
        }                                                                                                    \
    } while (0)

// The same for a test that also needs Dovecot's IMAP service.
#define BRISVEL_SKIP_WITHOUT_DOVECOT_IMAP()                                                                  \
    do {                                                                                                     \
        const std::string brisvelWhy = DovecotServer::UnavailableReason(true);                               \
        if (!brisvelWhy.empty()) {                                                                           \
            if (DovecotServer::Required()) {                                                                 \
                FAIL() << brisvelWhy;                                                                        \
            }                                                                                                \
            GTEST_SKIP() << brisvelWhy;                                                                      \
        }                                                                                                    \
    } while (0)
