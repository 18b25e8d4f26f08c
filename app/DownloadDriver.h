// The download driver: it owns the queue and the FTP sessions, starts the
// first entry whose time has come in a free session, and settles each
// attempt by one rule. No window and no widget: the windows and the tray
// are fed from its events, and the tests run it alone.
//
// With [prefs] parallel=1 it is the design's driver: one session at a
// time, ftpTimer disarmed while it runs and armed again by its end events.
// Above 1, up to that many entries download at once, at most perserver of
// them from one server.
#pragma once

#include "app/Queue.h"
#include "app/QueueModel.h"
#include "app/Settings.h"
#include "ftp/Ftp.h"
#include "ftp/FtpFolderLister.h"
#include "platform/Timer.h"
#include "platform/Types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;

// What the driver takes from the preferences window at every start, as the
// design reads the boxes then.
struct TDownloadValues {
    std::string user;
    std::string password;
    std::string outDir;
    std::int32_t timeout = 60;
};

// How one attempt of an entry ends; the one rule of SettleAttempt.
enum class TAttemptEnd {
    Arrived,    // the file is whole: it takes its name and the entry goes
    Charged,    // the entry goes through MoveURL's rule: a retry less, or dropped
    Uncharged,  // nobody's fault: the entry keeps its place and its retries
};

// One FTP session of the driver and what it knows of its attempt.
struct TDriverSession {
    std::unique_ptr<TFtp> ftp;
    // A session the driver started stays Running until its quit message or
    // its idle event (or, for a start the component refused at once, the
    // start's end); then a settle message, posted behind whatever the
    // component still has queued for it, closes it. Nothing starts in it
    // before that, so no late report of one attempt reaches the next.
    enum class TPhase { None, Running, Settling } phase = TPhase::None;
    std::uint32_t number = 0;      // the driver's count of starts, at this one
    std::uint64_t entry = 0;       // the entry being downloaded; 0: none is charged
    std::string server;            // "host:port" of the last start
    bool starting = false;         // inside RetrieveURL; a report there ends the start
    bool startEnded = false;
    std::string lastReply;         // the last line the server sent
    // The progress of the attempt (the design's unit-level state, per
    // session).
    std::int64_t ExpectedSize = 0;
    TDateTime StartTime = 0;
    bool sizeAnnounced = false;
    bool clockRunning = false;     // StartTime is this attempt's
    int barMaximum = 100;
    std::int64_t barDivisor = 100;
    std::string finalPath;         // where the file will arrive
    std::chrono::steady_clock::time_point began{};

    bool Occupied() const { return phase != TPhase::None || ftp->Busy(); }
    bool Kept() const { return !Occupied() && ftp->SessionKept(); }
};

class TDownloadDriver : public TComponent {
public:
    explicit TDownloadDriver(TComponent* owner = nullptr);
    ~TDownloadDriver() override;
    TDownloadDriver(const TDownloadDriver&) = delete;
    TDownloadDriver& operator=(const TDownloadDriver&) = delete;

    // --- What the owner sets --------------------------------------------
    std::unique_ptr<TQueue> Queue;
    TProgramSettings Settings;
    std::function<TDownloadValues()> Values;

    // --- Events -----------------------------------------------------------
    std::function<void(const std::string&)> OnLog;
    std::function<void(const std::string& text, bool failure)> OnNotify;
    std::function<void(const std::string&)> OnToolTip;
    // A download starts (the log window's moment, as designed).
    std::function<void()> OnStarting;
    // The progress window, for the download it shows.
    std::function<void(const std::string&)> OnProgressCaption;
    std::function<void(const std::string&)> OnProgressLabel;
    std::function<void(int maximum)> OnProgressRange;
    std::function<void(int position)> OnProgressPosition;
    // It may be shown now (when "Show progress" is checked); hidden.
    std::function<void()> OnProgressShow;
    std::function<void()> OnProgressHide;
    // The running downloads moved on (the queue window's states).
    std::function<void()> OnSessionsChanged;

