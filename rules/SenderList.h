#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brisvel {

// A list of senders kept as lines of text a person can read and edit, one entry a line:
// - "user@example.org", an address: rows from that address;
// - "@example.org", a domain: rows from any address at that domain, not its subdomains.
// Blanks and tabs around a line are ignored. Blank lines and lines starting with "#" or ";" are
// comments. Any other line (a domain without its "@", two words, a line starting with "[") is
// not an entry: it matches nothing and is reported by IgnoredLines. Every line is kept as it was
// and written back unchanged, comments and ignored lines included, so that editing the list in the
// program loses nothing a person wrote.
// Entries match byte for byte with only the ASCII letters' case aside (an internationalized
// domain only as sent). A line is at most kMaxEntryBytes after trimming, or it is ignored.
// Not thread-safe; no call raises but std::bad_alloc.
class SenderList {
public:
    // An address of SMTP's greatest length, and its "@domain" form.
    static constexpr std::size_t kMaxEntryBytes = 320;

    // Replaces the list by the lines of a text; lines end with LF or CR LF, and a last line
    // without one counts.
    void SetText(std::string_view text);
    // The lines joined with LF, each ended by one; empty for an empty list.
    std::string Text() const;
    const std::vector<std::string>& Lines() const { return lines_; }

    // 0-based numbers of the lines that are neither an entry nor a comment.
    std::vector<std::size_t> IgnoredLines() const;

    // The entry as a line would hold it: the trimmed text when it is an address or "@domain"
    // entry; empty otherwise. No entry begins with "#" or ";" (comments) or "[" (which would
    // start a new section of the settings file).
    static std::string EntryOf(std::string_view line);
    // The entries for a row's address: the address itself, and "@" with its domain; empty when
    // the address makes no entry.
    static std::string AddressEntry(std::string_view address);
    static std::string DomainEntry(std::string_view address);

    // Appends the entry as a line unless an equal entry is there already (ASCII case aside).
    // False, changing nothing, when it is there or is not an entry.
    bool Add(std::string_view entry);
    // Removes every line holding an equal entry; false when there was none.
    bool Remove(std::string_view entry);
    // Whether a line holds an equal entry.
    bool Has(std::string_view entry) const;

    // Whether an entry names the address or its domain. An empty address or one without "@"
    // matches nothing.
    bool Matches(std::string_view address) const;

private:
    void Index();

    std::vector<std::string> lines_;
    // The entries' texts with ASCII letters in lower case: addresses whole, domains without "@".
    std::unordered_set<std::string> addresses_;
    std::unordered_set<std::string> domains_;
};

} // namespace brisvel
