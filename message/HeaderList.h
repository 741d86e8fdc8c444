#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// The header lines of a message exactly as received, one entry per line, folded lines
// included. Names and values are worked out afresh at every lookup; nothing is indexed.
class HeaderList {
public:
    // A value includes the continuation lines (starting with a blank or a tab) below its line.
    bool joinContinuations = true;

    void Add(std::string line) { lines_.push_back(std::move(line)); }
    void Clear() { lines_.clear(); }
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const { return lines_.at(static_cast<std::size_t>(index)); }
    const std::vector<std::string>& Lines() const { return lines_; }
    // Replaces the lines by copies of the given ones; the settings stay.
    void Assign(const std::vector<std::string>& lines) { lines_ = lines; }

    // The header name of the line at the index with a..z turned into A..Z (not trimmed: blanks
    // before the colon belong to it); empty when the line has no colon.
    std::string NameAt(int index) const;
    // First line whose name equals `name` without regard to letter case; -1 when none.
    int IndexOfHeader(std::string_view name) const;
    // The value of the header whose line is at the index, continuation lines joined and leading
    // blanks removed; empty for a negative index.
    std::string ValueAt(int index) const;
    // ValueAt(IndexOfHeader(name)).
    std::string HeaderValue(std::string_view name) const;

private:
    // Length of the line's name: the text before the first colon, 0 when there is none.
    std::size_t NameLength(const std::string& line) const;

    std::vector<std::string> lines_;
};

} // namespace brisvel
