#include "message/MessagePreview.h"

#include "common/Text.h"
#include "common/TextCodec.h"
#include "message/EmailAddress.h"
#include "message/HeaderList.h"
#include "message/HeaderText.h"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvel {

namespace {

// Both libraries keep global tables set up once per process; libxml2 must have them before two
// threads parse at the same time.
void EnsureLibraries() {
    EnsureGMime();
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Owns one reference to a GObject.
class ObjectRef {
public:
    explicit ObjectRef(gpointer object) : object_(object) {}
    ~ObjectRef() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;

private:
    gpointer object_;
};

// A nesting deeper than any mailer writes is not looked into.
constexpr int kMaxPartDepth = 32;
// What is read of a message: of each header field it shows or needs (an encoded word takes several
// bytes for each one it stands for), of the body, and of the part shown once decoded (HTML, whose
// parsing costs most, yields far less text than its bytes). Far more than the preview shows, and
// little enough that a reply of 16 MiB costs little more than a small one.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr std::size_t kMaxRawFieldBytes = 64 * 1024;
constexpr std::size_t kMaxDecodedBytes = 256 * 1024;
constexpr std::size_t kMaxDecodedHtmlBytes = 128 * 1024;
// What a header field keeps of its value, and the type a preview names (RFC 6838 allows 127
// characters for each of its two names).
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr std::size_t kMaxFieldLines = 8;
constexpr std::size_t kMaxTypeBytes = 255;
// The five fields, each with its name, leave most of the room to the text.
static_assert(5 * (kMaxFieldBytes + 16) < (kPreviewMaxBytes - kPreviewNoticeRoom) / 2 &&
              5 * kMaxFieldLines + 1 < (kPreviewMaxLines - kPreviewNoticeLines) / 2);

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string MimeType(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type == nullptr) {
        return {};
    }
    char* name = g_mime_content_type_get_mime_type(type);
    std::string result = name != nullptr ? LowerAscii(name) : std::string();
    g_free(name);
    return result;
}

// The header block: lines up to the first empty one.
HeaderList HeaderLines(std::string_view raw) {
    HeaderList headers;
    while (!raw.empty()) {
        const std::string_view line = TakeLine(raw);
        if (line.empty()) {
            break;
        }
        headers.Add(std::string(line));
    }
    return headers;
}

// How many bytes of `text` to keep of at most `limit`, so that no UTF-8 sequence is cut in two.
std::size_t WholeCharacters(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t keep = limit;
    for (int k = 0; k < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++k) {
        --keep;
    }
    return keep;
}

bool IsWantedField(std::string_view name) {
    for (const char* wanted : {"From", "To", "Cc", "Date", "Subject", "MIME-Version"}) {
        if (SameText(name, wanted)) {
            return true;
        }
    }
    return name.size() > 8 && SameText(name.substr(0, 8), "Content-");
}

// The part of a reply the preview reads, with LF line ends: of the header, the first field of each
// name that is shown or that tells the body's structure, each kept to kMaxRawFieldBytes; then, from
// the empty line or from the first line that belongs to no field (GMime makes of it what it
// makes of the whole), kMaxBodyBytes. Both are cut between whole characters; `cut` tells whether
// anything was.
std::string BoundedMessage(std::string_view raw, bool& cut) {
    std::string message;
    std::vector<std::string_view> seen;
    bool keeping = false;
    std::size_t fieldBytes = 0;
    while (!raw.empty()) {
        std::string_view next = raw;
        const std::string_view line = TakeLine(next);
        if (line.empty()) {
            message += '\n';
            raw = next;
            break;
        }
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (!continuation) {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                break;
            }
            const std::string_view name = line.substr(0, colon);
            keeping =
                IsWantedField(name) && std::none_of(seen.begin(), seen.end(),
                                                    [name](std::string_view s) { return SameText(s, name); });
            if (keeping) {
                seen.push_back(name);
            }
            fieldBytes = 0;
        }
        raw = next;
        if (!keeping) {
            continue;
        }
        const std::size_t keep =
            WholeCharacters(line, fieldBytes < kMaxRawFieldBytes ? kMaxRawFieldBytes - fieldBytes : 0);
        if (keep < line.size()) {
            cut = true;
            keeping = false;
        }
        if (keep > 0) {
            message.append(line.substr(0, keep));
            message += '\n';
            fieldBytes += keep + 1;
        }
    }
    const std::size_t keep = WholeCharacters(raw, kMaxBodyBytes);
    cut = cut || keep < raw.size();
    raw = raw.substr(0, keep);
    // GMime reads bare LF line ends most reliably; a CR left in a header value would stay in it.
    message.reserve(message.size() + raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            continue;
        }
        message += raw[i];
    }
    return message;
}

