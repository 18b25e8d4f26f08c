/*
 * Turns changes of the queue into framed records, reads them back, and keeps the file they are
 * appended to. On the way out, an Encode function builds the payload, Frame puts length and hash
 * before it, and TJournalFile::Append writes it through to the disk. On the way in, DecodeJournal
 * checks frame after frame and has ParsePayload take the payload apart, so the two sides must
 * agree on every offset. The length it reports is one that OpenAt can cut the file to, so that new
 * records follow the last whole one.
 */
#include "app/QueueJournal.h"

#include "app/Fnv1a.h"
#include "app/PrivateFiles.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A record that claims more than this ends the decoding before its hash is computed.
constexpr std::uint32_t kMaxPayload = 64u * 1024 * 1024;

// Lowest byte first whatever the machine's own order: 258 is written as 2, 1, 0, 0.
void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutU64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The caller has checked that the bytes are there, and asks for 8 at most. The step through
// unsigned char matters: a plain char of 0xFF could widen as a negative number and set all the
// higher bits.
std::uint64_t GetLE(const std::string& data, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)])) << (8 * i);
    return v;
}

void PutField(std::string& out, const std::string& field)
{
    PutU32(out, static_cast<std::uint32_t>(field.size()));
    out += field;
}

// The header is 4 bytes of length and 8 of hash, and the hash covers the payload alone. The
// smallest record, a removal of the head, takes 12 + 1 = 13 bytes.
std::string Frame(const std::string& payload)
{
    std::string out;
    out.reserve(12 + payload.size());
    PutU32(out, static_cast<std::uint32_t>(payload.size()));
    PutU64(out, Fnv1a64(payload.data(), payload.size()));
    out += payload;
    return out;
}

std::string EncodePrints(char kind, const TQueuePrints& prints)
{
    std::string payload(1, kind);
    for (const TFilePrint& p : prints) {
        // The size -1 of a missing file goes out as eight bytes of 0xFF, and the cast in
        // ParsePayload makes it -1 again.
        PutU64(payload, static_cast<std::uint64_t>(p.size));
        PutU64(payload, p.hash);
    }
    return Frame(payload);
}

// Reads the payload into record; false when it is not a well-formed one.
bool ParsePayload(const std::string& p, TJournalRecord& record)
{
    if (p.empty())
        return false;
    record.kind = p[0];
    std::size_t at = 1;
    // Reads one field at the offset and moves past it. The offset never exceeds the payload's
    // size, so the remainder can't wrap below zero; comparing the length with the remainder also
    // avoids a sum that might overflow.
    auto field = [&](std::string& out) {
        if (p.size() - at < 4)
            return false;
        const std::uint64_t len = GetLE(p, at, 4);
        at += 4;
        if (p.size() - at < len)
            return false;
        out.assign(p, at, static_cast<std::size_t>(len));
        at += static_cast<std::size_t>(len);
        return true;
    };
    switch (record.kind) {
    case 'B':
    case 'F':
        if (p.size() != 1 + 4 * 16)
            return false;
        for (TFilePrint& print : record.prints) {
            print.size = static_cast<std::int64_t>(GetLE(p, at, 8));
            print.hash = GetLE(p, at + 8, 8);
            at += 16;
        }
        return true;
    case 'A':
        for (std::string& f : record.fields)
            if (!field(f))
                return false;
        // Bytes left over make the record malformed, just as missing ones do.
        return at == p.size();
    case 'R':
        return field(record.fields[0]) && at == p.size();
    case 'D':
        return p.size() == 1;
    case 'X':
        if (p.size() != 5)
            return false;
        record.from = static_cast<std::uint32_t>(GetLE(p, 1, 4));
        return true;
    case 'M':
        if (p.size() != 9)
            return false;
        record.from = static_cast<std::uint32_t>(GetLE(p, 1, 4));
        record.to = static_cast<std::uint32_t>(GetLE(p, 5, 4));
        return true;
    case 'E': {
        if (p.size() < 9)
            return false;
        record.from = static_cast<std::uint32_t>(GetLE(p, 1, 4));
        const std::uint64_t count = GetLE(p, 5, 4);
        at = 9;
        // Each entry takes at least its four lengths.
        if (count > (p.size() - at) / 16)
            return false;
        record.entries.resize(static_cast<std::size_t>(count));
        for (auto& entry : record.entries)
            for (std::string& f : entry)
                if (!field(f))
                    return false;
        return at == p.size();
    }
    default:
        return false;
    }
}

}  // namespace

TFilePrint PrintOf(const std::string& bytes)
{
    // Empty contents give size 0, which stays distinct from the -1 of a missing file.
    return {static_cast<std::int64_t>(bytes.size()), Fnv1a64(bytes.data(), bytes.size())};
}

