#include "app/DownloadDriver.h"

#include "app/FolderLinks.h"
#include "app/PartFiles.h"
#include "app/Transfer.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpHostErrors.h"
#include "ftp/FtpOutcome.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpSums.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Messages.h"

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Posted to the driver's own window when a session has ended; WParam is
// the number of the session's start.
constexpr UINT WM_SESSIONSETTLED = WM_USER + 100;
// Posted to the same window when a settled session leaves an entry whose
// time has come; WParam is the count of starts when it was posted.
constexpr UINT WM_STARTNEXT = WM_USER + 101;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A server's refusal of one more connection rather than of this login:
// 421 at the greeting, or a 530 that says the server is full.
bool RefusesAnotherConnection(const std::string& reply)
{
    if (reply.compare(0, 3, "421") == 0)
        return true;
    if (reply.compare(0, 3, "530") != 0)
        return false;
    const std::string text = Lower(reply);
    return text.find("too many") != std::string::npos || text.find("maximum number") != std::string::npos;
}

}  // namespace

TDownloadDriver::TDownloadDriver(TComponent* owner) : TComponent(owner)
{
    ftpTimer = std::make_unique<TTimer>(this);
    ftpTimer->OnTimer = [this](TObject* s) { ftpTimerTimer(s); };
    TDriverSession& first = NewSession();
    first.ftp->SetFtpPort(21);
    first.ftp->ServerType = ftpstDefault;
    first.ftp->TimeOutConnect = 0;
    first.ftp->TimeOutArp = 0;
    shown_ = &first;
}

TDownloadDriver::~TDownloadDriver()
{
    ftpTimer.reset();
    progressFlush_.reset();
    arrivalTimer_.reset();
    listings_.clear();
    // The components may still report while their sockets close; nothing
    // of the driver may be reached from there any more.
    for (auto& session : sessions_) {
        TFtp& ftp = *session->ftp;
        ftp.OnFtpInfo = nullptr;
        ftp.OnFtpError = nullptr;
        ftp.OnFtpNeedInfo = nullptr;
        ftp.OnFtpReady = nullptr;
        ftp.OnFtpQuit = nullptr;
        ftp.OnFtpIdle = nullptr;
        ftp.OnLoggedIn = nullptr;
        ftp.OnFileReceived = nullptr;
        ftp.OnFileStored = nullptr;
        ftp.OnListingDone = nullptr;
    }
    sessions_.clear();
    if (window_)
        DeallocateHWnd(window_);
}

TDriverSession& TDownloadDriver::NewSession()
{
    auto session = std::make_unique<TDriverSession>();
    session->ftp = std::make_unique<TFtp>(this);
    session->ftp->TransferMode = BinaryTransfer;
    BindEvents(*session);
    sessions_.push_back(std::move(session));
    return *sessions_.back();
}

void TDownloadDriver::BindEvents(TDriverSession& session)
{
    TFtp& ftp = *session.ftp;
    ftp.OnFtpInfo = [this](TObject* s, ::FtpInfo i, const std::string& a) { FtpInfo(s, i, a); };
    ftp.OnFtpError = [this](TObject* s, ::FtpError e, const std::string& a) { FtpError(s, e, a); };
    ftp.OnFileReceived = [this](TObject* s) { FileReceived(s); };
    ftp.OnFileStored = [this](TObject* s) { FileStored(s); };
    ftp.OnFtpQuit = [this](TObject* s) { FtpQuit(s); };
    ftp.OnFtpIdle = [this](TObject* s) { FtpIdle(s); };
    ftp.OnLoggedIn = [this](TObject* s) { LoggedIn(s); };
    ftp.OnFtpNeedInfo = [this](TObject* s, TFtpInfoNeeded n, std::string& v) { FtpNeedInfo(s, n, v); };
    ftp.OnFtpReady = [this](TObject* s) { FtpReady(s); };
    ftp.OnListingDone = [this](TObject* s) { ListingDone(s); };
}

TDriverSession& TDownloadDriver::SessionFor(TObject* sender)
{
    for (auto& session : sessions_)
        if (session->ftp.get() == sender)
            return *session;
    // A report with no component named: the one the progress window shows.
    return *shown_;
}

void TDownloadDriver::Log(const std::string& text)
{
    if (OnLog)
        OnLog(text);
}

void TDownloadDriver::Label(TDriverSession& session, const std::string& text)
{
    if (&session == shown_ && OnProgressLabel)
        OnProgressLabel(text);
}

void TDownloadDriver::SessionsChanged()
{
    if (OnSessionsChanged)
        OnSessionsChanged();
}