// As the message list shows a sender: the display name decoded, the address as sent.
std::string AddressText(EmailAddress item) {
    item.name = DecodeHeaderText(item.name);
    item.address = RawHeaderTextToUtf8(item.address);
    return item.Text();
}

std::string AddressListText(std::string_view value) {
    EmailAddressList list;
    list.ParseList(value);
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += AddressText(list.Items(i));
    }
    return text;
}

void AddFields(const HeaderList& headers, MessagePreview& preview) {
    for (const char* name : {"From", "To", "Cc", "Date", "Subject"}) {
        const int index = headers.IndexOfHeader(name);
        if (index < 0) {
            continue;
        }
        const std::string value = headers.ValueAt(index);
        std::string shown;
        if (std::string_view(name) == "From") {
            EmailAddress from;
            from.SetText(value);
            shown = AddressText(from);
        } else if (std::string_view(name) == "To" || std::string_view(name) == "Cc") {
            shown = AddressListText(value);
        } else {
            shown = DecodeHeaderText(value);
        }
        preview.cut =
            FitPreviewText(shown, kMaxFieldBytes, kMaxFieldLines, std::string_view(name).size() + 2) ||
            preview.cut;
        preview.fields.emplace_back(name, std::move(shown));
    }
}

bool IsAttachment(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

// Within an alternative, the lower the better.
int TextRank(GMimeObject* part) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (g_mime_content_type_is_type(type, "text", "plain")) {
        return 0;
    }
    if (g_mime_content_type_is_type(type, "text", "html")) {
        return 1;
    }
    return 2;
}

// The text part to show, depth first; `firstLeaf` receives the first part that is not a
// multipart, which names the message's kind when no text is found.
GMimeObject* FindTextPart(GMimeObject* object, GMimeObject*& firstLeaf, int depth) {
    if (object == nullptr || depth > kMaxPartDepth) {
        return nullptr;
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const bool alternative =
            g_mime_content_type_is_type(g_mime_object_get_content_type(object), "multipart", "alternative");
        GMimeObject* best = nullptr;
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            GMimeObject* found = FindTextPart(g_mime_multipart_get_part(multipart, i), firstLeaf, depth + 1);
            if (found == nullptr) {
                continue;
            }
            if (!alternative) {
                return found;
            }
            if (best == nullptr || TextRank(found) < TextRank(best)) {
                best = found;
            }
        }
        return best;
    }
    if (firstLeaf == nullptr) {
        firstLeaf = object;
    }
    // An attached message (message/rfc822) is an attachment, not the text of this one.
    if (GMIME_IS_TEXT_PART(object) && !IsAttachment(object)) {
        return object;
    }
    return nullptr;
}

