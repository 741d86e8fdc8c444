#include "gui/DisplayText.h"

#include <gtest/gtest.h>
#include <string>

using namespace brisvel;

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string expectedUtf8; // what the user must see, written as UTF-8
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WholeText, ShowsUtf8WhenValidElseWindows1251) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(BytesToDisplay(c.bytes), QString::fromStdString(c.expectedUtf8));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WholeText,
    ::testing::Values(
        DecodeCase{"empty", "", ""}, DecodeCase{"ascii", "Re: hello", "Re: hello"},
        DecodeCase{"utf8Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "Привет"},
        DecodeCase{"cp1251Cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        // Letters outside the plain alphabet and punctuation from the upper part of the table.
        DecodeCase{"cp1251BeyondTheAlphabet", "\xA8\xB8\xB9\x88\x96\xAB\xBB\xA5\xB4\x80\xFF", "Ёё№€–«»ҐґЂя"},
        DecodeCase{"utf8FourBytes", "a\xF0\x9F\x98\x80", "a😀"},
        // One invalid byte anywhere makes the whole text Windows-1251.
        DecodeCase{"utf8ThenStrayByte", "\xD0\x9F\xFF", "Рџя"}, DecodeCase{"overlongSlash", "\xC0\xAF", "АЇ"},
        DecodeCase{"surrogateHalf", "\xED\xA0\x80", "н\u00A0Ђ"},
        DecodeCase{"aboveUnicodeRange", "\xF4\x90\x80\x80", "фђЂЂ"},
        DecodeCase{"cutAtEndIsNotDropped", "ab\xD0", "abР"},
        DecodeCase{"embeddedNul", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

class CutText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CutText, DropsOnlyASequenceCutAtTheEnd) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(CutBytesToDisplay(c.bytes), QString::fromStdString(c.expectedUtf8));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CutText,
    ::testing::Values(DecodeCase{"whole", "\xD0\x9F\xD1\x80", "Пр"},
                      DecodeCase{"twoByteCut", "\xD0\x9F\xD1\x80\xD0", "Пр"},
                      DecodeCase{"threeByteCutAfterTwo", "x\xE2\x82", "x"},
                      DecodeCase{"threeByteCutAfterOne", "x\xE2", "x"},
                      DecodeCase{"fourByteCutAfterThree", "x\xF0\x9F\x98", "x"},
                      DecodeCase{"onlyACutSequence", "\xE2\x82", ""},
                      // A second byte that no sequence of this lead allows: not a cut, so Windows-1251.
                      DecodeCase{"impossibleSecondByte", "x\xE0\x80", "xаЂ"},
                      DecodeCase{"strayContinuationAtEnd", "ab\x80", "abЂ"},
                      // Windows-1251 text stays whole even when its last byte could lead a UTF-8 sequence.
                      DecodeCase{"cp1251WithLeadLikeLastByte", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
                      DecodeCase{"invalidEarlierAndCutAtEnd", "\xFF\xD0", "яР"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypedToBytes, GivesUtf8) {
    EXPECT_EQ(TypedToBytes(QString::fromUtf8("  pop.почта.рф ")),
              "  pop.\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0."
              "\xD1\x80\xD1\x84 ");
    EXPECT_EQ(TypedToBytes(QString()), "");
}

} // namespace
