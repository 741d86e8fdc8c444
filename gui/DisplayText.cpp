/*
 * Carries text between Qt strings and the core's byte strings with UTF-8 in the middle: the codec
 * settles the encoding of incoming bytes before Qt sees them.
 */
#include "gui/DisplayText.h"

#include "common/TextCodec.h"

#include <cstddef>

namespace brisvel {

namespace {

QString FromUtf8(const std::string& utf8) {
    // The explicit length keeps text that follows an embedded NUL.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

QString BytesToDisplay(const std::string& bytes) {
    return FromUtf8(BytesToUtf8(bytes));
}

QString CutBytesToDisplay(const std::string& bytes) {
    return FromUtf8(CutBytesToUtf8(bytes));
}

std::string TypedToBytes(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace brisvel
