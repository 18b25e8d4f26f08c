/*
 * Copies a remote folder tree to disk in two stages on one message loop: a lister collects the
 * files, then a second FTP component fetches them one after another. Next passes over entries that
 * need no transfer and hands the first that does to Start; the component's events lead to
 * FileEnded, which checks, renames and counts the file and posts Next again. The index at_ and the
 * flags received_, ended_ and done_ carry the state between these callbacks. A failed file is
 * counted and the run goes on, while a failed listing ends it with a status of its own.
 */
#include "tools/Mirror.h"

#include "ftp/FtpFolderLinks.h"
#include "ftp/FtpFolderLister.h"
#include "ftp/FtpMlsd.h"
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpResume.h"
#include "ftp/FtpSums.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Application.h"
#include "platform/FileDigest.h"
#include "platform/Files.h"
#include "tools/ExitCodes.h"
#include "tools/ProgressMeter.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

class TMirror {
public:
    // The job is held by reference and must outlive this object.
    explicit TMirror(const TMirrorJob& job) : job_(job), meter_(stderr, job.meter) {}

    int Run()
    {
        // A folder that exists already is fine; mkdir makes just the last part of the path, so its
        // parent must be there.
        if (::mkdir(job_.folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "tavro-ftp: cannot make the folder %s: %s\n", job_.folder.c_str(),
                         std::strerror(errno));
            return ToolExitLocalWrite;
        }
        auto ftp = std::make_unique<TFtp>();
        // Configured before the move, as the lister owns the component from then on.
        job_.configure(*ftp);
        ftp->KeepSession = false;
        lister_ = std::make_unique<TFolderLister>(std::move(ftp));
        lister_->MaxDepth = job_.depth;
        lister_->FetchSums = true;
        lister_->OnLog = [](const std::string& line) { std::fprintf(stderr, "tavro-ftp: %s\n", line.c_str()); };
        if (job_.verbose)
            lister_->OnTrace = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
        // Asks for a file's time when a local copy may match by size; no time is passed, since it
        // is what is still to be learned. Next compares again with the time.
        lister_->WantsTime = [this](const TListedFile& file) {
            return file.size && HasLocalCopy(job_.folder, file.localFolders, file.localName, *file.size, std::nullopt);
        };
        // Not inside the component's own notification.
        lister_->OnDone = [this] { QTimer::singleShot(0, [this] { AfterListing(); }); };
        // Posted, so the listing starts inside the running loop, where a Terminate takes effect.
        QTimer::singleShot(0, [this] { lister_->Start(job_.url); });
        Application->Run();
        // Still -1 when the listing succeeded; the counts then decide the status.
        if (status_ >= 0)
            return status_;
        std::fprintf(stderr, "tavro-ftp: %d files received, %d unchanged, %d failed\n", received, unchanged, failed);
        return failed == 0 ? ToolExitOk : ToolExitFailed;
    }

private:
    void AfterListing()
    {
        if (!lister_->Succeeded()) {
            TFtp& listing = lister_->Ftp();
            std::fprintf(stderr, "tavro-ftp: the folder could not be listed\n");
            // A refused listing is ls's status; a session that failed says why.
            const FtpError error = listing.LastFtpError();
            if (error == ftpeNone || error == ftpeCommandFailed) {
                status_ = ToolExitFolderMissing;
            } else {
                // tlsError stays tlseNone here, so a TLS failure gives 64 when the last command
                // was AUTH, PBSZ or PROT, and 35 otherwise.
                ToolEnd end;
                end.firstError = error;
                end.refusedCommand = listing.LastCommand();
                end.refusalCode = std::atoi(listing.LastReply().substr(0, 3).c_str());
                status_ = ToolExitFor(end);
            }
            Application->Terminate();
            return;
        }
        files_ = lister_->Files();
        get_ = std::make_unique<TFtp>();
        job_.configure(*get_);
        // Outside active mode one session can serve several files, and a file then ends with the
        // idle event in place of a quit.
        get_->KeepSession = get_->DataMode != TDataMode::Active;
        // Records the verdict alone; FileEnded acts on it when the idle or quit event comes.
        get_->OnFileReceived = [this](TObject*) {
            received_ = get_->Success() && Judge(get_->TransferSeen()).kind == TTransferOutcome::Complete;
        };
        get_->OnFtpIdle = [this](TObject*) { FileEnded(); };
        // A quit after the last file ends the loop; an earlier one means the session closed, which
        // ends the file at hand.
        get_->OnFtpQuit = [this](TObject*) {
            if (done_)
                Application->Terminate();
            else
                FileEnded();
        };
        get_->OnFtpError = [this](TObject*, FtpError error, const std::string&) { lastError_ = error; };
        get_->OnFtpInfo = [this](TObject*, FtpInfo info, const std::string& text) {
            if (info == ftpiFileSize)
                total_ = ParseDecimal(text);
            else if (info == ftpiProgress && job_.meter)
                meter_.Update(get_->RestartOffset() + get_->BytesTransferred(), total_);
            else if (job_.verbose && (info == ftpiSent || info == ftpiReceived))
                std::fputs(text.c_str(), stderr);
        };
        Next();
    }

