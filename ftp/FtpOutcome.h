// Whether an operation came to its end whole: one rule, over what the
// component saw of it. The component applies it at its ready message (a
// retrieve that failed loses its file there); the program and tavro-ftp
// apply it when the completion event comes (a file short of its announced
// size is not taken).
#pragma once

#include <cstdint>
#include <optional>

// What an operation must have come to before it counts.
enum class TAwaitedEnd : std::uint8_t {
    Nothing,      // a login, or no operation: the success flag alone
    BothHalves,   // a transfer: its data connection ended and its final positive reply came
    BackToIdle,   // a single command: its final reply returned the session to idle
};

// What the component saw of the operation that ended last, taken at its
// ready message before anything was settled.
struct TTransferSeen {
    TAwaitedEnd awaited = TAwaitedEnd::Nothing;
    bool success = false;       // nothing had reported the operation failed
    bool dataDone = false;      // the data connection had ended
    bool controlDone = false;   // the final positive reply to the transfer command had come
    bool aborting = false;      // an abort was under way
    bool backToIdle = false;    // the session waited for no reply
    std::int64_t bytes = 0;     // bytes moved over the data connection
    // Bytes the file already held when the server accepted REST: the whole
    // file is offset + bytes.
    std::int64_t offset = 0;
    // The last size announced for this transfer that reads as a number.
    std::optional<std::int64_t> announcedSize;
    // A text transfer: the announced size is the file's on the server's
    // disk, not the count of bytes on the wire, so it judges nothing.
    bool text = false;
};

struct TTransferOutcome {
    enum TKind : std::uint8_t {
        Complete,
        Incomplete,   // both halves came, but not the announced number of bytes
        Failed,
    };
    TKind kind = Failed;
    // For Incomplete: the bytes the file holds (a resumed one's offset
    // included) and the bytes announced.
    std::int64_t bytes = 0;
    std::int64_t expected = 0;
};

TTransferOutcome Judge(const TTransferSeen& seen);
