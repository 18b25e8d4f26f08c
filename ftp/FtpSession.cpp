// The session state machine: login, retrieve, quit, and the listing, store,
// rename and single-command sequences. Every reply line that passes the
// multi-line filter is judged by its first character.
#include "ftp/Ftp.h"
#include "ftp/FtpErrorTexts.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpResume.h"

#include "platform/Messages.h"
#include "platform/Timer.h"

void TFtp::HandleReplyLine(const std::string& line)
{
    if (line.empty())
        return;
    // A multi-line reply is judged by its last line.
    if (!ReplyEnds.Ends(line))
        return;
    lastReply_ = line;
    // The first reply on a reused connection: 421 means the server has
    // given the connection up while it waited (an idle time-out).
    if (reuseUnconfirmed_) {
        if (line.compare(0, 3, "421") == 0) {
            ReportInfo(ftpiDisconnected, "Disconnected");
            ReuseBroke();
            return;
        }
        reuseUnconfirmed_ = false;
    }
    // Only a whole reply is progress: a flood of continuation lines or of
    // empty lines must not keep the idle time-out away.
    NoteActivity();
    if (!DataTlsMayBegin(line))
        return;
    HandleSessionReply(line);
}

void TFtp::AskFor(TFtpInfoNeeded need, std::string& value)
{
    if (value.empty() && OnFtpNeedInfo)
        OnFtpNeedInfo(this, need, value);
}

void TFtp::RefuseLogin()
{
    ReportError(ftpeLoginDenied);
    if (SessionOpen)
        SendLine("QUIT");
    SetReplyState(rsQuit);
}

void TFtp::DetectServerType(const std::string& line)
{
    ServerType = ServerTypeFromSyst(line);
}

void TFtp::TakeFileSize(const std::string& line)
{
    const std::optional<std::string> size = SizeFromReply(line);
    // A preliminary reply without a size of its own: the reply to SIZE
    // stands in for it. For a continued file it is the size: servers differ
    // on whether the preliminary reply counts the whole file or the rest.
    if (SizeReplied && (FRestartOffset > 0 || !(size && ParseDecimal(*size)))) {
        AnnouncedSize = *SizeReplied;
        ReportInfo(ftpiFileSize, std::to_string(*SizeReplied));
        return;
    }
    if (!size)
        return;
    // A text that is no number leaves the size as it was.
    if (const std::optional<std::int64_t> bytes = ParseDecimal(*size))
        AnnouncedSize = *bytes;
    ReportInfo(ftpiFileSize, *size);
}

void TFtp::RefuseRetrieve(const std::string& why)
{
    DataSocket->Close();
    ListenSocket->Close();
    DiscardIncompleteFile();
    ReportInfo(ftpiCommandFailed, why);
    FSuccess = false;
    PostReady();
}

void TFtp::TransferTypeReply(char replyClass, void (TFtp::*installHandlers)(), std::int32_t portState)
{
    if (replyClass != '2') {
        sessionType_.reset();
        FailSession(ftpeCommandFailed);
        return;
    }
    sessionType_ = typeAsked_;
    // Some servers connect as soon as they accept PORT, before the transfer
    // command: the transfer's handlers must be in place before PORT goes out.
    (this->*installHandlers)();
    // A new transfer: no data connection yet, and no TLS arranged for one.
    ResetDataLink();
    DataTlsOwed = false;
    TransferPortState = portState;
    // A binary retrieve asks for the size first (RFC 3659), for servers
    // whose reply to RETR announces none. In ASCII the sizes differ.
    if (portState == rsRetrPort && DataMode != TDataMode::Active && TransferMode == BinaryTransfer) {
        SendCommand("SIZE " + RemoteFile, rsRetrSize);
        return;
    }
    OfferDataConnection();
}

void TFtp::SendType(TTransferType type, std::int32_t state)
{
    typeAsked_ = type;
    SendCommand(type == AsciiTransfer ? "TYPE A" : "TYPE I", state);
}

void TFtp::OfferDataConnection()
{
    if (DataMode == TDataMode::Active)
        SendCommand(ActiveModeCommand(), TransferPortState);
    else
        SendCommand("EPSV", rsEpsv);
}

