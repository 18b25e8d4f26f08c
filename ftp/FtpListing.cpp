#include "ftp/FtpListing.h"

#include <algorithm>
#include <array>
#include <string_view>

std::string PendingVmsLine;

namespace {

constexpr char Blank = ' ';
constexpr std::size_t MaxNameLength = 999;

// The first `count` words of a line by ListingWord's rule, in one pass;
// missing ones are empty.
template <std::size_t count>
std::array<std::string_view, count> Words(const std::string& line)
{
    std::array<std::string_view, count> words{};
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = line.find(Blank, from);
        if (end == std::string::npos)
            break;
        words[i] = std::string_view(line).substr(from, end - from);
        from = line.find_first_not_of(Blank, end);
        if (from == std::string::npos)
            break;
    }
    return words;
}

// line.find("->"), by its rarer second byte: a permissions column such as
// "-rw-r--r--" would stop a search for the first byte six times a line.
std::size_t ArrowAt(std::string_view line)
{
    for (std::size_t gt = line.find('>', 1); gt != std::string_view::npos; gt = line.find('>', gt + 1))
        if (line[gt - 1] == '-')
            return gt - 1;
    return std::string_view::npos;
}

// ListingName's text, in place. Plain loops: the name is short and the
// library's find_last_not_of and rfind cost more than the walk itself.
std::string_view NameAtEnd(std::string_view line)
{
    const std::string_view s = line.substr(0, ArrowAt(line));
    std::size_t end = s.size();
    while (end > 0 && s[end - 1] == Blank)
        --end;
    std::size_t begin = end;
    while (begin > 0 && s[begin - 1] != Blank)
        --begin;
    if (begin == 0)
        return s.substr(0, end);
    return s.substr(begin, std::min(end - begin, MaxNameLength));
}

// Words<2>(line)[1] is not empty: a blank, more text, and a blank after it.
// The words are short: a walk costs less than a library search each.
bool HasSecondWord(std::string_view line)
{
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n && line[i] != Blank)
        ++i;
    while (i < n && line[i] == Blank)
        ++i;
    if (i == n)
        return false;
    while (i < n && line[i] != Blank)
        ++i;
    return i < n;
}

std::string JoinWords(std::string_view a, std::string_view b)
{
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a).append(1, Blank).append(b);
    return joined;
}

bool Contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}


bool UnixListing(TFTPServerType type)
{
    switch (type) {
    case ftpstDefault:
    case ftpstUNIX:
    case ftpstULTRIX:
    case ftpstU5000:
    case ftpstSINTFTPD:
        return true;
    default:
        return false;
    }
}

// A Unix line's verdict, name and kind: what a listing keeps.
bool UnixEntry(const std::string& line, std::string& Name, bool& IsDirectory)
{
    const std::string_view name = NameAtEnd(line);
    if (name.empty())
        return false;
    Name = std::string(name);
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
    return HasSecondWord(line);   // an owner column
}

bool ParseUnix(const std::string& line, std::string& Name, std::string& Size,
               std::string& Date, bool& IsDirectory)
{
    if (!UnixEntry(line, Name, IsDirectory))
        return false;
    const auto words = Words<8>(line);
    // A bracketed rights column stands where the link count and owner would:
    // everything after it sits one column further left.
    const std::size_t shift = words[1].front() == '[' ? 1 : 0;
    Size = words[4 - shift];
    Date = JoinWords(JoinWords(words[5 - shift], words[6 - shift]), words[7 - shift]);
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
    const auto words = Words<4>(line);
    Size = words[1];
    Date = JoinWords(words[2], words[3]);
    return true;
}

bool ParseVm(const std::string& line, std::string& Name, std::string& Size,
             std::string& Date, bool& IsDirectory)
{
    const auto words = Words<8>(line);
    Name = std::string(words[0]) + '.' + std::string(words[1]);
    Size = words[3];
    Date = JoinWords(words[6], words[7]);
    IsDirectory = false;
    return true;
}

bool ParseVmVps(const std::string& line, std::string& Name, std::string& Size,
                std::string& Date, bool& IsDirectory)
{
    if (Contains(line, "=") || Contains(line, "totals:") || Contains(line, " rf trks")
        || Contains(line, "track limit"))
        return false;
    const auto words = Words<8>(line);
    Name = '.' + std::string(words[1]);
    Size = words[2];
    Date = JoinWords(words[7], words[6]);
    IsDirectory = false;
    return true;
}

}   // namespace

std::string ListingWord(const std::string& line, int index)
{
    // Walks the line as it is: a run of blanks ends a word like one blank.
    std::size_t from = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t blank = line.find(Blank, from);
        if (blank == std::string::npos)
            return {};
        from = line.find_first_not_of(Blank, blank);
        if (from == std::string::npos)
            return {};
    }
    const std::size_t end = line.find(Blank, from);
    if (end == std::string::npos)
        return {};
    return line.substr(from, end - from);
}

std::string ListingName(const std::string& line)
{
    // The arrow and the whole link target go, however long the target is.
    return std::string(NameAtEnd(line));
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
    default:   // Unix listings, and server types whose listings are not read
        entry = UnixListing(ServerType) && ParseUnix(line, Name, Size, Date, IsDirectory);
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

bool ParseListingEntry(TFTPServerType ServerType, const std::string& line,
                       std::string& Name, bool& IsDirectory)
{
    if (!UnixListing(ServerType)) {
        std::string size, date;
        return ParseListingLine(ServerType, line, Name, size, date, IsDirectory);
    }
    IsDirectory = false;
    if (UnixEntry(line, Name, IsDirectory))
        return true;
    Name.clear();
    IsDirectory = false;
    return false;
}
