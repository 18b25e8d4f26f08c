// Internal: the receive buffer a stream socket keeps on our side of the
// kernel. Winsock callers read in small pieces (2048 bytes for file data);
// taking the kernel's data in large pieces and handing it out in the sizes
// asked for turns thirty-two system calls into one and a copy, and the
// caller cannot tell the difference: bytes held here count as unread data
// everywhere (FIONREAD, FD_READ, select).
#pragma once

#include "PageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>

namespace platform::ws {

class ReadAhead {
public:
    // The buffer starts small and doubles each time a kernel read fills it,
    // so a control connection keeps a few KiB and a busy data connection
    // takes up to kMostCapacity per read.
    static constexpr std::size_t kFirstCapacity = 16 * 1024;
    static constexpr std::size_t kMostCapacity = 1024 * 1024;
    // Full-size buffers of closed sockets wait here for the next socket
    // that grows, so a run of short data connections does not allocate,
    // clear and unmap a megabyte each. At most this many are kept.
    static constexpr std::size_t kMostPooled = 2;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();   // a full-size buffer goes to the pool

    std::size_t Held() const { return end_ - begin_; }
    void Drop() { begin_ = end_ = 0; }

    // recv(2) for a stream socket with these semantics: held bytes first;
    // otherwise one kernel read of up to the buffer's capacity, of which the
    // first len bytes are returned and the rest held. A peek, a read of at
    // least the capacity, and a read of 0 bytes go to the kernel directly
    // when nothing is held. Returns the count, 0 at the peer's close, or -1
    // with errno set.
    ssize_t Recv(int fd, char* buf, std::size_t len, int posixFlags)
    {
        // Inline, the common case of a data stream: a piece of what is held.
        if (Held() > len && !(posixFlags & MSG_PEEK)) {
            std::memcpy(buf, data_.get() + begin_, len);
            begin_ += static_cast<std::uint32_t>(len);
            return static_cast<ssize_t>(len);
        }
        return RecvMore(fd, buf, len, posixFlags);
    }

    std::size_t Capacity() const { return capacity_; }
    static std::size_t Pooled();   // full-size buffers waiting in the pool
    // Where kernel reads land: on a page boundary (PageBuffer.h); null
    // before the first.
    const char* Storage() const { return data_.get(); }

private:
    ssize_t RecvMore(int fd, char* buf, std::size_t len, int posixFlags);

    PageBuffer data_;   // made on first use, kept until the socket goes
    std::uint32_t capacity_ = kFirstCapacity;
    std::uint32_t begin_ = 0;
    std::uint32_t end_ = 0;
};

}  // namespace platform::ws