void TDownloadDriver::Arm()
{
    ftpTimer->SetEnabled(true);
}

// --- What runs and what may start -----------------------------------------

bool TDownloadDriver::DriverReady() const
{
    // Until a session has settled, a report of it may still be on its way.
    return listings_.empty() && arrivals_.empty() &&
           std::none_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->Occupied(); });
}

bool TDownloadDriver::HoldsScan() const
{
    return Settings.parallel <= 1 && sessions_.front()->ftp->Busy();
}

int TDownloadDriver::RunningCount() const
{
    return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) {
        return s->phase == TDriverSession::TPhase::Running && s->entry != 0;
    }));
}

std::string TDownloadDriver::ServerOf(const std::string& url) const
{
    const FtpUrlParts parts = ParseFtpUrl(url);
    std::uint16_t port = parts.port;
    if (port == 0)
        port = parts.implicitTls ? 990 : sessions_.front()->ftp->FtpPort();
    return Lower(parts.host) + ":" + std::to_string(port);
}

int TDownloadDriver::ServerLimit(const std::string& server) const
{
    int limit = std::clamp(Settings.perServer, 1, std::max(1, Settings.parallel));
    if (auto it = serverLimits_.find(server); it != serverLimits_.end())
        limit = std::min(limit, it->second);
    return limit;
}

std::string TDownloadDriver::ToolTipText() const
{
    const int running = RunningCount();
    const std::string count = Queue ? Queue->CountText() : std::string("0 in queue");
    if (running > 1)
        return "downloading " + std::to_string(running) + ", " + count;
    return count;
}

const TDriverSession* TDownloadDriver::SessionOf(int index) const
{
    if (!Queue)
        return nullptr;
    const std::uint64_t id = Queue->Hold(index).id;
    if (id == 0)
        return nullptr;
    for (const auto& session : sessions_)
        if (session->entry == id && session->phase == TDriverSession::TPhase::Running)
            return session.get();
    return nullptr;
}

const std::string& TDownloadDriver::ServerOfEntry(int index) const
{
    // Entries that left the queue leave their keys behind: dropped all at
    // once when they outnumber the queue.
    if (entryServers_.size() > 2 * static_cast<std::size_t>(Queue->Count()) + 64)
        entryServers_.clear();
    const std::uint64_t id = Queue->Hold(index).id;
    auto it = entryServers_.find(id);
    if (it == entryServers_.end())
        it = entryServers_.emplace(id, ServerOf(Queue->RemoteList[index])).first;
    return it->second;
}

int TDownloadDriver::NextEntry(std::chrono::steady_clock::time_point now, const TDriverSession* taker) const
{
    // The connections each server has now.
    std::map<std::string, int> connections;
    std::vector<std::uint64_t> running;
    for (const auto& session : sessions_) {
        if (session->Occupied() && session.get() != taker)
            ++connections[session->server];
        if (session->entry != 0)
            running.push_back(session->entry);
    }
    for (const TArrival& arrival : arrivals_)
        running.push_back(arrival.entry);
    for (const auto& [id, lister] : listings_) {
        running.push_back(id);
        const int index = Queue->IndexOfId(id);
        if (index >= 0)
            ++connections[ServerOfEntry(index)];
    }
    for (int i = 0; i < Queue->Count(); ++i) {
        const TRetryHold& hold = Queue->Hold(i);
        // A failed entry waits for its time at its place; the ones behind
        // it go meanwhile.
        if (now < hold.notBefore || std::find(running.begin(), running.end(), hold.id) != running.end())
            continue;
        if (Settings.parallel <= 1)
            return i;
        const std::string& server = ServerOfEntry(i);
        const auto known = connections.find(server);
        if (known == connections.end() || known->second < ServerLimit(server))
            return i;
    }
    return -1;
}

TDriverSession* TDownloadDriver::SessionForEntry(int index)
{
    const TDownloadValues values = Values ? Values() : TDownloadValues{};
    const std::string& url = Queue->RemoteList[index];
    // Login reuse: a session kept for this server and login takes it.
    for (auto& session : sessions_)
        if (session->Kept() && session->ftp->KeptSessionServes(url, values.user, values.password))
            return session.get();
    for (auto& session : sessions_)
        if (!session->Occupied() && !session->ftp->SessionKept())
            return session.get();
    if (static_cast<int>(sessions_.size()) < std::max(1, Settings.parallel))
        return &NewSession();
    return nullptr;
}

