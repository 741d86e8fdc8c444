#include "rules/CaseFold.h"

#include <glib.h>

#include <memory>
#include <new>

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

} // namespace brisvel
