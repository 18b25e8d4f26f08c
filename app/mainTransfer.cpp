// TPrefForm: the watch-folder scan, the download driver and the FTP
// component's events.
#include "app/main.h"

#include "app/LogCode.h"
#include "app/PartFiles.h"
#include "app/QueueForm.h"
#include "app/Scan.h"
#include "app/Settings.h"
#include "app/TlsSettings.h"
#include "app/Transfer.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpUrlParser.h"
#include "app/docode.h"
#include "components/Hstcbo.h"
#include "components/TrayIcon.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Messages.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>

#include <cstring>

namespace {

// Posted to the form's own window when a session has ended; WParam is the
// session's number.
constexpr UINT WM_SESSIONSETTLED = WM_USER + 100;
// Posted to the same window when a settled session leaves a head whose time
// has come; WParam is the number of the session that settled.
constexpr UINT WM_STARTNEXT = WM_USER + 101;
constexpr std::int32_t DefaultRetryDelay = 10;

}  // namespace

void TPrefForm::BindFtpEvents()
{
    ftpURL->OnFtpInfo = [this](TObject* s, FtpInfo i, const std::string& a) { ftpURLFtpInfo(s, i, a); };
    ftpURL->OnFtpError = [this](TObject* s, FtpError e, const std::string& a) { ftpURLFtpError(s, e, a); };
    ftpURL->OnFileReceived = [this](TObject* s) { ftpURLFileReceived(s); };
    ftpURL->OnFileStored = [this](TObject* s) { ftpURLFileStored(s); };
    ftpURL->OnFtpQuit = [this](TObject* s) { ftpURLFtpQuit(s); };
    ftpURL->OnFtpIdle = [this](TObject* s) { ftpURLFtpIdle(s); };
    ftpURL->OnLoggedIn = [this](TObject* s) { ftpURLLoggedIn(s); };
    ftpURL->OnFtpNeedInfo = [this](TObject* s, TFtpInfoNeeded n, std::string& v) { ftpURLFtpNeedInfo(s, n, v); };
    ftpURL->OnFtpReady = [this](TObject* s) { ftpURLFtpReady(s); };
    ftpURL->OnListingDone = [this](TObject* s) { ftpURLListingDone(s); };
}

void TPrefForm::Timer(TObject*)
{
    if (ftpURL->Busy())
        return;
    CheckNow();
}

void TPrefForm::CheckNow()
{
    tiTavro->SetToolTip("checking for files");
    TScanOutcome scan;
    {
        // The queue files are written once per scan, however many
        // shortcuts it finds.
        struct Batch {
            TQueue& queue;
            explicit Batch(TQueue& q) : queue(q) { queue.BeginUpdate(); }
            ~Batch() { queue.EndUpdate(); }
        } batch(*Queue);
        scan = ScanWatchFolder(WatchFolder(), seRetries->value(), *Queue, undeletable_);
        for (const std::string& line : scan.log)
            AddToLog(line);
    }
    // A shortcut whose link is in the queue goes only once the disk holds
    // that link (the queue files or their journal), so no link can be lost.
    if (queueSaved_)
        for (const std::string& line : DeleteShortcuts(scan.deleteAfterSave, undeletable_))
            AddToLog(line);
    tiTavro->SetToolTip(QueueCountText());
    // A watch lost with its folder is taken up again once the folder is back.
    FollowWatchFolder();
}

void TPrefForm::ReadRetryDelay(TIniFile& ini)
{
    const std::int32_t seconds = ini.ReadInteger("prefs", "retrydelay", DefaultRetryDelay);
    // A stored value below 0 counts as no number.
    RetryBaseDelay = std::chrono::seconds(seconds < 0 ? DefaultRetryDelay : seconds);
}

void TPrefForm::WriteRetryDelay(TIniFile& ini) const
{
    ini.WriteInteger("prefs", "retrydelay", static_cast<std::int32_t>(RetryBaseDelay.count()));
}

void TPrefForm::ReadDataMode(TIniFile& ini)
{
    DataModeSetting = ini.ReadString("prefs", "datamode", "auto");
    if (const std::optional<TDataMode> mode = DataModeFromText(DataModeSetting)) {
        DataMode = *mode;
        return;
    }
    DataMode = TDataMode::Auto;
    AddToLog("Unknown datamode=" + DataModeSetting + " in the settings, auto is used");
}

