// Store: sending the local file over the data connection, in blocks of
// 2048 bytes, from inside the accept handler. The message loop runs before
// every send, so control replies, timers and an abort are handled meanwhile.
#include "ftp/Ftp.h"
#include "ftp/FtpFlagGuard.h"

#include "platform/Application.h"
#include "platform/Timer.h"

#include <algorithm>

namespace {
const std::string NoText;
}

void TFtp::InstallStoreHandlers()
{
    UseDataLink(nullptr, [this](TObject* sender) { FileDataClosed(sender); });
    ListenSocket->OnAccept = [this](TObject* sender) { StoreDataAccepted(sender); };
}

void TFtp::StoreDataAccepted(TObject*)
{
    // A second connection while the store holds one is not taken: it waits
    // in the backlog until the listener closes at the end.
    if (StoreSending || StoreWaiting)
        return;
    // Cleared first: a failed accept is not left to the first send (an empty
    // file has none, and would pass for stored).
    Aborting = false;
    if (!AcceptDataConnection())
        return;
    DataConnectionTaken();
    if (!StartDataTls())
        return;
    if (ReplyState == rsStorType || ReplyState == rsStorPort) {
        // Connected before STOR went out: the file follows it.
        StoreWaiting = true;
        return;
    }
    SendStoreData();
}

void TFtp::SendStoreData()
{
    // On a protected session nothing goes out before the data connection's
    // TLS has begun (at the server's answer to STOR) and ended its
    // handshake: the store goes on from the handshake's event, so the loop
    // can wait meanwhile. A connection no TLS was arranged for yet (ours,
    // connected in passive mode) gets it here. StoreWaiting keeps further
    // connections out until then.
    if (ControlProtected() && DataLink->State() == tlsPlain && !DataTlsOwed && !StartDataTls())
        return;
    if (ControlProtected() && (DataTlsOwed || DataLink->State() == tlsHandshaking)) {
        StoreWaiting = true;
        DataLink->OnHandshake = [this](TObject*) {
            DataLink->OnHandshake = nullptr;
            StoreWaiting = false;
            if (!ShutDown && DataSocket->SocketHandle != INVALID_SOCKET)
                SendStoreData();
        };
        return;
    }
    TFlagGuard sending(StoreSending);
    auto closeFile = [this] {
        if (FileOpen) {
            LocalFileHandle.Close();
            FileOpen = false;
        }
    };
    const std::int64_t size = FileOpen ? LocalFileHandle.Size() : -1;
    AnnouncedSize = std::max<std::int64_t>(size, 0);
    ReportInfo(ftpiFileSize, std::to_string(*AnnouncedSize));

    // Handlers run while the store pumps messages (and inside its reports)
    // may end the transfer: a refusal, a failure, or the server closing the
    // connection before it had the whole file. Whoever closed it has
    // finished the transfer.
    auto endedMeanwhile = [this, &closeFile] {
        if (DataSocket->SocketHandle != INVALID_SOCKET)
            return false;
        closeFile();
        FSuccess = false;
        return true;
    };

    std::int64_t offset = 0;
    while (size < 0 || offset < size) {
        if (endedMeanwhile())
            return;
        if (Aborting) {
            FSuccess = false;
            break;
        }
        const std::int32_t length = static_cast<std::int32_t>(std::min<std::int64_t>(FtpStoreBlock, size - offset));
        if (size < 0 || LocalFileHandle.BlockRead(DataBuffer, length) != length) {
            ReportError(ftpeLocalFileRead);
            closeFile();
            DataSocket->Close();
            ListenSocket->Close();
            FSuccess = false;
            return;
        }
        // A text file goes with CR LF line ends.
        const char* wire = DataBuffer;
        std::int32_t wireLength = length;
        if (TransferMode == AsciiTransfer) {
            TextToWire(DataBuffer, static_cast<std::size_t>(length), storeWire_);
            wire = storeWire_.data();
            wireLength = static_cast<std::int32_t>(storeWire_.size());
        }
        FBytesTransferred += wireLength;
        std::int32_t sent = 0;
        bool failed = false;
        while (sent < wireLength) {
            Application->ProcessMessages();
            if (ShutDown) {
                closeFile();
                return;
            }
            if (endedMeanwhile())
                return;
            const std::int32_t taken = DataLink->Send(wire + sent, wireLength - sent);
            if (DataSocket->LastError != 0) {
                if (!Aborting) {
                    closeFile();
                    FailSession(ftpeDataTransfer);
                    return;
                }
                // The server dropped the connection for the abort: the end
                // below still runs, so the ready message can come.
                failed = true;
                break;
            }
            if (taken > 0) {
                sent += taken;
                NoteActivity();
            } else if (DataSocket->RateHeld()) {
                // The rate cap holds the data back: sleep until the next
                // event (the budget's refill among them) instead of spinning.
                Application->WaitMessages();
            }
        }
        if (failed) {
            FSuccess = false;
            break;
        }
        ReportInfo(ftpiProgress, NoText);
        offset += length;
    }

    closeFile();
    // A protected store ends with the TLS close, so the server can tell the
    // end of the file from a cut connection; the end waits until the socket
    // has taken it.
    if (DataLink->State() == tlsOpen && !Aborting) {
        DataLink->Shutdown();
        if (DataLink->SendPending()) {
            DataLink->OnWrite = [this](TObject*) {
                DataLink->OnWrite = nullptr;
                EndStore();
            };
            return;
        }
    }
    EndStore();
}

void TFtp::EndStore()
{
    DataSocket->Close();
    ListenSocket->Close();
    ReportInfo(ftpiTransferDone, "Transfer done");
    FinishDataHalf();
}
