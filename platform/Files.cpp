/*
 * Offers Windows-style file services on top of POSIX calls: wildcard searches, tests, deletion,
 * folder creation, whole-file reads, replacing writes and a buffered untyped file. A search lives
 * in a SearchState that FindFirst stores in the caller's record, FindNext advances and FindClose
 * drops. WriteFileAtomic fills a temporary file beside the target and renames it into place.
 * TUntypedFile uses the one buffer collected_ as read-ahead or for collecting small writes,
 * depending on how the file was opened; every open therefore calls Close first, which flushes and
 * resets both uses.
 */
#include "platform/Files.h"

#include "platform/StringList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows error codes, as FindFirst and FindNext return them.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorNoMoreFiles = 18;

// One running folder search. The destructor closes the stream, so dropping the last reference to
// the state is all it takes to end the search.
struct SearchState {
    DIR* dir = nullptr;
    std::string folder;
    std::string mask;
    int attr = 0;
    ~SearchState()
    {
        if (dir)
            closedir(dir);
    }
};

// Splits a case-fold key (see CaseFoldKey) back into its tokens, one per
// character, so that "?" can match exactly one of them.
std::vector<std::string_view> Tokens(const std::string& key)
{
    std::vector<std::string_view> tokens;
    tokens.reserve(key.size());
    for (std::size_t i = 0; i < key.size();) {
        const auto b = static_cast<unsigned char>(key[i]);
        std::size_t len = 1;
        // 0xFF is no UTF-8 lead byte; here it opens a two-byte token. It has to be tested first
        // because it would also pass the 0xF0 test and take four bytes.
        if (b == 0xFF)
            len = 2;
        else if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        // A sequence cut short by the end of the key gives a shorter token instead of a view past
        // the string: with 0xE2 as the last byte, len drops from 3 to 1.
        if (i + len > key.size())
            len = key.size() - i;
        tokens.emplace_back(key.data() + i, len);
        i += len;
    }
    return tokens;
}

// Derives Windows attributes from the mode and the name. Read-only looks at the owner's write bit
// alone, not at whether this process may write.
int AttributesOf(const std::string& name, const struct stat& st)
{
    int attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return attr;
}

// stat, or lstat for a link that leads nowhere (it is still an entry).
bool StatEntry(const std::string& path, struct stat& st)
{
    return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

// Reads on from the stream's position until an entry passes the name, stat and attribute tests.
// rec is written only on a match, so after the last entry it still holds the one before.
int NextMatch(SearchState& s, TSearchRec& rec)
{
    constexpr int kSpecial = faHidden | faSysFile | faDirectory;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(s.dir);
        if (!e)
            return kErrorNoMoreFiles;
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !MatchesMask(name, s.mask))
            continue;
        struct stat st {};
        if (!StatEntry(s.folder + "/" + name, st))
            continue;   // gone since the folder was read
        const int attr = AttributesOf(name, st);
        // The requested attributes permit, they do not demand: an entry is dropped only for a
        // special bit the caller did not ask for. With attr = faDirectory, plain files still come
        // through beside the folders, but a dot file does not. Read-only is no special bit and
        // never excludes an entry.
        if ((attr & kSpecial & ~s.attr) != 0)
            continue;
        rec.Name = name;
        rec.Attr = attr;
        rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
        return 0;
    }
}

// Appends until read reports the end instead of relying on a size, so a file that grows meanwhile
// is still read to its end. On failure data keeps what was read so far.
bool ReadAll(int fd, std::string& data)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        data.append(buf, static_cast<std::size_t>(n));
    }
}

