#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvel {

// The bounds of what the preview window is given: at most kPreviewMaxBytes of UTF-8 (so at most
// as many UTF-16 code units) in at most kPreviewMaxLines lines, of which kPreviewNoticeRoom bytes
// and kPreviewNoticeLines lines are kept for the line that says text was cut, and no run of more
// than kPreviewMaxLine characters without a line break. A text widget lays out an unbroken run in
// a time that grows with the square of its length, and takes its time over tens of thousands of
// lines too.
inline constexpr std::size_t kPreviewMaxBytes = 64 * 1024;
inline constexpr std::size_t kPreviewMaxLines = 1000;
inline constexpr std::size_t kPreviewMaxLine = 1000;
inline constexpr std::size_t kPreviewNoticeRoom = 256;
inline constexpr std::size_t kPreviewNoticeLines = 2;

// What a person sees of a message before deciding to delete it: its main header fields and the
// text of its first text part, all as valid UTF-8, within the preview's bounds: composed as the
// preview window shows them ("Name: value" lines, an empty line, the text), they take at most
// kPreviewMaxBytes - kPreviewNoticeRoom bytes in kPreviewMaxLines - kPreviewNoticeLines lines,
// and no line is longer than kPreviewMaxLine characters.
struct MessagePreview {
    // "From", "To", "Cc", "Date", "Subject", those present, in this order, each decoded like the
    // message list decodes it (display names decoded, addresses kept as sent).
    std::vector<std::pair<std::string, std::string>> fields;
    // Whether the message has a text part; Text then holds it, lines ending in "\n" alone.
    bool isText = false;
    std::string text;
    // The lower-case MIME type of the part shown, or, without a text part, of the first part
    // there is (the message's own type when no part made it into the lines given), or
    // "application/octet-stream" when nothing could be read as a message. Never empty.
    std::string contentType;
    // As given by the caller (the server's size); -1 when unknown.
    std::int64_t messageSize = -1;
    // Whether anything was left out to keep within the bounds: the end of the text, or of a field
    // (each keeps at most 4 KiB).
    bool cut = false;
};

// Reads a message's header and first lines (as "TOP n k" returns them, lines separated by CRLF
// or LF, so that a multipart body is usually cut short). The first text part, depth first, is
// shown; within a multipart/alternative text/plain wins over text/html. Transfer encodings are
// undone, the charset is converted to UTF-8, HTML becomes plain text (tags dropped, entities
// decoded, nothing fetched). Parts marked as attachments are not shown. Of the header only the
// fields shown and the Content-* fields are read, 64 KiB of each; of the body 1 MiB, of the part
// shown 256 KiB once decoded (of HTML 128 KiB); each field keeps 4 KiB (8 lines), and the whole
// keeps within the bounds above, with Cut set when anything was left out. So a reply of 16 MiB
// takes little more time than a small one. Never throws on the input; safe to call from any
// thread.
MessagePreview PreviewMessage(std::string_view raw, std::int64_t messageSize);

// Fits UTF-8 text into the preview's bounds: a run of more than kPreviewMaxLine characters
// without a line break is broken at its last blank (the blank becomes the line break) or, when it
// has none, after its kPreviewMaxLine-th character; the text is cut after the last whole
// character that fits into `maxBytes` and `maxLines` lines (a cut never ends in a line break
// of its own). `column` counts the characters already on the line the text starts on. Returns
// whether anything was cut. Reads no further than it keeps.
bool FitPreviewText(std::string& text, std::size_t maxBytes, std::size_t maxLines, std::size_t column = 0);

// Plain text of an HTML document given as UTF-8: text of the elements in order, entities decoded,
// whitespace collapsed as a browser would; line breaks for <br> and around blocks (<p>, <div>,
// <li>, <tr>, headings...); <script>, <style> and <head> dropped. No resource is loaded.
std::string HtmlToPlainText(std::string_view html);

} // namespace brisvel
