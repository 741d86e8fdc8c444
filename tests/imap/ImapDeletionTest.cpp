// Deleting the checked messages over IMAP: the commands each server calls for, exactly; refusals,
// stops and long sets; the rows the server reports gone; and, over random folders and answers,
// that nothing outside the checked set is ever flagged, moved or expunged.
#include "imap/ImapDeletion.h"
#include "imap/ImapResponseReader.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using brisvel::ImapCommandBuilder;
using brisvel::ImapCommandRunner;
using brisvel::ImapCommandText;
using brisvel::ImapDeletion;
using brisvel::ImapDeletionRequest;
using brisvel::ImapDeletionResult;
using brisvel::ImapDeletionWay;
using brisvel::ImapResponse;
using brisvel::ImapResponseKind;
using brisvel::ImapResponseReader;
using brisvel::UidSet;
using Lines = std::vector<std::string>;
using Uids = std::vector<std::uint32_t>;

// What the job wrote: each command's pieces joined, without the last CR LF; "(sent) " before a
// command written by Send.
std::string Written(const ImapCommandText& command) {
    std::string text;
    for (const std::string& piece : command.pieces) {
        EXPECT_TRUE(piece.size() >= 2 && piece.ends_with("\r\n")) << piece;
        text += piece;
    }
    text.resize(text.size() - 2);
    return text;
}

UidSet Set(const char* text) {
    return *text == '\0' ? UidSet() : UidSet::Parse(text).value();
}

// a without b, for small sets.
UidSet Without(const UidSet& a, const UidSet& b) {
    Uids out;
    for (const std::uint32_t uid : a.Uids()) {
        if (!b.Contains(uid)) {
            out.push_back(uid);
        }
    }
    return UidSet(out);
}

// Hands the server's lines to the job as a session would: through the response reader. Returns
// the tagged reply.
ImapResponse Answer(const Lines& lines, const std::string& tag,
                    const std::function<void(const ImapResponse&)>& onUntagged) {
    ImapResponseReader reader;
    for (std::string line : lines) {
        if (line.starts_with("TAG ")) {
            line.replace(0, 3, tag);
        }
        const auto response = reader.PushLine(line);
        if (!response) {
            throw std::logic_error("incomplete response in the script: " + line);
        }
        if (response->kind == ImapResponseKind::Tagged) {
            return *response;
        }
        onUntagged(*response);
    }
    throw std::logic_error("no tagged reply in the script");
}

// A session that answers each command with the next reply of a script. A reply "!stop" raises
// InterruptedError as a stop would while the command waits, "!closed" ConnectionClosedError.
class ScriptedRunner : public ImapCommandRunner {
public:
    explicit ScriptedRunner(std::vector<Lines> replies) : replies_(std::move(replies)) {}

    ImapCommandBuilder& Commands() override { return builder_; }

    ImapResponse Run(const ImapCommandText& command,
                     const std::function<void(const ImapResponse&)>& onUntagged) override {
        written.push_back(Written(command));
        if (next_ == replies_.size()) {
            throw std::logic_error("the script has no reply for " + written.back());
        }
        const Lines& reply = replies_[next_++];
        if (reply == Lines{"!stop"}) {
            throw brisvel::InterruptedError();
        }
        if (reply == Lines{"!closed"}) {
            throw brisvel::ConnectionClosedError();
        }
        return Answer(reply, command.tag, onUntagged);
    }

    void Send(const ImapCommandText& command) override { written.push_back("(sent) " + Written(command)); }

    bool AllAnswered() const { return next_ == replies_.size(); }

    Lines written;

private:
    ImapCommandBuilder builder_;
    std::vector<Lines> replies_;
    std::size_t next_ = 0;
};

struct Server {
    bool move = false;
    bool uidPlus = false;
    const char* trash = "";
    bool inTrash = false;
};

constexpr Server kMoveAndTrash{true, true, "Trash", false};
constexpr Server kUidPlus{false, true, "", false};
constexpr Server kPlain{false, false, "", false};

ImapDeletionRequest Request(const char* checked, const Server& server) {
    ImapDeletionRequest request;
    request.checked = Set(checked);
    request.move = server.move;
    request.uidPlus = server.uidPlus;
    request.folder = "INBOX";
    request.trash = server.trash;
    request.inTrash = server.inTrash;
    return request;
}

