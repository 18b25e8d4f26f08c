// The download queue: four parallel lists, one entry per index, head first,
// and the four queue files in the watch folder that carry it between runs.
#pragma once

#include "platform/StringList.h"
#include "platform/Types.h"

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// What this run knows of an entry's failures; kept in memory only, the queue
// files do not carry it.
struct TRetryHold {
    int failures = 0;
    // The driver does not start the entry before this moment.
    std::chrono::steady_clock::time_point notBefore{};
};

// The wait after an entry's n-th failure (n >= 1): base after the first,
// doubled with each further one, at most five minutes. A base of 0: no wait.
std::chrono::milliseconds RetryDelay(int failures, std::chrono::seconds base);

class TQueue : public TObject {
public:
    // The queue files, in the order they are written.
    static const char* const FileNames[4];   // local.que, remote.que, lnks.que, retries.que

    TQueue() = default;
    TQueue(const TQueue&) = delete;
    TQueue& operator=(const TQueue&) = delete;

    TStringList RemoteList;
    TStringList LocalList;
    TStringList LnksList;
    TStringList RetriesList;

    int Count() const { return RemoteList.Count(); }
    // An item of RemoteList equals url without regard to case (the same
    // meaning as RemoteList.IndexOf), found without a walk of the list.
    bool HasRemote(const std::string& url) const;
    // "<count> in queue".
    std::string CountText() const;

    // Each change of the queue calls OnChange once, after the lists agree.
    void Append(const std::string& remote, const std::string& local, const std::string& lnk,
                const std::string& retries);
    void RemoveHead();
    // A copy of the head with one retry less goes to the end unless its
    // retries are spent; then the head goes. Returns false for an empty queue.
    // The copy counts one failure more and waits RetryDelay from now.
    bool RetryOrDropHead(std::chrono::seconds baseDelay = std::chrono::seconds(0));
    // The queue window's edits, each one change. Out-of-range indexes do
    // nothing and return false. MoveTo keeps the entry's hold; RetryNow
    // lets the entry start as soon as it is the head (its failures stay
    // counted, so a further failure still waits longer).
    bool RemoveAt(int index);
    bool MoveTo(int from, int to);
    bool RetryNow(int index);
    // The head is there and a failure now would drop it.
    bool HeadRetriesSpent() const;
    // The hold of the entry at index (no failures for an index out of range).
    const TRetryHold& Hold(int index) const;
    std::function<void()> OnChange;
    // Between the two, changes are gathered and OnChange comes once at the
    // end, if anything changed: a scan of many shortcuts saves once.
    void BeginUpdate();
    void EndUpdate();

    // All four files exist in folder.
    static bool FilesExist(const std::string& folder);
    // Replaces the lists with the files' lines when all four exist; leaves the
    // queue empty and the files untouched otherwise. Files of different
    // lengths (a crash between two replacements) give the entries present in
    // all four; the return value describes each line left out. Raises
    // "Cannot open file %s"; the lists are then empty.
    std::vector<std::string> Load(const std::string& folder);
    // Writes the four files, each replaced atomically, in the order of
    // FileNames; stops at the first that fails ("Cannot create file %s").
    void Save(const std::string& folder) const;

private:
    TStringList* ListsInFileOrder[4] = {&LocalList, &RemoteList, &LnksList, &RetriesList};
    void Changed();
    void IndexAdd(const std::string& remote);
    void IndexRemove(const std::string& remote);
    void Reindex();
    // Case-fold key of each URL in RemoteList, with its number of items.
    std::unordered_map<std::string, int> remoteIndex_;
    // One per entry, in queue order.
    std::vector<TRetryHold> holds_;
    int updating_ = 0;
    bool changedWhileUpdating_ = false;
};
