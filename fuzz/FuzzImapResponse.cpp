// An IMAP server's byte stream read into responses, as a session over the line connection reads
// it: lines split at LF with one CR before it dropped, and a wanted literal taken as the bytes
// that follow. The stream is read twice, once with each literal handed over whole and once in
// small pieces, and after a refused response the reading goes on with the next line.
// Oracles: only the reader's own exceptions come out; both readings agree; numbers keep to their
// ranges; a UID set reads back from its text; a LIST name that decodes from modified UTF-7 is
// UTF-8 and encodes to a name that decodes to it again.
#include "imap/FolderName.h"
#include "imap/ImapExceptions.h"
#include "imap/ImapResponseReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace brisvel;

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

constexpr std::uint64_t kMax63 = 9223372036854775807u;

void CheckSet(const UidSet& set) {
    Check(set.Empty() || UidSet::Parse(set.Text()) == set);
}

void CheckName(const std::string& name) {
    if (const auto utf8 = DecodeModifiedUtf7(name)) {
        Check(IsUtf8(*utf8));
        const auto again = EncodeModifiedUtf7(*utf8);
        Check(again.has_value() && DecodeModifiedUtf7(*again) == utf8);
    }
}

// What a response holds, as one text, so that two readings can be compared.
std::string Summary(const ImapResponse& r) {
    std::string s = std::to_string(static_cast<int>(r.kind)) + "|" + std::to_string(static_cast<int>(r.data)) + "|" +
                    r.tag + "|" + std::to_string(static_cast<int>(r.status)) + "|" + r.text + "|" +
                    std::to_string(r.number) + "|" + r.name + "|";
    if (r.code) {
        s += r.code->name + "[" + r.code->text + "]" + std::to_string(r.code->number);
        CheckSet(r.code->sourceUids);
        CheckSet(r.code->destinationUids);
        if (r.code->name == "UIDVALIDITY" || r.code->name == "UIDNEXT" || r.code->name == "UNSEEN") {
            Check(r.code->number >= 1 && r.code->number <= 4294967295u);
        }
        if (r.code->name == "HIGHESTMODSEQ") {
            Check(r.code->number >= 1 && r.code->number <= kMax63);
        }
    }
    for (const std::string& atom : r.atoms) {
        s += "|" + atom;
    }
    if (r.list) {
        CheckName(r.list->name);
        s += "|L" + r.list->name + std::string(1, r.list->delimiter.value_or('\0'));
    }
    if (r.fetch) {
        Check(r.fetch->sequence >= 1);
        Check(!r.fetch->uid || *r.fetch->uid >= 1);
        Check(!r.fetch->size || *r.fetch->size <= kMax63);
        Check(!r.fetch->modseq || (*r.fetch->modseq >= 1 && *r.fetch->modseq <= kMax63));
        for (const ImapBodySection& section : r.fetch->sections) {
            Check(section.item == "BODY" || section.item == "BINARY");
            s += "|S" + section.section + "<" + std::to_string(section.origin.value_or(0)) + ">" +
                 section.bytes.value_or("NIL");
        }
        s += "|O" + std::to_string(r.fetch->others.size());
    }
    for (const std::uint32_t n : r.search) {
        Check(n >= 1);
    }
    CheckSet(r.vanished);
    s += "|V" + r.vanished.Text() + "|" + std::to_string(r.values.size());
    return s;
}

// Reads the whole stream; literals come at most `chunk` bytes at a time. Returns every
// response's summary and every refusal's kind, in order.
std::string ReadStream(std::string_view stream, std::size_t chunk) {
    ImapResponseReader reader;
    std::string out;
    std::size_t at = 0;
    while (at < stream.size()) {
        try {
            if (reader.WantsLiteral()) {
                Check(reader.LiteralRemaining() <= ImapResponseReader::kMaxLiteralBytes);
                const std::size_t n = std::min({chunk, reader.LiteralRemaining(), stream.size() - at});
                reader.PushLiteral(stream.substr(at, n));
                at += n;
                continue;
            }
            const std::size_t end = stream.find('\n', at);
            if (end == std::string_view::npos) {
                break; // a cut line is lost, as on the line connection
            }
            std::string_view line = stream.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (const auto response = reader.PushLine(line)) {
                out += Summary(*response) + "\n";
            }
        } catch (const ImapProtocolError&) {
            out += "protocol error\n";
        } catch (const LimitExceededError& e) {
            out += std::string("limit: ") + e.what() + "\n";
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const std::size_t chunk = size == 0 ? 1 : 1 + data[size - 1] % 7;
    Check(ReadStream(stream, SIZE_MAX) == ReadStream(stream, chunk));
    return 0;
}
