#include "app/IniFile.h"

#include "common/Text.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace brisvel {

namespace {

// The file is read and edited in place as one string: a line is a range of it, so that a file
// of many short lines costs no more than its bytes.
struct LineAt {
    std::size_t begin = 0;
    std::size_t textEnd = 0; // where its line end ("\r\n", "\n") begins
    std::size_t end = 0;     // after its line end; textEnd for a last line without one
};

LineAt LineFrom(std::string_view bytes, std::size_t begin) {
    const std::size_t nl = bytes.find('\n', begin);
    if (nl == std::string_view::npos) {
        return {begin, bytes.size(), bytes.size()};
    }
    std::size_t textEnd = nl;
    if (textEnd > begin && bytes[textEnd - 1] == '\r') {
        --textEnd;
    }
    return {begin, textEnd, nl + 1};
}

std::string_view TextOf(std::string_view bytes, const LineAt& line) {
    return bytes.substr(line.begin, line.textEnd - line.begin);
}

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string_view name; // section or key name, trimmed
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Trim's rule (every byte up to 32 is a blank) without a copy.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) {
        text.remove_suffix(1);
    }
    return text;
}

Parsed Parse(std::string_view text, bool first) {
    if (first && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        text.remove_prefix(kUtf8Bom.size());
    }
    const std::string_view trimmed = Trimmed(text);
    if (trimmed.empty() || trimmed[0] == ';') {
        return {};
    }
    if (trimmed[0] == '[') {
        const std::size_t close = trimmed.find(']');
        const std::size_t len = close == std::string_view::npos ? std::string_view::npos : close - 1;
        return {LineKind::Section, Trimmed(trimmed.substr(1, len))};
    }
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) {
        return {};
    }
    return {LineKind::Key, Trimmed(trimmed.substr(0, eq))};
}

std::string ValueOf(std::string_view text) {
    std::string value = Trim(text.substr(text.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

struct SectionSpan {
    LineAt header;
    // Where the next section's header begins, or the file's end.
    std::size_t end = 0;
    // The section's last line that is not blank; its header when it has none.
    LineAt lastFilled;
};

std::optional<SectionSpan> FindSection(std::string_view bytes, std::string_view section) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const LineAt line = LineFrom(bytes, pos);
        const Parsed parsed = Parse(TextOf(bytes, line), pos == 0);
        pos = line.end;
        if (parsed.kind != LineKind::Section || !SameText(parsed.name, section)) {
            continue;
        }
        SectionSpan span{line, bytes.size(), line};
        while (pos < bytes.size()) {
            const LineAt next = LineFrom(bytes, pos);
            const std::string_view text = TextOf(bytes, next);
            if (Parse(text, false).kind == LineKind::Section) {
                span.end = next.begin;
                break;
            }
            if (!Trimmed(text).empty()) {
                span.lastFilled = next;
            }
            pos = next.end;
        }
        return span;
    }
    return std::nullopt;
}

std::optional<LineAt> FindKey(std::string_view bytes, const SectionSpan& span, std::string_view key) {
    for (std::size_t pos = span.header.end; pos < span.end;) {
        const LineAt line = LineFrom(bytes, pos);
        const Parsed parsed = Parse(TextOf(bytes, line), false);
        if (parsed.kind == LineKind::Key && SameText(parsed.name, key)) {
            return line;
        }
        pos = line.end;
    }
    return std::nullopt;
}

[[noreturn]] void Unwritable(const std::string& path) {
    throw Exception("Unable to write to " + path);
}

[[noreturn]] void TooLarge(const std::string& path) {
    throw SettingsFileTooLarge("Настройки не сохранены: файл " + path +
                               " больше 1 МиБ, а такой файл Brisvel не читает и не перезаписывает. "
                               "Уменьшите его или удалите.");
}

// The file's bytes; nullopt when it does not exist, and, unless `raise`, when it cannot be read,
// is not a regular file or is too large. The open does not block: a FIFO without a writer or a
// device would otherwise hold start-up forever.
std::optional<std::string> Load(const std::string& path, bool raise) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || !raise) {
            return std::nullopt;
        }
        Unwritable(path);
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bool tooLarge = ok && static_cast<std::size_t>(info.st_size) > IniFile::kMaxFileBytes;
    std::string bytes;
    // One byte more than allowed tells a file that grew since fstat.
    char buffer[8192];
    while (ok && !tooLarge) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        tooLarge = bytes.size() > IniFile::kMaxFileBytes;
    }
    ::close(fd);
    if (!ok || tooLarge) {
        if (!raise) {
            return std::nullopt;
        }
        if (ok) {
            TooLarge(path);
        }
        Unwritable(path);
    }
    return bytes;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// As many links as the system follows in one path (Linux's limit).
