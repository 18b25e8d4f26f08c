/*
 * Maps FTP folder links and the names a server lists to local names and folders, and back to links
 * for single files. Names pass through SegmentRefusal before they become part of a local path in
 * FolderLocalName, TreeNameOf or WalkTree. WalkTree then opens or makes the folders one by one
 * below a base, while PlaceStat only looks at what is there. A taken name gets an "x" in front,
 * and HasLocalCopy searches the same series that FreeLocalName produces. Nothing is remembered
 * between calls.
 */
#include "ftp/FtpFolderLinks.h"

#include "ftp/FtpMlsd.h"
#include "ftp/FtpUrlParser.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest name most file systems take.
constexpr std::size_t MaxSegment = 255;

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be negative
// and pass for control characters.
bool HasControl(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The link without fragment and ";type=", ending in "/".
std::string FolderBase(const std::string& url)
{
    std::string base = url.substr(0, url.find('#'));
    // Only a ";type=" in the last segment is a suffix. "/a;type=d" becomes "/a/", but in
    // "/a;type=d/b" a slash follows, so the text belongs to a folder name and stays.
    const std::size_t type = base.rfind(";type=");
    if (type != std::string::npos && base.find('/', type) == std::string::npos)
        base.erase(type);
    if (base.empty() || base.back() != '/')
        base += '/';
    return base;
}

// Everything outside the unreserved characters is escaped, "/" and "%" included, so a name stays
// one segment and is not decoded twice. A space, 0x20, becomes "%20".
std::string Encoded(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Opens each folder relative to the descriptor of the one before, so the folder that was checked
// is the one entered. Only one descriptor is held between steps, and every way out closes it. The
// path is built alongside for the result and the messages. Folders made before a later step fails
// stay.
std::optional<std::string> WalkTree(const std::string& base, const std::vector<std::string>& folders, bool make,
                                    std::string& why)
{
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::string path = base;
    for (const std::string& folder : folders) {
        std::string local;
        // A name that PlainLocalName would shorten is refused too: the folder must be used exactly
        // as given or not at all.
        if (!SegmentRefusal(folder, local).empty() || local != folder) {
            ::close(fd);
            why = "not a plain name";
            return std::nullopt;
        }
        path += "/" + folder;
        // EEXIST is no failure here: the openat below decides whether what exists is a folder that
        // can be entered.
        if (make && ::mkdirat(fd, folder.c_str(), 0755) != 0 && errno != EEXIST) {
            why = path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        // Never through a link: one already there is not ours to follow.
        const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            why = path + ": " + (error == ELOOP ? std::string("a symbolic link") : std::strerror(error));
            return std::nullopt;
        }
        fd = next;
    }
    ::close(fd);
    return path;
}

}   // namespace

// Either ";type=d" or a trailing slash marks a folder; a link that does not parse is never one.
bool IsFolderLink(const std::string& url)
{
    const FtpUrlParts parts = ParseFtpUrl(url);
    if (parts.fault != FtpUrlFault::None)
        return false;
    return parts.type == 'd' || (!parts.path.empty() && parts.path.back() == '/');
}

// Keeps what follows the last backslash, colon or slash, so "C:\dir\a.txt" gives "a.txt". A name
// of dots alone, such as "..", gives an empty string, which callers must treat as no name.
std::string PlainLocalName(const std::string& name)
{
    std::string plain = name;
    const std::size_t cut = plain.find_last_of("\\:/");
    if (cut != std::string::npos)
        plain.erase(0, cut + 1);
    if (!plain.empty() && plain.find_first_not_of('.') == std::string::npos)
        plain.clear();
    return plain;
}

// Trailing slashes are dropped first, so "pub/docs/" gives "docs".
std::string FolderLocalName(const std::string& url)
{
    const FtpUrlParts parts = ParseFtpUrl(url);
    std::string path = parts.path;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    std::string local;
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (SegmentRefusal(last, local).empty())
        return local;
    // The root, or a last segment that is no name: the host.
    std::string host = parts.host;
    // PlainLocalName cuts at the last colon, so without this a host "a:b" would shrink to "b"
    // instead of becoming "a_b".
    for (char& c : host)
        if (c == ':')
            c = '_';
    return SegmentRefusal(host, local).empty() ? local : std::string("folder");
}

// An empty result means accepted, with the name to use in local; otherwise the result is the
// reason and local is empty. An accepted name may still differ from the one given, "a\b.txt"
// becoming "b.txt", so callers that need it unchanged compare the two.
std::string SegmentRefusal(const std::string& name, std::string& local)
{
    local.clear();
    if (name.empty())
        return "an empty name";
    if (name.find('/') != std::string::npos)
        return "a name holding \"/\"";
    if (name.find('\0') != std::string::npos || HasControl(name))
        return "a name holding a control character";
    if (name.size() > MaxSegment)
        return "a name longer than 255 bytes";
    const std::string plain = PlainLocalName(name);
    if (plain.empty() || plain == "." || plain == "..")
        return "no name to save under";
    local = plain;
    return {};
}

// Takes the server's own names, not the local ones, which may have been shortened. A folder
// "/pub;type=d" with the names "a b" and "c" gives "/pub/a%20b/c".
std::string FolderFileUrl(const std::string& folderUrl, const std::vector<std::string>& serverNames)
{
    std::string url = FolderBase(folderUrl);
    for (std::size_t i = 0; i < serverNames.size(); ++i) {
        if (i > 0)
            url += '/';
        url += Encoded(serverNames[i]);
    }
    return url;
}

// The reverse of TreeLocalName: "docs/img/a.png" gives the folders "docs" and "img" and the name
// "a.png". A name without a slash is no tree name. One bad segment refuses the whole, including
// the empty one in "docs//a" or after a trailing slash.
std::optional<TTreeName> TreeNameOf(const std::string& localName)
{
    if (localName.find('/') == std::string::npos)
        return std::nullopt;
    TTreeName tree;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = localName.find('/', at);
        const std::string segment = localName.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        std::string local;
        if (!SegmentRefusal(segment, local).empty() || local != segment)
            return std::nullopt;
        if (slash == std::string::npos) {
            tree.name = segment;
            return tree;
        }
        tree.folders.push_back(segment);
        at = slash + 1;
    }
}

