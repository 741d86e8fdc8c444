// A whole POP3 session (login, listing, deletion of some rows, "Quit") over an in-process
// transport, connected by the session's own Connect as the program connects (a transport factory
// hands it the transport, and "TLS" keeps it as it is), and walked the way the mailbox window
// walks it: on the pop3:// road one call per command; on a road that asks "CAPA" (host:port,
// pop3s://, or the host alone whose implicit-TLS port refuses) the batch calls (FetchHeaders,
// DeleteMessages), so that when "CAPA" lists PIPELINING the commands go out ahead of their
// replies within a small window, and STLS is taken when it lists that. The first byte picks the
// server:
//   0: a hostile byte stream, the rest of the input as it stands;
//   1: a server that follows the protocol, with mail made from the input;
//   2: the same server breaking the protocol coherently (body lines after "TOP n 0", empty
//      lines in "LIST", a header line "." sent unstuffed, a line that is no reply).
// Oracle: every row holds its own message's header and size and every "DELE" names the message
// of its row, or the session ended with a protocol error and the server committed nothing.
#include "message/MailMessage.h"
#include "net/NetExceptions.h"
#include "pop3/Pop3Session.h"
#include "tests/support/transport/InMemoryTransport.h"
#include "tests/support/transport/InMemoryTransportFactory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <vector>

using namespace brisvel;

