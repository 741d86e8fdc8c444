// The preview of a message's first lines: header fields decoded like the list decodes them, the
// first text part decoded from its transfer encoding and charset, HTML as plain text, and a
// message without text named by its type. Every input is tried with LF and with CRLF line ends,
// the form "TOP n k" delivers.
#include "message/MessagePreview.h"
#include "tests/fixtures/FixtureMail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using brisvel::MessagePreview;
using brisvel::PreviewMessage;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Expects bare LF in its input; a CR already there would be doubled. Copying byte by byte also
// keeps the NUL bytes that some cases contain.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// This GLib call takes an explicit length and also refuses NUL bytes, so a NUL left in a preview
// fails the check just as a broken sequence does.
bool IsUtf8(const std::string& text) {
    return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr);
}

struct PreviewCase {
    const char* title;
    // May hold NUL bytes, so cases with one build the string by appending the character or by
    // giving a length, as a plain literal would end at the NUL.
    std::string raw;
    bool isText;
    // The type of the part that was shown or, without text, the type the preview names instead.
    std::string contentType;
    // The whole text, or (when `prefixOnly`) how it starts.
    std::string text;
    // This and the following fields have defaults, so that a simple case can stop after its text.
    bool prefixOnly = false;
    // Checked only when not empty.
    Fields fields = {};
    // Must not show anywhere in the text.
    std::vector<std::string> absent = {};
};

class PreviewMessageTable : public testing::TestWithParam<PreviewCase> {};

// Shared by both line-end variants, which therefore must give the very same preview: no CR may
// reach the text or a field.
void CheckPreview(const PreviewCase& c, const std::string& raw) {
    // The size is a number of the caller's own and unrelated to the length of the input; it has to
    // come back unchanged.
    const MessagePreview preview = PreviewMessage(raw, 123456);
    EXPECT_EQ(preview.isText, c.isText);
    EXPECT_EQ(preview.contentType, c.contentType);
    EXPECT_EQ(preview.messageSize, 123456);
    EXPECT_TRUE(IsUtf8(preview.text));
    if (c.prefixOnly) {
        EXPECT_THAT(preview.text, testing::StartsWith(c.text));
    } else {
        EXPECT_EQ(preview.text, c.text);
    }
    // An empty list means "not checked", so a case cannot use it to demand that there are no
    // fields.
    if (!c.fields.empty()) {
        EXPECT_EQ(preview.fields, c.fields);
    }
    for (const std::string& part : c.absent) {
        EXPECT_THAT(preview.text, testing::Not(testing::HasSubstr(part)));
    }
    // Runs for each case, including those that list no fields, so a header decoded to broken UTF-8
    // is noticed even where its value is not compared.
    for (const auto& [name, value] : preview.fields) {
        EXPECT_TRUE(IsUtf8(value)) << name;
    }
    // The flag tells that the preview itself dropped something. Inputs in this table are small, so
    // it stays off even for "CutOffBase64", whose message ends in the middle of its data.
    EXPECT_FALSE(preview.cut);
}

TEST_P(PreviewMessageTable, LfLineEnds) {
    CheckPreview(GetParam(), GetParam().raw);
}

TEST_P(PreviewMessageTable, CrLfLineEnds) {
    CheckPreview(GetParam(), WithCrLf(GetParam().raw));
}

// The HTML part comes first on purpose: taking simply the first text part would show "HTML
// version", so only a choice by type passes. The plain part is in base64, so the test also shows
// that the chosen part's own transfer encoding is applied.
const std::string kAlternative = R"(From: a@example.org
Subject: alt
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="b1"

--b1
Content-Type: text/html; charset=utf-8

<p>HTML version</p>
--b1
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: base64

UGxhaW4gYWx0ZXJuYXRpdmUgdGV4dA==
--b1--
)";

// Mixes what should be read with what should not: title, style, script and the image's source and
// alternative text must leave no trace. It also holds a run of blanks that shrinks to one, a
// non-breaking space that is kept as such, and a list whose items get a line each.
const std::string kHtmlOnly = R"(From: a@example.org
Content-Type: text/html; charset=utf-8

<html><head><title>Title</title><style>p{color:red}</style></head><body>
<p>Tom &amp; Jerry   &lt;3</p><div>&#1078;&nbsp;x<br>line<img src="http://127.0.0.1:9/pixel.png" alt="pic"></div>
<script>alert("boo")</script><ul><li>one</li><li>two</li></ul>
</body></html>
)";

