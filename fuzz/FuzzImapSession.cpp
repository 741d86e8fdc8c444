// A whole IMAP session over an in-process transport, connected by the session's own Open through
// a transport factory, and walked as the mailbox window walks it: open and log in, list the
// folders, select one, list it in one UID FETCH, maybe preview a row, then delete the checked
// rows with ImapDeletion and log out. The server's side is a script taken from the input.
//
// The input: a first line of settings, one byte each ('-' or a missing byte: the default):
//   [0] road: 's' imaps:// (implicit TLS), 'p' imap:// (STARTTLS when listed, else plain),
//       'b' imap:// for a server that offered TLS before; other bytes pick one of the three;
//   [1] password: '0' an atom, '1' a quoted string, '2' 8-bit (a literal), '3' one holding
//       CR LF (a literal);
//   [2] 'n': the commit is refused (the stop button before the move or expunge);
//   [3] a stop request (Interrupt) once the client has written this many lines: '1'…'9',
//       'a'…'z' for 10…35;
//   [4] the folder selected: '0'…'9' the folder of that place in the LIST reply, else INBOX;
//   [5] '0'…'9': the row of that place is previewed before the deletion;
//   [6…] one byte per row in the order the rows arrived: an odd byte ('1') checks it.
// Then the server's bytes in blocks, separated by lines "--": the first block is the greeting,
// and each line the client writes is answered by the next block (an empty block: no answer).
// Lines are split at LF and sent with CR LF (a CR before the LF is dropped first); "TAG" at the
// start of a line stands for the tag of the last command the client began. When the blocks run
// out the connection is closed, so nothing waits for ever.
//
// Oracle (a trap on violation):
//   - every set in a "UID STORE", "UID MOVE" or "UID EXPUNGE" the client writes lies within the
//     checked rows' UIDs;
//   - a plain "EXPUNGE" comes only after a "UID SEARCH DELETED" answered OK with no UID outside
//     them, and when no FETCH since has told of \Deleted on a UID outside them (the client's
//     reading repeated here from where it stood when it wrote the search);
//   - no FETCH without PEEK (listing and previews set no flag);
//   - the password, in any of its written forms, goes out only inside the login command and
//     never reaches a notice, a failure reason, an exception's text or the deletion's log line
//     (unless the script itself holds it);
//   - only the project's own exceptions come out.
#include "common/Text.h"
#include "imap/ImapDeletion.h"
#include "imap/ImapResponseReader.h"
#include "imap/ImapSession.h"
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "tests/support/transport/InMemoryTransport.h"
#include "tests/support/transport/InMemoryTransportFactory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace brisvel;

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

struct Settings {
    char road = 's';
    int password = 0;
    bool mayCommit = true;
    std::size_t stopAfterLines = 0;
    std::optional<std::size_t> folder;
    std::optional<std::size_t> preview;
    std::string mask;
};

std::optional<std::size_t> Digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::size_t>(c - '0');
    }
    return std::nullopt;
}

Settings ReadSettings(std::string_view line) {
    Settings s;
    const auto at = [&line](std::size_t i) { return i < line.size() ? line[i] : '-'; };
    constexpr char kRoads[] = {'s', 'p', 'b'};
    s.road =
        at(0) == 's' || at(0) == 'p' || at(0) == 'b' ? at(0) : kRoads[static_cast<unsigned char>(at(0)) % 3];
    s.password = static_cast<int>(Digit(at(1)).value_or(0) % 4);
    s.mayCommit = at(2) != 'n';
    if (const auto n = Digit(at(3))) {
        s.stopAfterLines = *n;
    } else if (at(3) >= 'a' && at(3) <= 'z') {
        s.stopAfterLines = static_cast<std::size_t>(at(3) - 'a') + 10;
    }
    s.folder = Digit(at(4));
    s.preview = Digit(at(5));
    if (line.size() > 6) {
        s.mask = line.substr(6);
    }
    return s;
}

// The server's blocks: lines split at LF, a CR before it dropped, sent with CR LF.
std::vector<std::string> ReadBlocks(std::string_view script) {
    std::vector<std::string> blocks(1);
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        std::string_view line = script.substr(0, end);
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line == "--") {
            blocks.emplace_back();
        } else {
            blocks.back().append(line).append("\r\n");
        }
    }
    return blocks;
}

