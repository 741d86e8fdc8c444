// The provider table: the shipped file's facts, the lookup by domain, address and server, and the
// errors of a broken file.
#include "accounts/ProviderTable.h"
#include "accounts/AccountsExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace brisvel;
using ::testing::HasSubstr;

// Checks the provider table in two ways: the shipped file through one shared table, and small
// texts built from kRow with one line changed, parsed on the spot. The shared table is loaded at
// the first call and lives until the program ends, so tests can compare Provider pointers and not
// just ids: a lookup has to return the very row that Providers() holds. A file that fails to load
// throws out of the first call, and since the static is then still unset, the next call tries to
// load it again. The broken texts go through Parse and are judged by the error message.
const ProviderTable& Shipped() {
    static const ProviderTable table = ProviderTable::Load(BRISVEL_SOURCE_PROVIDER_TABLE);
    return table;
}

// Changes the bytes a to z by arithmetic and leaves all others alone, so the result depends on no
// locale and UTF-8 sequences stay whole: "gmx.de" becomes "GMX.DE".
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

// Walks the table itself, so a row added to the file is covered without a change here. A domain
// given to two rows would fail for one of them, because the lookup can return just one address.
TEST(ShippedProviderTable, EveryDomainAndServerFindsItsRow) {
    // With no rows the loops below would pass without checking anything.
    ASSERT_FALSE(Shipped().Providers().empty());
    for (const Provider& provider : Shipped().Providers()) {
        SCOPED_TRACE(provider.id);
        for (const std::string& domain : provider.domains) {
            EXPECT_EQ(Shipped().ProviderForDomain(domain), &provider) << domain;
            // The local part is in mixed case and the domain in capitals, so this also covers
            // cutting the address at "@" and folding the case of what follows.
            EXPECT_EQ(Shipped().ProviderForAddress("Someone@" + Upper(domain)), &provider) << domain;
        }
        // The servers are kept as URLs, perhaps with a port, while the lookup takes a bare host;
        // ServerHost does the cutting between the two.
        for (const std::string& server : provider.servers) {
            // Outlook's one host serves both protocols; any other host belongs to one row.
            EXPECT_EQ(Shipped().ProviderForServerHost(ServerHost(server)), &provider) << server;
        }
    }
}