void TFtp::SizeReply(const std::string& line)
{
    // A refusal, or a reply that is no size, changes nothing. The size
    // counts even should no preliminary reply come; one that announces a
    // size of its own replaces it.
    if (const std::optional<std::int64_t> size = SizeFromSizeReply(line)) {
        SizeReplied = *size;
        AnnouncedSize = *size;
    }
    // A file that may be continued also needs the time: the same size
    // alone does not tell the same file.
    if (Resuming)
        SendCommand("MDTM " + RemoteFile, rsRetrMdtm);
    else
        OfferDataConnection();
}

void TFtp::MdtmReply(const std::string& line)
{
    // A refusal (no MDTM, no such time) leaves the size to decide.
    ModifiedReplied = TimeFromMdtmReply(line);
    ContinueOrStartOver();
}

bool TFtp::ResumeApplies() const
{
    return ResumeLocalFile && DataMode != TDataMode::Active && TransferMode == BinaryTransfer;
}

void TFtp::ContinueOrStartOver()
{
    // REST itself goes out once the data connection is ready, right before
    // RETR (RFC 3659: the last command before the transfer command).
    const TResumeRecord recorded = ReadResumeRecord(ResumeSidecarPath(LocalFile));
    RestPending = MayContinue(ResumeHave, SizeReplied, recorded.size, ModifiedReplied, recorded.modified);
    if (RestPending || StartFileOver())
        OfferDataConnection();
}

void TFtp::RestReply(const std::string& line)
{
    // 350: the server sends from the offset on. Anything else: from zero.
    if (line.compare(0, 3, "350") == 0)
        FRestartOffset = ResumeHave;
    else if (!StartFileOver())
        return;
    StartTransferCommand(rsRetrPort);
}

bool TFtp::StartFileOver()
{
    if (!LocalFileHandle.TruncateToStart()) {
        FailSession(ftpeLocalFileWrite);
        return false;
    }
    ResumeHave = 0;
    FRestartOffset = 0;
    // What the next attempt checks the server's size against; without a
    // size the file cannot be continued.
    const std::string sidecar = ResumeSidecarPath(LocalFile);
    if (SizeReplied)
        WriteResumeSize(sidecar, *SizeReplied, ModifiedReplied);
    else
        RemoveResumeSize(sidecar);
    return true;
}

void TFtp::StartTransferCommand(std::int32_t portState)
{
    switch (portState) {
    case rsRetrPort:
        InstallRetrieveHandlers();
        if (RestPending) {
            RestPending = false;
            SendCommand("REST " + std::to_string(ResumeHave), rsRetrRest);
            break;
        }
        SendCommand("RETR " + RemoteFile, rsRetr);
        break;
    case rsListPort:
    case rsListFilePort:
        InstallListingHandlers();
        ListingLines.Clear();
        ListingFiles.Clear();
        ListingDirs.Clear();
        if (portState == rsListPort || RemoteFile.empty())
            SendCommand("LIST", portState == rsListPort ? rsList : rsListFile);
        else
            SendCommand("LIST " + RemoteFile, rsListFile);
        break;
    case rsStorPort:
        InstallStoreHandlers();
        SendCommand("STOR " + RemoteFile, rsStor);
        if (StoreWaiting)
            PostMessageA(WindowHandle, WM_FTPSTORE, 0, 0);
        break;
    default:
        break;
    }
}

