#include "common/Text.h"

#include <gtest/gtest.h>

using namespace brisvel;

TEST(Text, TrimRemovesEveryControlByteAndBlank) {
    const std::string s("\x01\t \r\nab c\x1f \x7f \n");
    EXPECT_EQ(Trim(s), "ab c\x1f \x7f");
    EXPECT_EQ(TrimLeft(" \ta "), "a ");
    EXPECT_EQ(Trim(std::string(3, '\0')), "");
    // Bytes above 127 are letters of the code page, not blanks.
    EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase("abz\xe0\xff-Q"), "ABZ\xe0\xff-Q");
    EXPECT_EQ(LowerCase("ABZ\xc0\xdf-q"), "abz\xc0\xdf-q");
    EXPECT_TRUE(SameText("Message-Id", "MESSAGE-ID"));
    EXPECT_FALSE(SameText("Subject", "Subject "));
    EXPECT_FALSE(SameText("\xe0", "\xc0"));
}
