/*
 * Walks a remote folder tree over one FTP session as a state machine: whenever the session reports
 * ready, Ready looks at phase_, takes in the result of the command just answered and issues the
 * next. The phases run from login through FEAT, the listings, missing times and sums files to the
 * quit. folders_ holds the folders still to list and files_ the result; the later phases address
 * files_ by index, so its order must stay as it is once listing is over. End is the one exit and
 * fires OnDone at most once.
 */
#include "ftp/FtpFolderLister.h"

#include "ftp/Ftp.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpFolderLinks.h"
#include "ftp/FtpHostErrors.h"
#include "ftp/FtpListing.h"
#include "ftp/FtpMlsd.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpUrlParser.h"
#include "ftp/FtpUrlPaths.h"
#include "platform/Files.h"

#include <cstdlib>

#include <unistd.h>

namespace {

// The server types whose lines UnixListingFullName can cut, and where a leading "l" marks a
// symbolic link.
bool UnixRule(TFTPServerType type)
{
    return type == ftpstDefault || type == ftpstUNIX || type == ftpstULTRIX || type == ftpstU5000 ||
           type == ftpstSINTFTPD;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string path;
    for (const std::string& name : names)
        path += (path.empty() ? "" : "/") + name;
    return path;
}

std::string Grouped(std::int64_t n)
{
    // Commas go in from the right, so an insertion never shifts a place still to come: 100000 has
    // six digits, gets one at 3 and becomes "100,000".
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}   // namespace

std::string UnixListingFullName(const std::string& line)
{
    // Columns are runs of non-blanks between runs of blanks.
    auto skipColumns = [&](int columns) {
        // Each round passes the blanks and then one column; the result is where the next column
        // starts, or npos when the line ends first.
        std::size_t at = 0;
        for (int i = 0; i < columns; ++i) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string::npos)
                return std::string::npos;
            at = line.find(' ', at);
            if (at == std::string::npos)
                return std::string::npos;
        }
        return line.find_first_not_of(' ', at);
    };
    const std::size_t second = skipColumns(1);
    // In "-rw-r--r-- 1 joe staff 120 Jan 5 10:00 my file.txt" eight columns are skipped, which
    // leaves "my file.txt" whole.
    const int columns = second != std::string::npos && line[second] == '[' ? 7 : 8;
    const std::size_t start = skipColumns(columns);
    if (start == std::string::npos)
        return {};
    std::string name = line.substr(start);
    if (line[0] == 'l') {
        if (const std::size_t arrow = name.find(" -> "); arrow != std::string::npos)
            name.erase(arrow);
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

TFolderLister::TFolderLister(std::unique_ptr<TFtp> ftp) : ftp_(std::move(ftp))
{
    ftp_->OnFtpReady = [this](TObject*) { Ready(); };
    // Only a quit that comes in the Quitting phase is a success; a session that ends in any other
    // phase counts as failed.
    ftp_->OnFtpQuit = [this](TObject*) { End(phase_ == TPhase::Quitting); };
    ftp_->OnFtpInfo = [this](TObject*, FtpInfo info, const std::string& text) {
        // The FEAT reply arrives in pieces and is gathered here until 64 KiB are reached, which
        // bounds what a server can make it hold.
        if (info == ftpiReceived && phase_ == TPhase::Features && features_.size() < 64 * 1024)
            features_ += text;
        if ((info == ftpiSent || info == ftpiReceived) && OnTrace)
            OnTrace(text);
    };
    ftp_->OnFtpError = [this](TObject*, FtpError error, const std::string&) {
        // Errors are only logged here; the outcome is settled by the quit notification or by the
        // check at the end of Start.
        Log(ErrorTextNamingHost(error, ftp_->FtpServer()));
    };
}

TFolderLister::~TFolderLister()
{
    // The handlers capture this. ftp_ is declared before the other private members and so
    // destroyed after them; a notification from its destructor would otherwise reach members
    // already gone.
    ftp_->OnFtpReady = nullptr;
    ftp_->OnFtpQuit = nullptr;
    ftp_->OnFtpInfo = nullptr;
    ftp_->OnFtpError = nullptr;
}

void TFolderLister::Log(const std::string& line)
{
    if (OnLog)
        OnLog(line);
}

std::string TFolderLister::ProgressText() const
{
    return "listing " + std::to_string(foldersListed_) + (foldersListed_ == 1 ? " folder, " : " folders, ") +
           std::to_string(files_.size()) + (files_.size() == 1 ? " file" : " files");
}

void TFolderLister::Start(const std::string& url)
{
    url_ = url;
    phase_ = TPhase::Login;
    const FtpUrlParts link = ParseFtpUrl(url);
    std::string remote = ServerPath(link.path, ftp_->UrlPaths);
    // A remote path that isn't empty must end in "/", since TakeEntry appends names to it
    // directly. An empty one stays empty, so a subfolder becomes "SUB/" and not "/SUB/".
    if (!remote.empty() && remote.back() != '/')
        remote += '/';
    current_ = TFolder{{}, {}, remote, 0};
    folders_.clear();
    folders_.push_back(current_);
    ftp_->Ftp_URL = FolderFileUrl(url, {});
    ftp_->ConnectURL();
    // Refused at once, before any session (no quit message follows).
    const FtpError error = ftp_->LastFtpError();
    if (error == ftpeBadURL || error == ftpeNoServer || error == ftpeWinsockNotLoaded)
        End(false);
}

void TFolderLister::Cancel()
{
    if (!finished_)
        ftp_->CancelSession();
}

void TFolderLister::Quit()
{
    ftp_->Quit();
}

void TFolderLister::Ready()
{
    switch (phase_) {
    case TPhase::Login:
        phase_ = TPhase::Features;
        ftp_->SendFtpCommand("FEAT");
        break;
    case TPhase::Features:
        // A refused FEAT is no failure: the tree is then read with LIST.
        machine_ = ftp_->Success() && FeatOffersMlsd(features_);
        phase_ = TPhase::Listing;
        ListNext();
        break;
    case TPhase::Listing:
        if (ftp_->Success()) {
            ++foldersListed_;
            TakeListing(current_);
            if (OnProgress)
                OnProgress();
        } else if (current_.depth == 0) {
            // The link's own folder cannot be listed: the link fails.
            Log("Folder not listed: " + MaskFtpUrlPassword(url_));
            // Set before Quit, so that the quit notification reports failure and a further ready
            // does nothing.
            phase_ = TPhase::Done;
            ftp_->Quit();
            return;
        } else {
            // A subfolder that can't be listed costs only its own branch; the run goes on and can
            // still succeed.
            Log("Folder not listed, left out: " + Joined(current_.serverPath));
        }
        ListNext();
        break;
    case TPhase::Times:
        // A failed MDTM leaves the time empty, and the next file is asked for all the same.
        if (ftp_->Success())
            if (const std::optional<std::string> time = TimeFromMdtmReply(ftp_->LastReply()))
                files_[timeAt_].modify = *time;
        ++timeAt_;
        AskNextTime();
        break;
    case TPhase::Sums:
        TakeSums();
        ++sumsAt_;
        FetchNextSums();
        break;
    case TPhase::Quitting:
    case TPhase::Done:
        break;
    }
}

void TFolderLister::ListNext()
{
    // After the file limit is hit the folders still queued are dropped, but times and sums are
    // fetched for what was found.
    if (folders_.empty() || cut_) {
        phase_ = TPhase::Times;
        timeAt_ = 0;
        AskNextTime();
        return;
    }
    // Copied out before the pop, because Ready needs it again when the listing has arrived.
    current_ = folders_.front();
    folders_.pop_front();
    ftp_->RemoteFile = current_.remote;
    // A VMS name waiting from another listing is not this one's.
    PendingVmsLine.clear();
    ftp_->ListFolder(machine_);
}

void TFolderLister::AskNextTime()
{
    // Only where the time decides something: a local copy of the same size.
    while (timeAt_ < files_.size() && (files_[timeAt_].modify || !WantsTime || !WantsTime(files_[timeAt_])))
        ++timeAt_;
    if (timeAt_ < files_.size()) {
        const TListedFile& file = files_[timeAt_];
        // The path goes by way of a link, so that UrlPaths applies to it just as it did to the
        // folder's own path.
        const FtpUrlParts link = ParseFtpUrl(FolderFileUrl(url_, file.serverPath));
        ftp_->SendFtpCommand("MDTM " + ServerPath(link.path, ftp_->UrlPaths));
        return;
    }
    phase_ = TPhase::Sums;
    sumsAt_ = 0;
    sumsFiles_.clear();
    if (FetchSums)
        for (std::size_t i = 0; i < files_.size(); ++i) {
            std::string target;
            const std::string& name = files_[i].serverPath.back();
            // A file of unknown size is fetched too; TakeSums hands the same limit to
            // ReadWholeFile.
            if ((SumsFileAlgorithm(name) || SideSumAlgorithm(name, target)) &&
                (!files_[i].size || *files_[i].size <= MaxSumsFileSize))
                sumsFiles_.push_back(i);
        }
    FetchNextSums();
}

void TFolderLister::FetchNextSums()
{
    while (sumsAt_ < sumsFiles_.size()) {
        const TListedFile& file = files_[sumsFiles_[sumsAt_]];
        const char* tmp = std::getenv("TMPDIR");
        // mkstemp replaces the X's in this string and creates the file, so the name is known to be
        // new. An empty TMPDIR counts as unset.
        std::string temp = std::string(tmp && *tmp ? tmp : "/tmp") + "/.tavro-sums-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            ++sumsAt_;
            continue;
        }
        ::close(fd);
        sumsTemp_ = temp;
        const FtpUrlParts link = ParseFtpUrl(FolderFileUrl(url_, file.serverPath));
        ftp_->RemoteFile = ServerPath(link.path, ftp_->UrlPaths);
        ftp_->LocalFile = temp;
        ftp_->TransferMode = BinaryTransfer;
        ftp_->CreateNewLocalFile = false;
        ftp_->ResumeLocalFile = false;
        ftp_->RetrieveFile();
        return;
    }
    // Each file gets the sum that names it.
    for (TListedFile& file : files_)
        file.sum = sums_.For(Joined(file.serverPath));
    // Must come before Quit: the quit handler reads the phase to tell success.
    phase_ = TPhase::Quitting;
    ftp_->Quit();
}

