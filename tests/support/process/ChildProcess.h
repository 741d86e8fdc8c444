#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// What the throw-away servers of the tests (Dovecot, the session bus and keyring) share in
// starting, watching and cleaning up after the programs they run. Every failure throws
// std::runtime_error.
namespace testsupport {

// The first of PATH's folders, then of `moreDirs`, that holds `name` as an executable, with the
// name; empty when none does.
std::string FindProgram(const std::string& name, const std::vector<std::string>& moreDirs);

void WriteFile(const std::string& path, const std::string& content);
// The file's bytes; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);

// Waits for a child to end; true when it has ended (and is reaped) within the time given. The
// exit status is 128 + the signal for a child a signal ended.
bool ReapWithin(pid_t pid, double seconds, int* exitStatus = nullptr);

// A shell that runs a clean-up script once this process has gone in any way, even killed: it
// waits for the end of its input, a pipe whose other end only this process holds. It runs in a
// session of its own, so that a signal to the test's process group does not take it along.
class Watchdog {
public:
    Watchdog() = default;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Runs `/bin/sh -c script name args...` with no output.
    void Start(const std::string& script, const std::string& name, const std::vector<std::string>& args);
    // Ends the shell without running the script: the owner has cleaned up itself.
    void Stop();

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

} // namespace testsupport
