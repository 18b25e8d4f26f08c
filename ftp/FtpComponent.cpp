// TFtp: construction, destruction, its own messages and the routines that
// raise events.
#include "ftp/Ftp.h"

#include "platform/Messages.h"
#include "platform/Timer.h"

// Each TLS link keeps a reference to the socket it works on: the control link wraps this object
// itself, the data link wraps DataSocket. The three timers are created switched off, and their
// callbacks capture this, which is why the destructor frees them first.
TFtp::TFtp(TComponent* owner) : TOrvelSocket(owner)
{
    FVersion = "TFtp 1.4.2";
    FBusy = false;
    Port = 21;
    FLastFtpError = ftpeNone;
    // What is posted to WindowHandle comes back through this handler, once the code that posted it
    // has returned.
    OnUserMessage = [this](TMessage& message) { HandleFtpMessage(message); };

    ControlLink = std::make_unique<TTlsLink>(*this);
    ListenSocket = std::make_unique<TOrvelSocket>(this);
    ListenSocket->StartWinsock();
    DataSocket = std::make_unique<TOrvelSocket>(this);
    DataSocket->StartWinsock();
    // Every transfer's data shares the process's rate cap; the control
    // connection is never held back.
    DataSocket->SetRateLimited(true);
    DataLink = std::make_unique<TTlsLink>(*DataSocket);

    IdleTimer = std::make_unique<TTimer>(this);
    IdleTimer->SetEnabled(false);
    IdleTimer->SetInterval(1000);
    IdleTimer->OnTimer = [this](TObject* sender) { IdleTick(sender); };

    LateDataTimer = std::make_unique<TTimer>(this);
    LateDataTimer->SetEnabled(false);
    LateDataTimer->SetInterval(FtpLateDataGraceMs);
    LateDataTimer->OnTimer = [this](TObject* sender) { LateDataTick(sender); };

    KeptTimer = std::make_unique<TTimer>(this);
    KeptTimer->SetEnabled(false);
    KeptTimer->SetInterval(KeptSessionIdleMs);
    KeptTimer->OnTimer = [this](TObject* sender) { KeptIdleTick(sender); };
}

TFtp::~TFtp()
{
    // The timers go first, because a late tick would reach for sockets that the next lines free;
    // LateDataTick, for one, closes both of them.
    IdleTimer.reset();
    LateDataTimer.reset();
    KeptTimer.reset();
    // A socket's destructor does not close its socket: close before freeing.
    // The link goes before its socket.
    DataLink.reset();
    DataSocket->Close();
    DataSocket.reset();
    ListenSocket->Close();
    ListenSocket.reset();
    Close();
    // A retrieve that ended without a confirmed outcome still has its name in CreatedFile. It is
    // deleted here, unless it was being continued.
    DiscardIncompleteFile();
}

void TFtp::SetWinsockStarted(bool on)
{
    if (on)
        StartWinsock();
    else
        UnloadWinsock();
}

void TFtp::ReportInfo(FtpInfo code, const std::string& text)
{
    if (OnFtpInfo)
        OnFtpInfo(this, code, text);
}

// There are two outcomes. Within a chained URL session any error ends everything through
// FailSession; otherwise the error is only recorded and reported, and the connection stays open. A
// caller that must know which it was has to read Chained before the call, as DataNeverCame does,
// since it is false afterwards.
void TFtp::ReportError(FtpError code)
{
    if (Chained) {
        Chained = false;
        FailSession(code);
        return;
    }
    FSuccess = false;
    FLastFtpError = code;
    if (OnFtpError)
        OnFtpError(this, code, "Error");
}

// The sockets are closed and the incomplete file is gone before OnFtpError runs, so the handler
// finds the session already over. The quit is posted rather than called, and FBusy is cleared only
// when that message is handled. After a shutdown nothing is reported and no second quit is posted.
void TFtp::FailSession(FtpError code, const std::string& text)
{
    if (ShutDown)
        return;
    Chained = false;
    TearDownSession();
    FSuccess = false;
    FLastFtpError = code;
    DiscardIncompleteFile();
    if (OnFtpError)
        OnFtpError(this, code, text);
    PostMessageA(WindowHandle, WM_FTPQUIT, 0, 0);
}