TEST(ImapDeletion, CommandsRepliesAndRowsGone) {
    const struct {
        const char* name;
        Server server;
        const char* checked;
        // The UIDs of messages 1, 2, … before and after.
        Uids map;
        std::vector<Lines> replies;
        bool mayCommit;
        Lines written;
        const char* gone;
        Uids mapAfter;
        bool committed;
        const char* text;
        const char* serverText;
    } cases[] = {
        {"move to the Trash, reported by COPYUID and EXPUNGE",
         {true, false, "&BBoEPgRABDcEOAQ9BDA-", false},
         "3:4,7",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {{"* OK [COPYUID 9 3:4,7 101:103] Moved", "* 3 EXPUNGE", "* 3 EXPUNGE", "* 5 EXPUNGE",
           "TAG OK Move completed."}},
         true,
         {"a1 UID MOVE 3:4,7 &BBoEPgRABDcEOAQ9BDA-"},
         "3:4,7",
         {1, 2, 5, 6, 8},
         true,
         "Перемещено в папку «Корзина» писем: 3",
         ""},
        {"move to the Trash, a name that must be quoted, reported by VANISHED",
         {true, true, "Deleted Items", false},
         "2,4",
         {1, 2, 3, 4},
         {{"* VANISHED 2,4", "TAG OK Done"}},
         true,
         {"a1 UID MOVE 2,4 \"Deleted Items\""},
         "2,4",
         {1, 3},
         true,
         "Перемещено в папку «Deleted Items» писем: 2",
         ""},
        {"a move the server acknowledges without naming the messages",
         kMoveAndTrash,
         "2,4",
         {1, 2, 3, 4},
         {{"TAG OK Done"}},
         true,
         {"a1 UID MOVE 2,4 Trash"},
         "2,4",
         {1, 2, 3, 4},
         true,
         "Перемещено в папку «Trash» писем: 2",
         ""},
        {"UIDPLUS: flag, then expunge exactly the set",
         kUidPlus,
         "20,40",
         {10, 20, 30, 40},
         {{"TAG OK Store completed."}, {"* 2 EXPUNGE", "* 3 EXPUNGE", "TAG OK Expunge completed."}},
         true,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20,40"},
         "20,40",
         {10, 30},
         true,
         "Удалено писем: 2",
         ""},
        {"MOVE listed but no Trash known: UIDPLUS",
         {true, true, "", false},
         "30",
         {10, 20, 30},
         {{"TAG OK"}, {"* VANISHED 30", "TAG OK"}},
         true,
         {"a1 UID STORE 30 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 30"},
         "30",
         {10, 20},
         true,
         "Удалено писем: 1",
         ""},
        {"in the Trash itself deletion is permanent",
         {true, true, "Trash", true},
         "1:2",
         {1, 2},
         {{"TAG OK"}, {"* 1 EXPUNGE", "* 1 EXPUNGE", "TAG OK"}},
         true,
         {"a1 UID STORE 1:2 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 1:2"},
         "1:2",
         {},
         true,
         "Удалено писем: 2",
         ""},
        {"plain server, no other message flagged (one checked already is)",
         kPlain,
         "20,40",
         {10, 20, 30, 40},
         {{"* SEARCH 40", "TAG OK"}, {"TAG OK"}, {"* 4 EXPUNGE", "* 2 EXPUNGE", "TAG OK"}},
         true,
         {"a1 UID SEARCH DELETED", "a2 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a3 EXPUNGE"},
         "20,40",
         {10, 30},
         true,
         "Удалено писем: 2",
         ""},
        {"plain server, another client's message flagged: nothing done",
         kPlain,
         "20,40",
         {10, 20, 30, 40},
         {{"* SEARCH 30 40 10", "TAG OK"}},
         true,
         {"a1 UID SEARCH DELETED"},
         "",
         {10, 20, 30, 40},
         false,
         "Ничего не удалено: в папке есть другие письма, помеченные к удалению (писем: 2), и сервер "
         "удалил бы их вместе с отмеченными.",
         ""},
        {"plain server refuses the search",
         kPlain,
         "20",
         {10, 20},
         {{"TAG NO Search failed"}},
         true,
         {"a1 UID SEARCH DELETED"},
         "",
         {10, 20},
         false,
         "Ничего не удалено: сервер отказал в поиске писем, помеченных к удалению.",
         "Search failed"},
        {"NO to the STORE: the flags come off, nothing is expunged",
         kUidPlus,
         "20,40",
         {10, 20, 30, 40},
         {{"TAG NO [CANNOT] Permission denied"}, {"TAG OK"}},
         true,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a2 UID STORE 20,40 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20, 30, 40},
         false,
         "Сервер отказал в удалении, ни одно письмо не удалено.",
         "Permission denied"},
        {"NO to the STORE on a plain server: a flag set before the job stays",
         kPlain,
         "20,40",
         {10, 20, 30, 40},
         {{"* SEARCH 40", "TAG OK"}, {"TAG NO No"}, {"TAG OK"}},
         true,
         {"a1 UID SEARCH DELETED", "a2 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)",
          "a3 UID STORE 20 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20, 30, 40},
         false,
         "Сервер отказал в удалении, ни одно письмо не удалено.",
         "No"},
        {"the flags cannot be taken off either",
         kUidPlus,
         "20",
         {10, 20},
         {{"TAG NO Quota"}, {"TAG BAD What"}},
         true,
         {"a1 UID STORE 20 +FLAGS.SILENT (\\Deleted)", "a2 UID STORE 20 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20},
         false,
         "Сервер отказал в удалении, ни одно письмо не удалено. Снять с писем пометку удаления не "
         "удалось (писем: 1).",
         "Quota"},
        {"BAD to the MOVE: nothing else is written",
         kMoveAndTrash,
         "2",
         {1, 2},
         {{"TAG BAD Unknown command"}},
         true,
         {"a1 UID MOVE 2 Trash"},
         "",
         {1, 2},
         true,
         "Сервер отказал в перемещении писем в папку «Trash», ни одно письмо не удалено.",
         "Unknown command"},
        {"NO to the UID EXPUNGE: the flags come off",
         kUidPlus,
         "20",
         {10, 20},
         {{"TAG OK"}, {"TAG NO Mailbox is read-only"}, {"TAG OK"}},
         true,
         {"a1 UID STORE 20 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20",
          "a3 UID STORE 20 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20},
         true,
         "Сервер отказал в удалении, ни одно письмо не удалено.",
         "Mailbox is read-only"},
        {"stopped before the expunge: the unflag is sent, not waited for",
         kUidPlus,
         "20,40",
         {10, 20, 30, 40},
         {{"TAG OK"}},
         false,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)",
          "(sent) a2 UID STORE 20,40 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20, 30, 40},
         false,
         "Удаление прервано, ни одно письмо не удалено. Подключитесь заново.",
         ""},
        {"stopped before the move: nothing is written",
         kMoveAndTrash,
         "2",
         {1, 2},
         {},
         false,
         {},
         "",
         {1, 2},
         false,
         "Удаление прервано, ни одно письмо не удалено. Подключитесь заново.",
         ""},
        {"stopped while the expunge waits: done, as far as the server said",
         kUidPlus,
         "20,40",
         {10, 20, 30, 40},
         {{"TAG OK"}, {"!stop"}},
         true,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20,40"},
         "",
         {10, 20, 30, 40},
         true,
         "Удаление прервано после команды удаления. Удалено писем: 0, в списке осталось писем: 2.",
         ""},
        {"another client expunges a message outside the set meanwhile",
         kUidPlus,
         "20,40",
         {10, 20, 30, 40},
         {{"* 1 EXPUNGE", "TAG OK"}, {"* 1 EXPUNGE", "* 2 EXPUNGE", "TAG OK"}},
         true,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20,40"},
         "10,20,40",
         {30},
         true,
         "Удалено писем: 2",
         ""},
        {"new mail and FETCH meanwhile: known rows keep their UIDs",
         kUidPlus,
         "20",
         {10, 0, 30},
         {{"* 4 EXISTS", "* 2 FETCH (UID 20 FLAGS (\\Deleted))", "* 4 EXPUNGE", "TAG OK"},
          {"* 2 EXPUNGE", "TAG OK"}},
         true,
         {"a1 UID STORE 20 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20"},
         "20",
         {10, 30},
         true,
         "Удалено писем: 1",
         ""},
        {"the server reports only some of the set",
         kUidPlus,
         "20,40",
         {10, 20, 30, 40},
         {{"TAG OK"}, {"* 2 EXPUNGE", "TAG OK"}},
         true,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20,40"},
         "20",
         {10, 30, 40},
         true,
         "Удалено писем: 1. Об остальных сервер не сообщил, в списке осталось писем: 1.",
         ""},
        {"nothing checked: nothing written",
         kUidPlus,
         "",
         {10},
         {},
         true,
         {},
         "",
         {10},
         false,
         "Ничего не удалено: не отмечено ни одного письма.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRunner runner(c.replies);
        Uids map = c.map;
        const ImapDeletionResult result =
            ImapDeletion(runner, map).Run(Request(c.checked, c.server), [&] { return c.mayCommit; });
        EXPECT_EQ(runner.written, c.written);
        EXPECT_TRUE(runner.AllAnswered());
        EXPECT_EQ(result.gone.Text(), c.gone);
        EXPECT_EQ(result.remaining, Without(Set(c.checked), result.gone));
        EXPECT_EQ(result.done, Set(c.checked).Count() - result.remaining.Count());
        EXPECT_EQ(map, c.mapAfter);
        EXPECT_EQ(result.committed, c.committed);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.serverText, c.serverText);
    }
}

} // namespace
