// Choosing the server for a login: a typed server, the provider table, SRV records, the domain.
#include "accounts/ServerChoice.h"
#include "net/NetExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brisvel;
using Records = std::map<std::string, std::vector<SrvRecord>>;

// Checks how a login's server is chosen, with the shipped provider table and lookups faked by
// function objects, so no DNS is asked. ChooseServer gets a typed server, an address, the table, a
// lookup and a time limit; the tests compare its choice and the names it asked for, in order.
// ChoiceNeedsLookup and ChoiceNotices are then held to the same rules, before and after such a
// choice. The table is loaded once and shared, because a choice points at a row in it and that row
// has to outlive the choice.
const ProviderTable& Table() {
    static const ProviderTable table = ProviderTable::Load(BRISVEL_SOURCE_PROVIDER_TABLE);
    return table;
}

// A resolver answering from a map and noting what it was asked.
struct FakeResolver {
    Records records;
    // Holds names in the order asked, with repeats, so a test can see a lookup that was made
    // needlessly as well as one left out.
    std::vector<std::string> asked;

    // The returned function keeps a pointer to this object, so the resolver must stay in place and
    // alive for as long as the function is used.
    SrvLookup Lookup() {
        return [this](const std::string& name, int) {
            // Noted before the search, so that names without records appear too.
            asked.push_back(name);
            const auto found = records.find(name);
            // An unknown name gives an empty list, not an error: a domain without such records is
            // an ordinary answer, and the choice goes on to the next name.
            return found == records.end() ? std::vector<SrvRecord>{} : found->second;
        };
    }
};

// The full order of questions: the services with TLS from the start come before the plain ones,
// and IMAP before POP3 in each pair. The list is asked to its end only when the first three give
// nothing usable.
const std::vector<std::string> kAllAsked = {"_imaps._tcp.example.org", "_pop3s._tcp.example.org",
                                            "_imap._tcp.example.org", "_pop3._tcp.example.org"};