// The text to show lies two levels down, inside the inner alternative. The notes are text/plain as
// well, and only their Content-Disposition marks them as an attachment, so a choice by type alone
// would not be enough to leave them out.
const std::string kMixedWithAttachment = R"(From: a@example.org
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: multipart/alternative; boundary="inner"

--inner
Content-Type: text/plain; charset=koi8-r
Content-Transfer-Encoding: base64

6dfBziDwxdTSz9c=
--inner
Content-Type: text/html; charset=utf-8

<b>HTML</b>
--inner--
--outer
Content-Type: text/plain; name="notes.txt"
Content-Disposition: attachment; filename="notes.txt"

attached notes
--outer
Content-Type: application/pdf; name="report.pdf"
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--outer--
)";

// The picture has no Content-Disposition, just a name, so it has to be passed over because of its
// type before the search goes on to the text behind it.
const std::string kAttachmentFirst = R"(From: a@example.org
Content-Type: multipart/mixed; boundary="m"

--m
Content-Type: image/png; name="logo.png"
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--m
Content-Type: text/plain; charset=utf-8

after the picture
--m--
)";

// Ends as a limited download can: no closing boundary, and 30 characters in the last line, which
// leaves two of a base64 group of four. The case compares only the start of the text, so how that
// remainder shows is left open.
const std::string kCutBase64 = R"(From: a@example.org
Content-Type: multipart/mixed; boundary="cut"

--cut
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: base64

0JTQu9C40L3QvdGL0Lkg0YLQtdC60YHRgiDQv9C40YHRjNC80LAsINC30LDQutC+0LTQuNGA0L7Q
stCw0L3QvdGL0Lkg0LIgYmFzZTY0LCDQvtCx0YDQtdC30LDQvdC90YvQuSDQv9C+0YHQtdGA0LXQ
tNC40L3QtS4g0JTQu9C40L3QvdGL0L)";