// Pins sample addresses to the facts a login depends on. Several samples share a row on purpose:
// gmail.com and googlemail.com must both lead to "gmail", while gmx.de and gmx.com must lead to
// different rows with different servers.
TEST(ShippedProviderTable, HoldsWhatTheLoginNeedsToKnow) {
    using S = SignIn;
    const struct {
        const char* address;
        const char* id;
        const char* server;
        const char* pop;
        std::vector<SignIn> signIn;
        bool popWarning;
    } cases[] = {
        {"a@gmail.com",
         "gmail",
         "imaps://imap.gmail.com",
         "pop3s://pop.gmail.com",
         {S::AppPassword, S::OAuth2},
         true},
        {"a@googlemail.com",
         "gmail",
         "imaps://imap.gmail.com",
         "pop3s://pop.gmail.com",
         {S::AppPassword, S::OAuth2},
         true},
        {"a@hotmail.com",
         "outlook",
         "imaps://outlook.office365.com",
         "pop3s://outlook.office365.com",
         {S::OAuth2},
         false},
        {"a@msn.com",
         "outlook",
         "imaps://outlook.office365.com",
         "pop3s://outlook.office365.com",
         {S::OAuth2},
         false},
        {"a@yahoo.com",
         "yahoo",
         "imaps://imap.mail.yahoo.com",
         "pop3s://pop.mail.yahoo.com",
         {S::AppPassword},
         false},
        {"a@aol.com", "aol", "imaps://imap.aol.com", "pop3s://pop.aol.com", {S::AppPassword}, false},
        {"a@me.com", "icloud", "imaps://imap.mail.me.com", "", {S::AppPassword}, false},
        {"a@ya.ru", "yandex", "imaps://imap.yandex.ru", "pop3s://pop.yandex.ru", {S::AppPassword}, true},
        {"a@yandex.kz", "yandex", "imaps://imap.yandex.ru", "pop3s://pop.yandex.ru", {S::AppPassword}, true},
        {"a@bk.ru", "mailru", "imaps://imap.mail.ru", "pop3s://pop.mail.ru", {S::AppPassword}, false},
        {"a@gmx.de",
         "gmx",
         "imaps://imap.gmx.net",
         "pop3s://pop.gmx.net",
         {S::Password, S::AppPassword},
         false},
        {"a@gmx.com",
         "gmx-com",
         "imaps://imap.gmx.com",
         "pop3s://pop.gmx.com",
         {S::Password, S::AppPassword},
         false},
        {"a@web.de",
         "webde",
         "imaps://imap.web.de",
         "pop3s://pop3.web.de",
         {S::Password, S::AppPassword},
         false},
        {"a@zohomail.com", "zoho", "imaps://imap.zoho.com", "pop3s://pop.zoho.com", {S::AppPassword}, false},
        {"a@fastmail.fm",
         "fastmail",
         "imaps://imap.fastmail.com",
         "pop3s://pop.fastmail.com",
         {S::AppPassword},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const Provider* provider = Shipped().ProviderForAddress(c.address);
        // A failed ASSERT leaves the whole test, so later cases do not run; it is used here
        // because the lines below read through the pointer.
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->id, c.id);
        // Calling front() on an empty vector is undefined, so this has to come before it.
        ASSERT_FALSE(provider->servers.empty());
        EXPECT_EQ(provider->servers.front(), c.server);
        EXPECT_EQ(PopServer(*provider), c.pop);
        // Vectors compare element by element, so the order of the sign-in ways counts too:
        // password before app password for GMX, the other way round would fail.
        EXPECT_EQ(provider->signIn, c.signIn);
        // The table holds the warning's text and the case a plain yes or no, so the text is
        // reduced to whether there is one.
        EXPECT_EQ(!provider->popWarning.empty(), c.popWarning);
        if (c.popWarning) {
            // The line must point to the road that really deletes.
            EXPECT_THAT(provider->popWarning, HasSubstr(c.server));
        }
        // The hint is what ChoiceNotices logs when a choice carries a provider's row, so an empty
        // one would log a blank line.
        EXPECT_FALSE(provider->hint.empty());
    }
    // The endpoints the browser sign-in goes to, as the providers publish them.
    const Provider* google = Shipped().ProviderForAddress("a@gmail.com");
    ASSERT_NE(google, nullptr);
    EXPECT_EQ(google->oauth2Authorize, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(google->oauth2Token, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google->oauth2Scope, "https://mail.google.com/");
    const Provider* microsoft = Shipped().ProviderForAddress("a@outlook.com");
    ASSERT_NE(microsoft, nullptr);
    EXPECT_EQ(microsoft->oauth2Token, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    // The two literals join into one string of three scopes parted by blanks. Microsoft issues a
    // refresh token only when offline_access is among them.
    EXPECT_EQ(microsoft->oauth2Scope, "https://outlook.office.com/IMAP.AccessAsUser.All "
                                      "https://outlook.office.com/POP.AccessAsUser.All offline_access");
}

// Apart from ASCII case and one final dot, a domain has to match the table byte for byte.
// Look-alike letters must not reach a provider's row, since the row decides which server gets the
// login.
TEST(ProviderLookup, FoldsOnlyAsciiCase) {
    const struct {
        const char* domain;
        const char* id; // null: no provider
    } cases[] = {
        {"gmail.com", "gmail"},
        {"GMail.COM", "gmail"},
        {"gmail.com.", "gmail"},
        {"gmail.com..", nullptr},
        {"gmaıl.com", nullptr},      // dotless i, which some case foldings turn into "i"
        {"ｇｍａｉｌ.com", nullptr}, // fullwidth letters
        {"gmail.com ", nullptr},
        {"mail.gmail.com", nullptr}, // a subdomain is another server's business
        {"com", nullptr},
        {"", nullptr},
        {"почта.рф", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        const Provider* provider = Shipped().ProviderForDomain(c.domain);
        // A null id must not get as far as the comparison below, where a std::string would be
        // compared with a null pointer.
        if (c.id == nullptr) {
            EXPECT_EQ(provider, nullptr);
        } else {
            ASSERT_NE(provider, nullptr);
            EXPECT_EQ(provider->id, c.id);
        }
    }
}

// A quoted local part may itself hold an "@". Cut at the first one, the sample would give a domain
// starting with yandex.ru; cut at the last, it gives Mail.Ru, which folds to mail.ru.
TEST(ProviderLookup, TakesTheDomainAfterTheLastAt) {
    EXPECT_EQ(Shipped().ProviderForAddress("\"a@yandex.ru\"@Mail.Ru")->id, "mailru");
    // Without an "@" there is no domain, even when the whole text is one the table knows.
    EXPECT_EQ(Shipped().ProviderForAddress("gmail.com"), nullptr);
    EXPECT_EQ(Shipped().ProviderForAddress("someone@"), nullptr);
    EXPECT_EQ(Shipped().ProviderForServerHost("POP.Yandex.RU")->id, "yandex");
    // Mail domains and server hosts are looked up apart: gmail.com is a domain of the row, but its
    // servers are imap.gmail.com and pop.gmail.com.
    EXPECT_EQ(Shipped().ProviderForServerHost("gmail.com"), nullptr);
}

// A valid section to break one line of.
constexpr const char* kRow = "[example]\n"
                             "name = Example\n"
                             "domains = example.org example.net\n"
                             "servers = imaps://imap.example.org pop3s://pop.example.org\n"
                             "sign-in = password\n"
                             "hint = Пример\n"
                             "checked = 2026-12-16\n"
                             "source = https://example.org/help\n";

// Gives kRow with the first occurrence of line changed. The text must occur in kRow: otherwise
// find returns npos and replace throws std::out_of_range, so a mistyped case fails at once instead
// of testing an unbroken row.
std::string Replaced(const std::string& line, const std::string& with) {
    std::string text = kRow;
    const std::size_t at = text.find(line);
    return text.replace(at, line.size(), with);
}

TEST(ProviderTableReading, ReadsCommentsBlanksAndCrLf) {
    // Mixes both line ends, since kRow has bare LF and the lines around it CRLF. It also indents
    // the section header by two blanks and puts blanks on both sides of the warning, which must be
    // gone from the value.
    std::string text = "# comment\r\n\r\n  " + std::string(kRow) + "pop-warning =  По POP не удаляет  \r\n";
    const ProviderTable table = ProviderTable::Parse(text, "t");
    ASSERT_EQ(table.Providers().size(), 1U);
    const Provider& row = table.Providers().front();
    EXPECT_EQ(row.name, "Example");
    EXPECT_EQ(row.domains, (std::vector<std::string>{"example.org", "example.net"}));
    EXPECT_EQ(row.popWarning, "По POP не удаляет");
    EXPECT_EQ(row.checked, "2026-12-16");
    // Compares addresses, which holds because row refers into the table and the table is neither
    // copied nor changed in between.
    EXPECT_EQ(table.ProviderForDomain("EXAMPLE.net"), &row);
}

// 65535 is the highest port there is and must be taken; the broken cases below have 65536 and 0
// refused.
TEST(ProviderTableReading, AServerMayNameItsPort) {
    const ProviderTable table = ProviderTable::Parse(
        Replaced("pop3s://pop.example.org", "pop3s://pop.example.org:65535 pop3s://127.0.0.1:1995"), "t");
    const Provider& row = table.Providers().front();
    EXPECT_EQ(row.servers.back(), "pop3s://127.0.0.1:1995");
    // The servers keep the order of the line: index 0 is the IMAP one, 1 the one with port 65535,
    // and the last the numeric address.
    EXPECT_EQ(ServerHost(row.servers[1]), "pop.example.org");
    EXPECT_EQ(table.ProviderForServerHost("pop.example.org"), &row);
    EXPECT_EQ(table.ProviderForServerHost("127.0.0.1"), &row);
}

// Each text has one fault, and the message must hold the given piece, so most cases give just the
// line number and the start of the wording. The first case also pins the leading "t", the name
// handed to Parse.
TEST(ProviderTableReading, NamesTheLineAndTheFaultOfABrokenFile) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"name = X\n", "t, строка 1: ключ «name» вне раздела"},
        {Replaced("name = Example", "name Example"), "строка 2: ожидается «ключ = значение»"},
        {Replaced("name = Example", "nmae = Example"), "строка 2: неизвестный ключ «nmae»"},
        {Replaced("name = Example", "name ="), "строка 2: у ключа «name» нет значения"},
        {Replaced("hint = Пример", "hint = Пример\nhint = Ещё"), "строка 7: ключ «hint» повторяется"},
        {Replaced("name = Example\n", ""), "строка 1: в разделе [example] нет ключа «name»"},
        {Replaced("[example]", "[Example]"), "строка 1: имя раздела"},
        {Replaced("[example]", "[example"), "строка 1: раздел записывается как [имя]"},
        {std::string(kRow) + "[example]\n", "строка 9: раздел [example] повторяется"},
        {Replaced("example.net", "Example.net"), "строка 3: «Example.net» не домен"},
        {Replaced("example.net", "xn--e1afmkfd.xn--p1ai почта.рф"), "строка 3: «почта.рф» не домен"},
        {Replaced("example.net", "example.org"), "строка 3: домен example.org повторяется"},
        {std::string(kRow) + Replaced("[example]", "[other]"),
         "строка 11: домен example.org уже есть в разделе [example]"},
        {Replaced("imaps://imap.example.org", "imap://imap.example.org"),
         "строка 4: «imap://imap.example.org» не сервер"},
        {Replaced("imaps://imap.example.org", "imaps://imap.example.org:0"), "не сервер"},
        {Replaced("imaps://imap.example.org", "imaps://imap.example.org:65536"), "не сервер"},
        {Replaced("imaps://imap.example.org", "imaps://imap.example.org:"), "не сервер"},
        {Replaced("imaps://imap.example.org", "imaps://imap.example.org:99a"), "не сервер"},
        {Replaced("imaps://imap.example.org", "imaps://imap.example.org:993/INBOX"), "не сервер"},
        {Replaced("imaps://imap.example.org", "imaps://"), "строка 4: «imaps://» не сервер"},
        {Replaced("sign-in = password", "sign-in = password token"),
         "строка 5: неизвестный способ входа «token»"},
        {Replaced("sign-in = password", "sign-in = oauth2"),
         "строка 1: в разделе [example] со входом oauth2 нужны ключи «oauth2-authorize», «oauth2-token» и «oauth2-scope»"},
        {Replaced("sign-in = password", "sign-in = oauth2\noauth2-authorize = https://example.org/a\n"
                                        "oauth2-token = https://example.org/t"),
         "со входом oauth2 нужны ключи"},
        {Replaced("sign-in = password", "sign-in = password\noauth2-scope = mail"),
         "строка 1: в разделе [example] ключи oauth2 без входа oauth2 в «sign-in»"},
        {Replaced("sign-in = password", "sign-in = oauth2\noauth2-authorize = http://example.org/a"),
         "строка 6: «oauth2-authorize» должен быть адресом https://"},
        {Replaced("2026-12-16", "16.12.2026"), "строка 7: дата проверки записывается как ГГГГ-ММ-ДД"},
        {Replaced("2026-12-16", "2026-13-01"), "строка 7: дата проверки"},
        {Replaced("https://example.org/help", "http://example.org/help"),
         "строка 8: источник должен быть адресом https://"},
        {Replaced("Пример", "\xcf\xf0\xe8\xec\xe5\xf0"), "строка 6: текст не в UTF-8"},
        {Replaced("Пример", "При\rмер"), "строка 6: управляющий символ"},
        {Replaced("Пример", std::string("При\0мер", 13)), "строка 6: управляющий символ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ProviderTable::Parse(c.text, "t");
            // Reached when Parse accepts the text. It records the failure without throwing, so the
            // remaining cases still run; an exception of another type would leave the loop and end
            // the test.
            ADD_FAILURE() << "no error";
        } catch (const ProviderTableError& error) {
            EXPECT_THAT(error.Message(), HasSubstr(c.message));
        }
    }
}

