// The download queue: four parallel lists, one entry per index, head first,
// and the four queue files in the watch folder that carry it between runs.
#pragma once

#include "app/QueueEntries.h"
#include "app/QueueJournal.h"
#include "platform/StringList.h"
#include "platform/Types.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What this run knows of an entry's failures; kept in memory only, the queue
// files do not carry it.
struct TRetryHold {
    // Names the entry for the run: it stays with the entry through moves
    // and retries, and no other entry of the run gets it. Never 0.
    std::uint64_t id = 0;
    int failures = 0;
    // The driver does not start the entry before this moment.
    std::chrono::steady_clock::time_point notBefore{};
};

// The wait after an entry's n-th failure (n >= 1): base after the first,
// doubled with each further one, at most five minutes. A base of 0: no wait.
std::chrono::milliseconds RetryDelay(int failures, std::chrono::seconds base);

// One of the four lists of the queue, read only: a field of every entry,
// read as a TStringList is (an index out of range throws std::out_of_range).
class TQueueColumn {
public:
    TQueueColumn(const TQueueEntries& entries, int field) : entries_(entries), field_(field) {}
    TQueueColumn(const TQueueColumn&) = delete;
    TQueueColumn& operator=(const TQueueColumn&) = delete;
    int Count() const { return entries_.Count(); }
    std::string operator[](int index) const { return std::string(entries_.Text(index, field_)); }
    // Index of the first item equal to s without regard to case, or -1.
    int IndexOf(const std::string& s) const;
    std::vector<std::string> Items() const;
    // Every item followed by CR LF: the text of its queue file.
    std::string Text() const;

private:
    const TQueueEntries& entries_;
    int field_;
};

class TQueue : public TObject {
    // The entries, one block each; the four lists below read them (declared
    // first: made before them).
    TQueueEntries entries_;

public:
    // The queue files, in the order they are written.
    static const char* const FileNames[4];   // local.que, remote.que, lnks.que, retries.que
    // The journal of the changes since the four files were last written.
    static const char* const JournalName;    // queue.journal

    TQueue() = default;
    TQueue(const TQueue&) = delete;
    TQueue& operator=(const TQueue&) = delete;

    const TQueueColumn RemoteList{entries_, TQueueEntries::Remote};
    const TQueueColumn LocalList{entries_, TQueueEntries::Local};
    const TQueueColumn LnksList{entries_, TQueueEntries::Lnk};
    const TQueueColumn RetriesList{entries_, TQueueEntries::Retries};

    int Count() const { return RemoteList.Count(); }
    // An item of RemoteList equals url without regard to case (the same
    // meaning as RemoteList.IndexOf), found without a walk of the list.
    bool HasRemote(const std::string& url) const;
    // "<count> in queue".
    std::string CountText() const;

    // Each change of the queue calls OnChange once, after the lists agree,
    // and is kept as a journal record until Commit writes it.
    void Append(const std::string& remote, const std::string& local, const std::string& lnk,
                const std::string& retries);
    void RemoveHead();
    // A copy of the head with one retry less goes to the end unless its
    // retries are spent; then the head goes. Returns false for an empty queue.
    // The copy counts one failure more and waits RetryDelay from now. One
    // change: a crash never leaves both the head and its copy.
    bool RetryOrDropHead(std::chrono::seconds baseDelay = std::chrono::seconds(0));
    // The queue window's edits, each one change. Out-of-range indexes do
    // nothing and return false. MoveTo keeps the entry's hold; RetryNow
    // lets the entry start as soon as it is the head (its failures stay
    // counted, so a further failure still waits longer).
    bool RemoveAt(int index);
    bool MoveTo(int from, int to);
    bool RetryNow(int index);
    // The entry at index is replaced by `entries` (remote, local, lnk,
    // retries each), in their order, at its place: one change, so a crash
    // leaves either the entry or all of them (a listed folder link).
    bool ReplaceAt(int index, const std::vector<std::array<std::string, 4>>& entries);
    // The entry at index goes to the head first (one move), then as
    // RetryOrDropHead: a crash between the two leaves it only moved.
    bool RetryOrDropAt(int index, std::chrono::seconds baseDelay = std::chrono::seconds(0));
    // The head is there and a failure now would drop it.
    bool HeadRetriesSpent() const;
    bool RetriesSpentAt(int index) const;
    // The hold of the entry at index (no failures for an index out of range).
    const TRetryHold& Hold(int index) const;
    // Each entry's number for this run (TRetryHold::id, memory only, never
    // 0): kept through moves and retries, never given to another entry. Id
    // of an index out of range is 0; IndexOfId of an unknown number, or of
    // an entry that has left the queue, -1.
    std::uint64_t Id(int index) const { return Hold(index).id; }
    int IndexOfId(std::uint64_t id) const;
    std::function<void()> OnChange;
    // Between the two, changes are gathered and OnChange comes once at the
    // end, if anything changed: a scan of many shortcuts saves once.
    void BeginUpdate();
    void EndUpdate();