constexpr int kMaxLinks = 40;

// The file a write replaces: the end of the chain of symbolic links the path starts, so that each
// link stays a link, even one that names a file not there yet; the path itself when it is no
// link. Nothing when the chain does not end.
std::optional<std::string> ReplacedPath(const std::string& path) {
    std::string current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        // Empty, unreadable, or changed since lstat.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target starts from the link's own folder.
        if (target.front() != '/') {
            const std::size_t slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
        current = std::move(target);
    }
    return std::nullopt;
}

// Writes the whole file next to the old one and renames it over the old one, so that the file
// is either the old one or the new one, never a mix (a full disk, a crash half way). A new file
// gets the permissions the umask allows, a replaced one keeps its own. `path` is the name the
// error names.
void Store(const std::string& path, const std::string& bytes) {
    // A file past the limit is never read again: every key in it would be lost, not this one.
    if (bytes.size() > IniFile::kMaxFileBytes) {
        throw SettingsFileTooLarge("Настройки не сохранены: с ними файл " + path +
                                   " стал бы больше 1 МиБ, а такой файл Brisvel не читает. Уменьшите его.");
    }
    const std::optional<std::string> replaced = ReplacedPath(path);
    if (!replaced) {
        Unwritable(path);
    }
    const std::string& target = *replaced;
    const std::string temporary = target + ".tmp";
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A temporary file left by an earlier run is stale; anything else by that name stays.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        Unwritable(path);
    }
    bool ok = WriteAll(fd, bytes);
    if (ok && replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        Unwritable(path);
    }
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    const std::optional<std::string> bytes = Load(fileName_, false);
    if (!bytes) {
        return std::string(fallback);
    }
    const std::optional<SectionSpan> span = FindSection(*bytes, section);
    if (!span) {
        return std::string(fallback);
    }
    const std::optional<LineAt> at = FindKey(*bytes, *span, key);
    if (!at) {
        return std::string(fallback);
    }
    return ValueOf(TextOf(*bytes, *at));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A line break would end the line early and turn the rest into lines of their own: a new
    // key, or a new section.
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value)) {
        throw Exception("Unable to write to " + fileName_ + ": the value of " + std::string(key) +
                        " holds a line break");
    }
    const std::string bytes = Load(fileName_, true).value_or(std::string());
    const std::string_view view = bytes;
    // New lines follow the file's own line ends.
    const std::string_view eol = view.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const auto entry = [&](std::string_view name) {
        std::string line(name);
        line += '=';
        line += value;
        return line;
    };

    // The new file is the old one with one range replaced by new text.
    std::size_t from = bytes.size();
    std::size_t to = bytes.size();
    std::string text;
    if (const std::optional<SectionSpan> span = FindSection(view, section)) {
        if (const std::optional<LineAt> at = FindKey(view, *span, key)) {
            // Keep the key as it is spelled in the file.
            from = at->begin;
            to = at->textEnd;
            text = entry(Parse(TextOf(view, *at), false).name);
        } else {
            // After the section's last non-blank line, so that blank lines before the next
            // section stay where they are.
            from = to = span->lastFilled.end;
            if (span->lastFilled.end == span->lastFilled.textEnd) {
                text = eol;
            }
            text += entry(key);
            text += eol;
        }
    } else {
        if (!bytes.empty() && bytes.back() != '\n') {
            text = eol;
        }
        text += "[";
        text += section;
        text += "]";
        text += eol;
        text += entry(key);
        text += eol;
    }

    std::string out;
    out.reserve(bytes.size() - (to - from) + text.size());
    out.append(view.substr(0, from));
    out += text;
    out.append(view.substr(to));
    Store(fileName_, out);
}