    std::string FolderOf(const TListedFile& file) const
    {
        std::string folder = job_.folder;
        for (const std::string& sub : file.localFolders)
            folder += "/" + sub;
        return folder;
    }

    // Loops over files that are skipped or fail without a transfer, and returns once one is
    // started, so a single transfer runs at a time.
    void Next()
    {
        while (at_ < files_.size()) {
            const TListedFile& file = files_[at_];
            std::string why;
            // Tested before any folder is made or file touched for this entry.
            if (LocalPlaceOf(job_.folder, file.localFolders, file.localName, why) == TLocalPlace::Barred) {
                std::fprintf(stderr, "tavro-ftp: left out, its local place is %s: %s\n", why.c_str(),
                             TreeLocalName(file.localFolders, file.localName).c_str());
                ++failed;
                ++at_;
                continue;
            }
            const std::optional<std::int64_t> seconds = file.modify ? SecondsFromFtpTime(*file.modify) : std::nullopt;
            // Both size and time must be known to skip a file; lacking either, it is fetched
            // again.
            if (file.size && seconds &&
                HasLocalCopy(job_.folder, file.localFolders, file.localName, *file.size, seconds)) {
                ++unchanged;
                ++at_;
                continue;
            }
            if (!MakeTreeFolders(job_.folder, file.localFolders, why)) {
                std::fprintf(stderr, "tavro-ftp: cannot make the folder %s\n", why.c_str());
                ++failed;
                ++at_;
                continue;
            }
            Start(file);
            return;
        }
        // Set before EndSession, because the quit handler reads it to tell the end of the run from
        // the end of a file.
        done_ = true;
        if (get_->SessionKept())
            get_->EndSession();
        else
            Application->Terminate();
    }

    void Start(const TListedFile& file)
    {
        // For b.txt in subfolder a of DIR this is "DIR/a/.b.txt.tavro-ftp.part", in the target's
        // own folder, so the later rename need not cross file systems.
        part_ = FolderOf(file) + "/." + file.localName + ".tavro-ftp.part";
        // Never through a link; without --continue a new file.
        struct stat st {};
        if (::lstat(part_.c_str(), &st) == 0 && (!job_.continuing || !IsContinuableFile(part_))) {
            ::unlink(part_.c_str());
            ::unlink(ResumeSidecarPath(part_).c_str());
        }
        get_->LocalFile = part_;
        get_->CreateNewLocalFile = true;
        // Opened as a file to continue, so MDTM gives the server's time in
        // auto and passive mode; without --continue it was removed above.
        get_->ResumeLocalFile = true;
        get_->TransferMode = BinaryTransfer;
        get_->Ftp_URL = FolderFileUrl(job_.url, file.serverPath);
        // Reset before RetrieveURL, which can report an error before it returns; a later reset
        // would wipe that error out.
        received_ = false;
        lastError_ = ftpeNone;
        total_.reset();
        ended_ = false;
        meter_.Start();
        get_->RetrieveURL();
        // Refused at once (no session, no end event follows).
        if (lastError_ == ftpeBadURL || lastError_ == ftpeNoServer || lastError_ == ftpeWinsockNotLoaded)
            QTimer::singleShot(0, [this] { FileEnded(); });
    }

