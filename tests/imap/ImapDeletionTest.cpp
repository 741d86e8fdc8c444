// Deleting the checked messages over IMAP: the commands each server calls for, exactly; refusals,
// stops and long sets; the rows the server reports gone; and, over random folders and answers,
// that nothing outside the checked set is ever flagged, moved or expunged.
#include "imap/ImapDeletion.h"
#include "imap/ImapResponseReader.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using brisvel::ImapCommandBuilder;
using brisvel::ImapCommandRunner;
using brisvel::ImapCommandText;
using brisvel::ImapDeletion;
using brisvel::ImapDeletionRequest;
using brisvel::ImapDeletionResult;
using brisvel::ImapResponse;
using brisvel::ImapResponseKind;
using brisvel::ImapResponseReader;
using brisvel::UidRange;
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
    // Needs at least one piece, since on an empty text the subtraction would wrap. Only the final
    // CR LF goes; those between a literal's count and its octets stay, so the text shows where the
    // job waited.
    text.resize(text.size() - 2);
    return text;
}

UidSet Set(const char* text) {
    // The empty text stands for the empty set here without a call to Parse. value() raises if a
    // test's text is not a valid set, so a typing mistake shows at once.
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

// Hands the server's lines to the job as a session would, through the response reader, and
// returns the tagged reply. "!stop" raises InterruptedError there, as a stop would while the
// command waits; "!closed" ConnectionClosedError.
ImapResponse Answer(const Lines& lines, const std::string& tag,
                    const std::function<void(const ImapResponse&)>& onUntagged) {
    // A new reader for each command, so no half-read response carries over from the one before.
    ImapResponseReader reader;
    for (std::string line : lines) {
        if (line == "!stop") {
            throw brisvel::InterruptedError();
        }
        if (line == "!closed") {
            throw brisvel::ConnectionClosedError();
        }
        if (line.starts_with("TAG ")) {
            // Replaces just the three letters: with tag a2, "TAG OK Done" becomes "a2 OK Done".
            // Scripts can thus be written without knowing which tag the job's command will carry.
            line.replace(0, 3, tag);
        }
        const auto response = reader.PushLine(line);
        if (!response) {
            // std::logic_error is not a brisvel::Exception, so the catch in the random test cannot
            // take a broken script for an ordinary stop.
            throw std::logic_error("incomplete response in the script: " + line);
        }
        // The tagged reply ends the command: lines a script puts after it are not delivered.
        // Untagged lines before it have already reached the job, in order.
        if (response->kind == ImapResponseKind::Tagged) {
            return *response;
        }
        onUntagged(*response);
    }
    throw std::logic_error("no tagged reply in the script");
}

// A session that answers each command with the server's lines for it.
class ScriptedRunner : public ImapCommandRunner {
public:
    using Script = std::function<Lines(const std::string& written)>;

    // Takes no list of replies, so AllAnswered is true from the start; tests using this form count
    // the commands in their script instead.
    explicit ScriptedRunner(Script script) : script_(std::move(script)) {}
    // The replies in turn.
    explicit ScriptedRunner(std::vector<Lines> replies)
        : replyCount_(replies.size()),
          script_([this, replies = std::move(replies)](const std::string& command) {
              // A command more than the row foresees ends the test here, with its text in the
              // message.
              if (next_ == replies.size()) {
                  throw std::logic_error("the script has no reply for " + command);
              }
              return replies[next_++];
          }) {}

    // The job builds its commands with this builder, so their tags run a1, a2 and so on within one
    // runner.
    ImapCommandBuilder& Commands() override { return builder_; }

    ImapResponse Run(const ImapCommandText& command,
                     const std::function<void(const ImapResponse&)>& onUntagged) override {
        // Recorded before the answer is worked out, so a command whose script ends in "!stop" or
        // "!closed" still shows in written.
        written.push_back(Written(command));
        return Answer(script_(written.back()), command.tag, onUntagged);
    }

    // Takes no reply from the script, because the job does not wait for one. With sendFails set it
    // raises before recording, so a command that could not go out is absent from written.
    void Send(const ImapCommandText& command) override {
        if (sendFails) {
            throw brisvel::ConnectionClosedError();
        }
        written.push_back("(sent) " + Written(command));
    }

    // Catches a job that ends too early: comparing the commands alone would not show that replies
    // were left over.
    bool AllAnswered() const { return next_ == replyCount_; }

    Lines written;
    bool sendFails = false;

private:
    ImapCommandBuilder builder_;
    std::size_t next_ = 0;
    // Before script_, which takes the replies.
    std::size_t replyCount_ = 0;
    Script script_;
};

// What a row says about the server and the folder. An empty trash means that no Trash folder is
// known; inTrash means that the open folder is the Trash itself.
struct Server {
    bool move = false;
    bool uidPlus = false;
    const char* trash = "";
    bool inTrash = false;
};

// Has UIDPLUS as well, so the rows using it also show that a move to the Trash is preferred to
// flagging and expunging.
constexpr Server kMoveAndTrash{true, true, "Trash", false};
constexpr Server kUidPlus{false, true, "", false};
constexpr Server kPlain{false, false, "", false};

// The folder is INBOX in each request built here; only the checked set and the server's abilities
// vary.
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

// Each row plays one whole job against a fixed script and compares the commands, the rows gone,
// the map and the texts. There is one list of replies for each command that waits; a command
// written by Send has none.
TEST(ImapDeletion, CommandsRepliesAndRowsGone) {
    const struct {
        const char* name;
        Server server;
        const char* checked;
        // The UIDs of messages 1, 2, … before and after.
        Uids map;
        std::vector<Lines> replies;
        // What the callback answers when the job asks whether it may go on to the step that cannot
        // be undone. With false, the job writes neither a MOVE nor an expunge.
        bool mayCommit;
        Lines written;
        // Rows to take out of the list, including those another client expunged: with 20 and 40
        // checked and 10 expunged elsewhere, this is "10,20,40".
        const char* gone;
        // EXPUNGE numbers count the messages left at that moment. In the first row 3, 3, 5 over
        // UIDs 1 to 8 removes 3, then 4, which moved up, then 7. A bare OK to a MOVE leaves the
        // map as it was although gone names the whole set, since the map follows only what the
        // server reports about the folder.
        Uids mapAfter;
        // True once a MOVE or an expunge was written, even if the server then refuses it; false if
        // the job stopped at the search, at the flagging or before asking to commit.
        bool committed;
        const char* text;
        // The server's own words from the refusal, without the tag or the bracketed code: "TAG NO
        // [CANNOT] Permission denied" gives "Permission denied".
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
        {"plain server, another client flags a message during the STORE: flags off, nothing expunged",
         kPlain,
         "20,40",
         {10, 20, 30, 40},
         {{"* SEARCH", "TAG OK"}, {"* 3 FETCH (UID 30 FLAGS (\\Deleted))", "TAG OK"}, {"TAG OK"}},
         true,
         {"a1 UID SEARCH DELETED", "a2 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)",
          "a3 UID STORE 20,40 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20, 30, 40},
         false,
         "Ничего не удалено: в папке есть другие письма, помеченные к удалению (писем: 1), и сервер "
         "удалил бы их вместе с отмеченными.",
         ""},
        {"plain server, a flagged message named by its sequence number alone, beside a checked one",
         kPlain,
         "20,40",
         {10, 20, 30, 40},
         {{"* SEARCH", "* 2 FETCH (UID 20 FLAGS (\\Deleted))", "* 1 FETCH (FLAGS (\\Seen \\Deleted))",
           "TAG OK"},
          {"TAG OK"},
          {"TAG OK"}},
         true,
         {"a1 UID SEARCH DELETED", "a2 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)",
          "a3 UID STORE 20,40 -FLAGS.SILENT (\\Deleted)"},
         "",
         {10, 20, 30, 40},
         false,
         "Ничего не удалено: в папке есть другие письма, помеченные к удалению (писем: 1), и сервер "
         "удалил бы их вместе с отмеченными.",
         ""},
        {"plain server that echoes the flags of the checked messages: the EXPUNGE goes on",
         kPlain,
         "20,40",
         {10, 20, 30, 40},
         {{"* SEARCH", "TAG OK"},
          {"* 2 FETCH (UID 20 FLAGS (\\Deleted))", "* 4 FETCH (FLAGS (\\Deleted))", "TAG OK"},
          {"* 4 EXPUNGE", "* 2 EXPUNGE", "TAG OK"}},
         true,
         {"a1 UID SEARCH DELETED", "a2 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a3 EXPUNGE"},
         "20,40",
         {10, 30},
         true,
         "Удалено писем: 2",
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
         {{"TAG OK"}, {"* 2 EXPUNGE", "!stop"}},
         true,
         {"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)", "a2 UID EXPUNGE 20,40"},
         "20",
         {10, 30, 40},
         true,
         "Удаление прервано после команды удаления. Удалено писем: 1, в списке осталось писем: 1.",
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
        // A copy, because the job changes the map in place through the reference it is given. A 0
        // in it marks a message whose UID is not known yet; in the row with new mail a FETCH names
        // it as 20 before the expunge.
        Uids map = c.map;
        const ImapDeletionResult result =
            ImapDeletion(runner, map).Run(Request(c.checked, c.server), [&] { return c.mayCommit; });
        EXPECT_EQ(runner.written, c.written);
        // Together with the comparison above, this shows that the job wrote neither more nor fewer
        // commands than the row foresees.
        EXPECT_TRUE(runner.AllAnswered());
        EXPECT_EQ(result.gone.Text(), c.gone);
        EXPECT_EQ(result.remaining, Without(Set(c.checked), result.gone));
        // Only checked messages count as done. With 20 and 40 checked and "10,20,40" gone, nothing
        // remains and done is 2, not 3.
        EXPECT_EQ(result.done, Set(c.checked).Count() - result.remaining.Count());
        EXPECT_EQ(map, c.mapAfter);
        EXPECT_EQ(result.committed, c.committed);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.serverText, c.serverText);
    }
}

// The set text a command carries ("a3 UID STORE 1:5 +FLAGS…" gives 1:5), for commands that
// carry one.
UidSet SetIn(const std::string& command) {
    // The set is the fourth word, after the tag, "UID" and the command name. A "(sent) " in front
    // would shift the words, so it has to be removed first; a fourth word that is no set, as in
    // "UID SEARCH DELETED", makes value() raise.
    std::istringstream words(command);
    std::string tag;
    std::string uid;
    std::string name;
    std::string set;
    words >> tag >> uid >> name >> set;
    return UidSet::Parse(set).value();
}

// Every other UID from 1,000,001 on: 3,000 of them take about 24,000 octets, so four parts.
UidSet Scattered() {
    UidSet set;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // The step of 2 keeps neighbours from joining into ranges. UIDs up to 1,005,999 have seven
        // digits, and with a comma each takes 8 octets, so 3,000 take about 24,000. Consecutive
        // UIDs would shrink to one short range and never need a second command.
        set.Add(1000001 + 2 * i);
    }
    return set;
}

// The same long set goes through both ways of deleting. The script accepts the first MOVE or UID
// EXPUNGE and refuses the later ones, so the test can tell what was done, what was refused and
// what was not tried.
TEST(ImapDeletion, LongSetsGoInPartsAndARefusedPartLeavesTheRest) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "MOVE" : "UID EXPUNGE");
        int moves = 0;
        int expunges = 0;
        ScriptedRunner runner([&](const std::string& command) -> Lines {
            if (command.find(" UID MOVE ") != std::string::npos) {
                // The first part is reported gone by exactly the set its command carried, so the
                // result must match that command whatever size the job chose for a part.
                return ++moves == 1 ? Lines{"* VANISHED " + SetIn(command).Text(), "TAG OK"}
                                    : Lines{"TAG NO [OVERQUOTA] Trash is full"};
            }
            if (command.find(" UID EXPUNGE ") != std::string::npos) {
                return ++expunges == 1 ? Lines{"* VANISHED " + SetIn(command).Text(), "TAG OK"}
                                       : Lines{"TAG NO Expunge failed"};
            }
            return {"TAG OK"};
        });
        // May be empty, because VANISHED names UIDs directly and no sequence number has to be
        // looked up.
        Uids map;
        ImapDeletionRequest request = Request("", move ? kMoveAndTrash : kUidPlus);
        // Set here rather than through Request, which takes its set as text.
        request.checked = Scattered();
        // The empty callback counts as permission: the job goes on to its MOVE or UID EXPUNGE
        // without asking.
        const ImapDeletionResult result = ImapDeletion(runner, map).Run(request, {});

        UidSet flagged;
        UidSet unflagged;
        UidSet first;
        std::size_t parts = 0;
        for (const std::string& command : runner.written) {
            // The 2 stands for the CR LF that Written cut off; the limit holds for the whole line
            // as it goes out.
            EXPECT_LE(command.size() + 2, UidSet::kMaxCommandOctets) << command.substr(0, 40);
            const UidSet set = SetIn(command);
            if (command.find("+FLAGS") != std::string::npos) {
                ++parts;
                for (const std::uint32_t uid : set.Uids()) {
                    flagged.Add(uid);
                }
            } else if (command.find("-FLAGS") != std::string::npos) {
                for (const std::uint32_t uid : set.Uids()) {
                    unflagged.Add(uid);
                }
            } else if (first.Empty()) {
                // The first command that neither sets nor clears a flag is the accepted MOVE or
                // UID EXPUNGE, and its set is what should be gone.
                first = set;
            }
        }
        // The first part went; the second was refused, and none after it was tried.
        const UidSet rest = Without(request.checked, first);
        // Fails if the set went out in a single command, in which case the checks below would say
        // nothing about parts.
        ASSERT_FALSE(rest.Empty());
        EXPECT_EQ(result.gone, first);
        EXPECT_EQ(result.done, first.Count());
        EXPECT_EQ(result.remaining, rest);
        const std::string counts =
            std::to_string(first.Count()) + ". Сервер отказал в " + (move ? "перемещении" : "удалении") +
            " остальных, в списке осталось писем: " + std::to_string(rest.Count()) + ".";
        EXPECT_EQ(result.text, (move ? "Перемещено в папку «Trash» писем: " : "Удалено писем: ") + counts);
        if (move) {
            // One accepted MOVE, one refused, and no STORE at all: a move needs no flag, so there
            // is none to take off afterwards.
            EXPECT_EQ(moves, 2);
            EXPECT_TRUE(flagged.Empty());
            EXPECT_EQ(runner.written.size(), 2u);
        } else {
            // At least three parts, so that beside the accepted and the refused one there is a
            // part for which no expunge was written.
            EXPECT_GE(parts, 3u);
            EXPECT_EQ(expunges, 2);
            EXPECT_EQ(flagged, request.checked);
            // The flags come off everything that stayed, including parts whose UID EXPUNGE was
            // never tried; otherwise a later expunge by another client would delete those
            // messages.
            EXPECT_EQ(unflagged, rest);
        }
    }
}

