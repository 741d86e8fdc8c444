#include "rules/CaseFold.h"

#include "common/TextCodec.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace brisvel {

namespace {

struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFree>;

GString Checked(gchar* p) {
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return GString(p);
}

} // namespace

std::string FoldForSearch(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // g_utf8_make_valid also turns NUL bytes into U+FFFD, so the steps after it, which read up to
    // a NUL, see the whole text.
    const GString valid = Checked(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    // Canonical caseless matching (Unicode 3.13): decompose, fold, compose again.
    const GString decomposed = Checked(g_utf8_normalize(valid.get(), -1, G_NORMALIZE_NFD));
    const GString folded = Checked(g_utf8_casefold(decomposed.get(), -1));
    const GString composed = Checked(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFC));
    return std::string(composed.get());
}

bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
    return FoldForSearch(text).find(FoldForSearch(needle)) != std::string::npos;
}

namespace {

// The folding of each character of the Basic Multilingual Plane as UTF-8, the character itself
// when it folds to nothing else; copied without a branch. A full folding is at most three
// characters (Unicode's CaseFolding.txt), all of the same plane here: 9 bytes.
class BmpFolding {
public:
    struct Entry {
        char bytes[9];
        std::uint8_t length;
    };

    BmpFolding() : entries_(0x10000) {
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            Entry& entry = entries_[c];
            if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
                entry = {{'\xEF', '\xBF', '\xBD'}, 3};
                continue;
            }
            const gint length = g_unichar_to_utf8(static_cast<gunichar>(c), entry.bytes);
            entry.length = static_cast<std::uint8_t>(length);
            const GString folded = Checked(g_utf8_casefold(entry.bytes, length));
            const std::string_view result(folded.get());
            // No folding grows a character to more than three times its bytes (U+0390, two
            // bytes, to six is the most), which lets AppendCaseFolded make its room once.
            if (result.size() <= 3 * static_cast<std::size_t>(length)) {
                std::copy(result.begin(), result.end(), entry.bytes);
                entry.length = static_cast<std::uint8_t>(result.size());
            }
        }
    }

    const Entry& operator[](std::uint32_t c) const { return entries_[c]; }

private:
    std::vector<Entry> entries_;
};

const BmpFolding& Folding() {
    static const BmpFolding folding;
    return folding;
}

} // namespace

bool AppendCaseFolded(std::string_view text, std::string& folded) {
    const BmpFolding& table = Folding();
    // Every character becomes at most three times its bytes (a NUL or a stray byte becomes the
    // three of U+FFFD), and an entry is copied whole: the room is made once.
    const std::size_t start = folded.size();
    folded.resize(start + 3 * text.size() + sizeof(BmpFolding::Entry::bytes));
    char* out = folded.data() + start;
    const auto put = [&out](const BmpFolding::Entry& entry) {
        std::memcpy(out, entry.bytes, sizeof entry.bytes);
        out += entry.length;
    };
    bool valid = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead - 1u < 0x7Fu) {
            *out++ = static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
            ++at;
            continue;
        }
        // Two bytes (Latin letters with accents, Greek, Cyrillic and others), read here without
        // the general check.
        if (lead >= 0xC2 && lead <= 0xDF && at + 1 < text.size() &&
            (static_cast<unsigned char>(text[at + 1]) & 0xC0u) == 0x80u) {
            put(table[(lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu)]);
            at += 2;
            continue;
        }
        const std::size_t length = lead == 0 ? 0 : Utf8SequenceAt(text, at);
        if (length == 0) {
            // A NUL or a byte that starts no sequence: U+FFFD, as the table has it for NUL.
            valid = valid && lead == 0;
            put(table[0]);
            ++at;
        } else if (length == 3) {
            put(table[(lead & 0x0Fu) << 12 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6 |
                      (static_cast<unsigned char>(text[at + 2]) & 0x3Fu)]);
            at += 3;
        } else {
            // Beyond the plane (Deseret, Adlam and a few other scripts have letter case there).
            const GString other = Checked(g_utf8_casefold(text.data() + at, static_cast<gssize>(length)));
            const std::string_view result(other.get());
            const std::string_view kept = result.size() <= 3 * length ? result : text.substr(at, length);
            out = std::copy(kept.begin(), kept.end(), out);
            at += length;
        }
    }
    folded.resize(static_cast<std::size_t>(out - folded.data()));
    return valid;
}

} // namespace brisvel
