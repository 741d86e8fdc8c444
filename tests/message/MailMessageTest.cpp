#include "message/MailMessage.h"
#include "common/Exceptions.h"
#include "message/DateTime.h"
#include "tests/message/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Joined(const TEMailAddressList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        out += (i > 0 ? "|" : "") + list.Items(i).Text();
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += (i > 0 ? "|" : "") + lines[i];
    }
    return out;
}

// Every field that header application writes, as text, so that a case lists only what it
// expects to differ from an empty record.
std::map<std::string, std::string> Fields(const TMailMessage& m) {
    return {{"ContentType", m.ContentType},
            {"ContentTransferEncoding", m.ContentTransferEncoding},
            {"Subject", m.Subject},
            {"From.Name", m.From.Name},
            {"From.Address", m.From.Address},
            {"MessageId", m.MessageId},
            {"NewsGroups", Joined(m.NewsGroups)},
            {"Recipients", Joined(m.Recipients)},
            {"CCList", Joined(m.CCList)},
            {"Organization", m.Organization},
            {"ReceiptRecipient", m.ReceiptRecipient.Text()},
            {"References", m.References},
            {"ReplyTo", Joined(m.ReplyTo)},
            {"Date", FormatDateTime("dd.mm.yyyy hh:mm:ss", m.Date)},
            {"Sender", m.Sender.Text()},
            {"Priority", std::to_string(static_cast<int>(m.Priority))},
            {"CharSet", m.CharSet},
            {"BccList", Joined(m.BccList)}};
}

std::map<std::string, std::string> EmptyFields() {
    auto fields = Fields(TMailMessage());
    fields["Date"] = "30.12.1899 03:00:00"; // the empty date text, moved to +3 hours
    return fields;
}

void AddLines(TMailMessage& m, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        m.RawHeaders.Add(line);
    }
}

struct ApplyCase {
    const char* title;
    std::vector<std::string> lines;
    std::map<std::string, std::string> expected; // fields other than those of an empty record
};

class ApplyHeaders : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyHeaders, FillsFieldsFromFirstHeaderOfEachName) {
    const ApplyCase& c = GetParam();
    const ScopedTimeZone tz("Europe/Moscow");
    TMailMessage m;
    AddLines(m, c.lines);
    m.ApplyHeaders();
    auto expected = EmptyFields();
    for (const auto& [field, value] : c.expected) {
        ASSERT_TRUE(expected.count(field)) << field;
        expected[field] = value;
    }
    EXPECT_EQ(Fields(m), expected);
    EXPECT_EQ(m.RawHeaders.Lines(), c.lines);
    EXPECT_TRUE(m.Body.empty());
    EXPECT_EQ(m.ExtraHeaders.Count(), 0);
}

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
                  {"Subject: =?ISO-8859-1?Q?Caf=E9?=", "From: =?ISO-8859-1?Q?Ren=E9_<r@x>?=",
                   "To: =?ISO-8859-1?Q?t@x,_u@y?=", "Cc: =?ISO-8859-1?B?Y0B4?=",
                   "Reply-To: =?ISO-8859-1?Q?Ren=E9?= <r@x>", "Sender: =?ISO-8859-1?Q?Ren=E9?= <s@x>"},
                  {{"Subject", "Caf\xE9"},
                   {"From.Name", "Ren\xE9"},
                   {"From.Address", "r@x"},
                   {"Recipients", "t@x|u@y"},
                   {"CCList", "c@x"},
                   {"ReplyTo", "=?ISO-8859-1?Q?Ren=E9?= <r@x>"},
                   {"Sender", "=?ISO-8859-1?Q?Ren=E9?= <s@x>"}}},
        // Text after an ISO word is dropped, the address included.
        ApplyCase{"IsoWordInFromDropsTheAddress",
                  {"From: =?ISO-8859-1?Q?Ren=E9?= <r@x>"},
                  {{"From.Address", "Ren\xE9"}}},
        ApplyCase{"NonIsoWordsStayEncoded",
                  {"Subject: =?koi8-r?B?8NLJ18XU?=", "From: =?utf-8?B?0J/RgNC4?= <p@x.ru>"},
                  {{"Subject", "=?koi8-r?B?8NLJ18XU?="},
                   {"From.Name", "=?utf-8?B?0J/RgNC4?="},
                   {"From.Address", "p@x.ru"}}},
        ApplyCase{"CharSetNotTakenFromContentType",
                  {"Content-Type: text/plain; charset=windows-1251"},
                  {{"ContentType", "text/plain; charset=windows-1251"}}},
        ApplyCase{"FoldedSubjectAndTo",
                  {"Subject: part one", "  part two", "To: a@x,", "\tb@y"},
                  {{"Subject", "part one part two"}, {"Recipients", "a@x|b@y"}}},
        ApplyCase{"BrokenDateIsOffsetOnly", {"Date: yesterday"}, {}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.title); });

TEST(ApplyHeaders, SecondBlockWithoutClearLosesToTheFirst) {
    const ScopedTimeZone tz("UTC");
    TMailMessage m;
    AddLines(m, {"Subject: first", "From: a@x"});
    m.ApplyHeaders();
    AddLines(m, {"Subject: second", "From: b@x", "Organization: Org"});
    m.ApplyHeaders();
    EXPECT_EQ(m.RawHeaders.Count(), 5);
    EXPECT_EQ(m.RawHeaders[2], "Subject: second");
    EXPECT_EQ(m.Subject, "first");
    EXPECT_EQ(m.From.Text(), "a@x");
    EXPECT_EQ(m.Organization, "Org");
}

