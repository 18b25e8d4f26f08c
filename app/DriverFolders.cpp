// The driver's part of folder links: a folder entry is listed by a session
// of its own (TFolderLister), then replaced in the queue by its files in
// one change; a finished folder gives one notification.
#include "app/DownloadDriver.h"

#include "app/FolderLinks.h"
#include "app/Transfer.h"
#include "ftp/FtpMlsd.h"
#include "ftp/FtpSums.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Messages.h"

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

void TDownloadDriver::StartListing(int index)
{
    if (OnStarting)
        OnStarting();
    const TDownloadValues values = Values ? Values() : TDownloadValues{};
    const std::string url = Queue->RemoteList[index];
    const std::string folderName = Queue->LocalList[index];
    const std::uint64_t id = Queue->Hold(index).id;
    auto lister = std::make_unique<TFolderLister>(std::make_unique<TFtp>(this));
    TFtp& ftp = lister->Ftp();
    ftp.ServerType = ftpstDefault;
    Configure(ftp, values, url);
    // The session ends with the listing: nothing waits on it.
    ftp.KeepSession = false;
    lister->MaxDepth = Settings.folderDepth;
    lister->FetchSums = Settings.verify;
    lister->OnLog = [this](const std::string& line) { Log(line); };
    lister->OnTrace = [this](const std::string& line) { Log(line); };
    lister->OnProgress = [this] { SessionsChanged(); };
    const std::string outDir = values.outDir;
    // MDTM only for a file whose local copy has the server's size already.
    lister->WantsTime = [outDir, folderName](const TListedFile& file) {
        if (!file.size)
            return false;
        std::vector<std::string> folders{folderName};
        folders.insert(folders.end(), file.localFolders.begin(), file.localFolders.end());
        return HasLocalCopy(outDir, folders, file.localName, *file.size, std::nullopt);
    };
    lister->OnDone = [this, id] {
        if (!window_)
            window_ = AllocateHWnd([this](TMessage& m) { Message(m); });
        // Not here: this runs inside the component's own notification.
        PostMessageA(window_, WM_LISTINGENDED, static_cast<WPARAM>(id), 0);
    };
    Log("Listing folder " + MaskUrlPassword(url));
    TFolderLister& started = *listings_.emplace(id, std::move(lister)).first->second;
    if (OnToolTip)
        OnToolTip("downloading " + Queue->CountText());
    started.Start(url);
    SessionsChanged();
}

void TDownloadDriver::ListingEnded(std::uint64_t id)
{
    auto it = listings_.find(id);
    if (it == listings_.end())
        return;
    std::unique_ptr<TFolderLister> lister = std::move(it->second);
    listings_.erase(it);
    const int index = Queue ? Queue->IndexOfId(id) : -1;
    if (index >= 0) {
        if (lister->Succeeded())
            ExpandFolder(index, *lister);
        else
            EndEntry(index, TAttemptEnd::Charged);
    }
    SessionsChanged();
    Arm();
    PostStartNext();
}

void TDownloadDriver::ExpandFolder(int index, const TFolderLister& lister)
{
    const TDownloadValues values = Values ? Values() : TDownloadValues{};
    const std::string url = Queue->RemoteList[index];
    const std::string folderName = Queue->LocalList[index];
    const std::string lnk = Queue->LnksList[index];
    const std::string retries = Queue->RetriesList[index];
    std::vector<std::array<std::string, 4>> entries;
    std::set<std::string> taken;
    int unchanged = 0;
    for (const TListedFile& file : lister.Files()) {
        std::vector<std::string> folders{folderName};
        folders.insert(folders.end(), file.localFolders.begin(), file.localFolders.end());
        const std::string local = TreeLocalName(folders, file.localName);
        std::string why;
        if (LocalPlaceOf(values.outDir, folders, file.localName, why) == TLocalPlace::Barred) {
            Log("Left out, its local place is " + why + ": " + local);
            continue;
        }
        // The same size and time as the server's: nothing new to fetch. A
        // change that came before arrived under a free name, and counts.
        const std::optional<std::int64_t> seconds = file.modify ? SecondsFromFtpTime(*file.modify) : std::nullopt;
        if (file.size && seconds && HasLocalCopy(values.outDir, folders, file.localName, *file.size, seconds)) {
            ++unchanged;
            continue;
        }
        std::string fileUrl = FolderFileUrl(url, file.serverPath);
        // The sum travels with the entry, in the link's fragment.
        if (file.sum)
            fileUrl = LinkWithChecksum(fileUrl, *file.sum);
        if (Queue->HasRemote(fileUrl)) {
            Log("Already in the queue: " + MaskUrlPassword(fileUrl));
            continue;
        }
        // Two server names that come to the same local one: the first wins.
        if (!taken.insert(local).second) {
            Log("Left out, its local name is taken: " + local);
            continue;
        }
        entries.push_back({fileUrl, local, lnk, retries});
    }
    Log("Folder listed: " + std::to_string(entries.size()) + " files to fetch, " + std::to_string(unchanged) +
        " unchanged: " + MaskUrlPassword(url));
    const std::uint64_t group = ++lastGroup_;
    const bool tracked = !entries.empty();
    Queue->ReplaceAt(index, entries);
    if (!tracked)
        return;
    TFolderGroup& g = folderGroups_[group];
    g.name = folderName;
    g.left = static_cast<int>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        folderOfFile_[Queue->Hold(index + static_cast<int>(i)).id] = group;
}

void TDownloadDriver::FolderFileEnded(std::uint64_t id, bool arrived)
{
    const auto file = folderOfFile_.find(id);
    if (file == folderOfFile_.end())
        return;
    const auto group = folderGroups_.find(file->second);
    folderOfFile_.erase(file);
    if (group == folderGroups_.end())
        return;
    TFolderGroup& g = group->second;
    (arrived ? g.received : g.givenUp) += 1;
    if (--g.left > 0)
        return;
    const std::string text =
        g.name + ": " + std::to_string(g.received) + " files received, " + std::to_string(g.givenUp) + " given up";
    folderGroups_.erase(group);
    Log(text);
    if (OnNotify)
        OnNotify(text, false);
}

void TDownloadDriver::KeepServerTime(const TFtp& ftp, const std::string& path)
{
    if (const std::optional<std::string>& modified = ftp.ModifiedTime())
        GiveServerTime(path, *modified);
}
