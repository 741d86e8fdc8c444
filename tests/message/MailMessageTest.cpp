/*
 * Checks how a MailMessage turns raw header lines into fields, and how its priority, date and
 * clearing rules behave. Table cases append lines to rawHeaders, call ApplyHeaders, flatten the
 * record through Fields into a map of texts and compare that with EmptyFields plus the differences
 * the case lists. Because the whole map is compared, a header that leaks into a field the case
 * does not mention fails as well. Applied dates depend on the local time zone, so a ScopedTimeZone
 * is set up before ApplyHeaders runs. The other tests look at ParsePriority, construction, Clear,
 * UseNowForDate and HasWrittenDate.
 */
#include "message/MailMessage.h"
#include "message/DateTime.h"
#include "tests/message/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace brisvel;

namespace {

std::string Joined(const EmailAddressList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        out += (i > 0 ? "|" : "") + list.Items(i).Text();
    }
    return out;
}

// Same form for plain strings, which Fields needs for the newsgroups, so that both kinds of list
// compare as one text.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += (i > 0 ? "|" : "") + lines[i];
    }
    return out;
}

// Every field that header application writes, as text, so that a case lists only what it
// expects to differ from an empty record.
std::map<std::string, std::string> Fields(const MailMessage& m) {
    // The sender is split into name and address so that a case can tell a wrong split from a wrong
    // decoding. The priority is written as a number because ApplyHeaders can leave values such as
    // 255 that a name could not express. No case lists CharSet or BccList, so each one also proves
    // that these two stay as they were.
    return {{"ContentType", m.contentType},
            {"ContentTransferEncoding", m.contentTransferEncoding},
            {"Subject", m.subject},
            {"From.Name", m.from.name},
            {"From.Address", m.from.address},
            {"MessageId", m.messageId},
            {"NewsGroups", Joined(m.newsGroups)},
            {"Recipients", Joined(m.recipients)},
            {"CCList", Joined(m.ccList)},
            {"Organization", m.organization},
            {"ReceiptRecipient", m.receiptRecipient.Text()},
            {"References", m.references},
            {"ReplyTo", Joined(m.replyTo)},
            {"Date", FormatDateTime("dd.mm.yyyy hh:mm:ss", m.date)},
            {"Sender", m.sender.Text()},
            {"Priority", std::to_string(static_cast<int>(m.priority))},
            {"CharSet", m.charSet},
            {"BccList", Joined(m.bccList)}};
}

// What a record looks like after ApplyHeaders found nothing to use, not what a new one looks like.
// The date text holds only while the zone is three hours ahead of UTC, so a test using this has to
// run under such a zone.
std::map<std::string, std::string> EmptyFields() {
    auto fields = Fields(MailMessage());
    fields["Date"] = "30.12.1899 03:00:00"; // the empty date text, moved to +3 hours
    return fields;
}

// Each string becomes one raw line, continuation lines included, so a folded header goes in as two
// entries and joining them is left to ApplyHeaders.
void AddLines(MailMessage& m, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        m.rawHeaders.Add(line);
    }
}

struct ApplyCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* title;
    std::vector<std::string> lines;
    std::map<std::string, std::string> expected; // fields other than those of an empty record
};

class ApplyHeaders : public testing::TestWithParam<ApplyCase> {};

// Starts from the empty record's texts and overwrites just the listed ones, so a case with an
// empty map states that its headers have no effect at all.
TEST_P(ApplyHeaders, FillsFieldsFromFirstHeaderOfEachName) {
    const ApplyCase& c = GetParam();
    // Has to outlive ApplyHeaders, which moves dates to local time: 13:45:10 +0000 in the
    // "Typical" case is expected as 16:45:10.
    const ScopedTimeZone tz("Europe/Moscow");
    MailMessage m;
    AddLines(m, c.lines);
    m.ApplyHeaders();
    auto expected = EmptyFields();
    for (const auto& [field, value] : c.expected) {
        // Without this check a misspelt field name in a case would quietly add a new key to the
        // map, and the failure would show up only as a puzzling difference between two maps.
        ASSERT_TRUE(expected.count(field)) << field;
        expected[field] = value;
    }
    EXPECT_EQ(Fields(m), expected);
    // Unfolding and decoding must work on copies: the raw lines stay exactly as added, folds and
    // encoded words included.
    EXPECT_EQ(m.rawHeaders.Lines(), c.lines);
    EXPECT_TRUE(m.body.empty());
    EXPECT_EQ(m.extraHeaders.Count(), 0);
}

