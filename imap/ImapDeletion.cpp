#include "imap/ImapDeletion.h"

#include "common/Text.h"
#include "imap/FolderName.h"
#include "imap/SequenceMap.h"
#include "net/NetExceptions.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace brisvel {

namespace {

constexpr std::string_view kStoreWords = "UID STORE";
constexpr std::string_view kFlagWords = "+FLAGS.SILENT (\\Deleted)";
constexpr std::string_view kUnflagWords = "-FLAGS.SILENT (\\Deleted)";
constexpr std::string_view kExpungeWords = "UID EXPUNGE";
constexpr std::string_view kMoveWords = "UID MOVE";
// Room for tags that grow by a digit or two while a long set is written in parts.
constexpr std::size_t kTagSlack = 2;

// Calls Add for every range of `a` that `b` also holds (keep) or does not hold (!keep).
template <typename Add> void Walk(const UidSet& a, const UidSet& b, bool keep, Add add) {
    const auto& others = b.Ranges();
    auto other = others.begin();
    for (const UidRange& range : a.Ranges()) {
        std::uint64_t at = range.first;
        while (at <= range.last) {
            while (other != others.end() && other->last < at) {
                ++other;
            }
            if (other == others.end() || other->first > range.last) {
                if (!keep) {
                    add(static_cast<std::uint32_t>(at), range.last);
                }
                break;
            }
            if (other->first > at) {
                if (!keep) {
                    add(static_cast<std::uint32_t>(at), other->first - 1);
                }
                at = other->first;
            }
            const std::uint32_t last = std::min(range.last, other->last);
            if (keep) {
                add(static_cast<std::uint32_t>(at), last);
            }
            at = static_cast<std::uint64_t>(last) + 1;
        }
    }
}

UidSet Intersection(const UidSet& a, const UidSet& b) {
    UidSet out;
    Walk(a, b, true, [&](std::uint32_t first, std::uint32_t last) { out.AddRange(first, last); });
    return out;
}

UidSet Difference(const UidSet& a, const UidSet& b) {
    UidSet out;
    Walk(a, b, false, [&](std::uint32_t first, std::uint32_t last) { out.AddRange(first, last); });
    return out;
}

// Built lowest ranges first, so that each range joins the end of the set.
UidSet Union(const UidSet& a, const UidSet& b) {
    UidSet out;
    auto one = a.Ranges().begin();
    auto two = b.Ranges().begin();
    while (one != a.Ranges().end() || two != b.Ranges().end()) {
        const bool takeOne = two == b.Ranges().end() || (one != a.Ranges().end() && one->first <= two->first);
        const UidRange& range = takeOne ? *one++ : *two++;
        out.AddRange(range.first, range.last);
    }
    return out;
}

enum class Outcome { Done, SearchRefused, ForeignDeleted, Refused, Stopped, Broken };

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

class Job {
public:
    Job(ImapCommandRunner& runner, std::vector<std::uint32_t>& uidsBySequence,
        const ImapDeletionRequest& request, const std::function<bool()>& mayCommit)
        : runner_(runner), owner_(uidsBySequence), map_(std::move(uidsBySequence)), request_(request),
          mayCommit_(mayCommit) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Hands the messages still present back to the caller's vector, also when Run raises.
    ~Job() { owner_ = map_.Uids(); }

    ImapDeletionResult Run() {
        if (request_.checked.Empty()) {
            result_.text = "Ничего не удалено: не отмечено ни одного письма.";
            return result_;
        }
        result_.way = Way();
        try {
            if (result_.way == ImapDeletionWay::Move) {
                Move();
            } else {
                FlagAndExpunge();
            }
        } catch (const Exception& e) {
            SendUnflag();
            if (!result_.committed) {
                throw;
            }
            result_.sessionEnded = true;
            result_.stopped = dynamic_cast<const InterruptedError*>(&e) != nullptr;
            result_.failure = std::current_exception();
            outcome_ = Outcome::Broken;
        }
        Finish();
        return result_;
    }

private:
    ImapDeletionWay Way() const {
        if (request_.move && !request_.inTrash && !request_.trash.empty() &&
            request_.trash != request_.folder) {
            return ImapDeletionWay::Move;
        }
        return request_.uidPlus ? ImapDeletionWay::UidExpunge : ImapDeletionWay::Expunge;
    }