void TFtp::HandleSessionReply(const std::string& line)
{
    const char c = line[0];
    switch (ReplyState) {
    // Login.
    case rsGreeting:
        if (c != '2')
            FailSession(ftpeServerDown);
        else if (Tls != ftptlsOff && !ControlProtected())
            SendCommand("AUTH TLS", rsAuth);
        else
            SendUser();
        break;
    case rsAuth:
        AuthReply(line);
        break;
    case rsPbsz:
    case rsProt:
        ProtectionReply(line);
        break;
    case rsUser:
        if (c == '2') {
            AfterLogin();
        } else if (c == '3') {
            AskFor(ftpnUserPassword, UserPassword);
            SendCommand("PASS " + UserPassword, rsPass);
        } else {
            RefuseLogin();
        }
        break;
    case rsPass:
        if (c == '2') {
            AfterLogin();
        } else if (c == '3') {
            AskFor(ftpnUserAccount, UserAccount);
            SendCommand("ACCT " + UserAccount, rsAcct);
        } else {
            RefuseLogin();
        }
        break;
    case rsAcct:
        if (c == '2')
            AfterLogin();
        else
            RefuseLogin();
        break;
    case rsSyst:
        CompletionKind = ckLoggedIn;
        DetectServerType(line);
        if (!InitialDirectory.empty()) {
            SendCommand("CWD " + InitialDirectory, rsInitialCwd);
        } else {
            ReportInfo(ftpiLoggedIn, "Logged in");
            SetReplyState(rsIdle);
            PostReady();
        }
        break;
    case rsInitialCwd:
        // A refused directory change does not stop the login.
        if (c != '2')
            ReportInfo(ftpiCommandFailed, "");
        ReportInfo(ftpiLoggedIn, "Logged in");
        SetReplyState(rsIdle);
        PostReady();
        break;

    // Retrieve.
    case rsRetrType:
        TransferTypeReply(c, &TFtp::InstallRetrieveHandlers, rsRetrPort);
        break;
    case rsRetrSize:
        SizeReply(line);
        break;
    case rsRetrMdtm:
        MdtmReply(line);
        break;
    case rsRetrRest:
        RestReply(line);
        break;
    case rsRetrPort:
        if (c == '2')
            StartTransferCommand(rsRetrPort);
        else
            FailSession(ftpeCommandFailed);
        break;
    case rsRetr:
        if (c == '1') {
            TakeFileSize(line);
        } else if (c == '2') {
            FinalReplyCame();
            SetReplyState(rsIdle);
        } else if (line.compare(0, 3, "426") == 0) {
            // During an abort the server follows 426 with a final reply.
            // Without one under way, 426 is the end of a failed transfer;
            // any final reply that may follow is no longer awaited.
            if (!Aborting) {
                RefuseRetrieve(FtpTransferAbortedText);
                SetReplyState(rsIdle);
            }
        } else {
            RefuseRetrieve();
        }
        break;

    // The passive data connection of every transfer.
    case rsEpsv:
        EpsvReply(line);
        break;
    case rsPasv:
        PasvReply(line);
        break;
    case rsDataConnect:
        // Nothing has been asked of the server while our connection is on
        // its way but an abort: its reply ends the transfer before the
        // transfer command. Any other refusal is the server giving up.
        if (Aborting)
            EndAbortedDataConnect();
        else if (c != '1' && c != '2')
            FailSession(ftpeDataTransfer);
        break;

    // Quit.
    case rsQuit:
        if (c != '2')
            FailSession(ftpeNone);
        else
            QuitAnswered();
        SetReplyState(rsIdle);
        break;

    default:
        HandleSequenceReply(line);
        break;
    }
}