void TPrefForm::WriteDataMode(TIniFile& ini) const
{
    ini.WriteString("prefs", "datamode", DataModeSetting);
}

TPrefForm::TMessageWindow::~TMessageWindow()
{
    if (handle)
        DeallocateHWnd(handle);
}

void TPrefForm::SettleSession()
{
    if (sessionPhase_ != TSessionPhase::Running)
        return;
    sessionPhase_ = TSessionPhase::Settling;
    if (!sessionWindow_.handle)
        sessionWindow_.handle = AllocateHWnd([this](TMessage& m) { SessionMessage(m); });
    if (!sessionWindow_.handle || !PostMessageA(sessionWindow_.handle, WM_SESSIONSETTLED, sessionNumber_, 0))
        sessionPhase_ = TSessionPhase::None;
}

void TPrefForm::PostStartNext()
{
    // The next entry need not wait for the tick. Posted, not called: this
    // may run inside a pump of the component, and a start from the queue's
    // own turn is what a tick would do.
    if (!startNextPosted_ && sessionWindow_.handle && ftpTimer->Enabled() && Queue && Queue->Count() > 0 &&
        std::chrono::steady_clock::now() >= Queue->Hold(0).notBefore)
        startNextPosted_ = PostMessageA(sessionWindow_.handle, WM_STARTNEXT, sessionNumber_, 0);
}

void TPrefForm::SessionMessage(TMessage& message)
{
    if (message.Msg == WM_SESSIONSETTLED && message.WParam == sessionNumber_ &&
        sessionPhase_ == TSessionPhase::Settling) {
        sessionPhase_ = TSessionPhase::None;
        PostStartNext();
        return;
    }
    if (message.Msg == WM_STARTNEXT) {
        startNextPosted_ = false;
        // Anything that happened meanwhile (a tick started the entry, the
        // window was shown and disarmed the driver) wins.
        if (message.WParam == sessionNumber_ && ftpTimer->Enabled()) {
            ++startsWithoutTick_;
            ftpTimerTimer(nullptr);
        }
    }
}

bool TPrefForm::DriverReady() const
{
    // Until the last session has settled, a report of it may still be on
    // its way.
    return !ftpURL->Busy() && sessionPhase_ == TSessionPhase::None;
}

