/*
 * Pins the exact bytes that come out of encoded header values, including odd and malformed ones.
 * DecodeHeaderValue is run over a table of results and a table of failures, the latter checked by
 * the text of the EConvertError. The two helpers it can be compared with, Base64CharValue and
 * JisToShiftJis, are tested directly below. Results are raw bytes in the charset of the word,
 * except that ISO-2022-JP comes out as Shift JIS.
 */
#include "message/HeaderDecode.h"
#include "common/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

struct DecodeCase {
    const char* title;
    // A std::string and not a C string, since some expected values hold zero bytes. Those literals
    // need the s suffix, or they would end at the first zero.
    std::string value;
    std::string expected;
};

class DecodeHeader : public testing::TestWithParam<DecodeCase> {};

// Base64 characters outside the alphabet count as zero and are not skipped. "S Gk" is 18, 0, 6,
// 36, which packs into 48 01 A4. Only full groups of four are decoded, so "SGVsbG8" gives "Hel"
// from "SGVs" and loses "bG8".
TEST_P(DecodeHeader, GivesExactBytes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(DecodeHeaderValue(c.value), c.expected);
}

// In QuestionMarkBeforeWord the text that ends up decoded is "Q?Caf=E9", and as Base64. Q, ?, C, a
// are 16, 0, 2, 26 and give 40 00 9A; f, =, E, 9 are 31, 0, 4, 61 and give 7C 01 3D. Two literals
// are written oddly for the compiler's sake: "?\?=" avoids the trigraph for "#", and "\x9F" is cut
// off from "cd" because c and d would be read as more hex digits of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHeader,
    testing::Values(DecodeCase{"PlainText", "Hello", "Hello"}, DecodeCase{"Empty", "", ""},
                    // Only "=?ISO" opens the gate: other charsets stay encoded.
                    DecodeCase{"Windows1251Unchanged",
                               "=?windows-1251?B?0J/RgNC40LLQtdGC?=", "=?windows-1251?B?0J/RgNC40LLQtdGC?="},
                    DecodeCase{"Koi8rUnchanged", "=?KOI8-R?B?8NLJ18XU?=", "=?KOI8-R?B?8NLJ18XU?="},
                    DecodeCase{"Utf8QUnchanged", "=?utf-8?Q?=D0=9F?=", "=?utf-8?Q?=D0=9F?="},
                    DecodeCase{"LowerCaseQ", "=?iso-8859-1?q?Caf=e9_au_lait?=", "Caf\xE9 au lait"},
                    DecodeCase{"TextBeforeWordLost", "Re: =?ISO-8859-1?Q?Caf=E9?=", "Caf\xE9"},
                    DecodeCase{"TextAfterWordLost", "=?ISO-8859-1?Q?Caf=E9?= au lait", "Caf\xE9"},
                    DecodeCase{"GateIgnoresLetterCase", "x =?iSo-8859-1?Q?a?=", "a"},
                    DecodeCase{"B64TwoBytes", "=?ISO-8859-1?B?SGk=?=", "Hi"},
                    DecodeCase{"B64OneByte", "=?ISO-8859-1?B?SA==?=", "H"},
                    DecodeCase{"LowerCaseB", "=?ISO-8859-1?b?SGVsbG8h?=", "Hello!"},
                    DecodeCase{"OnlyFirstWord", "=?ISO-8859-1?B?SGk=?= =?ISO-8859-1?B?dGhlcmU=?=", "Hi"},
                    DecodeCase{"UnknownLetterIsBase64", "=?ISO-8859-1?X?SGVsbG8=?=", "Hello"},
                    DecodeCase{"NoLetterIsBase64", "=?ISO-8859-1??SGVsbG8=?=", "Hello"},
                    DecodeCase{"EmptyQWord", "=?ISO-8859-1?Q?\?=", ""},
                    DecodeCase{"QKeepsQuestionMark", "=?ISO-8859-1?Q?a?b?=", "a?b"},
                    DecodeCase{"QAllBytes", "=?ISO-8859-1?Q?=00=ff=7F?=", "\x00\xFF\x7F"s},
                    DecodeCase{"QEqualsAtEndIsLiteral", "=?ISO-8859-1?Q?a=?=", "a="},
                    DecodeCase{"QEqualsWithOneCharLeftIsLiteral", "=?ISO-8859-1?Q?a=4?=", "a=4"},
                    DecodeCase{"B64ShortGroupIgnored", "=?ISO-8859-1?B?SGVsbG8?=", "Hel"},
                    DecodeCase{"B64OutsideAlphabetCountsZero", "=?ISO-8859-1?B?S Gk?=", "H\x01\xA4"},
                    DecodeCase{"B64EarlyEqualsCountsZero", "=?ISO-8859-1?B?=AAA?=", "\x00\x00\x00"s},
                    DecodeCase{"B64ThirdEqualsGivesOneByte", "=?ISO-8859-1?B?SG=k?=", "H"},
                    DecodeCase{"NoClosingMarker", "=?ISO-8859-1?Q?abc", "abc"},
                    DecodeCase{"MarkerOnly", "=?ISO", ""},
                    DecodeCase{"NoEncodedTextSeparator", "=?ISO-8859-1?Q", "Q"},
                    // A "?" in ordinary text ahead of the word moves every cut.
                    DecodeCase{"QuestionMarkBeforeWord", "What? =?ISO-8859-1?Q?Caf=E9?=", "@\x00\x9A|\x01="s},
                    DecodeCase{"Iso2022JpHiragana", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\x82\xA0"},
                    DecodeCase{"Iso2022JpMixed", "=?iso-2022-jp?B?YWIbJEIwIRsoQmNk?=",
                               "ab\x88\x9F"
                               "cd"},
                    // The same bytes under another ISO charset are not converted.
                    DecodeCase{"OtherIsoCharsetRaw", "=?ISO-8859-5?B?GyRCJCIbKEI=?=", "\x1B$B$\"\x1B(B"},
                    DecodeCase{"Iso2022JpQ", "=?ISO-2022-JP?Q?=1B$B$\"=1B(B?=", "\x82\xA0"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.title); });

