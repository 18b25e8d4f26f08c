// The retrieve: RetrieveFile opens the local file and sends TYPE; SIZE, MDTM
// and REST (a continued file, FtpResume.h) come before the data connection
// and RETR; the preliminary reply to RETR announces the size.
#include "ftp/Ftp.h"
#include "ftp/FtpReplies.h"
#include "ftp/FtpResume.h"

#include "platform/Files.h"

void TFtp::RetrieveFile()
{
    FSuccess = true;
    if (!MayStartOperation())
        return;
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
