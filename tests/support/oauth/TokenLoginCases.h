#pragma once

// What the POP3 and IMAP sessions' token-login tables share: the token and the responses that
// carry it, Google's error after a refused token, and the checks of how a login ended and that no
// text it left holds a secret.
#include "common/Exceptions.h"
#include "net/NetExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tokenlogin {

inline const std::string kToken = "ya29.tok";
inline const std::string kXOAuth2 =
    "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRvawEB"; // user=alice ^A auth=Bearer ya29.tok ^A^A
inline const std::string kOAuthBearer =
    "bixhPWFsaWNlLAFhdXRoPUJlYXJlciB5YTI5LnRvawEB"; // n,a=alice, ^A auth=Bearer …
// Google's error after a refused token:
// {"status":"401","schemes":"bearer","scope":"https://mail.google.com/"}
inline const std::string kGoogleError =
    "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==";
// The password a token login must not send.
inline const std::string kUnsentPassword = "not-sent";

enum class TokenOutcome { LoggedIn, TokenRefused, OtherRefusal };

// Runs `open` and checks that it ended as `expected`: a refused token with its server's `status`,
// any other failure never as a refused login. The failure's message joins `texts`.
inline void ExpectOutcome(const std::function<void()>& open, TokenOutcome expected, const std::string& status,
                          std::vector<std::string>& texts) {
    try {
        open();
        EXPECT_EQ(expected, TokenOutcome::LoggedIn);
    } catch (const brisvel::TokenRefusedError& e) {
        EXPECT_EQ(expected, TokenOutcome::TokenRefused) << e.Message();
        EXPECT_EQ(e.Status(), status);
        texts.push_back(e.Message());
    } catch (const brisvel::Exception& e) {
        EXPECT_EQ(expected, TokenOutcome::OtherRefusal) << e.Message();
        EXPECT_EQ(dynamic_cast<const brisvel::LoginRefusedError*>(&e), nullptr);
        texts.push_back(e.Message());
    }
}

// No text holds the token, the response that carries it, or the password.
inline void ExpectNoSecret(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        EXPECT_THAT(text, testing::Not(testing::HasSubstr(kToken)));
        EXPECT_THAT(text, testing::Not(testing::HasSubstr(kXOAuth2)));
        EXPECT_THAT(text, testing::Not(testing::HasSubstr(kUnsentPassword)));
    }
}

} // namespace tokenlogin
