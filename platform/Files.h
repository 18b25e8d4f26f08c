// File system: folder enumeration, existence, deletion, and untyped files
// with record size 1 whose failures are values.
#pragma once

#include "PageBuffer.h"
#include "Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int faReadOnly = 0x01;   // the owner's write bit is clear
constexpr int faHidden = 0x02;     // the name begins with "."
constexpr int faSysFile = 0x04;    // never occurs
constexpr int faVolumeID = 0x08;   // never occurs
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;    // a regular file
constexpr int faAnyFile = 0x3F;

struct TSearchRec {
    std::string Name;
    int Attr = 0;
    std::int64_t Size = 0;
    // internal
    std::shared_ptr<void> handle;
};

// pattern: a folder, "/", and a name pattern of "*" and "?" matched without
// regard to case. An entry is found when it has no attribute among
// faHidden|faSysFile|faDirectory that `attr` lacks (the Windows rule).
// Returns 0 when an entry was found, non-zero otherwise.
int FindFirst(const std::string& pattern, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

bool MatchesMask(const std::string& name, const std::string& mask);

bool FileExists(const std::string& path);    // files only, never a folder
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);    // refuses folders and read-only files
bool ForceDirectories(const std::string& path, unsigned mode = 0700);

// Writes data to path through a temporary file and a rename, so a crash
// never leaves half a file. An existing file keeps its mode; a read-only one
// (owner's write bit clear) or a folder is refused. Returns false on failure
// (errno kept).
bool WriteFileAtomic(const std::string& path, const std::string& data);
// The same, but the file gets exactly `mode` (no umask), whether it is new or
// replaces one: for files that may hold credentials.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode);
// Renames from to to unless to exists, atomically where the file system
// allows; false with errno EEXIST when to is taken. A symbolic link at to
// counts as taken and is never followed.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);
// The same, refusing (EFBIG) a file longer than maxBytes (-1: no limit).
// Only regular files are read; a FIFO or device is refused, never waited on.
bool ReadWholeFile(const std::string& path, std::string& data, std::int64_t maxBytes);

// An untyped file with record size 1.
//
// Writes are collected and handed to the system in pieces of up to 64 KiB:
// a download arrives in 2048-byte blocks, and one system call per block
// costs more than the copy itself. A failure to write collected bytes is
// reported by the BlockWrite or the Close that hands them over, so a
// written file is complete only when Close returns true.
class TUntypedFile {
public:
    static constexpr std::size_t kWriteCollect = 64 * 1024;
    // Reads smaller than this are served from one kernel read of this size.
    static constexpr std::size_t kReadAhead = 64 * 1024;

    TUntypedFile() = default;
    ~TUntypedFile();
    TUntypedFile(const TUntypedFile&) = delete;
    TUntypedFile& operator=(const TUntypedFile&) = delete;

    bool Rewrite(const std::string& path);   // create or truncate, for writing
    // Creates a file that must not exist yet, for writing. A name that is
    // taken, a symbolic link among them (even a dangling one), fails with
    // EEXIST: nothing outside the caller's own new file is ever written.
    bool RewriteNew(const std::string& path);
    bool Reset(const std::string& path);     // open existing, for reading
    // Opens path for writing after what it holds, creating it when missing:
    // the file a download continues. A symbolic link at the name (even a
    // dangling one) fails with ELOOP, and anything but a plain file with a
    // single name (no hard link) with EINVAL, so nothing outside the
    // caller's own file is ever written.
    bool OpenToContinue(const std::string& path);
    // Empties the open file and writes from its start again; false on
    // failure (LastErrno tells why).
    bool TruncateToStart();
    // Counts moved, or -1 on failure with nothing moved. BlockRead gives
    // fewer than count only at the end of the file; BlockWrite loops over
    // short writes, so fewer than count means the write failed part-way.
    std::int64_t BlockRead(void* buffer, std::int64_t count);
    std::int64_t BlockWrite(const void* buffer, std::int64_t count);
    std::int64_t Size() const;               // -1 when not open; counts collected bytes
    // Hands over what is collected and closes; false when either failed
    // (LastErrno tells why). Closing a file that is not open succeeds.
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    int LastErrno() const { return errno_; }
    // Where collected or read-ahead bytes sit: on a page boundary; null
    // before the first small write or read.
    const char* Storage() const { return collected_.get(); }

private:
    bool flush();

    int fd_ = -1;
    bool writing_ = false;
    int errno_ = 0;
    std::string path_;
    // Written bytes not yet handed over, or, for reading, bytes read ahead
    // from aheadBegin_ to aheadEnd_.
    // On a page, so the kernel's copies to and from the page cache keep in
    // step (PageBuffer.h).
    platform::PageBuffer collected_;   // made on the first small write or read
    std::size_t collectedLen_ = 0;
    std::size_t aheadBegin_ = 0;
    std::size_t aheadEnd_ = 0;
};
