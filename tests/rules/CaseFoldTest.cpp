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

} // namespace
