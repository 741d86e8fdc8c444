/*
 * Checks how the headers of a received message are turned into one spam verdict. Header lines go
 * through Headers() into a HeaderList, ReadSpamVerdict reads that list, and the tests compare the
 * spam flag, the name of the header that decided and the start of its value. Two kinds of evidence
 * appear in the table: marks set by a spam filter, and failed sender authentication reported by
 * the receiving server, with a filter's flag named before the latter. Separate tests cover folded
 * lines in a list that does not join them, and the cut of long values.
 */
#include "rules/SpamVerdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisvel;

namespace {

// One row of the table below. The lines are given in message order, top first, because the verdict
// depends on which header stands above which.
struct VerdictCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits and underscores alone.
    const char* title;
    std::vector<std::string> lines;
    bool spam;
    // The header that said so, and the start of its value as shown.
    const char* name = "";
    // Cases that are not spam leave this and name at their defaults, and headerName is compared
    // with that default as well.
    const char* valueStart = "";
};

// Takes lines without their line breaks. A line that starts with a blank or a tab continues the
// header above it, so it must directly follow the line it belongs to.
HeaderList Headers(const std::vector<std::string>& lines) {
    HeaderList headers;
    headers.Assign(lines);
    return headers;
}

// Registered with the instantiation's prefix as Headers/Verdict, which keeps it apart from the
// plain tests of the suite Verdict further down. GoogleTest fails tests that share a suite name
// but use different fixture classes.
class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, ReadsTheReceivingServersMarks) {
    const VerdictCase& c = GetParam();
    // A filter's mark is judged by the first word of its value, in any case: "YES,score=9.0"
    // counts, while "yesterday" and "No, hits=1.0 tests=Yes" do not. Where a header name occurs
    // twice, the upper one decides, so NO above YES is not spam.
    const SpamVerdict verdict = ReadSpamVerdict(Headers(c.lines));
    EXPECT_EQ(verdict.spam, c.spam);
    // The name keeps the spelling used in the message, such as x-spam-status. When several headers
    // decide together, the first one with a failure is named: in the milter case that is the
    // dkim=fail header, not the dmarc=none header above it.
    EXPECT_EQ(verdict.headerName, c.name);
    // Compares as many bytes as valueStart has. The value is already unfolded here, with a single
    // blank where a line break and its indentation stood, so expected text may run across two
    // input lines. Starting at 0, substr does not throw on a value shorter than expected.
    EXPECT_EQ(verdict.headerValue.substr(0, std::string(c.valueStart).size()), c.valueStart);
}

// Just the first line of the header, with the server id. Each case appends its own folded results,
// the failing ones too.
const std::string kGmailPass = "Authentication-Results: mx.google.com;";
// One header folded over two lines, so a case has to take both elements, in this order.
const std::vector<std::string> kReceived = {"Received: from mail.example.com (mail.example.com. [192.0.2.1])",
                                            "        by mx.google.com with ESMTPS id a1si123;"};