TDriverSession* TDownloadDriver::IdleKeptSession()
{
    for (auto& session : sessions_)
        if (session->Kept())
            return session.get();
    return nullptr;
}

bool TDownloadDriver::KeptSessionServesNext(const TDriverSession& session) const
{
    if (!Queue || Queue->Count() == 0)
        return false;
    // The entry the driver would start next with this session's connection
    // free (it is still settling, and would otherwise fill its server's
    // limit and hand the turn to another server); while none is due, the
    // first that waits: a session kept for it is not ended before its time.
    int next = NextEntry(std::chrono::steady_clock::now(), &session);
    if (next < 0) {
        for (int i = 0; i < Queue->Count() && next < 0; ++i)
            if (!SessionOf(i))
                next = i;
    }
    if (next < 0)
        return false;
    const TDownloadValues values = Values ? Values() : TDownloadValues{};
    return session.ftp->KeptSessionServes(Queue->RemoteList[next], values.user, values.password);
}

// --- The tick ---------------------------------------------------------------

void TDownloadDriver::ftpTimerTimer(TObject*)
{
    StartAll();
}

bool TDownloadDriver::HasFreeSession() const
{
    const int occupied = static_cast<int>(listings_.size()) +
                         static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                                        [](const auto& s) { return s->Occupied(); }));
    return occupied < std::max(1, Settings.parallel);
}

void TDownloadDriver::StartAll()
{
    for (;;) {
        // Every session runs, quits or settles: the timer stays armed and a
        // later tick tries again.
        if (!HasFreeSession())
            return;
        ftpTimer->SetEnabled(false);
        if (!Queue || Queue->Count() == 0) {
            Arm();
            if (OnToolTip)
                OnToolTip(ToolTipText());
            return;
        }
        const TDownloadValues values = Values ? Values() : TDownloadValues{};
        // A folder that is not there yet (a disk not mounted) is no entry's
        // fault: nothing starts until it is back.
        if (!DirectoryExists(values.outDir)) {
            if (!outDirMissingLogged_)
                Log("Output folder not found, downloads wait: " + values.outDir);
            outDirMissingLogged_ = true;
            Arm();
            if (OnToolTip)
                OnToolTip(ToolTipText());
            return;
        }
        outDirMissingLogged_ = false;
        const int index = NextEntry(std::chrono::steady_clock::now());
        if (index < 0) {
            Arm();
            if (OnToolTip)
                OnToolTip(ToolTipText());
            return;
        }
        // A folder link is listed by a session of its own.
        if (IsFolderLink(Queue->RemoteList[index])) {
            StartListing(index);
            if (Settings.parallel <= 1)
                return;
            Arm();
            continue;
        }
        TDriverSession* session = SessionForEntry(index);
        if (!session) {
            // A session kept for another server or login ends with QUIT
            // first; its quit message brings the next start.
            if (TDriverSession* kept = IdleKeptSession())
                kept->ftp->EndSession();
            Arm();
            return;
        }
        const bool ended = Start(*session, index);
        // One session at a time: the end events arm the driver again.
        if (Settings.parallel <= 1)
            return;
        Arm();
        // A start that failed at once waits for the next turn, so a link
        // that fails without a server cannot spend its retries in one tick.
        if (ended)
            return;
    }
}

void TDownloadDriver::Configure(TFtp& ftp, const TDownloadValues& values, const std::string& url)
{
    if (&ftp != sessions_.front()->ftp.get())
        ftp.SetFtpPort(sessions_.front()->ftp->FtpPort());
    ftp.TimeOutConnect = values.timeout;
    ftp.TimeOutArp = values.timeout;
    // A server that stops answering costs this entry one retry, not the
    // whole queue's progress.
    ftp.TimeOutIdle = values.timeout;
    ftp.UserName = values.user;
    ftp.UserPassword = values.password;
    ftp.TransferMode = BinaryTransfer;
    ftp.DataMode = Settings.dataMode;
    ftp.UrlPaths = Settings.urlPaths;
    // One login for a run of entries of one server; active mode keeps the
    // design's session per entry.
    ftp.KeepSession = Settings.dataMode != TDataMode::Active;
    const TTlsChoice tls = TlsChoiceFor(ParseFtpUrl(url).host);
    ftp.Tls = tls.mode;
    ftp.TlsPin = tls.pin;
}