std::vector<IniSection> IniFile::ReadSections(std::string_view prefix, std::size_t most) const {
    std::vector<IniSection> sections;
    const std::optional<std::string> bytes = Load(fileName_, false);
    if (!bytes) {
        return sections;
    }
    const std::string_view view = *bytes;
    // Only the first section of a name counts, and of a key in it: names are kept folded, so
    // that a file of many sections or keys costs no more than a look-up each.
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> keys;
    IniSection* current = nullptr;
    for (std::size_t pos = 0; pos < view.size();) {
        const LineAt line = LineFrom(view, pos);
        const std::string_view text = TextOf(view, line);
        const Parsed parsed = Parse(text, pos == 0);
        pos = line.end;
        if (parsed.kind == LineKind::Section) {
            current = nullptr;
            if (!seen.insert(LowerCase(parsed.name)).second) {
                continue;
            }
            const bool wanted =
                parsed.name.size() >= prefix.size() && SameText(parsed.name.substr(0, prefix.size()), prefix);
            if (wanted) {
                if (sections.size() == most) {
                    break;
                }
                sections.push_back({std::string(parsed.name), {}});
                current = &sections.back();
                keys.clear();
            }
        } else if (parsed.kind == LineKind::Key && current != nullptr &&
                   keys.insert(LowerCase(parsed.name)).second) {
            current->entries.emplace_back(std::string(parsed.name), ValueOf(text));
        }
    }
    return sections;
}

void IniFile::EraseSection(std::string_view section) {
    const std::string bytes = Load(fileName_, true).value_or(std::string());
    const std::optional<SectionSpan> span = FindSection(bytes, section);
    if (!span) {
        return;
    }
    std::string out;
    out.reserve(bytes.size() - (span->end - span->header.begin));
    out.append(bytes, 0, span->header.begin);
    out.append(bytes, span->end, std::string::npos);
    Store(fileName_, out);
}

std::string IniFile::ReadSectionText(std::string_view section) const {
    std::string text;
    const std::optional<std::string> bytes = Load(fileName_, false);
    if (!bytes) {
        return text;
    }
    const std::optional<SectionSpan> span = FindSection(*bytes, section);
    if (!span) {
        return text;
    }
    for (std::size_t pos = span->header.end; pos < span->lastFilled.end;) {
        const LineAt line = LineFrom(*bytes, pos);
        text += TextOf(*bytes, line);
        text += '\n';
        pos = line.end;
    }
    return text;
}

void IniFile::WriteSectionText(std::string_view section, std::string_view text) {
    if (HoldsLineBreak(section)) {
        throw Exception("Unable to write to " + fileName_ + ": the value of " + std::string(section) +
                        " holds a line break");
    }
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const LineAt line = LineFrom(text, pos);
        lines.push_back(TextOf(text, line));
        pos = line.end;
    }
    for (const std::string_view line : lines) {
        if (Parse(line, false).kind == LineKind::Section) {
            throw Exception("Unable to write to " + fileName_ + ": a line of " + std::string(section) +
                            " starts a section");
        }
    }
    const std::string bytes = Load(fileName_, true).value_or(std::string());
    const std::string_view view = bytes;
    const std::string_view eol = view.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string body;
    for (const std::string_view line : lines) {
        body += line;
        body += eol;
    }
    std::size_t from = bytes.size();
    std::size_t to = bytes.size();
    std::string replacement;
    if (const std::optional<SectionSpan> span = FindSection(view, section)) {
        from = span->header.end;
        to = span->lastFilled.end;
        if (span->header.end == span->header.textEnd) {
            replacement = eol;
        }
        replacement += body;
    } else {
        if (!bytes.empty() && bytes.back() != '\n') {
            replacement = eol;
        }
        replacement += "[";
        replacement += section;
        replacement += "]";
        replacement += eol;
        replacement += body;
    }
    std::string out;
    out.reserve(bytes.size() - (to - from) + replacement.size());
    out.append(view.substr(0, from));
    out += replacement;
    out.append(view.substr(to));
    Store(fileName_, out);
}

} // namespace brisvel
