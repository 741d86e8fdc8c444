// Folder names: modified UTF-7 both ways.
#include "imap/FolderName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using brisvel::DecodeModifiedUtf7;
using brisvel::EncodeModifiedUtf7;

TEST(ModifiedUtf7, BothWays) {
    const struct {
        std::string utf8;
        const char* utf7;
    } cases[] = {
        {"", ""},
        {"INBOX", "INBOX"},
        {"Spam box", "Spam box"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"&", "&-"},
        {"A&B&&", "A&-B&-&-"},
        {"Входящие", "&BBIERQQ+BDQETwRJBDgENQ-"},
        {"Отправленные", "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
        {"Черновики & Спам", "&BCcENQRABD0EPgQyBDgEOgQ4- &- &BCEEPwQwBDw-"},
        {"é", "&AOk-"},
        {"😀", "&2D3eAA-"},
        {"a😀b&c", "a&2D3eAA-b&-c"},
        {"\t", "&AAk-"},
        {"\x7f", "&AH8-"},
        {"-&-", "-&--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf7);
        EXPECT_EQ(EncodeModifiedUtf7(c.utf8), c.utf7);
        EXPECT_EQ(DecodeModifiedUtf7(c.utf7), c.utf8);
    }
}

TEST(ModifiedUtf7, SectionsSideBySideDecode) {
    EXPECT_EQ(DecodeModifiedUtf7("&AOk-&AOk-"), "éé");
    EXPECT_EQ(DecodeModifiedUtf7("&-&-"), "&&");
}

TEST(ModifiedUtf7, RefusesWhatIsNotModifiedUtf7) {
    const char* const cases[] = {
        "&",           // no closing "-"
        "&AOk",        // the same after base64
        "a&",          //
        "&AOkA-",      // eight bits left over
        "&AOl-",       // two bits left that are not zero
        "&A-",         // six bits make no unit
        "&Jjo!-",      // not base64
        "&AO/-",       // "/" is "," here
        "&AOk=-",      // no padding
        "&AEE-",       // "A" must stand for itself
        "&ACY-",       // so must "&"
        "&2D0-",       // a high surrogate alone
        "&3gA-",       // a low surrogate alone
        "&2D3YPQ-",    // two high surrogates
        "&2D0-&3gA-",  // a pair cut in two
        "&AAA-",       // NUL
        "caf\xc3\xa9", // 8-bit bytes
        "a\x01",       // a control byte
        "a\tb",        //
    };
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DecodeModifiedUtf7(name), std::nullopt);
    }
}

TEST(ModifiedUtf7, RefusesWhatIsNotUtf8) {
    const std::string cases[] = {
        "\xff",
        "a\x80",
        "\xc0\xaf",             // overlong "/"
        "\xe0\x80\xaf",         // overlong "/"
        "\xed\xa0\x80",         // a surrogate
        "\xf4\x90\x80\x80",     // beyond U+10FFFF
        "\xe4\xb8",             // cut short
        std::string("a\0b", 3), // NUL
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(EncodeModifiedUtf7(text), std::nullopt);
    }
}

} // namespace