TEST(ProviderTableReading, LoadNamesAFileItCannotReadOrThatIsTooLarge) {
    const std::string missing = "/nonexistent/brisvel/providers.conf";
    try {
        ProviderTable::Load(missing);
        ADD_FAILURE() << "no error";
    } catch (const ProviderTableError& error) {
        // The path is part of the message, and the text ends in a colon because the reason
        // follows, which is left unchecked here.
        EXPECT_THAT(error.Message(), HasSubstr("Не могу прочитать таблицу почтовых служб " + missing + ": "));
    }
    // The process id keeps two test programs running at the same time from writing and removing
    // one another's file.
    const std::string big = (std::filesystem::temp_directory_path() /
                             ("brisvel-providers-" + std::to_string(::getpid()) + ".conf"))
                                .string();
    {
        std::FILE* file = std::fopen(big.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // 1024 * 1024 + 1 is 1,048,577 bytes, one over a mebibyte. Being a single comment line,
        // the file has no key or section to complain about, which leaves its size as the reason
        // for the error.
        const std::string comments(1024 * 1024 + 1, '#');
        std::fwrite(comments.data(), 1, comments.size(), file);
        // Closing writes out what stdio still buffers; Load must find the full size on disk.
        std::fclose(file);
    }
    // EXPECT rather than ASSERT, so that the big file is removed even when this fails.
    EXPECT_THROW(ProviderTable::Load(big), ProviderTableError);
    std::remove(big.c_str());
}

// The program's name and its directory are dropped and share/brisvel/providers.conf is put in
// their place: /usr/bin/brisvel gives /usr, then the path under it. The directory need not be
// called bin, so a build tree with app beside share works alike.
TEST(ProviderTableReading, IsFoundTheSameWayFromAnyInstalledProgram) {
    EXPECT_EQ(ProviderTablePathBeside("/usr/bin/brisvel"), "/usr/share/brisvel/providers.conf");
    EXPECT_EQ(ProviderTablePathBeside("/home/u/.local/bin/brisvel"),
              "/home/u/.local/share/brisvel/providers.conf");
    EXPECT_EQ(ProviderTablePathBeside("/work/brisvel/build/app/brisvel"),
              "/work/brisvel/build/share/brisvel/providers.conf");
}

} // namespace
