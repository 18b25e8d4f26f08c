// The rows of the listing, store, rename and single-command sequences of the
// session state machine.
#include "ftp/Ftp.h"

void TFtp::HandleSequenceReply(const std::string& line)
{
    const char c = line[0];
    switch (ReplyState) {
    // Listings.
    case rsListPwd:
        ListPwdReply(line);
        break;
    case rsListType:
    case rsListFileType:
        ListTypeReply(c);
        break;
    case rsListPort:
    case rsListFilePort:
        PortReply(c);
        break;
    case rsList:
    case rsListFile:
        ListingReply(line);
        break;
    case rsListCheckMlst:
    case rsListCheckCwd:
        ListCheckReply(line);
        break;
    case rsFolderType:
    case rsFolderPort:
    case rsFolder:
        FolderReply(line);
        break;
    case rsListFeat:
        ListFeatReply(line);
        break;

    // Store.
    case rsStorType:
        StorTypeReply(c);
        break;
    case rsStorPort:
        PortReply(c);
        break;
    case rsStor:
        TransferReply(line);
        break;

    // Rename and the single command.
    case rsRnfr:
        RnfrReply(c);
        break;
    case rsRnto:
    case rsCommand:
        CommandReply(c);
        break;

    // rsIdle and every other value: the line is ignored.
    default:
        break;
    }
}

void TFtp::ListPwdReply(const std::string& line)
{
    if (line[0] != '2') {
        FailSession(ftpeCommandFailed);
        return;
    }
    TakeCurrentDirectory(line);
    SendType(AsciiTransfer, rsListType);
}

void TFtp::ListTypeReply(char replyClass)
{
    DataDone = false;
    ControlDone = false;
    TransferTypeReply(replyClass, &TFtp::InstallListingHandlers,
                      ReplyState == rsListType ? rsListPort : rsListFilePort);
}

void TFtp::ListingReply(const std::string& line)
{
    const char c = line[0];
    // During an abort the server follows 426 with a final reply.
    if (c == '1' || (Aborting && line.compare(0, 3, "426") == 0))
        return;   // the data connection or a final reply follows
    if (c == '2') {
        FinalReplyCame();
        SetReplyState(rsIdle);
        return;
    }
    FailSession(ftpeCommandFailed);
}

void TFtp::StorTypeReply(char replyClass)
{
    DataDone = false;
    ControlDone = false;
    StoreWaiting = false;
    // A server that connects at once is met by the store's own accept
    // handler, which waits for STOR.
    TransferTypeReply(replyClass, &TFtp::InstallStoreHandlers, rsStorPort);
}

void TFtp::RnfrReply(char replyClass)
{
    if (replyClass == '3') {
        SendCommand("RNTO " + RenameTarget, rsRnto);
        return;
    }
    // Anything but "3", a 2xx included, leaves nothing to rename.
    ReportInfo(ftpiCommandFailed, "");
    FSuccess = false;
    SetReplyState(rsIdle);
    PostReady();
}

void TFtp::CommandReply(char replyClass)
{
    if (replyClass != '2') {
        ReportInfo(ftpiCommandFailed, "");
        FSuccess = false;
    }
    SetReplyState(rsIdle);
    PostReady();
}