namespace {

using brisvel::ProtocolReplyError;
using brisvel::InMemoryTransport;

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

struct Row {
    std::int64_t number;
    std::int64_t size;
    std::vector<std::string> header;
};

struct Outcome {
    std::vector<Row> rows;
    std::vector<std::int64_t> checked;
    bool protocolError = false;
};

// The window's road: rows for the listed messages while the session lasts, then the checked
// rows deleted in ascending order, all or nothing.
// How the session is walked: call by call on the pop3:// road, or in batches (pipelined when the
// server allows it) on a road that asks "CAPA".
struct Road {
    bool batches = false;
    std::size_t depth = 64;
    const char* host = "pop3://127.0.0.1";
    // The host alone tries the implicit-TLS port first: it refuses, so the plain port decides.
    bool implicitPortRefuses = false;
};

Road PickRoad(FuzzedDataProvider& in) {
    Road road;
    road.batches = in.ConsumeBool();
    road.depth = in.ConsumeIntegralInRange<std::size_t>(1, 8);
    if (road.batches) {
        constexpr const char* kAskingCapabilities[] = {"127.0.0.1:110", "pop3s://127.0.0.1", "127.0.0.1"};
        const int form = in.ConsumeIntegralInRange(0, 2);
        road.host = kAskingCapabilities[form];
        road.implicitPortRefuses = form == 2;
    }
    return road;
}

Outcome Drive(std::unique_ptr<InMemoryTransport> transport, std::uint32_t checkMask, Road road) {
    brisvel::Pop3Session pop;
    pop.host = road.host;
    pop.userId = "alice";
    pop.password = "secret";
    pop.pipelineDepth = road.depth;
    auto transports = std::make_shared<brisvel::InMemoryTransportFactory>();
    transports->refusedPort = road.implicitPortRefuses ? pop.implicitTlsPort : -1;
    transports->Add(std::move(transport));
    pop.UseTransports(transports);
    Outcome outcome;
    MailMessage msg;
    try {
        pop.Connect();
        const std::int64_t count = pop.CountMessages();
        const auto listing = pop.ScanListing();
        Check(pop.Connection().PendingBytes() <=
              brisvel::LineConnection::kMaxLineLength + 2 + brisvel::LineConnection::kReadChunk);
        // Short runs: no more rows than a check mask can name.
        const std::int64_t last =
            std::min<std::int64_t>(listing ? std::min(count, listing->entries) : count, 32);
        if (road.batches) {
            std::int64_t expected = 1;
            pop.FetchHeaders(1, last, [&](std::int64_t number, std::int64_t size, const MailMessage& m, bool) {
                Check(number == expected++);
                outcome.rows.push_back({number, size, m.rawHeaders.Lines()});
            });
            Check(pop.Connection().PendingBytes() <=
                  brisvel::LineConnection::kMaxLineLength + 2 + brisvel::LineConnection::kReadChunk);
        } else {
            for (std::int64_t number = 1; number <= last && pop.Connected(); ++number) {
                const std::int64_t size = pop.MessageSize(number);
                msg.Clear();
                pop.FetchHeader(number, msg);
                outcome.rows.push_back({number, size, msg.rawHeaders.Lines()});
            }
        }
        Check(!listing || static_cast<std::int64_t>(outcome.rows.size()) <= listing->entries);
        for (std::size_t k = 0; k < outcome.rows.size(); ++k) {
            if ((checkMask >> k) & 1u) {
                outcome.checked.push_back(outcome.rows[k].number);
            }
        }
        std::sort(outcome.checked.begin(), outcome.checked.end());
        if (road.batches) {
            pop.DeleteMessages(outcome.checked);
        } else {
            for (std::int64_t number : outcome.checked) {
                pop.DeleteMessage(number);
            }
        }
        pop.Quit(0);
    } catch (const ProtocolReplyError&) {
        outcome.protocolError = true;
        pop.Abort();
    } catch (const NetError&) {
        pop.Abort();
    }
    return outcome;
}

// The numbers of the "DELE" commands in what the client wrote.
std::vector<std::int64_t> Deletions(const std::string& written) {
    std::vector<std::int64_t> numbers;
    for (std::size_t at = 0; (at = written.find("DELE ", at)) != std::string::npos; at += 5) {
        if (at == 0 || written[at - 1] == '\n') {
            numbers.push_back(std::stoll(written.substr(at + 5, written.find('\r', at) - at - 5)));
        }
    }
    return numbers;
}

std::string LineText(FuzzedDataProvider& in, std::size_t most) {
    std::string text = in.ConsumeRandomLengthString(most);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

struct Message {
    std::vector<std::string> header;
    std::vector<std::string> body;
    std::int64_t size;
};

struct Breaks {
    bool bodyLines = false;
    bool emptyLinesInList = false;
    int unstuffedDotIn = -1; // message index
    int extraLineAfter = -1; // reply index (0: the greeting)
    std::string extraLine;
};

// A server that keeps to RFC 1939 apart from the chosen breaks; commits at "Quit".
class Server {
public:
    Server(std::vector<Message> mail, Breaks breaks, bool pipelining)
        : mail_(std::move(mail)), breaks_(std::move(breaks)), pipelining_(pipelining) {}

    void Greet(InMemoryTransport& t) { Reply(t, "+OK ready\r\n"); }

    void Handle(InMemoryTransport& t, const std::string& line) {
        const auto number = [&](std::size_t from) -> std::optional<std::size_t> {
            const std::string digits = line.substr(from, line.find(' ', from) - from);
            if (digits.empty() || digits.size() > 6 ||
                !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
                return std::nullopt;
            }
            const std::size_t n = std::stoul(digits);
            if (n < 1 || n > mail_.size()) {
                return std::nullopt;
            }
            return n;
        };
        if (line.starts_with("USER ") || line.starts_with("PASS ")) {
            Reply(t, "+OK\r\n");
        } else if (line == "CAPA") {
            Reply(t, pipelining_ ? "+OK\r\nUSER\r\nTOP\r\nPIPELINING\r\n.\r\n" : "+OK\r\nUSER\r\nTOP\r\n.\r\n");
        } else if (line == "STAT") {
            std::int64_t total = 0;
            for (const Message& m : mail_) {
                total += m.size;
            }
            Reply(t, "+OK " + std::to_string(mail_.size()) + " " + std::to_string(total) + "\r\n");
        } else if (line == "LIST") {
            std::string listing = "+OK " + std::to_string(mail_.size()) + " messages\r\n";
            for (std::size_t i = 0; i < mail_.size(); ++i) {
                listing += std::to_string(i + 1) + " " + std::to_string(mail_[i].size) + "\r\n";
                if (breaks_.emptyLinesInList) {
                    listing += "\r\n";
                }
            }
            Reply(t, listing + ".\r\n");
        } else if (line.starts_with("LIST ")) {
            const auto n = number(5);
            Reply(t,
                  n ? "+OK " + std::to_string(*n) + " " + std::to_string(mail_[*n - 1].size) + " octets\r\n"
                    : "-ERR no such message\r\n");
        } else if (line.starts_with("TOP ") && line.ends_with(" 0")) {
            const auto n = number(4);
            if (!n) {
                Reply(t, "-ERR no such message\r\n");
                return;
            }
            const Message& m = mail_[*n - 1];
            std::string reply = "+OK\r\n";
            for (std::size_t i = 0; i < m.header.size(); ++i) {
                if (breaks_.unstuffedDotIn == static_cast<int>(*n - 1) && i == m.header.size() / 2) {
                    reply += ".\r\nX-Rest: after the dot\r\n";
                }
                reply += Stuffed(m.header[i]);
            }
            reply += "\r\n";
            if (breaks_.bodyLines) {
                for (const std::string& b : m.body) {
                    reply += Stuffed(b);
                }
            }
            Reply(t, reply + ".\r\n");
        } else if (line.starts_with("DELE ")) {
            const auto n = number(5);
            if (n && std::find(deleted_.begin(), deleted_.end(), *n) == deleted_.end()) {
                deleted_.push_back(*n);
                Reply(t, "+OK\r\n");
            } else {
                Reply(t, "-ERR no such message\r\n");
            }
        } else if (line == "Quit") {
            committed_ = !deleted_.empty();
            Reply(t, "+OK bye\r\n");
        } else {
            Reply(t, "-ERR unknown command\r\n");
        }
    }

    const std::vector<Message>& Mail() const { return mail_; }
    const Breaks& Broken() const { return breaks_; }
    const std::vector<std::size_t>& Deleted() const { return deleted_; }
    bool Committed() const { return committed_; }

private:
    static std::string Stuffed(const std::string& line) {
        return (line.starts_with(".") ? "." : "") + line + "\r\n";
    }

    void Reply(InMemoryTransport& t, const std::string& bytes) {
        t.Queue(bytes);
        if (replies_++ == breaks_.extraLineAfter) {
            t.Queue(breaks_.extraLine + "\r\n");
        }
    }

    std::vector<Message> mail_;
    Breaks breaks_;
    bool pipelining_;
    std::vector<std::size_t> deleted_;
    bool committed_ = false;
    int replies_ = 0;
};

void HostileStream(FuzzedDataProvider& in) {
    const auto mask = in.ConsumeIntegral<std::uint32_t>();
    const Road road = PickRoad(in);
    auto transport = std::make_unique<InMemoryTransport>(in.ConsumeRemainingBytesAsString());
    std::string written;
    transport->record = &written;
    const Outcome outcome = Drive(std::move(transport), mask, road);
    // Whatever the server sent, deletions name checked rows only, in ascending order.
    const std::vector<std::int64_t> sent = Deletions(written);
    Check(sent.size() <= outcome.checked.size());
    Check(std::equal(sent.begin(), sent.end(), outcome.checked.begin()));
}

void MailServer(FuzzedDataProvider& in, bool broken) {
    const auto mask = in.ConsumeIntegral<std::uint32_t>();
    const Road road = PickRoad(in);
    const bool pipelining = in.ConsumeBool();
    Breaks breaks;
    if (broken) {
        breaks.bodyLines = in.ConsumeBool();
        breaks.emptyLinesInList = in.ConsumeBool();
        breaks.unstuffedDotIn = in.ConsumeIntegralInRange(-1, 5);
        breaks.extraLineAfter = in.ConsumeIntegralInRange(-1, 20);
        breaks.extraLine = "Note: " + LineText(in, 40);
    }
    std::vector<Message> mail(in.ConsumeIntegralInRange<std::size_t>(0, 5));
    for (Message& m : mail) {
        m.size = in.ConsumeIntegralInRange<std::int64_t>(0, 1LL << 40);
        m.header.push_back("Subject: " + LineText(in, 60));
        const int extra = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < extra; ++i) {
            m.header.push_back((in.ConsumeBool() ? ".X-Fz: " : "X-Fz: ") + LineText(in, 60));
        }
        const int body = in.ConsumeIntegralInRange(1, 3);
        for (int i = 0; i < body; ++i) {
            m.body.push_back(LineText(in, 30));
        }
    }
    Server server(std::move(mail), std::move(breaks), pipelining);
    auto transport = std::make_unique<InMemoryTransport>(
        "", [&server](InMemoryTransport& t, const std::string& line) { server.Handle(t, line); });
    server.Greet(*transport);
    const Outcome outcome = Drive(std::move(transport), mask, road);

    bool rowsRight = true;
    for (const Row& row : outcome.rows) {
        const auto index = static_cast<std::size_t>(row.number - 1);
        const Message& m = server.Mail()[index];
        // A "." sent unstuffed ends the reply: the row keeps the lines before it, and the rest
        // is taken as the next reply, if there is one.
        std::vector<std::string> header = m.header;
        if (server.Broken().unstuffedDotIn == static_cast<int>(index)) {
            header.resize(header.size() / 2);
        }
        rowsRight = rowsRight && row.size == m.size && row.header == header;
    }
    std::vector<std::int64_t> deleted(server.Deleted().begin(), server.Deleted().end());
    const bool deletionsRight = deleted == outcome.checked || (!server.Committed() && outcome.protocolError);
    Check((rowsRight && deletionsRight) || (outcome.protocolError && !server.Committed()));
    if (!broken) {
        // A server that keeps to the protocol ends no session early.
        Check(rowsRight && !outcome.protocolError && outcome.rows.size() == server.Mail().size());
        Check(deleted == outcome.checked && server.Committed() == !deleted.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        HostileStream(in);
        break;
    case 1:
        MailServer(in, false);
        break;
    default:
        MailServer(in, true);
        break;
    }
    return 0;
}