// Text without a declared charset is read as Windows-1251 once it has 8-bit bytes, while invalid
// bytes in declared UTF-8 become one replacement character each. Fields come out as From, To, Cc,
// Date, Subject whatever their order in the message, and others are dropped. A message of
// attachments alone is named by the first of them, and a multipart without any part by its own
// type. Literals are split after "\x01" because a hex escape swallows the hex digits that follow
// it: "\x01b" would be one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewMessageTable,
    testing::Values(
        PreviewCase{"PlainUtf8",
                    "From: Anna <anna@example.org>\nSubject: Hi\nContent-Type: text/plain; charset=utf-8\n\n"
                    "Привет, мир\nвторая строка\n",
                    true, "text/plain", "Привет, мир\nвторая строка"},
        PreviewCase{"NoContentTypeIsAsciiText", "Subject: bare\n\nJust text.\n", true, "text/plain",
                    "Just text."},
        PreviewCase{"QuotedPrintableWindows1251",
                    "From: a@example.org\nContent-Type: text/plain; charset=windows-1251\n"
                    "Content-Transfer-Encoding: quoted-printable\n\n"
                    "=CF=F0=E8=E2=E5=F2, =EC=E8=F0! =DD=F2=EE =EF=F0=EE=E2=E5=F0=EA=E0 =E4=EB=E8=\n"
                    "=ED=ED=EE=E9 =F1=F2=F0=EE=EA=E8.\n",
                    true, "text/plain", "Привет, мир! Это проверка длинной строки."},
        PreviewCase{"Base64Koi8r",
                    "From: a@example.org\nContent-Type: text/plain; charset=\"KOI8-R\"\n"
                    "Content-Transfer-Encoding: base64\n\n"
                    "89/F29gg1sUgxd2jINzUycggzdHHy8nIIMbSwc7D1drTy8nIIMLVzM/LLgrkwSDX2dDFyiDewcAu\n",
                    true, "text/plain", "Съешь же ещё этих мягких французских булок.\nДа выпей чаю."},
        PreviewCase{"Iso2022jp",
                    "From: a@example.org\nContent-Type: text/plain; charset=ISO-2022-JP\n"
                    "Content-Transfer-Encoding: 7bit\n\n"
                    "\x1b$B$3$s$K$A$O!\"@$3&!#\x1b(B\n\x1b$BFs9TL\\\x1b(B\n",
                    true, "text/plain", "こんにちは、世界。\n二行目"},
        PreviewCase{
            "ShiftJisBase64",
            "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: base64\n\ng2WDWINn\n",
            true, "text/plain", "テスト"},
        PreviewCase{"InvalidUtf8IsReplaced", "Content-Type: text/plain; charset=utf-8\n\nok \xff\xfe end\n",
                    true, "text/plain", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
        // A NUL is a character of UTF-8, so it shows as the blank every control character shows as.
        PreviewCase{"NulInUtf8IsABlank",
                    std::string("Content-Type: text/plain; charset=utf-8\n\nok") + '\0' + "\xD0\xB4\n", true,
                    "text/plain", "ok д"},
        PreviewCase{"Undeclared8BitIsWindows1251", "Subject: x\n\n\xcf\xf0\xe8\xe2\xe5\xf2\n", true,
                    "text/plain", "Привет"},
        PreviewCase{"ControlsAreBlanks",
                    "Subject: x\n\na\x01"
                    "b\tc\x7f"
                    "d\n",
                    true, "text/plain", "a b\tc d"},
        PreviewCase{"EncodedHeadersInSeveralCharsets",
                    "Subject: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=\n"
                    "Date: Tue, 14 Jan 2025 11:15:00 +0300\n"
                    "Cc: =?windows-1251?B?0eXw4+Xp?= <sergey@example.ru>\n"
                    "X-Other: ignored\n"
                    "To: =?utf-8?Q?=D0=9E=D0=BB=D1=8C=D0=B3=D0=B0?= <olga@example.ru>,\n"
                    " \"Bob, Jr.\" <bob@example.com>\n"
                    "From: =?koi8-r?B?6dfBziDwxdTSz9c=?= <Ivan.Petrov@Example.RU>\n\nbody\n",
                    true, "text/plain", "body", false,
                    Fields{{"From", "Иван Петров <Ivan.Petrov@Example.RU>"},
                           {"To", "Ольга <olga@example.ru>, Bob, Jr. <bob@example.com>"},
                           {"Cc", "Сергей <sergey@example.ru>"},
                           {"Date", "Tue, 14 Jan 2025 11:15:00 +0300"},
                           {"Subject", "会議の件"}}},
        PreviewCase{"AlternativePrefersPlainText", kAlternative, true, "text/plain", "Plain alternative text",
                    false, Fields{{"From", "a@example.org"}, {"Subject", "alt"}}},
        PreviewCase{"HtmlOnly",
                    kHtmlOnly,
                    true,
                    "text/html",
                    "Tom & Jerry <3\n\nж\u00a0x\nline\n\none\ntwo",
                    false,
                    {},
                    {"Title", "color", "boo", "pic", "127.0.0.1", "<img", "src"}},
        PreviewCase{"MixedShowsTextNotAttachments",
                    kMixedWithAttachment,
                    true,
                    "text/plain",
                    "Иван Петров",
                    false,
                    {},
                    {"notes", "JVBER"}},
        PreviewCase{"TextAfterAnAttachment", kAttachmentFirst, true, "text/plain", "after the picture"},
        PreviewCase{"ImageOnly",
                    "From: a@example.org\nContent-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n"
                    "/9j/4AAQSkZJRgABAQAAAQABAAD/\n",
                    false, "image/jpeg", ""},
        PreviewCase{"OnlyAttachments",
                    "Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Type: application/zip\n"
                    "Content-Disposition: attachment\n\nPK\n--z\nContent-Type: text/plain\n"
                    "Content-Disposition: attachment\n\nfile\n--z--\n",
                    false, "application/zip", ""},
        PreviewCase{"CutOffBase64", kCutBase64, true, "text/plain",
                    "Длинный текст письма, закодированный в base64, обрезанный посередине. Длинны", true},
        PreviewCase{"MultipartCutBeforeAnyPart",
                    "Content-Type: multipart/mixed; boundary=never\n\nThis is a multi-part message.\n", false,
                    "multipart/mixed", ""},
        PreviewCase{"Empty", "", false, "application/octet-stream", ""},
        PreviewCase{"Garbage", std::string("\x00\xff\xfe--\n\n\x80=?x?B?\n--\x01", 19), false,
                    "application/octet-stream", ""}),
    [](const testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.title); });

