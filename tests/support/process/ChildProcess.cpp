/*
 * Helpers for tests that start real programs: finding an executable, reading and writing files,
 * reaping a child within a time limit, and a shell that cleans up after this process. The watchdog
 * rests on a pipe whose read end is the shell's input; the kernel closes the write end however
 * this process ends. Start adds no wait of its own, so the script must read its input to the end
 * before it cleans up.
 */
#include "tests/support/process/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <spawn.h>

extern char** environ;

namespace testsupport {

using Clock = std::chrono::steady_clock;

std::string FindProgram(const std::string& name, const std::vector<std::string>& moreDirs) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream in(path);
        std::string dir;
        while (std::getline(in, dir, ':')) {
            // An empty entry, which a shell takes as the current folder, is skipped.
            if (!dir.empty()) {
                dirs.push_back(dir);
            }
        }
    }
    dirs.insert(dirs.end(), moreDirs.begin(), moreDirs.end());
    for (const auto& dir : dirs) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFileOrEmpty(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ReapWithin(pid_t pid, double seconds, int* exitStatus) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, for instance because it was
        // already reaped, and counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            if (exitStatus != nullptr) {
                *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return true;
        }
        // Tested after waitpid, so even a limit of zero seconds gets one look at the child.
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Watchdog::Start(const std::string& script, const std::string& name,
                     const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the write end out of the shell and other spawned programs. A copy held
    // there would keep the pipe open, and the shell would never see the end of its input.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    std::vector<std::string> words = {"/bin/sh", "-c", script, name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in `words`, which must not change until the spawn is done.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not inherit close-on-exec, so it survives into the shell.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // posix_spawn returns the error number itself, hence strerror(rc) below and not errno.
    const int rc = ::posix_spawn(&pid_, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start the watchdog: ") + std::strerror(rc));
    }
    fd_ = fds[1];
}

void Watchdog::Stop() {
    // The kill must come before the pipe is closed: the other way round, the shell would see the
    // end of its input and could start the clean-up. Resetting both fields makes a second Stop
    // harmless.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace testsupport
