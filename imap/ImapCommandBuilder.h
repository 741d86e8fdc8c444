#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// What the server allows in the arguments of commands.
struct ImapServerFacts {
    // LITERAL+ (RFC 7888): every literal may follow its "{n+}" without waiting for "+".
    bool literalPlus = false;
    // LITERAL-: the same for literals of at most kLiteralMinusBytes.
    bool literalMinus = false;
    // UTF-8 may stand in quoted strings (after "ENABLE UTF8=ACCEPT" or "ENABLE IMAP4rev2" was
    // accepted): the session sets it, capabilities alone do not.
    bool utf8 = false;

    static constexpr std::size_t kLiteralMinusBytes = 4096;

    // The facts a capability list states (names in any letter case).
    static ImapServerFacts FromCapabilities(const std::vector<std::string>& capabilities);

    bool operator==(const ImapServerFacts&) const = default;
};

// One command as it goes to the server.
struct ImapCommandText {
    std::string tag;
    // The bytes to write, in order, each ending with CR LF. Between two pieces the server's
    // continuation request ("+ …") must be awaited; a tagged reply instead means the command was
    // refused and the rest must not be sent.
    std::vector<std::string> pieces;
    // The command for a log: secret arguments as "***", a literal's bytes as "{n}" alone.
    std::string logText;
};

// Builds the session's commands: a new tag for each ("a1", "a2", … unique in the builder's
// life) and each string argument in the first form that carries it:
//   atom    1 or more characters of ATOM-CHAR (RFC 3501), and not "NIL" in any letter case;
//   quoted  7-bit text without CR, LF and NUL, "\" and '"' escaped (UTF-8 too when facts.utf8);
//   literal anything else but NUL: "{n}" awaiting "+", or "{n+}" with LITERAL+, or with LITERAL-
//           for at most 4096 bytes.
// NUL cannot go in any of them (UnsafeArgumentError), nor CR or LF in a word written as it is.
// Raw, String, Secret and Finish raise std::logic_error without a Start before them. One thread
// uses a builder, as one session does.
class ImapCommandBuilder {
public:
    explicit ImapCommandBuilder(ImapServerFacts facts = {}) : facts_(facts) {}

    // Facts change within a session (after STARTTLS, the login or ENABLE).
    void SetFacts(const ImapServerFacts& facts) noexcept { facts_ = facts; }
    const ImapServerFacts& Facts() const noexcept { return facts_; }

    // Starts a new command, dropping any unfinished one; `words` (the command's name and
    // anything that must go as it is) are written after the tag. UnsafeArgumentError for CR, LF
    // or NUL in them.
    ImapCommandBuilder& Start(std::string_view words);
    // More words as they are ("1:*", "(UID RFC822.SIZE)"), after a blank.
    ImapCommandBuilder& Raw(std::string_view words);
    // A string argument (a mailbox, a user name) after a blank, in its form as above.
    ImapCommandBuilder& String(std::string_view value);
    // The same for a password or token: "***" in the log text.
    ImapCommandBuilder& Secret(std::string_view value);
    // The finished command; the builder is ready for the next Start.
    ImapCommandText Finish();

    // The tag the next Start takes.
    std::string NextTag() const { return "a" + std::to_string(counter_ + 1); }

private:
    void Argument(std::string_view value, bool secret);

    ImapServerFacts facts_;
    std::uint64_t counter_ = 0;
    ImapCommandText current_;
    bool started_ = false;
};

} // namespace brisvel
