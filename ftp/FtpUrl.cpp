// The URL operations: ftp://server/path, chained through the ready message
// into login, the operation (retrieve, listing, store, rename) and quit.
#include "ftp/Ftp.h"
#include "ftp/FtpCommandText.h"


void TFtp::RetrieveURL()
{
    StartURLSession([this] { StepRetrieve(); });
}

bool TFtp::StartURLSession(std::function<void()> firstStep)
{
    // A session being set up (lookup, connect, login) keeps its URL.
    if (Chained && !FBusy) {
        ReportInfo(ftpiBusy, "");
        return false;
    }
    FLastFtpError = ftpeNone;
    if (FBusy) {
        ReportInfo(ftpiBusy, "");
        return false;
    }
    SetWinsockStarted(true);
    if (!WinsockStarted) {
        ReportError(ftpeWinsockNotLoaded);
        return false;
    }
    if (Ftp_URL.compare(0, 6, "ftp://") != 0 || HasControlCharacter(Ftp_URL)) {
        ReportError(ftpeBadURL);
        return false;
    }
    const std::string rest = Ftp_URL.substr(6);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        ReportError(ftpeBadURL);
        return false;
    }
    if (slash == 0) {
        // Without this the previous session's server would be used again.
        ReportError(ftpeNoServer);
        return false;
    }
    SetServer(rest.substr(0, slash));
    RemoteFile = rest.substr(slash);

    // A new session: whatever ended the last one is over.
    ShutDown = false;
    Aborting = false;
    DataDone = false;
    ControlDone = false;
    DataArrived = false;
    ControlLost = false;
    Chained = true;
    Continuation = std::move(firstStep);
    if (Port == 0)
        Port = 21;
    LineHandler = [this](const std::string& line) { HandleReplyLine(line); };
    InMultiLine = false;
    MultiLineCode.clear();
    SetReplyState(rsGreeting);

    OnConnect = [this](TObject* sender) { ControlConnected(sender); };
    OnRead = [this](TObject* sender) { ReadReply(sender); };
    OnClose = [this](TObject* sender) { ControlClosed(sender); };
    OnTimeOut = [this](TObject* sender) { SocketTimedOut(sender); };

    CreateSocket();
    if (CheckSocketError())
        return true;
    if (!AddressText.empty()) {
        SetAddressText(AddressText);
        SetAddressPort(Port);
        Connect();
        CheckSocketError();
    } else {
        ReportInfo(ftpiResolving, HostName);
        ResolveHost(HostName);
        CheckSocketError();
    }
    return true;
}

void TFtp::ConnectURL()
{
    StartURLSession([this] {
        // Logged in: the chain ends here and the session stays open.
        Chained = false;
        if (OnFtpReady) {
            const TNotifyEvent handler = OnFtpReady;
            handler(this);
        }
    });
}

void TFtp::ListURL()
{
    StartURLSession([this] { StepList(); });
}

void TFtp::StoreURL()
{
    StartURLSession([this] { StepStore(); });
}

void TFtp::RenameURL(const std::string& newName)
{
    if (StartURLSession([this] {
            Continuation = [this] { StepQuit(); };
            RenameFile(RenameTarget);
        }))
        RenameTarget = newName;
}

void TFtp::StepList()
{
    Continuation = [this] { StepQuit(); };
    ListFile();
}

void TFtp::StepStore()
{
    Continuation = [this] { StepQuit(); };
    StoreFile();
}

void TFtp::StepRetrieve()
{
    Continuation = [this] { StepQuit(); };
    RetrieveFile();
}

void TFtp::StepQuit()
{
    Chained = false;
    Quit();
}

void TFtp::HostResolved()
{
    if (CheckSocketError())
        return;
    UseResolvedAddress();
    SetAddressPort(Port);
    AddressText = GetAddressText();
    ReportInfo(ftpiResolved, AddressText);
    Connect();
    CheckSocketError();
}