// Posting lets the socket handler that noticed the end return first. The message carries no kind:
// HandleFtpMessage reads CompletionKind when the message arrives.
void TFtp::PostReady()
{
    PostMessageA(WindowHandle, WM_FTPREADY, 0, 0);
}

void TFtp::ShutDownSockets()
{
    if (ShutDown)
        return;
    // Set before the sockets close, so that loops such as those in SendLine and ReadReply stop,
    // and FailSession does nothing from here on. Unlike FailSession, this reports no error and
    // leaves CreatedFile alone.
    ShutDown = true;
    TearDownSession();
    PostMessageA(WindowHandle, WM_FTPQUIT, 0, 0);
}

// Closes and resets without posting or reporting anything; both callers post WM_FTPQUIT
// themselves. The timers stop too, so that no tick acts on a session that is over.
void TFtp::TearDownSession()
{
    DataSocket->Close();
    ListenSocket->Close();
    Close();
    SessionOpen = false;
    // A kept session ends with the connection.
    sessionKept_ = false;
    reuseUnconfirmed_ = false;
    KeptTimer->SetEnabled(false);
    IdleTimer->SetEnabled(false);
    LateDataTimer->SetEnabled(false);
    ControlLost = false;   // the caller posts the quit that is owed
}

namespace {

// Says which evidence an operation needs. A transfer needs both the data connection's end and the
// final reply, a directory or file command only a ReplyState back at rsIdle, and a login nothing
// more.
TAwaitedEnd AwaitedEndOf(TCompletionKind kind)
{
    switch (kind) {
    case ckFileReceived:
    case ckFileStored:
    case ckListingDone:
        return TAwaitedEnd::BothHalves;
    case ckDirectoryChanged:
    case ckDirectoryCreated:
    case ckDirectoryDeleted:
    case ckFileDeleted:
    case ckFileRenamed:
        return TAwaitedEnd::BackToIdle;
    case ckNone:
    case ckLoggedIn:
        break;
    }
    return TAwaitedEnd::Nothing;
}

}  // namespace

// Gathers what was seen of the operation and lets Judge decide. It runs before any ready or
// completion handler, so these read a settled FSuccess, and it must run while Aborting still holds
// its value.
void TFtp::SettleOutcome(TCompletionKind kind)
{
    FTransferSeen.awaited = AwaitedEndOf(kind);
    FTransferSeen.success = FSuccess;
    FTransferSeen.dataDone = DataDone;
    FTransferSeen.controlDone = ControlDone;
    FTransferSeen.aborting = Aborting;
    FTransferSeen.backToIdle = ReplyState == rsIdle;
    FTransferSeen.bytes = FBytesTransferred;
    // FBytesTransferred starts at 0 with each data connection, so a retrieve continued at 1000
    // that brings 500 bytes stands for a file of 1500.
    FTransferSeen.offset = kind == ckFileReceived ? FRestartOffset : 0;
    FTransferSeen.announcedSize = AnnouncedSize;
    // In ASCII mode line ends are converted, so the bytes counted on the wire need not equal the
    // size of the file.
    FTransferSeen.text = (kind == ckFileReceived || kind == ckFileStored) && TransferMode == AsciiTransfer;
    // A size that does not match is for the owner to judge: the file stays
    // until it has looked.
    if (Judge(FTransferSeen).kind != TTransferOutcome::Failed) {
        // With the name forgotten, a later DiscardIncompleteFile finds nothing to delete: this is
        // what makes the file permanent.
        if (kind == ckFileReceived)
            CreatedFile.clear();
        return;
    }
    if (kind == ckFileReceived) {
        // Only a whole file, confirmed by the server, is kept; anything
        // else must not pass for a download.
        DataSocket->Close();
        ListenSocket->Close();
        DiscardIncompleteFile();
    }
    FSuccess = false;
}