// The cases pin rules that are easy to lose. Subject and the names in From, To and Cc are decoded,
// while Reply-To and Sender keep their encoded words. A receipt address comes from
// Disposition-Notification-To and falls back to Return-Receipt-To when the first is missing or
// yields no address, as "<>" does. Priority is used before X-Priority whatever their order, unless
// its value is empty. Folded lines join with one blank, except inside an encoded word: "Caf" and "
// =C3=A9" give "Café". The instantiated suite is named "Cases/ApplyHeaders", which keeps it apart
// from the plain tests of suite ApplyHeaders.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyHeaders,
    testing::Values(
        ApplyCase{"EmptyBlock", {}, {}},
        ApplyCase{"Typical",
                  {"Return-Path: <a@x.org>", "Date: Mon, 05 Jan 2004 13:45:10 +0000", "From: Ann <a@x.org>",
                   "To: b@y.org, \"Smith, C\" <c@z.org>", "Cc: d@w.org", "Subject: Hello there",
                   "Message-ID: <123@x.org>", "Content-Type: text/plain;", "\tcharset=\"koi8-r\"",
                   "Content-Transfer-Encoding: 8bit", "Organization: ACME", "References: <1@x> <2@x>",
                   "Newsgroups: comp.lang.c++, alt.test", "X-Mailer: something"},
                  {{"Date", "05.01.2004 16:45:10"},
                   {"From.Name", "Ann"},
                   {"From.Address", "a@x.org"},
                   {"Recipients", "b@y.org|Smith, C <c@z.org>"},
                   {"CCList", "d@w.org"},
                   {"Subject", "Hello there"},
                   {"MessageId", "<123@x.org>"},
                   {"ContentType", "text/plain; charset=\"koi8-r\""},
                   {"ContentTransferEncoding", "8bit"},
                   {"Organization", "ACME"},
                   {"References", "<1@x> <2@x>"},
                   {"NewsGroups", "comp.lang.c++|alt.test"}}},
        ApplyCase{"FirstHeaderWins",
                  {"Subject: one", "From: a@x", "To: t1@x", "Date: 05 Jan 2004 00:00:00 +0300",
                   "Subject: two", "From: b@x", "To: t2@x", "Date: 06 Jan 2004 00:00:00 +0300",
                   "Message-Id: <1>", "Message-Id: <2>"},
                  {{"Subject", "one"},
                   {"From.Address", "a@x"},
                   {"Recipients", "t1@x"},
                   {"Date", "05.01.2004 00:00:00"},
                   {"MessageId", "<1>"}}},
        ApplyCase{"NameCaseDoesNotMatter",
                  {"MESSAGE-ID: <Abc@X>", "subject: s"},
                  {{"MessageId", "<Abc@X>"}, {"Subject", "s"}}},
        ApplyCase{"ReceiptFromDispositionFirst",
                  {"Return-Receipt-To: r@x", "Disposition-Notification-To: Dee <d@x>"},
                  {{"ReceiptRecipient", "Dee <d@x>"}}},
        ApplyCase{
            "ReceiptFromReturnReceiptWhenMissing", {"Return-Receipt-To: r@x"}, {{"ReceiptRecipient", "r@x"}}},
        ApplyCase{"ReceiptFromReturnReceiptWhenEmptyValue",
                  {"Disposition-Notification-To: <>", "Return-Receipt-To: r@x"},
                  {{"ReceiptRecipient", "r@x"}}},
        ApplyCase{"ReceiptStaysEmpty", {"Disposition-Notification-To: x>", "Return-Receipt-To:"}, {}},
        ApplyCase{"PriorityUrgent", {"Priority: urgent"}, {{"Priority", "1"}}},
        ApplyCase{"PriorityNonUrgentIsUrgent", {"Priority: non-urgent"}, {{"Priority", "1"}}},
        ApplyCase{"PriorityNonPriority", {"Priority: Non-Priority"}, {{"Priority", "3"}}},
        ApplyCase{"XPriorityWithComment", {"X-Priority: 1 (Highest)"}, {{"Priority", "0"}}},
        ApplyCase{"XPriorityCommentWithoutBlank", {"X-Priority: 1(Highest)"}, {{"Priority", "2"}}},
        ApplyCase{"XPriorityLowest", {"X-Priority: 5"}, {{"Priority", "4"}}},
        ApplyCase{"EmptyPriorityFallsBack", {"Priority:", "X-Priority: 2"}, {{"Priority", "1"}}},
        ApplyCase{"PriorityWinsOverXPriority", {"X-Priority: 1", "Priority: normal"}, {{"Priority", "2"}}},
        ApplyCase{"PriorityZeroLeaves255", {"X-Priority: 0"}, {{"Priority", "255"}}},
        ApplyCase{"PrioritySixLeavesFive", {"X-Priority: 6"}, {{"Priority", "5"}}},
        ApplyCase{"PriorityBlanksTrimmed", {"X-Priority: \t 4 \t"}, {{"Priority", "3"}}},
        ApplyCase{"DecodedWhereDue",
                  {"Subject: =?ISO-8859-1?Q?Caf=E9?=", "From: =?ISO-8859-1?Q?Ren=E9?= <r@x>",
                   "To: =?ISO-8859-1?Q?T=E9a?= <t@x>, u@y", "Cc: c@x (=?ISO-8859-1?B?Q+lj?=)",
                   "Reply-To: =?ISO-8859-1?Q?Ren=E9?= <r@x>", "Sender: =?ISO-8859-1?Q?Ren=E9?= <s@x>"},
                  {{"Subject", "Café"},
                   {"From.Name", "René"},
                   {"From.Address", "r@x"},
                   {"Recipients", "Téa <t@x>|u@y"},
                   {"CCList", "Céc <c@x>"},
                   {"ReplyTo", "=?ISO-8859-1?Q?Ren=E9?= <r@x>"},
                   {"Sender", "=?ISO-8859-1?Q?Ren=E9?= <s@x>"}}},
        // The address is parsed before anything is decoded, and the address itself never is.
        ApplyCase{"AddressItselfNeverDecoded",
                  {"From: =?ISO-8859-1?Q?Ren=E9_<r@x>?=", "To: <=?utf-8?q?t?=@x>"},
                  {{"From.Address", "=?ISO-8859-1?Q?Ren=E9_<r@x>?="}, {"Recipients", "=?utf-8?q?t?=@x"}}},
        ApplyCase{"EncodedNames",
                  {"From: \"=?utf-8*ru?B?0J/RgNC4?= =?UTF-8?Q?_=D0=9F?=\" <p@x.ru>",
                   "To: =?utf-8?q?J=C3=B6rg?= <j@x.de>, \"Smith, =?koi8-r?B?8NLJ?=\" <s@x>"},
                  {{"From.Name", "При П"},
                   {"From.Address", "p@x.ru"},
                   {"Recipients", "Jörg <j@x.de>|Smith, При <s@x>"}}},
        ApplyCase{"EveryCharsetDecoded",
                  {"Subject: =?koi8-r?B?8NLJ18XU?=", "From: =?utf-8?B?0J/RgNC4?= <p@x.ru>"},
                  {{"Subject", "Привет"}, {"From.Name", "При"}, {"From.Address", "p@x.ru"}}},
        ApplyCase{"RawWindows1251ToUtf8",
                  {"Subject: \xCF\xF0\xE8\xE2\xE5\xF2", "From: \xC8\xE2\xE0\xED <\xE8\xE2\xE0\xED@x.ru>"},
                  {{"Subject", "Привет"}, {"From.Name", "Иван"}, {"From.Address", "иван@x.ru"}}},
        ApplyCase{"EncodedWordFoldedInItsMiddle",
                  {"Subject: =?utf-8?q?Caf", " =C3=A9?= =?utf-8?q?_cr=C3=A8me?="},
                  {{"Subject", "Café crème"}}},
        // A word that cannot be decoded shows as sent and every later header still applies.
        ApplyCase{"MalformedWordLeavesTheRestApplied",
                  {"Subject: =?ISO-8859-1?Q?100=ZZ_sure?=", "From: =?x-none?Q?M?= <m@x>",
                   "Date: 05 Feb 2025 07:45:00 +0100", "X-Priority: 1"},
                  {{"Subject", "=?ISO-8859-1?Q?100=ZZ_sure?="},
                   {"From.Name", "=?x-none?Q?M?="},
                   {"From.Address", "m@x"},
                   {"Date", "05.02.2025 09:45:00"},
                   {"Priority", "0"}}},
        ApplyCase{"CharSetNotTakenFromContentType",
                  {"Content-Type: text/plain; charset=windows-1251"},
                  {{"ContentType", "text/plain; charset=windows-1251"}}},
        ApplyCase{"FoldedSubjectAndTo",
                  {"Subject: part one", "  part two", "To: a@x,", "\tb@y"},
                  {{"Subject", "part one part two"}, {"Recipients", "a@x|b@y"}}},
        ApplyCase{"BrokenDateIsOffsetOnly", {"Date: yesterday"}, {}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.title); });