constexpr const char* kUser = "alice";
constexpr std::string_view kSecretCore = "s3cr3t";
const std::string kPasswords[] = {"s3cr3tPw7", "s3cr3t pa\"ss\\",
                                  "s3cr3t-\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c",
                                  "s3cr3t\r\nline"};

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

// The forms in which the password may be written: as it is (an atom, a literal), its core (a
// quoted string escapes some of it), and AUTHENTICATE PLAIN's answer.
std::vector<std::string> SecretForms(const std::string& password) {
    std::string plain;
    plain.append(1, '\0').append(kUser).append(1, '\0').append(password);
    return {password, std::string(kSecretCore), Base64(plain)};
}

bool HoldsAny(std::string_view text, const std::vector<std::string>& needles) {
    return std::any_of(needles.begin(), needles.end(), [text](const std::string& needle) {
        return text.find(needle) != std::string_view::npos;
    });
}

// The tag of a line that begins a command ("a12 …"), or nothing.
std::optional<std::string> TagOf(std::string_view line) {
    if (line.size() < 3 || line[0] != 'a') {
        return std::nullopt;
    }
    std::size_t end = 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
        ++end;
    }
    if (end == 1 || end >= line.size() || line[end] != ' ') {
        return std::nullopt;
    }
    return std::string(line.substr(0, end));
}

// Counts what the client has taken from the in-memory transport.
class CountingTransport final : public Transport {
public:
    explicit CountingTransport(std::unique_ptr<InMemoryTransport> inner) : inner_(std::move(inner)) {}

    void Write(std::string_view bytes) override { inner_->Write(bytes); }
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override {
        const std::size_t n = inner_->Read(buffer, capacity, timeoutMs);
        read_ += n;
        return n;
    }
    bool InputWaiting() const noexcept override { return inner_->InputWaiting(); }
    void Interrupt() noexcept override { inner_->Interrupt(); }
    int Descriptor() const noexcept override { return inner_->Descriptor(); }
    int Release() noexcept override { return inner_->Release(); }

    std::size_t BytesRead() const noexcept { return read_; }

private:
    std::unique_ptr<InMemoryTransport> inner_;
    std::size_t read_ = 0;
};

// A stream of fixed bytes for reading responses again, as the session reads them.
class BytesSource {
public:
    explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}

    std::string ReadLine() {
        const std::size_t end = bytes_.find('\n');
        if (end == std::string_view::npos) {
            throw ConnectionClosedError();
        }
        std::string line(bytes_.substr(0, end));
        bytes_.remove_prefix(end + 1);
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        return line;
    }
    bool Empty() const noexcept { return bytes_.empty(); }
    std::string ReadBytes(std::size_t most) {
        if (bytes_.empty()) {
            throw ConnectionClosedError();
        }
        const std::size_t n = std::min(most, bytes_.size());
        std::string bytes(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return bytes;
    }

private:
    std::string_view bytes_;
};

// The script's server, and the watch over every line the client writes.
class Server {
public:
    Server(std::vector<std::string> blocks, const Settings& settings, ImapSession& session,
           std::vector<std::string> secrets, bool scriptHoldsSecret)
        : blocks_(std::move(blocks)), settings_(settings), session_(session), secrets_(std::move(secrets)),
          scriptHoldsSecret_(scriptHoldsSecret) {}

    std::string Greeting() {
        sent_ += blocks_[0];
        return blocks_[0];
    }

    void SetCounter(const CountingTransport* counter) { counter_ = counter; }
    void SetChecked(const UidSet* checked) { checked_ = checked; }

    void OnLine(InMemoryTransport& transport, const std::string& line) {
        // A line that begins no command belongs to the one before (a literal's bytes,
        // AUTHENTICATE's answer): only the login's may hold the password.
        if (const auto tag = TagOf(line)) {
            BeginCommand(*tag, line);
        } else if (!loginOpen_) {
            Check(!HoldsSecret(line));
        }
        ++lines_;
        if (next_ < blocks_.size()) {
            std::string block;
            std::string_view rest = blocks_[next_++];
            while (!rest.empty()) {
                const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
                const std::string_view answer = rest.substr(0, end);
                rest.remove_prefix(end);
                block +=
                    answer.starts_with("TAG") ? tag_ + std::string(answer.substr(3)) : std::string(answer);
            }
            sent_ += block;
            transport.Queue(block);
        }
        if (settings_.stopAfterLines != 0 && lines_ == settings_.stopAfterLines) {
            session_.Interrupt();
        }
    }

private:
    bool HoldsSecret(std::string_view text) const { return !scriptHoldsSecret_ && HoldsAny(text, secrets_); }