    std::size_t TagOctets() { return runner_.Commands().NextTag().size() + kTagSlack; }

    bool MayCommit() {
        if (mayCommit_ && !mayCommit_()) {
            result_.stopped = true;
            outcome_ = Outcome::Stopped;
            return false;
        }
        result_.committed = true;
        return true;
    }

    void Move() {
        // A quoted name takes at most twice its length and the quotes; a literal's first line less.
        const std::size_t other =
            TagOctets() + 1 + kMoveWords.size() + 1 + 1 + 2 * request_.trash.size() + 2 + 2;
        const auto parts = request_.checked.SplitForCommand(other);
        if (!MayCommit()) {
            return;
        }
        for (const UidSet& part : parts) {
            part_ = &part;
            reported_ = false;
            const ImapResponse reply = Execute(
                runner_.Commands().Start(kMoveWords).Raw(part.Text()).String(request_.trash).Finish());
            if (reply.code && reply.code->name == "COPYUID") {
                ReportGone(reply.code->sourceUids);
            }
            part_ = nullptr;
            if (reply.status != ImapStatus::Ok) {
                Refused(reply);
                return;
            }
            // A server that names none of the moved messages still moved those that were there.
            if (!reported_) {
                goneSets_ = Union(goneSets_, part);
            }
        }
    }

    void FlagAndExpunge() {
        const std::size_t other = TagOctets() + 1 + kStoreWords.size() + 1 + 1 + kFlagWords.size() + 2;
        const auto parts = request_.checked.SplitForCommand(other);
        if (result_.way == ImapDeletionWay::Expunge && !SearchIsClean()) {
            return;
        }
        for (const UidSet& part : parts) {
            flagged_ = Union(flagged_, part);
            const ImapResponse reply =
                Execute(runner_.Commands().Start(kStoreWords).Raw(part.Text()).Raw(kFlagWords).Finish());
            if (reply.status != ImapStatus::Ok) {
                Refused(reply);
                return;
            }
        }
        if (result_.way == ImapDeletionWay::Expunge && ForeignFlaggedSince()) {
            return;
        }
        if (!MayCommit()) {
            SendUnflag();
            return;
        }
        if (result_.way == ImapDeletionWay::Expunge) {
            Expunge(flagged_, runner_.Commands().Start("EXPUNGE").Finish());
            return;
        }
        for (const UidSet& part : parts) {
            if (!Expunge(part, runner_.Commands().Start(kExpungeWords).Raw(part.Text()).Finish())) {
                return;
            }
        }
    }

    bool Expunge(const UidSet& part, const ImapCommandText& command) {
        expungeWritten_ = Union(expungeWritten_, part);
        const ImapResponse reply = Execute(command);
        if (reply.status != ImapStatus::Ok) {
            expungeWritten_ = Difference(expungeWritten_, part);
            Refused(reply);
            return false;
        }
        return true;
    }

    // The plain road's check: a plain EXPUNGE takes every flagged message, so no message
    // outside the set may carry \Deleted.
    bool SearchIsClean() {
        searchHits_.clear();
        watchFlags_ = true;
        const ImapResponse reply = Execute(runner_.Commands().Start("UID SEARCH DELETED").Finish());
        if (reply.status != ImapStatus::Ok) {
            result_.serverText = reply.text;
            outcome_ = Outcome::SearchRefused;
            return false;
        }
        const UidSet deleted(searchHits_);
        searchHits_.clear();
        preDeleted_ = Intersection(deleted, request_.checked);
        result_.foreignDeleted = deleted.Count() - preDeleted_.Count();
        if (result_.foreignDeleted > 0) {
            outcome_ = Outcome::ForeignDeleted;
            return false;
        }
        return true;
    }

