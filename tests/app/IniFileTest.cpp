#include "app/IniFile.h"
#include "common/Exceptions.h"
#include "common/Text.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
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

private:
    fs::path path_;
};

std::optional<std::string> Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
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
    if (c.before)
        Put(file, *c.before);
    IniFile ini(file.string());
    for (const Write& w : c.writes)
        ini.WriteString(w.section, w.key, w.value);
    EXPECT_EQ(Contents(file), c.after);
    // What was written is read back.
    for (const Write& w : c.writes)
        EXPECT_EQ(ini.ReadString(w.section, w.key, "<default>"), Trim(w.value)) << w.key;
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
    if (c.file)
        Put(file, *c.file);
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