bool TDownloadDriver::Start(TDriverSession& session, int index)
{
    if (OnStarting)
        OnStarting();
    const TDownloadValues values = Values ? Values() : TDownloadValues{};
    TFtp& ftp = *session.ftp;
    const std::string url = Queue->RemoteList[index];
    Configure(ftp, values, url);
    // Written into the entry's part file, renamed to the free name once
    // complete. In auto and passive mode the part file an earlier attempt
    // left is continued (REST); in active mode it is started anew, as
    // designed.
    const bool resume = Settings.dataMode != TDataMode::Active;
    // A file of a listed folder goes into its folders below the output
    // folder, made as needed and never through a link.
    if (const std::optional<TTreeName> tree = TreeNameOf(Queue->LocalList[index])) {
        std::string why;
        if (!MakeTreeFolders(values.outDir, tree->folders, why))
            Log("Cannot make the folder " + why);
    }
    const TDownloadTarget target = PrepareDownload(values.outDir, Queue->LocalList[index], url, resume);
    ftp.LocalFile = target.partPath;
    ftp.CreateNewLocalFile = true;
    ftp.ResumeLocalFile = resume;
    ftp.Ftp_URL = url;
    session.finalPath = target.finalPath;
    session.server = ServerOf(url);
    session.lastReply.clear();
    // The progress window follows the download that started first.
    if (shown_->phase != TDriverSession::TPhase::Running || shown_->entry == 0)
        shown_ = &session;
    const bool shown = &session == shown_;
    if (shown && OnProgressCaption)
        OnProgressCaption(target.finalPath + " (" + Queue->RetriesList[index] + ")");
    if (shown && OnProgressShow)
        OnProgressShow();
    session.entry = Queue->Hold(index).id;
    session.phase = TDriverSession::TPhase::Running;
    if (OnToolTip)
        OnToolTip(RunningCount() > 1 ? ToolTipText() : "downloading " + Queue->CountText());
    Log("Starting download " + MaskUrlPassword(url));
    // Nothing of the last transfer counts for this one.
    session.sizeAnnounced = false;
    session.clockRunning = false;
    session.ExpectedSize = 0;
    session.StartTime = Now();
    session.began = std::chrono::steady_clock::now();
    if (shown && OnProgressPosition)
        OnProgressPosition(0);
    session.number = ++starts_;
    session.starting = true;
    session.startEnded = false;
    ftp.RetrieveURL();
    session.starting = false;
    SessionsChanged();
    // Failed or refused inside the call: no session runs, and a quit
    // message may or may not follow.
    const bool ended = session.startEnded;
    if (ended)
        SettleSession(session);
    return ended;
}

// --- How an attempt ends ----------------------------------------------------

void TDownloadDriver::SettleAttempt(TDriverSession& session, TAttemptEnd end)
{
    const std::uint64_t id = session.entry;
    session.entry = 0;
    // A report after the entry's file has arrived (a refused QUIT), or for
    // an entry removed meanwhile, belongs to no entry.
    if (id != 0 && Queue)
        EndEntry(Queue->IndexOfId(id), end);
    Arm();
}

void TDownloadDriver::EndEntry(int index, TAttemptEnd end)
{
    if (index < 0 || index >= Queue->Count())
        return;
    switch (end) {
    case TAttemptEnd::Arrived:
        Queue->RemoveAt(index);
        return;
    case TAttemptEnd::Charged:
        if (Queue->RetriesSpentAt(index)) {
            const std::string remote = Queue->RemoteList[index];
            const std::string local = Queue->LocalList[index];
            Log("Given up, no retries left: " + MaskUrlPassword(remote));
            // A part file kept for the next attempt has none to wait for.
            const TDownloadValues values = Values ? Values() : TDownloadValues{};
            DiscardPart(PartPathFor(values.outDir, local, remote));
            const std::string name = PlainFileName(local);
            if (OnNotify)
                OnNotify("Given up: " + (name.empty() ? MaskUrlPassword(remote) : name), true);
            FolderFileEnded(Queue->Hold(index).id, false);
        }
        Queue->RetryOrDropAt(index, Settings.retryDelay);
        return;
    case TAttemptEnd::Uncharged:
        return;
    }
}

void TDownloadDriver::MoveURL()
{
    if (shown_->phase == TDriverSession::TPhase::Running && shown_->entry != 0) {
        SettleAttempt(*shown_, TAttemptEnd::Charged);
        return;
    }
    // Nothing runs: the head, as designed.
    if (Queue)
        EndEntry(0, TAttemptEnd::Charged);
    Arm();
}

