#pragma once

#include <string>
#include <string_view>

namespace brisvel {

// UTF-8 text made ready for a search that ignores letter case in any script: invalid bytes
// become U+FFFD, letters are case-folded by Unicode's full folding (GLib's, so "ß" and "SS",
// "ς" and "Σ" fold alike) and the result is in Normalization Form C, so that a letter written
// precomposed or as base and accent folds alike. Only for finding text a person typed in
// subjects and other display text: addresses and domains compare with ASCII folding alone
// (common/Text.h SameText). Raises std::bad_alloc only; any thread.
std::string FoldForSearch(std::string_view text);

// Whether `text` holds `needle` with letter case ignored as FoldForSearch does; an empty
// needle is found in any text. Both are folded on every call: fold a needle used many times
// once with FoldForSearch and search the folded texts instead.
bool ContainsIgnoringCase(std::string_view text, std::string_view needle);

// Appends `text` with Unicode's full case folding of each character and nothing more: Unicode's
// default caseless matching, so "STRASSE" and "straße", "ΣΟΦΟΣ" and "σοφος", "ПРИВЕТ" and
// "привет" fold alike. Unlike FoldForSearch it does not normalize: a letter written as base and
// combining accent stays apart from its precomposed form. Each byte that starts no valid UTF-8
// sequence, and NUL, becomes U+FFFD, so the result is valid UTF-8 without NUL (a NUL can separate
// folded texts). Each character is looked up in a table (the Basic Multilingual Plane's, made on
// first use from GLib's folding, in about 4 ms): about 0.1 µs for a subject where FoldForSearch
// takes 6 µs, for the many texts a filter searches. Returns whether `text` was valid UTF-8 (a NUL counts as
// valid). Raises std::bad_alloc only; any thread.
bool AppendCaseFolded(std::string_view text, std::string& folded);

} // namespace brisvel