std::string TreeLocalName(const std::vector<std::string>& folders, const std::string& name)
{
    std::string path;
    for (const std::string& folder : folders)
        path += folder + "/";
    return path + name;
}

// If "a.txt" and "xa.txt" exist, the result is "xxa.txt".
std::string FreeLocalName(const std::string& folder, std::string name)
{
    while (FileExists(folder + "/" + name))
        name = "x" + name;
    return name;
}

namespace {

// Uses lstat at every step, so a link is seen itself and not its target. A missing folder means
// the place is free, since nothing can lie below it. When the result is File, st describes that
// file, which HasLocalCopy relies on; why is filled only for Barred.
TLocalPlace PlaceStat(const std::string& base, const std::vector<std::string>& folders, const std::string& name,
                      struct stat& st, std::string& why)
{
    std::string path = base;
    for (const std::string& folder : folders) {
        path += "/" + folder;
        if (lstat(path.c_str(), &st) != 0)
            return TLocalPlace::Free;
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
            why = S_ISLNK(st.st_mode) ? "a symbolic link" : "no folder";
            return TLocalPlace::Barred;
        }
    }
    path += "/" + name;
    if (lstat(path.c_str(), &st) != 0)
        return TLocalPlace::Free;
    if (S_ISLNK(st.st_mode)) {
        why = "a symbolic link";
        return TLocalPlace::Barred;
    }
    // Free means that no regular file is there, not that the name is unused: a folder of that name
    // gives Free as well.
    return S_ISREG(st.st_mode) ? TLocalPlace::File : TLocalPlace::Free;
}

}   // namespace

TLocalPlace LocalPlaceOf(const std::string& base, const std::vector<std::string>& folders, const std::string& name,
                         std::string& why)
{
    struct stat st {};
    return PlaceStat(base, folders, name, st, why);
}

// Tries "a", "xa", "xxa" and so on, and stops at the first name that is no regular file, so a copy
// beyond a gap is not found. Without a time, equal size is enough; with one, the whole seconds
// must match too.
bool HasLocalCopy(const std::string& base, const std::vector<std::string>& folders, const std::string& file,
                  std::int64_t size, std::optional<std::int64_t> seconds)
{
    std::string name = file;
    struct stat st {};
    std::string why;
    while (name.size() <= 255 && PlaceStat(base, folders, name, st, why) == TLocalPlace::File) {
        if (st.st_size == size && (!seconds || static_cast<std::int64_t>(st.st_mtime) == *seconds))
            return true;
        name = "x" + name;
    }
    return false;
}

std::optional<std::string> MakeTreeFolders(const std::string& base, const std::vector<std::string>& folders,
                                           std::string& why)
{
    return WalkTree(base, folders, true, why);
}

// A missing folder and a refused one look alike to the caller, because the reason is dropped.
std::optional<std::string> ExistingTreeFolder(const std::string& base, const std::vector<std::string>& folders)
{
    std::string why;
    return WalkTree(base, folders, false, why);
}

// A time that cannot be read leaves the file as it is. Otherwise the modification time becomes the
// server's, which is what lets HasLocalCopy recognise the file later. The access time is set to
// the same value.
void GiveServerTime(const std::string& path, const std::string& ftpTime)
{
    const std::optional<std::int64_t> seconds = SecondsFromFtpTime(ftpTime);
    if (!seconds)
        return;
    const struct timespec times[2] = {{static_cast<time_t>(*seconds), 0}, {static_cast<time_t>(*seconds), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
