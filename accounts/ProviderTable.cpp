/*
 * Turns the text of the provider table into a list of checked Provider records and answers lookups
 * in it. Load reads the file into memory and hands it to Parse, which runs one Reader over the
 * lines: a section header closes the section before it, keys fill the current record, and the end
 * of the text closes the last one. A record joins the list only once its required and OAuth2 keys
 * are complete, and the first fault throws, so a caller gets a whole table or none. Lookups
 * compare folded names exactly, since the parser admits only lower-case ones.
 */
#include "accounts/ProviderTable.h"

#include "accounts/AccountsExceptions.h"
#include "common/Text.h"
#include "common/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#ifndef BRISVEL_PROVIDER_TABLE_FROM_BINDIR
#error "The build names the way from the program's folder to the table in BRISVEL_PROVIDER_TABLE_FROM_BINDIR"
#endif

namespace brisvel {

namespace {

constexpr std::size_t kMaxTableSize = 1024 * 1024;

constexpr std::string_view kImaps = "imaps://";
constexpr std::string_view kPop3s = "pop3s://";

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
            ++at;
        }
        if (at > start) {
            words.emplace_back(text.substr(start, at - start));
        }
    }
    return words;
}

// A host name as the table writes it: lower-case ASCII labels of letters, digits and "-",
// joined by dots, at least two of them.
bool IsTableHost(std::string_view name) {
    // With no dot at either end and no two in a row, no label is empty; the demand for a dot
    // refuses a bare "localhost". 253 is the longest a DNS name can be in text form.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string_view::npos || name.find('.') == std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// After the host, nothing or ":" and a port from 1 to 65535 in decimal digits.
bool HasValidPort(std::string_view server) {
    const std::size_t scheme = server.find("://");
    const std::size_t colon = server.find(':', scheme + 3);
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string_view digits = server.substr(colon + 1);
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow; refusing a leading
    // zero covers port 0 as well as "0993".
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') {
        return false;
    }
    long port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    return port <= 65535;
}

bool IsDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
    }
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// One key's place in a section: where it was set, so that a missing or repeated key is named.
struct Field {
    const char* key;
    bool required;
};
// The index of a row here is also the index into Reader's seen_. A key has to be both in this list
// and in SetField's chain: the list decides whether it is known and required, the chain stores its
// value.
constexpr Field kFields[] = {
    {"name", true}, {"domains", true},      {"servers", true}, {"sign-in", true},
    {"hint", true},          {"pop-warning", false},  {"checked", true},      {"source", true},
    {"oauth2-authorize", false}, {"oauth2-token", false}, {"oauth2-scope", false},
};

// An address that names no blank: what "source" and the OAuth2 endpoints hold.
bool IsHttpsAddress(std::string_view value) {
    return value.starts_with("https://") && value.size() > 8 && value.find_first_of(" \t") == std::string_view::npos;
}

// Parses one table and is used once, since Read moves the finished list out. providers_ holds the
// closed sections, current_ the open one, and seen_ and sectionLine_ describe current_ while
// inSection_ is true.
class Reader {
public:
    explicit Reader(const std::string& origin) : origin_(origin) {}

    [[noreturn]] void Fail(std::size_t line, const std::string& what) const {
        throw ProviderTableError("Таблица почтовых служб " + origin_ + ", строка " + std::to_string(line) +
                                 ": " + what);
    }