// A failure or a stop before the commit raises; what the job flagged is unflagged on the way out
// if the connection still takes it, and the map keeps what the server said until then.
TEST(ImapDeletion, AFailureBeforeTheCommitRaisesAfterUnflagging) {
    for (const char* failure : {"!closed", "!stop"}) {
        for (const bool sendFails : {false, true}) {
            SCOPED_TRACE(std::string(failure) + (sendFails ? ", the unflag cannot go out" : ""));
            // The single reply belongs to the first STORE: one expunge by another client, then the
            // failure. The unflag that follows goes by Send, so it needs no reply.
            ScriptedRunner runner(std::vector<Lines>{{"* 1 EXPUNGE", failure}});
            runner.sendFails = sendFails;
            Uids map{10, 20, 30, 40};
            bool asked = false;
            const auto run = [&] {
                ImapDeletion(runner, map).Run(Request("20,40", kUidPlus), [&] {
                    asked = true;
                    return true;
                });
            };
            // failure is a char pointer; turning one side into a std::string compares the text and
            // not the addresses.
            if (failure == std::string("!stop")) {
                EXPECT_THROW(run(), brisvel::InterruptedError);
            } else {
                EXPECT_THROW(run(), brisvel::ConnectionClosedError);
            }
            // The failure comes while the flagging waits, so the job never reached the question
            // whether to commit.
            EXPECT_FALSE(asked);
            // UID 10 was expunged by another client before the failure, and the map must show that
            // even though Run raised and returned no result.
            EXPECT_EQ(map, (Uids{20, 30, 40}));
            Lines expected{"a1 UID STORE 20,40 +FLAGS.SILENT (\\Deleted)"};
            if (!sendFails) {
                expected.push_back("(sent) a2 UID STORE 20,40 -FLAGS.SILENT (\\Deleted)");
            }
            // When the unflag cannot go out, the job still raises the first error and tries
            // nothing else.
            EXPECT_EQ(runner.written, expected);
        }
    }
}

