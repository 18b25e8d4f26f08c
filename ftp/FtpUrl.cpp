// The URL operations: an ftp:// link (FtpUrlParser.h), chained through the
// ready message into login, the operation (retrieve, listing, store,
// rename) and quit.
#include "ftp/Ftp.h"
#include "ftp/FtpUrlParser.h"


void TFtp::RetrieveURL()
{
    // A session kept for this server and login is used as it is.
    if (!FBusy && !Chained && pendingStart_ == TPendingStart::None && RetrieveOnKeptSession())
        return;
    StartURLSession([this] { StepRetrieve(); });
}

bool TFtp::StartURLSession(std::function<void()> firstStep, bool listing)
{
    // A session being set up (lookup, connect, login) keeps its URL.
    if ((Chained && !FBusy) || pendingStart_ != TPendingStart::None) {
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
    const FtpUrlParts link = ParseFtpUrl(Ftp_URL);
    // With TLS off an ftps:// link is refused, as the design refuses every
    // link that is not ftp://.
    const FtpUrlFault fault =
        link.implicitTls && Tls == ftptlsOff ? FtpUrlFault::NotFtp : FtpUrlFaultFor(link, listing);
    if (fault != FtpUrlFault::None) {
        // Without this check the previous session's server would be used
        // again for an empty one.
        ReportError(fault == FtpUrlFault::NoServer ? ftpeNoServer : ftpeBadURL);
        return false;
    }
    SetServer(link.host);
    TakeLinkParts(link);

    // A kept session for another server or login goes without QUIT.
    DropKeptSession();
    // A new session: whatever ended the last one is over.
    ++sessionSerial_;
    reuseUnconfirmed_ = false;
    ShutDown = false;
    ClearTransferFlags();
    Continuation = std::move(firstStep);
    if (Port == 0)
        Port = 21;
    // The link's port is for this session only; FtpPort stays as it is.
    // ftps:// speaks TLS from the first byte, by default on port 990.
    ImplicitTls = link.implicitTls;
    SessionPort = link.port != 0 ? link.port : (ImplicitTls ? 990 : Port);
    sessionKey_ = SessionKeyFor(link, Port, UserName, UserPassword, UserAccount, InitialDirectory);
    LineHandler = [this](const std::string& line) { HandleReplyLine(line); };
    ReplyEnds = TReplyEnds();
    SetReplyState(rsGreeting);

    OnConnect = [this](TObject* sender) { ControlConnected(sender); };
    // The control bytes pass through the link: plain until AUTH TLS.
    ControlLink->Reset();
    ControlLink->OnRead = [this](TObject* sender) { ReadReply(sender); };
    ControlLink->OnClose = [this](TObject* sender) { ControlClosed(sender); };
    ControlLink->OnHandshake = [this](TObject*) { ControlTlsReady(); };
    ControlLink->OnFailure = [this](TObject*) { ControlTlsFailed(); };
    OnTimeOut = [this](TObject* sender) { SocketTimedOut(sender); };

    ConnectToServer(link);
    return true;
}

void TFtp::ConnectToServer(const FtpUrlParts& link)
{
    // An IPv4 address, or a name when the library offers no lookup of both
    // families: the design's calls exactly.
    const bool ipv4Text = !link.ipv6Host && !AddressText.empty();
    if (IpFamily != TIpFamily::V6 && (ipv4Text || (!link.ipv6Host && !ResolvesEveryFamily()))) {
        CreateSocket();
        if (CheckSocketError())
            return;
        if (!AddressText.empty()) {
            SetAddressText(AddressText);
            SetAddressPort(SessionPort);
            Connect();
            CheckSocketError();
        } else {
            ReportInfo(ftpiResolving, HostName);
            ResolveHost(HostName);
            CheckSocketError();
        }
        return;
    }
    TSockAddress address;
    if (link.ipv6Host && IpFamily != TIpFamily::V4 && AddressFromText(link.host, address)) {
        AddressText = link.host;
        ConnectAddresses({address}, SessionPort);
        CheckSocketError();
        return;
    }
    // A name, or an address the family asked for does not allow: the
    // system's lookup gives exactly the addresses it has.
    HostName = link.host;
    ReportInfo(ftpiResolving, HostName);
    ResolveAddresses(HostName, IpFamily == TIpFamily::V4   ? AF_INET_WS
                               : IpFamily == TIpFamily::V6 ? AF_INET6_WS
                                                           : AF_UNSPEC_WS);
    CheckSocketError();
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
    StartURLSession([this] { StepList(); }, true);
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
    // Whether the server lists by MLSD (RFC 3659); active mode sends only
    // the design's commands.
    if (ListByMlsd && DataMode != TDataMode::Active) {
        featReply_.clear();
        SendCommand("FEAT", rsListFeat);
        return;
    }
    ListAfterFeatures();
}

void TFtp::ListAfterFeatures()
{
    Continuation = [this] { StepQuit(); };
    ListFile();
    // After the chain's listing the session quits: a CWD of the check needs
    // no way back.
    checkEmptyListing_ = FBusy;
}

void TFtp::StepStore()
{
    Continuation = [this] { StepQuit(); };
    StoreFile();
}

void TFtp::StepRetrieve()
{
    Continuation = [this] { StepEndRetrieve(); };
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
    if (!ResolvedAddresses.empty()) {
        AddressText = TextOf(ResolvedAddresses.front());
        ReportInfo(ftpiResolved, AddressText);
        ConnectAddresses(ResolvedAddresses, SessionPort);
        CheckSocketError();
        return;
    }
    UseResolvedAddress();
    SetAddressPort(SessionPort);
    AddressText = GetAddressText();
    ReportInfo(ftpiResolved, AddressText);
    Connect();
    CheckSocketError();
}

void TFtp::TakeLinkParts(const FtpUrlParts& link)
{
    RemoteFile = ServerPath(link.path, UrlPaths);
    // A login in the link is this session's, in place of the one the owner
    // set; a user named there gets the link's password, or none.
    if (link.hasUser) {
        UserName = link.user;
        UserPassword = link.password;
    } else if (link.hasPassword) {
        UserPassword = link.password;
    }
    if (link.type == 'a')
        TransferMode = AsciiTransfer;
    else if (link.type == 'i')
        TransferMode = BinaryTransfer;
}

void TFtp::ClearTransferFlags()
{
    Aborting = false;
    DataDone = false;
    ControlDone = false;
    DataArrived = false;
    ControlLost = false;
    checkEmptyListing_ = false;
    listMachine_ = false;
    Chained = true;
}