struct FailCase {
    const char* title;
    const char* value;
    const char* message;
};

class DecodeHeaderFails : public testing::TestWithParam<FailCase> {};

// The message quotes the two characters after "=" with a "$" in front, the hex prefix of the
// integer reader.
TEST_P(DecodeHeaderFails, RaisesConversionErrorWithDollarAndPair) {
    const FailCase& c = GetParam();
    try {
        DecodeHeaderValue(c.value);
        // Reached only when nothing was thrown. FAIL records the failure and returns from the
        // test, and an exception of another type is not caught here, so it fails the test as well.
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), c.message);
    }
}

// These fail because two characters do follow the "="; with fewer left, as in "a=4", the "=" is
// plain text. In HalfHex the pair is "E?", so a question mark is taken as a digit and not as a
// separator. AfterGoodBytes shows that one bad pair costs the whole value, "Caf\xE9" included.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHeaderFails,
    testing::Values(FailCase{"NotHex", "=?ISO-8859-1?Q?a=ZZ?=", "'$ZZ' is not a valid integer value"},
                    FailCase{"HalfHex", "=?ISO-8859-1?Q?=E?_?=", "'$E?' is not a valid integer value"},
                    FailCase{"SignedPair", "=?ISO-8859-1?Q?=+1?=", "'$+1' is not a valid integer value"},
                    FailCase{"BlankInPair", "=?ISO-8859-1?Q?= 1?=", "'$ 1' is not a valid integer value"},
                    FailCase{"AfterGoodBytes",
                             "=?ISO-8859-1?Q?Caf=E9=_x?=", "'$_x' is not a valid integer value"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.title); });

// Zero is both the value of "A" and the answer for a byte outside the alphabet, "=" included, so a
// caller cannot tell them apart by the result.
TEST(Base64CharValue, AlphabetPositionOrZero) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Runs over all byte values, so the zero byte and those from 128 up are covered too.
    // std::string::find does not match the terminator, so byte 0 expects 0 as a byte that is not
    // found.
    for (int c = 0; c < 256; ++c) {
        const std::size_t pos = alphabet.find(static_cast<char>(c));
        const int expected = pos == std::string::npos ? 0 : static_cast<int>(pos);
        EXPECT_EQ(Base64CharValue(static_cast<unsigned char>(c)), expected) << "byte " << c;
    }
}

struct JisCase {
    const char* title;
    // A std::string so that ZeroLeadByte can carry a zero byte inside the text.
    std::string jis;
    std::string sjis;
};

class JisConversion : public testing::TestWithParam<JisCase> {};

TEST_P(JisConversion, GivesShiftJisBytes) {
    EXPECT_EQ(JisToShiftJis(GetParam().jis), GetParam().sjis);
}

// Two bytes make one character after ESC $ B. For 30 21 the lead is (30-21)/2+81 = 88 in hex and,
// the lead being even, the trail is 21+7E = 9F. For the odd lead 25 the trail gets 1F, so 22
// becomes 41, or 20 from 60 up, so 60 becomes 80. Escapes are looked for only where a pair starts:
// in EscapeInsidePairIsData the pairs are 30 1B and 28 42, and the last byte 21 is dropped for
// want of a partner.
INSTANTIATE_TEST_SUITE_P(
    Cases, JisConversion,
    testing::Values(JisCase{"AsciiOnly", "abc", "abc"}, JisCase{"Empty", "", ""},
                    JisCase{"EvenLeadByte", "\x1B$B\x30\x21", "\x88\x9F"},
                    JisCase{"OddLeadLowTrail", "\x1B$B\x25\x22", "\x83\x41"},
                    JisCase{"OddLeadHighTrail", "\x1B$B\x25\x60", "\x83\x80"},
                    JisCase{"HighLeadByte", "\x1B$B\x60\x21", "\xE0\x9F"},
                    JisCase{"WrapsModulo256", "\x1B$B\xFF\xFF", "\x30\x1F"},
                    JisCase{"ZeroLeadByte", "\x1B$B\x00\x21"s, "\x71\x9F"},
                    JisCase{"BackToSingleByte", "\x1B$B\x30\x21\x1B(Bx", "\x88\x9Fx"},
                    JisCase{"UnknownEscapeKeepsMode", "\x1B$B\x30\x21\x1B(J\x30\x21", "\x88\x9F\x88\x9F"},
                    JisCase{"UnknownEscapeInSingleByte", "a\x1B(Jb", "ab"},
                    JisCase{"LoneLastByteDropped", "\x1B$B\x30\x21\x30", "\x88\x9F"},
                    JisCase{"EscapeAtEndDropped", "ab\x1B", "ab"},
                    JisCase{"EscapeWithOneByteLeft", "ab\x1B$", "ab$"},
                    JisCase{"EscapeWithOneByteLeftInDoubleByte", "\x1B$B\x1B\x30", ""},
                    JisCase{"EscapeInsidePairIsData", "\x1B$B\x30\x1B(B\x21", "\x88\x99\x84\xC0"}),
    [](const testing::TestParamInfo<JisCase>& info) { return std::string(info.param.title); });

} // namespace