    void BeginCommand(const std::string& tag, const std::string& line) {
        tag_ = tag;
        const std::string_view command = std::string_view(line).substr(tag.size() + 1);
        const bool login = command.starts_with("LOGIN ") || command.starts_with("AUTHENTICATE ");
        Check(!login || !loggedIn_);
        loggedIn_ = loggedIn_ || login;
        loginOpen_ = login;
        Check(login || !HoldsSecret(line));
        // Listing and previews leave \Seen as it was.
        Check(command.find("BODY[") == std::string_view::npos &&
              command.find("RFC822 ") == std::string_view::npos &&
              command.find("RFC822.TEXT") == std::string_view::npos &&
              command.find("RFC822.HEADER") == std::string_view::npos);
        for (const std::string_view words : {"UID STORE ", "UID MOVE ", "UID EXPUNGE "}) {
            if (command.starts_with(words)) {
                std::string_view set = command.substr(words.size());
                set = set.substr(0, set.find(' '));
                const auto uids = UidSet::Parse(set);
                Check(uids.has_value() && checked_ != nullptr);
                // The first UID outside traps, so a range is walked no further than the checked set.
                for (const UidRange& range : uids->Ranges()) {
                    for (std::uint64_t uid = range.first; uid <= range.last; ++uid) {
                        Check(checked_->Contains(static_cast<std::uint32_t>(uid)));
                    }
                }
            }
        }
        if (command == "UID SEARCH DELETED") {
            // Where the client stands in the server's bytes: the search's answer starts here.
            searchTag_ = tag;
            searchFrom_ = counter_->BytesRead() - session_.Connection().PendingBytes();
        }
        if (command == "EXPUNGE") {
            Check(searchTag_.has_value() && SearchWasClean());
        }
    }

    // What the client read since its last "UID SEARCH DELETED", read again: the search answered
    // OK with no UID outside the set, and no FETCH after it told of \Deleted on such a UID.
    bool SearchWasClean() const {
        const std::size_t now = counter_->BytesRead() - session_.Connection().PendingBytes();
        BytesSource source(std::string_view(sent_).substr(searchFrom_, now - searchFrom_));
        ImapResponseReader reader;
        bool answered = false;
        bool clean = true;
        const auto outside = [this](std::uint32_t uid) {
            return checked_ == nullptr || !checked_->Contains(uid);
        };
        try {
            while (!source.Empty()) {
                const ImapResponse response = ReadImapResponse(reader, source);
                if (!answered && response.kind == ImapResponseKind::Tagged) {
                    answered = true;
                    clean = clean && response.tag == *searchTag_ && response.status == ImapStatus::Ok;
                } else if (!answered && response.data == ImapData::Search) {
                    clean = clean && std::none_of(response.search.begin(), response.search.end(), outside);
                } else if (response.data == ImapData::Fetch && response.fetch->uid && response.fetch->flags &&
                           outside(*response.fetch->uid)) {
                    const auto& flags = *response.fetch->flags;
                    clean = clean && std::none_of(flags.begin(), flags.end(), [](const std::string& flag) {
                                return SameText(flag, "\\Deleted");
                            });
                }
            }
        } catch (const Exception&) {
            return false;
        }
        return answered && clean;
    }

    std::vector<std::string> blocks_;
    const Settings& settings_;
    ImapSession& session_;
    std::vector<std::string> secrets_;
    bool scriptHoldsSecret_;
    const CountingTransport* counter_ = nullptr;
    const UidSet* checked_ = nullptr;
    std::string sent_;
    std::size_t next_ = 1;
    std::size_t lines_ = 0;
    std::string tag_;
    bool loggedIn_ = false;
    bool loginOpen_ = false;
    std::optional<std::string> searchTag_;
    std::size_t searchFrom_ = 0;
};

class Factory final : public TransportFactory {
public:
    explicit Factory(std::unique_ptr<CountingTransport> transport) : transport_(std::move(transport)) {}

