/*
 * Scans the arguments from left to right and stops at the first bad one with exit code 2; help or
 * version text is written only after the whole line has passed. The tables of Qt's options tell
 * the loop whether an option stands alone, takes the next argument or carries its value after an
 * equals sign, so that it can step over them with argv unchanged.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace brisvel {
namespace {

// The options QApplication and its platform plugins take out of argv themselves, without the
// leading dash; Qt accepts each with one dash or two.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue{"platform",        "platformpluginpath",
                                                               "platformtheme",   "plugin",
                                                               "qwindowgeometry", "geometry",
                                                               "qwindowtitle",    "title",
                                                               "qwindowicon",     "icon",
                                                               "display",         "name",
                                                               "session",         "style",
                                                               "stylesheet",      "qmljsdebugger"};
constexpr std::array<std::string_view, 6> kQtFlags{"reverse", "testability", "widgetcount",
                                                   "sync",    "nograb",      "dograb"};

// Of the options with a value, these also take it as "-option=value".
constexpr std::array<std::string_view, 3> kQtEqualsForms{"style", "stylesheet", "qmljsdebugger"};

constexpr std::string_view kHelp =
    "Использование: brisvel [ПАРАМЕТР...]\n"
    "Brisvel очищает почтовый ящик POP3 на сервере: показывает дату, отправителя, тему\n"
    "и размер каждого письма и удаляет отмеченные письма, не загружая их.\n"
    "Сервер и имя пользователя хранятся в файле Brisvel.ini в рабочем каталоге.\n"
    "\n"
    "  -h, --help     показать эту справку и выйти\n"
    "      --version  показать версию и выйти\n"
    "\n"
    "Принимаются и параметры Qt, например -platform ИМЯ, -style ИМЯ, -reverse.\n";

template <size_t N> bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Only the part before the first "=" is compared: "style=fusion" is looked up as "style", and
// "style=" passes too.
bool IsQtEqualsForm(std::string_view arg) {
    const auto equals = arg.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    return Contains(kQtEqualsForms, arg.substr(0, equals));
}

int Refuse(std::ostream& err, std::string_view what, std::string_view arg) {
    err << "brisvel: " << what << " «" << arg << "»\nСправка: brisvel --help\n";
    return 2;
}

} // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    // Requests are only noted during the scan, so a bad argument after them still wins: "--help
    // foo" gives exit code 2 and no help text.
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        // An empty argument or a lone "-" counts as stray. A bare "--" gets past this test and is
        // refused below as an unknown option, its name being empty.
        if (arg.size() < 2 || arg[0] != '-') {
            return Refuse(err, "лишний аргумент", arg);
        }
        const auto name = arg.substr(arg.starts_with("--") ? 2 : 1);
        if (IsQtEqualsForm(name) || Contains(kQtFlags, name)) {
            continue;
        }
        if (!Contains(kQtOptionsWithValue, name)) {
            return Refuse(err, "неизвестный параметр", arg);
        }
        // The value is skipped unread, so in "-title --help" the second word is a title and not a
        // request. When "-platform" comes last, i reaches argc and the option is refused.
        if (++i >= argc) {
            return Refuse(err, "нет значения у параметра", arg);
        }
    }
    // Tested before the version, so help wins when both are given, in either order.
    if (help) {
        out << kHelp;
        return 0;
    }
    if (version) {
        out << "Brisvel " << BRISVEL_VERSION << '\n';
        return 0;
    }
    return std::nullopt;
}

} // namespace brisvel
