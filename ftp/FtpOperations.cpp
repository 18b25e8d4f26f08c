// Entry operations on a logged-in session: listings, store, rename and a
// single command. Each sends the first command of its sequence; the session
// state machine does the rest and the ready message ends it.
#include "ftp/Ftp.h"
#include "ftp/FtpCommandText.h"

bool TFtp::MayStartOperation()
{
    if (!SessionOpen) {
        ReportInfo(ftpiDisconnected, "");
        return false;
    }
    if (FBusy) {
        ReportInfo(ftpiBusy, "");
        return false;
    }
    return true;
}

bool TFtp::BeginOperation(TCompletionKind kind)
{
    FSuccess = true;
    if (!MayStartOperation())
        return false;
    CompletionKind = kind;
    FLastFtpError = ftpeNone;
    FBusy = true;
    checkEmptyListing_ = false;
    DataDone = false;
    ControlDone = false;
    AnnouncedSize.reset();
    return true;
}

bool TFtp::RemoteFileRefused(bool fileNeeded)
{
    if ((!fileNeeded || !RemoteFile.empty()) && !HasControlCharacter(RemoteFile))
        return false;
    ReportError(ftpeNoRemoteFile);
    PostReady();
    return true;
}

void TFtp::ListDirectory()
{
    if (!BeginOperation(ckListingDone))
        return;
    SendCommand("PWD", rsListPwd);
}

void TFtp::ListFile()
{
    if (!BeginOperation(ckListingDone))
        return;
    if (RemoteFileRefused(false))
        return;
    SendType(AsciiTransfer, rsListFileType);
}

void TFtp::StoreFile()
{
    if (!BeginOperation(ckFileStored))
        return;
    if (RemoteFileRefused(true))
        return;
    // A retrieve that never reached its end leaves its file to remove; the
    // store's own file is never removed.
    DiscardIncompleteFile();
    if (LocalFile.empty() || !LocalFileHandle.Reset(LocalFile)) {
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    FileOpen = true;
    SendType(TransferMode, rsStorType);
}

void TFtp::RenameFile(const std::string& newName)
{
    if (!BeginOperation(ckFileRenamed))
        return;
    if (RemoteFileRefused(true))
        return;
    if (newName.empty() || HasControlCharacter(newName)) {
        ReportError(ftpeCommandFailed);
        PostReady();
        return;
    }
    RenameTarget = newName;
    SendCommand("RNFR " + RemoteFile, rsRnfr);
}

void TFtp::SendFtpCommand(const std::string& command, TCompletionKind kind)
{
    if (!BeginOperation(kind))
        return;
    if (command.empty() || HasControlCharacter(command)) {
        ReportError(ftpeCommandFailed);
        PostReady();
        return;
    }
    SendCommand(command, rsCommand);
}