    // Above parallel=1, and not in active mode, the files that finish
    // within this time of the first are placed together and leave the
    // queue in one change, sharing their syncs (SettleArrivals).
    std::chrono::milliseconds ArrivalWindow{4};

    // --- The design's handlers ---------------------------------------------
    // ftpTimer (1000 ms) and its tick: starts what may start.
    std::unique_ptr<TTimer> ftpTimer;
    void ftpTimerTimer(TObject* Sender);
    // The entry of the download the progress window shows fails or is
    // skipped; with none running, the head.
    void MoveURL();
    void FtpInfo(TObject* Sender, ::FtpInfo info, const std::string& addinfo);
    void FtpError(TObject* Sender, ::FtpError error, const std::string& addinfo);
    void FileReceived(TObject* Sender);
    void FileStored(TObject* Sender);
    void FtpQuit(TObject* Sender);
    void FtpIdle(TObject* Sender);
    void LoggedIn(TObject* Sender);
    void FtpNeedInfo(TObject* Sender, TFtpInfoNeeded need, std::string& value);
    void FtpReady(TObject* Sender);
    void ListingDone(TObject* Sender);

    // --- For the program ---------------------------------------------------
    // The first session's component: the design's ftpURL. Every session
    // takes its control port (FtpPort) when it starts.
    TFtp& First() { return *sessions_.front()->ftp; }
    // No session runs, quits or waits to settle.
    bool DriverReady() const;
    // Starts tried from a settled session's posted message rather than a
    // tick of ftpTimer.
    int StartsWithoutTick() const { return startsWithoutTick_; }
    // The first session is busy: the design's scan waits then. Above
    // parallel=1 the scan never waits for a download.
    bool HoldsScan() const;
    // Posts a start for the queue's own turn, when a tick would start an
    // entry now: after a settle, and after a scan queued a link, so a new
    // link need not wait for the next tick.
    void PostStartNext();
    // How many entries download now.
    int RunningCount() const;
    // The session of a running entry, by its place in the queue.
    const TDriverSession* SessionOf(int index) const;
    // What the queue window shows of the entry at index.
    std::optional<TQueueSession> QueueSession(int index) const;
    // The session the progress window follows: the running one that started
    // first (the last one to run while none does).
    TDriverSession& Shown() { return *shown_; }
    // The queue window's actions, on any entry, running or not. Removing a
    // running entry cancels its session first and charges nobody.
    bool Remove(int index);
    bool MoveToTop(int index);
    bool RetryNow(int index);
    // The progress window's Skip: the shown download stops and is charged.
    void SkipShown();
    // Every session ends (QUIT where one is open); part files stay.
    void Quit();
    // The limit of connections to `server` ("host:port") for this run.
    int ServerLimit(const std::string& server) const;
    // A server's key for the per-server limit: its host in lower case and
    // the port the link names, else the first session's.
    std::string ServerOf(const std::string& url) const;
    // "downloading 3 in queue" while one runs, "downloading 2, 5 in queue"
    // for several, else the queue's count.
    std::string ToolTipText() const;

private:
    TDriverSession& NewSession();
    // The login, modes and time-outs of a download of url, for a session
    // or a folder listing.
    void Configure(TFtp& ftp, const TDownloadValues& values, const std::string& url);
    // Folder links (DriverFolders.cpp): the entry at index is listed by a
    // session of its own; once listed it is replaced by its files
    // (ExpandFolder), else charged.
    void StartListing(int index);
    // Posted to the driver's window when a listing has ended; WParam is
    // the entry's id.
    static constexpr UINT WM_LISTINGENDED = WM_USER + 102;
    void ListingEnded(std::uint64_t id);
    void ExpandFolder(int index, const TFolderLister& lister);
    // The entry's files, as the queue names them, whose end a finished
    // folder's notification waits for.
    struct TFolderGroup {
        std::string name;
        int left = 0, received = 0, givenUp = 0;
    };
    void FolderFileEnded(std::uint64_t id, bool arrived);
    std::map<std::uint64_t, std::unique_ptr<TFolderLister>> listings_;
    std::map<std::uint64_t, std::uint64_t> folderOfFile_;   // entry id -> group number
    std::map<std::uint64_t, TFolderGroup> folderGroups_;
    std::uint64_t lastGroup_ = 0;
    // Sets the server's modification time on a placed file (keeptimes).
    void KeepServerTime(const TFtp& ftp, const std::string& path);
    void BindEvents(TDriverSession& session);
    TDriverSession& SessionFor(TObject* sender);
    // The first entry, in queue order, whose time has come, that no session
    // runs and whose server takes another connection; -1 when none. The
    // connection of `taker`, a session asking what it would take next, is
    // not counted.
    int NextEntry(std::chrono::steady_clock::time_point now, const TDriverSession* taker = nullptr) const;
    // A session that may take the entry at index: a kept one that serves
    // it, else a free one (made when fewer than parallel exist).
    TDriverSession* SessionForEntry(int index);
    // A kept session that serves no ready entry, to be ended for room.
    TDriverSession* IdleKeptSession();
    // Fewer than parallel sessions run, quit or settle.
    bool HasFreeSession() const;
    bool Start(TDriverSession& session, int index);
    void StartAll();
    // Ends the attempt of session's entry by the one rule, once: the entry
    // is the session's no more, and the driver is armed.
    void SettleAttempt(TDriverSession& session, TAttemptEnd end);
    // The rule itself, for the entry at index.
    void EndEntry(int index, TAttemptEnd end);
    void SettleSession(TDriverSession& session);
    // Complete files waiting for their names, gathered for ArrivalWindow;
    // their entries are no session's any more, and none starts again.
    struct TArrival {
        std::uint64_t entry = 0;
        std::string partPath;
        std::string local;
    };
    bool GathersArrivals() const;
    void GatherArrival(TDriverSession& session, const std::string& local);
    // Every gathered file takes its name (PlaceCompletedParts), then all
    // their entries leave the queue in one change: one journal write.
    void SettleArrivals();
    std::vector<TArrival> arrivals_;
    std::unique_ptr<QTimer> arrivalTimer_;
    void Message(TMessage& message);
    // A refusal of one more connection by a server that others run to.
    bool ConnectionLimitHit(TDriverSession& session, ::FtpError error);
    bool KeptSessionServesNext(const TDriverSession& session) const;
    void Arm();
    void ShowNext();
    // Progress of a session, drawn only for the shown one.
    void FileSizeAnnounced(TDriverSession& session, const std::string& addinfo);
    void TransferProgress(TDriverSession& session);
    void DrawProgress();
    void CancelProgressDraw();
    void Label(TDriverSession& session, const std::string& text);
    void Log(const std::string& text);
    void SessionsChanged();

    std::vector<std::unique_ptr<TDriverSession>> sessions_;
    TDriverSession* shown_ = nullptr;
    std::uint32_t starts_ = 0;
    int startsWithoutTick_ = 0;
    bool startNextPosted_ = false;
    HWND window_ = 0;
    // The server of each entry by its id, so a look for the next entry
    // parses each link once, however long the queue.
    const std::string& ServerOfEntry(int index) const;
    mutable std::unordered_map<std::uint64_t, std::string> entryServers_;
    // Limits lowered by servers that refused a further connection.
    std::map<std::string, int> serverLimits_;
    // The missing output folder has been logged; cleared once it is back.
    bool outDirMissingLogged_ = false;
    // Progress reports come with every chunk of 2048 bytes; the label and
    // the bar are drawn at most about 30 times a second, always ending on
    // the latest report.
    std::unique_ptr<QTimer> progressFlush_;
    std::chrono::steady_clock::time_point progressDrawn_{};
};
