/*
 * Runs a real Dovecot as a child process for tests, out of a temporary directory of its own. The
 * constructor lays down the maildir and the users file; Start picks ports, writes the
 * configuration, spawns the master and waits for its greeting, trying again when a chosen port was
 * in use. Messages are put straight into the maildir and remembered by label, so what is left can
 * be read off the disk later. The destructor stops the server and deletes the directory, and a
 * watchdog script does the same if the test process dies first.
 */
#include "tests/support/dovecot/DovecotServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <spawn.h>

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testsupport::FindProgram;
using testsupport::ReadFileOrEmpty;
using testsupport::ReapWithin;
using testsupport::WriteFile;

namespace {

// An empty result means that no program was found, which UnavailableReason turns into its message.
std::string FindDovecot() {
    // root's PATH usually has sbin, a test runner's may not.
    return FindProgram("dovecot", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
}

// The tests create files as root, while the mail processes run as "dovecot" and need to own what
// they move and delete.
void Chown(const std::string& path, unsigned uid, unsigned gid) {
    if (::chown(path.c_str(), uid, gid) != 0) {
        throw std::runtime_error("cannot chown " + path + ": " + std::strerror(errno));
    }
}

// The socket address of a loopback address of either family and a port.
socklen_t LoopbackAddress(const std::string& address, int port, sockaddr_storage& storage) {
    storage = {};
    if (address.find(':') != std::string::npos) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
        return sizeof v6;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
    return sizeof v4;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is free but not reserved: another process can take it
// first, which is why Start makes several attempts.
int PickFreePort(const std::string& address) {
    sockaddr_storage sa{};
    socklen_t len = LoopbackAddress(address, 0, sa);
    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        // Kept before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("cannot find a free port: ") + std::strerror(err));
    }
    ::close(fd);
    return sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(sa).sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in&>(sa).sin_port);
}

// Starts a program with its output going to a file; returns its pid.
pid_t SpawnProgram(const std::vector<std::string>& args, const std::string& outputPath) {
    // The pointers refer to the strings in args, which live until the call returns; the array has
    // to end with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier starts in the same file. The descriptor is opened
    // before the next action copies it to 2, so errors land in the file too.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a full path. It returns the
    // error number itself instead of setting errno.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(rc));
    }
    return pid;
}

// True when a connection to the port gets a first line starting with the prefix.
bool Greets(const std::string& address, int port, const std::string& prefix) {
    sockaddr_storage sa{};
    const socklen_t len = LoopbackAddress(address, port, sa);
    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        // A greeting may arrive in pieces, so reading goes on until a line end. The 2,000 ms apply
        // to each wait, not to the whole loop.
        while (got.find('\n') == std::string::npos && ::poll(&p, 1, 2000) > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Matches only at position 0. After a failed connection the text is empty, so the answer is
    // false for a prefix that is not.
    return got.rfind(prefix, 0) == 0;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> result;
    std::error_code ec;
    // With the error code an unreadable /proc gives an empty list instead of an exception, which
    // suits a cleanup path.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the directories named by a number are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
        // brackets, so the last ")" is the one that ends it: "42 (a) b) S 7" gives state S and
        // parent 7. A process that has just ended leaves an empty line and is passed over.
        auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            result.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return result;
}

} // namespace

// Unlike ReadFileOrEmpty this throws when the file cannot be opened, so a misspelt fixture does
// not become an empty message. Binary mode keeps the bytes as they are.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty string means that the server can be started; otherwise the text tells what is lacking,
// and the macros print it when they skip or fail a test. IMAP is checked only on request, so POP3
// tests run without that package.
std::string DovecotServer::UnavailableReason(bool imap) {
    if (::geteuid() != 0) {
        return "Dovecot unavailable: the tests must run as root to start it";
    }
    if (FindDovecot().empty()) {
        return "Dovecot unavailable: no dovecot program (Debian packages dovecot-core, dovecot-pop3d)";
    }
    if (::access("/usr/lib/dovecot/pop3", X_OK) != 0) {
        return "Dovecot unavailable: no POP3 service (Debian package dovecot-pop3d)";
    }
    if (imap && ::access("/usr/lib/dovecot/imap", X_OK) != 0) {
        return "Dovecot unavailable: no IMAP service (Debian package dovecot-imapd)";
    }
    // The constructor looks the same user up again and relies on this check when it uses the
    // result.
    if (::getpwnam("dovecot") == nullptr) {
        return "Dovecot unavailable: no \"dovecot\" system user";
    }
    return {};
}

