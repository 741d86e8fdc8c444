#pragma once

#include <string>
#include <string_view>

namespace brisvel {

// The SASL mechanisms that sign in with an OAuth 2.0 access token instead of a password, as the
// IMAP and POP3 sessions send them.
enum class OAuthMechanism {
    XOAuth2,     // Google's and Microsoft's
    OAuthBearer, // RFC 7628
};

// The name AUTHENTICATE and AUTH write: "XOAUTH2", "OAUTHBEARER".
std::string_view MechanismName(OAuthMechanism mechanism) noexcept;

// UnsafeArgumentError when the user or the token holds CR, LF, NUL or 0x01 (Ctrl-A, the
// response's field separator): the server would read the rest as fields or commands of its own.
// The sessions call it before anything is sent.
void CheckOAuthCredentials(std::string_view user, std::string_view token);

// The client's response, base64 without line breaks:
//   XOAUTH2      "user=" user 0x01 "auth=Bearer " token 0x01 0x01
//   OAUTHBEARER  "n,a=" user "," 0x01 "auth=Bearer " token 0x01 0x01, with "," and "=" in the
//                user written "=2C" and "=3D"
// It carries the token: it goes to the server only, never to a log. UnsafeArgumentError as
// CheckOAuthCredentials.
std::string OAuthInitialResponse(OAuthMechanism mechanism, std::string_view user, std::string_view token);

// What the client answers to the server's error to end the exchange, base64: an empty response
// for XOAUTH2, a lone 0x01 ("AQ==") for OAUTHBEARER (RFC 7628 3.2.3).
std::string_view OAuthErrorAnswer(OAuthMechanism mechanism) noexcept;

// The "status" member of the error a server sends in a continuation after refusing the token
// (base64 of a JSON object: {"status":"401",…} from XOAUTH2, {"status":"invalid_token",…} from
// OAUTHBEARER), fit for a log line: at most 64 bytes of printable ASCII. Empty when the text is
// no such object or has no status.
std::string OAuthErrorStatus(std::string_view base64);

// Why the server refused the token, for the log (Russian): the status when there is one, and the
// server's final line.
std::string DescribeTokenRefusal(std::string_view status, std::string_view line);

// What a login sends, for the texts about a road without TLS (Russian, a masculine noun as both
// are): "токен доступа" with an access token, else "пароль".
std::string_view SentCredential(bool oauth2) noexcept;

} // namespace brisvel
