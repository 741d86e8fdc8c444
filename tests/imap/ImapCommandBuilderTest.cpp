// Command arguments in the forms the server reads them, the waits for "+" they need, tags, and
// secrets kept out of the log text.
#include "imap/ImapCommandBuilder.h"
#include "net/NetExceptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using brisvel::ImapCommandBuilder;
using brisvel::ImapServerFacts;
using Pieces = std::vector<std::string>;

// A server with no extensions: a literal has to wait for "+". The other constants each switch on
// one fact and leave the rest at their defaults.
const ImapServerFacts kPlain{};
const ImapServerFacts kPlus{.literalPlus = true};
const ImapServerFacts kMinus{.literalMinus = true};
const ImapServerFacts kUtf8{.utf8 = true};

// Each row uses a new builder, so the tag is a1. A new piece starts where the sender must wait for
// "+", so two pieces mean one wait. The literal's count is in octets: the 8 Cyrillic letters of
// "Входящие" give {16}.
TEST(ImapCommandBuilder, ArgumentForms) {
    // The byte 0x80 forces a literal. The two lengths lie on either side of the largest literal
    // that LITERAL- lets go without waiting: 4,096 octets go at once, 4,097 wait.
    const std::string big4096(4096, '\x80');
    const std::string big4097(4097, '\x80');
    const struct {
        std::string value;
        ImapServerFacts facts;
        Pieces pieces;
    } cases[] = {
        {"INBOX", kPlain, {"a1 SELECT INBOX\r\n"}},
        {"[Gmail]/Trash", kPlain, {"a1 SELECT \"[Gmail]/Trash\"\r\n"}},
        {"&BBIERQQ+BDQETwRJBDgENQ-", kPlain, {"a1 SELECT &BBIERQQ+BDQETwRJBDgENQ-\r\n"}},
        {"", kPlain, {"a1 SELECT \"\"\r\n"}},
        {"NIL", kPlain, {"a1 SELECT \"NIL\"\r\n"}},
        {"nil", kPlain, {"a1 SELECT \"nil\"\r\n"}},
        {"Spam box", kPlain, {"a1 SELECT \"Spam box\"\r\n"}},
        {"a\"b\\c", kPlain, {"a1 SELECT \"a\\\"b\\\\c\"\r\n"}},
        {"50%", kPlain, {"a1 SELECT \"50%\"\r\n"}},
        {"*", kPlain, {"a1 SELECT \"*\"\r\n"}},
        {"a]", kPlain, {"a1 SELECT \"a]\"\r\n"}},
        {"(x)", kPlain, {"a1 SELECT \"(x)\"\r\n"}},
        {"{5}", kPlain, {"a1 SELECT \"{5}\"\r\n"}},
        {"a\tb", kPlain, {"a1 SELECT \"a\tb\"\r\n"}},
        {"a\x7f", kPlain, {"a1 SELECT \"a\x7f\"\r\n"}},
        // 8-bit bytes, CR and LF need a literal, which waits for "+" unless the server says
        // otherwise.
        {"Входящие", kPlain, {"a1 SELECT {16}\r\n", "Входящие\r\n"}},
        {"a\r\nb", kPlain, {"a1 SELECT {4}\r\n", "a\r\nb\r\n"}},
        {"a\rb", kPlain, {"a1 SELECT {3}\r\n", "a\rb\r\n"}},
        {"Входящие", kPlus, {"a1 SELECT {16+}\r\nВходящие\r\n"}},
        {"Входящие", kMinus, {"a1 SELECT {16+}\r\nВходящие\r\n"}},
        {big4096, kMinus, {"a1 SELECT {4096+}\r\n" + big4096 + "\r\n"}},
        {big4097, kMinus, {"a1 SELECT {4097}\r\n", big4097 + "\r\n"}},
        {big4097, kPlus, {"a1 SELECT {4097+}\r\n" + big4097 + "\r\n"}},
        // With UTF-8 enabled valid UTF-8 is quoted; anything else still needs a literal.
        {"Входящие", kUtf8, {"a1 SELECT \"Входящие\"\r\n"}},
        {"a\xff", kUtf8, {"a1 SELECT {2}\r\n", "a\xff\r\n"}},
        {"a\nb", kUtf8, {"a1 SELECT {3}\r\n", "a\nb\r\n"}},
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes so that a failure in the rows of over 4,000 bytes stays readable.
        SCOPED_TRACE(c.value.substr(0, 40));
        ImapCommandBuilder builder(c.facts);
        EXPECT_EQ(builder.Start("SELECT").String(c.value).Finish().pieces, c.pieces);
    }
}

