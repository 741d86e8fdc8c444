#include "pop3/MessageClient.h"

TMessageClient::TMessageClient(TBaseComponent* owner) : TTCPClient(owner) {}

TMessageClient::~TMessageClient() = default;

bool TMessageClient::ReadHeaderBlock(TMailMessage& message, const std::string& terminator) {
    HeaderCaptureComplete = false;
    HeaderCaptureEndedReply = false;
    // The capture of CaptureLines, which cannot stop at the reply's own end: it sees a ".." line
    // only after unstuffing, when it can no longer be told from ".".
    for (;;) {
        std::string line = ReadLine({}, WaitForever);
        if (line == terminator) {
            break;
        }
        // Checked before unstuffing: a ".." line is a header line that begins with a dot.
        if (line == ".") {
            HeaderCaptureEndedReply = true;
            break;
        }
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') {
            line.erase(0, 1);
        }
        message.RawHeaders.Add(std::move(line));
    }
    HeaderCaptureComplete = true;
    message.ApplyHeaders();
    return HeaderCaptureEndedReply;
}