// The HTML conversion alone, on what mailers put in messages.
struct HtmlCase {
    // Used as the test's name, like the title of a preview case, so the same limits on its
    // characters apply.
    const char* title;
    std::string html;
    std::string text;
};

class HtmlToPlainTextTable : public testing::TestWithParam<HtmlCase> {};

// Calls the converter directly, without headers, charset or transfer encoding in between, so a
// failure here points at the conversion itself.
TEST_P(HtmlToPlainTextTable, ReadsAsText) {
    EXPECT_EQ(brisvel::HtmlToPlainText(GetParam().html), GetParam().text);
}

// Blocks are set apart by one empty line, however many tags meet there: "<div><p>open<div>still"
// gives "open", an empty line and "still". Table cells are parted by a blank and rows by a line
// break, and blanks inside "pre" survive. The input is UTF-8 already, so a charset named in a meta
// tag must not cause a second conversion. A comment vanishes without leaving a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToPlainTextTable,
    testing::Values(HtmlCase{"Fragment", "just <b>bold</b> text", "just bold text"},
                    HtmlCase{"TableCells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
                             "a b\nc"},
                    HtmlCase{"Preformatted", "<pre>  two\n  lines</pre>after", "  two\n  lines\n\nafter"},
                    HtmlCase{"NamedAndNumericEntities", "&copy; &euro;&#x41;&#66;", "© €AB"},
                    HtmlCase{"MetaCharsetIgnored", "<meta charset=\"windows-1251\"><p>Привет</p>", "Привет"},
                    HtmlCase{"UnclosedTags", "<div><p>open<div>still", "open\n\nstill"},
                    HtmlCase{"CommentsDropped", "a<!-- hidden -->b", "ab"}, HtmlCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<HtmlCase>& info) { return std::string(info.param.title); });

// The header and first 20 lines of each committed message, as "TOP n 20" returns them: the
// fields read as the message record reads them, and the bodies whose charset matters decoded.
TEST(PreviewMessage, FixtureMailAsTopReturnsIt) {
    // Expected bodies for some of the messages only; a file not listed here still has its sender,
    // its subject and its valid UTF-8 checked.
    const std::map<std::string, std::string> bodies = {
        {"windows-1251.eml", "Добрый день! Отчёт во вложении."},
        {"koi8-r.eml", "Счёт приложен."},
        {"iso-2022-jp.eml", "こんにちは。会議は明日です。"},
        {"raw-windows-1251.eml", "Текст."},
        {"folded-headers.eml", "See the figures below."},
        {"bodiless.eml", ""},
        {"empty-body.eml", ""},
    };
    for (const FixtureMail& mail : kFixtureMail) {
        SCOPED_TRACE(mail.file);
        // Binary mode leaves the bytes as committed. The loop below needs LF line ends in these
        // files: with CRLF the blank line would read as "\r", never be empty, and the header would
        // not be seen to end.
        std::ifstream file(std::string(BRISVEL_FIXTURE_MAIL_DIR) + "/" + mail.file, std::ios::binary);
        ASSERT_TRUE(file);
        std::string top;
        std::string line;
        // Minus one while still in the header. The empty line that ends it makes the count 0, and
        // each later line, empty or not, adds one, so reading stops once 20 body lines have been
        // taken.
        int bodyLines = -1;
        while (bodyLines < 20 && std::getline(file, line)) {
            // Puts back the line end that getline removed, in the CRLF form a POP3 server sends.
            top += line + "\r\n";
            if (bodyLines >= 0 || line.empty()) {
                ++bodyLines;
            }
        }
        const MessagePreview preview = PreviewMessage(top, 1000);
        // Stops here if there are no fields, since the next check reads the first one.
        ASSERT_FALSE(preview.fields.empty());
        EXPECT_EQ(preview.fields[0], (std::pair<std::string, std::string>{"From", mail.fromText}));
        const auto subject = std::find_if(preview.fields.begin(), preview.fields.end(),
                                          [](const auto& field) { return field.first == "Subject"; });
        // A message listed with an empty subject is let through without a check, whether its
        // preview has a Subject field or not.
        if (*mail.subject != '\0') {
            ASSERT_NE(subject, preview.fields.end());
            EXPECT_EQ(subject->second, mail.subject);
        }
        // Holds for the messages without a body too: they count as text whose content is empty.
        EXPECT_TRUE(preview.isText);
        EXPECT_TRUE(IsUtf8(preview.text));
        if (const auto body = bodies.find(mail.file); body != bodies.end()) {
            EXPECT_EQ(preview.text, body->second);
        }
    }
}