    // All four files exist in folder.
    static bool FilesExist(const std::string& folder);
    // Replaces the lists with the files' lines when all four exist; leaves the
    // queue empty and the files untouched otherwise. Then replays the
    // journal's records, each file from the last print in the journal that
    // matches it; a journal that matches none of a file's prints (a file
    // edited while no program ran) is left out, and so the files load as
    // written. Files of different lengths (a crash between two replacements
    // without a journal) give the entries present in all four; the return
    // value describes each line and journal left out. Raises "Cannot open
    // file %s"; the lists are then empty.
    std::vector<std::string> Load(const std::string& folder);
    // The load replayed a journal or dropped lines: the four files should be
    // written again.
    bool NeedsFold() const { return needsFold_; }
    // Writes the changes made since the last Commit or Save: appended to the
    // folder's journal, flushed to the disk before it returns, and folded
    // into the four files (Save) once the journal is larger than they are
    // (and than JournalFloor). Without a journal for the folder whose files
    // this queue knows, writes the four files. Raises "Cannot create file
    // %s"; the changes stay pending for the next call.
    void Commit(const std::string& folder);
    // Writes the four files, each replaced atomically, in the order of
    // FileNames, and removes the journal; stops at the first that fails
    // ("Cannot create file %s"). A journal open for the folder first gets a
    // fold record with the prints of the new files, so that a crash among
    // the four writes can still be replayed.
    void Save(const std::string& folder);
    // Off: every Commit writes the four files, as without a journal.
    bool UseJournal = true;
    // The journal is folded only once it is larger than this too.
    std::int64_t JournalFloor = 64 * 1024;
    // Bytes the journal holds now (0 when none is open).
    std::int64_t JournalSize() const { return journal_.IsOpen() ? journal_.Size() : 0; }

private:
    const TQueueColumn* ListsInFileOrder[4] = {&LocalList, &RemoteList, &LnksList, &RetriesList};
    void Changed();
    void AppendEntry(const std::string& remote, const std::string& local, const std::string& lnk,
                     const std::string& retries);
    void DropHead();
    void SaveFiles(const std::string& folder, const std::string texts[4], const TQueuePrints& prints);
    // The steps of Load: everything of the last queue forgotten; the four
    // files read into lines (throws when one cannot be read); the journal's
    // changes replayed onto them when it belongs to these files; the
    // entries that all four files hold kept, the lines of a torn save
    // dropped (both with a line in `dropped`).
    void ResetForLoad();
    void ReadQueueFiles(const std::string& folder, std::deque<std::string> (&lines)[4], TQueuePrints& prints);
    void ReplayJournal(const std::string& folder, const TQueuePrints& prints, std::deque<std::string> (&lines)[4],
                       std::vector<std::string>& dropped);
    void KeepWholeEntries(std::deque<std::string> (&lines)[4], std::vector<std::string>& dropped);
    // One per entry, in queue order.
    std::deque<TRetryHold> holds_;
    // Records of the changes not yet in the journal.
    std::string pending_;
    void ClearPending();
    TJournalFile journal_;
    // The folder whose four files hold this queue as of the journal's base
    // (the last load or save), with their prints.
    std::string filesFolder_;
    std::optional<TQueuePrints> filesPrints_;
    std::int64_t filesSize_ = 0;
    bool needsFold_ = false;
    // The journal the load replayed, and its length without a torn tail.
    std::string replayFolder_;
    std::int64_t replayLength_ = 0;
    std::uint64_t lastId_ = 0;
    TRetryHold NewHold() { return TRetryHold{++lastId_}; }
    int updating_ = 0;
    bool changedWhileUpdating_ = false;
};
