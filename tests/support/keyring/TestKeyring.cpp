/*
 * Builds a private session bus and keyring daemon in a temporary folder and takes them down again.
 * The constructor makes the folder, starts the watchdog, fills environment_ and then starts the
 * bus before the keyring, because the keyring connects to the bus through those variables. Each
 * daemon's pid goes both into a member, for EndChild, and into a "pids" file, for the watchdog's
 * script. Starting counts as done when the daemon proves it: the bus prints its address, the
 * keyring answers a ping. ScopedEnvironment is separate and changes this process's own variables.
 */
#include "tests/support/keyring/TestKeyring.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <spawn.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testsupport::ReadFileOrEmpty;
using testsupport::ReapWithin;
using testsupport::WriteFile;

namespace {

// Unlocks the test keyring; it reaches the daemon through a pipe only.
constexpr std::string_view kUnlockPassword = "brisvel-test-keyring";
// Bounds the bus start and the keyring start separately, so the two together may take up to about
// twice this.
constexpr double kStartSeconds = 15;

std::string FindProgram(const std::string& name) {
    return testsupport::FindProgram(name, {"/usr/bin", "/bin"});
}

// This process's environment with the given variables put in.
std::vector<std::string>
MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& [overrideName, value] : overrides) {
            overridden = overridden || name == overrideName;
        }
        // An inherited entry with an overridden name is dropped before the new one is appended.
        // With both in the list, a lookup of HOME could find the old value first and lead the
        // daemon to the user's real folders.
        if (!overridden) {
            result.emplace_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// A plain record that closes and reaps nothing by itself: the caller closes the descriptors it
// asked for and waits for the pid.
struct Spawned {
    pid_t pid = -1;
    int stdinFd = -1;  // the write end of the program's input, when asked for
    int stdoutFd = -1; // the read end of the program's output, when asked for
};

// Starts a program in a session of its own (a signal to the test's process group must not reach
// it), its output and errors appended to a log file unless its output is asked for.
Spawned SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     const std::string& logPath, bool pipeStdin, bool pipeStdout) {
    // The pointers borrow the strings of args and environment, which outlive the spawn call; both
    // arrays must end in a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps the parent's pipe ends out of the child, while the copies dup2 makes on
    // 0 and 1 stay open there. A child holding the write end of its own input would never see that
    // input end.
    if ((pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) || (pipeStdout && ::pipe2(out, O_CLOEXEC) != 0)) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (pipeStdout) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        // File actions run in the order they were added, so descriptor 2 is already open on the
        // log when 1 becomes its copy.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    Spawned spawned;
    const int rc = ::posix_spawn(&spawned.pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. If the parent kept out[1] open, reading out[0] would never
    // report the end of output after the child has gone.
    for (int fd : {in[0], out[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // posix_spawn returns its error code instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        for (int fd : {in[1], out[0]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(rc));
    }
    spawned.stdinFd = in[1];
    spawned.stdoutFd = out[0];
    return spawned;
}

// Asks with SIGTERM, waits for a bounded time and then forces the end with SIGKILL. Resetting pid
// makes a second call harmless.
void EndChild(pid_t& pid) {
    // An unset pid must not reach kill, which takes 0 as the caller's whole process group and -1
    // as every process it may signal.
    if (pid <= 0) {
        return;
    }
    // A paused daemon would hold the termination until continued.
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    if (!ReapWithin(pid, 5)) {
        ::kill(pid, SIGKILL);
        ReapWithin(pid, 5);
    }
    pid = -1;
}

} // namespace

std::string TestKeyring::UnavailableReason(Setup setup) {
    // Without a bus no program is started, so nothing can be missing.
    if (setup == Setup::NoBus) {
        return {};
    }
    if (FindProgram("dbus-daemon").empty() || FindProgram("dbus-send").empty()) {
        return "keyring unavailable: no dbus-daemon or dbus-send (Debian packages dbus-daemon, dbus-bin)";
    }
    if (setup == Setup::Keyring && FindProgram("gnome-keyring-daemon").empty()) {
        return "keyring unavailable: no gnome-keyring-daemon (Debian package gnome-keyring)";
    }
    return {};
}

bool TestKeyring::Required() {
    const char* value = std::getenv("BRISVEL_REQUIRE_KEYRING");
    return value != nullptr && std::string(value) == "1";
}

// The static's initializer runs once, even when threads make the first call together, and sets the
// variables before the reference is handed out. A D-Bus client must therefore start after the
// first call to reach this keyring.
TestKeyring& TestKeyring::Shared() {
    // Never destroyed: its watchdog ends it after the process (see the class comment).
    static TestKeyring* const shared = [] {
        auto* keyring = new TestKeyring(Setup::Keyring);
        for (const auto& [name, value] : keyring->Environment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        return keyring;
    }();
    return *shared;
}

TestKeyring::TestKeyring(Setup setup) {
    if (auto why = UnavailableReason(setup); !why.empty()) {
        throw std::runtime_error(why);
    }
    char pattern[] = "/tmp/brisvel-keyring-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = pattern;
    // Comes before the daemons, so that from their recording on something outside this process can
    // end them.
    StartWatchdog();

    const std::string home = dir_ + "/home";
    for (const std::string& folder :
         {home + "/.local/share", home + "/.config", home + "/.cache", dir_ + "/run", dir_ + "/services"}) {
        fs::create_directories(folder);
    }
    ::chmod((dir_ + "/run").c_str(), 0700);
    // Must be filled before StartBus and StartKeyring, which pass it to their programs. With NoBus
    // the address still names the "bus" socket in the folder, which is then never created.
    environment_ = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/bus"},
        {"HOME", home},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", dir_ + "/run"},
        // QtKeychain picks KWallet on a KDE desktop; this one is served by the Secret Service.
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"DESKTOP_SESSION", "gnome"},
        {"KDE_FULL_SESSION", ""},
    };
    try {
        if (setup != Setup::NoBus) {
            StartBus();
        }
        if (setup == Setup::Keyring) {
            StartKeyring();
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the same teardown is repeated
        // here. A daemon that was not started still has pid -1, which EndChild ignores.
        EndChild(keyringPid_);
        EndChild(busPid_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        watchdog_.Stop();
        throw;
    }
}

TestKeyring::~TestKeyring() {
    // The keyring goes first, while the bus it is connected to still runs; the watchdog stops
    // last, so it stands by until the folder has been removed.
    EndChild(keyringPid_);
    EndChild(busPid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    watchdog_.Stop();
}

std::string TestKeyring::KeyringFolder() const {
    return dir_ + "/home/.local/share/keyrings";
}

void TestKeyring::StartWatchdog() {
    // cat holds the script until its input ends. Then each process listed in "pids" is killed, if
    // that file exists yet, and the folder given as the first argument is removed.
    const std::string script = "cat >/dev/null; D=\"$1\"; "
                               "if [ -f \"$D/pids\" ]; then for p in $(cat \"$D/pids\"); do "
                               "kill -9 \"$p\" 2>/dev/null; done; fi; rm -rf \"$D\"";
    try {
        watchdog_.Start(script, "brisvel-keyring-watchdog", {dir_});
    } catch (...) {
        // This call lies outside the constructor's try block, so the folder made just before has
        // to be removed here.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
}

// Appends one pid a line, the form the watchdog's script loops over. Call it right after a spawn:
// a daemon not yet listed would outlive a test process that dies.
void TestKeyring::RecordPid(pid_t pid) const {
    std::ofstream out(dir_ + "/pids", std::ios::app);
    out << pid << "\n";
}

void TestKeyring::StartBus() {
    WriteFile(dir_ + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path=" +
                  dir_ + "/bus</listen>\n" + "  <auth>EXTERNAL</auth>\n" + "  <servicedir>" + dir_ +
                  "/services</servicedir>\n" +
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    // The daemon writes its address once it listens.
    Spawned bus = SpawnProgram(
        {FindProgram("dbus-daemon"), "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address=1"},
        MergedEnvironment(environment_), dir_ + "/bus.log", false, true);
    // "--nofork" keeps the daemon in the spawned process, so this pid is the one to signal and
    // reap.
    busPid_ = bus.pid;
    RecordPid(busPid_);
    std::string address;
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartSeconds);
    pollfd p{bus.stdoutFd, POLLIN, 0};
    // The address may come in pieces, so the loop collects until a line break. Polling 100 ms at a
    // time lets the deadline be checked even when nothing arrives.
    while (address.find('\n') == std::string::npos && Clock::now() < deadline && ::poll(&p, 1, 100) >= 0) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char buf[256];
        const ssize_t n = ::read(bus.stdoutFd, buf, sizeof buf);
        // End of output without a line break means the daemon gave up; the check after the loop
        // then reports its log.
        if (n <= 0) {
            break;
        }
        address.append(buf, static_cast<std::size_t>(n));
    }
    ::close(bus.stdoutFd);
    if (address.find('\n') == std::string::npos) {
        throw std::runtime_error("dbus-daemon did not start: " + ReadFileOrEmpty(dir_ + "/bus.log"));
    }
}

void TestKeyring::StartKeyring() {
    // In the foreground the daemon stays our child; "--unlock" makes the login keyring (the one the
    // Secret Service's default alias names) with the password read from its input, and unlocks it.
    Spawned keyring = SpawnProgram(
        {FindProgram("gnome-keyring-daemon"), "--foreground", "--components=secrets", "--unlock"},
        MergedEnvironment(environment_), dir_ + "/keyring.log", true, false);
    keyringPid_ = keyring.pid;
    RecordPid(keyringPid_);
    // The password goes without a line break, and closing the descriptor right after marks its
    // end. A partial write counts as a failure, since the daemon would get a different password.
    const bool handedOver = ::write(keyring.stdinFd, kUnlockPassword.data(), kUnlockPassword.size()) ==
                            static_cast<ssize_t>(kUnlockPassword.size());
    ::close(keyring.stdinFd);
    if (!handedOver) {
        throw std::runtime_error("cannot hand gnome-keyring-daemon its password");
    }
    // Ready once the Secret Service answers on the bus.
    const std::string ping = FindProgram("dbus-send");
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartSeconds);
    while (Clock::now() < deadline) {
        int status = 0;
        // Notices a daemon that ended early instead of waiting out the deadline. waitpid has
        // reaped it by then, so the pid is cleared: the system may give that number to another
        // process, which EndChild would signal.
        if (::waitpid(keyringPid_, &status, WNOHANG) == keyringPid_) {
            keyringPid_ = -1;
            throw std::runtime_error("gnome-keyring-daemon stopped at start: " +
                                     ReadFileOrEmpty(dir_ + "/keyring.log"));
        }
        // dbus-send with "--print-reply" waits for the answer and exits with 0 when one came, so
        // its exit status tells whether the service is up.
        Spawned probe = SpawnProgram({ping, "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                      "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer.Ping"},
                                     MergedEnvironment(environment_), "/dev/null", false, false);
        // Not 0, so a status that was never filled in counts as no answer and the loop tries
        // again.
        int exitStatus = -1;
        if (!ReapWithin(probe.pid, 10, &exitStatus)) {
            ::kill(probe.pid, SIGKILL);
            ReapWithin(probe.pid, 5);
        }
        if (exitStatus == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("gnome-keyring-daemon did not answer on the bus: " +
                             ReadFileOrEmpty(dir_ + "/keyring.log"));
}

// Does nothing in the setups without a keyring daemon, where keyringPid_ stays -1.
void TestKeyring::Pause() {
    if (keyringPid_ > 0) {
        ::kill(keyringPid_, SIGSTOP);
    }
}

void TestKeyring::Resume() {
    if (keyringPid_ > 0) {
        ::kill(keyringPid_, SIGCONT);
    }
}

std::vector<std::string> TestKeyring::Files() const {
    std::vector<std::string> result;
    std::error_code ec;
    // The daemons may change the folder during the walk, so opening and stepping report through
    // ec: an error ends the loop and the files found so far are returned.
    for (auto it = fs::recursive_directory_iterator(dir_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            result.push_back(fs::relative(it->path(), dir_).string());
        }
    }
    return result;
}

std::vector<std::string> TestKeyring::FilesContaining(std::string_view bytes) const {
    std::vector<std::string> result;
    // Covers everything in the folder, logs and bus configuration included, not just the keyring
    // files. Empty bytes match every file.
    for (const auto& file : Files()) {
        if (ReadFileOrEmpty(dir_ + "/" + file).find(bytes) != std::string::npos) {
            result.push_back(file);
        }
    }
    return result;
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [name, value] : variables) {
        Saved saved{name, false, {}};
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive a change of the environment.
        if (const char* old = std::getenv(name.c_str())) {
            saved.wasSet = true;
            saved.value = old;
        }
        saved_.push_back(std::move(saved));
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undoing in reverse keeps a name given twice correct. If X was unset and is given as "a" and
    // then "b", the saved states are unset and "a"; going back sets "a" and then removes X.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->wasSet) {
            ::setenv(it->name.c_str(), it->value.c_str(), 1);
        } else {
            ::unsetenv(it->name.c_str());
        }
    }
}
