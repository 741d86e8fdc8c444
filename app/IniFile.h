#pragma once

#include "common/Exceptions.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvel {

// The settings file is larger than IniFile::kMaxFileBytes: it was neither read nor written.
// The message says so in Russian, naming the file and its size.
class SettingsFileTooLarge : public Exception {
public:
    using Exception::Exception;
};

// One section as ReadSections finds it: its name as spelled in the file, and its keys with their
// values as ReadString gives them, in the file's order.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

// A settings file of the Windows private-profile kind, bound to one path. Every call reads the
// file afresh and every write goes to the file at once. Section and key names match without
// regard to ASCII letter case; a section written with an empty name appears as "[]" (the program's
// keys live there, a rule kept for existing files).
// behaviour: The empty-named section.
//
// Only a regular file (or a symbolic link to one) is read; it is opened without blocking, so a
// FIFO or a device by that name is unreadable rather than a wait. A file of more than
// kMaxFileBytes is not read at all.
class IniFile {
public:
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    explicit IniFile(std::string fileName);

    const std::string& FileName() const noexcept { return fileName_; }

    // The value stored under the key, with blanks around it and one pair of enclosing quotes
    // removed; the fallback when the file, the section or the key is missing, and when the file
    // cannot be read, is not a regular file or is larger than kMaxFileBytes.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;

    // Stores the value as given. The rest of the file stays byte for byte; the file is created
    // when missing. The new file is written beside the old one ("<path>.tmp") and renamed over
    // it, so a failed write leaves the old file whole. When the path is a symbolic link (or a
    // chain of them), the file at its end is replaced that way in its own folder and the links
    // stay; a link to nothing creates the file it names. Raises Exception "Unable to write to
    // <path>" and leaves the file alone when the file cannot be read or written, is not a
    // regular file, or ends a chain of links that never ends; SettingsFileTooLarge when it is
    // larger than kMaxFileBytes or would be after the write; and "Unable to write to <path>: the
    // value of <key> holds a line break" for a section, key or value holding CR or LF.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // The sections whose names begin with `prefix` (ASCII letters without case), in the file's
    // order, at most `most` of them, from one reading of the file; of sections with one name
    // only the first, as ReadString reads. None where ReadString would give its fallback.
    std::vector<IniSection> ReadSections(std::string_view prefix, std::size_t most) const;

    // Removes the first section of that name: its header and every line up to the next
    // section's header. The rest of the file stays byte for byte, written as WriteString writes
    // and raising as it does; a file without that section is left untouched.
    void EraseSection(std::string_view section);
    // The lines of the first section of that name as the file holds them, without the header
    // and without the blank lines before the next section, each ended by LF (a list a person
    // edits as text); empty where ReadString would give its fallback.
    std::string ReadSectionText(std::string_view section) const;
    // Replaces those lines by the lines of `text` (ended by LF or CR LF, in the file's own line
    // ends), blank lines before the next section kept; a missing section is added at the file's
    // end. Written as WriteString writes and raising as it does; also raises Exception "Unable to
    // write to <path>: a line of <section> starts a section" for a line that would start one,
    // leaving the file alone.
    void WriteSectionText(std::string_view section, std::string_view text);

private:
    std::string fileName_;
};

} // namespace brisvel