void TPrefForm::ftpTimerTimer(TObject*)
{
    if (!DriverReady())
        return;
    ftpTimer->SetEnabled(false);
    if (Queue->Count() == 0) {
        ftpTimer->SetEnabled(true);
        tiTavro->SetToolTip(QueueCountText());
        return;
    }
    // A folder that is not there yet (a disk not mounted) is no entry's
    // fault: nothing starts until it is back.
    if (!DirectoryExists(hcbOutDir->Text())) {
        if (!outDirMissingLogged_)
            AddToLog("Output folder not found, downloads wait: " + hcbOutDir->Text());
        outDirMissingLogged_ = true;
        ftpTimer->SetEnabled(true);
        tiTavro->SetToolTip(QueueCountText());
        return;
    }
    outDirMissingLogged_ = false;
    // A failed entry waits at the end of the queue until its time has come.
    if (std::chrono::steady_clock::now() < Queue->Hold(0).notBefore) {
        ftpTimer->SetEnabled(true);
        tiTavro->SetToolTip(QueueCountText());
        return;
    }
    // A session kept for another server or login ends with QUIT first; its
    // quit message brings the start of the head.
    if (ftpURL->SessionKept() && !KeptSessionServesHead()) {
        ftpURL->EndSession();
        ftpTimer->SetEnabled(true);
        return;
    }
    if (Showlog1->isChecked())
        LogForm->ShowWindow();
    else
        LogForm->hide();
    ftpURL->TimeOutConnect = seTimeout->value();
    ftpURL->TimeOutArp = seTimeout->value();
    // A server that stops answering costs this entry one retry, not the
    // whole queue's progress.
    ftpURL->TimeOutIdle = seTimeout->value();
    ftpURL->UserName = hcbUser->Text();
    ftpURL->UserPassword = hcbPass->Text();
    ftpURL->TransferMode = BinaryTransfer;
    ftpURL->DataMode = DataMode;
    // One login for a run of entries of one server; active mode keeps the
    // design's session per entry.
    ftpURL->KeepSession = DataMode != TDataMode::Active;
    {
        // Read at every download: the settings file may name a server's
        // certificate since the last one.
        const TIniFile ini(SettingsFileName());
        ftpURL->Tls = TlsModeFromText(ini.ReadString("prefs", "tls", "auto"));
        ftpURL->TlsPin = TrustedFingerprint(ini, ParseFtpUrl(Queue->RemoteList[0]).host);
    }
    // Written into the entry's part file, renamed to the free name once
    // complete; the caption shows where it is going.
    // In auto and passive mode the part file an earlier attempt left is
    // continued (REST); in active mode it is started anew, as designed.
    const bool resume = ftpURL->DataMode != TDataMode::Active;
    const TDownloadTarget target =
        PrepareDownload(hcbOutDir->Text(), Queue->LocalList[0], Queue->RemoteList[0], resume);
    ftpURL->LocalFile = target.partPath;
    ftpURL->CreateNewLocalFile = true;
    ftpURL->ResumeLocalFile = resume;
    ftpURL->Ftp_URL = Queue->RemoteList[0];
    DoForm->setWindowTitle(QString::fromUtf8(target.finalPath + " (" + Queue->RetriesList[0] + ")"));
    if (Showprogress1->isChecked())
        DoForm->ShowWindow();
    tiTavro->SetToolTip("downloading " + QueueCountText());
    AddToLog("Starting download " + MaskUrlPassword(ftpURL->Ftp_URL));
    // Nothing of the last transfer counts for this one.
    sizeAnnounced_ = false;
    clockRunning_ = false;
    ExpectedSize = 0;
    StartTime = Now();
    DoForm->pb->setValue(0);
    ++sessionNumber_;
    sessionPhase_ = TSessionPhase::Running;
    entryInSession_ = true;
    starting_ = true;
    startEnded_ = false;
    ftpURL->RetrieveURL();
    starting_ = false;
    if (QueueForm)
        QueueForm->SessionChanged();
    // Failed or refused inside the call: no session runs, and a quit
    // message may or may not follow.
    if (startEnded_)
        SettleSession();
}

void TPrefForm::MoveURL()
{
    entryInSession_ = false;
    if (Queue) {
        if (Queue->HeadRetriesSpent()) {
            AddToLog("Given up, no retries left: " + MaskUrlPassword(Queue->RemoteList[0]));
            // A part file kept for the next attempt has none to wait for.
            DiscardPart(PartPathFor(hcbOutDir->Text(), Queue->LocalList[0], Queue->RemoteList[0]));
            const std::string name = PlainFileName(Queue->LocalList[0]);
            Notify("Given up: " + (name.empty() ? MaskUrlPassword(Queue->RemoteList[0]) : name), true);
        }
        Queue->RetryOrDropHead(RetryBaseDelay);
    }
    ftpTimer->SetEnabled(true);
}

void TPrefForm::FileSizeAnnounced(const std::string& addinfo)
{
    if (Showprogress1->isChecked())
        DoForm->ShowWindow();
    StartTime = Now();
    clockRunning_ = true;
    std::optional<std::int64_t> size = ParseDecimal(addinfo);
    if (!size) {
        AddToLog("Problem with filesize: " + addinfo);
        return;
    }
    ExpectedSize = *size;
    sizeAnnounced_ = true;
    DoForm->lDo->setText(QString::fromUtf8(" 0 out of " + addinfo + " bytes transferred"));
    std::optional<BarScale> scale = BarScaleFor(*size);
    if (!scale) {
        AddToLog("Problem with filesize: " + addinfo);
        return;
    }
    DoForm->pb->setMaximum(scale->maximum);
    barDivisor_ = scale->divisor;
}