bool TDownloadDriver::ConnectionLimitHit(TDriverSession& session, ::FtpError error)
{
    if (error != ftpeServerDown && error != ftpeLoginDenied)
        return false;
    if (!RefusesAnotherConnection(session.lastReply))
        return false;
    const int others = static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& s) {
        return s.get() != &session && s->phase == TDriverSession::TPhase::Running && s->server == session.server;
    }));
    if (others == 0)
        return false;
    const auto it = serverLimits_.find(session.server);
    if (it == serverLimits_.end() || it->second > others) {
        serverLimits_[session.server] = others;
        Log("Server " + session.server + " refused another connection: at most " + std::to_string(others) +
            " for this run");
    }
    return true;
}

void TDownloadDriver::SettleSession(TDriverSession& session)
{
    if (session.phase != TDriverSession::TPhase::Running)
        return;
    session.phase = TDriverSession::TPhase::Settling;
    if (!window_)
        window_ = AllocateHWnd([this](TMessage& m) { Message(m); });
    if (!window_ || !PostMessageA(window_, WM_SESSIONSETTLED, session.number, 0)) {
        session.phase = TDriverSession::TPhase::None;
        ShowNext();
    }
}

void TDownloadDriver::ShowNext()
{
    if (shown_->phase == TDriverSession::TPhase::Running && shown_->entry != 0)
        return;
    TDriverSession* next = nullptr;
    for (auto& session : sessions_)
        if (session->phase == TDriverSession::TPhase::Running && session->entry != 0 &&
            (!next || session->number < next->number))
            next = session.get();
    if (!next)
        return;
    shown_ = next;
    const int index = Queue ? Queue->IndexOfId(next->entry) : -1;
    if (index >= 0 && OnProgressCaption)
        OnProgressCaption(next->finalPath + " (" + Queue->RetriesList[index] + ")");
    if (OnProgressRange)
        OnProgressRange(next->barMaximum);
}

void TDownloadDriver::PostStartNext()
{
    // The next entry need not wait for the tick. Posted, not called: this
    // may run inside a pump of the component, and a start from the queue's
    // own turn is what a tick would do.
    if (!startNextPosted_ && window_ && ftpTimer->Enabled() && Queue && Queue->Count() > 0 && HasFreeSession() &&
        NextEntry(std::chrono::steady_clock::now()) >= 0)
        startNextPosted_ = PostMessageA(window_, WM_STARTNEXT, starts_, 0);
}

void TDownloadDriver::Message(TMessage& message)
{
    if (message.Msg == WM_SESSIONSETTLED) {
        for (auto& session : sessions_)
            if (session->number == message.WParam && session->phase == TDriverSession::TPhase::Settling) {
                session->phase = TDriverSession::TPhase::None;
                ShowNext();
                PostStartNext();
            }
        return;
    }
    if (message.Msg == WM_LISTINGENDED) {
        ListingEnded(static_cast<std::uint64_t>(message.WParam));
        return;
    }
    if (message.Msg == WM_STARTNEXT) {
        startNextPosted_ = false;
        // Anything that happened meanwhile (a tick started the entry, the
        // window was shown and disarmed the driver) wins.
        if (message.WParam == starts_ && ftpTimer->Enabled()) {
            ++startsWithoutTick_;
            ftpTimerTimer(nullptr);
        }
    }
}

// --- The component's events --------------------------------------------------

void TDownloadDriver::FileSizeAnnounced(TDriverSession& session, const std::string& addinfo)
{
    const bool shown = &session == shown_;
    if (shown && OnProgressShow)
        OnProgressShow();
    session.StartTime = Now();
    session.clockRunning = true;
    const std::optional<std::int64_t> size = ParseDecimal(addinfo);
    if (!size) {
        Log("Problem with filesize: " + addinfo);
        return;
    }
    session.ExpectedSize = *size;
    session.sizeAnnounced = true;
    Label(session, " 0 out of " + addinfo + " bytes transferred");
    const std::optional<BarScale> scale = BarScaleFor(*size);
    if (!scale) {
        Log("Problem with filesize: " + addinfo);
        return;
    }
    session.barMaximum = scale->maximum;
    session.barDivisor = scale->divisor;
    if (shown && OnProgressRange)
        OnProgressRange(scale->maximum);
    // As designed, a size past the bar's range of a hundred bytes a step is
    // reported; the bar is scaled to show it all the same.
    if (*size / 100 > BarRange)
        Log("Problem with filesize: " + addinfo);
}

void TDownloadDriver::TransferProgress(TDriverSession&)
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

