#pragma once

#include "imap/ImapResponse.h"
#include "net/LineConnection.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

// Reads IMAP responses (RFC 3501, RFC 9051, and the extensions a client of ours meets:
// CONDSTORE/QRESYNC's MODSEQ and VANISHED, UIDPLUS's codes) from what the server sends, as it
// comes: the caller hands over one line at a time (without its line end, as
// LineConnection::ReadLine gives it) and, when the reader wants a literal, that literal's bytes
// (in one piece or several). The reader never reads by itself, so a session drives it over its
// own connection; ReadImapResponse below shows how.
//
// A response whose line ends with a literal's size ("{n}", "{n+}", "~{n}") goes on with n bytes,
// then the rest of the line; only data responses carry literals, so a status or continuation
// text that happens to end in "{5}" is text. Names of responses, items, codes and keywords are
// matched in any letter case.
//
// Malformed input raises ImapProtocolError; input beyond the limits below raises
// LimitExceededError (NetExceptions.h) before the reader takes it: a line longer than
// kMaxLineLength, a literal larger than kMaxLiteralBytes (raised when its size arrives, before
// any of its bytes), more than kMaxLiterals literals or kMaxResponseBytes bytes in one response,
// lists nested deeper than kMaxDepth. Either way the session must end, as the rest of the stream
// can no longer be told apart; the reader itself is empty again. Nothing is read past the bytes
// handed over.
//
// One thread uses a reader, as one session does.
class ImapResponseReader {
public:
    static constexpr std::size_t kMaxLineLength = LineConnection::kMaxLineLength;
    static constexpr std::size_t kMaxLiteralBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxResponseBytes = 2 * kMaxLiteralBytes;
    static constexpr std::size_t kMaxLiterals = 10000;
    static constexpr std::size_t kMaxDepth = 100;

    // True while the reader waits for a literal's bytes rather than a line.
    bool WantsLiteral() const noexcept { return literalLeft_ > 0; }
    // How many of the literal's bytes are still to come (an empty literal is never waited for).
    std::size_t LiteralRemaining() const noexcept { return literalLeft_; }

    // Takes the next line; the response when this line ends it. std::logic_error while a
    // literal is wanted.
    std::optional<ImapResponse> PushLine(std::string_view line);
    // Takes the next bytes of the wanted literal: 1 to LiteralRemaining() of them (std::logic_error
    // for none or more, and when no literal is wanted).
    void PushLiteral(std::string_view bytes);
    // Forgets a response begun.
    void Reset() noexcept;

private:
    std::optional<ImapResponse> TakeLine(std::string_view line);

    std::vector<std::string> lines_;
    std::vector<std::string> literals_;
    bool literalsAllowed_ = false;
    std::size_t literalLeft_ = 0;
    std::size_t total_ = 0;
};

// Reads one whole response from `source`, which offers `std::string ReadLine()` (the next line
// without its line end) and `std::string ReadBytes(std::size_t most)` (between 1 and `most`
// bytes that follow). Raises what the reader and the source raise.
template <typename Source> ImapResponse ReadImapResponse(ImapResponseReader& reader, Source& source) {
    for (;;) {
        if (reader.WantsLiteral()) {
            reader.PushLiteral(source.ReadBytes(reader.LiteralRemaining()));
        } else if (auto response = reader.PushLine(source.ReadLine())) {
            return std::move(*response);
        }
    }
}

} // namespace brisvel
