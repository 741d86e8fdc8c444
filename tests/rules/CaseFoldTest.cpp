/*
 * Checks case folding of UTF-8 text in two forms: a search that ignores letter case, and a fold
 * that appends its result to the caller's string. A table of named cases feeds one test body for
 * each form, so a new case is one more table entry. The search finds a precomposed letter in
 * decomposed text, while the fold leaves a decomposed letter in two parts.
 */
#include "rules/CaseFold.h"

#include <gtest/gtest.h>

#include <string>

using namespace brisvel;

namespace {

struct FoldCase {
    const char* title;
    std::string text;
    std::string needle;
    bool found;
};

class Fold : public testing::TestWithParam<FoldCase> {};

TEST_P(Fold, FindsTextWhateverItsLetterCase) {
    const FoldCase& c = GetParam();
    EXPECT_EQ(ContainsIgnoringCase(c.text, c.needle), c.found);
}

// Titles become part of the test names, so they must be unique in a table and hold only letters,
// digits or underscores. The NUL case passes the length 9, since a plain literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Fold,
    testing::Values(FoldCase{"Latin", "Your INVOICE is ready", "invoice", true},
                    FoldCase{"Cyrillic", "СКИДКИ до 90% только сегодня", "скидки", true},
                    FoldCase{"CyrillicNeedleInCapitals", "скидки до 90%", "СКИДКИ", true},
                    FoldCase{"GreekFinalSigma", "ΣΟΦΟΣ", "σοφος", true},
                    FoldCase{"SharpS", "STRASSE gesperrt", "straße", true},
                    // й written as и and a combining breve, against the precomposed capital.
                    FoldCase{"DecomposedLetter", "Привет, и\xCC\x86од", "ЙОД", true},
                    FoldCase{"DifferentLetterNotFound", "Всё включено", "все", false},
                    FoldCase{"LookAlikeNotFound", "Р\xD0\xB0ypal", "paypal", false},
                    FoldCase{"InvalidBytesAroundText", "\xFF\xFE Sale \xC0", "SALE", true},
                    FoldCase{"NulInsideText", std::string("a\0b Offer", 9), "OFFER", true},
                    FoldCase{"EmptyNeedle", "anything", "", true}, FoldCase{"EmptyText", "", "x", false}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.title); });

struct CaseFoldedCase {
    const char* title;
    std::string text;
    std::string folded;
    // Entries that leave this out expect well-formed input.
    bool valid = true;
};

class CaseFolded : public testing::TestWithParam<CaseFoldedCase> {};

TEST_P(CaseFolded, FoldsEachCharacterAndAppends) {
    const CaseFoldedCase& c = GetParam();
    // The marker proves that the fold appends and keeps what the string already held.
    std::string folded = "|";
    EXPECT_EQ(AppendCaseFolded(c.text, folded), c.valid);
    EXPECT_EQ(folded, "|" + c.folded);
}

// Folding can change the length: "ß" becomes "ss". In the malformed cases every bad byte gives its
// own U+FFFD, so ED A0 80 gives three. A NUL is replaced too, yet the result stays true.
INSTANTIATE_TEST_SUITE_P(
    Scripts, CaseFolded,
    testing::Values(
        CaseFoldedCase{"Latin", "Your INVOICE #12", "your invoice #12"},
        CaseFoldedCase{"Cyrillic", "ПРИВЕТ, Ёжик", "привет, ёжик"},
        CaseFoldedCase{"GreekSigmas", "ΣΟΦΟΣ σοφος", "σοφοσ σοφοσ"},
        CaseFoldedCase{"SharpSAndCapitalSharpS", "Straße \xE1\xBA\x9E", "strasse ss"},
        CaseFoldedCase{"TitlecaseDigraph", "\xC7\x85", "\xC7\x86"},
        CaseFoldedCase{"DottedCapitalI", "\xC4\xB0", "i\xCC\x87"},
        // Deseret: letter case beyond the Basic Multilingual Plane.
        CaseFoldedCase{"DeseretCapital", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        // No normalization: й as и and a combining breve stays two characters.
        CaseFoldedCase{"DecomposedLetterKept", "\xD0\x98\xCC\x86", "\xD0\xB8\xCC\x86"},
        CaseFoldedCase{"InvalidBytes", "\xFF\xD0 A\xC0", "\xEF\xBF\xBD\xEF\xBF\xBD a\xEF\xBF\xBD", false},
        CaseFoldedCase{"SurrogateEncoded", "\xED\xA0\x80X", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", false},
        CaseFoldedCase{"Nul", std::string("A\0B", 3),
                       "a\xEF\xBF\xBD"
                       "b"},
        CaseFoldedCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<CaseFoldedCase>& info) { return std::string(info.param.title); });

} // namespace