// A server holding a folder (UIDs by sequence number, and which carry \Deleted) that carries
// out the job's commands as a compliant server would, answering at random: OK, NO, BAD, or a
// stop before or after it acted, with another client's expunges, new mail and FETCH responses
// in between. It checks every command the job writes as it comes.
class ModelServer : public ImapCommandRunner {
public:
    // The generator is the test's own, held by reference, so one seed fixes the folders as well as
    // the server's behaviour. The folder must be in ascending order: its last UID is where the
    // numbers for new mail start.
    ModelServer(std::mt19937& random, Uids folder, std::set<std::uint32_t> deleted, UidSet checked)
        : random_(random), folder_(std::move(folder)), deleted_(std::move(deleted)),
          checked_(std::move(checked)), nextUid_(folder_.empty() ? 1 : folder_.back()) {}

    ImapCommandBuilder& Commands() override { return builder_; }

    ImapResponse Run(const ImapCommandText& command,
                     const std::function<void(const ImapResponse&)>& onUntagged) override {
        const std::string text = Written(command);
        Lines lines;
        Noise(lines);
        // 0 to 79 acts and answers OK; 80 to 87 is NO and 88 to 91 BAD, neither acting. 92 to 95
        // stops before the server acted, 96 to 99 after it did, so the job cannot tell from a stop
        // alone whether its command took effect.
        const int roll = Roll(100);
        const bool acts = roll < 80 || roll >= 96;
        std::string tagged = roll < 80 ? "TAG OK done" : roll < 88 ? "TAG NO refused" : "TAG BAD refused";
        if (roll >= 92) {
            tagged = "!stop";
        }
        // Comes before Act, because the check of a plain EXPUNGE needs the state the last search
        // left.
        Check(text);
        if (acts) {
            Act(text, lines);
        }
        Noise(lines);
        // Last, so that the job sees the reports of this command even when it is stopped. That is
        // what lets the test demand that map and folder agree after a stop too.
        lines.push_back(tagged);
        return Answer(lines, command.tag, onUntagged);
    }

