// The queue journal: each change of the queue as one self-checking record,
// appended to queue.journal beside the four queue files, so a change costs
// one small write instead of rewriting all four files.
//
// A record is its payload's length (4 bytes, little-endian), the payload's
// FNV-1a 64 hash (8 bytes) and the payload. The payload is a kind byte and
// its fields:
//   'B' base: the prints of the four files the records apply to (first record)
//   'A' append: remote, local, lnk, retries
//   'D' removal of the head
//   'R' rotation: the head goes to the end with the given retries
//   'X' removal of the entry at an index (4 bytes)
//   'M' move of the entry at one index to another (4 bytes each)
//   'E' expansion: the entry at an index (4 bytes) is replaced by a count
//       (4 bytes) of entries, each remote, local, lnk, retries
//   'F' fold: the prints of the four files about to be written
// A field is its length (4 bytes) and its bytes; a print is size and hash
// (8 bytes each). Reading stops at the first record that is cut short or
// fails its hash: a write torn by a crash is not part of the journal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A file's size and FNV-1a 64 hash; size -1 for a file that is not there.
struct TFilePrint {
    std::int64_t size = -1;
    std::uint64_t hash = 0;
    bool operator==(const TFilePrint&) const = default;
};
using TQueuePrints = std::array<TFilePrint, 4>;   // in TQueue::FileNames order

TFilePrint PrintOf(const std::string& bytes);

struct TJournalRecord {
    char kind = 0;
    std::array<std::string, 4> fields;   // 'A': all four; 'R': the retries in fields[0]
    TQueuePrints prints;                 // 'B' and 'F'
    std::uint32_t from = 0, to = 0;      // 'X': from; 'M': both; 'E': from
    std::vector<std::array<std::string, 4>> entries;   // 'E', each as the fields of 'A'
};

// A record that changes the queue (not a base or a fold).
bool IsChange(char kind);

std::string EncodeBase(const TQueuePrints& prints);
std::string EncodeFold(const TQueuePrints& prints);
std::string EncodeAppend(const std::string& remote, const std::string& local, const std::string& lnk,
                         const std::string& retries);
std::string EncodeRemoveHead();
std::string EncodeRotate(const std::string& retries);
std::string EncodeRemoveAt(std::uint32_t index);
std::string EncodeMove(std::uint32_t from, std::uint32_t to);
std::string EncodeExpand(std::uint32_t index, const std::vector<std::array<std::string, 4>>& entries);

// The whole records at the start of data; goodLength is the bytes they take.
std::vector<TJournalRecord> DecodeJournal(const std::string& data, std::size_t& goodLength);

// The open journal of one watch folder. Every append reaches the disk
// (fdatasync) before it returns; a failed append is cut off again, so the
// file never holds a torn record followed by more.
class TJournalFile {
public:
    TJournalFile() = default;
    ~TJournalFile();
    TJournalFile(const TJournalFile&) = delete;
    TJournalFile& operator=(const TJournalFile&) = delete;

    // Replaces the file at path atomically with data (mode 0600), then opens it.
    bool Create(const std::string& path, const std::string& data);
    // Opens the existing file, cutting it to length.
    bool OpenAt(const std::string& path, std::int64_t length);
    bool Append(const std::string& data);
    // Closes and removes the file.
    bool Remove();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    std::int64_t Size() const { return size_; }

private:
    int fd_ = -1;
    std::string path_;
    std::int64_t size_ = 0;
};