// Only the exact value "1" counts; unset, empty or any other text means that a lacking server is a
// skip and not a failure.
bool DovecotServer::Required() {
    const char* value = std::getenv("BRISVEL_REQUIRE_DOVECOT");
    return value != nullptr && std::string(value) == "1";
}

std::string DovecotServer::FixtureMailDir() {
    return BRISVEL_FIXTURE_MAIL_DIR;
}

DovecotServer::DovecotServer() : DovecotServer(Options{}) {}

DovecotServer::DovecotServer(Options options) : options_(std::move(options)) {
    // Checked here as well, for a test that does without the macros.
    if (auto why = UnavailableReason(options_.imap); !why.empty()) {
        throw std::runtime_error(why);
    }
    const passwd* pw = ::getpwnam("dovecot");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/brisvel-dovecot-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = pattern;
    // The mail processes run as "dovecot" and must reach the maildir below.
    ::chmod(dir_.c_str(), 0755);
    // Started as soon as the directory exists: if a later step throws, this class's destructor
    // does not run, and the script is what can still remove the directory.
    StartWatchdog();

    fs::create_directories(dir_ + "/run");
    fs::create_directories(dir_ + "/state");
    const std::string mailRoot = dir_ + "/mail";
    fs::create_directories(mailRoot);
    Chown(mailRoot, uid_, gid_);
    MakeMaildir(Maildir());
    // The {PLAIN} prefix tells Dovecot that the password is stored as clear text.
    WriteFile(dir_ + "/users", options_.user + ":{PLAIN}" + options_.password + "\n");
    // Whether this endpoint exists is also the switch for token logins in WriteConfiguration.
    if (!options_.accessToken.empty()) {
        introspection_ = std::make_unique<IntrospectionEndpoint>(options_.accessToken, options_.user);
    }
    // Until Start has run, a port left open in the options reads as 0 here; PickPorts then puts
    // the real numbers in.
    port_ = options_.port;
    tlsPort_ = options_.tlsPort;
    imapPort_ = options_.imapPort;
    imapTlsPort_ = options_.imapTlsPort;
}

void DovecotServer::MakeMaildir(const std::string& path) const {
    // An existing maildir is left alone, so AddMessageTo can call this before every message.
    if (fs::exists(path + "/cur")) {
        return;
    }
    for (const char* sub : {"cur", "new", "tmp"}) {
        fs::create_directories(path + "/" + sub);
    }
    // Chown does not descend, so the folder and its three subdirectories are each handed over.
    Chown(path, uid_, gid_);
    for (const char* sub : {"cur", "new", "tmp"}) {
        Chown(path + "/" + sub, uid_, gid_);
    }
}