void TFolderLister::TakeSums()
{
    std::string text;
    const bool read = ftp_->Success() && ReadWholeFile(sumsTemp_, text, MaxSumsFileSize);
    ::unlink(sumsTemp_.c_str());
    const TListedFile& file = files_[sumsFiles_[sumsAt_]];
    const std::string path = Joined(file.serverPath);
    if (!read) {
        Log("Sums file not read: " + path);
        return;
    }
    // serverPath holds at least the file's own name, so end() - 1 is valid; a file directly in the
    // link's folder gives an empty folder key.
    std::vector<std::string> folder(file.serverPath.begin(), file.serverPath.end() - 1);
    const std::string& name = file.serverPath.back();
    std::string target;
    if (const std::optional<std::string> algorithm = SumsFileAlgorithm(name)) {
        // A second sums file for the same folder and algorithm replaces the first.
        sums_.folders[{Joined(folder), *algorithm}] = ParseSumsFile(text, *algorithm);
    } else if (const std::optional<std::string> side = SideSumAlgorithm(name, target)) {
        // The key is the path of the file the sum is for: folder "pub" and target "a.iso" give
        // "pub/a.iso", the form in which files are looked up later.
        folder.push_back(target);
        if (const std::optional<std::string> hex = ParseSideSum(text, *side))
            sums_.side[Joined(folder)] = TChecksum{*side, *hex};
    }
}

