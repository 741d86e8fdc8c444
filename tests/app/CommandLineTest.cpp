/*
 * Checks how command-line arguments are answered at two levels. The parameterized test calls
 * brisvel::AnswerCommandLine in-process with string streams and compares the returned exit code,
 * or its absence, and both outputs with a table of cases. When BRISVEL_EXECUTABLE is defined, the
 * process tests start the real program through RunBrisvel, which strips the display variables,
 * captures both outputs in temporary files and hands back the wait status with the texts. They
 * show that answers come without a display and that Qt's options get through to Qt.
 */
#include "app/CommandLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The macro has to be a string literal, since adjacent literals are joined here.
const std::string kVersionLine = "Brisvel " BRISVEL_VERSION "\n";
const char kUnknown[] = "неизвестный параметр";

struct Case {
    const char* name;
    std::vector<const char*> args;
    std::optional<int> exitCode; // none: the window opens
    std::string outHas;
    std::string errHas;
};

// GoogleTest prints parameters through this operator; without it a failing case would show as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, AnswersOrLeavesToTheWindow) {
    const Case& c = GetParam();
    std::vector<const char*> argv{"brisvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(brisvel::AnswerCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), c.exitCode);
    // An empty expectation demands silence: find("") succeeds at position 0 on any text, so a
    // plain search would check nothing.
    if (c.outHas.empty()) {
        EXPECT_EQ(out.str(), "");
    } else {
        EXPECT_NE(out.str().find(c.outHas), std::string::npos) << out.str();
    }
    if (c.errHas.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
    }
}

// An option that takes a value consumes the next argument whatever it looks like: after
// -qwindowtitle, --frobnicate is a title and the window opens, while alone it gives 2.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    testing::Values(Case{"NoArguments", {}, std::nullopt, "", ""},
                    Case{"Version", {"--version"}, 0, kVersionLine, ""},
                    Case{"Help", {"--help"}, 0, "--version", ""},
                    Case{"ShortHelp", {"-h"}, 0, "Brisvel.ini", ""},
                    Case{"HelpBeforeVersion", {"--version", "--help"}, 0, "Использование", ""},
                    Case{"Unknown", {"--frobnicate"}, 2, "", "«--frobnicate»"},
                    Case{"UnknownShort", {"-v"}, 2, "", kUnknown},
                    Case{"UnknownBeatsVersion", {"--version", "--frobnicate"}, 2, "", kUnknown},
                    Case{"DoubleDashAlone", {"--"}, 2, "", kUnknown},
                    Case{"StrayArgument", {"mailbox"}, 2, "", "«mailbox»"},
                    Case{"QtOptionWithValue", {"-platform", "offscreen"}, std::nullopt, "", ""},
                    Case{"QtOptionTwoDashes", {"--platform", "offscreen", "-reverse"}, std::nullopt, "", ""},
                    Case{"QtOptionEqualsForm", {"-style=fusion", "--stylesheet=a.qss"}, std::nullopt, "", ""},
                    Case{"QtValueIsNotAnOption", {"-qwindowtitle", "--frobnicate"}, std::nullopt, "", ""},
                    Case{"QtOptionThenVersion", {"-platform", "offscreen", "--version"}, 0, kVersionLine, ""},
                    Case{"QtOptionWithoutValue", {"-platform"}, 2, "", "«-platform»"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

#ifdef BRISVEL_EXECUTABLE

struct Outcome {
    // Stays -1 if waitpid fails, which WIFEXITED on Linux does not take for a normal exit.
    int status = -1;
    std::string out;
    std::string err;
};

// Takes over the descriptor and closes it, so each can be read just once.
std::string ReadAll(int fd) {
    std::string text;
    // The child's duplicated descriptors share this file offset, which its output left at the end;
    // without the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

int TempFile() {
    char pattern[] = "/tmp/brisvel-cmdline-XXXXXX";
    const int fd = mkstemp(pattern);
    // The nameless file lives until its last descriptor closes, so nothing remains in /tmp even if
    // a test dies.
    unlink(pattern);
    return fd;
}

// Runs the installed-style executable as a terminal user without any display would.
Outcome RunBrisvel(std::vector<const char*> args) {
    args.insert(args.begin(), BRISVEL_EXECUTABLE);
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
            !entry.starts_with("QT_QPA_PLATFORM=")) {
            envText.push_back(entry);
        }
    }
    // Pointers are taken only once envText is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> env;
    for (auto& entry : envText) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    const int outFd = TempFile();
    const int errFd = TempFile();
    const pid_t pid = fork();
    if (pid == 0) {
        // Limits survive execve, so an abort inside Qt leaves no core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execve(args[0], const_cast<char* const*>(args.data()), env.data());
        // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    Outcome run;
    // Waiting before reading cannot deadlock: files, unlike pipes, never fill up and block the
    // child.
    waitpid(pid, &run.status, 0);
    run.out = ReadAll(outFd);
    run.err = ReadAll(errFd);
    return run;
}

TEST(CommandLineProcess, AnswersWithoutADisplay) {
    const struct {
        std::vector<const char*> args;
        int exitCode;
        std::string out;
        std::string errHas;
    } cases[] = {
        {{"--version"}, 0, kVersionLine, ""},
        {{"-platform", "offscreen", "--version"}, 0, kVersionLine, ""},
        {{"--frobnicate"}, 2, "", "«--frobnicate»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome run = RunBrisvel(c.args);
        // WEXITSTATUS means something only after a normal exit, hence the assertion first.
        ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
        EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.errHas.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
        }
    }
    const Outcome help = RunBrisvel({"--help"});
    EXPECT_TRUE(WIFEXITED(help.status) && WEXITSTATUS(help.status) == 0) << help.err;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
}

// A platform that does not exist makes Qt itself stop: proof that the option reached Qt rather
// than being refused, without opening a window.
TEST(CommandLineProcess, QtReceivesItsOwnOptions) {
    const Outcome run = RunBrisvel({"-platform", "brisvel-no-such-platform"});
    EXPECT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_NE(run.err.find("brisvel-no-such-platform"), std::string::npos) << run.err;
    // A refusal would also end with a non-zero code, so the absence of its wording is what tells
    // the two apart.
    EXPECT_EQ(run.err.find(kUnknown), std::string::npos) << run.err;
}

#endif

} // namespace