DovecotServer::~DovecotServer() {
    try {
        // The server stops first, so that nothing writes into the directory while it is deleted.
        // The watchdog ends only after the deletion, to cover a crash in between, and the endpoint
        // goes last because a running Dovecot may still query it.
        Stop();
    } catch (...) {
        // A destructor must not throw; the watchdog below still cleans up on a hard failure.
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
    watchdog_.Stop();
    introspection_.reset();
}

std::string DovecotServer::Maildir() const {
    return dir_ + "/mail/" + options_.user;
}

std::string DovecotServer::FolderMaildir(const std::string& folder) const {
    std::string upper = folder;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // IMAP treats this one name without regard to case, so "inbox" and "Inbox" lead to the same
    // maildir.
    if (upper == "INBOX") {
        return Maildir();
    }
    // A dot would be taken for a level separator on disk: "a.b" and "a/b" would end up in the same
    // directory.
    if (folder.empty() || folder.find_first_of(".\\") != std::string::npos) {
        throw std::runtime_error("no maildir folder for \"" + folder + "\"");
    }
    // Maildir++: a folder is a ".name" directory beside the inbox's, its levels joined by ".";
    // the name on disk is the one IMAP uses, modified UTF-7.
    std::string onDisk = folder;
    // For example "Work/Old" becomes the directory ".Work.Old" inside the inbox's maildir.
    std::replace(onDisk.begin(), onDisk.end(), '/', '.');
    return Maildir() + "/." + onDisk;
}

std::string DovecotServer::LogText() const {
    return ReadFileOrEmpty(dir_ + "/dovecot.log");
}

void DovecotServer::StartWatchdog() {
    const std::string dovecot = FindDovecot();
    // The first command blocks until its input closes, which also happens when the test process is
    // killed. The pid is read before the stop command because the loop needs it afterwards; it
    // waits up to 50 times 0.1 s, about 5 s, before kill -9. Without a pid file only the directory
    // is removed.
    const std::string script =
        "cat >/dev/null; D=\"$1\"; "
        "if [ -f \"$D/run/master.pid\" ]; then pid=$(cat \"$D/run/master.pid\"); "
        "\"$2\" -c \"$D/dovecot.conf\" stop >/dev/null 2>&1; i=0; "
        "while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; "
        "kill -9 \"$pid\" 2>/dev/null; fi; rm -rf \"$D\"";
    watchdog_.Start(script, "brisvel-dovecot-watchdog", {dir_, dovecot});
}

void DovecotServer::WriteConfiguration() const {
    const std::string& d = dir_;
    std::ostringstream conf;
    // The port numbers are written into the text, so this has to run after PickPorts and again for
    // each attempt. The first_valid_uid line admits the low uid of a system user, which Dovecot's
    // default lower limit would refuse.
    conf << "base_dir = " << d << "/run\n"
         << "state_dir = " << d << "/state\n"
         << (options_.imap ? "protocols = pop3 imap\n" : "protocols = pop3\n")
         << "listen = " << options_.address << "\n"
         << (Tls() ? "ssl = required\n" : "ssl = no\n") << "disable_plaintext_auth = no\n"
         << (introspection_ ? "auth_mechanisms = plain xoauth2 oauthbearer\n" : "auth_mechanisms = plain\n")
         << "log_path = " << d << "/dovecot.log\n"
         << "mail_location = maildir:" << d << "/mail/%u\n"
         << "first_valid_uid = 1\n";
    if (Tls()) {
        // The "<" makes Dovecot take the value from the contents of the named file.
        conf << "ssl_cert = <" << options_.tlsCertFile << "\n"
             << "ssl_key = <" << options_.tlsKeyFile << "\n"
             << "ssl_min_protocol = TLSv1.2\n";
    }
    if (introspection_) {
        // Tokens go to the endpoint, and only there: a refused token must not go on to the file
        // below, which would take the password for one. Refused tokens are what this mode is
        // for, so they are answered at once, without the growing penalty (see anvil below).
        conf << "auth_failure_delay = 0\n"
             << "passdb {\n"
             << "  driver = oauth2\n"
             << "  mechanisms = xoauth2 oauthbearer\n"
             << "  args = " << d << "/oauth2.conf.ext\n"
             << "}\n";
        // A URL in the options takes the place of the endpoint's own, so a test can point Dovecot
        // elsewhere. Forced introspection has the endpoint asked about a token in every case, and
        // the user name is read from its answer.
        WriteFile(
            d + "/oauth2.conf.ext",
            "introspection_mode = post\n"
            "introspection_url = " +
                (options_.introspectionUrl.empty() ? introspection_->Url() : options_.introspectionUrl) +
                "\n"
                "force_introspection = yes\n"
                "username_attribute = username\n"
                "active_attribute = active\n"
                "active_value = true\n");
    }
    // With tokens in use this block is limited to password mechanisms; without them it has no such
    // limit. The static userdb gives every user the "dovecot" ids, the same ones that own the
    // maildirs.
    conf << "passdb {\n"
         << "  driver = passwd-file\n"
         << (introspection_ ? "  mechanisms = plain login\n" : "")
         << "  args = scheme=PLAIN username_format=%u " << d << "/users\n"
         << "}\n"
         << "userdb {\n"
         << "  driver = static\n"
         << "  args = uid=dovecot gid=dovecot home=" << d << "/mail/%u\n"
         << "}\n"
         << "service pop3-login {\n"
         << "  inet_listener pop3 {\n"
         << "    address = " << options_.address << "\n"
         << "    port = " << port_ << "\n"
         << "  }\n";
    if (Tls()) {
        conf << "  inet_listener pop3s {\n"
             << "    address = " << options_.address << "\n"
             << "    port = " << tlsPort_ << "\n"
             << "    ssl = yes\n"
             << "  }\n";
    }
    // Closes the POP3 service only now, since the TLS listener belongs inside the same block.
    conf << "}\n";
    if (options_.imap) {
        conf << "service imap-login {\n"
             << "  inet_listener imap {\n"
             << "    address = " << options_.address << "\n"
             << "    port = " << imapPort_ << "\n"
             << "  }\n";
        if (Tls()) {
            conf << "  inet_listener imaps {\n"
                 << "    address = " << options_.address << "\n"
                 << "    port = " << imapTlsPort_ << "\n"
                 << "    ssl = yes\n"
                 << "  }\n";
        }
        // IMAP clients see "/" between folder levels, the same separator that FolderMaildir
        // accepts and turns into the dot used on disk.
        conf << "}\n"
             << "namespace inbox {\n"
             << "  inbox = yes\n"
             << "  separator = /\n";
        // A folder whose name is empty gets no block. A named one is created by Dovecot itself and
        // carries the special use that clients look for.
        const std::pair<const std::string*, const char*> special[] = {{&options_.trashFolder, "\\Trash"},
                                                                      {&options_.junkFolder, "\\Junk"}};
        for (const auto& [name, use] : special) {
            if (!name->empty()) {
                conf << "  mailbox \"" << *name << "\" {\n"
                     << "    special_use = " << use << "\n"
                     << "    auto = create\n"
                     << "  }\n";
            }
        }
        conf << "}\n";
    }
    conf << "service anvil {\n"
         << "  chroot =\n";
    if (introspection_) {
        // Mode 0 switches this socket off, and with it the growing delay after failed logins.
        conf << "  unix_listener anvil-auth-penalty {\n"
             << "    mode = 0\n"
             << "  }\n";
    }
    conf << "}\n";
    WriteFile(d + "/dovecot.conf", conf.str());
}

void DovecotServer::AddMessage(const std::string& label, const std::string& content) {
    AddMessageTo("INBOX", label, content);
}

void DovecotServer::AddMessageTo(const std::string& folder, const std::string& label,
                                 const std::string& content) {
    const std::string box = FolderMaildir(folder);
    MakeMaildir(box);
    // The index runs over all folders together, so no two messages of one server share a base
    // name. Message 2 under process 4321 becomes "1700000002.M2P4321.brisvel".
    const std::size_t index = added_.size();
    // Dovecot numbers new maildir files in the order of their names: the time stamp part grows
    // with the index and keeps its width up to a million messages.
    const std::string base = std::to_string(1700000000 + index) + ".M" + std::to_string(index) + "P" +
                             std::to_string(::getpid()) + ".brisvel";
    // Written and handed over in "tmp" first, then renamed within the same maildir, so a running
    // Dovecot never finds half a message or one it may not read.
    const std::string temp = box + "/tmp/" + base;
    WriteFile(temp, content);
    Chown(temp, uid_, gid_);
    // The ending ":2," is the maildir mark for a message with no flags set.
    const std::string final = box + "/cur/" + base + ":2,";
    if (::rename(temp.c_str(), final.c_str()) != 0) {
        throw std::runtime_error("cannot move " + temp + ": " + std::strerror(errno));
    }
    // The base name is kept without the flags, which Dovecot may change by renaming the file.
    // Every spelling of the inbox is stored as "INBOX", so later lookups compare equal.
    added_.push_back({box == Maildir() ? "INBOX" : folder, label, base});
}

void DovecotServer::AddMessageFile(const std::string& path) {
    fs::path p(path);
    // A relative path is taken from the fixture directory, an absolute one as it is; the label is
    // the bare file name in both cases.
    if (p.is_relative()) {
        p = fs::path(FixtureMailDir()) / p;
    }
    AddMessage(p.filename().string(), ReadWholeFile(p.string()));
}

DovecotServer::Greeting DovecotServer::WaitForGreeting(double seconds) const {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        // Checked first: with a taken port another server's greeting would answer below.
        int status = 0;
        // This also reaps the child, so after MasterExited its pid must not be signalled any more.
        if (::waitpid(masterPid_, &status, WNOHANG) == masterPid_) {
            return Greeting::MasterExited;
        }
        // The master logs this once its listeners are bound; before that, a greeting on the port
        // could come from someone else's server.
        if (LogText().find("starting up") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The TLS ports are not probed, because a TLS server sends no readable greeting before the
        // handshake.
        if (Greets(options_.address, port_, "+OK") &&
            (!options_.imap || Greets(options_.address, imapPort_, "* OK"))) {
            return Greeting::Ready;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Greeting::TimedOut;
}

void DovecotServer::PickPorts() {
    std::vector<int> taken;
    // A port given in the options, or a free one that none of the others uses.
    const auto pick = [&](int given) {
        int port = given;
        // PickFreePort does not hold its port, so two calls can return the same one: if the first
        // pick got 40001 and the next draw is 40001 too, it is drawn again.
        while (port == 0 || std::find(taken.begin(), taken.end(), port) != taken.end()) {
            port = PickFreePort(options_.address);
        }
        taken.push_back(port);
        return port;
    };
    port_ = pick(options_.port);
    // A port of 0 means that the service is not offered.
    tlsPort_ = Tls() ? pick(options_.tlsPort) : 0;
    imapPort_ = options_.imap ? pick(options_.imapPort) : 0;
    imapTlsPort_ = options_.imap && Tls() ? pick(options_.imapTlsPort) : 0;
}

void DovecotServer::Start() {
    // A second call leaves the running server and its ports as they are.
    if (Running()) {
        return;
    }
    const std::string conf = dir_ + "/dovecot.conf";
    const bool pickPort = options_.port == 0;
    std::string failure;
    // A port picked here may be taken by someone else before Dovecot binds it: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        PickPorts();
        WriteConfiguration();
        // In the foreground the master stays our child: a failure to bind shows as its exit, and
        // it is reaped here rather than left to init.
        masterPid_ = SpawnProgram({FindDovecot(), "-F", "-c", conf}, dir_ + "/master.out");
        switch (WaitForGreeting(options_.startTimeoutSeconds)) {
        case Greeting::Ready:
            return;
        case Greeting::MasterExited:
            failure = "dovecot stopped at start: " + ReadFileOrEmpty(dir_ + "/master.out") + LogText();
            // The child has been reaped already; clearing the pid keeps Stop from signalling a
            // process that may have got the same number since.
            masterPid_ = -1;
            // Another attempt helps only if at least one port was chosen here and the failure was
            // about a port in use; with fixed ports the same conflict would return. The continue
            // goes on with the for loop, not with the switch.
            if ((pickPort || (Tls() && options_.tlsPort == 0) || (options_.imap && options_.imapPort == 0) ||
                 (options_.imap && Tls() && options_.imapTlsPort == 0)) &&
                failure.find("in use") != std::string::npos) {
                continue;
            }
            break;
        case Greeting::TimedOut:
            failure = "dovecot did not greet on port " + std::to_string(port_) + ": " + LogText();
            // The master is still alive in this case and would otherwise outlive the failed start.
            Stop();
            break;
        }
        // The breaks above leave only the switch; this one ends the attempts and leads to the
        // exception.
        break;
    }
    throw std::runtime_error(failure);
}

void DovecotServer::Stop() {
    if (masterPid_ <= 0) {
        return;
    }
    const pid_t master = masterPid_;
    // Cleared before any waiting, so a repeated Stop, such as the destructor's, returns at once.
    masterPid_ = -1;
    // What "dovecot stop" does, without its own polling delay: the master then ends its services.
    ::kill(master, SIGTERM);
    if (ReapWithin(master, 10)) {
        return;
    }
    // Still there: take it down with whatever it has started.
    auto children = ChildrenOf(master);
    ::kill(master, SIGKILL);
    // The list was read while the master was alive: once it is dead its children get another
    // parent, and a search by its pid would find none.
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
    }
    // Collects the killed master, so that no zombie stays with the test process.
    ReapWithin(master, 5);
}

std::vector<std::string> DovecotServer::RemainingMessages() const {
    return RemainingMessagesIn("INBOX");
}

std::vector<std::string> DovecotServer::RemainingMessagesIn(const std::string& folder) const {
    const std::string box = FolderMaildir(folder);
    const std::string key = box == Maildir() ? "INBOX" : folder;
    std::set<std::string> present;
    for (const char* sub : {"cur", "new"}) {
        // A folder that does not exist on disk counts as empty instead of raising an error.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(box + "/" + sub, ec)) {
            const std::string name = entry.path().filename().string();
            // Cuts off the flags, so "1700000002.M2P4321.brisvel:2,S" still matches the base name
            // that was stored. A name without a colon, as in "new", is kept whole.
            present.insert(name.substr(0, name.find(':')));
        }
    }
    std::vector<std::string> result;
    // Walking the remembered messages and not the directory gives the labels in the order of
    // adding and leaves out files that came from elsewhere.
    for (const Added& message : added_) {
        if (message.folder == key && present.count(message.baseName) != 0) {
            result.push_back(message.label);
        }
    }
    return result;
}

// Tells what was put into the inbox whether or not it is still there, in the order of adding;
// RemainingMessages gives its labels in the same order, so the two lists can be compared directly.
std::vector<std::string> DovecotServer::AddedMessages() const {
    std::vector<std::string> result;
    for (const Added& message : added_) {
        if (message.folder == "INBOX") {
            result.push_back(message.label);
        }
    }
    return result;
}
