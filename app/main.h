// Unit main: the preferences window TPrefForm, the program's main window. It
// owns the FTP component, both timers, the tray icon with its menu and the
// four history boxes, and holds the download queue.
#pragma once

#include "app/CommandLine.h"
#include "app/InstanceLock.h"
#include "app/Queue.h"
#include "app/Undeletable.h"
#include "components/Controls.h"
#include "ftp/Ftp.h"
#include "platform/Timer.h"
#include "platform/Types.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QFileSystemWatcher;
class QMimeData;
class QCheckBox;
class QMenu;
class QPushButton;
class QSpinBox;
class TIniFile;
class THistoryComboBox;
class TTrayIcon;
class TQueueForm;
struct TQueueSession;
struct TLinksAdded;

class TPrefForm : public QDialog, public TComponent {
public:
    TPrefForm();
    ~TPrefForm() override;

    // --- Components ---------------------------------------------------------
    THistoryComboBox* hcbUser;
    THistoryComboBox* hcbPass;
    THistoryComboBox* hcbOutDir;
    THistoryComboBox* hcbWatch;
    QCheckBox* cbSaveLog;
    QSpinBox* sePeriod;
    QSpinBox* seRetries;
    QSpinBox* seTimeout;
    QPushButton* bbShowLog;
    QPushButton* bbExit;
    QPushButton* bbUse;
    std::unique_ptr<TTimer> FileTimer;
    std::unique_ptr<TTimer> ftpTimer;
    std::unique_ptr<TFtp> ftpURL;
    std::unique_ptr<TTrayIcon> tiTavro;
    std::unique_ptr<QMenu> pmIcon;
    QAction* properties1;
    QAction* N1;
    QAction* Showlog1;
    QAction* Showqueue1;
    QAction* Showprogress1;
    QAction* Notify1;
    QAction* N2;
    QAction* Quit1;

    // The download queue; made by FormCreate, freed by FormDestroy.
    std::unique_ptr<TQueue> Queue;
    std::string QueueCountText() const;

    // Values of the command line; FormCreate takes them as if typed into
    // the window, so the end saves them as the window's.
    TGivenSettings Given;

    // Set by FormCreate when another program holds the watch folder: nothing
    // was loaded, nothing runs, and the end must write nothing.
    std::string StartRefusal;
    // The end could not write all of histories, settings and queue files.
    bool EndFailed() const { return endFailed_; }

    // --- Handlers: start, settings and end ---------------------------------
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void bbUseClick(TObject* Sender);
    void bbExitClick(TObject* Sender);
    void sePeriodChange(TObject* Sender);
    // Values of Given, after the history boxes and the settings file: in
    // the boxes (and their histories) and the spin edits.
    void TakeGivenSettings();

    // --- History boxes ------------------------------------------------------
    void hcbRead(THistoryComboBox* box);
    void hcbExit(TObject* Sender);
    void hcbSave(THistoryComboBox* box);

    // --- Log ----------------------------------------------------------------
    void AddToLog(const std::string& text);
    // Lines logged before the log window exists wait here.
    void FlushPendingLog();

