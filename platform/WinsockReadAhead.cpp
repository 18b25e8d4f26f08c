#include "WinsockReadAhead.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace platform::ws {

namespace {

// One thread uses the stand-in. Plain pointers, so the pool needs no
// destructor and a socket closed during the program's exit never meets a
// destroyed pool; what is pooled at the exit is still reachable from here.
struct Pool {
    char* buffers[ReadAhead::kMostPooled] = {};
    std::size_t count = 0;
};
constinit Pool thePool;

}  // namespace

ReadAhead::~ReadAhead()
{
    if (data_ && capacity_ == kMostCapacity && thePool.count < kMostPooled)
        thePool.buffers[thePool.count++] = data_.release();
}

std::size_t ReadAhead::Pooled() { return thePool.count; }

ssize_t ReadAhead::RecvMore(int fd, char* buf, std::size_t len, int posixFlags)
{
    const bool peek = (posixFlags & MSG_PEEK) != 0;
    if (Held() > 0) {
        const std::size_t take = std::min(len, Held());
        std::memcpy(buf, data_.get() + begin_, take);
        if (!peek) {
            begin_ += static_cast<std::uint32_t>(take);
            if (begin_ == end_)
                Drop();
        }
        return static_cast<ssize_t>(take);
    }
    if (peek || len == 0 || len >= capacity_)
        return ::recv(fd, buf, len, posixFlags);
    if (!data_)
        data_ = NewPageBuffer(capacity_);
    const ssize_t got = ::recv(fd, data_.get(), capacity_, posixFlags);
    if (got <= 0)
        return got;
    // Nothing is held yet, so the bytes move once if the buffer grows. A
    // pooled buffer makes it full-size at once; its old bytes lie beyond
    // what this read copies in and are never handed out.
    if (static_cast<std::size_t>(got) == capacity_ && capacity_ < kMostCapacity) {
        PageBuffer bigger;
        std::size_t size = capacity_ * 2;
        if (thePool.count > 0) {
            bigger.reset(thePool.buffers[--thePool.count]);
            thePool.buffers[thePool.count] = nullptr;
            size = kMostCapacity;
        } else {
            bigger = NewPageBuffer(size);
        }
        std::memcpy(bigger.get(), data_.get(), capacity_);
        data_ = std::move(bigger);
        capacity_ = static_cast<std::uint32_t>(size);
    }
    const std::size_t take = std::min(len, static_cast<std::size_t>(got));
    std::memcpy(buf, data_.get(), take);
    if (take < static_cast<std::size_t>(got)) {
        begin_ = static_cast<std::uint32_t>(take);
        end_ = static_cast<std::uint32_t>(got);
    }
    return static_cast<ssize_t>(take);
}

}  // namespace platform::ws
