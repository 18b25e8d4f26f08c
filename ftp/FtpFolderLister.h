// The listing of a folder link: one FTP session that logs in, asks FEAT,
// lists the link's folder and its subfolders in turn (MLSD when offered,
// else LIST read by the listing parser) and quits. What it found is a list
// of files, each with its path below the link's folder as the server names
// it and as it is saved locally. No window; the driver owns it.
#pragma once

#include "ftp/FtpSums.h"
#include "platform/Types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TFtp;

// A whole tree stops at this many files.
constexpr int FolderTreeMaxFiles = 100000;

struct TListedFile {
    std::vector<std::string> serverPath;     // the server's names below the link's folder, the file's last
    std::vector<std::string> localFolders;   // the local names of its folders
    std::string localName;                   // its local name
    std::optional<std::int64_t> size;
    std::optional<std::string> modify;   // MLSD's modify fact, or MDTM's time
    std::optional<TChecksum> sum;        // from the tree's sums files (FetchSums)
};

class TFolderLister {
public:
    // ftp is configured by the owner (login, modes, time-outs) before Start.
    explicit TFolderLister(std::unique_ptr<TFtp> ftp);
    ~TFolderLister();
    TFolderLister(const TFolderLister&) = delete;
    TFolderLister& operator=(const TFolderLister&) = delete;

    // Subfolders are listed to this many levels below the link's folder.
    int MaxDepth = 16;
    // The whole tree stops at this many files.
    int MaxFiles = FolderTreeMaxFiles;
    // Its own lines (what it left out, why it failed) and the session's
    // commands and replies.
    std::function<void(const std::string&)> OnLog;
    std::function<void(const std::string&)> OnTrace;
    // A folder has been listed (the progress text changed).
    std::function<void()> OnProgress;
    // The session has ended, listed or not: Succeeded tells. Fired from a
    // notification of the component, so the owner must not delete the
    // lister inside it.
    std::function<void()> OnDone;
    // For each listed file whose local copy may be unchanged (same size)
    // while its listing gave no time: ask MDTM. Set by the owner.
    std::function<bool(const TListedFile&)> WantsTime;
    // The tree's sums files (Checksums.h) are fetched and each file gets
    // the sum that names it. A sums file larger than this is left alone.
    bool FetchSums = false;
    std::int64_t MaxSumsFileSize = 4 * 1024 * 1024;

    // Lists the folder link `url`.
    void Start(const std::string& url);
    // Ends the session at once; OnDone follows with Succeeded false.
    void Cancel();
    // QUIT when a session is open.
    void Quit();

    TFtp& Ftp() { return *ftp_; }
    bool Finished() const { return finished_; }
    bool Succeeded() const { return succeeded_; }
    const std::vector<TListedFile>& Files() const { return files_; }
    int FoldersListed() const { return foldersListed_; }
    // "listing 3 folders, 120 files".
    std::string ProgressText() const;

private:
    struct TFolder {
        std::vector<std::string> serverPath;
        std::vector<std::string> localPath;
        std::string remote;   // the path the listing command names
        int depth = 0;
    };
    enum class TPhase { Login, Features, Listing, Times, Sums, Quitting, Done };
    void Ready();
    void ListNext();
    void AskNextTime();
    void FetchNextSums();
    void TakeSums();
    void TakeListing(const TFolder& folder);
    // One entry of a listing: a file, a folder to list, or left out.
    void TakeEntry(const TFolder& folder, const std::string& name, bool isFolder, bool isLink,
                   std::optional<std::int64_t> size, std::optional<std::string> modify);
    void End(bool ok);
    void Log(const std::string& line);

    std::unique_ptr<TFtp> ftp_;
    TPhase phase_ = TPhase::Login;
    std::string url_;
    std::string features_;
    bool machine_ = false;
    std::deque<TFolder> folders_;
    TFolder current_;
    std::vector<TListedFile> files_;
    std::size_t timeAt_ = 0;
    std::vector<std::size_t> sumsFiles_;   // indexes into files_
    std::size_t sumsAt_ = 0;
    std::string sumsTemp_;
    TTreeSums sums_;
    int foldersListed_ = 0;
    bool cut_ = false;
    bool finished_ = false;
    bool succeeded_ = false;
};

// The name of a UNIX listing line, blanks inside it kept: the text after
// the date columns (the ninth column on; the eighth when the second column
// begins with "["), a link's " -> target" left out. Empty when the line has
// fewer columns.
std::string UnixListingFullName(const std::string& line);