    // --- Tray menu and window toggles --------------------------------------
    void tiTavroRightClick(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void properties1Click(TObject* Sender);
    void Showlog1Click(TObject* Sender);
    void Showprogress1Click(TObject* Sender);
    void Showqueue1Click(TObject* Sender);
    void Notify1Click(TObject* Sender);
    void bbShowLogClick(TObject* Sender);

    // --- The queue window (mainQueue.cpp) -----------------------------------
    void BindQueueForm(TQueueForm& form);
    // What the running session has done for the head.
    TQueueSession QueueSession() const;
    // Removes the entry and its part file; the head's running session is
    // cancelled first and charged to nobody.
    bool RemoveQueueEntry(int index);
    // To the head; behind the head while it is being downloaded.
    bool MoveQueueEntryToTop(int index);
    // The entry's retry wait ends now.
    bool RetryQueueEntryNow(int index);
    void OpenOutputFolder();
    // A desktop notification while "Notify" is checked; headless, a line on
    // standard output (standard error for a failure).
    void Notify(const std::string& text, bool failure);

    // --- Scan, download driver and transfer events -------------------------
    void Timer(TObject* Sender);
    void CheckNow();
    void ftpTimerTimer(TObject* Sender);
    // The component is idle and the driver's last session has settled: a
    // tick may start the next one.
    bool DriverReady() const;
    // Starts the driver tried from a settled session's posted message
    // rather than a tick of ftpTimer.
    int StartsWithoutTick() const { return startsWithoutTick_; }
    void MoveURL();
    void ftpURLFtpInfo(TObject* Sender, FtpInfo info, const std::string& addinfo);
    void ftpURLFtpError(TObject* Sender, FtpError error, const std::string& addinfo);
    void ftpURLFileReceived(TObject* Sender);
    void ftpURLFileStored(TObject* Sender);
    void ftpURLFtpQuit(TObject* Sender);
    // The entry's retrieve has ended and the session stays logged in.
    void ftpURLFtpIdle(TObject* Sender);
    void ftpURLLoggedIn(TObject* Sender);
    void ftpURLFtpNeedInfo(TObject* Sender, TFtpInfoNeeded need, std::string& value);
    void ftpURLFtpReady(TObject* Sender);
    void ftpURLListingDone(TObject* Sender);

    // The folder the user has set, as bytes.
    std::string WatchFolder() const;

    // --- Links from drops and pastes (mainLinks.cpp) -----------------------
    // Writes a shortcut for each link into the watch folder (none when one
    // is refused), for the scan to take; logs each one written and the
    // problems, and presents those once the caller's event has ended. For
    // every window that takes links.
    void AddLinks(const std::vector<std::string>& links);
    // The same without presenting the problems: for callers that answer
    // with them (the web page).
    TLinksAdded WriteLinksLogged(const std::vector<std::string>& links);
    // The links of a drop or paste: AddLinks of LinksFromMime; false when
    // it holds none.
    bool TakeLinks(const QMimeData* mime);

    // The wait after an entry's first failure, doubled with each further
    // one: [prefs] retrydelay in seconds, 0 = retry at once.
    std::chrono::seconds RetryBaseDelay{10};
    // [prefs] queuejournal: changes of the queue go to its journal (1), or
    // every change rewrites the four queue files (0).
    bool QueueJournal = true;
    void ReadRetryDelay(TIniFile& ini);
    void WriteRetryDelay(TIniFile& ini) const;

    // How each download's data connection is made: [prefs] datamode, auto
    // when missing or unknown. The text as read is written back, so a value
    // this program does not know is not lost.
    TDataMode DataMode = TDataMode::Auto;
    std::string DataModeSetting = "auto";
    void ReadDataMode(TIniFile& ini);
    void WriteDataMode(TIniFile& ini) const;
    // [prefs] watchchanges: a change in the watch folder brings a scan a
    // second later (1, the default); 0 scans at the period only.
    bool WatchChanges = true;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildDesign();
    // Drops and pastes of links onto the user and folder boxes come to the
    // window instead of into the box.
    void TakeLinksInBoxes();
    // Instant pickup (mainWatch.cpp): a change in the watch folder brings a
    // scan about a second later; the period scan stays for folders whose
    // changes are not reported. Both follow the same rules.
    void FollowWatchFolder();
    void WatchFolderChanged();
    void ChangeScanDue();
    std::unique_ptr<QFileSystemWatcher> folderWatcher_;
    std::unique_ptr<QTimer> changeScan_;
    std::string watchedFolder_;
    void BuildTrayMenu();
    void BindFtpEvents();
    // Writes a change of the queue to its journal (fold: all four queue
    // files); a failure is reported, never thrown into the code that changed
    // the queue.
    bool SaveQueueAfterChange(bool fold = false);
    // The queue files of a folder are written only under its lock; the lock
    // follows the watch folder when the user changes it. Raises the
    // already-running text when another program holds the folder.
    void LockWatchFolder();
    bool SetScanInterval(std::int64_t seconds, bool raise);
    void FileSizeAnnounced(const std::string& addinfo);
    void TransferProgress();
    void DrawProgress();
    // Any other report supersedes a progress draw still pending.
    void CancelProgressDraw();
    std::vector<std::string> pendingLog_;
    TInstanceLock watchLock_;
    bool endFailed_ = false;
    // The last change of the queue reached its files.
    bool queueSaved_ = true;
    // The head entry is the one the running session downloads: reports of
    // a session are charged to it only while this holds.
    bool entryInSession_ = false;
    // A session the driver started stays open until its quit message (or,
    // for a start the component refused at once, the start's end); then a
    // settle message, posted behind whatever the component still has
    // queued for it, closes it. The driver starts nothing before that, so
    // no late report of one session can reach the next one's entry.
    enum class TSessionPhase { None, Running, Settling };
    TSessionPhase sessionPhase_ = TSessionPhase::None;
    std::uint32_t sessionNumber_ = 0;
    int startsWithoutTick_ = 0;
    // Inside the call that starts a session; a report there ends the start.
    bool starting_ = false;
    bool startEnded_ = false;
    void SettleSession();
    // Posts the start of the head when it is due and the driver armed.
    void PostStartNext();
    // The kept session of the component serves the queue's head.
    bool KeptSessionServesHead() const;
    void SessionMessage(TMessage& message);
    // A start of the next entry is posted and not yet delivered.
    bool startNextPosted_ = false;
    struct TMessageWindow {
        HWND handle = 0;
        TMessageWindow() = default;
        TMessageWindow(const TMessageWindow&) = delete;
        TMessageWindow& operator=(const TMessageWindow&) = delete;
        ~TMessageWindow();
    };
    TMessageWindow sessionWindow_;
    // The missing output folder has been logged; cleared once it is back.
    bool outDirMissingLogged_ = false;
    // Shortcuts the scan could not delete, for the run.
    TUndeletableShortcuts undeletable_;
    // The running download has announced its size.
    bool sizeAnnounced_ = false;
    // StartTime belongs to the running download: set at its size
    // announcement, or at its first data when it announces none.
    bool clockRunning_ = false;
    // Bytes per step of the progress bar for the last announced size.
    std::int64_t barDivisor_ = 100;
    // Progress reports come with every chunk of 2048 bytes; the label and
    // the bar are drawn at most about 30 times a second, always ending on
    // the latest report.
    std::unique_ptr<QTimer> progressFlush_;
    std::chrono::steady_clock::time_point progressDrawn_{};
};

extern TPrefForm* PrefForm;
// The enabled state of ftpTimer recorded when the window was last shown.
extern bool SavedTimerEnabled;
// Bookkeeping of the transfer under way.
extern std::int64_t ExpectedSize;
extern TDateTime StartTime;
// No windows and no icon; log lines also go to standard output.
extern bool Headless;