void TPrefForm::TransferProgress()
{
    constexpr auto frame = std::chrono::milliseconds(33);
    const auto now = std::chrono::steady_clock::now();
    if (now - progressDrawn_ >= frame) {
        DrawProgress();
        return;
    }
    if (!progressFlush_) {
        progressFlush_ = std::make_unique<QTimer>();
        progressFlush_->setSingleShot(true);
        QObject::connect(progressFlush_.get(), &QTimer::timeout, [this] { DrawProgress(); });
    }
    if (!progressFlush_->isActive())
        progressFlush_->start(std::chrono::duration_cast<std::chrono::milliseconds>(progressDrawn_ + frame - now));
}

void TPrefForm::DrawProgress()
{
    progressDrawn_ = std::chrono::steady_clock::now();
    CancelProgressDraw();
    if (QueueForm)
        QueueForm->SessionChanged();
    if (Showprogress1->isChecked())
        DoForm->ShowWindow();
    const std::int64_t seconds = WholeSecondsElapsed(Now() - StartTime);
    const std::int64_t bytes = ftpURL->BytesTransferred();
    // A continued file: what it held counts towards the whole.
    const std::int64_t earlier = ftpURL->RestartOffset();
    // With no size announced the bar cannot tell how far the file is.
    if (sizeAnnounced_)
        DoForm->pb->setValue(BarScale{DoForm->pb->maximum(), barDivisor_}.Position(earlier + bytes));
    if (seconds == 0)
        return;
    const std::optional<std::int64_t> expected = sizeAnnounced_ ? std::optional(ExpectedSize) : std::nullopt;
    DoForm->lDo->setText(QString::fromUtf8(ProgressText(bytes, expected, seconds, earlier)));
}

void TPrefForm::CancelProgressDraw()
{
    if (progressFlush_)
        progressFlush_->stop();
}

void TPrefForm::ftpURLFtpInfo(TObject*, FtpInfo info, const std::string& addinfo)
{
    if (info != ftpiProgress)
        CancelProgressDraw();
    switch (info) {
    case ftpiConnected:
        DoForm->lDo->setText("Connected to server");
        break;
    case ftpiDisconnected:
        AddToLog("server disconnected");
        break;
    case ftpiResolving:
        DoForm->lDo->setText(QString::fromUtf8("Resolving " + MaskServerPassword(addinfo)));
        break;
    case ftpiResolved:
        DoForm->lDo->setText(QString::fromUtf8("Resolved: " + addinfo));
        break;
    case ftpiReceived:
    case ftpiSent:
        AddToLog(addinfo);
        break;
    case ftpiProgress:
        // No size announced: the rate counts from the first data.
        if (!clockRunning_) {
            StartTime = Now();
            clockRunning_ = true;
        }
        TransferProgress();
        break;
    case ftpiBusy:
        // The start was refused: no session of ours runs.
        if (starting_) {
            startEnded_ = true;
            entryInSession_ = false;
            ftpTimer->SetEnabled(true);
        }
        break;
    case ftpiTransferDone:
        DoForm->lDo->setText("Transfer completed");
        break;
    case ftpiLoggedIn:
        DoForm->lDo->setText("Logged In to server");
        break;
    case ftpiFileSize:
        FileSizeAnnounced(addinfo);
        break;
    case ftpiCommandFailed:
        AddToLog(CommandFailedText(addinfo));
        // Charged only to the entry whose session was refused.
        if (entryInSession_)
            MoveURL();
        else
            ftpTimer->SetEnabled(true);
        break;
    default:
        break;
    }
}

void TPrefForm::ftpURLFtpError(TObject*, FtpError error, const std::string& addinfo)
{
    CancelProgressDraw();
    if (starting_)
        startEnded_ = true;
    AddToLog(FtpErrorText(error));
    // Why the TLS connection failed: the reason and the certificate.
    if (error == ftpeTlsFailed && !addinfo.empty())
        AddToLog(addinfo);
    // A link refused inside RetrieveURL for a form that text does not name.
    if (error == ftpeBadURL && starting_) {
        const std::string why = FtpUrlFaultText(FtpUrlFaultFor(ParseFtpUrl(ftpURL->Ftp_URL), false));
        if (!why.empty())
            AddToLog(why);
    }
    // A report after the entry's file has arrived (a refused QUIT) belongs
    // to no entry: the next one has not been tried.
    if (entryInSession_)
        MoveURL();
    else
        ftpTimer->SetEnabled(true);
}

