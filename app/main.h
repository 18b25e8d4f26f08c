// Unit main: the preferences window TPrefForm, the program's main window. It
// owns the download driver (which owns the queue, the FTP sessions and
// ftpTimer), FileTimer, the tray icon with its menu and the four history
// boxes. Its handlers of the design's names forward to the driver.
#pragma once

#include "app/CommandLine.h"
#include "app/DownloadDriver.h"
#include "app/InstanceLock.h"
#include "app/Queue.h"
#include "app/RateLimits.h"
#include "app/Undeletable.h"
#include "app/WritingShortcuts.h"
#include "components/Controls.h"
#include "ftp/Ftp.h"
#include "platform/FolderWatch.h"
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
    // The download driver; ftpTimer and ftpURL are its timer and its first
    // session's component.
    std::unique_ptr<TDownloadDriver> Driver;
    TTimer* ftpTimer = nullptr;
    TFtp* ftpURL = nullptr;
    std::unique_ptr<TTrayIcon> tiTavro;
    std::unique_ptr<QMenu> pmIcon;
    QAction* properties1;
    QAction* N1;
    QAction* Showlog1;
    QAction* Showqueue1;
    QAction* Showprogress1;
    QAction* Notify1;
    QAction* Slowdown1;
    QAction* N2;
    QAction* Quit1;

    // The driver's download queue; made by FormCreate, freed by FormDestroy.
    TQueue* Queue = nullptr;
    std::string QueueCountText() const;
    // The rate cap of all downloads (app/RateLimits.*); made by FormCreate.
    std::unique_ptr<TRateLimits> RateLimits;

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
    void Slowdown1Click(TObject* Sender);
    void bbShowLogClick(TObject* Sender);

    // --- The queue window (mainQueue.cpp) -----------------------------------
    void BindQueueForm(TQueueForm& form);
    // Removes the entry and its part file; a running session of it is
    // cancelled first and charged to nobody.
    bool RemoveQueueEntry(int index);
    // To the head, running or not.
    bool MoveQueueEntryToTop(int index);
    // The entry's retry wait ends now.
    bool RetryQueueEntryNow(int index);
    void OpenOutputFolder();
    // A desktop notification while "Notify" is checked; headless, a line on
    // standard output (standard error for a failure).
    void Notify(const std::string& text, bool failure);

    // --- Scan, and the driver's handlers (forwards to Driver) --------------
    void Timer(TObject* Sender);
    void CheckNow();
    void ftpTimerTimer(TObject* Sender);
    // No session runs, quits or waits to settle.
    bool DriverReady() const { return Driver->DriverReady(); }
    // Starts the driver tried from a settled session's posted message
    // rather than a tick of ftpTimer.
    int StartsWithoutTick() const { return Driver->StartsWithoutTick(); }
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

    // The settings of [prefs] and [settings] (app/Settings.h), read at the
    // start and at "use"; the driver's copy is the one in force.
    TProgramSettings& Settings() { return Driver->Settings; }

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
    // Instant pickup (mainWatch.cpp): a shortcut closed or renamed into the
    // watch folder brings a scan at once; the period scan stays for folders
    // whose changes are not reported. Both follow the same rules, and both
    // leave a shortcut still being written alone.
    void FollowWatchFolder();
    void WatchFolderChanged(TFolderWatch::TChange change, const std::string& name);
    void WatchBatchEnded();
    void ScanSoon();
    void ShortcutsAtStart();
    bool ShortcutStillOpen(const std::string& name) const;
    void ChangeScanDue();
    std::unique_ptr<TFolderWatch> folderWatch_;
    std::unique_ptr<QTimer> changeScan_;
    TWritingShortcuts writing_;
    bool changeScanWanted_ = false;
    void BuildTrayMenu();
    void BindDriver();
    // The settings file's values with the command line's over them, into
    // the driver; its problems to the log.
    void ReadSettings();
    // Writes a change of the queue to its journal (fold: all four queue
    // files); a failure is reported, never thrown into the code that changed
    // the queue.
    bool SaveQueueAfterChange(bool fold = false);
    // The queue files of a folder are written only under its lock; the lock
    // follows the watch folder when the user changes it. Raises the
    // already-running text when another program holds the folder.
    void LockWatchFolder();
    bool SetScanInterval(std::int64_t seconds, bool raise);
    std::vector<std::string> pendingLog_;
    TInstanceLock watchLock_;
    bool endFailed_ = false;
    // The last change of the queue reached its files.
    bool queueSaved_ = true;
    // Shortcuts the scan could not delete, for the run.
    TUndeletableShortcuts undeletable_;
};

extern TPrefForm* PrefForm;
// The enabled state of ftpTimer recorded when the window was last shown.
extern bool SavedTimerEnabled;
// No windows and no icon; log lines also go to standard output.
extern bool Headless;
