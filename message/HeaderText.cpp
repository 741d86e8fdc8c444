#include "message/HeaderText.h"

#include "common/Text.h"
#include "common/TextCodec.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisvel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Converts `in` from the charset to UTF-8, appending to `out`. Strict: a byte sequence the
// charset does not define fails the whole conversion, unless `lenient`, which puts U+FFFD in
// its place. False also when iconv does not know the charset.
// Converters to UTF-8 kept per thread and charset: opening one loads the charset's module each
// time, which would cost more than the rest of a listing together.
class ConverterCache {
public:
    ConverterCache() = default;
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    ~ConverterCache() {
        for (const auto& [name, cd] : converters_) {
            if (cd != kNone) {
                iconv_close(cd);
            }
        }
    }

    // A converter in its initial state, or kNone when iconv does not know the charset.
    iconv_t Get(const char* iconvName) {
        const auto found = converters_.find(iconvName);
        if (found != converters_.end()) {
            if (found->second != kNone) {
                iconv(found->second, nullptr, nullptr, nullptr, nullptr);
            }
            return found->second;
        }
        const iconv_t cd = iconv_open("UTF-8", iconvName);
        // Bounded: a hostile mailbox can name any number of charsets.
        if (converters_.size() < kMaxKept) {
            converters_.emplace(iconvName, cd);
        } else {
            spare_.reset(cd);
        }
        return cd;
    }

    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    static constexpr std::size_t kMaxKept = 64;

    // The last converter that did not fit, closed when the next one comes or the thread ends.
    struct Spare {
        iconv_t cd = kNone;
        void reset(iconv_t next) {
            if (cd != kNone) {
                iconv_close(cd);
            }
            cd = next;
        }
        ~Spare() { reset(kNone); }
    };

    std::unordered_map<std::string, iconv_t> converters_;
    Spare spare_;
};

bool ConvertToUtf8(const char* charset, std::string_view in, std::string& out, bool lenient) {
    EnsureGMime();
    // Read by the same table as undeclared bytes, so that its one undefined byte reads alike.
    if (IsWindows1251Charset(charset)) {
        out += Windows1251ToUtf8(in);
        return true;
    }
    thread_local ConverterCache converters;
    iconv_t cd = converters.Get(g_mime_charset_iconv_name(charset));
    if (cd == ConverterCache::kNone) {
        return false;
    }
    const std::size_t start = out.size();
    // iconv takes a non-const input pointer but does not write through it.
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r != static_cast<std::size_t>(-1) || error == E2BIG) {
            continue;
        }
        // EILSEQ: a sequence the charset does not define; EINVAL: one cut short at the end.
        if (!lenient) {
            ok = false;
            break;
        }
        out += kReplacement;
        ++inPtr;
        --inLeft;
    }
    if (ok) {
        // Lets a stateful charset (ISO-2022-JP) finish.
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    }
    // glibc's converter passes byte sequences beyond U+10FFFF through from a "UTF-8" word; what
    // comes out must be UTF-8 all the same.
    if (ok && !IsValidUtf8(std::string_view(out).substr(start))) {
        ok = false;
    }
    if (!ok) {
        out.resize(start);
    }
    return ok;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blanks inside an encoded text can only come from a line folded in the middle of the word, so
// both decoders skip them.

