#pragma once

#include "net/NetExceptions.h"

#include <string>

namespace brisvel {

// The exceptions of the IMAP layer. Every class derives from NetError, like the network's.

// A response from the server that breaks the protocol's grammar: what was wrong, then the line it
// was found in (cut at 1,000 bytes). The session that meets one has ended; nothing it read after
// the fault is trusted.
class ImapProtocolError : public NetError {
public:
    explicit ImapProtocolError(std::string message) : NetError(std::move(message)) {}
};

// The selected folder's UIDVALIDITY changed while the session lasted: every UID known so far
// may name another message now, so the session has ended and nothing more may be deleted. The
// message says so in Russian.
class UidValidityChangedError : public NetError {
public:
    UidValidityChangedError()
        : NetError("Сервер сменил нумерацию писем в папке (UIDVALIDITY): список устарел, ничего не "
                   "удалено. Получите список заново") {}
};

// Texts of LimitExceededError for responses beyond what the client takes.
inline constexpr const char* LiteralTooLargeMessage =
    "A literal from the server is larger than 16777216 bytes.";
inline constexpr const char* ResponseTooLargeMessage =
    "A response from the server is larger than 33554432 bytes.";
inline constexpr const char* TooManyLiteralsMessage =
    "A response from the server holds more than 10000 literals.";
inline constexpr const char* TooManyUntaggedMessage =
    "The server sent more untagged responses to one command than the folder can explain.";
inline constexpr const char* TooManyMessagesMessage = "A folder is said to hold more than 10000000 messages.";
inline constexpr const char* NestedTooDeepMessage =
    "A response from the server nests lists more than 100 deep.";

} // namespace brisvel