// ApplyHeaders reads the whole of rawHeaders each time and takes the first header of a name, so
// lines added later can only fill what earlier ones left open. Subject and From keep their first
// values, while Organization, named only in the second block, is taken.
TEST(ApplyHeaders, SecondBlockWithoutClearLosesToTheFirst) {
    const ScopedTimeZone tz("UTC");
    MailMessage m;
    AddLines(m, {"Subject: first", "From: a@x"});
    m.ApplyHeaders();
    AddLines(m, {"Subject: second", "From: b@x", "Organization: Org"});
    m.ApplyHeaders();
    // Two lines from the first block and three from the second; index 2 is where the second
    // begins.
    EXPECT_EQ(m.rawHeaders.Count(), 5);
    EXPECT_EQ(m.rawHeaders[2], "Subject: second");
    EXPECT_EQ(m.subject, "first");
    EXPECT_EQ(m.from.Text(), "a@x");
    EXPECT_EQ(m.organization, "Org");
}

struct PriorityCase {
    const char* text;
    // A plain number rather than the enum, since out-of-range texts give values without a name,
    // such as 254.
    int priority;
};

class Priority : public testing::TestWithParam<PriorityCase> {};

// Tests the mapping without a message around it; the quotes in the failure text make blanks and an
// empty input visible.
TEST_P(Priority, MapsHeaderText) {
    EXPECT_EQ(static_cast<int>(ParsePriority(GetParam().text)), GetParam().priority)
        << "'" << GetParam().text << "'";
}