    // The plain road's second check, just before the EXPUNGE: a FETCH since the search told of
    // \Deleted on a message outside the set (or on one whose UID is unknown), so the EXPUNGE would
    // take it too. Then this job's flags come off again and nothing is expunged.
    bool ForeignFlaggedSince() {
        if (foreignFlagged_.empty() && foreignUnknown_ == 0) {
            return false;
        }
        std::sort(foreignFlagged_.begin(), foreignFlagged_.end());
        const auto distinct =
            std::unique(foreignFlagged_.begin(), foreignFlagged_.end()) - foreignFlagged_.begin();
        result_.foreignDeleted = static_cast<std::uint64_t>(distinct) + foreignUnknown_;
        outcome_ = Outcome::ForeignDeleted;
        Unflag();
        return true;
    }

    void NoteFlags(const ImapFetch& fetch) {
        if (!watchFlags_ || !fetch.flags ||
            std::none_of(fetch.flags->begin(), fetch.flags->end(),
                         [](const std::string& flag) { return SameText(flag, "\\Deleted"); })) {
            return;
        }
        const std::uint32_t uid = fetch.uid ? *fetch.uid : map_.Uid(fetch.sequence);
        if (uid == 0) {
            ++foreignUnknown_;
        } else if (!request_.checked.Contains(uid)) {
            foreignFlagged_.push_back(uid);
        }
    }

    // What this job flagged and no expunge has taken or is taking.
    UidSet FlagsToUndo() {
        return Difference(Difference(Difference(flagged_, expungeWritten_), preDeleted_), Gone());
    }

    void Refused(const ImapResponse& reply) {
        result_.serverText = reply.text;
        outcome_ = Outcome::Refused;
        Unflag();
    }

    // Takes this job's flags off again, each part waited for.
    void Unflag() {
        const UidSet undo = FlagsToUndo();
        for (const UidSet& part : undo.SplitForCommand(UnflagOctets())) {
            const ImapResponse answer =
                Execute(runner_.Commands().Start(kStoreWords).Raw(part.Text()).Raw(kUnflagWords).Finish());
            if (answer.status != ImapStatus::Ok) {
                result_.stillFlagged = Union(result_.stillFlagged, part);
            }
        }
        flagged_ = Difference(flagged_, undo);
    }

    // The last words of a job that ends: not waited for, and a connection that no longer takes
    // them changes nothing.
    void SendUnflag() {
        try {
            const UidSet undo = FlagsToUndo();
            flagged_ = Difference(flagged_, undo);
            for (const UidSet& part : undo.SplitForCommand(UnflagOctets())) {
                runner_.Send(
                    runner_.Commands().Start(kStoreWords).Raw(part.Text()).Raw(kUnflagWords).Finish());
            }
        } catch (const Exception&) {
            // The session is over either way.
        }
    }

    std::size_t UnflagOctets() {
        return TagOctets() + 1 + kStoreWords.size() + 1 + 1 + kUnflagWords.size() + 2;
    }

    ImapResponse Execute(const ImapCommandText& command) {
        return runner_.Run(command, [this](const ImapResponse& response) { Untagged(response); });
    }

    void Untagged(const ImapResponse& response) {
        switch (response.data) {
        case ImapData::Expunge:
            if (const std::uint32_t uid = map_.Expunge(response.number); uid != 0) {
                goneUids_.push_back(uid);
                reported_ = reported_ || (part_ != nullptr && part_->Contains(uid));
            }
            break;
        case ImapData::Vanished:
            map_.Vanished(response.vanished);
            ReportGone(response.vanished);
            break;
        case ImapData::Fetch:
            if (response.fetch) {
                NoteFlags(*response.fetch);
                if (response.fetch->uid) {
                    map_.Fetched(response.fetch->sequence, *response.fetch->uid);
                }
            }
            break;
        case ImapData::Search:
            searchHits_.insert(searchHits_.end(), response.search.begin(), response.search.end());
            break;
        case ImapData::Status:
            // The source UIDs of a MOVE come before the EXPUNGE responses that take them out.
            if (response.code && response.code->name == "COPYUID") {
                ReportGone(response.code->sourceUids);
            }
            break;
        default:
            break;
        }
    }

    const UidSet& Gone() {
        if (!goneUids_.empty()) {
            goneSets_ = Union(goneSets_, UidSet(goneUids_));
            goneUids_.clear();
        }
        return goneSets_;
    }