    void Send(const ImapCommandText& command) override {
        const std::string text = Written(command);
        Check(text);
        // Nobody reads what a sent command reports, so the lines go to a spare list. Act runs in
        // any case: the server has received the command whether or not the job waits.
        Act(text, unused_);
    }

    // The UIDs still in the folder among `known`, in order.
    Uids Folder(const std::set<std::uint32_t>& known) const {
        Uids out;
        for (const std::uint32_t uid : folder_) {
            if (known.contains(uid)) {
                out.push_back(uid);
            }
        }
        return out;
    }
    const std::set<std::uint32_t>& Deleted() const { return deleted_; }
    // Every UID that left the folder while the job ran, and those the job's commands took.
    const UidSet& Removed() const { return removed_; }
    const UidSet& RemovedByJob() const { return removedByJob_; }

private:
    // Gives 0 to n - 1, so n must be at least 1; callers that pass the folder's size first make
    // sure it is not empty.
    int Roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    void Check(const std::string& text) {
        // Only setting the flag is checked against the checked set, along with moving and UID
        // EXPUNGE. Clearing flags is judged at the end of a round, by what is still flagged.
        const bool flags = text.find("+FLAGS") != std::string::npos;
        const bool move = text.find(" UID MOVE ") != std::string::npos;
        const bool uidExpunge = text.find(" UID EXPUNGE ") != std::string::npos;
        EXPECT_LE(text.size() + 2, UidSet::kMaxCommandOctets);
        if (flags || move || uidExpunge) {
            const UidSet set = SetIn(text.starts_with("(sent) ") ? text.substr(7) : text);
            for (const UidRange& range : set.Ranges()) {
                // The counter is wider than a UID: with 32 bits, a range ending at 4,294,967,295
                // would wrap to 0 and never end.
                for (std::uint64_t uid = range.first; uid <= range.last; ++uid) {
                    EXPECT_TRUE(checked_.Contains(static_cast<std::uint32_t>(uid))) << uid << " in " << text;
                }
            }
        }
        // A plain EXPUNGE carries no set and so ends with the word itself, while a UID EXPUNGE
        // ends with its set. The plain form removes whatever is flagged, hence the demand for a
        // search that found no foreign flags.
        if (text.ends_with(" EXPUNGE")) {
            EXPECT_TRUE(searchClean_) << "a plain EXPUNGE without a clean search";
        }
        if (text.find("UID SEARCH DELETED") != std::string::npos) {
            // Forgets the earlier search. Act sets the value again if the server carries this one
            // out; after a refused search it stays false, and a plain EXPUNGE would then fail the
            // test.
            searchClean_ = false;
        }
    }

