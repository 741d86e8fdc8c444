#pragma once

#include "tests/support/dovecot/RawSocket.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A bare IMAP client over a blocking plaintext socket (either address family), independent of
// the client under test: a second client that checks what a test did to a server's folders
// (flags, UIDs) or changes them as another mail program would, and the floor of the IMAP
// benchmarks. Tags are "r1", "r2", ...; every failure throws std::runtime_error.
class RawImap {
public:
    // A response: its untagged lines (each literal kept in its line, after its "{n}" CR LF) and
    // the tagged line without the tag ("OK ...", "NO ...", "BAD ...").
    struct Reply {
        std::vector<std::string> untagged;
        std::string tagged;
        bool Ok() const { return tagged.rfind("OK", 0) == 0; }
    };

    // Connects and reads the greeting (Greeting()).
    RawImap(const std::string& address, int port);

    // The greeting's line, without its CR LF.
    const std::string& Greeting() const { return greeting_; }

    // Writes "<tag> <command>" CR LF and reads every line up to the tagged one.
    Reply Command(const std::string& command);
    // "LOGIN" with both arguments as quoted strings; throws unless the server says OK.
    void Login(const std::string& user, const std::string& password);
    // "SELECT" (or "EXAMINE", which changes no flag) of a folder given as IMAP names it; throws
    // unless OK. Returns the number of messages ("EXISTS").
    std::size_t Select(const std::string& folder, bool readOnly = false);
    // Every message's stored flags in the selected folder, by UID ("UID FETCH 1:* (UID FLAGS)");
    // "\Recent", which belongs to a session, is left out.
    std::map<std::uint32_t, std::vector<std::string>> Flags();
    // The UIDs in the selected folder, ascending.
    std::vector<std::uint32_t> Uids();
    // "UID STORE <set> <change>", for instance ("7", "+FLAGS (\\Deleted)"); throws unless OK.
    void Store(const std::string& uidSet, const std::string& change);
    // "EXPUNGE" of the selected folder; throws unless OK.
    void Expunge();
    void Logout();

    // The wire by hand (the benchmarks): one line without its CR LF; the bytes of a literal.
    void Send(const std::string& line); // appends CR LF
    std::string ReadLine();
    void Skip(std::size_t bytes);
    // One whole response line: a line ending in a literal's "{n}" goes on with the literal's
    // bytes and the rest of the line after it.
    std::string ReadResponseLine();
    // The next tag Command would use.
    std::string NextTag() const { return "r" + std::to_string(tags_ + 1); }
    // Uses NextTag up: the caller wrote a command under it by hand.
    std::string TakeTag() { return "r" + std::to_string(++tags_); }

    void Close();

private:
    RawSocket socket_;
    unsigned tags_ = 0;
    std::string greeting_;
};

// The size of the literal announced at the end of an IMAP line ("... {123}" or "{123+}"), or -1.
long long LiteralAtEnd(const std::string& line);