TEST(ImapCommandBuilder, WaitsOnlyWhereALiteralNeedsIt) {
    ImapCommandBuilder builder;
    const auto login = builder.Start("LOGIN").String("пользователь").String("pass word").Finish();
    // The text after a literal shares its piece with the literal's octets, so the quoted password
    // adds no second wait. The name has 12 letters of two octets each, hence {24}.
    EXPECT_EQ(login.pieces, (Pieces{"a1 LOGIN {24}\r\n", "пользователь \"pass word\"\r\n"}));

    const auto rename = builder.Start("RENAME").String("Старое").String("Новое").Finish();
    EXPECT_EQ(rename.pieces, (Pieces{"a2 RENAME {12}\r\n", "Старое {10}\r\n", "Новое\r\n"}));

    // New facts apply to commands started afterwards, and the tag count goes on at a3.
    builder.SetFacts(ImapServerFacts{.literalPlus = true});
    const auto plus = builder.Start("RENAME").String("Старое").String("Новое").Finish();
    EXPECT_EQ(plus.pieces, (Pieces{"a3 RENAME {12+}\r\nСтарое {10+}\r\nНовое\r\n"}));

    // Raw writes its text unquoted; String would quote "1:*" and the parentheses, and the server
    // would no longer read them as syntax.
    const auto fetch = builder.Start("UID FETCH").Raw("1:*").Raw("(UID RFC822.SIZE)").Finish();
    EXPECT_EQ(fetch.pieces, (Pieces{"a4 UID FETCH 1:* (UID RFC822.SIZE)\r\n"}));
}

TEST(ImapCommandBuilder, SecretsStayOutOfTheLogText) {
    const struct {
        const char* password;
        ImapServerFacts facts;
    } cases[] = {
        {"hunter2", kPlain},       // an atom
        {"hunter 2", kPlain},      // quoted
        {"пароль", kPlain},        // a literal waiting for "+"
        {"пароль", kPlus},         // a literal going at once
        {"\"hunter\\2\"", kPlain}, // quoted with escapes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        ImapCommandBuilder builder(c.facts);
        const auto login = builder.Start("LOGIN").String("alice").Secret(c.password).Finish();
        // The same stars stand for an atom, a quoted string and a literal, so the log reveals
        // neither the form nor the length of the secret.
        EXPECT_EQ(login.logText, "a1 LOGIN alice ***");
        // On the wire a secret goes like any other string.
        ImapCommandBuilder plain(c.facts);
        // The second builder is new as well, so both commands carry tag a1 and their pieces can be
        // compared whole.
        EXPECT_EQ(login.pieces, plain.Start("LOGIN").String("alice").String(c.password).Finish().pieces);
    }
    ImapCommandBuilder builder;
    // A literal is logged by its size alone, while a quoted string that is not secret appears in
    // full.
    EXPECT_EQ(builder.Start("SELECT").String("Входящие").Finish().logText, "a1 SELECT {16}");
    EXPECT_EQ(builder.Start("SELECT").String("Spam box").Finish().logText, "a2 SELECT \"Spam box\"");
}

TEST(ImapCommandBuilder, RefusesWhatCannotBeSent) {
    ImapCommandBuilder builder;
    // The explicit length is needed: built from the bare literal, the string would end at the NUL
    // and hold just "a".
    EXPECT_THROW(builder.Start("SELECT").String(std::string("a\0b", 3)), brisvel::UnsafeArgumentError);
    EXPECT_THROW(builder.Start("LOGIN").String("alice").Secret(std::string("\0", 1)),
                 brisvel::UnsafeArgumentError);
    // A line break in the command name would start a second command on the wire, so Start refuses
    // it before anything can be finished or sent.
    EXPECT_THROW(builder.Start("NOOP\r\na2 DELETE INBOX"), brisvel::UnsafeArgumentError);
    EXPECT_THROW(builder.Start("UID FETCH").Raw("1:*\n"), brisvel::UnsafeArgumentError);
    EXPECT_THROW(builder.Start("UID FETCH").Raw(std::string("1\0", 2)), brisvel::UnsafeArgumentError);
}

TEST(ImapCommandBuilder, TagsAreUniqueInOrder) {
    ImapCommandBuilder builder;
    // NextTag only looks ahead: the first command below still gets a1.
    EXPECT_EQ(builder.NextTag(), "a1");
    std::vector<std::string> tags;
    for (int i = 0; i < 12; ++i) {
        tags.push_back(builder.Start("NOOP").Finish().tag);
    }
    EXPECT_EQ(tags.front(), "a1");
    EXPECT_EQ(tags[9], "a10");
    EXPECT_EQ(tags.back(), "a12");
    EXPECT_EQ(builder.NextTag(), "a13");
    // A command begun and dropped still used its tag: a tag is never reused.
    builder.Start("NOOP");
    // The dropped command above took a13, the tag NextTag had just announced, so this one gets
    // a14.
    EXPECT_EQ(builder.Start("NOOP").Finish().pieces, Pieces{"a14 NOOP\r\n"});
}

TEST(ImapCommandBuilder, FactsFromCapabilities) {
    const struct {
        std::vector<std::string> capabilities;
        ImapServerFacts facts;
    } cases[] = {
        {{}, {}},
        {{"IMAP4rev1", "LITERAL+", "IDLE"}, {.literalPlus = true}},
        {{"imap4rev1", "literal-"}, {.literalMinus = true}},
        {{"LITERAL+X", "XLITERAL+", "LITERAL"}, {}},
        {{"UTF8=ACCEPT", "IMAP4rev2"}, {}},
    };
    // Names match whole and in either case: "literal-" counts, "LITERAL+X" does not. UTF8=ACCEPT
    // leaves the utf8 fact unset, since listing the capability does not enable it.
    for (const auto& c : cases) {
        EXPECT_EQ(ImapServerFacts::FromCapabilities(c.capabilities), c.facts);
    }
}

} // namespace
