// The server field's forms: what each typed text means, and what is refused with which message.
#include "pop3/ServerAddress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using brisvel::MailProtocol;
using brisvel::ParseServerAddress;
using brisvel::ServerAddress;
using brisvel::ServerForm;

// One row of the accepting table: the typed text and each field the parser should fill from it.
// Rows that stop after ipv6 take the defaults of the last two members, so a short row expects POP3
// and an empty folder.
struct Accepted {
    const char* typed;
    ServerForm form;
    const char* host;
    // 0 in the rows where neither a port nor a scheme is typed. With a scheme and no port the row
    // expects that scheme's default: 995 for pop3s, 110 for pop3, 993 for imaps, 143 for imap.
    int port;
    // Goes with a host written without its brackets: "[::1]" and "::1" both expect the host "::1"
    // and true here.
    bool ipv6;
    MailProtocol protocol = MailProtocol::Pop3;
    const char* folder = ""; // UTF-8
};

TEST(ServerAddress, FormsAsTyped) {
    const Accepted cases[] = {
        {"pop.example.org", ServerForm::Secure, "pop.example.org", 0, false},
        {"  pop.example.org\t", ServerForm::Secure, "pop.example.org", 0, false},
        {"192.0.2.7", ServerForm::Secure, "192.0.2.7", 0, false},
        {"localhost", ServerForm::Secure, "localhost", 0, false},
        {"pop.example.org:110", ServerForm::Port, "pop.example.org", 110, false},
        {"pop.example.org:2110", ServerForm::Port, "pop.example.org", 2110, false},
        {"pop.example.org:995", ServerForm::ImplicitTls, "pop.example.org", 995, false},
        {"pop.example.org:0995", ServerForm::ImplicitTls, "pop.example.org", 995, false},
        {"pop.example.org:65535", ServerForm::Port, "pop.example.org", 65535, false},
        {"pop3s://pop.example.org", ServerForm::ImplicitTls, "pop.example.org", 995, false},
        {"POP3S://pop.example.org", ServerForm::ImplicitTls, "pop.example.org", 995, false},
        {"pop3s://pop.example.org:1995", ServerForm::ImplicitTls, "pop.example.org", 1995, false},
        {"pop3s://pop.example.org/", ServerForm::ImplicitTls, "pop.example.org", 995, false},
        {"pop3s://pop.example.org:110", ServerForm::ImplicitTls, "pop.example.org", 110, false},
        {"pop3://pop.example.org", ServerForm::Plain, "pop.example.org", 110, false},
        {"Pop3://pop.example.org:995", ServerForm::Plain, "pop.example.org", 995, false},
        {"pop3://192.0.2.7:2110", ServerForm::Plain, "192.0.2.7", 2110, false},
        {"[::1]", ServerForm::Secure, "::1", 0, true},
        {"::1", ServerForm::Secure, "::1", 0, true},
        {"2001:db8::7", ServerForm::Secure, "2001:db8::7", 0, true},
        {"[2001:db8::7]:995", ServerForm::ImplicitTls, "2001:db8::7", 995, true},
        {"[2001:db8::7]:110", ServerForm::Port, "2001:db8::7", 110, true},
        {"pop3s://[::1]:1995", ServerForm::ImplicitTls, "::1", 1995, true},
        {"pop3://[::ffff:192.0.2.7]", ServerForm::Plain, "::ffff:192.0.2.7", 110, true},
        {"imaps://imap.example.org", ServerForm::ImplicitTls, "imap.example.org", 993, false,
         MailProtocol::Imap, "INBOX"},
        {"IMAPS://imap.example.org/", ServerForm::ImplicitTls, "imap.example.org", 993, false,
         MailProtocol::Imap, "INBOX"},
        {"imaps://imap.example.org:1993/Spam", ServerForm::ImplicitTls, "imap.example.org", 1993, false,
         MailProtocol::Imap, "Spam"},
        {"imaps://imap.example.org/%5BGmail%5D/Trash/", ServerForm::ImplicitTls, "imap.example.org", 993,
         false, MailProtocol::Imap, "[Gmail]/Trash"},
        {"imaps://imap.example.org/Spam%20box?#@:1", ServerForm::ImplicitTls, "imap.example.org", 993, false,
         MailProtocol::Imap, "Spam box?#@:1"},
        {"imaps://imap.example.org/%D0%A1%D0%BF%D0%B0%D0%BC", ServerForm::ImplicitTls, "imap.example.org",
         993, false, MailProtocol::Imap, "Спам"},
        {"imaps://imap.example.org/Входящие/Архив", ServerForm::ImplicitTls, "imap.example.org", 993, false,
         MailProtocol::Imap, "Входящие/Архив"},
        {"imap://imap.example.org", ServerForm::Port, "imap.example.org", 143, false, MailProtocol::Imap,
         "INBOX"},
        {"imap://192.0.2.7:993/INBOX", ServerForm::Port, "192.0.2.7", 993, false, MailProtocol::Imap,
         "INBOX"},
        {"imaps://[::1]:1993/Junk", ServerForm::ImplicitTls, "::1", 1993, true, MailProtocol::Imap, "Junk"},
        {"imap://[2001:db8::7]", ServerForm::Port, "2001:db8::7", 143, true, MailProtocol::Imap, "INBOX"},
    };
    for (const auto& c : cases) {
        // All rows share one test body, so the trace is what tells which typed text a failure
        // belongs to.
        SCOPED_TRACE(c.typed);
        // A refusal here would leave the loop as an exception, and the rows after it would go
        // unchecked.
        const ServerAddress got = ParseServerAddress(c.typed);
        EXPECT_EQ(got.form, c.form);
        EXPECT_EQ(got.host, c.host);
        EXPECT_EQ(got.port, c.port);
        EXPECT_EQ(got.ipv6, c.ipv6);
        EXPECT_EQ(got.protocol, c.protocol);
        // Compared after decoding, as UTF-8 bytes: %D0%A1 is "С" and the eight escaped bytes of
        // that row make the four letters of "Спам".
        EXPECT_EQ(got.folder, c.folder);
    }
}