// Four sources are tried in turn, and the first that gives a server ends the search. The expected
// list of names proves the early stop: it is empty when the server was typed or the table knew the
// domain.
TEST(ServerChoice, TypedThenTableThenSrvThenDomain) {
    // In RFC 2782 a record with the target "." says that the domain does not offer the service, so
    // it must count as no server and not as a host named ".".
    const SrvRecord none{0, 0, 0, "."};
    const struct {
        const char* name;
        const char* typed;
        const char* address;
        Records records;
        const char* server;
        ServerSource source;
        const char* provider; // the row's id; null: none
        std::vector<std::string> asked;
    } cases[] = {
        {"a typed server wins over the table",
         " pop.example.net:1110 ",
         "me@gmail.com",
         {},
         "pop.example.net:1110",
         ServerSource::Typed,
         nullptr,
         {}},
        {"and over SRV records",
         "mail.example.org",
         "me@example.org",
         {{"_imaps._tcp.example.org", {{0, 0, 993, "imap.example.org"}}}},
         "mail.example.org",
         ServerSource::Typed,
         nullptr,
         {}},
        {"a domain in the table, IMAP first",
         "",
         "Me@GMail.com",
         {},
         "imaps://imap.gmail.com",
         ServerSource::Provider,
         "gmail",
         {}},
        {"a domain in the table with a final dot",
         "",
         "me@yandex.ru.",
         {},
         "imaps://imap.yandex.ru",
         ServerSource::Provider,
         "yandex",
         {}},
        {"implicit TLS for IMAP on its own port",
         "",
         "me@example.org",
         {{"_imaps._tcp.example.org", {{0, 0, 993, "imap.example.org"}, {5, 0, 993, "backup.example.org"}}},
          {"_pop3s._tcp.example.org", {{0, 0, 995, "pop.example.org"}}}},
         "imaps://imap.example.org",
         ServerSource::Srv,
         nullptr,
         {"_imaps._tcp.example.org"}},
        {"a service that is not offered, then POP3 on another port",
         "",
         "me@example.org",
         {{"_imaps._tcp.example.org", {none}},
          {"_pop3s._tcp.example.org", {{0, 0, 1995, "pop.example.org"}}}},
         "pop3s://pop.example.org:1995",
         ServerSource::Srv,
         nullptr,
         {"_imaps._tcp.example.org", "_pop3s._tcp.example.org"}},
        {"the plain IMAP port",
         "",
         "me@example.org",
         {{"_imap._tcp.example.org", {{0, 0, 143, "mx.example.org"}}}},
         "imap://mx.example.org",
         ServerSource::Srv,
         nullptr,
         {"_imaps._tcp.example.org", "_pop3s._tcp.example.org", "_imap._tcp.example.org"}},
        {"the plain POP3 port, STLS when offered",
         "",
         "me@example.org",
         {{"_pop3._tcp.example.org", {{0, 0, 110, "mx.example.org"}}}},
         "mx.example.org:110",
         ServerSource::Srv,
         nullptr,
         kAllAsked},
        {"a hosted domain finds its provider's row by the server",
         "",
         "me@example.org",
         {{"_imaps._tcp.example.org", {{0, 0, 993, "imap.gmail.com"}}}},
         "imaps://imap.gmail.com",
         ServerSource::Srv,
         "gmail",
         {"_imaps._tcp.example.org"}},
        {"no records: the domain itself",
         "",
         "me@example.org",
         {},
         "example.org",
         ServerSource::Domain,
         nullptr,
         kAllAsked},
        {"only services not offered: the domain itself",
         "",
         "me@example.org",
         {{"_imaps._tcp.example.org", {none}}, {"_pop3._tcp.example.org", {none}}},
         "example.org",
         ServerSource::Domain,
         nullptr,
         kAllAsked},
        {"an internationalized domain is not asked about",
         "",
         "я@почта.рф",
         {},
         "почта.рф",
         ServerSource::Domain,
         nullptr,
         {}},
        {"nor is one that would not make a DNS name",
         "",
         "me@a b.org",
         {},
         "a b.org",
         ServerSource::Domain,
         nullptr,
         {}},
        {"no domain, no server", "", "me", {}, "", ServerSource::None, nullptr, {}},
        {"an empty domain, no server", "  ", "me@ ", {}, "", ServerSource::None, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new resolver for each case, so the names asked in one do not show up in the next.
        FakeResolver resolver{c.records, {}};
        const ServerChoice choice = ChooseServer(c.typed, c.address, Table(), resolver.Lookup(), 30000);
        EXPECT_EQ(choice.server, c.server);
        EXPECT_EQ(choice.source, c.source);
        // Both sides turn a missing row into the text "none", so neither null pointer is read.
        EXPECT_EQ(choice.provider == nullptr ? std::string("none") : choice.provider->id,
                  c.provider == nullptr ? "none" : c.provider);
        EXPECT_EQ(resolver.asked, c.asked);
    }
}

// The time limit is for the whole choice: each lookup gets what the ones before it left over. An
// error thrown by a lookup is not an answer and must come out of ChooseServer.
TEST(ServerChoice, TheLookupsShareTheDeadlineAndItsFailuresEndTheChoice) {
    // Each lookup takes at least 20 ms, so each one after it has that much less left.
    std::vector<int> limits;
    // Finding nothing makes the choice ask all four names, which gives four limits to compare.
    const SrvLookup counting = [&](const std::string&, int timeoutMs) {
        limits.push_back(timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::vector<SrvRecord>{};
    };
    ChooseServer("", "me@example.org", Table(), counting, 30000);
    ASSERT_EQ(limits.size(), 4U);
    for (std::size_t i = 0; i < limits.size(); ++i) {
        // sleep_for waits at least the time given, so this upper bound holds on a slow machine
        // too: for the third lookup, i = 2, it is 30000 - 40 = 29960. No closer lower bound than
        // zero would be sure.
        EXPECT_LE(limits[i], 30000 - 20 * static_cast<int>(i)) << i;
        EXPECT_GT(limits[i], 0) << i;
    }
    limits.clear();
    ChooseServer("", "me@example.org", Table(), counting, -1);
    // -1 means no limit and must be handed on as it is; taking the time spent from it would give
    // -21 or less at the second lookup.
    EXPECT_EQ(limits, (std::vector<int>{-1, -1, -1, -1}));

    // The return type is written out because a body that just throws would be deduced as void,
    // which does not fit SrvLookup.
    const SrvLookup timedOut = [](const std::string&, int) -> std::vector<SrvRecord> {
        throw SocketError(10060, "Socket Error # 10060\r\nConnection timed out.");
    };
    // Were a timeout taken for "no records", the choice would fall back to example.org and the
    // login would go to a server the domain may not have meant.
    EXPECT_THROW(ChooseServer("", "me@example.org", Table(), timedOut, 30000), SocketError);
    const SrvLookup stopped = [](const std::string&, int) -> std::vector<SrvRecord> {
        throw InterruptedError();
    };
    // A stop asked for by the user has to end the choice as well, and keep its own type so that
    // callers can tell it from a network error.
    EXPECT_THROW(ChooseServer("", "me@example.org", Table(), stopped, 30000), InterruptedError);
}

// Tells beforehand whether ChooseServer would ask the DNS, so its answers must match the cases
// above: a typed server, a known domain, no domain or a non-ASCII one need no lookup. Blanks alone
// do not count as typed.
TEST(ServerChoice, AsksTheDnsOnlyForADomainTheTableDoesNotKnow) {
    EXPECT_TRUE(ChoiceNeedsLookup("", "me@example.org", Table()));
    EXPECT_TRUE(ChoiceNeedsLookup(" \t", "me@example.org.", Table()));
    EXPECT_FALSE(ChoiceNeedsLookup("pop.example.org", "me@example.org", Table()));
    EXPECT_FALSE(ChoiceNeedsLookup("", "me@GMAIL.com", Table()));
    EXPECT_FALSE(ChoiceNeedsLookup("", "me", Table()));
    EXPECT_FALSE(ChoiceNeedsLookup("", "я@почта.рф", Table()));
}

TEST(ServerChoice, NoticesForTheLogSayWhatTheChoiceMeans) {
    // The rows are read below for the expected texts, so a reworded hint or warning in the file
    // needs no change here.
    const Provider* gmail = Table().ProviderForDomain("gmail.com");
    const Provider* yandex = Table().ProviderForDomain("yandex.ru");
    const Provider* icloud = Table().ProviderForDomain("icloud.com");
    // Unlike the hints, this text is built by the code from the server and the address's domain,
    // so it is compared word for word.
    const std::string srv =
        "Сервер imaps://mx.example.org назван записью SRV в DNS домена example.org; такой "
        "ответ DNS не подписан, и пароль будет отправлен этому серверу.";
    // The order is fixed: hint, SRV notice, POP warning. The warning goes by the server's host and
    // not by the address: POP.gmail.com:995 gets it although the choice has no provider, while
    // pop.example.org gets none although the address is at Gmail. An IMAP server of the same
    // provider is not warned about.
    const struct {
        const char* name;
        ServerChoice choice;
        const char* address;
        std::vector<std::string> notices;
    } cases[] = {
        {"the table chose IMAP: the hint alone",
         {"imaps://imap.gmail.com", ServerSource::Provider, gmail},
         "me@gmail.com",
         {gmail->hint}},
        {"a provider without a POP warning",
         {"imaps://imap.mail.me.com", ServerSource::Provider, icloud},
         "me@icloud.com",
         {icloud->hint}},
        {"a typed POP3 server of Gmail's, any form",
         {"POP.gmail.com:995", ServerSource::Typed, nullptr},
         "me@gmail.com",
         {gmail->popWarning}},
        {"pop3s:// to Yandex",
         {"pop3s://pop.yandex.ru", ServerSource::Typed, nullptr},
         "",
         {yandex->popWarning}},
        {"typed IMAP to Gmail: nothing to warn about",
         {"IMAPS://imap.gmail.com", ServerSource::Typed, nullptr},
         "me@gmail.com",
         {}},
        {"a typed server of nobody's", {"pop.example.org", ServerSource::Typed, nullptr}, "me@gmail.com", {}},
        {"SRV records: where the password goes",
         {"imaps://mx.example.org", ServerSource::Srv, nullptr},
         "me@example.org",
         {srv}},
        {"SRV records naming a provider's POP3 server: all three",
         {"pop3s://pop.gmail.com", ServerSource::Srv, gmail},
         "me@example.org",
         {gmail->hint,
          "Сервер pop3s://pop.gmail.com назван записью SRV в DNS домена example.org; такой ответ DNS не "
          "подписан, и пароль будет отправлен этому серверу.",
          gmail->popWarning}},
        {"the domain itself", {"example.org", ServerSource::Domain, nullptr}, "me@example.org", {}},
        {"nothing to connect to", {"", ServerSource::None, nullptr}, "me", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChoiceNotices(c.choice, c.address, Table()), c.notices);
    }
}

} // namespace
