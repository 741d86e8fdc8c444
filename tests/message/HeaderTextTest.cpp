// Header values as a person should read them, and the character cut of the list's columns.
#include "message/HeaderText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* title;
    std::string sent;
    std::string shown;
};

class DecodeHeaderText : public testing::TestWithParam<TextCase> {};

TEST_P(DecodeHeaderText, ShowsWhatThePersonWrote) {
    EXPECT_EQ(brisvel::DecodeHeaderText(GetParam().sent), GetParam().shown) << GetParam().sent;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHeaderText,
    testing::Values(
        TextCase{"Plain", "Minutes of Monday's meeting", "Minutes of Monday's meeting"},
        TextCase{"Empty", "", ""},
        // Charsets, both forms, any letter case.
        TextCase{"Utf8LowerCaseQ", "=?utf-8?q?Caf=C3=A9_au_lait?=", "Café au lait"},
        TextCase{"Utf8B", "=?UTF-8?B?0J/RgNC40LLQtdGC?=", "Привет"},
        TextCase{"Latin1Q", "=?ISO-8859-1?Q?Caf=E9?=", "Café"},
        TextCase{"Latin2Q", "=?ISO-8859-2?Q?=A3ukasz_Wi=B6niewski?=", "Łukasz Wiśniewski"},
        TextCase{"Latin2B", "=?iso-8859-2?b?WmG/87PmIGfqtmyxIGphvPE=?=", "Zażółć gęślą jaźń"},
        TextCase{"GreekQ", "=?ISO-8859-7?Q?=CD=DF=EA=EF=F2?=", "Νίκος"},
        TextCase{"GreekB", "=?iso-8859-7?B?yuHr5+zd8eEg6vzz7OU=?=", "Καλημέρα κόσμε"},
        TextCase{"Koi8rQ", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", "Привет"},
        TextCase{"Koi8rB", "=?koi8-r?B?8NLJ18XU?=", "Привет"},
        TextCase{"Windows1251B", "=?windows-1251?B?z/Do4uXy?=", "Привет"},
        TextCase{"Iso2022jp", "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "こんにちは"},
        TextCase{"Gb2312", "=?GB2312?B?xOO6ww==?=", "你好"},
        // Labelled GB2312 but holding a GBK-only character, as mailers often send.
        TextCase{"GbkUnderGb2312Label", "=?gb2312?B?u+HS6c2o1qqjus31hrQ=?=", "会议通知：王喆"},
        TextCase{"LanguageSuffix", "=?utf-8*ru?B?0J/RgNC40LLQtdGC?=", "Привет"},
        TextCase{"UnpaddedB", "=?utf-8?b?SGk?=", "Hi"},
        // Blanks between adjacent words go; blanks anywhere else stay.
        TextCase{"TwoAdjacentWords", "=?ISO-8859-1?B?SGk=?= =?ISO-8859-1?B?dGhlcmU=?=", "Hithere"},
        TextCase{"AdjacentWordsOverAFold",
                 "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_?=\t =?UTF-8?Q?aus_Berlin?=", "Grüße aus Berlin"},
        TextCase{"AdjacentWordsInTwoCharsets", "=?ISO-8859-1?Q?Caf=E9?= =?KOI8-R?Q?=F0?=", "CaféП"},
        TextCase{"CharacterSplitOverTwoWords", "=?UTF-8?B?0J/R?= =?UTF-8?B?gNC40LLQtdGC?=", "Привет"},
        // Found by fuzzing: the joined bytes run past U+10FFFF, which the converter lets through.
        TextCase{"JoinedWordsBeyondUnicode",
                 "=?UTF-8?B?0J/R?= =?UTF-8?B?gNC4dQL0tLGC?=", "=?UTF-8?B?0J/R?= =?UTF-8?B?gNC4dQL0tLGC?="},
        TextCase{"WordBetweenPlainText", "Re: =?ISO-8859-1?Q?Caf=E9?=  ok", "Re: Café  ok"},
        TextCase{"WordGluedToText", "Re:=?utf-8?q?=C3=A9t=C3=A9?=", "Re:été"},
        // HeaderValue joins a folded line with one blank; a word folded in its middle still reads.
        TextCase{"WordSplitByAFold", "=?utf-8?q?Caf =C3=A9_cr=C3=A8me?=", "Café crème"},
        TextCase{"WordInQuotes", "\"=?utf-8?q?Caf=C3=A9?=\" menu", "\"Café\" menu"},
        TextCase{"EmptyWord",
                 "=?utf-8?q?"
                 "?=",
                 ""},
        TextCase{"EmptyWordBetweenWords",
                 "=?utf-8?q?a?= =?utf-8?b?"
                 "?= =?utf-8?q?b?=",
                 "ab"},
        // Raw 8-bit text: UTF-8 when valid, else Windows-1251; the whole value comes out UTF-8.
        TextCase{"RawUtf8", "Привет, мир — тест", "Привет, мир — тест"},
        TextCase{"RawWindows1251", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", "Привет мир"},
        TextCase{"RawWindows1251BesideAWord", "\xCF\xF0\xE8\xE2\xE5\xF2 =?utf-8?q?=C3=A9?=", "Привет é"},
        // Found by fuzzing: the raw bytes on either side of a word read as UTF-8 only when joined.
        TextCase{"RawHalvesAroundAWord", "\xDC=?utf-8?q?x?=\xA0", "Ьx "},
        TextCase{"RawUtf8InsideAQWord", "=?utf-8?q?Привет_мир?=", "Привет мир"},
        TextCase{"ControlsShowAsBlanks", "=?utf-8?q?a=0D=0Ab=00c?=", "a  b c"},
        // What cannot be decoded stays as it was sent, the rest of the value decoded around it.
        TextCase{"MalformedQ", "=?ISO-8859-1?Q?100=ZZ_sure?=", "=?ISO-8859-1?Q?100=ZZ_sure?="},
        TextCase{"QCutShort", "=?utf-8?q?bad=C?=", "=?utf-8?q?bad=C?="},
        TextCase{"MalformedB", "=?utf-8?b?SG!k?=", "=?utf-8?b?SG!k?="},
        TextCase{"BLoneLastCharacter", "=?utf-8?b?SGkxA?=", "=?utf-8?b?SGkxA?="},
        TextCase{"BDataAfterPadding", "=?utf-8?b?SA==SA==?=", "=?utf-8?b?SA==SA==?="},
        TextCase{"UnknownCharset", "=?x-unknown?B?SGk=?=", "=?x-unknown?B?SGk=?="},
        TextCase{"NoCharset", "=??B?SGk=?=", "=??B?SGk=?="},
        TextCase{"UnknownEncoding", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        TextCase{"NotValidInItsCharset", "=?utf-8?q?=FF?=", "=?utf-8?q?=FF?="},
        TextCase{"NoEnd", "=?utf-8?q?abc", "=?utf-8?q?abc"},
        TextCase{"QuestionMarkInText", "=?utf-8?q?a?b?=", "=?utf-8?q?a?b?="},
        TextCase{"MalformedBetweenGoodWords",
                 "=?utf-8?q?=C3=A9?= =?utf-8?q?=ZZ?= =?utf-8?q?=C3=A9?=", "é =?utf-8?q?=ZZ?= é"},
        TextCase{"RunThatFailsWhole", "=?utf-8?q?=C3=A9?= =?utf-8?q?=FF?=", "é =?utf-8?q?=FF?="},
        TextCase{"LoneMarker", "=? what?", "=? what?"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.title); });

TEST(RawHeaderTextToUtf8, LeavesEncodedWordsAlone) {
    EXPECT_EQ(brisvel::RawHeaderTextToUtf8("=?utf-8?q?a?=@x.org"), "=?utf-8?q?a?=@x.org");
    EXPECT_EQ(brisvel::RawHeaderTextToUtf8("\xE8\xE2\xE0\xED@x.ru"), "иван@x.ru");
    EXPECT_EQ(brisvel::RawHeaderTextToUtf8("иван@x.ru"), "иван@x.ru");
}

struct CutCase {
    const char* title;
    std::string text;
    std::size_t maxChars;
    std::string kept;
};

class CutToCharacters : public testing::TestWithParam<CutCase> {};

TEST_P(CutToCharacters, KeepsWholeCharacters) {
    EXPECT_EQ(brisvel::CutToCharacters(GetParam().text, GetParam().maxChars), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutToCharacters,
    testing::Values(CutCase{"AsciiShorter", "abc", 5, "abc"}, CutCase{"AsciiCut", "abcdef", 3, "abc"},
                    CutCase{"Zero", "abc", 0, ""}, CutCase{"TwoByteLetters", "Привет", 3, "При"},
                    CutCase{"ThreeByteLetters", "こんにちは", 2, "こん"},
                    CutCase{"FourByteLetters", "a😀b😀", 2, "a😀"},
                    CutCase{"ExactlyFull", "Привет", 6, "Привет"},
                    // Bytes outside UTF-8 count one each, as they show in Windows-1251.
                    CutCase{"Windows1251Bytes", "\xCF\xF0\xE8\xE2", 2, "\xCF\xF0"},
                    CutCase{"SequenceCutShortAtTheEnd", "ab\xD0", 3, "ab\xD0"},
                    CutCase{"SequenceCutShortInside", "a\xD0z\xD0\x9F", 3, "a\xD0z"}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.title); });

} // namespace
