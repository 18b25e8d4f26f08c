// The URL operation: ftp://server/path, chained through the ready message
// into login, retrieve and quit.
#include "ftp/Ftp.h"

namespace {
// CR, LF, NUL or any other control byte would end or split the RETR line.
bool HasControlCharacter(const std::string& text)
{
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7F)
            return true;
    return false;
}
}

void TFtp::RetrieveURL()
{
    // A session being set up (lookup, connect, login) keeps its URL.
    if (Chained && !FBusy) {
        ReportInfo(ftpiBusy, "");
        return;
    }
    FLastFtpError = ftpeNone;
    if (FBusy) {
        ReportInfo(ftpiBusy, "");
        return;
    }
    SetWinsockStarted(true);
    if (!WinsockStarted) {
        ReportError(ftpeWinsockNotLoaded);
        return;
    }
    if (Ftp_URL.compare(0, 6, "ftp://") != 0 || HasControlCharacter(Ftp_URL)) {
        ReportError(ftpeBadURL);
        return;
    }
    const std::string rest = Ftp_URL.substr(6);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        ReportError(ftpeBadURL);
        return;
    }
    if (slash == 0) {
        // Without this the previous session's server would be used again.
        ReportError(ftpeNoServer);
        return;
    }
    SetServer(rest.substr(0, slash));
    RemoteFile = rest.substr(slash);

    // A new session: whatever ended the last one is over.
    ShutDown = false;
    Aborting = false;
    Chained = true;
    Continuation = [this] { StepRetrieve(); };
    if (Port == 0)
        Port = 21;
    LineHandler = [this](const std::string& line) { HandleReplyLine(line); };
    InMultiLine = false;
    MultiLineCode.clear();
    ReplyState = rsGreeting;

    OnConnect = [this](TObject* sender) { ControlConnected(sender); };
    OnRead = [this](TObject* sender) { ReadReply(sender); };
    OnClose = [this](TObject* sender) { ControlClosed(sender); };
    OnTimeOut = [this](TObject* sender) { SocketTimedOut(sender); };

    CreateSocket();
    if (CheckSocketError())
        return;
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
