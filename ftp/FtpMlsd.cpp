// Machine listings: MLSD lines, FEAT's offer, the protocol's time stamps,
// and the folder listing of the component (MLSD or LIST of one folder, where
// a refusal ends the listing and not the session).
#include "ftp/FtpMlsd.h"

#include "ftp/Ftp.h"
#include "ftp/FtpCommandText.h"

#include "platform/StringList.h"

#include <cctype>
#include <ctime>

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}   // namespace

std::optional<TMlsdEntry> ParseMlsdLine(const std::string& line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size())
        return std::nullopt;
    TMlsdEntry entry;
    entry.name = line.substr(blank + 1);
    const std::string facts = line.substr(0, blank);
    bool typed = false;
    std::size_t at = 0;
    while (at < facts.size()) {
        std::size_t end = facts.find(';', at);
        if (end == std::string::npos)
            end = facts.size();
        const std::string fact = facts.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = fact.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Lower(fact.substr(0, eq));
        const std::string value = fact.substr(eq + 1);
        if (key == "type") {
            typed = true;
            const std::string type = Lower(value);
            if (type == "file")
                entry.kind = TMlsdEntry::TKind::File;
            else if (type == "dir")
                entry.kind = TMlsdEntry::TKind::Folder;
            else if (type == "cdir" || type == "pdir")
                return std::nullopt;
            else if (type.find("slink") != std::string::npos || type.find("symlink") != std::string::npos)
                entry.kind = TMlsdEntry::TKind::Link;
            else
                entry.kind = TMlsdEntry::TKind::Other;
        } else if (key == "size" && !value.empty() && value.size() <= 18 &&
                   value.find_first_not_of("0123456789") == std::string::npos) {
            entry.size = std::stoll(value);
        } else if (key == "modify" && SecondsFromFtpTime(value)) {
            entry.modify = value;
        }
    }
    if (!typed)
        return std::nullopt;
    return entry;
}

bool FeatOffersMlsd(const std::string& featReply)
{
    for (const std::string& line : SplitLines(featReply)) {
        // Features stand on lines of their own, after a blank.
        if (line.empty() || line[0] != ' ')
            continue;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        const std::string word = Lower(line.substr(first, 4));
        const char after = line.size() > first + 4 ? line[first + 4] : ' ';
        if ((word == "mlst" || word == "mlsd") && (after == ' ' || after == '\r' || after == ';'))
            return true;
    }
    return false;
}

std::optional<std::int64_t> SecondsFromFtpTime(const std::string& text)
{
    if (text.size() < 14)
        return std::nullopt;
    for (std::size_t i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    if (text.size() > 14) {
        if (text[14] != '.' || text.size() == 15 || text.size() > 24 ||
            text.find_first_not_of("0123456789", 15) != std::string::npos)
            return std::nullopt;
    }
    auto number = [&](std::size_t from, std::size_t length) { return std::stoi(text.substr(from, length)); };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(4, 2) - 1;
    parts.tm_mday = number(6, 2);
    parts.tm_hour = number(8, 2);
    parts.tm_min = number(10, 2);
    parts.tm_sec = number(12, 2);
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    const std::tm asked = parts;
    const std::time_t seconds = timegm(&parts);
    // timegm moves an impossible day (31 April) into the next month.
    if (parts.tm_mday != asked.tm_mday || parts.tm_mon != asked.tm_mon)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

// --- ListURL's FEAT -------------------------------------------------------------

void TFtp::ListFeatReply(const std::string& line)
{
    // A refusal only means no MLSD.
    listMachine_ = line[0] == '2' && FeatOffersMlsd(featReply_);
    featReply_.clear();
    SetReplyState(rsIdle);
    ListAfterFeatures();
}

// --- The folder listing -------------------------------------------------------

void TFtp::ListFolder(bool machine)
{
    if (!BeginOperation(ckListingDone))
        return;
    if (RemoteFileRefused(false))
        return;
    folderMachine_ = machine;
    SendType(AsciiTransfer, rsFolderType);
}

void TFtp::SendFolderCommand()
{
    InstallListingHandlers();
    ClearListing();
    const std::string command = folderMachine_ ? "MLSD" : "LIST";
    SendCommand(RemoteFile.empty() ? command : command + " " + RemoteFile, rsFolder);
}

void TFtp::FolderReply(const std::string& line)
{
    const char c = line[0];
    switch (ReplyState) {
    case rsFolderType:
        DataDone = false;
        ControlDone = false;
        TransferTypeReply(c, &TFtp::InstallListingHandlers, rsFolderPort);
        break;
    case rsFolderPort:
        if (c == '2')
            StartTransferCommand(rsFolderPort);
        else
            FailSession(ftpeCommandFailed);
        break;
    case rsFolder:
        if (c == '1' || (Aborting && line.compare(0, 3, "426") == 0)) {
            // the data connection or a final reply follows
        } else if (c == '2') {
            FinalReplyCame();
            SetReplyState(rsIdle);
        } else {
            // A folder that is not there (any more): this listing fails,
            // the session goes on.
            DataSocket->Close();
            ListenSocket->Close();
            ReportInfo(ftpiCommandFailed, "");
            FSuccess = false;
            SetReplyState(rsIdle);
            PostReady();
        }
        break;
    default:
        break;
    }
}
