// The responses that carry an OAuth 2.0 access token, and the status read from a server's error.
#include "net/OAuthSasl.h"

#include "common/Text.h"
#include "net/NetExceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace brisvel;

TEST(OAuthInitialResponse, XOAuth2AndOAuthBearerBytes) {
    const struct {
        OAuthMechanism mechanism;
        std::string_view user;
        std::string plain;
    } cases[] = {
        {OAuthMechanism::XOAuth2, "alice@example.com",
         "user=alice@example.com\x01"
         "auth=Bearer ya29.tok\x01\x01"},
        // Only OAUTHBEARER's GS2 header escapes; XOAUTH2 takes the user as it is.
        {OAuthMechanism::XOAuth2, "a,b=c",
         "user=a,b=c\x01"
         "auth=Bearer ya29.tok\x01\x01"},
        {OAuthMechanism::OAuthBearer, "alice@example.com",
         "n,a=alice@example.com,\x01"
         "auth=Bearer ya29.tok\x01\x01"},
        {OAuthMechanism::OAuthBearer, "a,b=c",
         "n,a=a=2Cb=3Dc,\x01"
         "auth=Bearer ya29.tok\x01\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(MechanismName(c.mechanism)) + " " + std::string(c.user));
        EXPECT_EQ(Base64Decode(OAuthInitialResponse(c.mechanism, c.user, "ya29.tok")), c.plain);
    }
    // Google's documented example, byte for byte.
    EXPECT_EQ(OAuthInitialResponse(OAuthMechanism::XOAuth2, "someuser@example.com",
                                   "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG"
              "1semRHRXVZMjl0Q2cBAQ==");
}

// A field separator or a line break would let the text make fields or commands of its own.
TEST(OAuthInitialResponse, RefusesSeparatorsAndLineBreaksInUserOrToken) {
    using namespace std::string_literals;
    for (const std::string& bad : {"a\x01"s, "a\r"s, "a\nb"s, "a\0b"s}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_THROW(CheckOAuthCredentials(bad, "token"), UnsafeArgumentError);
        EXPECT_THROW(CheckOAuthCredentials("alice", bad), UnsafeArgumentError);
        EXPECT_THROW(OAuthInitialResponse(OAuthMechanism::OAuthBearer, "alice", bad), UnsafeArgumentError);
        EXPECT_THROW(OAuthInitialResponse(OAuthMechanism::XOAuth2, bad, "token"), UnsafeArgumentError);
    }
}

TEST(OAuthErrorStatus, ReadsTheTopLevelStatusOnly) {
    const struct {
        std::string json;
        std::string status;
    } cases[] = {
        // Google's XOAUTH2 error and RFC 7628's example.
        {R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})", "401"},
        {R"({ "status" : "invalid_token", "scope":"example_scope",
              "openid-configuration":"https://example.com/.well-known/openid-configuration" })",
         "invalid_token"},
        {R"({"schemes":"bearer","status":401})", "401"},
        // A nested or quoted "status" is not the error's.
        {R"({"detail":{"status":"nested"},"note":"\"status\":\"x\"","status":"400"})", "400"},
        {R"({"a":[1,{"status":"no"}],"status":"inv\u0061lid\n"})", "invalid?"},
        {R"({"scope":"x"})", ""},
        {R"(["status","401"])", ""},
        {"not json", ""},
        {R"({"status":")" + std::string(100, 'x') + "\"}", std::string(64, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OAuthErrorStatus(Base64Encode(c.json)), c.status) << c.json;
    }
    EXPECT_EQ(OAuthErrorStatus("not base64!"), "");
    EXPECT_EQ(OAuthErrorStatus(""), "");
}

} // namespace