// written is kept up to date on failure too, so that BlockWrite can report a partly written block.
bool WriteAll(int fd, const char* p, std::size_t count, std::size_t& written)
{
    written = 0;
    while (written < count) {
        const ssize_t n = write(fd, p + written, count - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress without an error would loop forever, and write sets no errno for it, so one
        // is supplied.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens without blocking (a FIFO must not stall the loop), then makes the
// descriptor blocking again for plain reads and writes.
int OpenNoStall(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// "/x/a" gives "/x", "/a" gives "/" and "a" gives ".", so the result can be joined with "/" and a
// name in each case.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

bool MatchesMask(const std::string& name, const std::string& mask)
{
    // Windows lets "*.*" stand for every name, with or without a dot.
    if (mask == "*.*" || mask == "*")
        return true;
    const std::string nameKey = CaseFoldKey(name);
    const std::string maskKey = CaseFoldKey(mask);
    const auto n = Tokens(nameKey);
    const auto m = Tokens(maskKey);
    // Greedy matching with one back-track point: linear in practice, never
    // exponential, whatever the mask holds.
    std::size_t ni = 0, mi = 0, starM = std::string::npos, starN = 0;
    while (ni < n.size()) {
        // A "*" in the mask is kept out of the literal comparison, or a name that itself holds "*"
        // would use it up as an ordinary character.
        if (mi < m.size() && (m[mi] == "?" || (m[mi] != "*" && m[mi] == n[ni]))) {
            ++ni;
            ++mi;
        } else if (mi < m.size() && m[mi] == "*") {
            starM = mi++;
            starN = ni;
        } else if (starM != std::string::npos) {
            // Mismatch after a star: the star takes one more character and matching resumes behind
            // it. For mask "*ab" and name "aab", "b" fails against the second "a", so ni goes back
            // to starN = 1 and mi to 1, and "ab" then matches.
            mi = starM + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over may stand for nothing, so "a*" matches "a"; any other token left means the
    // name was too short.
    while (mi < m.size() && m[mi] == "*")
        ++mi;
    return mi == m.size();
}

int FindFirst(const std::string& pattern, int attr, TSearchRec& rec)
{
    FindClose(rec);
    const auto slash = pattern.find_last_of('/');
    auto state = std::make_shared<SearchState>();
    state->folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
    state->mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    state->attr = attr;
    if (state->mask.empty())
        return kErrorFileNotFound;
    state->dir = opendir(state->folder.c_str());
    if (!state->dir)
        return kErrorPathNotFound;
    const int rc = NextMatch(*state, rec);
    // An empty result is "file not found" on the first call; "no more files" is left to FindNext.
    if (rc != 0)
        return rc == kErrorNoMoreFiles ? kErrorFileNotFound : rc;
    rec.handle = state;
    return 0;
}

int FindNext(TSearchRec& rec)
{
    auto* state = static_cast<SearchState*>(rec.handle.get());
    if (!state)
        return kErrorNoMoreFiles;
    return NextMatch(*state, rec);
}

void FindClose(TSearchRec& rec)
{
    rec.handle.reset();
}

// stat follows links: a link to a regular file counts, a dangling one does not, and neither do
// folders, FIFOs or devices.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The checks look at a link's target where there is one, so a link to a folder is refused with
// EISDIR, while unlink removes just the link and leaves its target alone.
bool DeleteFile(const std::string& path)
{
    struct stat st {};
    if (path.empty() || !StatEntry(path, st))
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Root may unlink anything; the refusal of a read-only file is ours.
    if ((st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return false;
    }
    return unlink(path.c_str()) == 0;
}

// Creates missing parents first by calling itself: for "/a/b/c" with only "/a" present, the inner
// call makes "/a/b" and mkdir then adds "c". Each folder made gets the same mode, less the umask.
bool ForceDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    if (DirectoryExists(path))
        return true;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash), mode))
        return false;
    if (mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // Someone else may have made the folder since the test above, which is as good as making it
    // here; a file of that name is not.
    return errno == EEXIST && DirectoryExists(p);
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error is final, such as EEXIST for a taken name. Only a missing feature leads on
    // to the link fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: link refuses a taken name as well.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    // The new name exists before the old one goes, so the file is reachable at every moment.
    unlink(from.c_str());
    return true;
}

namespace {

// fixedMode < 0: a new file gets the usual mode less the umask and an
// existing one keeps its own.
bool WriteAtomically(const std::string& path, const std::string& data, int fixedMode)
{
    struct stat st {};
    mode_t mode = 0666;   // a new file gets the usual mode, less the umask
    bool keepMode = false;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // A read-only file is not replaced, as Windows would not open it.
        if ((st.st_mode & S_IWUSR) == 0) {
            errno = EACCES;
            return false;
        }
        mode = st.st_mode & 07777;
        keepMode = true;
    }
    // A mode given by the caller wins over the one of the file being replaced, but the read-only
    // refusal above still applies.
    if (fixedMode >= 0) {
        mode = static_cast<mode_t>(fixedMode);
        keepMode = true;
    }
    const std::string folder = FolderOf(path);
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    // Only needs to make clashes unlikely; O_EXCL makes them harmless.
    static std::minstd_rand rng(static_cast<unsigned>(getpid()) ^
                                static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The temporary file sits in the target's own folder because rename cannot cross file
        // systems.
        tmp = folder + "/." + base + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000000);
        // When an exact mode is wanted, the file starts out as 0600 and gets that mode from fchmod
        // after the data is in. Passing it to open would let the umask strip bits from it.
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keepMode ? 0600 : mode);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return false;
    }
    if (fd < 0)
        return false;
    std::size_t written = 0;
    bool ok = WriteAll(fd, data.data(), data.size(), written);
    if (ok && keepMode)
        ok = fchmod(fd, mode) == 0;
    if (ok)
        ok = fsync(fd) == 0;
    // close and unlink may overwrite errno, so the first failure is put aside and restored for the
    // caller.
    int saved = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The data is on disk before the rename, so the name always leads to a
    // whole file, the old one or the new one.
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    const int err = ok ? errno : saved;
    unlink(tmp.c_str());
    errno = err;
    return false;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& data)
{
    return WriteAtomically(path, data, -1);
}

// The mask also keeps the value from turning negative, which WriteAtomically would take to mean
// that no mode was given.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode)
{
    return WriteAtomically(path, data, static_cast<int>(mode & 07777));
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    return ReadWholeFile(path, data, -1);
}

// A negative maxBytes means no limit. Whenever the result is false, data is empty and errno holds
// the reason, not a leftover of close.
bool ReadWholeFile(const std::string& path, std::string& data, std::int64_t maxBytes)
{
    data.clear();
    const int fd = OpenNoStall(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ok = false;
    }
    if (ok && maxBytes >= 0 && st.st_size > maxBytes) {
        errno = EFBIG;
        ok = false;
    }
    if (ok) {
        data.reserve(static_cast<std::size_t>(st.st_size));
        ok = ReadAll(fd, data);
        // The size from fstat is only a first check; the file may have grown before the last read,
        // so the bytes actually received are measured again.
        if (ok && maxBytes >= 0 && static_cast<std::int64_t>(data.size()) > maxBytes) {
            errno = EFBIG;
            ok = false;
        }
    }
    const int saved = errno;
    close(fd);
    if (!ok) {
        data.clear();
        errno = saved;
    }
    return ok;
}

// The result of the last flush is lost here; a caller that needs it calls Close first.
TUntypedFile::~TUntypedFile()
{
    Close();
}

// Empties an existing file and follows links, unlike RewriteNew, which insists on a name not yet
// taken, and OpenToContinue, which keeps the content.
bool TUntypedFile::Rewrite(const std::string& path)
{
    Close();
    fd_ = OpenNoStall(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    errno_ = fd_ < 0 ? errno : 0;
    writing_ = fd_ >= 0;
    path_ = path;
    return fd_ >= 0;
}

bool TUntypedFile::RewriteNew(const std::string& path)
{
    Close();
    // O_EXCL with O_CREAT never follows a symbolic link at the name.
    fd_ = OpenNoStall(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    errno_ = fd_ < 0 ? errno : 0;
    writing_ = fd_ >= 0;
    path_ = path;
    return fd_ >= 0;
}

// Opens for appending and creates the file if it is missing. The offset moves to the end, so later
// writes follow the bytes already there.
bool TUntypedFile::OpenToContinue(const std::string& path)
{
    Close();
    fd_ = OpenNoStall(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    errno_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) {
        struct stat st {};
        // A second name (a hard link) could be another file's: not ours.
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            errno_ = EINVAL;
            close(fd_);
            fd_ = -1;
        } else if (lseek(fd_, 0, SEEK_END) < 0) {
            errno_ = errno;
            close(fd_);
            fd_ = -1;
        }
    }
    writing_ = fd_ >= 0;
    path_ = path;
    return fd_ >= 0;
}

bool TUntypedFile::TruncateToStart()
{
    if (!writing_) {
        errno_ = EBADF;
        return false;
    }
    // Collected bytes belong to the content being dropped; left in place, they would be flushed
    // into the new content.
    collectedLen_ = 0;
    // ftruncate does not move the offset. Without the lseek, the next write would land at the old
    // position and leave a gap of zeros before it.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) < 0) {
        errno_ = errno;
        return false;
    }
    return true;
}

bool TUntypedFile::Reset(const std::string& path)
{
    Close();
    fd_ = OpenNoStall(path, O_RDONLY);
    errno_ = fd_ < 0 ? errno : 0;
    writing_ = false;
    if (fd_ >= 0) {
        struct stat st {};
        // A folder opens for reading without complaint and would fail only at the first read, so
        // it is refused here.
        if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd_);
            fd_ = -1;
            errno_ = EISDIR;
        }
    }
    path_ = path;
    return fd_ >= 0;
}