bool DecodeQ(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c)) {
            continue;
        }
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
            if (low < 0) {
                return false;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

// Padding may be missing, but a character outside the alphabet, data after the padding or a
// lone last character make the word malformed.
bool DecodeB(std::string_view text, std::string& out) {
    unsigned bits = 0;
    int pending = 0;
    std::size_t data = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (IsBlank(c)) {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c, '/');
        if (v < 0 || padding > 0) {
            return false;
        }
        ++data;
        bits = (bits << 6) | static_cast<unsigned>(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    if (data % 4 == 1 || padding > 2 || (padding > 0 && (data + padding) % 4 != 0)) {
        return false;
    }
    return true;
}

bool SameCharset(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One piece of a header value: text as sent, or an encoded word.
struct Piece {
    std::string_view sent; // the bytes as they stand in the value
    bool word = false;     // a well-formed encoded word
    std::string charset;   // of a word, without a language suffix
    std::string bytes;     // of a word, decoded but not yet converted
    bool converted = false;
    std::string utf8; // of a converted word
};

Piece SentText(std::string_view text) {
    Piece piece;
    piece.sent = text;
    return piece;
}

// An encoded word at `at` (which holds "=?"): fills the piece and returns true, or returns false
// when the text there is not a well-formed word.
bool ReadWord(std::string_view value, std::size_t at, Piece& piece) {
    const std::size_t charsetStart = at + 2;
    const std::size_t charsetEnd = value.find('?', charsetStart);
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= value.size() ||
        value[charsetEnd + 2] != '?') {
        return false;
    }
    std::string_view charset = value.substr(charsetStart, charsetEnd - charsetStart);
    for (const char c : charset) {
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) {
            return false;
        }
    }
    // A language after "*" ("utf-8*ru") plays no part in decoding.
    charset = charset.substr(0, charset.find('*'));
    if (charset.empty()) {
        return false;
    }
    const char encoding = value[charsetEnd + 1];
    const std::size_t textStart = charsetEnd + 3;
    const std::size_t textEnd = value.find('?', textStart);
    if (textEnd == std::string_view::npos || textEnd + 1 >= value.size() || value[textEnd + 1] != '=') {
        return false;
    }
    const std::string_view text = value.substr(textStart, textEnd - textStart);
    std::string bytes;
    bool ok = false;
    if (encoding == 'Q' || encoding == 'q') {
        ok = DecodeQ(text, bytes);
    } else if (encoding == 'B' || encoding == 'b') {
        ok = DecodeB(text, bytes);
    }
    if (!ok) {
        return false;
    }
    piece.sent = value.substr(at, textEnd + 2 - at);
    piece.word = true;
    piece.charset = std::string(charset);
    piece.bytes = std::move(bytes);
    return true;
}

std::vector<Piece> Split(std::string_view value) {
    std::vector<Piece> pieces;
    std::size_t textStart = 0;
    std::size_t i = 0;
    while (i + 1 < value.size()) {
        Piece word;
        if (value[i] == '=' && value[i + 1] == '?' && ReadWord(value, i, word)) {
            if (i > textStart) {
                pieces.push_back(SentText(value.substr(textStart, i - textStart)));
            }
            i += word.sent.size();
            textStart = i;
            pieces.push_back(std::move(word));
        } else {
            ++i;
        }
    }
    if (textStart < value.size()) {
        pieces.push_back(SentText(value.substr(textStart)));
    }
    return pieces;
}

bool IsAllBlank(std::string_view text) {
    for (const char c : text) {
        if (!IsBlank(c)) {
            return false;
        }
    }
    return true;
}

// Whether the piece after `i` is blank text followed by a word (the next word of a run).
bool NextWordAfterBlank(const std::vector<Piece>& pieces, std::size_t i) {
    return i + 2 < pieces.size() && !pieces[i + 1].word && IsAllBlank(pieces[i + 1].sent) &&
           pieces[i + 2].word;
}

// Converts the words. A run of adjacent words in one charset is converted as a whole first, so
// that a character whose bytes a mailer split over two words comes out whole; when the run does
// not convert, each word is tried alone.
void ConvertWords(std::vector<Piece>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].word) {
            continue;
        }
        std::size_t last = i;
        std::string bytes = pieces[i].bytes;
        while (NextWordAfterBlank(pieces, last) && SameCharset(pieces[last + 2].charset, pieces[i].charset)) {
            last += 2;
            bytes += pieces[last].bytes;
        }
        if (last > i && ConvertToUtf8(pieces[i].charset.c_str(), bytes, pieces[i].utf8, false)) {
            pieces[i].converted = true;
            for (std::size_t k = i + 2; k <= last; k += 2) {
                pieces[k].converted = true;
            }
        } else {
            for (std::size_t k = i; k <= last; k += 2) {
                pieces[k].converted =
                    ConvertToUtf8(pieces[k].charset.c_str(), pieces[k].bytes, pieces[k].utf8, false);
            }
        }
        i = last;
    }
}

// Text as sent, to UTF-8 by the decision made for the whole value.
void AppendSent(std::string_view text, bool utf8, std::string& out) {
    if (utf8) {
        out += text;
    } else {
        out += Windows1251ToUtf8(text);
    }
}

void BlankControls(std::string& text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) {
            c = ' ';
        }
    }
}

} // namespace

std::string DecodeHeaderText(std::string_view value) {
    std::vector<Piece> pieces = Split(value);
    ConvertWords(pieces);

    // Each raw piece on its own: the words between them keep two halves of a would-be UTF-8
    // sequence apart in the result.
    const bool sentIsUtf8 = std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
        return piece.converted || IsValidUtf8(piece.sent);
    });

    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (piece.converted) {
            out += piece.utf8;
            continue;
        }
        const bool betweenWords = i > 0 && i + 1 < pieces.size() && pieces[i - 1].converted &&
                                  pieces[i + 1].converted && IsAllBlank(piece.sent);
        if (!betweenWords) {
            AppendSent(piece.sent, sentIsUtf8, out);
        }
    }
    BlankControls(out);
    return out;
}

// GMime's charset map turns the names mailers write ("gb2312", "ks_c_5601-1987", "latin1") into
// names iconv knows; it needs g_mime_init first.
void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

bool IsWindows1251Charset(const char* charset) {
    EnsureGMime();
    // GMime gives glibc's name for every spelling mailers use ("windows-1251", "cp1251").
    const char* name = g_mime_charset_iconv_name(charset);
    return name != nullptr && g_ascii_strcasecmp(name, "CP1251") == 0;
}

std::string RawHeaderTextToUtf8(std::string_view value) {
    std::string out = BytesToUtf8(value);
    BlankControls(out);
    return out;
}

std::string CutToCharacters(std::string_view text, std::size_t maxChars) {
    std::size_t at = 0;
    for (std::size_t count = 0; count < maxChars && at < text.size(); ++count) {
        at += std::max<std::size_t>(Utf8SequenceAt(text, at), 1);
    }
    return std::string(text.substr(0, at));
}

} // namespace brisvel