// A dmarc=fail is enough by itself. Otherwise spf=fail has to come with a failed DKIM signature
// and no passing one: softfail, dkim=none or a second signature that passes leaves the message
// unmarked. Results from several headers are combined if the server id is the same, leaving aside
// case and a version after it, as in "MX.Example.NET" and "mx.example.net 1". A Received line
// above the first results header changes nothing, but results below a later Received line no
// longer count.
INSTANTIATE_TEST_SUITE_P(
    Headers, Verdict,
    testing::Values(
        VerdictCase{"NoFilterHeaders", {"From: a@example.org", "Subject: hi"}, false},
        // SpamAssassin
        VerdictCase{"SpamAssassinFlag",
                    {"X-Spam-Checker-Version: SpamAssassin 3.4.6 (2021-04-09) on mx.example.net",
                     "X-Spam-Flag: YES", "X-Spam-Level: *******",
                     "X-Spam-Status: Yes, score=7.1 required=5.0 tests=BAYES_99,HTML_MESSAGE,",
                     "\tRDNS_NONE,URIBL_BLACK autolearn=no autolearn_force=no version=3.4.6"},
                    true,
                    "X-Spam-Flag",
                    "YES"},
        VerdictCase{"SpamAssassinStatusAloneFoldedAndCollapsed",
                    {"X-Spam-Status: Yes, score=7.1 required=5.0 tests=BAYES_99,HTML_MESSAGE,",
                     "\tRDNS_NONE,URIBL_BLACK autolearn=no"},
                    true,
                    "X-Spam-Status",
                    "Yes, score=7.1 required=5.0 tests=BAYES_99,HTML_MESSAGE, RDNS_NONE,URIBL_BLACK"},
        VerdictCase{"SpamAssassinHam",
                    {"X-Spam-Flag: NO",
                     "X-Spam-Status: No, score=-0.1 required=5.0 tests=DKIM_SIGNED,DKIM_VALID autolearn=ham"},
                    false},
        VerdictCase{"StatusWordInAnyCaseButNotInsideAnother",
                    {"x-spam-status: YES,score=9.0", "X-Spam-Flag: yesterday"},
                    true,
                    "x-spam-status",
                    "YES"},
        VerdictCase{"StatusNotFirstWord", {"X-Spam-Status: No, hits=1.0 tests=Yes"}, false},
        // The first header of a name counts: a filter replaced the forged one above it.
        VerdictCase{"FirstFlagCounts", {"X-Spam-Flag: NO", "X-Spam-Flag: YES"}, false},
        // Rspamd
        VerdictCase{"RspamdAddHeader",
                    {"X-Spamd-Result: default: False [6.50 / 15.00]; BAYES_SPAM(5.10)[99.99%]",
                     "X-Rspamd-Action: add header", "X-Spamd-Bar: ++++++", "X-Spam: Yes"},
                    true,
                    "X-Spam",
                    "Yes"},
        VerdictCase{"RspamdResultAloneSaysNothing",
                    {"X-Spamd-Result: default: True [16.00 / 15.00]", "X-Spam: No"},
                    false},
        // Gmail-style
        VerdictCase{"GmailAllPass",
                    {kReceived[0], kReceived[1], "Received-SPF: pass (google.com: domain of b@example.com)",
                     kGmailPass, "       dkim=pass header.i=@example.com header.s=s1 header.b=AbCd;",
                     "       spf=pass (google.com: domain of b@example.com designates 192.0.2.1 as permitted "
                     "sender) smtp.mailfrom=b@example.com;",
                     "       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=example.com"},
                    false},
        VerdictCase{"GmailDmarcFail",
                    {kReceived[0], kReceived[1], kGmailPass,
                     "       spf=pass (google.com: domain of b@example.com designates 192.0.2.1 as permitted "
                     "sender) smtp.mailfrom=b@example.com;",
                     "       dmarc=fail (p=NONE sp=NONE dis=NONE) header.from=paypal.com"},
                    true,
                    "Authentication-Results",
                    "mx.google.com; spf=pass (google.com"},
        VerdictCase{"GmailSpfAndDkimFail",
                    {kGmailPass, "       dkim=fail header.i=@example.com header.s=s1 header.b=AbCd;",
                     "       spf=fail (google.com: domain of b@example.com does not designate 203.0.113.5 as "
                     "permitted sender) smtp.mailfrom=b@example.com"},
                    true,
                    "Authentication-Results",
                    "mx.google.com; dkim=fail"},
        VerdictCase{"SoftfailIsNotAFailure",
                    {kGmailPass, "       dkim=fail header.i=@example.com;",
                     "       spf=softfail (google.com: domain of transitioning b@example.com) "
                     "smtp.mailfrom=b@example.com"},
                    false},
        VerdictCase{"SpfFailWithoutDkimSignature",
                    {"Authentication-Results: mx.example.net; dkim=none; spf=fail smtp.mailfrom=x.example"},
                    false},
        VerdictCase{"OneOfTwoDkimSignaturesPasses",
                    {"Authentication-Results: mx.example.net; dkim=fail header.d=old.example;",
                     " dkim=pass header.d=example.com; spf=fail smtp.mailfrom=example.com"},
                    false},
        // Microsoft-style: no server id, results packed without blanks.
        VerdictCase{"MicrosoftDmarcFail",
                    {"Authentication-Results: spf=fail (sender IP is 203.0.113.5)",
                     " smtp.mailfrom=example.com; dkim=none (message not signed)",
                     " header.d=none;dmarc=fail action=none header.from=example.com;compauth=fail",
                     " reason=001",
                     "Received: from EUR05-DB8-obe.outbound.protection.outlook.com (40.107.1.1)"},
                    true,
                    "Authentication-Results",
                    "spf=fail (sender IP is 203.0.113.5) smtp.mailfrom"},
        VerdictCase{"MicrosoftPassAndBestGuess",
                    {"Authentication-Results: spf=pass (sender IP is 40.107.1.1)",
                     " smtp.mailfrom=contoso.com; dkim=pass (signature was verified)",
                     " header.d=contoso.com;dmarc=bestguesspass action=none",
                     " header.from=contoso.com;compauth=pass reason=109"},
                    false},
        VerdictCase{"MicrosoftOriginalResultsDoNotCount",
                    {"Authentication-Results: spf=pass smtp.mailfrom=contoso.com; dmarc=pass",
                     "Authentication-Results-Original: mx.example; dmarc=fail header.from=contoso.com"},
                    false},
        // Which lines count.
        VerdictCase{"ForgedBelowReceivedDoesNotCount",
                    {"Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=a.example; dmarc=pass",
                     "Received: from submit.a.example by relay.a.example",
                     "Authentication-Results: mx.example.net; dmarc=fail header.from=a.example"},
                    false},
        VerdictCase{"OtherServerIdDoesNotCount",
                    {"Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=a.example",
                     "Authentication-Results: evil.example; dmarc=fail header.from=a.example"},
                    false},
        VerdictCase{
            "MilterHeadersOfOneServerTogether",
            {"Authentication-Results: MX.Example.NET; dmarc=none header.from=a.example",
             "DKIM-Filter: OpenDKIM Filter v2.11.0 mx.example.net 4Bx1",
             "Authentication-Results: mx.example.net; dkim=fail reason=\"signature verification failed\"",
             "Authentication-Results: mx.example.net 1; spf=fail smtp.mailfrom=a.example",
             "Received: from a.example"},
            true,
            "Authentication-Results",
            "mx.example.net; dkim=fail"},
        VerdictCase{"ResultsInAnyCaseWithVersionedMethod",
                    {"Authentication-Results: mx.example.net; DMARC/1=FAIL header.from=a.example"},
                    true,
                    "Authentication-Results",
                    "mx.example.net; DMARC/1=FAIL"},
        VerdictCase{"FailuresInCommentsOrQuotesDoNotCount",
                    {"Authentication-Results: mx.example.net; spf=pass (dmarc=fail; (dkim=fail)) "
                     "smtp.mailfrom=a.example;",
                     " dkim=pass header.b=\"ab;dmarc=fail\"; dmarc=pass (\\) dmarc=fail)"},
                    false},
        VerdictCase{"NoneResult", {"Authentication-Results: mx.example.net; none"}, false},
        // Order: the filter's own flag is named first.
        VerdictCase{"FlagBeforeResults",
                    {"Authentication-Results: mx.example.net; dmarc=fail", "X-Spam-Flag: YES"},
                    true,
                    "X-Spam-Flag",
                    "YES"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.title); });