    std::unique_ptr<Transport> Connect(const Addresses& addresses, int port, long long deadline,
                                       int timeoutMs, Interruption* interruption) override {
        static_cast<void>(addresses);
        static_cast<void>(port);
        static_cast<void>(deadline);
        static_cast<void>(timeoutMs);
        static_cast<void>(interruption);
        if (!transport_) {
            RaiseSocketError(SocketErrors::Refused);
        }
        return std::move(transport_);
    }

    Secured Secure(std::unique_ptr<Transport> plain, const std::string& host, int timeoutMs,
                   int readTimeoutMs, Interruption* interruption) override {
        static_cast<void>(host);
        static_cast<void>(timeoutMs);
        static_cast<void>(readTimeoutMs);
        static_cast<void>(interruption);
        return {std::move(plain), "TLS 1.3"};
    }

private:
    std::unique_ptr<CountingTransport> transport_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t settingsEnd = std::min(input.find('\n'), input.size());
    const Settings settings = ReadSettings(input.substr(0, settingsEnd));
    const std::string_view script = input.substr(std::min(settingsEnd + 1, input.size()));
    const std::string& password = kPasswords[settings.password];
    const std::vector<std::string> secrets = SecretForms(password);
    const bool scriptHoldsSecret = HoldsAny(script, secrets);

    ImapSession session;
    session.host = "127.0.0.1";
    session.implicitTls = settings.road == 's';
    session.port = session.implicitTls ? ImapSession::kImplicitTlsPort : ImapSession::kPlainPort;
    session.tlsOfferedBefore = settings.road == 'b';
    session.userId = kUser;
    session.password = password;
    std::vector<std::string> texts;
    session.onNotice = [&texts](const std::string& text) { texts.push_back(text); };

    Server server(ReadBlocks(script), settings, session, secrets, scriptHoldsSecret);
    auto memory = std::make_unique<InMemoryTransport>(
        server.Greeting(),
        [&server](InMemoryTransport& t, const std::string& line) { server.OnLine(t, line); });
    auto counted = std::make_unique<CountingTransport>(std::move(memory));
    server.SetCounter(counted.get());
    session.UseTransports(std::make_shared<Factory>(std::move(counted)));

    UidSet checked;
    server.SetChecked(&checked);
    try {
        session.Open();
        const std::vector<ImapFolder> folders = session.Folders();
        std::string folder = "INBOX";
        if (settings.folder && *settings.folder < folders.size()) {
            folder = folders[*settings.folder].wireName;
        }
        const ImapSelection selection = session.Select(folder);
        std::vector<std::uint32_t> rows;
        std::vector<std::uint32_t> checkedUids;
        session.List({}, [&](const ImapListedMessage& row, const MailMessage&) {
            Check(row.position == static_cast<std::int64_t>(rows.size()) + 1);
            if (rows.size() < settings.mask.size() && (settings.mask[rows.size()] & 1) != 0) {
                checkedUids.push_back(row.uid);
            }
            rows.push_back(row.uid);
            return true;
        });
        checked = UidSet(checkedUids);
        if (settings.preview && *settings.preview < rows.size()) {
            texts.push_back(session.Preview(rows[*settings.preview]));
        }
        // UIDs rise with the sequence numbers: a listing of every message is the map.
        std::vector<std::uint32_t> map;
        const auto& now = session.Selection();
        if (now && rows.size() == now->exists) {
            map = rows;
            std::sort(map.begin(), map.end());
        }
        ImapDeletionRequest request;
        request.checked = checked;
        request.move = session.HasCapability("MOVE");
        request.uidPlus = session.HasCapability("UIDPLUS");
        request.folder = selection.folder;
        request.inTrash = selection.trash;
        for (const ImapFolder& f : folders) {
            if (f.specialUse == ImapSpecialUse::Trash && f.wireName != selection.folder) {
                request.trash = f.wireName;
                break;
            }
        }
        const ImapDeletionResult result =
            ImapDeletion(session, map).Run(request, [&settings] { return settings.mayCommit; });
        texts.push_back(result.text);
        texts.push_back(result.serverText);
        if (result.failure) {
            try {
                std::rethrow_exception(result.failure);
            } catch (const Exception& e) {
                texts.push_back(e.Message());
            }
        }
    } catch (const Exception& e) {
        texts.push_back(e.Message());
    }
    session.Logout();
    texts.push_back(session.FailureReason());
    if (!scriptHoldsSecret) {
        for (const std::string& text : texts) {
            Check(!HoldsAny(text, secrets));
        }
    }
    return 0;
}
