#include "app/IniFile.h"

#include "common/Exceptions.h"
#include "common/Text.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brisvel {

namespace {

struct Line {
    std::string text; // without its line end
    std::string end;  // "\r\n", "\n" or "" for a last line without one
};

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string name; // section or key name, trimmed
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The file's bytes; nullopt when it does not exist; raises when it exists but cannot be read.
std::optional<std::string> Load(const std::string& path, bool raise) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || !raise)
            return std::nullopt;
        throw Exception("Unable to write to " + path);
    }
    struct stat info {};
    std::string bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        if (raise)
            throw Exception("Unable to write to " + path);
        return std::nullopt;
    }
    return bytes;
}

std::vector<Line> SplitLines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back({bytes.substr(start), ""});
            break;
        }
        std::size_t textEnd = nl;
        if (textEnd > start && bytes[textEnd - 1] == '\r')
            --textEnd;
        lines.push_back({bytes.substr(start, textEnd - start), bytes.substr(textEnd, nl + 1 - textEnd)});
        start = nl + 1;
    }
    return lines;
}

Parsed Parse(std::string_view text, bool first) {
    if (first && text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());
    const std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed[0] == ';')
        return {};
    if (trimmed[0] == '[') {
        const std::size_t close = trimmed.find(']');
        const std::size_t len = close == std::string::npos ? std::string::npos : close - 1;
        return {LineKind::Section, Trim(std::string_view(trimmed).substr(1, len))};
    }
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos)
        return {};
    return {LineKind::Key, Trim(std::string_view(trimmed).substr(0, eq))};
}

std::string ValueOf(std::string_view text) {
    std::string value = Trim(text.substr(text.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// Where a section's lines are: its header line and the line after its last one.
struct SectionSpan {
    std::size_t header = 0;
    std::size_t end = 0;
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = Parse(lines[i].text, i == 0);
        if (p.kind != LineKind::Section || !SameText(p.name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && Parse(lines[end].text, false).kind != LineKind::Section)
            ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines, const SectionSpan& span,
                                   std::string_view key) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        const Parsed p = Parse(lines[i].text, false);
        if (p.kind == LineKind::Key && SameText(p.name, key))
            return i;
    }
    return std::nullopt;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a write replaces: the target of a symbolic link, so that the link stays a link.
std::string ReplacedPath(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr)
        return path;
    std::string resolved(target);
    ::free(target);
    return resolved;
}

// Writes the whole file next to the old one and renames it over the old one, so that the file
// is either the old one or the new one, never a mix (a full disk, a crash half way). A new file
// gets the permissions the umask allows, a replaced one keeps its own. `path` is the name the
// error names.
void Store(const std::string& path, const std::string& bytes) {
    const std::string target = ReplacedPath(path);
    const std::string temporary = target + ".tmp";
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A temporary file left by an earlier run is stale; anything else by that name stays.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Exception("Unable to write to " + path);
    bool ok = WriteAll(fd, bytes);
    if (ok && replacing && ::fchmod(fd, old.st_mode & 07777) != 0)
        ok = false;
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        throw Exception("Unable to write to " + path);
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
    if (!bytes)
        return std::string(fallback);
    const std::vector<Line> lines = SplitLines(*bytes);
    const std::optional<SectionSpan> span = FindSection(lines, section);
    if (!span)
        return std::string(fallback);
    const std::optional<std::size_t> at = FindKey(lines, *span, key);
    if (!at)
        return std::string(fallback);
    return ValueOf(lines[*at].text);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A line break would end the line early and turn the rest into lines of their own: a new
    // key, or a new section.
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value))
        throw Exception("Unable to write to " + fileName_ + ": the value of " + std::string(key) +
                        " holds a line break");
    const std::string bytes = Load(fileName_, true).value_or(std::string());
    std::vector<Line> lines = SplitLines(bytes);
    // New lines follow the file's own line ends.
    const std::string eol = bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string entry = std::string(key) + "=" + std::string(value);

    if (const std::optional<SectionSpan> span = FindSection(lines, section)) {
        if (const std::optional<std::size_t> at = FindKey(lines, *span, key)) {
            // Keep the key as it is spelled in the file.
            lines[*at].text = Parse(lines[*at].text, *at == 0).name + "=" + std::string(value);
        } else {
            // After the section's last non-blank line, so that blank lines before the next
            // section stay where they are.
            std::size_t insertAt = span->end;
            while (insertAt > span->header + 1 && Trim(lines[insertAt - 1].text).empty())
                --insertAt;
            if (lines[insertAt - 1].end.empty())
                lines[insertAt - 1].end = eol;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{entry, eol});
        }
    } else {
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = eol;
        lines.push_back({"[" + std::string(section) + "]", eol});
        lines.push_back({entry, eol});
    }

    std::string out;
    out.reserve(bytes.size() + entry.size() + section.size() + 8);
    for (const Line& line : lines)
        out += line.text + line.end;
    Store(fileName_, out);
}

} // namespace brisvel
