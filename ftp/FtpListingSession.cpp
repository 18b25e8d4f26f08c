// Listing reception: listing text from the data connection, cut into lines
// at CR LF, handed to OnListingEntry and, with KeepListing, kept in
// ListingLines and sorted by the parser into ListingFiles and ListingDirs.
#include "ftp/Ftp.h"
#include "ftp/FtpListing.h"
#include "ftp/FtpMlsd.h"
#include "ftp/FtpReplies.h"

#include "platform/Files.h"

#include <cstring>

void TFtp::InstallListingHandlers()
{
    UseDataLink([this](TObject* sender) { ListingDataRead(sender); },
                [this](TObject* sender) { ListingDataClosed(sender); });
    ListenSocket->OnAccept = [this](TObject* sender) { DataAccepted(sender); };
}

void TFtp::TakeCurrentDirectory(const std::string& line)
{
    InitialDirectory = DirectoryFromPwd(line);
}

bool TFtp::CheckEmptyListing()
{
    const bool check = checkEmptyListing_;
    checkEmptyListing_ = false;
    if (!check || !FSuccess || !DataDone || !ControlDone || Aborting || listingLineCount_ > 0 || RemoteFile.empty() ||
        !SessionOpen || ShutDown)
        return false;
    // The listing counts once the check has its answer: a close before it
    // leaves the operation unfinished.
    ControlDone = false;
    SendCommand("MLST " + RemoteFile, rsListCheckMlst);
    return !ShutDown && SessionOpen;
}

void TFtp::ListCheckReply(const std::string& line)
{
    // 500 or 502: MLST is unknown to this server; a folder takes CWD.
    if (ReplyState == rsListCheckMlst && (line.compare(0, 3, "500") == 0 || line.compare(0, 3, "502") == 0)) {
        SendCommand("CWD " + RemoteFile, rsListCheckCwd);
        return;
    }
    if (line[0] != '2') {
        ReportInfo(ftpiCommandFailed, "");
        FSuccess = false;
    }
    ControlDone = true;
    SetReplyState(rsIdle);
    PostReady();
}

void TFtp::ClearListing()
{
    ListingLines.Clear();
    ListingFiles.Clear();
    ListingDirs.Clear();
    listingLineCount_ = 0;
}

void TFtp::FailEndlessListing()
{
    // A listing that was cut is not the listing: nothing of it is kept.
    ClearListing();
    PartialDataLine.clear();
    FailSession(ftpeDataTransfer, FtpListingTooLong);
}

std::int32_t TFtp::ReceiveListing()
{
    const std::int32_t n = DataLink->Receive(DataBuffer, 2048);
    // A protected link reports its socket's failures itself (OnFailure).
    if (!DataLink->Protected() && DataSocket->LastError != 0) {
        if (!Aborting)
            FailSession(ftpeDataTransfer);
        return -1;
    }
    if (n <= 0)
        return 0;
    NoteActivity();
    DataBuffer[n] = '\0';
    // Listing text ends at a NUL: the rest of this chunk is dropped.
    const std::size_t length = strnlen(DataBuffer, static_cast<std::size_t>(n));
    if (length == 0)
        return n;
    FBytesTransferred += static_cast<std::int64_t>(length);

    std::string text = std::move(PartialDataLine);
    PartialDataLine.clear();
    text.append(DataBuffer, length);
    std::size_t start = 0;
    std::string line;   // one buffer for the chunk's lines
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            break;
        line.assign(text, start, end - start);
        start = end + 2;
        if (listingLineCount_ >= ListingLineLimit || FBytesTransferred > ListingByteLimit) {
            FailEndlessListing();
            return -1;
        }
        ReportInfo(ftpiProgress, line);
        // One bad line, or a handler that throws, must not end the listing.
        ++listingLineCount_;
        try {
            if (KeepListing)
                ListingLines.Add(line);
            ReportInfo(ftpiListingLine, line);
            std::string name;
            bool isDirectory = false;
            bool named = false;
            if (listMachine_) {
                // Names whole; a link among the folders, as the UNIX rule has it.
                if (std::optional<TMlsdEntry> entry = ParseMlsdLine(line);
                    entry && entry->kind != TMlsdEntry::TKind::Other) {
                    name = std::move(entry->name);
                    isDirectory = entry->kind != TMlsdEntry::TKind::File;
                    named = true;
                }
            } else {
                named = ParseListingEntry(ServerType, line, name, isDirectory);
                if (!named)
                    name.clear();
            }
            if (KeepListing && named)
                (isDirectory ? ListingDirs : ListingFiles).Add(name);
            if (OnListingEntry)
                OnListingEntry(line, name, isDirectory);
        } catch (...) {
        }
        // A handler may have ended the session meanwhile.
        // (A protected link hands over its last bytes after its socket has
        // gone: there the session tells.)
        if (ShutDown || (DataLink->Protected() ? !SessionOpen : DataSocket->SocketHandle == INVALID_SOCKET))
            return -1;
    }
    text.erase(0, start);
    if (text.size() > FtpMaxListingLine) {
        // A line that never ends would make us hold all of it. During an
        // abort the text is only dropped: the close still ends the listing.
        if (!Aborting) {
            FailSession(ftpeDataTransfer);
            return -1;
        }
        text.clear();
    }
    PartialDataLine = std::move(text);
    return n;
}

void TFtp::ListingDataRead(TObject*)
{
    ReceiveListing();
}

void TFtp::ListingDataClosed(TObject*)
{
    // Take everything still waiting before the socket goes: one receive
    // holds 2048 bytes at most.
    // A protected link ends only once its bytes have been taken.
    if (DataLink->OnRead && !DataLink->Protected()) {
        for (;;) {
            const std::int32_t n = ReceiveListing();
            if (n < 0)
                return;   // the listing failed and ended the session
            if (n == 0)
                break;
        }
    }
    DataSocket->Close();
    ListenSocket->Close();
    ReportInfo(ftpiListingReady, "Listing ready");
    // A last line without CR LF is not delivered.
    PartialDataLine.clear();
    if (SaveListing && !LocalFile.empty()) {
        if (!WriteFileAtomic(LocalFile, ListingLines.Text())) {
            const bool fatal = Chained;
            ReportError(ftpeLocalFileWrite);
            if (fatal)
                return;   // the session is over
        }
    }
    ReportInfo(ftpiTransferDone, "Transfer done");
    FinishDataHalf();
}
