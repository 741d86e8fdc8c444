#pragma once

#include <string>
#include <string_view>

namespace brisvel {

// A settings file of the Windows private-profile kind, bound to one path. Every call reads the
// file afresh and every write goes to the file at once. Section and key names match without
// regard to ASCII letter case; a section written with an empty name appears as "[]" (the program's
// keys live there, a rule kept for existing files).
// behaviour: The empty-named section.
class IniFile {
public:
    explicit IniFile(std::string fileName);

    const std::string& FileName() const noexcept { return fileName_; }

    // The value stored under the key, with blanks around it and one pair of enclosing quotes
    // removed; the fallback when the file, the section or the key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;

    // Stores the value as given. The rest of the file stays byte for byte; the file is created
    // when missing. The new file is written beside the old one ("<path>.tmp") and renamed over
    // it, so a failed write leaves the old file whole. Raises Exception "Unable to write to
    // <path>" and leaves the file alone when the file cannot be read or written, and
    // "Unable to write to <path>: the value of <key> holds a line break" for a section, key or
    // value holding CR or LF.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string fileName_;
};

} // namespace brisvel