void TFtp::HandleSequenceReply(const std::string& line)
{
    const char c = line[0];
    // During an abort the server follows 426 with a final reply.
    const bool abortedTransfer = Aborting && line.compare(0, 3, "426") == 0;
    switch (ReplyState) {
    // Listing of the current directory.
    case rsListPwd:
        if (c == '2') {
            TakeCurrentDirectory(line);
            SendType(AsciiTransfer, rsListType);
        } else {
            FailSession(ftpeCommandFailed);
        }
        break;
    case rsListType:
    case rsListFileType:
        DataDone = false;
        ControlDone = false;
        if (c != '2')
            FSuccess = false;
        TransferTypeReply(c, &TFtp::InstallListingHandlers, ReplyState == rsListType ? rsListPort : rsListFilePort);
        break;
    case rsListPort:
    case rsListFilePort:
        if (c == '2') {
            StartTransferCommand(ReplyState);
        } else {
            FSuccess = false;
            FailSession(ftpeCommandFailed);
        }
        break;
    case rsList:
    case rsListFile:
        if (c == '1' || abortedTransfer) {
            // nothing: the data connection or a final reply follows
        } else if (c == '2') {
            FinalReplyCame();
            SetReplyState(rsIdle);
        } else {
            DataSocket->Close();
            ListenSocket->Close();
            FailSession(ftpeCommandFailed);
            FSuccess = false;
        }
        break;

    // Store.
    case rsStorType:
        DataDone = false;
        ControlDone = false;
        StoreWaiting = false;
        // A server that connects at once is met by the store's own accept
        // handler, which waits for STOR.
        TransferTypeReply(c, &TFtp::InstallStoreHandlers, rsStorPort);
        break;
    case rsStorPort:
        if (c == '2') {
            StartTransferCommand(rsStorPort);
        } else {
            FailSession(ftpeCommandFailed);
            FSuccess = false;
        }
        break;
    case rsStor:
        if (c == '1' || abortedTransfer) {
            // nothing
        } else if (c == '2') {
            FinalReplyCame();
            SetReplyState(rsIdle);
        } else if (line.compare(0, 3, "426") == 0) {
            // Without an abort under way, 426 is the end of a failed
            // transfer; no final reply is awaited after it.
            RefuseStore(FtpTransferAbortedText);
            SetReplyState(rsIdle);
        } else {
            RefuseStore();
        }
        break;

    // Rename and the single command.
    case rsRnfr:
        if (c == '3') {
            SendCommand("RNTO " + RenameTarget, rsRnto);
        } else {
            ReportInfo(ftpiCommandFailed, "");
            FSuccess = false;
            SetReplyState(rsIdle);
            PostReady();
        }
        break;
    case rsRnto:
    case rsCommand:
        if (c != '2') {
            ReportInfo(ftpiCommandFailed, "");
            FSuccess = false;
        }
        SetReplyState(rsIdle);
        PostReady();
        break;

    case rsListCheckMlst:
    case rsListCheckCwd:
        ListCheckReply(line);
        break;

    // rsIdle and every other value: the line is ignored.
    default:
        break;
    }
}

void TFtp::RetrieveFile()
{
    FSuccess = true;
    if (!SessionOpen) {
        ReportInfo(ftpiDisconnected, "");
        return;
    }
    if (FBusy) {
        ReportInfo(ftpiBusy, "");
        return;
    }
    CompletionKind = ckFileReceived;
    FLastFtpError = ftpeNone;
    FBusy = true;
    AnnouncedSize.reset();
    SizeReplied.reset();
    ModifiedReplied.reset();
    if (RemoteFile.empty()) {
        ReportError(ftpeNoRemoteFile);
        return;
    }
    if (LocalFile.empty()) {
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    if (FileOpen) {
        LocalFileHandle.Close();
        FileOpen = false;
    }
    Resuming = ResumeApplies();
    RestPending = false;
    ResumeHave = 0;
    FRestartOffset = 0;
    bool opened = false;
    if (ResumeLocalFile) {
        // Never through a link. A file that is not continued here (active
        // mode, ASCII) starts empty and goes should the retrieve fail.
        opened = LocalFileHandle.OpenToContinue(LocalFile);
        if (opened && Resuming)
            ResumeHave = LocalFileHandle.Size();
        else if (opened)
            opened = LocalFileHandle.TruncateToStart();
        if (opened && !Resuming)
            RemoveResumeSize(ResumeSidecarPath(LocalFile));
    } else {
        opened = CreateNewLocalFile ? LocalFileHandle.RewriteNew(LocalFile) : LocalFileHandle.Rewrite(LocalFile);
    }
    if (!opened) {
        LocalFileHandle.Close();
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    FileOpen = true;
    // Only a plain file is ours to remove should the retrieve fail; a device
    // such as /dev/null is written to and left alone.
    CreatedFile = FileExists(LocalFile) ? LocalFile : std::string();
    DataDone = false;
    ControlDone = false;
    // A kept session is already in the type the file needs: TYPE would cost
    // a round trip. Active mode keeps no session and sends it every time.
    if (DataMode != TDataMode::Active && sessionType_ == TransferMode) {
        TransferTypeReply('2', &TFtp::InstallRetrieveHandlers, rsRetrPort);
        return;
    }
    SendType(TransferMode, rsRetrType);
}

void TFtp::Quit()
{
    if (!SessionOpen) {
        ReportInfo(ftpiDisconnected, "");
        return;
    }
    if (FBusy) {
        ReportInfo(ftpiBusy, "");
        return;
    }
    FLastFtpError = ftpeNone;
    FBusy = true;
    sessionKept_ = false;
    KeptTimer->SetEnabled(false);
    SendCommand("QUIT", rsQuit);
}
