// The passive data connection: EPSV (RFC 2428), PASV when the server
// refuses it, and, in auto mode, PORT when it refuses both. We connect to
// the control connection's peer and take only the port from the reply, so a
// hostile server cannot send the data connection elsewhere. The transfer
// command goes out once our connection is up: some servers answer it only
// then.
#include "ftp/Ftp.h"
#include "ftp/FtpReplies.h"

#include "platform/Timer.h"

void TFtp::EpsvReply(const std::string& line)
{
    if (line[0] == '2') {
        if (const std::optional<std::uint16_t> port = PortFromEpsv(line)) {
            ConnectData(*port);
            return;
        }
    }
    SendCommand("PASV", rsPasv);
}

void TFtp::PasvReply(const std::string& line)
{
    if (line[0] == '2') {
        if (const std::optional<std::uint16_t> port = PortFromPasv(line)) {
            ConnectData(*port);
            return;
        }
    }
    if (DataMode == TDataMode::Auto) {
        SendCommand(ActiveModeCommand(), TransferPortState);
        return;
    }
    FailSession(ftpeCommandFailed);
}

void TFtp::ConnectData(WORD port)
{
    // Whatever an earlier transfer left is not this one's.
    ListenSocket->Close();
    DataSocket->Close();
    ResetDataConnection();
    DataSocket->UseAddress(Address());
    DataSocket->SetAddressPort(port);
    DataSocket->OnConnect = [this](TObject* sender) { DataConnected(sender); };
    DataSocket->OnTimeOut = [this](TObject* sender) { SocketTimedOut(sender); };
    DataSocket->TimeOutConnect = TimeOutConnect;
    DataSocket->CreateSocket();
    if (DataSocket->LastError != 0) {
        FailSession(ftpeDataTransfer);
        return;
    }
    DataSocket->SetReceiveBuffer(FtpDataReceiveBuffer);
    DataSocket->Connect();
    if (DataSocket->LastError != 0) {
        FailSession(ftpeDataTransfer);
        return;
    }
    SetReplyState(rsDataConnect);
}

void TFtp::DataConnected(TObject*)
{
    // Only the connection this transfer is waiting for; after an abort the
    // server's reply to ABOR ends the transfer.
    if (ReplyState != rsDataConnect)
        return;
    if (Aborting) {
        DataSocket->Close();
        return;
    }
    if (DataSocket->LastError != 0) {
        FailSession(ftpeDataTransfer);
        return;
    }
    DataConnectionTaken();
    // A store's file follows STOR; its TLS is arranged as it starts to send
    // (SendStoreData).
    if (TransferPortState == rsStorPort)
        StoreWaiting = true;
    else
        StartDataTls();
    StartTransferCommand(TransferPortState);
}

void TFtp::EndAbortedDataConnect()
{
    // As a transfer aborted before its data connection came (DataNeverCame).
    EndTransferWithout(std::nullopt);
    SetReplyState(rsIdle);
}
