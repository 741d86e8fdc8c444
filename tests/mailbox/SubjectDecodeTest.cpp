/*
 * Pins how a raw subject header turns into the text of a list row, from the whole header down to a
 * single character. A subject is decoded only when it opens with "=?" and has "?B?" somewhere
 * after the first "="; otherwise it comes back as it was. The later tests take the same arithmetic
 * apart: one group of four characters, a text of several groups, and the value of each possible
 * byte. Malformed input has exact expected bytes too, so a stricter decoder would fail here.
 */
#include "mailbox/SubjectDecode.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

struct SubjectCase {
    const char* title;
    // Titles become test names through the lambda at the end of the table, so they must be unique
    // and free of blanks and punctuation.
    std::string subject;
    std::string listed;
};

class ListedSubject : public testing::TestWithParam<SubjectCase> {};

TEST_P(ListedSubject, DecodesBase64WordsOnly) {
    const SubjectCase& c = GetParam();
    EXPECT_EQ(SubjectForList(c.subject), c.listed);
}

// The last two characters are dropped whatever they are: with a trailing line end "\r\n" goes, and
// "?=" is decoded as a group into FF FF. In "YW Jj" the blank takes a place in the first group,
// and the "j" left alone is lost. The two-word literal is split before "FV" because \xF6 would
// take the F as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListedSubject,
    testing::Values(SubjectCase{"Base64Word", "=?windows-1251?B?YWJj?=", "abc"},
                    // The charset is ignored: the bytes come out as they are.
                    SubjectCase{"Koi8rBytesAsIs", "=?koi8-r?B?8NLJ18XU?=", "\xF0\xD2\xC9\xD7\xC5\xD4"},
                    SubjectCase{"Utf8BytesAsIs", "=?UTF-8?B?0J/RgNC40LLQtdGC?=",
                                "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
                    SubjectCase{"LowerCaseBUnchanged", "=?windows-1251?b?YWJj?=", "=?windows-1251?b?YWJj?="},
                    SubjectCase{"QWordUnchanged", "=?koi8-r?Q?=F0=D2?=", "=?koi8-r?Q?=F0=D2?="},
                    SubjectCase{"TextBeforeWordUnchanged", "Re: =?koi8-r?B?YWJj?=", "Re: =?koi8-r?B?YWJj?="},
                    SubjectCase{"PlainUnchanged", "Hello", "Hello"}, SubjectCase{"EmptyUnchanged", "", ""},
                    SubjectCase{"OpenerOnlyUnchanged", "=?", "=?"},
                    SubjectCase{"NoCharsetName", "=?B?YWJj?=", "abc"},
                    SubjectCase{"NothingBetween", "=?cs?B?\?=", ""},
                    SubjectCase{"CutBeforeTheEnd", "=?cs?B?", ""},
                    SubjectCase{"OneCharAfterMarker", "=?cs?B?x", ""},
                    SubjectCase{"MarkerOverlapsOpenerOnly", "=?B?", ""},
                    SubjectCase{"OneEqualsTwoBytes", "=?cs?B?YWI=?=", "ab"},
                    SubjectCase{"TwoEqualsOneByte", "=?cs?B?YQ==?=", "a"},
                    SubjectCase{"LaterMarkerAfterQWord", "=?x?Q?a?B?YWJj?=", "abc"},
                    // Everything up to the last two characters goes to the decoder, delimiters included.
                    SubjectCase{"TwoWordsDecodedWhole", "=?cs?B?YWJj?= =?cs?B?ZGVm?=",
                                "abc\xFF\xFF\xFD\xCB\xFF\x0F\xF6"
                                "FV\x7F"},
                    SubjectCase{"BlankInside", "=?cs?B?YW Jj?=", "a\x7F\xC9"},
                    SubjectCase{"TrailingLineEndIsCutInstead", "=?cs?B?YWJj?=\r\n", "abc\xFF\xFF"},
                    SubjectCase{"ThreeCharFinalGroup", "=?cs?B?YWJjZGU?=", "abcde\xFF"},
                    SubjectCase{"TwoCharFinalGroup", "=?cs?B?YQ?=", "a?"},
                    SubjectCase{"FourKPlusOneLosesLastChar", "=?cs?B?YWJjZ?=", "abc"}),
    [](const testing::TestParamInfo<SubjectCase>& info) { return std::string(info.param.title); });

struct QuadCase {
    const char* group;
    // The s suffix on some literals keeps zero bytes, at which a plain C string would end.
    std::string bytes;
};

class Quad : public testing::TestWithParam<QuadCase> {};

// Characters outside the alphabet enter the shifts as 255: "=AAA" begins with the low byte of 255
// << 2, FC. In "AA=A" the fourth character is no "=", so three bytes come out: 0, 255 >> 2 = 63
// ("?") and the low byte of 255 << 6, C0.
TEST_P(Quad, OnlyThirdAndFourthCharactersAreTestedForPadding) {
    EXPECT_EQ(DecodeBase64Quad(GetParam().group), GetParam().bytes) << GetParam().group;
}

INSTANTIATE_TEST_SUITE_P(Cases, Quad,
                         testing::Values(QuadCase{"YWJj", "abc"}, QuadCase{"YWI=", "ab"},
                                         QuadCase{"YQ==", "a"}, QuadCase{"////", "\xFF\xFF\xFF"},
                                         QuadCase{"AAAA", "\x00\x00\x00"s}, QuadCase{"=AAA", "\xFC\x00\x00"s},
                                         QuadCase{"AA=A", "\x00?\xC0"s}, QuadCase{"A?==", "\x0F"},
                                         QuadCase{"ZGU", "de\xFF"}, QuadCase{"YQ", "a?"}));

TEST(DecodeBase64Text, GroupsStartEveryFourthCharacter) {
    EXPECT_EQ(DecodeBase64Text(""), "");
    // One character holds six bits, too few for a byte, so a leftover one adds nothing.
    EXPECT_EQ(DecodeBase64Text("Y"), "");
    EXPECT_EQ(DecodeBase64Text("YWJj"), "abc");
    EXPECT_EQ(DecodeBase64Text("YWJjZ"), "abc");
    EXPECT_EQ(DecodeBase64Text("YWJjZGVm"), "abcdef");
    // Five groups, the last of them "IQ==" with one byte: 4 * 3 + 1 = 13 characters.
    EXPECT_EQ(DecodeBase64Text("SGVsbG8sIHdvcmxkIQ=="), "Hello, world!");
}

TEST(Base64Value, AlphabetPositionOr255) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // An int counter, as an unsigned char would wrap to 0 before reaching 256.
    for (int c = 0; c < 256; ++c) {
        const std::size_t pos = alphabet.find(static_cast<char>(c));
        const int expected = pos == std::string::npos ? 255 : static_cast<int>(pos);
        EXPECT_EQ(Base64Value(static_cast<unsigned char>(c)), expected) << "byte " << c;
    }
}

} // namespace