// A number is lowered by one and kept as one byte: "5" gives 4, "0" gives -1 and so 255, and
// 2147483647 gives 2147483646, whose low byte is 254. A text that is no number, or one too large
// like 99999999999, means normal, 2. The value ends at the first blank but not at a tab, so "1
// (Highest)" is 0 while "1\t(Highest)" is 2. Words match in either case, and "urgent" counts
// anywhere in the text, which is why "not urgent" gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, Priority,
                         testing::Values(PriorityCase{"", 2}, PriorityCase{"1", 0}, PriorityCase{"2", 1},
                                         PriorityCase{"3", 2}, PriorityCase{"4", 3}, PriorityCase{"5", 4},
                                         PriorityCase{"URGENT", 1}, PriorityCase{"not urgent", 1},
                                         PriorityCase{"non-priority", 3}, PriorityCase{"NON-PRIORITY", 3},
                                         PriorityCase{"normal", 2}, PriorityCase{"1 (Highest)", 0},
                                         PriorityCase{"1(Highest)", 2}, PriorityCase{"1\t(Highest)", 2},
                                         PriorityCase{"\x01 2 ", 1}, PriorityCase{"+1", 0},
                                         PriorityCase{"$2", 1}, PriorityCase{"0", 255}, PriorityCase{"6", 5},
                                         PriorityCase{"-1", 254}, PriorityCase{"2147483647", 254},
                                         PriorityCase{"-2147483648", 255}, PriorityCase{"99999999999", 2}));