    std::vector<Provider> Read(std::string_view text) {
        if (text.size() > kMaxTableSize) {
            throw ProviderTableError("Таблица почтовых служб " + origin_ + " больше 1 МиБ");
        }
        std::size_t lineNumber = 0;
        while (!text.empty()) {
            const std::string_view line = TakeLine(text);
            ++lineNumber;
            ReadLine(lineNumber, line);
        }
        // No header follows the last section, so it is checked and stored here; a text without
        // sections passes and gives an empty list.
        FinishSection();
        return std::move(providers_);
    }

private:
    void ReadLine(std::size_t number, std::string_view line) {
        // Both byte checks run before comments are skipped, so a bad byte in a comment line also
        // fails the table.
        if (!IsValidUtf8(line)) {
            Fail(number, "текст не в UTF-8");
        }
        for (const char c : line) {
            // The cast matters where char is signed: the bytes of Cyrillic letters are 0x80 and
            // above, would compare as negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                Fail(number, "управляющий символ в строке");
            }
        }
        line = TrimBlanks(line);
        if (line.empty() || line.front() == '#') {
            return;
        }
        if (line.front() == '[') {
            // The open section is closed before the new header is looked at: its faults are
            // reported first, and it is already in providers_ when the names are compared below,
            // so two neighbouring sections of one name are caught.
            FinishSection();
            if (line.back() != ']' || line.size() < 3) {
                Fail(number, "раздел записывается как [имя]");
            }
            const std::string_view id = line.substr(1, line.size() - 2);
            for (const char c : id) {
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
                    Fail(number, "имя раздела из строчных латинских букв, цифр и «-»");
                }
            }
            for (const Provider& known : providers_) {
                if (known.id == id) {
                    Fail(number, "раздел [" + std::string(id) + "] повторяется");
                }
            }
            current_ = Provider{};
            current_.id = id;
            sectionLine_ = number;
            inSection_ = true;
            seen_.assign(std::size(kFields), false);
            return;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            Fail(number, "ожидается «ключ = значение»");
        }
        const std::string key(TrimBlanks(line.substr(0, equals)));
        const std::string_view value = TrimBlanks(line.substr(equals + 1));
        if (!inSection_) {
            Fail(number, "ключ «" + key + "» вне раздела");
        }
        std::size_t field = 0;
        while (field < std::size(kFields) && key != kFields[field].key) {
            ++field;
        }
        if (field == std::size(kFields)) {
            Fail(number, "неизвестный ключ «" + key + "»");
        }
        // A repeat has to be refused here, since domains, servers and signIn are appended to and a
        // second line would extend them.
        if (seen_[field]) {
            Fail(number, "ключ «" + key + "» повторяется");
        }
        seen_[field] = true;
        // Together with the required flags this means that a stored Provider has at least one
        // domain, one server and one sign-in; ChooseServer takes servers.front() on that ground.
        if (value.empty()) {
            Fail(number, "у ключа «" + key + "» нет значения");
        }
        SetField(number, key, value);
    }

    void SetField(std::size_t number, const std::string& key, std::string_view value) {
        if (key == "name") {
            current_.name = value;
        } else if (key == "domains") {
            for (std::string& domain : Words(value)) {
                if (!IsTableHost(domain)) {
                    Fail(number, "«" + domain + "» не домен из строчных латинских букв");
                }
                // Domains must be unique over the table, or the row found for one would depend on
                // the order of the sections. Closed sections are searched first, then the open
                // one, which is not in providers_ yet.
                for (const Provider& other : providers_) {
                    for (const std::string& taken : other.domains) {
                        if (taken == domain) {
                            Fail(number, "домен " + domain + " уже есть в разделе [" + other.id + "]");
                        }
                    }
                }
                for (const std::string& taken : current_.domains) {
                    if (taken == domain) {
                        Fail(number, "домен " + domain + " повторяется");
                    }
                }
                current_.domains.push_back(std::move(domain));
            }
        } else if (key == "servers") {
            for (std::string& server : Words(value)) {
                const std::string_view view(server);
                const bool known = view.starts_with(kImaps) || view.starts_with(kPop3s);
                // The prefix is tested first because HasValidPort counts on "://" being there.
                // ServerHost stops at the port's colon, while a path straight after the name stays
                // in the host and fails IsTableHost.
                if (!known || !IsTableHost(ServerHost(view)) || !HasValidPort(view)) {
                    Fail(number, "«" + server + "» не сервер вида imaps://имя[:порт] или pop3s://имя[:порт]");
                }
                current_.servers.push_back(std::move(server));
            }
        } else if (key == "sign-in") {
            for (const std::string& word : Words(value)) {
                if (word == "password") {
                    current_.signIn.push_back(SignIn::Password);
                } else if (word == "app-password") {
                    current_.signIn.push_back(SignIn::AppPassword);
                } else if (word == "oauth2") {
                    current_.signIn.push_back(SignIn::OAuth2);
                } else {
                    Fail(number, "неизвестный способ входа «" + word + "»");
                }
            }
        } else if (key == "hint") {
            current_.hint = value;
        } else if (key == "pop-warning") {
            current_.popWarning = value;
        } else if (key == "checked") {
            if (!IsDate(value)) {
                Fail(number, "дата проверки записывается как ГГГГ-ММ-ДД");
            }
            current_.checked = value;
        } else if (key == "source") {
            if (!IsHttpsAddress(value)) {
                Fail(number, "источник должен быть адресом https://");
            }
            current_.source = value;
        } else if (key == "oauth2-authorize" || key == "oauth2-token") {
            if (!IsHttpsAddress(value)) {
                Fail(number, "«" + key + "» должен быть адресом https://");
            }
            (key == "oauth2-token" ? current_.oauth2Token : current_.oauth2Authorize) = value;
        } else if (key == "oauth2-scope") {
            current_.oauth2Scope = value;
        }
    }

    // Checks what can be judged only when all keys of a section are in, then moves the record to
    // providers_. It does nothing when no section is open, as at the first header.
    void FinishSection() {
        if (!inSection_) {
            return;
        }
        for (std::size_t field = 0; field < std::size(kFields); ++field) {
            if (kFields[field].required && !seen_[field]) {
                Fail(sectionLine_, "в разделе [" + current_.id + "] нет ключа «" + kFields[field].key + "»");
            }
        }
        const bool oauth2 = std::find(current_.signIn.begin(), current_.signIn.end(), SignIn::OAuth2) !=
                            current_.signIn.end();
        const bool endpoints = !current_.oauth2Authorize.empty() || !current_.oauth2Token.empty() ||
                               !current_.oauth2Scope.empty();
        // All three OAuth2 keys or none: they are optional in kFields because the need depends on
        // signIn. "sign-in = oauth2" without "oauth2-scope" throws here; "sign-in = password" with
        // a lone "oauth2-scope" trips the next test.
        if (oauth2 && (current_.oauth2Authorize.empty() || current_.oauth2Token.empty() || current_.oauth2Scope.empty())) {
            Fail(sectionLine_, "в разделе [" + current_.id +
                                   "] со входом oauth2 нужны ключи «oauth2-authorize», «oauth2-token» и «oauth2-scope»");
        }
        if (!oauth2 && endpoints) {
            Fail(sectionLine_, "в разделе [" + current_.id + "] ключи oauth2 без входа oauth2 в «sign-in»");
        }
        providers_.push_back(std::move(current_));
        inSection_ = false;
    }

    // A reference to the caller's string, which has to outlive the Reader; Parse needs it only for
    // the one call.
    const std::string& origin_;
    std::vector<Provider> providers_;
    Provider current_;
    std::vector<bool> seen_;
    std::size_t sectionLine_ = 0;
    bool inSection_ = false;
};