    void ReportGone(const UidSet& uids) {
        if (uids.Empty()) {
            return;
        }
        goneSets_ = Union(goneSets_, uids);
        reported_ = reported_ || (part_ != nullptr && !Intersection(uids, *part_).Empty());
    }

    std::string FolderShown() const {
        return "«" + DecodeModifiedUtf7(request_.trash).value_or(request_.trash) + "»";
    }

    std::string DoneText() const {
        return result_.way == ImapDeletionWay::Move
                   ? "Перемещено в папку " + FolderShown() + " писем: " + Number(result_.done)
                   : "Удалено писем: " + Number(result_.done);
    }

    void Finish() {
        result_.gone = Gone();
        result_.remaining = Difference(request_.checked, result_.gone);
        result_.done = request_.checked.Count() - result_.remaining.Count();
        const std::string left = Number(result_.remaining.Count());
        std::string& text = result_.text;
        switch (outcome_) {
        case Outcome::Done:
            text = DoneText();
            if (!result_.remaining.Empty()) {
                text += ". Об остальных сервер не сообщил, в списке осталось писем: " + left + ".";
            }
            break;
        case Outcome::SearchRefused:
            text = "Ничего не удалено: сервер отказал в поиске писем, помеченных к удалению.";
            break;
        case Outcome::ForeignDeleted:
            text = "Ничего не удалено: в папке есть другие письма, помеченные к удалению (писем: " +
                   Number(result_.foreignDeleted) + "), и сервер удалил бы их вместе с отмеченными.";
            break;
        case Outcome::Refused:
            if (result_.done == 0) {
                text = result_.way == ImapDeletionWay::Move
                           ? "Сервер отказал в перемещении писем в папку " + FolderShown() +
                                 ", ни одно письмо не удалено."
                           : "Сервер отказал в удалении, ни одно письмо не удалено.";
            } else {
                text = DoneText() + ". Сервер отказал в " +
                       (result_.way == ImapDeletionWay::Move ? "перемещении" : "удалении") +
                       " остальных, в списке осталось писем: " + left + ".";
            }
            break;
        case Outcome::Stopped:
            text = "Удаление прервано, ни одно письмо не удалено. Подключитесь заново.";
            break;
        case Outcome::Broken:
            text = std::string(result_.stopped ? "Удаление прервано" : "Связь с сервером прервалась") +
                   " после команды удаления. " + DoneText() + ", в списке осталось писем: " + left + ".";
            break;
        }
        if (!result_.stillFlagged.Empty()) {
            text +=
                " Снять с писем пометку удаления не удалось (писем: " + Number(result_.stillFlagged.Count()) +
                ").";
        }
    }

    ImapCommandRunner& runner_;
    std::vector<std::uint32_t>& owner_;
    SequenceMap map_;
    const ImapDeletionRequest& request_;
    const std::function<bool()>& mayCommit_;
    ImapDeletionResult result_;
    Outcome outcome_ = Outcome::Done;
    // Flagged by this job (a STORE written, whatever its reply), and those an expunge took.
    UidSet flagged_;
    UidSet expungeWritten_;
    // In the set and flagged before the job: not this job's flags to remove.
    UidSet preDeleted_;
    std::vector<std::uint32_t> searchHits_;
    // From the search on (the plain road): messages outside the set that a FETCH showed with
    // \Deleted, and how many such FETCH responses named a message whose UID is not known.
    bool watchFlags_ = false;
    std::vector<std::uint32_t> foreignFlagged_;
    std::uint64_t foreignUnknown_ = 0;
    // What the server reported gone: single UIDs as they come (EXPUNGE may name them in any
    // order), sets (VANISHED, COPYUID) at once; Gone() joins them.
    std::vector<std::uint32_t> goneUids_;
    UidSet goneSets_;
    // The MOVE being run, and whether the server has named any of its messages as gone.
    const UidSet* part_ = nullptr;
    bool reported_ = false;
};

} // namespace

ImapDeletionResult ImapDeletion::Run(const ImapDeletionRequest& request,
                                     const std::function<bool()>& mayCommit) {
    Job job(runner_, uidsBySequence_, request, mayCommit);
    return job.Run();
}

} // namespace brisvel