// The preview runs on a worker thread: the first calls, from several threads at once, set the
// libraries up once and agree with each other.
TEST(PreviewMessage, SeveralThreadsAtOnce) {
    const std::vector<std::string> messages = {kAlternative, kHtmlOnly, kMixedWithAttachment, kCutBase64};
    // Sized before any thread starts, and each thread appends only to its own entry. That keeps
    // the references in the lambdas valid and makes a lock needless.
    std::vector<std::vector<MessagePreview>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // The threads only collect; comparing waits until they are joined, so a difference is
        // reported from the test's own thread. Twenty rounds over four messages give 80 previews
        // each.
        threads.emplace_back([&messages, &result] {
            for (int round = 0; round < 20; ++round) {
                for (const std::string& message : messages) {
                    result.push_back(PreviewMessage(message, 1));
                }
            }
        });
    }
    // All threads have to be finished before their results are read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        // Sizes are compared first, as the loop uses one index for both vectors.
        ASSERT_EQ(result.size(), results[0].size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i].text, results[0][i].text);
            EXPECT_EQ(result[i].fields, results[0][i].fields);
        }
    }
    // Agreement among the threads alone could mean that all are wrong in the same way, so one
    // result is held against a call made on this thread. Index 1 is the HTML message of the first
    // round.
    EXPECT_EQ(results[0][1].text, PreviewMessage(kHtmlOnly, 1).text);
}

// ---- the bounds of what the preview window gets ------------------------------------------------

using brisvel::FitPreviewText;
using brisvel::kPreviewMaxBytes;
using brisvel::kPreviewMaxLine;
using brisvel::kPreviewMaxLines;
using brisvel::kPreviewNoticeLines;
using brisvel::kPreviewNoticeRoom;

