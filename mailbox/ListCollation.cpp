/*
 * Orders texts by a locale's rules, either directly through Compare or through byte keys that
 * AppendKey packs one after another into a caller's string and CompareKeys orders. Both routes
 * branch on collator_, which the constructor alone sets, so they fall back to plain code unit
 * order together. Keys made under different locales must not be compared, so a change of the
 * default locale makes earlier keys useless.
 */
#include "mailbox/ListCollation.h"

#include <algorithm>
#include <cstring>
#include <unicode/ucol.h>

namespace brisvel {

ListCollation::ListCollation(const QLocale& locale) : locale_(locale) {
    if (locale.language() == QLocale::C) {
        return;
    }
    // ICU calls return at once when handed a failed status, so it has to start as success.
    UErrorCode status = U_ZERO_ERROR;
    // The locale with its script (sr_Latn_RS, not sr_RS), as Qt opens its collator.
    collator_ = ucol_open(
        locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1().constData(), &status);
    if (U_FAILURE(status)) {
        // A locale ICU cannot open is ordered by code units too, like the C locale.
        collator_ = nullptr;
        return;
    }
    // QCollator's defaults: normalized, case and accents count, numbers as text, punctuation
    // as any other character.
    ucol_setAttribute(collator_, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator_, UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH, &status);
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
    ucol_setAttribute(collator_, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
}

ListCollation::~ListCollation() {
    if (collator_ != nullptr) {
        ucol_close(collator_);
    }
}

const ListCollation& ListCollation::ForDefaultLocale() {
    static thread_local std::unique_ptr<ListCollation> collation;
    if (collation == nullptr || collation->Locale() != QLocale()) {
        // This destroys the previous object, so a reference returned earlier on this thread
        // dangles once the default locale has changed.
        collation = std::make_unique<ListCollation>(QLocale());
    }
    return *collation;
}

int ListCollation::Compare(const QString& a, const QString& b) const {
    if (collator_ == nullptr) {
        return a.compare(b);
    }
    const UCollationResult result =
        ucol_strcoll(collator_, reinterpret_cast<const UChar*>(a.utf16()), static_cast<int32_t>(a.size()),
                     reinterpret_cast<const UChar*>(b.utf16()), static_cast<int32_t>(b.size()));
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::size_t ListCollation::AppendKey(const QString& text, std::string& keys) const {
    const std::size_t start = keys.size();
    if (collator_ == nullptr) {
        // UTF-16 code units, high byte first, compare as bytes in code unit order.
        for (const QChar c : text) {
            // U+0416 becomes the bytes 04 16.
            keys.push_back(static_cast<char>(c.unicode() >> 8));
            keys.push_back(static_cast<char>(c.unicode() & 0xFF));
        }
        return keys.size() - start;
    }
    const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // Most keys fit at once; a longer one is asked for again with the size ICU named.
    std::size_t room = 4 * static_cast<std::size_t>(length) + 16;
    // Ten code units get 56 bytes of room; if ICU needs 70, the second pass has exactly 70 and
    // ends the loop.
    for (;;) {
        keys.resize(start + room);
        const int32_t needed =
            ucol_getSortKey(collator_, chars, length, reinterpret_cast<uint8_t*>(keys.data() + start),
                            static_cast<int32_t>(room));
        if (needed <= 0) {
            // On failure the string gets back its old length, leaving earlier keys intact.
            keys.resize(start);
            return 0;
        }
        if (static_cast<std::size_t>(needed) <= room) {
            keys.resize(start + static_cast<std::size_t>(needed));
            return static_cast<std::size_t>(needed);
        }
        room = static_cast<std::size_t>(needed);
    }
}

int ListCollation::CompareKeys(std::string_view a, std::string_view b) {
    // memcmp reads bytes as unsigned, so 0x80 sorts after 0x7F whatever the sign of char.
    const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (order != 0) {
        return order;
    }
    // When one key begins the other, the shorter sorts first.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace brisvel
