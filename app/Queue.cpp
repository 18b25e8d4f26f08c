#include "app/Queue.h"

#include "app/PrivateFiles.h"
#include "app/Settings.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <unistd.h>

const char* const TQueue::FileNames[4] = {"local.que", "remote.que", "lnks.que", "retries.que"};
const char* const TQueue::JournalName = "queue.journal";

std::string TQueue::CountText() const
{
    return std::to_string(Count()) + " in queue";
}

void TQueue::Changed()
{
    if (updating_ > 0) {
        changedWhileUpdating_ = true;
        return;
    }
    if (OnChange)
        OnChange();
}

void TQueue::BeginUpdate()
{
    if (updating_++ == 0)
        changedWhileUpdating_ = false;
}

void TQueue::EndUpdate()
{
    if (updating_ == 0 || --updating_ > 0)
        return;
    if (changedWhileUpdating_) {
        changedWhileUpdating_ = false;
        Changed();
    }
}

int TQueueColumn::IndexOf(const std::string& s) const
{
    const std::string key = CaseFoldKey(s);
    int index = 0;
    int found = -1;
    entries_.ForEach(field_, [&](std::string_view item) {
        if (found < 0 && (item == s || CaseFoldKey(std::string(item)) == key))
            found = index;
        ++index;
    });
    return found;
}

std::vector<std::string> TQueueColumn::Items() const
{
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(Count()));
    entries_.ForEach(field_, [&](std::string_view item) { items.emplace_back(item); });
    return items;
}

std::string TQueueColumn::Text() const
{
    std::string text;
    text.reserve(entries_.FieldBytes(field_) + 2 * static_cast<std::size_t>(Count()));
    entries_.ForEach(field_, [&](std::string_view item) { text.append(item).append("\r\n"); });
    return text;
}

bool TQueue::HasRemote(const std::string& url) const
{
    return entries_.HasRemote(url);
}

void TQueue::AppendEntry(const std::string& remote, const std::string& local, const std::string& lnk,
                         const std::string& retries)
{
    entries_.Insert(entries_.Count(), {remote, local, lnk, retries});
    holds_.push_back(NewHold());
}

void TQueue::DropHead()
{
    entries_.Erase(0);
    if (!holds_.empty())
        holds_.pop_front();
}

void TQueue::Append(const std::string& remote, const std::string& local, const std::string& lnk,
                    const std::string& retries)
{
    pending_ += EncodeAppend(remote, local, lnk, retries);
    AppendEntry(remote, local, lnk, retries);
    Changed();
}

void TQueue::RemoveHead()
{
    if (Count() == 0)
        return;
    pending_ += EncodeRemoveHead();
    DropHead();
    Changed();
}

bool TQueue::RemoveAt(int index)
{
    if (index < 0 || index >= Count())
        return false;
    if (index == 0) {
        RemoveHead();
        return true;
    }
    pending_ += EncodeRemoveAt(static_cast<std::uint32_t>(index));
    entries_.Erase(index);
    if (index < static_cast<int>(holds_.size()))
        holds_.erase(holds_.begin() + index);
    Changed();
    return true;
}

bool TQueue::MoveTo(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || holds_.size() != static_cast<std::size_t>(Count()))
        return false;
    if (from == to)
        return true;
    pending_ += EncodeMove(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
    entries_.Move(from, to);
    TRetryHold hold = holds_[static_cast<std::size_t>(from)];
    holds_.erase(holds_.begin() + from);
    holds_.insert(holds_.begin() + to, hold);
    Changed();
    return true;
}

bool TQueue::ReplaceAt(int index, const std::vector<std::array<std::string, 4>>& entries)
{
    if (index < 0 || index >= Count() || holds_.size() != static_cast<std::size_t>(Count()))
        return false;
    pending_ += EncodeExpand(static_cast<std::uint32_t>(index), entries);
    entries_.Erase(index);
    holds_.erase(holds_.begin() + index);
    int at = index;
    for (const auto& entry : entries) {
        entries_.Insert(at, {entry[0], entry[1], entry[2], entry[3]});
        holds_.insert(holds_.begin() + at, NewHold());
        ++at;
    }
    Changed();
    return true;
}

bool TQueue::RetryNow(int index)
{
    if (index < 0 || index >= static_cast<int>(holds_.size()))
        return false;
    holds_[static_cast<std::size_t>(index)].notBefore = {};
    Changed();
    return true;
}

namespace {

// The retries still due after a failure, or -1 when none are left. A text
// that is no plain decimal number (only hand-edited files hold one) counts
// as spent, so such an entry cannot circle for ever.
long RetriesAfterFailure(const std::string& text)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return -1;
    return std::stol(text) - 1;
}

}  // namespace

