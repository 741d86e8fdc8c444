/*
 * Builds the client's side of a sign-in by access token and interprets the server's refusal.
 * OAuthInitialResponse checks the user and token, assembles the plain response and encodes it.
 * After a refusal, OAuthErrorStatus decodes the server's base64 JSON, has a JsonScanner find one
 * member and makes it printable, and DescribeTokenRefusal puts that status into a sentence. The
 * functions share no state, and text that does not decode or parse gives an empty status.
 */
#include "net/OAuthSasl.h"

#include "common/Text.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace brisvel {

namespace {

constexpr std::size_t kMaxStatus = 64;

// A reader of the one JSON object the error is: only what finding a top-level member needs.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // The top-level member's value as text (a string's contents, or a number or a literal as
    // written); nothing when the text is not an object or lacks the member.
    std::optional<std::string> Member(std::string_view name) {
        if (!Take('{')) {
            return std::nullopt;
        }
        if (Take('}')) {
            return std::nullopt;
        }
        // Members are tried in order and the first match wins; what follows it is not examined. In
        // {"a":[1],"status":"401"} the array is skipped whole, the comma continues the loop, and
        // String returns 401.
        do {
            std::optional<std::string> key = String();
            if (!key || !Take(':')) {
                return std::nullopt;
            }
            if (*key == name) {
                // An object or array as the value gives nothing: Word stops at its opening bracket
                // without taking a character.
                return Peek() == '"' ? String() : Word();
            }
            if (!SkipValue()) {
                return std::nullopt;
            }
        } while (Take(','));
        return std::nullopt;
    }

private:
    void SkipBlanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    // Moves past blanks but leaves the character itself untaken. The '\0' for the end of the text
    // equals none of the characters passed to Take, so every Take fails there.
    char Peek() {
        SkipBlanks();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool Take(char c) {
        if (Peek() != c) {
            return false;
        }
        ++at_;
        return true;
    }
    // A string's contents; an escaped character outside ASCII becomes '?'.
    std::optional<std::string> String() {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                break;
            }
            const char escaped = text_[at_++];
            if (escaped == 'u') {
                // An escape cut off by the end of the text leaves the loop and counts as an
                // unclosed string.
                if (at_ + 4 > text_.size()) {
                    break;
                }
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = HexValue(text_[at_++]);
                    if (digit < 0) {
                        return std::nullopt;
                    }
                    code = code * 16 + digit;
                }
                out += code < 0x80 ? static_cast<char>(code) : '?';
            } else {
                // The two tables are matched by position: 'n' is at index 5 in kFrom, and index 5
                // of kTo is the line feed. An addition must go into both at the same place.
                static constexpr std::string_view kFrom = "\"\\/bfnrt";
                static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
                const std::size_t which = kFrom.find(escaped);
                if (which == std::string_view::npos) {
                    return std::nullopt;
                }
                out += kTo[which];
            }
        }
        return std::nullopt;
    }
    // A number, true, false or null, as written.
    std::optional<std::string> Word() {
        SkipBlanks();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
               text_[at_] != ' ' && text_[at_] != '\t' && text_[at_] != '\r' && text_[at_] != '\n' &&
               text_[at_] != '"' && text_[at_] != '{' && text_[at_] != '[' && text_[at_] != ':') {
            ++at_;
        }
        if (at_ == start) {
            return std::nullopt;
        }
        return std::string(text_.substr(start, at_ - start));
    }
    // Any value, nested objects and arrays included.
    bool SkipValue() {
        const char first = Peek();
        if (first == '"') {
            return String().has_value();
        }
        if (first != '{' && first != '[') {
            return Word().has_value();
        }
        // The opening bracket is still untaken, so the first pass raises depth to 1 and the
        // decrement cannot go below zero. For {"a":[1]} it runs 1, 2, 1, 0. Strings are taken
        // whole, so a bracket inside one is not counted. A counter instead of recursion keeps deep
        // nesting off the stack.
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            const char c = Peek();
            if (c == '"') {
                if (!String()) {
                    return false;
                }
                continue;
            }
            ++at_;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    return true;
                }
            }
        }
        return false;
    }

    // A view only: the decoded text must outlive the scanner.
    std::string_view text_;
    // Shared by all the methods and never moved back, so a scanner serves one Member call.
    std::size_t at_ = 0;
};

} // namespace

// Any value other than XOAuth2 is treated as OAUTHBEARER, here, in OAuthErrorAnswer and in
// OAuthInitialResponse; a new mechanism needs a case in all three.
std::string_view MechanismName(OAuthMechanism mechanism) noexcept {
    return mechanism == OAuthMechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
}

std::string_view OAuthErrorAnswer(OAuthMechanism mechanism) noexcept {
    return mechanism == OAuthMechanism::XOAuth2 ? "" : "AQ==";
}

void CheckOAuthCredentials(std::string_view user, std::string_view token) {
    // The length is given because the literal holds a NUL: without it the view would end after CR
    // LF and miss the last two characters.
    static constexpr std::string_view kUnsafe("\r\n\0\x01", 4);
    if (user.find_first_of(kUnsafe) != std::string_view::npos ||
        token.find_first_of(kUnsafe) != std::string_view::npos) {
        throw UnsafeArgumentError();
    }
}

std::string OAuthInitialResponse(OAuthMechanism mechanism, std::string_view user, std::string_view token) {
    CheckOAuthCredentials(user, token);
    std::string plain;
    // At worst each user byte becomes three, and 32 more covers the 20 bytes of fixed text, so the
    // buffer is not reallocated while it holds the token.
    plain.reserve(user.size() * 3 + token.size() + 32);
    if (mechanism == OAuthMechanism::XOAuth2) {
        plain.append("user=").append(user);
    } else {
        // The GS2 header's authorization identity (RFC 5801): its "," and "=" are escaped.
        plain.append("n,a=");
        // A user "a,b=c" is written "a=2Cb=3Dc", so the comma added after the loop is the one that
        // ends the name.
        for (const char c : user) {
            if (c == ',') {
                plain.append("=2C");
            } else if (c == '=') {
                plain.append("=3D");
            } else {
                plain += c;
            }
        }
        plain += ',';
    }
    plain += '\x01';
    plain.append("auth=Bearer ").append(token).append("\x01\x01");
    std::string response = Base64Encode(plain);
    std::fill(plain.begin(), plain.end(), '\0');
    return response;
}

std::string OAuthErrorStatus(std::string_view base64) {
    const std::optional<std::string> json = Base64Decode(Trim(base64));
    if (!json) {
        return {};
    }
    std::string status = JsonScanner(*json).Member("status").value_or(std::string());
    if (status.size() > kMaxStatus) {
        status.resize(kMaxStatus);
    }
    // Cutting first may split a UTF-8 character, which does no harm: its bytes are replaced one by
    // one here. Bytes from 0x80 up fail the first test where char is signed and the second where
    // it is unsigned.
    for (char& c : status) {
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return status;
}

// Status "401" and line "-ERR denied" give "Сервер не принял токен доступа (статус 401): -ERR
// denied"; an empty part is left out with its punctuation.
std::string DescribeTokenRefusal(std::string_view status, std::string_view line) {
    std::string reason = "Сервер не принял токен доступа";
    if (!status.empty()) {
        reason.append(" (статус ").append(status).append(")");
    }
    if (!line.empty()) {
        reason.append(": ").append(line);
    }
    return reason;
}

std::string_view SentCredential(bool oauth2) noexcept {
    return oauth2 ? "токен доступа" : "пароль";
}

} // namespace brisvel