void TDownloadDriver::DrawProgress()
{
    progressDrawn_ = std::chrono::steady_clock::now();
    CancelProgressDraw();
    SessionsChanged();
    TDriverSession& session = *shown_;
    // Another download's progress: the shown one has none of its own yet.
    if (!session.clockRunning)
        return;
    if (OnProgressShow)
        OnProgressShow();
    const std::int64_t seconds = WholeSecondsElapsed(Now() - session.StartTime);
    const std::int64_t bytes = session.ftp->BytesTransferred();
    // A continued file: what it held counts towards the whole.
    const std::int64_t earlier = session.ftp->RestartOffset();
    // With no size announced the bar cannot tell how far the file is.
    if (session.sizeAnnounced && OnProgressPosition)
        OnProgressPosition(BarScale{session.barMaximum, session.barDivisor}.Position(earlier + bytes));
    if (seconds == 0)
        return;
    const std::optional<std::int64_t> expected =
        session.sizeAnnounced ? std::optional(session.ExpectedSize) : std::nullopt;
    Label(session, ProgressText(bytes, expected, seconds, earlier));
}

void TDownloadDriver::CancelProgressDraw()
{
    if (progressFlush_)
        progressFlush_->stop();
}

void TDownloadDriver::FtpInfo(TObject* Sender, ::FtpInfo info, const std::string& addinfo)
{
    TDriverSession& session = SessionFor(Sender);
    if (info != ftpiProgress && &session == shown_)
        CancelProgressDraw();
    switch (info) {
    case ftpiConnected:
        Label(session, "Connected to server");
        break;
    case ftpiDisconnected:
        Log("server disconnected");
        break;
    case ftpiResolving:
        Label(session, "Resolving " + MaskServerPassword(addinfo));
        break;
    case ftpiResolved:
        Label(session, "Resolved: " + addinfo);
        break;
    case ftpiReceived:
        session.lastReply = addinfo;
        Log(addinfo);
        break;
    case ftpiSent:
        Log(addinfo);
        break;
    case ftpiProgress:
        // No size announced: the rate counts from the first data.
        if (!session.clockRunning) {
            session.StartTime = Now();
            session.clockRunning = true;
        }
        TransferProgress(session);
        break;
    case ftpiBusy:
        // The start was refused: no session of ours runs.
        if (session.starting) {
            session.startEnded = true;
            SettleAttempt(session, TAttemptEnd::Uncharged);
        }
        break;
    case ftpiTransferDone:
        Label(session, "Transfer completed");
        break;
    case ftpiLoggedIn:
        Label(session, "Logged In to server");
        break;
    case ftpiFileSize:
        FileSizeAnnounced(session, addinfo);
        break;
    case ftpiCommandFailed:
        Log(CommandFailedText(addinfo));
        // Charged only to the entry whose session was refused.
        SettleAttempt(session, TAttemptEnd::Charged);
        break;
    default:
        break;
    }
}

void TDownloadDriver::FtpError(TObject* Sender, ::FtpError error, const std::string& addinfo)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    if (session.starting)
        session.startEnded = true;
    // A failure to reach the server names it: the link alone does not say
    // which of a name's addresses failed, nor, with several downloads, whose.
    Log(ErrorTextNamingHost(error, session.ftp->FtpServer()));
    // Why the TLS connection failed: the reason and the certificate.
    if (error == ftpeTlsFailed && !addinfo.empty())
        Log(addinfo);
    // A link refused inside RetrieveURL for a form that text does not name.
    if (error == ftpeBadURL && session.starting) {
        const std::string why = FtpUrlFaultText(FtpUrlFaultFor(ParseFtpUrl(session.ftp->Ftp_URL), false));
        if (!why.empty())
            Log(why);
    }
    SettleAttempt(session, ConnectionLimitHit(session, error) ? TAttemptEnd::Uncharged : TAttemptEnd::Charged);
}