void TFolderLister::TakeListing(const TFolder& folder)
{
    std::vector<TFolder> subfolders;
    // TakeEntry appends subfolders at the back, so whatever lies from this index on was found in
    // this listing.
    const std::size_t before = folders_.size();
    for (int i = 0; i < ftp_->ListingLines.Count() && !cut_; ++i) {
        const std::string& line = ftp_->ListingLines[i];
        if (machine_) {
            const std::optional<TMlsdEntry> entry = ParseMlsdLine(line);
            if (!entry || entry->kind == TMlsdEntry::TKind::Other)
                continue;
            TakeEntry(folder, entry->name, entry->kind == TMlsdEntry::TKind::Folder,
                      entry->kind == TMlsdEntry::TKind::Link, entry->size, entry->modify);
            continue;
        }
        std::string name, size, date;
        bool isFolder = false;
        if (!ParseListingLine(ftp_->ServerType, line, name, size, date, isFolder))
            continue;
        const bool unix = UnixRule(ftp_->ServerType);
        if (unix)
            name = UnixListingFullName(line);
        // A link is never passed on as a folder, even if the parser took it for one.
        const bool isLink = unix && line[0] == 'l';
        TakeEntry(folder, name, isFolder && !isLink, isLink, ParseDecimal(size), std::nullopt);
    }
    PendingVmsLine.clear();
    // Depth first: the subfolders of this folder before the ones still waiting.
    std::vector<TFolder> found(folders_.begin() + static_cast<std::ptrdiff_t>(before), folders_.end());
    // With C and D waiting, before is 2; a listing that adds B1 and B2 makes C, D, B1, B2, and
    // this turns it into B1, B2, C, D.
    folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(before), folders_.end());
    folders_.insert(folders_.begin(), found.begin(), found.end());
}

