// Every path that shows bytes nobody declared as UTF-8 must show each byte the same: the window's,
// the header decoder's and the preview's. A byte 0x80-0xFF alone is never valid UTF-8, so each
// reads as Windows-1251.
#include "gui/DisplayText.h"
#include "message/HeaderText.h"
#include "message/MessagePreview.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace brisvel;

namespace {

// glibc's Windows-1251 for each byte it defines, so that the expectation does not come from the
// code under test; 0x98, which the code page leaves undefined, is U+0098 on every path.
std::string Expected(unsigned char byte) {
    if (byte == 0x98) {
        return "\xC2\x98";
    }
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return r == static_cast<std::size_t>(-1) ? std::string("(undefined)") : std::string(out, outPtr);
}

std::string Hex(unsigned char byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The first value of a preview field, or a note that it is missing.
std::string Field(const MessagePreview& preview, const std::string& name) {
    for (const auto& [fieldName, value] : preview.fields) {
        if (fieldName == name) {
            return value;
        }
    }
    return "(no " + name + ")";
}

struct Path {
    const char* name;
    // What the path shows for "<" byte ">".
    std::function<std::string(unsigned char byte)> show;
};

void PrintTo(const Path& path, std::ostream* os) {
    *os << path.name;
}

std::string Framed(unsigned char byte) {
    return std::string("<") + static_cast<char>(byte) + ">";
}

class ByteText : public testing::TestWithParam<Path> {};

TEST_P(ByteText, EveryHighByteShowsAsItsWindows1251Character) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        EXPECT_EQ(GetParam().show(byte), "<" + Expected(byte) + ">") << "byte 0x" << Hex(byte);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ByteText,
    testing::Values(
        Path{"WindowWholeText", [](unsigned char b) { return ToUtf8(BytesToDisplay(Framed(b))); }},
        Path{"WindowCutText", [](unsigned char b) { return ToUtf8(CutBytesToDisplay(Framed(b))); }},
        Path{"HeaderRawText", [](unsigned char b) { return DecodeHeaderText(Framed(b)); }},
        Path{"HeaderAddress", [](unsigned char b) { return RawHeaderTextToUtf8(Framed(b)); }},
        Path{"HeaderWordDeclaredWindows1251",
             [](unsigned char b) { return DecodeHeaderText("<=?windows-1251?Q?=" + Hex(b) + "?=>"); }},
        Path{"PreviewSubject",
             [](unsigned char b) { return Field(PreviewMessage("Subject: " + Framed(b) + "\n\nx\n", -1), "Subject"); }},
        Path{"PreviewUndeclaredBody",
             [](unsigned char b) { return PreviewMessage("Subject: x\n\n" + Framed(b) + "\n", -1).text; }},
        Path{"PreviewBodyDeclaredWindows1251",
             [](unsigned char b) {
                 return PreviewMessage("Subject: x\nContent-Type: text/plain; charset=cp1251\n\n" + Framed(b) + "\n",
                                       -1)
                     .text;
             }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