void TDownloadDriver::FileReceived(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    const bool shown = &session == shown_;
    if (shown)
        CancelProgressDraw();
    TFtp& ftp = *session.ftp;
    const TTransferOutcome outcome = Judge(ftp.TransferSeen());
    // After a refused retrieve the entry has already been charged. A part
    // file being continued stays for the entry's next attempt.
    const bool keepPart = ftp.ResumeApplies();
    const int index = session.entry != 0 && Queue ? Queue->IndexOfId(session.entry) : -1;
    if (index < 0 || !ftp.Success() || outcome.kind == TTransferOutcome::Failed) {
        if (!keepPart)
            DiscardPart(ftp.LocalFile);
        return;
    }
    if (outcome.kind == TTransferOutcome::Incomplete) {
        // Not the announced size: the failure path, so such an entry cannot
        // hold its place for ever.
        Log("Incomplete transfer: " + std::to_string(outcome.bytes) + " of " + std::to_string(outcome.expected) +
            " bytes");
        if (!keepPart)
            DiscardPart(ftp.LocalFile);
        SettleAttempt(session, TAttemptEnd::Charged);
        return;
    }
    const std::string local = Queue->LocalList[index];
    // Checked before it takes its name: a file that differs from its sum
    // starts over at its next attempt.
    if (Settings.verify && !ChecksumMatches(ftp.LocalFile, Queue->RemoteList[index])) {
        Log("Checksum mismatch: " + local);
        DiscardPart(ftp.LocalFile);
        SettleAttempt(session, TAttemptEnd::Charged);
        return;
    }
    if (GathersArrivals()) {
        GatherArrival(session, local);
        return;
    }
    const TPlacedFile placed = PlaceCompletedPart(ftp.LocalFile, local);
    if (!placed.ok) {
        Log("Could not rename the download to " + placed.path + ": " + std::strerror(placed.error));
        SettleAttempt(session, TAttemptEnd::Charged);
        return;
    }
    if (Settings.keepTimes)
        KeepServerTime(ftp, placed.path);
    if (shown && OnProgressPosition)
        OnProgressPosition(0);
    Label(session, local + " received");
    const std::uint64_t id = session.entry;
    SettleAttempt(session, TAttemptEnd::Arrived);
    if (OnNotify)
        OnNotify(PlainFileName(placed.path) + " received", false);
    // The last file of a listed folder: its folder's notification after it.
    FolderFileEnded(id, true);
}

bool TDownloadDriver::GathersArrivals() const
{
    return Settings.parallel > 1 && Settings.dataMode != TDataMode::Active;
}

void TDownloadDriver::GatherArrival(TDriverSession& session, const std::string& local)
{
    TFtp& ftp = *session.ftp;
    // The rename keeps the time.
    if (Settings.keepTimes)
        KeepServerTime(ftp, ftp.LocalFile);
    if (&session == shown_ && OnProgressPosition)
        OnProgressPosition(0);
    Label(session, local + " received");
    arrivals_.push_back({session.entry, ftp.LocalFile, local});
    // No later report of the session charges the entry.
    session.entry = 0;
    Arm();
    if (!arrivalTimer_) {
        arrivalTimer_ = std::make_unique<QTimer>();
        arrivalTimer_->setSingleShot(true);
        QObject::connect(arrivalTimer_.get(), &QTimer::timeout, [this] { SettleArrivals(); });
    }
    // Counted from the first of the batch: none waits longer.
    if (!arrivalTimer_->isActive())
        arrivalTimer_->start(ArrivalWindow);
}

void TDownloadDriver::SettleArrivals()
{
    if (arrivalTimer_)
        arrivalTimer_->stop();
    std::vector<TArrival> batch;
    batch.swap(arrivals_);
    if (batch.empty() || !Queue)
        return;
    std::vector<TCompletedPart> parts;
    std::vector<std::uint64_t> ids;
    for (const TArrival& arrival : batch) {
        // Removed from the queue meanwhile: its part file went with it.
        if (Queue->IndexOfId(arrival.entry) < 0) {
            DiscardPart(arrival.partPath);
            continue;
        }
        parts.push_back({arrival.partPath, arrival.local});
        ids.push_back(arrival.entry);
    }
    // Every file is whole under its name before any entry leaves the queue.
    const std::vector<TPlacedFile> placed = PlaceCompletedParts(parts);
    Queue->BeginUpdate();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const int index = Queue->IndexOfId(ids[i]);
        if (placed[i].ok) {
            Queue->RemoveAt(index);
            continue;
        }
        Log("Could not rename the download to " + placed[i].path + ": " + std::strerror(placed[i].error));
        EndEntry(index, TAttemptEnd::Charged);
    }
    Queue->EndUpdate();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].ok)
            continue;
        if (OnNotify)
            OnNotify(PlainFileName(placed[i].path) + " received", false);
        FolderFileEnded(ids[i], true);
    }
    Arm();
    PostStartNext();
}

void TDownloadDriver::FileStored(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    const int index = session.entry != 0 && Queue ? Queue->IndexOfId(session.entry) : -1;
    if (index < 0)
        return;
    Label(session, Queue->LocalList[index] + " received");
    SettleAttempt(session, TAttemptEnd::Arrived);
}