// A malformed Q word raises from its step; the earlier steps' fields hold their new values and
// the later ones keep what they had.
struct FailCase {
    const char* title;
    std::vector<std::string> lines;
    std::vector<std::string> changed; // fields set before the failure
};

class ApplyHeadersFails : public testing::TestWithParam<FailCase> {};

TEST_P(ApplyHeadersFails, StopsAtTheFailingStep) {
    const FailCase& c = GetParam();
    const ScopedTimeZone tz("UTC");
    TMailMessage m;
    AddLines(m,
             {"Content-Type: old/type", "Content-Transfer-Encoding: old", "Subject: old subject",
              "From: Old <old@x>", "Message-Id: <old>", "Newsgroups: old.group", "To: oldto@x", "Cc: oldcc@x",
              "Organization: Old", "Return-Receipt-To: oldr@x", "References: <oldref>",
              "Reply-To: oldreply@x", "Date: 05 Jan 2004 10:00:00 +0000", "Sender: olds@x", "X-Priority: 5"});
    m.ApplyHeaders();
    const auto before = Fields(m);

    m.RawHeaders.Clear();
    AddLines(m, c.lines);
    AddLines(m, {"Content-Type: new/type", "Content-Transfer-Encoding: new", "Subject: new subject",
                 "From: New <new@x>", "Message-Id: <new>", "To: newto@x", "Cc: newcc@x", "Organization: New",
                 "Date: 06 Jan 2004 11:00:00 +0000", "X-Priority: 1"});
    try {
        m.ApplyHeaders();
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'$ZZ' is not a valid integer value");
    }
    const auto after = Fields(m);
    for (const auto& [field, value] : before) {
        const bool changed = std::find(c.changed.begin(), c.changed.end(), field) != c.changed.end();
        if (changed) {
            EXPECT_NE(after.at(field), value) << field << " should have been set";
        } else {
            EXPECT_EQ(after.at(field), value) << field << " should have kept its value";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyHeadersFails,
    testing::Values(
        FailCase{"InSubject", {"Subject: =?ISO-8859-1?Q?a=ZZ?="}, {"ContentType", "ContentTransferEncoding"}},
        FailCase{"InFrom",
                 {"From: =?ISO-8859-1?Q?=ZZ?= <f@x>"},
                 {"ContentType", "ContentTransferEncoding", "Subject"}},
        FailCase{"InCc",
                 {"Cc: =?ISO-8859-1?Q?=ZZ?="},
                 {"ContentType", "ContentTransferEncoding", "Subject", "From.Name", "From.Address",
                  "MessageId", "NewsGroups", "Recipients"}}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.title); });

struct PriorityCase {
    const char* text;
    int priority;
};

class Priority : public testing::TestWithParam<PriorityCase> {};

TEST_P(Priority, MapsHeaderText) {
    EXPECT_EQ(static_cast<int>(ParsePriority(GetParam().text)), GetParam().priority)
        << "'" << GetParam().text << "'";
}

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
    TBaseComponent owner;
    auto* m = new TMailMessage(&owner); // owned: destroyed with its owner
    EXPECT_EQ(m->Owner(), &owner);
    EXPECT_EQ(m->Priority, mpNormal);
    EXPECT_FALSE(m->NoDecode);
    EXPECT_TRUE(m->UseNowForDate());
    EXPECT_EQ(m->Date, 0);
    EXPECT_EQ(m->BccList.Owner(), m);
    EXPECT_EQ(m->CCList.Owner(), m);
    EXPECT_EQ(m->Recipients.Owner(), m);
    EXPECT_EQ(m->ReplyTo.Owner(), m);
}

TEST(MailMessage, ClearEmptiesEveryHeaderFieldAndTheContent) {
    TMailMessage m;
    m.BccList.Add().Address = "b@x";
    m.CCList.Add().Address = "c@x";
    m.Recipients.Add().Address = "r@x";
    m.ReplyTo.Add().Address = "p@x";
    m.Date = 12345.5;
    m.From.SetText("F <f@x>");
    m.ReceiptRecipient.SetText("R <r@x>");
    m.Sender.SetText("S <s@x>");
    m.NewsGroups = {"a.b"};
    m.RawHeaders.Add("Subject: x");
    m.ExtraHeaders.Add("X-A: 1");
    m.Organization = "o";
    m.References = "r";
    m.Subject = "s";
    m.ContentType = "t";
    m.CharSet = "c";
    m.ContentTransferEncoding = "e";
    m.Priority = mpLowest;
    m.Body = {"line"};
    m.Clear();
    auto expected = Fields(TMailMessage());
    EXPECT_EQ(Fields(m), expected);
    EXPECT_EQ(m.RawHeaders.Count(), 0);
    EXPECT_EQ(m.ExtraHeaders.Count(), 0);
    EXPECT_TRUE(m.Body.empty());
    EXPECT_EQ(m.Date, 0);
}

TEST(MailMessage, UseNowForDateFollowsDate) {
    TMailMessage m;
    m.Date = 38000.25;
    EXPECT_FALSE(m.UseNowForDate());
    m.SetUseNowForDate(false);
    EXPECT_EQ(m.Date, 38000.25);
    m.SetUseNowForDate(true);
    EXPECT_EQ(m.Date, 0);
    EXPECT_TRUE(m.UseNowForDate());
}

} // namespace