TEST(MailMessage, DefaultsAfterConstruction) {
    BaseComponent owner;
    auto* m = new MailMessage(&owner); // owned: destroyed with its owner
    EXPECT_EQ(m->Owner(), &owner);
    EXPECT_EQ(m->priority, MessagePriority::Normal);
    EXPECT_FALSE(m->noDecode);
    EXPECT_TRUE(m->UseNowForDate());
    EXPECT_EQ(m->date, 0);
    // The address lists belong to the message itself, not to the component that owns the message.
    EXPECT_EQ(m->bccList.Owner(), m);
    EXPECT_EQ(m->ccList.Owner(), m);
    EXPECT_EQ(m->recipients.Owner(), m);
    EXPECT_EQ(m->replyTo.Owner(), m);
}

// The fields are first given values that differ from the defaults, so one of them that Clear
// passed over would show in the comparison below.
TEST(MailMessage, ClearEmptiesEveryHeaderFieldAndTheContent) {
    MailMessage m;
    m.bccList.Add().address = "b@x";
    m.ccList.Add().address = "c@x";
    m.recipients.Add().address = "r@x";
    m.replyTo.Add().address = "p@x";
    m.date = 12345.5;
    m.from.SetText("F <f@x>");
    m.receiptRecipient.SetText("R <r@x>");
    m.sender.SetText("S <s@x>");
    m.newsGroups = {"a.b"};
    m.rawHeaders.Add("Subject: x");
    m.extraHeaders.Add("X-A: 1");
    m.organization = "o";
    m.references = "r";
    m.subject = "s";
    m.contentType = "t";
    m.charSet = "c";
    m.contentTransferEncoding = "e";
    m.priority = MessagePriority::Lowest;
    m.body = {"line"};
    m.Clear();
    // Compared with a new record and not with EmptyFields: Clear sets the date to zero without any
    // move to local time.
    auto expected = Fields(MailMessage());
    EXPECT_EQ(Fields(m), expected);
    // The raw lines, the extra headers and the body are not part of Fields and need their own
    // checks.
    EXPECT_EQ(m.rawHeaders.Count(), 0);
    EXPECT_EQ(m.extraHeaders.Count(), 0);
    EXPECT_TRUE(m.body.empty());
    EXPECT_EQ(m.date, 0);
}

// The flag follows from the date: it is on exactly while the date is zero. Switching it off leaves
// a set date alone, and switching it on discards that date.
TEST(MailMessage, UseNowForDateFollowsDate) {
    MailMessage m;
    m.date = 38000.25;
    EXPECT_FALSE(m.UseNowForDate());
    m.SetUseNowForDate(false);
    EXPECT_EQ(m.date, 38000.25);
    m.SetUseNowForDate(true);
    EXPECT_EQ(m.date, 0);
    EXPECT_TRUE(m.UseNowForDate());
}

} // namespace

// The list shows an empty date cell for a message without one.
TEST(ApplyHeaders, WrittenDateOnlyWhenTheDateHeaderNamesOne) {
    // The zone matters here: at +3 hours a message without a date still ends up with a non-zero
    // one, 30.12.1899 03:00:00, so HasWrittenDate cannot be replaced by a comparison with zero.
    const ScopedTimeZone tz("Europe/Moscow");
    // An impossible day such as 45 January counts as no date, while a value that stands wholly on
    // the continuation line counts as one.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{}, false},
        {{"Date:"}, false},
        {{"Date: yesterday"}, false},
        {{"Date: Mon, 45 Jan 2025 10:00:00 +0000"}, false},
        {{"Date: Mon, 6 Jan 2025 10:00:00 +0000"}, true},
        {{"Date:", " Mon, 6 Jan 2025 10:00:00 +0000"}, true},
    };
    for (const auto& [lines, written] : cases) {
        MailMessage m;
        AddLines(m, lines);
        m.ApplyHeaders();
        // The first case has no lines, so lines[0] may be read only after the check for empty.
        EXPECT_EQ(m.HasWrittenDate(), written) << (lines.empty() ? "(none)" : lines[0]);
    }
}
