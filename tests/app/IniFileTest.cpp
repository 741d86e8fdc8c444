#include "app/IniFile.h"
#include "common/Exceptions.h"
#include "common/Text.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace brisvel;

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brisvel-ini-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const char* name) const { return path_ / name; }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::optional<std::string> Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Write {
    const char* section;
    const char* key;
    const char* value;
};

struct WriteCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file
    std::vector<Write> writes;
    std::string after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyTheKeyWritten) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    if (c.before) {
        Put(file, *c.before);
    }
    IniFile ini(file.string());
    for (const Write& w : c.writes) {
        ini.WriteString(w.section, w.key, w.value);
    }
    EXPECT_EQ(Contents(file), c.after);
    // What was written is read back.
    for (const Write& w : c.writes) {
        EXPECT_EQ(ini.ReadString(w.section, w.key, "<default>"), Trim(w.value)) << w.key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniWrite,
    ::testing::Values(
        WriteCase{"createdByFirstWrite",
                  std::nullopt,
                  {{"", "POP3", "pop.example.org"}},
                  "[]\nPOP3=pop.example.org\n"},
        WriteCase{"emptyFile", "", {{"", "POP3User", "bob"}}, "[]\nPOP3User=bob\n"},
        WriteCase{"bothKeysInOrder",
                  std::nullopt,
                  {{"", "POP3", "mail.x"}, {"", "POP3User", "ann"}},
                  "[]\nPOP3=mail.x\nPOP3User=ann\n"},
        WriteCase{"updatedInPlace",
                  "[]\nPOP3=old.host\nPOP3User=bob\n",
                  {{"", "POP3", "new.host"}},
                  "[]\nPOP3=new.host\nPOP3User=bob\n"},
        WriteCase{"keyMatchedWithoutCaseKeepsItsSpelling",
                  "[]\n  pop3 = old\n",
                  {{"", "POP3", "new"}},
                  "[]\npop3=new\n"},
        WriteCase{"valueWrittenAsTyped", std::nullopt, {{"", "POP3", " pop.x\t"}}, "[]\nPOP3= pop.x\t\n"},
        WriteCase{"otherSectionsCommentsAndLineEndsKept",
                  "; Brisvel\r\n[Other]\r\nPOP3=keep\r\n\r\n[]\r\nX = 1 \r\n\r\n[Tail]\r\nY=2",
                  {{"", "POP3", "new"}},
                  "; Brisvel\r\n[Other]\r\nPOP3=keep\r\n\r\n[]\r\nX = 1 \r\nPOP3=new\r\n\r\n[Tail]\r\nY=2"},
        WriteCase{"sectionAppendedAfterALastLineWithoutEnd",
                  "[Other]\nA=1",
                  {{"", "POP3", "h"}},
                  "[Other]\nA=1\n[]\nPOP3=h\n"},
        WriteCase{"keyInLastSectionWithoutLineEnd", "[]\nA=1", {{"", "POP3", "h"}}, "[]\nA=1\nPOP3=h\n"},
        // Lines before the first section header belong to no section.
        WriteCase{"keyBeforeAnySectionIsNotTheEmptySection",
                  "POP3=top\n",
                  {{"", "POP3", "h"}},
                  "POP3=top\n[]\nPOP3=h\n"},
        WriteCase{"commentedKeyIsNotAKey", "[]\n;POP3=old\n", {{"", "POP3", "h"}}, "[]\n;POP3=old\nPOP3=h\n"},
        WriteCase{
            "onlyTheFirstOfTwoKeys", "[]\nPOP3=a\nPOP3=b\n", {{"", "POP3", "h"}}, "[]\nPOP3=h\nPOP3=b\n"},
        WriteCase{"namedSectionMatchedWithoutCase",
                  "[OTHER]\nA=1\n[]\nB=2\n",
                  {{"other", "A", "9"}},
                  "[OTHER]\nA=9\n[]\nB=2\n"},
        WriteCase{"utf8ValueAfterBom",
                  "\xEF\xBB\xBF[]\nPOP3=x\n",
                  {{"", "POP3User", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"}},
                  "\xEF\xBB\xBF[]\nPOP3=x\nPOP3User=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A section kept as lines of text: written over whole, read back as written, the rest of the
// file untouched.
struct SectionTextCase {
    const char* name;
    std::optional<std::string> before;
    std::string text;
    std::string after;
};

class IniSectionText : public ::testing::TestWithParam<SectionTextCase> {};

TEST_P(IniSectionText, ReplacesTheSectionsLinesOnly) {
    const SectionTextCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    if (c.before) {
        Put(file, *c.before);
    }
    IniFile ini(file.string());
    ini.WriteSectionText("Blocked senders", c.text);
    EXPECT_EQ(Contents(file), c.after);
    std::string expected;
    for (std::size_t pos = 0; pos < c.text.size();) {
        const std::size_t end = c.text.find('\n', pos);
        std::string line = c.text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        expected += line + "\n";
        pos = end == std::string::npos ? c.text.size() : end + 1;
    }
    // Blank lines at the end stay in the file but are no part of the section's text.
    while (expected.ends_with("\n\n")) {
        expected.pop_back();
    }
    if (expected == "\n") {
        expected.clear();
    }
    EXPECT_EQ(ini.ReadSectionText("BLOCKED SENDERS"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniSectionText,
    ::testing::Values(
        SectionTextCase{"createdWithTheFile", std::nullopt, "@spam.example\n", "[Blocked senders]\n@spam.example\n"},
        SectionTextCase{"appendedAfterALastLineWithoutEnd",
                        "[]\nPOP3=h",
                        "a@b.c\n# note\n",
                        "[]\nPOP3=h\n[Blocked senders]\na@b.c\n# note\n"},
        // The blank line before the next section and the file's CR LF stay.
        SectionTextCase{"replacedBetweenSections",
                        "[]\r\nPOP3=h\r\n[blocked senders]\r\nold@x.y\r\n; old note\r\n\r\n[Tail]\r\nA=1\r\n",
                        "new@x.y\n@z.w",
                        "[]\r\nPOP3=h\r\n[blocked senders]\r\nnew@x.y\r\n@z.w\r\n\r\n[Tail]\r\nA=1\r\n"},
        SectionTextCase{"emptied", "[Blocked senders]\na@b.c\n[]\nX=1\n", "", "[Blocked senders]\n[]\nX=1\n"},
        SectionTextCase{"lastSectionWithoutLineEnd", "[Blocked senders]\na@b.c", "d@e.f\n",
                        "[Blocked senders]\nd@e.f\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniSectionText, ALineStartingASectionIsRefusedAndWritesNothing) {
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    Put(file, "[Blocked senders]\na@b.c\n");
    IniFile ini(file.string());
    EXPECT_THROW(ini.WriteSectionText("Blocked senders", "d@e.f\n [Other]\nX=1\n"), Exception);
    EXPECT_EQ(Contents(file), "[Blocked senders]\na@b.c\n");
}

struct ReadCase {
    const char* name;
    std::optional<std::string> file;
    const char* section;
    const char* key;
    std::string expected;
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, GivesTheValueOrTheDefault) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    if (c.file) {
        Put(file, *c.file);
    }
    EXPECT_EQ(IniFile(file.string()).ReadString(c.section, c.key, "UserName"), c.expected);
    EXPECT_EQ(Contents(file), c.file) << "reading changed the file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniRead,
    ::testing::Values(
        ReadCase{"missingFile", std::nullopt, "", "POP3User", "UserName"},
        ReadCase{"missingKey", "[]\nPOP3=h\n", "", "POP3User", "UserName"},
        ReadCase{"keyOnlyInAnotherSection", "[Old]\nPOP3User=x\n[]\n", "", "POP3User", "UserName"},
        ReadCase{"emptyValueIsNotMissing", "[]\nPOP3User=\n", "", "POP3User", ""},
        ReadCase{"blanksAroundRemoved", "[]\n POP3User =  bob \t\r\n", "", "POP3User", "bob"},
        ReadCase{"quotesRemoved", "[]\nPOP3User=\" bob \"\n", "", "POP3User", " bob "},
        ReadCase{"equalsInValue", "[]\nPOP3User=a=b\n", "", "POP3User", "a=b"},
        ReadCase{"caseOfKeyIgnored", "[]\npop3user=bob\n", "", "POP3User", "bob"},
        ReadCase{"bracketsWithBlanksNameTheEmptySection", "[ ]\nPOP3User=bob\n", "", "POP3User", "bob"},
        ReadCase{"firstSectionOfTheName", "[]\nA=1\n[]\nPOP3User=late\n", "", "POP3User", "UserName"},
        ReadCase{"namedSection", "[]\nK=empty\n[Box]\nK=box\n", "box", "K", "box"},
        ReadCase{"headerAfterBom", "\xEF\xBB\xBF[]\nPOP3User=bob\n", "", "POP3User", "bob"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFailure, UnwritablePathRaisesTheExactMessageAndWritesNothing) {
    TempDir dir;
    const fs::path asDirectory = dir / "Brisvel.ini";
    fs::create_directory(asDirectory);
    const fs::path inMissingFolder = dir / "missing/Brisvel.ini";

    for (const fs::path& path : {asDirectory, inMissingFolder}) {
        IniFile ini(path.string());
        try {
            ini.WriteString("", "POP3", "h");
            ADD_FAILURE() << "no exception for " << path;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + path.string());
        }
        EXPECT_EQ(ini.ReadString("", "POP3", "pop.example.com"), "pop.example.com");
    }
    EXPECT_TRUE(fs::is_directory(asDirectory));
    EXPECT_TRUE(fs::is_empty(asDirectory));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A line break in a value would start a new key or section; nothing is written.
TEST(IniFailure, LineBreakInValueIsRefusedAndWritesNothing) {
    const char* const values[] = {"evil\n[x]\nPOP3=other", "alice\r\nNOOP", "a\rb", "\n"};
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    const std::string before = "[]\nPOP3=old.host\n";
    Put(file, before);
    IniFile ini(file.string());
    for (const char* value : values) {
        try {
            ini.WriteString("", "POP3", value);
            ADD_FAILURE() << "no exception for " << value;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "Unable to write to " + file.string() + ": the value of POP3 holds a line break");
        }
        EXPECT_EQ(Contents(file), before);
    }
    EXPECT_FALSE(fs::exists(dir / "Brisvel.ini.tmp"));
}

// The new file is written beside the old one and renamed over it: when that cannot be done
// (here a folder stands where the temporary file would go) the old file stays as it was.
TEST(IniFailure, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    const std::string before = "; mine\r\n[]\r\nPOP3=old.host\r\nPOP3User=ann\r\n";
    Put(file, before);
    fs::create_directory(dir / "Brisvel.ini.tmp");
    IniFile ini(file.string());
    try {
        ini.WriteString("", "POP3", "new.host");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + file.string());
    }
    EXPECT_EQ(Contents(file), before);
    EXPECT_TRUE(fs::is_directory(dir / "Brisvel.ini.tmp"));

    // Once the way is clear the write goes through and leaves no temporary file behind.
    fs::remove(dir / "Brisvel.ini.tmp");
    ini.WriteString("", "POP3", "new.host");
    EXPECT_EQ(Contents(file), "; mine\r\n[]\r\nPOP3=new.host\r\nPOP3User=ann\r\n");
    EXPECT_FALSE(fs::exists(dir / "Brisvel.ini.tmp"));
}

// Replacing the file keeps what the old one was: its permissions, a symbolic link staying a link
// to the file it names, and a stale temporary file from an earlier run does not get in the way.
TEST(IniWriteReplace, KeepsModeLinkAndIgnoresAStaleTemporary) {
    TempDir dir;
    const fs::path real = dir / "real.ini";
    const fs::path link = dir / "Brisvel.ini";
    Put(real, "[]\nPOP3=old\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, link);
    Put(dir / "real.ini.tmp", "stale");

    IniFile(link.string()).WriteString("", "POP3", "new");

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Contents(real), "[]\nPOP3=new\n");
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(dir / "real.ini.tmp"));
}

} // namespace

namespace {

// A file's bytes as a snapshot keeps them; a large file by its size and hash, so that a failure
// prints a short line rather than a diff of megabytes.
std::string FileEntry(const std::string& bytes) {
    if (bytes.size() <= 1024) {
        return "file " + bytes;
    }
    return "file of " + std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(bytes));
}

// What lies in a folder, recursively: each entry's kind, a link's target and a file's bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const fs::path relative = entry.path().lexically_relative(dir);
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[relative.string()] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            entries[relative.string()] = FileEntry(Contents(entry.path()).value_or("?"));
        } else {
            entries[relative.string()] = "kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return entries;
}

// An open that blocks on a FIFO would hang the suite: after a few seconds this opens the FIFO's
// writing end and closes it again, which lets each open and read return, and says so.
class FifoWatchdog {
public:
    explicit FifoWatchdog(fs::path fifo)
        : thread_([this, fifo = std::move(fifo)] {
              std::unique_lock lock(mutex_);
              if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) {
                  return;
              }
              fired_ = true;
              // Every later open would wait again.
              do {
                  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      ::close(fd);
                  }
              } while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; }));
          }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool Fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

enum class Outcome { Written, Unwritable, TooLarge, WouldBeTooLarge };

// The stored file, padded with empty lines to the given size.
std::string Padded(std::size_t size) {
    std::string bytes = "[]\nPOP3=big.host\n";
    bytes.resize(size, '\n');
    return bytes;
}

struct FileKindCase {
    const char* name;
    // Makes "Brisvel.ini" (and whatever it leads to) in the folder; false when the system does
    // not allow it.
    std::function<bool(const fs::path& dir)> make;
    std::string read; // ReadString("", "POP3", "pop.example.com")
    Outcome outcome;
    // The regular file a write changes, relative to the folder.
    const char* written = "Brisvel.ini";
};

void PrintTo(const FileKindCase& c, std::ostream* out) {
    *out << c.name;
}

class IniFileKind : public ::testing::TestWithParam<FileKindCase> {};

// Only a regular file of at most 1 MiB is read; anything else reads as no file, and neither
// reading nor a refused write changes anything. A link is followed, and a write replaces the
// file at its end in that file's folder.
TEST_P(IniFileKind, ReadsAndWritesOnlyARegularFileWithinTheLimit) {
    const FileKindCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "Brisvel.ini";
    if (!c.make(dir.Path())) {
        GTEST_SKIP() << "this system does not allow making it";
    }
    const std::map<std::string, std::string> before = Snapshot(dir.Path());
    FifoWatchdog watchdog(file);
    IniFile ini(file.string());

    EXPECT_EQ(ini.ReadString("", "POP3", "pop.example.com"), c.read);
    EXPECT_EQ(Snapshot(dir.Path()), before) << "reading changed the folder";

    std::optional<std::string> error;
    bool tooLarge = false;
    try {
        ini.WriteString("", "POP3", "new.host");
    } catch (const SettingsFileTooLarge& e) {
        tooLarge = true;
        error = e.Message();
    } catch (const Exception& e) {
        error = e.Message();
    }
    EXPECT_FALSE(watchdog.Fired()) << "the open waited for a writer";

    switch (c.outcome) {
    case Outcome::Written: {
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(ini.ReadString("", "POP3", "pop.example.com"), "new.host");
        const fs::path written = dir.Path() / c.written;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
        EXPECT_NE(Contents(written).value_or("").find("POP3=new.host\n"), std::string::npos);
        // Only the file at the end changed: every link is as it was, no temporary file is left.
        std::map<std::string, std::string> expected = before;
        expected[c.written] = FileEntry(Contents(written).value_or("?"));
        EXPECT_EQ(Snapshot(dir.Path()), expected);
        break;
    }
    case Outcome::Unwritable:
        EXPECT_EQ(error, "Unable to write to " + file.string());
        EXPECT_FALSE(tooLarge);
        EXPECT_EQ(Snapshot(dir.Path()), before);
        break;
    case Outcome::TooLarge:
        EXPECT_TRUE(tooLarge);
        EXPECT_EQ(error, "Настройки не сохранены: файл " + file.string() +
                             " больше 1 МиБ, а такой файл Brisvel не читает и не перезаписывает. "
                             "Уменьшите его или удалите.");
        EXPECT_EQ(Snapshot(dir.Path()), before);
        break;
    case Outcome::WouldBeTooLarge:
        // Written, the file would no longer be read at all: not the key alone would be lost.
        EXPECT_TRUE(tooLarge);
        EXPECT_EQ(error, "Настройки не сохранены: с ними файл " + file.string() +
                             " стал бы больше 1 МиБ, а такой файл Brisvel не читает. Уменьшите его.");
        EXPECT_EQ(Snapshot(dir.Path()), before);
        break;
    }
}

bool MakeFile(const fs::path& path, const std::string& bytes) {
    Put(path, bytes);
    return true;
}

bool MakeLink(const char* target, const fs::path& link) {
    fs::create_symlink(target, link);
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IniFileKind,
    ::testing::Values(
        FileKindCase{"fifo",
                     [](const fs::path& d) { return ::mkfifo((d / "Brisvel.ini").c_str(), 0600) == 0; },
                     "pop.example.com", Outcome::Unwritable},
        FileKindCase{"linkToAFifo",
                     [](const fs::path& d) {
                         return ::mkfifo((d / "pipe").c_str(), 0600) == 0 &&
                                MakeLink("pipe", d / "Brisvel.ini");
                     },
                     "pop.example.com", Outcome::Unwritable},
        // The null device: reading it would give an empty file, writing would replace it.
        FileKindCase{"device",
                     [](const fs::path& d) {
                         return ::mknod((d / "Brisvel.ini").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                     },
                     "pop.example.com", Outcome::Unwritable},
        FileKindCase{"folder", [](const fs::path& d) { return fs::create_directory(d / "Brisvel.ini"); },
                     "pop.example.com", Outcome::Unwritable},
        FileKindCase{
            "oneByteOverOneMiB",
            [](const fs::path& d) { return MakeFile(d / "Brisvel.ini", Padded(IniFile::kMaxFileBytes + 1)); },
            "pop.example.com", Outcome::TooLarge},
        FileKindCase{
            "exactlyOneMiB",
            [](const fs::path& d) { return MakeFile(d / "Brisvel.ini", Padded(IniFile::kMaxFileBytes)); },
            "big.host", Outcome::Written},
        FileKindCase{"growingPastOneMiB",
                     [](const fs::path& d) {
                         std::string bytes = "[]\nPOP3=b\n";
                         bytes.resize(IniFile::kMaxFileBytes, '\n');
                         return MakeFile(d / "Brisvel.ini", bytes);
                     },
                     "b", Outcome::WouldBeTooLarge},
        // Dotfiles kept in a repository: a relative link into another folder.
        FileKindCase{"linkIntoAnotherFolder",
                     [](const fs::path& d) {
                         fs::create_directory(d / "dotfiles");
                         return MakeFile(d / "dotfiles/brisvel.ini", "; kept in git\n[]\nPOP3=old.host\n") &&
                                MakeLink("dotfiles/brisvel.ini", d / "Brisvel.ini");
                     },
                     "old.host", Outcome::Written, "dotfiles/brisvel.ini"},
        FileKindCase{"chainOfLinks",
                     [](const fs::path& d) {
                         fs::create_directory(d / "a");
                         return MakeFile(d / "real.ini", "[]\nPOP3=old.host\n") &&
                                MakeLink("../real.ini", d / "a/next") &&
                                MakeLink("a/next", d / "Brisvel.ini");
                     },
                     "old.host", Outcome::Written, "real.ini"},
        // The file the link names is made; the link stays.
        FileKindCase{"linkToNothing",
                     [](const fs::path& d) { return MakeLink("not-yet.ini", d / "Brisvel.ini"); },
                     "pop.example.com", Outcome::Written, "not-yet.ini"},
        FileKindCase{"linkLoop",
                     [](const fs::path& d) {
                         return MakeLink("Brisvel.ini", d / "other.ini") &&
                                MakeLink("other.ini", d / "Brisvel.ini");
                     },
                     "pop.example.com", Outcome::Unwritable}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
