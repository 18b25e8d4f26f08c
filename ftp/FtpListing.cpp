#include "ftp/FtpListing.h"

std::string PendingVmsLine;

namespace {

constexpr char Blank = ' ';
constexpr std::size_t MaxNameLength = 999;

bool Contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}

std::string JoinWords(const std::string& a, const std::string& b)
{
    return a + Blank + b;
}

bool ParseUnix(const std::string& line, std::string& Name, std::string& Size,
               std::string& Date, bool& IsDirectory)
{
    Name = ListingName(line);
    if (Name.empty())
        return false;
    switch (line.front()) {   // not empty: a name was found
    case '-':
    case 'f':
        IsDirectory = false;
        break;
    case 'd':
    case 'l':
        IsDirectory = true;
        break;
    default:   // "total" lines, device entries and the like
        return false;
    }
    const std::string owner = ListingWord(line, 1);
    if (owner.empty())
        return false;
    // A bracketed rights column stands where the link count and owner would:
    // everything after it sits one column further left.
    const int shift = owner.front() == '[' ? 1 : 0;
    Size = ListingWord(line, 4 - shift);
    Date = JoinWords(JoinWords(ListingWord(line, 5 - shift), ListingWord(line, 6 - shift)),
                     ListingWord(line, 7 - shift));
    return true;
}

bool ParseVms(const std::string& received, std::string& Name, std::string& Size,
              std::string& Date, bool& IsDirectory)
{
    std::string line = received;
    if (!PendingVmsLine.empty()) {
        // The rest of a wrapped name comes on an indented line. Any other
        // line (a header, a summary, the next entry) ends the wait, so a
        // stale name is never glued to text that does not belong to it.
        if (received.starts_with(Blank))
            line = PendingVmsLine + received;
        PendingVmsLine.clear();
    }
    if (!Contains(line, ";"))   // header and summary lines
        return false;
    Name = ListingWord(line, 0);
    if (Name.empty()) {
        // Only a bare name (no blank at all) waits for its details; keeping
        // just that one line bounds what the parser holds between calls.
        if (line.find(Blank) == std::string::npos)
            PendingVmsLine = line;
        return false;
    }
    // The version number goes; a word without one leaves nothing.
    const std::size_t version = Name.find(';');
    Name.erase(version == std::string::npos ? 0 : version);
    const std::size_t dir = Name.find(".DIR");
    IsDirectory = dir != std::string::npos;
    if (IsDirectory)
        Name.erase(dir);
    if (Name.empty())
        return false;   // an entry needs a name
    Size = ListingWord(line, 1);
    Date = JoinWords(ListingWord(line, 2), ListingWord(line, 3));
    return true;
}

bool ParseVm(const std::string& line, std::string& Name, std::string& Size,
             std::string& Date, bool& IsDirectory)
{
    Name = ListingWord(line, 0) + '.' + ListingWord(line, 1);
    Size = ListingWord(line, 3);
    Date = JoinWords(ListingWord(line, 6), ListingWord(line, 7));
    IsDirectory = false;
    return true;
}

bool ParseVmVps(const std::string& line, std::string& Name, std::string& Size,
                std::string& Date, bool& IsDirectory)
{
    if (Contains(line, "=") || Contains(line, "totals:") || Contains(line, " rf trks")
        || Contains(line, "track limit"))
        return false;
    Name = '.' + ListingWord(line, 1);
    Size = ListingWord(line, 2);
    Date = JoinWords(ListingWord(line, 7), ListingWord(line, 6));
    IsDirectory = false;
    return true;
}

}   // namespace

std::string ListingWord(const std::string& line, int index)
{
    std::string s;
    s.reserve(line.size());
    for (char c : line) {
        if (c == Blank && !s.empty() && s.back() == Blank)
            continue;
        s.push_back(c);
    }
    std::size_t from = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t blank = s.find(Blank, from);
        if (blank == std::string::npos)
            return {};
        from = blank + 1;
    }
    const std::size_t end = s.find(Blank, from);
    if (end == std::string::npos)
        return {};
    return s.substr(from, end - from);
}

std::string ListingName(const std::string& line)
{
    // The arrow and the whole link target go, however long the target is.
    std::string s = line.substr(0, line.find("->"));
    const std::size_t last = s.find_last_not_of(Blank);
    if (last == std::string::npos)
        return {};
    s.erase(last + 1);
    const std::size_t blank = s.rfind(Blank);
    if (blank == std::string::npos)
        return s;
    return s.substr(blank + 1, MaxNameLength);
}

bool ParseListingLine(TFTPServerType ServerType, const std::string& line,
                      std::string& Name, std::string& Size, std::string& Date,
                      bool& IsDirectory)
{
    Name.clear();
    Size.clear();
    Date.clear();
    IsDirectory = false;
    bool entry = false;
    switch (ServerType) {
    case ftpstDefault:
    case ftpstUNIX:
    case ftpstULTRIX:
    case ftpstU5000:
    case ftpstSINTFTPD:
        entry = ParseUnix(line, Name, Size, Date, IsDirectory);
        break;
    case ftpstVmsMultinet:
    case ftpstVmsUcx:
        entry = ParseVms(line, Name, Size, Date, IsDirectory);
        break;
    case ftpstVM:
        entry = ParseVm(line, Name, Size, Date, IsDirectory);
        break;
    case ftpstVMVPS:
        entry = ParseVmVps(line, Name, Size, Date, IsDirectory);
        break;
    default:   // server types whose listings are not read
        break;
    }
    if (!entry) {
        Name.clear();
        Size.clear();
        Date.clear();
        IsDirectory = false;
    }
    return entry;
}
