#include "rules/SpamVerdict.h"

#include "common/Text.h"

#include <optional>
#include <string_view>
#include <vector>

namespace brisvel {

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The line's header name (the text before its colon) equals `name` in ASCII letter case.
bool NameIs(const std::string& line, std::string_view name) {
    const std::size_t colon = line.find(':');
    return colon != std::string::npos && SameText(std::string_view(line).substr(0, colon), name);
}

// The first word of a value: up to a blank, a tab, a comma or a semicolon.
std::string_view FirstWord(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size() && IsBlankOrTab(value[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < value.size() && !IsBlankOrTab(value[end]) && value[end] != ',' && value[end] != ';') {
        ++end;
    }
    return value.substr(begin, end - begin);
}

// The value with comments taken out (nested, with backslash escapes, as RFC 5322 has them) and
// quoted strings kept whole, so that a ";" or "=" inside either cannot split a result.
std::string WithoutComments(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && (depth > 0 || quoted)) {
            if (quoted && i + 1 < value.size()) {
                out += c;
                out += value[i + 1];
            }
            ++i;
            continue;
        }
        if (quoted) {
            out += c;
            quoted = c != '"';
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            // A comment counts as a blank between the words around it.
            if (--depth == 0) {
                out += ' ';
            }
        } else if (depth == 0) {
            out += c;
            quoted = c == '"';
        }
    }
    return out;
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

struct MethodResult {
    std::string method; // lower case, without its "/version"
    std::string result; // lower case
};

// "spf=fail smtp.mailfrom=…" gives {"spf", "fail"}; nothing for a part without "=" first.
std::optional<MethodResult> ReadMethodResult(std::string_view part) {
    const std::string_view word = FirstWord(part);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view method = word.substr(0, equals);
    method = method.substr(0, method.find('/'));
    return MethodResult{LowerCase(Trim(method)), LowerCase(word.substr(equals + 1))};
}

struct AuthenticationResults {
    // Empty when the header names no server, as Microsoft's do.
    std::string serverId;
    std::vector<MethodResult> results;
};

AuthenticationResults ReadAuthenticationResults(std::string_view value) {
    AuthenticationResults read;
    const std::string plain = WithoutComments(value);
    const std::vector<std::string_view> parts = SplitOn(plain, ';');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first part is "authserv-id [version]" unless it already holds a result.
        if (i == 0 && FirstWord(parts[i]).find('=') == std::string_view::npos) {
            read.serverId = LowerCase(FirstWord(parts[i]));
            continue;
        }
        if (auto result = ReadMethodResult(parts[i])) {
            read.results.push_back(std::move(*result));
        }
    }
    return read;
}

std::string Shown(std::string_view value, bool& cut) {
    std::string out;
    for (const char c : value) {
        if (IsBlankOrTab(c) || c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    cut = out.size() > SpamVerdict::kMaxValueBytes;
    if (cut) {
        std::size_t end = SpamVerdict::kMaxValueBytes;
        // Back to the start of a UTF-8 sequence, at most three continuation bytes.
        for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80; ++i) {
            --end;
        }
        out.resize(end);
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
    }
    return out;
}

SpamVerdict Spam(const HeaderList& headers, int index) {
    SpamVerdict verdict;
    verdict.spam = true;
    const std::string& line = headers[index];
    verdict.headerName = line.substr(0, line.find(':'));
    verdict.headerValue = Shown(headers.ValueAt(index), verdict.valueCut);
    return verdict;
}

// Whether the method's results hold a "fail" and no "pass".
bool Fails(const std::vector<const MethodResult*>& results, std::string_view method) {
    bool failed = false;
    for (const MethodResult* r : results) {
        if (r->method == method) {
            if (r->result == "pass") {
                return false;
            }
            failed = failed || r->result == "fail";
        }
    }
    return failed;
}

std::optional<SpamVerdict> ByAuthenticationResults(const HeaderList& headers) {
    const int top = headers.IndexOfHeader("Authentication-Results");
    if (top < 0) {
        return std::nullopt;
    }
    std::vector<AuthenticationResults> read;
    std::vector<int> lines;
    read.push_back(ReadAuthenticationResults(headers.ValueAt(top)));
    lines.push_back(top);
    for (int i = top + 1; i < headers.Count(); ++i) {
        const std::string& line = headers[i];
        if (NameIs(line, "Received")) {
            break;
        }
        if (NameIs(line, "Authentication-Results")) {
            AuthenticationResults next = ReadAuthenticationResults(headers.ValueAt(i));
            if (SameText(next.serverId, read.front().serverId)) {
                read.push_back(std::move(next));
                lines.push_back(i);
            }
        }
    }
    std::vector<const MethodResult*> all;
    for (const AuthenticationResults& header : read) {
        for (const MethodResult& r : header.results) {
            all.push_back(&r);
        }
    }
    const bool spfAndDkim = Fails(all, "spf") && Fails(all, "dkim");
    // The header shown is the first one holding a failure that decided.
    for (std::size_t h = 0; h < read.size(); ++h) {
        for (const MethodResult& r : read[h].results) {
            const bool dmarc = r.method == "dmarc" && r.result == "fail";
            const bool other = spfAndDkim && (r.method == "spf" || r.method == "dkim") && r.result == "fail";
            if (dmarc || other) {
                return Spam(headers, lines[h]);
            }
        }
    }
    return std::nullopt;
}

} // namespace

// behaviour: The spam mark.
SpamVerdict ReadSpamVerdict(const HeaderList& given) {
    // The verdict reads whole values, whatever the caller's list was set to.
    HeaderList joined;
    const HeaderList* list = &given;
    if (!given.joinContinuations) {
        joined.Assign(given.Lines());
        list = &joined;
    }
    const HeaderList& headers = *list;

    const int flag = headers.IndexOfHeader("X-Spam-Flag");
    if (flag >= 0 && SameText(Trim(headers.ValueAt(flag)), "YES")) {
        return Spam(headers, flag);
    }
    const int status = headers.IndexOfHeader("X-Spam-Status");
    if (status >= 0 && SameText(FirstWord(headers.ValueAt(status)), "Yes")) {
        return Spam(headers, status);
    }
    const int rspamd = headers.IndexOfHeader("X-Spam");
    if (rspamd >= 0 && SameText(FirstWord(headers.ValueAt(rspamd)), "Yes")) {
        return Spam(headers, rspamd);
    }
    if (auto verdict = ByAuthenticationResults(headers)) {
        return *verdict;
    }
    return {};
}

} // namespace brisvel