// Returns the bytes delivered, which is less than count at the end of the file. An error after
// some bytes also gives a short count, with errno_ set; -1 means that nothing was delivered.
std::int64_t TUntypedFile::BlockRead(void* buffer, std::int64_t count)
{
    if (fd_ < 0 || count < 0 || (count > 0 && !buffer)) {
        errno_ = fd_ < 0 ? EBADF : EINVAL;
        return -1;
    }
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(count - done);
        // Bytes read ahead come before anything new from the kernel, which keeps file order. With
        // 100 left and 2048 wanted, this round copies 100 and the next one reads for the other
        // 1948.
        if (aheadBegin_ < aheadEnd_) {
            const std::size_t n = std::min(want, aheadEnd_ - aheadBegin_);
            std::memcpy(p + done, collected_.get() + aheadBegin_, n);
            aheadBegin_ += n;
            done += static_cast<std::int64_t>(n);
            continue;
        }
        // A store asks for 2048 bytes at a time: one kernel read serves 32
        // of them. Large requests need no copy.
        const bool direct = want >= kReadAhead;
        if (!direct && !collected_)
            collected_ = platform::NewPageBuffer(kReadAhead);
        const ssize_t n = direct ? read(fd_, p + done, want) : read(fd_, collected_.get(), kReadAhead);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errno_ = errno;
            return done > 0 ? done : -1;
        }
        if (n == 0)
            break;
        if (direct) {
            done += n;
        } else {
            aheadBegin_ = 0;
            aheadEnd_ = static_cast<std::size_t>(n);
        }
    }
    return done;
}

