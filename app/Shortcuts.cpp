/*
 * Checks links and writes each as a shortcut file for the watch-folder scan to read.
 * AddLinksToFolder runs LinkRefusal over the whole list before the first WriteShortcut, so one
 * refused link leaves the folder untouched. WriteShortcut fills a temporary file and renames it to
 * a free name, so the scan never meets one of its shortcuts half written; IsShortcutTempName
 * recognises the temporary names.
 */
#include "app/Shortcuts.h"

#include "app/FolderLinks.h"
#include "app/Settings.h"
#include "app/Transfer.h"
#include "ftp/FtpCommandText.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The scan reads a shortcut's value through a 1024-byte buffer.
constexpr std::size_t MaxLinkLength = 1023;
// Room for " (NNN).URL" within a file name of 255 bytes.
constexpr std::size_t MaxBaseLength = 200;
constexpr int MaxCopies = 999;

const char TempPrefix[] = ".tavro-link-";
const char TempSuffix[] = ".tmp";

// Cut to at most max bytes, never inside a UTF-8 sequence.
std::string CutName(std::string name, std::size_t max)
{
    if (name.size() <= max)
        return name;
    // name[end] is the first byte to go. If it continues a character, end moves back to that
    // character's first byte: with a two-byte character at 199 and 200 and max 200, the name is
    // cut to 199 bytes.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    name.erase(end);
    return name;
}

std::string ShortcutName(const std::string& base, int copy)
{
    return copy == 1 ? base + ".URL" : base + " (" + std::to_string(copy) + ").URL";
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take only a part of the data, so the loop goes on from done; a signal before
        // the first byte is no failure.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string LinkRefusal(const std::string& url)
{
    if (url.size() > MaxLinkLength)
        return "The link is longer than 1023 characters";
    // A line end would end the shortcut's value early.
    if (HasControlCharacter(url))
        return "The link holds a control character";
    // A folder link (";type=d", or a path ending in "/") is listed.
    const FtpUrlFault fault = FtpUrlFaultFor(ParseFtpUrl(url), IsFolderLink(url));
    switch (fault) {
    case FtpUrlFault::None: break;
    case FtpUrlFault::NotFtp: return "Not an ftp:// link";
    case FtpUrlFault::NoPath: return "The link names no file after the host";
    case FtpUrlFault::NoServer: return "The link names no host";
    default: return FtpUrlFaultText(fault);
    }
    // The scan reads a value with its blanks trimmed: it would queue
    // another link than the one given.
    if (url.back() == ' ' || url.back() == '\t')
        return "The link ends in a blank";
    // "..", "%2e%2e": nothing to save the download under.
    if (QueueLocalNameOf(url).empty())
        return "The link gives no file name";
    return {};
}

std::string LinkRefusedLine(const std::string& url, const std::string& why)
{
    return "Link refused: " + MaskFtpUrlPassword(url) + ": " + why;
}

TShortcutWritten WriteShortcut(const std::string& folder, const std::string& url)
{
    TShortcutWritten result;
    // Clears path, so a result holds either a path or an error.
    auto fail = [&](const std::string& what) {
        result.path.clear();
        result.error = "Cannot write a shortcut into " + folder + ": " + what;
        return result;
    };
    // In the same folder, so the later rename stays within one file system. The name does not
    // match "*.URL", which keeps it out of the scan.
    std::string temp = JoinPath(folder, std::string(TempPrefix) + "XXXXXX" + TempSuffix);
    // mkostemps makes the file new with mode 0600.
    const int fd = ::mkostemps(temp.data(), static_cast<int>(std::strlen(TempSuffix)), O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    const std::string text = "[InternetShortcut]\r\nURL=" + url + "\r\n";
    // The text is synced before the rename, so the final name does not appear ahead of its content
    // after a crash.
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // close and unlink can overwrite errno.
    const int writeErrno = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return fail(std::strerror(written ? errno : writeErrno));
    }
    std::string base = CutName(QueueLocalNameOf(url), MaxBaseLength);
    // LinkRefusal turns such links away, but WriteShortcut can be called without it.
    if (base.empty())
        base = "link";
    for (int copy = 1; copy <= MaxCopies; ++copy) {
        const std::string path = JoinPath(folder, ShortcutName(base, copy));
        // An existing file is never replaced: with "a.URL" taken, "a (2).URL" is tried next. An
        // error other than EEXIST would meet each further name too, so it ends the loop.
        if (RenameNoReplace(temp, path)) {
            result.path = path;
            return result;
        }
        if (errno != EEXIST)
            break;
    }
    const int renameErrno = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(renameErrno));
}

bool IsShortcutTempName(const std::string& name)
{
    const std::size_t prefix = std::strlen(TempPrefix), suffix = std::strlen(TempSuffix);
    // Six is the length of the part mkostemps fills in, so a name has 12 + 6 + 4 = 22 bytes. The
    // size test comes first and keeps the subtraction below from wrapping on a short name.
    return name.size() == prefix + 6 + suffix && name.compare(0, prefix, TempPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, TempSuffix) == 0;
}

TLinksAdded AddLinksToFolder(const std::string& folder, const std::vector<std::string>& urls)
{
    TLinksAdded added;
    for (const std::string& url : urls)
        if (const std::string why = LinkRefusal(url); !why.empty())
            added.problems.push_back(LinkRefusedLine(url, why));
    // Every refused link has its line by now, so the user sees all of them at once.
    if (!added.problems.empty()) {
        added.refused = true;
        return added;
    }
    for (const std::string& url : urls) {
        TShortcutWritten one = WriteShortcut(folder, url);
        if (!one.error.empty()) {
            added.problems.push_back(one.error);
            // The same folder refuses the rest alike.
            break;
        }
        // Shortcuts written before a failure stay in the folder and in this list, so written and
        // problems can both be filled.
        added.written.push_back(one.path);
    }
    return added;
}
