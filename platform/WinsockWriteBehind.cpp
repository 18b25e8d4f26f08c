/*
 * Gathers small sends in one buffer and passes them to the kernel in larger pieces. Send appends
 * at end_, Flush takes from begin_, and the bytes between the two are still owed to the peer. A
 * failed Flush leaves its errno in error_, which Send reports once and clears.
 */
#include "WinsockWriteBehind.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ws {

ssize_t WriteBehind::Send(int fd, const char* buf, std::size_t len, int posixFlags)
{
    if (error_ != 0) {
        errno = error_;
        error_ = 0;
        return -1;
    }
    if (Held() == 0 && len >= kCapacity)
        return ::send(fd, buf, len, posixFlags);
    // A Flush that is merely blocked leaves error_ at 0, so Send goes on and takes what fits.
    if (kCapacity - Held() < len && !Flush(fd, posixFlags) && error_ != 0) {
        errno = error_;
        error_ = 0;
        return -1;
    }
    if (!data_)
        data_ = std::make_unique<char[]>(kCapacity);
    // After a partial Flush the free space lies in front; moving the held bytes down makes it
    // usable.
    if (begin_ > 0 && kCapacity - end_ < len) {
        std::memmove(data_.get(), data_.get() + begin_, Held());
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t take = std::min(len, kCapacity - end_);
    if (take == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(data_.get() + end_, buf, take);
    end_ += static_cast<std::uint32_t>(take);
    // Full: hand it over now. A failure is the next call's to report.
    if (Held() == kCapacity)
        Flush(fd, posixFlags);
    return static_cast<ssize_t>(take);
}

bool WriteBehind::Flush(int fd, int posixFlags)
{
    blocked_ = false;
    while (Held() > 0) {
        const ssize_t n = ::send(fd, data_.get() + begin_, Held(), posixFlags);
        if (n > 0) {
            begin_ += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blocked_ = true;
            return false;
        }
        error_ = n < 0 ? errno : EPIPE;
        begin_ = end_ = 0;
        return false;
    }
    begin_ = end_ = 0;
    return true;
}

}  // namespace platform::ws