std::int64_t TUntypedFile::BlockWrite(const void* buffer, std::int64_t count)
{
    if (!writing_ || count < 0 || (count > 0 && !buffer)) {
        errno_ = !writing_ ? EBADF : EINVAL;
        return -1;
    }
    const auto n = static_cast<std::size_t>(count);
    // Flushing first keeps the bytes in order. A block of kWriteCollect or more bypasses the
    // buffer below, and any collected byte then pushes the sum over the limit, so the buffer is
    // empty by that point.
    if (collectedLen_ + n > kWriteCollect && !flush())
        return -1;
    if (n < kWriteCollect) {
        if (!collected_)
            collected_ = platform::NewPageBuffer(kWriteCollect);
        std::memcpy(collected_.get() + collectedLen_, buffer, n);
        collectedLen_ += n;
        // The block counts as written although it is only in memory; a failure to store it shows
        // up at a later BlockWrite or at Close.
        return count;
    }
    std::size_t written = 0;
    if (!WriteAll(fd_, static_cast<const char*>(buffer), n, written)) {
        errno_ = errno;
        return written > 0 ? static_cast<std::int64_t>(written) : -1;
    }
    return static_cast<std::int64_t>(written);
}

bool TUntypedFile::flush()
{
    if (collectedLen_ == 0)
        return true;
    std::size_t written = 0;
    const bool ok = WriteAll(fd_, collected_.get(), collectedLen_, written);
    if (!ok)
        errno_ = errno;
    // Bytes that could not be written are not kept for another try: the
    // file already has a gap, and the caller treats it as failed.
    collectedLen_ = 0;
    return ok;
}

// Includes bytes still waiting in memory: 1000 on disk and 24 collected give 1024.
std::int64_t TUntypedFile::Size() const
{
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size) + static_cast<std::int64_t>(collectedLen_);
}

// Harmless on a closed file. If both the flush and close fail, errno_ keeps the flush error, which
// came first.
bool TUntypedFile::Close()
{
    if (fd_ < 0)
        return true;
    bool ok = flush();
    if (close(fd_) != 0) {
        if (ok)
            errno_ = errno;
        ok = false;
    }
    fd_ = -1;
    writing_ = false;
    // Read-ahead left from this file must not be served as the start of the next one. The buffer
    // itself stays allocated for reuse.
    aheadBegin_ = aheadEnd_ = 0;
    return ok;
}