    // Carries the command out, reporting what leaves the folder.
    void Act(const std::string& command, Lines& lines) {
        const std::string text = command.starts_with("(sent) ") ? command.substr(7) : command;
        if (text.ends_with("UID SEARCH DELETED")) {
            std::string found = "* SEARCH";
            bool clean = true;
            for (const std::uint32_t uid : deleted_) {
                found += " " + std::to_string(uid);
                clean = clean && checked_.Contains(uid);
            }
            lines.push_back(found);
            // Clean means that each flagged message is in the checked set. This stays true until
            // the EXPUNGE, because Noise never sets \Deleted and the job may flag only checked
            // messages.
            searchClean_ = clean;
        } else if (text.find(" UID STORE ") != std::string::npos) {
            const bool add = text.find("+FLAGS") != std::string::npos;
            const UidSet set = SetIn(text);
            // Goes through the folder and not the set, so a UID that has already left is passed
            // over without an error.
            for (const std::uint32_t uid : folder_) {
                if (set.Contains(uid)) {
                    if (add) {
                        deleted_.insert(uid);
                    } else {
                        deleted_.erase(uid);
                    }
                }
            }
        } else if (text.find(" UID MOVE ") != std::string::npos) {
            const UidSet set = SetIn(text);
            Take([&](std::uint32_t uid) { return set.Contains(uid); }, lines, true);
        } else if (text.find(" UID EXPUNGE ") != std::string::npos) {
            const UidSet set = SetIn(text);
            // Both conditions are needed: a checked message that was never flagged stays, and so
            // does a flagged one outside the set.
            Take([&](std::uint32_t uid) { return set.Contains(uid) && deleted_.contains(uid); }, lines, true);
        } else if (text.ends_with(" EXPUNGE")) {
            Take([&](std::uint32_t uid) { return deleted_.contains(uid); }, lines, true);
        }
    }

