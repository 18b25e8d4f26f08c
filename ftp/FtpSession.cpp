// The session state machine: every reply line that passes the multi-line
// filter goes to the step of the state that awaits it, one method a step.
// This file holds the dispatch, the steps every transfer shares (TYPE, the
// data connection, the transfer command) and the quit; the login is in
// FtpLogin.cpp, the retrieve in FtpRetrieve.cpp, the listing, store,
// rename and single-command rows in FtpSequences.cpp.
#include "ftp/Ftp.h"
#include "ftp/FtpErrorTexts.h"

#include "platform/Messages.h"
#include "platform/Timer.h"

void TFtp::HandleReplyLine(const std::string& line)
{
    if (line.empty())
        return;
    // The features are the lines of FEAT's reply.
    if (ReplyState == rsListFeat && featReply_.size() < FtpMaxPartialReply)
        featReply_ += line + "\n";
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

void TFtp::HandleSessionReply(const std::string& line)
{
    const char c = line[0];
    switch (ReplyState) {
    // Login.
    case rsGreeting:
        GreetingReply(c);
        break;
    case rsAuth:
        AuthReply(line);
        break;
    case rsPbsz:
    case rsProt:
        ProtectionReply(line);
        break;
    case rsUser:
        UserReply(c);
        break;
    case rsPass:
        PassReply(c);
        break;
    case rsAcct:
        AcctReply(c);
        break;
    case rsSyst:
        SystReply(line);
        break;
    case rsInitialCwd:
        InitialCwdReply(c);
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
        PortReply(c);
        break;
    case rsRetr:
        TransferReply(line);
        break;

    // The passive data connection of every transfer.
    case rsEpsv:
        EpsvReply(line);
        break;
    case rsPasv:
        PasvReply(line);
        break;
    case rsDataConnect:
        DataConnectReply(c);
        break;

    // Quit.
    case rsQuit:
        QuitReply(c);
        break;

    default:
        HandleSequenceReply(line);
        break;
    }
}

void TFtp::TransferTypeReply(char replyClass, void (TFtp::*installHandlers)(), TReplyState portState)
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

void TFtp::SendType(TTransferType type, TReplyState state)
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

void TFtp::PortReply(char replyClass)
{
    if (replyClass == '2')
        StartTransferCommand(ReplyState);
    else
        FailSession(ftpeCommandFailed);
}

void TFtp::StartTransferCommand(TReplyState portState)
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
        ClearListing();
        if (portState == rsListPort || RemoteFile.empty())
            SendCommand(listMachine_ ? "MLSD" : "LIST", portState == rsListPort ? rsList : rsListFile);
        else
            SendCommand((listMachine_ ? "MLSD " : "LIST ") + RemoteFile, rsListFile);
        break;
    case rsFolderPort:
        SendFolderCommand();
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

void TFtp::TransferReply(const std::string& line)
{
    const char c = line[0];
    if (c == '1') {
        if (ReplyState == rsRetr)
            TakeFileSize(line);
    } else if (c == '2') {
        FinalReplyCame();
        SetReplyState(rsIdle);
    } else if (line.compare(0, 3, "426") == 0) {
        // During an abort the server follows 426 with a final reply.
        // Without one under way, 426 is the end of a failed transfer; any
        // final reply that may follow is no longer awaited.
        if (!Aborting) {
            EndTransferWithout(FtpTransferAbortedText);
            SetReplyState(rsIdle);
        }
    } else {
        EndTransferWithout(std::string());
    }
}

void TFtp::DataConnectReply(char replyClass)
{
    // Nothing has been asked of the server while our connection is on its
    // way but an abort: its reply ends the transfer before the transfer
    // command. Any other refusal is the server giving up.
    if (Aborting)
        EndAbortedDataConnect();
    else if (replyClass != '1' && replyClass != '2')
        FailSession(ftpeDataTransfer);
}

void TFtp::Quit()
{
    if (!MayStartOperation())
        return;
    FLastFtpError = ftpeNone;
    FBusy = true;
    sessionKept_ = false;
    KeptTimer->SetEnabled(false);
    SendCommand("QUIT", rsQuit);
}

void TFtp::QuitReply(char replyClass)
{
    if (replyClass != '2')
        FailSession(ftpeNone);
    else
        QuitAnswered();
    SetReplyState(rsIdle);
}