void TDownloadDriver::FtpQuit(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    const bool othersRun = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& s) {
        return s.get() != &session && s->phase == TDriverSession::TPhase::Running && s->entry != 0;
    });
    if (!othersRun && OnProgressHide)
        OnProgressHide();
    SessionsChanged();
    const bool ours = session.phase == TDriverSession::TPhase::Running;
    if (ours) {
        // Ended without the file, an error or a refusal (a server that
        // closed): this is the attempt's last chance to be charged.
        if (session.entry != 0) {
            Log(FtpErrorText(ftpeDisconnected));
            SettleAttempt(session, TAttemptEnd::Charged);
        }
        SettleSession(session);
    }
    Arm();
    // A kept session has ended between entries: the next one, if due,
    // starts without waiting for the tick.
    if (!ours)
        PostStartNext();
}

void TDownloadDriver::FtpIdle(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    if (session.phase == TDriverSession::TPhase::Running) {
        // The entry's attempt is over. Ended without its file and without a
        // report of why: charged here, as the quit message would charge it.
        if (session.entry != 0) {
            Log(FtpErrorText(ftpeDataTransfer));
            SettleAttempt(session, TAttemptEnd::Charged);
        }
        SettleSession(session);
    }
    SessionsChanged();
    // The session waits only for an entry it serves; the component ends it
    // after a while with nothing to do.
    if (!KeptSessionServesNext(session))
        session.ftp->EndSession();
    Arm();
}

void TDownloadDriver::LoggedIn(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    Label(session, "Logged in to server");
}

void TDownloadDriver::FtpNeedInfo(TObject*, TFtpInfoNeeded, std::string& value)
{
    Log("need info: " + value);
}

void TDownloadDriver::FtpReady(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    Label(session, "Ready");
}

void TDownloadDriver::ListingDone(TObject* Sender)
{
    TDriverSession& session = SessionFor(Sender);
    if (&session == shown_)
        CancelProgressDraw();
    Label(session, "Listing done");
}

// --- The queue window's actions ---------------------------------------------

std::optional<TQueueSession> TDownloadDriver::QueueSession(int index) const
{
    if (Queue)
        if (auto it = listings_.find(Queue->Hold(index).id); it != listings_.end()) {
            TQueueSession listing;
            listing.running = true;
            listing.listing = it->second->ProgressText();
            return listing;
        }
    const TDriverSession* session = SessionOf(index);
    if (!session)
        return std::nullopt;
    TQueueSession view;
    view.running = true;
    const std::int64_t earlier = session->ftp->RestartOffset();
    const std::int64_t bytes = session->ftp->BytesTransferred();
    view.bytes = earlier + bytes;
    view.expected = session->ExpectedSize;
    view.sizeKnown = session->sizeAnnounced;
    view.arrivesAs = PlainFileName(session->finalPath);
    if (session->clockRunning) {
        const double seconds = (Now() - session->StartTime) * 86400.0;
        if (seconds >= 1.0)
            view.rate = static_cast<std::int64_t>(static_cast<double>(bytes) / seconds);
    }
    return view;
}

bool TDownloadDriver::Remove(int index)
{
    if (!Queue || index < 0 || index >= Queue->Count())
        return false;
    const std::uint64_t id = Queue->Hold(index).id;
    const std::string remote = Queue->RemoteList[index];
    const std::string local = Queue->LocalList[index];
    // A listing ends at once; its end finds the entry gone.
    if (auto it = listings_.find(id); it != listings_.end())
        it->second->Cancel();
    for (auto& session : sessions_)
        if (session->entry == id && id != 0) {
            // The session ends first, and nothing of it is charged to any
            // entry: the one it downloaded is gone.
            session->entry = 0;
            session->ftp->CancelSession();
        }
    const int now = Queue->IndexOfId(id);
    Queue->RemoveAt(now >= 0 ? now : index);
    const TDownloadValues values = Values ? Values() : TDownloadValues{};
    DiscardPart(DownloadTargetFor(values.outDir, local, remote).partPath);
    Log("Removed from the queue: " + MaskUrlPassword(remote));
    Arm();
    return true;
}

bool TDownloadDriver::MoveToTop(int index)
{
    if (!Queue || index <= 0)
        return false;
    return Queue->MoveTo(index, 0);
}

bool TDownloadDriver::RetryNow(int index)
{
    return Queue && Queue->RetryNow(index);
}

void TDownloadDriver::SkipShown()
{
    shown_->ftp->StopTransfer();
    MoveURL();
    Arm();
}

void TDownloadDriver::Quit()
{
    SettleArrivals();
    for (auto& session : sessions_)
        session->ftp->Quit();
    for (auto& [id, lister] : listings_)
        lister->Quit();
}
