/*
 * Undoes the "%XX" escapes of a typed folder name in one pass, then checks the decoded bytes as a
 * whole; each refusal quotes the name as it was typed.
 */
#include "common/TypedFolder.h"

#include "common/Exceptions.h"
#include "common/Text.h"
#include "common/TextCodec.h"

namespace brisvel {

std::string DecodeTypedFolder(std::string_view typed) {
    const std::string quoted = "«" + std::string(typed) + "»";
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] != '%') {
            out += typed[i];
            continue;
        }
        // An escape cut short by the end of the text counts as a bad digit.
        const int high = i + 1 < typed.size() ? HexValue(typed[i + 1]) : -1;
        const int low = i + 2 < typed.size() ? HexValue(typed[i + 2]) : -1;
        if (high < 0 || low < 0) {
            throw FolderNameError("Неверное имя папки " + quoted +
                                  ": после % нужны две шестнадцатеричные цифры");
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked only after the loop, since one character may span several escapes, as in "%D0%9F".
    if (!IsValidUtf8(out)) {
        throw FolderNameError("Неверное имя папки " + quoted + ": это не текст UTF-8");
    }
    // The explicit length 3 is needed because the set begins with NUL, which would otherwise end
    // it.
    if (out.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        throw FolderNameError("Неверное имя папки " + quoted + ": в нём перевод строки или нулевой байт");
    }
    return out;
}

} // namespace brisvel
