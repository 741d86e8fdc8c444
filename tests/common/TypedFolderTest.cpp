// The folder typed in the server field: percent escapes undone, and what is refused with which message.
#include "common/TypedFolder.h"
#include "common/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using brisvel::DecodeTypedFolder;
using brisvel::FolderNameError;

// Escapes are undone in a single pass: %2525 becomes %25, not %. A plus stays a plus rather than
// turning into a blank, and text typed without escapes comes through unchanged.
TEST(TypedFolder, PercentEscapesUndone) {
    const struct {
        const char* typed;
        const char* folder;
    } cases[] = {
        {"", ""},
        {"Spam%20box", "Spam box"},
        {"%D0%92%D1%85%D0%BE%D0%B4%D1%8F%D1%89%D0%B8%D0%B5", "Входящие"},
        {"%d0%92", "В"},
        {"Входящие", "Входящие"},
        {"a+b", "a+b"},
        {"100%25", "100%"},
        {"%2525", "%25"},
        {"[Gmail]/Trash", "[Gmail]/Trash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(DecodeTypedFolder(c.typed), c.folder);
    }
}

// Two hex digits must follow a %, so a cut-off escape, a letter past f and a sign fail alike. %C3
// is a complete escape but a lead byte with nothing after it, hence the UTF-8 message.
TEST(TypedFolder, RefusalsSayWhy) {
    const struct {
        const char* typed;
        const char* message;
    } cases[] = {
        {"%", "Неверное имя папки «%»: после % нужны две шестнадцатеричные цифры"},
        {"Spam%2", "после % нужны две шестнадцатеричные цифры"},
        {"%zz", "после % нужны две шестнадцатеричные цифры"},
        {"%+1", "после % нужны две шестнадцатеричные цифры"},
        {"%C3", "Неверное имя папки «%C3»: это не текст UTF-8"},
        {"%FF", "это не текст UTF-8"},
        {"\xff", "это не текст UTF-8"},
        {"a%00b", "в нём перевод строки или нулевой байт"},
        {"Spam%0D%0ADELETE", "в нём перевод строки или нулевой байт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        try {
            DecodeTypedFolder(c.typed);
            // Unlike FAIL, this does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const FolderNameError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
        }
    }
}

} // namespace
