#pragma once

#include <QLocale>
#include <QString>
#include <memory>
#include <string>

struct UCollator;

namespace brisvel {

// The order of the default locale's language for the list's texts, the order QCollator gives
// them, with sort keys: a key is made once per text and keys compare as bytes, so that sorting
// 100,000 rows collates each text once instead of at every comparison. On one thread only; use
// ForDefaultLocale().
class ListCollation {
public:
    explicit ListCollation(const QLocale& locale);
    ~ListCollation();
    ListCollation(const ListCollation&) = delete;
    ListCollation& operator=(const ListCollation&) = delete;

    // The collation of QLocale() for the calling thread, made again when the default locale
    // changes.
    static const ListCollation& ForDefaultLocale();

    // < 0, 0 or > 0 as `a` sorts before, with or after `b`.
    int Compare(const QString& a, const QString& b) const;
    // Appends the sort key of `text` to `keys` and returns its length in bytes. Two keys compare
    // with CompareKeys as their texts compare with Compare.
    std::size_t AppendKey(const QString& text, std::string& keys) const;
    static int CompareKeys(std::string_view a, std::string_view b);

    const QLocale& Locale() const { return locale_; }

private:
    QLocale locale_;
    // Null for the C locale, which orders by UTF-16 code units as QCollator does there.
    UCollator* collator_ = nullptr;
};

} // namespace brisvel
