#include "WinsockReadAhead.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace platform::ws {

ssize_t ReadAhead::Recv(int fd, char* buf, std::size_t len, int posixFlags)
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
    // Nothing is held yet, so the bytes move once if the buffer grows.
    if (static_cast<std::size_t>(got) == capacity_ && capacity_ < kMostCapacity) {
        PageBuffer bigger = NewPageBuffer(capacity_ * 2);
        std::memcpy(bigger.get(), data_.get(), capacity_);
        data_ = std::move(bigger);
        capacity_ *= 2;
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