    // Takes the messages that `which` picks out of the folder, reporting them by EXPUNGE in a
    // random order or by one VANISHED.
    template <typename Which> void Take(Which which, Lines& lines, bool byJob) {
        // Collected first, because the loop further down erases from folder_ and would upset a
        // walk over it.
        Uids taken;
        for (const std::uint32_t uid : folder_) {
            if (which(uid)) {
                taken.push_back(uid);
            }
        }
        // Without messages there is nothing to report; a VANISHED line with an empty set would not
        // be a valid response.
        if (taken.empty()) {
            return;
        }
        std::shuffle(taken.begin(), taken.end(), random_);
        const bool vanished = Roll(3) == 0;
        for (const std::uint32_t uid : taken) {
            const auto at = std::find(folder_.begin(), folder_.end(), uid);
            if (!vanished) {
                // The number is worked out just before the erase, since each removal shifts those
                // behind it. Taking 10 and then 30 from 10, 20, 30 gives "1 EXPUNGE" and "2
                // EXPUNGE", not 1 and 3.
                lines.push_back("* " + std::to_string(at - folder_.begin() + 1) + " EXPUNGE");
            }
            folder_.erase(at);
            deleted_.erase(uid);
            removed_.Add(uid);
            // Removals by other clients count only in removed_, so the test can hold the job to
            // account for its own commands alone.
            if (byJob) {
                removedByJob_.Add(uid);
            }
        }
        if (vanished) {
            lines.push_back("* VANISHED " + UidSet(taken).Text());
        }
    }

    // What other clients and new mail bring while a command runs.
    void Noise(Lines& lines) {
        // Something happens about one time in five, and never in an empty folder, which has no
        // message to pick.
        if (Roll(5) != 0 || folder_.empty()) {
            return;
        }
        switch (Roll(3)) {
        case 0: {
            const std::uint32_t victim =
                folder_[static_cast<std::size_t>(Roll(static_cast<int>(folder_.size())))];
            // The victim may be a checked message. The job then finds it gone before its own
            // command comes, and must neither fail nor lose count of the rows.
            Take([&](std::uint32_t uid) { return uid == victim; }, lines, false);
            break;
        }
        case 1:
            // Grows by 1 to 5, so new UIDs leave gaps but stay in ascending order and never repeat
            // one already used.
            nextUid_ += 1 + static_cast<std::uint32_t>(Roll(5));
            folder_.push_back(nextUid_);
            lines.push_back("* " + std::to_string(folder_.size()) + " EXISTS");
            break;
        default: {
            const int at = Roll(static_cast<int>(folder_.size()));
            // Pairs a sequence number with its true UID, so a job that learns UIDs from FETCH must
            // arrive at the same map.
            lines.push_back("* " + std::to_string(at + 1) + " FETCH (UID " + std::to_string(folder_[at]) +
                            " FLAGS (\\Seen))");
            break;
        }
        }
    }