// The first `limit` bytes of the part's content with its transfer encoding undone; `cut` tells
// whether there was more. Only what is kept gets decoded.
std::string DecodedBytes(GMimeObject* part, std::size_t limit, bool& cut) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    GMimeStream* source = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (source == nullptr) {
        return {};
    }
    g_mime_stream_reset(source);
    GMimeStream* decoded = g_mime_stream_filter_new(source);
    ObjectRef decodedRef(decoded);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded), decoder);
        g_object_unref(decoder);
    }
    std::string bytes;
    char buffer[16384];
    while (bytes.size() <= limit) {
        const gssize read = g_mime_stream_read(decoded, buffer, sizeof buffer);
        if (read <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(read));
    }
    if (bytes.size() > limit) {
        // Undeclared 8-bit text cut inside a UTF-8 character would be read as Windows-1251.
        bytes.resize(WholeCharacters(bytes, limit));
        cut = true;
    }
    return bytes;
}

bool IsUtf8Name(const char* charset) {
    const char* canonical = g_mime_charset_canon_name(charset);
    return canonical != nullptr &&
           (g_ascii_strcasecmp(canonical, "utf-8") == 0 || g_ascii_strcasecmp(canonical, "utf8") == 0);
}

// Converts through GMime's charset filter; false when the charset is one iconv does not know.
bool ConvertCharset(const std::string& bytes, const char* charset, std::string& utf8) {
    GMimeFilter* filter = g_mime_filter_charset_new(charset, "UTF-8");
    if (filter == nullptr) {
        return false;
    }
    GMimeStream* out = g_mime_stream_mem_new();
    ObjectRef outRef(out);
    GMimeStream* filtered = g_mime_stream_filter_new(out);
    ObjectRef filteredRef(filtered);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
    g_object_unref(filter);
    g_mime_stream_write(filtered, bytes.data(), bytes.size());
    g_mime_stream_flush(filtered);
    const GByteArray* converted = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    utf8.assign(reinterpret_cast<const char*>(converted->data), converted->len);
    return true;
}

// The text in UTF-8. Undeclared 8-bit text is read like header bytes (UTF-8, else Windows-1251),
// and so is declared Windows-1251; a charset iconv does not know leaves the bytes, made valid
// (bytes that are not UTF-8 after all become U+FFFD).
std::string TextAsUtf8(const std::string& bytes, const char* charset) {
    if (charset == nullptr) {
        return BytesToUtf8(bytes);
    }
    if (IsWindows1251Charset(charset)) {
        return Windows1251ToUtf8(bytes);
    }
    std::string utf8;
    if (IsUtf8Name(charset) || !ConvertCharset(bytes, charset, utf8)) {
        return ReplaceInvalidUtf8(bytes);
    }
    return ReplaceInvalidUtf8(utf8);
}

// Lines ending in "\n" alone, controls other than the tab as blanks, no trailing blank lines.
std::string CleanText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (c == '\r') {
            continue;
        }
        if ((static_cast<unsigned char>(c) < 32 && c != '\n' && c != '\t') || c == 127) {
            clean += ' ';
        } else {
            clean += c;
        }
    }
    while (!clean.empty() && (clean.back() == '\n' || clean.back() == ' ')) {
        clean.pop_back();
    }
    return clean;
}

std::string PartText(GMimeObject* part, bool& cut) {
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    const bool html = TextRank(part) == 1;
    std::string text = CleanText(
        TextAsUtf8(DecodedBytes(part, html ? kMaxDecodedHtmlBytes : kMaxDecodedBytes, cut), charset));
    if (html) {
        text = CleanText(HtmlToPlainText(text));
    }
    return text;
}