std::chrono::milliseconds RetryDelay(int failures, std::chrono::seconds base)
{
    constexpr std::chrono::milliseconds most = std::chrono::minutes(5);
    if (failures < 1 || base <= std::chrono::seconds(0))
        return std::chrono::milliseconds(0);
    std::chrono::milliseconds delay = base;
    for (int n = 1; n < failures && delay < most; ++n)
        delay *= 2;
    return std::min(delay, most);
}

const TRetryHold& TQueue::Hold(int index) const
{
    static const TRetryHold none;
    if (index < 0 || index >= static_cast<int>(holds_.size()))
        return none;
    return holds_[static_cast<std::size_t>(index)];
}

bool TQueue::HeadRetriesSpent() const
{
    return RetriesSpentAt(0);
}

bool TQueue::RetriesSpentAt(int index) const
{
    return index >= 0 && index < RetriesList.Count() && RetriesAfterFailure(RetriesList[index]) < 0;
}

int TQueue::IndexOfId(std::uint64_t id) const
{
    if (id == 0)
        return -1;
    for (std::size_t i = 0; i < holds_.size(); ++i)
        if (holds_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

bool TQueue::RetryOrDropAt(int index, std::chrono::seconds baseDelay)
{
    if (index < 0 || index >= Count())
        return false;
    BeginUpdate();
    const bool done = MoveTo(index, 0) && RetryOrDropHead(baseDelay);
    EndUpdate();
    return done;
}

bool TQueue::RetryOrDropHead(std::chrono::seconds baseDelay)
{
    if (RetriesList.Count() == 0)
        return false;
    long left = RetriesAfterFailure(RetriesList[0]);
    TRetryHold next = Hold(0);
    ++next.failures;
    next.notBefore = std::chrono::steady_clock::now() + RetryDelay(next.failures, baseDelay);
    if (left < 0) {
        RemoveHead();
        return true;
    }
    const std::string retries = std::to_string(left);
    pending_ += EncodeRotate(retries);
    // Copies: the items are about to leave their lists.
    const std::string remote = RemoteList[0], local = LocalList[0], lnk = LnksList[0];
    AppendEntry(remote, local, lnk, retries);
    holds_.back() = next;
    DropHead();
    Changed();
    return true;
}

bool TQueue::FilesExist(const std::string& folder)
{
    // Tested in the order remote, local, lnks, retries.
    for (const char* name : {"remote.que", "local.que", "lnks.que", "retries.que"})
        if (!FileExists(JoinPath(folder, name)))
            return false;
    return true;
}

namespace {

// Applies one record to one of the four lists (index in FileNames order).
// Each list follows from its own file and the records alone, so files a
// crash left at different points of the journal are each brought up to date.
void ApplyRecord(const TJournalRecord& r, int file, std::deque<std::string>& list)
{
    // The fields of an append are remote, local, lnk, retries.
    static const int fieldOfFile[4] = {1, 0, 2, 3};
    switch (r.kind) {
    case 'A':
        list.push_back(r.fields[static_cast<std::size_t>(fieldOfFile[file])]);
        break;
    case 'D':
        if (!list.empty())
            list.pop_front();
        break;
    case 'R':
        if (!list.empty()) {
            list.push_back(file == 3 ? r.fields[0] : list.front());
            list.pop_front();
        }
        break;
    case 'X':
        if (r.from < list.size())
            list.erase(list.begin() + r.from);
        break;
    case 'M':
        if (r.from < list.size() && r.to < list.size()) {
            std::string item = std::move(list[r.from]);
            list.erase(list.begin() + r.from);
            list.insert(list.begin() + r.to, std::move(item));
        }
        break;
    case 'E':
        if (r.from < list.size()) {
            list.erase(list.begin() + r.from);
            std::vector<std::string> items;
            items.reserve(r.entries.size());
            for (const auto& entry : r.entries)
                items.push_back(entry[static_cast<std::size_t>(fieldOfFile[file])]);
            list.insert(list.begin() + r.from, items.begin(), items.end());
        }
        break;
    default:
        break;
    }
}

}  // namespace

std::vector<std::string> TQueue::Load(const std::string& folder)
{
    ResetForLoad();
    if (!FilesExist(folder))
        return {};
    std::deque<std::string> lines[4];
    TQueuePrints prints;
    ReadQueueFiles(folder, lines, prints);
    std::vector<std::string> dropped;
    ReplayJournal(folder, prints, lines, dropped);
    KeepWholeEntries(lines, dropped);
    holds_.clear();
    for (int i = 0; i < Count(); ++i)
        holds_.push_back(NewHold());
    if (!needsFold_) {
        // The files are this queue: the first change may start a journal.
        filesFolder_ = folder;
        filesPrints_ = prints;
    }
    return dropped;
}

void TQueue::ResetForLoad()
{
    entries_.Clear();
    holds_.clear();
    ClearPending();
    journal_.Close();
    filesPrints_.reset();
    filesFolder_.clear();
    filesSize_ = 0;
    needsFold_ = false;
    replayFolder_.clear();
}

void TQueue::ReadQueueFiles(const std::string& folder, std::deque<std::string> (&lines)[4], TQueuePrints& prints)
{
    std::string bytes[4];
    for (int i = 0; i < 4; ++i) {
        const std::string path = JoinPath(folder, FileNames[i]);
        if (!ReadWholeFile(path, bytes[i]))
            throw Exception("Cannot open file " + path);
        prints[static_cast<std::size_t>(i)] = PrintOf(bytes[i]);
        filesSize_ += static_cast<std::int64_t>(bytes[i].size());
    }
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> split = SplitLines(bytes[i]);
        lines[i].assign(std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
        std::string().swap(bytes[i]);
    }
}

void TQueue::ReplayJournal(const std::string& folder, const TQueuePrints& prints, std::deque<std::string> (&lines)[4],
                           std::vector<std::string>& dropped)
{
    // The journal: a base record, then changes and fold records.
    std::string journalBytes;
    std::size_t goodLength = 0;
    const std::string journalPath = JoinPath(folder, JournalName);
    std::vector<TJournalRecord> records;
    if (ReadWholeFile(journalPath, journalBytes))
        records = DecodeJournal(journalBytes, goodLength);
    const bool anyChange =
        std::any_of(records.begin(), records.end(), [](const TJournalRecord& r) { return IsChange(r.kind); });
    bool replayed = false;
    if (!records.empty() && records[0].kind == 'B' && anyChange) {
        // For each file the record after which its replay starts: the last
        // print of the journal (base or fold) that matches the file.
        std::size_t from[4];
        bool matches = true;
        for (std::size_t i = 0; i < 4 && matches; ++i) {
            bool found = false;
            for (std::size_t k = records.size(); k-- > 0;) {
                const TJournalRecord& r = records[k];
                if ((r.kind == 'B' || r.kind == 'F') && r.prints[i] == prints[i]) {
                    from[i] = k + 1;
                    found = true;
                    break;
                }
            }
            matches = found;
        }
        if (matches) {
            for (int i = 0; i < 4; ++i)
                for (std::size_t k = from[i]; k < records.size(); ++k) {
                    if (IsChange(records[k].kind)) {
                        ApplyRecord(records[k], i, lines[i]);
                        replayed = true;
                    }
                }
        } else {
            dropped.push_back(std::string("Queue journal left out, the queue files changed after it was written: ") +
                              journalPath);
        }
    }
    if (replayed) {
        // The fold after the load appends its fold record to this journal,
        // cut after its last whole record. The load itself writes nothing.
        replayFolder_ = folder;
        replayLength_ = static_cast<std::int64_t>(goodLength);
        needsFold_ = true;
    }
}

void TQueue::KeepWholeEntries(std::deque<std::string> (&lines)[4], std::vector<std::string>& dropped)
{
    int counts[4];
    for (int i = 0; i < 4; ++i)
        counts[i] = static_cast<int>(lines[i].size());
    const int kept = *std::min_element(counts, counts + 4);

    // Every save writes the files in the same order, so after a crash the
    // first files written hold the new queue and the rest the old one. A
    // change grows the queue at its end or shrinks it at its head: newer
    // files that are longer mean an append (keep the first entries), newer
    // files that are shorter mean a removal of the head (keep the last).
    bool keepLast = false;
    for (int split = 1; split < 4; ++split) {
        bool prefixSame = std::all_of(counts, counts + split, [&](int c) { return c == counts[0]; });
        bool suffixSame = std::all_of(counts + split, counts + 4, [&](int c) { return c == counts[3]; });
        if (prefixSame && suffixSame && counts[0] != counts[3]) {
            keepLast = counts[0] < counts[3];
            break;
        }
    }

    const std::size_t droppedBefore = dropped.size();
    std::size_t first[4];
    for (int i = 0; i < 4; ++i) {
        first[i] = static_cast<std::size_t>(keepLast ? counts[i] - kept : 0);
        for (int k = 0; k < counts[i]; ++k) {
            if (static_cast<std::size_t>(k) < first[i] ||
                static_cast<std::size_t>(k) >= first[i] + static_cast<std::size_t>(kept))
                dropped.push_back(std::string("Dropped queue line not in all four queue files, ") + FileNames[i] +
                                  ": " + lines[i][static_cast<std::size_t>(k)]);
        }
    }
    // The files in FileNames order are local, remote, lnks, retries.
    for (std::size_t k = 0; k < static_cast<std::size_t>(kept); ++k)
        entries_.Insert(entries_.Count(), {lines[1][first[1] + k], lines[0][first[0] + k], lines[2][first[2] + k],
                                           lines[3][first[3] + k]});
    if (dropped.size() > droppedBefore)
        needsFold_ = true;
}

void TQueue::ClearPending()
{
    // The records of a scan of many shortcuts can be as large as the queue
    // itself: their room goes back once they are written.
    if (pending_.capacity() > 64 * 1024)
        std::string().swap(pending_);
    else
        pending_.clear();
}

void TQueue::Commit(const std::string& folder)
{
    if (pending_.empty())
        return;
    if (!UseJournal) {
        Save(folder);
        return;
    }
    const std::string journalPath = JoinPath(folder, JournalName);
    if (journal_.IsOpen() && journal_.Path() == journalPath) {
        if (!journal_.Append(pending_))
            throw Exception("Cannot create file " + journalPath);
    } else if (filesPrints_ && filesFolder_ == folder) {
        journal_.Close();
        if (!journal_.Create(journalPath, EncodeBase(*filesPrints_) + pending_)) {
            journal_.Close();
            throw Exception("Cannot create file " + journalPath);
        }
    } else {
        Save(folder);
        return;
    }
    ClearPending();
    if (journal_.Size() > std::max(filesSize_, JournalFloor))
        Save(folder);
}

void TQueue::Save(const std::string& folder)
{
    // The files in FileNames order are local, remote, lnks, retries: each
    // entry's four lines in one walk.
    static const int fieldOfFile[4] = {TQueueEntries::Local, TQueueEntries::Remote, TQueueEntries::Lnk,
                                       TQueueEntries::Retries};
    std::string texts[4];
    for (int i = 0; i < 4; ++i)
        texts[i].reserve(entries_.FieldBytes(fieldOfFile[i]) + 2 * static_cast<std::size_t>(Count()));
    entries_.ForEachEntry([&](const TQueueEntries::TTexts& entry) {
        for (int i = 0; i < 4; ++i)
            texts[i].append(entry[static_cast<std::size_t>(fieldOfFile[i])]).append("\r\n");
    });
    TQueuePrints prints;
    for (int i = 0; i < 4; ++i)
        prints[static_cast<std::size_t>(i)] = PrintOf(texts[i]);
    const std::string journalPath = JoinPath(folder, JournalName);
    if (!journal_.IsOpen() && !replayFolder_.empty() && replayFolder_ == folder)
        journal_.OpenAt(journalPath, replayLength_);
    replayFolder_.clear();
    if (journal_.IsOpen() && journal_.Path() == journalPath) {
        // The journal then takes a file left old by a crash among the four
        // writes up to the new state, and accepts one already new as it is.
        if (!journal_.Append(pending_ + EncodeFold(prints)))
            throw Exception("Cannot create file " + journalPath);
        ClearPending();
    } else {
        journal_.Close();
        // A journal of other files (edited by hand, or another queue's) must
        // not meet the new files. A folder that refuses this refuses the
        // files too, and their text says so first.
        const bool removed = ::unlink(journalPath.c_str()) == 0 || errno == ENOENT;
        SaveFiles(folder, texts, prints);
        if (!removed)
            throw Exception("Cannot create file " + journalPath);
        return;
    }
    SaveFiles(folder, texts, prints);
}

void TQueue::SaveFiles(const std::string& folder, const std::string texts[4], const TQueuePrints& prints)
{
    // Until all four are written the files are no base for a journal.
    filesPrints_.reset();
    for (int i = 0; i < 4; ++i) {
        const std::string path = JoinPath(folder, FileNames[i]);
        if (!WriteFileAtomic(path, texts[i], PrivateFileMode))
            throw Exception("Cannot create file " + path);
    }
    // The journal of another watch folder stays with that folder's files.
    if (journal_.Path() == JoinPath(folder, JournalName))
        journal_.Remove();
    else
        journal_.Close();
    ClearPending();
    needsFold_ = false;
    filesFolder_ = folder;
    filesPrints_ = prints;
    filesSize_ = 0;
    for (int i = 0; i < 4; ++i)
        filesSize_ += static_cast<std::int64_t>(texts[i].size());
}
