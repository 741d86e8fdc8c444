#pragma once

#include "tests/support/process/ChildProcess.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// A throw-away desktop keyring for tests: a private D-Bus session bus (dbus-daemon with a
// configuration of its own, which activates no service) and gnome-keyring-daemon serving the
// Secret Service on it, its login keyring created and unlocked with a password handed over on its
// standard input. HOME, the XDG folders and the bus live in a fresh folder under /tmp that goes
// away with the object; a watchdog ends the daemons and removes the folder if the test process
// dies first. No Qt and no client code.
//
//   TestKeyring keyring;                             // a bus with the keyring on it
//   ScopedEnvironment use(keyring.Environment());    // this process's clients reach it
//   ... store and read passwords ...
//   keyring.FilesContaining(passwordBytes);          // where they landed on disk
//
// GLib's D-Bus client (QtKeychain's, through libsecret) ends the process when its session bus goes
// away and keeps its first session with the keyring for the whole run: a keyring that client has
// used must outlive the process. Shared() gives that one.
class TestKeyring {
public:
    enum class Setup {
        Keyring,           // the bus and a Secret Service on it
        BusWithoutKeyring, // a bus on which nobody serves the Secret Service
        NoBus,             // the bus address names a socket nobody listens on
    };

    // Empty when the setup can be made here; otherwise why not (a missing program).
    static std::string UnavailableReason(Setup setup = Setup::Keyring);
    // True when the environment asks for a failure instead of a skip (BRISVEL_REQUIRE_KEYRING=1).
    static bool Required();
    // The keyring this process's own clients use: started at the first call, with the process's
    // environment pointed at it for good, and ended by its watchdog once the process has gone.
    static TestKeyring& Shared();

    // Throws std::runtime_error when a daemon does not come up.
    explicit TestKeyring(Setup setup = Setup::Keyring);
    ~TestKeyring();
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    // The variables a client of this keyring runs with: the bus address, HOME, the XDG folders and
    // a desktop that QtKeychain serves through the Secret Service.
    const std::vector<std::pair<std::string, std::string>>& Environment() const { return environment_; }
    const std::string& Directory() const { return dir_; }
    // The folder gnome-keyring keeps its (encrypted) keyring files in.
    std::string KeyringFolder() const;

    // Stops the keyring daemon without ending it: it keeps its name on the bus and answers nothing
    // until Resume.
    void Pause();
    void Resume();

    // The files under Directory() that hold the given bytes anywhere, as paths relative to it.
    std::vector<std::string> FilesContaining(std::string_view bytes) const;
    // The regular files under Directory(), relative to it.
    std::vector<std::string> Files() const;

private:
    void StartWatchdog();
    void RecordPid(pid_t pid) const;
    void StartBus();
    void StartKeyring();

    std::string dir_;
    std::vector<std::pair<std::string, std::string>> environment_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
    testsupport::Watchdog watchdog_;
};

// Sets environment variables in this process and restores them (or their absence) when it goes.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Saved {
        std::string name;
        bool wasSet = false;
        std::string value;
    };
    std::vector<Saved> saved_;
};
