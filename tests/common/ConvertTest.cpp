/*
 * Pins down how text becomes a 32-bit integer through three entry points: one gives an empty
 * optional on failure, one throws with the text in the message, one returns the caller's default.
 * The table covers the accepted forms and the range limits; the tests after it look at how failure
 * is reported.
 */
#include "common/Convert.h"
#include "common/Exceptions.h"

#include <gtest/gtest.h>

#include <optional>

using namespace brisvel;

namespace {

struct IntCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

class StrToIntTable : public testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTable, ReadsWholeTokenOrFails) {
    const IntCase& c = GetParam();
    EXPECT_EQ(TryStrToInt(c.text), c.expected) << "text '" << c.text << "'";
}

// Hex digits fill the 32 bits as a pattern, so $FFFFFFFF is -1, while a decimal stops at
// 2147483647. The limit is on the value, not on the length: the long run of zeros before 42
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToIntTable,
    testing::Values(IntCase{"0", 0}, IntCase{"42", 42}, IntCase{"+7", 7}, IntCase{"-13", -13},
                    IntCase{"   12", 12},          // leading spaces are skipped
                    IntCase{"12 ", std::nullopt},  // a trailing blank is not
                    IntCase{"\t12", std::nullopt}, // only spaces lead
                    IntCase{"", std::nullopt}, IntCase{" ", std::nullopt}, IntCase{"-", std::nullopt},
                    IntCase{"1a", std::nullopt}, IntCase{"4.5", std::nullopt}, IntCase{"$1F", 31},
                    IntCase{"0x1f", 31}, IntCase{"0X10", 16}, IntCase{"-$10", -16},
                    IntCase{"$", std::nullopt}, IntCase{"0x", std::nullopt}, IntCase{"$G", std::nullopt},
                    IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
                    IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
                    IntCase{"$FFFFFFFF", -1}, IntCase{"$100000000", std::nullopt},
                    IntCase{"00000000000000000000042", 42}));

TEST(StrToInt, RaisesConversionErrorWithTheText) {
    try {
        StrToInt("");
        FAIL() << "no exception";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
    try {
        StrToInt("$ZZ");
        FAIL() << "no exception";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'$ZZ' is not a valid integer value");
    }
}

// The trailing blank makes "12 " fail here just as in the table, so -1 comes back and not 12.
TEST(StrToIntDef, GivesTheDefaultForText) {
    EXPECT_EQ(StrToIntDef("12 ", -1), -1);
    EXPECT_EQ(StrToIntDef("4096", -1), 4096);
}

} // namespace