    void FileEnded()
    {
        // Idle and quit may both arrive for one file; the second is ignored, so no file is counted
        // twice and at_ moves one step.
        if (ended_ || at_ >= files_.size())
            return;
        ended_ = true;
        meter_.Finish();
        const TListedFile& file = files_[at_];
        const std::string local = TreeLocalName(file.localFolders, file.localName);
        bool ok = received_;
        // Checked while the file still has its hidden name, so content that does not match never
        // takes the real one. received_ stays true, which keeps "not received" from being printed
        // as well.
        if (ok && file.sum && FileDigest(part_, file.sum->algorithm) != file.sum->hex) {
            std::fprintf(stderr, "tavro-ftp: Checksum mismatch: %s\n", local.c_str());
            ok = false;
            ::unlink(part_.c_str());
            ::unlink(ResumeSidecarPath(part_).c_str());
        }
        if (ok) {
            const std::string folder = FolderOf(file);
            // The free name is chosen after the transfer, just before the rename, which can still
            // fail; the file then counts as failed.
            const std::string target = folder + "/" + FreeLocalName(folder, file.localName);
            if (!RenameNoReplace(part_, target)) {
                std::fprintf(stderr, "tavro-ftp: cannot rename %s to %s: %s\n", part_.c_str(), target.c_str(),
                             std::strerror(errno));
                ok = false;
            } else if (const std::optional<std::string>& time = get_->ModifiedTime()) {
                // A later run compares this time in Next to see that the file is unchanged.
                GiveServerTime(target, *time);
            }
            ::unlink(ResumeSidecarPath(part_).c_str());
        }
        if (!ok) {
            if (!received_)
                std::fprintf(stderr, "tavro-ftp: not received: %s\n", local.c_str());
            // Kept for the next --continue, when it can go on from there.
            if (!job_.continuing || !get_->ResumeApplies()) {
                ::unlink(part_.c_str());
                ::unlink(ResumeSidecarPath(part_).c_str());
            }
            ++failed;
        } else {
            ++received;
        }
        // Moves on after the last use of file, which refers to the entry at the old index.
        ++at_;
        // Posted, so the next retrieval does not start inside the component's own event.
        QTimer::singleShot(0, [this] { Next(); });
    }

    const TMirrorJob& job_;
    TProgressMeter meter_;
    std::unique_ptr<TFolderLister> lister_;
    std::unique_ptr<TFtp> get_;
    // Filled once after the listing and not changed later, since Next, Start and FileEnded use
    // references into it.
    std::vector<TListedFile> files_;
    std::size_t at_ = 0;
    std::string part_;
    bool received_ = false;
    bool ended_ = false;
    bool done_ = false;
    FtpError lastError_ = ftpeNone;
    std::optional<std::int64_t> total_;
    int status_ = -1;   // set when the listing failed

public:
    int received = 0, unchanged = 0, failed = 0;
};

}   // namespace

int RunMirror(const TMirrorJob& job)
{
    TMirrorJob withSlash = job;
    if (!IsFolderLink(withSlash.url)) {
        const std::size_t hash = withSlash.url.find('#');
        withSlash.url = withSlash.url.substr(0, hash) + "/";
    }
    TMirror mirror(withSlash);
    return mirror.Run();
}
