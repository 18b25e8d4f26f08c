/*
 * Gives each download a hidden part file named after its local name and URL, and turns finished
 * ones into files under their real names. PrepareDownload picks the paths and clears leftovers,
 * PlaceCompletedParts syncs and renames, and DiscardPart removes a part that failed. A part's
 * sidecar is dealt with along with it, as its size would be wrong for another file.
 * RenameOldPartFiles has to run before RemoveOrphanedParts, which knows the queue's parts only by
 * their present names and would delete one still under its old name.
 */
#include "app/PartFiles.h"

#include "app/FolderLinks.h"
#include "app/Queue.h"
#include "app/Settings.h"
#include "app/Transfer.h"
#include "ftp/FtpResume.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t NameMax = 255;
const std::string PartSuffix = ".part";
constexpr std::size_t HashDigits = 16;
// ".", then NAME, then ".", the digits and ".part".
constexpr std::size_t PartOverhead = 1 + 1 + HashDigits + 5;

std::string FolderOf(const std::string& path)
{
    // A bare name lies in the current folder, so the result is "." and not an empty path.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The file at path, opened to be synced; -1 (errno set) when it is not a
// plain file of ours.
int OpenPlainFile(const std::string& path)
{
    // O_NONBLOCK: something other than our file at the name is refused
    // below, never waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The check is made on the open descriptor, so it holds for the very file that is synced
    // later, whatever happens to the name meanwhile.
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // A successful fstat sets no errno, so a file of the wrong kind gets EINVAL; the value is
        // saved because close may change errno.
        const int saved = statted ? EINVAL : errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The data of the open file is on the disk, and the file is closed. A file
// system that cannot sync (EINVAL, EROFS, ENOTSUP) keeps its data as well
// as it can anyway.
bool SyncAndClose(int fd)
{
    const bool ok = fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
    // On failure PlaceCompletedParts reports errno, so close must not replace it with its own.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// Best effort: the rename outlives a power loss.
void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

std::string PartFileNameOfHash(const std::string& name, std::uint64_t hash)
{
    if (name.empty())
        return {};
    std::string kept = name;
    // The overhead is 23 bytes, which leaves 232 for the name.
    if (kept.size() > NameMax - PartOverhead) {
        // kept[cut] is the first byte to go. If a two-byte character fills bytes 231 and 232, byte
        // 232 is a continuation byte, cut steps back to 231 and the whole character is dropped.
        std::size_t cut = NameMax - PartOverhead;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
            --cut;
        kept.resize(cut);
    }
    static const char Digits[] = "0123456789abcdef";
    // Filled from the right, lowest four bits first, and always 16 digits wide: a hash of 0x1a
    // ends in "1a" after 14 zeros. IsPartFileName relies on this fixed width.
    std::string hex(HashDigits, '0');
    for (std::size_t i = HashDigits; i-- > 0; hash >>= 4)
        hex[i] = Digits[hash & 0xF];
    return "." + kept + "." + hex + PartSuffix;
}

}  // namespace

std::string PartFileName(const std::string& name, const std::string& url)
{
    return PartFileNameOfHash(name, Fnv1a64(MaskUrlPassword(url)));
}

std::string OldPartFileName(const std::string& name, const std::string& url)
{
    return PartFileNameOfHash(name, Fnv1a64(url));
}

bool IsPartFileName(const std::string& fileName)
{
    const std::size_t n = fileName.size();
    // The name needs at least one byte of its own, so the shortest form, ".a." with 16 digits and
    // ".part", has 24.
    if (n <= PartOverhead || n > NameMax || fileName[0] != '.')
        return false;
    if (fileName.compare(n - PartSuffix.size(), PartSuffix.size(), PartSuffix) != 0)
        return false;
    // Index of the first digit, counted from the end because the name itself may contain dots. For
    // the 24-byte form it is 24 - 5 - 16 = 3, and the dot before it is at 2.
    const std::size_t digits = n - PartSuffix.size() - HashDigits;
    if (fileName[digits - 1] != '.')
        return false;
    return std::all_of(fileName.begin() + static_cast<std::ptrdiff_t>(digits),
                       fileName.begin() + static_cast<std::ptrdiff_t>(digits + HashDigits), IsLowerHex);
}

bool IsPartSidecarName(const std::string& fileName)
{
    const std::string sizeSuffix = ".size";
    const std::size_t n = fileName.size();
    if (n <= sizeSuffix.size() || fileName.compare(n - sizeSuffix.size(), sizeSuffix.size(), sizeSuffix) != 0)
        return false;
    // ".size" and ".part" are equally long, so swapping them lets the one test judge length, dots
    // and digits for both.
    return IsPartFileName(fileName.substr(0, n - sizeSuffix.size()) + PartSuffix);
}

std::pair<std::string, std::string> EntryFolderAndName(const std::string& folder, const std::string& localName)
{
    if (const std::optional<TTreeName> tree = TreeNameOf(localName)) {
        std::string below = folder;
        for (const std::string& sub : tree->folders)
            below = JoinPath(below, sub);
        return {below, tree->name};
    }
    return {folder, PlainFileName(localName)};
}

std::string PartPathFor(const std::string& outDir, const std::string& localName, const std::string& url)
{
    const auto [folder, plain] = EntryFolderAndName(outDir, localName);
    return JoinPath(folder, plain.empty() ? std::string() : PartFileName(plain, url));
}

TDownloadTarget DownloadTargetFor(const std::string& outDir, const std::string& localName, const std::string& url)
{
    const auto [folder, plain] = EntryFolderAndName(outDir, localName);
    if (plain.empty())
        return {JoinPath(folder, ""), JoinPath(folder, "")};
    // finalPath is only the name free at this moment; PlaceCompletedParts searches again when the
    // download is complete.
    return {JoinPath(folder, FreeLocalName(folder, plain)), JoinPath(folder, PartFileName(plain, url))};
}

TDownloadTarget PrepareDownload(const std::string& folder, const std::string& localName, const std::string& url,
                                bool continuing)
{
    TDownloadTarget target = DownloadTargetFor(folder, localName, url);
    // An empty local name leaves a part path that ends in the folder's slash. Its base name is
    // empty, so nothing is removed for it.
    if (!IsPartFileName(BaseNameOf(target.partPath)))
        return target;
    if (!continuing || !IsContinuableFile(target.partPath))
        DiscardPart(target.partPath);   // a link goes, never what it names
    return target;
}

TPlacedFile PlaceCompletedPart(const std::string& partPath, const std::string& localName)
{
    return PlaceCompletedParts({{partPath, localName}}).front();
}

std::vector<TPlacedFile> PlaceCompletedParts(const std::vector<TCompletedPart>& parts)
{
    std::vector<TPlacedFile> placed(parts.size());
    // parts, placed and fds share one index throughout. An fd of -1 marks a part that was never
    // opened, which the sync pass skips.
    std::vector<int> fds(parts.size(), -1);
    // error is passed by value, so callers can hand over errno before the unlinks in DiscardPart
    // change it.
    auto fail = [&](std::size_t i, int error) {
        placed[i].ok = false;
        placed[i].error = error;
        DiscardPart(parts[i].partPath);
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string plain = PlainFileName(parts[i].localName);
        // A provisional path, reported if the part fails before a free name is looked for.
        placed[i].path = JoinPath(FolderOf(parts[i].partPath), plain);
        placed[i].ok = true;
        // The wrong kind of path fails without losing its file, because DiscardPart applies the
        // same name test.
        if (plain.empty() || !IsPartFileName(BaseNameOf(parts[i].partPath))) {
            fail(i, EINVAL);
            continue;
        }
        fds[i] = OpenPlainFile(parts[i].partPath);
        if (fds[i] < 0) {
            fail(i, errno);
            continue;
        }
        // Every file's writeback starts before the first sync waits, so one
        // commit of the file system can carry them all.
        sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Closes every descriptor opened above, whether its sync succeeds or not; a failed sync
    // removes that part alone and the others go on.
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (fds[i] >= 0 && !SyncAndClose(fds[i]))
            fail(i, errno);
    // Only whole files on the disk take their names.
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!placed[i].ok)
            continue;
        const std::string folder = FolderOf(parts[i].partPath);
        std::string name = FreeLocalName(folder, PlainFileName(parts[i].localName));
        bool renamed = false;
        // The rename itself decides whether a name is free. If "a.txt" is taken in the meantime,
        // EEXIST leads to "xa.txt", then "xxa.txt"; any other error ends the loop and fails the
        // part.
        for (;;) {
            placed[i].path = JoinPath(folder, name);
            renamed = RenameNoReplace(parts[i].partPath, placed[i].path);
            if (renamed || errno != EEXIST)
                break;
            // Taken since the search, or by something the search does not
            // see (a folder, a dangling link).
            name = "x" + name;
        }
        if (!renamed) {
            fail(i, errno);
            continue;
        }
        // Only after the rename, when the size is no longer needed; on the failure path
        // DiscardPart removes the sidecar.
        unlink(ResumeSidecarPath(parts[i].partPath).c_str());
        // Each folder is listed once, so ten files placed in one folder cost a single folder sync.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const std::string& folder : folders)
        SyncFolder(folder);
    return placed;
}

void DiscardPart(const std::string& partPath)
{
    if (!IsPartFileName(BaseNameOf(partPath)))
        return;
    // The results are ignored: a part or sidecar that does not exist is no error here.
    unlink(partPath.c_str());
    unlink(ResumeSidecarPath(partPath).c_str());
}

int RenameOldPartFiles(const std::string& folder, const TQueue& queue)
{
    int renamed = 0;
    // An entry is the pair at one index of both lists, so the shorter list sets the limit.
    const int entries = std::min(queue.RemoteList.Count(), queue.LocalList.Count());
    for (int i = 0; i < entries; ++i) {
        const std::string plain = PlainFileName(queue.LocalList[i]);
        if (plain.empty())
            continue;
        const std::string oldPath = JoinPath(folder, OldPartFileName(plain, queue.RemoteList[i]));
        const std::string newPath = JoinPath(folder, PartFileName(plain, queue.RemoteList[i]));
        // Both names are equal when masking leaves the URL unchanged, as with one that has no
        // password; there is nothing to rename then.
        if (oldPath == newPath || !IsContinuableFile(oldPath))
            continue;
        // A file already at the new name wins. The old part stays under a name the queue does not
        // own, so RemoveOrphanedParts can take it.
        if (!RenameNoReplace(oldPath, newPath))
            continue;
        ++renamed;
        // A sidecar at the new name belonged to no part file; a link there
        // is replaced itself, never what it names.
        const std::string oldSidecar = ResumeSidecarPath(oldPath);
        struct stat st {};
        // Without an old sidecar, one at the new name must go, or its size would be taken for that
        // of the part just moved there.
        if (lstat(oldSidecar.c_str(), &st) == 0)
            std::rename(oldSidecar.c_str(), ResumeSidecarPath(newPath).c_str());
        else
            unlink(ResumeSidecarPath(newPath).c_str());
    }
    return renamed;
}

int RemoveOrphanedParts(const std::string& folder, const TQueue& queue)
{
    // Bare file names, not paths, to match what readdir returns; a part and its sidecar are both
    // entered.
    std::unordered_set<std::string> owned;
    const int entries = std::min(queue.RemoteList.Count(), queue.LocalList.Count());
    for (int i = 0; i < entries; ++i) {
        const std::string plain = PlainFileName(queue.LocalList[i]);
        if (!plain.empty()) {
            const std::string part = PartFileName(plain, queue.RemoteList[i]);
            owned.insert(part);
            owned.insert(ResumeSidecarPath(part));
        }
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    // Names are gathered first and deleted afterwards, so the folder does not change while readdir
    // walks it.
    std::vector<std::string> orphans;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if ((IsPartFileName(name) || IsPartSidecarName(name)) && owned.count(name) == 0)
            orphans.push_back(name);
    }
    int removed = 0;
    // The descriptor belongs to dir, so closedir must wait until the deletions are done. Working
    // through it keeps them in the folder that was read, even if its path comes to name another.
    const int fd = dirfd(dir);
    for (const std::string& name : orphans) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}