std::string EncodeExpand(std::uint32_t index, const std::vector<std::array<std::string, 4>>& entries)
{
    std::string payload(1, 'E');
    // ParsePayload expects the index at offset 1, the count at 5 and the first entry at 9.
    PutU32(payload, index);
    PutU32(payload, static_cast<std::uint32_t>(entries.size()));
    for (const auto& entry : entries)
        for (const std::string& f : entry)
            PutField(payload, f);
    return Frame(payload);
}

std::string EncodeBase(const TQueuePrints& prints)
{
    return EncodePrints('B', prints);
}

std::string EncodeFold(const TQueuePrints& prints)
{
    return EncodePrints('F', prints);
}

std::string EncodeAppend(const std::string& remote, const std::string& local, const std::string& lnk,
                         const std::string& retries)
{
    std::string payload(1, 'A');
    for (const std::string* f : {&remote, &local, &lnk, &retries})
        PutField(payload, *f);
    return Frame(payload);
}

std::string EncodeRemoveHead()
{
    return Frame(std::string(1, 'D'));
}

std::string EncodeRotate(const std::string& retries)
{
    std::string payload(1, 'R');
    PutField(payload, retries);
    return Frame(payload);
}

std::string EncodeRemoveAt(std::uint32_t index)
{
    std::string payload(1, 'X');
    PutU32(payload, index);
    return Frame(payload);
}

std::string EncodeMove(std::uint32_t from, std::uint32_t to)
{
    std::string payload(1, 'M');
    PutU32(payload, from);
    PutU32(payload, to);
    return Frame(payload);
}

// A new kind of change has to be added both here and in ParsePayload, which turns down unknown
// letters and so ends the decoding there.
bool IsChange(char kind)
{
    return kind == 'A' || kind == 'D' || kind == 'R' || kind == 'X' || kind == 'M' || kind == 'E';
}

std::vector<TJournalRecord> DecodeJournal(const std::string& data, std::size_t& goodLength)
{
    std::vector<TJournalRecord> records;
    std::size_t at = 0;
    // The offset moves on only past a record that passed every check. With a 13-byte record and 5
    // torn bytes behind it, the second round finds 5 < 12 and stops, and goodLength is 13.
    while (data.size() - at >= 12) {
        const std::uint64_t len = GetLE(data, at, 4);
        const std::uint64_t hash = GetLE(data, at + 4, 8);
        // This has to come before the hash, which would otherwise read past the end of the data.
        if (len > kMaxPayload || data.size() - at - 12 < len)
            break;
        const std::size_t start = at + 12;
        if (Fnv1a64(data.data() + start, static_cast<std::size_t>(len)) != hash)
            break;
        TJournalRecord record;
        if (!ParsePayload(data.substr(start, static_cast<std::size_t>(len)), record))
            break;
        records.push_back(std::move(record));
        at = start + static_cast<std::size_t>(len);
    }
    goodLength = at;
    return records;
}

TJournalFile::~TJournalFile()
{
    Close();
}

// The path is kept, so that Remove can still delete the file after closing it.
void TJournalFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool TJournalFile::Create(const std::string& path, const std::string& data)
{
    Close();
    path_ = path;
    if (!WriteFileAtomic(path, data, PrivateFileMode))
        return false;
    // O_APPEND puts each write at the file's current end, also after a cut. O_NOFOLLOW makes the
    // open fail if the path itself is a symbolic link.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        return false;
    size_ = static_cast<std::int64_t>(data.size());
    return true;
}

bool TJournalFile::OpenAt(const std::string& path, std::int64_t length)
{
    Close();
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        return false;
    // The length must not exceed the file's: ftruncate would fill the gap with zero bytes. The
    // sync puts the cut on the disk before a record can follow it.
    if (::ftruncate(fd_, length) != 0 || ::fdatasync(fd_) != 0) {
        Close();
        return false;
    }
    size_ = length;
    return true;
}

bool TJournalFile::Append(const std::string& data)
{
    if (fd_ < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    // A write may take only part of the data, so the loop goes on from there. An interrupted call
    // is tried again; any other error, or a write of nothing, is a failure.
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    ok = ok && ::fdatasync(fd_) == 0;
    if (ok) {
        // Counted only after the sync, so the size marks the end of the last complete append. If 5
        // of 13 bytes get through at size 77, the file is cut back to 77.
        size_ += static_cast<std::int64_t>(data.size());
        return true;
    }
    // Cut off what got through; if even that fails, no more goes into this
    // file (the next change starts a fresh journal or folds).
    const int saved = errno;
    if (::ftruncate(fd_, size_) != 0)
        Close();
    // The cut and the close may set errno themselves; the caller gets the value from before them.
    errno = saved;
    return false;
}

bool TJournalFile::Remove()
{
    Close();
    // A file that is already gone counts as removed, and so does a journal that never had a path.
    return path_.empty() || ::unlink(path_.c_str()) == 0 || errno == ENOENT;
}