TEST(Verdict, ReadsFoldedLinesWhateverTheListSays) {
    HeaderList headers =
        Headers({"Authentication-Results: mx.example.net;", "  dmarc=fail header.from=a.example"});
    // With joining off, a reader that relied on this setting would see the value end at
    // "mx.example.net;" and miss the dmarc=fail on the second line. The verdict therefore has to
    // unfold the header itself.
    headers.joinContinuations = false;
    EXPECT_TRUE(ReadSpamVerdict(headers).spam);
}

TEST(Verdict, ValueIsCutBeforeALetterItWouldSplitAndWithoutABlankAtTheEnd) {
    // 199 bytes, then a two-byte Cyrillic letter across the limit.
    const std::string value = "Yes, " + std::string(194, 'x') + "\xD0\xAF" + "tail";
    // "Yes, " and 194 letters make 199 bytes, so the limit of 200 falls between the two bytes of
    // the Cyrillic letter. The blank after the header's colon is not counted.
    const SpamVerdict verdict = ReadSpamVerdict(Headers({"X-Spam-Status: " + value}));
    EXPECT_TRUE(verdict.valueCut);
    // The cut steps back to 199 bytes, because keeping the 200th would leave half a letter and so
    // invalid UTF-8.
    EXPECT_EQ(verdict.headerValue, value.substr(0, 199));

    // Exactly 200 bytes still fit and are not marked as cut. This input itself ends with the first
    // byte of the letter, which stays, since stepping back belongs to the cutting alone.
    const SpamVerdict whole = ReadSpamVerdict(Headers({"X-Spam-Status: " + value.substr(0, 200)}));
    EXPECT_FALSE(whole.valueCut);
    EXPECT_EQ(whole.headerValue.size(), 200u);

    // A blank that the cut leaves at the end goes too.
    const std::string blank = "Yes, " + std::string(194, 'x') + "\t more";
    // The tab is the 200th byte, so it would be the last one kept. Trimming it leaves the 199
    // bytes before it.
    EXPECT_EQ(ReadSpamVerdict(Headers({"X-Spam-Status: " + blank})).headerValue, blank.substr(0, 199));
}

} // namespace
