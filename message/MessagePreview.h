#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvel {

// What a person sees of a message before deciding to delete it: its main header fields and the
// text of its first text part, all as valid UTF-8.
struct MessagePreview {
    // "From", "To", "Cc", "Date", "Subject", those present, in this order, each decoded like the
    // message list decodes it (display names decoded, addresses kept as sent).
    std::vector<std::pair<std::string, std::string>> Fields;
    // Whether the message has a text part; Text then holds it, lines ending in "\n" alone.
    bool IsText = false;
    std::string Text;
    // The lower-case MIME type of the part shown, or, without a text part, of the first part
    // there is (the message's own type when no part made it into the lines given), or
    // "application/octet-stream" when nothing could be read as a message. Never empty.
    std::string ContentType;
    // As given by the caller (the server's size); -1 when unknown.
    std::int64_t MessageSize = -1;
};

// Reads a message's header and first lines (as "TOP n k" returns them, lines separated by CRLF
// or LF, so that a multipart body is usually cut short). The first text part, depth first, is
// shown; within a multipart/alternative text/plain wins over text/html. Transfer encodings are
// undone, the charset is converted to UTF-8, HTML becomes plain text (tags dropped, entities
// decoded, nothing fetched). Parts marked as attachments are not shown. Never throws on the
// input; safe to call from any thread.
MessagePreview PreviewMessage(std::string_view raw, std::int64_t messageSize);

// Plain text of an HTML document given as UTF-8: text of the elements in order, entities decoded,
// whitespace collapsed as a browser would; line breaks for <br> and around blocks (<p>, <div>,
// <li>, <tr>, headings...); <script>, <style> and <head> dropped. No resource is loaded.
std::string HtmlToPlainText(std::string_view html);

} // namespace brisvel