void TPrefForm::ftpURLFileReceived(TObject*)
{
    CancelProgressDraw();
    const TTransferOutcome outcome = Judge(ftpURL->TransferSeen());
    // After a refused retrieve the entry has already gone through MoveURL.
    // A part file being continued stays for the entry's next attempt.
    const bool keepPart = ftpURL->ResumeApplies();
    if (!entryInSession_ || !ftpURL->Success() || outcome.kind == TTransferOutcome::Failed) {
        if (!keepPart)
            DiscardPart(ftpURL->LocalFile);
        return;
    }
    if (outcome.kind == TTransferOutcome::Incomplete) {
        // Not the announced size: the failure path, so such an entry cannot
        // hold the head for ever.
        AddToLog("Incomplete transfer: " + std::to_string(outcome.bytes) + " of " + std::to_string(outcome.expected) +
                 " bytes");
        if (!keepPart)
            DiscardPart(ftpURL->LocalFile);
        MoveURL();
        return;
    }
    const TPlacedFile placed = PlaceCompletedPart(ftpURL->LocalFile, Queue->LocalList[0]);
    if (!placed.ok) {
        AddToLog("Could not rename the download to " + placed.path + ": " + std::strerror(placed.error));
        MoveURL();
        return;
    }
    DoForm->pb->setValue(0);
    DoForm->lDo->setText(QString::fromUtf8(Queue->LocalList[0] + " received"));
    entryInSession_ = false;
    Queue->RemoveHead();
    ftpTimer->SetEnabled(true);
    Notify(PlainFileName(placed.path) + " received", false);
}

void TPrefForm::ftpURLFileStored(TObject*)
{
    CancelProgressDraw();
    if (!entryInSession_ || Queue->Count() == 0)
        return;
    DoForm->lDo->setText(QString::fromUtf8(Queue->LocalList[0] + " received"));
    entryInSession_ = false;
    Queue->RemoveHead();
    ftpTimer->SetEnabled(true);
}

void TPrefForm::ftpURLFtpQuit(TObject*)
{
    CancelProgressDraw();
    DoForm->hide();
    if (QueueForm)
        QueueForm->SessionChanged();
    const bool ours = sessionPhase_ == TSessionPhase::Running;
    if (ours) {
        // Ended without the file, an error or a refusal (a server that
        // closed): this is the session's last chance to be charged.
        if (entryInSession_) {
            AddToLog(FtpErrorText(ftpeDisconnected));
            MoveURL();
        }
        SettleSession();
    }
    ftpTimer->SetEnabled(true);
    // A kept session has ended between entries: the head, if due, starts
    // without waiting for the tick.
    if (!ours)
        PostStartNext();
}

bool TPrefForm::KeptSessionServesHead() const
{
    return Queue && Queue->Count() > 0 &&
           ftpURL->KeptSessionServes(Queue->RemoteList[0], hcbUser->Text(), hcbPass->Text());
}

void TPrefForm::ftpURLFtpIdle(TObject*)
{
    CancelProgressDraw();
    if (sessionPhase_ == TSessionPhase::Running) {
        // The entry's attempt is over. Ended without its file and without a
        // report of why: charged here, as the quit message would charge it.
        if (entryInSession_) {
            AddToLog(FtpErrorText(ftpeDataTransfer));
            MoveURL();
        }
        SettleSession();
    }
    if (QueueForm)
        QueueForm->SessionChanged();
    // The session waits only for a head it serves; the component ends it
    // after a while with nothing to do.
    if (!KeptSessionServesHead())
        ftpURL->EndSession();
    ftpTimer->SetEnabled(true);
}

void TPrefForm::ftpURLLoggedIn(TObject*)
{
    CancelProgressDraw();
    DoForm->lDo->setText("Logged in to server");
}

void TPrefForm::ftpURLFtpNeedInfo(TObject*, TFtpInfoNeeded, std::string& value)
{
    AddToLog("need info: " + value);
}

void TPrefForm::ftpURLFtpReady(TObject*)
{
    CancelProgressDraw();
    DoForm->lDo->setText("Ready");
}

void TPrefForm::ftpURLListingDone(TObject*)
{
    CancelProgressDraw();
    DoForm->lDo->setText("Listing done");
}
