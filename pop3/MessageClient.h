#pragma once

#include "message/MailMessage.h"
#include "pop3/TCPClient.h"

#include <string>

// A TCP client that reads and sends messages; this system reads message headers only.
class TMessageClient : public TTCPClient {
public:
    explicit TMessageClient(TBaseComponent* owner = nullptr);
    ~TMessageClient() override;

    // Reads header lines into message.RawHeaders (appending; the caller clears the record) up to
    // the terminator line (the empty text: the first empty line), undoing dot-stuffing, then
    // applies them with ApplyHeaders. A line that is exactly "." as received ends the capture as
    // well: it is the end of the server's reply (a message without a body). Returns true when
    // the capture ended there.
    virtual bool ReadHeaderBlock(TMailMessage& message, const std::string& terminator);

protected:
    // Set by ReadHeaderBlock once every header line has been read (before they are applied),
    // and whether the reply's "." line was among them. FetchHeader reads them after a header
    // application that raised, to stay in step with the server.
    bool HeaderCaptureComplete = false;
    bool HeaderCaptureEndedReply = false;
};