void AddBody(const std::string& message, MessagePreview& preview) {
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(message.data(), static_cast<gsize>(message.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    ObjectRef parserRef(parser);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    ObjectRef messageRef(parsed);
    GMimeObject* body = parsed != nullptr ? g_mime_message_get_mime_part(parsed) : nullptr;

    GMimeObject* firstLeaf = nullptr;
    GMimeObject* textPart = FindTextPart(body, firstLeaf, 0);
    if (textPart != nullptr) {
        preview.isText = true;
        preview.contentType = MimeType(textPart);
        preview.text = PartText(textPart, preview.cut);
    } else {
        GMimeObject* named = firstLeaf != nullptr ? firstLeaf : body;
        if (named != nullptr) {
            preview.contentType = MimeType(named);
        }
    }
    if (FitPreviewText(preview.contentType, kMaxTypeBytes, 1)) {
        preview.cut = true;
    }
    if (preview.contentType.empty()) {
        preview.contentType = "application/octet-stream";
    }
}

// The bytes of the character that starts at `at`: a byte that starts no valid UTF-8 sequence
// counts as a character of its own.
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 1;
    if (length > text.size() - at) {
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// What the fields take of the text the preview window shows, with the empty line after them: in
// bytes, and in lines.
std::pair<std::size_t, std::size_t> FieldRoom(const MessagePreview& preview) {
    std::size_t bytes = 1;
    std::size_t lines = 1;
    for (const auto& [name, value] : preview.fields) {
        bytes += name.size() + 2 + value.size() + 1;
        lines += 1 + static_cast<std::size_t>(std::count(value.begin(), value.end(), '\n'));
    }
    return {bytes, lines};
}

// Collects text the way a browser lays it out: runs of blanks become one, a block starts on a
// new line, and at most one empty line separates two texts.
class PlainTextBuilder {
public:
    void Text(std::string_view text, bool preformatted) {
        for (const char c : text) {
            if (preformatted) {
                if (c == '\n') {
                    Break();
                } else {
                    Put(c);
                }
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                pendingSpace_ = true;
            } else {
                Put(c);
            }
        }
    }
    // A <br>: each one ends a line.
    void Break() {
        pendingBreaks_ = std::min(pendingBreaks_ + 1, 2);
        pendingSpace_ = false;
    }
    // The edge of a block: the text after it starts a line (`lines` 2: after an empty one).
    void Block(int lines) {
        pendingBreaks_ = std::max(pendingBreaks_, lines);
        pendingSpace_ = false;
    }
    void Space() { pendingSpace_ = true; }
    std::string Take() { return std::move(out_); }

private:
    void Put(char c) {
        if (!out_.empty()) {
            if (pendingBreaks_ > 0) {
                out_.append(static_cast<std::size_t>(pendingBreaks_), '\n');
            } else if (pendingSpace_ && out_.back() != '\n') {
                out_ += ' ';
            }
        }
        pendingBreaks_ = 0;
        pendingSpace_ = false;
        out_ += c;
    }

    std::string out_;
    int pendingBreaks_ = 0;
    bool pendingSpace_ = false;
};

bool NameIs(const xmlNode* node, std::initializer_list<const char*> names) {
    const auto* name = reinterpret_cast<const char*>(node->name);
    if (name == nullptr) {
        return false;
    }
    return std::any_of(names.begin(), names.end(),
                       [name](const char* candidate) { return g_ascii_strcasecmp(name, candidate) == 0; });
}

bool IsDropped(const xmlNode* node) {
    return NameIs(node, {"script", "style", "head", "title", "template"});
}

// Lines a block element's edges give: paragraphs and headings stand apart by an empty line.
int BlockLines(const xmlNode* node) {
    if (NameIs(node, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul", "ol"})) {
        return 2;
    }
    if (NameIs(node, {"div", "li", "tr", "dl", "dt", "dd", "hr", "section", "article", "header", "footer",
                      "nav", "address", "form", "fieldset", "center", "caption", "main", "aside"})) {
        return 1;
    }
    return 0;
}

void Enter(const xmlNode* node, PlainTextBuilder& out, int& preformatted) {
    if (NameIs(node, {"br"})) {
        out.Break();
    } else if (NameIs(node, {"td", "th"})) {
        out.Space();
    } else if (const int lines = BlockLines(node); lines > 0) {
        out.Block(lines);
    }
    if (NameIs(node, {"pre"})) {
        ++preformatted;
    }
}

void Leave(const xmlNode* node, PlainTextBuilder& out, int& preformatted) {
    if (const int lines = BlockLines(node); lines > 0) {
        out.Block(lines);
    }
    if (NameIs(node, {"pre"})) {
        --preformatted;
    }
}

} // namespace

std::string HtmlToPlainText(std::string_view html) {
    EnsureLibraries();
    if (html.empty()) {
        return {};
    }
    const int size = static_cast<int>(std::min<std::size_t>(html.size(), INT_MAX));
    // The text is UTF-8 already: a <meta> naming the sender's charset must not convert it again.
    htmlDocPtr document = htmlReadMemory(html.data(), size, nullptr, "UTF-8",
                                         HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                             HTML_PARSE_RECOVER | HTML_PARSE_IGNORE_ENC);
    if (document == nullptr) {
        return {};
    }

    // Walked without recursion: a deep nesting costs no stack.
    PlainTextBuilder out;
    int preformatted = 0;
    const auto* top = reinterpret_cast<const xmlNode*>(document);
    const xmlNode* node = document->children;
    while (node != nullptr) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE && !IsDropped(node)) {
            Enter(node, out, preformatted);
            descend = node->children != nullptr;
        } else if (node->type == XML_TEXT_NODE && node->content != nullptr) {
            out.Text(reinterpret_cast<const char*>(node->content), preformatted > 0);
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Leaves this node, and each parent whose last child it was.
        while (node != nullptr && node != top) {
            if (node->type == XML_ELEMENT_NODE && !IsDropped(node)) {
                Leave(node, out, preformatted);
            }
            if (node->next != nullptr) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
        if (node == top) {
            node = nullptr;
        }
    }
    xmlFreeDoc(document);
    return out.Take();
}

bool FitPreviewText(std::string& text, std::size_t maxBytes, std::size_t maxLines, std::size_t column) {
    constexpr std::size_t kNone = std::string::npos;
    std::string fitted;
    fitted.reserve(std::min(text.size(), maxBytes));
    // Lines begun; characters since the last line break; where the run's last blank is in
    // `fitted`, and the characters after it.
    std::size_t lines = 1;
    std::size_t run = column;
    std::size_t blank = kNone;
    std::size_t afterBlank = 0;
    bool cut = maxLines == 0 && !text.empty();
    std::size_t at = 0;
    while (at < text.size() && !cut) {
        const std::size_t length = CharacterBytes(text, at);
        const char c = text[at];
        if (c != '\n' && run >= kPreviewMaxLine) {
            if (lines >= maxLines) {
                cut = true;
                break;
            }
            if (blank != kNone) {
                fitted[blank] = '\n';
                run = afterBlank;
            } else if (fitted.size() + 1 + length <= maxBytes) {
                fitted += '\n';
                run = 0;
            } else {
                cut = true;
                break;
            }
            ++lines;
            blank = kNone;
        }
        if (fitted.size() + length > maxBytes || (c == '\n' && lines >= maxLines)) {
            cut = true;
            break;
        }
        if (c == '\n') {
            ++lines;
            run = 0;
            blank = kNone;
        } else {
            ++run;
            if (c == ' ' || c == '\t') {
                blank = fitted.size();
                afterBlank = 0;
            } else {
                ++afterBlank;
            }
        }
        fitted.append(text, at, length);
        at += length;
    }
    text = std::move(fitted);
    return cut;
}

MessagePreview PreviewMessage(std::string_view raw, std::int64_t messageSize) {
    EnsureLibraries();
    MessagePreview preview;
    preview.messageSize = messageSize;
    const std::string message = BoundedMessage(raw, preview.cut);
    AddFields(HeaderLines(message), preview);
    AddBody(message, preview);
    const auto [bytes, lines] = FieldRoom(preview);
    if (FitPreviewText(preview.text, kPreviewMaxBytes - kPreviewNoticeRoom - bytes,
                       kPreviewMaxLines - kPreviewNoticeLines - lines)) {
        preview.cut = true;
    }
    return preview;
}

} // namespace brisvel
