#pragma once

#include "pop3/MessageClient.h"

#include <cstdint>
#include <string>

// POP3 client (RFC 1939, USER/PASS login) with the requests the mailbox window needs. Every
// call blocks until the server has answered or the connection has failed.
class TPOP3 : public TMessageClient {
public:
    explicit TPOP3(TBaseComponent* owner = nullptr);

    std::string Password;
    std::string UserId;

    // Opens the connection, reads the greeting and logs in. A reply other than "+OK" sends
    // "Quit", closes and raises EProtocolReplyError with the server's line.
    void Connect() override;
    // Sends "Quit" and closes; a "Quit" that cannot be written still closes, then raises.
    void Disconnect() override;
    // "STAT": the message count. Raises on a refused reply, a closed connection or a count that
    // is not a number.
    std::int32_t CountMessages();
    // "LIST": the sum of the listed sizes; -1 on any failure.
    std::int64_t MailboxSize();
    // "LIST n": the message's size; -1 on any failure.
    std::int64_t MessageSize(std::int32_t number);
    // "TOP n 0" into the record (which the caller clears first). True when the reply held just
    // the header; false on any failure or when body lines followed.
    bool FetchHeader(std::int32_t number, TMailMessage& message);
    // "DELE n": true, or raises EProtocolReplyError when the server refuses.
    bool DeleteMessage(std::int32_t number);
};
