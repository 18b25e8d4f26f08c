// One login for a run of retrieves (KeepSession): the session kept logged in
// after a RetrieveURL, the next RetrieveURL for the same server, port and
// login started on it, and its ends: EndSession's QUIT, the idle time, the
// server's close, and a kept connection found broken, which logs in afresh.
#include "ftp/Ftp.h"
#include "ftp/FtpUrlParser.h"

#include "platform/Messages.h"
#include "platform/Timer.h"

bool TFtp::KeptSessionServes(const std::string& url, const std::string& user, const std::string& password) const
{
    if (!SessionKept())
        return false;
    const FtpUrlParts link = ParseFtpUrl(url);
    if (FtpUrlFaultFor(link, false) != FtpUrlFault::None)
        return false;
    return SessionKeyFor(link, Port, user, password, UserAccount, InitialDirectory) == sessionKey_;
}

void TFtp::EndSession()
{
    if (!sessionKept_ || Chained || FBusy)
        return;
    Quit();
}

void TFtp::StepEndRetrieve()
{
    Chained = false;
    // A refused RETR leaves its state behind; the 5xx was its last reply.
    const bool awaitsNothing = ReplyState == rsIdle || (ReplyState == rsRetr && !FSuccess);
    const bool sound = SessionOpen && !ShutDown && !Aborting && !ControlLost && SocketHandle != INVALID_SOCKET;
    if (!KeepSession || !sound || !awaitsNothing) {
        Quit();
        return;
    }
    SetReplyState(rsIdle);
    sessionKept_ = true;
    idleOwed_ = true;
    KeptTimer->SetEnabled(false);
    KeptTimer->SetInterval(KeptSessionIdleMs);
    KeptTimer->SetEnabled(true);
}

bool TFtp::RetrieveOnKeptSession()
{
    if (!sessionKept_ || !KeepSession || !SessionOpen)
        return false;
    const FtpUrlParts link = ParseFtpUrl(Ftp_URL);
    if (FtpUrlFaultFor(link, false) != FtpUrlFault::None)
        return false;
    if (SessionKeyFor(link, Port, UserName, UserPassword, UserAccount, InitialDirectory) != sessionKey_)
        return false;
    FLastFtpError = ftpeNone;
    sessionKept_ = false;
    KeptTimer->SetEnabled(false);
    TakeLinkParts(link);
    ClearTransferFlags();
    reuseUnconfirmed_ = true;
    NoteActivity();
    // As after a login, the retrieve starts from the component's own
    // message: RetrieveURL returns before anything is sent.
    pendingStart_ = TPendingStart::OnKeptSession;
    if (!startPosted_)
        startPosted_ = PostMessageA(WindowHandle, WM_FTPSTART, 0, 0);
    return true;
}

void TFtp::StartMessage()
{
    startPosted_ = false;
    const TPendingStart start = pendingStart_;
    pendingStart_ = TPendingStart::None;
    switch (start) {
    case TPendingStart::OnKeptSession:
        if (Chained)
            StepRetrieve();
        break;
    case TPendingStart::Afresh:
        StartURLSession([this] { StepRetrieve(); });
        break;
    case TPendingStart::None:
        break;
    }
}

void TFtp::DropKeptSession()
{
    if (!sessionKept_)
        return;
    TearDownSession();
}

void TFtp::ReuseBroke()
{
    // Nothing of this retrieve has reached the server's answer yet, so
    // nothing was lost: the same retrieve goes again on a new login.
    TearDownSession();
    Chained = false;
    FBusy = false;
    CompletionKind = ckNone;
    DiscardIncompleteFile();
    pendingStart_ = TPendingStart::Afresh;
    if (!startPosted_)
        startPosted_ = PostMessageA(WindowHandle, WM_FTPSTART, 0, 0);
}

void TFtp::KeptSessionClosed()
{
    DropKeptSession();
    PostMessageA(WindowHandle, WM_FTPKEPTCLOSED, sessionSerial_, 0);
}

bool TFtp::KeptSessionEnds()
{
    if (reuseUnconfirmed_) {
        ReuseBroke();
        return true;
    }
    if (sessionKept_ && !Chained && !FBusy) {
        KeptSessionClosed();
        return true;
    }
    return false;
}

void TFtp::KeptIdleTick(TObject*)
{
    KeptTimer->SetEnabled(false);
    EndSession();
}