// Lower-case ASCII letters, every other byte as it is, without one final dot.
std::string FoldName(std::string_view name) {
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return LowerCase(name);
}

} // namespace

ProviderTable ProviderTable::Parse(std::string_view text, const std::string& origin) {
    ProviderTable table;
    table.providers_ = Reader(origin).Read(text);
    return table;
}

ProviderTable ProviderTable::Load(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        const int error = errno;
        throw ProviderTableError("Не могу прочитать таблицу почтовых служб " + path + ": " +
                                 std::strerror(error));
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, got);
        if (text.size() > kMaxTableSize) {
            throw ProviderTableError("Таблица почтовых служб " + path + " больше 1 МиБ");
        }
    }
    // fread gives 0 both at the end and on failure, and only ferror tells them apart. On Linux a
    // directory can be opened for reading and fails here.
    if (std::ferror(file.get())) {
        const int error = errno;
        throw ProviderTableError("Не могу прочитать таблицу почтовых служб " + path + ": " +
                                 std::strerror(error));
    }
    return Parse(text, path);
}

// The pointer leads into this table's own list: it is good only while the table lives and is not
// assigned to.
const Provider* ProviderTable::ProviderForDomain(std::string_view domain) const {
    const std::string folded = FoldName(domain);
    for (const Provider& provider : providers_) {
        for (const std::string& known : provider.domains) {
            if (known == folded) {
                return &provider;
            }
        }
    }
    return nullptr;
}

const Provider* ProviderTable::ProviderForAddress(std::string_view address) const {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        return nullptr;
    }
    return ProviderForDomain(address.substr(at + 1));
}

const Provider* ProviderTable::ProviderForServerHost(std::string_view host) const {
    const std::string folded = FoldName(host);
    for (const Provider& provider : providers_) {
        for (const std::string& server : provider.servers) {
            if (ServerHost(server) == folded) {
                return &provider;
            }
        }
    }
    return nullptr;
}

std::string ServerHost(std::string_view server) {
    const std::size_t scheme = server.find("://");
    if (scheme != std::string_view::npos) {
        server.remove_prefix(scheme + 3);
    }
    return std::string(server.substr(0, server.find(':')));
}

std::string PopServer(const Provider& provider) {
    for (const std::string& server : provider.servers) {
        if (std::string_view(server).starts_with(kPop3s)) {
            return server;
        }
    }
    return {};
}

std::string ProviderTablePathBeside(const std::string& executable) {
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
    return (folder / BRISVEL_PROVIDER_TABLE_FROM_BINDIR).lexically_normal().string();
}

std::string InstalledProviderTablePath() {
    std::error_code error;
    // The kernel's link names the real file however the program was started. The error_code form
    // reports a failure by value, so a system without /proc gives an empty path and not an
    // exception.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return ProviderTablePathBeside(executable.string());
}

} // namespace brisvel