// Builds long inputs from units of any length. The size in bytes is that of the unit times the
// count, so ten "Ж" at two bytes each are 20 bytes.
std::string Repeated(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// The lengths of the lines, in characters (UTF-8 sequences).
std::vector<std::size_t> LineLengths(const std::string& text) {
    // Starts with one line of length zero, so an empty text has one line and a text ending in a
    // line break has an empty last one. "Ж\nab" gives 1 and 2.
    std::vector<std::size_t> lengths{0};
    for (const char c : text) {
        if (c == '\n') {
            lengths.push_back(0);
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // Reached for bytes that do not continue a character, so a two-byte letter counts
            // once. A stray 0xFF is no continuation byte either and counts as one character.
            ++lengths.back();
        }
    }
    return lengths;
}

struct FitCase {
    const char* title;
    std::string text;
    // The line breaks that fitting inserts count towards this limit as well.
    std::size_t maxBytes;
    std::size_t maxLines;
    // How many characters already stand on the first line in front of the text, such as a field
    // name; they shorten that line only.
    std::size_t column;
    std::vector<std::size_t> lines; // the line lengths after fitting
    bool cut;
};

class FitPreviewTextTable : public testing::TestWithParam<FitCase> {};

// Checks the lengths rather than the text itself, then makes sure that the content was kept up to
// the cut.
TEST_P(FitPreviewTextTable, BreaksAndCuts) {
    const FitCase& c = GetParam();
    // FitPreviewText changes its argument in place and returns whether it cut something, so the
    // case keeps the untouched original for the comparison below.
    std::string text = c.text;
    EXPECT_EQ(FitPreviewText(text, c.maxBytes, c.maxLines, c.column), c.cut);
    EXPECT_EQ(LineLengths(text), c.lines);
    EXPECT_LE(text.size(), c.maxBytes);
    // Valid input must stay valid, which rules out a cut inside a character. Input that was broken
    // from the start may stay broken.
    EXPECT_TRUE(IsUtf8(text) || !IsUtf8(c.text));
    // Nothing but line breaks is added or taken away before the cut.
    std::string unbroken = text;
    std::string original = c.text;
    // Blanks go too, because a break may take the place of one: 900 letters, a blank and 300 more
    // become lines of 900 and 300 with the blank gone. The same is done to the original so that
    // both sides compare alike.
    std::erase_if(unbroken, [](char ch) { return ch == '\n' || ch == ' '; });
    std::erase_if(original, [](char ch) { return ch == '\n' || ch == ' '; });
    // A prefix and not equality, since a cut drops the end.
    EXPECT_TRUE(original.starts_with(unbroken));
}

// Lines break at 1000 characters, at the last blank if there is one. With 9 columns taken, 1000
// letters become 991 and 9. Seven bytes hold three "Ж", as a fourth would need eight.
// "HardBreakCountsAsAByte" needs 1000 letters, a break and one more letter, 1002 bytes with 1001
// allowed, so the rest goes and no break is left dangling at the end. With no lines allowed the
// text becomes empty, which still measures as one line of length zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitPreviewTextTable,
    testing::Values(
        FitCase{"FitsAsItIs", "one\ntwo", 100, 10, 0, {3, 3}, false},
        FitCase{
            "RunWithoutBlankBrokenEvery1000", std::string(2500, 'x'), 10000, 10, 0, {1000, 1000, 500}, false},
        FitCase{"RunBrokenAtItsLastBlank",
                std::string(900, 'a') + " " + std::string(300, 'b'),
                10000,
                10,
                0,
                {900, 300},
                false},
        FitCase{"ExactlyOneLine",
                std::string(1000, 'x') + "\n" + std::string(1000, 'y'),
                10000,
                10,
                0,
                {1000, 1000},
                false},
        FitCase{"ColumnCountsTowardsTheFirstLine", std::string(1000, 'x'), 10000, 10, 9, {991, 9}, false},
        FitCase{"LettersNotBytes", Repeated("Ж", 1500), 10000, 10, 0, {1000, 500}, false},
        FitCase{"CutAtAWholeCharacter", Repeated("Ж", 10), 7, 10, 0, {3}, true},
        FitCase{"CutAtTheLineCount", "a\nb\nc\nd", 100, 3, 0, {1, 1, 1}, true},
        FitCase{"CutWhereABreakWouldExceedTheLines", std::string(1500, 'x'), 10000, 1, 0, {1000}, true},
        FitCase{"HardBreakCountsAsAByte", std::string(1001, 'x'), 1001, 10, 0, {1000}, true},
        FitCase{"StrayByteIsOneCharacter", std::string(1001, '\xff'), 10000, 10, 0, {1000, 1}, false},
        FitCase{"NoLinesAllowed", "x", 10, 0, 0, {0}, true}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.title); });

// The text as the preview window composes it.
std::string Composed(const MessagePreview& preview) {
    std::string text;
    for (const auto& [name, value] : preview.fields) {
        // The name and its ": " share the value's first line. For "Subject: " that is 9
        // characters, which leaves 991 of the 1000 for the value.
        text += name + ": " + value + "\n";
    }
    // An empty line parts the fields from the text, and it counts towards the limits like the
    // others.
    return text + "\n" + preview.text;
}

// Measures the composed text because the bounds hold for fields and body together; either one
// could fit alone and still exceed them with the other. Any change to how the window composes its
// text has to be repeated in Composed, or this measures something that is not shown.
void ExpectWithinBounds(const MessagePreview& preview) {
    const std::string text = Composed(preview);
    // Bytes and lines are held below the full limits by the share reserved for a notice, so that
    // one can be added without going over.
    EXPECT_LE(text.size(), kPreviewMaxBytes - kPreviewNoticeRoom);
    const std::vector<std::size_t> lines = LineLengths(text);
    EXPECT_LE(lines.size(), kPreviewMaxLines - kPreviewNoticeLines);
    // LineLengths returns at least one entry, so there is a largest one to read.
    EXPECT_LE(*std::max_element(lines.begin(), lines.end()), kPreviewMaxLine);
    EXPECT_TRUE(IsUtf8(text));
}

// What a server that ignores the line count of "TOP n 20", or writes an endless field, can send:
// the preview keeps within the bounds, says it cut, and a cut never splits a character (an 8-bit
// text cut in a character would be read as Windows-1251 as a whole).
struct BoundCase {
    const char* title;
    std::string raw;
    // Only the start is given, since where the text ends depends on the limits, which this test
    // checks by measuring.
    std::string textStart;
    std::string subjectStart;
};

class PreviewBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(PreviewBounds, KeepsWithinThem) {
    // CRLF input is longer than LF input, so the cut falls at another place; both have to keep the
    // bounds and begin alike.
    for (const std::string& raw : {GetParam().raw, WithCrLf(GetParam().raw)}) {
        const MessagePreview preview = PreviewMessage(raw, -1);
        ExpectWithinBounds(preview);
        // Each case in this table is too large somewhere, in a field or in the body, and a
        // shortened field has to set the flag just as a shortened body does.
        EXPECT_TRUE(preview.cut);
        EXPECT_THAT(preview.text, testing::StartsWith(GetParam().textStart));
        const auto subject = std::find_if(preview.fields.begin(), preview.fields.end(),
                                          [](const auto& field) { return field.first == "Subject"; });
        ASSERT_NE(subject, preview.fields.end());
        EXPECT_THAT(subject->second, testing::StartsWith(GetParam().subjectStart));
        // A single field has its own limit, in bytes and with inserted line breaks included, so an
        // endless subject cannot use up the room of the body.
        EXPECT_LE(subject->second.size(), 4096u);
    }
}

// Each input floods one stage. The 300000 letter subject must still leave room for "body". The
// 8-bit body is 700000 units of three bytes, about 2.1 MB, and a cut inside a "Ж" would show at
// the very start, as everything would then read as Windows-1251. After 50000 Received fields the
// Content-Type must still be found, or the text would begin with "<p>" instead of the letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewBounds,
    testing::Values(
        BoundCase{"QuotedPrintableLine",
                  "Subject: s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                  "quoted-printable\n\n" +
                      Repeated("=D0=96", 100000) + "\n",
                  Repeated("Ж", 1000) + "\n" + Repeated("Ж", 1000), "s"},
        BoundCase{"UnbrokenSubject", "Subject: " + std::string(300000, 's') + "\n\nbody\n", "body",
                  std::string(991, 's') + "\n" + std::string(1000, 's')},
        BoundCase{"EightBitSubjectLongerThanItsRawShare", "Subject: " + Repeated("Ж", 40000) + "\n\nbody\n",
                  "body", Repeated("Ж", 991)},
        BoundCase{"FoldedSubjectOfManyEncodedWords",
                  "Subject: " + Repeated("=?UTF-8?B?0JbQltCW0JY=?=\n ", 20000) + "x\n\nbody\n", "body",
                  "ЖЖЖЖЖЖЖЖ"},
        BoundCase{"EightBitBodyBeyondWhatIsRead", "Subject: s\n\n" + Repeated("Ж ", 700000), "Ж Ж Ж", "s"},
        BoundCase{"ManyShortLines", "Subject: s\n\n" + Repeated("x\n", 5000), "x\nx\nx\n", "s"},
        BoundCase{"HtmlOfManyLineBreaks",
                  "Subject: s\nContent-Type: text/html\n\n" + Repeated("a<br>", 100000), "a\na\n", "s"},
        BoundCase{"StructureFieldsAfterAFloodOfOthers",
                  "Subject: s\n" + Repeated("Received: from somewhere by elsewhere\n", 50000) +
                      "Content-Type: text/html\n\n<p>" + std::string(100000, 'h') + "</p>\n",
                  std::string(1000, 'h') + "\n", "s"}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.title); });

// Deep nesting costs no stack, in the parts and in the HTML.
TEST(PreviewMessage, DeepNestingEndsWell) {
    // Each of the 200 levels opens a multipart and at once the next one inside it, and none is
    // ever closed.
    std::string raw;
    for (int i = 0; i < 200; ++i) {
        raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
               std::to_string(i) + "\n";
    }
    raw += "Content-Type: text/plain\n\ndeep\n";
    const MessagePreview preview = PreviewMessage(raw, -1);
    // Only valid UTF-8 is asked for, not the word "deep", so the preview is free to stop looking
    // at some depth.
    EXPECT_TRUE(IsUtf8(preview.text));

    // The same for the converter: 20000 open elements, none closed, with text at the very bottom.
    std::string html;
    for (int i = 0; i < 20000; ++i) {
        html += "<div>";
    }
    html += "inside";
    // Returning at all is the main point here; a conversion that called itself once per level
    // could run out of stack before it got this far.
    EXPECT_TRUE(IsUtf8(brisvel::HtmlToPlainText(html)));
}

} // namespace