// One row of the refusing table: a text that must raise ServerAddressError, and wording that tells
// its cause from the other causes.
struct Refused {
    const char* typed;
    const char* message; // a part of the message that names the fault
};

TEST(ServerAddress, RefusalsSayWhy) {
    // Ports run from 1 to 65535, so 0 and 65536 are the nearest refused values, and the
    // twenty-digit row is too large even for 64 bits, so it must not wrap into range. Signs are
    // refused too. A path after a POP3 host is surplus text unless it is a lone slash. %D0 opens a
    // two-byte UTF-8 character that has no second byte, and %0D%0A decodes to a line break, which
    // would end an IMAP command early.
    const Refused cases[] = {
        {"", "Не указан сервер"},
        {"   ", "Не указан сервер"},
        {"pop3s://", "Не указан сервер"},
        {"pop3://:110", "Не указан сервер"},
        {":110", "Не указан сервер"},
        {"pop.example.org:", "Неверный порт «»"},
        {"pop.example.org:0", "Неверный порт «0»"},
        {"pop.example.org:65536", "Неверный порт «65536»"},
        {"pop.example.org:99999999999999999999", "Неверный порт «99999999999999999999»"},
        {"pop.example.org:-1", "Неверный порт «-1»"},
        {"pop.example.org:+995", "Неверный порт «+995»"},
        {"pop.example.org:pop3", "Неверный порт «pop3»"},
        {"pop3s://pop.example.org:x", "Неверный порт «x»"},
        {"[::1]:", "Неверный порт «»"},
        {"ftp://pop.example.org",
         "Неизвестная схема «ftp://»: можно pop3s://, pop3://, imaps:// или imap://"},
        {"://pop.example.org", "Неизвестная схема «://»"},
        {"pop3s://pop.example.org/inbox", "Лишний текст"},
        {"alice@pop.example.org", "Лишний текст"},
        {"pop.example.org?x", "Лишний текст"},
        {"[::1]x", "Лишний текст"},
        {"[::1", "Не закрыта скобка"},
        {"[]", "Неверный адрес IPv6 «»"},
        {"[192.0.2.7]", "Неверный адрес IPv6 «192.0.2.7»"},
        {"[pop.example.org]:995", "Неверный адрес IPv6 «pop.example.org»"},
        {"2001:db8::7:995x", "пишется так: [адрес]:порт"},
        {"pop example.org", "Недопустимый символ в имени сервера «pop example.org»"},
        {"pop.example.org]", "Недопустимый символ"},
        {"imaps://", "Не указан сервер"},
        {"imaps:///Spam", "Не указан сервер"},
        {"imap://:143/Spam", "Не указан сервер"},
        {"imaps://imap.example.org:99999/Spam", "Неверный порт «99999»"},
        {"imap://imap.example.org:/Spam", "Неверный порт «»"},
        {"imaps://[::1/Spam", "Не закрыта скобка"},
        {"imaps://alice@imap.example.org/Spam", "Лишний текст"},
        {"imaps://imap.example.org?x/Spam", "Лишний текст"},
        {"imaps://imap.example.org//", "Не указано имя папки"},
        {"imaps://imap.example.org/Spam%2",
         "Неверное имя папки «Spam%2»: после % нужны две шестнадцатеричные цифры"},
        {"imaps://imap.example.org/%zzSpam", "после % нужны две шестнадцатеричные цифры"},
        {"imaps://imap.example.org/%D0", "Неверное имя папки «%D0»: это не текст UTF-8"},
        {"imaps://imap.example.org/\xcf\xf0", "это не текст UTF-8"},
        {"imaps://imap.example.org/Spam%0D%0ADELETE", "в нём перевод строки или нулевой байт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        try {
            const ServerAddress got = ParseServerAddress(c.typed);
            // Reached when nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining rows still run, and the host and port show how the text was misread.
            ADD_FAILURE() << "accepted as host \"" << got.host << "\" port " << got.port;
        } catch (const brisvel::ServerAddressError& e) {
            // Matching a part lets a row pin just the telling words; the quoted «…» pieces also
            // check that the message repeats the offending text.
            EXPECT_THAT(e.Message(), testing::HasSubstr(c.message));
        }
    }
}

} // namespace
