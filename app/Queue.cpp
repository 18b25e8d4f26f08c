#include "app/Queue.h"

#include "app/PrivateFiles.h"
#include "app/Settings.h"
#include "platform/Files.h"

#include <algorithm>

const char* const TQueue::FileNames[4] = {"local.que", "remote.que", "lnks.que", "retries.que"};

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

bool TQueue::HasRemote(const std::string& url) const
{
    return remoteIndex_.count(CaseFoldKey(url)) != 0;
}

void TQueue::IndexAdd(const std::string& remote)
{
    ++remoteIndex_[CaseFoldKey(remote)];
}

void TQueue::IndexRemove(const std::string& remote)
{
    auto it = remoteIndex_.find(CaseFoldKey(remote));
    if (it != remoteIndex_.end() && --it->second <= 0)
        remoteIndex_.erase(it);
}

void TQueue::Reindex()
{
    remoteIndex_.clear();
    for (const std::string& remote : RemoteList.Items())
        IndexAdd(remote);
}

void TQueue::Append(const std::string& remote, const std::string& local, const std::string& lnk,
                    const std::string& retries)
{
    // Before the list grows: remote may be one of its own items.
    IndexAdd(remote);
    RemoteList.Add(remote);
    LocalList.Add(local);
    LnksList.Add(lnk);
    RetriesList.Add(retries);
    holds_.emplace_back();
    Changed();
}

void TQueue::RemoveHead()
{
    if (Count() == 0)
        return;
    IndexRemove(RemoteList[0]);
    RemoteList.Delete(0);
    RetriesList.Delete(0);
    LocalList.Delete(0);
    LnksList.Delete(0);
    if (!holds_.empty())
        holds_.erase(holds_.begin());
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
    IndexRemove(RemoteList[index]);
    RemoteList.Delete(index);
    RetriesList.Delete(index);
    LocalList.Delete(index);
    LnksList.Delete(index);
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
    for (TStringList* list : ListsInFileOrder) {
        const std::string item = (*list)[from];
        list->Delete(from);
        list->Insert(to, item);
    }
    TRetryHold hold = holds_[static_cast<std::size_t>(from)];
    holds_.erase(holds_.begin() + from);
    holds_.insert(holds_.begin() + to, hold);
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
    return RetriesList.Count() > 0 && RetriesAfterFailure(RetriesList[0]) < 0;
}

bool TQueue::RetryOrDropHead(std::chrono::seconds baseDelay)
{
    if (RetriesList.Count() == 0)
        return false;
    long left = RetriesAfterFailure(RetriesList[0]);
    TRetryHold next = Hold(0);
    ++next.failures;
    next.notBefore = std::chrono::steady_clock::now() + RetryDelay(next.failures, baseDelay);
    // Two changes, each saved on its own: after a crash between the files of
    // one change the load can still tell which files are the newer ones.
    if (left >= 0) {
        Append(RemoteList[0], LocalList[0], LnksList[0], std::to_string(left));
        holds_.back() = next;
    }
    RemoveHead();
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

std::vector<std::string> TQueue::Load(const std::string& folder)
{
    for (TStringList* list : ListsInFileOrder)
        list->Clear();
    remoteIndex_.clear();
    holds_.clear();
    if (!FilesExist(folder))
        return {};

    TStringList read[4];
    for (int i = 0; i < 4; ++i)
        read[i].LoadFromFile(JoinPath(folder, FileNames[i]));

    int counts[4];
    for (int i = 0; i < 4; ++i)
        counts[i] = read[i].Count();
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

    std::vector<std::string> dropped;
    for (int i = 0; i < 4; ++i) {
        const int extra = counts[i] - kept;
        const int first = keepLast ? extra : 0;
        for (int k = 0; k < counts[i]; ++k) {
            if (k >= first && k < first + kept)
                ListsInFileOrder[i]->Add(read[i][k]);
            else
                dropped.push_back(std::string("Dropped queue line not in all four queue files, ") + FileNames[i] +
                                  ": " + read[i][k]);
        }
    }
    Reindex();
    holds_.assign(static_cast<std::size_t>(Count()), TRetryHold{});
    return dropped;
}

void TQueue::Save(const std::string& folder) const
{
    for (int i = 0; i < 4; ++i)
        SavePrivately(*ListsInFileOrder[i], JoinPath(folder, FileNames[i]));
}