    std::mt19937& random_;
    ImapCommandBuilder builder_;
    Uids folder_;
    std::set<std::uint32_t> deleted_;
    UidSet checked_;
    UidSet removed_;
    UidSet removedByJob_;
    // True only between a search that found no foreign flags and the next search; it starts false,
    // so an EXPUNGE with no search before it is caught.
    bool searchClean_ = false;
    Lines unused_;
    // UIDs only grow: a new message takes one above every UID the folder ever had.
    std::uint32_t nextUid_;
};

TEST(ImapDeletion, NothingOutsideTheCheckedSetIsEverTouched) {
    // A fixed seed, so a failing round comes up again at the same number.
    std::mt19937 random(20240521);
    const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        // A folder with gaps between its UIDs; now and then one whose checked set takes several
        // commands.
        const bool large = round % 20 == 0;
        // Twenty of the 400 rounds have 2,000 to 3,999 messages; the others have 0 to 39, so empty
        // folders occur too.
        const int size = large ? 2000 + roll(2000) : roll(40);
        Uids folder;
        std::uint32_t uid = large ? 1000000 : 1;
        for (int i = 0; i < size; ++i) {
            // Steps of at least 1 keep the UIDs ascending and distinct, as ModelServer needs for
            // new mail.
            uid += 1 + static_cast<std::uint32_t>(roll(large ? 3 : 4));
            folder.push_back(uid);
        }
        Uids checkedUids;
        std::set<std::uint32_t> deleted;
        const bool flaggedBefore = roll(2) == 0;
        for (const std::uint32_t each : folder) {
            if (roll(3) != 0) {
                checkedUids.push_back(each);
            }
            if (flaggedBefore && roll(10) == 0) {
                // Flagged whether checked or not: a foreign flag must hold back a plain EXPUNGE,
                // and a checked one set before the job may stay.
                deleted.insert(each);
            }
        }
        ImapDeletionRequest request;
        request.checked = UidSet(checkedUids);
        request.move = roll(2) == 0;
        request.uidPlus = roll(2) == 0;
        request.folder = "INBOX";
        request.trash = roll(3) == 0 ? "" : "Trash";
        request.inTrash = roll(4) == 0;
        const bool mayCommit = roll(8) != 0;

        ModelServer server(random, folder, deleted, request.checked);
        // The job's view and the server's folder start equal as separate copies; from here on only
        // the reported lines keep them in step.
        Uids map = folder;
        const std::set<std::uint32_t> known(folder.begin(), folder.end());
        // Stays empty if Run raises, which is how the checks below tell a failed job from one with
        // a result.
        std::optional<ImapDeletionResult> result;
        try {
            result = ImapDeletion(server, map).Run(request, [&] { return mayCommit; });
        } catch (const brisvel::Exception&) {
            // Only a stop before the commit gets here.
        }
        // Whatever happened, the map follows the folder, and no message outside the set left
        // it by the job's hand.
        EXPECT_EQ(map, server.Folder(known));
        // Checked after a failure too: a job that raised must not have taken a message outside the
        // set either.
        for (const std::uint32_t gone : server.RemovedByJob().Uids()) {
            EXPECT_TRUE(request.checked.Contains(gone)) << gone;
        }
        if (!result) {
            continue;
        }
        // Rows exist only for the messages listed: new mail that leaves again is nobody's row.
        EXPECT_EQ(result->gone.Text(),
                  Without(server.Removed(), Without(server.Removed(), UidSet(folder))).Text());
        // A job that committed nothing and did not fail leaves no flag of its own behind.
        if (!result->sessionEnded) {
            // A flag may be left on a message that was not checked, on one flagged before the job
            // began, or on one the result names in stillFlagged because the flag could not be
            // taken off.
            for (const std::uint32_t flagged : server.Deleted()) {
                EXPECT_TRUE(!request.checked.Contains(flagged) || deleted.contains(flagged) ||
                            result->stillFlagged.Contains(flagged))
                    << flagged;
            }
        }
    }
}

} // namespace
