// Internal: the send buffer a selected stream socket keeps on our side of
// the kernel. Winsock callers send in small pieces (a store sends 2048
// bytes after every message pump); collecting them up to 64 KiB turns
// thirty-two system calls into one. The bytes are handed over when the
// buffer is full, when the loop has nothing else to do, before any receive,
// shutdown or close, and before a send on another socket, so the peer sees
// the order the program sent in. A hand-over that fails is reported by the
// socket's next send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace platform::ws {

class WriteBehind {
public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    std::size_t Held() const { return end_ - begin_; }
    // The kernel refused part of the last hand-over (its buffer is full).
    bool Blocked() const { return blocked_; }

    // send(2) with these semantics: the bytes are collected, up to
    // kCapacity, and handed over when the buffer fills; a send of at least
    // kCapacity with nothing held goes to the kernel directly. Returns the
    // count taken, or -1 with errno set: EAGAIN when nothing fits, or the
    // error of an earlier hand-over.
    ssize_t Send(int fd, const char* buf, std::size_t len, int posixFlags);

    // Hands the held bytes to the kernel as far as it takes them. True when
    // nothing is held after. A failure drops the bytes (the connection is
    // broken) and is kept for the next Send.
    bool Flush(int fd, int posixFlags);

private:
    std::unique_ptr<char[]> data_;   // made on first use, kept until the socket goes
    std::uint32_t begin_ = 0;
    std::uint32_t end_ = 0;
    int error_ = 0;
    bool blocked_ = false;
};

}  // namespace platform::ws