void TFolderLister::TakeEntry(const TFolder& folder, const std::string& name, bool isFolder, bool isLink,
                              std::optional<std::int64_t> size, std::optional<std::string> modify)
{
    // These name the folder itself and its parent; following them would list the same folders
    // again.
    if (name == "." || name == "..")
        return;
    std::vector<std::string> serverPath = folder.serverPath;
    serverPath.push_back(name);
    std::string local;
    if (const std::string why = SegmentRefusal(name, local); !why.empty()) {
        Log("Name from the listing left out (" + why + "): " + Joined(serverPath));
        return;
    }
    if (isLink) {
        Log("Symbolic link not followed: " + Joined(serverPath));
        return;
    }
    if (isFolder) {
        // The link's folder has depth 0, so with MaxDepth 16 a folder at level 16 is still listed
        // and its subfolders are not.
        if (folder.depth + 1 > MaxDepth) {
            Log("Folder deeper than " + std::to_string(MaxDepth) + " levels left out: " + Joined(serverPath));
            return;
        }
        TFolder sub;
        sub.serverPath = serverPath;
        sub.localPath = folder.localPath;
        sub.localPath.push_back(local);
        // Built from the server's name, not the local one, which may have been reduced.
        sub.remote = folder.remote + name + "/";
        sub.depth = folder.depth + 1;
        folders_.push_back(std::move(sub));
        return;
    }
    // Exactly MaxFiles files are no cut; the first one beyond them sets cut_, which ends the loop
    // in TakeListing and then the listing phase.
    if (static_cast<int>(files_.size()) >= MaxFiles) {
        if (!cut_)
            Log("Folder listing stopped at " + Grouped(MaxFiles) + " files: " + MaskFtpUrlPassword(url_));
        cut_ = true;
        return;
    }
    TListedFile file;
    file.serverPath = std::move(serverPath);
    file.localFolders = folder.localPath;
    file.localName = local;
    file.size = size;
    file.modify = std::move(modify);
    files_.push_back(std::move(file));
}

void TFolderLister::End(bool ok)
{
    // Start and the quit notification can both get here; the first call decides. The state is set
    // before OnDone, so the owner can read it there.
    if (finished_)
        return;
    finished_ = true;
    succeeded_ = ok;
    phase_ = TPhase::Done;
    if (OnDone)
        OnDone();
}
