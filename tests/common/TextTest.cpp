/*
 * Exercises the byte-level text helpers: trimming, ASCII case, cutting tokens and lines off the
 * front, array lookup, base64 and hex digits. FetchToken and TakeLine change the caller's
 * variable, so the tests follow what is left in it as well as what is returned. The digit lookups
 * run over all 256 byte values. A lookup that finds nothing gives -1; a base64 text that cannot be
 * decoded gives an empty optional.
 */
#include "common/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace brisvel;

TEST(Text, TrimRemovesEveryControlByteAndBlank) {
    // Trimming from the right stops at \x7f, which does not count as a blank, so the \x1f and the
    // space before it stay.
    const std::string s("\x01\t \r\nab c\x1f \x7f \n");
    EXPECT_EQ(Trim(s), "ab c\x1f \x7f");
    EXPECT_EQ(TrimLeft(" \ta "), "a ");
    EXPECT_EQ(Trim(std::string(3, '\0')), "");
    // Bytes above 127 are letters of the code page, not blanks.
    EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase("abz\xe0\xff-Q"), "ABZ\xe0\xff-Q");
    EXPECT_EQ(LowerCase("ABZ\xc0\xdf-q"), "abz\xc0\xdf-q");
    EXPECT_TRUE(SameText("Message-Id", "MESSAGE-ID"));
    EXPECT_FALSE(SameText("Subject", "Subject "));
    // In Latin-1 these bytes are one letter in two cases, yet they compare as different: only
    // ASCII is folded.
    EXPECT_FALSE(SameText("\xe0", "\xc0"));
}

namespace {

struct TokenCase {
    const char* input;
    const char* delim;
    bool remove;
    const char* token;
    // What input holds after the call. With remove set and no delimiter found it ends up empty, as
    // when "abc" is cut at a blank.
    const char* rest;
};

class Token : public testing::TestWithParam<TokenCase> {};

TEST_P(Token, CutsAtFirstDelimiter) {
    const TokenCase& c = GetParam();
    std::string input = c.input;
    EXPECT_EQ(FetchToken(input, c.delim, c.remove), c.token);
    EXPECT_EQ(input, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Token,
    testing::Values(TokenCase{"a b c", " ", true, "a", "b c"}, TokenCase{"abc", " ", true, "abc", ""},
                    TokenCase{" a", " ", true, "", "a"}, TokenCase{"a ", " ", true, "a", ""},
                    TokenCase{"", " ", true, "", ""}, TokenCase{"a b c", " ", false, "a", "a b c"},
                    TokenCase{"abc", " ", false, "abc", "abc"}, TokenCase{"a::b::c", "::", true, "a", "b::c"},
                    TokenCase{"a:b", "::", true, "a:b", ""}));

TEST(FetchToken, NulDelimiterIsAByteSearch) {
    // The length of 5 keeps the NUL and what follows it; a plain literal would end at "ab". The
    // delimiter needs its length of 1 for the same reason.
    std::string input("ab\0cd", 5);
    EXPECT_EQ(FetchToken(input, std::string_view("\0", 1)), "ab");
    EXPECT_EQ(input, "cd");
}

TEST(IndexInArray, ExactOrWithoutLetterCase) {
    constexpr std::array<std::string_view, 3> items = {"one", "Two", "two"};
    EXPECT_EQ(IndexInArray("Two", items, true), 1);
    EXPECT_EQ(IndexInArray("two", items, true), 2);
    EXPECT_EQ(IndexInArray("TWO", items, true), -1);
    // Without letter case the first match wins: "Two" at 1, though "two" at 2 matches as well.
    EXPECT_EQ(IndexInArray("TWO", items, false), 1);
    EXPECT_EQ(IndexInArray("three", items, false), -1);
    EXPECT_EQ(IndexInArray("", {}, false), -1);
}

TEST(TakeLine, SplitsAtLfWithAnOptionalCrBeforeIt) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\rb\r\r\n", {"a\rb\r"}}, // only the CR right before the LF is part of the line end
        {"a\r", {"a"}},             // nor does a last line need its LF for a CR to go
    };
    for (const Case& c : cases) {
        std::string_view text = c.text;
        std::vector<std::string_view> lines;
        // Ends only because each TakeLine shortens text. A final LF leaves nothing to take, so it
        // adds no empty last line.
        while (!text.empty()) {
            lines.push_back(TakeLine(text));
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(std::string(c.text));
    }
}

TEST(Base64Value, EachAlphabetsDigitsAndNothingElse) {
    // The alphabets differ only in their last character, which is passed along as digit 63. With
    // ',' there, '/' must give -1, and the other way round.
    for (const std::string_view alphabet :
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,"}) {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const std::size_t at = alphabet.find(c);
            EXPECT_EQ(Base64Value(c, alphabet.back()),
                      at == std::string_view::npos ? -1 : static_cast<int>(at))
                << alphabet.back() << " " << b;
        }
    }
}

// RFC 4648's vectors both ways, then what a decoder must refuse rather than guess at.
TEST(Base64, EncodesAndDecodesAndRefusesWhatCannotBe) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\0\xff\x01", 3), "AP8B"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        EXPECT_EQ(Base64Decode(encoded), std::string(plain)) << encoded;
    }
    // Padding may be left out; anything else outside the alphabet is no base64.
    EXPECT_EQ(Base64Decode("Zm8"), "fo");
    EXPECT_EQ(Base64Decode("Zg"), "f");
    // A lone "Z" carries six bits, less than a byte. Padding, where given, must fill the group to
    // exactly four characters: "Zg=" has three, "Zg===" five.
    for (const std::string_view bad :
         {"Z", "Zg=", "Zg===", "Z===", "Zm9v\r\n", "Zm 9v", "Zm9v=", "Zg==Zg==", "Zm_v"}) {
        EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
    }
}

TEST(HexValue, DigitsOfEitherCaseAndNothingElse) {
    const std::string_view lower = "0123456789abcdef";
    const std::string_view upper = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // A missing digit gives npos, the largest value, so the smaller result is the hit: 'b' is
        // at 11 in lower and npos in upper.
        const std::size_t at = std::min(lower.find(c), upper.find(c));
        EXPECT_EQ(HexValue(c), at == std::string_view::npos ? -1 : static_cast<int>(at)) << b;
    }
}

} // namespace
