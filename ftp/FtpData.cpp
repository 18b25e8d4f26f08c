// The active-mode data connection (the PORT argument, accepting the
// server's connection) and, for either mode, receiving a file into
// LocalFileHandle and the end of a transfer.
#include "ftp/Ftp.h"

#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Timer.h"

namespace {
const std::string NoText;
}

void TFtp::ResetDataConnection()
{
    PartialDataLine.clear();
    DataArrived = false;
    DataTlsOwed = false;
    StoreWaiting = false;
    LateDataTimer->SetEnabled(false);
}

void TFtp::OpenDataListener(const std::function<void()>& setLocalAddress)
{
    ListenSocket->Close();
    setLocalAddress();
    ResetDataConnection();
    ListenSocket->SetAddressPort(ListenSocket->Port);
    ListenSocket->CreateSocket();
    // Set before listening: the accepted data socket inherits it.
    ListenSocket->SetReceiveBuffer(FtpDataReceiveBuffer);
    ListenSocket->Listen();
}

std::string TFtp::PreparePortArgument()
{
    const std::string local = GetLocalAddressText();
    // A new listener for every transfer, bound to the control connection's
    // own address, never to all addresses.
    OpenDataListener([&] {
        ListenSocket->AddressText = local;
        ListenSocket->Port = 0;
        ListenSocket->SetAddressText(ListenSocket->AddressText);
    });
    std::string text = ListenSocket->GetLocalAddressText();
    const WORD port = ListenSocket->GetLocalPort();
    for (char& ch : text)
        if (ch == '.')
            ch = ',';
    return text + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

std::string TFtp::ActiveModeCommand()
{
    // RFC 2428's form for IPv6, on the control connection's own address.
    const TSockAddress local = AddressFamily == AF_INET6_WS ? LocalAddress() : TSockAddress{};
    // IPv4 as designed; so too a control connection whose own address cannot
    // be told, which the design's PORT road leaves unbound.
    if (local.family != AF_INET6_WS)
        return "PORT " + PreparePortArgument();
    OpenDataListener([&] {
        ListenSocket->Port = 0;
        ListenSocket->UseAddress(local);
        ListenSocket->AddressText = ListenSocket->GetAddressText();
    });
    return "EPRT |2|" + ListenSocket->GetLocalAddressText() + "|" + std::to_string(ListenSocket->GetLocalPort()) + "|";
}

void TFtp::InstallRetrieveHandlers()
{
    UseDataLink([this](TObject* sender) { FileDataRead(sender); },
                [this](TObject* sender) { FileDataClosed(sender); });
    ListenSocket->OnAccept = [this](TObject* sender) { DataAccepted(sender); };
}

bool TFtp::AcceptDataConnection()
{
    // Accept overwrites the socket it holds; a leftover one is closed first.
    if (DataSocket->SocketHandle != INVALID_SOCKET)
        DataSocket->Close();
    DataSocket->Accept(*ListenSocket);
    // Nothing waits after all (taken already, or gone before we came).
    if (DataSocket->LastError == WSAEWOULDBLOCK)
        return false;
    if (DataSocket->LastError != 0) {
        if (!Aborting)
            FailSession(ftpeDataTransfer);
        return false;
    }
    // Port stealing (RFC 2577): only the server we are talking to may take
    // part in the data. Anyone else is turned away and we go on waiting.
    if (!DataSocket->SamePeerAs(*this)) {
        DataSocket->Close();
        return false;
    }
    return true;
}

void TFtp::DataAccepted(TObject*)
{
    if (!AcceptDataConnection())
        return;
    // One data connection per PORT: a later connection must not be able to
    // replace the one that carries the data.
    ListenSocket->Close();
    DataConnectionTaken();
    StartDataTls();
}

void TFtp::DataConnectionTaken()
{
    DataArrived = true;
    LateDataTimer->SetEnabled(false);
    FBytesTransferred = 0;
    NoteActivity();
    // A store's outcome is its own, decided as it sends the file.
    if (TransferPortState == rsStorPort)
        return;
    FSuccess = true;
    PartialDataLine.clear();
    textFromWire_.Reset();
    SaveListing = Chained;
    Aborting = false;
}

void TFtp::FileDataRead(TObject*)
{
    const std::int32_t n = DataLink->Receive(DataBuffer, 2048);
    // A protected link reports its socket's failures itself (OnFailure).
    if (!DataLink->Protected() && DataSocket->LastError != 0) {
        if (!Aborting)
            FailSession(ftpeDataTransfer);
        return;
    }
    if (n <= 0)
        return;
    FBytesTransferred += n;
    IdleCount = TimeOutIdle;
    ReportInfo(ftpiProgress, NoText);
    if (!FileOpen)
        return;
    if (TransferMode == AsciiTransfer) {
        textFromWire_.Convert(DataBuffer, static_cast<std::size_t>(n), textChunk_);
        WriteReceived(textChunk_.data(), static_cast<std::int64_t>(textChunk_.size()));
    } else {
        WriteReceived(DataBuffer, n);
    }
}

void TFtp::WriteReceived(const char* bytes, std::int64_t length)
{
    if (length == 0)
        return;
    if (LocalFileHandle.BlockWrite(bytes, length) != length) {
        ReportError(ftpeLocalFileWrite);
        LocalFileHandle.Close();
        FileOpen = false;
    }
}

void TFtp::FileDataClosed(TObject* sender)
{
    // A protected link ends only once its bytes have been taken.
    if (DataLink->OnRead && !DataLink->Protected()) {
        // Take everything still waiting before the socket goes.
        for (;;) {
            const std::int64_t before = FBytesTransferred;
            DataLink->OnRead(sender);
            if (DataSocket->SocketHandle == INVALID_SOCKET)
                return;   // the data connection failed and ended the session
            if (FBytesTransferred == before)
                break;
        }
    }
    DataSocket->Close();
    ListenSocket->Close();
    if (FileOpen && TransferMode == AsciiTransfer) {
        textFromWire_.Finish(textChunk_);
        WriteReceived(textChunk_.data(), static_cast<std::int64_t>(textChunk_.size()));
    }
    if (FileOpen) {
        FileOpen = false;
        // The last collected bytes reach the file only now.
        if (!LocalFileHandle.Close())
            ReportError(ftpeLocalFileWrite);
    }
    ReportInfo(ftpiTransferDone, "Transfer done");
    FinishDataHalf();
}

void TFtp::FinishDataHalf()
{
    DataDone = true;
    if (ControlDone)
        PostReady();
    PostHeldQuit();
}

void TFtp::PostHeldQuit()
{
    if (!ControlLost)
        return;
    ControlLost = false;
    IdleTimer->SetEnabled(false);
    PostMessageA(WindowHandle, WM_FTPQUIT, 0, 0);
}

void TFtp::FinalReplyCame()
{
    ControlDone = true;
    if (DataDone) {
        PostReady();
        return;
    }
    if (DataArrived)
        return;
    // The server may have connected a moment before its reply, and its
    // connection still waits in the listen queue.
    TakePendingData();
    if (!DataArrived && !ShutDown && ListenSocket->SocketHandle != INVALID_SOCKET)
        LateDataTimer->SetEnabled(true);
    else if (!DataArrived && !ShutDown)
        DataNeverCame();
}

void TFtp::TakePendingData()
{
    // A few turns: strangers turned away may stand before the server's own
    // connection in the queue.
    for (int turn = 0; turn < 4 && !DataArrived && !ShutDown; ++turn) {
        if (!ListenSocket->OnAccept || !ListenSocket->ReadyToRead())
            return;
        if (!ListenSocket->OnAccept.Fire(ListenSocket.get()))
            return;
    }
}

void TFtp::LateDataTick(TObject*)
{
    LateDataTimer->SetEnabled(false);
    if (DataArrived || DataDone || !ControlDone || ShutDown)
        return;
    TakePendingData();
    if (!DataArrived && !ShutDown)
        DataNeverCame();
}

void TFtp::DataNeverCame()
{
    LateDataTimer->SetEnabled(false);
    DataSocket->Close();
    ListenSocket->Close();
    // During an abort a missing data connection is no failure to report:
    // the ready message ends the aborted transfer as usual.
    if (!Aborting) {
        const bool fatal = Chained;
        ReportError(ftpeDataTransfer);
        if (fatal)
            return;   // the session is over, and its file with it
    }
    EndTransferWithout(std::nullopt);
    PostHeldQuit();
}

void TFtp::EndTransferWithout(const std::optional<std::string>& why)
{
    DataSocket->Close();
    ListenSocket->Close();
    // A retrieve's incomplete file goes; a store's local file only closes.
    DiscardIncompleteFile();
    if (why)
        ReportInfo(ftpiCommandFailed, *why);
    FSuccess = false;
    PostReady();
}

void TFtp::DiscardIncompleteFile()
{
    if (FileOpen) {
        LocalFileHandle.Close();
        FileOpen = false;
    }
    if (!CreatedFile.empty()) {
        // A file being continued stays for the next attempt.
        if (!Resuming && FileExists(CreatedFile))
            DeleteFile(CreatedFile);
        CreatedFile.clear();
    }
}