void TFtp::HandleFtpMessage(TMessage& message)
{
    switch (message.Msg) {
    case WM_FTPQUIT:
        FBusy = false;
        if (OnFtpQuit) {
            const TNotifyEvent handler = OnFtpQuit;   // the handler may reassign it
            handler(this);
        }
        break;
    case WM_FTPSTORE:
        // ResetDataConnection clears StoreWaiting, so a message left over from an earlier transfer
        // does nothing. The reply state and the socket are checked as well, since either may have
        // changed since the post.
        if (StoreWaiting) {
            StoreWaiting = false;
            if (ReplyState == rsStor && DataSocket->SocketHandle != INVALID_SOCKET)
                SendStoreData();
        }
        break;
    case WM_FTPSTART:
        StartMessage();
        break;
    case WM_FTPKEPTCLOSED:
        // Only for the session it was posted for: a later one may run by now.
        if (message.WParam == sessionSerial_ && !Chained && !SessionOpen) {
            // Ready comes before quit, the order in which ControlClosed posts them.
            if (OnFtpReady) {
                const TNotifyEvent handler = OnFtpReady;
                handler(this);
            }
            if (OnFtpQuit) {
                const TNotifyEvent handler = OnFtpQuit;
                handler(this);
            }
        }
        break;
    case WM_FTPERROR:
        // The code is the low byte of WParam. Unlike ReportError, this changes neither FSuccess
        // nor FLastFtpError.
        if (OnFtpError)
            OnFtpError(this, static_cast<FtpError>(message.WParam & 0xFF), "Error");
        break;
    case WM_FTPREADY: {
        // When CheckEmptyListing returns true, this message goes no further: no outcome is settled
        // and no event is raised.
        if (CompletionKind == ckListingDone && CheckEmptyListing())
            break;
        FBusy = false;
        // The kind is taken and cleared before any handler runs, because a handler may start an
        // operation that sets its own. The copy still picks the right event below, and a second
        // ready message finds ckNone and raises no completion event.
        const TCompletionKind kind = CompletionKind;
        CompletionKind = ckNone;
        SettleOutcome(kind);
        if (Chained) {
            if (Continuation) {
                const std::function<void()> step = Continuation;   // a step replaces it
                step();
            }
        } else if (OnFtpReady) {
            const TNotifyEvent handler = OnFtpReady;
            handler(this);
        }
        // Cleared only after SettleOutcome has read it. Until then StopTransfer returns at once,
        // so a second call sends no second ABOR.
        if (Aborting) {
            DataSocket->Close();
            ListenSocket->Close();
            Aborting = false;
        }
        // Points at the event member and is read after the ready handler, so a completion handler
        // that was set there already counts.
        const TNotifyEvent* event = nullptr;
        switch (kind) {
        case ckLoggedIn: event = &OnLoggedIn; break;
        case ckDirectoryChanged: event = &OnDirectoryChanged; break;
        case ckDirectoryCreated: event = &OnDirectoryCreated; break;
        case ckDirectoryDeleted: event = &OnDirectoryDeleted; break;
        case ckFileDeleted: event = &OnFileDeleted; break;
        case ckFileReceived: event = &OnFileReceived; break;
        case ckFileStored: event = &OnFileStored; break;
        case ckListingDone: event = &OnListingDone; break;
        case ckFileRenamed: event = &OnFileRenamed; break;
        case ckNone: break;
        }
        if (event && *event) {
            const TNotifyEvent handler = *event;
            handler(this);
        }
        // The session stays for the next retrieve; unless the handler above
        // has already started one on it.
        if (idleOwed_) {
            idleOwed_ = false;
            if (sessionKept_ && !Chained && !FBusy && OnFtpIdle) {
                const TNotifyEvent handler = OnFtpIdle;
                handler(this);
            }
        }
        break;
    }
    default:
        break;
    }
}
